/*
 * Loads '.256' collections and answers questions about their sequences, bitmaps and colour tables.
 * The postprocess reads a collection's data block, checks it while it is still big-endian and
 * keeps it in a side record; the first get_collection then swaps the records in place, computes
 * the sequence geometry and sets COLLECTION_READY. Sequence and bitmap lookups by collection index
 * fail until that flag is set, while adding a colour table needs only the loaded block. Offsets in
 * the records count from the start of the block, and the pointers handed out point into it, so
 * they die with it. Filling shading tables is left to a hook.
 */
#include "world/collections.h"

#include <cstring>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "foundation/heap_sort.h"
#include "foundation/maths.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "core/simulation_hooks.h"
#include "world/collection_references.h"

static const char *const SOURCE = "collections";

// In these descriptors a plain number such as 56 stands for that many bytes left as they are, and
// a group repeats its codes the given number of times.
static constexpr byte_swap_code collection_definition_codes[] = {
    BYTE_SWAP_GROUP, 1,
    BYTE_SWAP_4, BYTE_SWAP_4, 56,
    BYTE_SWAP_GROUP, NUMBER_OF_COLLECTION_ARRAYS, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 4, BYTE_SWAP_END,
    BYTE_SWAP_4, 4, 48,
    BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 4, 40, 16,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<collection_definition>(collection_definition_codes));
const byte_swap_descriptor collection_definition_descriptor = collection_definition_codes;

static i32 convert_collection_definition(definition_group *, tag_handle, i32 stored_version, const void *, void *);
static i32 collection_postprocess(definition_group *, i16 index, tag_handle handle, void *definition);

definition_group collection_definitions = {"collection", '.256', 4, MAXIMUM_COLLECTIONS,
    i16(sizeof(collection_definition)), nullptr, collection_postprocess, convert_collection_definition, nullptr,
    collection_definition_descriptor};

// Record layouts of the data block, as stored (big-endian).
static constexpr byte_swap_code hue_change_codes[] = {
    BYTE_SWAP_GROUP, 1, 64, BYTE_SWAP_2, BYTE_SWAP_2, 32, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, 6, 16, BYTE_SWAP_END};
static constexpr byte_swap_code bitmap_reference_codes[] = {
    BYTE_SWAP_GROUP, 1, 64, BYTE_SWAP_4, BYTE_SWAP_4, 4, BYTE_SWAP_2, BYTE_SWAP_2, 32, 16, BYTE_SWAP_END};
static constexpr byte_swap_code bitmap_instance_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, 2,
    BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, 18, 16, BYTE_SWAP_END};
static constexpr byte_swap_code sequence_reference_codes[] = {
    BYTE_SWAP_GROUP, 1, 64, BYTE_SWAP_4, BYTE_SWAP_4, 4, 36, 16, BYTE_SWAP_END};
// The view and frame counts are the two-byte fields at bytes 8 and 10. check_collection_data reads
// them there by number, before any swap, so moving them means changing it too.
static constexpr byte_swap_code sequence_data_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4,
    BYTE_SWAP_GROUP, 8, BYTE_SWAP_2, BYTE_SWAP_END,
    BYTE_SWAP_GROUP, 3, BYTE_SWAP_4, BYTE_SWAP_END,
    BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_GROUP, 3, BYTE_SWAP_4, BYTE_SWAP_END,
    BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, 6, BYTE_SWAP_END};
// Covers only the fixed 46 bytes of a frame. The bitmap instance indexes that follow, one per
// view, vary in number and are swapped separately in fix_up_collection.
static constexpr byte_swap_code sequence_frame_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, 38, BYTE_SWAP_END};
static constexpr byte_swap_code shadow_map_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, 2, 16, BYTE_SWAP_END};

static_assert(byte_swap_descriptor_covers<hue_change>(hue_change_codes));
static_assert(byte_swap_descriptor_covers<bitmap_reference>(bitmap_reference_codes));
static_assert(byte_swap_descriptor_covers<bitmap_instance>(bitmap_instance_codes));
static_assert(byte_swap_descriptor_covers<sequence_reference>(sequence_reference_codes));
static_assert(byte_swap_descriptor_covers<sequence_data>(sequence_data_codes));
static_assert(byte_swap_descriptor_covers<sequence_frame_data>(sequence_frame_codes));
// Shadow maps have no struct here, so the descriptor is held to the literal 32 bytes that the
// layout table and the fix-up use.
static_assert(byte_swap_descriptor_size(shadow_map_codes) == 32);

const collection_record_layout collection_record_layouts[] = {
    {"hue change", sizeof(hue_change), hue_change_codes},
    {"bitmap reference", sizeof(bitmap_reference), bitmap_reference_codes},
    {"bitmap instance", sizeof(bitmap_instance), bitmap_instance_codes},
    {"sequence reference", sizeof(sequence_reference), sequence_reference_codes},
    {"sequence data", sizeof(sequence_data), sequence_data_codes},
    {"sequence frame data", sizeof(sequence_frame_data), sequence_frame_codes},
    {"shadow map", 32, shadow_map_codes},
};
const i32 collection_record_layout_count = i32(count_of(collection_record_layouts));

// What the module keeps beside each definition: the data block and the
// colour tables. Never stored in the definition, which may be written out.
struct collection_side {
    // Owned by this module. It is set only after the block has passed check_collection_data, so a
    // non-null pointer is what marks a collection as loaded.
    u8 *data;
    u32 data_size;
    // Set by the postprocess after it has zeroed the definition's table count; until then
    // add_collection_color_table refuses to add.
    bool tables_ready;
    bool pictures_claimed;  // the drawing has swapped the stored pictures
    // Owned allocations. Entry n is the table whose number add_collection_color_table returned as
    // n.
    u8 *tables[MAXIMUM_COLOR_TABLES_PER_COLLECTION];
};
static collection_side sides[MAXIMUM_COLLECTIONS];

// True from initialize_shapes_for_new_map until dispose_shapes, which does nothing while it is
// false.
static bool shapes_valid = false;
static bool shapes_initialized = false;

