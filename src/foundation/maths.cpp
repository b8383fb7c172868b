/*
 * Fixed-point trigonometry and plane and space geometry for world points and vectors, built on
 * sine, tangent and arcsine tables. initialize_maths fills them, so it must run before anything
 * here that looks up an angle. A full turn is 65536 angle units but only 1024 table steps, and
 * sines are scaled by TRIG_ONE, which is why products are shifted back down by TRIG_SHIFT. Lengths
 * go through one square root whose floating-point estimate is corrected in integers. Otherwise
 * floating point serves only to fill the tables and angle constants and to build the camera
 * matrix.
 */
#include "foundation/maths.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

// The extra quarter turn repeats the first one, so cosine_table, which starts a quarter of the way
// in, can be read over a full turn without wrapping.
static i16 sine_storage[NUMBER_OF_ANGLES + NUMBER_OF_ANGLES / 4];
static i32 tangent_storage[NUMBER_OF_ANGLES];
static void build_arcsine_table();

const i16 (&sine_table)[NUMBER_OF_ANGLES + NUMBER_OF_ANGLES / 4] = sine_storage;
const i16 *const cosine_table = sine_storage + NUMBER_OF_ANGLES / 4;
const i32 (&tangent_table)[NUMBER_OF_ANGLES] = tangent_storage;

float angle_pi;
float angle_two_pi;
float angle_radians_per_degree;
float angle_degrees_per_radian;

// camera_sine_cosine depends on these: while they are still zero, every angle looks like angle 0
// to it.
void initialize_angle_constants()
{
    const double pi = std::atan(1.0) * 4.0;
    angle_pi = float(pi);
    angle_two_pi = float(2.0 * pi);
    angle_radians_per_degree = float(2.0 * pi / 360.0);
    angle_degrees_per_radian = float(360.0 / (2.0 * pi));
}

void initialize_maths()
{
    initialize_angle_constants();

    for (i32 i = 0; i < NUMBER_OF_ANGLES; i++) {
        // Adding 0.5 before truncating rounds positive sines to nearest but pulls negative ones
        // toward zero, so the halves are not mirror images: index 1 holds 101 (from 100.53), index
        // 1023 holds -100.
        double value = std::sin(double(i) * (2.0 * std::numbers::pi) / double(NUMBER_OF_ANGLES)) * 16384.0 + 0.5;
        sine_storage[i] = i16(i32(value));  // truncated toward zero
    }
    // The quarter points are exact, whatever the library's sin gives there.
    sine_storage[0] = 0;
    sine_storage[256] = TRIG_ONE;
    sine_storage[512] = 0;
    // The loop leaves -16383 here, because -16384 + 0.5 truncates toward zero. Without the true
    // minimum, the arcsine walk for -TRIG_ONE would find no entry low enough to stop at.
    sine_storage[768] = -TRIG_ONE;
    // Must follow the sine loop and precede the tangent loop, whose cosines for the last quarter
    // turn come from this copy.
    for (i32 i = 0; i < NUMBER_OF_ANGLES / 4; i++)
        sine_storage[NUMBER_OF_ANGLES + i] = sine_storage[i];

    for (i32 i = 0; i < NUMBER_OF_ANGLES; i++) {
        i32 c = cosine_table[i];
        // Where the cosine is zero, at the two vertical quarter points, the most negative i32
        // stands in for the missing tangent.
        tangent_storage[i] = c ? i32(sine_storage[i]) * TRIG_ONE / c : i32(0x80000000u);
    }
    // Needs the finished sine table: over zeroed entries the walk would not end.
    build_arcsine_table();
}

// Turns the offset the opposite way to translate_point2d: a point moved from the centre by angle a
// and then rotated by a lands back on the +x axis, give or take rounding. At a quarter turn (512,
// 0) becomes (0, -512).
void rotate_point2d(world_point2d *point, const world_point2d &centre, angle a)
{
    i64 s = sine(a), c = cosine(a);
    i64 dx = i32(point->x - centre.x), dy = i32(point->y - centre.y);
    point->x = i32((dy * s + dx * c) >> TRIG_SHIFT) + centre.x;
    point->y = i32((dy * c - dx * s) >> TRIG_SHIFT) + centre.y;
}

