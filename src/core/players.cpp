/*
 * Turns the player records of a game setup into the player and team tables of the running game,
 * and answers queries about them. initialize_players_for_new_map reads the map's teams and passes
 * them to build_players_and_teams, which reorders the records, balances and recolours them and
 * then hands out teams. Record i becomes player i, so the reordering must be finished before any
 * index is stored. The accessors are bounded by the counts that the build sets. The table sort at
 * the end works only on the records it is given.
 */
#include "core/players.h"

#include <cstring>

#include "core/alliances.h"
#include "core/game_data.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/heap_sort.h"
#include "foundation/random.h"
#include "map_actions/map_actions.h"
#include "world/markers.h"

static constexpr tag RESERVE_TEAMS_ACTION = 'prta';
static constexpr i16 TEAM_LIST_PARAMETER = 5;
// Compared with captain identifiers when no record is marked as not playing. NO_CAPTAIN_IDENTIFIER
// would not do here, because it would match every loner and send them all to the end.
static constexpr u32 NO_FLAG_PLAYER_IDENTIFIER = 0x7FFFFFFF;
// While this flag is set, the build keeps the groups as the setup gave them, with no merging of
// loners and no limit on the number of teams.
static constexpr u32 GAME_PARAMETER_NO_BALANCING = 0x80;

data_array player_data_array = {"player", MAXIMUM_PLAYERS, i16(sizeof(player_data)), 0};
data_array team_data_array = {"team", MAXIMUM_TEAMS, i16(sizeof(team_data)), 0};

i16 local_player_index = -1;
i16 local_team_index = -1;
i16 local_player_is_captain = 0;

// The first two counts are the upper bounds that get_player_data and get_team_data check, so they
// must be set before those are used on new elements.
static i16 player_count = 0;
static i16 team_count = 0;
static i16 teams_in_play = 0;

const u16 team_colour_palette[TEAM_COLOUR_COUNT][4] = {
    {57670, 0, 0, 0}, {0, 48495, 0, 0}, {32767, 11140, 0, 0}, {61602, 63568, 0, 0},
    {47840, 47840, 65535, 0}, {21626, 20971, 26214, 0}, {0, 54394, 54394, 0}, {0, 0, 60947, 0},
    {44563, 65535, 65535, 0}, {54394, 22281, 65535, 0}, {57015, 47185, 0, 0}, {26214, 26214, 0, 0},
    {0, 42597, 51772, 0}, {65535, 41942, 41942, 0}, {51772, 38665, 65535, 0}, {0, 14417, 35388, 0},
    {27524, 0, 24903, 0}, {65535, 65535, 53083, 0}, {13762, 25558, 0, 0}, {49151, 49806, 42597, 0},
};

static game_data *game()
{
    return game_globals;
}

static u32 parameter_flags()
{
    // Without a game the flags read as 0, which leaves balancing switched on.
    return game_globals ? game_globals->parameter_flags : 0;
}

// ---------------------------------------------------------------- lifecycle

void initialize_players()
{
    // Allocation happens only while an array has no elements, so repeated calls keep the existing
    // storage.
    if (!player_data_array.elements) allocate_data_array(&player_data_array);
    if (!team_data_array.elements) allocate_data_array(&team_data_array);
    local_player_index = -1;
    local_team_index = -1;
}

void dispose_players()
{
    make_data_array_invalid(&player_data_array);
    make_data_array_invalid(&team_data_array);
    // With both counts at 0 every index is out of range, so the accessors give null after
    // disposal.
    player_count = 0;
    team_count = 0;
    teams_in_play = 0;
}

// ---------------------------------------------------------------- accessors

i16 get_player_count()
{
    return player_count;
}

i16 get_team_count()
{
    return team_count;
}

i16 get_teams_in_play()
{
    return teams_in_play;
}

player_data *get_player_data(i16 player)
{
    // The bound is the number of players built, not the array's capacity: with 5 players, index 5
    // gives null although the array has room for 16.
    if (player < 0 || player >= player_count || !player_data_array.elements) return nullptr;
    return static_cast<player_data *>(get_data_array_element(&player_data_array, player));
}

team_data *get_team_data(i16 team)
{
    if (team < 0 || team >= team_count || !team_data_array.elements) return nullptr;
    return static_cast<team_data *>(get_data_array_element(&team_data_array, team));
}

