// The endpoint layer over the protocol modules (one today: TCP/IP), and the
// program's start-up of the network protocols.
#pragma once

#include "platform/basic_types.h"
#include "net/inet_module.h"

// Returned by this layer's own checks. Other codes can reach the caller as well, since the
// module's results are passed through as they are; where this layer returns 0 itself, it means
// success.
enum : i32 {
    PROTOCOL_ERROR_INVALID_ENDPOINT = -1005,
    PROTOCOL_ERROR_BAD_MODULE_INDEX = -1006,
    PROTOCOL_ERROR_UNKNOWN_MODULE = -1007,
    PROTOCOL_ERROR_NULL_CONFIG = -1008,
};

// One registered module, copied out whole by protocol_get_module_info, which insists on
// record_size being 1 on entry.
struct protocol_module_entry {
    u32 record_size;  // 1
    tag type;
    char name[32];
};

// Clears the module list and registers "TCP/IP (Internet)"; returns 1.
i32 initialize_protocols();
void initialize_network_protocols();
i32 protocol_module_count();
// Valid indices run from 0 to protocol_module_count() - 1; the entry is left untouched on an
// error.
i32 protocol_get_module_info(i32 index, protocol_module_entry *entry);

// Other names for the module's own handle and callback types, so handles pass between the layers
// without conversion.
typedef inet_config_handle protocol_config;
typedef inet_endpoint_handle protocol_endpoint;
typedef inet_endpoint_callback protocol_callback;

// Writes 0 to *config before anything can fail.
i32 protocol_create_config(tag module_type, u32 game_identifier, const char *game_name, const char *config_string,
                           protocol_config *config);
void protocol_dispose_config(protocol_config config);
i32 protocol_get_config_string(protocol_config config, char *buffer, i32 *length);
i32 protocol_open_endpoint(protocol_config config, protocol_callback callback, void *context,
                           protocol_endpoint *endpoint, bool active);
// A second close of the same endpoint returns PROTOCOL_ERROR_INVALID_ENDPOINT.
i32 protocol_close_endpoint(protocol_endpoint endpoint, bool orderly);
i32 protocol_accept_connection(protocol_endpoint listener, protocol_callback callback, void *context);
i32 protocol_reject_connection(protocol_endpoint listener);
i32 protocol_send(protocol_endpoint endpoint, const void *data, i32 length, u32 flags);
i32 protocol_send_datagram(protocol_endpoint endpoint, const void *data, i32 length, u32 flags);
i32 protocol_receive(protocol_endpoint endpoint, void *buffer, i32 *length);
i32 protocol_receive_datagram(protocol_endpoint endpoint, void *buffer, i32 *length);
i32 protocol_idle(protocol_endpoint endpoint);
bool protocol_endpoint_valid(protocol_endpoint endpoint);
