/*
 * Exercises definition groups, the tables that load fixed-size records from tags on demand and
 * hand out stable indices. The fixture mounts a temporary folder of big-endian tags and allocates
 * one group of up to four widgets. Most tests then request a tag and check three things together:
 * the index returned, the pending error with its log text, and the group's own count, flags and
 * loading stack. The converter and postprocess callbacks report through globals, so SetUp resets
 * these before each fixture test. The last test compares the program's own groups with a table
 * instead of loading anything.
 */
#include "foundation/definitions.h"

#include "foundation/errors.h"
#include "game/preloading.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "sound/sound_lists.h"
#include "support/tag_folder.h"
#include "units/monster_definitions.h"
#include "units/unit_definitions.h"
#include "world/formations.h"
#include "world/media.h"
#include "world/objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fields fill 4 + 2 + 2 + 8 = 16 bytes with no padding, so a tag's bytes map straight onto the
// struct.
struct widget {
    i32 a;
    i16 b;
    i16 c;
    u8 raw[8];
};
static_assert(sizeof(widget) == 16);
// The entries -4, -2 and -2 line up with a, b and c, which are stored big-endian, and 8 covers
// raw, which keeps its byte order. A change to widget needs a matching change here, or the
// assertion below stops the build.
constexpr byte_swap_code widget_descriptor[] = {-100, 1, -4, -2, -2, 8, -101};
static_assert(byte_swap_descriptor_covers<widget>(widget_descriptor));

i32 converter_calls = 0;
i32 converter_version = 0;
i32 postprocess_calls = 0;
bool postprocess_result = true;

// Writes only c, so a and b must reach the definition without its help. For 'old0' the stored b
// reads as 6 and c becomes 106.
i32 convert_widget(definition_group *, tag_handle, i32 stored_version, const void *stored, void *definition)
{
    converter_calls++;
    converter_version = stored_version;
    const widget *old = static_cast<const widget *>(stored);
    widget *now = static_cast<widget *>(definition);
    now->c = i16(old->b + 100);  // version 1 had no c
    return 1;
}

// Counts its calls and returns whatever the test chose, so one callback serves both the success
// and the failure path.
i32 postprocess_widget(definition_group *, i16, tag_handle, void *)
{
    postprocess_calls++;
    return postprocess_result ? 1 : 0;
}

// Builds a widget as it is stored in a tag, high byte first: b = -2 becomes FF FE. The image
// starts as 16 bytes and is then cut or zero-padded to size, so 6 keeps only a and b, 15 loses the
// last raw byte, and 40 adds 24 zeros.
std::vector<u8> widget_bytes(i32 a, i16 b, i16 c, u32 size = 16)
{
    std::vector<u8> bytes(16, 0);
    bytes[0] = u8(a >> 24);
    bytes[1] = u8(a >> 16);
    bytes[2] = u8(a >> 8);
    bytes[3] = u8(a);
    bytes[4] = u8(b >> 8);
    bytes[5] = u8(b);
    bytes[6] = u8(c >> 8);
    bytes[7] = u8(c);
    for (i32 i = 0; i < 8; i++) bytes[8 + i] = u8(0xA0 + i);
    bytes.resize(size);
    return bytes;
}

// Groups live until exit in the game; the tests give their blocks back.
void free_group(definition_group *group)
{
    // Works on the group's own pointers, since the blocks belong to the group. One test passes a
    // group with only two of these four blocks allocated.
    dispose_and_clear_pointer(&group->definitions);
    dispose_and_clear_pointer(&group->subgroup_tags);
    dispose_and_clear_pointer(&group->definition_flags);
    dispose_and_clear_pointer(&group->loading_stack);
}

class DefinitionsTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;
    // Version 2 is what stored versions are compared with, so a tag at 1 is older and one at 3 is
    // newer. The maximum is 4 records.
    definition_group group = {"widget", 'obje', 2, 4, sizeof(widget), nullptr, postprocess_widget, convert_widget,
        nullptr, widget_descriptor};

    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-definitions");
        std::string error;
        // Each tag has a name and a separate four-character subgroup tag. Lookups use the subgroup
        // tag, while log messages mostly quote the name. The final number is the stored version,
        // and the byte sizes 6, 15 and 40 set up the old, short and long cases.
        ASSERT_TRUE(folder->write_local({
            make_kit_tag('obje', "current", widget_bytes(7, -2, 3), 'cur0', 2),
            make_kit_tag('obje', "current too", widget_bytes(8, 9, 10), 'cur1', 2),
            make_kit_tag('obje', "current three", widget_bytes(9, 9, 9), 'cur2', 2),
            make_kit_tag('obje', "newer", widget_bytes(1, 1, 1), 'new0', 3),
            make_kit_tag('obje', "older", widget_bytes(5, 6, 0, 6), 'old0', 1),
            make_kit_tag('obje', "short", widget_bytes(5, 6, 0, 15), 'shrt', 2),
            make_kit_tag('obje', "long", widget_bytes(11, 12, 13, 40), 'long', 2),
        }, &error)) << error;
        ASSERT_TRUE(folder->mount());
        // The order matters: initializing empties the registry, so it must come before the group
        // is allocated and listed, and the group can only be made valid once its blocks exist.
        initialize_definitions();
        allocate_definitions(&group);
        make_definitions_valid(&group);
        // These are globals and outlive the fixture, so counts from an earlier test would
        // otherwise leak into this one.
        converter_calls = postprocess_calls = converter_version = 0;
        postprocess_result = true;
        clear_error();
    }

    void TearDown() override
    {
        free_group(&group);
        folder.reset();
    }

    // The result is null for a hole or an index outside the group.
    const widget *at(i16 index) { return static_cast<const widget *>(get_definition(&group, index)); }
};

TEST_F(DefinitionsTest, CurrentVersionLoadsSwapsAndPostprocessesOnce)
{
    i16 index = get_definition_index(&group, 'cur0');
    ASSERT_EQ(index, 0);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    ASSERT_NE(at(index), nullptr);
    EXPECT_EQ(at(index)->a, 7);
    EXPECT_EQ(at(index)->b, -2);
    EXPECT_EQ(at(index)->c, 3);
    EXPECT_EQ(at(index)->raw[7], 0xA7);
    EXPECT_EQ(postprocess_calls, 1);
    // The stored version equals the group's, so the converter has no part in this load.
    EXPECT_EQ(converter_calls, 0);
    EXPECT_TRUE(group.definition_flags[index] & DEFINITION_LOADED);
    EXPECT_TRUE(definition_is_ready(&group, index));

    // The second request is answered from the group: neither the postprocess count nor the group's
    // count goes up.
    EXPECT_EQ(get_definition_index(&group, 'cur0'), index);
    EXPECT_EQ(postprocess_calls, 1);
    EXPECT_EQ(group.count, 1);
    EXPECT_EQ(get_definition_subgroup_tag(&group, index), tag('cur0'));
    EXPECT_STREQ(get_definition_name(&group, index), "current");
    EXPECT_EQ(find_definition_tag(&group, index), find_tag('obje', 'cur0'));

    // A longer tag gives the definition's bytes only.
    i16 long_index = get_definition_index(&group, 'long');
    ASSERT_NE(long_index, NONE);
    EXPECT_EQ(at(long_index)->c, 13);
}

// A tag that is too new still takes a slot, but without the loaded flag. The next request
// therefore finds the same index and repeats the version check. A returned index alone does not
// mean the data can be used; definition_is_ready tells that.
TEST_F(DefinitionsTest, NewerVersionIsReportedEveryTimeAndKeepsItsIndex)
{
    i16 index = get_definition_index(&group, 'new0');
    EXPECT_EQ(index, 0);
    EXPECT_EQ(get_pending_error_kind(), error_data_version);
    EXPECT_EQ(postprocess_calls, 0);
    EXPECT_FALSE(group.definition_flags[index] & DEFINITION_LOADED);
    EXPECT_FALSE(definition_is_ready(&group, index));
    EXPECT_NE(folder->log().find("widget definition for 'newer' is too new (#3>#2)."), std::string::npos);

    // Without this, the error left by the first request would satisfy the check on the second.
    clear_error();
    EXPECT_EQ(get_definition_index(&group, 'new0'), index);
    EXPECT_EQ(get_pending_error_kind(), error_data_version);
    EXPECT_EQ(group.count, 1);
}

