/*
 * Finishes artifact definitions after loading and gives access to the ready ones. Postprocess
 * clears the run-time indices, then resolves collection, projectile and string list in turn, and
 * refuses the record at the first failure. The later functions reach a record through
 * ready_artifact, so a refused one is treated as absent.
 */
#include "world/artifacts.h"

#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "world/collections.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"

// The ready projectile of the tag; -1 when missing or not ready. A projectile
// still being loaded (one that names this artifact back) counts as found.
static i16 resolve_projectile(tag projectile_tag)
{
    if (projectile_tag == NONE_TAG || projectile_tag == 0) return NONE;
    definition_group *group = find_definition_group('proj');
    if (!group || group->count < 0) return NONE;
    // A projectile on the loading stack may not be ready yet, and the ready test further down
    // would then refuse two records that name each other.
    for (i16 i = 0; i < group->stack_depth; i++)
        if (group->loading_stack && group->loading_stack[i] == projectile_tag) {
            const i16 loading = find_definition_index(group, projectile_tag);
            if (loading != NONE) return loading;
        }
    const i16 index = get_definition_index(group, projectile_tag);
    return definition_is_ready(group, index) ? index : NONE;
}

i32 artifact_postprocess(definition_group *, i16, tag_handle, void *record)
{
    artifact_definition *definition = static_cast<artifact_definition *>(record);
    // The file's run-time words never serve as indices, also when a check fails half-way.
    definition->collection_index = definition->string_list_index = NONE;
    definition->second_projectile_index = NONE;

    // The embedded attack has its own descriptor and is swapped here, before its projectile tag is
    // read. The swap must run once per load, as a second pass would turn the bytes back.
    byte_swap_data("monster attack", &definition->attack, i32(sizeof(definition->attack)), 1,
        monster_attack_descriptor);
    definition->attack.projectile_index = NONE;

    definition->collection_index = get_collection(definition->collection_tag);
    if (definition->collection_index == NONE) return 0;
    // The sequence is checked against the collection, so the collection has to be resolved first.
    if (!collection_sequence_valid(definition->collection_index, definition->sequence)) return 0;

    const tag projectile_tag = definition->attack.projectile_tag;
    definition->attack.projectile_index = resolve_projectile(projectile_tag);
    // The projectile is required: an artifact whose attack names none is refused too. The string
    // list below is optional, and only a named one that cannot be found fails.
    if (definition->attack.projectile_index == NONE) return 0;

    if (definition->string_list_tag != 0 && definition->string_list_tag != NONE_TAG) {
        definition->string_list_index = get_string_list(definition->string_list_tag);
        if (definition->string_list_index == NONE) return 0;
    }
    return 1;
}

static artifact_definition *ready_artifact(i16 index)
{
    if (!definition_is_ready(&artifact_definitions, index)) return nullptr;
    return static_cast<artifact_definition *>(get_definition(&artifact_definitions, index));
}

void mark_artifact_dependencies(i16 index, i32 argument)
{
    artifact_definition *definition = ready_artifact(index);
    // The visiting flag stops the walk when a projectile leads back to this artifact. It is
    // cleared afterwards so that a later walk can pass through again.
    if (!definition || (artifact_definitions.definition_flags[index] & DEFINITION_VISITING)) return;
    artifact_definitions.definition_flags[index] |= DEFINITION_VISITING;
    mark_projectile_dependencies(definition->attack.projectile_index, argument);
    mark_projectile_dependencies(definition->second_projectile_index, argument);
    artifact_definitions.definition_flags[index] &= u16(~DEFINITION_VISITING);
}

// The result points into the group's own record, so it is not the caller's to free.
const i16 *get_artifact_damage_modifiers(i16 index)
{
    artifact_definition *definition = ready_artifact(index);
    return definition ? definition->damage_modifiers : nullptr;
}
