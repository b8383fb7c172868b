/*
 * Tests mounting and using tag files as a whole: tests put files into a temporary program folder,
 * open them, and check what lookups, reads, writes and listings then give. The fixture's local and
 * monolithic write the files, open mounts them, and visible reads the copy of a tag that wins over
 * the others. Mounts, the open local file and the read window are state shared by the whole
 * process, so TearDown closes them before the folder goes. Plugin indices can change with a new
 * mount and are then looked up again. The marker tests also start further processes and follow
 * them through small files.
 */
#include "foundation/tag_files.h"

#include "foundation/crc.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "kit/content_kit.h"
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A subgroup of 0 means that none was given: has_subgroup keeps its default, and the choice is
// left to the kit.
kit_tag make_tag_of(tag group, const std::string &name, const std::string &data, tag subgroup = 0, u16 version = 1)
{
    kit_tag t;
    t.group_tag = group;
    t.name = name;
    t.version = version;
    t.data.assign(data.begin(), data.end());
    if (subgroup) {
        t.has_subgroup = true;
        t.subgroup_tag = subgroup;
    }
    return t;
}

// Repeatable noise: the unsigned arithmetic wraps at 32 bits, and bits 16 to 23 of each step
// become one byte. The same seed gives the same bytes, and because they vary from place to place,
// a read from a wrong offset shows up.
std::vector<u8> pattern_bytes(u32 size, u32 seed)
{
    std::vector<u8> bytes(size);
    u32 x = seed;
    for (u8 &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = u8(x >> 16);
    }
    return bytes;
}

// A 'mesh' whose u32 at data offset 140 names its string list.
kit_tag make_mesh(const std::string &name, tag subgroup, tag string_list)
{
    // The data is 144 zero bytes long, so the string list tag fills its last four bytes, highest
    // byte first.
    kit_tag t = make_tag_of('mesh', name, std::string(144, '\0'), subgroup, 11);
    t.data[140] = u8(string_list >> 24);
    t.data[141] = u8(string_list >> 16);
    t.data[142] = u8(string_list >> 8);
    t.data[143] = u8(string_list);
    return t;
}

