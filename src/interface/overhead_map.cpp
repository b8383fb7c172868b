/*
 * Shows a level's overview picture in a window at the top right of the screen, with unit dots,
 * flag icons, players' drawn lines and the camera's outline over it. One heap-allocated state
 * block, set up for each map, links the two halves. overhead_map_handle_input runs the fade and
 * turns pointer input into camera moves, targets or stroke points; overhead_map_draw refreshes the
 * pixels and records the screen rectangle that later pointer tests use. World x runs leftwards in
 * the picture, so the x mappings are mirrored, and origin_x and origin_y tie window pixels to
 * image pixels.
 */
#include "interface/overhead_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "dialogs/bitmaps.h"
#include "foundation/heap_sort.h"
#include "interface/action_queue.h"
#include "interface/game_interface.h"
#include "interface/observer.h"
#include "map_actions/sniffing.h"
#include "platform/opengl_calls.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/frame.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/flags.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

// With this flag the window follows the camera and shows only explored cells; without it the whole
// picture is copied as it is.
constexpr u32 MESH_FLAG_SCROLLING_OVERHEAD_MAP = 0x80000;
// Matters only together with the scrolling flag: the window then takes the full image size, so the
// origin stays at 0 while unexplored cells are still hidden.
constexpr u32 MESH_FLAG_WHOLE_OVERHEAD_MAP = 0x8000000;
constexpr i32 WINDOW_LIMIT = 128;
// Compared both with a difference of frame counters and with a difference of game time, so the
// picture refreshes when either has moved on by 16.
constexpr i32 REFRESH_INTERVAL = 16;
// Four shared colours followed by up to sixteen team colours.
constexpr i32 MAXIMUM_PALETTE = 4 + 16;

// Channels are 16 bits wide; colour_bytes keeps the high byte of each, so 65535 becomes 255.
struct palette_colour {
    u16 red, green, blue, flags;
};

// The fixed colours: outline, friendly, special, lines, own, enemy.
constexpr palette_colour fixed_colours[6] = {
    {65535, 65535, 0, 0}, {0, 0, 65535, 0}, {65535, 65535, 0, 0},
    {65535, 0, 0, 0},     {0, 65535, 0, 0}, {65535, 0, 0, 0},
};

// Indices into the palette in use. Entries 0 to 3 are the same in both palettes; from 4 on,
// palette_a holds own and enemy, while palette_b holds one colour for each team, so index 6 there
// is team 2.
enum : i16 { colour_outline = 0, colour_friendly = 1, colour_special = 2, colour_lines = 3, colour_own = 4,
             colour_enemy = 5 };

// One unit to draw: the index of its object, from which the position is read at drawing time, and
// a palette index.
struct dot {
    i16 object_index;
    i16 colour;
};

struct overhead_map_globals {
    // Set last when a map's picture has been accepted and cleared by free_map_buffers; while it is
    // false, input, drawing and opening do nothing.
    bool active;
    bool scrolling;
    bool target_set;
    u16 drag_mode;  // 0 none, 1 began off the map, 2 began on it
    u16 open_state;
    // Calls of overhead_map_handle_input since the last change of fade state, so the fade runs at
    // the pace of input and not of frames.
    u32 steps;
    bool refreshed_once;
    u32 last_refresh_time;
    u32 last_refresh_frame;
    i32 blink_phase;
    // Where the window was last drawn, in screen pixels, right and bottom exclusive. All four are
    // 0 until the first draw and after each set_overhead_map_open on an active map.
    i16 screen_top, screen_left, screen_bottom, screen_right;
    f32 scale_x, scale_y;
    // The image pixel shown at the window's top left corner; it stays 0 unless the map scrolls.
    i16 origin_x, origin_y;
    // Shift that brings the explored part to the middle of the window's place on the screen.
    i16 centring_x, centring_y;
    i16 image_width, image_height;
    i16 window_width, window_height;
    const bitmap *source;
    i16 collection;
    u32 rgba_table[256];             // the collection's colours; entry 0 clear
    std::vector<u32> window_pixels;  // window width × height, RGBA bytes
    opengl_texture *texture;
    bool pixels_changed;
    palette_colour palette_a[6];
    palette_colour palette_b[MAXIMUM_PALETTE];
    i16 palette_b_size;
    // A change of palette_wanted takes effect at the next refresh_image, not at once.
    i16 palette_wanted, palette_in_use;
    bool drawing;
    u32 stroke_start_time, last_stroke_time;
    i16 stroke_count;
    // The extra pair leaves room for the 0, 0 end point that send_stroke writes after a full
    // stroke.
    u8 stroke[OVERHEAD_MAP_MAXIMUM_STROKE_POINTS + 1][2];
    i16 mark_count;
    // Lines of all players in one list of x, y byte pairs, oldest first; a 0, 0 pair separates one
    // line from the next.
    u8 marks[OVERHEAD_MAP_MAXIMUM_MARK_POINTS][2];
    world_point2d target;
    i16 dot_count;
    dot dots[OVERHEAD_MAP_MAXIMUM_DOTS];
    f32 opacity;
    bool spectator;
};

// Allocated once by initialize_overhead_map and then kept; a new map or a dispose resets or
// empties the block but leaves the pointer valid.
overhead_map_globals *globals = nullptr;

u32 game_time_now() { return game_globals ? game_globals->game_time : 0; }

bool film_of_network_game()
{
    return game_globals && game_globals->game_kind == game_kind_film && game_globals->network_game_type != 0;
}

// Fills both palettes, so that switching needs only palette_in_use. A team without a captain or
// player data gets a fixed colour by parity: team 0 green, team 1 red, team 2 green again. Colours
// are read once here, when the map is set up.
void build_palettes()
{
    std::memcpy(globals->palette_a, fixed_colours, sizeof(fixed_colours));
    std::memcpy(globals->palette_b, fixed_colours, 4 * sizeof(palette_colour));
    i16 teams = std::clamp<i16>(get_team_count(), 0, MAXIMUM_PALETTE - 4);
    globals->palette_b_size = i16(4 + teams);
    for (i16 t = 0; t < teams; t++) {
        palette_colour &c = globals->palette_b[4 + t];
        const i16 captain = get_team_captain(t);
        const player_data *leader = captain != NONE ? get_player_data(captain) : nullptr;
        if (leader) {
            c = {leader->appearance.primary_colour[0], leader->appearance.primary_colour[1],
                 leader->appearance.primary_colour[2], 0};
        } else {
            c = fixed_colours[4 + t % 2];
        }
    }
}