// The colour tables as the software drawing reads them: the stored colours
// in a byte-swapped header and its colours.
static constexpr byte_swap_code color_table_header_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 20, BYTE_SWAP_END};
static constexpr byte_swap_code rgb_color_codes[] = {BYTE_SWAP_GROUP, 4, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_size(color_table_header_codes) == 32);
static_assert(byte_swap_descriptor_size(rgb_color_codes) == 8);

static shading_ramp shading_ramps[5] = {
    {-1, 0, {0, 0, 0, 0}},
    {0, 224, {47840, 51772, 48495, 0}},
    {0, 192, {41942, 19005, 48495, 0}},
    {1, 128, {0, 0, 32768, 0}},
    {0, 192, {16962, 14906, 13107, 0}},
};

// These build values from single bytes, so the checker can read the big-endian block on a host of
// either byte order, before anything has been swapped.
static u16 be16(const u8 *p) { return u16(p[0] << 8 | p[1]); }
static u32 be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

static collection_definition *definition_of(i16 collection)
{
    return static_cast<collection_definition *>(get_definition(&collection_definitions, collection));
}

// A collection whose data block is there and checked; none otherwise.
static collection_definition *loaded_collection(i16 collection)
{
    // The range test has to come first, because the index goes straight into sides. It also lets
    // callers pass NONE and get null back.
    if (collection < 0 || collection >= MAXIMUM_COLLECTIONS) return nullptr;
    if (!definition_is_ready(&collection_definitions, collection) || !sides[collection].data) return nullptr;
    return definition_of(collection);
}

// Needs a loaded block: the offset is added without a test, relying on check_collection_data
// having accepted it.
static u8 *array_base(i16 collection, const collection_definition *definition, i32 array)
{
    return sides[collection].data + definition->arrays[array].offset;
}

static i32 array_count(const collection_definition *definition, i32 array)
{
    return i32(definition->arrays[array].count);
}

// ---- version and postprocess ----

static i32 convert_collection_definition(definition_group *, tag_handle, i32 stored_version, const void *,
    void *definition)
{
    // The record itself never changed: only whether an older one is taken.
    const collection_definition *record = static_cast<const collection_definition *>(definition);
    // Version 1 is taken as it is, and version 3 only when the record has COLLECTION_KEEP_COLOR_0
    // set. Another older version, such as 2, gives 0.
    return stored_version == 1 || (stored_version == 3 && (record->options & COLLECTION_KEEP_COLOR_0));
}

// Releases the block and the shading tables of one slot and resets its side record. Pointers are
// cleared as they go, so a second call, or one on a slot that never loaded, does nothing more. The
// definition's own table count isn't touched here.
static void free_collection_data(i16 collection)
{
    collection_side *side = &sides[collection];
    for (u8 *&table : side->tables) {
        if (table) dispose_pointer(table);
        table = nullptr;
    }
    if (side->data) dispose_pointer(side->data);
    side->data = nullptr;
    side->data_size = 0;
    side->tables_ready = false;
    side->pictures_claimed = false;
}

// Testing the offset before subtracting keeps block_size - offset from wrapping. With a block of
// 100 bytes, offset 96 and size 8 are refused, since only 4 bytes remain; size 4 would pass.
static bool region_inside(u64 offset, u64 size, u64 block_size, u32 alignment)
{
    return offset % alignment == 0 && offset <= block_size && size <= block_size - offset;
}

// Bytes per record, in the order of the definition's arrays. A 0 means the stored byte size is
// used for the check instead of count times record size. The checker and the fix-up repeat these
// sizes as plain numbers, so a changed layout has to change in all of them.
static constexpr i32 array_record_sizes[NUMBER_OF_COLLECTION_ARRAYS] = {0, 128, 128, 64, 128, 32, 0, 0};

