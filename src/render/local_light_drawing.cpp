#include "render/local_light_drawing.h"

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "render/frame.h"
#include "world/global_light.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/skelmodel_instances.h"

#include <cmath>
#include <cstring>

// Each drawn frame the renderer applies the lights it meets (at most 60): a
// light's place, strength and colour ramp are worked out once and kept in
// the frame's table, and the squares of 16 × 16 cells it reaches list it so
// that the terrain and the models find the lights near a point quickly. None
// of this is simulation state: lights live on the local generator only.

namespace {

constexpr i32 LIGHT_SQUARE_SHIFT = 13;  // world units: squares of 16 × 16 cells
constexpr i32 LIGHT_SQUARES = 32;       // per side, as many as a 512-cell map needs
constexpr i32 FOUND_LIGHTS = 20;

applied_local_light applied_lights[MAXIMUM_APPLIED_LOCAL_LIGHTS];
i32 applied_count = 0;
// Per light index: its row in the table this frame, or -1.
i8 applied_row[MAXIMUM_LOCAL_LIGHTS];
u64 light_squares[LIGHT_SQUARES][LIGHT_SQUARES];  // bit k: row k reaches the square
bool frame_started = false;

f32 wave(u16 phase) { return f32(sine(angle(phase))) / 16384.0f; }

i32 frame_ticks()
{
    const render_view *view = render_get_view();
    if (!view) return 0;
    return view->ticks_covered < 0 ? 0 : view->ticks_covered > 15 ? 15 : view->ticks_covered;
}

f32 state_intensity(const local_light &light, const local_light_definition &definition)
{
    f32 intensity = 1.0f;
    if (light.state == local_light_fading_in) {
        if (definition.fade_in_time > 0 && light.age < definition.fade_in_time)
            intensity = f32(light.age) / f32(definition.fade_in_time);
    } else if (light.state == local_light_fading_out) {
        // A fade of no length is over at once.
        intensity = definition.fade_out_time > 0 ? 1.0f - f32(light.age) / f32(definition.fade_out_time) : 0.0f;
    }
    return intensity < 0.0f ? 0.0f : intensity > 1.0f ? 1.0f : intensity;
}

}  // namespace

void reset_frame_local_lights()
{
    for (i32 row = 0; row < applied_count; row++) {
        const i16 light = applied_lights[row].light;
        if (light >= 0 && light < MAXIMUM_LOCAL_LIGHTS) applied_row[light] = -1;
    }
    if (!frame_started) std::memset(applied_row, -1, sizeof(applied_row));
    frame_started = true;
    applied_count = 0;
    std::memset(light_squares, 0, sizeof(light_squares));
}

