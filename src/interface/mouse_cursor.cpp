/*
 * Keeps two pointers and draws at most one of them: a texture built from 'curs', and a shape from
 * a collection that the record names. The record's collection decides between them: while it is
 * NONE draw_software_cursor may draw, otherwise draw_mouse_cursor may, and both obey the same
 * visible flag. set_mouse_cursor picks a frame and passes it to load_mouse_cursor_shape, which
 * checks it, converts it to 16-bit pixels when it is small enough, and makes the cursor visible.
 * initialize_mouse_cursor has to come first, as without a record these calls do nothing. The
 * system cursor is hidden when the 'curs' texture exists and shown again at exit.
 */
#include "interface/mouse_cursor.h"

#include <cstdlib>
#include <cstring>

#include "dialogs/bitmaps.h"
#include "foundation/errors.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/dialog_textures.h"
#include "foundation/system.h"
#include "interface/input_devices.h"
#include "platform/opengl_calls.h"
#include "platform/window.h"
#include "render/main_window.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "render/screen.h"
#include "world/texture_stacks.h"

namespace {

constexpr i32 CURSOR_SIZE = 32;

// Static storage starts zeroed: hidden and without a texture. The pixels stay here after loading
// because upload_cursor, the callback given to the texture, reads them from here.
struct {
    bool visible;
    opengl_texture *texture;
    u8 pixels[CURSOR_SIZE * CURSOR_SIZE * 4];
} cursor;

void upload_cursor(opengl_texture *texture)
{
    opengl_upload_texture(texture, cursor.pixels, CURSOR_SIZE, CURSOR_SIZE, GL_RGBA8, 4, 4, false, false, false, true, 0);
}

// Only a 32 x 32 texture holding both planes makes a cursor.
bool read_cursor_pixels()
{
    u32 size = 0;
    void *data = load_texture_stack_data('curs', false, &size);
    if (!data) {
        // A missing 'curs' is tolerated: the error is cleared and the caller falls back to the
        // system cursor.
        clear_error();
        return false;
    }
    texture_header header;
    const u8 *planes = find_stack_texture(data, size, 0, 0, &header);
    constexpr u32 pixels = CURSOR_SIZE * CURSOR_SIZE;
    // Both planes together need 32 * 32 * 4 = 4096 bytes; a smaller size would let the copy below
    // read past the end.
    bool usable = planes && header.width == CURSOR_SIZE && header.height == CURSOR_SIZE &&
                  header.encoding == TEXTURE_ENCODING_RAW && header.size >= pixels * 4;
    if (usable) {
        // Colour comes as three bytes per pixel, followed by a separate plane of alpha. Pixel 5
        // takes its colour from bytes 15 to 17 and its alpha from byte 3072 + 5, and lands in
        // bytes 20 to 23.
        for (u32 i = 0; i < pixels; i++) {
            cursor.pixels[4 * i] = planes[3 * i];
            cursor.pixels[4 * i + 1] = planes[3 * i + 1];
            cursor.pixels[4 * i + 2] = planes[3 * i + 2];
            cursor.pixels[4 * i + 3] = planes[3 * pixels + i];
        }
    } else {
        log_message(__FILE__, __LINE__, "The cursor 'curs' is not a 32 x 32 texture of colour and alpha");
    }
    dispose_pointer(data);
    return usable;
}

void apply_system_cursor()
{
    // The game draws its own only when it has one.
    if (cursor.texture) hide_system_cursor();
    else show_system_cursor();
}

mouse_cursor_record *record = nullptr;
bool shape_converted = false;
u16 converted[MOUSE_CURSOR_CONVERTED_SIZE * MOUSE_CURSOR_CONVERTED_SIZE];
i32 load_count = 0;

// The pointers refer to collection data that this code does not free. They are looked up again for
// each use and not stored in the record.
struct cursor_shape {
    bitmap *map;
    const color_table *colors;
    i16 origin[2];
};

// The frame's bitmap and hot spot, when the frame and its bitmap exist.
bool find_cursor_shape(i16 collection, i16 sequence, i16 color_table_index, i16 frame, i16 view, cursor_shape *shape)
{
    // The indices come from callers and are checked against the sequence before anything is read
    // through them. On false the shape may be partly filled and must not be used.
    if (collection == NONE || sequence < 0 || frame < 0 || view < 0) return false;
    if (sequence >= get_collection_sequence_count(collection)) return false;
    const sequence_data *data = get_collection_sequence(collection, sequence);
    if (!data || frame >= data->frame_count || view >= data->view_count) return false;
    const sequence_frame_data *frame_data = get_sequence_frame_data(data, collection, sequence, frame);
    if (!frame_data) return false;
    i16 instance_index;
    // The bitmap instance indices, one 16-bit value per view, follow directly after the frame
    // structure: view 3 lies 6 bytes past its end. memcpy reads the value without relying on its
    // alignment.
    std::memcpy(&instance_index, reinterpret_cast<const u8 *>(frame_data) + sizeof(sequence_frame_data) + 2 * view, 2);
    const bitmap_instance *instance = get_bitmap_instance(collection, instance_index);
    if (!instance || instance->bitmap == NONE) return false;
    shape->map = get_collection_bitmap(collection, instance->bitmap);
    // The colour table index is not checked beforehand; a null table is caught by the return
    // below.
    shape->colors = static_cast<const color_table *>(get_collection_color_table(collection, color_table_index));
    shape->origin[0] = instance->origin[0];
    shape->origin[1] = instance->origin[1];
    return shape->map && shape->colors && shape->map->width > 0 && shape->map->height > 0;
}

// The colour index of a pixel, or -1 where the bitmap's pixels cannot be read as indices.
i32 pixel_index(const bitmap *map, i32 x, i32 y)
{
    if (map->flags & BITMAP_RUN_LENGTH) return -1;
    const u8 *row = get_bitmap_row_address(map, 0, y);
    if (!row) return -1;
    if (map->bits_per_pixel == 8) return row[x];
    // Here a pixel takes two bytes, and the first of them is the index.
    if (map->bits_per_pixel == 16 && (map->flags & BITMAP_LEVELS_8)) return row[2 * x];
    return -1;
}

// Must pass before convert_shape, which indexes the colours without a check. Pixels that cannot be
// read as indices do not count against the shape.
bool colors_in_table(const bitmap *map, const color_table *colors)
{
    for (i32 y = 0; y < map->height; y++) {
        for (i32 x = 0; x < map->width; x++) {
            const i32 index = pixel_index(map, x, y);
            if (index >= 0 && u32(index) >= colors->color_count) return false;
        }
    }
    return true;
}

// Keeps the top 5 bits of each 16-bit channel and sets the top bit to mark the pixel as opaque.
// Red 65535, green 0 and blue 32768 become 31, 0 and 16, giving 0xFC10.
u16 pixel_1555(const rgb_color &color)
{
    return u16(0x8000 | ((color.red >> 11) << 10) | ((color.green >> 11) << 5) | (color.blue >> 11));
}

// The caller must have checked that the bitmap fits the square buffer and that its indices are in
// the table. The buffer is cleared first, so the area outside a smaller shape, and pixels without
// an index, stay 0, which is transparent.
void convert_shape(const bitmap *map, const color_table *colors)
{
    std::memset(converted, 0, sizeof(converted));
    for (i32 y = 0; y < map->height; y++) {
        for (i32 x = 0; x < map->width; x++) {
            const i32 index = pixel_index(map, x, y);
            if (index >= 0) converted[y * MOUSE_CURSOR_CONVERTED_SIZE + x] = pixel_1555(colors->colors[index]);
        }
    }
}

bool collection_cursor_drawn()
{
    return record && record->collection != NONE;
}

void restore_system_cursor_at_exit()
{
    show_system_cursor();
}

}  // namespace

