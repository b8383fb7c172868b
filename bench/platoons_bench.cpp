// Platoons, legions and leaders at army size: 400 units of two teams, four
// platoons of four squads each, four legions of two groups and two leaders,
// all run by the map-action engine as a game does every 8 ticks (the units
// themselves stand still). "ratio" is engine runs per second against the
// 3.75 a second that real time needs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/alliances.h"
#include "core/game_data.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"

namespace {

// Writes a 'subj' parameter line naming `count` consecutive units, with unit n written as 1000 +
// n: unit_list(197, 3) gives "param 'subj' 2 1197 1198 1199". The 2 is not a length, since it
// stays the same for squads of 12, groups of 25 and a leader's 3 units.
std::string unit_list(i32 first, i32 count)
{
    std::string text = "param 'subj' 2";
    for (i32 i = 0; i < count; i++) text += " " + std::to_string(1000 + first + i);
    return text + "\n";
}

// Team 0 holds units 0..199 in the west, team 1 units 200..399 in the east.
std::string army_script()
{
    // The benchmark later looks actions up by their place in this text, so adding, dropping or
    // reordering actions here means changing those lookups too.
    std::string script;
    for (i32 p = 0; p < 4; p++) {
        const std::string name = "platoon " + std::to_string(p);
        // A platoon takes 48 units, four squads of 12, so the four start at units 0, 48, 200 and
        // 248. That leaves 96..199 and 296..399 for the legions and leaders.
        const i32 first = (p < 2 ? 0 : 200) + 48 * (p % 2);
        const i32 y = 20000 + 30000 * (p % 2);
        // The platoon names its move, scout and squad actions before they appear in the text, so
        // the names built here must match the ones given to those actions below.
        script += "action \"" + name + "\" 'plat' mode 3 initially_active\nparam 'stat' 3 \"" + name + " move\" \"" +
                  name + " scout\"\nparam 'init' 3";
        for (i32 s = 0; s < 4; s++) script += " \"" + name + " squad " + std::to_string(s) + "\"";
        script += "\nparam 'cent' 13 0 0\nparam 'faci' 4 0\n";
        // Platoons p and p + 2 share a y, so opposing routes have a point in common: platoons 0
        // and 2 both go to (60000, 20000).
        const std::string path = p < 2 ? "param 'wayp' 13 20000 " + std::to_string(y) + " 60000 " + std::to_string(y) +
                                             " 40000 " + std::to_string(y + 10000) + "\n"
                                       : "param 'wayp' 13 100000 " + std::to_string(y) + " 60000 " +
                                             std::to_string(y) + " 80000 " + std::to_string(y + 10000) + "\n";
        script += "action \"" + name + " move\" 'plmo'\n" + path + "param 'loop' 2\nparam 'prtn' 2\nparam 'spac' 6 2048\n"
                  "param 'radi' 6 4096 16384\n";
        script += "action \"" + name + " scout\" 'plsc'\n" + path + "param 'loop' 2\nparam 'radi' 6 4096 20000\n";
        // The squad centres are 1024 apart and balanced around zero: -1536, -512, 512 and 1536.
        for (i32 s = 0; s < 4; s++)
            script += "action \"" + name + " squad " + std::to_string(s) + "\" 'squa'\n" + unit_list(first + 12 * s, 12) +
                      "param 'cent' 13 " + std::to_string(1024 * s - 1536) + " 0\nparam 'form' 5 0\n";
    }
    for (i32 l = 0; l < 4; l++) {
        const std::string name = "legion " + std::to_string(l);
        // The legions start at units 96, 146, 296 and 346, each with two groups of 25.
        const i32 first = (l < 2 ? 96 : 296) + 50 * (l % 2);
        const i32 y = 35000 + 40000 * (l % 2);
        const std::string line = l < 2 ? "param 'line' 13 20000 " + std::to_string(y) + " 60000 " + std::to_string(y)
                                       : "param 'line' 13 100000 " + std::to_string(y) + " 60000 " + std::to_string(y);
        // `l ^ 1` pairs legion 0 with 1 and 2 with 3, so each legion's ally is on its own team.
        script += "action \"" + name + "\" 'legi' mode 3 initially_active\n" + line +
                  "\nparam 'coun' 5 2\nparam 'grun' 3 \"" + name + " a\" \"" + name + " b\"\n"
                  "param 'grce' 13 0 0 0 3072\nparam 'grfa' 4 0 0\nparam 'grfo' 5 0 0\nparam 'grgd' 5 -1 0\n"
                  "param 'alli' 3 \"legion " + std::to_string(l ^ 1) + "\"\n";
        script += "action \"" + name + " a\" none\n" + unit_list(first, 25);
        script += "action \"" + name + " b\" none\n" + unit_list(first + 25, 25);
    }
    for (i32 g = 0; g < 2; g++) {
        // Units 196 and 396 lead the three units after them, which uses up the last four of each
        // team's 200.
        const i32 first = g == 0 ? 196 : 396;
        script += "action \"leader " + std::to_string(g) + "\" 'lead' mode 3 initially_active\n" + unit_list(first + 1, 3) +
                  "param 'lead' 2 " + std::to_string(1000 + first) + "\nparam 'mira' 6 512\nparam 'dera' 6 1024\n"
                  "param 'mara' 6 4096\nparam 'type' 5 0\nparam 'wayp' 13 60000 60000 20000 100000\n";
    }
    return script;
}

void BM_platoons_legions_and_leaders(benchmark::State &state)
{
    std::string markers;
    // Team 0's ten rows of 20 are written first, because the script counts on units 0..199 being
    // that team's.
    for (i32 team = 0; team < 2; team++)
        for (i32 row = 0; row < 10; row++)
            markers += unit_marker_row(i16(team), 20, team == 0 ? 10000 : 100000, 10000 + 2048 * row);
    test_game game{game_kind_local};
    test_world world{unit_map(8, 8, markers + army_script()), unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    // The library may call this function several times while it settles on an iteration count, so
    // the alliances and the random seed are set afresh on each call.
    clear_alliances();
    set_global_random_seed(0xBE4C);
    if (place_test_units().size() != 400) {
        state.SkipWithError("the map did not place 400 units");
        return;
    }
    initialize_spatial_groups();
    initialize_spatial_groups_for_new_map();
    i64 runs = 0;
    u32 time = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        game.game_time = time;
        map_actions_update();
        // The engine sees ticks 0, 3, 11, 19 and so on: after the first, each is 3 past a multiple
        // of 8.
        time = time == 0 ? 3 : time + 8;
        runs++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // A figure is worth something only when the armies formed up.
    map_action_parameter_reference squads;
    // Each platoon writes seven actions (itself, move, scout and four squads), so the first legion
    // is action 28, counting from 0.
    const i16 legion = find_map_action_by_identifier(0x8000 + 4 * 7);
    if (!map_action_find_parameter(&squads, scripted_action(0), 0, '#squ', parameter_actions) || squads.count != 4 ||
        !map_action_has_flag(legion, '#glo', parameter_bytes))
        state.SkipWithError("the platoons or legions did not form");
    // 3.75 is 30 ticks a second divided by 8. For example, 750 runs in 2 seconds are 375 a second,
    // a ratio of 100.
    state.counters["ratio"] = seconds > 0 ? double(runs) / seconds / 3.75 : 0;
}
BENCHMARK(BM_platoons_legions_and_leaders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
