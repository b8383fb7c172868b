// Names and four-character codes, case-insensitive comparison, bounded length
// and formatting (texts from the tag files too), and pointer helpers over the
// program's allocator.
#pragma once

#include "platform/basic_types.h"

constexpr i32 FORMAT_STRING_LIMIT = 255;  // format_string's buffer holds 256 bytes

// The fill of a new local tag's subgroup tag ("a" gives 'a   ').
constexpr u8 NEW_TAG_IDENTIFIER_FILL = ' ';
// Up to three words of the name's first 32 characters, lower-cased: "screen
// preferences" gives 'scpr', "big ogre lord" 'biol'. Positions no word fills
// take `fill`: 0xFF where a name looks a tag up, NEW_TAG_IDENTIFIER_FILL for
// the subgroup tag a new local tag takes before collisions.
tag string_to_tag(const char *name, u8 fill = 0xFF);
// Right-justified in four characters; "" for -1. Six rotating buffers per
// thread: the text stays valid until six further calls on the same thread.
const char *tag_to_string(tag code);

// 0 when equal ignoring case within the first 63 characters, else -1 or 1.
i32 compare_strings_case_insensitive(const char *a, const char *b);
// At most maximum; 0 when maximum < 1.
i32 bounded_string_length(const char *string, i32 maximum);
// Copies at most size - 1 bytes of text, cut before a character that would
// not fit whole, and always terminates.
void copy_text_whole_characters(char *out, i32 size, const char *text);

// Formats onto the end of string, whose buffer holds capacity bytes; the
// result is cut to fit and always terminated.
void append_formatted_string(char *string, i32 capacity, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Formats into a 256-byte buffer; a result of 255 characters or more gives
// "string too long" instead.
void format_string(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

// One argument of a text from the tag files: a text for %s or a number for %d.
struct tag_text_argument {
    const char *text;  // NULL for a number
    i32 number;
};

// Formats a text from the tag files, which is never a printf format: only a
// %s or %d that matches the next unused argument takes it; every other '%'
// is written as it stands ("%%" gives one). Always NUL-terminates.
void format_tag_text(char *out, i32 size, const char *format, const tag_text_argument *arguments, i32 count);

// Frees the block when there is one and sets the pointer to NULL.
void dispose_and_clear_pointer(void **pointer);
template <typename T>
inline void dispose_and_clear_pointer(T **pointer)
{
    void *block = *pointer;
    dispose_and_clear_pointer(&block);
    *pointer = nullptr;
}