// A file that is missing or cannot be opened comes back as an empty vector, not as an error.
std::vector<u8> read_file_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file_bytes(const fs::path &path, const std::vector<u8> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// Overwrites width bytes in place and never lengthens the vector, so at + width must lie within
// it. The value 16384 with width 2 becomes 0x40, 0x00.
void put_big_endian(std::vector<u8> *bytes, std::size_t at, u32 value, i32 width)
{
    for (i32 i = 0; i < width; i++) (*bytes)[at + i] = u8(value >> (8 * (width - 1 - i)));
}

u32 get_big_endian(const std::vector<u8> &bytes, std::size_t at, i32 width)
{
    u32 value = 0;
    for (i32 i = 0; i < width; i++) value = (value << 8) | bytes[at + i];
    return value;
}

class TagFilesTest : public ::testing::Test {
protected:
    fs::path root;

    // The random folder name keeps test processes that run side by side out of each other's files.
    // The error log is started once per process, while the environment variable and any pending
    // error are cleared for each test, so that neither a volume set outside nor an earlier failure
    // takes part.
    void SetUp() override
    {
        std::random_device random;
        root = fs::temp_directory_path() / ("kest-tag-files-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(root);
        static bool log_started = false;
        if (!log_started) initialize_error_log("tag files test");
        log_started = true;
        unsetenv("KEST_CD_ROOT");
        clear_error();
    }

    // The library lets go of its files before they are deleted, and the program folder is unset so
    // that it does not keep naming a folder that is gone. With an error_code argument, remove_all
    // reports a failure there instead of throwing.
    void TearDown() override
    {
        tag_files_close_all();
        set_program_folder(nullptr);
        unsetenv("KEST_CD_ROOT");
        clear_error();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A failed ASSERT in a helper returns from the helper only. The calling test is marked as
    // failed but goes on with its next line; the same holds for monolithic.
    void local(const std::vector<kit_tag> &tags)
    {
        std::string error;
        ASSERT_TRUE(kit_write_local_tags(root.string(), tags, &error)) << error;
    }

    // path is relative to the program folder, and the folder in it decides the part the file
    // plays: tags, patches or plugins. word goes into the file header, where the entry point tests
    // use it to rank maps, and description is what a plugin later shows as its web address.
    void monolithic(const std::string &path, u16 kind, const std::vector<kit_tag> &tags, u16 word = 0,
        const std::string &description = "")
    {
        std::string error;
        ASSERT_TRUE(kit_write_monolithic_file((root / path).string(), kind, word, description, tags, &error)) << error;
    }

    // Each call sets the folder, initializes and mounts afresh, which is how the tests see what
    // has really reached the disk. plugins holds indices learned from an earlier mount of the same
    // files, so a test opens once to find them and again to use them.
    bool open(bool restricted = false, std::vector<i16> plugins = {})
    {
        set_program_folder(root.string().c_str());
        tag_files_initialize();
        return tag_files_open(restricted, plugins.data(), i16(plugins.size()), NONE);
    }

    // The texts in angle brackets stand for a tag that is not visible and for a read that failed,
    // so a failed comparison tells which step went wrong. An empty tag gives an empty string.
    std::string read_all(tag_handle handle)
    {
        tag_info info;
        if (!get_tag_info(handle, &info)) return "<hidden>";
        std::string bytes(std::size_t(info.size), '\0');
        if (!tag_file_read(handle, 0, u32(info.size), bytes.data())) return "<failed>";
        return bytes;
    }

    std::string visible(tag group, tag subgroup) { return read_all(find_tag(group, subgroup)); }

    // Searches the plugins of the current mount. The comparison is exact, letter case included,
    // and the index found holds only until files are added or removed and mounted again.
    i16 plugin_named(const std::string &name)
    {
        for (i16 index = 0; index < get_plugin_count(); index++) {
            plugin_info info;
            if (get_plugin_info(index, &info) && name == info.name) return index;
        }
        return NONE;
    }
};

// ---------------------------------------------------------------- precedence

TEST_F(TagFilesTest, LocalBeatsPatchBeatsSmallBeatsLargeAndPlugin)
{
    // The data of each copy says which file it came from, so the text read back shows which copy
    // won.
    monolithic("tags/small.tag", tag_file_kind_base, {make_tag_of('unit', "ogre", "small", 'ogre'),
                                                          make_tag_of('unit', "only small", "s2", 'only')});
    monolithic("tags/large.tag", tag_file_kind_base, {make_tag_of('unit', "ogre", "large", 'ogre')});
    monolithic("plugins/extra.tag", tag_file_kind_plugin, {make_tag_of('unit', "ogre", "plugin", 'ogre'),
                                                               make_tag_of('unit', "new", "plugin new", 'new ')});
    // This first open takes no plugin and serves to learn the index of extra.tag; the second one
    // mounts it.
    ASSERT_TRUE(open());
    i16 plugin = plugin_named("extra.tag");
    ASSERT_NE(plugin, NONE);
    ASSERT_TRUE(open(false, {plugin}));
    EXPECT_EQ(visible('unit', 'ogre'), "small");
    EXPECT_EQ(visible('unit', 'new '), "plugin new");
    EXPECT_TRUE(tag_files_base_files_found() == false);  // no localized files

    monolithic("patches/fix.tag", tag_file_kind_patch, {make_tag_of('unit', "ogre", "patch", 'ogre')});
    local({make_tag_of('unit', "ogre", "local", 'ogre')});
    open();  // the patch comes first now: plugin indices change
    ASSERT_TRUE(open(false, {plugin_named("extra.tag")}));
    EXPECT_EQ(visible('unit', 'ogre'), "local");
    EXPECT_EQ(visible('unit', 'only'), "s2");

    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'unit';
    pattern.subgroup_tag = 'ogre';
    EXPECT_EQ(find_matching_tags(&pattern, nullptr, -1), 1);  // one visible of the six copies

    // Deleting the local tag uncovers the patch, whose file stays mounted.
    ASSERT_TRUE(delete_local_tag(find_tag('unit', 'ogre')));
    EXPECT_EQ(visible('unit', 'ogre'), "patch");
    EXPECT_FALSE(fs::exists(root / "local/units/ogre"));
    // With the local copy gone, find_tag returns the patch's tag, which has no file of its own to
    // delete, so the call fails with a warning.
    EXPECT_FALSE(delete_local_tag(find_tag('unit', 'ogre')));  // not a local tag
    EXPECT_EQ(get_pending_error_kind(), error_warning);
}

TEST_F(TagFilesTest, MixedCaseFoldersAndNamesAreFound)
{
    monolithic("tags/small.tag", tag_file_kind_base, {make_tag_of('unit', "a", "base", 'aaaa')});
    local({make_tag_of('mesh', "Map One", std::string(10, 'm'), 'map1')});
    // The file is renamed before the folder that holds it, since renaming the folder first would
    // make the file's old path wrong. The local folders below follow the same order.
    fs::rename(root / "tags/small.tag", root / "tags/Small.TAG");
    fs::rename(root / "tags", root / "Tags");
    fs::rename(root / "local/meshes", root / "local/Meshes");
    fs::rename(root / "local", root / "LOCAL");
    ASSERT_TRUE(open());
    EXPECT_EQ(visible('unit', 'aaaa'), "base");
    tag_handle mesh = find_tag('mesh', 'map1');
    EXPECT_EQ(std::string(get_tag_name(mesh)), "Map One");
    EXPECT_EQ(read_all(mesh), std::string(10, 'm'));
    // Writing goes to the folders that exist, keeping their spelling.
    ASSERT_TRUE(tag_file_write(&mesh, 10, 2, "zz"));
    EXPECT_TRUE(fs::exists(root / "LOCAL/Meshes/Map One"));
    // Had the writer used its own spelling, a second folder named local would stand beside LOCAL
    // on a file system that tells letter case apart.
    EXPECT_FALSE(fs::exists(root / "local"));
}

TEST_F(TagFilesTest, RenumberedGroupsKeepEveryLocalTag)
{
    // Two saved games with the same subgroup tag: the second in name order is renumbered.
    local({make_tag_of('save', "game a", "A", 'sav1')});
    local({make_tag_of('save', "game b", "B", 'sav1')});
    local({make_tag_of('save', "game c", "C", 'sav2')});
    // Units are not renumbered: the last one scanned wins.
    local({make_tag_of('unit', "unit a", "A", 'unt1')});
    local({make_tag_of('unit', "unit b", "B", 'unt1')});
    // Scanned in name order, game a keeps sav1, game b finds it taken and moves on to sav2, and
    // game c, which had stored sav2, is pushed on to sav3. No saved game is lost, but the subgroup
    // tag after mounting may differ from the one stored in the file.
    ASSERT_TRUE(open());
    EXPECT_EQ(visible('save', 'sav1'), "A");
    EXPECT_EQ(visible('save', 'sav2'), "B");
    EXPECT_EQ(visible('save', 'sav3'), "C");
    EXPECT_EQ(visible('unit', 'unt1'), "B");
    EXPECT_TRUE(fs::exists(root / "saved games/game a"));  // top-level folder
}

// ---------------------------------------------------------------- local tags

TEST_F(TagFilesTest, CreateLocalTagDerivesReplacesAndPersists)
{
    ASSERT_TRUE(open());
    tag_handle first = create_local_tag('unit', "big ogre lord", 2);
    ASSERT_NE(first, NONE);
    tag_info info;
    ASSERT_TRUE(get_tag_info(first, &info));
    // The three words of the name give bi, o and l. The second name has the same letters in those
    // places, so its last one is stepped on from l to m to keep the two tags apart.
    EXPECT_EQ(info.subgroup_tag, u32('biol'));
    EXPECT_EQ(info.size, 0);
    EXPECT_EQ(info.version, 2);
    tag_handle second = create_local_tag('unit', "big ogre lady", 1);
    ASSERT_TRUE(get_tag_info(second, &info));
    EXPECT_EQ(info.subgroup_tag, u32('biom'));

    ASSERT_TRUE(tag_file_write(&first, 0, 5, "hello"));
    // Same name, any case: the old tag is replaced and lends its subgroup tag.
    tag_handle again = create_local_tag('unit', "BIG OGRE LORD", 3);
    // Replacing empties the tag and takes over the new version and the new spelling of the name,
    // which the mount at the end of the test reads back from the disk.
    ASSERT_NE(again, NONE);
    ASSERT_TRUE(get_tag_info(again, &info));
    EXPECT_EQ(info.subgroup_tag, u32('biol'));
    EXPECT_EQ(info.size, 0);
    EXPECT_EQ(find_tag('unit', 'biol'), again);
    EXPECT_FALSE(get_tag_info(first, &info));  // the old handle is gone

    // Names are sanitised; an empty one fails.
    tag_handle odd = create_local_tag('unit', "a:b?c.. ", 1);
    EXPECT_STREQ(get_tag_name(odd), "a_b_c");
    EXPECT_EQ(create_local_tag('unit', "", 1), NONE);
    EXPECT_EQ(create_local_tag('zzzz', "no folder", 1), NONE);

    ASSERT_TRUE(tag_file_write(&again, 0, 3, "abc"));
    ASSERT_TRUE(open());
    EXPECT_EQ(visible('unit', 'biol'), "abc");
    ASSERT_TRUE(get_tag_info(find_tag('unit', 'biol'), &info));
    EXPECT_EQ(info.version, 3);
    EXPECT_STREQ(info.name, "BIG OGRE LORD");
}

// A group's folder read again takes in files put there since the mount and
// forgets tags whose files went, leaving the other tags and their handles be.
TEST_F(TagFilesTest, RefreshingALocalFolderFindsNewFilesAndForgetsGoneOnes)
{
    ASSERT_TRUE(open());
    tag_handle kept = create_local_tag('save', "kept", 3);
    tag_handle gone = create_local_tag('save', "gone", 3);
    tag_handle other = create_local_tag('reco', "a film", 3);
    ASSERT_NE(kept, NONE);
    ASSERT_NE(gone, NONE);
    ASSERT_NE(other, NONE);
    ASSERT_TRUE(tag_file_write(&kept, 0, 4, "kept"));
    close_local_tag_file();
    const fs::path folder = root / "saved games";
    // The copy has the same header as kept, subgroup tag included. It is still listed beside kept
    // and under its file name: the name follows the file, and the clash of subgroup tags is
    // settled by renumbering, as for other saved games.
    fs::copy_file(folder / "kept", folder / "brought");
    fs::remove(folder / "gone");
    // This file goes too, but only the saved games are refreshed below, so the film has to stay
    // listed.
    fs::remove(root / "recordings" / "a film");

    // The names are sorted so that the checks do not depend on the order of the matches. The 16
    // passed as maximum is the size of the buffer and so also bounds the loop.
    auto names = [](tag group) {
        tag_info pattern;
        reset_tag_info(&pattern);
        pattern.group_tag = group;
        tag_handle handles[16];
        std::vector<std::string> found;
        for (i32 i = 0, n = find_matching_tags(&pattern, handles, 16); i < n; i++) found.push_back(get_tag_name(handles[i]));
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(names('save'), (std::vector<std::string>{"gone", "kept"})) << "read before it was asked";
    refresh_local_tags('save');
    EXPECT_EQ(names('save'), (std::vector<std::string>{"brought", "kept"}));
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'save';
    std::strcpy(pattern.name, "brought");
    tag_handle brought = NONE;
    ASSERT_EQ(find_matching_tags(&pattern, &brought, 1), 1);
    EXPECT_EQ(read_all(brought), "kept");
    tag_info info;
    EXPECT_TRUE(get_tag_info(kept, &info)) << "a tag still there lost its handle";
    EXPECT_FALSE(get_tag_info(gone, &info));
    // Only the group asked for is read again.
    EXPECT_EQ(names('reco'), std::vector<std::string>{"a film"});
    refresh_local_tags('save');
    EXPECT_EQ(names('save'), (std::vector<std::string>{"brought", "kept"})) << "a file was taken in twice";
}

// A tag replaced under the same spelling keeps its file, emptied in place;
// nothing of the old bytes may show, and a file that is not the tag's alone
// (a second link, a symbolic link) is replaced, never cut.
TEST_F(TagFilesTest, ReplacingALocalTagLeavesNothingOfTheOldOne)
{
    ASSERT_TRUE(open());
    const fs::path units = root / "local" / "units";
    for (const char *how : {"own file", "hard link", "symbolic link"}) {
        SCOPED_TRACE(how);
        tag_handle old = create_local_tag('unit', "recorded", 1);
        ASSERT_TRUE(tag_file_write(&old, 0, 12, "old contents"));  // still open for writing
        const std::string held = (root / "held").string();
        fs::remove(held);
        // In both link cases held leads to the very bytes that units/recorded leads to, either as
        // a second name of the same file or as the target of the symbolic link. Emptying recorded
        // in place would cut held as well, which the size check below would notice.
        if (std::string(how) == "hard link") fs::create_hard_link(units / "recorded", held);
        if (std::string(how) == "symbolic link") {
            fs::rename(units / "recorded", held);
            fs::create_symlink(held, units / "recorded");
        }
        const auto held_size = fs::exists(held) ? fs::file_size(held) : 0;

        tag_handle fresh = create_local_tag('unit', "recorded", 2);
        ASSERT_NE(fresh, NONE);
        EXPECT_EQ(get_pending_error_kind(), 0);
        EXPECT_EQ(read_all(fresh), "");
        ASSERT_TRUE(tag_file_write(&fresh, 0, 3, "new"));
        EXPECT_FALSE(fs::is_symlink(units / "recorded"));
        if (fs::exists(held)) {
            EXPECT_EQ(fs::file_size(held), held_size) << "the other name's bytes stay";
        }
        // Mounting again reads the header and data from the disk, so the new version and contents
        // must have reached the file and not just the library's memory.
        ASSERT_TRUE(open());
        tag_info info;
        ASSERT_TRUE(get_tag_info(find_tag('unit', 'reco'), &info));
        EXPECT_EQ(info.version, 2);
        EXPECT_EQ(visible('unit', 'reco'), "new");
    }
}

// Zeros written past the end only lengthen the file: what reads back must
// be what writing the zeros would have left, wherever the range falls.
TEST_F(TagFilesTest, WritingZerosEqualsWritingZeroBytes)
{
    ASSERT_TRUE(open());
    struct row {
        const char *what;
        u32 offset, size;
    };
    // The tag holds 10 bytes. The second row ends at 6 + 9000 = 9006. The fourth starts at 14, so
    // bytes 10 to 13 must read as zero too, although the call does not name them.
    const row rows[] = {{"inside the data", 2, 3}, {"over the end", 6, 9000}, {"at the end", 10, 5},
        {"past the end, with a gap", 14, 7}, {"nothing", 4, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Creating the tag again under the same name empties it, so each row starts from the same
        // ten bytes.
        tag_handle handle = create_local_tag('unit', "zeros", 1);
        ASSERT_TRUE(tag_file_write(&handle, 0, 10, "0123456789"));
        std::string expected = "0123456789";
        // The model of the result: lengthen with zeros if the range passes the end, then clear the
        // range. With size 0 nothing may change, the length included, so the model is left alone.
        if (r.size) {
            if (expected.size() < r.offset + r.size) expected.resize(r.offset + r.size, '\0');
            std::fill_n(expected.begin() + r.offset, r.size, '\0');
        }
        ASSERT_TRUE(tag_file_write_zeros(&handle, r.offset, r.size));
        EXPECT_EQ(read_all(handle), expected);
        ASSERT_TRUE(tag_file_write(&handle, u32(expected.size()), 1, "!"));  // writes go on after it
        EXPECT_EQ(read_all(handle), expected + "!");
    }
    tag_handle handle = find_tag('unit', 'zero');
    // The range would end one byte past the largest size that a tag's data may have.
    EXPECT_FALSE(tag_file_write_zeros(&handle, MAXIMUM_TAG_DATA_SIZE, 1));
    clear_error();
}

TEST_F(TagFilesTest, CreateLocalTagFolderOfPreferencesIsTopLevel)
{
    ASSERT_TRUE(open());
    tag_handle handle = create_local_tag('pref', "game", 1);
    ASSERT_NE(handle, NONE);
    // Like saved games, preferences stand directly in the program folder and not under local.
    EXPECT_TRUE(fs::exists(root / "preferences/game"));
}

TEST_F(TagFilesTest, WritingAMonolithicTagCopiesItToLocal)
{
    std::vector<u8> data = pattern_bytes(1000, 7);
    kit_tag unit = make_tag_of('unit', "knight", "", 'knig', 4);
    unit.data = data;
    unit.has_class = true;
    unit.file_class = 2;
    monolithic("tags/small.tag", tag_file_kind_base, {unit});
    monolithic("patches/more.tag", tag_file_kind_patch, {make_tag_of('unit', "knight", "other", 'kni2')});
    ASSERT_TRUE(open());
    tag_handle handle = find_tag('unit', 'knig');
    tag_handle original = handle;
    // A write to a tag in a monolithic file first copies the whole tag to a local file and then
    // changes the copy. The handle is passed by address because the copy has a new one, which the
    // caller must use from then on.
    ASSERT_TRUE(tag_file_write(&handle, 10, 4, "ABCD"));
    EXPECT_NE(handle, original);
    // The hidden original still has a name, although get_tag_info refuses it.
    EXPECT_FALSE(get_tag_name(original) == std::string("<unknown>"));
    tag_info info;
    EXPECT_FALSE(get_tag_info(original, &info));  // now hidden
    ASSERT_TRUE(get_tag_info(handle, &info));
    EXPECT_EQ(info.subgroup_tag, u32('knig'));  // not the other "knight"
    EXPECT_EQ(info.version, 4);
    EXPECT_EQ(info.file_class, 2);
    EXPECT_EQ(info.size, 1000);
    std::vector<u8> expected = data;
    std::memcpy(expected.data() + 10, "ABCD", 4);
    std::vector<u8> on_disk = read_file_bytes(root / "local/units/knight");
    // A 64-byte header and all 1000 data bytes: the copy is complete although only 4 bytes were
    // written.
    ASSERT_EQ(on_disk.size(), 1064u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), on_disk.begin() + 64));
    EXPECT_EQ(visible('unit', 'kni2'), "other");

    // A second monolithic tag of the same name can't be copied over it.
    tag_handle other = find_tag('unit', 'kni2');
    // Both tags are called knight, and local files are named after their tag. The file
    // units/knight now belongs to knig, so the copy has nowhere to go and the write fails.
    EXPECT_FALSE(tag_file_write(&other, 0, 1, "x"));

    ASSERT_TRUE(open());
    EXPECT_EQ(read_all(find_tag('unit', 'knig')), std::string(expected.begin(), expected.end()));
}

TEST_F(TagFilesTest, RenamingAndSettingInfo)
{
    local({make_tag_of('unit', "old", "data", 'oldd'), make_tag_of('unit', "taken", "t", 'take')});
    ASSERT_TRUE(open());
    tag_handle handle = find_tag('unit', 'oldd');
    // Names clash without regard to letter case, so Taken is refused because of the tag taken. The
    // handle stays usable for the next attempt.
    EXPECT_FALSE(set_tag_name(&handle, "Taken"));
    ASSERT_TRUE(set_tag_name(&handle, "new name"));
    EXPECT_TRUE(fs::exists(root / "local/units/new name"));
    EXPECT_FALSE(fs::exists(root / "local/units/old"));
    tag_info info;
    ASSERT_TRUE(get_tag_info(handle, &info));
    info.version = 9;
    info.file_class = 1;
    ASSERT_TRUE(set_tag_info(&handle, &info));
    // The new name, version and class must be in the file itself, as this mount has no other place
    // to read them from.
    ASSERT_TRUE(open());
    ASSERT_TRUE(get_tag_info(find_tag('unit', 'oldd'), &info));
    EXPECT_STREQ(info.name, "new name");
    EXPECT_EQ(info.version, 9);
    EXPECT_EQ(info.file_class, 1);
    EXPECT_EQ(visible('unit', 'oldd'), "data");
    EXPECT_STREQ(get_tag_name(NONE), "<unknown>");
}

TEST_F(TagFilesTest, FindMatchingTagsHonoursPatternAndMaximum)
{
    local({make_tag_of('unit', "a", "1", 'aaaa', 1), make_tag_of('unit', "B", "22", 'bbbb', 2),
        make_tag_of('unit', "c", "333", 'cccc', 3), make_tag_of('stli', "a", "x", 'aaaa', 1)});
    ASSERT_TRUE(open());
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'unit';
    // With no buffer and a maximum of -1 the call only counts. With a buffer it stops at the
    // maximum, so handles[2] keeps the NONE it was filled with.
    EXPECT_EQ(find_matching_tags(&pattern, nullptr, -1), 3);
    tag_handle handles[4] = {NONE, NONE, NONE, NONE};
    EXPECT_EQ(find_matching_tags(&pattern, handles, 2), 2);
    EXPECT_EQ(handles[2], NONE);
    // A version in the pattern works as a limit and not as an exact match: of the versions 1, 2
    // and 3, asking for 2 finds two tags.
    pattern.version = 2;
    EXPECT_EQ(find_matching_tags(&pattern, nullptr, -1), 2);
    reset_tag_info(&pattern);
    // The pattern's name matches in any letter case, so b finds the tag B.
    std::strcpy(pattern.name, "b");
    EXPECT_EQ(find_matching_tags(&pattern, handles, 4), 1);
    EXPECT_EQ(handles[0], find_tag('unit', 'bbbb'));
    reset_tag_info(&pattern);
    // Without a group in the pattern the search spans both groups: the unit holding 1 and the stli
    // holding x are one byte long each.
    pattern.size = 1;
    EXPECT_EQ(find_matching_tags(&pattern, nullptr, -1), 2);
}

TEST_F(TagFilesTest, RestrictedModeTakesOnlySixGroupsFromLocalFiles)
{
    // Units and meshes are left out in restricted mode, so the local map also drops out of the
    // entry points. Mounting the same files without the restriction brings both back, which shows
    // that the files themselves were good.
    local({make_tag_of('unit', "u", "unit", 'unit'), make_tag_of('pref', "p", "pref", 'pref'),
        make_tag_of('stli', "s", "stli", 'stli'), make_mesh("local map", 'lmap', 0)});
    ASSERT_TRUE(open(true));
    EXPECT_EQ(find_tag('unit', 'unit'), NONE);
    EXPECT_EQ(find_tag('mesh', 'lmap'), NONE);
    EXPECT_EQ(visible('pref', 'pref'), "pref");
    EXPECT_EQ(visible('stli', 'stli'), "stli");
    EXPECT_EQ(get_tag_file_entry_points(nullptr), 0);
    ASSERT_TRUE(open(false));
    EXPECT_EQ(visible('unit', 'unit'), "unit");
    EXPECT_EQ(get_tag_file_entry_points(nullptr), 1);
}

// ---------------------------------------------------------------- reading

TEST_F(TagFilesTest, ReadAheadEqualsUnbufferedReads)
{
    kit_tag small_one = make_tag_of('unit', "small one", "tiny", 'smal');
    kit_tag big = make_tag_of('unit', "big", "", 'bigg');
    big.data = pattern_bytes(50000, 3);
    kit_tag other = make_tag_of('unit', "other", "", 'othr');
    other.data = pattern_bytes(20000, 5);
    monolithic("tags/small.tag", tag_file_kind_base, {small_one, big, other});
    monolithic("tags/large.tag", tag_file_kind_base, {make_tag_of('unit', "in large", "0123456789", 'larg')});
    ASSERT_TRUE(open());
    tag_handle handle = find_tag('unit', 'bigg');
    tag_handle handles[] = {find_tag('unit', 'othr'), find_tag('unit', 'larg'), find_tag('unit', 'smal')};

    struct read_case {
        u32 offset, size;
    };
    // Sequential, straddling each window end, backwards, larger than the window, at the end.
    const read_case cases[] = {{0, 100}, {100, 100}, {16300, 100}, {16384 - 10, 100}, {16384 * 2 - 50, 100},
        {16384 * 2 - 50, 16000}, {5, 1}, {40000, 17000 - 7000}, {49900, 100}, {0, 50000}, {30000, 16384},
        {49999, 1}};
    // In numbers: 100 bytes from 16374 end at 16474 and so cross 16384, and the reads from 32718
    // cross 32768. The read from 40000 takes 10000 bytes and ends with the tag.
    for (const read_case &c : cases) {
        // The two buffers start out different, 0 and 0xAA, so they cannot compare equal if neither
        // read fills them.
        std::vector<u8> direct(c.size), ahead(c.size, 0xAA);
        ASSERT_TRUE(tag_file_read(handle, c.offset, c.size, direct.data())) << c.offset;
        ASSERT_TRUE(tag_file_read_ahead(handle, c.offset, c.size, ahead.data())) << c.offset;
        EXPECT_EQ(direct, ahead) << "offset " << c.offset << " size " << c.size;
        // Reads of another tag or file in between move the window.
        for (tag_handle h : handles) {
            char bytes[4];
            ASSERT_TRUE(tag_file_read_ahead(h, 0, 4, bytes));
        }
    }
    std::vector<u8> all(50000);
    ASSERT_TRUE(tag_file_read(handle, 0, 50000, all.data()));
    // A step of 97 with reads of 100 bytes makes neighbours overlap by 3 and keeps shifting where
    // the reads fall against the ends of the window. ASSERT stops at the first bad offset instead
    // of reporting hundreds.
    for (u32 offset = 0; offset + 100 <= 50000; offset += 97) {
        u8 bytes[100];
        ASSERT_TRUE(tag_file_read_ahead(handle, offset, 100, bytes));
        ASSERT_EQ(std::memcmp(bytes, all.data() + offset, 100), 0) << offset;
    }
}

TEST_F(TagFilesTest, ReadsPastATagsEndFail)
{
    monolithic("tags/small.tag", tag_file_kind_base,
        {make_tag_of('unit', "first", "0123456789", 'frst'), make_tag_of('unit', "second", "abcdef", 'scnd')});
    local({make_tag_of('unit', "loc", "local", 'locl')});
    ASSERT_TRUE(open());
    char buffer[32] = {};
    tag_handle first = find_tag('unit', 'frst');
    // The tag has 10 bytes. 6 + 4 ends exactly at its end, while 6 + 5 and 8 + 3 below both come
    // to 11, one byte too many.
    EXPECT_TRUE(tag_file_read(first, 6, 4, buffer));
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // Without the check these would return the next tag's bytes.
    EXPECT_FALSE(tag_file_read(first, 6, 5, buffer));
    EXPECT_FALSE(tag_file_read_ahead(first, 8, 3, buffer));
    // The sum of this offset and size does not fit in 32 bits and must be refused all the same.
    EXPECT_FALSE(tag_file_read(first, 0xFFFFFFF0u, 0x20, buffer));
    EXPECT_FALSE(tag_file_read(find_tag('unit', 'locl'), 3, 3, buffer));
    // Reading nothing at the very end of the tag counts as a success.
    EXPECT_TRUE(tag_file_read(first, 10, 0, buffer));
    EXPECT_FALSE(tag_file_read(NONE, 0, 1, buffer));
}

TEST_F(TagFilesTest, ReadAheadFailureReturnsFalse)
{
    kit_tag big = make_tag_of('unit', "big", "", 'bigg');
    big.data = pattern_bytes(40000, 9);
    monolithic("tags/small.tag", tag_file_kind_base, {big});
    ASSERT_TRUE(open());
    tag_handle handle = find_tag('unit', 'bigg');
    u8 bytes[100];
    ASSERT_TRUE(tag_file_read_ahead(handle, 0, 100, bytes));
    fs::resize_file(root / "tags/small.tag", 1000);  // the file shrinks under the mount
    // The read before left a window at the tag's start, far from 30000, so this one has to go to
    // the file, which no longer reaches that far.
    EXPECT_FALSE(tag_file_read_ahead(handle, 30000, 100, bytes));
    EXPECT_FALSE(tag_file_read(handle, 30000, 100, bytes));
}

// The first load of a window (another file's window before, a read before the
// window's start, no window yet) fails as the reload does: no stale bytes.
TEST_F(TagFilesTest, ReadAheadFailureOnTheFirstWindowLoadReturnsFalse)
{
    struct first_load_case {
        const char *name;
        u32 window_offset;  // of the read that places the window before the file shrinks
        bool window_in_other_file;
    };
    const first_load_case cases[] = {
        {"backwards in the same file", 30000, false},
        {"after another file's window", 0, true},
        {"no window yet", 0, false},
    };
    for (const first_load_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Closing drops the window left by the round before, so the case with no window yet really
        // starts without one. The files are then written anew, which also brings back the bytes
        // cut off by resize_file.
        tag_files_close_all();
        kit_tag big = make_tag_of('unit', "big", "", 'bigg');
        big.data = pattern_bytes(40000, 11);
        kit_tag other = make_tag_of('unit', "other", "", 'othr');
        other.data = pattern_bytes(20000, 13);
        monolithic("tags/small.tag", tag_file_kind_base, {big});
        monolithic("tags/large.tag", tag_file_kind_base, {other});
        ASSERT_TRUE(open());
        tag_handle handle = find_tag('unit', 'bigg');
        u8 bytes[100];
        if (c.window_in_other_file) {
            // Puts the window where the case wants it. In large.tag it belongs to another file; at
            // 30000 in the same tag, the later read at 20000 lies before its start. With neither,
            // the later read is the first one.
            ASSERT_TRUE(tag_file_read_ahead(find_tag('unit', 'othr'), c.window_offset, 100, bytes));
        } else if (c.window_offset) {
            ASSERT_TRUE(tag_file_read_ahead(handle, c.window_offset, 100, bytes));
        }
        fs::resize_file(root / "tags/small.tag", 1000);  // the file shrinks under the mount
        // Zeros stand out from the pattern in the old window, so the count below shows whether the
        // failed read left any of those bytes in the buffer.
        std::memset(bytes, 0, sizeof(bytes));
        EXPECT_FALSE(tag_file_read_ahead(handle, 20000, 100, bytes));
        // Nothing of the old window was handed out as the tag's bytes.
        EXPECT_EQ(std::count(bytes, bytes + sizeof(bytes), 0), 100);
        // This range would lie within a window loaded at 20000. The load that just failed must not
        // leave such a window behind as usable.
        EXPECT_FALSE(tag_file_read_ahead(handle, 20050, 10, bytes));
        clear_error();
    }
}

// ---------------------------------------------------------------- content value

// Descriptors of this process open on the file.
i32 open_descriptors_on(const fs::path &path)
{
    // The links under /proc/self/fd hold resolved paths, so the path is made canonical before it
    // is compared, which requires that the file exists. Entries that cannot be read as links are
    // skipped.
    fs::path target = fs::canonical(path);
    i32 count = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        fs::path link = fs::read_symlink(entry.path(), error);
        if (!error && link == target) count++;
    }
    return count;
}

TEST_F(TagFilesTest, DataOffsetsFollowTheFilesAndLocalTagsStartAt64)
{
    monolithic("tags/small.tag", tag_file_kind_base,
        {make_tag_of('unit', "first", "0123456789", 'firs'), make_tag_of('unit', "second", "abc", 'seco')});
    local({make_tag_of('obje', "local", "xyz", 'locl')});
    open();
    u32 first = get_tag_data_offset(find_tag('unit', 'firs'));
    u32 second = get_tag_data_offset(find_tag('unit', 'seco'));
    // Two tag headers of 64 bytes follow the 128-byte file header, so data cannot start before
    // 256. The second tag's data follows the 10 bytes of the first without a gap.
    EXPECT_GE(first, 128u + 2 * 64);
    EXPECT_EQ(second, first + 10);
    std::vector<u8> bytes = read_file_bytes(root / "tags/small.tag");
    ASSERT_GE(bytes.size(), std::size_t(second) + 3);
    EXPECT_EQ(std::string(bytes.begin() + first, bytes.begin() + first + 10), "0123456789");
    EXPECT_EQ(std::string(bytes.begin() + second, bytes.begin() + second + 3), "abc");
    EXPECT_EQ(get_tag_data_offset(find_tag('obje', 'locl')), LOCAL_TAG_DATA_OFFSET);
    // NONE and a handle that leads to no tag both give 0. This cannot be mistaken for a real
    // offset, since a header comes before the data in both kinds of file.
    EXPECT_EQ(get_tag_data_offset(NONE), 0u);
    EXPECT_EQ(get_tag_data_offset(make_tag_handle(0x8123, 9000)), 0u);
}

// A writer that is done with its tag (a finished recording) lets the file go.
TEST_F(TagFilesTest, TheOpenLocalTagFileCanBeClosed)
{
    local({make_tag_of('unit', "held", "abcd", 'held')});
    open();
    tag_handle handle = find_tag('unit', 'held');
    fs::path path = root / "local/units/held";
    EXPECT_EQ(open_descriptors_on(path), 0);
    EXPECT_EQ(visible('unit', 'held'), "abcd");
    // A read leaves the tag's file open for the next access. Closing it does not end the handle's
    // use: the write further down opens the file again.
    EXPECT_EQ(open_descriptors_on(path), 1);
    close_local_tag_file();
    EXPECT_EQ(open_descriptors_on(path), 0);
    close_local_tag_file();  // nothing open: no harm
    ASSERT_TRUE(tag_file_write(&handle, 4, 2, "ef"));
    EXPECT_EQ(open_descriptors_on(path), 1);
    close_local_tag_file();
    EXPECT_EQ(open_descriptors_on(path), 0);
    EXPECT_EQ(visible('unit', 'held'), "abcdef");
}

TEST_F(TagFilesTest, ContentValueCombinesBaseFilesAndPatches)
{
    monolithic("tags/small.tag", tag_file_kind_base, {make_tag_of('unit', "a", "first tag", 'aaaa'),
                                                          make_tag_of('unit', "b", "second", 'bbbb')});
    monolithic("tags/large.tag", tag_file_kind_base, {make_tag_of('unit', "c", "large", 'cccc')});
    ASSERT_TRUE(open());
    // The sum of a file runs over the data of its tags in order, without their headers: 9 bytes of
    // first tag and 6 of second make the 15 given here.
    u32 small_sum, large_sum;
    crc_start(&small_sum);
    crc_update(&small_sum, "first tagsecond", 15);
    crc_start(&large_sum);
    crc_update(&large_sum, "large", 5);
    // The sums are joined by exclusive or, so the order in which the files are taken does not
    // change the value.
    EXPECT_EQ(get_tag_files_content_value(), 0x101u ^ small_sum ^ large_sum);
    EXPECT_EQ(get_plugin_checksum(), 0u);

    monolithic("patches/p1.tag", tag_file_kind_patch, {make_tag_of('unit', "p", "patch", 'pppp')});
    monolithic("plugins/x.tag", tag_file_kind_plugin, {make_tag_of('unit', "x", "plugin", 'xxxx')});
    ASSERT_TRUE(open());
    u32 patch_sum;
    crc_start(&patch_sum);
    crc_update(&patch_sum, "patch", 5);
    // Only the patch is in this sum. x.tag lies in the plugins folder and adds nothing, and the
    // content value stays the same even after it is mounted below.
    EXPECT_EQ(get_plugin_checksum(), patch_sum);
    u32 expected = 0x101u ^ small_sum ^ large_sum ^ patch_sum;
    EXPECT_EQ(get_tag_files_content_value(), expected);
    // Computing again has to start over: applying the same sums a second time to the old value
    // would cancel them out.
    compute_tag_files_checksum();
    EXPECT_EQ(get_tag_files_content_value(), expected);
    ASSERT_TRUE(open(false, {plugin_named("x.tag")}));
    EXPECT_EQ(get_tag_files_content_value(), expected);  // plugins don't count
}

TEST_F(TagFilesTest, BaseFilesFromTheInstallVolume)
{
    fs::path volume = root / "cd";
    // Only small.tag is on the volume, under install/tags. The other three base files are in the
    // program folder, and the set counts as complete all the same.
    monolithic("cd/install/tags/small.tag", tag_file_kind_base,
        {make_tag_of('unit', "on cd", "cd data", 'cdcd'), make_tag_of('unit', "second", "2nd", 'scnd')});
    // The data of each file is its own name, which shows the winner: large.tag comes before both
    // localized files.
    for (const char *name : {"large.tag", "small_localized.tag", "large_localized.tag"})
        monolithic(std::string("tags/") + name, tag_file_kind_base, {make_tag_of('stli', name, name, 'abcd')});
    setenv("KEST_CD_ROOT", volume.string().c_str(), 1);
    ASSERT_TRUE(open());
    EXPECT_TRUE(tag_files_base_files_found());
    EXPECT_EQ(visible('unit', 'cdcd'), "cd data");
    EXPECT_EQ(visible('stli', 'abcd'), "large.tag");

    // The map cache packs the map's tags from the volume into "tags\cache".
    const tag_reference references[] = {{'unit', 'scnd'}, {'unit', 'cdcd'}, {'stli', 'abcd'}, {'unit', 'none'}};
    // Two of the four references name tags on the volume, one names a tag from the program folder
    // and one names nothing. The last two are left out of the cache without making the call fail.
    ASSERT_TRUE(write_map_cache(references, 4));
    std::vector<u8> cache = read_file_bytes(root / "tags/cache");
    ASSERT_GE(cache.size(), 128u);
    EXPECT_EQ(get_big_endian(cache, 0, 2), 4u);
    EXPECT_EQ(get_big_endian(cache, 2, 2), 65535u);
    EXPECT_EQ(get_big_endian(cache, 102, 2), 2u);  // only the volume's tags, in file order
    // With no entry points the tag headers start at 128, and the subgroup tag sits 40 bytes into
    // each. cdcd comes first, as in small.tag, although the references name scnd first.
    EXPECT_EQ(get_big_endian(cache, 128 + 40, 4), u32('cdcd'));
    EXPECT_EQ(get_big_endian(cache, 128 + 64 + 40, 4), u32('scnd'));
    EXPECT_EQ(visible('unit', 'cdcd'), "cd data");
    ASSERT_TRUE(write_map_cache(references, 2));  // again, over the mounted one
}

// ---------------------------------------------------------------- plugins

TEST_F(TagFilesTest, PluginListsRoundTripAndReportMissingPlugins)
{
    monolithic("plugins/alpha.tag", tag_file_kind_plugin, {make_tag_of('unit', "a", "alpha", 'alph')}, 0,
        "alpha.example.com");
    monolithic("plugins/beta.tag", tag_file_kind_plugin, {make_tag_of('unit', "b", "beta", 'beta')}, 0,
        "beta.example.com");
    monolithic("patches/gamma.tag", tag_file_kind_patch, {make_tag_of('unit', "g", "gamma", 'gamm')}, 7);
    ASSERT_TRUE(open());
    i16 alpha = plugin_named("alpha.tag"), beta = plugin_named("beta.tag"), gamma = plugin_named("gamma.tag");
    ASSERT_NE(alpha, NONE);
    ASSERT_NE(beta, NONE);
    plugin_info info;
    // A file from the patches folder is listed among the plugins as well; from_patches tells the
    // two apart.
    ASSERT_TRUE(get_plugin_info(gamma, &info));
    EXPECT_EQ(info.from_patches, 1u);
    EXPECT_EQ(info.game_content, 1u);
    ASSERT_TRUE(get_plugin_info(alpha, &info));
    EXPECT_STREQ(info.web_address, "alpha.example.com");
    EXPECT_EQ(info.from_patches, 0u);
    EXPECT_FALSE(get_plugin_info(-1, &info));
    EXPECT_FALSE(get_plugin_info(500, &info));

    u8 list[ENCODED_PLUGIN_LIST_SIZE];
    const i16 chosen[] = {beta, alpha};
    i32 size = encode_plugin_list(chosen, 2, list);
    // A 2-byte count and a 4-byte checksum per plugin, then names and addresses, each with its
    // NUL: 10 and 18 bytes for alpha, 9 and 17 for beta, 64 in all.
    EXPECT_EQ(size, 2 + 2 * 4 + 10 + 17 + 9 + 18);
    i16 indices[MAXIMUM_ENCODED_PLUGINS];
    i16 count = -1;
    char missing[256];
    ASSERT_TRUE(decode_plugin_list(indices, &count, list, size, missing, sizeof(missing)));
    ASSERT_EQ(count, 2);
    // Decoding keeps the order in which the plugins were encoded, beta before alpha.
    EXPECT_EQ(indices[0], beta);
    EXPECT_EQ(indices[1], alpha);
    EXPECT_STREQ(missing, "");

    // Only the checksum and the name matter; the list travels to a machine without beta.
    fs::remove(root / "plugins/beta.tag");
    ASSERT_TRUE(open());
    EXPECT_FALSE(decode_plugin_list(indices, &count, list, size, missing, sizeof(missing)));
    // The plugin that is present is still returned, at its index in the new mount, so a false
    // result does not mean that indices is empty. The missing one appears in the text with its
    // address, ended by a carriage return.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(indices[0], plugin_named("alpha.tag"));
    EXPECT_STREQ(missing, "beta.tag - http://beta.example.com\r");

    // The missing text is cut to its capacity.
    char tiny[8];
    // Eight bytes hold seven characters and the NUL.
    EXPECT_FALSE(decode_plugin_list(indices, &count, list, size, tiny, sizeof(tiny)));
    EXPECT_STREQ(tiny, "beta.ta");

    // Lists that end early, claim too many plugins or are too large fail.
    EXPECT_FALSE(decode_plugin_list(indices, &count, list, size - 3, missing, sizeof(missing)));
    // One byte is not even the whole of the 2-byte count.
    EXPECT_FALSE(decode_plugin_list(indices, &count, list, 1, missing, sizeof(missing)));
    u8 crowded[ENCODED_PLUGIN_LIST_SIZE] = {0x01, 0x01};  // 257 plugins
    EXPECT_FALSE(decode_plugin_list(indices, &count, crowded, sizeof(crowded), missing, sizeof(missing)));
    EXPECT_FALSE(decode_plugin_list(indices, &count, list, ENCODED_PLUGIN_LIST_SIZE + 1, missing, sizeof(missing)));
    u8 empty[2] = {0, 0};
    // A list of no plugins consists of its count alone and decodes as a success.
    EXPECT_TRUE(decode_plugin_list(indices, &count, empty, 2, missing, sizeof(missing)));
    EXPECT_EQ(count, 0);
}

TEST_F(TagFilesTest, PluginListThatWouldOverrunIsRefused)
{
    // A name of 30 characters and an address of 63 take 31 and 64 bytes with their NULs, and with
    // the checksum a plugin needs 99. Twenty plugins make 2 + 1980 = 1982 bytes, which fit; with
    // the twenty-first it would be 2081, which do not.
    const std::string web(63, 'w');
    std::vector<i16> all;
    for (i32 i = 0; i < 21; i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "plugin number %02d with long.tag", i);
        monolithic(std::string("plugins/") + name, tag_file_kind_plugin,
            {make_tag_of('unit', "u", std::to_string(i), u32('u000') + u32(i))}, 0, web);
    }
    ASSERT_TRUE(open());
    ASSERT_EQ(get_plugin_count(), 21);
    for (i16 i = 0; i < 21; i++) all.push_back(i);
    // The 64 bytes behind the list's limit are filled with 0xEE so that a write past the end shows
    // up. A refused list returns 0, which no valid list can, since its count alone takes 2 bytes.
    u8 list[ENCODED_PLUGIN_LIST_SIZE + 64];
    std::memset(list, 0xEE, sizeof(list));
    EXPECT_GT(encode_plugin_list(all.data(), 20, list), 1900);
    clear_error();
    EXPECT_EQ(encode_plugin_list(all.data(), 21, list), 0);
    EXPECT_EQ(get_pending_error_kind(), error_array_full);
    for (i32 at = ENCODED_PLUGIN_LIST_SIZE; at < i32(sizeof(list)); at++) ASSERT_EQ(list[at], 0xEE);
    const i16 bad[] = {99};
    EXPECT_EQ(encode_plugin_list(bad, 1, list), 0);
}

TEST_F(TagFilesTest, OpenAndClosePlugin)
{
    monolithic("tags/small.tag", tag_file_kind_base, {make_tag_of('unit', "a", "small", 'aaaa')});
    monolithic("plugins/one.tag", tag_file_kind_plugin,
        {make_tag_of('unit', "a", "one", 'aaaa'), make_tag_of('unit', "b", "one b", 'bbbb')});
    monolithic("plugins/two.tag", tag_file_kind_plugin, {make_tag_of('unit', "c", "two c", 'cccc')});
    ASSERT_TRUE(open());
    ASSERT_TRUE(open_plugin(plugin_named("one.tag")));
    // An opened plugin ranks below the base files, so its own aaaa stays covered while its bbbb
    // becomes visible.
    EXPECT_EQ(visible('unit', 'aaaa'), "small");
    EXPECT_EQ(visible('unit', 'bbbb'), "one b");
    // Opening a second plugin takes the place of the first: bbbb goes and cccc comes.
    ASSERT_TRUE(open_plugin(plugin_named("two.tag")));
    EXPECT_EQ(find_tag('unit', 'bbbb'), NONE);
    EXPECT_EQ(visible('unit', 'cccc'), "two c");
    close_plugin();
    EXPECT_EQ(find_tag('unit', 'cccc'), NONE);
    EXPECT_EQ(visible('unit', 'aaaa'), "small");
    EXPECT_FALSE(open_plugin(77));
}

// ---------------------------------------------------------------- entry points

TEST_F(TagFilesTest, EntryPointsListMapsWithDescriptionsAndDropDuplicates)
{
    kit_tag list_one = make_tag_of('stli', "first strings", "The First Map\rsecond line", 'str1');
    kit_tag list_long = make_tag_of('stli', "long strings", std::string(80, 'L') + "\n", 'str2');
    monolithic("tags/small.tag", tag_file_kind_base,
        {make_mesh("first", 'map1', 'str1'), list_one, make_mesh("second", 'map2', 'str2'), list_long,
            make_mesh("no list", 'map3', 'none'), make_mesh("same", 'map4', 'none')});
    monolithic("tags/large.tag", tag_file_kind_base, {make_mesh("SAME", 'map5', 'none')});
    local({make_mesh("Second", 'map9', 'none')});
    ASSERT_TRUE(open());

    tag_file_entry_point_listing records[MAXIMUM_TAG_FILE_ENTRY_POINTS];
    // The call with null only counts; it must agree with the number of records the first call
    // filled in.
    i32 count = get_tag_file_entry_points(records);
    ASSERT_EQ(count, get_tag_file_entry_points(nullptr));
    std::vector<std::string> names;
    for (i32 i = 0; i < count; i++) names.push_back(records[i].name);
    // "second" is covered by the local "Second"; the two "same" maps have
    // equal words and both drop out.
    ASSERT_EQ(names, (std::vector<std::string>{"first", "no list", "Second"}));
    // A description is the first line of the map's string list, here ended by a carriage return.
    // The map called no list names a list that does not exist and shows its own name instead.
    EXPECT_STREQ(records[0].description, "The First Map");
    EXPECT_EQ(records[0].mesh_tag, u32('map1'));
    // 0xFFFF is -1 in 16 bits and marks a map that comes from no plugin file.
    EXPECT_EQ(records[0].plugin_index, 0xFFFF);
    EXPECT_STREQ(records[1].description, "no list");
    EXPECT_EQ(records[2].mesh_tag, u32('map9'));

    // The local map's own description comes from its string list, cut at 63.
    local({make_mesh("Second", 'map9', 'str2')});
    local({make_tag_of('stli', "long strings", std::string(80, 'L') + "\n", 'str2')});
    ASSERT_TRUE(open());
    count = get_tag_file_entry_points(records);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::string(records[2].description), std::string(63, 'L'));
    // Reopening lists the same maps once.
    ASSERT_TRUE(open());
    EXPECT_EQ(get_tag_file_entry_points(nullptr), 3);
}

