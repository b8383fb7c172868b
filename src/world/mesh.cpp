/*
 * Loads a map's mesh and keeps it as the single current one. The header goes through the
 * definition system, where postprocessing turns its tags into indices; the much larger data block
 * is read separately, either ahead of time or during the load. mesh_load checks the header against
 * that block, points the shared state into it, swaps it to host order in place and then derives
 * cell flags and starts the parts that depend on the mesh. The accessors answer from the same
 * state and fall back to null, zero or NONE while no cells are set. dispose_mesh must end a load,
 * failed ones included, since it frees the block.
 */
#include "world/mesh.h"

#include "core/simulation_hooks.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "map_actions/map_actions.h"
#include "render/collections.h"
#include "world/global_light.h"
#include "render/texture_stacks.h"
#include "world/collection_references.h"
#include "world/connectors.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh_stains.h"
#include "world/mesh_subsections.h"
#include "world/terrain.h"

#include <cstring>
#include <utility>

static const char *const SOURCE = "mesh";

constexpr u16 FULL_TERRAIN_DETAIL = 0x8;  // display options
constexpr tag DEFAULT_CHROMA_TEXTURE_STACK = 'chro';

static i32 mesh_postprocess(definition_group *group, i16 index, tag_handle handle, void *definition);
static i32 mesh_converter(definition_group *group, tag_handle handle, i32 stored_version, const void *stored,
    void *definition);
static void mesh_references(definition_group *group, i16 index, void *definition, definition_visit_proc visit);

definition_group mesh_definitions = {"mesh", 'mesh', MESH_VERSION, 1, MESH_HEADER_SIZE, mesh_references,
    mesh_postprocess, mesh_converter, nullptr, mesh_header_descriptor};

mesh_cell_grid loaded_mesh_grid = {nullptr, 0, 0};

namespace {

// The state of the one current mesh. Cells, palette, markers, media coverage, LOD data and
// connectors point into data and own nothing, so they are valid only until that block is freed.
// The header belongs to mesh_definitions.
struct mesh_state {
    // The data block: read at load or by the preloader, freed by dispose_mesh.
    u8 *data;
    u32 data_size;
    tag data_tag;
    // True once mesh_load has begun swapping the block in place. Such a block can't serve a second
    // load, because swapping it again would undo the first swap.
    bool data_swapped;

    // Set only while a mesh is loaded.
    tag mesh_tag;
    const mesh_header *header;
    mesh_cell *cells;
    i16 width, height;              // in cells
    i16 stored_width, stored_height; // in blocks
    marker_palette_entry *palette;
    i32 palette_count;
    marker_data *markers;
    i32 marker_count;
    i16 *media_coverage;
    i32 media_coverage_words;
    i16 *lod_data;
    i32 lod_words;
    i16 *connectors;
    i32 connector_count;
};

mesh_state mesh = {nullptr, 0, NONE_TAG, false, NONE_TAG, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, 0,
    nullptr, 0, nullptr, 0, nullptr, 0};

// Leaves the data block and its tag alone. mesh_load calls this first, and a block read ahead for
// the coming map has to survive the call.
void forget_loaded_mesh()
{
    mesh.mesh_tag = NONE_TAG;
    mesh.header = nullptr;
    mesh.cells = nullptr;
    mesh.width = mesh.height = 0;
    loaded_mesh_grid = {nullptr, 0, 0};
    mesh.stored_width = mesh.stored_height = 0;
    mesh.palette = nullptr;
    mesh.palette_count = 0;
    mesh.markers = nullptr;
    mesh.marker_count = 0;
    mesh.media_coverage = nullptr;
    mesh.media_coverage_words = 0;
    mesh.lod_data = nullptr;
    mesh.lod_words = 0;
    mesh.connectors = nullptr;
    mesh.connector_count = 0;
}

// Size, tag and swap state are reset with the pointer, so the reuse test in mesh_load can't match
// a block that is gone.
void free_mesh_data()
{
    if (mesh.data) dispose_pointer(mesh.data);
    mesh.data = nullptr;
    mesh.data_size = 0;
    mesh.data_tag = NONE_TAG;
    mesh.data_swapped = false;
}

const char *mesh_name(tag mesh_tag)
{
    return get_tag_name(find_tag('mesh', mesh_tag));
}

// A reference resolved by a postprocess: a tag still being loaded counts as
// found; a finished definition that is not ready counts as missing.
bool resolved(const definition_group *group, i16 index)
{
    return index != NONE && (index >= group->count || definition_is_ready(group, index));
}

bool full_terrain_detail()
{
    return (run_hook(&simulation_hooks::display_option_flags) & FULL_TERRAIN_DETAIL) != 0;
}

bool no_tag(tag value)
{
    return value == 0 || value == NONE_TAG;
}

}  // namespace

