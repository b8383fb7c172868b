/*
 * Checks how a captain trades units before a game starts, from opening the panel to the units that
 * end up placed. The panel_world fixture writes a dialog and a one-team army as text, builds a map
 * from them and sets up players, commands and controls. Tests then change counts through it,
 * accept or commit them, and play the queued commands back to see the new placement. Much of the
 * state is global (local player, local team, shown panels, the command queue), so each fixture
 * must be torn down before the next is built. The last tests cover points formatting, the 'stat'
 * control's record and large point sums.
 */
#include <gtest/gtest.h>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "dialogs/banner_colour_number.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "interface/game_interface.h"
#include "kit/data_kinds.h"
#include "support/tag_folder.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monster_initializers.h"
#include "units/monsters.h"
#include "interface/unit_selection_panel.h"
#include "world/markers.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The 'untr' dialog as the panel uses it: buttons 1-3, headings 4-11, four
// items per row from 12, the points left at 44.
std::string panel_dialog_source()
{
    // The rectangle is 600 wide, from 200 to 800, and sits away from the origin so that a test can
    // tell bounds given from 0 apart from these raw coordinates.
    std::string text = "rectangle top 100 left 200 bottom 700 right 800\n"
                       "item 'butt' id 1 top 10 left 10 bottom 40 right 100 text \"Accept\"\n"
                       "item 'butt' id 2 top 10 left 110 bottom 40 right 200 text \"Close\"\n"
                       "item 'butt' id 3 top 10 left 210 bottom 40 right 300 text \"Reset\"\n";
    for (i32 id = 4; id <= 11; id++)
        text += "item 'stat' id " + std::to_string(id) + " top 50 left " + std::to_string(10 + 60 * (id - 4)) +
            " bottom 70 right " + std::to_string(60 + 60 * (id - 4)) + "\n";
    // Row r owns ids 12 + 4r to 15 + 4r, so row 0 is 12-15 and row 7 is 40-43, just below the
    // points item 44. The fourth item is the 'numb' that holds the count; the fixture's accessors
    // rely on it being 15 + 4r.
    for (i32 row = 0; row < 8; row++) {
        std::string top = std::to_string(80 + 30 * row), bottom = std::to_string(100 + 30 * row);
        const char *types[4] = {"'stat'", "'stat'", "'stat'", "'numb'"};
        for (i32 k = 0; k < 4; k++)
            text += std::string("item ") + types[k] + " id " + std::to_string(12 + 4 * row + k) + " top " + top +
                " left " + std::to_string(10 + 100 * k) + " bottom " + bottom + " right " +
                std::to_string(90 + 100 * k) + "\n";
    }
    text += "item 'stat' id 44 top 330 left 10 bottom 350 right 300\n";
    return text;
}

kit_tag panel_dialog_tag()
{
    std::vector<u8> data;
    std::string problem;
    // GoogleTest's ASSERT macros return without a value, so a function that returns a tag has to
    // use EXPECT. A bad source is reported with its problem text and the build goes on.
    EXPECT_TRUE(kit_build_dialog_text(panel_dialog_source(), &data, &problem)) << problem;
    return make_kit_tag('bina', "unit trading", data, 'untr', 1);
}

