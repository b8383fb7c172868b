/*
 * Runs the map's weather as alternating off and on periods and answers how dense its particles are
 * at a point. Start-up allocation must come first, because a new map gets no system without it;
 * the new-map call then picks the definition and draws the first density and off period. Each tick
 * counts a timer down, and its end, or a map action, flips the state and draws the next values.
 * The density query only reads that shared state. A null definition pointer means no system, and
 * the tick and the query then do nothing.
 */
#include "world/particle_systems.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "core/simulation_hooks.h"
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

static bool allocated = false;
static bool group_valid = false;  // also when the map's definition failed to load

// The ready definition of the tag in a group; -1 for 0 and -1, NONE when missing.
static bool resolve(tag group_tag, tag subgroup_tag, i16 *index)
{
    *index = NONE;
    // An absent tag succeeds with the index left at NONE; a tag that is given but has no ready
    // definition fails.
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
    // The call stands before "&& ok" so that it still runs, and stores its index, after an earlier
    // failure.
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

// Takes 64 bits so that large results saturate instead of wrapping: 70000 gives 65535, not 4464.
static u16 clamp_u16(i64 value) { return u16(value < 0 ? 0 : value > 65535 ? 65535 : value); }

// base + (global random × range) >> 16: one draw, always taken.
static i32 random_part(i32 base, i32 range) { return base + i32((i64(global_random()) * range) >> 16); }

static u16 draw_density(const particle_system_phase &phase)
{
    // With base 1000, range 400 and a random value of 32768 this is 1000 + 200 = 1200. Base plus
    // range can pass 65535, hence the clamp.
    return clamp_u16(random_part(phase.density_base, phase.density_range));
}

i32 initialize_particle_systems_for_new_map(tag particle_system_tag)
{
    system_definition = nullptr;
    state = {};
    state.local_group = NONE;
    // hook: the drawn particles start again with the map.
    run_hook(&simulation_hooks::forget_drawn_particles);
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
    // Both densities start equal, and this draw comes before the off period's; swapping the two
    // would change what each takes from the global generator.
    state.target_density = state.previous_density = draw_density(system_definition->phases[0]);
    state.multiplier = 256;
    if (system_definition->local_group_index != NONE) {
        local_projectile_group_spec spec{};
        spec.definition = system_definition->local_group_index;
        // The middle of the map at 512 units a cell, halved in whole cells: a width of 65 gives 32
        // * 512 = 16384.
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
    // hook: the drawn particles' sprites go with the map.
    run_hook(&simulation_hooks::delete_drawn_particles);
    if (group_valid) make_definitions_invalid(&particle_system_definitions);
    group_valid = false;
    system_definition = nullptr;
    state = {};
    state.local_group = NONE;
}

// Turns the system on or off and draws the new state's duration.
static void switch_state()
{
    // Taken before the phase flips below, so an on period and the off period after it use the same
    // phase.
    const particle_system_phase &phase = system_definition->phases[state.phase];
    state.on = !state.on;
    if (state.on) {
        state.timer = random_part(phase.on_duration_base, phase.on_duration_range);
        // The ease lasts the whole on period, starting from the density the last one aimed at.
        state.transition_length = state.timer;
        state.previous_density = state.target_density;
        state.target_density = draw_density(phase);
    } else {
        state.timer = random_part(phase.off_duration_base, phase.off_duration_range);
        // The next on period uses the other phase, so the two take turns.
        state.phase ^= 1;
    }
}

void update_particle_system()
{
    if (!system_definition) return;
    // The timer stands still here, so only the map action can turn such a system on; its on period
    // then runs out as usual.
    if (!state.on && (system_definition->flags & PARTICLE_SYSTEM_STAYS_OFF)) return;
    // A drawn duration of zero or less still lasts one tick, as the switch happens on the next
    // update.
    if (--state.timer > 0) return;
    switch_state();
}

// The eased density while on: a half cosine from the previous density to the
// target over the transition length; the target itself while off.
static i64 ramp_density()
{
    // Also keeps a zero length away from the division below.
    if (!state.on || state.transition_length <= 0) return state.target_density;
    i64 elapsed = i64(state.transition_length) - state.timer;
    if (elapsed < 0) elapsed = 0;
    if (elapsed > state.transition_length) elapsed = state.transition_length;
    // Runs from 0 to 512, half a turn, so the cosine falls from 1 to -1. Halfway from 1000 to 3000
    // the density is 2000.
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
    // The place stays below 256, so the last edge's value is approached but not reached: cell 127
    // of 128 gives 254. An empty map gives the first edge's value.
    const i64 place = cells > 0 ? cell * 256 / cells : 0;
    return first + ((i64(last - first) * place) >> 8);
}

u16 get_particle_density_at_point(const world_point3d *point)
{
    if (!system_definition || !point || (system_definition->flags & PARTICLE_SYSTEM_NO_DENSITY)) return 0;
    const i32 width = get_mesh_width(), height = get_mesh_height();
    const i64 fx = edge_factor(point->x, width, system_definition->west_density, system_definition->east_density);
    const i64 fy = edge_factor(point->y, height, system_definition->north_density, system_definition->south_density);
    // Two 8.8 edge factors need the shift by 16, the 8.8 multiplier the one by 8. Factors 256 and
    // 128, ramp 40000 and multiplier 512 give 20000, then 40000.
    const i64 density = (((fx * fy * ramp_density()) >> 16) * state.multiplier) >> 8;
    return clamp_u16(density);
}

const particle_system_definition *get_particle_system_definition() { return system_definition; }
const particle_system_state *get_particle_system_state() { return system_definition ? &state : nullptr; }

i32 map_action_particle_system(i16 action)
{
    i32 result = 0;
    if (map_action_has_flag(action, 'swit', parameter_flag)) {
        debug_trace("Switching particle system state");
        // Switching reads the definition, so it needs a running system; the action reports 2
        // either way.
        if (system_definition) switch_state();
        result = 2;
    }
    i32 value = 0;
    if (map_action_get_i32(action, 'mult', parameter_fractions, &value, 0)) {
        debug_trace("changing target particle number multiplier");
        // From 16.16 to 8.8: 1.5 comes as 98304 and is kept as 384. Negative values become 0. The
        // next new map sets it back to 256.
        state.multiplier = clamp_u16(value >> 8);
        result = 2;
    }
    return result;
}
