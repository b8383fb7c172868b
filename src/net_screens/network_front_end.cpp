/*
 * Runs the multiplayer front end as a small screen machine built on one shared state record.
 * Dialogs and handlers ask for a screen with request_screen; run_multiplayer_screens takes the
 * request and hands it to the matching records of the handler list, which open dialogs, log in,
 * start a game or request the next screen. The three entries reset most of the state, register the
 * handlers, request a first screen and loop over idle_lobby until the exit word is set. An exit
 * word of 2 means that a game has been set up, while 1 leaves the front end. Handlers may run the
 * machine again from inside themselves, so a request is cleared before it is acted on.
 */
#include "net_screens/network_front_end.h"

#include <cstdio>
#include <cstring>

#include "core/game_data.h"
#include "game/main.h"
#include "core/players.h"
#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/buttons.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_controls.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/map_list.h"
#include "net/game_records.h"
#include "net_screens/gathering.h"
#include "net/lan_browser.h"
#include "net_screens/lobby_screen.h"
#include "net_screens/login_dialogs.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_rooms.h"
#include "net/network_game.h"
#include "net_screens/network_game_start.h"
#include "net/networking_library.h"
#include "net/networking_preferences.h"
#include "net/transport.h"
#include "world/collections.h"

// A macro and not a function, so that __LINE__ is the line of the call being logged.
#define FRONT_END_LOG(...) log_message("multiplayer_ui", __LINE__, __VA_ARGS__)

namespace {

constexpr tag BACKDROP_DIALOG = 'diba', TITLE_DIALOG = 'muti', TOP_BAR_DIALOG = 'toba';
constexpr tag BACKDROP_ART = 'inmu', TITLE_ART = 'inmt', TOP_BAR_ART = 'inmv';
constexpr tag FRONT_END_STRINGS = 'mult', ROOM_STRINGS = 'JMct', LOGIN_FAILURE_STRINGS = 'JMpu';
// The demo's backdrop and bar pictures are small: each is stretched over its
// dialog; the title's strip keeps its own size.
constexpr u32 BACKDROP_FLAGS = 0x500 | DIALOG_FIT_BACKGROUND, TITLE_FLAGS = 0x500;
constexpr u32 TOP_BAR_FLAGS = 0x301 | DIALOG_FIT_BACKGROUND;
constexpr i16 TOP_BAR_GAME_FINDER = 1, TOP_BAR_LOCAL_NETWORK = 2, TOP_BAR_LEAVE = 3;
// Both are sent with screen -1, which matches the any-screen record alone and leaves the current
// screen as it was.
constexpr u32 LAN_BROWSING_ON_CALL = 0x20200000, LAN_BROWSING_OFF_CALL = 0x22000000;
constexpr u32 BACK_TO_LOGIN = 0x90000000;
constexpr i32 APPEARANCE_SIZE = 132;  // record offset 28 to the local player's offset 40
constexpr i32 CONFIG_TEXT_LIMIT = 1024;

// The single instance outlives a run of the front end. run_front_end resets the mode, flags,
// requests and lobby pointers but not in_game or the game records, so a finder game can still be
// left properly after it has been played.
struct front_end_state {
    // One slot, not a queue: a second request made before the first is taken replaces it.
    i16 requested_screen = SCREEN_NONE;
    u32 request_flags = 0;
    i16 current_screen = -1;
    screen_change_handler *handlers = nullptr;
    // -1 until a side is entered; enter_side reads that as the sign that the backdrop and top bar
    // may have to be opened.
    i16 mode = -1;
    u32 flags = 0;
    // Zero keeps the loop of run_front_end going; any other value ends it and becomes its result.
    i32 exit_word = 0;
    game_setup *setup = nullptr;
    network_game_record current_game = {};
    network_game_record selected_game = {};
    char password[FRONT_END_PASSWORD_SIZE] = {};
    u32 in_game = 0;
    char room_name[32] = {};
    dialog *lobby[LOBBY_DIALOG_SLOTS] = {};
    dialog *join = nullptr;
    dialog *login = nullptr;
    dialog *backdrop[2] = {};
    dialog *top_bar = nullptr;
    network_player_data local_player = {};
    network_game_record *host_copy = nullptr;  // allocated when hosting starts, shared with the gathering
    orbhaven_preferences *login_record = nullptr;  // loaded at entry; a fresh get re-reads the stored one
};
front_end_state state;

// Gives an empty string when the list or the string is absent, so callers can pass the result
// straight to a format.
const char *front_end_string(tag list, i32 index)
{
    if (find_tag('stli', list) == NONE) return "";
    const char *text = get_string_from_list(get_string_list(list), index);
    return text ? text : "";
}

// Looks the pointer up among the open dialogs before reading through it, so a stored pointer whose
// dialog is gone gives false. A dialog still listed but marked deleted counts as closed too.
bool dialog_open(dialog *window)
{
    if (!window) return false;
    for (dialog *open = get_first_dialog(); open; open = open->next)
        if (open == window) return !open->deleted;
    return false;
}

void fade_out(dialog *window)
{
    if (dialog_open(window)) fade_out_dialog(window);
}

// Clears the stored pointer even when the dialog was already gone, so no stale address stays in
// the state.
void delete_if_open(dialog **window)
{
    if (dialog_open(*window)) delete_dialog(*window);
    *window = nullptr;
}

i16 collection_of(tag art) { return find_tag('.256', art) != NONE ? get_collection(art) : i16(NONE); }

// Returns null when the dialog's tag is absent or the dialog can't be created. Absent art is no
// failure: the window then opens without a background picture.
dialog *open_full_screen(tag dialog_tag, tag art, u32 flags)
{
    if (find_tag('bina', dialog_tag) == NONE) return nullptr;
    dialog *window = new_dialog(dialog_tag, nullptr, nullptr, i16(NONE), flags);
    if (!window) return nullptr;
    i16 collection = collection_of(art);
    if (collection != NONE) set_dialog_background(window, collection, 0);
    return window;
}

// Opens just the windows that aren't open, so calling it again is harmless and also replaces one
// that has been closed.
void open_backdrop()
{
    if (!dialog_open(state.backdrop[0]))
        state.backdrop[0] = open_full_screen(BACKDROP_DIALOG, BACKDROP_ART, BACKDROP_FLAGS);
    if (!dialog_open(state.backdrop[1])) {
        state.backdrop[1] = open_full_screen(TITLE_DIALOG, TITLE_ART, TITLE_FLAGS);
        if (state.backdrop[1]) state.backdrop[1]->fade_delay = 0;
    }
}

void open_top_bar()
{
    if (dialog_open(state.top_bar) || find_tag('bina', TOP_BAR_DIALOG) == NONE) return;
    state.top_bar = new_dialog(TOP_BAR_DIALOG, handle_top_bar_item, nullptr, i16(NONE), TOP_BAR_FLAGS);
    if (!state.top_bar) return;
    i16 collection = collection_of(TOP_BAR_ART);
    if (collection != NONE) {
        set_dialog_background(state.top_bar, collection, 0);
        set_button_picture(state.top_bar, TOP_BAR_GAME_FINDER, collection, 1);
        set_button_picture(state.top_bar, TOP_BAR_LOCAL_NETWORK, collection, 4);
        set_button_picture(state.top_bar, TOP_BAR_LEAVE, collection, 7);
    }
    set_button_text(state.top_bar, TOP_BAR_LOCAL_NETWORK, front_end_string(FRONT_END_STRINGS, 1));
    set_button_text(state.top_bar, TOP_BAR_LEAVE, front_end_string(FRONT_END_STRINGS, 2));
}

// Takes everything down at once, without the fades that close_front_end_dialogs does first, and
// leaves the pointers null.
void delete_all_front_end_dialogs()
{
    delete_if_open(&state.login);
    delete_lobby_dialogs();
    delete_if_open(&state.join);
    delete_if_open(&state.top_bar);
    delete_if_open(&state.backdrop[1]);
    delete_if_open(&state.backdrop[0]);
}

orbhaven_preferences *login_record() { return get_front_end_login_record(); }

// Remembers the side last entered. run_front_end saves the record on leaving and reads this field
// to choose the first screen on the next entry from the main menu.
void set_record_side(u16 side)
{
    if (orbhaven_preferences *record = login_record()) record->front_end_side = side;
}

}  // namespace

