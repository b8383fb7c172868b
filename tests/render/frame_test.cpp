/*
 * Tests the frame renderer through its public calls: screen flash arithmetic, view projection,
 * layer buckets, step order and post-frame callbacks. For a frame, a view is filled in and passed
 * to render_frame, which writes its results into that same view; the test then reads them back,
 * along with the polygon list, the statistics or the screen's pixels. A function connected to
 * render_trace receives the name of each step, which lets a test check the order or add drawables
 * in mid-frame. Hooks and callbacks are plain function pointers, so what they record or read lives
 * in file globals, and these must be reset between tests.
 */
#include "render/frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/bitmaps.h"
#include "foundation/errors.h"
#include "interface/game_preferences.h"
#include "platform/opengl_calls.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "support/test_map.h"
#include "world/mesh.h"
#include "world/terrain.h"
#include "render/skelmodel_drawing.h"
#include "render/local_light_drawing.h"
#include "render/mesh_drawing.h"

namespace {

// A view as the observer will fill it: a 640 x 480 bitmap, 90 degrees, no
// scaling, no callbacks unless a test asks for them.
struct test_view {
    // The view keeps a pointer to this member, so a copied test_view would still draw into the
    // bitmap of the one it was copied from.
    bitmap target = {};
    render_view view = {};

    explicit test_view(world_point3d camera = {8192, 8192, 1000}, angle facing = 0, angle elevation = 0,
        i16 pixel_format = 9)
    {
        target.width = 640;
        target.height = 480;
        target.pixel_format = pixel_format;
        view.destination = &target;
        // Once registered, the test callbacks stay for the rest of the program, so a view opts out
        // by default and a test that wants them clears the flags.
        view.flags = VIEW_NO_POST_FRAME_CALLBACKS;
        view.camera = camera;
        view.angles[VIEW_FACING] = facing;
        view.angles[VIEW_ELEVATION] = elevation;
        view.field_of_view = 90.0f;
        view.scale[0] = view.scale[1] = 1.0f;
    }
};

// Step names in order of arrival. A test that compares a single frame clears this just before
// calling render_frame.
std::vector<std::string> trace;

void record_step(const char *step)
{
    trace.push_back(step);
}

// Called at each step of a frame: a test puts its drawables in at the object pass.
void (*at_object_pass)() = nullptr;

void trace_and_fill(const char *step)
{
    // Recording comes first, so the trace is the same as with record_step alone. The match is on
    // the exact text of the step: if the renderer words it differently, the hook never runs.
    record_step(step);
    if (at_object_pass && std::string(step) == "render_object_pass(view)") at_object_pass();
}

// Outside the point by more than the radius: the test every drawer makes.
bool sphere_outside(const clipping_plane &plane, const world_point3d &p, i64 radius)
{
    // The shift by 11 undoes the 2048 scale of the plane's normal. For the near plane of a camera
    // at x 8192, d is 2048 × 9216, so a point at x 9115 gives 2048 × 101, a distance of 101, which
    // is outside for radius 100. The products are widened first so that large coordinates do not
    // overflow 32 bits.
    return ((plane.d - i64(plane.a) * p.x - i64(plane.b) * p.y - i64(plane.c) * p.z) >> 11) > radius;
}

class FrameTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;

    void SetUp() override
    {
        initialize_render();
        ASSERT_TRUE(initialize_render_for_new_map());
        trace.clear();
        // Connected after both initialisers, so the trace holds steps of frames and nothing from
        // the set-up.
        render_trace = record_step;
        at_object_pass = nullptr;
    }

    void TearDown() override
    {
        // The hooks go first, so that no function of this test is called during disposal or in the
        // next test.
        render_trace = nullptr;
        at_object_pass = nullptr;
        dispose_render();
        // Only tests that called load_map have a folder. The map is unloaded while the folder it
        // came from still exists.
        if (folder) unload_test_map();
        folder.reset();
    }

    // A 64 x 32-cell map: one cell with liquid over the ground, one with its
    // surface under the ground.
    void load_map()
    {
        // One unit of "size" is 32 cells, so "size 2 1" gives the 64 x 32 checked below. Each rect
        // has two equal corners and so names a single cell, (10, 10) and (14, 10). Surface 300
        // stands over ground 100 and surface 50 lies under it.
        folder = std::make_unique<temporary_tag_folder>("kest-frame");
        std::string problem, error;
        kit_tag mesh = make_test_mesh_tag('fram', "frame", "size 2 1\n"
            "rect 10 10 10 10 ground 100 media 1 surface 300\n"
            "rect 14 10 14 10 ground 100 media 2 surface 50\n", &problem);
        ASSERT_FALSE(mesh.data.empty()) << problem;
        ASSERT_TRUE(load_test_map(folder.get(), {mesh}, 'fram', &error)) << error;
        ASSERT_EQ(get_mesh_width(), 64);
        ASSERT_EQ(get_mesh_height(), 32);
    }
};

