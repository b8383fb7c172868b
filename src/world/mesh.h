// The terrain mesh: one 'mesh' tag per level holds a 1024-byte header and a
// data block with the cell grid, the markers and their palette, the map
// actions, the media coverage region, the level-of-detail data and the
// connectors. The module loads it at new map, keeps the map's size in cells
// for every other module and frees it at end of map.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct definition_group;
struct marker_data;
struct marker_palette_entry;

constexpr i32 MESH_HEADER_SIZE = 1024;
constexpr i32 MESH_VERSION = 11;
constexpr i32 MESH_OLDEST_CONVERTIBLE_VERSION = 5;
constexpr i32 MESH_BLOCK_CELLS = 32;          // a header block is 32 × 32 cells
constexpr i32 MAXIMUM_MESH_BLOCKS = 16;       // per side
constexpr i32 MAXIMUM_MESH_CELLS = MAXIMUM_MESH_BLOCKS * MESH_BLOCK_CELLS;
constexpr i32 MESH_CELL_SHIFT = 9;            // 512 world units to a cell
constexpr i32 MESH_CELL_SIZE = 1 << MESH_CELL_SHIFT;
constexpr i32 MESH_CONNECTOR_SIZE = 64;
constexpr i32 MESH_MAP_ACTION_SIZE = 64;
constexpr i32 MAXIMUM_MESH_MARKERS = 32767;   // markers and palette entries, counted in i16

// 1024 bytes, big-endian in the tag. Offsets are from the start of the data
// block. The run-time address slots stay zero: the module keeps the pointers.
struct mesh_header {
    tag full_texture_stack_tag;            // 0 'txst'
    tag media_tag;                         // 4 'medi'
    i16 width;                             // 8, in blocks of 32 cells
    i16 height;                            // 10
    u32 cells_offset;                      // 12
    u32 unused_16;
    u32 cells_address;                     // 20, run-time
    u32 data_position;                     // 24, inside the tag's data
    u32 data_size;                         // 28
    u32 data_address;                      // 32, run-time
    u32 marker_palette_count;              // 36
    u32 marker_palette_offset;             // 40
    u32 unused_44;
    u32 marker_palette_address;            // 48, run-time
    u32 marker_count;                      // 52
    u32 markers_offset;                    // 56
    u32 unused_60;
    u32 markers_address;                   // 64, run-time
    tag global_light_tag;                  // 68 'glli'
    tag connector_definitions_tag;         // 72 'conn'
    u32 map_flags;                         // 76
    u32 parameter_80;                      // -1 when converted from version 5
    u32 parameter_84;
    i16 parameters_88[10];                 // 88 .. 106
    u32 parameter_108;
    i16 parameter_112;
    u8 raw_114[2];
    i16 playable_margins[4];               // 116: cells in from the west, north, east and south edges
    tag ambient_sound_tag;                 // 124 'amso'
    u32 map_action_count;                  // 128
    u32 map_actions_offset;                // 132
    u32 map_actions_size;                  // 136
    tag string_list_tag;                   // 140 'stli'
    tag description_list_tag;              // 144 'stli'
    tag preview_collection_tag;            // 148 '.256'
    tag collection_tag;                    // 152 '.256', the overhead map's
    tag next_level_tag;                    // 156, also the network follow-up map
    tag alternative_next_level_tag;        // 160, likewise
    tag reached_level_tag;                 // 164
    tag success_picture_tag;               // 168
    tag success_text_tag;                  // 172
    tag failure_picture_tag;               // 176
    tag failure_text_tag;                  // 180
    u32 parameters_184[2];                 // 184 .. 188
    u32 media_coverage_offset;             // 192
    u32 media_coverage_size;               // 196, bytes of 16-bit words
    u32 media_coverage_address;            // 200, run-time
    u32 lod_offset;                        // 204
    u32 lod_size;                          // 208, bytes of 16-bit words
    u32 lod_address;                       // 212, run-time
    i16 collection_reference_values[5];    // 216 .. 224
    u8 raw_226[2];
    u32 parameter_228;
    u32 parameters_232[3];
    i16 parameters_244[4];
    u32 parameters_252[8];
    u32 connector_count;                   // 284
    u32 connectors_offset;                 // 288
    u32 unused_292;
    u32 connectors_address;                // 296, run-time
    char success_music_name[32];           // 300, in the raw bytes
    char failure_music_name[32];           // 332, in the raw bytes
    u8 raw_364[128];
    tag second_string_list_tag;            // 492 'stli'
    i16 parameters_496[3];                 // 496 .. 500
    i16 team_count;                        // 502, 0 none
    u32 parameter_504;
    u32 parameter_508;
    i16 parameters_512[2];
    tag detail_texture_stack_tag;          // 516, full terrain detail only
    tag chroma_texture_stack_tag;          // 520, 'chro' when none
    tag ground_sprites_tag;                // 524
    u32 parameter_528;
    tag pre_collapsed_texture_stack_tag;   // 532
    tag wind_tag;                          // 536 'wind'
    tag particle_system_tag;               // 540
    u32 parameters_544[8];
    i16 parameters_576[2];
    // The map's reverb: environment 0xFFFFFFFF for none, then three floats
    // stored as their bits.
    u32 reverb_environment;                // 580
    f32 reverb_volume;                     // 584
    f32 reverb_decay_time;                 // 588
    f32 reverb_damping;                    // 592
    u8 raw_596[392];
    // Run-time definition indices, 0xFFFF none.
    u16 connector_definitions_index;       // 988
    u16 string_list_index;                 // 990
    u16 collection_index;                  // 992
    u16 texture_stack_index;               // 994, the terrain stack in use
    u16 detail_texture_stack_index;        // 996
    u16 chroma_texture_stack_index;        // 998
    u16 ambient_sound_index;               // 1000
    u16 media_index;                       // 1002
    u16 second_string_list_index;          // 1004
    u8 reserved_1006[18];
};
static_assert(sizeof(mesh_header) == MESH_HEADER_SIZE);
static_assert(offsetof(mesh_header, global_light_tag) == 68);
static_assert(offsetof(mesh_header, playable_margins) == 116);
static_assert(offsetof(mesh_header, ambient_sound_tag) == 124);
static_assert(offsetof(mesh_header, collection_reference_values) == 216);
static_assert(offsetof(mesh_header, connector_count) == 284);
static_assert(offsetof(mesh_header, second_string_list_tag) == 492);
static_assert(offsetof(mesh_header, description_list_tag) == 144);
static_assert(offsetof(mesh_header, preview_collection_tag) == 148);
static_assert(offsetof(mesh_header, collection_tag) == 152);
static_assert(offsetof(mesh_header, next_level_tag) == 156);
static_assert(offsetof(mesh_header, alternative_next_level_tag) == 160);
static_assert(offsetof(mesh_header, reached_level_tag) == 164);
static_assert(offsetof(mesh_header, success_picture_tag) == 168);
static_assert(offsetof(mesh_header, success_text_tag) == 172);
static_assert(offsetof(mesh_header, failure_picture_tag) == 176);
static_assert(offsetof(mesh_header, failure_text_tag) == 180);
static_assert(offsetof(mesh_header, success_music_name) == 300);
static_assert(offsetof(mesh_header, failure_music_name) == 332);
static_assert(offsetof(mesh_header, team_count) == 502);
static_assert(offsetof(mesh_header, detail_texture_stack_tag) == 516);
static_assert(offsetof(mesh_header, pre_collapsed_texture_stack_tag) == 532);
static_assert(offsetof(mesh_header, wind_tag) == 536);
static_assert(offsetof(mesh_header, parameters_576) == 576);
static_assert(offsetof(mesh_header, reverb_environment) == 580);
static_assert(offsetof(mesh_header, reverb_volume) == 584);
static_assert(offsetof(mesh_header, reverb_decay_time) == 588);
static_assert(offsetof(mesh_header, reverb_damping) == 592);
static_assert(offsetof(mesh_header, connector_definitions_index) == 988);

