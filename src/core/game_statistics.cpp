/*
 * Tallies damage, kills and losses per unit definition and per attacker and victim player, and
 * turns them into standings, game-end decisions, results, report lines and scoreboard rows. The
 * state sits in one heap block behind the statistics pointer, which must be created before the
 * figures are kept. Damage and unit additions feed raw counters; update_statistics, run once per
 * tick, regularly has update_standings sum them, apply the rules of the game type and sort players
 * and teams. After the game ends one last pass adds the placings to a series table that outlives
 * single games. The text and scoreboard functions read the sorted lists.
 */
#include "core/game_statistics.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/simulation_hooks.h"
#include "foundation/byte_swapping.h"
#include "foundation/heap_sort.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "units/monster_definitions.h"
#include "units/monster_damage.h"
#include "units/monsters.h"
#include "world/flags.h"
#include "world/mesh.h"
#include "world/objects.h"

// Optional observer: queue_event calls it with the event number before the hook runs, and skips it
// while it is null.
statistics_event_procedure statistics_event_trace = nullptr;

static constexpr i16 STANDINGS_INTERVAL = 15;  // countdown 15..0: every 16 ticks
static constexpr i32 FLAG_TICKS_PER_UPDATE = 15;
static constexpr i16 NEUTRAL_CLASS = 5;
static constexpr i16 NON_COMBATANT_CLASS = 6;
static constexpr i16 CLASS_2 = 2;
static constexpr u32 GAME_PARAMETER_NO_ELIMINATION = 0x80;
static constexpr u32 GAME_PARAMETER_NO_SCOREBOARD = 0x8;
static constexpr u32 MONSTER_FLAG_CELEBRATED = 0x2000000;
static constexpr u32 MONSTER_FLAG2_MARKED = 0x800;
static constexpr u32 MONSTER_FLAG2_QUARRY = 0x2000;
static constexpr u32 NETWORK_OPTION_ELIMINATION_MESSAGE = 0x80;
static constexpr u16 SCOREBOARD_KEY = 7;
static constexpr i16 SCOREBOARD_PRIORITY = 2;
static constexpr u16 SHELL_STATE_GAME = 2;
static constexpr i32 SUMMARY_SECTION_ENTRIES = 5;

static constexpr i16 EVENT_ELIMINATION_ANNOUNCED = 3;
static constexpr i16 EVENT_UNIT_LOST = 7;
static constexpr i16 EVENT_ELIMINATED_ONE = 9;
static constexpr i16 EVENT_ELIMINATED_SEVERAL = 10;

struct statistics_globals {
    // Gates damage recording and the tick update. Unit additions in add_player_unit_statistics do
    // not look at it, so units can be counted while this is 0.
    u32 collecting;
    i32 slot_length;       // doubles at every merge; an i16 would overflow in a seven-hour game
    i16 ticks_in_slot;
    // Counts from 1, so array accesses use current_slot - 1.
    i16 current_slot;      // 1..20
    i16 countdown;         // -1 before the first tick
    // Zero means no standings have been computed since the game was set up; the scoreboard stays
    // hidden and no winner is picked until it moves.
    u16 update_count;
    // Latches to 1 once a marked unit has been found. Type 10 ends when no marked unit is left,
    // and without this latch it would end before the first one appeared.
    u32 marked_units_seen;
    damage_block slots[STATISTICS_TIME_SLOTS];
    // Sum over the whole game, kept beside the slots because slots are merged and reused; both
    // receive the same additions.
    damage_block totals;
    unit_definition_counters counters[MAXIMUM_UNIT_DEFINITIONS];
    // Indexed by player number only while update_standings fills it. Afterwards it is in standings
    // order, so readers must go by player_index. The teams array follows the same rule with
    // team_index.
    player_statistics players[MAXIMUM_PLAYERS];
    team_statistics teams[MAXIMUM_TEAMS];
    i16 series_count;
    u32 final_done;
    // Not cleared for a new game; rebuild_series_table carries entries over by player identifier.
    series_entry series[MAXIMUM_PLAYERS];
    i16 game_type_names;   // 'innn'
    i16 clock_texts;       // 'inne'
    i16 game_type_rules;   // 'innr'
    statistics_report report;
    game_result result;
    // Working figures of the last standings update.
    i16 marked_units_by_team[MAXIMUM_TEAMS];
    i16 quarry_units;
    i16 marked_units;
    bool decided;
    // The players and teams as the game stopped, for the results shown after it.
    i16 kept_player_count;
    i16 kept_team_count;
    player_data kept_players[MAXIMUM_PLAYERS];
    team_data kept_teams[MAXIMUM_TEAMS];
};

static statistics_globals *statistics = nullptr;

static game_data *game()
{
    return game_globals;
}

static void queue_event(i16 event)
{
    if (statistics_event_trace) statistics_event_trace(event);
    run_hook(&simulation_hooks::announce_game_event, event);
}

static u16 network_game_type()
{
    return game() ? game()->network_game_type : 0;
}

static bool game_ended()
{
    return game() && (game()->flags & GAME_FLAG_ENDED);
}

static bool game_started()
{
    return game() && game()->game_state != game_state_pre_game;
}

// ---------------------------------------------------------------- definitions

static const unit_definition *get_unit(i16 index)
{
    // Out-of-range indexes give null, so callers can pass -1 for no unit and test the result.
    if (index < 0 || index >= MAXIMUM_UNIT_DEFINITIONS) return nullptr;
    return static_cast<const unit_definition *>(get_definition(&unit_definitions, index));
}

static const monster_definition *get_monster_definition_of(const unit_definition *unit)
{
    return unit ? static_cast<const monster_definition *>(
                      get_definition(&monster_definitions, unit->monster_definition_index))
                : nullptr;
}

static i16 monster_class(const monster_definition *definition)
{
    return definition ? definition->class_ : i16(-1);
}

// The owning player, -1 for none (also for owners past the 16 players).
static i16 unit_owner(const unit_definition *unit)
{
    if (!unit || unit->player_index < 0 || unit->player_index >= MAXIMUM_PLAYERS) return -1;
    return get_player_data(unit->player_index) ? unit->player_index : i16(-1);
}

// Turns raw damage into point value in 256ths. Damage 50 against vitality 100 and cost 10 gives 50
// * 256 / 100 = 128, times 10 = 1280, which is 5 points. The division comes before the
// multiplication, so fractions are dropped early: damage 1 against vitality 300 counts as 0. A
// missing definition or a vitality of zero or less also yields 0, which keeps the divisor
// positive.
static i32 weighted_damage(const unit_definition *victim, i32 damage)
{
    const monster_definition *monster = get_monster_definition_of(victim);
    if (!monster) return 0;
    const object_definition *object =
        static_cast<const object_definition *>(get_definition(&object_definitions, monster->object_definition_index));
    if (!object || object->base_vitality <= 0) return 0;
    i32 point_value = monster->point_cost > 0 ? monster->point_cost : 0;
    return damage * 256 / object->base_vitality * point_value;
}

// ---------------------------------------------------------------- lifecycle

