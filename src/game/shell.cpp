#include "game/shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "game/command_line.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "game/lifecycle.h"
#include "game/main.h"
#include "core/players.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/simple_controls.h"
#include "dialogs/loading_progress.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "dialogs/rectangles.h"
#include "interface/camera_transitions.h"
#include "interface/console.h"
#include "interface/epilogue.h"
#include "interface/film_screens.h"
#include "interface/game_interface.h"
#include "interface/game_preferences.h"
#include "interface/input_devices.h"
#include "interface/interface_definition.h"
#include "interface/map_list.h"
#include "interface/mouse_camera.h"
#include "interface/mouse_cursor.h"
#include "interface/observer.h"
#include "interface/options_screen.h"
#include "interface/overhead_map.h"
#include "interface/selection.h"
#include "map_actions/sniffing.h"
#include "net/metaserver.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "platform/events.h"
#include "platform/game_folder.h"
#include "platform/stop_signals.h"
#include "world/collections.h"
#include "render/frame.h"
#include "platform/window.h"
#include "render/main_window.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "sound/movies.h"
#include "sound/sound_manager.h"
#include "world/local_projectile_groups.h"
#include "world/mesh.h"

static const char *const SOURCE = "shell";

shell_trace_procedure shell_trace = nullptr;

static void trace(const char *step, i32 argument = 0)
{
    if (shell_trace) shell_trace(step, argument);
}

// In-game key codes and the action bits the key handler reads.
enum : u16 {
    KEY_GAME_MENU = 0,
    KEY_SLOWER = 1,
    KEY_FASTER = 2,
    KEY_VOLUME_DOWN = 3,
    KEY_VOLUME_UP = 4,
    KEY_PANEL = 5,
    KEY_PANELS = 6,
    KEY_SECOND_PANEL = 7,
    KEY_PLAYER_LIST = 9,
    KEY_ALTERNATE_DRAWING = 10,
    KEY_WATCH_CAMERA = 12,
    KEY_GAME_MENU_TOO = 15,
    KEY_EXIT = 31,
    KEY_HINTS = 67,
    KEY_DEBUG_MODIFIER = 68,
    KEY_DEBUG_DISPLAY = 79,
    KEY_DEBUG_WIN = 96,
    KEY_DEBUG_LOSE = 97,
};
constexpr i32 ACTION_EXIT_FIRST = 43;
constexpr i32 ACTION_EXIT_SECOND = 45;
constexpr i32 ACTION_KEY_MODIFIER = 46;
constexpr u32 CAMERA_WATCHING_OBJECTS = 0x4;

struct slideshow_data {
    i16 collection;  // -1 for none
    i16 picture_count;
    i16 current_picture;
    i32 next_state;
    i32 idle_count;
    i32 delay;       // -1 waits for a click
    i32 frames_per_picture;
    bool open;
    dialog *picture;  // 'imdc'
};

struct catch_up_data {
    bool active;
    u32 recording_length;  // ticks
    observer_position observer;
    char console_text[256];
};

struct main_menu_data {
    bool open;
    bool action_running;
    bool entry_point_cache_built;
    i32 idle_counter;
    u16 fade;
    i16 last_cursor_x, last_cursor_y;
    char version_text[96];
    dialog *buttons;  // 'main'
    dialog *title;    // 'maio'
};

struct shell_globals_data {
    slideshow_data slideshow;
    i32 pending_state;
    game_setup setup;
    game_setup demo_setup;
    catch_up_data catch_up;
    main_menu_data main_menu;
    u32 last_tag_file_check;
    bool alternate_drawing;
    bool debug_display;
    // The menu's music starts once the menu's first frame is up: opening it
    // loads the movie libraries, which the menu need not wait for.
    bool title_music_due;
};

static shell_globals_data shell;

// One input record's time: the input thread queues 30 a second.
constexpr u32 IDLE_PASS_WAIT_MS = 34;

void shell_clear_globals()
{
    std::memset(&shell, 0, sizeof(shell));
    shell.slideshow.collection = -1;
    shell.pending_state = NONE;
    shell.last_tag_file_check = machine_tick_count();
}

static u16 current_state()
{
    return game_globals ? game_globals->shell_state : u16(shell_state_none);
}

void shell_set_next_state(i32 state)
{
    shell.pending_state = state;
}

bool shell_state_change_pending()
{
    return shell.pending_state != NONE;
}

i32 shell_pending_state()
{
    return shell.pending_state;
}

game_setup *get_shell_game_setup()
{
    return &shell.setup;
}

bool is_saved_game_catch_up_active()
{
    return shell.catch_up.active;
}

bool is_game_view_active()
{
    u16 state = current_state();
    return (state == shell_state_main_menu || state == shell_state_game) && game_globals &&
           !(game_globals->flags & GAME_FLAG_NO_GAME_LOADED);
}

static bool direct_game()
{
    return (get_command_line_flags() & COMMAND_LINE_DIRECT_GAME) != 0;
}

// States that clear the world for a screen cannot go on without it.
static void clear_world_or_exit()
{
    trace("initialize_kest_for_new_map", 0);
    if (!initialize_kest_for_new_map(nullptr)) end_program(0);
}

