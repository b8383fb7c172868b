// The mouse camera control's keys: each camera pair makes an axis for the
// observer and is written back as the record's actions; a running camera move
// takes the camera keys; the cursor becomes relative to the view.
#include "interface/mouse_camera.h"

#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "interface/action_queue.h"
#include "interface/observer.h"
#include "interface/observer_constants.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <cmath>

#include "interface/keyboard_configurations.h"
#include "platform/input_devices.h"
#include "support/input_script.h"

namespace {

class MouseCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        initialize_observer();
        initialize_observer_for_new_map(NONE_TAG);
        clear_error();
    }
    void TearDown() override { dispose_observer(); }
    const rectangle view = {0, 0, 480, 640};
};

TEST_F(MouseCamera, KeysBecomeAxesThatMoveTheCamera)
{
    const struct {
        std::initializer_list<i32> held;
        i32 velocity;
        i32 after_two;  // the velocity after two records
    } cases[] = {
        {{move_forward}, OBSERVER_FORWARD_VELOCITY, 8},
        {{move_backward}, OBSERVER_FORWARD_VELOCITY, -8},
        {{move_forward, move_backward}, OBSERVER_FORWARD_VELOCITY, 0},
        {{turn_left}, OBSERVER_TURN_VELOCITY, 8},
        {{sidestep_right}, OBSERVER_SIDESTEP_VELOCITY, -8},
        {{zoom_in}, OBSERVER_ZOOM_VELOCITY, 3120},
        {{orbit_left}, OBSERVER_ORBIT_VELOCITY, -156},
    };
    for (const auto &c : cases) {
        initialize_observer_for_new_map(NONE_TAG);  // a fresh camera at rest
        clear_error();
        for (i32 i = 0; i < 2; i++) {
            action_queue_record record = {};
            for (i32 action : c.held) set_action_bit(&record, action);
            update_mouse_camera_control(&record, 0, 0, &view, true, 0);
            for (i32 action : c.held) EXPECT_TRUE(test_action_bit(&record, action)) << "written back";
            update_observer(&record);
        }
        EXPECT_EQ(get_observer_velocity(c.velocity), c.after_two) << *c.held.begin();
    }
}

TEST_F(MouseCamera, ACameraMoveTakesTheCameraKeys)
{
    action_queue_record record = {};
    for (i32 action = 0; action <= 9; action++) set_action_bit(&record, action);
    set_action_bit(&record, primary_click);
    update_mouse_camera_control(&record, 0, 0, &view, true, 0x2);
    for (i32 action = 0; action <= 7; action++) EXPECT_FALSE(test_action_bit(&record, action)) << action;
    EXPECT_TRUE(test_action_bit(&record, zoom_in)) << "only bits 0-7 are cleared";
    EXPECT_TRUE(test_action_bit(&record, primary_click));
}

TEST_F(MouseCamera, CursorBecomesRelativeToTheView)
{
    const struct {
        i16 x, y, origin_x, origin_y;
        bool full_size;
        i16 seen_x, seen_y;
    } cases[] = {
        {100, 50, 0, 0, true, 100, 50},
        {100, 50, 20, 10, true, 80, 40},
        {100, 50, 20, 10, false, 40, 20},
        {11, 5, 20, 10, false, -5, -5},  // x halves by an arithmetic shift; a negative y stays
    };
    for (const auto &c : cases) {
        action_queue_record record = {};
        record.cursor_x = c.x;
        record.cursor_y = c.y;
        update_mouse_camera_control(&record, c.origin_x, c.origin_y, &view, c.full_size, 0);
        EXPECT_EQ(record.cursor_x, c.seen_x);
        EXPECT_EQ(record.cursor_y, c.seen_y);
    }
}

