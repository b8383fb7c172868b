// The entry-point cache and the map list over a base file whose maps carry
// level texts, and the game set-up items of the network set-up dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dialogs/banner_colour_number.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/game_preferences.h"
#include "interface/input_devices.h"
#include "interface/map_list.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "net/game_records.h"
#include "support/dialog_fixture.h"
#include "support/input_script.h"
#include "support/test_map.h"

namespace {

// One map of the base file. The flags and team count go into the mesh header, while the level text
// goes into the file's entry point, which is where the level number is read from.
struct fixture_map {
    tag checksum;
    const char *name;
    const char *level_text;
    u32 flags;
    // 0 leaves the team_count line out of the header.
    i16 team_count;
};

// The two flags a map needs to be listed for a campaign without Shift; 'nosp' lacks the second and
// so appears only with Shift.
constexpr u32 LISTED = MAP_CAMPAIGN_LEVEL | MAP_SINGLE_PLAYER;

// The rows are deliberately usable as an ordering check: 150 stands after 202 and 105 after 260,
// so a list that came out in file order would not pass for one sorted by level.
const fixture_map fixture_maps[] = {
    {'l101', "first level", "101 First", LISTED, 0},
    {'l102', "second level", "102 Second", LISTED, 0},
    {'l201', "chapter two", "201 Chapter two", LISTED, 0},
    {'l202', "chapter two second", "202 Second of two", LISTED, 0},
    {'00tr', "training", "150 Training", LISTED, 0},
    {'21md', "middle", "250 Middle", LISTED, 0},
    {'03hp', "high pass", "260 High pass", LISTED, 0},
    {'hidn', "hidden", "105 Hidden", LISTED | MAP_HIDDEN, 0},
    {'nosp', "not single", "103 Not single", MAP_CAMPAIGN_LEVEL, 0},
    {'netw', "network", "Network", 0x6 | MAP_ALLOWS_ITEM_17 | MAP_ALLOWS_ITEM_8, 4},
    {'notp', "no types", "No types", 0, 0},
    {'big ', "far", "99999 Far", 0, 0},
};

// The longest result, "0x" with eight digits and the terminator, takes 11 of the 16 bytes.
std::string hex(u32 value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

class MapListTest : public ::testing::Test {
protected:
    // The order matters: every tag file is written before the folder is mounted, and the
    // preferences and the entry-point cache are set up after the mount because they work from the
    // mounted files.
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{});
        ASSERT_TRUE(fixture->mounted);
        std::string error;
        std::vector<kit_tag> maps;
        std::vector<kit_entry_point> entries;
        for (const fixture_map &map : fixture_maps) {
            // For 'netw' this gives a map_flags line and a team_count 4 line; for 'l101' just the
            // flags.
            std::string lines = "header map_flags " + hex(map.flags) + "\n";
            if (map.team_count) lines += "header team_count " + std::to_string(map.team_count) + "\n";
            maps.push_back(make_test_mesh_tag(map.checksum, map.name, lines, &error));
            ASSERT_FALSE(maps.back().data.empty()) << error;
            entries.push_back({map.checksum, map.level_text, 0, 0});
        }
        // Two preview collections: a picture of 37 x 23, and the same with its
        // stored width 0.
        {
            std::string pixels;
            // 851 pixels alternating between 0 and 1. As the width is odd, each row starts with
            // the other value, which makes a checkerboard.
            for (i32 i = 0; i < 37 * 23; i++) pixels += i % 2 ? "1 " : "0 ";
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the collection builder reads it.
            std::ofstream((fixture->folder->root / "preview.pgm").string()) << "P2\n37 23\n15\n" << pixels << "\n";
            std::vector<u8> data;
            ASSERT_TRUE(kit_build_collection_text("color 0 0 0\ncolor 65535 65535 65535\n"
                                                  "bitmap \"preview\" \"preview.pgm\"\n"
                                                  "instance origin 0 0 key_point 0 0 bitmap 0\n"
                                                  "sequence \"preview\" ticks_per_frame 1\nframe 0\n",
                fixture->folder->root.string(), &data, &error))
                << error;
            maps.push_back(make_kit_tag('.256', "preview", data, 'prev', 4));
            // The sizes 37, 23 and 37 as big-endian 16-bit numbers. Searching for them finds the
            // stored size without relying on a fixed offset in the collection's layout.
            const u8 stored_size[] = {0, 37, 0, 23, 0, 37};
            auto at = std::search(data.begin(), data.end(), std::begin(stored_size), std::end(stored_size));
            // Without a match, at would be the end iterator and the write below would fall outside
            // the data.
            ASSERT_NE(at, data.end());
            // The high byte of the width is 0 already, so clearing the low one turns 37 into 0.
            // The 'prev' tag was made above, from the bytes before this change.
            at[1] = 0;
            maps.push_back(make_kit_tag('.256', "empty preview", data, 'empt', 4));
        }
        ASSERT_TRUE(fixture->folder->write_monolithic("tags/large.tag", 3, maps, &error, entries)) << error;
        // A plugin's level, locked: its header is read with the plugin open.
        kit_tag plugin_map = make_test_mesh_tag('plug', "plugin level", "header map_flags 0x110000\n", &error);
        ASSERT_FALSE(plugin_map.data.empty()) << error;
        // The entry point gives the plugin's map level 120, which puts it between 102 and 150 in
        // the sorted list.
        ASSERT_TRUE(fixture->folder->write_monolithic("plugins/extra.tag", 2, {plugin_map}, &error,
            {{'plug', "120 Plugin level", 0, 0}}))
            << error;
        // Dialogs for the controls under test: 'tmap' holds the map list as item 666, 'tpic' the
        // preview picture as item 1, and 'tset' the set-up items. The item numbers are the ones
        // the tests pass to the dialog calls, so a renumbered item has to change in both places.
        ASSERT_TRUE(fixture->folder->write_local(
            {make_dialog_tag('tmap', "rectangle top 0 left 0 bottom 400 right 300\n"
                                     "item 'lstm' id 666 top 10 left 10 bottom 390 right 290\n"),
                make_dialog_tag('tpic', "rectangle top 0 left 0 bottom 200 right 200\n"
                                        "item 'map_' id 1 top 10 left 10 bottom 190 right 190\n"
                                        "item 'popm' id 2 top 10 left 10 bottom 30 right 190\n"),
                make_dialog_tag('tset', "rectangle top 0 left 0 bottom 400 right 600\n"
                                        "item 'edit' id 1 top 10 left 10 bottom 30 right 200\n"
                                        "item 'edit' id 22 top 40 left 10 bottom 60 right 200\n"
                                        "item 'butt' id 4 top 70 left 10 bottom 90 right 200\n"
                                        "item 'chek' id 15 top 100 left 10 bottom 120 right 200\n"
                                        "item 'numb' id 25 top 130 left 10 bottom 150 right 200\n"
                                        "item 'numb' id 24 top 160 left 10 bottom 180 right 200\n"
                                        "item 'numb' id 23 top 190 left 10 bottom 210 right 200\n"
                                        "item 'chek' id 18 top 220 left 10 bottom 240 right 200\n"
                                        "item 'chek' id 19 top 250 left 10 bottom 270 right 200\n"
                                        "item 'numb' id 26 top 280 left 10 bottom 300 right 200\n"
                                        "item 'chek' id 17 top 10 left 300 bottom 30 right 500\n"
                                        "item 'chek' id 8 top 40 left 300 bottom 60 right 500\n"
                                        "item 'chek' id 2 top 70 left 300 bottom 90 right 500\n"
                                        "item 'chek' id 9 top 100 left 300 bottom 120 right 500\n"
                                        "item 'chek' id 7 top 130 left 300 bottom 150 right 500\n"
                                        "item 'chek' id 6 top 160 left 300 bottom 180 right 500\n"
                                        "item 'chek' id 10 top 190 left 300 bottom 210 right 500\n")},
            &error))
            << error;
        ASSERT_TRUE(fixture->folder->mount());
        load_game_preferences();
        preferences = get_game_preferences();
        ASSERT_NE(preferences, nullptr);
        // Drops whatever levels the loaded preferences hold, so that exactly the three added below
        // are unlocked.
        preferences->level_count = 0;
        add_unlocked_level('l102');
        add_unlocked_level('03hp');
        // The hidden map is unlocked on purpose: when it is missing from a list, the hidden flag
        // is the reason and not the unlock rule.
        add_unlocked_level('hidn');
        ASSERT_TRUE(build_entry_point_cache());
        create_direct_input();
        // The room kind is global and the time limit test leaves it at 1, so each test starts
        // again from 0.
        set_game_setup_room_kind(0);
    }
    void TearDown() override
    {
        // The scripted key state outlives a test. Shift is released, published and polled here so
        // that the next test does not start with the filter overridden.
        script_key(SCANCODE_LEFT_SHIFT, false);
        script_publish();
        poll_input_devices();
        // The cache goes before the fixture whose files it was built from.
        dispose_entry_point_cache();
        fixture.reset();
    }

