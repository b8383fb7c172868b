/*
 * Checks the OpenGL renderer from outside: each test sets up a view, a flash or a queue of models,
 * runs a drawing call, then compares matrices, pixels or recorded steps with values worked out
 * independently. The small matrix helpers rebuild in double precision what the renderer should
 * have loaded, in OpenGL's own element order, so the two compare index by index. Pixel tests read
 * the back buffer, whose rows run upwards, while bitmaps run downwards. The flash, the step trace
 * and the OpenGL state outlive a single call, so the fixtures set them up and put them back around
 * each test.
 */
#include "render/opengl_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/bitmaps.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/system.h"
#include "interface/observer.h"
#include "platform/opengl_calls.h"
#include "render/frame.h"
#include "render/screen.h"
#include "world/skelmodel_instances.h"
#include "render/skelmodel_drawing.h"
#include "world/skeletal_models.h"
#include "support/gl_test_context.h"
#include "support/skelmodel_fixture.h"
#include "support/world_fixture.h"
#include "world/objects.h"

namespace {

// Column-major 4 x 4, as OpenGL keeps its matrices.
typedef std::array<double, 16> matrix4;

matrix4 identity4()
{
    matrix4 m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

// Gives a * b, so a vector goes through b first and a second. Element (row, column) sits at
// [column * 4 + row], and the sum relies on r starting at zero.
matrix4 multiply(const matrix4 &a, const matrix4 &b)
{
    matrix4 r{};
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++)
            for (int k = 0; k < 4; k++) r[column * 4 + row] += a[k * 4 + row] * b[column * 4 + k];
    return r;
}

// Turns counterclockwise seen from the positive end of the axis, as glRotate does. Axis 0 is x and
// any other value is taken as z; there is no turn about y. For example rotation(90, 2) has m[1] =
// 1 and m[4] = -1, which sends (1, 0, 0) to (0, 1, 0).
matrix4 rotation(double degrees, int axis)
{
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    matrix4 m = identity4();
    const int i = axis == 0 ? 1 : 0, j = axis == 0 ? 2 : 1;  // the plane turned: yz about x, xy about z
    m[i * 4 + i] = c;
    m[j * 4 + j] = c;
    m[i * 4 + j] = s;
    m[j * 4 + i] = -s;
    return m;
}

// The offset fills the fourth column, elements 12 to 14, so it moves points with w = 1 and leaves
// directions with w = 0 alone.
matrix4 translation(double x, double y, double z)
{
    matrix4 m = identity4();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// OpenGL hands the matrix back column by column, the same layout as matrix4, so no transposing is
// needed.
matrix4 read_matrix(GLenum which)
{
    GLfloat values[16];
    glGetFloatv(which, values);
    matrix4 m;
    for (int i = 0; i < 16; i++) m[i] = values[i];
    return m;
}

// Treats v as a column vector and does not divide by w; callers divide by the fourth element
// themselves.
std::array<double, 4> transform(const matrix4 &m, const std::array<double, 4> &v)
{
    std::array<double, 4> r{};
    for (int row = 0; row < 4; row++)
        for (int k = 0; k < 4; k++) r[row] += m[k * 4 + row] * v[k];
    return r;
}

// A view of a bitmap in OpenGL mode 9.
struct gl_view {
    bitmap target = {};
    render_view view = {};

    gl_view(i16 width = 640, i16 height = 480, f32 field_of_view = 90.0f)
    {
        target.width = width;
        target.height = height;
        target.pixel_format = 9;
        // The view points into this same object, so a gl_view has to stay where it was built: a
        // copy's view would still point at the first one's target.
        view.destination = &target;
        view.field_of_view = field_of_view;
        view.scale[0] = view.scale[1] = 1.0f;
        // In cells of 512 units this is (16, 16, 4), the figures the projection test uses.
        view.camera = {8192, 8192, 2048};
    }
};

struct rgb {
    u8 r, g, b;
    bool operator==(const rgb &) const = default;
};
// GoogleTest finds this by its name and argument type when it reports a mismatch. The casts make
// the channels print as numbers, since a u8 would come out as a character.
void PrintTo(const rgb &c, std::ostream *out) { *out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")"; }

// The whole 640 x 480 back buffer, bottom row first as OpenGL gives it.
std::vector<u8> read_back_buffer()
{
    std::vector<u8> pixels(640 * 480 * 4);
    glReadBuffer(GL_BACK);
    // A row is 640 * 4 = 2560 bytes, already a multiple of 4, so no padding gets between rows and
    // the arithmetic in pixel_at holds.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The width is the row length of the buffer read, not of the view drawn, so a 320-wide view in the
// 640-wide back buffer still needs 640. Pixel (5, 400) starts at byte (400 * 640 + 5) * 4 =
// 1024020. Alpha is dropped.
rgb pixel_at(const std::vector<u8> &pixels, int x, int y_from_bottom, int width = 640)
{
    const u8 *p = &pixels[(std::size_t(y_from_bottom) * width + x) * 4];
    return {p[0], p[1], p[2]};
}

// glClear ignores the viewport but obeys the scissor rectangle, which the read-back test uses to
// paint one row at a time. The clear colour goes back to black so that a later clear cannot repeat
// the painted colour.
void paint_back_buffer(float r, float g, float b)
{
    glClearColor(r, g, b, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
}

// The trace callback receives only the step's name, so the list has to live outside the fixture;
// SetUp empties it for each test.
std::vector<std::string> steps;
void record_step(const char *step) { steps.push_back(step); }

class OpenGLFrameTest : public gl_test_context {
protected:
    void SetUp() override
    {
        gl_test_context::SetUp();
        initialize_render();
        choose_screen_mode(NONE, NONE);  // the offscreen display's 640 x 480
        opengl_frame_set_up();
        steps.clear();
    }
    // The trace hook and the flash are not tied to one fixture object. A flash of zero intensity
    // replaces whatever a test started, so its colour does not carry over into the next test's
    // frames.
    void TearDown() override
    {
        opengl_frame_trace = nullptr;
        render_start_flash(0, 0, 0, 0, 0, 0);
        update_screen_flash();
        gl_test_context::TearDown();
    }
};

// ---------------------------------------------------------------- camera

TEST_F(OpenGLFrameTest, ProjectionMatricesFollowTheCameraAndAPointAheadLandsAtTheCentre)
{
    // Angles have 65536 units to the turn: facing 16384 is 90 degrees and elevation -8192 is 45
    // degrees down. The half width is the tangent of half the field of view at distance 1, so 90
    // degrees gives tan 45 = 1.
    struct {
        f32 field_of_view;
        angle facing;
        i16 elevation;
        i16 width, height;
        double half_width;
    } cases[] = {
        {90.0f, 0, 0, 640, 480, 1.0},
        {90.0f, 16384, -8192, 640, 480, 1.0},
        {70.0f, 40000, 3000, 320, 240, std::tan(35.0 * M_PI / 180)},
        {60.0f, 65535, -16000, 400, 300, std::tan(30.0 * M_PI / 180)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "facing " << c.facing << " elevation " << c.elevation);
        gl_view v(c.width, c.height, c.field_of_view);
        v.view.angles[VIEW_FACING] = c.facing;
        v.view.angles[VIEW_ELEVATION] = angle(c.elevation);
        opengl_set_camera_projection(&v.view);
        EXPECT_NEAR(opengl_get_frustum_half_width(), c.half_width, 1e-6);

        // glFrustum(-t, t, -t * aspect, t * aspect, 1, 64).
        const double t = c.half_width, aspect = double(c.height) / c.width;
        // With near 1 and far 64, element 10 is -(64 + 1) / (64 - 1) and element 14 is -2 * 64 * 1
        // / (64 - 1). Element 11 makes the clip w equal to the distance in front of the eye. At
        // 640 x 480 and 90 degrees, t is 1 and element 5 is 1 / 0.75.
        matrix4 frustum{};
        frustum[0] = 1 / t;
        frustum[5] = 1 / (t * aspect);
        frustum[10] = -65.0 / 63.0;
        frustum[11] = -1;
        frustum[14] = -128.0 / 63.0;
        const matrix4 projection = read_matrix(GL_PROJECTION_MATRIX);
        for (int i = 0; i < 16; i++) EXPECT_NEAR(projection[i], frustum[i], 1e-5) << "projection " << i;

        const double elevation = c.elevation * 360.0 / 65536, facing = c.facing * 360.0 / 65536;
        // Read from right to left: move the camera to the origin, turn its facing onto +y, then
        // tip +y onto -z, where OpenGL looks. With facing 0 and elevation 0, +x goes to +y by the
        // 90 degree turn and then to -z by the 270 degree one.
        const matrix4 expected = multiply(multiply(rotation(270 - elevation, 0), rotation(90 - facing, 2)),
            translation(-8192 / 512.0, -8192 / 512.0, -2048 / 512.0));
        const matrix4 model_view = read_matrix(GL_MODELVIEW_MATRIX);
        for (int i = 0; i < 16; i++) EXPECT_NEAR(model_view[i], expected[i], 1e-4) << "model-view " << i;

        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 0);
        EXPECT_EQ(viewport[1], 0);
        EXPECT_EQ(viewport[2], c.width);
        EXPECT_EQ(viewport[3], c.height);

        // 10 cells along the camera's facing and pitch.
        const double a = c.facing * 2 * M_PI / 65536, e = c.elevation * 2 * M_PI / 65536;
        // Starts from the camera's cell position (16, 16, 4); facing 0 and elevation 0 give (26,
        // 16, 4).
        const std::array<double, 4> ahead = {16 + 10 * std::cos(a) * std::cos(e), 16 + 10 * std::sin(a) * std::cos(e),
            4 + 10 * std::sin(e), 1};
        const std::array<double, 4> clip = transform(projection, transform(model_view, ahead));
        // Must stop the test on failure, because w is the divisor below and a point behind the
        // camera could also project to the centre.
        ASSERT_GT(clip[3], 0) << "in front of the camera";
        // Maps -1..1 to pixels: a centred point has x / w = 0, so (0 + 1) * 640 / 2 = 320.
        EXPECT_NEAR((clip[0] / clip[3] + 1) * c.width / 2, c.width / 2.0, 1e-3);
        EXPECT_NEAR((clip[1] / clip[3] + 1) * c.height / 2, c.height / 2.0, 1e-3);
        // Something above the point ahead is drawn above the centre.
        const std::array<double, 4> above = {ahead[0], ahead[1], ahead[2] + 1, 1};
        const std::array<double, 4> clip_above = transform(projection, transform(model_view, above));
        EXPECT_GT(clip_above[1] / clip_above[3], 0);
    }
}

TEST_F(OpenGLFrameTest, SetUpForAMapLeavesBlackClearColourWholeScreenViewportAndWhiteEnvironment)
{
    // A blue clear colour and a tiny viewport are put in first, so the checks pass only if set-up
    // really replaces them.
    glClearColor(0, 0, 1, 0);
    glViewport(0, 0, 10, 10);
    opengl_frame_set_up();
    GLfloat clear[4], environment[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, environment);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(clear[i], 0.0f);
        EXPECT_EQ(environment[i], 1.0f);
    }
    GLint viewport[4], shading = 0;
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SHADE_MODEL, &shading);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);
    EXPECT_EQ(shading, GL_SMOOTH);

