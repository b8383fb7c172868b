#include "render/opengl_frame.h"

#include <cmath>
#include <cstring>

#include "dialogs/bitmaps.h"
#include "foundation/system.h"
#include "interface/game_preferences.h"
#include "interface/interface_definition.h"
#include "interface/mouse_cursor.h"
#include "interface/overhead_map.h"
#include "platform/opengl_calls.h"
#include "render/dialog_textures.h"
#include "render/frame.h"
#include "render/ground_shadow_decal.h"
#include "render/highlights.h"
#include "render/main_window.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "render/screen.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "render/skelmodel_drawing.h"
#include "render/sprite_drawing.h"
#include "world/sprites.h"
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"
#include "world/lightning.h"
#include "render/lightning_drawing.h"
#include "world/mesh.h"
#include "world/mesh_subsections.h"
#include "render/mesh_drawing.h"

// One GL unit is one mesh cell; angles go to degrees.
constexpr double WORLD_TO_GL = 1.0 / 512.0;
constexpr double ANGLE_TO_DEGREES = 360.0 / 65536.0;
constexpr double NEAR_PLANE = 1.0;
constexpr double FAR_PLANE = 64.0;

static u32 frame_counter = 0;
static f32 frustum_half_width = 1.0f;
static opengl_texture *map_texture = nullptr;
static bool overlay_open = false;

opengl_frame_trace_procedure opengl_frame_trace = nullptr;

static void trace_step(const char *text)
{
    if (opengl_frame_trace) opengl_frame_trace(text);
}

// Every step of the world frame goes through STEP so that a test can check the order.
#define STEP(name, call) (trace_step(name), call)

// ---------------------------------------------------------------- overlay and end of frame

// The 2D overlay draws in screen pixels, y downwards, over the whole screen
// whatever rectangle the world was last drawn into (a snapshot's is smaller).
void opengl_begin_overlay(i16 width, i16 height)
{
    if (!opengl_context_exists() || overlay_open) return;
    overlay_open = true;
    gl.viewport(0, 0, width, height);
    opengl_begin_screen_space(width, height);
}

void opengl_end_overlay()
{
    if (!overlay_open) return;
    overlay_open = false;
    opengl_end_screen_space();
}

void opengl_end_frame()
{
    frame_counter++;
    if (opengl_context_exists()) draw_software_cursor();
    swap_screen_buffers();
}

u32 opengl_get_frame_counter()
{
    return frame_counter;
}

bool bitmap_mode_is_opengl(i16 mode)
{
    return mode >= 5 && mode <= 9;
}

// ---------------------------------------------------------------- the screen as a bitmap

static bitmap screen_bitmap;

bitmap *opengl_describe_screen_bitmap(const screen_state_data *screen)
{
    if (!screen || screen->width <= 0 || screen->height <= 0) return nullptr;
    std::memset(&screen_bitmap, 0, sizeof(screen_bitmap));
    screen_bitmap.width = screen->width;
    screen_bitmap.height = screen->height;
    screen_bitmap.bytes_per_row = 32;
    screen_bitmap.bits_per_pixel = screen->depth <= 8 ? 8 : screen->depth <= 16 ? 16 : 32;
    screen_bitmap.pixel_format = PIXEL_FORMAT_LAST_OPENGL;
    screen_bitmap.flags = BITMAP_SINGLE_ADDRESS;
    return &screen_bitmap;
}

void opengl_screen_pixel_format(i16 *depth, i16 *format)
{
    if (depth) *depth = 32;
    if (format) *format = PIXEL_FORMAT_8888;
}

