#include "kit/content_kit.h"
#include "kit/data_kinds.h"

#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/tag_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

class KitTest : public ::testing::Test {
protected:
    fs::path folder;

    void SetUp() override
    {
        std::random_device random;
        folder = fs::temp_directory_path() / ("kest-kit-test-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(folder);
        write("text.txt", "Hello\r\nworld");
        write("bytes.hex", "# header\n00 01 fe FF\n10,20\n");
        write("blob.bin", std::string("\0\x01\x02", 3));
    }

    void TearDown() override
    {
        tag_files_close_all();
        set_program_folder(nullptr);
        clear_error();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    void write(const std::string &name, const std::string &text)
    {
        std::ofstream(folder / name, std::ios::binary) << text;
    }

    bool parse(const std::string &text, kit_manifest *manifest, std::string *error)
    {
        return kit_parse_manifest(text, "demo.kit", folder.string(), manifest, error);
    }

    std::string refusal(const std::string &text)
    {
        kit_manifest manifest;
        std::string error;
        EXPECT_FALSE(parse(text, &manifest, &error)) << text;
        return error;
    }
};

TEST_F(KitTest, ManifestGivesEachTagItsFieldsAndBytes)
{
    kit_manifest manifest;
    std::string error;
    ASSERT_TRUE(parse("# the demo\n"
                      "output local \"game\"\n"
                      "tag 'stli' \"greeting\" version 1 text \"text.txt\"\n"
                      "tag 'unit' \"big ogre\" version 2 subgroup 'ogre' class 255 hex \"bytes.hex\"\n"
                      "output monolithic \"game/tags/small.tag\" kind 3 word 7 description \"demo \\\"data\\\"\"\n"
                      "tag 'mesh' \"map\" version 11 binary \"blob.bin\"  # trailing comment\n",
        &manifest, &error))
        << error;
    ASSERT_EQ(manifest.outputs.size(), 2u);
    const kit_output &local = manifest.outputs[0];
    EXPECT_EQ(local.kind, kit_output_local);
    ASSERT_EQ(local.tags.size(), 2u);
    EXPECT_EQ(std::string(local.tags[0].data.begin(), local.tags[0].data.end()), "Hello\r\nworld");
    EXPECT_FALSE(local.tags[0].has_subgroup);
    EXPECT_EQ(local.tags[1].subgroup_tag, u32('ogre'));
    EXPECT_EQ(local.tags[1].file_class, 255);
    EXPECT_EQ(local.tags[1].data, (std::vector<u8>{0x00, 0x01, 0xFE, 0xFF, 0x10, 0x20}));
    EXPECT_EQ(local.tags[1].line, 4);
    const kit_output &packed = manifest.outputs[1];
    EXPECT_EQ(packed.file_kind, 3);
    EXPECT_EQ(packed.word, 7);
    EXPECT_EQ(packed.description, "demo \"data\"");
    EXPECT_EQ(packed.tags[0].data.size(), 3u);

    ASSERT_TRUE(kit_build(manifest, (folder / "out").string(), &error)) << error;
    EXPECT_TRUE(fs::exists(folder / "out/game/local/string lists/greeting"));
    EXPECT_EQ(fs::file_size(folder / "out/game/local/units/big ogre"), 64u + 6u);
    EXPECT_TRUE(fs::exists(folder / "out/game/tags/small.tag"));

    // The game mounts what the kit wrote.
    initialize_error_log("kit test");
    set_program_folder((folder / "out/game").string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    EXPECT_NE(find_tag('stli', 'gree'), NONE);
    EXPECT_NE(find_tag('unit', 'ogre'), NONE);
    EXPECT_NE(find_tag('mesh', 'map '), NONE);
    EXPECT_EQ(get_tag_file_entry_points(nullptr), 1);
}

TEST_F(KitTest, RefusalsCiteTheLine)
{
    const std::string head = "output local \"game\"\n";
    struct refusal_case {
        std::string manifest;
        std::string expected;
    };
    const refusal_case cases[] = {
        {head + "tag 'unit' \"a\" version 1 subgroup 'aaaa' text \"text.txt\"\n"
                "tag 'unit' \"b\" version 1 subgroup 'aaaa' text \"text.txt\"\n",
            "demo.kit:3: duplicate pair 'unit' 'aaaa' (line 2)"},
        {head + "tag 'unit' \"Ogre\" version 1 text \"text.txt\"\n"
                "# comment\n"
                "tag 'unit' \"OGRE\" version 1 text \"text.txt\"\n",
            "demo.kit:4: duplicate name \"OGRE\" in 'unit' (line 2)"},
        {head + "tag 'unit' \"a:b\" version 1 text \"text.txt\"\n", "demo.kit:2: \"a:b\" is not a sanitised tag name"},
        {head + "tag 'unit' \"dots.\" version 1 text \"text.txt\"\n", "demo.kit:2: \"dots.\" is not a sanitised"},
        {head + "tag 'unit' \"" + std::string(32, 'x') + "\" version 1 text \"text.txt\"\n",
            "demo.kit:2: \"xxxxxxxx"},
        {head + "tag 'unit' \"\" version 1 text \"text.txt\"\n", "demo.kit:2: \"\" is not a sanitised"},
        {head + "tag 'zzzz' \"a\" version 1 text \"text.txt\"\n", "demo.kit:2: the group 'zzzz' has no folder"},
        {head + "tag 'unit' \"a\" version 1\n", "demo.kit:2: a tag needs its data"},
        {head + "tag 'unit' \"a\" text \"text.txt\"\n", "demo.kit:2: a tag needs its version"},
        {head + "tag 'unit' \"a\" version 70000 text \"text.txt\"\n", "demo.kit:2: version must be"},
        {head + "tag 'unit' \"a\" version 1 class 4 text \"text.txt\"\n", "demo.kit:2: class must be"},
        {head + "tag 'uni' \"a\" version 1 text \"text.txt\"\n", "demo.kit:2: a four-character code"},
        {head + "tag 'unit' \"a\" version 1 text \"missing.txt\"\n", "demo.kit:2: couldn't read"},
        {head + "tag 'unit' \"a\" version 1 text \"text.txt\" binary \"blob.bin\"\n", "demo.kit:2: a tag takes its data from one"},
        {head + "tag 'unit' \"a version 1\n", "demo.kit:2: unterminated text"},
        {"tag 'unit' \"a\" version 1 text \"text.txt\"\n", "demo.kit:1: a tag needs an output above it"},
        {"output monolithic \"x.tag\" word 1\n", "demo.kit:1: a monolithic output needs its kind"},
        {"output monolithic \"x.tag\" kind 5\n", "demo.kit:1: kind must be 1 to 4"},
        {"output monolithic \"x.tag\" kind 3\ntag 'pref' \"game\" version 1 text \"text.txt\"\n",
            "demo.kit:2: tags of 'pref' are never packed"},
        {"output elsewhere \"x\"\n", "demo.kit:1: an output is local or monolithic"},
        {"frobnicate\n", "demo.kit:1: expected 'output' or 'tag'"},
    };
    write("bad.hex", "00 0g\n");
    for (const refusal_case &c : cases) {
        std::string error = refusal(c.manifest);
        EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << c.manifest;
    }
    std::string error = refusal(head + "tag 'unit' \"a\" version 1 hex \"bad.hex\"\n");
    EXPECT_EQ(error, "demo.kit:2: 'bad.hex': hex listing line 1: expected a pair of hex digits");
}

TEST_F(KitTest, TheProgramReportsRefusalsAndBuildsTrees)
{
    const std::string program = std::string(KEST_TOOLS_DIR) + "/kest_kit";
    write("bad.kit", "output local \"game\"\ntag 'unit' \"a|b\" version 1 text \"text.txt\"\n");
    write("good.kit", "output monolithic \"tags/small.tag\" kind 3\ntag 'unit' \"a\" version 1 text \"text.txt\"\n");
    std::string quiet = " >'" + (folder / "stderr.txt").string() + "' 2>&1";
    int status = std::system(("'" + program + "' '" + (folder / "bad.kit").string() + "' '" +
                              (folder / "out").string() + "'" + quiet).c_str());
    EXPECT_NE(status, 0);
    std::ifstream messages(folder / "stderr.txt");
    std::string line;
    std::getline(messages, line);
    EXPECT_NE(line.find("bad.kit:2: \"a|b\" is not a sanitised tag name"), std::string::npos) << line;
    status = std::system(("'" + program + "' '" + (folder / "good.kit").string() + "' '" + (folder / "out").string() +
                          "'" + quiet).c_str());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(folder / "out/tags/small.tag"));
}

}  // namespace

// The fields kind writes a definition through its group's record and
// descriptor: named fields, elements, unnamed bytes by offset, tags none unless given.
TEST_F(KitTest, FieldsSourceWritesTheRecordBigEndian)
{
    write("water.fields", "# the lake\n"
                          "shading_ramp_value -2\n"
                          "shading_ramp_color 1 2 0x300 65535\n"
                          "projectile_group_tags[6] 'spla'\n"
                          "@0 0x01020304 @98 7\n");
    kit_manifest manifest;
    std::string error;
    ASSERT_TRUE(parse("output local \"game\"\ntag 'medi' \"water\" version 1 fields \"water.fields\"\n", &manifest,
        &error))
        << error;
    const std::vector<u8> &data = manifest.outputs[0].tags[0].data;
    ASSERT_EQ(data.size(), 256u);
    auto u16_at = [&](std::size_t at) { return u32(data[at] << 8 | data[at + 1]); };
    auto u32_at = [&](std::size_t at) { return u16_at(at) << 16 | u16_at(at + 2); };
    EXPECT_EQ(u16_at(88), 0xFFFEu);
    EXPECT_EQ(u16_at(90), 1u);
    EXPECT_EQ(u16_at(94), 0x300u);
    EXPECT_EQ(u16_at(96), 0xFFFFu);
    EXPECT_EQ(u32_at(24 + 6 * 4), u32('spla'));
    EXPECT_EQ(u32_at(24), 0xFFFFFFFFu);   // unnamed tags stay none
    EXPECT_EQ(u32_at(100), 0xFFFFFFFFu);
    EXPECT_EQ(data[0], 0x04);             // raw bytes take one value each, as they stand
    EXPECT_EQ(data[98], 7);

    struct refusal_case {
        const char *source;
        const char *expected;
    };
    const refusal_case cases[] = {
        {"shading_ramp_value 40000\n", "line 1: '40000' does not fit 'shading_ramp_value'"},
        {"\nshading_ramp_color 1 2\n", "line 2: 'shading_ramp_color' takes 4 values"},
        {"colour 1\n", "line 1: the media record has no field 'colour'"},
        {"projectile_group_tags[16] 'spla'\n", "past the field's 16 elements"},
        {"@90 1 2 3 4 5 @256 1\n", "'@256' is not an offset inside the media record"},
        {"@92 1\n@89 1\n", "line 2: offset 89 is not the start of a field"},
    };
    for (const refusal_case &c : cases) {
        std::vector<u8> bytes;
        std::string problem;
        EXPECT_FALSE(kit_build_fields_text(c.source, 'medi', &bytes, &problem)) << c.source;
        EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
    }
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_FALSE(kit_build_fields_text("", 'zzzz', &bytes, &problem));
    EXPECT_NE(problem.find("no record of group 'zzzz'"), std::string::npos) << problem;
}