void initialize_statistics()
{
    // A second call returns here, so the callback is registered once and existing figures are
    // kept.
    if (statistics) return;
    void *block = allocate_pointer(sizeof(statistics_globals));
    // Without its globals the module stays inert.
    if (!block) return;
    statistics = new (block) statistics_globals{};
    run_hook(&simulation_hooks::add_post_frame_callback, i32(SCOREBOARD_PRIORITY), draw_scoreboard);
    statistics->collecting = 0;
    statistics->final_done = 0;
}

void clear_series_table()
{
    if (statistics) statistics->series_count = 0;
}

// Matches the current players against the series by the low 16 bits of their identifier, so points
// follow a player whose index changed between games. Newcomers start from a zeroed entry, and
// entries without a matching player are dropped. The new table is built in a local array because
// the old one is still being searched.
static void rebuild_series_table()
{
    series_entry kept[MAXIMUM_PLAYERS];
    i16 kept_count = 0;
    bool used[MAXIMUM_PLAYERS] = {};
    i16 players = get_player_count();
    for (i16 p = 0; p < players; p++) {
        const player_data *player = get_player_data(p);
        if (!player || (player->flags & PLAYER_NOT_PLAYING)) continue;
        i16 identifier = i16(player->player_identifier & 0xFFFF);
        series_entry entry = {};
        for (i16 s = 0; s < statistics->series_count; s++) {
            // Marking entries as used keeps two players with equal identifiers from both taking
            // over the same past figures.
            if (used[s] || statistics->series[s].player_identifier != identifier) continue;
            used[s] = true;
            entry = statistics->series[s];
            break;
        }
        entry.player_index = p;
        entry.player_identifier = identifier;
        kept[kept_count++] = entry;
    }
    std::memcpy(statistics->series, kept, sizeof(series_entry) * size_t(kept_count));
    statistics->series_count = kept_count;
}

// Resets the per-game figures but leaves the series entries to rebuild_series_table. The players
// must already be loaded, since that rebuild walks the current player list.
void initialize_statistics_for_new_game()
{
    if (!statistics) return;
    statistics->collecting = 1;
    statistics->slot_length = INITIAL_SLOT_LENGTH;
    statistics->ticks_in_slot = 0;
    statistics->current_slot = 1;
    // Clearing the first slot is enough, because update_statistics clears each later slot as it
    // enters it.
    statistics->slots[0] = {};
    statistics->totals = {};
    std::memset(statistics->counters, 0, sizeof(statistics->counters));
    std::memset(statistics->players, 0, sizeof(statistics->players));
    std::memset(statistics->teams, 0, sizeof(statistics->teams));
    for (i16 i = 0; i < MAXIMUM_PLAYERS; i++) statistics->players[i].player_index = i;
    for (i16 i = 0; i < MAXIMUM_TEAMS; i++) statistics->teams[i].team_index = i;
    statistics->marked_units_seen = 0;
    // The next tick lowers this further below zero, so the first standings are computed on the
    // very first tick.
    statistics->countdown = -1;
    statistics->update_count = 0;
    statistics->decided = false;
    statistics->game_type_names = get_string_list('innn');
    statistics->game_type_rules = get_string_list('innr');
    statistics->clock_texts = get_string_list('inne');
    rebuild_series_table();
    statistics->final_done = 0;
    statistics->result = {};
    statistics->report = {};
}

void stop_statistics()
{
    if (!statistics) return;
    statistics->collecting = 0;
    // The map's players go with it; the results after the game still name them.
    statistics->kept_player_count = 0;
    for (i16 p = 0; p < get_player_count() && p < MAXIMUM_PLAYERS; p++)
        if (const player_data *player = get_player_data(p)) statistics->kept_players[statistics->kept_player_count++] = *player;
    statistics->kept_team_count = 0;
    for (i16 t = 0; t < get_team_count() && t < MAXIMUM_TEAMS; t++)
        if (const team_data *team = get_team_data(t)) statistics->kept_teams[statistics->kept_team_count++] = *team;
}

// Chooses between the current players and the kept copies for the four accessors below. Without
// statistics it reports true, which sends them to the live lists and keeps them from dereferencing
// a null pointer.
static bool players_live() { return get_player_count() > 0 || !statistics; }

i16 get_statistics_player_count() { return players_live() ? get_player_count() : statistics->kept_player_count; }

const player_data *get_statistics_player(i16 player)
{
    if (players_live()) return get_player_data(player);
    return player >= 0 && player < statistics->kept_player_count ? &statistics->kept_players[player] : nullptr;
}

i16 get_statistics_team_count() { return players_live() ? get_team_count() : statistics->kept_team_count; }

const team_data *get_statistics_team(i16 team)
{
    if (players_live()) return get_team_data(team);
    return team >= 0 && team < statistics->kept_team_count ? &statistics->kept_teams[team] : nullptr;
}

// ---------------------------------------------------------------- accounting

void record_damage_statistics(i16 attacker_definition, i16 victim_definition, i32 damage, bool killed,
    bool special_kill, bool no_credit, i16 fallback_attacker_player)
{
    if (!statistics || !statistics->collecting || game_ended()) return;
    const unit_definition *victim = get_unit(victim_definition);
    if (!victim) return;
    const unit_definition *attacker = get_unit(attacker_definition);
    const monster_definition *victim_monster = get_monster_definition_of(victim);
    i16 victim_class = monster_class(victim_monster);

    u32 w = u32(weighted_damage(victim, damage));
    i16 pv = unit_owner(victim);
    i16 pa = attacker ? unit_owner(attacker) : i16(-1);
    i16 tv_owner = get_player_team(pv);
    // Two units count as the same side when one player owns both or their owners share a team.
    // Ownerless units are on nobody's side.
    bool same_team = pa != -1 && pv != -1 && (pa == pv || (tv_owner != -1 && get_player_team(pa) == tv_owner));

    // The matrix needs a victim with an owner, since the owner chooses the column. Damage without
    // an attacking player goes to a row of its own, which update_standings later subtracts from
    // the victim's net damage.
    if (!(pa != -1 && pv == -1) && pv != -1 && !no_credit) {
        i32 row = pa != -1 ? pa : NO_ATTACKING_PLAYER_ROW;
        damage_block &slot = statistics->slots[statistics->current_slot - 1];
        slot.rows[row][pv] += w;
        statistics->totals.rows[row][pv] += w;
        if (killed) {
            // Each row holds damage by victim first and kills by victim from DAMAGE_KILL_COLUMN
            // on, so player 3 killing a unit of player 5 adds 1 at DAMAGE_KILL_COLUMN + 5.
            slot.rows[row][DAMAGE_KILL_COLUMN + pv] += 1;
            statistics->totals.rows[row][DAMAGE_KILL_COLUMN + pv] += 1;
        }
    }

    // Hitting one's own side or a unit of the neutral class earns the attacker no damage or kills,
    // although the victim's counters below still go up.
    if (attacker && !same_team && victim_class != NEUTRAL_CLASS) {
        statistics->counters[attacker_definition].damage_dealt += w;
        if (killed) statistics->counters[attacker_definition].kills += 1;
    }

    unit_definition_counters &victim_counters = statistics->counters[victim_definition];
    victim_counters.value_taken += w;
    if (!killed) return;
    victim_counters.units_alive -= 1;
    if (pv != -1 && pv == local_player_index && !no_credit) {
        // A loss of the local player is announced unless the unit is a non-combatant, or belongs
        // to class 2 or the neutral class and fell to its own side.
        bool quiet = victim_class == NON_COMBATANT_CLASS
            || ((victim_class == CLASS_2 || victim_class == NEUTRAL_CLASS) && same_team);
        if (!quiet) queue_event(EVENT_UNIT_LOST);
    }

    if (pa == -1) return;
    i16 ta = get_player_team(pa);
    // An ownerless victim has no team of its own, so the team of the fallback player stands in for
    // it when type 11 compares sides.
    i16 tv = pv != -1 ? tv_owner : get_player_team(fallback_attacker_player);
    switch (network_game_type()) {
    case 12:
        if (special_kill) add_team_score(ta, 1);
        break;
    case 11:
        // A special kill costs the team a point when the victim counts as its own side, and earns
        // one otherwise.
        if (special_kill && !no_credit) add_team_score(ta, tv == ta ? -1 : 1);
        break;
    default:
        break;
    }
}