bool opengl_read_screen_pixels(const screen_state_data *, bitmap *destination)
{
    if (!opengl_context_exists() || !destination) return false;
    const i32 width = destination->width, height = destination->height, row_bytes = destination->bytes_per_row;
    if (width <= 0 || height <= 0 || destination->pixel_format != PIXEL_FORMAT_8888 || row_bytes < width * 4 ||
        row_bytes % 4 != 0 || (destination->flags & (BITMAP_SINGLE_ADDRESS | BITMAP_RUN_LENGTH)))
        return false;
    // One read fills every row, so the rows must lie evenly spaced from the first.
    u8 *pixels = get_bitmap_row_address(destination, 0, 0);
    if (!pixels || get_bitmap_row_address(destination, 0, height - 1) != pixels + i64(height - 1) * row_bytes)
        return false;

    // Only the destination's own rectangle is read, never the whole screen: a
    // snapshot smaller than the screen takes just its pixels.
    gl.read_buffer(GL_BACK);
    gl.pixel_storei(GL_PACK_ALIGNMENT, 4);
    gl.pixel_storei(GL_PACK_ROW_LENGTH, row_bytes / 4);
    gl.read_pixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    gl.pixel_storei(GL_PACK_ROW_LENGTH, 0);

    // OpenGL gives the bottom row first.
    u8 *temporary = static_cast<u8 *>(allocate_pointer(u32(width) * 4));
    if (!temporary) return false;
    for (i32 y = 0; y < height / 2; y++) {
        u8 *top = pixels + i64(y) * row_bytes;
        u8 *bottom = pixels + i64(height - 1 - y) * row_bytes;
        std::memcpy(temporary, top, std::size_t(width) * 4);
        std::memcpy(top, bottom, std::size_t(width) * 4);
        std::memcpy(bottom, temporary, std::size_t(width) * 4);
    }
    dispose_pointer(temporary);
    return true;
}

// ---------------------------------------------------------------- per map

// The map texture stays: its record outlives a context change (the cache
// uploads it again when next bound) and the map's end deletes it.
void opengl_frame_set_up()
{
    opengl_clear_bitmap_textures();
    if (!opengl_context_exists()) return;
    opengl_initialize_textures(1024);
    gl.shade_model(GL_SMOOTH);
    // Black: whatever no drawer covers stays dark rather than showing a sky
    // this game does not have.
    gl.clear_color(0, 0, 0, 0);
    if (get_screen_width() > 0 && get_screen_height() > 0) gl.viewport(0, 0, get_screen_width(), get_screen_height());
    opengl_select_texture_unit(0);
    static const GLfloat white[4] = {1, 1, 1, 1};
    gl.tex_envfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, white);
}

void opengl_load_map_textures()
{
    load_highlight_textures();
    if (map_texture) return;
    const mesh_header *header = get_mesh_header();
    if (!header || header->texture_stack_index == 0xFFFF) return;
    const display_options *options = get_display_options();
    const u16 reduction = options ? options->texture_reduction : 0;
    // Quality 5, alpha quality 0, then compression, repeat, mipmaps and linear filtering.
    map_texture = new_texture_from_stack(i16(header->texture_stack_index), 0, 0, 5, 0, true, true, true, true, false,
        reduction);
}

opengl_texture *opengl_get_map_texture()
{
    return map_texture;
}

void opengl_free_map_textures()
{
    opengl_clear_bitmap_textures();
    free_highlight_textures();
    if (map_texture) delete_texture_from_stack(map_texture);
    map_texture = nullptr;
}

// ---------------------------------------------------------------- camera

f32 opengl_get_frustum_half_width()
{
    return frustum_half_width;
}

void opengl_set_camera_projection(const render_view *view)
{
    if (!view || !view->destination) return;
    const bitmap *destination = view->destination;
    const double t = std::tan(double(view->field_of_view) * 0.0174532925 * 0.5);
    frustum_half_width = f32(t);
    const double aspect = destination->width > 0 ? double(destination->height) / destination->width : 1.0;

    gl.matrix_mode(GL_PROJECTION);
    gl.load_identity();
    gl.frustum(-t, t, -t * aspect, t * aspect, NEAR_PLANE, FAR_PLANE);

    gl.matrix_mode(GL_MODELVIEW);
    gl.load_identity();
    const double elevation = i16(view->angles[VIEW_ELEVATION]) * ANGLE_TO_DEGREES;
    const double facing = view->angles[VIEW_FACING] * ANGLE_TO_DEGREES;
    gl.rotatef(GLfloat(270.0 - elevation), 1, 0, 0);
    gl.rotatef(GLfloat(90.0 - facing), 0, 0, 1);
    gl.translatef(GLfloat(-view->camera.x * WORLD_TO_GL), GLfloat(-view->camera.y * WORLD_TO_GL),
        GLfloat(-view->camera.z * WORLD_TO_GL));

    gl.viewport(0, 0, destination->width, destination->height);
}

// ---------------------------------------------------------------- the world frame