// Reports two references, the full texture stack and the media, each with the slot that receives
// its index. The header's other tags are looked up directly in mesh_postprocess.
static void mesh_references(definition_group *, i16, void *definition, definition_visit_proc visit)
{
    mesh_header *header = static_cast<mesh_header *>(definition);
    visit('txst', header->full_texture_stack_tag, reinterpret_cast<i16 *>(&header->texture_stack_index), 0);
    visit('medi', header->media_tag, reinterpret_cast<i16 *>(&header->media_index), 0);
}

// Resolves the header's tags into its run-time slots. A missing terrain stack or media returns 0
// at once, with nothing after it done; a reference that fails further down only clears the result,
// so the rest are still resolved.
static i32 mesh_postprocess(definition_group *, i16, tag_handle handle, void *definition)
{
    mesh_header *header = static_cast<mesh_header *>(definition);
    // Whatever the file holds in the run-time slots never serves as an index.
    std::memset(&header->connector_definitions_index, 0xFF, 18);
    const char *name = get_tag_name(handle);

    const i16 media = header->media_tag == NONE_TAG ? NONE : get_definition_index(&media_definitions, header->media_tag);

    // This only logs. The load goes on with whichever stack the next choice finds.
    const tag full = header->full_texture_stack_tag, pre_collapsed = header->pre_collapsed_texture_stack_tag;
    if (no_tag(full) || no_tag(pre_collapsed) || full == pre_collapsed)
        log_message(SOURCE, __LINE__, "mesh '%s' needs separate and distinct full and pre-collapsed texturestacks",
            name);
    // With both tags present, the full stack is taken when full terrain detail is on and the
    // pre-collapsed one when it is off. With only one present, that one is used whatever the
    // option says.
    tag terrain = no_tag(full) ? pre_collapsed : full_terrain_detail() ? full : !no_tag(pre_collapsed) ? pre_collapsed : full;
    const i16 stack = no_tag(terrain) ? NONE : get_texture_stack(terrain, false);
    // resolved() refuses NONE, so a header without a media tag fails here just like one whose
    // media is missing.
    if (stack == NONE || !resolved(&media_definitions, media)) return 0;
    header->texture_stack_index = u16(stack);
    header->media_index = u16(media);

    // Set after the early return, so a header refused above leaves the current defaults untouched.
    // The first stored value is passed last.
    const i16 *values = header->collection_reference_values;
    set_collection_reference_defaults(u16(values[1]), u16(values[2]), u16(values[3]), u16(values[4]), values[0]);

    i32 result = 1;
    // With full detail off the detail stack is not looked up at all, so a missing one can't fail
    // the mesh.
    if (full_terrain_detail() && header->detail_texture_stack_tag != NONE_TAG) {
        const i16 detail = get_texture_stack(header->detail_texture_stack_tag, false);
        if (detail == NONE) result = 0;
        else header->detail_texture_stack_index = u16(detail);
    }
    i16 chroma = header->chroma_texture_stack_tag == NONE_TAG ? NONE
                                                             : get_texture_stack(header->chroma_texture_stack_tag, false);
    // The default stands in both for a header without a chroma tag and for a tag that can't be
    // found. If the default is missing too, the slot becomes 0xFFFF and the mesh still succeeds.
    if (chroma == NONE) chroma = get_texture_stack(DEFAULT_CHROMA_TEXTURE_STACK, false);
    header->chroma_texture_stack_index = u16(chroma);

    if (header->ambient_sound_tag != NONE_TAG) {
        // The ambient sounds are the sound manager's definitions; a game without
        // sound has none to resolve, and plays the map silent.
        if (definition_group *ambient_sounds = run_hook(&simulation_hooks::ambient_sound_definitions)) {
            const i16 sound = get_definition_index(ambient_sounds, header->ambient_sound_tag);
            if (resolved(ambient_sounds, sound)) header->ambient_sound_index = u16(sound);
            else result = 0;
        }
    }
    if (header->collection_tag != NONE_TAG) {
        const i16 collection = get_collection(header->collection_tag);
        if (collection != NONE) header->collection_index = u16(collection);
        else result = 0;
    }
    if (header->string_list_tag != NONE_TAG) {
        const i16 list = get_string_list(header->string_list_tag);
        if (list != NONE) {
            header->string_list_index = u16(list);
            mark_string_list_in_use(list);
        } else {
            result = 0;
        }
    }
    // A map without a light of its own is lit by the default light, never by the previous map's.
    load_global_light(header->global_light_tag);
    if (header->connector_definitions_tag != NONE_TAG) {
        const i16 connector = get_definition_index(&connector_definitions, header->connector_definitions_tag);
        if (resolved(&connector_definitions, connector)) header->connector_definitions_index = u16(connector);
        else result = 0;
    }
    if (header->second_string_list_tag != NONE_TAG) {
        const i16 list = get_string_list(header->second_string_list_tag);
        if (list != NONE) header->second_string_list_index = u16(list);
        else result = 0;
    }
    return result;
}

