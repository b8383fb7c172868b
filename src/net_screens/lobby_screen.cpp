/*
 * Builds the lobby's frame, its eight tab windows and its exchangeable player and content panes,
 * and carries out their button hits. Data flows one way: the network's tables are copied into one
 * shared state, and the panes are filled from those copies. refresh_lobby drives this by taking
 * the change marks, copying, and refilling the pane on show. The front end's flags record which
 * pane each slot holds and whether hits are handled here or left to the gathering screen.
 * build_lobby_dialogs has to run first; later code finds windows by slot and does nothing where
 * one is missing.
 */
#include "net_screens/lobby_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/main.h"
#include "core/players.h"
#include "dialogs/buttons.h"
#include "dialogs/chat_control.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/player_list_control.h"
#include "dialogs/simple_controls.h"
#include "dialogs/slider.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "interface/film_screens.h"
#include "interface/map_list.h"
#include "net/game_packets.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "net_screens/gathering.h"
#include "net/lan_browser.h"
#include "net_screens/lobby_dialogs.h"
#include "net_screens/login_dialogs.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_rooms.h"
#include "net_screens/metaserver_rooms_dialogs.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "render/collections.h"

namespace {

constexpr const char *SOURCE_NAME = "net/lobby_screen";
constexpr rgb_color LABEL_COLOR = {0xF7F7, 0xE9E9, 0xA7A7, 0};
constexpr float PANE_FADE_SECONDS = 0.35f;
// The frame and the panes are laid out in design units; their backgrounds
// are stretched over them.
constexpr u32 FRAME_FLAGS = 0x100 | DIALOG_FIT_BACKGROUND;
constexpr u32 PANE_FLAGS = 0x501 | DIALOG_FIT_BACKGROUND;
constexpr tag FRAME_ART = 'JBG1';
constexpr i32 TAB_COUNT = 8;
// The action bit the lobby's shortcut keys raise.
constexpr i16 LOBBY_SHORTCUT_ACTION = 43;

// The position in the table fixes the tab's number: entry k becomes tab k + 1, in dialog slot k +
// 1, with button item (k + 1) * 1000.
struct tab_dialog {
    tag code;
    i16 label;  // 'mulo' string, NONE for the room's name
    i16 sequence;
};
const tab_dialog tab_dialogs[TAB_COUNT] = {
    {'rota', 0, 15}, {'buta', 1, 15}, {'orta', 2, 15}, {'lota', 3, 15},
    {'nata', NONE, 12}, {'seta', 4, 15}, {'enta', 7, 15}, {'prta', 6, 15},
};

// Copies of the network's tables, so that the panes draw from data that changes only when a take
// function runs. In each array just the entries below its count are valid.
struct lobby_state {
    network_player_data players[LOBBY_PLAYER_LIMIT];
    i32 player_count;
    network_player_data buddies[LOBBY_BUDDY_LIMIT];
    i32 buddy_count;
    network_player_data order_members[LOBBY_ORDER_MEMBER_LIMIT];
    i32 order_member_count;
    room_row rooms[ROOM_SLOT_COUNT];
    i32 room_count;
    network_game_record games[LOBBY_GAME_LIMIT];
    i32 game_count;
    // Muting goes by name, not by player id, and the list is emptied whenever a room is entered.
    char muted[LOBBY_MUTED_LIMIT][LOBBY_NAME_SIZE];
    i32 muted_count;
    char room_name[ROOM_NAME_SIZE];
};
lobby_state lobby;

const char *lobby_string(tag list, i16 index) { return get_string_from_list(get_string_list(list), index); }

// Looks the pointer up among the open dialogs without reading through it first, so a stale pointer
// from a slot is recognised instead of followed.
bool dialog_open(dialog *window)
{
    if (!window) return false;
    for (dialog *open = get_first_dialog(); open; open = open->next)
        if (open == window) return !open->deleted;
    return false;
}

// A slot can outlive its window; callers get null for both an empty slot and a window that has
// closed.
dialog *slot_dialog(i32 slot)
{
    dialog *window = get_lobby_dialog(slot);
    return dialog_open(window) ? window : nullptr;
}

// True when at least one of the given bits is set, which is what lets gathering() and
// find_or_go_to() ask about two flags at once.
bool flag(u32 bit) { return (get_front_end_flags() & bit) != 0; }
// Clearing comes before setting, so a pane's bit may be part of the group being cleared: from
// 1101, clearing 0111 and setting 0010 gives 1010.
void set_flag_bits(u32 clear, u32 set) { set_front_end_flags((get_front_end_flags() & ~clear) | set); }
bool in_lobby() { return get_front_end_mode() == FRONT_END_MODE_LOBBY; }
bool gathering() { return flag(FRONT_END_IN_GATHERING | FRONT_END_BACK_AFTER_GAME); }

void copy_name(char *out, i32 size, const char *name)
{
    // strnlen bounds the read, since a name that fills its field may have no terminator. The
    // output does end in one: with size 4, "Abcdef" becomes "Abc".
    std::snprintf(out, std::size_t(size), "%.*s", int(strnlen(name, std::size_t(size))), name);
}

void label_button(dialog *window, i16 item, i16 collection, i16 sequence, const char *label)
{
    if (!window || !find_dialog_item(window, item)) return;
    if (collection != NONE) set_button_picture(window, item, collection, sequence);
    set_button_text_color(window, item, &LABEL_COLOR);
    // A null label keeps the button's present text, while an empty one blanks it, as for the room
    // tab before a room is entered.
    if (label) set_button_text(window, item, label);
}

void set_background(dialog *window, tag collection_tag)
{
    const i16 collection = get_collection(collection_tag);
    if (window && collection != NONE) set_dialog_background(window, collection, 0);
}

// ---- copies

template <typename Get>
i32 take_copy(network_player_data *out, i32 limit, Get get)
{
    // Empty places in the source are skipped and the copy is packed: with players at 0 and 2 they
    // land at 0 and 1 and the count is 2. An index into the copy is therefore not an index into
    // the network's table.
    i32 count = 0;
    for (i32 i = 0; i < limit && count < limit; i++)
        if (const network_player_data *player = get(i)) out[count++] = *player;
    return count;
}

void take_players() { lobby.player_count = take_copy(lobby.players, LOBBY_PLAYER_LIMIT, get_lobby_player); }
void take_buddies() { lobby.buddy_count = take_copy(lobby.buddies, LOBBY_BUDDY_LIMIT, get_lobby_buddy); }
void take_order_members()
{
    lobby.order_member_count = take_copy(lobby.order_members, LOBBY_ORDER_MEMBER_LIMIT, get_lobby_order_member);
}

void take_rooms()
{
    i32 count = 0;
    get_room_list(&count, lobby.rooms);
    // The count is forced into the array's range because later loops index lobby.rooms with it
    // unchecked.
    lobby.room_count = count < 0 ? 0 : (count > ROOM_SLOT_COUNT ? ROOM_SLOT_COUNT : count);
}

void take_games()
{
    // Entries are packed as in take_copy, and the record is copied by value, so a row's data does
    // not depend on the network's entry staying in place.
    lobby.game_count = 0;
    for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++)
        if (const lobby_game_entry *entry = get_lobby_game(i)) lobby.games[lobby.game_count++] = entry->record;
}

