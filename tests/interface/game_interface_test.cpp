/*
 * Checks the in-game interface at two depths. The first tests call plain functions and compare
 * tally icons, chooser heights, panel flags and menu refusals with worked tables. The rest build
 * the real dialogs from content files inside a small selection world and a GL context, click their
 * items, step a frame counter by hand, and then look at pixels, pressed buttons and the commands
 * sent. A click takes effect on the next input pass, and fades move on as the counter does, so
 * most tests settle before they look. Hooks for the frame source, the sounds and the shell loop
 * are global and are put back in TearDown.
 */
#include "interface/game_interface.h"

#include "core/game_data.h"
#include "game/shell.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies just the filled part of the row, so one vector comparison checks both the number of icons
// and their order. A row with a count of zero gives an empty vector.
std::vector<i16> icons(i32 count, i32 flag, i32 special)
{
    const tally_icon_row row = build_tally_icons(count, flag, special);
    return std::vector<i16>(row.sequences, row.sequences + row.count);
}

TEST(GameInterface, TallyIconsCountHundredsTwentyFivesFivesAndOnes)
{
    const i16 S = TALLY_SPECIAL_ICON;
    // 137 is one hundred (42), one twenty-five (41), two fives (38) and two ones (34). A row holds
    // twelve icons: 1300 would need thirteen hundreds and is cut to twelve. The flag's icon 43
    // goes in front and takes a place of its own, which leaves eleven hundreds.
    const struct {
        i32 count, flag, special;
        std::vector<i16> expected;
    } cases[] = {
        {137, 0, 0, {42, 41, 38, 38, 34, 34}},
        {1300, 0, 0, {42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42}},
        {1300, 1, 3, {43, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42}},  // no room for the special item
        {4, 7, 1, {43, 34, 34, 34, 34, S}},                                // the flag counts once
        {0, 0, 0, {}},
        {-5, 1, 1, {}},                                                    // a negative tally shows nothing
    };
    for (const auto &c : cases) EXPECT_EQ(icons(c.count, c.flag, c.special), c.expected) << c.count;
}

TEST(GameInterface, PlayerChooserHeightStaysBetweenOneRowAndTheRoomLeft)
{
    // The expected heights fit a row two pixels taller than row_height. For 14 and 3 rows that is
    // (3 + 1) * 16 = 64, and 30 rows would need 496 but get the 100 there is. The floor of one row
    // wins over the room, so a room of -50 still gives 16. A height of -9 falls back to one pixel
    // a row, so four rows give 4.
    const struct {
        i32 row_height, rows, room, expected;
    } cases[] = {
        {14, 3, 400, 64},   // rows + 1
        {14, 0, 400, 32},   // at least two rows
        {14, 30, 100, 100}, // held to the room left
        {14, 3, -50, 16},   // no room: still one row
        {-9, 3, 400, 4},    // a broken row height: one pixel a row
    };
    for (const auto &c : cases)
        EXPECT_EQ(player_chooser_height(c.row_height, c.rows, c.room), c.expected)
            << c.row_height << " " << c.rows << " " << c.room;
}

TEST(GameInterface, PanelsStepAndTheMapRisesWhenTheyHide)
{
    // The shown flags belong to the interface and not to a fixture, so the test sets all three
    // itself before it measures or steps anything.
    show_interface_panels(true);
    show_group_bar(true);
    show_command_bar(true);
    const i32 with_bars = get_top_bars_bottom();
    // Both, group bar hidden, both hidden, both.
    const bool expected[][2] = {{false, true}, {false, false}, {true, true}};
    for (const auto &e : expected) {
        step_interface_panels();
        EXPECT_EQ(get_group_bar_shown(), e[0]);
        EXPECT_EQ(get_command_bar_shown(), e[1]);
    }
    // Panel 0 is the panels as a whole and panel 1 the command bar, as the checks after the
    // toggles show. With the panels hidden the group bar still counts towards the bottom edge;
    // once it is hidden too, the margin of 8 is all that is left.
    toggle_interface_panel(0);
    EXPECT_FALSE(get_interface_panels_shown());
    EXPECT_LT(get_top_bars_bottom(), with_bars);
    show_group_bar(false);
    EXPECT_EQ(get_top_bars_bottom(), 8);
    toggle_interface_panel(0);
    toggle_interface_panel(1);
    EXPECT_TRUE(get_interface_panels_shown());
    EXPECT_FALSE(get_command_bar_shown());
    // Leaves all the bars shown again for whatever test runs next in the same process. The panels
    // themselves came back with the second toggle of panel 0.
    show_group_bar(true);
    show_command_bar(true);
}

TEST(GameInterface, GameMenuRefusedOutsideTheGameState)
{
    // Drops a state change that an earlier test may have left pending, since a pending change
    // refuses the menu whatever the current state is.
    shell_clear_globals();
    test_game game(game_kind_local);
    game.shell_state = shell_state_main_menu;
    EXPECT_TRUE(game_menu_refused());
    EXPECT_EQ(run_game_menu(), 0);
    EXPECT_FALSE(open_game_menu());
    game.shell_state = shell_state_game;
    EXPECT_FALSE(game_menu_refused());
    // A state change on its way (a disconnect, a quit) refuses it again.
    shell_set_next_state(shell_state_main_menu);
    EXPECT_TRUE(game_menu_refused());
    // The requested change to the main menu was never carried out, so it is cleared here and does
    // not refuse the menu in later tests.
    shell_clear_globals();
}

}  // namespace

