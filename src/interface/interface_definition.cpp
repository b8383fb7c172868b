/*
 * Keeps the interface definition of the current map as an index and looks the definition up again
 * on each use, so with no map loaded the getters answer NONE or null. Start-up runs
 * initialize_interface once; each map then goes through initialize_interface_for_new_map, which
 * fills one decal list and one texture per marker kind. Orders add markers to those lists, and
 * draw_world_markers draws, fades and removes them each frame. The selection band and the key help
 * are drawn over the screen through one shared box-filling routine. Fonts are found on first use
 * and remembered until the next reset.
 */
#include "interface/interface_definition.h"

#include "core/game_data.h"
#include "dialogs/bitmaps.h"
#include "dialogs/fonts.h"
#include "dialogs/rectangles.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "dialogs/bitmap_text.h"
#include "foundation/string_lists.h"
#include "interface/action_queue.h"
#include "interface/input_devices.h"
#include "interface/keyboard_configurations.h"
#include "interface/mouse_cursor.h"
#include "platform/opengl_calls.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/frame.h"
#include "render/main_window.h"
#include "render/opengl_state.h"
#include "render/screen.h"
#include "interface/selection.h"
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"
#include "world/sound_definitions.h"
#include "world/interface_definition.h"
#include "sound/sound_manager.h"
#include "render/mesh_decals.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr i32 MARKER_HALF_SIZE = 102;
// The lowest value an i16 can hold, -32768, so no i16 height lies below it.
constexpr i16 MARKER_MINIMUM_HEIGHT = i16(0x8000);

// Record of one fading marker. The kind names the list that owns the decal, so both are needed to
// delete it; created is the game time in ticks from which the age is counted.
struct world_marker {
    i16 kind;
    i16 decal;
    u32 created;
};

struct {
    i16 definition = NONE;
    mesh_decal_list marker_lists[NUMBER_OF_WORLD_MARKER_KINDS];
    // The lists' textures; none without an OpenGL context.
    opengl_texture *marker_textures[NUMBER_OF_WORLD_MARKER_KINDS];
    // True from the end of a successful map start until free_marker_textures, which does nothing
    // while it is false.
    bool marker_lists_ready;
    // Only the first marker_count entries are live. Their order is not kept: a removed entry is
    // overwritten by the last one or by a new marker.
    world_marker markers[MAXIMUM_WORLD_MARKERS];
    i32 marker_count;
} interface_state;

const interface_definition *loaded_interface()
{
    if (interface_state.definition == NONE) return nullptr;
    return static_cast<const interface_definition *>(get_definition(&interface_definitions, interface_state.definition));
}

u32 game_time_now()
{
    // Without game globals the time stands at 0, so markers made then have age 0 and do not fade.
    return game_globals ? game_globals->game_time : 0;
}

mesh_decal *marker_decal(i16 index)
{
    // Turns away NONE as well as indices at or above the array's high mark, so callers can pass a
    // decal index unchecked and test the result for null.
    if (index < 0 || index >= mesh_decal_data_array.high_index) return nullptr;
    return static_cast<mesh_decal *>(get_data_array_element(&mesh_decal_data_array, index));
}

void set_decal_alpha(i16 index, u8 alpha)
{
    if (mesh_decal *decal = marker_decal(index)) {
        u8 bytes[4];
        // The colour is edited as four bytes in memory order, so alpha is the fourth byte whatever
        // the machine's byte order, and the other three stay as they were.
        std::memcpy(bytes, &decal->color, 4);
        bytes[3] = alpha;
        std::memcpy(&decal->color, bytes, 4);
    }
}

void free_marker_textures()
{
    if (!interface_state.marker_lists_ready) return;
    // Cleared first, so a second call, as when dispose_interface follows a map that was already
    // freed, deletes nothing twice.
    interface_state.marker_lists_ready = false;
    for (i32 k = 0; k < NUMBER_OF_WORLD_MARKER_KINDS; k++) {
        mesh_decal_list &list = interface_state.marker_lists[k];
        delete_mesh_decal_list(&list);
        if (interface_state.marker_textures[k]) delete_texture_from_stack(interface_state.marker_textures[k]);
        interface_state.marker_textures[k] = nullptr;
        // The list held the same pointer as marker_textures; leaving it would let a later draw use
        // a deleted texture.
        list.texture = nullptr;
    }
}

