/*
 * Turns text bytes into styled characters, measures them, breaks or shortens them into lines and
 * draws the lines into a bitmap. draw_text shortens unwrapped text, lays out the lines, then draws
 * each one from the style recorded at its start. Software targets are blended pixel by pixel,
 * while OpenGL targets queue quads that read a glyph atlas kept in one static cache. The queue
 * holds one colour and refers to places in the atlas, so it has to be flushed before the colour
 * changes or such a place is reused.
 */
#include "dialogs/bitmap_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dialogs/bitmaps.h"
#include "dialogs/fonts.h"
#include "dialogs/rectangles.h"
#include "platform/text_encoding.h"
#include "foundation/system.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/opengl_text.h"

// ---- tokens

static u16 read_character(text_tokenizer *t)
{
    t->start = t->position;
    t->code = get_next_character_within(t->text, t->length, &t->position);
    return t->code;
}

static u16 peek_character(const text_tokenizer *t)
{
    // A copy of the position is advanced, so the tokenizer stays before the character looked at.
    i32 position = t->position;
    return get_next_character_within(t->text, t->length, &position);
}

// Starts plain and left-justified at offset 0; callers that resume from a known state set the
// style, justification or position afterwards.
void start_text_tokenizer(text_tokenizer *tokenizer, const char *text, i32 length)
{
    *tokenizer = text_tokenizer{text, length, 0, 0, 0, -1, 0};
}

static void apply_style_code(text_tokenizer *t, u8 letter)
{
    // Setting bit 0x20 folds capitals onto small letters: 'C' is 0x43 and becomes 0x63, 'c'.
    // Centred and right exclude each other, so each clears the other's flag and left clears both.
    // Unlisted letters change nothing.
    switch (letter | 0x20) {
    case 'p': t->style = -1; break;
    case 'i': t->style = 0; break;
    case 'b': t->style = 1; break;
    case 'l': t->justification &= u16(~(TEXT_CENTERED | TEXT_RIGHT)); break;
    case 'r': t->justification = u16((t->justification | TEXT_RIGHT) & ~TEXT_CENTERED); break;
    case 'c': t->justification = u16((t->justification | TEXT_CENTERED) & ~TEXT_RIGHT); break;
    case 's': t->justification |= TEXT_SHADOW; break;
    default: break;
    }
}

// A style code arrives as one 16-bit code with the bar in the high byte and its letter in the low
// byte: "|b" is 0x7C62.
static bool is_style(u16 code) { return (code >> 8) == '|'; }

// Applies the style codes it passes and classifies the character behind them, which stays in
// t->code with its offset in t->start. Carriage return and line feed each count as a line break,
// so a pair of them gives two.
i16 next_text_token(text_tokenizer *t)
{
    u16 code;
    for (;;) {
        code = read_character(t);
        if (!is_style(code)) break;
        apply_style_code(t, u8(code));
    }
    if (code == 0) return TEXT_TOKEN_END;
    if (code == 13 || code == 10) return TEXT_TOKEN_LINE_BREAK;
    // A character that must not begin a line holds the current one to it, so no break is offered
    // between the two.
    u16 following = peek_character(t);
    bool following_held = following && text_contains_character(following, get_text_setting(TEXT_SETTING_NO_BREAK_BEFORE));
    // Single-byte characters allow a break only when the break-after setting lists them. Wider
    // codes work the other way round and allow one unless the no-break-after setting lists them.
    if (code < 256) {
        if (!text_contains_character(code, get_text_setting(TEXT_SETTING_BREAK_AFTER))) return TEXT_TOKEN_CHARACTER;
        return following_held ? TEXT_TOKEN_CHARACTER : TEXT_TOKEN_BREAK_AFTER;
    }
    if (text_contains_character(code, get_text_setting(TEXT_SETTING_NO_BREAK_AFTER)) || following_held)
        return TEXT_TOKEN_CHARACTER;
    return TEXT_TOKEN_BREAK_AFTER;
}

