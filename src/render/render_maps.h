// Map rendering: the object pass and the media coverage region.
#pragma once

#include "foundation/basic_types.h"

struct render_view;

// New map: the per-row media coverage from the mesh's region (16-bit words,
// size in bytes); a region of none means no coverage.
void build_media_coverage_region(const i16 *region, i32 size);
void dispose_media_coverage_region();

// Per drawn frame: the objects in the view's cells, culled and queued for
// drawing. Least behaviour until the object pass is built: nothing is queued.
void render_object_pass(const render_view *view);
