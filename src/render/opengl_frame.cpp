#include "render/opengl_frame.h"

// Least behaviour until the module is built.
void opengl_begin_overlay(i16, i16) {}
void opengl_end_overlay() {}
static u32 frame_counter = 0;

// Least behaviour until the world frame is built: one displayed frame.
void opengl_end_frame() { frame_counter++; }
u32 opengl_get_frame_counter() { return frame_counter; }
