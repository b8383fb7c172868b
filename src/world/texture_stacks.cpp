/*
 * Loads 'txst' tags on demand and hands out small indexes for them. One index selects both the
 * element, which holds the tag, and the entries of two side tables, which hold the converted block
 * and its size. get_texture_stack reuses a loaded stack or has load_texture_stack_data read,
 * byte-swap and check a new one; the lookup functions then read that block in native order. Blocks
 * live until a new map, a repeated start-up or disposal frees them all, and on a new map or
 * disposal a hook first drops the textures made from them.
 */
#include "world/texture_stacks.h"

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

#include "foundation/data_arrays.h"
#include "core/simulation_hooks.h"

#include <cstring>

// "texturestacks": one element per loaded 'txst' tag; the converted tag
// itself lives in a side table, so the element keeps its stored shape.
struct texture_stack {
    i16 identifier;
    u16 unused;
    tag stack_tag;
    u32 data;  // run time: kept zero, the block is in stack_data
};
static_assert(sizeof(texture_stack) == 12);

static data_array texture_stack_data_array = {"texturestacks", MAXIMUM_TEXTURE_STACKS, i16(sizeof(texture_stack)), 0};

// Owned here and parallel to the elements; a null entry means the slot has no usable stack,
// whatever its element says.
static void *stack_data[MAXIMUM_TEXTURE_STACKS];
static u32 stack_data_size[MAXIMUM_TEXTURE_STACKS];

// Callers name stacks before any map has started (tools, tests, start-up
// screens), so the arrays come into being on first use.
static bool arrays_ready()
{
    if (!texture_stack_data_array.elements) allocate_data_array(&texture_stack_data_array);
    // A negative high index marks an array that is not in its valid state, even if its memory
    // exists.
    if (texture_stack_data_array.high_index < 0) make_data_array_valid(&texture_stack_data_array);
    return texture_stack_data_array.elements;
}

static texture_stack *get_stack_element(i16 index)
{
    // Slots at or past the high index have not been handed out, so they count as absent.
    if (index < 0 || index >= MAXIMUM_TEXTURE_STACKS || !texture_stack_data_array.elements ||
        index >= texture_stack_data_array.high_index)
        return nullptr;
    return static_cast<texture_stack *>(get_data_array_element(&texture_stack_data_array, index));
}

static void free_every_stack()
{
    // Every slot: start-up may come again after stacks were loaded.
    for (i32 i = 0; i < MAXIMUM_TEXTURE_STACKS; i++) {
        if (stack_data[i]) dispose_pointer(stack_data[i]);
        stack_data[i] = nullptr;
        stack_data_size[i] = 0;
    }
}

// Makes the memory only; the array becomes valid at the next new map or at the first
// get_texture_stack call.
void initialize_texture_stacks()
{
    if (!texture_stack_data_array.elements) allocate_data_array(&texture_stack_data_array);
    free_every_stack();
}

void initialize_texture_stacks_for_new_map()
{
    // The textures made from the stacks go first: their uploads read them.
    run_hook(&simulation_hooks::forget_texture_stack_textures, false);
    free_every_stack();
    if (!arrays_ready()) return;
    make_data_array_valid(&texture_stack_data_array);
}

void dispose_texture_stacks()
{
    // The textures first: their uploads read the stacks' data.
    run_hook(&simulation_hooks::forget_texture_stack_textures, true);
    free_every_stack();
    // Only an array now in its valid state is made invalid, so calling this twice, or before any
    // use, skips the step.
    if (texture_stack_data_array.elements && texture_stack_data_array.high_index >= 0)
        make_data_array_invalid(&texture_stack_data_array);
}

// The pointer is borrowed: it dies when the stacks are freed, so callers must not keep it across a
// map change. The size is cleared first and therefore reads 0 whenever the result is null.
const void *get_texture_stack_data(i16 stack_index, u32 *size)
{
    if (size) *size = 0;
    if (!get_stack_element(stack_index) || !stack_data[stack_index]) return nullptr;
    if (size) *size = stack_data_size[stack_index];
    return stack_data[stack_index];
}

i16 find_texture_stack(tag stack_tag)
{
    for (i16 i = 0; i < texture_stack_data_array.high_index; i++) {
        const texture_stack *stack = get_stack_element(i);
        // Requiring the data as well as the tag keeps an element whose block was freed from being
        // found.
        if (stack && stack_data[i] && stack->stack_tag == stack_tag) return i;
    }
    return NONE;
}

// Searches before loading, so repeated calls for a tag share one index and one block. read_ahead
// therefore matters only on the call that really loads it.
i16 get_texture_stack(tag stack_tag, bool read_ahead)
{
    if (stack_tag == NONE_TAG || !arrays_ready()) return NONE;
    const i16 found = find_texture_stack(stack_tag);
    if (found != NONE) return found;
    // A missing stack is the caller's to handle (terrain falls back to its
    // default): no report here.
    if (find_tag('txst', stack_tag) == NONE) return NONE;
    const i16 index = new_data_array_element(&texture_stack_data_array);
    if (index == NONE) return NONE;
    texture_stack *stack = get_stack_element(index);
    stack->stack_tag = stack_tag;
    // A failed load gives its slot back, so a bad tag does not use up the table, and a later call
    // tries it again.
    stack_data[index] = load_texture_stack_data(stack_tag, read_ahead, &stack_data_size[index]);
    if (!stack_data[index]) {
        stack_data_size[index] = 0;
        delete_data_array_element(&texture_stack_data_array, index);
        return NONE;
    }
    return index;
}

