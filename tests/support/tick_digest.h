// The per-tick digest of a game: what lock-step play must keep equal between
// two runs of one film, taken before each tick runs, and the name of the
// first field where two streams of digests part. Header-only and free of the
// test framework, so that the cross-build replay program builds it too.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/basic_types.h"
#include "foundation/crc.h"
#include "foundation/random.h"
#include "map_actions/map_actions.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/explosions.h"
#include "world/fire_cells.h"
#include "world/objects.h"

// One tick's view of the game, taken before the tick runs. Each field is a
// u32 so that the comparison can name the one that differs.
struct tick_digest {
    u32 game_time;
    u32 global_seed;
    u32 sample_seed;
    u32 sample_time;
    u32 time_remaining;
    u32 game_state;
    u32 out_of_sync;
    u32 player_count;
    u32 team_count;
    u32 local_player;
    u32 local_team;
    u32 players;     // a hash of every player's record
    u32 teams;       // a hash of every team's record
    u32 alliances;   // a hash of the alliance matrix
    u32 statistics;  // a hash of the damage totals and the standings
    u32 map_actions; // each action's identifier, flags and next time, and a CRC of the used parameters
    u32 monsters;    // every unit's identifier, position, facing, vitality and action
    u32 objects;     // every object's identifier and position
    u32 projectiles; // the identifiers and objects of those in flight
    u32 explosions;  // the identifiers and radii of live explosion fronts
    u32 fire_cells;  // every burning cell and its strength
    bool operator==(const tick_digest &) const = default;
};

namespace tick_digest_detail {

inline u32 mix(u32 hash, u32 value)
{
    hash ^= value + 0x9E3779B9u + (hash << 6) + (hash >> 2);
    return hash;
}

inline u32 mix_bytes(u32 hash, const void *data, size_t size)
{
    const u8 *bytes = static_cast<const u8 *>(data);
    for (size_t i = 0; i < size; i++) hash = mix(hash, bytes[i]);
    return hash;
}

inline u32 hash_players()
{
    u32 hash = 0;
    for (i16 i = 0; i < get_player_count(); i++) {
        const player_data *player = get_player_data(i);
        for (u32 value : {u32(player->identifier), u32(player->flags), u32(player->team), u32(player->starting_team),
                 u32(player->player_word), player->player_identifier, player->external_identifier})
            hash = mix(hash, value);
        hash = mix_bytes(hash, &player->appearance, sizeof(player->appearance));
    }
    return hash;
}

inline u32 hash_teams()
{
    u32 hash = 0;
    for (i16 i = 0; i < get_team_count(); i++) {
        const team_data *team = get_team_data(i);
        for (u32 value : {u32(team->identifier), u32(team->flags), team->reserved_word, team->flag_score, team->standings_tie_break,
                 team->peak_time, team->slot_mask, team->reserved_slot_word, u32(team->special_count),
                 u32(team->flag_count), u32(team->peak_flag_count), u32(team->player_count),
                 u32(team->initial_player_count), u32(team->reserved_short), u32(team->score), team->score_time,
                 u32(team->captain)})
            hash = mix(hash, value);
    }
    return hash;
}

inline u32 hash_alliances()
{
    u32 hash = 0;
    for (i16 a = 0; a < MAXIMUM_TEAMS; a++)
        for (i16 b = 0; b < MAXIMUM_TEAMS; b++) hash = mix(hash, u32(teams_allied(a, b)));
    return hash;
}

inline u32 hash_statistics()
{
    u32 hash = 0;
    if (const damage_block *totals = get_statistics_totals()) hash = mix_bytes(hash, totals, sizeof(*totals));
    if (const player_statistics *players = get_player_statistics())
        hash = mix_bytes(hash, players, sizeof(*players) * size_t(std::max<i16>(get_player_count(), 0)));
    if (const team_statistics *teams = get_team_statistics())
        hash = mix_bytes(hash, teams, sizeof(*teams) * size_t(std::max<i16>(get_team_count(), 0)));
    return hash;
}

inline u32 hash_map_actions()
{
    const map_action_globals *globals = get_map_action_globals();
    if (!globals || !globals->valid) return 0;
    u32 hash = 0;
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        const map_action *action = get_map_action(i);
        if (!action) continue;
        const u32 fields[3] = {action->identifier, action->flags, action->next_time};
        hash = mix_bytes(hash, fields, sizeof(fields));
    }
    u32 crc;
    crc_start(&crc);
    crc_update(&crc, globals->parameter_buffer, globals->used_bytes);
    return mix_bytes(hash, &crc, sizeof(crc));
}

