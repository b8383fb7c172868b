/*
 * Keeps what the local player's side sees as 2-bit cells in three equal buffers. Start-up builds
 * one circular stamp per sight class, and a new map allocates the buffers. Each marking unit then
 * ORs its stamp into the back buffer and adds its cell to running sums. An update turns the sums
 * into a view centre, merges the back buffer into the permanent one, swaps back and front, and
 * starts the next period. Marks therefore become visible to the cell queries only after the next
 * update that swaps.
 */
#include "units/visibility.h"

#include <array>
#include <cstring>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "foundation/system.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

constexpr i32 CELLS_PER_WORD = 16;
constexpr u32 MONSTER_FLAG2_MARKS_NOTHING = 0x2;
constexpr u32 MONSTER_FLAG2_PLAYER_0_PALETTE = 0x1000;
constexpr u32 SUBMERGED_SIGHT_CLASS = 2;

// The sums and counts cover the marks made since the last update. Units of the local player are
// kept apart from the others, because the centre follows the player's own units whenever one of
// them has marked.
struct visibility_globals {
    u32 valid;
    i16 centre_x, centre_y;
    i32 own_sum_x, own_sum_y;
    i16 own_count;
    i32 side_sum_x, side_sum_y;
    i16 side_count;
    u32 buffer_size;  // bytes of each buffer
    u32 *back, *front, *permanent;
    u32 publication_time;
    i32 width, height;  // in cells
};

// This sizes the stamp arrays, so no radius in stamp_radii may exceed it. The widest row has 59
// cells and needs 4 words.
constexpr i32 MAXIMUM_STAMP_RADIUS = 29;
constexpr i32 MAXIMUM_STAMP_WIDTH = 2 * MAXIMUM_STAMP_RADIUS + 1;
constexpr i32 STAMP_ROW_WORDS = (MAXIMUM_STAMP_WIDTH + CELLS_PER_WORD - 1) / CELLS_PER_WORD;

struct stamp_row {
    i16 first;  // offset of the first cell from the centre column
    i16 width;
    u32 values[STAMP_ROW_WORDS];  // 2 bits a cell, 16 to a word
};

struct sight_stamp {
    i16 radius;
    i16 row_count;
    std::array<stamp_row, MAXIMUM_STAMP_WIDTH> rows;
};

// Outer radius, then the inner radius within which cells count as seen well, both in cells.
constexpr i16 stamp_radii[NUMBER_OF_SIGHT_CLASSES][2] = {{23, 19}, {29, 25}, {11, 9}};

visibility_globals *globals = nullptr;
std::array<sight_stamp, NUMBER_OF_SIGHT_CLASSES> stamps;

// Each row's half width is the integer root of (radius + 1)² - dy², capped at the radius, which
// rounds the circle slightly outwards. For radii 11 and 9, row dy = 8 has half = isqrt(80) = 8 and
// inner_half = isqrt(36) = 6: 17 cells, of which the middle 13 are seen well and two on each side
// at the edge.
void build_sight_stamp(sight_stamp *stamp, i32 radius, i32 inner)
{
    stamp->radius = i16(radius);
    stamp->row_count = i16(2 * radius + 1);
    for (i32 dy = -radius; dy <= radius; dy++) {
        stamp_row &row = stamp->rows[dy + radius];
        i32 half = i32(isqrt(u32((radius + 1) * (radius + 1) - dy * dy)));
        if (half > radius) half = radius;
        // With -1 no dx passes the test below, so rows at or beyond the inner radius consist of
        // edge cells only.
        i32 inner_half = -1;
        if (dy > -inner && dy < inner) {
            inner_half = i32(isqrt(u32((inner + 1) * (inner + 1) - dy * dy)));
            if (inner_half > inner) inner_half = inner;
        }
        row.first = i16(-half);
        row.width = i16(2 * half + 1);
        std::memset(row.values, 0, sizeof(row.values));
        for (i32 k = 0; k < row.width; k++) {
            i32 dx = k - half;
            u32 value = dx >= -inner_half && dx <= inner_half ? CELL_SEEN_WELL : CELL_SEEN_AT_EDGE;
            row.values[k / CELLS_PER_WORD] |= value << (2 * (k % CELLS_PER_WORD));
        }
    }
}