void translate_point2d(world_point2d *point, i32 distance, angle a)
{
    // The product needs 64 bits, since a distance above 131071 could overflow 32.
    point->x += i32((i64(cosine(a)) * distance) >> TRIG_SHIFT);
    point->y += i32((i64(sine(a)) * distance) >> TRIG_SHIFT);
}

// Elevation splits the length into a horizontal part h and k; facing then splits h into i and j.
// Components are narrowed to i16, so the length must fit in one.
void vector3d_from_angles(world_vector3d *out, i32 length, angle facing, angle elevation)
{
    i64 h = (i64(cosine(elevation)) * length) >> TRIG_SHIFT;
    out->i = i16((cosine(facing) * h) >> TRIG_SHIFT);
    out->j = i16((sine(facing) * h) >> TRIG_SHIFT);
    out->k = i16((i64(sine(elevation)) * length) >> TRIG_SHIFT);
}

// The square root rounded to the nearest integer. The double's root is
// within one of the true one; the integer checks after it make the floor
// exact, so every machine gets the same answer.
static u64 rounded_square_root(u64 n)
{
    u64 root = u64(std::sqrt(double(n)));
    // For n near the top of the range the estimate is 2^32, whose square would wrap to 0 and
    // defeat the checks below.
    if (root > 0xFFFFFFFFu) root = 0xFFFFFFFFu;
    while (root * root > n) root--;
    while (root < 0xFFFFFFFFu && (root + 1) * (root + 1) <= n) root++;
    // The halfway point squared is root * root + root + 1/4, so a remainder above root means
    // rounding up: 6 leaves 2 over 4 and gives 2, while 7 leaves 3 and gives 3.
    return n - root * root > root ? root + 1 : root;
}

u32 isqrt64(u64 n)
{
    // The root of the largest values rounds up to 2^32, one past the range.
    u64 root = rounded_square_root(n);
    return root > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(root);
}

u32 isqrt(u32 n)
{
    return u32(rounded_square_root(n));
}

void scaled_direction3d(world_vector3d *out, const world_point3d &to, const world_point3d &from, i16 length)
{
    // Squares in 64 bits: far-apart points would overflow 32.
    i64 dx = i32(to.x - from.x), dy = i32(to.y - from.y), dz = i32(to.z - from.z);
    u64 sum = u64(dx * dx) + u64(dy * dy) + u64(dz * dz);
    i64 m = i64(isqrt64(sum));
    // Coincident points give a zero vector rather than a division by zero.
    if (m == 0)
        m = 1;
    // The rounded m is no smaller than any one offset, so no component exceeds length and the
    // casts cannot wrap. Offsets (300, 400, 0) with length 1000 give m = 500 and (600, 800, 0).
    out->i = i16(dx * length / m);
    out->j = i16(dy * length / m);
    out->k = i16(dz * length / m);
}

i16 magnitude3d(const world_vector3d &v)
{
    // Three squares of i16 values reach at most 3 * 2^30, which fits u32. The root can still reach
    // 56756, more than an i16 holds, hence the cap.
    u32 sum = u32(v.i * v.i) + u32(v.j * v.j) + u32(v.k * v.k);
    u32 root = isqrt(sum);
    return i16(root > u32(MAXIMUM_DISTANCE) ? MAXIMUM_DISTANCE : root);
}

// out must be a different array from a and b, because its entries are written while theirs are
// still being read. Entries within TRIG_ONE keep the 32-bit sum from overflowing.
void multiply_fixed_matrix3x3(fixed_matrix3x3 out, const fixed_matrix3x3 a, const fixed_matrix3x3 b)
{
    for (i32 row = 0; row < 3; row++) {
        for (i32 column = 0; column < 3; column++) {
            i32 sum = 0;
            for (i32 k = 0; k < 3; k++)
                sum += i32(a[row][k]) * b[k][column];
            out[row][column] = i16(sum >> TRIG_SHIFT);
        }
    }
}