// A full-screen colour over the view's own rectangle, blended by the flash's intensity.
static void draw_flash(const render_view *view)
{
    u16 color[3] = {0, 0, 0};
    const u16 intensity = render_get_flash(color);
    if (!intensity) return;
    opengl_set_depth(0, GL_ALWAYS);
    opengl_set_texture(0, nullptr);
    opengl_set_texture(1, nullptr);
    opengl_clear_texcoord_array(0);
    opengl_clear_texcoord_array(1);
    opengl_clear_color_array();
    opengl_clear_normal_array();
    opengl_set_cull(-1);
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_alpha_test(GL_ALWAYS, 0);
    opengl_commit_state();

    const f32 width = view->destination->width, height = view->destination->height;
    opengl_begin_screen_space(width, height);
    gl.color4ub(GLubyte(color[0] >> 8), GLubyte(color[1] >> 8), GLubyte(color[2] >> 8), GLubyte(intensity >> 8));
    const f32 positions[8] = {0, 0, width, 0, width, height, 0, height};
    static const u16 indices[6] = {0, 1, 2, 0, 2, 3};
    opengl_set_vertex_array(2, GL_FLOAT, 0, positions);
    opengl_draw_elements(GL_TRIANGLES, 0, 3, 6, GL_UNSIGNED_SHORT, indices);
    opengl_unlock_arrays();
    opengl_clear_vertex_array();
    gl.color4ub(255, 255, 255, 255);
    opengl_end_screen_space();
}

static void clear_frame()
{
    opengl_set_depth(1, GL_LEQUAL);
    opengl_commit_state();
    // The colour too: where no drawer covers the view (above the horizon)
    // the last frame's picture and overlays would otherwise stay.
    gl.clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void opengl_draw_world_frame(const render_view *view)
{
    if (!view || !view->destination || !opengl_context_exists()) return;
    STEP("clear_depth", clear_frame());
    STEP("camera_projection", opengl_set_camera_projection(view));
    STEP("skelmodels_first_pass", draw_skelmodels(0, 0x80, 0));
    STEP("mesh_lighting_pass", draw_mesh_lighting_pass(view));
    STEP("shbl_decals", draw_shbl_decals());
    STEP("mesh_texture_pass", draw_mesh_texture_pass(view));
    STEP("skelmodels_second_pass", draw_skelmodels(1, 0x80, 0x80));
    STEP("media_surfaces", draw_media_surfaces(view));
    STEP("highlights_pass_0", draw_highlights(view, 0));
    STEP("world_markers", draw_world_markers());
    STEP("highlights_pass_1", draw_highlights(view, 1));
    STEP("sprites", draw_sprites());
    STEP("lightning", draw_lightning(view));
    STEP("highlight_rings", draw_highlight_rings(view));
    STEP("selection_rectangle", draw_selection_rectangle());
    STEP("overhead_map", overhead_map_draw(view));
    STEP("flash", draw_flash(view));
    STEP("end_skelmodel_frame", end_skelmodel_frame());
}

// ---------------------------------------------------------------- model draw list

static skelmodel_draw_item *queued_models = nullptr;
static i32 queued_model_count = 0;

void reset_queued_skelmodels()
{
    queued_models = nullptr;
    queued_model_count = 0;
}

void queue_skelmodel(i16 instance, bool crosses_edge, u8 opacity)
{
    if (instance < 0 || instance >= MAXIMUM_SKELMODELS || !skelmodel_data_array.elements ||
        instance >= skelmodel_data_array.high_index)
        return;
    auto *model = static_cast<skelmodel *>(get_data_array_element(&skelmodel_data_array, instance));
    if (!model) return;
    model->opacity = opacity;
    // Room for every instance there can be, taken from the frame's pool at the
    // first model of the frame.
    if (!queued_models) {
        queued_models = static_cast<skelmodel_draw_item *>(
            render_allocate(u32(sizeof(skelmodel_draw_item)) * MAXIMUM_SKELMODELS));
        queued_model_count = 0;
        if (!queued_models) return;
    }
    if (queued_model_count >= MAXIMUM_SKELMODELS) return;
    queued_models[queued_model_count++] = {instance, opacity, u8(crosses_edge ? 1 : 0)};
}

i32 get_queued_skelmodels(const skelmodel_draw_item **items)
{
    if (items) *items = queued_models;
    return queued_models ? queued_model_count : 0;
}
