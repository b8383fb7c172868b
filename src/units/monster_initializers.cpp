/*
 * Keeps a table of veteran units that carries over from one game to the next, and lets a team
 * change its starting units within a point budget. One heap block behind a static pointer holds
 * the live table, a backup table of the same capacity and the points each team has left, so
 * initialization must succeed before the table functions do any work. At game end the surviving
 * units of human players join the unclaimed veterans and the table is sorted by experience; a
 * later lookup returns the best unclaimed record for a unit type. Trading tallies a team's unit
 * markers by type, checks the requested counts against limits and budget, and only then creates or
 * deletes units.
 */
#include "units/monster_initializers.h"
#include <cstring>
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/errors.h"
#include "foundation/heap_sort.h"
#include "foundation/system.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/unit_definitions.h"
#include "world/markers.h"
#include "world/objects.h"

static constexpr const char *SOURCE = "monster_initializers";
static constexpr const char *LABEL = "monster initializer";

// Marker and palette bits read here.
static constexpr u32 MARKER_INACTIVE = 0x1;
// In an entry without this bit, each active counted marker raises the type's minimum, so those
// units cannot be traded away.
static constexpr i16 PALETTE_TRADEABLE = 0x2;
// Entries with this bit are left out of trading altogether.
static constexpr i16 PALETTE_VETERAN_SLOT = 0x8;
// Even in a tradeable entry this bit makes active counted markers raise the minimum: units may be
// added but not removed below the present number.
static constexpr i16 PALETTE_FIXED_COUNT = 0x10;

// A countdown that began this many ticks ago still takes a placement.
static constexpr u32 PLACEMENT_GRACE_TICKS = 450;
// Capacity of the static marker list in bring_type_to_count; markers past it are left alone.
static constexpr i32 MAXIMUM_TRADED_MARKERS = 1024;

// Both counts stay between 0 and 400, the capacity of the two buffers. Only entries below the
// count are meaningful.
struct initializer_globals {
    monster_initializer *records;
    i16 count;
    monster_initializer *backup;
    i16 backup_count;
    // What each team has left after its last placement; no stored record holds it.
    i32 points_left[MAXIMUM_TEAMS];
};
// Null until both buffers exist, so a non-null pointer is enough proof that records and backup can
// be used.
static initializer_globals *globals;

bool initialize_monster_initializers()
{
    // A repeated call keeps the buffers and only empties both tables; points_left is not touched
    // here.
    if (globals) {
        globals->count = globals->backup_count = 0;
        return true;
    }
    initializer_globals *made = static_cast<initializer_globals *>(allocate_pointer(sizeof(initializer_globals)));
    if (!made) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate monster initializer globals");
        return false;
    }
    std::memset(made, 0, sizeof(*made));
    constexpr std::size_t bytes = MAXIMUM_MONSTER_INITIALIZERS * sizeof(monster_initializer);
    made->records = static_cast<monster_initializer *>(allocate_pointer(bytes));
    if (!made->records) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate monster initializer data");
        dispose_pointer(made);
        return false;
    }
    made->backup = static_cast<monster_initializer *>(allocate_pointer(bytes));
    if (!made->backup) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate monster initializer backup data");
        dispose_pointer(made->records);
        dispose_pointer(made);
        return false;
    }
    // The pointer is published last. The failure paths above free what was already allocated and
    // leave it null, so a later call can try again.
    globals = made;
    return true;
}

void dispose_monster_initializers()
{
    if (!globals) return;
    dispose_pointer(globals->records);
    dispose_pointer(globals->backup);
    dispose_pointer(globals);
    // Clearing the pointer makes a second disposal harmless and lets initialization allocate
    // afresh.
    globals = nullptr;
}

void reset_monster_initializers()
{
    // Only the live count drops to zero. The backup stays, so a restore after a reset still brings
    // the old table back.
    if (globals) globals->count = 0;
}

