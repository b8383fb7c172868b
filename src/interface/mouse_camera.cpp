/*
 * Turns one input record into camera motion: the pressed camera actions become axes, then either
 * mouse-look replaces the orbit axis or edge scrolling adds to four of them, and the result goes
 * to the observer and back into the record's action bits. The cursor is clamped to the view first
 * and made relative to it last, because the steps between compare it with the view and the screen
 * centre. One shared state carries over from record to record whether mouse-look holds the pointer
 * and whether edge scrolling is armed. A non-zero transition skips the axes altogether.
 */
#include "interface/mouse_camera.h"

#include "dialogs/rectangles.h"
#include "interface/action_queue.h"
#include "interface/console.h"
#include "interface/keyboard_configurations.h"
#include "interface/mouse_cursor.h"
#include "interface/observer.h"
#include "platform/input_devices.h"
#include "render/screen.h"

namespace {

constexpr i32 EDGE_WIDTH = 5;
constexpr i32 MOUSE_LOOK_SLOT = 3;
constexpr i32 DRAG_SLOT = 1;

struct mouse_camera_state {
    bool warming_up = true;      // the next mouse-look record only re-centres
    bool entered_view = false;   // the cursor has been inside the view, away from its edges
    bool looking = false;        // relative mouse mode is on
};
mouse_camera_state state;

// An axis from its two actions: +1 for the positive, -1 for the negative, 0 for both or neither.
f32 key_axis(const action_queue_record *record, i32 positive, i32 negative)
{
    f32 axis = 0.0f;
    if (test_action_bit(record, positive)) axis = 1.0f;
    if (test_action_bit(record, negative)) axis -= 1.0f;
    return axis;
}

// Keeps the sign alone: an axis of 0.2 sets the same bit as 1. Bits are set and not cleared, so an
// axis of 0 leaves the record's two bits as they were.
void write_axis(action_queue_record *record, f32 axis, i32 positive, i32 negative)
{
    if (axis > 0.0f) set_action_bit(record, positive);
    if (axis < 0.0f) set_action_bit(record, negative);
}

f32 clamp_axis(f32 value)
{
    return value < -1.0f ? -1.0f : value > 1.0f ? 1.0f : value;
}

f32 larger(f32 a, f32 b)
{
    return a > b ? a : b;
}

// A missing binding set or a negative slot value counts as not pressed. A true result therefore
// also proves that set is not null, which mouse_look relies on.
bool slot_action_set(const action_queue_record *record, const input_definition *set, i32 slot)
{
    return set && set->special_slots[slot] >= 0 && test_action_bit(record, set->special_slots[slot]);
}

bool mode_pending()
{
    const screen_state_data *screen = get_screen_state();
    return screen && (screen->flags & SCREEN_FLAG_MODE_PENDING);
}

// Falls back to the middle of the view while the screen has no size. mouse_look measures motion
// from this point, so it has to be the same point that is passed to
// input_devices_set_relative_mode.
void screen_centre(const rectangle *view, i32 *x, i32 *y)
{
    const i16 width = get_screen_width(), height = get_screen_height();
    if (width > 0 && height > 0) {
        *x = width / 2;
        *y = height / 2;
    } else {
        *x = (view->left + view->right) / 2;
        *y = (view->top + view->bottom) / 2;
    }
}

// Harmless to call for each record: it returns at once unless mouse-look is on. The view must not
// be null, since screen_centre may read it.
void stop_looking(const rectangle *view)
{
    if (!state.looking) return;
    state.looking = false;
    i32 x = 0, y = 0;
    screen_centre(view, &x, &y);
    input_devices_set_relative_mode(false, x, y);
    show_software_cursor();
}

// Keeps the cursor in the view; the pointer follows where it had to move.
void keep_cursor_in_view(action_queue_record *record, const rectangle *view)
{
    // An empty view has no position to clamp to; right - 1 would lie left of the left edge.
    if (view->right <= view->left || view->bottom <= view->top) return;
    i16 x = record->cursor_x, y = record->cursor_y;
    if (x < view->left) x = view->left;
    // Right and bottom are exclusive: in a view from 0 to 640, an x of 700 becomes 639.
    if (x > view->right - 1) x = i16(view->right - 1);
    if (y < view->top) y = view->top;
    if (y > view->bottom - 1) y = i16(view->bottom - 1);
    if (x == record->cursor_x && y == record->cursor_y) return;
    record->cursor_x = x;
    record->cursor_y = y;
    // During mouse-look the pointer is held at the centre, so just the record is corrected and the
    // pointer is not warped.
    if (!state.looking) input_devices_warp_cursor(x, y);
}

void mouse_look(action_queue_record *record, const rectangle *view, const input_definition *set,
    const mouse_controls *controls, f32 *orbit)
{
    i32 centre_x = 0, centre_y = 0;
    screen_centre(view, &centre_x, &centre_y);
    if (!state.looking) {
        hide_software_cursor();
        // The pointer is held from here on; each sample's cursor is the centre
        // plus the motion since the one before.
        state.looking = true;
        input_devices_set_relative_mode(true, centre_x, centre_y);
    }
    i32 dx = record->cursor_x - centre_x;
    if (controls && (controls->flags & MOUSE_INVERT_LOOK)) dx = -dx;
    // The first record may still carry the pointer's ordinary position, whose distance from the
    // centre is not motion and would make the camera jump. It is dropped, and the next one counts.
    if (!state.warming_up) {
        // A speed above 90 would divide by zero, or turn the look around.
        u16 speed = set->mouse_look_speed;
        if (speed > MAXIMUM_MOUSE_LOOK_SPEED) speed = MAXIMUM_MOUSE_LOOK_SPEED;
        // Integer division gives a divisor from 10 at speed 0 down to 1 at speed 90. At speed 50
        // it is 5, so 20 pixels to the right give an orbit of -4; this replaces the key's value
        // and is not clamped to -1..1.
        const i32 divisor = (100 - speed) / 10;
        *orbit = -(f32(dx) * 1.0f / f32(divisor));
    }
    state.warming_up = false;
}

bool inside_shrunk_view(const rectangle *view, i32 x, i32 y)
{
    return x >= view->left + EDGE_WIDTH && x < view->right - EDGE_WIDTH && y >= view->top + EDGE_WIDTH &&
           y < view->bottom - EDGE_WIDTH;
}

}  // namespace