// ---------------------------------------------------------------- slideshow

static void close_slideshow()
{
    if (!shell.slideshow.open) return;
    trace("close_slideshow");
    shell.slideshow.open = false;
    shell.slideshow.collection = -1;
    delete_dialog(shell.slideshow.picture);
    shell.slideshow.picture = nullptr;
}

static void slideshow_handler(dialog *window, i16 item);

static void start_slideshow(tag collection_tag, i32 frames_per_picture, i32 next_state)
{
    slideshow_data &slideshow = shell.slideshow;
    slideshow.next_state = next_state;
    slideshow.frames_per_picture = frames_per_picture;
    slideshow.delay = -1;
    slideshow.idle_count = 0;
    slideshow.current_picture = 0;
    slideshow.picture_count = 0;
    slideshow.collection = -1;
    if (find_tag('.256', collection_tag) != NONE) {
        clear_world_or_exit();
        slideshow.collection = get_collection(collection_tag);
        slideshow.picture_count = get_collection_picture_count(slideshow.collection);
    }
    trace("slideshow", i32(slideshow.picture_count));
    if (slideshow.picture_count > 0) {
        slideshow.open = true;
        if (find_tag('bina', 'imdc') != NONE)
            slideshow.picture = new_dialog('imdc', slideshow_handler, nullptr, 1, DIALOG_DESIGN_UNITS | DIALOG_FIT_BACKGROUND);
        if (slideshow.picture) set_dialog_background(slideshow.picture, slideshow.collection, 0);
        return;
    }
    trace("dispose_kest");
    dispose_kest();
    shell_set_next_state(next_state);
}

// A click on the slideshow's picture ends it with its next state; without its
// dialog any click does.
static bool slideshow_click(const action_queue_record *record)
{
    if (!shell.slideshow.open || shell.slideshow.picture || !test_action_bit(record, primary_click)) return false;
    shell_set_next_state(shell.slideshow.next_state);
    return true;
}

static void slideshow_idle()
{
    slideshow_data &slideshow = shell.slideshow;
    if (!slideshow.open || slideshow.delay == -1) return;
    if (++slideshow.idle_count <= slideshow.delay + slideshow.frames_per_picture) return;
    slideshow.idle_count = 0;
    if (++slideshow.current_picture >= slideshow.picture_count) shell_set_next_state(slideshow.next_state);
    else if (slideshow.picture) set_dialog_background(slideshow.picture, slideshow.collection, slideshow.current_picture);
}

// Item -1 is the idle call, once per input record (frame limit 1).
static void slideshow_handler(dialog *, i16 item)
{
    if (item == NONE) slideshow_idle();
    else shell_set_next_state(shell.slideshow.next_state);
}

// ---------------------------------------------------------------- main menu

bool network_available()
{
    u16 both = COMMAND_LINE_NO_NETWORK_A | COMMAND_LINE_NO_NETWORK_B;
    if ((get_command_line_flags() & both) == both) return false;
    char message[256];
    return check_networking_available(message, i32(sizeof(message)));
}

bool main_menu_is_open()
{
    return shell.main_menu.open;
}

bool main_menu_item_enabled(i16 item)
{
    switch (item) {
    case 1: return !(get_command_line_flags() & COMMAND_LINE_NO_NEW_GAME);
    case 2: return network_available();
    default: return item >= 1 && item <= MAIN_MENU_ITEM_COUNT;
    }
}

static bool demo_behind_menu_wanted()
{
    const game_preferences *preferences = get_game_preferences();
    return !(preferences && (preferences->flags & GAME_PREFERENCE_NO_DEMO));
}

static void show_network_warning()
{
    char message[256];
    game_preferences *preferences = get_game_preferences();
    if (!preferences || !(preferences->flags & GAME_PREFERENCE_NETWORK_WARNING)) return;
    if (network_available()) return;
    check_networking_available(message, i32(sizeof(message)));
    dialog *warning = new_dialog('flen', nullptr, nullptr, NONE, DIALOG_DESIGN_UNITS | DIALOG_CENTRED | DIALOG_FIT_BACKGROUND);
    if (!warning) return;
    set_static_text(warning, 3, message);
    // OK answers both Return and Escape: either only closes the message.
    set_dialog_default_item(warning, 1);
    set_dialog_cancel_item(warning, 1);
    i16 item;
    do {
        item = run_modal_dialog(warning);
    } while (item != 1 && item != 2 && !shell_quit_requested());
    delete_dialog(warning);
    if (item == 2) {
        preferences->flags &= ~GAME_PREFERENCE_NETWORK_WARNING;
        save_game_preferences();
    }
}

// The buttons' shortcut characters, item 1 first.
static constexpr char main_menu_shortcuts[MAIN_MENU_ITEM_COUNT] = {'N', 'G', 'L', 'F', 'P', 'R', 'Q'};
constexpr i16 MAIN_MENU_VERSION_ITEM = 8;
constexpr i16 MAIN_MENU_VERSION_FONT = 4;
constexpr float MAIN_MENU_TITLE_FADE_TIME = 30.0f;
constexpr float MAIN_MENU_TITLE_OPACITY = 0.5f;

