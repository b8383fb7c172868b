/*
 * Sets up and drops the offscreen context for render tests, and records GL calls by replacing
 * function pointers in the shared `gl` table. While recording, `original` holds the real table:
 * each wrapper notes its call in `calls` and passes it on through `original`. Dropping the context
 * stops the recording first, so the two halves can be used together in any test.
 */
#include "support/gl_test_context.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/window.h"
#include "render/display_devices.h"
#include "render/main_window.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"

bool make_gl_test_context()
{
    // The game's own path: the offscreen display's 640 x 480 mode, then the context.
    if (get_display_device_count() == 0) enumerate_display_devices();
    // The window outlives dispose_gl_test_context, so a second call finds it and only creates the
    // context.
    if (!main_window_exists()) set_display_mode(0, 0);
    create_opengl_context();
    if (!opengl_context_exists()) return false;
    glViewport(0, 0, 640, 480);
    return true;
}

void dispose_gl_test_context()
{
    // The real table must be back before the context goes. Otherwise a later stop would copy the
    // old context's entries over those of a new one. The recorded calls remain readable.
    stop_recording_gl_calls();
    dispose_opengl_context();
}

void destroy_gl_test_window()
{
    dispose_gl_test_context();
    destroy_main_window();
}

void gl_test_context::SetUp()
{
    // A failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_TRUE(make_gl_test_context()) << get_video_error();
}

void gl_test_context::TearDown()
{
    destroy_gl_test_window();
}

void gl_test_context::remake_context()
{
    dispose_gl_test_context();
    // A fatal assertion leaves only this function; the calling test goes on unless it checks for
    // the failure.
    ASSERT_TRUE(make_gl_test_context()) << get_video_error();
}

// GoogleTest finds this function by its name and uses it to print calls in failed comparisons, as
// in glEnable(0xbe2). A negative argument shows as its 64-bit pattern, so -1 is sixteen f digits.
void PrintTo(const gl_call &call, std::ostream *out)
{
    *out << call.name << "(";
    for (std::size_t i = 0; i < call.arguments.size(); i++) {
        char text[32];
        std::snprintf(text, sizeof(text), "%s0x%llx", i ? ", " : "", (unsigned long long)call.arguments[i]);
        *out << text;
    }
    *out << ")";
}

static std::vector<gl_call> calls;
// Wrappers must call through this copy, since going through `gl` would lead back into the wrapper.
static opengl_function_table original = {};
static bool recording = false;

static void record(const char *name, std::vector<i64> arguments)
{
    calls.push_back({name, std::move(arguments)});
}

static i64 address(const void *pointer) { return gl_pointer_argument(pointer); }

// The wrappers have the signatures of the table entries they replace and hand their arguments on
// unchanged, so rendering is the same with or without recording.
static void rec_enable(GLenum c) { record("glEnable", {c}); original.enable(c); }
static void rec_disable(GLenum c) { record("glDisable", {c}); original.disable(c); }
static void rec_enable_client_state(GLenum a) { record("glEnableClientState", {a}); original.enable_client_state(a); }
static void rec_disable_client_state(GLenum a) { record("glDisableClientState", {a}); original.disable_client_state(a); }
static void rec_cull_face(GLenum f) { record("glCullFace", {f}); original.cull_face(f); }
static void rec_blend_func(GLenum s, GLenum d) { record("glBlendFunc", {s, d}); original.blend_func(s, d); }
static void rec_alpha_func(GLenum f, GLclampf r)
{
    // Adding a half rounds to the nearest thousandth, where a plain cast would cut a product just
    // below 500 to 499.
    record("glAlphaFunc", {f, i64(r * 1000.0f + 0.5f)});
    original.alpha_func(f, r);
}
static void rec_depth_func(GLenum f) { record("glDepthFunc", {f}); original.depth_func(f); }
static void rec_depth_mask(GLboolean m) { record("glDepthMask", {m}); original.depth_mask(m); }
static void rec_tex_envi(GLenum t, GLenum n, GLint v) { record("glTexEnvi", {t, n, v}); original.tex_envi(t, n, v); }
static void rec_pixel_storei(GLenum n, GLint v) { record("glPixelStorei", {n, v}); original.pixel_storei(n, v); }
static void rec_color_pointer(GLint c, GLenum t, GLsizei s, const void *p)
{
    record("glColorPointer", {c, t, s, address(p)});
    original.color_pointer(c, t, s, p);
}
static void rec_vertex_pointer(GLint c, GLenum t, GLsizei s, const void *p)
{
    record("glVertexPointer", {c, t, s, address(p)});
    original.vertex_pointer(c, t, s, p);
}
static void rec_normal_pointer(GLenum t, GLsizei s, const void *p)
{
    record("glNormalPointer", {t, s, address(p)});
    original.normal_pointer(t, s, p);
}
static void rec_tex_coord_pointer(GLint c, GLenum t, GLsizei s, const void *p)
{
    record("glTexCoordPointer", {c, t, s, address(p)});
    original.tex_coord_pointer(c, t, s, p);
}
static void rec_draw_arrays(GLenum m, GLint f, GLsizei c)
{
    record("glDrawArrays", {m, f, c});
    original.draw_arrays(m, f, c);
}
static void rec_draw_elements(GLenum m, GLsizei c, GLenum t, const void *i)
{
    // The index pointer is passed on but not recorded, so draws that differ only in where their
    // indices lie compare equal.
    record("glDrawElements", {m, c, t});
    original.draw_elements(m, c, t, i);
}
static void rec_color_4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    // Rounded to thousandths like the alpha reference, but lround is also right for negative
    // components.
    record("glColor4f", {i64(std::lround(r * 1000)), i64(std::lround(g * 1000)), i64(std::lround(b * 1000)),
                         i64(std::lround(a * 1000))});
    original.color_4f(r, g, b, a);
}
static void rec_gen_textures(GLsizei n, GLuint *names)
{
    original.gen_textures(n, names);
    // Only the count is recorded. The names are the driver's choice, and a test could not know
    // them beforehand.
    record("glGenTextures", {n});
}
static void rec_delete_textures(GLsizei n, const GLuint *names)
{
    // Records the count and the first name alone; with a count of 0 the array is not read.
    record("glDeleteTextures", {n, n > 0 ? i64(names[0]) : 0});
    original.delete_textures(n, names);
}
static void rec_bind_texture(GLenum t, GLuint name) { record("glBindTexture", {t, name}); original.bind_texture(t, name); }
static void rec_tex_parameteri(GLenum t, GLenum n, GLint v)
{
    record("glTexParameteri", {t, n, v});
    original.tex_parameteri(t, n, v);
}
static void rec_tex_image_2d(GLenum target, GLint level, GLint internal_format, GLsizei w, GLsizei h, GLint border,
                             GLenum format, GLenum type, const void *pixels)
{
    // Size and format are recorded but not the pixels, so this shows that an upload happened, not
    // what it held.
    record("glTexImage2D", {target, level, internal_format, w, h, border, format, type});
    original.tex_image_2d(target, level, internal_format, w, h, border, format, type, pixels);
}
static void rec_tex_sub_image_2d(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                                 GLenum type, const void *pixels)
{
    record("glTexSubImage2D", {target, level, x, y, w, h, format, type});
    original.tex_sub_image_2d(target, level, x, y, w, h, format, type, pixels);
}
static GLint rec_build_2d_mipmaps(GLenum target, GLint internal_format, GLsizei w, GLsizei h, GLenum format,
                                  GLenum type, const void *pixels)
{
    record("gluBuild2DMipmaps", {target, internal_format, w, h, format, type});
    // The real result goes back to the caller, which sees a failure just as it would without
    // recording.
    return original.build_2d_mipmaps(target, internal_format, w, h, format, type, pixels);
}
static void rec_active_texture(GLenum u) { record("glActiveTextureARB", {u}); original.active_texture(u); }
static void rec_client_active_texture(GLenum u)
{
    record("glClientActiveTextureARB", {u});
    original.client_active_texture(u);
}
static void rec_lock_arrays(GLint f, GLsizei c) { record("glLockArraysEXT", {f, c}); original.lock_arrays(f, c); }
static void rec_unlock_arrays() { record("glUnlockArraysEXT", {}); original.unlock_arrays(); }
static void rec_pn_triangles_i(GLenum n, GLint v) { record("glPNTrianglesiATI", {n, v}); original.pn_triangles_i(n, v); }

