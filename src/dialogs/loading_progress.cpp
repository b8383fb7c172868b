#include "dialogs/loading_progress.h"

#include "game/shell.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "foundation/preferences.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/interface_definition.h"
#include "render/collections.h"
#include "world/mesh.h"

#include <cstring>

u32 (*loading_progress_clock)() = nullptr;
void (*loading_progress_draw_frame)() = nullptr;

namespace {

// The display's layout in design units of 1600 x 1200.
constexpr i16 BAR_LEFT = 129, BAR_TOP = 218, BAR_RIGHT = 1471, BAR_BOTTOM = 924;
constexpr i16 TITLE_BAND_BOTTOM = 200;
constexpr u32 BACKGROUND_FLAGS = DIALOG_STRETCHED | DIALOG_FIT_BACKGROUND;
constexpr u32 BAR_FLAGS = DIALOG_FIT_BACKGROUND;
// Frames of the display come at most this often. A frame costs a full
// screen's upload and a buffer swap while the load itself waits, and a load
// that ends before the first one is due shows no display at all.
constexpr u32 FRAME_INTERVAL_MS = 33;

preferences_definition progress_definition = {"progress", sizeof(progress_preferences), 1, nullptr, nullptr,
    progress_preferences_descriptor, 0};

loading_progress_state state;
// The background as scaled, before any title or bar was drawn on it: a full
// redraw copies it back instead of scaling the picture again.
bitmap *clean_background = nullptr;

u32 now()
{
    return loading_progress_clock ? loading_progress_clock() : machine_tick_count();
}

// A dialog's own copy of its background picture, made now at its size.
bitmap *own_background(dialog *window, i16 sequence)
{
    bitmap *picture = new_bitmap_from_sequence(get_collection('LSBg'), sequence, PIXEL_FORMAT_1555, BITMAP_OWN_OPACITY, 0);
    if (!picture) return nullptr;
    i16 width = rectangle_width(&window->bounds), height = rectangle_height(&window->bounds);
    if (width > 0 && height > 0 && (width != picture->width || height != picture->height)) {
        bitmap *scaled = scale_bitmap(picture, width, height);
        if (scaled && scaled != picture) {
            dispose_pointer(picture);
            picture = scaled;
        }
    }
    if (window->background_cached && window->background_bitmap) dispose_pointer(window->background_bitmap);
    window->background_bitmap = picture;
    window->background_cached = true;
    return picture;
}

void close_display()
{
    if (state.background) delete_dialog(state.background);
    if (state.bar_dialog) delete_dialog(state.bar_dialog);
    state.background = state.bar_dialog = nullptr;
    if (clean_background) dispose_pointer(clean_background);
    clean_background = nullptr;
    state.pictures_made = false;
    state.open = false;
}

bool plain_16_bit(const bitmap *picture)
{
    return picture && picture->bits_per_pixel == 16 && !(picture->flags & BITMAP_RUN_LENGTH);
}

// Both plain 16-bit pictures of one size.
void copy_pixels(bitmap *destination, const bitmap *source)
{
    for (i32 y = 0; y < source->height; y++)
        std::memcpy(get_bitmap_row_address(destination, 0, y), get_bitmap_row_address(source, 0, y),
            std::size_t(source->width) * 2);
}

bitmap *copy_bitmap(const bitmap *source)
{
    bitmap *copy = new_bitmap(source->width, source->height, i16(source->width * 2), source->pixel_format, source->flags);
    if (copy) copy_pixels(copy, source);
    return copy;
}

// The dialogs' pictures at screen size: made when the first frame is due,
// so that a quick load scales none.
void make_pictures()
{
    if (state.pictures_made) return;
    state.pictures_made = true;
    state.drawn_extent = 0;
    if (state.background) {
        bitmap *picture = own_background(state.background, 0);
        if (plain_16_bit(picture)) clean_background = copy_bitmap(picture);
    }
    // The bar dialog is never drawn, so its picture is made here for the bar to be copied from.
    if (state.bar_dialog) own_background(state.bar_dialog, 1);
}

void open_display(const char *text)
{
    close_display();
    state.open = true;
    std::size_t length = text ? strnlen(text, sizeof(state.title) - 1) : 0;
    std::memcpy(state.title, text ? text : "", length);
    state.title[length] = 0;
    state.drawn_extent = 0;
    state.next_frame_time = now() + FRAME_INTERVAL_MS;
    // A data set without the display counts its steps without showing them, and without complaint.
    if (find_tag('bina', 'diba') == NONE || find_tag('.256', 'LSBg') == NONE) return;
    i16 pictures = get_collection('LSBg');
    state.background = new_dialog('diba', nullptr, nullptr, NONE, BACKGROUND_FLAGS);
    if (state.background) set_dialog_background(state.background, pictures, 0);
    state.bar_dialog = new_dialog('diba', nullptr, nullptr, NONE, BAR_FLAGS);
    if (state.bar_dialog) {
        rectangle bar = {BAR_TOP, BAR_LEFT, BAR_BOTTOM, BAR_RIGHT};
        scale_rectangle_to_screen(&bar);
        set_dialog_rectangle(state.bar_dialog, &bar);
        set_dialog_background(state.bar_dialog, pictures, 1);
        show_dialog(state.bar_dialog, false);
    }
}

void redraw_everything()
{
    dialog *window = state.background;
    state.drawn_extent = BAR_LEFT;
    if (!window) return;
    bitmap *picture = window->background_bitmap;
    const bitmap *clean = clean_background;
    if (plain_16_bit(picture) && clean && window->background_cached && picture->width == clean->width &&
        picture->height == clean->height) {
        copy_pixels(picture, clean);
    } else {
        picture = own_background(window, 0);
    }
    invalidate_dialog(window);
    if (!picture || !state.title[0]) return;
    rectangle band = {0, 0, TITLE_BAND_BOTTOM, 1600};
    scale_rectangle_to_screen(&band);
    rgb_color white;
    set_rgb_color(&white, 65535, 65535, 65535);
    draw_text(picture, nullptr, &band, nullptr, get_interface_font(0), -1, &white, state.title,
              TEXT_CENTERED | TEXT_VERTICALLY_CENTERED, 0);
}

void reveal_bar(i32 x)
{
    if (state.drawn_extent == 0 || state.drawn_extent > x) redraw_everything();
    dialog *window = state.background;
    if (!window || !state.bar_dialog || x <= state.drawn_extent) {
        state.drawn_extent = x > state.drawn_extent ? x : state.drawn_extent;
        return;
    }
    bitmap *picture = window->background_bitmap;
    bitmap *bar = state.bar_dialog->background_bitmap;
    if (picture && bar) {
        rectangle strip = {BAR_TOP, i16(state.drawn_extent), BAR_BOTTOM, i16(x)};
        scale_rectangle_to_screen(&strip);
        offset_rectangle(&strip, i16(-window->bounds.left), i16(-window->bounds.top));
        point2d at = {i16(state.bar_dialog->bounds.left - window->bounds.left),
                      i16(state.bar_dialog->bounds.top - window->bounds.top)};
        draw_bitmap(picture, &at, bar, &strip, nullptr, 0, nullptr);
        invalidate_dialog_rectangle(window, &strip);
    }
    state.drawn_extent = x;
}

// The format's one "%s" becomes the name; every other character is copied as it is.
void format_title(const char *format, const char *name, char *out, std::size_t size)
{
    std::size_t n = 0;
    bool replaced = false;
    for (const char *p = format; *p && n + 1 < size; p++) {
        if (!replaced && p[0] == '%' && p[1] == 's') {
            for (const char *q = name; *q && n + 1 < size; q++) out[n++] = *q;
            replaced = true;
            p++;
            continue;
        }
        out[n++] = *p;
    }
    out[n] = 0;
}

void map_title(tag mesh_tag, char *out, std::size_t size)
{
    out[0] = 0;
    mesh_header header;
    if (find_tag('stli', 'in05') == NONE || !read_mesh_header(mesh_tag, &header)) return;
    if (find_tag('stli', header.string_list_tag) == NONE) return;
    i16 names = get_string_list(header.string_list_tag);
    format_title(get_string_from_list(get_string_list('in05'), 0), get_string_from_list(names, 0), out, size);
}

void count_step(i32 full_scale, bool moves_while_held)
{
    if (!state.open) return;
    i32 previous = state.previous_steps > 0 ? state.previous_steps : LOADING_STEPS_WITHOUT_HISTORY;
    i32 bar = i32((i64(state.steps) + 1) * full_scale / previous);
    state.steps++;
    if (state.held && !moves_while_held) return;
    update_loading_progress(LOADING_SET_BAR, nullptr, bar);
    update_loading_progress(LOADING_REDRAW, nullptr, 0);
}

}  // namespace

