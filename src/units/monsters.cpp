#include "units/monsters.h"

#include <array>
#include <cstring>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "foundation/string_lists.h"
#include "map_actions/ambient_life.h"
#include "units/monster_attacks.h"
#include "units/monster_damage.h"
#include "units/monster_definitions.h"
#include "units/monster_initializers.h"
#include "units/unit_definitions.h"
#include "units/visibility.h"
#include "world/formations.h"
#include "world/local_projectile_groups.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

data_array monster_data_array = {"monster", MAXIMUM_MONSTERS, i16(sizeof(monster_data)), 0};

// The veteran artifacts' group is kept by the units' hooks.
definition_group artifact_definitions = {"artifact", 'arti', 1, 16, 168, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

std::array<monster_event_callback, MAXIMUM_MONSTER_EVENT_CALLBACKS> event_callbacks = {};
i32 event_callback_count = 0;

std::array<i16, NUMBER_OF_MONSTER_EFFECT_GROUPS> effect_groups = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
constexpr std::array<tag, NUMBER_OF_MONSTER_EFFECT_GROUPS> effect_group_tags = {
    'inhs', 'inhe', 'inps', 'inpe', 'inpd', 'inti', 'into', 'inte', 'inte'};

// Placement (marker) flags.
constexpr u32 PLACEMENT_INACTIVE = 0x1;
constexpr u32 PLACEMENT_CORPSE = 0x4;
constexpr u32 PLACEMENT_OUT_OF_PLAY = 0x8;
constexpr u32 PLACEMENT_FLAG_16 = 0x10;
// Palette flags.
constexpr i16 PALETTE_FLAG_1 = 0x1;
constexpr i16 PALETTE_VETERAN = 0x4;
constexpr i16 PALETTE_VETERAN_SLOT = 0x8;
constexpr i16 PALETTE_PLAYER_0 = 0x10;
constexpr i16 PALETTE_FLAG_32 = 0x20;

constexpr i16 CAUSE_PLACED_AS_CORPSE = 46;
constexpr u16 NETWORK_GAME_TYPE_13 = 13;

} // namespace

monster_data *get_monster(i16 index)
{
    if (index < 0 || index >= MAXIMUM_MONSTERS || !monster_data_array.elements || index >= monster_data_array.high_index)
        return nullptr;
    return static_cast<monster_data *>(get_data_array_element(&monster_data_array, index));
}

static object_data *monster_object(const monster_data *monster)
{
    if (!monster || monster->object < 0 || monster->object >= MAXIMUM_OBJECTS || !object_data_array.elements) return nullptr;
    return get_object(monster->object);
}

// The monsters' own event callback: nobody keeps aiming at or blaming a unit that went.
static void monster_event(i16 index, i32)
{
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        if (i == index) continue;
        monster_data *other = get_monster(i);
        if (!other || (other->flags & MONSTER_FLAG_OUT_OF_PLAY)) continue;
        if (other->last_attacker == index) other->last_attacker = -1;
        if (other->target != index) continue;
        i16 next = find_monster_target(i, 1);
        if (next == NONE) next = find_monster_target(i, 2);
        other->flags &= ~(MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_DIRECT_ATTACK);
        other->target = -1;
        if (next != NONE)
            set_monster_target(i, next, 0);
        else
            choose_next_monster_action(i);
    }
}

// ---- lifecycle ----

void initialize_monsters()
{
    allocate_data_array_with_identifiers(&monster_data_array);
    allocate_definitions(&monster_definitions);
    allocate_definitions(&artifact_definitions);
    allocate_definitions(&unit_definitions);
    initialize_paths();
    initialize_monster_visibility();
    initialize_monster_ambient_life();
    event_callback_count = 0;
    register_monster_event_callback(monster_event);
}

