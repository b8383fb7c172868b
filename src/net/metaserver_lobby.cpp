/*
 * Turns the numbered events of the game-finder connection into the tables, flags and status values
 * that the lobby's windows read. handle_metaserver_event is the way in: it passes the packet or
 * payload to the handler for that event, which stores what it accepts in the one file-wide lobby
 * object and, for most tables, raises a changed flag. The windows poll the take_ functions, which
 * clear a flag as they read it, and then fetch rows through getters that give NULL for a free
 * slot. Answers and requests leave through the hooks, so until set_metaserver_lobby_hooks has run
 * nothing is sent and no room can be entered. The last part converts player data and game
 * descriptions between their records and the big-endian blocks sent over the wire.
 */
#include "net/metaserver_lobby.h"

#include "core/game_data.h"
#include "net/metaserver.h"
#include "net/network_hooks.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/tag_file_plugins.h"
#include "net/game_packets.h"
#include "net/metaserver_packets.h"
#include "net/metaserver_rooms.h"
#include "net/network_game.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *SOURCE_NAME = "netgame\\metaserver_core";
// Bytes in a result row with its NUL, so a row shows at most 79 characters and snprintf cuts the
// rest.
constexpr i32 SEARCH_RESULT_SIZE = 80;
// Bit 18 (0x40000) of a player entry's flags. When it is set on the user's own entry,
// SHOWN_VALUE_KEEP is stored instead of the value the entry carries.
constexpr u32 SHOWN_VALUE_KEEP_FLAG = 1u << 18;
constexpr u16 SHOWN_VALUE_KEEP = 800;
constexpr u32 LOBBY_BUILD_NUMBER = 3110;
// Room for eight entries; a longer payload is cut to this and a shorter one leaves zeros behind
// it.
constexpr i32 VERSION_CONTROL_SIZE = 8 * i32(sizeof(metaserver_version_control_entry));
// The fixed part and six texts of a player info packet, each text at most a
// whole packet's worth: the packet itself bounds the copy.
constexpr i32 PLAYER_INFO_BUFFER_SIZE = METASERVER_BUFFER_SIZE;

constexpr i32 KEPT_CHAT_LIMIT = 16;
// A kept line is as long as the chat window's own lines (512 bytes).
constexpr i32 KEPT_CHAT_TEXT_SIZE = 512;
// The name is resolved when the line arrives, so a sender who has left the player table by the
// time the window opens is still shown correctly.
struct kept_chat_line {
    char name[METASERVER_TEXT_SIZE];
    char text[KEPT_CHAT_TEXT_SIZE];
};

// Static storage starts all zero, which means no hooks and no windows, but a zero player_word
// marks an entry as used. The tables therefore hold nothing valid until make_tables_ready has run.
struct {
    network_player_data players[LOBBY_PLAYER_LIMIT];
    lobby_game_entry games[LOBBY_GAME_LIMIT];
    network_player_data buddies[LOBBY_BUDDY_LIMIT];
    network_player_data order_members[LOBBY_ORDER_MEMBER_LIMIT];
    // The id and value pairs of the latest order-members packet, kept apart from order_members,
    // whose rows come from the order list. fill_player_table looks here to mark rows, so a mark
    // appears only if this table came before the list.
    metaserver_order_member order_table[METASERVER_ORDER_MEMBER_LIMIT];
    i32 order_table_count;
    char search_results[LOBBY_SEARCH_RESULT_LIMIT][SEARCH_RESULT_SIZE];
    i32 search_result_count;
    u8 player_info[PLAYER_INFO_BUFFER_SIZE];
    i32 player_info_length;  // 0 none
    char player_info_name[METASERVER_TEXT_SIZE];
    // Player info packets are dropped while this is false.
    bool expecting_player_info;
    u8 version_control[VERSION_CONTROL_SIZE];
    u32 update_address;
    u16 update_port;
    bool players_changed, games_changed, buddies_changed, order_members_changed, search_results_changed;
    bool player_info_arrived, update_required;
    bool tables_ready;
    // While room_connection_active is set, a full room is only noted in room_refused for the code
    // making the attempt to collect; otherwise the event handler itself goes on to another room.
    bool room_connection_active, room_refused;
    bool connection_lost;
    u32 user_id;
    dialog *search_dialog;
    metaserver_lobby_hooks hooks;
    dialog *chat_dialog;
    // Room chat that came while no chat window was open (the lobby is still
    // being built after a room login, or the player is away in a game): shown
    // when the window opens, the oldest line dropped first.
    kept_chat_line kept_chat[KEPT_CHAT_LIMIT];
    i32 kept_chat_count;
} lobby;

// Reads byte by byte, so neither the alignment of the packet nor the byte order of the machine
// matters: bytes 0x0C 0x26 give 12 * 256 + 38 = 3110.
u16 get_big_u16(const u8 *at) { return u16(at[0] << 8 | at[1]); }
// The bytes are widened to u32 before shifting, since a first byte of 0x80 or more shifted by 24
// would not fit a signed int.
u32 get_big_u32(const u8 *at) { return u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | at[3]; }
void put_big_u16(u8 *at, u16 value)
{
    at[0] = u8(value >> 8);
    at[1] = u8(value);
}
void put_big_u32(u8 *at, u32 value)
{
    put_big_u16(at, u16(value >> 16));
    put_big_u16(at + 2, u16(value));
}

// The length of a NUL-terminated text that starts at from and ends before
// end, or -1 when no NUL is found there.
i32 bounded_text_length(const u8 *from, const u8 *end)
{
    // A text that follows another starts one past that one's NUL, which may be the end of the
    // data. Without this test a start beyond the end would become a huge size for memchr.
    if (from >= end) return -1;
    const void *nul = std::memchr(from, 0, std::size_t(end - from));
    return nul ? i32(static_cast<const u8 *>(nul) - from) : -1;
}