i16 get_player_team(i16 player)
{
    const player_data *p = get_player_data(player);
    return p ? p->team : -1;
}

i16 get_team_captained_by(i16 player)
{
    i16 team = get_player_team(player);
    const team_data *t = get_team_data(team);
    // A player without a team gives team -1, for which get_team_data returns null, so that case
    // also ends in -1.
    return t && t->captain == player ? team : -1;
}

i16 get_team_captain(i16 team)
{
    const team_data *t = get_team_data(team);
    // The captain field is believed only while the team has players; an empty team reports -1
    // whatever index the field holds.
    return t && t->player_count > 0 ? t->captain : -1;
}

i16 get_team_player_count(i16 team)
{
    const team_data *t = get_team_data(team);
    return t ? t->player_count : 0;
}

u16 get_player_word(i16 player)
{
    const player_data *p = get_player_data(player);
    return p ? p->player_word : 0;
}

// ---------------------------------------------------------------- byte order

void byte_swap_player_appearance_data(void *data)
{
    byte_swap_data("player appearance data", data, sizeof(player_appearance_data), 1,
        player_appearance_data_descriptor);
}

// The descriptor already includes the appearance, so byte_swap_player_appearance_data must not be
// run on the same record as well, or the appearance would be swapped twice.
void byte_swap_network_player_data(void *record)
{
    byte_swap_data("network player data", record, sizeof(network_player_data), 1,
        network_player_data_descriptor.data());
}

// ---------------------------------------------------------------- reserved teams

struct reserved_teams {
    // Set by get_reserved_teams before the walk; a list for another game type adds nothing.
    u16 network_game_type;
    u32 mask;
    i16 count;
};

// 'prta' lists are integers: the network game type, then the teams it reserves.
static void reserve_listed_teams(const void *elements, i16 count, void *context)
{
    reserved_teams *reserved = static_cast<reserved_teams *>(context);
    const u8 *bytes = static_cast<const u8 *>(elements);
    // A list needs the game type and at least one team to have an effect.
    if (!bytes || count < 2) return;
    i32 game_type;
    // Copied bytewise because the elements arrive as raw bytes with no promise of alignment.
    std::memcpy(&game_type, bytes, 4);
    if (game_type != i32(reserved->network_game_type)) return;
    for (i16 i = 1; i < count; i++) {
        i32 team;
        std::memcpy(&team, bytes + 4 * i, 4);
        if (team < 0 || team >= MAXIMUM_TEAMS) continue;
        // Counting only newly set bits keeps count equal to the number of bits in mask, even when
        // teams repeat within or across lists. For game type 3, the list 3, 0, 5, 5 gives mask
        // 0x21 and count 2.
        if (!(reserved->mask & (1u << team))) reserved->count++;
        reserved->mask |= 1u << team;
    }
}

void get_reserved_teams(u32 *mask, i16 *count)
{
    // Game type 0 is used when there is no game. Either output pointer may be null.
    reserved_teams reserved = {u16(game() ? game()->network_game_type : 0), 0, 0};
    for_each_map_action_parameter(RESERVE_TEAMS_ACTION, TEAM_LIST_PARAMETER, reserve_listed_teams, &reserved);
    if (mask) *mask = reserved.mask;
    if (count) *count = reserved.count;
}

// 1 + the highest unit-palette team, or -1 after reporting a team past the 16.
static i16 count_map_teams()
{
    marker_palette_iterator iterator;
    initialize_marker_palette_iterator(&iterator, UNIT_MARKER_TYPE, tag(0xFFFFFFFFu));
    i16 count = 0;
    while (const marker_palette_entry *entry = get_next_marker_palette_entry(&iterator)) {
        if (entry->value >= MAXIMUM_TEAMS) {
            report_error(error_data_corrupted, "players", __LINE__,
                "unit marker palette entry names team #%d (at most #%d).", int(entry->value), MAXIMUM_TEAMS - 1);
            return -1;
        }
        // Gaps count as teams: entries for teams 0, 2 and 5 give 6. A palette without unit markers
        // gives 0, and the game is then built with no teams.
        if (entry->value + 1 > count) count = i16(entry->value + 1);
    }
    return count;
}

// ---------------------------------------------------------------- new map