// Everything the fix-up will walk must lie inside the block, aligned, with
// counts and indices in range: the block comes from a file.
static bool check_collection_data(const collection_definition *definition, const u8 *data, u32 size,
    const char *name)
{
    auto refuse = [name](const char *what) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "%s collection is corrupted (%s).", name, what);
        return false;
    };
    for (i32 k = 0; k < NUMBER_OF_COLLECTION_ARRAYS; k++) {
        const collection_data_descriptor &array = definition->arrays[k];
        if (array.count > MAXIMUM_COLLECTION_RECORDS) return refuse("array count");
        u64 bytes = k == COLLECTION_COLOR_TABLES || array_record_sizes[k] == 0 ? (array.count ? array.size : 0)
                                                                           : u64(array.count) * u64(array_record_sizes[k]);
        // Arrays before COLLECTION_ARRAY_6 must have a good offset even when empty, because the
        // fix-up takes the address of arrays such as the hue changes without looking at their
        // count. Later ones are checked only when they hold something.
        if ((array.count || k < COLLECTION_ARRAY_6) && !region_inside(array.offset, bytes, size, 4))
            return refuse("array outside the block");
    }
    const collection_data_descriptor &tables = definition->arrays[COLLECTION_COLOR_TABLES];
    if (tables.count) {
        // The 32-byte header has to be inside the block before the colour count can be read from
        // it; only then is the full length known. With the most colours allowed that is 32 + 8 *
        // 256 = 2080 bytes.
        if (!region_inside(tables.offset, 32, size, 4)) return refuse("colour table");
        u32 colors = be32(data + tables.offset);
        if (colors > 256 || !region_inside(tables.offset, 32 + 8 * u64(colors), size, 4))
            return refuse("colour table");
    }

    // Every record is swapped in place once: regions that overlap (two
    // references to one sequence, an array over another) would be swapped twice.
    std::vector<std::pair<u64, u64>> regions;
    // Empty regions are left out: one lying in the middle of another record would otherwise count
    // as an overlap, although nothing in it gets swapped.
    auto add_region = [&regions](u64 offset, u64 bytes) {
        if (bytes) regions.push_back({offset, offset + bytes});
    };
    // The colour count can be read again here without a test because the checks above have already
    // bounded it and its header.
    for (i32 k = 0; k < COLLECTION_ARRAY_6; k++) {
        const collection_data_descriptor &array = definition->arrays[k];
        add_region(array.offset, k == COLLECTION_COLOR_TABLES
                                     ? (array.count ? 32 + 8 * u64(be32(data + array.offset)) : 0)
                                     : u64(array.count) * u64(array_record_sizes[k]));
    }

    const i32 references = i32(definition->arrays[COLLECTION_BITMAP_REFERENCES].count);
    const i32 instances = i32(definition->arrays[COLLECTION_BITMAP_INSTANCES].count);
    const u8 *reference_base = data + definition->arrays[COLLECTION_BITMAP_REFERENCES].offset;
    for (i32 i = 0; i < references; i++) {
        // Bytes 64 and 68 of a bitmap reference, right after its name, hold the picture's offset
        // and size. The pictures join the overlap test too, as they are swapped in place by other
        // code.
        const u8 *reference = reference_base + 128 * i;
        if (!region_inside(be32(reference + 64), be32(reference + 68), size, 4) || be32(reference + 68) < 52)
            return refuse("bitmap");
        add_region(be32(reference + 64), be32(reference + 68));
    }
    const u8 *instance_base = data + definition->arrays[COLLECTION_BITMAP_INSTANCES].offset;
    for (i32 i = 0; i < instances; i++) {
        // Byte 28 is the instance's bitmap index: 4 + 4 * 2 + 8 * 2 bytes come before it. NONE is
        // accepted and means the instance has no bitmap.
        i16 reference = i16(be16(instance_base + 64 * i + 28));
        if (reference != NONE && (reference < 0 || reference >= references)) return refuse("bitmap reference index");
    }
    const u8 *sequence_base = data + definition->arrays[COLLECTION_SEQUENCE_REFERENCES].offset;
    const i32 sequences = i32(definition->arrays[COLLECTION_SEQUENCE_REFERENCES].count);
    for (i32 i = 0; i < sequences; i++) {
        u32 offset = be32(sequence_base + 128 * i + 64);
        // The first 64 bytes must fit before the counts inside them are read; the length including
        // the frames is tested once the counts are known.
        if (!region_inside(offset, 64, size, 4)) return refuse("sequence");
        const u8 *sequence = data + offset;
        i16 views = i16(be16(sequence + 8)), frames = i16(be16(sequence + 10));
        // A sequence without views or frames is allowed. Only its 64-byte head is swapped later,
        // so only that much is claimed for the overlap test.
        if (views < 1 || frames < 1) {
            add_region(offset, 64);
            continue;
        }
        u64 bytes = 64 + u64(frames) * u64(sequence_frame_size(views));
        if (!region_inside(offset, bytes, size, 4)) return refuse("sequence frames");
        add_region(offset, bytes);
        for (i32 f = 0; f < frames; f++) {
            // The view indexes start 46 bytes into each frame. NONE marks a view without an
            // instance; another value must name an existing one.
            const u8 *indices = sequence + 64 + i64(f) * sequence_frame_size(views) + 46;
            for (i32 v = 0; v < views; v++) {
                i16 instance = i16(be16(indices + 2 * v));
                if (instance != NONE && (instance < 0 || instance >= instances)) return refuse("bitmap instance index");
            }
        }
    }
    // Sorted by start, then end, so comparing neighbours is enough to find an overlap. Regions 0
    // to 32 and 32 to 160 only touch and pass; 0 to 32 and 28 to 92 are refused because 28 is
    // below 32.
    heap_sort(regions.data(), i32(regions.size()), i32(sizeof(regions[0])), [](const void *a, const void *b) -> i32 {
        const auto &x = *static_cast<const std::pair<u64, u64> *>(a), &y = *static_cast<const std::pair<u64, u64> *>(b);
        return x < y ? -1 : y < x ? 1 : 0;
    });
    for (std::size_t i = 1; i < regions.size(); i++)
        if (regions[i].first < regions[i - 1].second) return refuse("records overlap");
    return true;
}

// Reads and checks the data block of a definition whose header is already in host order, and
// returns true only once the block is stored. A refusal before the old block is freed leaves that
// block in place; a later failure leaves the collection without one.
bool bootstrap_collection(tag_handle handle, collection_definition *definition, bool preload)
{
    i16 index = NONE;
    // The caller hands over the record and not its index, so the index is found by comparing
    // addresses. A record outside the group's slots is refused.
    for (i16 i = 0; i < collection_definitions.count; i++)
        if (definition_of(i) == definition) index = i;
    if (index == NONE) return false;
    const char *name = get_tag_name(handle);
    tag_info info;
    // A negative file size is ruled out before the casts to unsigned, and the remaining length is
    // compared by subtraction, so a huge offset plus size can't wrap round and pass.
    if (!get_tag_info(handle, &info) || info.size < 0 || definition->data_offset > u32(info.size) ||
        definition->data_size > u32(info.size) - definition->data_offset) {
        report_error(error_file_read, SOURCE, __LINE__, "failed to bootstrap %s collection.", name);
        return false;
    }
    free_collection_data(index);
    u32 size = definition->data_size;
    // An empty block still gets one byte, because a null data pointer would make the collection
    // count as not loaded.
    u8 *data = static_cast<u8 *>(allocate_pointer(size ? size : 1));
    if (!data) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for %s collection.", i32(size),
            name);
        return false;
    }
    bool read = size == 0 || (preload ? tag_file_read_ahead(handle, definition->data_offset, size, data)
                                      : tag_file_read(handle, definition->data_offset, size, data));
    if (!read) {
        dispose_pointer(data);
        report_error(error_file_read, SOURCE, __LINE__, "failed to bootstrap %s collection.", name);
        return false;
    }
    if (!check_collection_data(definition, data, size, name)) {
        dispose_pointer(data);
        return false;
    }
    // Stored last: until here the local pointer owns the block and each failure path frees it, so
    // loaded_collection can't hand out a block that was refused.
    sides[index].data = data;
    sides[index].data_size = size;
    return true;
}

