// The attack AI: requests from map actions and its per-run update.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/maths.h"

// Where attackers look for enemies: the whole map, or a circle around a centre.
enum : u32 { ATTACK_ZONE_WHOLE_MAP = 0x01 };
struct attack_ai_zone {
    u32 flags;
    world_point2d centre;
    i32 radius;
};
static_assert(sizeof(attack_ai_zone) == 16);

// Least behaviour until the attack AI is built.
void initialize_attack_ai();
void initialize_attack_ai_for_new_map();
// Before the map actions run.
void reset_attack_ai_requests();
// After the map actions ran.
void update_attack_ai();
// The whole map, or the action's 'radi' circle; the caller fills in the centre.
attack_ai_zone attack_ai_zone_from_action(i16 action_index);
// Posted by procedures during an engine run; nothing for count <= 0.
void add_attack_ai_request(const i16* unit_indices, i16 count, const attack_ai_zone& zone);
// A demo game's step: one request for the team (-1 all units).
void attack_ai_demo_step(i16 team);
// Entries of the demo script; 0 runs no demo step.
i32 get_attack_ai_demo_script_count();