// Brings a header stored at versions 5 to 10 to the current form; 0 for any other.
static bool convert_mesh_header(mesh_header *header, i32 stored_version)
{
    if (stored_version < MESH_OLDEST_CONVERTIBLE_VERSION || stored_version >= MESH_VERSION) return false;
    // Steps through the versions one at a time, so an old header collects the changes of each
    // later step: one stored at 8 runs cases 8, 9 and 10. Version 6 has no case and passes through
    // unchanged.
    for (i32 version = stored_version; version < MESH_VERSION; version++) {
        switch (version) {
        case 5:
            header->parameter_80 = NONE_TAG;
            break;
        case 7: {
            // 98 and 106 keep what the file holds.
            static constexpr i16 first[] = {230, 25, 0, 0, 3932};
            std::memcpy(header->parameters_88, first, sizeof(first));
            // The copy above filled five words, offsets 88 to 97. Writing resumes at index 6,
            // which leaves index 5 (offset 98) as stored.
            header->parameters_88[6] = -1;           // 100
            // Too large for a signed word; the cast keeps the bit pattern, which reads back as
            // 41287 - 65536 = -24249.
            header->parameters_88[7] = i16(41287);  // 102
            header->parameters_88[8] = 0;            // 104
            header->parameter_108 = 62259;
            break;
        }
        case 8:
            header->connector_definitions_tag = NONE_TAG;
            break;
        case 9:
            // Both music names and the raw bytes after them: 300 .. 491.
            std::memset(header->success_music_name, 0, offsetof(mesh_header, second_string_list_tag) - 300);
            break;
        case 10:
            header->second_string_list_tag = NONE_TAG;
            header->parameters_496[0] = -1;
            header->parameters_496[1] = -1;
            header->parameters_496[2] = -1;
            header->team_count = 0;
            header->parameter_504 = 0;
            break;
        default:
            break;
        }
    }
    return true;
}

// Upgrades the definition in place and never looks at the stored bytes, so the definition must
// already hold the header's fields.
static i32 mesh_converter(definition_group *, tag_handle, i32 stored_version, const void *, void *definition)
{
    return convert_mesh_header(static_cast<mesh_header *>(definition), stored_version);
}