// ---- the player panes

struct player_pane {
    // Ties a pane's flag to its list item, dialog code and copied players, so one set of functions
    // serves all three panes. The show functions and refresh_lobby pick entries by position, so
    // the table's order matters.
    u32 flag;
    i16 list;
    tag code;
    network_player_data *players;
    i32 *count;
};
const player_pane player_panes[3] = {
    {FRONT_END_PLAYERS_PANE, LOBBY_PLAYER_LIST, 'plli', lobby.players, &lobby.player_count},
    {FRONT_END_BUDDIES_PANE, LOBBY_BUDDY_LIST, 'pbli', lobby.buddies, &lobby.buddy_count},
    {FRONT_END_ORDER_PANE, LOBBY_ORDER_LIST, 'poli', lobby.order_members, &lobby.order_member_count},
};

// The constant is an offset within the whole record and raw_30 starts at byte 30, hence the
// subtraction.
bool player_offline(const network_player_data &player) { return player.raw_30[PLAYER_OFFLINE_BYTE - 30] != 0; }

void fill_player_pane(const player_pane &pane)
{
    dialog *window = slot_dialog(LOBBY_SLOT_PLAYER_PANE);
    if (!window) return;
    deselect_list_item_rows(window, pane.list);
    delete_player_list_rows(window, pane.list);
    // One sort for the whole list: a room of 200 sorted row by row took longer than a frame.
    player_list_entry entries[LOBBY_PLAYER_LIMIT];
    // The array has the size of the player limit, so the loop stops there even if another pane's
    // copy is longer.
    i32 count = 0;
    for (i32 i = 0; i < *pane.count && count < LOBBY_PLAYER_LIMIT; i++) {
        const network_player_data &player = pane.players[i];
        // The identifier is the row's key, by which a selection is read back and restored. word_36
        // is the value find_or_go_to uses as the player's room slot.
        entries[count++] = {&player, player.external_identifier, player.word_36, !player_offline(player)};
    }
    add_player_list_rows(window, pane.list, entries, count);
}

u16 room_display_flags(const room_row *row)
{
    if (!row) return 0;
    // Bit 0 stands for kind_1 and bit 1 for kind_2, so a room with both gives 3; an unknown room
    // gives 0.
    return u16((row->kind_1 ? 1 : 0) | (row->kind_2 ? 2 : 0));
}

void open_player_pane(const player_pane &pane)
{
    // The three player panes share one slot, so setting one pane's bit clears those of the others.
    set_flag_bits(LOBBY_PLAYER_PANES, pane.flag);
    dialog *window = open_lobby_pane(pane.code, LOBBY_SLOT_PLAYER_PANE, handle_lobby_item);
    if (!window) return;
    if (pane.flag == FRONT_END_PLAYERS_PANE) {
        // Outside the lobby the rows come from the gathering's player table and not from the
        // copies here.
        if (!in_lobby()) {
            fill_gathering_player_list();
            return;
        }
        set_player_list_flags(window, pane.list, room_display_flags(find_lobby_copy_room(get_current_room_slot())));
    }
    fill_player_pane(pane);
}

// The shown player pane's selected record: false when none is selected or known.
bool selected_player(const player_pane **pane_out, network_player_data *player, u32 *key_out)
{
    // The pane and key outputs are optional. They can be written even when the result is false,
    // for instance a key of 0 for no selection, so callers must look at the result first.
    dialog *window = slot_dialog(LOBBY_SLOT_PLAYER_PANE);
    if (!window) return false;
    for (const player_pane &pane : player_panes) {
        if (!flag(pane.flag)) continue;
        const u32 key = get_player_list_selected_key(window, pane.list);
        if (pane_out) *pane_out = &pane;
        if (key_out) *key_out = key;
        return key != 0 && get_player_list_record(window, pane.list, key, player);
    }
    return false;
}

