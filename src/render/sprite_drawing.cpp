/*
 * Keeps the look of each sprite type, packs the frames in use into one 256 × 256 atlas texture and
 * draws the visible sprites as camera-facing quads. Loading turns tag data into RGBA texels and
 * fixed-point sequence values. Each frame, prepare_sprite_frame must run first, as it sets the
 * camera that cull_sprites measures depth from; cull_sprites then animates the listed sprites and
 * fills the batch, and draw_sprites sorts, places and draws it. The draw list serves animation
 * only, while the batch is gathered from every placed sprite. The atlas, its cell owners and the
 * vertex buffers are shared state, so queued quads must be flushed before the atlas is emptied.
 */
#include "render/sprite_drawing.h"

#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "render/frame.h"
#include "render/jpeg.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "units/visibility.h"
#include "world/sprites.h"
#include "world/texture_stacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// build_looks copies and steps over these records by sizeof, so padding would shift every record
// after the first.
static_assert(sizeof(sprite_frame_source) == SPRITE_FRAME_SOURCE_SIZE);

namespace {

// World units along a cell's side. Drawing divides positions by it, and the culling shift by 9
// must agree with it.
constexpr i32 CELL_SIZE = 512;
constexpr i32 ATLAS_SIZE = 256;
// Must stay a power of two no greater than 32: cell positions wrap with & (ATLAS_CELLS - 1), and a
// row's occupancy is held in one u32.
constexpr i32 ATLAS_CELLS = 32;       // per side, 8 texels each
constexpr i32 ATLAS_LEVELS = 9;       // 256 down to 1
// Limit for loading only. A frame over 256 texels on a side still loads but can never be placed in
// the atlas.
constexpr i32 MAXIMUM_FRAME_SIZE = 1024;

// A frame source as loaded: its quad, its texels as RGBA and its place in the atlas.
struct frame_source_state {
    // Four x, y pairs, in cells at scale 1.0, with y growing downwards on the screen.
    f32 corners[8];
    // Four s, t pairs relative to the frame itself: 0 maps to s0 or t0 and 1 to s1 or t1.
    f32 texture_positions[8];
    f32 s0, t0, s1, t1;
    i32 width, height;      // 0: no texels, drawn as nothing
    std::vector<u8> pixels;
    i32 stamp;              // the sprite frame that last drew it
    bool resident;
    // The place in cells of 8 texels. It must stay as claimed while the frame is resident, because
    // freeing works from these values.
    i32 row, column, rows, columns;
    bool skip_logged;
};

// A sequence's looks, frame by frame (its timing is the world's).
struct sequence_looks {
    // One value per sequence frame, except colour with four. Colours are 0..255, rotation has
    // 65536 to the turn, step is the progress per tick out of 0x10000, and size has 256 for 1.0.
    std::vector<i32> source, colour, rotation, step, size;
};

struct sprite_type_looks {
    tag sprite_tag;
    std::vector<frame_source_state> frames;
    std::vector<sequence_looks> sequences;
};

// Indexed as the world's types.
std::vector<sprite_type_looks> types;

// Sprite indices without gaps. An entry's position is also kept in its sprite's draw_slot, and the
// two must change together.
u16 draw_list[MAXIMUM_SPRITES];
i32 draw_list_count = 0;

// The frame's batch: sort keys (far to near in the high half, the entry in
// the low one) and the sprite of each entry.
u32 batch_keys[MAXIMUM_VISIBLE_SPRITES];
u16 batch_sprites[MAXIMUM_VISIBLE_SPRITES];
i32 batch_count = 0;

// The view in two forms: floats with 1.0 as unit length for building quads, and the integer camera
// point and forward vector for exact depth sums.
struct frame_constants {
    f32 camera[3];
    f32 right[3], up[3], forward[3];
    world_point3d camera_point;
    world_vector3d forward_vector;
};
frame_constants constants = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 16384, 0}};
i32 sprite_frame = 0;

// Indexed by a 16-bit angle >> 4, so 4096 steps make a turn. sprite_types_reset fills it.
f32 sprite_sines[5120];

// The atlas.
u8 atlas_pixels[ATLAS_SIZE * ATLAS_SIZE * 4];
u8 atlas_levels[ATLAS_SIZE * ATLAS_SIZE * 4];  // halved levels for the sub-image pass
// One bit per cell, set when taken; bit c of atlas_rows[r] stands for column c. cell_owner says
// whose cell it is, and both must be updated together.
u32 atlas_rows[ATLAS_CELLS];
i32 cell_owner[ATLAS_CELLS * ATLAS_CELLS];     // type << 16 | frame source, -1 free
bool atlas_dirty = false;
i32 atlas_resets = 0;
opengl_texture *atlas_texture = nullptr;