// Registers units joining or leaving a definition. The value goes into value_added and value_taken
// alike, because losses are read as taken minus added. Adding 3840 and then taking 1280 damage
// leaves 3840 added and 5120 taken, so 1280 lost and 2560 still alive. Raising only one of the two
// would show up as a false loss.
void add_player_unit_statistics(i16 unit_definition_index, i32 unit_count_delta, i32 value_delta)
{
    if (!statistics || unit_definition_index < 0 || unit_definition_index >= MAXIMUM_UNIT_DEFINITIONS) return;
    unit_definition_counters &counters = statistics->counters[unit_definition_index];
    // A negative delta relies on unsigned wraparound: adding u32(-2) lowers a 32-bit counter by 2.
    counters.units_added += u32(unit_count_delta);
    counters.units_alive += u32(unit_count_delta);
    counters.value_added += u32(value_delta);
    counters.value_taken += u32(value_delta);
}

void add_team_score(i16 team, i16 delta)
{
    team_data *t = get_team_data(team);
    if (!t) return;
    t->score = i16(t->score + delta);
    // Only a gain moves the time, so a deducted point leaves it alone. In types 10 and 11 the
    // earlier time wins a tie.
    if (delta > 0 && game()) t->score_time = game()->game_time;
}

// The team flag makes this a one-time event, which matters because update_standings calls it again
// at each update while the team stays one short of its goal.
void set_team_elimination_announced(i16 team)
{
    team_data *t = get_team_data(team);
    if (!t || (t->flags & TEAM_ELIMINATION_ANNOUNCED)) return;
    t->flags |= TEAM_ELIMINATION_ANNOUNCED;
    queue_event(EVENT_ELIMINATION_ANNOUNCED);
}

// Takes a team out of the game once: the flag turns later calls away, so the standings code may
// ask again at each update. Teams without players and games that have ended are left alone. The
// message and the parameter change at the end concern only the local team.
void eliminate_team(i16 team)
{
    team_data *t = get_team_data(team);
    if (!t || game_ended() || (t->flags & TEAM_ELIMINATED) || t->player_count <= 0) return;
    // Set before the units are killed, so a call for the same team made during the killing would
    // return at the guard above.
    t->flags |= TEAM_ELIMINATED;
    queue_event(t->player_count == 1 ? EVENT_ELIMINATED_ONE : EVENT_ELIMINATED_SEVERAL);
    kill_all_monsters_of_team(team);
    if (team != local_team_index || !game()) return;
    if (game()->game_kind == game_kind_network &&
        (run_hook(&simulation_hooks::network_option_flags) & NETWORK_OPTION_ELIMINATION_MESSAGE)) {
        // The watching bit is added to the flags already set, so the others survive.
        run_hook(&simulation_hooks::set_camera_transition_flags,
            run_hook(&simulation_hooks::camera_transition_flags) | CAMERA_TRANSITION_WATCHING);
        i16 list = get_string_list('inct');
        run_hook(&simulation_hooks::hud_centered_message, get_string_from_list(list, 0),
            get_string_from_list(list, 1), 15);
    }
    if (!(game()->parameter_flags & GAME_PARAMETER_NO_ELIMINATION)) clear_parameter_flag_4();
}

// ---------------------------------------------------------------- standings

i32 compare_team_standings(const void *a, const void *b)
{
    const team_statistics &x = *static_cast<const team_statistics *>(a);
    const team_statistics &y = *static_cast<const team_statistics *>(b);
    u16 winner = game() ? game()->winning_team : NO_WINNING_TEAM;
    if (winner != NO_WINNING_TEAM) {
        if (u16(x.team_index) == winner && u16(y.team_index) != winner) return -1;
        if (u16(y.team_index) == winner && u16(x.team_index) != winner) return 1;
    }
    const team_data *tx = get_team_data(x.team_index);
    const team_data *ty = get_team_data(y.team_index);
    bool px = tx && tx->initial_player_count > 0, py = ty && ty->initial_player_count > 0;
    if (px != py) return px ? -1 : 1;
    if (x.score != y.score) return x.score > y.score ? -1 : 1;
    if (!tx || !ty) return 0;
    switch (network_game_type()) {
    // The same field is read in opposite directions: the larger value wins in types 1 and 2, the
    // smaller one in types 3 and 4.
    case 1:
    case 2:
        if (tx->standings_tie_break != ty->standings_tie_break) return tx->standings_tie_break > ty->standings_tie_break ? -1 : 1;
        break;
    case 3:
    case 4:
        if (tx->standings_tie_break != ty->standings_tie_break) return tx->standings_tie_break < ty->standings_tie_break ? -1 : 1;
        break;
    // Teams level on flags are split by the most they ever held, then by who held that many most
    // recently. With peaks of 4 each, the one whose peak_time is 9000 beats the one at 6000.
    case 7:
    case 8:
        if (tx->peak_flag_count != ty->peak_flag_count) return tx->peak_flag_count > ty->peak_flag_count ? -1 : 1;
        if (tx->peak_time != ty->peak_time) return tx->peak_time > ty->peak_time ? -1 : 1;
        break;
    case 10:
    case 11:
        if (tx->score_time != ty->score_time) return tx->score_time < ty->score_time ? -1 : 1;
        break;
    default:
        break;
    }
    return 0;
}

// Players with a team come before those without, and captains before other members, ahead of any
// figures. A captain with 2 kills therefore sorts above a teammate with 10; kills and then net
// damage decide only between equals in rank.
i32 compare_player_standings(const void *a, const void *b)
{
    const player_statistics &x = *static_cast<const player_statistics *>(a);
    const player_statistics &y = *static_cast<const player_statistics *>(b);
    i16 tx = get_player_team(x.player_index), ty = get_player_team(y.player_index);
    if ((tx != -1) != (ty != -1)) return tx != -1 ? -1 : 1;
    bool cx = tx != -1 && get_team_captain(tx) == x.player_index;
    bool cy = ty != -1 && get_team_captain(ty) == y.player_index;
    if (cx != cy) return cx ? -1 : 1;
    if (x.kills != y.kills) return x.kills > y.kills ? -1 : 1;
    if (x.net_damage != y.net_damage) return x.net_damage > y.net_damage ? -1 : 1;
    return 0;
}

