#include "net/game_records.h"

#include "foundation/tag_file_plugins.h"

#include <cstring>
#include <vector>

static void copy_text(char *to, size_t size, const char *from)
{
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
    record->flags = u16(record->password[0] ? (flags | NETWORK_GAME_RECORD_HAS_PASSWORD)
                                            : (flags & ~NETWORK_GAME_RECORD_HAS_PASSWORD));
    record->description_value = description_byte;
}

void set_game_info(dialog *, i16, const network_game_record *) {}

// Stand-ins for the games list item until it is built: rows kept in one table with one selection.
namespace {
constexpr i32 GAME_ROW_LIMIT = 64;
network_game_record game_rows[GAME_ROW_LIMIT];
i32 game_row_count = 0;
i32 selected_game_row = -1;
}  // namespace

i32 add_game_row(dialog *, i16, const network_game_record *record)
{
    if (!record || game_row_count >= GAME_ROW_LIMIT) return -1;
    game_rows[game_row_count] = *record;
    return game_row_count++;
}

i32 get_selected_game(dialog *, i16, network_game_record *record)
{
    if (selected_game_row < 0 || selected_game_row >= game_row_count || !record) return 0;
    *record = game_rows[selected_game_row];
    return 1;
}

i32 find_game_row(dialog *, i16, u32 host_address)
{
    for (i32 i = 0; i < game_row_count; i++)
        if (game_rows[i].host_address == host_address) return i;
    return -1;
}

void select_game_row(dialog *owner, i16 item, u32 host_address)
{
    selected_game_row = find_game_row(owner, item, host_address);
}

void clear_game_list(dialog *, i16)
{
    game_row_count = 0;
    selected_game_row = -1;
}
