// One tick of 400 demo soldiers' skeletal animation: half walk by the
// distance their objects move, the others play time-mode states (idle,
// attacks with key-frame events, taunts) and every 20 ticks each is sent to
// another state, so blends are always running. The "ratio" counter is ticks
// per second over the 30 that real time needs: how many times the work fits
// in the 33 ms of a tick.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_map.h"
#include "foundation/data_arrays.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "world/objects.h"

namespace {

constexpr i32 SOLDIERS = 400;
// Slots of the demo soldier's states.
constexpr i16 walk_state = 3;
constexpr i16 time_states[] = {0, 21, 22, 24, 25, 8};

kit_tag demo_tag(tag group, const char *name, tag subgroup, const char *file, bool model)
{
    kit_tag result = make_kit_tag(group, name, {}, subgroup, 1);
    std::vector<u8> source;
    std::string problem;
    if (!kit_read_whole_file(std::string(KEST_SOURCE_DIR) + "/content/models/" + file, &source)) return result;
    const std::string text(source.begin(), source.end());
    if (model) kit_build_model_text(text, &result.data, &problem);
    else kit_build_animations_text(text, &result.data, &problem);
    return result;
}

void animate_soldiers(benchmark::State &state)
{
    bench_map map;
    if (!write_bench_map(&map, "size 4 4\n",
            {demo_tag('skmd', "soldier", 'dsol', "soldier.model", true),
                demo_tag('skan', "soldier moves", 'dsoa', "soldier.animations", false)}) ||
        !load_bench_map()) {
        state.SkipWithError("the bench map did not load");
        return;
    }
    initialize_objects();
    allocate_data_array(&skeletal_animation_data_array);
    initialize_skelmodels();
    initialize_objects_for_new_map();
    make_data_array_valid(&skeletal_animation_data_array);
    initialize_skelmodels_for_new_map();
    const i16 soldier = get_definition_index(&skeletal_model_definitions, 'dsol');
    if (!definition_is_ready(&skeletal_model_definitions, soldier)) {
        state.SkipWithError("the demo soldier did not load");
        return;
    }
    std::vector<i16> objects;
    for (i32 i = 0; i < SOLDIERS; i++) {
        object_creation creation = {};
        creation.flags = OBJECT_CREATION_MODEL_BASED;
        creation.definition_index = NONE;
        creation.kind = object_kind_unit;
        creation.owner_index = NONE;
        creation.scale = 256;
        creation.position = {2048 + (i % 20) * 2500, 2048 + (i / 20) * 2500, 0};
        creation.collection = 0xFFFF;
        creation.slot = NONE;
        creation.model_definition = soldier;
        const i16 object = new_object(&creation);
        if (object == NONE) {
            state.SkipWithError("no room for the soldiers");
            return;
        }
        objects.push_back(object);
        set_skelmodel_animation(get_object(object)->model_instance, i % 2 ? walk_state : time_states[i % 6],
            SKELMODEL_RATE_ONE, 0);
    }
    i32 tick = 0;
    for (auto _ : state) {
        for (i32 i = 0; i < SOLDIERS; i++) {
            object_data *object = get_object(objects[std::size_t(i)]);
            const i16 instance = object->model_instance;
            if (i % 2) {
                object->position.x += (tick & 64) ? -24 : 24;
                object->facing = angle(object->facing + 256);
            }
            if ((tick + i) % 20 == 0)
                set_skelmodel_animation(instance, i % 2 ? walk_state : time_states[(tick / 20 + i) % 6],
                    SKELMODEL_RATE_ONE, 0);
            benchmark::DoNotOptimize(animate_skelmodel(instance));
        }
        tick++;
    }
    state.counters["ratio"] = benchmark::Counter(double(state.iterations()) / 30.0, benchmark::Counter::kIsRate);
    dispose_skelmodels();
    dispose_skeletal_animations();
    dispose_objects();
}
BENCHMARK(animate_soldiers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