u16 get_texture_stack_count(i16 stack_index)
{
    u32 size = 0;
    const void *data = get_texture_stack_data(stack_index, &size);
    if (!data) return 0;
    texture_stack_tag_header header;
    std::memcpy(&header, data, sizeof(header));
    return header.stack_count;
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
    // An empty tag still asks for one byte, so that a null pointer can only mean failed
    // allocation; the tag is then refused below as too short.
    u8 *data = static_cast<u8 *>(allocate_pointer(bytes ? bytes : 1));
    if (!data) return nullptr;
    bool read = bytes == 0 || (read_ahead ? tag_file_read_ahead(handle, 0, bytes, data) : tag_file_read(handle, 0, bytes, data));
    // Shared exit for bad content: reports it, frees the block and returns null, so no refusal
    // leaks memory.
    auto refuse = [&](const char *why) -> void * {
        report_error(error_data_corrupted, __FILE__, __LINE__, "The texture stack '%s' %s", tag_to_string(stack_tag), why);
        dispose_pointer(data);
        return nullptr;
    };
    if (!read || bytes < sizeof(texture_stack_tag_header)) return refuse("is too short");
    byte_swap_data("txst_tagheader", data, sizeof(texture_stack_tag_header), 1, texture_stack_tag_header_descriptor);
    texture_stack_tag_header header;
    std::memcpy(&header, data, sizeof(header));
    // Computed in 64 bits so a huge stack count cannot wrap around and pass the test. From here
    // on, end is the lowest offset at which the next stack block may start.
    u64 end = sizeof(header) + u64(header.stack_count) * sizeof(texture_stack_reference);
    if (end > bytes) return refuse("has more stacks than bytes");
    byte_swap_data("txst_stackref", data + sizeof(header), sizeof(texture_stack_reference), header.stack_count,
                   texture_stack_reference_descriptor);
    // Each stack block follows the last one: a block met twice would be converted twice.
    for (u32 i = 0; i < header.stack_count; i++) {
        texture_stack_reference reference;
        std::memcpy(&reference, data + sizeof(header) + i * sizeof(reference), sizeof(reference));
        // Offsets must rise, though gaps are allowed: if one stack's headers end at byte 500, the
        // next may start at 500 or 620 but not at 480.
        if (reference.offset < end || u64(reference.offset) + sizeof(texture_stack_header) > bytes)
            return refuse("has a stack outside its bytes");
        u8 *stack = data + reference.offset;
        byte_swap_data("txst_stackheader", stack, sizeof(texture_stack_header), 1, texture_stack_header_descriptor);
        texture_stack_header stack_header;
        // Copied out rather than read through a cast pointer, since an offset from the tag need
        // not suit the struct's alignment.
        std::memcpy(&stack_header, stack, sizeof(stack_header));
        // Covers the stack's header and its texture headers, not the texels; find_stack_texture
        // checks those ranges.
        u64 stack_end = u64(reference.offset) + sizeof(stack_header) + u64(stack_header.texture_count) * sizeof(texture_header);
        if (stack_end > bytes) return refuse("has more textures than bytes");
        byte_swap_data("txst_texheader", stack + sizeof(stack_header), sizeof(texture_header), stack_header.texture_count,
                       texture_header_descriptor);
        // Every upload chooses its format from the channel count: one no
        // format exists for is refused here, once, rather than at each upload.
        for (u32 t = 0; t < stack_header.texture_count; t++) {
            texture_header texture;
            std::memcpy(&texture, stack + sizeof(stack_header) + t * sizeof(texture), sizeof(texture));
            if (texture.channels < 1 || texture.channels > 4) return refuse("has a texture of neither 1, 2, 3 nor 4 channels");
        }
        end = stack_end;
    }
    if (size) *size = bytes;
    return data;
}

// Needs a block that load_texture_stack_data has accepted: the stack's offset and header counts
// are used here without being checked again. The header is filled before the last range test, so
// it means something only when the result is not null.
const u8 *find_stack_texture(const void *data, u32 size, i32 stack, i32 texture, texture_header *header)
{
    const u8 *bytes = static_cast<const u8 *>(data);
    // Negative numbers are turned away before the casts to u32 below, which would make them large
    // positive ones.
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
    // Texel offsets count from the start of the stack block, not of the tag. A stack at 4000 with
    // a texture at 200 of 900 bytes needs a tag of at least 5100 bytes; the sum is 64-bit so it
    // cannot wrap.
    if (u64(reference.offset) + header->offset + header->size > size) return nullptr;
    return bytes + reference.offset + header->offset;
}

// NONE means there is no such stack or no data, while 0 is a real stack that holds no textures.
i32 get_stack_texture_count(const void *data, u32 size, i32 stack)
{
    const u8 *bytes = static_cast<const u8 *>(data);
    if (!bytes || size < sizeof(texture_stack_tag_header) || stack < 0) return NONE;
    texture_stack_tag_header tag_header;
    std::memcpy(&tag_header, bytes, sizeof(tag_header));
    if (u32(stack) >= tag_header.stack_count) return NONE;
    texture_stack_reference reference;
    std::memcpy(&reference, bytes + sizeof(tag_header) + u32(stack) * sizeof(reference), sizeof(reference));
    texture_stack_header stack_header;
    std::memcpy(&stack_header, bytes + reference.offset, sizeof(stack_header));
    return stack_header.texture_count;
}

// Reads the element alone, without asking whether its block is loaded.
tag get_texture_stack_tag(i16 stack_index)
{
    const texture_stack *stack = get_stack_element(stack_index);
    return stack ? stack->stack_tag : NONE_TAG;
}
