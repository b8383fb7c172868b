#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "support/map_action_builder.h"
#include "support/module_starts.h"
#include "support/demo_valley.h"
#include "support/skelmodel_fixture.h"
#include "support/tag_folder.h"
#include "support/test_game.h"
#include "support/test_map.h"
#include "support/world_fixture.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "world/connectors.h"
#include "world/explosions.h"
#include "world/flags.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/mesh_subsections.h"
#include "world/objects.h"
#include "world/scenery.h"

namespace {

u8 terrain(i32 x, i32 y) { return u8(get_mesh_cell(x, y)->flags & 0xFF); }

// The cells (x, y) whose terrain byte is the value, row by row.
std::vector<std::pair<i32, i32>> cells_of(u8 value)
{
    std::vector<std::pair<i32, i32>> cells;
    for (i32 y = 0; y < get_mesh_height(); y++)
        for (i32 x = 0; x < get_mesh_width(); x++)
            if (terrain(x, y) == value) cells.push_back({x, y});
    return cells;
}

kit_tag fields_tag(tag group, tag subgroup, const std::string &text, u16 version = 1)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(text, group, &bytes, &problem)) << problem;
    return make_kit_tag(group, tag_to_string(subgroup), bytes, subgroup, version);
}

// A map with a rock (shape, blocking, solid, breakable into its second
// sequence), a tree (blocking, without a broken look), a post for flag game
// type 3, and an animated banner.
test_map scenery_map(const std::string &markers)
{
    test_map map;
    map.mesh_lines = "palette type 1 definition_tag 'rock'\n"
                     "palette type 1 definition_tag 'tree'\n"
                     "palette type 1 definition_tag 'post'\n"
                     "palette type 1 definition_tag 'bann'\n"
                     "palette type 1 definition_tag 'wall'\n"
                     "palette type 1 definition_tag 'ston'\n" + markers;
    map.collection_source = "color 10 20 30\n"
                            "bitmap \"dot\" \"dot.pgm\"\n"
                            "instance origin 0 0 key_point 0 0 bitmap 0\n"
                            "sequence \"idle\" scale 6554 ticks_per_frame 2 loop_frame 1\n"
                            "  sizes 0x2BC0000 0x40000 0x40000\n"
                            "frame 0\nframe 0\nframe 0\n"
                            "sequence \"broken\" ticks_per_frame 1\n"
                            "frame 0\n";
    map.pictures = {{"dot.pgm", "P2\n1 1\n255\n0\n"}};
    map.packed_tags = {
        fields_tag('core', 'rcor', "collection_tag 'tcol' permutation_count 3"),
        fields_tag('obje', 'robj', "base_scale 256 base_vitality 10 damage_modifiers"
                                   " 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256"),
        fields_tag('scen', 'rock', "flags 0x81 collection_reference_tag 'rcor' object_tag 'robj' "
                                   "idle_sequence 0 destroyed_sequence 1", 2),
        fields_tag('scen', 'tree', "flags 0x83 collection_reference_tag 'rcor' object_tag 'robj' "
                                   "idle_sequence 0 destroyed_sequence -1", 2),
        fields_tag('scen', 'post', "flags 0x8 collection_reference_tag 'rcor' object_tag 'robj' "
                                   "idle_sequence 0 destroyed_sequence -1 flag_game_type 3", 2),
        fields_tag('scen', 'bann', "flags 0x40 collection_reference_tag 'rcor' object_tag 'robj' "
                                   "idle_sequence 0 destroyed_sequence -1", 2),
        // Solid models: a wall that breaks into the prop, a statue that just goes.
        fields_tag('scen', 'wall', "flags 0x401 object_tag 'robj' intact_model_tag 'tarm' "
                                   "destroyed_model_tag 'tprp' idle_sequence 0 destroyed_sequence 0", 2),
        fields_tag('scen', 'ston', "flags 0x401 object_tag 'robj' intact_model_tag 'tarm' idle_sequence 0", 2),
        model_tag("arm", 'tarm', arm_model), model_tag("prop", 'tprp', prop_model),
        animations_tag("arm moves", 'tsan', arm_animations),
        fields_tag('scen', 'nocr', "collection_reference_tag 'zzzz' object_tag 'robj' idle_sequence 0", 2),
        fields_tag('scen', 'bseq', "collection_reference_tag 'rcor' object_tag 'robj' idle_sequence 7", 2),
        fields_tag('scen', 'nomd', "flags 0x400 object_tag 'robj' idle_sequence 0", 2),
        fields_tag('scen', 'noit', "collection_reference_tag 'rcor' object_tag 'robj' projectile_tag 'zzzz' "
                                   "idle_sequence 0 destroyed_sequence -1", 2),
    };
    return map;
}