// ---------------------------------------------------------------- flash

std::vector<u16> flash_intensities(u16 peak, i32 up, i32 down, i32 ticks)
{
    // Element 0 is read before any update, so element n is the intensity after n ticks and the
    // result has ticks + 1 elements. A null colour pointer asks for the intensity alone.
    render_start_flash(100, 200, 300, peak, up, down);
    std::vector<u16> seen = {render_get_flash(nullptr)};
    for (i32 i = 0; i < ticks; i++) {
        update_screen_flash();
        seen.push_back(render_get_flash(nullptr));
    }
    return seen;
}

TEST_F(FrameTest, FlashRampsUpToItsPeakAndDown)
{
    // Rising, tick t gives 1000 × t / 10, so tick 9 gives 900. Falling, it loses 1000 × (t - 10) /
    // 20, so tick 11 gives 950 and tick 29 gives 50. The 31st tick goes one past the end, to show
    // that the flash stays at zero.
    std::vector<u16> seen = flash_intensities(1000, 10, 20, 31);
    EXPECT_EQ(seen[0], 0) << "nothing shows before the first tick";
    EXPECT_EQ(seen[1], 100);
    EXPECT_EQ(seen[9], 900);
    EXPECT_EQ(seen[10], 1000) << "the peak at tick 10";
    EXPECT_EQ(seen[11], 950);
    EXPECT_EQ(seen[29], 50) << "the last lit tick";
    EXPECT_EQ(seen[30], 0);
    EXPECT_EQ(seen[31], 0);
    for (i32 t = 1; t < 30; t++) EXPECT_GT(seen[t], 0) << t;

    // With no rise, the first tick already belongs to the fall: 1000 - 1000 × 1 / 20 = 950. The
    // colour comes back as it was given, not scaled by the intensity.
    render_start_flash(100, 200, 300, 1000, 0, 20);
    update_screen_flash();
    u16 color[3] = {};
    EXPECT_EQ(render_get_flash(color), 950);
    EXPECT_EQ(color[0], 100);
    EXPECT_EQ(color[1], 200);
    EXPECT_EQ(color[2], 300);
}

TEST_F(FrameTest, FlashWithoutRampsShowsItsPeakUntilTheNextTick)
{
    // With both ramps zero or negative the flash lasts no ticks at all: the peak can be read
    // straight after the start and the first update ends it.
    for (i32 ramp : {0, -5}) {
        std::vector<u16> seen = flash_intensities(700, ramp, ramp, 2);
        EXPECT_EQ(seen, (std::vector<u16>{700, 0, 0})) << "ramps " << ramp;
    }
    std::vector<u16> down_only = flash_intensities(1000, -5, 10, 1);
    EXPECT_EQ(down_only[1], 900) << "a negative ramp counts as none";
    std::vector<u16> dark = flash_intensities(0, 10, 20, 15);
    for (u16 intensity : dark) EXPECT_EQ(intensity, 0);
}

TEST_F(FrameTest, ALongRampDoesNotOverflow)
{
    // The ramp needs 64-bit products: 65535 × 50000 is past the signed 32-bit limit, and 65535 ×
    // 100000 is past the unsigned one. Halfway up, 3276750000 / 100000 truncates 32767.5 to 32767.
    render_start_flash(0, 0, 0, 65535, 100000, 100000);
    for (i32 i = 0; i < 50000; i++) update_screen_flash();
    EXPECT_EQ(render_get_flash(nullptr), 32767);
    for (i32 i = 0; i < 50000; i++) update_screen_flash();
    EXPECT_EQ(render_get_flash(nullptr), 65535);
    for (i32 i = 0; i < 99999; i++) update_screen_flash();
    EXPECT_EQ(render_get_flash(nullptr), 1);  // 65535 - 99999 × 65535 / 100000
    update_screen_flash();
    EXPECT_EQ(render_get_flash(nullptr), 0);
}

// ---------------------------------------------------------------- view set-up

