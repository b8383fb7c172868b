/*
 * Tests how collections load and what the queries on them answer. Most tests build tag bytes from
 * source text, wrap them in a kit tag with a version number, mount it and look it up by its
 * four-character tag. get_collection then gives an index, or NONE when the tag is absent or its
 * data is refused, and the other queries take that index. The expected geometry is derived from
 * the source text, so a change to a size, scale, origin or key point there changes the numbers
 * here. The pending error outlives the call that raised it, so checks on it start with
 * clear_error.
 */
#include "render/collection_drawing.h"
#include "world/collections.h"

#include "foundation/errors.h"
#include "game/preloading.h"
#include "foundation/tag_files.h"
#include "dialogs/bitmaps.h"
#include "kit/data_kinds.h"
#include "support/collection_fixture.h"
#include "support/tag_folder.h"
#include "world/collection_references.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The fixture's two pictures (3 × 2 and 2 × 2), three instances and three
// sequences: one with 8 mirrored views, a plain two-frame one and an empty one.
std::string source_text()
{
    // The three bare instance lines bring the entries to six: 3, 4 and 5 are slots that loading
    // fills with mirrored copies. The first frame line names the entry for each of views 0 to 7,
    // so view 5 uses entry 3, view 6 entry 4 and view 7 entry 5. Other tests rely on these
    // positions, for example on 6 being the first instance index out of range.
    return "color 10 20 30\n"
           "color 40 50 60\n"
           "bitmap \"Wide\" \"a.pgm\"\n"
           "bitmap \"square\" \"b.pgm\"\n"
           "instance origin 1 1 key_point 3 0 bitmap 0\n"
           "instance origin 0 0 key_point 1 2 bitmap 1\n"
           "instance origin 2 0 key_point 2 2 bitmap 0 flags 0\n"
           "instance\n"
           "instance\n"
           "instance\n"
           "sequence \"Turning\" scale 13108 flags 5 ticks_per_frame 3 key_frame 1 loop_frame 0\n"
           "  sizes 0x20000 0xFFFF0000 0x30000 transfer_state 2 transfer_period 7\n"
           "frame 0 1 2 0 1 3 4 5\n"
           "sequence \"walk\" scale 6554\n"
           "frame 0\n"
           "frame 1\n"
           "sequence \"empty\"\n";
}

class CollectionsTest : public collection_folder_test {};

