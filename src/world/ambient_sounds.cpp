#include "world/ambient_sounds.h"

// Least behaviour until the module is built: no sound is resolved.
i32 ambient_sound_postprocess(definition_group *, i16, tag_handle, void *definition)
{
    ambient_sound_definition *sound = static_cast<ambient_sound_definition *>(definition);
    sound->loop_sound_index = NONE;
    sound->one_shot_sound_index = NONE;
    sound->runtime_60 = 0;
    sound->runtime_62 = 0;
    return 1;
}
