#include "world/flags.h"

#include <cstring>

// No map places flags yet.
i32 update_flag_ownership(i16 *team_counts, u32, i32)
{
    if (team_counts) std::memset(team_counts, 0, 16 * sizeof(i16));
    return 1;
}

i16 get_flag_team_slot_count()
{
    return 0;
}

i16 get_unslotted_flag_count()
{
    return 0;
}

// Least behaviour until the module is built.
void initialize_flags() {}
void initialize_flags_for_new_map() {}
void dispose_flags() {}

void damage_flag(i16, const damage_definition *, damage_origin *) {}
void mark_object_as_flag(i16) {}
i32 touch_flag(i16, i16, i32) { return 0; }

bool attach_flag_to_object(i16, u16) { return false; }
void set_flag_goal_area(i16, i16, const i32 *) {}
