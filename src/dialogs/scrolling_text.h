// The scrolling text ('prol'): a long anti-aliased text (credits, epilogues)
// moving up through its rectangle, fading in at the bottom edge and out at
// the top; and the presentation loop that shows it over full-screen pictures
// cross-fading while music or a movie plays, until the text has passed or
// the user skips.
#pragma once

#include "dialogs/bitmaps.h"
#include "platform/basic_types.h"

#include <cstdint>

struct dialog;
struct rectangle;

constexpr u32 SCROLLING_TEXT_MAGIC = 0xC0DEFACE;
constexpr i16 SCROLLING_TEXT_FONT = 6;         // interface font class
constexpr i32 SCROLLING_TEXT_EDGE_ROWS = 20;   // rows over which the text fades at each edge
constexpr i32 SCROLLING_TEXT_ROWS_AT_480 = 1536;
constexpr i32 SCROLLING_TEXT_END_MARGIN = 60;

struct scrolling_text_record {
    u32 magic;  // SCROLLING_TEXT_MAGIC
    char *text;  // a copy of the caller's
    i16 font;
    rgb_color color;
    i32 unused;  // -1
    u16 scroll_parameter;
    float position;  // text rows scrolled above the item's top; starts at minus the item's height
    float end;  // the text's height less the item's, plus 20
    u16 opacity;  // 0..255
    u32 skipped;
    u32 finished;
    i32 text_height;  // rows of the text as drawn, at most the text bitmap's
    bitmap *text_bitmap;  // coverage, one byte a pixel: 255 empty, 0 full colour
};

uintptr_t scrolling_text_control_proc(i16 message, dialog *window, i16 item, void *data);

// Stores the text (copied), colour and parameter, draws the text once into
// the item's text bitmap with interface font 6, and starts the scroll again.
void set_scrolling_text(dialog *window, i16 item, u16 scroll_parameter, const rgb_color *color, const char *text);
// Moves the item; the text enters from below again.
void set_scrolling_text_rectangle(dialog *window, i16 item, const rectangle *bounds);
// Up by screen height / 768 rows, and redrawn.
void scroll_scrolling_text(dialog *window, i16 item);
// Opacity 255 - level / 256; no redraw.
void set_scrolling_text_fade(dialog *window, i16 item, u16 level);
bool is_scrolling_text_finished(dialog *window, i16 item);
bool is_scrolling_text_skipped(dialog *window, i16 item);
// The text drawn into the target at the item's place, as message 6 does (and the benchmark).
void draw_scrolling_text(bitmap *target, const rectangle *bounds, const scrolling_text_record *record);

// ---------------------------------------------------------------- the presentation

constexpr i16 PRESENTATION_DIALOG_COUNT = 2;
constexpr tag PRESENTATION_DIALOG = 'diba';
constexpr u32 PRESENTATION_DIALOG_FLAGS = 0x800501;
constexpr i16 PRESENTATION_TEXT_ITEM = 3;
constexpr i16 PRESENTATION_WORD_ITEM = 4;
constexpr i16 PRESENTATION_PICTURE_ITEM = 6;
constexpr u32 PRESENTATION_MS_PER_FRAME = 34;  // how long a pass waits at most per frame, frozen counter or not

struct picture_presentation {
    dialog *dialogs[PRESENTATION_DIALOG_COUNT];
    u32 start_time;  // presentation clock when opened
    // The calling screen's pictures: at each period's end (milliseconds
    // since the start) the next picture cross-fades in.
    const u32 *periods;
    i16 period_count;
    const tag *pictures;  // 'jpeg' tags, period_count + 1 of them, or none
    i16 next_period;
    i16 current_dialog;  // whose picture shows
    const char *text;  // the credits
    rgb_color text_color;
    u32 done;
};

typedef void (*presentation_pass_proc)(picture_presentation *state, i32 level);

// Passes of at least frames_per_pass frames each until the count (or the
// state is done, with -1 for no count); with check_skip a click or key on
// the first dialog's text ends it. Returns the done flag.
bool run_picture_presentation(picture_presentation *state, i32 passes, i32 frames_per_pass,
                              presentation_pass_proc procedure, bool check_skip);
// Opens the two dialogs, notes the start, runs the credits to their end and
// closes the dialogs again.
bool open_picture_presentation(picture_presentation *state);
void reset_presentation_dialog(dialog *window);
// One pass of the credits: pictures by the period table, the text one step up;
// done once the text has passed and the music has ended.
void run_credits_pass(picture_presentation *state, i32 level);

// Test seam: the millisecond clock the presentation reads (machine_tick_count when none).
extern u32 (*presentation_clock)();
