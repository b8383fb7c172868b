/*
 * Turns a loaded unit record into one that can be used by index, and walks its references for
 * loading and preloading. The group record hands the reference walk, the post-load check and the
 * byte-swap descriptor to the definition system. In the check, tags pass through resolve and
 * lookup into the run-time words at the end of the record and into each attack. The order matters:
 * attacks are swapped before their tags are read, and the model is found before animations are
 * tested against it. The dependency walk later relies on those indices and on an attack count that
 * passed the check.
 */
#include "units/monster_definitions.h"

#include <cstring>

#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "foundation/string_lists.h"
#include "world/collections.h"
#include "world/skeletal_models.h"
#include "units/projectiles.h"
#include "world/objects.h"

static constexpr const char *SOURCE = "monster_definitions";

definition_group monster_definitions = {"monster", 'mons', 1, MAXIMUM_MONSTER_DEFINITIONS,
    i16(sizeof(monster_definition)), enumerate_monster_references, postprocess_monster_definition, nullptr, nullptr,
    monster_definition_descriptor};

// A tag of none (or 0 where the field allows it) names nothing and is not looked up.
static bool names_nothing(tag subgroup_tag, bool zero_is_none)
{
    return subgroup_tag == NONE_TAG || (zero_is_none && subgroup_tag == 0);
}

// The ready definition of the tag in a group that may not exist yet; -1 when
// the group, the tag or a definition that passed its checks is missing.
static i16 lookup(tag group_tag, tag subgroup_tag)
{
    // String lists are read by their own loader.
    if (group_tag == 'stli') return get_string_list(subgroup_tag);
    definition_group *group = find_definition_group(group_tag);
    if (!group || group->count < 0) return NONE;
    i16 index = get_definition_index(group, subgroup_tag);
    return definition_is_ready(group, index) ? index : NONE;
}

// Looks a reference up into *index; false when it names something that is missing.
static bool resolve(tag group_tag, tag subgroup_tag, i16 *index, bool zero_is_none = false)
{
    *index = NONE;
    // True here still leaves *index at -1, so true means "nothing is missing", not "an index was
    // found". A caller that cannot do without the reference must test the index as well.
    if (names_nothing(subgroup_tag, zero_is_none)) return true;
    *index = lookup(group_tag, subgroup_tag);
    return *index != NONE;
}

// The visitor receives each tag with the address of the run-time field that belongs to it. The
// sounds, the removal projectile, the portrait and item collections and the groups from 484 on are
// not visited; only the post-load check looks those up.
void enumerate_monster_references(definition_group *, i16, void *record, definition_visit_proc visit)
{
    monster_definition *definition = static_cast<monster_definition *>(record);
    if (!visit) return;
    if (definition->flags & MONSTER_DEFINITION_SKELETAL)
        visit('skmd', definition->model_tag, &definition->skeletal_model_index, 0);
    else
        visit('.256', definition->model_tag, &definition->collection_model_index, 0);
    visit('obje', definition->object_tag, &definition->object_definition_index, 0);
    i16 attack_count = definition->attack_count;
    // The walk does not rely on the post-load check having run, so a count outside 0..4 is taken
    // as 0 to stay inside the four records.
    if (attack_count < 0 || attack_count > MAXIMUM_MONSTER_ATTACKS) attack_count = 0;
    for (i16 a = 0; a < attack_count; a++)
        visit('proj', definition->attacks[a].projectile_tag, &definition->attacks[a].projectile_index, 0);
    // The last argument is 1 for the references whose failed lookup the post-load check lets pass,
    // and 0 for those above. The index slots follow the field order 404, 416, 420, so the hit
    // group goes into slot 1.
    visit('prgr', definition->projectile_group_404, &definition->projectile_group_indices[0], 1);
    visit('prgr', definition->projectile_group_420, &definition->projectile_group_indices[2], 1);
    visit('prgr', definition->hit_projectile_group, &definition->projectile_group_indices[1], 1);
    visit('stli', definition->kind_name_list_tag, &definition->kind_name_list, 1);
    visit('stli', definition->personal_name_list_tag, &definition->personal_name_list, 1);
    visit('stli', definition->string_list_432, &definition->string_list_432_index, 1);
}

// Swaps the four attack records once, in the form their animation part takes.
static void swap_attacks(monster_definition *definition, bool skeletal)
{
    // All four records are swapped whatever attack_count says, since the count has not been
    // checked yet. The first descriptor steps over the 32 animation bytes; the second call then
    // treats them as plain bytes or as four entries of 8.
    for (monster_attack &attack : definition->attacks) {
        byte_swap_data("monster attack", &attack, i32(sizeof(attack)), 1, monster_attack_descriptor);
        if (skeletal)
            byte_swap_data("monster attack skelanim", attack.animation, 32, 1, monster_attack_skelanim_descriptor);
        else
            byte_swap_data("monster attack sequences", attack.animation, 32, 1, monster_attack_sequences_descriptor);
    }
}

