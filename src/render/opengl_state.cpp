/*
 * Keeps a record of what OpenGL has been told and sends it only the differences from what drawing
 * code asks for. The probe must run first, with a context current, since its findings decide which
 * texture units and entry points the rest may use; the reset then sets both state blocks to the
 * values a new context holds. From there the setters fill the wanted block, and a draw call
 * commits it, locks the arrays where it can and issues the draw. The record holds only while these
 * states are changed through this layer: a direct OpenGL call leaves it stale, and a later commit
 * may skip a call that is needed.
 */
#include "render/opengl_state.h"

#include <cctype>
#include <cstring>
#include <string>

#include "foundation/errors.h"
#include "render/opengl_textures.h"

// All zero until the probe runs, so before it no extension counts as present and only texture unit
// 0 is usable.
static opengl_capabilities capabilities = {};
// An own copy of the driver's list, so later queries need no call into OpenGL.
static std::string extension_string;
static bool extensions_known = false;

// Setters write here, and a commit reads it. A request stays in force for later draws until
// another setter replaces it.
static opengl_render_state wanted = {};
// Changed when a call has been issued, by the reset, and when a texture record is forgotten.
// Writing it without the matching OpenGL call would make later commits skip work that is still
// due.
static opengl_render_state current = {};
// The unit both OpenGL selectors point at, counted from 0. It starts at 0, as a new context does.
static i32 active_unit = 0;
static bool arrays_locked = false;
// The locked vertices, both ends included; a last of -1 with a first of 0 is the empty range.
static i32 locked_first = 0, locked_last = -1;
// These two shadow the unpack settings and start at OpenGL's own defaults, row length 0 (rows as
// wide as the image) and alignment 4.
static i32 unpack_row_length = 0;
static i32 unpack_alignment = 4;
static opengl_frame_statistics frame_statistics = {};

// Stands in the current block for a record that went away, or whose upload
// came to nothing, while texturing stayed enabled on its unit: any wanted
// record differs from it, so the next commit binds, and wanting none disables
// texturing as usual.
static opengl_texture forgotten_texture = {};

// ---- capabilities ----

i32 opengl_get_chip() { return capabilities.chip; }
i32 opengl_get_vendor() { return capabilities.vendor; }
bool opengl_needs_full_texture_reload() { return capabilities.needs_full_texture_reload; }
bool opengl_has_multitexture() { return capabilities.multitexture; }
bool opengl_has_pn_triangles() { return capabilities.pn_triangles; }
bool opengl_has_s3tc() { return capabilities.s3tc; }
bool opengl_has_texture_compression() { return capabilities.texture_compression; }
bool opengl_has_bgra_packed_pixels() { return capabilities.bgra_packed_pixels; }
bool opengl_has_env_combine() { return capabilities.env_combine; }
bool opengl_has_env_add() { return capabilities.env_add; }
bool opengl_has_env_crossbar() { return capabilities.env_crossbar; }
i32 opengl_max_texture_size() { return capabilities.max_texture_size; }
// Answers from the tracked value, without asking OpenGL.
i32 opengl_get_texture_unit() { return active_unit; }
const opengl_capabilities *opengl_get_capabilities() { return &capabilities; }

// Compares lengths before letters, so with GL_EXT_bgra wanted a listed GL_EXT_bgra_packed is
// refused (18 letters against 11). Letter case is ignored. An empty name finds nothing, since a
// run begins on a non-space and is at least one letter long.
bool opengl_extension_listed(const char *extensions, const char *name)
{
    if (!extensions || !name || !*extensions) return false;
    const std::size_t name_length = std::strlen(name);
    for (const char *position = extensions; *position; position++) {
        if (*position == ' ') continue;
        std::size_t run = 0;
        while (position[run] && position[run] != ' ') run++;
        if (run != name_length) continue;
        // The casts to u8 matter: tolower is undefined for a negative char other than EOF.
        std::size_t i = 0;
        while (i < run && std::tolower(u8(position[i])) == std::tolower(u8(name[i]))) i++;
        if (i == run) return true;
    }
    return false;
}

// False before the probe, and also when the driver gave no extension string.
bool opengl_has_extension(const char *name)
{
    return extensions_known && opengl_extension_listed(extension_string.c_str(), name);
}

