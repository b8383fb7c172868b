/*
 * Keeps a fixed pool of particles that show the map's particle system near the camera, with one
 * sprite for each used record. draw_particle_system lays a box over the map around the camera,
 * tops the pool up to the number the density there calls for, then moves, wraps, fades and turns
 * the particles through their sprites. live_particles has to equal the number of used records,
 * since both the top-up and the sound volume are worked out from it.
 */
#include "render/particle_system_drawing.h"

#include "foundation/random.h"
#include "render/frame.h"
#include "render/sprite_drawing.h"
#include "world/sprites.h"
#include "world/mesh.h"
#include "world/particle_systems.h"
#include "world/wind.h"

// The drawn particles ("particle data"): each shows as a sprite of the
// system's type, moved per frame from the local generator only.
constexpr i32 MAXIMUM_PARTICLES = 1024;
struct particle {
    bool used;
    // 256 is one world unit per tick: 384 over 2 ticks moves a particle 384 * 2 >> 8 = 3 units.
    i16 velocity[3];  // 8.8 world units per tick
    i16 sprite;
};
static particle particles[MAXIMUM_PARTICLES];
static i32 live_particles = 0;

void delete_drawn_particles()
{
    for (particle &p : particles) {
        if (p.used) delete_sprite(p.sprite);
        p = {};
    }
    live_particles = 0;
}

// The sprite pool was emptied for the new map with the particles' sprites in it.
void forget_drawn_particles()
{
    for (particle &p : particles) p = {};
    live_particles = 0;
}

// The listener is not used, so the volume does not depend on where it stands. 512 live particles
// of a maximum of 1024 give 128; a maximum of 2048 is beyond the pool and gives at most 128 too.
bool get_particle_system_sound(const world_point3d *, i16 *sound, i16 *volume)
{
    const particle_system_definition *system_definition = get_particle_system_definition();
    if (!system_definition || system_definition->ambient_sound_index == NONE) return false;
    const i32 maximum = system_definition->maximum_particle_count;
    if (sound) *sound = system_definition->ambient_sound_index;
    // A maximum of 0 or less would divide by zero: no volume.
    if (volume) *volume = i16(maximum > 0 ? live_particles * 256 / maximum : 0);
    return true;
}

// A base velocity plus its random part can leave 16 bits, where a plain cast would wrap and turn
// the particle round.
static i16 saturate_i16(i64 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

// base + (local random × range) >> 16.
static i64 local_part(i64 base, i64 range) { return base + ((i64(local_random()) * range) >> 16); }

// Expects a used record. It is cleared in place, so a loop over the pool can carry on past it.
static void kill_particle(particle &p)
{
    delete_sprite(p.sprite);
    p = {};
    live_particles--;
}

void draw_particle_system(const render_view *view)
{
    const particle_system_definition *system_definition = get_particle_system_definition();
    const particle_system_state *system_state = get_particle_system_state();
    if (!system_definition || !view || system_definition->sprite_index == NONE) return;
    const particle_system_state &state = *system_state;
    const particle_system_definition &definition = *system_definition;
    // The box: a power of two wide, half of it ahead of the camera, inside the map.
    i32 size = state.box_size;
    // The wrap further down masks with size - 1, which works for powers of two alone; 12000, for
    // instance, is replaced by 16384.
    if (size <= 0 || (size & (size - 1))) size = 16384;
    const i64 map_width = i64(get_mesh_width()) * 512, map_height = i64(get_mesh_height()) * 512;
    auto box_start = [&](i64 camera, i64 axis, i64 map_size) {
        // With an axis of 16384 the two halves cancel and the box starts at the camera; with an
        // axis of 0 it is centred on it. The lower limit is applied last, so a map smaller than
        // the box starts it at 0.
        i64 start = camera + ((axis * size) >> 15) - size / 2;
        if (start > map_size - size) start = map_size - size;
        return start < 0 ? 0 : start;
    };
    const i64 left = box_start(view->camera.x, view->forward.i, map_width);
    const i64 top = box_start(view->camera.y, view->forward.j, map_height);

    const u16 density = get_particle_density_at_point(&view->camera);
    i32 maximum = definition.maximum_particle_count;
    if (maximum > MAXIMUM_PARTICLES) maximum = MAXIMUM_PARTICLES;
    // A maximum of 1000 at density 32768 wants 500 particles; the full density of 65535 wants 999.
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
        // The record is filled in after this step, so a failure here has to delete the sprite
        // itself and leaves the count alone.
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
        // The wind carries 8 more fraction bits than the velocity. Velocity -512 with wind 65536
        // is -256, which over 3 ticks moves the particle by -3.
        for (i32 k = 0; k < 3; k++) at[k] += ((p.velocity[k] + (i64(wind[k]) >> 8)) * ticks) >> 8;
        if (at[2] < definition.recycle_height) {
            // Surplus particles go when they reach the recycle height, so a drop in density thins
            // them out gradually; the others start again at the top with the same sprite.
            if (live_particles > wanted) {
                kill_particle(p);
                continue;
            }
            at[2] = definition.appear_height;
        }
        // A particle leaving one side comes back at the other: with left 1000 and size 16384, x =
        // 900 gives -100 & 16383 = 16284 and so 17284.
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
        // Fading from 6000 to 10000, a distance of 7000 gives 255 * 3000 / 4000 = 191. A tint of 0
        // keeps the particle alive.
        if (distance < definition.near_distance || distance > far) tint = 0;
        else if (distance > fade && far > fade) tint = 255 * (far - distance) / (far - fade);
        for (u8 &channel : shown->colors) channel = u8(tint);
        if (definition.flags & PARTICLE_SYSTEM_FACES_TRAVEL) {
            // The velocity is projected on the view's right and up axes to get an angle on the
            // screen. Wind is left out, so it moves a particle without turning it.
            const i64 across = i64(p.velocity[0]) * view->right.i + i64(p.velocity[1]) * view->right.j +
                               i64(p.velocity[2]) * view->right.k;
            const i64 upward = i64(p.velocity[0]) * view->up.i + i64(p.velocity[1]) * view->up.j +
                               i64(p.velocity[2]) * view->up.k;
            shown->facing = arctangent(i32(across >> 14), i32(upward >> 14));
        }
    }
}