static i32 collection_postprocess(definition_group *group, i16 index, tag_handle handle, void *record)
{
    collection_definition *definition = static_cast<collection_definition *>(record);
    // Cleared so that the next get_collection runs the fix-up; a flag carried in with the record
    // would make big-endian records look finished.
    definition->flags &= ~COLLECTION_READY;
    // A preloaded collection that still has its block keeps it. In the other cases the block is
    // read now, and a failure makes the postprocess fail as well.
    if (!(group->definition_flags[index] & DEFINITION_PRELOADED) || !sides[index].data) {
        if (!bootstrap_collection(handle, definition, false)) return 0;
    }
    // Table numbers start again from 0 with each postprocess. The count is reset before tables are
    // allowed, since it decides the next number.
    definition->color_table_count = 0;
    sides[index].tables_ready = true;
    return 1;
}

// ---- fix-up and geometry ----

static i16 lookup_in_group(tag group_tag, tag subgroup_tag)
{
    // Both NONE_TAG and 0 stand for no tag. An unregistered group, a group with a negative count
    // and a definition that isn't ready give NONE as well, so callers can't tell these cases
    // apart.
    if (subgroup_tag == NONE_TAG || subgroup_tag == 0) return NONE;
    definition_group *group = find_definition_group(group_tag);
    if (!group || group->count < 0) return NONE;
    i16 index = get_definition_index(group, subgroup_tag);
    return definition_is_ready(group, index) ? index : NONE;
}

// Ends the name in its last byte before walking it, since a stored name may fill the whole field;
// of 64 bytes at most 63 characters survive. Only the letters A to Z change.
static void lower_case_name(char *name, i32 size)
{
    name[size - 1] = 0;
    for (i32 i = 0; i < size && name[i]; i++)
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = char(name[i] - 'A' + 'a');
}

// Swaps the block's records in place, so it must run once per loaded block; get_collection guards
// that with COLLECTION_READY. The arrays of references are swapped first, because their offsets
// lead to the sequences and pictures handled afterwards.
static void fix_up_collection(i16 collection, collection_definition *definition)
{
    const char *name = get_collection_name(collection);
    if (array_count(definition, COLLECTION_COLOR_TABLES)) {
        u8 *table = array_base(collection, definition, COLLECTION_COLOR_TABLES);
        byte_swap_data("color table", table, 32, 1, color_table_header_codes);
        // The count is read after the header swap, in host order, and tells how many 8-byte
        // colours follow the 32-byte header.
        u32 colors;
        std::memcpy(&colors, table, 4);
        byte_swap_data("rgb color", table + 32, 8, i32(colors), rgb_color_codes);
        // Unless the collection asks to keep it, colour 0 is overwritten with zeros, whatever the
        // tag stored.
        if (!(definition->options & COLLECTION_KEEP_COLOR_0) && colors > 0) std::memset(table + 32, 0, 8);
    }
    byte_swap_data("hue change", array_base(collection, definition, COLLECTION_HUE_CHANGES), 128,
        array_count(definition, COLLECTION_HUE_CHANGES), hue_change_codes);
    byte_swap_data("sequence reference", array_base(collection, definition, COLLECTION_SEQUENCE_REFERENCES), 128,
        array_count(definition, COLLECTION_SEQUENCE_REFERENCES), sequence_reference_codes);
    byte_swap_data("bitmap instance", array_base(collection, definition, COLLECTION_BITMAP_INSTANCES), 64,
        array_count(definition, COLLECTION_BITMAP_INSTANCES), bitmap_instance_codes);
    byte_swap_data("bitmap reference", array_base(collection, definition, COLLECTION_BITMAP_REFERENCES), 128,
        array_count(definition, COLLECTION_BITMAP_REFERENCES), bitmap_reference_codes);
    byte_swap_data("shadow map", array_base(collection, definition, COLLECTION_SHADOW_MAPS), 32,
        array_count(definition, COLLECTION_SHADOW_MAPS), shadow_map_codes);

    sequence_reference *references =
        reinterpret_cast<sequence_reference *>(array_base(collection, definition, COLLECTION_SEQUENCE_REFERENCES));
    for (i32 i = 0; i < array_count(definition, COLLECTION_SEQUENCE_REFERENCES); i++) {
        sequence_reference *reference = &references[i];
        sequence_data *sequence = reinterpret_cast<sequence_data *>(sides[collection].data + reference->offset);
        byte_swap_data("sequence data", sequence, 64, 1, sequence_data_codes);
        // The same condition as in check_collection_data: where either count is below 1 no frames
        // were checked, so none may be walked.
        if (sequence->view_count >= 1 && sequence->frame_count >= 1) {
            u8 *frames = reinterpret_cast<u8 *>(sequence) + 64;
            for (i32 f = 0; f < sequence->frame_count; f++) {
                // Each frame is 46 fixed bytes and then one index per view, so it takes two swaps,
                // and the step to the next frame depends on the view count.
                u8 *frame = frames + i64(f) * sequence_frame_size(sequence->view_count);
                byte_swap_data("sequence frame data", frame, 46, 1, sequence_frame_codes);
                byte_swap_array("bitmap instance indexes", frame + 46, sequence->view_count, BYTE_SWAP_2);
            }
        }
        lower_case_name(reference->name, 64);
        for (i32 k = 0; k < 3; k++) {
            // Set to NONE first, so a sequence without a sound, or with one that can't be found,
            // never keeps an index from the file.
            sequence->sound_indices[k] = NONE;
            if (sequence->sound_tags[k] == NONE_TAG) continue;
            sequence->sound_indices[k] = lookup_in_group('soun', sequence->sound_tags[k]);
            definition_group *sounds = find_definition_group('soun');
            // Reported only when the sound group exists and its count isn't negative, so a program
            // that runs without sounds loads collections quietly. A missing sound doesn't stop the
            // fix-up.
            if (sequence->sound_indices[k] == NONE && sounds && sounds->count >= 0)
                report_error(error_data_missing, SOURCE, __LINE__, "failed to load sequence sound %s:%s:'%s'", name,
                    reference->name, tag_to_string(sequence->sound_tags[k]));
        }
    }
    // With the hook present the pictures are swapped below and marked as claimed, so
    // claim_collection_pictures later returns false and nobody swaps them a second time.
    const bool pictures_drawn = get_simulation_hooks().fix_up_collection_bitmap != nullptr;
    sides[collection].pictures_claimed = pictures_drawn;
    bitmap_reference *bitmaps =
        reinterpret_cast<bitmap_reference *>(array_base(collection, definition, COLLECTION_BITMAP_REFERENCES));
    for (i32 i = 0; i < array_count(definition, COLLECTION_BITMAP_REFERENCES); i++) {
        lower_case_name(bitmaps[i].name, 64);
        // The pictures themselves are the drawing's: it swaps them now, or,
        // in a program without it, they stay as stored until one is read
        // (claim_collection_pictures).
        if (pictures_drawn)
            run_hook(&simulation_hooks::fix_up_collection_bitmap,
                static_cast<void *>(sides[collection].data + bitmaps[i].offset), bitmaps[i].size);
    }
}

