/*
 * Runs the client side of the game finder over one stream at a time, first to the main server and
 * then to a room server. The transport's callback queues raw bytes; idle_metaserver_client cuts
 * them into packets, opens them, lets dispatch update the connection's own state and raises an
 * event for the caller. Requests are built in one shared send buffer, sealed and sent. Each new
 * stream begins with a key exchange, and the login follows once the shared key is known.
 * connect_to_metaserver wraps all this in a blocking loop that pumps events until the login status
 * changes.
 */
#include "net/metaserver.h"
#include "net/network_hooks.h"

#include "core/game_statistics.h"
#include "core/players.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/preferences.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "net/game_records.h"
#include "net/key_exchange.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_packets.h"
#include "net/metaserver_rooms.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "net/networking_preferences.h"
#include "net/transport.h"
#include "platform/sockets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char *SOURCE_NAME = "metaserver.cpp";
constexpr const char *BUILT_IN_HOST = "127.0.0.1";
constexpr i32 RECEIVE_CHUNK_SIZE = 512;
// Spent at most twice on a room: once waiting for its key, once for its answer to the login.
constexpr u32 ROOM_WAIT_MS = 5000;
constexpr u32 CLOSE_WAIT_MS = 7000;
// Three minutes, measured from the last packet sent and not from the last one received.
constexpr u32 KEEP_ALIVE_MS = 180000;
constexpr u32 GAME_RECORD_SIZE = 2248;
constexpr u32 GAME_CODE = 0x6B657374;  // 'kest'

void trace(const char *format, ...)
{
    (void)format;  // the debug trace shows nothing in a release build
}

// The whole connection. open_metaserver_client resets it in one assignment and carries over the
// generation; a move to a room server keeps the login, the room token and the buffers and resets
// the stream's fields one by one.
struct client_state {
    bool open;  // queue and buffers made
    // Set together with endpoint, or alone when a test sender stands in for the transport.
    // stream_present reads both.
    u32 connected;
    metaserver_event_proc callback;
    circular_queue incoming;
    std::vector<u8> receive_buffer, send_buffer;
    // Set once a create request has gone out; updates, removal and the start messages are refused
    // without it.
    u32 hosting;
    char password[16];
    protocol_endpoint endpoint;
    void *user_value;
    metaserver_login_payload login;
    // closing keeps a stream from being closed twice. connection_lost_pending holds the loss back
    // until the idle call, so the caller's event procedure does not run inside the transport's
    // callback. refused ends the wait for a room early.
    u32 closing, logged_in, connection_lost_pending, refused;
    // The token comes with the main server's login and is what a room server is shown, so no room
    // can be entered before it is set.
    u32 room_token_valid;
    u8 room_token[METASERVER_ROOM_TOKEN_SIZE];
    u16 login_extra;
    metaserver_version_control_entry version_control[8];
    i32 order_member_count;
    metaserver_order_member order_members[METASERVER_ORDER_MEMBER_LIMIT];
    u32 own_player_id;
    u32 last_send_time;
    u8 public_key[KEY_EXCHANGE_SIZE], private_key[KEY_EXCHANGE_SIZE], shared_key[KEY_EXCHANGE_SIZE];
    // From here on packets are sealed and opened with shared_key. It must be 0 at the start of a
    // stream, because the key exchange itself travels without a key.
    u32 encryption_on;
    u32 key_exchange_pending_login;  // 1: no login request follows the exchange (room streams)
    u32 game_record_size;
    u32 generation;  // counts the streams opened, so a pass notices a room change under it
    bool room_kind_flag;
    bool fault;  // the stream broke the framing; dropped on the next idle call
};

client_state client;
metaserver_status_block status_block;
// Keeps one published game from reporting its result twice; creating the next game clears it.
bool result_sent;

// While these three are null the real event pump, transport and clock are used.
void (*wait_pump)(i32) = nullptr;
bool (*test_sender)(const u8 *, i32) = nullptr;
u32 (*clock_source)() = nullptr;

u32 now() { return clock_source ? clock_source() : machine_tick_count(); }

// One turn of a blocking wait. The window's events go first when the hook is there, then the
// sockets are polled for up to the given time; a wait pump that is set replaces both.
void pump(i32 milliseconds)
{
    if (wait_pump) {
        wait_pump(milliseconds);
        return;
    }
    if (get_network_hooks().process_events) get_network_hooks().process_events();
    socket_poll_events(milliseconds);
}

bool quit_requested() { return get_network_hooks().quit_requested && get_network_hooks().quit_requested(); }

// Cuts the text to size - 1 bytes and zeroes the rest of the field, so fixed-size fields carry no
// leftovers. A null text gives an empty field; size must be at least 1.
void copy_text(char *to, std::size_t size, const char *from)
{
    std::size_t length = from ? strnlen(from, size - 1) : 0;
    if (length) std::memcpy(to, from, length);
    std::memset(to + length, 0, size - length);
}

// The length is narrowed to 16 bits, so it must fit an i16. Without a callback, as after
// close_metaserver_client, the event is dropped.
void raise(i32 event, const u8 *data, i32 length)
{
    if (client.callback) client.callback(event, data, i16(length), client.user_value);
}

// ---- the stream

void endpoint_callback(protocol_endpoint endpoint, void *context, i32 code, i32 value, protocol_endpoint cookie);

protocol_endpoint open_endpoint(const char *host, u16 port)
{
    // The transport takes its settings as name=value pairs, each ended by a tab.
    char text[512];
    std::snprintf(text, sizeof text, "type=%d\tversion=256\tgameID=%d\tgameName=<unused>\tmode=2\tIPaddr=%s\tIPport=%d\t",
                  i32(INET_MODULE_TYPE), i32(GAME_CODE), host, i32(port));
    protocol_config config = 0;
    i32 error = protocol_create_config(INET_MODULE_TYPE, GAME_CODE, "", text, &config);
    if (error != 0) {
        trace("Err %d on ProtocolCreateConfig! (%s)", error, text);
        return 0;
    }
    protocol_endpoint endpoint = 0;
    if (protocol_open_endpoint(config, endpoint_callback, &client, &endpoint, true) != 0) endpoint = 0;
    if (endpoint) client.connected = 1;
    // The configuration is needed just for the opening and is disposed of whether that worked or
    // not.
    protocol_dispose_config(config);
    return endpoint;
}

// The stream cannot be trusted any more: it ends as if it had died.
void drop_connection(const char *why)
{
    log_message(SOURCE_NAME, __LINE__, "Dropping the game-finder connection: %s;g", why);
    client.fault = false;
    client.refused = 1;
    // A loss is reported only to a caller that was logged in. Before that, the waiting loops
    // notice that the stream is gone.
    if (client.logged_in) {
        client.logged_in = 0;
        client.connection_lost_pending = 1;
    }
    if (client.endpoint && !client.closing) {
        // Marked before the call, so a died event that arrives during the close does not close the
        // endpoint again.
        client.closing = 1;
        protocol_close_endpoint(client.endpoint, false);
    }
    client.endpoint = 0;
    client.connected = 0;
    client.encryption_on = 0;
    // Bytes left from the broken stream would otherwise be read as the start of a packet on the
    // next one.
    if (queue_valid(&client.incoming)) reset_queue(&client.incoming);
}

