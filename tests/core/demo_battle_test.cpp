// The Ashford battle of the demo data set, played headless through the real
// per-frame update to the mission's own end and recorded once per process,
// with the game saved before and after the general assault. The whole film
// is then replayed: here at normal and at the highest speed, once with the
// local random generator reseeded and stirred before every tick and every
// frame, and once in a second process without a sound device (this program
// run again with KEST_BATTLE_CHILD naming a folder that holds the film); each
// saved game loads, catches up and plays on to the same end. Beside that: what the film
// shows (the mission's end by its own condition, both reserve waves, fire in
// the stubble field, the farm's animals and the deer), a change in a replay
// named at its tick, and the mission refused when one field of one of its
// tags is corrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/game_data.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "core/game_statistics.h"
#include "net/network_game.h"
#include "units/monster_initializers.h"
#include "dialogs/simple_controls.h"
#include "interface/console.h"
#include "interface/epilogue.h"
#include "interface/film_screens.h"
#include "interface/observer.h"
#include "interface/unit_selection_panel.h"
#include "foundation/system.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/ambient_life.h"
#include "world/collections.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/sound_definitions.h"
#include "sound/sound_driver.h"
#include "sound/sound_manager.h"
#include "sound/sound_sources.h"
#include "support/demo_battle.h"
#include "support/demo_battle_suite.h"
#include "support/drawn_frame.h"
#include "support/program_runner.h"
#include "support/scripted_game.h"
#include "support/sound_calls.h"
#include "units/monster_definitions.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/unit_definitions.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "world/fire_cells.h"
#include "world/markers.h"
#include "world/mesh.h"

namespace fs = std::filesystem;

namespace {

// Fifteen minutes of game time: the mission's own limit (ten minutes) and
// some room. The saved games are taken in the manoeuvres, and after the
// general assault that the script orders at tick 2700.
constexpr u32 MISSION_LIMIT = 27000;
constexpr u32 HELD_RIVER_TICK = 18000;
// The briefing, which names the limit, shows again a minute before it.
constexpr u32 MINUTE_LEFT_TICK = HELD_RIVER_TICK - 1800;
// The general assault that the script orders.
constexpr u32 ASSAULT_TICK = 2700;
constexpr u32 EARLY_SAVE = 750, LATE_SAVE = 2800;
constexpr i16 SOUTH_RESERVE = 1392, NORTH_RESERVE = 1412, RESERVE_SIZE = 20;
constexpr i16 FIRST_HEN = 1500, VILLAGER = 1503, FIRST_DEER = 1504;
// The stubble field's cells (left, top, right, bottom) and the lightning's
// strikes on the powder there, the first at tick 1500.
constexpr i32 STUBBLE_FIELD[4] = {44, 133, 60, 143};
constexpr i32 LIGHTNING_STRIKES = 3;

class DemoBattle : public DemoBattleSuite {
protected:
    void SetUp() override
    {
        DemoBattleSuite::SetUp();
        // The battle is saved by the script, with nobody to answer the save screen.
        film_screens_save_unasked = true;
    }
    void TearDown() override
    {
        DemoBattleSuite::TearDown();
        film_screens_save_unasked = false;
    }
};

// A copy of a tag under a name of its own, so that the next game's film or
// save leaves it alone; its subgroup, or NONE_TAG.
tag keep_copy(tag group, tag subgroup, const char *name)
{
    const tag_handle source = find_tag(group, subgroup);
    tag_info info;
    if (source == NONE || !get_tag_info(source, &info)) return NONE_TAG;
    const std::vector<u8> bytes = read_tag_bytes(group, subgroup);
    tag_handle copy = create_local_tag(group, name, info.version);
    tag_info copied;
    if (bytes.empty() || copy == NONE || !tag_file_write(&copy, 0, u32(bytes.size()), bytes.data()) ||
        !get_tag_info(copy, &copied))
        return NONE_TAG;
    return copied.subgroup_tag;
}

i32 live_fire_cells()
{
    i32 count = 0;
    for (i16 i = 0; i < fire_cell_data_array.high_index; i++)
        if (get_data_array_element(&fire_cell_data_array, i)) count++;
    return count;
}

const monster_data *unit_of_marker(i16 identifier)
{
    std::vector<i16> units = demo_battle_detail::units_of_markers(identifier, identifier);
    return units.empty() ? nullptr : get_monster(units[0]);
}

// The soldiers of a host that the script counts (the animals go with the
// north's team but are no soldiers): those of its unit markers, the reserve
// included, who still have a unit.
i32 live_soldiers(i32 host)
{
    const i16 first = host ? 1200 : 1000, last = host ? 1391 : 1199;
    const i16 reserve = host ? NORTH_RESERVE : SOUTH_RESERVE;
    return i32(demo_battle_detail::units_of_markers(first, last).size() +
               demo_battle_detail::units_of_markers(reserve, i16(reserve + RESERVE_SIZE - 1)).size());
}

// What the whole film shows, noted before every tick of its recording.
struct battle_sights {
    u32 first_fire_tick = 0;
    i32 most_fire_cells = 0;
    i32 most_reserves[2] = {};
    i32 furthest_hen = 0, furthest_villager = 0;  // from where each stood at the start, in world units
    bool deer_fled = false;
    i32 animals_at_start = 0, animals_at_end = 0;
    world_point2d animal_starts[7] = {};
    // Soldiers seen with an animal as their target, and the first such tick.
    i32 animals_hunted = 0;
    u32 first_hunt_tick = 0;
    // Whether the briefing showed shortly before the minute left, and just after it.
    bool briefing_before_minute_left = false, briefing_at_minute_left = false;
    // The most units seen at once taken out of play on the edge of the band
    // along the map's edge, and the first tick any was.
    i32 most_out_at_the_edge = 0;
    u32 first_out_at_the_edge = 0;
};

// The units taken out of play where the band along the map's edge stopped
// them: a unit that walks into it leaves the battle there.
i32 units_out_at_the_edge()
{
    const i32 high_x = get_mesh_width() * MESH_CELL_SIZE - MONSTER_EDGE_BAND;
    const i32 high_y = get_mesh_height() * MESH_CELL_SIZE - MONSTER_EDGE_BAND;
    i32 count = 0;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        const object_data *body = monster && (monster->flags & MONSTER_FLAG_OUT_OF_PLAY) ? get_object(monster->object) : nullptr;
        if (body && (body->position.x == MONSTER_EDGE_BAND || body->position.y == MONSTER_EDGE_BAND ||
                        body->position.x == high_x || body->position.y == high_y))
            count++;
    }
    return count;
}

// The units of the farm's animals, the villager and the deer that still live.
std::vector<i16> animal_units()
{
    return demo_battle_detail::units_of_markers(FIRST_HEN, i16(FIRST_HEN + 6));
}