// ---- The bars on screen, built from the demo's own dialogs and pictures ----

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/unit_orders.h"
#include "dialogs/buttons.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/statistics_controls.h"
#include "world/mesh.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "interface/keyboard_configurations.h"
#include "interface/overhead_map.h"
#include "kit/data_kinds.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "support/dialog_fixture.h"
#include "support/gl_test_context.h"
#include "support/input_script.h"
#include "support/selection_world.h"
#include "dialogs/simple_controls.h"
#include "world/collections.h"
#include "units/monster_definitions.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

// Registered while globals are initialized, so that it is in place before the tests run. The
// variable exists to make the call happen; googletest owns the environment and deletes it.
const auto *const input_environment = ::testing::AddGlobalTestEnvironment(new_input_thread_environment());

// A file that can't be opened gives an empty string and no failure of its own, so it is left to
// the caller's parser to report the problem.
std::string content_file(const std::string &name)
{
    std::ifstream in(std::filesystem::path(KEST_CONTENT_DIR) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the tag with no data first and then fills the data from the collection's text, with the
// folder passed along for the files that the text refers to. EXPECT is used because a function
// that returns a value can't hold an ASSERT; the problem text is printed if the build fails.
kit_tag content_collection(tag code, const std::string &name)
{
    kit_tag collection = make_kit_tag('.256', name, {}, code, 4);
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(content_file("ingame/" + name), std::string(KEST_CONTENT_DIR) + "/ingame",
        &collection.data, &problem))
        << problem;
    return collection;
}

// The same steps as content_collection, but with both the text and its folder under
// units/pictures.
kit_tag unit_picture(tag code, const std::string &name)
{
    kit_tag collection = make_kit_tag('.256', name, {}, code, 4);
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(content_file("units/pictures/" + name),
        std::string(KEST_CONTENT_DIR) + "/units/pictures", &collection.data, &problem))
        << problem;
    return collection;
}

// The demo's in-game dialogs and pictures, as the kit writes them.
std::vector<kit_tag> in_game_tags()
{
    // The codes given here are the ones the tests look up later: 'pfoo', 'pgre' and 'igrn' through
    // get_collection, and 'thin' through the mesh header. The 'thin' text has two lines, which is
    // where the two rows in the hints test come from.
    std::vector<kit_tag> tags = {content_collection('IGam', "ingame_bars.collection"),
        unit_picture('pfoo', "footman_portrait.collection"), unit_picture('pgre', "grenadier_portrait.collection"),
        unit_picture('igrn', "grenade_item.collection"),
        content_collection('IPau', "game_menu.collection"), content_collection('IHin', "hints.collection"),
        content_collection('infs', "statistics.collection"),
        make_dialog_tag('diba', content_file("interface/loading.dialog")),
        make_kit_text_tag('stli', "hints", "Cross at the fords.\r\nMind the powder.\r\n", 'thin')};
    const std::pair<tag, const char *> dialogs[] = {{'cbel', "picture_bar"}, {'riba', "right_bar"}, {'maba', "top_bar"},
        {'unsb', "group_bar"}, {'mabu', "map_button"}, {'bobb', "command_bar"}, {'padi', "game_menu"},
        {'hidi', "hints"}, {'pocr', "statistics_chooser"}, {'plig', "player_chooser"}};
    for (const auto &[code, name] : dialogs)
        tags.push_back(make_dialog_tag(code, content_file(std::string("ingame/") + name + ".dialog")));
    return tags;
}

// The clock of the dialogs' fades while a Bars test runs. It moves when a test steps it and not
// with real time, so the same number of steps gives the same opacity on a slow machine.
u32 bars_frame = 100;
u32 bars_frame_source() { return bars_frame; }

// What a modal pass of the game menu does, in place of the shell's loop.
std::function<void(i32 pass)> on_menu_pass;
i32 menu_passes = 0;
// Stands in for one turn of the shell's loop while the menu is open: it steps the clock, moves the
// fades, sends an empty input and then calls the test's hook. Input goes before the hook, so a
// click made by the hook in pass 3 is handled in pass 4, whose hook still runs.
i32 menu_pass()
{
    // The menu is not drawn here: its fade is let go as a drawn frame would.
    clear_dialogs_dirty_state_without_drawing(get_game_interface_dialog(bar_game_menu));
    bars_frame += 1;
    update_dialog_animations();
    clear_dialogs_animating();
    action_queue_record nothing = {};
    // The cursor is far off the screen and there is no key or character, so the pass touches no
    // control and merely lets waiting hits through.
    nothing.cursor_x = nothing.cursor_y = -1000;
    nothing.key_code = NO_KEY_CODE;
    nothing.typed_character = -1;
    dispatch_dialog_event(&nothing);
    // The hook gets the pass number counted from zero. Hooks capture a test's locals by reference
    // and are not reset by the fixture, so each test that may open the menu has to set its own
    // first; calling an empty std::function throws.
    on_menu_pass(menu_passes++);
    // A menu left open by a fault would run for ever.
    if (menu_passes > 200) shell_set_next_state(shell_state_quit);
    return 0;
}

