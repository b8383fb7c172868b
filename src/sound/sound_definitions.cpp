#include "sound/sound_definitions.h"

#include "foundation/definitions.h"
#include "sound/sound_manager.h"

// No permutation lists are read yet.
bool read_sound_permutations(tag_handle, sound_definition *, bool)
{
    return false;
}

definition_group sound_definitions = {"sound", 'soun', 1, 1024, 64, nullptr, nullptr, nullptr, nullptr, nullptr};

// Least behaviour until the module is built: the sound manager's groups.
void initialize_sound_definitions()
{
    allocate_definitions(&ambient_sound_group);
    allocate_definitions(&sound_definitions);
}

i32 get_sound_length(i16) { return 0; }