// Cameras worked by hand. At 90 degrees tan(h) × 16384 truncates to 16383.
TEST_F(FrameTest, ViewSetUpForACameraLookingAlongX)
{
    load_map();
    test_view t;
    render_frame(&t.view);
    const render_view &v = t.view;
    EXPECT_EQ(v.half_width, 320);
    EXPECT_EQ(v.half_height, 240);
    // A full turn is 65536, so half of 90 degrees is 8192. The focal length is 320 / tan(45
    // degrees) = 320 pixels. Facing +x puts the right-hand side at -y, hence the negative right.j.
    EXPECT_NEAR(v.half_field_of_view, 8192, 1);
    EXPECT_EQ(v.focal_length, 320);
    EXPECT_EQ(v.focal_x, 320);
    EXPECT_EQ(v.forward.i, 16384);
    EXPECT_EQ(v.right.j, -16384);
    EXPECT_EQ(v.up.k, 16384);

    struct plane_case {
        i16 a, b, c;
        i64 d;
    };
    // Points on a plane satisfy a·x + b·y + c·z = d, and the normal points into the view. The
    // components are the 16384-scaled ones shifted right by 3, so 16383 gives 2047 and 12287 gives
    // 1535. Side, top and bottom planes pass through the camera, so their d is just the normal
    // times the camera's position; near and far are moved along the view direction by 2048 × 1024
    // and 2048 × 28672.
    const plane_case planes[6] = {
        {2048, 0, 0, 2048 * 8192 + 0x200000},      // near, 1024 units ahead
        {-2048, 0, 0, -2048 * 8192 - 0x3800000},   // far, 28,672 units ahead
        {2047, -2048, 0, (2047 - 2048) * 8192},    // left
        {2047, 2048, 0, (2047 + 2048) * 8192},     // right
        {1535, 0, -2048, 1535 * 8192 - 2048 * 1000},  // top
        {1535, 0, 2048, 1535 * 8192 + 2048 * 1000},   // bottom
    };
    for (i32 p = 0; p < 6; p++) {
        EXPECT_EQ(v.planes[p].a, planes[p].a) << "plane " << p;
        EXPECT_EQ(v.planes[p].b, planes[p].b) << "plane " << p;
        EXPECT_EQ(v.planes[p].c, planes[p].c) << "plane " << p;
        EXPECT_EQ(v.planes[p].d, planes[p].d) << "plane " << p;
        EXPECT_FALSE(sphere_outside(v.planes[p], {8192 + 5000, 8192, 1000}, 0)) << "straight ahead, plane " << p;
    }
    // A sphere of radius 100 exactly one radius beyond the near or far plane stays; one unit further is out.
    EXPECT_FALSE(sphere_outside(v.planes[0], {8192 + 924, 8192, 1000}, 100));
    EXPECT_TRUE(sphere_outside(v.planes[0], {8192 + 923, 8192, 1000}, 100));
    EXPECT_FALSE(sphere_outside(v.planes[1], {8192 + 28772, 8192, 1000}, 100));
    EXPECT_TRUE(sphere_outside(v.planes[1], {8192 + 28773, 8192, 1000}, 100));
    // The side edges open one unit per unit ahead, so 3000 to the side at 1000 ahead is well
    // outside. Top and bottom open only three quarters as fast (480 / 640), so 3000 up or down is
    // outside too.
    EXPECT_TRUE(sphere_outside(v.planes[2], {8192 + 1000, 8192 + 3000, 1000}, 100)) << "far to the left";
    EXPECT_TRUE(sphere_outside(v.planes[3], {8192 + 1000, 8192 - 3000, 1000}, 100)) << "far to the right";
    EXPECT_TRUE(sphere_outside(v.planes[4], {8192 + 1000, 8192, 4000}, 100)) << "high above";
    EXPECT_TRUE(sphere_outside(v.planes[5], {8192 + 1000, 8192, -2000}, 100)) << "deep below";

    // Far corners: 7/4 of (16384, ∓16383, ∓12287), truncated.
    const world_point3d corners[4] = {{36864, 36862, -20502}, {36864, -20478, -20502}, {36864, -20478, 22502},
        {36864, 36862, 22502}};
    // Ahead, 16384 × 7 / 4 = 28672, which added to 8192 gives 36864. Sideways, 16383 × 7 / 4
    // truncates to 28670, giving 36862 on the left and -20478 on the right. Vertically, 12287
    // gives 21502, so z is -20502 for the two lower corners, which come first, and 22502 for the
    // upper ones.
    for (i32 c = 0; c < 4; c++) {
        EXPECT_EQ(v.far_corners[c].x, corners[c].x) << "corner " << c;
        EXPECT_EQ(v.far_corners[c].y, corners[c].y) << "corner " << c;
        EXPECT_EQ(v.far_corners[c].z, corners[c].z) << "corner " << c;
    }

    const render_view *copy = render_get_view();
    ASSERT_NE(copy, nullptr);
    // The renderer hands out its own copy, not the caller's view, and the copy already holds the
    // computed planes and cells.
    EXPECT_NE(copy, &t.view);
    EXPECT_EQ(copy->planes[4].d, v.planes[4].d);
    EXPECT_EQ(copy->cell_right, v.cell_right);
}