TEST_F(TagFilesTest, EntryPointWordsDecideBetweenBasePluginAndPatchMaps)
{
    monolithic("tags/small.tag", tag_file_kind_base, {make_mesh("first", 'map1', 'none')});
    monolithic("plugins/extra.tag", tag_file_kind_plugin,
        {make_mesh("FIRST", 'map2', 'none'), make_mesh("plugin map", 'map3', 'none')});
    // No plugin is passed here, yet the maps of extra.tag are listed below: a map can be offered
    // before its plugin is mounted.
    ASSERT_TRUE(open());
    tag_file_entry_point_listing records[MAXIMUM_TAG_FILE_ENTRY_POINTS];
    // The cast to i16 turns the index 0xFFFF into -1, so base maps appear as name/-1. In sorted
    // order capitals come before small letters, which puts First ahead of plugin map.
    auto listed = [&]() {
        std::vector<std::string> names;
        i32 count = get_tag_file_entry_points(records);
        for (i32 i = 0; i < count; i++)
            names.push_back(std::string(records[i].name) + "/" + std::to_string(i16(records[i].plugin_index)));
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string extra = std::to_string(plugin_named("extra.tag"));
    // A plugin's word (-1) is below a base file's (0).
    EXPECT_EQ(listed(), (std::vector<std::string>{"first/-1", "plugin map/" + extra}));

    // A patch's word comes from its header: 5 beats the base file's map.
    monolithic("patches/fix.tag", tag_file_kind_patch, {make_mesh("First", 'map4', 'none')}, 5);
    ASSERT_TRUE(open());
    // The patch shifts the plugin indices, so both are looked up again after the new open.
    const std::string fix = std::to_string(plugin_named("fix.tag"));
    const std::string extra_now = std::to_string(plugin_named("extra.tag"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"First/" + fix, "plugin map/" + extra_now}));
}

