#include "world/particle_systems.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "render/frame.h"
#include "render/sprites.h"
#include "world/wind.h"
#include "world/local_projectile_groups.h"
#include "world/mesh.h"

static constexpr const char *SOURCE = "particle_systems";

definition_group particle_system_definitions = {"particle system", 'part', 1, 1,
    i16(sizeof(particle_system_definition)), nullptr, postprocess_particle_system_definition, nullptr, nullptr,
    particle_system_definition_descriptor};

static particle_system_definition *system_definition = nullptr;  // none without a running system
static particle_system_state state;

// The drawn particles ("particle data"): each shows as a sprite of the
// system's type, moved per frame from the local generator only.
constexpr i32 MAXIMUM_PARTICLES = 1024;
struct particle {
    bool used;
    i16 velocity[3];  // 8.8 world units per tick
    i16 sprite;
};
static particle particles[MAXIMUM_PARTICLES];
static i32 live_particles = 0;

static void delete_particles()
{
    for (particle &p : particles) {
        if (p.used) delete_sprite(p.sprite);
        p = {};
    }
    live_particles = 0;
}
static bool allocated = false;
static bool group_valid = false;  // also when the map's definition failed to load

// The ready definition of the tag in a group; -1 for 0 and -1, NONE when missing.
static bool resolve(tag group_tag, tag subgroup_tag, i16 *index)
{
    *index = NONE;
    if (subgroup_tag == 0 || subgroup_tag == NONE_TAG) return true;
    definition_group *group = find_definition_group(group_tag);
    if (!group || group->count < 0) return false;
    const i16 found = get_definition_index(group, subgroup_tag);
    if (!definition_is_ready(group, found)) return false;
    *index = found;
    return true;
}

i32 postprocess_particle_system_definition(definition_group *, i16, tag_handle, void *record)
{
    particle_system_definition *definition = static_cast<particle_system_definition *>(record);
    definition->sprite_index = definition->ambient_sound_index = definition->local_group_index = NONE;
    definition->sprite_index = get_sprite_index(definition->sprite_tag);
    bool ok = definition->sprite_index != NONE;
    ok = resolve('amso', definition->ambient_sound_tag, &definition->ambient_sound_index) && ok;
    ok = resolve('lpgr', definition->local_group_tag, &definition->local_group_index) && ok;
    return ok ? 1 : 0;
}

void initialize_particle_systems()
{
    if (allocated) return;
    allocate_definitions(&particle_system_definitions);
    allocated = true;
}

static u16 clamp_u16(i64 value) { return u16(value < 0 ? 0 : value > 65535 ? 65535 : value); }

// base + (global random × range) >> 16: one draw, always taken.
static i32 random_part(i32 base, i32 range) { return base + i32((i64(global_random()) * range) >> 16); }

static u16 draw_density(const particle_system_phase &phase)
{
    return clamp_u16(random_part(phase.density_base, phase.density_range));
}

i32 initialize_particle_systems_for_new_map(tag particle_system_tag)
{
    system_definition = nullptr;
    state = {};
    state.local_group = NONE;
    // The sprite pool was emptied for the new map with the particles' sprites in it.
    for (particle &p : particles) p = {};
    live_particles = 0;
    // Maps without weather hold 0 as well as -1 in the header.
    if (particle_system_tag == NONE_TAG || particle_system_tag == 0 || !allocated) return 0;
    make_definitions_valid(&particle_system_definitions);
    group_valid = true;
    const i16 index = get_definition_index(&particle_system_definitions, particle_system_tag);
    if (!definition_is_ready(&particle_system_definitions, index)) {
        report_error(error_data_missing, SOURCE, __LINE__, "particle system missing.");
        return 0;
    }
    system_definition =
        static_cast<particle_system_definition *>(get_definition(&particle_system_definitions, index));

    state.phase = 0;
    state.on = 0;
    state.target_density = state.previous_density = draw_density(system_definition->phases[0]);
    state.multiplier = 256;
    if (system_definition->local_group_index != NONE) {
        local_projectile_group_spec spec{};
        spec.definition = system_definition->local_group_index;
        spec.point = {i32(get_mesh_width()) / 2 * 512, i32(get_mesh_height()) / 2 * 512, 0};
        spec.followed_object = spec.copied_object = NONE;
        state.local_group = new_local_projectile_group(&spec);
    }
    state.box_size = 16384;
    const particle_system_phase &phase = system_definition->phases[0];
    state.timer = random_part(phase.off_duration_base, phase.off_duration_range);
    return 1;
}