void mark_monster_initializers_unused()
{
    if (!globals) return;
    // NONE makes a record available to find_monster_initializer again. It also decides what
    // capture_veteran_monsters keeps, since that drops records still marked as taken.
    for (i16 i = 0; i < globals->count; i++) globals->records[i].monster_index = NONE;
    for (i32 &points : globals->points_left) points = 0;
}

void backup_monster_initializers()
{
    if (!globals) return;
    // Only the records in use are copied: a count of 3 moves 312 bytes.
    std::memcpy(globals->backup, globals->records, sizeof(monster_initializer) * u32(globals->count));
    globals->backup_count = globals->count;
}

void restore_monster_initializers()
{
    if (!globals) return;
    // With no backup taken since initialization the backup count is 0, so this empties the live
    // table.
    std::memcpy(globals->records, globals->backup, sizeof(monster_initializer) * u32(globals->backup_count));
    globals->count = globals->backup_count;
}

// Stored names are only trusted to 19 characters and a NUL.
static void terminate_name(monster_initializer *record)
{
    record->name[MONSTER_INITIALIZER_NAME_LENGTH - 1] = 0;
}

void load_monster_initializers(const void *data, u32 size)
{
    if (!globals) return;
    // Null data counts as no records whatever the size says. A size of 250 gives 250 / 104 = 2
    // records.
    u32 count = data ? size / MONSTER_INITIALIZER_SIZE : 0;
    // The clamp must come before the copy, because the destination holds exactly 400 records.
    if (count > MAXIMUM_MONSTER_INITIALIZERS) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "%u monster initializers offered, only %u kept",
            count, MAXIMUM_MONSTER_INITIALIZERS);
        count = MAXIMUM_MONSTER_INITIALIZERS;
    }
    copy_and_byte_swap_data(LABEL, globals->records, data, MONSTER_INITIALIZER_SIZE, i32(count),
        monster_initializer_descriptor);
    for (u32 i = 0; i < count; i++) terminate_name(&globals->records[i]);
    globals->count = i16(count);
}

void get_monster_initializer_data(void **data, u32 *size, const new_game_parameter_data *parameters)
{
    // Both outputs are cleared first, so each early return leaves the caller with a null buffer
    // and a size of 0.
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!globals) return;
    const monster_initializer *source = globals->records;
    i16 count = globals->count;
    if (parameters) {
        // What the new-map sequence leaves behind is what playback must start from.
        if (parameters->game_kind == game_kind_local && (parameters->parameter_flags & GAME_PARAMETER_RESTORE_VETERANS)) {
            source = globals->backup;
            count = globals->backup_count;
        } else if (!(parameters->parameter_flags & GAME_PARAMETER_KEEP_SERIES)) {
            count = 0;
        }
    }
    u32 bytes = u32(count) * MONSTER_INITIALIZER_SIZE;
    // The size is handed back even when data is null, so a caller can ask for the size alone.
    if (size) *size = bytes;
    if (!data || !count) return;
    void *copy = allocate_pointer(bytes);
    if (!copy) {
        // A failed copy must not leave a non-zero size beside a null buffer.
        if (size) *size = 0;
        return;
    }
    copy_and_byte_swap_data(LABEL, copy, source, MONSTER_INITIALIZER_SIZE, count, monster_initializer_descriptor);
    *data = copy;
}

const monster_initializer *get_monster_initializers(i16 *count)
{
    if (count) *count = globals ? globals->count : 0;
    // This points into the live table, not at a copy: loading, restoring or capturing changes what
    // it shows, and disposal ends its life.
    return globals ? globals->records : nullptr;
}

// ---- veterans ----

// Sorted with its position so that equal experience keeps the stored order.
struct ranked_initializer {
    i32 experience;
    i32 position;
};

// Higher experience sorts first. The position breaks ties because a heap sort does not keep equal
// elements in order by itself; experience comes from a signed byte, so the subtraction cannot
// overflow.
static i32 compare_ranked_initializers(const void *a, const void *b)
{
    const ranked_initializer *x = static_cast<const ranked_initializer *>(a);
    const ranked_initializer *y = static_cast<const ranked_initializer *>(b);
    if (x->experience != y->experience) return y->experience - x->experience;
    return x->position - y->position;
}