// Reads a header straight from its tag into the caller's memory, without entering it in
// mesh_definitions. No postprocess runs, so the run-time index slots are not resolved and must not
// be used.
bool read_mesh_header(tag mesh_tag, mesh_header *header)
{
    tag_handle handle = find_tag('mesh', mesh_tag);
    tag_info info;
    if (!header || handle == NONE || !get_tag_info(handle, &info)) return false;
    // Taken as unsigned 16 bits, so a stored -1 becomes 65535 and is refused as too new.
    const i32 version = u16(info.version);
    if (version > MESH_VERSION || version < MESH_OLDEST_CONVERTIBLE_VERSION) return false;
    // Cleared first because an older, shorter tag fills only the front of the header; the rest
    // must be zero, not leftovers, when it is swapped and converted.
    std::memset(header, 0, sizeof(*header));
    // An older header may be shorter; the converter fills what it lacks.
    u32 size = info.size < MESH_HEADER_SIZE ? u32(info.size < 0 ? 0 : info.size) : u32(MESH_HEADER_SIZE);
    // Only a header of the current version must be complete, since no conversion step would supply
    // its missing end.
    if (version == MESH_VERSION && size < u32(MESH_HEADER_SIZE)) return false;
    if (size > 0 && !tag_file_read(handle, 0, size, header)) return false;
    // Swapped over its full size even after a short read, as the zero bytes swap to zero. It has
    // to come before the conversion, which writes values in host order.
    byte_swap_data("mesh header", header, MESH_HEADER_SIZE, 1, mesh_header_descriptor);
    return version == MESH_VERSION || convert_mesh_header(header, version);
}

// Refuses a data block that does not fit its tag; true when it does.
static bool data_block_fits(const mesh_header *header, tag mesh_tag)
{
    tag_info info;
    tag_handle handle = find_tag('mesh', mesh_tag);
    if (handle == NONE || !get_tag_info(handle, &info)) return false;
    // Summed in 64 bits so that it can't wrap. In 32 bits, position 0xFFFFFFF0 plus size 0x20
    // would come out as 0x10 and pass the test.
    const u64 end = u64(header->data_position) + u64(header->data_size);
    if (header->data_size == 0 || info.size < 0 || end > u64(info.size)) {
        report_error(error_data_corrupted, SOURCE, __LINE__,
            "mesh data of %s (#%u bytes at #%u) lies outside its tag of #%d bytes.", mesh_name(mesh_tag),
            header->data_size, header->data_position, info.size);
        return false;
    }
    return true;
}

// Replaces the held data block with the one of this mesh, still big-endian. Failures before the
// old block is freed leave it in place; failures after that leave no block at all. The preloader
// and mesh_load share this path and differ only in the read call.
bool read_mesh_data(tag mesh_tag, bool preloading)
{
    const i16 index = find_definition_index(&mesh_definitions, mesh_tag);
    const mesh_header *header = static_cast<const mesh_header *>(get_definition(&mesh_definitions, index));
    if (!header || !data_block_fits(header, mesh_tag)) return false;

    // The old block goes before the new one is allocated, so the two never take up memory
    // together.
    free_mesh_data();
    const u32 size = header->data_size;
    // The read fills the block whole, or the block is freed unread: clearing a
    // megabyte first would only be undone.
    u8 *block = static_cast<u8 *>(allocate_uncleared_pointer(size));
    if (!block) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for mesh data for %s.",
            i32(size), mesh_name(mesh_tag));
        return false;
    }
    tag_handle handle = find_tag('mesh', mesh_tag);
    const bool read = preloading ? tag_file_read_ahead(handle, header->data_position, size, block)
                                 : tag_file_read(handle, header->data_position, size, block);
    if (!read) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read mesh data from %s.", mesh_name(mesh_tag));
        dispose_pointer(block);
        return false;
    }
    // The state is filled in only after a complete read, so a block recorded here is known to hold
    // its whole data.
    mesh.data = block;
    mesh.data_size = size;
    mesh.data_tag = mesh_tag;
    mesh.data_swapped = false;
    return true;
}

namespace {

// One region of the data block as the header describes it. The offset counts from the start of the
// block, and the size is 64 bits wide so that a count times a record size isn't cut off.
struct block_check {
    const char *what;
    u32 offset;
    u64 bytes;
    u32 alignment;
};

}  // namespace

