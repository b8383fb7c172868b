#include <gtest/gtest.h>

#include <algorithm>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "foundation/crc.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "kit/content_kit.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "support/demo_valley.h"
#include "support/tag_folder.h"
#include "support/test_game.h"
#include "support/test_map.h"
#include "support/unit_fakes.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/explosions.h"
#include "units/unit_definitions.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"
#include "world/terrain.h"

#include "world/collections.h"
#include "support/projectile_fixture.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

// The demo data set, built from content/ as scripts/make_demo_data builds it:
// the valley's palette places two teams of footmen, bowmen and grenadiers.
TEST(DemoUnits, the_demo_valley_places_two_teams_of_three_kinds)
{
    temporary_tag_folder folder("kest-demo-units");
    std::string problem;
    // The kinds' attacks name the demo's projectiles (and their shapes).
    ASSERT_TRUE(load_demo_valley_for_units(&folder, true, &problem)) << problem;

    std::vector<i16> placed = place_test_units();
    EXPECT_EQ(get_pending_error_kind(), 0) << folder.log();
    // The soldiers' kinds of each team in a part of the valley, the part told
    // by the units' identifiers: the armies and the plateau's units are
    // numbered from 1000 in the map, the western pass's band and guards from 1300.
    const std::vector<i16> soldiers = demo_soldiers(placed);
    struct part {
        const char *name;
        u16 first, last;
        std::map<std::string, i32> south, north;
    };
    const part parts[] = {
        // The armies, and the platoon, the leader's party and the legion beside them.
        {"armies and plateau", 1000, 1026, {{"Footman", 8}, {"Bowman", 2}, {"Grenadier", 1}},
            {{"Footman", 6}, {"Bowman", 1}, {"Grenadier", 1}}},
        {"western pass", 1300, 1312, {{"Footman", 4}}, {{"Footman", 3}}},
    };
    i32 counted = 0;
    for (const part &p : parts) {
        SCOPED_TRACE(p.name);
        std::map<std::string, i32> kinds[2];
        for (i16 index : soldiers) {
            const monster_data *monster = get_monster(index);
            if (monster->identifier < p.first || monster->identifier > p.last) continue;
            const monster_definition *definition = get_monster_definition(monster->definition_index);
            ASSERT_NE(definition, nullptr);
            ASSERT_TRUE(monster->team == 0 || monster->team == 1);
            kinds[monster->team][get_string_from_list(definition->kind_name_list, 0)]++;
            counted++;
        }
        EXPECT_EQ(kinds[0], p.south);
        EXPECT_EQ(kinds[1], p.north);
    }
    EXPECT_EQ(counted, i32(soldiers.size())) << "a soldier outside the valley's parts";
    // Beside the soldiers, the valley's life: the herbalist with the south, the
    // creatures and villagers with the north.
    std::map<std::string, i32> others[2];
    for (i16 index : placed) {
        if (is_demo_soldier(index)) continue;
        const monster_data *monster = get_monster(index);
        const monster_definition *definition = get_monster_definition(monster->definition_index);
        ASSERT_NE(definition, nullptr);
        ASSERT_TRUE(monster->team == 0 || monster->team == 1);
        others[monster->team][get_string_from_list(definition->kind_name_list, 0)]++;
    }
    const std::map<std::string, i32> south_others = {{"Herbalist", 1}};
    const std::map<std::string, i32> north_others = {{"Hen", 3}, {"Deer", 3}, {"Peasant", 2}, {"Villager", 2}, {"Crow", 4}};
    EXPECT_EQ(others[0], south_others);
    EXPECT_EQ(others[1], north_others);
    // The grenadier carries his grenades and a few more.
    for (i16 index : soldiers) {
        const monster_data *monster = get_monster(index);
        const monster_definition *definition = get_monster_definition(monster->definition_index);
        if (definition->ammunition > 0) EXPECT_TRUE(monster->ammunition >= 6 && monster->ammunition <= 9);
    }
    unload_test_map();
}

