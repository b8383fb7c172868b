/*
 * Carries out the camera, screen fade, ambient volume and sound actions by reading an action's
 * parameters and passing the results to simulation hooks. A camera action builds a target view,
 * derives a step count from the distance, turn and zoom involved, and stores both in the one
 * shared move; update_camera_map_action then advances that move by one step per call. In a film
 * the camera parameters are still read and the same result is returned, but the camera and its
 * transition flags are left alone. Fades, volumes and sounds keep no state here, except that a
 * sound writes its end time into the state its caller passes.
 */
#include "map_actions/camera_actions.h"

#include "core/game_data.h"
#include "core/simulation_hooks.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/movement_procedures.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/sound_definitions.h"

namespace {

constexpr i32 CAMERA_SUBJECTS = 400;
constexpr i32 SOUND_SUBJECTS = 400;
constexpr i32 AMBIENT_SOURCES = 20;
constexpr i32 UNIT_CAMERA_DISTANCE = 5120;
constexpr i32 DEFAULT_LINEAR_RATE = 32;
constexpr i32 DEFAULT_ANGULAR_RATE = 512;
constexpr i32 DEFAULT_ZOOM_RATE = 1024;

// There is one move at a time, so starting another replaces it wherever it stands. The saved view
// outlives the move and stays until a later move asks to save.
struct camera_move {
    camera_view start, target, saved;
    i32 steps = 0;
    i32 step = 1;  // past the steps: no move runs
    bool keep_flags = false;
};
camera_move move;

u32 now() { return game_globals ? game_globals->game_time : 0; }
bool in_film() { return game_globals && game_globals->game_kind == game_kind_film; }

// Seconds as a 16.16 fraction, in ticks.
i64 seconds_to_ticks(i32 seconds) { return (i64(seconds) * 30) >> 16; }
// The lower bound of 1 matters most: between() divides by the step count.
i32 clamp_steps(i64 steps) { return i32(steps < 1 ? 1 : steps > 32767 ? 32767 : steps); }

// The player's camera; a game nobody watches moves one nobody sees, so that
// its camera moves run through the same steps.
observer_camera unseen_camera;

observer_camera *player_camera()
{
    observer_camera *camera = run_hook(&simulation_hooks::camera);
    return camera ? camera : &unseen_camera;
}

camera_view present_camera()
{
    const observer_camera *camera = player_camera();
    return {camera->x, camera->y, camera->facing, camera->zoom};
}

// Step 0 gives exactly from and the last step exactly to, so rounding never leaves the camera
// short of its target. Working in 64 bits keeps the product from overflowing.
i64 between(i64 from, i64 to, i64 step, i64 steps) { return from + (to - from) * step / steps; }

// Sets given when the action names a 'subj' at all, even if no unit comes of it, so a caller can
// tell "no subject" from "no units left". The maximum must not exceed the larger of the two
// subject limits, which sizes the local buffer.
i16 read_units(i16 action, i32 maximum, i16 *indices, bool *given)
{
    u16 identifiers[SOUND_SUBJECTS > CAMERA_SUBJECTS ? SOUND_SUBJECTS : CAMERA_SUBJECTS];
    map_action_parameter_reference reference;
    *given = map_action_find_parameter(&reference, action, 0, 'subj', parameter_units) != 0;
    const i32 count = map_action_get_parameters(action, 'subj', parameter_units, identifiers, maximum);
    if (count <= 0) return 0;
    return monster_identifiers_to_indices(identifiers, indices, i16(count));
}

// Checks the object index against the array before looking it up, and gives null for a unit
// without a valid one; callers must test for that.
const object_data *unit_body(i16 monster_index)
{
    const monster_data *monster = get_monster(monster_index);
    if (!monster || monster->object < 0 || !object_data_array.elements || monster->object >= object_data_array.high_index)
        return nullptr;
    return get_object(monster->object);
}

} // namespace

