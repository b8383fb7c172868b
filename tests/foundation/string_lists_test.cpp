/*
 * Checks how tag text is cut into strings and how the loaded lists are looked up, deleted and
 * forgotten. The splitting tests work on plain memory blocks. The fixture tests write text tags to
 * a temporary folder, mount it and request them by subgroup tag, which gives an index for later
 * lookups. Those tests need the definitions set up first, then the string lists, then the new map.
 */
#include "foundation/string_lists.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A double-byte encoding for the splitter: bytes from 0x81 lead.
bool high_bytes_lead(const char *text)
{
    return u8(*text) >= 0x81;
}

// Splits a copy of the text in two passes: the first, with no array, only counts, and the second
// cuts the block and fills in the starts. The strings are then read back as C strings, so each
// must have been terminated inside the block.
std::vector<std::string> split(tag group, const std::string &text)
{
    // The extra NUL lies past the size handed to the splitter. It ends a last string that has no
    // line end of its own, such as \"b\" in \"a\\rb\".
    std::string block = text + '\0';
    char *bytes = block.data();
    const i32 size = i32(text.size());
    i32 counted = split_string_block(group, bytes, size, nullptr, 0, high_bytes_lead);
    EXPECT_EQ(block, text + '\0') << "counting must leave the block alone";
    // The spare slot keeps the array pointer non-null when nothing was counted, so the second call
    // is not taken for another counting pass.
    std::vector<char *> starts(std::size_t(counted) + 1, nullptr);
    i32 filled = split_string_block(group, bytes, size, starts.data(), counted, high_bytes_lead);
    EXPECT_EQ(filled, counted);
    std::vector<std::string> strings;
    for (i32 i = 0; i < filled; i++) strings.emplace_back(starts[i]);
    return strings;
}

// One row of the table; the first field is printed when the row fails.
struct split_case {
    const char *what;
    tag group;
    std::string text;
    std::vector<std::string> expected;
};

TEST(StringSplitting, TableOfInputs)
{
    // The 'ditl' rows differ from 'stli' and 'temp': empty lines stay as empty strings and |r
    // becomes CR LF. A lead byte takes the next byte with it, so in 0x81 | r the bar is a trail
    // byte and the text stays as it is.
    const std::vector<split_case> cases = {
        {"CR LF lines, empty line dropped", 'stli', "one\r\ntwo\r\n\r\nthree", {"one", "two", "three"}},
        {"lone CR", 'stli', "a\rb", {"a", "b"}},
        {"NUL inside", 'stli', "a\0b"s, {"a", "b"}},
        {"only line ends", 'stli', "\r\n\n\r", {}},
        {"empty tag", 'stli', "", {}},
        {"templates split alike", 'temp', "x\n\ny\n", {"x", "y"}},
        {"stli keeps |r", 'stli', "a|rb", {"a|rb"}},
        {"dialog CR LF is one line end", 'ditl', "one\r\ntwo", {"one", "two"}},
        {"dialog empty line is an empty string", 'ditl', "one\r\n\r\nthree", {"one", "", "three"}},
        {"dialog lone CR and LF", 'ditl', "a\rb\nc", {"a", "b", "c"}},
        {"dialog LF CR is two line ends", 'ditl', "a\n\rb", {"a", "", "b"}},
        {"dialog trailing line end", 'ditl', "a\r\n", {"a"}},
        {"dialog NUL inside", 'ditl', "a\0\0b"s, {"a", "", "b"}},
        {"dialog |r is a line break inside the string", 'ditl', "Press|rStart", {"Press\r\nStart"}},
        {"dialog lone bar", 'ditl', "a|", {"a|"}},
        {"dialog trail byte is not a bar", 'ditl', "\x81|r", {"\x81|r"}},
        {"dialog double-byte characters", 'ditl', "\x81\x40x\r\n\x82\x41", {"\x81\x40x", "\x82\x41"}},
        {"dialog lead byte at the end", 'ditl', "ab\x81", {"ab\x81"}},
        {"dialog lead byte before NUL", 'ditl', "ab\x81\0cd"s, {"ab\x81", "cd"}},
    };
    for (const split_case &c : cases) EXPECT_EQ(split(c.group, c.text), c.expected) << c.what;
}

TEST(StringSplitting, MaximumBoundsTheStartsButNotTheCount)
{
    std::string block = "a\nb\nc"s + '\0';
    char *starts[2] = {nullptr, nullptr};
    // The size of 5 covers a, LF, b, LF, c without the NUL. All 3 strings are counted though only
    // 2 starts fit, so a caller must not index the array by the returned count.
    EXPECT_EQ(split_string_block('stli', block.data(), 5, starts, 2, nullptr), 3);
    EXPECT_STREQ(starts[0], "a");
    EXPECT_STREQ(starts[1], "b");
}

