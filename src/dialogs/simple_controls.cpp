#include "dialogs/simple_controls.h"

void set_static_text(dialog *, i16, const char *) {}
void set_static_text_style(dialog *, i16, i16, u16) {}
