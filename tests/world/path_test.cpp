/*
 * Exercises path finding and obstacle avoidance on small maps drawn cell by cell. The PathTest
 * cases build a path_request, let find_path clamp it and search, and then read the resulting
 * path's flags and first waypoint, with helper checks on passable cells and straight walks. The
 * seeded random maps compare the order in which find_path took its nodes with that of a plain
 * sorted-list search written here. The AvoidanceTest cases skip the search: they write a waypoint
 * into a path by hand, call advance_monster_path and look at the unit's goal, its detour flag and
 * the gathered obstacles. Objects, paths and units live in shared arrays, so handles must be
 * deleted, or fresh() called, before the next case.
 */
#include <gtest/gtest.h>

#include "foundation/random.h"
#include "support/unit_fakes.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/fire_cells.h"
#include "world/mesh.h"
#include "world/path.h"

#include <cstdlib>
#include <vector>

namespace {

// A terrain mask has one bit for each terrain type, so 0x8000 forbids type 15 alone. The tests
// draw that type as '#'; a '3' in a drawing is type 3, forbidden by 1 << 3.
constexpr u16 FORBID_15 = 0x8000;

// The two definitions differ in the value that get_unit_fire_modifier reports, 0 or 256. With 256
// a burning cell costs six times the plain step, 16 + (16 * 256 * 5 >> 8) = 96; with 0 it costs
// the plain 16.
const std::vector<test_object_definition> unit_definitions = {
    {"fearless", "damage_modifiers[4] 0\n"},
    {"careful", "damage_modifiers[4] 256\n"},
};

// A cell is 512 units wide, so the shift gives its low edge and 0x100 moves to the middle:
// centre(10) is 5120 + 256 = 5376.
i32 centre(i32 cell) { return (cell << 9) | 0x100; }

// A unit whose object stands at the centre of the cell.
i16 make_unit(const test_world &world, const char *definition, i32 cell_x, i32 cell_y)
{
    object_creation creation = test_object_creation(world.object_definition_index(definition), centre(cell_x),
        centre(cell_y), 0);
    creation.kind = object_kind_unit;
    i16 object = new_object(&creation);
    // Each unit brings a monster definition of its own, so a test can change one unit's kind and
    // leave the other's as it was.
    i16 unit = add_fake_monster(add_fake_monster_definition(0, 0, 256), 0);
    auto *monster = static_cast<monster_data *>(get_data_array_element(&monster_data_array, unit));
    // The unit and its object are linked both ways; the helpers below reach the body through
    // monster->object.
    monster->object = object;
    get_object(object)->owner_index = unit;
    return unit;
}

monster_data *unit_record(i16 unit)
{
    return static_cast<monster_data *>(get_data_array_element(&monster_data_array, unit));
}

// Fills in positions and the mask only. The cell fields stay zero because find_path works them
// out, and it writes its clamped positions and cells back into the request.
path_request request_between(i32 from_x, i32 from_y, i32 to_x, i32 to_y, u16 forbidden = FORBID_15)
{
    path_request request = {};
    request.forbidden_terrain = forbidden;
    request.start_x = from_x;
    request.start_y = from_y;
    request.goal_x = to_x;
    request.goal_y = to_y;
    return request;
}

struct found_path {
    i16 handle;
    u16 flags;
    world_point2d waypoint;
};

// The request comes by value, so what find_path writes back does not reach the caller. The path's
// fields are copied before delete_path gives the record up; without a path the result holds flags
// 0xFFFF and waypoint -1, which no expected value here matches.
found_path find(i16 unit, path_request request)
{
    i16 handle = find_path(unit, &request);
    path_data *path = get_path(handle);
    found_path result = {handle, u16(path ? path->flags : 0xFFFF),
        {path ? path->waypoint_x : -1, path ? path->waypoint_y : -1}};
    delete_path(&handle);
    return result;
}

class PathTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world.loaded) << world.problem; }
    test_world world{test_map{2, 2}, unit_definitions};
};

TEST_F(PathTest, SameCellAndClampedGoals)
{
    i16 unit = make_unit(world, "careful", 10, 10);
    // Both ends lie in cell 10, which spans 5120 to 5631: the goal is at 5476, 5326. The waypoint
    // must be that exact point and not the cell's centre.
    path_request same = request_between(centre(10), centre(10), centre(10) + 100, centre(10) - 50);
    i16 handle = find_path(unit, &same);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(get_path(handle)->flags, 0);
    EXPECT_EQ(get_path(handle)->waypoint_x, centre(10) + 100);
    EXPECT_EQ(get_path(handle)->waypoint_y, centre(10) - 50);
    EXPECT_EQ(unit_record(unit)->goal.x, centre(10) + 100);
    EXPECT_EQ(get_path(handle)->unit_index, u32(unit));
    delete_path(&handle);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(path_data_array.count, 0);

    // Off the map: both ends are pulled onto its nearest point first.
    path_request outside = request_between(-700, centre(3), 1 << 20, -9);
    // find works on a copy, so outside is still unclamped when the direct call below changes it
    // for the checks.
    found_path path = find(unit, outside);
    i16 h = find_path(unit, &outside);
    EXPECT_EQ(outside.start_x, 0);
    // Two blocks make 64 cells, so the last position on the map is 64 * 512 - 1 = 32767, in cell
    // 63.
    EXPECT_EQ(outside.goal_x, 64 * 512 - 1);
    EXPECT_EQ(outside.goal_y, 0);
    EXPECT_EQ(outside.goal_cell_x, 63);
    EXPECT_EQ(outside.goal_cell_y, 0);
    delete_path(&h);
    EXPECT_EQ(path.flags, 0);
    EXPECT_EQ(path.waypoint.x, 64 * 512 - 1);  // open ground: straight to the goal
}

