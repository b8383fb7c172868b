#include <gtest/gtest.h>

#include "foundation/random.h"
#include "support/unit_fakes.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "world/fire_cells.h"
#include "world/mesh.h"
#include "world/path.h"

#include <vector>

namespace {

constexpr u16 FORBID_15 = 0x8000;

const std::vector<test_object_definition> unit_definitions = {
    {"fearless", "damage_modifiers[4] 0\n"},
    {"careful", "damage_modifiers[4] 256\n"},
};

i32 centre(i32 cell) { return (cell << 9) | 0x100; }

// A unit whose object stands at the centre of the cell.
i16 make_unit(const test_world &world, const char *definition, i32 cell_x, i32 cell_y)
{
    object_creation creation = test_object_creation(world.object_definition_index(definition), centre(cell_x),
        centre(cell_y), 0);
    creation.kind = object_kind_unit;
    i16 object = new_object(&creation);
    i16 unit = add_fake_monster(add_fake_monster_definition(0, 0, 256), 0);
    auto *monster = static_cast<monster_data *>(get_data_array_element(&monster_data_array, unit));
    monster->object = object;
    get_object(object)->owner_index = unit;
    return unit;
}

monster_data *unit_record(i16 unit)
{
    return static_cast<monster_data *>(get_data_array_element(&monster_data_array, unit));
}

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
    found_path path = find(unit, outside);
    i16 h = find_path(unit, &outside);
    EXPECT_EQ(outside.start_x, 0);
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
    found_path corridor = find(unit, request_between(centre(5), centre(10), centre(18) + 7, centre(10) - 3));
    EXPECT_EQ(corridor.flags, 0);
    EXPECT_EQ(corridor.waypoint.x, centre(18) + 7);
    EXPECT_EQ(corridor.waypoint.y, centre(10) - 3);

    // A wall across the way: the first waypoint is the corner of its end.
    draw_cells(30, 20, {"#", "#", "#", "#", "#", "#", "#", "#", "#", "#"});
    found_path around = find(unit, request_between(centre(25), centre(25), centre(35), centre(25)));
    EXPECT_EQ(around.flags, 0);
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
    found_path ring = find(unit, request_between(centre(20), centre(30), centre(30), centre(30)));
    EXPECT_EQ(ring.flags, PATH_PARTIAL);
    EXPECT_EQ(ring.waypoint.x, centre(27));
    EXPECT_EQ(ring.waypoint.y, centre(30));

    // Nothing reachable from the start: -2, and the goal becomes the start.
    draw_cells(9, 9, {"###", "#.#", "###"});
    path_request trapped = request_between(centre(10), centre(10), centre(40), centre(12));
    unit_record(unit)->goal = {77, 88};
    EXPECT_EQ(find_path(unit, &trapped), -2);
    EXPECT_EQ(trapped.goal_x, centre(10));
    EXPECT_EQ(trapped.goal_y, centre(10));
    EXPECT_EQ(trapped.goal_cell_x, 10);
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
    draw_cells(14, 30, std::vector<std::string>(20, "3"));
    found_path through = find(unit, request_between(centre(10), centre(40), centre(20), centre(40), FORBID_15));
    EXPECT_EQ(through.waypoint.x, centre(20));
    found_path around = find(unit, request_between(centre(10), centre(40), centre(20), centre(40), 1 << 3));
    EXPECT_EQ(around.flags, 0);
    EXPECT_NE(around.waypoint.x, centre(20));
    EXPECT_FALSE(path_is_walkable({centre(10), centre(40)}, {centre(20), centre(40)}, unit, 1 << 3));
    EXPECT_FALSE(cell_is_passable(1 << 3, true, 14, 40));
    EXPECT_TRUE(cell_is_passable(1 << 4, true, 14, 40));
    EXPECT_FALSE(cell_is_passable(0, true, -1, 40));
}

