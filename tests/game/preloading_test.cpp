/*
 * Checks how the definitions in memory are saved as a map's 'prel' tag, read back as a list,
 * rejected when malformed, and preloaded one at a time. The fixture starts the definition,
 * preloading and string list code over a temporary tag folder, and a test then writes tags and
 * mounts the folder before it asks for any. The usual path is to load or create definitions, call
 * write_preload_data(), then load_preload_list(), and compare the pairs from loaded_list(). The
 * pending error is shared by these calls, so some tests clear it before the call whose error they
 * check.
 */
#include "game/preloading.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using pair_list = std::vector<std::pair<tag, tag>>;

// Builds tag bytes with the high byte of each word first, whatever the host's byte order: 32
// becomes 00 00 00 20. Expected headers and hand-made lists both go through here, so they compare
// byte for byte with tag data.
std::vector<u8> be32s(std::initializer_list<u32> words)
{
    std::vector<u8> bytes;
    for (u32 w : words)
        for (i32 shift = 24; shift >= 0; shift -= 8) bytes.push_back(u8(w >> shift));
    return bytes;
}

std::vector<u8> four_bytes(u32 value)
{
    return be32s({value});
}

// Releases the four arrays hanging off a group but not the group itself, which is a fixture member
// or a local of the test.
void free_group(definition_group *group)
{
    dispose_and_clear_pointer(&group->definitions);
    dispose_and_clear_pointer(&group->subgroup_tags);
    dispose_and_clear_pointer(&group->definition_flags);
    dispose_and_clear_pointer(&group->loading_stack);
}

// A new fixture object is made for each test, so the groups start empty and tests can change
// fields such as version without affecting one another.
class PreloadingTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;
    definition_group objects = {"object", 'obje', 1, 8, 4, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Version 4 here matches the 4 passed to make_kit_tag() for '.256' tags; the object and sound
    // groups use version 1. The next number, 8, is the group's capacity, which the 1024-entry test
    // fills completely.
    definition_group collections = {"collection", '.256', 4, 8, 4, nullptr, nullptr, nullptr, nullptr, nullptr};
    definition_group sounds = {"sound", 'soun', 1, 8, 4, nullptr, nullptr, nullptr, nullptr, nullptr};

    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-preloading");
        initialize_definitions();
        initialize_preloading();
        // The order of these calls matters to the tests: saved lists are expected to hold objects,
        // then collections, then string lists.
        allocate_definitions(&objects);
        allocate_definitions(&collections);
        initialize_string_lists();
        allocate_definitions(&sounds);
        make_definitions_valid(&objects);
        make_definitions_valid(&collections);
        make_definitions_valid(&sounds);
        initialize_string_lists_for_new_map();
    }

    void TearDown() override
    {
        // Preloading and string lists are shut down while the three groups still have their
        // arrays; only then are the arrays freed, and the folder goes last.
        dispose_preloading();
        dispose_string_lists();
        free_group(&objects);
        free_group(&collections);
        free_group(&sounds);
        folder.reset();
    }

    // Writes and mounts the common tags without loading any of them. Groups are interleaved in the
    // base file, so a list sorted by class can't be mistaken for plain file order. It returns void
    // because ASSERT macros need that; a failed one leaves this function only, not the calling
    // test.
    void content()
    {
        std::string error;
        // Data in this order in the base file.
        ASSERT_TRUE(folder->write_monolithic("tags/small.tag", 3,
            {make_kit_tag('obje', "object a", four_bytes(1), 'obja'),
                make_kit_tag('stli', "list s", {'s', '1'}, 'lsts'),
                make_kit_tag('.256', "collection x", four_bytes(3), 'colx', 4),
                make_kit_tag('obje', "object b", four_bytes(2), 'objb'),
                make_kit_tag('.256', "interface", four_bytes(4), 'isb6', 4),
                make_kit_tag('ditl', "dialog d", {'d'}, 'lsts'),
                make_kit_tag('.256', "collection y", four_bytes(5), 'coly', 4)},
            &error))
            << error;
        ASSERT_TRUE(folder->write_local({make_kit_tag('obje', "object local", four_bytes(9), 'objl'),
                        make_kit_tag('soun', "sound one", four_bytes(6), 'snd1')},
            &error))
            << error;
        ASSERT_TRUE(folder->mount());
    }

    // Copies the current list into pairs that compare with ==. Having no list and having an empty
    // one both give an empty result, so tests for a missing list check get_preload_list() for null
    // instead.
    pair_list loaded_list()
    {
        const preload_entry *entries = nullptr;
        const preload_header *header = get_preload_list(&entries);
        pair_list pairs;
        if (!header) return pairs;
        for (u32 i = 0; i < header->entry_count; i++) pairs.emplace_back(entries[i].group_tag, entries[i].subgroup_tag);
        return pairs;
    }

    // Stores hand-made bytes as a 'prel' tag and mounts again so that it can be found. The name
    // has to be the four characters later given to load_preload_list().
    void write_prel(const std::string &name, const std::vector<u8> &bytes, u16 version = 1, tag subgroup = 0)
    {
        std::string error;
        ASSERT_TRUE(folder->write_local({make_kit_tag('prel', name, bytes, subgroup, version)}, &error)) << error;
        ASSERT_TRUE(folder->mount());
    }
};