// Interface sounds in the order they were asked for. SetUp empties the list and points the sound
// seam at the recorder below, so a test can compare the whole sequence.
std::vector<i16> interface_sounds;
void record_interface_sound(i16 index) { interface_sounds.push_back(index); }

// Puts the demo's bars on a 640 by 480 screen over a plain blue background that stands for the
// world. It adds helpers to step frames, click items and read pixels. The units, the selection and
// the log of sent commands come from selection_world.
class Bars : public selection_world {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(make_gl_test_context());
        // The tags have to be in place before the base class sets up its world, because the
        // interface finds its dialogs and pictures among them.
        extra_tags = in_game_tags();
        selection_world::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be asked for here before going on with a half-made world.
        if (HasFatalFailure()) return;
        choose_screen_mode(NONE, NONE);
        // The pixel positions in the tests, the overlay size and the row flip in pixel() all
        // assume this screen size.
        ASSERT_EQ(get_screen_width(), 640);
        game->shell_state = shell_state_game;
        // The control types have to be known before the dialogs that use them are created further
        // down.
        register_custom_control_types();
        bars_frame = 100;
        dialog_frame_counter_source = bars_frame_source;
        interface_sounds.clear();
        play_interface_sound_seam = record_interface_sound;
        menu_passes = 0;
        initialize_overhead_map();
        initialize_game_interface_for_new_map(true);
        ASSERT_NE(get_game_interface_dialog(bar_top), nullptr) << world->log();
        // Lets the fades that start with the new bars run out, so each test begins with fully
        // drawn bars.
        settle();
    }
    void TearDown() override
    {
        // The interface goes first, while the dialogs and control types it uses still exist; then
        // the remaining dialogs, the map and the types. The GL context goes last.
        dispose_game_interface();
        dispose_all_dialogs();
        dispose_overhead_map();
        clear_control_types();
        dialog_frame_counter_source = nullptr;
        // Tests that open the menu replace the shell's loop step with menu_pass, so the real one
        // is put back here for all of them.
        dialog_shell_iterate = shell_iterate;
        play_interface_sound_seam = nullptr;
        selection_world::TearDown();
        dispose_gl_test_context();
    }
    // A second of drawn frames: the bars' fades run out.
    static void settle()
    {
        for (i32 i = 0; i < 45; i++) next_frame();
    }
    static void next_frame()
    {
        // The counter moves first, so that the fades updated in this same call already see the new
        // frame. The bars are brought up to date before the fades, and drawing comes last so that
        // the pixels show the result of both.
        bars_frame += 1;
        draw_game_interface();
        update_dialog_animations();
        draw();
    }
    // A pass of input with nothing in it: a clicked button's hit arrives.
    static void deliver()
    {
        clear_dialogs_animating();
        action_queue_record nothing = make_input(-1000, -1000);
        dispatch_dialog_event(&nothing);
    }
    static void draw()
    {
        // Blue is the colour world_shows looks for: a pixel that no dialog covers keeps it.
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        redraw_dirty_dialogs();
        opengl_begin_overlay(640, 480);
        draw_dialog_bitmaps();
        opengl_end_overlay();
        glFinish();
    }
    static std::array<i32, 3> pixel(i32 x, i32 y)
    {
        u8 rgba[4];
        // GL counts rows from the bottom and the tests count from the top, so row 0 on screen is
        // row 479 here. This reads what the last draw left; it does not draw by itself.
        glReadPixels(x, 479 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }
    static bool world_shows(const std::array<i32, 3> &p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; }
    // Edits the player's live selection list directly instead of going through the pointer. The
    // list is cleared first, so it ends up with exactly these units in this order, and an empty
    // list leaves nothing selected.
    static void select_only(std::initializer_list<i16> units)
    {
        clear_selection();
        auto *current = const_cast<selection_list *>(get_selection());
        for (i16 unit : units) selection_list_change(current, unit, selection_add);
    }
    // Presses the item and then runs the empty pass that hands its hit to the interface, so the
    // effect is there on return. The window may be gone by then, as with a button that closes its
    // own dialog. A failed ASSERT here leaves this helper but not the calling test.
    static void click(game_interface_bar which, i16 item)
    {
        dialog *window = get_game_interface_dialog(which);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(click_dialog_item(window, nullptr, item));
        deliver();
    }
    // For an item that is no button the answer is a colour that is neither white nor black, so a
    // check for either one fails instead of passing by chance.
    static rgb_color label_color(game_interface_bar which, i16 item)
    {
        const button_record *record = get_button_record(get_game_interface_dialog(which), item);
        return record ? record->label_color : rgb_color{1, 1, 1, 1};
    }
    static bool white(const rgb_color &c) { return c.red == 65535 && c.green == 65535 && c.blue == 65535; }
    static bool black(const rgb_color &c) { return c.red == 0 && c.green == 0 && c.blue == 0; }
};

