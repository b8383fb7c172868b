// Collections: libraries of palette-indexed 2D shapes ('.256' tags), arranged
// into sequences of frames seen from one or more views, with their colour
// tables. The simulation reads sequence timing, extents and key points from
// here; the pictures and the shading tables built for the screen are
// render/collection_drawing's.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"
#include "foundation/tag_file_formats.h"

constexpr i32 MAXIMUM_COLLECTIONS = 256;
constexpr i32 MAXIMUM_COLOR_TABLES_PER_COLLECTION = 64;
constexpr i32 MAXIMUM_COLLECTION_RECORDS = 32767;
// A collection's added colour table: 64 shades or 5 shading-ramp rows of 512 bytes.
constexpr u32 COLLECTION_SHADING_ROW_SIZE = 512;
constexpr u32 COLLECTION_FULL_SHADING_TABLE_SIZE = 64 * COLLECTION_SHADING_ROW_SIZE;
constexpr u32 COLLECTION_RAMP_SHADING_TABLE_SIZE = 5 * COLLECTION_SHADING_ROW_SIZE;

enum : i32 {
    COLLECTION_COLOR_TABLES = 0,
    COLLECTION_HUE_CHANGES,
    COLLECTION_BITMAP_REFERENCES,
    COLLECTION_BITMAP_INSTANCES,
    COLLECTION_SEQUENCE_REFERENCES,
    COLLECTION_SHADOW_MAPS,
    COLLECTION_ARRAY_6,
    COLLECTION_ARRAY_7,
    NUMBER_OF_COLLECTION_ARRAYS
};

struct collection_data_descriptor {
    u32 count;
    u32 offset;
    u32 size;
    u32 pointer;  // run time: kept zero; the array's address is offset from the data block
};
static_assert(sizeof(collection_data_descriptor) == 16);

constexpr u32 COLLECTION_READY = 0x1;       // flags: fixed up
constexpr u32 COLLECTION_KEEP_COLOR_0 = 0x100;  // options

// "collection", 320 bytes, big-endian in the tag.
struct collection_definition {
    u32 flags;
    u32 options;
    u8 unused_8[56];
    collection_data_descriptor arrays[NUMBER_OF_COLLECTION_ARRAYS];
    i32 color_table_count;  // run time
    u32 color_tables;       // run time: side table in the module
    u8 unused_200[48];
    u32 data_offset;
    u32 data_size;
    u32 unused_256;
    u32 data;               // run time: side table in the module
    u8 unused_264[40];
    u8 unused_304[16];
};
static_assert(sizeof(collection_definition) == 320);
extern const byte_swap_descriptor collection_definition_descriptor;

constexpr u32 SEQUENCE_MIRRORED = 0x1;
constexpr u32 SEQUENCE_NO_ROTATION = 0x4;

// "sequence data", 64 bytes, followed in the data block by its frames.
struct sequence_data {
    u32 flags;
    u32 scale;               // the scale factor is this × 10, in 1/65536
    i16 view_count;
    i16 frame_count;
    i16 ticks_per_frame;     // at rate 1.0
    i16 key_frame;
    i16 loop_frame;          // where a forward wrap restarts
    i16 sound_indices[3];    // run time: first frame, key frame, end; -1 none
    u32 sound_tags[3];
    i16 transfer_state;
    i16 transfer_period;
    u32 sizes[3];            // 16.16
    i16 radius;              // computed from the sizes: world units at scale 256
    i16 lower_extent;
    i16 upper_extent;
    u8 unused_58[6];
};
static_assert(sizeof(sequence_data) == 64);

// "sequence frame data", 46 bytes, then one i16 bitmap instance index per view.
struct sequence_frame_data {
    i16 unused_0;
    i16 key_forward;   // computed: the frame's key point, world units at scale 256
    i16 key_lateral;
    i16 key_up;
    u8 unused_8[38];
};
static_assert(sizeof(sequence_frame_data) == 46);

constexpr i32 sequence_frame_size(i32 views) { return 46 + 2 * views; }

// Records of the data block, 128, 128, 64 and 128 bytes.
struct hue_change {
    char name[64];
    u16 unused_64[2];
    u8 color_mask[32];
    u16 unused_100;
    u16 centre_hue;
    u16 unused_104;
    u8 unused_106[6];
    u8 reserved[16];
};
static_assert(sizeof(hue_change) == 128);

struct bitmap_reference {
    char name[64];
    u32 offset;
    u32 size;
    u32 bitmap;  // run time: kept zero
    i16 width;
    i16 height;
    u8 raw_80[32];
    u8 reserved[16];
};
static_assert(sizeof(bitmap_reference) == 128);

