// The sniffer: input records and commands of a local game against the watch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/recording.h"
#include "core/unit_orders.h"
#include "foundation/random.h"
#include "interface/action_queue.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/sniffing.h"
#include "support/map_action_builder.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monsters.h"

namespace {

struct sniff_world {
    test_world world{unit_map(1, 1, unit_marker_row(0, 2, 1024, 1024) +
                                        "action \"lesson\" 'snif'\nparam 'case' 5 106\nparam 'reca' 3 \"reminder\"\n"
                                        "action \"reminder\" none\n"),
        unit_map_object_definitions()};
    test_game game{game_kind_local};
    std::vector<i16> units;
    sniff_world()
    {
        if (!world.loaded || !make_test_players({0, 1})) return;
        EXPECT_TRUE(initialize_commands());
        initialize_commands_for_new_map();
        units = place_test_units();
        initialize_sniffing_for_new_map();
    }
    ~sniff_world() { dispose_sniffing(); }
};

// Arms the lesson action's watch on a mode, with no delay before the first reminder.
void arm(u16 mode, u32 flags = SNIFF_STOP_AFTER_SUCCESS, u32 rearm = 100, u32 random = 0)
{
    const sniffing_watch_request request = {flags, u16(scripted_action(0)), mode, 0, rearm, random};
    EXPECT_EQ(set_sniffing_watch(&request), 0);
}

bool flag(i32 n, u32 bit) { return get_map_action(scripted_action(n))->flags & bit; }
void clear(i32 n) { get_map_action(scripted_action(n))->flags &= ~(MAP_ACTION_ACTIVE | MAP_ACTION_SUCCEEDED); }

std::vector<u8> take_command()
{
    void *command = get_next_outgoing_command();
    EXPECT_NE(command, nullptr);
    if (!command) return {};
    const u8 *bytes = static_cast<const u8 *>(command);
    return std::vector<u8>(bytes, bytes + get_command_size(command));
}

enum command_kind { stop, scatter, stand, move, move_formation0, move_formation3, attack, attack_force_self,
    attack_force_other, attack_location, pick_up, rename, sync };

std::vector<u8> build(command_kind kind, const std::vector<i16> &units)
{
    const i16 a[1] = {units[0]}, b[1] = {units[1]};
    const world_point2d to[1] = {{2048, 2048}};
    movement_order_data movement = {0, 0, 0, {0, 0}};
    attack_location_order_data location = {0, {0, 0}, 1, 2, 3};
    object_order_data object = {0, {0, 0}, 1, 0x8001};
    switch (kind) {
    case stop: issue_general_order_command(ORDER_ISSUER_QUEUE, general_order_stop, 1, a); break;
    case scatter: issue_general_order_command(ORDER_ISSUER_QUEUE, general_order_scatter, 1, a); break;
    case stand: issue_general_order_command(ORDER_ISSUER_QUEUE, general_order_stand_ground, 1, a); break;
    case move: issue_movement_command(ORDER_ISSUER_QUEUE, &movement, 1, a, 1, to); break;
    case move_formation0:
        movement.flags = MOVEMENT_IN_FORMATION;
        issue_movement_command(ORDER_ISSUER_QUEUE, &movement, 1, a, 1, to);
        break;
    case move_formation3:
        movement.flags = MOVEMENT_IN_FORMATION;
        movement.formation = 3;
        issue_movement_command(ORDER_ISSUER_QUEUE, &movement, 1, a, 1, to);
        break;
    case attack: issue_attack_command(ORDER_ISSUER_QUEUE, 0, 1, a, 1, b); break;
    case attack_force_self: issue_attack_command(ORDER_ISSUER_QUEUE, ATTACK_ORDER_FORCE, 1, a, 1, a); break;
    case attack_force_other: issue_attack_command(ORDER_ISSUER_QUEUE, ATTACK_ORDER_FORCE, 1, a, 1, b); break;
    case attack_location: issue_attack_location_command(ORDER_ISSUER_QUEUE, &location, 1, a); break;
    case pick_up: issue_pick_up_command(ORDER_ISSUER_QUEUE, &object, 1, a); break;
    case rename: issue_rename_command(ORDER_ISSUER_QUEUE, 0, 1, a, "Ulf"); break;
    case sync: {
        std::vector<u8> bytes(COMMAND_HEADER_SIZE, 0);
        set_command_header(bytes.data(), command_header{u16(COMMAND_HEADER_SIZE), sync_check_command, 0, 0});
        return bytes;
    }
    }
    return take_command();
}

TEST(Sniffing, each_command_watch_passes_its_orders_and_swallows_the_rest)
{
    sniff_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    ASSERT_EQ(w.units.size(), 2u);
    const struct {
        u16 mode;
        command_kind command;
        i32 passes;
    } cases[] = {
        {100, stop, 1}, {100, scatter, 0}, {101, scatter, 1}, {104, stand, 1}, {104, move, 0},
        {105, move, 1}, {105, attack, 0}, {106, attack, 1}, {106, move, 0}, {107, attack_location, 1},
        {108, pick_up, 1}, {108, rename, 0}, {109, stop, 1}, {109, move, 1}, {109, attack, 1}, {109, scatter, 0},
        {150, attack_force_self, 1}, {150, attack_force_other, 0}, {150, attack, 0}, {151, attack_force_other, 1},
        {151, attack_force_self, 0}, {152, attack_force_other, 1}, {152, attack, 0},
        {160, move_formation0, 1}, {160, move, 0}, {160, move_formation3, 0}, {163, move_formation3, 1},
        {120, stop, 0}, {155, attack_force_self, 0}, {106, sync, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " command " << c.command);
        std::vector<u8> command = build(c.command, w.units);
        ASSERT_FALSE(command.empty());
        const std::vector<u8> before = command;
        arm(c.mode);
        clear(0);
        EXPECT_EQ(sniff_incoming_commands(command.data()), c.passes);
        EXPECT_EQ(command, before);  // tested on a copy
        if (c.command != sync) {
            EXPECT_EQ(flag(0, MAP_ACTION_SUCCEEDED), c.passes == 1);
        }
    }

    // Outside the command modes, and in network games and their films, everything passes untouched.
    std::vector<u8> command = build(move, w.units);
    arm(55);
    EXPECT_EQ(sniff_incoming_commands(command.data()), 1);
    arm(106);
    game_setup network_setup = {};
    network_setup.parameters.head.game_kind = game_kind_network;
    adjust_game_setup_for_playback(&network_setup);
    for (u16 kind : {u16(game_kind_network), u16(game_kind_film)}) {
        game_globals->game_kind = kind;
        EXPECT_EQ(sniff_incoming_commands(command.data()), 1);
    }
    game_globals->game_kind = game_kind_local;
    // A size the copy buffer cannot take is not judged; one too small to read is no match.
    set_command_header(command.data(), command_header{u16(SNIFFING_BUFFER_SIZE + 1), movement_command, 0, 0});
    EXPECT_EQ(sniff_incoming_commands(command.data()), 1);
    std::vector<u8> short_attack(COMMAND_HEADER_SIZE + 1, 0);
    set_command_header(short_attack.data(), command_header{u16(short_attack.size()), attack_command, 0, 0});
    EXPECT_EQ(sniff_incoming_commands(short_attack.data()), 0);
}

TEST(Sniffing, success_flags_and_reminder_timing)
{
    sniff_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    std::vector<u8> move_command = build(move, w.units), attack_command_bytes = build(attack, w.units);

    // Swallowed at once (-1 would do as well) and then only after the re-arm delay.
    arm(106, 0, 100);
    game_globals->game_time = 10;
    EXPECT_EQ(sniff_incoming_commands(move_command.data()), 0);
    EXPECT_TRUE(flag(1, MAP_ACTION_ACTIVE));
    clear(1);
    game_globals->game_time = 110;
    EXPECT_EQ(sniff_incoming_commands(move_command.data()), 0);
    EXPECT_FALSE(flag(1, MAP_ACTION_ACTIVE));  // not past 110 yet
    game_globals->game_time = 111;
    EXPECT_EQ(sniff_incoming_commands(move_command.data()), 0);
    EXPECT_TRUE(flag(1, MAP_ACTION_ACTIVE));
    EXPECT_EQ(get_sniffing_watch()->next_reminder_time, 211);

    // Flag 0x1 clear: the watch stays; a second success does not succeed again;
    // without 0x2 the reminders stop.
    clear(0);
    EXPECT_EQ(sniff_incoming_commands(attack_command_bytes.data()), 1);
    EXPECT_TRUE(flag(0, MAP_ACTION_SUCCEEDED));
    clear(0);
    EXPECT_EQ(sniff_incoming_commands(attack_command_bytes.data()), 1);
    EXPECT_FALSE(flag(0, MAP_ACTION_SUCCEEDED));
    EXPECT_EQ(get_sniffing_watch()->mode, 106);
    clear(1);
    game_globals->game_time = 5000;
    EXPECT_EQ(sniff_incoming_commands(move_command.data()), 0);
    EXPECT_FALSE(flag(1, MAP_ACTION_ACTIVE));

    // Flag 0x1: the first success ends the watch.
    arm(106, SNIFF_STOP_AFTER_SUCCESS);
    EXPECT_EQ(sniff_incoming_commands(attack_command_bytes.data()), 1);
    EXPECT_EQ(get_sniffing_watch()->mode, SNIFF_NONE);
    EXPECT_EQ(sniff_incoming_commands(move_command.data()), 1);

    // A random delay draws once per reminder and adds its share in 64 bits.
    arm(106, 0, 0, 200000);
    set_global_random_seed(31);
    const u32 draw = global_random();
    set_global_random_seed(31);
    game_globals->game_time = 5001;
    EXPECT_EQ(sniff_incoming_commands(move_command.data()), 0);
    EXPECT_EQ(get_sniffing_watch()->next_reminder_time, i32(5001 + ((i64(draw) * 200000) >> 16)));
}

// The input watches' verdicts this machine's input left in the outgoing
// queue, taken in and executed as the frame and the tick take them.
void deliver_verdicts()
{
    const u32 stamped = game_globals->command_time;
    collect_frame_commands(1);
    execute_commands(stamped);
}

// Every command this machine left in the outgoing queue, taken out.
std::vector<std::vector<u8>> take_outgoing_commands()
{
    std::vector<std::vector<u8>> sent;
    while (void *command = get_next_outgoing_command()) {
        const u8 *bytes = static_cast<const u8 *>(command);
        sent.emplace_back(bytes, bytes + get_command_size(command));
    }
    return sent;
}

// A command as player 0's for the current tick, received and executed at once.
void execute_now(std::vector<u8> command)
{
    set_command_time(command.data(), game_globals->game_time);
    set_command_player(command.data(), 0);
    ASSERT_TRUE(receive_command(command.data()));
    execute_commands(game_globals->game_time);
}

// The kinds of game a viewer watches in, with whether a local game's verdicts
// and map commands, executed in it, act.
struct viewed_game {
    const char *name;
    u16 kind, recorded_kind;
    bool acts;
};
const viewed_game viewed_games[] = {
    {"film of a local game", game_kind_film, game_kind_local, true},
    {"film of a network game", game_kind_film, game_kind_network, false},
    {"network game", game_kind_network, game_kind_network, false},
};

// The running game made one of those kinds, as playback sets it up.
void view_as(const viewed_game &game)
{
    game_setup setup = {};
    setup.parameters.head.game_kind = game.recorded_kind;
    adjust_game_setup_for_playback(&setup);
    game_globals->game_kind = game.kind;
}

TEST(Sniffing, input_watches_match_block_or_let_records_through)
{
    sniff_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    auto record_with = [](i32 bit, u16 key = NO_KEY_CODE) {
        action_queue_record record = {77, {0, 0}, 10, 20, 'x', key};
        if (bit >= 0) record.action_bits[bit >> 5] |= 1u << (bit & 31);
        return record;
    };
    const struct {
        u16 mode;
        i32 bit;
        u16 key;
        char outcome;  // 'm' match, 'b' blocked and erased, 'n' neither
    } cases[] = {
        {50, 30, NO_KEY_CODE, 'm'}, {50, 31, NO_KEY_CODE, 'b'}, {51, 0, NO_KEY_CODE, 'm'}, {51, 1, NO_KEY_CODE, 'm'},
        {51, 2, NO_KEY_CODE, 'b'}, {52, 3, NO_KEY_CODE, 'm'}, {55, 9, NO_KEY_CODE, 'm'}, {56, 10, NO_KEY_CODE, 'm'},
        {56, 9, NO_KEY_CODE, 'b'}, {51, -1, 3, 'n'}, {51, -1, 16, 'b'}, {51, 11, NO_KEY_CODE, 'n'},
        {51, 40, NO_KEY_CODE, 'n'}, {105, 0, NO_KEY_CODE, 'n'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " bit " << c.bit << " key " << c.key);
        arm(c.mode);
        clear(0);
        action_queue_record record = record_with(c.bit, c.key);
        const action_queue_record before = record;
        sniff_player_input(&record);
        EXPECT_FALSE(flag(0, MAP_ACTION_SUCCEEDED)) << "acted outside the tick";
        deliver_verdicts();
        EXPECT_EQ(flag(0, MAP_ACTION_SUCCEEDED), c.outcome == 'm');
        const bool erased = record.time_stamp == 0 && record.action_bits[0] == 0 && record.action_bits[1] == 0 &&
                            record.key_code == NO_KEY_CODE && record.typed_character == -1 && record.cursor_x == 0;
        EXPECT_EQ(erased, c.outcome == 'b');
        if (c.outcome != 'b') {
            EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
        }
    }
    // Another machine's game: records pass untouched.
    arm(51);
    game_globals->game_kind = game_kind_network;
    action_queue_record record = record_with(2);
    sniff_player_input(&record);
    EXPECT_EQ(record.time_stamp, 77u);
    game_globals->game_kind = game_kind_local;
}

TEST(Sniffing, snif_arms_the_watch_from_its_parameters)
{
    sniff_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    const i16 lesson = scripted_action(0);
    game_globals->game_time = 1000;
    EXPECT_EQ(sniff_map_action(lesson), 0);
    const sniffing_watch *watch = get_sniffing_watch();
    EXPECT_EQ(watch->mode, 106);
    EXPECT_EQ(watch->flags, SNIFF_STOP_AFTER_SUCCESS | SNIFF_REMINDERS_ARMED);
    EXPECT_EQ(watch->next_reminder_time, 1150);
    EXPECT_EQ(watch->rearm_delay, 150u);

    const i32 times[2] = {40, 7};
    map_action_set_parameter(lesson, 'time', parameter_integers, 2, times);
    map_action_set_parameter(lesson, 'nclr', parameter_flag, 0, nullptr);
    map_action_set_parameter(lesson, 'keep', parameter_integers, 0, nullptr);  // any type counts
    EXPECT_EQ(sniff_map_action(lesson), 0);
    EXPECT_EQ(watch->flags, SNIFF_KEEP_REMINDERS | SNIFF_REMINDERS_ARMED);
    EXPECT_EQ(watch->next_reminder_time, 1007);
    EXPECT_EQ(watch->rearm_delay, 40u);
    const i32 initial = 3;
    map_action_set_parameter(lesson, 'inde', parameter_integers, 1, &initial);
    EXPECT_EQ(sniff_map_action(lesson), 0);
    EXPECT_EQ(watch->next_reminder_time, 1003);

    // Mode 1 only asks about the overhead map (closed here); no 'case' fails.
    const i32 one = 1;
    map_action_set_parameter(lesson, 'case', parameter_integers, 1, &one);
    EXPECT_EQ(sniff_map_action(lesson), 0);
    EXPECT_EQ(watch->mode, 106);
    map_action_set_parameter(lesson, 'case', parameter_integers, 0, nullptr);
    EXPECT_EQ(sniff_map_action(lesson), 0);
}

// An input watch judges input as it comes but acts on its verdict only when
// the verdict executes as a command inside the tick, so that a film of the
// game, which holds the verdicts, acts on them at the same ticks. In a
// network game, or a replay, the viewer's input is not judged, and only a
// film of a local game acts on verdicts.
TEST(Sniffing, input_verdicts_travel_as_commands_and_act_inside_the_tick)
{
    sniff_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    auto record_with = [](i32 bit) {
        action_queue_record record = {77, {0, 0}, 10, 20, 'x', NO_KEY_CODE};
        record.action_bits[bit >> 5] |= 1u << (bit & 31);
        return record;
    };

    // A blocked record: erased at once, one verdict a tick, the reminder only when it executes.
    game_globals->game_time = 0;
    arm(51);
    game_globals->game_time = 5;
    clear(1);
    for (i32 held = 0; held < 3; held++) {
        action_queue_record blocked = record_with(2);
        sniff_player_input(&blocked);
        EXPECT_EQ(blocked.key_code, NO_KEY_CODE);
    }
    std::vector<std::vector<u8>> verdicts = take_outgoing_commands();
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(get_command_type(verdicts[0].data()), input_watch_command);
    EXPECT_FALSE(flag(1, MAP_ACTION_ACTIVE));
    execute_now(verdicts[0]);
    EXPECT_TRUE(flag(1, MAP_ACTION_ACTIVE));
    EXPECT_EQ(get_sniffing_watch()->next_reminder_time, 105);
    const std::vector<u8> blocked_verdict = verdicts[0];
    // Not due again until then: nothing is sent, though the record is still erased.
    action_queue_record early = record_with(2);
    sniff_player_input(&early);
    EXPECT_EQ(early.time_stamp, 0u);
    EXPECT_TRUE(take_outgoing_commands().empty());

    // A match: the action succeeds when its verdict executes.
    action_queue_record match = record_with(0);
    sniff_player_input(&match);
    verdicts = take_outgoing_commands();
    ASSERT_EQ(verdicts.size(), 1u);
    const std::vector<u8> matched_verdict = verdicts[0];
    EXPECT_FALSE(flag(0, MAP_ACTION_SUCCEEDED));
    execute_now(matched_verdict);
    EXPECT_TRUE(flag(0, MAP_ACTION_SUCCEEDED));
    EXPECT_EQ(get_sniffing_watch()->mode, SNIFF_NONE);

    // A verdict on another watch than the one armed now changes nothing.
    arm(52);
    clear(0);
    execute_now(matched_verdict);
    EXPECT_FALSE(flag(0, MAP_ACTION_SUCCEEDED));

    // Where the verdicts act, and where the viewer's input is judged at all.
    for (const viewed_game &game : viewed_games) {
        SCOPED_TRACE(game.name);
        view_as(game);
        arm(51);
        clear(0);
        action_queue_record viewer = record_with(2);
        sniff_player_input(&viewer);
        EXPECT_EQ(viewer.time_stamp, 77u) << "the viewer's input was judged";
        EXPECT_TRUE(take_outgoing_commands().empty());
        execute_now(matched_verdict);
        EXPECT_EQ(flag(0, MAP_ACTION_SUCCEEDED), game.acts);
    }
    game_globals->game_kind = game_kind_local;
    // A command watch lets a verdict through to its own executor.
    arm(106);
    EXPECT_EQ(sniff_incoming_commands(const_cast<u8 *>(blocked_verdict.data())), 1);
}

bool ordered(i16 unit) { return get_monster(unit)->flags & MONSTER_FLAG_PLAYER_ORDERED; }

// Gives the local player's order, collects the frame, in which the watch
// judges nothing yet (no reminder runs), and runs the tick the order was
// stamped for.
void give_and_execute(const std::function<void()> &issue)
{
    issue();
    const u32 time = game_globals->command_time;
    clear(1);
    collect_frame_commands(1);
    EXPECT_EQ(get_next_outgoing_command(), nullptr);
    EXPECT_FALSE(flag(1, MAP_ACTION_ACTIVE)) << "judged as it was collected";
    game_globals->game_time = time;
    execute_commands(time);
}

// The frame's collection takes every local order in (so that the film holds
// it); the watch judges each as it executes: a refused order reaches no unit
// and may run the reminder, the matching one is carried out.
TEST(Sniffing, local_orders_are_all_taken_in_and_the_watch_judges_them_as_they_execute)
{
    sniff_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    ASSERT_EQ(w.units.size(), 2u);
    const i16 a[1] = {w.units[0]}, b[1] = {w.units[1]};
    const world_point2d to[1] = {{2048, 2048}};
    const movement_order_data movement = {0, 0, 0, {0, 0}};
    game_globals->game_state = game_state_untimed;  // orders are carried out
    game_globals->game_time = 0;
    arm(106);
    game_globals->command_time = 10;
    give_and_execute([&] { issue_movement_command(ORDER_ISSUER_QUEUE, &movement, 1, a, 1, to); });
    EXPECT_FALSE(ordered(w.units[0])) << "the refused move reached its unit";
    EXPECT_FALSE(flag(0, MAP_ACTION_SUCCEEDED));
    EXPECT_TRUE(flag(1, MAP_ACTION_ACTIVE)) << "the reminder falls due at the refusal";

    give_and_execute([&] { issue_attack_command(ORDER_ISSUER_QUEUE, 0, 1, a, 1, b); });
    EXPECT_TRUE(ordered(w.units[0])) << "the matching attack was not carried out";
    EXPECT_TRUE(flag(0, MAP_ACTION_SUCCEEDED));
    EXPECT_EQ(get_sniffing_watch()->mode, SNIFF_NONE);
}

// Where the watch judges commands: a local game, a film or saved game of a
// local game (which refuses what the game refused), but never a network game
// nor the film of one, a campaign level's included, which keeps its local
// player in the replay.
TEST(Sniffing, the_command_watch_acts_in_local_games_and_their_films_only)
{
    sniff_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    ASSERT_EQ(w.units.size(), 2u);
    const struct {
        const char *name;
        u16 kind;           // of the running game
        u16 recorded_kind;  // of the game a film was made of
        u32 flags;          // of that game
        bool judges;
    } cases[] = {
        {"local game", game_kind_local, 0, 0, true},
        {"demo", game_kind_demo, 0, 0, true},
        {"network game", game_kind_network, 0, 0, false},
        {"film of a local game", game_kind_film, game_kind_local, 0, true},
        {"film of a network game", game_kind_film, game_kind_network, 0, false},
        {"film of a network campaign level", game_kind_film, game_kind_network, GAME_PARAMETER_CAMPAIGN, false},
    };
    std::vector<u8> move_command = build(move, w.units), attack_command_bytes = build(attack, w.units);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        game_setup setup = {};
        setup.parameters.head.game_kind = c.recorded_kind;
        setup.parameters.head.parameter_flags = c.flags;
        adjust_game_setup_for_playback(&setup);
        game_globals->game_kind = c.kind;
        game_globals->game_time = 0;
        arm(106, SNIFF_STOP_AFTER_SUCCESS, 100, 5000);
        game_globals->game_time = 1;
        clear(0);
        clear(1);
        const u32 seed = get_global_random_seed();
        EXPECT_EQ(sniff_incoming_commands(move_command.data()), c.judges ? 0 : 1);
        EXPECT_EQ(flag(1, MAP_ACTION_ACTIVE), c.judges);
        EXPECT_EQ(sniff_incoming_commands(attack_command_bytes.data()), 1);
        EXPECT_EQ(flag(0, MAP_ACTION_SUCCEEDED), c.judges);
        EXPECT_EQ(get_global_random_seed() != seed, c.judges) << "the reminder's delay draws the shared generator";
    }
    game_globals->game_kind = game_kind_local;
}

