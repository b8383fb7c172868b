// The per-tick unit update: the staggered and full passes over the units,
// the seventeen actions and their handlers, and walking with collision.
// `update_monsters`, `set_monster_action`, `choose_next_monster_action` and
// `compute_monster_terrain` are declared with the unit records (monsters.h).
// The tick and the handlers live in monster_update.cpp, the actions in
// monster_actions.cpp, walking and replanning in monster_walking.cpp, and
// moving an object with collision in monster_collision.cpp.
#pragma once

#include "foundation/maths.h"
#include "platform/basic_types.h"

struct monster_data;
struct monster_attack;

// Bits returned by move_monster_object (the blocker's object index in the upper 16 bits with 0x4).
constexpr u32 MONSTER_MOVE_BLOCKED = 0x4;
constexpr u32 MONSTER_MOVE_HEAD_ON = 0x8;
constexpr u32 MONSTER_MOVE_TERRAIN = 0x10;
constexpr u32 MONSTER_MOVE_EDGE_BAND = 0x20;
constexpr u32 MONSTER_MOVE_SPECIAL = 0x40;
constexpr u32 MONSTER_MOVE_CHANGED_CELL = 0x80;
constexpr u32 MONSTER_MOVE_ENTERED_MEDIA = 0x100;
constexpr u32 MONSTER_MOVE_LEFT_MEDIA = 0x200;

// World units kept between a unit and the mesh's edges; a unit ordered to a
// point in it leaves play when it walks in, any other is held at its edge.
constexpr i32 MONSTER_EDGE_BAND = 992;
// The point held a cell inside that band, for a unit sent somewhere that is no
// leaving the battle (backing off, keeping behind its army).
world_point2d held_inside_edge_band(world_point2d point);
// The point held at the band's inner edge, and whether it lies in the band.
world_point2d held_out_of_edge_band(world_point2d point);
bool in_edge_band(world_point2d point);

// One tick of a unit in move, turn, engage or aim.
void move_monster_one_tick(i16 monster_index);
// Moves a unit's object by its velocity with collision; result bits above.
u32 move_monster_object(i16 object_index);
// Chooses where the unit goes next and asks for a path there (flags 0x20).
void replan_monster_movement(i16 monster_index);
// The unit stands at its destination: pick-up, activation or the next waypoint.
void arrive_monster(i16 monster_index);
void reach_monster_waypoint(i16 monster_index);
// The move parameter a unit walks on with: running, or its current move's.
i16 move_parameter(const monster_data *monster);
// A collection unit's attack sequence for its current aim, drawn among the
// attack's entries (one global draw when any entry matches); -1 none.
i16 choose_attack_sequence(const monster_data *monster, const monster_attack *attack);
// Makes the unit invisible (flags2 0x4) or visible again.
void set_monster_invisible(i16 monster_index, bool invisible);