// Copies 132 bytes as one block: record offsets 28 to 159 land on player offsets 40 to 171. The
// two structures must keep these ranges laid out alike, because no field is named here. Without a
// record the player is left unchanged.
void copy_appearance_from_record()
{
    orbhaven_preferences *record = login_record();
    if (!record) return;
    std::memcpy(reinterpret_cast<u8 *>(&state.local_player) + 40, reinterpret_cast<const u8 *>(record) + 28,
                APPEARANCE_SIZE);
}

namespace {

// The low byte of value becomes the high byte of the player's flags and the low byte is kept:
// flags 0x0203 with value 1 become 0x0103. Nothing is sent when the packed data has no length.
void send_player_data(u32 value)
{
    u8 data[METASERVER_USER_DATA_SIZE];
    orbhaven_preferences *record = login_record();
    state.local_player.flags = u16((state.local_player.flags & 0xFF) | (value & 0xFF) << 8);
    i32 length = build_metaserver_player_data(data, state.local_player, record ? u16(record->logo_index) : 0);
    if (length > 0) set_metaserver_player_data(data, length);
}

// Leaving a game-finder game: the lobby forgets it and the service hears of it.
void leave_finder_game()
{
    // Reverses what run_connecting_screen announced before the game: player state true, value 1
    // and in_game 1 go back to false, 0 and 0.
    set_metaserver_player_state(false);
    send_player_data(0);
    clear_metaserver_lobby_tables();
    send_leave();
    state.in_game = 0;
}

// Runs the screen machine at once, so a request pending after the tab change is handled before the
// caller goes on, and can't be overwritten by the caller's next one.
void show_lobby_panel(i16 tab)
{
    show_tab_panel(tab);
    run_multiplayer_screens();
}

void hide_lobby_tab(i32 slot)
{
    if (dialog_open(state.lobby[slot])) show_dialog(state.lobby[slot], false);
}

// The room entered, in the tab and the chat, with string n of 'JMct'.
void announce_current_room(i32 string)
{
    // An empty slot or a room without a name ends the announcement here, leaving the tab, the
    // stored name and the chat as they were.
    i32 slot = get_current_room_slot();
    const char *name = room_exists(slot) ? get_room_name(slot) : nullptr;
    if (!name) return;
    char line[256];
    tag_text_argument argument = {name, 0};
    format_tag_text(line, sizeof line, front_end_string(ROOM_STRINGS, string), &argument, 1);
    std::snprintf(state.room_name, sizeof state.room_name, "%s", name);
    if (dialog_open(state.lobby[0])) set_button_text(state.lobby[0], 5000, state.room_name);
    show_tab_panel(5);
    post_lobby_chat_line(line);
}

// ---- the handlers

void switch_multiplayer_side(i16, i16, u32 flags)
{
    // The tests are independent, so one call can leave the finder and change LAN browsing. Off
    // comes before on: with both bits set, browsing ends up on.
    if (flags & (SCREEN_LEAVE_GAME_FINDER_A | SCREEN_LEAVE_GAME_FINDER_B)) leave_game_finder();
    if (flags & SCREEN_LAN_BROWSING_OFF) set_lan_browser(false);
    if (flags & SCREEN_LAN_BROWSING_ON) set_lan_browser(true);
}

// Steps shared by the two sides' first screens, up to the side's own dialog.
void enter_side(i16 from, i16 side)
{
    fade_out(state.join);
    delete_if_open(&state.join);
    delete_if_open(&state.login);
    delete_lobby_dialogs();
    // Moving from one side to the other keeps the backdrop and bar on screen; they are opened here
    // when coming from any other mode. The caller must therefore set the new mode after this call,
    // not before.
    if (state.mode != FRONT_END_MODE_GAME_FINDER && state.mode != FRONT_END_MODE_LOCAL_NETWORK) {
        open_backdrop();
        wait_for_dialog_animations();
        open_top_bar();
    }
    set_side_buttons(side);
    // Connecting closes these windows, so coming back from it opens whichever are missing, even if
    // the mode already names a side.
    if (from == SCREEN_CONNECTING) {
        open_backdrop();
        open_top_bar();
    }
}

void enter_game_finder_screen(i16 from, i16 to, u32 flags)
{
    enter_side(from, 0);
    state.mode = FRONT_END_MODE_GAME_FINDER;
    run_account_dialog(to, (flags & SCREEN_FADE_IN) != 0, 0);
    set_record_side(0);
}

void enter_local_network_screen(i16 from, i16 to, u32 flags)
{
    enter_side(from, 1);
    // Reaches switch_multiplayer_side alone. The nested call passes -1, so the screen now being
    // entered isn't disturbed.
    call_screen_change_handlers(-1, LAN_BROWSING_ON_CALL);
    state.mode = FRONT_END_MODE_LOCAL_NETWORK;
    run_join_by_ip_dialog(to, (flags & SCREEN_FADE_IN) != 0, 0);
    set_record_side(1);
}

// True from the gathering means a game is to start; exit word 2 then ends the loop, and the
// callers return without disposing of the network game.
void run_gathering_after_start()
{
    if (run_gathering_screen(state.setup, &state.current_game, 1, false)) state.exit_word = 2;
}

// One screen serves three steps, told apart by the mode: finder to lobby, local network to local
// game, lobby to finder game. The mode is moved on first, and the block for the new mode then does
// the work.
void run_connecting_screen(i16, i16, u32)
{
    if (state.mode == FRONT_END_MODE_GAME_FINDER) state.mode = FRONT_END_MODE_LOBBY;
    else if (state.mode == FRONT_END_MODE_LOCAL_NETWORK) state.mode = FRONT_END_MODE_LOCAL_GAME;
    else if (state.mode == FRONT_END_MODE_LOBBY) state.mode = FRONT_END_MODE_FINDER_GAME;

    if (state.mode == FRONT_END_MODE_LOBBY) {
        // The mode must already be the lobby's here, since that is what makes
        // close_front_end_dialogs switch LAN browsing off. It also rebuilds the lobby dialogs, and
        // so comes before the chat line.
        close_front_end_dialogs();
        state.flags = 0;
        post_lobby_chat_line("Connecting to Orbhaven");
        show_lobby_panel(1);
        show_lobby_panel(4);
        request_screen(SCREEN_LOG_IN, SCREEN_DRAW_BEFORE);
        // Runs the login inside this handler, together with the screens it requests in turn, so
        // the outcome is known on the next line. That test also covers a login that gave up
        // without requesting a screen.
        run_multiplayer_screens();
        if (!is_metaserver_game()) request_screen(SCREEN_LOGIN, BACK_TO_LOGIN);
        return;
    }
    if (state.mode == FRONT_END_MODE_LOCAL_GAME) {
        // Browsing stops while a game is hosted or joined and resumes below unless the gathering
        // led to a start.
        set_lan_browser(false);
        bool started = start_or_join_network_game(true);
        if (started) {
            close_front_end_dialogs();
            state.flags |= FRONT_END_IN_GATHERING;
            run_gathering_after_start();
            if (state.exit_word == 2) return;
        }
        set_lan_browser(true);
        withdraw_current_game();
        withdraw_and_dispose_network_game();
        // Cleared after the disposal, because withdraw_and_dispose_network_game reads the hosting
        // bit.
        state.flags &= ~(FRONT_END_HOSTING | FRONT_END_IN_GATHERING);
        // A start that got as far as the gathering has closed the side's dialogs, so the screen
        // must be entered again. After a failed start they are still up, and stepping the mode
        // back is enough.
        if (started) request_screen(SCREEN_LOCAL_NETWORK, SCREEN_FADE_IN);
        else state.mode = FRONT_END_MODE_LOCAL_NETWORK;
        return;
    }
    if (state.mode == FRONT_END_MODE_FINDER_GAME) {
        // The service is told before the start is tried; if no game comes of it, leave_finder_game
        // below takes this back.
        send_player_data(1);
        set_metaserver_player_state(true);
        state.in_game = 1;
        bool started = start_or_join_network_game(false);
        if (started) {
            close_front_end_dialogs();
            // Keeps the hosting bit alone from the old flags, so pane bits don't outlive the
            // dialogs just closed.
            state.flags = (state.flags & FRONT_END_HOSTING) | FRONT_END_IN_GATHERING;
            run_gathering_after_start();
            if (state.exit_word == 2) return;
        }
        withdraw_current_game();
        withdraw_and_dispose_network_game();
        leave_finder_game();
        state.flags &= ~(FRONT_END_HOSTING | FRONT_END_IN_GATHERING);
        if (started) request_screen(SCREEN_RETURN_TO_LOBBY, SCREEN_FADE_IN);
        else state.mode = FRONT_END_MODE_LOBBY;
    }
}

// Reopens the gathering after a local game. With the session still open it carries on in it, as
// host or guest; otherwise two chat lines are posted and the gathering runs without a session.
void return_to_gathering_screen(i16, i16, u32)
{
    delete_all_front_end_dialogs();
    build_lobby_dialogs();
    state.mode = FRONT_END_MODE_LOCAL_GAME;
    bool session_open = (state.flags & FRONT_END_SESSION_WAS_OPEN) != 0;
    if (session_open) {
        state.flags |= FRONT_END_IN_GATHERING | FRONT_END_BACK_AFTER_GAME;
        // run_front_end has reset the flags, so the hosting bit is worked out again from the
        // network game.
        if (is_network_host()) state.flags |= FRONT_END_HOSTING;
    } else {
        state.flags |= FRONT_END_BACK_AFTER_GAME;
        post_lobby_chat_line(get_networking_string(22));
        post_lobby_chat_line(get_networking_string(23));
    }
    if (run_gathering_screen(state.setup, &state.current_game, session_open, true)) {
        state.exit_word = 2;
        return;
    }
    // The gathering ended without a new game. Word 1 ends this run, after which
    // return_from_network_game may still try the game finder.
    state.exit_word = 1;
    withdraw_current_game();
    withdraw_and_dispose_network_game();
    state.flags &= ~(FRONT_END_HOSTING | FRONT_END_IN_GATHERING);
}

void run_returning_screen(i16, i16, u32)
{
    fade_out(state.top_bar);
    fade_out(state.login);
    delete_if_open(&state.login);
    delete_lobby_dialogs();
    delete_if_open(&state.top_bar);
    delete_if_open(&state.backdrop[1]);
    delete_if_open(&state.backdrop[0]);
    // Rebuilt before the chat line below, which goes into the new dialogs.
    build_lobby_dialogs();
    state.mode = FRONT_END_MODE_LOBBY;
    state.flags = 0;
    post_lobby_chat_line("Returning To Orbhaven");
    // Still set from before the game was played, as run_front_end doesn't reset it; a return
    // without a finder game skips this step.
    if (state.in_game) leave_finder_game();
    show_lobby_panel(1);
    show_lobby_panel(4);
    hide_lobby_tab(8);
    hide_lobby_tab(7);
    update_lobby_buttons();
    announce_current_room(6);
}

// Logs in with the typed password and then goes to the stored room, or back to the login screen.
// Without networking preferences or a login record it returns with no request, and
// run_connecting_screen then asks for the login screen.
void run_connected_screen(i16, i16, u32)
{
    initialize_protocols();
    networking_preferences *preferences = get_networking_preferences();
    if (!preferences) return;
    state.current_game = preferences->game;
    state.local_player = preferences->player;
    hide_lobby_tab(7);
    hide_lobby_tab(8);
    state.selected_game.port = game_port();
    state.current_game = state.selected_game;

    orbhaven_preferences *record = login_record();
    if (!record) return;
    // The appearance must be in the local player before connecting, since that player is handed to
    // the login.
    copy_appearance_from_record();
    save_orbhaven_preferences_record();
    // This login uses the password typed now, handed over directly: the stored
    // record keeps only the one the player chose to remember, even should the
    // game die while the login waits.
    i32 outcome = connect_to_metaserver(0, &state.local_player, state.password);
    // The record is loaded again after the attempt, so the local and the shared pointer both refer
    // to the fresh one before the player id is written to it.
    record = state.login_record = load_orbhaven_preferences();
    clear_metaserver_lobby_tables();
    if (record && outcome == 1) {
        // The id goes into the record as well as the local player, so that it is there when the
        // record is next saved.
        record->player_id = get_metaserver_player_id();
        state.local_player.external_identifier = record->player_id;
    }
    if (outcome == 1) {
        // Repeated because the record has been reloaded; send_player_data then sends the
        // appearance it holds.
        copy_appearance_from_record();
        send_player_data(0);
        post_lobby_chat_line("Connected To Orbhaven");
        update_lobby_buttons();
        request_screen(SCREEN_ENTER_STORED_ROOM, SCREEN_DRAW_BEFORE);
        return;
    }
    // Outcome 3 gets an alert here; other failures go back to the login screen without one.
    if (outcome == 3)
        show_ok_alert(front_end_string(LOGIN_FAILURE_STRINGS, 0), "%s", front_end_string(LOGIN_FAILURE_STRINGS, 1));
    request_screen(SCREEN_LOGIN, BACK_TO_LOGIN);
}

void enter_stored_room_screen(i16, i16, u32) { enter_stored_room(); }

// A pane whose bit is set in the flags is left alone, so asking again for its screen doesn't open
// it twice. The pane handlers below follow the same rule.
void enter_host_setup_screen(i16, i16, u32)
{
    if (!(state.flags & FRONT_END_HOST_SETUP_PANE)) run_host_game_dialog();
}
void enter_players_screen(i16, i16, u32)
{
    if (!(state.flags & FRONT_END_PLAYERS_PANE)) show_players_pane();
}
void enter_buddies_screen(i16, i16, u32)
{
    if (!(state.flags & FRONT_END_BUDDIES_PANE)) show_buddies_pane();
}
void enter_order_screen(i16, i16, u32)
{
    if (!(state.flags & FRONT_END_ORDER_PANE)) show_order_pane();
}
void enter_rooms_screen(i16, i16, u32)
{
    if (!(state.flags & FRONT_END_ROOMS_PANE)) show_rooms_pane();
}
void enter_games_screen(i16, i16, u32)
{
    if (!(state.flags & FRONT_END_GAMES_PANE)) show_games_pane();
}
void enter_gasa_screen(i16, i16, u32)
{
    if (!(state.flags & FRONT_END_GASA_PANE)) show_gasa_pane();
}
void enter_gare_screen(i16, i16, u32)
{
    if (!(state.flags & FRONT_END_GARE_PANE)) show_gare_pane();
}

// The any-screen record is last in the table so that, added head first, it runs before the screen's own.
screen_change_handler handler_table[] = {
    {-1, SCREEN_LOCAL_NETWORK, enter_local_network_screen, nullptr},
    {-1, SCREEN_LOGIN, enter_game_finder_screen, nullptr},
    {-1, SCREEN_ACCOUNT, enter_game_finder_screen, nullptr},
    {-1, SCREEN_NICKNAME, enter_game_finder_screen, nullptr},
    {-1, SCREEN_CONNECTING, run_connecting_screen, nullptr},
    {-1, SCREEN_RETURN_TO_GATHERING, return_to_gathering_screen, nullptr},
    {-1, SCREEN_RETURN_TO_LOBBY, run_returning_screen, nullptr},
    {-1, SCREEN_HOST_SETUP, enter_host_setup_screen, nullptr},
    {-1, SCREEN_PLAYERS, enter_players_screen, nullptr},
    {-1, SCREEN_BUDDIES, enter_buddies_screen, nullptr},
    {-1, SCREEN_ORDER, enter_order_screen, nullptr},
    {-1, SCREEN_ROOMS, enter_rooms_screen, nullptr},
    {-1, SCREEN_GAMES, enter_games_screen, nullptr},
    {-1, SCREEN_LOG_IN, run_connected_screen, nullptr},
    {-1, SCREEN_ENTER_STORED_ROOM, enter_stored_room_screen, nullptr},
    {-1, SCREEN_GASA, enter_gasa_screen, nullptr},
    {-1, SCREEN_GARE, enter_gare_screen, nullptr},
    {-1, -1, switch_multiplayer_side, nullptr},
};
// Adding or removing a record means changing this count as well.
static_assert(sizeof handler_table / sizeof handler_table[0] == 18);

// The way in decides the first screen, whether the setup is initialized and whether the password
// is cleared or taken from the record.
enum class entry { main_menu, after_local_game, after_finder_game };

// The common body of the three entries: the exit word.
i32 run_front_end(game_setup *setup, entry kind, bool session_open)
{
    if (kind == entry::main_menu) std::memset(state.password, 0, sizeof state.password);
    state.setup = setup;
    // The lobby pointers are dropped without deleting anything: these dialogs are built anew
    // during the run.
    for (dialog *&window : state.lobby) window = nullptr;
    state.mode = -1;
    state.flags = 0;
    state.current_screen = -1;
    state.requested_screen = SCREEN_NONE;
    state.request_flags = 0;
    state.exit_word = 0;
    // The list must be emptied before the same static records are added again. A record that is
    // already the head would be linked to itself, and walking the list would never end.
    clear_screen_change_handlers();
    for (screen_change_handler &record : handler_table) add_screen_change_handler(&record);

    if (kind == entry::main_menu && setup) initialize_game_setup(setup, 1, '50vo');
    // Carried as a flag because handlers receive just screens and flags;
    // return_to_gathering_screen reads it.
    if (kind == entry::after_local_game && session_open) state.flags = FRONT_END_SESSION_WAS_OPEN;

    state.login_record = load_orbhaven_preferences();
    orbhaven_preferences *record = state.login_record;
    // The precision stops the read at the end of the stored field, so a password that fills it
    // without a terminator is still copied correctly.
    if (kind != entry::main_menu && record)
        std::snprintf(state.password, sizeof state.password, "%.*s", i32(sizeof record->password), record->password);

    i16 first = SCREEN_LOGIN;
    // Without a record, or with side 0, the game finder comes first.
    if (kind == entry::main_menu) first = record && record->front_end_side ? SCREEN_LOCAL_NETWORK : SCREEN_LOGIN;
    else if (kind == entry::after_local_game) first = SCREEN_RETURN_TO_GATHERING;
    else first = SCREEN_RETURN_TO_LOBBY;
    request_screen(first, SCREEN_FADE_IN);

    // A pass can last long, as a handler may run a whole gathering inside idle_lobby. The exit
    // word is looked at again when the pass returns.
    while (!state.exit_word) {
        if (front_end_pass_observer) front_end_pass_observer();
        // A closed window or a stop signal leaves to the main menu, and the shell quits from there.
        if (shell_quit_requested()) {
            state.exit_word = 1;
            break;
        }
        idle_lobby();
        update_network_game();
    }

    // Saved while the record is still held: it carries the side and player id changed during the
    // run.
    if (state.login_record) save_orbhaven_preferences_record();
    // With the pointer null, a later get_front_end_login_record fetches the record instead of
    // using this one.
    state.login_record = nullptr;
    fade_out(state.top_bar);
    fade_out(state.login);
    fade_out(state.join);
    delete_all_front_end_dialogs();
    clear_screen_change_handlers();
    // Drops a request made after the last pass, so none is left pending for code that runs once
    // the front end has closed.
    state.requested_screen = SCREEN_NONE;
    return state.exit_word;
}

}  // namespace