void initialize_monsters_for_new_map()
{
    make_data_array_valid(&monster_data_array);
    make_definitions_valid(&monster_definitions);
    make_definitions_valid(&artifact_definitions);
    make_definitions_valid(&unit_definitions);
    initialize_paths_for_new_map();
    definition_group *groups = find_definition_group('prgr');
    for (i32 k = 0; k < NUMBER_OF_MONSTER_EFFECT_GROUPS; k++) {
        i16 index = groups && groups->count >= 0 ? get_definition_index(groups, effect_group_tags[k]) : NONE;
        effect_groups[k] = definition_is_ready(groups, index) ? index : NONE;
    }
    mark_monster_initializers_unused();
}

void dispose_monsters()
{
    make_data_array_invalid(&monster_data_array);
    make_definitions_invalid(&monster_definitions);
    make_definitions_invalid(&artifact_definitions);
    make_definitions_invalid(&unit_definitions);
    dispose_paths();
    dispose_monster_visibility();
}

i16 get_monster_effect_group(i32 kind)
{
    return kind >= 0 && kind < NUMBER_OF_MONSTER_EFFECT_GROUPS ? effect_groups[kind] : NONE;
}

// Units do not act yet.
void update_monsters() {}
void preload_monster_animations() {}
void mark_monster_object_dependencies(i16 index)
{
    if (monster_data *monster = get_monster(index)) mark_monster_dependencies(monster->definition_index, 0);
}

// ---- event callbacks ----

i32 register_monster_event_callback(monster_event_callback callback)
{
    if (callback && event_callback_count < MAXIMUM_MONSTER_EVENT_CALLBACKS)
        event_callbacks[event_callback_count++] = callback;
    return event_callback_count;
}

void fire_monster_event_callbacks(i16 index, i32 argument)
{
    for (i32 i = 0; i < event_callback_count; i++) event_callbacks[i](index, argument);
}

// ---- identifiers and lists ----

void delete_monster(i16 index, i32 argument)
{
    monster_data *monster = get_monster(index);
    if (!monster) return;
    fire_monster_event_callbacks(index, argument);
    if (monster->object != NONE) delete_object(monster->object);
    if (monster->path != NONE) delete_path(&monster->path);
    delete_data_array_element(&monster_data_array, index);
}

void renew_monster_identifier(i16 index)
{
    if (!get_monster(index)) return;
    set_data_array_element_identifier(&monster_data_array, index, next_data_array_identifier(&monster_data_array));
}

void monster_indices_to_identifiers(const i16 *indices, u16 *identifiers, i16 count)
{
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(indices[i]);
        identifiers[i] = monster ? monster->identifier : 0;
    }
}

i16 monster_identifiers_to_indices(const u16 *identifiers, i16 *indices, i16 count)
{
    i16 kept = 0;
    if (!monster_data_array.identifier_table) return 0;
    for (i16 i = 0; i < count; i++) {
        u16 identifier = identifiers[i];
        if (identifier == 0) continue;
        u16 entry = monster_data_array.identifier_table[identifier & 0x7FFF];
        if (entry == UNUSED_IDENTIFIER_ENTRY) continue;
        const monster_data *monster = get_monster(i16(entry));
        // The table is shared by identifiers that differ in bit 15.
        if (monster && monster->identifier == identifier) indices[kept++] = i16(entry);
    }
    return kept;
}

template <typename keep_test> static i16 filter_monsters(i16 *indices, i16 count, keep_test keep)
{
    i16 kept = 0;
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(indices[i]);
        if (monster && keep(*monster)) indices[kept++] = indices[i];
    }
    return kept;
}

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
    return filter_monsters(indices, count, [team](const monster_data &m) { return m.team == team; });
}

// ---- the unit marker type ----

static bool game_is(u16 kind)
{
    return game_globals && game_globals->game_kind == kind;
}

