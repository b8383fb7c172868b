// Mode play: one seat of a network game of the demo data set, played through
// the game's networking layer to its end, its digests and film written.
#include "net_peer/play_mode.h"

#include "net/game_records.h"
#include "net/logo_cache.h"
#include "net/metaserver.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "support/demo_battle_play.h"
#include "core/commands.h"
#include "core/simulation_lifecycle.h"
#include "platform/sockets.h"
#include "foundation/system.h"
#include "net_peer/misbehaving_seat.h"
#include "net_peer/seat_hooks.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace net_peer {

play_hooks finder_hooks;

namespace {

// How long a seat given --hang-at hangs: long enough for the others' stamps
// to run well ahead, far short of any limit a silent peer meets.
constexpr u32 HANG_MS = 1500;

// Starts the described network game as the game's shell does, with the
// simulation's phases alone: the previous map ends, the new map loads from
// the setup (a game found through the game finder mounts the finder's tag
// files), then the network game starts and passes its start barrier.
scripted_start_result start_seat_game(const game_setup &setup, std::string *failure)
{
    end_game_alone();
    stop_recording();
    if (!load_simulation_map_alone(&setup, is_metaserver_game())) {
        *failure = "the new-map sequence failed (error kind " + std::to_string(get_pending_error_kind()) + ")";
        return scripted_game_refused;
    }
    game_globals->shell_state = HEADLESS_SHELL_STATE_GAME;
    game_globals->real_time_counter = 0;
    if (game_globals->game_kind == game_kind_network && !start_network_game()) {
        *failure = "the network game did not start";
        return scripted_game_refused;
    }
    return check_scripted_start(setup, failure) ? scripted_game_started : scripted_game_unlike_setup;
}

bool every_player_ready()
{
    for (i16 i = 0; i < get_network_player_count(); i++)
        if (!get_network_player(i)->word_16) return false;
    return true;
}

// A host's change of the game clears everyone's ready flag: this seat is ready again.
void ready_again(networking_library *library)
{
    const i32 own = library_local_player(library);
    const network_player_data *record = get_network_player(find_network_player(u32(own)));
    if (!record || record->word_16) return;
    network_player_data wire = *record;
    wire.word_16 = 1;
    byte_swap_network_player_data(&wire);
    change_library_player_data(library, own, &wire, sizeof wire);
}

bool gather(const play_options &options, protocol_config config)
{
    networking_library *library = get_network_library();
    network_player_data own = seat_record(options.seat);
    own.word_16 = 1;  // a playing seat is ready as it joins; the gathering mode's scripts press Ready themselves
    char message[256] = {};
    set_network_state(NETWORK_STATE_GATHERING);
    if (options.hosting) {
        inet_set_config_host(config, "");
        inet_set_config_port(config, options.port);
        set_maximum_connections(MAXIMUM_PLAYERS);
        if (!host_network_game(library, config, "", options.game_code, message, sizeof message)) {
            std::printf("host failed: %s\n", message);
            return false;
        }
        set_accept_connections(true);
        game_setup setup;
        initialize_game_setup(&setup, game_kind_network, options.map);
        if (options.map == NETWORK_MAP_TAG) setup.parameters.head.network_game_type = SKIRMISH_GAME_TYPE;
        network_game_record *record = get_current_network_game_record();
        build_network_game_record(record, options.map == NETWORK_MAP_TAG ? "Yule Field" : "Ashford", "",
            &setup.parameters, library_host_port(library), 0, 1);
        record->parameters.head.time_limit = options.ticks;
        record->parameters.head.random_seed = DEMO_BATTLE_SEED;
        if (!join_network_game(library, config, own.appearance.player_name, "", &own, sizeof own, message,
                sizeof message, true))
            return false;
        announce_hosting(library_host_port(library), options.port_file);
        if (finder_hooks.hosting) finder_hooks.hosting(*record);
        u32 start = machine_tick_count();
        while (get_network_player_count() < options.players || !every_player_ready()) {
            if (machine_tick_count() - start > GATHERING_LIMIT_MS) return false;
            update_network_game();
            if (finder_hooks.gathering_pass) finder_hooks.gathering_pass();
            socket_poll_events(5);
        }
        // Let the last joiner's introductions settle before everyone leaves the gathering.
        for (u32 settle = machine_tick_count(); machine_tick_count() - settle < 200;) {
            update_network_game();
            socket_poll_events(5);
        }
        // No gathering screen ran, so the description is the record as it is.
        send_network_game_description(get_current_network_game_record(), 0xFF);
        report_network_game();
        send_network_configuration(false, 15, 0);
        set_accept_connections(false);
    } else {
        inet_set_config_host(config, options.join_address.c_str());
        if (!join_network_game(library, config, own.appearance.player_name, "", &own, sizeof own, message,
                sizeof message)) {
            std::printf("join failed: %s\n", message);
            return false;
        }
        std::printf("joined id=%d\n", library_local_player(library));
        std::fflush(stdout);
        u32 start = machine_tick_count();
        for (;;) {
            if (machine_tick_count() - start > GATHERING_LIMIT_MS || library_state(library) != LIBRARY_STATE_CONNECTED)
                return false;
            update_network_game();
            if (finder_hooks.gathering_pass) finder_hooks.gathering_pass();
            screen_request request = take_screen_request();
            if (request.item == 15) break;
            if (request.item == 3) return false;
            ready_again(library);
            socket_poll_events(5);
        }
    }
    set_network_state(NETWORK_STATE_CONNECTED);
    std::printf("gathered players=%d\n", get_network_player_count());
    std::fflush(stdout);
    return true;
}

// A Yule Field seat's orders for its team t (units 1000 + 6t to 1005 + 6t,
// footmen first). Teams are drawn by lot, so the soldiers go at every other
// team's (the markers of teams without a player hold no units): every half
// minute of the game they attack, and twenty seconds later they are called
// off, so the fight runs on in bouts until one team is left or time is up.
std::vector<battle_order> yule_field_orders(i32 team, u32 ticks)
{
    std::vector<battle_order> orders;
    if (team < 0 || team >= MAXIMUM_PLAYERS) return orders;
    const i16 own = i16(1000 + 6 * team), everyone = i16(1000 + 6 * MAXIMUM_PLAYERS - 1);
    for (u32 bout = 0; bout * 900 < ticks; bout++) {
        const u32 at = bout * 900;
        orders.push_back({at + 45, battle_attack, own, i16(own + 3), 0, 0, 1000, everyone, 0});
        orders.push_back({at + 60, battle_attack, i16(own + 4), i16(own + 5), 0, 0, 1000, everyone, 0});
        orders.push_back({at + 600, battle_general, own, i16(own + 5), 0, 0, 0, 0, general_order_stop});
    }
    return orders;
}

// Gives one order; an attack never takes the team's own units for targets.
void give_yule_field_order(const battle_order &order, i32 team)
{
    if (order.kind != battle_attack) return demo_battle_detail::give_order(order);
    std::vector<i16> units = demo_battle_detail::units_of_markers(order.first_marker, order.last_marker);
    std::vector<i16> targets;
    for (i16 unit : demo_battle_detail::units_of_markers(order.first_target, order.last_target))
        if (std::find(units.begin(), units.end(), unit) == units.end()) {
            const monster_data *monster =
                static_cast<const monster_data *>(get_data_array_element(&monster_data_array, unit));
            if (monster && monster->team != team) targets.push_back(unit);
        }
    if (units.empty() || targets.empty()) return;
    issue_attack_command(ORDER_ISSUER_QUEUE, 0, i16(units.size()), units.data(), i16(targets.size()), targets.data());
}

}  // namespace