bool buffers_present() { return globals && globals->valid && globals->front; }

bool fog_of_war() { return game_globals && (game_globals->parameter_flags & GAME_PARAMETER_FLAG_4); }

// Cells are numbered row by row, with the lowest bits of a word holding its first cell. In a grid
// 64 wide, x = 5, y = 2 is cell 133: word 8, shifted down by 10 bits. The bounds test comes first
// because a negative x would otherwise land in the row above.
u8 cell_value(const u32 *buffer, i32 x, i32 y)
{
    if (x < 0 || y < 0 || x >= globals->width || y >= globals->height) return 0;
    i32 cell = y * globals->width + x;
    return u8((buffer[cell / CELLS_PER_WORD] >> (2 * (cell % CELLS_PER_WORD))) & 3);
}

// Releases the map's buffers but keeps the globals block, so the centre and publication time can
// still be read.
void free_buffers()
{
    if (!globals) return;
    for (u32 **buffer : {&globals->back, &globals->front, &globals->permanent}) {
        if (*buffer) dispose_pointer(*buffer);
        *buffer = nullptr;
    }
    globals->valid = 0;
}

void publish_buffers()
{
    globals->publication_time = game_globals ? game_globals->game_time : 0;
}

void mark_every_live_unit()
{
    for (i16 i = 0; i < monster_data_array.high_index; i++)
        if (get_monster(i)) mark_monster_visibility(i);
}

} // namespace

void initialize_monster_visibility()
{
    if (!globals) {
        globals = static_cast<visibility_globals *>(allocate_pointer(sizeof(visibility_globals)));
        if (!globals) {
            report_error(error_out_of_memory, "visibility", __LINE__, "couldn't allocate visibility globals");
            return;
        }
    }
    for (i32 c = 0; c < NUMBER_OF_SIGHT_CLASSES; c++) build_sight_stamp(&stamps[c], stamp_radii[c][0], stamp_radii[c][1]);
    free_buffers();
}

void initialize_monster_visibility_for_new_map()
{
    if (!globals) return;
    free_buffers();
    globals->width = get_mesh_width();
    globals->height = get_mesh_height();
    // Four cells fit in a byte: a 128 by 128 mesh takes 4096 bytes for each buffer.
    globals->buffer_size = u32(globals->width * globals->height / 4);
    globals->centre_x = globals->centre_y = 0;
    globals->own_sum_x = globals->own_sum_y = globals->side_sum_x = globals->side_sum_y = 0;
    globals->own_count = globals->side_count = 0;
    if (globals->buffer_size == 0) return;
    const char *names[] = {"back", "front", "permanent"};
    u32 **buffers[] = {&globals->back, &globals->front, &globals->permanent};
    for (i32 b = 0; b < 3; b++) {
        *buffers[b] = static_cast<u32 *>(allocate_pointer(globals->buffer_size));
        if (!*buffers[b]) {
            report_error(error_out_of_memory, "visibility", __LINE__, "couldn't allocate %d bytes for %s visibility buffer",
                i32(globals->buffer_size), names[b]);
            // All three buffers exist or none does. Releasing the earlier ones leaves valid at 0,
            // and the marking and update functions then return at once.
            free_buffers();
            return;
        }
        std::memset(*buffers[b], 0, globals->buffer_size);
    }
    // Must be set before the calls below, which do nothing while buffers_present is false.
    globals->valid = 1;
    globals->publication_time = 0;
    // Two updates are needed when there is no fog: the first publishes the zeroed buffer and fills
    // the new back one with 0xFF, and the second publishes that. With fog, this first call finds
    // no counts and swaps nothing, and the second publishes the marks made in between.
    update_monster_visibility();
    mark_every_live_unit();
    // The second swap's marks are the first's again, since nothing moves in
    // between: they are copied back rather than marked unit by unit.
    const i32 own_sum_x = globals->own_sum_x, own_sum_y = globals->own_sum_y;
    const i32 side_sum_x = globals->side_sum_x, side_sum_y = globals->side_sum_y;
    const i16 own_count = globals->own_count, side_count = globals->side_count;
    u32 *marks = static_cast<u32 *>(allocate_pointer(globals->buffer_size));
    if (marks) std::memcpy(marks, globals->back, globals->buffer_size);
    update_monster_visibility();
    if (!marks) {
        mark_every_live_unit();
        return;
    }
    const u32 words = globals->buffer_size / 4;
    for (u32 w = 0; w < words; w++) globals->back[w] |= marks[w];
    dispose_pointer(marks);
    // The update has just zeroed these. Without them the next update under fog could find both
    // counts 0 and skip its swap, although the back buffer holds marks.
    globals->own_sum_x = own_sum_x;
    globals->own_sum_y = own_sum_y;
    globals->side_sum_x = side_sum_x;
    globals->side_sum_y = side_sum_y;
    globals->own_count = own_count;
    globals->side_count = side_count;
}