    // A new context is set up the same way.
    remake_context();
    // A fresh context starts with a texture environment colour of all zeros, so finding ones shows
    // that set-up ran again.
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, environment);
    for (int i = 0; i < 4; i++) EXPECT_EQ(environment[i], 1.0f);

    const bitmap *screen = get_screen_bitmap();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->width, 640);
    EXPECT_EQ(screen->height, 480);
    EXPECT_TRUE(bitmap_mode_is_opengl(screen->pixel_format));
    i16 depth = 0, format = 0;
    opengl_screen_pixel_format(&depth, &format);
    EXPECT_EQ(depth, 32);
    EXPECT_EQ(format, PIXEL_FORMAT_8888);
}

// ---------------------------------------------------------------- the world frame

TEST_F(OpenGLFrameTest, WorldFrameCallsItsDrawersInOrder)
{
    gl_view v;
    opengl_frame_trace = record_step;
    opengl_draw_world_frame(&v.view);
    const std::vector<std::string> expected = {"clear_depth", "camera_projection", "skelmodels_first_pass",
        "mesh_lighting_pass", "shbl_decals", "mesh_texture_pass", "skelmodels_second_pass", "media_surfaces",
        "highlights_pass_0", "world_markers", "highlights_pass_1", "sprites", "lightning", "highlight_rings",
        "selection_rectangle", "overhead_map", "flash", "end_skelmodel_frame"};
    // Comparing the whole list catches an extra, missing or swapped step alike.
    EXPECT_EQ(steps, expected);

    steps.clear();
    v.view.destination = nullptr;
    opengl_draw_world_frame(&v.view);
    EXPECT_TRUE(steps.empty()) << "no destination, nothing drawn";
}