// ---- the rooms pane

void fill_rooms_pane()
{
    // Rows are changed in place instead of being rebuilt: vanished rooms go, then new ones are
    // added and altered ones rewritten. That is why refresh_lobby saves no selection or scroll
    // position for this pane.
    dialog *window = slot_dialog(LOBBY_SLOT_CONTENT_PANE);
    if (!window) return;
    // Rows of rooms gone first; the next row takes the index of the one deleted.
    for (i32 row = 0; row < get_list_item_row_count(window, LOBBY_ROOM_LIST);) {
        const void *data = nullptr;
        u16 size = 0;
        if (get_list_item_row(window, LOBBY_ROOM_LIST, row, &data, &size) && size >= sizeof(room_list_row)) {
            room_list_row kept;
            // The row is copied out before its slot is read, since the list hands back untyped
            // bytes; a row too short for the structure is left alone.
            std::memcpy(&kept, data, sizeof(kept));
            if (!find_lobby_copy_room(kept.slot)) {
                delete_list_item_row(window, LOBBY_ROOM_LIST, row);
                continue;
            }
        }
        row++;
    }
    for (i32 i = 0; i < lobby.room_count; i++) {
        const room_row &room = lobby.rooms[i];
        room_list_row row = {};
        copy_name(row.name, sizeof(row.name), room.name);
        row.slot = room.slot;
        row.players = i16(room.players);
        row.games = room.games;
        row.ranked = room.kind_1;
        row.pure_ranked = room.kind_2;
        // An existing row is rewritten only when its player or game count differs, so an unchanged
        // room causes no list work.
        room_list_row shown;
        if (!get_room_row(window, LOBBY_ROOM_LIST, room.slot, &shown))
            add_room_row(window, LOBBY_ROOM_LIST, &row);
        else if (shown.players != row.players || shown.games != row.games)
            set_room_row(window, LOBBY_ROOM_LIST, room.slot, &row);
    }
}

// ---- muted names

i32 find_muted(const char *name)
{
    for (i32 i = 0; i < lobby.muted_count; i++)
        if (std::strncmp(lobby.muted[i], name, LOBBY_NAME_SIZE) == 0) return i;
    return -1;
}

// True when the name was added, false when it was removed. A full list adds nothing.
bool toggle_muted(const char *name, bool *changed)
{
    *changed = true;
    const i32 at = find_muted(name);
    if (at >= 0) {
        // Later names move down one place to keep the list packed: removing the first of three
        // moves 1 to 0 and 2 to 1, and the count drops to 2.
        for (i32 i = at; i + 1 < lobby.muted_count; i++) std::memcpy(lobby.muted[i], lobby.muted[i + 1], LOBBY_NAME_SIZE);
        lobby.muted_count--;
        return false;
    }
    // Both this case and a removal return false, so the caller needs changed to tell them apart.
    if (lobby.muted_count >= LOBBY_MUTED_LIMIT) {
        *changed = false;
        return false;
    }
    copy_name(lobby.muted[lobby.muted_count++], LOBBY_NAME_SIZE, name);
    return true;
}

// Lines from data are formatted as tag texts: only a matching %s or %d takes the argument.
void post_formatted(tag list, i16 index, const char *argument)
{
    char line[LOBBY_CHAT_TEXT_LIMIT];
    const tag_text_argument given = {argument, 0};
    format_tag_text(line, sizeof(line), lobby_string(list, index), &given, 1);
    post_lobby_chat_line(line);
}

void post_formatted_number(tag list, i16 index, i32 number)
{
    char line[LOBBY_CHAT_TEXT_LIMIT];
    const tag_text_argument given = {nullptr, number};
    format_tag_text(line, sizeof(line), lobby_string(list, index), &given, 1);
    post_lobby_chat_line(line);
}

// ---- the chat

void colour_of(const u16 colour[4], rgb_color *out) { *out = {colour[0], colour[1], colour[2], 0}; }

