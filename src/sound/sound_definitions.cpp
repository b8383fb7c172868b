#include "sound/sound_definitions.h"

#include "foundation/definitions.h"
#include "sound/sound_manager.h"

// No permutation lists are read yet.
bool read_sound_permutations(tag_handle, sound_definition *, bool)
{
    return false;
}

// Least behaviour until the module is built: the sound manager's groups.
void initialize_sound_definitions()
{
    allocate_definitions(&ambient_sound_group);
}
