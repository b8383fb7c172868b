// The terrain mesh: its header, cells and loading.
#pragma once

#include "foundation/basic_types.h"

// The loaded mesh header's flags word (its first map-parameter word, byte 76); 0 without a mesh.
u32 get_mesh_header_flags();

// Whether a mesh is loaded (its cell grid exists).
bool mesh_is_loaded();
// Reads the mesh's data block from its tag, through the read-ahead window
// when preloading.
bool read_mesh_data(tag mesh_tag, bool preloading);

// The mesh's own string list, -1 without one.
i16 get_mesh_string_list();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_mesh();
void dispose_mesh();
// Stand-in until the mesh loader exists: succeeds when the 'mesh' tag exists.
bool mesh_load(tag mesh_tag);
tag get_mesh_wind_tag();
tag get_mesh_particle_system_tag();
tag get_loaded_mesh_tag();
