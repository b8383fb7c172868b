// Map rendering: the object pass and the media coverage region.
#pragma once

#include "platform/basic_types.h"

struct render_view;

// New map: the per-row media coverage from the mesh's region (16-bit words,
// size in bytes). Each of the map's height × 8 rows (1/8-cell units) lists
// column boundaries ended by a value at or past width × 8. A region of none,
// or one without that many ended rows inside its size (refused as corrupted),
// gives every row only its end value: no coverage.
void build_media_coverage_region(const i16 *region, i32 size);
void dispose_media_coverage_region();
// A row's list (1/8-cell units), ended by a value >= width × 8; none outside
// the region or without one.
const i16 *get_media_coverage_row(i32 row);

// Per drawn frame: the objects in the view's cells, culled against the view's
// planes, given their opacity and queued for drawing; highlighted ones go to
// the highlight list unless the view asks for none.
void render_object_pass(const render_view *view);

// Per drawn frame, after the local projectile groups have moved: their model
// particles in view, queued with their group's opacity of the frame.
void render_local_projectile_models(const render_view *view);

// Tests see each object the pass queues through this hook.
struct object_pass_item {
    i16 object_index;
    i16 model_instance;
    bool crosses_edge;
    u8 opacity;
    bool highlighted;  // handed to the highlight list
};
typedef void (*object_pass_trace_procedure)(const object_pass_item &item);
extern object_pass_trace_procedure object_pass_trace;
