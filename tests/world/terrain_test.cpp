#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/maths.h"
#include "support/mesh_fixture.h"
#include "support/tag_folder.h"
#include "support/test_map.h"
#include "support/world_fixture.h"
#include "world/mesh.h"
#include "world/terrain.h"

namespace {

class TerrainTest : public test_mesh_fixture {
protected:
    void load(const std::string &lines) { load_mesh("kest-terrain", 'terr', "terrain", lines); }
};

// The hand-built 32 x 32 map of the height queries.
const char *const QUERY_MAP =
    // An even square (2,2): a plane rising 100 per cell in x and 200 in y.
    "rect 2 2 2 2 ground 100 type_02 5 type_13 2\nrect 3 2 3 2 ground 200\n"
    "rect 2 3 2 3 ground 300\nrect 3 3 3 3 ground 400\n"
    // An odd square (5,2) whose two triangles differ.
    "rect 6 2 6 2 ground 512\nrect 5 3 5 3 ground 1024\n"
    // Modes: media with one bit above the ground, a level, media below the ground, no level.
    "rect 10 10 10 10 ground 100 media 1 surface 300 level 49\n"
    "rect 12 10 12 10 ground 100 surface 300 level -1\n"
    "rect 14 10 14 10 ground 100 media 2 surface 50 level -1\n"
    // A killed cell of column 0 (the load keeps those) and the last column and row.
    "rect 0 20 0 20 killed ground 77\n"
    "rect 31 4 31 7 ground 800\nrect 0 5 0 6 ground -300\n"
    "rect 8 31 9 31 ground -64\n";

TEST_F(TerrainTest, HeightAtPointByMode)
{
    load(QUERY_MAP);
    struct height_case {
        const char *what;
        i32 x, y;
        i16 mode;
        i16 height;
    };
    const i32 c = MESH_CELL_SIZE;
    const height_case cases[] = {
        {"own corner of an even square (kind 1)", 2 * c, 2 * c, 1, 100},
        {"on the diagonal counts as kind 1", 2 * c + 256, 2 * c + 256, 1, 250},
        {"kind 0 truncates toward minus infinity", 2 * c + 100, 2 * c + 400, 1, 275},
        {"kind 1", 2 * c + 400, 2 * c + 100, 1, 217},
        {"own corner of an odd square (kind 2)", 5 * c, 2 * c, 1, 0},
        {"kind 2", 5 * c + 100, 2 * c + 100, 1, 300},
        {"kind 3", 5 * c + 400, 2 * c + 400, 1, 336},
        {"mode 0 takes the higher media surface, one bit enough", 10 * c, 10 * c, 0, 300},
        {"mode 1 ground", 10 * c, 10 * c, 1, 100},
        {"mode 2 media surface", 10 * c, 10 * c, 2, 300},
        {"mode 3 level", 10 * c, 10 * c, 3, 150},
        {"mode 4 level", 10 * c, 10 * c, 4, 150},
        {"an unknown mode is ground", 10 * c, 10 * c, 9, 100},
        {"mode 0 without a media bit", 12 * c, 10 * c, 0, 100},
        {"mode 3 with level -1 is ground", 12 * c, 10 * c, 3, 100},
        {"mode 4 with level -1 is ground", 12 * c, 10 * c, 4, 100},
        {"mode 0 with media below the ground", 14 * c, 10 * c, 0, 100},
        {"a killed cell in any mode", 100, 20 * c + 100, 2, -4096},
        {"only the point's own cell counts as killed", 10, 19 * c + 500, 1, 75},
        {"last column reads its own column", 31 * c + 256, 5 * c + 256, 1, 800},
        {"last row reads its own row", 8 * c + 256, 31 * c + 300, 1, -64},
        {"a point past the right edge is clamped", 100000, 5 * c + 256, 1, 800},
        {"a negative point is clamped", -5000, 5 * c, 1, -300},
    };
    for (const height_case &h : cases) EXPECT_EQ(mesh_height_at_point(h.x, h.y, h.mode), h.height) << h.what;
}

TEST_F(TerrainTest, TerrainTypeSlopeAndNormals)
{
    std::string ramp = "rect 2 2 2 2 type_02 5 type_13 2\n";
    for (i32 x = 0; x < 32; x++) ramp += "rect " + std::to_string(x) + " 0 " + std::to_string(x) + " 31 ground " +
                                         std::to_string(x * 64) + "\n";
    load(ramp);
    const i32 c = MESH_CELL_SIZE;
    EXPECT_EQ(mesh_terrain_type_at_point({2 * c + 10, 2 * c + 400}), 5);  // kind 0
    EXPECT_EQ(mesh_terrain_type_at_point({2 * c + 400, 2 * c + 10}), 2);  // kind 1

    // The ramp rises 64 over each 512: about 7.1 degrees along x, none along y.
    const world_point2d middle = {16 * c, 16 * c};
    const i32 rise = mesh_slope_along_facing(middle, 1, 0, 512);
    EXPECT_NEAR(rise, std::atan2(128.0, 1024.0) / (2 * M_PI) * 65536, 40);
    EXPECT_EQ(mesh_slope_along_facing(middle, 1, 16384, 512), 0);
    EXPECT_EQ(mesh_slope_along_facing({c + 400, 16 * c}, 1, 0, 512), 0);   // within a cell of the near edge
    EXPECT_EQ(mesh_slope_along_facing({29 * c, 16 * c}, 1, 0, 512), 0);    // within two of the far edge
    EXPECT_NE(mesh_slope_along_facing({28 * c, 16 * c}, 1, 0, 512), 0);

    // The kit gave both triangles of a ramp square the entry nearest the true
    // normal (-64, 0, 512): leaning toward -x, and no other entry is nearer.
    const precalculated_normal *table = get_precalculated_normal_table();
    const double n[3] = {-64 / std::sqrt(64.0 * 64 + 512 * 512), 0, 512 / std::sqrt(64.0 * 64 + 512 * 512)};
    for (const world_point2d &p : {world_point2d{10 * c + 100, 10 * c + 400}, world_point2d{10 * c + 400, 10 * c + 100}}) {
        const precalculated_normal *normal = get_cell_triangle_normal(p);
        ASSERT_NE(normal, nullptr);
        EXPECT_LT(normal->x, 0);
        const double chosen = n[0] * normal->x + n[1] * normal->y + n[2] * normal->z;
        for (i32 i = 0; i < NUMBER_OF_PRECALCULATED_NORMALS; i++)
            ASSERT_LE(n[0] * table[i].x + n[1] * table[i].y + n[2] * table[i].z, chosen + 1e-9) << i;
    }
    EXPECT_EQ(get_cell_triangle_normal({10 * c + 100, 10 * c + 400}), get_cell_triangle_normal({10 * c + 400, 10 * c + 100}));
}

TEST_F(TerrainTest, NormalTableRings)
{
    initialize_test_map_modules();
    const precalculated_normal *table = get_precalculated_normal_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].x, 0);
    EXPECT_EQ(table[0].y, 0);
    EXPECT_EQ(table[0].z, 16384);
    // The second ring: one elevation, azimuths evenly spread from 0.
    i32 ring = 1;
    while (table[ring + 1].z == table[1].z) ring++;
    EXPECT_GT(ring, 3);
    EXPECT_EQ(table[1].y, 0);
    EXPECT_GT(table[1].x, 0);
    for (i32 i = 1; i <= ring; i++)
        EXPECT_NEAR(u16(table[i].azimuth - table[1].azimuth), (i - 1) * 65536 / ring, 300) << i;
    for (i32 i = 0; i < NUMBER_OF_PRECALCULATED_NORMALS; i++) {
        const double length = std::sqrt(double(table[i].x) * table[i].x + double(table[i].y) * table[i].y +
                                        double(table[i].z) * table[i].z);
        EXPECT_NEAR(length, 16384, 200) << i;
        if (i > 0) EXPECT_LE(table[i].z, table[i - 1].z) << i;
        EXPECT_GT(table[i].z, 0) << i;
    }
}