// Team 0 (player 0 local captain, player 1 a team mate): 'tunt' (cost 10)
// tradeable, 2 of 4 placed; 'tun2' (cost 3) tradeable, 1 of 3; 'tun0'
// (cost 0) tradeable, 1 of 2; 'tunt' per player 0 fixed (flag 0x10), 1 of 1.
// Entries: tunt, tun2, tun0, then the fixed one. Budget 2 × 10 + 3 = 23.
struct panel_world {
    std::unique_ptr<test_world> world;
    test_game game{game_kind_local};
    explicit panel_world(const std::string &points_format = "%d points left", bool with_dialog = true,
        const std::string &only_mesh = "", i32 cheap_cost = 3)
    {
        // A unit type gets its cost through its monster: 'tun2' names 'tmo2', whose point_cost is
        // cheap_cost, and 'tun0' names 'tmo0', which costs 0.
        std::vector<kit_tag> tags = {make_monster_tag("cheap", 'tmo2',
                                         test_monster_source("point_cost " + std::to_string(cheap_cost) + "\n")),
            make_monster_tag("free", 'tmo0', test_monster_source("point_cost 0\n")),
            make_unit_tag("cheap unit", 'tun2', "monster_tag 'tmo2'\n"),
            make_unit_tag("free unit", 'tun0', "monster_tag 'tmo0'\n"),
            make_kit_text_tag('stli', "unit trading", points_format + "\r\n", 'inut', 1)};
        if (with_dialog) tags.push_back(panel_dialog_tag());
        // The first argument of each marker line picks the palette entry, counting from 2: 2 is
        // 'tunt', 3 'tun2', 4 'tun0' and 5 the fixed 'tunt'. Markers with "flags 1" raise a type's
        // limit but start without a unit, so 2 plain and 2 flagged markers make 'tunt' 2 of 4. In
        // 0x12 the fixed flag 0x10 is added to the 2 that the other lines carry.
        std::string mesh = unit_palette_line("tunt", 2, 0) + unit_palette_line("tun2", 2, 0) +
            unit_palette_line("tun0", 2, 0) + unit_palette_line("tunt", 0x12, 0) + unit_markers_along(2, 2, 512) +
            unit_markers_along(2, 2, 640, "flags 1") + unit_markers_along(3, 1, 768) +
            unit_markers_along(3, 2, 896, "flags 1") + unit_markers_along(4, 1, 1024) +
            unit_markers_along(4, 1, 1152, "flags 1") + unit_markers_along(5, 1, 1280);
        // A test's own mesh text replaces the whole palette and its markers; it is not added to
        // them.
        if (!only_mesh.empty()) mesh = only_mesh;
        world = std::make_unique<test_world>(unit_map(1, 1, mesh, tags), unit_map_object_definitions());
        EXPECT_TRUE(world->loaded) << world->problem;
        // Players 0 and 1 go to team 0 and player 2 to team 1.
        EXPECT_TRUE(make_test_players({0, 0, 1}));
        game.parameter_flags = GAME_PARAMETER_UNIT_TRADING;
        game.game_state = game_state_pre_game;
        clear_control_types();
        register_custom_control_types();
        EXPECT_TRUE(initialize_commands());
        initialize_commands_for_new_map();
        EXPECT_TRUE(initialize_monster_initializers());
        place_test_units();
        mark_monster_initializers_unused();
        // Both start shown, so that a panel hiding them on opening and restoring them on closing
        // makes a visible difference.
        show_interface_panels(true);
        show_group_bar(true);
    }
    // The panel is closed while its dialog, the commands and the map still exist. The explicit
    // reset also matters: members are destroyed in reverse order, so without it the world would
    // outlive game.
    ~panel_world()
    {
        close_unit_selection_panel();
        dispose_commands();
        dispose_all_dialogs();
        world.reset();
        clear_error();
    }
    dialog *window() { return get_unit_selection_panel_dialog(); }
    i32 value(i32 row) { return get_number_value(window(), i16(15 + 4 * row)); }
    i32 upper(i32 row)
    {
        i32 minimum = 0, maximum = 0;
        get_number_range(window(), i16(15 + 4 * row), &minimum, &maximum);
        return maximum;
    }
    // The count is written first and the hit reported after, so the panel's handler works from the
    // new number. Tests can read the recomputed limits, or a corrected count, straight afterwards.
    void set(i32 row, i32 count)
    {
        set_number_value(window(), i16(15 + 4 * row), -1, -1, count);
        unit_selection_panel_item_hit(window(), i16(15 + 4 * row));
    }
    // Runs every command the panel queued, as the network hands them back; how many.
    i32 sent()
    {
        // Each command is stamped as coming from player 0, team 0's captain, at time 1, and
        // executed at once. A queue that is already empty gives 0, which is how tests show that
        // nothing was sent.
        i32 commands = 0;
        while (void *command = get_next_outgoing_command()) {
            EXPECT_EQ(get_command_type(command), 13);
            set_command_player(command, 0);
            set_command_time(command, 1);
            EXPECT_EQ(receive_command(command), 1);
            execute_commands(1);
            commands++;
        }
        return commands;
    }
    // Reads team 0's counts from the game and not from the dialog, in entry order: tunt, tun2,
    // tun0, fixed. The gathered list belongs to the caller and is disposed of here; a null list
    // gives an empty vector.
    std::vector<i32> live()
    {
        std::vector<i32> counts;
        i16 n = 0;
        unit_selection_entry *entries = gather_unit_selection(0, &n);
        for (i16 i = 0; entries && i < n; i++) counts.push_back(entries[i].current_count);
        if (entries) dispose_pointer(entries);
        return counts;
    }
};

} // namespace