static void build_main_menu_dialogs()
{
    main_menu_data &menu = shell.main_menu;
    menu.buttons = new_dialog('main', main_menu_handler, nullptr, 1, DIALOG_DESIGN_UNITS);
    if (menu.buttons) {
        dialog *window = menu.buttons;
        set_dialog_background(window, get_collection('MBG1'), 0);
        set_static_text(window, MAIN_MENU_VERSION_ITEM, menu.version_text);
        set_static_text_style(window, MAIN_MENU_VERSION_ITEM, MAIN_MENU_VERSION_FONT, NONE);
        // Return starts a new game. Escape does nothing here: a player backing out
        // of the screens with Escape must not end the program by one press too
        // many; Quit stays on its button and its key.
        set_dialog_default_item(window, 1);
        for (i16 item = 1; item <= MAIN_MENU_ITEM_COUNT; item++) {
            set_button_picture(window, item, get_collection(tag('MB00' + item)), 0);
            set_dialog_item_enabled(window, item, main_menu_item_enabled(item));
            set_dialog_item_shortcut(window, item, main_menu_shortcuts[item - 1], NONE);
        }
    }
    menu.title = new_dialog('maio', nullptr, nullptr, NONE, DIALOG_DESIGN_UNITS);
    if (menu.title) {
        set_dialog_background(menu.title, get_collection('MTit'), 0);
        set_dialog_fade(menu.title, MAIN_MENU_TITLE_FADE_TIME, MAIN_MENU_TITLE_OPACITY);
    }
}

void open_main_menu()
{
    trace("dispose_kest");
    dispose_kest();
    const game_setup *demo = nullptr;
    if (demo_behind_menu_wanted() && prepare_demo_game_setup(&shell.demo_setup)) demo = &shell.demo_setup;
    if (!shell.main_menu.entry_point_cache_built) {
        build_entry_point_cache();
        shell.main_menu.entry_point_cache_built = true;
    }
    trace("initialize_kest_for_new_map", demo ? 1 : 0);
    bool ready = initialize_kest_for_new_map(demo);
    if (!ready && demo) {
        // The demo is only the menu's backdrop: a demo map that does not load
        // leaves the menu bare instead of ending the program.
        trace("dispose_kest");
        dispose_kest();
        trace("initialize_kest_for_new_map", 0);
        ready = initialize_kest_for_new_map(nullptr);
    }
    if (!ready) end_program(0);

    main_menu_data &menu = shell.main_menu;
    menu.open = true;
    menu.action_running = false;
    menu.idle_counter = 0;
    menu.fade = 0;
    std::snprintf(menu.version_text, sizeof(menu.version_text), "|iVersion 1.1 %s %s |p", __DATE__, __TIME__);
    trace("open_main_menu");
    build_main_menu_dialogs();
    show_network_warning();
    show_network_game_failure();
}

void dispose_main_menu()
{
    if (!shell.main_menu.open) return;
    trace("dispose_main_menu");
    shell.main_menu.open = false;
    delete_dialog(shell.main_menu.buttons);
    delete_dialog(shell.main_menu.title);
    shell.main_menu.buttons = shell.main_menu.title = nullptr;
}

static void start_title_music()
{
    static constexpr const char *titles[] = {"\\movies\\tit1.mp3", "\\movies\\tit2.mp3", "\\movies\\tit3.mp3"};
    play_movie(titles[u32(std::time(nullptr)) % 3], MOVIE_BACKGROUND, true, true);
    set_movie_level(0.2f);
}

static void run_main_menu_action(i16 item)
{
    trace("main_menu_action", item);
    switch (item) {
    case 1:
        start_game_on_mesh(NONE_TAG, false);
        break;
    case 2:
        stop_movie();
        shell_set_next_state(shell_state_multiplayer);
        flush_action_queue();
        break;
    case 3:
        load_saved_game();
        break;
    case 4:
        if (run_film_screen(&shell.setup)) shell_set_next_state(shell_state_game);
        break;
    case 5:
        run_options_screen();
        shell_set_next_state(shell_state_main_menu);
        break;
    case 6:
        stop_movie();
        shell_set_next_state(shell_state_intro_movie);
        break;
    case 7:
        stop_movie();
        shell_set_next_state(shell_state_leaving);
        break;
    default:
        break;
    }
}

void main_menu_click(i16 item)
{
    main_menu_data &menu = shell.main_menu;
    if (menu.action_running || !main_menu_item_enabled(item)) return;
    menu.action_running = true;
    run_main_menu_action(item);
    menu.action_running = false;
    if (network_main_menu_rebuild_requested()) shell_set_next_state(shell_state_main_menu);
}

u16 main_menu_idle()
{
    main_menu_data &menu = shell.main_menu;
    menu.idle_counter++;
    if (demo_behind_menu_wanted() && menu.idle_counter > MAIN_MENU_FADE_DELAY) {
        i32 steps = menu.idle_counter - MAIN_MENU_FADE_DELAY;
        menu.fade = steps < MAIN_MENU_FADE_STEPS ? u16((steps * 65536) / MAIN_MENU_FADE_STEPS) : u16(0xFFFF);
    }
    return menu.fade;
}