TEST_F(PreloadingTest, SavedListFollowsClassThenFileOrderAndLoadsBack)
{
    content();
    // Loaded out of file order; a removed definition and an unknown tag are left out.
    ASSERT_NE(get_definition_index(&objects, 'objl'), NONE);
    ASSERT_NE(get_definition_index(&collections, 'coly'), NONE);
    ASSERT_NE(get_definition_index(&objects, 'objb'), NONE);
    ASSERT_NE(get_dialog_text_list('lsts'), NONE);
    ASSERT_NE(get_definition_index(&collections, 'isb6'), NONE);
    ASSERT_NE(get_string_list('lsts'), NONE);
    ASSERT_NE(get_definition_index(&collections, 'colx'), NONE);
    ASSERT_NE(get_definition_index(&objects, 'obja'), NONE);
    u32 word = 0;
    // No tag 'ghst' exists, so this definition has nothing in a file to point at and must not be
    // listed.
    ASSERT_NE(new_definition(&objects, 'ghst', &word), NONE);
    // This is a second 'objb'. Deleting it leaves the one loaded from file, so 'objb' is expected
    // once, while 'obja', loaded and also created, is expected twice.
    i16 removed = new_definition(&objects, 'objb', &word);
    ASSERT_NE(removed, NONE);
    ASSERT_NE(new_definition(&objects, 'obja', &word), NONE);
    delete_definition(&objects, removed);
    // Drops anything left by the setup calls, so the check after the save sees only that call's
    // error.
    clear_error();

    ASSERT_TRUE(write_preload_data('m001'));
    EXPECT_EQ(get_pending_error_kind(), error_none);

    // Class 0 by data offset (both 'obja' definitions name one tag), the local
    // tag's data at 64 first; class 1 without 'isb6'; class 2.
    const pair_list by_file = {
        {'obje', 'objl'}, {'obje', 'obja'}, {'obje', 'obja'}, {'obje', 'objb'},
        {'.256', 'colx'}, {'.256', 'coly'},
        {'stli', 'lsts'}, {'ditl', 'lsts'},
    };

    tag_handle handle = find_tag('prel', 'm001');
    ASSERT_NE(handle, NONE);
    tag_info info;
    ASSERT_TRUE(get_tag_info(handle, &info));
    EXPECT_STREQ(info.name, "m001");
    EXPECT_EQ(info.version, 1);
    // A 32-byte header is followed by 8 bytes per entry, a group tag and a subgroup tag. Eight
    // entries give 32 + 64 = 96 bytes, and the header starts with 8, 32, 64: count, offset and
    // size.
    EXPECT_EQ(info.size, i32(32 + by_file.size() * 8));
    u8 raw[12];
    ASSERT_TRUE(tag_file_read(handle, 0, 12, raw));
    EXPECT_EQ(std::vector<u8>(raw, raw + 12), be32s({u32(by_file.size()), 32, u32(by_file.size() * 8)}));

    // Clears preloading's state first, so the list compared below has to come from the saved tag.
    dispose_preloading();
    EXPECT_EQ(load_preload_list('m001'), 0);
    EXPECT_EQ(loaded_list(), by_file);
    EXPECT_EQ(get_pending_error_kind(), error_none);

    // Without a mesh the saving step of the new-map sequence writes nothing.
    save_preload_data('m002');
    EXPECT_EQ(find_tag('prel', 'm002'), NONE);
}

