/*
 * Runs a metaserver client without a screen: it logs in, prints lobby events and table changes to
 * standard output, and sends room chat. finder_log_in installs finder_event as the event callback
 * and then polls sockets until the login status settles. Afterwards the caller must keep polling
 * sockets and idling the client, since nothing here runs on its own. Incoming room chat goes
 * through print_chat into heard_room_chat, which other code can search to decide when to speak.
 * Output is flushed after each batch, so a program reading the log through a pipe sees lines
 * promptly.
 */
#include "net_peer/finder_client.h"

#include "net/game_packets.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_rooms.h"
#include "platform/sockets.h"
#include "foundation/system.h"
#include "net_peer/peer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace net_peer {

// The room chat lines heard so far, for a seat that answers one.
std::vector<std::string> heard_room_chat;

namespace {

// Works on a private copy of the payload, because the bytes are const and the header has to be
// byte-swapped in place. After the header come the sender's name, a zero, and then the text.
void print_chat(const char *kind, const u8 *data, i16 length)
{
    // A payload shorter than the fixed header is dropped without a message, as there would be no
    // whole header to copy out below.
    if (!data || length < i16(sizeof(game_finder_chat_record))) return;
    std::vector<u8> record(data, data + length);
    // Two zeros, one for each string, so both end even if the sender terminated neither. With just
    // "Bob" after the header, the name stops at the first added zero and the text starts on the
    // second, giving an empty text.
    record.push_back(0);
    record.push_back(0);
    byte_swap_game_finder_chat_record(record.data());
    game_finder_chat_record head;
    std::memcpy(&head, record.data(), sizeof head);
    const char *name = reinterpret_cast<const char *>(record.data() + sizeof head);
    const char *text = name + strnlen(name, record.size() - sizeof head - 1) + 1;
    if (text >= reinterpret_cast<const char *>(record.data() + record.size())) text = "";
    std::printf("%s from=%u name=%s text=%s\n", kind, head.sender, name, text);
    std::fflush(stdout);
    // Only room chat is remembered, not private chat, and only the first 256 lines; later ones are
    // still printed but can't be matched by a waiting seat.
    if (std::strcmp(kind, "room-chat") == 0 && heard_room_chat.size() < 256) heard_room_chat.emplace_back(text);
}

// The library's handler sees each event before anything is printed, so the shared status block and
// lobby state are handled the same way as without this logging.
void finder_event(i32 event, const u8 *data, i16 length, void *status)
{
    handle_metaserver_event(event, data, length, status);
    switch (event) {
    case METASERVER_EVENT_ROOM_DATA: print_chat("room-chat", data, length); break;
    case METASERVER_EVENT_DIRECTED_DATA: print_chat("private-chat", data, length); break;
    case METASERVER_EVENT_CONNECTION_LOST: std::printf("connection-lost\n"); break;
    case METASERVER_EVENT_ROOM_FULL: std::printf("room-full\n"); break;
    default: break;
    }
    std::fflush(stdout);
}

void poll_sockets(i32 milliseconds) { socket_poll_events(milliseconds); }

}  // namespace

