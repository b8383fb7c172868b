/*
 * Keeps a short list of candidate objects, picks one to follow and places the local view so that
 * it looks at it. Objects come in through watch_object. update_object_watching_camera then drops
 * stale candidates, chooses the target and times the swings, and move_object_watching_camera turns
 * that state into a view position. All of them share the one camera record, whose slots name an
 * object by index and identifier so that a reused index is noticed. reset_object_watching_camera
 * has to run first, because a zeroed slot names object 0 instead of being free.
 */
#include "world/object_watching_camera.h"

#include "core/game_data.h"
#include "core/simulation_hooks.h"
#include "foundation/random.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

constexpr i32 GLIDE_REACH = 5120;
// Counted in calls of move_object_watching_camera, not in game ticks.
constexpr i16 TRANSITION_FRAMES = 30;

object_watching_camera camera;

u32 now() { return game_globals ? game_globals->game_time : 0; }

void free_watch_slot(i32 slot)
{
    // The NONE in object_index is what marks the slot free; the other values only keep old data
    // from lingering.
    camera.slots[slot] = {0, NONE, 0xFFFF, 0, 0};
}

bool slot_is_free(const watch_slot &slot) { return slot.object_index == NONE; }

object_data *slot_object(const watch_slot &slot)
{
    // Null both for a free slot and for one whose object is gone, even when the index now belongs
    // to another object.
    return slot.object_index == NONE ? nullptr : get_object_checked(slot.object_index, slot.object_identifier);
}

// Gives 120 to 239 updates: a draw of 32768 adds 60, making 180.
i32 plain_timer() { return 120 + ((i32(local_random()) * 120) >> 16); }

void arm_slot(watch_slot *slot, i16 index, const object_data *object)
{
    slot->object_index = index;
    slot->object_identifier = object->identifier;
    slot->importance = object->importance;
    if (object->kind == object_kind_projectile) {
        slot->mode = 1;
        // This count does not run while the projectile is watchable. It starts when the projectile
        // is not, so the camera lingers on the spot for up to 30 updates.
        slot->timer = 30;
    } else {
        slot->mode = 0;
        slot->timer = plain_timer();
    }
}

// A share of 256 arrives at the new angle: from 0 to 16384, a share of 128 gives 8192.
angle turn_toward(angle from, angle to, i64 share_256)
{
    const i64 difference = signed_angle_difference(from, to);
    return angle(i64(from) + difference * share_256 / 256);
}

void choose_watched_object()
{
    // Kept up to date as slots are freed below, so that an expired timer never gives up the last
    // candidate.
    i32 occupied = 0;
    for (const watch_slot &slot : camera.slots) occupied += !slot_is_free(slot);
    for (i32 k = 0; k < WATCH_SLOT_COUNT; k++) {
        watch_slot &slot = camera.slots[k];
        if (slot_is_free(slot)) continue;
        const object_data *object = slot_object(slot);
        const bool watchable = object && object_is_watchable(slot.object_index);
        if (slot.mode == 0) {
            if (!watchable) {
                free_watch_slot(k);
                occupied--;
            } else if (k == camera.current_slot && --slot.timer <= 0) {
                // Only the watched slot's timer runs. When it expires the object makes way for
                // another candidate, or gets a new term if it is the only one.
                if (occupied > 1) {
                    free_watch_slot(k);
                    occupied--;
                } else {
                    slot.timer = plain_timer();
                }
            }
        } else if (!watchable) {
            // The timer is lowered before the slot is compared, but an unwatched projectile is
            // dropped at once whatever its timer says.
            if (--slot.timer < 1 || k != camera.current_slot) {
                free_watch_slot(k);
                occupied--;
            }
        }
    }
    i32 best = NONE;
    i16 best_importance = 0;
    if (camera.current_slot != NONE && !slot_is_free(camera.slots[camera.current_slot])) {
        best = camera.current_slot;
        // This is the importance the object had when it was chosen, so a watched object whose
        // importance has since dropped still holds its place against that value.
        best_importance = camera.importance;
    }
    for (i32 k = 0; k < WATCH_SLOT_COUNT; k++) {
        watch_slot &slot = camera.slots[k];
        const object_data *object = slot_object(slot);
        // A projectile slot may outlive its object while its timer runs; such a slot cannot be
        // newly chosen.
        if (!object) continue;
        slot.importance = object->importance;
        // Strictly greater, so a tie keeps the current slot, or else the earliest one.
        if (best == NONE || slot.importance > best_importance) {
            best = k;
            best_importance = slot.importance;
        }
    }
    if (best == NONE || best == camera.current_slot) return;
    const watch_slot &chosen = camera.slots[best];
    const object_data *object = slot_object(chosen);
    camera.current_slot = i16(best);
    camera.object_index = chosen.object_index;
    camera.object_identifier = chosen.object_identifier;
    camera.importance = chosen.importance;
    const i64 dx = i64(object->position.x) - camera.target.x, dy = i64(object->position.y) - camera.target.y;
    // Compares squared horizontal distances in 64 bits; height plays no part. An inactive camera
    // has no view to glide from and cuts.
    const bool near = camera.active && dx * dx + dy * dy <= i64(GLIDE_REACH) * GLIDE_REACH;
    if (near) {
        // Glide from where the camera looks now, mid-glide included.
        world_point3d point = camera.target;
        angle facing = camera.target_facing;
        // The interpolation reads camera.target as the end of the glide, so this must come before
        // the target is replaced below.
        if (camera.transition_counter >= 0) interpolate_watch_transition(camera.transition_counter, &point, &facing);
        camera.transition_start = point;
        camera.transition_start_facing = facing;
        camera.transition_counter = 0;
    } else {
        camera.transition_counter = NONE;
    }
    camera.active = true;
    camera.target = object->position;
    // Looks at a point above the object's position by its full height, upper extent minus lower
    // extent.
    camera.target.z += i32(object->upper_extent) - object->lower_extent;
    // The random part runs from -16384 to 16383, up to a quarter turn to either side of the
    // object's own facing.
    camera.target_facing = angle(object->facing + local_random() / 2 - 16384);
    camera.swing_state = 0;
    camera.last_swing_end = now();
}

} // namespace