// Copies at most size - 1 bytes and zeroes all the rest, so the result is terminated even when
// cut: a 40-byte text in a 32-byte field keeps 31 bytes and one NUL. length must not be negative,
// so callers test for -1 first.
void copy_cut(char *out, i32 size, const u8 *text, i32 length)
{
    i32 count = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, std::size_t(count));
    std::memset(out + count, 0, std::size_t(size - count));
}

// Zeroing alone would leave every entry looking used, because store_player writes 0 in player_word
// for a used slot; the free mark has to follow the memset.
void free_players(network_player_data *table, i32 count)
{
    std::memset(table, 0, sizeof(network_player_data) * std::size_t(count));
    for (i32 i = 0; i < count; i++) table[i].player_word = LOBBY_FREE_ENTRY;
}

// Runs once and is cheap afterwards. The event handler and the table getters call it first, so a
// window may ask for rows before any event has arrived. clear_metaserver_lobby_tables drops the
// flag to make it run again.
void make_tables_ready()
{
    if (lobby.tables_ready) return;
    lobby.tables_ready = true;
    free_players(lobby.players, LOBBY_PLAYER_LIMIT);
    free_players(lobby.buddies, LOBBY_BUDDY_LIMIT);
    free_players(lobby.order_members, LOBBY_ORDER_MEMBER_LIMIT);
    for (lobby_game_entry &game : lobby.games) {
        std::memset(&game, 0, sizeof(game));
        game.state = LOBBY_FREE_ENTRY;
    }
}

// A length of zero or less is refused before the hook is called, so a builder's result can be
// passed straight in. The length is only tested, not handed on. False also when no hook is set.
bool send_request(u8 *packet, i32 length)
{
    return length > 0 && lobby.hooks.send && lobby.hooks.send(packet);
}

metaserver_status_block *status_of(void *block) { return static_cast<metaserver_status_block *>(block); }

// A NULL block is accepted and ignored, so event cases need not test for one.
void set_status(void *block, u16 value)
{
    if (metaserver_status_block *status = status_of(block)) status->login_status = value;
}

// ---- rooms

void enter_next_room(void *block, i32 from_slot)
{
    // A missing hook counts as finding no room. On success the status is left alone; only failure
    // is recorded here.
    i32 entered = lobby.hooks.connect_to_next_room ? lobby.hooks.connect_to_next_room(nullptr, 0, from_slot, 1) : -1;
    if (entered < 0) set_status(block, METASERVER_STATUS_NO_ROOM);
}

// Two cases. During a room attempt the refusal is just recorded, so that no second attempt starts
// inside the first. Otherwise the full room is deleted, so it is not tried again, and the search
// goes on from its slot.
void handle_room_full(void *block)
{
    if (lobby.room_connection_active) {
        lobby.room_refused = true;
        return;
    }
    // The slot is read before the deletion because it is needed afterwards as the place to search
    // from.
    i32 current = get_current_room_slot();
    delete_room(current);
    enter_next_room(block, current);
}

// Replaces the whole room table rather than merging into it. length is the packet's own length,
// and bytes at the end too few for a whole entry are ignored.
void handle_room_list(void *block, const u8 *packet, i32 length)
{
    reset_room_table();
    for (i32 offset = METASERVER_HEADER_SIZE; offset + i32(sizeof(metaserver_room_entry)) <= length;
         offset += i32(sizeof(metaserver_room_entry))) {
        metaserver_room_entry entry;
        std::memcpy(&entry, packet + offset, sizeof(entry));
        add_room(entry.room_slot, entry.players, entry.games, entry.address, entry.port, entry.kind);
    }
    // The room the user was in last is tried first.
    metaserver_status_block *status = status_of(block);
    // Only a login still in progress enters a room here; a list that comes later refreshes the
    // table without moving the user.
    if (status && status->login_status == METASERVER_STATUS_CONNECTING) enter_next_room(block, status->current_room_slot);
}

// ---- player lists

bool packet_is_whole(const u8 *data, i32 length)
{
    // The header size is tested first because the packet's length is read from that header. More
    // bytes than the packet needs are accepted, so later code must go by metaserver_packet_length
    // and not by length.
    return data && length >= METASERVER_HEADER_SIZE && metaserver_packet_length(data) <= length;
}

// One list entry taken apart. head and room_id are valid even when readable is false, which is how
// an entry whose player data cannot be decoded can still remove a player.
struct player_entry {
    metaserver_player_entry_head head;
    u32 room_id;
    network_player_data record;
    bool readable;
};

// False means the list has ended. An entry with undecodable data still returns true with readable
// cleared, so one bad entry does not hide those after it.
bool next_player_entry(const u8 *packet, i32 *offset, player_entry *out)
{
    metaserver_entry entry;
    if (!next_metaserver_entry(packet, offset, &entry)) return false;
    std::memcpy(&out->head, entry.head, sizeof(out->head));
    out->room_id = entry.room_id;
    out->readable = read_metaserver_player_data(entry.data, entry.data_length, &out->record, nullptr);
    if (out->readable) {
        // The data block carries neither the id nor the room slot, so both are filled in from the
        // entry's head. This must follow the decoding, which zeroes the record.
        out->record.external_identifier = out->head.player_id;
        out->record.word_36 = u16(out->head.room_slot);
    }
    return true;
}

// The free mark must be tested as well as the id: removing a player changes only player_word, so
// the old id is still in the slot.
network_player_data *find_player_in(network_player_data *table, i32 count, u32 player_id)
{
    for (i32 i = 0; i < count; i++)
        if (table[i].player_word != LOBBY_FREE_ENTRY && table[i].external_identifier == player_id) return &table[i];
    return nullptr;
}

network_player_data *free_player_in(network_player_data *table, i32 count)
{
    for (i32 i = 0; i < count; i++)
        if (table[i].player_word == LOBBY_FREE_ENTRY) return &table[i];
    return nullptr;
}

// The whole slot is overwritten, so extra marks such as the offline byte must be set after this
// call.
void store_player(network_player_data *slot, const network_player_data &record)
{
    *slot = record;
    slot->player_word = 0;
}