// Vendor and chip are found independently by case-sensitive search, and when several names occur
// the later test wins. A renderer string with both "PowerVR" and "KYRO" gives vendor 4 and chip 5;
// one with "Voodoo" but neither 3Dfx spelling gives chip 4 and vendor 0. A null string leaves both
// at "other".
void opengl_detect_vendor(const char *renderer, i32 *vendor, i32 *chip)
{
    *vendor = opengl_vendor_other;
    *chip = opengl_chip_other;
    if (!renderer) return;
    if (std::strstr(renderer, "3Dfx") || std::strstr(renderer, "3DFX")) *vendor = opengl_vendor_3dfx;
    if (std::strstr(renderer, "PowerVR")) *vendor = opengl_vendor_powervr;
    if (std::strstr(renderer, "NVIDIA")) *vendor = opengl_vendor_nvidia;
    if (std::strstr(renderer, "Voodoo")) *chip = opengl_chip_voodoo;
    if (std::strstr(renderer, "KYRO")) *chip = opengl_chip_kyro;
}

static const char *gl_string(GLenum name)
{
    const GLubyte *text = gl.get_string ? gl.get_string(name) : nullptr;
    return text ? reinterpret_cast<const char *>(text) : nullptr;
}

// The function type is deduced from the table field, so the cast fits the entry being filled.
// Without a lookup procedure the entry becomes null.
template <typename function>
static void look_up(function *&entry, const char *name)
{
    entry = reinterpret_cast<function *>(gl.get_procedure ? gl.get_procedure(name) : nullptr);
}

