#include "render/highlights.h"

void clear_highlights() {}
void add_highlight(i16) {}
void load_highlight_textures() {}
void free_highlight_textures() {}
void draw_highlights(const render_view *, i16) {}
void draw_highlight_rings(const render_view *) {}
