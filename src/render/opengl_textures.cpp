/*
 * Keeps a pool of texture records and loads their pixels into OpenGL on demand, within a byte
 * budget. A record moves between a free, a nonresident and a resident list; binding one without a
 * GL name runs its upload callback, which is expected to end in opengl_upload_texture. That
 * function plans a format and size, makes room by unloading textures not used lately, builds any
 * smaller levels with the box filters and moves the record to the resident list. The lists, the
 * byte count and the table of bound records are shared by all of this and must change together.
 * The pixel converters at the end stand apart from the cache.
 */
#include "render/opengl_textures.h"

#include <cstdint>
#include <initializer_list>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/system.h"
#include "interface/game_preferences.h"
#include "render/opengl_frame.h"
#include "render/opengl_state.h"
#include "render/screen.h"

// Records come in blocks: a link to the previous block, then the records.
struct texture_block {
    texture_block *previous;
    i64 count;
};
// Records are laid out straight after the header, so the header's size must keep them aligned.
static_assert(sizeof(texture_block) % alignof(opengl_texture) == 0);

constexpr i32 FIRST_BLOCK_RECORDS = 4097;

// Circular lists with a sentinel each. In the resident list the front is the most recently touched
// record and the back the least, which is the order eviction relies on.
static opengl_texture resident_list = {};
static opengl_texture nonresident_list = {};
static opengl_texture free_list = {};
static bool lists_made = false;
static texture_block *last_block = nullptr;
static i32 record_count = 0;
static i32 live_count = 0;
// Sum of the `bytes` of loaded textures. A record's share must come off before its `bytes` field
// is changed, or the total drifts.
static u64 resident_bytes = 0;
static u64 budget = 0;
// The record each unit holds in OpenGL. opengl_bind_texture skips the GL bind when the pointer
// matches, so a stale entry would leave the wrong texture in place.
static opengl_texture *bound[OPENGL_TEXTURE_UNITS] = {};

// Shared by callers that prepare pixels and by opengl_upload_texture, which may overwrite it while
// building smaller levels.
alignas(16) static u8 scratch_buffer[OPENGL_TEXTURE_SCRATCH_SIZE];

u8 *opengl_get_texture_scratch_buffer() { return scratch_buffer; }

// ---- lists ----

static void make_lists()
{
    // A zeroed sentinel does not count as empty, because list_empty compares `next` with the
    // sentinel itself. The lists must be closed into rings before any test or insertion.
    if (lists_made) return;
    for (opengl_texture *sentinel : {&resident_list, &nonresident_list, &free_list})
        sentinel->previous = sentinel->next = sentinel;
    lists_made = true;
}

static void unlink(opengl_texture *texture)
{
    // A null link means the record is on no list.
    if (!texture->next) return;
    texture->previous->next = texture->next;
    texture->next->previous = texture->previous;
    texture->previous = texture->next = nullptr;
}

// Also serves as a move: the record leaves whatever list it is on first, so pushing it onto its
// own list again just makes it the newest.
static void push_front(opengl_texture *list, opengl_texture *texture)
{
    unlink(texture);
    texture->previous = list;
    texture->next = list->next;
    list->next->previous = texture;
    list->next = texture;
}

static bool list_empty(const opengl_texture *list) { return list->next == list; }

// Leaves the list links alone, so a record can be cleared while it is on a list. A texel size of
// -1 marks a record with no pixels loaded.
static void clear_record(opengl_texture *texture)
{
    texture->gl_name = 0;
    texture->bytes = 0;
    texture->width = texture->height = 0;
    texture->texel_width = texture->texel_height = -1.0f;
    texture->source = nullptr;
    texture->upload = nullptr;
    texture->bind = nullptr;
}

// Adds a block of `count` records to the free list; a failed allocation is
// retried with half the count, down to one record.
static bool grow_records(i32 count)
{
    make_lists();
    if (count < 1) count = 1;
    texture_block *block = nullptr;
    for (;;) {
        const std::size_t size = sizeof(texture_block) + std::size_t(count) * sizeof(opengl_texture);
        block = static_cast<texture_block *>(allocate_pointer(size));
        if (block || count == 1) break;
        // A request for 4097 records goes on to 2048, 1024 and so on; only a failure at 1 is
        // reported.
        count /= 2;
    }
    if (!block) {
        report_error(error_out_of_memory, __FILE__, __LINE__, "no memory for more texture records");
        return false;
    }
    // Blocks are chained, not moved, so the pointers to records already handed out stay valid when
    // the pool grows.
    block->previous = last_block;
    block->count = count;
    last_block = block;
    opengl_texture *records = reinterpret_cast<opengl_texture *>(block + 1);
    for (i32 i = 0; i < count; i++) {
        opengl_texture *texture = &records[i];
        clear_record(texture);
        push_front(&free_list, texture);
    }
    record_count += count;
    return true;
}