const object_watching_camera *get_object_watching_camera() { return &camera; }

void reset_object_watching_camera()
{
    camera = {};
    // Zero is a valid slot and object index, so the fields that mean "none" must be set to NONE
    // after the clearing.
    camera.current_slot = NONE;
    camera.object_index = NONE;
    camera.importance = 0;
    camera.swing_state = 0;
    camera.last_swing_end = now();
    camera.active = false;
    camera.transition_counter = NONE;
    for (i32 k = 0; k < WATCH_SLOT_COUNT; k++) free_watch_slot(k);
}

bool object_is_watchable(i16 object_index)
{
    const object_data *object =
        object_index >= 0 && object_data_array.elements && object_index < object_data_array.high_index
        ? get_object(object_index) : nullptr;
    if (!object || (object->flags & OBJECT_HIDDEN)) return false;
    if (!(get_cell_visibility(object->position.x >> MESH_CELL_SHIFT, object->position.y >> MESH_CELL_SHIFT) & 0x2))
        return false;
    if (object->kind == object_kind_unit) {
        const monster_data *monster = get_monster(object->owner_index);
        const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
        // Of the units, only class 5 is refused; a unit whose monster or definition cannot be
        // found counts as watchable.
        return !definition || definition->class_ != 5;
    }
    // Signed, as the velocity is kept: a thing moving only toward -x, -y or -z is not offered.
    return object->velocity.i >= 5 || object->velocity.j >= 5 || object->velocity.k >= 5;
}

void watch_object(i16 object_index)
{
    if (!(run_hook(&simulation_hooks::camera_transition_flags) & CAMERA_TRANSITION_WATCHING) ||
        !object_is_watchable(object_index))
        return;
    const object_data *object = get_object(object_index);
    if (object->importance == 0) return;
    // One pass finds both the first free slot and the least important occupied one, in case no
    // slot is free.
    i32 free = NONE, lowest = NONE;
    for (i32 k = 0; k < WATCH_SLOT_COUNT; k++) {
        const watch_slot &slot = camera.slots[k];
        if (slot.object_index == object_index && slot.object_identifier == object->identifier) return;
        if (slot_is_free(slot)) {
            if (free == NONE) free = k;
        } else if (lowest == NONE || slot.importance < camera.slots[lowest].importance) {
            lowest = k;
        }
    }
    if (free == NONE) {
        // A newcomer must beat the least important candidate outright. With slots at 3, 5, 5, 7
        // and 9, an object of 3 is refused and one of 4 replaces the 3.
        if (lowest == NONE || object->importance <= camera.slots[lowest].importance) return;
        free = lowest;
    }
    arm_slot(&camera.slots[free], object_index, object);
}