using cell_list = std::vector<std::pair<i16, i16>>;

struct walk_record {
    cell_list cells;
    size_t stop_after = 0;
};

bool record_cell(i16 x, i16 y, const world_point2d &, const world_point2d &, void *context)
{
    walk_record *record = static_cast<walk_record *>(context);
    record->cells.emplace_back(x, y);
    return record->stop_after && record->cells.size() >= record->stop_after;
}

TEST_F(TerrainTest, SegmentWalks)
{
    load("");
    struct walk_case {
        const char *what;
        world_point2d from, to;
        cell_list cells;
    };
    const walk_case cases[] = {
        {"inside one cell", {100, 100}, {300, 300}, {{0, 0}}},
        {"along a row", {100, 100}, {1600, 100}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {"along a row backwards", {1600, 100}, {100, 100}, {{3, 0}, {2, 0}, {1, 0}, {0, 0}}},
        {"along a column", {100, 100}, {100, 1100}, {{0, 0}, {0, 1}, {0, 2}}},
        {"along a column backwards", {100, 1100}, {100, 100}, {{0, 2}, {0, 1}, {0, 0}}},
        {"steep, down", {256, 256}, {1280, 2304}, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3}, {2, 3}, {2, 4}}},
        {"steep, up", {1280, 2304}, {256, 256}, {{2, 4}, {2, 3}, {1, 3}, {1, 2}, {1, 1}, {0, 1}, {0, 0}}},
        {"shallow, right", {256, 256}, {2304, 1280}, {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {4, 2}}},
        {"shallow, left", {2304, 1280}, {256, 256}, {{4, 2}, {3, 2}, {3, 1}, {2, 1}, {1, 1}, {1, 0}, {0, 0}}},
        // Walking back, the line may leave the start cell's row before its column: that cell is not skipped.
        {"shallow, left, leaving the start row", {1020, 1030}, {0, 100}, {{1, 2}, {1, 1}, {0, 1}, {0, 0}}},
    };
    for (const walk_case &w : cases) {
        walk_record record;
        EXPECT_FALSE(trace_line_through_cells(w.from, w.to, record_cell, &record)) << w.what;
        EXPECT_EQ(record.cells, w.cells) << w.what;
    }
    walk_record stopped;
    stopped.stop_after = 3;
    EXPECT_TRUE(trace_line_through_cells({256, 256}, {1280, 2304}, record_cell, &stopped));
    EXPECT_EQ(stopped.cells, (cell_list{{0, 0}, {0, 1}, {1, 1}}));
}

