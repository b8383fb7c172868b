#include "render/opengl_frame.h"

// Least behaviour until the module is built.
void opengl_begin_overlay(i16, i16) {}
void opengl_end_overlay() {}
void opengl_end_frame() {}