static i16 attack_sequence(const monster_attack &attack, i32 entry)
{
    i16 sequence;
    // Entries are 8 bytes with the sequence 2 bytes in, so entry 2 is read from bytes 18 and 19.
    // It is copied out because the array is declared as bytes; the value is right only after
    // swap_attacks.
    std::memcpy(&sequence, attack.animation + entry * 8 + 2, sizeof(sequence));
    return sequence;
}

// Must run once per loaded record: a second run would swap the attacks again, turning flags 0x0010
// into 0x1000. It stops at the first failure, so a refused record can be left half filled.
i32 postprocess_monster_definition(definition_group *, i16, tag_handle handle, void *record)
{
    monster_definition *definition = static_cast<monster_definition *>(record);
    const char *name = handle != NONE ? get_tag_name(handle) : "";
    const bool skeletal = (definition->flags & MONSTER_DEFINITION_SKELETAL) != 0;

    // Whatever the file holds in the run-time words never serves as an index,
    // also when the check stops half-way.
    std::memset(&definition->item_collection_index, 0xFF, 1022 - 964);
    // These indices lie inside the attacks, outside the range just filled. They are set before the
    // swap, which does no harm because -1 has the same bytes in either order.
    for (monster_attack &attack : definition->attacks) attack.projectile_index = NONE;

    // 1. The object, the model and the two collections.
    i16 object = NONE, model = NONE, portrait = NONE, item = NONE;
    // The second test makes the object mandatory: resolve accepts a tag of none, but leaves the
    // index at -1.
    if (!resolve('obje', definition->object_tag, &object) || object == NONE) return 0;
    if (skeletal) {
        if (!resolve('skmd', definition->model_tag, &model) || model == NONE) return 0;
    } else {
        model = get_collection(definition->model_tag);
    }
    portrait = get_collection(definition->portrait_collection);
    item = get_collection(definition->item_collection);

    // 2.
    definition->object_definition_index = object;
    // Only the index that fits the model's kind is filled; the other stays -1, so a skeletal index
    // is never taken for a collection index.
    definition->skeletal_model_index = skeletal ? model : NONE;
    definition->collection_model_index = skeletal ? NONE : model;
    definition->portrait_collection_index = portrait;
    definition->item_collection_index = item;
    definition->name_counter = NONE;
    // Bad values here and in the sight class are replaced rather than refused.
    if (definition->experience_per_level < 1) definition->experience_per_level = DEFAULT_EXPERIENCE_PER_LEVEL;
    if (definition->sight_class < -1 || definition->sight_class > 2) definition->sight_class = -1;

    // 3.
    swap_attacks(definition, skeletal);

    // The count steers every loop over the attacks below and in the game.
    if (definition->attack_count < 0 || definition->attack_count > MAXIMUM_MONSTER_ATTACKS) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "monster '%s' has %d attacks (must be 0..%d)", name,
            i32(definition->attack_count), MAXIMUM_MONSTER_ATTACKS);
        return 0;
    }

    // 4.
    const i32 animation_count = skeletal ? get_skelmodel_animation_count(model) : 0;
    // The projectile tags can be read only now that swap_attacks has put them in native order.
    for (i16 a = 0; a < definition->attack_count; a++) {
        monster_attack &attack = definition->attacks[a];
        if (!resolve('proj', attack.projectile_tag, &attack.projectile_index)) return 0;
    }
    if (skeletal && definition->attack_count > 0) {
        // With at least one attack, all four records are tested, so the unused ones need a valid
        // byte too. The byte is unsigned and needs no lower bound: with 12 animations, 11 passes
        // and 12 is refused.
        for (i32 a = 0; a < MAXIMUM_MONSTER_ATTACKS; a++) {
            i32 animation = definition->attacks[a].animation[0];
            if (animation >= animation_count) {
                report_error(error_array_bounds, SOURCE, __LINE__,
                    "monster '%s' attack %d has out-of-range animation %d (must be 0..%d)", name, a, animation,
                    animation_count - 1);
                return 0;
            }
        }
    } else if (!skeletal) {
        for (i16 a = 0; a < definition->attack_count; a++) {
            const monster_attack &attack = definition->attacks[a];
            // All four entries are checked before any attributes are copied, so an attack with a
            // bad entry is refused before its own sequences are touched.
            for (i32 e = 0; e < MONSTER_ATTACK_SEQUENCES; e++)
                if (!collection_sequence_valid(model, attack_sequence(attack, e))) return 0;
            for (i32 e = 0; e < MONSTER_ATTACK_SEQUENCES; e++) {
                i16 sequence = attack_sequence(attack, e);
                if (sequence != NONE)
                    copy_sequence_attributes(model, definition->action_animations[0], sequence);
            }
        }
    }

    // 5.
    if (skeletal) {
        for (i32 s = 0; s < MONSTER_ACTION_ANIMATION_SLOTS; s++) {
            i32 animation = definition->action_animations[s];
            // Unlike an attack's animation byte, an action slot may be -1 for no animation.
            if (animation < -1 || animation >= animation_count) {
                report_error(error_array_bounds, SOURCE, __LINE__,
                    "monster '%s' action %d has out-of-range animation %d (must be -1..%d)", name, s, animation,
                    animation_count - 1);
                return 0;
            }
        }
    }

    // 6.
    definition->impassable_terrain = 0;
    // Bit k stands for terrain type k: negative values at types 0 and 3 alone give 1 + 8 = 9.
    for (i32 k = 0; k < MONSTER_TERRAIN_TYPES; k++)
        if (definition->terrain_passability[k] < 0) definition->impassable_terrain |= u16(1u << k);

    // 7. The optional groups and lists of the reference walk refuse nothing.
    i16 *groups = definition->projectile_group_indices;
    // The result is ignored on purpose: a missing group leaves -1 in its slot and the definition
    // is still accepted.
    resolve('prgr', definition->projectile_group_404, &groups[0]);
    resolve('prgr', definition->hit_projectile_group, &groups[1]);
    resolve('prgr', definition->projectile_group_420, &groups[2]);
    if (!resolve('prgr', definition->projectile_group_484, &groups[3])) return 0;
    if (!resolve('prgr', definition->projectile_group_488, &groups[4])) return 0;
    // The true argument lets a tag of 0 count as none, so it is not looked up and cannot cause a
    // refusal.
    if (!resolve('prgr', definition->projectile_group_516, &groups[5], true)) return 0;
    if (!resolve('prgr', definition->projectile_group_528, &groups[6], true)) return 0;
    if (!resolve('proj', definition->removal_projectile_tag, &definition->removal_projectile_index)) return 0;
    resolve('stli', definition->kind_name_list_tag, &definition->kind_name_list);
    resolve('stli', definition->personal_name_list_tag, &definition->personal_name_list);
    resolve('stli', definition->string_list_432, &definition->string_list_432_index);
    if (!resolve('stli', definition->string_list_524, &definition->string_list_524_index, true)) return 0;
    if (!resolve('lpgr', definition->local_projectile_group_tag, &definition->local_projectile_group_index, true))
        return 0;
    for (i32 s = 0; s < MONSTER_SOUNDS; s++)
        if (!resolve('soun', definition->sound_tags[s], &definition->sound_indices[s])) return 0;

    // 8.
    if (!skeletal) {
        // Collection models use only the first 18 of the 28 action slots; the rest are not
        // checked.
        for (i32 s = 0; s < MONSTER_COLLECTION_ACTION_SLOTS; s++)
            if (!collection_sequence_valid(model, definition->action_animations[s])) return 0;
        // Starts at 1 because slot 0 is the sequence each of the others is paired with.
        for (i32 s = 1; s < MONSTER_COLLECTION_ACTION_SLOTS; s++)
            if (definition->action_animations[s] != NONE)
                copy_sequence_attributes(model, definition->action_animations[0], definition->action_animations[s]);
    }
    return 1;
}

void mark_monster_dependencies(i16 index, i32 argument)
{
    if (index < 0 || index >= monster_definitions.count || !monster_definitions.definition_flags) return;
    monster_definition *definition = get_monster_definition(index);
    if (!definition) return;
    u16 &flags = monster_definitions.definition_flags[index];
    // If the walk below leads back to this definition, the flag ends the recursion. It is cleared
    // at the end, so it marks a walk in progress, not a finished one, and a later call walks
    // again.
    if (flags & DEFINITION_VISITING) return;
    flags |= DEFINITION_VISITING;
    if (definition->flags & MONSTER_DEFINITION_SKELETAL)
        mark_skeletal_model_dependencies(definition->skeletal_model_index, argument);
    // No clamp is needed: a definition with a count outside 0..4 was refused and is not returned
    // by get_monster_definition.
    for (i16 a = 0; a < definition->attack_count; a++)
        mark_projectile_dependencies(definition->attacks[a].projectile_index, argument);
    mark_projectile_dependencies(definition->removal_projectile_index, argument);
    // Projectile groups and local projectile groups are marked by their own
    // modules' walks once those exist; their indices are kept above.
    flags &= u16(~DEFINITION_VISITING);
}

