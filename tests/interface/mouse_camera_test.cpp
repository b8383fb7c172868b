// The mouse camera control's keys: each camera pair makes an axis for the
// observer and is written back as the record's actions; a running camera move
// takes the camera keys; the cursor becomes relative to the view.
#include "interface/mouse_camera.h"

#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "interface/action_queue.h"
#include "interface/observer.h"

#include <gtest/gtest.h>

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

}  // namespace