void unit_marker_palette_proc(marker_palette_entry *entry)
{
    if (!entry) return;
    if (entry->flags & PALETTE_PLAYER_0) {
        i16 base = get_base_unit_definition(entry->definition_tag);
        if (unit_definition *definition = get_unit_definition(base)) definition->player_index = 0;
        entry->value = get_player_team(0);
        entry->definition_index = u16(base);
        return;
    }
    i16 team = entry->value;
    if (team < 0 || team >= MAXIMUM_TEAMS) return;
    for (i16 p = 0; p < get_player_count(); p++) {
        const player_data *player = get_player_data(p);
        if (!player || player->team != team) continue;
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
            if ((entry->flags & PALETTE_FLAG_1) && game_globals && game_globals->network_game_type == NETWORK_GAME_TYPE_13)
                entry->definition_index = u16(get_base_unit_definition(entry->definition_tag));
        }
    }
}

// The unit not made: the marker records none.
static i16 no_monster(marker_data *marker)
{
    marker->data_index = NO_MARKER_DATA;
    return NONE;
}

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
    u16 type_bit = game_globals ? u16(game_globals->network_game_type & 31) : 0;
    bool masked = game_is(game_kind_network) || (game_is(game_kind_film) && !is_single_player_playback());
    if (masked && !((entry->network_game_type_mask >> type_bit) & 1)) wanted = false;

    // 3.
    monster_initializer *veteran = nullptr;
    bool veteran_kind = (entry->flags & PALETTE_VETERAN)
        || ((entry->flags & PALETTE_VETERAN_SLOT) && (marker->flags & PLACEMENT_INACTIVE));
    if (veteran_kind) {
        veteran = find_monster_initializer(unit_type);
        if (veteran && tag(veteran->unit_type_keys[0]) != entry->definition_tag) {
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
    if (!wanted || !definition || !team_record || !(definition->flags & MONSTER_DEFINITION_SKELETAL))
        return no_monster(marker);

    // 6.
    i16 index = new_data_array_element(&monster_data_array);
    if (index == NONE) return no_monster(marker);
    set_data_array_element_identifier(&monster_data_array, index, marker->identifier);
    monster_data *monster = get_monster(index);

    // 7.
    object_creation creation = {};
    creation.flags = OBJECT_CREATION_MODEL_BASED;
    creation.definition_index = definition->object_definition_index;
    creation.kind = object_kind_unit;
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
    i16 object = new_object(&creation);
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
    i32 ammunition = definition->ammunition + ((i32(global_random()) * definition->extra_ammunition) >> 16);
    monster->ammunition = i16(ammunition < 0 ? 0 : ammunition > 32767 ? 32767 : ammunition);
    monster->damage_immunity_timer = 0;
    monster->artifact = NONE;
    monster->impassable_terrain = definition->impassable_terrain;
    monster->terrain = compute_monster_terrain(index);
    monster->energy = i16(definition->maximum_energy);
    i32 variation = definition->speed * 7 / 256;
    monster->speed = i16(definition->speed - variation + ((i32(global_random()) * (2 * variation)) >> 16));
    monster->team = i8(team);
    monster->owner = i8(team_record->captain);
    monster->formation_identifier = get_next_formation_identifier();
    monster->formation_slot = NONE;
    monster->effect_group = NONE;
    monster->last_attacker = NONE;
    monster->order_object = NONE;
    monster->success_action = NONE;
    monster->order_source = -1;
    add_player_unit_statistics(i16(unit_type), 1, definition->point_cost > 0 ? definition->point_cost : 0);

    // 9. The counter lives in the loaded definition so that units of a kind
    // take names in turn.
    monster_definition *counted = get_monster_definition(monster->definition_index);
    if (counted->name_counter == NONE) counted->name_counter = i16(global_random() & 0x7FFF);
    monster->name[0] = 0;
    monster->name_index = u8(counted->name_counter % 128);
    i32 names = string_list_count(counted->personal_name_list);
    if (names > 128) names = 128;
    if (names > 0) monster->name_index = u8(counted->name_counter % names);
    counted->name_counter = i16(global_random() & 0x7FFF);

    // 10.
    if (entry->flags & PALETTE_FLAG_1) {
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
    if (global_random() < definition->object_flag_chance) body->flags |= 0x20000;

    // 12.
    if (veteran) {
        veteran->monster_index = index;
        monster->experience = u8(veteran->experience);
        monster->battles_survived = u8(veteran->games_survived);
        monster->name_index = veteran->name_index;
        std::memcpy(monster->name, veteran->name, sizeof(veteran->name) - 1);
        monster->name[sizeof(veteran->name) - 1] = 0;
    }

    // 13.
    marker->data_identifier = monster->identifier;
    i16 target = find_monster_target(index, 0);
    if (target != NONE) set_monster_target(index, target, 10);

    // 14.
    if (definition->local_projectile_group_index != NONE) {
        local_projectile_group_spec spec = {};
        spec.definition = definition->local_projectile_group_index;
        spec.point = body->position;
        spec.followed_object = object;
        spec.followed_identifier = body->identifier;
        spec.copied_object = NONE;
        new_local_projectile_group(&spec);
    }
    entry->counter++;

    // 15.
    if (marker->flags & PLACEMENT_CORPSE) {
        kill_monster(index, CAUSE_PLACED_AS_CORPSE);
        return no_monster(marker);
    }
    std::memset(monster->ambient_state, 0, sizeof(monster->ambient_state));
    monster->ambient_action = definition->ambient_life != u32(NONE) ? new_monster_ambient_action(index) : 0;

    // 16.
    marker->data_index = u16(index);
    if (marker->flags & PLACEMENT_OUT_OF_PLAY) {
        remove_monster_of_marker(i16(marker->data_identifier), -1);
        if (object_data *hidden = monster_object(monster)) hidden->flags |= OBJECT_HIDDEN;
    }
    return index;
}

// ---- actions (least behaviour until the per-tick update is built) ----

void set_monster_action(i16 index, i16 action, i16 parameter)
{
    if (monster_data *monster = get_monster(index)) {
        monster->action = i8(action);
        monster->action_parameter = u8(parameter);
    }
}

void choose_next_monster_action(i16 index) { set_monster_action(index, monster_action_idle, 0); }
u8 compute_monster_terrain(i16) { return 0; }

// ---- queries and ownership ----

void change_monster_owner(i16 index, i16 player, i16)
{
    monster_data *monster = get_monster(index);
    const player_data *record = get_player_data(player);
    if (!monster || !record || monster->owner == player || (record->flags & PLAYER_NOT_PLAYING)) return;
    monster->owner = i8(player);
    monster->team = i8(record->team);
}

void remove_monster_of_marker(i16 marker_identifier, i16)
{
    marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, marker_identifier);
    if (!marker) return;
    marker->flags |= PLACEMENT_INACTIVE;
    i16 index = i16(marker->data_index);
    monster_data *monster = marker->data_index != NO_MARKER_DATA ? get_monster(index) : nullptr;
    if (!monster || monster->identifier != marker->data_identifier) return;
    monster->flags |= MONSTER_FLAG_OUT_OF_PLAY;
    if (object_data *body = monster_object(monster)) body->flags |= OBJECT_HIDDEN;
    fire_monster_event_callbacks(index, 0);
}

void start_monster_taunt(i16) {}
void start_monster_celebration(i16) {}
u32 monster_can_pick_up_object(i16, i16, u16) { return 0; }

i32 get_monster_group_center(i16 count, const i16 *indices, i32 *x, i32 *y)
{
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

i32 monsters_allied_passable(i16 a, i16 b)
{
    const monster_data *first = get_monster(a);
    const monster_data *second = get_monster(b);
    if (!first || !second) return 0;
    const monster_definition *da = get_monster_definition(first->definition_index);
    const monster_definition *db = get_monster_definition(second->definition_index);
    bool passable = (da && (da->flags & MONSTER_DEFINITION_ALLIES_PASS)) || (db && (db->flags & MONSTER_DEFINITION_ALLIES_PASS));
    return passable && monsters_allied(a, b) ? 1 : 0;
}
