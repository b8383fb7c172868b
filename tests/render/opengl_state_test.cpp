/*
 * Checks the layer that keeps a wanted block of render state and sends OpenGL the calls for what
 * differs from the state already sent. The first tests need no context: they call string functions
 * directly and run the capability probe against a fake driver placed in the global table gl. The
 * later ones use an offscreen context, where a test calls setters, commits while the calls are
 * recorded, compares the recording call by call, and reads OpenGL's own state back. The layer's
 * state is global, so the steps within a test build on one another and their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "support/gl_test_context.h"

namespace {

// ---- without OpenGL ----

TEST(opengl_extensions, a_name_matches_a_whole_token_or_the_tail_of_one_in_any_case)
{
    // The two spaces before the last name leave an empty token between separators, and the last
    // name has no space after it; the search has to get past the first and still accept the
    // second.
    const char *list = "GL_ARB_multitexture GL_EXT_texture_compression_s3tc  GL_EXT_bgra";
    struct match_case {
        const char *extensions;
        const char *name;
        bool listed;
    };
    // A tail match compares the end of a token: "ARB_multitexture" is the last 16 of the 19
    // characters in "GL_ARB_multitexture". A match at the start of a token counts only if the
    // token also ends there, which is what the rows with a shortened name check.
    const match_case cases[] = {
        {list, "GL_ARB_multitexture", true},
        {list, "GL_EXT_texture_compression_S3TC", true}, // other case
        {list, "gl_ext_bgra", true},
        {list, "ARB_multitexture", true},                // tail of a longer token
        {list, "GL_ARB_multi", false},                    // prefix of a token
        {list, "GL_EXT_bgr", false},
        {"GL_EXT_bgra_extended", "GL_EXT_bgra", false},   // only token starting with it continues
        {list, "GL_ATI_pn_triangles", false},
        {"", "GL_EXT_bgra", false},
        {nullptr, "GL_EXT_bgra", false},
        {list, nullptr, false},
    };
    for (const match_case &c : cases)
        EXPECT_EQ(opengl_extension_listed(c.extensions, c.name), c.listed)
            << (c.extensions ? c.extensions : "(none)") << " / " << (c.name ? c.name : "(none)");
}

TEST(opengl_vendor, later_substrings_override_earlier_ones)
{
    // Vendor and chip are separate results, so a row can find one without the other: "Voodoo KYRO"
    // gives a chip but no vendor.
    struct vendor_case {
        const char *renderer;
        i32 vendor, chip;
    };
    // What decides is the order of the checks and not the position in the text: NVIDIA wins in
    // "3Dfx NVIDIA" and also in "NVIDIA PowerVR", where it stands first. Matching here depends on
    // case, unlike the extension search: "3Dfx" and "3DFX" are known, "3dfx" is not.
    const vendor_case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", opengl_vendor_other, opengl_chip_other},
        {"3Dfx/Voodoo3 (tm)/2 TMUs", opengl_vendor_3dfx, opengl_chip_voodoo},
        {"3DFX Interactive", opengl_vendor_3dfx, opengl_chip_other},
        {"3dfx lower case", opengl_vendor_other, opengl_chip_other},
        {"PowerVR KYRO II", opengl_vendor_powervr, opengl_chip_kyro},
        {"Voodoo KYRO", opengl_vendor_other, opengl_chip_kyro},
        {"3Dfx NVIDIA", opengl_vendor_nvidia, opengl_chip_other},
        {"NVIDIA PowerVR", opengl_vendor_nvidia, opengl_chip_other},
        {nullptr, opengl_vendor_other, opengl_chip_other},
    };
    for (const vendor_case &c : cases) {
        // Both start at -1 so that a call which writes nothing, for instance on the null renderer,
        // cannot pass on a variable that happened to be zero.
        i32 vendor = -1, chip = -1;
        opengl_detect_vendor(c.renderer, &vendor, &chip);
        EXPECT_EQ(vendor, c.vendor) << (c.renderer ? c.renderer : "(none)");
        EXPECT_EQ(chip, c.chip) << (c.renderer ? c.renderer : "(none)");
    }
}

// The probe over a driver made of strings: a lookup that, like GLX, gives an
// address for any name unless the test says otherwise.
struct fake_driver {
    const char *renderer;
    const char *extensions;
    bool lookups_fail;
};
// The fakes are plain functions with no context argument, so they read their answers from this
// global. probe() fills it before each run and TearDown clears it.
fake_driver driver;
// This stands apart from fake_driver, so neither probe() nor TearDown resets it; a test that sets
// it has to put 0 back itself.
GLint driver_units = 0;  // what the driver answers for its texture units; 0 says nothing
void fake_entry_point() {}
const GLubyte *fake_get_string(GLenum name)
{
    // Strings other than the renderer and the extension list, such as the vendor or version, read
    // "Fake", so a query for them does not come back null. The two driver strings may be null if a
    // test passes null.
    const char *text = name == GL_RENDERER ? driver.renderer : name == GL_EXTENSIONS ? driver.extensions : "Fake";
    return reinterpret_cast<const GLubyte *>(text);
}
void fake_get_integerv(GLenum name, GLint *value)
{
    // Names not handled here leave *value as the caller initialised it, just as OpenGL does for a
    // name it rejects. With driver_units at 0 the query for texture units is such a case.
    if (name == GL_MAX_TEXTURE_SIZE) *value = 2048;
    if (name == GL_MAX_TEXTURE_UNITS_ARB && driver_units) *value = driver_units;
}
void *fake_get_procedure(const char *)
{
    // The tests compare this address with null and nothing more; one function stands for all names
    // because the probe has no way to tell them apart.
    return driver.lookups_fail ? nullptr : reinterpret_cast<void *>(&fake_entry_point);
}

class opengl_probe : public testing::Test {
protected:
    void SetUp() override
    {
        // The table is shared by the whole program, and the tests on the real context call through
        // it, so the real entry points are kept here and put back in TearDown.
        saved = gl;
        // Starting from an empty table means that a pointer found non-null after the first probe
        // was stored by that probe.
        gl = opengl_function_table{};
        gl.get_string = fake_get_string;
        gl.get_integerv = fake_get_integerv;
        gl.get_procedure = fake_get_procedure;
    }
    void TearDown() override
    {
        gl = saved;
        driver = {};
    }
    static void probe(const char *renderer, const char *extensions, bool lookups_fail = false)
    {
        // All three fields are replaced, so failing lookups from one call do not carry over to the
        // next. The probe's results go to the layer's global capabilities, and a test may probe
        // several times in a row.
        driver = {renderer, extensions, lookups_fail};
        opengl_probe_capabilities();
    }
    opengl_function_table saved;
};

// Where the driver offers no second texture unit, naming unit 1 stores nothing
// and calls nothing (its entry points are empty).
void expect_unit_one_ignored()
{
    // The reset clears textures wanted by earlier steps, so the null expected on unit 1 below can
    // only mean that this call's texture was refused.
    opengl_reset_render_state();
    // A zeroed record on the stack is enough, because a refused unit must not keep the pointer; if
    // it did, the pointer would dangle once this function returns.
    opengl_texture texture = {};
    opengl_set_texture(1, &texture);
    opengl_select_texture_unit(1);
    opengl_commit_texture_unit(1);
    opengl_bind_texture(&texture, 1);
    EXPECT_EQ(opengl_get_wanted_state()->units[1].texture, nullptr);
    // The unit is still 0 because the request to select unit 1 was dropped, not clamped or stored
    // for later.
    EXPECT_EQ(opengl_get_texture_unit(), 0);
}

// GL_ATI_pn_triangles is left out on purpose of the negative checks: the lookup would give an
// address for its functions, and the list alone has to keep them out.
constexpr const char *everything =
    "GL_ARB_multitexture GL_EXT_compiled_vertex_array GL_EXT_texture_env_combine GL_ARB_texture_env_add "
    "GL_EXT_texture_compression_s3tc GL_ARB_texture_compression GL_EXT_abgr GL_EXT_bgra GL_EXT_packed_pixels";

TEST_F(opengl_probe, an_ordinary_driver_offers_what_it_lists_and_nothing_else)
{
    probe("llvmpipe", everything);
    const opengl_capabilities &caps = *opengl_get_capabilities();
    EXPECT_TRUE(caps.multitexture);
    EXPECT_TRUE(caps.env_combine);
    EXPECT_TRUE(caps.env_add);
    EXPECT_TRUE(caps.s3tc);
    EXPECT_TRUE(caps.texture_compression);
    EXPECT_TRUE(caps.bgra_packed_pixels);
    EXPECT_FALSE(caps.pn_triangles);
    EXPECT_FALSE(caps.needs_full_texture_reload);
    EXPECT_EQ(caps.max_texture_size, 2048);
    EXPECT_NE(gl.active_texture, nullptr);
    EXPECT_NE(gl.lock_arrays, nullptr);
    // Any name gets an address from the window system; an unlisted one must not count.
    EXPECT_EQ(gl.pn_triangles_i, nullptr);
    EXPECT_EQ(gl.draw_range_elements, nullptr);
}

TEST_F(opengl_probe, vendor_workarounds)
{
    // The list names S3TC, compression and the BGRA formats, yet all three are off for this
    // vendor, while multitexture from the same list stays on.
    probe("3Dfx/Voodoo3 (tm)", everything);
    EXPECT_EQ(opengl_get_vendor(), opengl_vendor_3dfx);
    EXPECT_EQ(opengl_get_chip(), opengl_chip_voodoo);
    EXPECT_FALSE(opengl_has_s3tc());
    EXPECT_FALSE(opengl_has_texture_compression());
    EXPECT_FALSE(opengl_has_bgra_packed_pixels());
    EXPECT_TRUE(opengl_has_multitexture());

    // The second probe has to undo the first: S3TC is back although the 3Dfx run had just switched
    // it off.
    probe("PowerVR KYRO", everything);
    EXPECT_TRUE(opengl_needs_full_texture_reload());
    EXPECT_TRUE(opengl_has_s3tc());

    // The older name GL_S3_S3TC is enough for S3TC. The BGRA formats stay off because
    // GL_EXT_packed_pixels is missing, even though GL_EXT_abgr and GL_EXT_bgra are listed.
    probe("Other", "GL_S3_S3TC GL_EXT_abgr GL_EXT_bgra");
    EXPECT_TRUE(opengl_has_s3tc());
    EXPECT_FALSE(opengl_has_bgra_packed_pixels());
    EXPECT_FALSE(opengl_has_multitexture());
    // Earlier probes in this test had stored these pointers, so the probe must set them back to
    // null when the extension is gone, not just skip them.
    EXPECT_EQ(gl.active_texture, nullptr);
    EXPECT_EQ(gl.lock_arrays, nullptr);

    // Unit 1 does not exist here.
    expect_unit_one_ignored();
}

// The layer drives the driver's units up to its own four; a driver that
// lists multitexture has at least two whatever it answers, one without it.
// Reading units across takes the crossbar and the combiner it extends.
TEST_F(opengl_probe, texture_units_and_the_crossbar)
{
    struct units_case {
        const char *extensions;
        GLint answered;
        i32 units;
        bool crossbar;
    };
    // Traced through the rows: an answer of 8 is cut to 4, 3 is taken as it is, no answer falls
    // back to 2, and without multitexture the answer of 8 is disregarded and 1 remains. The last
    // row still has the crossbar, which does not depend on multitexture.
    const units_case cases[] = {
        {"GL_ARB_multitexture GL_ARB_texture_env_combine GL_ARB_texture_env_crossbar", 8, 4, true},
        {"GL_ARB_multitexture GL_ARB_texture_env_combine", 3, 3, false},
        {"GL_ARB_multitexture GL_ARB_texture_env_crossbar", 0, 2, false},
        {"GL_ARB_texture_env_combine GL_ARB_texture_env_crossbar", 8, 1, true},
    };
    for (const units_case &c : cases) {
        SCOPED_TRACE(c.extensions);
        // The count must be in place before the probe reads it, and goes back to 0 right after,
        // since TearDown does not clear it.
        driver_units = c.answered;
        probe("Other", c.extensions);
        driver_units = 0;
        EXPECT_EQ(opengl_get_capabilities()->texture_units, c.units);
        EXPECT_EQ(opengl_has_env_crossbar(), c.crossbar);
        // The loop runs one step past both ends, from -1 to OPENGL_TEXTURE_UNITS inclusive, so a
        // unit that the layer has room for but the driver lacks is tested as well as indices
        // outside the array.
        for (i32 unit = -1; unit <= OPENGL_TEXTURE_UNITS; unit++)
            EXPECT_EQ(opengl_texture_unit_usable(unit), unit >= 0 && unit < c.units) << unit;
    }
}

TEST_F(opengl_probe, entry_points_count_only_with_their_extension_and_an_address)
{
    probe("Radeon", "GL_ATI_pn_triangles GL_ARB_multitexture");
    EXPECT_TRUE(opengl_has_pn_triangles());
    EXPECT_NE(gl.pn_triangles_i, nullptr);

    // Here the names are listed but each lookup returns null. A capability reported without an
    // address would lead to a call through a null pointer, so both conditions must hold.
    probe("Radeon", "GL_ATI_pn_triangles GL_ARB_multitexture GL_EXT_compiled_vertex_array", true);
    EXPECT_FALSE(opengl_has_pn_triangles());
    EXPECT_FALSE(opengl_has_multitexture());
    EXPECT_EQ(gl.active_texture, nullptr);
    EXPECT_EQ(gl.lock_arrays, nullptr);

    // Unit 1 does not exist here.
    expect_unit_one_ignored();
}

TEST(opengl_type_size, bytes_per_element)
{
    // The count comes first, then the type: 3 floats of 4 bytes give 12. The recorded pointer
    // calls further down show the same sizes as strides where a setter was given stride 0.
    EXPECT_EQ(opengl_type_size(4, GL_UNSIGNED_BYTE), 4);
    EXPECT_EQ(opengl_type_size(2, GL_SHORT), 4);
    EXPECT_EQ(opengl_type_size(3, GL_FLOAT), 12);
    EXPECT_EQ(opengl_type_size(2, GL_DOUBLE), 16);
}

// ---- on the offscreen context ----

GLint get_integer(GLenum name)
{
    // A rejected name leaves this at 0 and raises an OpenGL error, which the glGetError check at
    // the end of the comparison below brings to light.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// OpenGL's own state agrees with the wanted block after a commit.
void expect_opengl_matches_wanted()
{
    const opengl_render_state &w = *opengl_get_wanted_state();
    EXPECT_EQ(bool(glIsEnabled(GL_CULL_FACE)), bool(w.cull_enable));
    if (w.cull_enable) {
        EXPECT_EQ(get_integer(GL_CULL_FACE_MODE), w.cull_face);
    }
    EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), bool(w.blend_enable));
    // The factors are compared only while blending is on. Switching it off sends no glBlendFunc,
    // so OpenGL may go on holding factors that the wanted block no longer names. The face, alpha
    // and depth functions are treated the same way.
    if (w.blend_enable) {
        EXPECT_EQ(get_integer(GL_BLEND_SRC), w.blend_source);
        EXPECT_EQ(get_integer(GL_BLEND_DST), w.blend_destination);
    }
    EXPECT_EQ(bool(glIsEnabled(GL_ALPHA_TEST)), bool(w.alpha_test_enable));
    if (w.alpha_test_enable) {
        EXPECT_EQ(get_integer(GL_ALPHA_TEST_FUNC), w.alpha_function);
        GLfloat reference = -1;
        glGetFloatv(GL_ALPHA_TEST_REF, &reference);
        EXPECT_FLOAT_EQ(reference, w.alpha_reference);
    }
    EXPECT_EQ(bool(glIsEnabled(GL_DEPTH_TEST)), bool(w.depth_test_enable));
    if (w.depth_test_enable) {
        EXPECT_EQ(get_integer(GL_DEPTH_FUNC), w.depth_function);
    }
    // The mask is compared without a condition, because it is sent even in a commit that disables
    // the depth test.
    EXPECT_EQ(get_integer(GL_DEPTH_WRITEMASK), w.depth_mask);

    const std::pair<GLenum, const opengl_array_state *> arrays[] = {
        {GL_COLOR_ARRAY, &w.color_array}, {GL_VERTEX_ARRAY, &w.vertex_array}, {GL_NORMAL_ARRAY, &w.normal_array}};
    // OpenGL uses one name to enable an array and another to ask for its pointer, so this maps the
    // first to the second.
    const std::map<GLenum, GLenum> pointer_names = {{GL_COLOR_ARRAY, GL_COLOR_ARRAY_POINTER},
                                                    {GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_POINTER},
                                                    {GL_NORMAL_ARRAY, GL_NORMAL_ARRAY_POINTER},
                                                    {GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_POINTER}};
    for (const auto &[kind, array] : arrays) {
        // A null pointer in the wanted block stands for a disabled array; there is no separate
        // flag for it.
        EXPECT_EQ(bool(glIsEnabled(kind)), array->pointer != nullptr) << kind;
        if (array->pointer) {
            void *pointer = nullptr;
            glGetPointerv(pointer_names.at(kind), &pointer);
            EXPECT_EQ(pointer, array->pointer) << kind;
        }
    }
    for (i32 unit = 0; unit < OPENGL_TEXTURE_UNITS; unit++) {
        const opengl_texture_unit_state &u = w.units[unit];
        // These calls go to OpenGL directly and the layer does not learn of them. Server state
        // such as the texture binding and client state such as the coordinate array have separate
        // unit selectors, so both must move.
        glActiveTexture(GL_TEXTURE0_ARB + unit);
        glClientActiveTexture(GL_TEXTURE0_ARB + unit);
        EXPECT_EQ(bool(glIsEnabled(GL_TEXTURE_2D)), u.texture != nullptr) << "unit " << unit;
        if (u.texture) {
            EXPECT_EQ(GLuint(get_integer(GL_TEXTURE_BINDING_2D)), u.texture->gl_name) << "unit " << unit;
            GLint mode = 0;
            glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
            EXPECT_EQ(mode, u.env_mode) << "unit " << unit;
        }
        EXPECT_EQ(bool(glIsEnabled(GL_TEXTURE_COORD_ARRAY)), u.texcoord_array.pointer != nullptr) << "unit " << unit;
        if (u.texcoord_array.pointer) {
            void *pointer = nullptr;
            glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
            EXPECT_EQ(pointer, u.texcoord_array.pointer) << "unit " << unit;
        }
    }
    // Both selectors return to the unit the layer believes is active. Without this, its next
    // commit would skip the switch and change the wrong unit.
    glActiveTexture(GL_TEXTURE0_ARB + opengl_get_texture_unit());
    glClientActiveTexture(GL_TEXTURE0_ARB + opengl_get_texture_unit());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

gl_call call(const char *name, std::vector<i64> arguments = {})
{
    // Arguments are held as 64-bit integers so that enums, counts and pointers fit one list.
    // Floating-point values appear in thousandths: a reference of 0.5 is expected as 500.
    return {name, std::move(arguments)};
}

u8 red_texels[2 * 2 * 3] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
i32 uploads = 0;
void upload_red(opengl_texture *texture)
{
    uploads++;
    // The source is tightly packed RGB at quality 8, with no compression, repeat, mipmaps, linear
    // filtering or detail reduction, so it makes one level of 2 x 2.
    opengl_upload_texture(texture, red_texels, 2, 2, GL_RGB, 8, 8, false, false, false, false, 0);
}

class opengl_state_test : public gl_test_context {
protected:
    void SetUp() override
    {
        gl_test_context::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running. The recorded sequences below
        // assume both features, so without them the comparisons would say nothing useful.
        ASSERT_TRUE(opengl_has_multitexture());
        ASSERT_NE(gl.lock_arrays, nullptr);
        uploads = 0;
    }
    // A resident texture, left bound on unit 0 by its upload.
    opengl_texture *resident_texture()
    {
        opengl_texture *texture = opengl_new_texture(2, 2, nullptr, upload_red, nullptr);
        // Binding runs the upload now, outside any recording, so later commits show state calls
        // and no image upload. A second call leaves its own texture bound on unit 0 in place of
        // the first.
        opengl_bind_texture(texture, 0);
        return texture;
    }
    void commit_and_record()
    {
        // Only the commit is recorded: calls made by setters or by selecting a unit beforehand do
        // not show up in the comparison.
        start_recording_gl_calls();
        opengl_commit_state();
        stop_recording_gl_calls();
    }
};

TEST_F(opengl_state_test, the_llvmpipe_driver_offers_all_but_pn_triangles)
{
    EXPECT_TRUE(opengl_has_s3tc());
    EXPECT_TRUE(opengl_has_texture_compression());
    EXPECT_TRUE(opengl_has_bgra_packed_pixels());
    EXPECT_TRUE(opengl_has_env_combine());
    EXPECT_FALSE(opengl_has_pn_triangles());
    EXPECT_EQ(opengl_get_vendor(), opengl_vendor_other);
    EXPECT_GE(opengl_max_texture_size(), 2048);
}

TEST_F(opengl_state_test, setters_issue_the_calls_for_what_differs_in_the_fixed_order)
{
    opengl_set_depth(0, GL_LEQUAL);
    opengl_set_alpha_test(GL_GREATER, 0.5f);
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_cull(GL_CCW);
    commit_and_record();
    // The setters ran as depth, alpha, blend, cull, but the commit sends cull, blend, alpha,
    // depth. opengl_set_cull(GL_CCW) culls front faces, and a first depth argument of 0 turns
    // depth writes off while the test itself is on.
    EXPECT_EQ(recorded_gl_calls(), (std::vector<gl_call>{
                                       call("glEnable", {GL_CULL_FACE}),
                                       call("glCullFace", {GL_FRONT}),
                                       call("glEnable", {GL_BLEND}),
                                       call("glBlendFunc", {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}),
                                       call("glEnable", {GL_ALPHA_TEST}),
                                       call("glAlphaFunc", {GL_GREATER, 500}),
                                       call("glEnable", {GL_DEPTH_TEST}),
                                       call("glDepthFunc", {GL_LEQUAL}),
                                       call("glDepthMask", {GL_FALSE}),
                                   }));
    expect_opengl_matches_wanted();

    // (GL_ONE, GL_ZERO) turns blending off; a new reference alone still calls
    // glAlphaFunc; culling the other way changes only the face.
    opengl_set_blend(GL_ONE, GL_ZERO);
    opengl_set_alpha_test(GL_GREATER, 0.25f);
    opengl_set_cull(GL_CW);
    opengl_set_depth(1, GL_ALWAYS);
    commit_and_record();
    // GL_ALWAYS lets all fragments pass, so the commit disables the depth test and sends no
    // glDepthFunc. The alpha test stays enabled, which is why glAlphaFunc comes without a
    // glEnable.
    EXPECT_EQ(recorded_gl_calls(), (std::vector<gl_call>{
                                       call("glCullFace", {GL_BACK}),
                                       call("glDisable", {GL_BLEND}),
                                       call("glAlphaFunc", {GL_GREATER, 250}),
                                       call("glDisable", {GL_DEPTH_TEST}),
                                       call("glDepthMask", {GL_TRUE}),
                                   }));
    expect_opengl_matches_wanted();

    // Blending back on with the factors OpenGL still holds needs no glBlendFunc.
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // -1 names neither winding and switches culling off; the face is not sent, as it has no effect
    // then.
    opengl_set_cull(-1);
    commit_and_record();
    EXPECT_EQ(recorded_gl_calls(), (std::vector<gl_call>{call("glDisable", {GL_CULL_FACE}),
                                                         call("glEnable", {GL_BLEND})}));
    expect_opengl_matches_wanted();
}

TEST_F(opengl_state_test, two_commits_in_a_row_issue_nothing_in_any_mode)
{
    opengl_texture *first = resident_texture();
    opengl_texture *second = resident_texture();
    // The layer keeps these pointers in its global state, which outlives the test body, so the
    // arrays are static. They hold four vertices: 4 x 2 coordinates, 4 x 3 positions and 4 x 4
    // colour bytes.
    static const float coordinates[8] = {};
    static const float vertices[12] = {};
    static const u8 colours[16] = {};
    opengl_set_texture(0, first);
    opengl_set_texture_env(0, GL_COMBINE_ARB);
    opengl_set_texture_combine(0, GL_MODULATE, GL_REPLACE, GL_TEXTURE, GL_PRIMARY_COLOR_ARB, GL_SRC_COLOR,
                               GL_SRC_COLOR, GL_TEXTURE, GL_PRIMARY_COLOR_ARB, GL_SRC_ALPHA, GL_SRC_ALPHA);
    opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, coordinates);
    opengl_set_texture(1, second);
    opengl_set_texture_env(1, GL_MODULATE);
    opengl_set_texcoord_array(1, 2, GL_FLOAT, 0, coordinates);
    opengl_set_vertex_array(3, GL_FLOAT, 0, vertices);
    opengl_set_color_array(4, GL_UNSIGNED_BYTE, 0, colours);
    opengl_set_normal_array(GL_FLOAT, 0, vertices);
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE);
    opengl_set_depth(1, GL_LEQUAL);
    // This driver has no PN triangles, so the request cannot be carried out; it must not count as
    // a lasting difference that later commits try to settle.
    opengl_set_pn_triangles(true);
    opengl_commit_state();
    expect_opengl_matches_wanted();
    GLint value = 0;
    glActiveTexture(GL_TEXTURE0_ARB);
    // The read-back ties arguments to fields: the first of opengl_set_texture_combine is the RGB
    // function, the fourth is the second RGB source.
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, &value);
    EXPECT_EQ(value, GL_MODULATE);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, &value);
    EXPECT_EQ(value, GL_PRIMARY_COLOR_ARB);
    glActiveTexture(GL_TEXTURE0_ARB + opengl_get_texture_unit());

    commit_and_record();
    EXPECT_EQ(recorded_gl_calls(), std::vector<gl_call>{});

    // A combine field changed alone sends that field alone.
    opengl_set_texture_combine(0, GL_MODULATE, GL_REPLACE, GL_TEXTURE, GL_PRIMARY_COLOR_ARB, GL_SRC_COLOR,
                               GL_ONE_MINUS_SRC_COLOR, GL_TEXTURE, GL_PRIMARY_COLOR_ARB, GL_SRC_ALPHA, GL_SRC_ALPHA);
    commit_and_record();
    // The unit switches appear because the earlier commit ended on another unit. Only the sixth
    // argument differs from the previous call, and it is sent as the second RGB operand.
    EXPECT_EQ(recorded_gl_calls(),
              (std::vector<gl_call>{call("glActiveTextureARB", {GL_TEXTURE0_ARB}),
                                    call("glClientActiveTextureARB", {GL_TEXTURE0_ARB}),
                                    call("glTexEnvi", {GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_ONE_MINUS_SRC_COLOR})}));
}

TEST_F(opengl_state_test, a_new_context_is_told_the_combine_fields_again)
{
    opengl_set_texture(0, resident_texture());
    opengl_set_texture_env(0, GL_COMBINE_ARB);
    // GL_ADD and the primary colour are not OpenGL's defaults, which are GL_MODULATE and the
    // previous unit's result, so a combine field that is not sent to the new context shows up
    // below.
    opengl_set_texture_combine(0, GL_ADD, GL_REPLACE, GL_TEXTURE, GL_PRIMARY_COLOR_ARB, GL_SRC_COLOR, GL_SRC_COLOR,
                               GL_TEXTURE, GL_TEXTURE, GL_SRC_ALPHA, GL_SRC_ALPHA);
    opengl_commit_state();

    remake_context();
    // The combine setter is deliberately not called again: its fields survive in the wanted block,
    // and the commit has to notice that the new context has not received them.
    opengl_set_texture(0, resident_texture());
    opengl_set_texture_env(0, GL_COMBINE_ARB);
    opengl_commit_state();
    GLint value = 0;
    glActiveTexture(GL_TEXTURE0);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, &value);
    EXPECT_EQ(value, GL_ADD);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, &value);
    EXPECT_EQ(value, GL_PRIMARY_COLOR_ARB);
    glActiveTexture(GL_TEXTURE0 + opengl_get_texture_unit());
    expect_opengl_matches_wanted();
}

TEST_F(opengl_state_test, the_active_unit_is_committed_first)
{
    opengl_texture *first = resident_texture();
    opengl_texture *second = resident_texture();
    static const float coordinates[8] = {};
    // Selecting the unit switches OpenGL at once, before recording starts, so the recording opens
    // with unit 1's state and no glActiveTextureARB. Unit 0 follows after a switch.
    opengl_select_texture_unit(1);
    opengl_set_texture(0, first);
    opengl_set_texture(1, second);
    opengl_set_texcoord_array(1, 2, GL_FLOAT, 0, coordinates);
    commit_and_record();
    // Unit 0 needs a glBindTexture because creating the second texture left that one bound there.
    // Stride 0 for two floats is sent as 8.
    EXPECT_EQ(recorded_gl_calls(),
              (std::vector<gl_call>{
                  call("glEnable", {GL_TEXTURE_2D}),
                  call("glBindTexture", {GL_TEXTURE_2D, second->gl_name}),
                  // A new context modulates; the layer's default is to replace.
                  call("glTexEnvi", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE}),
                  call("glEnableClientState", {GL_TEXTURE_COORD_ARRAY}),
                  call("glTexCoordPointer", {2, GL_FLOAT, 8, gl_pointer_argument(coordinates)}),
                  call("glActiveTextureARB", {GL_TEXTURE0_ARB}),
                  call("glClientActiveTextureARB", {GL_TEXTURE0_ARB}),
                  call("glEnable", {GL_TEXTURE_2D}),
                  call("glBindTexture", {GL_TEXTURE_2D, first->gl_name}),
                  call("glTexEnvi", {GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE}),
              }));
    expect_opengl_matches_wanted();

    // No texture wanted: the coordinate array goes too, though still set.
    opengl_set_texture(1, nullptr);
    commit_and_record();
    EXPECT_EQ(recorded_gl_calls(), (std::vector<gl_call>{
                                       call("glActiveTextureARB", {GL_TEXTURE1_ARB}),
                                       call("glClientActiveTextureARB", {GL_TEXTURE1_ARB}),
                                       call("glDisable", {GL_TEXTURE_2D}),
                                       call("glDisableClientState", {GL_TEXTURE_COORD_ARRAY}),
                                   }));
    expect_opengl_matches_wanted();
}

TEST_F(opengl_state_test, units_beyond_the_layers_are_ignored)
{
    opengl_texture *texture = resident_texture();
    static const float coordinates[8] = {};
    // The values are one below the first unit, one past the last and one further out. Each entry
    // point that takes a unit has to drop them before using the unit as an index.
    for (i32 unit : {-1, OPENGL_TEXTURE_UNITS, 7}) {
        opengl_set_texture(unit, texture);
        opengl_set_texture_env(unit, GL_MODULATE);
        opengl_set_texcoord_array(unit, 2, GL_FLOAT, 0, coordinates);
        opengl_select_texture_unit(unit);
        opengl_bind_texture(texture, unit);
        opengl_commit_texture_unit(unit);
    }
    commit_and_record();
    EXPECT_EQ(recorded_gl_calls(), std::vector<gl_call>{});
    EXPECT_EQ(opengl_get_texture_unit(), 0);
}

TEST_F(opengl_state_test, draws_lock_their_range_and_array_changes_unlock_first)
{
    static const float vertices[3 * 12] = {};
    static const float other_vertices[3 * 12] = {};
    static const u16 indices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    opengl_set_vertex_array(3, GL_FLOAT, 0, vertices);
    start_recording_gl_calls();
    // The arguments after the mode are the lowest and highest vertex used, then the index count.
    // The range 0 to 5 is locked as first 0 and count 5 - 0 + 1 = 6.
    opengl_draw_elements(GL_TRIANGLES, 0, 5, 6, GL_UNSIGNED_SHORT, indices);
    opengl_draw_elements(GL_TRIANGLES, 3, 5, 3, GL_UNSIGNED_SHORT, indices + 3); // inside the lock
    opengl_draw_elements(GL_TRIANGLES, 6, 11, 6, GL_UNSIGNED_SHORT, indices + 6); // outside it
    opengl_set_vertex_array(3, GL_FLOAT, 0, other_vertices);
    // Vertices 6 to 8 lie within the last locked range of 6 to 11, but that lock covered the old
    // array and ended with the pointer change, so a new one of (6, 3) is needed.
    opengl_draw_elements(GL_TRIANGLES, 6, 8, 3, GL_UNSIGNED_SHORT, indices + 6);
    opengl_unlock_arrays();
    stop_recording_gl_calls();
    const i64 index_type = GL_UNSIGNED_SHORT;
    // The recorder keeps mode, count and type of a draw but not its index pointer. An unlock must
    // come before glVertexPointer, since arrays may not change while they are locked.
    EXPECT_EQ(recorded_gl_calls(),
              (std::vector<gl_call>{
                  call("glEnableClientState", {GL_VERTEX_ARRAY}),
                  call("glVertexPointer", {3, GL_FLOAT, 12, gl_pointer_argument(vertices)}),
                  call("glLockArraysEXT", {0, 6}),
                  call("glDrawElements", {GL_TRIANGLES, 6, index_type}),
                  call("glDrawElements", {GL_TRIANGLES, 3, index_type}),
                  call("glUnlockArraysEXT"),
                  call("glLockArraysEXT", {6, 6}),
                  call("glDrawElements", {GL_TRIANGLES, 6, index_type}),
                  call("glUnlockArraysEXT"),
                  call("glVertexPointer", {3, GL_FLOAT, 12, gl_pointer_argument(other_vertices)}),
                  call("glLockArraysEXT", {6, 3}),
                  call("glDrawElements", {GL_TRIANGLES, 3, index_type}),
                  call("glUnlockArraysEXT"),
              }));
    EXPECT_FALSE(opengl_arrays_locked());
    // The draws add up to 6 + 3 + 6 + 3 = 18 indices. Taking the statistics also clears them, so
    // the second call reads 0.
    EXPECT_EQ(opengl_take_frame_statistics().elements, 18u);
    EXPECT_EQ(opengl_take_frame_statistics().elements, 0u);
    expect_opengl_matches_wanted();
}

TEST_F(opengl_state_test, unpack_state_is_set_only_when_it_changes)
{
    start_recording_gl_calls();
    // A row length of 0 and an alignment of 4 are OpenGL's initial values, so this sends nothing.
    // The next call sends both, its repeat sends neither, and the last sends the alignment alone.
    opengl_set_unpack_state(0, 4);
    opengl_set_unpack_state(320, 2);
    opengl_set_unpack_state(320, 2);
    opengl_set_unpack_state(320, 1);
    stop_recording_gl_calls();
    EXPECT_EQ(recorded_gl_calls(), (std::vector<gl_call>{call("glPixelStorei", {GL_UNPACK_ROW_LENGTH, 320}),
                                                         call("glPixelStorei", {GL_UNPACK_ALIGNMENT, 2}),
                                                         call("glPixelStorei", {GL_UNPACK_ALIGNMENT, 1})}));
    EXPECT_EQ(get_integer(GL_UNPACK_ROW_LENGTH), 320);
    EXPECT_EQ(get_integer(GL_UNPACK_ALIGNMENT), 1);
}

} // namespace
