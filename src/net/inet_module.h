// The TCP/IP protocol module: configurations and their config strings,
// stream and datagram endpoints, the datagram port exchange, and the LAN
// probe and its reply.
#pragma once

#include "platform/basic_types.h"

enum : i32 {
    INET_ERROR_TOO_LARGE = -4977,
    INET_ERROR_UNRESOLVED = -4981,
    INET_ERROR_UNKNOWN_SELECTOR = -4982,
    INET_ERROR_SEND = -4984,
    INET_ERROR_NO_DATA = -4987,
    INET_ERROR_STRING_TOO_LONG = -4992,
    INET_ERROR_REFUSED = -4994,
    INET_ERROR_BAD_CONFIG = -4996,
    INET_ERROR_ABORTED = -4997,
    INET_ERROR_MEMORY = -4999,
    INET_ERROR_SOCKET = -5000,
};

// Endpoint event codes.
enum : i32 {
    NM_CONNECT_REQUEST = 1,
    NM_DATAGRAM_DATA = 2,
    NM_STREAM_DATA = 3,
    NM_ACCEPT_COMPLETE = 5,
    NM_HANDOFF_COMPLETE = 6,
    NM_ENDPOINT_DIED = 7,
    NM_CLOSE_COMPLETE = 8,
};

constexpr tag INET_MODULE_TYPE = 0x496E6574;  // 'Inet'
constexpr u32 INET_VERSION = 256;
constexpr i32 INET_MODE_DATAGRAM = 1, INET_MODE_STREAM = 2;

// ---- config strings: key=value fields separated by one TAB
enum config_value_kind : i16 { CONFIG_STRING = 0, CONFIG_NUMBER = 1, CONFIG_BOOLEAN = 2, CONFIG_DATA = 3 };
// size is the room of value on entry and the bytes stored on return. 1 on success, 0 on failure.
i32 get_config_value(const char *text, const char *key, config_value_kind kind, void *value, i32 *size);
// Replaces the key's value in place or appends key=value. 1 on success, 0 on failure.
i32 set_config_value(char *buffer, i32 buffer_size, const char *key, config_value_kind kind, const void *value,
                     i32 value_length);

// ---- host text: "name-or-dotted[:port]"
// 0, or INET_ERROR_UNRESOLVED for a malformed dotted address or port.
// name_out gets the host part when it is a name (and is left empty otherwise).
i32 parse_host_text(const char *text, u32 *address, u16 *port, bool *is_name, char *name_out, i32 name_size);

// ---- LAN probe and reply
constexpr i32 LAN_PROBE_SIZE = 512, LAN_REPLY_HEADER_SIZE = 56;
constexpr u32 LAN_REPLY_MAGIC = 0xAFBFCFDF;
void build_lan_probe(u8 *buffer);
bool is_lan_probe(const u8 *data, i32 length);
struct lan_reply {
    u32 magic, game_identifier, version, address;
    u16 port, reserved;
    char game_name[32];
    u32 payload_length;
};
// Writes the wire header (big-endian) and payload; returns 56 + payload length.
i32 build_lan_reply(u8 *buffer, u32 game_identifier, u32 version, u32 address, u16 port, const char *game_name,
                    u32 payload_length, const void *payload);
// False unless length >= 56, the magic matches and the name ends inside its field.
bool read_lan_reply(const u8 *data, i32 length, lan_reply *reply);

// ---- configurations
typedef i32 inet_config_handle;  // 0 is none
// Defaults (mode 3, "localhost", port from the game identifier), then the
// config string's fields when given. 0 or INET_ERROR_BAD_CONFIG.
i32 inet_create_config(const char *config_string, u32 game_identifier, const char *game_name,
                       inet_config_handle *config);
void inet_dispose_config(inet_config_handle config);
// Rebuilds the string; INET_ERROR_STRING_TOO_LONG when it does not fit length (length gets the size needed).
i32 inet_get_config_string(inet_config_handle config, char *buffer, i32 *length);
bool inet_config_valid(inet_config_handle config);
void inet_set_config_host(inet_config_handle config, const char *host);
void inet_set_config_mode(inet_config_handle config, u32 mode);
void inet_set_config_port(inet_config_handle config, u16 port);
u16 inet_config_port(inet_config_handle config);

// ---- endpoints
typedef i32 inet_endpoint_handle;  // 0 is none
typedef void (*inet_endpoint_callback)(inet_endpoint_handle endpoint, void *context, i32 code, i32 value,
                                       inet_endpoint_handle cookie);
// Opens and waits (pumping events) until usable: 30 s, then INET_ERROR_REFUSED.
i32 inet_open_endpoint(inet_config_handle config, inet_endpoint_callback callback, void *context,
                       inet_endpoint_handle *endpoint, bool active);
// Closes the sockets, reports NM_CLOSE_COMPLETE, frees the endpoint.
i32 inet_close_endpoint(inet_endpoint_handle endpoint, bool orderly);
i32 inet_accept_connection(inet_endpoint_handle listener, inet_endpoint_callback callback, void *context);
i32 inet_reject_connection(inet_endpoint_handle listener);
// flags bit 0: send the whole length (waits for room within the endpoint's time-out).
i32 inet_send(inet_endpoint_handle endpoint, const void *data, i32 length, u32 flags, bool datagram);
i32 inet_receive(inet_endpoint_handle endpoint, void *buffer, i32 *length, bool datagram);
bool inet_endpoint_valid(inet_endpoint_handle endpoint);
u16 inet_endpoint_port(inet_endpoint_handle endpoint);
void inet_set_timeout(inet_endpoint_handle endpoint, u32 milliseconds);
// Answering LAN probes (program-wide, initially on).
void inet_answer_probes(bool on);

// Waits up to milliseconds for socket events (after pumping window events once).
void inet_pump(i32 milliseconds);

// ---- LAN enumeration on a configuration
enum : i32 {
    INET_ERROR_ENUMERATION_SOCKET = -4988,
    INET_ERROR_NOT_ENUMERATING = -4989,
    INET_ERROR_ALREADY_ENUMERATING = -4990,
};
enum : i32 { LAN_GAME_APPEARED = 1, LAN_GAME_GONE = 2, LAN_ENUMERATION_STARTED = 3 };
struct lan_game_item {
    u32 address;
    u16 port;
    const char *name;
};
typedef void (*lan_enumeration_callback)(void *context, i32 code, const lan_game_item *item);
i32 inet_start_enumeration(inet_config_handle config, lan_enumeration_callback callback, void *context);
// Takes the replies, reports games that appeared or went (2001 ms unheard), probes every 500 ms.
i32 inet_idle_enumeration(inet_config_handle config);
i32 inet_end_enumeration(inet_config_handle config);
// Copies the found game's address and port into the configuration and clears its host text.
i32 inet_bind_enumeration_item(inet_config_handle config, u32 address);
// Where probes go: 255.255.255.255, each interface's broadcast address and
// 127.255.255.255; only the last when KEST_LAN_BROADCAST=loopback.
i32 lan_probe_destinations(u32 *addresses, i32 max_count);
