// Small valid maps for tests that load one: meshes built by the content kit
// from a readable source, with the media and texture stacks they name.
#pragma once

#include "platform/basic_types.h"
#include "kit/content_kit.h"

#include <string>
#include <vector>

class temporary_tag_folder;

// The media 'tmed' (a local tag) and the full and pre-collapsed texture stacks
// 'tful' and 'tpre' (texture stacks live only in monolithic files: written to
// the base file at stack_file) that every test mesh names; and for every other
// size up to 4 × 4 blocks and for 8 × 8, the terrain stacks
// test_terrain_stack_header names.
bool write_test_map_definitions(temporary_tag_folder *folder, std::string *error,
    const std::string &stack_file = "tags/large_localized.tag");
// A mesh source's header line naming the terrain stacks of a map of that many
// blocks (one base map per subsection); empty for the sizes not written.
std::string test_terrain_stack_header(i32 width_blocks, i32 height_blocks);
// The source of a flat mesh of one 32 x 32-cell block naming them.
// (make_test_mesh_tag: lines that begin with "size" give their own size.)
std::string test_mesh_source();
// A version-11 'mesh' tag built from test_mesh_source() followed by the given
// lines; an empty tag when the kit refuses them (the kit's message in problem).
kit_tag make_test_mesh_tag(tag subgroup, const std::string &name, const std::string &more_lines = "",
    std::string *problem = nullptr);

// Start-up of the modules a mesh load touches (once per process).
void initialize_test_map_modules();
// The new-map steps before mesh_load: the groups the mesh resolves become valid and empty.
void prepare_test_map_load();
// In a fresh folder: writes the definitions and the tags, mounts, prepares and
// loads the mesh. The result of mesh_load.
bool load_test_map(temporary_tag_folder *folder, const std::vector<kit_tag> &tags, tag mesh_tag, std::string *error);
// End of map for the modules above.
void unload_test_map();