// Applies changes to the table instead of replacing it: players not mentioned stay. A new player
// is dropped when the table is full, and an unreadable entry leaves a known player's old record in
// place.
void handle_player_list(void *block, const u8 *packet, i32 length)
{
    if (!packet_is_whole(packet, length)) return;
    metaserver_status_block *status = status_of(block);
    i32 offset = METASERVER_HEADER_SIZE;
    player_entry entry;
    while (next_player_entry(packet, &offset, &entry)) {
        network_player_data *known = find_player_in(lobby.players, LOBBY_PLAYER_LIMIT, entry.head.player_id);
        if (entry.head.kind == METASERVER_ENTRY_REMOVE) {
            if (known) known->player_word = LOBBY_FREE_ENTRY;
        } else if (entry.readable) {
            // Reusing the known slot keeps one row for each player, at the index it already had.
            network_player_data *slot = known ? known : free_player_in(lobby.players, LOBBY_PLAYER_LIMIT);
            if (slot) store_player(slot, entry.record);
        }
        // The user's own entry also updates the player behind the status block, even if its data
        // was unreadable. With flag bit 18 set the value stored is 800; without it, the entry's
        // shown_value.
        if (status && status->player && entry.head.kind != METASERVER_ENTRY_REMOVE &&
            entry.head.player_id == status->player->external_identifier) {
            u16 shown = (entry.head.flags & SHOWN_VALUE_KEEP_FLAG) ? SHOWN_VALUE_KEEP : entry.head.shown_value;
            status->player->appearance.words[2] = shown;
        }
        lobby.players_changed = true;
    }
    lobby.players_changed = true;
}

// Unlike handle_player_list this replaces the table, and it empties it before checking the packet,
// so a broken packet leaves an empty list. buddies chooses which mark a row gets: offline for
// buddies, order membership otherwise.
void fill_player_table(network_player_data *table, i32 count, const u8 *packet, i32 length, bool buddies)
{
    free_players(table, count);
    if (!packet_is_whole(packet, length)) return;
    i32 offset = METASERVER_HEADER_SIZE, filled = 0;
    player_entry entry;
    while (filled < count && next_player_entry(packet, &offset, &entry)) {
        // Skipped without using up a slot, so the filled rows stay contiguous from index 0.
        if (!entry.readable) continue;
        network_player_data &slot = table[filled++];
        store_player(&slot, entry.record);
        if (buddies) {
            reinterpret_cast<u8 *>(&slot)[PLAYER_OFFLINE_BYTE] = entry.head.status == METASERVER_PLAYER_OFFLINE;
        } else {
            // A row is marked when its id is in order_table with a value other than 0; an id
            // listed with 0 stays unmarked.
            for (i32 i = 0; i < lobby.order_table_count; i++)
                if (lobby.order_table[i].player_id == entry.head.player_id && lobby.order_table[i].value != 0)
                    slot.word_6 = ORDER_MEMBER_MARKED;
        }
    }
}

// The old results go and the change is flagged before the packet is checked, so a broken reply
// shows as an empty result instead of leaving the previous search on screen.
void handle_search_results(const u8 *packet, i32 length)
{
    lobby.search_result_count = 0;
    lobby.search_results_changed = true;
    if (!packet_is_whole(packet, length)) return;
    i32 offset = METASERVER_HEADER_SIZE;
    player_entry entry;
    while (lobby.search_result_count < LOBBY_SEARCH_RESULT_LIMIT && next_player_entry(packet, &offset, &entry)) {
        if (!entry.readable) continue;
        char room[24];
        // Ids outside the table are all passed as ROOM_SLOT_COUNT; converted directly, a large one
        // such as 0xFFFFFFFF would become negative. When no name comes back, the original id is
        // shown, and "Room 4294967295" still fits the 24 bytes.
        const char *name = get_room_name(i32(entry.room_id < u32(ROOM_SLOT_COUNT) ? entry.room_id : ROOM_SLOT_COUNT));
        if (!name) {
            std::snprintf(room, sizeof(room), "Room %u", unsigned(entry.room_id));
            name = room;
        }
        // The count goes up here, so the row's own index in the hook call below is the count less
        // one.
        char *row = lobby.search_results[lobby.search_result_count++];
        std::snprintf(row, SEARCH_RESULT_SIZE, "%s (%s)", entry.record.appearance.player_name, name);
        if (lobby.search_dialog && get_network_hooks().add_lobby_search_row)
            get_network_hooks().add_lobby_search_row(lobby.search_dialog, row, lobby.search_result_count - 1);
    }
}

// ---- games

void handle_game_list(const u8 *packet, i32 length)
{
    // Only a game list's entries carry game heads: another list's entries,
    // their heads shorter, would be taken for games.
    if (!packet_is_whole(packet, length) || metaserver_packet_type(packet) != METASERVER_GAME_LIST) return;
    i32 offset = METASERVER_HEADER_SIZE;
    metaserver_entry entry;
    while (next_metaserver_entry(packet, &offset, &entry)) {
        metaserver_game_entry_head head;
        std::memcpy(&head, entry.head, sizeof(head));
        // One pass looks for both the entry with this id and the first free one. The state is
        // tested with the id because a removed game keeps its record.
        lobby_game_entry *known = nullptr, *free_entry = nullptr;
        for (lobby_game_entry &game : lobby.games) {
            if (game.state != LOBBY_FREE_ENTRY && game.record.game_identifier == head.game_id) known = &game;
            if (game.state == LOBBY_FREE_ENTRY && !free_entry) free_entry = &game;
        }
        if (head.kind == METASERVER_ENTRY_REMOVE) {
            if (known) known->state = LOBBY_FREE_ENTRY;
        } else {
            // Decoded into a local record first: if the description is bad, a game already listed
            // keeps its last good record. With no known entry and no free one, the game is
            // dropped.
            network_game_record record;
            lobby_game_entry *slot = known ? known : free_entry;
            if (slot && decode_game_description(entry.data, entry.data_length, &record, &head)) {
                slot->state = 0;
                slot->record = record;
            }
        }
    }
    lobby.games_changed = true;
}

// ---- chat

