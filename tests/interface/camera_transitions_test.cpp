// Camera transitions: the word a new map starts with, and camera paths stepped
// tick by tick against the input frame counter.
#include "interface/camera_transitions.h"

#include <gtest/gtest.h>

#include "core/game_data.h"
#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "interface/action_queue.h"
#include "interface/mouse_camera.h"
#include "interface/observer.h"

namespace {

class CameraTransitions : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!game_globals) allocate_game_data();
        game_globals->parameter_flags = 0;
        game_globals->real_time_counter = 1000;
        initialize_observer();
        initialize_observer_for_new_map(NONE_TAG);
        clear_error();
        initialize_camera_transitions_for_new_map();
        camera = get_observer_camera();
        camera->x = 10000;
        camera->y = 20000;
        camera->z = 3000;
    }
    void TearDown() override
    {
        dispose_camera_transitions();
        dispose_observer();
    }

    // One tick at the given frame counter.
    void tick_at(u32 frame)
    {
        game_globals->real_time_counter = frame;
        update_camera_transitions();
    }
    void expect_camera(i32 x, i32 y, i32 z)
    {
        EXPECT_EQ(camera->x, x);
        EXPECT_EQ(camera->y, y);
        EXPECT_EQ(camera->z, z);
    }

    observer_camera *camera = nullptr;
};

TEST_F(CameraTransitions, ObjectWatchingOptionTakesTheCameraKeysFromTheStart)
{
    const rectangle view = {0, 0, 480, 640};
    for (u32 options : {0u, GAME_OPTION_OBJECT_WATCHING_CAMERA}) {
        game_globals->parameter_flags = options;
        initialize_camera_transitions_for_new_map();
        const bool watching = options != 0;
        EXPECT_EQ(get_camera_transition_flags(), watching ? CAMERA_TRANSITION_WATCHING : 0u);
        action_queue_record record = {};
        set_action_bit(&record, move_forward);
        record.cursor_x = 320;
        record.cursor_y = 240;
        update_mouse_camera_control(&record, 0, 0, &view, true, get_camera_transition_flags());
        EXPECT_EQ(test_action_bit(&record, move_forward), !watching) << options;
    }
}

// Points at frames 0, 10 and 30; offsets are in units of 512 from the first point.
TEST_F(CameraTransitions, PathMovesTheCameraAtItsFrames)
{
    const camera_path_point points[] = {
        {0, 2, 2, 0, {}},
        {10, 3, 4, 0, {}},
        {30, 3, 4, 4, {}},
    };
    begin_camera_path(points, 3);
    EXPECT_EQ(get_camera_transition_flags(), CAMERA_TRANSITION_PATH);

    const struct {
        u32 frame;
        i32 x, y, z;
        bool running;
    } steps[] = {
        {1000, 10000 + 51, 20000 + 102, 3000, true},  // the first tick counts as one frame
        {1000, 10000 + 51, 20000 + 102, 3000, true},  // no frame since the start: nothing moves
        {1005, 10000 + 256, 20000 + 512, 3000, true},
        {1010, 10512, 21024, 3000, true},
        {1020, 10512, 21024, 3000 + 1024, true},
        {1029, 10512, 21024, 3000 + 1945, true},
        {1031, 10512, 21024, 3000 + 2048, false},  // past the last point: there, and the path ends
        {1040, 10512, 21024, 3000 + 2048, false},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.frame);
        tick_at(s.frame);
        expect_camera(s.x, s.y, s.z);
        EXPECT_EQ((get_camera_transition_flags() & CAMERA_TRANSITION_PATH) != 0, s.running);
    }
}

TEST_F(CameraTransitions, PathsWithEqualOrFallingTimesStayFinite)
{
    // Two points at one time ahead of the clock: the segment goes to its second point.
    const camera_path_point equal[] = {{20, 0, 0, 0, {}}, {20, 1, 1, 1, {}}, {40, 2, 2, 2, {}}};
    begin_camera_path(equal, 3);
    tick_at(1000);
    expect_camera(10512, 20512, 3512);

    // Times going back: the second point is never passed until the clock reaches it.
    const camera_path_point falling[] = {{10, 0, 0, 0, {}}, {5, 1, 0, 0, {}}, {50, 1, 0, 0, {}}};
    camera->x = 10000;
    begin_camera_path(falling, 3);
    tick_at(2000);
    EXPECT_EQ(camera->x, 10512);

    // Times shared at the clock are passed over together.
    const camera_path_point shared[] = {{0, 0, 0, 0, {}}, {3, 1, 0, 0, {}}, {3, 5, 0, 0, {}}, {13, 6, 0, 0, {}}};
    camera->x = 0;
    begin_camera_path(shared, 4);
    tick_at(3000);
    tick_at(3003);
    EXPECT_EQ(camera->x, 5 * 512);
    tick_at(3008);
    EXPECT_EQ(camera->x, 5 * 512 + 256);
}

TEST_F(CameraTransitions, PathsEnd)
{
    const camera_path_point one[] = {{0, 1, 1, 1, {}}};
    begin_camera_path(one, 1);
    tick_at(1000);
    EXPECT_EQ(get_camera_transition_flags(), 0u) << "a single point is already the last";
    expect_camera(10000, 20000, 3000);

    begin_camera_path(nullptr, 3);
    EXPECT_EQ(get_camera_transition_flags(), 0u);

    const camera_path_point two[] = {{0, 0, 0, 0, {}}, {100, 1, 1, 1, {}}};
    begin_camera_path(two, 2);
    end_camera_path();
    EXPECT_EQ(get_camera_transition_flags(), 0u);
    tick_at(1050);
    expect_camera(10000, 20000, 3000);

    // A new map forgets a running path.
    begin_camera_path(two, 2);
    initialize_camera_transitions_for_new_map();
    EXPECT_EQ(get_camera_transition_flags(), 0u);
}

}  // namespace