TEST(UnitSelectionPanel, opens_only_for_the_local_captain_of_a_trading_pre_game)
{
    struct opening_case {
        const char *name;
        void (*change)(panel_world &);
        bool opens;
    };
    // Apart from the last, each case alters one condition of the first, so a wrong result points
    // at that condition.
    const opening_case cases[] = {
        {"the captain of a trading pre-game", [](panel_world &) {}, true},
        {"no trading", [](panel_world &w) { w.game.parameter_flags = 0; }, false},
        {"the game has started", [](panel_world &w) { w.game.game_state = game_state_timed; }, false},
        {"film playback", [](panel_world &w) { w.game.game_kind = game_kind_film; }, false},
        {"no local team", [](panel_world &) { local_team_index = NONE; }, false},
        {"a team mate who is not captain", [](panel_world &) { local_player_index = 1; }, false},
        {"a captain whose types are all fixed", [](panel_world &) { local_team_index = 1; local_player_index = 2; }, true},
    };
    for (const opening_case &c : cases) {
        SCOPED_TRACE(c.name);
        panel_world w;
        // These globals outlive the fixture, so they are saved once it has set up its players and
        // put back before the next case builds its own.
        i16 saved_player = local_player_index, saved_team = local_team_index;
        c.change(w);
        open_unit_selection_panel();
        // Team 1 has its 'tunt' entry: the panel opens with nothing tradeable.
        EXPECT_EQ(w.window() != nullptr, c.opens);
        // A null rectangle is allowed when only the open or closed answer is wanted.
        EXPECT_EQ(get_unit_selection_panel_bounds(nullptr), c.opens ? 1 : 0);
        EXPECT_EQ(get_interface_panels_shown(), !c.opens);
        EXPECT_EQ(get_group_bar_shown(), !c.opens);
        // This also runs when the panel never opened; closing it then must leave both bars shown.
        close_unit_selection_panel();
        EXPECT_TRUE(get_interface_panels_shown());
        EXPECT_TRUE(get_group_bar_shown());
        local_player_index = saved_player;
        local_team_index = saved_team;
    }
    {
        SCOPED_TRACE("no dialog tag");
        panel_world w("%d points left", false);
        // Hiding the bar first tells restoring apart from simply showing: a failed opening has to
        // leave it hidden.
        show_group_bar(false);
        open_unit_selection_panel();
        EXPECT_EQ(w.window(), nullptr);
        EXPECT_TRUE(get_interface_panels_shown());
        EXPECT_FALSE(get_group_bar_shown());  // as it was
        clear_error();
    }
}

TEST(UnitSelectionPanel, rows_limits_and_points_left_follow_the_counts)
{
    panel_world w;
    open_unit_selection_panel();
    ASSERT_NE(w.window(), nullptr);
    rectangle bounds;
    ASSERT_EQ(get_unit_selection_panel_bounds(&bounds), 1);
    EXPECT_EQ(bounds.left, 0);
    EXPECT_EQ(bounds.top, 0);
    EXPECT_EQ(bounds.right, 600);

    // Rows of tradeable types are shown; the fixed type's row is hidden but carries its count.
    for (i32 row = 0; row < 3; row++) EXPECT_TRUE(is_dialog_item_visible(w.window(), i16(12 + 4 * row))) << row;
    // Row 3 is the fixed type; rows 4 to 7 have no entry at all.
    for (i32 row = 3; row < 8; row++)
        for (i32 k = 0; k < 4; k++) EXPECT_FALSE(is_dialog_item_visible(w.window(), i16(12 + 4 * row + k))) << row;
    EXPECT_FALSE(is_dialog_item_visible(w.window(), 2));
    EXPECT_FALSE(is_dialog_item_enabled(w.window(), 2));
    EXPECT_EQ((std::vector<i32>{w.value(0), w.value(1), w.value(2), w.value(3)}), (std::vector<i32>{2, 1, 1, 1}));
    // 0 points left: each type can only trade against the others.
    EXPECT_EQ((std::vector<i32>{w.upper(0), w.upper(1), w.upper(2), w.upper(3)}), (std::vector<i32>{2, 1, 1, 1}));

    // Lowering 'tunt' frees 10 points: 'tun2' may rise by 3, but not past its 3 markers.
    w.set(0, 1);
    // A limit is the count plus what the points left can buy, capped by the markers. With 10 left,
    // 'tunt' gets 1 + 10/10 = 2 and 'tun2' 1 + 10/3 = 4, cut to 3.
    EXPECT_EQ((std::vector<i32>{w.upper(0), w.upper(1), w.upper(2)}), (std::vector<i32>{2, 3, 1}));
    w.set(0, 0);
    // Now 20 are left: 'tunt' gets 0 + 2 = 2, while 'tun2' could reach 7 but stays at 3.
    EXPECT_EQ((std::vector<i32>{w.upper(0), w.upper(1), w.upper(2)}), (std::vector<i32>{2, 3, 1}));
    // Raising 'tun2' to 3 spends 6 of the 20: 'tunt' can come back to 1 only.
    w.set(1, 3);
    // 14 points are left, and 14/10 buys one 'tunt'.
    EXPECT_EQ((std::vector<i32>{w.upper(0), w.upper(1), w.upper(2)}), (std::vector<i32>{1, 3, 1}));
    // A type of cost 0 is never raised.
    w.set(2, 2);
    // The type has a second marker, but its limit stays at its count, so the 2 is put back to 1.
    EXPECT_EQ(w.value(2), 1);

    unit_selection_panel_item_hit(w.window(), 3);  // reset
    EXPECT_EQ((std::vector<i32>{w.value(0), w.value(1), w.value(2), w.value(3)}), (std::vector<i32>{2, 1, 1, 1}));
    EXPECT_EQ((std::vector<i32>{w.upper(0), w.upper(1), w.upper(2)}), (std::vector<i32>{2, 1, 1}));
}

