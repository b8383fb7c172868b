/*
 * Describes the collection tag's layout to the tag system and keeps the five shading ramps that
 * the shading tables are built from. The lookups answer as if no collection existed, with NONE,
 * zero counts or null pointers, so callers take their paths for a missing collection.
 */
#include "render/collections.h"

// Interface step: the records and calls are final, the bodies the least the
// simulation counts on until the loader lands.

static constexpr byte_swap_code collection_definition_codes[] = {
    BYTE_SWAP_GROUP, 1,
    BYTE_SWAP_4, BYTE_SWAP_4, 56,
    BYTE_SWAP_GROUP, NUMBER_OF_COLLECTION_ARRAYS, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 4, BYTE_SWAP_END,
    BYTE_SWAP_4, 4, 48,
    BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 4, 40, 16,
    BYTE_SWAP_END};
// Ties the codes to the record at compile time: a change to the record that they no longer cover
// stops the build.
static_assert(byte_swap_descriptor_covers<collection_definition>(collection_definition_codes));
const byte_swap_descriptor collection_definition_descriptor = collection_definition_codes;

definition_group collection_definitions = {"collection", '.256', 4, 256, i16(sizeof(collection_definition)), nullptr,
    nullptr, nullptr, nullptr, collection_definition_descriptor};

static shading_ramp shading_ramps[5] = {
    {-1, 0, {0, 0, 0, 0}},
    {0, 224, {47840, 51772, 48495, 0}},
    {0, 192, {41942, 19005, 48495, 0}},
    {1, 128, {0, 0, 32768, 0}},
    {0, 192, {16962, 14906, 13107, 0}},
};

void initialize_shapes() {}
void initialize_shapes_for_new_map(bool) {}
void dispose_shapes() {}

bool bootstrap_collection(tag_handle, collection_definition *, bool) { return false; }
void save_collection_preload_data(tag, tag_handle) {}

i16 get_collection(tag) { return NONE; }
const char *get_collection_name(i16) { return ""; }
i16 get_collection_picture_count(i16) { return 0; }
i16 get_collection_sequence_count(i16) { return 0; }
// Only the sequence NONE in a collection other than NONE passes: (3, NONE) gives 1, while (3, 0)
// and (NONE, NONE) give 0.
i32 collection_sequence_valid(i16 collection, i16 sequence) { return collection != NONE && sequence == NONE; }
sequence_data *get_collection_sequence(i16, i16) { return nullptr; }
sequence_frame_data *get_sequence_frame_data(const sequence_data *, i16, i16, i16) { return nullptr; }
i32 get_sequence_frame_count(i16, i16, i16) { return 0; }
i16 get_sequence_frame(i16, i16, i16, i32, i16[2], i16[2]) { return NONE; }
void copy_sequence_attributes(i16, i16, i16) {}
i16 add_collection_color_table(i16, const void *, i16, i32, i32) { return NONE; }
const u8 *get_collection_shading_table(i16, i16, i16) { return nullptr; }

void set_shading_ramp(i16 slot, i16 kind, u16 value, const u16 color[4])
{
    // A slot outside 0 to 4 is ignored. The four colour values are copied, so the caller's array
    // need not outlive the call.
    if (slot < 0 || slot >= i16(count_of(shading_ramps))) return;
    shading_ramps[slot].kind = kind;
    shading_ramps[slot].value = value;
    for (i32 i = 0; i < 4; i++) shading_ramps[slot].color[i] = color[i];
}

const shading_ramp *get_shading_ramp(i16 slot)
{
    // The pointer leads into the live table, so a later set_shading_ramp shows through it; shading
    // rows already built keep their old pixels until they are filled again.
    return slot >= 0 && slot < i16(count_of(shading_ramps)) ? &shading_ramps[slot] : nullptr;
}