TEST_F(FrameTest, VisibleCellsAndPlanesForATableOfCameras)
{
    load_map();
    struct camera_case {
        const char *what;
        world_point3d camera;
        angle facing, elevation;
        world_vector3d forward;
        clipping_plane near_plane;
        i16 cells[4];  // left, top, right, bottom
    };
    // A cell is 512 units. Left and top round down and stop at 0; right and bottom round up as
    // exclusive ends and stop at the map's size. Against x, the far corners lie at 30000 - 28672 =
    // 1328, in column 2, and the camera at column 58.6, so the range is 2 to 59. A range off the
    // map becomes empty, never reversed: past the map, left is 195 and right is raised from 64 to
    // 195.
    const camera_case cases[] = {
        {"along x", {8192, 8192, 1000}, 0, 0, {16384, 0, 0}, {2048, 0, 0, 18874368}, {16, 0, 64, 32}},
        {"along y", {8192, 8192, 1000}, 16384, 0, {0, 16384, 0}, {0, 2048, 0, 18874368}, {0, 16, 64, 32}},
        {"against x", {30000, 8192, 1000}, 32768, 0, {-16384, 0, 0}, {-2048, 0, 0, -2048 * 30000 + 0x200000},
            {2, 0, 59, 32}},
        {"looking down", {8192, 8192, 1000}, 0, 0xE000, {11585, 0, -11585},
            {1448, 0, -1449, 1448 * 8192 - 1449 * 1000 + 0x200000}, {16, 0, 64, 32}},
        {"looking up", {8192, 8192, 1000}, 0, 0x2000, {11585, 0, 11585},
            {1448, 0, 1448, 1448 * 8192 + 1448 * 1000 + 0x200000}, {16, 0, 64, 32}},
        {"at the map's corner", {0, 0, 1000}, 0, 0, {16384, 0, 0}, {2048, 0, 0, 0x200000}, {0, 0, 56, 32}},
        {"behind the map", {-100000, 8192, 1000}, 0, 0, {16384, 0, 0}, {2048, 0, 0, -2048 * 100000 + 0x200000},
            {0, 0, 0, 32}},
        {"past the map", {100000, 8192, 1000}, 0, 0, {16384, 0, 0}, {2048, 0, 0, 2048 * 100000 + 0x200000},
            {195, 0, 195, 32}},
    };
    for (const camera_case &c : cases) {
        test_view t(c.camera, c.facing, c.elevation);
        render_frame(&t.view);
        const render_view &v = t.view;
        EXPECT_EQ(v.forward.i, c.forward.i) << c.what;
        EXPECT_EQ(v.forward.j, c.forward.j) << c.what;
        EXPECT_EQ(v.forward.k, c.forward.k) << c.what;
        EXPECT_EQ(v.planes[0].a, c.near_plane.a) << c.what;
        EXPECT_EQ(v.planes[0].b, c.near_plane.b) << c.what;
        // The shift by 3 rounds down, not towards zero: 11585 becomes 1448 but -11585 becomes
        // -1449, so looking down and looking up differ by more than a sign.
        EXPECT_EQ(v.planes[0].c, c.near_plane.c) << c.what;
        EXPECT_EQ(v.planes[0].d, c.near_plane.d) << c.what;
        EXPECT_EQ(v.cell_left, c.cells[0]) << c.what;
        EXPECT_EQ(v.cell_top, c.cells[1]) << c.what;
        EXPECT_EQ(v.cell_right, c.cells[2]) << c.what;
        EXPECT_EQ(v.cell_bottom, c.cells[3]) << c.what;
    }
    // Elevation 0xE000 is -8192 as a signed angle, 45 degrees down. The lower far corner now
    // reaches only 5068 units along x instead of 28672, while its sideways reach stays 28670
    // because pitch does not turn the right vector.
    test_view down({8192, 8192, 1000}, 0, 0xE000);
    render_frame(&down.view);
    EXPECT_EQ(down.view.far_corners[0].x, 13260);
    EXPECT_EQ(down.view.far_corners[0].y, 36862);
    EXPECT_EQ(down.view.far_corners[0].z, -34479);
}