TEST_F(CollectionsTest, LoadsFixesUpAndComputesGeometry)
{
    std::vector<u8> data;
    ASSERT_TRUE(build(source_text(), &data));
    mount({make_kit_tag('.256', "shapes", data, 'shap', 4)});

    // Tag 0, NONE_TAG and a tag that is not mounted each give NONE, so a caller needs one check
    // for a failed lookup.
    EXPECT_EQ(get_collection(0), NONE);
    EXPECT_EQ(get_collection(NONE_TAG), NONE);
    EXPECT_EQ(get_collection('miss'), NONE);
    i16 c = get_collection('shap');
    ASSERT_NE(c, NONE);
    EXPECT_EQ(get_collection('shap'), c);
    EXPECT_EQ(get_collection_picture_count(c), 3);
    EXPECT_EQ(get_collection_sequence_count(c), 3);
    // The source spells this name "Turning"; it is lower case once loaded.
    EXPECT_STREQ(get_sequence_reference(c, 0)->name, "turning");
    // An index past the end is answered with the first reference instead of null, so this call
    // cannot serve as a range check.
    EXPECT_STREQ(get_sequence_reference(c, 99)->name, "turning");

    const sequence_data *turning = get_collection_sequence(c, 0);
    ASSERT_NE(turning, nullptr);
    EXPECT_EQ(turning->view_count, 8);
    EXPECT_EQ(turning->frame_count, 1);
    EXPECT_EQ(turning->ticks_per_frame, 3);
    EXPECT_EQ(turning->key_frame, 1);
    EXPECT_EQ(turning->transfer_state, 2);
    EXPECT_EQ(turning->transfer_period, 7);
    // The source gives flags 5, which is bits 1 and 4; only bit 1 is left after loading.
    EXPECT_EQ(turning->flags, 1u) << "mirroring wins over no rotation";
    // s = 13108 × 10 = 131080 (2.0001): sizes 2, -1 and 3 give 4, -3 and 6.
    EXPECT_EQ(turning->radius, 4);
    // Scaled sizes round down, not towards zero: -1 × 131080 / 65536 is -2.0001 and becomes -3,
    // while 2 and 3 give 4.0002 and 6.0004 and just lose the fraction.
    EXPECT_EQ(turning->lower_extent, -3);
    EXPECT_EQ(turning->upper_extent, 6);
    for (i32 k = 0; k < 3; k++) EXPECT_EQ(turning->sound_indices[k], NONE);

    // 8 views: 5 stored; views 5, 6, 7 take mirrored copies of views 3, 2, 1.
    i16 origin[2], key[2];
    // View 5 shows entry 3, the copy of view 3's entry 0, whose key x 3 in a picture 3 wide
    // becomes 3 - 3 = 0. View 6 copies entry 2, giving 3 - 2 = 1, and view 7 copies entry 1 on the
    // picture 2 wide, giving 2 - 1 = 1. The y coordinate is not changed by mirroring.
    EXPECT_EQ(get_sequence_frame(c, 0, 5, 0, origin, key), 0);
    EXPECT_EQ(key[0], 0) << "width 3 - key x 3";
    EXPECT_EQ(get_sequence_frame(c, 0, 6, 0, origin, key), 0);
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(get_sequence_frame(c, 0, 7, 0, origin, key), 1);
    EXPECT_EQ(key[0], 1) << "width 2 - key x 1";
    EXPECT_EQ(key[1], 2);
    // The mirror bit is set on the copy in entry 3 and not on its original, entry 0, which view 0
    // still draws unmirrored.
    EXPECT_EQ(get_bitmap_instance(c, 3)->flags & 1, 1u);
    EXPECT_EQ(get_bitmap_instance(c, 0)->flags & 1, 0u);
    // Mirrored left and right swap the origin's sides: origin 1 of width 3.
    EXPECT_EQ(get_bitmap_instance(c, 3)->left, -((2 * 131080) >> 16));
    // The copy has 3 - 1 = 2 pixels left of its origin and 1 to the right, scaled to 4 and 2. The
    // left side is shifted first and negated afterwards, giving -4; shifting the negative product
    // would round down to -5.
    EXPECT_EQ(get_bitmap_instance(c, 3)->right, (1 * 131080) >> 16);

    // dx over the views runs -1..2 (scaled -3..4), view 0's is 2 (scaled 4):
    // r = 3 < 4, so the forward offset floors at 0; dy sums to 7 over 8 views.
    const sequence_frame_data *frame = get_sequence_frame_data(turning, c, 0, 0);
    ASSERT_NE(frame, nullptr);
    // Frame 0 is the only one, so the first index past the end and a negative index both give
    // null.
    EXPECT_EQ(get_sequence_frame_data(turning, c, 0, 1), nullptr);
    EXPECT_EQ(get_sequence_frame_data(turning, c, 0, -1), nullptr);
    EXPECT_EQ(frame->key_forward, 0);
    EXPECT_EQ(frame->key_lateral, 4);
    // Entry 0 and its copy have dy 0 - 1 = -1 in three views, and the other five views have dy 2,
    // so the sum is -3 + 10 = 7. The mean 7 / 8 scaled by 2.0001 is 1.75; with the sign turned and
    // the fraction dropped that is -1, where rounding down would give -2.
    EXPECT_EQ(frame->key_up, -1);

    // The expected counts are the two stored pictures divided by the last argument in whole
    // numbers: 2 / 1 = 2, 2 / 2 = 1 and 2 / 3 = 0. An argument of 0 gives the same count as 1.
    EXPECT_EQ(get_sequence_frame_count(c, 1, 0), 2);
    EXPECT_EQ(get_sequence_frame_count(c, 1, 1), 2);
    EXPECT_EQ(get_sequence_frame_count(c, 1, 2), 1);
    EXPECT_EQ(get_sequence_frame_count(c, 1, 3), 0);
    EXPECT_EQ(get_sequence_frame_count(c, 2, 0), 0);
}

