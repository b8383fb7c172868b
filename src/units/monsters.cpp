/*
 * Turns the unit markers of a map into living units and keeps the table they live in. The palette
 * procedure resolves a team and tag into a unit type, new_monster builds the table slot and its
 * object from that, and the marker then remembers the slot index and identifier. Removing a unit
 * through its marker only hides it and restoring brings the same slot back, while delete_monster
 * frees it; removal and deletion both fire the registered callbacks, so others can drop their
 * references. The tables must be allocated at start-up, then made valid for each map before units
 * are made.
 */
#include "units/monsters.h"

#include <array>
#include <cstring>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/recording.h"
#include "core/simulation_hooks.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "foundation/string_lists.h"
#include "map_actions/ambient_life.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "units/monster_attacks.h"
#include "units/monster_damage.h"
#include "units/monster_definitions.h"
#include "units/monster_initializers.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "units/unit_definitions.h"
#include "units/visibility.h"
#include "units/monster_update.h"
#include "world/artifacts.h"
#include "world/formations.h"
#include "world/local_projectile_groups.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

data_array monster_data_array = {"monster", MAXIMUM_MONSTERS, i16(sizeof(monster_data)), 0};

// The veteran artifacts' group is kept by the units' hooks.
definition_group artifact_definitions = {"artifact", 'arti', 1, 16, i16(sizeof(artifact_definition)), nullptr,
    artifact_postprocess, nullptr, nullptr, artifact_definition_descriptor};

namespace {

// Filled from the front and fired in order of registration. Nothing here takes a callback out
// again, so a function registered twice runs twice.
std::array<monster_event_callback, MAXIMUM_MONSTER_EVENT_CALLBACKS> event_callbacks = {};
i32 event_callback_count = 0;

// Indices into the 'prgr' definitions, looked up again for each map. NONE marks a group the loaded
// data lacks or that is not ready.
std::array<i16, NUMBER_OF_MONSTER_EFFECT_GROUPS> effect_groups = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
// Entry k names the group that lands in effect_groups[k], so the two arrays must keep the same
// order. The last two kinds share one tag and so resolve to the same group.
constexpr std::array<tag, NUMBER_OF_MONSTER_EFFECT_GROUPS> effect_group_tags = {
    'inhs', 'inhe', 'inps', 'inpe', 'inpd', 'inti', 'into', 'inte', 'inte'};

// Placement (marker) flags.
constexpr u32 PLACEMENT_INACTIVE = 0x1;
// The unit is made in full and then killed at once; its marker does not stay tied to it.
constexpr u32 PLACEMENT_CORPSE = 0x4;
constexpr u32 PLACEMENT_OUT_OF_PLAY = 0x8;
constexpr u32 PLACEMENT_FLAG_16 = 0x10;
// Palette flags.
constexpr i16 PALETTE_FLAG_1 = 0x1;
constexpr i16 PALETTE_VETERAN = 0x4;
// Unlike PALETTE_VETERAN, this one demands a veteran: when an inactive marker finds no veteran for
// its slot, no unit is made. It also lets new_monster go past the inactive flag.
constexpr i16 PALETTE_VETERAN_SLOT = 0x8;
constexpr i16 PALETTE_PLAYER_0 = 0x10;
constexpr i16 PALETTE_FLAG_32 = 0x20;

constexpr i16 CAUSE_PLACED_AS_CORPSE = 46;
constexpr u16 NETWORK_GAME_TYPE_13 = 13;
// Announcements of a change of owner, as the local player sees it.
constexpr i16 GAME_EVENT_UNIT_LOST = 19;
constexpr i16 GAME_EVENT_UNIT_RECEIVED = 20;

} // namespace

// Gives null for a missing unit, an object index out of range or an object table not yet
// allocated, so callers can pass the result of get_monster unchecked.
static object_data *monster_object(const monster_data *monster)
{
    if (!monster || monster->object < 0 || monster->object >= MAXIMUM_OBJECTS || !object_data_array.elements) return nullptr;
    return get_object(monster->object);
}

// The monsters' own event callback: nobody keeps aiming at or blaming a unit
// that went. Units out of play are cleared too, since the slot may be reused
// before they come back; only units in play look for a new target.
static void monster_event(i16 index, i32 argument)
{
    // A locked game shows the 'nobd' group where a unit went, unless its
    // marker or its kind asks for none. A local preference: nothing here draws
    // from the synchronised generator (the group is local).
    const monster_data *gone = get_monster(index);
    // An argument of 0 means the unit was only taken out of play by remove_monster_of_marker,
    // which shows no group. delete_monster passes its caller's argument on.
    if (argument != 0 && gone && (run_hook(&simulation_hooks::game_preference_flags) & GAME_PREFERENCE_LOCKED)) {
        // The lookup works because new_monster gives a unit the identifier of its marker. A unit
        // with a renewed identifier may find no marker, and then only its definition can ask for
        // no group.
        const marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(gone->identifier));
        const monster_definition *definition = get_monster_definition(gone->definition_index);
        const object_data *body = monster_object(gone);
        definition_group *groups = find_definition_group('lpgr');
        i16 group = groups && groups->count >= 0 ? get_definition_index(groups, 'nobd') : NONE;
        if (body && definition && !(definition->flags & MONSTER_DEFINITION_NO_BLOOD_GROUP) &&
            !(marker && (marker->flags & PLACEMENT_OUT_OF_PLAY)) && definition_is_ready(groups, group)) {
            local_projectile_group_spec spec = {};
            spec.definition = group;
            spec.point = body->position;
            // With nothing to follow, the group stays where the body was. This matters because
            // delete_monster deletes the body right after the callbacks.
            spec.followed_object = NONE;
            spec.copied_object = NONE;
            new_local_projectile_group(&spec);
        }
    }
    // Three passes: every hunter of the gone unit searches while the gone unit
    // is still its target (so it is the one excluded), then all of them drop
    // it, and only then do they take the new target or choose what to do, so
    // that no hunter picks the gone unit up again from an ally still on it.
    static i16 hunters[MAXIMUM_MONSTERS], next_targets[MAXIMUM_MONSTERS];
    i32 count = 0;
    for (i16 i = 0; i < monster_data_array.high_index && i < MAXIMUM_MONSTERS; i++) {
        if (i == index) continue;
        monster_data *other = get_monster(i);
        if (!other) continue;
        // The blame is dropped even when the other unit aims at someone else, hence its place
        // before the target test.
        if (other->last_attacker == index) other->last_attacker = -1;
        if (other->target != index) continue;
        i16 next = NONE;
        // A hunter out of play keeps NONE here: it still loses its target in the second pass but
        // is skipped in the third.
        if (!(other->flags & MONSTER_FLAG_OUT_OF_PLAY)) {
            next = find_monster_target(i, 1);
            // The second kind of search is a fallback, tried only when the first finds nobody.
            if (next == NONE) next = find_monster_target(i, 2);
        }
        // Hunters and their new targets share the index k in both arrays. Each unit is added at
        // most once, so count cannot pass MAXIMUM_MONSTERS.
        hunters[count] = i;
        next_targets[count++] = next;
    }
    for (i32 k = 0; k < count; k++) {
        monster_data *other = get_monster(hunters[k]);
        // The attack flags describe the target being dropped, so they go with it. Left set, they
        // would claim a target while the field holds -1.
        other->flags &= ~(MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_DIRECT_ATTACK);
        other->target = -1;
    }
    for (i32 k = 0; k < count; k++) {
        const i16 i = hunters[k];
        monster_data *other = get_monster(i);
        // Units are fetched again because setting a target or choosing an action for an earlier
        // hunter may have changed the table since the lists were made.
        if (!other || (other->flags & MONSTER_FLAG_OUT_OF_PLAY)) continue;
        if (next_targets[k] != NONE && get_monster(next_targets[k]))
            set_monster_target(i, next_targets[k], 0);
        else
            choose_next_monster_action(i);
    }
}

