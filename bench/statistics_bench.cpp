// update_statistics with 16 players, 512 unit definitions and a heavy stream
// of hits each tick; the "ratio" counter is ticks per second over the 30 that
// real time needs.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "foundation/string_lists.h"
#include "support/test_game.h"
#include "units/monster_definitions.h"
#include "units/unit_definitions.h"
#include "world/objects.h"

namespace {

// Fills the definitions, players and statistics once per process, then times ticks that each
// record a burst of hits and run one update. The game object sits at namespace scope because that
// one-time state is shared by every later run, so the totals keep growing from one run to the
// next.
test_game bench_game{game_kind_local};

void set_up_game()
{
    // The library may call the benchmark function several times, for each argument and for trial
    // runs; the guard keeps the definitions from being added again.
    static bool done = false;
    if (done) return;
    done = true;
    bench_game.game_state = game_state_untimed;
    bench_game.second_parameter_word = 0xFFFF;
    bench_game.parameter_flags = 0x80;  // nobody is eliminated while the stream runs
    initialize_definitions();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    for (definition_group *group : {&object_definitions, &monster_definitions, &unit_definitions}) {
        allocate_definitions(group);
        make_definitions_valid(group);
    }
    object_definition object = {};
    object.base_vitality = 200;
    new_definition(&object_definitions, 'obj0', &object);
    for (i16 m = 0; m < 32; m++) {
        monster_definition monster = {};
        monster.class_ = i16(m % 5);
        monster.point_cost = i16(5 + m);
        // Index 0 is the single object definition added above, so it has to be added before the
        // monsters refer to it.
        monster.object_definition_index = 0;
        new_definition(&monster_definitions, tag('mon0' + m), &monster);
    }
    for (i16 d = 0; d < MAXIMUM_UNIT_DEFINITIONS; d++) {
        unit_definition unit = {};
        // Every seventeenth unit has no owner: 15 belongs to player 15, 16 to nobody and 17 to
        // player 1.
        unit.player_index = i16(d % 17 == 16 ? -1 : d % 16);
        unit.monster_definition_index = i16(d % 32);
        // Adding d to the tag's number carries into the higher characters once the last byte
        // overflows, so the tags still differ.
        new_definition(&unit_definitions, tag('u000' + d), &unit);
    }

    network_player_data records[MAXIMUM_PLAYERS] = {};
    for (i16 p = 0; p < MAXIMUM_PLAYERS; p++) {
        records[p].player_identifier = u32(p + 1);
        // Players pair up under the even one: player 3 has identifier 4 and captain 3, which is
        // player 2's identifier, and both ask for team 1.
        records[p].captain_identifier = p % 2 ? u32(p) : u32(p + 1);
        records[p].requested_team = i16(p / 2);
    }
    initialize_players();
    build_players_and_teams(MAXIMUM_PLAYERS, records, 0, 8, 0, 0);
    initialize_statistics();
    initialize_statistics_for_new_game();
    for (i16 d = 0; d < MAXIMUM_UNIT_DEFINITIONS; d++) add_player_unit_statistics(d, 20, 2000);
}

void statistics_ticks(benchmark::State &state)
{
    set_up_game();
    const i32 hits_per_tick = i32(state.range(0));
    set_global_random_seed(1234);
    u64 ticks = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (i32 h = 0; h < hits_per_tick; h++) {
            u16 r = global_random();
            i16 attacker = i16(r % MAXIMUM_UNIT_DEFINITIONS);
            // One random number supplies the whole hit: 4660 gives attacker 52, victim 36 and
            // damage 10 + 70 = 80.
            i16 victim = i16((r >> 7) % MAXIMUM_UNIT_DEFINITIONS);
            // Every ninth hit, starting with the first, has no attacker: 8 of 64.
            record_damage_statistics(h % 9 ? attacker : i16(-1), victim, 10 + r % 90, (r & 31) == 0, false, false, -1);
        }
        update_statistics();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ticks++;
    }
    state.counters["ticks_per_second"] = ticks / seconds;
    state.counters["ratio"] = ticks / seconds / 30.0;
}
BENCHMARK(statistics_ticks)->Arg(64)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
