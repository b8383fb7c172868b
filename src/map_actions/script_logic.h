// Map-script logic: arithmetic on action fields, locks opened by key actions,
// timed release of units, run-time editing of actions, game-rule tests and
// mission-text paging.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

// A lock's state, kept as its '#sta' bytes parameter.
constexpr i32 LOCK_STATE_SIZE = 74;
constexpr i32 MAXIMUM_LOCK_KEYS = 8;
struct lock_state {
    i16 key_count;
    u16 keys[MAXIMUM_LOCK_KEYS];
    i16 activation_count;
    u16 activations[MAXIMUM_LOCK_KEYS];
    i16 deactivation_count;
    u16 deactivations[MAXIMUM_LOCK_KEYS];
    i16 key_states[MAXIMUM_LOCK_KEYS];
    i16 last_open_count;  // -1 before the first count
    i16 flags;
};
static_assert(sizeof(lock_state) == LOCK_STATE_SIZE);
constexpr byte_swap_code lock_state_descriptor[] = {BYTE_SWAP_GROUP, 37, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<lock_state>(lock_state_descriptor));

constexpr i32 MAXIMUM_SCRIPT_SUBJECTS = 400;

// 'math'
i32 math_map_action(i16 action);
// 'lock'
i32 lock_map_action(i16 action);
// 'dela'
i32 delay_map_action(i16 action);
// 'mung'
i32 munge_map_action(i16 action);
// 'plan'
i32 plan_map_action(i16 action);
// 'miss'
i32 mission_text_map_action(i16 action);
// 'gene'
i32 general_order_map_action(i16 action);
// 'pick'
i32 pick_up_map_action(i16 action);
// 'ngty'
i32 net_game_type_map_action(i16 action);
// 'plyc'
i32 player_count_map_action(i16 action);
// 'goal'
i32 goal_map_action(i16 action);
// 'endg'
i32 end_game_map_action(i16 action);