// "mesh header": the run-time slots and 988..1023 are left as they are.
inline constexpr byte_swap_code mesh_header_descriptor[] = {
    -100, 1,
    -4, -4, -2, -2, -4, -4, 4, -4, -4, 4,              // 0 .. 35
    -4, -4, -4, 4, -4, -4, -4, 4,                      // 36 .. 67
    -4, -4, -4, -4, -4,                                // 68 .. 87
    -2, -2, -2, -2, -2, -2, -2, -2, -2, -2,            // 88 .. 107
    -4, -2, 2, -2, -2, -2, -2,                         // 108 .. 123
    -4, -4, -4, -4, -4, -4, -4, -4,                    // 124 .. 155
    -4, -4, -4, -4, -4, -4, -4, -4, -4,                // 156 .. 191
    -4, -4, 4, -4, -4, 4,                              // 192 .. 215
    -2, -2, -2, -2, -2, 2,                             // 216 .. 227
    -4, -4, -4, -4, -2, -2, -2, -2,                    // 228 .. 251
    -4, -4, -4, -4, -4, -4, -4, -4,                    // 252 .. 283
    -4, -4, -4, 4, 192,                                // 284 .. 491
    -4, -2, -2, -2, -2, -4, -4, -2, -2,                // 492 .. 515
    -4, -4, -4, -4, -4,                                // 516 .. 535
    -4, -4, -4, -4, -4, -4, -4, -4, -4, -4,            // 536 .. 575
    -2, -2, -4, -4, -4, -4,                            // 576 .. 595
    392, 36,                                           // 596 .. 1023
    -101};
static_assert(byte_swap_descriptor_covers<mesh_header>(mesh_header_descriptor));