void send_chat()
{
    dialog *frame = slot_dialog(LOBBY_SLOT_FRAME);
    if (!frame || !in_lobby()) return;
    char text[LOBBY_CHAT_TEXT_LIMIT + 1] = "";
    get_edit_text(frame, LOBBY_CHAT_EDIT, text, sizeof(text));
    // The edit item is emptied as soon as its text has been read, so a second press does not send
    // the same line again.
    set_edit_text(frame, LOBBY_CHAT_EDIT, "");
    if (!text[0]) return;

    dialog *pane = slot_dialog(LOBBY_SLOT_PLAYER_PANE);
    // A selection counts only while its own pane is on show, because the panes share one window
    // slot and this list item may not exist in the present one. Key 0 means nobody is selected.
    const u32 player_key =
        pane && flag(FRONT_END_PLAYERS_PANE) ? get_player_list_selected_key(pane, LOBBY_PLAYER_LIST) : 0;
    const u32 buddy_key = pane && flag(FRONT_END_BUDDIES_PANE) ? get_player_list_selected_key(pane, LOBBY_BUDDY_LIST) : 0;
    const orbhaven_preferences *own = get_orbhaven_preferences();
    char own_name[LOBBY_NAME_SIZE] = "";
    // Without preferences the line goes out with an empty name, and the local echo is shown in
    // white.
    rgb_color own_colour = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    packet_colour wire_colour = {};
    if (own) {
        copy_name(own_name, sizeof(own_name), own->first_name);
        u16 colour[4];
        std::memcpy(colour, own->first_colour, sizeof(colour));
        colour_of(colour, &own_colour);
        std::memcpy(&wire_colour, own->first_colour, std::min(sizeof(wire_colour), sizeof(own->first_colour)));
    }
    // Room for the fixed part, the longest name and the longest text, plus a terminator for each
    // string.
    u8 record[sizeof(game_finder_chat_record) + LOBBY_NAME_SIZE + LOBBY_CHAT_TEXT_LIMIT + 2];
    network_player_data receiver;
    if (player_key) {
        // If the selected player's record is no longer known the line is dropped. Going on would
        // send a private text to the whole room.
        if (!get_player_list_record(pane, LOBBY_PLAYER_LIST, player_key, &receiver)) return;
        // Our own line is shown here; the server's echo of it is flagged and not shown again.
        const i32 length = build_game_finder_chat_record(record, sizeof(record), wire_colour, 0,
            get_metaserver_player_id(), 1, own_name, text);
        if (length <= 0) return;
        // The swap is done in place and comes after the build, as the last step before sending;
        // the local echo below uses the original text and not this record.
        byte_swap_game_finder_chat_record(record);
        send_directed_data(player_key, record, length);
        rgb_color receiver_colour;
        colour_of(receiver.appearance.primary_colour, &receiver_colour);
        char receiver_name[LOBBY_NAME_SIZE];
        copy_name(receiver_name, sizeof(receiver_name), receiver.appearance.player_name);
        add_chat_message(frame, LOBBY_CHAT_ITEM, CHAT_PRIVATE_MESSAGE, own_name, &own_colour, receiver_name,
            &receiver_colour, text, nullptr);
        return;
    }
    // A text typed with a buddy selected is dropped: no message to a buddy is sent from here.
    if (buddy_key) return;
    const i32 length = build_game_finder_chat_record(record, sizeof(record), wire_colour, 0,
        get_metaserver_player_id(), 0, own_name, text);
    if (length <= 0) return;
    byte_swap_game_finder_chat_record(record);
    send_room_data(record, length);
}

// ---- the items

void leave()
{
    // A hosted game is left first, while the front end is still in the mode it was hosted in.
    if (flag(FRONT_END_HOSTING)) {
        char message[256];
        leave_network_game(get_network_library(), message, sizeof(message));
    }
    if (in_lobby()) {
        request_screen(16, SCREEN_LEAVE_GAME_FINDER_A);
        // Runs the request to leave the game finder before the next screen is asked for; outside
        // the lobby one request is enough.
        run_multiplayer_screens();
        request_screen(2, SCREEN_FADE_IN);
    } else {
        request_screen(1, SCREEN_FADE_IN);
    }
}

void mute_selected()
{
    if (!in_lobby() || !flag(FRONT_END_PLAYERS_PANE)) return;
    network_player_data player;
    const player_pane *pane = nullptr;
    if (!selected_player(&pane, &player, nullptr)) return;
    char name[LOBBY_NAME_SIZE];
    copy_name(name, sizeof(name), player.appearance.player_name);
    bool changed = false;
    const bool added = toggle_muted(name, &changed);
    // String 13 announces a name added and 14 a name removed. When the list is full nothing
    // changed, so nothing is posted.
    if (changed) post_formatted('JMct', added ? 13 : 14, name);
}

void show_player_info()
{
    if (!in_lobby()) return;
    network_player_data player;
    u32 key = 0;
    if (!selected_player(nullptr, &player, &key)) return;
    char name[LOBBY_NAME_SIZE];
    copy_name(name, sizeof(name), player.appearance.player_name);
    run_player_info_dialog(key, name);
}

void find_or_go_to()
{
    // The same button has two jobs: with the players pane it opens the search by name, with the
    // buddy or order pane it goes to the selected player's room.
    if (flag(FRONT_END_PLAYERS_PANE)) {
        const i32 slot = run_player_search_dialog();
        if (slot != -1) enter_room(slot);
        return;
    }
    if (!flag(FRONT_END_BUDDIES_PANE | FRONT_END_ORDER_PANE)) return;
    network_player_data player;
    if (!selected_player(nullptr, &player, nullptr)) return;
    if (player_offline(player)) {
        post_lobby_chat_line("Player Is Not Online");
        return;
    }
    // Reached for players who are online; word_36 is passed on as the slot of the room to enter.
    enter_room(player.word_36);
}

bool is_buddy(u32 player_id)
{
    for (i32 i = 0; i < lobby.buddy_count; i++)
        if (lobby.buddies[i].external_identifier == player_id) return true;
    return false;
}

void buddy_button()
{
    dialog *pane = slot_dialog(LOBBY_SLOT_PLAYER_PANE);
    if (!pane) return;
    network_player_data player;
    u32 key = 0;
    if (flag(FRONT_END_PLAYERS_PANE)) {
        if (!selected_player(nullptr, &player, &key) || key == 0) return;
        // A player who is already a buddy, and the user's own entry, are ignored, so no needless
        // update is sent.
        if (is_buddy(key) || key == get_metaserver_player_id()) return;
        // The copy in lobby.buddies is not touched here. The pane follows when the network reports
        // its buddy list changed and refresh_lobby copies it again.
        send_buddy_list_update(key, true);
        char name[LOBBY_NAME_SIZE];
        copy_name(name, sizeof(name), player.appearance.player_name);
        post_formatted('JMbl', 3, name);
    } else if (flag(FRONT_END_BUDDIES_PANE)) {
        key = get_player_list_selected_key(pane, LOBBY_BUDDY_LIST);
        if (!key) return;
        send_buddy_list_update(key, false);
        // With the selection gone, a second press does not ask for the same buddy to be removed
        // again.
        deselect_list_item_rows(pane, LOBBY_BUDDY_LIST);
    }
}