// ---- lifecycle ----

void initialize_monsters()
{
    // The table comes first and the monsters' own callback last, once everything it reaches has
    // been set up.
    allocate_data_array_with_identifiers(&monster_data_array);
    initialize_monster_initializers();
    allocate_definitions(&monster_definitions);
    allocate_definitions(&artifact_definitions);
    allocate_definitions(&unit_definitions);
    initialize_paths();
    initialize_monster_visibility();
    initialize_monster_ambient_life();
    // Callbacks registered earlier at start-up (the projectiles') stay.
    register_monster_event_callback(monster_event);
}

void initialize_monsters_for_new_map()
{
    // The tables must be valid before the effect groups are resolved and before new_monster is
    // called for the map's markers.
    make_data_array_valid(&monster_data_array);
    make_definitions_valid(&monster_definitions);
    make_definitions_valid(&artifact_definitions);
    make_definitions_valid(&unit_definitions);
    initialize_paths_for_new_map();
    initialize_monster_ambient_life_for_new_map();
    definition_group *groups = find_definition_group('prgr');
    for (i32 k = 0; k < NUMBER_OF_MONSTER_EFFECT_GROUPS; k++) {
        // The optional lookup is used since a map's data need not hold all of these groups. A
        // group that is found but not ready is also stored as NONE, so readers need only one test.
        i16 index = groups && groups->count >= 0 ? get_optional_definition_index(groups, effect_group_tags[k]) : NONE;
        effect_groups[k] = definition_is_ready(groups, index) ? index : NONE;
    }
    // Frees the veterans' entries from the units of the last map, so that new_monster can hand
    // them out again.
    mark_monster_initializers_unused();
}

void dispose_monsters()
{
    // Invalidates the tables that initialize_monsters allocated without freeing them here;
    // initialize_monsters_for_new_map makes them valid again.
    make_data_array_invalid(&monster_data_array);
    make_definitions_invalid(&monster_definitions);
    make_definitions_invalid(&artifact_definitions);
    make_definitions_invalid(&unit_definitions);
    dispose_paths();
    dispose_monster_visibility();
}

i16 get_monster_effect_group(i32 kind)
{
    // Out-of-range kinds give NONE, the same answer as a group that is not loaded.
    return kind >= 0 && kind < NUMBER_OF_MONSTER_EFFECT_GROUPS ? effect_groups[kind] : NONE;
}

// The animations a unit shows first: idle, walking, turning and its two
// idle variants.
void preload_monster_animations()
{
    // These index action_animations, not the animations themselves; a negative entry there means
    // the definition has no animation for that slot and is skipped.
    constexpr i32 slots[] = {0, 1, 4, 10, 11};
    for (i16 d = 0; d < monster_definitions.count; d++) {
        const monster_definition *definition = get_monster_definition(d);
        if (!definition || !(definition->flags & MONSTER_DEFINITION_SKELETAL)) continue;
        for (i32 slot : slots)
            if (definition->action_animations[slot] >= 0)
                preload_skelmodel_animation(definition->skeletal_model_index, definition->action_animations[slot]);
    }
}

static void *monster_globals = nullptr;
void cache_monster_globals() { monster_globals = get_data_array_globals(&monster_data_array); }
void mark_monster_object_dependencies(i16 index)
{
    monster_data *monster = get_monster(index);
    if (!monster) return;
    // Marks what the definition needs first, so that a unit without an object or a model still has
    // its definition's dependencies marked.
    mark_monster_dependencies(monster->definition_index, 0);
    // The unit's colours: its model's skins in them, every stack of each block,
    // so the loading bar builds them before the first frame.
    const object_data *object = get_object(monster->object);
    const skelmodel *model = object ? get_skelmodel(object->model_instance) : nullptr;
    if (!model) return;
    for (i16 b = 0; b < get_skelmodel_block_count(model->definition); b++)
        if (const skmd_block_view *block = get_skelmodel_block(model->definition, b))
            // The skins are the drawing's.
            run_hook(&simulation_hooks::mark_texture_stack_skins, block->header->texture_stack, &model->colors, 1);
}

// ---- event callbacks ----

i32 register_monster_event_callback(monster_event_callback callback)
{
    // A null callback or one beyond the limit is dropped silently. The returned count then stays
    // as it was, which is the caller's only sign of it.
    if (callback && event_callback_count < MAXIMUM_MONSTER_EVENT_CALLBACKS)
        event_callbacks[event_callback_count++] = callback;
    return event_callback_count;
}