// Cell flags.
constexpr u16 CELL_TERRAIN_TYPE_13 = 0x000F;  // terrain type of triangles of kinds 1 and 3
constexpr u16 CELL_TERRAIN_TYPE_02 = 0x00F0;  // terrain type of triangles of kinds 0 and 2
constexpr u16 CELL_BORDERS_MEDIA = 0x0100;
constexpr u16 CELL_CLEARED_AT_LOAD = 0x0200;
constexpr u16 CELL_INSIDE_MEDIA = 0x0400;
constexpr u16 CELL_MEDIA_1 = 0x0800;
constexpr u16 CELL_MEDIA_2 = 0x1000;
constexpr u16 CELL_MEDIA_BITS = CELL_MEDIA_1 | CELL_MEDIA_2;
constexpr u16 CELL_KILLED = 0x4000;
constexpr i16 KILLED_CELL_HEIGHT = -4096;
constexpr u16 NO_CELL_OBJECT = 0xFFFF;

// 12 bytes, big-endian in the data block. Cell (x, y) is the terrain vertex
// at world point (x × 512, y × 512).
struct mesh_cell {
    i16 height;            // ground
    u16 normal_indices;    // high byte: triangles of kinds 0 and 2; low byte: kinds 1 and 3
    u16 flags;
    u16 first_object;      // run-time, not swapped: head of the cell's object list
    i16 media_height;      // media surface
    i16 level;             // a raised surface at ground + level + 1; negative for none
};
static_assert(sizeof(mesh_cell) == 12);

// "mesh cell"
inline constexpr byte_swap_code mesh_cell_descriptor[] = {-100, 1, -2, -2, -2, 2, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<mesh_cell>(mesh_cell_descriptor));

// A connector record of the data block: 32 i16 ("connectors").
inline constexpr byte_swap_code mesh_connector_descriptor[] = {-100, 32, -2, -101};
static_assert(byte_swap_descriptor_size(mesh_connector_descriptor) == MESH_CONNECTOR_SIZE);

// "mesh": one definition, the header; emptied at every new map.
extern definition_group mesh_definitions;

// Start-up: the group, the normal table, the subsections and the stains.
void initialize_mesh();
// New map: loads the level's mesh; false when it is missing, refused or not ready.
bool mesh_load(tag mesh_tag);
// End of map: frees whatever data block the module holds.
void dispose_mesh();
// Reads the data block of the loaded (or preloaded) header from the tag,
// through the read-ahead window when preloading. Refuses a block that lies
// outside the tag.
bool read_mesh_data(tag mesh_tag, bool preloading);
// The first 1024 bytes of the tag, swapped and brought to the current version,
// without loading the map; false when missing, unreadable or of a version that
// cannot be converted.
bool read_mesh_header(tag mesh_tag, mesh_header *header);

// Whether a mesh is loaded (its cell grid exists).
bool mesh_is_loaded();
tag get_loaded_mesh_tag();
// The loaded header; NULL without a mesh.
const mesh_header *get_mesh_header();
// The loaded map's cell grid, kept by this module alone; the queries below
// read it inline because every unit's step asks them many times.
struct mesh_cell_grid {
    mesh_cell *cells;
    i16 width, height;  // in cells
};
extern mesh_cell_grid loaded_mesh_grid;

// Map size in cells (0 without a mesh).
inline i16 get_mesh_width() { return loaded_mesh_grid.width; }
inline i16 get_mesh_height() { return loaded_mesh_grid.height; }
// The cell grid, row-major; NULL without a mesh.
inline mesh_cell *get_mesh_cells() { return loaded_mesh_grid.cells; }
// Cell (x, y); NULL outside the map or without a mesh.
inline mesh_cell *get_mesh_cell(i32 x, i32 y)
{
    const mesh_cell_grid &grid = loaded_mesh_grid;
    if (!grid.cells || x < 0 || y < 0 || x >= grid.width || y >= grid.height) return nullptr;
    return grid.cells + y * grid.width + x;
}
// Whether cell (x, y) is a wall: either of its terrain types is 15. Cells off the map are not.
bool cell_is_solid(i32 x, i32 y);
// The markers and the marker palette in the data block (NULL, count 0 without).
marker_data *get_mesh_markers(i32 *count);
marker_palette_entry *get_mesh_marker_palette(i32 *count);
// The connectors (64-byte records of 32 host-order i16).
i16 *get_mesh_connectors(i32 *count);
// The media coverage region and the level-of-detail data (16-bit words).
i16 *get_mesh_media_coverage(i32 *word_count);
i16 *get_mesh_lod_data(i32 *word_count);

// The loaded header's flags word (byte 76); 0 without a mesh.
u32 get_mesh_header_flags();
// The mesh's string lists, -1 without one.
i16 get_mesh_string_list();
i16 get_mesh_second_string_list();
// The media definition of the map, -1 without one.
i16 get_mesh_media_index();
// The map's wind tag (byte 536); NONE without a mesh.
tag get_mesh_wind_tag();
// No header field names this yet: NONE.
tag get_mesh_particle_system_tag();