// ---------------------------------------------------------------- refused files

struct corruption {
    const char *what;
    std::size_t offset;
    u32 value;
    i32 width;
    // When set, one byte is added at the end of the file, and offset, value and width are not
    // used.
    bool append;
};

TEST_F(TagFilesTest, CorruptMonolithicFilesAreRefusedAndEarlierMountsStay)
{
    monolithic("tags/small.tag", tag_file_kind_base, {make_tag_of('unit', "a", "good", 'aaaa')});
    // Written only to obtain the bytes of a valid file: the loop puts changed copies of it at
    // tags/large.tag. Lying in the plugins folder, a file of the base kind is not taken as a
    // plugin.
    monolithic("plugins/base.tag", tag_file_kind_base,
        {make_tag_of('unit', "b", "0123456789", 'bbbb'), make_mesh("m", 'mapm', 'none')});
    const std::vector<u8> pristine = read_file_bytes(root / "plugins/base.tag");
    // The 128-byte file header and the 112-byte entry point of the mesh put the first tag header
    // at 240.
    const u32 tag_table = 128 + 112;  // one entry point
    const corruption cases[] = {
        {"file one byte longer", 0, 0, 0, true},
        {"file size field", 112, u32(pristine.size() - 1), 4, false},
        {"signature", 124, 'dng3', 4, false},
        {"tag count 16384", 102, 16384, 2, false},
        {"entry point count past the end", 100, 0xFFFF, 2, false},
        {"tag data one byte past the end", tag_table + 48, 11 + 1 + 144, 4, false},
        {"tag data offset wraps", tag_table + 44, 0xFFFFFFF0u, 4, false},
        {"tag data inside the headers", tag_table + 44, 130, 4, false},
        {"tag size over 128 MB", tag_table + 48, 0x8000001, 4, false},
        {"tag signature", tag_table + 60, 'kst3', 4, false},
        {"tag name not sanitised", tag_table + 4, u32('a:b\0'), 4, false},
    };
    for (const corruption &c : cases) {
        std::vector<u8> bytes = pristine;
        if (c.append) bytes.push_back(0);
        else put_big_endian(&bytes, c.offset, c.value, c.width);
        // Replaces the size from the table with one worked out from the file: length + 1 - data
        // offset. For 522 bytes with data from 368 this is 155, so the range ends at 523, one byte
        // too far.
        if (std::string(c.what) == "tag data one byte past the end")  // make it end exactly one past
            put_big_endian(&bytes, c.offset, u32(bytes.size()) + 1 - get_big_endian(bytes, tag_table + 44, 4), 4);
        write_file_bytes(root / "tags/large.tag", bytes);
        // Cleared in each round, so that the error found after open belongs to this case and not
        // to the one before.
        clear_error();
        open();
        EXPECT_EQ(get_pending_error_kind(), error_data_corrupted) << c.what;
        // A refused file gives nothing at all, neither its intact tag nor its map, while small.tag
        // stays mounted.
        EXPECT_EQ(find_tag('unit', 'bbbb'), NONE) << c.what;
        EXPECT_EQ(visible('unit', 'aaaa'), "good") << c.what;
        EXPECT_EQ(get_tag_file_entry_points(nullptr), 0) << c.what;
        EXPECT_FALSE(tag_files_base_files_found());
    }
    // The pristine copy mounts.
    write_file_bytes(root / "tags/large.tag", pristine);
    clear_error();
    open();
    EXPECT_EQ(visible('unit', 'bbbb'), "0123456789");
}