// Gives each test a fresh tag folder and empty string lists.
class StringListsTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;

    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-string-lists");
        initialize_definitions();
        initialize_string_lists();
        initialize_string_lists_for_new_map();
    }

    void TearDown() override
    {
        // The lists go before the folder their tags came from.
        dispose_string_lists();
        folder.reset();
    }

    // Writes the tags and mounts the folder, so it must run before the first request. A failed
    // assertion here leaves only this helper; the calling test goes on.
    void write(const std::vector<kit_tag> &tags)
    {
        std::string error;
        ASSERT_TRUE(folder->write_local(tags, &error)) << error;
        ASSERT_TRUE(folder->mount());
    }
};

TEST_F(StringListsTest, StringListLinesAndOutOfRangeLookups)
{
    write({make_kit_text_tag('stli', "numbers", "one\r\ntwo\r\n\r\nthree", 'numb')});
    i16 list = get_string_list('numb');
    ASSERT_NE(list, NONE);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_EQ(string_list_count(list), 3);
    EXPECT_STREQ(get_string_from_list(list, 0), "one");
    EXPECT_STREQ(get_string_from_list(list, 1), "two");
    EXPECT_STREQ(get_string_from_list(list, 2), "three");
    // Index 3 is one past the end, as the empty line was dropped. A bad index or list gives an
    // empty string, not null, so callers may use the result unchecked.
    EXPECT_STREQ(get_string_from_list(list, 3), "");
    EXPECT_STREQ(get_string_from_list(list, -1), "");
    EXPECT_STREQ(get_string_from_list(NONE, 0), "");
    EXPECT_STREQ(get_string_from_list(500, 0), "");
    EXPECT_EQ(string_list_count(NONE), 0);
    // A repeated request finds the loaded list and gives the same index.
    EXPECT_EQ(get_string_list('numb'), list);
    EXPECT_EQ(get_string_list_tag_group(list), tag('stli'));
}

TEST_F(StringListsTest, TextsKeepTheirLength)
{
    write({make_kit_text_tag('text', "greeting", "Hello,\r\nworld", 'gree')});
    i16 text = get_text('gree');
    ASSERT_NE(text, NONE);
    u32 length = 0;
    EXPECT_STREQ(get_text_string(text, &length), "Hello,\r\nworld");
    // 6 + 2 + 5 characters: unlike a list, a text keeps its CR LF.
    EXPECT_EQ(length, 13u);
    EXPECT_STREQ(get_text_string(NONE, &length), "");
    // A failed lookup resets the length, so the 13 from before does not linger.
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(get_text_string(7, nullptr), "");
}