// A free slot adds nothing, so the hashes only move when live elements do.
template <typename element, typename visit>
inline u32 hash_live_elements(const data_array &array, visit &&fields)
{
    u32 hash = 0;
    if (!array.elements) return hash;
    for (i16 i = 0; i < array.high_index; i++) {
        const element *live = static_cast<const element *>(get_data_array_element(&array, i));
        if (!live) continue;
        hash = mix(hash, u32(i));
        for (u32 value : fields(*live)) hash = mix(hash, value);
    }
    return hash;
}

inline u32 hash_monsters()
{
    return hash_live_elements<monster_data>(monster_data_array, [](const monster_data &monster) {
        const object_data *body = monster.object >= 0 ? get_object(monster.object) : nullptr;
        const i16 vitality = body ? body->vitality : 0;
        return std::array<u32, 9>{monster.identifier, monster.flags, monster.flags2, u32(i32(monster.action)),
            u32(monster.target), body ? u32(body->position.x) : 0u, body ? u32(body->position.y) : 0u,
            body ? u32(body->facing) : 0u, u32(vitality)};
    });
}

inline u32 hash_objects()
{
    return hash_live_elements<object_data>(object_data_array, [](const object_data &object) {
        return std::array<u32, 5>{object.identifier, u32(object.position.x), u32(object.position.y),
            u32(object.position.z), u32(object.vitality)};
    });
}

inline u32 hash_projectiles()
{
    return hash_live_elements<projectile_data>(projectile_data_array, [](const projectile_data &projectile) {
        return std::array<u32, 4>{projectile.identifier, u32(projectile.definition), u32(projectile.object),
            u32(projectile.target)};
    });
}

inline u32 hash_explosions()
{
    return hash_live_elements<explosion_data>(explosion_data_array, [](const explosion_data &explosion) {
        return std::array<u32, 3>{explosion.identifier, u32(explosion.current_radius), explosion.entry_count};
    });
}

inline u32 hash_fire_cells()
{
    return hash_live_elements<fire_cell>(fire_cell_data_array, [](const fire_cell &cell) {
        return std::array<u32, 5>{cell.identifier, u32(cell.x), u32(cell.y), cell.strength, u32(cell.lifetime)};
    });
}

} // namespace tick_digest_detail

// The digest of the running game as it stands.
inline tick_digest take_tick_digest()
{
    using namespace tick_digest_detail;
    const game_data *game = game_globals;
    tick_digest digest = {};
    digest.game_time = game->game_time;
    digest.global_seed = get_global_random_seed();
    digest.sample_seed = game->sample_seed;
    digest.sample_time = game->sample_time;
    digest.time_remaining = game->time_remaining;
    digest.game_state = game->game_state;
    digest.out_of_sync = game->flags & GAME_FLAG_OUT_OF_SYNC;
    digest.player_count = u32(get_player_count());
    digest.team_count = u32(get_team_count());
    digest.local_player = u32(local_player_index);
    digest.local_team = u32(local_team_index);
    digest.players = hash_players();
    digest.teams = hash_teams();
    digest.alliances = hash_alliances();
    digest.statistics = hash_statistics();
    digest.map_actions = hash_map_actions();
    digest.monsters = hash_monsters();
    digest.objects = hash_objects();
    digest.projectiles = hash_projectiles();
    digest.explosions = hash_explosions();
    digest.fire_cells = hash_fire_cells();
    return digest;
}

// Where two runs of one game part: "tick 120: alliances 0x1 != 0x2", or a
// difference in the number of ticks; empty when every tick is the same.
inline std::string first_difference(const std::vector<tick_digest> &expected, const std::vector<tick_digest> &actual)
{
    struct field {
        const char *name;
        u32 tick_digest::*member;
    };
    static constexpr field fields[] = {{"game time", &tick_digest::game_time},
        {"global seed", &tick_digest::global_seed}, {"sample seed", &tick_digest::sample_seed},
        {"sample time", &tick_digest::sample_time}, {"time remaining", &tick_digest::time_remaining},
        {"game state", &tick_digest::game_state}, {"out of sync", &tick_digest::out_of_sync},
        {"player count", &tick_digest::player_count}, {"team count", &tick_digest::team_count},
        {"local player", &tick_digest::local_player}, {"local team", &tick_digest::local_team},
        {"players", &tick_digest::players}, {"teams", &tick_digest::teams}, {"alliances", &tick_digest::alliances},
        {"statistics", &tick_digest::statistics}, {"map actions", &tick_digest::map_actions},
        {"monsters", &tick_digest::monsters}, {"objects", &tick_digest::objects},
        {"projectiles", &tick_digest::projectiles}, {"explosions", &tick_digest::explosions},
        {"fire cells", &tick_digest::fire_cells}};
    static_assert(sizeof(fields) / sizeof(fields[0]) * sizeof(u32) == sizeof(tick_digest), "a field is not compared");
    size_t common = std::min(expected.size(), actual.size());
    char text[160];
    for (size_t i = 0; i < common; i++) {
        for (const field &f : fields) {
            u32 want = expected[i].*f.member, got = actual[i].*f.member;
            if (want == got) continue;
            std::snprintf(text, sizeof(text), "tick %u: %s 0x%X != 0x%X", expected[i].game_time, f.name, want, got);
            return text;
        }
    }
    if (expected.size() != actual.size()) {
        std::snprintf(text, sizeof(text), "%zu ticks != %zu ticks", expected.size(), actual.size());
        return text;
    }
    return {};
}