// The result is passed straight to update_flag_ownership as its rule value; types not listed here
// use 8.
static u32 flag_rules(u16 type)
{
    switch (type) {
    case 1:
    case 2: return 26;
    case 5:
    case 6: return 14;
    case 9: return 10;
    case 10: return 9;
    default: return 8;
    }
}

// Scratch sums for one player, gathered over the unit definitions that player owns.
struct player_totals {
    u32 units_alive, value_alive, kills, units_lost, value_lost, damage_dealt;
};

static bool team_eliminated(i16 team)
{
    const team_data *t = get_team_data(team);
    return t && (t->flags & TEAM_ELIMINATED);
}

// Recomputes all standings from the raw counters, then lets the game type decide whether teams
// drop out or the game ends. The order matters: unit sums feed player figures, these feed team
// figures, elimination and scores come next, and only then are the lists sorted and places given.
// It also runs once after the game has ended, when the ended checks keep it from eliminating teams
// or ending the game again.
static void update_standings()
{
    game_data *g = game();
    u16 type = network_game_type();
    i16 players = get_player_count();
    i16 teams = get_team_count();

    player_totals totals[MAXIMUM_PLAYERS] = {};
    for (i16 d = 0; d < MAXIMUM_UNIT_DEFINITIONS; d++) {
        const unit_definition *unit = get_unit(d);
        if (!unit) continue;
        i16 owner = unit_owner(unit);
        i16 c = monster_class(get_monster_definition_of(unit));
        // Neutral and non-combatant units count toward neither strength nor losses, so a player
        // left with nothing else is no longer alive.
        if (owner == -1 || c == NEUTRAL_CLASS || c == NON_COMBATANT_CLASS) continue;
        const unit_definition_counters &counters = statistics->counters[d];
        u32 value_lost = counters.value_taken - counters.value_added;
        player_totals &p = totals[owner];
        // An eliminated team shows no living units or value, whatever its counters still say,
        // while its kills and losses continue to count.
        if (!team_eliminated(get_player_team(owner))) {
            p.units_alive += counters.units_alive;
            // Damage can exceed the value added, and the unsigned subtraction would then wrap to a
            // huge number, so the value stops at 0.
            p.value_alive += counters.value_added > value_lost ? counters.value_added - value_lost : 0;
        }
        p.kills += counters.kills;
        p.units_lost += counters.units_added - counters.units_alive;
        p.value_lost += value_lost;
        p.damage_dealt += counters.damage_dealt;
    }

    i16 flag_counts[MAXIMUM_TEAMS] = {};
    i32 flag_result = update_flag_ownership(flag_counts, flag_rules(type), FLAG_TICKS_PER_UPDATE);
    for (i16 t = 0; t < teams; t++) {
        team_data *team = get_team_data(t);
        if (flag_counts[t] != 0) team->flag_score += FLAG_TICKS_PER_UPDATE;
        team->flag_count = flag_counts[t];
        // The comparison includes equality, so peak_time keeps moving forward while a team still
        // holds its peak number. After falling from 4 flags to 3 it stays at the last update that
        // saw 4.
        if (team->flag_count >= team->peak_flag_count) {
            team->peak_flag_count = team->flag_count;
            team->peak_time = g ? g->game_time : 0;
        }
        // The arrays are still in the order of the last sort, so each entry is cleared and given
        // its index again before figures are added by team number.
        statistics->teams[t] = {};
        statistics->teams[t].team_index = t;
        statistics->teams[t].score = team->score;
    }

    bool alive[MAXIMUM_TEAMS] = {};
    i16 leading_team = -1;
    for (i16 p = 0; p < players; p++) {
        const player_totals &figures = totals[p];
        player_statistics &s = statistics->players[p];
        s.player_index = p;
        s.place = 0;
        s.units_lost = figures.units_lost;
        s.value_lost = figures.value_lost;
        s.units_alive = figures.units_alive;
        s.value_alive = figures.value_alive;
        s.kills = figures.kills;
        // Own-side hits are already missing from damage_dealt; damage to oneself and damage from
        // no player are subtracted on top. The unsigned result may wrap, and the cast turns it
        // back into a negative figure: 1000 - 1500 becomes -500.
        s.net_damage = i32(figures.damage_dealt - statistics->totals.rows[p][p]
            - statistics->totals.rows[NO_ATTACKING_PLAYER_ROW][p]);
        s.score = statistics->totals.rows[p][DAMAGE_SPARE_COLUMN];

        const player_data *player = get_player_data(p);
        // Figures go to the team a player started on, so they stay there if the player's current
        // team changes.
        i16 start = player->starting_team;
        if (start >= 0 && start < teams) {
            team_statistics &ts = statistics->teams[start];
            ts.units_lost += s.units_lost;
            ts.value_lost += s.value_lost;
            ts.units_alive += s.units_alive;
            ts.value_alive += s.value_alive;
            ts.kills += s.kills;
            ts.net_damage += s.net_damage;
            // A team is alive if at least one of its starters still has a current team and combat
            // units and the team itself is not eliminated. The first such team is remembered as
            // leader, which identifies the sole survivor when only one is left.
            if (player->team != -1 && s.units_alive > 0 && !team_eliminated(start)) {
                alive[start] = true;
                if (leading_team == -1) leading_team = start;
            }
        }
    }

    i16 alive_count = 0;
    for (i16 t = 0; t < teams; t++) {
        team_data *team = get_team_data(t);
        if (team->player_count <= 0) continue;
        if (alive[t]) alive_count++;
        // Elimination waits until the game has left its pre-game state, because teams may have no
        // units before that.
        if (game_started() && !(g && (g->parameter_flags & GAME_PARAMETER_NO_ELIMINATION)) && !alive[t])
            eliminate_team(t);
        team_statistics &ts = statistics->teams[t];
        // Types not listed keep the score copied from the team earlier, which add_team_score
        // maintains during play. For type 0, net damage of 12800 gives a score of 128.
        switch (type) {
        case 0: ts.score = ts.net_damage / 100; break;
        case 1: case 2: case 5: case 6: case 7: case 8: case 13: ts.score = team->flag_count; break;
        case 3: case 4: ts.score = team->special_count; break;
        case 9: ts.score = i32(team->flag_score); break;
        default: break;
        }
    }

    statistics->quarry_units = 0;
    statistics->marked_units = 0;
    std::memset(statistics->marked_units_by_team, 0, sizeof(statistics->marked_units_by_team));
    if (type >= 10 && type <= 12 && monster_data_array.elements && monster_data_array.high_index > 0) {
        // The scan counts units that are still in play, plus those out of play that carry the
        // celebrated flag. Both totals are rebuilt from zero at each update.
        for (i16 i = 0; i < monster_data_array.high_index; i++) {
            const monster_data *monster = static_cast<const monster_data *>(get_data_array_element(&monster_data_array, i));
            if (!monster || !monster->identifier) continue;
            if ((monster->flags & MONSTER_FLAG_OUT_OF_PLAY) && !(monster->flags & MONSTER_FLAG_CELEBRATED)) continue;
            if (monster->flags2 & MONSTER_FLAG2_QUARRY) statistics->quarry_units++;
            if (monster->flags2 & MONSTER_FLAG2_MARKED) {
                statistics->marked_units++;
                if (monster->team >= 0 && monster->team < MAXIMUM_TEAMS) statistics->marked_units_by_team[monster->team]++;
                statistics->marked_units_seen = 1;
            }
        }
    }

    bool decided = false;
    if (!game_ended() && !(g && (g->parameter_flags & GAME_PARAMETER_NO_ELIMINATION)) && game_started()) {
        // With two teams alive the game is not yet decided, so alliances are dissolved here; two
        // allied survivors would otherwise have no reason to fight it out.
        if (alive_count == 2) break_all_alliances();
        i16 in_play = get_teams_in_play();
        // With several teams in play the game is decided when at most one is alive; with a single
        // team, only when that one is gone. Three teams with one alive is decided, while one team
        // still alive plays on.
        decided = (in_play > 1 && alive_count < 2) || (in_play == 1 && alive_count == 0);
        if (decided && leading_team != -1) {
            team_data *leader = get_team_data(leading_team);
            team_statistics &ts = statistics->teams[leading_team];
            // The last team standing is paid for what it could still have earned: the remaining
            // time in type 9, its own marked units in type 10. Both the team and its standings
            // entry must change, because the entry's score was already copied above and the sort
            // reads the entry.
            if (type == 9) {
                leader->flag_score += g->time_remaining;
                ts.score += i32(g->time_remaining);
            } else if (type == 10) {
                leader->score = i16(leader->score + statistics->marked_units_by_team[leading_team]);
                ts.score += statistics->marked_units_by_team[leading_team];
            } else if ((type >= 1 && type <= 8) || type == 13) {
                // Must happen before the sort, which puts the winning team first regardless of
                // score.
                g->winning_team = u16(leading_team);
            }
        }
    }

    // From here on a position in these arrays is a rank, no longer a player or team number.
    heap_sort(statistics->players, players, sizeof(player_statistics), compare_player_standings);
    heap_sort(statistics->teams, teams, sizeof(team_statistics), compare_team_standings);
    // Places follow each sorted list: equal neighbours share one, the next different one gets one more.
    for (i16 t = 0; t < teams; t++) {
        if (t == 0) statistics->teams[t].place = 0;
        else statistics->teams[t].place = i16(statistics->teams[t - 1].place
            + (compare_team_standings(&statistics->teams[t - 1], &statistics->teams[t]) != 0 ? 1 : 0));
    }
    for (i16 p = 0; p < players; p++) {
        if (p == 0) statistics->players[p].place = 0;
        else statistics->players[p].place = i16(statistics->players[p - 1].place
            + (compare_player_standings(&statistics->players[p - 1], &statistics->players[p]) != 0 ? 1 : 0));
    }
    statistics->decided = decided;

    if (decided) {
        set_game_end_flag(false);
        end_game(0);
    }
    // If the decision above has ended the game, the rules of the single types must not act on it
    // again.
    if (!g || game_ended() || !game_started()) return;

    switch (type) {
    case 1:
    case 2:
        set_game_end_flag(flag_result == 0);
        break;
    case 3:
    case 4: {
        set_game_end_flag(flag_result == 0);
        // With a goal of 5, a team at 4 triggers the announcement and a team at 5 ends the game. A
        // goal of 0 skips the loop, since any count would satisfy it.
        i16 goal = get_flag_team_slot_count();
        for (i16 t = 0; t < teams && goal > 0; t++) {
            const team_data *team = get_team_data(t);
            if (team->player_count <= 0) continue;
            if (team->special_count == goal - 1) set_team_elimination_announced(t);
            if (team->special_count >= goal) end_game(0);
        }
        break;
    }
    case 5:
    case 6:
        set_game_end_flag(flag_result == 0);
        for (i16 t = 0; t < teams; t++)
            if (get_team_data(t)->flag_count == 0) eliminate_team(t);
        break;
    case 7:
    case 8: {
        set_game_end_flag(flag_result == 0);
        // The game ends when one team holds every flag in this count. A count of 0 skips the loop,
        // or teams without flags would match it.
        i16 required = get_unslotted_flag_count();
        for (i16 t = 0; t < teams && required > 0; t++) {
            if (get_team_data(t)->flag_count != required) continue;
            set_game_end_flag(false);
            end_game(0);
        }
        break;
    }
    case 10:
        if (statistics->marked_units == 0 && statistics->marked_units_seen) {
            set_game_end_flag(false);
            end_game(0);
        }
        break;
    case 11:
        for (i16 t = 0; t < teams; t++)
            if (statistics->marked_units_by_team[t] == 0) eliminate_team(t);
        break;
    case 12:
        if (statistics->quarry_units == 0) {
            set_game_end_flag(false);
            end_game(0);
        }
        break;
    default:
        break;
    }
}

