/*
 * Turns a texture stack, two team colours and a logo into a cached texture, and keeps a per-frame
 * list of what is drawn with it. get_skin_slot finds or makes a record and its texture object but
 * builds no pixels; those come later, when the upload callback reaches build_slot_pixels, which
 * decodes the base, recolours it through the masks and paints the logo last. The pixels go through
 * one shared buffer, skin_pixels, so a build overwrites the one before it. start_skin_frame has to
 * run before a frame's items are added, because it makes the previous frame's lists stale.
 */
#include "render/skins.h"

#include <algorithm>
#include <cstring>

#include "dialogs/bitmaps.h"
#include "dialogs/loading_progress.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "interface/game_preferences.h"
#include "net/logo_cache.h"
#include "render/jpeg.h"
#include "render/main_window.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "world/skelmodel_instances.h"
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"

namespace {

constexpr u16 DISPLAY_DETAIL_TEXTURES = 0x200;
constexpr i32 LOGO_SIZE = 64;

struct skin_entry;

// Memory only: it holds pointers.
struct skin_slot {
    // A key has 15 bits, so it fits an i16 as 0 to 32767 and leaves -1 free for none.
    i16 key_1, key_2;  // RGB555 of the wanted colours, -1 none
    i32 logo;          // -1 none
    // Holds for the current frame only while the entry's frame_stamp equals frame_number;
    // otherwise it is left over from an earlier frame.
    i32 first_item;    // this frame's items, -1 none
    skin_entry *entry;
    opengl_texture *texture;
};

struct skin_entry {
    i16 stack;  // -1 for a free entry
    i16 stack_number;
    opengl_texture *detail_1;
    opengl_texture *detail_2;
    skin_entry *next;  // this frame's list
    // The value of frame_number when the entry last joined the frame's list; forget_everything
    // clears it to 0.
    u32 frame_stamp;
    i16 slot_count;
    i16 slots[SKIN_SLOTS_PER_ENTRY];
};

// An open-addressed hash table over (stack, stack_number). Entries are not freed singly, only all
// together, which is what lets a search stop at the first free one.
skin_entry entries[SKIN_CACHE_ENTRIES];
bool entries_ready = false;  // every entry marked free (at start-up or the first use)
// Textures keep the address of their slot as their source, so a slot must stay where it is while
// its texture lives.
skin_slot slots[MAXIMUM_SKIN_SLOTS];
i32 slot_count = 0;

// The frame's list.
u32 frame_number = 0;
skin_entry *frame_entries = nullptr;
constexpr i32 MAXIMUM_DRAW_ITEMS = 9830;
skin_draw_item draw_items[MAXIMUM_DRAW_ITEMS];
i32 draw_item_count = 0;

// One per RGB555 colour.
hsv_color *hsv_table = nullptr;
// The key tells which target colour the 32768 entries were computed for; -1 means they have not
// been computed.
struct recolour_table {
    i32 key;  // -1 none
    u16 *table;
};
recolour_table recolour_tables[RECOLOUR_TABLES];  // most recently used first

// Pixels of the skin being built, 5-5-5-1.
u16 *skin_pixels = nullptr;
// Counted in pixels, not bytes.
u32 skin_pixel_capacity = 0;

void report_to_loading_bar(i32 bar)
{
    update_loading_progress(LOADING_SET_BAR, nullptr, bar);
    update_loading_progress(LOADING_REDRAW, nullptr, 0);
}

bool detail_textures_wanted()
{
    const display_options *options = get_display_options();
    return options && (options->options & DISPLAY_DETAIL_TEXTURES);
}

u8 texture_detail_byte()
{
    const display_options *options = get_display_options();
    return options ? options->texture_reduction : 0;
}

// The stack's texture headers, in order; false when the stack is not loaded.
struct stack_view {
    const void *data;
    u32 size;
    u16 texture_count;
};

// On failure texture_count is 0, so a loop over the view's textures does nothing.
bool view_stack(i16 stack, i16 number, stack_view *view)
{
    view->data = get_texture_stack_data(stack, &view->size);
    view->texture_count = 0;
    if (!view->data || number < 0) return false;
    const i32 count = get_stack_texture_count(view->data, view->size, number);
    if (count < 0) return false;
    view->texture_count = u16(count);
    return true;
}

// The first texture of that kind (and number, unless -1) in the stack; -1 none.
i32 find_kind(const stack_view &view, i16 number, u8 kind, i32 kind_number, texture_header *header)
{
    // The caller's header is passed to each lookup, so its contents belong to the wanted texture
    // only when an index is returned.
    for (i32 t = 0; t < view.texture_count; t++)
        if (find_stack_texture(view.data, view.size, number, t, header) && header->value_10 == kind &&
            (kind_number < 0 || header->value_11 == kind_number))
            return t;
    return NONE;
}

bool logo_placed(const texture_header &base)
{
    // The base header carries two edge vectors for the logo, and a zero vector means that edge is
    // not given. Parallel edges still pass here; paint_logo turns them away.
    const bool first = base.values_16[2] != 0 || base.values_16[3] != 0;
    const bool second = base.values_16[4] != 0 || base.values_16[5] != 0;
    return first && second;
}

const char *stack_name(const skin_entry *entry)
{
    // The texture stack's tag is what a reader of the log knows it by.
    return tag_to_string(get_texture_stack_tag(entry->stack));
}

// The new buffer is allocated before the old one is disposed, so a failed allocation leaves the
// old buffer and its capacity intact. Old pixels are not carried over.
bool make_room_for_pixels(u32 count)
{
    if (count <= skin_pixel_capacity) return true;
    u16 *grown = static_cast<u16 *>(allocate_pointer(count * sizeof(u16)));
    if (!grown) return false;
    if (skin_pixels) dispose_pointer(skin_pixels);
    skin_pixels = grown;
    skin_pixel_capacity = count;
    return true;
}

// Keeps the top five bits of each 8-bit channel: red 255, green 128, blue 0 with alpha gives
// 0xF800 + 0x400 + 1 = 0xFC01.
u16 pack_5551(u32 red, u32 green, u32 blue, bool alpha)
{
    return u16(((red >> 3) << 11) | ((green >> 3) << 6) | ((blue >> 3) << 1) | (alpha ? 1 : 0));
}

// The base texture as 5-5-5-1 pixels in skin_pixels.
bool load_base_pixels(const skin_entry *entry, const stack_view &view, i32 index, const texture_header &header)
{
    texture_header check;
    const u8 *bytes = find_stack_texture(view.data, view.size, entry->stack_number, index, &check);
    // Counted in 64 bits, so the comparison with the scratch size sees the full product.
    const u64 count = u64(header.width) * header.height;
    // The 5-5-5-1 decode needs four bytes per pixel of the scratch buffer.
    if (!bytes || count == 0 || count * 4 > OPENGL_TEXTURE_SCRATCH_SIZE || !make_room_for_pixels(u32(count))) {
        log_message(__FILE__, __LINE__, "skin texture '%s' is too large (%u x %u)", stack_name(entry),
                    u32(header.width), u32(header.height));
        return false;
    }
    if (header.encoding == TEXTURE_ENCODING_JPEG) {
        u8 *scratch = opengl_get_texture_scratch_buffer();
        if (!decompress_jpeg_5551(scratch, bytes, i32(header.size), header.width, header.height,
                                  i16(header.channels == 4 ? 4 : 0))) {
            log_message(__FILE__, __LINE__, "skin texture '%s' does not decode", stack_name(entry));
            return false;
        }
        // The pixels must leave the scratch buffer, because build_skin_texture later writes its
        // converted copy there while reading from skin_pixels.
        std::memcpy(skin_pixels, scratch, count * sizeof(u16));
        return true;
    }
    log_message(__FILE__, __LINE__, "skin texture '%s' is not jpeg-compressed", stack_name(entry));
    // Raw pixels are accepted after the message above, provided the channels are three or four and
    // the texture's size covers every pixel read below.
    if ((header.channels != 3 && header.channels != 4) || header.size < count * header.channels) return false;
    for (u64 i = 0; i < count; i++) {
        const u8 *p = bytes + i * header.channels;
        // Alpha becomes one bit, the top bit of the fourth byte: 128 is opaque and 127 is clear.
        // Three-channel pixels are opaque, and the test order keeps p[3] from being read for them.
        skin_pixels[i] = pack_5551(p[0], p[1], p[2], header.channels == 3 || (p[3] & 0x80));
    }
    return true;
}

// A colour mask as one byte per pixel; none when it cannot be read or its
// size is not the base's.
const u8 *load_mask(const skin_entry *entry, const stack_view &view, i32 index, const texture_header &base)
{
    texture_header header;
    if (!find_stack_texture(view.data, view.size, entry->stack_number, index, &header)) return nullptr;
    // recolour uses one index for both mask and pixels, so the two must have the same sides.
    if (header.width != base.width || header.height != base.height) {
        log_message(__FILE__, __LINE__, "skin mask of '%s' is not the size of its texture", stack_name(entry));
        return nullptr;
    }
    // build_slot_pixels steps through a JPEG mask one byte per pixel, which holds only for a
    // single channel.
    if (header.encoding == TEXTURE_ENCODING_JPEG && header.channels != 1) return nullptr;
    return texture_stack_pixels(view.data, view.size, entry->stack_number, index, &header, stack_name(entry));
}

// Replaces the pixels whose first mask channel is 128 or more. Shifting the pixel right by one
// drops alpha and leaves the RGB555 table index; table entries have bit 0 clear, so adding the old
// bit restores the alpha.
void recolour(u32 count, const u8 *mask, u8 channels, u16 key)
{
    const u16 *table = get_recolour_table(key);
    if (!table) return;
    for (u32 i = 0; i < count; i++)
        if (mask[u64(i) * channels] >= 128) skin_pixels[i] = u16(table[skin_pixels[i] >> 1] + (skin_pixels[i] & 1));
}

// Paints the logo into the parallelogram given by an origin and two edges in the base header. It
// visits the texels of the bounding box, solves each for its position along the two edges, and
// skips those outside. Coordinates are signed, so an edge may run left or up.
void paint_logo(const texture_header &base, const u8 *logo)
{
    const i64 w = base.width, h = base.height;
    const i64 ox = i16(base.values_16[0]), oy = i16(base.values_16[1]);
    const i64 ax = i16(base.values_16[2]), ay = i16(base.values_16[3]);
    const i64 bx = i16(base.values_16[4]), by = i16(base.values_16[5]);
    // Parallel edges span no area: no logo rather than a division by zero.
    const i64 determinant = ax * by - ay * bx;
    if (determinant == 0) return;
    // The bounding box, in texels, of the four corners (1/16384 of the size).
    i64 low_x = ox, high_x = ox, low_y = oy, high_y = oy;
    for (const i64 cx : {ox + ax, ox + bx, ox + ax + bx}) low_x = std::min(low_x, cx), high_x = std::max(high_x, cx);
    for (const i64 cy : {oy + ay, oy + by, oy + ay + by}) low_y = std::min(low_y, cy), high_y = std::max(high_y, cy);
    // Clamped to the texture, so a logo partly outside it is cut off. With w = 256, a low_x of
    // 4096 gives column 64.
    const i64 x0 = std::max<i64>(0, low_x * w >> 14), x1 = std::min<i64>(w - 1, (high_x * w) >> 14);
    const i64 y0 = std::max<i64>(0, low_y * h >> 14), y1 = std::min<i64>(h - 1, (high_y * h) >> 14);
    for (i64 y = y0; y <= y1; y++)
        for (i64 x = x0; x <= x1; x++) {
            // The texel's centre in 1/16384 of the size, then in the logo's
            // own axes (14-bit fixed point, 16384 = the far edge).
            const i64 dx = ((2 * x + 1) * 8192) / w - ox, dy = ((2 * y + 1) * 8192) / h - oy;
            // Cramer's rule for the position along the first edge. With w = 256, ox = 4096 and
            // edges (4096, 0) and (0, 4096), column 64 has its centre at 4128, so dx = 32 and a =
            // 128, inside the logo's first column.
            const i64 a = (dx * by - dy * bx) * 16384 / determinant;
            const i64 b = (ax * dy - ay * dx) * 16384 / determinant;
            if (a < 0 || a >= 16384 || b < 0 || b >= 16384) continue;
            // Both positions are below 16384, so the shift by 8 gives 0 to 63, matching LOGO_SIZE.
            const u8 *l = logo + ((b >> 8) * LOGO_SIZE + (a >> 8)) * 4;
            // The base's share in 32nds: logo alpha 255 gives 0, alpha 128 gives 16 and alpha 0
            // gives 32, which leaves the base colour unchanged.
            const u32 weight = u32(260 - l[3]) >> 3;
            u16 &pixel = skin_pixels[y * w + x];
            const u32 channel[3] = {u32(pixel >> 11) & 31, u32(pixel >> 6) & 31, u32(pixel >> 1) & 31};
            u32 out[3];
            for (i32 c = 0; c < 3; c++) out[c] = (channel[c] * weight + u32(l[c] >> 3) * (32 - weight)) >> 5;
            // The logo changes the colour only; the base's alpha bit stays.
            pixel = u16((out[0] << 11) | (out[1] << 6) | (out[2] << 1) | (pixel & 1));
        }
}

// Pointers are cleared after deletion, so a second call deletes nothing. The entry and its slots
// stay in use until forget_everything clears them.
void delete_entry_textures(skin_entry *entry)
{
    if (entry->detail_1) opengl_delete_texture(entry->detail_1);
    if (entry->detail_2) opengl_delete_texture(entry->detail_2);
    entry->detail_1 = entry->detail_2 = nullptr;
    for (i32 s = 0; s < entry->slot_count; s++) {
        skin_slot &slot = slots[entry->slots[s]];
        if (slot.texture) opengl_delete_texture(slot.texture);
        slot.texture = nullptr;
    }
}

// Drops the records without deleting textures, so dispose_skins has to delete them before calling
// this.
void forget_everything()
{
    entries_ready = true;
    for (skin_entry &entry : entries) {
        entry = {};
        // A zeroed entry would read as stack 0, a real stack number, so the free mark is set
        // separately.
        entry.stack = NONE;
    }
    slot_count = 0;
    // Cleared entries have stamp 0. Starting at 1 keeps a new entry from looking as if it were
    // already in this frame's list.
    frame_number = 1;
    frame_entries = nullptr;
    draw_item_count = 0;
}

}  // namespace

