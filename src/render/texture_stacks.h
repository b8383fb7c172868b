// Texture stacks ('txst' tags).
#pragma once

#include "foundation/basic_types.h"

constexpr i32 MAXIMUM_TEXTURE_STACKS = 1024;

void initialize_texture_stacks();
void initialize_texture_stacks_for_new_map();
void dispose_texture_stacks();

// The index of the stack of that 'txst' tag, loading it on first use; -1 when
// the tag is missing or unreadable.
i16 get_texture_stack(tag stack_tag, bool read_ahead);
// The number of stacks the tag holds (its first u16); 0 for -1 or an unreadable tag.
u16 get_texture_stack_count(i16 stack_index);