struct sprite_vertex {
    f32 x, y, z;
    u8 colour[4];
};
static_assert(sizeof(sprite_vertex) == 16);
// Two sets of arrays used in turn, so the next batch is not written over the one just handed to
// OpenGL.
sprite_vertex vertices[2][SPRITE_BATCH_VERTICES];
f32 texture_coordinates[2][SPRITE_BATCH_VERTICES * 2];
i32 batch_buffer = 0;
i32 vertex_count = 0;

// Null for a type or variant without looks, which makes draw_one skip the sprite.
const sequence_looks *looks_of(const sprite &s)
{
    if (s.type < 0 || s.type >= i32(types.size())) return nullptr;
    const sprite_type_looks &type = types[std::size_t(s.type)];
    if (s.variant < 0 || s.variant >= i32(type.sequences.size())) return nullptr;
    return &type.sequences[std::size_t(s.variant)];
}

// Fills the gap with the last entry, so removal takes constant time but does not keep the list's
// order. When the sprite is itself the last entry, its slot is first rewritten and then cleared,
// so the NONE must come last.
void remove_from_draw_list(sprite &s)
{
    if (s.draw_slot == NONE) return;
    const i32 slot = u16(s.draw_slot);
    if (slot < draw_list_count) {
        const u16 last = draw_list[--draw_list_count];
        draw_list[slot] = last;
        get_sprite_record(last)->draw_slot = i16(u16(slot));
    }
    s.draw_slot = NONE;
}

// ---- loading ----

u32 read_u32(const u8 *at)
{
    // The per-frame arrays are big-endian 32-bit values like every field of the tag.
    return u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | u32(at[3]);
}

f32 read_f32(const u8 *at)
{
    // The bits are swapped as an integer and copied into a float. Infinities and NaNs become 0, so
    // the later conversions to integers have a defined result.
    const u32 bits = read_u32(at);
    f32 value;
    std::memcpy(&value, &bits, 4);
    return std::isfinite(value) ? value : 0.0f;
}

// The frame source's texels from its texture stack, as RGBA: three-channel
// texels add (their alpha 0 makes them glow), grey ones are grey in every
// channel. A texture that cannot be found leaves the frame without texels.
void load_frame_texels(tag sprite_tag, const sprite_frame_source &record, frame_source_state *frame)
{
    // Zero size means nothing to draw. It is set first so that every early return below leaves the
    // frame in that state.
    frame->width = frame->height = 0;
    const i16 stack = get_texture_stack(record.stack_tag, false);
    u32 size = 0;
    const void *data = stack == NONE ? nullptr : get_texture_stack_data(stack, &size);
    texture_header header;
    const u8 *texels = data && record.stack_number < 0x8000 && record.texture_number < 0x8000
                           ? find_stack_texture(data, size, i32(record.stack_number), i32(record.texture_number), &header)
                           : nullptr;
    if (!texels) {
        log_message(__FILE__, __LINE__, "sprite '%s': no texture %u of stack %u in '%s'", tag_to_string(sprite_tag),
            record.texture_number, record.stack_number, tag_to_string(record.stack_tag));
        return;
    }
    const i32 width = header.width, height = header.height, channels = header.channels;
    if (width < 1 || height < 1 || width > MAXIMUM_FRAME_SIZE || height > MAXIMUM_FRAME_SIZE || channels < 1 ||
        channels > 4) {
        log_message(__FILE__, __LINE__, "sprite '%s': a %d x %d texture of %d channels", tag_to_string(sprite_tag),
            width, height, channels);
        return;
    }
    const std::size_t count = std::size_t(width) * std::size_t(height);
    std::vector<u8> source(count * std::size_t(channels));
    if (header.encoding == TEXTURE_ENCODING_JPEG) {
        if (!decompress_jpeg(source.data(), texels, i32(header.size), width, height, i16(channels), false)) {
            log_message(__FILE__, __LINE__, "sprite '%s': its texture does not decode", tag_to_string(sprite_tag));
            return;
        }
    } else {
        // Raw texels must fill width × height × channels bytes, or the copy would read past the
        // texture. JPEG data is shorter than that and goes through the decoder instead.
        if (header.size < source.size()) {
            log_message(__FILE__, __LINE__, "sprite '%s': its texture holds too few bytes", tag_to_string(sprite_tag));
            return;
        }
        std::memcpy(source.data(), texels, source.size());
    }
    // The RGBA copy stays with the frame after it is placed, since a frame that loses its atlas
    // cells is copied in again from here.
    frame->pixels.resize(count * 4);
    for (std::size_t i = 0; i < count; i++) {
        const u8 *in = &source[i * std::size_t(channels)];
        u8 *out = &frame->pixels[i * 4];
        // Drawing adds the texel's colour to the background times (1 - alpha). One channel
        // therefore serves as both colour and coverage, and two channels bring their own alpha.
        switch (channels) {
        case 1: out[0] = out[1] = out[2] = out[3] = in[0]; break;
        case 2: out[0] = out[1] = out[2] = in[0], out[3] = in[1]; break;
        case 3: out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 0; break;
        default: std::memcpy(out, in, 4); break;
        }
    }
    // Set only once the texels are complete, as a width other than 0 is what lets draw_one use
    // them.
    frame->width = width;
    frame->height = height;
}