bool initialize_players_for_new_map(i16 count, network_player_data *records, i16 local_player)
{
    i16 teams = count_map_teams();
    // The failure has already been reported, and the records are still untouched at this point.
    if (teams < 0) return false;
    u32 reserved_mask = 0;
    i16 reserved_count = 0;
    get_reserved_teams(&reserved_mask, &reserved_count);
    return build_players_and_teams(count, records, local_player, teams, reserved_mask, reserved_count);
}

// Moves record `from` to the end of the first `total` records.
static void move_record_to_end(network_player_data *records, i16 from, i16 total)
{
    network_player_data moved = records[from];
    // The records behind the moved one slide down by one place and keep their order, so indices
    // above `from` drop by one.
    std::memmove(&records[from], &records[from + 1], size_t(total - from - 1) * sizeof(network_player_data));
    records[total - 1] = moved;
}

// A snapshot of the grouping, with players given as record indices. A leader is his own captain
// and a loner has slot -1; a member who follows someone else appears in neither list and shows
// only in his captain's size.
struct team_census {
    i16 leader_count;
    i16 leaders[MAXIMUM_PLAYERS];
    i16 loner_count;
    i16 loners[MAXIMUM_PLAYERS];
    i16 size[MAXIMUM_PLAYERS];  // by record: members whose captain slot is that record
};

static void count_teams(const i16 *captain_slot, i16 live, team_census *census)
{
    census->leader_count = 0;
    census->loner_count = 0;
    for (i16 i = 0; i < live; i++) census->size[i] = 0;
    // A leader's own slot points at himself, so his size includes him and is at least 1.
    for (i16 i = 0; i < live; i++)
        if (captain_slot[i] >= 0) census->size[captain_slot[i]]++;
    for (i16 i = 0; i < live; i++) {
        if (captain_slot[i] == i) census->leaders[census->leader_count++] = i;
        else if (captain_slot[i] == -1) census->loners[census->loner_count++] = i;
    }
}

// Merges loners until leaders and loners together fit within limit, which must be at least 1. Each
// round recounts, dissolves surplus teams and then places one random loner, as a new captain while
// there is room and otherwise in one of the smallest teams. Five loners with limit 2 first yield
// two captains, then the other three join them, ending in teams of 3 and 2. captain_slot and the
// records' captain identifiers are changed together, because the colouring later reads only the
// identifiers.
static void balance_teams(network_player_data *records, i16 *captain_slot, i16 live, i16 limit)
{
    team_census census;
    for (;;) {
        count_teams(captain_slot, live, &census);
        // Taken before any team is dissolved. If a team has to go, this number is above limit, so
        // the round goes on to place a loner.
        i32 counted = census.leader_count + census.loner_count;

        while (census.leader_count > limit) {
            i16 smallest = -1;
            i16 smallest_size = MAXIMUM_PLAYERS;
            for (i16 k = 0; k < census.leader_count; k++) {
                i16 leader = census.leaders[k];
                // The strict comparison makes the first of several equally small teams the one
                // dissolved.
                if (census.size[leader] < smallest_size) {
                    smallest_size = census.size[leader];
                    smallest = k;
                }
            }
            if (smallest < 0) break;
            i16 leader = census.leaders[smallest];
            // The dissolved team joins the end of the loner list, which the draw below indexes.
            for (i16 i = 0; i < live; i++) {
                if (captain_slot[i] != leader) continue;
                captain_slot[i] = -1;
                records[i].captain_identifier = NO_CAPTAIN_IDENTIFIER;
                census.loners[census.loner_count++] = i;
            }
            census.size[leader] = 0;
            // Closing the gap keeps the list dense for the smallest-team search and the draws
            // below.
            for (i16 k = smallest; k + 1 < census.leader_count; k++) census.leaders[k] = census.leaders[k + 1];
            census.leader_count--;
        }

        // Once there are no more groups than limit, any remaining loners stay alone and get teams
        // of their own.
        if (counted <= limit || census.loner_count == 0) break;
        i16 loner = census.loners[global_random() % census.loner_count];
        // Each new captain uses up one place, so joining starts only when limit teams exist.
        if (census.leader_count < limit) {
            captain_slot[loner] = loner;
            records[loner].captain_identifier = records[loner].player_identifier;
        } else {
            if (census.leader_count == 0) break;
            i16 smallest_size = MAXIMUM_PLAYERS + 1;
            for (i16 k = 0; k < census.leader_count; k++)
                if (census.size[census.leaders[k]] < smallest_size) smallest_size = census.size[census.leaders[k]];
            i16 smallest[MAXIMUM_PLAYERS];
            i16 smallest_count = 0;
            // Gathers every team tied for the smallest size, so that the draw does not favour the
            // lowest index.
            for (i16 k = 0; k < census.leader_count; k++)
                if (census.size[census.leaders[k]] == smallest_size) smallest[smallest_count++] = census.leaders[k];
            i16 leader = smallest[global_random() % smallest_count];
            captain_slot[loner] = leader;
            records[loner].captain_identifier = records[leader].player_identifier;
        }
    }

    // A captain left without members goes back to being a loner. He still receives a team later,
    // since the assignment treats loners and captains alike.
    count_teams(captain_slot, live, &census);
    for (i16 k = 0; k < census.leader_count; k++) {
        i16 leader = census.leaders[k];
        if (census.size[leader] >= 2) continue;
        captain_slot[leader] = -1;
        records[leader].captain_identifier = NO_CAPTAIN_IDENTIFIER;
    }
}

