/*
 * Keeps the game finder's rooms in a table of record pointers indexed by slot, where a null
 * pointer marks an empty slot. The table is made on demand by reset_room_table or add_room, and
 * the lookups go through record_of, so they also work before any table exists. Names and pictures
 * come from fixed lists by slot number, whether or not a room is present there. The current slot,
 * the player limit and the two callbacks share the same state object, but emptying or freeing the
 * table leaves them as they are.
 */
#include "net/metaserver_rooms.h"

#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "net/metaserver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct {
    room_record **slots;  // ROOM_SLOT_COUNT pointers once made
    // Set by add_room even when the new values equal the old ones; removing a room does not set
    // it.
    bool changed;
    i32 current_slot = -1;
    u16 player_limit;
    enter_room_proc enter;
    rooms_refresh_proc refresh;
} rooms;

const char *const room_names[NAMED_ROOM_COUNT] = {
    "Harbour", "Moorland", "Ironwood", "Saltmarsh", "Blackfen", "Cinder Hill", "Eastwatch", "Greyford",
    "Highcairn", "Kestrel Rock", "Longbarrow", "Mistvale", "Northgate", "Oakshield", "Pale Ridge",
    "Quarry", "Ravenhold", "Stonebridge", "Thornfield", "Umber Lake", "Westmarch", "Wolfden", "Yewbank",
    "Ashcombe", "Brackwater", "Copperdale", "Dunmere", "Elderbrook", "Foxglove", "Gallows Tor",
    "Hollowmere", "Ivybank", "Juniper", "Knightstone", "Lanternfall", "Marrowby", "Nettlebed",
    "Otterpool", "Pikestaff", "Quillon", "Rushmoor", "Sablecrest", "Tallowmere", "Underhill",
    "Vantage", "Wyrmgate", "Yarrow", "Zephyr Down", "Amberfield", "Bellhaven", "Crowmarsh", "Driftwood",
    "Emberlee",
};

// Runs parallel to room_names: both are indexed by slot, so they must be reordered together. Codes
// repeat ("02" serves slots 13 and 31), so a picture does not identify a room.
const char room_picture_codes[NAMED_ROOM_COUNT][3] = {
    "19", "20", "21", "08", "22", "12", "23", "24", "25", "26", "27", "28", "29", "02", "30", "31", "05", "32",
    "33", "34", "35", "36", "37", "38", "39", "40", "41", "51", "18", "42", "01", "02", "03", "04", "05", "06",
    "07", "09", "10", "11", "13", "14", "15", "16", "17", "43", "44", "45", "46", "47", "48", "49", "50",
};

bool slot_in_table(i32 slot) { return slot >= 0 && slot < ROOM_SLOT_COUNT; }

// Null stands alike for a missing table, a slot outside it and an empty slot, so callers need a
// single test.
room_record *record_of(i32 slot)
{
    if (!rooms.slots || !slot_in_table(slot)) return nullptr;
    return rooms.slots[slot];
}

bool make_table()
{
    if (rooms.slots) return true;
    rooms.slots = static_cast<room_record **>(allocate_pointer(sizeof(room_record *) * ROOM_SLOT_COUNT));
    if (!rooms.slots) return false;
    // Empty slots must read as null: delete_room would otherwise dispose of garbage pointers on
    // the first reset.
    std::memset(rooms.slots, 0, sizeof(room_record *) * ROOM_SLOT_COUNT);
    return true;
}

}  // namespace

void reset_room_table()
{
    if (!make_table()) return;
    for (i32 slot = 0; slot < ROOM_SLOT_COUNT; slot++) delete_room(slot);
}

void free_room_table()
{
    if (!rooms.slots) return;
    // The records go first, because the array holds the only pointers to them.
    for (i32 slot = 0; slot < ROOM_SLOT_COUNT; slot++) delete_room(slot);
    dispose_pointer(rooms.slots);
    // A null table lets record_of keep answering and make_table build a new one later.
    rooms.slots = nullptr;
}

bool add_room(i32 slot, u16 players, u16 games, u32 address, u16 port, u16 kind)
{
    // The slot comes from the server: one past the table would write past it.
    if (!slot_in_table(slot) || !make_table()) return false;
    room_record *record = rooms.slots[slot];
    // A present room keeps its record and is overwritten in place; only an empty slot allocates,
    // and a failed allocation leaves it empty.
    if (!record) {
        record = static_cast<room_record *>(allocate_pointer(sizeof(room_record)));
        if (!record) {
            debug_trace("Failure adding room>");
            return false;
        }
        std::memset(record, 0, sizeof(*record));
        rooms.slots[slot] = record;
    }
    record->address = address;
    record->port = port;
    record->players = players;
    record->games = games;
    record->kind = kind;
    rooms.changed = true;
    return true;
}

void delete_room(i32 slot)
{
    room_record *record = record_of(slot);
    if (!record) return;
    dispose_pointer(record);
    // Without this, record_of would go on handing out the disposed record.
    rooms.slots[slot] = nullptr;
}

