// The attack AI: requests from map actions and its per-run update.
#pragma once

#include "foundation/basic_types.h"

// Least behaviour until the attack AI is built.
void initialize_attack_ai();
void initialize_attack_ai_for_new_map();
// Before the map actions run.
void reset_attack_ai_requests();
// After the map actions ran.
void update_attack_ai();
// A demo game's step: one request for the team (-1 all units).
void attack_ai_demo_step(i16 team);
// Entries of the demo script; 0 runs no demo step.
i32 get_attack_ai_demo_script_count();