// The steps depend on their order: non-players go last, captains are resolved to indices, groups
// are balanced, colours follow the final groups, and captains get teams before their members. An
// invalid count or a null table fails before anything is changed.
bool build_players_and_teams(i16 count, network_player_data *records, i16 local_player, i16 map_teams,
    u32 reserved_mask, i16 reserved_count)
{
    if (count < 0 || count > MAXIMUM_PLAYERS || (count > 0 && !records)) {
        report_error(error_data_corrupted, "players", __LINE__, "game setup holds #%d players (at most #%d).",
            int(count), MAXIMUM_PLAYERS);
        return false;
    }
    if (map_teams < 0) map_teams = 0;
    if (map_teams > MAXIMUM_TEAMS) map_teams = MAXIMUM_TEAMS;
    if (local_player < 0 || local_player >= count) local_player = -1;

    for (i16 i = 0; i < count; i++) {
        // Forces both names to end within their 32 bytes, whatever the setup delivered.
        records[i].appearance.player_name[sizeof(records[i].appearance.player_name) - 1] = 0;
        records[i].appearance.team_name[sizeof(records[i].appearance.team_name) - 1] = 0;
    }

    // Those who do not play, and whoever joins the first of them, go to the end.
    u32 not_playing_identifier = NO_FLAG_PLAYER_IDENTIFIER;
    for (i16 i = 0; i < count; i++) {
        if (records[i].flags & NETWORK_PLAYER_NOT_PLAYING) {
            not_playing_identifier = records[i].player_identifier;
            break;
        }
    }
    i16 live = count;
    // Runs downwards so that the record sliding into place i has already been judged. Each later
    // move goes behind the earlier ones, so the moved records end up in reverse order.
    for (i16 i = i16(count - 1); i >= 0; i--) {
        if (!(records[i].flags & NETWORK_PLAYER_NOT_PLAYING) && records[i].captain_identifier != not_playing_identifier)
            continue;
        move_record_to_end(records, i, count);
        records[count - 1].captain_identifier = NO_CAPTAIN_IDENTIFIER;
        live--;
        // The local index follows its record: for local player 5, moving record 2 makes it 4, and
        // moving record 5 leaves no local player.
        if (local_player == i) local_player = -1;
        else if (local_player > i) local_player--;
    }

    local_player_index = local_player;
    local_player_is_captain = 0;
    player_count = 0;
    team_count = 0;
    teams_in_play = 0;
    if (!player_data_array.elements || !team_data_array.elements) initialize_players();
    // Set again because initialize_players, when it runs, resets the index to -1.
    local_player_index = local_player;
    make_data_array_valid(&player_data_array);
    make_data_array_valid(&team_data_array);
    clear_alliances();

    team_count = map_teams;
    for (i16 t = 0; t < team_count; t++) {
        team_data *team = static_cast<team_data *>(get_data_array_element(&team_data_array,
            new_data_array_element_at(&team_data_array, t)));
        team->player_count = 0;
        team->reserved_short = 0;
        team->reserved_word = 0xFFFFFFFFu;
        team->standings_tie_break = 0xFFFFFFFFu;
        team->captain = -1;
    }
    // With 8 teams of which 3 are reserved, 5 are left for players. At 0 nobody gets a team, and
    // the modulo by team_count below is never reached.
    i16 available = i16(team_count - reserved_count);
    if (available < 0) available = 0;

    i16 captain_slot[MAXIMUM_PLAYERS];
    // Set before the loop because get_player_data checks against it; those not playing are
    // included.
    player_count = count;
    for (i16 i = 0; i < count; i++) {
        const network_player_data &record = records[i];
        player_data *player = static_cast<player_data *>(get_data_array_element(&player_data_array,
            new_data_array_element_at(&player_data_array, i)));
        player->player_word = record.player_word;
        // Whether a player plays is decided by the record's own not-playing
        // flag (the sort above); a stray bit of a film or a packet that
        // happens to be the player's mark must not bench a live player.
        player->flags |= u16(record.flags & ~PLAYER_NOT_PLAYING);
        player->player_identifier = record.player_identifier;
        player->external_identifier = record.external_identifier;
        // Only the team search below takes the request, within its range.
        player->team = -1;
        player->starting_team = -1;
        captain_slot[i] = -1;
        if (i < live && record.captain_identifier != NO_CAPTAIN_IDENTIFIER) {
            // Only live records are searched, so a player whose captain is absent or not playing
            // keeps slot -1 and counts as a loner.
            for (i16 j = 0; j < live; j++) {
                if (records[j].player_identifier == record.captain_identifier) {
                    captain_slot[i] = j;
                    break;
                }
            }
        }
    }

    if (available > 0 && !(parameter_flags() & GAME_PARAMETER_NO_BALANCING)) {
        i16 limit = available;
        i16 team_limit = game() ? i16(game()->second_parameter_word) : i16(0);
        // The game's own limit counts only within 1 to available: with 6 available, 4 gives 4,
        // while 0 or 9 gives 6.
        if (team_limit > 0 && team_limit <= available) limit = team_limit;
        balance_teams(records, captain_slot, live, limit);
    }

    // Must follow balancing, which rewrites captain identifiers, and precede the copy below, which
    // carries the new colours to the players.
    assign_team_colours(records, live);

    for (i16 i = 0; i < count; i++)
        get_player_data(i)->appearance = records[i].appearance;

    // The team draws start from the game's own seed, and the previous state is put back afterwards
    // so that they do not disturb the global sequence. The balancing above drew from that earlier
    // state.
    u32 previous_seed = get_global_random_seed();
    set_global_random_seed(game() ? game()->first_parameter_word : 0);
    for (i16 i = 0; i < live; i++) {
        player_data *player = get_player_data(i);
        player->team = -1;
        if (available == 0) continue;
        // Members wait for the next loop, because their captain may stand later in the table.
        if (captain_slot[i] != -1 && captain_slot[i] != i) continue;
        i16 wanted = records[i].requested_team;
        // No request means a random starting point, and a request outside the map's teams starts
        // at 0.
        if (wanted == -1) wanted = i16(global_random() % team_count);
        else if (wanted < 0 || wanted >= team_count) wanted = 0;
        for (i16 k = 0; k < team_count; k++) {
            // The search wraps round: with 4 teams and wanted 2 it tries 2, 3, 0 and 1, and takes
            // the first that is empty and not reserved.
            i16 t = i16((wanted + k) % team_count);
            team_data *team = get_team_data(t);
            if (team->player_count != 0 || (reserved_mask & (1u << t))) continue;
            team->player_count = 1;
            team->captain = i;
            player->team = t;
            break;
        }
        if (i == local_player) local_player_is_captain = 1;
    }
    set_global_random_seed(previous_seed);

    for (i16 i = 0; i < live; i++) {
        player_data *player = get_player_data(i);
        if (player->team != -1 || captain_slot[i] == -1) continue;
        i16 captain_team = get_player_data(captain_slot[i])->team;
        // A captain who is himself a member has no team of his own to give.
        if (captain_team == -1) continue;
        player->team = captain_team;
        get_team_data(captain_team)->player_count++;
    }
    // Done after both passes, so members also record the team they start with.
    for (i16 i = 0; i < count; i++) get_player_data(i)->starting_team = get_player_data(i)->team;

    for (i16 t = 0; t < team_count; t++) {
        team_data *team = get_team_data(t);
        team->initial_player_count = team->player_count;
        if (team->player_count > 0) teams_in_play++;
    }
    for (i16 i = live; i < count; i++) get_player_data(i)->flags |= PLAYER_NOT_PLAYING;

    local_team_index = get_player_team(local_player_index);
    // The local index is also -1 when the local player's own record was moved among those not
    // playing.
    if (local_player_index == -1 && game() && !(game()->parameter_flags & GAME_PARAMETER_NO_BALANCING))
        game()->parameter_flags &= ~GAME_PARAMETER_FLAG_4;
    return true;
}