// Strength s comes from the 5-pixel edge, while the bands, an eighth of the view, divide it
// between moving and rotating. Take a 640 x 480 view with the top band on, so h is 80 and t is 60.
// At (320, 0) forward gains 1. At (0, 30) sidestep gains -0.5 and turn -0.375. In the corner (0,
// 0) both movements fade to 0 and turn gains the full -0.75.
void edge_scroll_axes(const rectangle *view, i32 x, i32 y, u32 mouse_flags, f32 *forward, f32 *sidestep, f32 *turn,
    f32 *orbit)
{
    if (!view || !forward || !sidestep || !turn || !orbit) return;
    const i32 top = view->top, left = view->left, bottom = view->bottom, right = view->right;
    // A band of 0 (a view under 8 pixels) is no band at all.
    const i32 h = (right - left) / 8;
    const i32 t = (mouse_flags & MOUSE_EDITOR_OPTION_4) ? (bottom - top) / 8 : 0;
    const i32 b = (mouse_flags & MOUSE_EDITOR_OPTION_8) ? (bottom - top) / 8 : 0;

    f32 vertical = 0.0f, horizontal = 0.0f;
    i32 dv = 0, dh = 0;
    if (y <= top + EDGE_WIDTH) {
        // Falls from 1 on the border to 0 five pixels inside: 2 pixels in gives 0.6. The last row
        // inside the exclusive bottom, bottom - 1, gives 0.8.
        vertical = 1.0f - 0.2f * f32(y - top);
        dv = 1;
    } else if (y >= bottom - EDGE_WIDTH) {
        vertical = 1.0f - 0.2f * f32(bottom - y);
        dv = -1;
    }
    if (x <= left + EDGE_WIDTH) {
        horizontal = 1.0f - 0.2f * f32(x - left);
        dh = -1;
    } else if (x >= right - EDGE_WIDTH) {
        horizontal = 1.0f - 0.2f * f32(right - x);
        dh = 1;
    }
    // Both edges share the larger strength, so a cursor in a corner is not weaker along one of
    // them.
    f32 s = larger(larger(vertical, horizontal), 0.0f);
    // Outside the view the strength would grow without bound.
    if (s > 1.0f) s = 1.0f;

    const bool in_top_band = t > 0 && y <= top + t;
    const bool in_bottom_band = b > 0 && y >= bottom - b;
    const bool in_left = h > 0 && x <= left + h;
    const bool in_right = h > 0 && x >= right - h;
    auto fraction = [](i32 part, i32 whole) { return f32(part) / f32(whole); };

    // Sideways motion fades towards the top or bottom border inside a band, making room for turn
    // or orbit there.
    f32 fv = 1.0f;
    if (in_top_band) fv = fraction(y - top, t);
    else if (in_bottom_band) fv = fraction(bottom - y, b);
    f32 fh = 1.0f;
    // An edge whose band is off has no rotation in its corners, so forward keeps its full strength
    // along the whole edge.
    const bool edge_without_band = (dv > 0 && t == 0) || (dv < 0 && b == 0);
    if (!edge_without_band) {
        if (in_left) fh = fraction(x - left, h);
        else if (in_right) fh = fraction(right - x, h);
    }
    f32 sidestep_term = f32(dh) * s * fv;
    const f32 forward_term = f32(dv) * s * fh;
    f32 turn_term = 0.0f, orbit_term = 0.0f;
    // The further of the two distances, as a fraction of its band, decides: rotation is strongest
    // in the very corner and reaches 0 where either band ends.
    if (in_top_band && in_left) turn_term = -0.75f * s * (1.0f - larger(fraction(y - top, t), fraction(x - left, h)));
    else if (in_top_band && in_right)
        turn_term = 0.75f * s * (1.0f - larger(fraction(y - top, t), fraction(right - x, h)));
    if (in_bottom_band && in_left)
        orbit_term = -0.75f * s * (1.0f - larger(fraction(bottom - y, b), fraction(x - left, h)));
    else if (in_bottom_band && in_right)
        orbit_term = 0.75f * s * (1.0f - larger(fraction(bottom - y, b), fraction(right - x, h)));
    if (mouse_flags & MOUSE_INVERT_LOOK) {
        sidestep_term = -sidestep_term;
        turn_term = -turn_term;
        orbit_term = -orbit_term;
    }
    *forward = clamp_axis(*forward + forward_term);
    *sidestep = clamp_axis(*sidestep + sidestep_term);
    *turn = clamp_axis(*turn + turn_term);
    *orbit = clamp_axis(*orbit + orbit_term);
}

