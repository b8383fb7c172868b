// Unit orders: the builders that turn an order into a command and the
// executors that carry it out when the dispatcher reaches it.
//
// The issuer of an order is an i32: -1 queues the command (the local
// player's orders, which travel through the network and the recording) and
// an executor given -1 runs a command from the queue; -2 is the AI;
// 0..0x7FFF is a player or a map-action index; 0x8000..0xFFFF is a map-action
// identifier, which movement, pick-up and activation orders remember so that
// the action succeeds when the units complete them. Direct orders run at once.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"

constexpr i32 ORDER_ISSUER_QUEUE = -1;
constexpr i32 ORDER_ISSUER_AI = -2;
constexpr i16 MAXIMUM_ORDERED_UNITS = 300;
constexpr i32 MAXIMUM_RENAME_LENGTH = 17;
constexpr i32 MAXIMUM_TEXT_MESSAGE_LENGTH = 49;
constexpr i16 MAXIMUM_SELECTION_GROUPS = 16;
constexpr i16 MAXIMUM_ORDER_WAYPOINTS = 16;

// General order kinds (type 2).
enum general_order_kind : u16 {
    general_order_stop = 0,
    general_order_scatter = 1,
    general_order_retreat = 2,
    general_order_special_ability = 3,
    general_order_stand_ground = 4,
    general_order_taunt = 5,
    general_order_celebrate = 6,
    NUMBER_OF_GENERAL_ORDERS = 7,
};

// Movement flags (type 3).
constexpr u16 MOVEMENT_PATROL = 0x1;
constexpr u16 MOVEMENT_BACK_AND_FORTH = 0x2;
constexpr u16 MOVEMENT_KEEP_ATTACK = 0x4;
constexpr u16 MOVEMENT_IN_FORMATION = 0x8;
constexpr u16 MOVEMENT_GIVEN_FACING = 0x10;
constexpr u16 MOVEMENT_RUN = 0x20;
constexpr u16 MOVEMENT_RETURN_TO_CENTRE = 0x40;

// Attack flags (type 4).
constexpr u16 ATTACK_ORDER_FORCE = 0x2;
constexpr u16 ATTACK_ORDER_SPARE_BUSY = 0x4;
constexpr u16 ATTACK_ORDER_ONE_TARGET = 0x8;
constexpr u16 ATTACK_ORDER_ONLY_IDLE = 0x10;

// Command fields (host order; big-endian in the command).
struct general_order_data {
    u16 zero;
    u16 kind;
};
static_assert(sizeof(general_order_data) == 4);

struct movement_order_data {
    u16 flags;
    u16 formation;
    u16 facing;     // with MOVEMENT_GIVEN_FACING
    u8 raw[2];
};
static_assert(sizeof(movement_order_data) == 8);

struct attack_order_data {
    u16 flags;
};
static_assert(sizeof(attack_order_data) == 2);

// Descriptors of the fields above and of a unit identifier in a command's lists.
constexpr i16 general_order_descriptor[] = {-100, 1, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<general_order_data>(general_order_descriptor));
constexpr i16 movement_order_descriptor[] = {-100, 1, -2, -2, -2, 2, -101};
static_assert(byte_swap_descriptor_covers<movement_order_data>(movement_order_descriptor));
constexpr i16 attack_order_descriptor[] = {-100, 1, -2, -101};
static_assert(byte_swap_descriptor_covers<attack_order_data>(attack_order_descriptor));
constexpr i16 identifier_descriptor[] = {-100, 1, -2, -101};

struct attack_location_order_data {
    u16 flags;
    u8 raw[2];
    i32 x, y;
    i32 z;
};
static_assert(sizeof(attack_location_order_data) == 16);

struct object_order_data {
    u16 flags;      // activation: 0x1 selects the kind
    u8 raw[2];
    u16 object_index;
    u16 object_identifier;
};
static_assert(sizeof(object_order_data) == 8);

struct word_order_data {
    u16 flags;
};
static_assert(sizeof(word_order_data) == 2);

struct rotation_order_data {
    u16 flags;
    u16 turn;
    i32 x, y;
};
static_assert(sizeof(rotation_order_data) == 12);

struct detach_order_data {
    u16 flags;
    u16 new_player;
};
static_assert(sizeof(detach_order_data) == 4);

