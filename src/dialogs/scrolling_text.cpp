/*
 * Turns a text into a coverage bitmap once, then shows a moving window of its rows on each draw,
 * so scrolling needs no new text layout. The state lives in a record behind the dialog item:
 * set_scrolling_text fills the bitmap and puts the position back below the item,
 * scroll_scrolling_text advances it, and drawing reads it. Clicks and keys just raise a flag in
 * the record, which the presentation loop polls. The presentation opens two dialogs with the same
 * text, swaps between them for each new picture, and runs passes until the state's done flag is
 * set.
 */
#include "dialogs/scrolling_text.h"

#include "game/main.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/picture_control.h"
#include "dialogs/rectangles.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/screen.h"
#include "sound/movies.h"
#include "sound/sound_manager.h"

#include <cmath>
#include <cstring>

u32 (*presentation_clock)() = nullptr;

namespace {

constexpr i32 FULL_ALPHA = 256;
constexpr float PICTURE_FADE_TIME = 1.0f;

// Start and elapsed times must come from the same clock, so a replacement has to be in place
// before a presentation opens. Times are compared by unsigned subtraction, which stays right when
// the counter wraps: 5 - 0xFFFFFFFB is 10.
u32 clock_now()
{
    return presentation_clock ? presentation_clock() : machine_tick_count();
}

// The gate for every access by window and id: the item must use this control's procedure, have
// data and carry the magic number. It returns the item rather than the record because several
// callers also need the bounds.
dialog_item *text_item(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || item->procedure != scrolling_text_control_proc || !item->data) return nullptr;
    scrolling_text_record *record = reinterpret_cast<scrolling_text_record *>(item->data);
    return record->magic == SCROLLING_TEXT_MAGIC ? item : nullptr;
}

scrolling_text_record *record_of(dialog *window, i16 id)
{
    dialog_item *item = text_item(window, id);
    return item ? reinterpret_cast<scrolling_text_record *>(item->data) : nullptr;
}

// Needs text_height, so it has to follow render_text whenever the text or width changes. An item
// 200 rows high with a 500-row text starts at -200, which puts text row 0 just below the bottom
// edge, and gets end = 500 - 200 + 20 = 320. Opacity is left as it was.
void restart(scrolling_text_record *record, const rectangle *bounds)
{
    i32 height = bounds->bottom - bounds->top;
    record->position = float(-height);
    record->end = float(record->text_height - height + 20);
    record->finished = 0;
    record->skipped = 0;
}

// The whole text, drawn once at the item's width into a coverage bitmap of
// 1536 rows a 480-row screen; a taller text is cut there.
void render_text(scrolling_text_record *record, const rectangle *bounds)
{
    // The old bitmap goes and the height drops to 0 before anything can fail, so each early return
    // leaves a record that draws nothing but can still scroll to its finish.
    if (record->text_bitmap) dispose_pointer(record->text_bitmap);
    record->text_bitmap = nullptr;
    record->text_height = 0;
    i32 width = bounds->right - bounds->left;
    // A 768-row screen gives 1536 * 768 / 480 = 2457 rows. The count is later narrowed to i16,
    // hence the limit of 32767 below.
    i32 rows = SCROLLING_TEXT_ROWS_AT_480 * i32(get_screen_height()) / 480;
    if (width <= 0 || rows <= 0 || rows > 32767 || !record->text) return;
    bitmap *map = new_bitmap(i16(width), i16(rows), i16(width), PIXEL_FORMAT_INDEXED, 0);
    if (!map) return;
    // 255 means empty, so the whole bitmap must be filled before draw_text puts coverage into it;
    // pixels the text does not touch are then skipped when drawing.
    std::memset(get_bitmap_row_address(map, 0, 0), 255, std::size_t(map->bytes_per_row) * std::size_t(rows));
    rectangle area = {0, 0, i16(rows), i16(width)};
    draw_text(map, nullptr, &area, &area, record->font, -1, &record->color, record->text, TEXT_WRAP | TEXT_CENTERED, 0);
    i16 height = 0;
    // Measured with the same font and width as the drawing above, so that the lines wrap alike.
    // The result is held to 0..rows, since text below the bitmap's last row was cut and must not
    // prolong the scroll.
    get_wrapped_text_height(record->text, record->font, -1, i16(width), &height);
    record->text_height = height < 0 ? 0 : height > rows ? rows : height;
    record->text_bitmap = map;
}

