// Terrain pictures painted from a readable ground source: the base colour maps
// of a map's subsections, and the grain of a detail texture.
//
// A ground source follows the cells of its map (built from the map's own
// source), so the paint lies where the terrain types, the water and the hills
// are:
//
//   mesh "<file.mesh>"                 the map (its terrain types, water and heights)
//   seed <n>                           varies every noise of the picture
//   relief <gain> light <x> <y>        slopes facing the light (travelling toward x, y,
//                                      as the map's light travels) brighter, the others
//                                      darker: gain × slope, in percent of the colour
//   look <type> <look>                 the ground of cells of that terrain type (0-15)
//   bank <cells> <look>                dry ground within that many cells of water,
//                                      strongest at the water's edge
//   patch <x0> <y0> <x1> <y1> <look>   a rectangle of cells (inclusive)
//   track <width> <look> path <x> <y> <x> <y> ...
//                                      a trodden track of that width in cells along
//                                      the cell points
// Later statements lie over earlier ones. A look is:
//   colour <r> <g> <b>                 its colour (required)
//   second <r> <g> <b>                 the colour its grain leans toward
//   grain <texels 1-64>                the size of the grain's patches
//   mix <0-255>                        how far the grain leans toward the second colour
//   speckle <0-255>                    a texel-sized sparkle, as of blades and pebbles
//   stripes <texels> <0-255>           rows running east-west, as of a mown field
//   ragged <texels 0-16>               how far its edge wanders
//
// Every value is computed from integer hashes of world texel positions, so a
// subsection's picture meets its neighbours' without a seam and the same source
// always paints the same bytes. The texels lie as the terrain draws them: 126
// across a subsection's 16 cells, and one more on each side, its neighbour's
// texel next to the edge painted again.
#include "kit/data_kinds.h"
#include "kit/record_fields.h"

#include "foundation/byte_swapping.h"
#include "world/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr i32 TEXELS = 128;          // a subsection's picture is 128 texels square
constexpr i32 SUBSECTION_CELLS = 16;
constexpr i32 TEXELS_PER_CELL = TEXELS / SUBSECTION_CELLS;  // the unit of sizes in a source
constexpr i32 SUBSECTION_STRIDE = TEXELS - 2;  // texels a subsection adds to the map's

// A texel of the whole map: its number (texel 126 s + k is texel k of
// subsection s) and the corner of the square it stands for, in units of an
// eighth of a cell, where a source's sizes are counted.
struct map_texel {
    i32 number_x, number_y;
    f32 x, y;
};

map_texel texel_of_map(i32 number_x, i32 number_y)
{
    // The middle of texel t lies (t - 0.5) × 16 / 126 cells from the map's edge.
    const auto corner = [](i32 t) {
        return (f32(t) - 0.5f) * f32(TEXELS_PER_CELL * SUBSECTION_CELLS) / f32(SUBSECTION_STRIDE) - 0.5f;
    };
    return {number_x, number_y, corner(number_x), corner(number_y)};
}

struct ground_look {
    bool given = false;
    f32 colour[3] = {0, 0, 0}, second[3] = {0, 0, 0};
    i32 grain = 16, mix = 128, speckle = 0, stripe_period = 0, stripe_depth = 0, ragged = 0;
};

struct ground_track {
    f32 half_width = 0;
    ground_look look;
    std::vector<f32> points;  // in cells, x and y
    f32 low[2] = {0, 0}, high[2] = {0, 0};  // the points' bounds
};

struct ground_patch {
    i32 x0, y0, x1, y1;
    ground_look look;
};

struct ground_source {
    std::string mesh_file;
    u32 seed = 0;
    f32 relief_gain = 0, light[2] = {0, 0};
    ground_look types[16];
    i32 bank_cells = 0;
    ground_look bank;
    std::vector<ground_patch> patches;
    std::vector<ground_track> tracks;
};

