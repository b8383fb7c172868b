// The game's main window and its OpenGL context.
#pragma once

#include "foundation/basic_types.h"

void dispose_opengl_context();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
bool create_opengl_context();