static bool owner_is_human(i16 owner)
{
    // The negative test comes first so that an owner of NONE never reaches the player lookup.
    return owner >= 0 && get_player_data(owner) && get_player_word(owner) == 0;
}

void capture_veteran_monsters()
{
    if (!globals) return;
    monster_initializer *records = globals->records;
    // 1. Veterans not brought back in this game, and worth keeping.
    i16 kept = 0;
    for (i16 i = 0; i < globals->count; i++) {
        // A taken record is dropped because its unit, if still alive, is written anew in step 2;
        // if it died, the veteran is gone.
        if (records[i].monster_index != NONE || records[i].experience <= 0) continue;
        // kept never runs ahead of i, so packing in place cannot overwrite a record that is still
        // to be read.
        if (kept != i) records[kept] = records[i];
        kept++;
    }
    // 2. This game's survivors, in slot order.
    for (i16 index = 0; index < MAXIMUM_MONSTERS && kept < i16(MAXIMUM_MONSTER_INITIALIZERS); index++) {
        const monster_data *monster = get_monster(index);
        if (!monster || monster->action == monster_action_dead || !owner_is_human(monster->owner)) continue;
        const unit_definition *unit = get_unit_definition(i16(monster->unit_index));
        if (!unit) continue;
        // Survivors are stored even with no experience. If such a record is not claimed in the
        // next game, step 1 of the next capture drops it.
        monster_initializer &record = records[kept++];
        std::memset(&record, 0, sizeof(record));
        // The fresh record must start unclaimed, or the next lookup would pass over it.
        record.monster_index = NONE;
        record.player_identifier = get_player_data(monster->owner)->player_identifier;
        record.unit_type_keys[0] = unit->own_tag;
        record.unit_type_keys[1] = unit->monster_tag;
        record.experience = i8(monster->experience);
        // A unit that survived 127 games stays at 127 rather than wrapping.
        record.games_survived = i8(monster->battles_survived >= 127 ? 127 : monster->battles_survived + 1);
        const object_data *body = monster->object != NONE ? get_object(monster->object) : nullptr;
        record.appearance = body ? i8(body->tint >> 3) : 0;
        record.name_index = monster->name_index;
        std::memcpy(record.name, monster->name, MONSTER_INITIALIZER_NAME_LENGTH - 1);
        terminate_name(&record);
    }
    globals->count = kept;
    // 3. Best first.
    ranked_initializer ranks[MAXIMUM_MONSTER_INITIALIZERS];
    // Small pairs are sorted instead of the 104-byte records. Experience 5, 9, 9 at positions 0,
    // 1, 2 sorts to positions 1, 2, 0.
    for (i16 i = 0; i < kept; i++) ranks[i] = {records[i].experience, i};
    heap_sort(ranks, kept, sizeof(ranked_initializer), compare_ranked_initializers);
    // The records are gathered in a second buffer because copying them in place would overwrite
    // ones still needed. Being static, it rules out overlapping calls.
    static monster_initializer sorted[MAXIMUM_MONSTER_INITIALIZERS];
    for (i16 i = 0; i < kept; i++) sorted[i] = records[ranks[i].position];
    std::memcpy(records, sorted, sizeof(monster_initializer) * u32(kept));
}

