/*
 * Turns each list's sound tags into sound indices when the list loads, and afterwards looks them
 * up by entry number. The loading and the lookup both limit the stored count through entries_of,
 * so a bad count can't reach past the record's 30 entries. The announcer's two lists have a
 * loading call of their own.
 */
#include "world/sound_lists.h"

#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "world/sound_definitions.h"

// The record is 2 + 14 + 30 × 8 = 256 bytes. sound_index is swapped along with the rest, which has
// no effect as postprocess_sound_list overwrites it.
static constexpr byte_swap_code sound_list_codes[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, 14, BYTE_SWAP_GROUP,
    MAXIMUM_SOUND_LIST_ENTRIES, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_END, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<sound_list_definition>(sound_list_codes));
const byte_swap_descriptor sound_list_definition_descriptor = sound_list_codes;

// The count comes from the tag: only the 30 entries the record holds are read.
static i32 entries_of(const sound_list_definition *list)
{
    if (list->entry_count < 0) return 0;
    return list->entry_count > MAXIMUM_SOUND_LIST_ENTRIES ? MAXIMUM_SOUND_LIST_ENTRIES : list->entry_count;
}

static void sound_list_references(definition_group *, i16, void *record, definition_visit_proc visit)
{
    sound_list_definition *list = static_cast<sound_list_definition *>(record);
    for (i32 i = 0; i < entries_of(list); i++) visit('soun', list->entries[i].sound_tag, &list->entries[i].sound_index, 0);
}

static i32 postprocess_sound_list(definition_group *, i16, tag_handle, void *record)
{
    sound_list_definition *list = static_cast<sound_list_definition *>(record);
    for (i32 i = 0; i < MAXIMUM_SOUND_LIST_ENTRIES; i++) {
        sound_list_entry &entry = list->entries[i];
        // Set first, so that every way out of the loop body leaves NONE: with a count of 5,
        // entries 5 to 29 keep it.
        entry.sound_index = NONE;
        if (i >= entries_of(list) || entry.sound_tag == NONE_TAG) continue;
        const i16 index = get_definition_index(&sound_definitions, entry.sound_tag);
        // A sound that failed to load is no sound.
        if (definition_is_ready(&sound_definitions, index)) entry.sound_index = index;
    }
    // Succeeds even when sounds are missing; their entries stay NONE.
    return 1;
}

definition_group sound_list_definitions = {"sound list", 'soli', 1, 16, i16(sizeof(sound_list_definition)),
    sound_list_references, postprocess_sound_list, nullptr, nullptr, sound_list_definition_descriptor};

i16 get_sound_list_entry(i16 sound_list_index, i32 n)
{
    const sound_list_definition *list =
        static_cast<const sound_list_definition *>(get_definition(&sound_list_definitions, sound_list_index));
    if (!list || !definition_is_ready(&sound_list_definitions, sound_list_index) || n < 0 || n >= entries_of(list))
        return NONE;
    return list->entries[n].sound_index;
}

announcer_lists load_announcer_lists()
{
    announcer_lists lists;
    lists.sound_list = get_optional_definition_index(&sound_list_definitions, ANNOUNCER_SOUND_LIST);
    // The tag is looked for first, so a missing one gives -1 without a call to get_string_list.
    lists.string_list =
        find_tag('stli', ANNOUNCER_STRING_LIST) != NONE ? get_string_list(ANNOUNCER_STRING_LIST) : i16(-1);
    return lists;
}