TEST_F(CollectionsTest, FrameSelectionWrapsAndRefusesNegatives)
{
    std::vector<u8> data;
    ASSERT_TRUE(build(source_text(), &data));
    mount({make_kit_tag('.256', "shapes", data, 'shap', 4)});
    i16 c = get_collection('shap');
    ASSERT_NE(c, NONE);
    // Sequence 1 has two frames of one view, showing bitmaps 0 and 1. Time 3 therefore wraps to 3
    // mod 2 = 1, and facing 4 wraps to 4 mod 1 = 0. A negative time is refused instead of wrapped,
    // while facing -1 is accepted.
    struct {
        i16 sequence, facing;
        i32 time;
        i16 bitmap;
    } cases[] = {
        {1, -1, 0, 0}, {1, -1, 1, 1}, {1, -1, 2, 0},  // time = frames × views shows the first picture again
        {1, 0, 3, 1}, {1, 4, 0, 0},                  // facing mod views
        {1, -1, -1, NONE}, {1, 0, -1, NONE},
        {2, -1, 0, NONE},                            // no frames
        {NONE, 0, 0, NONE},
    };
    for (const auto &test : cases)
        EXPECT_EQ(get_sequence_frame(c, test.sequence, test.facing, test.time, nullptr, nullptr), test.bitmap)
            << test.sequence << " " << test.facing << " " << test.time;
    EXPECT_EQ(get_sequence_frame(NONE, 0, 0, 0, nullptr, nullptr), NONE);

    clear_error();
    // NONE counts as a valid sequence of a real collection, and a collection of NONE is refused
    // without raising an error. Sequence 3, the first index past the three loaded ones, is refused
    // with a bounds error as well.
    EXPECT_EQ(collection_sequence_valid(c, NONE), 1);
    EXPECT_EQ(collection_sequence_valid(c, 2), 1);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_EQ(collection_sequence_valid(NONE, 0), 0);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_EQ(collection_sequence_valid(c, 3), 0);
    EXPECT_EQ(get_pending_error_kind(), error_array_bounds);
    clear_error();
}

TEST_F(CollectionsTest, CopiedAttributesAndColourTablesNumbered)
{
    std::vector<u8> data;
    ASSERT_TRUE(build(source_text(), &data));
    mount({make_kit_tag('.256', "shapes", data, 'shap', 4)});
    i16 c = get_collection('shap');
    ASSERT_NE(c, NONE);
    // The source comes before the destination. The values 6 and 0x30000 belong to sequence 0,
    // since "walk" gives no sizes of its own.
    copy_sequence_attributes(c, 0, 1);
    EXPECT_EQ(get_collection_sequence(c, 1)->upper_extent, 6);
    EXPECT_EQ(get_collection_sequence(c, 1)->sizes[2], 0x30000u);
    // With NONE as the source, the empty sequence keeps its extent of 0.
    copy_sequence_attributes(c, NONE, 2);
    EXPECT_EQ(get_collection_sequence(c, 2)->upper_extent, 0);

    // Table 0 is built on demand and stands for the plain colours afterwards.
    const u8 *table = get_collection_shading_table(c, 0, NONE);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(get_collection_shading_table(c, 0, NONE), table);
    EXPECT_EQ(get_collection_shading_table(c, 1, NONE), nullptr);
    // Asking for a table without colours gives table 0, the one already built, and takes up no new
    // slot. The loop below can therefore count on 1 as the next free number.
    EXPECT_EQ(add_collection_color_table(c, nullptr, 1, 0, 0), 0);
    u16 colors[8][4] = {};
    for (i16 n = 1; n < MAXIMUM_COLOR_TABLES_PER_COLLECTION; n++)
        ASSERT_EQ(add_collection_color_table(c, colors, 1, 0, 0), n);
    clear_error();
    // Tables 0 to MAXIMUM_COLOR_TABLES_PER_COLLECTION - 1 are now in use, so one more gives NONE
    // and an error instead of replacing a table.
    EXPECT_EQ(add_collection_color_table(c, colors, 1, 0, 0), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_array_full);
    clear_error();
}

// The first three tags carry the same bytes, so the version number alone decides between them.
// Version 3 loads only when the source sets option 0x100, which is the one difference between thr0
// and thr1.
TEST_F(CollectionsTest, VersionsOneAndThreeConvertTwoNever)
{
    std::vector<u8> plain, kept;
    ASSERT_TRUE(build(source_text(), &plain));
    ASSERT_TRUE(build("options 0x100\n" + source_text(), &kept));
    mount({make_kit_tag('.256', "one", plain, 'one0', 1), make_kit_tag('.256', "two", plain, 'two0', 2),
        make_kit_tag('.256', "three", plain, 'thr0', 3), make_kit_tag('.256', "three kept", kept, 'thr1', 3)});
    EXPECT_NE(get_collection('one0'), NONE);
    EXPECT_EQ(get_collection('two0'), NONE);
    EXPECT_EQ(get_collection('thr0'), NONE);
    EXPECT_NE(get_collection('thr1'), NONE);
    clear_error();
}