// Once a fault is set, later bytes are thrown away until the idle call drops the stream.
void take_chunk(const u8 *bytes, i32 length)
{
    if (!client.open || client.fault) return;
    if (!put_metaserver_chunk_in_queue(&client.incoming, bytes, length)) {
        trace("Really blew the metaserver queue: THIS SHOULD NOT HAPPEN!;g");
        // A chunk that did not fit leaves a gap, and after a gap the packet boundaries are lost.
        // Only a flag is set here, because receive_stream_data is still looping on
        // client.endpoint, which drop_connection would clear.
        client.fault = true;
    }
}

// Empties the transport into the queue and handles nothing, so packets are worked on in the idle
// call and not in the transport's callback.
void receive_stream_data()
{
    u8 chunk[RECEIVE_CHUNK_SIZE];
    for (;;) {
        // The length goes in as the room in the chunk and comes back as the bytes received, so it
        // is set anew each turn.
        i32 length = RECEIVE_CHUNK_SIZE;
        i32 error = protocol_receive(client.endpoint, chunk, &length);
        if (error != 0) {
            if (error != INET_ERROR_NO_DATA) trace("Err %d on receive packet!", error);
            return;
        }
        if (length <= 0) return;
        take_chunk(chunk, length);
    }
}

void endpoint_callback(protocol_endpoint endpoint, void *, i32 code, i32, protocol_endpoint)
{
    // A stream that was closed or replaced may still report; its events must not touch the state
    // of the present one.
    if (endpoint != client.endpoint) return;
    switch (code) {
    case NM_CONNECT_REQUEST:
    case NM_ACCEPT_COMPLETE:
    case NM_HANDOFF_COMPLETE: trace("Got an accept/handoff/connect, but we are the active one. (%d)?", code); break;
    case NM_DATAGRAM_DATA: trace("Got datagram data??"); break;
    case NM_STREAM_DATA: receive_stream_data(); break;
    case 4: break;
    case NM_ENDPOINT_DIED:
        // When this side is already closing, the close-complete report clears the endpoint
        // instead. Bytes already queued stay there, so the packets that came before the end are
        // still handled.
        if (!client.closing) {
            client.refused = 1;
            client.closing = 1;
            if (client.logged_in) {
                client.logged_in = 0;
                client.connection_lost_pending = 1;
            }
            i32 error = protocol_close_endpoint(client.endpoint, false);
            if (error != 0) trace("Err %d on ProtocolCloseEndpoint!", error);
            client.connected = 0;
            client.endpoint = 0;
        }
        break;
    case NM_CLOSE_COMPLETE:
        // This is what ends the wait in disconnect_metaserver.
        client.connected = 0;
        client.endpoint = 0;
        break;
    default: trace("What is callback code: %d?", code); break;
    }
}

bool stream_present() { return client.connected && (client.endpoint || test_sender); }

// ---- sending

bool send_built(u8 *packet, i32 built)
{
    // The builders' result is used just for this test; the length that goes out is read again from
    // the packet's own header.
    if (built <= 0) {
        log_message(SOURCE_NAME, __LINE__, "A game-finder request did not fit the send buffer;g");
        return false;
    }
    return send_metaserver_packet(packet);
}

// One buffer serves all requests, so a packet must be sent before the next is built. It is empty
// while the client is closed, which is why can_send comes before any builder.
u8 *send_buffer() { return client.send_buffer.data(); }

bool can_send() { return client.open && stream_present(); }

// Makes a new key pair for each stream. Without random bytes the stream is dropped and not used
// with a weak key, so callers must look at stream_present afterwards.
void send_key_exchange()
{
    if (!generate_key_exchange(client.public_key, client.private_key)) {
        drop_connection("no random bytes for the key exchange");
        return;
    }
    send_built(send_buffer(), build_metaserver_key_exchange(send_buffer(), client.public_key));
}

// ---- dispatch

bool lobby_send(u8 *packet) { return send_metaserver_packet(packet); }

// Payload bytes need not be aligned for a u32, so the value is copied out.
u32 read_u32(const u8 *at)
{
    u32 value;
    std::memcpy(&value, at, 4);
    return value;
}

// Returns true when the pass stops after this packet.
bool dispatch(u8 *packet)
{
    const u16 type = metaserver_packet_type(packet);
    const i32 length = metaserver_packet_length(packet);
    const u8 *payload = packet + METASERVER_HEADER_SIZE;
    const i32 payload_length = length - METASERVER_HEADER_SIZE;
    // What the connection answers or keeps itself, before the lobby hears of it.
    bool stop = false;
    switch (type) {
    case METASERVER_KEY_EXCHANGE:
        // A second exchange would change the key in the middle of an encrypted stream, so it is
        // ignored, as is one too short to hold a key.
        if (payload_length < KEY_EXCHANGE_SIZE || client.encryption_on) return false;
        compute_shared_key(client.shared_key, payload, client.private_key);
        // Switched on before the login is built and sent, so the login is the first sealed packet
        // of the stream.
        client.encryption_on = 1;
        // On a room stream connect_to_room_server sends its own login once its wait sees
        // encryption_on.
        if (client.key_exchange_pending_login == 0)
            send_built(send_buffer(), build_metaserver_login(send_buffer(), client.login));
        return true;
    // Answered at once with the same bare packet; the caller hears nothing of it.
    case METASERVER_KEEP_ALIVE: send_built(send_buffer(), build_metaserver_bare(send_buffer(), METASERVER_KEEP_ALIVE)); return false;
    case METASERVER_PASSWORD_CHALLENGE: {
        metaserver_password_challenge challenge;
        std::memcpy(&challenge, payload, sizeof challenge);
        u8 scrambled[SCRAMBLED_PASSWORD_SIZE];
        // When the challenge cannot be worked out no answer is sent, and the login stays open
        // until a message or a wait's limit ends it.
        if (!scramble_password(client.password, challenge.challenge, scrambled, challenge.scramble_kind)) return false;
        send_built(send_buffer(), build_metaserver_password_response(send_buffer(), scrambled));
        return false;
    }
    case METASERVER_LOGIN_SUCCESSFUL: {
        metaserver_login_successful login;
        std::memcpy(&login, payload, sizeof login);
        // The server's id replaces the one from the descriptor. The token is kept for every room
        // server visited later, since those streams bring no packet of this kind from the main
        // server.
        client.own_player_id = login.player_id;
        client.login_extra = login.extra;
        std::memcpy(client.room_token, login.room_token, sizeof client.room_token);
        client.room_token_valid = 1;
        return true;
    }
    case METASERVER_PLAYER_DATA_FROM_SERVER: {
        metaserver_player_entry_head head;
        std::memcpy(&head, payload, sizeof head);
        // The length must fit both the stored field and the bytes that really came. Otherwise the
        // old data stays, though the event is still raised below. What is stored here is sent
        // again when a room is entered.
        if (head.data_length <= METASERVER_USER_DATA_SIZE &&
            i32(sizeof head) + head.data_length <= payload_length) {
            std::memset(client.login.user_data, 0, sizeof client.login.user_data);
            std::memcpy(client.login.user_data, payload + sizeof head, head.data_length);
            client.login.user_data_length = head.data_length;
        }
        break;
    }
    case METASERVER_MESSAGE:
        // The connection notes the outcome in flags for connect_to_room_server's wait; the text
        // and the reason go to the caller with the event.
        switch (metaserver_message_code(packet)) {
        case METASERVER_USER_ALREADY_LOGGED_IN:
        case METASERVER_ACCOUNT_ALREADY_LOGGED_IN:
        case METASERVER_ACCOUNT_LOCKED:
        case METASERVER_SERVICE_SHUT_DOWN: client.refused = 1; break;
        case METASERVER_LOGGED_IN:
            client.logged_in = 1;
            // Ending the pass lets a waiting loop see the login before the packets behind it are
            // handled.
            stop = true;
            break;
        case METASERVER_ROOM_FULL:
            client.refused = 1;
            stop = true;
            break;
        default: break;
        }
        break;
    case METASERVER_ROOM_LIST: stop = !client.logged_in; break;
    case METASERVER_VERSION_CONTROL: {
        const i32 size = i32(sizeof client.version_control);
        // Cleared first, so a list shorter than the last leaves no old entries; a longer one is
        // cut at the array's end.
        std::memset(client.version_control, 0, sizeof client.version_control);
        std::memcpy(client.version_control, payload, std::size_t(payload_length < size ? payload_length : size));
        break;
    }
    case METASERVER_ORDER_MEMBERS: {
        // The count in the packet is a claim: it is cut to the whole members that follow it and
        // then to the array. A count of 10 with bytes for 3 gives 3. With fewer than 4 bytes the
        // subtraction below wraps, and count is set to 0 whatever room holds.
        u32 count = payload_length >= 4 ? read_u32(payload) : 0;
        const u32 room = u32(payload_length - 4) / u32(sizeof(metaserver_order_member));
        if (payload_length < 4) count = 0;
        else if (count > room) count = room;
        if (count > u32(METASERVER_ORDER_MEMBER_LIMIT)) count = METASERVER_ORDER_MEMBER_LIMIT;
        client.order_member_count = i32(count);
        std::memcpy(client.order_members, payload + 4, count * sizeof(metaserver_order_member));
        break;
    }
    default: break;
    }
    // The event is looked up and raised after the state above is updated, so the callback already
    // finds the new values.
    const metaserver_raised_event raised = metaserver_packet_event(packet);
    if (raised.event < 0) {
        if (type == METASERVER_DIRECTED_DATA) return false;
        if (type >= METASERVER_LOGIN && type < METASERVER_ROOM_DATA) trace("Client got a server packet?? Type: %d", type);
        else trace("Client got a packet of type: %d??", type);
        return false;
    }
    // The data points into the receive buffer and is overwritten by the next packet, so a callback
    // must copy what it wants to keep.
    raise(raised.event, raised.data, raised.length);
    return stop;
}

