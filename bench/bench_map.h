// Shared by the benchmarks that load a map: a game folder in a temporary
// directory with a kit-built mesh, its media and texture stacks, the modules a
// load touches started, and the mesh loaded. Header-only: every bench is a
// program of its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/maths.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "support/mesh_modules.h"
#include "world/texture_stacks.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "world/connectors.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"

struct bench_map {
    std::filesystem::path root;
    ~bench_map()
    {
        dispose_mesh();
        tag_files_close_all();
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
};

// Writes and mounts the map ('bnch') from the mesh source lines that follow
// its size line, with more tags packed beside its texture stacks; false when
// the kit refuses anything.
inline bool write_bench_map(bench_map *map, const std::string &mesh_source, const std::vector<kit_tag> &packed = {})
{
    map->root = std::filesystem::temp_directory_path() / ("kest-bench-map-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(map->root / "tags");
    std::string problem;
    kit_tag media = make_kit_tag('medi', "bench media", {}, 'bmed', 1);
    kit_tag full = make_kit_tag('txst', "bench full", {}, 'bful', 1);
    kit_tag pre = make_kit_tag('txst', "bench pre", {}, 'bpre', 1);
    kit_tag mesh = make_kit_tag('mesh', "bench", {}, 'bnch', 11);
    i32 width_blocks = 1, height_blocks = 1;
    std::sscanf(mesh_source.c_str(), "size %d %d", &width_blocks, &height_blocks);
    const std::string stack = kit_terrain_stack_source(width_blocks, height_blocks);
    const std::vector<u8> stack_source(stack.begin(), stack.end());
    const std::string header = "header full_texture_stack_tag 'bful' pre_collapsed_texture_stack_tag 'bpre' media_tag 'bmed'\n";
    const std::size_t size_end = mesh_source.find('\n') + 1;
    if (!kit_build_fields_text("", 'medi', &media.data, &problem) || !kit_build_txst(stack_source, ".", &full, &problem) ||
        !kit_build_txst(stack_source, ".", &pre, &problem) ||
        !kit_build_mesh_text(mesh_source.substr(0, size_end) + header + mesh_source.substr(size_end), ".", &mesh.data,
            &problem))
        return false;
    if (!kit_write_local_tags(map->root.string(), {media, mesh}, &problem) ||
        !kit_write_monolithic_file((map->root / "tags" / "small.tag").string(), 3, 0, "bench", [&] {
            std::vector<kit_tag> tags = {full, pre};
            tags.insert(tags.end(), packed.begin(), packed.end());
            return tags;
        }(), &problem))
        return false;
    initialize_error_log("Kest III bench");
    set_program_folder(map->root.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    clear_error();

    initialize_definitions();
    start_mesh_modules();
    return true;
}

// The new-map steps the mesh needs, then mesh_load.
inline bool load_bench_map()
{
    prepare_mesh_modules_for_new_map(false);
    return mesh_load('bnch');
}