i32 distance_from(const world_point2d &a, const object_data *body)
{
    return i32(std::hypot(double(body->position.x) - a.x, double(body->position.y) - a.y));
}

void note_sights(battle_sights *sights, u32 time)
{
    const i32 fire = live_fire_cells();
    if (fire > 0 && !sights->first_fire_tick) sights->first_fire_tick = time;
    sights->most_fire_cells = std::max(sights->most_fire_cells, fire);
    if (time == MINUTE_LEFT_TICK - 30) sights->briefing_before_minute_left = mission_text_showing();
    if (time == MINUTE_LEFT_TICK + 30) sights->briefing_at_minute_left = mission_text_showing();
    const std::vector<i16> hunted = animal_units();
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *hunter = get_monster(i);
        if (!hunter || hunter->action == monster_action_dead || !(hunter->flags & MONSTER_FLAG_HAS_TARGET)) continue;
        if (std::find(hunted.begin(), hunted.end(), hunter->target) == hunted.end()) continue;
        if (!sights->animals_hunted++) sights->first_hunt_tick = time;
    }
    if (time % 15) return;
    const i32 out_at_the_edge = units_out_at_the_edge();
    if (out_at_the_edge && !sights->most_out_at_the_edge) sights->first_out_at_the_edge = time;
    sights->most_out_at_the_edge = std::max(sights->most_out_at_the_edge, out_at_the_edge);
    for (i32 host = 0; host < 2; host++) {
        const i16 first = host ? NORTH_RESERVE : SOUTH_RESERVE;
        const i32 in = i32(demo_battle_detail::units_of_markers(first, i16(first + RESERVE_SIZE - 1)).size());
        sights->most_reserves[host] = std::max(sights->most_reserves[host], in);
    }
    i32 animals = 0;
    for (i16 n = 0; n < 7; n++) {
        const monster_data *animal = unit_of_marker(i16(FIRST_HEN + n));
        const object_data *body = animal && animal->action != monster_action_dead ? get_object(animal->object) : nullptr;
        if (!body) continue;
        animals++;
        if (time == 0) sights->animal_starts[n] = {body->position.x, body->position.y};
        const i32 moved = distance_from(sights->animal_starts[n], body);
        if (FIRST_HEN + n < VILLAGER) sights->furthest_hen = std::max(sights->furthest_hen, moved);
        if (FIRST_HEN + n == VILLAGER) sights->furthest_villager = std::max(sights->furthest_villager, moved);
        if (FIRST_HEN + n >= FIRST_DEER) {
            const i16 index = i16(demo_battle_detail::units_of_markers(i16(FIRST_HEN + n), i16(FIRST_HEN + n))[0]);
            const auto *record = static_cast<const ambient_deer_record *>(get_monster_ambient_record(index));
            if (record && (record->flags & DEER_HAS_FLED)) sights->deer_fled = true;
        }
    }
    if (time == 0) sights->animals_at_start = animals;
    sights->animals_at_end = animals;
}

// The whole battle, recorded once per process.
struct battle_film {
    bool made = false;
    std::string failure;
    tag film = NONE_TAG;
    u32 length = 0;  // the tick at which the mission ended
    u16 winner = 0;
    i32 survivors[2] = {};
    std::vector<tick_digest> expected;
    std::vector<std::vector<u8>> commands;  // sorted
    size_t orders_given = 0;
    struct saved_game {
        u32 at;
        tag subgroup;
        size_t next_order;
    } saves[2] = {{EARLY_SAVE, NONE_TAG, 0}, {LATE_SAVE, NONE_TAG, 0}};
    battle_sights sights;
    i32 burnt_cells = 0;  // of the stubble field
    report_statistics tally = {};  // what the level-end screen shows of the battle
};

// The strings of a report, in order.
std::vector<std::string> report_strings(const report_statistics &report)
{
    std::vector<std::string> strings;
    for (size_t at = 0; at < sizeof(report.strings);) {
        const char *end = static_cast<const char *>(std::memchr(report.strings + at, 0, sizeof(report.strings) - at));
        if (!end) break;
        strings.emplace_back(report.strings + at, end);
        at = size_t(end - report.strings) + 1;
    }
    return strings;
}

const battle_film &whole_battle()
{
    static battle_film battle;
    if (battle.made || !battle.failure.empty()) return battle;
    battle.failure = "the battle did not start";
    std::string failure;
    if (start_scripted_game(demo_battle_setup(), &failure) != scripted_game_started) {
        battle.failure += ": " + failure;
        return battle;
    }
    game_trace trace;
    trace.before_tick = [](u32 time) { note_sights(&battle.sights, time); };
    size_t next_order = 0;
    {
        trace_scope scope(&trace);
        for (battle_film::saved_game &save : battle.saves) {
            play_demo_battle(save.at, 5, &next_order);
            if (game_globals->game_time != save.at || !save_game()) {
                battle.failure = "the game was not saved at tick " + std::to_string(save.at);
                return battle;
            }
            const tag saved = find_tag('save', get_recording_globals()->saved_game_tag) == NONE
                ? NONE_TAG : get_recording_globals()->saved_game_tag;
            const std::string name = "battle at " + std::to_string(save.at);
            save.subgroup = saved == NONE_TAG ? NONE_TAG : keep_copy('save', saved, name.c_str());
            save.next_order = next_order;
        }
        play_demo_battle(MISSION_LIMIT, 5, &next_order);
    }
    battle.orders_given = next_order;
    battle.length = game_globals->game_time;
    battle.winner = game_globals->winning_team;
    if (!(game_globals->flags & GAME_FLAG_ENDED) || (game_globals->flags & GAME_FLAG_OUT_OF_SYNC)) {
        battle.failure = "the mission did not end by tick " + std::to_string(game_globals->game_time);
        return battle;
    }
    for (i32 team = 0; team < 2; team++) battle.survivors[team] = live_soldiers(team);
    // As the game notes its end for the level-end screen once its ending has run.
    note_level_end(battle.winner == 0 ? 1 : 3);
    battle.tally = *get_level_end_tally();
    set_epilogue_state(0);
    for (i32 y = STUBBLE_FIELD[1]; y <= STUBBLE_FIELD[3]; y++)
        for (i32 x = STUBBLE_FIELD[0]; x <= STUBBLE_FIELD[2]; x++)
            if (const mesh_cell *cell = get_mesh_cell(x, y); cell && (cell->flags & CELL_HAS_FIRE)) battle.burnt_cells++;
    // The film is found by its name, from a string list that lives while the
    // map does.
    stop_recording();
    battle.film = keep_copy('reco', last_recording_tag(), "whole battle");
    end_scripted_game();
    battle.expected = ticks_before(trace, battle.length);
    trace.sort_commands();
    battle.commands = trace.commands;
    if (battle.film == NONE_TAG || battle.expected.size() != battle.length) {
        battle.failure = "the film was not kept whole";
        return battle;
    }
    battle.failure.clear();
    battle.made = true;
    return battle;
}