void keep_chat_line(const char *name, const char *text)
{
    if (lobby.kept_chat_count == KEPT_CHAT_LIMIT) {
        std::memmove(&lobby.kept_chat[0], &lobby.kept_chat[1], sizeof(kept_chat_line) * (KEPT_CHAT_LIMIT - 1));
        lobby.kept_chat_count--;
    }
    kept_chat_line &line = lobby.kept_chat[lobby.kept_chat_count++];
    copy_text_whole_characters(line.name, sizeof line.name, name);
    copy_text_whole_characters(line.text, sizeof line.text, text);
}

// Checks a chat record, works out the sender's name, then shows the line or keeps it for later. A
// record that is too short, has a type other than 0 or lacks the NUL of either text is dropped
// without a trace.
void show_chat(const u8 *data, i32 length, const metaserver_status_block *status)
{
    if (!data || length < METASERVER_CHAT_RECORD_HEAD_SIZE) return;
    // The byte swap works in place and data is const, so it is done on a copy. A longer record is
    // cut to the buffer, and the text checks below then use the cut length.
    u8 record[METASERVER_BUFFER_SIZE];
    if (length > i32(sizeof(record))) length = i32(sizeof(record));
    std::memcpy(record, data, std::size_t(length));
    // Must come before the head is copied out, since the type, flags and sender are read in the
    // machine's order.
    byte_swap_game_finder_chat_record(record);
    game_finder_chat_record head;
    std::memcpy(&head, record, sizeof(head));
    if (head.type != 0) return;
    const u8 *end = record + length;
    const u8 *sender = record + sizeof(head);
    i32 sender_length = bounded_text_length(sender, end);
    if (sender_length < 0) return;
    const u8 *text = sender + sender_length + 1;
    i32 text_length = bounded_text_length(text, end);
    if (text_length < 0) return;
    // With no player known the user's id counts as 0xFFFFFFFF.
    u32 user = status && status->player ? status->player->external_identifier : 0xFFFFFFFFu;
    // Bit 0 of the flags suppresses the line for its own sender, so the user does not see that
    // message come back.
    if ((head.flags & 1) && head.sender == user) return;
    char name[METASERVER_TEXT_SIZE];
    copy_cut(name, sizeof(name), sender, sender_length);
    // A listed sender is shown under the name in the player table, in place of the one the chat
    // record gives.
    if (const network_player_data *known = find_lobby_player(head.sender))
        copy_cut(name, sizeof(name), reinterpret_cast<const u8 *>(known->appearance.player_name),
            i32(strnlen(known->appearance.player_name, sizeof(known->appearance.player_name))));
    if (!lobby.chat_dialog) {
        keep_chat_line(name, reinterpret_cast<const char *>(text));
        return;
    }
    if (get_network_hooks().show_lobby_chat)
        get_network_hooks().show_lobby_chat(lobby.chat_dialog, name, reinterpret_cast<const char *>(text));
}

// ---- the rest

void handle_player_data(void *block, const u8 *packet, i32 length)
{
    metaserver_status_block *status = status_of(block);
    // The packet must reach this offset before the head may be read, and then the data length in
    // that head must also fit the packet; the two tests have to stay in this order.
    constexpr i32 head_end = METASERVER_HEADER_SIZE + i32(sizeof(metaserver_player_entry_head));
    if (!packet_is_whole(packet, length) || metaserver_packet_length(packet) < head_end) return;
    metaserver_player_entry_head head;
    std::memcpy(&head, packet + METASERVER_HEADER_SIZE, sizeof(head));
    if (head_end + head.data_length > metaserver_packet_length(packet)) return;
    // The block is decoded only to refuse a packet whose data is malformed; the record is then
    // dropped and just the head's id and shown value are taken over.
    network_player_data record;
    if (!read_metaserver_player_data(packet + head_end, head.data_length, &record, nullptr)) return;
    if (!status || !status->player) return;
    // lobby.user_id follows with the next event, because handle_metaserver_event copies the id
    // before it dispatches.
    status->player->external_identifier = head.player_id;
    status->player->appearance.words[2] = head.shown_value;
}

// Stores the info whoever it is about, but reports its arrival only when its first text is the
// name given to expect_lobby_player_info.
void handle_player_info(const u8 *packet, i32 length)
{
    if (!lobby.expecting_player_info || !packet_is_whole(packet, length)) return;
    i32 size = metaserver_packet_length(packet) - METASERVER_HEADER_SIZE;
    // The fixed part must be complete, and one byte of the buffer stays free for the NUL added
    // below, on which get_lobby_player_info_text relies to stop.
    if (size < i32(sizeof(metaserver_player_info)) || size > PLAYER_INFO_BUFFER_SIZE - 1) return;
    std::memcpy(lobby.player_info, packet + METASERVER_HEADER_SIZE, std::size_t(size));
    lobby.player_info[size] = 0;
    // Must be set before the comparison: while the length is 0, get_lobby_player_info_text returns
    // an empty text.
    lobby.player_info_length = size;
    if (std::strncmp(get_lobby_player_info_text(0), lobby.player_info_name, sizeof(lobby.player_info_name)) == 0)
        lobby.player_info_arrived = true;
}

// Replaces the order table and acknowledges the packet. The acknowledgement goes out even when the
// packet is malformed, in which case the table is left empty.
void handle_order_members(const u8 *packet, i32 length)
{
    lobby.order_table_count = 0;
    if (packet_is_whole(packet, length) && metaserver_packet_length(packet) >= METASERVER_HEADER_SIZE + 4) {
        u32 count;
        std::memcpy(&count, packet + METASERVER_HEADER_SIZE, sizeof(count));
        i32 room = (metaserver_packet_length(packet) - METASERVER_HEADER_SIZE - 4) / i32(sizeof(metaserver_order_member));
        // The packet's count is cut to the entries it really holds and then to the table size: a
        // count of 100 with bytes for 3 entries gives 3. Both cuts come before the count is
        // multiplied for the copy.
        if (count > u32(room)) count = u32(room);
        if (count > u32(METASERVER_ORDER_MEMBER_LIMIT)) count = METASERVER_ORDER_MEMBER_LIMIT;
        std::memcpy(lobby.order_table, packet + METASERVER_HEADER_SIZE + 4, count * sizeof(metaserver_order_member));
        lobby.order_table_count = i32(count);
    }
    u8 request[METASERVER_BUFFER_SIZE];
    send_request(request, build_metaserver_bare(request, METASERVER_ORDER_ACK));
}

}  // namespace