void main_menu_mouse_moved()
{
    shell.main_menu.idle_counter = 0;
    shell.main_menu.fade = 0;
}

// Item -1 is the dialog's idle call, once per input record (frame limit 1).
void main_menu_handler(dialog *window, i16 item)
{
    if (item != NONE) {
        main_menu_click(item);
        return;
    }
    u16 fade = main_menu_idle();
    for (i16 button = 1; button <= MAIN_MENU_ITEM_COUNT; button++) set_button_fade(window, button, fade);
}

// ---------------------------------------------------------------- starting games

void start_game_on_mesh(tag mesh_tag, bool now)
{
    trace("prepare_game_setup_for_mesh", i32(mesh_tag));
    if (!prepare_game_setup_for_mesh(&shell.setup, mesh_tag)) return;
    if (now) {
        shell.setup.parameters.head.parameter_flags |= GAME_PARAMETER_RESTORE_VETERANS;
        shell_set_next_state(shell_state_game);
    } else {
        shell_set_next_state(shell_state_new_local_game);
    }
}

void restart_current_map()
{
    start_game_on_mesh(get_loaded_mesh_tag(), true);
}

void begin_saved_game_catch_up(const saved_game_extras *extras)
{
    catch_up_data &catch_up = shell.catch_up;
    catch_up.active = true;
    catch_up.recording_length = extras->recording_length;
    catch_up.observer = {extras->observer_x, extras->observer_y, extras->observer_facing, 0};
    std::snprintf(catch_up.console_text, sizeof(catch_up.console_text), "%s", extras->console_text);
    shell_set_next_state(shell_state_game);
}

void reload_last_saved_game()
{
    saved_game_extras extras = {};
    if (load_last_saved_game(&shell.setup, &extras)) begin_saved_game_catch_up(&extras);
}

void load_saved_game()
{
    saved_game_extras extras = {};
    if (choose_and_load_saved_game(&shell.setup, &extras)) {
        game_preferences *preferences = get_game_preferences();
        if (preferences) preferences->difficulty = extras.difficulty_level;
        begin_saved_game_catch_up(&extras);
    }
    flush_action_queue();
}

bool (*shell_recording_still_playing)() = nullptr;

static bool recording_still_playing()
{
    return shell_recording_still_playing ? shell_recording_still_playing() : !recording_is_not_playing();
}

static bool game_is_over()
{
    return game_globals && (game_globals->game_state == game_state_over || (game_globals->flags & GAME_FLAG_ENDED));
}

void update_game_without_drawing(i16 ticks)
{
    trace("update_game", ticks);
    update_game(ticks);
    // The fires' and the weather's groups keep their time with the game's.
    update_local_projectile_groups_without_drawing(ticks);
}

// Runs the saved game's recording at full speed, muted, before play begins.
static void catch_up_saved_game()
{
    catch_up_data &catch_up = shell.catch_up;
    set_maximum_ticks_per_frame(u16(CATCH_UP_TICKS_PER_CALL));
    trace("set_sound_muted", 1);
    set_sound_muted(true);
    begin_loading_progress(shell.setup.parameters.head.mesh_tag, true);
    bool failed = false;
    while (recording_still_playing()) {
        u32 time_before = game_globals->game_time;
        const recording_globals *recording = get_recording_globals();
        u32 offset_before = recording ? recording->file_offset : 0;
        u32 commands_before = game_globals->command_time;
        update_game_without_drawing(CATCH_UP_TICKS_PER_CALL);
        advance_loading_progress();
        if (!recording_still_playing()) break;
        // A recording that cannot reach its length would replay forever.
        recording = get_recording_globals();
        bool stuck = game_globals->game_time == time_before && game_globals->command_time == commands_before &&
                     (recording ? recording->file_offset : 0) == offset_before;
        if (stuck || (game_is_over() && game_globals->game_time < catch_up.recording_length)) {
            failed = true;
            break;
        }
    }
    // A playback that ended short of the length (a refused or broken block) is no saved game either.
    if (game_globals->game_time < catch_up.recording_length) failed = true;
    trace("set_sound_muted", 0);
    set_sound_muted(false);
    set_maximum_ticks_per_frame(DEFAULT_MAXIMUM_TICKS_PER_FRAME);
    end_loading_progress();
    catch_up.active = false;
    if (failed) {
        report_error(error_data_corrupted, SOURCE, __LINE__,
            "the saved game's recording ended at tick #%u before its length of #%u ticks.",
            game_globals->game_time, catch_up.recording_length);
        shell_set_next_state(shell_state_main_menu);
        return;
    }
    shell.setup.parameters.head.game_kind = game_kind_local;
    game_globals->game_kind = game_kind_local;
    game_globals->real_time_counter = game_globals->command_time;
    set_observer_position(&catch_up.observer);
    set_console_text(catch_up.console_text);
}