    // Reads the list back as checksums in row order. Each row's data is an entry_point record, and
    // the size check catches rows of another layout.
    std::vector<tag> rows(dialog *window)
    {
        std::vector<tag> listed;
        for (i32 row = 0; row < get_list_item_row_count(window, 666); row++) {
            const void *data = nullptr;
            u16 size = 0;
            EXPECT_TRUE(get_list_item_row(window, 666, row, &data, &size));
            EXPECT_EQ(size, sizeof(entry_point));
            listed.push_back(static_cast<const entry_point *>(data)->checksum);
        }
        return listed;
    }

    std::unique_ptr<dialog_fixture> fixture;
    game_preferences *preferences = nullptr;
};

TEST_F(MapListTest, the_cache_reads_level_numbers_flags_and_leaves_hidden_maps_out_of_lists_only)
{
    // Twelve maps in the base file and one in the plugin. The hidden map counts too, as hiding
    // concerns the lists and not the cache.
    EXPECT_EQ(get_entry_point_count(), i32(std::size(fixture_maps)) + 1);
    EXPECT_EQ(get_entry_point_level('plug'), 120);
    // A map from a plugin has a file index of 0 or more; one from the base file answers NONE, as
    // 'l101' does below.
    EXPECT_GE(get_entry_point_file_index('plug'), 0);
    EXPECT_EQ(get_entry_point_level('l201'), 201);
    // "Network" does not begin with a digit, which gives level 0 rather than NONE; NONE is the
    // answer for a map that is not in the cache.
    EXPECT_EQ(get_entry_point_level('netw'), 0);
    EXPECT_EQ(get_entry_point_level('big '), 32767);  // saturated, not wrapped
    EXPECT_EQ(get_entry_point_flags('netw'), i32(0x6 | MAP_ALLOWS_ITEM_17 | MAP_ALLOWS_ITEM_8));
    EXPECT_EQ(get_entry_point_flags('hidn'), i32(LISTED | MAP_HIDDEN));
    EXPECT_EQ(get_entry_point_file_index('l101'), NONE);
    for (u32 unknown : {u32('none'), u32(NONE)}) {
        EXPECT_EQ(get_entry_point_level(unknown), NONE);
        EXPECT_EQ(get_entry_point_flags(unknown), NONE);
        EXPECT_EQ(get_entry_point_file_index(unknown), NONE);
    }
}