// Every stack of 'ingi' up to the sixth holds a texture of its own.
bool marker_stack_complete(i16 stack_index)
{
    if (get_texture_stack_count(stack_index) < NUMBER_OF_WORLD_MARKER_KINDS) return false;
    u32 size = 0;
    const void *data = get_texture_stack_data(stack_index, &size);
    if (!data) return false;
    texture_header header;
    // The marker kind is used directly as the texture's place in the stack, so one gap among the
    // first six fails the whole stack.
    for (i32 k = 0; k < NUMBER_OF_WORLD_MARKER_KINDS; k++)
        if (!find_stack_texture(data, size, k, 0, &header)) return false;
    return true;
}

}  // namespace

void initialize_interface()
{
    // The group must exist before a map starts, since the later functions only make its
    // definitions valid or invalid.
    allocate_definitions(&interface_definitions);
    for (mesh_decal_list &list : interface_state.marker_lists) initialize_mesh_decal_list(&list);
    initialize_mouse_cursor();
}

bool initialize_interface_for_new_map(tag interface_tag)
{
    // Loaded afresh: what it resolved (its marker stack above all) belongs to the last map.
    make_definitions_invalid(&interface_definitions);
    make_definitions_valid(&interface_definitions);
    interface_state.definition = get_definition_index(&interface_definitions, interface_tag);
    if (!definition_is_ready(&interface_definitions, interface_state.definition)) {
        // Back to NONE, so the getters report no interface instead of looking up a definition that
        // is not ready.
        interface_state.definition = NONE;
        report_error(error_data_missing, __FILE__, __LINE__, "interface appearance missing.");
        return false;
    }
    // Also restores the tags of fonts marked as missing, so the new map gets a fresh try at each
    // of them.
    reset_interface_fonts();
    interface_state.marker_count = 0;
    const interface_definition *interface = loaded_interface();
    if (!marker_stack_complete(interface->texture_stack_index)) {
        report_error(error_data_missing, __FILE__, __LINE__, "interface txst lacks needed textures.");
        return false;
    }
    // Must come before the loop: initializing the lists and storing new textures would overwrite
    // the only pointers to the old ones.
    free_marker_textures();  // a map started again without an end of map
    for (i16 k = 0; k < NUMBER_OF_WORLD_MARKER_KINDS; k++) {
        mesh_decal_list &list = interface_state.marker_lists[k];
        initialize_mesh_decal_list(&list);
        // Without an OpenGL context there is no texture, and the markers are kept all the same.
        interface_state.marker_textures[k] =
            new_texture_from_stack(interface->texture_stack_index, k, 0, 8, 8, false, false, false, true, true, 0);
        list.texture = interface_state.marker_textures[k];
    }
    // Set only once each kind has its list and texture, because it lets free_marker_textures
    // delete them.
    interface_state.marker_lists_ready = true;
    reset_mouse_cursor();
    return true;
}

void dispose_interface()
{
    // The markers go first, while the lists that own their decals still exist; the lists and
    // textures follow.
    remove_world_markers();
    free_marker_textures();
    dispose_mouse_cursor();
    make_definitions_invalid(&interface_definitions);
    interface_state.definition = NONE;
    reset_interface_fonts();
}

i16 get_interface_collection()
{
    const interface_definition *interface = loaded_interface();
    return interface ? interface->collection_index : NONE;
}

i16 get_interface_color_table()
{
    const interface_definition *interface = loaded_interface();
    return interface ? interface->color_table_index : NONE;
}

bitmap *get_interface_bitmap(i16 n)
{
    const i16 collection = get_interface_collection();
    return collection == NONE ? nullptr : get_collection_bitmap(collection, n);
}

