/*
 * Runs the gathering: the time between opening or joining a network game and its start, when
 * players chat, form teams, mark themselves ready and, on the host, set the game up.
 * run_gathering_screen loops over next_hit, which pumps the network and the lobby, and handle_hit
 * sends each hit on to the set-up, results or frame handlers. Changes to a player start from
 * newest_record and go out through send_player_record; the player table shows them once they come
 * back. The host edits one copy of the game record, and send_game_description copies it to the
 * current record and sends it. The file-wide screen state is reset at each run, and the network
 * code calls back through the hooks set there.
 */
#include "net_screens/gathering.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/game_data.h"
#include "core/players.h"
#include "core/recording.h"
#include "dialogs/alerts.h"
#include "dialogs/buttons.h"
#include "dialogs/chat_control.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/player_list_control.h"
#include "dialogs/slider.h"
#include "dialogs/statistics_controls.h"
#include "game/shell.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_file_plugins.h"
#include "foundation/tag_files.h"
#include "interface/map_list.h"
#include "net/game_packets.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "net/inet_module.h"
#include "net_screens/lobby_screen.h"
#include "net/metaserver.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net_screens/network_game_start.h"
#include "net/networking_library.h"
#include "net/networking_preferences.h"

// When set, it receives each player record, in host byte order, in place of the library.
// newest_record then judges by the table alone, since a record that went here can't be read back
// from the library.
void (*gathering_player_data_sink)(const network_player_data *record) = nullptr;
// Replaces the frame count that paces the descriptions; when null, frame_now reads the game's or
// the machine's clock.
u32 (*gathering_frame_counter)() = nullptr;
// Gives the time, in seconds as std::time does, for the name of a saved film; null takes the
// machine's time.
i64 (*gathering_clock)() = nullptr;
// Called at the top of each pass of the gathering loop, before any description is sent or hit
// taken.
void (*gathering_pass_hook)() = nullptr;

