/*
 * Makes OpenGL textures from textures in loaded stacks and remembers how each is to be uploaded.
 * Creation takes an entry, hands it to the texture cache as the texture's source and fills in the
 * stack numbers and switches. The upload callback goes back from that source to the stack data,
 * gets raw or decoded pixels and sends them on with the stored settings. Entries and the parallel
 * table of texture records share one index, and both must be cleared together.
 */
#include "render/texture_stack_drawing.h"

#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "render/jpeg.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "world/texture_stacks.h"

// "txst_entry": one OpenGL texture made from a stack texture.
struct txst_entry {
    i16 identifier;
    i16 stack;
    u32 texture;  // run time: kept zero, the record is in entry_textures
    i16 stack_number;
    i16 texture_number;
    u16 extra;
    u8 quality;
    u8 mip_levels;
    u16 flags;
    u16 unused;
};
static_assert(sizeof(txst_entry) == 20);

enum : u16 {
    TXST_ENTRY_CLAMP_S = 0x1,
    TXST_ENTRY_CLAMP_T = 0x2,
    TXST_ENTRY_SWITCH_3 = 0x4,
    TXST_ENTRY_SWITCH_4 = 0x8,
    TXST_ENTRY_LUMINANCE = 0x10,
};

static data_array txst_entry_data_array = {"txst_entry", MAXIMUM_TEXTURE_STACK_ENTRIES, i16(sizeof(txst_entry)), 0};
// Indexed like the entry array; a null pointer means that no texture is recorded for that entry.
static opengl_texture *entry_textures[MAXIMUM_TEXTURE_STACK_ENTRIES];

// Textures are made before any map has started (tools, tests, start-up
// screens), so the array comes into being on first use.
static bool entries_ready()
{
    // Allocation and validation are separate steps: a negative high index marks an allocated array
    // that is not open for entries, as after a disposal, and it is opened again here.
    if (!txst_entry_data_array.elements) allocate_data_array(&txst_entry_data_array);
    if (txst_entry_data_array.elements && txst_entry_data_array.high_index < 0)
        make_data_array_valid(&txst_entry_data_array);
    return txst_entry_data_array.elements;
}

// Gives null for an index out of range, at or past the high index, or before the array is
// allocated, so callers can walk the indices and skip the gaps.
static txst_entry *get_entry(i16 index)
{
    if (index < 0 || index >= MAXIMUM_TEXTURE_STACK_ENTRIES || !txst_entry_data_array.elements ||
        index >= txst_entry_data_array.high_index)
        return nullptr;
    return static_cast<txst_entry *>(get_data_array_element(&txst_entry_data_array, index));
}

static void delete_every_entry()
{
    for (i16 i = 0; i < txst_entry_data_array.high_index; i++) {
        if (!get_entry(i)) continue;
        if (entry_textures[i]) opengl_delete_texture(entry_textures[i]);
        entry_textures[i] = nullptr;
        delete_data_array_element(&txst_entry_data_array, i);
    }
}

// The textures go first, while the entries that lead to them can still be walked. Without dispose
// the array is then made valid again, and allocated if this is its first use, ready for the next
// map.
void forget_texture_stack_textures(bool dispose)
{
    if (txst_entry_data_array.elements && txst_entry_data_array.high_index >= 0) {
        delete_every_entry();
        if (dispose) make_data_array_invalid(&txst_entry_data_array);
    }
    if (!dispose && entries_ready()) make_data_array_valid(&txst_entry_data_array);
}

// Matches by pointer in a linear search; NONE means that the texture was not made from a stack.
static i16 entry_of(const opengl_texture *texture)
{
    if (!texture || !txst_entry_data_array.elements) return NONE;
    for (i16 i = 0; i < txst_entry_data_array.high_index; i++)
        if (get_entry(i) && entry_textures[i] == texture) return i;
    return NONE;
}

