// Skeletal models ('skmd' tags): the definition, its model blocks with bones,
// collision shapes and levels of detail, loaded and checked when read.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"
#include "foundation/tag_file_formats.h"

constexpr i32 MAXIMUM_SKELMODEL_DEFINITIONS = 350;
constexpr i32 MAXIMUM_SKELMODEL_BLOCKS = 16;
constexpr i32 MAXIMUM_SKELMODEL_LODS = 12;
constexpr i32 MAXIMUM_LOD_VERTICES = 4224;
constexpr i32 MAXIMUM_QUAD_VERTICES = 8192;
constexpr i32 SKMD_BLOCK_HEADER_SIZE = 368;

struct skmd_block_entry {
    u32 offset;
    u32 size;
    u16 flags;   // 0x1 two-sided
    u16 weight;  // the block's weight in a random choice
    u32 block;   // run time: kept zero; the module keeps the loaded block
};
static_assert(sizeof(skmd_block_entry) == 16);

// "skeletal model", 268 bytes, big-endian in the tag.
struct skeletal_model_definition {
    tag animations_tag;
    u32 animations;       // run time: "skelanims" index + 1, 0 for none
    u16 block_count;
    u16 unused_10;
    skmd_block_entry blocks[MAXIMUM_SKELMODEL_BLOCKS];
};
static_assert(sizeof(skeletal_model_definition) == 268);
extern const byte_swap_descriptor skeletal_model_definition_descriptor;

// In memory, after conversion, at 176 + 16 × k of the block.
struct skmd_lod_entry {
    u16 first_collapsible;  // a
    u16 vertex_count;       // b
    u32 offset;             // of the LOD block from the model block
    u32 unused_8;
    u32 pointer;            // run time
};
static_assert(sizeof(skmd_lod_entry) == 16);

// The 368-byte model block header.
struct skmd_block_header {
    char name[32];
    tag texture_stack_tag;
    u16 lowest_vertex_count;
    u16 unused_38;
    u16 vertex_count;
    u16 lod_count;
    u16 bone_count;
    u16 unused_46;
    u16 scale_multiplier;
    u16 scale_shift;
    f32 default_scale;
    i32 extents[9];
    u16 collision_triangle_count;
    u16 collision_box_count;
    u8 unused_96[62];
    i16 texture_stack;      // run time
    u32 pointers[4];        // run time
    skmd_lod_entry lods[MAXIMUM_SKELMODEL_LODS];
};
static_assert(sizeof(skmd_block_header) == SKMD_BLOCK_HEADER_SIZE);
extern const byte_swap_descriptor skmd_block_header_descriptor;

enum : u32 {
    SKMD_ATTACHMENT_KIND_MASK = 0x3,
    SKMD_ATTACH_MODEL = 0,
    SKMD_ATTACH_LOCAL_LIGHT = 1,
    SKMD_ATTACH_LOCAL_PROJECTILE_GROUP = 2,
    SKMD_SHADOW_AXIS_SHIFT = 2,
};

// "skmd_bone", 176 bytes.
struct skmd_bone {
    char name[64];
    u32 flags;
    i16 parent;              // -1 from the model's root
    i16 animation_bone;      // run time: bone of the set, -1 none
    f32 rest_rotation[4];    // x, y, z, w
    f32 rest_position[3];
    u16 values_100[7];
    i16 attachment;          // run time: definition index, -1 none
    tag attachment_tag;
    u32 values_120[6];
    f32 shadow_start, shadow_end, shadow_width;
    u32 value_156;
    u8 bytes_160[2];
    u8 raw_162[2];
    u32 values_164[3];
};
static_assert(sizeof(skmd_bone) == 176);
extern const byte_swap_descriptor skmd_bone_descriptor;
extern const byte_swap_descriptor skmd_collision_box_descriptor;
extern const byte_swap_descriptor skmd_collision_triangle_descriptor;
extern const byte_swap_descriptor skmd_lod_header_descriptor;

// "complex collision boxes": ten u16; "complex collision tris": twelve u16, four u32.
struct skmd_collision_box {
    i16 minimum[3];
    i16 maximum[3];
    i16 first_child;
    i16 child_count;
    i16 values[2];
};
static_assert(sizeof(skmd_collision_box) == 20);
struct skmd_collision_triangle {
    i16 corners[3][3];
    u16 values_18[3];
    u32 values_24[4];
};
static_assert(sizeof(skmd_collision_triangle) == 40);

// "lod_header": six u16, then six run-time pointers (kept zero).
struct skmd_lod_header {
    u16 quad_vertex_count;
    u16 unused_2;
    u16 triangle_count;
    u16 weight_reference_count;
    u16 flags;
    u16 unused_10;
    u32 pointers[6];
};
static_assert(sizeof(skmd_lod_header) == 36);

constexpr u16 SKMD_LOD_PN_TRIANGLES = 0x1;

// A loaded block: the converted bytes and the places of its arrays, checked to
// lie inside it.
struct skmd_lod_view {
    const skmd_lod_header *header;
    const u16 *triangles;          // 3 × t
    const u16 *weights_per_bone;   // bone count
    const u16 *edge_collapse;      // indexed from a: entry v - a
    const u16 *min_vertices;       // t
    const u16 *weight_references;  // w
    const u8 *reference_counts;    // b
    const f32 *quad_vertices;      // 4 × q
};
struct skmd_block_view {
    const skmd_block_header *header;
    const skmd_bone *bones;
    const f32 *uv;
    const skmd_collision_box *boxes;
    const skmd_collision_triangle *triangles;
    const u16 *real_vertex_counts;  // entry n - lowest for vertex count n
    skmd_lod_view lods[MAXIMUM_SKELMODEL_LODS];
};

// "skeletal model" ('skmd', version 1, 350 definitions of 268 bytes).
extern definition_group skeletal_model_definitions;

// Hooks: start-up, new map, end of map.
void initialize_skelmodels();
void initialize_skelmodels_for_new_map();
void dispose_skelmodels();

// Reads and checks the model's blocks, through the read-ahead window when
// preloading; nonzero on success.
bool read_skelmodel_data(tag_handle handle, skeletal_model_definition *definition, bool preload);
i32 skelmodel_postprocess(definition_group *group, i16 index, tag_handle handle, void *definition);
// Marks what the model needs (its skins, attached models and local
// projectile groups); argument: a colour-variant list or 0.
void mark_skeletal_model_dependencies(i16 definition, i32 argument);

// A ready definition, none otherwise. Inline, like the lookups below it:
// every animated unit asks for its model's set at every tick.
inline skeletal_model_definition *get_skelmodel_definition(i16 index)
{
    if (!definition_is_ready(&skeletal_model_definitions, index)) return nullptr;
    return static_cast<skeletal_model_definition *>(get_definition(&skeletal_model_definitions, index));
}
// The loaded block, none when the definition is not ready or the block is not there.
const skmd_block_view *get_skelmodel_block(i16 definition, i16 block);
i16 get_skelmodel_block_count(i16 definition);
// The "skelanims" index of the model's animation set, -1 none.
inline i16 get_skelmodel_animation_set(i16 index)
{
    const skeletal_model_definition *definition = get_skelmodel_definition(index);
    return definition && definition->animations ? i16(definition->animations - 1) : i16(NONE);
}
// The number of animations of the model's set (0 without a set).
i32 get_skelmodel_animation_count(i16 definition);

// 2 to the power k, for k = -32..32.
f32 power_of_two(i32 k);