void show_software_cursor()
{
    cursor.visible = true;
    // The context may have come before the tag files that hold the cursor.
    if (!cursor.texture && opengl_context_exists()) make_software_cursor_texture();
    apply_system_cursor();
}

void hide_software_cursor()
{
    // Leaves the system cursor alone, so where the game's own cursor had replaced it, no pointer
    // shows at all.
    cursor.visible = false;
}

void make_software_cursor_texture()
{
    // The old texture goes first, so that a failed read leaves none and apply_system_cursor brings
    // the system cursor back.
    delete_software_cursor_texture();
    if (!read_cursor_pixels()) {
        apply_system_cursor();
        return;
    }
    cursor.texture = opengl_new_texture(CURSOR_SIZE, CURSOR_SIZE, &cursor, upload_cursor, nullptr);
    // While the cursor is hidden the system cursor is left as it is; show_software_cursor settles
    // it later.
    if (cursor.visible) apply_system_cursor();
}

void delete_software_cursor_texture()
{
    if (cursor.texture) opengl_delete_texture(cursor.texture);
    cursor.texture = nullptr;
}

bool software_cursor_exists()
{
    return cursor.texture != nullptr;
}

// Both cursors draw over everything, blended by their alpha, from unit 0 alone.
static void prepare_cursor_state()
{
    // The depth test passes everywhere, and the alpha test drops pixels whose alpha is 0.
    opengl_set_depth(0, GL_ALWAYS);
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_alpha_test(GL_GREATER, 0);
    opengl_set_cull(-1);
    opengl_clear_normal_array();
    opengl_clear_color_array();
    opengl_set_texture(1, nullptr);
    opengl_clear_texcoord_array(1);
}

