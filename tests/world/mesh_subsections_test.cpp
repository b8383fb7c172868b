/*
 * Checks the grid of subsections laid over a map, in which each square lists the objects that
 * reach into it. The fixture builds a small world, places objects in it and copies the lists out
 * for comparison. The tests cover the grid's size, listing by radius, removal, a full list and the
 * query along a segment. That query reports to a plain callback, which leaves its record in a
 * file-level vector that must be emptied before each case.
 */
#include <gtest/gtest.h>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "kit/data_kinds.h"
#include "render/frame.h"
#include "render/ground_shadow_decal.h"
#include "render/jpeg.h"
#include "render/opengl_state.h"
#include "world/texture_stacks.h"
#include "support/gl_test_context.h"
#include "support/overhead_camera.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "render/mesh_decals.h"
#include "world/mesh_stains.h"
#include "world/local_lights.h"
#include "render/local_light_drawing.h"
#include "world/mesh_subsections.h"
#include "render/mesh_drawing.h"
#include "world/objects.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace {

class MeshSubsectionsTest : public ::testing::Test {
protected:
    // Rebuilt for every test, so object indexes start again and the segment test can count on
    // index 2.
    std::unique_ptr<test_world> world;
    i16 ball = -1;

    void SetUp() override
    {
        test_map map;
        // That makes 16 cells to a subsection side; at 512 units a cell, borders fall at multiples
        // of 8192.
        map.width_blocks = 2;  // 64 × 32 cells: 4 × 2 subsections
        world = std::make_unique<test_world>(map, std::vector<test_object_definition>{
                                                      {"ball", "gravity 0 elasticity 128 base_vitality 100\n"}});
        ASSERT_TRUE(world->loaded) << world->problem;
        ball = world->object_definition_index("ball");
    }
    void TearDown() override { world.reset(); }

    // The radius is set before the object is added, because it decides which subsections list it.
    i16 place(i32 x, i32 y, i16 radius)
    {
        const object_creation creation = test_object_creation(ball, x, y, 0);
        const i16 index = new_object(&creation);
        EXPECT_GE(index, 0);
        get_object(index)->radius = radius;
        add_object_to_subsections(index);
        return index;
    }
    // Returns a copy, so a result stays as it was when objects are later added or removed; a null
    // list counts as empty.
    static std::vector<i16> listed(i32 column, i32 row)
    {
        const i16 *objects = nullptr;
        const i32 count = get_subsection_objects(column, row, &objects);
        return objects ? std::vector<i16>(objects, objects + count) : std::vector<i16>{};
    }
};

TEST_F(MeshSubsectionsTest, GridFollowsTheMapSize)
{
    EXPECT_EQ(get_subsection_grid_width(), 4);
    EXPECT_EQ(get_subsection_grid_height(), 2);
    // Columns run from 0 to 3, so 4 is the first one past the edge.
    EXPECT_TRUE(listed(4, 0).empty());
    EXPECT_TRUE(listed(-1, 0).empty());
}

// An object is listed wherever its radius reaches, once per subsection, and
// removed from every list even after it moved.
TEST_F(MeshSubsectionsTest, ObjectsAreListedWhereTheirRadiusReaches)
{
    const i16 middle = place(8192, 8192, 100);      // on the corner of four subsections
    // The centre of its subsection: 4096 units from every side, far beyond its radius of 100.
    const i16 inside = place(4096, 12288, 100);     // well inside (0, 1)
    EXPECT_EQ(listed(0, 0), (std::vector<i16>{middle}));
    EXPECT_EQ(listed(1, 0), (std::vector<i16>{middle}));
    EXPECT_EQ(listed(0, 1), (std::vector<i16>{middle, inside}));
    EXPECT_EQ(listed(1, 1), (std::vector<i16>{middle}));
    EXPECT_TRUE(listed(2, 0).empty());

    add_object_to_subsections(middle);  // again: not listed twice
    EXPECT_EQ(listed(0, 1).size(), 2u);

    // The new position falls in (3, 0), where the object was never listed, so removal cannot rely
    // on the present position to find the old entries.
    get_object(middle)->position = {30000, 1000, 0};
    remove_object_from_subsections(middle);
    for (i32 row = 0; row < 2; row++)
        for (i32 column = 0; column < 4; column++)
            for (i16 index : listed(column, row)) EXPECT_NE(index, middle) << column << "," << row;
    EXPECT_EQ(listed(0, 1), (std::vector<i16>{inside}));

    // A deleted object's index may come back for another: no list keeps it.
    delete_object(inside);
    EXPECT_TRUE(listed(0, 1).empty());
}