// Rebuilds everything from the current context, so it can run again after a context change. The
// order counts: the extension string is stored before the first extension query, and the vendor is
// known before the settings that depend on it.
void opengl_probe_capabilities()
{
    capabilities = {};
    const char *vendor = gl_string(GL_VENDOR);
    const char *renderer = gl_string(GL_RENDERER);
    const char *extensions = gl_string(GL_EXTENSIONS);
    extensions_known = extensions != nullptr;
    extension_string = extensions ? extensions : "";
    log_message(nullptr, 0, "glVendor: %s", vendor ? vendor : "");
    log_message(nullptr, 0, "glRenderer: %s", renderer ? renderer : "");

    // A window system hands out an address for any name at all, so an entry
    // point counts only when its extension is listed.
    gl.active_texture = nullptr;
    gl.client_active_texture = nullptr;
    gl.multi_tex_coord_2f = nullptr;
    gl.draw_range_elements = nullptr;
    gl.lock_arrays = nullptr;
    gl.unlock_arrays = nullptr;
    gl.pn_triangles_i = nullptr;

    if (opengl_has_extension("GL_ARB_multitexture")) {
        look_up(gl.active_texture, "glActiveTextureARB");
        look_up(gl.client_active_texture, "glClientActiveTextureARB");
        look_up(gl.multi_tex_coord_2f, "glMultiTexCoord2fARB");
        // Both selectors are required because opengl_select_texture_unit calls the two without a
        // null check. The immediate-mode coordinate entry is not part of the condition and may be
        // null even with multitexture on.
        capabilities.multitexture = gl.active_texture && gl.client_active_texture;
        if (!capabilities.multitexture) {
            gl.active_texture = nullptr;
            gl.client_active_texture = nullptr;
            gl.multi_tex_coord_2f = nullptr;
        }
    }
    if (opengl_has_extension("GL_EXT_draw_range_elements"))
        look_up(gl.draw_range_elements, "glDrawRangeElementsEXT");
    if (opengl_has_extension("GL_EXT_compiled_vertex_array")) {
        look_up(gl.lock_arrays, "glLockArraysEXT");
        look_up(gl.unlock_arrays, "glUnlockArraysEXT");
        // Lock and unlock are kept as a pair: with only the lock, arrays could be locked and never
        // released. Drawing tests just lock_arrays and relies on this.
        if (!gl.lock_arrays || !gl.unlock_arrays) {
            gl.lock_arrays = nullptr;
            gl.unlock_arrays = nullptr;
        }
    }
    capabilities.env_combine =
        opengl_has_extension("GL_EXT_texture_env_combine") || opengl_has_extension("GL_ARB_texture_env_combine");
    capabilities.env_add =
        opengl_has_extension("GL_EXT_texture_env_add") || opengl_has_extension("GL_ARB_texture_env_add");
    // Crossbar extends the combine mode, so it counts only together with it.
    capabilities.env_crossbar = capabilities.env_combine && opengl_has_extension("GL_ARB_texture_env_crossbar");
    // One unit is there even without multitexture.
    capabilities.texture_units = 1;
    if (capabilities.multitexture) {
        GLint units = 0;
        // The answer is brought into 2..OPENGL_TEXTURE_UNITS: 0 or 1 becomes 2, 3 stays 3, 8
        // becomes 4. The upper limit keeps unit numbers inside the units arrays of the state
        // blocks.
        if (gl.get_integerv) gl.get_integerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        // A driver that lists multitexture has two units, whatever it answers.
        capabilities.texture_units = units < 2 ? 2 : units > OPENGL_TEXTURE_UNITS ? OPENGL_TEXTURE_UNITS : units;
    }
    if (opengl_has_extension("GL_ATI_pn_triangles")) {
        look_up(gl.pn_triangles_i, "glPNTrianglesiATI");
        // The commit calls this entry point under the flag alone, so the flag must mean that the
        // address was found.
        capabilities.pn_triangles = gl.pn_triangles_i != nullptr;
    }
    capabilities.s3tc =
        opengl_has_extension("GL_EXT_texture_compression_S3TC") || opengl_has_extension("GL_S3_S3TC");
    capabilities.texture_compression = opengl_has_extension("GL_ARB_texture_compression");
    // Stays 0 when the driver cannot be asked.
    GLint max_size = 0;
    if (gl.get_integerv) gl.get_integerv(GL_MAX_TEXTURE_SIZE, &max_size);
    capabilities.max_texture_size = max_size;

    opengl_detect_vendor(renderer, &capabilities.vendor, &capabilities.chip);

    // Needs all three extensions and a vendor other than 3dfx, so it has to follow the vendor
    // detection.
    capabilities.bgra_packed_pixels = opengl_has_extension("GL_EXT_abgr") && opengl_has_extension("GL_EXT_bgra") &&
                                      opengl_has_extension("GL_EXT_packed_pixels") &&
                                      capabilities.vendor != opengl_vendor_3dfx;
    capabilities.needs_full_texture_reload = capabilities.chip == opengl_chip_kyro;
    // Overrides what the extension list said, so it must stay after the two assignments above.
    if (capabilities.vendor == opengl_vendor_3dfx) {
        capabilities.s3tc = false;
        capabilities.texture_compression = false;
    }
}

// ---- the two blocks ----

static bool unit_usable(i32 unit)
{
    return unit == 0 || (unit > 0 && capabilities.multitexture && (unit == 1 || unit < capabilities.texture_units));
}

bool opengl_texture_unit_usable(i32 unit) { return unit_usable(unit); }

// Sends nothing to OpenGL; it only records the values a new context starts with. On a context
// whose state has already been changed the record would be wrong, and commits would leave out
// needed calls.
void opengl_reset_render_state()
{
    current.cull_enable = 0;
    // Matches no real face, so the first commit with culling on and a face chosen sends the face.
    current.cull_face = -1;
    current.blend_enable = 0;
    current.blend_source = GL_ONE;
    current.blend_destination = GL_ZERO;
    current.alpha_test_enable = 0;
    current.alpha_function = GL_ALWAYS;
    current.alpha_reference = 0.0f;
    current.depth_mask = 1;
    current.depth_test_enable = 0;
    current.depth_function = GL_LESS;
    current.color_array = {};
    current.vertex_array = {};
    current.normal_array = {};
    current.pn_triangles_enable = 0;
    // Saved before the wanted block is overwritten as a whole by the copy of the current one
    // below.
    opengl_texture_combine wanted_combine[OPENGL_TEXTURE_UNITS];
    for (i32 unit = 0; unit < OPENGL_TEXTURE_UNITS; unit++) {
        opengl_texture_unit_state &state = current.units[unit];
        wanted_combine[unit] = wanted.units[unit].combine;
        state.texture = nullptr;
        // What a new context holds: OpenGL starts every unit in GL_MODULATE.
        state.env_mode = GL_MODULATE;
        state.texcoord_array = {};
        // A new context knows none of the combine values sent to the last one.
        state.combine = {};
    }
    // With both blocks equal, a commit right after the reset has nothing to send beyond what is
    // asked for afterwards.
    wanted = current;
    for (i32 unit = 0; unit < OPENGL_TEXTURE_UNITS; unit++) {
        // Drawing that names no mode replaces; the first commit with a texture
        // tells OpenGL so.
        wanted.units[unit].env_mode = GL_REPLACE;
        // The caller's combine requests stay for the next unit in combine mode.
        wanted.units[unit].combine = wanted_combine[unit];
    }
    active_unit = 0;
    arrays_locked = false;
    locked_first = 0;
    locked_last = -1;
    unpack_row_length = 0;
    unpack_alignment = 4;
}