namespace {

// The captain_identifier of a player in no team. Read as a signed 32-bit number it is -1, the
// value assign_player_to_team takes as a request to leave.
constexpr u32 NO_TEAM = 0xFFFFFFFF;
constexpr i16 PLAYER_LIST = 555;
constexpr i16 CHAT_LIST = 444;
constexpr i16 GAME_INFO_ITEM = 4444;
// The least distance between two descriptions while the host types a name: at the 30 frames a
// second of frame_now's fallback, one second.
constexpr u32 DESCRIPTION_PACING_FRAMES = 30;

// Lobby slots.
constexpr i32 LOBBY_FRAME = 0, TAB_RESULTS = 7, TAB_SET_UP = 8, PLAYER_PANE = 9, CONTENT_PANE = 10;
// Front-end flag bits.
constexpr u32 FRONT_END_SET_UP_SHOWN = 1u << 6, FRONT_END_SUMMARY_SHOWN = 1u << 7, FRONT_END_RESULTS_SHOWN = 1u << 8,
              FRONT_END_FROM_FINDER = 1u << 10;

// Option flags of the game record.
constexpr u32 OPTION_TEAMS = 0x2, OPTION_GATHERING = 0x4, OPTION_NOT_IN_GATHERING = 0x40,
              OPTION_LINE_UP = 0x8000, OPTION_HOST_NOT_PLAYING = 0x10000;

// Networking strings.
constexpr i16 STRING_JOIN_TEAM = 0, STRING_FOUNDED_TEAM = 1, STRING_MEMBER = 2, STRING_FILM_NAME = 8,
              STRING_NO_MEMORY = 21, STRING_OPEN_TEAM = 32, STRING_CLOSED_TEAM = 33, STRING_READY = 35,
              STRING_NOT_READY = 36;
// 'mulo' strings of the accept-newcomers button.
constexpr i16 MULO_ACCEPTING = 63, MULO_NOT_ACCEPTING = 64;

// These go out as the setting argument of send_configuration, while the HIT_ values below are item
// numbers of screen requests. The two fifteens belong to different number spaces, even though both
// concern the start.
constexpr u16 SETTING_TEAM = 5, SETTING_START = 15;
constexpr i16 HIT_LEAVE = 3, HIT_START = 15;

// The state of one run of the screen. Callbacks that arrive from the network use it too, so it
// lives outside run_gathering_screen, which clears it on entry and drops host_copy on the way out.
struct gathering_screen {
    bool full;
    bool hosting;
    bool first_pass;
    network_game_record *host_copy;  // the host's editable copy, full gathering only
    bool description_pending;
    u32 last_description_frame;
    char chat_text[256];
};
gathering_screen screen = {};

// Counts in thirtieths of a second. The fallback multiplies before it divides to keep the part
// below a second: 100 ms gives 3, where dividing first would give 0.
u32 frame_now()
{
    if (gathering_frame_counter) return gathering_frame_counter();
    return game_globals ? game_globals->real_time_counter.load(std::memory_order_relaxed) : machine_tick_count() * 30 / 1000;
}

// Our player's identifier in the library, or 0 while there is no library.
u32 own_identifier()
{
    networking_library *library = get_network_library();
    return library ? u32(library_local_player(library)) : 0;
}

// Points into the network's player table, so the pointer must not be kept across a send or a
// network update: a leave moves the entries.
network_player_data *player_by_identifier(u32 identifier)
{
    return get_network_player(find_network_player(identifier));
}

network_player_data *own_record() { return player_by_identifier(own_identifier()); }

// The newest record of a player in the table, to change or to judge a change
// by. The table shows a change only once the library has echoed it, some
// passes later, while the host's library holds every change, its own and the
// joiners', at once: a change started from the table meanwhile would send the
// older record again and undo the one before it (a closed team would open).
bool newest_record(u32 identifier, network_player_data *out)
{
    const network_player_data *shown = player_by_identifier(identifier);
    if (!shown) return false;
    *out = *shown;
    // The library keeps the record as send_player_record stored it, in wire order, so it is
    // swapped back before use. The identifier is then set to the one asked for.
    network_player_data stored;
    // Records that go to a test's sink never reach the library.
    if (!gathering_player_data_sink &&
        get_library_player_data(get_network_library(), i32(identifier), &stored, sizeof stored)) {
        byte_swap_network_player_data(&stored);
        stored.player_identifier = identifier;
        *out = stored;
    }
    return true;
}

// The identifiers of the table, taken first: every send may pump the
// network, and a leave moves the table.
i16 table_identifiers(u32 *identifiers)
{
    // Stops at 16, the size of the arrays the callers pass in. The table's length is read again on
    // each step.
    i16 count = 0;
    for (i16 i = 0; i < get_network_player_count() && count < 16; i++)
        identifiers[count++] = get_network_player(i)->player_identifier;
    return count;
}

// The record is sent to every machine; the copy in our table changes when it comes back.
void send_player_record(const network_player_data *record)
{
    if (gathering_player_data_sink) return gathering_player_data_sink(record);
    networking_library *library = get_network_library();
    if (!library) return;
    // The swap to wire order works on a copy, so the caller's record stays in host order and can
    // still be read after the send.
    network_player_data wire = *record;
    byte_swap_network_player_data(&wire);
    change_library_player_data(library, i32(record->player_identifier), &wire, sizeof wire);
}

// Fills identifiers, which must hold 16, with the players whose captain is team. It judges by the
// newest records rather than the table, so a join or leave not yet echoed already counts.
i16 team_members(u32 team, u32 *identifiers)
{
    u32 players[16];
    const i16 players_count = table_identifiers(players);
    i16 count = 0;
    for (i16 i = 0; i < players_count; i++) {
        network_player_data record;
        if (newest_record(players[i], &record) && record.captain_identifier == team) identifiers[count++] = players[i];
    }
    return count;
}

// The founder counts as well, since its captain_identifier is its own identifier. A size of 2 is
// therefore a founder with one member, and either of them leaving ends the team.
i32 team_size(u32 team)
{
    u32 members[16];
    return team_members(team, members);
}

// Stops at the end of the text or at size, whichever comes first, so a field filled to the brim
// needs no terminator. The cast to u8 lets characters from 0x80 up count as visible where char is
// signed.
bool has_visible_character(const char *text, size_t size)
{
    for (size_t i = 0; i < size && text[i]; i++)
        if (u8(text[i]) > ' ') return true;
    return false;
}

// The host may start once every player is ready, the game has a name to
// show and its map is one this machine has: a game on no map (the record's
// map is none until the host chooses one) would only fail to load.
bool game_can_start(const network_game_record &record)
{
    char map[64];
    return all_players_ready() && has_visible_character(record.name, sizeof record.name) &&
           record.parameters.head.mesh_tag != 0 &&
           find_tag_file_name_by_checksum(record.parameters.head.mesh_tag, map, sizeof map);
}

dialog *frame_dialog() { return get_lobby_dialog(LOBBY_FRAME); }
dialog *player_pane() { return get_lobby_dialog(PLAYER_PANE); }

// A missing window or item is skipped, so callers may label items of a dialog that isn't open.
// enable_item works the same way.
void label_item(dialog *window, i16 item, const char *text)
{
    if (window && find_dialog_item(window, item)) set_button_text(window, item, text);
}

void enable_item(dialog *window, i16 item, bool on)
{
    if (window && find_dialog_item(window, item)) set_dialog_item_enabled(window, item, on);
}

// The selection of list 555: none, a team heading (the team's identifier) or a player row.
struct list_selection {
    bool any;
    bool team;
    u32 identifier;
};

// Without a pane, a list or a selected row, any stays false and the identifier of 0 means nothing,
// so callers must test any first. On a heading the identifier is the team's captain, otherwise the
// row's key, which fill_gathering_player_list sets to the player identifier.
list_selection selected_in_list()
{
    list_selection selection = {false, false, 0};
    dialog *pane = player_pane();
    if (!pane || !find_dialog_item(pane, PLAYER_LIST)) return selection;
    i32 row = get_list_item_selection(pane, PLAYER_LIST);
    if (row < 0) return selection;
    selection.any = true;
    u32 captain = 0;
    if (get_player_list_team_row(pane, PLAYER_LIST, row, &captain)) {
        selection.team = true;
        selection.identifier = captain;
    } else {
        selection.identifier = get_player_list_row_key(pane, PLAYER_LIST, row);
    }
    return selection;
}

void deselect_list()
{
    if (dialog *pane = player_pane(); pane && find_dialog_item(pane, PLAYER_LIST)) deselect_list_item_rows(pane, PLAYER_LIST);
}

network_game_record *current_record() { return get_current_network_game_record(); }

// The team button: join the selected player's team, or leave ours.
void update_team_button()
{
    dialog *frame = frame_dialog();
    if (!frame) return;
    // In a game without teams the button is just turned off, and its label stays as it was.
    if (!(current_record()->parameters.head.parameter_flags & OPTION_TEAMS)) return enable_item(frame, 5, false);
    network_player_data *own = own_record();
    if (!own) return enable_item(frame, 5, false);
    u32 us = own->player_identifier;
    // The label follows our captain: none, ourselves or somebody else. If we are player 3, captain
    // 3 gives the founder's text and captain 5 the member's.
    i16 label = own->captain_identifier == NO_TEAM ? STRING_JOIN_TEAM
              : own->captain_identifier == us     ? STRING_FOUNDED_TEAM
                                                  : STRING_MEMBER;
    label_item(frame, 5, get_networking_string(label));
    // In a team the button leaves it, so it needs no selection. Without a team it joins, and the
    // selected row must be another player who is free or a founder, and whose team is not closed
    // (word_20 is 0). assign_player_to_team applies the same conditions when the request is
    // carried out.
    bool enabled = own->captain_identifier != NO_TEAM;
    if (!enabled) {
        list_selection selection = selected_in_list();
        if (selection.any && !selection.team && selection.identifier != us)
            if (const network_player_data *other = player_by_identifier(selection.identifier))
                enabled = (other->captain_identifier == NO_TEAM || other->captain_identifier == other->player_identifier)
                          && other->word_20 == 0;
    }
    // A player marked as not playing can't use the button, whatever the selection allows.
    if (own->flags & NETWORK_PLAYER_NOT_PLAYING) enabled = false;
    enable_item(frame, 5, enabled);
}

// word_20 of a founder's record is its team's closed mark. The button works for a founder alone,
// the one whose captain is itself.
void update_close_team_button()
{
    dialog *frame = frame_dialog();
    network_player_data *own = own_record();
    if (!frame || !own) return;
    label_item(frame, 6, get_networking_string(own->word_20 ? STRING_CLOSED_TEAM : STRING_OPEN_TEAM));
    enable_item(frame, 6, own->captain_identifier == own->player_identifier);
}

// A founder may send away its own members, and the host may remove anybody but itself. This
// matches the two branches of remove_selected_player.
void update_remove_button()
{
    dialog *frame = frame_dialog();
    if (!frame) return;
    list_selection selection = selected_in_list();
    u32 us = own_identifier();
    bool enabled = false;
    if (selection.any && !selection.team && selection.identifier != us) {
        const network_player_data *other = player_by_identifier(selection.identifier);
        enabled = (other && other->captain_identifier == us) || is_network_host();
    }
    enable_item(frame, 7, enabled);
}

void update_ready_label()
{
    network_player_data *own = own_record();
    label_item(frame_dialog(), 8, get_networking_string(own && own->word_16 ? STRING_READY : STRING_NOT_READY));
}

// Noting the frame and clearing the pending mark belong with the send: otherwise the loop would
// send the same description again on its next pass.
void send_description_and_remember()
{
    send_game_description();
    screen.last_description_frame = frame_now();
    screen.description_pending = false;
}

// Sends a name edit still held back by the pacing, without waiting for its 30 frames to pass.
void send_pending_description()
{
    if (screen.description_pending) send_description_and_remember();
}

// Our record's bit 0x40 follows the copy's "host does not play" option.
void follow_host_playing_option()
{
    // Starts from the newest record, so a ready or team change still on its way is not undone by
    // this send.
    network_player_data record;
    if (!screen.host_copy || !newest_record(own_identifier(), &record)) return;
    if (screen.host_copy->parameters.head.parameter_flags & OPTION_HOST_NOT_PLAYING) record.flags |= NETWORK_PLAYER_NOT_PLAYING;
    else record.flags = u16(record.flags & ~NETWORK_PLAYER_NOT_PLAYING);
    send_player_record(&record);
}

// Flips the box by hand. The set-up handlers do this before read_game_setup_dialog, so that the
// pane is read with the new state.
void toggle_checkbox(dialog *window, i16 item)
{
    if (find_dialog_item(window, item)) set_checkbox_state(window, item, !get_checkbox_state(window, item));
}

void show_host_copy_in_pane()
{
    if (screen.host_copy) show_game_in_pane(screen.host_copy);
}

// Joining players must give the password the host's record shows (a full
// field of 32 characters included); an empty one lets everybody in.
void require_host_password(const network_game_record &record)
{
    char password[sizeof record.password + 1] = {};
    std::memcpy(password, record.password, sizeof record.password);
    set_host_password(get_network_library(), password);
}

// A hit on the host's set-up pane 'neop'.
void handle_set_up_hit(dialog *pane, i16 item)
{
    // All edits go to a working copy. Comparing it with host_copy afterwards shows whether
    // anything changed, and whether it was more than the name.
    network_game_record working = *screen.host_copy;
    const u32 old_options = working.parameters.head.parameter_flags;
    switch (item) {
    case -1: break;
    case 1: {
        char name[32] = {};
        get_edit_text(pane, 1, name, sizeof name);  // 31 characters and the end
        // The creation time is put back after the pane has been read, so that typing a name can't
        // count as a change of the game's parameters and clear everybody's ready mark.
        const u32 creation = working.parameters.head.random_seed;
        read_game_setup_dialog(pane, &working);
        // The whole field is cleared before the copy. The records are compared byte by byte below,
        // so leftovers of a longer name would otherwise show up as differences and be sent along.
        std::memset(working.name, 0, sizeof working.name);
        std::memcpy(working.name, name, std::strlen(name));
        working.parameters.head.random_seed = creation;
        enable_item(frame_dialog(), 10, is_network_host() && game_can_start(working));
        break;
    }
    case 2:
        toggle_checkbox(pane, 2);
        working.parameters.head.mesh_tag = get_checkbox_state(pane, 2) ? '01yu' : '50vo';
        // The allowed game types belong to the map, so they are looked up again as soon as the box
        // has switched it, before the pane is rebuilt from the record.
        working.parameters.head.parameter_words_32[0] = u32(get_entry_point_flags(working.parameters.head.mesh_tag));
        update_game_setup_dialog_for_map(pane, &working);
        read_game_setup_dialog(pane, &working);
        update_game_setup_items(pane, &working);
        break;
    case 3:
    case 4:
        if (item == 3) choose_map(&working);
        else choose_game_type(&working);
        update_game_setup_dialog_for_map(pane, &working);
        read_game_setup_dialog(pane, &working);
        break;
    case 5:
        // Each slider step is two levels, so position 2 stores 4. The pane is read afterwards, as
        // in the other cases.
        working.parameters.head.difficulty_level = u16(get_slider_value(pane, 5) * 2);
        read_game_setup_dialog(pane, &working);
        break;
    case 6: case 7: case 8: case 9: case 10: case 17:
        toggle_checkbox(pane, item);
        read_game_setup_dialog(pane, &working);
        break;
    case 15:
        toggle_checkbox(pane, 15);
        update_game_setup_dialog_for_map(pane, &working);
        enable_item(pane, 25, get_checkbox_state(pane, 15));
        read_game_setup_dialog(pane, &working);
        break;
    case 18:
    case 19:
        toggle_checkbox(pane, item);
        if (item == 18) enable_item(pane, 19, get_checkbox_state(pane, 18));
        // Item 26 needs both boxes, and item 19 needs item 18. With 18 off, both are disabled even
        // if 19 is still checked.
        enable_item(pane, 26, get_checkbox_state(pane, 18) && get_checkbox_state(pane, 19));
        read_game_setup_dialog(pane, &working);
        break;
    default:
        read_game_setup_dialog(pane, &working);
        break;
    }
    // A hit that changed nothing sends nothing and leaves the ready marks alone.
    if (!std::memcmp(&working, screen.host_copy, sizeof working)) return;
    // With the new name copied over, a second comparison tells a name edit from a real change.
    // Only the latter clears the ready marks, since the players agreed to other settings.
    std::memcpy(screen.host_copy->name, working.name, sizeof working.name);
    if (!std::memcmp(&working, screen.host_copy, sizeof working)) {
        // Only the name: one description per 30 frames is enough while it is typed.
        *current_record() = *screen.host_copy;
        screen.description_pending = true;
        // An unsigned difference, which holds even when the counter wraps. After a send at frame
        // 100, an edit at 110 stays pending and goes out on the first pass at frame 130 or later,
        // or with the next hit on the frame.
        if (frame_now() - screen.last_description_frame >= DESCRIPTION_PACING_FRAMES) send_description_and_remember();
    } else {
        *screen.host_copy = working;
        *current_record() = working;
        const u32 options = working.parameters.head.parameter_flags;
        // The exclusive or leaves the bit set only if this edit flipped the option, so other edits
        // don't touch the host's record or team.
        if ((options ^ old_options) & OPTION_HOST_NOT_PLAYING) {
            follow_host_playing_option();
            if (network_player_data own; newest_record(own_identifier(), &own) && own.captain_identifier != NO_TEAM) {
                u32 team = own.captain_identifier;
                // dissolve_team starts from the newest records, so the not-playing bit sent just
                // above survives even though the table doesn't show it yet.
                if (team == own.player_identifier || team_size(team) == 2) dissolve_team(team);
            }
        }
        send_description_and_remember();
        clear_all_ready_flags();
        if (!(options & OPTION_TEAMS)) {
            u32 identifiers[16];
            const i16 count = table_identifiers(identifiers);
            // A team of -1 means leave. The first player of a team may already dissolve it; the
            // others are then found without a team and are passed over.
            for (i16 i = 0; i < count; i++) assign_player_to_team(u8(identifiers[i]), -1);
        }
        // The limit comes from the pane's number field; a limit below one leaves the library as it is.
        const i16 limit = i16(working.parameters.head.parameter_word_18);
        if (is_network_host() && limit >= 1) set_maximum_connections(limit);
        if (is_network_host()) require_host_password(working);
    }
    show_host_copy_in_pane();
    // A map chosen (or one this machine lacks) turns Start on or off at once.
    if (is_network_host()) update_gathering_start_item();
}

constexpr i16 RESULTS_TABLE = 1040, RESULTS_GRAPH = 1041, RESULTS_HEADER = 1042;

// The table and the graph take turns: showing one hides the other, and the header follows. A kind
// that isn't available returns early and leaves the present view as it is.
void show_results_view(dialog *pane, i16 kind, bool graph)
{
    if (!graph) {
        if (!is_statistics_table_kind_available(kind)) return;
        set_dialog_item_visible(pane, RESULTS_TABLE, true);
        set_dialog_item_visible(pane, RESULTS_GRAPH, false);
        set_statistics_table_kind(pane, RESULTS_TABLE, kind);
    } else {
        if (!is_statistics_graph_kind_available(kind)) return;
        set_dialog_item_visible(pane, RESULTS_TABLE, false);
        set_dialog_item_visible(pane, RESULTS_GRAPH, true);
        set_statistics_graph_kind(pane, RESULTS_GRAPH, kind);
    }
    set_statistics_header(pane, RESULTS_HEADER, kind, graph);
}

void select_results_button(dialog *pane, i16 n)
{
    for (i16 item = 1; item <= 7; item++)
        if (find_dialog_item(pane, item)) set_button_frame(pane, item, item == n ? 1 : 0);
}

void handle_results_hit(dialog *pane, i16 item)
{
    if (item < 1 || item > 7) return;
    select_results_button(pane, item);
    // Buttons 1 and 2 give table kinds 0 and 1, and buttons 3 to 7 graph kinds 0 to 4; button 5,
    // for instance, shows graph kind 2.
    if (item <= 2) show_results_view(pane, i16(item - 1), false);
    else show_results_view(pane, i16(item - 3), true);
}

// Reached from the send button. The text is read again from the field, so the newest typing goes
// out; an empty text just clears the field.
void send_chat_from_frame()
{
    dialog *frame = frame_dialog();
    if (frame && find_dialog_item(frame, 2)) get_edit_text(frame, 2, screen.chat_text, sizeof screen.chat_text);
    if (!screen.chat_text[0]) {
        if (frame) set_edit_text(frame, 2, "");
        return;
    }
    if (screen.full) {
        chat_sender sender = {};
        network_player_data own = {};
        dialog *pane = player_pane();
        // The list's row comes first, because its record went through assign_team_colours in
        // fill_gathering_player_list. The network table's record serves when the list has no row
        // for us.
        if (!(pane && get_player_list_record(pane, PLAYER_LIST, own_identifier(), &own)))
            if (network_player_data *record = own_record()) own = *record;
        std::memcpy(sender.name, own.appearance.player_name, 31);
        for (int c = 0; c < 3; c++) sender.colour[c] = own.appearance.primary_colour[c];
        list_selection selection = selected_in_list();
        // The selection picks the audience: no row or our own row means everybody, a heading its
        // team, another player's row that player alone.
        if (!selection.any || (!selection.team && selection.identifier == own_identifier())) {
            send_chat_to_everybody(&sender, screen.chat_text, false);
        } else if (selection.team) {
            send_chat_to_team(&sender, selection.identifier, screen.chat_text, false);
        } else {
            send_chat_to_player(&sender, selection.identifier, screen.chat_text, false);
            // After a private message the row is let go, so the next line goes to everybody again,
            // unless the list draws teams.
            if (!(pane && player_list_draws_teams(pane, PLAYER_LIST))) deselect_list();
        }
    }
    screen.chat_text[0] = 0;
    if (frame) {
        set_edit_text(frame, 2, "");
        enable_item(frame, 4, false);
    }
}

// Frame item 7: the founder sends a member away; the host removes a player.
void remove_selected_player()
{
    list_selection selection = selected_in_list();
    if (!selection.any || selection.team) return;
    const u32 us = own_identifier();
    network_player_data selected;
    if (!newest_record(selection.identifier, &selected)) return;
    // A player outside our own team can be removed from the game, by the host, but not from a
    // team. The check comes first so that the code below deals with our team alone.
    if (selected.captain_identifier != us) {
        if (is_network_host() && selection.identifier != us) {
            remove_player_from_game(selection.identifier);
            enable_item(frame_dialog(), 7, false);
        }
        return;
    }
    // Our own row, or a team with just one other member, ends the whole team. In a team of 2, 5
    // and 7 founded by 2, sending away 5 leaves 2 and 7 together.
    if (selection.identifier == us || team_size(us) == 2) dissolve_team(us);
    // Read again, because dissolve_team may just have changed this record, and the older copy
    // would bring back its closed mark.
    if (network_player_data record; newest_record(selection.identifier, &record)) {
        record.captain_identifier = NO_TEAM;
        send_player_record(&record);
    }
    enable_item(frame_dialog(), 7, false);
}

// The button goes off after one press, whether or not the film could be saved.
void save_recording_from_frame()
{
    save_gathering_recording();
    enable_item(frame_dialog(), 11, false);
}

// Returns true when the loop ends.
bool handle_frame_hit(i16 item)
{
    dialog *frame = frame_dialog();
    // A name edit still waiting goes out before any hit is acted on, so that leaving or starting
    // doesn't overtake it.
    send_pending_description();
    switch (item) {
    case 2:
        if (frame) {
            get_edit_text(frame, 2, screen.chat_text, sizeof screen.chat_text);
            enable_item(frame, 4, screen.chat_text[0] != 0);
        }
        break;
    case HIT_LEAVE: return true;
    case 4: send_chat_from_frame(); break;
    // Joining or leaving is sent as a request instead of changing our own record here, because a
    // join may also have to turn the other player into a founder.
    case 5: {
        network_player_data *own = own_record();
        if (!own) break;
        if (own->captain_identifier == NO_TEAM) {
            list_selection selection = selected_in_list();
            if (selection.any && !selection.team) send_configuration(true, SETTING_TEAM, selection.identifier);
        } else {
            send_configuration(true, SETTING_TEAM, NO_TEAM);
        }
        deselect_list();
        break;
    }
    case 6: {
        network_player_data record;
        if (!newest_record(own_identifier(), &record)) break;
        // The label is set from the changed record at once; the table will show the change only
        // after the echo.
        record.word_20 = record.word_20 ? 0 : 1;
        label_item(frame, 6, get_networking_string(record.word_20 ? STRING_CLOSED_TEAM : STRING_OPEN_TEAM));
        send_player_record(&record);
        break;
    }
    case 7: remove_selected_player(); break;
    case 8: {
        network_player_data own;
        // The flag is flipped from the newest record, so two quick presses cancel out even if the
        // first has not come back yet. Without a record, the answer is ready, and
        // set_own_ready_flag then sends nothing.
        bool ready_now = !(newest_record(own_identifier(), &own) && own.word_16);
        set_own_ready_flag(ready_now);
        label_item(frame, 8, get_networking_string(ready_now ? STRING_READY : STRING_NOT_READY));
        break;
    }
    case 9:
        if (!is_network_host()) break;
        set_accept_connections(!get_accept_connections());
        label_item(frame, 9, get_string_from_list(get_string_list('mulo'), get_accept_connections() ? MULO_ACCEPTING : MULO_NOT_ACCEPTING));
        report_network_game();
        break;
    case 10:
        if (!is_network_host() || !screen.host_copy) break;
        if (team_line_up_holds()) screen.host_copy->parameters.head.parameter_flags |= OPTION_LINE_UP;
        else screen.host_copy->parameters.head.parameter_flags &= ~OPTION_LINE_UP;
        // Every machine builds its game from the last description it got, and
        // the creation time in it seeds the game: the joiners get this one
        // (with the line-up) before the start, which follows it on the same
        // connection. Sending it reports the game and updates our own record.
        send_description_and_remember();
        send_configuration(true, SETTING_START, 0);
        break;
    case 11: save_recording_from_frame(); break;
    case 14: {
        list_selection selection = selected_in_list();
        if (selection.any && !selection.team && is_network_host()) {
            remove_player_from_game(selection.identifier);
            enable_item(frame, 14, false);
        }
        break;
    }
    case PLAYER_LIST:
        if (screen.full) update_remove_button();
        break;
    default: break;
    }
    return false;
}

// Also when the host's description arrives: a joiner's summary is shown
// before the host has described its game, and would otherwise keep the
// record it was opened with.
void show_summary_if_shown()
{
    if (get_front_end_flags() & FRONT_END_SUMMARY_SHOWN)
        set_game_info(get_lobby_dialog(CONTENT_PANE), GAME_INFO_ITEM, current_record());
}

// Returns true when the loop ends.
bool handle_hit(screen_request hit)
{
    // Hits without an owner come from the network or from next_hit rather than a dialog. Of these,
    // leave and start end the loop, and others are dropped.
    if (!hit.owner) return hit.item == HIT_LEAVE || hit.item == HIT_START;
    if (hit.owner == get_lobby_dialog(CONTENT_PANE)) {
        // The content pane holds different panels in turn, and the front-end flags tell which one
        // is up; item numbers overlap between them, so the flags have to be checked before the
        // item.
        u32 flags = get_front_end_flags();
        if ((flags & FRONT_END_SET_UP_SHOWN) && screen.host_copy) handle_set_up_hit(hit.owner, hit.item);
        else if (flags & FRONT_END_RESULTS_SHOWN) handle_results_hit(hit.owner, hit.item);
        return false;
    }
    if (hit.owner == frame_dialog() || hit.owner == player_pane()) return handle_frame_hit(hit.item);
    if (hit.owner == get_lobby_dialog(TAB_RESULTS)) {
        show_tab_panel(7);
    } else if (hit.owner == get_lobby_dialog(TAB_SET_UP)) {
        // The panel is put up by run_multiplayer_screens, so the summary is filled after it.
        show_tab_panel(8);
        run_multiplayer_screens();
        show_summary_if_shown();
    }
    return false;
}

// A hit names a live lobby dialog, or none; one whose dialog went away is dropped.
bool hit_is_live(const screen_request &hit)
{
    // Compares pointers without following them, so a request may name a dialog that has since been
    // closed.
    if (!hit.owner) return true;
    for (i32 slot = 0; slot < LOBBY_DIALOG_SLOTS; slot++)
        if (get_lobby_dialog(slot) == hit.owner) return true;
    return false;
}

screen_request next_hit()
{
    // A closed window or Ctrl-C leaves the gathering as its Leave button does.
    if (shell_quit_requested()) return {nullptr, HIT_LEAVE};
    // Waiting requests come first. Only when there is none is the network pumped, and only if that
    // brings none is the lobby idled. Both can post a request, so each is followed by another
    // look. An item of -1 without an owner means nothing happened.
    screen_request hit = take_screen_request();
    if (hit.item == -1 && !hit.owner) {
        update_network_game();
        hit = take_screen_request();
    }
    if (hit.item == -1 && !hit.owner) {
        idle_lobby();
        hit = take_screen_request();
    }
    if (!hit_is_live(hit)) return {nullptr, -1};
    return hit;
}

void set_up_lobby(bool full, bool returning)
{
    for (i32 tab = 2; tab <= 6; tab++)
        if (dialog *window = get_lobby_dialog(tab)) show_dialog(window, false);
    if (dialog *window = get_lobby_dialog(1)) show_dialog(window, true);
    if (dialog *window = get_lobby_dialog(TAB_SET_UP)) show_dialog(window, full);
    if (dialog *window = get_lobby_dialog(TAB_RESULTS)) show_dialog(window, returning);
    show_tab_panel(1);
    run_multiplayer_screens();
    if (full) {
        show_tab_panel(8);
        run_multiplayer_screens();
        show_summary_if_shown();
        if (dialog *frame = frame_dialog(); frame && find_dialog_item(frame, 2)) set_dialog_focus(frame, 2);
    }
    // The results come up last, so after a game they are the panel in front, even when the set-up
    // panel has just been opened as well.
    if (returning) {
        show_tab_panel(7);
        run_multiplayer_screens();
    }
    update_lobby_buttons();
}

}  // namespace

