#include "interface/interface_definition.h"

// Least behaviour until the module is built.
void initialize_interface() {}
void initialize_interface_for_new_map(tag) {}
void dispose_interface() {}
void load_interface_sounds() {}

void (*play_interface_sound_seam)(i16 index) = nullptr;

void play_interface_sound(i16 index)
{
    if (play_interface_sound_seam) play_interface_sound_seam(index);
}