TEST_F(PathTest, CorridorsReduceToTheGoalAndWallsToACorner)
{
    i16 unit = make_unit(world, "careful", 5, 10);
    draw_cells(4, 9, {"################", "................", "################"});
    // The goal is off its cell's centre by 7 and -3, to show that a path which reaches its goal
    // ends on the requested point itself.
    found_path corridor = find(unit, request_between(centre(5), centre(10), centre(18) + 7, centre(10) - 3));
    EXPECT_EQ(corridor.flags, 0);
    EXPECT_EQ(corridor.waypoint.x, centre(18) + 7);
    EXPECT_EQ(corridor.waypoint.y, centre(10) - 3);

    // A wall across the way: the first waypoint is the corner of its end.
    draw_cells(30, 20, {"#", "#", "#", "#", "#", "#", "#", "#", "#", "#"});
    found_path around = find(unit, request_between(centre(25), centre(25), centre(35), centre(25)));
    EXPECT_EQ(around.flags, 0);
    // The goal is a cell centre too, so the two checks for 256 below would also pass for a path
    // straight through the wall; this one rules that out.
    EXPECT_NE(around.waypoint.x, centre(35));
    EXPECT_EQ(around.waypoint.x & 511, 256);
    EXPECT_EQ(around.waypoint.y & 511, 256);
    EXPECT_TRUE(path_is_walkable({centre(25), centre(25)}, around.waypoint, unit, FORBID_15));
}

TEST_F(PathTest, EnclosedGoalsAndEnclosedStarts)
{
    i16 unit = make_unit(world, "careful", 20, 30);
    // A ring two cells out around (30, 30): the nearest reachable cell on the
    // straight way in is (27, 30).
    draw_cells(28, 28, {"#####", "#...#", "#...#", "#...#", "#####"});
    // The wall of the ring is at x = 28, so cell 27 is the last open one on row 30. The four cells
    // three away in line with the centre all have a heuristic of 48; in reference_search the first
    // one made wins such a tie, and from the west that is (27, 30).
    found_path ring = find(unit, request_between(centre(20), centre(30), centre(30), centre(30)));
    EXPECT_EQ(ring.flags, PATH_PARTIAL);
    EXPECT_EQ(ring.waypoint.x, centre(27));
    EXPECT_EQ(ring.waypoint.y, centre(30));

    // Nothing reachable from the start: -2, and the goal becomes the start.
    draw_cells(9, 9, {"###", "#.#", "###"});
    // The unit's object stands in cell (20, 30), yet the search begins in the closed cell (10,
    // 10): the start is taken from the request, not from the object.
    path_request trapped = request_between(centre(10), centre(10), centre(40), centre(12));
    unit_record(unit)->goal = {77, 88};
    EXPECT_EQ(find_path(unit, &trapped), -2);
    EXPECT_EQ(trapped.goal_x, centre(10));
    EXPECT_EQ(trapped.goal_y, centre(10));
    EXPECT_EQ(trapped.goal_cell_x, 10);
    // The goal set just before is still there: a failed search leaves the unit's goal alone and,
    // as the next check shows, keeps no path record.
    EXPECT_EQ(unit_record(unit)->goal.x, 77);
    EXPECT_EQ(path_data_array.count, 0);
    // The unit module then asks again, which succeeds trivially.
    i16 handle = find_path(unit, &trapped);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(get_path(handle)->waypoint_x, centre(10));
    delete_path(&handle);
}

TEST_F(PathTest, ForbiddenMasksAreThePathFindersOwn)
{
    i16 unit = make_unit(world, "careful", 10, 40);
    // A column of type 3 at x = 14, rows 30 to 49, crosses the straight way on row 40. The same
    // ground is open under one mask and closed under the other, so the mask in the request
    // decides.
    draw_cells(14, 30, std::vector<std::string>(20, "3"));
    found_path through = find(unit, request_between(centre(10), centre(40), centre(20), centre(40), FORBID_15));
    EXPECT_EQ(through.waypoint.x, centre(20));
    found_path around = find(unit, request_between(centre(10), centre(40), centre(20), centre(40), 1 << 3));
    EXPECT_EQ(around.flags, 0);
    EXPECT_NE(around.waypoint.x, centre(20));
    EXPECT_FALSE(path_is_walkable({centre(10), centre(40)}, {centre(20), centre(40)}, unit, 1 << 3));
    // The second argument says whether a burning cell may be entered; it makes no difference here,
    // as nothing burns.
    EXPECT_FALSE(cell_is_passable(1 << 3, true, 14, 40));
    EXPECT_TRUE(cell_is_passable(1 << 4, true, 14, 40));
    // A cell off the map is closed even when no terrain is forbidden.
    EXPECT_FALSE(cell_is_passable(0, true, -1, 40));
}

// One triangle of a cell forbidden closes the directions that cross it.
TEST_F(PathTest, PassableDirectionsFollowTheCellsTriangles)
{
    // The low byte of a cell's flags holds two terrain types, one nibble for each triangle. Bits 0
    // to 7 of the expected mask stand for the steps (1,1), (1,-1), (-1,-1), (-1,1), (0,1), (1,0),
    // (0,-1) and (-1,0), the order of dxs and dys in reference_search. In an even cell a forbidden
    // high nibble thus closes (-1,1), (0,1) and (-1,0), the three steps on that triangle's side.
    struct direction_case {
        i32 x, y;
        u16 flags;
        u16 forbidden;
        u16 expected;
    };
    const direction_case cases[] = {
        {10, 10, 0x00, 1 << 5, 0xFF},                          // nothing forbidden is there
        {10, 10, 0x30, 1 << 3, 0xFF & ~(0x08 | 0x10 | 0x80)},  // even cell, high nibble
        {10, 10, 0x03, 1 << 3, 0xFF & ~(0x02 | 0x20 | 0x40)},  // even cell, low nibble
        {11, 10, 0x30, 1 << 3, 0xFF & ~(0x04 | 0x40 | 0x80)},  // odd cell, high nibble
        {11, 10, 0x03, 1 << 3, 0xFF & ~(0x01 | 0x10 | 0x20)},  // odd cell, low nibble
        {0, 0, 0x00, 0, 0x11 | 0x20},                          // the map's corner
        {63, 63, 0x00, 0, 0x04 | 0x40 | 0x80},
    };
    for (const direction_case &c : cases) {
        get_mesh_cell(c.x, c.y)->flags = c.flags;
        EXPECT_EQ(passable_directions(c.x, c.y, c.forbidden), c.expected) << c.x << "," << c.y << " " << c.flags;
        // The cell is opened again because (10, 10) and (11, 10) are neighbours, and
        // passable_directions looks at the cells around as well.
        get_mesh_cell(c.x, c.y)->flags = 0;
    }
    draw_cells(20, 20, {"...", ".#.", "..."});
    // The blocked cell is (21, 21). From (20, 20) it closes the diagonal step into it, bit 0; from
    // (21, 20) it closes the step (0, 1), bit 4, while the diagonals on either side of it stay
    // open.
    EXPECT_EQ(passable_directions(20, 20, FORBID_15), 0xFF & ~0x01);
    EXPECT_EQ(passable_directions(21, 20, FORBID_15), 0xFF & ~0x10);
    // The heuristic is 16 for each cell of the longer distance plus 8 for each of the shorter,
    // signs ignored: 16 * 5 + 8 * 3, then 16 * 3 + 8 * 3.
    EXPECT_EQ(path_heuristic(3, -5), 80 + 24);
    EXPECT_EQ(path_heuristic(-3, 3), 48 + 24);
}