static bool unit_usable(i32 unit)
{
    return unit < OPENGL_TEXTURE_UNITS && opengl_texture_unit_usable(unit);
}

// Takes the record off every texture unit, in OpenGL and in the render state.
static void release_units(opengl_texture *texture, bool forget_wanted)
{
    // Records are reused through the free list, so an entry left here could later match a
    // different texture at the same address and suppress its bind.
    for (i32 unit = 0; unit < OPENGL_TEXTURE_UNITS; unit++) {
        if (bound[unit] != texture) continue;
        opengl_select_texture_unit(unit);
        gl.bind_texture(GL_TEXTURE_2D, 0);
        bound[unit] = nullptr;
    }
    opengl_forget_texture(texture, forget_wanted);
}

// Gives back the GL name and the bytes but does not change lists; the caller moves the record
// afterwards. On a record that was never loaded `bytes` is 0 and the total stays as it is.
static void release_gl_texture(opengl_texture *texture)
{
    if (texture->gl_name) {
        const GLuint name = texture->gl_name;
        gl.delete_textures(1, &name);
    }
    resident_bytes -= texture->bytes;
    texture->gl_name = 0;
    texture->bytes = 0;
    texture->texel_width = texture->texel_height = -1.0f;
}

// The loop ends because opengl_unload_texture takes each record with a GL name off the resident
// list. The records keep their source and callbacks, so a later bind loads them again.
static void unload_every_resident_texture()
{
    if (!lists_made) return;
    while (!list_empty(&resident_list)) opengl_unload_texture(resident_list.previous);
}

// ---- the cache ----

void opengl_initialize_textures(i32 wanted_records)
{
    // Starting again drops the GL textures but keeps the records and their owners' pointers. The
    // pool only grows by the difference: with 4097 records present, a request for 6000 adds 1903.
    unload_every_resident_texture();
    make_lists();
    if (wanted_records < 4096) wanted_records = FIRST_BLOCK_RECORDS;
    if (record_count < wanted_records) grow_records(wanted_records - record_count);
    budget = OPENGL_TEXTURE_BUDGET;
}

void opengl_unload_all_textures()
{
    // A zero budget marks the cache as already shut down, so a second call does nothing until a
    // budget is set again.
    if (!budget) return;
    unload_every_resident_texture();
    budget = 0;
}

opengl_texture *opengl_new_texture(i32 width, i32 height, void *source, opengl_texture_proc upload,
                                   opengl_texture_proc bind)
{
    make_lists();
    // An empty free list doubles the pool: 4097 records become 8194. The constant serves when
    // nothing was initialised before the first texture.
    if (list_empty(&free_list) && !grow_records(record_count ? record_count : FIRST_BLOCK_RECORDS)) return nullptr;
    opengl_texture *texture = free_list.next;
    push_front(&nonresident_list, texture);
    clear_record(texture);
    // A width of 0 stands for 256 x 256, whatever the height. The size here is provisional, since
    // an upload replaces it with the size really sent.
    if (width == 0) width = height = 256;
    texture->width = u32(width);
    texture->height = u32(height);
    texture->source = source;
    texture->upload = upload;
    texture->bind = bind;
    // Its first use counts towards the frame's texture bytes.
    texture->last_frame_used = opengl_get_frame_counter() - 1;
    live_count++;
    return texture;
}

// Works for loaded and unloaded records alike, and ignores null. The units are released before the
// GL name is deleted, and the record reaches the free list last, with nothing left in it; the
// caller's pointer must not be used after this.
void opengl_delete_texture(opengl_texture *texture)
{
    if (!texture) return;
    release_units(texture, true);
    release_gl_texture(texture);
    clear_record(texture);
    live_count--;
    push_front(&free_list, texture);
}

void opengl_unload_texture(opengl_texture *texture)
{
    // Only a resident record has anything to unload (a free one must stay free).
    if (!texture || !texture->gl_name) return;
    release_units(texture, false);
    release_gl_texture(texture);
    push_front(&nonresident_list, texture);
}

// Marks a use. The record moves to the front of the resident list, and its bytes are reported at
// most once a frame, however often it is bound.
void opengl_touch_texture(opengl_texture *texture)
{
    push_front(&resident_list, texture);
    const u32 frame = opengl_get_frame_counter();
    if (texture->last_frame_used != frame) {
        opengl_count_texture_bytes(texture->bytes);
        texture->last_frame_used = frame;
    }
}