TEST_F(OpenGLFrameTest, ClearColourShowsAboveTheHorizonWhateverTheBufferHeld)
{
    gl_view v;
    paint_back_buffer(0, 1, 0);  // the last frame's picture
    opengl_draw_world_frame(&v.view);
    const std::vector<u8> pixels = read_back_buffer();
    // The camera looks level, so the horizon is at half height, row 240; rows 479 and 400 both lie
    // above it.
    EXPECT_EQ(pixel_at(pixels, 320, 479), (rgb{0, 0, 0}));
    EXPECT_EQ(pixel_at(pixels, 5, 400), (rgb{0, 0, 0}));
}

TEST_F(OpenGLFrameTest, FlashCoversTheViewsViewportInItsColourAndIntensity)
{
    // Half intensity over black works out as 255 * 32768 / 65535 = 127.5, which is why the
    // channels are compared within 1.
    struct {
        u16 red, green, blue, peak;
        i16 width, height;
        rgb inside;
    } cases[] = {
        {65535, 0, 0, 65535, 640, 480, {255, 0, 0}},
        {0, 65535, 65535, 65535, 320, 240, {0, 255, 255}},
        {65535, 65535, 65535, 0x8000, 640, 480, {128, 128, 128}},
        {65535, 0, 0, 0, 640, 480, {0, 0, 0}},  // intensity 0: the scene as it was
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "peak " << c.peak << " size " << c.width);
        render_start_flash(c.red, c.green, c.blue, c.peak, 0, 0);
        gl_view v(c.width, c.height);
        opengl_draw_world_frame(&v.view);
        const std::vector<u8> pixels = read_back_buffer();
        for (auto [x, y] : {std::pair{0, 0}, {c.width / 2, c.height / 2}, {c.width - 1, c.height - 1}}) {
            const rgb seen = pixel_at(pixels, x, y);
            EXPECT_NEAR(seen.r, c.inside.r, 1);
            EXPECT_NEAR(seen.g, c.inside.g, 1);
            EXPECT_NEAR(seen.b, c.inside.b, 1);
        }
        // Column 320 and row 240 are the first ones outside the small view. The case before filled
        // the whole buffer with red, so black here also shows that the frame clears beyond its own
        // viewport.
        if (c.width < 640) {
            EXPECT_EQ(pixel_at(pixels, c.width, 0), (rgb{0, 0, 0})) << "right of the viewport";
            EXPECT_EQ(pixel_at(pixels, 0, c.height), (rgb{0, 0, 0})) << "above the viewport";
        }
    }
}

