/*
 * Answers terrain questions by finding the cell under a world point, picking one of the two
 * triangles of its square, and reading heights, terrain type or normal from that triangle. Points
 * pass through locate, which clamps them, and height queries then go through corners_of and a
 * plane interpolation. Two pieces of file state must be set up first: set_cell_neighbor_offsets
 * has to match the loaded mesh's width before heights are asked for, and
 * build_precalculated_normal_table has to run before normals are. The segment walk and the slope
 * query read the same mesh but keep no state of their own.
 */
#include "world/terrain.h"

#include "foundation/errors.h"
#include "foundation/system.h"
#include "world/mesh.h"

#include <cstdlib>

static const char *const SOURCE = "terrain";

static precalculated_normal *normal_table = nullptr;
// Cell-pointer steps for the current mesh width. corners_of adds them to cell pointers without
// checking, so a value left from another width would read the wrong cells.
static i16 neighbor_offsets[9];

// Neighbour numbers, in the order of the offsets table.
static constexpr i8 NEIGHBOR_DX[9] = {1, 1, -1, -1, 0, 1, 0, -1, 0};
static constexpr i8 NEIGHBOR_DY[9] = {1, -1, -1, 1, 1, 0, -1, 0, 0};

// Starts at straight up and steps the elevation down ring by ring, spacing each ring's entries
// evenly in azimuth, until 256 entries exist. A second call refills the block already allocated.
// When the allocation fails the table stays null, which get_cell_triangle_normal passes on to its
// caller.
void build_precalculated_normal_table()
{
    if (!normal_table) {
        const i32 size = NUMBER_OF_PRECALCULATED_NORMALS * i32(sizeof(precalculated_normal));
        normal_table = static_cast<precalculated_normal *>(allocate_pointer(std::size_t(size)));
        if (!normal_table) {
            report_error(error_out_of_memory, SOURCE, __LINE__,
                "couldn't allocate #%d bytes for precalculated normal table.", size);
            return;
        }
    }
    i32 count = 0;
    // The extra 32 over a quarter turn (16384) is half of the 64 units that one table index
    // covers, so the shift by 6 rounds to the nearest index: 16416 >> 6 is 256.
    for (i32 elevation = 16416; count < NUMBER_OF_PRECALCULATED_NORMALS; elevation -= 1092) {
        const i32 elevation_index = (elevation & 0xFFFF) >> 6;
        const i32 cos_e = cosine_table[elevation_index];
        const i32 sin_e = sine_table[elevation_index];
        // Rings grow with the cosine so that entries stay about equally spaced. The + 1 gives the
        // top ring, where the cosine is 0, its single entry; the next, at index 239 with a cosine
        // near 1707, gets 6 + 1 = 7.
        const i32 ring = cos_e * 4 / 1092 + 1;
        // The count is tested here as well as in the outer loop, because the table can fill up in
        // the middle of a ring.
        for (i32 k = 0; k < ring && count < NUMBER_OF_PRECALCULATED_NORMALS; k++) {
            const i32 azimuth = k * FULL_CIRCLE / ring;
            const i32 azimuth_index = angle_to_table_index(azimuth);
            precalculated_normal &entry = normal_table[count++];
            entry.x = i16((cos_e * cosine_table[azimuth_index]) >> TRIG_SHIFT);
            entry.y = i16((cos_e * sine_table[azimuth_index]) >> TRIG_SHIFT);
            entry.z = i16(sin_e);
            // Both angles are taken back from the rounded vector, not from the loop's angles, so
            // they agree with the stored x, y and z.
            entry.azimuth = arctangent(entry.x, entry.y);
            entry.elevation = arctangent(entry.z, i32(isqrt(u32(entry.x * entry.x + entry.y * entry.y))));
            entry.unused[0] = entry.unused[1] = entry.unused[2] = 0;
        }
    }
}

const precalculated_normal *get_precalculated_normal_table()
{
    return normal_table;
}

