// The interface definition: what a map needs of it, its colours, the fading
// world markers and the band of a box selection drawn on an offscreen frame.
#include "interface/interface_definition.h"

#include "core/game_data.h"
#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "dialogs/bitmaps.h"
#include "foundation/system.h"
#include "interface/input_devices.h"
#include "interface/keyboard_configurations.h"
#include "render/frame.h"
#include "support/gl_test_context.h"
#include "support/input_script.h"
#include "support/interface_fixture.h"
#include "support/tag_folder.h"
#include "support/test_map.h"
#include "render/mesh_decals.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A mounted folder with a small map and the interface fixture's tags.
struct interface_folder {
    // Owned here and mounted by load(). It is null until load() runs, and the destructor lets it
    // go last.
    std::unique_ptr<temporary_tag_folder> folder;

    // Writes the marker stacks and the tags in two parts: the stacks go into a monolithic file,
    // the rest go in with the map. It returns false with the reason in *error at the first step
    // that fails. Success here says nothing about the interface definition itself, which each test
    // then initializes for the new map.
    bool load(const interface_fixture_options &options, std::string *error)
    {
        // Several tests in one process each load a folder of their own, so the process-wide setup
        // is guarded to run only for the first of them.
        static bool started = false;
        if (!started) {
            started = true;
            allocate_game_data();
            initialize_mesh_decals();
            initialize_interface();
        }
        folder = std::make_unique<temporary_tag_folder>("kest-interface");
        std::vector<kit_tag> stacks, tags;
        if (!build_interface_fixture_tags(&stacks, &tags, error, options)) return false;
        if (!folder->write_monolithic("tags/small.tag", 3, stacks, error)) return false;
        tags.push_back(make_test_mesh_tag('intm', "interface map"));
        if (!load_test_map(folder.get(), tags, 'intm', error)) return false;
        initialize_mesh_decals_for_new_map();
        // A known starting time: the marker tests express ages and creation times as offsets from
        // 1000.
        game_globals->game_time = 1000;
        return true;
    }
    ~interface_folder()
    {
        // The interface and the map are taken down before the folder that holds their tags is
        // removed.
        dispose_interface();
        unload_test_map();
        folder.reset();
    }
};