void update_mouse_camera_control(action_queue_record *record, i16 origin_x, i16 origin_y, const rectangle *view,
    bool full_size, u32 transition)
{
    if (!record) return;
    const bool pending = mode_pending();
    if (view && !pending) keep_cursor_in_view(record, view);
    if (test_action_bit(record, primary_click) || test_action_bit(record, secondary_click)) show_mission_text(false);

    // The loop below clears each action numbered from orbit_left to sidestep_right, so an action
    // inserted between those two would be cleared as well.
    if (transition != 0) {
        // A scripted or watching camera has the camera: its keys do nothing.
        for (i32 n = orbit_left; n <= sidestep_right; n++) clear_action_bit(record, n);
    } else {
        f32 forward = key_axis(record, move_forward, move_backward);
        f32 sidestep = key_axis(record, sidestep_right, sidestep_left);
        f32 turn = key_axis(record, turn_right, turn_left);
        f32 orbit = key_axis(record, orbit_right, orbit_left);
        const f32 zoom = key_axis(record, zoom_in, zoom_out);

        const input_definition *set = get_current_input_definition();
        const mouse_controls *controls = get_current_mouse_controls();
        if (view && !pending && slot_action_set(record, set, MOUSE_LOOK_SLOT)) {
            mouse_look(record, view, set, controls, &orbit);
        } else {
            // Leaving mouse-look comes before edge scrolling, so that the pointer is released.
            // Setting warming_up again makes the next mouse-look drop its first record.
            if (view) stop_looking(view);
            state.warming_up = true;
            if (view && controls && (controls->flags & MOUSE_EDGE_SCROLLING) && !slot_action_set(record, set, DRAG_SLOT)) {
                // Scrolling is armed once the cursor has been seen away from the edges. A cursor
                // that starts out on an edge therefore does not move the camera.
                if (inside_shrunk_view(view, record->cursor_x, record->cursor_y)) {
                    state.entered_view = true;
                } else if (state.entered_view) {
                    edge_scroll_axes(view, record->cursor_x, record->cursor_y, controls->flags, &forward, &sidestep,
                        &turn, &orbit);
                }
            }
        }
        write_axis(record, forward, move_forward, move_backward);
        write_axis(record, sidestep, sidestep_right, sidestep_left);
        write_axis(record, turn, turn_right, turn_left);
        write_axis(record, orbit, orbit_right, orbit_left);
        write_axis(record, zoom, zoom_in, zoom_out);
        // The observer receives the full analog values, while the record keeps just their
        // directions. The argument order differs from the order of the writes above.
        set_observer_axes(turn, forward, sidestep, orbit, zoom);
    }
    // Must stay after the camera steps, which need the cursor in the same coordinates as the view.
    record->cursor_x = i16(record->cursor_x - origin_x);
    record->cursor_y = i16(record->cursor_y - origin_y);
    if (!full_size) {
        record->cursor_x = i16(record->cursor_x >> 1);
        // A negative y, above the view's origin, is left unhalved: 200 becomes 100, but -10 stays
        // -10.
        if (record->cursor_y >= 0) record->cursor_y = i16(record->cursor_y >> 1);
    }
}

void clear_mouse_camera_entered_view()
{
    state.entered_view = false;
}

void reset_mouse_camera_control()
{
    // No view is at hand here, so the pointer is released at the screen centre without the
    // fallback of screen_centre.
    if (state.looking) {
        state.looking = false;
        input_devices_set_relative_mode(false, get_screen_width() / 2, get_screen_height() / 2);
        show_software_cursor();
    }
    // Restores the member defaults, so warming_up becomes true again and not false.
    state = {};
}
