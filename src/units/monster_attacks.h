// Targets and attacks of units.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

struct monster_data;
struct monster_attack;

// The attack of a carried artifact.
constexpr i16 MONSTER_ARTIFACT_ATTACK = -69;

// The 64-byte attack record of the unit's definition (0..count - 1), or of its
// carried artifact for -69; none for anything else.
const monster_attack *attack_definition_for(const monster_data *monster, i16 attack);

// A target for the unit by search mode, -1 when none: 0 the staggered pass,
// 1 another than the current, 2 round the current, 3 the targets of fighting
// allies, any other n a window of n cells.
i16 find_monster_target(i16 monster_index, i16 mode);
// 1 when the candidate is (now) the unit's target. Reason bits: 0x1 past a
// scripted order, 0x2 alert the neighbours, 0x4 met by collision.
i32 set_monster_target(i16 monster_index, i16 target, i16 reason);
// Offers the target to the unit's visible team mates of its class within its alert radius.
void alert_monster_allies(i16 monster_index, i16 target);
// Where the unit retreats to (4096 world units away from the units round it,
// and from the point when one is given), and its facing there.
bool find_monster_retreat_destination(i16 monster_index, const world_point2d *away_from, world_point2d *destination,
    angle *facing);
// 0..5: the unit's experience in levels, its wounds with definition flag 0x20,
// and, without leadership of its own, the best leader of an allied team that reaches it.
i32 monster_attack_skill(i16 monster_index);
// An attack index of the unit's definition (or -69, the carried artifact's)
// for the mode (0 normal, 1 on the move, 2 special, 3 special serving a stop); -1 none.
i16 choose_monster_attack(i16 monster_index, i16 mode);
// Negative too close, 0 in range, positive the distance still to cover.
i32 monster_attack_range_test(i16 monster_index);
// 1 when the attack was lined up (reason 0) or released (1 the key frame, 2 a reflex).
i32 fire_monster_attack(i16 monster_index, i16 attack, i16 reason);
// As the unit enters attack from aim: the target of its instant strike, when
// engaging it with its own attack ready, may dodge by its kind's chance.
void dodge_monster_attack(i16 monster_index);
// 1 when an attack was lined up on the move (attack mode 1).
i32 fire_monster_on_the_move(i16 monster_index);
// The point the unit aims or measures at: its attack location, else its target's
// position (height mode 0 the feet, 1 three quarters up, other the object's
// height) led by the target's velocity times lead_ticks. False when none.
bool get_monster_attack_point(i16 monster_index, world_point3d *point, i16 height_mode, i16 lead_ticks);
// Whether terrain stops a shot: a wall cell on the line, or (unless the map
// says otherwise) the first stretch of the climb running into the ground.
bool line_of_fire_blocked(const world_point3d &from, const world_point3d &to, angle elevation, bool *blocked);
// The nearest solid, visible object (not the ignored one) that a shot from
// `from` towards `to` would meet within `length`; -1 none. With the height
// test the shot climbs at a quarter of its elevation (units exempt when asked);
// wide shots pass 512 rather than 256 beyond an object's radius.
i16 line_of_flight_object(i16 ignored_object, const world_point3d &from, const world_point3d &to, i32 length,
    angle elevation, bool height_test, bool units_exempt, bool wide);
// Steps the unit aside round an object within a quarter circle of its way,
// on the side it already turns to; false when the object is not in its way.
bool sidestep_monster(i16 monster_index, i16 blocking_object);
// Whether an area shot at the point would hurt the shooter's side too much:
// the vitality of allied units within the radius, times 3, above the others'.
bool weigh_area_attack(i16 monster_index, const world_point3d &point, i32 radius);
// Where the unit, running at its speed, meets its target on the target's course
// (clamped to the map); false when there is no such point within reach, and the
// caller then heads for the target itself.
bool get_monster_intercept_point(i16 monster_index, world_point2d *point);

// What the flight of a projectile depends on: its speed scale (256 = 1.0) and
// the gravity of its object (negative pulls down).
struct ballistic_projectile {
    i32 speed_scale;
    i32 gravity;
};
// The projectile definition's numbers; false for a definition that does not exist.
bool get_ballistic_projectile(i16 projectile_definition, ballistic_projectile *out);

// A fixed elevation: the launch speed that lands the shot on `to`. speed holds
// the shot speed factor (256 = 1.0) on entry and the launch speed on success;
// found only within 25/256 of the projectile's speed limit and that limit.
bool ballistic_solution(const ballistic_projectile &projectile, const world_point3d &from, const world_point3d &to,
    i32 *speed, i32 *flight_time, angle elevation);
// A fixed speed: the elevation and flight time that reach `to` (the high arc
// with lob). Out of reach: false, and `to` becomes the farthest point on flat
// ground in its direction.
bool ballistic_aim(const ballistic_projectile &projectile, const world_point3d &from, world_point3d *to,
    i32 speed_factor, i32 *flight_time, angle *elevation, bool lob);