TEST_F(MeshSubsectionsTest, AFullListLeavesFurtherObjectsOut)
{
    std::vector<i16> placed;
    // One object more than a list holds. All stay in (0, 0) as long as x plus the radius of 10 is
    // below 8192.
    for (i32 i = 0; i < MAXIMUM_SUBSECTION_OBJECTS + 1; i++) placed.push_back(place(1000 + i * 100, 1000, 10));
    const std::vector<i16> list = listed(0, 0);
    EXPECT_EQ(list, std::vector<i16>(placed.begin(), placed.begin() + MAXIMUM_SUBSECTION_OBJECTS));
    // Removing the first object frees a place, and the one left out then goes in at the end.
    remove_object_from_subsections(placed[0]);
    add_object_to_subsections(placed.back());
    EXPECT_EQ(listed(0, 0).back(), placed.back());
}

std::vector<i16> tested_objects;
// Only object 2 counts as a hit. Its changes to the end point and normal let the test see that
// both reach the query's caller.
bool hits_object_two(const world_point3d *, world_point3d *end, i32, world_vector3d *normal, i16 object)
{
    tested_objects.push_back(object);
    if (object != 2) return false;
    end->x -= 10;
    *normal = {0, 0, 16384};
    return true;
}

// Objects near either end of the segment, other than the mover, are tested
// once each; a hit anywhere is the answer.
TEST_F(MeshSubsectionsTest, SegmentQueryTestsObjectsNearEitherEnd)
{
    const i16 near_start = place(8000, 1000, 100);    // listed in (0, 0) and (1, 0)
    const i16 mover = place(8100, 1100, 50);
    const i16 near_end = place(12000, 1000, 100);
    const i16 far = place(10000, 6000, 100);          // in the box but far from both ends
    const i16 away = place(30000, 1000, 100);         // outside the box
    // The callback knows its target only by this number, which follows from the order of placing.
    ASSERT_EQ(near_end, 2);
    (void)far;
    (void)away;

    struct query_case {
        world_point3d from, to;
        i32 radius;
        std::vector<i16> tested;
        bool hit;
    };
    // The last two cases differ only in radius: near_end lies 3000 units from the segment's end,
    // out of reach at 50 but within it at 3000.
    const query_case cases[] = {
        {{8100, 1100, 0}, {11900, 1000, 0}, 50, {near_start, near_end}, true},
        {{8100, 1100, 0}, {9000, 1000, 0}, 50, {near_start}, false},
        {{8100, 1100, 0}, {9000, 1000, 0}, 3000, {near_start, near_end}, true},
    };
    for (const query_case &c : cases) {
        tested_objects.clear();
        // The query may move the end point, so it gets a copy and the case keeps the original.
        world_point3d end = c.to;
        world_vector3d normal{0, 0, 0};
        EXPECT_EQ(query_subsection_objects_near_segment(c.from, &end, c.radius, &normal, mover, hits_object_two), c.hit);
        EXPECT_EQ(tested_objects, c.tested);
        if (c.hit) {
            EXPECT_EQ(end.x, c.to.x - 10);
            EXPECT_EQ(normal.k, 16384);
        } else {
            EXPECT_EQ(end.x, c.to.x);
        }
    }
}

}  // namespace