void opengl_bind_texture(opengl_texture *texture, i32 unit)
{
    if (!texture || !unit_usable(unit)) return;
    bool uploaded = false;
    // A record already on the unit is not touched again, so its age can grow;
    // opengl_make_texture_room makes up for that by passing over bound records.
    if (bound[unit] != texture) {
        opengl_select_texture_unit(unit);
        if (texture->gl_name) {
            opengl_touch_texture(texture);
            gl.bind_texture(GL_TEXTURE_2D, texture->gl_name);
        } else {
            // The callback uploads to the unit selected just above, since opengl_upload_texture
            // takes the selected unit as its target.
            if (texture->upload) texture->upload(texture);
            uploaded = true;
            if (!texture->gl_name) {
                // Nothing came of the upload: draw untextured rather than with
                // whatever the unit held, and try again at the next bind.
                opengl_select_texture_unit(unit);
                gl.bind_texture(GL_TEXTURE_2D, 0);
                bound[unit] = nullptr;
                return;
            }
        }
    }
    // Set before the bind callback runs, with the unit selected again, so that a callback which
    // sends new pixels finds its texture on the right unit.
    bound[unit] = texture;
    opengl_select_texture_unit(unit);
    if (!uploaded && texture->bind) texture->bind(texture);
}

// Unloads the least recently used textures until `bytes` more would fit the budget. The first pass
// takes those unused for more than 8 frames, the second any not used in this frame. If that is
// still not enough it returns anyway, so the budget can be exceeded and callers get no sign of it.
void opengl_make_texture_room(u32 bytes)
{
    if (!lists_made) return;
    const u32 frame = opengl_get_frame_counter();
    u32 age_limit = 8;
    for (;;) {
        // The first test keeps the unsigned subtraction from wrapping when more is resident than
        // the budget allows.
        if (budget >= resident_bytes && budget - resident_bytes >= bytes) return;
        opengl_texture *victim = nullptr;
        for (opengl_texture *texture = resident_list.previous; texture != &resident_list;
             texture = texture->previous) {
            bool in_use = false;
            for (opengl_texture *on_unit : bound) in_use |= texture == on_unit;
            if (in_use) continue;
            // Unsigned subtraction gives the right age even after the frame counter wraps. At
            // frame 100 a texture last used in frame 91 has age 9 and goes; one from frame 92 has
            // age 8 and stays for the first pass.
            if (u32(frame - texture->last_frame_used) > age_limit) {
                victim = texture;
                break;
            }
        }
        // Unloading moves the victim to another list, so the walk starts afresh from the back.
        if (victim) {
            opengl_unload_texture(victim);
            continue;
        }
        if (age_limit == 0) return;
        age_limit = 0;
    }
}

opengl_texture_cache_figures opengl_get_texture_cache_figures()
{
    return {record_count, live_count, resident_bytes, budget};
}

// Nothing is unloaded here; a smaller budget takes effect when room is next made.
void opengl_set_texture_budget(u64 bytes) { budget = bytes; }

opengl_texture *opengl_get_bound_texture(i32 unit)
{
    return unit >= 0 && unit < OPENGL_TEXTURE_UNITS ? bound[unit] : nullptr;
}

// ---- choosing the format ----

enum source_kind : i32 {
    // The order matters: opengl_plan_texture_upload refuses compression to every kind up to
    // source_luminance_alpha, so new colour kinds belong after it.
    source_alpha,
    source_luminance,
    source_intensity,
    source_luminance_alpha,
    source_rgb,
    source_565,
    source_5551,
    source_1555_reversed,
    source_rgba,
};

// Maps the `code` a caller passes to what OpenGL is told about the pixels, and to the filter that
// halves them. `bytes_per_pixel` sizes the buffer for the smaller levels; it can be 0 where there
// is no filter, as no such buffer is then made.
struct source_format_entry {
    i32 code;
    i32 kind;
    i32 pixel_format;
    i32 pixel_type;
    i32 filter;
    i32 bytes_per_pixel;
};