// Turns -1 and numbers not handed out since the last reset into null, so the public getters can
// take get_skin_slot's result unchecked.
static const skin_slot *slot_at(i16 slot)
{
    return slot >= 0 && slot < slot_count ? &slots[slot] : nullptr;
}

// May be null, and then count_skin_texels reports nothing.
void (*skin_progress_report)(i32 bar) = report_to_loading_bar;
// May be null, and a null result is accepted too; in both cases the skin is built without its
// logo.
const u8 *(*skin_logo_pixels)(i32 logo) = get_logo_pixels;

// The colour tables, made at start-up or at the first recolouring.
static bool make_colour_tables()
{
    // The HSV table doubles as the mark that this has run, so later calls return at once and leave
    // the recolour keys alone.
    if (hsv_table) return true;
    hsv_table = static_cast<hsv_color *>(allocate_pointer(32768 * sizeof(hsv_color)));
    if (!hsv_table) return false;
    for (u32 c = 0; c < 32768; c++) {
        // Spreads five bits over sixteen: 31 * 33825 >> 4 is exactly 65535, and 16 gives 33825.
        const rgb_color rgb = {u16(((c >> 10) & 31) * 33825 >> 4), u16(((c >> 5) & 31) * 33825 >> 4),
                               u16((c & 31) * 33825 >> 4), 0};
        rgb_to_hsv(&rgb, &hsv_table[c]);
    }
    for (recolour_table &table : recolour_tables) {
        if (!table.table) table.table = static_cast<u16 *>(allocate_pointer(32768 * sizeof(u16)));
        table.key = NONE;
    }
    return true;
}