TEST(MapListLevels, a_level_number_is_the_leading_decimal_saturated_to_sixteen_bits)
{
    struct level_case {
        const char *text;
        i16 expected;
    };
    // The number must start at the first character, so " 5" gives 0, and a minus must touch its
    // digits, so "- 5" does too. The value with twenty nines is beyond 64 bits as well: the parser
    // has to hold the limit while it reads digits, since clamping a sum that has already wrapped
    // would give a wrong level.
    const level_case cases[] = {
        {"101 Ashford", 101}, {"Ashford", 0}, {"", 0}, {"12abc", 12}, {"32767", 32767}, {"32768", 32767},
        {"99999999999999999999 x", 32767}, {"-5 below", -5}, {"-32768", -32768}, {"-40000", -32768},
        {"- 5", 0}, {" 5", 0},
    };
    for (const level_case &c : cases)
        EXPECT_EQ(parse_entry_point_level(c.text, i32(std::strlen(c.text))), c.expected) << c.text;
    // The size bounds the read: a field filled with digits and no terminator.
    const char unterminated[4] = {'1', '2', '3', '4'};
    // Three of the four digits are offered, so the answer is 123; 1234 would mean a read past the
    // given size.
    EXPECT_EQ(parse_entry_point_level(unterminated, 3), 123);
}

