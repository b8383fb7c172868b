#include "core/unit_orders.h"

#include <cstring>

#include "core/alliances.h"
#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "foundation/byte_swapping.h"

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
void execute_store_group_command(void *) {}
void execute_formation_settings_command(void *, i16) {}

static constexpr i16 alliance_command_descriptor[] = {-100, 1, -2, 2, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<alliance_command_data>(alliance_command_descriptor));

u16 issue_alliance_command(i16 player, const alliance_command_data *field)
{
    if (!field) return 0;
    u8 buffer[COMMAND_HEADER_SIZE + sizeof(alliance_command_data)];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), alliance_command);
    if (!append_command_data(&writer, sizeof(*field), field, alliance_command_descriptor)) return 0;
    if (player == -1) return send_command(buffer) ? u16(writer.size) : u16(0);
    set_command_player(buffer, i8(player));
    execute_alliance_command(buffer, player);
    return u16(writer.size);
}

// Toggles; set_alliance checks both team indices before it touches the matrix.
void execute_alliance_command(void *command, i16)
{
    command_reader reader;
    begin_command_read(&reader, command);
    const void *read = read_command_data(&reader, sizeof(alliance_command_data), alliance_command_descriptor);
    if (!read) return;
    alliance_command_data field;
    std::memcpy(&field, read, sizeof(field));
    set_alliance(field.team_a, field.team_b, !teams_allied(field.team_a, field.team_b));
}
