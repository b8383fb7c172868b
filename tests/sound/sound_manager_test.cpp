/*
 * Tests the sound manager with a small generated map and a test game. The fixture starts the
 * manager on an SDL audio device and loads a world whose markers become sound sources. It then
 * places a listener, and the tests play sounds, advance the frame counter and look at the
 * channels. Tests that need real output pull blocks through the mixer and compare the level of the
 * two sides. The manager, its preferences and the trace hook are shared by the whole process, so
 * each fixture test sets the manager up again and puts it back afterwards. The last test runs in a
 * process of its own, because it needs a start with no device.
 */
#include "sound/sound_manager.h"

#include "core/game_data.h"
#include "game/shell.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "interface/console.h"
#include "interface/observer.h"
#include "kit/data_kinds.h"
#include "sound/sound_definitions.h"
#include "sound/sound_driver.h"
#include "sound/sound_sources.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/world_fixture.h"
#include "world/ambient_sounds.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i32 CENTRE = 16384;  // of the 2 x 2-block map
// The largest block mix() takes before it services the channels; longer runs are written as
// multiples of it, so TICK_FRAMES * 6 is six mix and service rounds.
constexpr i32 TICK_FRAMES = 735;

// Turns the text form of a sound into a packed tag. The build is checked with EXPECT because
// ASSERT returns without a value and cannot be used in a function that returns one; a bad text
// fails the test and its problem is printed.
kit_tag sound_tag(tag subgroup, const std::string &source)
{
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_sound_text(source, &data, &problem)) << problem;
    return make_kit_tag('soun', std::string("sound ") + tag_to_string(subgroup), data, subgroup);
}

// The same for an ambient, built from field text. The sounds and ambients it names are given by
// subgroup tag, so each must match a subgroup in sound_map() unless a missing one is wanted.
kit_tag ambient_tag(tag subgroup, const std::string &fields)
{
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(fields, 'amso', &data, &problem)) << problem;
    return make_kit_tag('amso', std::string("ambient ") + tag_to_string(subgroup), data, subgroup);
}

// Long enough that a sound is still playing when a test looks at its channel. It is a std::string
// so that adding it to a literal joins the two texts.
const std::string two_seconds = "permutation seconds 2\nsine 441 0.5\n";

// Three sources (the second starting silent) and one whose palette entry names
// a missing ambient; the map's own ambient; sounds of every kind the tests use.
test_map sound_map()
{
    test_map map;
    map.width_blocks = map.height_blocks = 2;
    // The order of the marker lines matters: tests take source_identifiers()[0] to [3] to be these
    // four markers from top to bottom. Flags 1 on the second makes it start silent, and no packed
    // tag below has the subgroup 'gone'.
    map.mesh_lines =
        "header ambient_sound_tag 'amap'\n"
        "palette type 5 definition_tag 'amb1' network_game_type_mask 0xFFFFFFFF\n"
        "palette type 5 definition_tag 'amos' network_game_type_mask 0xFFFFFFFF\n"
        "palette type 5 definition_tag 'gone' network_game_type_mask 0xFFFFFFFF\n"
        "marker type 5 palette_index 0 position 8192 8192 0\n"
        "marker type 5 palette_index 0 position 24576 8192 0 flags 1\n"
        "marker type 5 palette_index 1 position 8192 24576 0\n"
        "marker type 5 palette_index 2 position 24576 24576 0\n";
    // The flags and loudness classes are what the tests tell sounds apart by: 1 never plays twice
    // at once, 2 follows the rule for second copies, 3 is both, 4 stops with its object and 8
    // ignores water. A change to one of these texts changes the expected numbers in several tests.
    map.packed_tags = {
        sound_tag('tone', "loudness_class 1\n" + two_seconds),
        sound_tag('stop', "flags 4 loudness_class 1\n" + two_seconds),
        sound_tag('busy', "flags 2 loudness_class 2 base_volume 100\n" + two_seconds),
        sound_tag('plai', "loudness_class 2\n" + two_seconds),
        sound_tag('once', "flags 1 loudness_class 2\n" + two_seconds),
        sound_tag('rule', "flags 3 loudness_class 2\n" + two_seconds),
        sound_tag('cls0', "loudness_class 0\n" + two_seconds),
        sound_tag('cls2', "loudness_class 2\n" + two_seconds),
        sound_tag('cls3', "loudness_class 3\n" + two_seconds),
        sound_tag('dry1', "flags 8 loudness_class 1\n" + two_seconds),
        sound_tag('perm', "permutation seconds 0.05\npermutation seconds 0.05\npermutation seconds 0.05\n"),
        sound_tag('chz0', "chance 0\npermutation seconds 0.05\n"),
        sound_tag('refu', "permutation seconds 0.05 refusal 65535\npermutation seconds 0.05\n"),
        sound_tag('wind', "loudness_class 0\npermutation seconds 1\nnoise 0.5 7\n"),
        sound_tag('wnd2', "loudness_class 0 base_volume 128\npermutation seconds 1\nnoise 0.5 8\n"),
        sound_tag('wnd3', "loudness_class 0 base_volume 64\npermutation seconds 1\nnoise 0.5 9\n"),
        sound_tag('popp', "loudness_class 1\npermutation seconds 0.2\nsine 880 0.5\n"),
        sound_tag('lo11', "loudness_class 0\npermutation seconds 1 rate 11025\nsine 300 0.5\n"),
        ambient_tag('amb1', "minimum_distance 2048 maximum_distance 6144 loop_sound_tag 'wind'"),
        ambient_tag('amb2', "minimum_distance 2048 maximum_distance 6144 loop_sound_tag 'wnd2'"),
        ambient_tag('amb3', "minimum_distance 2048 maximum_distance 6144 loop_sound_tag 'wnd3'"),
        ambient_tag('amos', "minimum_distance 2048 maximum_distance 6144 loop_sound_tag 'wind' "
                            "one_shot_sound_tag 'popp' one_shot_period_base 30 one_shot_period_range 0 "
                            "one_shot_distance 0"),
        ambient_tag('amap', "loop_sound_tag 'wnd2'"),
        ambient_tag('amov', "loop_sound_tag 'wnd3'"),
        ambient_tag('slow', "loop_sound_tag 'lo11'"),
        make_kit_text_tag('stli', "volume", "Volume\nSound off\nVolume %d%%\n", 'insv'),
    };
    return map;
}

const std::vector<test_object_definition> objects = {{"thing", "gravity 0 elasticity 128 base_vitality 100\n"}};