TEST_F(Bars, set_twice_presses_nothing_and_a_stored_group_whitens_its_button)
{
    // A second "Set" cancels the first.
    click(bar_groups, 1);
    EXPECT_TRUE(game_interface_button_pressed(bar_groups, 1));
    click(bar_groups, 1);
    for (i16 k = 1; k <= 11; k++) EXPECT_FALSE(game_interface_button_pressed(bar_groups, k)) << k;

    // "Set" then button 4 stores the selection as group 2, for every machine.
    select_only({own[0], own[1]});
    settle();
    // Reading the sent commands also takes them out, so this call throws away whatever came before
    // and the next one holds just what the clicks below cause.
    sent();
    click(bar_groups, 1);
    click(bar_groups, 4);
    EXPECT_TRUE(game_interface_button_pressed(bar_groups, 4));
    EXPECT_FALSE(game_interface_button_pressed(bar_groups, 1));
    EXPECT_TRUE(white(label_color(bar_groups, 4)));
    const std::vector<sent_command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, store_group_command);
    // Button 3 is group 1, so button 4 is group 2: the command carries the group's number and not
    // the button's.
    EXPECT_EQ(commands[0].word(2), 2);
    EXPECT_EQ(commands[0].units, (std::vector<i16>{own[0], own[1]}));
    ASSERT_NE(get_stored_selection(2), nullptr);
    EXPECT_EQ(get_stored_selection(2)->count, 2);

    // The next refresh keeps it white and the empty groups black.
    click(bar_groups, 3);
    EXPECT_TRUE(white(label_color(bar_groups, 4)));
    EXPECT_TRUE(black(label_color(bar_groups, 3)));
    EXPECT_TRUE(black(label_color(bar_groups, 11)));
    EXPECT_EQ(selected(), std::vector<i16>{}) << "group 1 is empty: recalling it leaves nothing selected";

    // Button 4 without "Set" calls the group back.
    click(bar_groups, 4);
    EXPECT_EQ(selected(), (std::vector<i16>{own[0], own[1]}));
    EXPECT_TRUE(sent().empty()) << "recalling sends nothing";
}

