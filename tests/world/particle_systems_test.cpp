#include <gtest/gtest.h>

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "map_actions/map_actions.h"
#include "render/frame.h"
#include "render/sprite_drawing.h"
#include "world/sprites.h"
#include "support/demo_valley.h"
#include "support/map_action_builder.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/mesh.h"
#include "world/particle_systems.h"
#include "render/particle_system_drawing.h"

#include <memory>
#include <string>

namespace {

// Phase 0: off 3 ticks, density 1000, on 5; phase 1: off 2, density 3000, on 8.
// Turning off takes the off time of the phase that ends.
const std::string rhythm = "sprite_tag 'drop' maximum_particle_count 100\n"
                           "west_density 256 east_density 256 north_density 256 south_density 256\n"
                           "phase_0_off_duration_base 3 phase_0_density_base 1000 phase_0_on_duration_base 5\n"
                           "phase_1_off_duration_base 2 phase_1_density_base 3000 phase_1_on_duration_base 8\n";

class ParticleSystemsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;

    // Loads a 1 × 1-block map with the 'rain' system from the fields source
    // (none when empty) and starts it; the result of the new-map call.
    i32 load(const std::string &fields, tag system = 'rain', const std::string &mesh_lines = "")
    {
        test_map map;
        map.mesh_lines = mesh_lines;
        std::string problem;
        std::vector<u8> bytes;
        if (!fields.empty()) {
            EXPECT_TRUE(kit_build_fields_text(fields, 'part', &bytes, &problem)) << problem;
            map.packed_tags.push_back(make_kit_tag('part', "rain", bytes, 'rain', 1));
        }
        map.packed_tags.push_back(make_kit_tag('spri', "drop", plain_sprite_data(), 'drop', 1));
        world.reset();
        world = std::make_unique<test_world>(map);
        EXPECT_TRUE(world->loaded) << world->problem;
        initialize_particle_systems();
        set_global_random_seed(0x1234);
        return initialize_particle_systems_for_new_map(system);
    }
    void TearDown() override
    {
        dispose_particle_systems();
        world.reset();
    }
    static u16 density_at(i32 x, i32 y)
    {
        const world_point3d point{x, y, 0};
        return get_particle_density_at_point(&point);
    }
};

// The rhythm alternates the phases, each state lasting its duration; each
// switch draws the global generator once (off) or twice (on, with the target).
TEST_F(ParticleSystemsTest, TimerTable)
{
    ASSERT_EQ(load(rhythm), 1);
    const particle_system_state *state = get_particle_system_state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->timer, 3);
    EXPECT_EQ(state->target_density, 1000);
    EXPECT_EQ(state->multiplier, 256);
    // (tick, on, phase, draws at that tick)
    struct step {
        i32 tick;
        u32 on;
        u16 phase;
        i32 draws;
    };
    const step table[] = {{1, 0, 0, 0}, {3, 1, 0, 2}, {7, 1, 0, 0}, {8, 0, 1, 1}, {11, 1, 1, 2}, {19, 0, 0, 1},
        {21, 1, 0, 2}};
    i32 tick = 0;
    for (const step &expected : table) {
        u32 before = get_global_random_seed();
        while (tick < expected.tick) {
            before = get_global_random_seed();
            update_particle_system();
            tick++;
        }
        EXPECT_EQ(state->on, expected.on) << "tick " << tick;
        EXPECT_EQ(state->phase, expected.phase) << "tick " << tick;
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), expected.draws) << "tick " << tick;
    }
}

// Turning on in phase 1 eases from 1000 to 3000 over the 8 on ticks: half way
// at the middle; while off the density is the target.
TEST_F(ParticleSystemsTest, DensityEasesAndFollowsTheEdges)
{
    ASSERT_EQ(load(rhythm), 1);
    const particle_system_state *state = get_particle_system_state();
    EXPECT_EQ(density_at(0, 0), 1000);  // off: the target
    while (!(state->on && state->phase == 1)) update_particle_system();
    EXPECT_EQ(state->timer, 8);
    EXPECT_EQ(density_at(100, 100), 1000);  // the start of the ease
    for (i32 i = 0; i < 4; i++) update_particle_system();
    EXPECT_EQ(density_at(100, 100), 2000);  // half way
    for (i32 i = 0; i < 3; i++) update_particle_system();
    const u16 late = density_at(100, 100);
    EXPECT_GT(late, 2900);
    EXPECT_LE(late, 3000);
    update_particle_system();
    EXPECT_EQ(state->on, 0u);
    EXPECT_EQ(density_at(100, 100), 3000);
}

