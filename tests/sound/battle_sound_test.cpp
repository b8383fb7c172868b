// The Ashford battle heard: the game's own update drives the sound manager
// frame by frame as the shell does, and the driver's mixer is stepped by the
// test as the device would step it, so that what a player hears can be read
// back: the battle is not silent, a grenade bursting left of the view is
// louder on the left, and the volume turned all the way down silences it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "interface/observer.h"
#include "sound/sound_driver.h"
#include "sound/sound_manager.h"
#include "support/demo_battle.h"
#include "support/demo_battle_suite.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"

namespace {

// One frame of the shell at 30 frames a second, in frames of the device's rate.
constexpr i32 FRAME_FRAMES = 735;

double rms(const std::vector<i16> &out, i32 side)
{
    double sum = 0;
    for (std::size_t i = std::size_t(side); i < out.size(); i += 2) sum += double(out[i]) * out[i];
    return out.empty() ? 0.0 : std::sqrt(sum / double(out.size() / 2));
}

i32 peak(const std::vector<i16> &out)
{
    i32 most = 0;
    for (i16 value : out) most = std::max(most, std::abs(i32(value)));
    return most;
}

class BattleSound : public DemoBattleSuite {
protected:
    void SetUp() override
    {
        DemoBattleSuite::SetUp();
        sound_preferences *preferences = get_sound_preferences();
        ASSERT_NE(preferences, nullptr);
        set_sound_preferences_defaults(preferences);
        set_sound_manager_channels_mode(sound_channels_stepped);
        ASSERT_TRUE(start_test_game(demo_battle_setup()));
        ASSERT_TRUE(sound_manager_is_active()) << "SDL_AUDIODRIVER=dummy gives a device";
        game_globals->speed_index = 5;
        next_order = 0;
    }

    size_t next_order = 0;  // the first of the southern player's orders not yet given

    void TearDown() override
    {
        set_sound_preferences_defaults(get_sound_preferences());
        set_sound_manager_channels_mode(sound_channels_running);
        DemoBattleSuite::TearDown();
    }

    // Mixes as the device and the streaming thread would; the interleaved output.
    static std::vector<i16> mix(i32 frames)
    {
        std::vector<i16> out(std::size_t(frames) * 2);
        for (i32 done = 0; done < frames; done += FRAME_FRAMES) {
            const i32 n = std::min(FRAME_FRAMES, frames - done);
            mix_sound_channels(out.data() + 2 * done, n);
            service_sound_channels();
        }
        return out;
    }

    // Frames of the game to `end_time`, each updating the game and the sound
    // manager and mixing a frame's worth of output; the output.
    std::vector<i16> play_to(u32 end_time)
    {
        std::vector<i16> heard;
        for (u32 frames = 0; game_globals->game_time < end_time && frames < 4 * end_time + 100; frames++) {
            play_demo_battle(game_globals->game_time + 1, 5, &next_order);
            update_sound_manager(1);
            const std::vector<i16> out = mix(FRAME_FRAMES);
            heard.insert(heard.end(), out.begin(), out.end());
        }
        return heard;
    }
};

TEST_F(BattleSound, the_battle_is_heard_and_the_volume_at_zero_silences_it)
{
    const std::vector<i16> opening = play_to(450);
    ASSERT_GT(peak(opening), 1000) << "the march and the first volleys make no sound";
    EXPECT_GT(rms(opening, 0), 20.0);
    EXPECT_GT(rms(opening, 1), 20.0);

    // The volume key's way to silence: all the way down.
    EXPECT_EQ(adjust_sound_volume(2), 0);
    const std::vector<i16> silenced = play_to(540);
    // What was queued before may finish within the first frames.
    const std::vector<i16> later(silenced.begin() + 2 * 10 * FRAME_FRAMES, silenced.end());
    EXPECT_EQ(peak(later), 0);

    EXPECT_EQ(adjust_sound_volume(3), 256);
    EXPECT_GT(peak(play_to(660)), 1000) << "the sound comes back with the volume";
}

TEST_F(BattleSound, a_grenade_bursting_on_one_side_of_the_view_is_louder_on_that_side)
{
    play_to(200);  // past the opening's glide, which holds the camera
    const i16 grenade = get_definition_index(&projectile_definitions, 'dgre');
    ASSERT_NE(grenade, NONE);
    // The camera far behind the southern camp looking north, out of earshot
    // of the armies and the river: left of the view is west.
    const observer_position camera = {65536, 16384, 16384, 0};
    struct side_case {
        const char *name;
        i32 offset_x;
        i32 louder, quieter;
    };
    // A burst at the view's edge, 30 degrees off its middle: the pan takes a
    // third of its swing from the far side, some 1.2 dB, and the reverb
    // spreads a little of the burst over both.
    const side_case sides[] = {{"left", -2365, 0, 1}, {"right", 2365, 1, 0}};
    for (const side_case &side : sides) {
        SCOPED_TRACE(side.name);
        set_observer_position(&camera);
        for (i16 channel = 0; channel < SOUND_CHANNEL_COUNT; channel++) free_sound_channel(channel);
        const std::vector<i16> before = play_to(game_globals->game_time + 3);

        projectile_spec spec = {};
        spec.definition = grenade;
        spec.position = {camera.x + side.offset_x, camera.y + 4096, 0};
        spec.owner = spec.source_projectile = spec.source_object = spec.target = NONE;
        const i16 projectile = new_projectile(&spec);
        ASSERT_NE(projectile, NONE);
        detonate_projectile(nullptr, 0, projectile, NONE, false);
        const std::vector<i16> burst = play_to(game_globals->game_time + 9);
        ASSERT_GT(peak(burst), 1000) << "the burst is not heard; before it: " << peak(before);
        // The burst over what was heard before it on each side.
        auto added = [&](i32 channel) {
            return std::sqrt(std::max(0.0, rms(burst, channel) * rms(burst, channel) - rms(before, channel) * rms(before, channel)));
        };
        EXPECT_GT(added(side.louder), 1.08 * added(side.quieter))
            << rms(burst, 0) << " " << rms(burst, 1) << " before " << rms(before, 0) << " " << rms(before, 1);
    }
}

} // namespace