TEST_F(MapListTest, the_unlock_filter_and_shift_decide_the_rows_which_come_sorted_by_level)
{
    dialog *window = new_dialog('tmap', nullptr, nullptr, NONE, 0);
    ASSERT_NE(window, nullptr);
    // One call of fill_map_list: the state of Shift, whether the caller lets Shift override the
    // filter, and the rows expected in order.
    struct filter_case {
        const char *what;
        bool shift, allow_override;
        std::vector<tag> expected;
        bool include_plugins = false;
    };
    // In the first case the levels come out as 101, 102, 150, 201 and 260. Of these 102 and 260
    // are in the unlocked list; the others are shown without being in it.
    const filter_case cases[] = {
        // 201 opens a chapter and '00tr' is the training map: listed though
        // locked; 202 and '21md' are locked; hidden maps never show.
        {"filter on", false, true, {'l101', 'l102', '00tr', 'l201', '03hp'}},
        {"shift not allowed", true, false, {'l101', 'l102', '00tr', 'l201', '03hp'}},
        // Shift lists the locked and the not-single-player levels, but '21md'
        // and '03hp' still follow the unlock rule.
        {"shift", true, true, {'l101', 'l102', 'nosp', '00tr', 'l201', 'l202', '03hp'}},
        // A plugin's level is listed, locked or not, once plugin maps are included.
        {"plugins", false, true, {'l101', 'l102', 'plug', '00tr', 'l201', '03hp'}, true},
    };
    for (const filter_case &c : cases) {
        script_key(SCANCODE_LEFT_SHIFT, c.shift);
        script_publish();
        poll_input_devices();
        // The scripted Shift must have reached the polled state before the list is filled, or the
        // rows would be checked against the wrong case.
        ASSERT_EQ(is_keyboard_key_down(57), c.shift) << c.what;
        // 'l201' is asked for as the selection and is present in every case, so it must be the
        // selected row afterwards whatever the filter did.
        i32 added = fill_map_list(window, 666, MAP_CAMPAIGN_LEVEL, 'l201', c.allow_override, c.include_plugins);
        EXPECT_EQ(rows(window), c.expected) << c.what;
        EXPECT_EQ(added, i32(c.expected.size())) << c.what;
        EXPECT_EQ(get_map_list_checksum(window, 666), u32('l201')) << c.what;
    }
    // An unknown checksum selects the first row; the selection's record answers.
    script_key(SCANCODE_LEFT_SHIFT, false);
    script_publish();
    poll_input_devices();
    fill_map_list(window, 666, MAP_CAMPAIGN_LEVEL, '01yu', true, false);
    EXPECT_EQ(get_map_list_checksum(window, 666), u32('l101'));
    EXPECT_EQ(get_map_list_plugin(window, 666), NONE);
    EXPECT_EQ(get_map_list_flags(window, 666), LISTED);
    // Another mask: the network maps, with the filter off through Shift.
    script_key(SCANCODE_LEFT_SHIFT, true);
    script_publish();
    poll_input_devices();
    // Of all the maps only 'netw' has bits of 0x6 in its flags. It is neither unlocked nor marked
    // single-player, so it needs Shift to get past the filter.
    EXPECT_EQ(fill_map_list(window, 666, 0x6, 'netw', true, false), 1);
    EXPECT_EQ(rows(window), std::vector<tag>{'netw'});
    delete_dialog(window);
}

TEST_F(MapListTest, without_a_cache_or_on_another_control_the_list_stays_empty)
{
    dialog *window = new_dialog('tmap', nullptr, nullptr, NONE, 0);
    ASSERT_NE(window, nullptr);
    dispose_entry_point_cache();
    EXPECT_EQ(fill_map_list(window, 666, MAP_CAMPAIGN_LEVEL, 'l101', true, false), 0);
    EXPECT_EQ(get_list_item_row_count(window, 666), 0);
    // With no rows there is no selection, and the checksum answers NONE instead of a stale map.
    EXPECT_EQ(get_map_list_checksum(window, 666), u32(NONE));
    // The cache is built again so that the 0 below comes from the control: 'tmap' has no item 12.
    ASSERT_TRUE(build_entry_point_cache());
    EXPECT_EQ(fill_map_list(window, 12, MAP_CAMPAIGN_LEVEL, 'l101', true, false), 0);
    delete_dialog(window);
}

