// Text drawing with the bitmap fonts: widths, tokens and line breaks, fitting,
// shortening, justification, shadows, and the glyph cache of OpenGL targets.
#pragma once

#include "platform/basic_types.h"

struct bitmap;
struct rectangle;
struct point2d;
struct rgb_color;
struct font_character;

enum : u16 {
    TEXT_CENTERED = 0x1,
    TEXT_VERTICALLY_CENTERED = 0x2,
    TEXT_RIGHT = 0x4,
    TEXT_FROM_BOTTOM = 0x8,
    TEXT_WRAP = 0x10,
    TEXT_SHADOW = 0x20,
    TEXT_STOP_AT_BOTTOM = 0x40,
};

// Texts are handled up to this many bytes when shortened or fitted.
constexpr i32 MAXIMUM_TEXT_WORK = 4096;

enum : i16 {
    TEXT_TOKEN_END = 0,
    TEXT_TOKEN_LINE_BREAK = 1,
    TEXT_TOKEN_BREAK_AFTER = 2,
    TEXT_TOKEN_CHARACTER = 3,
};

struct text_tokenizer {
    const char *text;
    i32 length;     // -1: up to the terminating 0
    i32 position;   // of the next character
    i32 start;      // of the last character read
    u16 code;       // the last character read
    i16 style;      // -1 plain, 0 italic, 1 bold
    u16 justification;
};
void start_text_tokenizer(text_tokenizer *tokenizer, const char *text, i32 length);
i16 next_text_token(text_tokenizer *tokenizer);

// Sum of the advance widths (style codes change the style, take no room;
// characters the font lacks count 0). Font -1 measures 0.
i32 get_text_width(i16 font, i32 length, const char *text);
i32 get_styled_text_width(i16 font, i16 style, i32 length, const char *text);

void draw_text(bitmap *target, point2d *offset, const rectangle *area, const rectangle *clip, i16 font, i32 length,
               const rgb_color *color, const char *text, u16 flags, u16 translucency);
// Test seam: while set, draw_text draws nothing, so that a frame without any
// text can be set beside the same frame with it.
extern bool draw_text_skipped;

// The least width (within the font's inset) in which draw_text shows the
// one-line text whole: its width, or more where a letter's ink reaches past
// its advance (an italic's or an f's overhang at the end).
i32 get_text_room(i16 font, i32 length, const char *text);
// Lines × line height of the text wrapped as draw_text wraps it in that width.
void get_wrapped_text_height(const char *text, i16 font, i32 length, i16 width, i16 *height);
bool fit_text_line(i16 font, i16 style, const char *text, i32 width, i32 start, i32 *end);
bool find_text_position(i16 font, i16 style, const char *text, i32 pixel_x, i32 *position);
const char *get_shortening_marker();
// The one-line text draw_text would show in that width (at most
// MAXIMUM_TEXT_WORK bytes); the text itself when it fits or is too long.
void shorten_text_to_fit(i16 font, const char *text, i32 length, i32 width, char *out, i32 out_size);

// The glyph cache: one 256 × 256 atlas (format 4, inverted coverage) for every
// font, each cached record holding its slot.
constexpr i32 GLYPH_CACHE_SIZE = 256;
constexpr i32 GLYPH_CACHE_SLOTS = 256;
struct glyph_cache_slot {
    font_character *record;
    i16 x, y;
};
bool new_glyph_cache(u32 texture_id);
void cache_text_glyphs(i16 font, i16 style, const char *text, i32 length);
// Releases every slot (the records' slots become -1).
void empty_glyph_cache();
bitmap *get_glyph_cache_bitmap();
const glyph_cache_slot *get_glyph_cache_slot(i16 slot);
i32 get_glyph_cache_count();