// Gives a colour for every index, so callers need no range check. With palette_a in use, index 7
// is out of range: team 3, and 3 % 2 picks fixed colour 5, red. A negative index counts as team 0.
const palette_colour &palette_entry(i16 index)
{
    if (globals->palette_in_use == 1) {
        if (index >= 0 && index < globals->palette_b_size) return globals->palette_b[index];
    } else if (index >= 0 && index < 6) {
        return globals->palette_a[index];
    }
    // Past the palette: a team beyond it takes the fallback team colour.
    const i32 team = std::max(0, index - 4);
    return fixed_colours[4 + team % 2];
}

// ---- the picture ----

i32 mesh_world_width() { return i32(get_mesh_width()) * 512; }
// A mesh cell is 512 world units on a side, which is why positions are divided by 512 elsewhere to
// find their cell.
i32 mesh_world_height() { return i32(get_mesh_height()) * 512; }

// Clears 4, 2, 1 and 1 pixels at both ends of the four outermost rows, top and bottom. It must run
// after copy_image, which rewrites the whole window. On a scrolling map the cleared pixels also
// stop counting as map for pointer_on_map.
void round_window_corners()
{
    static const i32 cut[4] = {4, 2, 1, 1};
    const i32 w = globals->window_width, h = globals->window_height;
    u32 *pixels = globals->window_pixels.data();
    for (i32 row = 0; row < 4 && row < h; row++) {
        for (i32 x = 0; x < cut[row] && x < w; x++) {
            pixels[row * w + x] = 0;
            pixels[row * w + (w - 1 - x)] = 0;
            pixels[(h - 1 - row) * w + x] = 0;
            pixels[(h - 1 - row) * w + (w - 1 - x)] = 0;
        }
    }
}

// Rebuilds the window's pixels. A fixed map is a plain lookup of each byte, because window and
// image have the same size. A scrolling map first centres its window on the camera and then hides
// every pixel whose cell is unexplored.
void copy_image()
{
    const i32 w = globals->window_width, h = globals->window_height;
    u32 *pixels = globals->window_pixels.data();
    const bitmap *source = globals->source;
    if (!globals->scrolling) {
        for (i32 y = 0; y < h; y++) {
            const u8 *row = get_bitmap_row_address(source, 0, y);
            for (i32 x = 0; x < w; x++) pixels[y * w + x] = globals->rgba_table[row[x]];
        }
        return;
    }
    observer_position camera{};
    get_observer_position(&camera);
    const i32 mw = std::max(1, mesh_world_width()), mh = std::max(1, mesh_world_height());
    // Mirrored: a camera at world x 0 maps to the last image column. With a 256 pixel image and a
    // 128 pixel window, cx is 255, cx - 64 is 191, and the clamp brings origin_x to 128, the right
    // end. The clamp's range is valid because the window is at most as large as the image.
    const i32 cx = globals->image_width - 1 - i32(i64(camera.x) * (globals->image_width - 1) / mw);
    const i32 cy = i32(i64(camera.y) * (globals->image_height - 1) / mh);
    globals->origin_x = i16(std::clamp(cx - w / 2, 0, globals->image_width - w));
    globals->origin_y = i16(std::clamp(cy - h / 2, 0, globals->image_height - h));
    // An inverted box that the first explored pixel replaces; if right is still below left after
    // the loops, nothing was explored.
    i32 left = w, top = h, right = -1, bottom = -1;
    for (i32 y = 0; y < h; y++) {
        const i32 iy = y + globals->origin_y;
        const u8 *row = get_bitmap_row_address(source, 0, iy);
        const i32 cell_y = i32(i64(iy) * mh / globals->image_height) / 512;
        for (i32 x = 0; x < w; x++) {
            const i32 ix = x + globals->origin_x;
            // The mirrored mapping backwards, from image column to cell. With 256 columns over 64
            // cells, column 255 gives cell 0 and column 0 gives 255 * 32768 / 256 = 32640, cell
            // 63.
            const i32 cell_x = i32(i64(globals->image_width - 1 - ix) * mw / globals->image_width) / 512;
            if (get_cell_explored(cell_x, cell_y) & 1) {
                pixels[y * w + x] = globals->rgba_table[row[ix]];
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            } else {
                // Zero is fully transparent, and it is also the mark by which pointer_on_map tells
                // hidden map from shown map.
                pixels[y * w + x] = 0;
            }
        }
    }
    if (right >= left) {
        // If the explored columns are 10 to 19 in a window of 128, the shift is (128 - 10) / 2 -
        // 10 = 49, which moves them to 59 to 68, around the middle.
        globals->centring_x = i16((w - (right - left + 1)) / 2 - left);
        globals->centring_y = i16((h - (bottom - top + 1)) / 2 - top);
    } else {
        globals->centring_x = globals->centring_y = 0;
    }
}

void send_stroke(bool released);

// Brings everything that changes at intervals up to date together: the pending stroke goes out, a
// wanted palette takes over and the pixels are rebuilt. pixels_changed then tells
// overhead_map_draw to renew the texture.
void refresh_image(u32 frame_counter)
{
    send_stroke(false);
    if (globals->palette_wanted != globals->palette_in_use) globals->palette_in_use = globals->palette_wanted;
    copy_image();
    round_window_corners();
    const u32 now = game_time_now();
    // The blink follows game time alone. Refreshes caused by the frame counter while game time
    // stands still leave the phase as it is.
    if (now - globals->last_refresh_time >= REFRESH_INTERVAL) {
        globals->blink_phase++;
        globals->last_refresh_time = now;
    }
    globals->last_refresh_frame = frame_counter;
    globals->refreshed_once = true;
    globals->pixels_changed = true;
}