// The looks of a type the world has taken: the tag holds together.
void build_looks(tag sprite_tag, const u8 *data, u32 size, sprite_type_looks *type)
{
    sprite_type_header head;
    copy_and_byte_swap_data("sprite", &head, data, sizeof(head), 1, sprite_type_header_descriptor);
    const u32 frame_count = head.frame_source_count, sequence_count = head.sequence_count;
    u64 offset = sizeof(head);
    // Worked out in 64 bits so that large 32-bit counts cannot wrap round and pass the size test.
    // The frame source records come first, the sequence records next, and the per-frame arrays
    // start at this offset.
    const u64 records_end = offset + u64(frame_count) * sizeof(sprite_frame_source) +
                            u64(sequence_count) * sizeof(sprite_sequence);
    if (records_end > size) return;

    type->sprite_tag = sprite_tag;
    type->frames.resize(frame_count);
    for (u32 f = 0; f < frame_count; f++, offset += sizeof(sprite_frame_source)) {
        sprite_frame_source record;
        copy_and_byte_swap_data("sprite", &record, data + offset, sizeof(record), 1, sprite_frame_source_descriptor);
        frame_source_state &frame = type->frames[f];
        for (i32 i = 0; i < 8; i++) {
            frame.corners[i] = std::isfinite(record.corners[i]) ? record.corners[i] : 0.0f;
            frame.texture_positions[i] = std::isfinite(record.texture_positions[i]) ? record.texture_positions[i] : 0.0f;
        }
        // sprite_frame starts at 0 and counts up, so -1 marks a frame that has not been drawn yet.
        frame.stamp = -1;
        frame.resident = false;
        frame.skip_logged = false;
        frame.s0 = frame.t0 = frame.s1 = frame.t1 = 0;
        frame.row = frame.column = frame.rows = frame.columns = 0;
        load_frame_texels(sprite_tag, record, &frame);
    }

    // Two positions advance from here: offset goes on through the sequence records, while arrays
    // moves over the value blocks behind them, one block per sequence in the same order.
    u64 arrays = records_end;
    type->sequences.resize(sequence_count);
    for (u32 s = 0; s < sequence_count; s++, offset += sizeof(sprite_sequence)) {
        sprite_sequence record;
        copy_and_byte_swap_data("sprite", &record, data + offset, sizeof(record), 1, sprite_sequence_descriptor);
        const u32 n = record.frame_count;
        // A sequence whose arrays run past the data ends the loading; the sequences before it keep
        // their looks.
        if (arrays + u64(n) * 4 * SPRITE_SEQUENCE_ARRAY_VALUES > size) return;
        sequence_looks &sequence = type->sequences[s];
        sequence.source.resize(n);
        sequence.colour.resize(n * 4);
        sequence.rotation.resize(n);
        sequence.step.resize(n);
        sequence.size.resize(n);
        // With n frames the block holds the sources at 0, durations at n, colours from 2n (four
        // per frame), rotations at 6n and sizes at 8n. The n values at 7n are not read here.
        const u8 *at = data + arrays;
        for (u32 i = 0; i < n; i++) {
            sequence.source[i] = i32(read_u32(at + 4 * i));
            const u32 duration = read_u32(at + 4 * (n + i));
            // Progress per tick: a duration of 10 gives 65536 / 10 = 6553. A duration of 0 would
            // divide by zero and counts as a single tick.
            sequence.step[i] = duration ? i32(0x10000 / duration) : 0x10000;
        }
        for (u32 i = 0; i < 4 * n; i++) {
            const f32 value = read_f32(at + 4 * (2 * n + i)) * 255.0f;
            sequence.colour[i] = value <= 0 ? 0 : value >= 255 ? 255 : i32(value);
        }
        for (u32 i = 0; i < n; i++) {
            const double degrees = std::fmod(double(read_f32(at + 4 * (6 * n + i))), 360.0);
            // Degrees to 65536ths of a turn: 90 becomes 16384 and -90 becomes -16384. The fmod
            // before it keeps large angles within the range of an i32.
            sequence.rotation[i] = i32(degrees * 65536.0 / 360.0);
            const f32 scaled = read_f32(at + 4 * (8 * n + i)) * 256.0f;
            sequence.size[i] = scaled <= 0 ? 0 : scaled >= 65535 ? 65535 : i32(scaled);
        }
        arrays += u64(n) * 4 * SPRITE_SEQUENCE_ARRAY_VALUES;
    }
}

