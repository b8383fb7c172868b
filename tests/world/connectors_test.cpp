/*
 * Tests connectors, the fences strung between posts, by the marks they leave in the mesh. Posts
 * are objects; new_connector takes a list of them and marks the cells under each standing segment,
 * whose low flag byte then reads 0xEE. update_connectors must run before a moved or deleted post
 * has any effect, and the cells of opened segments then read 0x66. The last test starts one step
 * earlier, with connector records and markers in the mesh itself. Connectors and cells belong to
 * the current world, so the order of setting up and disposing matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "support/module_starts.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/markers.h"
#include "world/connectors.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

typedef std::vector<std::pair<i32, i32>> cell_list;

// Scans row by row, so expected lists must be sorted by y and then by x. The whole low byte is
// compared, which means both of its halves must match.
cell_list cells_of(u8 value)
{
    cell_list cells;
    for (i32 y = 0; y < get_mesh_height(); y++)
        for (i32 x = 0; x < get_mesh_width(); x++)
            if ((get_mesh_cell(x, y)->flags & 0xFF) == value) cells.push_back({x, y});
    return cells;
}

// The world has to exist before connectors are initialized for it and cells are drawn. A failed
// load stops SetUp there, so no test body runs on a missing mesh.
class ConnectorTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;

    void SetUp() override
    {
        world = std::make_unique<test_world>(test_map{});
        ASSERT_TRUE(world->loaded) << world->problem;
        start_connectors_once();
        ASSERT_EQ(initialize_connectors_for_new_map(), 1);
        // Every cell starts as type 3, so what a fence opens shows as type 6.
        draw_cells(0, 0, std::vector<std::string>(32, std::string(32, '3')));
    }
    void TearDown() override
    {
        // Connectors refer to objects and cells of the world, so they go first.
        dispose_connectors();
        world.reset();
    }
    // A post at the centre of the cell.
    static i16 post(i32 cell_x, i32 cell_y)
    {
        // A cell is 512 units wide, so cell 4 has its centre at 4 × 512 + 256 = 2304.
        object_creation creation = test_object_creation(-1, cell_x * 512 + 256, cell_y * 512 + 256, 0);
        return new_object(&creation);
    }
    // Each object index is stored with that object's identifier, which tells the object apart from
    // a later one in the same slot. A missing post keeps its negative index with identifier 0. The
    // list is copied without a length check, so it must fit the creation's arrays.
    static connector_creation chain(const std::vector<i16> &objects)
    {
        connector_creation creation{};
        creation.definition_index = 0;
        creation.point_count = i16(objects.size());
        for (std::size_t i = 0; i < objects.size(); i++) {
            creation.object_indices[i] = objects[i];
            const object_data *object = objects[i] >= 0 ? get_object(objects[i]) : nullptr;
            creation.object_identifiers[i] = object ? object->identifier : 0;
        }
        return creation;
    }
};

TEST_F(ConnectorTest, ThreePostsMarkTwoSegmentsAndTheMiddleOneOpensBoth)
{
    i16 a = post(4, 4), b = post(8, 4), c = post(8, 7);
    connector_creation creation = chain({a, b, c});
    i16 index = new_connector(&creation);
    ASSERT_NE(index, NONE);
    EXPECT_EQ(cells_of(0xEE), (cell_list{{4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}, {8, 5}, {8, 6}, {8, 7}}));
    const connector_data *data = get_connector(index);
    EXPECT_EQ(data->point_count, 3);
    // A segment's flag is kept on the point where the segment starts, so three points carry two
    // segments and the last point has none.
    EXPECT_EQ(data->points[0].flags, CONNECTOR_SEGMENT_STANDING);
    EXPECT_EQ(data->points[2].flags, 0u);  // the chain is open

    // A post that moves drags its point along; nothing opens.
    get_object(c)->position.x += 100;
    // The post moves from 256 to 356 units into cell 8, which is still inside its 512, so the same
    // eight cells stay marked.
    update_connectors();
    EXPECT_EQ(data->points[2].x, 8 * 512 + 356);
    EXPECT_EQ(cells_of(0xEE).size(), 8u);

    delete_object(b);
    // Deleting the post changes nothing until this update finds it gone. Both of its segments open
    // and its point is taken out, but no new segment joins a to c, so the remaining flags are 0.
    update_connectors();
    EXPECT_TRUE(cells_of(0xEE).empty());
    EXPECT_EQ(cells_of(0x66), (cell_list{{4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}, {8, 5}, {8, 6}, {8, 7}}));
    ASSERT_EQ(data->point_count, 2);
    EXPECT_EQ(data->points[0].object_index, a);
    EXPECT_EQ(data->points[1].object_index, c);
    EXPECT_EQ(data->points[0].flags, 0u);
    EXPECT_EQ(data->points[1].flags, 0u);
}

TEST_F(ConnectorTest, ADiagonalMarksTheCornerCellsWhereItChangesRow)
{
    object_creation from = test_object_creation(-1, 2304, 2304, 0), to = test_object_creation(-1, 3840, 3328, 0);
    i16 a = new_object(&from), b = new_object(&to);
    connector_creation creation = chain({a, b});
    ASSERT_NE(new_connector(&creation), NONE);
    // In cell units the line runs from (4.5, 4.5) to (7.5, 6.5). It crosses x = 5 at y 4.83, y = 5
    // at x 5.25, x = 6 at y 5.5, y = 6 at x 6.75 and x = 7 at y 6.17. Each crossing adds one cell,
    // so neighbours in the list share an edge and leave no diagonal gap.
    EXPECT_EQ(cells_of(0xEE), (cell_list{{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {7, 6}}));
}

TEST_F(ConnectorTest, MissingPostsAndBadCounts)
{
    i16 a = post(2, 2), b = post(2, 6), c = post(6, 6);

    // The first point without an object: only the segment after it stands.
    connector_creation first_missing = chain({NONE, b, c});
    i16 index = new_connector(&first_missing);
    ASSERT_NE(index, NONE);
    EXPECT_EQ(get_connector(index)->points[0].flags, 0u);
    EXPECT_EQ(cells_of(0xEE), (cell_list{{2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));

    // A middle point without an object drops the segment before it too.
    connector_creation middle_missing = chain({a, NONE, c});
    // The chain is accepted although none of its segments stands. Cells of the first chain are
    // still marked at this point, so the flags of the new connector show the result more clearly
    // than the cells would.
    index = new_connector(&middle_missing);
    ASSERT_NE(index, NONE);
    EXPECT_EQ(get_connector(index)->points[0].flags, 0u);
    EXPECT_EQ(get_connector(index)->points[1].flags, 0u);

    // No post at all, a negative count or no definition: refused.
    connector_creation nothing = chain({NONE, NONE});
    EXPECT_EQ(new_connector(&nothing), NONE);
    connector_creation negative = chain({a, b});
    negative.point_count = -1;
    EXPECT_EQ(new_connector(&negative), NONE);
    connector_creation undefined = chain({a, b});
    undefined.definition_index = NONE;
    EXPECT_EQ(new_connector(&undefined), NONE);

    // A count past the record's 31 points is held to them.
    connector_creation long_chain = chain({a, b});
    long_chain.point_count = 40;
    // Unlike a negative count, 40 is not refused but cut down to the limit.
    index = new_connector(&long_chain);
    ASSERT_NE(index, NONE);
    EXPECT_EQ(get_connector(index)->point_count, MAXIMUM_CONNECTOR_POINTS);
}

// EXPECT is used because an ASSERT needs a function that returns void. After a failed build the
// failure is reported, and a tag is still made from whatever bytes there are.
kit_tag fields_tag(tag group, tag subgroup, const std::string &text)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(text, group, &bytes, &problem)) << problem;
    return make_kit_tag(group, tag_to_string(subgroup), bytes, subgroup);
}

// Uses no fixture because the world needs its own collection, tags and mesh records, so the setup
// steps and the final dispose are done here by hand.
TEST(MeshConnectors, RecordsOfTheMeshBecomeChainsOfTheirPostMarkers)
{
    test_map map;
    map.collection_source = "color 10 20 30\nbitmap \"dot\" \"dot.pgm\"\n"
                            "instance origin 0 0 key_point 0 0 bitmap 0\n"
                            "sequence \"post\"\nframe 0\nsequence \"fence\"\nframe 0\n";
    map.pictures = {{"dot.pgm", "P2\n1 1\n255\n0\n"}};
    map.packed_tags = {fields_tag('core', 'fcor', "collection_tag 'tcol' permutation_count 1"),
        fields_tag('conn', 'fenc', "collection_reference_tag 'fcor' sequence 0 second_sequence 1"),
        fields_tag('conn', 'badf', "collection_reference_tag 'fcor' sequence 0 second_sequence 9")};
    map.mesh_lines = "marker type 1 identifier 1 position 2304 2304 0\n"
                     "marker type 1 identifier 2 position 4352 2304 0\n"
                     "marker type 1 identifier 3 position 9000 9000 0\n"
                     "connector posts 1 2\n"
                     "connector posts 3 1 count -1\n"   // a broken count: no chain
                     "connector posts 7 3\n";           // an unknown post and one without an object
    start_connectors_once();
    test_world world(map);
    ASSERT_TRUE(world.loaded) << world.problem;
    initialize_connectors_for_new_map();
    initialize_markers_for_new_map();
    draw_cells(0, 0, std::vector<std::string>(32, std::string(32, '3')));

    // The definition's sequences must exist in the referenced collection.
    i16 fence = get_definition_index(&connector_definitions, 'fenc');
    EXPECT_TRUE(definition_is_ready(&connector_definitions, fence));
    // The collection has just sequences 0 and 1, so the second_sequence 9 of badf keeps that
    // definition from being ready.
    EXPECT_FALSE(definition_is_ready(&connector_definitions, get_definition_index(&connector_definitions, 'badf')));

    // The markers of posts 1 and 2 made objects; post 3's did not.
    for (i16 id : {1, 2}) {
        // Marker identifiers are stored with an offset added, so post 1 is looked up as 1 +
        // SCENERY_MARKER_IDENTIFIER_OFFSET. The object's index and identifier must both be in the
        // marker before create_mesh_connectors runs.
        marker_data *marker = get_marker_by_identifier(SCENERY_MARKER_TYPE, i16(id + SCENERY_MARKER_IDENTIFIER_OFFSET));
        ASSERT_NE(marker, nullptr);
        object_creation creation = test_object_creation(-1, marker->position.x, marker->position.y, 0);
        i16 object = new_object(&creation);
        marker->data_index = u16(object);
        marker->data_identifier = get_object(object)->identifier;
    }
    // The test world loads its mesh before its collections: the header's definition is resolved here.
    const_cast<mesh_header *>(get_mesh_header())->connector_definitions_index = u16(fence);
    create_mesh_connectors();
    ASSERT_NE(get_connector(0), nullptr);
    EXPECT_EQ(get_connector(0)->point_count, 2);
    // Three records give one chain: the count of -1 and the pair without any object produce none.
    // Posts 1 and 2 stand at 2304 and 4352, the centres of cells 4 and 8, so row 4 is marked from
    // 4 to 8.
    EXPECT_EQ(get_connector(1), nullptr);
    EXPECT_EQ(cells_of(0xEE), (cell_list{{4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}}));
    dispose_connectors();
}

}  // namespace