class SceneryTest : public ::testing::Test {
protected:
    test_game game{game_kind_local, 0};
    std::unique_ptr<test_world> world;

    void load(const std::string &markers)
    {
        world = std::make_unique<test_world>(scenery_map(markers));
        ASSERT_TRUE(world->loaded) << world->problem;
        start_scenery_once();
        initialize_scenery_for_new_map();
        initialize_markers_for_new_map();
    }
    void TearDown() override
    {
        dispose_scenery();
        world.reset();
    }
    // The palette procedures and placements of the scenery markers.
    static void place_all()
    {
        marker_palette_iterator palette;
        initialize_marker_palette_iterator(&palette, SCENERY_MARKER_TYPE, 0xFFFFFFFF);
        while (marker_palette_entry *entry = get_next_marker_palette_entry(&palette)) scenery_marker_palette_proc(entry);
        marker_iterator markers;
        initialize_marker_iterator(&markers, SCENERY_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        while (marker_data *marker = get_next_marker(&markers)) place_scenery_marker(marker);
    }
    static i16 placed(i32 marker_index)
    {
        i32 count;
        marker_data *markers = get_mesh_markers(&count);
        return marker_index < count && markers[marker_index].data_index != NO_MARKER_DATA
            ? i16(markers[marker_index].data_index) : NONE;
    }
    static i32 rock_radius() { return get_collection_sequence(get_collection('tcol'), 0)->radius; }
};

TEST_F(SceneryTest, FootprintCoversCellsWithACornerWithinTheRadius)
{
    load("");
    struct footprint_case {
        world_point2d point;
        i32 radius;
        std::vector<std::pair<i32, i32>> cells;
    };
    const footprint_case cases[] = {
        // A rock of radius 300 on a vertex covers the four cells that share it.
        {{3072, 3072}, 300, {{5, 5}, {6, 5}, {5, 6}, {6, 6}}},
        // At 600 the axis neighbours' corners (512 off) are inside; the diagonals (724) are not.
        {{3072, 3072}, 600,
            {{5, 4}, {6, 4}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {4, 6}, {5, 6}, {6, 6}, {7, 6}, {5, 7}, {6, 7}}},
        // A small footprint between corners still blocks the cell holding it.
        {{3300, 3300}, 100, {{6, 6}}},
        // Beyond 256 there is no such rule: no corner, no cell.
        {{3328, 3328}, 300, {}},
        // Near the map's edge the square is clamped.
        {{0, 0}, 600, {{0, 0}, {1, 0}, {0, 1}}},
    };
    for (const footprint_case &c : cases) {
        draw_cells(0, 0, std::vector<std::string>(32, std::string(32, '3')));
        mark_scenery_footprint(c.point, c.radius, true);
        EXPECT_EQ(cells_of(0xEE), c.cells) << c.point.x << "," << c.point.y << " r " << c.radius;
    }

    // A killed cell keeps its terrain, marked or cleared.
    draw_cells(0, 0, std::vector<std::string>(32, std::string(32, '3')));
    get_mesh_cell(6, 6)->flags |= CELL_KILLED;
    mark_scenery_footprint({3072, 3072}, 300, true);
    EXPECT_EQ(terrain(6, 6), 0x33);
    mark_scenery_footprint({3072, 3072}, 300, false);
    EXPECT_EQ(terrain(6, 6), 0x33);
    EXPECT_EQ(terrain(5, 5), 0x66);  // the whole square (cells 5..6 each way) opens
    EXPECT_EQ(terrain(7, 7), 0x33);
}

TEST_F(SceneryTest, BrokenBlockingSceneryOpensItsCellsAndNeighboursMarkAgain)
{
    // A rock, and a tree 6 cells off whose footprint overlaps the rock's square.
    load("marker type 1 palette_index 0 position 8192 8192 0\n"
         "marker type 1 palette_index 1 position 9216 8192 0\n");
    ASSERT_GT(rock_radius(), 256);
    place_all();
    i16 rock = placed(0), tree = placed(1);
    ASSERT_NE(rock, NONE);
    ASSERT_NE(tree, NONE);
    EXPECT_EQ(terrain(16, 16), 0xEE);
    EXPECT_EQ(terrain(18, 16), 0xEE);  // the tree's vertex cells
    EXPECT_TRUE(get_object(rock)->flags & OBJECT_SOLID);
    EXPECT_EQ(get_object(rock)->kind, object_kind_scenery_other);

    damage_definition damage{};
    damage_origin origin{};
    origin.amount = 1000;
    origin.point = get_object(tree)->position;
    damage_scenery(tree, &damage, &origin);
    // The tree has no broken look: it goes, its square opens to type 6, and the rock marks its own again.
    EXPECT_EQ(get_object(tree), nullptr);
    EXPECT_EQ(terrain(18, 16), 0x66);
    EXPECT_EQ(terrain(16, 16), 0xEE);
    EXPECT_EQ(terrain(17, 16), 0xEE);

    // The rock breaks into its second sequence: it stays, no longer solid or blocking-kind.
    origin.point = get_object(rock)->position;
    damage_scenery(rock, &damage, &origin);
    ASSERT_NE(get_object(rock), nullptr);
    EXPECT_EQ(get_object(rock)->kind, object_kind_scenery);
    EXPECT_EQ(get_object(rock)->sequence, 1);
    EXPECT_FALSE(get_object(rock)->flags & OBJECT_SOLID);
}

TEST_F(SceneryTest, FlagPostsStayOnlyForTheirGameType)
{
    load("marker type 1 palette_index 2 position 4096 4096 0\n");
    start_flags_once();
    for (u16 type : {1, 3}) {
        game.network_game_type = type;
        initialize_objects_for_new_map();
        initialize_flags_for_new_map();
        place_all();
        EXPECT_EQ(object_data_array.count, type == 3 ? 1 : 0) << type;
        EXPECT_EQ(get_flag_team_slot_count(), type == 3 ? 1 : 0) << type;
        if (type == 3) {
            EXPECT_EQ(get_object(placed(0))->kind, object_kind_flag);
        }
    }
    dispose_flags();
}

TEST_F(SceneryTest, PaletteMaskByGameKind)
{
    // The rock's entry allows only network game type 2.
    load("marker type 1 palette_index 0 position 4096 4096 0\n");
    i32 count;
    get_mesh_marker_palette(&count)[0].network_game_type_mask = 1u << 2;
    struct mask_case {
        u16 kind, type;
        bool placed;
    };
    const mask_case cases[] = {
        {game_kind_local, 0, true},     // single-player games never consult it
        {game_kind_network, 0, false},
        {game_kind_network, 2, true},
        {game_kind_network, 34, true},  // type & 31
    };
    for (const mask_case &c : cases) {
        game.game_kind = c.kind;
        game.network_game_type = c.type;
        initialize_objects_for_new_map();
        place_all();
        EXPECT_EQ(object_data_array.count, c.placed ? 1 : 0) << c.kind << " " << c.type;
    }
}

TEST_F(SceneryTest, AnimatedSceneryStepsAndWraps)
{
    load("marker type 1 palette_index 3 position 4096 4096 0\n");
    place_all();
    i16 banner = placed(0);
    ASSERT_NE(banner, NONE);
    ASSERT_NE(get_object(banner), nullptr);
    i16 element = get_object(banner)->animated_scenery;
    ASSERT_NE(element, NONE);
    // Forward: three frames at two ticks each, wrapping to the loop frame 1.
    std::vector<i32> frames;
    get_object(banner)->frame = 0;
    const_cast<animated_scenery_data *>(get_animated_scenery(element))->frame = 0;
    const_cast<animated_scenery_data *>(get_animated_scenery(element))->phase = 0;
    for (i32 tick = 0; tick < 8; tick++) {
        update_animated_scenery();
        frames.push_back(get_animated_scenery(element)->frame);
    }
    i32 tpf = get_animated_scenery(element)->ticks_per_frame;
    ASSERT_EQ(tpf, 2);
    EXPECT_EQ(frames, (std::vector<i32>{0, 1, 1, 2, 2, 1, 1, 2}));
    EXPECT_EQ(get_animated_scenery(element)->ticks, 8u);

    // Backward: from frame 0 it wraps to the last frame.
    animated_scenery_data *data = const_cast<animated_scenery_data *>(get_animated_scenery(element));
    data->flags = ANIMATED_SCENERY_BACKWARDS;
    data->frame = 0;
    data->phase = 1;
    update_animated_scenery();
    EXPECT_EQ(get_animated_scenery(element)->frame, 2);

    // Deleting the object frees its element.
    delete_object(banner);
    EXPECT_EQ(get_animated_scenery(element), nullptr);
}

// Whether the subsection under the object lists it.
bool listed_in_subsections(i16 object, world_point2d at)
{
    const i16 *objects = nullptr;
    const i32 n = get_subsection_objects(at.x >> SUBSECTION_SHIFT, at.y >> SUBSECTION_SHIFT, &objects);
    for (i32 i = 0; i < n; i++)
        if (objects[i] == object) return true;
    return false;
}

TEST_F(SceneryTest, SolidModelsAreListedForCollisionAndSwapToTheirBrokenModel)
{
    load("marker type 1 palette_index 4 position 8192 8192 0\n"
         "marker type 1 palette_index 5 position 4096 4096 0\n");
    place_all();
    const i16 wall = placed(0), statue = placed(1);
    ASSERT_NE(wall, NONE);
    ASSERT_NE(statue, NONE);
    const world_point2d wall_at = {8192, 8192}, statue_at = {4096, 4096};
    EXPECT_TRUE(listed_in_subsections(wall, wall_at));
    EXPECT_TRUE(listed_in_subsections(statue, statue_at));
    const i16 arm = get_definition_index(&skeletal_model_definitions, 'tarm');
    const i16 prop = get_definition_index(&skeletal_model_definitions, 'tprp');
    ASSERT_NE(get_skelmodel(get_object(wall)->model_instance), nullptr);
    EXPECT_EQ(get_skelmodel(get_object(wall)->model_instance)->definition, arm);

    damage_definition damage{};
    damage.flags = DAMAGE_AREA;
    damage_origin origin{};
    origin.amount = 1000;
    origin.push = 200;
    origin.point = {8192 - 300, 8192, 0};
    damage_scenery(wall, &damage, &origin);
    ASSERT_NE(get_object(wall), nullptr);
    EXPECT_EQ(get_object(wall)->kind, object_kind_scenery);
    EXPECT_FALSE(get_object(wall)->flags & OBJECT_SOLID);
    const skelmodel *broken = get_skelmodel(get_object(wall)->model_instance);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->definition, prop);
    // Nobody saw it: the drawn pose is not pushed.
    EXPECT_EQ(broken->blast_push[0], 0);