// ---------------------------------------------------------------- colours

static bool colours_too_close(const u16 *a, const u16 *b)
{
    // Dropping 4 bits keeps the squares within 32 bits; full 16-bit differences would overflow.
    // Blue counts double. The limit is 1360 squared, so colours differing only in red are distinct
    // from a difference of 21760 upwards, since 21760 >> 4 is 1360.
    i32 dr = (i32(a[0]) - i32(b[0])) >> 4;
    i32 dg = (i32(a[1]) - i32(b[1])) >> 4;
    i32 db = (i32(a[2]) - i32(b[2])) >> 4;
    return dr * dr + dg * dg + 2 * db * db < 1849600;
}

// Goes from the last listed player to the first, so on a clash the later one changes colour and
// the earlier one tends to keep his choice.
void spread_colours(const i16 *indices, i16 count, network_player_data *records)
{
    for (i16 position = i16(count - 1); position >= 0; position--) {
        player_appearance_data &looks = records[indices[position]].appearance;
        // The starting palette entry depends only on the identifier: for identifier 7, 322 % 20
        // gives entry 2, and further clashes try 3, 4 and so on.
        u32 candidate = 46u * records[indices[position]].player_identifier;
        i32 replacements = 0;
        for (bool again = true; again;) {
            again = false;
            for (i16 other = i16(count - 1); other >= 0; other--) {
                if (other == position) continue;
                if (!colours_too_close(looks.primary_colour, records[indices[other]].appearance.primary_colour))
                    continue;
                // Twenty replacements try each palette entry once. After that the last one tried
                // stays even if it still clashes, which guarantees that the loop ends.
                if (replacements < 20) {
                    std::memcpy(looks.primary_colour, team_colour_palette[candidate % TEAM_COLOUR_COUNT],
                        sizeof(looks.primary_colour));
                    candidate++;
                    replacements++;
                    // A new colour may clash with someone already checked, so the comparison
                    // starts again from the end of the list.
                    again = true;
                }
                break;
            }
        }
    }
}