// Called at the start of each pass when set, before the test for quitting; null means no observer.
void (*front_end_pass_observer)() = nullptr;

// ---------------------------------------------------------------- entries

i16 run_multiplayer_front_end(game_setup *setup, const game_setup *)
{
    return i16(run_front_end(setup, entry::main_menu, false));
}

bool return_to_network_gathering(game_setup *setup, bool still_open)
{
    return run_front_end(setup, entry::after_local_game, still_open) == 2;
}

bool return_to_game_finder(game_setup *setup)
{
    return run_front_end(setup, entry::after_finder_game, false) == 2;
}

// Tries the gathering first, then the game finder for a metaserver game. True means another game
// has been set up and the network state says so; false means that neither led to one, or that
// finish_network_game ended the matter.
bool return_from_network_game(game_setup *setup, i16 level_end, bool abandoned)
{
    bool still_open = false;
    if (!finish_network_game(setup, level_end, abandoned, &still_open)) return false;
    if (return_to_network_gathering(setup, still_open)) {
        set_network_state(NETWORK_STATE_NEXT_GAME_SET_UP);
        return true;
    }
    // The finished session must be gone before the finder can set up another.
    dispose_network_game(false);
    if (is_metaserver_game() && return_to_game_finder(setup)) {
        set_network_state(NETWORK_STATE_NEXT_GAME_SET_UP);
        return true;
    }
    return false;
}