TEST_F(Bars, tally_icons_of_137_form_a_row_ending_at_the_top_bar_edge)
{
    // The tally row is worked out from the unit's experience: 100 + 25 + 5 + 5 + 1 + 1 is 137,
    // which makes six icons.
    get_monster(own[0])->experience = 137;
    select_only({own[0]});
    settle();
    ASSERT_EQ(get_tally_icon_count(), 6);
    draw();
    rectangle top = {};
    get_dialog_rectangle(get_game_interface_dialog(bar_top), &top);
    // Right to left: ones (white), ones, fives (green), fives, a twenty-five (blue), a hundred (yellow).
    const std::array<i32, 3> expected[] = {{234, 203, 46}, {54, 117, 203}, {78, 156, 78}, {78, 156, 78},
        {255, 255, 255}, {255, 255, 255}};
    i32 right = top.right - 5;
    // Icon 0 is the leftmost, so the walk starts at the icon beside the bar's edge and goes left.
    // Each icon's right edge must lie 5 pixels left of its neighbour's left edge, so a wrong width
    // shows up at the next icon.
    for (i16 i = 5; i >= 0; i--) {
        rectangle icon = {};
        get_dialog_rectangle(get_tally_icon_dialog(i), &icon);
        EXPECT_EQ(icon.right, right) << "icon " << i;
        EXPECT_EQ(icon.top, 4);
        const std::array<i32, 3> seen = pixel((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
        for (i32 c = 0; c < 3; c++) EXPECT_NEAR(seen[c], expected[i][c], 12) << "icon " << i << " channel " << c;
        right = icon.left - 5;
    }

    // Hidden panels take the icons with them.
    show_interface_panels(false);
    settle();
    draw();
    rectangle last = {};
    get_dialog_rectangle(get_tally_icon_dialog(5), &last);
    // The icons start at row 4, so row 10 at the last icon's middle was covered by it before the
    // panels were hidden.
    EXPECT_TRUE(world_shows(pixel((last.left + last.right) / 2, 10)));
}

// The portrait's corner, where the footman's steel cap and the grenadier's
// dark cap band show; the empty corner shows the item bar's brown.
constexpr i32 PORTRAIT_X = 48, PORTRAIT_Y = 31;
constexpr std::array<i32, 3> FOOTMAN_CAP = {156, 164, 179}, GRENADIER_BAND = {54, 39, 23}, ITEM_BAR = {85, 62, 35};

// Allows 12 steps of difference in each channel. That still tells the three colours apart: the
// grenadier's band has red up to 66 and the item bar red from 73, though their blues are just 12
// apart.
bool near(const std::array<i32, 3> &seen, const std::array<i32, 3> &expected)
{
    for (i32 c = 0; c < 3; c++)
        if (std::abs(seen[c] - expected[c]) > 12) return false;
    return true;
}

// Bars with a portrait given to two kinds of unit. The definitions are changed after the base
// set-up because they are part of the world it loads.
struct Portrait : Bars {
    i16 footman = NONE, grenadier = NONE;
    void SetUp() override
    {
        Bars::SetUp();
        if (HasFatalFailure()) return;
        // own[0..2] are one kind, own[3] another.
        get_monster_definition(get_monster(own[0])->definition_index)->portrait_collection_index = get_collection('pfoo');
        get_monster_definition(get_monster(own[3])->definition_index)->portrait_collection_index = get_collection('pgre');
        // If a picture were not loaded, both the definition and the expected value would be NONE
        // and the comparisons in the tests would pass without a portrait, so this is ruled out
        // first.
        ASSERT_NE(get_collection('pfoo'), NONE);
        ASSERT_NE(get_collection('pgre'), NONE);
    }
    // Draws without stepping the frame counter, so looking at the corner does not move a fade
    // along.
    std::array<i32, 3> corner()
    {
        draw();
        return pixel(PORTRAIT_X, PORTRAIT_Y);
    }
    static dialog *portrait() { return get_game_interface_dialog(bar_portrait); }
};

TEST_F(Portrait, shows_the_selected_kind_and_fades_through_to_the_next)
{
    EXPECT_TRUE(near(corner(), ITEM_BAR)) << "nothing selected: the corner is the item bar's";

    select_only({own[0]});
    settle();
    EXPECT_EQ(portrait()->opacity, 1.0f);
    EXPECT_TRUE(near(corner(), FOOTMAN_CAP));

    // Another kind: the footman fades out first, still himself, then the grenadier comes in.
    select_only({own[3]});
    // A single frame catches the fade on its way: the opacity has begun to fall but the picture
    // has not been changed yet. The settle below is long enough for both the fade out and the fade
    // in.
    next_frame();
    EXPECT_LT(portrait()->opacity, 1.0f);
    EXPECT_EQ(portrait()->background_collection, get_collection('pfoo'));
    settle();
    EXPECT_EQ(portrait()->background_collection, get_collection('pgre'));
    EXPECT_EQ(portrait()->opacity, 1.0f);
    EXPECT_TRUE(near(corner(), GRENADIER_BAND));

    // Several units: the first one's; a kind without a portrait, or nothing
    // selected, leaves the last portrait up.
    select_only({own[0], own[3]});
    settle();
    EXPECT_TRUE(near(corner(), FOOTMAN_CAP));
    // Takes the portrait away from the second kind. The footman is up from the selection before,
    // so both turns of the loop must find him still there at full opacity.
    get_monster_definition(get_monster(own[3])->definition_index)->portrait_collection_index = NONE;
    for (const std::initializer_list<i16> &units : {std::initializer_list<i16>{own[3]}, std::initializer_list<i16>{}}) {
        select_only(units);
        settle();
        EXPECT_EQ(portrait()->opacity, 1.0f);
        EXPECT_TRUE(near(corner(), FOOTMAN_CAP));
    }
}

TEST_F(Portrait, hidden_panels_take_it_at_once_and_showing_them_brings_it_back_late)
{
    select_only({own[3]});
    settle();
    ASSERT_TRUE(near(corner(), GRENADIER_BAND));

    show_interface_panels(false);
    // No frame has been stepped since the call, so hiding the panels has to clear the opacity
    // itself and can't leave it to a fade.
    EXPECT_EQ(portrait()->opacity, 0.0f) << "gone at once, not faded";
    settle();
    EXPECT_TRUE(world_shows(corner()));
    // Selecting while hidden puts nothing up.
    select_only({own[0]});
    settle();
    EXPECT_EQ(portrait()->opacity, 0.0f);

    // Shown again: the picture is read anew and waits for the bars.
    show_interface_panels(true);
    // Twenty frames are fewer than the 45 of a settle: the portrait must still be held back after
    // them and fully in after the settle that follows.
    for (i32 i = 0; i < 20; i++) next_frame();
    EXPECT_EQ(portrait()->opacity, 0.0f) << "held back while the bars come in";
    settle();
    EXPECT_EQ(portrait()->opacity, 1.0f);
    // The grenadier was up when the panels went away, so seeing the footman proves that the
    // selection made while they were hidden is the one shown.
    EXPECT_TRUE(near(corner(), FOOTMAN_CAP));
}

// The item bar hands the selection to its special ability: one aimed by a
// click readies the pointer with the ability's prompt; one that needs no
// aim is ordered at once; without one, or for units the player may not
// order, the click does nothing.
TEST_F(Bars, the_item_bar_readies_the_selections_special_ability)
{
    monster_definition *kind = get_monster_definition(get_monster(own[0])->definition_index);
    ASSERT_GE(kind->attack_count, 1);
    // Uses the first free attack slot, so that the kind's own attacks stay as they are: with two
    // attacks the ability becomes attack 2 and the count 3. If all slots are taken, slot 0 is used
    // and the count becomes 1.
    const i16 attack = i16(kind->attack_count < MAXIMUM_MONSTER_ATTACKS ? kind->attack_count : 0);
    kind->attack_count = i16(attack + 1);
    monster_attack &ability = kind->attacks[attack];
    // Copies a working attack so that the other fields hold usable values; each case then replaces
    // the flags alone.
    ability = kind->attacks[0];
    // The first two rows differ in the extra bit 0x40. Without it the click changes the pointer
    // and sends nothing; with it general order 3 goes out at once and the pointer stays normal.
    // The other rows must do neither.
    const struct {
        const char *what;
        u16 flags;
        std::vector<i16> units;
        i16 mode;        // the pointer mode after the click
        i32 order;       // the general order sent, -1 none
    } cases[] = {
        {"aimed", MONSTER_ATTACK_SPECIAL_ABILITY, {own[0], own[1]}, pointer_mode_special_ability, -1},
        {"lasting", MONSTER_ATTACK_SPECIAL_ABILITY | 0x40, {own[0]}, pointer_mode_normal, 3},
        {"none", 0, {own[0]}, pointer_mode_normal, -1},
        {"enemy's", MONSTER_ATTACK_SPECIAL_ABILITY, {enemy}, pointer_mode_normal, -1},
        {"mixed kinds", MONSTER_ATTACK_SPECIAL_ABILITY, {own[0], own[3]}, pointer_mode_normal, -1},
        {"nothing selected", MONSTER_ATTACK_SPECIAL_ABILITY, {}, pointer_mode_normal, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ability.flags = c.flags;
        // The aimed case leaves the pointer readied, which would make the later cases start from
        // the wrong mode.
        set_pointer_mode(pointer_mode_normal);
        clear_selection();
        auto *current = const_cast<selection_list *>(get_selection());
        for (i16 unit : c.units) selection_list_change(current, unit, selection_add);
        // The list is filled by hand here, so the mark for a unit the player does not command has
        // to be set by hand as well.
        if (std::find(c.units.begin(), c.units.end(), enemy) != c.units.end()) current->flags |= SELECTION_FOREIGN;
        settle();
        sent();
        click(bar_item, 1);
        EXPECT_EQ(get_pointer_mode(), c.mode);
        const std::vector<sent_command> commands = sent();
        if (c.order < 0) {
            EXPECT_TRUE(commands.empty());
            continue;
        }
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].type, general_order_command);
        EXPECT_EQ(commands[0].word(2), c.order);
    }
}

// One of the player's units that spends ammunition shows its count at the
// end of the tally row, in the item's own picture; another side's unit, or
// a unit whose item has no picture, tells nothing.
TEST_F(Bars, a_single_units_ammunition_ends_the_tally_row_in_its_items_picture)
{
    monster_definition *kind = get_monster_definition(get_monster(own[0])->definition_index);
    ASSERT_GE(kind->attack_count, 1);
    kind->attacks[0].flags |= MONSTER_ATTACK_NEEDS_AMMUNITION;
    kind->item_collection_index = get_collection('igrn');
    // Both units get the same tally and ammunition, so a difference in their rows can't come from
    // these numbers. A tally of 6 is a five and a one, which makes two icons before the item is
    // added.
    for (i16 unit : {own[0], enemy}) {
        get_monster(unit)->experience = 6;
        get_monster(unit)->ammunition = 7;
    }
    const dialog_item *count = find_dialog_item(get_game_interface_dialog(bar_right), 3);
    ASSERT_NE(count, nullptr);
    // Reads the text afresh on each call, because the control's contents change with the selection
    // while the item pointer stays the same.
    auto count_text = [&] { return std::string(reinterpret_cast<const static_text_record *>(count->data)->text); };

    select_only({own[0]});
    settle();
    ASSERT_EQ(get_tally_icon_count(), 3) << "a five, a one and the item";
    const dialog *item = get_tally_icon_dialog(2);
    EXPECT_EQ(item->background_collection, get_collection('igrn'));
    EXPECT_EQ(count_text(), "7");
    rectangle bounds = {};
    get_dialog_rectangle(item, &bounds);
    EXPECT_EQ(rectangle_width(&bounds), 10) << "the icon takes its picture's size";
    draw();
    EXPECT_TRUE(near(pixel(bounds.left + 5, bounds.top + 8), {35, 35, 39})) << "the grenade's black";

    // Spent: the row shrinks and the count goes.
    get_monster(own[0])->ammunition = 0;
    select_only({own[1]});
    select_only({own[0]});
    settle();
    EXPECT_EQ(get_tally_icon_count(), 2);
    EXPECT_EQ(count_text(), "");

    // The enemy's grenades are not told.
    select_only({enemy});
    settle();
    EXPECT_EQ(get_tally_icon_count(), 2);
    EXPECT_EQ(count_text(), "");

    // Nor an item with no picture to show it by.
    get_monster(own[0])->ammunition = 7;
    kind->item_collection_index = NONE;
    select_only({own[0]});
    settle();
    EXPECT_EQ(get_tally_icon_count(), 2);
}

TEST_F(Bars, hidden_panels_lift_the_overhead_map_to_the_top)
{
    draw();
    EXPECT_FALSE(world_shows(pixel(300, 50))) << "the top bar covers the world";
    EXPECT_FALSE(world_shows(pixel(20, 100))) << "the group bar hangs below it";
    // 96 for the top bar, 24 for the group bar below it and a margin of 8 make 128. Each bar that
    // is hidden takes its own share away: 32 is left without the top bar, and 8 without either.
    EXPECT_EQ(get_top_bars_bottom(), 96 + 24 + 8);

    show_interface_panels(false);
    settle();
    draw();
    EXPECT_TRUE(world_shows(pixel(300, 50)));
    rectangle groups = {};
    get_dialog_rectangle(get_game_interface_dialog(bar_groups), &groups);
    EXPECT_EQ(groups.top, 0) << "the group bar slides up with the top bar";
    EXPECT_EQ(get_top_bars_bottom(), 24 + 8);

    show_group_bar(false);
    settle();
    draw();
    // With the top bar gone the group bar filled rows 0 to 23, so this pixel turns blue only when
    // the group bar is hidden as well.
    EXPECT_TRUE(world_shows(pixel(20, 10)));
    EXPECT_EQ(get_top_bars_bottom(), 8);

    show_interface_panels(true);
    show_group_bar(true);
    settle();
    EXPECT_EQ(get_top_bars_bottom(), 96 + 24 + 8);
}

// The game menu's title, item 12.
std::string menu_title(dialog *menu)
{
    const auto *text = reinterpret_cast<const static_text_record *>(get_control_data(menu, 12));
    return text ? std::string(text->text) : std::string("(none)");
}

TEST_F(Bars, escape_opens_the_menu_and_pauses_a_single_player_game_until_resume)
{
    keyboard_set_defaults(get_current_input_definition(), get_current_mouse_controls(), 0);
    set_input_sampling_enabled(true);
    // Empties the queue first, so that the one record expected below can only come from the
    // scripted key.
    flush_action_queue();
    script_key(SCANCODE_ESCAPE, true);
    script_publish();
    sample_input_tick();
    std::vector<action_queue_record> records;
    // Being static, the pointer can be used by a lambda that captures nothing, which is the kind
    // that converts to a plain function pointer. It is set to the local vector again on each run.
    static std::vector<action_queue_record> *collected;
    collected = &records;
    drain_action_queue([](action_queue_record *r) { collected->push_back(*r); });
    // The key is let go after the queue was drained and no further tick is sampled, so the release
    // adds no record but the key does not stay down in the script.
    script_key(SCANCODE_ESCAPE, false);
    script_publish();
    ASSERT_EQ(records.size(), 1u);

    bool paused_while_open = false, all_items_shown = false;
    on_menu_pass = [&](i32 pass) {
        dialog *menu = get_game_interface_dialog(bar_game_menu);
        // This holds in the last pass too, after the Resume hit has been handled: the dialog is
        // closed when the menu's loop has ended and not by the hit itself.
        ASSERT_NE(menu, nullptr);
        paused_while_open = game_globals->flags & GAME_FLAG_PAUSED;
        EXPECT_EQ(menu_title(menu), "Game paused");
        all_items_shown = true;
        for (i16 k : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11})
            all_items_shown = all_items_shown && is_dialog_item_visible(menu, k) && is_dialog_item_enabled(menu, k);
        // The menu stays up for a few passes before Resume, item 7, is clicked. Passes count from
        // zero, so the click comes in the fourth pass and its hit in the fifth.
        if (pass == 3) click_dialog_item(menu, nullptr, 7);
    };
    dialog_shell_iterate = menu_pass;
    // Does not return until the menu's loop is over, so all the checks after it see the state once
    // the menu has closed.
    EXPECT_TRUE(handle_in_game_key(&records[0]));
    EXPECT_TRUE(paused_while_open);
    EXPECT_TRUE(all_items_shown);
    EXPECT_EQ(menu_passes, 5) << "the click's hit arrives with the next pass";
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_PAUSED) << "Resume lets the game go on";
    EXPECT_EQ(get_game_interface_dialog(bar_game_menu), nullptr) << "the menu is closed";
    // The menu's opening, the button's own click, the menu's closing.
    EXPECT_EQ(interface_sounds, (std::vector<i16>{6, 5, 12}));
    EXPECT_EQ(game_globals->shell_state, shell_state_game);
    EXPECT_FALSE(shell_state_change_pending()) << "nothing was chosen";
}