// With NO_CAPTAIN_IDENTIFIER it compares the heads of groups, meaning loners and captains; with
// any other identifier, it compares that captain's members without the captain himself.
void make_colours_distinct(network_player_data *records, i16 count, u32 captain_identifier)
{
    i16 indices[MAXIMUM_PLAYERS];
    i16 listed = 0;
    for (i16 i = 0; i < count && listed < MAXIMUM_PLAYERS; i++) {
        const network_player_data &record = records[i];
        bool wanted = captain_identifier == NO_CAPTAIN_IDENTIFIER
            ? record.captain_identifier == NO_CAPTAIN_IDENTIFIER
                || record.captain_identifier == record.player_identifier
            : record.captain_identifier == captain_identifier && record.player_identifier != captain_identifier;
        if (wanted) indices[listed++] = i;
    }
    spread_colours(indices, listed, records);
}

void assign_team_colours(network_player_data *records, i16 count)
{
    if (!records || count <= 0) return;
    if (count > MAXIMUM_PLAYERS) count = MAXIMUM_PLAYERS;
    // Heads are separated first, then the members within each group. Only then may the primaries
    // be overwritten below, since they hold the members' individual colours until that point.
    make_colours_distinct(records, count, NO_CAPTAIN_IDENTIFIER);
    for (i16 i = 0; i < count; i++) {
        // This identifier would select the group heads again instead of one captain's members.
        if (records[i].player_identifier == NO_CAPTAIN_IDENTIFIER) continue;
        make_colours_distinct(records, count, records[i].player_identifier);
    }
    for (i16 i = 0; i < count; i++) {
        network_player_data &member = records[i];
        if (member.captain_identifier == NO_CAPTAIN_IDENTIFIER
            || member.captain_identifier == member.player_identifier)
            continue;
        for (i16 j = 0; j < count; j++) {
            if (j == i || records[j].player_identifier != member.captain_identifier) continue;
            // The member's own colour moves to secondary before the captain's replaces it as
            // primary, so a team shares one colour and its members still differ.
            std::memcpy(member.appearance.secondary_colour, member.appearance.primary_colour,
                sizeof(member.appearance.secondary_colour));
            std::memcpy(member.appearance.primary_colour, records[j].appearance.primary_colour,
                sizeof(member.appearance.primary_colour));
            break;
        }
    }
}