TEST_F(TerrainTest, LongAndOutsideSegmentsStayOnTheMap)
{
    load("size 3 3\n");
    // Longer than 32767 along x with a steeper y: a 16-bit difference would turn it round.
    const world_point2d cases[][2] = {
        {{100, 100}, {40000, 45000}},
        {{45000, 40000}, {100, 100}},
        {{-100000, 300}, {1000000, 40000}},
        {{-7, -7}, {-70000, -3}},
        {{20000, 20000}, {20000, 9000000}},
    };
    for (const auto &segment : cases) {
        walk_record record;
        trace_line_through_cells(segment[0], segment[1], record_cell, &record);
        ASSERT_FALSE(record.cells.empty());
        for (const auto &[x, y] : record.cells) {
            ASSERT_GE(x, 0);
            ASSERT_GE(y, 0);
            ASSERT_LT(x, 96);
            ASSERT_LT(y, 96);
        }
        // Consecutive cells touch, and the walk ends beside the end point's (clamped) cell.
        for (size_t i = 1; i < record.cells.size(); i++) {
            EXPECT_LE(std::abs(record.cells[i].first - record.cells[i - 1].first), 1);
            EXPECT_LE(std::abs(record.cells[i].second - record.cells[i - 1].second), 1);
        }
        const i32 end_x = std::min(std::max(segment[1].x, 0), 96 * 512 - 1) >> 9;
        const i32 end_y = std::min(std::max(segment[1].y, 0), 96 * 512 - 1) >> 9;
        EXPECT_LE(std::abs(record.cells.back().first - end_x), 1);
        EXPECT_LE(std::abs(record.cells.back().second - end_y), 1);
    }
}

// ---------------------------------------------------------------- submerged points

// Points in 1/8-cell units: submerged where a cell carries liquid whose
// surface lies above the ground, from the mesh alone.
TEST(SubmergedPoints, UnderLiquidAboveTheGround)
{
    test_world world{test_map{1, 1, 0, 0,
        "rect 4 4 10 10 media 3 surface 300\n"
        "rect 12 4 14 10 media 3 surface -100\n"
        "rect 16 4 18 10 media 2 surface 300\n"
        "rect 20 4 22 10 ground 500 media 1 surface 300\n"}};
    ASSERT_TRUE(world.loaded) << world.problem;
    struct submerged_case {
        i32 cell_x, cell_y;
        bool submerged;
    };
    const submerged_case cases[] = {
        {6, 6, true},    // a lake
        {13, 6, false},  // its surface below the ground
        {17, 6, true},   // one media bit is enough
        {21, 6, false},  // ground above the surface
        {2, 2, false},   // dry land
        {-1, 6, false},  // off the map
        {40, 6, false},
    };
    for (const submerged_case &c : cases)
        EXPECT_EQ(point_is_submerged(c.cell_x * 8 + 3, c.cell_y * 8 + 3), c.submerged) << c.cell_x << "," << c.cell_y;
    // At 1/8-cell resolution a point on a lake cell whose far corners are dry
    // ground counts by the surface and the ground there.
    EXPECT_TRUE(point_is_submerged(4 * 8, 4 * 8));
}

}  // namespace