void apply_local_light(i16 index, void *)
{
    if (!frame_started) reset_frame_local_lights();
    local_light *light = get_local_light(index);
    const local_light_definition *definition = light ? get_local_light_definition(light->definition) : nullptr;
    if (!definition || applied_row[index] >= 0 || applied_count >= MAXIMUM_APPLIED_LOCAL_LIGHTS) return;
    const f32 intensity = state_intensity(*light, *definition);
    light->intensity = intensity;
    if (intensity <= 0.0f) return;

    // Flicker and wobble move on with the frame's ticks.
    const i32 ticks = frame_ticks();
    const i16 rates[5] = {definition->flicker_rates[0], definition->flicker_rates[1], definition->wobble_x_rate,
        definition->wobble_y_rate, definition->wobble_z_rate};
    for (i32 k = 0; k < 5; k++) light->phases[k] = u16(light->phases[k] + rates[k] * ticks);

    world_point3d at = {light->x, light->y, light->z};
    if (light->flags & LOCAL_LIGHT_ON_SKELMODEL) {
        get_skelmodel_attachment_point(light->holder, i16(light->attachment_point), &at);
    } else if (light->flags & LOCAL_LIGHT_ON_GROUP) {
        if (const local_projectile_group *group = get_local_projectile_group(light->holder)) at = group->point;
    }
    const f32 position[3] = {
        (f32(at.x) + f32(definition->wobble_x_amplitude) * wave(light->phases[2])) / 512.0f,
        (f32(at.y) + f32(definition->wobble_y_amplitude) * wave(light->phases[3])) / 512.0f,
        (f32(at.z) + f32(definition->wobble_z_amplitude) * wave(light->phases[4])) / 512.0f,
    };

    // The two colours, mixed by the two flicker waves, scaled by the fade.
    const f32 mix = (wave(light->phases[0]) + wave(light->phases[1]) + 2.0f) / 4.0f;
    u16 color[3];
    f32 weight = 0.0f;
    for (i32 c = 0; c < 3; c++) {
        const f32 first = f32(u16(definition->first_color[c])), second = f32(u16(definition->second_color[c]));
        const f32 value = (first * (1.0f - mix) + second * mix) * intensity;
        color[c] = u16(value < 0.0f ? 0.0f : value > 65535.0f ? 65535.0f : value);
        weight += f32(c == 0 ? 3 : c == 1 ? 4 : 2) * value;
    }

    applied_local_light &row = applied_lights[applied_count];
    row.light = index;
    for (i32 i = 0; i < 3; i++) row.position[i] = position[i];
    row.intensity = intensity;
    row.reach = f32(get_local_light_radius(index)) / 512.0f;
    // The ramp is entered at 64 under the light and at 0 at its reach.
    row.near_index = GLOBAL_LIGHT_RAMP_SIZE - 1;
    row.falloff = row.reach > 0.0f ? row.near_index / (row.reach * row.reach) : 0.0f;
    row.brightness = weight / (9.0f * 65535.0f);
    build_light_color_ramp(row.ramp, nullptr, color);
    for (i32 i = 0; i < 3; i++) light->last_position[i] = position[i];
    light->last_brightness = row.brightness;
    for (i32 c = 0; c < 3; c++) light->color_words[c] = color[c];

    // The squares the light reaches.
    const f32 reach_units = row.reach * 512.0f;
    auto square = [](f32 units) {
        const i32 s = i32(std::floor(units / f32(1 << LIGHT_SQUARE_SHIFT)));
        return s < 0 ? 0 : s >= LIGHT_SQUARES ? LIGHT_SQUARES - 1 : s;
    };
    const f32 x = position[0] * 512.0f, y = position[1] * 512.0f;
    if (x + reach_units >= 0.0f && y + reach_units >= 0.0f &&
        x - reach_units < f32(LIGHT_SQUARES << LIGHT_SQUARE_SHIFT) &&
        y - reach_units < f32(LIGHT_SQUARES << LIGHT_SQUARE_SHIFT))
        for (i32 sy = square(y - reach_units); sy <= square(y + reach_units); sy++)
            for (i32 sx = square(x - reach_units); sx <= square(x + reach_units); sx++)
                light_squares[sy][sx] |= u64(1) << applied_count;
    applied_row[index] = i8(applied_count);
    applied_count++;
}

void apply_world_local_lights()
{
    // Bounded by the array, in case the links loop.
    i16 index = get_first_world_local_light();
    for (i32 guard = 0; index != NONE && guard < MAXIMUM_LOCAL_LIGHTS; guard++) {
        const local_light *light = get_local_light(index);
        if (!light) break;
        const i16 next = light->next;
        apply_local_light(index, nullptr);
        index = next;
    }
}

const applied_local_light *get_applied_local_light(i16 light)
{
    if (!frame_started || light < 0 || light >= MAXIMUM_LOCAL_LIGHTS || applied_row[light] < 0) return nullptr;
    return &applied_lights[applied_row[light]];
}

i32 find_local_lights_at_point(const world_point3d *point, i32 radius, i16 *lights, i32 maximum, f32 *direction)
{
    if (!point || !lights || maximum <= 0 || !frame_started) return 0;
    if (maximum > FOUND_LIGHTS) maximum = FOUND_LIGHTS;
    if (point->x < 0 || point->y < 0) return 0;
    const i32 sx = point->x >> LIGHT_SQUARE_SHIFT, sy = point->y >> LIGHT_SQUARE_SHIFT;
    if (sx >= LIGHT_SQUARES || sy >= LIGHT_SQUARES) return 0;
    const f32 p[3] = {f32(point->x) / 512.0f, f32(point->y) / 512.0f, f32(point->z) / 512.0f};
    f32 weights[FOUND_LIGHTS];
    i32 count = 0;
    const u64 listed = light_squares[sy][sx];
    for (i32 row = 0; row < applied_count; row++) {
        if (!(listed >> row & 1)) continue;
        const applied_local_light &light = applied_lights[row];
        const f32 d[3] = {p[0] - light.position[0], p[1] - light.position[1], p[2] - light.position[2]};
        const f32 distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const f32 w = (f32(radius) / 512.0f - distance + light.reach) * light.intensity;
        if (!(w >= 0.0f)) continue;
        if (direction)
            for (i32 i = 0; i < 3; i++) direction[i] += d[i] * w;
        // Strongest first; equal weights keep the order they were applied in.
        i32 at = count;
        while (at > 0 && weights[at - 1] < w) at--;
        if (at >= maximum) continue;
        const i32 last = count < maximum ? count : maximum - 1;
        for (i32 k = last; k > at; k--) {
            weights[k] = weights[k - 1];
            lights[k] = lights[k - 1];
        }
        weights[at] = w;
        lights[at] = light.light;
        if (count < maximum) count++;
    }
    return count;
}