// Descending order, most placement points first. The comparison avoids subtraction, which could
// wrap on unsigned values.
static i32 compare_series(const void *a, const void *b)
{
    u32 x = static_cast<const series_entry *>(a)->placement_points;
    u32 y = static_cast<const series_entry *>(b)->placement_points;
    return x == y ? 0 : x > y ? -1 : 1;
}

static series_entry *series_entry_of(i16 player)
{
    for (i16 s = 0; s < statistics->series_count; s++)
        if (statistics->series[s].player_index == player) return &statistics->series[s];
    return nullptr;
}

// Adds one finished game to the series, so it must run once per game and after the sort has set
// the places. Each player receives the place of the current team; players without a team or a
// series entry gain nothing.
static void record_final_standings()
{
    i16 teams = get_team_count();
    i16 players = get_player_count();
    for (i16 k = 0; k < teams; k++) {
        const team_statistics &ts = statistics->teams[k];
        i32 place = ts.place;
        for (i16 n = 0; n < players; n++) {
            const player_statistics &ps = statistics->players[n];
            if (get_player_team(ps.player_index) != ts.team_index) continue;
            series_entry *entry = series_entry_of(ps.player_index);
            if (!entry) continue;
            // First place earns 65536 points, second 32768 and third 21845. Places count from 0,
            // which is why 1 is added to the divisor.
            entry->placement_points += u32(65536 / (place + 1));
            if (place < 3) entry->places[place]++;
            entry->units_lost += ps.units_lost;
            entry->kills += ps.kills;
            entry->net_damage += u32(ps.net_damage);
        }
    }
    heap_sort(statistics->series, statistics->series_count, sizeof(series_entry), compare_series);
}