// Mixes as the device and the streaming thread would; the interleaved output.
std::vector<i16> mix(i32 frames)
{
    // Two values a frame, left then right, which is why the write position below is 2 * done.
    std::vector<i16> out(std::size_t(frames) * 2);
    for (i32 done = 0; done < frames; done += TICK_FRAMES) {
        // The last block may be shorter, so a frame count that is not a multiple of TICK_FRAMES
        // still fills the buffer exactly.
        const i32 n = std::min(TICK_FRAMES, frames - done);
        mix_sound_channels(out.data() + 2 * done, n);
        // Servicing after each block lets the channels take up what the mixer has used before the
        // next block is asked for.
        service_sound_channels();
    }
    return out;
}

// Root mean square level of one side, 0 for left and 1 for right. It steps by two from that side's
// first value and divides by the number of frames, half the buffer's size; an empty buffer gives 0
// instead of dividing by zero.
double rms(const std::vector<i16> &out, i32 side)
{
    double sum = 0;
    // Squares are taken and summed as doubles, since a long run of 16-bit squares would overflow
    // an integer sum.
    for (std::size_t i = std::size_t(side); i < out.size(); i += 2) sum += double(out[i]) * out[i];
    return out.empty() ? 0.0 : std::sqrt(sum / double(out.size() / 2));
}

// Fixture that gives each test a running manager, a loaded sound_map() and a listener at the
// centre facing 0. Its helpers turn tags into indices, move the listener and step frames. Tests
// also write to the game and the preferences directly, and start() restores the preferences to
// their defaults.
class SoundManagerTest : public ::testing::Test {
protected:
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    // Read once by start(), so a derived fixture has to set it before calling start().
    bool use_3d = false;

    void SetUp() override { start(); }

    // Kept apart from SetUp() so that the 3D fixture can set its flag first. The preferences are
    // written before the manager is initialized, and the definitions, markers and observer follow
    // once the world that supplies their data is loaded.
    void start()
    {
        start_sound_definitions_once();
        sound_preferences *preferences = get_sound_preferences();
        ASSERT_NE(preferences, nullptr);
        set_sound_preferences_defaults(preferences);
        // Added with OR so that the default flags, ambient sounds among them, stay on.
        if (use_3d) preferences->flags |= SOUND_PREFERENCE_3D;
        // Initialization happens in stepped mode and the switch to running follows it; TearDown()
        // keeps the same order.
        set_sound_manager_channels_mode(sound_channels_stepped);
        initialize_sound_manager_for_new_map();
        set_sound_manager_channels_mode(sound_channels_running);
        ASSERT_TRUE(sound_manager_is_active()) << "SDL_AUDIODRIVER=dummy gives a device";
        world = std::make_unique<test_world>(sound_map(), objects);
        ASSERT_TRUE(world->loaded) << world->problem;
        initialize_string_lists_for_new_map();
        initialize_markers_for_new_map();
        // Creates the sources from the map's type 5 markers, so the ambients they name must
        // already be loaded with the world.
        create_marker_objects();
        initialize_observer_for_new_map(NONE_TAG);
        // The observer has to be initialized first; without a listener, positioned sounds do not
        // start.
        listen_from(CENTRE, CENTRE, 0);
        // Setup may leave an error behind, and each test should begin with none.
        clear_error();
    }

    void TearDown() override
    {
        set_sound_manager_channels_mode(sound_channels_stepped);
        initialize_sound_manager_for_new_map();
        set_sound_manager_channels_mode(sound_channels_running);
        // The sources refer to ambients of this test's map, so their array is made invalid before
        // the world is destroyed.
        make_data_array_invalid(&sound_source_data_array);
        world.reset();
        sound_trace = nullptr;
        clear_error();
    }

    void listen_from(i32 x, i32 y, u16 facing)
    {
        observer_position at = {x, y, facing, 0};
        set_observer_position(&at);
    }

    // Looks up the index that the manager's calls take. The readiness check makes a mistyped
    // subgroup fail here with its tag printed, instead of later as a sound that does not play.
    i16 sound(tag subgroup)
    {
        const i16 index = get_definition_index(&sound_definitions, subgroup);
        EXPECT_TRUE(definition_is_ready(&sound_definitions, index)) << tag_to_string(subgroup);
        return index;
    }
    i16 ambient(tag subgroup)
    {
        const i16 index = get_definition_index(&ambient_sound_group, subgroup);
        EXPECT_TRUE(definition_is_ready(&ambient_sound_group, index)) << tag_to_string(subgroup);
        return index;
    }
    // Gives the live definition, not a copy, so a test can read played_mask after a pick and also
    // clear it.
    sound_definition *definition(i16 index)
    {
        return static_cast<sound_definition *>(get_definition(&sound_definitions, index));
    }

    // One frame of the shell: the counter moves, the manager updates.
    void frame(i16 ticks = 1)
    {
        // The counter moves before the update, as source ramps and one-shot periods are measured
        // in ticks. Calling update_sound_manager() alone would let no time pass.
        game.real_time_counter += u32(ticks);
        update_sound_manager(ticks);
    }

    // The channel playing the sound, NONE when none does.
    i16 channel_of(i16 sound_index)
    {
        // Both conditions are needed: a channel keeps its sound index after the driver has
        // finished with it, until an update or a fade frees it. With several copies playing, the
        // lowest channel is returned.
        for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++)
            if (get_sound_channel(i)->sound == sound_index && sound_channel_status(i) > 0) return i;
        return NONE;
    }

    // Collects identifiers in marker order, including that of a marker whose source could not be
    // made.
    std::vector<i16> source_identifiers()
    {
        std::vector<i16> identifiers;
        marker_iterator it;
        initialize_marker_iterator(&it, SOUND_SOURCE_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        while (marker_data *marker = get_next_marker(&it)) identifiers.push_back(marker->identifier);
        return identifiers;
    }
};

}  // namespace

// Gains run from 0 to 256 and fall in a straight line between a near and a far distance. Class 0
// is whole at 2048 and gone just past 6144, so 4096, halfway, gives 128. Class 2 does not fall to
// nothing: at 30000 it still has 28.
TEST_F(SoundManagerTest, attenuation_follows_each_class_and_submersion)
{
    const struct {
        tag sound;
        i32 distance;
        bool submerged;
        i32 gain;
    } cases[] = {
        {'cls0', 2048, false, 256}, {'cls0', 4096, false, 128}, {'cls0', 6145, false, 0}, {'cls0', 0, true, 0},
        {'tone', 6144, false, 256}, {'tone', 12288, false, 128}, {'tone', 18433, false, 0},
        {'tone', 0, true, 128}, {'tone', 3584, true, 64}, {'tone', 7169, true, 0},
        {'cls2', 8192, false, 256}, {'cls2', 16384, false, 142}, {'cls2', 30000, false, 28}, {'cls2', 5120, true, 96},
        {'cls3', 12288, false, 128}, {'cls3', 3584, true, 64},
        // Flag 0x8 ignores the water: the clear segment.
        {'dry1', 3584, true, 256}, {'dry1', 12288, true, 128},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sound_attenuation(sound(c.sound), c.distance, c.submerged), c.gain)
            << tag_to_string(c.sound) << " at " << c.distance << (c.submerged ? " submerged" : "");
    // No sound has no gain, even at distance 0.
    EXPECT_EQ(sound_attenuation(NONE, 0, false), 0);
}