TEST_F(FrameTest, CameraMovedAndBitmapFlags)
{
    test_view t;
    // Returns just the two flags under test. The same view is used again for every frame here, so
    // a flag that the renderer failed to clear would show up in the next call.
    auto flags_after_frame = [&]() {
        render_frame(&t.view);
        return t.view.flags & (VIEW_CAMERA_MOVED | VIEW_BITMAP_FLAG_100);
    };
    EXPECT_EQ(flags_after_frame(), VIEW_CAMERA_MOVED) << "the first frame of a map";
    EXPECT_EQ(flags_after_frame(), 0u) << "the same camera again";
    t.view.camera.x += 1;
    EXPECT_EQ(flags_after_frame(), VIEW_CAMERA_MOVED);
    EXPECT_EQ(flags_after_frame(), 0u);
    t.view.angles[VIEW_ELEVATION] = 100;
    EXPECT_EQ(flags_after_frame(), VIEW_CAMERA_MOVED);
    // A new bitmap size counts as a camera move, since the projection depends on it. The bitmap's
    // flag does not; it is mirrored in the view's flag for as long as it is set.
    t.target.height = 478;
    EXPECT_EQ(flags_after_frame(), VIEW_CAMERA_MOVED);
    t.target.flags = 0x100;
    EXPECT_EQ(flags_after_frame(), VIEW_BITMAP_FLAG_100);
    t.target.flags = 0;
    EXPECT_EQ(flags_after_frame(), 0u);
    ASSERT_TRUE(initialize_render_for_new_map());
    EXPECT_EQ(flags_after_frame(), VIEW_CAMERA_MOVED) << "a new map forgets the last camera";
}

TEST_F(FrameTest, TicksAndStainPassesFollowTheElapsedTicks)
{
    // Columns are elapsed ticks, ticks covered and stain passes. The covered ticks are held to
    // 0..15 and the passes to at most 8, so 9 elapsed ticks give 9 and 8, and 40 give 15 and 8.
    const i16 elapsed[][3] = {{0, 0, 0}, {3, 3, 3}, {9, 9, 8}, {40, 15, 8}, {-2, 0, 0}};
    for (const auto &e : elapsed) {
        test_view t;
        t.view.elapsed_ticks = e[0];
        render_frame(&t.view);
        EXPECT_EQ(t.view.ticks_covered, e[1]) << e[0];
        EXPECT_EQ(t.view.stain_passes, e[2]) << e[0];
    }
}

TEST_F(FrameTest, ViewsThatCannotBeProjectedDrawNothing)
{
    struct bad_view {
        const char *what;
        void (*spoil)(test_view &);
    };
    const bad_view cases[] = {
        {"no bitmap", [](test_view &t) { t.view.destination = nullptr; }},
        {"one pixel wide", [](test_view &t) { t.target.width = 1; }},
        {"field of view 0", [](test_view &t) { t.view.field_of_view = 0.0f; }},
        {"field of view 171", [](test_view &t) { t.view.field_of_view = 171.0f; }},
        {"scale 0", [](test_view &t) { t.view.scale[1] = 0.0f; }},
        {"negative scale", [](test_view &t) { t.view.scale[0] = -1.0f; }},
    };
    // Each view has a single fault, so each check is proved by itself. The frame ends after the
    // set-up step and leaves both the view and the list null, so users of these getters must be
    // ready for null.
    for (const bad_view &c : cases) {
        test_view t;
        c.spoil(t);
        trace.clear();
        render_frame(&t.view);
        EXPECT_EQ(trace, (std::vector<std::string>{"reset_pool", "set_up_view(view)"})) << c.what;
        EXPECT_EQ(render_get_view(), nullptr) << c.what;
        EXPECT_EQ(render_get_polygon_list(), nullptr) << c.what;
    }
    test_view widest;
    widest.view.field_of_view = 170.0f;
    render_frame(&widest.view);
    EXPECT_NE(render_get_view(), nullptr) << "170 degrees still projects";
}

TEST_F(FrameTest, PointsTransformedIntoTheView)
{
    test_view t;
    render_frame(&t.view);
    struct point_case {
        const char *what;
        world_point3d point;
        bool mirror;
        i16 expected[3];
    };
    // The view looks along -z with x to the right and y up, so 500 units ahead is z -500. For this
    // level camera, mirroring amounts to negating the height before the camera's is subtracted:
    // 200 gives -200 - 1000 = -1200, and -50 gives 50 - 1000 = -950. Saturation stops at 32767 on
    // both sides.
    const point_case cases[] = {
        {"ahead", {8692, 8192, 1000}, false, {0, 0, -500}},
        {"to the right", {8192, 7892, 1000}, false, {300, 0, 0}},
        {"above", {8192, 8192, 1200}, false, {0, 200, 0}},
        {"mirrored, above zero", {8692, 8192, 200}, true, {0, -1200, -500}},
        {"mirrored, below zero: only the second row", {8692, 8192, -50}, true, {0, -950, -500}},
        {"far ahead saturates", {8192 + 100000, 8192, 1000}, false, {0, 0, -32767}},
        {"far behind saturates", {8192 - 100000, 8192, 1000}, false, {0, 0, 32767}},
    };
    for (const point_case &c : cases) {
        // Filled with 1, a value no case expects, so an element left unwritten fails the test.
        i16 out[3] = {1, 1, 1};
        transform_point_to_view(&t.view, c.point, out, c.mirror);
        EXPECT_EQ(out[0], c.expected[0]) << c.what;
        EXPECT_EQ(out[1], c.expected[1]) << c.what;
        EXPECT_EQ(out[2], c.expected[2]) << c.what;
    }
}

