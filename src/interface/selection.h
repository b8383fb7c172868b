// The local player's unit selection, the sixteen stored unit lists (the ten
// digit groups among them), the pointer mode that says what the next click
// means, and the per-record pointer handler that turns clicks, drags, bands
// and keys into selection changes and orders. Orders never act here: they
// leave as queued commands (issuer -1). Nothing here changes the game; the
// object flags it sets are the highlights the renderer draws.
// The set and its groups live in selection.cpp, the highlights in
// selection_highlights.cpp, the pointer modes and keys in selection_modes.cpp,
// presses, drags and the per-record handler in selection_pointer.cpp, and the
// orders in selection_orders.cpp.
#pragma once

#include "platform/basic_types.h"

struct action_queue_record;
struct rectangle;

constexpr i16 MAXIMUM_SELECTED_UNITS = 300;
constexpr i16 NUMBER_OF_STORED_SELECTIONS = 16;
constexpr i16 MAXIMUM_SELECTION_WAYPOINTS = 16;

// selection_list flags.
constexpr u16 SELECTION_FOREIGN = 0x1;   // units the local player may not order
constexpr u16 SELECTION_CHANGED = 0x2;   // cleared by selection_changed

struct selection_list {
    i16 count;
    u16 flags;
    i16 units[MAXIMUM_SELECTED_UNITS];
};
static_assert(sizeof(selection_list) == 604);

// Object flags the selection sets for the renderer.
constexpr u32 OBJECT_SELECTION_HIGHLIGHT = 0x10000;
constexpr u32 OBJECT_TARGET_HIGHLIGHT = 0x40000000;
constexpr u32 OBJECT_HOVER_HIGHLIGHT = 0x80000000;

// Pointer states.
enum : u16 {
    pointer_idle = 0,
    pointer_unit_press = 1,
    pointer_facing_drag = 2,
    pointer_press = 3,
    pointer_band = 4,
    pointer_wait_for_release = 5,
    pointer_inactive = 6,
};

// Pointer modes (-1 normal).
enum : i16 {
    pointer_mode_normal = -1,
    pointer_mode_group = 0,
    pointer_mode_formation = 1,
    pointer_mode_attack = 2,
    pointer_mode_special_ability = 3,
    pointer_mode_rename = 4,
    pointer_mode_message = 5,
    pointer_mode_team_message = 6,
    pointer_mode_give_units = 7,
    pointer_mode_alliance = 8,
};

// List modes of selection_list_change.
enum : i16 { selection_add = 0, selection_remove = 1, selection_toggle = 2 };

// Start-up (the input module's initialiser), new map and end of map.
void initialize_selection();
void initialize_selection_for_new_map();
void dispose_selection();

// The per-record pointer handler (the shell's input handler, after the
// map-action sniffer, unless the overhead map took the record).
void update_selection(action_queue_record *record);

// A film's store-group command for the recorded local player.
void store_selection_group(i16 group, i16 count, const u16 *identifiers);
// Takes the unit out of the current selection (a script moved it, or it left the local player).
void deselect_monster(i16 monster_index);

// List operations.
i16 selection_list_find(const selection_list *list, i16 unit);
void selection_list_change(selection_list *list, i16 unit, i16 mode);
void selection_list_copy_into(selection_list *destination, const selection_list *source, i16 mode);
void clear_selection();

// The current selection and stored list n (0..15); none without a map.
const selection_list *get_selection();
const selection_list *get_stored_selection(i16 n);
// Clears the changed flags of the selection and its units; true when one was set.
bool selection_changed();
// Class 0..6 most selected units have, ties to the lower; -1 for none.
i16 get_selection_majority_class();
void describe_selection(char *buffer, i32 capacity);
// The selection's portrait: its first unit's, sequence 0 of its kind's
// portrait collection; false without one.
bool get_selection_portrait(i16 *collection, i16 *sequence);
// For one selected unit of the local team: how many of the items it spends
// it holds (its ammunition), with their picture; 0 with nothing to tell.
i32 get_selection_item_count(i16 *collection, i16 *sequence);
// The item bar's click: the selection uses what it carries through its
// special ability, as the ability's key does (pointer mode 3: used at once,
// or aimed by the next click). Nothing for a selection without one.
void use_selection_item();
// The first stored list equal to the selection (any non-empty one with any), -1 for none.
i16 find_group_matching_selection(bool any);

u16 get_pointer_state();
i16 get_pointer_mode();
void set_pointer_mode(i16 mode);
// A digit's formation for the selection (pointer mode 1); nothing for an invalid type.
void set_selection_formation(i16 type);

// The band being dragged, in view pixels (top, left, bottom, right, ordered);
// false when no band is being dragged.
bool get_selection_band(rectangle *band);

// Other modules' handlers for an action bit: called with each record that has it set, in order.
typedef void (*selection_action_handler)(action_queue_record *record);
bool register_selection_action_handler(i16 action, selection_action_handler handler);

// Orders for the selection (each is sent only for a selection that is neither empty nor foreign).
void issue_general_order(u16 kind);
void issue_attack_order(i16 count, const i16 *attackers, i16 target, u16 flags, bool plain);
void select_units_like(i16 unit, bool additive);

// Units near a seed unit, searched cell square by cell square (see the
// tests for the codes): 0 equal, 1 not equal, 2 (team only) not allied, any
// other no test. The seed is listed first; the count listed.
struct unit_query {
    i16 maximum;
    i16 radius;            // cells
    i16 owner, owner_test;
    i16 team, team_test;
    i16 type_a, type_a_test;   // the definition's word at 1018
    i16 type_b, type_b_test;   // the definition's word at 1016
    i16 flag_state, flag_test; // whether the definition carries 0x80000
};
i16 query_units_near(i16 seed, i16 *units, const unit_query &query);