static void start_game()
{
    // Ends the previous game's recording; stopping after the new map would
    // end the one just started for this game.
    stop_recording();
    trace("initialize_kest_for_new_map", 1);
    bool loaded = initialize_kest_for_new_map(&shell.setup);
    if (loaded) game_globals->real_time_counter = 0;
    if (!loaded) {
        if (shell.setup.parameters.head.game_kind == game_kind_network)
            report_network_game_failed(shell.setup.parameters.head.mesh_tag);
        shell.catch_up.active = false;
        shell_set_next_state(shell_state_main_menu);
        return;
    }
    if (!shell.catch_up.active) {
        if (game_globals->game_kind == game_kind_network && !start_network_game()) {
            set_console_banner(1);
            handle_error();
            stop_statistics();
            quit_current_game(0);
        }
        game_globals->real_time_counter = 0;
        return;
    }
    catch_up_saved_game();
}

void quit_current_game(i32)
{
    u16 kind = game_globals ? game_globals->game_kind : u16(game_kind_film);
    switch (kind) {
    case game_kind_network:
        log_message(SOURCE, __LINE__, "Quitting networked game...");
        shell_set_next_state(shell_state_network_setup);
        break;
    case game_kind_demo:
        log_message(SOURCE, __LINE__, "Quitting demo...");
        shell_set_next_state(shell_state_main_menu);
        break;
    case game_kind_local:
        log_message(SOURCE, __LINE__, "Quitting single player game...");
        shell_set_next_state(direct_game() ? shell_state_leaving : shell_state_main_menu);
        break;
    default:
        log_message(SOURCE, __LINE__, "Quitting replay...");
        shell_set_next_state(shell_state_main_menu);
        break;
    }
}

void close_shell_in_game_dialogs()
{
    dispose_game_interface();
}

// ---------------------------------------------------------------- states

// The first plugin the setup names, -1 when it names none or is told to use none.
static i16 setup_plugin(const game_setup &setup)
{
    constexpr u32 PARAMETER_NO_PLUGINS = 0x400000;
    constexpr u32 ENCODED_PLUGIN_LIST_OFFSET = 44;
    static_assert(ENCODED_PLUGIN_LIST_OFFSET + ENCODED_PLUGIN_LIST_SIZE <= sizeof(setup.parameters));
    if (setup.parameters.head.parameter_flags & PARAMETER_NO_PLUGINS) return NONE;
    i16 plugins[MAXIMUM_ENCODED_PLUGINS];
    i16 count = 0;
    char missing[256];
    const u8 *list = reinterpret_cast<const u8 *>(&setup.parameters) + ENCODED_PLUGIN_LIST_OFFSET;
    decode_plugin_list(plugins, &count, list, ENCODED_PLUGIN_LIST_SIZE, missing, i32(sizeof(missing)));
    return count > 0 ? plugins[0] : NONE;
}

static void leave_state(u16 state)
{
    trace("leave", state);
    switch (state) {
    case shell_state_slideshow:
        close_slideshow();
        trace("dispose_kest");
        dispose_kest();
        break;
    case shell_state_main_menu:
        dispose_main_menu();
        trace("dispose_kest");
        dispose_kest();
        break;
    case shell_state_game:
    case shell_state_multiplayer:
    case shell_state_modal_screen:
    case shell_state_network_setup:
    case shell_state_new_local_game:
    case shell_state_epilogue:
    case shell_state_intro_movie:
        trace("dispose_kest");
        dispose_kest();
        break;
    case shell_state_end_slideshow:
    case shell_state_leaving:
    case shell_state_waiting_for_data:
        close_slideshow();
        break;
    default:
        break;
    }
}

// Without its data the game can show nothing, not even the picture that asks
// for the disc: say where it looked and what it did not find.
static void report_missing_game_data()
{
    char game_folder[1024];
    check_game_folder(game_folder, sizeof(game_folder));
    char places[600], missing[256];
    describe_base_file_search(game_folder, places, i32(sizeof(places)), missing, i32(sizeof(missing)));
    char text[1200];
    std::snprintf(text, sizeof(text), "Kest III found no game data: it looked in %s; missing: %s.", places, missing);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    log_message(SOURCE, __LINE__, "%s", text);
}

