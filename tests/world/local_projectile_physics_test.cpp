// The particle motions on bare particle records: what each kind's set-up puts
// in place and where its motion takes the particle, including the limits
// (zero life, zero or huge frequencies, speed limits, damping).
#include "foundation/maths.h"
#include "foundation/random.h"
#include "world/local_projectile_groups.h"
#include "world/terrain.h"
#include "world/world_internal.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

struct physics_fixture {
    local_physics_definition physics = {};
    local_projectile_group_definition definition = {};
    local_projectile_group group = {};
    local_projectile particle = {};

    explicit physics_fixture(i16 kind)
    {
        initialize_maths();
        physics.kind = kind;
        definition.physics_index = 0;
        group.point = {10000, 10000, 100};
        group.copied_radius = i16(-1);
        particle.base = group.point;
        set_local_random_seed(1234);
    }
    void put_i32(i32 offset, i32 value) { std::memcpy(physics.block + offset, &value, 4); }
    void put_i16(i32 offset, i16 value) { std::memcpy(physics.block + offset, &value, 2); }
    void set_up(i32 n = 0, i32 missing = 1)
    {
        set_up_local_projectile(&particle, &group, &definition, physics.kind < 0 ? nullptr : &physics, n, missing);
    }
    void move(i32 ticks)
    {
        move_local_projectile(&particle, &group, &definition, physics.kind < 0 ? nullptr : &physics, ticks);
    }
    i64 horizontal_squared() const
    {
        return i64(particle.offset[0]) * particle.offset[0] + i64(particle.offset[1]) * particle.offset[1];
    }
    i64 squared() const { return horizontal_squared() + i64(particle.offset[2]) * particle.offset[2]; }
};

// |a − b| within a tolerance of the sine table's rounding.
void expect_near(i64 value, i64 expected, i64 tolerance, const char *what)
{
    EXPECT_LE(value > expected ? value - expected : expected - value, tolerance)
        << what << ": " << value << " against " << expected;
}

TEST(LocalProjectilePhysics, LinearAcceleratesAndTurnsByTheGroupFacing)
{
    struct row {
        i32 block_flags;
        angle facing;
        i32 expected_i, expected_j;  // velocity after 4 ticks, 16.16
    };
    // Initial velocity (10, 0) units per tick, acceleration (0, 0, 1) unit per tick².
    const row rows[] = {
        {0, 0, 10 << 16, 0},
        {0, 16384, 10 << 16, 0},     // without block flag 1 the facing is ignored
        {2, 16384, 0, 10 << 16},     // a quarter turn: +x becomes +y
        {2, 32768, -(10 << 16), 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.block_flags) + "/" + std::to_string(r.facing));
        physics_fixture f(0);
        f.put_i32(0, r.block_flags);
        f.put_i32(16, 10 << 16);
        f.put_i32(12, 1 << 16);
        f.group.facing = r.facing;
        f.set_up();
        EXPECT_EQ(f.particle.offset[0], 0);  // start radius 0: at the group's point
        f.move(4);
        expect_near(f.particle.state[0], r.expected_i, 64, "i");
        expect_near(f.particle.state[1], r.expected_j, 64, "j");
        EXPECT_EQ(f.particle.state[2], 4 << 16);
        // The offset moves by the new velocity over the 4 ticks.
        expect_near(f.particle.offset[0], r.expected_i * 4 >> 16, 1, "x");
        expect_near(f.particle.offset[1], r.expected_j * 4 >> 16, 1, "y");
        EXPECT_EQ(f.particle.offset[2], 16);
    }
}

TEST(LocalProjectilePhysics, LinearStartsAboutTheCopiedObjectWithBlockFlag0)
{
    physics_fixture f(0);
    f.put_i32(0, 1);
    f.group.copied_radius = 50;
    f.group.copied_point = {12000, 10000, 100};
    f.group.copied_lower = 10;
    f.group.copied_upper = 40;
    f.set_up();
    EXPECT_EQ(f.particle.offset[0], 2000);
    EXPECT_EQ(f.particle.offset[1], 0);
    EXPECT_GE(f.particle.offset[2], 10);
    EXPECT_LT(f.particle.offset[2], 40);
}

TEST(LocalProjectilePhysics, CylindricalCirclesAndGrows)
{
    physics_fixture f(1);
    f.definition.speed_base = 100;                 // start radius
    f.put_i16(6, 1024);                            // angular speed
    f.put_i32(16, 2 << 16);                        // radius growth, 2 units per tick
    f.set_up();
    expect_near(f.horizontal_squared(), 100 * 100, 200, "start circle");
    const i32 angle_before = f.particle.state[0];
    f.move(5);
    expect_near(f.horizontal_squared(), 110 * 110, 250, "grown circle");
    EXPECT_EQ(u16(f.particle.state[0] - angle_before), 5 * 1024);
    EXPECT_EQ(f.particle.offset[2], 0);  // no amplitude, no vertical acceleration

    // Rising with a vertical acceleration instead of oscillating.
    physics_fixture up(1);
    up.put_i16(10, 500);
    up.put_i32(20, 1 << 16);
    up.set_up();
    const i32 z = up.particle.offset[2];
    up.move(2);
    EXPECT_EQ(up.particle.offset[2], z + 4);  // speed 2 units per tick after 2 ticks
}

