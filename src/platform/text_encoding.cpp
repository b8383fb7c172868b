/*
 * Splits text into characters under one shared encoding number, so the same bytes can step
 * differently after set_text_encoding. Walking and searching both go through
 * get_next_character_within, which tests for a style code first, then for a lead and trail pair,
 * and else takes one byte. Positions are byte offsets and must fall on a character's start to be
 * read rightly.
 */
#include "platform/text_encoding.h"

static i16 current_encoding = 0;

void set_text_encoding(i16 encoding)
{
    current_encoding = encoding < 0 ? i16(0) : encoding >= TEXT_ENCODING_COUNT ? i16(TEXT_ENCODING_COUNT - 1) : encoding;
}

i16 get_text_encoding() { return current_encoding; }

static bool in(u8 b, u8 low, u8 high) { return b >= low && b <= high; }

static bool pairs(i16 encoding, u8 lead, u8 trail)
{
    switch (encoding) {
    // Trail bytes overlap plain ASCII: 131 followed by 92, a backslash, is one character here. 127
    // lies inside the trail range but never pairs.
    case 1: return (in(lead, 129, 159) || in(lead, 224, 254)) && in(trail, 64, 252) && trail != 127;
    case 2: return in(lead, 161, 254) && in(trail, 161, 254);
    case 3: return in(lead, 129, 254) && (in(trail, 64, 126) || in(trail, 161, 254));
    case 4: return in(lead, 129, 254) && (in(trail, 65, 90) || in(trail, 97, 122) || in(trail, 129, 254));
    case 5:
        return (in(lead, 132, 211) || in(lead, 216, 222) || in(lead, 224, 249)) &&
            (in(trail, 65, 126) || in(trail, 129, 254));
    default: return false;
    }
}

bool is_lead_byte(const char *text)
{
    const u8 *bytes = reinterpret_cast<const u8 *>(text);
    return bytes[0] != 0 && pairs(current_encoding, bytes[0], bytes[1]);
}

static bool is_style_letter(u8 letter)
{
    // Setting bit 0x20 folds capitals onto small letters: 'B' is 0x42 and becomes 0x62, 'b'.
    switch (letter | 0x20) {
    case 'b': case 'c': case 'i': case 'l': case 'p': case 'r': case 's': return true;
    default: return false;
    }
}

bool is_style_code(const char *text) { return text[0] == '|' && is_style_letter(u8(text[1])); }

u16 get_next_character_within(const char *text, i32 length, i32 *position)
{
    const u8 *bytes = reinterpret_cast<const u8 *>(text);
    i32 at = *position;
    if (at < 0 || (length >= 0 && at >= length) || bytes[at] == 0) return 0;
    bool second_in_range = length < 0 || at + 1 < length;
    if (second_in_range && (is_style_code(text + at) || is_lead_byte(text + at))) {
        *position = at + 2;
        return u16((bytes[at] << 8) | bytes[at + 1]);
    }
    *position = at + 1;
    return bytes[at];
}

u16 get_next_character(const char *text, i32 *position) { return get_next_character_within(text, -1, position); }

void find_previous_character(const char *text, i32 *position)
{
    i32 target = *position, at = 0, previous = 0;
    // A position inside a pair gives that pair's start; 0 stays 0.
    while (at < target) {
        previous = at;
        if (!get_next_character(text, &at)) break;
    }
    *position = previous;
}

bool text_contains_character(u16 code, const char *text)
{
    if (!text) return false;
    i32 position = 0;
    // The end of the text reads as 0, so a code of 0 is never found.
    while (u16 character = get_next_character(text, &position)) {
        if (character == code) return true;
    }
    return false;
}
