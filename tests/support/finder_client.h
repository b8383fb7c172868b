// A scripted game-finder client on the packet layer, for the server's tests
// and benchmark: a real stream on the platform's sockets, the real key
// exchange and encryption, and whatever packets or raw bytes a test wants.
// Loopback only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/basic_types.h"
#include "net/metaserver_protocol.h"
#include "net/networking_library.h"

struct finder_test_client {
    i32 socket = -1;
    bool closed = false;
    bool encrypted = false;
    u8 private_key[8] = {};
    u8 key[8] = {};
    circular_queue incoming;
    // Packets received, host order, oldest first.
    std::vector<std::vector<u8>> packets;
    // Waits at most the given milliseconds for socket events (the server's
    // too when it runs in the same process) and dispatches them.
    std::function<void(i32)> pump;
    // The loopback address it connects from (0: the system's choice, 127.0.0.1),
    // for a player at another address.
    u32 from_address = 0;
    // From the login.
    u32 player_id = 0;
    u8 token[METASERVER_ROOM_TOKEN_SIZE] = {};
    std::vector<metaserver_room_entry> rooms;

    finder_test_client();
    ~finder_test_client();
    finder_test_client(const finder_test_client &) = delete;
    finder_test_client &operator=(const finder_test_client &) = delete;
};

// Connects to 127.0.0.1 at port and sends the key exchange; false when the
// connection failed. Encryption starts when the server's answer comes.
bool connect_finder_client(finder_test_client *client, u16 port);
// The connection alone, with no key exchange sent.
bool open_finder_stream(finder_test_client *client, u16 port);
void close_finder_client(finder_test_client *client);
// Seals (and encrypts once the exchange is done) a packet built in host
// order in a buffer of METASERVER_BUFFER_SIZE, and sends it.
bool send_finder_packet(finder_test_client *client, u8 *packet);
bool send_finder_bytes(finder_test_client *client, const void *bytes, i32 length);
// Takes the first received packet of the type, waiting at most ms for it.
bool wait_finder_packet(finder_test_client *client, u16 type, std::vector<u8> *packet, i32 ms = 5000);
// Takes every packet of the type that arrives within ms.
std::vector<std::vector<u8>> collect_finder_packets(finder_test_client *client, u16 type, i32 ms);
// Waits at most ms for the server to close the connection.
bool wait_finder_closed(finder_test_client *client, i32 ms = 5000);

// The login on the login port: -1 when logged in (token, id and rooms
// kept), else the message code the server answered with, -2 on no answer.
i32 finder_login(finder_test_client *client, u16 login_port, const char *name, const char *password,
                 const std::vector<u8> &player_data);
// Enters a room with the token of an earlier login: the message code
// answered (8 logged in, 13 full), -2 on no answer.
i32 finder_enter_room(finder_test_client *client, u16 room_port, const u8 token[METASERVER_ROOM_TOKEN_SIZE],
                      const char *name, const std::vector<u8> &player_data);
// A player data block: the 38-byte head, the name and the team name.
std::vector<u8> finder_player_data(const char *name, const char *team = "");
// A room chat record in wire order.
std::vector<u8> finder_chat_record(const char *name, const char *text);
