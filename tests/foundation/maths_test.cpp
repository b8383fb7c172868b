/*
 * Pins the fixed-point maths to exact integers: trigonometric tables, angles, square roots,
 * distances, matrices, and segment and polygon geometry. Angles are 16-bit with 65536 to the turn,
 * and sines, normals and matrix entries use 16384 for one. The fixture builds the shared tables
 * before its first test. Most tests walk rows of inputs with their results written out, so a
 * change of rounding fails as surely as a wrong formula; the sine table, arctangent and roots are
 * also held against separate calculations.
 */
#include "foundation/maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/crc.h"

namespace {

class Maths : public ::testing::Test {
protected:
    // gtest calls this once for the whole suite, before the first test, so no test may alter the
    // tables it builds.
    static void SetUpTestSuite() { initialize_maths(); }
};

TEST_F(Maths, SineTableEntriesAndLayout)
{
    // One step is 16384 * sin(2π / 1024), about 100.53. Adding 0.5 and truncating gives 101, but
    // the mirrored -100.53 becomes -100.03 and gives -100, so opposite entries may differ by one
    // in size.
    EXPECT_EQ(sine_table[1], 101);
    EXPECT_EQ(sine_table[513], -100);  // truncated toward zero after adding 0.5
    EXPECT_EQ(sine_table[256], 16384);
    EXPECT_EQ(sine_table[768], -16384);
    EXPECT_EQ(sine_table[0], 0);
    EXPECT_EQ(sine_table[512], 0);
    EXPECT_EQ(sine_table[128], 11585);
    // The first quarter is repeated after the full turn, so a cosine can be read 256 entries
    // further on without wrapping the index.
    for (i32 i = 0; i < 256; i++)
        EXPECT_EQ(sine_table[1024 + i], sine_table[i]) << i;
    for (i32 i = 0; i < 1024; i++) {
        // The last read is at 1023 + 256 = 1279, the final entry of the sine table.
        EXPECT_EQ(cosine_table[i], sine_table[i + 256]) << i;
        // Independent of the build: long double sin, the same rounding rule
        // (which would give -16383 at 768, hence the exact quarter points).
        if (i % 256 == 0)
            continue;
        long double exact = std::sin((long double)i * 2.0L * 3.14159265358979323846264338327950288L / 1024.0L);
        EXPECT_EQ(sine_table[i], i32(exact * 16384.0L + 0.5L)) << i;
    }
    EXPECT_EQ(tangent_table[0], 0);
    EXPECT_EQ(tangent_table[128], 16384);
    // The cosine is zero at the quarter points, so there is no quotient; the entry holds the
    // lowest i32 instead.
    EXPECT_EQ(tangent_table[256], i32(0x80000000u));
    EXPECT_EQ(tangent_table[768], i32(0x80000000u));
}

// Any IEEE libm must build exactly this table; films and peers depend on it.
TEST_F(Maths, SineTableChecksum)
{
    // 1280 entries are a full turn of 1024 and the repeated quarter of 256, at two bytes each.
    u8 bytes[1280 * 2];
    for (i32 i = 0; i < 1280; i++) {
        u16 value = u16(sine_table[i]);
        // The low byte goes first whatever the host's byte order, so the checksum is the same on
        // every platform.
        bytes[2 * i] = u8(value);
        bytes[2 * i + 1] = u8(value >> 8);
    }
    u32 crc;
    crc_start(&crc);
    crc_update(&crc, bytes, sizeof(bytes));
    EXPECT_EQ(crc, 0x86D7209Eu);
}

TEST_F(Maths, AngleConstants)
{
    EXPECT_FLOAT_EQ(angle_pi, 3.14159265f);
    EXPECT_FLOAT_EQ(angle_two_pi, 6.28318531f);
    EXPECT_FLOAT_EQ(angle_radians_per_degree, 0.0174532925f);
    EXPECT_FLOAT_EQ(angle_degrees_per_radian, 57.2957795f);
}

TEST_F(Maths, TableIndexRoundsToNearestStep)
{
    // A table step is 65536 / 1024 = 64 angle units, and half a step is added before dividing. 32
    // + 32 = 64 reaches index 1, 65503 + 32 = 65535 stays in 1023, and 65504 + 32 wraps round to
    // 0.
    EXPECT_EQ(angle_to_table_index(65535), 0);
    EXPECT_EQ(angle_to_table_index(31), 0);
    EXPECT_EQ(angle_to_table_index(32), 1);
    EXPECT_EQ(angle_to_table_index(65504), 0);
    EXPECT_EQ(angle_to_table_index(65503), 1023);
    EXPECT_EQ(sine(65535), 0);
    EXPECT_EQ(sine(32), 101);
    EXPECT_EQ(cosine(0), 16384);
    EXPECT_EQ(cosine(16384), 0);
    EXPECT_EQ(cosine(32768), -16384);
}

struct angle_pair_case {
    angle a, b;
    // The signed difference runs from -32767 to 32768: exactly half a turn is positive in both
    // directions. From 100 to 65000 the short way is back through zero, 65000 - 100 - 65536 =
    // -636.
    i32 absolute, signed_from_a_to_b;
};

TEST_F(Maths, AngleDifferencesAcrossTheWrap)
{
    const angle_pair_case cases[] = {
        {0, 65535, 1, -1},
        {65535, 0, 1, 1},
        {0, 32768, 32768, 32768},
        {32768, 0, 32768, 32768},
        {0, 32767, 32767, 32767},
        {0, 32769, 32767, -32767},
        {100, 65000, 636, -636},
        {65000, 100, 636, 636},
        {1234, 1234, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(absolute_angle_difference(c.a, c.b), c.absolute) << c.a << " " << c.b;
        EXPECT_EQ(signed_angle_difference(c.a, c.b), c.signed_from_a_to_b) << c.a << " " << c.b;
    }
}

TEST_F(Maths, ArctangentAxesAndOctants)
{
    // (2, 1) gives 4096 + 765 = 4861, where the true angle is about 4836. Swapping the axes
    // mirrors it about the diagonal, so (1, 2) gives 16384 - 4861 = 11523. The origin has no
    // direction and is pinned to a quarter turn.
    struct { i32 x, y; angle expected; } cases[] = {
        {1, 0, 0}, {0, 1, 16384}, {-1, 0, 32768}, {0, -1, 49152}, {0, 0, 16384},
        {1, 1, 8192}, {-1, 1, 24576}, {-1, -1, 40960}, {1, -1, 57344},
        // t = ±4096 picks sine entry 256 or 768: the correction is ±765.
        {2, 1, 4861}, {1, 2, 11523}, {-1, 2, 21245}, {-2, 1, 27907},
        {-2, -1, 37629}, {-1, -2, 44291}, {1, -2, 54013}, {2, -1, 60675},
        {1000, 577, 5469},
        // Far apart: << 13 would overflow 32 bits.
        {100000, 3, 0}, {3, -100000, 49152}, {-400000, 400000, 24576}, {2000000, 1000000, 4861},
    };
    for (const auto &c : cases)
        EXPECT_EQ(arctangent(c.x, c.y), c.expected) << c.x << ", " << c.y;

    // Within half a degree of the true angle everywhere.
    for (i32 k = 0; k < 360; k++) {
        double radians = k * 2 * 3.141592653589793 / 360.0;
        i32 x = i32(std::lround(std::cos(radians) * 10000)), y = i32(std::lround(std::sin(radians) * 10000));
        // The reference is taken from the rounded x and y, so their rounding does not count as
        // error. atan2 may be negative; adding a turn and taking the remainder brings it into 0 to
        // 65536.
        double expected = std::fmod(std::atan2(y, x) / (2 * 3.141592653589793) * 65536.0 + 65536.0, 65536.0);
        double error = std::fabs(arctangent(x, y) - expected);
        // Near zero the two angles can lie on either side of the wrap, so the shorter way round is
        // measured. 65536 / 720 is about 91 units, half a degree.
        EXPECT_LT(std::min(error, 65536 - error), 65536.0 / 720) << k;
    }
}

TEST_F(Maths, ArcsineWalkAndTies)
{
    // Results are table indices times 64. 51 is nearer to entry 1 (101) than to entry 0, so it
    // gives 64, while 50 gives 0. Entry 254 holds 16383, hence 254 * 64 = 16256. Negative values
    // wrap: -8192 gives 65536 - 5440 = 60096.
    struct { i32 value; angle expected; } cases[] = {
        {0, 0}, {16384, 16384}, {-16384, 49152}, {16383, 16256},
        {101, 64}, {100, 64}, {50, 0}, {51, 64}, {-1, 0},
        {8192, 5440}, {-8192, 60096},
        // Out of range.
        {16385, 0}, {-16385, 0},
        // Midway between entries 1 (101) and 2 (201): the walk comes down
        // from index 2 and keeps it.
        {151, 128}, {352, 256},
        // Midway between entries -254 and -253: the walk comes up from -256
        // and keeps the lower one.
        {-16381, angle(-254 * 64)}, {-16379, angle(-253 * 64)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(arcsine(c.value), c.expected) << c.value;
}

TEST_F(Maths, IsqrtRoundsToNearest)
{
    // (r + 0.5) squared is r * r + r + 0.25, so r * r + r still rounds down and the next integer
    // rounds up: 12 gives 3, 13 gives 4. Near the top the result reaches 65536, which no longer
    // fits 16 bits.
    struct { u32 n, root; } cases[] = {
        {0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {6, 2}, {8, 3}, {9, 3}, {12, 3}, {13, 4},
        {24, 5}, {25, 5}, {30, 5}, {31, 6},
        {65535u * 65535u - 1, 65535}, {65535u * 65535u, 65535}, {65535u * 65536u, 65535},
        {65535u * 65536u + 1, 65536}, {0xFFFFFFFEu, 65536}, {0xFFFFFFFFu, 65536},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isqrt(c.n), c.root) << c.n;
    // With r at most 65535, r * r + r + 1 still fits a u32.
    for (u32 r = 1; r < 65536; r += 97) {
        EXPECT_EQ(isqrt(r * r), r);
        EXPECT_EQ(isqrt(r * r + r), r);      // below r + 0.5
        EXPECT_EQ(isqrt(r * r + r + 1), r + 1);
    }
}

// The wide root agrees with isqrt wherever both apply, and keeps its rounding
// past 32 bits up to the top of its range.
TEST_F(Maths, Isqrt64MatchesIsqrtAndRoundsAbove32Bits)
{
    // Stepping by 65521 samples the whole 32-bit range in about 65,000 calls.
    for (u64 n = 0; n < (u64(1) << 32); n += 65521) EXPECT_EQ(isqrt64(n), isqrt(u32(n))) << n;
    for (u32 n : {0u, 1u, 2u, 3u, 0xFFFFFFFEu, 0xFFFFFFFFu}) EXPECT_EQ(isqrt64(n), isqrt(n)) << n;
    for (u64 r : {u64(65536), u64(3000000), u64(0xFFFFFFFE)}) {
        EXPECT_EQ(isqrt64(r * r), r);
        EXPECT_EQ(isqrt64(r * r + r), r);
        EXPECT_EQ(isqrt64(r * r + r + 1), r + 1);
    }
    // The nearest root of 2^64 - 1 is 2^32, one more than a u32 holds, so the result stops at
    // 0xFFFFFFFF.
    EXPECT_EQ(isqrt64(~u64(0)), 0xFFFFFFFFu);
}

// The digit-by-digit root, rounded to nearest, as a reference: the game's
// root must give the same answer on every input, or units would move apart
// from one build to the next.
static u64 reference_rounded_root(u64 n)
{
    // bit walks down the powers of four, starting from the largest not above n. For n = 0 it runs
    // down to 0, which skips the main loop and leaves a root of 0.
    u64 remainder = n, root = 0, bit = u64(1) << 62;
    while (bit > remainder) bit >>= 2;
    while (bit) {
        // Each pass settles one binary digit of the root. For n = 13, bit 4 leaves remainder 9 and
        // root 4; bit 1 then takes 5 away, leaving remainder 4 and root 3.
        if (remainder >= root + bit) {
            remainder -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    // The remainder is now n - root * root, and n lies past the halfway point exactly when that
    // exceeds root. 13 leaves 4 > 3 and rounds up to 4; 12 leaves 3 and stays at 3.
    return remainder > root ? root + 1 : root;
}

TEST_F(Maths, RootsEqualTheDigitByDigitRootEverywhere)
{
    auto check = [](u64 n) {
        const u64 expected = reference_rounded_root(n);
        // The reference can round up to 2^32, so it is capped in the same way as isqrt64 before
        // comparing.
        if (isqrt64(n) != (expected > 0xFFFFFFFFu ? 0xFFFFFFFFu : expected)) return false;
        return n > 0xFFFFFFFFu || isqrt(u32(n)) == expected;
    };
    // Failures are only counted in the loops and asserted once at the end, so millions of checks
    // give a single message.
    i32 wrong = 0;
    for (u64 n = 0; n < (u64(1) << 22); n++) wrong += !check(n);
    // Around each square and each halfway point, where the rounding turns,
    // at every magnitude up to the top of the range.
    for (u32 shift = 0; shift <= 32; shift++) {
        for (u64 step : {u64(0), u64(1), u64(12345), u64(0x9E3779B9)}) {
            // Below shift 32, r lies between 2^shift and twice that. At 32 it would no longer have
            // a square that fits a u64, so r is taken just under the top instead.
            const u64 r = shift == 32 ? 0xFFFFFFFFu - (step & 0xFFFF) : (u64(1) << shift) + step % (u64(1) << shift);
            for (u64 base : {r * r, r * r + r})
                for (u64 delta = 0; delta < 5; delta++) {
                    wrong += !check(base + delta);
                    // For r = 1 this wraps below zero to values near 2^64, which are valid inputs
                    // as well.
                    wrong += !check(base - delta);
                }
        }
    }
    u64 x = 0x2545F4914F6CDD1Du;
    for (i32 i = 0; i < 1000000; i++) {
        // An xorshift generator: the state must start non-zero, since zero would only ever produce
        // zero.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The changing shift spreads the inputs over all magnitudes, from full 64-bit values down
        // to single bits.
        wrong += !check(x >> (i % 64));
    }
    wrong += !check(~u64(0));
    EXPECT_EQ(wrong, 0);
}

TEST_F(Maths, DistancesAndTheirClamps)
{
    // Distances round to nearest: (2, 2) has root 2.83 and gives 3, (1, 1) has 1.41 and gives 1.
    struct { world_point2d a, b; i32 expected; } flat[] = {
        {{0, 0}, {3, 4}, 5}, {{0, 0}, {2, 2}, 3}, {{0, 0}, {1, 1}, 1},
        {{0, 0}, {40000, 0}, 32767}, {{0, 0}, {32766, 0}, 32766},
        {{0, 0}, {-32767, 0}, 32767}, {{0, 0}, {0, -32768}, 32767},
        {{0, 0}, {30000, 30000}, 32767},  // the root, 42426, is clamped
        {{-100, 50}, {-103, 46}, 5},
    };
    for (const auto &c : flat)
        EXPECT_EQ(distance2d(c.a, c.b), c.expected) << c.b.x << ", " << c.b.y;

    // A long single axis is held to 32767, yet the diagonal of three 30000s returns 51962, so the
    // result of distance3d does not always fit an i16.
    struct { world_point3d a, b; i32 expected; } solid[] = {
        {{0, 0, 0}, {2, 3, 6}, 7},
        {{0, 0, 0}, {30000, 30000, 30000}, 51962},  // not clamped
        {{0, 0, 0}, {0, 0, 40000}, 32767},
        {{0, 0, 0}, {0, -32767, 0}, 32767},
        {{10, 10, 10}, {10, 10, 10}, 0},
    };
    for (const auto &c : solid)
        EXPECT_EQ(distance3d(c.a, c.b), c.expected) << c.b.x << ", " << c.b.y << ", " << c.b.z;

    EXPECT_EQ(magnitude3d({3, 4, 12}), 13);
    EXPECT_EQ(magnitude3d({1, 1, 0}), 1);
    EXPECT_EQ(magnitude3d({30000, 30000, 30000}), 32767);
    // Three squares of 32768 add up to 3221225472, which is beyond an i32 but within a u32.
    EXPECT_EQ(magnitude3d({-32768, -32768, -32768}), 32767);
}

TEST_F(Maths, PointsAndVectorsFromAngles)
{
    world_point2d p = {100, 0};
    // The rotation runs against the angle: a quarter turn takes (100, 0) to (0, -100), while
    // translate_point2d at the same angle moves towards positive y.
    rotate_point2d(&p, {0, 0}, 16384);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, -100);
    p = {110, 20};
    // Only the offset from the centre turns: (100, 0) becomes (-100, 0), and adding the centre
    // back gives (-90, 20).
    rotate_point2d(&p, {10, 20}, 32768);
    EXPECT_EQ(p.x, -90);
    EXPECT_EQ(p.y, 20);

    p = {0, 0};
    translate_point2d(&p, 100, 16384);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 100);
    p = {5, 5};
    // 1000 * 11585 >> 14 is 707, added to the starting 5.
    translate_point2d(&p, 1000, 8192);
    EXPECT_EQ(p.x, 712);
    EXPECT_EQ(p.y, 712);

    world_vector3d v;
    vector3d_from_angles(&v, 1000, 0, 0);
    EXPECT_EQ(v.i, 1000); EXPECT_EQ(v.j, 0); EXPECT_EQ(v.k, 0);
    vector3d_from_angles(&v, 1000, 16384, 0);
    EXPECT_EQ(v.i, 0); EXPECT_EQ(v.j, 1000); EXPECT_EQ(v.k, 0);
    vector3d_from_angles(&v, 1000, 0, 16384);
    EXPECT_EQ(v.i, 0); EXPECT_EQ(v.j, 0); EXPECT_EQ(v.k, 1000);
    // Precision is lost twice: h is cut to 707, then 707 * 11585 >> 14 is 499, where exact
    // arithmetic would give 500.
    vector3d_from_angles(&v, 1000, 8192, 8192);  // h = 707
    EXPECT_EQ(v.i, 499); EXPECT_EQ(v.j, 499); EXPECT_EQ(v.k, 707);
}

TEST_F(Maths, ScaledDirectionNearAndFar)
{
    // Each component of to - from is multiplied by the length and divided by the rounded distance:
    // (3, 4, 0) at length 10 gives 3 * 10 / 5 = 6 and 8. With (1, 1, 1) the distance rounds to 2,
    // so the result is shorter than asked. Equal points give a zero vector.
    struct { world_point3d to, from; i16 length; world_vector3d expected; } cases[] = {
        {{3, 4, 0}, {0, 0, 0}, 10, {6, 8, 0}},
        {{1, 1, 1}, {0, 0, 0}, 100, {50, 50, 50}},  // isqrt(3) = 2
        {{0, 0, 0}, {0, 0, 0}, 100, {0, 0, 0}},
        {{-5, 0, 0}, {0, 0, 0}, 7, {-7, 0, 0}},
        // Beyond 32-bit squares: the length must still be the one asked.
        {{100000, 0, 0}, {0, 0, 0}, 1000, {1000, 0, 0}},
        {{60000, 80000, 0}, {0, 0, 0}, 1000, {600, 800, 0}},
        {{1000000, -1000000, 500000}, {0, 0, 0}, 1500, {1000, -1000, 500}},
    };
    for (const auto &c : cases) {
        world_vector3d v;
        scaled_direction3d(&v, c.to, c.from, c.length);
        EXPECT_EQ(v.i, c.expected.i) << c.to.x;
        EXPECT_EQ(v.j, c.expected.j) << c.to.x;
        EXPECT_EQ(v.k, c.expected.k) << c.to.x;
    }
}

static void expect_matrix(const fixed_matrix3x3 m, const fixed_matrix3x3 expected)
{
    for (i32 r = 0; r < 3; r++)
        for (i32 c = 0; c < 3; c++)
            EXPECT_EQ(m[r][c], expected[r][c]) << r << "," << c;
}

TEST_F(Maths, RotationAndCameraMatrices)
{
    fixed_matrix3x3 m;
    // The first angle is taken a quarter turn on.
    build_rotation_matrix(m, 0, 0, 0);
    const fixed_matrix3x3 quarter_about_z = {{0, -16384, 0}, {16384, 0, 0}, {0, 0, 16384}};
    expect_matrix(m, quarter_about_z);
    build_rotation_matrix(m, 0, 16384, 0);
    const fixed_matrix3x3 with_pitch = {{0, 0, -16384}, {16384, 0, 0}, {0, -16384, 0}};
    expect_matrix(m, with_pitch);
    // 49152 and the added quarter make a whole turn, which wraps to zero and leaves the first
    // factor as identity.
    build_rotation_matrix(m, 49152, 0, 16384);  // M1 = identity, M3 a quarter about y
    const fixed_matrix3x3 about_y = {{0, 0, -16384}, {0, 16384, 0}, {16384, 0, 0}};
    expect_matrix(m, about_y);

    const fixed_matrix3x3 identity = {{16384, 0, 0}, {0, 16384, 0}, {0, 0, 16384}};
    const fixed_matrix3x3 a = {{100, -200, 300}, {16384, 5, -7}, {0, 8192, 8192}};
    multiply_fixed_matrix3x3(m, identity, a);
    expect_matrix(m, a);
    const fixed_matrix3x3 half = {{8192, 0, 0}, {0, 8192, 0}, {0, 0, 8192}};
    // Multiplying by 8192 and shifting by 14 halves each entry and floors it: 5 becomes 2, but -7
    // becomes -4.
    multiply_fixed_matrix3x3(m, a, half);
    const fixed_matrix3x3 halved = {{50, -100, 150}, {8192, 2, -4}, {0, 4096, 4096}};  // -7/2 floors
    expect_matrix(m, halved);

    build_camera_matrix(m, 0, 0);
    const fixed_matrix3x3 camera_00 = {{0, 0, -16384}, {-16384, 0, 0}, {0, 16384, 0}};
    expect_matrix(m, camera_00);
    build_camera_matrix(m, 16384, 49152);
    const fixed_matrix3x3 camera_quarters = {{16384, 0, 0}, {0, 16384, 0}, {0, 0, 16384}};
    expect_matrix(m, camera_quarters);
    // 11585 = trunc(sin 45° × 16384); -(11585²) >> 14 floors to -8192.
    build_camera_matrix(m, 8192, 8192);
    // 11585 squared is 134212225, or 8191.66 after division by 16384, so the negative products
    // land on -8192 and not -8191.
    const fixed_matrix3x3 camera_eighths = {{11585, -8192, -8192}, {-11585, -8192, -8192}, {0, 11585, -11585}};
    expect_matrix(m, camera_eighths);
}

// The position along the segment is t, in 512ths: the dot product divided by l, the squared length
// >> 9. For (256, 10) that is 131072 / 512 = 256, the midpoint. The result is 1 for t from 0 to
// 512. Otherwise it is 0 and out receives b, even for a point before a, as (-1, 5) shows. On short
// segments the rounding of l can push b itself past 512.
TEST_F(Maths, ClosestPointOnSegment)
{
    // A 512-unit segment keeps t in whole units.
    struct { world_point2d p, a, b; i32 result; world_point2d out; } cases[] = {
        {{256, 10}, {0, 0}, {512, 0}, 1, {256, 0}},
        {{0, 10}, {0, 0}, {512, 0}, 1, {0, 0}},
        {{512, -10}, {0, 0}, {512, 0}, 1, {512, 0}},
        {{513, -10}, {0, 0}, {512, 0}, 0, {512, 0}},
        {{-1, 5}, {0, 0}, {512, 0}, 0, {512, 0}},
        // l = 10000 >> 9 = 19 rounds the fraction: t = 263, then 100 * 263 >> 9.
        {{50, 10}, {0, 0}, {100, 0}, 1, {51, 0}},
        {{100, -10}, {0, 0}, {100, 0}, 0, {100, 0}},  // t = 526
        {{5, 5}, {3, 3}, {3, 3}, 0, {3, 3}},
        {{0, 0}, {10, 0}, {20, 0}, 0, {20, 0}},        // l = 100 >> 9 = 0
        // Beyond 32-bit squares and dot products.
        {{50000, 1000}, {0, 0}, {100000, 0}, 1, {50000, 0}},
        {{-70000, 40000}, {-100000, 0}, {100000, 0}, 1, {-70313, 0}},  // t = 76
        {{300000, 0}, {-100000, 0}, {100000, 0}, 0, {100000, 0}},
    };
    for (const auto &c : cases) {
        world_point2d out = {-1, -1};
        EXPECT_EQ(closest_point_on_segment2d(c.p, c.a, c.b, &out), c.result) << c.p.x << ", " << c.p.y;
        EXPECT_EQ(out.x, c.out.x) << c.p.x << ", " << c.p.y;
        EXPECT_EQ(out.y, c.out.y) << c.p.x << ", " << c.p.y;
        // The out pointer is optional; the result must not depend on it.
        EXPECT_EQ(closest_point_on_segment2d(c.p, c.a, c.b, nullptr), c.result);
    }

    world_point2d line, segment;
    // The point on the line is not limited to the segment, so it goes on to 600 while the
    // segment's point stops at 512 and the result is 0.
    EXPECT_EQ(closest_points_on_line_and_segment2d({600, 5}, {0, 0}, {512, 0}, &line, &segment), 0);
    EXPECT_EQ(line.x, 600);
    EXPECT_EQ(line.y, 0);
    EXPECT_EQ(segment.x, 512);
    EXPECT_EQ(closest_points_on_line_and_segment2d({30, -9}, {0, 0}, {512, 0}, &line, &segment), 1);
    EXPECT_EQ(line.x, 30);
    EXPECT_EQ(segment.x, 30);
}

TEST_F(Maths, ReflectionAndCrossProduct)
{
    world_vector3d out;
    // The normal has unit length at 16384. The part along it is -100, and taking it away twice
    // turns k from -100 into 100.
    reflect_vector3d({100, 0, -100}, {0, 0, 16384}, &out);
    EXPECT_EQ(out.i, 100); EXPECT_EQ(out.j, 0); EXPECT_EQ(out.k, 100);
    reflect_vector3d({300, -200, 0}, {16384, 0, 0}, &out);
    EXPECT_EQ(out.i, -300); EXPECT_EQ(out.j, -200); EXPECT_EQ(out.k, 0);

    // Products are divided by 512, so 512 acts as one here: 512 * 512 / 512 = 512.
    cross_product3d({512, 0, 0}, {0, 512, 0}, &out);
    EXPECT_EQ(out.i, 0); EXPECT_EQ(out.j, 0); EXPECT_EQ(out.k, 512);
    cross_product3d({0, 512, 0}, {0, 0, 1024}, &out);
    EXPECT_EQ(out.i, 1024); EXPECT_EQ(out.j, 0); EXPECT_EQ(out.k, 0);
    cross_product3d({0, 0, 512}, {512, 0, 0}, &out);
    EXPECT_EQ(out.i, 0); EXPECT_EQ(out.j, 512); EXPECT_EQ(out.k, 0);
}

TEST_F(Maths, PointInConvexPolygon)
{
    // Both polygons list their vertices in the same turning direction. The edge from the last
    // vertex back to the first, here along y = 0, counts only when closed is true.
    const world_point2d square[] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
    const world_point2d big[] = {{0, 0}, {0, 100000}, {100000, 100000}, {100000, 0}};
    struct { const world_point2d *vertices; world_point2d p; bool closed; i32 inside; } cases[] = {
        {square, {50, 50}, true, 1},
        {square, {0, 50}, true, 1},      // on an edge
        {square, {150, 50}, true, 0},
        {square, {50, -10}, true, 0},    // only the closing edge rejects it
        {square, {50, -10}, false, 1},
        {big, {50000, 50000}, true, 1},  // differences beyond ±32767 are scaled
        {big, {50000, -10000}, true, 0},
        {big, {50000, -10000}, false, 1},
        {big, {110000, 50000}, true, 0},
        {big, {99000, 99000}, true, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(point_in_convex_polygon(c.p, c.vertices, 4, c.closed), c.inside) << c.p.x << ", " << c.p.y;
    // With no vertices there is no edge to reject the point, so it counts as inside.
    EXPECT_EQ(point_in_convex_polygon({5, 5}, square, 0, true), 1);
}

TEST_F(Maths, ClipSegmentToRectangle)
{
    // The result is 0 for entry through the left or right side, 1 through the top or bottom, and
    // -1 for neither. With -1, out still receives the start if that lies inside, and is untouched
    // on a miss. The entry is a fraction of 65536: from y = -20 to 80, 100 * 13107 >> 16 is 19,
    // giving -1; from 120 to 20 the shift floors to -20, giving 100.
    struct { world_point2d from, to; i32 result; world_point2d out; } cases[] = {
        {{-50, 50}, {50, 50}, 0, {0, 50}},     // enters through the left side
        {{150, 40}, {50, 40}, 0, {100, 40}},   // through the right side
        // t0 = 13107 (a fifth, truncated): the entry falls a unit short going
        // down, but the shift floors it onto the line going up.
        {{50, -20}, {50, 80}, 1, {50, -1}},    // through the top
        {{30, 120}, {30, 20}, 1, {30, 100}},   // through the bottom
        {{50, -10}, {51, 10}, 1, {50, 0}},
        {{50, 50}, {60, 60}, -1, {50, 50}},    // starts well inside
        {{50, 1}, {50, 50}, 1, {50, 1}},       // inside, within 1 of the top
        {{50, 2}, {50, 50}, -1, {50, 2}},
        {{1, 50}, {50, 50}, 0, {1, 50}},
        {{-100000, 50}, {100000, 50}, 0, {0, 50}},  // large |q|: both shifted by 8
        {{-50, -50}, {-10, 200}, -1, {7, 7}},  // wholly outside: out untouched
        {{-10, 200}, {110, 200}, -1, {7, 7}},  // parallel and outside
        {{20, 20}, {20, 20}, -1, {7, 7}},      // zero length
        {{-50, 50}, {-10, 50}, -1, {7, 7}},    // stops short of the rectangle
    };
    for (const auto &c : cases) {
        // (7, 7) is no expected entry point, so it shows when out was not written.
        world_point2d out = {7, 7};
        EXPECT_EQ(clip_segment_to_rectangle(0, 100, 0, 100, c.from, c.to, &out), c.result)
            << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
        EXPECT_EQ(out.x, c.out.x) << c.from.x << "," << c.from.y;
        EXPECT_EQ(out.y, c.out.y) << c.from.x << "," << c.from.y;
    }
}

TEST_F(Maths, SetHelpers)
{
    world_vector3d v;
    set_vector3d(&v, 1, -2, 3);
    EXPECT_EQ(v.j, -2);
    world_point2d p;
    set_point2d(&p, -4, 5);
    EXPECT_EQ(p.x, -4);
    world_point3d q;
    set_point3d(&q, 6, 7, -8);
    EXPECT_EQ(q.z, -8);
}

}  // namespace
