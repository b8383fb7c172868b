/*
 * Feeds small marker and palette lists, written as text, through the mesh loader and checks what
 * the marker code makes of them. The fixture loads the text and prepares the markers, and each
 * test then reads the mesh's own arrays by stored index and compares them with what iterators and
 * lookups return. The creation test also swaps the procedures in the type table for recording
 * ones, which write to a shared log, and puts the old ones back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/mesh_fixture.h"
#include "support/tag_folder.h"
#include "support/test_map.h"
#include "world/markers.h"
#include "world/mesh.h"

namespace {

class MarkersTest : public test_mesh_fixture {
protected:
    // Tests look at markers only after this has run, so they see identifiers already numbered and
    // user data already in its final byte order.
    void load(const std::string &lines)
    {
        load_mesh("kest-markers", 'mark', "markers", lines);
        // A fatal assertion inside the helper leaves only that helper, so this check keeps the
        // marker setup from running on a mesh that failed to load.
        if (HasFatalFailure()) return;
        initialize_markers_for_new_map();
    }

    // Returns a pointer into the mesh's array, not a copy, so writing through it changes what
    // later lookups find. The index must not be negative; one at or past the count gives null.
    static marker_data *marker(i32 index)
    {
        i32 count;
        marker_data *markers = get_mesh_markers(&count);
        return index < count ? &markers[index] : nullptr;
    }
};

TEST_F(MarkersTest, NumberingPerTypeAndScenery)
{
    load("marker type 3 identifier 0\n"
         "marker type 1 identifier 0\n"
         "marker type 3 identifier 0\n"
         "marker type 3 identifier 5\n"
         "marker type 1 identifier 20\n"
         "marker type 5 identifier 0\n"
         "marker type 12 identifier 0\n"
         "marker type -1 identifier 0\n"
         "marker type 1 identifier 32000\n");
    // Only a stored 0 is numbered, counting up from 1000 within its type: markers 0 and 2 get 1000
    // and 1001, while marker 3 keeps its 5.
    EXPECT_EQ(marker(0)->identifier, 1000);
    EXPECT_EQ(marker(2)->identifier, 1001);
    EXPECT_EQ(marker(3)->identifier, 5);
    // Type 1 has 8437 added on top, to numbered and stored identifiers alike: 0 becomes 1000 +
    // 8437, and the stored 20 below becomes 8457.
    EXPECT_EQ(marker(1)->identifier, 9437);        // 1000 + 8437
    EXPECT_EQ(marker(4)->identifier, 8457);
    EXPECT_EQ(marker(5)->identifier, 1000);        // each type counts from 1000
    EXPECT_EQ(marker(6)->identifier, 0);           // a type outside the table is never numbered
    EXPECT_EQ(marker(7)->identifier, 0);
    // 40437 does not fit in 16 signed bits and comes out as 40437 - 65536 = -25099.
    EXPECT_EQ(marker(8)->identifier, i16(32000 + 8437));  // 16-bit wrap

    // Numbered identifiers may equal stored ones: the first in stored order wins.
    EXPECT_EQ(get_marker_by_identifier(3, 1000), marker(0));
    EXPECT_EQ(get_marker_by_identifier(3, 5), marker(3));
    // The type must match too: identifier 5 exists, but on a type 3 marker.
    EXPECT_EQ(get_marker_by_identifier(1, 5), nullptr);
    EXPECT_EQ(get_marker_by_identifier(5, 1000), marker(5));
}

TEST_F(MarkersTest, UserDataIsSwappedOnlyForSoundSources)
{
    // A sound source's word through its user-data descriptor; the others carry raw bytes.
    load("marker type 5 user_value 300 position 1 -2 3\n"
         "marker type 3 @36 0x01 0x2C\n"
         "marker type 40 @36 0x01 0x2C\n");
    i16 value;
    // The bytes 0x01 0x2C are 300 with the high byte first. Copying the word out reads it in the
    // machine's own order, so 300 here shows that the swap took place.
    std::memcpy(&value, marker(0)->user_data, 2);
    EXPECT_EQ(value, 300);
    EXPECT_EQ(marker(0)->position.y, -2);
    // Other types, and types outside the table, keep the 16 bytes as stored.
    for (i32 index : {1, 2}) {
        EXPECT_EQ(marker(index)->user_data[0], 0x01) << index;
        EXPECT_EQ(marker(index)->user_data[1], 0x2C) << index;
    }
}

TEST_F(MarkersTest, IteratorsAndLookups)
{
    load("palette type 1 definition_tag 'tree'\n"
         "palette type 3 definition_tag 'ogre'\n"
         "palette type 5 definition_tag 'wind'\n"
         "palette type 3 definition_tag 'dwar'\n"
         "palette type 3 definition_tag 'ogre' value 1\n"
         "marker type 3 palette_index 0\n"
         "marker type 1 palette_index 0\n"
         "marker type 3 palette_index 1\n"
         "marker type 3 palette_index 0\n");
    i32 palette_count;
    marker_palette_entry *palette = get_mesh_marker_palette(&palette_count);
    ASSERT_EQ(palette_count, 5);
    // Loading alone creates nothing, so counters are still 0 and no entry has a definition yet.
    for (i32 i = 0; i < palette_count; i++) {
        EXPECT_EQ(palette[i].counter, 0);
        EXPECT_EQ(palette[i].definition_index, 0xFFFF);
    }

    // Every filter any: every marker in stored order.
    marker_iterator iterator;
    initialize_marker_iterator(&iterator, MARKER_ANY, MARKER_ANY, MARKER_ANY);
    for (i32 i = 0; i < 4; i++) EXPECT_EQ(get_next_marker(&iterator), marker(i)) << i;
    EXPECT_EQ(get_next_marker(&iterator), nullptr);
    // Asking again after the end must keep answering null and not start over.
    EXPECT_EQ(get_next_marker(&iterator), nullptr);

    struct filter_case {
        u16 type, palette_index, data_index;
        std::vector<i32> expected;
    };
    // Gives one marker a data index by hand, as creation has not run, so that the third filter has
    // something to find.
    marker(2)->data_index = 17;
    // Filters combine, so a marker must pass all three. The last row is empty because palette
    // index 1 occurs only on marker 2, which is of type 3.
    const filter_case filters[] = {
        {3, MARKER_ANY, MARKER_ANY, {0, 2, 3}},
        {3, 0, MARKER_ANY, {0, 3}},
        {MARKER_ANY, 0, MARKER_ANY, {0, 1, 3}},
        {MARKER_ANY, MARKER_ANY, 17, {2}},
        {1, 1, MARKER_ANY, {}},
    };
    for (const filter_case &f : filters) {
        initialize_marker_iterator(&iterator, f.type, f.palette_index, f.data_index);
        std::vector<i32> found;
        while (marker_data *m = get_next_marker(&iterator)) found.push_back(i32(m - marker(0)));
        // Comparing whole vectors checks the order as well as the members.
        EXPECT_EQ(found, f.expected) << f.type << " " << f.palette_index << " " << f.data_index;
    }
    EXPECT_EQ(get_marker_by_data_index(3, 17), marker(2));
    EXPECT_EQ(get_marker_by_data_index(1, 17), nullptr);
    // 0xFFFF is what a marker that made nothing holds: it finds nothing.
    EXPECT_EQ(get_marker_by_data_index(3, 0xFFFF), nullptr);

    // The n-th entry of a type, whatever comes before it.
    EXPECT_EQ(get_marker_palette_entry(3, 0), &palette[1]);
    // Type 3 entries sit at 1, 3 and 4 of the palette, so number 2 is palette[4] and number 3 is
    // past the end.
    EXPECT_EQ(get_marker_palette_entry(3, 2), &palette[4]);
    EXPECT_EQ(get_marker_palette_entry(3, 3), nullptr);
    EXPECT_EQ(get_marker_palette_entry(1, 0), &palette[0]);
    EXPECT_EQ(get_marker_palette_entry(3, -1), nullptr);

    // The ordinal counts the entries of the type whatever their tags.
    marker_palette_iterator entries;
    initialize_marker_palette_iterator(&entries, 3, 'ogre');
    EXPECT_EQ(get_next_marker_palette_entry(&entries), &palette[1]);
    EXPECT_EQ(entries.ordinal, 0);
    EXPECT_EQ(get_next_marker_palette_entry(&entries), &palette[4]);
    // The 'dwar' entry between the two matches uses up ordinal 1 although its tag is passed over.
    // last_index is the place in the whole palette.
    EXPECT_EQ(entries.ordinal, 2);
    EXPECT_EQ(entries.last_index, 4);
    EXPECT_EQ(get_next_marker_palette_entry(&entries), nullptr);
    initialize_marker_palette_iterator(&entries, MARKER_ANY, 'wind');
    EXPECT_EQ(get_next_marker_palette_entry(&entries), &palette[2]);
}

// Shared by both recording procedures and kept outside the fixture, so it must be cleared before a
// run.
std::vector<std::string> calls;

void palette_call(marker_palette_entry *entry)
{
    calls.push_back("palette " + std::to_string(entry->type) + " " + std::to_string(entry->value));
}

// Logs the data index before changing it, so the log shows what the marker held on entry.
i16 placement_call(marker_data *marker)
{
    calls.push_back("place " + std::to_string(marker->type) + " " + std::to_string(marker->identifier) + " data " +
                    std::to_string(marker->data_index));
    // Gives type 3 markers distinct values: identifiers 1000 and 1001 become 10 and 11. Other
    // types keep what they had.
    if (marker->type == 3) marker->data_index = u16(marker->identifier - 990);
    return 0;
}

TEST_F(MarkersTest, CreationCallsEachTypesProceduresInOrder)
{
    load("palette type 3 value 0\npalette type 1 value 7\npalette type 3 value 1\npalette type 12 value 9\n"
         "marker type 3\nmarker type 1 identifier 1\nmarker type 3\nmarker type 5\nmarker type 12\n");
    marker(4)->data_index = 4;  // a marker of no type keeps what it holds
    marker_type_definition saved[NUMBER_OF_MARKER_TYPES];
    // Setting procedures returns the previous ones, which are kept for the restore below. Type 5
    // gets no palette procedure, yet its marker must still be placed.
    for (i16 type = 0; type < NUMBER_OF_MARKER_TYPES; type++)
        saved[type] = set_marker_type_procedures(type, type == 5 ? nullptr : palette_call, placement_call);
    calls.clear();
    create_marker_objects();
    // The table outlives this test, so the old procedures go back before the results are checked.
    for (i16 type = 0; type < NUMBER_OF_MARKER_TYPES; type++)
        set_marker_type_procedures(type, saved[type].palette, saved[type].placement);

    // Types run in ascending order, whatever the stored order, with a type's palette entries
    // before its markers. Type 12 has an entry and a marker in the map but causes no call.
    const std::vector<std::string> expected = {
        "palette 1 7", "place 1 8438 data 65535",
        "palette 3 0", "palette 3 1", "place 3 1000 data 65535", "place 3 1001 data 65535",
        "place 5 1000 data 65535",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(marker(0)->data_index, 10);
    EXPECT_EQ(marker(1)->data_index, 0xFFFF);
    EXPECT_EQ(marker(4)->data_index, 4);
    // The value written by the placement procedure is at once visible to lookups: 1001 - 990 = 11.
    EXPECT_EQ(get_marker_by_data_index(3, 11), marker(2));
    EXPECT_STREQ(get_marker_type_definition(5)->name, "Sound Source");
    EXPECT_EQ(get_marker_type_definition(12), nullptr);
}

}  // namespace
