#include "world/ambient_sounds.h"

#include "foundation/definitions.h"
#include "world/markers.h"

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

definition_group ambient_sound_group = {"ambient sound", 'amso', 1, 64, sizeof(ambient_sound_definition), nullptr,
    ambient_sound_postprocess, nullptr, nullptr, ambient_sound_definition_descriptor};

ambient_sound_definition *get_ambient_sound_definition(i16 ambient_sound)
{
    if (ambient_sound < 0 || ambient_sound >= ambient_sound_group.maximum || ambient_sound_group.count < 0) return nullptr;
    if (!definition_is_ready(&ambient_sound_group, ambient_sound)) return nullptr;
    return static_cast<ambient_sound_definition *>(get_definition(&ambient_sound_group, ambient_sound));
}

void sound_source_palette_proc(marker_palette_entry *entry)
{
    if (!entry) return;
    const i16 index =
        ambient_sound_group.count < 0 ? i16(NONE) : get_definition_index(&ambient_sound_group, entry->definition_tag);
    entry->definition_index = get_ambient_sound_definition(index) ? u16(index) : u16(0xFFFF);
}