int play_main(int argc, char **argv)
{
    play_options options;
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--host") { options.hosting = true; continue; }
        if (option == "--misbehave") { options.misbehave = true; continue; }
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        index++;
        if (option == "--join") options.join_address = value;
        else if (option == "--port") options.port = u16(std::atoi(value));
        else if (option == "--port-file") options.port_file = value;
        else if (option == "--manifest") options.manifest = value;
        else if (option == "--folder") options.folder = value;
        else if (option == "--digests") options.digests = value;
        else if (option == "--film") options.film = value;
        else if (option == "--players") options.players = std::atoi(value);
        else if (option == "--seat") options.seat = std::atoi(value);
        else if (option == "--ticks") options.ticks = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--barrier-ms") options.barrier_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--leave-at") options.leave_at = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--start-delay-ms") options.start_delay_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--end-late-ms") options.end_late_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--hang-at") options.hang_at = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--killed-at") options.killed_at = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--corrupt-at") options.corrupt_at = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--join-limit-ms") set_join_time_limit(u32(std::strtoul(value, nullptr, 10)));
        else if (option == "--map") {
            if (std::strlen(value) != 4) return play_failure("--map takes a four-character tag");
            options.map = tag(u32(u8(value[0])) << 24 | u32(u8(value[1])) << 16 | u32(u8(value[2])) << 8 | u8(value[3]));
        }
        else if (option == "--game-code") {
            if (std::strlen(value) != 4) return play_failure("--game-code takes four characters");
            options.game_code = u32(u8(value[0])) << 24 | u32(u8(value[1])) << 16 | u32(u8(value[2])) << 8 | u8(value[3]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 1;
        }
    }
    if (options.manifest.empty() || options.folder.empty() ||
        (!options.hosting && options.join_address.empty() && !finder_hooks.before_network))
        return play_failure("play needs --manifest, --folder and --host or --join");
    if (options.players < 1 || options.players > MAXIMUM_PLAYERS) return play_failure("--players is 1..16");
    if (options.barrier_ms) {
        for (network_barrier_limits *limits : {&network_start_barrier_limits, &network_end_barrier_limits})
            *limits = {options.barrier_ms, options.barrier_ms, options.barrier_ms, options.barrier_ms};
    }

    // Paths are taken before the start-up changes folders.
    std::error_code error;
    for (std::string *path : {&options.manifest, &options.folder, &options.digests, &options.film, &options.port_file})
        if (!path->empty()) *path = std::filesystem::absolute(*path, error).string();
    std::filesystem::create_directories(options.folder, error);
    std::filesystem::current_path(options.folder, error);
    if (error) return play_failure("the game folder cannot be used");
    std::string failure;
    if (!prepare_demo_battle_folder_alone(options.manifest, options.folder, &failure))
        return play_failure(failure.c_str());
    // The players' logos are looked up in the game folder's cache, as the game's start-up opens it.
    initialize_logo_table();
    if (finder_hooks.before_network && !finder_hooks.before_network(&options))
        return play_failure("the game finder gave no game to play");

    initialize_network_protocols();
    protocol_config config = 0;
    if (protocol_create_config(INET_MODULE_TYPE, options.game_code, "kest_net_peer", nullptr, &config) != 0)
        return play_failure("no protocol configuration");
    if (!create_network_game(NETWORK_PROTOCOL_INET)) return play_failure("the network game could not be created");
    if (options.misbehave) set_network_send_observer(keep_sent_packet);
    if (!gather(options, config)) return play_failure("the gathering did not finish");

    game_setup setup;
    if (!setup_game_from_network_game(&setup)) return play_failure("the setup was refused");
    if (options.start_delay_ms) {
        // A slow machine: the others wait for it in the start barrier.
        for (u32 delay = machine_tick_count(); machine_tick_count() - delay < options.start_delay_ms;) {
            update_network_game();
            socket_poll_events(5);
        }
    }
    game_trace trace;
    scripted_start_result started;
    {
        trace_scope scope(&trace);
        started = start_seat_game(setup, &failure);
    }
    if (get_network_failed_start()) {
        std::printf("start barrier failed\n");
        std::fflush(stdout);
        dispose_network_game(true);
        return 3;
    }
    if (started != scripted_game_started) return play_failure(("the game did not start: " + failure).c_str());
    std::printf("started local=%d team=%d players=%d\n", local_player_index, local_team_index, get_player_count());
    std::fflush(stdout);

    // Each seat's orders: on Yule Field its own team's; on Ashford the
    // southern wing's for the host, none for the others.
    const std::vector<battle_order> orders =
        options.map == NETWORK_MAP_TAG ? yule_field_orders(local_team_index, options.ticks) : demo_battle_orders();
    size_t next_order = options.seat == 0 || options.map == NETWORK_MAP_TAG ? 0 : orders.size();
    u32 misbehaved = 0;
    u32 last_report = machine_tick_count();
    i16 console_lines = seat_console_line_count();
    bool host_lost = false;
    const u32 played_from = machine_tick_count();
    {
        trace_scope scope(&trace);
        game_globals->speed_index = 5;
        u32 start = machine_tick_count();
        while (!(game_globals->flags & GAME_FLAG_ENDED) && game_globals->game_state != game_state_over) {
            if (machine_tick_count() - start > 4 * options.ticks * 34 + GATHERING_LIMIT_MS)
                return play_failure("the game stalled");
            if (get_network_state() == NETWORK_STATE_NONE || !get_network_library()) break;
            while (next_order < orders.size() && orders[next_order].tick <= game_globals->game_time) {
                if (options.map == NETWORK_MAP_TAG) give_yule_field_order(orders[next_order++], local_team_index);
                else demo_battle_detail::give_order(orders[next_order++]);
            }
            if (options.leave_at && !options.hosting && game_globals->game_time >= options.leave_at) {
                std::printf("leaving at tick %u\n", game_globals->game_time);
                std::fflush(stdout);
                std::_Exit(0);  // cut: no leave, no barrier
            }
            if (options.hang_at && game_globals->game_time >= options.hang_at) {
                std::printf("hanging at tick %u\n", game_globals->game_time);
                std::fflush(stdout);
                for (u32 hang = machine_tick_count(); machine_tick_count() - hang < HANG_MS;) socket_poll_events(10);
                options.hang_at = 0;
            }
            if (options.killed_at && game_globals->game_time >= options.killed_at) {
                std::printf("killed at tick %u\n", game_globals->game_time);
                std::fflush(stdout);
                std::raise(SIGKILL);
            }
            if (options.misbehave && game_globals->game_time / 10 > misbehaved) misbehave(misbehaved++);
            if (options.corrupt_at && !options.hosting && game_globals->game_time >= options.corrupt_at) {
                std::printf("corrupting the stream at tick %u\n", game_globals->game_time);
                std::fflush(stdout);
                corrupt_the_stream();
                options.corrupt_at = 0;
            }
            play_frame(1);
            // Where the game stands, now and then, for reading a slow run's log.
            if (machine_tick_count() - last_report >= 2000) {
                last_report = machine_tick_count();
                std::printf("at tick %u, commands to %u, lead %d\n", game_globals->game_time,
                    game_globals->command_time, int(game_globals->lead_allowance));
            }
            // What the message console shows goes to the log too.
            for (const i16 count = seat_console_line_count(); console_lines < count; console_lines++) {
                const char *line = seat_console_line(console_lines);
                std::printf("console: %s\n", line);
                // A console line keeps the carriage return that ends it.
                const char *lost = get_networking_string(20);
                host_lost |= !options.hosting && *lost && std::strncmp(line, lost, std::strlen(lost)) == 0;
            }
            std::fflush(stdout);
            // Without the host no command comes and the game cannot go on:
            // the player leaves it, and the film holds what was played.
            if (host_lost) break;
            socket_poll_events(10);
        }
    }
    // The game ends at one tick on every machine, however many more this one
    // ran in the frame that ended it: its digests stop there, as its film does.
    const u32 played = game_globals->game_time;
    u32 length = played;
    get_game_end_tick(&length);
    bool out_of_sync = game_globals->flags & GAME_FLAG_OUT_OF_SYNC;
    std::printf("played %u ticks in %u ms\n", played, machine_tick_count() - played_from);
    if (host_lost) {
        std::printf("host lost at tick %u%s\n", length, out_of_sync ? " out of sync" : "");
    } else {
        std::printf("ended at tick %u%s", length, out_of_sync ? " out of sync" : "");
        if (game_globals->winning_team != NO_WINNING_TEAM) std::printf(", team %u won", game_globals->winning_team);
        std::printf("\n");
    }
    std::fflush(stdout);
    bool end_passed = false;
    {
        // Every pass of the network game from here to the end barrier records
        // the commands of ticks played that were still held: the trace takes
        // them too, as the film does.
        trace_scope scope(&trace);
        if (options.misbehave && !host_lost) late_for_the_end_barrier(2000, true);
        else if (options.end_late_ms && !host_lost) late_for_the_end_barrier(options.end_late_ms, false);
        end_passed = !host_lost && end_network_game_sync();
    }
    for (const std::vector<u8> &command : trace.commands)
        if (get_command_type(command.data()) == 10)
            std::printf("player-left command player=%d tick=%u\n", get_command_player(command.data()),
                get_command_time(command.data()));
    // A seat the host dropped in the end barrier (it came too late) played
    // the game to its end, and then lost its host.
    const bool lost_in_barrier = !host_lost && !end_passed && get_network_host_lost();
    if (!host_lost) {
        std::printf("end barrier %s%s\n", end_passed ? "passed" : "failed", lost_in_barrier ? ": host lost" : "");
        std::fflush(stdout);
    }
    stop_recording();
    std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
    if (!options.film.empty() && !write_bytes(options.film, film)) return play_failure("the film could not be written");
    if (!options.digests.empty() && !write_digest_file(options.digests, ticks_before(trace, length)))
        return play_failure("the digests could not be written");
    end_game_alone();
    dispose_network_game(true);
    protocol_dispose_config(config);
    if (host_lost) return out_of_sync ? 1 : 4;
    if (!end_passed) return lost_in_barrier ? 4 : 3;
    return out_of_sync ? 1 : 0;
}

}  // namespace net_peer