void dispose_monster_visibility() { free_buffers(); }

void mark_monster_visibility(i16 monster_index)
{
    if (!buffers_present()) return;
    const monster_data *monster = get_monster(monster_index);
    if (!monster || (monster->flags2 & MONSTER_FLAG2_MARKS_NOTHING)) return;
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    const object_data *body = monster->object >= 0 ? get_object(monster->object) : nullptr;
    // A sight class from the file outside the three stamps marks nothing.
    if (!definition || !body || definition->sight_class < 0 || definition->sight_class >= NUMBER_OF_SIGHT_CLASSES)
        return;

    bool own = false;
    // A marker that reveals to all skips the team and out-of-play tests, so such a unit marks for
    // every local player. It counts towards the side sums, since own stays false.
    const marker_data *marker = get_marker_by_data_index(UNIT_MARKER_TYPE, u16(monster_index));
    if (!marker || !(marker->flags & MARKER_REVEALS_TO_ALL)) {
        if ((monster->flags & MONSTER_FLAG_OUT_OF_PLAY) || monster->team != local_team_index || local_team_index < 0)
            return;
        own = monster->owner == local_player_index && !(monster->flags & MONSTER_FLAG_MARKER_PALETTE_1)
            && !(monster->flags2 & MONSTER_FLAG2_PLAYER_0_PALETTE);
    }

    // Submerged units see with the smallest stamp, whatever their own class.
    const sight_stamp &stamp = stamps[(body->flags & OBJECT_SUBMERGED) ? SUBMERGED_SIGHT_CLASS : definition->sight_class];
    i32 cx = body->position.x >> MESH_CELL_SHIFT, cy = body->position.y >> MESH_CELL_SHIFT;
    for (i32 r = 0; r < stamp.row_count; r++) {
        i32 y = cy - stamp.radius + r;
        if (y < 0 || y >= globals->height) continue;
        const stamp_row &row = stamp.rows[r];
        // This row step agrees with cell_value only when the mesh width is a multiple of 16.
        u32 *line = globals->back + y * (globals->width / CELLS_PER_WORD);
        // A word of the stamp (16 cells) at a time, shifted into place; the
        // cells off either side of the map are masked out first.
        for (i32 word = 0; word * CELLS_PER_WORD < row.width; word++) {
            i32 x = cx + row.first + word * CELLS_PER_WORD;
            u32 values = row.values[word];
            // Cells left of the map are shifted out: at x = -5 the word drops 5 cells (10 bits)
            // and its other 11 start at column 0. A word wholly to the left is skipped.
            if (x < 0) {
                if (x <= -CELLS_PER_WORD) continue;
                values >>= 2 * -x;
                x = 0;
            }
            const i32 inside = globals->width - x;
            if (inside <= 0) break;
            // Drops the cells beyond the right border: at x = 56 of 64, only the low 16 bits stay.
            // A full word is not masked, since that would shift a 32-bit value by 32.
            if (inside < CELLS_PER_WORD) values &= (u32(1) << (2 * inside)) - 1;
            if (!values) continue;
            // An unaligned word straddles two buffer words. At x = 13 the shift is 26 bits, so 3
            // cells go into the first word and 13 into the next.
            const u64 placed = u64(values) << (2 * (x % CELLS_PER_WORD));
            // ORing lets the better view win where circles overlap: edge 1 and well seen 3 give 3.
            line[x / CELLS_PER_WORD] |= u32(placed);
            // The test also keeps the write inside the buffer. Cells past the border were masked
            // out, so the last word of a row spills nothing.
            if (u32(placed >> 32)) line[x / CELLS_PER_WORD + 1] |= u32(placed >> 32);
        }
    }
    if (own) {
        globals->own_sum_x += cx;
        globals->own_sum_y += cy;
        globals->own_count++;
    } else {
        globals->side_sum_x += cx;
        globals->side_sum_y += cy;
        globals->side_count++;
    }
}