void update_object_watching_camera()
{
    choose_watched_object();
    // If the object is gone, the target stays at its last known place.
    if (const object_data *object = get_object_checked(camera.object_index, camera.object_identifier)) {
        camera.target = object->position;
        camera.target.z += i32(object->upper_extent) - object->lower_extent;
    }
    const u32 time = now();
    if (camera.swing_state == 0) {
        // The extra wait of 0 to 299 ticks is drawn again at each update, so the swing starts at
        // the first update whose draw falls below the time already waited beyond 300.
        if (time > camera.last_swing_end + 300 + ((u32(local_random()) * 300) >> 16)) {
            camera.swing_state = i16((local_random() & 1) + 1);
            // A swing lasts 60 to 89 ticks.
            camera.swing_end = time + 60 + ((u32(local_random()) * 30) >> 16);
        }
    } else if (time > camera.swing_end) {
        camera.swing_state = 0;
        camera.last_swing_end = time;
    }
}

void interpolate_watch_transition(i16 counter, world_point3d *point, angle *facing)
{
    // The counter becomes a share of 256: 15 gives 128, so x gliding from 1000 to 3000 is at 2000.
    // At 30 the share is 256 and the target is met exactly.
    const i64 f = i64(counter) * 256 / TRANSITION_FRAMES;
    const world_point3d &a = camera.transition_start, &b = camera.target;
    *point = {i32(a.x + ((i64(b.x) - a.x) * f >> 8)), i32(a.y + ((i64(b.y) - a.y) * f >> 8)),
        i32(a.z + ((i64(b.z) - a.z) * f >> 8))};
    *facing = turn_toward(camera.transition_start_facing, camera.target_facing, f);
}

void move_object_watching_camera()
{
    if (!camera.active) return;
    if (camera.swing_state == 1) {
        // The turn per call grows by 16 up to 256, reached after 16 calls from rest, so a swing
        // speeds up gradually.
        camera.swing_amount = i16(camera.swing_amount + 16 > 256 ? 256 : camera.swing_amount + 16);
        camera.target_facing = angle(camera.target_facing - camera.swing_amount);
    } else if (camera.swing_state == 2) {
        camera.swing_amount = i16(camera.swing_amount + 16 > 256 ? 256 : camera.swing_amount + 16);
        camera.target_facing = angle(camera.target_facing + camera.swing_amount);
    } else {
        // Between swings the amount shrinks without turning the facing, so a later swing builds up
        // again from a lower speed.
        camera.swing_amount = i16(camera.swing_amount - 16 < 0 ? 0 : camera.swing_amount - 16);
    }
    if (!get_object_checked(camera.object_index, camera.object_identifier)) return;
    // A paused game holds both the view and the glide counter.
    if (game_globals && (game_globals->flags & GAME_FLAG_PAUSED)) return;
    world_point3d point = camera.target;
    angle facing = camera.target_facing;
    if (camera.transition_counter >= 0) {
        interpolate_watch_transition(camera.transition_counter, &point, &facing);
        // The step at counter 30 is still used, and only then does the glide end.
        if (++camera.transition_counter > TRANSITION_FRAMES) camera.transition_counter = NONE;
    }
    observer_camera *view = run_hook(&simulation_hooks::camera);
    if (!view) return;
    // The camera stands back along the facing far enough to look down on the
    // point at its pitch; a pitch whose sine is 0 puts it right above.
    const angle tilt = angle(u16(0x10000 - u16(view->pitch)));
    const i64 s = sine(tilt), c = cosine(tilt);
    // The height above the point times cosine over sine. Where the two are equal, a view 4096
    // above the point stands 4096 back.
    const i64 back = s == 0 ? 0 : (i64(view->z) - point.z) * c / s;
    i64 x = point.x + back * cosine(facing) / 16384, y = point.y + back * sine(facing) / 16384;
    const i64 width = i64(get_mesh_width()) * MESH_CELL_SIZE, height = i64(get_mesh_height()) * MESH_CELL_SIZE;
    if (width > 0 && height > 0) {
        // Kept on the map, since the distance back can reach past its edge; the last valid
        // coordinate is width - 1.
        x = x < 0 ? 0 : x >= width ? width - 1 : x;
        y = y < 0 ? 0 : y >= height ? height - 1 : y;
    }
    view->x = i32(x);
    view->y = i32(y);
    // The view stands on the side the facing points to, so it must turn half a circle to look back
    // at the point.
    view->facing = u16(facing + 32768);
}
