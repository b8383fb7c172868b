/*
 * Checks the conversion of UTF-8 text into a named encoding by two results: the byte count
 * returned and the terminated string left in the caller's buffer. The cases cover text that fits,
 * a buffer that fills up, and the names that the encoding numbers map to.
 */
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

TEST(text_conversion, utf8_becomes_the_game_encoding_and_what_it_lacks_is_dropped)
{
    struct conversion_case {
        const char *encoding;
        const char *text;
        std::string expected;
    };
    const conversion_case cases[] = {
        {"WINDOWS-1252", "plain", "plain"},
        {"WINDOWS-1252", "d\xc3\xa9j\xc3\xa0 vu", "d\xe9j\xe0 vu"},
        // A character the encoding lacks goes, its neighbours stay.
        {"WINDOWS-1252", "a\xe6\x97\xa5z", "az"},
        // Broken UTF-8: a stray continuation byte and a cut character.
        {"WINDOWS-1252", "a\x80z\xc3", "az"},
        {"CP932", "\xe6\x97\xa5", "\x93\xfa"},
        {"NO-SUCH-ENCODING", "text", ""},
    };
    for (const conversion_case &c : cases) {
        char out[64];
        // The count leaves out the terminator: "a", a Japanese character and "z" give "az" and 2.
        // An unknown encoding must still write an empty string, because out starts uninitialised.
        const i32 n = convert_text_from_utf8(c.encoding, c.text, out, i32(sizeof(out)));
        EXPECT_EQ(std::string(out), c.expected) << c.encoding << " " << c.text;
        EXPECT_EQ(n, i32(c.expected.size()));
    }
}

TEST(text_conversion, output_stops_at_the_buffer_without_splitting_a_character)
{
    // One byte goes to the terminator, so three letters fit.
    char out[4];
    EXPECT_EQ(convert_text_from_utf8("WINDOWS-1252", "abcdef", out, i32(sizeof(out))), 3);
    EXPECT_STREQ(out, "abc");
    // Two double-byte characters need four bytes: only the first fits.
    EXPECT_EQ(convert_text_from_utf8("CP932", "\xe6\x97\xa5\xe6\x97\xa5", out, i32(sizeof(out))), 2);
    EXPECT_STREQ(out, "\x93\xfa");
    EXPECT_EQ(convert_text_from_utf8("CP932", "x", out, 0), 0);
}

TEST(text_conversion, each_text_encoding_has_a_converter)
{
    // A name without a converter would give 0, as the unknown name does above.
    for (i16 encoding = -1; encoding <= 6; encoding++) {
        char out[8];
        EXPECT_EQ(convert_text_from_utf8(get_text_encoding_name(encoding), "ok", out, i32(sizeof(out))), 2) << encoding;
    }
}
