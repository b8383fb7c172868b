// Static text ('stat'), the bar gauge ('sacc'), the progress bar ('prog'),
// the statistics report ('repo'), the placeholder 'snap', the password field ('pass') and the radio button ('radi').
#pragma once

#include "platform/basic_types.h"
#include "dialogs/bitmaps.h"

#include <cstdint>

struct dialog;

constexpr i32 STATIC_TEXT_SIZE = 1024;
constexpr u32 STATIC_TEXT_JUSTIFICATION_AT_START = 16;
constexpr u16 KEEP_FONT = 65535;
constexpr i32 GAUGE_FULL = 256;

struct static_text_record {
    char text[STATIC_TEXT_SIZE];
    rgb_color color;
    u16 font;  // interface font class
    i16 length;  // -1: the whole text
    u16 extra;
    u32 justification;
};

struct bar_gauge_record {
    u16 level;  // 0..256 across the width
    u16 mark;   // 0..256 of the height
    rgb_color color;
    u16 zero[2];
    i16 unset[3];
};

struct progress_bar_record {
    u16 level;  // 0..256, set by its owner
    rgb_color color;
};

constexpr u32 REPORT_SIGNATURE = 'repo';
struct report_record {
    u32 signature;  // 'repo'; 'bad ' once freed
    rgb_color title_color;
    rgb_color first_row_color;
    rgb_color other_rows_color;
};

// The post-game report the 'repo' control shows: sections by mask bit, each
// with its row count, and their strings one after another (title, then each
// row's cells), every one ended by its 0 inside the block.
constexpr i32 REPORT_SECTION_COUNT = 6;
constexpr i32 REPORT_STRINGS_SIZE = 1024;
struct report_statistics {
    u16 section_mask;
    i16 rows[REPORT_SECTION_COUNT];
    char strings[REPORT_STRINGS_SIZE];
};

struct snap_record {
    u32 flags;  // bit 0: block is the control's, freed with it
    u32 unused;
    void *block;
};

uintptr_t static_text_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t bar_gauge_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t progress_bar_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t report_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t snap_control_proc(i16 message, dialog *window, i16 item, void *data);
// An 'edit' field whose text shows one '*' per character.
uintptr_t password_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t radio_control_proc(i16 message, dialog *window, i16 item, void *data);

// A control's private record (what its procedure made at creation).
uintptr_t get_control_data(dialog *window, i16 item);

// Keeps at most 1023 bytes; redraws.
void set_static_text(dialog *window, i16 item, const char *text);
// font KEEP_FONT, color none and justification -1 keep those; the length is
// always set (-1 the whole text). Redraws.
void set_static_text_style(dialog *window, i16 item, u16 font, i16 length, const rgb_color *color = nullptr,
                           i32 justification = -1);
void set_static_text_extra(dialog *window, i16 item, u16 extra);

// Clamped to 0..256; redrawn only when changed.
void set_bar_gauge_value(dialog *window, i16 item, i32 level);
void set_bar_gauge_mark(dialog *window, i16 item, i32 level);

// Colours given as none are kept; no redraw.
void set_report_colors(dialog *window, i16 item, const rgb_color *title, const rgb_color *first_row,
                       const rgb_color *other_rows);
// The report every 'repo' control draws (none draws nothing); the caller keeps
// it alive while such a control is shown.
void set_report_statistics(const report_statistics *statistics);

// Test seam: when set, each report text (title or cell) comes here instead of
// being drawn; font is the interface font class.
extern void (*report_text_seam)(const rectangle *area, i16 font, const rgb_color *color, const char *text,
                                u16 flags);