// Only looks the record up and does not claim it: until monster_index is set to something other
// than NONE, a second call for the same type returns the same record.
monster_initializer *find_monster_initializer(i16 unit_type)
{
    if (!globals || !game_globals || !(game_globals->parameter_flags & GAME_PARAMETER_VETERANS) || unit_type == NONE)
        return nullptr;
    const unit_definition *unit = get_unit_definition(unit_type);
    if (!unit || unit->player_index == NONE || unit->own_tag == u32(NONE)) return nullptr;
    const player_data *player = get_player_data(unit->player_index);
    if (!player) return nullptr;
    i16 team = player->team;

    monster_initializer *best = nullptr;
    for (i16 i = 0; i < globals->count; i++) {
        monster_initializer *record = &globals->records[i];
        if (record->monster_index != NONE) continue;
        bool keyed = false;
        // Either stored key may match either tag of the unit, so a veteran can also fill a unit
        // type that shares just one of them.
        for (u32 key : record->unit_type_keys)
            if (key == unit->own_tag || key == unit->monster_tag) keyed = true;
        if (!keyed) continue;
        bool owned = record->player_identifier == player->player_identifier;
        // A teammate's veteran is accepted as well as the player's own. A player without a team
        // skips this scan.
        for (i16 p = 0; !owned && team != NONE && p < get_player_count(); p++) {
            const player_data *mate = get_player_data(p);
            owned = mate && mate->team == team && mate->player_identifier == record->player_identifier;
        }
        // The strict comparison lets the earliest record win among equals.
        if (owned && (!best || record->experience > best->experience)) best = record;
    }
    return best;
}

// ---- unit trading ----

i32 compare_unit_selection_entries(const void *a, const void *b)
{
    const unit_selection_entry *x = static_cast<const unit_selection_entry *>(a);
    const unit_selection_entry *y = static_cast<const unit_selection_entry *>(b);
    // Tradeable types come first, then dearer ones, then those with more markers. The order
    // matters beyond display: place_team_units matches counts to entries by position and spends
    // left-over points from the front.
    i32 tradeable_x = x->flags & UNIT_SELECTION_TRADEABLE, tradeable_y = y->flags & UNIT_SELECTION_TRADEABLE;
    if (tradeable_x != tradeable_y) return tradeable_y - tradeable_x;
    if (x->point_cost != y->point_cost) return y->point_cost - x->point_cost;
    return y->maximum - x->maximum;
}

static bool marker_counts(const marker_data *marker, const marker_palette_entry *entry)
{
    // Without game globals the difficulty is 0 and the game counts as local, so the network mask
    // is not consulted.
    i16 difficulty = game_globals ? game_globals->difficulty_level : 0;
    if (marker->minimum_difficulty > difficulty) return false;
    u16 kind = game_globals ? game_globals->game_kind : u16(game_kind_local);
    bool masked = kind == game_kind_network || (kind == game_kind_film && !is_single_player_playback());
    if (!masked) return true;
    // Masking with 31 keeps the shift below 32. Game type 3 tests bit 3, so a mask of 0x8 lets the
    // marker count.
    u16 bit = game_globals ? u16(game_globals->network_game_type & 31) : 0;
    return (entry->network_game_type_mask >> bit) & 1;
}

// The palette entries of the team that trading walks.
static bool traded_palette_entry(const marker_palette_entry *entry, i16 team)
{
    return entry->value == team && !(entry->flags & PALETTE_VETERAN_SLOT) && entry->definition_index != 0xFFFF;
}

static i16 point_cost_of(i16 unit_type)
{
    const unit_definition *unit = get_unit_definition(unit_type);
    const monster_definition *definition = unit ? get_monster_definition(unit->monster_definition_index) : nullptr;
    // A missing definition or a cost below 1 becomes 0; such a type costs nothing to place and is
    // skipped when points are filled up.
    return definition && definition->point_cost > 0 ? definition->point_cost : 0;
}