// Callbacks run while the unit is still in the table, so they may read its record, object and
// position. The count is read again on each turn, so a callback registered during the loop is
// fired as well.
void fire_monster_event_callbacks(i16 index, i32 argument)
{
    for (i32 i = 0; i < event_callback_count; i++) event_callbacks[i](index, argument);
}

// ---- identifiers and lists ----

void delete_monster(i16 index, i32 argument)
{
    monster_data *monster = get_monster(index);
    if (!monster) return;
    // The callbacks come before any freeing, because monster_event reads the body's position and
    // searches new targets while the unit still exists. The slot goes last, since its record holds
    // the object and path indices needed to free those.
    fire_monster_event_callbacks(index, argument);
    if (monster->object != NONE) delete_object(monster->object);
    if (monster->path != NONE) delete_path(&monster->path);
    delete_data_array_element(&monster_data_array, index);
}

// Gives the unit a fresh identifier in the same slot. Identifiers saved earlier, the one in its
// marker included, then no longer match it.
void renew_monster_identifier(i16 index)
{
    if (!get_monster(index)) return;
    set_data_array_element_identifier(&monster_data_array, index, next_data_array_identifier(&monster_data_array));
}

void monster_indices_to_identifiers(const i16 *indices, u16 *identifiers, i16 count)
{
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(indices[i]);
        // Zero stands for no unit and keeps the arrays in step: entry i of the output always
        // belongs to entry i of the input. The way back skips zeros.
        identifiers[i] = monster ? monster->identifier : 0;
    }
}

i16 monster_identifiers_to_indices(const u16 *identifiers, i16 *indices, i16 count)
{
    // The result is packed, so it may be shorter than the input and positions need not match. With
    // identifiers {5, 0, 9} and unit 9 gone, only the index of 5 is kept and 1 is returned.
    i16 kept = 0;
    if (!monster_data_array.identifier_table) return 0;
    for (i16 i = 0; i < count; i++) {
        u16 identifier = identifiers[i];
        if (identifier == 0) continue;
        // The low 15 bits choose the entry: identifiers 0x0003 and 0x8003 both read entry 3, and
        // the comparison below tells them apart.
        u16 entry = monster_data_array.identifier_table[identifier & 0x7FFF];
        if (entry == UNUSED_IDENTIFIER_ENTRY) continue;
        const monster_data *monster = get_monster(i16(entry));
        // The table is shared by identifiers that differ in bit 15.
        if (monster && monster->identifier == identifier) indices[kept++] = i16(entry);
    }
    return kept;
}

// Packs the kept indices to the front of the same array, in their old order. Writing in place
// works because kept never passes i. Indices without a unit are dropped whatever the test says,
// and entries past the returned count are leftovers.
template <typename keep_test> static i16 filter_monsters(i16 *indices, i16 count, keep_test keep)
{
    i16 kept = 0;
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(indices[i]);
        if (monster && keep(*monster)) indices[kept++] = indices[i];
    }
    return kept;
}

// Goes by the current action alone, so a unit out of play but not dead is kept.
i16 filter_out_dead_monsters(i16 *indices, i16 count)
{
    return filter_monsters(indices, count, [](const monster_data &m) { return m.action != monster_action_dead; });
}

i16 filter_out_player_ordered_monsters(i16 *indices, i16 count)
{
    return filter_monsters(indices, count, [](const monster_data &m) { return !(m.flags & MONSTER_FLAG_PLAYER_ORDERED); });
}

i16 filter_out_inactive_monsters(i16 *indices, i16 count)
{
    return filter_monsters(indices, count, [](const monster_data &m) { return !(m.flags & MONSTER_FLAG_OUT_OF_PLAY); });
}

i16 filter_monsters_by_team(i16 *indices, i16 count, i16 team)
{
    // Compares the exact team; units of allied teams are dropped.
    return filter_monsters(indices, count, [team](const monster_data &m) { return m.team == team; });
}

// ---- the unit marker type ----

static bool game_is(u16 kind)
{
    return game_globals && game_globals->game_kind == kind;
}

// Fills in the unit type that new_monster will use for this palette entry. The entry's value is a
// team on input, and the type chosen is that of the team's captain.
void unit_marker_palette_proc(marker_palette_entry *entry)
{
    if (!entry) return;
    // The value is replaced by the first player's team and the plain base type is used, so no
    // player's variant is made on this path.
    if (entry->flags & PALETTE_PLAYER_0) {
        i16 base = get_base_unit_definition(entry->definition_tag);
        if (unit_definition *definition = get_unit_definition(base)) definition->player_index = 0;
        entry->value = get_player_team(0);
        entry->definition_index = u16(base);
        return;
    }
    i16 team = entry->value;
    if (team < 0 || team >= MAXIMUM_TEAMS) return;
    // Every player of the team gets a variant, not only the captain. change_monster_owner depends
    // on this: it refuses a unit when the new player has no variant of its type.
    for (i16 p = 0; p < get_player_count(); p++) {
        const player_data *player = get_player_data(p);
        if (!player || player->team != team) continue;
        // Looked up first so that running this again for the same tag, as new_monster does for
        // veterans, reuses the variant instead of adding another.
        i16 variant = find_unit_definition_variant(entry->definition_tag, p);
        if (variant == NONE) {
            if (player->flags & 0x1)
                variant = new_unit_definition_variant(entry->definition_tag, player->appearance.primary_colour,
                    player->appearance.secondary_colour, i16(player->appearance.words[1]));
            else
                variant = new_unit_definition_variant(entry->definition_tag, nullptr, nullptr, -1);
            if (unit_definition *definition = get_unit_definition(variant)) definition->player_index = p;
        }
        if (get_team_captain(team) == p) {
            entry->definition_index = u16(variant);
            // In this game type, entries with the flag go back to the base type, which wears no
            // player's colours. The variant has been made all the same.
            if ((entry->flags & PALETTE_FLAG_1) && game_globals && game_globals->network_game_type == NETWORK_GAME_TYPE_13)
                entry->definition_index = u16(get_base_unit_definition(entry->definition_tag));
        }
    }
}

