#include "kit/content_kit.h"
#include "kit/data_kinds.h"

#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/tag_files.h"
#include "render/jpeg.h"
#include "world/mesh.h"
#include "world/texture_stacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
                      "tag 'mesh' \"map\" version 11 binary \"blob.bin\"  # trailing comment\n"
                      "entry 'map ' \"101 The map\" word 9\n",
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
    tag_file_entry_point_listing listed = {};
    ASSERT_EQ(get_tag_file_entry_points(&listed), 1);
    EXPECT_STREQ(listed.description, "101 The map");
    EXPECT_EQ(listed.word, 9u);
    EXPECT_EQ(listed.mesh_tag, u32('map '));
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
        {"output elsewhere \"x\"\n", "demo.kit:1: an output is local, monolithic or file"},
        {"frobnicate\n", "demo.kit:1: expected 'output', 'tag' or 'entry'"},
        {"entry 'map ' \"101 Map\" word 0\n", "demo.kit:1: an entry needs a monolithic output above it"},
        {head + "entry 'map ' \"101 Map\" word 0\n", "demo.kit:2: an entry needs a monolithic output above it"},
        {"output monolithic \"x.tag\" kind 3\nentry 'map ' \"101 Map\"\n", "demo.kit:2: expected: entry"},
        {"output monolithic \"x.tag\" kind 3\nentry 'map ' \"" + std::string(64, 'x') + "\" word 0\n",
            "demo.kit:2: the level text is longer than 63 characters"},
    };
    {
        // An entry must name a mesh the file holds.
        kit_manifest manifest;
        std::string error;
        ASSERT_TRUE(parse("output monolithic \"x.tag\" kind 3\n"
                          "tag 'mesh' \"map\" version 11 binary \"blob.bin\"\n"
                          "entry 'mapx' \"101 Map\" word 0\n",
            &manifest, &error))
            << error;
        EXPECT_FALSE(kit_build(manifest, (folder / "no-mesh").string(), &error));
        EXPECT_NE(error.find(":3: the entry 'mapx' names no mesh of this file"), std::string::npos) << error;
    }
    write("bad.hex", "00 0g\n");
    for (const refusal_case &c : cases) {
        std::string error = refusal(c.manifest);
        EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << c.manifest;
    }
    std::string error = refusal(head + "tag 'unit' \"a\" version 1 hex \"bad.hex\"\n");
    EXPECT_EQ(error, "demo.kit:2: 'bad.hex': hex listing line 1: expected a pair of hex digits");
}