// The view (0, 0, 480, 640): what the screen edges add to the four axes.
TEST(EdgeScrolling, EdgesAndCornersMoveTheCamera)
{
    const rectangle view = {0, 0, 480, 640};
    const struct {
        const char *label;
        i32 x, y;
        u32 flags;
        f32 forward, sidestep, turn, orbit;
    } cases[] = {
        {"middle", 320, 240, 0x0D, 0, 0, 0, 0},
        {"2 pixels from the top", 320, 2, 0x01, 0.6f, 0, 0, 0},
        {"5 pixels from the top", 320, 5, 0x01, 0, 0, 0, 0},
        {"bottom edge", 320, 479, 0x01, -0.8f, 0, 0, 0},
        {"left edge", 0, 240, 0x01, 0, -1.0f, 0, 0},
        {"right edge", 639, 240, 0x01, 0, 0.8f, 0, 0},
        {"top-left, no top band", 0, 0, 0x01, 1.0f, -1.0f, 0, 0},
        {"top-left with a top band", 0, 0, 0x05, 0, 0, -0.75f, 0},
        {"halfway across the corner box", 40, 0, 0x05, 0.5f, 0, -0.375f, 0},
        {"inner edge of the corner box", 80, 0, 0x05, 1.0f, 0, 0, 0},
        {"top-right with a top band", 639, 0, 0x05, 1.0f / 80, 0, 0.75f * (1.0f - 1.0f / 80), 0},
        {"top-left inverted", 0, 0, 0x07, 0, 0, 0.75f, 0},
        {"bottom-right with a bottom band", 639, 479, 0x09, -0.8f / 80, 0.8f / 60, 0, 0.8f * 0.75f * (1.0f - 1.0f / 60)},
        {"bottom-left with a bottom band, inverted", 0, 479, 0x0B, 0, 1.0f / 60, 0,
            0.75f * (1.0f - 1.0f / 60)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        f32 forward = 0, sidestep = 0, turn = 0, orbit = 0;
        edge_scroll_axes(&view, c.x, c.y, c.flags, &forward, &sidestep, &turn, &orbit);
        EXPECT_NEAR(forward, c.forward, 1e-5);
        EXPECT_NEAR(sidestep, c.sidestep, 1e-5);
        EXPECT_NEAR(turn, c.turn, 1e-5);
        EXPECT_NEAR(orbit, c.orbit, 1e-5);
    }

    // The terms add to what the keys gave, and each axis stays within -1..1.
    f32 forward = 1.0f, sidestep = -1.0f, turn = -0.5f, orbit = 0;
    edge_scroll_axes(&view, 0, 0, 0x05, &forward, &sidestep, &turn, &orbit);
    EXPECT_FLOAT_EQ(forward, 1.0f);
    EXPECT_FLOAT_EQ(sidestep, -1.0f);
    EXPECT_FLOAT_EQ(turn, -1.0f);

    // Views too small for bands, and a cursor outside the view, give finite axes.
    const rectangle tiny = {0, 0, 6, 6};
    for (i32 x : {-40, 0, 3, 5, 60}) {
        forward = sidestep = turn = orbit = 0;
        edge_scroll_axes(&tiny, x, 3, 0x0F, &forward, &sidestep, &turn, &orbit);
        for (f32 axis : {forward, sidestep, turn, orbit}) {
            EXPECT_TRUE(std::isfinite(axis)) << x;
            EXPECT_LE(std::fabs(axis), 1.0f) << x;
        }
    }
}

class MouseCameraWithSet : public MouseCamera {
protected:
    void SetUp() override
    {
        MouseCamera::SetUp();
        initialize_keyboard_configurations();
        keyboard_set_defaults(get_current_input_definition(), get_current_mouse_controls(), 0);
        reset_mouse_camera_control();
        input_devices_open();
        script_focus_lost();
        script_publish();
    }
    void TearDown() override
    {
        reset_mouse_camera_control();
        MouseCamera::TearDown();
    }

    bool forward_at(i16 x, i16 y, i32 action = move_forward, std::initializer_list<i32> held = {})
    {
        action_queue_record record = record_at(x, y, held);
        return test_action_bit(&record, action);
    }
    action_queue_record record_at(i16 x, i16 y, std::initializer_list<i32> held = {})
    {
        action_queue_record record = {};
        record.cursor_x = x;
        record.cursor_y = y;
        for (i32 action : held) set_action_bit(&record, action);
        update_mouse_camera_control(&record, 0, 0, &view, true, 0);
        return record;
    }

    // What the input thread would sample after the main thread's pump: the
    // cursor of the snapshot, with the mouse-look button held.
    action_queue_record look_record(i32 motion_x)
    {
        if (motion_x) {
            SDL_Event event = {};
            event.type = SDL_MOUSEMOTION;
            event.motion.xrel = motion_x;
            event.motion.x = 100;
            event.motion.y = 100;
            input_devices_handle_event(event);
        }
        script_publish();
        input_device_sample sample;
        input_devices_poll(&sample);
        u16 x = 0, y = 0;
        input_devices_cursor(&x, &y);
        return record_at(i16(x), i16(y), {37});
    }
};

TEST_F(MouseCameraWithSet, EdgeScrollingWaitsForTheCursorToEnterTheView)
{
    EXPECT_FALSE(forward_at(320, 2)) << "not yet inside";
    EXPECT_FALSE(forward_at(320, 240));
    EXPECT_TRUE(forward_at(320, 2));
    EXPECT_TRUE(forward_at(0, 240, sidestep_left));
    // Holding the drag button (slot 1, action 34) stops it.
    EXPECT_FALSE(forward_at(320, 2, move_forward, {34}));
    // A flushed queue waits for the cursor to come in again.
    flush_action_queue();
    EXPECT_FALSE(forward_at(320, 2));
    // Without edge scrolling in the mouse flags, nothing.
    get_current_mouse_controls()->flags &= ~u32(MOUSE_EDGE_SCROLLING);
    record_at(320, 240);
    EXPECT_FALSE(forward_at(320, 2));
}

TEST_F(MouseCameraWithSet, CursorIsKeptInTheView)
{
    const rectangle inner = {100, 50, 300, 250};
    const struct {
        i16 x, y, seen_x, seen_y;
    } cases[] = {{10, 10, 0, 0}, {400, 350, 199, 199}, {120, 150, 70, 50}};
    for (const auto &c : cases) {
        action_queue_record record = {};
        record.cursor_x = c.x;
        record.cursor_y = c.y;
        update_mouse_camera_control(&record, inner.left, inner.top, &inner, true, 0);
        EXPECT_EQ(record.cursor_x, c.seen_x);
        EXPECT_EQ(record.cursor_y, c.seen_y);
    }
}

// Mouse-look on the right button (action 37, slot 3): the motion since the last
// sample turns the orbit, scaled by the set's speed; the first record only
// starts it; each motion counts once.
TEST_F(MouseCameraWithSet, MouseLookOrbitsByTheMotion)
{
    const struct {
        u16 speed;
        bool inverted;
        i32 motion;
        f32 magnitude;  // of the orbit axis
    } cases[] = {
        {0, false, 5, 0.5f}, {45, false, 2, 0.4f}, {90, false, -1, 1.0f}, {95, false, -1, 1.0f}, {0, true, 5, 0.5f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        reset_mouse_camera_control();
        initialize_observer_for_new_map(NONE_TAG);
        get_current_input_definition()->mouse_look_speed = c.speed;
        get_current_mouse_controls()->flags = c.inverted ? 0x0F : 0x0D;

        // The first record starts the look and moves nothing, however far the cursor is.
        action_queue_record first = look_record(0);
        EXPECT_TRUE(input_devices_relative_mode());
        EXPECT_FALSE(test_action_bit(&first, orbit_left) || test_action_bit(&first, orbit_right));

        const bool right = (c.motion < 0) != c.inverted;  // moving left orbits right
        const i32 expected_bit = right ? orbit_right : orbit_left;
        i32 velocity = 0;
        for (i32 i = 0; i < 60; i++) {
            action_queue_record record = look_record(c.motion);
            ASSERT_TRUE(test_action_bit(&record, expected_bit)) << i;
            update_observer(&record);
            velocity = get_observer_velocity(OBSERVER_ORBIT_VELOCITY);
        }
        // The velocity settles at the axis's share of the top speed.
        const observer_physics_constants *constants = get_observer_constants();
        const i32 top = right ? constants->axes[OBSERVER_ORBIT_AXIS].maximum_positive_speed
                              : constants->axes[OBSERVER_ORBIT_AXIS].maximum_negative_speed;
        EXPECT_NEAR(std::abs(velocity), c.magnitude * top, 2) << velocity;

        // No new motion: the cursor is back at the centre and the orbit stops.
        action_queue_record still = look_record(0);
        EXPECT_FALSE(test_action_bit(&still, orbit_left) || test_action_bit(&still, orbit_right));

        // Letting go of the button leaves relative mode.
        record_at(320, 240);
        EXPECT_FALSE(input_devices_relative_mode());
    }
}

}  // namespace
