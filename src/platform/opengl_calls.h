// The game's OpenGL entry points, one table for the render layer.
//
// Drawing code reaches OpenGL only through this table, so the enumerants come
// from the system's headers here and nowhere else. The core entries are filled
// with GL's own functions; the extension entries are filled by the capability
// probe and stay empty when the driver does not list the extension. Tests may
// swap entries for wrappers that record each call and then call through.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

struct opengl_function_table {
    // State.
    void (*enable)(GLenum capability);
    void (*disable)(GLenum capability);
    void (*enable_client_state)(GLenum array);
    void (*disable_client_state)(GLenum array);
    void (*cull_face)(GLenum face);
    void (*blend_func)(GLenum source, GLenum destination);
    void (*alpha_func)(GLenum function, GLclampf reference);
    void (*depth_func)(GLenum function);
    void (*depth_mask)(GLboolean mask);
    void (*tex_envi)(GLenum target, GLenum name, GLint value);
    void (*pixel_storei)(GLenum name, GLint value);

    // Client arrays and drawing.
    void (*color_pointer)(GLint components, GLenum type, GLsizei stride, const void *pointer);
    void (*vertex_pointer)(GLint components, GLenum type, GLsizei stride, const void *pointer);
    void (*normal_pointer)(GLenum type, GLsizei stride, const void *pointer);
    void (*tex_coord_pointer)(GLint components, GLenum type, GLsizei stride, const void *pointer);
    void (*draw_elements)(GLenum mode, GLsizei count, GLenum type, const void *indices);
    // The colour of vertices drawn with the colour array off.
    void (*color_4f)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
    void (*draw_arrays)(GLenum mode, GLint first, GLsizei count);

    // Matrices, for drawers that push a projection of their own.
    void (*matrix_mode)(GLenum mode);
    void (*push_matrix)();
    void (*pop_matrix)();
    void (*load_identity)();
    void (*ortho)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_value, GLdouble far_value);

    // Textures.
    void (*gen_textures)(GLsizei count, GLuint *names);
    void (*delete_textures)(GLsizei count, const GLuint *names);
    void (*bind_texture)(GLenum target, GLuint name);
    void (*tex_parameteri)(GLenum target, GLenum name, GLint value);
    void (*tex_image_2d)(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                         GLint border, GLenum format, GLenum type, const void *pixels);
    void (*tex_sub_image_2d)(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                             GLenum format, GLenum type, const void *pixels);
    GLint (*build_2d_mipmaps)(GLenum target, GLint internal_format, GLsizei width, GLsizei height, GLenum format,
                              GLenum type, const void *pixels);

    // Queries.
    const GLubyte *(*get_string)(GLenum name);
    void (*get_integerv)(GLenum name, GLint *values);

    // The world frame: camera, clearing, the flash's colour, reading the screen back.
    void (*viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
    void (*frustum)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_value,
                    GLdouble far_value);
    void (*rotatef)(GLfloat angle, GLfloat x, GLfloat y, GLfloat z);
    void (*translatef)(GLfloat x, GLfloat y, GLfloat z);
    void (*shade_model)(GLenum mode);
    void (*clear_color)(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha);
    void (*clear)(GLbitfield mask);
    void (*tex_envfv)(GLenum target, GLenum name, const GLfloat *values);
    void (*color4ub)(GLubyte red, GLubyte green, GLubyte blue, GLubyte alpha);
    void (*read_buffer)(GLenum mode);
    void (*read_pixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels);
    // Looks up an entry point by name; under GLX any name gives an address, so
    // the probe asks only for those of listed extensions.
    void *(*get_procedure)(const char *name);

    // Extension entry points (empty until the probe finds them).
    void (*active_texture)(GLenum unit);
    void (*client_active_texture)(GLenum unit);
    void (*multi_tex_coord_2f)(GLenum unit, GLfloat s, GLfloat t);
    void (*draw_range_elements)(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                const void *indices);
    void (*lock_arrays)(GLint first, GLsizei count);
    void (*unlock_arrays)();
    void (*pn_triangles_i)(GLenum name, GLint value);
};

extern opengl_function_table gl;

// Fills the core entries with GL's own and empties the extension entries; run
// with a current context, before the capability probe.
void load_opengl_functions();

// The window system's address for an entry point, or null.
void *get_opengl_procedure(const char *name);
