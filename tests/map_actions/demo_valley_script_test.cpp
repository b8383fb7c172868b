// The demo valley's own script on the real valley: what a player of the
// valley meets, played headless from the content kit's build.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/game_data.h"
#include "core/unit_orders.h"
#include "foundation/random.h"
#include "map_actions/group_actions.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/sniffing.h"
#include "world/sound_definitions.h"
#include "support/demo_valley.h"
#include "support/projectile_fixture.h"
#include "support/test_game.h"
#include "support/test_map.h"
#include "support/unit_map.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/flags.h"
#include "world/local_projectile_groups.h"
#include "world/markers.h"
#include "world/objects.h"

namespace {

constexpr u16 SCENARIO_GAME_TYPE = 13;  // what a local game of one map sets
constexpr u16 BAND[] = {1300, 1301, 1302, 1303};
constexpr u16 GUARDS[] = {1310, 1311, 1312};
constexpr u16 SIGNAL_SMOKE = 1320;  // the guards' dormant smoke marker
constexpr u32 STANDS_GROUND = 0x80000000u;  // a footman's lasting stance after the order

i16 named(const char *name)
{
    for (i16 i = 0; i < map_action_data_array.high_index; i++)
        if (get_map_action(i) && std::string(get_map_action_name(i)) == name) return i;
    return NONE;
}

bool has(const char *name, u32 flag)
{
    const map_action *action = get_map_action(named(name));
    return action && (action->flags & flag);
}

monster_data *unit(u16 identifier)
{
    i16 index = NONE;
    return monster_identifiers_to_indices(&identifier, &index, 1) == 1 ? get_monster(index) : nullptr;
}

world_point2d where(u16 identifier)
{
    const monster_data *monster = unit(identifier);
    const object_data *body = monster ? get_object(monster->object) : nullptr;
    return body ? world_point2d{body->position.x, body->position.y} : world_point2d{-1, -1};
}

std::vector<u16> unit_list(const char *name)
{
    u16 identifiers[16] = {};
    const i32 n = map_action_get_parameters(named(name), 'subj', parameter_units, identifiers, 16);
    return std::vector<u16>(identifiers, identifiers + (n > 0 ? n : 0));
}

// The local projectile group started from the signal smoke's marker; NONE while there is none.
i16 signal_smoke()
{
    for (i16 g = 0; g < local_projectile_group_data_array.high_index; g++)
        if (const local_projectile_group *group = get_local_projectile_group(g))
            if (group->word == SIGNAL_SMOKE) return g;
    return NONE;
}

i32 integer(const char *name, tag code)
{
    i32 value = -1;
    map_action_get_i32(named(name), code, parameter_integers, &value, 0);
    return value;
}

// The valley loaded as a game of the given type and teams would load it, its
// units placed, the clock at 0 with no winner.
struct valley_game {
    temporary_tag_folder folder{"kest-valley-script"};
    std::string problem;
    test_game game;
    bool ready = false;

    explicit valley_game(u16 network_game_type, const std::vector<i16> &teams = {0, 1})
        : game(game_kind_local, network_game_type)
    {
        if (!load_demo_valley_for_units(&folder, true, &problem)) return;
        if (teams.size() != 2 && !make_test_players(teams, i16(teams.size()))) return;
        set_global_random_seed(0x50F0);
        if (!initialize_commands()) return;
        initialize_commands_for_new_map();
        initialize_flags();
        initialize_flags_for_new_map();
        initialize_sniffing_for_new_map();
        if (place_test_units().empty()) return;
        // Map start readies the local projectile groups and resolves their
        // palette, as the game's new-map steps and marker placement do.
        static const bool groups_started = (initialize_local_projectile_groups(), true);
        (void)groups_started;
        initialize_local_projectile_groups_for_new_map();
        marker_palette_iterator palettes;
        initialize_marker_palette_iterator(&palettes, LOCAL_PROJECTILE_GROUP_MARKER_TYPE, NONE_TAG);
        while (marker_palette_entry *entry = get_next_marker_palette_entry(&palettes))
            local_projectile_group_marker_palette_proc(entry);
        ready = true;
    }
    ~valley_game()
    {
        dispose_sniffing();
        dispose_local_projectile_groups();
        stop_projectile_modules();
        unload_test_map();
    }