// Uses the first colour entry only. Without a unit or colours the result is all zero with no logo,
// which is still a valid value to hand to the model.
skelmodel_colors unit_model_colours(const unit_definition *unit)
{
    skelmodel_colors colours = {};
    colours.logo = NONE;
    if (!unit || unit->colour_count <= 0) return colours;
    const unit_colour_entry &entry = unit->colour_entries[0];
    std::memcpy(colours.first, entry.primary, sizeof(colours.first));
    std::memcpy(colours.second, entry.secondary, sizeof(colours.second));
    colours.logo = entry.insignia_index >= 0 ? entry.insignia_index : NONE;
    return colours;
}

// The unit not made: the marker records none.
static i16 no_monster(marker_data *marker)
{
    // Overwrites any older slot index, so the remove and restore functions do not take a former
    // unit for this marker's.
    marker->data_index = NO_MARKER_DATA;
    return NONE;
}

// Makes the unit a marker asks for and returns its index, or NONE with the marker cleared. The
// tests come before a slot is taken, so a refusal leaves nothing to undo; only a failed object
// needs a rollback. The random draws for ammunition, speed, name and body flag follow in a set
// order, and moving one would change the values the others get.
i16 new_monster(marker_data *marker)
{
    if (!marker) return NONE;
    // 1.
    marker_palette_entry *entry = get_marker_palette_entry(UNIT_MARKER_TYPE, marker->palette_index);
    if (!entry) return no_monster(marker);
    i16 unit_type = i16(entry->definition_index);
    bool wanted = true;

    // 2.
    if ((marker->flags & PLACEMENT_INACTIVE) && !(entry->flags & PALETTE_VETERAN_SLOT)) wanted = false;
    // The mask keeps the shift below within 32 bits. Game type 13 tests bit 13 of the entry's
    // mask, and 33 would test bit 1.
    u16 type_bit = game_globals ? u16(game_globals->network_game_type & 31) : 0;
    // The mask counts only in network games and in films that are not of single-player games;
    // elsewhere the entry is used whatever its mask says.
    bool masked = game_is(game_kind_network) || (game_is(game_kind_film) && !is_single_player_playback());
    if (masked && !((entry->network_game_type_mask >> type_bit) & 1)) wanted = false;

    // 3.
    monster_initializer *veteran = nullptr;
    bool veteran_kind = (entry->flags & PALETTE_VETERAN)
        || ((entry->flags & PALETTE_VETERAN_SLOT) && (marker->flags & PLACEMENT_INACTIVE));
    if (veteran_kind) {
        veteran = find_monster_initializer(unit_type);
        // The veteran may be of another kind than the palette names. The type is then resolved
        // again for the veteran's own tag, under the same team.
        if (veteran && tag(veteran->unit_type_keys[0]) != entry->definition_tag) {
            // Work on a copy, since other markers share the palette entry and must keep its tag
            // and type.
            marker_palette_entry copy = *entry;
            copy.definition_tag = tag(veteran->unit_type_keys[0]);
            unit_marker_palette_proc(&copy);
            unit_type = i16(copy.definition_index);
        }
        if (!veteran && (entry->flags & PALETTE_VETERAN_SLOT)) wanted = false;
    }

    // 4.
    if (game_globals && marker->minimum_difficulty > game_globals->difficulty_level) wanted = false;

    // 5.
    const unit_definition *unit = get_unit_definition(unit_type);
    const monster_definition *definition = unit ? get_monster_definition(unit->monster_definition_index) : nullptr;
    i16 team = entry->value;
    const team_data *team_record = team >= 0 && team < MAXIMUM_TEAMS ? get_team_data(team) : nullptr;
    // Definitions without a skeletal model are refused too, as the object below is built from the
    // model.
    if (!wanted || !definition || !team_record || !(definition->flags & MONSTER_DEFINITION_SKELETAL))
        return no_monster(marker);

    // 6.
    i16 index = new_data_array_element(&monster_data_array);
    if (index == NONE) return no_monster(marker);
    // Unit and marker share one identifier. Step 16 and monster_event rely on this when they look
    // up a marker from a unit.
    set_data_array_element_identifier(&monster_data_array, index, marker->identifier);
    monster_data *monster = get_monster(index);

    // 7.
    object_creation creation = {};
    creation.flags = OBJECT_CREATION_MODEL_BASED;
    creation.definition_index = definition->object_definition_index;
    creation.kind = object_kind_unit;
    // The link back from object to unit; refresh_monsters_around_cell follows it to find the units
    // standing in a cell.
    creation.owner_index = index;
    creation.scale = 256;
    creation.position = marker->position;
    creation.words[0] = u16(marker->velocity.i);
    creation.words[1] = u16(marker->velocity.j);
    creation.words[2] = u16(marker->velocity.k);
    creation.words[3] = u16(marker->height);
    creation.words[4] = marker->facing;
    creation.words[5] = marker->pitch;
    creation.collection = 0xFFFF;
    creation.slot = -1;
    creation.model_definition = definition->skeletal_model_index;
    // The unit wears its type's first colour scheme (a player's variant holds
    // that player's colours), so that the hosts are told apart by their skins.
    skelmodel_colors colours = unit_model_colours(unit);
    creation.model_colors = &colours;
    i16 object = new_object(&creation);
    // The slot was taken in step 6 and must be given back, or it would stay occupied by a unit
    // without a body. No callbacks are fired, as nobody knows the unit yet.
    if (object == NONE) {
        delete_data_array_element(&monster_data_array, index);
        return no_monster(marker);
    }

    // 8.
    monster->object = object;
    monster->flags2 = 0;
    monster->definition_index = unit->monster_definition_index;
    monster->unit_index = u16(unit_type);
    monster->path = NONE;
    monster->carried_object = NONE;
    monster->target = NONE;
    // Multiplying and shifting by 16 scales the draw to the extra amount: with a draw of 32768 and
    // 4 extra, 32768 * 4 >> 16 adds 2.
    i32 ammunition = definition->ammunition + ((i32(global_random()) * definition->extra_ammunition) >> 16);
    // The field is 16 bits wide, so the sum is clamped before the cast instead of wrapping.
    monster->ammunition = i16(ammunition < 0 ? 0 : ammunition > 32767 ? 32767 : ammunition);
    monster->damage_immunity_timer = 0;
    monster->artifact = NONE;
    monster->impassable_terrain = definition->impassable_terrain;
    monster->terrain = compute_monster_terrain(index);
    monster->energy = i16(definition->maximum_energy);
    // About 2.7 percent either way. A speed of 256 gives a variation of 7, so the unit starts from
    // 249 and a draw of 32768 adds 7, back to 256. Speeds up to 36 give 0 after the division and
    // do not vary.
    i32 variation = definition->speed * 7 / 256;
    monster->speed = i16(definition->speed - variation + ((i32(global_random()) * (2 * variation)) >> 16));
    monster->team = i8(team);
    // The captain of the team owns its units at first; change_monster_owner can hand them to
    // another player later.
    monster->owner = i8(team_record->captain);
    monster->formation_identifier = get_next_formation_identifier();
    monster->formation_slot = NONE;
    monster->effect_group = NONE;
    monster->last_attacker = NONE;
    monster->order_object = NONE;
    monster->success_action = NONE;
    monster->order_source = -1;
    // Counts the unit and its cost for its type, with a negative cost taken as 0.
    // change_monster_owner subtracts the same amounts, so both must treat the cost alike.
    add_player_unit_statistics(i16(unit_type), 1, definition->point_cost > 0 ? definition->point_cost : 0);

    // 9. The counter lives in the loaded definition so that units of a kind
    // take names in turn.
    monster_definition *counted = get_monster_definition(monster->definition_index);
    // NONE means that no unit of this kind has been named yet, so the first one starts at a random
    // place.
    if (counted->name_counter == NONE) counted->name_counter = i16(global_random() & 0x7FFF);
    monster->name[0] = 0;
    monster->name_index = u8(counted->name_counter % 128);
    // The index is stored in 8 bits and only the first 128 names are used. With a counter of 300
    // and 40 names, the index is 300 % 40 = 20; without a list it stays at 300 % 128 = 44.
    i32 names = string_list_count(counted->personal_name_list);
    if (names > 128) names = 128;
    if (names > 0) monster->name_index = u8(counted->name_counter % names);
    counted->name_counter = i16(global_random() & 0x7FFF);

    // 10.
    if (entry->flags & PALETTE_FLAG_1) {
        // Units with this mark never get the order bit from get_monster_relation_flags, not even
        // for their owner.
        monster->flags |= MONSTER_FLAG_MARKER_PALETTE_1;
        monster->flags2 |= 0x2;
    }
    set_monster_action(index, monster_action_idle, 0);
    if (marker->flags & PLACEMENT_FLAG_16) monster->flags2 |= 0x800;
    if (entry->flags & PALETTE_PLAYER_0) monster->flags2 |= 0x1000;
    if (entry->flags & PALETTE_FLAG_32) monster->flags2 |= 0x2000;
    if (definition->flags & MONSTER_DEFINITION_NOT_SUMMARIZED) monster->flags2 |= 0x10;

    // 11.
    object_data *body = get_object(object);
    body->flags |= 0x400400;
    if (definition->flags & MONSTER_DEFINITION_NEVER_COLLIDES) body->flags |= 0x8000000;
    if (!(definition->flags & MONSTER_DEFINITION_NO_SHADOW_CLEAR)) body->flags |= 0x4000000;
    if (definition->flags & MONSTER_DEFINITION_SPECIAL_COLLISION) body->flags |= 0x2000;
    if (definition->flags & MONSTER_DEFINITION_SOLID_NEVER_SPLASHES) body->flags |= 0x1800;
    // The definition's value is a threshold for the draw: the higher it is, the more units of the
    // kind get the flag.
    if (global_random() < definition->object_flag_chance) body->flags |= 0x20000;

    // 12.
    if (veteran) {
        // Ties the veteran's entry to the unit that now plays it.
        veteran->monster_index = index;
        monster->experience = u8(veteran->experience);
        monster->battles_survived = u8(veteran->games_survived);
        // Replaces the index drawn in step 9. The name copied below wins over it in
        // get_monster_name unless it is empty.
        monster->name_index = veteran->name_index;
        // One byte less than the field is copied and a zero is put in its place, so the name ends
        // even when the source fills its whole field.
        std::memcpy(monster->name, veteran->name, sizeof(veteran->name) - 1);
        monster->name[sizeof(veteran->name) - 1] = 0;
    }

    // 13.
    marker->data_identifier = monster->identifier;
    // The new unit looks for a target at once. The marker's data_identifier is set just before,
    // because later checks compare it with the unit's identifier.
    i16 target = find_monster_target(index, 0);
    if (target != NONE) set_monster_target(index, target, 10);

    // 14.
    if (definition->local_projectile_group_index != NONE) {
        local_projectile_group_spec spec = {};
        spec.definition = definition->local_projectile_group_index;
        spec.point = body->position;
        spec.followed_object = object;
        // The identifier goes along with the object index so that a reused object slot can be told
        // from this body.
        spec.followed_identifier = body->identifier;
        spec.copied_object = NONE;
        new_local_projectile_group(&spec);
    }
    // Counts units made from this entry, those placed as corpses included, since it comes before
    // the next step.
    entry->counter++;

    // 15.
    if (marker->flags & PLACEMENT_CORPSE) {
        // The slot is not freed here, yet the caller gets NONE and the marker lets go, so
        // restoring this marker later makes a new unit.
        kill_monster(index, nullptr, nullptr, CAUSE_PLACED_AS_CORPSE);
        return no_monster(marker);
    }
    std::memset(monster->ambient_state, 0, sizeof(monster->ambient_state));
    monster->ambient_action = definition->ambient_life != u32(NONE) ? new_monster_ambient_action(index, definition->ambient_life) : 0;

    // 16.
    marker->data_index = u16(index);
    if (marker->flags & PLACEMENT_OUT_OF_PLAY) {
        // Passes the unit's identifier as the marker's, which works since both are the same. The
        // marker's data_index must be set by now, or the call would find no unit. Mode -1 starts
        // no group and leaves no fading copy.
        remove_monster_of_marker(i16(marker->data_identifier), -1);
        if (object_data *hidden = monster_object(monster)) hidden->flags |= OBJECT_HIDDEN;
    }
    return index;
}

