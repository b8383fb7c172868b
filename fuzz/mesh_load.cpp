// A 'mesh' tag's bytes through the loader, the terrain queries and the markers.
// Input byte 0 chooses the form: 0 takes the rest as the whole tag; otherwise
// the rest is a list of (u16 offset, u8 value) patches onto a sound one-block
// mesh, so that the fuzzer reaches past the header checks. The sound mesh
// carries a media coverage region, so that patches reach its builder too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/files.h"
#include "foundation/maths.h"
#include "foundation/string_lists.h"
#include "fuzz_tag_folder.h"
#include "core/game_data.h"
#include "map_actions/map_actions.h"
#include "render/render_maps.h"
#include "world/texture_stacks.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "support/mesh_modules.h"
#include "world/connectors.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/terrain.h"

namespace {

// Built once by set_up in file byte order; patches go onto a copy, so one input's changes never
// reach the next.
std::vector<u8> base_mesh;

// Takes the record by value, so the swap to file order touches only this copy. It adds exactly
// sizeof(record) bytes, which the offsets in build_base_mesh rely on.
template <typename record, std::size_t N>
void append(std::vector<u8> *out, record value, const byte_swap_code (&descriptor)[N])
{
    byte_swap_data("fuzz", &value, sizeof(value), 1, descriptor);
    const u8 *bytes = reinterpret_cast<const u8 *>(&value);
    out->insert(out->end(), bytes, bytes + sizeof(value));
}

// Works out every section offset first, then appends in the same order: header, cells, palette,
// markers, coverage. Offsets count from the end of the header, so the cells start at 0 and the
// palette at their total size. A section added or moved must change both the offsets and the
// appends.
void build_base_mesh()
{
    constexpr i32 cells = MESH_BLOCK_CELLS * MESH_BLOCK_CELLS, palette = 6, markers = 12;
    mesh_header header;
    std::memset(&header, 0, sizeof(header));
    header.full_texture_stack_tag = 'fful';
    header.pre_collapsed_texture_stack_tag = 'fpre';
    header.media_tag = 'fmed';
    header.global_light_tag = header.connector_definitions_tag = header.ambient_sound_tag = NONE_TAG;
    header.string_list_tag = header.collection_tag = header.second_string_list_tag = NONE_TAG;
    header.detail_texture_stack_tag = header.chroma_texture_stack_tag = header.ground_sprites_tag = NONE_TAG;
    header.width = header.height = 1;
    header.data_position = MESH_HEADER_SIZE;
    header.marker_palette_count = palette;
    header.marker_palette_offset = cells * sizeof(mesh_cell);
    header.marker_count = markers;
    header.markers_offset = header.marker_palette_offset + palette * sizeof(marker_palette_entry);
    header.media_coverage_offset = header.markers_offset + markers * sizeof(marker_data);
    // Rows of 1/8 cell: the lake's rows list where it starts and ends, every
    // row ends with the map's width.
    std::vector<i16> coverage;
    // Each row is a list of ascending edges closed by the map's width. Row 100 holds the width
    // alone; row 200 is past 168, so it holds 168, 248 and then the width.
    for (i32 row = 0; row < MESH_BLOCK_CELLS * 8; row++) {
        if (row > 21 * 8) coverage.insert(coverage.end(), {i16(21 * 8), i16(31 * 8)});
        coverage.push_back(i16(MESH_BLOCK_CELLS * 8));
    }
    header.media_coverage_size = u32(coverage.size() * 2);
    header.data_size = header.media_coverage_offset + header.media_coverage_size;
    // These sections are empty, so they share the offset just past the data; their other header
    // fields stay zero from the memset.
    header.map_actions_offset = header.lod_offset = header.connectors_offset = header.data_size;
    append(&base_mesh, header, mesh_header_descriptor);
    for (i32 i = 0; i < cells; i++) {
        const i16 x = i16(i % 32), y = i16(i / 32);
        // The low byte varies the flags from cell to cell. For x = 21, y = 22 it is 147 + 22 =
        // 169, and the media bits are added since both exceed 20. Column 21 is also where the
        // coverage rows start the lake, at 21 * 8.
        const u16 flags = u16((x * 7 + y) & 0xFF) | (x > 20 && y > 20 ? CELL_MEDIA_BITS : 0) | (x == 0 ? CELL_KILLED : 0);
        append(&base_mesh, mesh_cell{i16(x * 40 - y * 13), u16(i * 37), flags, 0, 50, i16(y % 3 - 1)}, mesh_cell_descriptor);
    }
    for (i16 i = 0; i < palette; i++) {
        marker_palette_entry entry = {};
        entry.type = i16(i == 5 ? 12 : i);
        entry.definition_tag = NONE_TAG;
        entry.value = i;
        append(&base_mesh, entry, marker_palette_entry_descriptor);
    }
    for (i16 i = 0; i < markers; i++) {
        marker_data marker = {};
        marker.type = i16(i % 6 == 5 ? 5 : i % 6);
        // Markers 0, 3, 6 and 9 share identifier 0. Markers 0 and 6 also share type 0, so the
        // look-up by identifier meets duplicates.
        marker.identifier = i16(i % 3 == 0 ? 0 : i);
        marker.position = {i * 1000, i * 900, 0};
        byte_swap_data("fuzz", marker.user_data, 16, 1, marker_user_data_descriptor);
        append(&base_mesh, marker, marker_data_descriptor);
    }
    for (i16 word : coverage) {
        // High byte first, as in the rest of the tag: 168 becomes 00 A8.
        base_mesh.push_back(u8(u16(word) >> 8));
        base_mesh.push_back(u8(word));
    }
}

// Texture stacks live only in monolithic files: one is staged as a local tag
// of a carrier group, packed by the game's writer and given its own group.
void write_stack_file()
{
    const u8 stack[] = {0, 1, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    tag_handle handles[2] = {write_fuzz_tag('meli', "fful", 1, stack, sizeof(stack)),
        write_fuzz_tag('meli', "fpre", 1, stack, sizeof(stack))};
    tag_files_open(false, nullptr, 0, NONE);
    // The handles are looked up again once the tag files are open, and these are the ones given to
    // the packer.
    handles[0] = find_tag('meli', 'fful');
    handles[1] = find_tag('meli', 'fpre');
    std::filesystem::create_directories(fuzz_folder / "tags");
    file_specification packed;
    initialize_file_specification(&packed, file_root_program);
    add_folder_to_specification(&packed, "tags");
    set_file_name(&packed, "small.tag");
    write_monolithic_tag_file(&packed, "fuzz stacks", tag_file_kind_base, 0, handles, 2);
    tag_file_header file_header;
    tag_header headers[2];
    // The tests run in order: the count must be exactly two before the headers are read, because
    // the array has room for no more.
    if (open_file(&packed, file_mode_read_write) && read_valid_tag_file_header(&packed, &file_header) &&
        file_header.tag_count == 2 && read_tag_file_tag_headers(&packed, &file_header, headers)) {
        headers[0].group_tag = headers[1].group_tag = 'txst';
        write_tag_file_tag_headers(&packed, &file_header, headers);
    }
    close_file(&packed);
    // With the staged copies gone, the packed file is what still holds the two stacks when set_up
    // opens the tag files again.
    delete_local_tag(find_tag('meli', 'fful'));
    delete_local_tag(find_tag('meli', 'fpre'));
}

// The order matters: the folder must exist before tags are written, and the media tag and stacks
// must be on disk before tag_files_open, so that the base mesh can find what its header names.
void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-mesh", dispose_mesh);
    initialize_definitions();
    start_mesh_modules();
    allocate_game_data();
    initialize_map_actions();
    // All bits set makes every 16-bit or 32-bit signed field read as -1 in either byte order.
    std::vector<u8> media(sizeof(media_definition), 0xFF);
    write_fuzz_tag('medi', "fmed", 1, media.data(), media.size());
    write_stack_file();
    tag_files_open(false, nullptr, 0, NONE);
    clear_error();
    build_base_mesh();
}

// Replaces the 'fuzz' mesh tag and loads it by name, so the bytes take the tag layer's path to the
// loader. False means that the write or the load was refused.
bool load_fuzz_mesh(const std::vector<u8> &mesh)
{
    if (write_fuzz_tag('mesh', "fuzz", 11, mesh.data(), mesh.size()) == NONE) return false;
    prepare_mesh_modules_for_new_map(true);
    return mesh_load(make_tag('f', 'u', 'z', 'z'));
}

// Called for each cell on a traced line, with a counter owned by the caller in context. A cell off
// the map traps; the result turns true from visit 100001 on.
bool count_cell(i16 x, i16 y, const world_point2d &, const world_point2d &, void *context)
{
    if (x < 0 || y < 0 || x >= get_mesh_width() || y >= get_mesh_height()) __builtin_trap();
    return ++*static_cast<i32 *>(context) > 100000;
}

// Reads four bytes, high byte first, with 0x5A for those outside the input. A start below zero
// wraps to a huge size_t and is covered too: size 3 with a start of -2 gives 5A 5A data[0]
// data[1].
i32 read32(const uint8_t *data, size_t size, size_t at)
{
    u32 value = 0;
    for (size_t i = 0; i < 4; i++) value = value << 8 | (at + i < size ? data[at + i] : 0x5A);
    return i32(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The unpatched mesh must load, or the patches would only ever meet the refusals.
    static bool ready = (set_up(), load_fuzz_mesh(base_mesh) || (__builtin_trap(), false));
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    std::vector<u8> mesh;
    if (data[0] == 0) {
        mesh.assign(data + 1, data + size);
    } else {
        mesh = base_mesh;
        for (size_t at = 1; at + 3 <= size; at += 3) {
            // The offset wraps into the mesh: 01 02 7F puts 7F at offset 258. An unfinished last
            // triple is dropped.
            const size_t offset = (size_t(data[at]) << 8 | data[at + 1]) % mesh.size();
            mesh[offset] = data[at + 2];
        }
    }
    if (load_fuzz_mesh(mesh)) {
        if (!get_mesh_cells() || get_mesh_width() < 32 || get_mesh_height() < 32) __builtin_trap();
        // Every row of the coverage region ends inside it, whatever the region held.
        const i32 end = get_mesh_width() * 8;
        for (i32 row = 0; row < get_mesh_height() * 8; row++) {
            const i16 *list = get_media_coverage_row(row);
            if (!list) __builtin_trap();
            // The walk stops at the first edge at or past the width. The step limit catches a row
            // whose closing edge was lost, which would otherwise run on through memory.
            for (i32 n = 0; *list < end; list++)
                if (++n > 32768) __builtin_trap();
        }
        // A single nonzero byte leaves the mesh unpatched, so row 200 must still start with the
        // lake's edge at 168.
        if (data[0] != 0 && size == 1 && get_media_coverage_row(25 * 8)[0] != 21 * 8) __builtin_trap();
        for (size_t at = 0; at < 8; at++) {
            // x is read from the back of the input and y from the front, so the points can lie far
            // off the map. The queries' results are unused; they only have to stay in bounds.
            const i32 x = read32(data, size, size - 1 - at * 4), y = read32(data, size, at * 5);
            mesh_height_at_point(x, y, i16(at));
            mesh_terrain_type_at_point({x, y});
            get_cell_triangle_normal({x, y});
            mesh_slope_along_facing({x, y}, 0, angle(x), i16(y));
            i32 visited = 0;
            trace_line_through_cells({x, y}, {y, x ^ 0x5555}, count_cell, &visited);
        }
        initialize_markers_for_new_map();
        create_marker_objects();
        marker_iterator iterator;
        initialize_marker_iterator(&iterator, MARKER_ANY, MARKER_ANY, MARKER_ANY);
        while (marker_data *marker = get_next_marker(&iterator)) {
            get_marker_by_identifier(marker->type, marker->identifier);
            get_marker_by_data_index(marker->type, marker->data_index);
            get_marker_palette_entry(marker->type, marker->palette_index);
        }
        marker_palette_iterator palette;
        initialize_marker_palette_iterator(&palette, MARKER_ANY, NONE_TAG);
        // The body is empty because walking the palette to its end is itself the check.
        while (get_next_marker_palette_entry(&palette)) {
        }
    }
    // Runs after a refused load as well, so that nothing half loaded is left for the next input.
    dispose_mesh();
    clear_error();
    return 0;
}