constexpr u32 BITMAP_INSTANCE_MIRRORED = 0x1;
struct bitmap_instance {
    u32 flags;
    i16 unused_4[3];
    u8 unused_10[2];
    i16 origin[2];
    i16 top;
    i16 left;
    i16 right;
    i16 bottom;
    i16 key_point[2];
    i16 bitmap;  // bitmap reference index, -1 none
    u8 unused_30[18];
    u8 reserved[16];
};
static_assert(sizeof(bitmap_instance) == 64);

struct sequence_reference {
    char name[64];
    u32 offset;
    u32 size;
    u32 data;  // run time: kept zero
    u8 unused_76[36];
    u8 reserved[16];
};
static_assert(sizeof(sequence_reference) == 128);

// The records the content kit writes and the loader swaps, by label.
struct collection_record_layout {
    const char *label;
    i32 size;
    byte_swap_descriptor descriptor;
};
extern const collection_record_layout collection_record_layouts[];
extern const i32 collection_record_layout_count;

// "collection" ('.256', version 4, 256 definitions of 320 bytes).
extern definition_group collection_definitions;

// Hooks: start-up, new map, end of map.
void initialize_shapes();
void initialize_shapes_for_new_map(bool game_loaded);
void dispose_shapes();
// Whether start-up has run: the drawing's transparency tables are there from then on.
bool shapes_were_initialized();

// Allocates the collection's data block and reads it from the tag, through
// the read-ahead window when preloading; nonzero on success.
bool bootstrap_collection(tag_handle handle, collection_definition *definition, bool preload);
// Writes the collections' own preload records beside the map's preload list.
void save_collection_preload_data(tag map_tag, tag_handle preload_tag);

// A collection by tag, loaded and fixed up on first use; -1 when missing or
// not ready (0 and -1 are not looked up).
i16 get_collection(tag collection_tag);
const char *get_collection_name(i16 collection);
// The sequences of a loaded collection (0 for -1).
i16 get_collection_picture_count(i16 collection);
i16 get_collection_sequence_count(i16 collection);
// 1 for sequence -1 or one in range; reports and gives 0 otherwise (0 for collection -1).
i32 collection_sequence_valid(i16 collection, i16 sequence);
// The sequence record; none for a collection of -1 or without sequences (an
// index outside the sequences gives sequence 0).
sequence_data *get_collection_sequence(i16 collection, i16 sequence);
// The frame record of a sequence; none when the frame is outside its frames.
sequence_frame_data *get_sequence_frame_data(const sequence_data *data, i16 collection, i16 sequence, i16 frame);
// Kind 0: frames × views; 1: frames; 2: views; other kinds: 0.
i32 get_sequence_frame_count(i16 collection, i16 sequence, i16 kind);
// Bitmap reference index of (facing or -1, time), or -1; the out points may be none.
i16 get_sequence_frame(i16 collection, i16 sequence, i16 facing, i32 time, i16 origin[2], i16 key_point[2]);
void copy_sequence_attributes(i16 collection, i16 from_sequence, i16 to_sequence);
// The reference of a sequence (sequence 0 for one out of range); none without sequences.
const sequence_reference *get_sequence_reference(i16 collection, i16 sequence);
const bitmap_instance *get_bitmap_instance(i16 collection, i16 instance);
// Deletes the definition; its data goes with the last one.
void unload_collection(i16 collection);

// The number of a further colour table of the collection (0 for the plain
// colours once one exists), or -1 when 64 are there or none can be allocated.
// Kind 0 is 64 shades, another kind the five shading-ramp rows; the drawing
// fills it (a and b go to its rows).
i16 add_collection_color_table(i16 collection, const void *hue_colors, i16 kind, i32 a, i32 b);
// The number of colour tables of a loaded collection, -1 for one not loaded.
i32 get_collection_color_table_count(i16 collection);
// Table n of a loaded collection; none when n is out of range.
u8 *get_collection_color_table_block(i16 collection, i16 table);
// The stored colour table ("color table") of a loaded collection, fixed up
// or not; none without one.
const u8 *get_loaded_collection_colors(i16 collection);
// The collection's colour table as stored ("color table"), none without one
// or before the collection is fixed up.
const void *get_collection_color_table(i16 collection, i32 unused);
// The bitmap references of a fixed-up collection (0 for another), and the
// stored picture of one in the collection's data block, with its size; none
// for an index out of range or a collection not fixed up.
i16 get_collection_bitmap_count(i16 collection);
u8 *get_collection_bitmap_data(i16 collection, i16 bitmap_index, u32 *size);
// Without the drawing's hook at the fix-up the pictures stay as stored until
// the drawing first reads one: true once for such a collection (until its
// data is read again), when the caller swaps them all.
bool claim_collection_pictures(i16 collection);

// One shading-ramp slot (0..4): kind, value and colour (red, green, blue, flags).
struct shading_ramp {
    i16 kind;
    u16 value;
    u16 color[4];
};
void set_shading_ramp(i16 slot, i16 kind, u16 value, const u16 color[4]);
const shading_ramp *get_shading_ramp(i16 slot);