void initialize_skins()
{
    make_colour_tables();
    // Needed although make_colour_tables also does it, because that function returns early when
    // the tables already exist.
    for (recolour_table &table : recolour_tables) table.key = NONE;
    forget_everything();
}

// The colour tables are kept, since they depend on no map.
void initialize_skins_for_new_map() { forget_everything(); }

void dispose_skins()
{
    for (skin_entry &entry : entries)
        if (entry.stack != NONE) delete_entry_textures(&entry);
    forget_everything();
}

// Keeps the top five bits of each channel: red 0xFFFF, green 0x8000 and blue 0 give 0x7C00 + 0x200
// = 0x7E00.
u16 rgb555_of(const rgb_color *colour)
{
    return u16(((colour->red >> 1) & 0x7C00) | ((colour->green >> 6) & 0x3E0) | (colour->blue >> 11));
}

const u16 *get_recolour_table(u16 colour)
{
    if (!make_colour_tables()) return nullptr;
    // Keeps the key within 0 to 32767, so it cannot equal the -1 of a table not yet computed.
    colour &= 0x7FFF;
    // When no key matches, the last table, the one least recently used, is overwritten.
    i32 found = RECOLOUR_TABLES - 1;
    for (i32 i = 0; i < RECOLOUR_TABLES; i++)
        if (recolour_tables[i].key == colour) {
            found = i;
            break;
        }
    recolour_table chosen = recolour_tables[found];
    if (!chosen.table || !hsv_table) return nullptr;
    if (chosen.key != colour) {
        const hsv_color &target = hsv_table[colour];
        for (u32 c = 0; c < 32768; c++) {
            const hsv_color &source = hsv_table[c];
            // A source hue of 21845, a third of the circle, lands on the target's hue, and u16
            // wraps the others round. A target saturation of 65535 keeps the source's. A target
            // value of 65535 gives the factor 65536 and keeps the source's brightness, while 0
            // gives 16385, about a quarter.
            hsv_color changed = {
                u16(source.hue + target.hue - 21845),
                u16((u64(source.saturation) * (u64(target.saturation) + 1)) >> 16),
                u16((u64(source.value) * ((3 * u64(target.value) >> 2) + 16385)) >> 16),
                0,
            };
            rgb_color rgb;
            hsv_to_rgb(&changed, &rgb);
            chosen.table[c] = u16(((rgb.red >> 11) << 11) | ((rgb.green >> 11) << 6) | ((rgb.blue >> 11) << 1));
        }
        chosen.key = colour;
    }
    // Moves the tables ahead of the found one back a place, then puts it in front. A returned
    // table therefore keeps its contents until enough other colours have pushed it to the back and
    // a new one needs the space.
    for (i32 i = found; i > 0; i--) recolour_tables[i] = recolour_tables[i - 1];
    recolour_tables[0] = chosen;
    return chosen.table;
}