// ---------------------------------------------------------------- the screen

bool run_gathering_screen(game_setup *setup, network_game_record *record, bool full, bool returning)
{
    // Returns true when a game is to start, with setup filled in; false when the player left, the
    // start failed or memory ran out. A host's record receives the edited game on the way out. A
    // non-full run has no set-up panel and no host copy.
    screen = {};
    screen.full = full;
    screen.first_pass = true;
    new_game_parameter_data &head = record->parameters.head;
    // The game-type chooser offers the types the map allows.
    head.parameter_words_32[0] = u32(get_entry_point_flags(head.mesh_tag));
    // The plugin list is rebuilt around the map's own file before the record is copied to the
    // current one, so both hold the same list.
    refresh_plugin_list(get_entry_point_file_index(head.mesh_tag), &record->parameters);
    set_accept_connections(true);
    head.parameter_flags = (head.parameter_flags | OPTION_GATHERING) & ~OPTION_NOT_IN_GATHERING;
    head.random_seed = machine_tick_count() & 0xFFFF;  // the creation time
    head.parameter_word_20 = u16(machine_tick_count());
    // A request left from an earlier screen would otherwise count as the first hit here and might
    // end the loop at once.
    clear_screen_request();
    *current_record() = *record;

    screen.hosting = is_network_host();
    if (full && screen.hosting) {
        clear_all_ready_flags();
        // One editable copy, made when hosting started and shared with the set-up pane.
        screen.host_copy = get_host_game_copy();
        if (!screen.host_copy) {
            screen.host_copy = static_cast<network_game_record *>(allocate_pointer(sizeof(network_game_record)));
            set_host_game_copy(screen.host_copy);
        }
        if (screen.host_copy) *screen.host_copy = *record;
        if (!screen.host_copy) {
            report_error(error_out_of_memory, __FILE__, __LINE__, "%s", get_networking_string(STRING_NO_MEMORY));
            // Connections were turned on above, so this early way out has to turn them off again.
            set_accept_connections(false);
            return false;
        }
        require_host_password(*screen.host_copy);
    }
    set_up_lobby(full, returning);

    // Kept so that leaving, or a start that fails, goes back to the state the screen was entered
    // in.
    const i16 entry_state = get_network_state();
    // Through these the network code refreshes the list, the start button, the chat, the teams and
    // the summary while next_hit pumps it. They are set after the lobby is up, since they draw
    // into its dialogs.
    set_network_gathering_hooks({fill_gathering_player_list, update_gathering_start_item, show_gathering_chat,
        assign_player_to_team, regroup_after_player_left, send_game_description, show_summary_if_shown});
    set_network_gathering_flag(true);
    set_network_state(NETWORK_STATE_GATHERING);
    if (full) show_summary_if_shown();
    fill_gathering_player_list();

    dialog *frame = frame_dialog();
    // host_copy can be read here without a test: for a full run on the host, a missing copy has
    // already returned above.
    enable_item(frame, 10, full && screen.hosting && game_can_start(*screen.host_copy));
    enable_item(frame, 8, full && !screen.hosting);
    enable_item(frame, 7, false);
    enable_item(frame, 6, full);
    if (frame && find_dialog_item(frame, 9)) set_dialog_item_visible(frame, 9, full && screen.hosting);
    if (full) update_team_button();
    // Local-network browsers list a hosted game only while it gathers players:
    // the listening endpoint answers their probes until the screen ends.
    const bool answering_probes = full && screen.hosting;
    if (answering_probes) {
        inet_answer_probes(true);
        send_description_and_remember();
    }

    i16 ending = -1;
    bool ended_by_network = false;
    for (;;) {
        if (gathering_pass_hook) gathering_pass_hook();
        // Sends a held-back name edit once its time is up, even if the host has stopped typing.
        if (screen.description_pending && frame_now() - screen.last_description_frame >= DESCRIPTION_PACING_FRAMES)
            send_description_and_remember();
        screen_request hit = next_hit();
        // next_hit may have brought new records, so the labels and states are taken from them
        // again on each pass, not just after a hit.
        if (full) {
            update_team_button();
            update_close_team_button();
            update_ready_label();
        }
        // Once, after the first pump, the host's record takes on the option its game came with.
        // Later changes go through handle_set_up_hit.
        if (screen.first_pass && full && screen.hosting) follow_host_playing_option();
        screen.first_pass = false;
        if (hit.item == -1 && !hit.owner) continue;
        if (handle_hit(hit)) {
            ending = hit.item;
            // A quit request has no owner either, which is why the message below also asks
            // shell_quit_requested before it tells of a lost host.
            ended_by_network = !hit.owner;
            break;
        }
    }
    // A joiner whose host went (after a game too) is told so before the
    // screens go on, rather than finding itself elsewhere without a word.
    if (ending == HIT_LEAVE && ended_by_network && get_network_host_lost() && !shell_quit_requested())
        show_ok_alert("", "%s", get_networking_string(NETWORKING_DISCONNECTED));

    set_network_gathering_flag(false);
    if (answering_probes) inet_answer_probes(false);
    bool started = false;
    // Looked up after the loop, since the table may have moved while the network was pumped.
    network_player_data *own = own_record();
    // A start counts only if our own record is ready and the setup can be built. Otherwise the
    // state goes back to entry_state and the function returns false.
    if (ending == HIT_START && own && own->word_16 && setup_game_from_network_game(setup)) {
        std::memcpy(&current_record()->parameters, &setup->parameters, sizeof setup->parameters);
        set_network_state(NETWORK_STATE_CONNECTED);
        started = true;
    } else {
        set_network_state(entry_state);
    }
    set_accept_connections(false);
    // Leaving keeps the host's settings as well: they go to the caller and to the preferences
    // before the copy is freed. Both pointers are then cleared, because the set-up pane shares the
    // copy.
    if (screen.host_copy) {
        *record = *screen.host_copy;
        if (networking_preferences *preferences = get_networking_preferences()) {
            preferences->game = *record;
            save_networking_preferences();
        }
        dispose_pointer(screen.host_copy);
        set_host_game_copy(nullptr);
        screen.host_copy = nullptr;
    }
    return started;
}

