#include "render/render_maps.h"

// Least behaviour until the module is built.
void build_media_coverage_region(const i16 *, i32) {}
void dispose_media_coverage_region() {}

void render_object_pass(const render_view *) {}