// Networking needs at least one protocol module; the reason is string 0 of 'innu'.
bool check_networking_available(char *message, i32 size)
{
    // Asking for module 0 is enough, as one module will do. The message is written on failure
    // alone, and may be null when the caller wants just the answer.
    char name[64];
    tag type = 0;
    if (get_protocol_module_name(0, name, &type)) return true;
    if (message && size > 0) {
        const char *reason = find_tag('stli', 'innu') != NONE ? get_string_from_list(get_string_list('innu'), 0) : "";
        std::snprintf(message, size_t(size), "%s", reason && *reason ? reason : "Networking is not available.");
    }
    return false;
}
void open_network_player_list_panel() {}
bool network_main_menu_rebuild_requested() { return false; }

namespace {
constexpr i16 FAILED_START_TITLE = 48, MAP_NOT_HERE = 49, MAP_NOT_LOADED = 50;
// Holds the reason from the failed start until show_network_game_failure can show it; NONE means
// there is nothing to report.
i16 failed_start_reason = NONE;
}  // namespace

// A map of 0, or one whose checksum finds no file, is reported as not here. A map whose file is
// found must have failed in loading.
void report_network_game_failed(tag map)
{
    char name[64];
    failed_start_reason = map != 0 && find_tag_file_name_by_checksum(map, name, sizeof name) ? MAP_NOT_LOADED
                                                                                           : MAP_NOT_HERE;
    FRONT_END_LOG("the network game could not start on the map '%s'", tag_to_string(map));
}

