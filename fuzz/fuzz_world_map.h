// Shared by the fuzz targets that need a map: a flat one-block mesh of
// 32 x 32 cells with its texture stacks and media, written into the fuzz
// folder, and the start-up of the world's modules over the folder's tags.
// Header-only: every fuzz/*.cpp is a program of its own.
#pragma once

#include "fuzz_tag_folder.h"

#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"
#include "foundation/files.h"
#include "foundation/maths.h"
#include "foundation/strings.h"
#include "foundation/tag_file_formats.h"
#include "render/skeletal_models.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

#include <cstring>
#include <vector>

constexpr i32 MAP_CELLS = 32;

// Texture stacks live only in monolithic files: packed as another group and
// regrouped in the packed file's tag headers.
inline void write_texture_stacks()
{
    tag_handle handles[2] = {create_local_tag('meli', "full", 1), create_local_tag('meli', "pre", 1)};
    const u8 stack[2] = {0, 1};
    for (tag_handle &handle : handles) tag_file_write(&handle, 0, 2, stack);
    file_specification target;
    initialize_file_specification(&target, file_root_program);
    add_folder_to_specification(&target, "tags");
    set_file_name(&target, "large_localized.tag");
    std::filesystem::create_directories(fuzz_folder / "tags");
    if (!write_monolithic_tag_file(&target, "fuzz stacks", tag_file_kind_base, 0, handles, 2)) std::abort();
    tag_files_close_all();
    std::filesystem::remove_all(fuzz_folder / "local" / "meli");
    tag_file_header header;
    std::vector<tag_header> headers;
    if (!open_file(&target, file_mode_read_write) || !read_valid_tag_file_header(&target, &header)) std::abort();
    headers.resize(header.tag_count);
    if (!read_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    for (tag_header &h : headers) h.group_tag = 'txst';
    if (!write_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    close_file(&target);
}

// map_flags: the header's flags word (fire maps add 0x01000000).
inline void write_mesh(u32 map_flags = 0x02000000)
{
    const i32 cells = MAP_CELLS * MAP_CELLS;
    mesh_header header;
    std::memset(&header, 0, sizeof(header));
    header.full_texture_stack_tag = string_to_tag("full", NEW_TAG_IDENTIFIER_FILL);
    header.pre_collapsed_texture_stack_tag = string_to_tag("pre", NEW_TAG_IDENTIFIER_FILL);
    header.media_tag = string_to_tag("media", NEW_TAG_IDENTIFIER_FILL);
    header.width = header.height = 1;
    header.data_position = MESH_HEADER_SIZE;
    header.data_size = u32(cells * sizeof(mesh_cell));
    header.markers_offset = header.marker_palette_offset = header.map_actions_offset = header.data_size;
    header.media_coverage_offset = header.lod_offset = header.connectors_offset = header.data_size;
    for (tag *t : {&header.global_light_tag, &header.connector_definitions_tag, &header.ambient_sound_tag,
             &header.string_list_tag, &header.second_string_list_tag, &header.collection_tag,
             &header.detail_texture_stack_tag, &header.chroma_texture_stack_tag, &header.ground_sprites_tag})
        *t = NONE_TAG;
    header.map_flags = map_flags;
    header.parameter_112 = 3000;
    byte_swap_data("mesh header", &header, sizeof(header), 1, mesh_header_descriptor);
    std::vector<u8> data(MESH_HEADER_SIZE + cells * sizeof(mesh_cell), 0);
    std::memcpy(data.data(), &header, sizeof(header));
    std::vector<u8> media(sizeof(media_definition), 0);
    if (write_fuzz_tag('mesh', "fuzz map", MESH_VERSION, data.data(), data.size()) == NONE ||
        write_fuzz_tag('medi', "media", 1, media.data(), media.size()) == NONE)
        std::abort();
}

// Opens the fuzz folder's tags and starts the modules a map of objects and units needs.
inline void open_fuzz_tags_and_start_world_modules()
{
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    initialize_maths();
    initialize_definitions();
    initialize_mesh();
    initialize_objects();
    initialize_paths();
    initialize_skelmodels();
}