    // Without a broken model the statue goes, out of the lists too.
    origin.point = {4096, 4096, 0};
    damage_scenery(statue, &damage, &origin);
    EXPECT_EQ(get_object(statue), nullptr);
    EXPECT_FALSE(listed_in_subsections(statue, statue_at));
}

TEST_F(SceneryTest, RefusedDefinitions)
{
    load("");
    struct refusal_case {
        tag subgroup;
        bool ready;
    };
    const refusal_case cases[] = {
        {'rock', true},
        {'nocr', false},  // a shape without its collection reference
        {'bseq', false},  // an idle sequence the collection lacks
        {'nomd', false},  // a model scenery without its intact model
        {'noit', false},  // an item whose projectile is missing
    };
    for (const refusal_case &c : cases) {
        i16 index = get_definition_index(&scenery_definitions, c.subgroup);
        EXPECT_EQ(get_scenery_definition(index) != nullptr, c.ready) << tag_to_string(c.subgroup);
    }
    EXPECT_EQ(get_scenery_definition(NONE), nullptr);
}

// The demo valley's copse, boulders, fence and flags, placed as a new map places them.
TEST(DemoValleyScenery, TreesBouldersAndTheFenceBlockAndTheFlagsStandOnlyInTheirGameType)
{
    struct game_case {
        u16 kind, network_type;
        i32 flags;
    };
    for (const game_case c : {game_case{game_kind_local, 0, 0}, game_case{game_kind_network, 1, 2}}) {
        SCOPED_TRACE(c.network_type);
        test_game game{c.kind, c.network_type};
        temporary_tag_folder folder("kest-demo-scenery");
        std::string problem;
        // Ready before the map loads, as a new map does, so the script's scenery resolves.
        start_scenery_once();
        initialize_scenery_for_new_map();
        ASSERT_TRUE(load_demo_valley_for_units(&folder, true, &problem)) << problem;
        start_flags_once();
        initialize_flags_for_new_map();
        initialize_markers_for_new_map();
        marker_palette_iterator palette;
        initialize_marker_palette_iterator(&palette, SCENERY_MARKER_TYPE, 0xFFFFFFFF);
        while (marker_palette_entry *entry = get_next_marker_palette_entry(&palette)) scenery_marker_palette_proc(entry);
        marker_iterator markers;
        initialize_marker_iterator(&markers, SCENERY_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        std::map<tag, i32> placed;
        while (marker_data *marker = get_next_marker(&markers)) {
            if (place_scenery_marker(marker) != NONE)
                placed[get_marker_palette_entry(SCENERY_MARKER_TYPE, marker->palette_index)->definition_tag]++;
        }
        create_mesh_connectors();
        // Four trees, two boulders, the standing stone, the posts of the
        // copse's fence and of the pass's, and the flags; the store's three
        // levers and its gate, the herbalist's shrine and the hamlet's two huts.
        std::map<tag, i32> expected = {{'dvtr', 4}, {'dvbo', 2}, {'dvst', 1}, {'dvfp', 6}, {'dvlv', 3}, {'dvgt', 1},
            {'dvsh', 1}, {'dvhu', 2}};
        if (c.flags) expected['dvfl'] = c.flags;
        EXPECT_EQ(placed, expected);
        EXPECT_EQ(get_unslotted_flag_count(), c.flags);
        EXPECT_EQ(terrain(42, 4), 0xEE) << "under the first tree";
        EXPECT_EQ(terrain(48, 16), 0xEE) << "under the first boulder";
        for (i32 x = 42; x <= 46; x++) EXPECT_EQ(terrain(x, 22), 0xEE) << "the fence at " << x;
        EXPECT_NE(terrain(42, 24), 0xEE);
        // The script's crumbling: the boulders turn to rubble under their own
        // identifiers and stop blocking; the pit sinks south of the fence.
        const i16 crumble = map_action_named("boulders crumble");
        ASSERT_NE(crumble, NONE);
        EXPECT_EQ(get_map_action_type(crumble), tag('swsc'));
        const i16 ground_before = get_mesh_cell(43, 20)->height;
        EXPECT_EQ(execute_map_action(crumble), MAP_ACTION_SUCCESS);
        EXPECT_NE(terrain(48, 16), 0xEE);
        i16 found[4];
        EXPECT_EQ(map_action_get_object_list(crumble, NONE_TAG, NONE_TAG, 'sobj', found), 2);
        for (i16 f : {found[0], found[1]}) EXPECT_EQ(get_scenery_definition(get_object(f)->owner_index),
            get_scenery_definition(get_definition_index(&scenery_definitions, 'dvrb')));
        EXPECT_EQ(execute_map_action(map_action_named("pit")), MAP_ACTION_SUCCESS);
        EXPECT_EQ(get_mesh_cell(43, 20)->height, ground_before - 160);
        dispose_flags();
        dispose_scenery();
        unload_test_map();
    }
}

}  // namespace
