// Drawing lightning bolts: the textures from their stacks and the bands of
// each bolt's strands.
#pragma once

#include "platform/basic_types.h"

// New map: the texture slots emptied and the batch started again.
void reset_lightning_drawing();
// The map's textures let go.
void dispose_lightning_drawing();

struct render_view;
// Per drawn frame: each bolt's strands as camera-facing bands along its curve,
// jittered and forked from the local generator only, over the stretch it has
// grown and the visible cells.
void draw_lightning(const render_view *view);