u32 hash3(i32 x, i32 y, u32 salt)
{
    u32 h = u32(x) * 0x8DA6B343u ^ u32(y) * 0xD8163841u ^ salt * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

f32 unit_hash(i32 x, i32 y, u32 salt) { return f32(hash3(x, y, salt) >> 8) / f32(1 << 24); }

// Smooth value noise in 0..1 with lattice points `size` apart; with a period
// along an axis (in lattice points, 0 for none) the lattice wraps there, so a
// picture tiles.
f32 value_noise(f32 x, f32 y, i32 size, u32 salt, i32 period_x = 0, i32 period_y = 0)
{
    const f32 fx = x / f32(size), fy = y / f32(size);
    const i32 ix = i32(std::floor(fx)), iy = i32(std::floor(fy));
    f32 tx = fx - f32(ix), ty = fy - f32(iy);
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const auto at = [&](i32 px, i32 py) {
        if (period_x > 0) px = ((px % period_x) + period_x) % period_x;
        if (period_y > 0) py = ((py % period_y) + period_y) % period_y;
        return unit_hash(px, py, salt);
    };
    const f32 top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
    const f32 bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

// Two octaves: broad patches with finer ones over them.
f32 grain_noise(f32 x, f32 y, i32 size, u32 salt)
{
    const f32 broad = value_noise(x, y, size, salt);
    const f32 fine = size >= 2 ? value_noise(x, y, size / 2, salt + 1) : broad;
    return broad * 0.65f + fine * 0.35f;
}

bool read_number(const std::vector<std::string> &words, std::size_t at, i64 low, i64 high, i64 *value,
    std::string *why)
{
    if (at >= words.size() || !kit_parse_value(words[at], value) || *value < low || *value > high) {
        *why = "expected a number from " + std::to_string(low) + " to " + std::to_string(high) +
               (at < words.size() ? " at '" + words[at] + "'" : " at the end of the line");
        return false;
    }
    return true;
}

// The look's words from `at` up to the end or the word `stop`.
bool read_look(const std::vector<std::string> &words, std::size_t *at, const char *stop, ground_look *look,
    std::string *why)
{
    bool second_given = false;
    while (*at < words.size() && words[*at] != stop) {
        const std::string &key = words[*at];
        i64 v[3] = {0, 0, 0};
        std::size_t count = key == "colour" || key == "second" ? 3 : key == "stripes" ? 2 : 1;
        const i64 high = key == "grain" ? 64 : key == "ragged" ? 16 : key == "stripes" ? 255 : 255;
        const i64 low = key == "grain" || key == "stripes" ? 1 : 0;
        if (key != "colour" && key != "second" && key != "grain" && key != "mix" && key != "speckle" &&
            key != "stripes" && key != "ragged") {
            *why = "a look takes colour, second, grain, mix, speckle, stripes and ragged, not '" + key + "'";
            return false;
        }
        for (std::size_t k = 0; k < count; k++)
            if (!read_number(words, *at + 1 + k, k == 1 && key == "stripes" ? 0 : low, high, &v[k], why)) return false;
        if (key == "colour") {
            look->given = true;
            for (i32 c = 0; c < 3; c++) look->colour[c] = f32(v[c]);
        } else if (key == "second") {
            second_given = true;
            for (i32 c = 0; c < 3; c++) look->second[c] = f32(v[c]);
        } else if (key == "grain") look->grain = i32(v[0]);
        else if (key == "mix") look->mix = i32(v[0]);
        else if (key == "speckle") look->speckle = i32(v[0]);
        else if (key == "ragged") look->ragged = i32(v[0]);
        else {
            look->stripe_period = i32(v[0]);
            look->stripe_depth = i32(v[1]);
        }
        *at += 1 + count;
    }
    if (!look->given) {
        *why = "a look needs its colour";
        return false;
    }
    if (!second_given) std::memcpy(look->second, look->colour, sizeof(look->second));
    return true;
}

// One statement of a ground source, its words; false with the reason.
bool read_ground_statement(const std::vector<std::string> &words, ground_source *source, std::string *why)
{
    const std::string &statement = words[0];
    bool ok = true;
    i64 v[4] = {0, 0, 0, 0};
    std::size_t at = 0;
    if (statement == "mesh") {
        ok = words.size() == 2 && words[1].size() > 2 && words[1].front() == '"';
        if (ok) source->mesh_file = words[1].substr(1, words[1].size() - 2);
        else *why = "expected: mesh \"<file>\"";
    } else if (statement == "seed") {
        ok = words.size() == 2 && read_number(words, 1, 0, 0xFFFFFFFFll, &v[0], why);
        source->seed = u32(v[0]);
    } else if (statement == "relief") {
        ok = words.size() == 5 && words[2] == "light" && read_number(words, 1, 0, 100, &v[0], why) &&
             read_number(words, 3, -65536 * 4, 65536 * 4, &v[1], why) &&
             read_number(words, 4, -65536 * 4, 65536 * 4, &v[2], why) && (v[1] != 0 || v[2] != 0);
        if (!ok && why->empty()) *why = "expected: relief <gain 0-100> light <x> <y> (not both 0)";
        const f32 length = std::sqrt(f32(v[1]) * f32(v[1]) + f32(v[2]) * f32(v[2]));
        source->relief_gain = f32(v[0]);
        if (ok) source->light[0] = f32(v[1]) / length, source->light[1] = f32(v[2]) / length;
    } else if (statement == "look") {
        at = 2;
        ok = read_number(words, 1, 0, 15, &v[0], why) && read_look(words, &at, "", &source->types[v[0]], why);
    } else if (statement == "bank") {
        at = 2;
        ok = read_number(words, 1, 1, 8, &v[0], why) && read_look(words, &at, "", &source->bank, why);
        source->bank_cells = i32(v[0]);
    } else if (statement == "patch") {
        ground_patch patch = {};
        at = 5;
        ok = read_number(words, 1, 0, MAXIMUM_MESH_CELLS - 1, &v[0], why) &&
             read_number(words, 2, 0, MAXIMUM_MESH_CELLS - 1, &v[1], why) &&
             read_number(words, 3, v[0], MAXIMUM_MESH_CELLS - 1, &v[2], why) &&
             read_number(words, 4, v[1], MAXIMUM_MESH_CELLS - 1, &v[3], why) &&
             read_look(words, &at, "", &patch.look, why);
        patch.x0 = i32(v[0]), patch.y0 = i32(v[1]), patch.x1 = i32(v[2]), patch.y1 = i32(v[3]);
        if (ok) source->patches.push_back(patch);
    } else if (statement == "track") {
        ground_track track;
        at = 2;
        ok = read_number(words, 1, 1, 16, &v[0], why) && read_look(words, &at, "path", &track.look, why);
        track.half_width = f32(v[0]) * 0.5f;
        for (at++; ok && at < words.size(); at++) {
            ok = read_number(words, at, 0, MAXIMUM_MESH_CELLS, &v[1], why);
            track.points.push_back(f32(v[1]));
        }
        if (ok && (track.points.size() < 4 || track.points.size() % 2)) {
            *why = "a track's path is two or more points of x and y";
            ok = false;
        }
        for (std::size_t k = 0; ok && k + 1 < track.points.size(); k += 2)
            for (i32 axis = 0; axis < 2; axis++) {
                track.low[axis] = k == 0 ? track.points[k + axis] : std::min(track.low[axis], track.points[k + axis]);
                track.high[axis] = k == 0 ? track.points[k + axis] : std::max(track.high[axis], track.points[k + axis]);
            }
        if (ok) source->tracks.push_back(track);
    } else {
        *why = "unknown statement '" + statement + "'";
        ok = false;
    }
    return ok;
}

bool read_ground_source(const std::string &text, ground_source *source, std::string *problem)
{
    const bool read = kit_read_statements(text,
        [source](const std::vector<std::string> &words, std::string *why) {
            return read_ground_statement(words, source, why);
        },
        problem);
    if (!read) return false;
    if (source->mesh_file.empty()) {
        *problem = "the ground names its map (mesh \"<file>\")";
        return false;
    }
    return true;
}

// The colour of a look at a world texel.
void paint_look(const ground_look &look, const map_texel &t, u32 salt, f32 out[3])
{
    // Noise gathers about its middle: stretched, it makes patches with edges.
    const f32 n = look.mix > 0 ? std::clamp((grain_noise(t.x, t.y, look.grain, salt) - 0.5f) * 2.0f + 0.5f, 0.0f, 1.0f)
                               : 0.0f;
    const f32 lean = f32(look.mix) / 255.0f * n;
    f32 scale = 1.0f;
    if (look.speckle > 0) scale += (unit_hash(t.number_x, t.number_y, salt + 7) - 0.5f) * f32(look.speckle) / 255.0f;
    if (look.stripe_period > 0) {
        // The rows wander a little, as a field's do.
        const f32 wander = value_noise(t.x, 0.0f, 32, salt + 9) * 3.0f;
        const f32 phase = (t.y + wander) * 6.2831853f / f32(look.stripe_period);
        scale *= 1.0f - f32(look.stripe_depth) / 255.0f * 0.5f * (1.0f + std::cos(phase));
    }
    for (i32 c = 0; c < 3; c++) out[c] = (look.colour[c] + (look.second[c] - look.colour[c]) * lean) * scale;
}

// A ragged edge: the point a texel stands for, moved by up to `ragged` texels.
void ragged_point(const map_texel &t, i32 ragged, u32 salt, f32 *x, f32 *y)
{
    *x = t.x + 0.5f, *y = t.y + 0.5f;
    if (ragged <= 0) return;
    *x += (value_noise(t.x, t.y, 6, salt + 11) * 2.0f - 1.0f) * f32(ragged);
    *y += (value_noise(t.x, t.y, 6, salt + 13) * 2.0f - 1.0f) * f32(ragged);
}

struct ground_map {
    i32 width = 0, height = 0;  // in cells
    std::vector<mesh_cell> cells;
    std::vector<f32> wet;  // per cell: 1 at water, falling to 0 at the bank's width
    std::vector<f32> slope[2];  // per cell: the surface's rise per cell eastward and northward
    f32 at(const std::vector<f32> &values, i32 x, i32 y) const
    {
        return values[std::size_t(std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1))];
    }
    const mesh_cell &cell(i32 x, i32 y) const
    {
        x = std::clamp(x, 0, width - 1), y = std::clamp(y, 0, height - 1);
        return cells[std::size_t(y * width + x)];
    }
    f32 surface(i32 x, i32 y) const
    {
        const mesh_cell &c = cell(x, y);
        return c.level >= 0 ? f32(c.height) + f32(c.level) + 1.0f : f32(c.height);
    }
};

bool load_ground_map(const ground_source &source, const std::string &folder, const std::vector<u8> &text,
    ground_map *map, std::string *problem)
{
    std::vector<u8> data;
    std::string why;
    if (!kit_build_mesh_text(std::string(text.begin(), text.end()), folder, &data, &why)) {
        *problem = source.mesh_file + ": " + why;
        return false;
    }
    // The map's header gives its size in blocks; its cells follow the header.
    if (data.size() < MESH_HEADER_SIZE) {
        *problem = source.mesh_file + ": the map has no header";
        return false;
    }
    const auto be16 = [&](std::size_t at) { return i16(u16(data[at] << 8 | data[at + 1])); };
    map->width = be16(offsetof(mesh_header, width)) * MESH_BLOCK_CELLS;
    map->height = be16(offsetof(mesh_header, height)) * MESH_BLOCK_CELLS;
    const std::size_t count = std::size_t(map->width) * std::size_t(map->height);
    if (map->width <= 0 || map->height <= 0 || data.size() < MESH_HEADER_SIZE + count * sizeof(mesh_cell)) {
        *problem = source.mesh_file + ": the map holds no cells";
        return false;
    }
    map->cells.resize(count);
    std::memcpy(map->cells.data(), data.data() + MESH_HEADER_SIZE, count * sizeof(mesh_cell));
    byte_swap_data("mesh cell", map->cells.data(), sizeof(mesh_cell), i32(count), mesh_cell_descriptor);

    for (std::vector<f32> &slope : map->slope) slope.resize(count);
    for (i32 y = 0; y < map->height; y++)
        for (i32 x = 0; x < map->width; x++) {
            map->slope[0][std::size_t(y * map->width + x)] = (map->surface(x + 1, y) - map->surface(x - 1, y)) * 0.5f;
            map->slope[1][std::size_t(y * map->width + x)] = (map->surface(x, y + 1) - map->surface(x, y - 1)) * 0.5f;
        }
    map->wet.assign(count, 0.0f);
    const i32 reach = source.bank_cells;
    if (reach <= 0) return true;
    for (i32 y = 0; y < map->height; y++)
        for (i32 x = 0; x < map->width; x++) {
            f32 nearest = f32(reach + 1);
            for (i32 dy = -reach; dy <= reach; dy++)
                for (i32 dx = -reach; dx <= reach; dx++) {
                    const i32 cx = x + dx, cy = y + dy;
                    if (cx < 0 || cy < 0 || cx >= map->width || cy >= map->height) continue;
                    if (!(map->cells[std::size_t(cy * map->width + cx)].flags & CELL_MEDIA_BITS)) continue;
                    nearest = std::min(nearest, std::sqrt(f32(dx * dx + dy * dy)));
                }
            map->wet[std::size_t(y * map->width + x)] = std::max(0.0f, 1.0f - nearest / f32(reach + 1));
        }
    return true;
}

f32 segment_distance(f32 px, f32 py, f32 ax, f32 ay, f32 bx, f32 by)
{
    const f32 dx = bx - ax, dy = by - ay, length = dx * dx + dy * dy;
    f32 t = length > 0 ? ((px - ax) * dx + (py - ay) * dy) / length : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const f32 ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

void blend(f32 into[3], const f32 over[3], f32 weight)
{
    for (i32 c = 0; c < 3; c++) into[c] += (over[c] - into[c]) * weight;
}

// One subsection's picture, as the stack stores it: rows from the subsection's
// south edge, each running from its east edge to its west.
void paint_subsection(const ground_source &source, const ground_map &map, i32 column, i32 row,
    std::vector<u8> *picture)
{
    picture->assign(std::size_t(TEXELS * TEXELS * 3), 0);
    const u32 seed = source.seed;
    for (i32 sy = 0; sy < TEXELS; sy++)
        for (i32 sx = 0; sx < TEXELS; sx++) {
            const map_texel tx = texel_of_map(column * SUBSECTION_STRIDE + (TEXELS - 1 - sx), row * SUBSECTION_STRIDE + sy);
            f32 colour[3] = {128, 128, 128};

            // The ground of the cell the texel lies in, its edges a little ragged.
            f32 px, py;
            ragged_point(tx, 3, seed, &px, &py);
            const mesh_cell &cell = map.cell(i32(std::floor(px / TEXELS_PER_CELL)), i32(std::floor(py / TEXELS_PER_CELL)));
            const i32 type = (cell.flags & CELL_TERRAIN_TYPE_02) >> 4;
            if (source.types[type].given) paint_look(source.types[type], tx, seed + u32(type) * 101, colour);

            // Position in cells (cell x's vertex stands at x).
            const f32 cx = (tx.x + 0.5f) / TEXELS_PER_CELL, cy = (tx.y + 0.5f) / TEXELS_PER_CELL;
            const i32 ix = i32(std::floor(cx)), iy = i32(std::floor(cy));
            const f32 fx = cx - f32(ix), fy = cy - f32(iy);
            const auto bilinear = [&](auto value) {
                const f32 a = value(ix, iy), b = value(ix + 1, iy), c = value(ix, iy + 1), d = value(ix + 1, iy + 1);
                return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
            };

            if (source.bank.given && !(cell.flags & CELL_MEDIA_BITS)) {
                const f32 wet = bilinear([&](i32 x, i32 y) { return map.at(map.wet, x, y); });
                // The bank's edge wanders with the grain of the ground.
                const f32 edge = wet * (0.7f + 0.6f * value_noise(tx.x, tx.y, 8, seed + 17));
                if (edge > 0.0f) {
                    f32 bank[3];
                    paint_look(source.bank, tx, seed + 1700, bank);
                    blend(colour, bank, std::min(1.0f, edge * 1.5f));
                }
            }
            for (std::size_t p = 0; p < source.patches.size(); p++) {
                const ground_patch &patch = source.patches[p];
                const f32 reach = f32(patch.look.ragged) / TEXELS_PER_CELL + 1.0f;
                if (cx < f32(patch.x0) - reach || cx > f32(patch.x1) + 1 + reach || cy < f32(patch.y0) - reach ||
                    cy > f32(patch.y1) + 1 + reach)
                    continue;
                f32 qx, qy;
                ragged_point(tx, patch.look.ragged, seed + u32(p) * 31, &qx, &qy);
                qx /= TEXELS_PER_CELL, qy /= TEXELS_PER_CELL;
                if (qx >= f32(patch.x0) && qx < f32(patch.x1 + 1) && qy >= f32(patch.y0) && qy < f32(patch.y1 + 1))
                    paint_look(patch.look, tx, seed + 3000 + u32(p) * 53, colour);
            }
            for (std::size_t t = 0; t < source.tracks.size(); t++) {
                const ground_track &track = source.tracks[t];
                const f32 reach = track.half_width + f32(track.look.ragged) / TEXELS_PER_CELL + 1.0f;
                if (cx < track.low[0] - reach || cx > track.high[0] + reach || cy < track.low[1] - reach ||
                    cy > track.high[1] + reach)
                    continue;
                f32 qx, qy;
                ragged_point(tx, track.look.ragged, seed + u32(t) * 37 + 5000, &qx, &qy);
                qx /= TEXELS_PER_CELL, qy /= TEXELS_PER_CELL;
                f32 nearest = 1e9f;
                for (std::size_t k = 0; k + 3 < track.points.size(); k += 2)
                    nearest = std::min(nearest, segment_distance(qx, qy, track.points[k], track.points[k + 1],
                                                    track.points[k + 2], track.points[k + 3]));
                if (nearest >= track.half_width) continue;
                f32 worn[3];
                paint_look(track.look, tx, seed + 6000 + u32(t) * 59, worn);
                // Worn hardest along the middle.
                const f32 weight = std::min(1.0f, (track.half_width - nearest) / std::max(0.5f, track.half_width * 0.5f));
                blend(colour, worn, weight);
            }

            if (source.relief_gain > 0) {
                // The slope under the texel, in height per cell (512 units), along the light.
                const f32 gx = bilinear([&](i32 x, i32 y) { return map.at(map.slope[0], x, y); });
                const f32 gy = bilinear([&](i32 x, i32 y) { return map.at(map.slope[1], x, y); });
                const f32 facing = (gx * source.light[0] + gy * source.light[1]) / f32(MESH_CELL_SIZE);
                const f32 shade = std::clamp(1.0f + source.relief_gain * facing, 0.55f, 1.45f);
                for (f32 &c : colour) c *= shade;
            }
            for (i32 c = 0; c < 3; c++)
                (*picture)[std::size_t((sy * TEXELS + sx) * 3 + c)] = u8(std::lround(std::clamp(colour[c], 0.0f, 255.0f)));
        }
}

}  // namespace

bool kit_paint_ground(const std::string &text, const std::string &folder, i32 collapsed,
    std::vector<std::vector<u8>> *pictures, std::string *problem)
{
    ground_source source;
    std::vector<u8> mesh_text;
    if (!read_ground_source(text, &source, problem)) return false;
    if (!kit_read_whole_file(folder + "/" + source.mesh_file, &mesh_text)) {
        *problem = "cannot read the map " + source.mesh_file;
        return false;
    }
    // A map's full and pre-collapsed stacks paint one ground: the last one
    // painted, from the same source over the same map, is kept for the next.
    static std::string last_text, last_folder;
    static std::vector<u8> last_mesh;
    static std::vector<std::vector<u8>> last_pictures;
    if (text != last_text || folder != last_folder || mesh_text != last_mesh || last_pictures.empty()) {
        ground_map map;
        last_pictures.clear();
        if (!load_ground_map(source, folder, mesh_text, &map, problem)) return false;
        // As many subsections as the terrain draws: 16 cells each, sharing edges.
        const i32 columns = (map.width + 14) >> 4, rows = (map.height + 14) >> 4;
        std::vector<std::vector<u8>> painted(std::size_t(columns * rows));
        for (i32 row = 0; row < rows; row++)
            for (i32 column = 0; column < columns; column++)
                paint_subsection(source, map, column, row, &painted[std::size_t(row * columns + column)]);
        last_text = text;
        last_folder = folder;
        last_mesh = mesh_text;
        last_pictures = std::move(painted);
    }
    *pictures = last_pictures;
    // Far off, the detail pass darkens the ground by its mean: a collapsed
    // picture has that in it already.
    if (collapsed > 0)
        for (std::vector<u8> &picture : *pictures)
            for (u8 &value : picture) {
                const f32 v = f32(value);
                value = u8(std::lround(v * (1.0f - v / 255.0f * f32(collapsed) / 255.0f)));
            }
    return true;
}

void kit_paint_grain(i32 width, i32 height, i32 mean, i32 spread, i32 grain, u32 seed, std::vector<u8> *pixels)
{
    pixels->assign(std::size_t(width) * std::size_t(height), 0);
    // The lattice wraps at the picture's edge, so the grain tiles without a seam.
    grain = std::clamp(grain, 1, std::min(width, height));
    const i32 period_x = std::max(1, width / grain), period_y = std::max(1, height / grain);
    for (i32 y = 0; y < height; y++)
        for (i32 x = 0; x < width; x++) {
            const f32 sx = f32(x) * f32(period_x) / f32(width), sy = f32(y) * f32(period_y) / f32(height);
            const f32 n = value_noise(sx, sy, 1, seed, period_x, period_y) * 0.6f +
                    unit_hash(x, y, seed + 3) * 0.4f;
            const f32 v = f32(mean) + (n - 0.5f) * 2.0f * f32(spread);
            (*pixels)[std::size_t(y * width + x)] = u8(std::clamp(i32(std::lround(v)), 0, 255));
        }
}