void get_interface_swatch_color(i16 n, u16 color[4])
{
    // Opaque failure value: white is stored before anything is looked up, so each early return
    // below leaves a usable colour.
    color[0] = color[1] = color[2] = 65535;
    color[3] = 0;
    const i16 collection = get_interface_collection();
    const bitmap *swatches = get_interface_bitmap(0);
    const color_table *table =
        collection == NONE ? nullptr : static_cast<const color_table *>(get_collection_color_table(collection, 0));
    // The swatch row and the colour index come from the tag.
    if (!swatches || !table || n < 0 || n >= swatches->width || swatches->height < 1 || swatches->bits_per_pixel != 8 ||
        (swatches->flags & BITMAP_RUN_LENGTH))
        return;
    // Pixel n of the first row of bitmap 0 is an index into colour table 0. For n = 1 and a pixel
    // holding 7, the colour is the table's entry 7.
    const u8 *row = get_bitmap_row_address(swatches, n, 0);
    // The pixel is checked against the table's own count and against the array's capacity, since a
    // count read from the tag could exceed what the array holds.
    if (!row || *row >= table->color_count || *row >= MAXIMUM_COLOR_TABLE_COLORS) return;
    const rgb_color &c = table->colors[*row];
    color[0] = c.red;
    color[1] = c.green;
    color[2] = c.blue;
    color[3] = c.flags;
}

void (*play_interface_sound_seam)(i16 index) = nullptr;

void play_interface_sound(i16 index)
{
    // Called before the lookup, so an index without a sound is seen by the seam too.
    if (play_interface_sound_seam) play_interface_sound_seam(index);
    const i16 sound = get_interface_sound(index);
    if (sound != NONE) play_sound(sound, NONE, nullptr, 256);
}

// ---------------------------------------------------------------- fonts

namespace {

constexpr i32 INTERFACE_FONT_SLOTS = 5;
constexpr std::array<tag, INTERFACE_FONT_SLOTS> interface_font_tags_at_start = {'k3s1', 'k3s2', 'k3s3', 'k3s4', 'k3s5'};

// Two kinds of NONE: in fonts it means not looked up yet, in tags it means looked up and missing.
// Both arrays share the slot number from interface_font_slot.
struct {
    std::array<tag, INTERFACE_FONT_SLOTS> tags = interface_font_tags_at_start;
    std::array<i16, INTERFACE_FONT_SLOTS> fonts = {NONE, NONE, NONE, NONE, NONE};
} interface_fonts;

i32 interface_font_slot(i16 size_class)
{
    if (size_class == 2) return 0;
    i32 width = get_screen_width(), height = get_screen_height();
    // Only exact sizes match. A 1920 x 1080 screen fits none of them and starts from slot 0, as
    // the smallest screen does.
    auto at = [&](i32 w, i32 h) { return width == w && height == h; };
    if (size_class == 5) {
        if (at(1024, 768)) return 1;
        if (at(1280, 960)) return 2;
        if (at(1600, 1200)) return 3;
        return 0;
    }
    i32 slot = at(800, 600) ? 1 : at(1024, 768) ? 2 : at(1280, 960) ? 3 : at(1600, 1200) ? 4 : 0;
    if (size_class == 6) slot += 1;
    if (size_class == 7) slot += 2;
    // Larger classes stop at the last slot: class 7 at 1280 x 960 gives 3 + 2 = 5, which becomes
    // 4.
    return slot < INTERFACE_FONT_SLOTS - 1 ? slot : INTERFACE_FONT_SLOTS - 1;
}

}  // namespace

i16 get_interface_font(i16 size_class)
{
    i32 slot = interface_font_slot(size_class);
    // Fonts disposed since leave an index that no longer names a loaded font.
    if (interface_fonts.fonts[slot] != NONE && get_font(interface_fonts.fonts[slot])) return interface_fonts.fonts[slot];
    if (interface_fonts.tags[slot] == tag(NONE)) return NONE;
    i16 font = get_font_index(interface_fonts.tags[slot]);
    interface_fonts.fonts[slot] = font;
    // Dropping the tag makes the next call return NONE at once instead of searching again, until
    // reset_interface_fonts restores it.
    if (font == NONE) interface_fonts.tags[slot] = tag(NONE);
    return font;
}

void reset_interface_fonts()
{
    interface_fonts.tags = interface_font_tags_at_start;
    interface_fonts.fonts.fill(NONE);
}