void build_rotation_matrix(fixed_matrix3x3 out, angle a1, angle a2, angle a3)
{
    // The added quarter turn means that three zero angles do not give the identity but the rows
    // (0, -1, 0), (1, 0, 0), (0, 0, 1), in units of TRIG_ONE.
    i32 index1 = angle_to_table_index(a1 + 16384);
    i16 s1 = sine_table[index1], c1 = cosine_table[index1];
    i16 s2 = sine(a2), c2 = cosine(a2);
    i16 s3 = sine(a3), c3 = cosine(a3);
    const i16 one = TRIG_ONE;

    const fixed_matrix3x3 m1 = {{c1, i16(-s1), 0}, {s1, c1, 0}, {0, 0, one}};
    const fixed_matrix3x3 m2 = {{one, 0, 0}, {0, c2, s2}, {0, i16(-s2), c2}};
    const fixed_matrix3x3 m3 = {{c3, 0, i16(-s3)}, {0, one, 0}, {s3, 0, c3}};
    fixed_matrix3x3 m12;
    multiply_fixed_matrix3x3(m12, m1, m2);
    multiply_fixed_matrix3x3(out, m12, m3);
}

// Works from the full angle instead of the 1024-step table, so small turns still show. Quarter
// turns are matched first because truncation could turn 16384 into 16383; the tolerance is under
// one angle unit (about 0.000096 radians), so neighbouring angles do not match.
static void camera_sine_cosine(angle a, i32 *s, i32 *c)
{
    float radians = float(a) * angle_two_pi / 65536.0f;
    const float quarter = angle_pi / 2.0f;
    static const i32 exact[4][2] = {{0, 16384}, {16384, 0}, {0, -16384}, {-16384, 0}};
    for (i32 k = 0; k < 4; k++) {
        if (std::fabs(radians - quarter * float(k)) < 1.0f / 65536.0f) {
            *s = exact[k][0];
            *c = exact[k][1];
            return;
        }
    }
    *s = i32(std::sin(double(radians)) * 16384.0);
    *c = i32(std::cos(double(radians)) * 16384.0);
}

// Column 2 is the negated direction for facing a1 and elevation a2, split as in
// vector3d_from_angles; columns 0 and 1 are perpendicular to it and to each other.
void build_camera_matrix(fixed_matrix3x3 out, angle a1, angle a2)
{
    i32 s1, c1, s2, c2;
    camera_sine_cosine(a1, &s1, &c1);
    camera_sine_cosine(a2, &s2, &c2);
    out[0][0] = i16(s1);
    // The minus applies before the shift, so the negated product is what rounds down: a product of
    // 1 gives -1, where negating after the shift would give 0.
    out[0][1] = i16(-(c1 * s2) >> TRIG_SHIFT);
    out[0][2] = i16(-(c1 * c2) >> TRIG_SHIFT);
    out[1][0] = i16(-c1);
    out[1][1] = i16(-(s1 * s2) >> TRIG_SHIFT);
    out[1][2] = i16(-(s1 * c2) >> TRIG_SHIFT);
    out[2][0] = 0;
    out[2][1] = i16(c2);
    out[2][2] = i16(-s2);
}

i32 absolute_angle_difference(angle a, angle b)
{
    // The mask wraps the difference into one turn, and the longer way round is then folded back:
    // 65000 and 500 differ by 64500, which becomes 1036.
    i32 d = (i32(a) - i32(b)) & 0xFFFF;
    return d < 32768 ? d : 65536 - d;
}

// The result runs from -32767 to 32768 for angles in 0..65535. A half turn comes out as +32768 in
// both directions: the first step takes 32768 to -32768 and the second brings it back, so their
// order matters.
i32 signed_angle_difference(angle from, angle to)
{
    i32 d = i32(to) - i32(from);
    if (d >= 32768)
        d -= 65536;
    if (d < -32767)
        d += 65536;
    return d;
}

// The sine over indices -256..256, where it rises steadily.
static i32 signed_index_sine(i32 index)
{
    return sine_table[index & (NUMBER_OF_ANGLES - 1)];
}