TEST_F(ParticleSystemsTest, EdgeFactorsAndPointsOffTheMap)
{
    ASSERT_EQ(load("sprite_tag 'drop' west_density 0 east_density 512 north_density 256 south_density 256\n"
                   "phase_0_off_duration_base 10 phase_0_density_base 1000\n"),
        1);
    EXPECT_EQ(density_at(0, 0), 0);
    EXPECT_EQ(density_at(-100000, 0), 0);                     // clamped to the west cell
    EXPECT_EQ(density_at(16 * 512, 5000), 1000);               // cell 16 of 32: factor 256
    EXPECT_EQ(density_at(31 * 512, 0), 1000 * 496 / 256);      // the last cell
    EXPECT_EQ(density_at(1 << 30, 0), 1000 * 496 / 256);       // clamped to the east cell
}

// A target past 65535 is clamped; the product is clamped too, never wrapped.
TEST_F(ParticleSystemsTest, LargeDensitiesClamp)
{
    ASSERT_EQ(load("sprite_tag 'drop' west_density 1024 east_density 1024 north_density 256 south_density 256\n"
                   "phase_0_off_duration_base 10 phase_0_density_base 65000 phase_0_density_range 65535\n"),
        1);
    EXPECT_EQ(get_particle_system_state()->target_density, 65535);
    EXPECT_EQ(density_at(0, 0), 65535);
}

// The drawn particles: as many as the density at the camera asks for, made
// from the local generator alone, falling by the frame's ticks and coming
// back at the appear height; faded by distance along the view.
TEST_F(ParticleSystemsTest, ParticlesAreDrawnFromTheLocalGeneratorOnly)
{
    ASSERT_EQ(load("sprite_tag 'drop' maximum_particle_count 200 velocity 256 0 -25600\n"
                   "west_density 256 east_density 256 north_density 256 south_density 256\n"
                   "phase_0_off_duration_base 100 phase_0_density_base 65535\n"
                   "near_distance 0 fade_distance 4096 far_distance 8192 appear_height 2000 recycle_height 100\n"),
        1);
    render_view view = {};
    view.camera = {0, 8192, 2000};
    view.forward = {16384, 0, 0};
    view.right = {0, -16384, 0};
    view.up = {0, 0, 16384};
    view.ticks_covered = 4;
    set_local_random_seed(99);
    const u32 global = get_global_random_seed();
    draw_particle_system(&view);  // made, and moved like the rest
    EXPECT_EQ(get_global_random_seed(), global);
    EXPECT_EQ(get_sprite_draw_list_count(), 199);  // 200 × 65535 >> 16
    auto each_particle = [](auto check) {
        for (i32 i = 0; i < MAXIMUM_SPRITES; i++) {
            const sprite *s = get_sprite(i16(u16(i)));
            if (s && s->draw_slot != NONE) check(*s);
        }
    };
    i32 x_sum = 0;
    each_particle([&](const sprite &s) {
        EXPECT_EQ(s.z, 1600);
        EXPECT_TRUE(s.x >= 0 && s.x < 16384 && s.y >= 0 && s.y < 16384);
        x_sum += s.x;
    });
    // Four ticks of 100 down and 1 east a frame; below 100 back at 2000.
    draw_particle_system(&view);
    i32 moved_sum = 0;
    each_particle([&](const sprite &s) {
        EXPECT_EQ(s.z, 1200);
        moved_sum += s.x;
        // Beyond 8192 along the view nothing shows; past 4096 it fades.
        if (s.x > 8192) {
            EXPECT_EQ(s.colors[0], 0);
        } else if (s.x < 4000) {
            EXPECT_EQ(s.colors[3], 255);
        } else if (s.x > 4200 && s.x < 8000) {
            EXPECT_TRUE(s.colors[0] > 0 && s.colors[0] < 255);
        }
    });
    EXPECT_EQ(moved_sum - x_sum, 199 * 4);
    for (i32 frame = 0; frame < 5; frame++) draw_particle_system(&view);
    each_particle([&](const sprite &s) { EXPECT_EQ(s.z, 1200); });
    EXPECT_EQ(get_sprite_draw_list_count(), 199);
    EXPECT_EQ(get_global_random_seed(), global);
}

// Flag 0x1: once off, never on again; flag 0x2: the query answers 0.
TEST_F(ParticleSystemsTest, Flags)
{
    ASSERT_EQ(load("flags 0x3 " + rhythm), 1);
    const u32 before = get_global_random_seed();
    for (i32 i = 0; i < 50; i++) update_particle_system();
    EXPECT_EQ(get_particle_system_state()->on, 0u);
    EXPECT_EQ(get_global_random_seed(), before);
    EXPECT_EQ(density_at(0, 0), 0);
}

TEST_F(ParticleSystemsTest, MissingSystemsAndNone)
{
    // A missing tag: kind 11 and no system.
    EXPECT_EQ(load("", 'gone'), 0);
    EXPECT_NE(world->log().find("particle system missing."), std::string::npos) << world->log();
    EXPECT_EQ(get_particle_system_state(), nullptr);
    EXPECT_EQ(density_at(0, 0), 0);
    dispose_particle_systems();
    // A definition without its sprite is not ready: missing too.
    EXPECT_EQ(load("sprite_tag 'nosp' phase_0_density_base 1000\n"), 0);
    dispose_particle_systems();
    // No system at all: density 0, the tick draws nothing, no sound.
    EXPECT_EQ(load(rhythm, NONE_TAG), 0);
    const u32 before = get_global_random_seed();
    update_particle_system();
    EXPECT_EQ(get_global_random_seed(), before);
    EXPECT_EQ(density_at(0, 0), 0);
    i16 sound = 7, volume = 7;
    EXPECT_FALSE(get_particle_system_sound(nullptr, &sound, &volume));
}

