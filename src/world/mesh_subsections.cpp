#include "world/mesh_subsections.h"
#include "render/texture_stacks.h"
#include "foundation/random.h"

// Least behaviour until the module is built.
bool build_mesh_subsections() { return true; }
void dispose_mesh_subsections() {}

// No model is listed until the subsections are built.
bool mesh_subsection_model_collision(const world_point3d &, world_point3d *, i16, world_vector3d *, i16)
{
    return false;
}

void add_random_terrain_mark(i16 texture_stack, const world_point3d *)
{
    i32 count = get_texture_stack_count(texture_stack);
    i32 texture = (i32(global_random()) * count) >> 16;
    i32 rotation = (i32(global_random()) * 8) >> 16;
    (void)texture;
    (void)rotation;
}

void select_visible_mesh_subsections(const render_view *) {}
void prepare_visible_mesh_subsections() {}

void mark_subsection_for_retexture(i16) {}