TEST(UnitSelectionPanel, accept_sends_once_and_places_the_counts_close_sends_nothing)
{
    {
        panel_world w;
        open_unit_selection_panel();
        ASSERT_NE(w.window(), nullptr);
        w.set(0, 1);
        w.set(1, 3);  // 10 + 9 + 0 = 19 of the panel's 23: the fill finds nothing more that fits
        unit_selection_panel_item_hit(w.window(), 1);
        EXPECT_EQ(w.window(), nullptr);
        EXPECT_TRUE(get_interface_panels_shown());
        EXPECT_EQ(w.sent(), 1);
        // The 33 behind the next check is 2 × 10 + 3 + 0 + 10 as the map was placed, and the 29 is
        // 10 + 9 + 0 + 10 for these counts.
        EXPECT_EQ(w.live(), (std::vector<i32>{1, 3, 1, 1}));
        // The placement's budget also counts the fixed type's unit: 33 - 29.
        EXPECT_EQ(get_team_points_left(0), 4);
        commit_unit_selection_panel();  // the countdown's end finds it closed
        EXPECT_EQ(w.sent(), 0);
    }
    {
        panel_world w;
        open_unit_selection_panel();
        ASSERT_NE(w.window(), nullptr);
        w.set(0, 0);
        // Item 2 is hidden and disabled in the dialog, yet its hit is still handled and closes the
        // panel without sending.
        unit_selection_panel_item_hit(w.window(), 2);
        EXPECT_EQ(w.window(), nullptr);
        commit_unit_selection_panel();
        EXPECT_EQ(w.sent(), 0);
        EXPECT_EQ(w.live(), (std::vector<i32>{2, 1, 1, 1}));
    }
    {
        // The countdown's end sends the counts as they stand; fill spends what is left.
        panel_world w;
        open_unit_selection_panel();
        w.set(0, 0);
        commit_unit_selection_panel();
        EXPECT_EQ(w.sent(), 1);
        // The 20 points freed by lowering 'tunt' to 0 buy both units back. Filling 'tun2' first
        // would have given 1, 3 instead of 2, 1.
        EXPECT_EQ(w.live(), (std::vector<i32>{2, 1, 1, 1}));
        EXPECT_EQ(get_team_points_left(0), 0);
    }
}

TEST(UnitSelectionPanel, a_non_captains_placement_changes_nothing)
{
    panel_world w;
    // One count per entry in entry order, with the fixed type included.
    const u16 counts[] = {0, 1, 1, 1};
    // The steps of sent() are written out here because that helper stamps player 0. The command is
    // still received with 1, so the sender's right to place units is not judged at that point.
    ASSERT_GT(issue_unit_placement_command(0, 4, counts), 0);
    void *command = get_next_outgoing_command();
    ASSERT_NE(command, nullptr);
    set_command_player(command, 1);  // player 1 is on team 0 but not its captain
    set_command_time(command, 1);
    ASSERT_EQ(receive_command(command), 1);
    execute_commands(1);
    EXPECT_EQ(w.live(), (std::vector<i32>{2, 1, 1, 1}));
}