// The slowest of travel, turn and zoom sets the length, so none exceeds its rate by more than
// rounding. Rates of zero or less fall back to the defaults.
i32 camera_interpolation_steps(const camera_view &from, const camera_view &to, i32 line, i32 angular, i32 zoom_rate)
{
    if (line <= 0) line = DEFAULT_LINEAR_RATE;
    // An angular rate of 8 equals the default of 512; at that rate a facing difference of 32768
    // takes 64 steps.
    const i64 angular_divisor = angular <= 0 ? DEFAULT_ANGULAR_RATE : i64(angular) * 64;
    if (zoom_rate <= 0) zoom_rate = DEFAULT_ZOOM_RATE;
    const i64 dx = i64(to.x) - from.x, dy = i64(to.y) - from.y;
    // Long moves are measured in eighths, at an eighth of the speed.
    const i64 dx8 = i64(to.x / 8) - from.x / 8, dy8 = i64(to.y / 8) - from.y / 8;
    const i64 eighths = i64(isqrt64(u64(dx8 * dx8 + dy8 * dy8)));
    const i64 linear = eighths >= 1921 ? eighths / (line / 8 > 0 ? line / 8 : 1)
                                       : i64(isqrt64(u64(dx * dx + dy * dy))) / line;
    const i64 turning = absolute_angle_difference(angle(from.facing), angle(to.facing)) / angular_divisor;
    const i64 zoom_difference = i64(to.zoom) - from.zoom;
    const i64 zooming = (zoom_difference < 0 ? -zoom_difference : zoom_difference) / zoom_rate;
    i64 steps = linear;
    if (turning > steps) steps = turning;
    if (zooming > steps) steps = zooming;
    return clamp_steps(steps);
}

// The start is the camera's present view, so a move that interrupts another continues from where
// the camera is, without a jump.
void start_camera_interpolation(const camera_view &target, i32 steps, bool save_start, bool keep_flags)
{
    move.start = present_camera();
    if (save_start) move.saved = move.start;
    move.target = target;
    move.steps = clamp_steps(steps);
    move.step = 0;
    move.keep_flags = keep_flags;
}

// Must be called repeatedly to play a move, and does nothing once it is over. Steps run from 0
// through steps inclusive: a move of 1 step takes two calls, the first writing the start view and
// the second the target.
void update_camera_map_action()
{
    if (move.step > move.steps) return;
    observer_camera *camera = player_camera();
    const i64 step = move.step, steps = move.steps;
    camera->x = i32(between(move.start.x, move.target.x, step, steps));
    camera->y = i32(between(move.start.y, move.target.y, step, steps));
    camera->zoom = i32(between(move.start.zoom, move.target.zoom, step, steps));
    const i64 turn = signed_angle_difference(angle(move.start.facing), angle(move.target.facing));
    // The signed difference lets a turn cross the wrap of the 16-bit facing: from 65000 with a
    // turn of 1000, the end is 66000, which the cast wraps to 464.
    camera->facing = u16(move.start.facing + turn * step / steps);
    // The flags are cleared once, on the call that reaches the target, unless the action carried
    // 'drco'.
    if (++move.step > move.steps && !move.keep_flags) run_hook(&simulation_hooks::set_camera_transition_flags, 0);
}