    // One tick of the game; the map-start run of the actions comes before the first.
    void tick(bool with_units)
    {
        if (game.game_time == 0) map_actions_update();
        map_actions_update();
        if (with_units) update_monsters();
        game.game_time++;
    }
    void run_to(u32 time, bool with_units)
    {
        while (game.game_time < time) tick(with_units);
    }

    // The local player's order as the command queue holds it, offered to the sniffer: 1 passed, 0 swallowed.
    i32 order(bool move)
    {
        i16 index[1] = {NONE};
        const u16 identifier = 1000;  // a southern footman
        monster_identifiers_to_indices(&identifier, index, 1);
        if (move) {
            const movement_order_data field = {};
            const world_point2d to[1] = {{13312, 9216}};
            issue_movement_command(ORDER_ISSUER_QUEUE, &field, 1, index, 1, to);
        } else {
            issue_general_order_command(ORDER_ISSUER_QUEUE, general_order_scatter, 1, index);
        }
        void *command = get_next_outgoing_command();
        return command ? sniff_incoming_commands(command) : -1;
    }
};

// The band of the western pass musters only on the player's first order, in
// the scenario, with two sides in play and in the first two minutes.
TEST(DemoValleyScript, the_western_band_musters_only_when_every_rule_holds)
{
    struct muster_case {
        const char *name;
        u16 game_type;
        std::vector<i16> teams;
        u32 order_at;  // 0: the player gives no order
        bool musters;
    };
    const muster_case cases[] = {
        {"a scenario with an early order", SCENARIO_GAME_TYPE, {0, 1}, 60, true},
        {"another game type", 0, {0, 1}, 60, false},
        {"one side alone", SCENARIO_GAME_TYPE, {0}, 60, false},
        {"a first order after two minutes", SCENARIO_GAME_TYPE, {0, 1}, 121 * 30, false},
        {"no order", SCENARIO_GAME_TYPE, {0, 1}, 0, false},
    };
    for (const muster_case &c : cases) {
        SCOPED_TRACE(c.name);
        valley_game w(c.game_type, c.teams);
        ASSERT_TRUE(w.ready) << w.problem << w.folder.log();
        w.run_to(1, false);
        // 'snif': the first order is watched from the start.
        ASSERT_NE(get_sniffing_watch(), nullptr);
        EXPECT_EQ(get_sniffing_watch()->mode, 109);
        EXPECT_EQ(get_sniffing_watch()->action, u16(named("first order")));
        if (c.order_at) {
            w.run_to(c.order_at, false);
            EXPECT_EQ(w.order(false), 0);  // a scatter waits for the first order
            EXPECT_FALSE(has("western muster", MAP_ACTION_ACTIVE));
            EXPECT_EQ(w.order(true), 1);
            EXPECT_EQ(get_sniffing_watch()->mode, SNIFF_NONE);
            EXPECT_EQ(w.order(false), 1);  // later orders all pass
            EXPECT_TRUE(has("western muster", MAP_ACTION_ACTIVE));
        }
        w.run_to(c.order_at + 120, false);
        // 'plyc' and 'ngty' tell the rules as they stand.
        EXPECT_EQ(has("two sides", MAP_ACTION_SUCCEEDED), c.teams.size() == 2);
        EXPECT_EQ(has("scenario", MAP_ACTION_SUCCEEDED), c.game_type == SCENARIO_GAME_TYPE);
        // 'plan' passes the muster on only inside its two minutes.
        EXPECT_EQ(has("western band release", MAP_ACTION_WAS_ACTIVATED), c.musters);
        if (c.order_at > 120 * 30) {
            EXPECT_TRUE(has("western muster", MAP_ACTION_ACTIVE));
        }
    }
}

// The whole story of the pass, the units walking and fighting under the real update.
TEST(DemoValleyScript, the_western_pass_plays_through_its_script)
{
    valley_game w(SCENARIO_GAME_TYPE);
    ASSERT_TRUE(w.ready) << w.problem << w.folder.log();
    for (u16 identifier : BAND) ASSERT_NE(unit(identifier), nullptr) << identifier;
    for (u16 identifier : GUARDS) ASSERT_NE(unit(identifier), nullptr) << identifier;
    // The guards outlast the tally's twenty seconds, however the fight goes,
    // so that the fourth step has guards left to send back.
    for (u16 identifier : GUARDS) get_object(unit(identifier)->object)->vitality *= 2;
    w.run_to(1, true);

    // 'goal': each team's goal is its own end of the valley.
    struct goal_case {
        i16 team;
        std::vector<i32> area;
    };
    for (const goal_case &g : {goal_case{0, {0, 0, 26111, 3071}}, goal_case{1, {0, 29696, 26111, 32767}}}) {
        i32 area[4] = {};
        ASSERT_TRUE(get_flag_goal_area(g.team, area)) << g.team;
        EXPECT_EQ(std::vector<i32>(area, area + 4), g.area) << g.team;
    }
    i32 none[4] = {};
    EXPECT_FALSE(get_flag_goal_area(2, none));  // a team the valley gives no goal
    // 'gene': the guards stand their ground from the start.
    for (u16 identifier : GUARDS) EXPECT_TRUE(unit(identifier)->flags & STANDS_GROUND) << identifier;

    w.run_to(60, true);
    ASSERT_EQ(w.order(true), 1);
    std::map<u16, world_point2d> start;
    for (u16 identifier : BAND) start[identifier] = where(identifier);

    // Run the story, noting when each step is first seen.
    std::vector<std::pair<u32, std::vector<u16>>> releases;
    u32 through = 0, attacking = 0, alarm = 0, fell_back = 0, clash_heard = 0, clash_done = 0;
    std::vector<std::pair<u32, i32>> tally;
    bool guards_held_at_alarm = true, melee_started = false, smoke_before_alarm = false;
    i16 smoke = NONE;
    u16 puffs = 0;
    while (w.game.game_time < 3600 && !fell_back) {
        w.tick(true);
        const u32 now = w.game.game_time - 1;
        if ((now & 7) != 3) continue;
        const std::vector<u16> marching = unit_list("western march");
        if (!marching.empty() && (releases.empty() || releases.back().second != marching))
            releases.push_back({now, marching});
        if (!through && !unit_list("band in the pass").empty()) through = now;
        surround_state surround{};
        if (!attacking && map_action_get_fixed_bytes(named("band surrounds"), '#cst', 12, &surround) &&
            surround.state == surround_attacking)
            attacking = now;
        if (!alarm && has("pass melee", MAP_ACTION_ACTIVE)) {
            alarm = now;
            guards_held_at_alarm = has("pass guards hold", MAP_ACTION_ACTIVE);
            smoke = signal_smoke();
            // The puffs come with the frames, as a drawn game's frames would bring them.
            update_local_projectile_groups_without_drawing(1);
            if (const local_projectile_group *group = get_local_projectile_group(smoke)) puffs = group->live_count;
        }
        if (!alarm && signal_smoke() != NONE) smoke_before_alarm = true;
        if (alarm && !melee_started) {
            melee_globals melee{};
            melee_started = map_action_get_fixed_bytes(named("pass melee"), '#glo', 16, &melee) &&
                            (melee.flags & MELEE_STARTED) && melee.state != melee_no_target;
        }
        const i32 count = integer("pass tally", 'coun');
        if (count > 0 && (tally.empty() || tally.back().second != count)) tally.push_back({now, count});
        if (!clash_heard && has("clash of arms", MAP_ACTION_ACTIVE)) clash_heard = now;
        if (!clash_done && has("clash of arms", MAP_ACTION_SUCCEEDED)) clash_done = now;
        if (has("pass guards fall back", MAP_ACTION_SUCCEEDED)) fell_back = now;
    }

    // 'dela': one footman of the band every two seconds, in order, into the march.
    ASSERT_EQ(releases.size(), 4u);
    for (std::size_t i = 0; i < releases.size(); i++) {
        EXPECT_EQ(releases[i].second, std::vector<u16>{BAND[i]}) << i;
        if (i) {
            EXPECT_NEAR(i32(releases[i].first - releases[i - 1].first), 60, 8) << i;
        }
    }
    EXPECT_FALSE(has("western band release", MAP_ACTION_ACTIVE));  // all released
    // 'move' took them up the western slope; 'geom' saw one through the pass.
    ASSERT_NE(through, 0u);
    EXPECT_GT(through, releases.front().first);
    // 'surr': the band turned to the attack within its ten runs.
    ASSERT_NE(attacking, 0u);
    EXPECT_LE(attacking - through, 11u * 30 + 8);
    surround_state surround{};
    ASSERT_TRUE(map_action_get_fixed_bytes(named("band surrounds"), '#cst', 12, &surround));
    EXPECT_EQ(surround.initial_count, 4);
    // 'mung': the alarm ended the guards' stand and sent them in.
    ASSERT_NE(alarm, 0u);
    EXPECT_EQ(alarm, attacking);
    EXPECT_FALSE(guards_held_at_alarm);
    EXPECT_TRUE(has("pass long fight", MAP_ACTION_WAS_ACTIVATED));
    // 'mele': the guards found an enemy army to march on or to fight.
    EXPECT_TRUE(melee_started);
    // 'math': the tally counted in five-second steps, and the fourth ended the fight.
    ASSERT_EQ(tally.size(), 4u);
    for (std::size_t i = 0; i < tally.size(); i++) {
        EXPECT_EQ(tally[i].second, i32(i + 1));
        if (i) {
            // Five seconds, on the engine's eight-tick runs.
            EXPECT_NEAR(i32(tally[i].first - tally[i - 1].first), 150, 8);
        }
    }
    ASSERT_NE(fell_back, 0u);
    EXPECT_EQ(fell_back, tally.back().first);
    EXPECT_EQ(integer("pass long fight", 'user'), 1);
    EXPECT_FALSE(has("pass melee", MAP_ACTION_ACTIVE));
    EXPECT_FALSE(has("pass tally", MAP_ACTION_ACTIVE));
    // 'soun': the alarm sounded the clash of arms, and the cue lasted as long
    // as the sound's own data says (the lock-step game never asks a device).
    const i16 clash = get_definition_index(&sound_definitions, 'dclh');
    ASSERT_NE(clash, NONE);
    const i32 clash_length = get_sound_length(clash);
    EXPECT_GT(clash_length, 0);
    EXPECT_EQ(clash_heard, alarm);
    ASSERT_NE(clash_done, 0u);
    EXPECT_NEAR(i32(clash_done - clash_heard), clash_length, 16);
    // 'lpgr': the alarm lit the signal smoke at the guards' post, and their
    // falling back put it out.
    EXPECT_FALSE(smoke_before_alarm);
    ASSERT_NE(smoke, NONE);
    EXPECT_EQ(puffs, 6);
    const marker_data *post = get_marker_by_identifier(LOCAL_PROJECTILE_GROUP_MARKER_TYPE, SIGNAL_SMOKE);
    ASSERT_NE(post, nullptr);
    EXPECT_FALSE(post->flags & MARKER_FLAG_DORMANT);
    const local_projectile_group *out = get_local_projectile_group(smoke);
    EXPECT_TRUE(!out || out->word != SIGNAL_SMOKE || out->state == lpg_ending);
    // The band walked north from its corner.
    for (u16 identifier : BAND) {
        if (unit(identifier)) {
            EXPECT_GT(where(identifier).y, start[identifier].y + 4096) << identifier;
        }
    }
}

}  // namespace