void host_game()
{
    // This replaces the whole flag word, so the bits of the panes on show are dropped along with
    // everything else.
    set_front_end_flags(FRONT_END_HOSTING);
    request_screen(5, 0);
}

// A game that is in progress, has closed or cannot be joined here (flag bits 0, 2 and 4).
bool game_joinable(const network_game_record &record) { return (record.flags & 0x15) == 0; }

void join_button()
{
    dialog *pane = slot_dialog(LOBBY_SLOT_CONTENT_PANE);
    if (!pane) return;
    if (flag(FRONT_END_ROOMS_PANE)) {
        const i32 slot = get_selected_room_slot(pane, LOBBY_ROOM_LIST);
        const orbhaven_preferences *own = get_orbhaven_preferences();
        // No selection gives -1. The room stored in the preferences is the one last entered, so
        // choosing it again does nothing.
        if (slot == -1 || (own && slot == own->room_index)) return;
        deselect_list_item_rows(pane, LOBBY_ROOM_LIST);
        enter_room(slot);
    } else if (flag(FRONT_END_GAMES_PANE)) {
        network_game_record chosen;
        // The chosen record is stored for the front end before the test. The test, on bits 0, 2
        // and 4, decides whether the joining screen is requested: flags 0x0A pass, 0x04 do not.
        if (!get_selected_game(pane, LOBBY_GAME_LIST, &chosen)) return;
        *get_front_end_selected_game() = chosen;
        if (!game_joinable(chosen)) return;
        request_screen(5, 0);
    }
}

void start_gathered_game()
{
    game_setup *setup = get_front_end_game_setup();
    // If the set-up cannot be made from the network game, the current game, the network state and
    // the exit word stay as they were.
    if (!setup_game_from_network_game(setup)) return;
    std::memcpy(&get_front_end_current_game()->parameters, &setup->parameters, sizeof(setup->parameters));
    set_network_state(NETWORK_STATE_CONNECTED);
    set_front_end_exit_word(2);
}

void map_name_of(const network_game_record *record, char *name, i32 size)
{
    // The map is looked up by its checksum among the local files; if it is not found, the record's
    // own description stands in. Either is cut at the first line feed, so "Ruins\nsmall" shows as
    // "Ruins".
    if (!find_tag_file_name_by_checksum(record->parameters.head.mesh_tag, name, size))
        copy_name(name, size, record->description);
    if (char *line_feed = std::strchr(name, '\n')) *line_feed = 0;
}

}  // namespace

// ---- dialogs

bool build_lobby_dialogs()
{
    // Removing what is open first lets this be called again without leaving a second set of
    // windows behind.
    delete_lobby_dialogs();
    dialog *frame = new_dialog('nema', handle_lobby_item, nullptr, NONE, FRAME_FLAGS);
    if (!frame) {
        log_message(SOURCE_NAME, __LINE__, "could not create the lobby frame");
        return false;
    }
    // Registered at once, so that the clean-up after a failed tab finds the frame too.
    set_lobby_dialog(LOBBY_SLOT_FRAME, frame);
    set_background(frame, FRAME_ART);
    draw_field_wells(frame);
    const i16 tabs = get_collection('JTab');
    label_button(frame, LOBBY_LEAVE, tabs, 0, lobby_string('mulo', 8));
    // The send button is hidden but stays the default item, so a chat line is sent by the dialog's
    // default action and not by a click.
    set_dialog_item_visible(frame, LOBBY_SEND, false);
    set_dialog_default_item(frame, LOBBY_SEND);
    // The string number follows the item number, so the items from LOBBY_MUTE to LOBBY_BUDDY must
    // stay consecutive and in the order of the strings from 9 on.
    for (i16 item = LOBBY_MUTE; item <= LOBBY_BUDDY; item++)
        label_button(frame, item, tabs, 3, lobby_string('mulo', i16(9 + item - LOBBY_MUTE)));
    label_button(frame, LOBBY_HOST, tabs, 0, lobby_string('mulo', 15));
    label_button(frame, LOBBY_JOIN, tabs, 0, lobby_string('mulo', 16));
    label_button(frame, LOBBY_START_GATHERED, tabs, 0, lobby_string('mulo', 56));
    set_lobby_chat_dialog(frame);

    for (i32 k = 0; k < TAB_COUNT; k++) {
        const tab_dialog &tab = tab_dialogs[k];
        dialog *window = new_dialog(tab.code, handle_lobby_item, nullptr, NONE, 0x101);
        if (!window) {
            log_message(SOURCE_NAME, __LINE__, "could not create a lobby tab");
            // One missing tab undoes the whole set, so the caller gets either the complete lobby
            // or none of it.
            delete_lobby_dialogs();
            return false;
        }
        set_lobby_dialog(k + 1, window);
        const i16 button = i16((k + 1) * 1000);
        label_button(window, button, tabs, tab.sequence, tab.label == NONE ? "" : lobby_string('mulo', tab.label));
        // Tab 6 is created but kept hidden; show_tab_panel has no screen for it either.
        if (k + 1 == 6) show_dialog(window, false);
    }
    return true;
}

