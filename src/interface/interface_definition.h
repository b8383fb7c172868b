// The interface definition: the fonts, colours, sounds and pictures of the in-game interface.
#pragma once

#include "foundation/basic_types.h"

void initialize_interface();
void initialize_interface_for_new_map(tag interface_tag);
void dispose_interface();
void load_interface_sounds();