unit_selection_entry *gather_unit_selection(i16 team, i16 *count)
{
    if (count) *count = 0;
    if (team == NONE) return nullptr;
    auto *entries = static_cast<unit_selection_entry *>(
        allocate_pointer(sizeof(unit_selection_entry) * MAXIMUM_UNIT_SELECTION_ENTRIES));
    if (!entries) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate monster placement data");
        return nullptr;
    }
    std::memset(entries, 0, sizeof(unit_selection_entry) * MAXIMUM_UNIT_SELECTION_ENTRIES);
    i16 gathered = 0;
    for (i16 ordinal = 0;; ordinal++) {
        marker_palette_entry *palette = get_marker_palette_entry(UNIT_MARKER_TYPE, ordinal);
        if (!palette) break;
        if (!traded_palette_entry(palette, team)) continue;
        i16 type = i16(palette->definition_index);
        unit_selection_entry *entry = nullptr;
        // Several palette entries can share a unit type; their markers are added up in one row,
        // whose palette_index stays that of the first.
        for (i16 e = 0; e < gathered; e++)
            if (entries[e].unit_type == type) entry = &entries[e];
        if (!entry) {
            // Once 16 types are held a new type is skipped, but the loop goes on because later
            // entries may still add to a known type.
            if (gathered == MAXIMUM_UNIT_SELECTION_ENTRIES) continue;
            entry = &entries[gathered++];
            entry->palette_index = ordinal;
            entry->unit_type = type;
            entry->point_cost = point_cost_of(type);
        }
        marker_iterator iterator;
        initialize_marker_iterator(&iterator, UNIT_MARKER_TYPE, u16(ordinal), MARKER_ANY);
        while (marker_data *marker = get_next_marker(&iterator)) {
            if (palette->flags & PALETTE_TRADEABLE) entry->flags |= UNIT_SELECTION_TRADEABLE;
            if (marker_counts(marker, palette)) {
                entry->maximum++;
                if (!(marker->flags & MARKER_INACTIVE)) {
                    entry->current_count++;
                    // With 3 active and 2 inactive counted markers, a plain tradeable entry gives
                    // current 3, minimum 0, maximum 5; with the fixed-count bit the minimum is 3.
                    if (!(palette->flags & PALETTE_TRADEABLE) || (palette->flags & PALETTE_FIXED_COUNT)) entry->minimum++;
                }
            }
            // Equal limits leave nothing to choose. The test is repeated after each marker because
            // the bit may have been set again above and the limits move.
            if (entry->maximum == entry->minimum) entry->flags &= ~UNIT_SELECTION_TRADEABLE;
        }
    }
    heap_sort(entries, gathered, sizeof(unit_selection_entry), compare_unit_selection_entries);
    // Sorting runs before this cut to 8, so the rows lost are the last in trading order.
    if (count) *count = gathered < MAXIMUM_UNIT_SELECTION_ROWS ? gathered : i16(MAXIMUM_UNIT_SELECTION_ROWS);
    return entries;
}

i32 get_team_points_left(i16 team)
{
    return globals && team >= 0 && team < MAXIMUM_TEAMS ? globals->points_left[team] : 0;
}

static bool placement_open()
{
    if (!game_globals || !(game_globals->parameter_flags & GAME_PARAMETER_UNIT_TRADING)) return false;
    if (game_globals->game_state == game_state_pre_game) return true;
    // The difference is the time already played: limit 9000 with 8600 remaining is 400 ticks,
    // still open; at 8550 remaining it is 450 and closed.
    return game_globals->game_state == game_state_timed &&
        game_globals->time_limit - game_globals->time_remaining < PLACEMENT_GRACE_TICKS;
}

static bool live_unit_at(const marker_data *marker)
{
    if (marker->data_index == NO_MARKER_DATA) return false;
    const monster_data *monster = get_monster(i16(marker->data_index));
    // The slot may have passed to another unit since, so the index counts only while the
    // identifiers agree.
    return monster && monster->identifier == marker->data_identifier;
}