TEST_F(PreloadingTest, AtMost1024EntriesInRegistryOrder)
{
    content();
    // Shares the tag 'soun' with the sounds group, so entries from both look alike in the list.
    // Room for 1100 lets the 1000 definitions below fit.
    definition_group many = {"many", 'soun', 1, 1100, 4, nullptr, nullptr, nullptr, nullptr, nullptr};
    allocate_definitions(&many);
    make_definitions_valid(&many);
    u32 word = 0;
    for (i32 i = 0; i < 1000; i++) ASSERT_NE(new_definition(&many, 'snd1', &word), NONE);
    for (i32 i = 0; i < 8; i++) ASSERT_NE(new_definition(&objects, 'obja', &word), NONE);
    for (i32 i = 0; i < 8; i++) ASSERT_NE(new_definition(&sounds, 'snd1', &word), NONE);
    for (i32 i = 0; i < 8; i++) ASSERT_NE(new_definition(&collections, 'colx', &word), NONE);
    ASSERT_TRUE(write_preload_data('big '));
    ASSERT_NE(load_preload_list('big '), NONE);
    pair_list list = loaded_list();
    ASSERT_EQ(list.size(), 1024u);
    // objects (8) and collections (8) and sounds (8) are registered before 'many'; 'many' gives the rest.
    i32 sounds_listed = 0;
    for (auto &entry : list) sounds_listed += entry.first == 'soun';
    // With 8 objects and 8 collections, 1008 entries remain: 8 from sounds and 1000 from 'many'.
    EXPECT_EQ(sounds_listed, 1024 - 16);
    free_group(&many);
}

TEST_F(PreloadingTest, ListWhoseNameGivesAnotherSubgroupIsFoundByName)
{
    content();
    ASSERT_NE(get_definition_index(&objects, 'obja'), NONE);
    ASSERT_TRUE(write_preload_data('MAP1'));
    // Looking up by subgroup finds nothing, yet the load below succeeds, so it can't rely on the
    // subgroup alone.
    EXPECT_EQ(find_tag('prel', 'MAP1'), NONE);
    ASSERT_NE(load_preload_list('MAP1'), NONE);
    EXPECT_EQ(loaded_list(), (pair_list{{'obje', 'obja'}}));
}

// Having no list is a normal outcome: the load gives NONE, mounting the set gives false, and no
// error is left pending.
TEST_F(PreloadingTest, MapWithoutAListLoadsNone)
{
    content();
    EXPECT_EQ(load_preload_list('none'), NONE);
    EXPECT_EQ(get_preload_list(nullptr), nullptr);
    EXPECT_FALSE(mount_preload_set());
    EXPECT_EQ(get_pending_error_kind(), error_none);
}

// One malformed tag: a label for the failure trace, the raw bytes, the tag version and the error
// its load must raise.
struct corrupt_case {
    const char *what;
    std::vector<u8> bytes;
    u16 version;
    i16 kind;
};

// Regression: count, offset and size came from the tag unchecked.
TEST_F(PreloadingTest, CorruptHeadersDropTheList)
{
    std::vector<u8> padding(8 * 2, 0);
    // Makes a full header plus zeroed entry data, 48 bytes by default, which is room for two
    // entries.
    auto header = [&](u32 count, u32 offset, u32 size, std::size_t data = 16) {
        std::vector<u8> bytes = be32s({count, offset, size, 0, 0, 0, 0, 0});
        bytes.resize(32 + data, 0);
        return bytes;
    };
    // Most rows break a single rule. 1025 * 8 = 8200 is consistent and the data is present, so
    // only the limit fails; 2 * 8 is 16, not 12; three entries end at 32 + 24 = 56, past 48. In 32
    // bits 0xFFFFFFF8 + 16 wraps to 8, which would pass a plain end check. The last row's header
    // is good, leaving only its version to reject.
    const corrupt_case cases[] = {
        {"more than 1024 entries", header(1025, 32, 8200, 8200), 1, error_data_corrupted},
        {"size not count times 8", header(2, 32, 12), 1, error_data_corrupted},
        {"entries past the end", header(3, 32, 24), 1, error_data_corrupted},
        {"offset wraps", header(2, 0xFFFFFFF8u, 16), 1, error_data_corrupted},
        {"header cut short", std::vector<u8>(20, 0), 1, error_file_read},
        {"newer version", header(2, 32, 16), 2, error_data_version},
    };
    for (const corrupt_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Assignment alone would build the new folder before destroying the old one of the same
        // name.
        folder.reset();
        folder = std::make_unique<temporary_tag_folder>("kest-preloading");
        write_prel("bad1", c.bytes, c.version);
        EXPECT_EQ(load_preload_list('bad1'), NONE);
        EXPECT_EQ(get_preload_list(nullptr), nullptr);
        EXPECT_EQ(get_pending_error_kind(), c.kind);
    }

    // A good one after all that.
    folder.reset();
    folder = std::make_unique<temporary_tag_folder>("kest-preloading");
    // Two filler words put the entries at 40 instead of 32, so the offset must be honoured. They
    // end at 40 + 16 = 56, exactly the tag's length, which has to be accepted.
    std::vector<u8> good = be32s({2, 40, 16, 0, 0, 0, 0, 0, 0xEEEEEEEE, 0xEEEEEEEE, 'obje', 'obja', 'soun', 'snd1'});
    write_prel("good", good);
    EXPECT_EQ(load_preload_list('good'), 0);
    EXPECT_EQ(loaded_list(), (pair_list{{'obje', 'obja'}, {'soun', 'snd1'}}));
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_TRUE(mount_preload_set());  // nothing lies on the install volume: an empty cache
}