// Straight walks test the corner cell where the walk changes rows, on the
// side the direction of the walk picks.
TEST_F(PathTest, StraightWalksTestTheirOwnCornerCells)
{
    i16 unit = make_unit(world, "careful", 2, 2);
    // The walk changes from row 10 to row 11 at x = 6144, exactly the edge between columns 11 and
    // 12. It is this tie that makes the tested corner cell depend on the direction.
    world_point2d p = {centre(10), centre(10)}, q = {centre(13), centre(11)};
    EXPECT_TRUE(path_is_walkable(p, q, unit, FORBID_15));
    draw_cells(13, 10, {"#"});
    EXPECT_TRUE(path_is_walkable(p, q, unit, FORBID_15));
    EXPECT_TRUE(path_is_walkable(q, p, unit, FORBID_15));
    draw_cells(13, 10, {"0"});
    // Cell (12, 11) lies on the line itself, just past the row change, so it blocks the walk both
    // ways.
    draw_cells(12, 11, {"#"});
    EXPECT_FALSE(path_is_walkable(p, q, unit, FORBID_15));
    EXPECT_FALSE(path_is_walkable(q, p, unit, FORBID_15));
    draw_cells(12, 11, {"0"});
    // Cell (11, 11) touches the line at a corner alone: the walk from q tests it, the walk from p
    // does not. The cells blocked before are opened first so that just one counts at a time.
    draw_cells(11, 11, {"#"});
    EXPECT_TRUE(path_is_walkable(p, q, unit, FORBID_15));
    EXPECT_FALSE(path_is_walkable(q, p, unit, FORBID_15));
    draw_cells(11, 11, {"0"});

    // Long walks are cut into pieces and still see a single blocked cell.
    world_point2d far = {centre(60), centre(62)};
    EXPECT_TRUE(path_is_walkable({centre(1), centre(1)}, far, unit, FORBID_15));
    // The middle of the walk is (15872, 16384), the low corner of cell (31, 32), and the line goes
    // on through that cell.
    draw_cells(31, 32, {"#"});
    EXPECT_FALSE(path_is_walkable({centre(1), centre(1)}, far, unit, FORBID_15));
}

TEST_F(PathTest, BurningCellsCostOrBlockByFireAversion)
{
    i16 fearless = make_unit(world, "fearless", 10, 20);
    i16 careful = make_unit(world, "careful", 10, 21);
    EXPECT_EQ(get_unit_fire_modifier(fearless), 0);
    EXPECT_EQ(get_unit_fire_modifier(careful), 256);
    // With no unit the modifier is 256, the same as for the careful one.
    EXPECT_EQ(get_unit_fire_modifier(-1), 256);
    // Five burning cells at x = 15, rows 18 to 22, lie across row 20. For the careful unit going
    // through adds 80, more than the few extra diagonal steps around the end of the column.
    draw_cells(15, 18, std::vector<std::string>(5, "f"));
    path_request request = request_between(centre(10), centre(20), centre(20), centre(20));

    found_path through = find(fearless, request);
    EXPECT_EQ(through.waypoint.x, centre(20));
    EXPECT_TRUE(path_is_walkable({centre(10), centre(20)}, {centre(20), centre(20)}, fearless, FORBID_15));

    // Cost and blocking are separate: the search may cross fire at a price, but a straight walk
    // refuses a burning cell for a unit with this modifier and accepts it for the fearless one.
    EXPECT_FALSE(path_is_walkable({centre(10), centre(20)}, {centre(20), centre(20)}, careful, FORBID_15));
    found_path detour = find(careful, request);
    EXPECT_EQ(detour.flags, 0);
    EXPECT_NE(detour.waypoint.x, centre(20));
    EXPECT_FALSE(cell_is_passable(FORBID_15, false, 15, 20));
    EXPECT_TRUE(cell_is_passable(FORBID_15, true, 15, 20));
    // A cell flagged but with no live fire is plain ground.
    get_mesh_cell(40, 40)->flags |= CELL_HAS_FIRE;
    EXPECT_TRUE(cell_is_passable(FORBID_15, false, 40, 40));
}

// With a strong aversion a burning cell costs 10255: four of them make a
// cost past 32767, which must still count as dear. Route A runs straight
// through four burning cells (41180); route B turns south, through three
// (31069), and is the cheaper one.
TEST(PathFireCostTest, CostsPast32767StayDear)
{
    test_world world{test_map{2, 2}, {{"averse", "damage_modifiers[4] 32767\n"}}};
    ASSERT_TRUE(world.loaded) << world.problem;
    const i16 unit = make_unit(world, "averse", 10, 20);
    ASSERT_EQ(get_unit_fire_modifier(unit), 32767);
    // Blocking all ground and opening just a rectangular loop, rows 20 and 24 joined by columns 10
    // and 24, leaves two routes to the goal, so the first waypoint tells which one was taken.
    std::vector<std::string> rows(64, std::string(64, '#'));
    for (i32 x = 10; x <= 24; x++) rows[20][x] = rows[24][x] = '0';
    for (i32 y = 20; y <= 24; y++) rows[y][10] = rows[y][24] = '0';
    draw_cells(0, 0, rows);
    // Four fires go on row 20 and three on row 24. A burning cell costs 16 + (16 * 32767 * 5 >> 8)
    // = 16 + 10239 = 10255. Route A's 41180 would read as -24356 in a signed 16-bit number and
    // wrongly look the cheaper.
    draw_cells(15, 20, {"ffff", "....", "....", "....", "fff"});

    const found_path path = find(unit, request_between(centre(10), centre(20), centre(24), centre(20)));
    EXPECT_EQ(path.flags, 0);
    EXPECT_GT(path.waypoint.y, centre(20)) << "the first step leads south, onto route B";
}

