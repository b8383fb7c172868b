// Mode gather: a seat in the real gathering screen, driven by a script of steps.
#include "net_peer/play_mode.h"

#include "dialogs/buttons.h"
#include "dialogs/chat_control.h"
#include "dialogs/control_registry.h"
#include "foundation/string_lists.h"
#include "interface/map_list.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/player_list_control.h"
#include "net_screens/gathering.h"
#include "net/game_records.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "support/demo_battle.h"
#include "platform/sockets.h"
#include "foundation/system.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace net_peer {

namespace {

// Plays one seat, host or joiner, through the game's own gathering screen, pressing its buttons
// from a script and logging what comes of it. gather_main reads the options, opens or joins a
// network game, puts three dialogs into lobby slots 0, 9 and 10 and installs gathering_script_pass
// as the screen's pass hook before running the screen. A pass logs changes through
// observe_gathering, then works through the parsed steps until a wait is unmet or a button has
// been hit. The script's position, its timers and the last logged values live in the one watch
// object, which some of the waits read too.
struct gather_step {
    std::string action, argument;
};

// Progress through the script, and the values last logged. next moves on only when a step's wait
// is met; the strings are compared with fresh ones, so a line is printed only on a change.
struct gather_watch {
    std::vector<gather_step> steps;
    size_t next = 0;
    // The tick at which the current sleep ends, meaningful only while sleeping is true.
    u32 sleep_until = 0;
    bool sleeping = false;
    u32 step_limit_ms = 60000;
    size_t waiting_step = SIZE_MAX;  // the step whose wait began at waiting_since
    u32 waiting_since = 0;
    std::string ready_label, players, flags, name;
    std::vector<std::string> chat;
    // Index of the next chat row to read, and so also the number of messages held in chat.
    i32 chat_rows = 0;
};
gather_watch watch;
// The screen's passes stand for frames: pacing that does not hang on the machine's speed.
u32 gathering_passes = 0;

// Splits the script at semicolons, and each step at its first space: "players 2;ready;chat hi
// there" gives players with "2", ready with nothing, and chat with "hi there". Spaces are not
// trimmed, so a space after a semicolon leaves the action empty and pushes the real word into the
// argument.
std::vector<gather_step> parse_steps(const std::string &text)
{
    std::vector<gather_step> steps;
    size_t at = 0;
    // The bound includes text.size() so that a text ending in a semicolon, or an empty one, runs
    // through one last empty step, which is skipped. Setting at to end + 1 then ends the loop.
    while (at <= text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string step = text.substr(at, end - at);
        at = end + 1;
        if (step.empty()) continue;
        size_t space = step.find(' ');
        steps.push_back({step.substr(0, space), space == std::string::npos ? "" : step.substr(space + 1)});
    }
    return steps;
}

// Makes the same call as lobby_hit, the dialogs' own handler, so a scripted press and a real one
// take one path.
void gather_hit(i32 slot, i16 item) { remember_screen_request(get_lobby_dialog(slot), item); }

// What the screen shows and the table holds, logged when it changes.
void observe_gathering()
{
    dialog *frame = get_lobby_dialog(0);
    // Zeroed so that a missing frame or button reads as an empty label, which is itself logged as
    // a change.
    char label[256] = {};
    if (frame && find_dialog_item(frame, 8)) get_button_text(frame, 8, label);
    if (watch.ready_label != label) {
        watch.ready_label = label;
        std::printf("ready label %s\n", label);
    }
    std::string players, flags;
    for (i16 i = 0; i < get_network_player_count(); i++) {
        const network_player_data *record = get_network_player(i);
        // Printed as identifier:captain:word_16:word_20. word_16 is what wait-ready compares, and
        // the captain is shown signed as wait-team reads it, so numbers from the log can be put
        // into a script.
        players += " " + std::to_string(record->player_identifier) + ":" + std::to_string(i32(record->captain_identifier)) +
                   ":" + std::to_string(record->word_16) + ":" + std::to_string(record->word_20);
        flags += " " + std::to_string(record->player_identifier) + ":" + std::to_string(record->flags);
    }
    if (watch.players != players) {
        watch.players = players;
        std::printf("players%s\n", players.c_str());
    }
    if (watch.flags != flags) {
        watch.flags = flags;
        std::printf("flags%s\n", flags.c_str());
    }
    // The length is capped at the field's 32 bytes because the name may fill them with no
    // terminator.
    std::string name(get_current_network_game_record()->name, strnlen(get_current_network_game_record()->name, 32));
    if (watch.name != name) {
        watch.name = name;
        std::printf("name %s\n", name.c_str());
    }
    // Reads on from the first unread row until the list has no more, so several messages arriving
    // between two passes are all logged, in order. This relies on rows being added at the end and
    // none removed.
    for (;;) {
        const void *data = nullptr;
        u16 size = 0;
        if (!frame || !get_list_item_row(frame, 444, watch.chat_rows, &data, &size) || size < sizeof(chat_row)) break;
        const chat_row *row = static_cast<const chat_row *>(data);
        watch.chat.push_back(row->text);
        std::printf("chat %s: %s\n", row->sender, row->text);
        watch.chat_rows++;
    }
    std::fflush(stdout);
}

// Tells whether a step may go ahead now. It is asked again on each pass until it says yes, so
// apart from sleep, which keeps a timer, it changes nothing.
bool waiting_done(const gather_step &step)
{
    std::istringstream words(step.argument);
    if (step.action == "players") {
        int count = 0;
        words >> count;
        // The count must match exactly: "players 2" is not met while three are present.
        return get_network_player_count() == count;
    }
    if (step.action == "wait-ready" || step.action == "wait-team") {
        long identifier = 0, value = 0;
        words >> identifier >> value;
        const network_player_data *record = get_network_player(find_network_player(u32(identifier)));
        // A player not in the table yet counts as not ready, so the wait goes on until they appear
        // or the step limit runs out.
        if (!record) return false;
        return step.action == "wait-ready" ? record->word_16 == u32(value) : i32(record->captain_identifier) == value;
    }
    // The whole text must match, and any message logged since the start will do, even one that
    // came before this step was reached.
    if (step.action == "wait-chat")
        return std::find(watch.chat.begin(), watch.chat.end(), step.argument) != watch.chat.end();
    if (step.action == "wait-name") return watch.name == step.argument;
    if (step.action == "wait-file") {
        std::error_code error;
        // A relative path is looked up in the game folder, since gather_main has made that the
        // current one. An error counts as the file not being there.
        return std::filesystem::exists(step.argument, error);
    }
    if (step.action == "sleep") {
        // The first call sets the alarm and later calls only check it. Clearing the flag at the
        // end lets the next sleep step set its own.
        if (!watch.sleeping) {
            watch.sleeping = true;
            watch.sleep_until = machine_tick_count() + u32(std::atoi(step.argument.c_str()));
        }
        // The signed difference holds when the tick counter wraps: with the end at 100 just past
        // the wrap and the counter at 0xFFFFFFF0, it is -116, so the sleep goes on.
        if (i32(machine_tick_count() - watch.sleep_until) < 0) return false;
        watch.sleeping = false;
        return true;
    }
    // Actions with no condition, such as ready or chat, may run at once.
    return true;
}

// One pass of the screen's loop: log, then the script's next steps (one hit a pass).
void gathering_script_pass()
{
    gathering_passes++;
    observe_gathering();
    while (watch.next < watch.steps.size()) {
        const gather_step &step = watch.steps[watch.next];
        const std::string &action = step.action;
        // The clock starts when a step first comes up, not on each pass, or the limit would never
        // be reached. waiting_step begins as SIZE_MAX, so step 0 starts its clock too.
        if (watch.waiting_step != watch.next) {
            watch.waiting_step = watch.next;
            watch.waiting_since = machine_tick_count();
        }
        if (!waiting_done(step)) {
            // A sleep ends by itself; any other wait may never be met.
            if (action != "sleep" && machine_tick_count() - watch.waiting_since > watch.step_limit_ms) {
                std::printf("failed: step %s %s not done within %u ms\n", action.c_str(), step.argument.c_str(),
                    watch.step_limit_ms);
                std::fflush(stdout);
                std::_Exit(1);
            }
            return;
        }
        // Moved on before the action, because the hits below return from the function. The step
        // reference stays good, as the list itself is not changed while the script runs.
        watch.next++;
        std::printf("step %s %s\n", action.c_str(), step.argument.c_str());
        std::fflush(stdout);
        dialog *frame = get_lobby_dialog(0), *pane = get_lobby_dialog(9), *content = get_lobby_dialog(10);
        if (action == "chat") {
            // The text goes into the edit box first, for the hit on item 4 to find it there.
            set_edit_text(frame, 2, step.argument.c_str());
            return gather_hit(0, 4);
        }
        if (action == "ready") return gather_hit(0, 8);
        // team and leave-team press the same button, item 5. team first selects the given player's
        // key in the list, while leave-team leaves the selection as it stands.
        if (action == "team") {
            select_player_list_key(pane, 555, u32(std::atoi(step.argument.c_str())));
            return gather_hit(0, 5);
        }
        if (action == "leave-team") return gather_hit(0, 5);
        if (action == "close") return gather_hit(0, 6);
        if (action == "name") {
            set_edit_text(content, 1, step.argument.c_str());
            return gather_hit(10, 1);
        }
        if (action == "password") {
            set_edit_text(content, 22, step.argument.c_str());
            return gather_hit(10, 22);
        }
        if (action == "option") return gather_hit(10, i16(std::atoi(step.argument.c_str())));
        if (action == "start") return gather_hit(0, 10);
        if (action == "leave") return gather_hit(0, 3);
        if (action == "quit") {
            std::printf("quitting\n");
            std::fflush(stdout);
            // _Exit skips the disposal at the end of gather_main and does not flush output, hence
            // the flush just before. Steps that were only waits match none of these actions and
            // fall through to the next step in the same pass.
            std::_Exit(0);
        }
    }
}

// Logs each outgoing packet of type 6. It does not flush; the next observe_gathering does.
void watch_descriptions(const u8 *packet, i32)
{
    u16 type;
    std::memcpy(&type, packet, 2);
    if (type == 6) std::printf("description sent\n");
}

void lobby_hit(dialog *window, i16 item) { remember_screen_request(window, item); }

// Advances by one for each pass of the script hook, whatever time the pass took.
u32 gathering_frames() { return gathering_passes; }

}  // namespace