// ---- queries and ownership ----

// The definition's appearance and removal groups (offsets 1010 and 1012).
constexpr i32 MONSTER_GROUP_APPEARANCE = 5;
// These two constants index projectile_group_indices in the definition; the restore function uses
// the first with mode 0 and the remove function this one.
constexpr i32 MONSTER_GROUP_REMOVAL = 6;

// Spawns the group on the unit's object with the unit as owner. A missing unit, or NONE in the
// definition, makes the call do nothing.
static void start_monster_definition_group(i16 index, i32 which)
{
    const monster_data *monster = get_monster(index);
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    if (!definition || definition->projectile_group_indices[which] == NONE) return;
    projectile_group_spawn spawn = {};
    spawn.definition = definition->projectile_group_indices[which];
    spawn.color_source_object = NONE;
    spawn.object = monster->object;
    spawn.owner = index;
    new_projectile_group(&spawn);
}


// Describes the unit to the local player: 0x1 may be ordered, 0x2 allied team, 0x4 own unit. An
// ally's unit whose owner still plays gives just 0x2. In a film the order bit is never set.
u8 get_monster_relation_flags(i16 index)
{
    const monster_data *monster = get_monster(index);
    if (!monster) return 0;
    i16 local = local_player_index;
    const player_data *player = local >= 0 && local < get_player_count() ? get_player_data(local) : nullptr;
    if (!player) return 0;
    u8 relation = 0;
    if (monster->team >= 0 && player->team >= 0 && teams_allied(monster->team, player->team)) relation |= 0x2;
    if (monster->owner == local) relation |= 0x4;
    bool film = game_globals && game_globals->game_kind == game_kind_film;
    if (!film && !(monster->flags & MONSTER_FLAG_MARKER_PALETTE_1)) {
        // A player who inherited a team's captaincy from one who left orders its friendly units too.
        const player_data *owner = monster->owner >= 0 && monster->owner < get_player_count()
            ? get_player_data(monster->owner) : nullptr;
        bool inherited = owner && (owner->flags & PLAYER_NOT_PLAYING) && monster->team >= 0 &&
            get_team_captain(monster->team) == local;
        // An inherited unit must also be allied, so the captaincy alone gives no right to order
        // it.
        if ((relation & 0x4) || ((relation & 0x2) && inherited)) relation |= 0x1;
    }
    return relation;
}

