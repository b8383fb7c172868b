// Text from UTF-8 into one of the game's 8-bit or double-byte text encodings.
#pragma once

#include "platform/basic_types.h"

// The iconv name of text encoding 0..5 (anything else is taken as 0).
const char *get_text_encoding_name(i16 encoding);

// Converts UTF-8 text into the named encoding, dropping what the encoding
// cannot show (and invalid UTF-8), writing at most out_size - 1 bytes and a 0.
// Returns the bytes written; 0 with "" written when the encoding is unknown.
i32 convert_text_from_utf8(const char *encoding, const char *text, char *out, i32 out_size);
