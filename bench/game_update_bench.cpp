// update_game of a network game with the stubbed world, every one of 16
// players giving an order each tick through the loopback; the "ratio" counter
// is ticks per second over the 30 that real time needs.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "foundation/errors.h"
#include "net/network_game.h"

namespace {

// A movement order: its field, four unit identifiers and two waypoints.
struct movement_order {
    alignas(8) u8 bytes[64];
    u16 size;
};

movement_order build_movement_order()
{
    static constexpr i16 field_descriptor[] = {-100, 1, -2, -2, -2, 2, -101};
    static constexpr i16 identifier_descriptor[] = {-100, 1, -2, -101};
    static constexpr i16 point_descriptor[] = {-100, 1, -4, -4, -101};
    const u16 field[4] = {0x8, 0, 0, 0};
    const u16 identifiers[4] = {1, 2, 3, 4};
    const u32 points[2][2] = {{1024, 2048}, {4096, 512}};

    movement_order order = {};
    command_writer writer;
    begin_command(&writer, order.bytes, sizeof(order.bytes), movement_command);
    append_command_data(&writer, sizeof(field), field, field_descriptor);
    append_command_array(&writer, 4, sizeof(u16), identifiers, identifier_descriptor);
    append_command_array(&writer, 2, sizeof(points[0]), points, point_descriptor);
    order.size = writer.failed ? 0 : u16(writer.size);
    return order;
}

void start_game()
{
    allocate_game_data();
    initialize_players();
    initialize_commands();

    static game_setup setup;
    initialize_game_setup(&setup, game_kind_network, 'mesh');
    setup.parameters.head.time_limit = 0;  // never ends
    setup.player_count = MAXIMUM_PLAYERS;
    setup.local_player_index = 0;
    for (i16 i = 0; i < MAXIMUM_PLAYERS; i++) {
        setup.players[i] = {};
        setup.players[i].requested_team = -1;
        setup.players[i].captain_identifier = NO_CAPTAIN_IDENTIFIER;
        setup.players[i].player_identifier = u32(i + 1);
    }
    initialize_game_data(&setup);
    game_globals->sync_countdown = SYNC_CHECK_COUNTDOWN;
    initialize_players_for_new_map(i16(setup.player_count), setup.players, setup.local_player_index);
    initialize_commands_for_new_map();
    start_network_game();
}

void BM_network_game_update(benchmark::State &state)
{
    start_game();
    movement_order order = build_movement_order();
    if (!order.size) {
        state.SkipWithError("the order did not fit");
        return;
    }
    u32 first_tick = game_globals->game_time;
    bool refused = false;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // One input record per frame: one tick at normal speed.
        advance_frame_counter();
        u32 network_clock = game_globals->real_time_counter.load();
        send_command(order.bytes);
        // The other fifteen players' orders, as their machines would stamp them.
        for (i16 player = 1; player < MAXIMUM_PLAYERS; player++) {
            set_command_player(order.bytes, i8(player));
            set_command_time(order.bytes, network_clock);
            refused |= !relay_network_command(order.bytes, order.size);
        }
        update_game(1);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    u32 ticks = game_globals->game_time - first_tick;
    if (refused || game_globals->flags & GAME_FLAG_OUT_OF_SYNC || get_pending_error_kind() != error_none) {
        state.SkipWithError("an order was refused or the game went out of sync");
        clear_error();
        return;
    }
    state.counters["ticks"] = double(ticks);
    state.counters["ratio"] = seconds > 0 ? (double(ticks) / seconds) / 30.0 : 0;
}
BENCHMARK(BM_network_game_update);

}  // namespace

BENCHMARK_MAIN();