TEST(LocalProjectilePhysics, FrequenciesOutsideTheTableAreTamed)
{
    // kind, frequency: none (0 and below) gives period 65536 and time 0; a
    // frequency above 65536 gives a period of 1 instead of 0.
    struct row {
        i16 kind;
        i32 frequency_offset;
        i32 frequency;
        i32 period;
    };
    const row rows[] = {
        {1, 12, 0, 65536}, {1, 12, -5, 65536}, {1, 12, 100000, 1}, {1, 12, 256, 256},
        {2, 8, 0, 65536},  {2, 8, -5, 65536},  {2, 8, 100000, 1},  {2, 8, 256, 256},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + ":" + std::to_string(r.frequency));
        physics_fixture f(r.kind);
        f.definition.speed_base = 64;
        f.put_i32(r.frequency_offset, r.frequency);
        f.set_up();
        const i32 period = f.particle.state[r.kind == 1 ? 4 : 2];
        const i32 time = f.particle.state[r.kind == 1 ? 3 : 1];
        EXPECT_EQ(period, r.period);
        if (r.frequency <= 0) {
            EXPECT_EQ(time, 0);
        }
        f.move(7);
        EXPECT_GE(f.particle.state[r.kind == 1 ? 3 : 1], 0);
        EXPECT_LT(f.particle.state[r.kind == 1 ? 3 : 1], r.period);
    }
}

TEST(LocalProjectilePhysics, SphericalSpringSitsOnItsSphere)
{
    physics_fixture f(2);
    f.definition.speed_base = 200;
    f.set_up();  // phase 0: the full amplitude
    expect_near(f.squared(), 200 * 200, 800, "start sphere");
    f.put_i32(8, 16384);  // a quarter of the circle per tick
    f.move(1);
    expect_near(f.squared(), 0, 16, "cos of a quarter turn");
}

TEST(LocalProjectilePhysics, PointAttractorPullsWithinItsSpeedLimit)
{
    physics_fixture f(3);
    f.definition.speed_base = 1000;
    f.put_i32(4, 5 << 16);   // speed limit
    f.put_i32(12, 1 << 16);  // strength: far above the limit
    f.set_up();
    expect_near(f.horizontal_squared(), 1000 * 1000, 4000, "start circle");
    EXPECT_EQ(f.particle.state[0], 0);
    const i64 before = f.horizontal_squared();
    f.move(1);
    for (i32 k = 0; k < 2; k++) {
        EXPECT_LE(f.particle.state[k], 5 << 16);
        EXPECT_GE(f.particle.state[k], -(5 << 16));
    }
    EXPECT_LT(f.horizontal_squared(), before);

    // Block flag 0 keeps the particle at its height over the ground.
    physics_fixture low(3);
    low.definition.speed_base = 100;
    low.put_i32(0, 1);
    low.put_i16(16, 48);
    low.set_up();
    low.move(1);
    const world_point3d at = local_projectile_position(low.particle);
    EXPECT_EQ(at.z, mesh_height_at_point(at.x, at.y, HEIGHT_MODE_GROUND) + 48);
}

TEST(LocalProjectilePhysics, ConvergingShrinksOrGrowsOverTheParticleLife)
{
    struct row {
        i32 block_flags;
        i32 life;
        i32 ticks;
        i32 radius;  // expected after the ticks
    };
    const row rows[] = {
        {0, 10, 5, 50}, {0, 10, 20, 0}, {1, 10, 5, 50}, {1, 10, 20, 100},
        {0, 0, 0, 0},   {1, 0, 0, 100}, {0, -3, 4, 0},  {1, -3, 4, 100},  // no life: the end radius at once
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.block_flags) + " life " + std::to_string(r.life) + " after " +
                     std::to_string(r.ticks));
        physics_fixture f(4);
        f.put_i32(0, r.block_flags);
        f.definition.speed_base = 100;
        f.definition.life_base = r.life;
        f.set_up();
        f.move(r.ticks);
        expect_near(f.squared(), i64(r.radius) * r.radius, 2 * r.radius + 2, "radius");
    }
}

TEST(LocalProjectilePhysics, ExplosiveGasIsDampedEachTick)
{
    physics_fixture f(5);
    f.put_i32(4, 64 << 16);  // speed
    f.put_i16(28, 128);      // damping one half
    f.set_up();
    const i64 start = i64(f.particle.state[0]) * f.particle.state[0] + i64(f.particle.state[1]) * f.particle.state[1] +
                      i64(f.particle.state[2]) * f.particle.state[2];
    expect_near(start >> 32, 64 * 64, 64, "start speed");
    f.move(2);
    const i64 after = i64(f.particle.state[0]) * f.particle.state[0] + i64(f.particle.state[1]) * f.particle.state[1] +
                      i64(f.particle.state[2]) * f.particle.state[2];
    expect_near(after >> 32, 16 * 16, 16, "a quarter of the speed");
    // It moved 64 then 32 units away.
    expect_near(f.squared(), 96 * 96, 400, "distance");  // each component truncates
}

TEST(LocalProjectilePhysics, WithoutPhysicsParticlesFlyStraightSpreadEvenlyOnRequest)
{
    for (i32 n = 0; n < 4; n++) {
        physics_fixture f(-1);
        f.definition.flags = LPG_EVEN_SPREAD;
        f.definition.speed_base = 8 << 16;
        f.set_up(n, 4);
        EXPECT_EQ(f.particle.facing, angle(n * 16384));
        f.move(2);
        const i32 expected[4][2] = {{16, 0}, {0, 16}, {-16, 0}, {0, -16}};
        EXPECT_EQ(f.particle.offset[0], expected[n][0]) << n;
        EXPECT_EQ(f.particle.offset[1], expected[n][1]) << n;
    }
}

}  // namespace