const opengl_render_state *opengl_get_wanted_state() { return &wanted; }
const opengl_render_state *opengl_get_current_state() { return &current; }

// Commits compare records by address, so a new record placed where a deleted one stood would look
// bound already and be skipped. With also_wanted the request goes too, and the next commit turns
// texturing off on that unit; without it the request stays and the next commit binds the record
// again.
void opengl_forget_texture(opengl_texture *texture, bool also_wanted)
{
    // Null marks a unit with texturing off. Letting it through would turn such units into
    // forgotten ones, and the next commit would then skip enabling texturing.
    if (!texture) return;
    for (i32 unit = 0; unit < OPENGL_TEXTURE_UNITS; unit++) {
        if (current.units[unit].texture == texture) current.units[unit].texture = &forgotten_texture;
        if (also_wanted && wanted.units[unit].texture == texture) wanted.units[unit].texture = nullptr;
    }
}

// ---- setters ----

void opengl_set_depth(i32 write_mask, i32 function)
{
    wanted.depth_mask = write_mask ? 1 : 0;
    if (function == -1 || function == GL_ALWAYS) {
        wanted.depth_test_enable = 0;
    } else {
        wanted.depth_test_enable = 1;
        wanted.depth_function = function;
    }
}

// Here too -1 or GL_ALWAYS switches the test off; the earlier function and reference stay stored
// but are not sent while it is off.
void opengl_set_alpha_test(i32 function, float reference)
{
    if (function == -1 || function == GL_ALWAYS) {
        wanted.alpha_test_enable = 0;
    } else {
        wanted.alpha_test_enable = 1;
        wanted.alpha_function = function;
        wanted.alpha_reference = reference;
    }
}

// Source times one plus destination times zero is the source itself, so GL_ONE with GL_ZERO is
// treated as no blending, like -1 for either factor.
void opengl_set_blend(i32 source, i32 destination)
{
    if (source == -1 || destination == -1 || (source == GL_ONE && destination == GL_ZERO)) {
        wanted.blend_enable = 0;
    } else {
        wanted.blend_enable = 1;
        wanted.blend_source = source;
        wanted.blend_destination = destination;
    }
}

// Takes the winding to drop, while OpenGL wants a face. With OpenGL's default of counter-clockwise
// fronts, GL_CCW becomes GL_FRONT and GL_CW becomes GL_BACK. Any other value but -1 turns culling
// on with the face chosen before.
void opengl_set_cull(i32 winding)
{
    if (winding == -1) {
        wanted.cull_enable = 0;
        return;
    }
    wanted.cull_enable = 1;
    if (winding == GL_CCW) wanted.cull_face = GL_FRONT;
    else if (winding == GL_CW) wanted.cull_face = GL_BACK;
}

// Bytes of one tightly packed element: 3 of GL_FLOAT give 12, 4 of GL_UNSIGNED_BYTE give 4. An
// unlisted type gives 0.
i32 opengl_type_size(i32 components, i32 type)
{
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return components;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_2_BYTES: return components * 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_4_BYTES: return components * 4;
    case GL_DOUBLE: return components * 8;
    default: return 0;
    }
}