// The game gives an empty line of a string list no string, so the kit
// refuses one: the strings after it would answer to the wrong numbers.
TEST_F(KitTest, StringListsRefuseEmptyLines)
{
    const struct {
        std::string text;
        i32 empty_line;  // 0: accepted
    } cases[] = {
        {"one\ntwo\n", 0},
        {"one\r\ntwo\r\n", 0},
        {"one\ntwo", 0},
        {"", 0},
        {"one\n\ntwo\n", 2},
        {"one\r\n\r\ntwo\r\n", 2},
        {"\none\n", 1},
        {"one\ntwo\n\n", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        write("list.txt", c.text);
        kit_manifest manifest;
        std::string error;
        const bool parsed = parse("output local \"game\"\ntag 'stli' \"names\" version 1 text \"list.txt\"\n",
            &manifest, &error);
        if (c.empty_line == 0) {
            EXPECT_TRUE(parsed) << error;
        } else {
            EXPECT_FALSE(parsed);
            EXPECT_EQ(error.rfind("demo.kit:2: 'list.txt': line " + std::to_string(c.empty_line) + " of the string list is empty", 0), 0u)
                << error;
        }
    }
    // Only string lists: other text keeps its empty lines.
    write("list.txt", "one\n\ntwo\n");
    kit_manifest manifest;
    std::string error;
    EXPECT_TRUE(parse("output local \"game\"\ntag 'unit' \"a\" version 1 text \"list.txt\"\n", &manifest, &error))
        << error;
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

// A mesh from its source in a manifest: heights from the PGM, the header's
// layout filled in, and the statements' refusals citing their lines.
TEST_F(KitTest, MeshSourceLaysOutTheDataBlock)
{
    std::string pgm = "P2\n# two rows of steps\n32 32\n100\n";
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) pgm += std::to_string(x == 0 ? 0 : y) + (x == 31 ? "\n" : " ");
    write("hills.pgm", pgm);
    write("hills.mesh", "size 1 1\n"
                        "header media_tag 'lake' string_list_tag none @88 230 25\n"
                        "header reverb_environment 2 reverb_volume 0.5 reverb_decay_time 1.5 reverb_damping 0.25\n"
                        "heights \"hills.pgm\" base -100 step 4\n"
                        "rect 0 0 0 0 ground 9 surface 3 level 2 media 1\n"
                        "palette type 3 definition_tag 'ogre' value 1\n"
                        "marker type 3 position 1 2 3\nmarker type 0\n");
    kit_manifest manifest;
    std::string error;
    ASSERT_TRUE(parse("output local \"game\"\ntag 'mesh' \"hills\" version 11 mesh \"hills.mesh\"\n", &manifest, &error))
        << error;
    const std::vector<u8> &data = manifest.outputs[0].tags[0].data;
    auto u16_at = [&](std::size_t at) { return u32(data[at] << 8 | data[at + 1]); };
    auto u32_at = [&](std::size_t at) { return u16_at(at) << 16 | u16_at(at + 2); };
    const u32 cells = 32 * 32 * 12;
    ASSERT_EQ(data.size(), 1024u + cells + 32 + 2 * 64);
    EXPECT_EQ(u16_at(8), 1u);
    EXPECT_EQ(u32_at(4), u32('lake'));
    EXPECT_EQ(u32_at(0), 0xFFFFFFFFu);    // tags are none unless given
    EXPECT_EQ(u32_at(140), 0xFFFFFFFFu);
    EXPECT_EQ(u16_at(88), 230u);
    EXPECT_EQ(u16_at(90), 25u);
    EXPECT_EQ(u32_at(24), 1024u);
    EXPECT_EQ(u32_at(28), cells + 32 + 128);
    EXPECT_EQ(u32_at(36), 1u);
    EXPECT_EQ(u32_at(40), cells);
    EXPECT_EQ(u32_at(52), 2u);
    EXPECT_EQ(u32_at(56), cells + 32);
    EXPECT_EQ(u32_at(132), cells + 32 + 128);  // the empty blocks sit at the end
    const auto float_bits = [](float value) {
        u32 bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    };
    EXPECT_EQ(u32_at(580), 2u);  // the reverb settings, floats as their bits
    EXPECT_EQ(u32_at(584), float_bits(0.5f));
    EXPECT_EQ(u32_at(588), float_bits(1.5f));
    EXPECT_EQ(u32_at(592), float_bits(0.25f));
    const std::size_t block = 1024;
    EXPECT_EQ(u16_at(block + 0), 9u);                                  // cell (0,0): the rectangle won
    EXPECT_EQ(u16_at(block + 4) & 0x1800, 0x0800u);
    EXPECT_EQ(u16_at(block + 8), 3u);
    EXPECT_EQ(u16_at(block + 10), 2u);
    EXPECT_EQ(u16_at(block + (5 * 32 + 3) * 12), u32(-100 + 5 * 4) & 0xFFFF);  // cell (3,5) from the PGM
    EXPECT_EQ(u16_at(block + (1 * 32 + 3) * 12 + 10), 0xFFFFu);                // no level unless given
    EXPECT_EQ(u32_at(block + cells + 4), u32('ogre'));
    EXPECT_EQ(u32_at(block + cells + 32 + 16), 2u);                           // marker position y

    struct refusal_case {
        const char *source;
        const char *expected;
    };
    const refusal_case cases[] = {
        {"rect 0 0 1 1 ground 5\n", "line 1: the map's size comes first"},
        {"size 0 1\n", "line 1: the size is 1 to 16 blocks each way"},
        {"size 1 1\nsize 1 1\n", "line 2: the size is given once"},
        {"size 1 1\nrect 0 0 32 0 ground 1\n", "line 2: the rectangle is not inside the map"},
        {"size 1 1\nrect 0 0 0 0 colour 1\n", "line 2: unknown rectangle setting 'colour'"},
        {"size 1 1\nmarker type 3 colour 1\n", "line 2: the marker record has no field 'colour'"},
        {"size 1 1\n\nheader @1 1\n", "line 3: offset 1 is not the start of a field"},
        {"size 1 1\nheights \"hills.pgm\" base 0 step 2000\n", "line 2: a height is outside 16 bits"},
        {"size 2 1\nheights \"hills.pgm\" base 0 step 1\n", "the map 64 x 32 cells"},
        {"size 1 1\nlake 1\n", "line 2: unknown statement 'lake'"},
        {"size 1 1\nhill 4 4 0 100\n", "line 2: a hill's radius is 1 to 512 cells"},
        {"size 1 1\nhill 4 4 8\n", "line 2: expected: hill"},
        {"size 1 1\nhill 4 4 8 40000\n", "line 2: a height is outside 16 bits"},
        {"size 1 1\nbasin 0 0 8 8 bed 0 bank 2\n", "line 2: expected: basin"},
        {"size 1 1\nbasin 0 0 32 8 bed 0 bank 2 surface 0\n", "line 2: the basin is not inside the map"},
        {"size 1 1\nbasin 0 0 8 8 bed 0 bank 0 surface 0\n", "line 2: a basin's bank is 1 to 64 cells"},
        {"size 1 1\nranks 2 2 1024 0 type 3 position 31000 0 0\n", "line 2: a rank runs off the map"},
        {"size 1 1\nranks 0 2 1 1 type 3\n", "line 2: ranks hold 1 to 32767 markers"},
        {"", "the source gives no size"},
    };
    for (const refusal_case &c : cases) {
        std::vector<u8> bytes;
        std::string problem;
        EXPECT_FALSE(kit_build_mesh_text(c.source, folder.string(), &bytes, &problem)) << c.source;
        EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
    }
}

// Hills add smooth domes to the ground; ranks lay out a block of markers;
// markers placed on_ground stand on the surface under them (a tree at zero
// on a hill would stand buried in it), their z the height above it.
TEST_F(KitTest, HillsAndRanksShapeTheMap)
{
    std::vector<u8> data;
    std::string problem;
    ASSERT_TRUE(kit_build_mesh_text("size 1 1\nrect 0 0 31 31 ground 10\nhill 10 10 4 100\nhill 10 10 4 -30\n"
                                    "ranks 3 2 512 -1024 type 3 palette_index 1 position 2048 8192 0 facing 16384\n"
                                    "marker type 1 position 5120 5120 0 on_ground\n"
                                    "marker type 1 on_ground position 5120 5120 25\n"
                                    "marker type 1 position 5120 5120 0\n"
                                    "ranks 2 1 1024 0 type 1 position 5120 5120 0 on_ground\n",
        folder.string(), &data, &problem))
        << problem;
    auto u16_at = [&](std::size_t at) { return u32(data[at] << 8 | data[at + 1]); };
    auto u32_at = [&](std::size_t at) { return u16_at(at) << 16 | u16_at(at + 2); };
    auto height = [&](i32 x, i32 y) { return i16(u16_at(1024 + std::size_t(y * 32 + x) * 12)); };
    EXPECT_EQ(height(10, 10), 80);                 // both domes meet at full height at the centre
    EXPECT_EQ(height(14, 10), 10);                 // the rim is untouched
    EXPECT_GT(height(12, 10), 10);
    EXPECT_LT(height(12, 10), 80);
    EXPECT_EQ(height(8, 10), height(12, 10));      // round
    const u32 markers = u32_at(56);
    ASSERT_EQ(u32_at(52), 11u);
    const std::size_t first = 1024 + markers;
    const i32 expected[6][2] = {{2048, 8192}, {2560, 8192}, {3072, 8192}, {2048, 7168}, {2560, 7168}, {3072, 7168}};
    for (std::size_t i = 0; i < 6; i++) {
        const std::size_t at = first + i * 64;
        EXPECT_EQ(u16_at(at + 4), 3u);
        EXPECT_EQ(u16_at(at + 6), 1u);
        EXPECT_EQ(i32(u32_at(at + 12)), expected[i][0]) << i;
        EXPECT_EQ(i32(u32_at(at + 16)), expected[i][1]) << i;
        EXPECT_EQ(u16_at(at + 32), 16384u);
    }
    // On the dome's top (cell 10, 10), there again 25 above it,
    // the same point left at zero, and a rank: its first on the top, its
    // second two cells east on the dome's side.
    const i32 grounded_z[5] = {80, 80 + 25, 0, 80, height(12, 10)};
    for (std::size_t i = 0; i < 5; i++) EXPECT_EQ(i32(u32_at(first + (6 + i) * 64 + 20)), grounded_z[i]) << i;
}

// A basin digs a bed whose banks slope down to it, and the water covers the
// cells it shows in: those with a corner below its surface. A straight one
// slopes only at edges inside the map; a round one from the rim of its ellipse.
TEST_F(KitTest, BasinsDigBedsTheWaterMeetsAlongTheGround)
{
    std::vector<u8> data;
    std::string problem;
    ASSERT_TRUE(kit_build_mesh_text("size 1 1\nrect 0 0 31 31 ground 100\n"
                                    "basin 0 10 31 20 bed -200 bank 4 surface 0\n"
                                    "basin 2 22 12 30 bed -100 bank 3 surface -20 round\n",
        folder.string(), &data, &problem))
        << problem;
    auto u16_at = [&](std::size_t at) { return u32(data[at] << 8 | data[at + 1]); };
    auto cell = [&](i32 x, i32 y) { return 1024 + std::size_t(y * 32 + x) * 12; };
    auto height = [&](i32 x, i32 y) { return i16(u16_at(cell(x, y))); };
    auto wet = [&](i32 x, i32 y) { return (u16_at(cell(x, y) + 4) & CELL_MEDIA_BITS) == CELL_MEDIA_BITS; };
    auto surface = [&](i32 x, i32 y) { return i16(u16_at(cell(x, y) + 8)); };

    // Across the straight one: the bank's edge untouched, then down step by
    // step to the bed, the same on both sides; along it no slope at the map's ends.
    EXPECT_EQ(height(16, 10), 100);
    EXPECT_EQ(height(16, 14), -200);
    for (i32 y = 10; y < 14; y++) {
        EXPECT_GT(height(16, y), height(16, y + 1)) << y;
        EXPECT_EQ(height(16, y), height(16, 30 - y)) << y;
        EXPECT_LT(height(16, y) - height(16, y + 1), 150) << y;
    }
    EXPECT_EQ(height(0, 15), -200);
    EXPECT_EQ(height(31, 15), -200);
    // Water on each cell with a corner below the surface, at the surface;
    // the first row of the bank stays dry.
    EXPECT_FALSE(wet(16, 9));
    EXPECT_EQ(wet(16, 10), height(16, 11) < 0);
    EXPECT_TRUE(wet(16, 15));
    EXPECT_EQ(surface(16, 15), 0);
    EXPECT_FALSE(wet(16, 21));

    // The round one: deepest in the middle, the box's corners untouched and
    // dry, the same either way from the middle.
    EXPECT_EQ(height(7, 26), -100);
    EXPECT_TRUE(wet(7, 26));
    EXPECT_EQ(surface(7, 26), -20);
    EXPECT_EQ(height(2, 22), 100);
    EXPECT_FALSE(wet(2, 22));
    EXPECT_EQ(height(4, 26), height(10, 26));
    EXPECT_GT(height(3, 26), height(4, 26));
}

// A texture stack: the header, its references, per stack its textures, then
// the pixels, big-endian; equal pixels are stored once.
TEST_F(KitTest, TextureStackSourceWritesItsRecords)
{
    kit_tag stack;
    stack.group_tag = 'txst';
    const std::string source = "texture 2 2 3 fill 7\nstack\ntexture 1 1 1\ntexture 1 2 4\nstack\ntexture 2 2 3 fill 7\n"
                               "texture 2 2 3 fill 7 jpeg\n";
    std::string problem;
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem)) << problem;
    const std::vector<u8> &d = stack.data;
    auto u16_at = [&](std::size_t at) { return u32(d[at] << 8 | d[at + 1]); };
    auto u32_at = [&](std::size_t at) { return u16_at(at) << 16 | u16_at(at + 2); };
    EXPECT_EQ(u16_at(0), 3u);
    const u32 first = u32_at(4), second = u32_at(16), third = u32_at(28);
    EXPECT_EQ(first, 4u + 3 * 12);
    EXPECT_EQ(u16_at(first), 1u);
    EXPECT_EQ(second, first + 4 + 28);
    EXPECT_EQ(u16_at(second), 2u);
    EXPECT_EQ(third, second + 4 + 2 * 28);
    const u32 pixels = third + 4 + 2 * 28;  // after every header
    EXPECT_EQ(u32_at(first + 4), pixels - first);
    EXPECT_EQ(u32_at(first + 8), 12u);
    EXPECT_EQ(d[first + 12], 3);
    EXPECT_EQ(d[first + 13], TEXTURE_ENCODING_RAW);
    EXPECT_EQ(d[pixels], 7);
    EXPECT_EQ(u16_at(second + 4 + 28 + 12), 1u);  // second texture's width
    EXPECT_EQ(u16_at(second + 4 + 28 + 14), 2u);  // and height
    EXPECT_EQ(u32_at(second + 4 + 28), pixels + 12 + 1 - second);
    // The third stack's first texture shares the first one's bytes; its JPEG twin does not.
    EXPECT_EQ(third + u32_at(third + 4), pixels);
    EXPECT_EQ(d[third + 4 + 28 + 9], TEXTURE_ENCODING_JPEG);
    const u32 jpeg_at = third + u32_at(third + 4 + 28), jpeg_size = u32_at(third + 4 + 28 + 4);
    EXPECT_EQ(jpeg_at, pixels + 12 + 1 + 8);
    EXPECT_EQ(d.size(), jpeg_at + jpeg_size);
    i32 width = 0, height = 0;
    EXPECT_TRUE(get_jpeg_dimensions(d.data() + jpeg_at, i32(jpeg_size), &width, &height));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);

    // A texture of one colour: its channels repeated, alpha when given.
    const std::string coloured = "texture 2 1 colour 1 2 3 4\n";
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(coloured.begin(), coloured.end()), ".", &stack, &problem)) << problem;
    const u32 coloured_pixels = 4 + 12 + 4 + 28;
    EXPECT_EQ(stack.data[4 + 12 + 12], 4);  // channels
    EXPECT_EQ(std::vector<u8>(stack.data.begin() + coloured_pixels, stack.data.end()),
        (std::vector<u8>{1, 2, 3, 4, 1, 2, 3, 4}));

    // A scorch: the colour throughout, the alpha whole at the centre, falling
    // outward along every row and column, and nothing in the corners or on
    // the rim.
    const std::string scorch = "texture 16 16 scorch 30 22 14 200\n";
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(scorch.begin(), scorch.end()), ".", &stack, &problem)) << problem;
    ASSERT_EQ(stack.data.size(), coloured_pixels + 16 * 16 * 4);
    EXPECT_EQ(stack.data[4 + 12 + 12], 4);
    auto texel = [&](i32 x, i32 y) { return &stack.data[coloured_pixels + std::size_t(y * 16 + x) * 4]; };
    EXPECT_EQ(std::vector<u8>(texel(7, 8), texel(7, 8) + 4), (std::vector<u8>{30, 22, 14, 200}));
    for (i32 x = 8; x < 15; x++) {
        EXPECT_GE(texel(x, 8)[3], texel(x + 1, 8)[3]) << x;
        EXPECT_EQ(texel(x, 8)[3], texel(15 - x, 8)[3]) << x;  // round: the same both ways
        EXPECT_EQ(texel(x, 8)[3], texel(8, x)[3]) << x;
    }
    EXPECT_LT(texel(15, 8)[3], 10) << "the rim ends on an edge";
    EXPECT_GT(texel(11, 8)[3], texel(13, 8)[3] + 30) << "no fade between the centre and the rim";
    for (const auto &corner : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}, {14, 14}})
        EXPECT_EQ(texel(corner.first, corner.second)[3], 0) << corner.first << ", " << corner.second;

    for (const char *bad : {"", "texture 0 4 3\n", "texture 4 4 5\n", "stack 2\n", "texture 4 4 2 jpeg\n",
             "texture picture \"absent.ppm\"\n", "texture 4 4 colour 1 2\n", "texture 4 4 colour 1 2 256\n",
             "texture 4 4 scorch 1 2 3\n", "texture 1 4 scorch 1 2 3 4\n", "texture 4 4 scorch 1 2 3 256\n"}) {
        EXPECT_FALSE(kit_build_txst(std::vector<u8>(bad, bad + std::strlen(bad)), ".", &stack, &problem)) << bad;
    }

    // Colour with alpha as JPEG is the game's colour-plus-alpha pair: the
    // colour stream's 3-byte length, that stream, then the grey one.
    const std::string paired = "texture 4 4 colour 1 2 3 4 jpeg\n";
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(paired.begin(), paired.end()), ".", &stack, &problem)) << problem;
    EXPECT_EQ(stack.data[4 + 12 + 12], 4);      // channels
    EXPECT_EQ(stack.data[4 + 12 + 12 + 1], 1);  // JPEG
    const std::size_t at = 4 + 12 + 4 + 28;
    ASSERT_GT(stack.data.size(), at + 5);
    const std::size_t colour_size = std::size_t(stack.data[at]) << 16 | std::size_t(stack.data[at + 1]) << 8 | stack.data[at + 2];
    EXPECT_EQ(stack.data[at + 3], 0xFF);
    EXPECT_EQ(stack.data[at + 4], 0xD8);
    ASSERT_LT(at + 3 + colour_size + 1, stack.data.size());
    EXPECT_EQ(stack.data[at + 3 + colour_size], 0xFF);
    EXPECT_EQ(stack.data[at + 3 + colour_size + 1], 0xD8);
}

