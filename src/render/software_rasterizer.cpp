#include "render/software_rasterizer.h"

void render_software_polygons(const render_view *, const polygon_list *) {}