// ---- the atlas ----

u32 column_bits(i32 column, i32 columns)
{
    // A run of columns as bits, wrapping from column 31 to 0. Column 30 with 4 columns gives 0xF
    // << 30 | 0xF >> 2 = 0xC0000003, that is columns 30, 31, 0 and 1. Both conditions avoid a
    // shift by 32, which is undefined.
    const u32 run = columns >= 32 ? 0xFFFFFFFFu : (1u << columns) - 1;
    return (run << column) | (column ? run >> (32 - column) : 0);
}

// Gives up the whole place of the frame packed in owner. Its texels stay in atlas_pixels until
// another frame is copied over them.
void free_atlas_place(i32 owner)
{
    frame_source_state &frame = types[std::size_t(owner >> 16)].frames[std::size_t(owner & 0xFFFF)];
    const u32 bits = column_bits(frame.column, frame.columns);
    for (i32 r = 0; r < frame.rows; r++) {
        const i32 row = (frame.row + r) & (ATLAS_CELLS - 1);
        atlas_rows[row] &= ~bits;
        for (i32 c = 0; c < frame.columns; c++) {
            i32 &cell = cell_owner[row * ATLAS_CELLS + ((frame.column + c) & (ATLAS_CELLS - 1))];
            if (cell == owner) cell = -1;
        }
    }
    frame.resident = false;
}

bool place_is_free(i32 row, i32 column, i32 rows, i32 columns)
{
    const u32 bits = column_bits(column, columns);
    for (i32 r = 0; r < rows; r++)
        if (atlas_rows[(row + r) & (ATLAS_CELLS - 1)] & bits) return false;
    return true;
}

// A place can be taken over unless it touches a frame stamped in the current sprite frame. Quads
// already queued may hold texture coordinates into such a frame, and new texels there would change
// what they show.
bool place_is_evictable(i32 row, i32 column, i32 rows, i32 columns)
{
    for (i32 r = 0; r < rows; r++)
        for (i32 c = 0; c < columns; c++) {
            const i32 owner = cell_owner[((row + r) & (ATLAS_CELLS - 1)) * ATLAS_CELLS + ((column + c) & (ATLAS_CELLS - 1))];
            if (owner >= 0 && types[std::size_t(owner >> 16)].frames[std::size_t(owner & 0xFFFF)].stamp == sprite_frame)
                return false;
        }
    return true;
}

void claim_atlas_place(i32 owner, frame_source_state &frame, i32 row, i32 column)
{
    // Every frame touched loses its whole place, including cells outside the new one. This has to
    // come before the new bits are set, because freeing clears bits.
    for (i32 r = 0; r < frame.rows; r++)
        for (i32 c = 0; c < frame.columns; c++) {
            const i32 other = cell_owner[((row + r) & (ATLAS_CELLS - 1)) * ATLAS_CELLS + ((column + c) & (ATLAS_CELLS - 1))];
            if (other >= 0 && other != owner) free_atlas_place(other);
        }
    frame.row = row;
    frame.column = column;
    const u32 bits = column_bits(column, frame.columns);
    for (i32 r = 0; r < frame.rows; r++) {
        const i32 at_row = (row + r) & (ATLAS_CELLS - 1);
        atlas_rows[at_row] |= bits;
        for (i32 c = 0; c < frame.columns; c++) cell_owner[at_row * ATLAS_CELLS + ((column + c) & (ATLAS_CELLS - 1))] = owner;
    }
    // The far edges follow the true texel size, not the cells. A place that wraps has edges past
    // 1.0: column 30 and width 32 give s0 = 240 / 256 = 0.9375 and s1 = 1.0625, so the texture has
    // to repeat.
    frame.s0 = f32(column * 8) / ATLAS_SIZE;
    frame.t0 = f32(row * 8) / ATLAS_SIZE;
    frame.s1 = frame.s0 + f32(frame.width) / ATLAS_SIZE;
    frame.t1 = frame.t0 + f32(frame.height) / ATLAS_SIZE;
    // Stamped on placing as well as on reuse, so a later frame of the same pass cannot evict it.
    frame.stamp = sprite_frame;
    frame.resident = true;

    // The texels, wrapping at the atlas's edges as the cells do.
    for (i32 y = 0; y < frame.height; y++)
        for (i32 x = 0; x < frame.width; x++) {
            const i32 ay = (row * 8 + y) & (ATLAS_SIZE - 1), ax = (column * 8 + x) & (ATLAS_SIZE - 1);
            std::memcpy(&atlas_pixels[(ay * ATLAS_SIZE + ax) * 4], &frame.pixels[std::size_t(y * frame.width + x) * 4], 4);
        }
    atlas_dirty = true;
}

