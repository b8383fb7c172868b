/*
 * Plays made-up input records into the selection code and checks what comes out: the selected
 * units, the highlight on their objects, the pointer's mode and state, and the commands sent. The
 * fixture builds one record per call and hands it to update_selection, so a gesture is a run of
 * press, hold and release calls whose order and number matter. Reading sent() also empties it, so
 * a second read sees only newer commands. Other tests call the list, group and unit-query
 * functions directly. Selection and pointer mode carry over from call to call, so tests that loop
 * over cases clear them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "interface/action_queue.h"
#include "interface/keyboard_configurations.h"
#include "interface/picking.h"
#include "interface/selection.h"
#include "support/pick_frame.h"
#include "support/selection_world.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

// A full turn is 65536, so 57344 is 65536 - 8192: an eighth of a turn below the horizon.
constexpr angle LOOKING_DOWN_45 = 57344;

// Actions the records carry.
enum : i16 {
    cancel_key = 10,
    group_mode_key = 15,
    order_stop_key = 12,
};

// Turns gestures into records. A press has the button and its click edge, a hold the button alone,
// a release neither; the modifiers are repeated in each record because a record describes
// everything that is down at that moment.
struct selection_fixture : selection_world {
    action_queue_record record(point2d at, std::vector<i16> actions)
    {
        action_queue_record r = {};
        // The clock moves before it is stored, so each record is later than the one before it.
        r.time_stamp = ++clock;
        r.cursor_x = at.x;
        r.cursor_y = at.y;
        r.typed_character = -1;
        r.key_code = NO_KEY_CODE;
        for (i16 action : actions) {
            // group_digit holds a number, not a bit. Naming it in the list only tells feed() that
            // the digit has just gone down, so no bit is set for it here.
            if (action == group_digit) continue;
            set_action_bit(&r, action);
        }
        return r;
    }
    // A digit of 0 or more is stored as a value in the record. Listing group_digit as well marks
    // the record in which the key goes down; without it the same digit counts as still held. With
    // the default of -1 the record has no digit at all.
    void feed(point2d at, std::vector<i16> actions, i32 digit = -1)
    {
        action_queue_record r = record(at, actions);
        if (digit >= 0) {
            set_action_value(&r, group_digit, u32(digit));
            if (std::find(actions.begin(), actions.end(), group_digit) != actions.end()) set_action_bit(&r, group_digit_pressed);
        }
        update_selection(&r);
    }
    // The modifiers are taken by value, so adding the button here leaves the caller's list as it
    // was.
    void press(point2d at, std::vector<i16> mods = {})
    {
        mods.push_back(primary_button);
        mods.push_back(primary_click);
        feed(at, mods);
    }
    void hold(point2d at, std::vector<i16> mods = {})
    {
        mods.push_back(primary_button);
        feed(at, mods);
    }
    void release(point2d at, std::vector<i16> mods = {}) { feed(at, mods); }
    // The release repeats the modifiers of the press, so a Shift click still has Shift down when
    // the button comes up.
    void click(point2d at, std::vector<i16> mods = {})
    {
        press(at, mods);
        release(at, mods);
    }
    // Sets the live selection without any pointer input, so no command and no pointer state comes
    // from it. A failed assertion leaves only this helper; the calling test goes on.
    void select(const std::vector<i16> &units)
    {
        clear_selection();
        selection_list list = {};
        for (i16 u : units) list.units[list.count++] = u;
        // The getter returns a const pointer to the live list, hence the cast. The units are added
        // through the list code instead of being written over the old struct.
        selection_list_copy_into(const_cast<selection_list *>(get_selection()), &list, selection_add);
        ASSERT_EQ(selected(), units);
    }
    // Goes from the unit to its object, whose flags hold the highlight; any non-zero result of the
    // mask becomes true.
    static bool highlighted(i16 unit) { return get_object(get_monster(unit)->object)->flags & OBJECT_SELECTION_HIGHLIGHT; }
};

// ---------------------------------------------------------------- lists

TEST_F(selection_fixture, list_changes_keep_order_refuse_unselectable_units_and_stop_at_300)
{
    selection_list list = {};
    selection_list_change(&list, own[1], selection_add);
    selection_list_change(&list, own[0], selection_add);
    // own[1] is already in the list, so this add must neither grow it nor move the unit: the order
    // stays own[1], own[0], the order of adding.
    selection_list_change(&list, own[1], selection_add);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.units[0], own[1]);
    EXPECT_EQ(list.flags, SELECTION_CHANGED);
    // Cleared by hand, so that a flag seen after the next call can only come from that call.
    list.flags = 0;
    selection_list_change(&list, own[2], selection_remove);
    EXPECT_EQ(list.flags, 0) << "removing an absent unit changes nothing";
    selection_list_change(&list, own[1], selection_remove);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.units[0], own[0]);

    // Units whose kind is never selected stay out: class 5, or definition flag 0x80000.
    monster_definition *kind = get_monster_definition(get_monster(own[2])->definition_index);
    // The definition is shared game data and is edited in place, so a copy is kept and put back
    // after each case. Otherwise the second refusal could be owed to the first change.
    const monster_definition saved = *kind;
    struct {
        const char *name;
        std::function<void(monster_definition *)> change;
    } refusals[] = {{"class 5", [](monster_definition *d) { d->class_ = 5; }},
        {"flag 0x80000", [](monster_definition *d) { d->flags |= 0x80000; }}};
    for (const auto &refusal : refusals) {
        refusal.change(kind);
        // A toggle would add a unit that is not in the list, so finding -1 afterwards means the
        // add was refused.
        selection_list_change(&list, own[2], selection_toggle);
        EXPECT_EQ(selection_list_find(&list, own[2]), -1) << refusal.name;
        *kind = saved;
    }

    // A full list takes no 301st unit; the repeated unit count is the check.
    selection_list full = {};
    // The list is filled directly with the made-up numbers 1000 and up, which leaves own[0]
    // certainly absent before the add is tried.
    full.count = MAXIMUM_SELECTED_UNITS;
    for (i16 i = 0; i < MAXIMUM_SELECTED_UNITS; i++) full.units[i] = i16(1000 + i);
    selection_list_change(&full, own[0], selection_add);
    EXPECT_EQ(full.count, MAXIMUM_SELECTED_UNITS);
    EXPECT_EQ(selection_list_find(&full, own[0]), -1);
}

TEST_F(selection_fixture, toggling_a_selected_unit_twice_leaves_the_selection_and_its_highlight_as_they_were)
{
    // Works on the live selection and not on a local list, because the test also looks at the
    // highlight of the unit's object.
    selection_list *current = const_cast<selection_list *>(get_selection());
    selection_list_change(current, own[0], selection_toggle);
    EXPECT_TRUE(highlighted(own[0]));
    selection_list_change(current, own[0], selection_toggle);
    EXPECT_EQ(current->count, 0);
    EXPECT_FALSE(highlighted(own[0]));
    // Asking also resets the answer: the first call reports the two toggles although the list is
    // empty again, and the second reports nothing new.
    EXPECT_TRUE(selection_changed());
    EXPECT_FALSE(selection_changed());
}

TEST_F(selection_fixture, majority_class_and_description)
{
    // Kinds: own[0..2] class 1, own[3] class 2.
    struct {
        // The numbers are indices into own. Nothing selected gives -1; {0, 1, 3} is two units of
        // class 1 against one of class 2. {0, 3} is a tie, settled for class 1, which is both the
        // lower class and that of the first unit.
        std::vector<i16> units;
        i16 majority;
    } majorities[] = {{{}, -1}, {{0, 1, 3}, 1}, {{0, 3}, 1}, {{3}, 2}};
    for (const auto &m : majorities) {
        std::vector<i16> units;
        for (i16 i : m.units) units.push_back(own[i]);
        select(units);
        EXPECT_EQ(get_selection_majority_class(), m.majority);
    }

    // A kind whose class lies outside the seven is left out of the count.
    monster_definition *second = get_monster_definition(get_monster(own[3])->definition_index);
    const i16 saved_class = second->class_;
    second->class_ = 9;
    // The unit of class 9 stands first in the list, yet the result is the class of own[0], the
    // only unit that is counted.
    select({own[3], own[0]});
    EXPECT_EQ(get_selection_majority_class(), 1);
    second->class_ = saved_class;

    // The full text has 20 characters and needs 21 bytes with its terminator, so 64 bytes hold it
    // whole.
    char text[64];
    select({own[0], own[1], own[2], own[3]});
    describe_selection(text, sizeof(text));
    EXPECT_STREQ(text, "3 soldiers, 1 archer");
    // Too small for the second piece: the first and "...", ending inside the buffer.
    std::memset(text, 'x', sizeof(text));
    // 16 bytes hold "3 soldiers" with the dots and the terminator (10 + 3 + 1 = 14), but not the
    // full 21. The buffer was filled with x beforehand, so a missing terminator would show as
    // trailing letters.
    describe_selection(text, 16);
    EXPECT_STREQ(text, "3 soldiers...");
    // Room for neither the piece nor the dots.
    describe_selection(text, 12);
    // 12 bytes take the first piece and its terminator (11), while the dots would need 14, so they
    // are dropped and the piece stays.
    EXPECT_STREQ(text, "3 soldiers");
    // In 4 bytes no piece fits but the dots do, with one byte left for the terminator. In 3 bytes
    // even the dots fail and the text is empty.
    describe_selection(text, 4);
    EXPECT_STREQ(text, "...");
    describe_selection(text, 3);
    EXPECT_STREQ(text, "");

    // A single unit is named in brackets without a number; one that belongs to another player is
    // followed by the owner's name.
    select({own[3]});
    describe_selection(text, sizeof(text));
    EXPECT_STREQ(text, "(archer)");
    clear_selection();
    selection_list *current = const_cast<selection_list *>(get_selection());
    selection_list_change(current, enemy, selection_add);
    describe_selection(text, sizeof(text));
    EXPECT_STREQ(text, "(soldier) Player 2");
}

// ---------------------------------------------------------------- groups and keys

TEST_F(selection_fixture, holding_a_digit_in_group_mode_stores_the_group_once_and_tapping_it_recalls_it)
{
    select({own[0], own[1]});
    const point2d anywhere = {5, 5};
    // Alt goes down (the edge puts the pointer in group mode), then digit key 3 (value 2) is held.
    feed(anywhere, {group_mode_key, group_mode_pressed});
    ASSERT_EQ(get_pointer_mode(), pointer_mode_group);
    // The record in which the digit goes down is the first of the held ones. With the 14 that
    // follow there are 15, and the next one makes 16 and stores the group.
    feed(anywhere, {group_mode_key, group_digit}, 2);
    for (i32 i = 0; i < 14; i++) feed(anywhere, {group_mode_key}, 2);
    EXPECT_TRUE(sent().empty()) << "15 records are not yet enough";
    feed(anywhere, {group_mode_key}, 2);
    std::vector<sent_command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, store_group_command);
    // The command carries the digit's value, 2, which is also the index under which the group is
    // read back below.
    EXPECT_EQ(commands[0].word(2), 2);
    EXPECT_EQ(commands[0].units, (std::vector<i16>{own[0], own[1]}));
    // Storing ends group mode even though Alt is still held in the same record.
    EXPECT_EQ(get_pointer_mode(), pointer_mode_normal);
    ASSERT_NE(get_stored_selection(2), nullptr);
    EXPECT_EQ(get_stored_selection(2)->count, 2);
    // Holding on for ten more records and then letting everything go must neither store again nor
    // send anything.
    for (i32 i = 0; i < 10; i++) feed(anywhere, {group_mode_key}, 2);
    feed(anywhere, {});
    EXPECT_TRUE(sent().empty()) << "a held digit stores once";

    // With nothing selected, Alt and a tap of the digit recall the group.
    clear_selection();
    // The digit is down for one record and up in the next while Alt stays held. That short press
    // recalls the group, and a recall changes only the local selection, so no command is expected.
    feed(anywhere, {group_mode_key, group_mode_pressed});
    feed(anywhere, {group_mode_key, group_digit}, 2);
    feed(anywhere, {group_mode_key});
    EXPECT_EQ(selected(), (std::vector<i16>{own[0], own[1]}));
    EXPECT_TRUE(sent().empty());
}

TEST_F(selection_fixture, key_orders_go_out_only_for_an_own_selection)
{
    const point2d anywhere = {5, 5};
    // With nothing selected the order has nobody to go to, so no command may be sent.
    feed(anywhere, {order_stop_key});
    EXPECT_TRUE(sent().empty());
    select({own[0], own[2]});
    feed(anywhere, {order_stop_key});
    std::vector<sent_command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, general_order_command);
    EXPECT_EQ(commands[0].word(2), general_order_stop);
    EXPECT_EQ(commands[0].units, (std::vector<i16>{own[0], own[2]}));

    // A rotation turns the selection about its centre.
    feed(anywhere, {54});
    commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, rotation_command);
    // 61440 is 65536 - 4096, a sixteenth of a turn backwards. The two long words after it are the
    // x and y of the point the units turn about.
    EXPECT_EQ(commands[0].word(2), 61440);
    EXPECT_EQ(commands[0].long_word(4), 6144);
    EXPECT_EQ(commands[0].long_word(8), 4608);

    // A foreign selection orders nothing.
    clear_selection();
    // With nothing selected a click on the enemy selects it instead of attacking, which gives the
    // foreign selection this step needs.
    click(on_unit(enemy));
    ASSERT_EQ(selected(), std::vector<i16>{enemy});
    feed(anywhere, {order_stop_key});
    EXPECT_TRUE(sent().empty());
}

// ---------------------------------------------------------------- presses

struct press_case {
    // One row of the table below: the state before a click, the click itself, and the command and
    // selection expected after it.
    const char *name;
    std::vector<i16> selection;   // indices into own; 4 the enemy, 5 the ally
    // -1 leaves the pointer mode untouched.
    i16 mode;
    std::vector<i16> modifiers;
    // Called only after the camera and the selection are set up, because a screen position depends
    // on where the camera stands. The callback may also move the camera itself, as the sky case
    // does.
    std::function<point2d(selection_fixture &)> where;
    u8 command;                    // 0 none
    // Looks at the contents of the single command sent; null where the case expects none.
    std::function<void(selection_fixture &, const sent_command &)> check;
    std::vector<i16> after;        // the selection after the release
};

// Maps the table's small numbers to real units: 0 to 3 are own units, 4 is the enemy, and anything
// above that gives the ally.
i16 unit_of(selection_fixture &f, i16 i) { return i < 4 ? f.own[i] : i == 4 ? f.enemy : f.ally; }

TEST_F(selection_fixture, presses_select_and_give_orders)
{
    const std::vector<press_case> cases = {
        {"an enemy with an own selection: attack", {0, 1}, -1, {}, [](auto &f) { return f.on_unit(f.enemy); },
            attack_command,
            [](auto &f, const sent_command &c) {
                EXPECT_EQ(c.word(0), 0);
                EXPECT_EQ(c.units, (std::vector<i16>{f.own[0], f.own[1]}));
                EXPECT_EQ(c.targets, std::vector<i16>{f.enemy});
            },
            {0, 1}},
        {"an enemy with nothing selected: it alone, foreign", {}, -1, {}, [](auto &f) { return f.on_unit(f.enemy); }, 0,
            nullptr, {4}},
        {"an own unit: it alone", {0, 1}, -1, {}, [](auto &f) { return f.on_unit(f.own[2]); }, 0, nullptr, {2}},
        {"an own unit with shift: toggled in", {0}, -1, {shift_modifier}, [](auto &f) { return f.on_unit(f.own[2]); }, 0,
            nullptr, {0, 2}},
        {"a selected unit with shift: toggled out", {0, 2}, -1, {shift_modifier},
            [](auto &f) { return f.on_unit(f.own[2]); }, 0, nullptr, {0}},
        {"a selected unit: it alone once released", {0, 1, 2}, -1, {}, [](auto &f) { return f.on_unit(f.own[1]); }, 0,
            nullptr, {1}},
        {"an ally another player orders: it alone, foreign", {0}, -1, {}, [](auto &f) { return f.on_unit(f.ally); }, 0,
            nullptr, {5}},
        {"the ground with an own selection: a move", {0, 1}, -1, {}, [](auto &f) { return f.screen(8192, 3072); },
            movement_command,
            [](auto &f, const sent_command &c) {
                EXPECT_EQ(c.word(0), 0) << "linked units, no facing";
                EXPECT_EQ(c.units, (std::vector<i16>{f.own[0], f.own[1]}));
                ASSERT_EQ(c.waypoints.size(), 1u);
                // The target went through whole screen pixels and back to the world, so it is
                // compared within 40 units and not exactly.
                EXPECT_NEAR(c.waypoints[0].x, 8192, 40);
                EXPECT_NEAR(c.waypoints[0].y, 3072, 40);
            },
            {0, 1}},
        {"the ground in attack mode, over an enemy: attack the ground behind it", {0, 1}, pointer_mode_attack, {},
            [](auto &f) { return f.on_unit(f.enemy); }, attack_location_command,
            [](auto &f, const sent_command &c) {
                EXPECT_EQ(c.word(0), 0);
                // In attack mode the enemy's body does not stop the pointer's ray. It runs on to
                // the ground farther from the camera, so the coordinate lies beyond 9216.
                EXPECT_GT(c.long_word(4), 9216) << "behind the enemy, seen from the camera";
                EXPECT_EQ(c.long_word(12), 0) << "the ground's height";
                EXPECT_EQ(c.units, (std::vector<i16>{f.own[0], f.own[1]}));
                EXPECT_EQ(get_pointer_mode(), pointer_mode_attack);
            },
            {0, 1}},
        {"the ground with nothing selected: nothing", {}, -1, {}, [](auto &f) { return f.screen(8192, 3072); }, 0,
            nullptr, {}},
        {"the sky: the selection is cleared", {0, 1}, -1, {},
            [](auto &f) {
                // The camera is tilted up by an eighth of a turn, so the ray through this point
                // never meets the ground.
                f.frame.look(2048, 5120, 4096, 0, 8192);
                return point2d{320, 240};
            },
            0, nullptr, {}},
    };
    for (const press_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The camera is set anew for each case, so none depends on what an earlier callback left
        // behind.
        frame.look(2048, 5120, 4096, 0, LOOKING_DOWN_45);
        clear_selection();
        std::vector<i16> units;
        for (i16 i : c.selection) units.push_back(unit_of(*this, i));
        if (!units.empty()) select(units);
        if (c.mode != -1) set_pointer_mode(c.mode);
        // Throws away anything the setup sent, so that only commands from the click are counted.
        sent();
        const point2d at = c.where(*this);
        press(at, c.modifiers);
        release(at, c.modifiers);
        std::vector<sent_command> commands = sent();
        if (c.command) {
            // Checked as an assertion because commands[0] is read next; with an empty list the
            // test has to stop here.
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].type, c.command);
            if (c.check) c.check(*this, commands[0]);
        } else {
            EXPECT_TRUE(commands.empty());
        }
        std::vector<i16> after;
        for (i16 i : c.after) after.push_back(unit_of(*this, i));
        EXPECT_EQ(selected(), after);
        // Attack mode outlasts its command, so it is put back by hand, and a record with nothing
        // held parts this case from the next.
        set_pointer_mode(pointer_mode_normal);
        feed({0, 0}, {});
    }
}

TEST_F(selection_fixture, a_foreign_selection_is_cleared_by_the_next_press)
{
    select({own[0]});
    // A click on the ally replaces the own selection and gives no order, and the list is marked as
    // foreign.
    click(on_unit(ally));
    ASSERT_EQ(selected(), std::vector<i16>{ally});
    EXPECT_TRUE(get_selection()->flags & SELECTION_FOREIGN);
    // The next press on the ground finds nothing to order: the foreign unit goes, nothing is sent.
    click(screen(8192, 3072));
    EXPECT_TRUE(selected().empty());
    EXPECT_TRUE(sent().empty());
}

// ---------------------------------------------------------------- drags, bands and paths

TEST_F(selection_fixture, a_dragged_ground_press_sends_one_move_facing_along_the_drag)
{
    select({own[0], own[1]});
    // Both points share x 8192 and differ in y alone, so the drag runs along +y in the world
    // whatever its slope on the screen.
    const point2d from = screen(8192, 4608), to = screen(8192, 6144);
    press(from);
    // A hold without movement comes first; the pointer then passes the midpoint before it reaches
    // the end, as a real drag does.
    hold({from.x, i16(from.y)});
    hold({i16((from.x + to.x) / 2), i16((from.y + to.y) / 2)});
    hold(to);
    EXPECT_EQ(get_pointer_state(), pointer_facing_drag);
    release(to);
    std::vector<sent_command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, movement_command);
    EXPECT_EQ(commands[0].word(0), MOVEMENT_GIVEN_FACING);
    // Along +y: a quarter turn.
    EXPECT_NEAR(commands[0].word(4), 16384, 200);
    ASSERT_EQ(commands[0].waypoints.size(), 1u);
    EXPECT_NEAR(commands[0].waypoints[0].x, 8192, 40);
}

TEST_F(selection_fixture, a_drag_from_a_selected_unit_turns_the_selection_where_it_stands)
{
    select({own[0], own[1]});
    const point2d from = on_unit(own[1]);
    press(from);
    // Two pixels of movement come first, below the distance that starts a drag; the next hold, 6
    // across and 3 down, passes it.
    hold({i16(from.x + 2), from.y});
    hold({i16(from.x + 6), i16(from.y + 3)});
    EXPECT_EQ(get_pointer_state(), pointer_facing_drag) << "4 pixels start a drag from a unit";
    release({i16(from.x + 6), i16(from.y + 3)});
    std::vector<sent_command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, movement_command);
    EXPECT_EQ(commands[0].word(0), MOVEMENT_GIVEN_FACING);
    // A command without waypoints but with a facing makes the units turn on the spot.
    EXPECT_TRUE(commands[0].waypoints.empty());
    EXPECT_EQ(commands[0].units, (std::vector<i16>{own[0], own[1]}));
    // A plain click on a selected unit would reduce the selection to that unit on release. After a
    // drag both units must still be there.
    EXPECT_EQ(selected(), (std::vector<i16>{own[0], own[1]}));
}

TEST_F(selection_fixture, a_band_selects_the_own_units_inside_it_whichever_way_it_is_dragged)
{
    // The box is spanned by two units and widened by 25 pixels sideways and 45 up and down, since
    // the points mark single spots on bodies that have some size.
    const point2d a = on_unit(own[0]), b = on_unit(own[2]);
    const i16 left = i16(std::min(a.x, b.x) - 25), right = i16(std::max(a.x, b.x) + 25);
    const i16 top = i16(std::min(a.y, b.y) - 45), bottom = i16(std::max(a.y, b.y) + 45);
    const point2d corners[2][2] = {{{left, top}, {right, bottom}}, {{right, bottom}, {left, top}}};
    std::vector<i16> found[2];
    for (i32 way = 0; way < 2; way++) {
        // The selection has to be empty here: with own units selected, the same drag from the
        // ground would set a facing instead of drawing a band.
        clear_selection();
        press(corners[way][0]);
        hold(corners[way][1]);
        EXPECT_EQ(get_pointer_state(), pointer_band);
        rectangle band;
        // The band comes back with its edges in order, even when the drag ran up and to the left,
        // and is gone after the release.
        ASSERT_TRUE(get_selection_band(&band));
        EXPECT_LE(band.top, band.bottom);
        EXPECT_LE(band.left, band.right);
        release(corners[way][1]);
        EXPECT_FALSE(get_selection_band(&band));
        found[way] = selected();
    }
    EXPECT_EQ(found[0], (std::vector<i16>{own[0], own[1], own[2]}));
    EXPECT_EQ(found[0], found[1]);
    EXPECT_TRUE(sent().empty());
}

TEST_F(selection_fixture, shift_clicks_lay_a_path_that_a_click_near_a_waypoint_sends)
{
    select({own[0], own[1]});
    const world_point2d points[] = {{8192, 3072}, {10240, 3072}, {10240, 6144}};
    for (const auto &p : points) click(screen(p.x, p.y), {shift_modifier});
    EXPECT_TRUE(sent().empty()) << "the path only grows while Shift is held";
    // Closing on the second waypoint: flags 1 and 2.
    click(screen(10240 + 100, 3072));
    std::vector<sent_command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, movement_command);
    EXPECT_EQ(commands[0].word(0), MOVEMENT_PATROL | MOVEMENT_BACK_AND_FORTH);
    ASSERT_EQ(commands[0].waypoints.size(), 3u);
    EXPECT_NEAR(commands[0].waypoints[2].y, 6144, 40);

    // A path of 16 takes no 17th point; closing on the first waypoint sends flag 1 alone.
    const i32 rows[] = {2600, 3300, 6000};
    // The points form a grid of six columns 700 apart. The last, i = 16, falls on column 4 of the
    // third row. The spacing keeps each point well away from earlier waypoints, so no click counts
    // as one near them.
    for (i32 i = 0; i < 17; i++) {
        click(screen(7600 + 700 * (i % 6), rows[i / 6]), {shift_modifier});
        EXPECT_TRUE(sent().empty()) << i;
    }
    // Hits the point laid at i = 0, so the path closes on its first waypoint.
    click(screen(7600, 2600));
    commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].word(0), MOVEMENT_PATROL);
    EXPECT_EQ(commands[0].waypoints.size(), 16u);
}

TEST_F(selection_fixture, moves_carry_the_formation_a_digit_chose_or_formation_0_for_scattered_units)
{
    select({own[0], own[1]});
    // A digit pressed without group mode chooses a formation instead of a group; the value 3 comes
    // back in the move command below.
    feed({5, 5}, {group_digit}, 3);
    EXPECT_EQ(get_pointer_mode(), pointer_mode_formation);
    click(screen(8192, 3072));
    std::vector<sent_command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].word(0), MOVEMENT_IN_FORMATION);
    EXPECT_EQ(commands[0].word(2), 3);

    // A new selection forgets the digit; units more than 5120 apart are put in formation 0.
    select({own[0], own[3]});
    // The position is written directly into the object, 6000 beyond its usual 6144, to scatter the
    // pair. It is set back further down, where the same move must carry no formation at all.
    get_object(get_monster(own[3])->object)->position.x = 6144 + 6000;
    click(screen(8192, 3072));
    commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].word(0), MOVEMENT_IN_FORMATION);
    EXPECT_EQ(commands[0].word(2), 0);
    get_object(get_monster(own[3])->object)->position.x = 6144;
    select({own[0], own[3]});
    click(screen(8192, 3072));
    commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].word(0), 0);
}

TEST_F(selection_fixture, a_second_press_within_8_pixels_selects_the_units_of_the_kind_nearby)
{
    struct {
        // How far the second press lies from the first, in pixels. At 8 it still counts as a
        // double click; at 9 it is a plain press that selects only the unit under it.
        i16 offset;
        std::vector<i16> expected;
    } cases[] = {
        // Every own unit of the model within four cells, chained; the ally's unit is another player's.
        {8, {0, 1, 2, 3}},
        {9, {1}},
    };
    for (const auto &c : cases) {
        clear_selection();
        const point2d at = on_unit(own[1]);
        click(at);
        ASSERT_EQ(selected(), std::vector<i16>{own[1]});
        const point2d again = {i16(at.x + c.offset), at.y};
        // Carries the double-click bit in both cases, so the distance alone decides between them.
        action_queue_record r = record(again, {primary_button, primary_click, primary_double_click});
        update_selection(&r);
        release(again);
        std::vector<i16> expected;
        for (i16 i : c.expected) expected.push_back(own[i]);
        std::vector<i16> got = selected();
        // Both lists are sorted, as the order in which the units are gathered is not part of the
        // check.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.offset << " pixels";
    }
}

TEST_F(selection_fixture, unit_queries_search_squares_kept_inside_the_map)
{
    struct {
        const char *name;
        // Measured in cells. 40 reaches past every edge of the map, so the searched square has to
        // be cut down to it.
        i16 radius;
        // -1 switches a test off. 0 asks for units whose owner equals the query's owner.
        i16 owner_test;
        i16 team_test;
        // The unit searched from is listed first in each case, even where the team test asks for
        // units that are not allied.
        std::vector<i16> expected;  // 0..3 own, 4 the enemy, 5 the ally
    } cases[] = {
        {"one cell, anyone", 1, -1, -1, {1, 0, 2, 3}},
        {"wider than the map, the owner's", 40, 0, -1, {1, 0, 2, 3}},
        {"wider than the map, anyone", 40, -1, -1, {1, 0, 2, 3, 5, 4}},
        {"wider than the map, not allied", 40, -1, 2, {1, 4}},
    };
    for (const auto &c : cases) {
        unit_query query = {};
        query.maximum = MAXIMUM_SELECTED_UNITS;
        query.radius = c.radius;
        query.owner = 0;
        query.owner_test = c.owner_test;
        query.team = 0;
        query.team_test = c.team_test;
        // The remaining tests are switched off, so only radius, owner and team decide.
        query.type_a_test = query.type_b_test = query.flag_test = -1;
        i16 found[MAXIMUM_SELECTED_UNITS];
        const i16 count = query_units_near(own[1], found, query);
        std::vector<i16> got(found, found + count), expected;
        for (i16 i : c.expected) expected.push_back(i < 4 ? own[i] : i == 4 ? enemy : ally);
        // The first entry stays in place, because the query must return the unit it started from
        // at the front. Only the rest is sorted.
        std::sort(got.begin() + 1, got.end());
        std::sort(expected.begin() + 1, expected.end());
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST_F(selection_fixture, a_unit_leaving_the_local_player_leaves_the_selection)
{
    select({own[0], own[1]});
    // The unit lives on under player 1, so the selection and the highlight must both be dropped at
    // the change of owner.
    change_monster_owner(own[0], 1, 1);
    EXPECT_EQ(selected(), std::vector<i16>{own[1]});
    EXPECT_FALSE(highlighted(own[0]));
}

TEST_F(selection_fixture, a_deleted_unit_leaves_every_list)
{
    select({own[0], own[1]});
    const point2d anywhere = {5, 5};
    feed(anywhere, {group_mode_key, group_mode_pressed});
    // 16 records store a group, so 17 are enough; only the first marks the digit as going down.
    for (i32 i = 0; i < 17; i++)
        feed(anywhere, i == 0 ? std::vector<i16>{group_mode_key, group_digit} : std::vector<i16>{group_mode_key}, 4);
    ASSERT_EQ(get_stored_selection(4)->count, 2);
    // The deleted unit is in the live selection and in the stored group, and both must shrink to
    // the other unit.
    delete_monster(own[0], 0);
    EXPECT_EQ(selected(), std::vector<i16>{own[1]});
    EXPECT_EQ(get_stored_selection(4)->count, 1);
}

} // namespace
