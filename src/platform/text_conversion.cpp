#include "platform/text_conversion.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

const char *get_text_encoding_name(i16 encoding)
{
    // Encodings 1..5 lead with the bytes of Japanese, simplified Chinese,
    // traditional Chinese, Korean and Korean Johab double-byte characters.
    static const char *const names[] = {"WINDOWS-1252", "CP932", "CP936", "CP950", "CP949", "JOHAB"};
    return encoding >= 1 && encoding <= 5 ? names[encoding] : names[0];
}

// The byte length of the UTF-8 character that starts with this byte (1 for a
// stray continuation or invalid byte, so that it is skipped alone).
static size_t utf8_length(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

i32 convert_text_from_utf8(const char *encoding, const char *text, char *out, i32 out_size)
{
    if (!out || out_size <= 0) return 0;
    out[0] = 0;
    if (!encoding || !text) return 0;
    iconv_t converter = iconv_open(encoding, "UTF-8");
    if (converter == iconv_t(-1)) return 0;
    char *in = const_cast<char *>(text);
    size_t in_left = std::strlen(text);
    char *to = out;
    size_t to_left = size_t(out_size - 1);
    while (in_left > 0 && to_left > 0) {
        if (iconv(converter, &in, &in_left, &to, &to_left) != size_t(-1)) break;
        if (errno == E2BIG) break;
        // A character the encoding lacks, or a broken one: drop it and go on.
        size_t skip = utf8_length(static_cast<unsigned char>(*in));
        if (skip > in_left) skip = in_left;
        in += skip;
        in_left -= skip;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    // Close any shift state the encoding keeps, where room is left.
    iconv(converter, nullptr, nullptr, &to, &to_left);
    iconv_close(converter);
    *to = 0;
    return i32(to - out);
}
