// Local lights as each drawn frame applies them: their places, fades,
// flicker and colour ramps, and the lights near a point.
#pragma once

#include "platform/basic_types.h"

// Renderer side, per drawn frame: forget last frame's applied lights, then
// apply the free-standing ones (the lights on models and groups are applied by
// their drawers). Drawing only: nothing here is simulation state.
void reset_frame_local_lights();
void apply_world_local_lights();
// Applies one light for this frame (once; at most 60 a frame, the rest wait
// for the next): its place, fade, flicker and colour ramp. The context is the
// caller's and may be none.
void apply_local_light(i16 light, void *lighting_context);

constexpr i32 MAXIMUM_APPLIED_LOCAL_LIGHTS = 60;
// A light as applied this frame. Positions are in cells (world units / 512); a
// surface at D (cells) from it, turned by the unit normal N, takes ramp entry
// max(0, near_index - falloff × |D|²) × max(0, N · D / |D|).
struct applied_local_light {
    i16 light;
    f32 position[3];
    f32 intensity;      // 0..1, by its state
    f32 reach;          // cells: the definition's radius / 512
    f32 near_index, falloff;
    f32 brightness;     // 0..1: 3 red + 4 green + 2 blue of the mixed colour
    u32 ramp[65];       // from black to the colour scaled by the fade
};
// The light as applied this frame; none when it was not.
const applied_local_light *get_applied_local_light(i16 light);
// Up to `maximum` (at most 20) lights applied this frame that reach the point
// (world units) within the radius (world units), strongest first; the count.
// Each light found adds its offset to the point times its weight to
// direction, when given.
struct world_point3d;
i32 find_local_lights_at_point(const world_point3d *point, i32 radius, i16 *lights, i32 maximum,
    f32 *direction = nullptr);