void set_cell_neighbor_offsets(i16 width_in_cells)
{
    // For a map 64 cells wide, entry 0 (1,1) becomes 65, entry 1 (1,-1) becomes -63, entry 4 (0,1)
    // becomes 64 and entry 5 (1,0) becomes 1.
    for (i32 i = 0; i < 9; i++) neighbor_offsets[i] = i16(NEIGHBOR_DY[i] * width_in_cells + NEIGHBOR_DX[i]);
}

i16 get_cell_neighbor_offset(i32 which)
{
    // An out-of-range number gives 0, the same offset as entry 8, the cell itself.
    return which >= 0 && which < 9 ? neighbor_offsets[which] : 0;
}

i16 mesh_triangle_kind(i32 x, i32 y)
{
    const i32 fx = x & (MESH_CELL_SIZE - 1), fy = y & (MESH_CELL_SIZE - 1);
    // Squares are split along alternating diagonals, like a chessboard: this bit is clear when the
    // cell's column and row are both even or both odd. Points exactly on a diagonal go to kind 1
    // here and to kind 3 below. height_in_square repeats these tests and must change together with
    // them.
    if (((x ^ y) & MESH_CELL_SIZE) == 0) return fy > fx ? 0 : 1;
    return fy < MESH_CELL_SIZE - fx ? 2 : 3;
}

namespace {

// A point clamped into the map and its square. The corners of a square on
// the last row or column are read from that row or column, so nothing outside
// the grid is touched; they are found only for the corners a query reads,
// since every unit's step asks for heights and terrain types many times.
struct square {
    i32 x, y;           // the clamped point
    i32 cell_x, cell_y;
    i32 width, height;
    mesh_cell *cells;
    mesh_cell *cell;
};

// Returns false, leaving the output unwritten, when no mesh is loaded; callers must test it before
// using the square.
bool locate(i32 x, i32 y, square *out)
{
    mesh_cell *cells = get_mesh_cells();
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (!cells || width <= 0 || height <= 0) return false;
    // The last world unit inside the map, so the shift below can never give a column equal to the
    // width. With 512-unit cells and a width of 10, right is 5119 and falls in column 9.
    const i32 right = width * MESH_CELL_SIZE - 1, bottom = height * MESH_CELL_SIZE - 1;
    out->x = x < 0 ? 0 : x > right ? right : x;
    out->y = y < 0 ? 0 : y > bottom ? bottom : y;
    out->cell_x = out->x >> MESH_CELL_SHIFT;
    out->cell_y = out->y >> MESH_CELL_SHIFT;
    out->width = width;
    out->height = height;
    out->cells = cells;
    out->cell = cells + out->cell_y * width + out->cell_x;
    return true;
}

// The four corners of a point's square, V(0,0), V(1,0), V(0,1) and V(1,1);
// on the last row or column the missing ones are read from that row or column.
struct square_corners {
    const mesh_cell *c00, *c10, *c01, *c11;
};

inline square_corners corners_of(const square &at)
{
    const mesh_cell *cell = at.cell;
    // Away from the last row and column all four corners exist, so the prepared offsets (1,0),
    // (0,1) and (1,1) are enough.
    if (at.cell_x < at.width - 1 && at.cell_y < at.height - 1)
        return {cell, cell + neighbor_offsets[5], cell + neighbor_offsets[4], cell + neighbor_offsets[0]};
    // On the last column right equals cell_x, so left and right corners are the same cell and the
    // ground is level in x there; the last row does the same in y.
    const i32 right = at.cell_x < at.width - 1 ? at.cell_x + 1 : at.width - 1;
    const i32 below = at.cell_y < at.height - 1 ? at.cell_y + 1 : at.height - 1;
    const mesh_cell *row = at.cells + at.cell_y * at.width, *next_row = at.cells + below * at.width;
    return {cell, row + right, next_row + at.cell_x, next_row + right};
}

// One mode's corner heights and one kind's triangle, known when compiled:
// every unit's step asks for heights many times, so nothing here is decided
// per corner.
template <i16 mode>
inline i32 corner_height_of(const mesh_cell *cell)
{
    if constexpr (mode == HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA) {
        if (cell->flags & CELL_MEDIA_BITS) return cell->media_height > cell->height ? cell->media_height : cell->height;
        return cell->height;
    } else if constexpr (mode == HEIGHT_MODE_MEDIA) {
        return cell->media_height;
    } else if constexpr (mode == HEIGHT_MODE_LEVEL) {
        return cell->height + cell->level + 1;
    } else if constexpr (mode == HEIGHT_MODE_LEVEL_OR_GROUND) {
        return cell->level >= 0 ? cell->height + cell->level + 1 : cell->height;
    } else {
        return cell->height;
    }
}

template <i16 mode>
i16 height_in_square(const square &at, i32 fx, i32 fy)
{
    // The height is linear over the triangle: V0 is its right-angled corner, and each weight is
    // the point's distance from V0 along one side. In kind 2 with 512-unit cells, corner heights
    // V0 = 100, V1 = 140, V2 = 60 and a point at fx = 128, fy = 256 give 100 + ((40 * 128 - 40 *
    // 256) >> 9) = 90.
    const square_corners c = corners_of(at);
    // The triangle's corners V0, V1 and V2 and the weights of V1 and V2, by
    // kind (0 to 3, as mesh_triangle_kind numbers them).
    const mesh_cell *v0, *v1, *v2;
    i32 w1, w2;
    if (((at.x ^ at.y) & MESH_CELL_SIZE) == 0) {
        if (fy > fx) {
            v0 = c.c01, v1 = c.c11, v2 = c.c00, w1 = fx, w2 = MESH_CELL_SIZE - fy;
        } else {
            v0 = c.c10, v1 = c.c00, v2 = c.c11, w1 = MESH_CELL_SIZE - fx, w2 = fy;
        }
    } else if (fy < MESH_CELL_SIZE - fx) {
        v0 = c.c00, v1 = c.c10, v2 = c.c01, w1 = fx, w2 = fy;
    } else {
        v0 = c.c11, v1 = c.c01, v2 = c.c10, w1 = MESH_CELL_SIZE - fx, w2 = MESH_CELL_SIZE - fy;
    }
    const i32 h0 = corner_height_of<mode>(v0);
    const i32 d1 = corner_height_of<mode>(v1) - h0;
    const i32 d2 = corner_height_of<mode>(v2) - h0;
    return i16(h0 + ((d1 * w1 + d2 * w2) >> MESH_CELL_SHIFT));
}

}  // namespace

