#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "game/preloading.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/game_preferences.h"
#include "kit/data_kinds.h"
#include "render/collections.h"
#include "world/global_light.h"
#include "render/texture_stacks.h"
#include "support/demo_valley.h"
#include "support/tag_folder.h"
#include "support/test_map.h"
#include "world/collection_references.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/terrain.h"

namespace {

void put16(std::vector<u8> &data, std::size_t at, u32 value)
{
    data[at] = u8(value >> 8);
    data[at + 1] = u8(value);
}

void put32(std::vector<u8> &data, std::size_t at, u32 value)
{
    put16(data, at, value >> 16);
    put16(data, at + 2, value);
}

u32 get32(const std::vector<u8> &data, std::size_t at)
{
    return u32(data[at]) << 24 | u32(data[at + 1]) << 16 | u32(data[at + 2]) << 8 | data[at + 3];
}

class MeshTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;

    void SetUp() override { fresh_folder(); }
    void fresh_folder()
    {
        folder.reset();
        folder = std::make_unique<temporary_tag_folder>("kest-mesh");
    }
    void TearDown() override
    {
        unload_test_map();
        folder.reset();
    }

    kit_tag mesh_of(const std::string &lines, u16 version = 11)
    {
        std::string problem;
        kit_tag mesh = make_test_mesh_tag('test', "test", lines, &problem);
        EXPECT_FALSE(mesh.data.empty()) << problem;
        mesh.version = version;
        return mesh;
    }

    bool load(const std::vector<kit_tag> &tags)
    {
        std::string error;
        bool loaded = load_test_map(folder.get(), tags, 'test', &error);
        EXPECT_TRUE(error.empty()) << error;
        return loaded;
    }
};