int gather_main(int argc, char **argv)
{
    play_options options;
    std::string script, setup_path, password;
    u32 game_code = PEER_GAME, linger_ms = 0;
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--host") { options.hosting = true; continue; }
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        index++;
        if (option == "--join") options.join_address = value;
        else if (option == "--port-file") options.port_file = value;
        else if (option == "--manifest") options.manifest = value;
        else if (option == "--folder") options.folder = value;
        else if (option == "--seat") options.seat = std::atoi(value);
        else if (option == "--script") script = value;
        else if (option == "--setup") setup_path = value;
        else if (option == "--port") options.port = u16(std::atoi(value));
        else if (option == "--linger-ms") linger_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--password") password = value;
        else if (option == "--step-limit-ms") watch.step_limit_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--game-code") {
            if (std::strlen(value) != 4) return play_failure("--game-code takes four characters");
            // The first character becomes the highest byte, so "abcd" gives 0x61626364. The u8
            // casts keep characters above 127 from spreading their sign into the other bytes.
            game_code = u32(u8(value[0])) << 24 | u32(u8(value[1])) << 16 | u32(u8(value[2])) << 8 | u8(value[3]);
        }
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 1;
        }
    }
    if (options.manifest.empty() || options.folder.empty() || (!options.hosting && options.join_address.empty()))
        return play_failure("gather needs --manifest, --folder and --host or --join");
    watch.steps = parse_steps(script);
    std::error_code error;
    // Made absolute before the current folder changes below, or relative paths would point into
    // the game folder. Empty ones are left alone because empty means not given.
    for (std::string *path : {&options.manifest, &options.folder, &options.port_file, &setup_path})
        if (!path->empty()) *path = std::filesystem::absolute(*path, error).string();
    std::filesystem::create_directories(options.folder, error);
    std::filesystem::current_path(options.folder, error);
    // error holds the result of the last call only, but that is enough: a folder that could not be
    // created cannot be entered either.
    if (error) return play_failure("the game folder cannot be used");
    std::string failure;
    // The lobby's dialogs need the game's own controls, as the game registers them before its start-up.
    register_custom_control_types();
    if (!prepare_demo_battle_folder(options.manifest, options.folder, &failure)) return play_failure(failure.c_str());
    build_entry_point_cache();
    initialize_string_lists_for_new_map();

    initialize_network_protocols();
    protocol_config config = 0;
    if (protocol_create_config(INET_MODULE_TYPE, game_code, "Gathering", nullptr, &config) != 0)
        return play_failure("no protocol configuration");
    if (!create_network_game(NETWORK_PROTOCOL_INET)) return play_failure("the network game could not be created");
    networking_library *library = get_network_library();
    network_player_data own = seat_record(options.seat);
    char message[256] = {};

    // The lobby: the frame, the players pane and the content pane.
    dialog *frame = new_dialog('nema', lobby_hit, nullptr, NONE, 0);
    dialog *players = new_dialog('plli', lobby_hit, nullptr, NONE, 0);
    dialog *content = new_dialog(options.hosting ? 'neop' : 'gasa', lobby_hit, nullptr, NONE, 0);
    if (!frame || !players || !content) return play_failure("the lobby dialogs are missing");
    // The slots must agree with those that observe_gathering and the script's steps look up: 0 for
    // the frame, 9 for the players, 10 for the content.
    set_lobby_dialog(0, frame);
    set_lobby_dialog(9, players);
    set_lobby_dialog(10, content);
    // Bit 6 marks the host, bit 7 a joiner, and bit 10 is set for both: 0x440 or 0x480.
    set_front_end_flags((options.hosting ? 1u << 6 : 1u << 7) | 1u << 10);
    gathering_frame_counter = gathering_frames;
    gathering_pass_hook = gathering_script_pass;

    game_setup setup;
    initialize_game_setup(&setup, game_kind_network, '01yu');
    network_game_record record = {};
    if (options.hosting) {
        inet_set_config_host(config, "");
        inet_set_config_port(config, options.port);
        set_maximum_connections(MAXIMUM_PLAYERS);
        if (!host_network_game(library, config, "", game_code, message, sizeof message)) {
            std::printf("host failed: %s\n", message);
            return 1;
        }
        // Set before the record is built from these parameters, so that the record is made with
        // it.
        setup.parameters.head.parameter_flags |= 0x2;  // teams allowed
        build_network_game_record(&record, "Gathering", "", &setup.parameters, library_host_port(library), 0, 1);
        *get_current_network_game_record() = record;
        fill_game_setup_dialog(content, &record);
        if (!join_network_game(library, config, own.appearance.player_name, "", &own, sizeof own, message,
                sizeof message, true))
            return play_failure("the host could not join its own game");
        // Installed after the host's own join, so nothing sent during that join is logged.
        set_network_send_observer(watch_descriptions);
        announce_hosting(library_host_port(library), options.port_file);
    } else {
        inet_set_config_host(config, options.join_address.c_str());
        if (!join_network_game(library, config, own.appearance.player_name, password.c_str(), &own, sizeof own,
                message, sizeof message)) {
            std::printf("join failed: %s\n", message);
            return 1;
        }
        std::printf("joined id=%d\n", library_local_player(library));
        std::fflush(stdout);
    }

    bool started = run_gathering_screen(&setup, &record, true, false);
    // Once more after the screen has ended, to log what changed since the last pass.
    observe_gathering();
    std::printf("ended started=%d\n", started ? 1 : 0);
    std::fflush(stdout);
    if (started && !setup_path.empty()) {
        // Written as the raw bytes of the structure, so whoever reads the file needs the same
        // layout.
        std::vector<u8> bytes(sizeof setup);
        std::memcpy(bytes.data(), &setup, sizeof setup);
        if (!write_bytes(setup_path, bytes)) return play_failure("the setup could not be written");
    }
    gathering_pass_hook = nullptr;
    // Keeps polling the sockets for the linger time before the game is disposed of; at the default
    // of 0 the loop does not run.
    for (u32 since = machine_tick_count(); machine_tick_count() - since < linger_ms;) socket_poll_events(5);
    dispose_network_game(true);
    protocol_dispose_config(config);
    return 0;
}

}  // namespace net_peer