TEST_F(PathTest, TheArrayHoldsOnePathPerUnit)
{
    i16 unit = make_unit(world, "careful", 3, 3);
    std::vector<i16> handles;
    // A request within one cell still takes a path record, so repeating it for the same unit fills
    // the array.
    for (i32 i = 0; i < MAXIMUM_PATHS; i++) {
        path_request request = request_between(centre(3), centre(3), centre(3), centre(3));
        handles.push_back(find_path(unit, &request));
        ASSERT_GE(handles.back(), 0);
    }
    unit_record(unit)->goal = {5, 6};
    path_request request = request_between(centre(3), centre(3), centre(9), centre(3));
    // A full array answers -1, apart from the -2 for a start with no way out, and the unit's goal
    // is again left alone.
    EXPECT_EQ(find_path(unit, &request), -1);
    EXPECT_EQ(unit_record(unit)->goal.x, 5);
    for (i16 &handle : handles) delete_path(&handle);
    // By now 17 names no live path: delete_path still sets the handle to -1, and the count stays
    // 0.
    i16 stale = 17;
    delete_path(&stale);
    EXPECT_EQ(stale, -1);
    EXPECT_EQ(path_data_array.count, 0);
}

// The window reaches 63 or 64 cells from the unit: a goal 70 cells away on a
// wide map yields a partial path to the window's edge, while a map narrower
// than the window holds the whole way.
TEST(PathWindowTest, FarGoalsOnWideAndNarrowMaps)
{
    {
        // Eight blocks are 256 cells, wider than the 128-cell window. It begins 64 before the
        // start, at 36, and ends at 163, so it reaches 63 cells to the east and 64 to the west.
        test_world world{test_map{8, 8}, unit_definitions};
        ASSERT_TRUE(world.loaded) << world.problem;
        i16 unit = make_unit(world, "careful", 100, 100);
        found_path far = find(unit, request_between(centre(100), centre(100), centre(170), centre(100)));
        EXPECT_EQ(far.flags, PATH_PARTIAL);
        EXPECT_EQ(far.waypoint.x, centre(163));
        EXPECT_EQ(far.waypoint.y, centre(100));
        found_path back = find(unit, request_between(centre(100), centre(100), centre(30), centre(100)));
        EXPECT_EQ(back.flags, PATH_PARTIAL);
        EXPECT_EQ(back.waypoint.x, centre(36));
    }
    {
        // The wall comes with the map, from the kit.
        test_world world{test_map{3, 2, 0, 0, "rect 40 25 40 34 type 15\n"}, unit_definitions};
        ASSERT_TRUE(world.loaded) << world.problem;
        i16 unit = make_unit(world, "careful", 80, 30);
        EXPECT_FALSE(cell_is_passable(FORBID_15, true, 40, 30));
        // Here the map is 96 cells wide, less than the window, so the goal 70 cells away is inside
        // it and the path is complete. The wall on column 40 bars the straight line, hence a first
        // waypoint that is not the goal.
        found_path whole = find(unit, request_between(centre(80), centre(30), centre(10), centre(30)));
        EXPECT_EQ(whole.flags, 0);
        EXPECT_NE(whole.waypoint.x, centre(10));
    }
}

// A plain sorted-list search, as the algorithm reads: the open list is a
// linked list sorted by f, a new node going before the first of equal or
// greater f. The game's heap must take nodes in exactly this order.
struct reference_node {
    // x and y count from the window's corner, not the map's. direction is the step that led here,
    // -1 for the start; g is the cost so far, f adds the heuristic, and directions holds the steps
    // open from this cell.
    i32 x, y, direction, g, f;
    u16 directions;
};

// Returns the cells in the order they are taken from the open list. partial tells whether the goal
// was missed; end_cell is where the path would end, or 0xFFFFFFFF when no node made is nearer the
// goal than the start. The request's cell fields must be filled in beforehand.
std::vector<u32> reference_search(const path_request &request, i32 fire_modifier, bool *partial, u32 *end_cell)
{
    i32 width = get_mesh_width(), height = get_mesh_height();
    // Puts the window 64 cells before the start and keeps it on the map. On a map under 128 cells
    // size - 128 is negative and becomes the origin, so the window still covers the whole map: 96
    // cells give -32 to 95.
    auto origin = [](i32 start, i32 size) {
        i32 o = start - 64;
        return o < 0 ? 0 : (o < size - 128 ? o : size - 128);
    };
    i32 ox = origin(request.start_cell_x, width), oy = origin(request.start_cell_y, height);
    static const i32 dxs[8] = {1, 1, -1, -1, 0, 1, 0, -1}, dys[8] = {1, -1, -1, 1, 1, 0, -1, 0};
    // Cells are marked when a node is made for them, not when it is taken. The start is not
    // marked, so a neighbour can make it once more; the compared order depends on this.
    std::vector<bool> visited(128 * 128);
    std::vector<reference_node> nodes;
    std::vector<i32> open;
    std::vector<u32> order;
    i32 gx = request.goal_cell_x, gy = request.goal_cell_y;
    nodes.push_back({request.start_cell_x - ox, request.start_cell_y - oy, -1, 0,
        path_heuristic(request.start_cell_x - gx, request.start_cell_y - gy),
        passable_directions(request.start_cell_x, request.start_cell_y, request.forbidden_terrain)});
    open.push_back(0);
    *partial = false;
    // Packs x into the low 16 bits and y into the high 16, the form get_last_path_expansion_order
    // uses, so the two lists compare directly.
    auto cell_of = [&](i32 n) { return u32(u16(nodes[n].x + ox)) | u32(u16(nodes[n].y + oy)) << 16; };
    while (!open.empty()) {
        i32 current = open.front();
        open.erase(open.begin());
        reference_node node = nodes[current];
        order.push_back(cell_of(current));
        for (i32 d = 0; d < 8; d++) {
            if (!(node.directions & (1 << d))) continue;
            i32 nx = node.x + dxs[d], ny = node.y + dys[d];
            // The first step out of the window ends the search at the node being expanded, before
            // any other open node is tried. Steps off the map do not get here, since
            // passable_directions has closed them.
            if (nx < 0 || ny < 0 || nx > 127 || ny > 127) {
                *partial = true;
                *end_cell = cell_of(current);
                return order;
            }
            if (visited[ny * 128 + nx]) continue;
            // The cost goes by the step that led to the current node, not by the step now taken:
            // 22 after a diagonal, directions 0 to 3, and 16 after a straight one. The start's -1
            // makes the first step cost 22.
            i32 cost = node.direction < 4 ? 22 : 16;
            i32 wx = nx + ox, wy = ny + oy;
            // Both the flag and a live fire are needed. With modifier 256 a step of 22 becomes 22
            // + 110 = 132.
            if ((get_mesh_cell(wx, wy)->flags & CELL_HAS_FIRE) && fire_cell_at(i16(wx), i16(wy)))
                cost += (cost * fire_modifier * 5) >> 8;
            i32 g = node.g + cost;
            i32 f = g + path_heuristic(wx - gx, wy - gy);
            // The mark comes before the limit is tested: once 1024 nodes exist a new cell is
            // marked but gets no node, and the search goes on with the nodes still open.
            visited[ny * 128 + nx] = true;
            if (nodes.size() >= 1024) continue;
            nodes.push_back({nx, ny, d, g, f, passable_directions(wx, wy, request.forbidden_terrain)});
            i32 made = i32(nodes.size()) - 1;
            // The search ends when the goal's node is made, not when it would be taken, so the
            // goal does not appear in the order.
            if (wx == gx && wy == gy) {
                *end_cell = cell_of(made);
                return order;
            }
            // Among equal f the newest node goes first: a new 176 put into 160, 176, 176 lands at
            // index 1. Using <= here would take equal nodes oldest first and change the order.
            std::size_t at = 0;
            while (at < open.size() && nodes[open[at]].f < f) at++;
            open.insert(open.begin() + std::ptrdiff_t(at), made);
        }
    }
    // f - g is the heuristic alone, so this picks the node nearest the goal. The strict comparison
    // keeps the earliest one made, and the start itself when nothing is nearer.
    i32 best = 0;
    for (i32 i = 1; i < i32(nodes.size()); i++)
        if (nodes[i].f - nodes[i].g < nodes[best].f - nodes[best].g) best = i;
    *partial = true;
    *end_cell = best == 0 ? 0xFFFFFFFF : cell_of(best);
    return order;
}