bool allocate_atlas_space(i32 owner, frame_source_state &frame)
{
    // Rounded up to whole cells: 8 texels take one, 9 take two. They are set even when placing
    // fails, and make_resident relies on that to tell an oversized frame from a full atlas.
    frame.columns = (frame.width + 7) >> 3;
    frame.rows = (frame.height + 7) >> 3;
    if (frame.columns > ATLAS_CELLS || frame.rows > ATLAS_CELLS) return false;
    // Takes the first free place, row by row. Only when there is none does the second sweep push
    // out frames not used in this sprite frame.
    for (i32 row = 0; row < ATLAS_CELLS; row++)
        for (i32 column = 0; column < ATLAS_CELLS; column++)
            if (place_is_free(row, column, frame.rows, frame.columns)) {
                claim_atlas_place(owner, frame, row, column);
                return true;
            }
    for (i32 row = 0; row < ATLAS_CELLS; row++)
        for (i32 column = 0; column < ATLAS_CELLS; column++)
            if (place_is_evictable(row, column, frame.rows, frame.columns)) {
                claim_atlas_place(owner, frame, row, column);
                return true;
            }
    return false;
}

void reset_atlas()
{
    // Only the bookkeeping is emptied. Queued quads would point at reused cells afterwards, so the
    // caller has to flush them first.
    std::memset(atlas_rows, 0, sizeof(atlas_rows));
    std::fill(std::begin(cell_owner), std::end(cell_owner), -1);
    for (sprite_type_looks &type : types)
        for (frame_source_state &frame : type.frames) frame.resident = false;
    atlas_resets++;
}

// Sends every level of the atlas again when frames were copied into it.
void send_atlas_levels()
{
    if (!atlas_dirty || !atlas_texture || !atlas_texture->gl_name) return;
    opengl_select_texture_unit(0);
    opengl_set_unpack_state(0, 1);
    const u8 *level = atlas_pixels;
    // Level 0 goes out straight from atlas_pixels. Each further level is halved from the one
    // before: level 1 goes from atlas_pixels into atlas_levels, and the rest are halved within
    // atlas_levels, which leaves the full-size texels intact.
    for (i32 l = 0, size = ATLAS_SIZE; l < ATLAS_LEVELS; l++, size >>= 1) {
        if (l > 0) {
            halve_bitmap_8888(atlas_levels, level, size * 2, size * 2);
            level = atlas_levels;
        }
        gl.tex_sub_image_2d(GL_TEXTURE_2D, l, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, level);
    }
    atlas_dirty = false;
}

// Handed to opengl_new_texture as the atlas's upload function. It sends the current texels whole,
// so nothing remains for send_atlas_levels and the flag is cleared.
void upload_atlas(opengl_texture *texture)
{
    opengl_upload_texture(texture, atlas_pixels, ATLAS_SIZE, ATLAS_SIZE, GL_RGBA, 8, 8, false, true, true, true, 0);
    atlas_dirty = false;
}

// ---- drawing ----

void flush_batch()
{
    if (!vertex_count) return;
    opengl_set_vertex_array(3, GL_FLOAT, sizeof(sprite_vertex), &vertices[batch_buffer][0].x);
    opengl_set_color_array(4, GL_UNSIGNED_BYTE, sizeof(sprite_vertex), vertices[batch_buffer][0].colour);
    opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, texture_coordinates[batch_buffer]);
    opengl_set_texture(0, atlas_texture);
    opengl_commit_state();
    // Must follow the texture selection, since a sub-image goes to the bound texture, and precede
    // the draw, since the queued quads may use frames copied in since the last one.
    send_atlas_levels();
    // Each quad counts as two triangles: 4 vertices × 3 / 2 = 6.
    opengl_draw_arrays(GL_QUADS, 0, vertex_count, vertex_count * 3 / 2);
    batch_buffer ^= 1;
    vertex_count = 0;
}