i32 camera_map_action(i16 action)
{
    // A film shows the same moves as the game it recorded but leaves the
    // camera to the viewer; the result is the same everywhere so that chains agree.
    const bool film = in_film();
    i32 mode;
    if (!map_action_get_i32(action, 'mode', parameter_integers, &mode, 0) || mode < -1 || mode > 15) {
        debug_trace("missing camera mode");
        if (!film) run_hook(&simulation_hooks::set_camera_transition_flags, 0);
        return 0;
    }
    // Mode -1 means no flags at all; modes 0 to 15 each select one bit, which is why the range is
    // checked before the shift.
    const u32 flags = mode < 0 ? 0u : 1u << mode;
    if (flags & CAMERA_TRANSITION_SCRIPTED) {
        const bool keep_flags = map_action_has_flag(action, 'drco', -1);
        const bool save = map_action_has_flag(action, 'save', -1);
        i16 units[CAMERA_SUBJECTS];
        bool given;
        const i16 count = read_units(action, CAMERA_SUBJECTS, units, &given);
        const camera_view present = present_camera();
        camera_view target = present;
        if (count > 1) {
            debug_trace("only works with 1 monster in subject list");
            if (!film) run_hook(&simulation_hooks::set_camera_transition_flags, 0);
            return 0;
        }
        // With one subject the camera stops 5120 from the unit, on the side it already views from.
        // Using the unit's own height for the camera point keeps that offset horizontal.
        if (count == 1) {
            const object_data *body = unit_body(units[0]);
            if (body) {
                const world_point3d camera_point = {present.x, present.y, body->position.z};
                world_point3d point;
                move_point_toward(body->position, UNIT_CAMERA_DISTANCE, camera_point, &point);
                const world_point2d clamped = clamp_point_to_map({point.x, point.y});
                target.x = clamped.x;
                target.y = clamped.y;
                // The facing is taken from the clamped point, since pulling the camera back inside
                // the map changes its direction to the unit.
                target.facing = u16(arctangent(body->position.x - clamped.x, body->position.y - clamped.y));
            }
            target.zoom = 0;
            map_action_get_i32(action, 'zoom', parameter_fractions, &target.zoom, 0);
        } else if (map_action_has_flag(action, 'rest', -1)) {
            // Copied before the move starts, so an action with both 'rest' and 'save' returns to
            // the old view while saving the present one.
            target = move.saved;
        } else {
            world_point2d destination;
            if (map_action_get_point2d(action, 'dest', &destination, 0)) {
                target.x = destination.x;
                target.y = destination.y;
            }
            i16 facing;
            if (map_action_get_i16(action, 'faci', parameter_facings, &facing, 0)) target.facing = u16(facing);
            map_action_get_i32(action, 'zoom', parameter_fractions, &target.zoom, 0);
        }
        i32 line = DEFAULT_LINEAR_RATE, angular = 0, zoom_rate = DEFAULT_ZOOM_RATE, seconds;
        map_action_get_i32(action, 'line', parameter_distances, &line, 0);
        if (!map_action_get_i32(action, 'angu', parameter_integers, &angular, 0)) angular = 0;
        map_action_get_i32(action, 'zint', parameter_fractions, &zoom_rate, 0);
        i32 steps = camera_interpolation_steps(present, target, line, angular, zoom_rate);
        // 'time' is a limit, not a duration: a move that would take longer becomes a
        // near-immediate cut. With 2 seconds, or 60 ticks, a move of 60 steps plays in full and
        // one of 61 drops to 1.
        if (map_action_get_i32(action, 'time', parameter_fractions, &seconds, 0) && steps > seconds_to_ticks(seconds))
            steps = 1;
        // 'tfcm' comes last and overrides both the computed length and the 'time' cut.
        if (map_action_get_i32(action, 'tfcm', parameter_fractions, &seconds, 0))
            steps = clamp_steps(seconds_to_ticks(seconds));
        debug_trace("linear interp = %d, angular interp = %d, zoom interp = %d max time= %d", line, angular, zoom_rate,
            steps);
        if (!film) {
            run_hook(&simulation_hooks::set_camera_transition_flags, flags);
            start_camera_interpolation(target, steps, save, keep_flags);
        }
    } else if (!film) {
        run_hook(&simulation_hooks::set_camera_transition_flags, flags);
    }
    // Shaking does not depend on the mode and also happens in films. An intensity or duration the
    // action leaves out is passed as -1.
    if (map_action_has_flag(action, 'shak', -1)) {
        i32 intensity = -1, seconds;
        map_action_get_i32(action, 'inte', parameter_distances, &intensity, 0);
        const i64 duration = map_action_get_i32(action, 'dura', parameter_fractions, &seconds, 0) ? seconds_to_ticks(seconds) : -1;
        debug_trace("shaking camera");
        run_hook(&simulation_hooks::start_observer_shake, i16(0), intensity,
            i32(duration < -1 ? -1 : duration > INT32_MAX ? INT32_MAX : duration));
    }
    return 2;
}

// All three colours are required, otherwise nothing flashes and the result is 0. Alpha defaults to
// full, and the in and out times are passed on as plain integers without conversion from seconds.
i32 fade_map_action(i16 action)
{
    auto fraction = [&](tag code, i32 *value) {
        i32 raw;
        // The cap keeps 1.0, which is 65536, from becoming 0 when cast to 16 bits.
        if (!map_action_get_i32(action, code, parameter_fractions, &raw, 0)) return false;
        *value = raw < 0 ? 0 : raw > 65535 ? 65535 : raw;
        return true;
    };
    i32 red, green, blue, alpha = 65535, fade_in = 0, fade_out = 1;
    if (!fraction('_red', &red) || !fraction('gree', &green) || !fraction('blue', &blue)) return 0;
    fraction('alph', &alpha);
    map_action_get_i32(action, 'inti', parameter_integers, &fade_in, 0);
    map_action_get_i32(action, 'outi', parameter_integers, &fade_out, 0);
    run_hook(&simulation_hooks::start_screen_flash, u16(red), u16(green), u16(blue), u16(alpha), fade_in,
        fade_out);
    return 2;
}