// ---- widths

static i32 advance_of(i16 font, i16 style, u16 code)
{
    const font_character *record = get_character_record(font, style, code);
    return record ? record->advance : 0;
}

// A style code switches the letters after it: plain, italic or bold.
static void take_style_code(u16 code, i16 *style)
{
    // Only the letters that change the face matter for measuring; justification and shadow codes
    // pass without effect.
    const u8 letter = u8(code) | 0x20;
    if (letter == 'p') *style = -1;
    else if (letter == 'i') *style = 0;
    else if (letter == 'b') *style = 1;
}

i32 get_styled_text_width(i16 font, i16 style, i32 length, const char *text)
{
    if (!text || !get_font(font)) return 0;
    i32 position = 0, width = 0;
    while (u16 code = get_next_character_within(text, length, &position)) {
        if (is_style(code)) take_style_code(code, &style);
        else width += advance_of(font, style, code);
    }
    return width;
}

i32 get_text_width(i16 font, i32 length, const char *text) { return get_styled_text_width(font, -1, length, text); }

i32 get_text_room(i16 font, i32 length, const char *text)
{
    if (!text || !get_font(font)) return 0;
    i16 style = -1;
    i32 position = 0, pen = 0, room = 0;
    while (u16 code = get_next_character_within(text, length, &position)) {
        if (is_style(code)) {
            take_style_code(code, &style);
            continue;
        }
        const font_character *record = get_character_record(font, style, code);
        if (!record) continue;
        // Ink can end beyond the advance: with a first letter advancing 8 and a last one advancing
        // 6 but 9 wide, the room is 8 + 9 = 17 while the plain width is 14.
        room = std::max(room, pen + i32(record->width));
        pen += record->advance;
    }
    // The pen lies beyond the last ink after a trailing space, and then it decides.
    return std::max(room, pen);
}

const char *get_shortening_marker() { return get_text_encoding() == 0 ? "|b*" : "!"; }

// ---- shortening

static bool ends_with_trimmed(const char *text, i32 cut, const char *trim, i32 *previous)
{
    // Looks at the whole character that ends at cut, so a two-byte one is not split. previous is
    // written only on success and then holds the offset where that character starts.
    if (cut <= 0 || !trim || !*trim) return false;
    i32 at = cut;
    find_previous_character(text, &at);
    i32 position = at;
    u16 code = get_next_character_within(text, cut, &position);
    if (!code || !text_contains_character(code, trim)) return false;
    *previous = at;
    return true;
}