// The callback given to opengl_new_texture, which itself receives no pixels. It reads
// window_pixels, so that buffer has to keep its contents after the refresh; with no state or an
// empty buffer it uploads nothing.
void upload_window(opengl_texture *texture)
{
    if (!globals || globals->window_pixels.empty()) return;
    opengl_upload_texture(texture, globals->window_pixels.data(), globals->window_width, globals->window_height,
                          GL_RGBA, 8, 8, false, false, false, false, 0);
}

// Releases the texture and pixels and switches the map off, but keeps the state block. The source
// bitmap is only borrowed from the collection, so its pointer is dropped and not freed.
void free_map_buffers()
{
    if (globals->texture) opengl_delete_texture(globals->texture);
    globals->texture = nullptr;
    globals->window_pixels.clear();
    globals->window_pixels.shrink_to_fit();
    globals->source = nullptr;
    globals->active = false;
}

// ---- mapping ----

// Window pixel of a screen point; false outside the window.
bool screen_to_window(i32 px, i32 py, i32 *x, i32 *y)
{
    // This test also guards the divisions below: before the first draw the scales are 0, but the
    // rectangle is empty too, so every point is turned away here.
    if (px < globals->screen_left || px >= globals->screen_right || py < globals->screen_top ||
        py >= globals->screen_bottom)
        return false;
    *x = i32((px - globals->screen_left) / globals->scale_x);
    *y = i32((py - globals->screen_top) / globals->scale_y);
    // Tested again because the screen rectangle was cut to whole pixels, so the division can still
    // land just past the last window pixel.
    return *x >= 0 && *y >= 0 && *x < globals->window_width && *y < globals->window_height;
}

// On a scrolling map a transparent pixel counts as off the map, so a click on unexplored ground is
// not taken by it. On a fixed map the whole rectangle counts, transparent pixels included.
bool pointer_on_map(i32 px, i32 py)
{
    i32 x, y;
    if (!screen_to_window(px, py, &x, &y)) return false;
    if (globals->scrolling && !globals->window_pixels[std::size_t(y * globals->window_width + x)]) return false;
    return true;
}

// Inverse of the drawing transform, for a point already accepted by pointer_on_map, since it
// divides by the scales. With a 128 pixel image at scale 2, a mesh 32768 wide and origin 0, the
// window's left edge gives 32767 and a point 128 screen pixels further gives 32768 - 16384 - 1 =
// 16383. The clamp keeps the result on the mesh.
world_point2d screen_to_world(i32 px, i32 py)
{
    const double sx = globals->scale_x, sy = globals->scale_y;
    const double mw = mesh_world_width(), mh = mesh_world_height();
    const double x = mw - (px - globals->screen_left + globals->origin_x * sx) * mw / (globals->image_width * sx) - 1;
    const double y = mh * (py - globals->screen_top + globals->origin_y * sy) / (globals->image_height * sy);
    return {i32(std::clamp(x, 0.0, std::max(0.0, mw - 1))), i32(std::clamp(y, 0.0, std::max(0.0, mh - 1)))};
}

// The window pixel of a world position, not clipped: callers test the range. With a 128 pixel
// image, a mesh 32768 wide and origin 0, world x 16384 gives 128 - 63 - 2 = 63. The 64-bit
// operands keep the products from overflowing.
void world_to_dot(i32 wx, i32 wy, i32 *x, i32 *y)
{
    const i64 mw = std::max(1, mesh_world_width()), mh = std::max(1, mesh_world_height());
    const i64 w = globals->image_width, h = globals->image_height;
    *x = i32(w - globals->origin_x - (w - 1) * wx / mw - 2);
    *y = i32((h - 1) * wy / mh - globals->origin_y);
}

// ---- strokes and marks ----

// Image pixels kept in a byte: an axis over 256 pixels keeps half.
u8 pack_axis(i32 pixel, i32 size) { return u8(std::clamp(size > 256 ? pixel / 2 : pixel, 0, 255)); }
// The halved form loses the lowest bit: pixel 301 on an axis of 400 is packed as 150 and comes
// back as 300.
i32 unpack_axis(u8 value, i32 size) { return size > 256 ? value * 2 : value; }

// Adds points at the end and lets the oldest fall out when the list is full, so the newest lines
// survive. A batch larger than the whole list is first cut to its own last points.
void append_marks(i32 count, const u8 *points)
{
    if (count <= 0 || !points) return;
    if (count > OVERHEAD_MAP_MAXIMUM_MARK_POINTS) {
        points += 2 * (count - OVERHEAD_MAP_MAXIMUM_MARK_POINTS);
        count = OVERHEAD_MAP_MAXIMUM_MARK_POINTS;
    }
    // With room for 100 points, 90 held and 20 new, drop is 10: the last 80 move to the front and
    // the new ones follow. The ranges may overlap, hence memmove.
    const i32 drop = std::max(0, globals->mark_count + count - OVERHEAD_MAP_MAXIMUM_MARK_POINTS);
    if (drop) {
        std::memmove(globals->marks, globals->marks[drop], 2 * std::size_t(globals->mark_count - drop));
        globals->mark_count = i16(globals->mark_count - drop);
    }
    std::memcpy(globals->marks[globals->mark_count], points, 2 * std::size_t(count));
    globals->mark_count = i16(globals->mark_count + count);
}

// Sends the stroke with an end point; a pause restarts it from its last point
// so that the line goes on, a release restarts it empty.
void send_stroke(bool released)
{
    // A lone first point is no line yet: a pause keeps it.
    if (!released && globals->stroke_count <= 1) return;
    if (globals->stroke_count > 0) {
        const i16 count = globals->stroke_count;
        // Saved before the reset below so that the next piece can start where this one ended and
        // no gap shows between them.
        u8 last[2] = {globals->stroke[count - 1][0], globals->stroke[count - 1][1]};
        globals->stroke[count][0] = globals->stroke[count][1] = 0;
        // A single point makes no line, so on release it is dropped without a command. Otherwise
        // the end point is counted in both calls, which keeps this line apart from whatever is
        // appended next.
        if (count > 1) {
            issue_overhead_map_mark_command(0, i16(count + 1), &globals->stroke[0][0]);
            append_marks(count + 1, &globals->stroke[0][0]);
        }
        globals->stroke_count = 0;
        if (!released && count > 1) {
            globals->stroke[0][0] = last[0], globals->stroke[0][1] = last[1];
            globals->stroke_count = 1;
        }
    }
    if (released) globals->stroke_count = 0;
}