static void enter_state(u16 state, u16)
{
    trace("enter", state);
    const game_setup &setup = shell.setup;
    switch (state) {
    case shell_state_slideshow:
        start_slideshow('InCD', 30,
            game_preferences_want_intro_movie() ? shell_state_intro_movie : shell_state_main_menu);
        break;
    case shell_state_main_menu:
        open_main_menu();
        shell.title_music_due = true;
        break;
    case shell_state_game:
        start_game();
        break;
    case shell_state_end_slideshow:
        start_slideshow('inee', 15, shell_state_main_menu);
        break;
    case shell_state_leaving:
        stop_movie();
        shell_set_next_state(shell_state_quit);
        break;
    case shell_state_quit:
        stop_movie();
        request_recording_snapshot();
        break;
    case shell_state_multiplayer: {
        dispose_main_menu();
        trace("dispose_kest");
        dispose_kest();
        clear_world_or_exit();
        game_setup previous_setup = shell.setup;
        i16 result = run_multiplayer_front_end(&shell.setup, &previous_setup);
        trace("run_multiplayer_front_end", result);
        if (result == 2) shell_set_next_state(shell_state_game);
        else if (result == 3) shell_set_next_state(shell_state_leaving);
        else shell_set_next_state(direct_game() ? shell_state_leaving : shell_state_main_menu);
        break;
    }
    case shell_state_modal_screen:
        run_paged_modal_screen();
        if (!shell_state_change_pending()) shell_set_next_state(shell_state_main_menu);
        break;
    case shell_state_network_setup:
        clear_world_or_exit();
        // A network game leaves the shell only once it was played (or failed
        // to start, which still takes the others through the end barrier).
        if (return_from_network_game(&shell.setup, 1, false)) shell_set_next_state(shell_state_game);
        else shell_set_next_state(direct_game() ? shell_state_leaving : shell_state_main_menu);
        break;
    case shell_state_new_local_game: {
        clear_world_or_exit();
        if (setup.parameters.head.game_kind != game_kind_local) {
            shell_set_next_state(shell_state_game);
            break;
        }
        // The mesh header the screen reads may live in the setup's plugin.
        i16 plugin = setup_plugin(setup);
        bool opened = plugin != NONE && open_plugin(plugin);
        if (opened) trace("open_plugin", plugin);
        run_pre_game_screen(setup.parameters.head.mesh_tag);
        if (opened) {
            trace("close_plugin");
            close_plugin();
        }
        shell_set_next_state(shell_state_game);
        break;
    }
    case shell_state_epilogue:
        trace("initialize_kest_for_new_map", 0);
        if (initialize_kest_for_new_map(nullptr) && setup.parameters.head.game_kind == game_kind_local)
            run_mesh_epilogue(setup.parameters.head.mesh_tag);
        // The epilogue screen chooses what follows; without one the game is left as if quit.
        if (!shell_state_change_pending()) shell_set_next_state(direct_game() ? shell_state_leaving : shell_state_main_menu);
        break;
    case shell_state_intro_movie:
        trace("initialize_kest_for_new_map", 0);
        if (initialize_kest_for_new_map(nullptr)) {
            play_movie("\\movies\\intro.mov", MOVIE_SKIPPABLE, false, false);
            flush_action_queue();
            clear_screen();
            swap_screen_buffers();
            clear_screen();
        }
        shell_set_next_state(shell_state_main_menu);
        break;
    case shell_state_waiting_for_data:
        report_missing_game_data();
        start_slideshow('InCD', 15, shell_state_leaving);
        break;
    default:
        break;
    }
}

static void check_for_tag_files()
{
    u32 now = machine_tick_count();
    if (u32(now - shell.last_tag_file_check) <= TAG_FILE_CHECK_INTERVAL) return;
    if (!(get_command_line_flags() & COMMAND_LINE_NETWORK)) {
        if (check_tag_files_present()) {
            compute_tag_files_checksum();
            shell_set_next_state(game_preferences_want_intro_movie() ? shell_state_intro_movie : shell_state_main_menu);
        } else {
            shell.slideshow.idle_count = 0;
        }
    } else {
        shell_set_next_state(shell_state_multiplayer);
    }
    shell.last_tag_file_check = now;
}

static void apply_pending_state()
{
    if (!game_globals) return;
    if (current_state() == shell_state_waiting_for_data) check_for_tag_files();
    while (shell_state_change_pending()) {
        u16 next = u16(shell.pending_state);
        shell.pending_state = NONE;
        u16 previous = game_globals->shell_state;
        game_globals->shell_state = next;
        if (next != shell_state_main_menu) fade_out_movie();
        // A screen that opened a plugin changed the mounted set.
        if (tag_files_remount_wanted()) {
            trace("tag_files_open");
            tag_files_open(false, nullptr, 0, NONE);
        }
        leave_state(previous);

        display_settings before, after;
        get_display_settings(&before);
        apply_screen_preferences();
        get_display_settings(&after);
        if (std::memcmp(&before, &after, sizeof(before)) != 0) {
            set_screen_mode(after.device, after.mode);
            create_opengl_context();
        }
        enter_state(next, previous);
        // The new state's screen is shown at once, whatever it put up.
        request_frame();
    }
}

// A stop signal, or the window's close button, ends the game as its own quit
// does: the state that holds a game is left (the film gets its last block and
// length), then the exit handlers save the preferences and remove the marker.
// Every pass asks, the main loop's and those of modal dialogs alike.
static void quit_on_stop_signal()
{
    static bool logged = false;
    i32 signal_number = stop_signal_received();
    bool closed = window_close_requested();
    if (!signal_number && !closed) return;
    if (!logged) {
        logged = true;
        if (signal_number) log_message(SOURCE, __LINE__, "Quitting on %s...", stop_signal_name(signal_number));
        else log_message(SOURCE, __LINE__, "Quitting: the window was closed...");
    }
    // Asked again at every pass, so that no later request can take its place.
    shell_set_next_state(shell_state_quit);
}

