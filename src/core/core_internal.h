// What the game core's modules share among themselves.
#pragma once

#include "foundation/basic_types.h"

// One argument of a text from the tag files: a text for %s or a number for %d.
struct tag_text_argument {
    const char *text;  // NULL for a number
    i32 number;
};

// Formats a text from the tag files, which is never a printf format: only a
// %s or %d that matches the next unused argument takes it; every other '%'
// is written as it stands ("%%" gives one). Always NUL-terminates.
void format_tag_text(char *out, i32 size, const char *format, const tag_text_argument *arguments, i32 count);

struct recording_globals;
// The recorder's globals for the saved games and the playback queries.
recording_globals *recording_globals_block();
