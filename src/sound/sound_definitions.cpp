#include "sound/sound_definitions.h"

// No permutation lists are read yet.
bool read_sound_permutations(tag_handle, sound_definition *, bool)
{
    return false;
}

// Least behaviour until the module is built.
void initialize_sound_definitions() {}