TEST_F(FrameTest, PointsInTheVisibleCellsAndUnderLiquid)
{
    load_map();
    test_view t;
    render_frame(&t.view);  // cells 16..63 by 0..31
    EXPECT_TRUE(point_in_view_cells({16 * 512, 0, 0}, &t.view));
    EXPECT_TRUE(point_in_view_cells({64 * 512 - 1, 32 * 512 - 1, 0}, &t.view));
    EXPECT_FALSE(point_in_view_cells({16 * 512 - 1, 100, 0}, &t.view));
    EXPECT_FALSE(point_in_view_cells({64 * 512, 100, 0}, &t.view)) << "the end is excluded";
    EXPECT_FALSE(point_in_view_cells({20 * 512, 32 * 512, 0}, &t.view));
    // A y of -1 must land in row -1. A division that truncates towards zero would put it in row 0,
    // inside the range.
    EXPECT_FALSE(point_in_view_cells({20 * 512, -1, 0}, &t.view));

    // These coordinates count 8 to a cell: 80 is cell 10 and 112 is cell 14, the two liquid cells
    // of load_map. Points beyond any edge of the map count as not submerged.
    EXPECT_TRUE(point_is_submerged(80, 80)) << "liquid over the ground";
    EXPECT_FALSE(point_is_submerged(112, 80)) << "liquid under the ground";
    EXPECT_FALSE(point_is_submerged(40, 40)) << "dry ground";
    EXPECT_FALSE(point_is_submerged(-8, 80)) << "off the map";
    EXPECT_FALSE(point_is_submerged(64 * 8, 0)) << "past the last column";
    EXPECT_FALSE(point_is_submerged(80, 32 * 8)) << "past the last row";
}

// ---------------------------------------------------------------- layers

drawable *new_drawable(u16 kind, u32 flags)
{
    // The memory belongs to the frame's pool: it is null once the pool is spent, nothing frees it
    // singly, and the pointer is good only until the next render_frame.
    drawable *d = static_cast<drawable *>(render_allocate(sizeof(drawable)));
    if (d) *d = {nullptr, nullptr, flags, 0, kind};
    return d;
}

// Kept so that a test can compare list nodes by address before the next frame makes them stale.
std::vector<drawable *> placed;

void fill_buckets()
{
    // Bucket 0: list 0 {A}, list 1 {B, C}, list 2 empty; bucket 117: list 0 {D}, list 1 empty, list 2 {E}.
    placed = {new_drawable(0, 0x1), new_drawable(1, 0x2), new_drawable(2, 0x5), new_drawable(5, 0),
        new_drawable(6, 0)};
    // Appending keeps the order of arrival, so B must stay ahead of C after the join.
    append_drawable(render_get_layer_bucket(0, 0), placed[0]);
    append_drawable(render_get_layer_bucket(0, 1), placed[1]);
    append_drawable(render_get_layer_bucket(0, 1), placed[2]);
    append_drawable(render_get_layer_bucket(117, 0), placed[3]);
    append_drawable(render_get_layer_bucket(117, 2), placed[4]);
}

TEST_F(FrameTest, BucketsJoinSecondThirdFirstList)
{
    EXPECT_EQ(render_get_layer_bucket(0, 0), nullptr) << "no buckets outside a frame";
    render_trace = trace_and_fill;
    // Buckets exist only within a frame, so they have to be filled from the step hook. Bucket
    // numbers run from 0 to 117 and list numbers from 0 to 2; others give null.
    at_object_pass = [] {
        fill_buckets();
        EXPECT_EQ(render_get_layer_bucket(118, 0), nullptr);
        EXPECT_EQ(render_get_layer_bucket(0, 3), nullptr);
        EXPECT_EQ(render_get_layer_bucket(-1, 0), nullptr);
    };
    test_view t;
    render_frame(&t.view);
    const polygon_list *list = render_get_polygon_list();
    ASSERT_NE(list, nullptr);
    // Bucket 0 gives B and C, nothing from its empty list 2, then A; bucket 117 gives E, then D.
    // Walking both ways checks the next and the previous links, and the limit of 10 ends the walk
    // if they form a loop.
    const std::vector<drawable *> expected = {placed[1], placed[2], placed[0], placed[4], placed[3]};
    std::vector<drawable *> forward, backward;
    for (drawable *d = list->first; d && forward.size() < 10; d = d->next) forward.push_back(d);
    for (drawable *d = list->last; d && backward.size() < 10; d = d->previous) backward.insert(backward.begin(), d);
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);

    render_statistics statistics;
    render_get_statistics(&statistics);
    EXPECT_EQ(statistics.pool_size, RENDER_MEMORY_POOL_SIZE);
    // The least a frame can hold: a copy of the view, the joined list, three lists for each of 118
    // buckets, and the five drawables.
    EXPECT_GE(statistics.bytes_used, sizeof(render_view) + sizeof(polygon_list) * (1 + 3 * 118) + 5 * sizeof(drawable));
    EXPECT_LT(statistics.bytes_used, 8192u);
    // Kinds 0, 1, 2, 5 and 6 share the first five slots, so a slot number is not a kind number.
    // Flags are counted by bit: 0x1 and 0x5 both have bit 0, which makes 2, while bits 1 and 2 are
    // set once each.
    for (i32 k = 0; k < 5; k++) EXPECT_EQ(statistics.kinds[k], 1u) << "kind slot " << k;
    EXPECT_EQ(statistics.flags[0], 2u);
    EXPECT_EQ(statistics.flags[1], 1u);
    EXPECT_EQ(statistics.flags[2], 1u);
    EXPECT_EQ(statistics.total, 5u);

    // A frame in which nobody sorts anything has an empty list.
    at_object_pass = nullptr;
    render_frame(&t.view);
    ASSERT_NE(render_get_polygon_list(), nullptr);
    EXPECT_EQ(render_get_polygon_list()->first, nullptr);
    render_get_statistics(&statistics);
    EXPECT_EQ(statistics.total, 0u);
}