// The tag holds six bytes, enough for a = 5 and b = 6, and the rest reads as zero. The converter
// then derives c = 6 + 100 = 106, and postprocessing still runs once afterwards.
TEST_F(DefinitionsTest, OlderShorterVersionIsConvertedFromZeroFilledBytes)
{
    i16 index = get_definition_index(&group, 'old0');
    ASSERT_EQ(index, 0);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_EQ(converter_calls, 1);
    EXPECT_EQ(converter_version, 1);
    EXPECT_EQ(at(index)->a, 5);
    EXPECT_EQ(at(index)->b, 6);
    EXPECT_EQ(at(index)->c, 106);
    EXPECT_EQ(at(index)->raw[0], 0);  // past the stored bytes
    EXPECT_EQ(postprocess_calls, 1);
    EXPECT_TRUE(group.definition_flags[index] & DEFINITION_LOADED);
    EXPECT_TRUE(definition_is_ready(&group, index));
}

TEST_F(DefinitionsTest, OlderVersionWithoutConverterIsTooOld)
{
    // This is the only difference from the test above, where the same tag loads.
    group.converter = nullptr;
    i16 index = get_definition_index(&group, 'old0');
    EXPECT_EQ(index, 0);
    EXPECT_EQ(get_pending_error_kind(), error_data_version);
    EXPECT_NE(folder->log().find("widget definition for 'older' is too old (#1<#2)."), std::string::npos);
    EXPECT_EQ(postprocess_calls, 0);
    EXPECT_FALSE(definition_is_ready(&group, index));
    EXPECT_FALSE(group.definition_flags[index] & DEFINITION_LOADED);
}

