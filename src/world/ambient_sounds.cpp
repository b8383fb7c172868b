#include "world/ambient_sounds.h"

#include "foundation/definitions.h"

// The ready sound of the tag into *index; false when it names a sound that is
// missing. 0 and -1 name no sound.
static bool resolve_sound(tag sound_tag, i16 *index)
{
    *index = NONE;
    if (sound_tag == NONE_TAG || sound_tag == 0) return true;
    definition_group *sounds = find_definition_group('soun');
    if (!sounds || sounds->count < 0) return false;
    const i16 found = get_definition_index(sounds, sound_tag);
    if (!definition_is_ready(sounds, found)) return false;
    *index = found;
    return true;
}

i32 ambient_sound_postprocess(definition_group *, i16, tag_handle, void *definition)
{
    ambient_sound_definition *sound = static_cast<ambient_sound_definition *>(definition);
    sound->runtime_60 = 0;
    sound->runtime_62 = 0;
    // Both are resolved even when the first is missing, so neither index keeps the file's bytes.
    bool ok = resolve_sound(sound->loop_sound_tag, &sound->loop_sound_index);
    ok = resolve_sound(sound->one_shot_sound_tag, &sound->one_shot_sound_index) && ok;
    return ok ? 1 : 0;
}