TEST(PathReferenceTest, SeededRandomMapsSearchNodeForNode)
{
    test_world world{test_map{4, 4}, unit_definitions};
    ASSERT_TRUE(world.loaded) << world.problem;
    i16 units[2] = {make_unit(world, "careful", 1, 1), make_unit(world, "fearless", 1, 2)};
    set_global_random_seed(0x5eed);
    u32 seed = 12345;
    // The maps come from a generator of the test's own, so the global seed moves only if find_path
    // draws from it, which the check after each search excludes.
    auto next = [&]() { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (i32 map = 0; map < 24; map++) {
        std::vector<std::string> rows(128, std::string(128, '0'));
        for (auto &row : rows)
            for (char &c : row) {
                // About 18 cells in 100 are blocked, 6 are type 3, 4 burn and the remaining 72 are
                // open.
                u32 r = next() % 100;
                c = r < 18 ? '#' : r < 24 ? '3' : r < 28 ? 'f' : '0';
            }
        draw_cells(0, 0, rows);
        for (i32 trial = 0; trial < 4; trial++) {
            i32 sx = i32(next() % 128), sy = i32(next() % 128), gx = i32(next() % 128), gy = i32(next() % 128);
            // The four trials pair both masks with both units: odd trials forbid type 3 as well,
            // and trials 2 and 3 use the fearless unit.
            u16 forbidden = trial & 1 ? FORBID_15 | (1 << 3) : FORBID_15;
            i16 unit = units[trial >> 1 & 1];
            path_request request = request_between(centre(sx), centre(sy), centre(gx), centre(gy), forbidden);
            // reference_search reads the cell fields, which find_path fills in only in its own
            // request; the copy is made before that call changes it.
            path_request reference_request = request;
            reference_request.start_cell_x = i16(sx);
            reference_request.start_cell_y = i16(sy);
            reference_request.goal_cell_x = i16(gx);
            reference_request.goal_cell_y = i16(gy);
            u32 random_before = get_global_random_seed();
            i16 handle = find_path(unit, &request);
            EXPECT_EQ(get_global_random_seed(), random_before);
            // Start and goal in one cell need no search, so there is no order to compare.
            if (sx == gx && sy == gy) {
                delete_path(&handle);
                continue;
            }
            bool partial = false;
            u32 end = 0;
            std::vector<u32> expected = reference_search(reference_request, get_unit_fire_modifier(unit), &partial, &end);
            i32 count = 0;
            const u32 *order = get_last_path_expansion_order(&count);
            ASSERT_EQ(std::vector<u32>(order, order + count), expected) << "map " << map << " trial " << trial;
            // A handle means the two must agree on whether the goal was reached. Failure must be
            // -2, and then the reference too must have found nothing nearer than the start.
            if (handle >= 0) {
                EXPECT_EQ((get_path(handle)->flags & PATH_PARTIAL) != 0, partial);
            } else {
                EXPECT_EQ(handle, -2);
                EXPECT_EQ(end, 0xFFFFFFFFu);
            }
            delete_path(&handle);
        }
        for (auto &row : rows) row.assign(128, '0');
        draw_cells(0, 0, rows);
        // Clearing the whole flags word also drops CELL_HAS_FIRE, so no fire mark is carried into
        // the next map.
        for (i32 y = 0; y < 128; y++)
            for (i32 x = 0; x < 128; x++) get_mesh_cell(x, y)->flags = 0;
        draw_cells(0, 0, {});
    }
}

}  // namespace

// ---------------------------------------------------------------- obstacle avoidance