TEST_F(TagFilesTest, OnlyDotTagFilesArePlugins)
{
    monolithic("plugins/good.TAG", tag_file_kind_plugin, {make_tag_of('unit', "a", "a", 'aaaa')});
    monolithic("plugins/other.tga", tag_file_kind_plugin, {make_tag_of('unit', "b", "b", 'bbbb')});
    monolithic("plugins/base.tag", tag_file_kind_base, {make_tag_of('unit', "c", "c", 'cccc')});
    // Three files make one plugin: the suffix counts in any letter case, other.tga lacks it, and
    // base.tag has the kind of a base file and is passed over.
    ASSERT_TRUE(open());
    EXPECT_EQ(get_plugin_count(), 1);
    EXPECT_NE(plugin_named("good.TAG"), NONE);
}

TEST_F(TagFilesTest, CorruptLocalFilesAreRefused)
{
    local({make_tag_of('unit', "good", "g", 'good'), make_tag_of('unit', "bad group", "x", 'badg'),
        make_tag_of('unit', "bad offset", "x", 'bado'), make_tag_of('unit', "bad class", "x", 'badc'),
        make_tag_of('unit', "short", "x", 'shrt')});
    auto patch = [&](const char *name, std::size_t offset, u32 value, i32 width) {
        std::vector<u8> bytes = read_file_bytes(root / "local/units" / name);
        put_big_endian(&bytes, offset, value, width);
        write_file_bytes(root / "local/units" / name, bytes);
    };
    // Each patch breaks one rule: the group must be that of the folder, the data offset must be
    // 64, and class 4 is out of range. The file called short ends at byte 40, inside its 64-byte
    // header.
    patch("bad group", 36, 'mesh', 4);
    patch("bad offset", 44, 63, 4);
    patch("bad class", 58, 4, 1);
    fs::resize_file(root / "local/units/short", 40);
    write_file_bytes(root / "local/units/vssver.scc", {1, 2, 3});
    write_file_bytes(root / "local/units/bad:name", read_file_bytes(root / "local/units/good"));
    open();
    // The bad files raise an error but do not stop the scan, so the tag called good is still
    // found.
    EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'unit';
    EXPECT_EQ(find_matching_tags(&pattern, nullptr, -1), 1);
    EXPECT_EQ(visible('unit', 'good'), "g");
}