// Drops characters from the end, strips what trails there, adds the marker and measures again
// until the result fits. If the cut reaches 0, the marker alone is written even when it is wider
// than the width.
void shorten_text_to_fit(i16 font, const char *text, i32 length, i32 width, char *out, i32 out_size)
{
    if (!out || out_size <= 0) return;
    out[0] = 0;
    if (!text) return;
    // Counting stops one byte past the limit, which is enough to tell that a text is too long
    // without reading the rest of it.
    i32 text_length = i32(strnlen(text, MAXIMUM_TEXT_WORK + 1));
    if (length >= 0 && length < text_length) text_length = length;
    const char *marker = get_text_setting(TEXT_SETTING_SHORTENING);
    i32 marker_length = i32(std::strlen(marker));
    // The text has first claim on the buffer and the marker gets what is left before the
    // terminating 0: with out_size 8, a cut of 6 and a marker of 3 bytes, one marker byte is
    // written.
    auto copy = [&](i32 cut, bool with_marker) {
        i32 n = cut < out_size - 1 ? cut : out_size - 1;
        std::memcpy(out, text, std::size_t(n));
        i32 m = with_marker ? (marker_length < out_size - 1 - n ? marker_length : out_size - 1 - n) : 0;
        std::memcpy(out + n, marker, std::size_t(m));
        out[n + m] = 0;
    };
    // A text too long to handle is drawn as it is.
    if (text_length + marker_length > MAXIMUM_TEXT_WORK || get_text_width(font, text_length, text) <= width) {
        copy(text_length, false);
        return;
    }
    // The text is kept whole and only the cut moves.
    std::vector<char> work(std::size_t(text_length) + 1);
    std::memcpy(work.data(), text, std::size_t(text_length));
    work[std::size_t(text_length)] = 0;
    const char *whole = work.data();
    i32 cut = text_length;
    for (i32 round = 0; cut > 0; round++) {
        // Giving up one character first moves the loop towards its end even in a round where
        // nothing is trimmed.
        find_previous_character(whole, &cut);
        // The first round strips characters that occur in the marker itself, so that they do not
        // stand doubled before it; later rounds strip those of the trim setting.
        const char *trim = get_text_setting(round == 0 ? TEXT_SETTING_SHORTENING : TEXT_SETTING_TRIM);
        i32 previous;
        while (ends_with_trimmed(whole, cut, trim, &previous)) cut = previous;
        std::vector<char> candidate(std::size_t(cut + marker_length) + 1);
        std::memcpy(candidate.data(), whole, std::size_t(cut));
        std::memcpy(candidate.data() + cut, marker, std::size_t(marker_length));
        candidate[std::size_t(cut + marker_length)] = 0;
        // Text and marker are measured together because the style in force at the cut carries over
        // into the marker.
        if (get_text_width(font, -1, candidate.data()) <= width) break;
    }
    copy(cut, true);
}

// ---- fitting and positions

static bool is_break_after_character(u16 code)
{
    // Two-byte characters do not count here, although next_text_token may allow a break after
    // them.
    return code < 256 && text_contains_character(code, get_text_setting(TEXT_SETTING_BREAK_AFTER));
}

// Returns true with the end kept when the range fits or holds no usable break, and false when the
// end was moved back to a break. The width must be strictly greater than the text's. A range over
// MAXIMUM_TEXT_WORK bytes is cut to that size before measuring.
bool fit_text_line(i16 font, i16 style, const char *text, i32 width, i32 start, i32 *end)
{
    if (!text || !end || *end <= start) return true;
    if (*end - start > MAXIMUM_TEXT_WORK) *end = start + MAXIMUM_TEXT_WORK;
    if (get_styled_text_width(font, style, *end - start, text + start) < width) return true;
    // Walk back over the characters to the last break after which the line fits.
    i32 at = *end;
    while (at > start) {
        i32 previous = at;
        find_previous_character(text, &previous);
        if (previous < start) break;
        i32 position = previous;
        u16 code = get_next_character(text, &position);
        // A break at the very end would shorten nothing, so it is passed over. If a space allows a
        // break, "ab cd" that is too wide gets its end moved from 5 to 3, just behind the space.
        if (is_break_after_character(code) && position < *end &&
            get_styled_text_width(font, style, position - start, text + start) < width) {
            *end = position;
            return false;
        }
        at = previous;
    }
    return true;
}

// Finds the byte offset of the character under pixel_x. With two letters advancing 8 each, 7 gives
// the first and 8 the second; a negative x also gives the first. Past the last character it
// returns false with the offset of the text's end.
bool find_text_position(i16 font, i16 style, const char *text, i32 pixel_x, i32 *position)
{
    if (!text || !position) return false;
    i32 at = 0, pen = 0;
    for (;;) {
        i32 start = at;
        u16 code = get_next_character(text, &at);
        if (!code) {
            *position = start;
            return false;
        }
        if (is_style(code)) {
            take_style_code(code, &style);
            continue;
        }
        pen += advance_of(font, style, code);
        if (pixel_x < pen) {
            *position = start;
            return true;
        }
    }
}

// ---- the glyph cache

