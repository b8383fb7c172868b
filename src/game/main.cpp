/*
 * Runs the program from its entry to its exit: set-up of the process, a check of the platform,
 * start-up of the game, then the shell loop until the quit state. WinMain prepares what later
 * steps rely on (desktop, stored command line, instance lock, game folder) and hands over to
 * game_main. The platform check gathers plain facts first and lets a separate function choose the
 * refusal, so the choice depends on nothing else. A refusal ends the process on the spot, which is
 * why later steps have no failure path for it.
 */
#include "game/main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "game/command_line.h"
#include "core/game_data.h"
#include "game/game_hooks.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/control_registry.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/map_list.h"
#include "net/transport.h"
#include "platform/desktop.h"
#include "platform/events.h"
#include "platform/game_folder.h"
#include "platform/single_instance.h"
#include "platform/sockets.h"
#include "platform/stop_signals.h"
#include "platform/window.h"
#include "render/main_window.h"

static const char *const SOURCE = "main";

static std::string command_line;
// Set by WinMain once the folder check has passed; game_main needs it only for the message about a
// missing log.
static std::string game_folder;
// True between a successful start_video and the matching stop_video.
static bool video_library_loaded = false;

constexpr i16 STRING_LIST_INDEX = 128;
constexpr i16 ENTRY_ALREADY_RUNNING = 21;
constexpr i16 ENTRY_NO_LIBRARY = 22;
constexpr i16 ENTRY_TOO_OLD = 23;
constexpr i16 ENTRY_NT4_SERVICE_PACK = 24;

static bool value_is_quoted_text(const char *option)
{
    // Options are compared exactly, capitals included.
    static constexpr const char *quoted_options[] = {"-pass", "-email", "-name", "-password"};
    for (const char *quoted : quoted_options) {
        if (!std::strcmp(option, quoted)) return true;
    }
    return false;
}

// Rebuilds one string from the separate arguments, dropping the program name. For example, the
// arguments -name, Ann, -x and "a b" become -name "Ann" -x "a b": Ann is quoted because of the
// option before it, the last one because of its blank.
void store_command_line(int argc, const char *const *argv)
{
    command_line.clear();
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i] ? argv[i] : "";
        // An argument that already holds a double quote goes in as it is, since a second pair
        // around it would break the quoting.
        bool quote = !std::strchr(argument, '"') &&
                     (std::strpbrk(argument, " \t") || value_is_quoted_text(argv[i - 1] ? argv[i - 1] : ""));
        if (i > 1) command_line += ' ';
        if (quote) command_line += '"';
        command_line += argument;
        if (quote) command_line += '"';
    }
}

const char *get_command_line()
{
    return command_line.c_str();
}

static void show_string_entry(i16 index)
{
    char text[256];
    get_string_resource(text, STRING_LIST_INDEX, index);
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    show_system_message("%s", text);
}

[[noreturn]] void WinMain(int argc, char **argv)
{
    // Before anything can fail: a start-up error shows its message box.
    install_video_desktop();
    store_command_line(argc, argv);
    install_stop_signal_handlers();

    // Only a lock held elsewhere stops the start, and with status 0; other results let it go on.
    if (acquire_single_instance_lock() == single_instance_held_elsewhere) {
        show_string_entry(ENTRY_ALREADY_RUNNING);
        end_program(0);
    }

    char folder[1024];
    switch (check_game_folder(folder, sizeof(folder))) {
    case game_folder_missing:
        std::fprintf(stderr, "Kest III cannot start: its game folder (the current folder) no longer exists.\n");
        end_program(1);
    case game_folder_unwritable:
    case game_folder_usable:
        // Whether the game can run without writing here is known only once
        // start-up has tried: it says so then, once.
        game_folder = folder;
        break;
    }

    // The game draws its own cursor.
    hide_system_cursor();
    game_main();
    end_program(0);
}

// The library is tested first, as the other facts mean nothing without it. NT below 5.0 needs only
// interface 2; every other system needs interface 4. So NT 4.0 without interface 2 gives 24, while
// NT 5.0 without interface 4 gives 23.
i16 directx_probe_refusal(const directx_probe_facts &facts)
{
    if (!facts.library_loaded) return ENTRY_NO_LIBRARY;
    if (facts.platform == platform_winnt && facts.version < 5.0f) {
        return facts.has_interface2 ? 0 : ENTRY_NT4_SERVICE_PACK;
    }
    return facts.has_interface4 ? 0 : ENTRY_TOO_OLD;
}

// The player gets the string entry in a message box; the technical reason, if there is one, goes
// to stderr.
[[noreturn]] static void refuse_platform(i16 entry, const char *reason)
{
    show_string_entry(entry);
    if (reason && reason[0]) std::fprintf(stderr, "Kest III: %s\n", reason);
    end_program(1);
}

// Both interface flags come from the one trial context, so once video has started, the outcome
// rests on that context alone; the system version only selects which entry a failure shows.
void probe_directx()
{
    directx_probe_facts facts = {};
    facts.library_loaded = start_video();
    if (!facts.library_loaded) refuse_platform(directx_probe_refusal(facts), get_video_error());
    video_library_loaded = true;

    probe_system_version();
    facts.platform = operating_system_version.platform;
    facts.version = operating_system_version.version;

    // One OpenGL compatibility context serves every display path the game has;
    // the trial window and context are gone before the screen makes its own.
    bool context = probe_window_and_context();
    facts.has_interface2 = context;
    facts.has_interface4 = context;

    i16 entry = directx_probe_refusal(facts);
    if (entry) refuse_platform(entry, context ? nullptr : get_video_error());
}

void free_directx_library()
{
    // The flag makes a second call, or a call without a successful start, do nothing.
    if (!video_library_loaded) return;
    video_library_loaded = false;
    stop_video();
}

void process_system_events()
{
    pump_system_events();
    // Socket events arrive here too, without waiting.
    socket_poll_events(0);
}

void set_arrow_cursor()
{
    set_system_arrow_cursor();
}

// The hooks come first because initialize_kest already runs simulation steps that call through
// them. The probe comes before initialize_kest, so an unusable platform is refused before any
// module starts.
i32 game_main()
{
    // The simulation reaches the screen, the sound and the network through these.
    register_game_hooks();
    probe_directx();
    register_custom_control_types();
    initialize_kest();
    // Start-up has refused already when it could not create its marker.
    if (!error_log_is_open())
        std::fprintf(stderr, "Kest III: couldn't create its log \"kest_log.txt\" in the game folder %s; the game "
                             "runs without it.\n", game_folder.empty() ? "(unknown)" : game_folder.c_str());
    initialize_network_protocols();
    shell_start();
    if (get_command_line_flags() & COMMAND_LINE_NETWORK) build_entry_point_cache();
    // Input is sampled only while the shell loop runs; it is turned off again before the video
    // library is released.
    set_input_sampling_enabled(true);

    while (game_globals && game_globals->shell_state != shell_state_quit) shell_iterate();

    set_input_sampling_enabled(false);
    free_directx_library();
    dispose_opengl_context();
    return 0;
}