// Alpha from 0 to 256 for one row of the item. The top edge rises from 12 at row 0 (1 * 256 / 20)
// to 256 at row 19; in an item 200 rows high the bottom edge falls from 243 at row 181 to 12 at
// row 199. Where both edges overlap the lower value wins: in a 20-row item, row 10 gets 140 from
// the top and 128 from the bottom, so 128.
i32 row_alpha(i32 row, i32 height, u16 opacity)
{
    i32 alpha = FULL_ALPHA;
    if (row < SCROLLING_TEXT_EDGE_ROWS) alpha = (row + 1) * FULL_ALPHA / SCROLLING_TEXT_EDGE_ROWS;
    if (row > height - SCROLLING_TEXT_EDGE_ROWS) {
        i32 bottom = (height - row) * FULL_ALPHA / SCROLLING_TEXT_EDGE_ROWS;
        if (bottom < alpha) alpha = bottom;
    }
    // Opacity scales the edge fade instead of replacing it. At the usual 255 a full row comes out
    // as 255, not 256.
    if (opacity != FULL_ALPHA) alpha = alpha * opacity / FULL_ALPHA;
    return alpha;
}

// Takes the address of the item's data slot, not the record. The record owns its text and bitmap,
// so both go before it, and the cleared slot makes a second call do nothing.
void dispose_text_record(void *data)
{
    uintptr_t *private_data = static_cast<uintptr_t *>(data);
    if (!private_data || !*private_data) return;
    scrolling_text_record *record = reinterpret_cast<scrolling_text_record *>(*private_data);
    if (record->text_bitmap) dispose_pointer(record->text_bitmap);
    if (record->text) dispose_pointer(record->text);
    record->magic = 0;
    dispose_pointer(record);
    *private_data = 0;
}

// A presentation dialog without a scrolling text in item 3 has nothing to
// wait for: it counts as finished.
bool text_done(dialog *window)
{
    return !record_of(window, PRESENTATION_TEXT_ITEM) || is_scrolling_text_finished(window, PRESENTATION_TEXT_ITEM);
}

// Each failure returns before the item is touched, so an earlier picture stays as it is.
// scale_bitmap's result may be the loaded bitmap itself; the loaded one is freed here just when
// the result is another pointer or null.
void show_picture(dialog *window, tag picture)
{
    rectangle bounds;
    if (!get_dialog_item_rectangle(window, PRESENTATION_PICTURE_ITEM, &bounds)) return;
    bitmap *loaded = new_picture_bitmap(picture);
    if (!loaded) return;
    bitmap *scaled = scale_bitmap(loaded, i16(bounds.right - bounds.left), i16(bounds.bottom - bounds.top));
    if (scaled != loaded) dispose_pointer(loaded);
    if (!scaled) return;
    set_picture_item_bitmap(window, PRESENTATION_PICTURE_ITEM, scaled);
    set_dialog_item_visible(window, PRESENTATION_PICTURE_ITEM, true);
}