const loading_progress_state *get_loading_progress_state()
{
    return &state;
}

void begin_loading_progress(tag mesh_tag, bool)
{
    const progress_preferences *stored = static_cast<const progress_preferences *>(preferences_get(&progress_definition));
    state.previous_steps = stored ? stored->step_count : 0;
    preferences_release(&progress_definition);
    state.held = state.previous_steps == 0;
    state.steps = 0;
    state.start_time = now();
    char title[sizeof(state.title)];
    map_title(mesh_tag, title, sizeof(title));
    update_loading_progress(state.held ? LOADING_OPEN_HELD : LOADING_OPEN, title, 0);
}

void advance_loading_progress()
{
    count_step(LOADING_BAR_FULL / 2, false);
}

void advance_loading_progress_full()
{
    count_step(LOADING_BAR_FULL, true);
}

void restart_loading_progress()
{
    if (!state.open) return;
    state.steps = -1;
    advance_loading_progress();
}

void end_loading_progress()
{
    if (!state.open) return;
    progress_preferences *stored = static_cast<progress_preferences *>(preferences_get(&progress_definition));
    if (stored) {
        stored->step_count = u16(state.steps < 0 ? 0 : state.steps > 65535 ? 65535 : state.steps);
        stored->milliseconds = now() - state.start_time;
        preferences_write(&progress_definition);
    }
    preferences_release(&progress_definition);
    update_loading_progress(LOADING_CLOSE, nullptr, 0);
}

