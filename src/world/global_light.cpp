/*
 * Turns a global light record into the tables that lighting reads: three colour ramps, two scaled
 * vectors and a shadow offset. load_global_light reads the tag's record or falls back to the
 * default, and set_global_light rebuilds the whole state from it, so record and tables stay in
 * step. The getters point into that one static state, so the values behind them change at the next
 * set_global_light.
 */
#include "world/global_light.h"

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "world/local_lights.h"

#include <cmath>
#include <cstring>

// The directions are 16.16 fixed point: 19660, 13107, -65536 is about (0.3, 0.2, -1.0).
const global_light_definition default_global_light = {
    {16384, 16384, 16384, 0},
    {8192, 8192, 16384, 0},
    {40959, 40959, 32767, 0},
    {12288, 0, 12288, 0},
    {19660, 13107, -65536},
    {0, -58982, -32768},
};

struct global_light_state {
    global_light_definition record;
    u32 ramps[GLOBAL_LIGHT_RAMP_COUNT][GLOBAL_LIGHT_RAMP_SIZE];
    f32 light_vector[3];
    f32 shadow_offset[2];
    f32 second_vector[3];
};

static global_light_state build_global_light_state(const global_light_definition &record);

// Built from the default at start-up, so the getters have usable tables before any map is loaded.
static global_light_state global_light = build_global_light_state(default_global_light);

static void color_channels(const global_light_color &color, u16 channels[3])
{
    channels[0] = color.red;
    channels[1] = color.green;
    channels[2] = color.blue;
}

// A direction with no length has no way to point: the default's stands in.
// A level one (z = 0) would cast its shadows infinitely far; it is taken as
// dipping by the least step 16.16 holds.
static void scale_direction(const i32 direction[3], const i32 fallback[3], f32 length, f32 vector[3])
{
    const i32 *d = direction[0] == 0 && direction[1] == 0 && direction[2] == 0 ? fallback : direction;
    f32 v[3] = {f32(d[0]) / 65536.0f, f32(d[1]) / 65536.0f, f32(d[2]) / 65536.0f};
    // This also keeps z from being zero where the shadow offset divides by it.
    if (d[2] == 0) v[2] = -1.0f / 65536.0f;
    const f32 magnitude = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (i32 i = 0; i < 3; i++) vector[i] = v[i] * (length / magnitude);
}

static global_light_state build_global_light_state(const global_light_definition &record)
{
    global_light_state state = {};
    state.record = record;

    u16 base[3], top[3];
    color_channels(record.ambient_base_color, base);
    color_channels(record.ambient_top_color, top);
    build_light_color_ramp(state.ramps[0], base, top);
    color_channels(record.light_color, top);
    build_light_color_ramp(state.ramps[1], nullptr, top);
    color_channels(record.second_light_color, top);
    build_light_color_ramp(state.ramps[2], nullptr, top);

    f32 *light = state.light_vector;
    scale_direction(record.direction, default_global_light.direction, GLOBAL_LIGHT_VECTOR_LENGTH, light);
    // All three components flip, not just z, so the light keeps its line and length and only its
    // sense changes.
    if (light[2] > 0.0f)
        for (i32 i = 0; i < 3; i++) light[i] = -light[i];

    f32 *offset = state.shadow_offset;
    // The default direction gives about (0.3, 0.2) per unit of height.
    offset[0] = -light[0] / light[2];
    offset[1] = -light[1] / light[2];
    // Both components shrink by the same factor so the shadow keeps its heading: (4, 6) becomes
    // (2, 3) here, then about (1.33, 2) in the next step.
    if (std::fabs(offset[0]) > 2.0f) {
        const f32 factor = 2.0f / std::fabs(offset[0]);
        offset[0] *= factor;
        offset[1] *= factor;
    }
    if (std::fabs(offset[1]) > 2.0f) {
        const f32 factor = 2.0f / std::fabs(offset[1]);
        offset[0] *= factor;
        offset[1] *= factor;
    }

    // Unlike the light vector, this one is not turned downwards and may point up.
    scale_direction(record.second_direction, default_global_light.second_direction, GLOBAL_LIGHT_VECTOR_LENGTH,
        state.second_vector);
    return state;
}

void set_global_light(const global_light_definition *light)
{
    global_light = build_global_light_state(light ? *light : default_global_light);
}

// Reads the record; false (logged for a named tag) when the map has none the
// game can use.
static bool read_global_light(tag light_tag, global_light_definition *record)
{
    // Having no tag is normal for a map, so these two values return without a log line.
    if (light_tag == 0 || light_tag == NONE_TAG) return false;
    const tag_handle handle = find_tag('glli', light_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) {
        log_message(__FILE__, __LINE__, "global light '%s' not found; the default light is used",
            tag_to_string(light_tag));
        return false;
    }
    // A longer tag is accepted; only the leading bytes that fill the record are read.
    if (info.size < i32(sizeof(global_light_definition))) {
        log_message(__FILE__, __LINE__, "global light '%s' holds %d bytes, too few; the default light is used",
            tag_to_string(light_tag), info.size);
        return false;
    }
    if (!tag_file_read(handle, 0, sizeof(global_light_definition), record)) {
        log_message(__FILE__, __LINE__, "global light '%s' could not be read; the default light is used",
            tag_to_string(light_tag));
        return false;
    }
    // Swapping comes after the read, so the caller gets the record in memory order, as
    // set_global_light expects.
    byte_swap_data("global light", record, sizeof(global_light_definition), 1, global_light_definition_descriptor);
    return true;
}

void load_global_light(tag light_tag)
{
    global_light_definition record;
    // Replaces the whole record, so nothing left by a failed read gets through.
    if (!read_global_light(light_tag, &record)) record = default_global_light;
    set_global_light(&record);
}

const global_light_definition *get_global_light() { return &global_light.record; }

const u32 *get_global_light_ramp(i32 ramp)
{
    if (ramp < 0 || ramp >= GLOBAL_LIGHT_RAMP_COUNT) return nullptr;
    return global_light.ramps[ramp];
}

const f32 *get_global_light_vector() { return global_light.light_vector; }
const f32 *get_global_light_second_vector() { return global_light.second_vector; }
const f32 *get_global_light_shadow_offset() { return global_light.shadow_offset; }
