// Fire cells: ignition by terrain type, waves of spread that weaken each
// generation, the array's 128 cells, damage on its own eighth of the ticks,
// and the same global draws on every run.
#include "world/fire_cells.h"

#include "core/game_data.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monsters.h"
#include "foundation/random.h"
#include "support/world_fixture.h"
#include "world/mesh.h"
#include "interface/observer.h"
#include "kit/data_kinds.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "support/tag_folder.h"
#include "world/ambient_sounds.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/terrain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>

namespace {

test_map fire_test_map(bool fire = true)
{
    test_map map;
    map.map_flags = fire ? MAP_ALLOWS_FIRE : 0;
    return map;
}

void fill(i32 type)
{
    for (i32 y = 0; y < get_mesh_height(); y++)
        for (i32 x = 0; x < get_mesh_width(); x++) {
            mesh_cell *cell = get_mesh_cell(x, y);
            cell->flags = u16((cell->flags & ~0xFF) | (type << 4) | type);
        }
}

void set_halves(i32 x, i32 y, i32 type02, i32 type13)
{
    mesh_cell *cell = get_mesh_cell(x, y);
    cell->flags = u16((cell->flags & ~0xFF) | (type02 << 4) | type13);
}

std::vector<fire_cell> live_fires()
{
    std::vector<fire_cell> out;
    for (i16 i = 0; i < fire_cell_data_array.high_index; i++)
        if (auto *fire = static_cast<fire_cell *>(get_data_array_element(&fire_cell_data_array, i))) out.push_back(*fire);
    return out;
}

// A fresh fire map state from a known seed (the spread timer draws).
void restart_fires(u32 seed)
{
    dispose_fire_cells();
    set_global_random_seed(seed);
    initialize_fire_cells_for_new_map();
    game_globals->game_time = 0;
}

void set_lifetime(i16 x, i16 y, i16 lifetime)
{
    for (i16 i = 0; i < fire_cell_data_array.high_index; i++) {
        auto *fire = static_cast<fire_cell *>(get_data_array_element(&fire_cell_data_array, i));
        if (fire && fire->x == x && fire->y == y) fire->lifetime = lifetime;
    }
}

// Runs ticks up to and including the first spread tick (it draws the timer and the offers).
void run_to_spread_tick()
{
    for (i32 t = 0; t < 300; t++) {
        u32 before = get_global_random_seed();
        update_fire_cells();
        game_globals->game_time++;
        if (global_draws_between(before, get_global_random_seed()) >= 3) return;
    }
    ADD_FAILURE() << "no spread tick";
}

void run_ticks(i32 ticks)
{
    for (i32 t = 0; t < ticks; t++) {
        update_fire_cells();
        game_globals->game_time++;
    }
}

TEST(FireCells, IgnitionByTerrainType)
{
    struct row {
        i32 type02, type13;
        bool fire_map;
        bool burns;
    } rows[] = {
        {0, 0, true, false}, {3, 3, true, false}, {10, 10, true, false}, {0, 3, true, false},
        {4, 4, true, true}, {5, 5, true, true}, {9, 9, true, true}, {11, 15, true, true},
        {4, 5, true, true},  // both halves certain
        {4, 4, false, false},  // no fire flag: nothing at all
    };
    for (const row &r : rows) {
        test_world world{fire_test_map(r.fire_map)};
        ASSERT_TRUE(world.loaded) << world.problem;
        for (u32 seed : {1u, 999u, 40000u}) {
            set_halves(5, 5, r.type02, r.type13);
            get_mesh_cell(5, 5)->flags &= u16(~CELL_HAS_FIRE);
            set_global_random_seed(seed);
            ignite_cell(0, NONE, 0, 5, 5);
            EXPECT_EQ(fire_cell_at(5, 5), r.burns) << r.type02 << "/" << r.type13 << " seed " << seed;
            EXPECT_EQ((get_mesh_cell(5, 5)->flags & CELL_HAS_FIRE) != 0, r.burns);
            if (!r.fire_map) EXPECT_EQ(get_global_random_seed(), seed);
            for (const fire_cell &f : live_fires()) EXPECT_EQ(f.strength, DIRECT_FIRE_STRENGTH);
            dispose_fire_cells();
            make_data_array_valid(&fire_cell_data_array);
        }
    }
}

TEST(FireCells, BurningOrBurntCellDoesNotIgniteAgainOrDraw)
{
    test_world world{fire_test_map()};
    ASSERT_TRUE(world.loaded) << world.problem;
    fill(4);
    ignite_cell(0, NONE, 0, 3, 3);
    ASSERT_TRUE(fire_cell_at(3, 3));
    u32 seed = get_global_random_seed();
    ignite_cell(0, NONE, 0, 3, 3);
    ignite_cell(0, NONE, 0, -1, 3);
    ignite_cell(0, NONE, 0, 3, 999);
    EXPECT_EQ(get_global_random_seed(), seed);
    EXPECT_EQ(live_fires().size(), 1u);
}

TEST(FireCells, SpreadWeakensEachGenerationAndStopsAtThree)
{
    test_world world{fire_test_map()};
    ASSERT_TRUE(world.loaded) << world.problem;
    fill(15);  // spreads with chance one half
    restart_fires(4242);
    ignite_cell(0, NONE, 0, 16, 16);
    set_lifetime(16, 16, 1500);  // outlives several spread ticks
    std::set<std::pair<i32, i32>> ever;
    std::set<u16> strengths;
    for (i32 t = 0; t < 2000; t++) {
        run_ticks(1);
        for (const fire_cell &f : live_fires()) {
            ever.insert({f.x, f.y});
            strengths.insert(f.strength);
            i32 d = std::abs(f.x - 16) + std::abs(f.y - 16);
            EXPECT_LE(d, 3);
            EXPECT_EQ(f.strength, u16(DIRECT_FIRE_STRENGTH - d * FIRE_STRENGTH_LOSS)) << f.x << "," << f.y;
        }
    }
    EXPECT_GT(ever.size(), 1u);  // it did spread
    EXPECT_TRUE(live_fires().empty());  // and everything burnt out
    // Burnt ground keeps its flag and never burns again.
    EXPECT_TRUE(get_mesh_cell(16, 16)->flags & CELL_HAS_FIRE);
    u32 seed = get_global_random_seed();
    ignite_cell(0, NONE, 0, 16, 16);
    EXPECT_EQ(get_global_random_seed(), seed);
}

// A cell of types 4 and 5 spreads only through its type-4 half: one chance in four.
TEST(FireCells, MixedCellSpreadsThroughItsFlammableHalf)
{
    test_world world{fire_test_map()};
    ASSERT_TRUE(world.loaded) << world.problem;
    i32 caught = 0, offered = 0;
    for (u32 seed = 1; seed <= 200; seed++) {
        restart_fires(seed);
        fill(0);
        for (i32 y = 0; y < 32; y++)
            for (i32 x = 0; x < 32; x++) get_mesh_cell(x, y)->flags &= u16(~CELL_HAS_FIRE);
        set_halves(10, 10, 5, 5);
        set_halves(11, 10, 4, 5);
        ignite_cell(0, NONE, 0, 10, 10);
        ASSERT_TRUE(fire_cell_at(10, 10));
        set_lifetime(10, 10, 1000);
        run_to_spread_tick();  // offers the neighbour unless the draw is 0xFFFF
        offered++;
        if (get_mesh_cell(11, 10)->flags & CELL_HAS_FIRE) caught++;
    }
    // 16384 / 65536 of 200, loosely.
    EXPECT_GT(caught, 25);
    EXPECT_LT(caught, 80);
    EXPECT_EQ(offered, 200);
}

TEST(FireCells, The129thFireIsNotMadeButItsCellStaysFlagged)
{
    test_world world{fire_test_map()};
    ASSERT_TRUE(world.loaded) << world.problem;
    fill(4);
    for (i32 i = 0; i < 129; i++) ignite_cell(0, NONE, 0, i16(i % 32), i16(i / 32));
    EXPECT_EQ(live_fires().size(), 128u);
    EXPECT_FALSE(fire_cell_at(0, 4));
    EXPECT_TRUE(get_mesh_cell(0, 4)->flags & CELL_HAS_FIRE);
    // Every fire still spreads without dropping a candidate (up to 4 x 128 offered).
    set_global_random_seed(5);
    run_ticks(300);
}

// A full array of fires offers more than 128 distinct neighbours in one
// spread tick: rows 0, 3, 6 and 9 burn (128 fires), so 224 cells are offered,
// the last of them (rows 8 and 10) after the 128th. Every one gets its draw,
// so cells of every offered row catch (flagged, as the array has no room).
TEST(FireCells, EveryCandidateOfAFullArrayGetsItsChance)
{
    test_world world{fire_test_map()};
    ASSERT_TRUE(world.loaded) << world.problem;
    fill(4);
    restart_fires(2024);
    for (i16 row : {0, 3, 6, 9})
        for (i16 x = 0; x < 32; x++) ignite_cell(0, NONE, 0, x, row);
    ASSERT_EQ(live_fires().size(), 128u);
    for (i16 row : {0, 3, 6, 9})
        for (i16 x = 0; x < 32; x++) set_lifetime(x, row, 1000);
    auto caught_in_row = [](i32 row) {
        i32 caught = 0;
        for (i32 x = 0; x < 32; x++) caught += (get_mesh_cell(x, row)->flags & CELL_HAS_FIRE) != 0;
        return caught;
    };
    i32 ticks = 0;
    while (ticks < 300 && caught_in_row(1) + caught_in_row(2) == 0) {
        run_ticks(1);
        ticks++;
    }
    ASSERT_LT(ticks, 300) << "no spread tick";
    i32 caught = 0;
    for (i32 row : {1, 2, 4, 5, 7, 8, 10}) {
        EXPECT_GT(caught_in_row(row), 0) << "row " << row;
        caught += caught_in_row(row);
    }
    // One chance in two for each of the 224 cells offered, loosely.
    EXPECT_GT(caught, 80);
    EXPECT_LT(caught, 144);
    for (i32 row : {11, 12}) EXPECT_EQ(caught_in_row(row), 0);
    EXPECT_EQ(live_fires().size(), 128u);
}

// With nothing to hurt, a damage pass draws once (its radius); fire i deals
// damage on the ticks whose low three bits equal i's.
TEST(FireCells, DamageOnItsOwnEighthOfTheTicks)
{
    test_world world{fire_test_map()};
    ASSERT_TRUE(world.loaded) << world.problem;
    fill(4);
    ignite_cell(0, NONE, 0, 3, 3);  // slot 0
    ignite_cell(0, NONE, 0, 20, 3);  // slot 1
    for (u32 time = 0; time < 8; time++) {
        game_globals->game_time = 16 + time;
        u32 before = get_global_random_seed();
        update_fire_cells();
        i32 draws = global_draws_between(before, get_global_random_seed());
        // A spread tick would draw the timer and the offers; these come well before it.
        EXPECT_EQ(draws, time < 2 ? 1 : 0) << time;
    }
}

TEST(FireCells, SameDrawsInTwoRuns)
{
    auto run = [] {
        test_world world{fire_test_map()};
        EXPECT_TRUE(world.loaded) << world.problem;
        fill(15);
        restart_fires(31337);
        ignite_cell(0, NONE, 0, 8, 8);
        ignite_cell(0, NONE, 0, 24, 20);
        std::vector<u32> seeds;
        for (i32 t = 0; t < 600; t++) {
            run_ticks(1);
            seeds.push_back(get_global_random_seed());
        }
        return seeds;
    };
    EXPECT_EQ(run(), run());
}

}  // namespace