// The set is copied and replaces the earlier one as a whole, so a member left NULL switches that
// hook off.
void set_metaserver_lobby_hooks(const metaserver_lobby_hooks &hooks) { lobby.hooks = hooks; }
// Starting an attempt clears an old refusal; ending one keeps it, so take_metaserver_room_refused
// may be called after the attempt is over.
void set_metaserver_room_connection_active(bool active)
{
    lobby.room_connection_active = active;
    if (active) lobby.room_refused = false;
}
bool take_metaserver_room_refused()
{
    bool refused = lobby.room_refused;
    lobby.room_refused = false;
    return refused;
}

// The connection's event callback. block is the metaserver_status_block and may be NULL: tables
// are then still filled, but no status is recorded.
void handle_metaserver_event(i32 event, const u8 *data, i16 signed_length, void *block)
{
    make_tables_ready();
    // Taken before the dispatch and kept in lobby, so get_lobby_user_id can answer without a
    // status block.
    if (metaserver_status_block *status = status_of(block))
        if (status->player) lobby.user_id = status->player->external_identifier;
    // Missing data or a negative length becomes 0, which the packet and chat checks refuse, so the
    // handlers need no test of their own for it.
    i32 length = data && signed_length > 0 ? signed_length : 0;
    switch (event) {
    case METASERVER_EVENT_LOGGED_IN:
        lobby.connection_lost = false;
        set_status(block, METASERVER_STATUS_LOGGED_IN);
        break;
    case METASERVER_EVENT_WRONG_VERSION: set_status(block, METASERVER_STATUS_WRONG_VERSION); break;
    case METASERVER_EVENT_GAMES_NOT_ALLOWED: set_status(block, METASERVER_STATUS_GAMES_NOT_ALLOWED); break;
    case METASERVER_EVENT_BAD_USER_OR_PASSWORD: set_status(block, METASERVER_STATUS_BAD_USER_OR_PASSWORD); break;
    case METASERVER_EVENT_ALREADY_LOGGED_IN: set_status(block, METASERVER_STATUS_ALREADY_LOGGED_IN); break;
    case METASERVER_EVENT_ROOM_FULL: handle_room_full(block); break;
    case METASERVER_EVENT_ACCOUNT_LOCKED: set_status(block, METASERVER_STATUS_ACCOUNT_LOCKED); break;
    // Handled like a full room after the status is set: outside a room attempt the next room is
    // tried, and if none takes the user the status ends as METASERVER_STATUS_NO_ROOM.
    case METASERVER_EVENT_SERVICE_SHUT_DOWN:
        set_status(block, METASERVER_STATUS_SERVICE_SHUT_DOWN);
        handle_room_full(block);
        break;
    case METASERVER_EVENT_CONNECTION_LOST:
        lobby.connection_lost = true;
        set_status(block, METASERVER_STATUS_CONNECTION_LOST);
        break;
    case METASERVER_EVENT_ROOM_DATA:
    case METASERVER_EVENT_DIRECTED_DATA: show_chat(data, length, status_of(block)); break;
    case METASERVER_EVENT_PLAYER_LIST: handle_player_list(block, data, length); break;
    case METASERVER_EVENT_ROOM_LIST:
        // The packet's own length is passed on, so surplus bytes after it are not read as rooms.
        if (packet_is_whole(data, length)) handle_room_list(block, data, metaserver_packet_length(data));
        break;
    case METASERVER_EVENT_GAME_LIST: handle_game_list(data, length); break;
    case METASERVER_EVENT_PLAYER_DATA: handle_player_data(block, data, length); break;
    case METASERVER_EVENT_ROOM_LOGIN_SUCCESSFUL:
        // Lines kept from another room do not belong to this one.
        lobby.kept_chat_count = 0;
        // data starts at the payload for this event, so no header is skipped, unlike in the list
        // handlers.
        if (length >= i32(sizeof(metaserver_room_login_successful))) {
            metaserver_room_login_successful login;
            std::memcpy(&login, data, sizeof(login));
            if (metaserver_status_block *status = status_of(block)) status->room_login_value = login.value;
            set_room_player_limit(login.player_limit);
        }
        break;
    case METASERVER_EVENT_OTHER_MESSAGE: {
        char text[256] = "";
        // The text may lack a NUL, so its length is bounded by the payload, and the copy is cut to
        // 255 characters.
        if (length > 0) copy_cut(text, sizeof(text), data, i32(strnlen(reinterpret_cast<const char *>(data), std::size_t(length))));
        log_message(SOURCE_NAME, __LINE__, "Unknown Msg: **%s**;g", text);
        break;
    }
    case METASERVER_EVENT_CHAT_TEXT:
        show_chat(data, length, status_of(block));
        break;
    // The notice's own bytes are not looked at; it is answered with a version control request
    // carrying 0 and the build number 3110.
    case METASERVER_EVENT_SERVER_NOTICE: {
        u8 request[METASERVER_BUFFER_SIZE];
        send_request(request, build_metaserver_version_control(request, 0, LOBBY_BUILD_NUMBER));
        break;
    }
    case METASERVER_EVENT_SEARCH_RESULTS: handle_search_results(data, length); break;
    case METASERVER_EVENT_BUDDY_LIST:
        fill_player_table(lobby.buddies, LOBBY_BUDDY_LIMIT, data, length, true);
        lobby.buddies_changed = true;
        break;
    case METASERVER_EVENT_ORDER_LIST:
        fill_player_table(lobby.order_members, LOBBY_ORDER_MEMBER_LIMIT, data, length, false);
        lobby.order_members_changed = true;
        break;
    case METASERVER_EVENT_PLAYER_INFO: handle_player_info(data, length); break;
    case METASERVER_EVENT_UPDATE_INFO:
        if (packet_is_whole(data, length) &&
            metaserver_packet_length(data) >= METASERVER_HEADER_SIZE + i32(sizeof(metaserver_update_info))) {
            metaserver_update_info info;
            std::memcpy(&info, data + METASERVER_HEADER_SIZE, sizeof(info));
            lobby.update_address = info.address;
            lobby.update_port = info.port;
            lobby.update_required = true;
        }
        break;
    // Zeroed first so that entries of an earlier, longer payload do not remain behind a shorter
    // one. The acknowledgement is sent whatever the length was.
    case METASERVER_EVENT_VERSION_CONTROL: {
        std::memset(lobby.version_control, 0, sizeof(lobby.version_control));
        std::memcpy(lobby.version_control, data, std::size_t(length < VERSION_CONTROL_SIZE ? length : VERSION_CONTROL_SIZE));
        u8 request[METASERVER_BUFFER_SIZE];
        send_request(request, build_metaserver_bare(request, METASERVER_VERSION_CONTROL_ACK));
        break;
    }
    case METASERVER_EVENT_ORDER_MEMBERS: handle_order_members(data, length); break;
    default: log_message(SOURCE_NAME, __LINE__, "Got an unknown event! %d (%s)", int(event), "lobby"); break;
    }
}