// Runs the clock of the module and expects one call per tick. While the game is on it refreshes
// the standings at intervals and moves through the time slots; once the game has ended it performs
// the final pass a single time, guarded by final_done.
void update_statistics()
{
    if (!statistics || !statistics->collecting || !game()) return;
    if (!game_ended()) {
        statistics->countdown -= 1;
        if (statistics->countdown < 0) {
            statistics->countdown = STANDINGS_INTERVAL;
            statistics->update_count += 1;
            update_standings();
        }
        statistics->ticks_in_slot += 1;
        // The comparison is strict, so a slot covers slot_length + 1 ticks.
        if (statistics->ticks_in_slot > statistics->slot_length) {
            statistics->current_slot += 1;
            if (statistics->current_slot > STATISTICS_TIME_SLOTS) {
                // When all slots are used, neighbours are added together in place: 1 and 2 go into
                // 1, up to 19 and 20 into 10. Going upward matters, because each target is then a
                // slot whose old contents have already been read. Recording resumes in slot 11
                // with the doubled length, so every slot still spans the same time.
                for (i32 k = 1; k <= STATISTICS_TIME_SLOTS / 2; k++) {
                    damage_block &into = statistics->slots[k - 1];
                    const damage_block &first = statistics->slots[2 * k - 2];
                    const damage_block &second = statistics->slots[2 * k - 1];
                    for (i32 r = 0; r < DAMAGE_ROWS; r++)
                        for (i32 c = 0; c < DAMAGE_COLUMNS; c++) into.rows[r][c] = first.rows[r][c] + second.rows[r][c];
                }
                statistics->current_slot = STATISTICS_TIME_SLOTS / 2 + 1;
                statistics->slot_length *= 2;
            }
            statistics->ticks_in_slot = 0;
            // After a merge the upper half still holds old figures, so a slot has to be emptied on
            // entry before damage is added to it.
            statistics->slots[statistics->current_slot - 1] = {};
        }
    } else if (!statistics->final_done) {
        update_standings();
        record_final_standings();
        statistics->final_done = 1;
        if (game()->game_kind == game_kind_film) run_hook(&simulation_hooks::open_statistics_dialog);
    }
}

void force_standings_update()
{
    if (!statistics) return;
    // The update lowers this to -1 and so recomputes at once. The call also counts as a tick for
    // the time slots, and does nothing when collecting is off.
    statistics->countdown = 0;
    update_statistics();
}

// Names the leader of the last sort as winner unless one is already set. It needs at least one
// standings update, since the first entry means nothing before the sort.
void set_winning_team()
{
    game_data *g = game();
    if (!statistics || !g || g->winning_team != NO_WINNING_TEAM || statistics->update_count == 0) return;
    if (get_team_count() < 1) return;
    // If the first two share a place while at least two teams are in play, the game stays without
    // a winner.
    if (get_teams_in_play() >= 2 && get_team_count() >= 2 && statistics->teams[1].place == statistics->teams[0].place)
        return;
    g->winning_team = u16(statistics->teams[0].team_index);
}

// ---------------------------------------------------------------- accessors

void get_statistics_graph_samples(i16 *slot, i32 *slot_length, i16 *ticks_in_slot)
{
    if (!statistics) return;
    if (slot) *slot = statistics->current_slot;
    if (slot_length) *slot_length = statistics->slot_length;
    if (ticks_in_slot) *ticks_in_slot = statistics->ticks_in_slot;
}

const damage_block *get_statistics_time_slot(i16 slot)
{
    if (!statistics || slot < 1 || slot > STATISTICS_TIME_SLOTS) return nullptr;
    return &statistics->slots[slot - 1];
}

const damage_block *get_statistics_totals()
{
    return statistics ? &statistics->totals : nullptr;
}

// The entries are in standings order after an update, so player_index tells whose figures they
// are.
const player_statistics *get_player_statistics()
{
    return statistics ? statistics->players : nullptr;
}

const team_statistics *get_team_statistics()
{
    return statistics ? statistics->teams : nullptr;
}

const unit_definition_counters *get_unit_definition_counters()
{
    return statistics ? statistics->counters : nullptr;
}

const series_entry *get_series_table(i16 *count)
{
    if (count) *count = statistics ? statistics->series_count : 0;
    return statistics ? statistics->series : nullptr;
}

const statistics_report *get_statistics_report()
{
    return statistics ? &statistics->report : nullptr;
}

const game_result *get_game_result()
{
    return statistics ? &statistics->result : nullptr;
}

u16 get_update_count()
{
    return statistics ? statistics->update_count : 0;
}

// ---------------------------------------------------------------- game result

static constexpr byte_swap_code game_result_descriptor[] = {BYTE_SWAP_GROUP, 1, -2, -2, -4, -4, -4, -4, -2, -2,
    BYTE_SWAP_GROUP, 16, -2, -2, -2, -2, -4, BYTE_SWAP_END,
    BYTE_SWAP_GROUP, 16, -2, -2, -4, -4, -4, -4, -4, -4, BYTE_SWAP_END, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<game_result>(game_result_descriptor));

void byte_swap_game_result(game_result *result)
{
    byte_swap_data("game result", result, sizeof(game_result), 1, game_result_descriptor);
}

// Fills the result record from the last standings, so an update should come first. If the local
// player or the game is missing it returns before clearing, and the previous result stays.
void build_game_result(u16 result_code)
{
    const game_data *g = game();
    const player_data *local = get_player_data(local_player_index);
    if (!statistics || !g || !local) return;
    game_result &r = statistics->result;
    r = {};
    r.result_code = result_code;
    r.network_game_type = g->network_game_type;
    r.version = GAME_RESULT_PROGRAM_VERSION + 256;
    r.time_limit = g->time_limit;
    r.game_time = g->game_time;
    r.external_identifier = local->external_identifier;
    r.player_count = get_player_count();
    r.team_count = get_team_count();
    for (i16 k = 0; k < r.team_count; k++) {
        const team_statistics &ts = statistics->teams[k];
        const team_data *team = get_team_data(ts.team_index);
        if (!team) continue;
        // The standings are sorted, but the record is indexed by team and player number, so the
        // index comes from the entry and not from the loop. Numbers without an entry stay zero
        // from the reset, with present or playing at 0.
        game_result_team &entry = r.teams[ts.team_index];
        entry.place = ts.place;
        entry.captain = team->captain;
        entry.present = 1;
        entry.eliminated = (team->flags & TEAM_ELIMINATED) ? 1 : 0;
        entry.team_word = team->standings_tie_break;
    }
    for (i16 n = 0; n < r.player_count; n++) {
        const player_statistics &ps = statistics->players[n];
        const player_data *player = get_player_data(ps.player_index);
        if (!player) continue;
        game_result_player &entry = r.players[ps.player_index];
        entry.team = player->team;
        entry.playing = (player->flags & PLAYER_NOT_PLAYING) ? 0 : 1;
        entry.player_word = player->player_word;
        entry.kills = ps.kills;
        entry.units_lost = ps.units_lost;
        // Drops the 256ths while the figure is still signed, so -512 becomes -2 before it is
        // stored as unsigned. Dividing after the cast would give a large positive number.
        entry.net_damage = u32(ps.net_damage / 256);
        entry.value_lost = ps.value_lost;
        entry.external_identifier = player->external_identifier;
    }
}

// ---------------------------------------------------------------- report