// An angle is 16 bits for a full turn, so 16384 is a quarter. There the far side drops to a
// quarter of the volume, 200 to 50, while the near side keeps all of it. At 8192, halfway to that,
// the far side is halfway between: (200 + 50) / 2 = 125.
TEST_F(SoundManagerTest, pan_and_positioned_parameters_put_sounds_on_their_side)
{
    const struct {
        angle a;
        i16 left, right;
    } pans[] = {{0, 200, 200}, {32768, 200, 200}, {16384, 50, 200}, {49152, 200, 50}, {8192, 125, 200}};
    for (const auto &p : pans) {
        i16 left = 0, right = 0;
        compute_sound_pan(p.a, 200, &left, &right);
        EXPECT_EQ(left, p.left) << p.a;
        EXPECT_EQ(right, p.right) << p.a;
    }
    // At the listener both sides are equal; within class 1's near distance the volume is whole.
    sound_parameters parameters;
    sound_location at = {CENTRE, CENTRE, 0, {}};
    ASSERT_TRUE(compute_sound_parameters(sound('tone'), &at, 256, false, &parameters));
    EXPECT_EQ(parameters.volume, 256);
    EXPECT_EQ(parameters.left_volume, 256);
    EXPECT_EQ(parameters.right_volume, 256);
    EXPECT_EQ(parameters.positioned, 1u);
    // Without a listener a positioned sound does not start.
    dispose_observer();
    // The volume is checked as well as the result, since the failing call has to clear what the
    // earlier successful one left in parameters.
    EXPECT_FALSE(compute_sound_parameters(sound('tone'), &at, 256, false, &parameters));
    EXPECT_EQ(parameters.volume, 0);
    // With no point and no owner the sound is local and skips the position step, so it plays where
    // the positioned one below does not.
    play_sound(sound('tone'), NONE, nullptr, 256);
    EXPECT_NE(channel_of(sound('tone')), NONE) << "a local sound needs no listener";
    const world_point3d point = {CENTRE, CENTRE, 0};
    play_sound(sound('stop'), NONE, &point, 256);
    EXPECT_EQ(channel_of(sound('stop')), NONE);
}

// Fills channels row by row, then asks choose_sound_channel() directly, so only stored priority
// and volume decide. At equal priority a newcomer must be 43 louder than the sound it replaces:
// against 100, a volume of 142 is turned away and 143 is let in.
TEST_F(SoundManagerTest, channels_are_chosen_by_priority_margin_and_the_definition_flags)
{
    // Each row: what channels 0-4 play (at priority 2) and at which volume, the sound asked for and its volume.
    struct occupant {
        tag sound;
        i16 volume;
    };
    struct row {
        const char *name;
        std::vector<occupant> channels;
        tag sound;
        i16 volume;
        i16 chosen;
    };
    // With all five ordinary channels taken at the same volume, only the margin decides, and among
    // equals the lowest channel goes.
    const std::vector<occupant> five_busy = {{'busy', 100}, {'busy', 100}, {'busy', 100}, {'busy', 100}, {'busy', 100}};
    // In the rows with a second copy of 'plai', free channels exist but are not used: the copy
    // already playing either blocks the new one (200 against 100) or is itself replaced (100
    // against 143).
    const row rows[] = {
        {"within the margin", five_busy, 'plai', 142, NONE},
        {"past the margin", five_busy, 'plai', 143, 0},
        {"a free channel first", {{'busy', 100}, {'busy', 100}}, 'plai', 50, 2},
        {"the same sound louder blocks a second copy", {{'plai', 200}}, 'plai', 100, NONE},
        {"the same sound quieter gives way to it", {{'busy', 10}, {'plai', 100}}, 'plai', 143, 1},
        {"never two at once", {{'once', 10}}, 'once', 250, NONE},
        {"the rule flag takes a free channel beside itself", {{'busy', 10}}, 'busy', 10, 1},
        {"the rule flag with never-two skips itself", {{'rule', 10}, {'plai', 10}, {'plai', 10}, {'plai', 10}, {'plai', 10}},
            'rule', 250, 1},
        {"the rule flag alone may replace itself", {{'busy', 10}, {'plai', 10}, {'plai', 10}, {'plai', 10}, {'plai', 10}},
            'busy', 250, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Rows leave their sounds running, so each starts from free channels.
        for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS; i++) free_sound_channel(i);
        for (std::size_t i = 0; i < r.channels.size(); i++) {
            const i16 channel = i16(i);
            // The order matters: assigning names the sound, feeding gives the driver samples so
            // that the channel counts as busy, and only then are the row's priority and volume
            // applied in place of whatever the sound itself would have had.
            assign_sound_channel(channel, sound(r.channels[i].sound));
            feed_sound_channel(channel);
            ASSERT_GT(sound_channel_status(channel), 0);
            sound_parameters occupied = {};
            occupied.priority = 2;
            occupied.volume = r.channels[i].volume;
            apply_channel_parameters(channel, &occupied, true);
        }
        sound_parameters wanted = {};
        wanted.priority = 2;
        wanted.volume = r.volume;
        const i16 chosen = choose_sound_channel(sound(r.sound), &wanted);
        EXPECT_EQ(chosen, r.chosen);
        // Choosing a channel also releases it: the old sound is stopped in the driver and its
        // index cleared, so the caller can assign the new sound straight away.
        if (chosen != NONE) {
            EXPECT_EQ(get_sound_channel(chosen)->sound, NONE) << "handed over free";
            EXPECT_EQ(sound_channel_status(chosen), 0);
        }
    }
    // A higher class wins over any volume.
    for (i16 i = 0; i < SOUND_ORDINARY_CHANNELS; i++) {
        free_sound_channel(i);
        assign_sound_channel(i, sound('busy'));
        feed_sound_channel(i);
        sound_parameters occupied = {};
        occupied.priority = 2;
        occupied.volume = 256;
        apply_channel_parameters(i, &occupied, true);
    }
    // Volume 1 against five sounds at 256 would fail the margin, but priority 3 against 2 is
    // compared first. All five are equal, so channel 0 is taken.
    sound_parameters louder = {};
    louder.priority = 3;
    louder.volume = 1;
    EXPECT_EQ(choose_sound_channel(sound('cls3'), &louder), 0);
}

