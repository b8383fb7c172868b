// Unit orders: the builders that turn an order into a command and the
// executors that carry it out when the dispatcher reaches it. Executors taking
// a player get -1 for a command from the queue, a player index for a direct order.
#pragma once

#include "foundation/basic_types.h"

void execute_general_order_command(void *command, i16 player);
void execute_movement_command(void *command, i16 player);
void execute_attack_command(void *command, i16 player);
void execute_attack_location_command(void *command, i16 player);
void execute_pick_up_command(void *command, i16 player);
void execute_object_activation_command(void *command, i16 player);
void execute_rename_command(void *command, i16 player);
void execute_rotation_command(void *command, i16 player);
void execute_player_left_command(void *command);
void execute_text_message_command(void *command);
void execute_detach_command(void *command, i16 player);
void execute_unit_placement_command(void *command);
void execute_overhead_map_mark_command(void *command);
void execute_alliance_command(void *command, i16 player);
void execute_store_group_command(void *command);
void execute_formation_settings_command(void *command, i16 player);
