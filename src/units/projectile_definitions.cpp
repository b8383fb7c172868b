/*
 * Turns the tags stored in projectile and projectile group records into indices of other
 * definitions, then serves the records and walks the links between them. The postprocess functions
 * reset a record's run-time indices, resolve its tags through shared lookup helpers and return 0
 * when a needed reference is missing. A stack of running postprocesses lets projectiles and groups
 * refer to each other in circles. The getters hand out only ready definitions. The two marking
 * functions call each other along the resolved indices, with a visiting flag per definition to end
 * cycles.
 */
#include "units/projectile_definitions.h"

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "world/collections.h"
#include "world/skeletal_models.h"
#include "world/sprites.h"
#include "world/texture_stacks.h"

#include <cstring>

static constexpr const char *SOURCE = "projectile_definitions";

definition_group projectile_definitions = {"projectile", 'proj', PROJECTILE_DEFINITION_VERSION,
    MAXIMUM_PROJECTILE_DEFINITIONS, i16(sizeof(projectile_definition)), nullptr, postprocess_projectile_definition,
    nullptr, nullptr, projectile_definition_descriptor};
definition_group projectile_group_definitions = {"projectile group", 'prgr', PROJECTILE_GROUP_DEFINITION_VERSION,
    MAXIMUM_PROJECTILE_GROUP_DEFINITIONS, i16(sizeof(projectile_group_definition)),
    enumerate_projectile_group_references, postprocess_projectile_group_definition, nullptr, nullptr,
    projectile_group_definition_descriptor};

// Definitions of either group whose postprocess is running. A reference to one
// of them (a trail naming itself, two projectiles naming each other) resolves:
// if it fails in the end, every user asks for readiness before using it.
struct in_progress_entry {
    const definition_group *group;
    i16 index;
};
// Used as a stack, shared by both groups: the entries below in_progress_count are the
// postprocesses now running, innermost last.
static in_progress_entry in_progress[64];
static i32 in_progress_count = 0;

namespace {
// Holds an entry on the stack for the length of a postprocess, so that each early return removes
// it too.
struct postprocess_scope {
    // Remembers whether this scope got an entry. With 64 already held it adds none, and the
    // destructor must then leave the count alone or it would drop an outer scope's entry.
    bool pushed;
    postprocess_scope(const definition_group *group, i16 index) : pushed(in_progress_count < 64)
    {
        if (pushed) in_progress[in_progress_count++] = {group, index};
    }
    ~postprocess_scope()
    {
        // Scopes end in the reverse order of their start, so lowering the count removes exactly
        // this scope's entry.
        if (pushed) in_progress_count--;
    }
};
} // namespace

static bool is_in_progress(const definition_group *group, i16 index)
{
    // Both group and index must match, since projectile 3 and projectile group 3 are different
    // definitions.
    for (i32 i = 0; i < in_progress_count; i++)
        if (in_progress[i].group == group && in_progress[i].index == index) return true;
    return false;
}

// NONE never names anything; 0 only where the field allows it.
static bool names_nothing(tag subgroup_tag, bool zero_is_none)
{
    return subgroup_tag == NONE_TAG || (zero_is_none && subgroup_tag == 0);
}

// The ready definition of the tag in a group that may not exist yet; -1 when
// the group, the tag or a definition that passed its checks is missing.
static i16 lookup(tag group_tag, tag subgroup_tag)
{
    definition_group *group = find_definition_group(group_tag);
    // A negative count is treated like a missing group, before any index is asked for.
    if (!group || group->count < 0) return NONE;
    i16 index = get_definition_index(group, subgroup_tag);
    // A definition still in its postprocess is not ready yet but is accepted. Example: projectile
    // 5 names group 2, and a part of group 2 names projectile 5; the stack holds both, so the
    // inner lookup of projectile 5 returns 5 instead of failing.
    if (definition_is_ready(group, index) || (index != NONE && is_in_progress(group, index))) return index;
    return NONE;
}