// Plays an open, started film to its end as play_recording_to_end does, but
// reseeds the local generator and draws from it a varying number of times
// before every frame and (through the trace) before every tick: nothing the
// tick does may depend on it.
void replay_stirring_the_local_generator(u16 speed, game_trace *trace)
{
    const auto stir = [](u32 salt) {
        set_local_random_seed(salt * 2654435761u + 0x9E3779B9u);
        for (u32 draws = salt % 23; draws > 0; draws--) local_random();
    };
    trace->before_tick = [stir](u32 time) { stir(time * 7 + 3); };
    trace_scope scope(trace);
    game_globals->speed_index = speed;
    const u32 length = get_recording_globals()->length;
    for (u32 frames = 0; frames < 4 * length + 1000; frames++) {
        if (recording_is_not_playing() && game_globals->game_time >= length) break;
        stir(frames);
        play_frame(1);
    }
}

TEST_F(DemoBattle, the_whole_battle_replays_tick_for_tick_here_at_top_speed_and_in_a_second_process)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    const battle_film &battle = whole_battle();
    ASSERT_TRUE(battle.made) << battle.failure;
    // Every order went through the builders into the film, and both hosts moved.
    EXPECT_EQ(battle.orders_given, demo_battle_orders().size());
    bool sent[3] = {};
    for (const std::vector<u8> &command : battle.commands) {
        u16 type = get_command_type(command.data());
        sent[0] |= type == movement_command;
        sent[1] |= type == attack_command;
        sent[2] |= type == general_order_command;
    }
    EXPECT_TRUE(sent[0] && sent[1] && sent[2]) << "a kind of order was never recorded";
    EXPECT_NE(battle.expected.front().monsters, battle.expected.back().monsters);
    // The fire burns inside the film, so its cells are compared.
    EXPECT_TRUE(std::any_of(battle.expected.begin(), battle.expected.end(),
        [&](const tick_digest &tick) { return tick.fire_cells != battle.expected.front().fire_cells; }));

    for (u16 speed : {u16(5), u16(9)}) {
        game_trace replayed;
        ASSERT_TRUE(replay(battle.film, true, &replayed, speed));
        EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC) << "speed " << speed;
        EXPECT_TRUE(game_globals->flags & GAME_FLAG_ENDED) << "speed " << speed;
        EXPECT_EQ(game_globals->winning_team, battle.winner) << "speed " << speed;
        EXPECT_EQ(first_difference(battle.expected, ticks_before(replayed, battle.length)), "") << "speed " << speed;
        replayed.sort_commands();
        EXPECT_EQ(replayed.commands, battle.commands) << "speed " << speed;
        end_scripted_game();
    }

    // The second process has no sound device at all, where this one has the
    // dummy device: sound never changes the game.
    EXPECT_EQ(first_difference(battle.expected, replay_in_second_process(battle.film, "KEST_BATTLE_CHILD",
                                                    "DemoBattle.child_replay", "SDL_AUDIODRIVER=no-such-device")),
        "")
        << "second process, without a sound device";
}

TEST_F(DemoBattle, a_replay_with_the_local_generator_stirred_before_every_tick_and_frame_is_the_same_game)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    const battle_film &battle = whole_battle();
    ASSERT_TRUE(battle.made) << battle.failure;
    game_setup setup;
    ASSERT_TRUE(open_recording(battle.film, &setup, true));
    ASSERT_TRUE(start_test_game(setup));
    game_trace stirred;
    const u32 seed_before = get_local_random_seed();
    replay_stirring_the_local_generator(5, &stirred);
    EXPECT_NE(get_local_random_seed(), seed_before);
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    EXPECT_EQ(first_difference(battle.expected, ticks_before(stirred, battle.length)), "");
}

// Saved in the manoeuvres and after the general assault: each loads,
// catches up and, given the orders still to come, plays on to the same end.
TEST_F(DemoBattle, games_saved_before_and_after_the_assault_load_catch_up_and_play_on_to_the_same_end)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    const battle_film &battle = whole_battle();
    ASSERT_TRUE(battle.made) << battle.failure;
    for (const battle_film::saved_game &save : battle.saves) {
        SCOPED_TRACE("saved at tick " + std::to_string(save.at));
        ASSERT_NE(save.subgroup, NONE_TAG);
        game_trace resumed;
        ASSERT_TRUE(replay(save.subgroup, false, &resumed));
        ASSERT_EQ(game_globals->game_time, save.at);
        EXPECT_EQ(game_globals->game_kind, game_kind_local);
        size_t next_order = save.next_order;
        {
            trace_scope scope(&resumed);
            play_demo_battle(MISSION_LIMIT, 5, &next_order);
        }
        EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
        EXPECT_TRUE(game_globals->flags & GAME_FLAG_ENDED);
        EXPECT_EQ(u32(game_globals->game_time), battle.length);
        EXPECT_EQ(game_globals->winning_team, battle.winner);
        EXPECT_EQ(first_difference(battle.expected, ticks_before(resumed, battle.length)), "");
        end_scripted_game();
    }
}