// Stores image pixels and not window pixels, so the line stays on its place in the map when the
// window scrolls.
void add_stroke_point(i32 window_x, i32 window_y)
{
    const i32 ix = window_x + globals->origin_x, iy = window_y + globals->origin_y;
    u8 point[2] = {pack_axis(ix, globals->image_width), pack_axis(iy, globals->image_height)};
    // The pair 0, 0 is reserved as the separator between lines, so a real point in that corner
    // moves one step to the right.
    if (!point[0] && !point[1]) point[0] = 1;
    const u32 now = game_time_now();
    // A full stroke takes no more points until send_stroke empties it.
    if (globals->stroke_count >= OVERHEAD_MAP_MAXIMUM_STROKE_POINTS) return;
    if (globals->stroke_count > 0) {
        const u8 *previous = globals->stroke[globals->stroke_count - 1];
        const i32 dx = unpack_axis(point[0], globals->image_width) - unpack_axis(previous[0], globals->image_width);
        const i32 dy = unpack_axis(point[1], globals->image_height) - unpack_axis(previous[1], globals->image_height);
        const i32 distance = std::max(std::abs(dx), std::abs(dy));
        // Thins out the points by the larger axis distance: 11 pixels or more is taken at once, 3
        // to 10 only when game time has advanced since the last point, less than 3 not at all. A
        // move of 5 by 2 within the same tick is therefore skipped.
        if (!(distance >= 11 || (distance >= 3 && now > globals->last_stroke_time))) return;
    } else {
        globals->stroke_start_time = now;
    }
    globals->stroke[globals->stroke_count][0] = point[0];
    globals->stroke[globals->stroke_count][1] = point[1];
    globals->stroke_count++;
    globals->last_stroke_time = now;
}

// ---- dots ----

i32 colour_rank(i16 colour)
{
    // A lower rank is sorted, and so drawn, first and may be covered by higher ones. Team colours
    // from index 6 up all fall to the default rank.
    switch (colour) {
    case colour_own: return 0;
    case colour_enemy: return 1;
    case colour_special: return 2;
    case colour_friendly: return 3;
    default: return 4;
    }
}

// The object index settles equal ranks, so overlapping dots keep the same order from frame to
// frame.
bool dot_before(const dot &a, const dot &b)
{
    const i32 ra = colour_rank(a.colour), rb = colour_rank(b.colour);
    return ra != rb ? ra < rb : a.object_index < b.object_index;
}

bool enemies_shown()
{
    if (!game_globals) return false;
    return (game_globals->flags.load() & 0x4000) || film_of_network_game();
}

// Rebuilds the dot list on every draw from the monsters in play, picks each one's colour and sorts
// the result. The search stops when the list is full, so with too many units the highest monster
// indices are left out.
void collect_dots()
{
    globals->dot_count = 0;
    const bool by_team = globals->palette_in_use == 1 || globals->spectator;
    for (i16 i = 0; i < MAXIMUM_MONSTERS && globals->dot_count < OVERHEAD_MAP_MAXIMUM_DOTS; i++) {
        const monster_data *unit = get_monster(i);
        if (!unit || (unit->flags & MONSTER_FLAG_OUT_OF_PLAY) || unit->object < 0) continue;
        const object_data *object = get_object(unit->object);
        if (!object) continue;
        if ((object->flags & 0x200) || (unit->flags2 & MONSTER_FLAG2_INVISIBLE)) continue;
        // Neutral and non-combatant kinds are scenery to the map.
        const monster_definition *definition = get_monster_definition(unit->definition_index);
        if (definition && (definition->class_ == 5 || definition->class_ == 6)) continue;
        const u8 relation = get_monster_relation_flags(i);
        i16 colour;
        // Relation bit 0x2 puts a unit on the friendly side, where 0x4 with the 0x10000000 unit
        // flag clear makes it own. Units without 0x2 are dropped unless enemies are shown or the
        // viewer is a spectator.
        if (relation & 0x2) {
            colour = (relation & 0x4) && !(unit->flags & 0x10000000) ? colour_own : colour_friendly;
        } else {
            if (!enemies_shown() && !globals->spectator) continue;
            if (object->flags & 0x8000080) continue;
            colour = colour_enemy;
        }
        // The team's own colour replaces the one chosen above; a unit with no team, a negative
        // number, keeps it.
        if (by_team && unit->team >= 0) colour = i16(4 + unit->team);
        // With game flag 0x4 set, a unit that lacks relation bit 0x2 also needs its cell to be
        // visible now.
        if (game_globals && (game_globals->flags.load() & 0x4) && !(relation & 0x2)) {
            const i32 cell_x = object->position.x / 512, cell_y = object->position.y / 512;
            if (!(get_cell_visibility(cell_x, cell_y) & 1)) continue;
        }
        globals->dots[globals->dot_count++] = {unit->object, colour};
    }
    heap_sort(globals->dots, globals->dot_count, i32(sizeof(dot)), [](const void *a, const void *b) -> i32 {
        const dot &x = *static_cast<const dot *>(a), &y = *static_cast<const dot *>(b);
        return dot_before(x, y) ? -1 : dot_before(y, x) ? 1 : 0;
    });
}

// ---- drawing ----