// ---------------------------------------------------------------- world markers

void add_world_marker(i16 kind, const world_point2d &point, bool fades)
{
    if (kind < 0 || kind >= NUMBER_OF_WORLD_MARKER_KINDS) return;
    mesh_decal_list &list = interface_state.marker_lists[kind];
    const i16 decal = new_mesh_decal(&list, MESH_DECAL_PERSISTENT);
    if (decal == NONE) return;
    // The corners run around the square, not row by row. A point at (1000, 1000) gives x and y
    // from 898 to 1102.
    const i32 corners[4][2] = {{point.x - MARKER_HALF_SIZE, point.y - MARKER_HALF_SIZE},
        {point.x + MARKER_HALF_SIZE, point.y - MARKER_HALF_SIZE}, {point.x + MARKER_HALF_SIZE, point.y + MARKER_HALF_SIZE},
        {point.x - MARKER_HALF_SIZE, point.y + MARKER_HALF_SIZE}};
    set_mesh_decal_quad(decal, corners, MARKER_MINIMUM_HEIGHT);
    // White with full alpha shows the texture unchanged; for a fading marker, draw_world_markers
    // later lowers only the alpha byte.
    if (mesh_decal *d = marker_decal(decal)) d->color = 0xFFFFFFFFu;
    // A marker that stays gets no entry in the table, so neither ageing nor remove_world_markers
    // reaches it; it goes when its list is deleted.
    if (!fades) return;
    const world_marker entry = {kind, decal, game_time_now()};
    if (interface_state.marker_count < MAXIMUM_WORLD_MARKERS) {
        interface_state.markers[interface_state.marker_count++] = entry;
        return;
    }
    // Full: the oldest goes, the first of equals.
    i32 oldest = 0;
    // The strict comparison keeps the lowest index among equal times.
    for (i32 i = 1; i < interface_state.marker_count; i++)
        if (interface_state.markers[i].created < interface_state.markers[oldest].created) oldest = i;
    world_marker &replaced = interface_state.markers[oldest];
    // Deleted from the list of its own kind, which may differ from the new marker's, and before
    // the entry is overwritten, since the entry holds the decal's index.
    delete_mesh_decal(&interface_state.marker_lists[replaced.kind], replaced.decal);
    replaced = entry;
}

void remove_world_markers()
{
    for (i32 i = 0; i < interface_state.marker_count; i++) {
        const world_marker &marker = interface_state.markers[i];
        delete_mesh_decal(&interface_state.marker_lists[marker.kind], marker.decal);
    }
    interface_state.marker_count = 0;
}

i32 get_world_marker_count()
{
    return interface_state.marker_count;
}

// Each output pointer may be null when the caller does not want that value. The number n is a
// place in the table and may name another marker after the next draw or add.
bool get_world_marker(i32 n, i16 *kind, i16 *decal, u32 *created)
{
    if (n < 0 || n >= interface_state.marker_count) return false;
    const world_marker &marker = interface_state.markers[n];
    if (kind) *kind = marker.kind;
    if (decal) *decal = marker.decal;
    if (created) *created = marker.created;
    return true;
}

void draw_world_markers()
{
    if (opengl_context_exists()) {
        opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        opengl_set_texture_env(0, GL_MODULATE);
        // Kinds are drawn from the highest down, so kind 0 comes last and blends over those before
        // it.
        for (i32 k = NUMBER_OF_WORLD_MARKER_KINDS - 1; k >= 0; k--) {
            opengl_set_texture(0, interface_state.marker_textures[k]);
            draw_mesh_decals(&interface_state.marker_lists[k], true, nullptr);
        }
    }
    // Ageing runs after the drawing and outside the OpenGL test: a new alpha shows in the next
    // frame, and markers expire even where nothing is drawn.
    const u32 now = game_time_now();
    for (i32 i = 0; i < interface_state.marker_count;) {
        world_marker &marker = interface_state.markers[i];
        // Unsigned subtraction: a creation time later than now wraps to a huge age, and the marker
        // is removed at once.
        const u32 age = now - marker.created;
        if (age <= WORLD_MARKER_LIFETIME) {
            // Age 0 is set apart because the formula would give 256, which wraps to 0 in a byte.
            // Age 1 gives 256 - 12 = 244, age 10 gives 128 and age 20 gives 0.
            set_decal_alpha(marker.decal, age == 0 ? 255 : u8(256 - (age * 256) / WORLD_MARKER_LIFETIME));
            i++;
            continue;
        }
        delete_mesh_decal(&interface_state.marker_lists[marker.kind], marker.decal);
        // The last entry fills the gap and i stays put, so the moved marker is examined in the
        // next round rather than skipped.
        marker = interface_state.markers[--interface_state.marker_count];
    }
}