i16 get_skin_slot(i16 stack, i16 number, const rgb_color *first, const rgb_color *second, i32 logo)
{
    if (!entries_ready) forget_everything();
    stack_view view;
    // A negative stack must stop here: -1 marks a free entry, and the probe below would take one
    // for a match.
    if (stack < 0 || !view_stack(stack, number, &view)) return NONE;
    // Keys stay -1 unless the matching mask exists, so owners whose colours would make no
    // difference share one slot.
    i16 key_1 = NONE, key_2 = NONE;
    texture_header header;
    for (i32 t = 0; t < view.texture_count; t++) {
        if (!find_stack_texture(view.data, view.size, number, t, &header)) continue;
        if (header.value_10 == SKIN_TEXTURE_COLOUR_MASK && header.value_11 == 0 && first) key_1 = i16(rgb555_of(first));
        if (header.value_10 == SKIN_TEXTURE_COLOUR_MASK && header.value_11 == 1 && second) key_2 = i16(rgb555_of(second));
    }
    const i32 base = find_kind(view, number, SKIN_TEXTURE_BASE, NONE, &header);
    if (base == NONE || !logo_placed(header)) logo = NONE;

    // The step is odd, so the probe reaches every entry once; a full cache
    // gives none instead of probing for ever.
    const u32 step = u32(26 * stack + 1041);
    // Stack 3, number 2 starts at 753 + 194 + 348 = 1295; its step is 1119, so the next try is
    // 2414 & 2047 = 366.
    u32 probe = u32(251 * stack + 97 * number + 348);
    skin_entry *entry = nullptr;
    for (i32 tries = 0; tries < SKIN_CACHE_ENTRIES && !entry; tries++, probe += step) {
        // The mask works as a remainder only because the number of entries is a power of two.
        skin_entry &candidate = entries[probe & (SKIN_CACHE_ENTRIES - 1)];
        if (candidate.stack == stack && candidate.stack_number == number) entry = &candidate;
        else if (candidate.stack == NONE) {
            // Reaching a free entry proves the stack is not cached, since entries are filled in
            // this same probe order.
            candidate = {};
            candidate.stack = stack;
            candidate.stack_number = number;
            // Decided once, when the entry is made: a later change of the display option does not
            // touch entries already in the cache.
            if (detail_textures_wanted()) {
                texture_header detail;
                if (opengl_get_chip() != opengl_chip_voodoo &&
                    find_kind(view, number, SKIN_TEXTURE_DETAIL, NONE, &detail) != NONE)
                    candidate.detail_1 = opengl_new_texture(detail.width, detail.height, &candidate,
                                                            upload_skin_detail_texture, nullptr);
                if (find_kind(view, number, SKIN_TEXTURE_SHINE, NONE, &detail) != NONE)
                    candidate.detail_2 = opengl_new_texture(detail.width, detail.height, &candidate,
                                                            upload_skin_detail_texture, nullptr);
            }
            entry = &candidate;
        }
    }
    if (!entry) return NONE;
    for (i32 s = 0; s < entry->slot_count; s++) {
        const skin_slot &slot = slots[entry->slots[s]];
        if (slot.key_1 == key_1 && slot.key_2 == key_2 && slot.logo == logo) return entry->slots[s];
    }
    // Checked before slot_count is raised, so a refusal leaves no half-made slot behind.
    if (entry->slot_count >= SKIN_SLOTS_PER_ENTRY || slot_count >= MAXIMUM_SKIN_SLOTS) return NONE;
    const i16 index = i16(slot_count++);
    skin_slot &slot = slots[index];
    // Filled before the texture is made, because the texture's callback reads the slot. first_item
    // must start as none here: the entry may already be in this frame's list, and
    // add_skin_draw_item would then not reset it.
    slot = {key_1, key_2, logo, NONE, entry, nullptr};
    // Without a base texture the slot is still returned, with a null texture.
    if (base != NONE) {
        find_stack_texture(view.data, view.size, number, base, &header);
        slot.texture = opengl_new_texture(header.width, header.height, &slot, build_skin_texture, nullptr);
    }
    entry->slots[entry->slot_count++] = index;
    return index;
}