TEST_F(MapListTest, a_name_by_checksum_is_cut_to_the_buffer_and_size_zero_writes_nothing)
{
    char name[32];
    EXPECT_TRUE(find_tag_file_name_by_checksum('l201', name, sizeof(name)));
    EXPECT_STREQ(name, "chapter two");
    char cut[8];
    std::memset(cut, 'x', sizeof(cut));
    // The size passed is 6 in a buffer of 8: five characters and the terminator fit, giving
    // "chapt", and the byte after them must keep its 'x'.
    EXPECT_TRUE(find_tag_file_name_by_checksum('l201', cut, 6));
    EXPECT_STREQ(cut, "chapt");
    EXPECT_EQ(cut[6], 'x');
    char untouched[4] = {'x', 'x', 'x', 'x'};
    // The result says whether the tag was found, not whether anything was written, so it is true
    // even for size 0.
    EXPECT_TRUE(find_tag_file_name_by_checksum('l201', untouched, 0));
    // Compared by length, because the untouched array has no terminator.
    EXPECT_EQ(std::string(untouched, 4), "xxxx");
    // Old text is put in first to show that a failed search empties the buffer instead of leaving
    // the previous name in it.
    std::strcpy(name, "stale");
    EXPECT_FALSE(find_tag_file_name_by_checksum('none', name, sizeof(name)));
    EXPECT_STREQ(name, "");
}

TEST_F(MapListTest, a_preview_without_pixels_is_not_shown)
{
    // The intact twin has to pass, which leaves the zero width as the cause of the refusal below.
    EXPECT_TRUE(preview_frame_usable(get_collection('prev')));
    // Fitting it would divide by its width.
    EXPECT_FALSE(preview_frame_usable(get_collection('empt')));
    EXPECT_FALSE(preview_frame_usable(NONE));
}

TEST_F(MapListTest, the_picture_control_unloads_the_collection_it_was_given_when_it_goes)
{
    dialog *window = new_dialog('tpic', nullptr, nullptr, NONE, 0);
    ASSERT_NE(window, nullptr);
    // A new picture control holds NONE, meaning no collection, until one is set.
    EXPECT_EQ(get_dialog_item_user_value(window, 1), u32(NONE));
    i16 preview = get_collection('prev');
    ASSERT_NE(preview, NONE);
    // From here the control owns the loaded collection: the index is handed over as its user value
    // and released when the dialog is deleted.
    set_dialog_item_user_value(window, 1, u32(preview));
    delete_dialog(window);
    // A sequence count of 0 under the old index shows that the collection is no longer loaded
    // there.
    EXPECT_EQ(get_collection_sequence_count(preview), 0);
    // Loaded anew on the next use.
    EXPECT_NE(get_collection('prev'), NONE);
}

// ---------------------------------------------------------------- set-up items

class GameSetupItemsTest : public MapListTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since 'tset' can be opened only once its tag is mounted.
        MapListTest::SetUp();
        window = new_dialog('tset', nullptr, nullptr, NONE, 0);
        ASSERT_NE(window, nullptr);
        record = {};
        std::strcpy(record.name, "Ford game");
        // The defaults are copied in before the single values below, which would otherwise be
        // overwritten.
        record.parameters = default_game_setup;
        record.parameters.head.mesh_tag = 'netw';
        record.parameters.head.network_game_type = 1;
        record.parameters.head.parameter_flags = 0x2 | 0x4;
        record.parameters.head.time_limit = 18000;
        record.port = 3453;
    }
    void TearDown() override
    {
        // The window goes while the fixture's tags are still mounted. It is null when SetUp
        // stopped before opening it.
        if (window) delete_dialog(window);
        MapListTest::TearDown();
    }
    dialog *window = nullptr;
    network_game_record record;
};

