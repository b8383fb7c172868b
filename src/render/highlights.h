// Selection and target highlights: the objects whose rings and markers a frame draws.
#pragma once

#include "foundation/basic_types.h"

// Empties the frame's highlight list. Least behaviour until highlights are
// built: there is no list yet.
void clear_highlights();
// Adds the object to this frame's highlight list. Least behaviour until
// highlights are built: there is no list, so nothing is kept.
void add_highlight(i16 object_index);

struct render_view;
// Map start and end: the highlight textures. Least behaviour until highlights
// are built: there are none.
void load_highlight_textures();
void free_highlight_textures();
// The world frame's two highlight passes (pass 0 or 1) and the 3D rings.
// Least behaviour: nothing is drawn.
void draw_highlights(const render_view *view, i16 pass);
void draw_highlight_rings(const render_view *view);