i16 get_skin(i16 texture_stack, i16 variant, const skelmodel_colors *colors)
{
    if (!colors) return get_skin_slot(texture_stack, variant, nullptr, nullptr, NONE);
    const rgb_color first = {colors->first[0], colors->first[1], colors->first[2], colors->first[3]};
    const rgb_color second = {colors->second[0], colors->second[1], colors->second[2], colors->second[3]};
    return get_skin_slot(texture_stack, variant, &first, &second, colors->logo);
}

opengl_texture *get_skin_texture(i16 slot)
{
    const skin_slot *record = slot_at(slot);
    return record ? record->texture : nullptr;
}

opengl_texture *get_skin_detail_texture(i16 slot, i32 which)
{
    const skin_slot *record = slot_at(slot);
    if (!record) return nullptr;
    return which == 1 ? record->entry->detail_1 : which == 2 ? record->entry->detail_2 : nullptr;
}

// The outputs are left untouched when it returns false.
bool get_skin_keys(i16 slot, i16 *key_1, i16 *key_2, i32 *logo)
{
    const skin_slot *record = slot_at(slot);
    if (!record) return false;
    *key_1 = record->key_1;
    *key_2 = record->key_2;
    *logo = record->logo;
    return true;
}

// The slot's pixels as 5-5-5-1 in skin_pixels; false when there are none.
static bool build_slot_pixels(const skin_slot *slot, texture_header *base, stack_view *view)
{
    // The upload callback passes a null slot on when its texture has no source.
    if (!slot || !slot->entry) return false;
    const skin_entry *entry = slot->entry;
    if (!view_stack(entry->stack, entry->stack_number, view)) return false;
    const i32 base_index = find_kind(*view, entry->stack_number, SKIN_TEXTURE_BASE, NONE, base);
    if (base_index == NONE || !load_base_pixels(entry, *view, base_index, *base)) return false;
    const u32 count = u32(base->width) * base->height;

    const i16 keys[2] = {slot->key_1, slot->key_2};
    for (i32 k = 0; k < 2; k++) {
        texture_header mask_header;
        if (keys[k] == NONE) continue;
        // Mask number 0 belongs to key_1 and number 1 to key_2. The second pass reads pixels the
        // first may have changed, so where both masks cover a texel the two recolourings add up.
        const i32 mask_index = find_kind(*view, entry->stack_number, SKIN_TEXTURE_COLOUR_MASK, k, &mask_header);
        if (mask_index == NONE) continue;
        const u8 *mask = load_mask(entry, *view, mask_index, *base);
        // A decoded JPEG mask is one byte per pixel; a raw one keeps its channels.
        const u8 channels = mask_header.encoding == TEXTURE_ENCODING_JPEG ? 1 : mask_header.channels;
        if (mask) recolour(count, mask, channels, u16(keys[k]));
    }
    // Painted after the recolouring, so the logo keeps its own colours.
    if (slot->logo != NONE)
        if (const u8 *logo = skin_logo_pixels ? skin_logo_pixels(slot->logo) : nullptr) paint_logo(*base, logo);
    return true;
}

