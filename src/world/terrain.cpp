#include "world/terrain.h"

#include "foundation/errors.h"
#include "foundation/system.h"
#include "world/mesh.h"

#include <cstdlib>

static const char *const SOURCE = "terrain";

static precalculated_normal *normal_table = nullptr;
static i16 neighbor_offsets[9];

// Neighbour numbers, in the order of the offsets table.
static constexpr i8 NEIGHBOR_DX[9] = {1, 1, -1, -1, 0, 1, 0, -1, 0};
static constexpr i8 NEIGHBOR_DY[9] = {1, -1, -1, 1, 1, 0, -1, 0, 0};
// Corners V0, V1, V2 of each triangle kind, as neighbour numbers of the square's cell.
static constexpr u8 TRIANGLE_CORNERS[4][3] = {{4, 0, 8}, {5, 8, 0}, {8, 5, 4}, {0, 4, 5}};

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
    for (i32 elevation = 16416; count < NUMBER_OF_PRECALCULATED_NORMALS; elevation -= 1092) {
        const i32 elevation_index = (elevation & 0xFFFF) >> 6;
        const i32 cos_e = cosine_table[elevation_index];
        const i32 sin_e = sine_table[elevation_index];
        const i32 ring = cos_e * 4 / 1092 + 1;
        for (i32 k = 0; k < ring && count < NUMBER_OF_PRECALCULATED_NORMALS; k++) {
            const i32 azimuth = k * FULL_CIRCLE / ring;
            const i32 azimuth_index = angle_to_table_index(azimuth);
            precalculated_normal &entry = normal_table[count++];
            entry.x = i16((cos_e * cosine_table[azimuth_index]) >> TRIG_SHIFT);
            entry.y = i16((cos_e * sine_table[azimuth_index]) >> TRIG_SHIFT);
            entry.z = i16(sin_e);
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
    for (i32 i = 0; i < 9; i++) neighbor_offsets[i] = i16(NEIGHBOR_DY[i] * width_in_cells + NEIGHBOR_DX[i]);
}

i16 get_cell_neighbor_offset(i32 which)
{
    return which >= 0 && which < 9 ? neighbor_offsets[which] : 0;
}

i16 mesh_triangle_kind(i32 x, i32 y)
{
    const i32 fx = x & (MESH_CELL_SIZE - 1), fy = y & (MESH_CELL_SIZE - 1);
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

bool locate(i32 x, i32 y, square *out)
{
    mesh_cell *cells = get_mesh_cells();
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (!cells || width <= 0 || height <= 0) return false;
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

const mesh_cell *neighbor(const square &at, i32 i)
{
    const bool inside = at.cell_x < at.width - 1 && at.cell_y < at.height - 1;
    if (inside && NEIGHBOR_DX[i] >= 0 && NEIGHBOR_DY[i] >= 0) return at.cell + neighbor_offsets[i];
    i32 cx = at.cell_x + NEIGHBOR_DX[i], cy = at.cell_y + NEIGHBOR_DY[i];
    cx = cx < 0 ? 0 : cx >= at.width ? at.width - 1 : cx;
    cy = cy < 0 ? 0 : cy >= at.height ? at.height - 1 : cy;
    return at.cells + cy * at.width + cx;
}

i32 corner_height(const mesh_cell *cell, i16 mode)
{
    switch (mode) {
    case HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA:
        if (cell->flags & CELL_MEDIA_BITS) return cell->media_height > cell->height ? cell->media_height : cell->height;
        return cell->height;
    case HEIGHT_MODE_MEDIA:
        return cell->media_height;
    case HEIGHT_MODE_LEVEL:
        return cell->height + cell->level + 1;
    case HEIGHT_MODE_LEVEL_OR_GROUND:
        return cell->level >= 0 ? cell->height + cell->level + 1 : cell->height;
    default:
        return cell->height;
    }
}

// One kind's triangle: with its corners known when compiled, each corner's
// neighbour is a fixed offset and the edge tests fold away.
template <i16 kind>
i16 height_in_triangle(const square &at, i16 mode, i32 fx, i32 fy)
{
    constexpr const u8 *corners = TRIANGLE_CORNERS[kind];
    const i32 v0 = corner_height(neighbor(at, corners[0]), mode);
    const i32 d1 = corner_height(neighbor(at, corners[1]), mode) - v0;
    const i32 d2 = corner_height(neighbor(at, corners[2]), mode) - v0;
    i32 sum;
    if constexpr (kind == 0) sum = d1 * fx + d2 * (MESH_CELL_SIZE - fy);
    else if constexpr (kind == 1) sum = d1 * (MESH_CELL_SIZE - fx) + d2 * fy;
    else if constexpr (kind == 2) sum = d1 * fx + d2 * fy;
    else sum = d1 * (MESH_CELL_SIZE - fx) + d2 * (MESH_CELL_SIZE - fy);
    return i16(v0 + (sum >> MESH_CELL_SHIFT));
}

}  // namespace

i16 mesh_height_at_point(i32 x, i32 y, i16 mode)
{
    square at;
    if (!locate(x, y, &at)) return 0;
    if (at.cell->flags & CELL_KILLED) return KILLED_CELL_HEIGHT;
    const i32 fx = at.x & (MESH_CELL_SIZE - 1), fy = at.y & (MESH_CELL_SIZE - 1);
    switch (mesh_triangle_kind(at.x, at.y)) {
    case 0: return height_in_triangle<0>(at, mode, fx, fy);
    case 1: return height_in_triangle<1>(at, mode, fx, fy);
    case 2: return height_in_triangle<2>(at, mode, fx, fy);
    default: return height_in_triangle<3>(at, mode, fx, fy);
    }
}

i16 mesh_terrain_type_at_point(const world_point2d &point)
{
    square at;
    if (!locate(point.x, point.y, &at)) return 0;
    const i16 kind = mesh_triangle_kind(at.x, at.y);
    return i16(kind == 0 || kind == 2 ? (at.cell->flags >> 4) & 0xF : at.cell->flags & 0xF);
}

const precalculated_normal *get_cell_triangle_normal(const world_point2d &point)
{
    if (!normal_table) return nullptr;
    square at;
    if (!locate(point.x, point.y, &at)) return normal_table;
    const i16 kind = mesh_triangle_kind(at.x, at.y);
    const u16 index = kind == 0 || kind == 2 ? at.cell->normal_indices >> 8 : at.cell->normal_indices & 0xFF;
    return normal_table + index;
}

angle mesh_slope_along_facing(const world_point2d &point, i16 height_mode, angle facing, i16 distance)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (!get_mesh_cells()) return 0;
    const i32 dx = (cosine(facing) * distance) >> TRIG_SHIFT;
    const i32 dy = (sine(facing) * distance) >> TRIG_SHIFT;
    const world_point2d p1 = {point.x + dx, point.y + dy}, p2 = {point.x - dx, point.y - dy};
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
    auto visit = [&](i32 cx, i32 cy) {
        cx = cx < 0 ? 0 : cx >= width ? width - 1 : cx;
        cy = cy < 0 ? 0 : cy >= height ? height - 1 : cy;
        return callback(i16(cx), i16(cy), from, to, context);
    };

    i32 x = from.x >> MESH_CELL_SHIFT, y = from.y >> MESH_CELL_SHIFT;
    const i32 end_x = to.x >> MESH_CELL_SHIFT, end_y = to.y >> MESH_CELL_SHIFT;
    if (visit(x, y)) return true;
    if (x == end_x && y == end_y) return false;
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
                if (step < 0 ? visit(x, next_y) : visit(next_x, y)) return true;
                x = next_x;
            }
            y = next_y;
            if (visit(x, y)) return true;
        }
    } else {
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
                if (step > 0 ? visit(x, next_y) : visit(next_x, y)) return true;
                y = next_y;
            }
            x = next_x;
            if (visit(x, y)) return true;
        }
    }
    return false;
}
