/*
 * Checks that a sound list turns its stored sound tags into indices of loaded sounds, and that
 * lookups outside the list give NONE. The fixture mounts a temporary folder of tags and reloads
 * the lists; the tests then read entries by position and walk the list's references through a
 * callback that records them in a global vector. The last test does the same with the demo kit and
 * does its own starting and cleaning up.
 */
#include "world/sound_lists.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "kit/data_kinds.h"
#include "world/sound_definitions.h"
#include "support/demo_valley.h"
#include "support/module_starts.h"
#include "support/sound_fixture.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

class SoundListsTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;

    // Reloading has to follow the mount, since the lists are read from the folder just mounted.
    // Errors are cleared last, so that setup leaves none behind for the test.
    void mount(const std::vector<kit_tag> &tags)
    {
        ASSERT_TRUE(mount_sound_folder(&folder, "kest-sound-lists", tags));
        reload_sound_lists();
        clear_error();
    }

    void TearDown() override
    {
        // Lists and sounds are released before the folder their data came from is removed.
        make_definitions_invalid(&sound_list_definitions);
        unload_sound_definitions();
        dispose_string_lists();
        folder.reset();
        clear_error();
    }
};

// The references hook takes a plain function, which cannot carry state of its own, so the visits
// are collected in a global. Clear it before each walk.
std::vector<std::pair<tag, tag>> visited;
void record_visit(tag group_tag, tag subgroup_tag, i16 *, u32) { visited.push_back({group_tag, subgroup_tag}); }

}  // namespace

TEST_F(SoundListsTest, entries_resolve_to_loaded_sounds_and_none_elsewhere)
{
    // The five entries cover a good sound, no sound, a missing one, one refused for its loudness
    // class, and the first again. An unusable entry keeps its place as NONE, so the positions
    // after it do not shift.
    mount({make_kit_tag('soun', "clash", kit_text_data(kit_build_sound_text, "permutation seconds 0.1\n"), 'clsh'),
        make_kit_tag('soun', "broken", kit_text_data(kit_build_sound_text, "loudness_class 9\n"), 'brok'),
        make_kit_tag('soli', "announcer", kit_text_data(kit_build_sound_list_text,
                                                "sound 'clsh'\nsound none\nsound 'miss'\nsound 'brok'\nsound 'clsh'\n"),
            'inns')});
    const i16 list = get_definition_index(&sound_list_definitions, 'inns');
    ASSERT_TRUE(definition_is_ready(&sound_list_definitions, list)) << folder->log();
    const i16 clash = find_definition_index(&sound_definitions, 'clsh');
    ASSERT_TRUE(definition_is_ready(&sound_definitions, clash));
    EXPECT_EQ(get_sound_list_entry(list, 0), clash);
    EXPECT_EQ(get_sound_list_entry(list, 1), NONE);  // a NONE tag
    EXPECT_EQ(get_sound_list_entry(list, 2), NONE);  // a missing sound
    EXPECT_EQ(get_sound_list_entry(list, 3), NONE);  // a sound refused at load
    EXPECT_EQ(get_sound_list_entry(list, 4), clash);
    EXPECT_EQ(get_sound_list_entry(list, 5), NONE);  // n equal to the count
    EXPECT_EQ(get_sound_list_entry(list, -1), NONE);
    EXPECT_EQ(get_sound_list_entry(NONE, 0), NONE);
    EXPECT_EQ(get_sound_list_entry(9, 0), NONE);

    visited.clear();
    // The walk reports the stored tags, not the resolved indices: the empty, missing and refused
    // entries appear too, in list order and with the repeated sound twice.
    sound_list_definitions.references(&sound_list_definitions, list,
        get_definition(&sound_list_definitions, list), record_visit);
    const std::vector<std::pair<tag, tag>> expected = {{'soun', 'clsh'}, {'soun', NONE_TAG}, {'soun', 'miss'},
        {'soun', 'brok'}, {'soun', 'clsh'}};
    EXPECT_EQ(visited, expected);
}

TEST_F(SoundListsTest, a_count_outside_the_record_reads_only_its_thirty_entries)
{
    std::string thirty;
    for (i32 i = 0; i < 30; i++) thirty += "sound 'clsh'\n";
    std::vector<u8> many = kit_text_data(kit_build_sound_list_text, thirty);
    // Only the high byte is replaced: the count of 30 is 0x001E, so the record now claims 0x7F1E,
    // which is 32542.
    many[0] = 0x7F;  // 32767 entries claimed
    std::vector<u8> negative = kit_text_data(kit_build_sound_list_text, "sound 'clsh'\n");
    // The bytes 0xFF 0xFE read as a signed count of -2, which must act as an empty list even
    // though one entry is stored.
    negative[0] = 0xFF;
    negative[1] = 0xFE;
    mount({make_kit_tag('soun', "clash", kit_text_data(kit_build_sound_text, "permutation seconds 0.1\n"), 'clsh'),
        make_kit_tag('soli', "many", many, 'many'), make_kit_tag('soli', "negative", negative, 'nega')});
    const i16 clash = get_definition_index(&sound_definitions, 'clsh');
    const i16 list = get_definition_index(&sound_list_definitions, 'many');
    ASSERT_TRUE(definition_is_ready(&sound_list_definitions, list)) << folder->log();
    EXPECT_EQ(get_sound_list_entry(list, 29), clash);
    // Position 30 lies inside the claimed count but outside the record, so the limit has to come
    // from the record's size.
    EXPECT_EQ(get_sound_list_entry(list, 30), NONE);
    EXPECT_EQ(get_sound_list_entry(list, 32766), NONE);
    visited.clear();
    sound_list_definitions.references(&sound_list_definitions, list,
        get_definition(&sound_list_definitions, list), record_visit);
    EXPECT_EQ(visited.size(), 30u);

    const i16 empty = get_definition_index(&sound_list_definitions, 'nega');
    ASSERT_TRUE(definition_is_ready(&sound_list_definitions, empty));
    EXPECT_EQ(get_sound_list_entry(empty, 0), NONE);
}

TEST(DemoSoundLists, the_announcer_list_names_the_demo_sounds_by_event)
{
    temporary_tag_folder folder("kest-demo-sound-lists");
    std::string error;
    ASSERT_TRUE(build_demo_kit(&folder, &error)) << error;
    start_sound_modules();
    reload_sound_lists();
    const i16 list = get_definition_index(&sound_list_definitions, 'inns');
    ASSERT_TRUE(definition_is_ready(&sound_list_definitions, list)) << folder.log();
    const i16 click = find_definition_index(&sound_definitions, 'dclk');
    const i16 clash = find_definition_index(&sound_definitions, 'dclh');
    // Without these checks a missing sound would be NONE as well, and the comparisons below could
    // match by accident.
    ASSERT_NE(click, NONE);
    ASSERT_NE(clash, NONE);
    // Time warnings, game end, chat and the start of timed play.
    const std::pair<i32, i16> entries[] = {{0, click}, {2, click}, {3, NONE}, {5, clash}, {6, clash}, {21, click},
        {22, click}, {25, clash}, {26, NONE}};
    // The event number is the position in the list. Positions 3 and 26 are there to show that
    // events without a sound give NONE.
    for (const auto &[event, sound] : entries) EXPECT_EQ(get_sound_list_entry(list, event), sound) << event;
    make_definitions_invalid(&sound_list_definitions);
    unload_sound_definitions();
    dispose_string_lists();
    clear_error();
}