TEST_F(GameSetupItemsTest, no_limits_disables_the_limit_items_and_reads_back_as_none)
{
    // 0x100000 is set beforehand so that its absence after reading back shows it was cleared, not
    // merely never set.
    record.parameters.head.parameter_flags |= GAME_OPTION_NO_LIMITS | 0x100000;
    fill_game_setup_dialog(window, &record);
    for (i16 item : {24, 9, 17, 15, 25, 18, 19, 26, 10, 4})
        EXPECT_FALSE(is_dialog_item_enabled(window, item)) << item;
    read_game_setup_dialog(window, &record);
    const new_game_parameter_data &head = record.parameters.head;
    EXPECT_EQ(head.network_game_type, NETWORK_GAME_TYPE_NONE);
    // No time limit is stored as the largest unsigned value, 0xFFFFFFFF, not as 0.
    EXPECT_EQ(head.time_limit, u32(-1));
    EXPECT_EQ(head.pre_game_time, 0u);
    EXPECT_EQ(head.parameter_flags & 0x100000, 0u);
    EXPECT_TRUE(head.parameter_flags & GAME_OPTION_ALWAYS);

    // Unchecked again, the limits come back.
    set_checkbox_state(window, 2, false);
    // Changing the box by code is followed by this call, which works out again which items are
    // enabled from the present state of the boxes.
    update_game_setup_items(window, &record);
    for (i16 item : {24, 9, 15, 18, 10}) EXPECT_TRUE(is_dialog_item_enabled(window, item)) << item;
    EXPECT_FALSE(is_dialog_item_enabled(window, 25));  // follows box 15
}

TEST_F(GameSetupItemsTest, the_time_limit_is_clamped_to_its_range_which_is_longer_in_a_kind_one_room)
{
    struct limit_case {
        i16 room_kind;
        u32 stored;
        i32 shown;
    };
    // In kind 0 the range is 1800 to 162000: 900 is raised to 1800, 999999 lowered to 162000, and
    // 18000 shown as it is. In kind 1 the lower bound is 10800, so the same 900 becomes 10800
    // while 36000 stays.
    const limit_case cases[] = {
        {0, 900, 1800}, {0, 18000, 18000}, {0, 999999, 162000}, {1, 900, 10800}, {1, 36000, 36000},
    };
    for (const limit_case &c : cases) {
        // Set before the dialog is filled, because the range is chosen by the room kind while the
        // items are filled.
        set_game_setup_room_kind(c.room_kind);
        record.parameters.head.time_limit = c.stored;
        fill_game_setup_dialog(window, &record);
        EXPECT_EQ(get_number_value(window, 24), c.shown) << c.room_kind << " " << c.stored;
    }
}

TEST_F(GameSetupItemsTest, the_map_decides_the_game_type_and_the_map_dependent_items)
{
    struct map_case {
        tag map;
        u16 type_before, type_after;
        bool type_enabled, item_8, teams;
    };
    // Bit n of the map's flags allows game type n. 0x6 has bits 1 and 2, so type 2 is kept, and 5
    // falls back to 1. A type such as 40 has no bit to test and is treated as not allowed. 'notp'
    // allows no type at all: the type becomes 13 and its item is disabled.
    const map_case cases[] = {
        {'netw', 2, 2, true, true, true},   // allowed
        {'netw', 5, 1, true, true, true},   // not allowed: the lowest allowed
        {'netw', 40, 1, true, true, true},  // beyond the 16 types
        {'notp', 2, 13, false, false, false},
    };
    for (const map_case &c : cases) {
        record.parameters.head.mesh_tag = c.map;
        record.parameters.head.network_game_type = c.type_before;
        fill_game_setup_dialog(window, &record);
        // Called after the fill, as when the player picks another map: it corrects the type in the
        // record itself and then the items that depend on the map.
        update_game_setup_dialog_for_map(window, &record);
        EXPECT_EQ(record.parameters.head.network_game_type, c.type_after) << c.type_before;
        EXPECT_EQ(is_dialog_item_enabled(window, 4), c.type_enabled) << c.type_before;
        EXPECT_EQ(is_dialog_item_enabled(window, 8), c.item_8) << c.type_before;
        EXPECT_EQ(is_dialog_item_enabled(window, 18), c.teams) << c.type_before;
    }
    // Item 17 needs the map's allowance and box 15; the team count goes up to the map's.
    record.parameters.head.mesh_tag = 'netw';
    // A time other than 0 here is what checks box 15 when the dialog is filled, and item 17
    // depends on that box.
    record.parameters.head.pre_game_time = 900;
    record.parameters.head.parameter_word_22 = 3;
    record.parameters.head.parameter_flags |= 0x2;
    fill_game_setup_dialog(window, &record);
    EXPECT_TRUE(is_dialog_item_enabled(window, 17));
    EXPECT_TRUE(is_dialog_item_enabled(window, 26));
    // Starting from 0 and 0, a call that leaves the range unset cannot pass for the expected 2 to
    // 4, whose upper end is the map's team_count.
    i32 low = 0, high = 0;
    get_number_range(window, 26, &low, &high);
    EXPECT_EQ(low, 2);
    EXPECT_EQ(high, 4);
    // A disabled box's option is not read even when checked.
    record.parameters.head.mesh_tag = 'notp';
    set_checkbox_state(window, 8, true);
    update_game_setup_dialog_for_map(window, &record);
    // Box 8 supplies option 0x20. It is checked, but 'notp' lacks the allowance for item 8, so the
    // box is disabled and the option stays off.
    EXPECT_EQ(read_game_setup_options(window) & 0x20, 0u);
}

