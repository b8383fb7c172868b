/*
 * Builds the tags a small map needs from short text sources, then carries such a map through load
 * and unload. Terrain stacks are stored under subgroup tags worked out from the map's size, and
 * the mesh header line works out the same tags, so the two meet without a table between them.
 * Loading has a fixed order: write the tags, mount the folder, start and reset the modules, then
 * load the mesh. Unloading lets go of the mesh before the definitions and stacks.
 */
#include "support/test_map.h"

#include "kit/data_kinds.h"
#include "support/tag_folder.h"
#include "foundation/strings.h"

#include <cstdio>

static tag test_stack_tag(bool full, i32 width_blocks, i32 height_blocks)
{
    // One block keeps the plain names that TEST_MESH_HEADER spells out. Other sizes carry their
    // digits: 4 by 2 gives 'tf42' and 'tp42'. One character holds each number, so a side must stay
    // below 10.
    if (width_blocks == 1 && height_blocks == 1) return full ? 'tful' : 'tpre';
    return make_tag('t', full ? 'f' : 'p', char('0' + width_blocks), char('0' + height_blocks));
}

// Every size up to 4 × 4 blocks, and the large square maps of 8 × 8.
static bool has_test_stacks(i32 width_blocks, i32 height_blocks)
{
    return (width_blocks >= 1 && height_blocks >= 1 && width_blocks <= 4 && height_blocks <= 4) ||
           (width_blocks == 8 && height_blocks == 8);
}

std::string test_terrain_stack_header(i32 width_blocks, i32 height_blocks)
{
    // With nothing added, a mesh of such a size is left with the names in TEST_MESH_HEADER.
    if (!has_test_stacks(width_blocks, height_blocks)) return "";
    const std::string full = tag_to_string(test_stack_tag(true, width_blocks, height_blocks));
    const std::string pre = tag_to_string(test_stack_tag(false, width_blocks, height_blocks));
    return "header full_texture_stack_tag '" + full + "' pre_collapsed_texture_stack_tag '" + pre + "'\n";
}

bool write_test_map_definitions(temporary_tag_folder *folder, std::string *error, const std::string &stack_file)
{
    // Built once: every map size gets a terrain stack of one base map per subsection.
    static const std::vector<kit_tag> stacks = [] {
        std::vector<kit_tag> built;
        std::string problem;
        for (i32 w = 1; w <= 8; w++)
            for (i32 h = 1; h <= 8; h++) {
                // 16 small sizes and 8 by 8 pass, so 17 sizes give 34 stacks.
                if (!has_test_stacks(w, h)) continue;
                const std::string source = kit_terrain_stack_source(w, h);
                for (const bool full : {true, false}) {
                    const tag subgroup = test_stack_tag(full, w, h);
                    kit_tag stack = make_kit_tag('txst', std::string("test stack ") + tag_to_string(subgroup), {}, subgroup);
                    kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem);
                    built.push_back(stack);
                }
            }
        return built;
    }();
    kit_tag media = make_kit_tag('medi', "test media", {}, 'tmed');
    std::string problem;
    kit_build_fields_text("", 'medi', &media.data, &problem);
    if (!folder->write_local({media}, error)) return false;
    return folder->write_monolithic(stack_file, 3, stacks, error);
}

static const char *const TEST_MESH_HEADER =
    "header full_texture_stack_tag 'tful' pre_collapsed_texture_stack_tag 'tpre' media_tag 'tmed'\n";

std::string test_mesh_source()
{
    return std::string("size 1 1\n") + TEST_MESH_HEADER;
}

kit_tag make_test_mesh_tag(tag subgroup, const std::string &name, const std::string &more_lines, std::string *problem)
{
    kit_tag mesh = make_kit_tag('mesh', name, {}, subgroup, 11);
    // Lines that begin with their own size replace the one block.
    std::string size = "size 1 1\n", rest = more_lines;
    // "size 2 1\nx" splits into the size "size 2 1\n" and the rest "x".
    if (more_lines.compare(0, 5, "size ") == 0) {
        const std::size_t end = more_lines.find('\n');
        // A size line without a newline is given one, or the header text would run on from it.
        size = end == std::string::npos ? more_lines + "\n" : more_lines.substr(0, end + 1);
        rest = end == std::string::npos ? "" : more_lines.substr(end + 1);
    }
    i32 width = 1, height = 1;
    // A number that cannot be read leaves its side at 1.
    std::sscanf(size.c_str(), "size %d %d", &width, &height);
    std::string why;
    if (!kit_build_mesh_text(size + TEST_MESH_HEADER + test_terrain_stack_header(width, height) + rest, ".", &mesh.data,
            &why)) {
        // Whatever a refused build had written is dropped, so callers can tell failure by the
        // empty data even without passing problem.
        mesh.data.clear();
        if (problem) *problem = why;
    }
    return mesh;
}

#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/string_lists.h"
#include "world/texture_stacks.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "world/connectors.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/mesh_modules.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"

void initialize_test_map_modules()
{
    static bool done = false;
    if (done) return;
    done = true;
    start_mesh_modules();
    start_map_action_engine_once();
}

void prepare_test_map_load()
{
    initialize_test_map_modules();
    prepare_mesh_modules_for_new_map(true);
}

bool load_test_map(temporary_tag_folder *folder, const std::vector<kit_tag> &tags, tag mesh_tag, std::string *error)
{
    // The second write is skipped when the first fails, and nothing is mounted after either
    // failure.
    if (!write_test_map_definitions(folder, error) || !folder->write_local(tags, error)) return false;
    folder->mount();
    prepare_test_map_load();
    // The mesh load is not handed error, so a false from here comes without a message.
    return mesh_load(mesh_tag);
}

void unload_test_map()
{
    dispose_mesh();
    make_definitions_invalid(&media_definitions);
    dispose_string_lists();
    dispose_texture_stacks();
}
