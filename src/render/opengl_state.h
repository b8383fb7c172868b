// The OpenGL layer: what the driver offers, and the render-state cache.
//
// Drawing code states the OpenGL state it wants through the setters, which only
// store values, and commits it; the commit compares the wanted block with the
// current one (what OpenGL has been told) and issues only the calls for what
// differs, in a fixed order.
#pragma once

#include "platform/basic_types.h"
#include "platform/opengl_calls.h"

struct opengl_texture;

enum opengl_vendor : i32 {
    opengl_vendor_other = 0,
    opengl_vendor_3dfx = 1,
    opengl_vendor_nvidia = 2,
    opengl_vendor_powervr = 4,
};

enum opengl_chip : i32 {
    opengl_chip_other = 0,
    opengl_chip_voodoo = 4,
    opengl_chip_kyro = 5,
};

// What the driver offers; the entry points themselves live in the `gl` table.
struct opengl_capabilities {
    i32 chip;
    i32 vendor;
    bool needs_full_texture_reload;
    bool multitexture;
    bool env_combine;
    bool env_add;
    bool pn_triangles;
    bool s3tc;
    bool texture_compression;
    i32 max_texture_size;
    bool bgra_packed_pixels;
    // Units a combine stage may read by number (GL_TEXTURE0_ARB + n).
    bool env_crossbar;
    // Texture units the layer drives: the driver's, up to OPENGL_TEXTURE_UNITS.
    i32 texture_units;
};

// Most drawing uses two units; the terrain folds its passes into four where
// the driver has them.
constexpr i32 OPENGL_TEXTURE_UNITS = 4;

// A client array; no pointer means the array is off.
struct opengl_array_state {
    const void *pointer;
    i32 components;
    i32 type;
    i32 stride;
};

// The ten combine fields of a texture unit.
struct opengl_texture_combine {
    i32 combine_rgb;
    i32 combine_alpha;
    i32 rgb_source0, rgb_source1;
    i32 rgb_operand0, rgb_operand1;
    i32 alpha_source0, alpha_source1;
    i32 alpha_operand0, alpha_operand1;
};

struct opengl_texture_unit_state {
    opengl_texture *texture;
    i32 env_mode;
    opengl_texture_combine combine;
    opengl_array_state texcoord_array;
};

// Lives in memory only; the wanted and the current block have this shape.
struct opengl_render_state {
    i32 cull_enable;
    i32 cull_face; // -1 in the current block: not known
    i32 blend_enable;
    i32 blend_source;
    i32 blend_destination;
    i32 alpha_test_enable;
    i32 alpha_function;
    float alpha_reference;
    i32 depth_mask;
    i32 depth_test_enable;
    i32 depth_function;
    opengl_array_state color_array;
    opengl_array_state vertex_array;
    opengl_array_state normal_array; // always three components
    i32 pn_triangles_enable;
    opengl_texture_unit_state units[OPENGL_TEXTURE_UNITS];
};

// Capabilities.
i32 opengl_get_chip();
i32 opengl_get_vendor();
bool opengl_needs_full_texture_reload();
bool opengl_has_multitexture();
bool opengl_has_pn_triangles();
bool opengl_has_s3tc();
bool opengl_has_texture_compression();
bool opengl_has_bgra_packed_pixels();
bool opengl_has_env_combine();
bool opengl_has_env_add();
bool opengl_has_env_crossbar();
// Whether the layer drives texture unit `unit` on this driver.
bool opengl_texture_unit_usable(i32 unit);
i32 opengl_max_texture_size();
i32 opengl_get_texture_unit();
const opengl_capabilities *opengl_get_capabilities();

// Set-up, after the context is current and the texture cache is set up.
void opengl_probe_capabilities();
void opengl_reset_render_state();
bool opengl_has_extension(const char *name);
// The match itself, over any extension string (null or empty: no match).
bool opengl_extension_listed(const char *extensions, const char *name);
// Vendor and chip from the renderer string.
void opengl_detect_vendor(const char *renderer, i32 *vendor, i32 *chip);

// Setters: they store into the wanted block and call nothing.
void opengl_set_depth(i32 write_mask, i32 function);
void opengl_set_alpha_test(i32 function, float reference);
void opengl_set_blend(i32 source, i32 destination);
void opengl_set_cull(i32 winding);
void opengl_set_color_array(i32 components, i32 type, i32 stride, const void *pointer);
void opengl_set_vertex_array(i32 components, i32 type, i32 stride, const void *pointer);
void opengl_set_normal_array(i32 type, i32 stride, const void *pointer);
void opengl_clear_color_array();
void opengl_clear_vertex_array();
void opengl_clear_normal_array();
void opengl_set_texture(i32 unit, opengl_texture *texture);
void opengl_set_texture_env(i32 unit, i32 mode);
// The ten combine fields, in the block's order, that a unit in GL_COMBINE_ARB
// mode sends (the source and operand 1 pairs only for a function other than
// GL_REPLACE).
void opengl_set_texture_combine(i32 unit, i32 combine_rgb, i32 combine_alpha, i32 rgb_source0, i32 rgb_source1,
                                i32 rgb_operand0, i32 rgb_operand1, i32 alpha_source0, i32 alpha_source1,
                                i32 alpha_operand0, i32 alpha_operand1);
void opengl_set_texcoord_array(i32 unit, i32 components, i32 type, i32 stride, const void *pointer);
void opengl_clear_texcoord_array(i32 unit);
void opengl_set_pn_triangles(bool on);
i32 opengl_type_size(i32 components, i32 type);

// Applying.
void opengl_commit_state();
void opengl_select_texture_unit(i32 unit);
void opengl_commit_texture_unit(i32 unit);

// Drawing and arrays. A draw locks the arrays over its [first, last] range; the
// caller unlocks after the last draw over the same arrays.
void opengl_draw_elements(i32 mode, i32 first, i32 last, i32 count, i32 index_type, const void *indices);
// Commits the state and draws count vertices of the arrays from first; the
// frame's element counter grows by elements.
void opengl_draw_arrays(i32 mode, i32 first, i32 count, i32 elements);
void opengl_lock_arrays(i32 first, i32 count);
void opengl_unlock_arrays();
bool opengl_arrays_locked();

void opengl_set_unpack_state(i32 row_length, i32 alignment);

// Screen space for drawing over the frame: pixels from the top left, y
// downwards, over a width x height screen. Both matrices are pushed, and
// opengl_end_screen_space pops them, so the world's camera stays as it was.
void opengl_begin_screen_space(f32 width, f32 height);
void opengl_end_screen_space();

// The two blocks, for the texture cache and for tests.
const opengl_render_state *opengl_get_wanted_state();
const opengl_render_state *opengl_get_current_state();
// Drops a texture record from both blocks (it is being deleted or unloaded), so
// that the next commit binds whatever is wanted again.
void opengl_forget_texture(opengl_texture *texture, bool also_wanted);

// The frame statistics: elements drawn and texture bytes used since the last call.
struct opengl_frame_statistics {
    u32 elements;
    u32 texture_bytes;
};
opengl_frame_statistics opengl_take_frame_statistics();
void opengl_count_texture_bytes(u32 bytes);
