/*
 * Turns the tags of a loaded interface definition into run-time indices and keeps a table of sound
 * indices for the interface. The definition group names the postprocess, which fills the last
 * fields of the record and refuses it when the collection, colour table or marker stack is
 * missing. The sounds take a separate path: load_interface_sounds fills the table and
 * get_interface_sound reads it, giving NONE until then.
 */
#include "world/interface_definition.h"

#include <array>

#include "foundation/definitions.h"
#include "world/collections.h"
#include "world/texture_stacks.h"
#include "world/sound_definitions.h"

static void interface_references(definition_group *, i16, void *definition, definition_visit_proc visit)
{
    interface_definition *interface = static_cast<interface_definition *>(definition);
    visit('.256', interface->collection_tag, &interface->collection_index, 0);
}

definition_group interface_definitions = {"interface", 'inte', 1, 1, i16(sizeof(interface_definition)),
    interface_references, postprocess_interface_definition, nullptr, nullptr, interface_definition_descriptor};

// Entry i here belongs to entry i of interface_sounds, so a change of order changes what every
// sound number means.
static constexpr tag interface_sound_tags[NUMBER_OF_INTERFACE_SOUNDS] = {'incb', 'inch', 'ines', 'inmi', 'inmo',
    'inok', 'inpa', 'inpb', 'inpg', 'inpt', 'inpu', 'inpw', 'inpx'};

// Spelled out in full because elements left out would start as 0, which is a valid index.
static std::array<i16, NUMBER_OF_INTERFACE_SOUNDS> interface_sounds = {NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,
    NONE, NONE, NONE, NONE, NONE};

i32 postprocess_interface_definition(definition_group *, i16, tag_handle, void *definition)
{
    interface_definition *interface = static_cast<interface_definition *>(definition);
    interface->collection_index = get_collection(interface->collection_tag);
    // The colour table is asked for only once the collection is found, so NONE is never passed on
    // as a collection.
    interface->color_table_index =
        interface->collection_index == NONE ? NONE : add_collection_color_table(interface->collection_index, nullptr, 1, 0, 0);
    for (i16 &font : interface->font_indices) font = NONE;
    interface->texture_stack_index = get_texture_stack(INTERFACE_MARKER_STACK_TAG, false);
    return interface->collection_index != NONE && interface->color_table_index != NONE &&
           interface->texture_stack_index != NONE;
}

void load_interface_sounds()
{
    for (i32 i = 0; i < NUMBER_OF_INTERFACE_SOUNDS; i++)
        interface_sounds[i] = get_optional_definition_index(&sound_definitions, interface_sound_tags[i]);
}

i16 get_interface_sound(i16 index)
{
    return index >= 0 && index < NUMBER_OF_INTERFACE_SOUNDS ? interface_sounds[index] : NONE;
}
