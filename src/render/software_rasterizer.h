// The software polygon rasteriser: draws a frame's polygon list into a
// bitmap of pixel mode 0 or 1 without OpenGL.
#pragma once

#include "foundation/basic_types.h"

struct render_view;
struct polygon_list;

// Least behaviour until the rasteriser is built: nothing is drawn.
void render_software_polygons(const render_view *view, const polygon_list *list);
