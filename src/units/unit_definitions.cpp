/*
 * Registers the unit definition group and serves lookups and coloured copies of its records. The
 * group table carries the callbacks: convert accepts an older record, and postprocess resets the
 * run-time words, links the monster definition and resolves the insignia. The lookups share the
 * group's arrays, where a base and its variants carry the same tag and differ by index. A variant
 * starts as a copy of the ready base, so the base has to resolve before a variant can be made.
 */
#include "units/unit_definitions.h"

#include <cstring>

#include "core/simulation_hooks.h"
#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "world/texture_stacks.h"
#include "units/monster_definitions.h"

static constexpr const char *SOURCE = "unit_definitions";

definition_group unit_definitions = {"unit", 'unit', 2, MAXIMUM_UNIT_DEFINITIONS, i16(sizeof(unit_definition)),
    enumerate_unit_definition_references, postprocess_unit_definition, convert_unit_definition, nullptr,
    unit_definition_descriptor};

void enumerate_unit_definition_references(definition_group *, i16, void *record, definition_visit_proc visit)
{
    unit_definition *definition = static_cast<unit_definition *>(record);
    if (visit) visit('mons', definition->monster_tag, &definition->monster_definition_index, 2);
}

// A version 1 record is accepted by dropping its colour schemes: with colour_count 0, postprocess
// looks up no insignia, whatever bytes the entries hold. For another version the result is 0 and
// the record is left untouched.
i32 convert_unit_definition(definition_group *, tag_handle, i32 stored_version, const void *, void *record)
{
    if (stored_version != 1) return 0;
    static_cast<unit_definition *>(record)->colour_count = 0;
    return 1;
}

i32 postprocess_unit_definition(definition_group *group, i16 index, tag_handle handle, void *record)
{
    unit_definition *definition = static_cast<unit_definition *>(record);
    // The run-time words never keep the file's bytes, also after a refusal.
    definition->player_index = -1;
    definition->own_tag = group ? u32(get_definition_subgroup_tag(group, index)) : u32(NONE_TAG);
    definition->monster_definition_index = NONE;
    std::memset(definition->run_time_126, 0xFF, sizeof(definition->run_time_126));
    for (unit_colour_entry &entry : definition->colour_entries) entry.insignia_index = -1;

    i16 monster = definition->monster_tag == NONE_TAG ? NONE
                                                      : get_definition_index(&monster_definitions, definition->monster_tag);
    // The index is stored only once the monster is ready. Otherwise the unit is refused with
    // monster_definition_index still NONE.
    if (!definition_is_ready(&monster_definitions, monster)) return 0;
    definition->monster_definition_index = monster;

    // The count comes from the record and bounds the loop over a four-entry array, so it is
    // checked first: 4 passes, while 5 or -1 refuses the record.
    if (definition->colour_count < 0 || definition->colour_count > MAXIMUM_UNIT_COLOURS) {
        report_error(error_data_version, SOURCE, __LINE__, "%s unit definition has %d colors, must be in 0..4. check version.",
            handle != NONE ? get_tag_name(handle) : "", definition->colour_count);
        return 0;
    }
    i32 result = 1;
    for (i32 c = 0; c < definition->colour_count; c++) {
        unit_colour_entry &entry = definition->colour_entries[c];
        entry.insignia_index = -1;
        if (entry.insignia_stack_tag == NONE_TAG) continue;
        i16 stack = get_texture_stack(entry.insignia_stack_tag, false);
        if (stack == NONE) {
            // One missing stack refuses the whole definition, yet the loop goes on so that the
            // later entries still get their lookup.
            result = 0;
            continue;
        }
        entry.insignia_index =
            run_hook_or(i16(NONE), &simulation_hooks::add_logo_from_collection, stack, i16(0), i16(0));
    }
    return result;
}

unit_definition *get_unit_definition(i16 index)
{
    if (!definition_is_ready(&unit_definitions, index)) return nullptr;
    return static_cast<unit_definition *>(get_definition(&unit_definitions, index));
}

// Variants share their base's tag; the base is the lowest index of the tag.
i16 get_base_unit_definition(tag unit_tag)
{
    if (unit_tag == NONE_TAG || unit_definitions.count < 0) return NONE;
    for (i16 i = 0; i < unit_definitions.count; i++) {
        if (unit_definitions.subgroup_tags[i] != unit_tag) continue;
        // An entry not loaded yet is left to get_definition_index below. One that is loaded but
        // not ready gives NONE at once.
        if (!(unit_definitions.definition_flags[i] & DEFINITION_LOADED)) break;
        return definition_is_ready(&unit_definitions, i) ? i : NONE;
    }
    i16 index = get_definition_index(&unit_definitions, unit_tag);
    return definition_is_ready(&unit_definitions, index) ? index : NONE;
}

i16 find_unit_definition_variant(tag unit_tag, i16 player)
{
    // A negative player is turned away because -1 in player_index marks a loaded definition, which
    // would otherwise match as a variant.
    if (unit_definitions.count < 0 || player < 0) return NONE;
    for (i16 i = 0; i < unit_definitions.count; i++) {
        const unit_definition *definition = get_unit_definition(i);
        if (definition && definition->own_tag == unit_tag && definition->player_index == player) return i;
    }
    return NONE;
}

i16 new_unit_definition_variant(tag unit_tag, const u16 *primary, const u16 *secondary, i16 insignia_index)
{
    const unit_definition *base = get_unit_definition(get_base_unit_definition(unit_tag));
    if (!base) return NONE;
    // The copy takes over the base's resolved monster index, so a variant has a usable one without
    // a postprocess of its own.
    unit_definition copy = *base;
    copy.own_tag = unit_tag;
    // Given colours replace the base's schemes with a single one. With primary null the base's
    // schemes stay, and secondary and insignia_index are ignored. Each array passed must hold four
    // values, since 8 bytes are copied from it.
    if (primary) {
        copy.colour_count = 1;
        unit_colour_entry &entry = copy.colour_entries[0];
        entry.insignia_stack_tag = NONE_TAG;
        // The insignia word comes from a peer's player record.
        entry.insignia_index = insignia_index >= 0 && insignia_index <= MAXIMUM_INSIGNIA_INDEX ? insignia_index : -1;
        std::memcpy(entry.primary, primary, sizeof(entry.primary));
        std::memcpy(entry.secondary, secondary ? secondary : primary, sizeof(entry.secondary));
    }
    i16 index = new_definition(&unit_definitions, unit_tag, &copy);
    // Made ready here: the loader must never postprocess a copy again.
    if (index != NONE) unit_definitions.definition_flags[index] |= DEFINITION_LOADED | DEFINITION_READY;
    return index;
}