// With no input but the southern player's few orders, the scripted hosts
// fight it out and the mission ends on its own condition: one host has no
// soldier left and the other wins, or the north has held the river for ten
// minutes. Both reserve waves came in, the stubble field burnt, the deer ran
// from the northern reserve and the farm's hens and villager went about it.
TEST_F(DemoBattle, the_mission_ends_on_its_own_condition_and_its_film_shows_reserves_fire_and_animals)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    const battle_film &battle = whole_battle();
    ASSERT_TRUE(battle.made) << battle.failure;
    const u16 winner = battle.winner;
    ASSERT_TRUE(winner == 0 || winner == 1) << "winning team " << winner;
    const i32 loser = 1 - winner;
    if (battle.length < HELD_RIVER_TICK) {
        // The count runs every second and the end follows it at once.
        EXPECT_EQ(battle.survivors[loser], 0) << "ended at tick " << battle.length;
        EXPECT_GT(battle.survivors[winner], 0);
    } else {
        EXPECT_EQ(winner, 1) << "the river held";
        EXPECT_LE(battle.length, HELD_RIVER_TICK + 60);
    }
    EXPECT_LT(battle.length, MISSION_LIMIT);
    std::printf("the battle: team %u won at tick %u; survivors %d and %d; reserves %d and %d; "
                "fire from tick %u, at most %d cells at once, %d burnt\n",
        unsigned(winner), unsigned(battle.length), battle.survivors[0], battle.survivors[1],
        battle.sights.most_reserves[0], battle.sights.most_reserves[1], unsigned(battle.sights.first_fire_tick),
        battle.sights.most_fire_cells, battle.burnt_cells);
    // The reserves wait for records that the fallen free, then march in.
    for (i32 host = 0; host < 2; host++) {
        EXPECT_GT(battle.sights.most_reserves[host], 0) << "host " << host;
        EXPECT_LE(battle.sights.most_reserves[host], RESERVE_SIZE) << "host " << host;
    }
    // Lit by the lightning from fifty seconds on (the blast takes a few
    // ticks), then spread: more of the field burnt than the strikes lit.
    EXPECT_GE(battle.sights.first_fire_tick, 1500u);
    EXPECT_LE(battle.sights.first_fire_tick, 1530u);
    EXPECT_GT(battle.sights.most_fire_cells, 1);
    EXPECT_GT(battle.burnt_cells, LIGHTNING_STRIKES);
    // The animals were there from the start and went about their ways.
    EXPECT_EQ(battle.sights.animals_at_start, 7);
    EXPECT_GT(battle.sights.furthest_hen, 0);
    EXPECT_GE(battle.sights.furthest_villager, 5120 / 2);
    EXPECT_TRUE(battle.sights.deer_fled);
    // They decide nothing, and no soldier of either host ever hunts them.
    EXPECT_EQ(battle.sights.animals_hunted, 0) << "first at tick " << battle.sights.first_hunt_tick;
    // Soldiers chasing, backing off or walking an arc near the map's edge
    // stay in the battle; none walks into the band along it and out.
    EXPECT_EQ(battle.sights.most_out_at_the_edge, 0) << "first at tick " << battle.sights.first_out_at_the_edge;
    // A battle still going a minute before the limit shows the briefing again, which names it.
    if (battle.length > MINUTE_LEFT_TICK + 30) {
        EXPECT_FALSE(battle.sights.briefing_before_minute_left);
        EXPECT_TRUE(battle.sights.briefing_at_minute_left);
    }

    // The film of the mission is the last recording and covers it to its end.
    const std::vector<u8> bytes = read_tag_bytes('reco', battle.film);
    ASSERT_GT(bytes.size(), RECORDING_HEADER_SIZE);
    EXPECT_GE(big_endian_u32(bytes, 8), battle.length);
}

// The game's end leaves the level-end screen a tally of the battle: the
// southern host's three kinds with what each fielded, lost and killed, and
// the northern host's with what each lost and killed, the figures those of
// the battle that was fought.
TEST_F(DemoBattle, the_battles_end_leaves_a_tally_of_both_hosts_for_the_level_end_screen)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    const battle_film &battle = whole_battle();
    ASSERT_TRUE(battle.made) << battle.failure;
    const report_statistics &tally = battle.tally;
    ASSERT_EQ(tally.section_mask, (1u << 1) | (1u << 2));
    ASSERT_EQ(tally.rows[1], 4) << "the headings and three kinds";
    ASSERT_EQ(tally.rows[2], 4);
    const std::vector<std::string> strings = report_strings(tally);
    ASSERT_GE(strings.size(), size_t(5 + 3 * 4 + 4 + 3 * 3));
    EXPECT_EQ(std::vector<std::string>(strings.begin(), strings.begin() + 5),
        (std::vector<std::string>{"Your host", "", "Fielded", "Lost", "Kills"}));
    i32 fielded = 0, lost = 0, kills = 0;
    for (size_t k = 0; k < 3; k++) {
        const size_t at = 5 + 4 * k;
        EXPECT_FALSE(strings[at].empty()) << "the kind's name";
        fielded += std::atoi(strings[at + 1].c_str());
        lost += std::atoi(strings[at + 2].c_str());
        kills += std::atoi(strings[at + 3].c_str());
    }
    // The host and its reserves that came in, less those standing at the end.
    EXPECT_EQ(fielded, 200 + battle.sights.most_reserves[0]);
    EXPECT_EQ(fielded - lost, battle.survivors[0]);
    const size_t enemy = 5 + 4 * 3;
    EXPECT_EQ(std::vector<std::string>(strings.begin() + i64(enemy), strings.begin() + i64(enemy) + 4),
        (std::vector<std::string>{"The enemy", "", "Lost", "Kills"}));
    i32 enemy_lost = 0;
    for (size_t k = 0; k < 3; k++) enemy_lost += std::atoi(strings[enemy + 4 + 3 * k + 1].c_str());
    EXPECT_EQ(enemy_lost, 192 + battle.sights.most_reserves[1] - battle.survivors[1]);
    EXPECT_GT(kills, 0);
}

// The general assault hands the soldiers to the attack AI and leaves the
// camera where the player has put it: after the opening glide the player
// looks at the east ford, and still does once the assault is under way.
TEST_F(DemoBattle, the_general_assault_leaves_the_camera_where_the_player_has_it)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
    size_t next_order = 0;
    play_demo_battle(300, 5, &next_order);
    observer_camera *camera = get_observer_camera();
    ASSERT_NE(camera, nullptr);
    const observer_position east_ford = {98304, 56320, 16384, 0};
    set_observer_position(&east_ford);
    const observer_camera chosen = *camera;
    play_demo_battle(ASSAULT_TICK + 300, 5, &next_order);
    ASSERT_GE(game_globals->game_time, ASSAULT_TICK + 300);
    EXPECT_EQ(camera->x, chosen.x);
    EXPECT_EQ(camera->y, chosen.y);
    EXPECT_EQ(camera->facing, chosen.facing);
}

// The wind over the river rose to full in four seconds at the start.
TEST_F(DemoBattle, the_wind_over_the_river_rises_at_the_start)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    const u32 requests_before = last_sound_source_volume_request()->count;
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
    size_t next_order = 0;
    play_demo_battle(30, 5, &next_order);
    const recorded_sound_call *wind = last_sound_source_volume_request();
    EXPECT_GT(wind->count, requests_before);
    EXPECT_EQ(wind->index, 1000);
    EXPECT_EQ(wind->value, 256);
    EXPECT_EQ(wind->ticks, 120);
}