i16 summarize_units_by_definition(unit_summary_row *rows, i16 maximum, bool own_side)
{
    if (!statistics || !rows || maximum <= 0) return 0;
    i16 count = 0;
    for (i16 d = 0; d < MAXIMUM_UNIT_DEFINITIONS; d++) {
        const unit_definition *unit = get_unit(d);
        i16 owner = unit_owner(unit);
        if (owner == -1) continue;
        bool ours = local_team_index != -1 && get_player_team(owner) == local_team_index;
        if (ours != own_side) continue;
        const monster_definition *monster = get_monster_definition_of(unit);
        if (!monster || (monster->flags & MONSTER_DEFINITION_NOT_SUMMARIZED)) continue;
        i16 m = unit->monster_definition_index;
        i16 row = 0;
        while (row < count && rows[row].definition != m) row++;
        if (row == count) {
            // A full table turns away new kinds, but the loop goes on because later units may
            // still add to rows that exist.
            if (count >= maximum) continue;
            rows[count] = {};
            rows[count].definition = m;
            rows[count].flags = (own_side ? SUMMARY_LOCAL_TEAM : 0)
                | (monster->class_ == NON_COMBATANT_CLASS ? SUMMARY_CLASS_6 : 0);
            count++;
        }
        const unit_definition_counters &c = statistics->counters[d];
        rows[row].kills = u16(rows[row].kills + c.kills);
        rows[row].lost = u16(rows[row].lost + (c.units_added - c.units_alive));
        rows[row].added = u16(rows[row].added + c.units_added);
        rows[row].damage_dealt += c.damage_dealt;
        rows[row].value_added += c.value_added;
        rows[row].value_taken += c.value_taken;
    }
    return count;
}

i32 compare_summary_damage(const void *a, const void *b)
{
    u32 x = static_cast<const unit_summary_row *>(a)->damage_dealt;
    u32 y = static_cast<const unit_summary_row *>(b)->damage_dealt;
    return x == y ? 0 : x > y ? -1 : 1;
}

i32 compare_summary_kills(const void *a, const void *b)
{
    u16 x = static_cast<const unit_summary_row *>(a)->kills;
    u16 y = static_cast<const unit_summary_row *>(b)->kills;
    return x == y ? 0 : x > y ? -1 : 1;
}

// Packs strings one after another, each with its terminator. With nothing stored, a three-letter
// text takes bytes 0 to 3 and the next one starts at 4. A text that does not fit is left out
// whole, so the buffer never holds a cut string.
void append_report_string(statistics_report *report, const char *text)
{
    if (!report || !text) return;
    i32 length = i32(std::strlen(text));
    if (report->used + length + 1 >= STATISTICS_REPORT_SIZE) return;
    std::memcpy(report->text + report->used, text, size_t(length) + 1);
    report->used = i16(report->used + length + 1);
    report->count++;
}

// Walks the packed strings: start with an offset of 0 and call until null. The offset moves past
// the terminator to the start of the next text.
const char *next_report_string(const statistics_report *report, i16 *offset)
{
    if (!report || !offset || *offset < 0 || *offset >= report->used) return nullptr;
    const char *text = report->text + *offset;
    *offset = i16(*offset + std::strlen(text) + 1);
    return text;
}

const char *get_monster_kind_name(i16 monster_index)
{
    const monster_definition *monster =
        static_cast<const monster_definition *>(get_definition(&monster_definitions, monster_index));
    return monster ? get_string_from_list(monster->kind_name_list, 0) : "";
}

// One section: its heading, then at most five rows, each with the kind's name and its figure.
static void append_summary_section(i16 list, i32 heading, bool own_side, heap_sort_compare compare)
{
    // Kinds beyond 64 are not ranked at all, since the table is full before the sort sees them.
    unit_summary_row rows[64];
    i16 count = summarize_units_by_definition(rows, 64, own_side);
    if (count == 0) return;
    heap_sort(rows, count, sizeof(unit_summary_row), compare);
    append_report_string(&statistics->report, get_string_from_list(list, heading));
    for (i16 i = 0; i < count && i < SUMMARY_SECTION_ENTRIES; i++) {
        // The sort function doubles as the choice of figure to print, so a section always shows
        // the value it was ordered by. Damage is divided by 256 to return to whole points.
        bool by_kills = compare == compare_summary_kills;
        tag_text_argument arguments[2] = {{get_monster_kind_name(rows[i].definition), 0},
            {nullptr, by_kills ? i32(rows[i].kills) : i32(rows[i].damage_dealt / 256)}};
        char line[128];
        format_tag_text(line, sizeof(line), get_string_from_list(list, heading + 1), arguments, 2);
        append_report_string(&statistics->report, line);
    }
}

void build_statistics_report()
{
    if (!statistics) return;
    statistics->report = {};
    // A local team without a captain leaves the report empty.
    if (get_team_captain(local_team_index) == -1) return;
    i16 list = get_string_list('in03');
    // Each section uses two neighbouring strings, the heading and the format of its rows, which is
    // why the numbers go up in steps of 2.
    append_summary_section(list, 0, true, compare_summary_damage);
    append_summary_section(list, 2, true, compare_summary_kills);
    append_summary_section(list, 4, false, compare_summary_damage);
    append_summary_section(list, 6, false, compare_summary_kills);
}

// ---------------------------------------------------------------- texts

const char *get_unit_display_name(i16 unit)
{
    if (unit < 0 || unit >= MAXIMUM_MONSTERS || !monster_data_array.elements) return "";
    const monster_data *monster = static_cast<const monster_data *>(get_data_array_element(&monster_data_array, unit));
    if (!monster || !monster->identifier) return "";
    // The unit's own name is used only if a terminator lies within the array; otherwise reading it
    // as a string would run past its end. The fallback is the definition's personal name list.
    if (monster->name[0] && std::memchr(monster->name, 0, sizeof(monster->name))) return monster->name;
    const monster_definition *definition =
        static_cast<const monster_definition *>(get_definition(&monster_definitions, monster->definition_index));
    return definition ? get_string_from_list(definition->personal_name_list, monster->name_index) : "";
}

const char *get_game_type_name()
{
    u16 type = network_game_type();
    // Type 13 takes its texts from the map's own string list, entry 0 for the name and entry 2 for
    // the rules; the other types index the loaded lists by their number.
    if (type == 13) return get_string_from_list(get_mesh_string_list(), 0);
    return statistics ? get_string_from_list(statistics->game_type_names, type) : "";
}

const char *get_game_type_rules()
{
    u16 type = network_game_type();
    if (type == 13) return get_string_from_list(get_mesh_string_list(), 2);
    return statistics ? get_string_from_list(statistics->game_type_rules, type) : "";
}