// A script that asks whether the overhead map is open reads what the tick
// last heard from this machine's map, so that its film, which holds what the
// map told, answers alike at the same ticks; a network game's peers cannot see
// one machine's map, and there the answer stays "closed".
TEST(Sniffing, the_overhead_map_is_seen_open_through_the_commands_the_map_sends)
{
    sniff_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    const sniffing_watch_request ask = {0, u16(scripted_action(0)), SNIFF_OVERHEAD_MAP, 0, 0, 0};

    note_overhead_map_open(true);
    note_overhead_map_open(true);  // told once
    std::vector<std::vector<u8>> opened = take_outgoing_commands();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(get_command_type(opened[0].data()), input_watch_command);
    EXPECT_EQ(set_sniffing_watch(&ask), 0) << "open before the tick heard of it";
    execute_now(opened[0]);
    EXPECT_EQ(set_sniffing_watch(&ask), 1);
    EXPECT_EQ(get_sniffing_watch()->mode, SNIFF_NONE) << "asking arms no watch";
    note_overhead_map_open(false);
    std::vector<std::vector<u8>> closed = take_outgoing_commands();
    ASSERT_EQ(closed.size(), 1u);
    execute_now(closed[0]);
    EXPECT_EQ(set_sniffing_watch(&ask), 0);

    // Where the map's commands are seen.
    for (const viewed_game &game : viewed_games) {
        SCOPED_TRACE(game.name);
        view_as(game);
        initialize_sniffing_for_new_map();
        note_overhead_map_open(true);  // the viewer's own map tells nothing
        EXPECT_TRUE(take_outgoing_commands().empty());
        execute_now(opened[0]);
        EXPECT_EQ(set_sniffing_watch(&ask), game.acts ? 1 : 0);
    }
    game_globals->game_kind = game_kind_local;
}

}  // namespace