TEST_F(FrameTest, ASpentPoolGivesNoneAndTheNextFrameStartsEmpty)
{
    render_trace = trace_and_fill;
    // Static, because a captureless lambda can write to it but not to an ordinary local.
    static drawable *late;
    at_object_pass = [] {
        // Large blocks use up the pool quickly and 8-byte blocks take the remainder, so no
        // drawable can fit.
        while (render_allocate(4096)) {}
        while (render_allocate(8)) {}
        late = new_drawable(0, 0);
    };
    test_view t;
    clear_error();
    render_frame(&t.view);
    EXPECT_EQ(late, nullptr);
    EXPECT_EQ(get_pending_error_kind(), error_none) << "a spent pool is logged, not an error";
    render_statistics statistics;
    render_get_statistics(&statistics);
    EXPECT_GT(statistics.bytes_used, RENDER_MEMORY_POOL_SIZE - 16);

    at_object_pass = [] { late = new_drawable(0, 0); };
    render_frame(&t.view);
    EXPECT_NE(late, nullptr);
    render_get_statistics(&statistics);
    EXPECT_LT(statistics.bytes_used, 8192u);
}

// ---------------------------------------------------------------- order

TEST_F(FrameTest, StepsInOrderForEachKindOfBitmap)
{
    // The options are shared by the whole program and handed out as const; the cast changes the
    // real ones, and the kept value goes back at the end for later tests.
    display_options *options = const_cast<display_options *>(get_display_options());
    const u16 kept = options->options;
    const std::vector<std::string> layers = {"reset_pool", "set_up_view(view)", "clear_highlights()",
        "start_skelmodel_frame()", "reset_frame_local_lights()", "prepare_sprite_frame(view)",
        "select_visible_mesh_subsections(view)", "render_object_pass(view)", "apply_world_local_lights()",
        "draw_local_projectile_groups(view)", "render_local_projectile_models(view)", "draw_particle_system(view)",
        "cull_sprites(view)",
        "prepare_visible_mesh_subsections()", "join_layer_buckets(list)"};
    struct order_case {
        i16 pixel_format;
        bool stains;
        std::vector<std::string> finish;
    };
    // Formats 9 and 5 finish in the OpenGL drawer, 0 and 1 in the software one, and bit 0x20 of
    // the options puts the stain update before either. Format 2 has no drawer, so its trace ends
    // with the joined buckets.
    const order_case cases[] = {
        {9, true, {"update_mesh_stains(view)", "opengl_draw_world_frame(view)"}},
        {5, false, {"opengl_draw_world_frame(view)"}},
        {0, true, {"update_mesh_stains(view)", "render_software_polygons(view, list)"}},
        {1, false, {"render_software_polygons(view, list)"}},
        {2, false, {}},
    };
    for (const order_case &c : cases) {
        options->options = u16(c.stains ? kept | 0x20 : kept & ~0x20);
        test_view t({8192, 8192, 1000}, 0, 0, c.pixel_format);
        trace.clear();
        render_frame(&t.view);
        std::vector<std::string> expected = layers;
        expected.insert(expected.end(), c.finish.begin(), c.finish.end());
        EXPECT_EQ(trace, expected) << "format " << c.pixel_format;
    }
    options->options = kept;
}

// ---------------------------------------------------------------- callbacks