// Splits ticks at 30 per second into days, hours, minutes and seconds. For 111690 ticks, one hour
// leaves 3690, two minutes leave 90, and that is 3 seconds, giving 1:02:03. Hours appear only when
// above zero.
static void format_clock(char *text, i32 size, u32 ticks)
{
    constexpr u32 day = 2592000, hour = 108000, minute = 1800, second = 30;
    i32 used = 0;
    u32 days = ticks / day;
    if (days > 0) used = std::snprintf(text, size_t(size), "%d day%s ", int(days), days == 1 ? "" : "s");
    // snprintf returns the length it wanted, not what it wrote, so the value is limited to size -
    // 1. Otherwise size - used could turn negative and become a huge buffer size.
    if (used < 0 || used >= size) used = size - 1;
    ticks %= day;
    u32 hours = ticks / hour, minutes = ticks % hour / minute, seconds = ticks % minute / second;
    if (hours > 0) std::snprintf(text + used, size_t(size - used), "%d:%02d:%02d\r", int(hours), int(minutes), int(seconds));
    else std::snprintf(text + used, size_t(size - used), "%d:%02d\r", int(minutes), int(seconds));
}

static void copy_text(char *text, i32 size, const char *source)
{
    std::snprintf(text, size_t(size), "%s", source ? source : "");
}

// The buffer is emptied first, so it holds a valid string even when no game exists. Timed and
// pre-game states show the remaining time, the untimed state the elapsed time.
void get_game_clock_text(char *text, i32 size)
{
    if (!text || size <= 0) return;
    text[0] = 0;
    const game_data *g = game();
    if (!g) return;
    i16 list = statistics ? statistics->clock_texts : i16(-1);
    u32 counter = g->real_time_counter.load();
    switch (i16(g->game_state)) {
    case game_state_pre_game:
    case game_state_timed: format_clock(text, size, g->time_remaining); break;
    case game_state_untimed: format_clock(text, size, g->game_time); break;
    // Testing one bit of the running counter makes the text blink: 16 counts visible, 16 blank.
    // The held state below tests bit 8 and blinks twice as fast.
    case game_state_ending: copy_text(text, size, (counter & 16) ? "" : get_string_from_list(list, 1)); break;
    case game_state_end_held: copy_text(text, size, (counter & 8) ? "" : get_string_from_list(list, 2)); break;
    case game_state_over: copy_text(text, size, get_string_from_list(list, 3)); break;
    default: copy_text(text, size, get_string_from_list(list, 0)); break;
    }
}

void get_game_type_line(char *text, i32 size)
{
    if (!text || size <= 0) return;
    const game_data *g = game();
    i16 list = statistics ? statistics->clock_texts : i16(-1);
    // Before the start the line alternates between this text and the game type name, switching
    // every 64 counts.
    if (g && g->game_state == game_state_pre_game && (g->real_time_counter.load() & 64))
        copy_text(text, size, get_string_from_list(list, 4));
    else
        copy_text(text, size, get_game_type_name());
}

// ---------------------------------------------------------------- scoreboard

bool scoreboard_visible()
{
    const game_data *g = game();
    if (!statistics || !g || g->shell_state != SHELL_STATE_GAME || statistics->update_count == 0) return false;
    if (g->parameter_flags & GAME_PARAMETER_NO_SCOREBOARD) return false;
    if (g->game_time < 150 || (g->flags & GAME_FLAG_ENDED) ||
        run_hook(&simulation_hooks::is_keyboard_key_down, SCOREBOARD_KEY))
        return false;
    if (g->flags & GAME_FLAG_END_HELD) return true;
    switch (g->game_state) {
    case game_state_pre_game:
    case game_state_ending:
    case game_state_end_held:
    case game_state_over:
        return true;
    case game_state_timed:
        // At 30 ticks per second the board shows for the last 30 seconds and for the last 5
        // seconds before each full minute of remaining time. With 1900 ticks left the remainder is
        // 100 and it shows; with 2000 it is 200 and it does not.
        return g->time_remaining < 900 || g->time_remaining % 1800 < 150 || g->time_remaining + 150 > g->time_limit;
    default:
        return false;
    }
}

static bool timed_score(u16 type)
{
    return type == 9;
}

void format_scoreboard_figures(scoreboard_row *row_pointer, u32 value_alive, u32 value_lost, i32 score)
{
    if (!row_pointer) return;
    scoreboard_row &row = *row_pointer;
    u16 type = network_game_type();
    // A side without units has nothing to show a share of.
    u64 whole = u64(value_alive) + value_lost;
    // Share of value still alive, rounded down: 2560 alive and 1280 lost gives 66. The 64-bit
    // product is needed because a 32-bit one would overflow once the value passed 42949672.
    i32 percentage = whole == 0 ? 0 : i32(u64(value_alive) * 100 / whole);
    std::snprintf(row.percentage, sizeof(row.percentage), "%d%%", int(percentage));
    if (timed_score(type)) {
        // Type 9 scores are ticks of flag time, so 2700 becomes 90 seconds and prints as 01:30.
        i32 seconds = score / 30;
        std::snprintf(row.score, sizeof(row.score), "%02d:%02d", int(seconds / 60), int(seconds % 60));
    } else {
        std::snprintf(row.score, sizeof(row.score), "%d", int(score));
    }
}

static void copy_row_colours(scoreboard_row &row, const player_data *player)
{
    if (!player) return;
    std::memcpy(row.primary_colour, player->appearance.primary_colour, sizeof(row.primary_colour));
    std::memcpy(row.secondary_colour, player->appearance.secondary_colour, sizeof(row.secondary_colour));
}

// Rows follow the sorted standings, best team first, and stop at the given maximum. Each team row
// takes its name from the team but its player and colours from the captain.
i16 build_scoreboard_rows(scoreboard_row *rows, i16 maximum)
{
    if (!statistics || !rows || maximum <= 0) return 0;
    i16 count = 0;
    i16 teams = get_team_count();
    for (i16 k = 0; k < teams && count < maximum; k++) {
        const team_statistics &ts = statistics->teams[k];
        const team_data *team = get_team_data(ts.team_index);
        if (!team || team->initial_player_count <= 0) continue;
        scoreboard_row &row = rows[count++];
        row = {};
        row.team = ts.team_index;
        row.player = team->captain;
        copy_text(row.name, sizeof(row.name), get_team_display_name(ts.team_index));
        format_scoreboard_figures(&row, ts.value_alive, ts.value_lost, ts.score);
        copy_row_colours(row, get_player_data(team->captain));
    }
    // A player whose figures went into no team row (no starting team) gets a row of its own.
    for (i16 k = 0; k < get_player_count() && count < maximum; k++) {
        const player_statistics &ps = statistics->players[k];
        const player_data *player = get_player_data(ps.player_index);
        if (!player || (player->flags & PLAYER_NOT_PLAYING)) continue;
        if (player->starting_team >= 0 && player->starting_team < teams) continue;
        scoreboard_row &row = rows[count++];
        row = {};
        row.team = -1;
        row.player = ps.player_index;
        copy_text(row.name, sizeof(row.name), player->appearance.player_name);
        format_scoreboard_figures(&row, ps.value_alive, ps.value_lost, i32(ps.score));
        copy_row_colours(row, player);
    }
    return count;
}

void draw_scoreboard(void *)
{
    if (!scoreboard_visible()) return;
    // The 2D drawing of the rows comes with the interface's text services.
    scoreboard_row rows[MAXIMUM_TEAMS + MAXIMUM_PLAYERS];
    build_scoreboard_rows(rows, MAXIMUM_TEAMS + MAXIMUM_PLAYERS);
}