// ---------------------------------------------------------------- single-instance marker

// Run by the marker tests as a second process (see spawn_marker_child).
TEST(MarkerChild, Run)
{
    // Without both variables this is an ordinary run of the test program, and the test steps
    // aside.
    const char *folder = std::getenv("KEST_MARKER_CHILD");
    const char *id = std::getenv("KEST_MARKER_ID");
    if (!folder || !id) GTEST_SKIP() << "only as a child process";
    // Static so that the lambda, which captures nothing, can use it. It is built before atexit is
    // called, so the handler runs before the string is destroyed.
    static std::string exited = std::string(folder) + "/exited-" + id;
    // Registered first, so it runs after the marker's own exit handler. Every
    // file the parent waits for is written whole: it reads it once it is there.
    std::atexit([] { write_file_whole(exited, "1"); });
    set_program_folder(folder);
    bool held = open_single_instance_marker();
    write_file_whole(std::string(folder) + "/result-" + id, held ? "1" : "0");
    // The holder stays alive until the parent writes done, so the marker can be examined while it
    // is held. Its result is written before the wait, because the parent needs it to go on.
    if (held) wait_until([&] { return fs::exists(std::string(folder) + "/done"); }, std::chrono::seconds(60));
    // Ends the process here through the exit handlers, which are what the parent's checks depend
    // on.
    std::exit(0);
}