opengl_texture *new_texture_from_stack(i16 stack_index, i16 stack, i16 texture, u8 quality, u8 mip_levels,
    bool clamp_s, bool clamp_t, bool switch_3, bool switch_4, bool luminance, u16 extra)
{
    u32 size = 0;
    const void *data = get_texture_stack_data(stack_index, &size);
    texture_header header;
    // The lookup comes before an entry is taken, so a missing texture uses up no slot. Whether its
    // pixels are complete or decode is only found out at upload.
    if (!data || !find_stack_texture(data, size, stack, texture, &header)) return nullptr;
    if (!entries_ready()) return nullptr;
    const i16 index = new_data_array_element(&txst_entry_data_array);
    if (index == NONE) return nullptr;
    txst_entry *entry = get_entry(index);
    // The entry's address becomes the texture's source, so the entry must stay in place while the
    // texture lives. The callback reads fields that are set only below, so it must not run before
    // they are filled.
    opengl_texture *record = opengl_new_texture(header.width, header.height, entry, upload_texture_from_stack, nullptr);
    if (!record) {
        // Gives the slot back, or each refusal by the cache would use up one entry for good.
        delete_data_array_element(&txst_entry_data_array, index);
        return nullptr;
    }
    entry_textures[index] = record;
    entry->stack = stack_index;
    entry->stack_number = stack;
    entry->texture_number = texture;
    entry->quality = quality;
    entry->mip_levels = mip_levels;
    entry->extra = extra;
    // Packs the five switches into one word: clamp s with luminance gives 0x1 | 0x10 = 0x11.
    entry->flags = u16((clamp_s ? TXST_ENTRY_CLAMP_S : 0) | (clamp_t ? TXST_ENTRY_CLAMP_T : 0) |
                       (switch_3 ? TXST_ENTRY_SWITCH_3 : 0) | (switch_4 ? TXST_ENTRY_SWITCH_4 : 0) |
                       (luminance ? TXST_ENTRY_LUMINANCE : 0));
    return record;
}

// The entry is freed after the texture, whose source points into it. A texture with no entry is
// still deleted.
void delete_texture_from_stack(opengl_texture *texture)
{
    if (!texture) return;
    const i16 index = entry_of(texture);
    opengl_delete_texture(texture);
    if (index == NONE) return;
    entry_textures[index] = nullptr;
    delete_data_array_element(&txst_entry_data_array, index);
}

// The luminance switch matters only for one channel; other counts have one fixed format each.
i32 texture_stack_source_format(u8 channels, bool luminance)
{
    switch (channels) {
    case 1: return luminance ? GL_LUMINANCE8 : GL_ALPHA8;
    case 2: return GL_LUMINANCE_ALPHA;
    case 3: return GL_RGB8;
    case 4: return GL_RGBA8;
    default: return NONE;
    }
}

// The result points either into the stack's own data or into the scratch buffer. Decoded pixels
// must therefore be used before the next decode overwrites them, and the caller frees neither.
const u8 *texture_stack_pixels(const void *data, u32 size, i32 stack, i32 texture, texture_header *header,
    const char *name)
{
    const u8 *pixels = find_stack_texture(data, size, stack, texture, header);
    if (!pixels) return nullptr;
    // Widened before multiplying so that large sizes do not wrap; 256 x 128 with 3 channels needs
    // 98304 bytes. For a JPEG this is the decoded size, not the stored one.
    const u64 bytes = u64(header->width) * header->height * header->channels;
    if (header->encoding != TEXTURE_ENCODING_JPEG) {
        // Spare bytes after the pixels are accepted; too few are refused, because the upload would
        // read past the end.
        if (header->size >= bytes) return pixels;
        log_message(__FILE__, __LINE__, "texture %d of stack %d of '%s' holds fewer bytes than its size", texture,
                    stack, name);
        return nullptr;
    }
    // The size comes from the tag: only what fits the scratch buffer is decoded.
    if (bytes == 0 || bytes > OPENGL_TEXTURE_SCRATCH_SIZE) {
        log_message(__FILE__, __LINE__, "texture %d of stack %d of '%s' is %u x %u: too large to decode", texture,
                    stack, name, u32(header->width), u32(header->height));
        return nullptr;
    }
    u8 *scratch = opengl_get_texture_scratch_buffer();
    if (!decompress_jpeg(scratch, pixels, i32(header->size), header->width, header->height, i16(header->channels),
                         false)) {
        log_message(__FILE__, __LINE__, "texture %d of stack %d of '%s' does not decode", texture, stack, name);
        return nullptr;
    }
    return scratch;
}

// The stack data is looked up afresh at each upload from the stack index in the entry, so no
// pointer into it is kept between uploads. With no source or no stack data, nothing is uploaded.
void upload_texture_from_stack(opengl_texture *texture)
{
    const txst_entry *entry = texture ? static_cast<const txst_entry *>(texture->source) : nullptr;
    u32 size = 0;
    const void *data = entry ? get_texture_stack_data(entry->stack, &size) : nullptr;
    if (!data) return;
    texture_header header;
    const u8 *pixels = texture_stack_pixels(data, size, entry->stack_number, entry->texture_number, &header,
                                            tag_to_string(get_texture_stack_tag(entry->stack)));
    // An unreadable texture stays blank; the model or mark using it still draws.
    if (!pixels) return;
    opengl_upload_texture(texture, pixels, header.width, header.height,
                          texture_stack_source_format(header.channels, entry->flags & TXST_ENTRY_LUMINANCE),
                          entry->quality, entry->mip_levels, entry->flags & TXST_ENTRY_CLAMP_S,
                          entry->flags & TXST_ENTRY_CLAMP_T, entry->flags & TXST_ENTRY_SWITCH_3,
                          entry->flags & TXST_ENTRY_SWITCH_4, i16(entry->extra));
}