// Handles whole packets until one stops the pass; what follows waits for the next call.
void process_packets()
{
    // open is tested again each turn because a callback may close the client, which frees the
    // queue and the buffer.
    while (client.open && queue_valid(&client.incoming)) {
        if (client.fault) {
            drop_connection("the stream broke its framing");
            break;
        }
        u8 *packet = client.receive_buffer.data();
        i32 taken = read_metaserver_packet_from_queue(&client.incoming, packet);
        // Zero means that a whole packet is not there yet; its first bytes wait in the queue for
        // the rest.
        if (taken == 0) break;
        if (taken < 0) {
            drop_connection("a packet's length is outside the buffer");
            break;
        }
        // The key is chosen packet by packet, so the first packet after the exchange is already
        // opened with it.
        i32 length = open_metaserver_packet(packet, taken, client.encryption_on ? client.shared_key : nullptr);
        if (length < 0) {
            drop_connection("a packet does not decrypt");
            break;
        }
        // The framing held and just this packet is unusable, so it is skipped and the stream goes
        // on.
        if (!metaserver_server_packet_is_valid(packet)) {
            trace("Unhandled Header %x Length: 0x%x Type: %d", 0, length, metaserver_packet_type(packet));
            continue;
        }
        // A callback can enter a room, which resets the queue and runs this loop again from
        // inside. The changed generation then ends the outer pass, whose packet and key belong to
        // the old stream.
        const u32 generation = client.generation;
        if (dispatch(packet) || generation != client.generation) break;
    }
}

// Waits for done() at most milliseconds, letting events in and handling packets.
// A closed window or Ctrl-C ends the wait as a failure.
template <typename done_proc> void wait_for(u32 milliseconds, done_proc done)
{
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const u32 start = now();
    while (now() - start < milliseconds) {
        pump(10);
        idle_metaserver_client();
        // Nothing is returned about how the wait ended, so callers test their condition again.
        if (done() || !stream_present() || quit_requested()) return;
    }
}

// ---- the Orbhaven record

constexpr byte_swap_code orbhaven_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_2, 124, 256, 32, 16, 32, 64, 2048, BYTE_SWAP_END,
};

// These two adapt the typed procedures to the untyped pointers of the preferences definition.
void orbhaven_defaults(void *data) { orbhaven_preferences_defaults(static_cast<orbhaven_preferences *>(data)); }
i32 orbhaven_validate(void *data) { return validate_orbhaven_preferences(static_cast<orbhaven_preferences *>(data)); }

preferences_definition orbhaven_definition = {"Orbhaven", sizeof(orbhaven_preferences), 1, orbhaven_defaults,
                                               orbhaven_validate, orbhaven_codes, 0};

// Writes name and port as one text, the form that open_metaserver_client splits again. The address
// comes from get_metaserver_address, so the environment setting counts here too.
void default_host(char *host, i32 size)
{
    char name[200];
    u16 port;
    get_metaserver_address(name, sizeof name, &port);
    std::snprintf(host, std::size_t(size), "%s:%u", name, unsigned(port));
}

// ---- the connecting dialog and its messages

constexpr tag CONNECT_STRINGS = 'smni';
// Bounds a login when there is no window in which the player could cancel it.
constexpr u32 LOGIN_WAIT_WITHOUT_DIALOG_MS = 30000;

// Falls back to an empty string when the list or the entry is missing, so the hooks are never
// handed a null text.
const char *connect_string(i32 index)
{
    if (find_tag('stli', CONNECT_STRINGS) == NONE) return "";
    const char *text = get_string_from_list(get_string_list(CONNECT_STRINGS), index);
    return text ? text : "";
}

// A missing window and a missing hook both count as not open, which sends the connecting loop to
// its bounded wait.
bool connecting_window_open(dialog *window)
{
    return window && get_network_hooks().connecting_window_open && get_network_hooks().connecting_window_open(window);
}

// NULL when nothing shows the connecting window: the caller waits without one.
dialog *open_connect_dialog(const char *text, i16 frame_limit)
{
    const network_hooks &hooks = get_network_hooks();
    return hooks.open_connecting_window ? hooks.open_connecting_window(text, frame_limit) : nullptr;
}

void close_connect_dialog(dialog *window)
{
    if (connecting_window_open(window) && get_network_hooks().close_connecting_window)
        get_network_hooks().close_connecting_window(window);
}

// String `message` of the list, shown until its button is hit.
void show_connect_message(i32 message)
{
    if (get_network_hooks().show_connect_message) get_network_hooks().show_connect_message(connect_string(message));
}

}  // namespace