// The mission heard through the mixer, stepped tick by tick as the device
// would play it: the river's wind rises over its first four seconds on an area
// channel, and the soldiers' boots and steel play on the ordinary channels.
TEST_F(DemoBattle, the_river_wind_is_heard_rising_and_the_soldiers_on_the_ordinary_channels)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    set_sound_manager_channels_mode(sound_channels_stepped);
    const bool started = start_test_game(demo_battle_setup());
    set_sound_manager_channels_mode(sound_channels_running);
    ASSERT_TRUE(started);
    ASSERT_TRUE(sound_manager_is_active()) << "SDL_AUDIODRIVER=dummy gives a device";
    const i16 wind = get_definition_index(&sound_definitions, 'driv');
    const i16 steps = get_definition_index(&sound_definitions, 'dfts');
    const i16 steel = get_definition_index(&sound_definitions, 'dclh');
    ASSERT_NE(wind, NONE);
    clear_sound_capture();
    std::vector<i16> out(2 * 735);
    std::vector<i32> wind_volume;  // per second, on whichever area channel plays it
    std::vector<i32> source_volume;  // the river's source, per second
    std::vector<double> heard;     // the mix's level over each second
    bool unit_sounds = false, unit_sounds_elsewhere = false;
    size_t next_order = 0;
    for (u32 tick = 1; tick <= 180; tick++) {
        play_demo_battle(game_globals->game_time + 1, 5, &next_order);
        update_sound_manager(1);
        mix_sound_channels(out.data(), 735);
        if (tick % 3 == 0) service_sound_channels();
        for (i16 c = 0; c < SOUND_CHANNEL_COUNT; c++) {
            const i16 playing = get_sound_channel(c)->sound;
            if (playing == NONE || (playing != steps && playing != steel)) continue;
            (c < SOUND_ORDINARY_CHANNELS ? unit_sounds : unit_sounds_elsewhere) = true;
        }
        if (tick % 30) continue;
        i32 volume = 0;
        for (i16 c : {SOUND_AREA_CHANNEL_0, SOUND_AREA_CHANNEL_1})
            if (get_sound_channel(c)->sound == wind) volume = get_sound_channel(c)->parameters.volume;
        wind_volume.push_back(volume);
        source_volume.push_back(get_sound_source_volume(1000));
        std::vector<i16> second(2 * 22050);
        const i32 frames = copy_sound_capture(second.data(), 22050);
        double sum = 0;
        for (i32 i = 0; i < 2 * frames; i++) sum += double(second[std::size_t(i)]) * second[std::size_t(i)];
        heard.push_back(frames > 0 ? std::sqrt(sum / (2.0 * frames)) : 0.0);
    }
    ASSERT_EQ(wind_volume.size(), 6u);
    for (std::size_t s = 1; s < 4; s++) EXPECT_GT(wind_volume[s], wind_volume[s - 1]) << "second " << s;
    // The script starts the ramp in the game's first ticks: a quarter more each second.
    for (std::size_t s = 0; s < 3; s++) EXPECT_NEAR(source_volume[s], 64 * i32(s + 1), 16) << "second " << s + 1;
    EXPECT_EQ(std::vector<i32>(source_volume.begin() + 3, source_volume.end()), (std::vector<i32>{256, 256, 256}));
    EXPECT_GT(wind_volume[5], 0);
    EXPECT_GT(heard[5], 0.0);
    EXPECT_TRUE(unit_sounds) << "boots or steel on channels 0-4";
    EXPECT_FALSE(unit_sounds_elsewhere);
}

// Plays the battle from its start for `ticks` ticks with the southern
// player's orders, leaving the game running and recording.
game_trace record_battle(u32 ticks, size_t *next_order)
{
    game_trace trace;
    if (!start_test_game(demo_battle_setup())) return trace;
    trace_scope scope(&trace);
    play_demo_battle(ticks, 5, next_order);
    return trace;
}

// A change to one unit in the replay alone: the comparison names the tick
// and the field.
TEST_F(DemoBattle, a_unit_changed_in_the_replay_alone_is_named_at_its_tick)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    constexpr u32 TICKS = 240, CHANGED_TICK = 200;
    size_t next_order = 0;
    game_trace recorded = record_battle(TICKS, &next_order);
    stop_recording();
    const tag film = last_recording_tag();
    std::vector<tick_digest> expected = ticks_before(recorded, TICKS);
    end_scripted_game();
    game_trace replayed;
    replayed.before_tick = [](u32 time) {
        if (time != CHANGED_TICK) return;
        std::vector<i16> units = demo_battle_detail::units_of_markers(1210, 1210);
        if (!units.empty()) {
            monster_data *monster = static_cast<monster_data *>(get_data_array_element(&monster_data_array, units[0]));
            monster->target = i16(monster->target + 1);
        }
    };
    ASSERT_TRUE(replay(film, true, &replayed));
    std::string difference = first_difference(expected, ticks_before(replayed, TICKS));
    const std::string at = "tick " + std::to_string(CHANGED_TICK) + ": monsters ";
    EXPECT_EQ(difference.substr(0, at.size()), at) << difference;
}

// Rewrites a tag's bytes where they stand in the demo set's base files (the
// groups the mission reads live there only): the file whose bytes at the
// tag's place are `was` gets `now`.
bool patch_base_file(tag group, tag subgroup, const std::vector<u8> &was, const std::vector<u8> &now)
{
    const tag_handle handle = find_tag(group, subgroup);
    const u32 offset = handle == NONE ? 0 : get_tag_data_offset(handle);
    if (!offset || was.size() != now.size()) return false;
    for (const fs::directory_entry &entry : fs::directory_iterator(demo_battle_folder->root / "tags")) {
        std::fstream file(entry.path(), std::ios::binary | std::ios::in | std::ios::out);
        std::vector<u8> there(was.size());
        file.seekg(offset);
        if (!file.read(reinterpret_cast<char *>(there.data()), std::streamsize(there.size())) || there != was)
            continue;
        file.seekp(offset);
        file.write(reinterpret_cast<const char *>(now.data()), std::streamsize(now.size()));
        return bool(file);
    }
    return false;
}

