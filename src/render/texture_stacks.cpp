/*
 * Hands out small indices for 'txst' tags, then loads, converts and searches their data.
 * get_texture_stack gives a tag its index and reads just its first two bytes; the whole tag is
 * loaded through load_texture_stack_data when get_texture_stack_data first needs it, and is kept
 * under the same index. find_stack_texture walks a block that has already been converted and
 * checked. The four arrays share one index, good below stack_count, and forget_stacks gives them
 * up together.
 */
#include "render/texture_stacks.h"

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

#include <cstring>

// Least behaviour until the module is built: each existing 'txst' tag gets
// one index, in order of first use, until the end of the map.
static tag stack_tags[MAXIMUM_TEXTURE_STACKS];
// Each tag's first u16, read when the stack is first named: the tick asks for
// it (ground marks) and must not reach the file.
static u16 stack_counts[MAXIMUM_TEXTURE_STACKS];
// Slots below this count are in use. Once forget_stacks resets it, indices handed out earlier no
// longer stand for their tags.
static i16 stack_count = 0;
// Each stack's whole tag, loaded on first read of its data.
static void *stack_data[MAXIMUM_TEXTURE_STACKS];
static u32 stack_data_size[MAXIMUM_TEXTURE_STACKS];

// Frees the loaded blocks, so pointers from get_texture_stack_data or find_stack_texture must not
// be kept past this.
static void forget_stacks()
{
    // Every slot: start-up may come again after stacks were loaded.
    for (i32 i = 0; i < MAXIMUM_TEXTURE_STACKS; i++) {
        if (stack_data[i]) dispose_pointer(stack_data[i]);
        stack_data[i] = nullptr;
        stack_data_size[i] = 0;
        stack_counts[i] = 0;
    }
    // stack_tags needs no clearing, because slots at or above the count are not searched.
    stack_count = 0;
}

void initialize_texture_stacks() { forget_stacks(); }
void initialize_texture_stacks_for_new_map() { forget_stacks(); }
void dispose_texture_stacks() { forget_stacks(); }

// A failed load leaves the slot null, so the next call tries again; size is 0 whenever null is
// returned. The block stays owned by this module.
const void *get_texture_stack_data(i16 stack_index, u32 *size)
{
    if (size) *size = 0;
    if (stack_index < 0 || stack_index >= stack_count) return nullptr;
    if (!stack_data[stack_index])
        stack_data[stack_index] = load_texture_stack_data(stack_tags[stack_index], false, &stack_data_size[stack_index]);
    if (size) *size = stack_data[stack_index] ? stack_data_size[stack_index] : 0;
    return stack_data[stack_index];
}

// Known tags are looked for first, so they still get their index when the array is full.
i16 get_texture_stack(tag stack_tag, bool)
{
    for (i16 i = 0; i < stack_count; i++)
        if (stack_tags[i] == stack_tag) return i;
    const tag_handle handle = stack_tag == NONE_TAG ? NONE : find_tag('txst', stack_tag);
    if (handle == NONE || stack_count >= MAXIMUM_TEXTURE_STACKS) return NONE;
    u8 bytes[2];
    stack_tags[stack_count] = stack_tag;
    // The count is big-endian in the file: bytes 1 and 2 give 258. A tag whose count can't be read
    // still keeps its index, with a count of 0.
    stack_counts[stack_count] = tag_file_read(handle, 0, 2, bytes) ? u16(bytes[0] << 8 | bytes[1]) : 0;
    return stack_count++;
}

u16 get_texture_stack_count(i16 stack_index)
{
    if (stack_index < 0 || stack_index >= stack_count) return 0;
    return stack_counts[stack_index];
}

// ---------------------------------------------------------------- loading