// The effect groups and trails a load looks up are optional: the demo lacks
// them, and a load logs nothing about them. One that is there but broken
// still stands out in the log.
TEST(DemoUnits, the_valley_loads_without_a_word_about_the_effects_it_lacks)
{
    temporary_tag_folder folder("kest-demo-effects");
    std::string problem;
    ASSERT_TRUE(load_demo_valley_for_units(&folder, true, &problem)) << problem;  // the trails
    if (!monster_data_array.elements) initialize_monsters();
    initialize_monsters_for_new_map();  // the effect groups
    EXPECT_EQ(folder.log().find("couldn't read header"), std::string::npos) << folder.log();
    EXPECT_EQ(get_monster_effect_group(0), NONE);
    EXPECT_EQ(get_pending_error_kind(), 0) << folder.log();

    std::vector<kit_tag> broken;
    ASSERT_TRUE(build_projectile_tags({{'prgr', 'inhs', "part_count 16\n"}}, &broken, &problem)) << problem;
    ASSERT_TRUE(folder.write_local(broken, &problem)) << problem;
    ASSERT_TRUE(folder.mount());
    initialize_monsters_for_new_map();
    EXPECT_NE(folder.log().find("projectile group 'inhs' has 16 parts"), std::string::npos) << folder.log();
    EXPECT_EQ(get_monster_effect_group(0), NONE);
    clear_error();
    stop_projectile_modules();
    unload_test_map();
}

namespace {

// The demo valley loaded from the demo data set with its units placed; the
// test owns the game clock while it lives.
struct demo_valley {
    temporary_tag_folder folder{"kest-demo-march"};
    std::unique_ptr<test_game> game;
    std::vector<i16> placed;
    bool loaded = false;
    bool armed = false;

    // The kinds' attacks name their projectiles, so those are always loaded
    // (a kind whose projectile is missing is not ready); armed, they also fly.
    explicit demo_valley(bool with_projectiles = false) : armed(with_projectiles)
    {
        std::string problem;
        if (!load_demo_valley_for_units(&folder, true, &problem)) return;
        game = std::make_unique<test_game>(game_kind_local);
        set_global_random_seed(0x50F0);
        placed = demo_soldiers(place_test_units());
        // The two armies of the valley (1000-1007) come first; the rest of the valley's soldiers follow.
        placed.resize(std::min<std::size_t>(placed.size(), 8));
        loaded = placed.size() == 8;
        for (std::size_t i = 0; i < placed.size(); i++)
            loaded = loaded && get_monster(placed[i])->identifier == 1000 + i;
    }
    ~demo_valley()
    {
        stop_projectile_modules();
        game.reset();
        unload_test_map();
    }
    std::vector<i16> team(i8 team_index) const
    {
        std::vector<i16> members;
        for (i16 index : placed)
            if (get_monster(index)->team == team_index) members.push_back(index);
        return members;
    }
    void tick()
    {
        update_monsters();
        if (armed) {
            update_projectiles();
            update_explosions();
        }
        game->game_time++;
    }
};

// Where the northern army marches to meet the southern: north of it, beyond
// the lake's west shore, as near as the ford is to the north's camp.
constexpr world_point2d BEFORE_THE_SOUTHERN_ARMY = {20 * 512, 22 * 512};

world_point2d position_of(i16 unit)
{
    const object_data *body = get_object(get_monster(unit)->object);
    return {body->position.x, body->position.y};
}

} // namespace