// Accepts a half-opened state: null entries are skipped. Looping by reference lets it clear the
// array, so calling it again deletes nothing twice.
void close_presentation(picture_presentation *state)
{
    for (dialog *&window : state->dialogs) {
        if (window) delete_dialog(window);
        window = nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------- the control

void draw_scrolling_text(bitmap *target, const rectangle *bounds, const scrolling_text_record *record)
{
    if (!target || !bounds || !record || !record->text_bitmap) return;
    i16 format = target->pixel_format;
    if (format != PIXEL_FORMAT_1555 && format != PIXEL_FORMAT_565 && format != PIXEL_FORMAT_8888) return;
    const bitmap *text = record->text_bitmap;
    i32 height = bounds->bottom - bounds->top;
    i32 width = bounds->right - bounds->left;
    // Coverage rows hold just text->width bytes, so a wider rectangle must not read past them.
    if (width > text->width) width = text->width;
    u32 packed = pack_bitmap_color(format, &record->color);
    // pack_bitmap_color's result gets its top byte set here, so the pixel's alpha byte is full
    // whatever the packing left there.
    if (format == PIXEL_FORMAT_8888) packed |= 0xFF000000u;
    const u8 *table = get_transparency_table(0);
    // Rounds down rather than towards zero: from -0.5 to 0.5 the row goes from -1 to 0, while a
    // plain cast would give 0 for both and hold the text still around the origin.
    i32 first = i32(std::floor(record->position));
    // Columns are clipped once here, not per pixel. A left edge of -5 starts at column 5; a left
    // edge of 600 and a width of 100 on a 640-pixel target end at column 40.
    i32 x0 = bounds->left < 0 ? -bounds->left : 0;
    i32 x1 = bounds->left + width > target->width ? target->width - bounds->left : width;
    for (i32 r = 0; r < height; r++) {
        // Item row r shows text row first + r. At the start, with first = -200 and 200 rows, the
        // last row maps to -1 and nothing shows; one row further on, text row 0 appears on the
        // item's bottom line.
        i32 source = first + r, y = bounds->top + r;
        if (source < 0 || source >= text->height || y < 0 || y >= target->height) continue;
        i32 alpha = row_alpha(r, height, record->opacity);
        if (alpha <= 0) continue;
        const u8 *coverage = get_bitmap_row_address(const_cast<bitmap *>(text), 0, source);
        for (i32 x = x0; x < x1; x++) {
            u8 c = coverage[x];
            if (c == 255) continue;
            // Maps coverage times alpha to 16 levels, 0 for full colour and 15 for the faintest.
            // Full coverage at alpha 255 gives 15 - (65025 >> 12) = 0, at alpha 128 it gives 15 -
            // 7 = 8.
            i32 level = c == 0 && alpha >= FULL_ALPHA ? 0 : 15 - (((255 - c) * alpha) >> 12);
            if (level < 0) level = 0;
            put_bitmap_pixel(target, bounds->left + x, y, packed, level, table);
        }
    }
}

// The value returned for create is the record's address, or 0 when memory runs out. Destroy works
// from the slot in data, while the other messages look the record up by window and id.
uintptr_t scrolling_text_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        auto *record = static_cast<scrolling_text_record *>(allocate_pointer(sizeof(scrolling_text_record)));
        if (!record) return 0;
        std::memset(record, 0, sizeof(*record));
        record->magic = SCROLLING_TEXT_MAGIC;
        record->font = get_interface_font(SCROLLING_TEXT_FONT);
        record->unused = -1;
        record->opacity = 255;
        return uintptr_t(record);
    }
    // The start position depends on the item's height, which create does not look at, so it is set
    // here.
    case control_message_initialize:
        if (dialog_item *item = text_item(window, id)) restart(reinterpret_cast<scrolling_text_record *>(item->data),
                                                               &item->bounds);
        return 0;
    case control_message_destroy:
        dispose_text_record(data);
        return 0;
    case control_message_click:
    case control_message_key:
        // Nothing stops here: the text goes on scrolling, and whoever runs the dialog has to read
        // the flag through is_scrolling_text_skipped.
        if (scrolling_text_record *record = record_of(window, id)) record->skipped = 1;
        return 0;
    case control_message_focus:
        return 1;
    case control_message_draw: {
        dialog_item *item = text_item(window, id);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (item && draw) draw_scrolling_text(draw->target, &item->bounds,
                                              reinterpret_cast<scrolling_text_record *>(item->data));
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

// Text, font and colour must be stored before render_text uses them, and restart comes last
// because it needs the new height. A null text leaves the item blank; a null colour keeps the
// previous one.
void set_scrolling_text(dialog *window, i16 item, u16 scroll_parameter, const rgb_color *color, const char *text)
{
    dialog_item *entry = text_item(window, item);
    if (!entry) return;
    scrolling_text_record *record = reinterpret_cast<scrolling_text_record *>(entry->data);
    // The caller's text may not outlive the call; the record keeps its own.
    if (record->text) dispose_pointer(record->text);
    // Cleared before the allocation, so that a failed one leaves no pointer to the freed copy.
    record->text = nullptr;
    if (text) {
        std::size_t length = std::strlen(text);
        record->text = static_cast<char *>(allocate_pointer(length + 1));
        if (record->text) std::memcpy(record->text, text, length + 1);
    }
    record->scroll_parameter = scroll_parameter;
    if (color) record->color = *color;
    record->font = get_interface_font(SCROLLING_TEXT_FONT);
    render_text(record, &entry->bounds);
    restart(record, &entry->bounds);
    redraw_dialog_item(window, item);
}

void set_scrolling_text_rectangle(dialog *window, i16 item, const rectangle *bounds)
{
    dialog_item *entry = text_item(window, item);
    if (!entry || !bounds) return;
    scrolling_text_record *record = reinterpret_cast<scrolling_text_record *>(entry->data);
    // Despite its name this is true for any change of width, narrower too. Line breaks depend on
    // the width alone, so a new height or place keeps the bitmap. It must be worked out before the
    // item takes the new bounds.
    bool wider = bounds->right - bounds->left != entry->bounds.right - entry->bounds.left;
    set_dialog_item_rectangle(window, item, bounds);
    if (wider) render_text(record, &entry->bounds);
    restart(record, &entry->bounds);
    redraw_dialog_item(window, item);
}

void scroll_scrolling_text(dialog *window, i16 item)
{
    scrolling_text_record *record = record_of(window, item);
    if (!record) return;
    // A 480-row screen moves 0.625 rows a call, a 1536-row screen 2. The speed follows the number
    // of calls, not the clock. With 500 text rows in a 200-row item the margin is met at 380, so
    // the scroll finishes at 500; the margin decides just for items under 80 rows, such as 40
    // rows: 480 + 60 = 540.
    record->position += float(get_screen_height()) / 768.0f;
    // Finished once the text's last row has gone out at the top, and not
    // before the end margin: a short text crosses the whole item first.
    if (record->position >= record->end + SCROLLING_TEXT_END_MARGIN && record->position >= float(record->text_height))
        record->finished = 1;
    redraw_dialog_item(window, item);
}

void set_scrolling_text_fade(dialog *window, i16 item, u16 level)
{
    scrolling_text_record *record = record_of(window, item);
    if (!record) return;
    // Level 0 gives 255, 32768 gives 127 and 65535 gives 0. Levels within the same 256 steps yield
    // the same opacity and cause no redraw.
    const u16 opacity = u16(255 - level / 256);
    if (record->opacity == opacity) return;
    record->opacity = opacity;
    // Drawn when it changes: a screen with nothing else moving draws no frame.
    redraw_dialog_item(window, item);
}

// Also false for an item that is no scrolling text, so a loop waiting on this alone would not end
// for such an item; text_done tests for the record first.
bool is_scrolling_text_finished(dialog *window, i16 item)
{
    scrolling_text_record *record = record_of(window, item);
    return record && record->finished;
}

bool is_scrolling_text_skipped(dialog *window, i16 item)
{
    scrolling_text_record *record = record_of(window, item);
    return record && record->skipped;
}

// ---------------------------------------------------------------- the presentation

bool run_picture_presentation(picture_presentation *state, i32 passes, i32 frames_per_pass,
                              presentation_pass_proc procedure, bool check_skip)
{
    // The done flag is not cleared here: a state that arrives with it set gets one pass and stops.
    // With passes = 0 no pass runs and the flag is returned unchanged.
    if (!state) return false;
    if (frames_per_pass < 0) frames_per_pass = 0;
    u32 last_frame = get_dialog_frame_counter();
    for (i32 pass = 0; passes < 0 || pass < passes; pass++) {
        update_sound_manager(1);
        update_movie();
        // A frozen game or an input thread that samples nothing stops the
        // frame counter: the wait gives up after the pass's time.
        u32 waited_from = clock_now();
        // With one frame per pass the wait ends at the next frame or after 34 ms. With 0 frames it
        // does not wait at all.
        while (get_dialog_frame_counter() - last_frame < u32(frames_per_pass) &&
               clock_now() - waited_from < u32(frames_per_pass) * PRESENTATION_MS_PER_FRAME)
            process_system_events();
        // Read again after the wait, so late frames are dropped rather than made up by a burst of
        // quick passes.
        last_frame = get_dialog_frame_counter();
        i32 level = 0;
        if (passes > 0) {
            // Of 10 passes, pass 0 gets level 0, pass 5 gets 128 and pass 9 gets 230. Without a
            // count the level stays 0.
            level = i32(i64(pass) * 256 / passes);
            if (level > 255) level = 255;
        }
        if (procedure) procedure(state, level);
        run_dialogs_modally();
        // A skip sets the same flag as a natural end, so the returned value does not tell the two
        // apart.
        if (check_skip)
            for (dialog *window : state->dialogs)
                if (window && is_scrolling_text_skipped(window, PRESENTATION_TEXT_ITEM)) state->done = 1;
        if (state->done) break;
    }
    return state->done != 0;
}

void run_credits_pass(picture_presentation *state, i32)
{
    if (!state) return;
    u32 elapsed = clock_now() - state->start_time;
    // Periods are measured from the start, not from each other, so they must ascend. At most one
    // is consumed per pass. With periods of 10000 and 20000 ms, the first pass at or after 10000
    // moves next_period to 1 and shows pictures[1].
    if (state->periods && state->next_period >= 0 && state->next_period < state->period_count &&
        elapsed >= state->periods[state->next_period]) {
        state->next_period++;
        dialog *outgoing = state->dialogs[state->current_dialog];
        // Flipping the lowest bit swaps 0 and 1, which relies on there being exactly two dialogs.
        dialog *incoming = state->dialogs[state->current_dialog ^ 1];
        if (outgoing && incoming) {
            if (state->pictures) show_picture(incoming, state->pictures[state->next_period]);
            // Both dialogs get the same fade call; clearing fading_in on the old one below is what
            // sets it apart from the new one.
            set_dialog_fade(outgoing, PICTURE_FADE_TIME, 1.0f);
            set_dialog_fade(incoming, PICTURE_FADE_TIME, 1.0f);
            show_dialog(incoming, true);
            outgoing->fading_in = 0;
            state->current_dialog ^= 1;
        }
    }
    // Both dialogs carry the text at the same place, so it holds still through a cross-fade.
    for (dialog *window : state->dialogs)
        if (window) scroll_scrolling_text(window, PRESENTATION_TEXT_ITEM);
    // Testing the first dialog is enough, as both texts start alike and move one step in each
    // pass. A text that ends early keeps the loop running until the movie is done.
    if (text_done(state->dialogs[0]) && is_movie_done()) state->done = 1;
}

// Hides the picture until show_picture has one to show, so a failed load leaves no stale image.
// Fade level 0 puts the text back to opacity 255.
void reset_presentation_dialog(dialog *window)
{
    if (!window) return;
    set_dialog_background(window, NONE, 0);
    set_dialog_item_visible(window, PRESENTATION_PICTURE_ITEM, false);
    set_picture_item_translucency(window, PRESENTATION_PICTURE_ITEM, 0);
    set_scrolling_text_fade(window, PRESENTATION_TEXT_ITEM, 0);
    set_dialog_item_user_value(window, PRESENTATION_WORD_ITEM, 0);
    set_dialog_item_visible(window, PRESENTATION_TEXT_ITEM, true);
    set_dialog_item_visible(window, PRESENTATION_WORD_ITEM, true);
    invalidate_dialog(window);
}

// The caller fills in periods, pictures, text and colour beforehand; the dialogs, counters, start
// time and done flag are set here. The loop has no count and ends just through the done flag, so
// false means a null state or a dialog that could not be made.
bool open_picture_presentation(picture_presentation *state)
{
    if (!state) return false;
    // Both entries are nulled first because a failure on the first dialog makes close_presentation
    // walk the whole array.
    state->dialogs[0] = state->dialogs[1] = nullptr;
    for (dialog *&window : state->dialogs) {
        window = new_dialog(PRESENTATION_DIALOG, nullptr, nullptr, 0, PRESENTATION_DIALOG_FLAGS | DIALOG_CREATED_HIDDEN);
        if (!window) {
            close_presentation(state);
            return false;
        }
        reset_presentation_dialog(window);
        set_scrolling_text(window, PRESENTATION_TEXT_ITEM, 0, &state->text_color, state->text ? state->text : "");
    }
    state->next_period = 0;
    state->current_dialog = 0;
    state->done = 0;
    if (state->pictures) show_picture(state->dialogs[0], state->pictures[0]);
    set_dialog_fade(state->dialogs[0], PICTURE_FADE_TIME, 1.0f);
    bring_dialog_to_front(state->dialogs[0]);
    // Keys reach the text in front, which takes them as a wish to skip.
    set_dialog_focus(state->dialogs[0], PRESENTATION_TEXT_ITEM);
    // Taken after the text and first picture are prepared, so loading time does not eat into the
    // first period.
    state->start_time = clock_now();
    bool done = run_picture_presentation(state, -1, 1, run_credits_pass, true);
    close_presentation(state);
    return done;
}
