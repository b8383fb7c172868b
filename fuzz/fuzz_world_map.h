// Shared by the fuzz targets that need a map: a flat one-block mesh of
// 32 x 32 cells with its texture stacks and media, written into the fuzz
// folder, and the start-up of the world's modules over the folder's tags.
// Header-only: every fuzz/*.cpp is a program of its own.
#pragma once

#include "fuzz_tag_folder.h"
#include "kit/data_kinds.h"
#include "kit/content_kit.h"
#include "kit/map_action_source.h"

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"
#include "foundation/files.h"
#include "foundation/maths.h"
#include "foundation/strings.h"
#include "foundation/tag_file_formats.h"
#include "map_actions/map_actions.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "support/test_game.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "units/unit_definitions.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <utility>
#include <string>
#include <filesystem>
#include <functional>
#include <vector>

constexpr i32 MAP_CELLS = 32;

// Texture stacks live only in monolithic files: packed as another group and
// regrouped in the packed file's tag headers.
inline void write_texture_stacks()
{
    tag_handle handles[2] = {create_local_tag('meli', "full", 1), create_local_tag('meli', "pre", 1)};
    // One base map for each of the one-block map's four subsections.
    const std::string source = kit_terrain_stack_source(1, 1);
    kit_tag stack;
    std::string problem;
    if (!kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem)) std::abort();
    for (tag_handle &handle : handles) tag_file_write(&handle, 0, u32(stack.data.size()), stack.data.data());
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

// The one-bone model and its idle animation that the fuzz maps' unit kinds use.
inline constexpr const char *fuzz_unit_model_source =
    "animations 'fsan'\n"
    "block \"body\" extents 10 -5 20 0 0 0 0 0 0 weight 0\n"
    "bone \"root\"\n"
    "vertex 0 0 0 0 0 0 1 0 0\n";
inline constexpr const char *fuzz_unit_animations_source =
    "bone \"root\"\n"
    "animation \"idle\"\n"
    "frame\n"
    "frame\n"
    "state \"idle\"\n"
    "entry \"idle\" 1\n";

// Six soldiers of two teams on one flat block, their kind written by the kit
// from the shared model and animation and the given 'mons' source, all packed into the game
// folder's base file (models and texture stacks live only in base files).
inline void write_fuzz_unit_map(const char *monster_source)
{
    const char *model_source = fuzz_unit_model_source, *animations_source = fuzz_unit_animations_source;
    auto build = [](const char *kind, tag group, const std::string &source) {
        std::vector<u8> bytes;
        std::string problem;
        bool ok = std::strcmp(kind, "model") == 0        ? kit_build_model_text(source, &bytes, &problem)
                  : std::strcmp(kind, "animations") == 0 ? kit_build_animations_text(source, &bytes, &problem)
                  : std::strcmp(kind, "mesh") == 0       ? kit_build_mesh_text(source, ".", &bytes, &problem)
                                                         : kit_build_fields_text(source, group, &bytes, &problem);
        if (!ok) std::abort();
        return bytes;
    };
    std::string mesh = "size 1 1\nheader full_texture_stack_tag 'fful' pre_collapsed_texture_stack_tag 'fpre' "
                       "media_tag 'fmed'\n"
                       "palette type 3 definition_tag 'funi' value 0 network_game_type_mask 0xFFFFFFFF\n"
                       "palette type 3 definition_tag 'funi' value 1 network_game_type_mask 0xFFFFFFFF\n";
    for (i32 i = 0; i < 6; i++)
        mesh += "marker type 3 palette_index " + std::to_string(i % 2) + " position " + std::to_string(2048 + 1024 * i) +
                " " + std::to_string(3000 + 6000 * (i % 2)) + " 0\n";
    std::vector<kit_tag> tags = {
        make_kit_tag('medi', "fuzz media", build("fields", 'medi', ""), 'fmed'),
        make_kit_tag('mesh', "fuzz map", build("mesh", 'mesh', mesh), 'fmap', MESH_VERSION),
        make_kit_tag('skmd', "fuzz model", build("model", 'skmd', model_source), 'fmdl'),
        make_kit_tag('skan', "fuzz moves", build("animations", 'skan', animations_source), 'fsan'),
        make_kit_tag('obje', "fuzz body", build("fields", 'obje', "base_vitality 100\n"), 'fobj'),
        make_kit_tag('mons', "fuzz soldier", build("fields", 'mons', monster_source), 'fmon'),
        make_kit_tag('unit', "fuzz unit", build("fields", 'unit', "monster_tag 'fmon'\n"), 'funi', 2),
    };
    for (const auto &[name, subgroup] : {std::pair{"fuzz full", tag('fful')}, {"fuzz pre", tag('fpre')}}) {
        kit_tag stack = make_kit_tag('txst', name, {}, subgroup);
        std::string source = kit_terrain_stack_source(1, 1), problem;
        if (!kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem)) std::abort();
        tags.push_back(stack);
    }
    std::string error;
    std::filesystem::create_directories(fuzz_folder / "tags");
    if (!kit_write_monolithic_file((fuzz_folder / "tags" / "large.tag").string(), 3, 0, "", tags, &error)) std::abort();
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

// A fuzz target's folder with the six-unit map of the given kind in it, its
// tags opened and the world's modules started.
inline void open_fuzz_unit_map(const char *folder_name, const char *monster_source)
{
    open_fuzz_tag_folder(folder_name);
    write_fuzz_unit_map(monster_source);
    set_program_folder(fuzz_folder.string().c_str());
    open_fuzz_tags_and_start_world_modules();
}