// The mask has one bit for each permutation already played. Picks avoid those bits until all are
// set.
TEST_F(SoundManagerTest, permutations_follow_chance_refusal_and_the_played_mask)
{
    // Every permutation once before any repeats; then the mask starts over.
    const i16 perm = sound('perm');
    std::vector<i16> picks;
    for (i32 i = 0; i < 3; i++) picks.push_back(choose_sound_permutation(perm));
    std::sort(picks.begin(), picks.end());
    EXPECT_EQ(picks, (std::vector<i16>{0, 1, 2}));
    // 7 is bits 0, 1 and 2. The full mask is left standing after the third pick and is only
    // cleared when the next one starts, which is why the fourth pick leaves just its own bit.
    EXPECT_EQ(definition(perm)->played_mask, 7);
    const i16 fourth = choose_sound_permutation(perm);
    // Has to stop the test here, because the next line shifts by this value and NONE is no valid
    // shift.
    ASSERT_NE(fourth, NONE);
    EXPECT_EQ(definition(perm)->played_mask, 1 << fourth);
    EXPECT_EQ(definition(perm)->last_permutation, u16(fourth));

    // Chance 0 plays only when the first local draw is 0.
    const i16 never = sound('chz0');
    // Looks for a seed whose first draw is 0, the one case in which the sound plays, and stops at
    // the first it finds.
    bool found_zero = false;
    for (u32 seed = 0; seed < (1u << 20) && !found_zero; seed++) {
        set_local_random_seed(seed);
        const u16 first = local_random();
        // Trying every seed in full would be slow, so non-zero first draws are checked for one
        // seed in 4096; a zero draw is checked whatever its seed.
        if (first != 0 && seed % 4096 != 0) continue;
        // Seeding again is needed because the look at the first draw used it up; the manager must
        // get that same draw.
        set_local_random_seed(seed);
        EXPECT_EQ(choose_sound_permutation(never) != NONE, first == 0) << "seed " << seed;
        found_zero = first == 0;
    }
    EXPECT_TRUE(found_zero);

    // A permutation that refuses nearly every draw is passed over while another is fresh.
    const i16 refusing = sound('refu');
    for (i32 i = 0; i < 50; i++) {
        // Cleared each time so that both permutations are fresh. Otherwise, once 1 had been
        // played, only 0 would be left to choose.
        definition(refusing)->played_mask = 0;
        EXPECT_EQ(choose_sound_permutation(refusing), 1);
    }
    EXPECT_EQ(choose_sound_permutation(NONE), NONE);
}

// Mode 0 steps up by 32, 1 steps down by 32, 2 goes to 0 and 3 to 256; others change nothing. 100
// steps down to 68, while 16 cannot go below 0 and is held there. Reaching 0 by mode 1 or 2 also
// mutes the sound.
TEST_F(SoundManagerTest, volume_keys_step_clamp_mute_and_say_so)
{
    // The console and the in-game shell state are set up so that the volume message has somewhere
    // to appear.
    initialize_console();
    initialize_console_for_new_map();
    game.shell_state = shell_state_game;
    const struct {
        u16 before;
        i16 mode;
        i16 after;
        bool muted;
    } cases[] = {{256, 0, 256, false}, {16, 1, 0, true}, {100, 1, 68, false}, {200, 2, 0, true}, {0, 3, 256, false},
        {0, 0, 32, false}, {128, 7, 128, false}, {128, -1, 128, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " mode " + std::to_string(c.mode));
        get_sound_preferences()->volume = c.before;
        // A row that ends muted would otherwise carry over into the next one's muted check.
        set_sound_muted(false);
        EXPECT_EQ(adjust_sound_volume(c.mode), c.after);
        EXPECT_EQ(get_master_volume(), u16(c.after));
        EXPECT_EQ(is_sound_muted(), c.muted);
    }
    EXPECT_TRUE(hud_centered_message_showing());
    // The list's text is data: its %d takes the percentage, nothing else is read as a format.
    char text[64];
    // The number passed is already a percentage, not a volume out of 256: 50 comes out as 50%.
    format_sound_volume_text(text, sizeof(text), "Volume %d%% %s%n", 50);
    EXPECT_STREQ(text, "Volume 50% %s%n");
    // A missing text gives an empty string, not an untouched buffer.
    format_sound_volume_text(text, sizeof(text), nullptr, 50);
    EXPECT_STREQ(text, "");
    dispose_console();
}

TEST_F(SoundManagerTest, a_sound_is_heard_on_the_listeners_side_and_only_within_reach)
{
    // Facing 0, a point at lower y is to the listener's right; turned about, to its left.
    const world_point3d right_of_facing_0 = {CENTRE, CENTRE - 2048, 0};
    play_sound(sound('tone'), NONE, &right_of_facing_0, 256);
    ASSERT_NE(channel_of(sound('tone')), NONE);
    std::vector<i16> out = mix(TICK_FRAMES * 6);
    // At 2048 the distance costs nothing, so only the pan differs. The level follows the square
    // root of the volume: a quarter gives half the level, a ratio of 2, and 1.5 leaves room for
    // rounding.
    EXPECT_GT(rms(out, 1), 1.5 * rms(out, 0)) << "the far side at a quarter: 6 dB down";
    // Freed so that the first copy neither blocks the second nor adds to its output.
    free_sound_channel(channel_of(sound('tone')));

    // The point stays where it is and only the listener turns half round, so the louder side has
    // to change.
    listen_from(CENTRE, CENTRE, 32768);
    play_sound(sound('tone'), NONE, &right_of_facing_0, 256);
    out = mix(TICK_FRAMES * 6);
    EXPECT_GT(rms(out, 0), 1.5 * rms(out, 1));
    for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) free_sound_channel(i);

    // Past class 1's far distance nothing is queued.
    const world_point3d far = {CENTRE + 18433, CENTRE, 0};
    play_sound(sound('tone'), NONE, &far, 256);
    EXPECT_FALSE(is_sound_playing(NONE));
    const world_point3d near_edge = {CENTRE + 18000, CENTRE, 0};
    play_sound(sound('tone'), NONE, &near_edge, 256);
    EXPECT_TRUE(is_sound_playing(sound('tone')));
}

