#include "world/mesh.h"

#include "foundation/definitions.h"
#include "foundation/tag_files.h"

definition_group mesh_definitions = {"mesh", 'mesh', MESH_VERSION, 1, MESH_HEADER_SIZE, nullptr, nullptr, nullptr,
    nullptr, mesh_header_descriptor};

// Interface step: the loader comes next.
static tag loaded_mesh_tag = NONE_TAG;

void initialize_mesh() {}
void dispose_mesh() { loaded_mesh_tag = NONE_TAG; }
bool mesh_load(tag mesh_tag)
{
    loaded_mesh_tag = find_tag('mesh', mesh_tag) != NONE ? mesh_tag : NONE_TAG;
    return loaded_mesh_tag != NONE_TAG;
}
bool read_mesh_data(tag, bool) { return false; }
bool read_mesh_header(tag, mesh_header *) { return false; }
bool mesh_is_loaded() { return false; }
tag get_loaded_mesh_tag() { return loaded_mesh_tag; }
const mesh_header *get_mesh_header() { return nullptr; }
i16 get_mesh_width() { return 0; }
i16 get_mesh_height() { return 0; }
mesh_cell *get_mesh_cells() { return nullptr; }
mesh_cell *get_mesh_cell(i32, i32) { return nullptr; }
marker_data *get_mesh_markers(i32 *count) { *count = 0; return nullptr; }
marker_palette_entry *get_mesh_marker_palette(i32 *count) { *count = 0; return nullptr; }
i16 *get_mesh_connectors(i32 *count) { *count = 0; return nullptr; }
i16 *get_mesh_media_coverage(i32 *count) { *count = 0; return nullptr; }
i16 *get_mesh_lod_data(i32 *count) { *count = 0; return nullptr; }
u32 get_mesh_header_flags() { return 0; }
i16 get_mesh_string_list() { return NONE; }
i16 get_mesh_second_string_list() { return NONE; }
i16 get_mesh_media_index() { return NONE; }
tag get_mesh_wind_tag() { return NONE_TAG; }
tag get_mesh_particle_system_tag() { return NONE_TAG; }