const u16 *build_skin_pixels(i16 slot, i32 *width, i32 *height, u8 *channels)
{
    texture_header base;
    stack_view view;
    const skin_slot *record = slot_at(slot);
    if (!record || !build_slot_pixels(record, &base, &view)) return nullptr;
    *width = base.width;
    *height = base.height;
    *channels = base.channels;
    return skin_pixels;
}

void build_skin_texture(opengl_texture *texture)
{
    const skin_slot *slot = texture ? static_cast<const skin_slot *>(texture->source) : nullptr;
    texture_header base;
    stack_view view;
    // Nothing is uploaded when the pixels cannot be built.
    if (!build_slot_pixels(slot, &base, &view)) return;
    const u32 count = u32(base.width) * base.height;
    u8 *scratch = opengl_get_texture_scratch_buffer();
    texture_stack_reference reference;
    // The references follow the tag header, one per stack number. Copying the bytes out avoids any
    // demand on their alignment.
    std::memcpy(&reference,
                static_cast<const u8 *>(view.data) + sizeof(texture_stack_tag_header) +
                    u32(slot->entry->stack_number) * sizeof(reference),
                sizeof(reference));
    // Bit 0 of the reference's value_8 exempts the skin from the player's texture reduction.
    const i32 detail = (reference.value_8 & 1) ? 0 : texture_detail_byte();
    if (base.channels == 4) {
        convert_5551_to_8888(scratch, skin_pixels, i32(count));
        opengl_upload_texture(texture, scratch, base.width, base.height, GL_RGBA8, 5, 1, true, true, true, true, detail);
    } else {
        convert_5551_to_888(scratch, skin_pixels, i32(count));
        opengl_upload_texture(texture, scratch, base.width, base.height, GL_RGB8, 5, 0, true, true, true, true, detail);
    }
}

