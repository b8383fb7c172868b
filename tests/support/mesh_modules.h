// Start-up and new-map steps of the modules a mesh load touches, shared by the
// test map fixture, the map benchmarks and the mesh fuzz target. Header-only:
// every benchmark and fuzz target is a program of its own and does not link the
// tests' support library.
#pragma once

#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/string_lists.h"
#include "map_actions/map_actions.h"
#include "world/collections.h"
#include "world/texture_stacks.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "world/connectors.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"

inline void start_mesh_modules()
{
    initialize_maths();
    initialize_string_lists();
    allocate_definitions(&media_definitions);
    initialize_texture_stacks();
    initialize_sound_manager();
    initialize_shapes();
    initialize_connectors();
    initialize_markers();
    initialize_mesh();
}

// The old mesh disposed of and the groups a mesh resolves made valid and empty
// (the map actions' too when they run).
inline void prepare_mesh_modules_for_new_map(bool with_map_actions)
{
    dispose_mesh();
    initialize_string_lists_for_new_map();
    initialize_texture_stacks_for_new_map();
    initialize_sound_manager_for_new_map();
    // A map's fence definitions name their shapes through collection references.
    initialize_shapes_for_new_map(true);
    initialize_connectors_for_new_map();
    if (with_map_actions) initialize_map_actions_for_new_map();
    make_definitions_invalid(&media_definitions);
    make_definitions_valid(&media_definitions);
}