TEST_F(MeshTest, LoadsCellsMarkersAndReferences)
{
    kit_tag mesh = mesh_of("size 4 3\n"
                           "header string_list_tag 'mstr' map_flags 0x800000 collection_reference_values -3 1 2 3 4\n"
                           "rect 127 95 127 95 ground 700 surface 9 level 4 type 7\n"
                           "rect 3 2 3 2 ground -20 type_02 5 type_13 2\n"
                           "palette type 3 definition_tag 'ogre' value 1\n"
                           "marker type 3 palette_index 0 position 1000 2000 30 facing 16384\n");
    // Whatever a file holds in the run-time index slots never serves as an index.
    for (std::size_t at = 988; at < 1006; at++) mesh.data[at] = 0x12;
    // Nor does the run-time object list word of the cells (the kit puts the cells first in the data).
    for (std::size_t cell = 0; cell < 128 * 96; cell++) {
        const std::size_t word = MESH_HEADER_SIZE + cell * sizeof(mesh_cell) + offsetof(mesh_cell, first_object);
        mesh.data[word] = 0x12;
        mesh.data[word + 1] = 0x34;
    }
    ASSERT_TRUE(load({mesh, make_kit_text_tag('stli', "mesh strings", "Valley\n", 'mstr')}));

    ASSERT_TRUE(mesh_is_loaded());
    EXPECT_EQ(get_mesh_width(), 128);
    EXPECT_EQ(get_mesh_height(), 96);
    EXPECT_EQ(get_loaded_mesh_tag(), u32('test'));
    EXPECT_EQ(get_mesh_header_flags(), 0x800000u);
    const mesh_cell *corner = get_mesh_cell(127, 95);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->height, 700);
    EXPECT_EQ(corner->media_height, 9);
    EXPECT_EQ(corner->level, 4);
    EXPECT_EQ(corner->flags & 0xFF, 0x77);
    EXPECT_EQ(corner->first_object, NO_CELL_OBJECT);
    // Every cell's object list starts empty, the first row and column too,
    // whatever the file holds in that run-time word.
    i32 listed = 0;
    for (i32 y = 0; y < get_mesh_height(); y++)
        for (i32 x = 0; x < get_mesh_width(); x++) listed += get_mesh_cell(x, y)->first_object != NO_CELL_OBJECT;
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(get_mesh_cell(3, 2)->height, -20);
    EXPECT_EQ(get_mesh_cell(3, 2)->flags & 0xFF, 0x52);
    EXPECT_EQ(get_mesh_cell(128, 0), nullptr);
    EXPECT_EQ(get_mesh_cell(0, -1), nullptr);

    i32 count;
    marker_data *markers = get_mesh_markers(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(markers[0].position.y, 2000);
    EXPECT_EQ(markers[0].facing, 16384);
    marker_palette_entry *palette = get_mesh_marker_palette(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(palette[0].definition_tag, u32('ogre'));

    const mesh_header *header = get_mesh_header();
    // Full terrain detail (the display options' default) takes the full stack.
    const bool full_detail = get_display_options() && (get_display_options()->options & 0x8);
    // A 4 x 3-block map names the test stacks of its size.
    EXPECT_EQ(header->texture_stack_index,
        u16(get_texture_stack(make_tag('t', full_detail ? 'f' : 'p', '4', '3'), false)));
    EXPECT_STREQ(get_string_from_list(get_mesh_string_list(), 0), "Valley");
    // The map's title list is in use: whoever else loaded it cannot delete it.
    EXPECT_TRUE(string_list_in_use(get_mesh_string_list()));
    delete_string_list(get_mesh_string_list());
    EXPECT_STREQ(get_string_from_list(get_mesh_string_list(), 0), "Valley");
    EXPECT_EQ(get_mesh_second_string_list(), NONE);
    EXPECT_EQ(header->connector_definitions_index, 0xFFFF);
    EXPECT_EQ(header->ambient_sound_index, 0xFFFF);
    EXPECT_EQ(header->collection_index, 0xFFFF);
    EXPECT_NE(get_mesh_media_index(), NONE);
    const collection_reference_defaults *defaults = get_collection_reference_defaults();
    EXPECT_EQ(defaults->values[0], 1);
    EXPECT_EQ(defaults->values[3], 4);
    EXPECT_EQ(defaults->parameter, -3);

    dispose_mesh();
    EXPECT_FALSE(mesh_is_loaded());
    EXPECT_EQ(get_mesh_width(), 0);
    EXPECT_EQ(get_mesh_string_list(), NONE);
    EXPECT_EQ(get_mesh_markers(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(MeshTest, TextureStacksAndTheirMessage)
{
    // The same stack as full and pre-collapsed: it loads with that stack, and the log says so once.
    ASSERT_TRUE(load({mesh_of("header pre_collapsed_texture_stack_tag 'tful' chroma_texture_stack_tag 'gone'\n")}));
    EXPECT_EQ(get_mesh_header()->texture_stack_index, u16(get_texture_stack('tful', false)));
    const std::string message = "mesh 'test' needs separate and distinct full and pre-collapsed texturestacks";
    std::string log = folder->log();
    ASSERT_NE(log.find(message), std::string::npos) << log;
    EXPECT_EQ(log.find(message, log.find(message) + 1), std::string::npos);
    // A missing field-520 stack falls back to 'chro', here missing too: none, and no failure.
    EXPECT_EQ(get_mesh_header()->chroma_texture_stack_index, 0xFFFF);
}

TEST_F(MeshTest, MissingChromaStackFallsBackToTheDefault)
{
    std::string error;
    ASSERT_TRUE(write_test_map_definitions(folder.get(), &error)) << error;
    kit_tag chroma = make_kit_tag('txst', "chroma", {}, 'chro');
    const std::string source = "texture 2 2 1\n";
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &chroma, &error));
    ASSERT_TRUE(folder->write_monolithic("tags/small.tag", 3, {chroma}, &error)) << error;
    ASSERT_TRUE(folder->write_local({mesh_of("header chroma_texture_stack_tag 'gone'\n")}, &error)) << error;
    folder->mount();
    prepare_test_map_load();
    ASSERT_TRUE(mesh_load('test'));
    EXPECT_EQ(get_mesh_header()->chroma_texture_stack_index, u16(get_texture_stack('chro', false)));
    EXPECT_NE(get_mesh_header()->chroma_texture_stack_index, 0xFFFF);
}

TEST_F(MeshTest, MissingReferencesFailTheLoad)
{
    struct reference_case {
        const char *lines;
        const char *why;
    };
    const reference_case cases[] = {
        {"header media_tag 'nope'\n", "missing media"},
        {"header media_tag none\n", "no media"},
        {"header full_texture_stack_tag 'nope' pre_collapsed_texture_stack_tag none\n", "missing terrain stack"},
        {"header string_list_tag 'nope'\n", "missing string list"},
        {"header ambient_sound_tag 'nope'\n", "missing ambient sound"},
        {"header connector_definitions_tag 'nope'\n", "missing connector definitions"},
    };
    for (const reference_case &c : cases) {
        SCOPED_TRACE(c.why);
        fresh_folder();
        EXPECT_FALSE(load({mesh_of(c.lines)}));
        EXPECT_FALSE(mesh_is_loaded());
        unload_test_map();
    }
}

TEST_F(MeshTest, VersionsAreConvertedOrRefused)
{
    const std::string lines = "header parameter_80 5 parameters_88 1 2 3 4 5 6 7 8 9 10 parameter_108 11\n"
                              "header connector_definitions_tag 'nope' second_string_list_tag 'nope'\n"
                              "header parameters_496 7 7 7 team_count 7 parameter_504 8 @300 9 9 9\n";
    ASSERT_TRUE(load({mesh_of(lines, 5)}));
    const mesh_header *h = get_mesh_header();
    EXPECT_EQ(h->parameter_80, 0xFFFFFFFFu);
    const i16 parameters[] = {230, 25, 0, 0, 3932, 6, -1, i16(41287), 0, 10};
    for (i32 i = 0; i < 10; i++) EXPECT_EQ(h->parameters_88[i], parameters[i]) << i;
    EXPECT_EQ(h->parameter_108, 62259u);
    EXPECT_EQ(h->connector_definitions_tag, NONE_TAG);
    EXPECT_EQ(h->success_music_name[0], 0);
    EXPECT_EQ(h->second_string_list_tag, NONE_TAG);
    EXPECT_EQ(h->parameters_496[0], -1);
    EXPECT_EQ(h->parameters_496[2], -1);
    EXPECT_EQ(h->team_count, 0);
    EXPECT_EQ(h->parameter_504, 0u);

    // The map lists see the same converted fields without loading the map.
    mesh_header header;
    ASSERT_TRUE(read_mesh_header('test', &header));
    EXPECT_EQ(header.parameters_88[4], 3932);
    EXPECT_EQ(header.width, 1);

    for (u16 version : {u16(4), u16(12)}) {
        SCOPED_TRACE(version);
        unload_test_map();
        fresh_folder();
        EXPECT_FALSE(load({mesh_of("", version)}));
        EXPECT_FALSE(mesh_is_loaded());
        EXPECT_FALSE(read_mesh_header('test', &header));
        clear_error();
    }
}

// Every step from version 5 on, against a header whose every byte is 0x5A:
// what no step names keeps the file's bytes.
TEST_F(MeshTest, AVersion5HeaderChangesOnlyTheFieldsItsStepsName)
{
    kit_tag mesh = mesh_of("", 5);
    ASSERT_GE(mesh.data.size(), std::size_t(MESH_HEADER_SIZE));
    std::memset(mesh.data.data(), 0x5A, MESH_HEADER_SIZE);
    std::string error;
    ASSERT_TRUE(folder->write_local({mesh}, &error)) << error;
    ASSERT_TRUE(folder->mount());
    mesh_header header;
    ASSERT_TRUE(read_mesh_header('test', &header));

    mesh_header expected;
    std::memset(&expected, 0x5A, sizeof(expected));
    expected.parameter_80 = NONE_TAG;                              // 5 to 6
    const i16 words_88[] = {230, 25, 0, 0, 3932};                   // 7 to 8
    std::memcpy(expected.parameters_88, words_88, sizeof(words_88));
    expected.parameters_88[6] = -1;                                 // 100
    expected.parameters_88[7] = i16(41287);                         // 102
    expected.parameters_88[8] = 0;                                  // 104
    expected.parameter_108 = 62259;
    expected.connector_definitions_tag = NONE_TAG;                  // 8 to 9
    std::memset(expected.success_music_name, 0, 192);     // 9 to 10
    expected.second_string_list_tag = NONE_TAG;                     // 10 to 11
    expected.parameters_496[0] = expected.parameters_496[1] = expected.parameters_496[2] = -1;
    expected.team_count = 0;
    expected.parameter_504 = 0;

    EXPECT_EQ(header.parameters_88[5], 0x5A5A) << "98 is left as stored";
    EXPECT_EQ(header.parameters_88[9], 0x5A5A) << "106 is left as stored";
    const u8 *got = reinterpret_cast<const u8 *>(&header), *want = reinterpret_cast<const u8 *>(&expected);
    for (std::size_t at = 0; at < sizeof(mesh_header); at++) EXPECT_EQ(got[at], want[at]) << "byte " << at;
}

TEST_F(MeshTest, MediaFlagsReadNeighboursAsThePassLeftThem)
{
    ASSERT_TRUE(load({mesh_of(
        // (1,1) is killed: passed first, it loses the flag, so (2,1) borders its media.
        "rect 1 1 1 1 killed\nrect 2 1 2 1 media 3\n"
        // A killed cell of row 0 is kept, and keeps (6,1) from bordering its media.
        "rect 5 0 5 0 killed\nrect 6 1 6 1 media 3\n"
        // A lake whose inner cells have all four corners in both media bits; one bit still borders.
        "rect 10 10 14 14 media 3\nrect 20 20 20 20 media 1\n"
        // Bit 0x0200 is cleared at load; column 0 is left as stored.
        "rect 0 3 3 3 flags 0x0200\nrect 0 4 0 4 killed\n"
        // A killed cell of column 0 keeps its right and lower-right neighbours from bordering.
        "rect 0 25 0 25 killed\nrect 1 25 1 25 media 3\n")}));
    EXPECT_EQ(get_mesh_cell(1, 1)->flags & CELL_KILLED, 0);
    EXPECT_NE(get_mesh_cell(2, 1)->flags & CELL_BORDERS_MEDIA, 0);
    EXPECT_NE(get_mesh_cell(5, 0)->flags & CELL_KILLED, 0);
    EXPECT_EQ(get_mesh_cell(6, 1)->flags & CELL_BORDERS_MEDIA, 0);
    EXPECT_EQ(get_mesh_cell(10, 10)->flags & CELL_INSIDE_MEDIA, 0);
    EXPECT_NE(get_mesh_cell(11, 11)->flags & CELL_INSIDE_MEDIA, 0);
    EXPECT_NE(get_mesh_cell(15, 15)->flags & CELL_BORDERS_MEDIA, 0);
    EXPECT_EQ(get_mesh_cell(16, 16)->flags & CELL_BORDERS_MEDIA, 0);
    EXPECT_NE(get_mesh_cell(21, 21)->flags & CELL_BORDERS_MEDIA, 0);
    EXPECT_EQ(get_mesh_cell(21, 21)->flags & CELL_INSIDE_MEDIA, 0);
    EXPECT_EQ(get_mesh_cell(2, 3)->flags & CELL_CLEARED_AT_LOAD, 0);
    EXPECT_NE(get_mesh_cell(0, 3)->flags & CELL_CLEARED_AT_LOAD, 0);
    EXPECT_NE(get_mesh_cell(0, 4)->flags & CELL_KILLED, 0);
    EXPECT_EQ(get_mesh_cell(1, 25)->flags & CELL_BORDERS_MEDIA, 0);
    EXPECT_EQ(get_mesh_cell(1, 26)->flags & CELL_BORDERS_MEDIA, 0);
    EXPECT_NE(get_mesh_cell(2, 25)->flags & CELL_BORDERS_MEDIA, 0);
    EXPECT_NE(get_mesh_cell(2, 26)->flags & CELL_BORDERS_MEDIA, 0);
    for (i32 y = 1; y < get_mesh_height(); y++)
        for (i32 x = 1; x < get_mesh_width(); x++) ASSERT_EQ(get_mesh_cell(x, y)->flags & CELL_KILLED, 0) << x << "," << y;
}

TEST_F(MeshTest, APreloadedMeshIsNotReadAgain)
{
    std::string error;
    ASSERT_TRUE(write_test_map_definitions(folder.get(), &error)) << error;
    ASSERT_TRUE(folder->write_local({mesh_of("rect 0 0 31 31 ground 100\n")}, &error)) << error;
    folder->mount();
    prepare_test_map_load();
    make_definitions_valid(&mesh_definitions);
    ASSERT_NE(preload_definition(&mesh_definitions, 'test'), NONE);
    // The file changes under it: the load uses what the preloader read.
    kit_tag changed = mesh_of("rect 0 0 31 31 ground 200\n");
    tag_handle handle = find_tag('mesh', 'test');
    ASSERT_TRUE(tag_file_write(&handle, 0, u32(changed.data.size()), changed.data.data()));
    ASSERT_TRUE(mesh_load('test'));
    EXPECT_EQ(get_mesh_cell(5, 5)->height, 100);
}

TEST_F(MeshTest, UnsoundHeadersAreRefusedBeforeAnythingIsRead)
{
    struct patch {
        const char *what;
        std::size_t offset;
        u8 width;  // 2 or 4
        u32 value;
    };
    const std::string lines = "palette type 3\nmarker type 3\n";
    const std::vector<u8> sound = mesh_of(lines).data;
    const u32 data_size = get32(sound, 28);
    const patch patches[] = {
        {"no width", 8, 2, 0},
        {"17 blocks wide", 8, 2, 17},
        {"negative height", 10, 2, 0xFFFF},
        {"data block past the tag", 28, 4, data_size + 1},
        {"data block position past the tag", 24, 4, 0xFFFFFFF0},
        {"empty data block", 28, 4, 0},
        {"cells past the block", 12, 4, 200},
        {"cells misaligned", 12, 4, 1},
        {"palette count above 32767", 36, 4, 32768},
        {"palette count past the block", 36, 4, 1000},
        {"palette misaligned", 40, 4, get32(sound, 40) + 2},
        {"markers past the block", 56, 4, data_size - 32},
        {"marker count above 32767", 52, 4, 0xFFFFFFFF},
        {"markers misaligned", 56, 4, get32(sound, 56) - 1},
        {"map actions past the block", 136, 4, 64},
        {"more map actions than bytes", 128, 4, 1},
        {"coverage past the block", 196, 4, 2},
        {"LOD data past the block", 208, 4, 4},
        {"connectors past the block", 284, 4, 1},
        {"connectors wrapping in 32 bits", 284, 4, 0x04000000},
    };
    for (const patch &p : patches) {
        SCOPED_TRACE(p.what);
        kit_tag mesh = mesh_of(lines);
        if (p.width == 2) put16(mesh.data, p.offset, p.value);
        else put32(mesh.data, p.offset, p.value);
        fresh_folder();
        EXPECT_FALSE(load({mesh}));
        EXPECT_FALSE(mesh_is_loaded());
        EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
        unload_test_map();
        clear_error();
    }
    // The fixture itself loads.
    fresh_folder();
    EXPECT_TRUE(load({mesh_of(lines)}));
}

TEST_F(MeshTest, ReadingTheDataRefusesABlockOutsideItsTag)
{
    kit_tag mesh = mesh_of("");
    put32(mesh.data, 24, 0x7FFFFFFF);  // position
    std::string error;
    ASSERT_TRUE(write_test_map_definitions(folder.get(), &error)) << error;
    ASSERT_TRUE(folder->write_local({mesh}, &error)) << error;
    folder->mount();
    prepare_test_map_load();
    make_definitions_valid(&mesh_definitions);
    ASSERT_NE(read_definition_ahead(&mesh_definitions, 'test'), NONE);
    EXPECT_FALSE(read_mesh_data('test', true));
    EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
    clear_error();
}

}  // namespace

namespace {

// The demo data set's valley, built from content/ as scripts/make_demo_data builds it.
TEST(DemoValley, LoadsWithTwoTeamsALakeAndACliff)
{
    temporary_tag_folder folder("kest-demo-valley");
    std::string error;
    ASSERT_TRUE(build_demo_kit(&folder, &error)) << error;
    prepare_test_map_load();
    // The valley names no light of its own: the last map's light goes with it.
    global_light_definition last_maps = default_global_light;
    last_maps.light_color.red = 1234;
    set_global_light(&last_maps);
    ASSERT_TRUE(mesh_load('50vo'));
    EXPECT_EQ(std::memcmp(get_global_light(), &default_global_light, sizeof(global_light_definition)), 0);
    // The lake's colour has 16-bit channels, of which the water shows the
    // high bytes: a clear blue.
    const shading_ramp *lake = get_shading_ramp(3);
    ASSERT_NE(lake, nullptr);
    EXPECT_EQ(lake->color[0] >> 8, 40);
    EXPECT_EQ(lake->color[1] >> 8, 90);
    EXPECT_EQ(lake->color[2] >> 8, 160);
    // The terrain's detail stack offers its detail texture as kind 3, the
    // kind the terrain takes.
    u32 size = 0;
    void *detail = load_texture_stack_data('dvdt', false, &size);
    ASSERT_NE(detail, nullptr);
    texture_header header;
    ASSERT_NE(find_stack_texture(detail, size, 0, 0, &header), nullptr);
    EXPECT_EQ(header.value_10, 3);
    dispose_pointer(detail);

    EXPECT_EQ(get_mesh_width(), 64);
    EXPECT_STREQ(get_string_from_list(get_mesh_string_list(), 0), "Demo Valley");
    u32 teams = 0;
    marker_palette_iterator units;
    initialize_marker_palette_iterator(&units, UNIT_MARKER_TYPE, NONE_TAG);
    while (const marker_palette_entry *entry = get_next_marker_palette_entry(&units)) teams |= 1u << entry->value;
    EXPECT_EQ(teams, 0x3u);
    initialize_markers_for_new_map();
    // The markers a player of the valley meets, by type and identifier: the
    // two armies (1000-1007), their trading and veteran slots (1008-1015), the
    // plateau's units (1016-1026), the band and the guards of the western pass
    // (1300-1303, 1310-1312); the arrows and the keg; the wind; the boulders
    // and the fence posts, numbered in the map.
    struct marker_range {
        i16 type, first, last;
        const char *what;
    };
    const i16 scenery = SCENERY_MARKER_IDENTIFIER_OFFSET;
    for (const marker_range &range : {marker_range{UNIT_MARKER_TYPE, 1000, 1007, "armies"},
             marker_range{UNIT_MARKER_TYPE, 1008, 1015, "trading and veteran slots"},
             marker_range{UNIT_MARKER_TYPE, 1016, 1026, "plateau"},
             marker_range{UNIT_MARKER_TYPE, 1300, 1303, "western band"},
             marker_range{UNIT_MARKER_TYPE, 1310, 1312, "pass guards"},
             marker_range{PROJECTILE_MARKER_TYPE, 1000, 1003, "arrows and keg"},
             marker_range{SOUND_SOURCE_MARKER_TYPE, 1000, 1000, "wind"},
             marker_range{SCENERY_MARKER_TYPE, i16(scenery + 101), i16(scenery + 105), "fence posts and boulders"}}) {
        for (i16 identifier = range.first; identifier <= range.last; identifier++)
            EXPECT_NE(get_marker_by_identifier(range.type, identifier), nullptr) << range.what << " " << identifier;
    }
    i32 count;
    const marker_data *markers = get_mesh_markers(&count);
    i32 soldiers = 0, others = 0, by_type[NUMBER_OF_MARKER_TYPES] = {};
    for (i32 i = 0; i < count; i++) {
        if (markers[i].type < 0 || markers[i].type >= NUMBER_OF_MARKER_TYPES) continue;
        by_type[markers[i].type]++;
        // Palette entries 0-7 are the soldiers' kinds; the valley's life comes after.
        if (markers[i].type == UNIT_MARKER_TYPE) (markers[i].palette_index < 8 ? soldiers : others)++;
    }
    // The two armies, with the trading and veteran slots, the plateau's units and the western pass's band and guards.
    EXPECT_EQ(soldiers, 34);
    // Hens, deer, peasants, villagers, crows and the herbalist.
    EXPECT_EQ(others, 15);
    // The stone, the copse, the boulders, the fences' posts, the flags, the
    // store's levers and gate, the shrine and the hamlet's two huts.
    EXPECT_EQ(by_type[SCENERY_MARKER_TYPE], 22);
    // The arrows, the keg and the store's bins; the wind and the storm.
    EXPECT_EQ(by_type[PROJECTILE_MARKER_TYPE], 7);
    EXPECT_EQ(by_type[SOUND_SOURCE_MARKER_TYPE], 2);
    marker_iterator observer;
    initialize_marker_iterator(&observer, OBSERVER_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    EXPECT_NE(get_next_marker(&observer), nullptr);
    EXPECT_EQ(get_mesh_cell(28, 14)->flags & CELL_INSIDE_MEDIA, CELL_INSIDE_MEDIA);
    EXPECT_GT(mesh_height_at_point(28 * 512, 14 * 512, 0), mesh_height_at_point(28 * 512, 14 * 512, 1));
    EXPECT_EQ(mesh_terrain_type_at_point({51 * 512 + 100, 30 * 512 + 300}), 15);
    unload_test_map();
}

}  // namespace

TEST_F(MeshTest, TheLevelAndEndingFieldsKeepTheirPlaces)
{
    const std::string lines = "header description_list_tag 'desc' preview_collection_tag 'prev' next_level_tag 'nxt1'\n"
                              "header alternative_next_level_tag 'nxt2' reached_level_tag 'rchd' success_text_tag 'wint'\n"
                              "header failure_picture_tag 'losp' success_music_name \"Victory\" team_count 3\n"
                              "header failure_music_name \"Defeat\" parameters_496 1 2 3\n";
    ASSERT_TRUE(load({mesh_of(lines)}));
    const mesh_header *h = get_mesh_header();
    const u8 *raw = reinterpret_cast<const u8 *>(h);
    auto tag_at = [&](i32 offset) {
        tag value = 0;
        std::memcpy(&value, raw + offset, 4);
        return value;
    };
    EXPECT_EQ(tag_at(144), tag('desc'));
    EXPECT_EQ(tag_at(148), tag('prev'));
    EXPECT_EQ(tag_at(156), tag('nxt1'));
    EXPECT_EQ(tag_at(160), tag('nxt2'));
    EXPECT_EQ(tag_at(164), tag('rchd'));
    EXPECT_EQ(tag_at(172), tag('wint'));
    EXPECT_EQ(tag_at(176), tag('losp'));
    EXPECT_EQ(h->success_picture_tag, NONE_TAG);
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 300), "Victory");
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 332), "Defeat");
    i16 teams = 0;
    std::memcpy(&teams, raw + 502, 2);
    EXPECT_EQ(teams, 3);
    EXPECT_EQ(h->parameters_496[2], 3);
}