// Big-endian patching of a built tag: the block starts after the 320-byte definition.
void put16(std::vector<u8> *data, std::size_t at, u16 value)
{
    (*data)[at] = u8(value >> 8), (*data)[at + 1] = u8(value);
}
// The highest byte goes first whatever the host's byte order: 0x00010000 is written as 00 01 00
// 00.
void put32(std::vector<u8> *data, std::size_t at, u32 value)
{
    for (i32 i = 0; i < 4; i++) (*data)[at + i] = u8(value >> (24 - 8 * i));
}
// The casts come before the shifts because a u8 is promoted to a signed int, and a byte of 0x80 or
// more shifted by 24 would reach its sign bit.
u32 get32(const std::vector<u8> &data, std::size_t at)
{
    return u32(data[at]) << 24 | u32(data[at + 1]) << 16 | u32(data[at + 2]) << 8 | data[at + 3];
}

TEST_F(CollectionsTest, CorruptBlocksAreRefusedBeforeSwapping)
{
    std::vector<u8> good;
    ASSERT_TRUE(build(source_text(), &good));
    const std::size_t block = 320;
    // Array headers start at byte 64 of the definition and take 16 bytes each, with the count in
    // field 0 and the offset in field 1. Field 1 of array 2 is thus at 64 + 32 + 4 = 100. Stored
    // offsets are relative to the block, so 320 is added to reach a place in the tag.
    auto array_field = [](i32 array, i32 field) { return std::size_t(64 + 16 * array + 4 * field); };
    const std::size_t sequences = block + get32(good, array_field(COLLECTION_SEQUENCE_REFERENCES, 1));
    const std::size_t first_sequence = block + get32(good, sequences + 64);
    const std::size_t instances = block + get32(good, array_field(COLLECTION_BITMAP_INSTANCES, 1));
    const std::size_t references = block + get32(good, array_field(COLLECTION_BITMAP_REFERENCES, 1));
    const std::size_t table = block + get32(good, array_field(COLLECTION_COLOR_TABLES, 1));
    // Each entry damages one value in a fresh copy of the good tag. Several sit right on the
    // limit: instance index 6 with six entries, and bitmap index 2 with two bitmaps. The last two
    // entries use offsets that are valid alone but make two records overlap.
    struct patch {
        const char *what;
        std::size_t at;
        i32 width;
        u32 value;
    } patches[] = {
        {"block size past the tag", 252, 4, 0x7FFFFFF0},
        {"array count", array_field(COLLECTION_BITMAP_INSTANCES, 0), 4, 40000},
        {"array outside", array_field(COLLECTION_SEQUENCE_REFERENCES, 1), 4, 0x10000},
        {"array not aligned", array_field(COLLECTION_BITMAP_INSTANCES, 1), 4, 2},
        {"colours", table, 4, 257},
        {"sequence offset", sequences + 64, 4, 0xFFFFFF00},
        {"sequence frames", first_sequence + 10, 2, 3000},
        {"instance index", first_sequence + 64 + 46, 2, 6},
        {"bitmap index", instances + 28, 2, 2},
        {"bitmap size", references + 68, 4, 0x100000},
        {"two references share a sequence", sequences + 128 + 64, 4, get32(good, sequences + 64)},
        {"instances over the references", array_field(COLLECTION_BITMAP_INSTANCES, 1), 4,
            get32(good, array_field(COLLECTION_BITMAP_REFERENCES, 1))},
    };
    std::vector<kit_tag> tags;
    for (std::size_t i = 0; i < count_of(patches); i++) {
        std::vector<u8> data = good;
        if (patches[i].width == 2)
            put16(&data, patches[i].at, u16(patches[i].value));
        else
            put32(&data, patches[i].at, patches[i].value);
        // Adding i changes the last character of the tag, so the twelve damaged tags differ: bad0
        // to bad9, then the two characters that follow 9.
        tags.push_back(make_kit_tag('.256', "bad " + std::to_string(i), data, tag('bad0' + i), 4));
    }
    tags.push_back(make_kit_tag('.256', "good", good, 'good', 4));
    mount(tags);
    for (std::size_t i = 0; i < count_of(patches); i++) {
        // Without this, an error left by the previous tag would satisfy the check for this one.
        clear_error();
        EXPECT_EQ(get_collection(tag('bad0' + i)), NONE) << patches[i].what;
        EXPECT_NE(get_pending_error_kind(), error_none) << patches[i].what;
    }
    clear_error();
    // The undamaged tag still loads after twelve refusals, so a refused tag does not block the
    // ones after it.
    EXPECT_NE(get_collection('good'), NONE);
}