namespace {
// The slots form a ring: tail is the oldest, head the next to fill, and count tells an empty ring
// from a full one. x, y and row_height say where the next glyph goes in the atlas.
struct glyph_cache {
    bitmap *atlas;
    u32 texture_id;
    glyph_cache_slot slots[GLYPH_CACHE_SLOTS];
    i32 head, tail, count;
    i32 x, y, row_height;
};
}  // namespace

static glyph_cache cache = {};

bool new_glyph_cache(u32 texture_id)
{
    if (!cache.atlas) {
        cache.atlas = new_bitmap(GLYPH_CACHE_SIZE, GLYPH_CACHE_SIZE, GLYPH_CACHE_SIZE, PIXEL_FORMAT_INDEXED, 0);
        if (!cache.atlas) return false;
    }
    // An atlas from an earlier call is reused, so its old glyphs are released before it serves
    // again.
    empty_glyph_cache();
    cache.texture_id = texture_id;
    return true;
}

bitmap *get_glyph_cache_bitmap() { return cache.atlas; }
i32 get_glyph_cache_count() { return cache.count; }

const glyph_cache_slot *get_glyph_cache_slot(i16 slot)
{
    return slot >= 0 && slot < GLYPH_CACHE_SLOTS ? &cache.slots[slot] : nullptr;
}

// Needs count above 0. The record loses its slot number along with the slot losing its record,
// since either one left behind would point at a place given to another glyph.
static void release_tail()
{
    glyph_cache_slot &slot = cache.slots[cache.tail];
    if (slot.record) slot.record->cache_slot = -1;
    slot.record = nullptr;
    cache.tail = (cache.tail + 1) % GLYPH_CACHE_SLOTS;
    cache.count--;
}

void empty_glyph_cache()
{
    while (cache.count > 0) release_tail();
    cache.head = cache.tail = cache.count = 0;
    cache.x = cache.y = cache.row_height = 0;
}

// The number held by the record counts only if that slot points back at the same record, so a
// stale number is taken as not cached.
static bool slot_is_current(const font_character *record)
{
    i16 slot = record->cache_slot;
    return slot >= 0 && slot < GLYPH_CACHE_SLOTS && cache.slots[slot].record == record;
}

// Whether a live slot's glyph lies under the area about to be written.
static bool area_in_use(i32 x, i32 y, i32 width, i32 height)
{
    // Walks the live slots from the oldest. The comparisons are strict, so glyphs that only touch
    // at their edges do not collide.
    for (i32 i = 0, s = cache.tail; i < cache.count; i++, s = (s + 1) % GLYPH_CACHE_SLOTS) {
        const glyph_cache_slot &slot = cache.slots[s];
        const font_character *r = slot.record;
        if (r && slot.x < x + width && x < slot.x + r->width && slot.y < y + height && y < slot.y + r->height)
            return true;
    }
    return false;
}

// Whether caching the record would release a slot (and so may overwrite texels).
static bool caching_would_release(const font_character *record)
{
    // Repeats cache_glyph's placement on copies of x and y without changing the cache; the two
    // must stay in step, or quads could be queued over texels about to change.
    if (slot_is_current(record) || cache.count == 0) return false;
    i32 width = record->width, height = record->height;
    if (width <= 0 || height <= 0 || width > GLYPH_CACHE_SIZE || height > GLYPH_CACHE_SIZE) return false;
    if (cache.count == GLYPH_CACHE_SLOTS) return true;
    i32 x = cache.x, y = cache.y;
    if (x + width > GLYPH_CACHE_SIZE) y += cache.row_height, x = 0;
    // Starting over at the top releases at least one slot, and count is known to be above 0 here.
    if (y + height > GLYPH_CACHE_SIZE) return true;
    return area_in_use(x, y, width, height);
}

