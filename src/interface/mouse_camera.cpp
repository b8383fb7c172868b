#include "interface/mouse_camera.h"

#include "interface/action_queue.h"
#include "interface/observer.h"

namespace {

// An axis from its two actions: +1 for the positive, -1 for the negative, 0 for both or neither.
f32 key_axis(const action_queue_record *record, i32 positive, i32 negative)
{
    f32 axis = 0.0f;
    if (test_action_bit(record, positive)) axis = 1.0f;
    if (test_action_bit(record, negative)) axis -= 1.0f;
    return axis;
}

void write_axis(action_queue_record *record, f32 axis, i32 positive, i32 negative)
{
    if (axis > 0.0f) set_action_bit(record, positive);
    if (axis < 0.0f) set_action_bit(record, negative);
}

}  // namespace

void update_mouse_camera_control(action_queue_record *record, i16 origin_x, i16 origin_y, const rectangle *,
    bool full_size, u32 transition)
{
    if (!record) return;
    if (transition != 0) {
        // A scripted or watching camera has the camera: its keys do nothing.
        for (i32 n = orbit_left; n <= sidestep_right; n++) clear_action_bit(record, n);
    } else {
        const f32 forward = key_axis(record, move_forward, move_backward);
        const f32 sidestep = key_axis(record, sidestep_right, sidestep_left);
        const f32 turn = key_axis(record, turn_right, turn_left);
        const f32 orbit = key_axis(record, orbit_right, orbit_left);
        const f32 zoom = key_axis(record, zoom_in, zoom_out);
        write_axis(record, forward, move_forward, move_backward);
        write_axis(record, sidestep, sidestep_right, sidestep_left);
        write_axis(record, turn, turn_right, turn_left);
        write_axis(record, orbit, orbit_right, orbit_left);
        write_axis(record, zoom, zoom_in, zoom_out);
        set_observer_axes(turn, forward, sidestep, orbit, zoom);
    }
    record->cursor_x = i16(record->cursor_x - origin_x);
    record->cursor_y = i16(record->cursor_y - origin_y);
    if (!full_size) {
        record->cursor_x = i16(record->cursor_x >> 1);
        if (record->cursor_y >= 0) record->cursor_y = i16(record->cursor_y >> 1);
    }
}
