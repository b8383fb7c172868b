/*
 * Fills the global table gl with the addresses of the linked GL and GLU functions.
 * load_opengl_functions has to run before anything draws through gl, because the entries are null
 * until then. Running it again resets the whole table, including entries that were replaced or
 * filled in since.
 */
#include "platform/opengl_calls.h"

#include <GL/glu.h>
#include <SDL.h>

opengl_function_table gl = {};

void *get_opengl_procedure(const char *name)
{
    return name ? SDL_GL_GetProcAddress(name) : nullptr;
}

void load_opengl_functions()
{
    // A fresh table nulls everything first; the extension entries from active_texture to
    // pn_triangles_i are not set below and so stay null.
    gl = opengl_function_table{};
    gl.enable = glEnable;
    gl.disable = glDisable;
    gl.enable_client_state = glEnableClientState;
    gl.disable_client_state = glDisableClientState;
    gl.cull_face = glCullFace;
    gl.blend_func = glBlendFunc;
    gl.alpha_func = glAlphaFunc;
    gl.depth_func = glDepthFunc;
    gl.depth_mask = glDepthMask;
    gl.tex_envi = glTexEnvi;
    gl.pixel_storei = glPixelStorei;
    gl.color_pointer = glColorPointer;
    gl.vertex_pointer = glVertexPointer;
    gl.normal_pointer = glNormalPointer;
    gl.tex_coord_pointer = glTexCoordPointer;
    gl.draw_elements = glDrawElements;
    gl.color_4f = glColor4f;
    gl.draw_arrays = glDrawArrays;
    gl.matrix_mode = glMatrixMode;
    gl.push_matrix = glPushMatrix;
    gl.pop_matrix = glPopMatrix;
    gl.load_identity = glLoadIdentity;
    gl.ortho = glOrtho;
    gl.gen_textures = glGenTextures;
    gl.delete_textures = glDeleteTextures;
    gl.bind_texture = glBindTexture;
    gl.tex_parameteri = glTexParameteri;
    gl.tex_image_2d = glTexImage2D;
    gl.tex_sub_image_2d = glTexSubImage2D;
    // This one comes from GLU, not from GL itself.
    gl.build_2d_mipmaps = gluBuild2DMipmaps;
    gl.get_string = glGetString;
    gl.get_integerv = glGetIntegerv;
    gl.viewport = glViewport;
    gl.frustum = glFrustum;
    gl.rotatef = glRotatef;
    gl.translatef = glTranslatef;
    gl.shade_model = glShadeModel;
    gl.clear_color = glClearColor;
    gl.clear = glClear;
    gl.tex_envfv = glTexEnvfv;
    gl.color4ub = glColor4ub;
    gl.read_buffer = glReadBuffer;
    gl.read_pixels = glReadPixels;
    // Goes through the wrapper above, which answers a null name with null.
    gl.get_procedure = get_opengl_procedure;
}
