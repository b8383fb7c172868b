#include "dialogs/fonts.h"

// No character records are read yet.
bool read_font_characters(tag_handle, font_definition *, bool)
{
    return false;
}

// Least behaviour until the module is built.
void initialize_fonts() {}
void initialize_fonts_for_new_map() {}
void dispose_fonts() {}