void delete_lobby_dialogs()
{
    // The chat's target is cleared before the frame is deleted, so that no line is sent to a
    // deleted window.
    if (get_lobby_dialog(LOBBY_SLOT_FRAME)) set_lobby_chat_dialog(nullptr);
    for (i32 slot = LOBBY_DIALOG_SLOTS - 1; slot >= 0; slot--) {
        if (dialog *window = slot_dialog(slot)) delete_dialog(window);
        // The slot is cleared even if its window had already closed, so no stale pointer stays
        // behind.
        set_lobby_dialog(slot, nullptr);
    }
}

dialog *open_lobby_pane(tag pane, i32 slot, void (*item_hit)(dialog *, i16))
{
    // The old pane is gone before the new one is created. If creation then fails the slot is
    // empty, and functions that look the pane up do nothing.
    if (dialog *old = slot_dialog(slot)) {
        fade_out_dialog(old);
        delete_dialog(old);
    }
    set_lobby_dialog(slot, nullptr);
    dialog *window = new_dialog(pane, item_hit, nullptr, NONE, PANE_FLAGS);
    if (!window) {
        log_message(SOURCE_NAME, __LINE__, "could not create a lobby pane");
        return nullptr;
    }
    set_dialog_fade(window, PANE_FADE_SECONDS, window->maximum_opacity);
    set_lobby_dialog(slot, window);
    // A pane of the frame's colour, framed so that it stands apart; a pane
    // that takes another background dresses it again.
    set_background(window, FRAME_ART);
    draw_field_wells(window);
    draw_dialog_edge(window);
    return window;
}

void show_tab_panel(i16 tab)
{
    if (tab < 1 || tab > TAB_COUNT) return;
    if (dialog *window = slot_dialog(tab)) bring_dialog_to_front(window);
    // Sets the state of every tab's button, so that the chosen one alone appears pressed.
    for (i32 k = 1; k <= TAB_COUNT; k++)
        if (dialog *window = slot_dialog(k)) set_button_state(window, i16(k * 1000), k == tab ? 1 : 0);
    // Indexed by tab number, with entry 0 unused: tab 1 asks for screen 9 and tab 5 for 13. NONE
    // asks for nothing, except that tab 8 gets its screen below, 8 on the host and 18 elsewhere.
    static const i16 screens[TAB_COUNT + 1] = {NONE, 9, 10, 11, 12, 13, NONE, 19, NONE};
    i16 screen = screens[tab];
    if (tab == 8) screen = is_network_host() ? 8 : 18;
    if (screen != NONE) request_screen(screen, 0);
}

void show_players_pane() { open_player_pane(player_panes[0]); }
void show_buddies_pane() { open_player_pane(player_panes[1]); }
void show_order_pane() { open_player_pane(player_panes[2]); }

void show_rooms_pane()
{
    set_flag_bits(LOBBY_CONTENT_PANES, FRONT_END_ROOMS_PANE);
    // The pane has no hit handler of its own; the selection is read from the list when the join
    // button is pressed.
    if (open_lobby_pane('roli', LOBBY_SLOT_CONTENT_PANE, nullptr)) fill_rooms_pane();
}

void show_games_pane()
{
    set_flag_bits(LOBBY_CONTENT_PANES, FRONT_END_GAMES_PANE);
    if (open_lobby_pane('gali', LOBBY_SLOT_CONTENT_PANE, nullptr)) fill_games_pane();
}

void show_gasa_pane()
{
    set_flag_bits(LOBBY_CONTENT_PANES, FRONT_END_GASA_PANE);
    open_lobby_pane('gasa', LOBBY_SLOT_CONTENT_PANE, nullptr);
}

namespace {
// Hits on the gathering's panes are the gathering screen's to read.
void defer_to_gathering(dialog *window, i16 item) { remember_screen_request(window, item); }
}  // namespace

void show_gare_pane()
{
    set_flag_bits(LOBBY_CONTENT_PANES, FRONT_END_GARE_PANE);
    dialog *window = open_lobby_pane('gare', LOBBY_SLOT_CONTENT_PANE, defer_to_gathering);
    if (!window) return;
    const i16 tabs = get_collection('JTab');
    for (i16 item = 1; item <= 7; item++) {
        // Item numbers without a control in this dialog are passed over. The null label keeps the
        // texts the dialog came with.
        if (!find_dialog_item(window, item)) continue;
        set_button_style(window, item, 2);
        label_button(window, item, tabs, 3, nullptr);
    }
}

void fill_games_pane()
{
    dialog *window = slot_dialog(LOBBY_SLOT_CONTENT_PANE);
    if (!window) return;
    // The list is rebuilt from nothing, so a caller that wants to keep the selection or scroll
    // position has to save and restore it, as refresh_lobby does.
    clear_game_list(window, LOBBY_GAME_LIST);
    for (i32 i = 0; i < lobby.game_count; i++) add_game_row(window, LOBBY_GAME_LIST, &lobby.games[i]);
}

// ---- items

void handle_lobby_item(dialog *window, i16 item)
{
    // While the gathering runs, the hit is stored for its loop to pick up and no action below
    // takes place, not even a change of tab.
    if (gathering()) {
        remember_screen_request(window, item);
        return;
    }
    switch (item) {
    case LOBBY_LEAVE: leave(); break;
    case LOBBY_SEND: send_chat(); break;
    case LOBBY_MUTE: mute_selected(); break;
    case LOBBY_PLAYER_INFO: show_player_info(); break;
    case LOBBY_FIND:
        if (in_lobby()) find_or_go_to();
        break;
    case LOBBY_BUDDY:
        if (in_lobby()) buddy_button();
        break;
    case LOBBY_HOST: host_game(); break;
    case LOBBY_JOIN: join_button(); break;
    case LOBBY_START: start_gathered_game(); break;
    default:
        // Whole thousands are tab buttons: 3000 opens tab 3, while 3500 is ignored.
        if (item >= 1000 && item <= 8000 && item % 1000 == 0) show_tab_panel(i16(item / 1000));
        break;
    }
}

