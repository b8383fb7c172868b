// The three sequences that start, load and clear every game module in a fixed
// order: the presentation's steps here, the simulation's phases between them.
#pragma once

#include "core/simulation_lifecycle.h"
#include "platform/basic_types.h"

struct game_setup;

// Once at start-up; ends with dispose_kest so that the program idles with no map.
void initialize_kest();
// With none only the world is cleared (game_data flags 0x10). True when ready.
bool initialize_kest_for_new_map(const game_setup *setup);
// handle_error's result.
i32 dispose_kest();
// The exit handler registered by initialize_kest.
void save_preferences_at_exit();

// The last mesh whose preload set was mounted (NONE_TAG for none).
tag get_last_preloaded_mesh();

// The test seam lifecycle_trace (core/simulation_lifecycle.h) is called with
// the text of each step of the three sequences, the simulation's and the
// presentation's.