// A stride of 0 is replaced by the packed size, so the same layout compares equal whichever way
// the caller states it: three floats with stride 0 and with stride 12 are both stored as 12. Only
// the pointer is kept, so the data must stay in place for as long as draws use the array.
static void set_array(opengl_array_state &array, i32 components, i32 type, i32 stride, const void *pointer)
{
    array.pointer = pointer;
    array.components = components;
    array.type = type;
    array.stride = stride ? stride : opengl_type_size(components, type);
}

void opengl_set_color_array(i32 components, i32 type, i32 stride, const void *pointer)
{
    set_array(wanted.color_array, components, type, stride, pointer);
}

void opengl_set_vertex_array(i32 components, i32 type, i32 stride, const void *pointer)
{
    set_array(wanted.vertex_array, components, type, stride, pointer);
}

void opengl_set_normal_array(i32 type, i32 stride, const void *pointer)
{
    set_array(wanted.normal_array, 3, type, stride, pointer);
}

// Clearing drops only the pointer, which is all a commit looks at to see whether an array is
// wanted.
void opengl_clear_color_array() { wanted.color_array.pointer = nullptr; }
void opengl_clear_vertex_array() { wanted.vertex_array.pointer = nullptr; }
void opengl_clear_normal_array() { wanted.normal_array.pointer = nullptr; }

// Null asks for texturing off on the unit. A unit the driver does not have is ignored without
// notice, here and in the other per-unit setters. The record is held by address, so it must be
// taken out with opengl_forget_texture before it goes away.
void opengl_set_texture(i32 unit, opengl_texture *texture)
{
    if (unit_usable(unit)) wanted.units[unit].texture = texture;
}

void opengl_set_texture_env(i32 unit, i32 mode)
{
    if (unit_usable(unit)) wanted.units[unit].env_mode = mode;
}

// Only stores the fields; they have no effect until the unit's mode is GL_COMBINE_ARB.
void opengl_set_texture_combine(i32 unit, i32 combine_rgb, i32 combine_alpha, i32 rgb_source0, i32 rgb_source1,
                                i32 rgb_operand0, i32 rgb_operand1, i32 alpha_source0, i32 alpha_source1,
                                i32 alpha_operand0, i32 alpha_operand1)
{
    if (!unit_usable(unit)) return;
    wanted.units[unit].combine = {combine_rgb,  combine_alpha, rgb_source0,   rgb_source1,    rgb_operand0,
                                  rgb_operand1, alpha_source0, alpha_source1, alpha_operand0, alpha_operand1};
}

void opengl_set_texcoord_array(i32 unit, i32 components, i32 type, i32 stride, const void *pointer)
{
    if (unit_usable(unit)) set_array(wanted.units[unit].texcoord_array, components, type, stride, pointer);
}

void opengl_clear_texcoord_array(i32 unit)
{
    if (unit_usable(unit)) wanted.units[unit].texcoord_array.pointer = nullptr;
}

void opengl_set_pn_triangles(bool on)
{
    wanted.pn_triangles_enable = on ? 1 : 0;
}

// ---- applying ----

void opengl_select_texture_unit(i32 unit)
{
    if (!capabilities.multitexture || !unit_usable(unit)) return;
    if (unit == active_unit) return;
    active_unit = unit;
    gl.active_texture(GL_TEXTURE0_ARB + unit);
    gl.client_active_texture(GL_TEXTURE0_ARB + unit);
}

static void enable(GLenum capability, bool on)
{
    if (on) gl.enable(capability);
    else gl.disable(capability);
}

static bool same_array(const opengl_array_state &a, const opengl_array_state &b)
{
    return a.pointer == b.pointer && a.components == b.components && a.type == b.type && a.stride == b.stride;
}