void upload_skin_detail_texture(opengl_texture *texture)
{
    const skin_entry *entry = texture ? static_cast<const skin_entry *>(texture->source) : nullptr;
    stack_view view;
    if (!entry || !view_stack(entry->stack, entry->stack_number, &view)) return;
    // Both detail textures have the entry as their source, so the pointer alone tells which one is
    // wanted. detail_1 must already be stored in the entry when this runs.
    const u8 kind = texture == entry->detail_1 ? SKIN_TEXTURE_DETAIL : SKIN_TEXTURE_SHINE;
    texture_header header;
    const i32 index = find_kind(view, entry->stack_number, kind, NONE, &header);
    if (index == NONE) return;
    const u8 *pixels = texture_stack_pixels(view.data, view.size, entry->stack_number, index, &header, stack_name(entry));
    if (!pixels || header.channels != 1) return;
    opengl_upload_texture(texture, pixels, header.width, header.height, GL_LUMINANCE, 0, 4, false, true, true, true,
                          texture_detail_byte());
}

void count_skin_texels(bool show)
{
    // A game without a screen (headless, or before the context) builds its
    // skins when they are first drawn, which is never.
    if (!opengl_context_exists()) return;
    u64 total = 0;
    for (i32 s = 0; s < slot_count; s++)
        if (slots[s].texture && slots[s].entry->stack != NONE) total += u64(slots[s].texture->width) * slots[s].texture->height;
    // Also keeps the division by total below from being one by zero.
    if (total == 0) return;
    // Reports after more than 1/32 of the work or 262144 texels, whichever is less. Sixteen skins
    // of 256 x 256 total 1048576 texels, so the step is 32768 and each skin is reported.
    const u64 step = std::min<u64>(total / 32, 262144);
    u64 built = 0, since_report = 0;
    for (i32 s = 0; s < slot_count; s++) {
        opengl_texture *texture = slots[s].texture;
        // Must skip the same slots as the counting loop, or built would not reach total and the
        // final report would be lost.
        if (!texture || slots[s].entry->stack == NONE) continue;
        opengl_reset_render_state();
        // Binding is what brings the texture in and so runs build_skin_texture.
        opengl_bind_texture(texture, 0);
        const u64 texels = u64(texture->width) * texture->height;
        built += texels;
        since_report += texels;
        if (show && skin_progress_report && (since_report > step || built == total)) {
            // Half the texels built gives 192; the last skin gives 256.
            skin_progress_report(i32(128 + 128 * built / total));
            since_report = 0;
        }
    }
}