// ---- tables

void clear_metaserver_lobby_tables()
{
    // Dropping the flag makes make_tables_ready free every table again. The hooks, windows, user
    // id and kept chat lines are not touched; the chat lines go at the next room login.
    lobby.tables_ready = false;
    make_tables_ready();
    lobby.order_table_count = 0;
    lobby.search_result_count = 0;
    lobby.player_info_length = 0;
    // What shows the tables must empty too: back from a game, rows kept from
    // before it would stay on screen until the service sent a change.
    lobby.players_changed = lobby.games_changed = lobby.buddies_changed = true;
    lobby.order_members_changed = true;
    lobby.search_results_changed = false;
    // Arrivals not yet collected are forgotten, so a window opened later does not act on an answer
    // from before the clearing.
    lobby.player_info_arrived = lobby.update_required = false;
    lobby.connection_lost = false;
}

namespace {
// The pointer returned leads into the live table. A later event may free or overwrite that entry,
// so fetch it again instead of holding it across events.
const network_player_data *used_player(const network_player_data *table, i32 count, i32 index)
{
    make_tables_ready();
    if (index < 0 || index >= count || table[index].player_word == LOBBY_FREE_ENTRY) return nullptr;
    return &table[index];
}
// Reads and clears in one step: the first caller after a change gets true and the next gets false.
// Two windows polling the same flag would therefore take changes from each other.
bool take(bool *flag)
{
    bool value = *flag;
    *flag = false;
    return value;
}
}  // namespace

const network_player_data *get_lobby_player(i32 index) { return used_player(lobby.players, LOBBY_PLAYER_LIMIT, index); }
const network_player_data *get_lobby_buddy(i32 index) { return used_player(lobby.buddies, LOBBY_BUDDY_LIMIT, index); }
const network_player_data *get_lobby_order_member(i32 index)
{
    return used_player(lobby.order_members, LOBBY_ORDER_MEMBER_LIMIT, index);
}
const lobby_game_entry *get_lobby_game(i32 index)
{
    make_tables_ready();
    if (index < 0 || index >= LOBBY_GAME_LIMIT || lobby.games[index].state == LOBBY_FREE_ENTRY) return nullptr;
    return &lobby.games[index];
}
// A removal leaves a hole in the table, so the count is no bound for a loop over indexes: with
// slots 0 and 2 used it is 2, yet index 1 gives NULL. Walk up to LOBBY_PLAYER_LIMIT instead.
i32 count_lobby_players()
{
    i32 count = 0;
    for (i32 i = 0; i < LOBBY_PLAYER_LIMIT; i++) count += get_lobby_player(i) != nullptr;
    return count;
}
i32 count_lobby_games()
{
    i32 count = 0;
    for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++) count += get_lobby_game(i) != nullptr;
    return count;
}
const network_player_data *find_lobby_player(u32 player_id)
{
    make_tables_ready();
    return find_player_in(lobby.players, LOBBY_PLAYER_LIMIT, player_id);
}
// Only rows below the count are handed out; text left from an earlier, longer search stays out of
// reach.
const char *get_lobby_search_result(i32 index)
{
    return index >= 0 && index < lobby.search_result_count ? lobby.search_results[index] : nullptr;
}

bool take_lobby_players_changed() { return take(&lobby.players_changed); }
bool take_lobby_games_changed() { return take(&lobby.games_changed); }
bool take_lobby_buddies_changed() { return take(&lobby.buddies_changed); }
bool take_lobby_order_members_changed() { return take(&lobby.order_members_changed); }
bool take_lobby_search_results_changed() { return take(&lobby.search_results_changed); }
bool take_lobby_player_info_arrived() { return take(&lobby.player_info_arrived); }
// Address and port are written whatever the result, so they mean something new only when true is
// returned. Either pointer may be NULL.
bool take_metaserver_update_required(u32 *address, u16 *port)
{
    if (address) *address = lobby.update_address;
    if (port) *port = lobby.update_port;
    return take(&lobby.update_required);
}

// Call this before sending the request, or the answer is dropped. It also forgets the previous
// info, so get_lobby_player_info gives NULL until something arrives. A NULL name matches only an
// info whose first text is empty.
void expect_lobby_player_info(const char *name)
{
    std::snprintf(lobby.player_info_name, sizeof(lobby.player_info_name), "%s", name ? name : "");
    lobby.expecting_player_info = true;
    lobby.player_info_length = 0;
    lobby.player_info_arrived = false;
}
// Info already stored can still be read; only further packets are ignored.
void stop_expecting_lobby_player_info() { lobby.expecting_player_info = false; }