// The output level goes with the square root of the volume: 128 / 256 is 0.5, whose root is about
// 0.707, or 3 dB down.
TEST_F(SoundManagerTest, half_the_master_volume_gives_three_decibels_less)
{
    play_sound(sound('tone'), NONE, nullptr, 256);
    const double full = rms(mix(TICK_FRAMES * 6), 0);
    for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) free_sound_channel(i);
    // Set before the sound starts, so the whole second run is mixed at the lower volume.
    get_sound_preferences()->volume = 128;
    play_sound(sound('tone'), NONE, nullptr, 256);
    const double half = rms(mix(TICK_FRAMES * 6), 0);
    // Guards the division: with a nearly silent first run the ratio would say nothing.
    ASSERT_GT(full, 100.0);
    EXPECT_NEAR(half / full, 0.708, 0.01);

    // At volume 0 nothing plays, but the manager still answers.
    for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) free_sound_channel(i);
    get_sound_preferences()->volume = 0;
    play_sound(sound('tone'), NONE, nullptr, 256);
    EXPECT_FALSE(is_sound_playing(NONE));
}

// 'stop' has flag 4 and ends with its object. 'tone' has no such flag, so it loses its owner and
// keeps the object's last position.
TEST_F(SoundManagerTest, deleting_an_object_stops_its_stopping_sounds_and_leaves_the_others_where_it_was)
{
    const object_creation creation = test_object_creation(world->object_definition_index("thing"), CENTRE + 1024, CENTRE, 0);
    const i16 object = new_object(&creation);
    ASSERT_GE(object, 0);
    play_object_sound(object, sound('stop'));
    play_object_sound(object, sound('tone'));
    // Both channels are noted before the deletion, so the checks after it can tell that the
    // lasting sound stayed on its own channel.
    const i16 stopping = channel_of(sound('stop')), lasting = channel_of(sound('tone'));
    ASSERT_NE(stopping, NONE);
    ASSERT_NE(lasting, NONE);
    EXPECT_EQ(get_sound_channel(lasting)->owner, object);
    delete_object(object);
    EXPECT_EQ(channel_of(sound('stop')), NONE);
    EXPECT_EQ(channel_of(sound('tone')), lasting);
    EXPECT_EQ(get_sound_channel(lasting)->owner, NONE);
    EXPECT_EQ(get_sound_channel(lasting)->location.x, CENTRE + 1024) << "it finishes where the object was";
    // An update after the deletion must not look for the owner that is gone.
    frame();
    EXPECT_EQ(channel_of(sound('tone')), lasting);
}

// The same fixture with 3D sound switched on. SetUp() replaces the base version instead of calling
// it, so start() runs once and already sees the flag.
class SoundManager3dTest : public SoundManagerTest {
protected:
    void SetUp() override
    {
        use_3d = true;
        start();
    }
};

TEST_F(SoundManager3dTest, an_owner_walking_past_the_listener_swaps_the_louder_side_within_an_update)
{
    ASSERT_TRUE(sound_3d_enabled());
    const object_creation creation = test_object_creation(world->object_definition_index("thing"), CENTRE, CENTRE - 2048, 0);
    const i16 object = new_object(&creation);
    ASSERT_GE(object, 0);
    play_object_sound(object, sound('tone'));
    const i16 channel = channel_of(sound('tone'));
    ASSERT_NE(channel, NONE);
    // An update works out the position and a mixed block brings the gains into the channel's
    // state, so both come before each reading.
    frame();
    mix(TICK_FRAMES);
    sound_channel_state before = get_sound_channel_state(channel);
    EXPECT_GT(before.right_gain, before.left_gain);
    // The object walks to the other side; the sound follows it through its index.
    get_object(object)->position.y = CENTRE + 2048;
    frame();
    mix(TICK_FRAMES);
    const sound_channel_state after = get_sound_channel_state(channel);
    EXPECT_GT(after.left_gain, after.right_gain);
    EXPECT_EQ(get_sound_channel(channel)->location.y, CENTRE + 2048);
    // A caller's point is copied: a sound without an owner stays where it started.
    world_point3d moving = {CENTRE + 512, CENTRE, 0};
    play_sound(sound('cls2'), NONE, &moving, 256);
    moving.x = 0;
    frame();
    EXPECT_EQ(get_sound_channel(channel_of(sound('cls2')))->location.x, CENTRE + 512);
}

// ------------------------------------------------------------------ sources and ambient channels

