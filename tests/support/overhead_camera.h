// A camera straight over a test map looking down, set up as the world frame
// sets up its projection, the view planes that go with it, and pixels read
// back where a point of the ground appears.
#pragma once

#include "render/frame.h"
#include "platform/opengl_calls.h"

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <utility>

// A camera straight over the map looking down (facing 0, elevation -16384),
// at x, y, z in cells, with a horizontal half-width of t at distance 1; the
// view is 640 × 480.
struct overhead_camera {
    f32 x, y, z;
    f32 t = 1.0f;  // a field of view of 90 degrees
};
inline constexpr f32 OVERHEAD_ASPECT = 480.0f / 640.0f;

inline void set_camera_projection(const overhead_camera &c)
{
    const angle elevation = angle(-16384), facing = 0;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-c.t, c.t, -c.t * OVERHEAD_ASPECT, c.t * OVERHEAD_ASPECT, 1.0, 64.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(270.0f - f32(elevation) * 360.0f / 65536.0f, 1, 0, 0);
    glRotatef(90.0f - f32(facing) * 360.0f / 65536.0f, 0, 0, 1);
    glTranslatef(-c.x, -c.y, -c.z);
    glViewport(0, 0, 640, 480);
}

// The six planes of the camera's frustum: normals point inward, 2048 = 1.0.
inline clipping_plane plane_through(f32 nx, f32 ny, f32 nz, f32 px, f32 py, f32 pz)
{
    const f32 length = std::sqrt(nx * nx + ny * ny + nz * nz);
    clipping_plane plane;
    plane.a = i16(std::lround(nx / length * 2048));
    plane.b = i16(std::lround(ny / length * 2048));
    plane.c = i16(std::lround(nz / length * 2048));
    plane.d = i64(plane.a) * i64(px * 512) + i64(plane.b) * i64(py * 512) + i64(plane.c) * i64(pz * 512);
    return plane;
}

inline render_view overhead_view(const overhead_camera &c)
{
    render_view view = {};
    view.camera = {i32(c.x * 512), i32(c.y * 512), i32(c.z * 512)};
    const f32 tv = c.t * OVERHEAD_ASPECT;
    view.planes[0] = plane_through(0, 0, -1, c.x, c.y, c.z - 1);
    view.planes[1] = plane_through(0, 0, 1, c.x, c.y, c.z - 64);
    view.planes[2] = plane_through(0, -1, -c.t, c.x, c.y, c.z);
    view.planes[3] = plane_through(0, 1, -c.t, c.x, c.y, c.z);
    view.planes[4] = plane_through(-1, 0, -tv, c.x, c.y, c.z);
    view.planes[5] = plane_through(1, 0, -tv, c.x, c.y, c.z);
    return view;
}

// The pixel (from the bottom, as GL reads) where a point of the ground at
// height 0 appears.
inline std::pair<i32, i32> screen_of(const overhead_camera &c, f32 x, f32 y)
{
    const f32 depth = c.z;
    return {i32(std::lround(320.0f - 320.0f * (y - c.y) / (c.t * depth))),
        i32(std::lround(240.0f + 240.0f * (x - c.x) / (c.t * OVERHEAD_ASPECT * depth)))};
}

struct rgb {
    i32 red, green, blue;
    bool operator==(const rgb &) const = default;
};
inline void PrintTo(const rgb &c, std::ostream *out) { *out << "(" << c.red << ", " << c.green << ", " << c.blue << ")"; }

inline bool near_color(const rgb &a, const rgb &b, i32 tolerance = 2)
{
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

inline rgb read_pixel(i32 x, i32 y)
{
    u8 pixel[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return {pixel[0], pixel[1], pixel[2]};
}