const metaserver_player_info *get_lobby_player_info()
{
    return lobby.player_info_length ? reinterpret_cast<const metaserver_player_info *>(lobby.player_info) : nullptr;
}

// Returns text 0 to 5 of those packed one after another behind the fixed part. With "abc", "" and
// "red" stored, index 2 skips 4 bytes, then 1, and finds "red". An index outside the range, or a
// packet with fewer texts, gives an empty text and not NULL.
const char *get_lobby_player_info_text(i32 index)
{
    if (!lobby.player_info_length || index < 0 || index > 5) return "";
    // The buffer holds a NUL past the packet's bytes, so every walk ends inside it.
    const char *text = reinterpret_cast<const char *>(lobby.player_info) + sizeof(metaserver_player_info);
    const char *end = reinterpret_cast<const char *>(lobby.player_info) + lobby.player_info_length;
    for (i32 i = 0; i < index; i++) {
        if (text >= end) return "";
        text += std::strlen(text) + 1;
    }
    return text < end ? text : "";
}

// Opening the window replays the kept lines, oldest first, and then forgets them. With NULL
// show_chat goes back to keeping lines, so a window must be unset here before it is destroyed.
void set_lobby_chat_dialog(dialog *window)
{
    lobby.chat_dialog = window;
    if (!window) return;
    if (get_network_hooks().show_lobby_chat)
        for (i32 i = 0; i < lobby.kept_chat_count; i++)
            get_network_hooks().show_lobby_chat(window, lobby.kept_chat[i].name, lobby.kept_chat[i].text);
    lobby.kept_chat_count = 0;
}

// ---- the player data block

i32 build_metaserver_player_data(u8 *out, const network_player_data &player, u16 logo_index)
{
    // Writes the fixed part, then the two texts with their NULs, and returns the total length. out
    // must have room for the fixed part and two texts of player_name's full size.
    std::memset(out, 0, PLAYER_DATA_HEAD_SIZE);
    out[0] = 0xFF;
    // Only the high byte of the flags travels: 0x0301 is sent as 3 and read back as 0x0300.
    out[1] = u8(player.flags >> 8);
    put_big_u16(out + 2, logo_index);
    put_big_u16(out + 4, player.appearance.words[2]);
    const player_appearance_data &look = player.appearance;
    // These seven words fill bytes 6 to 19, and their order must match the pointer list in
    // read_metaserver_player_data; a change to one needs the same change to the other.
    const u16 words[7] = {look.primary_colour[0], look.primary_colour[1], look.primary_colour[2],
        look.secondary_colour[0], look.secondary_colour[1], look.secondary_colour[2], look.words[0]};
    for (i32 i = 0; i < 7; i++) put_big_u16(out + 6 + 2 * i, words[i]);
    i32 length = PLAYER_DATA_HEAD_SIZE;
    for (const char *text : {look.player_name, look.team_name}) {
        i32 count = i32(strnlen(text, sizeof(look.player_name) - 1));
        std::memcpy(out + length, text, std::size_t(count));
        out[length + count] = 0;
        length += count + 1;
    }
    return length;
}

// The inverse of build_metaserver_player_data. On failure the record is all zero, never half
// filled, because both texts are checked before any field is set. logo_index may be NULL.
bool read_metaserver_player_data(const u8 *block, i32 length, network_player_data *record, u16 *logo_index)
{
    std::memset(record, 0, sizeof(*record));
    // The smallest block is the fixed part with two empty texts, that is two NULs.
    if (!block || length < PLAYER_DATA_HEAD_SIZE + 2 || length > METASERVER_USER_DATA_SIZE) return false;
    const u8 *end = block + length;
    const u8 *name = block + PLAYER_DATA_HEAD_SIZE;
    i32 name_length = bounded_text_length(name, end);
    if (name_length < 0) return false;
    const u8 *team = name + name_length + 1;
    i32 team_length = bounded_text_length(team, end);
    if (team_length < 0) return false;
    player_appearance_data &look = record->appearance;
    record->flags = u16(block[1] << 8);
    if (logo_index) *logo_index = get_big_u16(block + 2);
    look.words[2] = get_big_u16(block + 4);
    u16 *const words[7] = {&look.primary_colour[0], &look.primary_colour[1], &look.primary_colour[2],
        &look.secondary_colour[0], &look.secondary_colour[1], &look.secondary_colour[2], &look.words[0]};
    for (i32 i = 0; i < 7; i++) *words[i] = get_big_u16(block + 6 + 2 * i);
    copy_cut(look.player_name, sizeof(look.player_name), name, name_length);
    copy_cut(look.team_name, sizeof(look.team_name), team, team_length);
    return true;
}

// ---- the game description

i32 encode_game_description(u8 *out, network_game_record *record)
{
    // The version is written into the caller's own record. The room slot and the byte swap below
    // are applied to a copy, so the record stays in the machine's order and can be encoded again.
    record->parameters.head.parameter_words_32[1] = GAME_DESCRIPTION_VERSION;
    game_parameters parameters = record->parameters;
    i32 slot = get_current_room_slot();
    // With no room entered the slot is negative, and 0 is sent.
    parameters.head.parameter_words_40[0] = u16(slot < 0 ? 0 : slot);
    byte_swap_new_game_parameter_data(&parameters.head);
    std::memcpy(out, &parameters, GAME_DESCRIPTION_PARAMETERS_SIZE);
    u16 flags = record->flags;
    // The password text itself is not written out here, only this bit saying that there is one. It
    // is set in a local copy of the flags.
    if (record->password[0]) flags |= NETWORK_GAME_RECORD_HAS_PASSWORD;
    // The offsets 556 to 567 must match those read in decode_game_description.
    put_big_u32(out + 556, get_plugin_checksum());
    put_big_u32(out + 560, record->description_value);
    put_big_u16(out + 564, flags);
    put_big_u16(out + 566, record->player_count);
    i32 length = GAME_DESCRIPTION_HEAD_SIZE;
    const char *texts[2] = {record->name, record->description};
    const i32 limits[2] = {i32(sizeof(record->name)) - 1, i32(sizeof(record->description)) - 1};
    for (i32 i = 0; i < 2; i++) {
        i32 count = i32(strnlen(texts[i], std::size_t(limits[i])));
        std::memcpy(out + length, texts[i], std::size_t(count));
        out[length + count] = 0;
        length += count + 1;
    }
    return length;
}

