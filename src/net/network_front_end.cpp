/*
 * Holds the multiplayer front end's shared state, checks that networking can be used and builds a
 * protocol's configuration text. Screen changes pass through a single pending request, which
 * request_screen stores and take_pending_screen_request hands out and clears. The record getters
 * return pointers to static objects, so callers edit the shared data in place and must not free
 * it. configure_protocol gets its base text from the networking library and leaves the port field
 * to set_protocol_config_value.
 */
#include "net/network_front_end.h"

#include <cstdio>

#include "core/main.h"
#include "core/shell.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "net/network_game.h"
#include "interface/action_queue.h"
#include "net/networking_library.h"

static i16 front_end_mode = -1;
static u32 front_end_flags = 0;
// Only the pointers are kept: storing null empties a slot, and replacing a dialog does not dispose
// of the old one.
static dialog *lobby_dialogs[LOBBY_DIALOG_SLOTS] = {};

// Least behaviour until the module is built.
i16 run_multiplayer_front_end(game_setup *, const game_setup *) { return 1; }

bool setup_network_game(game_setup *setup, u16, bool)
{
    return return_from_network_game(setup, 1, false);
}

// Networking needs at least one protocol module; the reason is string 0 of 'innu'.
bool check_networking_available(char *message, i32 size)
{
    char name[64];
    tag type = 0;
    // Asking for module 0 is enough to learn whether there is one; its name and type are not used.
    if (get_protocol_module_name(0, name, &type)) return true;
    if (message && size > 0) {
        // The built-in sentence covers a missing list as well as a null or empty string in it.
        const char *reason = find_tag('stli', 'innu') != NONE ? get_string_from_list(get_string_list('innu'), 0) : "";
        std::snprintf(message, size_t(size), "%s", reason && *reason ? reason : "Networking is not available.");
    }
    return false;
}
void open_network_player_list_panel() {}
bool network_main_menu_rebuild_requested() { return false; }
void report_network_game_failed() {}

bool return_to_network_gathering(game_setup *, bool) { return false; }
bool return_to_game_finder(game_setup *) { return false; }

i16 get_front_end_mode() { return front_end_mode; }
void set_front_end_mode(i16 mode) { front_end_mode = mode; }
u32 get_front_end_flags() { return front_end_flags; }
void set_front_end_flags(u32 flags) { front_end_flags = flags; }
dialog *get_lobby_dialog(i32 slot) { return slot >= 0 && slot < LOBBY_DIALOG_SLOTS ? lobby_dialogs[slot] : nullptr; }
void set_lobby_dialog(i32 slot, dialog *owner)
{
    if (slot >= 0 && slot < LOBBY_DIALOG_SLOTS) lobby_dialogs[slot] = owner;
}

// Least behaviour until the front end's screen machine is built.
static i16 pending_screen = -1;
static u32 pending_screen_flags = 0;
void request_screen(i16 screen, u32 flags)
{
    pending_screen = screen;
    pending_screen_flags = flags;
}
i16 take_pending_screen_request(u32 *flags)
{
    // Copied before the reset below, so a second call without a new request returns -1 with flags
    // 0.
    const i16 screen = pending_screen;
    if (flags) *flags = pending_screen_flags;
    pending_screen = -1;
    pending_screen_flags = 0;
    return screen;
}
void run_multiplayer_screens() {}
void idle_lobby()
{
    process_system_events();
    shell_update_frame(process_action_queue());
}

// Stand-ins until the front end is built: its records, its exit word and its protocol configuration text.
#include <cstring>
#include <string>
#include "core/players.h"
#include "net/game_records.h"
#include "net/transport.h"

static network_game_record current_game_record = {};
static network_game_record selected_game_record = {};
static network_player_data front_end_local_player = {};
static game_setup front_end_game_setup = {};
// Borrowed from whoever set it: replacing the pointer frees nothing here.
static network_game_record *host_game_copy = nullptr;
static i16 front_end_exit = 0;

network_game_record *get_current_game_record() { return &current_game_record; }
network_game_record *get_selected_game_record() { return &selected_game_record; }
network_player_data *get_front_end_local_player() { return &front_end_local_player; }
game_setup *get_front_end_game_setup() { return &front_end_game_setup; }
network_game_record *get_host_game_copy() { return host_game_copy; }
void set_host_game_copy(network_game_record *copy) { host_game_copy = copy; }
void set_front_end_exit(i16 word) { front_end_exit = word; }
i16 get_front_end_exit() { return front_end_exit; }

bool configure_protocol(u32, const network_game_record *record, char *text, i32 size)
{
    if (!text || size <= 0) return false;
    protocol_config config = 0;
    if (protocol_create_config('Inet', 'kest', record ? record->name : "", nullptr, &config) != 0) return false;
    // A separate variable, since the library gets its address and may change it; size must still
    // give the buffer's full capacity for the port field.
    i32 length = size;
    const bool made = protocol_get_config_string(config, text, &length) == 0;
    // Disposed before the result is looked at, so a failed text does not leak the configuration.
    protocol_dispose_config(config);
    return made && set_protocol_config_value(text, size, "IPport", "3453");
}

// Drops every field with this key and appends the new one last: setting IPport to 3453 in
// "a=1<TAB>IPport=9<TAB>b=2" gives "a=1<TAB>b=2<TAB>IPport=3453". Empty fields vanish on the way.
bool set_protocol_config_value(char *text, i32 size, const char *key, const char *value)
{
    if (!text || size <= 0 || !key || !value) return false;
    std::string kept;
    const std::size_t key_length = std::strlen(key);
    for (const char *field = text; *field;) {
        const char *end = std::strchr(field, '\t');
        const std::size_t length = end ? std::size_t(end - field) : std::strlen(field);
        // The length test keeps field[key_length] inside the field, and the '=' test stops key
        // "IP" from matching "IPport=9".
        const bool same = length > key_length && std::strncmp(field, key, key_length) == 0 && field[key_length] == '=';
        // Each kept field brings its own tab, so the new field can follow directly, even when
        // nothing was kept.
        if (length && !same) kept.append(field, length).push_back('\t');
        field += length + (end ? 1 : 0);
    }
    kept.append(key).append("=").append(value);
    // The extra byte is the terminator: the 19 characters of the example above need a size of 20.
    if (kept.size() + 1 > std::size_t(size)) return false;
    std::memcpy(text, kept.c_str(), kept.size() + 1);
    return true;
}

void publish_current_game() {}