// Hands the unit to another player, with type, colours, team and statistics. All tests and lookups
// come before the first change, so a refused call leaves the unit and the counts untouched.
void change_monster_owner(i16 index, i16 player, i16 quiet)
{
    monster_data *monster = get_monster(index);
    // A player from a map action or a film may lie outside the player list.
    if (!monster || player < 0 || player >= get_player_count() || monster->owner == player) return;
    const player_data *record = get_player_data(player);
    if (!record || (record->flags & PLAYER_NOT_PLAYING)) return;
    const unit_definition *old_type = get_unit_definition(i16(monster->unit_index));
    if (!old_type) return;
    i16 new_type = find_unit_definition_variant(old_type->own_tag, player);
    if (new_type == NONE) return;
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    i32 cost = definition && definition->point_cost > 0 ? definition->point_cost : 0;
    // Moves one unit and its cost from the old type to the new one. This has to happen while
    // unit_index still names the old type.
    add_player_unit_statistics(i16(monster->unit_index), -1, -cost);
    add_player_unit_statistics(new_type, 1, cost);
    i16 old_owner = monster->owner;
    monster->unit_index = u16(new_type);
    // The unit changes its coat with its side.
    if (const object_data *object = get_object(monster->object))
        if (object->model_instance >= 0) {
            const skelmodel_colors colours = unit_model_colours(get_unit_definition(new_type));
            set_skelmodel_colors(object->model_instance, &colours);
        }
    monster->owner = i8(player);
    monster->team = i8(record->team);
    // The local player no longer orders it.
    if (old_owner == local_player_index) run_hook(&simulation_hooks::deselect_monster, index);
    // Only the announcements depend on quiet; the deselection above happens in any case. A change
    // between two other players announces nothing here.
    if (!quiet) {
        if (old_owner == local_player_index) run_hook(&simulation_hooks::announce_game_event, GAME_EVENT_UNIT_LOST);
        if (player == local_player_index) run_hook(&simulation_hooks::announce_game_event, GAME_EVENT_UNIT_RECEIVED);
    }
}

// Takes the marker's unit out of play without freeing it. Mode 0 starts the removal group, modes 1
// to 3 leave a fading copy, and other values just hide the body.
void remove_monster_of_marker(i16 marker_identifier, i16 mode)
{
    marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, marker_identifier);
    if (!marker) return;
    // Set even when there is no unit, so that new_monster will refuse the marker, veteran slots
    // aside, until it is restored.
    marker->flags |= PLACEMENT_INACTIVE;
    i16 index = i16(marker->data_index);
    monster_data *monster = marker->data_index != NO_MARKER_DATA ? get_monster(index) : nullptr;
    // The slot may since have gone to another unit; only a matching identifier proves that it is
    // still this marker's.
    if (!monster || monster->identifier != marker->data_identifier) return;
    monster->flags |= MONSTER_FLAG_OUT_OF_PLAY;
    if (mode == 0) start_monster_definition_group(index, MONSTER_GROUP_REMOVAL);
    // Fetched again because starting the group may have affected the unit, its own deletion
    // included.
    monster = get_monster(index);
    if (!monster) return;
    if (object_data *body = monster_object(monster)) {
        if (mode >= 1 && mode <= 3) {
            // A copy of the object stays behind and fades, held by an inert projectile.
            i16 ticks = mode == 1 ? 30 : mode == 2 ? 60 : i16(30 + ((i32(global_random()) * 30) >> 16));
            i16 copy = clone_object(monster->object);
            // The copy is made before the body is hidden. If no projectile takes it over, it is
            // deleted here, as nothing else would hold it.
            if (copy != NONE && new_inert_projectile(false, copy, 0, ticks) == NONE) delete_object(copy);
        }
        body->flags |= OBJECT_HIDDEN;
    }
    // The zero tells monster_event that the unit was removed, not deleted: hunters let go of it,
    // but no 'nobd' group is shown.
    fire_monster_event_callbacks(index, 0);
}