TEST_F(PreloadingTest, PassLoadsNothingEvenWithAListLoaded)
{
    content();
    // Both entries name tags that content() provides, so the zero counts below don't come from
    // missing tags.
    std::vector<u8> list = be32s({2, 32, 16, 0, 0, 0, 0, 0, 'obje', 'obja', 'stli', 'lsts'});
    write_prel("m003", list);
    ASSERT_EQ(load_preload_list('m003'), 0);
    preload_listed_definitions();
    EXPECT_EQ(objects.count, 0);
    EXPECT_EQ(string_list_definitions.count, 0);
}

TEST_F(PreloadingTest, PreloadingADefinitionDefersItsChecksAndMarksIt)
{
    content();
    // Preloading has to make the group valid by itself, since the fixture's earlier call is undone
    // here.
    make_definitions_invalid(&objects);
    // The group is made valid first; the version check waits for the first request.
    objects.version = 0;
    i16 index = preload_definition(&objects, 'obja');
    ASSERT_EQ(index, 0);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_EQ(objects.definition_flags[index], DEFINITION_PRELOADED);
    // The same slot comes back, but this first request runs the postponed check: the tag has
    // version 1 and the group now says 0.
    EXPECT_EQ(get_definition_index(&objects, 'obja'), index);
    EXPECT_EQ(get_pending_error_kind(), error_data_version);

    clear_error();
    EXPECT_EQ(preload_definition(&objects, 'miss'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_file_read);
    EXPECT_NE(folder->log().find("couldn't read header for object definition 'miss'."), std::string::npos);

    // Strings go through their own loader.
    i16 list = preload_definition(&string_list_definitions, 'lsts');
    ASSERT_NE(list, NONE);
    // The tag holds just 's' and '1' with no terminator, so the string loader must supply one.
    EXPECT_STREQ(get_string_from_list(list, 0), "s1");

    // A sound whose permutations could not be read is not marked preloaded.
    i16 sound = preload_definition(&sounds, 'snd1');
    // A valid index alone doesn't mean the preload was complete; the flag tells the two apart.
    ASSERT_NE(sound, NONE);
    EXPECT_FALSE(sounds.definition_flags[sound] & DEFINITION_PRELOADED);
}

TEST_F(PreloadingTest, TheSixInterfaceCollectionsAreLeftOut)
{
    std::vector<kit_tag> tags;
    // Six of these plus 'kept' make seven collections, within the group's capacity of 8.
    const tag left_out[] = {'isb6', 'isb8', 'isb1', 'icb6', 'icb8', 'icb1'};
    for (tag t : left_out) tags.push_back(make_kit_tag('.256', tag_to_string(t), four_bytes(1), t, 4));
    tags.push_back(make_kit_tag('.256', "kept", four_bytes(2), 'kept', 4));
    tags.push_back(make_kit_tag('obje', "isb6 object", four_bytes(3), 'isb6'));
    std::string error;
    ASSERT_TRUE(folder->write_local(tags, &error)) << error;
    ASSERT_TRUE(folder->mount());
    for (tag t : left_out) ASSERT_NE(get_definition_index(&collections, t), NONE);
    ASSERT_NE(get_definition_index(&collections, 'kept'), NONE);
    ASSERT_NE(get_definition_index(&objects, 'isb6'), NONE);  // only collections are left out

    ASSERT_TRUE(write_preload_data('m004'));
    ASSERT_EQ(load_preload_list('m004'), 0);
    EXPECT_EQ(loaded_list(), (pair_list{{'obje', 'isb6'}, {'.256', 'kept'}}));
}

TEST_F(PreloadingTest, ListThatCannotBeCreatedIsReported)
{
    content();
    // Gives the save something to list, so the failure comes from creating the tag.
    ASSERT_NE(get_definition_index(&objects, 'obja'), NONE);
    clear_error();
    // Its name is all dots: nothing is left once sanitised.
    EXPECT_FALSE(write_preload_data(make_tag('.', '.', '.', '.')));
    EXPECT_EQ(get_pending_error_kind(), error_file_write);
    EXPECT_NE(folder->log().find("couldn't write header for preload data for map ...."), std::string::npos);
}

}  // namespace
