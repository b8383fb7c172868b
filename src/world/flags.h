// Flags of the flag game types: posts held by standing near them and carried flags.
#pragma once

#include "foundation/basic_types.h"

// Zeroes the 16 per-team counts, then counts the flags each team holds;
// 1 when every condition of the rule flags holds this pass.
i32 update_flag_ownership(i16 *team_counts, u32 rule_flags, i32 elapsed_ticks);
// Team slots that flags offer, and flags without a slot.
i16 get_flag_team_slot_count();
i16 get_unslotted_flag_count();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_flags();
void initialize_flags_for_new_map();
void dispose_flags();

// A unit touches a flag object: 1, or 0 for a post. Least behaviour until flags are built: 0.
i32 touch_flag(i16 unit_index, i16 object_index, i32 value);