// Brings one client array in line; `unit` selects the texture unit for a
// coordinate array and is -1 for the others.
static void commit_array(const opengl_array_state &want, opengl_array_state &have, GLenum kind, i32 unit)
{
    if (want.pointer) {
        // Compares the description, not the vertices. New data written at the same address is not
        // noticed and leaves an earlier lock standing, so the caller has to unlock before
        // rewriting an array.
        if (same_array(want, have)) return;
        if (unit >= 0) opengl_select_texture_unit(unit);
        // A lock covers the arrays as they were when it was made, so it is released before a
        // pointer changes. The next indexed draw locks again.
        opengl_unlock_arrays();
        // Already enabled when the unit or array had another pointer before; then only the pointer
        // call is needed.
        if (!have.pointer) gl.enable_client_state(kind);
        switch (kind) {
        case GL_COLOR_ARRAY: gl.color_pointer(want.components, want.type, want.stride, want.pointer); break;
        case GL_VERTEX_ARRAY: gl.vertex_pointer(want.components, want.type, want.stride, want.pointer); break;
        case GL_NORMAL_ARRAY: gl.normal_pointer(want.type, want.stride, want.pointer); break;
        default: gl.tex_coord_pointer(want.components, want.type, want.stride, want.pointer); break;
        }
        have = want;
    } else if (have.pointer) {
        if (unit >= 0) opengl_select_texture_unit(unit);
        opengl_unlock_arrays();
        gl.disable_client_state(kind);
        // With the pointer gone from the record, wanting the same array again enables it and sends
        // the pointer anew.
        have = {};
    }
}

// The unit is selected only when a value really differs, so an unchanged environment costs no unit
// switch.
static void commit_env(i32 unit, i32 want, i32 &have, GLenum name)
{
    if (want == have) return;
    opengl_select_texture_unit(unit);
    gl.tex_envi(GL_TEXTURE_ENV, name, want);
    have = want;
}

// Brings one unit in line: texture first, then its environment, then its coordinate array. While
// texturing is off, the wanted mode and combine values simply wait in the wanted block.
void opengl_commit_texture_unit(i32 unit)
{
    if (!unit_usable(unit)) return;
    opengl_texture_unit_state &want = wanted.units[unit];
    opengl_texture_unit_state &have = current.units[unit];
    // Changes the wanted block itself: coordinates for a unit without a texture are dropped, not
    // postponed. Code that later sets a texture there must state its coordinate array again.
    if (!want.texture) want.texcoord_array.pointer = nullptr;

    if (want.texture) {
        if (want.texture != have.texture) {
            if (!have.texture) {
                opengl_select_texture_unit(unit);
                gl.enable(GL_TEXTURE_2D);
            }
            opengl_bind_texture(want.texture, unit);
            // An upload that came to nothing leaves texture 0 bound; the next
            // commit tries again.
            have.texture = opengl_get_bound_texture(unit) == want.texture ? want.texture : &forgotten_texture;
        }
        commit_env(unit, want.env_mode, have.env_mode, GL_TEXTURE_ENV_MODE);
        // In any other mode the combine values are held back; they still differ from the recorded
        // ones and go out once the mode is GL_COMBINE_ARB.
        if (want.env_mode == GL_COMBINE_ARB) {
            commit_env(unit, want.combine.combine_rgb, have.combine.combine_rgb, GL_COMBINE_RGB_ARB);
            commit_env(unit, want.combine.combine_alpha, have.combine.combine_alpha, GL_COMBINE_ALPHA_ARB);
            commit_env(unit, want.combine.rgb_source0, have.combine.rgb_source0, GL_SOURCE0_RGB_ARB);
            commit_env(unit, want.combine.rgb_operand0, have.combine.rgb_operand0, GL_OPERAND0_RGB_ARB);
            commit_env(unit, want.combine.alpha_source0, have.combine.alpha_source0, GL_SOURCE0_ALPHA_ARB);
            commit_env(unit, want.combine.alpha_operand0, have.combine.alpha_operand0, GL_OPERAND0_ALPHA_ARB);
            // GL_REPLACE reads argument 0 alone, so the second source and operand are not sent.
            // Their record stays as it was, and a later change to a two-argument function sends
            // them if they differ.
            if (want.combine.combine_rgb != GL_REPLACE) {
                commit_env(unit, want.combine.rgb_source1, have.combine.rgb_source1, GL_SOURCE1_RGB_ARB);
                commit_env(unit, want.combine.rgb_operand1, have.combine.rgb_operand1, GL_OPERAND1_RGB_ARB);
            }
            if (want.combine.combine_alpha != GL_REPLACE) {
                commit_env(unit, want.combine.alpha_source1, have.combine.alpha_source1, GL_SOURCE1_ALPHA_ARB);
                commit_env(unit, want.combine.alpha_operand1, have.combine.alpha_operand1, GL_OPERAND1_ALPHA_ARB);
            }
        }
    } else if (have.texture) {
        opengl_select_texture_unit(unit);
        gl.disable(GL_TEXTURE_2D);
        have.texture = nullptr;
    }
    commit_array(want.texcoord_array, have.texcoord_array, GL_TEXTURE_COORD_ARRAY, unit);
}