// A ground source paints one 128 × 128 base map per terrain subsection of its
// map, each where the map's cells are: rows from the subsection's south edge,
// each stored from its east edge to its west, as the terrain composes them.
TEST_F(KitTest, GroundPaintsEachSubsectionFromTheMapsCells)
{
    // 32 × 32 cells: 2 × 2 subsections. The west half of the first is river
    // bed (type 2), the rest meadow (type 1); a hill rises in the east.
    write("map.mesh", "size 1 1\nrect 0 0 31 31 type 1\nrect 0 0 7 15 type 2\nhill 24 24 6 1500\n");
    const std::string ground = "mesh \"map.mesh\"\nseed 9\nlook 1 colour 60 140 40\nlook 2 colour 120 80 40\n"
                               "relief 10 light 65536 0\n";
    write("map.ground", ground);
    std::vector<std::vector<u8>> pictures;
    std::string problem;
    ASSERT_TRUE(kit_paint_ground(ground, folder.string(), 0, &pictures, &problem)) << problem;
    ASSERT_EQ(pictures.size(), 4u);
    for (const std::vector<u8> &picture : pictures) ASSERT_EQ(picture.size(), 128u * 128 * 3);
    // Texel (x, y) of subsection s, from its south-west corner.
    const auto texel = [&](i32 s, i32 x, i32 y, i32 channel) {
        return pictures[std::size_t(s)][std::size_t((y * 128 + (127 - x)) * 3 + channel)];
    };
    EXPECT_EQ(texel(0, 20, 60, 0), 120);  // the bed, cells 0-7
    EXPECT_EQ(texel(0, 100, 60, 0), 60);  // the meadow east of it
    EXPECT_EQ(texel(1, 20, 60, 0), 60);   // the next subsection east: meadow
    // The light travels east: the hill's west slope, which rises toward it,
    // is lit; its east slope is in shade.
    const i32 west = texel(3, (21 - 16) * 8, (24 - 16) * 8, 1), east = texel(3, (27 - 16) * 8, (24 - 16) * 8, 1);
    EXPECT_GT(west, 140 + 20);
    EXPECT_LT(east, 140 - 20);

    // The same ground over a map that changed is painted again.
    write("map.mesh", "size 1 1\nrect 0 0 31 31 type 1\n");
    std::vector<std::vector<u8>> repainted;
    ASSERT_TRUE(kit_paint_ground(ground, folder.string(), 0, &repainted, &problem)) << problem;
    EXPECT_EQ(repainted[0][std::size_t((60 * 128 + 127 - 20) * 3)], 60);  // meadow where the bed was
    write("map.mesh", "size 1 1\nrect 0 0 31 31 type 1\nrect 0 0 7 15 type 2\nhill 24 24 6 1500\n");

    // Grain and its seed: the same source paints the same bytes, another seed
    // others; neighbouring subsections meet without a seam.
    const std::string grainy = "mesh \"map.mesh\"\nlook 1 colour 60 140 40 second 140 160 60 grain 12 mix 200\n";
    std::vector<std::vector<u8>> first, again, other;
    ASSERT_TRUE(kit_paint_ground(grainy + "seed 1\n", folder.string(), 0, &first, &problem)) << problem;
    ASSERT_TRUE(kit_paint_ground(grainy + "seed 2\n", folder.string(), 0, &other, &problem)) << problem;
    ASSERT_TRUE(kit_paint_ground(grainy + "seed 1\n", folder.string(), 0, &again, &problem)) << problem;
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    i32 across = 0, within = 0;
    for (i32 y = 0; y < 128; y++) {
        const auto red = [&](i32 s, i32 x) { return i32(first[std::size_t(s)][std::size_t((y * 128 + (127 - x)) * 3)]); };
        across += std::abs(red(1, 0) - red(0, 127));
        within += std::abs(red(0, 64) - red(0, 63));
    }
    EXPECT_LE(across, within * 2 + 128) << "a seam between the subsections";
    // The terrain draws a subsection's edge between its first two texels (and
    // its last two), each its neighbour's two beside the edge: those are the
    // same bytes, east-west and north-south.
    const auto at = [&](i32 s, i32 x, i32 y, i32 c) { return first[std::size_t(s)][std::size_t((y * 128 + (127 - x)) * 3 + c)]; };
    for (i32 k = 0; k < 128; k++)
        for (i32 c = 0; c < 3; c++)
            for (i32 d = 0; d < 2; d++) {
                ASSERT_EQ(at(0, 126 + d, k, c), at(1, d, k, c)) << "row " << k << ", texel " << 126 + d;
                ASSERT_EQ(at(0, k, 126 + d, c), at(2, k, d, c)) << "column " << k << ", row " << 126 + d;
            }
    i32 lowest = 255, highest = 0;
    for (u8 v : first[1]) lowest = std::min<i32>(lowest, v), highest = std::max<i32>(highest, v);
    EXPECT_GT(highest - lowest, 40) << "no grain to see";

    // A pre-collapsed picture has the detail's darkening far off painted in:
    // v × (1 - v / 255 × mean / 255).
    std::vector<std::vector<u8>> collapsed;
    ASSERT_TRUE(kit_paint_ground(ground, folder.string(), 255, &collapsed, &problem)) << problem;
    EXPECT_EQ(collapsed[0][std::size_t((60 * 128 + 127 - 100) * 3)], 46);  // 60 × (1 - 60 / 255)

    // Through a texture stack: one stack a subsection, each one 3-channel raw
    // base map of 128 × 128, the painted picture itself: coded, the texels the
    // neighbours share would come back different on the two sides.
    kit_tag stack;
    stack.group_tag = 'txst';
    const std::string source = "ground \"map.ground\"\n";
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), folder.string(), &stack, &problem)) << problem;
    const std::vector<u8> &d = stack.data;
    auto u16_at = [&](std::size_t at) { return u32(d[at] << 8 | d[at + 1]); };
    auto u32_at = [&](std::size_t at) { return u16_at(at) << 16 | u16_at(at + 2); };
    ASSERT_EQ(u16_at(0), 4u);
    for (u32 s = 0; s < 4; s++) {
        const u32 header = u32_at(4 + s * 12);
        ASSERT_EQ(u16_at(header), 1u);
        EXPECT_EQ(d[header + 4 + 8], 3);                       // channels
        EXPECT_EQ(d[header + 4 + 9], TEXTURE_ENCODING_RAW);
        EXPECT_EQ(u16_at(header + 4 + 12), 128u);
        EXPECT_EQ(u16_at(header + 4 + 14), 128u);
        ASSERT_EQ(u32_at(header + 4 + 4), 128u * 128 * 3);
        ASSERT_LE(header + u32_at(header + 4) + 128 * 128 * 3, d.size());
        const u8 *stored = d.data() + header + u32_at(header + 4);
        EXPECT_TRUE(std::equal(stored, stored + 128 * 128 * 3, pictures[s].begin())) << "subsection " << s;
    }

    // Refusals name the line.
    for (const char *bad : {"mesh \"map.mesh\"\nlook 1 grain 4\n", "mesh \"map.mesh\"\nlook 16 colour 1 2 3\n",
             "mesh \"map.mesh\"\ntrack 2 colour 1 2 3 path 4 4 8\n", "mesh \"map.mesh\"\nrelief 5 light 0 0\n",
             "mesh \"map.mesh\"\npatch 4 4 2 8 colour 1 2 3\n", "mesh \"map.mesh\"\nhill 3\n"}) {
        EXPECT_FALSE(kit_paint_ground(bad, folder.string(), 0, &pictures, &problem)) << bad;
        EXPECT_EQ(problem.rfind("line 2: ", 0), 0u) << problem;
    }
    EXPECT_FALSE(kit_paint_ground("look 1 colour 1 2 3\n", folder.string(), 0, &pictures, &problem));
    EXPECT_FALSE(kit_paint_ground("mesh \"absent.mesh\"\n", folder.string(), 0, &pictures, &problem));
}