// ---------------------------------------------------------------- player tables

static u32 ranking_key(const network_player_data &record)
{
    // Word 3 is the high half: words 2 and 3 holding 5 and 1 give 65541.
    return u32(record.appearance.words[2]) | u32(record.appearance.words[3]) << 16;
}

// Higher keys come first, and equal keys fall back to the lower identifier, so the result does not
// depend on how the sort treats ties. Comparing instead of subtracting avoids wraparound on
// unsigned values.
i32 compare_network_players(const void *a, const void *b)
{
    const network_player_data &x = *static_cast<const network_player_data *>(a);
    const network_player_data &y = *static_cast<const network_player_data *>(b);
    u32 kx = ranking_key(x), ky = ranking_key(y);
    if (kx != ky) return kx > ky ? -1 : 1;
    if (x.player_identifier != y.player_identifier) return x.player_identifier < y.player_identifier ? -1 : 1;
    return 0;
}

static bool heads_a_group(const network_player_data &record)
{
    return record.captain_identifier == record.player_identifier || record.captain_identifier == 0xFFFFFFFFu
        || record.captain_identifier == 0xFFFFFFFEu || (record.flags & NETWORK_PLAYER_STRAY);
}

// Sorts by rank, then places each group's head followed by its members, both in rank order.
// Strays, whose captain is missing or does not head a group, come last.
void sort_network_players_by_team(network_player_data *records, i16 count, bool make_strays_loners)
{
    if (!records || count <= 0) return;
    heap_sort(records, count, sizeof(network_player_data), compare_network_players);
    for (i16 i = 0; i < count; i++) records[i].flags &= u16(~NETWORK_PLAYER_STRAY);
    // Larger tables do not fit the scratch array, so they are sorted by rank but not grouped.
    if (count > MAXIMUM_PLAYERS) return;

    network_player_data scratch[MAXIMUM_PLAYERS];
    i16 placed = 0;
    for (i16 i = 0; i < count; i++) records[i].flags &= u16(~NETWORK_PLAYER_PLACED);
    for (;;) {
        for (i16 i = 0; i < count; i++) {
            network_player_data &head = records[i];
            if ((head.flags & NETWORK_PLAYER_PLACED) || !heads_a_group(head)) continue;
            // Marked before copying, so the returned records still carry this flag; the next call
            // clears it before grouping.
            head.flags |= NETWORK_PLAYER_PLACED;
            scratch[placed++] = head;
            for (i16 j = 0; j < count; j++) {
                network_player_data &member = records[j];
                if ((member.flags & NETWORK_PLAYER_PLACED) || member.captain_identifier != head.player_identifier)
                    continue;
                member.flags |= NETWORK_PLAYER_PLACED;
                scratch[placed++] = member;
            }
        }
        bool strays = false;
        for (i16 i = 0; i < count; i++) {
            network_player_data &stray = records[i];
            if (stray.flags & NETWORK_PLAYER_PLACED) continue;
            stray.flags |= NETWORK_PLAYER_STRAY | NETWORK_PLAYER_PLACED;
            if (make_strays_loners) stray.captain_identifier = NO_CAPTAIN_IDENTIFIER;
            scratch[placed++] = stray;
            strays = true;
        }
        // The stray sweep places everything left over, so a second round finds nothing and exits
        // with exactly count records in scratch.
        if (!strays) break;
    }
    std::memcpy(records, scratch, size_t(count) * sizeof(network_player_data));
}