void show_network_game_failure()
{
    if (failed_start_reason == NONE) return;
    const i16 reason = failed_start_reason;
    // Cleared before the alert opens, so the failure is shown once even if this is called again
    // while the alert is up.
    failed_start_reason = NONE;
    show_ok_alert(front_end_string(FRONT_END_STRINGS, FAILED_START_TITLE), "%s",
                  front_end_string(FRONT_END_STRINGS, reason));
}

// ---------------------------------------------------------------- fields on the screens

namespace {
// The controls a player types into or picks from.
constexpr u32 FIELD_TYPES[] = {'edit', 'pass', 'list', 'slst', 'lstm', 'gaml', 'plli', 'pbli', 'poli', 'roli',
                               'chat', 'game'};
constexpr i16 WELL_MARGIN = 3;
constexpr rgb_color WELL_COLOUR = {0x0A00, 0x0E00, 0x2400, 0};
constexpr rgb_color WELL_EDGE_COLOUR = {0x7000, 0x8400, 0xC800, 0};
constexpr rgb_color PANE_EDGE_COLOUR = {60000, 47000, 9000, 0};

// An item carries its procedure and not its type code, so each code is looked up in the registry
// and the procedures are compared. The null check keeps an unregistered type from matching an item
// that has no procedure.
bool is_field(const dialog_item *item)
{
    for (u32 code : FIELD_TYPES)
        if (control_proc procedure = find_control_type(code); procedure && procedure == item->procedure) return true;
    return false;
}
}  // namespace