// Brings the type's active markers of the team to the wanted count: missing
// units on the first free markers, surplus units taken from the last.
static void bring_type_to_count(i16 team, const unit_selection_entry *entry, i32 wanted)
{
    // Positive means units to add, negative means units to remove; each loop below moves it
    // towards 0, and only one of them can run.
    i32 change = wanted - entry->current_count;
    if (change == 0) return;
    // The type's counted markers, in stored order.
    static marker_data *markers[MAXIMUM_TRADED_MARKERS];
    i32 marker_count = 0;
    marker_iterator iterator;
    initialize_marker_iterator(&iterator, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    while (marker_data *marker = get_next_marker(&iterator)) {
        // The iterator covers all unit markers, because one type may be spread over several
        // palette entries.
        const marker_palette_entry *palette = get_marker_palette_entry(UNIT_MARKER_TYPE, marker->palette_index);
        if (!palette || !traded_palette_entry(palette, team) || i16(palette->definition_index) != entry->unit_type)
            continue;
        if (marker_count < MAXIMUM_TRADED_MARKERS && marker_counts(marker, palette)) markers[marker_count++] = marker;
    }
    for (i32 i = 0; i < marker_count && change > 0; i++) {
        marker_data *marker = markers[i];
        if (!(marker->flags & MARKER_INACTIVE) || live_unit_at(marker)) continue;
        marker->flags &= ~MARKER_INACTIVE;
        // The marker is made active before the unit is created and put back if that fails; the
        // search then tries the next free marker.
        if (new_monster(marker) == NONE) {
            marker->flags |= MARKER_INACTIVE;
            continue;
        }
        change--;
    }
    for (i32 i = marker_count - 1; i >= 0 && change < 0; i--) {
        marker_data *marker = markers[i];
        if (marker->flags & MARKER_INACTIVE) continue;
        if (live_unit_at(marker)) {
            i16 index = i16(marker->data_index);
            const monster_data *monster = get_monster(index);
            const monster_definition *definition = get_monster_definition(monster->definition_index);
            i32 value = definition && definition->point_cost > 0 ? definition->point_cost : 0;
            // The statistics are taken back before the deletion, while the unit's type can still
            // be read from its record.
            add_player_unit_statistics(i16(monster->unit_index), -1, -value);
            delete_monster(index, 0);
            marker->data_index = NO_MARKER_DATA;
        }
        // An active marker without a live unit was counted in current_count too, so switching it
        // off also uses up one step of the change.
        marker->flags |= MARKER_INACTIVE;
        change++;
    }
}

void place_team_units(i16 team, i16 count, const u16 *counts, bool fill)
{
    // The limit on count also keeps the wanted array below within bounds.
    if (!globals || team < 0 || team >= MAXIMUM_TEAMS || count < 0 || count >= MAXIMUM_UNIT_SELECTION_ENTRIES) return;
    if (count > 0 && !counts) return;
    if (!placement_open()) return;
    i16 entry_count = 0;
    unit_selection_entry *entries = gather_unit_selection(team, &entry_count);
    if (!entries) return;
    // A different number of rows means the caller's counts belong to another list, and matching by
    // position would give them to the wrong types.
    if (entry_count != count) {
        dispose_pointer(entries);
        return;
    }
    // Counts come from peers and films: compared as 32-bit values, summed in 64.
    i32 wanted[MAXIMUM_UNIT_SELECTION_ENTRIES];
    i64 budget = globals->points_left[team];
    i64 total = 0;
    for (i16 i = 0; i < count; i++) {
        wanted[i] = counts[i];
        if (wanted[i] < entries[i].minimum || wanted[i] > entries[i].maximum) {
            dispose_pointer(entries);
            return;
        }
        // The budget is the left-over points plus the worth of the units standing now. With 10
        // points left and 3 units at cost 4 it is 22; asking for 5 costs 20 and leaves 2.
        budget += i64(entries[i].current_count) * entries[i].point_cost;
        total += i64(wanted[i]) * entries[i].point_cost;
    }
    // Left-over points go to rows in sorted order, so a dear type is filled as far as possible
    // before a cheaper one gets the rest.
    if (fill) {
        for (i16 i = 0; i < count; i++) {
            const unit_selection_entry &entry = entries[i];
            if (!(entry.flags & UNIT_SELECTION_TRADEABLE) || entry.point_cost < 1) continue;
            while (wanted[i] < entry.maximum && total + entry.point_cost <= budget) {
                wanted[i]++;
                total += entry.point_cost;
            }
        }
    }
    // A request over budget changes neither units nor points. By now all counts have passed their
    // limits, so a bad row cannot leave a half-finished trade.
    if (total <= budget) {
        i64 left = budget - total;
        globals->points_left[team] = i32(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
        for (i16 i = 0; i < count; i++) bring_type_to_count(team, &entries[i], wanted[i]);
    }
    dispose_pointer(entries);
}