// One triangle of a cell forbidden closes the directions that cross it.
TEST_F(PathTest, PassableDirectionsFollowTheCellsTriangles)
{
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
        get_mesh_cell(c.x, c.y)->flags = 0;
    }
    draw_cells(20, 20, {"...", ".#.", "..."});
    EXPECT_EQ(passable_directions(20, 20, FORBID_15), 0xFF & ~0x01);
    EXPECT_EQ(passable_directions(21, 20, FORBID_15), 0xFF & ~0x10);
    EXPECT_EQ(path_heuristic(3, -5), 80 + 24);
    EXPECT_EQ(path_heuristic(-3, 3), 48 + 24);
}

// Straight walks test the corner cell where the walk changes rows, on the
// side the direction of the walk picks.
TEST_F(PathTest, StraightWalksTestTheirOwnCornerCells)
{
    i16 unit = make_unit(world, "careful", 2, 2);
    world_point2d p = {centre(10), centre(10)}, q = {centre(13), centre(11)};
    EXPECT_TRUE(path_is_walkable(p, q, unit, FORBID_15));
    draw_cells(13, 10, {"#"});
    EXPECT_TRUE(path_is_walkable(p, q, unit, FORBID_15));
    EXPECT_TRUE(path_is_walkable(q, p, unit, FORBID_15));
    draw_cells(13, 10, {"0"});
    draw_cells(12, 11, {"#"});
    EXPECT_FALSE(path_is_walkable(p, q, unit, FORBID_15));
    EXPECT_FALSE(path_is_walkable(q, p, unit, FORBID_15));
    draw_cells(12, 11, {"0"});
    draw_cells(11, 11, {"#"});
    EXPECT_TRUE(path_is_walkable(p, q, unit, FORBID_15));
    EXPECT_FALSE(path_is_walkable(q, p, unit, FORBID_15));
    draw_cells(11, 11, {"0"});

    // Long walks are cut into pieces and still see a single blocked cell.
    world_point2d far = {centre(60), centre(62)};
    EXPECT_TRUE(path_is_walkable({centre(1), centre(1)}, far, unit, FORBID_15));
    draw_cells(31, 32, {"#"});
    EXPECT_FALSE(path_is_walkable({centre(1), centre(1)}, far, unit, FORBID_15));
}

TEST_F(PathTest, BurningCellsCostOrBlockByFireAversion)
{
    i16 fearless = make_unit(world, "fearless", 10, 20);
    i16 careful = make_unit(world, "careful", 10, 21);
    EXPECT_EQ(get_unit_fire_modifier(fearless), 0);
    EXPECT_EQ(get_unit_fire_modifier(careful), 256);
    EXPECT_EQ(get_unit_fire_modifier(-1), 256);
    draw_cells(15, 18, std::vector<std::string>(5, "f"));
    path_request request = request_between(centre(10), centre(20), centre(20), centre(20));

    found_path through = find(fearless, request);
    EXPECT_EQ(through.waypoint.x, centre(20));
    EXPECT_TRUE(path_is_walkable({centre(10), centre(20)}, {centre(20), centre(20)}, fearless, FORBID_15));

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

TEST_F(PathTest, TheArrayHoldsOnePathPerUnit)
{
    i16 unit = make_unit(world, "careful", 3, 3);
    std::vector<i16> handles;
    for (i32 i = 0; i < MAXIMUM_PATHS; i++) {
        path_request request = request_between(centre(3), centre(3), centre(3), centre(3));
        handles.push_back(find_path(unit, &request));
        ASSERT_GE(handles.back(), 0);
    }
    unit_record(unit)->goal = {5, 6};
    path_request request = request_between(centre(3), centre(3), centre(9), centre(3));
    EXPECT_EQ(find_path(unit, &request), -1);
    EXPECT_EQ(unit_record(unit)->goal.x, 5);
    for (i16 &handle : handles) delete_path(&handle);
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
        found_path whole = find(unit, request_between(centre(80), centre(30), centre(10), centre(30)));
        EXPECT_EQ(whole.flags, 0);
        EXPECT_NE(whole.waypoint.x, centre(10));
    }
}