namespace {

// Drives advance_monster_path with units and solid objects placed by hand. Tests that run several
// cases call fresh() between them, since bodies left behind would be gathered as obstacles.
class AvoidanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world.loaded) << world.problem; }
    test_world world{test_map{2, 2}, unit_definitions};

    // Every object, path and unit of the last case goes.
    static void fresh()
    {
        for (i16 o = 0; o < object_data_array.high_index; o++)
            if (get_data_array_element(&object_data_array, o)) delete_object(o);
        for (i16 p = 0; p < path_data_array.high_index; p++)
            if (get_path(p)) {
                // delete_path writes -1 into the handle it is given, so it gets a copy and the
                // loop counter is kept.
                i16 handle = p;
                delete_path(&handle);
            }
        reset_fake_units();
    }
    static object_data *body(i16 unit) { return get_object(unit_record(unit)->object); }
    static monster_definition *kind(i16 unit)
    {
        return get_monster_definition(unit_record(unit)->definition_index);
    }
    static void place(i16 object, i32 x, i32 y)
    {
        // The object is taken out of its cell before the position changes and linked again after
        // it, so that the cell lists the gathering looks through agree with where it stands.
        unlink_object_from_cell(object);
        get_object(object)->position.x = x;
        get_object(object)->position.y = y;
        link_object_to_cell(object);
    }
    // A solid unit of radius 100 at the point, of team 0 unless told.
    i16 unit_at(i32 x, i32 y, angle facing = 0, i16 team = 0)
    {
        // make_unit can only place a body at a cell's centre; place below then moves it to the
        // exact point.
        i16 unit = make_unit(world, "careful", x >> 9, y >> 9);
        unit_record(unit)->team = i8(team);
        place(unit_record(unit)->object, x, y);
        body(unit)->flags = (body(unit)->flags | OBJECT_SOLID) & ~OBJECT_HIDDEN;
        body(unit)->radius = 100;
        body(unit)->facing = facing;
        kind(unit)->allied_radius = 40;
        kind(unit)->impassable_terrain = FORBID_15;
        unit_record(unit)->action = monster_action_idle;
        unit_record(unit)->target = NONE;
        // 7 is a marker: the detour test checks that it is still there after a detour was chosen.
        unit_record(unit)->last_attacker = 7;
        unit_record(unit)->path = NONE;
        unit_record(unit)->order_object = NONE;
        return unit;
    }
    // A solid object that is no unit.
    i16 solid_at(i32 x, i32 y, i16 radius)
    {
        object_creation creation = test_object_creation(world.object_definition_index("careful"), x, y, 0);
        i16 object = new_object(&creation);
        get_object(object)->flags = (get_object(object)->flags | OBJECT_SOLID) & ~OBJECT_HIDDEN;
        get_object(object)->radius = radius;
        return object;
    }
    static void give_waypoint(i16 unit, i32 x, i32 y)
    {
        monster_data *monster = unit_record(unit);
        // A unit keeps its path record when it gets a second waypoint, so repeated calls do not
        // use up the array. No search runs; the waypoint is taken as given.
        if (monster->path == NONE) monster->path = new_data_array_element(&path_data_array);
        get_path(monster->path)->waypoint_x = x;
        get_path(monster->path)->waypoint_y = y;
    }
    static std::vector<path_obstacle> obstacles()
    {
        i32 count = 0;
        const path_obstacle *list = get_path_obstacles(&count);
        return std::vector<path_obstacle>(list, list + count);
    }
};

constexpr i32 X = 20 * 512 + 256, Y = 20 * 512 + 256;

TEST_F(AvoidanceTest, WithoutAPathTheGoalIsWhereTheUnitStandsAndFarGoalsComeTo8192)
{
    i16 unit = unit_at(X, Y);
    unit_record(unit)->goal = {1, 2};
    advance_monster_path(unit);
    EXPECT_EQ(unit_record(unit)->goal.x, X);
    EXPECT_EQ(unit_record(unit)->goal.y, Y);

    // Nothing in the way: the waypoint itself, brought to 8192 along the line.
    give_waypoint(unit, X + 20000, Y + 15000);
    unit_record(unit)->flags |= MONSTER_FLAG_DETOURING;
    advance_monster_path(unit);
    EXPECT_EQ(unit_record(unit)->goal.x, X + 20000 * 8192 / 25000);
    EXPECT_EQ(unit_record(unit)->goal.y, Y + 15000 * 8192 / 25000);
    EXPECT_TRUE(unit_record(unit)->flags & MONSTER_FLAG_DETOURING);  // unchanged without obstacles
    EXPECT_TRUE(obstacles().empty());
}

// A goal within 128 (512 with a target) clears the detour flag; a goal in a
// standing obstacle is pulled back in tenths until clear, at the latest onto
// the unit; transient obstacles and units with a target do not pull.
TEST_F(AvoidanceTest, GoalsArePulledOutOfObstaclesInTenths)
{
    // In the first case a tenth of the way is 50. At 150 the goal is 350 from the obstacle's
    // centre and still not clear; at 100 it is 400 away and stays. In the second no tenth of 200
    // gets clear, so the goal ends on the unit.
    struct pull_case {
        const char *name;
        i32 obstacle_dx;         // obstacle radius 200 on the line, the waypoint on it
        bool moving_unit;        // the obstacle is a moving unit (transient) instead
        bool has_target;
        i32 goal_dx;
        bool detouring;
    } cases[] = {
        {"pulled to two tenths: 400 from the obstacle's centre", 500, false, false, 100, false},
        {"pulled onto the unit itself", 200, false, false, 0, false},
        {"a goal within 128 stays", 100, true, false, 100, false},
        {"a unit with a target is not pulled, and stops within 512", 500, false, true, 500, false},
    };
    for (const pull_case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        i16 unit = unit_at(X, Y);
        if (c.moving_unit) {
            i16 other = unit_at(X + c.obstacle_dx, Y, 0, 1);
            body(other)->radius = 200;
            unit_record(other)->action = monster_action_move;
        } else {
            solid_at(X + c.obstacle_dx, Y, 200);
        }
        if (c.has_target) unit_record(unit)->flags |= MONSTER_FLAG_HAS_TARGET;
        give_waypoint(unit, X + c.obstacle_dx, Y);
        unit_record(unit)->flags |= MONSTER_FLAG_DETOURING;
        advance_monster_path(unit);
        EXPECT_EQ(unit_record(unit)->goal.x, X + c.goal_dx);
        EXPECT_EQ(unit_record(unit)->goal.y, Y);
        EXPECT_EQ((unit_record(unit)->flags & MONSTER_FLAG_DETOURING) != 0, c.detouring);
        // The obstacle is gathered in all four cases, so an unmoved goal comes from the rules on
        // pulling and not from an obstacle that went unseen.
        EXPECT_EQ(obstacles().size(), 1u);
    }
}