// Places the frame in the atlas unless it is there; false when it cannot be
// placed even in an empty atlas (logged once).
bool make_resident(i32 owner, frame_source_state &frame)
{
    if (frame.resident) {
        frame.stamp = sprite_frame;
        return true;
    }
    if (allocate_atlas_space(owner, frame)) return true;
    // The atlas is full of frames already used in this sprite frame. The queued quads are drawn
    // while their texels are still in place, then everything is cleared and the frame is tried
    // again. An oversized frame skips this, as emptying would not help it.
    if (frame.columns <= ATLAS_CELLS && frame.rows <= ATLAS_CELLS) {
        flush_batch();
        reset_atlas();
        if (allocate_atlas_space(owner, frame)) return true;
    }
    if (!frame.skip_logged) {
        frame.skip_logged = true;
        log_message(__FILE__, __LINE__, "sprite '%s': a %d x %d frame does not fit the atlas",
            tag_to_string(types[std::size_t(owner >> 16)].sprite_tag), frame.width, frame.height);
    }
    return false;
}

i64 clamp_progress(i64 t) { return t < 0 ? 0 : t > 0x10000 ? 0x10000 : t; }

void draw_one(const sprite &s)
{
    const sequence_looks *sequence = looks_of(s);
    if (!sequence) return;
    const i32 n = i32(sequence->source.size());
    // A frame number outside the sequence falls back to the first frame.
    const i32 frame_index = s.frame >= 0 && s.frame < n ? s.frame : 0;
    const i32 owner = i32(s.type) << 16 | sequence->source[std::size_t(frame_index)];
    frame_source_state &frame =
        types[std::size_t(s.type)].frames[std::size_t(sequence->source[std::size_t(frame_index)])];
    // Placing may flush the batch and so change the buffer and vertex_count. The output pointers
    // are therefore taken only after this and the check for room.
    if (!frame.width || !make_resident(owner, frame)) return;
    if (vertex_count + 4 > SPRITE_BATCH_VERTICES) flush_batch();

    i32 next = frame_index + 1 < n ? frame_index + 1 : 0;
    // Frames blend into their successor and the last into the first. On the final pass of a
    // counted sequence the last frame blends into itself, so the look of frame 0 does not creep in
    // before the end.
    if ((get_sprite_sequence_flags(s.type, s.variant) & SPRITE_SEQUENCE_COUNTS_LOOPS) && s.lifetime <= 1 &&
        frame_index == n - 1)
        next = frame_index;
    const std::size_t f = std::size_t(frame_index), g = std::size_t(next);
    // Progress from this frame (0) to the next (0x10000). With step 6553 and 5 ticks left it is
    // 65536 - 32765 = 32771, about half. The clamp covers more ticks left than the frame's
    // duration.
    const i64 t = clamp_progress(0x10000 - i64(s.ticks_left) * sequence->step[f]);

    u8 colour[4];
    for (std::size_t c = 0; c < 4; c++) {
        const i64 from = sequence->colour[f * 4 + c], to = sequence->colour[g * 4 + c];
        // The blended frame colour times the sprite's own, over 256: 200 with 128 gives 25600 >> 8
        // = 100.
        colour[c] = u8((i64(s.colors[c]) * (from + (((to - from) * t) >> 16))) >> 8);
    }
    const i64 rotation = sequence->rotation[f], next_rotation = sequence->rotation[g];
    // The cast to u16 wraps the angle to one turn, so sums beyond a turn or below zero need no
    // other handling.
    const u16 a = u16(-(i64(s.facing) + rotation + (((t >> 4) * (next_rotation - rotation)) >> 12)));
    const i64 size = sequence->size[f] + ((t * (sequence->size[g] - sequence->size[f])) >> 16);
    // Both factors have 256 for 1.0, so 256 × 256 / 65536 leaves the corners at their own size.
    const f32 scale = f32(double(size) * s.scale / 65536.0);
    const f32 sine = a ? sprite_sines[a >> 4] : 0.0f, cosine = a ? sprite_sines[u16(a + 16384) >> 4] : 1.0f;
    const f32 q[3] = {f32(s.x) / CELL_SIZE, f32(s.y) / CELL_SIZE, f32(s.z) / CELL_SIZE};

    sprite_vertex *out = &vertices[batch_buffer][vertex_count];
    f32 *coordinates = &texture_coordinates[batch_buffer][vertex_count * 2];
    for (i32 i = 0; i < 4; i++) {
        const f32 x = frame.corners[i * 2], y = frame.corners[i * 2 + 1];
        // The corner is turned and scaled in the sprite's plane, then laid along the camera's
        // right and up vectors, which keeps the quad facing the view.
        const f32 along_right = scale * (x * cosine - y * sine), along_up = scale * (x * sine + y * cosine);
        out[i].x = q[0] + along_right * constants.right[0] - along_up * constants.up[0];
        out[i].y = q[1] + along_right * constants.right[1] - along_up * constants.up[1];
        out[i].z = q[2] + along_right * constants.right[2] - along_up * constants.up[2];
        std::memcpy(out[i].colour, colour, 4);
        coordinates[i * 2] = frame.s0 + frame.texture_positions[i * 2] * (frame.s1 - frame.s0);
        coordinates[i * 2 + 1] = frame.t0 + frame.texture_positions[i * 2 + 1] * (frame.t1 - frame.t0);
    }
    vertex_count += 4;
}

