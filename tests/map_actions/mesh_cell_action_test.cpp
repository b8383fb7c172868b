// 'mece': cells killed and revived, terrain types set, heights copied from other cells.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "map_actions/action_procs.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/mesh_cell_action.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "world/mesh.h"
#include "world/terrain.h"

namespace {

// A cell's centre point, as the map's 'pnts' name it.
std::string point(i32 x, i32 y) { return std::to_string(x * 512 + 256) + " " + std::to_string(y * 512 + 256); }

struct cell_world {
    std::unique_ptr<test_world> world;
    explicit cell_world(const std::string &script)
    {
        world = std::make_unique<test_world>(unit_map(1, 1, script), unit_map_object_definitions());
        if (!world->loaded) return;
        // Known heights: ground 100 × (x + 1) + y, level 50 + x, media 10 × x.
        for (i32 y = 0; y < get_mesh_height(); y++)
            for (i32 x = 0; x < get_mesh_width(); x++) {
                mesh_cell *cell = get_mesh_cell(x, y);
                cell->height = i16(100 * (x + 1) + y);
                cell->level = i16(50 + x);
                cell->media_height = i16(10 * x);
                cell->flags = 0x0066;
            }
    }
    i32 run(i32 n) { return execute_map_action(scripted_action(n)); }
};

const mesh_cell &cell(i32 x, i32 y) { return *get_mesh_cell(x, y); }

TEST(MeshCellAction, KillsAndRevivesCellsAndSetsTheirTerrain)
{
    cell_world w("action \"kill\" 'mece'\nparam 'pnts' 13 " + point(2, 3) + " " + point(4, 3) + " " + point(2, 3) + "\n"
                 "param 'kill' 0\n"
                 "action \"revive\" 'mece'\nparam 'pnts' 13 " + point(2, 3) + "\nparam 'kill' 0\n"
                 "action \"kill, no value\" 'mece'\nparam 'pnts' 13 " + point(5, 5) + "\nparam 'kill' 0\n"
                 "action \"terrain\" 'mece'\nparam 'pnts' 13 " + point(4, 3) + "\nparam 'teco' 5 3\n"
                 "action \"bad terrain\" 'mece'\nparam 'pnts' 13 " + point(6, 6) + "\nparam 'teco' 5 16\n"
                 "action \"bad terrain 2\" 'mece'\nparam 'pnts' 13 " + point(6, 6) + "\nparam 'teco' 5 1024\n"
                 "action \"terrain and kill\" 'mece'\nparam 'pnts' 13 " + point(7, 7) + "\nparam 'teco' 5 9\nparam 'kill' 0\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    EXPECT_EQ(get_map_action_procedure('mece'), mesh_cell_action);
    // The kit writes flags without values: the map's values, set as the engine stores them.
    const u8 kill = 1, revive = 0;
    map_action_set_parameter(scripted_action(0), 'kill', parameter_flag, 1, &kill);
    map_action_set_parameter(scripted_action(1), 'kill', parameter_flag, 1, &revive);

    EXPECT_EQ(w.run(0), MAP_ACTION_SUCCESS);
    for (i32 x : {2, 4}) {
        EXPECT_EQ(cell(x, 3).flags, CELL_KILLED | 0x66) << x;
        EXPECT_EQ(cell(x, 3).height, 100 * (x + 1) + 3) << "the rest of the cell is kept";
        EXPECT_EQ(mesh_height_at_point(x * 512 + 256, 3 * 512 + 256, HEIGHT_MODE_GROUND), KILLED_CELL_HEIGHT);
    }
    EXPECT_EQ(cell(3, 3).flags, 0x66);
    EXPECT_EQ(w.run(1), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(2, 3).flags, 0x66);
    EXPECT_EQ(w.run(2), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(5, 5).flags, CELL_KILLED | 0x66);

    // The terrain alone keeps the killed bit of the source (the cell itself).
    EXPECT_EQ(w.run(3), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(4, 3).flags, CELL_KILLED | 0x33);
    // Types past 15 would reach the killed and media bits: ignored.
    EXPECT_EQ(w.run(4), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(6, 6).flags, 0x66);
    EXPECT_EQ(w.run(5), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(6, 6).flags, 0x66);
    EXPECT_EQ(w.run(6), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(7, 7).flags, CELL_KILLED | 0x99);
}

TEST(MeshCellAction, CopiesHeightsFromSourceCellsAsTheyWereBefore)
{
    // Targets (2..4, 10) take their western neighbours: a copy across overlapping cells.
    const std::string row = point(2, 10) + " " + point(3, 10) + " " + point(4, 10);
    cell_world w("action \"ground\" 'mece'\nparam 'pnts' 13 " + row + "\nparam 'xoff' 5 -1\nparam 'phhe' 6 5\n"
                 "action \"level surface\" 'mece'\nparam 'pnts' 13 " + point(8, 8) + "\nparam 'yoff' 5 1\nparam 'reso' 5 1\n"
                 "action \"media from ground\" 'mece'\nparam 'pnts' 13 " + point(9, 9) + "\nparam 'meso' 5 0\n"
                 "action \"off the map\" 'mece'\nparam 'pnts' 13 " + point(0, 12) + " -600 100 " + point(40, 2) +
                 "\nparam 'xoff' 5 -1\nparam 'phhe' 6 1\n"
                 "action \"clamped\" 'mece'\nparam 'pnts' 13 " + point(11, 11) + "\nparam 'phhe' 6 40000\nparam 'mehe' 6 -40000\n"
                 "action \"bad source\" 'mece'\nparam 'pnts' 13 " + point(12, 12) + "\nparam 'phso' 5 7\n"
                 "action \"nothing\" 'mece'\nparam 'kill' 0\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;

    EXPECT_EQ(w.run(0), MAP_ACTION_SUCCESS);
    for (i32 x = 2; x <= 4; x++) {
        SCOPED_TRACE(x);
        const i32 old_ground = 100 * (x + 1) + 10, source_ground = 100 * x + 10;
        EXPECT_EQ(cell(x, 10).height, source_ground + 5);
        // The raised surface stays where it was.
        EXPECT_EQ(cell(x, 10).height + cell(x, 10).level + 1, old_ground + 50 + x + 1);
        EXPECT_EQ(cell(x, 10).media_height, 10 * x);
    }

    // 'reso' alone: the level surface lands on the source's level surface.
    EXPECT_EQ(w.run(1), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(8, 8).height + cell(8, 8).level + 1, (100 * 9 + 9) + (50 + 8) + 1);
    EXPECT_EQ(cell(8, 8).height, 100 * 9 + 8);

    EXPECT_EQ(w.run(2), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(9, 9).media_height, 100 * 10 + 9);

    // A target whose source is off the map, a point off the map, a cell past the edge: unchanged.
    EXPECT_EQ(w.run(3), 0);
    EXPECT_EQ(cell(0, 12).height, 100 + 12);

    EXPECT_EQ(w.run(4), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(11, 11).height, 32767);
    EXPECT_EQ(cell(11, 11).media_height, -32768);

    // A source selector outside 0..2 takes the ground; no offset: the height stays.
    EXPECT_EQ(w.run(5), MAP_ACTION_SUCCESS);
    EXPECT_EQ(cell(12, 12).height, 100 * 13 + 12);
    EXPECT_EQ(cell(12, 12).level, 50 + 12);

    EXPECT_EQ(w.run(6), 0);
}

}  // namespace