// On false the out values are left untouched.
bool get_room(i32 slot, u16 *players, u16 *games, u32 *address, u16 *port, u16 *kind)
{
    const room_record *record = record_of(slot);
    if (!record) return false;
    if (players) *players = record->players;
    if (games) *games = record->games;
    if (address) *address = record->address;
    if (port) *port = record->port;
    if (kind) *kind = record->kind;
    return true;
}

bool room_exists(i32 slot) { return record_of(slot) != nullptr; }

i32 count_rooms()
{
    i32 count = 0;
    for (i32 slot = 0; slot < ROOM_SLOT_COUNT; slot++) count += room_exists(slot);
    return count;
}

i32 get_room_slot_count() { return ROOM_SLOT_COUNT; }

// Reads and clears the flag in one step, login or not, whereas rooms_changed only looks at it.
bool take_rooms_changed()
{
    bool changed = rooms.changed;
    rooms.changed = false;
    return changed;
}

bool rooms_changed() { return is_metaserver_game() && rooms.changed; }

i32 next_room_slot(i32 slot, i32 direction)
{
    if (!slot_in_table(slot)) slot = 0;
    // Step 128 comes back to the starting slot, so a lone room finds itself. A start of -1 with
    // direction 1 tries slot 1 first and slot 0 last.
    for (i32 step = 1; step <= ROOM_SLOT_COUNT; step++) {
        i32 candidate = direction ? slot + step : slot - step;
        // The remainder of a negative number is negative in C++, hence the added count: from slot
        // 0 backwards, -1 becomes 127.
        candidate = ((candidate % ROOM_SLOT_COUNT) + ROOM_SLOT_COUNT) % ROOM_SLOT_COUNT;
        if (room_exists(candidate)) return candidate;
    }
    return -1;
}

const char *get_room_name(i32 slot)
{
    if (slot >= 0 && slot < NAMED_ROOM_COUNT) return room_names[slot];
    if (!slot_in_table(slot)) return nullptr;
    // One buffer for each unnamed slot, filled on first request, so a returned name stays valid
    // and is not overwritten by asking for another slot.
    static char numbered[ROOM_SLOT_COUNT - NAMED_ROOM_COUNT][16];
    char *name = numbered[slot - NAMED_ROOM_COUNT];
    if (!name[0]) std::snprintf(name, sizeof(numbered[0]), "Room %d", int(slot));
    return name;
}

i32 find_room_by_name(const char *text)
{
    if (!text) return -1;
    // The lowest matching slot wins, not the name that comes first in text; the match is
    // case-sensitive, and numbered rooms are not searched.
    for (i32 slot = 0; slot < NAMED_ROOM_COUNT; slot++)
        if (std::strstr(text, room_names[slot])) return slot;
    return -1;
}

i32 get_room_picture_collection(i32 slot)
{
    if (slot < 0 || slot >= NAMED_ROOM_COUNT) return -1;
    const char *digits = room_picture_codes[slot];
    // Packs 'R', 'p' and the two digits into a four-character tag, first character highest: slot 0
    // with "19" gives 'Rp19', or 0x52703139.
    return i32(u32('R') << 24 | u32('p') << 16 | u32(u8(digits[0])) << 8 | u32(u8(digits[1])));
}

i32 fill_room_rows(room_row *rows)
{
    i32 count = 0;
    for (i32 slot = 0; slot < ROOM_SLOT_COUNT; slot++) {
        const room_record *record = record_of(slot);
        if (!record) continue;
        // Rows are packed without gaps: rooms in slots 3 and 7 become rows 0 and 1, and only
        // row.slot leads back to the table.
        room_row &row = rows[count++];
        std::memset(&row, 0, sizeof(row));
        row.slot = u16(slot);
        row.players = record->players;
        row.address = record->address;
        row.port = record->port;
        row.games = record->games;
        row.kind = record->kind;
        std::snprintf(row.name, sizeof(row.name), "%s", get_room_name(slot));
        row.kind_1 = record->kind == 1;
        row.kind_2 = record->kind == 2;
    }
    return count;
}

void get_room_list(i32 *count, room_row *rows)
{
    *count = is_metaserver_game() ? fill_room_rows(rows) : 0;
}

i32 get_current_room_slot() { return rooms.current_slot; }
void set_current_room_slot(i32 slot) { rooms.current_slot = slot; }
u16 get_room_player_limit() { return rooms.player_limit; }
void set_room_player_limit(u16 limit) { rooms.player_limit = limit; }

// One limit serves all rooms: with a limit of 16, a room of 15 players is available and one of 16
// is not.
bool room_available(i32 slot)
{
    u16 players = 0;
    if (!get_room(slot, &players, nullptr, nullptr, nullptr, nullptr)) return false;
    // No room login has given a limit yet: nothing is full.
    return rooms.player_limit == 0 || players < rooms.player_limit;
}

void set_enter_room_proc(enter_room_proc procedure) { rooms.enter = procedure; }
void set_rooms_refresh_proc(rooms_refresh_proc procedure) { rooms.refresh = procedure; }

enter_room_proc get_enter_room_proc() { return rooms.enter; }
rooms_refresh_proc get_rooms_refresh_proc() { return rooms.refresh; }
