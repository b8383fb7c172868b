#include "net/game_records.h"

#include <cstring>

static void copy_text(char *to, size_t size, const char *from)
{
    if (!from) from = "";
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = 0;
}

// Least behaviour until the game records are built: the description from
// the map is left empty.
void build_network_game_record(network_game_record *record, const char *name, const char *password,
    const game_parameters *parameters, u16 port, u16 flags, u8 description_byte)
{
    memset(record, 0, sizeof(*record));
    copy_text(record->name, sizeof(record->name), name);
    copy_text(record->password, sizeof(record->password), password);
    if (parameters) record->parameters = *parameters;
    record->ping = NETWORK_GAME_PING_UNKNOWN;
    record->port = port;
    record->flags = u16(record->password[0] ? (flags | NETWORK_GAME_RECORD_HAS_PASSWORD)
                                            : (flags & ~NETWORK_GAME_RECORD_HAS_PASSWORD));
    record->description_value = description_byte;
}