struct quad_batch {
    std::vector<f32> vertices;
    std::vector<u8> colours;
    // Adds four corners in order round the rectangle and one colour for each. draw_untextured
    // counts vertices from the positions alone, so the two arrays must grow together: 8 floats
    // with 16 bytes.
    void add(f32 x0, f32 y0, f32 x1, f32 y1, const u8 rgba[4])
    {
        const f32 corners[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
        vertices.insert(vertices.end(), corners, corners + 8);
        for (i32 i = 0; i < 4; i++) colours.insert(colours.end(), rgba, rgba + 4);
    }
};

// Opacity goes only into the alpha byte: 0.75 gives 191.
void colour_bytes(i16 index, f32 opacity, u8 out[4])
{
    const palette_colour &c = palette_entry(index);
    out[0] = u8(c.red >> 8), out[1] = u8(c.green >> 8), out[2] = u8(c.blue >> 8);
    out[3] = u8(std::clamp(255.0f * opacity, 0.0f, 255.0f));
}

// Shared by dots, icons and lines; mode says how the vertices are grouped. It expects the
// translation and scales set by overhead_map_draw, and an empty list draws nothing.
void draw_untextured(i32 mode, const std::vector<f32> &vertices, const std::vector<u8> &colours)
{
    if (vertices.empty()) return;
    const i32 count = i32(vertices.size() / 2);
    // Window pixels to screen pixels; the model view holds the window's corner.
    static std::vector<f32> scaled;
    // The buffer is static, so its memory is reused from call to call; each call overwrites the
    // previous vertices.
    scaled.resize(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); i += 2) {
        scaled[i] = vertices[i] * globals->scale_x;
        scaled[i + 1] = vertices[i + 1] * globals->scale_y;
    }
    opengl_set_texture(0, nullptr);
    opengl_clear_texcoord_array(0);
    opengl_set_vertex_array(2, GL_FLOAT, 0, scaled.data());
    opengl_set_color_array(4, GL_UNSIGNED_BYTE, 0, colours.data());
    opengl_commit_state();
    opengl_draw_arrays(mode, 0, count, count);
}

// Window pixel of a point held in bytes.
void mark_to_window(const u8 *point, f32 *x, f32 *y)
{
    *x = f32(unpack_axis(point[0], globals->image_width) - globals->origin_x);
    *y = f32(unpack_axis(point[1], globals->image_height) - globals->origin_y);
}

// Joins neighbouring points but skips any pair that touches a 0, 0 separator: A, B, 0, C, D gives
// the lines A-B and C-D. The added half pixel puts the ends on pixel centres.
void add_segments(const u8 (*points)[2], i32 count, f32 opacity, std::vector<f32> &vertices, std::vector<u8> &colours)
{
    u8 rgba[4];
    colour_bytes(colour_lines, opacity, rgba);
    for (i32 i = 1; i < count; i++) {
        const u8 *a = points[i - 1], *b = points[i];
        if ((!a[0] && !a[1]) || (!b[0] && !b[1])) continue;
        f32 x0, y0, x1, y1;
        mark_to_window(a, &x0, &y0);
        mark_to_window(b, &x1, &y1);
        const f32 line[4] = {x0 + 0.5f, y0 + 0.5f, x1 + 0.5f, y1 + 0.5f};
        vertices.insert(vertices.end(), line, line + 4);
        for (i32 k = 0; k < 2; k++) colours.insert(colours.end(), rgba, rgba + 4);
    }
}

// The flags as 6 x 6 icons that swap set and clear pixels with the blink phase.
void draw_flags(f32 opacity)
{
    static const u8 resting[6] = {0x3F, 0x3F, 0x33, 0x33, 0x3F, 0x3F};
    static const u8 carried[6] = {0x33, 0x33, 0x0C, 0x0C, 0x33, 0x33};
    flag_map_entry entries[64];
    const i16 count = get_flag_map_entries(entries, 64);
    const bool by_team = globals->palette_in_use == 1;
    const i64 mw = std::max(1, mesh_world_width()), mh = std::max(1, mesh_world_height());
    const i64 w = globals->image_width, h = globals->image_height;
    quad_batch icons;
    for (i16 i = 0; i < count; i++) {
        const flag_map_entry &flag = entries[i];
        if (flag.hidden) continue;
        const object_data *object = flag.object >= 0 ? get_object(flag.object) : nullptr;
        if (!object) continue;
        if ((object->flags & (1u << 26)) && (get_cell_visibility(object->position.x / 512, object->position.y / 512) & 1))
            continue;
        // The offsets centre the icon on the spot world_to_dot would give: where a dot lands on
        // column 63, this gives 60 and the icon covers 60 to 65.
        const i32 x = i32(w - globals->origin_x - (w - 1) * object->position.x / mw - 5);
        const i32 y = i32((h - 1) * object->position.y / mh - globals->origin_y - 3);
        // Icons are not clipped; one that would cross the window's edge is left out whole.
        if (x < 0 || y < 0 || x + 6 > globals->window_width || y + 6 > globals->window_height) continue;
        // A flag with no holder stays in the special colour. A held one takes its team's colour,
        // or own or enemy when the team palette is not in use.
        i16 colour = colour_special;
        if (flag.holder >= 0) {
            if (by_team) colour = i16(4 + flag.holder);
            else colour = flag.holder == local_team_index ? colour_own : colour_enemy;
        }
        u8 rgba[4];
        colour_bytes(colour, opacity, rgba);
        const u8 *pattern = flag.carried ? carried : resting;
        // On an even phase the pattern's set bits are drawn, on an odd one its clear bits, which
        // makes the icon blink.
        const bool odd = globals->blink_phase & 1;
        for (i32 row = 0; row < 6; row++)
            for (i32 bit = 0; bit < 6; bit++)
                if (bool(pattern[row] >> bit & 1) != odd)
                    icons.add(f32(x + bit), f32(y + row), f32(x + bit + 1), f32(y + row + 1), rgba);
    }
    draw_untextured(GL_QUADS, icons.vertices, icons.colours);
}

// Like the dots' mapping but clamped on each axis, so a corner outside the window is held at its
// edge and the outline stays inside.
void outline_point(i32 wx, i32 wy, f32 *x, f32 *y)
{
    const i64 mw = std::max(1, mesh_world_width()), mh = std::max(1, mesh_world_height());
    const i64 w = globals->image_width, h = globals->image_height;
    const i64 px = (w - globals->origin_x) - i64(wx) * (w - 1) / mw;
    const i64 py = i64(wy) * (h - 1) / mh - globals->origin_y;
    *x = f32(std::clamp<i64>(px, 0, globals->window_width - 1));
    *y = f32(std::clamp<i64>(py, 0, globals->window_height - 1));
}