// ---- refresh

namespace {

// The selection is kept as the player's key because a refill can move that player to another row.
struct kept_selection {
    u32 key;
    i32 scroll;
};

// The change mark is taken by the caller as an argument, so it is used up even when the pane is
// hidden. The copy is then still renewed, and a pane opened later shows the present players.
void refresh_player_pane(const player_pane &pane, bool changed, void (*take)(), bool pump)
{
    if (!changed) return;
    dialog *window = flag(pane.flag) ? slot_dialog(LOBBY_SLOT_PLAYER_PANE) : nullptr;
    kept_selection kept = {};
    if (window) {
        kept.key = get_player_list_selected_key(window, pane.list);
        kept.scroll = get_list_item_scroll_position(window, pane.list);
    }
    take();
    if (!window) return;
    if (pump) process_system_events();
    // Handling system events can close windows, so the pane is looked up again before it is
    // filled.
    if (!slot_dialog(LOBBY_SLOT_PLAYER_PANE)) return;
    fill_player_pane(pane);
    set_list_item_scroll_position(window, pane.list, kept.scroll);
    // Key 0 means nothing was selected; a key that is negative as i32 is passed over as well.
    if (i32(kept.key) > 0) select_player_list_key(window, pane.list, kept.key);
}

}  // namespace

void refresh_lobby()
{
    const i16 mode = get_front_end_mode();
    if (mode == FRONT_END_MODE_LOBBY) {
        refresh_player_pane(player_panes[0], take_lobby_players_changed(), take_players, true);
        refresh_player_pane(player_panes[1], take_lobby_buddies_changed(), take_buddies, false);
        refresh_player_pane(player_panes[2], take_lobby_order_members_changed(), take_order_members, false);
        if (rooms_changed()) {
            take_rooms_changed();
            take_rooms();
            if (flag(FRONT_END_ROOMS_PANE)) fill_rooms_pane();
        }
    }
    // On the local-network side the browser fills the games table.
    if (mode == FRONT_END_MODE_LOCAL_NETWORK) poll_lan_browser();
    // The modes are tested first, so in another mode the change mark is not taken and stays for a
    // later pass.
    if ((mode == FRONT_END_MODE_LOBBY || mode == FRONT_END_MODE_LOCAL_NETWORK) && take_lobby_games_changed()) {
        take_games();
        if (mode == FRONT_END_MODE_LOCAL_NETWORK) refresh_join_game_list();
        if (mode == FRONT_END_MODE_LOBBY && flag(FRONT_END_GAMES_PANE)) {
            dialog *window = slot_dialog(LOBBY_SLOT_CONTENT_PANE);
            if (!window) return;
            network_game_record selected;
            // The whole record is copied out, because the refill removes the row it came from.
            const bool had = get_selected_game(window, LOBBY_GAME_LIST, &selected) != 0;
            const i32 scroll = get_list_item_scroll_position(window, LOBBY_GAME_LIST);
            process_system_events();
            // As with the players, the pane may have closed while events were handled.
            if (!slot_dialog(LOBBY_SLOT_CONTENT_PANE)) return;
            fill_games_pane();
            set_list_item_scroll_position(window, LOBBY_GAME_LIST, scroll);
            // The host's address finds the game again, since its row number may have changed.
            if (had) select_game_row(window, LOBBY_GAME_LIST, selected.host_address);
        }
    }
}

// ---- rooms

void enter_room(i32 slot)
{
    // Entering goes through fixed stages: connect, drop the old room's players and games, store
    // the new room, then show it. The mutes do not carry over from one room to the next.
    take_rooms();
    const i32 entered = connect_to_next_room(nullptr, NONE, slot, 1);
    set_current_room_slot(entered);
    // The network's table and the copy here are emptied together; clearing one alone would let the
    // old room's players show again.
    clear_lobby_players();
    lobby.player_count = 0;
    request_screen(9, 0);
    run_multiplayer_screens();
    clear_lobby_games();
    lobby.game_count = 0;
    // A failed entry keeps the room stored: the next log-on starts there again.
    orbhaven_preferences *own = get_orbhaven_preferences();
    if (own && entered >= 0) {
        own->room_index = u16(entered);
        save_orbhaven_preferences_record();
    }
    lobby.muted_count = 0;

    // Copied again after connecting, so that the search below works on the list as it stands now.
    take_rooms();
    // Looked up only at this point, because the screens run above may have put a new window into
    // the slot.
    dialog *pane = flag(FRONT_END_PLAYERS_PANE) ? slot_dialog(LOBBY_SLOT_PLAYER_PANE) : nullptr;
    // A slot that was entered but is missing from the fresh copy is reported like a failed entry,
    // since there is no name to show for it.
    if (const room_row *room = entered >= 0 ? find_lobby_copy_room(entered) : nullptr) {
        copy_name(lobby.room_name, sizeof(lobby.room_name), room->name);
        if (dialog *tab = slot_dialog(5)) set_button_text(tab, LOBBY_ROOM_TAB, lobby.room_name);
        show_tab_panel(5);
        if (pane) set_player_list_flags(pane, LOBBY_PLAYER_LIST, room_display_flags(room));
        set_metaserver_room_flag(room->kind_1 || room->kind_2);
        post_formatted('JMct', 5, lobby.room_name);
    } else {
        if (pane) set_player_list_flags(pane, LOBBY_PLAYER_LIST, 0);
        post_formatted_number('JMct', 9, count_rooms());
    }
}