TEST_F(Bars, the_menu_of_a_network_game_hides_the_saving_items_and_ends_when_the_shell_leaves_the_game)
{
    game->game_kind = game_kind_network;
    // The interface was set up for a local game, and what it hides or disables for a network game
    // is settled while it is being built, so it is built again after the kind has changed.
    dispose_game_interface();
    initialize_game_interface_for_new_map(true);
    EXPECT_FALSE(is_dialog_item_enabled(get_game_interface_dialog(bar_right), 2)) << "no hints in a network game";

    bool checked = false;
    on_menu_pass = [&](i32 pass) {
        dialog *menu = get_game_interface_dialog(bar_game_menu);
        ASSERT_NE(menu, nullptr);
        for (i16 k : {1, 2, 3, 4, 8, 9, 10, 11}) {
            EXPECT_FALSE(is_dialog_item_visible(menu, k)) << k;
            EXPECT_FALSE(is_dialog_item_enabled(menu, k)) << k;
        }
        for (i16 k : {6, 7, 12, 13}) EXPECT_TRUE(is_dialog_item_visible(menu, k)) << k;
        EXPECT_FALSE(game_globals->flags & GAME_FLAG_PAUSED) << "a network game goes on";
        EXPECT_EQ(menu_title(menu), "The game goes on") << "the title must not say the game is paused";
        checked = true;
        // A disconnect: the shell is told to leave the game.
        if (pass == 5) shell_set_next_state(shell_state_main_menu);
    };
    dialog_shell_iterate = menu_pass;
    EXPECT_EQ(run_game_menu(), 0);
    // Guards against a menu that ended without running a pass, in which case none of the checks in
    // the hook would have been made.
    EXPECT_TRUE(checked);
    EXPECT_EQ(menu_passes, 6) << "the menu ends at the first pass after the request";
    EXPECT_EQ(get_game_interface_dialog(bar_game_menu), nullptr);
    shell_clear_globals();
}