// Undoes remove_monster_of_marker for the same unit, or makes a new one when the marker has none
// left. Returns the unit's index, or NONE if it could not be made.
i16 restore_monster_of_marker(i16 marker_identifier, i16 mode)
{
    marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, marker_identifier);
    if (!marker) return NONE;
    // Cleared first because new_monster turns down inactive markers.
    marker->flags &= ~PLACEMENT_INACTIVE;
    i16 index = i16(marker->data_index);
    monster_data *monster = marker->data_index != NO_MARKER_DATA ? get_monster(index) : nullptr;
    if (!monster || monster->identifier != marker->data_identifier) index = new_monster(marker);
    monster = get_monster(index);
    if (!monster) return NONE;
    monster->flags &= ~MONSTER_FLAG_OUT_OF_PLAY;
    if (object_data *body = monster_object(monster)) body->flags &= ~OBJECT_HIDDEN;
    if (mode == 0) start_monster_definition_group(index, MONSTER_GROUP_APPEARANCE);
    // Checked once more, since the appearance group may have acted on the unit before the index is
    // handed out.
    return get_monster(index) ? index : i16(NONE);
}

// Starts the 'lpgr' group with the given tag on the unit and lets it follow the body. Returns NONE
// when the unit has no body or the group is not loaded.
i16 start_monster_local_group(i16 index, tag group_tag)
{
    const monster_data *monster = get_monster(index);
    const object_data *body = monster_object(monster);
    definition_group *groups = find_definition_group('lpgr');
    i16 group = groups && groups->count >= 0 ? get_definition_index(groups, group_tag) : NONE;
    if (!body || !definition_is_ready(groups, group)) return NONE;
    local_projectile_group_spec spec = {};
    spec.definition = group;
    spec.point = body->position;
    spec.followed_object = monster->object;
    spec.followed_identifier = body->identifier;
    spec.copied_object = NONE;
    return new_local_projectile_group(&spec);
}

i32 monster_within_reach_of_object(i16 index, i16 object_index)
{
    const object_data *body = monster_object(get_monster(index));
    const object_data *item = object_index >= 0 && object_index < object_data_array.high_index ? get_object(object_index) : nullptr;
    if (!body || !item || (item->flags & 0x100000)) return 0;
    // Widened to 64 bits because the squares of large distances would overflow 32. Height is left
    // out of the distance.
    i64 dx = i64(item->position.x) - body->position.x, dy = i64(item->position.y) - body->position.y;
    // Comparing squares avoids a root. An offset of 150 by 200 gives 62500, which is within 65536,
    // so the object is in reach; 200 by 200 gives 80000 and is not.
    return dx * dx + dy * dy <= 256 * 256 ? 1 : 0;
}

// The projectile an item on the ground stands for, -1 when it is no item.
u32 monster_can_pick_up_object(i16 index, i16 object_index, u16 identifier)
{
    // Returns 0x5 for ammunition the unit can use, 0x1 for an item it would carry and 0 for
    // neither. monster_pick_up_object tells the two cases apart by bit 0x4.
    const monster_data *monster = get_monster(index);
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    const object_data *item = get_object_checked(object_index, identifier);
    if (!definition || !item || item->kind != object_kind_projectile_item) return 0;
    // A resting item stands for the projectile it was: its owner is that definition.
    const i16 kind = item->owner_index;
    // Ammunition of one of its own attacks, while below the maximum.
    for (i32 k = 0; k < definition->attack_count && k < MAXIMUM_MONSTER_ATTACKS; k++) {
        // A match settles the matter: a unit with full ammunition gets 0 and is not asked whether
        // it would carry the item instead.
        if (kind != NONE && definition->attacks[k].projectile_index == kind)
            return monster->ammunition < i32(definition->ammunition) ? 0x5 : 0;
    }
    // A unit carries one item at a time, and a kind that fetches nothing stops here too.
    if (monster->carried_object != NONE || definition->fetched_item_kind == NONE) return 0;
    // Anything else only when it is the kind of item the unit fetches.
    const projectile_definition *item_definition = get_projectile_definition(kind);
    return item_definition && item_definition->item_kind == definition->fetched_item_kind ? 0x1 : 0;
}

// Runs the same test as monster_can_pick_up_object and returns its flags, 0 meaning that nothing
// changed. It does not check the distance; that is for the caller, with
// monster_within_reach_of_object.
u32 monster_pick_up_object(i16 index, i16 object_index)
{
    monster_data *monster = get_monster(index);
    object_data *item = object_index >= 0 && object_index < object_data_array.high_index ? get_object(object_index) : nullptr;
    if (!monster || !item) return 0;
    u32 flags = monster_can_pick_up_object(index, object_index, item->identifier);
    if (!flags) return 0;
    item->velocity = {0, 0, 0};
    if (flags & 0x4) {
        // Ammunition is used up: the count goes up by one and the object is deleted, so item must
        // not be touched afterwards.
        if (monster->ammunition < 32767) monster->ammunition++;
        delete_object(object_index);
        return flags;
    }
    monster->carried_object = object_index;
    // A carried item keeps its object but leaves its cell and is hidden, so that walks over the
    // cell's objects no longer meet it.
    unlink_object_from_cell(object_index);
    item->flags |= OBJECT_HIDDEN;
    return flags;
}

// Brings units in the 3 by 3 block round a cell up to date after the ground there has changed:
// their terrain is computed anew and they are flagged for a recheck.
void refresh_monsters_around_cell(i32 cell_x, i32 cell_y)
{
    i32 width = get_mesh_width(), height = get_mesh_height();
    for (i32 y = cell_y - 1; y <= cell_y + 1; y++) {
        for (i32 x = cell_x - 1; x <= cell_x + 1; x++) {
            // Cells round a border cell lie partly outside the mesh.
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            for (i16 object = get_first_object_in_cell(x, y); object != NONE;) {
                const object_data *data = get_object(object);
                // Read before the unit is updated, so the walk does not depend on the object's
                // link afterwards.
                i16 next = data->next_in_cell;
                if (data->kind == object_kind_unit) {
                    if (monster_data *monster = get_monster(data->owner_index)) {
                        monster->terrain = compute_monster_terrain(data->owner_index);
                        monster->flags |= MONSTER_FLAG_RECHECK;
                    }
                }
                object = next;
            }
        }
    }
}