// Draws the ground ahead of the camera as a four-sided figure. The corner offsets are turned by
// the facing and scaled back by 14 bits, because 16384 in the tables stands for 1.
void draw_outline(f32 opacity)
{
    observer_position camera{};
    get_observer_position(&camera);
    const i32 index = angle_to_table_index(camera.facing);
    const i64 c = cosine_table[index], s = sine_table[index];
    // In cells of 512 units, the far edge lies 30 ahead and is 30 wide, the near edge 5 behind and
    // 14 wide. The side signs run round the figure, so joining neighbours gives an outline that
    // does not cross itself.
    const i32 forward[4] = {15360, 15360, -2560, -2560};
    const i32 side[4] = {7680, -7680, -3584, 3584};
    f32 corners[4][2];
    for (i32 k = 0; k < 4; k++) {
        const i32 x = camera.x + i32((c * forward[k] - s * side[k]) >> 14);
        const i32 y = camera.y + i32((s * forward[k] + c * side[k]) >> 14);
        outline_point(x, y, &corners[k][0], &corners[k][1]);
    }
    static const i32 order[4] = {0, 1, 2, 3};
    std::vector<f32> vertices;
    std::vector<u8> colours;
    u8 rgba[4];
    colour_bytes(colour_outline, opacity, rgba);
    for (i32 k = 0; k < 4; k++) {
        const f32 *a = corners[order[k]], *b = corners[order[(k + 1) % 4]];
        const f32 line[4] = {a[0] + 0.5f, a[1] + 0.5f, b[0] + 0.5f, b[1] + 0.5f};
        vertices.insert(vertices.end(), line, line + 4);
        for (i32 i = 0; i < 2; i++) colours.insert(colours.end(), rgba, rgba + 4);
    }
    draw_untextured(GL_LINES, vertices, colours);
}

}  // namespace

// Can be called repeatedly; only the first call allocates, with every field zero.
void initialize_overhead_map()
{
    if (!globals) globals = new overhead_map_globals();
}

// Resets all state, then accepts the map's picture step by step. Each early return leaves active
// false, so a level without a usable picture simply has no overhead map.
void initialize_overhead_map_for_new_map()
{
    initialize_overhead_map();
    // Has to come before the reset, which would overwrite the only pointer to the texture.
    if (globals->texture) opengl_delete_texture(globals->texture);
    *globals = overhead_map_globals();
    globals->collection = NONE;
    const mesh_header *header = get_mesh_header();
    if (!header || header->collection_tag == NONE_TAG) return;
    const i16 collection = get_collection(header->collection_tag);
    if (collection == NONE || !collection_sequence_valid(collection, 0)) return;
    i16 origin[2], key[2];
    const bitmap *image = get_sequence_bitmap(collection, 0, 0, 0, origin, key);
    // copy_image reads one byte per pixel straight from the rows, so only unpacked 8-bit pictures
    // within the size limit will do.
    if (!image || image->width < 1 || image->height < 1 || image->width > OVERHEAD_MAP_MAXIMUM_IMAGE_SIZE ||
        image->height > OVERHEAD_MAP_MAXIMUM_IMAGE_SIZE || image->bits_per_pixel != 8 ||
        (image->flags & BITMAP_RUN_LENGTH))
        return;
    const color_table *table = static_cast<const color_table *>(get_collection_color_table(collection, 0));
    if (!table) return;

    const u32 mesh_flags = get_mesh_header_flags();
    globals->collection = collection;
    globals->source = image;
    globals->image_width = image->width;
    globals->image_height = image->height;
    globals->scrolling = (mesh_flags & MESH_FLAG_SCROLLING_OVERHEAD_MAP) != 0;
    const bool whole = (mesh_flags & MESH_FLAG_WHOLE_OVERHEAD_MAP) != 0;
    // A scrolling 256 pixel image gets a window of 128, a scrolling one of 100 keeps 100, and a
    // fixed map uses the full size.
    globals->window_width = globals->scrolling && !whole ? i16(std::min<i32>(WINDOW_LIMIT, image->width)) : image->width;
    globals->window_height =
        globals->scrolling && !whole ? i16(std::min<i32>(WINDOW_LIMIT, image->height)) : image->height;
    for (i32 i = 0; i < 256; i++) {
        // Indices beyond the colour table become transparent, so a stray pixel value does not read
        // past the table.
        if (u32(i) >= std::min<u32>(table->color_count, 256)) {
            globals->rgba_table[i] = 0;
            continue;
        }
        const rgb_color &c = table->colors[i];
        const u8 bytes[4] = {u8(c.red >> 8), u8(c.green >> 8), u8(c.blue >> 8), 255};
        // Copied as bytes so that the order in memory is R, G, B, A, as the GL_RGBA upload
        // expects, whatever the machine's byte order.
        std::memcpy(&globals->rgba_table[i], bytes, 4);
    }
    globals->rgba_table[0] = 0;
    globals->window_pixels.assign(std::size_t(globals->window_width) * globals->window_height, 0);

    build_palettes();
    // A network game with no local player is being watched: every side's dots are shown, in team
    // colours.
    globals->spectator = game_globals && game_globals->game_kind == game_kind_network && local_player_index == NONE;
    const bool team_colours = film_of_network_game() || globals->spectator;
    // Both are set together so that the very first refresh already has the right palette.
    globals->palette_wanted = globals->palette_in_use = team_colours ? 1 : 0;
    globals->active = true;
}

void dispose_overhead_map()
{
    if (globals) free_map_buffers();
}

// Starts a fade in or out; the end of the fade is reached in overhead_map_handle_input. Asking for
// the state already held or under way leaves state and steps unchanged.
void set_overhead_map_open(bool open)
{
    // A map without a usable picture has no overhead map: it would stand
    // "opening" for ever and never be drawn.
    if (!globals || !globals->active) return;
    u16 &state = globals->open_state;
    if (open) {
        if (state == overhead_map_hidden) state = overhead_map_opening, globals->steps = 0;
        else if (state == overhead_map_closing) state = overhead_map_opening, globals->steps = 14 - std::min<u32>(globals->steps, 14);
    } else {
        if (state == overhead_map_opening) {
            // Turning round in mid-fade mirrors the step count so that the opacity does not jump.
            // Closing at step 4 and reopening gives 10, and the input call's own increment makes
            // it 11, where the opening formula yields practically the same opacity.
            state = overhead_map_closing, globals->steps = 14 - std::min<u32>(globals->steps, 14);
        } else if (state == overhead_map_open) {
            state = overhead_map_closing, globals->steps = 0;
            // Sent only from the fully open state, which pairs it with the true sent when the fade
            // in completes; a map closed while still opening had not been announced.
            note_overhead_map_open(false);
            if (globals->drawing) set_overhead_map_drawing(false);
        }
    }
    // Empties the rectangle, so the pointer is off the map until the next draw sets it again.
    globals->screen_left = globals->screen_right = globals->screen_top = globals->screen_bottom = 0;
}