// Every size, count and offset of the header against the data block, before
// anything is allocated or swapped.
static bool header_is_sound(const mesh_header *header, tag mesh_tag)
{
    const char *name = mesh_name(mesh_tag);
    // The upper limit also keeps a row of cells within the fixed arrays of
    // derive_media_flags_and_empty_cells.
    if (header->width < 1 || header->width > MAXIMUM_MESH_BLOCKS || header->height < 1 ||
        header->height > MAXIMUM_MESH_BLOCKS) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "mesh %s is #%d by #%d blocks (#1 to #%d each way).",
            name, header->width, header->height, MAXIMUM_MESH_BLOCKS);
        return false;
    }
    // Limiting the unsigned counts here lets mesh_load cast them to i32 without their turning
    // negative.
    if (header->marker_count > u32(MAXIMUM_MESH_MARKERS) || header->marker_palette_count > u32(MAXIMUM_MESH_MARKERS)) {
        report_error(error_data_corrupted, SOURCE, __LINE__,
            "mesh %s has #%u markers and #%u palette entries (at most #%d each).", name, header->marker_count,
            header->marker_palette_count, MAXIMUM_MESH_MARKERS);
        return false;
    }
    // Dividing the size avoids the overflow that multiplying a large count could cause. Bytes at
    // the end that don't make up a whole action are not counted.
    if (header->map_action_count > header->map_actions_size / MESH_MAP_ACTION_SIZE) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "mesh %s has #%u map actions in #%u bytes.", name,
            header->map_action_count, header->map_actions_size);
        return false;
    }
    // At least one block each way means this is never zero, so mesh.cells is non-null for a loaded
    // mesh. The accessors use that pointer as their test.
    const u64 cells = u64(header->width) * MESH_BLOCK_CELLS * u64(header->height) * MESH_BLOCK_CELLS;
    const block_check blocks[] = {
        {"cells", header->cells_offset, cells * sizeof(mesh_cell), 2},
        {"marker palette", header->marker_palette_offset, u64(header->marker_palette_count) * sizeof(marker_palette_entry), 4},
        {"markers", header->markers_offset, u64(header->marker_count) * sizeof(marker_data), 4},
        {"map actions", header->map_actions_offset, header->map_actions_size, 4},
        {"media coverage region", header->media_coverage_offset, header->media_coverage_size, 2},
        {"LOD data", header->lod_offset, header->lod_size, 2},
        {"connectors", header->connectors_offset, u64(header->connector_count) * MESH_CONNECTOR_SIZE, 2},
    };
    for (const block_check &block : blocks) {
        // An empty region may carry any offset, because block_at turns it into a null pointer
        // without using the offset.
        if (block.bytes == 0) continue;
        // The alignment matters because the offsets are cast directly to typed pointers into the
        // block.
        if (u64(block.offset) + block.bytes > header->data_size || block.offset % block.alignment != 0) {
            report_error(error_data_corrupted, SOURCE, __LINE__,
                "mesh %s: the %s (#%llu bytes at #%u) do not fit its data block of #%u bytes.", name, block.what,
                static_cast<unsigned long long>(block.bytes), block.offset, header->data_size);
            return false;
        }
    }
    return true;
}

