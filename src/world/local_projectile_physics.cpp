// The six ways a particle of a local projectile group moves. All randomness is
// local_random: particles are only ever seen, never simulated.
#include "foundation/random.h"
#include "world/local_projectile_groups.h"
#include "world/terrain.h"
#include "world/wind.h"
#include "world/world_internal.h"

#include <cstring>

namespace {

// Block flags shared by every kind.
constexpr i32 BLOCK_FLAG_0 = 0x1;
// Only the linear kind reads this flag here: it turns the starting velocity by the group's facing.
constexpr i32 BLOCK_TURN_BY_FACING = 0x2;

// The offset counts bytes from the start of the block, 4 less than in the whole definition.
// Copying the bytes avoids reading an i32 through a byte array; the offset plus 4 must stay within
// the block's 60 bytes.
i32 block_i32(const local_physics_definition *physics, i32 offset)
{
    i32 value;
    std::memcpy(&value, physics->block + offset, sizeof value);
    return value;
}

i16 block_i16(const local_physics_definition *physics, i32 offset)
{
    i16 value;
    std::memcpy(&value, physics->block + offset, sizeof value);
    return value;
}

// Saturates instead of wrapping, so a particle carried past the i32 range stays at the limit and
// does not jump to the other side.
i32 clamp_i32(i64 value)
{
    return i32(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

i32 random_part(i32 base, i32 range) { return local_random_part(base, range, local_random()); }
// A random part in [-range, +range].
i32 signed_random_part(i32 range)
{
    // A range of 0 or below takes no draw. Otherwise the draw is scaled over twice the range and
    // shifted down: with range 10, a draw of 0 gives -10 and one of 32768 gives 0.
    if (range <= 0) return 0;
    return clamp_i32(((i64(range) * 2 * local_random()) >> 16) - range);
}
angle random_angle() { return angle(local_random()); }

// Velocities are 16.16 world units per tick: the whole-unit step of t ticks.
i32 step_of(i32 velocity, i32 ticks) { return clamp_i32((i64(velocity) * ticks) >> 16); }

// The group's start radius: base + random part.
i32 start_radius(const local_projectile_group_definition *definition)
{
    return random_part(definition->speed_base, definition->speed_range);
}

// The sphere point of radius r at angles a (around) and b (up).
void sphere_point(i32 out[3], i32 r, angle a, angle b)
{
    // The radius is turned around the vertical, then shortened by the cosine of b. At b = 0 the
    // point is level with the centre; at b = 16384, a quarter turn, x and y vanish and z is r. A
    // negative r gives the opposite point.
    const i64 cb = cosine(b);
    out[0] = clamp_i32((((i64(r) * cosine(a)) >> TRIG_SHIFT) * cb) >> TRIG_SHIFT);
    out[1] = clamp_i32((((i64(r) * sine(a)) >> TRIG_SHIFT) * cb) >> TRIG_SHIFT);
    out[2] = clamp_i32((i64(r) * sine(b)) >> TRIG_SHIFT);
}

// The i32 wind of the map in 16.16 world units per tick (0 without wind or
// without the group's wind flag).
void wind_of(const local_projectile_group_definition *definition, i32 out[3])
{
    // Zeroed before the early return, so callers can add the result without asking whether wind
    // applies.
    out[0] = out[1] = out[2] = 0;
    i32 wind[3];
    if (!(definition->flags & LPG_WIND) || !get_wind_velocity(wind)) return;
    for (i32 k = 0; k < 3; k++) out[k] = clamp_i32(i64(wind[k]) * 256);
}

// A frequency of 0 or below acts as none; a period below 1 tick is 1.
void time_and_period(i32 frequency, i32 phase, i32 *time, i32 *period)
{
    // The period is the number of ticks a full turn of 65536 takes, and the time is how far into
    // it the phase lies. Frequency 1000 and phase 32768 give period 65 and time 32, where
    // wave_angle returns 32000, close to the phase again. The period is kept at 1 or more because
    // the time is a remainder by it.
    if (frequency <= 0) {
        *time = 0;
        *period = 65536;
        return;
    }
    *period = 65536 / frequency < 1 ? 1 : 65536 / frequency;
    *time = (phase / frequency) % *period;
}

// Whole turns drop out in the conversion, which leaves the position within the current turn.
angle wave_angle(i32 frequency, i32 time) { return angle(u32(i64(frequency) * time)); }

// Kind 0 and no physics keep their velocity in the first three state words.
enum { VELOCITY = 0 };
// Kind 1.
enum { CYL_ANGLE = 0, CYL_SPEED, CYL_RADIUS, CYL_TIME, CYL_PERIOD, CYL_AMPLITUDE, CYL_VERTICAL_SPEED };
// Kind 2.
enum { SPR_AMPLITUDE = 0, SPR_TIME, SPR_PERIOD, SPR_ANGLE, SPR_RATE, SPR_ELEVATION };
// Kind 4.
enum { CON_RADIUS = 0, CON_ANGLE, CON_RATE, CON_ELEVATION, CON_TIME, CON_DURATION };
// Kind 5: velocity in 0..2, drift in 3..5.
enum { GAS_DRIFT = 3 };

// For the three axes the block holds accelerations from offset 4, base velocities from 16,
// velocity ranges from 28 and the random spread of the acceleration from 40. Set-up uses the
// velocities; move_linear reads the rest.
void set_up_linear(local_projectile *p, const local_projectile_group *group,
    const local_projectile_group_definition *definition, const local_physics_definition *physics)
{
    const i32 flags = block_i32(physics, 0);
    for (i32 k = 0; k < 3; k++) {
        const i32 range = block_i32(physics, 28 + 4 * k);
        // The range loses its low 8 bits before the draw and gets them back as zeros, so the part
        // is a multiple of 256. Range 65536 with a draw of 32768 gives 32768, half a unit per
        // tick.
        const i32 part = i32(((i64(range >> 8) * local_random()) >> 16) << 8);
        p->state[VELOCITY + k] = clamp_i32(i64(block_i32(physics, 16 + 4 * k)) + part);
    }
    // Splits the level velocity into length and direction, adds the group's facing to the
    // direction and rebuilds both components. The vertical velocity is untouched. The shifts by 8
    // only scale both arguments alike, which leaves the direction nearly unchanged.
    if (flags & BLOCK_TURN_BY_FACING) {
        const i64 i = p->state[0], j = p->state[1];
        const i32 length = i32(isqrt64(u64(i * i + j * j)));
        const angle direction = angle(arctangent(i32(i >> 8), i32(j >> 8)) + group->facing);
        p->state[0] = clamp_i32((i64(length) * cosine(direction)) >> TRIG_SHIFT);
        p->state[1] = clamp_i32((i64(length) * sine(direction)) >> TRIG_SHIFT);
    }
    p->facing = arctangent(p->state[0] >> 8, p->state[1] >> 8);
    // Particles start on a level ring around the group's point, independent of the direction they
    // fly in.
    const i32 r = start_radius(definition);
    const angle a = random_angle();
    p->offset[0] = clamp_i32((i64(r) * cosine(a)) >> TRIG_SHIFT);
    p->offset[1] = clamp_i32((i64(r) * sine(a)) >> TRIG_SHIFT);
    p->offset[2] = 0;
    // Offsets count from the group's point, so adding the difference between the two points moves
    // the ring onto the copied object.
    if ((flags & BLOCK_FLAG_0) && group->copied_radius != i16(-1)) {
        // About the copied object, at a height within its extents.
        p->offset[0] += group->copied_point.x - group->point.x;
        p->offset[1] += group->copied_point.y - group->point.y;
        const i32 span = group->copied_upper - group->copied_lower;
        p->offset[2] = group->copied_point.z - group->point.z + group->copied_lower + random_part(0, span);
    }
}

void move_linear(local_projectile *p, const local_projectile_group_definition *definition,
    const local_physics_definition *physics, i32 t)
{
    i32 wind[3];
    wind_of(definition, wind);
    for (i32 k = 0; k < 3; k++) {
        // The spread is drawn anew for each axis on each call, so the path wavers instead of
        // following a fixed curve.
        const i32 acceleration = clamp_i32(i64(block_i32(physics, 4 + 4 * k)) +
                                           signed_random_part(block_i32(physics, 40 + 4 * k)));
        // Velocity changes before the offset does, so the whole step uses the new velocity. From
        // rest, an acceleration of 65536 over 3 ticks gives velocity 196608 and a step of 9 units.
        p->state[VELOCITY + k] = clamp_i32(i64(p->state[VELOCITY + k]) + i64(acceleration) * t);
        // Wind is added to this step only and is not stored in the velocity, so it does not build
        // up from call to call. The facing below ignores it too.
        p->offset[k] = clamp_i32(i64(p->offset[k]) + step_of(clamp_i32(i64(p->state[VELOCITY + k]) + wind[k]), t));
    }
    p->facing = arctangent(p->state[0] >> 8, p->state[1] >> 8);
}

void set_up_cylindrical(local_projectile *p, const local_projectile_group_definition *definition,
    const local_physics_definition *physics, i32 n, i32 missing)
{
    // An even spread divides the turn among the particles being added: with 4 missing, n = 1
    // starts at 16384, a quarter turn. The test on missing also guards the division.
    const angle a = (definition->flags & LPG_EVEN_SPREAD) && missing > 0 ? angle(n * 65536 / missing) : random_angle();
    const i32 r = start_radius(definition);
    const i32 frequency = block_i32(physics, 12);
    const i32 phase = local_random();
    const i32 h = block_i16(physics, 10);
    p->state[CYL_ANGLE] = a;
    p->state[CYL_SPEED] = random_part(block_i16(physics, 6), block_i16(physics, 8));
    // The radius is kept in 16.16 so that growth of less than a unit per tick still adds up over
    // time.
    p->state[CYL_RADIUS] = clamp_i32(i64(r) << 16);
    time_and_period(frequency, phase, &p->state[CYL_TIME], &p->state[CYL_PERIOD]);
    // The amplitude may be negative, which turns the wave upside down, so some particles start
    // downwards while others start upwards.
    p->state[CYL_AMPLITUDE] = signed_random_part(h);
    p->state[CYL_VERTICAL_SPEED] = 0;
    p->offset[0] = clamp_i32((i64(r) * cosine(a)) >> TRIG_SHIFT);
    p->offset[1] = clamp_i32((i64(r) * sine(a)) >> TRIG_SHIFT);
    // The first height comes from the same phase that set CYL_TIME, so move_cylindrical carries on
    // near the same point of the wave.
    p->offset[2] = (i32(cosine(angle(phase))) * p->state[CYL_AMPLITUDE]) >> TRIG_SHIFT;
    // A quarter turn ahead of the angle is the tangent of the circle, the direction of travel for
    // a positive speed.
    p->facing = angle(a + 16384);
}

void move_cylindrical(local_projectile *p, const local_physics_definition *physics, i32 t)
{
    const i32 frequency = block_i32(physics, 12);
    const i32 growth = block_i32(physics, 16);
    const i32 vertical_acceleration = block_i32(physics, 20);
    const i32 period = p->state[CYL_PERIOD] < 1 ? 1 : p->state[CYL_PERIOD];
    p->state[CYL_TIME] = i32((i64(p->state[CYL_TIME]) + t) % period);
    if (p->state[CYL_TIME] < 0) p->state[CYL_TIME] += period;
    p->state[CYL_SPEED] = clamp_i32(i64(p->state[CYL_SPEED]) + i64(block_i16(physics, 4)) * t);
    // The unsigned sum wraps and is cut to 16 bits, so a negative speed turns the other way: angle
    // 100 at speed -200 for 1 tick becomes 65436.
    p->state[CYL_ANGLE] = i32(u16(p->state[CYL_ANGLE] + u32(i64(t) * p->state[CYL_SPEED])));
    p->state[CYL_RADIUS] = clamp_i32(i64(p->state[CYL_RADIUS]) + i64(growth) * t);
    const angle a = angle(p->state[CYL_ANGLE]);
    const i32 r = p->state[CYL_RADIUS] >> 16;
    p->offset[0] = clamp_i32((i64(r) * cosine(a)) >> TRIG_SHIFT);
    p->offset[1] = clamp_i32((i64(r) * sine(a)) >> TRIG_SHIFT);
    // Height has two exclusive modes. With a vertical acceleration the particle leaves its
    // starting height and gathers speed from 0; without one the height is computed afresh from the
    // wave on each call, so no error builds up.
    if (vertical_acceleration) {
        p->state[CYL_VERTICAL_SPEED] = clamp_i32(i64(p->state[CYL_VERTICAL_SPEED]) + i64(vertical_acceleration) * t);
        p->offset[2] = clamp_i32(i64(p->offset[2]) + step_of(p->state[CYL_VERTICAL_SPEED], t));
    } else {
        p->offset[2] = (i32(cosine(wave_angle(frequency, p->state[CYL_TIME]))) * p->state[CYL_AMPLITUDE]) >>
                       TRIG_SHIFT;
    }
    // A negative speed circles the other way, so the tangent lies a quarter turn behind the angle
    // instead of ahead.
    const i32 quarter = p->state[CYL_SPEED] < 0 ? -16384 : 16384;
    p->facing = angle(a + arctangent(0, growth >> 16) + quarter);
}

void set_up_spherical_spring(local_projectile *p, const local_projectile_group_definition *definition,
    const local_physics_definition *physics)
{
    // With the flag each particle gets its own point in the pulse. Without it they all begin at
    // phase 0, at full amplitude, and those of one definition pulse in step.
    const i32 phase = (block_i32(physics, 0) & BLOCK_FLAG_0) ? i32(local_random()) : 0;
    p->state[SPR_AMPLITUDE] = start_radius(definition);
    time_and_period(block_i32(physics, 8), phase, &p->state[SPR_TIME], &p->state[SPR_PERIOD]);
    p->state[SPR_ANGLE] = random_angle();
    p->state[SPR_RATE] = random_part(block_i16(physics, 4), block_i16(physics, 6));
    p->state[SPR_ELEVATION] = random_angle();
    const i32 radius = clamp_i32((i64(p->state[SPR_AMPLITUDE]) * cosine(angle(phase))) >> TRIG_SHIFT);
    sphere_point(p->offset, radius, angle(p->state[SPR_ANGLE]), angle(p->state[SPR_ELEVATION]));
}

void move_spherical_spring(local_projectile *p, const local_physics_definition *physics, i32 t)
{
    const i32 frequency = block_i32(physics, 8);
    const i32 period = p->state[SPR_PERIOD] < 1 ? 1 : p->state[SPR_PERIOD];
    p->state[SPR_TIME] = i32((i64(p->state[SPR_TIME]) + t) % period);
    if (p->state[SPR_TIME] < 0) p->state[SPR_TIME] += period;
    // The cosine swings the radius between plus and minus the amplitude. A negative radius puts
    // the particle on the far side, so it passes through the centre: amplitude 100 gives -100 half
    // a period after the peak.
    const i32 radius = clamp_i32(
        (i64(p->state[SPR_AMPLITUDE]) * cosine(wave_angle(frequency, p->state[SPR_TIME]))) >> TRIG_SHIFT);
    p->state[SPR_ANGLE] = i32(u16(p->state[SPR_ANGLE] + u32(i64(t) * p->state[SPR_RATE])));
    // The elevation drawn at set-up stays fixed; only the angle around the vertical advances with
    // the rate.
    sphere_point(p->offset, radius, angle(p->state[SPR_ANGLE]), angle(p->state[SPR_ELEVATION]));
    p->facing = angle(p->state[SPR_ANGLE]);
}

// Starts at rest on a level ring. No block value affects the start, so the physics is not passed
// in; the pull acts from the first move.
void set_up_point_attractor(local_projectile *p, const local_projectile_group_definition *definition)
{
    const i32 r = start_radius(definition);
    const angle a = random_angle();
    p->offset[0] = clamp_i32((i64(r) * cosine(a)) >> TRIG_SHIFT);
    p->offset[1] = clamp_i32((i64(r) * sine(a)) >> TRIG_SHIFT);
    p->offset[2] = 0;
    p->state[VELOCITY] = p->state[VELOCITY + 1] = 0;
}

void move_point_attractor(local_projectile *p, const local_physics_definition *physics, i32 t)
{
    // A negative limit becomes 0, which keeps the lower bound below the upper one and holds the
    // particle still.
    const i64 limit = block_i32(physics, 4) < 0 ? 0 : block_i32(physics, 4);
    const i64 strength = block_i32(physics, 12);
    for (i32 k = 0; k < 2; k++) {
        // The pull grows with the distance from the centre and points back to it: offset 100 and
        // strength 10 change the velocity by -1000 per tick. Each axis is limited separately, so a
        // diagonal speed can exceed the limit.
        i64 velocity = i64(p->state[VELOCITY + k]) + i64(p->offset[k]) * -strength * t;
        velocity = velocity < -limit ? -limit : velocity > limit ? limit : velocity;
        p->state[VELOCITY + k] = i32(velocity);
    }
    p->facing = arctangent(p->state[0] >> 8, p->state[1] >> 8);
    for (i32 k = 0; k < 2; k++) p->offset[k] = clamp_i32(i64(p->offset[k]) + step_of(p->state[VELOCITY + k], t));
    // The ground is looked up after the level step, so the height fits the new position.
    // Subtracting the base height turns the world height back into an offset.
    if (block_i32(physics, 0) & BLOCK_FLAG_0) {
        const world_point3d at = local_projectile_position(*p);
        p->offset[2] = mesh_height_at_point(at.x, at.y, HEIGHT_MODE_GROUND) + block_i16(physics, 16) - p->base.z;
    }
}

void set_up_converging(local_projectile *p, const local_projectile_group_definition *definition,
    const local_physics_definition *physics)
{
    p->state[CON_RADIUS] = start_radius(definition);
    p->state[CON_ANGLE] = random_angle();
    p->state[CON_RATE] = random_part(block_i16(physics, 4), block_i16(physics, 6));
    p->state[CON_ELEVATION] = i32(angle(random_part(block_i16(physics, 8), block_i16(physics, 10))));
    p->state[CON_TIME] = 0;
    p->state[CON_DURATION] = random_part(definition->life_base, definition->life_range);
    // An expanding particle starts at the centre and ends at its radius; otherwise it starts at
    // the radius and ends at the centre.
    const bool expand = block_i32(physics, 0) & BLOCK_FLAG_0;
    // A life of 0 or less would divide by it: the particle sits at its end radius.
    const i32 radius = (expand == (p->state[CON_DURATION] <= 0)) ? p->state[CON_RADIUS] : 0;
    sphere_point(p->offset, radius, angle(p->state[CON_ANGLE]), angle(p->state[CON_ELEVATION]));
    p->facing = angle(p->state[CON_ANGLE]);
}

void move_converging(local_projectile *p, const local_physics_definition *physics, i32 t)
{
    const bool expand = block_i32(physics, 0) & BLOCK_FLAG_0;
    const i32 duration = p->state[CON_DURATION];
    i64 time = i64(p->state[CON_TIME]) + t;
    // Holding the time at the duration leaves the particle at its end radius if it outlives the
    // movement. With radius 600 and duration 30, time 10 gives 200 when expanding and 400 when
    // converging.
    time = time < 0 ? 0 : time > duration ? duration : time;
    p->state[CON_TIME] = i32(time);
    i32 radius;
    if (duration <= 0) radius = expand ? p->state[CON_RADIUS] : 0;
    else radius = i32(i64(p->state[CON_RADIUS]) * (expand ? time : duration - time) / duration);
    p->state[CON_ANGLE] = i32(u16(p->state[CON_ANGLE] + u32(i64(t) * p->state[CON_RATE])));
    sphere_point(p->offset, radius, angle(p->state[CON_ANGLE]), angle(p->state[CON_ELEVATION]));
    p->facing = arctangent(p->offset[0], p->offset[1]);
}

void set_up_explosive_gas(local_projectile *p, const local_projectile_group_definition *definition,
    const local_physics_definition *physics)
{
    const angle a = random_angle(), b = random_angle();
    i32 direction[3];
    // Both points use the same two angles, so the start offset and the velocity lie on one ray and
    // the particle flies straight out from the centre.
    sphere_point(direction, TRIG_ONE, a, b);
    sphere_point(p->offset, start_radius(definition), a, b);
    const i32 speed = random_part(block_i32(physics, 4), block_i32(physics, 8));
    const i64 drift_strength = block_i32(physics, 12);
    for (i32 k = 0; k < 3; k++) {
        p->state[VELOCITY + k] = clamp_i32((i64(direction[k]) * speed) >> TRIG_SHIFT);
        // The drift joins a fixed part for each axis with an outward push along the particle's own
        // direction. The mover adds it to the velocity on every tick.
        p->state[GAS_DRIFT + k] =
            clamp_i32(i64(block_i32(physics, 16 + 4 * k)) + ((direction[k] * drift_strength) >> TRIG_SHIFT));
    }
    p->facing = a;
}

void move_explosive_gas(local_projectile *p, const local_projectile_group_definition *definition,
    const local_physics_definition *physics, i32 t)
{
    // Damping is in 256ths of the velocity kept per tick: 256 keeps it all, 128 halves it.
    const i64 damping = block_i16(physics, 28);
    i32 wind[3];
    wind_of(definition, wind);
    // Damping compounds, so the ticks are run one at a time. At 128 without drift or wind, a
    // velocity of 262144 moves 4, 2 and 1 units in three ticks.
    for (i32 tick = 0; tick < t; tick++) {
        for (i32 k = 0; k < 3; k++) {
            p->offset[k] = clamp_i32(i64(p->offset[k]) + (p->state[VELOCITY + k] >> 16) + (wind[k] >> 16));
            // Drift and damping balance out: with damping 128 and drift 65536, a velocity of
            // 131072 stays as it is.
            p->state[VELOCITY + k] =
                clamp_i32(i64(p->state[VELOCITY + k]) * damping / 256 + p->state[GAS_DRIFT + k]);
        }
    }
}

// Without physics: straight on at the speed it was given.
void set_up_plain(local_projectile *p, const local_projectile_group_definition *definition, i32 n, i32 missing)
{
    // The fields that give other kinds their start radius serve here as a 16.16 speed, so 65536
    // means one unit per tick.
    const i32 speed = random_part(definition->speed_base, definition->speed_range);
    const angle a = (definition->flags & LPG_EVEN_SPREAD) && missing > 0 ? angle(n * 65536 / missing) : random_angle();
    p->state[VELOCITY] = clamp_i32((i64(cosine(a)) * speed) >> TRIG_SHIFT);
    p->state[VELOCITY + 1] = clamp_i32((i64(sine(a)) * speed) >> TRIG_SHIFT);
    p->state[VELOCITY + 2] = 0;
    p->offset[0] = p->offset[1] = p->offset[2] = 0;
    p->facing = a;
}

void move_plain(local_projectile *p, i32 t)
{
    // The velocity stays constant and wind is not applied. Each step is rounded down to whole
    // units: velocity 32768 moves 0 in a call of 1 tick, but 1 unit in a call of 2.
    for (i32 k = 0; k < 3; k++) p->offset[k] = clamp_i32(i64(p->offset[k]) + step_of(p->state[VELOCITY + k], t));
}

}  // namespace

void set_up_local_projectile(local_projectile *particle, const local_projectile_group *group,
    const local_projectile_group_definition *definition, const local_physics_definition *physics, i32 n,
    i32 missing)
{
    // Each kind gives the state words its own meaning, so words that a set-up does not write must
    // not keep old values.
    for (i32 &word : particle->state) word = 0;
    switch (physics ? physics->kind : -1) {
    case 0: set_up_linear(particle, group, definition, physics); break;
    case 1: set_up_cylindrical(particle, definition, physics, n, missing); break;
    case 2: set_up_spherical_spring(particle, definition, physics); break;
    case 3: set_up_point_attractor(particle, definition); break;
    case 4: set_up_converging(particle, definition, physics); break;
    case 5: set_up_explosive_gas(particle, definition, physics); break;
    default: set_up_plain(particle, definition, n, missing); break;
    }
}

// The physics must be of the same kind as at set-up, because the state words are read by that
// kind's layout. Null physics and unknown kinds take the plain path in both functions.
void move_local_projectile(local_projectile *particle, const local_projectile_group *,
    const local_projectile_group_definition *definition, const local_physics_definition *physics, i32 ticks)
{
    // The movers rely on a positive tick count; a frame that covers no tick leaves the particle as
    // it was.
    if (ticks <= 0) return;
    switch (physics ? physics->kind : -1) {
    case 0: move_linear(particle, definition, physics, ticks); break;
    case 1: move_cylindrical(particle, physics, ticks); break;
    case 2: move_spherical_spring(particle, physics, ticks); break;
    case 3: move_point_attractor(particle, physics, ticks); break;
    case 4: move_converging(particle, physics, ticks); break;
    case 5: move_explosive_gas(particle, definition, physics, ticks); break;
    default: move_plain(particle, ticks); break;
    }
}