// ---------------------------------------------------------------- band

void draw_selection_rectangle()
{
    rectangle band;
    if (get_selection_band(&band)) draw_selection_band(band);
}

namespace {

// Boxes (left, top, right, bottom in screen pixels) of one colour over the
// OpenGL screen, untextured, blended as given.
void fill_screen_boxes(const std::array<f32, 4> *boxes, i32 count, const u8 rgba[4], i32 blend_source, i32 blend_destination)
{
    // Paired with opengl_end_screen_space below. The state set in between replaces whatever
    // texture, blend, cull and depth settings the previous drawing left.
    opengl_begin_screen_space(get_screen_width(), get_screen_height());
    opengl_clear_normal_array();
    opengl_set_texture(0, nullptr);
    opengl_set_texture(1, nullptr);
    opengl_clear_texcoord_array(0);
    opengl_clear_texcoord_array(1);
    opengl_set_blend(blend_source, blend_destination);
    opengl_set_alpha_test(GL_ALWAYS, 0);
    opengl_set_cull(-1);
    opengl_set_depth(0, GL_ALWAYS);
    // The vertex and colour arrays are handed over as pointers into these vectors, so they must
    // not grow or go away before the draw call.
    std::vector<f32> positions;
    std::vector<u8> colors;
    std::vector<u16> indices;
    for (i32 i = 0; i < count; i++) {
        const std::array<f32, 4> &r = boxes[i];
        const f32 corners[8] = {r[0], r[1], r[2], r[1], r[2], r[3], r[0], r[3]};
        // Four corners per box make two triangles: box 2 has base 8 and indices 8, 9, 10 and 8,
        // 10, 11. Sixteen-bit indices can address at most 16384 boxes.
        const u16 base = u16(4 * i);
        positions.insert(positions.end(), corners, corners + 8);
        for (i32 v = 0; v < 4; v++) colors.insert(colors.end(), rgba, rgba + 4);
        indices.insert(indices.end(), {base, u16(base + 1), u16(base + 2), base, u16(base + 2), u16(base + 3)});
    }
    opengl_set_vertex_array(2, GL_FLOAT, 0, positions.data());
    opengl_set_color_array(4, GL_UNSIGNED_BYTE, 0, colors.data());
    opengl_commit_state();
    // The highest vertex is 4 * count - 1, so count must be at least 1; both callers see to that.
    opengl_draw_elements(GL_TRIANGLES, 0, 4 * count - 1, i32(indices.size()), GL_UNSIGNED_SHORT, indices.data());
    opengl_unlock_arrays();
    // The arrays are cleared before the vectors are freed on return, so no later draw reads
    // through their pointers.
    opengl_clear_vertex_array();
    opengl_clear_color_array();
    opengl_end_screen_space();
}

}  // namespace

void draw_selection_band(const rectangle &band)
{
    if (!opengl_context_exists()) return;
    const f32 view_width = get_screen_width(), view_height = get_screen_height();
    // The band is clipped to the screen before the edges are built, so a drag past the border
    // still shows an edge there, with one of its two pixels in view.
    const f32 left = band.left < 0 ? 0.0f : band.left, top = band.top < 0 ? 0.0f : band.top;
    const f32 right = band.right > view_width ? view_width : band.right;
    const f32 bottom = band.bottom > view_height ? view_height : band.bottom;
    u16 color[4];
    get_interface_swatch_color(1, color);
    // The high byte of each 16-bit component is kept: 65535 becomes 255.
    const u8 rgba[4] = {u8(color[0] >> 8), u8(color[1] >> 8), u8(color[2] >> 8), 255};
    // The four edges, two pixels wide across each line.
    const std::array<f32, 4> edges[4] = {{{left - 1, top, left + 1, bottom}}, {{left, top - 1, right, top + 1}},
        {{right - 1, top, right + 1, bottom}}, {{left, bottom - 1, right, bottom + 1}}};
    // GL_ONE with GL_ZERO replaces the pixels beneath, so the band is solid and its alpha plays no
    // part.
    fill_screen_boxes(edges, 4, rgba, GL_ONE, GL_ZERO);
}