// ---------------------------------------------------------------- players and teams

void fill_gathering_player_list()
{
    dialog *pane = player_pane();
    if (!pane || !find_dialog_item(pane, PLAYER_LIST)) return;
    i16 count = get_network_player_count();
    network_player_data records[16];
    if (count > 16) count = 16;
    // Sorting and colouring work on copies, so the order and colours of the network's own table
    // are left alone.
    for (i16 i = 0; i < count; i++) records[i] = *get_network_player(i);
    sort_network_players_by_team(records, count, false);
    assign_team_colours(records, count);
    for (i16 i = 0; i < count; i++) {
        // Rows are keyed by player identifier. A known key is updated in place, which allows
        // repeated calls without adding a player twice.
        u32 key = records[i].player_identifier;
        if (player_list_has_key(pane, PLAYER_LIST, key)) update_player_list_row(pane, PLAYER_LIST, &records[i], key);
        else add_player_list_row(pane, PLAYER_LIST, &records[i], key, 0, true);
    }
    set_player_list_row_marks(pane, PLAYER_LIST, true);
}

void dissolve_team(u32 team)
{
    u32 members[16];
    i16 count = team_members(team, members);
    for (i16 i = 0; i < count; i++) {
        network_player_data record;
        // Each send may pump the network, so the record is read again and passed over if the
        // player has changed teams in the meantime.
        if (!newest_record(members[i], &record) || record.captain_identifier != team) continue;
        record.captain_identifier = NO_TEAM;
        // The closed mark goes too; otherwise a founder's next team would start out closed.
        record.word_20 = 0;
        send_player_record(&record);
    }
}