// Looks a reference up into *index; false when it names something missing.
static bool resolve(tag group_tag, tag subgroup_tag, i16 *index, bool zero_is_none = false)
{
    *index = NONE;
    // Success with *index left at NONE: a caller that cannot do without the reference has to test
    // the index as well as the result.
    if (names_nothing(subgroup_tag, zero_is_none)) return true;
    *index = lookup(group_tag, subgroup_tag);
    return *index != NONE;
}

static bool resolve_texture_stack(tag subgroup_tag, i16 *index)
{
    *index = NONE;
    // A tag of 0 counts as no texture stack here, whereas resolve_sprite looks 0 up like any other
    // tag.
    if (names_nothing(subgroup_tag, true)) return true;
    *index = get_texture_stack(subgroup_tag, false);
    return *index != NONE;
}

static bool resolve_sprite(tag subgroup_tag, i16 *index)
{
    *index = NONE;
    if (names_nothing(subgroup_tag, false)) return true;
    *index = get_sprite_index(subgroup_tag);
    return *index != NONE;
}

i32 postprocess_projectile_definition(definition_group *group, i16 index, tag_handle handle, void *record)
{
    projectile_definition *definition = static_cast<projectile_definition *>(record);
    // Must come before the first resolve, so that a reference leading back to this record finds it
    // on the stack.
    postprocess_scope scope(group, index);
    // The file's bytes in the run-time words never serve as indices, also
    // when the fix-up stops half-way.
    std::memset(&definition->contact_mark_index, 0xFF, 24);
    std::memset(definition->unused_244, 0, sizeof(definition->unused_244));
    // Cleared before the first return, so a refused record keeps no stale index for the marking
    // walk to follow.
    definition->model_index = definition->collection_index = definition->color_table_index = NONE;
    definition->object_definition_index = NONE;

    // The object definition is mandatory: a tag that names nothing resolves successfully, so the
    // second test is what refuses it.
    if (!resolve('obje', definition->object_tag, &definition->object_definition_index) ||
        definition->object_definition_index == NONE)
        return 0;

    // In the lines below the call stands left of "&& ok", so each reference is still looked up
    // after an earlier one failed. Written the other way round, the first failure would skip the
    // rest and leave their indices unset.
    bool ok = true;
    if (definition->appearance_tag != NONE_TAG) {
        // The marker decides what appearance_tag names, a skeletal model or a collection; at most
        // one of the two indices gets set.
        if (definition->model_marker == PROJECTILE_SKELETAL_MODEL_MARKER) {
            ok = resolve('skmd', definition->appearance_tag, &definition->model_index) && ok;
        } else {
            // Needed only for the log line; a null group or negative index gives NONE_TAG instead
            // of a lookup.
            const tag subgroup = group && index >= 0 ? get_definition_subgroup_tag(group, index) : NONE_TAG;
            log_message(SOURCE, __LINE__, "projectile '%s' (%s) uses a classic collection",
                handle != NONE ? get_tag_name(handle) : "", tag_to_string(subgroup));
            definition->collection_index = get_collection(definition->appearance_tag);
            if (definition->collection_index == NONE) {
                ok = false;
            } else {
                const i16 collection = definition->collection_index;
                if (!collection_sequence_valid(collection, definition->flight_sequence)) ok = false;
                if (!collection_sequence_valid(collection, definition->second_sequence)) ok = false;
                if (!collection_sequence_valid(collection, definition->third_sequence)) ok = false;
                // A projectile that shares its source's tint gets no colour table of its own, and
                // color_table_index stays NONE.
                if (!(definition->flags & PROJECTILE_SHARES_SOURCE_TINT))
                    definition->color_table_index = add_collection_color_table(collection, nullptr, 1, 0, 0);
            }
        }
    }
    // Without a model or collection the sequence numbers have nothing to refer to, so they are
    // cleared too. A record with no appearance tag can still pass.
    if (definition->model_index == NONE && definition->collection_index == NONE) {
        definition->flight_sequence = definition->second_sequence = definition->third_sequence = NONE;
        definition->media_contact_kind = NONE;
    }
    if (definition->flags & PROJECTILE_LIGHTNING)
        ok = resolve('ligh', definition->lightning_tag, &definition->lightning_index) && ok;
    if (!(definition->flags & PROJECTILE_INSTANT_HIT)) definition->damage.flags |= DAMAGE_USES_FLAGGED_MODIFIER;

    // The flag decides whether trail_index counts sprites or projectiles. Whoever reads the index
    // must test the same flag first, as mark_projectile_dependencies does.
    if (definition->flags & PROJECTILE_SPRITE_TRAIL)
        ok = resolve_sprite(definition->trail_tag, &definition->trail_index) && ok;
    else
        ok = resolve('proj', definition->trail_tag, &definition->trail_index) && ok;
    ok = resolve('prgr', definition->detonation_group_tag, &definition->detonation_group_index) && ok;
    // The true argument makes a tag of 0 mean no reference. Where it is absent, as for the
    // detonation group, 0 is looked up and fails the record if nothing has that tag.
    ok = resolve('arti', definition->artifact_tag, &definition->artifact_index, true) && ok;
    ok = resolve('proj', definition->fizzle_projectile_tag, &definition->fizzle_projectile_index, true) && ok;
    ok = resolve('prgr', definition->fizzle_group_tag, &definition->fizzle_group_index) && ok;
    ok = resolve('prgr', definition->further_group_tag, &definition->further_group_index, true) && ok;
    ok = resolve_texture_stack(definition->contact_mark_tag, &definition->contact_mark_index) && ok;
    ok = resolve_texture_stack(definition->detonation_mark_tag, &definition->detonation_mark_index) && ok;
    ok = resolve('lpgr', definition->local_group_tag, &definition->local_group_index, true) && ok;
    // The sounds are looked up only once everything else has resolved; a missing sound still
    // refuses the record.
    if (!ok) return 0;

    ok = resolve('soun', definition->sound_tags[0], &definition->launch_sound_index) && ok;
    ok = resolve('soun', definition->sound_tags[1], &definition->contact_sound_index) && ok;
    return ok ? 1 : 0;
}

