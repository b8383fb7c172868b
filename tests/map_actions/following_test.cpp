// 'foll': a band keeps behind its army or leaders, facing the enemy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/game_data.h"
#include "map_actions/following.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "foundation/definitions.h"
#include "units/monster_definitions.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"

namespace {

// Markers numbered from 1000 in the order given; the script's 'foll' is action 0.
struct follow_world {
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    std::vector<i16> units;
    follow_world(const std::string &markers, const std::string &script)
    {
        world = std::make_unique<test_world>(unit_map(2, 2, markers + script), unit_map_object_definitions());
        if (!world->loaded || !make_test_players({0, 1})) return;
        clear_alliances();
        units = place_test_units();
        // Strength is power x members: the test kind has none of its own.
        get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG))->power = 5;
        initialize_spatial_groups();
        initialize_spatial_groups_for_new_map();
    }
    i32 run()
    {
        build_spatial_groups();
        return execute_map_action(scripted_action(0));
    }
    follow_globals globals() const
    {
        follow_globals g{};
        map_action_get_fixed_bytes(scripted_action(0), '!glb', i32(sizeof(g)), &g);
        return g;
    }
};

world_point2d goal_of(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster->waypoint_count ? monster->waypoints[monster->waypoint_count - 1] : world_point2d{-1, -1};
}

bool active(i32 n) { return get_map_action(scripted_action(n))->flags & MAP_ACTION_ACTIVE; }

const std::string chains = "param 'acab' 3 \"abandoned\"\nparam 'acfa' 3 \"fell behind\"\n"
                           "param 'lere' 3 \"band gone\"\nparam 'lede' 3 \"leaders gone\"\n"
                           "action \"abandoned\" none\naction \"fell behind\" none\naction \"band gone\" none\n"
                           "action \"leaders gone\" none\n";

TEST(Following, the_band_stands_behind_its_army_away_from_the_enemy_and_faces_it)
{
    // Band 1000-1001 at x 2048; army 1002-1003 at x 8192; enemy 1004 at x 14336.
    follow_world w(unit_marker_row(0, 2, 2048, 4096) + unit_marker_row(0, 2, 8192, 4096) +
                       unit_marker_row(1, 1, 14336, 4096),
        "action \"follow\" 'foll'\nparam 'subj' 2 1000 1001\nparam 'radi' 6 12000\nparam 'stop' 0\n" + chains);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    ASSERT_EQ(w.units.size(), 5u);
    EXPECT_EQ(w.run(), 0);
    const world_point2d goal = goal_of(w.units[0]);
    EXPECT_LT(goal.x, 8192);                // on the army's far side from the enemy
    EXPECT_GT(goal.x, 8192 - 2048);
    EXPECT_NEAR(goal.y, 4096 + 256, 300);
    EXPECT_LT(std::abs(i32(i16(get_monster(w.units[0])->final_facing))), 0x800);  // facing east, the enemy
    follow_globals g = w.globals();
    EXPECT_EQ(g.flags & (FOLLOW_STARTED | FOLLOW_NOTHING), FOLLOW_STARTED);
    EXPECT_EQ(g.radius, 12000);
    EXPECT_EQ(g.standing_distance, 256);
    // Far from the point it was sent to: 'acfa' fires.
    EXPECT_TRUE(active(2));
    EXPECT_FALSE(active(1));

    // The followed point barely moved: no new order; with 'stop' the members are marked.
    get_monster(w.units[0])->waypoint_count = 0;
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(get_monster(w.units[0])->waypoint_count, 0);
    EXPECT_TRUE(get_monster(w.units[0])->flags & 0x400000);
}

TEST(Following, the_first_leader_past_the_band_away_from_the_enemy_is_taken_before_a_nearer_one)
{
    // Band 1000-1001 at x 4096; leaders 1002 (near, towards the enemy) and 1003
    // (farther, on the band's side away from the enemy); enemy 1004 to the east.
    follow_world w(unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(0, 1, 6144, 4096) +
                       unit_marker_row(0, 1, 3072, 8192) + unit_marker_row(1, 1, 14336, 4096),
        "action \"follow\" 'foll'\nparam 'subj' 2 1000 1001\nparam 'obje' 2 1002 1003\nparam 'radi' 6 12000\n" +
            chains);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    ASSERT_EQ(w.units.size(), 5u);
    EXPECT_EQ(w.run(), 0);
    // Each member keeps its place about the band's centre (x 4352): 256 west of leader 1003.
    EXPECT_NEAR(goal_of(w.units[0]).x, 3072 - 256 - 256, 4);
    EXPECT_NEAR(goal_of(w.units[0]).y, 8192, 4);

    // No enemy (W = 0): the nearest leader, on the line from it to the band.
    delete_monster(w.units[4], 0);
    get_monster(w.units[0])->waypoint_count = 0;
    follow_globals g = w.globals();
    g.flags &= ~FOLLOW_STARTED;
    map_action_set_parameter(scripted_action(0), '!glb', parameter_bytes, i32(sizeof(g)), &g);
    EXPECT_EQ(w.run(), 0);
    EXPECT_NEAR(goal_of(w.units[0]).x, 6144 - 256 - 256, 4);
    EXPECT_NEAR(goal_of(w.units[0]).y, 4096, 4);

    // Every leader dead: 'lede' and finished.
    delete_monster(w.units[2], 0);
    delete_monster(w.units[3], 0);
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    EXPECT_TRUE(active(4));
}