class MarkerTest : public TagFilesTest {
protected:
    void spawn(const std::string &id)
    {
        // The child is this same test program, limited to the one test by the filter. The & puts
        // it in the background: system returns at once, and its 0 says only that the shell took
        // the command, not that the child succeeded.
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string command = "KEST_MARKER_CHILD='" + root.string() + "' KEST_MARKER_ID=" + id + " '" + self +
                              "' --gtest_filter=MarkerChild.Run >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Waits for a file the children write whole; the limit only ends a test
    // whose child hung.
    bool wait_for(const fs::path &path)
    {
        return wait_until([&] { return fs::exists(path); }, std::chrono::seconds(60));
    }

    // The child's result once it has written it ("" when it never did).
    std::string result(const std::string &id)
    {
        std::string text;
        read_file_once_written((root / ("result-" + id)).string(), std::chrono::seconds(60), &text);
        return text;
    }
};

// Regression: a marker that could not be created was taken for another copy.
TEST_F(MarkerTest, AMarkerThatCannotBeCreatedIsNoOtherCopyRunning)
{
    write_file_bytes(root / "local", {});  // no folder can stand there: like an unwritable game folder
    set_program_folder(root.string().c_str());
    // False alone can mean that another copy holds the marker or that the marker could not be
    // made; the next call tells the two apart.
    EXPECT_FALSE(open_single_instance_marker());
    EXPECT_TRUE(single_instance_marker_create_failed());
    EXPECT_EQ(get_pending_error_kind(), error_file_create);
    clear_error();

    // Its own runtime folder: a game another test runs meanwhile holds the per-user lock.
    std::string game = "cd '" + root.string() + "' && XDG_RUNTIME_DIR='" + root.string() +
                       "' SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 '" + std::string(KEST_BINARY) + "' >/dev/null 2>'" +
                       (root / "game.err").string() + "'";
    // system returns a wait status and not the exit code itself, so the code is taken out with the
    // wait macros.
    int status = std::system(game.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    std::ifstream errors(root / "game.err");
    std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Error: Kest III couldn't create the file \"local\\kest3\"."), std::string::npos) << text;
    EXPECT_EQ(text.find("already running"), std::string::npos) << text;
}

TEST_F(MarkerTest, TwoRacingProcessesGetOneMarkerAndOnlyItsHolderDeletesIt)
{
    fs::create_directories(root / "local");
    spawn("a");
    spawn("b");
    std::string a = result("a"), b = result("b");
    // Either child may win, but only one: the two comparisons add up to 1. Two empty results, from
    // children that never reported, fail here as well.
    ASSERT_EQ((a == "1") + (b == "1"), 1) << a << b;
    // The loser does not wait for done, so its exited file appears while the winner still holds
    // the marker.
    ASSERT_TRUE(wait_for(root / (a == "1" ? "exited-b" : "exited-a")));
    // The loser has exited; the holder's marker is still there and still held.
    EXPECT_TRUE(fs::exists(root / "local/kest3"));
    // The file could exist without being held; a third process that gets 0 shows that the marker
    // is still in force.
    spawn("c");
    ASSERT_TRUE(wait_for(root / "exited-c"));
    EXPECT_EQ(result("c"), "0");
    EXPECT_TRUE(fs::exists(root / "local/kest3"));

    // The game itself refuses to start beside the holder.
    // Its own runtime folder: a game another test runs meanwhile holds the per-user lock.
    std::string game = "cd '" + root.string() + "' && XDG_RUNTIME_DIR='" + root.string() +
                       "' SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 '" + std::string(KEST_BINARY) + "' >/dev/null 2>'" +
                       (root / "game.err").string() + "'";
    int status = std::system(game.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    std::ifstream errors(root / "game.err");
    std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Error: Kest III, Kiln, or Lanthorn is already running. Please exit the other application "
                        "and try again."),
        std::string::npos)
        << text;
    EXPECT_TRUE(fs::exists(root / "local/kest3"));

    // This lets the winner go. Both exits are awaited before the check, since the marker is
    // deleted by an exit handler and the exited file is written after that one has run.
    ASSERT_TRUE(write_file_whole((root / "done").string(), "1"));
    ASSERT_TRUE(wait_for(root / "exited-a"));
    ASSERT_TRUE(wait_for(root / "exited-b"));
    EXPECT_FALSE(fs::exists(root / "local/kest3"));  // deleted by its holder at exit
    // The file done still exists, so d takes the free marker, reports it and leaves without a
    // wait.
    spawn("d");
    ASSERT_TRUE(wait_for(root / "exited-d"));
    EXPECT_EQ(result("d"), "1");
}

}  // namespace
