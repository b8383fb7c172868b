// Clicks, drags and keys as the player makes them: SDL events through the
// snapshot layer and the input records the sampler builds from them (with
// their press edges and double presses), handed to the selection as the
// main loop drains them; the orders read back from the outgoing queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/game_data.h"
#include "interface/action_queue.h"
#include "interface/input_devices.h"
#include "interface/keyboard_configurations.h"
#include "interface/selection.h"
#include "platform/input_devices.h"
#include "support/input_script.h"

#include <SDL.h>
#include "support/selection_world.h"

namespace {

// Each test scripts device state, then calls samples(), which publishes it, takes one sampler tick
// and drains the resulting records into update_selection. Time therefore passes only in samples,
// and a gesture's meaning depends on how many lie between its events. Results are read from the
// selection through selected() and from outgoing commands through sent(). The initializer
// registers the environment during static initialization, before the tests run, and GoogleTest
// owns the object.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new_input_thread_environment());

struct pointer_input : selection_world {
    void SetUp() override
    {
        selection_world::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be checked here before going on.
        if (HasFatalFailure()) return;
        // Let go of everything and let the edge counters settle.
        script_focus_lost();
        // These ticks run without update_selection, so input left over from an earlier test cannot
        // change the selection.
        for (i32 i = 0; i < 16; i++) {
            script_publish();
            sample_input_tick();
            drain_action_queue(nullptr);
        }
        keyboard_set_defaults(get_current_input_definition(), get_current_mouse_controls(), 0);
        set_input_sampling_enabled(true);
        flush_action_queue();
    }

    // Samples the devices n times, each record going to the selection.
    void samples(i32 n = 1)
    {
        for (i32 i = 0; i < n; i++) {
            script_publish();
            sample_input_tick();
            drain_action_queue(update_selection);
        }
    }
    // Last scripted position, kept because button() must repeat it in its event; call move_to()
    // before button().
    point2d cursor = {0, 0};
    void move_to(point2d at)
    {
        cursor = at;
        script_cursor(at.x, at.y);
    }
    // A button event carries the cursor's place, as SDL's do.
    void button(bool down)
    {
        SDL_Event event = {};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = SDL_LEFT_BUTTON;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = cursor.x;
        event.button.y = cursor.y;
        input_devices_handle_event(event);
    }
    void click(point2d at)
    {
        move_to(at);
        button(true);
        // Press and release are sampled separately, so a click spans two records and leaves the
        // button up.
        samples();
        button(false);
        samples();
    }
};

TEST_F(pointer_input, clicks_select_units_and_shift_adds_them)
{
    click(on_unit(own[1]));
    EXPECT_EQ(selected(), std::vector<i16>{own[1]});
    samples(12);  // too late for a double press
    // No sample separates this from the click, so Shift and the button press are published
    // together. Shift is released only after the click's second sample.
    script_key(SCANCODE_LEFT_SHIFT, true);
    click(on_unit(own[3]));
    script_key(SCANCODE_LEFT_SHIFT, false);
    samples();
    EXPECT_EQ(selected(), (std::vector<i16>{own[1], own[3]}));
    EXPECT_TRUE(sent().empty());
}

TEST_F(pointer_input, a_ground_click_sends_one_move_to_the_point)
{
    click(on_unit(own[0]));
    samples(12);
    click(screen(8192, 3072));
    std::vector<sent_command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, movement_command);
    EXPECT_EQ(commands[0].word(0), 0);
    EXPECT_EQ(commands[0].units, std::vector<i16>{own[0]});
    ASSERT_EQ(commands[0].waypoints.size(), 1u);
    // The target goes through whole screen pixels and back to the world, so the waypoint is
    // compared with a tolerance of 40 units per axis.
    EXPECT_NEAR(commands[0].waypoints[0].x, 8192, 40);
    EXPECT_NEAR(commands[0].waypoints[0].y, 3072, 40);
}

TEST_F(pointer_input, a_double_press_selects_the_units_of_the_kind_within_8_pixels_only)
{
    struct {
        i16 offset;
        // Expected selection size: a second press 8 pixels away takes all 4 units of the kind,
        // while 9 pixels away counts as a single click and leaves 1.
        size_t selected;
    } cases[] = {{8, 4}, {9, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        clear_selection();
        // Twelve idle samples keep the first click of this case from pairing with the last click
        // of the previous one.
        samples(12);
        const point2d at = on_unit(own[1]);
        click(at);
        click({i16(at.x + c.offset), at.y});
        EXPECT_EQ(selected().size(), c.selected);
        samples(12);
    }
}

TEST_F(pointer_input, a_band_dragged_either_way_selects_the_same_units)
{
    const point2d a = on_unit(own[0]), b = on_unit(own[2]);
    // The corners lie 25 pixels sideways and 45 vertically beyond the outer two units' points, so
    // the band starts clear of those points; own[1] is expected inside too.
    const i16 left = i16(std::min(a.x, b.x) - 25), right = i16(std::max(a.x, b.x) + 25);
    const i16 top = i16(std::min(a.y, b.y) - 45), bottom = i16(std::max(a.y, b.y) + 45);
    const point2d ways[2][2] = {{{left, top}, {right, bottom}}, {{right, bottom}, {left, top}}};
    std::vector<i16> found[2];
    for (i32 w = 0; w < 2; w++) {
        clear_selection();
        samples(12);
        move_to(ways[w][0]);
        button(true);
        samples();
        move_to(ways[w][1]);
        // The far corner is sampled with the button still down, so the drag is seen before the
        // release.
        samples(2);
        button(false);
        samples();
        found[w] = selected();
    }
    EXPECT_EQ(found[0], (std::vector<i16>{own[0], own[1], own[2]}));
    EXPECT_EQ(found[0], found[1]);
}

TEST_F(pointer_input, alt_and_digit_3_held_store_group_2_with_one_command)
{
    click(on_unit(own[0]));
    samples(12);
    script_key(SCANCODE_LEFT_ALT, true);
    samples();
    script_key(SCANCODE_3, true);
    // The digit stays down for 16 samples, yet one store command is expected: holding must not
    // repeat it. The later tap lasts a single sample and recalls instead.
    samples(16);
    script_key(SCANCODE_3, false);
    script_key(SCANCODE_LEFT_ALT, false);
    samples(3);
    std::vector<sent_command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].type, store_group_command);
    // Groups count from zero, so digit 3 gives index 2.
    EXPECT_EQ(commands[0].word(2), 2);
    EXPECT_EQ(commands[0].units, std::vector<i16>{own[0]});

    // Tapped with nothing selected, the digit recalls the group.
    clear_selection();
    script_key(SCANCODE_LEFT_ALT, true);
    samples();
    script_key(SCANCODE_3, true);
    samples();
    script_key(SCANCODE_3, false);
    script_key(SCANCODE_LEFT_ALT, false);
    samples(2);
    EXPECT_EQ(selected(), std::vector<i16>{own[0]});
    // This holds only if the earlier sent() call took the store command out of the queue; the
    // recall itself must send nothing.
    EXPECT_TRUE(sent().empty());
}

} // namespace