TEST(UnitSelectionPanel, points_left_use_the_data_format_only_when_it_takes_one_integer)
{
    struct format_case {
        const char *format;
        const char *shown;
    };
    // A format is used only if it holds exactly one %d or %i, with flags, a width or %% allowed.
    // "%+5i" pads +12 to five characters. Anything else, such as a precision, a length modifier or
    // a second conversion, is shown as plain text with a space and the number after it. With only
    // an integer passed, printf would take %s or %n as a pointer.
    const format_case cases[] = {
        {"%d points", "12 points"},
        {"%+5i left", "  +12 left"},
        {"100%% %d", "100% 12"},
        {"%s", "%s 12"},
        {"%n", "%n 12"},
        {"%d %d", "%d %d 12"},
        {"%ld", "%ld 12"},
        {"%.3d", "%.3d 12"},
        {"no number", "no number 12"},
        {"ends %", "ends % 12"},
    };
    for (const format_case &c : cases) {
        char out[64];
        format_points_left(c.format, 12, out, sizeof(out));
        EXPECT_STREQ(out, c.shown) << c.format;
    }
}

TEST(UnitSelectionPanel, stat_controls_make_and_free_their_record)
{
    clear_control_types();
    register_custom_control_types();
    control_definition definition = {};
    definition.type = 'STAT';
    definition.id = 5;
    control_creation_data creation = {&definition, ""};
    // Creation returns the record's address as an integer, and 0 would mean failure.
    uintptr_t made = stat_control_proc(control_message_create, nullptr, 5, &creation);
    ASSERT_NE(made, 0u);
    const stat_control_record *record = reinterpret_cast<const stat_control_record *>(made);
    EXPECT_STREQ(record->title, "");
    // The selector and both collections start at -1 because nothing has filled them in yet.
    EXPECT_EQ(record->row_selector, -1);
    EXPECT_EQ(record->first_collection, -1);
    EXPECT_EQ(record->second_collection, -1);
    EXPECT_EQ(record->text_color.red, 0xFFFF);
    EXPECT_EQ(record->text_color.flags, 0);
    EXPECT_EQ(record->icon_collection, -1);  // no 'isb6' here
    // Destroying takes the address of the stored value and sets it to 0. The record must not be
    // read after that, so its fields are checked first.
    uintptr_t data = made;
    stat_control_proc(control_message_destroy, nullptr, 5, &data);
    EXPECT_EQ(data, 0u);
    // Nothing fills the record, so drawing draws nothing and needs no item.
    draw_stat_control(nullptr, 5, nullptr);
    // Other messages go to the default procedure, which answers a focus query with 0.
    EXPECT_EQ(stat_control_proc(control_message_focus, nullptr, 5, nullptr), default_control_proc(control_message_focus, nullptr, 5, nullptr));
}

// Points past 16 bits: 36000 points of units, all of them given back; a
// 16-bit sum would leave a negative balance and an upper limit below 0.
TEST(UnitSelectionPanel, large_armies_keep_their_points)
{
    // Three plain markers and one flagged make 3 of 4 at 12000 each. The limit of 3 therefore
    // comes from the points and not from the markers.
    panel_world w("%d points left", true,
        unit_palette_line("tun2", 2, 0) + unit_markers_along(2, 3, 512) + unit_markers_along(2, 1, 640, "flags 1"),
        12000);
    open_unit_selection_panel();
    ASSERT_NE(w.window(), nullptr);
    EXPECT_EQ(w.value(0), 3);
    EXPECT_EQ(w.upper(0), 3);
    // All 36000 points come back, more than the 32767 a signed 16-bit number holds, and
    // 36000/12000 gives 3.
    w.set(0, 0);
    EXPECT_EQ(w.upper(0), 3);
    // One unit leaves 24000 points, so the limit is 1 + 2 = 3 again.
    w.set(0, 1);
    EXPECT_EQ(w.upper(0), 3);
    commit_unit_selection_panel();
    EXPECT_EQ(w.sent(), 1);
    // Fill spends the 24000 left again.
    EXPECT_EQ(w.live()[0], 3);
    EXPECT_EQ(get_team_points_left(0), 0);
}
