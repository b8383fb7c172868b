#include "render/main_window.h"

#include "platform/window.h"

void dispose_opengl_context()
{
    dispose_game_context();
}

// Least behaviour until the module is built.
bool create_opengl_context() { return true; }