// Each three bytes of the input from `from` on set one byte of the block: a
// big-endian offset (modulo the block's size) and the value.
inline void patch_fuzz_bytes(std::vector<u8> *bytes, const uint8_t *data, size_t from, size_t size)
{
    if (bytes->empty()) return;
    for (size_t at = from; at + 3 <= size; at += 3)
        (*bytes)[(size_t(data[at]) << 8 | data[at + 1]) % bytes->size()] = data[at + 2];
}

// The unit map's markers and palette as they loaded: map actions move,
// deactivate and renumber markers, so each input starts from these.
struct fuzz_map_markers {
    std::vector<marker_data> markers;
    std::vector<marker_palette_entry> palette;
};
inline fuzz_map_markers fuzz_loaded_markers;

inline void save_fuzz_markers()
{
    i32 marker_count = 0, palette_count = 0;
    const marker_data *markers = get_mesh_markers(&marker_count);
    const marker_palette_entry *palette = get_mesh_marker_palette(&palette_count);
    fuzz_loaded_markers.markers.assign(markers, markers + (markers ? marker_count : 0));
    fuzz_loaded_markers.palette.assign(palette, palette + (palette ? palette_count : 0));
}

inline void restore_fuzz_markers()
{
    i32 marker_count = 0, palette_count = 0;
    marker_data *markers = get_mesh_markers(&marker_count);
    marker_palette_entry *palette = get_mesh_marker_palette(&palette_count);
    if (size_t(marker_count) != fuzz_loaded_markers.markers.size() ||
        size_t(palette_count) != fuzz_loaded_markers.palette.size())
        std::abort();
    if (marker_count)
        std::memcpy(markers, fuzz_loaded_markers.markers.data(), size_t(marker_count) * sizeof(marker_data));
    if (palette_count)
        std::memcpy(palette, fuzz_loaded_markers.palette.data(), size_t(palette_count) * sizeof(marker_palette_entry));
}

// The modules a unit map needs, its load, and two players of two teams on it;
// `game`, the target's record since it started, is put in play.
inline void start_fuzz_unit_world(test_game *game)
{
    allocate_data_array(&skeletal_animation_data_array);
    allocate_definitions(&media_definitions);
    allocate_definitions(&monster_definitions);
    allocate_definitions(&unit_definitions);
    allocate_data_array_with_identifiers(&monster_data_array);
    make_definitions_valid(&media_definitions);
    for (definition_group *group : {&object_definitions, &monster_definitions, &unit_definitions})
        make_definitions_valid(group);
    if (!mesh_load('fmap')) std::abort();
    save_fuzz_markers();
    initialize_objects_for_new_map();
    initialize_paths_for_new_map();
    make_data_array_valid(&skeletal_animation_data_array);
    initialize_skelmodels_for_new_map();

    network_player_data records[2] = {};
    for (i16 i = 0; i < 2; i++) {
        records[i].requested_team = i;
        records[i].player_identifier = u32(101 + i);
        records[i].captain_identifier = records[i].player_identifier;
    }
    initialize_players();
    if (!build_players_and_teams(2, records, 0, 2, 0, 0)) std::abort();
    game->game_state = game_state_untimed;
}

// A map-script target's world: the unit map and the world's modules started,
// with the map actions and spatial groups, and its base script built once
// into a map-action block that each run copies and changes.
struct fuzz_script_world {
    test_game game{game_kind_local};
    std::vector<u8> block;
    u32 count = 0;  // actions in the block
};

// `prepare` starts what the target's own procedures need besides.
inline void start_fuzz_script_world(fuzz_script_world *world, const char *prefix, const char *monster_source,
    const std::string &script, const std::function<void()> &prepare = nullptr)
{
    open_fuzz_unit_map(prefix, monster_source);
    start_fuzz_unit_world(&world->game);
    initialize_map_actions();
    initialize_spatial_groups();
    if (prepare) prepare();
    std::string problem;
    if (!kit_build_map_action_block_text(script, &world->block, &world->count, &problem)) {
        std::fprintf(stderr, "the base script does not build: %s\n", problem.c_str());
        std::abort();
    }
    clear_error();
}

// Every run starts from the map's same six units: every object deleted (so
// that no cell lists a freed slot), the arrays emptied, the markers as they
// loaded and the unit markers placed afresh. `prepare` runs between the two
// (a target that also resets its projectiles or its ground does it there).
// Nothing an earlier input did may reach the next one: a fault found must be
// one the game can reach.
inline void place_fuzz_units(const std::function<void()> &prepare = nullptr)
{
    for (i16 i = 0; i < monster_data_array.high_index; i++) delete_monster(i, 0);
    for (i16 i = 0; i < object_data_array.high_index; i++) delete_object(i);
    for (i32 y = 0; y < get_mesh_height(); y++)
        for (i32 x = 0; x < get_mesh_width(); x++) get_mesh_cell(x, y)->first_object = NO_CELL_OBJECT;
    make_data_array_invalid(&monster_data_array);
    make_data_array_valid(&monster_data_array);
    make_data_array_invalid(&object_data_array);
    make_data_array_valid(&object_data_array);
    make_data_array_valid(&path_data_array);
    make_data_array_valid(&skelmodel_data_array);
    if (prepare) prepare();
    restore_fuzz_markers();
    initialize_markers_for_new_map();
    marker_palette_iterator palettes;
    initialize_marker_palette_iterator(&palettes, UNIT_MARKER_TYPE, NONE_TAG);
    while (marker_palette_entry *entry = get_next_marker_palette_entry(&palettes)) unit_marker_palette_proc(entry);
    marker_iterator markers;
    initialize_marker_iterator(&markers, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    while (marker_data *marker = get_next_marker(&markers)) new_monster(marker);
    if (monster_data_array.count != 6) std::abort();
}