std::vector<i32> calls;
const void *last_callback_view = nullptr;
// The single registration may happen in an earlier test, so its outcome is kept here for the test
// that checks it.
i16 ninth_registration_error = error_none;

// Paints the pixel rectangle (100, 100)-(200, 200) in the callback's own colour when asked.
bool painting = false;

void paint(f32 red, f32 green, f32 blue)
{
    glEnable(GL_SCISSOR_TEST);
    // The arguments are x, y, width and height, so pixels 100 to 199 are covered. The scissor
    // limits glClear, but the clear colour stays changed afterwards.
    glScissor(100, 100, 100, 100);
    glClearColor(red, green, blue, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// A callback is given only the view, so the priority is a template argument: each instance is a
// separate function that knows its own number.
template <i32 priority>
void callback(void *view)
{
    calls.push_back(priority);
    last_callback_view = view;
    // Both paint the same rectangle, so the colour that remains shows which ran later.
    if (painting && priority == 100) paint(1.0f, 0.0f, 0.0f);
    if (painting && priority == -500) paint(0.0f, 1.0f, 0.0f);
}

// The table lives for the program: the eight callbacks are registered once.
void register_test_callbacks()
{
    static bool done = false;
    if (done) return;
    done = true;
    // Added out of order, so the sorted calls cannot come from the order of registration. These
    // eight fill the table and the ninth must be refused; the error is cleared before it so that
    // no other call can have set it.
    render_add_post_frame_callback(2, callback<2>);
    render_add_post_frame_callback(-500, callback<-500>);
    render_add_post_frame_callback(100, callback<100>);
    render_add_post_frame_callback(7, callback<7>);
    render_add_post_frame_callback(-1, callback<-1>);
    render_add_post_frame_callback(3000, callback<3000>);
    render_add_post_frame_callback(0, callback<0>);
    render_add_post_frame_callback(-70000, callback<-70000>);
    clear_error();
    render_add_post_frame_callback(50, callback<50>);
    ninth_registration_error = get_pending_error_kind();
    clear_error();
}

TEST_F(FrameTest, CallbacksRunByDescendingPriority)
{
    register_test_callbacks();
    EXPECT_EQ(ninth_registration_error, error_array_full);
    test_view t;
    t.view.flags = 0;
    calls.clear();
    render_frame(&t.view);
    EXPECT_EQ(calls, (std::vector<i32>{3000, 100, 7, 2, 0, -1, -500, -70000}));
    EXPECT_EQ(last_callback_view, &t.view);

    t.view.flags = VIEW_NO_POST_FRAME_CALLBACKS;
    calls.clear();
    render_frame(&t.view);
    EXPECT_TRUE(calls.empty());

    // A view that cannot be drawn still has its overlays.
    test_view none;
    // The list of calls is still empty from the frame before, so the 8 counts this frame alone.
    none.view.destination = nullptr;
    none.view.flags = 0;
    render_frame(&none.view);
    EXPECT_EQ(calls.size(), 8u);
}

class FrameOnScreenTest : public gl_test_context {
protected:
    void SetUp() override
    {
        // The base class goes first, as rendering needs its GL context; TearDown runs in the
        // opposite order.
        gl_test_context::SetUp();
        initialize_render();
        register_test_callbacks();
    }
    void TearDown() override
    {
        // Reset here so that painting stops even if an assertion ended the test early.
        painting = false;
        dispose_render();
        gl_test_context::TearDown();
    }

    static std::vector<u8> pixel(i32 x, i32 y)
    {
        std::vector<u8> rgba(4);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return {rgba[0], rgba[1], rgba[2]};
    }
};

TEST_F(FrameOnScreenTest, ANewMapClearsTheScreenToBlack)
{
    // Red first, so that black afterwards can only come from the call under test.
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(pixel(320, 240), (std::vector<u8>{255, 0, 0}));
    EXPECT_TRUE(initialize_render_for_new_map());
    EXPECT_EQ(pixel(320, 240), (std::vector<u8>{0, 0, 0}));
}

TEST_F(FrameOnScreenTest, TheLowestPriorityPaintsLast)
{
    ASSERT_TRUE(initialize_render_for_new_map());
    painting = true;
    render_view view = {};  // as the observer leaves it for now: no bitmap, so no world
    render_frame(&view);
    EXPECT_EQ(pixel(150, 150), (std::vector<u8>{0, 255, 0}));
    EXPECT_EQ(pixel(50, 50), (std::vector<u8>{0, 0, 0}));

    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // With no bitmap and no callbacks the frame has nothing to draw, so the blue must survive it.
    view.flags = VIEW_NO_POST_FRAME_CALLBACKS;
    render_frame(&view);
    EXPECT_EQ(pixel(150, 150), (std::vector<u8>{0, 0, 255}));
}

} // namespace