bool shell_quit_requested()
{
    // Loops of their own (a movie, a scrolling text) pump events without a shell pass.
    quit_on_stop_signal();
    return shell.pending_state == shell_state_quit || (game_globals && game_globals->shell_state == shell_state_quit);
}

i32 shell_iterate()
{
    process_system_events();
    quit_on_stop_signal();
    apply_pending_state();
    i32 records = process_action_queue();
    shell_update_frame(records);
    shell_rest_after_pass(records);
    return handle_error();
}

void shell_rest_after_pass(i32 elapsed_records)
{
    // Until frames are paced by the display, a pass with no input record has
    // nothing new to draw (no tick ran, no input came; only a movie keeps its
    // own clock): wait for the next record or event instead of spinning. The
    // game's time comes from the records and does not change. Without the
    // wait a pass that draws nothing takes microseconds, and a loop of them
    // would spin through thousands between two records.
    if (elapsed_records == 0 && !movie_asks_for_frame() && !shell_state_change_pending())
        wait_for_input(IDLE_PASS_WAIT_MS);
}

// ---------------------------------------------------------------- frame

// The overlay as drawn: the dialogs' idle and fades have run for the pass.
static void draw_overlay_after_idle()
{
    draw_game_interface();
    update_console_overlay();
    redraw_dirty_dialogs();
    opengl_begin_overlay(get_screen_width(), get_screen_height());
    draw_dialog_bitmaps();
    opengl_end_overlay();
    // The key help is read over all the rest: the bars and dialogs would hide its cells.
    draw_key_help(get_screen_bitmap());
    draw_mouse_cursor();
}

void shell_draw_interface_frame()
{
    idle_dialogs();
    update_dialog_animations();
    draw_overlay_after_idle();
    opengl_end_frame();
}

static bool any_dialog_shown()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (window->state_flags & DIALOG_STATE_SHOWN) return true;
    return false;
}

// Whether this pass draws a frame. A game view, or the world behind the
// menu, moves with the input records: a record is a tick of game time and a
// step of the clock that times the console's fades, blinks and timed
// messages and the camera's moves, so a pass that drained a record draws.
// A screen without a world changes only when something says so: input or a
// window event (the cursor follows the pointer at once, hover and typing
// show; an exposed or resized window is filled), a dialog changed by its idle
// (a caret's blink, a list that filled) or from outside, a dialog's fade, a
// new state's screen or context, a movie (which keeps its own clock). Any
// other pass has nothing new to show, and an idle menu swaps no frames. When
// no input thread paces the loop (a tool, a test driving passes) every pass
// draws, as nothing else would. Every source is asked, so that none keeps a
// want that was met by another's frame.
static bool pass_wants_frame(i32 records, bool world_moves)
{
    bool wanted = records > 0 && world_moves;
    wanted = take_frame_wanting_events() || wanted;
    wanted = take_frame_request() || wanted;
    wanted = dialogs_want_frame() || wanted;
    return wanted || movie_asks_for_frame() || !input_sampling_active();
}

void shell_update_frame(i32 elapsed_records)
{
    idle_metaserver_client();
    update_movie();

    bool alternate = is_keyboard_key_down(KEY_ALTERNATE_DRAWING);
    if (alternate != shell.alternate_drawing) {
        shell.alternate_drawing = alternate;
        set_screen_alternate_drawing(alternate);
        request_frame();
    }

    i32 n = elapsed_records;
    if (is_game_view_active() && n > 0) {
        trace("update_game", n);
        update_game(i16(n > 0x7FFF ? 0x7FFF : n));
    } else {
        n = 0;
    }

    if (shell.slideshow.open && !shell.slideshow.picture) slideshow_idle();
    // The dialogs' controls idle on every pass (lists fill, text scrolls,
    // carets blink); what they change asks for the frame.
    idle_dialogs();
    update_dialog_animations();

    u16 state = current_state();
    if (state == shell_state_modal_dialog && game_globals) state = game_globals->return_state;
    const bool world = game_globals && (state == shell_state_game || (state == shell_state_main_menu &&
                                                                     !(game_globals->flags & GAME_FLAG_NO_GAME_LOADED)));
    if (pass_wants_frame(elapsed_records, world || is_game_view_active())) {
        if (world) {
            // The watching camera glides a step a frame.
            move_object_watching_camera_if_active();
            static render_view view;
            build_observer_view(&view, i16(n));
            render_frame(&view);
            update_recording_snapshot();
        }

        bool shown = any_dialog_shown();
        // Without a world behind them the dialogs draw over a cleared frame.
        if (!world && shown) clear_window_buffers();
        // The movie fills the screen; dialogs and the cursor still draw over it.
        if (movie_window_active()) draw_movie_frame();
        draw_overlay_after_idle();
        if (is_game_view_active() || world || shown || movie_asks_for_frame()) opengl_end_frame();
    }

    if (shell.title_music_due) {
        shell.title_music_due = false;
        if (current_state() == shell_state_main_menu) start_title_music();
    }

    update_sound_manager(i16(n));
    handle_error();
}

// ---------------------------------------------------------------- input

static bool local_team_exists()
{
    return local_team_index != NONE;
}

