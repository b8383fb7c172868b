// Actions that stage a mission for the player: the scripted camera move
// ('obmo'), the screen fade ('fade'), ambient volume changes ('ambi') and the
// start of a 'soun' action's sound. None of them changes the game: they move
// only what the local player sees and hears.
#pragma once

#include "platform/basic_types.h"

// The saved state of a 'soun' action ('#glo', 12 bytes, kept in host order).
struct sound_action_state {
    i16 action;
    u8 unused[2];
    i32 sound_index;  // -1 when nothing was to be heard
    u32 end_time;     // game time
};
static_assert(sizeof(sound_action_state) == 12);

i32 camera_map_action(i16 action);
i32 fade_map_action(i16 action);
i32 ambient_sound_map_action(i16 action);

// A camera move from the present camera to the target over at least one step.
struct camera_view {
    i32 x, y;
    u16 facing;
    i32 zoom;
};
void start_camera_interpolation(const camera_view &target, i32 steps, bool save_start, bool keep_flags);
// One step of the running move (per tick while the scripted flag is set);
// the flags clear when it ends unless the move keeps them.
void update_camera_map_action();
// The steps a move takes by its distance, turn and zoom (see 'obmo'); divisors
// of 0 or less take their defaults. At least 1, at most 32767.
i32 camera_interpolation_steps(const camera_view &from, const camera_view &to, i32 line, i32 angular, i32 zoom_rate);

// Starts the 'soun' action's sound and fills its state: 1, or 0 when the
// action names no sound to play.
i32 start_sound_action_sound(i16 action, sound_action_state *state);