bool fog_applies() { return game_globals && game_globals->game_kind == game_kind_network; }

}  // namespace

// ---- what the world tells ----

void sprite_pool_reset()
{
    draw_list_count = 0;
    batch_count = 0;
}

void sprite_freed(i16 sprite_index)
{
    if (sprite *s = get_sprite_record(u16(sprite_index))) remove_from_draw_list(*s);
}

void sprite_types_reset(bool dispose)
{
    if (atlas_texture) opengl_delete_texture(atlas_texture);
    atlas_texture = nullptr;
    types.clear();
    if (dispose) {
        // Disposing ends here with no types and no texture. The other path goes on to make the
        // atlas ready for loading.
        types.shrink_to_fit();
        return;
    }
    types.reserve(16);
    std::memset(atlas_pixels, 0, sizeof(atlas_pixels));
    // Needed before the first frame is placed: cell_owner starts out as zeros, which would read as
    // type 0, frame source 0 rather than free. The reset counts itself, so the counter is cleared
    // after it.
    reset_atlas();
    atlas_resets = 0;
    atlas_dirty = false;
    vertex_count = 0;
    batch_count = 0;
    for (i32 k = 0; k < 5120; k++) sprite_sines[k] = f32(std::sin(2.0 * k * 3.14159265358979323846 / 4096.0));
}

void sprite_type_loaded(i16 type, tag sprite_tag, const u8 *data, u32 size)
{
    if (type < 0) return;
    // Types may arrive in any order, so the list grows to fit the index and gaps hold types
    // without looks. Growing can move the elements, so the address is taken afterwards.
    if (i32(types.size()) <= type) types.resize(std::size_t(type) + 1);
    types[std::size_t(type)] = {};
    build_looks(sprite_tag, data, size, &types[std::size_t(type)]);
}

// ---- the list and the frame ----

i32 add_sprite_to_draw_list(i16 index)
{
    // Returns 1 only when the sprite is newly listed. A missing, hidden or already listed sprite
    // gives 0, and so does a full list, where an expendable sprite is deleted as well.
    sprite *s = get_sprite(index);
    if (!s || !(s->flags & SPRITE_VISIBLE) || s->draw_slot != NONE) return 0;
    if (draw_list_count >= MAXIMUM_SPRITES) {
        if (s->flags & SPRITE_EXPENDABLE) delete_sprite(index);
        return 0;
    }
    s->draw_slot = i16(u16(draw_list_count));
    draw_list[draw_list_count++] = u16(index);
    return 1;
}

i32 get_sprite_draw_list_count() { return draw_list_count; }

void update_sprites(i16 elapsed)
{
    for (i32 i = 0; i < draw_list_count;) {
        const u16 index = draw_list[i];
        sprite &s = *get_sprite_record(index);
        // An entry goes, the last one moving into its slot to be looked at
        // next, when its sprite runs out or when the sprite is no longer the
        // one listed here: freed while the world's hooks were elsewhere, its
        // slot perhaps already holding a new sprite listed in its own place.
        if (s.draw_slot != i16(u16(i))) {
            // If the stale entry was the last, the count falls to i and there is no moved sprite
            // to correct. The stale sprite's own draw_slot is left alone, as it may be valid
            // elsewhere.
            draw_list[i] = draw_list[--draw_list_count];
            if (i < draw_list_count) get_sprite_record(draw_list[i])->draw_slot = i16(u16(i));
            continue;
        }
        if (!animate_sprite(i16(index), elapsed)) {
            i++;
            continue;
        }
        // A sprite that is not expendable only leaves the list. It keeps its record and is still
        // drawn if it is placed in the grid.
        if (s.flags & SPRITE_EXPENDABLE) delete_sprite(i16(index));
        else remove_from_draw_list(s);
    }
}