// Fills the atlas left to right in rows and takes slots in the same order, so the oldest glyphs
// are given up first. On true, record->cache_slot is valid.
static bool cache_glyph(font_character *record)
{
    i32 width = record->width, height = record->height;
    // Too big for the atlas: neither cached nor drawn through it.
    if (width <= 0 || height <= 0 || width > GLYPH_CACHE_SIZE || height > GLYPH_CACHE_SIZE) return false;
    if (slot_is_current(record)) return true;
    if (cache.x + width > GLYPH_CACHE_SIZE) {
        cache.y += cache.row_height;
        cache.x = 0;
        cache.row_height = 0;
    }
    // At the bottom, placing starts over at the top. Glyphs left in the lower rows from the
    // previous pass are the oldest, so they are released up to and including the first one of the
    // top row.
    if (cache.y + height > GLYPH_CACHE_SIZE) {
        cache.x = cache.y = cache.row_height = 0;
        while (cache.count > 0) {
            bool top_row = cache.slots[cache.tail].y == 0;
            release_tail();
            if (top_row) break;
        }
    }
    // The oldest slots go until both a slot and the texels under the new glyph are free.
    while (cache.count > 0 && (cache.count == GLYPH_CACHE_SLOTS || area_in_use(cache.x, cache.y, width, height)))
        release_tail();
    glyph_cache_slot &slot = cache.slots[cache.head];
    slot.record = record;
    slot.x = i16(cache.x);
    slot.y = i16(cache.y);
    record->cache_slot = i16(cache.head);
    cache.head = (cache.head + 1) % GLYPH_CACHE_SLOTS;
    cache.count++;
    const u8 *pixels = font_character_pixels(record);
    for (i32 row = 0; row < height; row++) {
        u8 *out = get_bitmap_row_address(cache.atlas, cache.x, cache.y + row);
        // Font pixels hold 255 for empty and 0 for full ink; the atlas holds the opposite, so 255
        // becomes 0 and 0 becomes 255.
        for (i32 column = 0; column < width; column++) out[column] = u8(255 - pixels[row * width + column]);
    }
    cache.x += width;
    if (height > cache.row_height) cache.row_height = height;
    cache.atlas->flags |= BITMAP_NEEDS_UPLOAD;
    return true;
}

void cache_text_glyphs(i16 font, i16 style, const char *text, i32 length)
{
    if (!text || !get_font(font)) return;
    if (!cache.atlas && !new_glyph_cache(0)) return;
    text_tokenizer t;
    start_text_tokenizer(&t, text, length);
    t.style = style;
    while (next_text_token(&t) != TEXT_TOKEN_END) {
        const font_character *record = get_character_record(font, t.style, t.code);
        // The built-in space has no pixels and so never reaches the cache.
        if (record && record->width > 0 && record->height > 0) cache_glyph(const_cast<font_character *>(record));
    }
}

// ---- drawing

namespace {
// Offsets into the text plus the tokenizer state needed to start drawing there without reading the
// earlier lines.
struct text_line {
    i32 start, end;     // bytes drawn
    i32 next;           // where the next line starts
    i32 width;          // pen advance of the drawn characters
    i16 style;          // at the start of the line
    u16 justification;  // at the start of the line
};

// Shared by the helpers of one draw_text call. The vector belongs to draw_text, and quad_color
// applies to all quads waiting in it.
struct text_job {
    bitmap *target;
    rectangle area, clip;
    i16 font;
    const font_definition *definition;
    const u8 *table;
    u16 translucency;
    // OpenGL targets: quads waiting for their draw, in one colour.
    bool opengl;
    std::vector<opengl_glyph_quad> *quads;
    u8 quad_color[4];
};
}  // namespace