void dispose_particle_systems()
{
    delete_particles();
    if (group_valid) make_definitions_invalid(&particle_system_definitions);
    group_valid = false;
    system_definition = nullptr;
    state = {};
    state.local_group = NONE;
}

// Turns the system on or off and draws the new state's duration.
static void switch_state()
{
    const particle_system_phase &phase = system_definition->phases[state.phase];
    state.on = !state.on;
    if (state.on) {
        state.timer = random_part(phase.on_duration_base, phase.on_duration_range);
        state.transition_length = state.timer;
        state.previous_density = state.target_density;
        state.target_density = draw_density(phase);
    } else {
        state.timer = random_part(phase.off_duration_base, phase.off_duration_range);
        state.phase ^= 1;
    }
}

void update_particle_system()
{
    if (!system_definition) return;
    if (!state.on && (system_definition->flags & PARTICLE_SYSTEM_STAYS_OFF)) return;
    if (--state.timer > 0) return;
    switch_state();
}

// The eased density while on: a half cosine from the previous density to the
// target over the transition length; the target itself while off.
static i64 ramp_density()
{
    if (!state.on || state.transition_length <= 0) return state.target_density;
    i64 elapsed = i64(state.transition_length) - state.timer;
    if (elapsed < 0) elapsed = 0;
    if (elapsed > state.transition_length) elapsed = state.transition_length;
    const i64 angle = 512 * elapsed / state.transition_length;
    const i64 difference = i64(state.target_density) - state.previous_density;
    return state.previous_density + ((difference * (TRIG_ONE - cosine_table[angle])) >> 15);
}

// The edge factor between two edges, by the cell's place along the axis.
static i64 edge_factor(i32 coordinate, i32 cells, i16 first, i16 last)
{
    i64 cell = coordinate >> 9;
    if (cell < 0) cell = 0;
    if (cell > cells - 1) cell = cells - 1;
    const i64 place = cells > 0 ? cell * 256 / cells : 0;
    return first + ((i64(last - first) * place) >> 8);
}

u16 get_particle_density_at_point(const world_point3d *point)
{
    if (!system_definition || !point || (system_definition->flags & PARTICLE_SYSTEM_NO_DENSITY)) return 0;
    const i32 width = get_mesh_width(), height = get_mesh_height();
    const i64 fx = edge_factor(point->x, width, system_definition->west_density, system_definition->east_density);
    const i64 fy = edge_factor(point->y, height, system_definition->north_density, system_definition->south_density);
    const i64 density = (((fx * fy * ramp_density()) >> 16) * state.multiplier) >> 8;
    return clamp_u16(density);
}

const particle_system_definition *get_particle_system_definition() { return system_definition; }
const particle_system_state *get_particle_system_state() { return system_definition ? &state : nullptr; }

static i32 live_particle_count() { return live_particles; }

bool get_particle_system_sound(const world_point3d *, i16 *sound, i16 *volume)
{
    if (!system_definition || system_definition->ambient_sound_index == NONE) return false;
    const i32 maximum = system_definition->maximum_particle_count;
    if (sound) *sound = system_definition->ambient_sound_index;
    // A maximum of 0 or less would divide by zero: no volume.
    if (volume) *volume = i16(maximum > 0 ? live_particle_count() * 256 / maximum : 0);
    return true;
}

i32 map_action_particle_system(i16 action)
{
    i32 result = 0;
    if (map_action_has_flag(action, 'swit', parameter_flag)) {
        debug_trace("Switching particle system state");
        if (system_definition) switch_state();
        result = 2;
    }
    i32 value = 0;
    if (map_action_get_i32(action, 'mult', parameter_fractions, &value, 0)) {
        debug_trace("changing target particle number multiplier");
        state.multiplier = clamp_u16(value >> 8);
        result = 2;
    }
    return result;
}