// A detail grain keeps about its mean within its spread, shows texel to texel,
// and wraps: its last column runs on into its first as any two columns do.
TEST_F(KitTest, GrainKeepsItsMeanAndTiles)
{
    std::vector<u8> grain, again;
    kit_paint_grain(64, 32, 40, 36, 8, 7, &grain);
    kit_paint_grain(64, 32, 40, 36, 8, 7, &again);
    ASSERT_EQ(grain.size(), 64u * 32);
    EXPECT_EQ(grain, again);
    i64 sum = 0;
    i32 lowest = 255, highest = 0;
    for (u8 v : grain) sum += v, lowest = std::min<i32>(lowest, v), highest = std::max<i32>(highest, v);
    EXPECT_NEAR(double(sum) / double(grain.size()), 40.0, 6.0);
    EXPECT_GE(lowest, 4);
    EXPECT_LE(highest, 76);
    EXPECT_GT(highest - lowest, 30);
    // The summed difference between two lines of `count` pixels, `along` apart
    // within a line: the grain tiles when the step across its edge is no
    // larger than a step inside it.
    const auto step = [&](i32 a, i32 b, i32 count, i32 along) {
        i32 total = 0;
        for (i32 k = 0; k < count; k++) total += std::abs(i32(grain[std::size_t(a + k * along)]) - grain[std::size_t(b + k * along)]);
        return total;
    };
    i32 inside = 0, inside_rows = 0;
    for (i32 x = 0; x < 63; x++) inside = std::max(inside, step(x, x + 1, 32, 64));
    EXPECT_LE(step(63, 0, 32, 64), inside);
    for (i32 y = 0; y < 31; y++) inside_rows = std::max(inside_rows, step(y * 64, (y + 1) * 64, 64, 1));
    EXPECT_LE(step(31 * 64, 0, 64, 1), inside_rows);

    // As a texture line: one channel, its kind kept.
    kit_tag stack;
    stack.group_tag = 'txst';
    const std::string source = "texture 64 32 grain 40 36 8 7 kind 3\n";
    std::string problem;
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem)) << problem;
    const u32 header = 4 + 12 + 4;
    EXPECT_EQ(stack.data[header + 8], 1);
    EXPECT_EQ(stack.data[header + 10], 3);
    EXPECT_EQ(std::vector<u8>(stack.data.end() - 64 * 32, stack.data.end()), grain);
    for (const char *bad : {"texture 64 32 grain 40 36 0 7\n", "texture 64 32 grain 40 36 8\n", "texture 64 32 grain 300 1 8 7\n"})
        EXPECT_FALSE(kit_build_txst(std::vector<u8>(bad, bad + std::strlen(bad)), ".", &stack, &problem)) << bad;
}

