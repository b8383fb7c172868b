// The dispatcher: once per tick, before any world module moves, every incoming
// command whose time has come goes to its executor. Desynchronisation is
// detected here: a command stamped for another tick, an overflowing incoming
// queue, or a sync check whose sample differs from ours.
#pragma once

#include "platform/basic_types.h"

enum command_type : u8 {
    empty_command = 0,
    sync_check_command = 1,
    general_order_command = 2,
    movement_command = 3,
    attack_command = 4,
    attack_location_command = 5,
    pick_up_command = 6,
    object_activation_command = 7,
    rename_command = 8,
    rotation_command = 9,
    player_left_command = 10,
    text_message_command = 11,
    detach_command = 12,
    unit_placement_command = 13,
    overhead_map_mark_command = 14,
    alliance_command = 15,
    store_group_command = 16,
    formation_settings_command = 17,
    input_watch_command = 18,  // a script's input watch judged this machine's input
    MAXIMUM_COMMAND_TYPES = 19
};

// Types dropped in the pre-game state: orders that move or fight.
constexpr u32 PRE_GAME_DROPPED_COMMAND_TYPES = 0x27C;
constexpr u32 SYNC_INTERVAL = 512;
constexpr i32 SYNC_CHECK_COUNTDOWN = 170;

// The sync-check payload.
struct sync_check_data {
    u16 zero;
    u8 raw[2];
    u32 sample_seed;
    u32 sample_time;
};
static_assert(sizeof(sync_check_data) == 12);

struct command_header;

void execute_commands(u32 game_time);
// Whether a command that came due goes to its executor: a player byte of -1
// or below the player count, a known type, and no move or fight before the game.
bool command_is_dispatchable(const command_header &header, u16 game_state, i16 player_count);
// Shows the out-of-sync banner and sets game_data's out-of-sync flag; the game goes on.
void report_out_of_sync();

// Builders write into a buffer of `capacity` bytes and return the command,
// or NULL when it does not fit.
void *build_sync_check_command(void *buffer, u32 capacity);
void send_sync_check_command();
void execute_sync_check_command(void *command);
// Time = game_data's frame counter; built by the networking layer when a peer leaves.
void *build_player_left_command(void *buffer, u32 capacity, i8 player);

// Keeps, in order, the listed units that may obey a command given to the
// executor by the issuer (-1 for a command from the queue; see unit_orders.h);
// returns the new count. Every listed unit records the issuer's low 16 bits.
i16 filter_command_subjects(const void *command, i16 unit_count, i16 *unit_indices, i32 issuer);