// The inverse of encode_game_description. head may be NULL, and then the game id, address and port
// stay 0 and the time left stays -1. On false the record is all zero.
bool decode_game_description(const u8 *data, i32 length, network_game_record *record,
    const metaserver_game_entry_head *head)
{
    std::memset(record, 0, sizeof(*record));
    if (!data || length < GAME_DESCRIPTION_HEAD_SIZE + 2) return false;
    const u8 *end = data + length;
    const u8 *name = data + GAME_DESCRIPTION_HEAD_SIZE;
    i32 name_length = bounded_text_length(name, end);
    if (name_length < 0) return false;
    const u8 *second = name + name_length + 1;
    i32 second_length = bounded_text_length(second, end);
    if (second_length < 0) return false;
    std::memcpy(&record->parameters, data, GAME_DESCRIPTION_PARAMETERS_SIZE);
    byte_swap_new_game_parameter_data(&record->parameters.head);
    record->plugin_checksum = get_big_u32(data + 556);
    record->description_value = get_big_u32(data + 560);
    record->flags = get_big_u16(data + 564);
    record->player_count = get_big_u16(data + 566);
    copy_cut(record->name, sizeof(record->name), name, name_length);
    copy_cut(record->description, sizeof(record->description), second, second_length);
    // The real password is not in the description; any non-empty text makes a test of password[0]
    // find the game protected.
    if (record->flags & NETWORK_GAME_RECORD_HAS_PASSWORD) std::strcpy(record->password, "a");
    record->ping = NETWORK_GAME_PING_UNKNOWN;
    record->time_left = -1;
    if (head) {
        record->game_identifier = head->game_id;
        record->host_address = head->host_address;
        record->port = head->port;
        // Fitted into 16 bits before the cast: 40000 seconds become 32767, and anything below -1
        // becomes -1. A plain cast would turn 40000 into a negative time.
        record->time_left = i16(head->seconds_left < -1 ? -1 : head->seconds_left > 32767 ? 32767 : head->seconds_left);
    }
    char map_name[64];
    const network_hooks &hooks = get_network_hooks();
    // Joining needs the map to be found here and the same plugin checksum. The map is looked up by
    // mesh_tag from the record already swapped, so this must follow the swap. Without the lookup
    // hook no game is joinable.
    bool joinable = hooks.find_map_by_checksum &&
                    hooks.find_map_by_checksum(record->parameters.head.mesh_tag, map_name, i32(sizeof(map_name))) &&
                    record->plugin_checksum == get_plugin_checksum();
    // The bit is set or cleared from this machine's own answer, whatever the sender put in it.
    record->flags = u16(joinable ? record->flags & ~NETWORK_GAME_RECORD_NOT_JOINABLE
                                 : record->flags | NETWORK_GAME_RECORD_NOT_JOINABLE);
    return true;
}

// Changes only what is given: room index 0xFFFF, a NULL host and a NULL account each leave their
// fields as they are. The player id is refreshed every time, and the whole record is then saved,
// along with any edits already made to it in memory.
void save_orbhaven_preferences(u16 room_index, const char *host, const orbhaven_account_fields *account)
{
    orbhaven_preferences *record = get_orbhaven_preferences();
    if (!record) return;
    if (room_index != 0xFFFF) record->room_index = room_index;
    if (host) {
        // strncpy writes no NUL when the host fills the field, so the last byte is set by hand;
        // 255 characters are kept.
        std::strncpy(record->host, host, sizeof record->host - 1);
        record->host[sizeof record->host - 1] = 0;
    }
    // With the option bit of value 2 set, no id is remembered and 0xFFFFFFFF is stored.
    record->player_id = (record->options & 2) ? 0xFFFFFFFFu : get_metaserver_player_id();
    if (account) {
        std::memcpy(record->account_values, account->values, sizeof record->account_values);
        std::memcpy(record->account_text_1, account->text_1, sizeof record->account_text_1);
        std::memcpy(record->account_text_2, account->text_2, sizeof record->account_text_2);
        // Texts from the dialogs may fill their fields to the last byte.
        record->account_text_1[sizeof record->account_text_1 - 1] = 0;
        record->account_text_2[sizeof record->account_text_2 - 1] = 0;
    }
    save_orbhaven_preferences_record();
}

// ---- what the lobby's windows share with the handler

void set_lobby_search_dialog(dialog *window) { lobby.search_dialog = window; }
// Raises no changed flag, so the caller has to empty its own list.
void clear_lobby_search_results() { lobby.search_result_count = 0; }
// Not cleared by reading: it stays true until the next login or until the tables are cleared.
bool lobby_connection_lost() { return lobby.connection_lost; }
u32 get_lobby_user_id() { return lobby.user_id; }
bool send_lobby_request(u8 *packet, i32 length) { return send_request(packet, length); }

// ---- the game table as the local-network browser fills it

lobby_game_entry *get_lobby_game_table()
{
    // Gives direct access to the table. The caller marks entries itself, 0 in state for a used one
    // and LOBBY_FREE_ENTRY for a free one, and then calls mark_lobby_games_changed so the window
    // redraws.
    make_tables_ready();
    return lobby.games;
}
void mark_lobby_games_changed() { lobby.games_changed = true; }
// A room change empties the room's players and the games.
void clear_lobby_players()
{
    make_tables_ready();
    // Buddies and order members are left as they are.
    free_players(lobby.players, LOBBY_PLAYER_LIMIT);
    lobby.players_changed = true;
}

void clear_lobby_games()
{
    make_tables_ready();
    // Only the state is reset and the old records remain, so every search of this table has to
    // test the state.
    for (lobby_game_entry &game : lobby.games) game.state = LOBBY_FREE_ENTRY;
    lobby.games_changed = true;
}
