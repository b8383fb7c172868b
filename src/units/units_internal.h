// What the unit update's modules share (the tick and its handlers, the
// actions, walking, collision): the record bits they read beyond those
// monsters.h names, and the small steps each of them takes. Not for other
// subsystems.
#pragma once

#include "platform/basic_types.h"

struct monster_attack;
struct monster_data;
struct monster_definition;
struct object_data;
struct world_point2d;

namespace units_internal {

// `flags` bits the update reads or writes beyond those monsters.h names.
constexpr u32 FLAG_WALKING_ORDER = 0x80;
constexpr u32 FLAG_WALKING_BACK = 0x800;
constexpr u32 FLAG_NO_TURNING = 0x20000;
constexpr u32 FLAG_TURN_ONLY = 0x80000;
constexpr u32 FLAG_BACKING_OFF = 0x100000;
constexpr u32 FLAG_SPECIAL_ORDERED = 0x800000;
constexpr u32 FLAG_STOP_ORDERED = 0x1000000;
constexpr u32 FLAG_CELEBRATED = 0x2000000;
constexpr u32 FLAG_NO_RECOVERY = 0x4000000;
constexpr u32 FLAG_STANDS = 0x80000000u;
// `flags2` bits.
constexpr u32 FLAG2_MOVED = 0x1;
constexpr u32 FLAG2_NO_TARGET_SEARCH = 0x8;
constexpr u32 FLAG2_RUNS = 0x400;
constexpr u32 FLAG2_SPECIAL_KILL = 0x2000;
constexpr u32 FLAG2_ACTIVATE = 0x10000;
constexpr u32 FLAG2_ACTIVATION_ORDERS = 0x30000;
// Object flags.
constexpr u32 OBJECT_PAUSED = 0x800000;
constexpr u32 OBJECT_UNIT_FLAG_400 = 0x400;
constexpr u32 OBJECT_EXTRA_SOLID = 0x2000000;
// Definition flags.
constexpr u32 DEFINITION_UNSEEN_BY_CLASS_0 = 0x8;
constexpr u32 DEFINITION_OBJECT_FLAG_400 = 0x4000;
constexpr u32 DEFINITION_FOLLOWS_TERRAIN = 0x800000;
// Attack flags.
constexpr u16 ATTACK_REPEATS_WITHOUT_ORDER = 0x40;

constexpr i16 MOVE_RUN_PARAMETER = 21;
constexpr i16 MOVE_CONTINUOUS_PARAMETER = 22;
constexpr i16 IDLE_PARAMETER = 32;
constexpr i16 CAUSE_BLED_OUT = 44;
constexpr i32 ARRIVAL_DISTANCE = 85;
constexpr i32 STEERING_PERIOD = 15;
constexpr i16 BLOCKED_TICKS_BEFORE_PAUSE = 30;
constexpr u16 NETWORK_GAME_TYPE_HEADHUNT = 12;
constexpr u32 PARAMETER_CAMPAIGN = 0x80;

// Effect group kinds of the monsters module.
constexpr i32 EFFECT_DOWN = 1;
constexpr i32 EFFECT_RISING = 2;
constexpr i32 EFFECT_KNOCKED_FLAT = 3;

// Knocked-flat sub-states (the action parameter).
constexpr i16 DEAD_FALLING = 27;
constexpr i16 DEAD_CORPSE = 28;
constexpr i16 FLAT_FALLING = 29;
constexpr i16 FLAT_LYING = 30;
constexpr i16 FLAT_RISING = 31;

// The live unit of an index, nullptr for none.
monster_data *live_monster(i16 index);
// The unit's object, nullptr for a unit without one in range.
object_data *monster_body(const monster_data *monster);
const monster_definition *definition_of(const monster_data *monster);
bool is_skeletal(const object_data *body);
// A collection unit's pose: 0 standing, 1 dead, 2 lying flat.
i32 pose_of(const object_data *body);
void set_pose(object_data *body, i32 pose);
// An animation rate drawn from the global generator, 192..319 (256 = 1.0).
i32 random_speed_256();
i16 slot_animation(const monster_definition *definition, i32 slot);
bool has_slot(const monster_definition *definition, i32 slot);
// Starts the slot's animation on the unit's object (slot 0 for a missing one).
void play_slot(i16 object_index, const monster_definition *definition, i32 slot, i32 rate_256, u16 mode);
// The attack record of an index, the carried artifact's for -69; none outside the count.
const monster_attack *attack_for(const monster_data *monster, i16 attack);
// Exact integer square root of a 64-bit value, rounded down.
u64 root64(u64 squared);
// Exact, clamped to the 16-bit distances the records hold.
i32 distance_to(const object_data *body, const world_point2d &point);
void update_goal_bearing(monster_data *monster, const object_data *body);
// The map action named by the unit's success identifier succeeds.
void succeed_success_action(const monster_data *monster);
// The object of a pick-up or activation order is still there.
bool order_object_present(const monster_data *monster);
// A unit of the winning team that has not celebrated yet may.
bool may_celebrate(const monster_data *monster);

}  // namespace units_internal