// Of n views, how many have pictures of their own when the sequence is mirrored: 8 views give 8 /
// 2 + 1 = 5, and 5 views give 3. One or two views are all their own.
static i32 count_unmirrored_views(i32 n) { return n < 3 ? n : n / 2 + 1; }
// The view whose picture is flipped to make view v. For three or more views it comes to n - v:
// with 8 views, view 5 takes 2 * 5 - 5 - 2 = 3, view 6 takes 2 and view 7 takes 1.
static i32 get_mirrored_view_source(i32 n, i32 v) { return 2 * count_unmirrored_views(n) - v - (n & 1 ? 1 : 2); }

// Values beyond the 16-bit range stick at -32768 or 32767; a plain cast could turn a large extent
// into a negative one.
static i16 clamp_i16(i64 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

// Derives world-scale extents and key points from the pixel data. It needs records already in host
// order, and it rewrites bitmap instances as it goes, so like the fix-up it runs once per load.
static void compute_sequence_geometry(i16 collection, collection_definition *definition)
{
    sequence_reference *references =
        reinterpret_cast<sequence_reference *>(array_base(collection, definition, COLLECTION_SEQUENCE_REFERENCES));
    bitmap_instance *instances =
        reinterpret_cast<bitmap_instance *>(array_base(collection, definition, COLLECTION_BITMAP_INSTANCES));
    const bitmap_reference *bitmaps =
        reinterpret_cast<const bitmap_reference *>(array_base(collection, definition, COLLECTION_BITMAP_REFERENCES));
    for (i32 i = 0; i < array_count(definition, COLLECTION_SEQUENCE_REFERENCES); i++) {
        sequence_data *sequence = reinterpret_cast<sequence_data *>(sides[collection].data + references[i].offset);
        // Scale factor with 16 fraction bits, ten times the stored scale. A scale of 65536 gives s
        // = 655360, so a size of 3 in the upper 16 bits becomes (3 * 655360) >> 16 = 30. The
        // products are 64-bit to leave room before the shift.
        const i64 s = i64(sequence->scale) * 10;
        // The two flags exclude each other, and mirroring wins.
        if ((sequence->flags & SEQUENCE_MIRRORED) && (sequence->flags & SEQUENCE_NO_ROTATION))
            sequence->flags &= ~SEQUENCE_NO_ROTATION;
        sequence->radius = clamp_i16((i64(i32(sequence->sizes[0]) >> 16) * s) >> 16);
        sequence->lower_extent = clamp_i16((i64(i32(sequence->sizes[1]) >> 16) * s) >> 16);
        sequence->upper_extent = clamp_i16((i64(i32(sequence->sizes[2]) >> 16) * s) >> 16);
        const i32 views = sequence->view_count, frames = sequence->frame_count;
        if (views < 1 || frames < 1) continue;
        const i32 unmirrored = count_unmirrored_views(views);
        for (i32 f = 0; f < frames; f++) {
            u8 *frame_bytes = reinterpret_cast<u8 *>(sequence) + 64 + i64(f) * sequence_frame_size(views);
            sequence_frame_data *frame = reinterpret_cast<sequence_frame_data *>(frame_bytes);
            i64 minimum_dx = 0, maximum_dx = 0, dx0 = 0, sum_dy = 0;
            bool first = true;
            for (i32 v = 0; v < views; v++) {
                i16 index;
                std::memcpy(&index, frame_bytes + 46 + 2 * v, 2);
                // Views without an instance are skipped and take no part in the spread computed
                // below.
                if (index < 0 || index >= array_count(definition, COLLECTION_BITMAP_INSTANCES)) continue;
                bitmap_instance *instance = &instances[index];
                bool mirrored_copy = false;
                // A mirrored view's instance is replaced by a copy of its source's with flag bit 0
                // flipped. The source is always a lower-numbered view, so it has already been
                // handled in this frame. Its key point is flipped further down, once the bitmap's
                // width is known.
                if (v >= unmirrored && (sequence->flags & SEQUENCE_MIRRORED)) {
                    i16 source_index;
                    std::memcpy(&source_index, frame_bytes + 46 + 2 * get_mirrored_view_source(views, v), 2);
                    if (source_index >= 0 && source_index < array_count(definition, COLLECTION_BITMAP_INSTANCES)) {
                        *instance = instances[source_index];
                        instance->flags ^= 1;
                        mirrored_copy = true;
                    }
                }
                if (instance->bitmap >= 0 && instance->bitmap < array_count(definition, COLLECTION_BITMAP_REFERENCES)) {
                    const bitmap_reference &bitmap = bitmaps[instance->bitmap];
                    // For a 40 by 60 bitmap with its origin at 10, 50 and s = 655360, top is 500,
                    // bottom -100, left -100 and right 300. The mirrored copy swaps the sides,
                    // giving left -300 and right 100, and moves a key point at x 12 to 28.
                    const i64 w = bitmap.width, h = bitmap.height, ox = instance->origin[0], oy = instance->origin[1];
                    instance->top = clamp_i16((oy * s) >> 16);
                    instance->bottom = clamp_i16(-((h * s - oy * s) >> 16));
                    if (mirrored_copy) {
                        instance->key_point[0] = clamp_i16(w - instance->key_point[0]);
                        instance->left = clamp_i16(-(((w - ox) * s) >> 16));
                        instance->right = clamp_i16((ox * s) >> 16);
                    } else {
                        instance->left = clamp_i16(-((ox * s) >> 16));
                        instance->right = clamp_i16(((w - ox) * s) >> 16);
                    }
                }
                i64 dx = i64(instance->key_point[0]) - instance->origin[0];
                // The first usable view seeds both bounds. Starting from 0 would widen the spread
                // whenever all offsets lie on the same side.
                if (first || dx < minimum_dx) minimum_dx = dx;
                if (first || dx > maximum_dx) maximum_dx = dx;
                if (v == 0) dx0 = dx;
                first = false;
                sum_dy += i64(instance->key_point[1]) - instance->origin[1];
            }
            // Over a full turn the key point's sideways offset swings across the circle it moves
            // on, so half the spread is taken as the radius. View 0's offset is one leg of a right
            // triangle and the forward distance the other: offsets from -5 to 5 with 3 in view 0
            // give the square root of 25 - 9, which is 4.
            const i64 r = (((maximum_dx * s) >> 16) - ((minimum_dx * s) >> 16)) / 2;
            const i64 d0 = (dx0 * s) >> 16;
            const i64 square = r * r - d0 * d0;
            // Rounding or uneven art can make the square negative, which gives 0. Large squares
            // are capped before the cast, which would otherwise drop their upper bits.
            frame->key_forward = clamp_i16(square <= 0 ? 0 : isqrt(square > 0xFFFFFFFFll ? 0xFFFFFFFFu : u32(square)));
            frame->key_lateral = clamp_i16(d0);
            // The mean vertical offset over the view count, with its sign turned. A sum of -24
            // over 8 views with s = 655360 gives 30.
            frame->key_up = clamp_i16(-(((sum_dy * s) / views) >> 16));
        }
    }
}

// ---- lookup ----

i16 get_collection(tag collection_tag)
{
    // The entry point that makes a collection usable: the first successful call for a loaded
    // collection does the fix-up and geometry, later ones only return the index. Code that skips
    // it finds the sequence and bitmap lookups empty.
    if (collection_tag == 0 || collection_tag == NONE_TAG || collection_definitions.count < 0) return NONE;
    i16 index = get_definition_index(&collection_definitions, collection_tag);
    collection_definition *definition = loaded_collection(index);
    if (!definition) return NONE;
    if (!(definition->flags & COLLECTION_READY)) {
        fix_up_collection(index, definition);
        compute_sequence_geometry(index, definition);
        // Set only after both steps, since fixed_collection takes the flag to mean that the
        // records are swapped and the geometry is filled in.
        definition->flags |= COLLECTION_READY;
    }
    return index;
}

// The gate for lookups that read records in host order: null while the block is missing or still
// as stored.
static collection_definition *fixed_collection(i16 collection)
{
    collection_definition *definition = loaded_collection(collection);
    return definition && (definition->flags & COLLECTION_READY) ? definition : nullptr;
}

// Gives an empty string when the group has no name for the index, so the result can go straight
// into an error message.
const char *get_collection_name(i16 collection)
{
    const char *name = get_definition_name(&collection_definitions, collection);
    return name ? name : "";
}

i16 get_collection_sequence_count(i16 collection)
{
    const collection_definition *definition = fixed_collection(collection);
    return definition ? i16(array_count(definition, COLLECTION_SEQUENCE_REFERENCES)) : 0;
}

// Pictures are counted as sequences here; the number of stored bitmaps comes from
// get_collection_bitmap_count.
i16 get_collection_picture_count(i16 collection)
{
    return get_collection_sequence_count(collection);
}

// NONE as the sequence counts as valid, so callers that need a real one must test for it
// themselves. NONE as the collection fails without a report. A collection that isn't fixed up has
// a count of 0, so each sequence number asked of it is reported as out of bounds.
i32 collection_sequence_valid(i16 collection, i16 sequence)
{
    if (collection == NONE) return 0;
    if (sequence == NONE) return 1;
    const i16 count = get_collection_sequence_count(collection);
    if (sequence >= 0 && sequence < count) return 1;
    report_error(error_array_bounds, SOURCE, __LINE__, "sequence #%d not in [#0,#%d) for \"%s\" collection", sequence,
        count, get_collection_name(collection));
    return 0;
}

// An index out of range falls back to sequence 0 instead of failing; null comes back only when the
// collection isn't ready or has no sequences. Use collection_sequence_valid where a wrong index
// has to be noticed.
const sequence_reference *get_sequence_reference(i16 collection, i16 sequence)
{
    collection_definition *definition = fixed_collection(collection);
    if (!definition) return nullptr;
    const i32 count = array_count(definition, COLLECTION_SEQUENCE_REFERENCES);
    if (count == 0) return nullptr;
    if (sequence < 0 || sequence >= count) sequence = 0;
    return reinterpret_cast<const sequence_reference *>(array_base(collection, definition,
               COLLECTION_SEQUENCE_REFERENCES)) + sequence;
}

// Follows the reference's offset into the block, with the same fallback to sequence 0. The result
// is the shared record itself, so a write through it is seen by later readers.
sequence_data *get_collection_sequence(i16 collection, i16 sequence)
{
    const sequence_reference *reference = get_sequence_reference(collection, sequence);
    return reference ? reinterpret_cast<sequence_data *>(sides[collection].data + reference->offset) : nullptr;
}

// Steps over the 64-byte head and the earlier frames. The two unnamed numbers aren't used, because
// the data pointer already says which sequence it is.
sequence_frame_data *get_sequence_frame_data(const sequence_data *data, i16, i16, i16 frame)
{
    if (!data || data->view_count < 1 || frame < 0 || frame >= data->frame_count) return nullptr;
    const u8 *bytes = reinterpret_cast<const u8 *>(data) + 64 + i64(frame) * sequence_frame_size(data->view_count);
    return reinterpret_cast<sequence_frame_data *>(const_cast<u8 *>(bytes));
}

// For 8 views of 10 frames, kind 0 gives 80, kind 1 gives 10 and kind 2 gives 8; other kinds give
// 0. Negative counts are taken as 0.
i32 get_sequence_frame_count(i16 collection, i16 sequence, i16 kind)
{
    const sequence_data *data = get_collection_sequence(collection, sequence);
    if (!data) return 0;
    const i32 frames = data->frame_count > 0 ? data->frame_count : 0, views = data->view_count > 0 ? data->view_count : 0;
    switch (kind) {
    case 0: return frames * views;
    case 1: return frames;
    case 2: return views;
    default: return 0;
    }
}

const bitmap_instance *get_bitmap_instance(i16 collection, i16 instance)
{
    collection_definition *definition = fixed_collection(collection);
    if (!definition || instance < 0 || instance >= array_count(definition, COLLECTION_BITMAP_INSTANCES)) return nullptr;
    return reinterpret_cast<const bitmap_instance *>(array_base(collection, definition, COLLECTION_BITMAP_INSTANCES)) +
           instance;
}

// Returns the index of the bitmap to show, not a frame number. The origin and key point are
// optional and are written only after the instance has been found, so they keep their old values
// on an earlier failure.
i16 get_sequence_frame(i16 collection, i16 sequence, i16 facing, i32 time, i16 origin[2], i16 key_point[2])
{
    // NONE is refused before the call because collection_sequence_valid accepts it as a sequence.
    if (collection == NONE || sequence == NONE || !collection_sequence_valid(collection, sequence)) return NONE;
    const sequence_data *data = get_collection_sequence(collection, sequence);
    if (!data || data->frame_count < 1 || data->view_count < 1) return NONE;
    const i32 frames = data->frame_count, views = data->view_count;
    i32 view, frame;
    if (facing == NONE) {
        if (time < 0) return NONE;
        // Without a facing, time runs through the frames of view 0, then those of view 1 and so
        // on, and wraps at the end. With 10 frames and 8 views, time 25 is view 2, frame 5.
        i32 t = time % (frames * views);
        view = t / frames;
        frame = t % frames;
    } else {
        if (time < 0 || facing < 0) return NONE;
        // With a facing, time only picks the frame and the facing wraps round the views: of 10
        // frames and 8 views, time 25 and facing 9 give frame 5 of view 1.
        frame = time % frames;
        view = facing % views;
    }
    const u8 *frame_bytes = reinterpret_cast<const u8 *>(get_sequence_frame_data(data, collection, sequence, i16(frame)));
    i16 index;
    std::memcpy(&index, frame_bytes + 46 + 2 * view, 2);
    const bitmap_instance *instance = get_bitmap_instance(collection, index);
    if (!instance) return NONE;
    if (origin) origin[0] = instance->origin[0], origin[1] = instance->origin[1];
    if (key_point) key_point[0] = instance->key_point[0], key_point[1] = instance->key_point[1];
    return instance->bitmap;
}

// Copies the stored sizes and the extents already computed from them. The scale isn't copied, so
// the target's extents keep the source's scaling.
void copy_sequence_attributes(i16 collection, i16 from_sequence, i16 to_sequence)
{
    if (from_sequence == NONE || to_sequence == NONE) return;
    const sequence_data *from = get_collection_sequence(collection, from_sequence);
    sequence_data *to = get_collection_sequence(collection, to_sequence);
    // Different numbers can lead to one record, since get_collection_sequence turns those out of
    // range into sequence 0.
    if (!from || !to || from == to) return;
    for (i32 k = 0; k < 3; k++) to->sizes[k] = from->sizes[k];
    to->radius = from->radius;
    to->lower_extent = from->lower_extent;
    to->upper_extent = from->upper_extent;
}

// ---- colour tables ----

i16 add_collection_color_table(i16 collection, const void *hue_colors, i16 kind, i32 a, i32 b)
{
    collection_definition *definition = loaded_collection(collection);
    if (!definition || !sides[collection].tables_ready) return NONE;
    const char *name = get_collection_name(collection);
    // A request without hue colours shares table 0 once the collection has a table, so it takes up
    // a new slot only when it is the first.
    if (!hue_colors && definition->color_table_count > 0) return 0;
    if (definition->color_table_count >= MAXIMUM_COLOR_TABLES_PER_COLLECTION) {
        report_error(error_array_full, SOURCE, __LINE__, "can't add more than #%d color tables (%s collection).",
            MAXIMUM_COLOR_TABLES_PER_COLLECTION, name);
        return NONE;
    }
    const u32 size = kind == 0 ? COLLECTION_FULL_SHADING_TABLE_SIZE : COLLECTION_RAMP_SHADING_TABLE_SIZE;
    u8 *table = static_cast<u8 *>(allocate_pointer(size));
    if (!table) {
        report_error(error_out_of_memory, SOURCE, __LINE__,
            "couldn't allocate #%d bytes for shading table #%d of %s collection.", i32(size),
            definition->color_table_count, name);
        return NONE;
    }
    // Zeroed so that the table has defined contents even when no hook fills it.
    std::memset(table, 0, size);
    const i16 number = i16(definition->color_table_count);
    // The table is stored and counted before the hook runs, so the hook can already find it by its
    // number.
    sides[collection].tables[number] = table;
    definition->color_table_count++;
    // What the table holds is the drawing's: the tick only keeps its number.
    run_hook(&simulation_hooks::fill_collection_shading_table, collection, table, kind, hue_colors, a, b);
    return number;
}

// NONE means the collection isn't loaded, which differs from a loaded one with 0 tables.
i32 get_collection_color_table_count(i16 collection)
{
    const collection_definition *definition = loaded_collection(collection);
    return definition ? definition->color_table_count : NONE;
}

u8 *get_collection_color_table_block(i16 collection, i16 table)
{
    const collection_definition *definition = loaded_collection(collection);
    if (!definition || table < 0 || table >= definition->color_table_count) return nullptr;
    return sides[collection].tables[table];
}

// Needs only a loaded block, so the byte order depends on the moment: big-endian as stored before
// the first get_collection, host order after it. get_collection_color_table returns the same
// address but waits for the fix-up.
const u8 *get_loaded_collection_colors(i16 collection)
{
    const collection_definition *definition = loaded_collection(collection);
    return definition && array_count(definition, COLLECTION_COLOR_TABLES)
               ? array_base(collection, definition, COLLECTION_COLOR_TABLES)
               : nullptr;
}

i16 get_collection_bitmap_count(i16 collection)
{
    const collection_definition *definition = fixed_collection(collection);
    return definition ? i16(array_count(definition, COLLECTION_BITMAP_REFERENCES)) : 0;
}

// The size is zeroed first, so a caller that gets null also reads a size of 0. The picture may
// still be as stored when no hook swapped it; claim_collection_pictures tells who has to do that.
u8 *get_collection_bitmap_data(i16 collection, i16 bitmap_index, u32 *size)
{
    if (size) *size = 0;
    collection_definition *definition = fixed_collection(collection);
    if (!definition || bitmap_index < 0 || bitmap_index >= array_count(definition, COLLECTION_BITMAP_REFERENCES))
        return nullptr;
    const bitmap_reference *reference =
        reinterpret_cast<const bitmap_reference *>(array_base(collection, definition, COLLECTION_BITMAP_REFERENCES)) +
        bitmap_index;
    if (size) *size = reference->size;
    return sides[collection].data + reference->offset;
}

// Returns true once per loaded block at most, and only if the fix-up had no hook to swap the
// pictures. The caller that gets true takes on swapping them all.
bool claim_collection_pictures(i16 collection)
{
    if (!fixed_collection(collection) || sides[collection].pictures_claimed) return false;
    sides[collection].pictures_claimed = true;
    return true;
}

// A slot outside the table is ignored without a report, matching the null that get_shading_ramp
// returns for it.
void set_shading_ramp(i16 slot, i16 kind, u16 value, const u16 color[4])
{
    if (slot < 0 || slot >= i16(count_of(shading_ramps))) return;
    shading_ramps[slot].kind = kind;
    shading_ramps[slot].value = value;
    for (i32 i = 0; i < 4; i++) shading_ramps[slot].color[i] = color[i];
}

const shading_ramp *get_shading_ramp(i16 slot)
{
    return slot >= 0 && slot < i16(count_of(shading_ramps)) ? &shading_ramps[slot] : nullptr;
}

// The second argument is ignored, so each table number gives the same stored colours, in host
// order, or null before the fix-up.
const void *get_collection_color_table(i16 collection, i32)
{
    const collection_definition *definition = fixed_collection(collection);
    return definition && array_count(definition, COLLECTION_COLOR_TABLES)
               ? array_base(collection, definition, COLLECTION_COLOR_TABLES)
               : nullptr;
}

// ---- lifecycle ----

void initialize_shapes()
{
    // Only allocates the two groups. The module isn't valid for use until
    // initialize_shapes_for_new_map has run.
    allocate_definitions(&collection_definitions);
    allocate_definitions(&collection_reference_definitions);
    shapes_initialized = true;
    shapes_valid = false;
}

bool shapes_were_initialized() { return shapes_initialized; }

void initialize_shapes_for_new_map(bool)
{
    // Collections come before the references, whose postprocess looks its collection up and adds
    // tables to it.
    make_definitions_valid(&collection_definitions);
    make_definitions_valid(&collection_reference_definitions);
    shapes_valid = true;
}

void unload_collection(i16 collection)
{
    if (!definition_of(collection)) return;
    // The block and tables go only when the definition was really deleted; a definition that stays
    // keeps its data.
    if (delete_definition(&collection_definitions, collection)) free_collection_data(collection);
}

// Frees the blocks of all slots and makes both groups invalid, but leaves shapes_initialized set,
// since the groups themselves aren't released here. A second call returns at once.
void dispose_shapes()
{
    if (!shapes_valid) return;
    for (i16 i = 0; i < MAXIMUM_COLLECTIONS; i++) free_collection_data(i);
    make_definitions_invalid(&collection_definitions);
    make_definitions_invalid(&collection_reference_definitions);
    shapes_valid = false;
}

void save_collection_preload_data(tag map_tag, tag_handle preload_tag)
{
    // Nothing adds bitmap preload records, so the list written is empty:
    // only the header's three fields change.
    (void)map_tag;
    struct {
        u32 fields[8];
    } header;
    if (!tag_file_read(preload_tag, 0, sizeof(header), &header)) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read header for preload data for map %s",
            tag_to_string(map_tag));
        return;
    }
    // The eight fields are swapped to host order for the arithmetic below and swapped back before
    // writing; leaving out either swap would spoil the sum or the file.
    byte_swap_array("preload", &header, 8, BYTE_SWAP_4);
    header.fields[4] = 0;
    // Computed from two stored fields: 32 and 96 in fields 1 and 2 put 128 here. Fields 0 to 3 and
    // 7 are written back unchanged.
    header.fields[5] = header.fields[1] + header.fields[2];
    header.fields[6] = 0;
    byte_swap_array("preload", &header, 8, BYTE_SWAP_4);
    tag_handle handle = preload_tag;
    if (!tag_file_write(&handle, 0, sizeof(header), &header))
        report_error(error_file_write, SOURCE, __LINE__, "couldn't write preload definition for map %s",
            tag_to_string(map_tag));
}