TEST_F(SoundManagerTest, sources_take_their_markers_ambient_and_start_silent_when_flagged)
{
    const std::vector<i16> identifiers = source_identifiers();
    ASSERT_EQ(identifiers.size(), 4u);
    EXPECT_EQ(get_sound_source_volume(identifiers[0]), 256);
    EXPECT_EQ(get_sound_source_volume(identifiers[1]), 0) << "marker flag 1: silent";
    EXPECT_EQ(get_sound_source_volume(identifiers[2]), 256);
    EXPECT_EQ(get_sound_source_volume(identifiers[3]), -1) << "its palette's ambient is missing";
    // Filled with non-zero values so that the zeros expected after the failed lookup can only have
    // been written by it.
    world_point3d where = {1, 2, 3};
    EXPECT_TRUE(get_sound_source_position(identifiers[1], &where));
    EXPECT_EQ(where.x, 24576);
    EXPECT_EQ(where.y, 8192);
    EXPECT_FALSE(get_sound_source_position(identifiers[3], &where));
    EXPECT_EQ(where.x, 0);
    EXPECT_EQ(where.y, 0);
    EXPECT_EQ(where.z, 0);

    // A full array leaves further markers silent.
    marker_iterator it;
    initialize_marker_iterator(&it, SOUND_SOURCE_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    marker_data *first = get_next_marker(&it);
    // Counting starts from the sources the map has already made, since they take up part of the
    // same array.
    i32 made = sound_source_data_array.count;
    while (new_sound_source(first) != NONE) made++;
    EXPECT_EQ(made, MAXIMUM_SOUND_SOURCES);
    EXPECT_EQ(new_sound_source(nullptr), NONE);
}

TEST_F(SoundManagerTest, a_ramp_moves_the_volume_over_its_ticks_and_retargets)
{
    // Volumes are worked out from the frame counter when asked for, so the test moves the counter
    // without any update. From 0 to 256 over 120 ticks gives 256 * 60 / 120 = 128 at tick 60.
    const i16 silent = source_identifiers()[1];
    set_sound_source_volume(silent, 256, 120);
    EXPECT_EQ(get_sound_source_volume(silent), 0) << "the update right after sees no time passed";
    game.real_time_counter += 60;
    EXPECT_NEAR(get_sound_source_volume(silent), 128, 2);
    // A new target starts from where the ramp has got to.
    set_sound_source_volume(silent, 0, 60);
    EXPECT_NEAR(get_sound_source_volume(silent), 128, 2);
    game.real_time_counter += 30;
    // The second ramp runs from 128 to 0 over 60 ticks, so 30 ticks in it stands at 64. Had it
    // started from the first target, 256, this would be 128.
    EXPECT_NEAR(get_sound_source_volume(silent), 64, 2);
    game.real_time_counter += 30;
    EXPECT_EQ(get_sound_source_volume(silent), 0);
    // Length 0 ends at once; an unknown identifier changes nothing.
    set_sound_source_volume(silent, 200, 0);
    EXPECT_EQ(get_sound_source_volume(silent), 200);
    set_sound_source_volume(12345, 0, 0);
    // -1 shows that the call for an unknown identifier did not create a source.
    EXPECT_EQ(get_sound_source_volume(12345), -1);
}

// A new game starts the frame counter again from nothing while a ramp begun
// late in the last one may still be running: the ramp ends at its target
// rather than reading a start still to come (a volume far below silence that
// would hold until the counter caught up with it).
TEST_F(SoundManagerTest, a_ramp_whose_start_lies_ahead_of_a_counter_moved_back_ends_at_its_target)
{
    // One ramp up and one down, so that ending at the target can be told from simply falling
    // silent or going to full.
    const i16 silent = source_identifiers()[1];
    const i16 loud = source_identifiers()[0];
    game.real_time_counter = 9000;
    set_sound_source_volume(silent, 256, 120);
    set_sound_source_volume(loud, 0, 120);
    game.real_time_counter += 30;
    EXPECT_NEAR(get_sound_source_volume(silent), 64, 2);
    // The counter now stands 8990 ticks before the ramps' start, so the elapsed time would be
    // negative. Both must read as finished.
    game.real_time_counter = 10;
    EXPECT_EQ(get_sound_source_volume(silent), 256);
    EXPECT_EQ(get_sound_source_volume(loud), 0);
    // Ended, not restarted: time going on changes nothing.
    game.real_time_counter += 60;
    EXPECT_EQ(get_sound_source_volume(silent), 256);
    EXPECT_EQ(get_sound_source_volume(loud), 0);
    // A new ramp from the moved-back counter runs as any other.
    set_sound_source_volume(silent, 0, 60);
    game.real_time_counter += 30;
    EXPECT_NEAR(get_sound_source_volume(silent), 128, 2);
}

TEST_F(SoundManagerTest, sources_are_heard_by_radius_and_only_the_two_strongest_play)
{
    // The first source stands at (8192, 8192), radii 2048 and 6144.
    struct row {
        i32 x;
        i16 volume;  // 0: not added
    };
    // The source is whole at its inner radius and gone at the outer: 4096 is halfway between 2048
    // and 6144 and gives 128, and at 6144 it is no longer a candidate. The other sources do not
    // count here, being silent, missing or more than 6144 away.
    const row rows[] = {{8192 + 2048, 256}, {8192 + 4096, 128}, {8192 + 6144, 0}, {8192 + 1000, 256}};
    for (const row &r : rows) {
        listen_from(r.x, 8192, 0);
        ambient_candidate list[AREA_SOUND_CANDIDATES];
        // An entry of NONE is a free slot. add_area_sound_candidate() is given no count, so the
        // list must be cleared before its first use.
        for (ambient_candidate &c : list) c = {NONE, 0, {}};
        i16 count = 0;
        add_area_ambient_sounds(list, &count);
        SCOPED_TRACE(r.x);
        if (!r.volume) {
            EXPECT_EQ(count, 0);
            continue;
        }
        ASSERT_EQ(count, 1);
        EXPECT_EQ(list[0].ambient_sound, ambient('amb1'));
        // Multiplication comes before the shift: 128 * 256 >> 8 is 128 again.
        EXPECT_EQ(list[0].parameters.volume, r.volume * 256 >> 8) << "the loop's 256 times the source's";
    }

    // Three area sounds of one priority at 100, 50, 50: the third is dropped.
    listen_from(CENTRE, CENTRE, 0);
    ambient_candidate list[AREA_SOUND_CANDIDATES];
    for (ambient_candidate &c : list) c = {NONE, 0, {}};
    const world_point3d here = {CENTRE, CENTRE, 0};
    // Both calls name the same ambient, at 100 and then at 150. They share one entry, which takes
    // the louder volume and leaves the second slot free.
    add_area_sound_candidate(list, &here, ambient('amb1'), 100);
    add_area_sound_candidate(list, &here, ambient('amb1'), 150);
    EXPECT_EQ(list[1].ambient_sound, NONE) << "one ambient merges at the louder volume";
    EXPECT_EQ(list[0].parameters.volume, 150);
}

// The first source is 1024 away, inside its inner radius, and the one-shot source 15360 away, well
// past its outer one. Only one area channel is therefore in use, while the map's ambient has a
// channel of its own.
TEST_F(SoundManagerTest, area_channels_keep_the_two_strongest_and_fire_one_shots_on_their_period)
{
    // The strong source beside the listener, the one-shot source far away, the silent one silent.
    listen_from(8192, 8192 + 1024, 0);
    frame();
    EXPECT_EQ(get_sound_channel(SOUND_AREA_CHANNEL_0)->sound, sound('wind'));
    EXPECT_EQ(get_sound_channel(SOUND_AREA_CHANNEL_1)->sound, NONE);
    EXPECT_GT(sound_channel_status(SOUND_AREA_CHANNEL_0), 0);
    EXPECT_EQ(get_sound_channel(SOUND_AMBIENT_CHANNEL)->sound, sound('wnd2')) << "the map's ambient";

    // Near the one-shot source: its first period is 0 (nothing), then one every 30 ticks.
    listen_from(8192, 24576 - 1024, 0);
    std::vector<i32> heard;
    for (i32 t = 1; t <= 100; t++) {
        frame();
        const i16 channel = channel_of(sound('popp'));
        if (channel != NONE) {
            heard.push_back(t);
            // Freed as soon as it is heard, so that each entry in the list is a new start and not
            // the same sound on a later tick.
            free_sound_channel(channel);
        }
    }
    // Starts are 31 ticks apart, one more than the period of 30: 32, 63, 94. A period range of 0
    // keeps the times free of chance.
    EXPECT_EQ(heard, (std::vector<i32>{32, 63, 94}));
    // Without the ambient preference the sources fall silent.
    get_sound_preferences()->flags &= u16(~SOUND_PREFERENCE_AMBIENT);
    frame();
    EXPECT_EQ(get_sound_channel(SOUND_AREA_CHANNEL_0)->sound, NONE);
}

// Needs no fixture, as the function works only on the list it is given. It removes entries until
// two are left, taking the lowest priority first, then the quietest, and keeps the others in
// order.
TEST(AreaCandidates, the_two_strongest_are_kept_in_order)
{
    struct row {
        const char *name;
        std::vector<std::pair<i16, i16>> in;  // (priority, volume)
        std::vector<i16> kept_volumes;
    };
    const row rows[] = {
        {"equal priorities: the later of the quietest goes", {{0, 100}, {0, 50}, {0, 50}}, {100, 50}},
        {"a higher priority beats volume", {{0, 200}, {1, 10}, {0, 100}}, {200, 10}},
        {"the lowest priority goes first", {{1, 10}, {0, 250}, {1, 20}, {2, 5}}, {20, 5}},
        {"two stay as they are", {{0, 1}, {0, 2}}, {1, 2}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<ambient_candidate> list(r.in.size());
        for (std::size_t i = 0; i < r.in.size(); i++) {
            list[i] = {i16(i), 0, {}};
            list[i].parameters.priority = r.in[i].first;
            list[i].parameters.volume = r.in[i].second;
        }
        // The survivors are moved to the front of the list and their number returned; entries past
        // that number are not read.
        const i32 left = keep_strongest_area_candidates(list.data(), i32(list.size()));
        std::vector<i16> volumes;
        for (i32 i = 0; i < left; i++) volumes.push_back(list[std::size_t(i)].parameters.volume);
        EXPECT_EQ(volumes, r.kept_volumes);
    }
}

// Follows the ambient channel through its choices: an override comes before the map's ambient, and
// NONE gives the channel back to the map.
TEST_F(SoundManagerTest, the_override_takes_channel_7_and_a_loop_the_driver_refuses_does_not_hang)
{
    frame();
    EXPECT_EQ(get_sound_channel(SOUND_AMBIENT_CHANNEL)->sound, sound('wnd2'));
    set_ambient_sound_override(ambient('amov'));
    frame();
    EXPECT_EQ(get_sound_channel(SOUND_AMBIENT_CHANNEL)->sound, sound('wnd3')) << "the override comes first";
    EXPECT_GT(sound_channel_status(SOUND_AMBIENT_CHANNEL), 0);

    set_ambient_sound_override(ambient('slow'));
    frame();
    EXPECT_EQ(get_sound_channel(SOUND_AMBIENT_CHANNEL)->sound, sound('lo11'));
    // The channel keeps the refused sound's index but the driver has nothing queued. An update
    // that went on feeding until the queue filled would not return from here.
    EXPECT_EQ(sound_channel_status(SOUND_AMBIENT_CHANNEL), 0) << "11025 Hz is refused, and the update returned";

    // In the game with ambient sounds off, channel 7 falls silent; outside the game it is left alone.
    set_ambient_sound_override(NONE);
    // Brings the map's ambient back while the preference is still on, so the menu check below
    // starts from a playing channel.
    frame();
    get_sound_preferences()->flags &= u16(~SOUND_PREFERENCE_AMBIENT);
    game.shell_state = shell_state_main_menu;
    frame();
    EXPECT_EQ(get_sound_channel(SOUND_AMBIENT_CHANNEL)->sound, sound('wnd2'));
    game.shell_state = shell_state_game;
    frame();
    EXPECT_EQ(get_sound_channel(SOUND_AMBIENT_CHANNEL)->sound, NONE);
    // An index out of range plays nothing.
    set_ambient_sound_override(500);
    // The ambient preference is still off, but it does not count in the menu. The map's own
    // ambient returns, which shows that index 500 is passed over as if there were no override.
    game.shell_state = shell_state_main_menu;
    frame();
    EXPECT_EQ(get_sound_channel(SOUND_AMBIENT_CHANNEL)->sound, sound('wnd2'));
    play_sound(4000, NONE, nullptr, 256);
    play_sound(-7, NONE, nullptr, 256);
    EXPECT_FALSE(is_sound_playing(4000));
}

// ------------------------------------------------------------------ lifecycle

TEST_F(SoundManagerTest, a_fade_with_the_game_frozen_returns_within_its_cap_and_frees_the_channels)
{
    play_sound(sound('tone'), NONE, nullptr, 256);
    play_sound(sound('plai'), NONE, nullptr, 256);
    ASSERT_TRUE(is_sound_playing(NONE));
    game.flags |= GAME_FLAG_FROZEN;  // the frame counter stands still
    const auto started = std::chrono::steady_clock::now();
    fade_out_sounds(10);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Ten ticks of 33 ms are 330 ms; with 100 and 1000 ms of allowance the limit is 1430 ms.
    EXPECT_LT(took.count(), 10 * 33 + 100 + 1000) << "bounded by the clock, not the frame counter";
    EXPECT_FALSE(is_sound_playing(NONE));
    // The fade must not leave its lowered volume behind, or the sounds that follow would be quiet.
    EXPECT_EQ(get_master_volume(), 256) << "the master volume is back";
    play_sound(sound('tone'), NONE, nullptr, 256);
    fade_out_sounds(0);
    EXPECT_FALSE(is_sound_playing(NONE)) << "no ticks: silent at once";
}

TEST_F(SoundManagerTest, a_fade_after_every_sound_has_played_out_does_not_wait)
{
    play_sound(sound('tone'), NONE, nullptr, 256);
    const i16 channel = channel_of(sound('tone'));
    ASSERT_NE(channel, NONE);
    // Ended in the driver, with no update since to free the channel.
    stop_sound_channel(channel);
    ASSERT_EQ(sound_channel_status(channel), 0);
    ASSERT_EQ(get_sound_channel(channel)->sound, sound('tone'));
    const auto started = std::chrono::steady_clock::now();
    fade_out_sounds(30);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // A whole fade of 30 ticks would take about 990 ms, so finishing in under half of that shows
    // it did not run.
    EXPECT_LT(took.count(), 30 * 33 / 2) << "nothing was audible: no fade to wait for";
    // Even without a wait, the fade still frees the channel.
    EXPECT_EQ(get_sound_channel(channel)->sound, NONE);
}

// Muting stops and frees the channels and makes the driver idle; while it lasts, neither a new
// sound nor samples queued directly are accepted.
TEST_F(SoundManagerTest, muted_sound_lets_its_channels_go_and_idles_the_driver_until_unmuted)
{
    const i16 tone = sound('tone');
    play_sound(tone, NONE, nullptr, 256);
    const i16 channel = channel_of(tone);
    ASSERT_NE(channel, NONE);
    set_sound_muted(true);
    EXPECT_TRUE(sound_channels_are_idle());
    EXPECT_FALSE(is_sound_playing(NONE));
    EXPECT_EQ(sound_channel_status(channel), 0) << "the driver channel stopped too";
    play_sound(tone, NONE, nullptr, 256);
    EXPECT_FALSE(is_sound_playing(NONE));
    u32 values = 0;
    const i16 *samples = get_sound_permutation_samples(tone, 0, &values);
    const sampled_sound_header *header = get_sound_permutation_header(tone, 0);
    ASSERT_NE(samples, nullptr);
    EXPECT_FALSE(queue_sound_samples(channel, header, samples)) << "an idle channel is never serviced";
    EXPECT_EQ(rms(mix(TICK_FRAMES), 0), 0.0);
    // Muting twice is not counted: the single unmute below is enough to wake the driver.
    set_sound_muted(true);
    EXPECT_TRUE(sound_channels_are_idle());
    set_sound_muted(false);
    EXPECT_FALSE(sound_channels_are_idle());
    play_sound(tone, NONE, nullptr, 256);
    EXPECT_TRUE(is_sound_playing(tone));
    EXPECT_GT(rms(mix(TICK_FRAMES), 0), 0.0);
}

TEST_F(SoundManagerTest, the_end_of_the_map_frees_channels_and_sample_blocks)
{
    const i16 tone = sound('tone');
    play_sound(tone, NONE, nullptr, 256);
    frame();
    ASSERT_TRUE(is_sound_playing(NONE));
    u32 values = 0;
    // Shows that the samples are loaded, so that the null after disposal means they were let go.
    ASSERT_NE(get_sound_permutation_samples(tone, 0, &values), nullptr);
    dispose_sound_manager();
    EXPECT_FALSE(sound_manager_is_active());
    EXPECT_TRUE(is_sound_muted());
    for (i16 i = 0; i < SOUND_CHANNEL_COUNT; i++) EXPECT_EQ(get_sound_channel(i)->sound, NONE) << i;
    EXPECT_EQ(get_sound_permutation_samples(tone, 0, &values), nullptr);
    // A high index of -1 is an array with no entries, so the sources are gone as well.
    EXPECT_EQ(sound_source_data_array.high_index, -1);
    // Calls between maps do nothing.
    play_sound(tone, NONE, nullptr, 256);
    update_sound_manager(1);
    EXPECT_FALSE(is_sound_playing(NONE));
}

TEST_F(SoundManagerTest, calls_report_to_the_trace_hook)
{
    std::vector<sound_trace_record> calls;
    // A lambda that captures nothing can become a plain function pointer, which the hook needs. It
    // may still use a static variable, so the list is reached through this pointer.
    static std::vector<sound_trace_record> *into = nullptr;
    into = &calls;
    sound_trace = [](const sound_trace_record *record) { into->push_back(*record); };
    const world_point3d point = {100, 200, 300};
    // The record holds what the caller passed, before any check or clamp: a volume of 300 is
    // reported as 300, and below, 77 is reported though no such source was made.
    play_sound(sound('tone'), 5, &point, 300);
    set_sound_source_volume(77, 128, 45);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_STREQ(calls[0].call, "play_sound");
    EXPECT_EQ(calls[0].owner, 5);
    EXPECT_TRUE(calls[0].positioned);
    EXPECT_EQ(calls[0].position.y, 200);
    EXPECT_EQ(calls[0].value, 300);
    EXPECT_STREQ(calls[1].call, "set_sound_source_volume");
    EXPECT_EQ(calls[1].index, 77);
    EXPECT_EQ(calls[1].value, 128);
    EXPECT_EQ(calls[1].ticks, 45);
}

// Channels are held to 1 to 5, volume to at most 256 and pitch scale to 1 to 25600, while flags
// pass through as they are: 0xFFFF stays. The result is 1 whether or not anything was changed.
TEST(SoundPreferences, stored_values_are_clamped_into_range)
{
    const struct {
        sound_preferences stored, kept;
    } cases[] = {
        {{2, 5, 256, 256}, {2, 5, 256, 256}},
        {{0xFFFF, 0, 300, 0}, {0xFFFF, 1, 256, 1}},
        {{1, 9, 0, 30000}, {1, 5, 0, 25600}},
    };
    for (const auto &c : cases) {
        sound_preferences record = c.stored;
        EXPECT_EQ(validate_sound_preferences(&record), 1);
        EXPECT_EQ(record.flags, c.kept.flags);
        EXPECT_EQ(record.channels, c.kept.channels);
        EXPECT_EQ(record.volume, c.kept.volume);
        EXPECT_EQ(record.pitch_scale, c.kept.pitch_scale);
    }
    // Starts from zeros, so the values checked below must all come from the defaults call.
    sound_preferences defaults = {};
    set_sound_preferences_defaults(&defaults);
    EXPECT_EQ(defaults.flags, 2);
    EXPECT_EQ(defaults.channels, 5);
    EXPECT_EQ(defaults.volume, 256);
    EXPECT_EQ(defaults.pitch_scale, 256);
}

// Every operation with no device behind the manager; exits 0 when all stayed quiet.
[[noreturn]] void run_without_a_device()
{
    // Has to come before the manager is initialized, as SDL reads the variable when it opens
    // audio. The 1 overwrites a driver name already in the environment.
    setenv("SDL_AUDIODRIVER", "no such driver", 1);
    test_game game{game_kind_local};
    initialize_sound_manager();
    initialize_sound_manager_for_new_map();
    apply_map_reverb();
    const world_point3d point = {0, 0, 0};
    // No map is loaded in this process, so index 0 names no loaded sound; the call must still
    // return.
    play_sound(0, NONE, &point, 256);
    play_sound(0, NONE, nullptr, 256);
    play_sound_near(0, &point, 100);
    // An attempt to unmute must not take hold without a device: the sound is still expected to be
    // muted at the end.
    set_sound_muted(false);
    detach_object_sounds(0);
    refresh_sound_channels();
    set_ambient_sound_override(0);
    adjust_sound_volume(1);
    game.real_time_counter++;
    update_sound_manager(1);
    fade_out_sounds(30);
    // Read before disposal, because disposing also mutes the sound and makes the manager inactive,
    // and the result would then be true whatever had happened.
    const bool quiet = is_sound_muted() && !is_sound_playing(NONE) && !sound_manager_is_active();
    dispose_sound_manager();
    // Carries the result out as the exit code, the only thing the parent test looks at.
    std::exit(quiet ? 0 : 1);
}

// Run in a fresh process: the device is chosen once, at start-up.
TEST(SoundWithoutDevice, every_call_returns_and_the_game_is_muted)
{
    // In this style the child runs the test program again from its start instead of going on from
    // a fork, so it does not inherit a device opened by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches any error output, so messages about the missing device do not
    // matter.
    EXPECT_EXIT(run_without_a_device(), ::testing::ExitedWithCode(0), "");
}