// Logs in and enters the first room: 0 when logged in, else the exit status.
i32 finder_log_in(const std::string &server, const std::string &user, const std::string &password,
    network_player_data *player)
{
    set_metaserver_wait_pump(poll_sockets);
    clear_metaserver_lobby_tables();
    reset_room_table();

    // snprintf cuts a long name to fit the field, while the login descriptor below still gets the
    // user name in full.
    std::snprintf(player->appearance.player_name, sizeof player->appearance.player_name, "%s", user.c_str());
    std::snprintf(player->appearance.team_name, sizeof player->appearance.team_name, "%s's team", user.c_str());
    u8 data[METASERVER_USER_DATA_SIZE];
    i32 data_length = build_metaserver_player_data(data, *player, 0);
    metaserver_login_descriptor descriptor;
    if (!fill_metaserver_login_descriptor(&descriptor, data, data_length, user.c_str(), password.c_str())) return 1;
    metaserver_status_block *status = get_metaserver_status_block();
    *status = metaserver_status_block{};
    // Must be set before the connection opens, since the wait loop runs only while the status
    // still reads connecting.
    status->login_status = METASERVER_STATUS_CONNECTING;
    // The status block holds this pointer after the function returns, so the caller's player must
    // live as long as the connection.
    status->player = player;
    status->minus_one = -1;
    if (!open_metaserver_client(server.c_str(), finder_event, descriptor, status)) {
        std::printf("connect failed\n");
        return 1;
    }
    // Unsigned subtraction keeps the 15 second limit right when the tick counter wraps: from
    // 0xFFFFFF00 to 0x00000100 is 512 ms.
    u32 start = machine_tick_count();
    while (status->login_status == METASERVER_STATUS_CONNECTING && machine_tick_count() - start < 15000) {
        socket_poll_events(10);
        idle_metaserver_client();
        // A connection that drops without a verdict would otherwise keep the loop waiting for the
        // full 15 seconds. The check follows the idle call, so a result that has just arrived
        // isn't overwritten.
        if (!metaserver_client_connected() && status->login_status == METASERVER_STATUS_CONNECTING)
            status->login_status = METASERVER_STATUS_CONNECTION_FAILED;
    }
    // Covers refusal, a dropped connection and a timeout; after a timeout the printed status is
    // still the connecting value.
    if (status->login_status != METASERVER_STATUS_LOGGED_IN) {
        std::printf("login failed status=%u\n", status->login_status);
        close_metaserver_client();
        return 2;
    }
    std::printf("logged-in room=%d id=%u\n", get_current_room_slot(), get_metaserver_player_id());
    std::fflush(stdout);
    return 0;
}

// What the lobby's tables show, logged when it changes.
void report_lobby_changes()
{
    // Each table is walked to its limit rather than to its count, because a slot can be null with
    // used slots after it.
    if (take_lobby_players_changed()) {
        std::printf("players %d\n", count_lobby_players());
        for (i32 index = 0; index < LOBBY_PLAYER_LIMIT; index++)
            if (const network_player_data *other = get_lobby_player(index))
                std::printf("player id=%u name=%.32s\n", other->external_identifier, other->appearance.player_name);
    }
    if (take_lobby_games_changed()) {
        std::printf("games %d\n", count_lobby_games());
        for (i32 index = 0; index < LOBBY_GAME_LIMIT; index++)
            if (const lobby_game_entry *game = get_lobby_game(index))
                std::printf("game name=%s host=%s port=%u\n", game->record.name,
                            dotted(game->record.host_address).c_str(), game->record.port);
    }
    if (take_lobby_buddies_changed())
        for (i32 index = 0; index < LOBBY_BUDDY_LIMIT; index++)
            if (const network_player_data *friend_ = get_lobby_buddy(index))
                std::printf("buddy id=%u name=%s\n", friend_->external_identifier, friend_->appearance.player_name);
    std::fflush(stdout);
}

// A line of room chat under the user's name; true once sent.
bool say_in_room(const std::string &user, const std::string &text)
{
    u8 record[512];
    i32 length = build_game_finder_chat_record(record, sizeof record, packet_colour{0xFFFF, 0, 0, 0}, 0,
                                               get_metaserver_player_id(), 0, user.c_str(), text.c_str());
    byte_swap_game_finder_chat_record(record);
    // A failed build gives no positive length and is never sent. Callers store the result in their
    // own flag, so a false here means another try on their next pass.
    bool said = length > 0 && send_room_data(record, length);
    if (said) std::printf("said\n");
    std::fflush(stdout);
    return said;
}

// The options both finder modes take to log in and speak in the room; true when the option was one of them.
bool take_login_option(const std::string &option, const char *value, std::string &server, std::string &user,
    std::string &password, std::string &say, i32 &say_after)
{
    // The value must not be null, which both callers check first. An unknown option changes
    // nothing, so the caller can go on to test its own options.
    if (option == "--server") server = value;
    else if (option == "--user") user = value;
    else if (option == "--password") password = value;
    else if (option == "--say") say = value;
    else if (option == "--say-after-players") say_after = std::atoi(value);
    else return false;
    return true;
}

}  // namespace net_peer