// True only when fully faded in, not while opening or closing.
bool overhead_map_is_open() { return globals && globals->open_state == overhead_map_open; }

// The pending stroke is sent before the mode changes, so its points go out ahead of the mark
// command that starts drawing.
void set_overhead_map_drawing(bool on)
{
    if (!globals) return;
    send_stroke(true);
    globals->drawing = on;
    if (on) issue_overhead_map_mark_command(1, 0, nullptr);
}

// Handles one input record: toggling, pointer work, then one fade step. Returns true when the
// press was used for a camera move or for drawing; setting a target leaves the result false, and
// the caller fetches it through get_overhead_map_target.
bool overhead_map_handle_input(action_queue_record *record)
{
    if (!globals || !globals->active || !record) return false;
    bool consumed = false;
    // Pressing during a fade reverses it: closing turns to opening, and opening to closing.
    if (test_action_bit(record, 30))
        set_overhead_map_open(globals->open_state == overhead_map_hidden || globals->open_state == overhead_map_closing);
    // A target lasts until the next call only.
    globals->target_set = false;
    if (globals->open_state != overhead_map_hidden) {
        const bool primary = test_action_bit(record, primary_button);
        const bool held = primary || test_action_bit(record, secondary_button);
        if (!held) {
            globals->drag_mode = 0;
            send_stroke(true);
        } else {
            const bool on_map = pointer_on_map(record->cursor_x, record->cursor_y);
            // Decided once at the start of a press and kept until release. A drag that began
            // elsewhere is ignored when it crosses the map, and one that began on the map pauses
            // while it is outside.
            if (globals->drag_mode == 0) globals->drag_mode = on_map ? 2 : 1;
            if (globals->drag_mode == 2 && on_map) {
                if (!globals->drawing) {
                    const world_point2d point = screen_to_world(record->cursor_x, record->cursor_y);
                    // Tested first, so a primary click with the option modifier sets a target and
                    // does not move the camera.
                    if ((test_action_bit(record, primary_click) && test_action_bit(record, option_modifier)) ||
                        test_action_bit(record, secondary_click)) {
                        globals->target = point;
                        globals->target_set = true;
                    } else if (primary && !test_action_bit(record, option_modifier)) {
                        observer_position position{};
                        get_observer_position(&position);
                        // Only x and y change; the rest of the observer's position, such as its
                        // facing, is passed back as read.
                        position.x = point.x, position.y = point.y;
                        move_observer_to(&position);
                        consumed = true;
                    }
                } else if (primary) {
                    i32 x, y;
                    if (screen_to_window(record->cursor_x, record->cursor_y, &x, &y)) add_stroke_point(x, y);
                    consumed = true;
                }
            }
        }
    }
    // Counts in every state, so a map left open runs far past the fade length; the closing branch
    // starts again from 0 and drawing caps the value.
    globals->steps++;
    if (globals->steps >= OVERHEAD_MAP_FADE_STEPS) {
        if (globals->open_state == overhead_map_opening) {
            globals->open_state = overhead_map_open, globals->steps = 0;
            note_overhead_map_open(true);
        } else if (globals->open_state == overhead_map_closing) globals->open_state = overhead_map_hidden, globals->steps = 0;
    }
    return consumed;
}

// The two coordinates are ignored: the point was worked out when the input record was handled.
// point may be null when only the answer is wanted.
bool get_overhead_map_target(i16, i16, world_point2d *point)
{
    if (!globals || !globals->active || !globals->target_set) return false;
    if (point) *point = globals->target;
    return true;
}

// The player number is only checked to be 0 to 15, not stored, so lines carry no owner and all get
// the same colour.
void add_overhead_map_mark_points(i16 player, i16 count, const u8 *points)
{
    if (!globals || player < 0 || player > 15 || count <= 0) return;
    append_marks(count, points);
}

// Drops the stroke in progress as well, so none of it is sent later. A nonzero send also issues
// the clearing as a command.
void clear_overhead_map_marks(i16 send)
{
    if (!globals) return;
    globals->mark_count = 0;
    globals->stroke_count = 0;
    if (send) issue_overhead_map_mark_command(2, 0, nullptr);
}