// Paints into the dialog's background bitmap, not over the controls, so the wells lie under what
// the fields draw. A dialog without a background is left alone, and hidden fields get no well.
void draw_field_wells(dialog *window)
{
    bitmap *background = get_dialog_background_bitmap(window);
    if (!background) return;
    rgb_color label;
    get_interface_color(&label, 0);
    for (dialog_item *item = window->items; item; item = item->next) {
        if (!is_field(item) || !is_dialog_item_visible(window, item->id)) continue;
        rectangle well = item->bounds;
        // A negative inset grows the rectangle: a field from 10 to 30 gets a well from 7 to 33.
        inset_rectangle(&well, -WELL_MARGIN, -WELL_MARGIN);
        // A field is dark inside, its typed text in the labels' colour; a
        // list keeps the pane's colour inside, under rows drawn in each
        // player's own colours (a dark one would vanish on a dark well).
        const bool typed = get_edit_text_buffer(window, item->id) != nullptr;
        if (typed) fill_bitmap_rectangle(background, &WELL_COLOUR, &well, nullptr, 0, nullptr);
        frame_bitmap_rectangle(background, &WELL_EDGE_COLOUR, &well, nullptr, 0, nullptr);
        if (typed) set_edit_text_style(window, item->id, -1, &label, -1);
    }
    invalidate_dialog(window);
}

void draw_dialog_edge(dialog *window)
{
    bitmap *background = get_dialog_background_bitmap(window);
    if (!background) return;
    rectangle edge = {0, 0, background->height, background->width};
    frame_bitmap_rectangle(background, &PANE_EDGE_COLOUR, &edge, nullptr, 0, nullptr);
    // The second frame lies one pixel inside the first and thickens the edge.
    inset_rectangle(&edge, 1, 1);
    frame_bitmap_rectangle(background, &PANE_EDGE_COLOUR, &edge, nullptr, 0, nullptr);
    invalidate_dialog(window);
}

// ---------------------------------------------------------------- shared state