// Maps a packet to its event and changes no state. whole hands over the packet with its header,
// inner the bytes behind the header; event -1 means there is nothing to raise. The pointers lead
// into the packet and live as long as it does.
metaserver_raised_event metaserver_packet_event(const u8 *packet)
{
    const i32 length = metaserver_packet_length(packet);
    const u8 *payload = packet + METASERVER_HEADER_SIZE;
    const i32 payload_length = length - METASERVER_HEADER_SIZE;
    const metaserver_raised_event none = {-1, nullptr, 0};
    auto whole = [&](i32 event) { return metaserver_raised_event{event, packet, length}; };
    auto inner = [&](i32 event) { return metaserver_raised_event{event, payload, payload_length}; };
    switch (metaserver_packet_type(packet)) {
    case METASERVER_PLAYER_DATA_FROM_SERVER: return whole(METASERVER_EVENT_PLAYER_DATA);
    case METASERVER_MESSAGE:
        switch (metaserver_message_code(packet)) {
        case METASERVER_GAMES_NOT_ALLOWED: return whole(METASERVER_EVENT_GAMES_NOT_ALLOWED);
        case METASERVER_INVALID_VERSION: return whole(METASERVER_EVENT_WRONG_VERSION);
        case METASERVER_BAD_USER_OR_PASSWORD: return whole(METASERVER_EVENT_BAD_USER_OR_PASSWORD);
        case METASERVER_USER_ALREADY_LOGGED_IN:
        case METASERVER_ACCOUNT_ALREADY_LOGGED_IN: return whole(METASERVER_EVENT_ALREADY_LOGGED_IN);
        case METASERVER_LOGGED_IN: return whole(METASERVER_EVENT_LOGGED_IN);
        case METASERVER_ROOM_FULL: return whole(METASERVER_EVENT_ROOM_FULL);
        case METASERVER_ACCOUNT_LOCKED: return whole(METASERVER_EVENT_ACCOUNT_LOCKED);
        case METASERVER_SERVICE_SHUT_DOWN: return whole(METASERVER_EVENT_SERVICE_SHUT_DOWN);
        default: {
            // A message without an event of its own is passed on as its text. The text lies inside
            // the packet, so its distance from the start gives the length left.
            const i32 offset = i32(reinterpret_cast<const u8 *>(metaserver_message_packet_text(packet)) - packet);
            return {METASERVER_EVENT_OTHER_MESSAGE, packet + offset, length - offset};
        }
        }
    case METASERVER_ROOM_LIST: return whole(METASERVER_EVENT_ROOM_LIST);
    case METASERVER_PLAYER_LIST: return whole(METASERVER_EVENT_PLAYER_LIST);
    case METASERVER_GAME_LIST: return whole(METASERVER_EVENT_GAME_LIST);
    case METASERVER_GAME_LIST_OTHER: return whole(METASERVER_EVENT_GAME_LIST_OTHER);
    case METASERVER_DATA_CHUNK: return whole(METASERVER_EVENT_DATA_CHUNK);
    case METASERVER_ROOM_LOGIN_SUCCESSFUL: return inner(METASERVER_EVENT_ROOM_LOGIN_SUCCESSFUL);
    case METASERVER_CHAT_TEXT: return inner(METASERVER_EVENT_CHAT_TEXT);
    case METASERVER_SERVER_NOTICE: return whole(METASERVER_EVENT_SERVER_NOTICE);
    case METASERVER_SEARCH_RESULTS: return whole(METASERVER_EVENT_SEARCH_RESULTS);
    case METASERVER_BUDDY_LIST: return whole(METASERVER_EVENT_BUDDY_LIST);
    case METASERVER_ORDER_LIST: return whole(METASERVER_EVENT_ORDER_LIST);
    case METASERVER_PLAYER_INFO: return whole(METASERVER_EVENT_PLAYER_INFO);
    case METASERVER_UPDATE_INFO: return whole(METASERVER_EVENT_UPDATE_INFO);
    case METASERVER_VERSION_CONTROL: return inner(METASERVER_EVENT_VERSION_CONTROL);
    case METASERVER_ORDER_MEMBERS: return whole(METASERVER_EVENT_ORDER_MEMBERS);
    case METASERVER_SERVER_REQUEST: return whole(METASERVER_EVENT_SERVER_REQUEST);
    case METASERVER_ROOM_DATA: return inner(METASERVER_EVENT_ROOM_DATA);
    case METASERVER_DIRECTED_DATA:
        // The two words after the header are the connection's; the chat record follows.
        if (length < 16) return none;
        // A packet of 40 bytes, for example, gives the 24 bytes from offset 16 on.
        return {METASERVER_EVENT_DIRECTED_DATA, packet + 16, length - 16};
    default: return none;
    }
}

// ---- Orbhaven

void orbhaven_preferences_defaults(orbhaven_preferences *record)
{
    std::memset(record, 0, sizeof *record);
    // All ones stand for no id yet; build_metaserver_login_descriptor turns them into 0 unless the
    // option bit it tests is set.
    record->player_id = 0xFFFFFFFFu;
    record->options = 3;
    for (u16 &value : record->account_values) value = 0xFFFF;
    default_host(record->host, sizeof record->host);
    get_name_from_system(record->user_name, sizeof record->user_name);
    // A new player is listed in a gathering under a name before typing one.
    get_name_from_system(record->first_name, sizeof record->first_name);
    // A new player's banner in the networking player's colours, not black on black.
    // Each colour as the dialogs keep one: red, green, blue, flags.
    const u16 first[4] = {22936, 2291, 12107, 0}, second[4] = {50212, 36018, 6695, 0};
    std::memcpy(record->first_colour, &first, sizeof first);
    std::memcpy(record->second_colour, &second, sizeof second);
}

// Repairs the fields one by one and keeps the rest of the record, so a damaged field does not cost
// the player the others. It returns 1 in every case.
i32 validate_orbhaven_preferences(orbhaven_preferences *record)
{
    if (record->options >= 16) record->options = 3;
    // When strnlen reaches the field's size there is no terminator, and reading the text would run
    // into the next field.
    if (strnlen(record->host, sizeof record->host) >= sizeof record->host) default_host(record->host, sizeof record->host);
    if (strnlen(record->user_name, sizeof record->user_name) >= sizeof record->user_name)
        get_name_from_system(record->user_name, sizeof record->user_name);
    if (strnlen(record->password, sizeof record->password) >= sizeof record->password)
        std::memset(record->password, 0, sizeof record->password);
    // These texts are ended at their last byte and otherwise kept, unlike the fields above, which
    // are replaced.
    record->first_name[31] = 0;
    record->second_name[31] = 0;
    record->account_text_1[31] = 0;
    record->account_text_2[63] = 0;
    // A size outside the field is set to 0 and not cut, since part of a logo's data is no logo.
    if (record->logo_size < 0 || record->logo_size > ORBHAVEN_LOGO_SIZE) record->logo_size = 0;
    return 1;
}

orbhaven_preferences *load_orbhaven_preferences()
{
    return static_cast<orbhaven_preferences *>(preferences_get(&orbhaven_definition));
}

orbhaven_preferences *get_orbhaven_preferences()
{
    // The record is loaded at first use and shared from then on, so a change made through this
    // pointer is seen by every user and lasts once it is saved.
    if (orbhaven_definition.data) return static_cast<orbhaven_preferences *>(orbhaven_definition.data);
    return load_orbhaven_preferences();
}

void save_orbhaven_preferences_record() { preferences_write(&orbhaven_definition); }

// ---- connecting

