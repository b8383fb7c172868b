#include "interface/mouse_cursor.h"

// Least behaviour until the module is built.
void show_software_cursor() {}
void draw_mouse_cursor() {}
void make_software_cursor_texture() {}
void delete_software_cursor_texture() {}