// The player chooser of a network game stays hidden until asked for: the
// world shows where it stands, and it shows once opened.
TEST_F(Bars, the_player_chooser_of_a_network_game_shows_only_when_opened)
{
    game->game_kind = game_kind_network;
    dispose_game_interface();
    initialize_game_interface_for_new_map(true);
    dialog *chooser = get_game_interface_dialog(bar_player_chooser);
    ASSERT_NE(chooser, nullptr);
    settle();
    rectangle bounds = {};
    get_dialog_rectangle(chooser, &bounds);
    // A point in the middle of the chooser and 10 pixels below its top, taken once so that the
    // same pixel is compared before and after it is opened.
    const i32 x = (bounds.left + bounds.right) / 2, y = bounds.top + 10;
    EXPECT_FALSE(get_player_chooser_shown());
    EXPECT_EQ(chooser->opacity, 0.0f);
    EXPECT_TRUE(world_shows(pixel(x, y))) << "nothing opened the chooser";

    show_player_chooser(true);
    settle();
    EXPECT_EQ(chooser->opacity, 1.0f);
    EXPECT_FALSE(world_shows(pixel(x, y)));
    shell_clear_globals();
}

TEST_F(Bars, hints_list_the_map_hints_and_pause_until_closed)
{
    // Points the map at the hints text that in_game_tags loads under this code. It has to be set
    // before the dialog opens, since the rows are filled from it.
    const_cast<mesh_header *>(get_mesh_header())->second_string_list_tag = 'thin';
    open_hints_dialog();
    dialog *hints = get_game_interface_dialog(bar_hints);
    ASSERT_NE(hints, nullptr);
    EXPECT_EQ(get_list_item_row_count(hints, 444), 2);
    EXPECT_TRUE(game_globals->flags & GAME_FLAG_PAUSED);
    // "Pause" while the hints show closes them instead of opening the menu.
    on_menu_pass = [](i32) { ADD_FAILURE() << "the menu opened"; };
    dialog_shell_iterate = menu_pass;
    click(bar_right, 1);
    EXPECT_EQ(get_game_interface_dialog(bar_hints), nullptr);
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_PAUSED);
    // "Hints" opens and closes them in turn.
    click(bar_right, 2);
    EXPECT_NE(get_game_interface_dialog(bar_hints), nullptr);
    click(bar_right, 2);
    EXPECT_EQ(get_game_interface_dialog(bar_hints), nullptr);
}

