#include "render/texture_stacks.h"

#include "foundation/tag_files.h"

// Least behaviour until the module is built: each existing 'txst' tag gets
// one index, in order of first use, until the end of the map.
static tag stack_tags[MAXIMUM_TEXTURE_STACKS];
static i16 stack_count = 0;

void initialize_texture_stacks() { stack_count = 0; }
void initialize_texture_stacks_for_new_map() { stack_count = 0; }
void dispose_texture_stacks() { stack_count = 0; }

i16 get_texture_stack(tag stack_tag, bool)
{
    for (i16 i = 0; i < stack_count; i++)
        if (stack_tags[i] == stack_tag) return i;
    if (stack_tag == NONE_TAG || find_tag('txst', stack_tag) == NONE || stack_count >= MAXIMUM_TEXTURE_STACKS)
        return NONE;
    stack_tags[stack_count] = stack_tag;
    return stack_count++;
}

u16 get_texture_stack_count(i16 stack_index)
{
    if (stack_index < 0 || stack_index >= stack_count) return 0;
    u8 bytes[2];
    if (!tag_file_read(find_tag('txst', stack_tags[stack_index]), 0, 2, bytes)) return 0;
    return u16(bytes[0] << 8 | bytes[1]);
}
