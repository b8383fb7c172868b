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

// The interface font of a size class for the current screen size: class 2 is
// always the smallest, class 5 steps up with the screen from 1024 x 768,
// others from 800 x 600 (classes 6 and 7 one and two sizes larger). -1 when
// the font is missing; a missing font is not looked up again.
i16 get_interface_font(i16 size_class);
// Forgets the fonts found (tests, and when the fonts are disposed).
void reset_interface_fonts();

// Per frame: the ground markers and, after the world, the band-selection
// rectangle. Least behaviour until they are built: nothing is drawn.
void draw_world_markers();
void draw_selection_rectangle();