// Safe to call repeatedly: a second commit with nothing changed in between finds the blocks equal,
// apart from textures whose upload came to nothing.
void opengl_commit_state()
{
    // Starting with the selected unit saves a switch: with unit 1 selected and units 0 and 1 both
    // changed, the order 1, 0 needs one switch where 0, 1 needs two. The number is copied because
    // committing other units changes active_unit.
    const i32 first_unit = active_unit;
    opengl_commit_texture_unit(first_unit);
    for (i32 unit = 0; unit < OPENGL_TEXTURE_UNITS; unit++)
        if (unit != first_unit) opengl_commit_texture_unit(unit);

    if (wanted.cull_enable != current.cull_enable) {
        enable(GL_CULL_FACE, wanted.cull_enable);
        current.cull_enable = wanted.cull_enable;
    }
    // Sent only while culling is on, and compared with what was last sent. Turning culling off and
    // on again with the same face costs just the enable call. Blending, alpha test and depth test
    // below follow the same pattern.
    if (wanted.cull_enable && wanted.cull_face != -1 && wanted.cull_face != current.cull_face) {
        gl.cull_face(wanted.cull_face);
        current.cull_face = wanted.cull_face;
    }

    if (wanted.blend_enable != current.blend_enable) {
        enable(GL_BLEND, wanted.blend_enable);
        current.blend_enable = wanted.blend_enable;
    }
    if (wanted.blend_enable && (wanted.blend_source != current.blend_source ||
                                wanted.blend_destination != current.blend_destination)) {
        gl.blend_func(wanted.blend_source, wanted.blend_destination);
        current.blend_source = wanted.blend_source;
        current.blend_destination = wanted.blend_destination;
    }

    if (wanted.alpha_test_enable != current.alpha_test_enable) {
        enable(GL_ALPHA_TEST, wanted.alpha_test_enable);
        current.alpha_test_enable = wanted.alpha_test_enable;
    }
    if (wanted.alpha_test_enable && (wanted.alpha_function != current.alpha_function ||
                                     wanted.alpha_reference != current.alpha_reference)) {
        gl.alpha_func(wanted.alpha_function, wanted.alpha_reference);
        current.alpha_function = wanted.alpha_function;
        current.alpha_reference = wanted.alpha_reference;
    }

    if (wanted.depth_test_enable != current.depth_test_enable) {
        enable(GL_DEPTH_TEST, wanted.depth_test_enable);
        current.depth_test_enable = wanted.depth_test_enable;
    }
    if (wanted.depth_test_enable && wanted.depth_function != current.depth_function) {
        gl.depth_func(wanted.depth_function);
        current.depth_function = wanted.depth_function;
    }
    // Independent of the depth test switch, since clearing the depth buffer obeys the mask as
    // well.
    if (wanted.depth_mask != current.depth_mask) {
        gl.depth_mask(wanted.depth_mask ? GL_TRUE : GL_FALSE);
        current.depth_mask = wanted.depth_mask;
    }

    commit_array(wanted.color_array, current.color_array, GL_COLOR_ARRAY, -1);
    commit_array(wanted.vertex_array, current.vertex_array, GL_VERTEX_ARRAY, -1);
    commit_array(wanted.normal_array, current.normal_array, GL_NORMAL_ARRAY, -1);

    // Without the extension the request stays in the wanted block and has no effect.
    if (capabilities.pn_triangles && wanted.pn_triangles_enable != current.pn_triangles_enable) {
        if (wanted.pn_triangles_enable) {
            gl.pn_triangles_i(GL_PN_TRIANGLES_POINT_MODE_ATI, GL_PN_TRIANGLES_POINT_MODE_CUBIC_ATI);
            gl.pn_triangles_i(GL_PN_TRIANGLES_NORMAL_MODE_ATI, GL_PN_TRIANGLES_NORMAL_MODE_QUADRATIC_ATI);
            gl.pn_triangles_i(GL_PN_TRIANGLES_TESSELATION_LEVEL_ATI, 3);
            gl.enable(GL_PN_TRIANGLES_ATI);
            // Normalising follows this switch in both directions, so code that enables
            // GL_NORMALIZE on its own loses it when the switch goes off.
            gl.enable(GL_NORMALIZE);
        } else {
            gl.disable(GL_PN_TRIANGLES_ATI);
            gl.disable(GL_NORMALIZE);
        }
        current.pn_triangles_enable = wanted.pn_triangles_enable;
    }
}