// The table index nearest value's sine, walked to from value >> 6: where the
// sine flattens the walk takes dozens of steps, so arcsine reads the answers
// worked out once with the tables.
static i32 arcsine_index_by_walk(i32 value)
{
    // Value must lie within TRIG_ONE either way, or the walk has no end. For 8192 it starts at
    // index 128 (sine 11585), steps down to 86 (8250), then picks 85 (8163) as nearer.
    i32 index = value >> 6;
    i32 here = signed_index_sine(index);
    if (here < value) {
        while (signed_index_sine(index + 1) < value)
            index++;
        i32 below = signed_index_sine(index), above = signed_index_sine(index + 1);
        if (above == value || value - below > above - value)
            index++;
    } else if (here > value) {
        while (signed_index_sine(index - 1) > value)
            index--;
        i32 above = signed_index_sine(index), below = signed_index_sine(index - 1);
        if (below == value || above - value > value - below)
            index--;
    }
    return index;
}

static i16 arcsine_index_storage[2 * TRIG_ONE + 1];

static void build_arcsine_table()
{
    for (i32 value = -TRIG_ONE; value <= TRIG_ONE; value++)
        arcsine_index_storage[value + TRIG_ONE] = i16(arcsine_index_by_walk(value));
}

// Answers are multiples of 64 angle units, and negative sines wrap to the top of the turn:
// -TRIG_ONE gives 49152. Input out of range gives 0.
angle arcsine(i32 value)
{
    if (value < -TRIG_ONE || value > TRIG_ONE)
        return 0;
    return angle((i32(arcsine_index_storage[value + TRIG_ONE]) << 6) & 0xFFFF);
}

angle arctangent(i32 dx, i32 dy)
{
    // 64 bits so that the << 13 cannot overflow for far-apart points.
    i64 x = dx, y = dy, numerator, denominator, base;
    if (x == 0 && y == 0)
        return 16384;
    // Each case divides by the offset of larger magnitude, which cannot be zero once coincident
    // points are gone, so the quotient stays within 8192, an eighth of a turn, either side of the
    // base direction.
    if (x > y) {
        if (x > -y) {
            numerator = y << 13, denominator = x;
            base = 0;
        } else {
            numerator = -(x << 13), denominator = y;
            base = 49152;
        }
    } else {
        if (x > -y) {
            numerator = -(x << 13), denominator = y;
            base = 16384;
        } else {
            numerator = y << 13, denominator = x;
            base = 32768;
        }
    }
    // The numerator never outweighs the denominator by more than 8192, so near
    // points divide in 32 bits to the same quotient, at a fraction of the cost.
    const i64 t = numerator >= INT32_MIN && numerator <= INT32_MAX ? i64(i32(numerator) / i32(denominator))
                                                                    : numerator / denominator;
    // The quotient is a straight-line guess, and a sine hump of at most 765 bends it toward the
    // true curve. Offsets (1000, 500) give t = 4096, correction 765 and angle 4861, where the
    // exact value is about 4836.
    i64 correction = (i64(sine_table[(t >> 4) & 0x3FF]) * 765) >> 14;
    return angle((t + correction + base) & 0xFFFF);
}

static bool distance_component_out_of_range(i32 d)
{
    return d >= MAXIMUM_DISTANCE || d < -MAXIMUM_DISTANCE;
}

i32 distance2d(const world_point2d &a, const world_point2d &b)
{
    i32 dx = b.x - a.x, dy = b.y - a.y;
    // Tested before squaring, so that far-apart points return the maximum instead of overflowing
    // the 32-bit sum.
    if (distance_component_out_of_range(dx) || distance_component_out_of_range(dy))
        return MAXIMUM_DISTANCE;
    u32 root = isqrt(u32(dx * dx) + u32(dy * dy));
    return root > u32(MAXIMUM_DISTANCE) ? MAXIMUM_DISTANCE : i32(root);
}

i32 distance3d(const world_point3d &a, const world_point3d &b)
{
    i32 dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    if (distance_component_out_of_range(dx) || distance_component_out_of_range(dy) ||
        distance_component_out_of_range(dz))
        return MAXIMUM_DISTANCE;
    // Not capped as in distance2d: three components that each pass the test can give a root above
    // MAXIMUM_DISTANCE.
    return i32(isqrt(u32(dx * dx) + u32(dy * dy) + u32(dz * dz)));
}