// A plain sorted-list search, as the algorithm reads: the open list is a
// linked list sorted by f, a new node going before the first of equal or
// greater f. The game's heap must take nodes in exactly this order.
struct reference_node {
    i32 x, y, direction, g, f;
    u16 directions;
};

std::vector<u32> reference_search(const path_request &request, i32 fire_modifier, bool *partial, u32 *end_cell)
{
    i32 width = get_mesh_width(), height = get_mesh_height();
    auto origin = [](i32 start, i32 size) {
        i32 o = start - 64;
        return o < 0 ? 0 : (o < size - 128 ? o : size - 128);
    };
    i32 ox = origin(request.start_cell_x, width), oy = origin(request.start_cell_y, height);
    static const i32 dxs[8] = {1, 1, -1, -1, 0, 1, 0, -1}, dys[8] = {1, -1, -1, 1, 1, 0, -1, 0};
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
    auto cell_of = [&](i32 n) { return u32(u16(nodes[n].x + ox)) | u32(u16(nodes[n].y + oy)) << 16; };
    while (!open.empty()) {
        i32 current = open.front();
        open.erase(open.begin());
        reference_node node = nodes[current];
        order.push_back(cell_of(current));
        for (i32 d = 0; d < 8; d++) {
            if (!(node.directions & (1 << d))) continue;
            i32 nx = node.x + dxs[d], ny = node.y + dys[d];
            if (nx < 0 || ny < 0 || nx > 127 || ny > 127) {
                *partial = true;
                *end_cell = cell_of(current);
                return order;
            }
            if (visited[ny * 128 + nx]) continue;
            i32 cost = node.direction < 4 ? 22 : 16;
            i32 wx = nx + ox, wy = ny + oy;
            if ((get_mesh_cell(wx, wy)->flags & CELL_HAS_FIRE) && fire_cell_at(i16(wx), i16(wy)))
                cost += (cost * fire_modifier * 5) >> 8;
            i32 g = node.g + cost;
            i32 f = g + path_heuristic(wx - gx, wy - gy);
            visited[ny * 128 + nx] = true;
            if (nodes.size() >= 1024) continue;
            nodes.push_back({nx, ny, d, g, f, passable_directions(wx, wy, request.forbidden_terrain)});
            i32 made = i32(nodes.size()) - 1;
            if (wx == gx && wy == gy) {
                *end_cell = cell_of(made);
                return order;
            }
            std::size_t at = 0;
            while (at < open.size() && nodes[open[at]].f < f) at++;
            open.insert(open.begin() + std::ptrdiff_t(at), made);
        }
    }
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
    auto next = [&]() { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (i32 map = 0; map < 24; map++) {
        std::vector<std::string> rows(128, std::string(128, '0'));
        for (auto &row : rows)
            for (char &c : row) {
                u32 r = next() % 100;
                c = r < 18 ? '#' : r < 24 ? '3' : r < 28 ? 'f' : '0';
            }
        draw_cells(0, 0, rows);
        for (i32 trial = 0; trial < 4; trial++) {
            i32 sx = i32(next() % 128), sy = i32(next() % 128), gx = i32(next() % 128), gy = i32(next() % 128);
            u16 forbidden = trial & 1 ? FORBID_15 | (1 << 3) : FORBID_15;
            i16 unit = units[trial >> 1 & 1];
            path_request request = request_between(centre(sx), centre(sy), centre(gx), centre(gy), forbidden);
            path_request reference_request = request;
            reference_request.start_cell_x = i16(sx);
            reference_request.start_cell_y = i16(sy);
            reference_request.goal_cell_x = i16(gx);
            reference_request.goal_cell_y = i16(gy);
            u32 random_before = get_global_random_seed();
            i16 handle = find_path(unit, &request);
            EXPECT_EQ(get_global_random_seed(), random_before);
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
        for (i32 y = 0; y < 128; y++)
            for (i32 x = 0; x < 128; x++) get_mesh_cell(x, y)->flags = 0;
        draw_cells(0, 0, {});
    }
}

}  // namespace