// The northern team marches south through the player's own command: round the
// spur of cliff by the western pass, through the ford, each soldier keeping his
// place in the group; then it patrols back and forth.
TEST(DemoUnits, the_northern_team_marches_round_the_spur_and_through_the_ford)
{
    demo_valley valley;
    ASSERT_TRUE(valley.loaded) << valley.folder.log();
    std::vector<i16> north = valley.team(1);
    ASSERT_EQ(north.size(), 4u);
    std::vector<world_point2d> start;
    for (i16 u : north) start.push_back(position_of(u));
    // The march is watched alone: nobody of the other team is ever chosen as a target.
    for (i16 u : valley.team(0)) get_monster(u)->flags2 |= 0x10;
    // Nor do the others pick a fight with it: the two teams are at peace.
    game_globals->parameter_flags |= GAME_PARAMETER_ALLIANCES_ALLOWED;
    set_alliance(0, 1, true);
    set_alliance(1, 0, true);
    ASSERT_TRUE(teams_allied(0, 1) && teams_allied(1, 0));

    const world_point2d goal = {30 * 512, 22 * 512};
    const movement_order_data field = {0, 0, 0, {}};
    const i16 captain = get_team_captain(1);
    ASSERT_NE(issue_movement_command(captain, &field, i16(north.size()), north.data(), 1, &goal), 0);
    for (i16 u : north) ASSERT_EQ(get_monster(u)->waypoint_count, 1) << u;

    bool through_the_pass = false, waded = false;
    i32 ticks = 0;
    auto walking = [&] {
        for (i16 u : north)
            if (get_monster(u)->waypoint_count) return true;
        return false;
    };
    while (walking() && ticks < 3000) {
        valley.tick();
        ticks++;
        for (i16 u : north) {
            world_point2d p = position_of(u);
            ASSERT_NE(mesh_terrain_type_at_point(p), 15) << "unit " << u << " on the cliff at " << p.x << " " << p.y;
            if ((p.y >> 9) >= 46 && (p.y >> 9) <= 47 && (p.x >> 9) < 18) through_the_pass = true;
            if (get_object(get_monster(u)->object)->flags & OBJECT_IN_MEDIA && (p.y >> 9) >= 30 && (p.y >> 9) <= 31)
                waded = true;
        }
    }
    EXPECT_LT(ticks, 3000);
    // The last ones turn to the order's facing.
    for (i32 t = 0; t < 200; t++) valley.tick();
    EXPECT_TRUE(through_the_pass);
    EXPECT_TRUE(waded);
    // Each stands where his order put him: the goal plus his offset from the group's centre.
    i32 cx = 0, cy = 0;
    for (const world_point2d &p : start) {
        cx += p.x;
        cy += p.y;
    }
    cx /= i32(start.size());
    cy /= i32(start.size());
    for (std::size_t k = 0; k < north.size(); k++) {
        world_point2d p = position_of(north[k]);
        EXPECT_NEAR(p.x, goal.x + start[k].x - cx, 200) << k;
        EXPECT_NEAR(p.y, goal.y + start[k].y - cy, 200) << k;
        EXPECT_EQ(get_monster(north[k])->action, monster_action_idle) << k;
    }

    // Back and forth between two points: the soldiers turn at each end.
    const world_point2d patrol[2] = {{30 * 512, 22 * 512}, {30 * 512, 14 * 512}};
    const movement_order_data patrolling = {MOVEMENT_PATROL | MOVEMENT_BACK_AND_FORTH, 0, 0, {}};
    ASSERT_NE(issue_movement_command(captain, &patrolling, i16(north.size()), north.data(), 2, patrol), 0);
    std::vector<i32> turns(north.size(), 0);
    std::vector<i32> last_index(north.size(), 0);
    for (i32 t = 0; t < 1500; t++) {
        valley.tick();
        for (std::size_t k = 0; k < north.size(); k++) {
            i32 index = get_monster(north[k])->waypoint_index;
            if (index != last_index[k]) turns[k]++;
            last_index[k] = index;
        }
    }
    for (std::size_t k = 0; k < north.size(); k++) {
        EXPECT_GE(turns[k], 2) << k;
        i8 action = get_monster(north[k])->action;
        EXPECT_TRUE(action == monster_action_move || action == monster_action_turn) << k << " " << i32(action);
    }
}

