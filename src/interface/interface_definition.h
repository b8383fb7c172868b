// The interface definition: the fonts, colours, sounds and pictures of the in-game interface.
#pragma once

#include "foundation/basic_types.h"

void initialize_interface();
void initialize_interface_for_new_map(tag interface_tag);
void dispose_interface();
void load_interface_sounds();

// Plays interface sound number index. Least behaviour until the interface's
// sounds are built: nothing is heard.
void play_interface_sound(i16 index);
// Test seam: when set, called with each index played.
extern void (*play_interface_sound_seam)(i16 index);