void get_metaserver_address(char *host, i32 host_size, u16 *port)
{
    // The defaults go in first, so each early return below leaves a complete address.
    copy_text(host, std::size_t(host_size), BUILT_IN_HOST);
    *port = METASERVER_PORT;
    const char *setting = std::getenv("KEST_GAME_FINDER");
    if (!setting || !setting[0]) return;
    // The last colon parts name and port: "finder:9000" gives a name of 6 characters and port
    // 9000. Without a colon the whole setting is the name and the standard port stays.
    const char *colon = std::strrchr(setting, ':');
    std::size_t name_length = colon ? std::size_t(colon - setting) : std::strlen(setting);
    if (colon) {
        char *end = nullptr;
        long value = std::strtol(colon + 1, &end, 10);
        if (end == colon + 1 || *end || value <= 0 || value > 65535) return;  // a bad port keeps the built-in address
        *port = u16(value);
    }
    // An empty name, as in ":9000", keeps the built-in host with the port given. A name that does
    // not fit puts the standard port back, so host and port do not come from two different
    // settings.
    if (name_length == 0 || name_length >= std::size_t(host_size)) {
        if (name_length) *port = METASERVER_PORT;
        return;
    }
    std::memcpy(host, setting, name_length);
    host[name_length] = 0;
}

bool fill_metaserver_login_descriptor(metaserver_login_descriptor *descriptor, const u8 *user_data,
                                      i32 user_data_length, const char *user_name, const char *password)
{
    std::memset(descriptor, 0, sizeof *descriptor);
    // The descriptor is already zeroed here, so a refused length leaves an empty one and no
    // remains of an earlier login.
    if (user_data_length < 0 || user_data_length > METASERVER_USER_DATA_SIZE) return false;
    copy_text(descriptor->product_id, sizeof descriptor->product_id, METASERVER_PRODUCT_ID);
    descriptor->version = METASERVER_VERSION;
    copy_text(descriptor->user_name, sizeof descriptor->user_name, user_name);
    copy_text(descriptor->password, sizeof descriptor->password, password);
    copy_text(descriptor->build_date, sizeof descriptor->build_date, "Apr  8 2003");
    copy_text(descriptor->build_time, sizeof descriptor->build_time, "23:20:42");
    descriptor->game_record_size = GAME_RECORD_SIZE;
    descriptor->flags = 1;
    // With no user data the pointer may be null and is not touched.
    if (user_data_length) std::memcpy(descriptor->user_data, user_data, std::size_t(user_data_length));
    descriptor->user_data_length = user_data_length;
    descriptor->text_settings =
        u16(get_network_hooks().text_settings_number ? get_network_hooks().text_settings_number() : 0);
    return true;
}

bool build_metaserver_login_descriptor(metaserver_login_descriptor *descriptor, const u8 *user_data,
                                       i32 user_data_length, const char *user_name, const char *password,
                                       char *host, i32 host_size, u16 *room_index)
{
    // This step copies the user name into the descriptor before the preferences are written below,
    // so user_name may point into the very record that is updated.
    if (!fill_metaserver_login_descriptor(descriptor, user_data, user_data_length, user_name, password)) return false;
    u16 port;
    char name[ORBHAVEN_HOST_SIZE];
    get_metaserver_address(name, sizeof name, &port);
    if (host) std::snprintf(host, std::size_t(host_size), "%s:%u", name, unsigned(port));
    orbhaven_preferences *record = get_orbhaven_preferences();
    if (record) {
        // With player_id 77 stored, the descriptor gets 77, or all ones when option bit 2 is set.
        // With no id stored it gets 0, but the default options of 3 contain that bit, so a new
        // player's descriptor carries all ones.
        descriptor->player_id = record->player_id == 0xFFFFFFFFu ? 0 : record->player_id;
        if (record->options & 2) descriptor->player_id = 0xFFFFFFFFu;
        if (room_index) *room_index = record->room_index;
        // The name used now becomes the remembered one. It is saved before any connection is
        // tried, so it stays even if the login fails.
        copy_text(record->user_name, sizeof record->user_name, descriptor->user_name);
        save_orbhaven_preferences_record();
    } else if (room_index) {
        *room_index = 0;
    }
    return true;
}

bool open_metaserver_client(const char *host, metaserver_event_proc callback,
                            const metaserver_login_descriptor &descriptor, void *user_value)
{
    if (client.open) close_metaserver_client();
    // The reset below would set the counter back to 0, and a pass still running under an old
    // stream could then miss that it was replaced.
    const u32 generation = client.generation;
    client = client_state{};
    client.generation = generation + 1;
    metaserver_login_payload &login = client.login;
    login.version = descriptor.version;
    login.flags = descriptor.flags & 1;
    login.player_id = descriptor.player_id;
    login.one = 1;
    copy_text(login.product_id, sizeof login.product_id, descriptor.product_id);
    copy_text(login.build_date, sizeof login.build_date, descriptor.build_date);
    copy_text(login.build_time, sizeof login.build_time, descriptor.build_time);
    copy_text(login.user_name, sizeof login.user_name, descriptor.user_name);
    i32 data_length = descriptor.user_data_length;
    // open is still false at this point, so a refused descriptor leaves a closed client and
    // nothing to free.
    if (data_length < 0 || data_length > METASERVER_USER_DATA_SIZE) return false;
    std::memcpy(login.user_data, descriptor.user_data, std::size_t(data_length));
    login.user_data_length = u16(data_length);
    login.text_settings = descriptor.text_settings;
    // Only the first 15 characters of a password count; a longer one must not run past the field.
    copy_text(client.password, sizeof client.password, descriptor.password);
    // Holds until the server's login answer brings the id it gave.
    client.own_player_id = descriptor.player_id;
    client.game_record_size = descriptor.game_record_size;
    client.user_value = user_value;

    if (!create_queue(&client.incoming, "ms incoming", METASERVER_BUFFER_SIZE)) return false;
    std::memset(client.incoming.buffer.data(), 0xFE, client.incoming.buffer.size());
    client.receive_buffer.assign(METASERVER_BUFFER_SIZE, 0);
    client.send_buffer.assign(METASERVER_BUFFER_SIZE, 0);
    // Must be set before the endpoint is opened and the exchange is sent: take_chunk drops bytes
    // and can_send refuses packets while it is false.
    client.open = true;
    client.callback = callback;
    client.closing = 0;
    // The lobby code sends and changes rooms through these, and so uses the same stream and send
    // buffer.
    metaserver_lobby_hooks hooks = {lobby_send, connect_to_next_room};
    set_metaserver_lobby_hooks(hooks);
    set_enter_room_proc(connect_to_next_room);

    if (test_sender) {
        client.connected = 1;
    } else {
        char name[ORBHAVEN_HOST_SIZE];
        copy_text(name, sizeof name, host ? host : BUILT_IN_HOST);
        u16 port = METASERVER_PORT;
        if (char *colon = std::strrchr(name, ':')) {
            // A port that is no number from 1 to 65535 is passed over and the standard port is
            // used, while the name before the colon still counts.
            long value = std::strtol(colon + 1, nullptr, 10);
            if (value > 0 && value <= 65535) port = u16(value);
            *colon = 0;
        }
        client.endpoint = open_endpoint(name, port);
        if (!client.endpoint) {
            // Frees the queue and the buffers made above, so a failed open leaves the client
            // closed.
            close_metaserver_client();
            return false;
        }
    }
    // 0 makes dispatch send the main login as soon as the server's key arrives.
    client.key_exchange_pending_login = 0;
    send_key_exchange();
    // True means that the exchange is under way, not that the login succeeded; the rest happens in
    // later idle calls. The test is needed because send_key_exchange may have dropped the stream.
    return stream_present();
}

