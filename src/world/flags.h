// Flags of the flag game types: posts held by standing near them and carried flags.
#pragma once

#include "platform/basic_types.h"

// Zeroes the 16 per-team counts, then counts the flags each team holds;
// 1 when every condition of the rule flags holds this pass.
i32 update_flag_ownership(i16 *team_counts, u32 rule_flags, i32 elapsed_ticks);
// The team present around the flag (the holder when nobody is, -1 when
// contested); the mask of the teams present goes out.
i16 flag_presence(i16 flag_index, u32 rule_flags, u32 *out_team_mask);
// The holder (-1 none) and its colour; a team also becomes the last holder.
void set_flag_holder(i16 flag_index, i16 team);
// Takes the flag off the map and places it again on its marker.
void reset_flag(i16 flag_index);
// Team slots that flags offer, and flags without a slot.
i16 get_flag_team_slot_count();
i16 get_unslotted_flag_count();

// What the overhead map shows of a flag in use.
struct flag_map_entry {
    i16 object;
    bool carried;
    bool hidden;   // the marker asked for no icon
    i16 holder;    // team, -1 none
};
// Fills up to capacity entries; the count filled.
i16 get_flag_map_entries(flag_map_entry *entries, i16 capacity);

// Hooks called by the shell and the module lifecycle.
void initialize_flags();
void initialize_flags_for_new_map();
void dispose_flags();

struct damage_definition;
struct damage_origin;
// A carried flag object touched by damage turns back into its item and takes it.
void damage_flag(i16 object_index, const damage_definition *damage, damage_origin *origin);
// A settled object that belongs to a flag becomes the flag's object again.
void mark_object_as_flag(i16 object_index);
// A unit touches a flag object: 1, or 0 for a post.
i32 touch_flag(i16 unit_index, i16 object_index, i32 value);
// Makes a flag-post scenery object a post of the flags (value: the definition's
// team slot word); false refuses it.
bool attach_flag_to_object(i16 object_index, u16 value);
// A team's goal area (team 0..15, at least two points; area x0, y0, x1, y1).
void set_flag_goal_area(i16 team, i16 point_count, const i32 *area);
// Whether the team has a goal area, and its line when asked.
bool get_flag_goal_area(i16 team, i32 *area);