void *load_texture_stack_data(tag stack_tag, bool read_ahead, u32 *size)
{
    tag_handle handle = find_tag('txst', stack_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size < 0) {
        report_error(error_data_missing, __FILE__, __LINE__, "There is no texture stack '%s'", tag_to_string(stack_tag));
        return nullptr;
    }
    u32 bytes = u32(info.size);
    // An empty tag still gets one byte, so null here means that the allocation failed; the length
    // check below refuses the empty tag.
    u8 *data = static_cast<u8 *>(allocate_pointer(bytes ? bytes : 1));
    if (!data) return nullptr;
    bool read = bytes == 0 || (read_ahead ? tag_file_read_ahead(handle, 0, bytes, data) : tag_file_read(handle, 0, bytes, data));
    // Refusals after the allocation go through here, so that the block is freed on each of them.
    auto refuse = [&](const char *why) -> void * {
        report_error(error_data_corrupted, __FILE__, __LINE__, "The texture stack '%s' %s", tag_to_string(stack_tag), why);
        dispose_pointer(data);
        return nullptr;
    };
    if (!read || bytes < sizeof(texture_stack_tag_header)) return refuse("is too short");
    byte_swap_data("txst_tagheader", data, sizeof(texture_stack_tag_header), 1, texture_stack_tag_header_descriptor);
    texture_stack_tag_header header;
    std::memcpy(&header, data, sizeof(header));
    // Two stacks give 4 + 2 * 12 = 28, the first byte a stack header may use.
    u64 end = sizeof(header) + u64(header.stack_count) * sizeof(texture_stack_reference);
    if (end > bytes) return refuse("has more stacks than bytes");
    byte_swap_data("txst_stackref", data + sizeof(header), sizeof(texture_stack_reference), header.stack_count,
                   texture_stack_reference_descriptor);
    // Each stack block follows the last one: a block met twice would be converted twice.
    for (u32 i = 0; i < header.stack_count; i++) {
        texture_stack_reference reference;
        std::memcpy(&reference, data + sizeof(header) + i * sizeof(reference), sizeof(reference));
        // With end at 28, a stack at 28 with 3 textures moves end to 28 + 4 + 3 * 28 = 116, so the
        // next offset must be at least 116. References must therefore come in rising order.
        if (reference.offset < end || u64(reference.offset) + sizeof(texture_stack_header) > bytes)
            return refuse("has a stack outside its bytes");
        u8 *stack = data + reference.offset;
        byte_swap_data("txst_stackheader", stack, sizeof(texture_stack_header), 1, texture_stack_header_descriptor);
        texture_stack_header stack_header;
        std::memcpy(&stack_header, stack, sizeof(stack_header));
        u64 stack_end = u64(reference.offset) + sizeof(stack_header) + u64(stack_header.texture_count) * sizeof(texture_header);
        if (stack_end > bytes) return refuse("has more textures than bytes");
        byte_swap_data("txst_texheader", stack + sizeof(stack_header), sizeof(texture_header), stack_header.texture_count,
                       texture_header_descriptor);
        end = stack_end;
    }
    if (size) *size = bytes;
    return data;
}

// The block must come from load_texture_stack_data: the stack's offset is used here without
// another check, and the fields are read as already converted. header is filled before the pixel
// range is checked, so it can be written even when null is returned.
const u8 *find_stack_texture(const void *data, u32 size, i32 stack, i32 texture, texture_header *header)
{
    const u8 *bytes = static_cast<const u8 *>(data);
    if (!bytes || size < sizeof(texture_stack_tag_header) || stack < 0 || texture < 0) return nullptr;
    texture_stack_tag_header tag_header;
    std::memcpy(&tag_header, bytes, sizeof(tag_header));
    if (u32(stack) >= tag_header.stack_count) return nullptr;
    texture_stack_reference reference;
    std::memcpy(&reference, bytes + sizeof(tag_header) + u32(stack) * sizeof(reference), sizeof(reference));
    texture_stack_header stack_header;
    std::memcpy(&stack_header, bytes + reference.offset, sizeof(stack_header));
    if (u32(texture) >= stack_header.texture_count) return nullptr;
    std::memcpy(header, bytes + reference.offset + sizeof(stack_header) + u32(texture) * sizeof(texture_header),
                sizeof(texture_header));
    // Pixel offsets count from the stack header: a stack at 28 and an offset of 200 give byte 228.
    // The sum is 64-bit so that large values can't wrap.
    if (u64(reference.offset) + header->offset + header->size > size) return nullptr;
    return bytes + reference.offset + header->offset;
}

opengl_texture *new_texture_from_stack(i16, i16, i16, u8, u8, bool, bool, bool, bool, bool, u16) { return nullptr; }
void delete_texture_from_stack(opengl_texture *) {}