i32 postprocess_projectile_group_definition(definition_group *group, i16 index, tag_handle handle, void *record)
{
    projectile_group_definition *definition = static_cast<projectile_group_definition *>(record);
    postprocess_scope scope(group, index);
    definition->local_group_index = definition->mesh_effect_index = definition->sound_index = NONE;
    // Clears all slots, also those past part_count, and does so before the count is checked, so a
    // refused group holds no part index from the file.
    for (projectile_group_part &part : definition->parts) part.projectile_index = NONE;
    // Every loop over the parts is steered by the count: more than the record
    // holds would read past it.
    if (definition->part_count > MAXIMUM_PROJECTILE_GROUP_PARTS) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "projectile group '%s' has %d parts (must be 0..%d)",
            handle != NONE ? get_tag_name(handle) : "", i32(definition->part_count), MAXIMUM_PROJECTILE_GROUP_PARTS);
        return 0;
    }
    // A negative count is not an error: -3 becomes 0, and the group can pass with no parts.
    if (definition->part_count < 0) definition->part_count = 0;

    bool ok = resolve('meef', definition->mesh_effect_tag, &definition->mesh_effect_index, true);
    ok = resolve('lpgr', definition->local_group_tag, &definition->local_group_index, true) && ok;
    if (!ok) return 0;
    for (i16 p = 0; p < definition->part_count; p++) {
        projectile_group_part &part = definition->parts[p];
        // The first missing projectile ends the loop and leaves the later parts at NONE. A part
        // whose tag is NONE_TAG passes and keeps the index NONE.
        if (!resolve('proj', part.projectile_tag, &part.projectile_index)) return 0;
    }
    return resolve('soun', definition->sound_tag, &definition->sound_index) ? 1 : 0;
}