// Returns 1 only when a single attack carries both flags; having them on two different attacks
// does not count.
i32 monster_has_special_attack_flag(i16 index)
{
    const monster_data *monster = get_monster(index);
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    if (!definition) return 0;
    for (i32 k = 0; k < definition->attack_count && k < MAXIMUM_MONSTER_ATTACKS; k++)
        if ((definition->attacks[k].flags & MONSTER_ATTACK_SPECIAL_ABILITY) && (definition->attacks[k].flags2 & 0x1)) return 1;
    return 0;
}

// Returns 0 or 1 for an ability the unit can use now, chosen by bit 0x40 of the attack, and NONE
// when it cannot. The caller may pass null for name_list.
i16 get_monster_special_ability(i16 index, i16 *name_list)
{
    if (name_list) *name_list = NONE;
    const monster_data *monster = get_monster(index);
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    if (!definition) return NONE;
    i16 attack = choose_monster_attack(index, 2);
    if (attack < 0 || attack >= definition->attack_count || attack >= MAXIMUM_MONSTER_ATTACKS) return NONE;
    const monster_attack &record = definition->attacks[attack];
    // Set before the tests below, so the caller can still name an ability that the unit lacks the
    // item, ammunition or energy to use.
    if (name_list) *name_list = definition->string_list_432_index;
    if ((record.flags & 0x20) && monster->carried_object == NONE) return NONE;
    if ((record.flags & 0x10) && monster->ammunition <= 0) return NONE;
    if (record.energy_cost > monster->energy) return NONE;
    return (record.flags & 0x40) ? 0 : 1;
}

void play_monster_sound(i16 index, i16 kind)
{
    const monster_data *monster = get_monster(index);
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    if (!definition || monster->object == NONE) return;
    for (i32 k = 0; k < MONSTER_SOUNDS; k++) {
        // The first entry of the kind wins and ends the search. A kind the definition lacks plays
        // nothing.
        if (definition->sound_kinds[k] == kind) {
            play_object_sound(monster->object, definition->sound_indices[k]);
            return;
        }
    }
}

// Lets one unit speak for a group: the first member of its most numerous definition. In a tie the
// definition met first in the list wins, because only a larger count replaces it.
void play_monster_group_sound(const i16 *indices, i16 count, i16 kind)
{
    i16 best = NONE, best_count = 0;
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(indices[i]);
        if (!monster) continue;
        i16 same = 0;
        for (i16 j = 0; j < count; j++) {
            const monster_data *other = get_monster(indices[j]);
            if (other && other->definition_index == monster->definition_index) same++;
        }
        if (same > best_count) {
            best_count = same;
            best = indices[i];
        }
    }
    if (best == NONE) return;
    // With three or more of that definition the next kind is used, so callers' kinds need a group
    // variant at kind + 1. Two of one definition and three of another play kind + 1 of the latter.
    play_monster_sound(best, best_count >= 3 ? i16(kind + 1) : kind);
}

const char *get_monster_definition_name(i16 definition_index, i32 count)
{
    const monster_definition *definition = get_monster_definition(definition_index);
    if (!definition || definition->kind_name_list == NONE) return "";
    i32 strings = string_list_count(definition->kind_name_list);
    // String 0 is the singular and string 1 the plural. A list with just one string serves for
    // both, so a count of 5 still reads string 0 there.
    const char *text = get_string_from_list(definition->kind_name_list, count == 1 || strings == 1 ? 0 : 1);
    return text ? text : "";
}

// A name stored in the unit, as veterans have, comes before the one from the definition's list.
// The stored name is returned as a pointer into the unit's record, so it must not be kept after
// the unit is deleted. The result is never null.
const char *get_monster_name(i16 index)
{
    const monster_data *monster = get_monster(index);
    if (!monster) return "";
    if (monster->name[0]) return monster->name;
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    if (!definition || definition->personal_name_list == NONE) return "";
    // new_monster stores an index even for an empty list, and a veteran brings its own, so it has
    // to be checked against this list.
    if (monster->name_index >= string_list_count(definition->personal_name_list)) return "";
    const char *text = get_string_from_list(definition->personal_name_list, monster->name_index);
    return text ? text : "";
}

// Writes the average position and returns the largest distance from it along either axis. Units at
// (0, 0) and (100, 40) give the centre (50, 20) and a spread of 50. Members without a body are
// left out.
i32 get_monster_group_center(i16 count, const i16 *indices, i32 *x, i32 *y)
{
    // Summed in 64 bits, as many large coordinates could overflow 32 before the division.
    i64 sum_x = 0, sum_y = 0;
    i32 members = 0;
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(indices[i]);
        const object_data *body = monster_object(monster);
        if (!body) continue;
        sum_x += body->position.x;
        sum_y += body->position.y;
        members++;
    }
    if (members == 0) {
        *x = -1;
        *y = -1;
        // A spread of 0 is also the answer for a single unit, so callers tell an empty group by
        // the -1 coordinates.
        return 0;
    }
    *x = i32(sum_x / members);
    *y = i32(sum_y / members);
    i32 spread = 0;
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(indices[i]);
        const object_data *body = monster_object(monster);
        if (!body) continue;
        i32 dx = body->position.x - *x, dy = body->position.y - *y;
        if (dx < 0) dx = -dx;
        if (dy < 0) dy = -dy;
        if (dx > spread) spread = dx;
        if (dy > spread) spread = dy;
    }
    return spread;
}

// Both definitions must let allies pass and the two units must be allied; if either unit is
// missing the answer is 0.
i32 monsters_allied_passable(i16 a, i16 b)
{
    const monster_data *first = get_monster(a);
    const monster_data *second = get_monster(b);
    if (!first || !second) return 0;
    const monster_definition *da = get_monster_definition(first->definition_index);
    const monster_definition *db = get_monster_definition(second->definition_index);
    return definitions_let_allies_pass(da, db) && monsters_allied(a, b) ? 1 : 0;
}