struct store_group_data {
    u16 flags;
    u16 group;
};
static_assert(sizeof(store_group_data) == 4);

void execute_general_order_command(void *command, i32 issuer);
void execute_movement_command(void *command, i32 issuer);
void execute_attack_command(void *command, i32 issuer);
void execute_attack_location_command(void *command, i32 issuer);
void execute_pick_up_command(void *command, i32 issuer);
void execute_object_activation_command(void *command, i32 issuer);
void execute_rename_command(void *command, i32 issuer);
void execute_rotation_command(void *command, i32 issuer);
void execute_player_left_command(void *command);
void execute_text_message_command(void *command);
void execute_detach_command(void *command, i32 issuer);
void execute_unit_placement_command(void *command);
void execute_overhead_map_mark_command(void *command);
void execute_alliance_command(void *command, i16 player);
void execute_store_group_command(void *command);
void execute_formation_settings_command(void *command, i32 issuer);

// The alliance change field (type 15): team a toggles whether it considers team b allied.
struct alliance_command_data {
    u16 zero;
    u8 raw[2];
    i16 team_a;
    i16 team_b;
};
static_assert(sizeof(alliance_command_data) == 8);

// Builders return the command's size, 0 when it was not built (more than 300
// units, a field that does not fit, a full queue).
u16 issue_alliance_command(i16 player, const alliance_command_data *field);
u16 issue_general_order_command(i32 issuer, u16 kind, i16 unit_count, const i16 *units);
u16 issue_movement_command(i32 issuer, const movement_order_data *field, i16 unit_count, const i16 *units,
    i16 waypoint_count, const world_point2d *waypoints);
u16 issue_attack_command(i32 issuer, u16 flags, i16 attacker_count, const i16 *attackers, i16 target_count,
    const i16 *targets);
u16 issue_attack_location_command(i32 issuer, const attack_location_order_data *field, i16 unit_count,
    const i16 *units);
u16 issue_pick_up_command(i32 issuer, const object_order_data *field, i16 unit_count, const i16 *units);
u16 issue_object_activation_command(i32 issuer, const object_order_data *field, i16 unit_count, const i16 *units);
u16 issue_rename_command(i32 issuer, u16 flags, i16 unit_count, const i16 *units, const char *name);
u16 issue_rotation_command(i32 issuer, const rotation_order_data *field, i16 unit_count, const i16 *units);
u16 issue_detach_command(i32 issuer, u16 flags, i16 new_player, i16 unit_count, const i16 *units);
// These only queue.
u16 issue_text_message_command(u16 flags, const char *text);
u16 issue_unit_placement_command(u16 flags, i16 entry_count, const u16 *entries);
u16 issue_overhead_map_mark_command(u16 flags, i16 point_count, const u8 *points);
u16 issue_store_group_command(u16 flags, u16 group, i16 unit_count, const u16 *identifiers);
struct formation_record;
u16 issue_formation_settings_command(i32 issuer, const formation_record *record);

// How a movement order lays out the units, without carrying it out: for
// every unit (by list position) and every waypoint a destination and a final
// facing, with the group centre appended under MOVEMENT_RETURN_TO_CENTRE
// (waypoints needs room for 16). The executor and the order preview share it,
// so the preview shows what the order will do. Writes no unit and draws no
// formation identifier. Returns the waypoint count planned; the group centre
// goes to centre when given.
i16 plan_group_movement(i16 player, const movement_order_data *field, i16 unit_count, const i16 *units,
    i16 waypoint_count, world_point2d *waypoints, world_point2d (*points)[MAXIMUM_ORDER_WAYPOINTS],
    angle (*facings)[MAXIMUM_ORDER_WAYPOINTS], world_point2d *centre);

// One unit's path: the waypoints (0..16), the movement flags and the facing
// it takes at the last one; with none it turns to that facing where it stands.
void set_monster_movement_order(i16 monster, i16 waypoint_count, const world_point2d *waypoints, u16 flags,
    angle final_facing);
// A unit attacks a ground location (x, y) at height z.
void set_monster_attack_location_order(i16 monster, const world_point2d &location, i32 z, u16 flags);
// A unit attacks another: its target, directly ordered; attack flag 0x2 forces it.
void set_monster_attack_order(i16 monster, i16 target, u16 flags);