// Intensity pixels are handed over as luminance: OpenGL has no intensity pixel
// format, and luminance data fills an intensity texture channel for channel.
constexpr source_format_entry source_formats[] = {
    {GL_ALPHA, source_alpha, GL_ALPHA, GL_UNSIGNED_BYTE, opengl_filter_8, 1},
    {GL_ALPHA8, source_alpha, GL_ALPHA, GL_UNSIGNED_BYTE, opengl_filter_8, 1},
    {1, source_luminance, GL_LUMINANCE, GL_UNSIGNED_BYTE, opengl_filter_8, 1},
    {GL_LUMINANCE, source_luminance, GL_LUMINANCE, GL_UNSIGNED_BYTE, opengl_filter_8, 1},
    {GL_LUMINANCE8, source_luminance, GL_LUMINANCE, GL_UNSIGNED_BYTE, opengl_filter_8, 1},
    {GL_INTENSITY, source_intensity, GL_LUMINANCE, GL_UNSIGNED_BYTE, opengl_filter_8, 1},
    {GL_INTENSITY8, source_intensity, GL_LUMINANCE, GL_UNSIGNED_BYTE, opengl_filter_8, 1},
    {2, source_luminance_alpha, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, opengl_filter_88, 2},
    {GL_LUMINANCE_ALPHA, source_luminance_alpha, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, opengl_filter_88, 2},
    {GL_LUMINANCE8_ALPHA8, source_luminance_alpha, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, opengl_filter_88, 2},
    {3, source_rgb, GL_RGB, GL_UNSIGNED_BYTE, opengl_filter_888, 3},
    {GL_RGB, source_rgb, GL_RGB, GL_UNSIGNED_BYTE, opengl_filter_888, 3},
    {GL_RGB8, source_rgb, GL_RGB, GL_UNSIGNED_BYTE, opengl_filter_888, 3},
    {GL_UNSIGNED_SHORT_5_6_5, source_565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, opengl_filter_565, 2},
    {GL_UNSIGNED_SHORT_5_5_5_1, source_5551, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, opengl_filter_5551, 2},
    {GL_UNSIGNED_SHORT_1_5_5_5_REV, source_1555_reversed, GL_BGRA_EXT, GL_UNSIGNED_SHORT_1_5_5_5_REV,
     opengl_filter_none, 0},
    {4, source_rgba, GL_RGBA, GL_UNSIGNED_BYTE, opengl_filter_8888, 4},
    {GL_RGBA, source_rgba, GL_RGBA, GL_UNSIGNED_BYTE, opengl_filter_8888, 4},
    {GL_RGBA8, source_rgba, GL_RGBA, GL_UNSIGNED_BYTE, opengl_filter_8888, 4},
};

// `q` is the colour quality and `a` the alpha quality, both compared as bits per channel. The one-
// and two-channel kinds look at `a` alone. `bits` is the cost per texel charged to the budget, so
// GL_RGB8 counts as 32.
static void choose_internal_format(i32 kind, i32 compression, i32 q, i32 a, i32 vendor, i32 *format, i32 *bits)
{
    auto pick = [&](i32 f, i32 b) {
        *format = f;
        *bits = b;
    };
    const bool s3tc = compression == opengl_compression_s3tc;
    const bool arb = compression == opengl_compression_arb;
    switch (kind) {
    case source_alpha: return a <= 4 ? pick(GL_ALPHA4, 4) : pick(GL_ALPHA8, 8);
    case source_luminance: return a <= 4 ? pick(GL_LUMINANCE4, 4) : pick(GL_LUMINANCE8, 8);
    case source_intensity: return a <= 4 ? pick(GL_INTENSITY4, 4) : pick(GL_INTENSITY8, 8);
    case source_luminance_alpha: return a <= 4 ? pick(GL_LUMINANCE4_ALPHA4, 8) : pick(GL_LUMINANCE8_ALPHA8, 16);
    case source_rgb:
        if (s3tc) return pick(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4);
        if (arb) return pick(GL_COMPRESSED_RGB_ARB, 4);
        return q > 5 ? pick(GL_RGB8, 32) : pick(GL_RGB5, 16);
    case source_565:
        if (s3tc) return pick(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4);
        if (arb) return pick(GL_COMPRESSED_RGB_ARB, 4);
        return pick(GL_RGB5, 16);
    case source_5551:
    case source_1555_reversed:
        if (s3tc) return pick(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4);
        if (arb) return pick(GL_COMPRESSED_RGBA_ARB, 8);
        return pick(GL_RGB5_A1, 16);
    default:
        // DXT1 has room for one bit of alpha, DXT3 for four, hence the split at 1.
        if (s3tc) return a <= 1 ? pick(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4) : pick(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 8);
        if (arb) return pick(GL_COMPRESSED_RGBA_ARB, 8);
        if (vendor == opengl_vendor_3dfx) return pick(GL_RGBA8, 32);
        // Both qualities must be low enough for a 16-bit format: 5 and 1 give GL_RGB5_A1, but 5
        // and 4 fall through to GL_RGBA8.
        if (q <= 4 && a <= 4) return pick(GL_RGBA4, 16);
        if (q == 5 && a <= 1) return pick(GL_RGB5_A1, 16);
        return pick(GL_RGBA8, 32);
    }
}