TEST_F(CollectionsTest, SequencesWithoutViewsOrFramesHaveNoGeometry)
{
    std::vector<u8> data;
    ASSERT_TRUE(build("sequence \"none\" view_count 0 frame_count 0\n"
                      "sequence \"negative\" view_count -3 frame_count 2 sizes 0x7FFF0000 0x7FFF0000 0x7FFF0000 scale 0xFFFFFFFF\n",
        &data));
    std::vector<u8> empty;
    ASSERT_TRUE(build("", &empty));
    mount({make_kit_tag('.256', "odd", data, 'odd0', 4), make_kit_tag('.256', "empty", empty, 'emp0', 4)});
    i16 c = get_collection('odd0');
    ASSERT_NE(c, NONE);
    const sequence_data *negative = get_collection_sequence(c, 1);
    EXPECT_EQ(get_sequence_frame_data(negative, c, 1, 0), nullptr);
    EXPECT_EQ(get_sequence_frame(c, 1, 0, 0, nullptr, nullptr), NONE);
    EXPECT_EQ(get_sequence_frame_count(c, 1, 0), 0);
    // The largest scale and sizes are used here, so the product has to be held at the i16 maximum.
    EXPECT_EQ(negative->radius, 32767) << "products clamp instead of wrapping";
    // A collection built from empty text loads and has an index; it is the queries for its
    // contents that come back null or zero.
    i16 e = get_collection('emp0');
    ASSERT_NE(e, NONE);
    EXPECT_EQ(get_collection_sequence(e, 0), nullptr);
    EXPECT_EQ(get_collection_picture_count(e), 0);
}

// A descriptor shorter than its record would leave the last fields in the file's byte order, and a
// longer one would swap bytes of whatever follows.
TEST(CollectionRecords, DescriptorsCoverTheirRecords)
{
    EXPECT_EQ(measure_byte_swap_descriptor(collection_definition_descriptor), i32(sizeof(collection_definition)));
    EXPECT_EQ(measure_byte_swap_descriptor(collection_reference_descriptor), i32(sizeof(collection_reference)));
    for (i32 i = 0; i < collection_record_layout_count; i++)
        EXPECT_EQ(measure_byte_swap_descriptor(collection_record_layouts[i].descriptor), collection_record_layouts[i].size)
            << collection_record_layouts[i].label;
}

}  // namespace

namespace {

// Builds the collection from the source tree, so a change to the order or frames of its sequences
// must be matched here.
TEST_F(CollectionsTest, DemoProjectileShapesLoad)
{
    std::vector<u8> source;
    const std::string folder = std::string(KEST_SOURCE_DIR) + "/content/collections";
    ASSERT_TRUE(kit_read_whole_file(folder + "/projectiles.collection", &source));
    std::vector<u8> data;
    std::string problem;
    ASSERT_TRUE(kit_build_collection_text(std::string(source.begin(), source.end()), folder, &data, &problem)) << problem;
    mount({make_kit_tag('.256', "projectile shapes", data, 'dprj', 4)});
    const i16 c = get_collection('dprj');
    ASSERT_NE(c, NONE);
    EXPECT_STREQ(get_sequence_reference(c, 0)->name, "arrow");
    EXPECT_STREQ(get_sequence_reference(c, 1)->name, "grenade");
    EXPECT_EQ(get_sequence_frame_count(c, 1, 1), 2);
    EXPECT_EQ(get_collection_sequence(c, 1)->key_frame, 1);
    EXPECT_EQ(get_sequence_frame(c, 1, 0, 1, nullptr, nullptr), 1);
}

}  // namespace

namespace {

TEST_F(CollectionsTest, PreloadedDataIsNotReadAgain)
{
    std::vector<u8> data;
    ASSERT_TRUE(build(source_text(), &data));
    mount({make_kit_tag('.256', "shapes", data, 'shap', 4)});
    const i16 index = preload_definition(&collection_definitions, 'shap');
    ASSERT_NE(index, NONE);
    EXPECT_TRUE(collection_definitions.definition_flags[index] & DEFINITION_PRELOADED);
    // Preloading sets the flag but does not make the definition ready. get_collection completes it
    // in the same slot, which is why it must return the index that preloading gave.
    EXPECT_FALSE(definition_is_ready(&collection_definitions, index)) << "checked at the first request";
    EXPECT_EQ(get_collection('shap'), index);
    EXPECT_EQ(get_collection_sequence(index, 1)->frame_count, 2);
}

}  // namespace