// Loading the folder has to succeed even in the incomplete cases, so the failure under test comes
// from initialize_interface_for_new_map alone. It must return false and leave error_data_missing
// pending, both without the 'stin' tag and with one marker stack too few.
TEST(InterfaceDefinition, AMapNeedsTheDefinitionAndSixMarkerStacks)
{
    const struct {
        const char *name;
        interface_fixture_options options;
        bool ready;
    } cases[] = {
        {"complete", {}, true},
        {"no 'stin'", {.with_interface = false}, false},
        {"five marker stacks", {.marker_stacks = 5}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        interface_folder folder;
        std::string error;
        ASSERT_TRUE(folder.load(c.options, &error)) << error;
        EXPECT_EQ(initialize_interface_for_new_map('stin'), c.ready);
        EXPECT_EQ(get_pending_error_kind(), c.ready ? error_none : error_data_missing);
        // The pending error is global, so it is cleared before the next case looks at it.
        clear_error();
        if (c.ready) {
            EXPECT_NE(get_interface_collection(), NONE);
            EXPECT_NE(get_interface_color_table(), NONE);
        }
    }
}

// An index can miss in two ways, and both give white: swatch 64 lies past the row, while swatch 3
// is in the row but names a colour the table does not have.
TEST(InterfaceDefinition, SwatchColoursComeFromTheFirstRowAndFallBackToWhite)
{
    interface_folder folder;
    std::string error;
    ASSERT_TRUE(folder.load({}, &error)) << error;
    ASSERT_TRUE(initialize_interface_for_new_map('stin'));
    const struct {
        i16 n;
        u16 red, green, blue;
    } cases[] = {
        {1, 0, 65535, 0},          // the band
        {56, 65535, 65535, 65535}, // the panels
        {10, 30000, 30000, 30000},
        {3, 65535, 65535, 65535},  // an index past the colour table
        {64, 65535, 65535, 65535}, // past the row
        {-1, 65535, 65535, 65535},
    };
    for (const auto &c : cases) {
        // No expected component is 1, so a call that left the output untouched would fail in each
        // case.
        u16 color[4] = {1, 1, 1, 1};
        get_interface_swatch_color(c.n, color);
        EXPECT_EQ(color[0], c.red) << c.n;
        EXPECT_EQ(color[1], c.green) << c.n;
        EXPECT_EQ(color[2], c.blue) << c.n;
    }
}

// Reads the fourth byte of the decal's colour as it lies in memory, which is its alpha. A deleted
// decal also reads as 0, so a test that cares about the difference has to look the decal up
// itself.
u8 decal_alpha(i16 decal)
{
    const mesh_decal *d = static_cast<const mesh_decal *>(get_data_array_element(&mesh_decal_data_array, decal));
    return d ? reinterpret_cast<const u8 *>(&d->color)[3] : 0;
}

// The last argument of add_world_marker chooses a fading marker. The alphas fit 256 * (20 - age) /
// 20, rounded up and held to 255: age 1 gives 243.2 and so 244, age 10 gives 128, age 19 gives
// 12.8 and so 13.
TEST(InterfaceDefinition, FadingMarkersLoseAlphaAndGoAfterTwentyTicks)
{
    interface_folder folder;
    std::string error;
    ASSERT_TRUE(folder.load({}, &error)) << error;
    ASSERT_TRUE(initialize_interface_for_new_map('stin'));
    add_world_marker(0, {4000, 4000}, true);
    add_world_marker(5, {5000, 4000}, false);
    add_world_marker(6, {5000, 4000}, true);
    add_world_marker(-1, {5000, 4000}, true);
    ASSERT_EQ(get_world_marker_count(), 1) << "kinds past 0-5 make no marker; a lasting one is not listed";
    i16 decal = NONE;
    ASSERT_TRUE(get_world_marker(0, nullptr, &decal, nullptr));

    const struct {
        u32 age;
        u8 alpha;
    } ages[] = {{0, 255}, {1, 244}, {10, 128}, {19, 13}, {20, 0}};
    for (const auto &a : ages) {
        game_globals->game_time = 1000 + a.age;
        draw_world_markers();
        // At age 20 the marker is fully transparent but still listed; it is the draw at age 21,
        // time 1021, that removes it.
        ASSERT_EQ(get_world_marker_count(), 1) << a.age;
        EXPECT_EQ(decal_alpha(decal), a.alpha) << a.age;
    }
    game_globals->game_time = 1021;
    draw_world_markers();
    EXPECT_EQ(get_world_marker_count(), 0);
    EXPECT_EQ(get_data_array_element(&mesh_decal_data_array, decal), nullptr) << "its decal is deleted";
}

// All 256 markers are made at time 1000, so they tie for oldest and the choice falls to the lowest
// index. Marker 0 has kind 0 and the newcomer kind 3, so the replacement shows in the kind as well
// as in the creation time.
TEST(InterfaceDefinition, The257thMarkerReplacesTheFirstOfTheOldest)
{
    interface_folder folder;
    std::string error;
    ASSERT_TRUE(folder.load({}, &error)) << error;
    ASSERT_TRUE(initialize_interface_for_new_map('stin'));
    for (i32 i = 0; i < 256; i++) add_world_marker(i16(i % 6), {2000 + 20 * i, 3000}, true);
    ASSERT_EQ(get_world_marker_count(), 256);
    i16 first_decal = NONE, second_decal = NONE;
    get_world_marker(0, nullptr, &first_decal, nullptr);
    get_world_marker(1, nullptr, &second_decal, nullptr);

    game_globals->game_time = 1005;
    add_world_marker(3, {9000, 9000}, true);
    EXPECT_EQ(get_world_marker_count(), 256);
    i16 kind = NONE, decal = NONE;
    u32 created = 0;
    ASSERT_TRUE(get_world_marker(0, &kind, &decal, &created));
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(created, 1005u);
    EXPECT_NE(get_data_array_element(&mesh_decal_data_array, decal), nullptr);
    // The new decal may be given the slot its predecessor just freed, and so the same index.
    // Either the old index finds nothing or it is the new marker's own.
    EXPECT_EQ(get_data_array_element(&mesh_decal_data_array, first_decal) == nullptr || decal == first_decal, true)
        << "the replaced marker's decal is deleted";
    ASSERT_TRUE(get_world_marker(1, nullptr, &decal, nullptr));
    EXPECT_EQ(decal, second_decal) << "the other markers stay";

    remove_world_markers();
    EXPECT_EQ(get_world_marker_count(), 0);
}

// The target starts out white, so a cell blended with black at half reads near 0x80; the bounds
// 0x60 and 0xA0 leave room for rounding. Pixels the overlay does not touch stay 0xFF.
TEST(InterfaceDefinition, KeyHelpShowsWhileF8IsHeldAndWithItsNameLists)
{
    interface_folder folder;
    std::string error;
    ASSERT_TRUE(folder.load({}, &error)) << error;
    initialize_keyboard_configurations();
    create_direct_input();
    bitmap *target = new_bitmap(640, 480, 640 * 4, PIXEL_FORMAT_8888, 0);
    ASSERT_NE(target, nullptr);
    render_view view = {};
    view.destination = target;
    auto fresh = [&] {
        for (i32 y = 0; y < 480; y++) std::memset(get_bitmap_row_address(target, 0, y), 0xFF, 640 * 4);
    };
    // The first cell's corner, left of its action name; the cell is filled black at half.
    auto corner = [&] { return get_bitmap_row_address(target, 4, 4)[1]; };

    fresh();
    draw_key_help_overlay(&view);
    EXPECT_EQ(corner(), 0xFF) << "nothing without F8";

    // A scripted key reaches the game only after it is published and the devices are polled, in
    // that order.
    script_key(SCANCODE_F8, true);
    script_publish();
    poll_input_devices();
    ASSERT_TRUE(is_keyboard_key_down(8));
    draw_key_help_overlay(&view);
    EXPECT_GT(corner(), 0x60);
    EXPECT_LT(corner(), 0xA0);
    EXPECT_EQ(get_bitmap_row_address(target, 318, 4)[1], 0xFF) << "the gap between the columns";
    EXPECT_LT(get_bitmap_row_address(target, 326, 4)[1], 0xA0) << "the second column";

    // The key state outlives this test, so F8 is let go again through the same publish and poll.
    script_key(SCANCODE_F8, false);
    script_publish();
    poll_input_devices();
    dispose_pointer(target);
}

class SelectionBand : public gl_test_context {
protected:
    void TearDown() override
    {
        // The folder's destructor disposes of the interface, so it runs while the GL context still
        // exists.
        folder.reset();
        gl_test_context::TearDown();
    }
    std::unique_ptr<interface_folder> folder;

    // GL counts rows from the bottom and the tests from the top: in the 480-line frame, y 150 is
    // read from row 329.
    static void read(i32 x, i32 y, u8 out[4]) { glReadPixels(x, 479 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out); }
};

// The rectangle is given as top, left, bottom, right. An edge covers the pixel before its
// coordinate and the one at it: the left edge at 600 fills 599 and 600. The right edge at 900 is
// clipped to 640, so only 639 of its two pixels falls inside the view, and 638 stays black.
TEST_F(SelectionBand, DrawnInColourOneTwoPixelsWideAndClippedToTheView)
{
    folder = std::make_unique<interface_folder>();
    std::string error;
    ASSERT_TRUE(folder->load({}, &error)) << error;
    ASSERT_TRUE(initialize_interface_for_new_map('stin'));
    const rectangle band = {100, 600, 200, 900};  // past the right edge of 640
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_selection_band(band);
    glFinish();

    const struct {
        i32 x, y;
        bool band;
    } pixels[] = {
        {598, 150, false}, {599, 150, true}, {600, 150, true}, {601, 150, false},  // left edge
        {620, 98, false}, {620, 99, true}, {620, 100, true}, {620, 101, false},    // top edge
        {639, 150, true}, {638, 150, false},                                        // the clipped right edge
        {620, 150, false},                                                          // inside: not filled
        {620, 199, true}, {620, 200, true},
    };
    for (const auto &p : pixels) {
        u8 rgba[4];
        read(p.x, p.y, rgba);
        EXPECT_EQ(rgba[1], p.band ? 255 : 0) << p.x << ", " << p.y;
        EXPECT_EQ(rgba[0], 0) << "colour 1 is green";
    }

    // No band being dragged: the frame's rectangle draws nothing.
    glClear(GL_COLOR_BUFFER_BIT);
    draw_selection_rectangle();
    glFinish();
    u8 rgba[4];
    read(600, 150, rgba);
    EXPECT_EQ(rgba[1], 0) << "no band, nothing drawn";
}

}  // namespace
