/*
 * Fills, byte-swaps and orders the fixed-size records that describe network games. A record is
 * built from zeroed memory, with its texts cut to their fields and its description looked up among
 * the mounted maps by checksum. For a list, rows are compared first by a class worked out from the
 * flags, so ping and time left decide just between games of one class.
 */
#include "net/game_records.h"

#include "foundation/tag_file_plugins.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

static void copy_text(char *to, size_t size, const char *from)
{
    // A null text becomes an empty one. The cut at size - 1 leaves room for the terminator, so
    // size must be at least 1.
    if (!from) from = "";
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = 0;
}

void byte_swap_network_game_record(network_game_record *record)
{
    byte_swap_data("network game record", record, sizeof *record, 1, network_game_record_descriptor.data());
}

// The name of the mounted map with this checksum, as the game lists show it.
static void map_name(tag mesh_tag, char *out, size_t size)
{
    out[0] = 0;
    i32 count = get_tag_file_entry_points(nullptr);
    if (count <= 0) return;
    std::vector<tag_file_entry_point_listing> entries(static_cast<size_t>(count));
    count = get_tag_file_entry_points(entries.data());
    for (i32 index = 0; index < count && index < i32(entries.size()); index++) {
        if (entries[size_t(index)].mesh_tag != mesh_tag) continue;
        // The extra zero byte ends the name even when it fills all TAG_NAME_SIZE bytes of the
        // entry.
        char name[TAG_NAME_SIZE + 1] = {};
        std::memcpy(name, entries[size_t(index)].name, TAG_NAME_SIZE);
        copy_text(out, size, name);
        return;
    }
}

void build_network_game_record(network_game_record *record, const char *name, const char *password,
    const game_parameters *parameters, u16 port, u16 flags, u8 description_byte)
{
    memset(record, 0, sizeof(*record));
    copy_text(record->name, sizeof(record->name), name);
    copy_text(record->password, sizeof(record->password), password);
    if (parameters) {
        record->parameters = *parameters;
        map_name(parameters->head.mesh_tag, record->description, sizeof record->description);
    }
    record->ping = NETWORK_GAME_PING_UNKNOWN;
    record->port = port;
    // The copied password decides this bit, whatever the caller passed: flags 0x3 with an empty
    // password are stored as 0x1.
    record->flags = u16(record->password[0] ? (flags | NETWORK_GAME_RECORD_HAS_PASSWORD)
                                            : (flags & ~NETWORK_GAME_RECORD_HAS_PASSWORD));
    record->description_value = description_byte;
}

// ---------------------------------------------------------------- order

i32 get_game_sort_class(const network_game_record *record)
{
    u16 flags = record->flags;
    if (flags & NETWORK_GAME_RECORD_NOT_JOINABLE) return (flags & NETWORK_GAME_RECORD_IN_PROGRESS) ? 4 : 3;
    if (flags & NETWORK_GAME_RECORD_IN_PROGRESS) return 2;
    if (flags & NETWORK_GAME_RECORD_SORTS_AS_IN_PROGRESS) return 1;
    return 0;
}

i32 compare_game_rows(const network_game_record *a, const network_game_record *b)
{
    i32 class_a = get_game_sort_class(a), class_b = get_game_sort_class(b);
    if (class_a != class_b) return class_a < class_b ? -1 : 1;
    // Classes 2 and 4 are the ones with the in-progress bit. An unknown time of -1 sorts ahead of
    // known times.
    if (class_a == 2 || class_a == 4) {
        if (a->time_left != b->time_left) return a->time_left < b->time_left ? -1 : 1;
    } else {
        bool known_a = network_game_ping_known(a->ping), known_b = network_game_ping_known(b->ping);
        if (known_a != known_b) return known_a ? -1 : 1;
        if (known_a && a->ping != b->ping) return a->ping < b->ping ? -1 : 1;
    }
    if (a->game_identifier != b->game_identifier) return a->game_identifier < b->game_identifier ? -1 : 1;
    return 0;
}