i32 closest_points_on_line_and_segment2d(const world_point2d &point, const world_point2d &start,
    const world_point2d &end, world_point2d *on_line, world_point2d *on_segment)
{
    // 64 bits: squares and dot products of far-apart points overflow 32.
    i64 dx = i32(end.x - start.x), dy = i32(end.y - start.y);
    // Dropping 9 bits here makes t count 512ths of the segment. From (0, 0) to (1024, 0) with the
    // point at (256, 300), l = 2048, t = 128 and the projection is (256, 0). Segments shorter than
    // 23 units give l = 0 and are treated as a point.
    i64 l = (dx * dx + dy * dy) >> 9;
    if (l == 0) {
        if (on_line)
            *on_line = end;
        if (on_segment)
            *on_segment = end;
        return 0;
    }
    i64 px = i32(point.x - start.x), py = i32(point.y - start.y);
    i64 t = (px * dx + py * dy) / l;
    world_point2d projection = {start.x + i32((dx * t) >> 9), start.y + i32((dy * t) >> 9)};
    if (on_line)
        *on_line = projection;
    bool within = t >= 0 && t <= 512;
    if (on_segment)
        *on_segment = within ? projection : end;
    return within ? 1 : 0;
}

i32 closest_point_on_segment2d(const world_point2d &point, const world_point2d &start,
    const world_point2d &end, world_point2d *out)
{
    return closest_points_on_line_and_segment2d(point, start, end, nullptr, out);
}

void reflect_vector3d(const world_vector3d &v, const world_vector3d &n, world_vector3d *out)
{
    // n must have length TRIG_ONE. The dot product is then v's extent along n, and shifting by 13
    // rather than 14 below subtracts it twice: (100, 0, -200) off (0, 0, 16384) gives (100, 0,
    // 200).
    i64 dot = (i64(v.i) * n.i + i64(v.j) * n.j + i64(v.k) * n.k) >> 14;
    world_vector3d result;
    result.i = i16(v.i - ((n.i * dot) >> 13));
    result.j = i16(v.j - ((n.j * dot) >> 13));
    result.k = i16(v.k - ((n.k * dot) >> 13));
    *out = result;
}

void cross_product3d(const world_vector3d &a, const world_vector3d &b, world_vector3d *out)
{
    // Built in a local so that out may be a or b. The shift by 9 suits vectors where 512 is one
    // unit: (512, 0, 0) and (0, 512, 0) give (0, 0, 512). Two perpendicular vectors of length
    // TRIG_ONE would not fit an i16.
    world_vector3d result;
    result.i = i16((i64(a.j) * b.k - i64(a.k) * b.j) >> 9);
    result.j = i16((i64(a.k) * b.i - i64(b.k) * a.i) >> 9);
    result.k = i16((i64(b.j) * a.i - i64(a.j) * b.i) >> 9);
    *out = result;
}

static bool polygon_component_out_of_range(i32 v)
{
    return v < -32767 || v > 32766;
}

static bool polygon_edge_rejects(const world_point2d &p, const world_point2d &from, const world_point2d &to)
{
    i32 ex = p.x - from.x, ey = p.y - from.y;
    i32 fx = to.x - from.x, fy = to.y - from.y;
    if (polygon_component_out_of_range(ex) || polygon_component_out_of_range(ey)) {
        // Both components shrink together, so the direction roughly holds, and only the sign of
        // the product matters. Fine detail goes: (40000, 300) becomes (78, 0).
        ex >>= 9;
        ey >>= 9;
    }
    if (polygon_component_out_of_range(fx) || polygon_component_out_of_range(fy)) {
        fx >>= 9;
        fy >>= 9;
    }
    return i64(ex) * fy - i64(ey) * fx < 0;
}