// ---- the frame's draw list ----

void start_skin_frame()
{
    // A new number makes the stamps of earlier frames stale at once, without visiting the entries.
    frame_number++;
    frame_entries = nullptr;
    draw_item_count = 0;
}

bool add_skin_draw_item(i16 slot, i16 instance, u8 opacity, u8 edge)
{
    if (!slot_at(slot) || draw_item_count >= MAXIMUM_DRAW_ITEMS) return false;
    skin_slot &record = slots[slot];
    skin_entry *entry = record.entry;
    // The first item of an entry in this frame links the entry in and clears the list heads its
    // slots kept from earlier frames.
    if (entry->frame_stamp != frame_number) {
        entry->frame_stamp = frame_number;
        entry->next = frame_entries;
        frame_entries = entry;
        for (i32 s = 0; s < entry->slot_count; s++) slots[entry->slots[s]].first_item = NONE;
    }
    const i32 item = draw_item_count++;
    // Items go to the front, so a slot's list runs from newest to oldest: adding items 4 and then
    // 9 gives 9, 4, -1.
    draw_items[item] = {instance, opacity, edge, record.first_item};
    record.first_item = item;
    return true;
}

// Stops quietly at maximum, so a result equal to maximum may mean there were more slots.
i32 get_skin_draw_slots(i16 *out, i32 maximum)
{
    i32 count = 0;
    for (const skin_entry *entry = frame_entries; entry && count < maximum; entry = entry->next)
        for (i32 s = 0; s < entry->slot_count && count < maximum; s++)
            if (slots[entry->slots[s]].first_item != NONE) out[count++] = entry->slots[s];
    return count;
}

i32 first_skin_draw_item(i16 slot)
{
    const skin_slot *record = slot_at(slot);
    // An entry not used in this frame still holds old list heads, so its stamp is checked first.
    return record && record->entry->frame_stamp == frame_number ? record->first_item : NONE;
}

const skin_draw_item *get_skin_draw_item(i32 item)
{
    return item >= 0 && item < draw_item_count ? &draw_items[item] : nullptr;
}
