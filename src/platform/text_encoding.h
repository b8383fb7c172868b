// Characters of the current text encoding: single bytes, or a lead byte and a
// trail byte taken as one character. A '|' and a style letter also step as one
// code, so that style codes are never split.
#pragma once

#include "platform/basic_types.h"

// 0 single-byte (Mac OS Roman); 1 Shift-JIS; 2 EUC; 3, 4, 5 the other double-byte sets.
constexpr i16 TEXT_ENCODING_COUNT = 6;
void set_text_encoding(i16 encoding);  // clamped to 0..5
i16 get_text_encoding();

// Whether the byte at text, followed by the next, starts a two-byte character
// (the encoding table only; a trail byte of 0 never pairs).
bool is_lead_byte(const char *text);
// '|' followed by one of b, c, i, l, p, r, s in either case.
bool is_style_code(const char *text);
constexpr u16 style_code(char letter) { return u16(('|' << 8) | u8(letter)); }

// The character at *position (a double-byte character or style code as one
// 16-bit code, first byte high), advancing the position past it; 0 at the end
// of the text. The limited form treats position >= length as the end and never
// pairs a byte with one at or past the length.
u16 get_next_character(const char *text, i32 *position);
u16 get_next_character_within(const char *text, i32 length, i32 *position);
// Steps back to the start of the character before *position; rescans from the
// start of the text, since a trail byte may look like a lead byte.
void find_previous_character(const char *text, i32 *position);
// Whether the text holds that character (as get_next_character reads it).
bool text_contains_character(u16 code, const char *text);
