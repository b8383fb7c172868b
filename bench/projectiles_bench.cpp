// One tick of projectiles and explosions: 2,000 arrows in flight (those that
// land are fired again) and 20 explosions started each tick among 300 units
// and 300 scenery objects on a 128 × 128-cell map; "ratio" is ticks per
// second over the 30 that real time needs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "foundation/random.h"
#include "support/projectile_fixture.h"
#include "support/unit_fakes.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/explosions.h"
#include "world/objects.h"

namespace {

constexpr i32 MAP_SIZE = 128 * 512;

void BM_projectiles_and_explosions(benchmark::State &state)
{
    test_map map{4, 4, 0, 0, "rect 40 40 60 60 ground 600\n"};
    std::string problem;
    // The projectile tags are packed into the map before the world is built from it; the 'arow'
    // definition looked up further down is the one made here.
    if (!build_projectile_tags({{'proj', 'arow', "object_tag 'obaa' flags 0x300 speed_scale_base 256 "
                                                 "contact_detonation_chance 0 damage_type 0 damage_base_amount 5"}},
            &map.packed_tags, &problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    test_world world{map, {{"arrow", "gravity -2 elasticity 0 base_vitality 10\n"},
                              {"thing", "base_vitality 30000 damage_modifiers 256 256 256 256 256 256 256 256 256 "
                                        "256 256 256 256 256 256 256\n"}}};
    if (!world.loaded) {
        state.SkipWithError(world.problem.c_str());
        return;
    }
    // The failure returns above come before this call, so only the path that reaches the end has
    // modules to stop.
    start_projectile_modules();
    set_global_random_seed(2024);
    const i16 arrow = get_definition_index(&projectile_definitions, 'arow');
    const i16 thing = world.object_definition_index("thing");
    // The multiplication must come before the division, as 63 / 65 alone is 0 in integers and
    // would put every point at 1000. A draw of 65000 gives 1000 + 63000 = 64000. Braces evaluate
    // left to right, so x always takes the earlier draw.
    auto random_point = [] { return world_point3d{1000 + global_random() * 63 / 65, 1000 + global_random() * 63 / 65, 0}; };
    for (i32 i = 0; i < 600; i++) {
        world_point3d at = random_point();
        object_creation creation = test_object_creation(thing, at.x, at.y, 0);
        creation.kind = i < 300 ? object_kind_unit : object_kind_scenery_other;
        i16 monster = NONE;
        if (i < 300) {
            monster = add_fake_monster(add_fake_monster_definition(1, 1, 30000), 0);
            // Unit and object refer to each other: the object needs its owner's index when it is
            // created, while the monster can be given its object only once that exists.
            creation.owner_index = monster;
        }
        i16 object = new_object(&creation);
        object_data *o = get_object(object);
        o->radius = 64;
        o->upper_extent = 200;
        o->flags &= ~OBJECT_HIDDEN;
        if (monster != NONE) get_monster(monster)->object = object;
    }
    auto fire = [&] {
        projectile_spec spec = {};
        spec.definition = arrow;
        spec.position = random_point();
        spec.position.z = 400;
        // The remainder is made an i32 before 60 is taken off, so the speeds run from -60 to 59: a
        // remainder of 10 gives -50.
        spec.velocity = {i16(i32(global_random() % 120) - 60), i16(i32(global_random() % 120) - 60), 60};
        // The zero-filled spec would otherwise hold index 0 in these fields, and 0 is a real slot
        // in the object table.
        spec.owner = spec.source_projectile = spec.source_object = spec.target = NONE;
        return new_projectile(&spec);
    };
    for (i32 i = 0; i < 2000; i++) fire();
    damage_definition blast = {1, DAMAGE_AREA, 1, 0, 1024, 0, 256, 100};

    i64 ticks = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The blasts are set off before the updates, so each tick's update already has them to
        // work on. Refilling and clearing up below also fall within the measured time.
        for (i32 e = 0; e < 20; e++) {
            damage_origin origin = {};
            origin.attacker = NONE;
            origin.point = random_point();
            inflict_damage(NONE, &blast, &origin);
        }
        update_projectiles();
        update_explosions();
        // Landed arrows are picked up and fired again.
        for (i32 missing = 2000 - projectile_data_array.count; missing > 0; missing--) fire();
        // Without this sweep the items left by landed arrows would pile up from tick to tick. An
        // empty slot gives a null object, so that is tested before the kind.
        for (i16 o = 0; o < object_data_array.high_index; o++)
            if (object_data *object = get_object(o); object && object->kind == object_kind_projectile_item) delete_object(o);
        ticks++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["ratio"] = seconds > 0 ? double(ticks) / seconds / 30.0 : 0;
    // This is read after the last refill, so a figure below 2000 means some calls of `fire` made
    // no projectile. It must be read before the modules stop.
    state.counters["in_flight"] = projectile_data_array.count;
    stop_projectile_modules();
}
BENCHMARK(BM_projectiles_and_explosions)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
