// Characters of the current text encoding: single bytes, or a lead byte and a
// trail byte taken as one character.
#pragma once

#include "foundation/basic_types.h"

// The character at *position (a double-byte character as one 16-bit code,
// lead byte high), advancing the position past it; 0 at the end of the text.
u16 get_next_character(const char *text, i32 *position);
// Whether the byte at text starts a two-byte character.
bool is_lead_byte(const char *text);
