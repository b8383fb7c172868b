// 'moma': subjects take over targets, a group is shifted onto a point, or
// markers are set down beside a team's largest army.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "map_actions/map_actions.h"
#include "map_actions/move_onto_targets.h"
#include "support/unit_behaviour_world.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/markers.h"
#include "world/terrain.h"

namespace {

// Runs one 'moma' action in a small test world and checks which units, bodies or markers it moved.
// Markers are numbered from 1000 in the order they are written and w.units keeps that order, so
// units[3] is marker 1003. Units are placed before w.run(), which leaves room to alter them or the
// ground first. Experience and name sit in a unit's monster_data; position, facing and vitality
// sit in the object it points to, which this helper reads.
world_point3d unit_at(i16 unit) { return get_object(get_monster(unit)->object)->position; }

TEST(MoveOntoTargets, subjects_take_over_the_place_and_veteran_record_of_their_targets_in_order)
{
    // Subjects 1000-1002 (team 0) along y 4096; targets 1003-1004 (team 1) along y 16384.
    unit_behaviour_world w(unit_marker_row(0, 3, 4096, 4096) + unit_marker_row(1, 2, 8192, 16384),
        "action \"take over\" 'moma'\nparam 'subj' 2 1000 1001 1002\nparam 'targ' 2 1003 1004\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // units[3] is 1003, the first target, so subject 1000 must end up with these values.
    monster_data *veteran = get_monster(w.units[3]);
    veteran->experience = 7;
    veteran->battles_survived = 4;
    veteran->ammunition = 9;
    std::strcpy(veteran->name, "Old Hand");
    object_data *target_body = get_object(veteran->object);
    target_body->facing = 0x1234;
    target_body->vitality = 33;
    target_body->radius = 77;
    const world_point3d third = unit_at(w.units[2]);

    EXPECT_EQ(w.run(), MAP_ACTION_SUCCESS);
    const monster_data *subject = get_monster(w.units[0]);
    const object_data *subject_body = get_object(subject->object);
    EXPECT_EQ(subject_body->position.x, 8192);
    EXPECT_EQ(subject_body->position.y, 16384);
    EXPECT_EQ(subject_body->facing, 0x1234);
    EXPECT_EQ(subject_body->vitality, 33);
    EXPECT_EQ(subject_body->radius, 77);
    EXPECT_EQ(subject->experience, 7);
    EXPECT_EQ(subject->battles_survived, 4);
    EXPECT_EQ(subject->ammunition, 9);
    EXPECT_STREQ(subject->name, "Old Hand");
    // The service record is handed over, not copied: experience 7 and 4 battles go to the subject
    // and drop to 0 here. The name is left with both.
    EXPECT_EQ(veteran->experience, 0);
    EXPECT_EQ(veteran->battles_survived, 0);
    EXPECT_STREQ(veteran->name, "Old Hand");
    EXPECT_EQ(unit_at(w.units[3]).x, 8192);  // the target keeps its place
    EXPECT_EQ(unit_at(w.units[1]).x, 8192 + 512);
    EXPECT_EQ(unit_at(w.units[2]).x, third.x);  // no target left for the third
    // Moving a body must also move it between cell lists, or lookups by cell would go on finding
    // it at its old place.
    EXPECT_EQ(check_object_cell_lists(), "");
}

// With subject and target the same unit, clearing the target's record after the hand-over would
// wipe the subject's own, so 5 and 3 must come through unchanged.
TEST(MoveOntoTargets, a_unit_that_is_its_own_target_keeps_its_record)
{
    unit_behaviour_world w(unit_marker_row(0, 2, 4096, 4096),
        "action \"take over\" 'moma'\nparam 'subj' 2 1000 1001\nparam 'targ' 2 1000 1001\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    get_monster(w.units[0])->experience = 5;
    get_monster(w.units[1])->battles_survived = 3;
    EXPECT_EQ(w.run(), MAP_ACTION_SUCCESS);
    EXPECT_EQ(get_monster(w.units[0])->experience, 5);
    EXPECT_EQ(get_monster(w.units[1])->battles_survived, 3);
    EXPECT_EQ(unit_at(w.units[1]).x, 4096 + 512);
}

TEST(MoveOntoTargets, a_group_is_shifted_onto_the_point_and_stops_at_the_edge_of_the_map)
{
    // The pair starts at x 0 and 1024, so its centre is (512, 0) and 5000 5000 shifts it by (4488,
    // 5000). Each unit is then held on the map by itself, so the spacing can shrink: for 32700 the
    // second would reach 33212 and stops at 32767; for -100 the shift of -612 leaves the first at
    // 0 and the second at 412.
    struct {
        const char *what;
        const char *dest;
        world_point2d first, second;
    } cases[] = {
        {"inside the map", "5000 5000", {4488, 5000}, {5512, 5000}},
        {"past the east edge", "32700 5000", {32188, 5000}, {32767, 5000}},
        {"past the south-west corner", "-100 -100", {0, 0}, {412, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unit_behaviour_world w("marker type 3 palette_index 0 position 0 0 0 facing 0\n"
                               "marker type 3 palette_index 0 position 1024 0 0 facing 0\n",
            std::string("action \"shift\" 'moma'\nparam 'subj' 2 1000 1001\nparam 'dest' 13 ") + c.dest + "\n");
        ASSERT_TRUE(w.ready()) << w.world->problem;
        // In the first case the first unit lands in column 8, row 9; raising the ground beside it
        // gives the z check uneven ground, to catch a height kept from the start.
        set_cell_height(9, 10, 300);
        EXPECT_EQ(w.run(), MAP_ACTION_SUCCESS);
        EXPECT_EQ(unit_at(w.units[0]).x, c.first.x);
        EXPECT_EQ(unit_at(w.units[0]).y, c.first.y);
        EXPECT_EQ(unit_at(w.units[1]).x, c.second.x);
        EXPECT_EQ(unit_at(w.units[1]).y, c.second.y);
        EXPECT_EQ(unit_at(w.units[0]).z, mesh_height_at_point(c.first.x, c.first.y, HEIGHT_MODE_GROUND));
        EXPECT_EQ(check_object_cell_lists(), "");
    }
}

TEST(MoveOntoTargets, markers_go_to_the_first_free_cell_round_the_largest_army_of_the_team)
{
    // Team 1: a lone unit at (4096, 4096) and an army of three round (16384, 16384).
    // Markers 1004-1005 (team 0) will be moved.
    const std::string markers = unit_marker_row(1, 1, 4096, 4096) + unit_marker_row(1, 3, 16384 - 512, 16384) +
                                unit_marker_row(0, 2, 24576, 24576);
    unit_behaviour_world w(markers, "action \"reinforce\" 'moma'\nparam 'subj' 2 1004 1005 999\nparam 'team' 5 1\n"
                                    "param 'dest' 13 100 100\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    build_spatial_groups();
    world_point2d centre = {-1, -1};
    // Team 1 has two supergroups here; the count of 3 picks the army over the lone unit. If none
    // matched, centre would stay at -1 and the assert below would stop the test.
    for (i16 s = get_first_spatial_supergroup(); s != NONE; s = get_spatial_supergroup(s)->next)
        if (get_spatial_supergroup(s)->team == 1 && get_spatial_supergroup(s)->count == 3)
            centre = get_spatial_supergroup(s)->centre;
    ASSERT_EQ(centre.x, 16384);
    // Units stand in cells 31..33 of row 32; the centre cell is taken when units are solid.
    for (i16 unit : w.units) get_object(get_monster(unit)->object)->flags |= 0x400;
    const i32 cx = centre.x >> 9, cy = centre.y >> 9;
    EXPECT_EQ(cell_free_of_solid_objects(cx, cy), 0);
    EXPECT_EQ(cell_free_of_solid_objects(cx, cy + 1), 1);
    EXPECT_EQ(cell_free_of_solid_objects(-1, 0), 0);

    EXPECT_EQ(w.run(), MAP_ACTION_SUCCESS);
    // Ring 1: column x0 = 31 from y 31: (31, 31) is free.
    const marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, 1004);
    EXPECT_EQ(marker->position.x, 31 * 512 + 256);
    EXPECT_EQ(marker->position.y, 31 * 512 + 256);
    EXPECT_EQ(marker->position.z, mesh_height_at_point(centre.x, centre.y, HEIGHT_MODE_GROUND));
    EXPECT_EQ(marker->facing, arctangent(centre.x - marker->position.x, centre.y - marker->position.y));
    // Both markers get the same cell: one set down does not make it taken for the next.
    EXPECT_EQ(get_marker_by_identifier(UNIT_MARKER_TYPE, 1005)->position.x, 31 * 512 + 256);
    // The units themselves stay; 'dest' is ignored beside 'team'.
    EXPECT_EQ(unit_at(w.units[4]).x, 24576);

    // Hidden solid objects do not count.
    get_object(get_monster(w.units[2])->object)->flags |= 0x200;
    EXPECT_EQ(cell_free_of_solid_objects(cx, cy), 1);
    get_object(get_monster(w.units[2])->object)->flags &= ~0x200u;
    // With nothing solid the centre's own cell is taken.
    for (i16 unit : w.units) get_object(get_monster(unit)->object)->flags &= ~0x400u;
    // The same action again; marker still points at 1004's record, which now moves to (16640,
    // 16640), 32 * 512 + 256 on each axis.
    w.run();
    EXPECT_EQ(marker->position.x, cx * 512 + 256);
    EXPECT_EQ(marker->facing, arctangent(centre.x - (cx * 512 + 256), centre.y - (cy * 512 + 256)));
}

}  // namespace