void start_recording_gl_calls()
{
    // A second start must do nothing: copying the table again would put the wrappers into
    // `original`, and each would then call itself without end. The calls recorded so far are kept.
    if (recording) return;
    recording = true;
    // The copy has to be taken before the first entry below is replaced.
    original = gl;
    calls.clear();
    gl.enable = rec_enable;
    gl.disable = rec_disable;
    gl.enable_client_state = rec_enable_client_state;
    gl.disable_client_state = rec_disable_client_state;
    gl.cull_face = rec_cull_face;
    gl.blend_func = rec_blend_func;
    gl.alpha_func = rec_alpha_func;
    gl.depth_func = rec_depth_func;
    gl.depth_mask = rec_depth_mask;
    gl.tex_envi = rec_tex_envi;
    gl.pixel_storei = rec_pixel_storei;
    gl.color_pointer = rec_color_pointer;
    gl.vertex_pointer = rec_vertex_pointer;
    gl.normal_pointer = rec_normal_pointer;
    gl.tex_coord_pointer = rec_tex_coord_pointer;
    gl.draw_elements = rec_draw_elements;
    gl.color_4f = rec_color_4f;
    gl.draw_arrays = rec_draw_arrays;
    gl.gen_textures = rec_gen_textures;
    gl.delete_textures = rec_delete_textures;
    gl.bind_texture = rec_bind_texture;
    gl.tex_parameteri = rec_tex_parameteri;
    gl.tex_image_2d = rec_tex_image_2d;
    gl.tex_sub_image_2d = rec_tex_sub_image_2d;
    gl.build_2d_mipmaps = rec_build_2d_mipmaps;
    // These entries may be null when the context lacks the extension. They then stay null, so code
    // that tests for them still sees them missing and no wrapper calls a null pointer.
    if (original.active_texture) gl.active_texture = rec_active_texture;
    if (original.client_active_texture) gl.client_active_texture = rec_client_active_texture;
    if (original.lock_arrays) gl.lock_arrays = rec_lock_arrays;
    if (original.unlock_arrays) gl.unlock_arrays = rec_unlock_arrays;
    if (original.pn_triangles_i) gl.pn_triangles_i = rec_pn_triangles_i;
}

void stop_recording_gl_calls()
{
    // Without a start, `original` may still be empty, and copying it back would wipe the table.
    if (!recording) return;
    recording = false;
    gl = original;
}

// This is the live list, not a copy: it grows with further calls and is emptied by the next start
// or clear. A test that compares two runs must copy the first.
const std::vector<gl_call> &recorded_gl_calls() { return calls; }
void clear_recorded_gl_calls() { calls.clear(); }
