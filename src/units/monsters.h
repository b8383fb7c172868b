// Units: the `monster_data` records of the data array "monster".
#pragma once

#include "platform/basic_types.h"

struct marker_data;
struct marker_palette_entry;
struct skelmodel_colors;
struct unit_definition;
#include "foundation/data_arrays.h"
#include "foundation/maths.h"

constexpr i16 MAXIMUM_MONSTERS = 400;
constexpr i32 MAXIMUM_MONSTER_WAYPOINTS = 16;

// `monster_action` values of the action byte.
enum monster_action : i8 {
    monster_action_idle = 1,
    monster_action_celebrate = 2,
    monster_action_taunt = 3,
    monster_action_move = 4,
    monster_action_turn = 5,
    monster_action_engage = 6,
    monster_action_aim = 7,
    monster_action_attack = 8,
    monster_action_dodge = 9,
    monster_action_pick_up = 10,
    monster_action_activate = 11,
    monster_action_deactivate = 12,
    monster_action_down = 13,
    monster_action_stunned = 14,
    monster_action_dead = 15,
    monster_action_knocked_flat = 16,
    monster_action_flinch = 17,
};

// `flags` bits.
constexpr u32 MONSTER_FLAG_ATTACK_ORDER = 0x1;
constexpr u32 MONSTER_FLAG_SUCCESS_ACTION = 0x2;
constexpr u32 MONSTER_FLAG_DIRECT_ATTACK = 0x4;
constexpr u32 MONSTER_FLAG_HAS_TARGET = 0x8;
constexpr u32 MONSTER_FLAG_ATTACK_LOCATION = 0x10;
constexpr u32 MONSTER_FLAG_RECHECK = 0x20;
constexpr u32 MONSTER_FLAG_RETURN_TO_IDLE = 0x40;
constexpr u32 MONSTER_FLAG_PATROL = 0x200;
constexpr u32 MONSTER_FLAG_PATROL_BACK_AND_FORTH = 0x400;
constexpr u32 MONSTER_FLAG_FINAL_FACING = 0x1000;
constexpr u32 MONSTER_FLAG_PICK_UP_ORDER = 0x4000;
constexpr u32 MONSTER_FLAG_PLAYER_ORDERED = 0x8000000;
constexpr u32 MONSTER_FLAG_MARKER_PALETTE_1 = 0x10000000;
constexpr u32 MONSTER_FLAG_OUT_OF_PLAY = 0x40000000;
// `flags2` bits read by the command filter.
constexpr u32 MONSTER_FLAG2_TIMED_EFFECT = 0x100;
// Invisible: the unit is seen only by its own side.
constexpr u32 MONSTER_FLAG2_INVISIBLE = 0x4;
constexpr u32 MONSTER_FLAG2_BROKEN = 0x4000;

// Lives only in memory.
struct monster_data {
    u16 identifier;
    u8 battles_survived;
    u8 name_index;
    u32 flags;
    i16 definition_index;    // i16: the group holds 1024 definitions
    u16 unit_index;
    angle final_facing;
    u8 terrain;
    u8 steering_countdown;
    u16 impassable_terrain;
    i8 team;
    i8 owner;
    i8 action;
    i16 action_parameter;    // i16: holds the artifact attack -69 and down's -1 (memory only)
    i16 ammunition;          // i16: the definition's u16 plus its extra, capped at 32767
    angle wanted_facing;
    i16 action_counter;
    i16 path;
    i16 goal_distance;
    u8 waypoint_count;
    u8 waypoint_index;
    world_point2d waypoints[MAXIMUM_MONSTER_WAYPOINTS];
    world_point2d goal;
    u32 flags2;
    i16 target;
    i16 action_timer;
    i16 shot_time;
    angle attack_aim;
    i16 shot_speed;
    i16 carried_object;
    world_point2d attack_location;
    i16 attack_location_height;
    char name[24];
    u8 experience;
    u8 damage_immunity_timer;
    i16 last_attacker;
    i16 order_object;
    i16 order_object_identifier;
    i32 success_action;      // the issuing map action's identifier 0x8000..0xFFFF, -1 none
    i16 object;
    i16 artifact;
    u32 ambient_action;
    u8 ambient_state[36];    // the ambient life's own block, cleared before it starts
    i16 energy;
    i16 speed;
    u16 formation_identifier;
    i16 formation_slot;
    angle formation_slot_facing;
    i16 effect_timer;
    i16 effect_group;
    i16 order_source;  // low 16 bits of the issuer of the last order naming the unit: -1 the queue
    // Read by obstacle avoidance; 0 until something gives them a meaning.
    i16 avoidance_priority;  // a moving ally facing the same way steps aside for a higher one
    u8 avoidance_state;      // bit 0x4: the unit is no obstacle to others
};

// The data array "monster" (MAXIMUM_MONSTERS elements, with identifiers).
extern data_array monster_data_array;
// "artifact" ('arti', 16 definitions of 168 bytes), kept by the units' hooks.
struct definition_group;
extern definition_group artifact_definitions;

// A live unit (out of play included); none for an index out of range or a free slot.
inline monster_data *get_monster(i16 monster_index)
{
    if (monster_index < 0 || monster_index >= MAXIMUM_MONSTERS || !monster_data_array.elements ||
        monster_index >= monster_data_array.high_index)
        return nullptr;
    return static_cast<monster_data *>(get_data_array_element(&monster_data_array, monster_index));
}

// One tick of every unit.
void update_monsters();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_monsters();
void initialize_monsters_for_new_map();
void dispose_monsters();
void preload_monster_animations();