i16 mesh_height_at_point(i32 x, i32 y, i16 mode)
{
    square at;
    if (!locate(x, y, &at)) return 0;
    // Only the cell that holds the point is tested, before the mode is looked at, so a killed cell
    // gives the same height in every mode.
    if (at.cell->flags & CELL_KILLED) return KILLED_CELL_HEIGHT;
    const i32 fx = at.x & (MESH_CELL_SIZE - 1), fy = at.y & (MESH_CELL_SIZE - 1);
    // Turns the run-time mode into a template argument once per query, which keeps the choice out
    // of the corner reads.
    switch (mode) {
    case HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA: return height_in_square<HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA>(at, fx, fy);
    case HEIGHT_MODE_MEDIA: return height_in_square<HEIGHT_MODE_MEDIA>(at, fx, fy);
    case HEIGHT_MODE_LEVEL: return height_in_square<HEIGHT_MODE_LEVEL>(at, fx, fy);
    case HEIGHT_MODE_LEVEL_OR_GROUND: return height_in_square<HEIGHT_MODE_LEVEL_OR_GROUND>(at, fx, fy);
    default: return height_in_square<HEIGHT_MODE_GROUND>(at, fx, fy);
    }
}

i16 mesh_terrain_type_at_point(const world_point2d &point)
{
    square at;
    if (!locate(point.x, point.y, &at)) return 0;
    const i16 kind = mesh_triangle_kind(at.x, at.y);
    // Each cell packs two terrain types: bits 4 to 7 for kinds 0 and 2, bits 0 to 3 for kinds 1
    // and 3. Low flag bits of 0x35 give type 3 for the first pair and 5 for the second.
    return i16(kind == 0 || kind == 2 ? (at.cell->flags >> 4) & 0xF : at.cell->flags & 0xF);
}