// Vertices must wind as (0, 0), (0, 10), (10, 10), (10, 0); the reverse order rejects the
// interior. Points on an edge count as inside. Without closed, the edge from last vertex to first
// is not tested, and fewer than two vertices reject nothing.
i32 point_in_convex_polygon(const world_point2d &point, const world_point2d *vertices, i32 count, bool closed)
{
    for (i32 k = 1; k < count; k++) {
        if (polygon_edge_rejects(point, vertices[k - 1], vertices[k]))
            return 0;
    }
    if (closed && count > 0 && polygon_edge_rejects(point, vertices[count - 1], vertices[0]))
        return 0;
    return 1;
}

// One Liang-Barsky side: p the edge-ward rate, q the room left. False when the
// segment lies wholly outside.
static bool clip_side(i64 p, i64 q, i64 *t0, i64 *t1)
{
    if (q > 32768 || q < -32768) {
        p >>= 8;
        q >>= 8;
    }
    // Tested after the scaling, which can reduce a small positive p to zero and would otherwise
    // lead to a division by zero.
    if (p == 0)
        return q >= 0;
    // The crossing as a fraction of the segment in 65536ths. Negative p means the segment is
    // entering, which can only raise t0; positive p means it is leaving, which can only lower t1.
    i64 r = q * 65536 / p;
    if (p < 0) {
        if (r > *t1)
            return false;
        if (r > *t0)
            *t0 = r;
    } else {
        if (r < *t0)
            return false;
        if (r < *t1)
            *t1 = r;
    }
    return true;
}

// Finds where the segment enters the rectangle: 1 for the top or bottom side, corners included, 0
// for left or right, -1 for no entry. With sides 0 and 100, (-100, 50) to (100, 50) enters at t0 =
// 32768, the point (0, 50), and gives 0.
i32 clip_segment_to_rectangle(i32 left, i32 right, i32 top, i32 bottom,
    const world_point2d &from, const world_point2d &to, world_point2d *out)
{
    i64 dx = i32(to.x - from.x), dy = i32(to.y - from.y);
    if (dx == 0 && dy == 0)
        return -1;
    i64 t0 = 0, t1 = 65536;
    if (!clip_side(-dx, i64(from.x) - left, &t0, &t1) || !clip_side(dx, i64(right) - from.x, &t0, &t1) ||
        !clip_side(-dy, i64(from.y) - top, &t0, &t1) || !clip_side(dy, i64(bottom) - from.y, &t0, &t1))
        return -1;

    world_point2d entry = {from.x + i32((dx * t0) >> 16), from.y + i32((dy * t0) >> 16)};
    *out = entry;
    auto gap = [](i32 a, i32 b) { return std::llabs(i64(a) - b); };
    if (gap(entry.y, top) <= 1 || gap(entry.y, bottom) <= 1)
        return 1;
    // A start inside the rectangle leaves t0 at 0, so the entry is the start itself and normally
    // touches no side; out has been written even so. The tolerance of 1 absorbs rounding.
    if (gap(entry.x, left) >= 2 && gap(entry.x, right) >= 2 && gap(entry.y, top) >= 2 && gap(entry.y, bottom) >= 2)
        return -1;
    return 0;
}

// Measures and moves in the xy plane only, taking z straight from to. A distance beyond the gap
// overshoots the target: nothing clamps it.
void move_point_toward(const world_point3d &from, i32 distance, const world_point3d &to, world_point3d *out)
{
    const i64 dx = i64(to.x) - from.x, dy = i64(to.y) - from.y;
    const i64 gap = i64(isqrt64(u64(dx * dx + dy * dy)));
    if (gap == 0) {
        *out = to;
        return;
    }
    *out = {i32(from.x + dx * distance / gap), i32(from.y + dy * distance / gap), to.z};
}

// Stops at the target instead of passing it: 10 toward 12 by 5 gives 12. A negative step counts as
// 0, and the 64-bit sums keep values near the i32 limits from wrapping.
void approach_value(i32 *value, i32 target, i32 step)
{
    if (!value) return;
    const i64 by = step > 0 ? step : 0;
    i64 now = *value;
    if (now > target) now = now - by < target ? target : now - by;
    else if (now < target) now = now + by > target ? target : now + by;
    *value = i32(now);
}
