// The per-tick digest of a game: what lock-step play must keep equal between
// two runs of one film, taken before each tick runs, and the name of the
// first field where two streams of digests part. Header-only and free of the
// test framework, so that the replay and peer programs build it too.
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
#include "platform/basic_types.h"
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

// The digest of the running game as it stands. Built apart from the tests'
// code: the tests' files are compiled without optimisation, and a digest is
// taken before every tick of every game they play.
tick_digest take_tick_digest();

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
