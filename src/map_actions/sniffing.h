// Input and command sniffing for scripts.
#pragma once

#include "foundation/basic_types.h"

// 1 passes the command on, 0 swallows it (neither executed nor recorded).
i32 sniff_incoming_commands(void *command);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
struct action_queue_record;

void initialize_sniffing_for_new_map();
void dispose_sniffing();
void sniff_player_input(action_queue_record *record);