// Carries out a request to join the team of another player, or with -1 to leave. If 2 and 4 are
// both free and 4 asks for 2, 2 first becomes its own captain and then 4 gets captain 2. A closed
// team, or a target that is merely a member, is refused without a reply.
void assign_player_to_team(u8 player, i32 team)
{
    network_player_data requester;
    if (!newest_record(player, &requester)) return;
    if (team == -1) {
        const u32 current = requester.captain_identifier;
        if (current == NO_TEAM) return;
        // A founder leaving, or either one of a pair, ends the team, so no member is left pointing
        // at a captain that is gone or on its own.
        if (current == requester.player_identifier || team_size(current) == 2) return dissolve_team(current);
        requester.captain_identifier = NO_TEAM;
        return send_player_record(&requester);
    }
    // One team at a time, and nobody founds a team by joining itself.
    if (requester.captain_identifier != NO_TEAM || u32(team) == player) return;
    network_player_data founder;
    if (!newest_record(u32(team), &founder) || founder.word_20) return;
    if (founder.captain_identifier == NO_TEAM) {
        founder.captain_identifier = founder.player_identifier;
        send_player_record(&founder);
    } else if (founder.captain_identifier != founder.player_identifier) {
        return;
    }
    // Sending the founder's record may have pumped the network, so the requester is read again
    // before it is changed.
    if (!newest_record(player, &requester)) return;
    requester.captain_identifier = u32(team);
    send_player_record(&requester);
}