// The model, animation and collection sources refuse what they cannot write.
TEST(KitModelSources, RefusalsNameTheLine)
{
    struct {
        const char *kind;
        const char *source;
        const char *problem;
    } cases[] = {
        {"model", "bone \"a\"\n", "line 1: 'bone' comes before any block"},
        {"model", "block \"b\"\nvertex 0 0 0 0 0 0 1 0 0\n", "line 2: vertex names no bone before it"},
        {"model", "block \"b\"\nbone \"a\" colour 3\n", "line 2: the skmd_bone record has no field 'colour'"},
        {"model", "block \"b\"\nlowest 0\n", "line 2: lowest takes a vertex count of at least 1"},
        {"model", "block \"b\"\nbone \"a\"\nlowest 3\n", "lowest is above its vertex count"},
        {"model", "block \"b\"\nbone \"a\"\ncuboid 0 0 0 0 1 1 1 \"wood\"\n", "line 3: no swatch \"wood\" in this block"},
        {"model", "block \"b\"\nswatch \"w\" 0 0\nbone \"a\"\ncuboid 1 0 0 0 1 1 1 \"w\"\n",
            "line 4: cuboid names no bone before it"},
        {"model", "block \"b\"\nswatch \"w\" 0 0\nbone \"a\"\nfrustum 0 2 0 0 0 z 1 1 0 \"w\"\n",
            "line 4: a frustum has 3 to 32 sides"},
        {"model", "block \"b\"\nswatch \"w\" 0 0\nbone \"a\"\nfrustum 0 6 0 0 0 w 1 1 0 \"w\"\n",
            "line 4: a frustum's axis is x, y or z"},
        {"model", "block \"b\"\nswatch \"w\" 0 0\nbone \"a\"\ngable 0 0 0 1 1 1 \"w\"\n",
            "line 4: gable takes 7 numbers and a swatch"},
        {"animations", "animation \"a\" flags sideways\n", "line 1: unknown animation flag in 'sideways'"},
        {"animations", "frame\n", "line 1: a frame belongs to an animation"},
        {"animations", "animation \"a\"\nframe\npose 0\n", "line 3: pose takes a bone index"},
        {"animations", "state \"s\"\nentry \"nothing\" 1\n", "state \"s\" names no animation \"nothing\""},
        {"collection", "frame 0\n", "line 1: a frame belongs to a sequence"},
        {"collection", "sequence \"s\"\nframe 0 1\nframe 0\n", "sequence \"s\": every frame lists one instance per view"},
        {"collection", "bitmap \"b\" \"missing.pgm\"\n", "line 1: couldn't read"},
        {"collection", "scale 3\n", "line 1: 'scale' comes before any instance or sequence"},
        {"collection", "bitmap \"b\" \"b.pgm\" art\n", "line 1: bitmap takes a quoted name and a quoted PGM file"},
    };
    for (const auto &test : cases) {
        std::vector<u8> data;
        std::string problem;
        const std::string kind = test.kind;
        const bool built = kind == "model"        ? kit_build_model_text(test.source, &data, &problem)
                           : kind == "animations" ? kit_build_animations_text(test.source, &data, &problem)
                                                  : kit_build_collection_text(test.source, ".", &data, &problem);
        EXPECT_FALSE(built) << test.source;
        EXPECT_NE(problem.find(test.problem), std::string::npos) << problem;
    }
    // A drawing laid over a picture's middle, moved by its offset: digits set
    // colour indices, '.' and blanks keep the picture; one that does not fit
    // or holds another character is refused and changes nothing.
    std::vector<u8> picture(6 * 4, 1);
    std::string why;
    ASSERT_TRUE(kit_lay_art("# a comment\nc.\n 3\n", 0, 0, 6, 4, &picture, &why)) << why;
    EXPECT_EQ(picture, (std::vector<u8>{1, 1, 1, 1, 1, 1, 1, 1, 12, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1}));
    ASSERT_TRUE(kit_lay_art("5\n", 2, -1, 6, 4, &picture, &why)) << why;
    EXPECT_EQ(picture[0 * 6 + 4], 5);
    const std::vector<u8> before = picture;
    for (const char *bad : {"1x\n", "1111111\n", "", "1\n"}) {
        EXPECT_FALSE(kit_lay_art(bad, std::string(bad) == "1\n" ? 4 : 0, 0, 6, 4, &picture, &why)) << bad;
        EXPECT_EQ(picture, before) << bad;
    }

    // PGM pictures: plain (P2) only, every value within the maximum.
    const struct {
        const char *text;
        bool read;
    } pictures[] = {
        {"P2 2 1 9 3 9", true}, {"P5 2 1 9 3 9", false}, {"P2 2 1 9 3 10", false}, {"P2 2 1 9 3", false},
        {"P2 # size next\n2 1 9 0 1", true}, {"P2 0 1 9", false},
    };
    for (const auto &picture : pictures) {
        std::string text = picture.text;
        i32 width = 0, height = 0;
        std::vector<u8> pixels;
        std::string why;
        EXPECT_EQ(kit_read_pgm(std::vector<u8>(text.begin(), text.end()), &width, &height, &pixels, &why), picture.read)
            << picture.text;
    }
}