// Volume and duration are both read before the loop, so a missing one leaves all the sources
// unchanged. The result is 0 on success too.
i32 ambient_sound_map_action(i16 action)
{
    i16 sources[AMBIENT_SOURCES];
    const i32 count = map_action_get_parameters(action, 'subj', parameter_sound_words, sources, AMBIENT_SOURCES);
    if (count <= 0) {
        debug_trace("missing sound source identifier list");
        return 0;
    }
    i32 volume, seconds;
    if (!map_action_get_i32(action, 'volu', parameter_fractions, &volume, 0)) {
        debug_trace("missing volume");
        return 0;
    }
    if (!map_action_get_i32(action, 'dura', parameter_fractions, &seconds, 0)) {
        debug_trace("missing fade duration");
        return 0;
    }
    // Shifting the 16.16 fraction by 8 maps 1.0 to 256, the highest level allowed; 0.5 gives 128.
    const i64 level = i64(volume) >> 8, ticks = seconds_to_ticks(seconds);
    const u16 clamped_level = u16(level < 0 ? 0 : level > 256 ? 256 : level);
    const u16 clamped_ticks = u16(ticks < 0 ? 0 : ticks > 65535 ? 65535 : ticks);
    for (i32 k = 0; k < count; k++) {
        debug_trace("setting ambient sound identifier %d volume to 0x%x over %d ticks", sources[k], clamped_level,
            clamped_ticks);
        run_hook(&simulation_hooks::set_sound_source_volume, sources[k], clamped_level, clamped_ticks);
    }
    return 0;
}

// Returns 0 when the action has no usable sound and 1 otherwise, including when nothing is
// audible. The state is reset first, so it holds a valid action and a sound index of NONE on the
// early exits.
i32 start_sound_action_sound(i16 action, sound_action_state *state)
{
    *state = {};
    state->action = action;
    state->sound_index = NONE;
    i16 units[SOUND_SUBJECTS];
    bool given;
    i16 count = read_units(action, SOUND_SUBJECTS, units, &given);
    // Units under a player's orders drop out unless 'over' is set. If that empties the list, the
    // action ends at once without a sound.
    if (given && !map_action_has_flag(action, 'over', -1)) count = filter_out_player_ordered_monsters(units, count);
    // Whether the sound is due at all rests on the game alone, so every machine
    // and every film agrees; only whether and where it is heard is local.
    if (given && count == 0) {
        state->end_time = now();
        return 1;
    }
    i32 sound;
    if (!map_action_get_i32(action, 'soun', parameter_sounds, &sound, 0)) {
        debug_trace("sound field not found");
        return 0;
    }
    if (sound == NONE) {
        debug_trace("sound index is -1. bleh.");
        return 0;
    }
    state->sound_index = sound;
    // The action's end is the game's: the sound's length comes from its
    // definition, loaded with or without a device.
    const i64 end = i64(now()) + get_sound_length(i16(sound));
    state->end_time = u32(end > INT32_MAX ? INT32_MAX : end);
    // Without a subject the sound has no position and is played regardless of visibility.
    if (!given) {
        run_hook(&simulation_hooks::play_sound, i16(sound), i16(NONE), nullptr, i16(256));
        return 1;
    }
    world_point3d listener = {0, 0, 0};
    run_hook(&simulation_hooks::listener, &listener);
    // One unit speaks for the group: the one nearest the listener among those whose cell has
    // visibility bit 0x2. On equal distances the earlier unit wins. If none qualifies nothing is
    // played, yet the end time set above still stands.
    i16 nearest = NONE;
    i32 nearest_distance = 0;
    for (i16 k = 0; k < count; k++) {
        const object_data *body = unit_body(units[k]);
        if (!body || !(get_cell_visibility(body->position.x >> MESH_CELL_SHIFT, body->position.y >> MESH_CELL_SHIFT) & 0x2))
            continue;
        const i32 d = distance3d(body->position, listener);
        if (nearest == NONE || d < nearest_distance) {
            nearest = units[k];
            nearest_distance = d;
        }
    }
    if (nearest != NONE) play_object_sound(get_monster(nearest)->object, i16(sound));
    return 1;
}