// Must be called while the leaver is still in the table, since its record names the team. With 2
// as founder of 2, 5 and 7, the loss of 5 keeps the team and the loss of 2 frees the others.
// Teammates other than us also lose their ready mark, since their team has changed.
void regroup_after_player_left(u32 identifier)
{
    network_player_data leaver;
    if (!newest_record(identifier, &leaver) || leaver.captain_identifier == NO_TEAM) return;
    const u32 team = leaver.captain_identifier;
    const bool dissolve = team == identifier || team_size(team) == 2;
    const u32 us = own_identifier();
    u32 members[16];
    i16 count = team_members(team, members);
    for (i16 i = 0; i < count; i++) {
        if (members[i] == identifier) continue;
        network_player_data record;
        if (!newest_record(members[i], &record) || record.captain_identifier != team) continue;
        bool changed = false;
        if (record.player_identifier != us && record.word_16) {
            record.word_16 = 0;
            changed = true;
        }
        if (dissolve) {
            record.captain_identifier = NO_TEAM;
            record.word_20 = 0;
            changed = true;
        }
        // Records that stay the same are not sent, which spares every machine the traffic.
        if (changed) send_player_record(&record);
    }
}

bool teams_are_valid()
{
    // Four players are needed only in a metaserver room reached from the finder. Elsewhere the
    // minimum is 0.
    const i32 minimum = (metaserver_room_flag() && (get_front_end_flags() & FRONT_END_FROM_FINDER)) ? 4 : 0;
    const i16 players = get_network_player_count();
    i32 count = players;
    for (i16 i = 0; i < players; i++) {
        const network_player_data *record = get_network_player(i);
        if (!(record->flags & NETWORK_PLAYER_NOT_PLAYING)) continue;
        // The first player marked as not playing is taken off the count along with any team it
        // founded; one without a team counts as 1. Five players with one such onlooker give 4,
        // which still meets the minimum.
        i32 taken = team_size(record->player_identifier);
        count -= taken ? taken : 1;
        break;
    }
    return count >= minimum;
}