void disconnect_metaserver()
{
    // Cleared first, so a wanted close is not reported as a lost connection.
    client.logged_in = 0;
    if (client.endpoint && !client.closing) {
        client.closing = 1;
        i32 error = protocol_close_endpoint(client.endpoint, true);
        if (error != 0) trace("Err %d on ProtocolCloseEndpoint!", error);
        // Polls the sockets directly, so no window events or packets are handled meanwhile. The
        // close-complete report clears connected and ends the wait; a silent peer ends it after
        // CLOSE_WAIT_MS.
        const u32 start = now();
        while (client.connected && client.endpoint && now() - start < CLOSE_WAIT_MS) socket_poll_events(10);
    }
    // Set by hand as well, for a wait that ran out. The buffers and open are left alone, since
    // connect_to_room_server goes on with them.
    client.connected = 0;
    client.endpoint = 0;
    client.encryption_on = 0;
}

void close_metaserver_client()
{
    // The stream is closed while the client still counts as open; the buffers go after the
    // transport is done with them.
    disconnect_metaserver();
    client.open = false;
    client.incoming = circular_queue{};
    client.receive_buffer.clear();
    client.receive_buffer.shrink_to_fit();
    client.send_buffer.clear();
    client.send_buffer.shrink_to_fit();
    client.callback = nullptr;
    client.hosting = 0;
}

void cancel_metaserver_connection()
{
    // With the status back at none, is_metaserver_game turns false and the keep-alives and result
    // reports stop.
    status_block.login_status = METASERVER_STATUS_NONE;
    close_metaserver_client();
    free_room_table();
}

bool connect_to_room_server(u32 address, u16 port)
{
    // The token proves the main login to the room server, so that login must have come first.
    if (!client.open || !client.room_token_valid) return false;
    // The stream to the main server, or to the last room, is given up before the new one opens. A
    // failure below does not bring it back.
    disconnect_metaserver();
    // Bytes of the old stream were sealed with the old key and would break the new stream's
    // framing.
    reset_queue(&client.incoming);
    client.fault = false;
    client.generation++;
    char host[32];
    std::snprintf(host, sizeof host, "%u.%u.%u.%u", address >> 24 & 255, address >> 16 & 255, address >> 8 & 255,
                  address & 255);
    // disconnect_metaserver leaves this set, and with it set neither a dead nor a dropped stream
    // would be closed.
    client.closing = 0;
    if (test_sender) {
        client.connected = 1;
    } else {
        client.endpoint = open_endpoint(host, port);
        if (!client.endpoint) return false;
    }
    // Keeps dispatch from sending the main login on this stream; the room login below takes its
    // place.
    client.key_exchange_pending_login = 1;
    // Results of the last stream are cleared before the exchange, or the waits below would end at
    // once on an old answer.
    client.connection_lost_pending = 0;
    client.logged_in = 0;
    client.refused = 0;
    send_key_exchange();
    // A full room met in here only marks the room refused; the caller moves on.
    set_metaserver_room_connection_active(true);
    wait_for(ROOM_WAIT_MS, [] { return client.encryption_on != 0; });
    // The wait may have ended by time, by a lost stream or by a quit, so both conditions are
    // tested again.
    if (client.encryption_on && stream_present()) {
        send_built(send_buffer(), build_metaserver_room_login(send_buffer(), client.room_token, client.login.user_name));
        // The room gets the player data in its own packet, in the form last stored by the login,
        // the server or set_metaserver_player_data.
        send_built(send_buffer(), build_metaserver_player_data(send_buffer(), client.login.user_data,
                                                               client.login.user_data_length));
        wait_for(ROOM_WAIT_MS, [] { return client.logged_in || client.refused || take_metaserver_room_refused(); });
    }
    set_metaserver_room_connection_active(false);
    // A refused or silent room leaves its stream as it is; the next try or the final cancel closes
    // it.
    return client.logged_in != 0;
}

// Tries the given room first and then the others in the given direction until one lets the player
// in. Returns the slot entered or -1, and records it as the current room.
i32 connect_to_next_room(dialog *window, i16 item, i32 slot, i32 direction)
{
    i32 entered = -1;
    if (slot < 0 || slot >= ROOM_SLOT_COUNT) slot = 0;
    // Each failed room leaves the table, so this ends when the table is empty.
    // A quit stops the tries: a table of silent rooms would otherwise hold the
    // game for five seconds a room after the window was closed.
    for (i32 tries = 0; tries < ROOM_SLOT_COUNT && count_rooms() > 0 && !quit_requested(); tries++) {
        // After a failure slot names a room just deleted, so next_room_slot picks the one that
        // follows it.
        i32 at = room_exists(slot) ? slot : next_room_slot(slot, direction);
        if (at < 0) break;
        u32 address = 0;
        u16 port = 0, kind = 0;
        get_room(at, nullptr, nullptr, &address, &port, &kind);
        if (connect_to_room_server(address, port)) {
            client.room_kind_flag = kind == 1 || kind == 2;
            entered = at;
            break;
        }
        // A room given up on because the game is quitting did not refuse us.
        if (quit_requested()) break;
        delete_room(at);
        slot = at;
    }
    set_current_room_slot(entered);
    // The status block keeps its old slot when no room was entered, while the room table is told
    // -1.
    if (entered >= 0) status_block.current_room_slot = u16(entered);
    if (window && get_network_hooks().room_changed) get_network_hooks().room_changed(window, item, entered >= 0);
    return entered;
}

