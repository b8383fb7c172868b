// The object-watching camera: an automatic camera mode that follows the most
// important watchable object among five candidates, gliding to near ones,
// cutting to far ones and slowly orbiting with occasional swings. It moves
// only the local camera: every draw is from the local generator.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

constexpr i32 WATCH_SLOT_COUNT = 5;

struct watch_slot {
    u16 mode;  // 0 plain, 1 projectile
    i16 object_index;
    u16 object_identifier;
    i16 importance;
    i32 timer;
};

struct object_watching_camera {
    i16 current_slot;
    i16 object_index;
    u16 object_identifier;
    i16 importance;
    world_point3d target;
    angle target_facing;
    i16 swing_state;  // 0 none, 1 and 2 the two ways round
    i16 swing_amount;
    u32 last_swing_end;
    u32 swing_end;
    bool active;
    world_point3d transition_start;
    angle transition_start_facing;
    i16 transition_counter;  // 0..30, -1 none
    watch_slot slots[WATCH_SLOT_COUNT];
};

const object_watching_camera *get_object_watching_camera();

void reset_object_watching_camera();
// Offers a new object to the camera's watch slots (only while the mode is on).
void watch_object(i16 object_index);
// Each game update while the mode is on.
void update_object_watching_camera();
// Each frame while the mode is on.
void move_object_watching_camera();
// Hidden objects, objects in cells the local player does not see, units of
// class 5 and things moving slower than 5 on every axis are not watched.
bool object_is_watchable(i16 object_index);
// The glide at a counter of 0..30: the point and facing between the start and the target.
void interpolate_watch_transition(i16 counter, world_point3d *point, angle *facing);