TEST(Following, with_nothing_to_follow_the_band_falls_back_once_and_a_lost_band_finishes)
{
    // A lone band and an enemy; no army, no leaders; a corrupt '!glb' is rebuilt.
    follow_world w(unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(1, 1, 8192, 4096),
        "action \"follow\" 'foll'\nparam 'subj' 2 1000 1001\nparam '!glb' 1 hex 01 02 03 04 05\n" + chains);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    EXPECT_EQ(w.run(), 0);
    follow_globals g = w.globals();
    EXPECT_EQ(g.flags & (FOLLOW_STARTED | FOLLOW_NOTHING | FOLLOW_FAR), FOLLOW_STARTED | FOLLOW_NOTHING | FOLLOW_FAR);
    EXPECT_EQ(g.radius, 7680);
    EXPECT_TRUE(active(1));
    deactivate_map_action(scripted_action(1));
    EXPECT_EQ(w.run(), 0);
    EXPECT_FALSE(active(1));  // only on entering the state

    delete_monster(w.units[0], 0);
    delete_monster(w.units[1], 0);
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    EXPECT_TRUE(active(3));
}

// A band alone makes up its own supergroups, whose centres (each a mean of
// rounded group centres, of part of the band) are not the band's. One taken
// for an army would send the band a step away from itself at every run, away
// from the enemy and at last off the map: the band has nothing to follow.
TEST(Following, a_band_alone_does_not_take_its_own_groups_for_an_army)
{
    // Three of the band in two groups, none of its army; an enemy to the east.
    follow_world w(unit_marker_row(0, 1, 4097, 4097) + unit_marker_row(0, 1, 4398, 4398) +
                       unit_marker_row(0, 1, 6001, 5003) + unit_marker_row(1, 1, 14336, 4096),
        "action \"follow\" 'foll'\nparam 'subj' 2 1000 1001 1002\nparam 'radi' 6 12000\nparam 'fora' 6 2048\n" +
            chains);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    ASSERT_EQ(w.units.size(), 4u);
    build_spatial_groups();
    i32 x = 0, y = 0;
    get_monster_group_center(3, w.units.data(), &x, &y);
    i32 off_centre = 0;
    for (i16 s = get_first_spatial_supergroup(); s != -1; s = get_spatial_supergroup(s)->next) {
        const spatial_supergroup *own = get_spatial_supergroup(s);
        if (own->team == 0 && (own->centre.x != x || own->centre.y != y)) off_centre++;
    }
    ASSERT_GT(off_centre, 0) << "the fixture must show the band's supergroups off its centre";

    EXPECT_EQ(w.run(), 0);
    EXPECT_TRUE(w.globals().flags & FOLLOW_NOTHING);
    EXPECT_TRUE(active(1));
}

// Behind an army at the map's edge, away from the enemy, the band's point
// would lie past the edge: the band is sent a cell short of the band along the
// edge, where a unit would leave the battle, and stays in it.
TEST(Following, behind_an_army_at_the_maps_edge_the_band_stops_short_of_it)
{
    // Band 1000-1001, army 1002-1003 by the east edge, enemy 1004 to the west.
    follow_world w(unit_marker_row(0, 2, 24576, 4096) + unit_marker_row(0, 2, 30720, 4096) +
                       unit_marker_row(1, 1, 18432, 4096),
        "action \"follow\" 'foll'\nparam 'subj' 2 1000 1001\nparam 'radi' 6 12000\nparam 'fora' 6 2048\n" + chains);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    ASSERT_EQ(w.units.size(), 5u);
    EXPECT_EQ(w.run(), 0);
    for (i16 k = 0; k < 2; k++) {
        const world_point2d goal = goal_of(w.units[k]);
        EXPECT_GT(goal.x, 30720) << "member " << k << ": behind the army";
        EXPECT_LT(goal.x, 64 * 512 - MONSTER_EDGE_BAND) << "member " << k << ": in the band along the edge";
    }
}

}  // namespace