// Works out the fade, refreshes the pixels if due, places the window and then draws in layers:
// picture, dots, flags, lines, outline. The order matters because depth testing is set to let
// everything through, so later layers cover earlier ones.
void overhead_map_draw(const render_view *view)
{
    if (!globals || !view || (view->flags & 0x400) || !globals->active ||
        globals->open_state == overhead_map_hidden || globals->window_pixels.empty())
        return;

    const i32 s = i32(std::min<u32>(globals->steps, OVERHEAD_MAP_FADE_STEPS));
    // Transparency in 65536ths, t for the picture and u for the marks. The picture ends at 0.75
    // opacity and the marks at 1. At opening step 5, t is 65535 - 16383 = 49152, opacity 0.25, and
    // u is 65535 - 21845 = 43690, about 0.33.
    i32 t = s * 49151 / 15, u = s * 65535 / 15;
    switch (globals->open_state) {
    case overhead_map_opening: t = 65535 - t, u = 65535 - u; break;
    case overhead_map_open: t = 16384, u = 0; break;
    default: t = t + 16384; break;
    }
    const f32 picture_opacity = std::max(0.0f, f32(65536 - t) / 65536.0f);
    const f32 mark_opacity = std::max(0.0f, f32(65536 - u) / 65536.0f);
    globals->opacity = picture_opacity;

    // Unsigned subtraction keeps these tests right when a counter wraps round.
    if (!globals->refreshed_once || view->frame_counter - globals->last_refresh_frame >= REFRESH_INTERVAL ||
        game_time_now() - globals->last_refresh_time >= REFRESH_INTERVAL)
        refresh_image(view->frame_counter);

    GLint viewport[4] = {0, 0, 0, 0};
    gl.get_integerv(GL_VIEWPORT, viewport);
    const i32 screen_width = viewport[2], screen_height = viewport[3];
    if (screen_width <= 0 || screen_height <= 0) return;
    // Window pixels are laid out for a 1024 by 768 screen: at 2048 by 1536 each covers 2 by 2
    // screen pixels.
    globals->scale_x = f32(screen_width) / 1024.0f;
    globals->scale_y = f32(screen_height) / 768.0f;

    opengl_begin_screen_space(screen_width, screen_height);

    opengl_set_depth(0, GL_ALWAYS);
    opengl_set_alpha_test(GL_GREATER, 0.0f);
    opengl_set_cull(-1);
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_clear_color_array();
    opengl_clear_vertex_array();
    opengl_clear_normal_array();
    opengl_clear_texcoord_array(1);
    opengl_set_texture(1, nullptr);
    opengl_set_texture_env(0, GL_MODULATE);

    const f32 right = f32(view->screen_right > view->screen_left ? view->screen_right : screen_width) +
                      globals->centring_x - 17;
    const f32 top = f32(get_top_bars_bottom() + globals->centring_y - 1);
    const f32 width = globals->window_width * globals->scale_x, height = globals->window_height * globals->scale_y;
    const f32 left = right - width;
    // Stored for the pointer functions, so input is matched against the place where the map was
    // last drawn.
    globals->screen_left = i16(left), globals->screen_top = i16(top);
    globals->screen_right = i16(right), globals->screen_bottom = i16(top + height);

    // From here on vertices are relative to the window's corner; draw_untextured depends on it.
    gl.translatef(left, top, 0);

    // The picture.
    if (!globals->texture)
        globals->texture = opengl_new_texture(globals->window_width, globals->window_height, nullptr, upload_window, nullptr);
    else if (globals->pixels_changed)
        opengl_unload_texture(globals->texture);
    globals->pixels_changed = false;
    if (globals->texture) {
        const f32 quad[8] = {0, 0, width, 0, width, height, 0, height};
        static const f32 coordinates[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        u8 colours[16];
        for (i32 i = 0; i < 4; i++) {
            // White vertices leave the picture's colours unchanged under GL_MODULATE, so only the
            // alpha fades it.
            colours[4 * i] = colours[4 * i + 1] = colours[4 * i + 2] = 255;
            colours[4 * i + 3] = u8(std::clamp(255.0f * picture_opacity, 0.0f, 255.0f));
        }
        opengl_set_texture(0, globals->texture);
        opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, coordinates);
        opengl_set_vertex_array(2, GL_FLOAT, 0, quad);
        opengl_set_color_array(4, GL_UNSIGNED_BYTE, 0, colours);
        opengl_commit_state();
        opengl_draw_arrays(GL_QUADS, 0, 4, 4);
    }

    // Dots, later colour ranks over earlier ones.
    collect_dots();
    quad_batch dots;
    for (i32 i = 0; i < globals->dot_count; i++) {
        const object_data *object = get_object(globals->dots[i].object_index);
        // The list was just collected, but the object is looked up again and a missing one
        // skipped.
        if (!object) continue;
        i32 x, y;
        world_to_dot(object->position.x, object->position.y, &x, &y);
        // A dot covers 3 by 3 pixels from x - 1 to x + 1, so the last column allowed is the width
        // minus 2.
        if (x < 0 || y < 0 || x >= globals->window_width - 1 || y >= globals->window_height - 1) continue;
        u8 rgba[4];
        colour_bytes(globals->dots[i].colour, mark_opacity, rgba);
        dots.add(f32(x - 1), f32(y - 1), f32(x + 2), f32(y + 2), rgba);
    }
    draw_untextured(GL_QUADS, dots.vertices, dots.colours);
    draw_flags(mark_opacity);

    // Everyone's lines, then the stroke being drawn.
    std::vector<f32> lines;
    std::vector<u8> line_colours;
    // Two calls into one batch: no segment joins the last mark to the first stroke point.
    add_segments(globals->marks, globals->mark_count, mark_opacity, lines, line_colours);
    add_segments(globals->stroke, globals->stroke_count, mark_opacity, lines, line_colours);
    draw_untextured(GL_LINES, lines, line_colours);

    draw_outline(mark_opacity);

    // The colour array still points at memory of finished helpers, so the arrays are cleared
    // before anything else draws.
    opengl_clear_color_array();
    opengl_clear_vertex_array();
    opengl_clear_texcoord_array(0);
    opengl_commit_state();
    opengl_end_screen_space();
}

// A snapshot, all zero before initialisation. The two point lists are not copied: their pointers
// lead into the live state and change with it.
overhead_map_figures get_overhead_map_figures()
{
    overhead_map_figures f{};
    if (!globals) return f;
    f.active = globals->active;
    f.open_state = globals->open_state;
    f.steps = globals->steps;
    f.image_width = globals->image_width, f.image_height = globals->image_height;
    f.window_width = globals->window_width, f.window_height = globals->window_height;
    f.screen_left = globals->screen_left, f.screen_top = globals->screen_top;
    f.screen_right = globals->screen_right, f.screen_bottom = globals->screen_bottom;
    f.dot_count = globals->dot_count;
    f.mark_point_count = globals->mark_count;
    f.mark_points = &globals->marks[0][0];
    f.stroke_point_count = globals->stroke_count;
    f.stroke_points = &globals->stroke[0][0];
    f.palette_in_use = globals->palette_in_use;
    f.palette_size = globals->palette_in_use == 1 ? globals->palette_b_size : 6;
    f.drawing = globals->drawing;
    f.opacity = globals->opacity;
    return f;
}

// Leaves colour untouched when there is no state; any index gives a colour, as in palette_entry.
void get_overhead_map_colour(i16 index, u16 colour[3])
{
    if (!globals) return;
    const palette_colour &c = palette_entry(index);
    colour[0] = c.red, colour[1] = c.green, colour[2] = c.blue;
}

// The result may lie outside the window, since world_to_dot does not clip. On false, x and y are
// not written.
bool get_overhead_map_dot_pixel(i32 world_x, i32 world_y, i32 *x, i32 *y)
{
    if (!globals || !globals->active) return false;
    world_to_dot(world_x, world_y, x, y);
    return true;
}
