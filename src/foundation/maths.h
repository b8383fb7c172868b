// The simulation's integer geometry: 16-bit angles, table-driven sine and
// cosine with 16384 = 1.0, a rounded integer square root, distances, small
// matrices and the segment, polygon and rectangle tests. Every machine of a
// networked game must compute the same values, so nothing here but the table
// construction and the camera matrix uses floating point.
#pragma once

#include "platform/basic_types.h"

typedef u16 angle;

constexpr i32 FULL_CIRCLE = 65536;
constexpr i32 TRIG_ONE = 16384;
constexpr i32 TRIG_SHIFT = 14;
constexpr i32 NUMBER_OF_ANGLES = 1024;
constexpr i32 MAXIMUM_DISTANCE = 32767;

struct world_point2d {
    i32 x, y;
};

struct world_point3d {
    i32 x, y, z;
};

struct world_vector3d {
    i16 i, j, k;
};

// 1024 entries and the first 256 again, so that cosine_table[i] is
// sine_table[i + 256] for every index 0..1023.
extern const i16 (&sine_table)[NUMBER_OF_ANGLES + NUMBER_OF_ANGLES / 4];
extern const i16 *const cosine_table;
// sine × 16384 / cosine; 0x80000000 where the cosine is 0.
extern const i32 (&tangent_table)[NUMBER_OF_ANGLES];

// Filled by initialize_angle_constants.
extern float angle_pi;
extern float angle_two_pi;
extern float angle_radians_per_degree;
extern float angle_degrees_per_radian;

void initialize_angle_constants();
// Builds the tables; runs once at start-up.
void initialize_maths();

// Rounded to the nearest of the 1024 table steps.
constexpr i32 angle_to_table_index(i32 a) { return ((a + 32) & 0xFFFF) >> 6; }
inline i16 sine(angle a) { return sine_table[angle_to_table_index(a)]; }
inline i16 cosine(angle a) { return cosine_table[angle_to_table_index(a)]; }

void rotate_point2d(world_point2d *point, const world_point2d &centre, angle a);
void translate_point2d(world_point2d *point, i32 distance, angle a);
void vector3d_from_angles(world_vector3d *out, i32 length, angle facing, angle elevation);
void scaled_direction3d(world_vector3d *out, const world_point3d &to, const world_point3d &from, i16 length);
i16 magnitude3d(const world_vector3d &vector);

typedef i16 fixed_matrix3x3[3][3];
void build_rotation_matrix(fixed_matrix3x3 out, angle a1, angle a2, angle a3);
// a × b with each sum shifted right by 14; out may not alias a or b.
void multiply_fixed_matrix3x3(fixed_matrix3x3 out, const fixed_matrix3x3 a, const fixed_matrix3x3 b);
void build_camera_matrix(fixed_matrix3x3 out, angle a1, angle a2);

i32 absolute_angle_difference(angle a, angle b);      // 0..32768
i32 signed_angle_difference(angle from, angle to);    // -32767..32768
angle arcsine(i32 value);                             // value -16384..16384, else 0
angle arctangent(i32 dx, i32 dy);

// Rounded to the nearest integer: isqrt(2) = 1, isqrt(3) = 2.
u32 isqrt(u32 n);
// The same rounding for values that do not fit 32 bits (at most 0xFFFFFFFF).
u32 isqrt64(u64 n);

i32 distance2d(const world_point2d &a, const world_point2d &b);  // at most 32767
// 32767 when a component difference is out of ±32767, else the unclamped root.
i32 distance3d(const world_point3d &a, const world_point3d &b);

// 1 when the projection of point falls within the segment (out = that point),
// otherwise 0 with out = end; out may be NULL.
i32 closest_point_on_segment2d(const world_point2d &point, const world_point2d &start,
    const world_point2d &end, world_point2d *out);
// Also gives the projection on the whole line (end when the segment is empty).
i32 closest_points_on_line_and_segment2d(const world_point2d &point, const world_point2d &start,
    const world_point2d &end, world_point2d *on_line, world_point2d *on_segment);

void reflect_vector3d(const world_vector3d &vector, const world_vector3d &unit_normal, world_vector3d *out);
void cross_product3d(const world_vector3d &a, const world_vector3d &b, world_vector3d *out);

i32 point_in_convex_polygon(const world_point2d &point, const world_point2d *vertices, i32 count, bool closed);

// Liang-Barsky entry point of from→to into the rectangle. -1 for an empty or
// wholly outside segment (out untouched); otherwise out is the entry point and
// the result 1 when it lies within 1 unit of the top or bottom line, -1 when it
// lies 2 or more units inside every side, 0 otherwise.
i32 clip_segment_to_rectangle(i32 left, i32 right, i32 top, i32 bottom,
    const world_point2d &from, const world_point2d &to, world_point2d *out);

// The point `distance` from `from` toward `to` in x and y (past `to` when the
// distance is longer), at `to`'s height; `to` itself when the two coincide in x and y.
void move_point_toward(const world_point3d &from, i32 distance, const world_point3d &to, world_point3d *out);

// Moves the value toward the target by step without passing it; a negative
// step moves nothing.
void approach_value(i32 *value, i32 target, i32 step);

inline void set_vector3d(world_vector3d *out, i16 i, i16 j, i16 k) { *out = {i, j, k}; }
inline void set_point2d(world_point2d *out, i32 x, i32 y) { *out = {x, y}; }
inline void set_point3d(world_point3d *out, i32 x, i32 y, i32 z) { *out = {x, y, z}; }
