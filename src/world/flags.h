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

struct damage_definition;
struct damage_origin;
// A flag object touched by damage. Least behaviour until flags are built: nothing.
void damage_flag(i16 object_index, const damage_definition *damage, damage_origin *origin);
// Offers a settled object to the flags. Least behaviour: nothing.
void mark_object_as_flag(i16 object_index);
// A unit touches a flag object: 1, or 0 for a post. Least behaviour until flags are built: 0.
i32 touch_flag(i16 unit_index, i16 object_index, i32 value);
// Makes a flag-post scenery object a post of the flags (value: the definition's
// team word); false refuses it. Least behaviour until flags are built: refused.
bool attach_flag_to_object(i16 object_index, u16 value);
// A team's goal area (team 0..15, at least two points; area x0, y0, x1, y1).
// Least behaviour until goal areas are built: nothing.
void set_flag_goal_area(i16 team, i16 point_count, const i32 *area);