// One field of one tag of the mission changed at a time: the map must be
// refused with an error reported, never loaded wrongly or crash, and the
// unchanged mission loads again afterwards.
TEST_F(DemoBattle, a_corrupt_field_in_any_of_the_missions_tag_groups_refuses_the_map_with_an_error)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    struct corruption {
        const char *what;
        tag group, subgroup;
        u32 offset, width, value;
    };
    const corruption cases[] = {
        // The most entries a mesh may list, so that they run past the data
        // however many markers the map holds.
        {"mesh: palette count past the data", 'mesh', DEMO_BATTLE_MESH_TAG,
            u32(offsetof(mesh_header, marker_palette_count)), 4, u32(MAXIMUM_MESH_MARKERS)},
        {"mesh: marker count above 32767", 'mesh', DEMO_BATTLE_MESH_TAG, u32(offsetof(mesh_header, marker_count)), 4,
            0xFFFFFFFF},
        {"mesh: markers offset past the data", 'mesh', DEMO_BATTLE_MESH_TAG,
            u32(offsetof(mesh_header, markers_offset)), 4, 0x7FFFFFF0},
        {"mesh: map actions past the data", 'mesh', DEMO_BATTLE_MESH_TAG,
            u32(offsetof(mesh_header, map_actions_size)), 4, 0x7FFFFFF0},
        {"kind: attack count above 4", 'mons', 'mfoo', u32(offsetof(monster_definition, attack_count)), 2, 100},
        {"unit: colour count above 4", 'unit', 'dvft', u32(offsetof(unit_definition, colour_count)), 4, 1000},
        {"projectile: flight sequence past the collection", 'proj', 'darr',
            u32(offsetof(projectile_definition, flight_sequence)), 2, 30000},
        {"model: block count past the table", 'skmd', 'kfoo',
            u32(offsetof(skeletal_model_definition, block_count)), 2, 0xFFFF},
        {"animations: animation count past the tag", 'skan', 'dsoa', u32(offsetof(skan_header, animation_count)), 4,
            0x7FFFFFFF},
        {"animations: bone count past the tag", 'skan', 'dsoa', u32(offsetof(skan_header, bone_count)), 4, 100000},
        {"collection: data offset past the tag", '.256', 'dprj', u32(offsetof(collection_definition, data_offset)),
            4, 0x7FFFFFF0},
        {"collection: first array's count past the data", '.256', 'dprj',
            u32(offsetof(collection_definition, arrays) + offsetof(collection_data_descriptor, count)), 4, 0x00FFFFFF},
    };
    for (const corruption &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u8> original = read_tag_bytes(c.group, c.subgroup);
        ASSERT_GE(original.size(), c.offset + c.width);
        std::vector<u8> bytes = original;
        if (c.width == 2)
            put_big_endian_u16(bytes, c.offset, u16(c.value));
        else
            put_big_endian_u32(bytes, c.offset, c.value);
        ASSERT_TRUE(patch_base_file(c.group, c.subgroup, original, bytes));
        // The new-map sequence handles a kind it can go on from itself (it
        // leaves the error logged and the map refused), a worse one stays pending.
        const size_t logged = demo_battle_folder->log().size();
        std::string failure;
        EXPECT_EQ(start_scripted_game(demo_battle_setup(), &failure), scripted_game_refused) << failure;
        const std::string log = demo_battle_folder->log().substr(logged);
        EXPECT_NE(log.find("Error: "), std::string::npos) << log;
        end_scripted_game();
        clear_error();
        ASSERT_TRUE(patch_base_file(c.group, c.subgroup, bytes, original));
    }
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
}

// A marker's palette index counts the entries of its own type: each of the
// map's markers names an entry of its type, and its scenery stands.
TEST_F(DemoBattle, every_marker_names_a_palette_entry_of_its_type_and_the_scenery_stands)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
    i32 scenery = 0;
    for (i16 type : {SCENERY_MARKER_TYPE, UNIT_MARKER_TYPE, SOUND_SOURCE_MARKER_TYPE}) {
        marker_iterator iterator;
        initialize_marker_iterator(&iterator, u16(type), MARKER_ANY, MARKER_ANY);
        while (const marker_data *marker = get_next_marker(&iterator)) {
            EXPECT_NE(get_marker_palette_entry(type, marker->palette_index), nullptr)
                << "marker " << marker->identifier << " of type " << type;
            if (type != SCENERY_MARKER_TYPE) continue;
            scenery++;
            EXPECT_NE(marker->data_index, NO_MARKER_DATA) << "scenery marker " << marker->identifier;
        }
    }
    EXPECT_EQ(scenery, 36);
}

// Every unit list of the script names soldiers of one host only: an order
// meant for one side never moves the other's soldiers.
TEST_F(DemoBattle, each_unit_list_of_the_script_names_one_host)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
    i32 palette_count = 0, lists = 0;
    const marker_palette_entry *palette = get_mesh_marker_palette(&palette_count);
    for (i16 action = 0; action < map_action_data_array.high_index; action++) {
        if (!get_map_action(action)) continue;
        map_action_parameter_iterator iterator;
        map_action_parameter_reference reference;
        initialize_map_action_parameter_iterator(&iterator, action, PARAMETER_NO_LINKS, NONE_TAG, parameter_units);
        while (get_next_map_action_parameter(&iterator, &reference)) {
            const u16 *units = reinterpret_cast<const u16 *>(map_action_get_parameter_data(&reference));
            i32 host = -1;
            lists++;
            for (i32 k = 0; k < reference.count; k++) {
                const marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(units[k]));
                ASSERT_NE(marker, nullptr) << get_map_action_name(action) << ": unit " << units[k];
                ASSERT_TRUE(marker->palette_index >= 0 && marker->palette_index < palette_count);
                const i32 team = palette[marker->palette_index].value;
                if (host == -1) host = team;
                EXPECT_EQ(team, host) << get_map_action_name(action) << ": unit " << units[k];
            }
        }
    }
    EXPECT_GT(lists, 10);
}

// ---------------------------------------------------------------- the valley scenario

constexpr u32 VALLEY_TICKS = 1200;

// Where each unit of the band stands (in marker order); a fallen one is left out.
std::vector<std::pair<i32, i32>> band_positions()
{
    std::vector<std::pair<i32, i32>> positions;
    for (i16 index : demo_battle_detail::units_of_markers(DEMO_VALLEY_BAND[0], DEMO_VALLEY_BAND[1]))
        if (const object_data *body = get_object(get_monster(index)->object))
            positions.push_back({body->position.x, body->position.y});
    return positions;
}

// How far each member of the band got from where it stood at the start,
// noted every half second while it lives (its first fight may end it).
struct band_march {
    std::vector<std::pair<i32, i32>> start;
    std::vector<double> furthest;

    void note()
    {
        for (i16 member = DEMO_VALLEY_BAND[0]; member <= DEMO_VALLEY_BAND[1]; member++) {
            const size_t n = size_t(member - DEMO_VALLEY_BAND[0]);
            const monster_data *monster = unit_of_marker(member);
            const object_data *body = monster ? get_object(monster->object) : nullptr;
            if (!body) continue;
            const std::pair<i32, i32> at = {body->position.x, body->position.y};
            if (start.size() <= n) {
                start.resize(n + 1, at);
                furthest.resize(n + 1, 0.0);
            }
            furthest[n] = std::max(furthest[n],
                std::hypot(double(at.first) - start[n].first, double(at.second) - start[n].second));
        }
    }
    i32 marched(double distance) const
    {
        return i32(std::count_if(furthest.begin(), furthest.end(), [&](double d) { return d > distance; }));
    }
};