struct game_trace {
    std::vector<tick_digest> ticks;
    // Each command handed to the incoming queue, in host order, sorted by time then bytes.
    std::vector<std::vector<u8>> commands;
    // When set, runs before each tick's digest is taken (a test's change to the game).
    std::function<void(u32 game_time)> before_tick;
    // When set, runs after each frame's update of a replay (a drawn replay draws there).
    std::function<void()> after_frame;
    void sort_commands()
    {
        std::stable_sort(commands.begin(), commands.end(), [](const std::vector<u8> &a, const std::vector<u8> &b) {
            u32 ta = get_command_time(a.data()), tb = get_command_time(b.data());
            return ta != tb ? ta < tb : a < b;
        });
    }
};

namespace tick_digest_detail {

inline game_trace *current_trace = nullptr;

inline void take_digest(const char *step, i32)
{
    if (!current_trace || std::strcmp(step, "execute_commands") != 0) return;
    if (current_trace->before_tick) current_trace->before_tick(game_globals->game_time);
    current_trace->ticks.push_back(take_tick_digest());
}

inline void trace_command(const void *command, bool)
{
    if (!current_trace) return;
    const u8 *bytes = static_cast<const u8 *>(command);
    current_trace->commands.emplace_back(bytes, bytes + get_command_size(command));
}

} // namespace tick_digest_detail

// While it lives, the game's update hands each tick's digest, and the
// recording each command it takes in, to the trace.
struct trace_scope {
    explicit trace_scope(game_trace *trace)
    {
        tick_digest_detail::current_trace = trace;
        game_update_trace = tick_digest_detail::take_digest;
        recording_command_trace = tick_digest_detail::trace_command;
    }
    ~trace_scope()
    {
        tick_digest_detail::current_trace = nullptr;
        game_update_trace = nullptr;
        recording_command_trace = nullptr;
    }
    trace_scope(const trace_scope &) = delete;
    trace_scope &operator=(const trace_scope &) = delete;
};

// One pass of the main loop's game update, `records` input records long.
inline void play_frame(i16 records = 1)
{
    for (i16 i = 0; i < records; i++) advance_frame_counter();
    update_game(records);
}

// Plays a film or saved game that is open and started until it is done (and,
// for a film, `extra_ticks` beyond its length). A saved game stops when its
// recording is caught up and goes on as a local game, as the shell makes it.
inline void play_recording_to_end(bool is_film, u16 speed, u32 extra_ticks)
{
    game_globals->speed_index = speed;
    u32 length = get_recording_globals()->length;
    for (u32 frames = 0; frames < 4 * (length + extra_ticks) + 1000; frames++) {
        if (recording_is_not_playing() && game_globals->game_time >= length + extra_ticks) break;
        play_frame(1);
        if (tick_digest_detail::current_trace && tick_digest_detail::current_trace->after_frame)
            tick_digest_detail::current_trace->after_frame();
        if (!is_film && recording_is_not_playing()) {
            game_globals->game_kind = game_kind_local;
            game_globals->real_time_counter = game_globals->command_time;
            break;
        }
    }
}

// The digests of the ticks before `end` (a replay may run on past its film).
inline std::vector<tick_digest> ticks_before(const game_trace &trace, u32 end)
{
    std::vector<tick_digest> ticks;
    for (const tick_digest &tick : trace.ticks)
        if (tick.game_time < end) ticks.push_back(tick);
    return ticks;
}

// A digest stream as a file, in this machine's byte order: written and read
// on one machine, by two builds or two processes.
inline bool write_digest_file(const std::string &path, const std::vector<tick_digest> &ticks)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const size_t written = ticks.empty() ? 0 : std::fwrite(ticks.data(), sizeof(tick_digest), ticks.size(), file);
    return std::fclose(file) == 0 && written == ticks.size();
}

inline std::vector<tick_digest> read_digest_file(const std::string &path)
{
    std::vector<tick_digest> ticks;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return ticks;
    tick_digest tick;
    while (std::fread(&tick, sizeof(tick), 1, file) == 1) ticks.push_back(tick);
    std::fclose(file);
    return ticks;
}