void update_monster_visibility()
{
    if (!buffers_present()) return;
    bool fog = fog_of_war();
    // Under fog, a period without marks skips the swap and the front buffer keeps its last
    // picture. Without fog the swap always runs.
    if (globals->own_count != 0 || globals->side_count != 0 || !fog) {
        // With nobody counted the centre stays where it was.
        if (globals->own_count > 0) {
            // Integer mean of the marked cells: own units at columns 10 and 15 give 25 / 2 = 12.
            globals->centre_x = i16(globals->own_sum_x / globals->own_count);
            globals->centre_y = i16(globals->own_sum_y / globals->own_count);
        } else if (globals->side_count > 0) {
            globals->centre_x = i16(globals->side_sum_x / globals->side_count);
            globals->centre_y = i16(globals->side_sum_y / globals->side_count);
        }
        u32 words = globals->buffer_size / 4;
        // Has to precede the swap, while back still holds this period's marks.
        for (u32 w = 0; w < words; w++) globals->permanent[w] |= globals->back[w];
        u32 *marked = globals->back;
        globals->back = globals->front;
        globals->front = marked;
        // Clears the former front buffer for the next period. Without fog it is filled with ones,
        // so each cell reads as seen well after the next swap.
        std::memset(globals->back, fog ? 0 : 0xFF, globals->buffer_size);
        publish_buffers();
    }
    globals->own_sum_x = globals->own_sum_y = globals->side_sum_x = globals->side_sum_y = 0;
    globals->own_count = globals->side_count = 0;
}

void get_visibility_center(i16 *x, i16 *y)
{
    if (x) *x = globals ? globals->centre_x : 0;
    if (y) *y = globals ? globals->centre_y : 0;
}

void get_visibility_grid_size(u16 *width, u16 *height)
{
    bool present = buffers_present();
    if (width) *width = present ? u16(globals->width) : 0;
    if (height) *height = present ? u16(globals->height) : 0;
}

// The swap exchanges the pointers, so fetch this again after each update: the old address then
// belongs to the buffer being marked.
const u32 *get_visibility_front_buffer() { return buffers_present() ? globals->front : nullptr; }
const u32 *get_visibility_permanent_buffer() { return buffers_present() ? globals->permanent : nullptr; }
u32 get_visibility_publication_time() { return globals ? globals->publication_time : 0; }

u8 get_cell_visibility(i32 cell_x, i32 cell_y)
{
    if (!buffers_present()) return CELL_SEEN_WELL;
    return cell_value(globals->front, cell_x, cell_y);
}

u8 get_cell_explored(i32 cell_x, i32 cell_y)
{
    if (!buffers_present()) return CELL_UNSEEN;
    return cell_value(globals->permanent, cell_x, cell_y);
}

// Reads the stamps built at start-up, so that has to run first. Class 2 with dy = -11 gives first
// = -4 and width = 9, from isqrt(144 - 121) = 4.
bool get_sight_stamp_row(i16 sight_class, i32 dy, i32 *first, i32 *width)
{
    if (sight_class < 0 || sight_class >= NUMBER_OF_SIGHT_CLASSES) return false;
    const sight_stamp &stamp = stamps[sight_class];
    if (dy < -stamp.radius || dy > stamp.radius) return false;
    const stamp_row &row = stamp.rows[dy + stamp.radius];
    if (first) *first = row.first;
    if (width) *width = row.width;
    return true;
}
