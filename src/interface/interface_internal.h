// What the selection's modules share (the selection set and its groups, the
// highlights, the pointer modes and keys, the pointer's presses and drags,
// the orders): the selection's globals and the small steps each of them
// takes. Not for other subsystems.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/rectangles.h"
#include "foundation/maths.h"
#include "interface/action_queue.h"
#include "interface/selection.h"

struct monster_definition;
struct object_data;

namespace interface_internal {

// Actions the selection reads beyond those the input module names.
enum : i16 {
    cancel_selection_key = 10,
    next_group_key = 11,
    order_stop_key = 12,
    select_all_key = 13,
    clear_group_key = 14,
    group_mode_key = 15,
    follow_selection_key = 16,
    order_scatter_key = 17,
    order_retreat_key = 18,
    attack_mode_key = 19,
    special_ability_key = 20,
    rename_key = 21,
    message_key = 22,
    give_units_key = 23,
    order_stand_ground_key = 24,
    alliance_key = 32,
    order_taunt_key = 53,
    rotate_right_key = 54,
    rotate_left_key = 55,
};

constexpr u16 GAME_KEY_SHIFT = 57;
constexpr u32 DEFINITION_NEVER_SELECTED = 0x80000;
constexpr i16 CLASS_NEVER_SELECTED = 5;
constexpr i16 NUMBER_OF_CLASSES = 7;
constexpr u32 OBJECT_CLEARS_EMPTY_SELECTION = 0x400;
constexpr u32 OBJECT_OUT_OF_UNIT_QUERY = 0x200;
constexpr u32 MONSTER_LEFT_OUT_OF_LIKE_SELECTION = 1u << 28;
constexpr u32 MONSTER_ALWAYS_TARGET = 0x4000;
constexpr u32 MONSTER_TARGET_IN_TYPE_12 = 0x2000;
constexpr u32 MONSTER_TARGET_IN_TYPE_11 = 0x800;
constexpr u32 GAME_OPTION_FOREIGN_OWNERS_HIDDEN = 0x80;

constexpr i32 BLINK_RECORDS = 7;
constexpr i32 LINGER_RECORDS = 7;
constexpr i32 GROUP_HOLD_RECORDS = 15;
constexpr i32 GROUP_MESSAGE_TICKS = 15;
constexpr u32 HOVER_PERIOD_MS = 250;
constexpr i32 DOUBLE_PRESS_PIXELS = 8;
constexpr i32 DOUBLE_PRESS_RECORDS = 10;
constexpr i32 DRAG_PIXELS = 8;
constexpr i32 DRAG_PIXELS_LIGHT = 4;
constexpr i32 FACING_DRAG_RECORDS = 15;
constexpr i32 FACING_DRAG_PIXELS = 251;
constexpr i32 STILL_PIXELS = 5;
constexpr i32 WAYPOINT_CLOSING_DISTANCE = 512;
constexpr i64 FORMATION_LINK_DISTANCE = 5120;
constexpr i32 MAXIMUM_HANDLERS = 16;
constexpr i32 RENAME_ENTRY_LENGTH = 17;
constexpr i32 MESSAGE_ENTRY_LENGTH = 49;

// World marker kinds of an order.
enum : i16 { marker_last_waypoint = 0, marker_waypoint = 1, marker_attack = 2, marker_impassable = 3 };

struct handler_entry {
    i16 action;
    selection_action_handler handler;
};

// "selection globals"; memory only.
struct selection_globals {
    u16 state;
    i16 mode;
    i16 press_target_kind;       // 0 attack target pending, 1 a unit was clicked, -1 none
    bool band_modifier;
    bool press_command_modifier;
    bool press_shift_modifier;
    u16 formation_type;
    bool formation_chosen;
    i16 group_digit;
    i32 group_hold_counter;
    i16 mode_linger;
    i16 order_blink;
    i16 prompt_list;             // 'insm'
    i16 message_list;            // 'insp'
    action_queue_record press_record;
    u32 press_hit_kind;          // PICK_GROUND or PICK_OBJECT, 0 none
    i32 press_ground[2];
    i16 press_object;
    selection_list current;
    selection_list band;
    selection_list stored[NUMBER_OF_STORED_SELECTIONS];
    i16 attack_target;
    i16 attack_target_blink;
    selection_list attack_targets;
    i16 waypoint_count;
    world_point2d waypoints[MAXIMUM_SELECTION_WAYPOINTS];
    i16 last_found_group;
    i16 handler_count;
    handler_entry handlers[MAXIMUM_HANDLERS];
    u32 last_hover_pick;
    bool follow;

    // The pointer half.
    i16 pending_unit;
    i16 still_counter;
    action_queue_record previous_record;
    bool band_shown;
    rectangle band_rectangle;
    selection_list kept_attackers;
    i16 target_object;
    u16 target_object_identifier;
    i16 double_press_unit;
    bool overhead_map_press;
    u32 press_frame;             // the press record's time stamp
    bool moved_once;             // the cursor once moved 5 pixels or more in a record

    i16 hover_object;
    u16 hover_identifier;
};

extern selection_globals *globals;

// ---------------------------------------------------------------- steps (selection.cpp)

bool has(const action_queue_record *record, i16 action);
const monster_definition *definition_of(i16 unit);
i16 class_of(i16 unit);
bool never_selected(i16 unit);
object_data *unit_object(i16 unit);
// The unit whose object this is, -1 when it is no unit's.
i16 unit_of_object(i16 object_index);
bool in_film();
bool in_network_game();
// The selection has units, and the local player may order them.
bool selection_orderable();
void set_object_flag(i16 unit, u32 flag, bool on);
void clear_waypoints();
// Stored groups: a digit held stores the selection, a digit pressed recalls one.
void store_group(i16 group);
void recall_group(i16 group);
void select_next_group(bool backwards);

// ---------------------------------------------------------------- highlights (selection_highlights.cpp)

void update_attack_target_highlight(bool on);
// The selected units' highlight goes off for a few records after an order, and the pointer mode ends.
void start_order_blink();
void set_target_object(i16 object_index);
// The hover highlight: the unit under the pointer, picked a few times a second.
void hover_pick(const action_queue_record *record);

// ---------------------------------------------------------------- keys and modes (selection_modes.cpp)

void run_key_table(const action_queue_record *record);
void run_digit_logic(const action_queue_record *record);
// The console's text entry of the rename and message modes, finished or cancelled.
void handle_text_entry();

// ---------------------------------------------------------------- orders (selection_orders.cpp)

// The order of a press released: a move, a facing, a patrol or a waypoint.
void issue_drag_order(const action_queue_record *record);

// ---------------------------------------------------------------- the pointer (selection_pointer.cpp)

// The unit alone is selected, and says so.
void select_single_unit(i16 unit);

}  // namespace interface_internal