const precalculated_normal *get_cell_triangle_normal(const world_point2d &point)
{
    if (!normal_table) return nullptr;
    square at;
    if (!locate(point.x, point.y, &at)) return normal_table;
    const i16 kind = mesh_triangle_kind(at.x, at.y);
    // Same pairing as the terrain types: the high byte serves kinds 0 and 2, the low byte kinds 1
    // and 3.
    const u16 index = kind == 0 || kind == 2 ? at.cell->normal_indices >> 8 : at.cell->normal_indices & 0xFF;
    return normal_table + index;
}

// Samples the height at the given distance ahead of the point and behind it, and takes the angle
// of the difference over the whole run. Heights of 300 ahead and 200 behind at distance 256 give
// the arctangent of 100 over 512; ground rising ahead is positive.
angle mesh_slope_along_facing(const world_point2d &point, i16 height_mode, angle facing, i16 distance)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (!get_mesh_cells()) return 0;
    const i32 dx = (cosine(facing) * distance) >> TRIG_SHIFT;
    const i32 dy = (sine(facing) * distance) >> TRIG_SHIFT;
    const world_point2d p1 = {point.x + dx, point.y + dy}, p2 = {point.x - dx, point.y - dy};
    // Both samples must keep clear of the border cells. Neither is then clamped by the height
    // query, which would shorten the real run below 2 * distance.
    auto inside = [&](const world_point2d &p) {
        return p.x >= MESH_CELL_SIZE + 1 && p.x < (width - 2) * MESH_CELL_SIZE && p.y >= MESH_CELL_SIZE + 1 &&
               p.y < (height - 2) * MESH_CELL_SIZE;
    };
    if (!inside(p1) || !inside(p2)) return 0;
    return arctangent(2 * distance,
        mesh_height_at_point(p1.x, p1.y, height_mode) - mesh_height_at_point(p2.x, p2.y, height_mode));
}

