// Map-action scripts for tests: blocks written by the content kit from its
// `action` and `param` statements, loaded into the engine as a map's would be.
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

// The engine's start-up, once per process, for every fixture that loads maps.
void start_map_action_engine_once();

// The block as the mesh stores it (big-endian), and its action count.
bool build_map_action_block(const std::string &source, std::vector<u8> *block, u32 *count, std::string *problem);

// Start-up of the engine once, then a fresh map holding the script: the
// block through map_actions_load and resolution. Game time 0, a local game.
bool load_map_action_script(const std::string &source, std::string *problem = nullptr);
// A fresh map with no actions.
void start_empty_map_action_map();
// Game time for the engine's next run.
void set_map_action_test_time(u32 time);
// Runs the engine at every tick from the current time up to and including last.
void run_map_actions_until(u32 last);
// The action the kit numbered n (0x8000 + n), -1 when it is gone.
i16 scripted_action(i32 n);
// The first action of that name (a map's script names each), -1 when none.
i16 map_action_named(const char *name);