// ---------------------------------------------------------------- read-back

TEST_F(OpenGLFrameTest, ReadBackTakesOnlyTheBitmapsRectangleTopRowFirstAtItsRowBytes)
{
    // Five rows of three pixels, each row its own colour, from the bottom up.
    const rgb rows[5] = {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}, {50, 0, 0}};
    // Blue surrounds the 3 x 5 patch, so reading from the wrong place would show up.
    paint_back_buffer(0, 0, 1);
    glEnable(GL_SCISSOR_TEST);
    for (int y = 0; y < 5; y++) {
        glScissor(0, y, 3, 1);
        paint_back_buffer(rows[y].r / 255.0f, 0, 0);
    }
    glDisable(GL_SCISSOR_TEST);

    // Rows of 20 bytes for 12 of pixels: the last 8 of each stay as they were.
    bitmap *picture = new_bitmap(3, 5, 20, PIXEL_FORMAT_8888, 0);
    ASSERT_NE(picture, nullptr);
    // Marks all 20 bytes of each row, so that any byte written past the pixels can be told apart.
    for (int y = 0; y < 5; y++) std::memset(get_bitmap_row_address(picture, 0, y), 0xAB, 20);
    ASSERT_TRUE(opengl_read_screen_pixels(get_screen_state(), picture));
    for (int y = 0; y < 5; y++) {
        const u8 *row = get_bitmap_row_address(picture, 0, y);
        for (int x = 0; x < 3; x++) {
            // Bitmap row 0 is the top one, which is OpenGL's y = 4 and holds red 50.
            EXPECT_EQ((rgb{row[x * 4], row[x * 4 + 1], row[x * 4 + 2]}), rows[4 - y]) << "row " << y;
            // The patch was cleared with alpha 0, yet the pixels read come out opaque.
            EXPECT_EQ(row[x * 4 + 3], 255);
        }
        for (int i = 12; i < 20; i++) EXPECT_EQ(row[i], 0xAB) << "row " << y << " byte " << i;
    }
    dispose_pointer(picture);

    // Nothing but 32-bit pixels with a row table is read into.
    bitmap *indexed = new_bitmap(3, 5, 3, PIXEL_FORMAT_INDEXED, 0);
    ASSERT_NE(indexed, nullptr);
    EXPECT_FALSE(opengl_read_screen_pixels(get_screen_state(), indexed));
    dispose_pointer(indexed);
    EXPECT_FALSE(opengl_read_screen_pixels(get_screen_state(), get_screen_bitmap()));
}