bool trace_line_through_cells(const world_point2d &from_point, const world_point2d &to_point, cell_walk_proc callback,
    void *context)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (!get_mesh_cells() || !callback) return false;
    // Both ends are clamped into the map: the arithmetic below stays within
    // 32 bits and no cell outside the grid is handed over.
    const i32 right = width * MESH_CELL_SIZE - 1, bottom = height * MESH_CELL_SIZE - 1;
    const world_point2d from = {from_point.x < 0 ? 0 : from_point.x > right ? right : from_point.x,
        from_point.y < 0 ? 0 : from_point.y > bottom ? bottom : from_point.y};
    const world_point2d to = {to_point.x < 0 ? 0 : to_point.x > right ? right : to_point.x,
        to_point.y < 0 ? 0 : to_point.y > bottom ? bottom : to_point.y};
    // The callback receives the clamped ends, not the caller's points.
    auto visit = [&](i32 cx, i32 cy) {
        cx = cx < 0 ? 0 : cx >= width ? width - 1 : cx;
        cy = cy < 0 ? 0 : cy >= height ? height - 1 : cy;
        return callback(i16(cx), i16(cy), from, to, context);
    };

    i32 x = from.x >> MESH_CELL_SHIFT, y = from.y >> MESH_CELL_SHIFT;
    const i32 end_x = to.x >> MESH_CELL_SHIFT, end_y = to.y >> MESH_CELL_SHIFT;
    if (visit(x, y)) return true;
    if (x == end_x && y == end_y) return false;
    // Segments within one row or one column are walked directly. This also guarantees that the
    // divisions further down never have a zero divisor.
    if (y == end_y) {
        const i32 step = end_x > x ? 1 : -1;
        while (x != end_x) {
            x += step;
            if (visit(x, y)) return true;
        }
        return false;
    }
    if (x == end_x) {
        const i32 step = end_y > y ? 1 : -1;
        while (y != end_y) {
            y += step;
            if (visit(x, y)) return true;
        }
        return false;
    }

    const i32 dx = to.x - from.x, dy = to.y - from.y;
    // The slope is taken from the whole difference: at most 256 either way,
    // so it cannot wrap however long the segment is.
    if (std::abs(dx) <= std::abs(dy)) {
        // Slope in 1/256 units, with c the x where the line meets y = 0. From (256,256) to
        // (1280,2304) with 512-unit cells the slope is 128 and c is 128; the cells visited are
        // (0,0), (0,1), (1,1), (1,2), (1,3), (2,3) and (2,4).
        const i32 slope = dx * 256 / dy;
        const i32 c = from.x - ((from.y * slope) >> 8);
        const i32 step = end_y > y ? 1 : -1;
        if (step < 0) {
            // Each step reads where the line leaves the new row; walking back,
            // the start row's own exit must be read too, or a cell is skipped.
            i32 exit_x = ((((y * MESH_CELL_SIZE) * slope) >> 8) + c) >> MESH_CELL_SHIFT;
            exit_x = exit_x < 0 ? 0 : exit_x >= width ? width - 1 : exit_x;
            if (exit_x != x) {
                x = exit_x;
                if (visit(x, y)) return true;
            }
        }
        while (y != end_y) {
            const i32 next_y = y + step;
            i32 next_x = ((((next_y * MESH_CELL_SIZE) * slope) >> 8) + c) >> MESH_CELL_SHIFT;
            next_x = next_x < 0 ? 0 : next_x >= width ? width - 1 : next_x;
            if (next_x != x) {
                // next_x was read at the low edge of row next_y. Walking forward, that is the
                // border with the old row, so the column changes in the old row; walking back, it
                // is the far side of the new row, so the change happens there. The extra visit
                // keeps consecutive cells sharing a side.
                if (step < 0 ? visit(x, next_y) : visit(next_x, y)) return true;
                x = next_x;
            }
            y = next_y;
            if (visit(x, y)) return true;
        }
    } else {
        // The same walk with the axes exchanged: x leads, and the line gives the row at each
        // column's low edge.
        const i32 slope = dy * 256 / dx;
        const i32 c = from.y - ((from.x * slope) >> 8);
        const i32 step = end_x > x ? 1 : -1;
        if (step < 0) {
            i32 exit_y = ((((x * MESH_CELL_SIZE) * slope) >> 8) + c) >> MESH_CELL_SHIFT;
            exit_y = exit_y < 0 ? 0 : exit_y >= height ? height - 1 : exit_y;
            if (exit_y != y) {
                y = exit_y;
                if (visit(x, y)) return true;
            }
        }
        while (x != end_x) {
            const i32 next_x = x + step;
            i32 next_y = ((((next_x * MESH_CELL_SIZE) * slope) >> 8) + c) >> MESH_CELL_SHIFT;
            next_y = next_y < 0 ? 0 : next_y >= height ? height - 1 : next_y;
            if (next_y != y) {
                // The test is reversed from the row walk because the arguments are exchanged too:
                // forward still changes row in the old column, backward in the new one.
                if (step > 0 ? visit(x, next_y) : visit(next_x, y)) return true;
                y = next_y;
            }
            x = next_x;
            if (visit(x, y)) return true;
        }
    }
    return false;
}

bool point_is_submerged(i32 x, i32 y)
{
    // Eight units make a cell and each is 64 world units: x = 20 lies in column 2 at world x 1280.
    const mesh_cell *cell = get_mesh_cell(x >> 3, y >> 3);
    if (!cell || !(cell->flags & CELL_MEDIA_BITS)) return false;
    i32 world_x = x << 6, world_y = y << 6;
    // Equal heights do not count as submerged. A killed cell gives the same height for both modes,
    // so the answer there is false.
    return mesh_height_at_point(world_x, world_y, HEIGHT_MODE_MEDIA) >
           mesh_height_at_point(world_x, world_y, HEIGHT_MODE_GROUND);
}