// Works out format, size and cost from its arguments alone, without touching OpenGL. An unknown
// format or a side below 1 returns a plan whose `valid` is still false.
opengl_upload_plan opengl_plan_texture_upload(const opengl_upload_machine &machine, i32 source_format, i32 width,
                                              i32 height, i32 colour_quality, i32 alpha_quality,
                                              bool allow_compression, bool mipmaps, i32 detail_reduction)
{
    opengl_upload_plan plan = {};
    const source_format_entry *entry = nullptr;
    for (const source_format_entry &candidate : source_formats)
        if (candidate.code == source_format) entry = &candidate;
    if (!entry || width < 1 || height < 1) return plan;

    // On a 16-bit screen a colour quality of 8 drops to 4, not 5, while 5 itself is kept. With
    // alpha 8 cut to 4 as well, an uncompressed RGBA source normally ends as GL_RGBA4.
    if (machine.screen_depth <= 16) {
        if (colour_quality > 5) colour_quality = 4;
        if (alpha_quality > 4) alpha_quality = 4;
    }
    plan.compression = opengl_compression_none;
    if (allow_compression && (machine.display_options & 0x1)) {
        if (machine.s3tc) plan.compression = opengl_compression_s3tc;
        else if (machine.texture_compression) plan.compression = opengl_compression_arb;
    }
    // Two-channel textures have no compressed form here.
    if (entry->kind <= source_luminance_alpha) plan.compression = opengl_compression_none;
    choose_internal_format(entry->kind, plan.compression, colour_quality, alpha_quality, machine.vendor,
                           &plan.internal_format, &plan.bits_per_texel);
    plan.pixel_format = entry->pixel_format;
    plan.pixel_type = entry->pixel_type;
    plan.filter = entry->filter;
    plan.bytes_per_pixel = entry->bytes_per_pixel;

    // Halving only sides above 1, as the mipmap chain does, so a long thin
    // source never reaches a width of 0.
    i32 w = width, h = height, levels = 0;
    // For a limit of 1024, a 4096 x 512 source becomes 2048 x 256, then 1024 x 128, with `levels`
    // at 2.
    if (machine.max_texture_size > 0) {
        while (w > machine.max_texture_size || h > machine.max_texture_size) {
            if (w > 1) w /= 2;
            if (h > 1) h /= 2;
            levels++;
        }
    }
    // Halvings already made for the size limit count towards the reduction. Both sides must be at
    // least 5: a 16 x 8 source with a reduction of 3 stops at 8 x 4 after one step.
    while (levels < detail_reduction && w >= 5 && h >= 5) {
        w /= 2;
        h /= 2;
        levels++;
    }
    u64 bits = u64(plan.bits_per_texel) * u64(w) * u64(h);
    // A full chain adds about a third. For 256 x 256 at 8 bits, 524288 bits grow by 174763 to
    // 699051, or 87381 bytes, which is the sum of all nine levels.
    if (mipmaps) bits += (bits + 2) / 3;
    plan.levels = levels;
    plan.width = w;
    plan.height = h;
    plan.bytes = u32(bits >> 3);
    plan.valid = true;
    return plan;
}

// ---- uploading ----

typedef void (*halve_proc)(void *destination, const void *source, i32 width, i32 height);

static halve_proc filter_procedure(i32 filter)
{
    switch (filter) {
    case opengl_filter_8: return halve_bitmap_8;
    case opengl_filter_88: return halve_bitmap_88;
    case opengl_filter_888: return halve_bitmap_888;
    case opengl_filter_8888: return halve_bitmap_8888;
    case opengl_filter_565: return halve_bitmap_565;
    case opengl_filter_5551: return halve_bitmap_5551;
    default: return nullptr;
    }
}

// Compares addresses as integers, because ordering pointers into unrelated objects is not defined
// by the language.
static bool inside_scratch_buffer(const void *pixels)
{
    const auto address = reinterpret_cast<std::uintptr_t>(pixels);
    const auto start = reinterpret_cast<std::uintptr_t>(scratch_buffer);
    return address >= start && address < start + sizeof(scratch_buffer);
}

