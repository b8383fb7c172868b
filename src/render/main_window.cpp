#include "render/main_window.h"

void dispose_opengl_context() {}