void collect_ground_sprites(i32 cell_left, i32 cell_top, i32 cell_right, i32 cell_bottom)
{
    // Every sprite placed in the grid is drawn where its cell is, animated
    // (listed) or not: ground tufts and one-frame particles are never listed.
    const bool fog = fog_applies();
    const i32 high_slot = get_sprite_high_slot();
    for (i32 i = 0; i < high_slot && batch_count < MAXIMUM_VISIBLE_SPRITES; i++) {
        const u16 index = u16(i);
        sprite &s = *get_sprite_record(index);
        if (s.type == NONE) continue;
        // Cleared before the tests, so a sprite rejected by one of them does not keep the flag
        // from an earlier frame.
        s.flags &= u8(~SPRITE_IN_VIEW);
        if (!(s.flags & SPRITE_PLACED)) continue;
        const i32 cx = s.x >> 9, cy = s.y >> 9;
        if (cx < cell_left || cx >= cell_right || cy < cell_top || cy >= cell_bottom) continue;
        if (fog && (s.flags & SPRITE_FOGGED) && !get_cell_visibility(cx, cy)) continue;
        // Distance along the view direction in half world units, as the forward vector has 16384
        // for 1.0: a sprite 1024 units ahead gives 1024 × 16384 >> 15 = 512. Negative results lie
        // behind the camera and are skipped.
        const i64 depth = (i64(s.x - constants.camera_point.x) * constants.forward_vector.i +
                              i64(s.y - constants.camera_point.y) * constants.forward_vector.j +
                              i64(s.z - constants.camera_point.z) * constants.forward_vector.k) >> 15;
        if (depth < 0) continue;
        s.flags |= SPRITE_IN_VIEW;
        // Far sprites first, so that nearer ones blend over them.
        const u32 far_first = u32(65535 - (depth > 65535 ? 65535 : depth));
        // Sorting the keys upwards gives far to near, and the entry number in the low half breaks
        // ties in order of sprite index. Depths above 65535 all share the value 0.
        batch_keys[batch_count] = far_first << 16 | u32(batch_count);
        batch_sprites[batch_count] = index;
        batch_count++;
    }
}

i32 get_sprite_batch_count() { return batch_count; }

void prepare_sprite_frame(const render_view *view)
{
    batch_count = 0;
    // A new number makes every frame placed earlier evictable again. It advances even without a
    // view, in which case the previous camera is kept.
    sprite_frame++;
    if (!view) return;
    constants.camera_point = view->camera;
    constants.forward_vector = view->forward;
    const world_vector3d *vectors[3] = {&view->right, &view->up, &view->forward};
    f32 *out[3] = {constants.right, constants.up, constants.forward};
    for (i32 v = 0; v < 3; v++) {
        out[v][0] = f32(vectors[v]->i) / 16384.0f;
        out[v][1] = f32(vectors[v]->j) / 16384.0f;
        out[v][2] = f32(vectors[v]->k) / 16384.0f;
    }
}

void cull_sprites(const render_view *view)
{
    update_sprites(-1);
    if (view) collect_ground_sprites(view->cell_left, view->cell_top, view->cell_right, view->cell_bottom);
}

void draw_sprites()
{
    if (!batch_count) return;
    if (!atlas_texture) {
        atlas_texture = opengl_new_texture(ATLAS_SIZE, ATLAS_SIZE, nullptr, upload_atlas, nullptr);
        atlas_dirty = true;
        if (!atlas_texture) return;
    }
    // Entries are reordered through their keys alone; batch_sprites stays as it was and is reached
    // through the low 16 bits.
    std::sort(batch_keys, batch_keys + batch_count);

    opengl_set_depth(0, GL_LEQUAL);
    // Source colours are added unscaled and alpha only dims the background, so one blend mode
    // serves both glowing texels with alpha 0 and covering ones.
    opengl_set_blend(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_cull(-1);
    opengl_set_alpha_test(GL_ALWAYS, 0.0f);
    opengl_set_texture(1, nullptr);
    opengl_clear_texcoord_array(1);
    opengl_clear_normal_array();
    opengl_set_texture(0, atlas_texture);
    opengl_set_texture_env(0, GL_MODULATE);

    vertex_count = 0;
    for (i32 i = 0; i < batch_count; i++) {
        const sprite &s = *get_sprite_record(batch_sprites[batch_keys[i] & 0xFFFF]);
        // A sprite may have been freed since it was collected, so its record is checked again
        // before drawing.
        if (s.type != NONE) draw_one(s);
    }
    flush_batch();
    batch_count = 0;
}

sprite_atlas_place get_sprite_atlas_place(i16 type, i32 frame_source)
{
    if (type < 0 || type >= i32(types.size()) || frame_source < 0 ||
        frame_source >= i32(types[std::size_t(type)].frames.size()))
        return {};
    const frame_source_state &frame = types[std::size_t(type)].frames[std::size_t(frame_source)];
    // For a frame that is not resident, the position is the one it last had and no longer belongs
    // to it.
    return {frame.resident, frame.row, frame.column, frame.rows, frame.columns};
}

i32 count_sprite_atlas_cells()
{
    i32 count = 0;
    // Counts taken cells, not texels; a full atlas gives 32 × 32 = 1024.
    for (u32 row : atlas_rows) count += __builtin_popcount(row);
    return count;
}

i32 get_sprite_atlas_resets() { return atlas_resets; }
const u8 *get_sprite_atlas_pixels() { return atlas_pixels; }