TEST_F(GameSetupItemsTest, reading_back_builds_the_network_record_from_the_items)
{
    record.parameters.head.pre_game_time = 900;
    record.parameters.head.parameter_word_22 = 3;
    record.parameters.head.parameter_word_18 = 6;
    fill_game_setup_dialog(window, &record);
    // Item 22 holds the password; a text in it must also set the record's password flag.
    set_edit_text(window, 22, "secret");
    read_game_setup_dialog(window, &record);
    const new_game_parameter_data &head = record.parameters.head;
    EXPECT_STREQ(record.name, "Ford game");
    EXPECT_STREQ(record.password, "secret");
    EXPECT_TRUE(record.flags & NETWORK_GAME_RECORD_HAS_PASSWORD);
    // The dialog has no item for the port, so reading back must leave the record's value alone.
    EXPECT_EQ(record.port, 3453);
    EXPECT_EQ(head.time_limit, 18000u);
    EXPECT_EQ(head.pre_game_time, 900u);
    EXPECT_EQ(head.parameter_word_18, 6);
    // The cast reads the team count as signed, which the -1 for teams that are not fixed needs
    // further down.
    EXPECT_EQ(i16(head.parameter_word_22), 3);
    EXPECT_EQ(head.mesh_tag, u32('netw'));
    // Without the second-limit box and fixed teams: no second limit, team count -1.
    set_checkbox_state(window, 15, false);
    set_checkbox_state(window, 19, false);
    read_game_setup_dialog(window, &record);
    EXPECT_EQ(record.parameters.head.pre_game_time, 0u);
    EXPECT_EQ(i16(record.parameters.head.parameter_word_22), -1);
}

// Reading the pane back stamps the creation time where the game's seed lives;
// the allowed game types the map chooser wrote stay for the game-type chooser.
TEST_F(GameSetupItemsTest, reading_back_stamps_the_creation_time_as_the_seed_and_keeps_the_allowed_types)
{
    const u32 map_types = u32(get_entry_point_flags('netw'));
    record.parameters.head.parameter_words_32[0] = map_types;
    // Half the 32-bit range away from the present tick, so a seed left unstamped cannot fall
    // between the two readings below.
    record.parameters.head.random_seed = machine_tick_count() + 0x80000000u;  // far from any time now
    fill_game_setup_dialog(window, &record);
    const u32 before = machine_tick_count();
    read_game_setup_dialog(window, &record);
    const u32 after = machine_tick_count();
    EXPECT_EQ(record.parameters.head.parameter_words_32[0], map_types);
    // Unsigned differences hold across a wrap of the tick counter. With before 0xFFFFFFFE, a seed
    // of 1 and after 3, the check is 3 <= 5, where comparing the values directly would fail. The
    // old seed would give a difference near 0x80000000.
    EXPECT_LE(record.parameters.head.random_seed - before, after - before);
}

}  // namespace