// An obstacle a little off the line: the detour passes on the side that
// turns the unit least, and the detour flag stays set while it is used.
TEST_F(AvoidanceTest, DetoursPassOnTheSideThatTurnsLeast)
{
    for (i32 side : {1, -1}) {
        SCOPED_TRACE(side);
        fresh();
        i16 unit = unit_at(X, Y);
        // The obstacle is shifted 100 away from the side the detour should take, so passing on
        // that side needs the smaller turn.
        solid_at(X + 1536, Y - side * 100, 300);
        give_waypoint(unit, X + 5120, Y);
        advance_monster_path(unit);
        const world_point2d goal = unit_record(unit)->goal;
        EXPECT_GT(goal.x, X + 1000);
        EXPECT_LT(goal.x, X + 2500);
        EXPECT_GT(side * (goal.y - Y), 500) << goal.y;
        EXPECT_TRUE(unit_record(unit)->flags & MONSTER_FLAG_DETOURING);
        EXPECT_EQ(unit_record(unit)->last_attacker, 7);
        // The detour point itself is clear of the obstacle.
        i64 dx = goal.x - X - 1536, dy = goal.y - (Y - side * 100);
        // 400 is the obstacle's radius of 300 plus the unit's 100.
        EXPECT_GT(dx * dx + dy * dy, i64(400) * 400);
    }
}

// An obstacle touching the unit is passed once by the first side's search;
// from then on it counts by the unit's own size alone, on the second side's
// search too. That side's detour then leans ahead instead of stepping
// straight aside, and it is the one taken, as it turns the unit least.
TEST_F(AvoidanceTest, ATouchingObstacleOncePassedCountsByTheUnitsSizeOnBothSides)
{
    i16 unit = unit_at(X, Y);
    solid_at(X + 250, Y, 100);
    give_waypoint(unit, X + 5120, Y);
    advance_monster_path(unit);
    const world_point2d goal = unit_record(unit)->goal;
    EXPECT_GT(goal.x, X + 100) << goal.x;
    EXPECT_GT(std::abs(goal.y - Y), 200) << goal.y;
    ASSERT_EQ(obstacles().size(), 1u);
    // The radius began as 100; the search set it to 0 in the list, leaving the unit's own size to
    // count.
    EXPECT_EQ(obstacles()[0].radius, 0);
}

TEST_F(AvoidanceTest, HemmedInByForbiddenTerrainTheUnitKeepsItsGoalAndTheDetourFlag)
{
    // Only row 20 is open ground; the obstacle stands in it.
    std::vector<std::string> rows(64, std::string(64, '#'));
    draw_cells(0, 0, rows);
    draw_cells(0, 20, {std::string(64, '0')});
    i16 unit = unit_at(X, Y);
    // The row leaves 256 on either side of the unit's line, less than the 300 + 100 needed to
    // pass, so a detour would have to enter forbidden cells.
    solid_at(X + 1536, Y, 300);
    give_waypoint(unit, X + 5120, Y);
    advance_monster_path(unit);
    EXPECT_EQ(unit_record(unit)->goal.x, X + 5120);
    EXPECT_EQ(unit_record(unit)->goal.y, Y);
    EXPECT_TRUE(unit_record(unit)->flags & MONSTER_FLAG_DETOURING);

    // With open ground on one side only, the detour takes that side, though
    // the obstacle leans the other way.
    for (i32 open_side : {1, -1}) {
        SCOPED_TRACE(open_side);
        draw_cells(0, 0, std::vector<std::string>(64, std::string(64, '#')));
        // Opens rows 20 to 63 for one side and rows 0 to 20 for the other; the unit's own row is
        // open both times.
        draw_cells(0, open_side > 0 ? 20 : 0, std::vector<std::string>(open_side > 0 ? 44 : 21, std::string(64, '0')));
        fresh();
        unit = unit_at(X, Y);
        solid_at(X + 1536, Y + open_side * 50, 300);
        give_waypoint(unit, X + 5120, Y);
        advance_monster_path(unit);
        EXPECT_GT(open_side * (unit_record(unit)->goal.y - Y), 500);
        EXPECT_TRUE(unit_record(unit)->flags & MONSTER_FLAG_DETOURING);
    }
}

// The window: 16 x 16 cells, 4 to 12 behind the facing, clamped into the map.
TEST_F(AvoidanceTest, TheWindowLeansAheadAndKeepsTheFirst64ObjectsInRowOrder)
{
    struct window_case {
        angle facing;
        i32 cell_x, cell_y;
        i32 left, top;
    } cases[] = {
        {0, 20, 20, 16, 12},       // east: 4 behind, 8 either side
        {8192, 20, 20, 16, 16},    // north-east: 4 behind in both
        {16384, 20, 20, 12, 16},
        {32768, 20, 20, 8, 12},    // west: 12 behind on the east side of the window
        {49152, 20, 20, 12, 8},
        {0, 1, 1, 0, 0},           // clamped at the map's edges
        {32768, 62, 62, 48, 48},
    };
    for (const window_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.facing << " at " << c.cell_x << ", " << c.cell_y);
        fresh();
        i16 unit = unit_at(centre(c.cell_x), centre(c.cell_y), c.facing);
        // One object in the window's first cell and one in its last, with others just outside it
        // where the map has room: a window off by one cell that way would lose or gain an object.
        i16 inside[] = {solid_at(centre(c.left), centre(c.top), 10),
            solid_at(centre(c.left + 15), centre(c.top + 15), 10)};
        if (c.left > 0) solid_at(centre(c.left - 1), centre(c.top), 10);
        if (c.left + 16 < 64) solid_at(centre(c.left + 16), centre(c.top + 15), 10);
        if (c.top + 16 < 64) solid_at(centre(c.left), centre(c.top + 16), 10);
        give_waypoint(unit, centre(c.cell_x) + 300, centre(c.cell_y));
        advance_monster_path(unit);
        std::vector<i16> seen;
        for (const path_obstacle &o : obstacles()) seen.push_back(i16(o.object_index));
        std::vector<i16> expected(std::begin(inside), std::end(inside));
        EXPECT_EQ(seen, expected);
    }

    // A wall of 70 objects, one a cell, rows 12 to 16 of the window of a unit
    // facing east at cell (20, 20): only the first 64 in row order count.
    fresh();
    i16 unit = unit_at(X, Y);
    std::vector<i16> wall;
    // The objects are created from last to first but kept in row order, so the expected list can
    // match only if the gathering goes by cells and not by object index. Rows 12 to 15 hold the
    // first 64; the six on row 16 are left out.
    for (i32 i = 69; i >= 0; i--) wall.insert(wall.begin(), solid_at(centre(16 + i % 16), centre(12 + i / 16), 5));
    give_waypoint(unit, X + 3000, Y);
    advance_monster_path(unit);
    std::vector<i16> seen;
    for (const path_obstacle &o : obstacles()) seen.push_back(i16(o.object_index));
    EXPECT_EQ(seen, std::vector<i16>(wall.begin(), wall.begin() + 64));
}

