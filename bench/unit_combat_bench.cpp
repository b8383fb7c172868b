// Units in battle at army size: 400 units in two armies of 200 drawn up eight
// cells apart on a kit-built 128 x 128-cell map, half archers and half
// grenadiers, finding targets, lining up and shooting, their projectiles and
// explosions flying. "ratio" is ticks per second of units, projectiles and
// explosions over the 30 a second of real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "support/projectile_fixture.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monster_attacks.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/explosions.h"

namespace {

i64 shots = 0;
void count_shot(const projectile_spec *) { shots++; }

void BM_unit_combat(benchmark::State &state)
{
    std::string markers;
    for (i32 row = 0; row < 10; row++) markers += unit_marker_row(0, 20, 40 * 512, (40 + row) * 512, 0x4000);
    for (i32 row = 0; row < 10; row++) markers += unit_marker_row(1, 20, 40 * 512, (58 + row) * 512, 0xC000);
    test_map map = unit_map(4, 4, markers);
    std::string problem;
    if (!build_projectile_tags({{'proj', 'arro', "object_tag 'obaa' speed_scale_base 256 damage_base_amount 5\n"},
                                   {'proj', 'gren', "object_tag 'obaa' speed_scale_base 256 damage_base_amount 20 "
                                                    "damage_flags 0x2 damage_base_radius 512\n"}},
            &map.packed_tags, &problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    test_world world{map, unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    start_projectile_modules();
    test_game game{game_kind_local};
    set_global_random_seed(0xC0BA);
    std::vector<i16> placed = place_test_units();
    if (placed.size() != 400) {
        stop_projectile_modules();
        state.SkipWithError("the map did not place 200 and 200 units");
        return;
    }
    // The one test kind carries a bow (attack 0) and grenades (attack 1): the
    // grenades serve beyond the bow's reach and while grenades are left.
    monster_definition *kind = get_monster_definition(get_monster(placed[0])->definition_index);
    kind->search_range = 12 * 512;
    kind->attack_count = 2;
    monster_attack &bow = kind->attacks[0], &grenade = kind->attacks[1];
    bow.flags = 0x200 | 0x8;
    bow.minimum_range = 512;
    bow.maximum_range = 6144;
    bow.shot_speed = 128;
    bow.recovery_ticks = 30;
    bow.projectile_index = get_definition_index(&projectile_definitions, 'arro');
    grenade.flags = 0x200 | 0x10 | 0x400;
    grenade.minimum_range = 1536;
    grenade.maximum_range = 8192;
    grenade.shot_speed = 128;
    grenade.recovery_ticks = 60;
    grenade.projectile_index = get_definition_index(&projectile_definitions, 'gren');
    for (i16 index : placed) {
        monster_data *monster = get_monster(index);
        monster->speed = 64;
        monster->ammunition = 4;
    }
    shots = 0;
    set_stand_in_projectile_observer(count_shot);

    i64 ticks = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        update_projectiles();
        update_monsters();
        update_explosions();
        game.game_time++;
        ticks++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    set_stand_in_projectile_observer(nullptr);
    i32 fighting = 0;
    for (i16 index : placed)
        if (const monster_data *monster = get_monster(index); monster && (monster->flags & MONSTER_FLAG_HAS_TARGET)) fighting++;
    state.counters["fighting_at_end"] = fighting;
    state.counters["shots"] = double(shots);
    state.counters["ticks_per_second"] = seconds > 0 ? double(ticks) / seconds : 0;
    state.counters["ratio"] = seconds > 0 ? double(ticks) / seconds / 30.0 : 0;
    stop_projectile_modules();
}
BENCHMARK(BM_unit_combat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