// Lays out the lines of text into the available width. Every line takes at
// least one character, so the walk always moves on.
static void lay_out_lines(i16 font, const char *text, i32 length, i32 available, bool wrap, u16 justification,
                          std::vector<text_line> *lines)
{
    text_tokenizer t;
    start_text_tokenizer(&t, text, length);
    t.justification = justification;
    for (bool done = false; !done;) {
        text_line line = {t.position, t.position, t.position, 0, t.style, t.justification};
        i32 pen = 0;
        bool have_break = false;
        text_line at_break = line;
        text_tokenizer after_break = t;
        for (;;) {
            text_tokenizer before = t;
            i16 kind = next_text_token(&t);
            if (kind == TEXT_TOKEN_END || kind == TEXT_TOKEN_LINE_BREAK) {
                // The end also closes a line, so an empty text gives one empty line and a text
                // ending in a line break gets an empty last one.
                line.next = t.position;
                done = kind == TEXT_TOKEN_END;
                break;
            }
            const font_character *record = get_character_record(font, t.style, t.code);
            i32 glyph_width = record ? record->width : 0, advance = record ? record->advance : 0;
            // The test uses the ink width, not the advance, so the last letter is not cut off.
            if (pen + glyph_width > available && line.end > line.start) {
                if (!wrap) {
                    // One line: the rest up to the next line break is left out.
                    i16 skipped;
                    while ((skipped = next_text_token(&t)) != TEXT_TOKEN_END && skipped != TEXT_TOKEN_LINE_BREAK) {}
                    done = skipped == TEXT_TOKEN_END;
                } else if (have_break) {
                    // Goes back to the last break, and what followed it is read again for the next
                    // line. With letters and a space 8 wide in 30 pixels, "ab cd" overflows at c
                    // (24 + 8), so the line ends behind the space with width 24.
                    line = at_break;
                    t = after_break;
                } else {
                    // Without a break the word is split, and the character that did not fit is put
                    // back.
                    t = before;
                }
                line.next = t.position;
                break;
            }
            // Codes in front of the first character justify this line; codes later in it take
            // effect from the next line.
            if (line.end == line.start) line.justification = t.justification;
            pen += advance;
            line.end = line.next = t.position;
            line.width = pen;
            if (kind == TEXT_TOKEN_BREAK_AFTER) {
                have_break = true;
                at_break = line;
                after_break = t;
            }
        }
        lines->push_back(line);
    }
}

static void flush_glyph_quads(const text_job &job)
{
    if (job.quads->empty()) return;
    opengl_draw_glyph_quads(cache.atlas, job.quads->data(), i32(job.quads->size()), job.quad_color, job.target->width,
        job.target->height);
    job.quads->clear();
}

// Queues the glyph's quad, clipped, from its place in the cache. A glyph that
// must first be cached may overwrite atlas texels that queued quads still
// read, so those are drawn before.
static void queue_glyph(text_job &job, const font_character *record, const rectangle &limit, i32 x, i32 y)
{
    font_character *mutable_record = const_cast<font_character *>(record);
    if (!slot_is_current(record)) {
        if (caching_would_release(record)) flush_glyph_quads(job);
        if (!cache_glyph(mutable_record)) return;
    }
    const glyph_cache_slot &slot = cache.slots[record->cache_slot];
    opengl_glyph_quad quad;
    quad.x = limit.left;
    quad.y = limit.top;
    quad.width = rectangle_width(&limit);
    quad.height = rectangle_height(&limit);
    // What clipping took off the left and top is skipped in the atlas too: a glyph at x 10 clipped
    // to 13 with its slot at 40 is read from 43.
    quad.atlas_x = i16(slot.x + (limit.left - x));
    quad.atlas_y = i16(slot.y + (limit.top - y));
    job.quads->push_back(quad);
}