// The "Unit" marker type's procedures: the palette entry's unit definition,
// and a unit made from its marker (index written back; -1 when none).
void unit_marker_palette_proc(marker_palette_entry *entry);
i16 new_monster(marker_data *marker);
// The colours a unit of this type wears: its first colour scheme, none
// without one.
skelmodel_colors unit_model_colours(const unit_definition *unit);

// Marks what the unit's definition and colour permutation use, for preloading.
void mark_monster_object_dependencies(i16 monster_index);

// Fires the event callbacks, deletes the unit's object and path and frees the slot.
void delete_monster(i16 monster_index, i32 argument);
// A fresh identifier for the live unit: what held the old one no longer reaches it.
void renew_monster_identifier(i16 monster_index);
void monster_indices_to_identifiers(const i16 *indices, u16 *identifiers, i16 count);
// Keeps, in order, the identifiers of live units; returns how many.
i16 monster_identifiers_to_indices(const u16 *identifiers, i16 *indices, i16 count);

// In-place filters over a list of monster indices; each returns the new count.
i16 filter_out_dead_monsters(i16 *indices, i16 count);
i16 filter_out_player_ordered_monsters(i16 *indices, i16 count);
i16 filter_out_inactive_monsters(i16 *indices, i16 count);
i16 filter_monsters_by_team(i16 *indices, i16 count, i16 team);

constexpr i32 MAXIMUM_MONSTER_EVENT_CALLBACKS = 8;
typedef void (*monster_event_callback)(i16 monster_index, i32 argument);
// The new count; the count unchanged when the list is full.
i32 register_monster_event_callback(monster_event_callback callback);
void fire_monster_event_callbacks(i16 monster_index, i32 argument);

// The nine effect projectile groups looked up at new map ('inhs' ... 'inte'), -1 when missing.
constexpr i32 NUMBER_OF_MONSTER_EFFECT_GROUPS = 9;
i16 get_monster_effect_group(i32 kind);

// Unit actions; their bodies live with the per-tick update (monster_update.cpp).
// Enters the action and starts its animation.
void set_monster_action(i16 monster_index, i16 action, i16 parameter);
// Picks and enters the action that follows the one that ended.
void choose_next_monster_action(i16 monster_index);
// The terrain samples round the unit that its mask forbids: 0x1 and 0x2 the
// square under it (low and high nibble types), 0x10, 0x20, 0x40, 0x80 the
// triangles across its -y, -x, +y and +x sides.
u8 compute_monster_terrain(i16 monster_index);
// Enters move with the parameter (ambient life).
void perform_monster_action(i16 monster_index, i16 parameter);

// Unit queries and ownership.
// Relation bits to the local player: 0x1 orderable, 0x2 friendly, 0x4 own; 0 an enemy.
u8 get_monster_relation_flags(i16 monster_index);
// The unit takes the type its kind has for the player, with owner, team and
// colours; the statistics move with it. Nothing for the same, a missing or a gone player.
void change_monster_owner(i16 monster_index, i16 player, i16 flag);
// Takes the marker's unit out of play and hides its object. Mode 0 starts the
// definition's removal group; 1..3 leave a fading copy of the object; -1 neither.
void remove_monster_of_marker(i16 marker_identifier, i16 mode);
// The marker's unit comes back into play (made afresh when it has none); the
// unit, or -1. Mode 0 would start the definition's appearance group.
i16 restore_monster_of_marker(i16 marker_identifier, i16 mode);
// Starts the local projectile group of that tag at the unit's object; its index, or -1.
i16 start_monster_local_group(i16 monster_index, tag group_tag);
// Unless lying or dead: taunt 1..4 times, celebrate 30..49 times.
void start_monster_taunt(i16 monster_index);
void start_monster_celebration(i16 monster_index);
// 1 when the object lacks flag 0x100000 and lies within 256 world units.
i32 monster_within_reach_of_object(i16 monster_index, i16 object_index);
// Pick-up flags: 0 cannot; 0x1 can; 0x4 ammunition of its own attack while below its maximum.
u32 monster_can_pick_up_object(i16 monster_index, i16 object_index, u16 object_identifier);
// Takes the object (hidden, carried) or, with 0x4, one ammunition (the object goes).
u32 monster_pick_up_object(i16 monster_index, i16 object_index);
// Every unit in the 3 x 3 cells round the cell recomputes its terrain and replans.
void refresh_monsters_around_cell(i32 cell_x, i32 cell_y);
// 1 when one of the definition's attacks has the special flag and second flag 0x1.
i32 monster_has_special_attack_flag(i16 monster_index);
// The unit's special ability (its attack of mode 2): -1 none or not usable now
// (it needs a carried object, ammunition or more energy), 0 one that lasts
// while ordered (attack flag 0x40), 1 ready. name_list: the definition's string
// list at 432 that names it, -1 with none.
i16 get_monster_special_ability(i16 monster_index, i16 *name_list);
// Plays the definition's sound of that kind at the unit; nothing when none has it.
void play_monster_sound(i16 monster_index, i16 kind);
// The most numerous kind of the list answers; with 3 or more of it, kind + 1.
void play_monster_group_sound(const i16 *indices, i16 count, i16 kind);
// The kind's name: singular for one (or a list of one string), else plural; "" without a list.
const char *get_monster_definition_name(i16 definition_index, i32 count);
// The unit's own name, else its personal name from the definition's list; "" without one.
const char *get_monster_name(i16 monster_index);
// New map: keeps the "monster" array's globals block.
void cache_monster_globals();
// Mean object position of the listed units; the largest distance of a member
// from it along x or y. An empty list gives -1, -1 and 0.
i32 get_monster_group_center(i16 count, const i16 *indices, i32 *x, i32 *y);
// 1 when one of the two definitions lets allies pass and the two are allied.
i32 monsters_allied_passable(i16 a, i16 b);
