// The object-watching camera: its five candidate slots, its choice, glides
// and cuts, and that it never touches the game.
#include <gtest/gtest.h>

#include <vector>

#include "core/game_data.h"
#include "foundation/random.h"
#include "interface/camera_transitions.h"
#include "interface/observer.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/visibility.h"
#include "world/object_watching_camera.h"
#include "world/objects.h"

namespace {

struct watched_world {
    test_world world;
    watched_world() : world(unit_map(4, 4, ""), unit_map_object_definitions())
    {
        // No sight buffers: the local player sees every cell.
        dispose_monster_visibility();
        set_camera_transition_flags(CAMERA_TRANSITION_WATCHING);
        reset_object_watching_camera();
    }
    ~watched_world() { set_camera_transition_flags(0); }
};

// An object moving along +x (watchable) of the importance at (x, y).
i16 mover(i16 importance, i32 x, i32 y, i16 speed = 8)
{
    object_creation creation = test_object_creation(0, x, y, 0);
    creation.importance = importance;
    creation.words[0] = u16(speed);
    const i16 made = new_object(&creation);
    // A bare object starts hidden: shown, it is offered as a new object would be.
    if (made >= 0) {
        get_object(made)->flags &= ~OBJECT_HIDDEN;
        watch_object(made);
    }
    return made;
}

i32 slots_holding(i16 object)
{
    i32 n = 0;
    for (const watch_slot &slot : get_object_watching_camera()->slots) n += slot.object_index == object;
    return n;
}

} // namespace

TEST(ObjectWatchingCamera, candidates_enter_by_importance_and_movement)
{
    watched_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    EXPECT_EQ(slots_holding(mover(0, 1000, 1000)), 0) << "importance 0 is never offered";
    EXPECT_EQ(slots_holding(mover(5, 1000, 1000, 4)), 0) << "too slow";
    EXPECT_EQ(slots_holding(mover(5, 1000, 1000, -9)), 0) << "moving only toward -x counts as still";
    std::vector<i16> five;
    for (i16 importance : {3, 1, 4, 1, 5}) five.push_back(mover(importance, 2000, 2000));
    for (i16 object : five) EXPECT_EQ(slots_holding(object), 1);
    watch_object(five[0]);
    EXPECT_EQ(slots_holding(five[0]), 1) << "offered twice, held once";
    // A sixth of equal importance to the least is ignored; a greater one takes the first least slot.
    const i16 equal = mover(1, 3000, 3000);
    EXPECT_EQ(slots_holding(equal), 0);
    const i16 greater = mover(2, 3000, 3000);
    EXPECT_EQ(slots_holding(greater), 1);
    EXPECT_EQ(slots_holding(five[1]), 0);
    EXPECT_EQ(slots_holding(five[3]), 1);
    // With the mode off nothing is offered.
    set_camera_transition_flags(0);
    reset_object_watching_camera();
    EXPECT_EQ(slots_holding(mover(9, 1000, 1000)), 0);
}

TEST(ObjectWatchingCamera, the_most_important_is_watched_with_a_cut_when_far_and_a_glide_when_near)
{
    for (i32 distance : {6000, 4000}) {
        SCOPED_TRACE(distance);
        watched_world w;
        ASSERT_TRUE(w.world.loaded) << w.world.problem;
        get_observer_camera()->z = 4000;
        get_observer_camera()->pitch = i16(0xE000);
        const i16 first = mover(3, 8000, 8000);
        update_object_watching_camera();
        const object_watching_camera *camera = get_object_watching_camera();
        EXPECT_TRUE(camera->active);
        EXPECT_EQ(camera->object_index, first);
        EXPECT_EQ(camera->transition_counter, NONE) << "the first choice cuts";
        const i16 second = mover(7, 8000 + distance, 8000);
        update_object_watching_camera();
        EXPECT_EQ(camera->object_index, second);
        if (distance > 5120) {
            EXPECT_EQ(camera->transition_counter, NONE) << "far: a cut";
            continue;
        }
        EXPECT_EQ(camera->transition_counter, 0);
        // The glide runs 30 frames, then the camera sits on its target.
        for (i32 frame = 0; frame < 31; frame++) {
            EXPECT_GE(camera->transition_counter, 0) << frame;
            move_object_watching_camera();
        }
        EXPECT_EQ(camera->transition_counter, NONE);
        const object_data *watched = get_object(second);
        // Looking back along the facing at the target from the height of the camera.
        const observer_camera *view = get_observer_camera();
        EXPECT_EQ(u16(view->facing - 32768), u16(camera->target_facing));
        EXPECT_EQ(camera->target.x, watched->position.x);
    }
}

TEST(ObjectWatchingCamera, touches_neither_the_game_nor_its_random_numbers)
{
    watched_world w;
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    std::vector<i16> objects;
    for (i16 k = 0; k < 8; k++) objects.push_back(mover(i16(k + 1), 1000 + 900 * k, 5000));
    set_global_random_seed(0xABCD);
    const u32 seed = get_global_random_seed();
    std::vector<world_point3d> before;
    for (i16 object : objects) before.push_back(get_object(object)->position);
    for (i32 t = 0; t < 1000; t++) {
        if (game_globals) game_globals->game_time = u32(t);
        update_object_watching_camera();
        move_object_watching_camera();
    }
    EXPECT_EQ(get_global_random_seed(), seed);
    for (std::size_t k = 0; k < objects.size(); k++) {
        EXPECT_EQ(get_object(objects[k])->position.x, before[k].x);
        EXPECT_EQ(get_object(objects[k])->position.y, before[k].y);
    }
    // The plain slot's timer ran out with others waiting: the watch has moved on at least once.
    EXPECT_NE(get_object_watching_camera()->current_slot, NONE);
}