// Units whose bodies fear fire re-check their ground within two cells; an
// idle one beside a new fire steps one cell away from it.
namespace {

TEST(FireCellsScare, IdleUnitBesideANewFireStepsAway)
{
    std::string markers = "marker type 3 palette_index 0 position 2304 2304 0\n"   // cell (4, 4)
                          "marker type 3 palette_index 0 position 3840 2304 0\n"   // cell (7, 4)
                          "marker type 3 palette_index 0 position 8960 2304 0\n";  // cell (17, 4): far
    test_map map = unit_map(1, 1, markers);
    map.map_flags |= MAP_ALLOWS_FIRE;
    std::vector<test_object_definition> bodies = {{"body", "gravity -2 elasticity 32 base_vitality 256\n"
                                                           "damage_modifiers 0 0 0 0 256 0 0 0 0 0 0 0 0 0 0 0\n"}};
    test_world world{map, bodies};
    ASSERT_TRUE(world.loaded) << world.problem;
    test_game game{game_kind_local};
    ASSERT_TRUE(make_test_players({0, 1}));
    std::vector<i16> units = place_test_units();
    ASSERT_EQ(units.size(), 3u);
    for (i16 u : units) {
        get_monster(u)->flags &= ~0x20u;
        ASSERT_EQ(get_monster(u)->path, NONE);
    }
    const object_data *beside = get_object(get_monster(units[0])->object);
    world_point2d from = {beside->position.x, beside->position.y};
    for (i32 x = 0; x < 32; x++)
        for (i32 y = 0; y < 32; y++) get_mesh_cell(x, y)->flags = u16(get_mesh_cell(x, y)->flags | 0x44);
    ignite_cell(0, NONE, 0, 5, 4);
    ASSERT_TRUE(fire_cell_at(5, 4));
    const monster_data *a = get_monster(units[0]), *b = get_monster(units[1]), *c = get_monster(units[2]);
    EXPECT_TRUE(a->flags & 0x20);
    EXPECT_TRUE(b->flags & 0x20);
    EXPECT_FALSE(c->flags & 0x20);
    ASSERT_EQ(a->waypoint_count, 1);
    EXPECT_EQ(a->waypoints[0].x, from.x - 512);
    EXPECT_EQ(a->waypoints[0].y, from.y);
    EXPECT_EQ(b->waypoint_count, 0);
}

}  // namespace