// The map names its system in its header's u32 at 540; 0 there is no system.
TEST_F(ParticleSystemsTest, TheMeshNamesItsSystem)
{
    ASSERT_EQ(load(rhythm, NONE_TAG, "header particle_system_tag 'rain'\n"), 0);
    ASSERT_NE(get_mesh_header(), nullptr);
    EXPECT_EQ(get_mesh_header()->wind_tag, NONE_TAG);
    EXPECT_EQ(get_mesh_header()->particle_system_tag, tag('rain'));
    EXPECT_EQ(get_mesh_particle_system_tag(), tag('rain'));
    dispose_particle_systems();
    EXPECT_EQ(initialize_particle_systems_for_new_map(get_mesh_particle_system_tag()), 1);
    dispose_particle_systems();
    ASSERT_EQ(load(rhythm, NONE_TAG), 0);
    EXPECT_EQ(initialize_particle_systems_for_new_map(get_mesh_particle_system_tag()), 0);
    EXPECT_EQ(get_particle_system_state(), nullptr);
}

// 'mult' 0 brings the density to 0; 'mult' 2.0 doubles it; 'swit' turns the
// system on at once; an action with neither returns 0.
TEST_F(ParticleSystemsTest, PartAction)
{
    ASSERT_EQ(load(rhythm), 1);
    std::string problem;
    ASSERT_TRUE(load_map_action_script("action \"zero\" 'part'\nparam 'mult' 8 0\n"
                                       "action \"double\" 'part'\nparam 'mult' 8 2.0\n"
                                       "action \"switch\" 'part'\nparam 'swit' 0\n"
                                       "action \"nothing\" 'part'\nparam 'othr' 5 1\n",
        &problem))
        << problem;
    EXPECT_EQ(map_action_particle_system(scripted_action(0)), 2);
    EXPECT_EQ(get_particle_system_state()->multiplier, 0);
    EXPECT_EQ(density_at(0, 0), 0);
    EXPECT_EQ(map_action_particle_system(scripted_action(1)), 2);
    EXPECT_EQ(get_particle_system_state()->multiplier, 512);
    EXPECT_EQ(density_at(0, 0), 2000);
    EXPECT_EQ(map_action_particle_system(scripted_action(2)), 2);
    EXPECT_EQ(get_particle_system_state()->on, 1u);
    EXPECT_EQ(get_particle_system_state()->timer, 5);
    EXPECT_EQ(map_action_particle_system(scripted_action(3)), 0);
}

} // namespace

namespace {

// The demo valley's showers: the map names its system, which loads with its
// raindrop sprite and fills the view with drops while it rains, and its
// script makes the rain heavier when the storm breaks.
TEST(DemoValleyRain, TheValleyStartsInAShower)
{
    temporary_tag_folder folder("kest-valley-rain");
    std::string problem;
    initialize_particle_systems();
    ASSERT_TRUE(load_demo_valley_for_units(&folder, false, &problem)) << problem;
    ASSERT_EQ(initialize_particle_systems_for_new_map(get_mesh_header()->particle_system_tag), 1);
    const particle_system_definition *rain = get_particle_system_definition();
    ASSERT_NE(rain, nullptr);
    EXPECT_NE(rain->sprite_index, NONE);
    render_view view = {};
    view.camera = {32 * 512, 32 * 512, 2000};
    view.forward = {16384, 0, 0};
    view.right = {0, -16384, 0};
    view.up = {0, 0, 16384};
    view.ticks_covered = 2;
    draw_particle_system(&view);
    EXPECT_GT(get_sprite_draw_list_count(), 200);

    // The storm's rain: the valley's script makes the shower half as heavy
    // again through the 'part' procedure.
    i16 storm_rain = NONE;
    for (i16 i = 0; i < map_action_data_array.high_index; i++)
        if (get_map_action(i) && std::string(get_map_action_name(i)) == "storm rain") storm_rain = i;
    ASSERT_NE(storm_rain, NONE);
    const world_point3d east = {63 * 512, 32 * 512, 0};  // the east edge: the lightest rain, not saturated
    const i64 before = get_particle_density_at_point(&east);
    EXPECT_EQ(map_action_particle_system(storm_rain), 2);
    EXPECT_EQ(get_particle_system_state()->multiplier, 384);
    EXPECT_NEAR(i64(get_particle_density_at_point(&east)), before * 3 / 2, 2);
    dispose_particle_systems();
}

}  // namespace