// Which other units and objects the gathering leaves out, and how it marks the rest.
TEST_F(AvoidanceTest, TheGatheringSkipsAndMarksOtherUnitsByTheirState)
{
    // Each setup changes one thing or a few from the same start: an idle enemy 700 ahead, facing
    // the same way, with radius 100. Expected flags are 0x2 for a unit on the move and 0x1 for an
    // ally that lets allies pass.
    struct gathering_case {
        const char *name;
        void (*setup)(i16 unit, i16 other);
        bool kept;
        u16 flags;
        u16 radius;
    } cases[] = {
        {"an idle enemy", [](i16, i16) {}, true, 0, 100},
        {"an idle ally", [](i16, i16 o) { unit_record(o)->team = 0; }, true, 0, 100},
        {"one kind with a target kind, the other without", [](i16, i16 o) { kind(o)->target_kind = 2; }, false, 0, 0},
        {"both kinds with target kinds", [](i16 u, i16 o) { kind(u)->target_kind = 1; kind(o)->target_kind = 2; },
            true, 0, 100},
        {"an object flagged no obstacle", [](i16, i16 o) { body(o)->flags |= 0x800000; }, false, 0, 0},
        {"a hidden object", [](i16, i16 o) { body(o)->flags |= OBJECT_HIDDEN; }, false, 0, 0},
        {"an object that is not solid", [](i16, i16 o) { body(o)->flags &= ~OBJECT_SOLID; }, false, 0, 0},
        {"a unit of state 0x4", [](i16, i16 o) { unit_record(o)->avoidance_state = 0x4; }, false, 0, 0},
        {"an idle unit rechecking", [](i16, i16 o) { unit_record(o)->flags |= MONSTER_FLAG_RECHECK; }, false, 0, 0},
        {"a moving enemy", [](i16, i16 o) { unit_record(o)->action = monster_action_move; }, true, 0x2, 100},
        {"a turning enemy", [](i16, i16 o) { unit_record(o)->action = monster_action_turn; }, true, 0x2, 100},
        {"an attacking enemy rechecking", [](i16, i16 o) {
             unit_record(o)->action = monster_action_attack;
             unit_record(o)->flags |= MONSTER_FLAG_RECHECK;
         }, true, 0x2, 100},
        {"a moving ally facing our way, our priority not above its", [](i16, i16 o) {
             unit_record(o)->team = 0;
             unit_record(o)->action = monster_action_move;
         }, false, 0, 0},
        {"a moving ally facing our way, our priority higher, near", [](i16 u, i16 o) {
             unit_record(o)->team = 0;
             unit_record(o)->action = monster_action_move;
             unit_record(u)->avoidance_priority = 1;
         }, true, 0x2, 100},
        {"a moving ally facing the other way", [](i16, i16 o) {
             unit_record(o)->team = 0;
             unit_record(o)->action = monster_action_move;
             body(o)->facing = 32768;
         }, true, 0x2, 100},
        {"an ally that lets allies pass", [](i16, i16 o) {
             unit_record(o)->team = 0;
             kind(o)->flags |= MONSTER_DEFINITION_ALLIES_PASS;
             // 33 differs from both the body's 100 and the 40 that unit_at sets, so the expected
             // radius can only come from the kind's allied_radius.
             kind(o)->allied_radius = 33;
         }, true, 0x1, 33},
        {"an enemy that lets allies pass", [](i16, i16 o) { kind(o)->flags |= MONSTER_DEFINITION_ALLIES_PASS; },
            true, 0, 100},
        {"an enemy of the kind we attack", [](i16 u, i16 o) {
             // The target drops out when the flag is set and it is on another team; the two cases
             // after this one take away one condition each, and the unit is kept.
             unit_record(u)->flags |= MONSTER_FLAG_HAS_TARGET;
             unit_record(u)->target = o;
         }, false, 0, 0},
        {"an ally of the kind we attack", [](i16 u, i16 o) {
             unit_record(u)->flags |= MONSTER_FLAG_HAS_TARGET;
             unit_record(u)->target = o;
             unit_record(o)->team = 0;
         }, true, 0, 100},
        {"the kind we would attack, without a target flag", [](i16 u, i16 o) { unit_record(u)->target = o; },
            true, 0, 100},
    };
    for (const gathering_case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        i16 unit = unit_at(X, Y);
        i16 other = unit_at(X + 700, Y, 0, 1);
        c.setup(unit, other);
        give_waypoint(unit, X + 3000, Y);
        advance_monster_path(unit);
        std::vector<path_obstacle> seen = obstacles();
        ASSERT_EQ(seen.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        EXPECT_EQ(seen[0].object_index, u16(unit_record(other)->object));
        EXPECT_EQ(seen[0].flags, c.flags);
        EXPECT_EQ(seen[0].radius, c.radius);
        EXPECT_EQ(seen[0].x, X + 700);
    }

    // A moving ally more than 1024 away is left out whatever our priority.
    fresh();
    i16 unit = unit_at(X, Y);
    // This ally differs from the one kept in the table by its distance, 1100 instead of 700, and
    // by a still higher priority on our side.
    i16 other = unit_at(X + 1100, Y);
    unit_record(other)->action = monster_action_move;
    unit_record(unit)->avoidance_priority = 5;
    give_waypoint(unit, X + 3000, Y);
    advance_monster_path(unit);
    EXPECT_TRUE(obstacles().empty());

    // The object a unit is ordered to pick up is no obstacle to it.
    fresh();
    unit = unit_at(X, Y);
    i16 item = solid_at(X + 600, Y, 50);
    unit_record(unit)->order_object = item;
    unit_record(unit)->order_object_identifier = i16(get_object(item)->identifier);
    give_waypoint(unit, X + 3000, Y);
    advance_monster_path(unit);
    EXPECT_EQ(obstacles().size(), 1u);
    // Naming the object in the order is not enough: it counted as an obstacle until this flag was
    // set.
    unit_record(unit)->flags |= MONSTER_FLAG_PICK_UP_ORDER;
    advance_monster_path(unit);
    EXPECT_TRUE(obstacles().empty());
}

} // namespace