void enter_stored_room()
{
    const orbhaven_preferences *own = get_orbhaven_preferences();
    // With no preferences to read, slot 0 is tried.
    enter_room(own ? own->room_index : 0);
}

// ---- the frame's texts and buttons

void post_lobby_chat_line(const char *text)
{
    dialog *frame = slot_dialog(LOBBY_SLOT_FRAME);
    if (frame && text) add_chat_message(frame, LOBBY_CHAT_ITEM, CHAT_PLAIN_LINE, nullptr, nullptr, nullptr, nullptr, text, nullptr);
}

void update_lobby_buttons()
{
    dialog *frame = slot_dialog(LOBBY_SLOT_FRAME);
    if (!frame) return;
    if (gathering()) {
        // In a gathering the host and join buttons take on other texts, strings 63 and 67, and
        // show only on the host's machine.
        const bool hosting = flag(FRONT_END_HOSTING);
        set_dialog_item_visible(frame, LOBBY_HOST, hosting);
        set_dialog_item_visible(frame, LOBBY_JOIN, hosting);
        if (hosting) {
            set_button_text(frame, LOBBY_HOST, lobby_string('mulo', 63));
            set_button_text(frame, LOBBY_JOIN, lobby_string('mulo', 67));
            set_dialog_item_shortcut(frame, LOBBY_JOIN, 'N', LOBBY_SHORTCUT_ACTION);
        }
        // The same consecutive items as in build_lobby_dialogs, this time with the strings from 58
        // on.
        for (i16 item = LOBBY_MUTE; item <= LOBBY_BUDDY; item++)
            set_button_text(frame, item, lobby_string('mulo', i16(58 + item - LOBBY_MUTE)));
    } else {
        // Undoes the hiding that a gathering joined as a guest leaves behind.
        set_dialog_item_visible(frame, LOBBY_JOIN, true);
    }
    // Shown and enabled together and only after a game, so the shortcut does not work on a hidden
    // button.
    const bool started = flag(FRONT_END_BACK_AFTER_GAME);
    set_dialog_item_visible(frame, LOBBY_START_GATHERED, started);
    set_dialog_item_enabled(frame, LOBBY_START_GATHERED, started);
    if (started) set_dialog_item_shortcut(frame, LOBBY_START_GATHERED, 'S', LOBBY_SHORTCUT_ACTION);
}

void show_game_in_pane(const network_game_record *record)
{
    dialog *pane = slot_dialog(LOBBY_SLOT_CONTENT_PANE);
    if (!pane || !record) return;
    char name[BUTTON_LABEL_SIZE];
    map_name_of(record, name, sizeof(name));
    set_button_text(pane, 3, name[0] ? name : lobby_string('mulo', MULO_CHOOSE_A_MAP));
    const u16 type = record->parameters.head.network_game_type;
    set_button_text(pane, 4, type != NETWORK_GAME_TYPE_NONE ? lobby_string('innn', i16(type))
                                                            : lobby_string('mulo', NO_GAME_TYPE_STRING));
    // Difficulty counts in steps of two and the slider in steps of one: level 4 sits at 2. An odd
    // level is rounded down, so 3 sits at 1 and is named as level 2.
    const i32 level = record->parameters.head.difficulty_level / 2;
    // The range is set before the value, so that the value falls within it.
    set_slider_range(pane, 5, 0, 2);
    set_slider_value(pane, 5, level);
    redraw_dialog_item(pane, 5);
    char text[256];
    std::snprintf(text, sizeof(text), "%s %s", lobby_string('mulo', 32), get_difficulty_name(level * 2));
    set_static_text(pane, 27, text);
}

// ---- copies

i32 get_lobby_copy_player_count() { return lobby.player_count; }
// The pointer leads into the copy itself, so its contents change at the next refresh and callers
// should not hold on to it. An index out of range gives null.
const network_player_data *get_lobby_copy_player(i32 index)
{
    return index >= 0 && index < lobby.player_count ? &lobby.players[index] : nullptr;
}
i32 get_lobby_copy_game_count() { return lobby.game_count; }
const network_game_record *get_lobby_copy_game(i32 index)
{
    return index >= 0 && index < lobby.game_count ? &lobby.games[index] : nullptr;
}
i32 get_lobby_copy_room_count() { return lobby.room_count; }
const room_row *get_lobby_copy_room(i32 index)
{
    return index >= 0 && index < lobby.room_count ? &lobby.rooms[index] : nullptr;
}
const room_row *find_lobby_copy_room(i32 slot)
{
    // Searches by the room's slot, which need not equal its index in the copy. The pointer found
    // is good until the rooms are copied again.
    for (i32 i = 0; i < lobby.room_count; i++)
        if (lobby.rooms[i].slot == slot) return &lobby.rooms[i];
    return nullptr;
}
// Empty until a room has been entered successfully for the first time.
const char *get_current_room_name() { return lobby.room_name; }

i32 count_muted_names() { return lobby.muted_count; }
// A null name counts as not muted.
bool is_name_muted(const char *name) { return name && find_muted(name) >= 0; }