// The quad (screen pixels, y downwards) with texture coordinates 0..u, 0..v,
// textured by whatever unit 0 holds, with unit 0 in replace mode.
static void draw_cursor_quad(float left, float top, float right, float bottom, float u, float v)
{
    // Replace mode takes the texture's colour as it is, whatever vertex colour is current.
    opengl_set_texture_env(0, GL_REPLACE);
    opengl_begin_screen_space(get_screen_width(), get_screen_height());
    const float positions[8] = {left, top, right, top, right, bottom, left, bottom};
    const float texcoords[8] = {0, 0, u, 0, u, v, 0, v};
    static const u16 indices[6] = {0, 1, 2, 0, 2, 3};
    opengl_set_vertex_array(2, GL_FLOAT, 0, positions);
    opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, texcoords);
    opengl_draw_elements(GL_TRIANGLES, 0, 3, 6, GL_UNSIGNED_SHORT, indices);
    opengl_unlock_arrays();
    // The arrays are local, so their pointers must not stay set after the return.
    opengl_clear_vertex_array();
    opengl_clear_texcoord_array(0);
    opengl_end_screen_space();
}

// This cursor has no hot spot of its own: its top-left corner lies at the mouse position.
void draw_software_cursor()
{
    // One cursor shows: during a map, the collection's.
    if (!cursor.visible || !cursor.texture || collection_cursor_drawn()) return;
    u16 x = 0, y = 0;
    get_mouse_position(&x, &y);
    prepare_cursor_state();
    opengl_set_texture(0, cursor.texture);
    draw_cursor_quad(x, y, x + CURSOR_SIZE, y + CURSOR_SIZE, 1, 1);
}