static void draw_glyph(text_job &job, const font_character *record, i32 x, i32 y, const rgb_color *color)
{
    rectangle glyph = {i16(y), i16(x), i16(y + record->height), i16(x + record->width)};
    // Positions outside 16 bits would have wrapped in the rectangle above, so such a glyph is
    // dropped before the rectangle is used.
    if (y < -32768 || x < -32768 || y + record->height > 32767 || x + record->width > 32767) return;
    rectangle limit;
    if (!intersect_rectangles(&glyph, &job.area, &limit) || !intersect_rectangles(&limit, &job.clip, &limit)) return;
    rectangle bounds = {0, 0, job.target->height, job.target->width};
    if (!intersect_rectangles(&limit, &bounds, &limit)) return;
    if (job.opengl) {
        queue_glyph(job, record, limit, x, y);
        return;
    }
    const u8 *pixels = font_character_pixels(record);
    i32 t_level = job.translucency >> 12;
    bool eight_bit = job.target->bits_per_pixel == 8;
    u32 packed = eight_bit ? 0 : pack_bitmap_color(job.target->pixel_format, color);
    if (job.target->pixel_format == PIXEL_FORMAT_8888) packed |= 0xFF000000u;
    for (i32 py = limit.top; py < limit.bottom; py++) {
        for (i32 px = limit.left; px < limit.right; px++) {
            u8 v = pixels[(py - y) * record->width + (px - x)];
            if (v == 255) continue;
            if (eight_bit) {
                u8 *p = get_bitmap_row_address(job.target, px, py);
                // Eight-bit targets ignore the colour and only get darker, so overlapping glyphs
                // keep the darker value. Opaque full ink gives 255 - 254 = 1.
                u32 value = 255 - ((u32(255 - v) * (65535u - job.translucency)) >> 16);
                if (value < *p) *p = u8(value);
                continue;
            }
            // Level 0 writes the colour; translucency raises the level towards 15.
            i32 level = v >> 4;
            // The ink's strength is scaled by what translucency leaves: a pixel of 128 is level 8
            // and stays 8 when opaque, but at translucency level 8 it becomes 15 - 7 * 7 / 15 =
            // 12.
            level = 15 - (15 - level) * (15 - t_level) / 15;
            put_bitmap_pixel(job.target, px, py, packed, level, job.table);
        }
    }
}

static void draw_line_of_text(text_job &job, const char *text, i32 length, const text_line &line, i32 x,
                              i32 baseline, const rgb_color *color)
{
    text_tokenizer t;
    start_text_tokenizer(&t, text, length);
    t.position = line.start;
    t.style = line.style;
    i32 pen = x;
    while (t.position < line.end) {
        i16 kind = next_text_token(&t);
        // Style codes at the line's end can carry the tokenizer on to a character of the next
        // line, which its start offset gives away.
        if (kind == TEXT_TOKEN_END || kind == TEXT_TOKEN_LINE_BREAK || t.start >= line.end) break;
        const font_character *record = get_character_record(job.font, t.style, t.code);
        if (!record) continue;
        if (record->width > 0 && record->height > 0)
            draw_glyph(job, record, pen - record->origin_x, baseline - record->origin_y, color);
        pen += record->advance;
    }
}

// Quads of another colour are drawn before the colour changes.
static void set_quad_color(text_job &job, const rgb_color *color, u8 alpha)
{
    if (!job.opengl) return;
    const u8 wanted[4] = {u8(color->red >> 8), u8(color->green >> 8), u8(color->blue >> 8), alpha};
    if (std::memcmp(wanted, job.quad_color, 4) != 0) flush_glyph_quads(job);
    std::memcpy(job.quad_color, wanted, 4);
}

bool draw_text_skipped = false;

