#include "render/highlights.h"

void clear_highlights() {}
void add_highlight(i16) {}