// Loads pixels into the currently selected unit, for a new record or one already loaded. A bad
// plan, null pixels or a failed chain allocation returns before the record or the byte count has
// changed. Pixels in the scratch buffer may be overwritten, so callers must not expect them
// afterwards.
void opengl_upload_texture(opengl_texture *texture, const void *pixels, i32 width, i32 height, i32 source_format,
                           i32 colour_quality, i32 alpha_quality, bool allow_compression, bool repeat,
                           bool mipmaps, bool linear, i32 detail_reduction)
{
    if (!texture) return;
    const i32 target_unit = opengl_get_texture_unit();
    const display_options *options = get_display_options();
    const opengl_upload_machine machine = {
        get_screen_depth(),     options ? options->options : 0u, opengl_has_s3tc(), opengl_has_texture_compression(),
        opengl_get_vendor(),    opengl_max_texture_size(),
    };
    const opengl_upload_plan plan = opengl_plan_texture_upload(machine, source_format, width, height, colour_quality,
                                                               alpha_quality, allow_compression, mipmaps,
                                                               detail_reduction);
    if (!plan.valid || !pixels) {
        static bool logged = false;
        if (!logged) {
            logged = true;
            log_message(__FILE__, __LINE__, "texture not uploaded: %d x %d, source format %#x%s", width, height,
                        u32(source_format), pixels ? "" : ", no pixels");
        }
        return;
    }

    // The chain is built in the scratch buffer, in place when the caller's
    // pixels already lie there, or in a block of its own when its first level
    // would not fit.
    const halve_proc halve = filter_procedure(plan.filter);
    // Without a halving procedure this is false, and mipmaps are then left to gl.build_2d_mipmaps.
    const bool chain = halve && (mipmaps || plan.levels > 0);
    u8 *chain_buffer = nullptr;
    void *chain_block = nullptr;
    if (chain) {
        if (inside_scratch_buffer(pixels)) {
            chain_buffer = const_cast<u8 *>(static_cast<const u8 *>(pixels));
        } else {
            // The first halved level is the largest one written, so its size is enough for the
            // whole chain: 300 x 100 at 4 bytes needs 150 * 50 * 4 = 30000. A side of 1 stays 1.
            const u64 half_width = width > 1 ? width / 2 : 1;
            const u64 half_height = height > 1 ? height / 2 : 1;
            const u64 first_level = half_width * half_height * u64(plan.bytes_per_pixel);
            if (first_level <= sizeof(scratch_buffer)) {
                chain_buffer = scratch_buffer;
            } else {
                chain_block = allocate_pointer(first_level);
                if (!chain_block) {
                    report_error(error_out_of_memory, __FILE__, __LINE__, "no memory for a %d x %d mipmap chain",
                                 width, height);
                    return;
                }
                chain_buffer = static_cast<u8 *>(chain_block);
            }
        }
    }

    // The old size comes off now and the new one is added only after the upload; in between, the
    // call for room asks for the new bytes, so they are not counted twice.
    resident_bytes -= texture->bytes;
    texture->bytes = plan.bytes;
    texture->width = u32(plan.width);
    texture->height = u32(plan.height);
    texture->texel_width = 1.0f / float(plan.width);
    texture->texel_height = 1.0f / float(plan.height);

    // A repeated upload keeps the existing name.
    if (!texture->gl_name) {
        GLuint name = 0;
        gl.gen_textures(1, &name);
        texture->gl_name = name;
    }
    // Must come before making room: a record being sent again is still on the resident list, and
    // being bound is what keeps it from being chosen as a victim.
    if (unit_usable(target_unit)) bound[target_unit] = texture;
    opengl_make_texture_room(plan.bytes);
    opengl_select_texture_unit(target_unit);
    gl.bind_texture(GL_TEXTURE_2D, texture->gl_name);
    // Whatever row length and alignment the last caller left, these pixels are
    // packed rows; alignment 1 also keeps the 1- and 2-texel RGB levels inside.
    opengl_set_unpack_state(0, 1);

    const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    GLint magnification, minification;
    if (!mipmaps) {
        // With only level 0 present, a mipmap filter would leave the texture incomplete and OpenGL
        // would not sample it.
        magnification = minification = linear ? GL_LINEAR : GL_NEAREST;
    } else if (linear) {
        magnification = GL_LINEAR;
        minification = (machine.display_options & 0x2) ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    } else {
        magnification = GL_NEAREST;
        minification = GL_NEAREST_MIPMAP_LINEAR;
    }
    gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnification);
    gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minification);

    if (!mipmaps && plan.levels == 0) {
        gl.tex_image_2d(GL_TEXTURE_2D, 0, plan.internal_format, plan.width, plan.height, 0, plan.pixel_format,
                        plan.pixel_type, pixels);
    } else if (chain) {
        const void *level = pixels;
        i32 level_width = width, level_height = height;
        // `k` counts halvings, and the first `plan.levels` sizes are skipped. A 64 x 64 source
        // with one level dropped sends 32 x 32 as GL level 0 and reaches 1 x 1 as GL level 5.
        // Without mipmaps the loop stops after the first size sent.
        for (i32 k = 0;; k++) {
            if (k >= plan.levels) {
                gl.tex_image_2d(GL_TEXTURE_2D, k - plan.levels, plan.internal_format, level_width, level_height, 0,
                                plan.pixel_format, plan.pixel_type, level);
                if (!mipmaps) break;
            }
            if (level_width <= 1 && level_height <= 1) break;
            // The filter takes the size of its source, so the sides shrink only afterwards. From
            // the second halving on, source and destination are the same buffer.
            halve(chain_buffer, level, level_width, level_height);
            if (level_width > 1) level_width /= 2;
            if (level_height > 1) level_height /= 2;
            level = chain_buffer;
        }
    } else {
        gl.build_2d_mipmaps(GL_TEXTURE_2D, plan.internal_format, width, height, plan.pixel_format, plan.pixel_type,
                            pixels);
    }
    // OpenGL has copied the texels by the time the image calls return.
    if (chain_block) dispose_pointer(chain_block);

    resident_bytes += texture->bytes;
    // The touch gives the texture this frame's number, so the trim that follows cannot pick it
    // even in its second pass.
    opengl_touch_texture(texture);
    opengl_make_texture_room(0);
    opengl_select_texture_unit(target_unit);
}