// ---------------------------------------------------------------- snapshot

class SnapshotTest : public OpenGLFrameTest {
protected:
    std::unique_ptr<test_world> world;

    // The renderer and the world go before the base class takes the OpenGL context down, so
    // anything they release still has a context to release it in.
    void TearDown() override
    {
        dispose_render();
        world.reset();
        OpenGLFrameTest::TearDown();
    }
};

TEST_F(SnapshotTest, SnapshotOfPartOfTheScreenIsTheDrawnPictureAndOnlyItsSize)
{
    // The buffer is exactly the snapshot's size, so reading the whole screen
    // into it would overrun it.
    std::vector<u8> pixels(320 * 240 * 4, 0x55);
    u16 format = 0;
    initialize_render_for_new_map();
    ASSERT_TRUE(render_snapshot(pixels.data(), 320, 240, &format));
    EXPECT_EQ(format, 2);
    // All 307200 bytes must have changed from 0x55 to 0, alpha included, so the blank picture is
    // written and not just left alone.
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), std::ptrdiff_t(pixels.size())) << "blank without a map";

    world = std::make_unique<test_world>(test_map{});
    ASSERT_TRUE(world->loaded) << world->problem;
    initialize_render_for_new_map();
    // Green underneath and a full red flash on top: a pixel left from the old buffer, or one never
    // written, cannot pass for red.
    paint_back_buffer(0, 1, 0);
    render_start_flash(65535, 0, 0, 65535, 0, 0);
    ASSERT_TRUE(render_snapshot(pixels.data(), 320, 240, &format));
    EXPECT_EQ(format, 2);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Stops at the first wrong pixel instead of reporting up to 76800 of them.
        ASSERT_EQ((rgb{pixels[i], pixels[i + 1], pixels[i + 2]}), (rgb{255, 0, 0})) << "pixel " << i / 4;
    }
    EXPECT_EQ(render_get_view(), nullptr) << "picking never sees the snapshot's view";

    // The interface drawn next covers the whole screen again.
    opengl_begin_overlay(640, 480);
    GLint viewport[4];
    // Read while the overlay is open, since the viewport it sets is what matters here.
    glGetIntegerv(GL_VIEWPORT, viewport);
    opengl_end_overlay();
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);
}

// ---------------------------------------------------------------- model draw list

class ModelDrawListTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    i16 instance = NONE;

    // Goes from the model definition to an object placed in the world, and from the object to its
    // model instance. Each result is checked before the next step uses it; a failure here skips
    // the test body, but TearDown still runs.
    void SetUp() override
    {
        initialize_render();
        world = std::make_unique<test_world>(arm_map(), std::vector<test_object_definition>{{"body", ""}});
        ASSERT_TRUE(world->loaded) << world->problem;
        const i16 object = arm_object(*world, get_definition_index(&skeletal_model_definitions, 'tarm'));
        ASSERT_NE(object, NONE);
        instance = get_object(object)->model_instance;
        ASSERT_NE(get_skelmodel(instance), nullptr);
    }
    void TearDown() override { world.reset(); }
};

TEST_F(ModelDrawListTest, QueuedModelsLastUntilTheNextFrameStarts)
{
    // A view with no destination draws nothing, but rendering it still counts as a new frame and
    // empties the queue.
    render_view no_world{};
    render_frame(&no_world);  // a frame starts
    queue_skelmodel(instance, true, 95);
    // These three are refused: no instance, one past the highest index, and an index in range with
    // no model behind it. Only the first call counts, so the queue holds 1.
    queue_skelmodel(NONE, false, 255);
    queue_skelmodel(MAXIMUM_SKELMODELS, false, 255);
    queue_skelmodel(i16(instance + 1), false, 255);  // no such model

    const skelmodel_draw_item *items = nullptr;
    ASSERT_EQ(get_queued_skelmodels(&items), 1);
    EXPECT_EQ(items[0].instance, instance);
    EXPECT_EQ(items[0].opacity, 95);
    EXPECT_EQ(items[0].edge, 1);
    EXPECT_EQ(get_skelmodel(instance)->opacity, 95);

    // Queuing the same model again adds a second entry and does not replace the first, while the
    // model itself keeps the latest opacity.
    queue_skelmodel(instance, false, 255);
    ASSERT_EQ(get_queued_skelmodels(&items), 2);
    EXPECT_EQ(items[1].edge, 0);
    EXPECT_EQ(get_skelmodel(instance)->opacity, 255);

    render_frame(&no_world);
    EXPECT_EQ(get_queued_skelmodels(&items), 0);
}

}  // namespace