// The two armies meet in the valley: each side finds the other and engages it.
TEST(DemoUnits, the_two_armies_meet_and_engage)
{
    demo_valley valley(true);
    ASSERT_TRUE(valley.loaded) << valley.folder.log();
    std::vector<i16> north = valley.team(1), south = valley.team(0);
    const world_point2d goal = BEFORE_THE_SOUTHERN_ARMY;
    const movement_order_data field = {0, 0, 0, {}};
    ASSERT_NE(issue_movement_command(get_team_captain(1), &field, i16(north.size()), north.data(), 1, &goal), 0);
    bool engaged[2] = {false, false};
    for (i32 t = 0; t < 1500; t++) {
        valley.tick();
        for (i16 u : valley.placed) {
            const monster_data *m = get_monster(u);
            const monster_data *target = m && (m->flags & MONSTER_FLAG_HAS_TARGET) ? get_monster(m->target) : nullptr;
            if (!target) continue;
            EXPECT_NE(target->team, m->team) << "unit " << u << " turned on its own side";
            if (m->action == monster_action_engage || m->action == monster_action_aim || m->action == monster_action_attack)
                engaged[m->team] = true;
        }
    }
    EXPECT_TRUE(engaged[0]);
    EXPECT_TRUE(engaged[1]);
}

namespace {

// What the battle comes to, tick by tick: each unit's target, vitality,
// experience and action, and the number of units alive.
struct battle_record {
    std::vector<u32> digests;
    i32 shots = 0;
    i32 survivors[2] = {0, 0};
    i32 most_experience = 0;
};

battle_record fight_demo_battle(u32 ticks)
{
    battle_record record;
    demo_valley valley(true);
    if (!valley.loaded) {
        ADD_FAILURE() << valley.folder.log();
        return record;
    }
    std::vector<i16> north = valley.team(1);
    const world_point2d goal = BEFORE_THE_SOUTHERN_ARMY;
    const movement_order_data field = {0, 0, 0, {}};
    if (!issue_movement_command(get_team_captain(1), &field, i16(north.size()), north.data(), 1, &goal)) {
        ADD_FAILURE() << "the northern army did not march";
        return record;
    }
    std::vector<u32> seen_shots;
    for (u32 t = 0; t < ticks; t++) {
        valley.tick();
        u32 digest;
        crc_start(&digest);
        for (i16 u = 0; u < monster_data_array.high_index; u++) {
            const monster_data *m = get_monster(u);
            if (!m) continue;
            const object_data *body = get_object(m->object);
            const i32 fields[] = {u, m->identifier, m->target, i32(m->flags & MONSTER_FLAG_HAS_TARGET),
                body ? body->vitality : -1, m->experience, m->action};
            crc_update(&digest, fields, sizeof fields);
            if (m->experience > record.most_experience) record.most_experience = m->experience;
        }
        record.digests.push_back(digest);
        for (i16 p = 0; p < projectile_data_array.high_index; p++) {
            const projectile_data *projectile = get_projectile(p);
            if (!projectile) continue;
            const u32 key = u32(p) << 16 | projectile->identifier;
            if (std::find(seen_shots.begin(), seen_shots.end(), key) == seen_shots.end()) seen_shots.push_back(key);
        }
    }
    record.shots = i32(seen_shots.size());
    // The two armies are the valley's first eight units; the plateau's come after them.
    for (i16 u = 0; u < 8 && u < monster_data_array.high_index; u++)
        if (const monster_data *m = get_monster(u); m && m->team >= 0 && m->team < 2) record.survivors[m->team]++;
    return record;
}

} // namespace

// The battle in the valley: the armies shoot, units fall, the victors gain
// experience; played twice from one seed it is the same battle tick for tick.
TEST(DemoUnits, the_valley_battle_is_fought_and_fought_again_the_same_way)
{
    const battle_record first = fight_demo_battle(3000);
    ASSERT_EQ(first.digests.size(), 3000u);
    EXPECT_GT(first.shots, 10);
    EXPECT_LT(first.survivors[0] + first.survivors[1], 8);
    EXPECT_GT(first.most_experience, 0);
    const battle_record second = fight_demo_battle(3000);
    EXPECT_EQ(second.shots, first.shots);
    ASSERT_EQ(second.digests.size(), first.digests.size());
    for (std::size_t t = 0; t < first.digests.size(); t++)
        ASSERT_EQ(second.digests[t], first.digests[t]) << "the battles part at tick " << t;
}