// ---- box filters ----

// Channels of one byte: 2x2 blocks round as `round4` says, pairs round down.
template <i32 channels, i32 round4>
static void halve_bytes(void *destination, const void *source, i32 width, i32 height)
{
    // Output may start where the input starts: each result is written at or before the texels it
    // was made from, and those have been read by then.
    u8 *out = static_cast<u8 *>(destination);
    const u8 *in = static_cast<const u8 *>(source);
    if (width >= 2 && height >= 2) {
        const i32 half_width = width / 2, half_height = height / 2;
        // The full width, odd column included: at width 5 two results come from each pair of rows
        // and the fifth column is ignored.
        const std::size_t row = std::size_t(width) * channels;
        for (i32 y = 0; y < half_height; y++) {
            const u8 *top = in + std::size_t(2 * y) * row;
            const u8 *bottom = top + row;
            for (i32 x = 0; x < half_width; x++) {
                for (i32 c = 0; c < channels; c++) {
                    // Texels 10, 11, 12 and 13 sum to 46, which gives 12 with a `round4` of 2 and
                    // 11 with 0.
                    const i32 sum = top[2 * x * channels + c] + top[(2 * x + 1) * channels + c] +
                                    bottom[2 * x * channels + c] + bottom[(2 * x + 1) * channels + c];
                    *out++ = u8((sum + round4) >> 2);
                }
            }
        }
    } else if (width >= 2 || height >= 2) {
        // One side is 1, so the texels are consecutive in memory whether they form a row or a
        // column, and one loop serves both. A 1 x 1 source writes nothing.
        const i32 pairs = (width >= 2 ? width : height) / 2;
        for (i32 i = 0; i < pairs; i++)
            for (i32 c = 0; c < channels; c++)
                *out++ = u8((in[2 * i * channels + c] + in[(2 * i + 1) * channels + c]) >> 1);
    }
}

void halve_bitmap_8(void *destination, const void *source, i32 width, i32 height)
{
    halve_bytes<1, 2>(destination, source, width, height);
}

void halve_bitmap_88(void *destination, const void *source, i32 width, i32 height)
{
    halve_bytes<2, 2>(destination, source, width, height);
}

void halve_bitmap_888(void *destination, const void *source, i32 width, i32 height)
{
    halve_bytes<3, 2>(destination, source, width, height);
}

// Unlike the narrower byte formats this one rounds its blocks down.
void halve_bitmap_8888(void *destination, const void *source, i32 width, i32 height)
{
    halve_bytes<4, 0>(destination, source, width, height);
}

// Copying the bytes avoids any demand on the alignment of the pixel pointer.
static u16 load16(const u8 *pixels, std::size_t index)
{
    u16 value;
    std::memcpy(&value, pixels + index * 2, 2);
    return value;
}

static void store16(u8 *pixels, std::size_t index, u16 value)
{
    std::memcpy(pixels + index * 2, &value, 2);
}

// The mask applies after the shift, so it is the field's largest value, such as 0x3F for six bits.
struct field {
    i32 shift;
    u32 mask;
};

