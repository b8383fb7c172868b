#include "world/mesh.h"
#include "foundation/tag_files.h"

// No mesh is loaded yet.
u32 get_mesh_header_flags()
{
    return 0;
}

bool mesh_is_loaded()
{
    return false;
}

bool read_mesh_data(tag, bool)
{
    return false;
}

i16 get_mesh_string_list()
{
    return -1;
}

// Least behaviour until the module is built.
static tag loaded_mesh_tag = NONE_TAG;

void initialize_mesh() {}
void dispose_mesh() { loaded_mesh_tag = NONE_TAG; }
bool mesh_load(tag mesh_tag)
{
    loaded_mesh_tag = find_tag('mesh', mesh_tag) != NONE ? mesh_tag : NONE_TAG;
    return loaded_mesh_tag != NONE_TAG;
}
tag get_mesh_wind_tag() { return NONE_TAG; }
tag get_mesh_particle_system_tag() { return NONE_TAG; }
tag get_loaded_mesh_tag() { return loaded_mesh_tag; }