TEST_F(StringListsTest, MissingTags)
{
    write({});
    // A dialog list may be absent without an error, while a string list or a text that is missing
    // leaves a file read error pending.
    EXPECT_EQ(get_dialog_text_list('nope'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_EQ(get_string_list('nope'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_file_read);
    EXPECT_NE(folder->log().find("couldn't read tag header for string 'nope'."), std::string::npos);
    // Without this the check below would pass on the error left by the string list.
    clear_error();
    EXPECT_EQ(get_text('nope'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_file_read);
}

// Regression: lists of different tag groups with one subgroup tag were
// matched by the subgroup tag alone and returned each other's strings.
TEST_F(StringListsTest, ListsOfDifferentGroupsShareASubgroupTag)
{
    write({make_kit_text_tag('stli', "menu list", "Play\r\nQuit", 'menu'),
        make_kit_text_tag('ditl', "menu dialog", "OK|rSure?\r\nCancel", 'menu'),
        make_kit_text_tag('temp', "menu template", "t1\nt2\nt3", 'menu')});
    // Three requests with the same subgroup tag must load three separate lists; only the tag group
    // tells them apart.
    i16 dialog = get_dialog_text_list('menu');
    i16 list = get_string_list('menu');
    i16 temp = load_string_definition('temp', 'menu', false);
    ASSERT_NE(dialog, NONE);
    ASSERT_NE(list, NONE);
    ASSERT_NE(temp, NONE);
    EXPECT_NE(dialog, list);
    EXPECT_NE(temp, list);
    EXPECT_STREQ(get_string_from_list(list, 0), "Play");
    EXPECT_STREQ(get_string_from_list(dialog, 0), "OK\r\nSure?");
    EXPECT_STREQ(get_string_from_list(dialog, 1), "Cancel");
    EXPECT_EQ(string_list_count(temp), 3);
    // Asking again must also match on both tags, now that all three lists are loaded.
    EXPECT_EQ(get_dialog_text_list('menu'), dialog);
    EXPECT_EQ(get_string_list('menu'), list);
    EXPECT_EQ(get_string_list_tag_group(dialog), tag('ditl'));
}

// Regression: past 32767 lines the 16-bit count went negative.
TEST_F(StringListsTest, MoreThan32767LinesKeepTheFirst32767)
{
    std::string text;
    // The lines run from l0 to l32767, one more than a signed 16-bit count can hold.
    for (i32 i = 0; i < 32768; i++) text += "l" + std::to_string(i) + "\n";
    write({make_kit_text_tag('stli', "long list", text, 'long')});
    i16 list = get_string_list('long');
    ASSERT_NE(list, NONE);
    // The error is reported, yet the list stays usable with its first 32767 lines.
    EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
    EXPECT_EQ(string_list_count(list), 32767);
    // The last line kept: index 32766 is the 32767th string.
    EXPECT_STREQ(get_string_from_list(list, 32766), "l32766");
    EXPECT_STREQ(get_string_from_list(list, 32767), "");
}

TEST_F(StringListsTest, DeleteAndMarkUnknown)
{
    write({make_kit_text_tag('stli', "first", "a", 'firs'), make_kit_text_tag('stli', "second", "b", 'seco')});
    i16 first = get_string_list('firs');
    i16 second = get_string_list('seco');
    delete_string_list(first);  // a hole, freed at end of map
    EXPECT_STREQ(get_string_from_list(first, 0), "");
    EXPECT_STREQ(get_string_from_list(second, 0), "b");
    delete_string_list(second);  // the last: freed now
    // Only the hole at index 0 is left. Deleting the second list shrank the count from 2 to 1, so
    // the next load takes index 1 again.
    EXPECT_EQ(string_list_definitions.count, 1);
    i16 again = get_string_list('seco');
    EXPECT_EQ(again, second);
    EXPECT_STREQ(get_string_from_list(again, 0), "b");

    mark_string_list_tag_unknown(again);
    EXPECT_EQ(get_definition_subgroup_tag(&string_list_definitions, again), make_tag('?', '?', '?', '?'));
    // No longer found by its tag: a new request loads it afresh.
    EXPECT_NE(get_string_list('seco'), again);
}

// A list marked in use outlives delete_string_list; the end of the map frees it.
TEST_F(StringListsTest, AListInUseIsNotDeleted)
{
    write({make_kit_text_tag('stli', "kept", "a", 'kept'), make_kit_text_tag('stli', "free", "b", 'free')});
    // Loaded first, this list sits below the other one, so both kinds of deletion are tried while
    // a later entry exists.
    const i16 kept = get_string_list('kept');
    const i16 loose = get_string_list('free');
    EXPECT_FALSE(string_list_in_use(kept));
    mark_string_list_in_use(kept);
    // Marking NONE does nothing, and asking about it below gives false.
    mark_string_list_in_use(NONE);
    EXPECT_TRUE(string_list_in_use(kept));
    EXPECT_FALSE(string_list_in_use(loose));
    EXPECT_FALSE(string_list_in_use(NONE));
    delete_string_list(kept);
    delete_string_list(loose);
    EXPECT_STREQ(get_string_from_list(kept, 0), "a");
    // The list is still found by its tag, so it was not reloaded under another index.
    EXPECT_EQ(get_string_list('kept'), kept);
    EXPECT_STREQ(get_string_from_list(loose, 0), "");
    // Ending the map ignores the mark; the new map then loads the same tag without it.
    dispose_string_lists();
    initialize_string_lists_for_new_map();
    const i16 fresh = get_string_list('kept');
    EXPECT_FALSE(string_list_in_use(fresh)) << "a new map starts with nothing in use";
}

TEST_F(StringListsTest, EndOfMapForgetsEverything)
{
    write({make_kit_text_tag('stli', "first", "a", 'firs'), make_kit_text_tag('text', "words", "w", 'word')});
    EXPECT_NE(get_string_list('firs'), NONE);
    EXPECT_NE(get_text('word'), NONE);
    dispose_string_lists();
    // A count of -1 means no map is active, as opposed to 0 for a map with nothing loaded yet.
    EXPECT_EQ(string_list_definitions.count, -1);
    EXPECT_EQ(string_definitions.count, -1);
    EXPECT_STREQ(get_string_from_list(0, 0), "");
    initialize_string_lists_for_new_map();
    EXPECT_EQ(string_list_definitions.count, 0);
    // Numbering starts over, so an index kept from the old map may now mean another list.
    EXPECT_EQ(get_string_list('firs'), 0);
}

}  // namespace
