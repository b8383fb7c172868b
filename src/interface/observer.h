// The observer: the player's camera. A point over the terrain with a facing,
// a pitch and a zoom, moved by each input record's camera actions through a
// small velocity model; each frame it fills the renderer's view.
#pragma once

#include "platform/basic_types.h"
#include "core/simulation_hooks.h"
#include "foundation/maths.h"

struct render_view;
struct action_queue_record;


// The camera's pitch word is held between these (as u16).
constexpr u16 OBSERVER_MINIMUM_PITCH = 0xE467;
constexpr u16 OBSERVER_MAXIMUM_PITCH = 0xE767;
constexpr u16 OBSERVER_PLACED_PITCH = 0xE667;
constexpr i32 OBSERVER_HEIGHT_OVER_GROUND = 4096;
constexpr i32 OBSERVER_LOOK_DISTANCE = 6272;
constexpr i32 OBSERVER_MAXIMUM_ZOOM = 65535;

// Observer flags.
constexpr u32 OBSERVER_STILL = 0x1;
constexpr u32 OBSERVER_KEPT_INSIDE_MAP = 0x2;
constexpr u32 OBSERVER_SHAKING = 0x4;

void initialize_observer();
// New map: the map's constants and the camera at the local player's observer
// marker (else the map's centre); false (kind 11) when the constants are missing.
bool initialize_observer_for_new_map(tag constants_tag);
void dispose_observer();
// Per frame: the view the world is drawn for; elapsed is the ticks the frame covers.
void build_observer_view(render_view *view, i16 elapsed);
observer_camera *get_observer_camera();

void get_observer_position(observer_position *position);
// Places the camera at (x, y), looking along the facing from its height over
// the ground, at the resting pitch, unzoomed and still.
void set_observer_position(const observer_position *position);
// Looks at the point from behind it, turning until the camera stands inside
// the map's playable margins.
void move_observer_to(const observer_position *point);
// The sound listener: the camera's point; false before the observer has a
// position on this map.
bool get_observer_listener(world_point3d *listener);
// The camera's zoom, kept with a saved game.
i32 get_observer_zoom();
u32 get_observer_flags();

// The five analog magnitudes the mouse camera control hands over.
void set_observer_axes(f32 turn, f32 forward, f32 sidestep, f32 orbit, f32 zoom);
// Per input record: steps the velocities by the record's camera actions and moves the camera.
void update_observer(const action_queue_record *record);
// The camera's velocities: pitch, forward, sidestep, turn, orbit, zoom.
enum : i32 {
    OBSERVER_PITCH_VELOCITY,
    OBSERVER_FORWARD_VELOCITY,
    OBSERVER_SIDESTEP_VELOCITY,
    OBSERVER_TURN_VELOCITY,
    OBSERVER_ORBIT_VELOCITY,
    OBSERVER_ZOOM_VELOCITY,
    NUMBER_OF_OBSERVER_VELOCITIES,
};
i32 get_observer_velocity(i32 which);

// The map's playable rectangle in world units (first and last x, first and
// last y), from the mesh's margins; the whole map when an axis keeps no cell.
void get_observer_bounds(i32 bounds[4]);

// Starts a camera shake of kind -1/0/1; -1 magnitude or duration take the
// kind's defaults (0: 256 for 240, 1: 128 for 120).
void start_observer_shake(i16 kind, i32 magnitude, i32 duration);
struct observer_shake_request {
    i16 kind;
    i32 magnitude;
    i32 duration;
    u32 count;  // requests so far
};
const observer_shake_request *get_last_observer_shake();