// ---------------------------------------------------------------- key help

namespace {

// The cells' black at half over the OpenGL screen: the bitmap fill has no
// pixels to blend there.
void fill_screen_cells_at_half(const rectangle *areas, i32 count)
{
    if (!opengl_context_exists() || count <= 0) return;
    // A rectangle is stored top, left, bottom, right, while fill_screen_boxes wants left, top,
    // right, bottom.
    std::vector<std::array<f32, 4>> boxes;
    for (i32 i = 0; i < count; i++)
        boxes.push_back({f32(areas[i].left), f32(areas[i].top), f32(areas[i].right), f32(areas[i].bottom)});
    static const u8 half_black[4] = {0, 0, 0, 128};
    fill_screen_boxes(boxes.data(), count, half_black, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

void draw_key_help(bitmap *destination)
{
    constexpr u16 KEY_HELP_KEY = 8;  // F8
    if (!destination || !is_keyboard_key_down(KEY_HELP_KEY)) return;
    const i16 action_names = get_string_list('inan'), key_names = get_string_list('inkn');
    if (action_names == NONE || key_names == NONE) return;
    const input_definition *set = get_current_input_definition();
    // One flag picks both the cell layout and the font: class 2 is the first font slot at any
    // screen size, class 1 follows the screen.
    const bool small = (destination->flags & BITMAP_DOUBLE_RESOLUTION) != 0;
    key_help_cell cells[MAXIMUM_KEY_HELP_CELLS];
    const i32 count = layout_key_help_overlay(set, small, cells, destination->width, destination->height);
    const i16 font = get_interface_font(small ? 2 : 1);
    const rgb_color black = {0, 0, 0, 0}, white = {65535, 65535, 65535, 0};
    rectangle areas[MAXIMUM_KEY_HELP_CELLS];
    // A cell at x 10, y 20, 100 wide and 12 high becomes top 20, left 10, bottom 32, right 110.
    for (i32 i = 0; i < count; i++)
        areas[i] = {cells[i].y, cells[i].x, i16(cells[i].y + cells[i].height), i16(cells[i].x + cells[i].width)};
    // The backgrounds are all filled before any text is drawn, so no fill can darken a name
    // already written.
    if (bitmap_format_is_opengl(destination->pixel_format)) fill_screen_cells_at_half(areas, count);
    else
        for (i32 i = 0; i < count; i++)
            fill_bitmap_rectangle(destination, &black, &areas[i], nullptr, 32768, get_transparency_table(0));
    for (i32 i = 0; i < count; i++) {
        const key_binding &binding = set->bindings[cells[i].binding];
        rectangle area = areas[i];
        const char *key = get_string_from_list(key_names, binding.code);
        const char *action = get_string_from_list(action_names, binding.action);
        draw_text(destination, nullptr, &area, &area, font, -1, &white, key ? key : "", TEXT_RIGHT | TEXT_VERTICALLY_CENTERED, 0);
        // The key name sits at the right edge, so its width is taken off before the action name is
        // drawn. With the right edge at 110 and a key 30 wide, the action is given room up to 80.
        area.right = i16(area.right - get_text_width(font, -1, key ? key : ""));
        draw_text(destination, nullptr, &area, &area, font, -1, &white, action ? action : "", TEXT_VERTICALLY_CENTERED, 0);
    }
}

void draw_key_help_overlay(void *view_data)
{
    const render_view *view = static_cast<const render_view *>(view_data);
    // A null view becomes a null destination, for which draw_key_help draws nothing.
    draw_key_help(view ? view->destination : nullptr);
}