i16 get_front_end_mode() { return state.mode; }
void set_front_end_mode(i16 mode) { state.mode = mode; }
u32 get_front_end_flags() { return state.flags; }
void set_front_end_flags(u32 flags) { state.flags = flags; }
// A slot outside the table gives null, and set_lobby_dialog ignores one, so callers needn't check
// the range.
dialog *get_lobby_dialog(i32 slot) { return slot >= 0 && slot < LOBBY_DIALOG_SLOTS ? state.lobby[slot] : nullptr; }
void set_lobby_dialog(i32 slot, dialog *owner)
{
    if (slot >= 0 && slot < LOBBY_DIALOG_SLOTS) state.lobby[slot] = owner;
}
// This and the similar getters return the address of the shared record, so a change made through
// the pointer takes effect here at once.
network_game_record *get_front_end_current_game() { return &state.current_game; }
network_game_record *get_front_end_selected_game() { return &state.selected_game; }
char *get_front_end_password_text() { return state.password; }
game_setup *get_front_end_game_setup() { return state.setup; }
dialog *get_join_dialog() { return state.join; }
void set_join_dialog(dialog *window) { state.join = window; }
dialog *get_login_dialog() { return state.login; }
void set_login_dialog(dialog *window) { state.login = window; }
i32 get_front_end_exit_word() { return state.exit_word; }
void set_front_end_exit_word(i32 word) { state.exit_word = word; }
char *get_front_end_room_name() { return state.room_name; }
network_player_data *get_front_end_local_player() { return &state.local_player; }
network_game_record *get_host_game_copy() { return state.host_copy; }
void set_host_game_copy(network_game_record *copy) { state.host_copy = copy; }
// Hands the pending request to the caller and clears it, so run_multiplayer_screens won't run it
// as well. Returns -1 when nothing is pending; flags may be null.
i16 take_pending_screen_request(u32 *flags)
{
    i16 screen = state.requested_screen == SCREEN_NONE ? -1 : state.requested_screen;
    if (flags) *flags = state.request_flags;
    state.requested_screen = SCREEN_NONE;
    state.request_flags = 0;
    return screen;
}
// Fetches the record when none is held and keeps it for later calls. Callers still check for null.
orbhaven_preferences *get_front_end_login_record()
{
    if (!state.login_record) state.login_record = get_orbhaven_preferences();
    return state.login_record;
}

// ---------------------------------------------------------------- the screen machine

void request_screen(i16 screen, u32 flags)
{
    // Just notes the request; the handlers run at the next run_multiplayer_screens, which lets a
    // handler or button call this at any moment.
    state.requested_screen = screen;
    state.request_flags = flags;
}

void run_multiplayer_screens()
{
    while (state.requested_screen != SCREEN_NONE) {
        i16 screen = state.requested_screen;
        u32 flags = state.request_flags;
        // Cleared before the handlers run, so that a request made by a handler survives for the
        // next turn of the loop and a nested run doesn't repeat this one.
        state.requested_screen = SCREEN_NONE;
        state.request_flags = 0;
        if (flags & SCREEN_DRAW_BEFORE) {
            // The bit has done its work once the frame is drawn, and the handlers don't see it.
            // The draw-after bit, in contrast, is left in their flags.
            flags &= ~SCREEN_DRAW_BEFORE;
            shell_draw_interface_frame();
        }
        call_screen_change_handlers(screen, flags);
        if (flags & SCREEN_DRAW_AFTER) shell_draw_interface_frame();
    }
}

// Calls the matching records in list order, the any-screen record of the table first, so LAN
// browsing and the finder connection are switched before the new screen opens.
void call_screen_change_handlers(i16 to, u32 flags)
{
    // Read once, so the handlers of this change all get the same screen even if one of them runs
    // further changes.
    const i16 from = state.current_screen;
    for (screen_change_handler *record = state.handlers; record; record = record->next)
        if ((record->from == -1 || record->from == from) && (record->to == -1 || record->to == to))
            record->handler(from, to, flags);
    // Set after the handlers, so during them get_current_screen still gives the old screen. A
    // nested change made by a handler is overwritten here by the outer one.
    if (to != -1) state.current_screen = to;
}

// Links the caller's record itself into the list, so it must stay alive and mustn't be added again
// until the list is cleared. The last record added runs first.
void add_screen_change_handler(screen_change_handler *record)
{
    record->next = state.handlers;
    state.handlers = record;
}

void clear_screen_change_handlers() { state.handlers = nullptr; }
i16 get_current_screen() { return state.current_screen; }

// One pass of the front end. The screens run again after the refresh so that a request from it is
// handled in the same pass; one raised later, by events or queued actions, waits for the next.
void idle_lobby()
{
    run_multiplayer_screens();
    refresh_lobby();
    run_multiplayer_screens();
    process_system_events();
    const i32 records = process_action_queue();
    shell_update_frame(records);
    idle_metaserver_client();
    // The front end's passes are paced as the shell's are: a pass that drew
    // nothing would otherwise come straight back.
    shell_rest_after_pass(records);
}

// ---------------------------------------------------------------- backdrop and top bar

void handle_top_bar_item(dialog *, i16 item)
{
    // Ignored during a local game, which this button would otherwise walk out of.
    if (item == TOP_BAR_GAME_FINDER && state.mode != FRONT_END_MODE_LOCAL_GAME) request_screen(SCREEN_LOGIN, SCREEN_FADE_IN);
    if (item == TOP_BAR_LOCAL_NETWORK && state.mode != FRONT_END_MODE_LOCAL_NETWORK)
        request_screen(SCREEN_LOCAL_NETWORK, SCREEN_FADE_IN);
    if (item == TOP_BAR_LEAVE) state.exit_word = 1;
    // Follows the mode and not the button pressed, because the requested screen hasn't been
    // entered yet. enter_side moves the highlight when it is.
    set_side_buttons(state.mode == FRONT_END_MODE_LOCAL_NETWORK ? 1 : 0);
}

