/*
 * Takes the commands due at a tick off the incoming queue, filters them and hands each accepted
 * one to the executor for its type. It also builds and checks the sync-check command, which
 * compares random seed samples between machines, and raises the out-of-sync flag when they differ.
 * Order executors can pass their unit lists through filter_command_subjects to drop units that may
 * not obey.
 */
#include "core/command_dispatcher.h"

#include <array>
#include <cstring>

#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/simulation_hooks.h"
#include "core/unit_orders.h"
#include "foundation/byte_swapping.h"
#include "map_actions/sniffing.h"
#include "units/monsters.h"

static constexpr i16 sync_check_data_descriptor[] = {-100, 1, -2, 2, -4, -4, -101};
static_assert(byte_swap_descriptor_covers<sync_check_data>(sync_check_data_descriptor));

typedef void (*command_handler)(void *command);

// Commands from the queue reach the order executors with player -1.
static constexpr std::array<command_handler, MAXIMUM_COMMAND_TYPES> command_handlers = {
    [](void *) {},
    [](void *command) { execute_sync_check_command(command); },
    [](void *command) { execute_general_order_command(command, -1); },
    [](void *command) { execute_movement_command(command, -1); },
    [](void *command) { execute_attack_command(command, -1); },
    [](void *command) { execute_attack_location_command(command, -1); },
    [](void *command) { execute_pick_up_command(command, -1); },
    [](void *command) { execute_object_activation_command(command, -1); },
    [](void *command) { execute_rename_command(command, -1); },
    [](void *command) { execute_rotation_command(command, -1); },
    [](void *command) { execute_player_left_command(command); },
    [](void *command) { execute_text_message_command(command); },
    [](void *command) { execute_detach_command(command, -1); },
    [](void *command) { execute_unit_placement_command(command); },
    [](void *command) { execute_overhead_map_mark_command(command); },
    [](void *command) { execute_alliance_command(command, -1); },
    [](void *command) { execute_store_group_command(command); },
    [](void *command) { execute_formation_settings_command(command, -1); },
    [](void *command) { execute_input_watch_command(command); },
};

void execute_commands(u32 game_time)
{
    // Stops at the first command stamped later than this tick. A command refused below is already
    // off the queue and is not tried again.
    while (void *command = get_next_incoming_command(game_time)) {
        command_header header = get_command_header(command);
        // The queue hands out nothing later than game_time, so a mismatch means the command came
        // too late. It is reported but still carried out if it passes the tests below.
        if (header.time != game_time) report_out_of_sync();
        u16 state = game_globals ? game_globals->game_state : u16(game_state_untimed);
        if (!command_is_dispatchable(header, state, get_player_count())) continue;
        // A script waiting for a particular order refuses every other one.
        if (!sniff_incoming_commands(command)) continue;
        if (game_update_trace) game_update_trace("dispatch_command", header.player);
        command_handlers[header.type](command);
    }
}

bool command_is_dispatchable(const command_header &header, u16 game_state, i16 player_count)
{
    if (header.player != -1 && (header.player < 0 || header.player >= player_count)) return false;
    // The type is tested before the mask: a shift by 18..255 would be undefined.
    if (header.type >= MAXIMUM_COMMAND_TYPES) return false;
    // The mask 0x27C has bits 2 to 6 and 9 set, so a movement (3) or rotation (9) is dropped
    // before the game, while a rename (8) passes.
    if (game_state == game_state_pre_game && (PRE_GAME_DROPPED_COMMAND_TYPES >> header.type) & 1) return false;
    return true;
}

void report_out_of_sync()
{
    run_hook(&simulation_hooks::set_console_banner, i16(0));
    if (game_globals) game_globals->flags |= GAME_FLAG_OUT_OF_SYNC;
}

void *build_sync_check_command(void *buffer, u32 capacity)
{
    // Zeroed first, so that the unused bytes, and the samples when there is no game, go out as
    // zeros.
    sync_check_data data = {};
    if (game_globals) {
        data.sample_seed = game_globals->sample_seed;
        data.sample_time = game_globals->sample_time;
    }
    command_writer writer;
    begin_command(&writer, buffer, capacity, sync_check_command);
    append_command_data(&writer, sizeof(data), &data, sync_check_data_descriptor);
    return writer.failed ? nullptr : buffer;
}

void send_sync_check_command()
{
    // Exactly the header plus the payload; a field added to the command outside sync_check_data
    // would make the builder fail and nothing would be sent.
    u8 buffer[COMMAND_HEADER_SIZE + sizeof(sync_check_data)];
    if (void *command = build_sync_check_command(buffer, sizeof(buffer))) send_command(command);
}

void execute_sync_check_command(void *command)
{
    command_reader reader;
    begin_command_read(&reader, command);
    const void *field = read_command_data(&reader, sizeof(sync_check_data), sync_check_data_descriptor);
    if (!field || !game_globals) return;
    sync_check_data data;
    // Copied out because the field lies at whatever offset the command has in its buffer, which
    // need not be aligned for a u32.
    std::memcpy(&data, field, sizeof(data));
    // Samples taken at different ticks say nothing about each other.
    if (data.sample_time == game_globals->sample_time && data.sample_seed != game_globals->sample_seed
        && !(game_globals->flags & GAME_FLAG_OUT_OF_SYNC))
        report_out_of_sync();
}

void *build_player_left_command(void *buffer, u32 capacity, i8 player)
{
    command_writer writer;
    begin_command(&writer, buffer, capacity, player_left_command);
    // The setters write straight into the buffer without a size check, so a failed writer has to
    // return before them.
    if (writer.failed) return nullptr;
    set_command_player(buffer, player);
    set_command_time(buffer, game_globals ? game_globals->real_time_counter.load() : 0);
    return buffer;
}

// Compacts unit_indices in place: {4, 9, 12} with 9 refused becomes {4, 12} and returns 2. Entries
// past the returned count are leftovers. Ownership is tested only for commands from the queue; any
// other issuer is held just to the tests of the unit's condition.
i16 filter_command_subjects(const void *command, i16 unit_count, i16 *unit_indices, i32 issuer)
{
    bool from_queue = issuer == -1;
    i8 command_player = get_command_player(command);
    // A team captain may also order his team's units.
    i16 team = from_queue ? get_team_captained_by(command_player) : -1;

    i16 kept = 0;
    for (i16 i = 0; i < unit_count; i++) {
        i16 index = unit_indices[i];
        monster_data *monster = index >= 0 && index < monster_data_array.maximum && monster_data_array.elements
            ? static_cast<monster_data *>(get_data_array_element(&monster_data_array, index))
            : nullptr;
        if (!monster) continue;

        bool keep = !(monster->flags2 & (MONSTER_FLAG2_BROKEN | MONSTER_FLAG2_TIMED_EFFECT))
            && monster->action != monster_action_knocked_flat;
        if (keep && from_queue) {
            // The test for -1 keeps a player who captains no team from matching units whose team
            // is -1.
            keep = !(monster->flags & MONSTER_FLAG_MARKER_PALETTE_1)
                && (monster->owner == command_player || (team != -1 && monster->team == team));
            if (keep) monster->flags |= MONSTER_FLAG_PLAYER_ORDERED;
        }
        // Written for refused units too, since it comes before the keep test. Issuer -1 stays -1
        // in 16 bits.
        monster->order_source = i16(u16(issuer));
        // kept is never ahead of i, so this cannot overwrite an index still to be read.
        if (keep) unit_indices[kept++] = index;
    }
    return kept;
}