// The fire's sound: the loudest fire near the listener, by the 'amfi' ambient
// sound's distances, through the sound manager's callback.
namespace {

struct played_sound {
    world_point3d point;
    i16 sound;
    i32 volume;
};
std::vector<played_sound> played;

void record_play(void *manager, const world_point3d *point, i16 sound, i32 volume)
{
    EXPECT_EQ(manager, &played);
    played.push_back({*point, sound, volume});
}

kit_tag fields_tag(tag group, tag subgroup, const std::string &fields)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(fields, group, &bytes, &problem)) << problem;
    return make_kit_tag(group, "f", bytes, subgroup);
}

TEST(FireSounds, LoudestFireNearTheListenerPlaysWhileChannelsAreFree)
{
    test_map map = fire_test_map();
    map.packed_tags = {
        make_kit_tag('spri', "puff", plain_sprite_data(), 'puff', 1),
        fields_tag('lpgr', 'fire', "flags " + std::to_string(LPG_SPRITE | LPG_ENDING) +
                                       " appearance_tag 'puff' ending_base 8"),
        fields_tag('amso', 'amfi', "minimum_distance 1000 maximum_distance 3000 volume_base 200"),
    };
    test_world world{map};
    ASSERT_TRUE(world.loaded) << world.problem;
    start_local_lights_once();
    start_local_projectile_groups_once();
    start_sound_definitions_once();
    initialize_local_lights_for_new_map();
    initialize_local_projectile_groups_for_new_map();
    initialize_sound_manager_for_new_map();
    restart_fires(7);
    initialize_observer_for_new_map(NONE_TAG);
    fill(4);

    i16 channels = 0;
    played.clear();
    ignite_cell(0, NONE, 0, 4, 4);                // centre (2304, 2304)
    update_fire_sounds(&played, &channels, record_play);
    EXPECT_TRUE(played.empty());                  // no listener yet

    struct row {
        i32 x, y;      // listener
        i16 channels;  // in use before
        i32 volume;    // played, 0 none
    };
    const row rows[] = {
        {2304, 2304, 0, 200},   // within the minimum distance: full
        {4304, 2304, 0, 100},   // half way between minimum and maximum
        {5304, 2304, 0, 0},     // at the maximum: silent
        {2304, 2304, 6, 200},
        {2304, 2304, 7, 0},     // the manager has no channel to spare
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.x) + " with " + std::to_string(r.channels));
        observer_position at = {r.x, r.y, 0, 0};
        set_observer_position(&at);
        played.clear();
        channels = r.channels;
        update_fire_sounds(&played, &channels, record_play);
        ASSERT_EQ(played.size(), r.volume ? 1u : 0u);
        if (!r.volume) continue;
        EXPECT_EQ(channels, r.channels + 1);
        EXPECT_EQ(played[0].volume, r.volume);
        EXPECT_EQ(played[0].sound, get_definition_index(&ambient_sound_group, 'amfi'));
        EXPECT_EQ(played[0].point.x, 2304);
        EXPECT_EQ(played[0].point.z, mesh_height_at_point(2304, 2304, HEIGHT_MODE_GROUND));
    }

    // A nearer fire is the louder one; a dying one fades with its ending.
    ignite_cell(0, NONE, 0, 10, 4);               // centre (5376, 2304)
    observer_position at = {5000, 2304, 0, 0};
    set_observer_position(&at);
    played.clear();
    channels = 0;
    update_fire_sounds(&played, &channels, record_play);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].point.x, 5376);
    EXPECT_EQ(played[0].volume, 200);
    for (i16 i = 0; i < fire_cell_data_array.high_index; i++) {
        auto *fire = static_cast<fire_cell *>(get_data_array_element(&fire_cell_data_array, i));
        if (!fire || fire->x != 10) continue;
        stop_local_projectile_group(fire->flame_group);
        update_local_projectile_group_state(fire->flame_group, 4);  // half its ending of 8
    }
    played.clear();
    update_fire_sounds(&played, &channels, record_play);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].volume, 100);

    dispose_sound_manager();
    dispose_local_projectile_groups();
    dispose_local_lights();
}

}  // namespace
