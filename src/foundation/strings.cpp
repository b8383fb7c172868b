/*
 * String helpers that work on plain character buffers: tag codes made from names and printed back,
 * comparison, bounded appending and formatting. Case is changed for ASCII letters only, by one
 * shared function, so codes and comparisons do not depend on the locale. Functions that are given
 * a buffer size cut the text to fit and always end it with a NUL; format_string takes no size and
 * relies on a fixed limit instead.
 */
#include "foundation/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/system.h"
#include "platform/text_encoding.h"

// Locale-independent, so every machine derives the same codes.
static char lower_case(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

static bool is_word_separator(char c)
{
    // The NUL is ruled out first because strchr would find it as the end of the separator list.
    return c != 0 && std::strchr(" \t\n()[]{}?!:;-", c) != nullptr;
}

// Makes a four-character code from the first words of a name: the first word starts at byte 0, the
// second at byte 2, the third at byte 3, each overwriting what an earlier one left there. "Red
// blue green" goes from "red" and a fill byte to "rebl" and then "rebg"; "sound" alone gives
// "soun". Different names can give the same code.
tag string_to_tag(const char *name, u8 fill)
{
    constexpr i32 MAXIMUM_NAME_CHARACTERS = 32;
    char copy[MAXIMUM_NAME_CHARACTERS + 1];
    i32 length = 0;
    if (!name) name = "";
    // Only the first 32 characters count; NULL is treated as an empty name, which gives four fill
    // bytes.
    while (length < MAXIMUM_NAME_CHARACTERS && name[length]) {
        copy[length] = lower_case(name[length]);
        length++;
    }
    copy[length] = 0;

    u8 bytes[4] = {fill, fill, fill, fill};
    i32 position = 0;
    i32 i = 0;
    while (position <= 3) {
        while (i < length && is_word_separator(copy[i]))
            i++;
        if (i >= length)
            break;
        i32 word_start = i;
        while (i < length && !is_word_separator(copy[i]))
            i++;
        i32 word_length = i - word_start;
        i32 room = 4 - position;
        std::memcpy(bytes + position, copy + word_start, word_length < room ? word_length : room);
        position++;
        // Skips byte 1, so the first word keeps two places: its second letter, or a fill byte when
        // it has only one.
        if (position < 2)
            position = 2;
    }
    return make_tag(char(bytes[0]), char(bytes[1]), char(bytes[2]), char(bytes[3]));
}

// The text lies in one of six buffers that each thread uses in turn, so several results can be
// used in one message. The sixth later call on the same thread overwrites it; copy it to keep it
// longer.
const char *tag_to_string(tag code)
{
    constexpr i32 NUMBER_OF_BUFFERS = 6;
    thread_local char buffers[NUMBER_OF_BUFFERS][5];
    thread_local i32 next_buffer = 0;

    next_buffer = (next_buffer + 1) % NUMBER_OF_BUFFERS;
    char *text = buffers[next_buffer];
    if (code == NONE_TAG) {
        text[0] = 0;
        return text;
    }
    // As "%4.4s" prints the four bytes: up to the first NUL, padded on the left.
    char characters[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    i32 length = 0;
    while (length < 4 && characters[length])
        length++;
    // A code of 'a', 'b' and two NUL bytes becomes two spaces and "ab".
    i32 padding = 4 - length;
    std::memset(text, ' ', padding);
    std::memcpy(text + padding, characters, length);
    text[4] = 0;
    return text;
}

// Gives -1, 0 or 1. Strings that agree in their first 63 characters, apart from case, count as
// equal whatever follows. Neither may be NULL.
i32 compare_strings_case_insensitive(const char *a, const char *b)
{
    if (std::strcmp(a, b) == 0)
        return 0;
    constexpr i32 COMPARED_CHARACTERS = 63;
    char lower_a[COMPARED_CHARACTERS + 1], lower_b[COMPARED_CHARACTERS + 1];
    i32 i;
    for (i = 0; i < COMPARED_CHARACTERS && a[i]; i++)
        lower_a[i] = lower_case(a[i]);
    lower_a[i] = 0;
    for (i = 0; i < COMPARED_CHARACTERS && b[i]; i++)
        lower_b[i] = lower_case(b[i]);
    lower_b[i] = 0;
    i32 result = std::strcmp(lower_a, lower_b);
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

i32 bounded_string_length(const char *string, i32 maximum)
{
    // Reads at most maximum bytes, so the string need not have a terminator.
    if (maximum < 1)
        return 0;
    i32 length = 0;
    while (length < maximum && string[length])
        length++;
    return length;
}

void append_formatted_string(char *string, i32 capacity, const char *format, ...)
{
    if (capacity < 1)
        return;
    i32 length = bounded_string_length(string, capacity);
    if (length >= capacity) {
        // No terminator inside the buffer: cut it at the last byte.
        string[capacity - 1] = 0;
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    // The remaining size includes the NUL: with a capacity of 8 and "abcde" in the buffer, 3 bytes
    // remain and at most two characters are added.
    std::vsnprintf(string + length, std::size_t(capacity - length), format, arguments);
    va_end(arguments);
}

// The buffer must have room for FORMAT_STRING_LIMIT bytes and for the replacement message. The
// text is built in a local array first, so the buffer may itself be one of the arguments.
void format_string(char *buffer, const char *format, ...)
{
    char result[FORMAT_STRING_LIMIT + 1];
    va_list arguments;
    va_start(arguments, format);
    i32 length = std::vsnprintf(result, sizeof(result), format, arguments);
    va_end(arguments);
    if (length < 0 || length >= FORMAT_STRING_LIMIT)
        std::strcpy(buffer, "string too long");
    else
        std::memcpy(buffer, result, std::size_t(length) + 1);
}

void dispose_and_clear_pointer(void **pointer)
{
    if (*pointer)
        dispose_pointer(*pointer);
    *pointer = nullptr;
}

// Knows only %s, %d and %%, and checks each against the kind of the next argument; an argument
// with a text is a string, one without is a number. The format can therefore never read an
// argument that is not there.
void format_tag_text(char *out, i32 size, const char *format, const tag_text_argument *arguments, i32 count)
{
    if (!out || size <= 0) return;
    i32 used = 0;
    auto put = [&](char c) {
        // Characters past the end are dropped, which leaves the last byte for the NUL.
        if (used < size - 1) out[used++] = c;
    };
    i32 next = 0;
    for (const char *at = format ? format : ""; *at; at++) {
        if (*at != '%') {
            put(*at);
            continue;
        }
        char conversion = at[1];
        if (conversion == '%') {
            put('%');
            at++;
        } else if (next < count && conversion == 's' && arguments[next].text) {
            for (const char *text = arguments[next].text; *text; text++) put(*text);
            next++;
            at++;
        } else if (next < count && conversion == 'd' && !arguments[next].text) {
            char digits[16];
            // In 64 bits even -2147483648 can be negated.
            i64 value = arguments[next].number;
            bool negative = value < 0;
            if (negative) value = -value;
            i32 n = 0;
            // Runs at least once, so that 0 prints as "0". The digits come out lowest first and
            // are put in reverse.
            do {
                digits[n++] = char('0' + value % 10);
                value /= 10;
            } while (value);
            if (negative) put('-');
            while (n) put(digits[--n]);
            next++;
            at++;
        } else {
            // An unknown or mismatched conversion is shown as it stands: the next round puts its
            // letter as plain text, and the argument stays for a later conversion.
            put('%');
        }
    }
    out[used] = 0;
}

void copy_text_whole_characters(char *out, i32 size, const char *text)
{
    if (!out || size <= 0) return;
    i32 end = 0;
    if (text) {
        // Measured up to size, not size - 1, so that a two-byte character across the last byte is
        // seen whole. With a size of 4 and two such characters, the second would end at 4, past 3,
        // and only the first is copied.
        i32 length = bounded_string_length(text, size);
        // A character that would need the last byte, or go past it, is left out whole.
        i32 position = 0;
        while (position < length) {
            i32 next = position;
            if (!get_next_character_within(text, length, &next) || next > size - 1) break;
            position = next;
        }
        end = position;
        std::memcpy(out, text, std::size_t(end));
    }
    out[end] = 0;
}