// Blocks until the login is decided. Returns 1 when logged in, 2 for a wrong name or password, 3
// or 4 for the cases below and 0 for any other end, and it leaves the client open just for 1.
i32 connect_to_metaserver(u32 caller_value, network_player_data *player, const char *password)
{
    reset_room_table();
    orbhaven_preferences *record = get_orbhaven_preferences();
    u8 data[METASERVER_USER_DATA_SIZE];
    i32 data_length = player ? build_metaserver_player_data(data, *player, record ? u16(record->logo_index) : 0) : 0;
    metaserver_login_descriptor descriptor;
    char host[ORBHAVEN_HOST_SIZE + 8];
    u16 room_index = 0;
    // A password handed in goes before the stored one; with neither a record nor an argument both
    // texts are empty.
    if (!build_metaserver_login_descriptor(&descriptor, data, data_length, record ? record->user_name : "",
                                           password ? password : record ? record->password : "", host, sizeof host,
                                           &room_index)) {
        cancel_metaserver_connection();
        return 0;
    }
    // Must be complete before the client opens, because its address is passed as the event
    // procedure's user value and events may come from the first idle call on.
    status_block = metaserver_status_block{};
    status_block.login_status = METASERVER_STATUS_CONNECTING;
    status_block.caller_value = caller_value;
    status_block.player = player;
    status_block.minus_one = -1;
    status_block.current_room_slot = room_index;
    dialog *window = open_connect_dialog(connect_string(0), 1);
    if (!open_metaserver_client(host, handle_metaserver_event, descriptor, &status_block)) {
        u32 address;
        u16 port;
        // An update notice explains the failure better than a plain connection error, so it is
        // asked for first.
        status_block.login_status = take_metaserver_update_required(&address, &port) ? METASERVER_STATUS_UPDATE_REQUIRED
                                                                                   : METASERVER_STATUS_CONNECTION_FAILED;
    }
    const u32 start = now();
    // Any step in the loop may change login_status, and the first value other than connecting ends
    // it.
    while (status_block.login_status == METASERVER_STATUS_CONNECTING) {
        if (connecting_window_open(window)) {
            if (get_network_hooks().run_connecting_window && get_network_hooks().run_connecting_window(window))
                status_block.login_status = METASERVER_STATUS_CANCELLED;
        } else {
            pump(10);
            // Nobody can cancel without the dialog, so the wait is bounded.
            if (now() - start > LOGIN_WAIT_WITHOUT_DIALOG_MS) status_block.login_status = METASERVER_STATUS_CONNECTION_FAILED;
        }
        if (quit_requested()) status_block.login_status = METASERVER_STATUS_CANCELLED;
        // Handles the packets that arrived during the turn; the events they raise reach
        // handle_metaserver_event.
        idle_metaserver_client();
        u32 update_address;
        u16 update_port;
        if (take_metaserver_update_required(&update_address, &update_port))
            status_block.login_status = METASERVER_STATUS_UPDATE_REQUIRED;
        // Tested after the idle call, so a refusal that came just before the stream ended can set
        // its own status first.
        if (!stream_present() && status_block.login_status == METASERVER_STATUS_CONNECTING)
            status_block.login_status = METASERVER_STATUS_CONNECTION_FAILED;
    }
    // Closed before the result is shown, so the message does not stand behind the connecting
    // window.
    close_connect_dialog(window);
    i32 result = 0;
    switch (status_block.login_status) {
    case METASERVER_STATUS_LOGGED_IN: result = 1; break;
    case METASERVER_STATUS_BAD_USER_OR_PASSWORD: show_connect_message(1); result = 2; break;
    case METASERVER_STATUS_WRONG_VERSION: show_connect_message(2); break;
    case METASERVER_STATUS_GAMES_NOT_ALLOWED: show_connect_message(3); break;
    case METASERVER_STATUS_CONNECTION_FAILED: show_connect_message(4); break;
    case METASERVER_STATUS_NO_ROOM: show_connect_message(5); break;
    case METASERVER_STATUS_ALREADY_LOGGED_IN: show_connect_message(7); result = 4; break;
    case 10: result = 3; break;
    case 12: result = 4; break;
    case METASERVER_STATUS_ACCOUNT_LOCKED: show_connect_message(163); break;
    case METASERVER_STATUS_SERVICE_SHUT_DOWN: show_connect_message(164); break;
    default: break;
    }
    // This also sets the status to none, which is why result is worked out first.
    if (result != 1) cancel_metaserver_connection();
    return result;
}

// Must be called regularly, as received packets are handled nowhere else. Queued packets go before
// a pending loss, so the caller hears the server's last words and then that the connection is
// gone.
void idle_metaserver_client()
{
    if (!client.open) return;
    if (client.fault) drop_connection("the stream broke its framing");
    if (queue_valid(&client.incoming) && client.incoming.read != client.incoming.write) process_packets();
    if (client.connection_lost_pending) {
        // Cleared before the event is raised, because the callback may open a new connection or
        // call this again.
        client.connection_lost_pending = 0;
        raise(METASERVER_EVENT_CONNECTION_LOST, nullptr, 0);
    }
}

void idle_metaserver_game()
{
    if (!is_metaserver_game() || !can_send()) return;
    // Any packet sent moves last_send_time, so a keep-alive goes out just when the game has been
    // quiet for the whole period.
    if (now() - client.last_send_time > KEEP_ALIVE_MS)
        send_built(send_buffer(), build_metaserver_bare(send_buffer(), METASERVER_KEEP_ALIVE));
}

metaserver_status_block *get_metaserver_status_block() { return &status_block; }
// Goes by the login status and not by the stream, so it can still hold after the stream has died;
// metaserver_client_connected tells about the stream.
bool is_metaserver_game() { return status_block.login_status == METASERVER_STATUS_LOGGED_IN; }
bool metaserver_client_connected() { return client.open && stream_present(); }
bool metaserver_logged_in() { return client.logged_in != 0; }
bool metaserver_room_flag() { return client.room_kind_flag; }
u32 get_metaserver_player_id() { return client.own_player_id; }

// Returns 0 for an identifier that is not in the list, so a stored value of 0 looks the same as
// none.
i32 get_version_control_value(u32 identifier)
{
    for (const metaserver_version_control_entry &entry : client.version_control)
        if (entry.identifier == identifier) return entry.value;
    return 0;
}

// The array belongs to the client: the next member list overwrites it and the next open clears it.
// count may be null.
const metaserver_order_member *get_order_members(i32 *count)
{
    if (count) *count = client.order_member_count;
    return client.order_members;
}

// ---- requests

bool send_metaserver_packet(u8 *packet)
{
    if (!can_send()) return false;
    // Sealing works in place, so a packet built elsewhere is copied first and the caller's own
    // copy stays readable. Packets from this code's builders are already in the buffer.
    if (packet != send_buffer()) {
        i32 length = metaserver_packet_length(packet);
        // The length comes from the packet's header and is checked before it sizes the copy.
        if (length < METASERVER_HEADER_SIZE || length > METASERVER_BUFFER_SIZE) return false;
        std::memcpy(send_buffer(), packet, std::size_t(length));
        packet = send_buffer();
    }
    i32 length = seal_metaserver_packet(packet, client.encryption_on ? client.shared_key : nullptr);
    if (length < 0) {
        log_message(SOURCE_NAME, __LINE__, "A game-finder request did not fit the send buffer;g");
        return false;
    }
    bool sent;
    if (test_sender) sent = test_sender(packet, length);
    else sent = protocol_send(client.endpoint, packet, length, 1) >= 0;
    // Taken after each try, whether the transport accepted the packet or not.
    client.last_send_time = now();
    return sent;
}

// The builder is an argument that is evaluated only after can_send, so nothing is written into the
// empty buffer of a closed client.
#define BUILD_AND_SEND(builder) (can_send() && send_built(send_buffer(), builder))