TEST_F(Bars, command_bar_buttons_send_the_general_orders_and_stay_pressed_alone)
{
    select_only({own[0], own[1]});
    settle();
    sent();
    // Items 6 and 7 send the same kind of order, so for these two it is the pressed button that
    // tells them apart and not the word checked here.
    const struct {
        i16 item;
        i32 order;  // the general order kind sent, -1 none
    } cases[] = {{4, 0}, {5, 4}, {6, 1}, {7, 1}, {3, -1}};  // 3: no alliances outside network games
    for (const auto &c : cases) {
        click(bar_commands, c.item);
        // Compares all eighteen items with the one just clicked, so the button of the previous
        // case has to have come up again.
        for (i16 k = 1; k <= 18; k++) EXPECT_EQ(game_interface_button_pressed(bar_commands, k), k == c.item) << c.item;
        const std::vector<sent_command> commands = sent();
        if (c.order < 0) {
            EXPECT_TRUE(commands.empty()) << c.item;
            EXPECT_EQ(get_pointer_mode(), pointer_mode_normal);
            continue;
        }
        ASSERT_EQ(commands.size(), 1u) << c.item;
        EXPECT_EQ(commands[0].type, general_order_command);
        EXPECT_EQ(commands[0].word(2), c.order) << c.item;
        EXPECT_EQ(commands[0].units, (std::vector<i16>{own[0], own[1]}));
    }
}

TEST_F(Bars, the_statistics_chooser_of_a_film_switches_between_table_and_graphs)
{
    // The chooser is made when it is opened, so here it is enough to change the kind of game
    // first, without building the bars again.
    game->game_kind = game_kind_film;
    open_statistics_dialog();
    dialog *chooser = get_game_interface_dialog(bar_statistics);
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(game_globals->flags & GAME_FLAG_PAUSED);
    EXPECT_TRUE(is_dialog_item_visible(chooser, 2));
    EXPECT_FALSE(is_dialog_item_visible(chooser, 3));
    EXPECT_TRUE(game_interface_button_pressed(bar_statistics, 5));
    // Only the players' table exists outside network games.
    EXPECT_FALSE(is_dialog_item_enabled(chooser, 6));

    click(bar_statistics, 9);  // the kills graph
    EXPECT_FALSE(is_dialog_item_visible(chooser, 2));
    EXPECT_TRUE(is_dialog_item_visible(chooser, 3));
    // The graph kind is not the button's number: button 9 gives graph kind 2, as button 5 gives
    // table kind 0 further down.
    EXPECT_EQ(get_statistics_graph_kind(chooser, 3), 2);
    EXPECT_TRUE(game_interface_button_pressed(bar_statistics, 9));
    EXPECT_FALSE(game_interface_button_pressed(bar_statistics, 5));

    click(bar_statistics, 5);
    EXPECT_TRUE(is_dialog_item_visible(chooser, 2));
    EXPECT_EQ(get_statistics_table_kind(chooser, 2), 0);

    // A second call while it is open makes no second chooser.
    open_statistics_dialog();
    EXPECT_EQ(get_game_interface_dialog(bar_statistics), chooser);
    // Item 1 closes the chooser, and the game must go on with it, since opening it had set the
    // pause.
    click(bar_statistics, 1);
    EXPECT_EQ(get_game_interface_dialog(bar_statistics), nullptr);
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_PAUSED);
}

}  // namespace