void update_loading_progress(i16 message, const char *text, i32 value)
{
    switch (message) {
    case LOADING_OPEN:
    case LOADING_OPEN_HELD:
    case LOADING_OPEN_TIMED:
        open_display(text);
        if (message == LOADING_OPEN_TIMED) state.start_time = now();
        break;
    case LOADING_CLOSE:
        close_display();
        break;
    case LOADING_SET_BAR: {
        if (!state.open) break;
        state.bar = value < 0 ? 0 : value > LOADING_BAR_FULL ? LOADING_BAR_FULL : value;
        // Before the pictures exist, the first frame draws the bar as it then stands.
        if (state.pictures_made) reveal_bar(BAR_LEFT + state.bar * (BAR_RIGHT - BAR_LEFT) / LOADING_BAR_FULL);
        break;
    }
    case LOADING_SET_TEXT: {
        std::size_t length = text ? strnlen(text, sizeof(state.title) - 1) : 0;
        std::memmove(state.title, text ? text : "", length);
        state.title[length] = 0;
        state.drawn_extent = 0;
        break;
    }
    case LOADING_REDRAW: {
        if (!state.open) break;
        const u32 time = now();
        if (i32(time - state.next_frame_time) < 0) break;
        state.next_frame_time = time + FRAME_INTERVAL_MS;
        if (!state.pictures_made) {
            make_pictures();
            reveal_bar(BAR_LEFT + state.bar * (BAR_RIGHT - BAR_LEFT) / LOADING_BAR_FULL);
        }
        if (loading_progress_draw_frame) loading_progress_draw_frame();
        else shell_draw_interface_frame();
        break;
    }
    default:
        break;
    }
}