// The demo valley played as a scenario: the script refuses the player's
// scatter, takes his first move as its cue and musters the band of the
// western pass. The film holds the refused order too, and replayed (at normal
// and top speed, and drawn as the shell draws a game) it is the same game
// tick for tick to its last, the muster included.
TEST_F(DemoBattle, the_valley_scenarios_first_order_musters_the_band_and_its_film_replays_tick_for_tick)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    ASSERT_TRUE(start_test_game(demo_valley_scenario_setup()));
    band_march band;
    band.note();
    ASSERT_EQ(band.start.size(), 4u);
    // Where the band stands before the film's last tick: a replay may run on
    // past the film by the ticks of its last frame, so the band is compared
    // there, not wherever each replay stops.
    std::vector<std::pair<i32, i32>> band_end;
    game_trace recorded;
    recorded.before_tick = [&band, &band_end](u32 time) {
        if (time % 15 == 0) band.note();
        if (time == VALLEY_TICKS - 1) band_end = band_positions();
    };
    size_t next_order = 0;
    {
        trace_scope scope(&recorded);
        play_demo_battle(VALLEY_TICKS, 5, &next_order, demo_valley_orders());
    }
    ASSERT_EQ(u32(game_globals->game_time), VALLEY_TICKS) << "the scenario ended early";
    ASSERT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    EXPECT_EQ(next_order, demo_valley_orders().size());
    // The band left its corner: the first order was the script's cue.
    EXPECT_GE(band.marched(4096), 2) << "the band did not muster";
    // The plateau's squads scouting by the east edge, its guide, and the
    // valley's creatures and villagers wandering by the west edge stay in the game.
    EXPECT_EQ(units_out_at_the_edge(), 0);
    // The refused scatter went into the film before the move that was the cue.
    u32 scatter_time = 0, first_move_time = 0;
    for (const std::vector<u8> &command : recorded.commands) {
        const u8 type = get_command_type(command.data());
        if (type == general_order_command && !scatter_time) scatter_time = get_command_time(command.data());
        if (type == movement_command && !first_move_time) first_move_time = get_command_time(command.data());
    }
    EXPECT_GT(scatter_time, 0u) << "the refused order is not in the film";
    EXPECT_LT(scatter_time, first_move_time);
    stop_recording();
    const tag film = keep_copy('reco', last_recording_tag(), "valley scenario");
    end_scripted_game();
    ASSERT_NE(film, NONE_TAG);
    const std::vector<tick_digest> expected = ticks_before(recorded, VALLEY_TICKS);
    ASSERT_EQ(expected.size(), VALLEY_TICKS);
    recorded.sort_commands();

    for (u16 speed : {u16(5), u16(9)}) {
        game_trace replayed;
        std::vector<std::pair<i32, i32>> replayed_band_end;
        replayed.before_tick = [&replayed_band_end](u32 time) {
            if (time == VALLEY_TICKS - 1) replayed_band_end = band_positions();
        };
        ASSERT_TRUE(replay(film, true, &replayed, speed));
        EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC) << "speed " << speed;
        EXPECT_EQ(replayed_band_end, band_end) << "speed " << speed;
        EXPECT_EQ(first_difference(expected, ticks_before(replayed, VALLEY_TICKS)), "") << "speed " << speed;
        replayed.sort_commands();
        EXPECT_EQ(replayed.commands, recorded.commands) << "speed " << speed;
        end_scripted_game();
    }

    ASSERT_TRUE(can_draw_world_frames()) << "the offscreen screen has no OpenGL context";
    game_trace drawn;
    u32 frames = 0, worlds = 0;
    drawn.after_frame = [&] {
        frames++;
        if (frames % 2 ? draw_world_frame_as_the_shell_does() : draw_world_and_interface_as_the_shell_does()) worlds++;
    };
    ASSERT_TRUE(replay(film, true, &drawn));
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    EXPECT_EQ(worlds, frames) << "every frame drew the world";
    EXPECT_EQ(first_difference(expected, ticks_before(drawn, VALLEY_TICKS)), "") << "drawn";
    end_scripted_game();
}

// ---------------------------------------------------------------- series games

// Games of a series on the demo valley, whose bowmen come back as veterans
// of the last level and whose veteran slots (inactive footmen) stand only
// when a survivor fills them.
constexpr tag SERIES_MESH = '50vo';
constexpr u32 SERIES_TICKS = 600, SERIES_SAVE = 300;
constexpr u32 SERIES_FLAGS = GAME_PARAMETER_KEEP_SERIES | GAME_PARAMETER_RESTORE_VETERANS;

game_setup series_setup(u16 kind, u32 flags, i16 local_player = 0)
{
    game_setup setup = make_scripted_setup(kind, SERIES_MESH, DEMO_BATTLE_SEED, 2, local_player);
    u32 &parameter_flags = setup.parameters.head.parameter_flags;
    parameter_flags = (parameter_flags & ~SERIES_FLAGS) | GAME_PARAMETER_VETERANS | flags;
    return setup;
}

// The stored records as a film carries them (big-endian).
std::vector<u8> stored_veterans()
{
    void *data = nullptr;
    u32 size = 0;
    get_monster_initializer_data(&data, &size, nullptr);
    std::vector<u8> bytes(static_cast<u8 *>(data), static_cast<u8 *>(data) + size);
    if (data) dispose_pointer(data);
    return bytes;
}

// The first level of the series: the local player's soldiers fight a while,
// some gain experience and a name, and the survivors are kept as the game's
// end keeps them. The records, as they stand after it.
std::vector<u8> first_level_veterans()
{
    static std::vector<u8> veterans;
    if (!veterans.empty()) return veterans;
    if (!start_test_game(series_setup(game_kind_local, 0))) return veterans;
    for (u32 frames = 0; frames < 400 && game_globals->game_time < 120; frames++) play_frame(1);
    i32 named = 0;
    for (i16 i = 0; i < monster_data_array.high_index && named < 6; i++) {
        monster_data *monster = get_monster(i);
        if (!monster || monster->team != 0 || monster->action == monster_action_dead) continue;
        monster->experience = u8(3 + named);
        std::snprintf(monster->name, sizeof(monster->name), "Veteran %d", named + 1);
        named++;
    }
    capture_veteran_monsters();
    veterans = stored_veterans();
    end_scripted_game();
    return veterans;
}

// Units that came back from the last level: they carry a stored name.
i32 veterans_in_play()
{
    i32 count = 0;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (monster && std::strncmp(monster->name, "Veteran ", 8) == 0) count++;
    }
    return count;
}

void play_ticks(u32 end)
{
    for (u32 frames = 0; game_globals->game_time < end && frames < 4 * end + 100; frames++) play_frame(1);
}

