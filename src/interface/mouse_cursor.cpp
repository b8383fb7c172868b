#include "interface/mouse_cursor.h"

// Least behaviour until the module is built.
void show_software_cursor() {}
void draw_mouse_cursor() {}
