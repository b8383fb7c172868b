// Small valid maps for tests that load one: meshes built by the content kit
// from a readable source, with the media and texture stacks they name.
#pragma once

#include "foundation/basic_types.h"
#include "kit/content_kit.h"

#include <string>
#include <vector>

class temporary_tag_folder;

// The media 'tmed' (a local tag) and the full and pre-collapsed texture stacks
// 'tful' and 'tpre' (texture stacks live only in monolithic files: written to
// the base file at stack_file) that every test mesh names.
bool write_test_map_definitions(temporary_tag_folder *folder, std::string *error,
    const std::string &stack_file = "tags/large_localized.tag");
// The source of a flat mesh of one 32 x 32-cell block naming them.
std::string test_mesh_source();
// A version-11 'mesh' tag built from test_mesh_source() followed by the given
// lines; an empty tag when the kit refuses them (the kit's message in problem).
kit_tag make_test_mesh_tag(tag subgroup, const std::string &name, const std::string &more_lines = "",
    std::string *problem = nullptr);
