// The attack AI: during one run of the map actions, procedures post requests
// (attackers and a zone); after the actions ran, every requested attacker is
// sent against an enemy spatial group, balanced against the group's strength,
// and onto a defender chosen by a preference table over unit kinds and by
// distance. The orders execute at once. Also the 'atta' procedure.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

struct object_data;

// Where attackers look for enemies: the whole map, or a circle around a centre.
enum : u32 { ATTACK_ZONE_WHOLE_MAP = 0x01 };
struct attack_ai_zone {
    u32 flags;
    world_point2d centre;
    i32 radius;
};
static_assert(sizeof(attack_ai_zone) == 16);

// The bytes one run may take: a request costs 28 + 2 per attacker, an
// attacker placed in a group 8. Past them requests and attackers are dropped.
constexpr i32 ATTACK_AI_BUFFER_SIZE = 8192;
constexpr i32 ATTACK_AI_REQUEST_BYTES = 28;
constexpr i32 ATTACK_AI_NODE_BYTES = 8;
constexpr i32 ATTACK_AI_PREFERENCE_SIZE = 1024;  // unit kinds the preference table covers

// Start-up: the globals and the preference table.
void initialize_attack_ai();
// Empties the requests; the preference table is rebuilt at the next update.
void initialize_attack_ai_for_new_map();
// Before the map actions run.
void reset_attack_ai_requests();
// After the map actions ran.
void update_attack_ai();
// The whole map, or the action's 'radi' circle; the caller fills in the centre.
attack_ai_zone attack_ai_zone_from_action(i16 action_index);
// Posted by procedures during an engine run; nothing for count <= 0.
void add_attack_ai_request(const i16* unit_indices, i16 count, const attack_ai_zone& zone);
// A demo game's step: one whole-map request for the team's units (-1 all units).
void attack_ai_demo_step(i16 team);
// Entries of the demo script (the game's teams in index order; entry n is team n).
i32 get_attack_ai_demo_script_count();
// One line per pending request (attackers, zone centre and radius in cells),
// for the debug display; at most size bytes with the terminator.
void get_attack_ai_debug_text(char* text, i32 size);
// Bytes of the current run's buffer taken so far.
i32 get_attack_ai_used_bytes();

// 'atta': the subject units attack all nearby enemies, a waypoint, or listed targets.
i32 attack_map_action(i16 action);

// A unit's object; none for a free slot or a unit without one.
const object_data* get_monster_body(i16 monster_index);