// The next level of a series started afresh (reset), again from the start of
// the level (restoring) or as the series goes on (keeping): in each the film
// and the game saved midway replay the game tick for tick, whatever the
// records hold when they are played, since each carries the records its game
// began with.
TEST_F(DemoBattle, series_games_replay_equal_from_their_film_and_saved_game_reset_restoring_or_keeping)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    const std::vector<u8> veterans = first_level_veterans();
    ASSERT_GE(veterans.size(), 6 * MONSTER_INITIALIZER_SIZE);
    struct series_case {
        const char *name;
        u32 flags;
        bool veterans_return;
    };
    const series_case cases[] = {
        {"a new series", 0, false},
        {"the level again", GAME_PARAMETER_KEEP_SERIES | GAME_PARAMETER_RESTORE_VETERANS, true},
        {"the series going on", GAME_PARAMETER_KEEP_SERIES, true},
    };
    std::vector<tick_digest> first_ticks;
    for (const series_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The level before left these records, and the load before backed them up.
        load_monster_initializers(veterans.data(), u32(veterans.size()));
        backup_monster_initializers();
        ASSERT_TRUE(start_test_game(series_setup(game_kind_local, c.flags)));
        const i32 returned = veterans_in_play();
        if (c.veterans_return)
            EXPECT_GT(returned, 0);
        else
            EXPECT_EQ(returned, 0);
        game_trace recorded;
        tag saved = NONE_TAG;
        {
            trace_scope scope(&recorded);
            play_ticks(SERIES_SAVE);
            ASSERT_TRUE(save_game());
            saved = keep_copy('save', get_recording_globals()->saved_game_tag, "series game");
            play_ticks(SERIES_TICKS);
        }
        ASSERT_NE(saved, NONE_TAG);
        ASSERT_EQ(u32(game_globals->game_time), SERIES_TICKS);
        stop_recording();
        const tag film = keep_copy('reco', last_recording_tag(), "series film");
        end_scripted_game();
        const std::vector<tick_digest> expected = ticks_before(recorded, SERIES_TICKS);
        ASSERT_EQ(expected.size(), SERIES_TICKS);
        first_ticks.push_back(expected.front());

        // Whatever the records hold now, the film and the save bring their own.
        for (bool scrambled : {false, true}) {
            if (scrambled) reset_monster_initializers();
            game_trace replayed;
            ASSERT_TRUE(replay(film, true, &replayed));
            EXPECT_EQ(veterans_in_play(), returned);
            EXPECT_EQ(first_difference(expected, ticks_before(replayed, SERIES_TICKS)), "") << "film";
            end_scripted_game();

            if (scrambled) reset_monster_initializers();
            game_trace resumed;
            ASSERT_TRUE(replay(saved, false, &resumed));
            ASSERT_EQ(u32(game_globals->game_time), SERIES_SAVE);
            EXPECT_EQ(veterans_in_play(), returned);
            {
                trace_scope scope(&resumed);
                play_ticks(SERIES_TICKS);
            }
            EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
            EXPECT_EQ(first_difference(expected, ticks_before(resumed, SERIES_TICKS)), "") << "saved game";
            end_scripted_game();
        }
    }
    // The veterans make another game: the comparison above has something to see.
    ASSERT_EQ(first_ticks.size(), 3u);
    EXPECT_NE(first_ticks[0].monsters, first_ticks[2].monsters);
    EXPECT_EQ(first_ticks[1].monsters, first_ticks[2].monsters);
}

// Two machines of one network trading game of the series (each a game of
// its own here, its local player 0 or 1): the pre-game countdown's end sends
// each captain's unit placement through the loopback, the other machine's
// commands, its placement among them, arrive relayed, and both machines play
// the same game.
TEST_F(DemoBattle, the_countdowns_placement_goes_through_the_loopback_and_both_machines_play_one_game)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    constexpr u32 PRE_GAME = 150, TICKS = 450;
    const std::vector<u8> veterans = first_level_veterans();
    ASSERT_FALSE(veterans.empty());
    struct machine {
        game_trace trace;
        std::vector<std::vector<u8>> own;  // the commands it sent, as the loopback stamped them
        std::vector<u8> placement;         // its own placement
        i32 placements = 0;                // executed on this machine
    };
    const auto play_machine = [&](i16 local, const std::vector<std::vector<u8>> &relayed, machine *m) {
        load_monster_initializers(veterans.data(), u32(veterans.size()));
        game_setup setup = series_setup(game_kind_network, GAME_PARAMETER_KEEP_SERIES | GAME_PARAMETER_UNIT_TRADING, local);
        setup.parameters.head.time_limit = 9000;
        setup.parameters.head.pre_game_time = PRE_GAME;
        ASSERT_TRUE(start_test_game(setup));
        ASSERT_EQ(i32(game_globals->game_state), i32(game_state_pre_game));
        ASSERT_NE(get_unit_selection_panel_dialog(), nullptr) << "the captain's panel is open";
        for (const std::vector<u8> &command : relayed)
            ASSERT_TRUE(relay_network_command(command.data(), u32(command.size())));
        {
            trace_scope scope(&m->trace);
            play_ticks(TICKS);
        }
        EXPECT_EQ(get_unit_selection_panel_dialog(), nullptr) << "the countdown's end closed the panel";
        EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
        for (const std::vector<u8> &command : m->trace.commands) {
            if (get_command_player(command.data()) == local) m->own.push_back(command);
            if (get_command_type(command.data()) != unit_placement_command) continue;
            m->placements++;
            if (get_command_player(command.data()) == local) m->placement = command;
        }
        end_scripted_game();
    };
    // The first machine alone gives the commands it sends; the second plays
    // with them relayed, and the first again with the second's.
    machine alone, second, first;
    play_machine(0, {}, &alone);
    ASSERT_FALSE(alone.placement.empty()) << "the countdown sent no placement";
    EXPECT_GE(get_command_time(alone.placement.data()), PRE_GAME);
    play_machine(1, alone.own, &second);
    ASSERT_FALSE(second.placement.empty());
    play_machine(0, second.own, &first);
    EXPECT_EQ(first.own, alone.own);
    EXPECT_EQ(first.placements, 2);
    EXPECT_EQ(second.placements, 2);
    // What differs between machines is only whose machine it is.
    std::vector<tick_digest> a = ticks_before(first.trace, TICKS), b = ticks_before(second.trace, TICKS);
    ASSERT_EQ(a.size(), TICKS);
    for (std::vector<tick_digest> *ticks : {&a, &b})
        for (tick_digest &tick : *ticks) tick.local_player = tick.local_team = 0;
    EXPECT_EQ(first_difference(a, b), "");
    first.trace.sort_commands();
    second.trace.sort_commands();
    EXPECT_EQ(first.trace.commands, second.trace.commands);
}

// Run only as the second process.
TEST_F(DemoBattle, child_replay)
{
    const char *folder = std::getenv("KEST_BATTLE_CHILD");
    if (!folder) GTEST_SKIP() << "runs as the second process only";
    replay_film_of_first_process(folder);
}

} // namespace
