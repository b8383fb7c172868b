/*
 * Checks handles and passes the calls on to the TCP/IP module's inet_ functions, whose results
 * come back unchanged. initialize_protocols must run first: until then the module list is empty
 * and protocol_create_config refuses any type. A config comes from there, an endpoint is opened
 * from a config, and an endpoint handle that is no longer valid yields an error code before the
 * module acts on it. Stream and datagram calls share one module function and differ in its last
 * argument.
 */
#include "net/transport.h"

#include <cstring>

namespace {

protocol_module_entry modules[1];
i32 module_count = 0;

// Looks among the registered entries alone, so before start-up no type is known.
bool known_module(tag type)
{
    for (i32 index = 0; index < module_count; index++)
        if (modules[index].type == type) return true;
    return false;
}

}  // namespace

i32 initialize_protocols()
{
    std::memset(modules, 0, sizeof modules);
    modules[0].record_size = 1;
    modules[0].type = INET_MODULE_TYPE;
    std::strcpy(modules[0].name, "TCP/IP (Internet)");
    module_count = 1;
    return 1;
}

void initialize_network_protocols() { initialize_protocols(); }

i32 protocol_module_count() { return module_count; }

i32 protocol_get_module_info(i32 index, protocol_module_entry *entry)
{
    // The caller sets record_size to 1 before the call; a merely zeroed entry is refused.
    if (!entry || entry->record_size != 1) return -1004;
    if (index < 0 || index >= module_count) return PROTOCOL_ERROR_BAD_MODULE_INDEX;
    *entry = modules[index];
    return 0;
}

i32 protocol_create_config(tag module_type, u32 game_identifier, const char *game_name, const char *config_string,
                           protocol_config *config)
{
    *config = 0;
    // The handle was set to 0 first, so after a failure here the caller holds no leftover value;
    // config itself must not be null.
    if (!known_module(module_type)) return PROTOCOL_ERROR_UNKNOWN_MODULE;
    // The module takes the config string first, ahead of the identifier and the name.
    return inet_create_config(config_string, game_identifier, game_name, config);
}

// No check here, unlike the two calls below: the handle goes to the module as it is.
void protocol_dispose_config(protocol_config config) { inet_dispose_config(config); }

i32 protocol_get_config_string(protocol_config config, char *buffer, i32 *length)
{
    if (!inet_config_valid(config)) return PROTOCOL_ERROR_NULL_CONFIG;
    return inet_get_config_string(config, buffer, length);
}

i32 protocol_open_endpoint(protocol_config config, protocol_callback callback, void *context,
                           protocol_endpoint *endpoint, bool active)
{
    if (!inet_config_valid(config)) return PROTOCOL_ERROR_NULL_CONFIG;
    return inet_open_endpoint(config, callback, context, endpoint, active);
}

// Endpoints are handles with a generation: a closed endpoint's handle stays
// invalid for good, so a second close is refused without touching anything.
i32 protocol_close_endpoint(protocol_endpoint endpoint, bool orderly)
{
    if (!inet_endpoint_valid(endpoint)) return PROTOCOL_ERROR_INVALID_ENDPOINT;
    return inet_close_endpoint(endpoint, orderly);
}

i32 protocol_accept_connection(protocol_endpoint listener, protocol_callback callback, void *context)
{
    if (!inet_endpoint_valid(listener)) return PROTOCOL_ERROR_INVALID_ENDPOINT;
    return inet_accept_connection(listener, callback, context);
}

i32 protocol_reject_connection(protocol_endpoint listener)
{
    if (!inet_endpoint_valid(listener)) return PROTOCOL_ERROR_INVALID_ENDPOINT;
    return inet_reject_connection(listener);
}

i32 protocol_send(protocol_endpoint endpoint, const void *data, i32 length, u32 flags)
{
    if (!inet_endpoint_valid(endpoint)) return PROTOCOL_ERROR_INVALID_ENDPOINT;
    return inet_send(endpoint, data, length, flags, false);
}

i32 protocol_send_datagram(protocol_endpoint endpoint, const void *data, i32 length, u32 flags)
{
    if (!inet_endpoint_valid(endpoint)) return PROTOCOL_ERROR_INVALID_ENDPOINT;
    return inet_send(endpoint, data, length, flags, true);
}

i32 protocol_receive(protocol_endpoint endpoint, void *buffer, i32 *length)
{
    if (!inet_endpoint_valid(endpoint)) return PROTOCOL_ERROR_INVALID_ENDPOINT;
    return inet_receive(endpoint, buffer, length, false);
}

i32 protocol_receive_datagram(protocol_endpoint endpoint, void *buffer, i32 *length)
{
    if (!inet_endpoint_valid(endpoint)) return PROTOCOL_ERROR_INVALID_ENDPOINT;
    return inet_receive(endpoint, buffer, length, true);
}

i32 protocol_idle(protocol_endpoint endpoint)
{
    // Does no work on the endpoint; it only tells whether the handle is still valid.
    return inet_endpoint_valid(endpoint) ? 0 : PROTOCOL_ERROR_INVALID_ENDPOINT;
}

bool protocol_endpoint_valid(protocol_endpoint endpoint) { return inet_endpoint_valid(endpoint); }