// Borders and insides of media, in one row-major pass that reads the left,
// upper and upper-left cells as this pass has left them. The pass changes no
// media bit and clears the kill bit of every cell it visits (never the first
// row or column), so each row follows from its own old flags and the row
// above as already passed: rows are copied out to plain arrays where the
// rule runs many cells at a time. The same pass empties every cell's object
// list, saving a walk over the whole grid.
static void derive_media_flags_and_empty_cells()
{
    constexpr i32 MOST = MAXIMUM_MESH_BLOCKS * MESH_BLOCK_CELLS;
    const i32 width = mesh.width, height = mesh.height;
    if (width < 1 || width > MOST || height < 1) return;
    // "own" holds the row as stored, "above" the previous row as already passed, and "passed" the
    // row being built. "as_left" holds the current row as its right-hand neighbours must see it.
    u16 first[MOST], second[MOST], own[MOST], as_left[MOST];
    u16 *above = first, *passed = second;
    // The first row only lends its flags to the row below and has its object lists emptied. Its
    // own flags, kill bits included, stay as stored.
    for (i32 x = 0; x < width; x++) {
        above[x] = mesh.cells[x].flags;
        mesh.cells[x].first_object = NO_CELL_OBJECT;
    }
    for (i32 y = 1; y < height; y++) {
        mesh_cell *row = mesh.cells + y * width;
        for (i32 x = 0; x < width; x++) own[x] = row[x].flags;
        // Column 0 is not visited by the rule, so it keeps its kill bit. For the others, clearing
        // that bit is enough to stand in for the finished cell, which lets each x be worked out
        // without waiting for x - 1.
        as_left[0] = own[0];
        for (i32 x = 1; x < width; x++) as_left[x] = u16(own[x] & ~CELL_KILLED);
        passed[0] = own[0];
        for (i32 x = 1; x < width; x++) {
            const u16 any = u16(own[x] | as_left[x - 1] | above[x] | above[x - 1]);
            const u16 all = u16(own[x] & as_left[x - 1] & above[x] & above[x - 1]);
            u16 flags = u16(own[x] & ~(CELL_CLEARED_AT_LOAD | CELL_KILLED));
            // One media bit in any of the four cells makes a border, unless one of them still has
            // its kill bit. A kill bit inside the grid therefore suppresses only its own cell's
            // border, while one in the first row or column also suppresses those of the neighbours
            // that read it.
            flags |= (any & CELL_MEDIA_BITS) && !(any & CELL_KILLED) ? CELL_BORDERS_MEDIA : 0;
            // Inside is stricter than border: all four cells must have the complete set of media
            // bits. Kill bits play no part in it.
            flags |= (all & CELL_MEDIA_BITS) == CELL_MEDIA_BITS ? CELL_INSIDE_MEDIA : 0;
            passed[x] = flags;
        }
        for (i32 x = 0; x < width; x++) {
            row[x].flags = passed[x];
            row[x].first_object = NO_CELL_OBJECT;
        }
        // Exchanges the pointers only. The finished row becomes the upper row of the next pass,
        // and the older array is overwritten.
        std::swap(above, passed);
    }
}

// The cell's descriptor: one group of 2-byte fields, swapped or kept.
static constexpr bool cell_fields_are_words()
{
    // Checked at compile time for mesh_load, which swaps the cells as one flat run of words and
    // ignores the descriptor. A field of another size, or a second group, must fail here, since
    // that run would scramble it.
    constexpr i32 count = i32(sizeof(mesh_cell_descriptor) / sizeof(mesh_cell_descriptor[0]));
    if (mesh_cell_descriptor[0] != BYTE_SWAP_GROUP || mesh_cell_descriptor[1] != 1 ||
        mesh_cell_descriptor[count - 1] != BYTE_SWAP_END)
        return false;
    // Kept fields pass as well, although the flat run swaps them too. A field the descriptor keeps
    // must therefore be one that the load rewrites afterwards.
    for (i32 i = 2; i < count - 1; i++)
        if (mesh_cell_descriptor[i] != BYTE_SWAP_2 && mesh_cell_descriptor[i] != 2) return false;
    return byte_swap_descriptor_size(mesh_cell_descriptor) == i32(sizeof(mesh_cell));
}

template <typename T>
static T *block_at(u32 offset, u64 bytes)
{
    // Does no checking of its own: offset and size must already have passed header_is_sound, and
    // mesh.data must be the block of that header.
    return bytes == 0 ? nullptr : reinterpret_cast<T *>(mesh.data + offset);
}