// On entry the offset's x shifts the first line and its y all lines. On return it holds where the
// last drawn line ended, so a following call can continue there.
void draw_text(bitmap *target, point2d *offset, const rectangle *area, const rectangle *clip, i16 font, i32 length,
               const rgb_color *color, const char *text, u16 flags, u16 translucency)
{
    if (draw_text_skipped) return;
    const font_definition *definition = get_font(font);
    if (!target || !area || !text || !color || !definition) return;
    bool opengl = bitmap_format_is_opengl(target->pixel_format);
    if (opengl && !cache.atlas && !new_glyph_cache(0)) return;
    std::vector<opengl_glyph_quad> quads;
    text_job job;
    job.opengl = opengl;
    job.quads = &quads;
    job.target = target;
    job.area = *area;
    job.clip = clip ? *clip : rectangle{0, 0, target->height, target->width};
    job.font = font;
    job.definition = definition;
    job.table = get_transparency_table(0);
    job.translucency = translucency;
    std::memset(job.quad_color, 0, sizeof(job.quad_color));

    i32 inset = definition->inset;
    i32 width = rectangle_width(area);
    std::vector<char> shortened;
    if (!(flags & TEXT_WRAP)) {
        shortened.resize(MAXIMUM_TEXT_WORK + 1);
        shorten_text_to_fit(font, text, length, width - inset, shortened.data(), i32(shortened.size()));
        text = shortened.data();
        // The shortened copy ends in a 0 and may differ in size from the caller's length.
        length = -1;
    }
    std::vector<text_line> lines;
    i32 offset_x = offset ? offset->x : 0, offset_y = offset ? offset->y : 0;
    lay_out_lines(font, text, length, width - inset - offset_x, flags & TEXT_WRAP, u16(flags & (TEXT_CENTERED | TEXT_RIGHT | TEXT_SHADOW)), &lines);

    i32 ascent = definition->ascent, descent = definition->descent;
    i32 step = ascent + descent + definition->leading;
    i32 end_x = 0, end_y = 0;
    for (std::size_t n = 0; n < lines.size(); n++) {
        const text_line &line = lines[n];
        // Counted from the bottom, the first line is the lowest and later ones stand above it.
        i32 baseline = flags & TEXT_FROM_BOTTOM ? area->bottom - descent - step * i32(n) : area->top + ascent + step * i32(n);
        // Centring applies to a single line only: a height of 20 with ascent 9 and descent 3
        // leaves 8, so the baseline lies 4 + 9 = 13 below the top.
        if ((flags & TEXT_VERTICALLY_CENTERED) && lines.size() == 1)
            baseline = area->top + ascent + (rectangle_height(area) - (ascent + descent)) / 2;
        baseline += offset_y;
        if ((flags & TEXT_STOP_AT_BOTTOM) && baseline >= area->bottom) break;
        u16 justification = line.justification;
        i32 x;
        if (justification & TEXT_CENTERED) x = area->left + (width - line.width) / 2;
        else if (justification & TEXT_RIGHT) x = area->left - inset - line.width + width;
        else x = area->left + inset;
        if (n == 0) x += offset_x;
        u8 alpha = u8((65535 - translucency) >> 8);
        // The shadow goes first, one pixel right and down, so that the text covers it.
        if ((flags & TEXT_SHADOW) || (justification & TEXT_SHADOW)) {
            rgb_color black = {0, 0, 0, 0};
            set_quad_color(job, &black, alpha);
            draw_line_of_text(job, text, length, line, x + 1, baseline + 1, &black);
        }
        set_quad_color(job, color, alpha);
        draw_line_of_text(job, text, length, line, x, baseline, color);
        end_x = x + line.width - (area->left + inset);
        end_y = baseline - offset_y - (area->top + ascent);
    }
    // Quads still waiting would be lost with the local vector.
    if (opengl) flush_glyph_quads(job);
    if (offset) {
        offset->x = i16(end_x);
        offset->y = i16(end_y);
    }
}

void get_wrapped_text_height(const char *text, i16 font, i32 length, i16 width, i16 *height)
{
    if (!height) return;
    *height = 0;
    const font_definition *definition = get_font(font);
    if (!text || !definition) return;
    std::vector<text_line> lines;
    // Uses the same width as draw_text without an offset, so both find the same lines.
    lay_out_lines(font, text, length, width - definition->inset, true, 0, &lines);
    *height = i16(i32(lines.size()) * get_font_line_height(font));
}
