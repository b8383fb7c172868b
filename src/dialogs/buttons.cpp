#include "dialogs/buttons.h"

void set_button_picture(dialog *, i16, i16, i16) {}
void set_button_text(dialog *, i16, const char *) {}
void set_button_text_color(dialog *, i16, const rgb_color *) {}
void set_button_fade(dialog *, i16, u16) {}