bool send_room_data(const void *data, i32 length) { return BUILD_AND_SEND(build_metaserver_room_data(send_buffer(), data, length)); }
bool send_directed_data(u32 player_id, const void *data, i32 length)
{
    return BUILD_AND_SEND(build_metaserver_directed_data(send_buffer(), player_id, data, length));
}
bool create_metaserver_game(u16 port, u16 flag, const void *description, i32 length)
{
    // hosting is set only after the request was sent, so a failed create can be tried again as a
    // create.
    if (!BUILD_AND_SEND(build_metaserver_create_game(send_buffer(), port, flag, description, length))) return false;
    client.hosting = 1;
    return true;
}
bool update_metaserver_game(u16 port, u16 flag, const void *description, i32 length)
{
    // An update is the same packet as a create; the server tells them apart by the game this
    // client already has.
    return client.hosting && BUILD_AND_SEND(build_metaserver_create_game(send_buffer(), port, flag, description, length));
}
bool remove_metaserver_game()
{
    if (!client.hosting) return false;
    // Cleared before the send, so the client stops hosting even when the packet does not go out.
    client.hosting = 0;
    return BUILD_AND_SEND(build_metaserver_bare(send_buffer(), METASERVER_REMOVE_GAME));
}
bool send_metaserver_game_started()
{
    return client.hosting && BUILD_AND_SEND(build_metaserver_bare(send_buffer(), METASERVER_GAME_STARTED));
}
bool send_player_search(const char *text) { return BUILD_AND_SEND(build_metaserver_player_search(send_buffer(), text)); }
bool send_buddy_list_update(u32 player_id, bool add)
{
    return BUILD_AND_SEND(build_metaserver_buddy_update(send_buffer(), player_id, add));
}
bool send_version_control_ack() { return BUILD_AND_SEND(build_metaserver_bare(send_buffer(), METASERVER_VERSION_CONTROL_ACK)); }
bool send_order_ack() { return BUILD_AND_SEND(build_metaserver_bare(send_buffer(), METASERVER_ORDER_ACK)); }
bool request_player_info(u32 player_id) { return BUILD_AND_SEND(build_metaserver_player_info_request(send_buffer(), player_id)); }
bool update_player_info(const char *const texts[4]) { return BUILD_AND_SEND(build_metaserver_player_info_update(send_buffer(), texts)); }
bool send_game_players(u32 game_id, const u32 *player_ids, i32 count)
{
    return BUILD_AND_SEND(build_metaserver_game_players(send_buffer(), game_id, player_ids, count));
}
bool send_game_score(u32 game_id, const metaserver_game_result &result)
{
    return BUILD_AND_SEND(build_metaserver_game_score(send_buffer(), game_id, result));
}
bool set_metaserver_player_data(const void *data, i32 length)
{
    if (!can_send() || length < 0 || length > METASERVER_USER_DATA_SIZE) return false;
    // data must not point into the stored field, which is cleared before the copy. The stored
    // bytes are sent again at the next room login.
    std::memset(client.login.user_data, 0, sizeof client.login.user_data);
    std::memcpy(client.login.user_data, data, std::size_t(length));
    client.login.user_data_length = u16(length);
    return send_built(send_buffer(), build_metaserver_player_data(send_buffer(), data, length));
}
bool set_metaserver_player_state(bool on)
{
    if (!can_send()) return false;
    // Switching off throws away everything received and not yet handled.
    if (!on) reset_queue(&client.incoming);
    return send_built(send_buffer(), build_metaserver_player_state(send_buffer(), on ? 1 : 0));
}
bool send_leave() { return BUILD_AND_SEND(build_metaserver_bare(send_buffer(), METASERVER_LEAVE)); }
bool send_start_game(u32 game_id) { return client.hosting && BUILD_AND_SEND(build_metaserver_start_game(send_buffer(), game_id)); }
bool send_version_control(u32 a, u32 b) { return BUILD_AND_SEND(build_metaserver_version_control(send_buffer(), a, b)); }
bool metaserver_hosting() { return client.hosting != 0; }

// Operation 2 removes the game; 0 and 1 both publish it, and the hosting flag, not the operation,
// decides between create and update.
bool publish_metaserver_game(i32 operation, network_game_record *record, u32)
{
    // The value (full, in progress) has no field of its own on the wire: the
    // finder learns the game's state from the description's player count and flags.
    if (operation == 2) return remove_metaserver_game();
    if (!record || operation < 0 || operation > 1) return false;
    u8 description[GAME_DESCRIPTION_HEAD_SIZE + 128];
    i32 length = encode_game_description(description, record);
    if (length <= 0) return false;
    const u16 flag = (record->flags & 0x8000) ? 1 : 0;
    // A record without a port is published with the port this program plays on.
    const u16 port = record->port ? record->port : game_port();
    if (client.hosting) return update_metaserver_game(port, flag, description, length);
    // A new game may send a result again. An update does not come here, so it cannot reopen a
    // result already sent.
    result_sent = false;
    return create_metaserver_game(port, flag, description, length);
}

void report_metaserver_game_start(u32 game_id, const u8 *player_records, i32 count)
{
    constexpr i32 RECORD_SIZE = 172, ID_OFFSET = 24;
    if (count < 0) count = 0;
    if (count > 16) count = 16;
    u32 ids[16];
    // The ids are picked out of packed records: the one of index 2 lies at 2 * 172 + 24 = 368. The
    // count was cut to 16 above to fit ids.
    for (i32 index = 0; index < count; index++) std::memcpy(&ids[index], player_records + index * RECORD_SIZE + ID_OFFSET, 4);
    // The first and the last of these packets go out only while hosting; the player list does not
    // depend on it.
    send_metaserver_game_started();
    send_game_players(game_id, ids, count);
    send_start_game(game_id);
}

void build_metaserver_game_result(const game_result &from, metaserver_game_result *to)
{
    *to = metaserver_game_result{};
    to->result_code = from.result_code;
    to->network_game_type = from.network_game_type;
    to->version = from.version;
    to->time_limit = from.time_limit;
    to->game_time = from.game_time;
    to->external_identifier = from.external_identifier;
    to->player_count = from.player_count;
    to->team_count = from.team_count;
    // The loop below runs to 16 for teams and players alike, so either limit changing must stop
    // the build.
    static_assert(MAXIMUM_TEAMS == 16 && MAXIMUM_PLAYERS == 16);
    for (i32 index = 0; index < 16; index++) {
        const game_result_team &team = from.teams[index];
        // The values are matched to the target's fields by position, so their order here must
        // follow the order of declaration there.
        to->teams[index] = {team.place, team.captain, team.present, team.eliminated, team.team_word};
        const game_result_player &player = from.players[index];
        to->players[index] = {player.team, player.playing, player.player_word, player.kills, player.units_lost,
                              player.net_damage, player.value_lost, player.external_identifier};
    }
}

void send_game_result_to_metaserver(u32 game_identifier, const game_setup *, i32)
{
    // Games outside the finder are not reported, and a result already sent is not sent again.
    if (!is_metaserver_game() || result_sent) return;
    // A game whose start barrier failed was never played: it has no result to rank.
    if (get_network_failed_start()) return;
    const game_result *built = get_game_result();
    if (!built) return;
    metaserver_game_result result;
    build_metaserver_game_result(*built, &result);
    // Marked after a successful send, so a failed one is tried again when this is called next.
    if (send_game_score(game_identifier, result)) result_sent = true;
}

// ---- test seams

void set_metaserver_wait_pump(void (*procedure)(i32)) { wait_pump = procedure; }
// Set it before opening the client: with a sender in place no endpoint is opened, and sealed
// packets go to the sender.
void set_metaserver_test_sender(bool (*sender)(const u8 *, i32)) { test_sender = sender; }
// Feeds bytes as the transport would, in chunks of at most 512: 1100 bytes arrive as 512, 512 and
// 76. They are only queued; the next idle call handles them.
void feed_metaserver_client(const u8 *bytes, i32 length)
{
    for (i32 offset = 0; offset < length; offset += RECEIVE_CHUNK_SIZE) {
        i32 chunk = length - offset < RECEIVE_CHUNK_SIZE ? length - offset : RECEIVE_CHUNK_SIZE;
        take_chunk(bytes + offset, chunk);
    }
}
// Replaces the clock behind all waits and keep-alives; null brings the machine's tick count back.
void set_metaserver_clock(u32 (*procedure)()) { clock_source = procedure; }

// The room flag as the room entered says.
void set_metaserver_room_flag(bool on) { client.room_kind_flag = on; }