static i16 saturate_i16(i64 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

// base + (local random × range) >> 16.
static i64 local_part(i64 base, i64 range) { return base + ((i64(local_random()) * range) >> 16); }

static void kill_particle(particle &p)
{
    delete_sprite(p.sprite);
    p = {};
    live_particles--;
}

void draw_particle_system(const render_view *view)
{
    if (!system_definition || !view || system_definition->sprite_index == NONE) return;
    const particle_system_definition &definition = *system_definition;
    // The box: a power of two wide, half of it ahead of the camera, inside the map.
    i32 size = state.box_size;
    if (size <= 0 || (size & (size - 1))) size = 16384;
    const i64 map_width = i64(get_mesh_width()) * 512, map_height = i64(get_mesh_height()) * 512;
    auto box_start = [&](i64 camera, i64 axis, i64 map_size) {
        i64 start = camera + ((axis * size) >> 15) - size / 2;
        if (start > map_size - size) start = map_size - size;
        return start < 0 ? 0 : start;
    };
    const i64 left = box_start(view->camera.x, view->forward.i, map_width);
    const i64 top = box_start(view->camera.y, view->forward.j, map_height);

    const u16 density = get_particle_density_at_point(&view->camera);
    i32 maximum = definition.maximum_particle_count;
    if (maximum > MAXIMUM_PARTICLES) maximum = MAXIMUM_PARTICLES;
    const i32 wanted = maximum > 0 ? i32((i64(maximum) * density) >> 16) : 0;

    // The missing particles; what the pool cannot give is made up later.
    for (i32 i = 0; i < MAXIMUM_PARTICLES && live_particles < wanted; i++) {
        particle &p = particles[i];
        if (p.used) continue;
        const i16 made = new_sprite(definition.sprite_index, NONE);
        if (made == NONE) break;
        const world_point3d at = {i32(left + ((i64(local_random()) * size) >> 16)),
            i32(top + ((i64(local_random()) * size) >> 16)), definition.appear_height};
        place_sprite(made, at, SPRITE_VISIBLE);
        if (!add_sprite_to_draw_list(made)) {
            delete_sprite(made);
            break;
        }
        p.used = true;
        p.sprite = made;
        for (i32 k = 0; k < 3; k++) p.velocity[k] = saturate_i16(local_part(definition.velocity[k], definition.velocity_range[k]));
        live_particles++;
    }

    i32 wind[3] = {0, 0, 0};
    get_wind_velocity(wind);
    const i64 ticks = view->ticks_covered < 0 ? 0 : view->ticks_covered;
    const i64 fade = definition.fade_distance, far = definition.far_distance;
    for (particle &p : particles) {
        if (!p.used) continue;
        sprite *shown = get_sprite(p.sprite);
        // Its sequence ran out (taken off the list) or it left the map.
        if (!shown || shown->draw_slot == NONE || !(shown->flags & SPRITE_PLACED)) {
            kill_particle(p);
            continue;
        }
        i64 at[3] = {shown->x, shown->y, shown->z};
        for (i32 k = 0; k < 3; k++) at[k] += ((p.velocity[k] + (i64(wind[k]) >> 8)) * ticks) >> 8;
        if (at[2] < definition.recycle_height) {
            if (live_particles > wanted) {
                kill_particle(p);
                continue;
            }
            at[2] = definition.appear_height;
        }
        at[0] = left + ((at[0] - left) & (size - 1));
        at[1] = top + ((at[1] - top) & (size - 1));
        place_sprite(p.sprite, {i32(at[0]), i32(at[1]), i32(at[2])}, u16(shown->flags & ~SPRITE_PLACED));
        if (!(shown->flags & SPRITE_PLACED)) {
            kill_particle(p);
            continue;
        }
        // Near to far along the view; beyond the fade distance it fades out.
        const i64 distance = ((at[0] - view->camera.x) * view->forward.i + (at[1] - view->camera.y) * view->forward.j +
                                 (at[2] - view->camera.z) * view->forward.k) >> 14;
        i64 tint = 255;
        if (distance < definition.near_distance || distance > far) tint = 0;
        else if (distance > fade && far > fade) tint = 255 * (far - distance) / (far - fade);
        for (u8 &channel : shown->colors) channel = u8(tint);
        if (definition.flags & PARTICLE_SYSTEM_FACES_TRAVEL) {
            const i64 across = i64(p.velocity[0]) * view->right.i + i64(p.velocity[1]) * view->right.j +
                               i64(p.velocity[2]) * view->right.k;
            const i64 upward = i64(p.velocity[0]) * view->up.i + i64(p.velocity[1]) * view->up.j +
                               i64(p.velocity[2]) * view->up.k;
            shown->facing = arctangent(i32(across >> 14), i32(upward >> 14));
        }
    }
}
