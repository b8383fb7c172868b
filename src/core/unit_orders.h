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

// The alliance change field (type 15): team a toggles whether it considers team b allied.
struct alliance_command_data {
    u16 zero;
    u8 raw[2];
    i16 team_a;
    i16 team_b;
};
static_assert(sizeof(alliance_command_data) == 8);

// Player -1 queues the command for the local player; a player index carries
// it out at once. Returns the command's size, 0 when it was not built.
u16 issue_alliance_command(i16 player, const alliance_command_data *field);