// Zero filling is for older versions only. At the current version, 15 bytes out of 16 is a read
// failure: no slot is taken, and the loading stack is back at depth 0.
TEST_F(DefinitionsTest, ShortTagAtCurrentVersionFailsToRead)
{
    EXPECT_EQ(get_definition_index(&group, 'shrt'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_file_read);
    EXPECT_NE(folder->log().find("couldn't read widget definition for 'short' (shrt)."), std::string::npos);
    EXPECT_EQ(group.count, 0);
    EXPECT_EQ(group.stack_depth, 0);
}

// The two cases differ in weight: a NONE tag raises an error, while a tag that is not found is
// only logged.
TEST_F(DefinitionsTest, NoneAndMissingTags)
{
    EXPECT_EQ(get_definition_index(&group, NONE_TAG), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
    EXPECT_NE(folder->log().find("tried to read non-existant (i.e., NONE) widget definition"), std::string::npos);

    clear_error();
    EXPECT_EQ(get_definition_index(&group, 'miss'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_NE(folder->log().find("couldn't read header for widget definition 'miss'."), std::string::npos);
}

// An optional definition that is not there is quietly none; one that is
// there loads, and one that is there but broken is still reported.
TEST_F(DefinitionsTest, OptionalDefinitionsAreQuietOnlyWhenMissing)
{
    EXPECT_EQ(get_optional_definition_index(&group, 'miss'), NONE);
    EXPECT_EQ(get_optional_definition_index(&group, NONE_TAG), NONE);
    EXPECT_EQ(get_optional_definition_index(nullptr, 'cur0'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_EQ(folder->log().find("widget definition 'miss'"), std::string::npos) << folder->log();
    EXPECT_EQ(folder->log().find("non-existant"), std::string::npos) << folder->log();

    const i16 index = get_optional_definition_index(&group, 'cur0');
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(definition_is_ready(&group, index));
    EXPECT_EQ(get_optional_definition_index(&group, 'cur0'), index);

    // This tag exists, so the optional lookup reports the failed read just as the plain one does.
    EXPECT_EQ(get_optional_definition_index(&group, 'shrt'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_file_read);
    EXPECT_NE(folder->log().find("couldn't read widget definition for 'short' (shrt)."), std::string::npos);
}

TEST_F(DefinitionsTest, PostprocessFailureIsReportedAndTheIndexKept)
{
    postprocess_result = false;
    EXPECT_EQ(get_definition_index(&group, 'cur0'), 0);
    EXPECT_EQ(get_pending_error_kind(), error_unknown);
    EXPECT_NE(folder->log().find("widget definition postprocess failed on 'current'/'cur0'."), std::string::npos);
    // Failed, yet loaded: not read again, and never used.
    EXPECT_TRUE(group.definition_flags[0] & DEFINITION_LOADED);
    EXPECT_FALSE(definition_is_ready(&group, 0));
    // Only index 0 is in use, so 1 is already past the end. NONE and a null group also answer
    // false, so callers can pass a failed lookup straight in.
    EXPECT_FALSE(definition_is_ready(&group, 1));
    EXPECT_FALSE(definition_is_ready(&group, NONE));
    EXPECT_FALSE(definition_is_ready(nullptr, 0));
}

TEST_F(DefinitionsTest, FullGroupRefusesWithTheTagsName)
{
    // The blocks were allocated while the maximum was 4, so it is the lowered limit that refuses
    // the third definition.
    group.maximum = 2;
    EXPECT_EQ(get_definition_index(&group, 'cur0'), 0);
    EXPECT_EQ(get_definition_index(&group, 'cur1'), 1);
    EXPECT_EQ(get_definition_index(&group, 'cur2'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_array_full);
    EXPECT_NE(folder->log().find("there are no more free widget definitions for 'current three'."),
        std::string::npos);
    // A NONE tag has no name to look up, so the message falls back to '<unknown>'.
    EXPECT_EQ(new_definition(&group, NONE_TAG, nullptr), NONE);
    EXPECT_NE(folder->log().find("there are no more free widget definitions for '<unknown>'."), std::string::npos);
    EXPECT_EQ(group.stack_depth, 0);
}

// A tag that is already being read is not read again. The caller gets the index it will have once
// the reads above it on the stack finish: count + depth - position - 1. With one definition loaded
// and four reads in progress, the bottom entry gets 1 + 4 - 0 - 1 = 4, and the top one would get
// 1, the next free slot.
TEST_F(DefinitionsTest, LoadingStackGivesFutureIndicesAndOverflows)
{
    EXPECT_EQ(get_definition_index(&group, 'cur0'), 0);
    // Reads in progress: cur1 at the bottom, then three others.
    group.loading_stack[0] = 'cur1';
    group.loading_stack[1] = 'aaaa';
    group.loading_stack[2] = 'bbbb';
    group.loading_stack[3] = 'cccc';
    group.stack_depth = 4;
    // The bottom read completes last: count + depth - 0 - 1.
    EXPECT_EQ(get_definition_index(&group, 'cur1'), 1 + 4 - 0 - 1);
    EXPECT_EQ(group.count, 1);

    // The filler tags all differ from 'cur2', so the request cannot be answered as a read in
    // progress and has to push onto a full stack.
    for (i32 i = 0; i < DEFINITION_STACK_DEPTH; i++) group.loading_stack[i] = make_tag('s', 't', 'k', char('0' + i));
    group.stack_depth = DEFINITION_STACK_DEPTH;
    clear_error();
    EXPECT_EQ(get_definition_index(&group, 'cur2'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_array_full);
    EXPECT_NE(folder->log().find("widget definition stack overflow, couldn't load 'current three'"),
        std::string::npos);
    // The refused load must neither push nor pop, or the outer reads would lose their places.
    EXPECT_EQ(group.stack_depth, DEFINITION_STACK_DEPTH);
}

// Adding does not look for duplicates, so 'dupe' takes slots 0 and 1 and a search returns the
// later one. Deleting the last definition returns 1 and lowers the count. Deleting an earlier one
// returns 0 and leaves a hole, because the indices after it must keep pointing at their own data.
TEST_F(DefinitionsTest, DeleteShortensOrLeavesAHoleAndFindPrefersTheLatest)
{
    widget w = {1, 2, 3, {}};
    EXPECT_EQ(new_definition(&group, 'dupe', &w), 0);
    w.a = 2;
    EXPECT_EQ(new_definition(&group, 'dupe', &w), 1);
    EXPECT_EQ(new_definition(&group, 'last', &w), 2);
    EXPECT_EQ(find_definition_index(&group, 'dupe'), 1);
    EXPECT_EQ(find_definition_index(&group, 'nope'), NONE);

    EXPECT_EQ(delete_definition(&group, 2), 1);
    EXPECT_EQ(group.count, 2);
    EXPECT_EQ(delete_definition(&group, 0), 0);
    EXPECT_EQ(group.count, 2);
    EXPECT_EQ(get_definition(&group, 0), nullptr);
    EXPECT_EQ(find_definition_tag(&group, 0), NONE);
    EXPECT_STREQ(get_definition_name(&group, 0), "<unknown>");
    ASSERT_NE(at(1), nullptr);
    EXPECT_EQ(at(1)->a, 2);

    mark_string_list_tag_unknown(&group, 1);
    EXPECT_EQ(get_definition_subgroup_tag(&group, 1), make_tag('?', '?', '?', '?'));
}

// Regression: a slot freed by deleting the last definition kept its flags, so
// the next definition loaded there skipped the version check.
TEST_F(DefinitionsTest, ReusedSlotDoesNotInheritTheLoadedFlag)
{
    EXPECT_EQ(get_definition_index(&group, 'cur0'), 0);
    ASSERT_TRUE(group.definition_flags[0] & DEFINITION_LOADED);
    // Slot 0 is the last in use, so the count drops to 0 and the next load lands in the same slot.
    EXPECT_EQ(delete_definition(&group, 0), 1);
    EXPECT_EQ(get_definition_index(&group, 'new0'), 0);
    EXPECT_EQ(get_pending_error_kind(), error_data_version);
    EXPECT_FALSE(group.definition_flags[0] & DEFINITION_LOADED);
    EXPECT_FALSE(definition_is_ready(&group, 0));
}

// Regression: indices from failed references (-1) and invalid groups.
TEST_F(DefinitionsTest, IndicesOutsideTheGroupAndInvalidGroups)
{
    // With one definition loaded, 0 is the only valid index; the calls below try both sides of it
    // and the largest i16.
    EXPECT_EQ(get_definition_index(&group, 'cur0'), 0);
    EXPECT_EQ(get_definition(&group, NONE), nullptr);
    EXPECT_EQ(get_definition(&group, 1), nullptr);
    EXPECT_EQ(get_definition(&group, 32767), nullptr);
    EXPECT_EQ(get_definition_subgroup_tag(&group, -5), NONE_TAG);
    EXPECT_EQ(delete_definition(&group, 3), 0);

    // Even index 0, which was loaded, becomes unreachable, and both ways of adding a definition
    // now fail with error_array_bounds.
    make_definitions_invalid(&group);
    EXPECT_EQ(get_definition(&group, 0), nullptr);
    clear_error();
    EXPECT_EQ(get_definition_index(&group, 'cur0'), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_array_bounds);
    widget w = {};
    clear_error();
    EXPECT_EQ(new_definition(&group, 'cur0', &w), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_array_bounds);
    // A count of -1 marks the group invalid. If a refused add raised it by one, the group would
    // look valid and empty.
    EXPECT_EQ(group.count, -1);

    // Valid again: everything forgotten, flags cleared.
    make_definitions_valid(&group);
    EXPECT_EQ(group.count, 0);
    EXPECT_EQ(group.definition_flags[0], 0);
    EXPECT_EQ(find_definition_index(&group, 'cur0'), NONE);
}

// Regression: a group whose flags could not be allocated was made valid and
// its missing flags cleared.
TEST_F(DefinitionsTest, PartlyAllocatedGroupStaysInvalid)
{
    // Only the tags and the definitions, 4 records of 4 bytes, get blocks; the flags and the
    // loading stack do not. Making the group valid has to notice this and leave the count at -1,
    // so later adds and loads are refused before they touch a missing block.
    definition_group partial = {"partial", 'part', 1, 4, 4, nullptr, nullptr, nullptr, nullptr, nullptr};
    partial.subgroup_tags = static_cast<tag *>(allocate_pointer(4 * sizeof(tag)));
    partial.definitions = static_cast<u8 *>(allocate_pointer(16));
    make_definitions_valid(&partial);
    EXPECT_EQ(partial.count, -1);
    u32 value = 1;
    EXPECT_EQ(new_definition(&partial, 'abcd', &value), NONE);
    EXPECT_EQ(get_definition_index(&partial, 'abcd'), NONE);
    free_group(&partial);
    clear_error();
}

// The fixture's group already holds one place, so the loop fills the registry with all but its
// last group. That one is refused with error_array_full and cannot be found by tag, yet its blocks
// are allocated and it can still store definitions.
TEST_F(DefinitionsTest, RegistryKeepsAllocationOrderAndRefusesThe65th)
{
    ASSERT_EQ(get_definition_group_count(), 1);
    EXPECT_EQ(get_registered_definition_group(0), &group);
    EXPECT_EQ(find_definition_group('obje'), &group);
    EXPECT_EQ(find_definition_group('zzzz'), nullptr);
    allocate_definitions(&group);  // again: not listed twice
    EXPECT_EQ(get_definition_group_count(), 1);

    // The registry keeps pointers to the groups themselves, so they must not move while they are
    // listed.
    static definition_group others[MAXIMUM_DEFINITION_GROUPS];
    for (i32 i = 0; i < MAXIMUM_DEFINITION_GROUPS; i++) {
        // Two letters counted in base 26 keep the tags distinct: 0 gives 'otaa' and 27 gives
        // 'otbb'. A lookup of the refused group's tag therefore cannot find another group.
        others[i] = {"other", make_tag('o', 't', char('a' + i / 26), char('a' + i % 26)), 1, 1, 4, nullptr, nullptr,
            nullptr, nullptr, nullptr};
        allocate_definitions(&others[i]);
    }
    EXPECT_EQ(get_definition_group_count(), MAXIMUM_DEFINITION_GROUPS);
    EXPECT_EQ(get_pending_error_kind(), error_array_full);
    definition_group *last = &others[MAXIMUM_DEFINITION_GROUPS - 1];
    EXPECT_EQ(find_definition_group(last->group_tag), nullptr);
    // It still works.
    make_definitions_valid(last);
    u32 value = 42;
    EXPECT_EQ(new_definition(last, 'valu', &value), 0);
    EXPECT_EQ(*static_cast<u32 *>(get_definition(last, 0)), 42u);

    // The registry is emptied before the blocks of the groups it lists are given back.
    initialize_definitions();
    EXPECT_EQ(get_definition_group_count(), 0);
    for (definition_group &other : others) free_group(&other);
}

// The program's groups as their owners declare them: name, tag, version and
// maximum × size. 'text' and 'stli' hold pointers and are sized by their records.
TEST(ProgramDefinitionGroups, FollowTheirTable)
{
    struct row {
        const definition_group *group;
        const char *name;
        tag group_tag;
        i32 version;
        i16 maximum;
        i16 size;
    };
    // A change to a group's declaration must be repeated here. The two sizeof rows follow the
    // build's pointer width, while the other sizes are fixed numbers.
    const row rows[] = {
        {&formation_definitions, "formations", 'form', 1, 1, 40},
        {&media_definitions, "media", 'medi', 1, 2, 256},
        {&monster_definitions, "monster", 'mons', 1, 1024, 1024},
        {&object_definitions, "object", 'obje', 1, 128, 64},
        {&preload_definitions, "preload", 'prel', 1, 1, 32},
        {&sound_list_definitions, "sound list", 'soli', 1, 16, 256},
        {&string_definitions, "string", 'text', 1, 1024, i16(sizeof(text_definition))},
        {&string_list_definitions, "string list", 'stli', 1, 1024, i16(sizeof(string_list_definition))},
        {&unit_definitions, "unit", 'unit', 2, 512, 128},
    };
    for (const row &r : rows) {
        // Every row fails on the same source lines, so the trace names the group at fault.
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(r.group->name, r.name);
        EXPECT_EQ(r.group->group_tag, r.group_tag);
        EXPECT_EQ(r.group->version, r.version);
        EXPECT_EQ(r.group->maximum, r.maximum);
        EXPECT_EQ(r.group->definition_size, r.size);
    }
    // Their loader converts the raw text itself.
    EXPECT_EQ(string_definitions.descriptor, nullptr);
    EXPECT_EQ(string_list_definitions.descriptor, nullptr);
}

}  // namespace