// 16-bit texels: each colour field averaged alone; `alpha_bit` (or -1) votes.
template <i32 field_count>
static void halve_packed(void *destination, const void *source, i32 width, i32 height,
                         const field (&fields)[field_count], bool has_alpha)
{
    u8 *out = static_cast<u8 *>(destination);
    const u8 *in = static_cast<const u8 *>(source);
    auto average = [&](const u16 *texels, i32 count) {
        u32 result = 0;
        for (const field &f : fields) {
            u32 sum = 0;
            for (i32 i = 0; i < count; i++) sum += (texels[i] >> f.shift) & f.mask;
            // Averages round down and cannot spill into the next field: four values of 31 sum to
            // 124 and give 31 again.
            result |= ((count == 4 ? sum >> 2 : sum >> 1) & f.mask) << f.shift;
        }
        // Alpha is bit 0 of the texel and is set when at least half the texels have it: two of
        // four, or one of two.
        if (has_alpha) {
            i32 set = 0;
            for (i32 i = 0; i < count; i++) set += texels[i] & 1;
            if (count == 4 ? set >= 2 : set >= 1) result |= 1;
        }
        return u16(result);
    };
    std::size_t written = 0;
    if (width >= 2 && height >= 2) {
        for (i32 y = 0; y < height / 2; y++) {
            for (i32 x = 0; x < width / 2; x++) {
                // Indexes count texels, not bytes: at width 4, with x and y both 1, the block
                // starts at 10 and its lower row at 14.
                const std::size_t top = std::size_t(2 * y) * width + 2 * x, bottom = top + width;
                const u16 texels[4] = {load16(in, top), load16(in, top + 1), load16(in, bottom),
                                       load16(in, bottom + 1)};
                store16(out, written++, average(texels, 4));
            }
        }
    } else if (width >= 2 || height >= 2) {
        const i32 pairs = (width >= 2 ? width : height) / 2;
        for (i32 i = 0; i < pairs; i++) {
            const u16 texels[2] = {load16(in, 2 * std::size_t(i)), load16(in, 2 * std::size_t(i) + 1)};
            store16(out, written++, average(texels, 2));
        }
    }
}

void halve_bitmap_565(void *destination, const void *source, i32 width, i32 height)
{
    // Bit 0 belongs to the last colour field here, so the alpha vote is turned off.
    static constexpr field fields[] = {{11, 0x1F}, {5, 0x3F}, {0, 0x1F}};
    halve_packed(destination, source, width, height, fields, false);
}

void halve_bitmap_5551(void *destination, const void *source, i32 width, i32 height)
{
    static constexpr field fields[] = {{11, 0x1F}, {6, 0x1F}, {1, 0x1F}};
    halve_packed(destination, source, width, height, fields, true);
}

// ---- converters ----

struct expansion_tables {
    u8 five[32];
    u8 six[64];
};

static constexpr expansion_tables make_expansion_tables()
{
    expansion_tables tables = {};
    // Repeating the top bits in the low ones spreads the values over the full range: 31 becomes
    // 248 + 7 = 255 and 16 becomes 128 + 4 = 132. A plain shift would stop at 248.
    for (u32 v = 0; v < 32; v++) tables.five[v] = u8((v << 3) | (v >> 2));
    for (u32 v = 0; v < 64; v++) tables.six[v] = u8((v << 2) | (v >> 4));
    return tables;
}

static constexpr expansion_tables expand = make_expansion_tables();

// Each texel grows from two bytes to three, so the output must not start at the source: the first
// result would already overwrite part of the second texel.
void convert_565_to_888(void *destination, const void *source, i32 pixel_count)
{
    u8 *out = static_cast<u8 *>(destination);
    const u8 *in = static_cast<const u8 *>(source);
    for (i32 i = 0; i < pixel_count; i++) {
        const u16 texel = load16(in, std::size_t(i));
        *out++ = expand.five[(texel >> 11) & 0x1F];
        *out++ = expand.six[(texel >> 5) & 0x3F];
        *out++ = expand.five[texel & 0x1F];
    }
}

// The alpha bit is dropped, and green is five bits wide here, so all three channels use the same
// table.
void convert_5551_to_888(void *destination, const void *source, i32 pixel_count)
{
    u8 *out = static_cast<u8 *>(destination);
    const u8 *in = static_cast<const u8 *>(source);
    for (i32 i = 0; i < pixel_count; i++) {
        const u16 texel = load16(in, std::size_t(i));
        *out++ = expand.five[(texel >> 11) & 0x1F];
        *out++ = expand.five[(texel >> 6) & 0x1F];
        *out++ = expand.five[(texel >> 1) & 0x1F];
    }
}

// The single alpha bit becomes 255 or 0, written as the fourth byte after the three colours.
void convert_5551_to_8888(void *destination, const void *source, i32 pixel_count)
{
    u8 *out = static_cast<u8 *>(destination);
    const u8 *in = static_cast<const u8 *>(source);
    for (i32 i = 0; i < pixel_count; i++) {
        const u16 texel = load16(in, std::size_t(i));
        *out++ = expand.five[(texel >> 11) & 0x1F];
        *out++ = expand.five[(texel >> 6) & 0x1F];
        *out++ = expand.five[(texel >> 1) & 0x1F];
        *out++ = (texel & 1) ? 255 : 0;
    }
}
