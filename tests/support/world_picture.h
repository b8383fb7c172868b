// One frame of the world as the player sees it, read back for a test to look
// at its pixels: the observer's view drawn the way the shell draws it and the
// screen read before the frame ends. Header-only and free of the test
// framework like drawn_frame.h: the caller checks the two flags, so a frame
// that was not drawn fails the test that asked for it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "dialogs/bitmaps.h"
#include "foundation/system.h"
#include "interface/observer.h"
#include "interface/picking.h"
#include "render/frame.h"
#include "render/opengl_frame.h"
#include "render/screen.h"

struct picture_rgb {
    i32 r, g, b;
};
inline void PrintTo(const picture_rgb &c, std::ostream *out)
{
    *out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A picture read back top row first, 4 bytes a pixel (red, green, blue, alpha).
struct world_picture {
    i32 width = 0, height = 0;
    std::vector<u8> pixels;
    bool world_drawn = false;  // the frame renderer kept its view
    bool read_back = false;    // the pixels are the screen's, not zeros
    picture_rgb at(i32 x, i32 y) const
    {
        const u8 *p = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
};

// One frame of the observer's view covering `ticks` (0 when no game time
// passes between frames: particles then stand still, as while a game waits),
// read back before the end of the frame. The picture has the screen's size
// even when the world was not drawn or could not be read, so a test's later
// looks at it stay inside it.
inline world_picture draw_and_read_world_frame(i16 ticks)
{
    world_picture drawn;
    static render_view view;
    build_observer_view(&view, ticks);
    render_frame(&view);
    drawn.world_drawn = render_get_view() != nullptr;
    const bitmap *screen = get_screen_bitmap();
    if (screen) {
        drawn.width = screen->width;
        drawn.height = screen->height;
        drawn.pixels.assign(std::size_t(drawn.width) * std::size_t(drawn.height) * 4, 0);
        bitmap *read = new_bitmap(i16(drawn.width), i16(drawn.height), i16(drawn.width * 4), PIXEL_FORMAT_8888, 0);
        drawn.read_back = read && opengl_read_screen_pixels(get_screen_state(), read);
        if (read) {
            for (i32 y = 0; y < drawn.height; y++)
                std::memcpy(&drawn.pixels[std::size_t(y) * std::size_t(drawn.width) * 4],
                    get_bitmap_row_address(read, 0, y), std::size_t(drawn.width) * 4);
            dispose_pointer(read);
        }
    }
    opengl_end_frame();
    return drawn;
}

// Where a world point shows in the last frame drawn; false off the picture.
inline bool world_point_on_picture(const world_point3d &point, const world_picture &drawn, i32 *x, i32 *y)
{
    f32 fx = 0, fy = 0;
    if (!project_world_point(render_get_view(), point, &fx, &fy)) return false;
    *x = i32(fx);
    *y = i32(fy);
    return *x >= 0 && *y >= 0 && *x < drawn.width && *y < drawn.height;
}

// With KEST_SCREENSHOT_DIR set, the picture is kept there as <name>.ppm for a
// person to look at.
inline void keep_world_picture(const world_picture &drawn, const std::string &name)
{
    const char *folder = std::getenv("KEST_SCREENSHOT_DIR");
    if (!folder) return;
    std::FILE *file = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
    if (!file) return;
    std::fprintf(file, "P6\n%d %d\n255\n", drawn.width, drawn.height);
    for (i32 y = 0; y < drawn.height; y++)
        for (i32 x = 0; x < drawn.width; x++) {
            const picture_rgb c = drawn.at(x, y);
            const u8 bytes[3] = {u8(c.r), u8(c.g), u8(c.b)};
            std::fwrite(bytes, 1, 3, file);
        }
    std::fclose(file);
}