bool all_players_ready()
{
    for (i16 i = 0; i < get_network_player_count(); i++)
        if (!get_network_player(i)->word_16) return false;
    return teams_are_valid();
}

// Sends a record only for players who are marked ready, each from the newest copy so that a team
// change under way is kept.
void clear_all_ready_flags()
{
    u32 players[16];
    const i16 count = table_identifiers(players);
    for (i16 i = 0; i < count; i++) {
        network_player_data record;
        if (!newest_record(players[i], &record) || !record.word_16) continue;
        record.word_16 = 0;
        send_player_record(&record);
    }
}

void set_own_ready_flag(bool on)
{
    network_player_data record;
    if (!newest_record(own_identifier(), &record)) return;
    record.word_16 = on ? 1 : 0;
    send_player_record(&record);
}

// Holds when there are at least two teams, each with three or more players who share one word_6
// that isn't 0, and nobody is without a team. Two teams of three, with word_6 at 9 throughout the
// first and 12 throughout the second, pass; a single free player fails the whole test.
bool team_line_up_holds()
{
    const i16 players = get_network_player_count();
    i32 groups = 0;
    for (i16 i = 0; i < players; i++) {
        const network_player_data *first = get_network_player(i);
        bool seen = false;
        // Each team is counted at its first player in the table; later members find their captain
        // already seen and are skipped.
        for (i16 j = 0; j < i && !seen; j++) seen = get_network_player(j)->captain_identifier == first->captain_identifier;
        if (seen) continue;
        groups++;
        if (first->captain_identifier == NO_TEAM || first->word_6 == 0) return false;
        i32 members = 0;
        for (i16 j = i; j < players; j++) {
            const network_player_data *member = get_network_player(j);
            if (member->captain_identifier != first->captain_identifier) continue;
            if (member->word_6 != first->word_6) return false;
            members++;
        }
        if (members < 3) return false;
    }
    return groups >= 2;
}

void remove_player_from_game(u32 identifier)
{
    network_player_data *player = player_by_identifier(identifier);
    if (!player) return;
    const u32 team = player->captain_identifier, us = own_identifier();
    // The removed player's teammates, except us, lose their ready mark in our table before the
    // library is told. The team is read first, while the player's entry is still there.
    if (team != NO_TEAM)
        for (i16 i = 0; i < get_network_player_count(); i++) {
            network_player_data *member = get_network_player(i);
            if (member->captain_identifier == team && member->player_identifier != us) member->word_16 = 0;
        }
    remove_library_player(get_network_library(), i32(identifier));
}