// ---- drawing ----

void opengl_draw_elements(i32 mode, i32 first, i32 last, i32 count, i32 index_type, const void *indices)
{
    frame_statistics.elements += u32(count);
    opengl_commit_state();
    if (gl.lock_arrays && last >= first) {
        // The lock holds for the range it was made over; a draw beyond it
        // must not read vertices the driver did not take.
        if (arrays_locked && (first < locked_first || last > locked_last)) opengl_unlock_arrays();
        opengl_lock_arrays(first, last - first + 1);
    }
    gl.draw_elements(mode, count, index_type, indices);
}

// A count of 0 or less returns before anything is counted or committed, so the wanted state waits
// for the next draw. No lock is made here.
void opengl_draw_arrays(i32 mode, i32 first, i32 count, i32 elements)
{
    if (count <= 0) return;
    frame_statistics.elements += u32(elements);
    opengl_commit_state();
    gl.draw_arrays(mode, first, count);
}

// An existing lock stands and the new range is ignored, so a caller needing a different range must
// unlock first. From 10 with a count of 5 the recorded range is 10..14.
void opengl_lock_arrays(i32 first, i32 count)
{
    if (arrays_locked || !gl.lock_arrays || count <= 0) return;
    gl.lock_arrays(first, count);
    arrays_locked = true;
    locked_first = first;
    locked_last = first + count - 1;
}

// Does nothing when no lock is held, so the array commits can call it without checking.
void opengl_unlock_arrays()
{
    if (!arrays_locked || !gl.unlock_arrays) return;
    gl.unlock_arrays();
    arrays_locked = false;
    locked_first = 0;
    locked_last = -1;
}

bool opengl_arrays_locked() { return arrays_locked; }

// Passing height as the bottom and 0 as the top turns y downwards: on a 640 x 480 screen (0, 0) is
// the top left corner and (640, 480) the bottom right. OpenGL promises only two levels of
// projection stack, so these pairs should not be nested.
void opengl_begin_screen_space(f32 width, f32 height)
{
    gl.matrix_mode(GL_PROJECTION);
    gl.push_matrix();
    gl.load_identity();
    gl.ortho(0, width, height, 0, -1, 1);
    gl.matrix_mode(GL_MODELVIEW);
    gl.push_matrix();
    gl.load_identity();
}

// Must follow a matching begin, or the pops take matrices that belong to someone else. The
// model-view matrix is left selected, as begin leaves it.
void opengl_end_screen_space()
{
    gl.matrix_mode(GL_PROJECTION);
    gl.pop_matrix();
    gl.matrix_mode(GL_MODELVIEW);
    gl.pop_matrix();
}

// Row length counts pixels, not bytes. Uploads that set these two values by direct calls would
// leave the shadow copies wrong and make a later call here skip its change.
void opengl_set_unpack_state(i32 row_length, i32 alignment)
{
    if (row_length != unpack_row_length) {
        gl.pixel_storei(GL_UNPACK_ROW_LENGTH, row_length);
        unpack_row_length = row_length;
    }
    if (alignment != unpack_alignment) {
        gl.pixel_storei(GL_UNPACK_ALIGNMENT, alignment);
        unpack_alignment = alignment;
    }
}

// ---- frame statistics ----

opengl_frame_statistics opengl_take_frame_statistics()
{
    const opengl_frame_statistics figures = frame_statistics;
    frame_statistics = {};
    return figures;
}

void opengl_count_texture_bytes(u32 bytes)
{
    frame_statistics.texture_bytes += bytes;
}