void draw_mouse_cursor()
{
    if (!collection_cursor_drawn() || !cursor.visible || !opengl_context_exists()) return;
    cursor_shape shape;
    if (!find_cursor_shape(record->collection, record->sequence, record->color_table, record->frame, record->view,
            &shape))
        return;
    u16 x = 0, y = 0;
    get_mouse_position(&x, &y);
    // The texture's sides are taken as powers of two, and the coordinates stop at the bitmap's
    // edge. A 20 x 33 bitmap gives 32 x 64, so u is 0.625 and v is about 0.516.
    i32 texture_width = 1, texture_height = 1;
    while (texture_width < shape.map->width) texture_width *= 2;
    while (texture_height < shape.map->height) texture_height *= 2;

    prepare_cursor_state();
    opengl_bind_bitmap_texture(shape.map, shape.colors, u32(record->color_table), true);
    // The hot spot at the pointer.
    const float left = float(x - shape.origin[0]), top = float(y - shape.origin[1]);
    draw_cursor_quad(left, top, left + shape.map->width, top + shape.map->height,
        float(shape.map->width) / float(texture_width), float(shape.map->height) / float(texture_height));
}

void initialize_mouse_cursor()
{
    // Can be called again: the record is allocated once and the exit handler registered once,
    // while the contents are reset each time. If the allocation fails, the record stays null and
    // the other functions accept that.
    if (!record) {
        record = static_cast<mouse_cursor_record *>(allocate_pointer(sizeof(mouse_cursor_record)));
        if (!record) return;
        static bool handler_registered = false;
        if (!handler_registered) {
            handler_registered = true;
            std::atexit(restore_system_cursor_at_exit);
        }
    }
    *record = {NONE, NONE, 0, 0, 0, 0};
    shape_converted = false;
}

void reset_mouse_cursor()
{
    set_mouse_cursor(1);
}

// The record stays allocated and just names no collection, which hands drawing back to
// draw_software_cursor.
void dispose_mouse_cursor()
{
    if (!record) return;
    record->number = NONE;
    record->collection = NONE;
    shape_converted = false;
}

void set_mouse_cursor(i16 n)
{
    // The number is stored before loading, so repeated calls with the same number cost nothing,
    // even when its shape was refused.
    if (!record || n == record->number) return;
    record->number = n;
    const i16 collection = get_interface_collection();
    const i16 table = get_interface_color_table();
    cursor_shape shape;
    i16 frame = n;
    // A number the sequence has no frame for shows the plain pointer.
    if (!find_cursor_shape(collection, MOUSE_CURSOR_SEQUENCE, table, frame, 0, &shape)) frame = 1;
    load_mouse_cursor_shape(collection, MOUSE_CURSOR_SEQUENCE, table, frame, 0);
}

// The shape is checked completely before anything changes, so a refusal leaves the previous cursor
// in place.
bool load_mouse_cursor_shape(i16 collection, i16 sequence, i16 color_table_index, i16 frame, i16 view)
{
    if (!record) return false;
    cursor_shape shape;
    if (!find_cursor_shape(collection, sequence, color_table_index, frame, view, &shape) ||
        !colors_in_table(shape.map, shape.colors)) {
        log_message(__FILE__, __LINE__, "cursor shape %d of sequence %d refused", i32(frame), i32(sequence));
        return false;
    }
    load_count++;
    // A shape larger than the buffer is still accepted and drawn from its collection; it just has
    // no converted copy.
    shape_converted = shape.map->width <= MOUSE_CURSOR_CONVERTED_SIZE && shape.map->height <= MOUSE_CURSOR_CONVERTED_SIZE;
    if (shape_converted) convert_shape(shape.map, shape.colors);
    show_software_cursor();
    record->collection = collection;
    record->sequence = sequence;
    record->color_table = color_table_index;
    record->frame = frame;
    record->view = view;
    return true;
}

const mouse_cursor_record *get_mouse_cursor_record()
{
    return record;
}

// Null until a shape that fits has been loaded. The buffer is shared and overwritten by the next
// such load, so a caller that keeps the pixels has to copy them.
const u16 *get_converted_mouse_cursor()
{
    return shape_converted ? converted : nullptr;
}

// Counts accepted shapes; refused ones, and repeated numbers that set_mouse_cursor skips, do not
// add to it.
i32 get_mouse_cursor_load_count()
{
    return load_count;
}