// Exactly one of the two buttons is lit: side 1 lights the local network, any other value the game
// finder.
void set_side_buttons(i16 side)
{
    if (!dialog_open(state.top_bar)) return;
    set_button_state(state.top_bar, TOP_BAR_LOCAL_NETWORK, side == 1 ? 1 : 0);
    set_button_state(state.top_bar, TOP_BAR_GAME_FINDER, side == 1 ? 0 : 1);
}

// ---------------------------------------------------------------- protocol configuration

bool configure_protocol(tag module, const network_game_record *record, char *text, i32 size)
{
    if (!text || size <= 0) return false;
    // Emptied first, so every failure after this point leaves the caller an empty string.
    text[0] = 0;
    protocol_config config = 0;
    i32 error = protocol_create_config(module, 'kest', record ? record->name : "", nullptr, &config);
    if (error) {
        FRONT_END_LOG("Err %d on ProtocolCreateConfig!", error);
        return false;
    }
    // Passed as the buffer's size; the call takes it by address, so a copy is used and size stays
    // intact for the port below.
    i32 length = size;
    error = protocol_get_config_string(config, text, &length);
    if (error) {
        FRONT_END_LOG("Err %d on ProtocolGetConfigString!", error);
        text[0] = 0;
    } else if (module == INET_MODULE_TYPE) {
        // The port field applies to the internet module alone, and takes the port in use now in
        // place of the one in the fresh configuration.
        char port[16];
        std::snprintf(port, sizeof port, "%d", i32(game_port()));
        set_protocol_config_value(text, size, "IPport", port);
    }
    // Reached whether or not the text could be read, so a configuration once created is disposed
    // of on both paths.
    protocol_dispose_config(config);
    return text[0] != 0;
}

// Rebuilds the TAB-separated text with the value of one key replaced. With key IPport and value
// 3000, the fields a=1, IPport=5, b=2 become a=1, IPport=3000, b=2. A key that isn't present isn't
// added, and the call still returns true. On failure the text keeps its old contents.
bool set_protocol_config_value(char *text, i32 size, const char *key, const char *value)
{
    if (!text || size <= 0 || !key || !value) return false;
    // A TAB would end the field early and start one of the value's making.
    if (std::strchr(value, '\t')) {
        FRONT_END_LOG("The value for %s holds a field separator", key);
        return false;
    }
    char old[CONFIG_TEXT_LIMIT + 1];
    // Bounded by the buffer's size, so the text is measured correctly even without a terminator.
    std::size_t old_length = strnlen(text, std::size_t(size));
    if (old_length > CONFIG_TEXT_LIMIT) old_length = CONFIG_TEXT_LIMIT;
    std::memcpy(old, text, old_length);
    old[old_length] = 0;

    char rebuilt[2 * CONFIG_TEXT_LIMIT + 64];
    std::size_t used = 0;
    const std::size_t key_length = std::strlen(key);
    bool fits = true;
    auto append = [&](const char *from, std::size_t length) {
        // A piece goes in whole or not at all. The first one that doesn't fit clears fits, which
        // ends the loop and makes the call fail.
        if (used + length >= sizeof rebuilt) {
            fits = false;
            return;
        }
        std::memcpy(rebuilt + used, from, length);
        used += length;
    };
    const char *field = old;
    while (*field && fits) {
        const char *end = std::strchr(field, '\t');
        std::size_t length = end ? std::size_t(end - field) : std::strlen(field);
        // Empty fields are dropped, and the TAB is written before each kept field but the first,
        // so doubled or trailing TABs disappear.
        if (length > 0) {
            if (used > 0) append("\t", 1);
            if (length >= key_length && std::memcmp(field, key, key_length) == 0) {
                append(key, key_length);
                append("=", 1);
                append(value, std::strlen(value));
            } else {
                append(field, length);
            }
        }
        // Steps over the TAB, or onto the terminator after the last field, which ends the loop.
        field = end ? end + 1 : field + length;
    }
    // One byte is needed for the terminator: 63 characters fit a buffer of 64, but 64 don't.
    if (!fits || used >= std::size_t(size)) {
        FRONT_END_LOG("The configuration text with %s does not fit its %d bytes", key, size);
        return false;
    }
    std::memcpy(text, rebuilt, used);
    text[used] = 0;
    return true;
}

// ---------------------------------------------------------------- publishing, leaving, closing

void publish_current_game()
{
    if (is_metaserver_game()) publish_metaserver_game(0, &state.current_game, 0);
}

// Sends the same record as publish_current_game with 2 in place of 0. current_game must therefore
// still describe the published game.
void withdraw_current_game()
{
    if (is_metaserver_game()) publish_metaserver_game(2, &state.current_game, 0);
}

i32 withdraw_and_dispose_network_game()
{
    // The withdrawal comes before the disposal, and for the host alone, since a guest has
    // published no game.
    if (state.flags & FRONT_END_HOSTING) withdraw_current_game();
    dispose_network_game(false);
    return 1;
}

// Fades the windows out before deleting them, then builds the lobby dialogs afresh. Callers rely
// on that: run_connecting_screen writes to the lobby chat right after this.
void close_front_end_dialogs()
{
    fade_out(state.top_bar);
    fade_out(state.login);
    fade_out(state.join);
    delete_if_open(&state.login);
    delete_lobby_dialogs();
    delete_if_open(&state.backdrop[1]);
    delete_if_open(&state.backdrop[0]);
    delete_if_open(&state.top_bar);
    // True when run_connecting_screen has just moved the mode to the lobby; closing for a game
    // leaves browsing untouched here.
    if (state.mode == FRONT_END_MODE_LOBBY) call_screen_change_handlers(-1, LAN_BROWSING_OFF_CALL);
    build_lobby_dialogs();
}

// Says goodbye while the connection still exists, then drops it and clears the lobby tables, so no
// rooms or players of the old session remain.
void leave_game_finder()
{
    send_leave();
    cancel_metaserver_connection();
    clear_metaserver_lobby_tables();
}