// Makes the mesh current: checks, block, pointers, swaps, then derived data, in that order. It
// forgets the old mesh first, so a load refused by the early checks leaves no mesh current. After
// a false return dispose_mesh is still needed to free what was read.
bool mesh_load(tag mesh_tag)
{
    forget_loaded_mesh();
    make_definitions_valid(&mesh_definitions);
    const i16 index = get_definition_index(&mesh_definitions, mesh_tag);
    if (index == NONE || !definition_is_ready(&mesh_definitions, index)) return false;
    const mesh_header *header = static_cast<const mesh_header *>(get_definition(&mesh_definitions, index));
    if (!header || !data_block_fits(header, mesh_tag) || !header_is_sound(header, mesh_tag)) return false;

    mesh.stored_width = header->width;
    mesh.stored_height = header->height;
    const i16 width = i16(header->width * MESH_BLOCK_CELLS), height = i16(header->height * MESH_BLOCK_CELLS);
    set_cell_neighbor_offsets(width);

    // A block read ahead is used only if it belongs to this tag, has the header's size and is
    // still unswapped. Loading the same map again thus reads the file anew, since the old block
    // was swapped and changed in place.
    const bool preloaded = (mesh_definitions.definition_flags[index] & DEFINITION_PRELOADED) && mesh.data &&
                           mesh.data_tag == mesh_tag && mesh.data_size == header->data_size && !mesh.data_swapped;
    if (!preloaded && !read_mesh_data(mesh_tag, false)) return false;

    const i32 cell_count = i32(width) * height;
    mesh.cells = block_at<mesh_cell>(header->cells_offset, u64(cell_count) * sizeof(mesh_cell));
    mesh.palette_count = i32(header->marker_palette_count);
    mesh.palette = block_at<marker_palette_entry>(header->marker_palette_offset,
        u64(mesh.palette_count) * sizeof(marker_palette_entry));
    mesh.marker_count = i32(header->marker_count);
    mesh.markers = block_at<marker_data>(header->markers_offset, u64(mesh.marker_count) * sizeof(marker_data));
    // Sizes in bytes become counts of words, and an odd last byte is dropped: 7 bytes give 3
    // words.
    mesh.media_coverage_words = i32(header->media_coverage_size / 2);
    mesh.media_coverage = block_at<i16>(header->media_coverage_offset, header->media_coverage_size);
    mesh.lod_words = i32(header->lod_size / 2);
    mesh.lod_data = block_at<i16>(header->lod_offset, header->lod_size);
    mesh.connector_count = i32(header->connector_count);
    mesh.connectors = block_at<i16>(header->connectors_offset, u64(mesh.connector_count) * MESH_CONNECTOR_SIZE);
    mesh.width = width;
    mesh.height = height;
    // Repeats the cells and their dimensions for users of the grid, so it must change together
    // with them; forget_loaded_mesh clears both.
    loaded_mesh_grid = {mesh.cells, width, height};
    mesh.header = header;
    mesh.mesh_tag = mesh_tag;

    // Set before the first swap, so a block that is only partly converted can't pass for an
    // untouched one.
    mesh.data_swapped = true;
    // Every field of a cell is a 16-bit word: the cells swap as one run of
    // words, the head of the object list with them, which is set just below.
    static_assert(cell_fields_are_words());
    // The count is in words, not cells: each cell contributes half its size in bytes.
    byte_swap_array("mesh cells", mesh.cells, cell_count * i32(sizeof(mesh_cell) / 2), BYTE_SWAP_2);
    byte_swap_markers(mesh.markers, mesh.marker_count);
    byte_swap_marker_palette(mesh.palette, mesh.palette_count);
    byte_swap_array("media coverage region", mesh.media_coverage, mesh.media_coverage_words, BYTE_SWAP_2);
    byte_swap_array("mesh LOD data", mesh.lod_data, mesh.lod_words, BYTE_SWAP_2);
    byte_swap_data("connectors", mesh.connectors, MESH_CONNECTOR_SIZE, mesh.connector_count, mesh_connector_descriptor);

    // hook: the media coverage is the drawing's.
    run_hook(&simulation_hooks::build_media_coverage_region, mesh.media_coverage, i32(header->media_coverage_size));
    // The map actions are the one region not swapped above. If they are refused, mesh.cells stays
    // set, and dispose_mesh relies on that to dispose of the actions and the media coverage region
    // built just before.
    if (!map_actions_load(i32(header->map_action_count), i32(header->map_actions_size),
            block_at<u8>(header->map_actions_offset, header->map_actions_size), true))
        return false;
    // Needs the flags in host order. It also replaces the object list heads, which hold
    // meaningless swapped values until now, so it must run before anything links an object to a
    // cell.
    derive_media_flags_and_empty_cells();
    resolve_map_action_parameters();
    build_mesh_subsections();
    allocate_mesh_stains();
    // hook: the ground sprites are the drawing's.
    run_hook(&simulation_hooks::load_ground_sprites,
        header->ground_sprites_tag != NONE_TAG ? header->ground_sprites_tag : mesh_tag);
    // Comes after the dimensions are set, because the group is placed at the centre of the map.
    start_media_ambient_group(i16(header->media_index));
    return true;
}