// Hands the visitor each part's tag together with the address of its index. It copes with a count
// that has not been checked: a negative one gives no passes through the loop.
void enumerate_projectile_group_references(definition_group *, i16, void *record, definition_visit_proc visit)
{
    projectile_group_definition *definition = static_cast<projectile_group_definition *>(record);
    if (!visit || !definition) return;
    i32 count = definition->part_count;
    if (count > MAXIMUM_PROJECTILE_GROUP_PARTS) count = 0;  // refused by the postprocess
    for (i32 p = 0; p < count; p++)
        visit('proj', definition->parts[p].projectile_tag, &definition->parts[p].projectile_index, 0);
}

projectile_definition *get_projectile_definition(i16 index)
{
    // The null result covers a definition that failed its postprocess, so callers have to test for
    // it even with an index in range.
    if (!definition_is_ready(&projectile_definitions, index)) return nullptr;
    return static_cast<projectile_definition *>(get_definition(&projectile_definitions, index));
}

projectile_group_definition *get_projectile_group_definition(i16 index)
{
    if (!definition_is_ready(&projectile_group_definitions, index)) return nullptr;
    return static_cast<projectile_group_definition *>(get_definition(&projectile_group_definitions, index));
}

// The walks set the visiting flag on the way in and clear it on the way out:
// it only breaks cycles, and a definition can be marked again from another root.
static bool enter(definition_group *group, i16 index)
{
    // Refuses NONE and other indices out of range, which lets the marking functions pass on unset
    // references without testing them.
    if (index < 0 || index >= group->count || !group->definition_flags) return false;
    if (group->definition_flags[index] & DEFINITION_VISITING) return false;
    // Checked before the flag is set: after a true result the caller can use the record without a
    // null test, and after a false one there is no flag to clear.
    if (!get_definition(group, index)) return false;
    group->definition_flags[index] |= DEFINITION_VISITING;
    return true;
}

// Call once for each enter that returned true; a flag left set would make later walks skip the
// definition.
static void leave(definition_group *group, i16 index) { group->definition_flags[index] &= u16(~DEFINITION_VISITING); }

// Depth-first walk. A projectile that trails itself is entered once, and the inner call returns at
// enter. One reached by two separate branches is walked twice, because its flag is clear again by
// then.
void mark_projectile_dependencies(i16 index, i32 argument)
{
    if (!enter(&projectile_definitions, index)) return;
    auto *definition = static_cast<projectile_definition *>(get_definition(&projectile_definitions, index));
    if (definition->model_marker == PROJECTILE_SKELETAL_MODEL_MARKER && definition->model_index != NONE)
        mark_skeletal_model_dependencies(definition->model_index, argument);
    mark_projectile_group_dependencies(definition->detonation_group_index, argument);
    mark_projectile_dependencies(definition->fizzle_projectile_index, argument);
    mark_projectile_group_dependencies(definition->fizzle_group_index, argument);
    mark_projectile_group_dependencies(definition->further_group_index, argument);
    // A sprite trail's index belongs to another table and would mark an unrelated projectile if
    // followed here.
    if (!(definition->flags & PROJECTILE_SPRITE_TRAIL)) mark_projectile_dependencies(definition->trail_index, argument);
    leave(&projectile_definitions, index);
}

void mark_projectile_group_dependencies(i16 index, i32 argument)
{
    if (!enter(&projectile_group_definitions, index)) return;
    auto *definition = static_cast<projectile_group_definition *>(get_definition(&projectile_group_definitions, index));
    // enter does not ask for readiness, so a group refused for its part count can get this far;
    // taking its count as 0 keeps the loop inside the array.
    i32 count = definition->part_count > MAXIMUM_PROJECTILE_GROUP_PARTS ? 0 : definition->part_count;
    for (i32 p = 0; p < count; p++) mark_projectile_dependencies(definition->parts[p].projectile_index, argument);
    leave(&projectile_group_definitions, index);
}
