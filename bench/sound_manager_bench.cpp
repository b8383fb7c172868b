// One update of the sound manager on a busy map: five ordinary channels
// playing, 64 sound sources around the listener (their ramps running), the
// map's ambient and a field of burning cells walked for the fire's sound.
// The "frame_budget" counter is the 33 ms of a frame over the time one
// update took: how many updates would fit in a frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "interface/observer.h"
#include "kit/data_kinds.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "sound/sound_sources.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/world_fixture.h"
#include "world/markers.h"

namespace {

// Builds a small map and its sound tags from text, loads them and times one manager update per
// iteration. The tags made by built are packed into the map by busy_map, and sound_manager_update
// then makes the marker objects, places the listener and fills the ordinary channels before the
// loop starts. Between updates the loop frees the channels that play anything but the long sound,
// so the load stays alike from one iteration to the next.
constexpr i32 CENTRE = 16384;

// The group picks the text format: 'soun' goes to the sound builder and other groups to the field
// builder. The tag's name is spelled from the subgroup's four bytes, high byte first, so 'bsr1'
// becomes "bench bsr1".
kit_tag built(tag group, tag subgroup, const std::string &source)
{
    std::vector<u8> data;
    std::string problem;
    if (group == 'soun') kit_build_sound_text(source, &data, &problem);
    else kit_build_fields_text(source, group, &data, &problem);
    return make_kit_tag(group, std::string("bench ") + char(subgroup >> 24) + char(subgroup >> 16) + char(subgroup >> 8) +
                                   char(subgroup), data, subgroup);
}

test_map busy_map()
{
    test_map map;
    map.width_blocks = map.height_blocks = 2;
    map.map_flags = 0x01000000;  // fire burns here
    // The markers' palette_index counts these palette lines from 0, so their order decides which
    // source definition a marker gets.
    map.mesh_lines = "header ambient_sound_tag 'bmap'\n"
                     "palette type 5 definition_tag 'bsr1' network_game_type_mask 0xFFFFFFFF\n"
                     "palette type 5 definition_tag 'bsr2' network_game_type_mask 0xFFFFFFFF\n";
    // Eight markers to a row, 2048 apart, starting at 16384 - 8192 = 8192: marker 0 stands at
    // (8192, 8192) and marker 9 at (10240, 10240). Even ones use 'bsr1' and odd ones 'bsr2'.
    for (i32 i = 0; i < MAXIMUM_SOUND_SOURCES; i++)
        map.mesh_lines += "marker type 5 palette_index " + std::to_string(i % 2) + " position " +
                          std::to_string(CENTRE - 8192 + (i % 8) * 2048) + " " +
                          std::to_string(CENTRE - 8192 + (i / 8) * 2048) + " 0\n";
    const std::string loop = "loudness_class 0\npermutation seconds 1\nnoise 0.4 5\n";
    // Of the two source definitions only 'bsr1' names a one-shot, so the one-shots come from the
    // even markers.
    map.packed_tags = {
        built('soun', 'blp1', loop),
        built('soun', 'blp2', loop),
        built('soun', 'bone', "loudness_class 1\npermutation seconds 0.2\nsine 900 0.4\n"),
        built('soun', 'bbus', "flags 2 loudness_class 2\npermutation seconds 10\nsine 300 0.4\n"),
        built('amso', 'bsr1', "minimum_distance 2048 maximum_distance 12288 loop_sound_tag 'blp1' "
                              "one_shot_sound_tag 'bone' one_shot_period_base 10 one_shot_period_range 10"),
        built('amso', 'bsr2', "minimum_distance 2048 maximum_distance 12288 loop_sound_tag 'blp2'"),
        built('amso', 'bmap', "loop_sound_tag 'blp1'"),
        built('amso', 'amfi', "minimum_distance 2048 maximum_distance 6144 volume_base 160 loop_sound_tag 'blp2'"),
    };
    return map;
}

void sound_manager_update(benchmark::State &state)
{
    test_game game{game_kind_local};
    start_sound_definitions_once();
    set_sound_manager_channels_mode(sound_channels_stepped);
    initialize_sound_manager_for_new_map();
    set_sound_manager_channels_mode(sound_channels_running);
    if (!sound_manager_is_active()) {
        state.SkipWithError("no sound device");
        return;
    }
    auto world = std::make_unique<test_world>(busy_map());
    if (!world->loaded) {
        state.SkipWithError(world->problem.c_str());
        return;
    }
    initialize_markers_for_new_map();
    create_marker_objects();
    initialize_observer_for_new_map(NONE_TAG);
    const observer_position at = {CENTRE, CENTRE, 0, 0};
    set_observer_position(&at);
    // A burning field in the listener's corner of the map.
    std::vector<std::string> rows(8, std::string(16, 'f'));
    draw_cells(28, 28, rows);
    const i16 busy = get_definition_index(&sound_definitions, 'bbus');
    // This sound lasts ten seconds, against 0.2 for the one-shot, and the loop below spares the
    // channels that play it.
    for (i32 i = 0; i < SOUND_ORDINARY_CHANNELS; i++) play_sound(busy, NONE, nullptr, 256);
    marker_iterator it;
    // Only the type is filtered here; the other two criteria accept any marker.
    initialize_marker_iterator(&it, SOUND_SOURCE_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    while (marker_data *marker = get_next_marker(&it)) set_sound_source_volume(marker->identifier, 128, 30000);

    double seconds = 0;
    for (auto _ : state) {
        game.real_time_counter++;
        const auto start = std::chrono::steady_clock::now();
        update_sound_manager(1);
        // The time is taken before the channels are freed, so that work is not counted.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The one-shots end at once, so that each update chooses channels again.
        for (i16 c = 0; c < SOUND_ORDINARY_CHANNELS; c++)
            if (get_sound_channel(c)->sound != busy) free_sound_channel(c);
    }
    // For example, 1000 updates in 0.01 s give 0.033 * 1000 / 0.01 = 3300.
    state.counters["frame_budget"] = seconds > 0 ? 0.033 * double(state.iterations()) / seconds : 0;
    // The manager is reset while the world's sound definitions are still loaded; the world goes
    // only afterwards.
    initialize_sound_manager_for_new_map();
    world.reset();
}
BENCHMARK(sound_manager_update)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