static void toggle_watching_camera()
{
    set_camera_transition_flags(get_camera_transition_flags() ^ CAMERA_WATCHING_OBJECTS);
    bool on = (get_camera_transition_flags() & CAMERA_WATCHING_OBJECTS) != 0;
    game_preferences *preferences = get_game_preferences();
    if (preferences) preferences->flags ^= GAME_PREFERENCE_WATCH_CAMERA;
    i16 list = get_string_list('inct');
    set_hud_centered_message(get_string_from_list(list, 0), get_string_from_list(list, on ? 1 : 2), 15);
}

static bool watching_camera_allowed()
{
    if (!game_globals) return false;
    if (game_globals->game_kind == game_kind_film) return true;
    if (game_globals->game_kind != game_kind_network) return false;
    if (!local_team_exists()) return true;
    const team_data *team = get_team_data(local_team_index);
    return team && (team->flags & 0x1);
}

bool handle_in_game_key(action_queue_record *record)
{
    if (!record || record->key_code == NO_KEY_CODE) return false;
    bool modifier = test_action_bit(record, ACTION_KEY_MODIFIER);
    bool in_game = current_state() == shell_state_game;
    u16 kind = game_globals ? game_globals->game_kind : u16(game_kind_film);
    bool debug_held = is_keyboard_key_down(KEY_DEBUG_MODIFIER);
    switch (record->key_code) {
    case KEY_GAME_MENU:
    case KEY_GAME_MENU_TOO:
        if (!in_game) return false;
        trace("open_game_menu");
        return open_game_menu();
    case KEY_SLOWER:
    case KEY_FASTER:
        if (!is_game_view_active()) return false;
        change_game_speed(record->key_code == KEY_FASTER, modifier);
        return true;
    case KEY_VOLUME_DOWN:
        adjust_sound_volume(modifier ? 2 : 1);
        trace("adjust_sound_volume", modifier ? 2 : 1);
        return true;
    case KEY_VOLUME_UP:
        adjust_sound_volume(modifier ? 3 : 0);
        trace("adjust_sound_volume", modifier ? 3 : 0);
        return true;
    case KEY_PANEL:
        if (!in_game) return false;
        toggle_interface_panel(0);
        shell_draw_interface_frame();
        return true;
    case KEY_PANELS:
        if (!in_game) return false;
        if (modifier) toggle_interface_panel(0);
        else step_interface_panels();
        shell_draw_interface_frame();
        return true;
    case KEY_SECOND_PANEL:
        if (!in_game || (game_globals->flags & GAME_FLAG_OUT_OF_SYNC)) return false;
        toggle_interface_panel(1);
        shell_draw_interface_frame();
        return true;
    case KEY_PLAYER_LIST:
        if (kind != game_kind_network || !local_team_exists()) return false;
        open_network_player_list_panel();
        return true;
    case KEY_WATCH_CAMERA:
        if (!in_game || !watching_camera_allowed()) return false;
        toggle_watching_camera();
        return true;
    case KEY_EXIT:
        if (!test_action_bit(record, ACTION_EXIT_FIRST) || !test_action_bit(record, ACTION_EXIT_SECOND)) return false;
        if (kind == game_kind_network && get_team_count() >= 2) {
            if (!is_game_view_active() || !test_action_bit(record, ACTION_EXIT_FIRST)) return false;
            trace("open_game_menu");
            return open_game_menu();
        }
        trace("exit", 0);
        end_program(0);
    case KEY_HINTS:
        if (!in_game) return false;
        open_hints_dialog();
        return true;
    case KEY_DEBUG_DISPLAY:
        if (!debug_held) return false;
        shell.debug_display = !shell.debug_display;
        return true;
    case KEY_DEBUG_WIN:
    case KEY_DEBUG_LOSE:
        if (!debug_held || kind != game_kind_local || !game_globals) return false;
        game_globals->winning_team = record->key_code == KEY_DEBUG_WIN ? 1 : 0;
        end_game(1);
        if (record->key_code == KEY_DEBUG_LOSE) game_globals->result = 1;
        return true;
    default:
        return false;
    }
}

void handle_game_input_record(action_queue_record *record)
{
    if (shell.main_menu.open &&
        (record->cursor_x != shell.main_menu.last_cursor_x || record->cursor_y != shell.main_menu.last_cursor_y)) {
        shell.main_menu.last_cursor_x = record->cursor_x;
        shell.main_menu.last_cursor_y = record->cursor_y;
        main_menu_mouse_moved();
    }
    if (handle_in_game_key(record) || slideshow_click(record) || dispatch_dialog_event(record)) return;
    if (!is_game_view_active()) return;
    rectangle view;
    get_game_view_rectangle(&view);
    update_mouse_camera_control(record, view.left, view.top, &view, true, get_camera_transition_flags());
    sniff_player_input(record);
    if (!overhead_map_handle_input(record)) update_selection(record);
}

void toggle_overhead_map(i16 mode)
{
    switch (mode) {
    case 0: set_overhead_map_open(!overhead_map_is_open()); break;
    case 1: set_overhead_map_open(true); break;
    case 2: set_overhead_map_open(false); break;
    default: break;
    }
}
