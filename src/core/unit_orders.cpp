#include "core/unit_orders.h"

// The orders have no effect until the units that obey them exist.
void execute_general_order_command(void *, i16) {}
void execute_movement_command(void *, i16) {}
void execute_attack_command(void *, i16) {}
void execute_attack_location_command(void *, i16) {}
void execute_pick_up_command(void *, i16) {}
void execute_object_activation_command(void *, i16) {}
void execute_rename_command(void *, i16) {}
void execute_rotation_command(void *, i16) {}
void execute_player_left_command(void *) {}
void execute_text_message_command(void *) {}
void execute_detach_command(void *, i16) {}
void execute_unit_placement_command(void *) {}
void execute_overhead_map_mark_command(void *) {}
void execute_alliance_command(void *, i16) {}
void execute_store_group_command(void *) {}
void execute_formation_settings_command(void *, i16) {}