void initialize_mesh()
{
    allocate_definitions(&mesh_definitions);
    build_precalculated_normal_table();
    initialize_mesh_stains();
}

void dispose_mesh()
{
    dispose_mesh_subsections();
    dispose_mesh_stains();
    // These two are set up only after mesh_load has set the cells, so the cells tell whether there
    // is anything to dispose of.
    if (mesh.cells) {
        run_hook(&simulation_hooks::dispose_media_coverage_region);
        dispose_map_actions();
    }
    // Also a block whose load failed after the read, or one the preloader
    // read for a map that never loaded.
    free_mesh_data();
    // Follows the freeing at once, since the pointers into the block no longer lead anywhere.
    forget_loaded_mesh();
    make_definitions_invalid(&mesh_definitions);
}

bool mesh_is_loaded() { return mesh.cells != nullptr; }
tag get_loaded_mesh_tag() { return mesh.mesh_tag; }
const mesh_header *get_mesh_header() { return mesh.cells ? mesh.header : nullptr; }

bool cell_is_solid(i32 x, i32 y)
{
    const mesh_cell *cell = get_mesh_cell(x, y);
    // Either terrain type reading 15 makes the cell solid; the second type sits four bits higher,
    // hence 0x00F0. Where get_mesh_cell gives no cell, the answer is false.
    return cell && ((cell->flags & CELL_TERRAIN_TYPE_13) == 0x000F || (cell->flags & CELL_TERRAIN_TYPE_02) == 0x00F0);
}

// Null with a count of 0 means either that no mesh is loaded or that it has no markers. The array
// lies in the data block, so it must not be freed or kept past dispose_mesh.
marker_data *get_mesh_markers(i32 *count)
{
    *count = mesh.markers ? mesh.marker_count : 0;
    return mesh.markers;
}

marker_palette_entry *get_mesh_marker_palette(i32 *count)
{
    *count = mesh.palette ? mesh.palette_count : 0;
    return mesh.palette;
}

i16 *get_mesh_connectors(i32 *count)
{
    *count = mesh.connectors ? mesh.connector_count : 0;
    return mesh.connectors;
}

// The count is in 16-bit words, whereas the hook in mesh_load receives the size in bytes.
i16 *get_mesh_media_coverage(i32 *word_count)
{
    *word_count = mesh.media_coverage ? mesh.media_coverage_words : 0;
    return mesh.media_coverage;
}

i16 *get_mesh_lod_data(i32 *word_count)
{
    *word_count = mesh.lod_data ? mesh.lod_words : 0;
    return mesh.lod_data;
}

u32 get_mesh_header_flags()
{
    // The 0 for no mesh looks the same as a map without flags; mesh_is_loaded tells them apart.
    return mesh.cells ? mesh.header->map_flags : 0;
}

i16 get_mesh_string_list()
{
    // A slot of 0xFFFF becomes -1 in the cast, so a mesh without a list and no mesh at all both
    // give NONE.
    return mesh.cells ? i16(mesh.header->string_list_index) : i16(NONE);
}

i16 get_mesh_second_string_list()
{
    return mesh.cells ? i16(mesh.header->second_string_list_index) : i16(NONE);
}

i16 get_mesh_media_index()
{
    // get_media_projectile calls this without asking whether a mesh is loaded and relies on the
    // negative NONE being refused by get_media.
    return mesh.cells ? i16(mesh.header->media_index) : i16(NONE);
}

tag get_mesh_wind_tag()
{
    // mesh_postprocess resolves no index for the wind, so the caller gets the tag itself.
    return mesh.cells ? mesh.header->wind_tag : NONE_TAG;
}
// The header's u32 at 540.
tag get_mesh_particle_system_tag() { return mesh.cells ? tag(mesh.header->particle_system_tag) : NONE_TAG; }
