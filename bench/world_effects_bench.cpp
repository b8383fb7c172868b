// The world effects' share of a tick against the 30 ticks a second the game
// runs: 128 burning cells that spread, 16 running mesh effects and the wind,
// on a 4 x 4-block fire map. The counter "ticks_per_second" is that figure.
// And the particles' share of a drawn frame against 60 frames a second: 1024
// groups holding 10240 particles between them, advanced by one tick a frame
// ("frames_per_second").
#include <benchmark/benchmark.h>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "kit/data_kinds.h"
#include "render/frame.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/world_internal.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/fire_cells.h"
#include "world/mesh.h"
#include "world/mesh_effects.h"
#include "world/wind.h"

#include <memory>

namespace {

// Times two loads on small maps whose tags are built in memory from field text. One benchmark
// advances mesh effects, fires and wind by a game tick per iteration; the other draws particle
// groups, one frame per iteration. Each loads its world, sets up the modules it needs, fills them
// to their maximum and only then enters the timed loop. Fixed random seeds are set before the load
// is created. The counters are plain iteration rates, to be held against 30 ticks or 60 frames a
// second.
kit_tag fields_tag(tag group, tag subgroup, const char *name, const std::string &fields)
{
    std::vector<u8> bytes;
    std::string problem;
    kit_build_fields_text(fields, group, &bytes, &problem);
    return make_kit_tag(group, name, bytes, subgroup);
}

void world_effects_tick(benchmark::State &state)
{
    test_map map;
    map.width_blocks = map.height_blocks = 4;
    map.map_flags = MAP_ALLOWS_FIRE;
    map.packed_tags = {
        fields_tag('meef', 'bump', "bump", "amplitude 200 radius 2048 falloff 64 speed 16 camera_shake_kind -1"),
        fields_tag('wind', 'gust', "gust", "base_gust_interval 5 random_gust_interval 10 approach_step 8"
                                          " base_wind 256 0 0 random_range 1024 1024 256"),
    };
    test_world world{map};
    if (!world.loaded) {
        state.SkipWithError("the map could not be built");
        return;
    }
    static bool started = false;
    // The benchmark library may call this function several times while it settles on an iteration
    // count. The flag limits the initializers to the first call, while the setup for a new map
    // below happens on each one.
    if (!started) {
        initialize_wind();
        initialize_mesh_effects();
        started = true;
    }
    initialize_mesh_effects_for_new_map();
    i16 bump = get_definition_index(&mesh_effect_definitions, 'bump');
    load_wind('gust');
    for (i32 y = 0; y < get_mesh_height(); y++)
        for (i32 x = 0; x < get_mesh_width(); x++) {
            mesh_cell *cell = get_mesh_cell(x, y);
            // Only the low byte is replaced and the high byte is kept, so 0x1234 becomes 0x12FF.
            cell->flags = u16((cell->flags & ~0xFF) | 0xFF);  // type 15: burns and spreads
        }
    set_global_random_seed(99);
    // 128 fires in a loose grid that never burn out.
    for (i32 i = 0; i < MAXIMUM_FIRE_CELLS; i++) ignite_cell(0, NONE, 0, i16(4 + (i % 16) * 7), i16(4 + (i / 16) * 14));
    // The array is walked by index up to its high mark, and slots that yield no element are
    // skipped. 32767 is the largest value an i16 can hold.
    for (i16 i = 0; i < fire_cell_data_array.high_index; i++)
        if (auto *fire = static_cast<fire_cell *>(get_data_array_element(&fire_cell_data_array, i)))
            fire->lifetime = 32767;
    i32 at = 0;
    for (auto _ : state) {
        // Replaces effects that have ended, so each tick updates the full number; the cost of
        // creating them is part of the measured time.
        while (mesh_effect_data_array.count < MAXIMUM_MESH_EFFECTS) {
            // 37 shares no factor with 120, so all 120 values come up before one repeats. From 0
            // the next is 37, which places an effect at cell 41, 97; then 74 gives cell 78, 84.
            at = (at + 37) % 120;
            new_mesh_effect(bump, (4 + at) * 512, (60 + at % 50) * 512);
        }
        update_mesh_effects();
        update_fire_cells();
        update_wind();
        // Nothing else in this loop moves the clock, so it is advanced by hand, one tick per
        // iteration.
        game_globals->game_time++;
    }
    state.counters["ticks_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    dispose_mesh_effects();
    dispose_wind();
}

void local_projectile_groups_frame(benchmark::State &state)
{
    test_map map;
    map.width_blocks = map.height_blocks = 4;
    const u32 flags = LPG_SPRITE | LPG_AGE_WITH_LIFE | LPG_WIND;
    // The three group kinds share the 'puff' sprite and the same flags but differ in physics:
    // 'lini' names the 'line' tag, 'gasy' names 'gas_', and 'smok' names none. The frame therefore
    // mixes three kinds of motion.
    map.packed_tags = {
        make_kit_tag('spri', "puff", plain_sprite_data(), 'puff', 1),
        fields_tag('phys', 'line', "line", "kind 0"),
        fields_tag('phys', 'gas_', "gas", "kind 5"),
        fields_tag('lpgr', 'smok', "smoke", "flags " + std::to_string(flags) +
                                              " appearance_tag 'puff' target_count_base 10 speed_base 65536"
                                              " speed_range 65536 life_base 40 life_range 40"),
        fields_tag('lpgr', 'lini', "linear", "flags " + std::to_string(flags) +
                                               " appearance_tag 'puff' physics_tag 'line' target_count_base 10"
                                               " speed_base 64 life_base 40 life_range 40"),
        fields_tag('lpgr', 'gasy', "gassy", "flags " + std::to_string(flags) +
                                              " appearance_tag 'puff' physics_tag 'gas_' target_count_base 10"
                                              " speed_base 64 life_base 40 life_range 40"),
    };
    test_world world{map};
    if (!world.loaded) {
        state.SkipWithError("the map could not be built");
        return;
    }
    static bool started = false;
    if (!started) {
        initialize_local_lights();
        initialize_local_projectile_groups();
        started = true;
    }
    initialize_local_lights_for_new_map();
    initialize_local_projectile_groups_for_new_map();
    const tag kinds[] = {'smok', 'lini', 'gasy'};
    set_local_random_seed(5);
    for (i32 i = 0; i < MAXIMUM_LOCAL_PROJECTILE_GROUPS; i++) {
        local_projectile_group_spec spec = {};
        // The kinds take turns, so 1024 groups split into 342 of 'smok' and 341 of each of the
        // others.
        spec.definition = get_definition_index(&local_projectile_group_definitions, kinds[i % 3]);
        // 32 groups a row, 3 cells apart both ways, so group 33 stands at cell 7, 7.
        spec.point = {(4 + (i % 32) * 3) * 512, (4 + (i / 32) * 3) * 512, 256};
        spec.followed_object = spec.copied_object = NONE;
        spec.opacity = 0xFFFF;
        new_local_projectile_group(&spec);
    }
    // 1024 groups of 10 make 10240. With fewer particles the frame rate would look better than the
    // full load allows.
    if (local_projectile_data_array.count != MAXIMUM_LOCAL_PROJECTILES) {
        state.SkipWithError("the groups did not make their particles");
        return;
    }
    render_view view = {};
    // Each draw also advances the particles, here by one tick.
    view.ticks_covered = 1;
    for (auto _ : state) draw_local_projectile_groups(&view);
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Read after the timed loop, so it shows how many particles were still there at the end.
    state.counters["particles"] = double(local_projectile_data_array.count);
    dispose_local_projectile_groups();
    dispose_local_lights();
}

}  // namespace

BENCHMARK(world_effects_tick);
BENCHMARK(local_projectile_groups_frame);

BENCHMARK_MAIN();
