// Building the entry-point cache over a base file of 512 maps (each mesh header
// read) and filling the New screen's map list from it (filtered, sorted by
// level). "frames_per_33ms" is how many such builds and fills fit in one
// frame's time: at least 1 keeps the menu from stalling when it opens.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "interface/game_preferences.h"
#include "interface/map_list.h"
#include "support/dialog_fixture.h"
#include "support/test_map.h"

namespace {

constexpr i32 MAP_COUNT = 512;

tag map_code(i32 n)
{
    return make_tag('m', char('a' + n / 260 % 26), char('a' + n / 26 % 10), char('a' + n % 26));
}

void cache_and_fill(benchmark::State &state)
{
    auto fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{});
    std::string error;
    std::vector<kit_tag> maps;
    std::vector<kit_entry_point> entries;
    const kit_tag model = make_test_mesh_tag('mdl ', "model", "header map_flags 0x110000\n", &error);
    for (i32 n = 0; n < MAP_COUNT && !model.data.empty(); n++) {
        kit_tag map = model;
        map.subgroup_tag = map_code(n);
        map.name = "map " + std::to_string(n);
        maps.push_back(map);
        // Levels in shuffled order, so that the list's sorted insertion works.
        entries.push_back({map.subgroup_tag, std::to_string(100 + (n * 37) % MAP_COUNT) + " Map", 0, 0});
    }
    bool ready = !maps.empty() && fixture->mounted &&
                 fixture->folder->write_monolithic("tags/large.tag", 3, maps, &error, entries) &&
                 fixture->folder->write_local({make_dialog_tag('bnch', "rectangle top 0 left 0 bottom 480 right 640\n"
                                                                       "item 'lstm' id 666 top 10 left 10 bottom 470 "
                                                                       "right 400\n")},
                     &error) &&
                 fixture->folder->mount();
    dialog *window = ready ? new_dialog('bnch', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND) : nullptr;
    if (!window) {
        state.SkipWithError(("no fixture: " + error).c_str());
        fixture.reset();
        return;
    }
    load_game_preferences();
    for (i32 n = 0; n < MAP_COUNT; n += 2) add_unlocked_level(map_code(n));
    i32 rows = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        build_entry_point_cache();
        rows = fill_map_list(window, 666, MAP_CAMPAIGN_LEVEL, map_code(7), true, false);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["frames_per_33ms"] = per_frame > 0 ? (1.0 / 30.0) / per_frame : 0;
    state.counters["rows"] = rows;
    if (get_entry_point_count() != MAP_COUNT) state.SkipWithError("not every map was cached");
    dispose_entry_point_cache();
    dispose_all_dialogs();
    fixture.reset();
}
BENCHMARK(cache_and_fill)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