void update_gathering_start_item()
{
    // A host is judged by the copy it is editing; without one, the current record is used.
    const network_game_record *record = screen.host_copy ? screen.host_copy : current_record();
    enable_item(frame_dialog(), 10, game_can_start(*record));
}

// ---------------------------------------------------------------- sending

void send_game_description()
{
    network_game_record *record = current_record();
    // The time is taken afresh for each description, and the copy and the current record are kept
    // alike. The last description sent therefore decides the seed, which is why the start sends
    // one just before it.
    if (screen.host_copy) {
        // The creation time, which every machine's game takes as its seed.
        screen.host_copy->parameters.head.random_seed = machine_tick_count();
        *record = *screen.host_copy;
    }
    send_network_game_description(record, 0xFF);
    report_network_game();
}

void send_configuration(bool request, u16 setting, u32 value)
{
    send_network_configuration(request, setting, value);
}

static void send_chat(const chat_sender *sender, u16 kind, u32 target, u8 direct_destination, const char *text,
    bool direct)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    packet_colour colour = {sender->colour[0], sender->colour[1], sender->colour[2], sender->colour[3]};
    // Zeroed and larger than the 31 bytes copied, so the name ends properly even when the sender's
    // field is full.
    char name[33] = {};
    std::memcpy(name, sender->name, 31);
    // A direct message goes to the given destination without flags; otherwise it goes to
    // destination 0 with the relay request. The target is cut to 16 bits, so NO_TEAM travels as
    // 0xFFFF.
    i32 length = build_chat_packet(packet, direct ? direct_destination : 0, name, colour,
        direct ? 0 : CHAT_RELAY_REQUEST, kind, u16(target), text);
    send_network_game_packet(packet, length);
}

void send_chat_to_everybody(const chat_sender *sender, const char *text, bool direct)
{
    send_chat(sender, CHAT_TO_EVERYBODY, NO_TEAM, 0xFF, text, direct);
}

void send_chat_to_player(const chat_sender *sender, u32 player, const char *text, bool direct)
{
    send_chat(sender, CHAT_TO_PLAYER, player, u8(player), text, direct);
}

void send_chat_to_team(const chat_sender *sender, u32 team, const char *text, bool direct)
{
    send_chat(sender, CHAT_TO_TEAM, team, 0xFF, text, direct);
}

void show_gathering_chat(const char *sender, const u16 colour[3], u16 kind, const char *text)
{
    dialog *frame = frame_dialog();
    if (!frame || !find_dialog_item(frame, CHAT_LIST)) return;
    rgb_color sender_colour = {colour[0], colour[1], colour[2], 0};
    add_chat_message(frame, CHAT_LIST, kind == CHAT_TO_EVERYBODY ? 2 : 4, sender, &sender_colour, nullptr, nullptr, text,
        nullptr);
}

// Rebuilds the encoded plugin list behind the parameter head: the map's file first, if there is
// one, then the plugins listed before, without those that come from patches. The working arrays
// are static, so calls must not overlap.
void refresh_plugin_list(i16 map_file, game_parameters *parameters)
{
    constexpr i32 LIST_OFFSET = sizeof(new_game_parameter_data), LIST_SIZE = GAME_PARAMETERS_SIZE - LIST_OFFSET;
    static_assert(LIST_SIZE == 2048);
    u8 *list = reinterpret_cast<u8 *>(parameters) + LIST_OFFSET;
    // A reference into the head, so the last line of the function updates the count stored beside
    // the list.
    u16 &count = parameters->head.parameter_words_40[1];
    static i16 rebuilt[MAXIMUM_ENCODED_PLUGINS];
    static i16 decoded[MAXIMUM_ENCODED_PLUGINS];
    i16 n = 0;
    if (map_file != -1) rebuilt[n++] = map_file;
    i16 decoded_count = 0;
    char missing[1];
    if (count && decode_plugin_list(decoded, &decoded_count, list, LIST_SIZE, missing, sizeof missing)) {
        for (i16 i = 0; i < decoded_count && i < MAXIMUM_ENCODED_PLUGINS; i++) {
            plugin_info info;
            if (get_plugin_info(decoded[i], &info) && info.from_patches) continue;
            i16 at = 0;
            while (at < n && rebuilt[at] != decoded[i]) at++;
            // A plugin already present moves to the end, so the old order wins. With map file 3
            // and an old list of 5, 3, 7, the steps are 3; 3, 5; 5, 3; and 5, 3, 7.
            if (at < n) {
                for (i16 j = at; j + 1 < n; j++) rebuilt[j] = rebuilt[j + 1];
                rebuilt[n - 1] = decoded[i];
            } else if (n < MAXIMUM_ENCODED_PLUGINS) {
                rebuilt[n++] = decoded[i];
            }
        }
    }
    // Zeroed and copied back at full length, so nothing of a longer old list stays behind the new
    // one. If nothing could be encoded, the count becomes 0.
    u8 buffer[LIST_SIZE] = {};
    i32 size = encode_plugin_list(rebuilt, n, buffer);
    std::memcpy(list, buffer, LIST_SIZE);
    count = size > 0 ? u16(n) : 0;
}

// ---------------------------------------------------------------- the film

void format_gathering_date(char *out, i32 size, i64 seconds)
{
    static const char weekdays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t when = std::time_t(seconds);
    std::tm local = {};
    if (size <= 0) return;
    if (!localtime_r(&when, &local)) {
        out[0] = 0;
        return;
    }
    std::snprintf(out, size_t(size), "%s %s %2d %02d.%02d.%02d %04d", weekdays[local.tm_wday % 7],
        months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
}

bool save_gathering_recording()
{
    char date[40];
    format_gathering_date(date, sizeof date, gathering_clock ? gathering_clock() : i64(std::time(nullptr)));
    // The name's pattern comes from the data: the date is its one argument, never a format of its own.
    const tag_text_argument argument = {date, 0};
    char name[TAG_NAME_SIZE];
    format_tag_text(name, sizeof name, get_networking_string(STRING_FILM_NAME), &argument, 1);
    // If the pattern yields no text, the date itself, cut to 31 characters, becomes the name, so
    // the film still has one.
    if (!name[0]) std::snprintf(name, sizeof name, "%.31s", date);
    tag_handle handle = create_local_tag('reco', name, 3);
    if (handle == NONE) return false;
    // The film is copied by subgroup tag, which has to be looked up because creating the tag
    // returns just a handle. Any step that fails returns false.
    tag_info info;
    if (!get_tag_info(handle, &info)) return false;
    return copy_last_recording_to_tag(info.subgroup_tag);
}
