/*
 * Checks the small text helpers: making tags from names and printing them, comparing and measuring
 * strings, formatting into bounded buffers, and the pointer helpers that free or resize a block.
 * Most tests run a table of inputs through one function. Where a limit matters, the inputs lie
 * just on either side of it. The buffers are heap blocks of the exact size, which lets a memory
 * checker see a single byte too many.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "foundation/system.h"

namespace {

TEST(Strings, StringToTagUsesUpToThreeWords)
{
    // The first word fills up to four positions, the second overwrites from position 2 and the
    // third overwrites position 3. \"ab:cd;ef\" goes ab, then abcd, then abce. Letters are
    // lowered, and positions no word reaches keep the fill byte 0xFF. In the last two rows x is
    // character 32 and still counts, then character 33 and does not.
    struct { const char *name; tag expected; } cases[] = {
        {"game", 'game'},
        {"screen preferences", 'scpr'},
        {"Screen Preferences", 'scpr'},
        {"a", make_tag('a', '\xFF', '\xFF', '\xFF')},
        {"", 0xFFFFFFFFu},
        {"one two three", 'ontt'},     // the third word overwrites position 3
        {"one two three four", 'ontt'},
        {"a b c", make_tag('a', '\xFF', 'b', 'c')},
        {"  (x)--y", make_tag('x', '\xFF', 'y', '\xFF')},
        {"ab:cd;ef", 'abce'},
        {"MESH\tdecal", 'mede'},
        // Only the first 32 characters count.
        {"abcdefghijklmnopqrstuvwxyzabcd x", 'abxd'},
        {"abcdefghijklmnopqrstuvwxyzabcde x", 'abcd'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(string_to_tag(c.name), c.expected) << '"' << c.name << '"';

    // A new local tag's subgroup tag: the same words over spaces.
    struct { const char *name; tag expected; } new_tag_cases[] = {
        {"big ogre lord", 'biol'},
        {"Game", 'game'},
        {"a", 'a   '},
        {"a b c", 'a bc'},
        {"", '    '},
        {nullptr, '    '},
    };
    for (const auto &c : new_tag_cases)
        EXPECT_EQ(string_to_tag(c.name, NEW_TAG_IDENTIFIER_FILL), c.expected) << (c.name ? c.name : "NULL");
}

TEST(Strings, TagToString)
{
    // The text ends at the first zero byte and is padded on the left to four characters, so a, b,
    // 0, d prints as two spaces and ab. The tag with all bits set prints as nothing.
    EXPECT_STREQ(tag_to_string('mesh'), "mesh");
    EXPECT_STREQ(tag_to_string(0xFFFFFFFFu), "");
    EXPECT_STREQ(tag_to_string(make_tag('a', 0, 0, 0)), "   a");  // as "%4.4s" prints it
    EXPECT_STREQ(tag_to_string(make_tag('a', 'b', 0, 'd')), "  ab");
    EXPECT_STREQ(tag_to_string(0), "    ");
}

TEST(Strings, TagTextsSurviveFiveFurtherCallsPerThread)
{
    // The returned pointer refers to a buffer that is reused, so it holds its text only for a
    // limited number of calls. With five others in between, the sixth further call lands on the
    // same address.
    const char *first = tag_to_string('abcd');
    const tag others[] = {'efgh', 'ijkl', 'mnop', 'qrst', 'uvwx'};
    for (tag t : others)
        tag_to_string(t);
    // The timer thread's texts live in its own buffers.
    std::thread([] {
        for (i32 i = 0; i < 20; i++)
            tag_to_string('zzzz');
    }).join();
    EXPECT_STREQ(first, "abcd");
    EXPECT_EQ(tag_to_string('yyyy'), first);  // the sixth further call reuses it
    EXPECT_STREQ(first, "yyyy");
}

TEST(Strings, CaseInsensitiveComparison)
{
    const std::string a63(63, 'a'), upper63(63, 'A');
    // The result is exactly -1, 0 or 1. In the last row the strings differ at character 63, the
    // last one compared, so b against a still counts.
    struct { std::string a, b; i32 expected; } cases[] = {
        {"Mesh", "MESH", 0},
        {"abc", "abd", -1},
        {"b", "A", 1},
        {"", "", 0},
        {"", "x", -1},
        {"Zebra", "apple", 1},
        // Only 63 characters are compared.
        {a63 + "x", upper63 + "y", 0},
        {std::string(62, 'a') + "b", upper63, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compare_strings_case_insensitive(c.a.c_str(), c.b.c_str()), c.expected) << c.a << " / " << c.b;
}

TEST(Strings, BoundedLength)
{
    EXPECT_EQ(bounded_string_length("hello", 3), 3);
    EXPECT_EQ(bounded_string_length("hello", 10), 5);
    EXPECT_EQ(bounded_string_length("hello", 0), 0);
    // A negative maximum counts as 0.
    EXPECT_EQ(bounded_string_length("hello", -1), 0);
    // Never reads past the maximum, terminator or not.
    auto unterminated = std::make_unique<char[]>(4);
    std::memcpy(unterminated.get(), "abcd", 4);
    EXPECT_EQ(bounded_string_length(unterminated.get(), 4), 4);
}

// The buffer is exactly 256 bytes on the heap, so any overrun trips the
// address sanitizer.
TEST(Strings, FormatStringNeverOverruns)
{
    auto buffer = std::make_unique<char[]>(256);
    const std::string long_argument(300, 'x');
    format_string(buffer.get(), "%s", long_argument.c_str());
    EXPECT_STREQ(buffer.get(), "string too long");

    // 254 characters is the longest result accepted; one more gives the fixed message in place of
    // a cut text.
    const std::string s254(254, 'y');
    format_string(buffer.get(), "%s", s254.c_str());
    EXPECT_EQ(std::string(buffer.get()), s254);
    format_string(buffer.get(), "%s!", s254.c_str());
    EXPECT_STREQ(buffer.get(), "string too long");

    // Conversions other than %s can be longer than one character.
    format_string(buffer.get(), "%300d", 5);
    EXPECT_STREQ(buffer.get(), "string too long");
    // 250 + 5 digits makes 255, one too many; the 249 below gives 254 and fits.
    format_string(buffer.get(), "%s%d", std::string(250, 'z').c_str(), 12345);
    EXPECT_STREQ(buffer.get(), "string too long");
    format_string(buffer.get(), "%s%d", std::string(249, 'z').c_str(), 12345);
    EXPECT_EQ(std::strlen(buffer.get()), 254u);

    format_string(buffer.get(), "%d%% of '%s'", 42, "mesh");
    EXPECT_STREQ(buffer.get(), "42% of 'mesh'");
}

TEST(Strings, AppendFormattedStringTruncatesAtCapacity)
{
    auto buffer = std::make_unique<char[]>(8);
    std::strcpy(buffer.get(), "abc");
    // The capacity covers the terminator, so after abc there is room for defg only. Text that does
    // not fit is cut here, where format_string replaces the whole result.
    append_formatted_string(buffer.get(), 8, "%s", "defghij");
    EXPECT_STREQ(buffer.get(), "abcdefg");
    append_formatted_string(buffer.get(), 8, "%d", 1);  // already full
    EXPECT_STREQ(buffer.get(), "abcdefg");

    std::strcpy(buffer.get(), "n=");
    append_formatted_string(buffer.get(), 8, "%d", 12);
    EXPECT_STREQ(buffer.get(), "n=12");

    // A buffer without a terminator is cut at its last byte.
    std::memcpy(buffer.get(), "12345678", 8);
    append_formatted_string(buffer.get(), 8, "%s", "x");
    EXPECT_STREQ(buffer.get(), "1234567");
}

TEST(Strings, DisposeAndClearPointer)
{
    char *block = static_cast<char *>(allocate_pointer(16));
    ASSERT_NE(block, nullptr);
    // Takes the address of the pointer so that it can null it, which makes a second call harmless.
    dispose_and_clear_pointer(&block);
    EXPECT_EQ(block, nullptr);
    dispose_and_clear_pointer(&block);  // nothing to free
    EXPECT_EQ(block, nullptr);

    void *untyped = allocate_pointer(4);
    dispose_and_clear_pointer(&untyped);
    EXPECT_EQ(untyped, nullptr);
}

TEST(Strings, ResizePointerCases)
{
    EXPECT_EQ(resize_pointer(nullptr, 0), nullptr);  // nothing asked, nothing made
    void *block = resize_pointer(nullptr, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(resize_pointer(block, 16), block);
    // The block may move, so the old pointer must be replaced by the result.
    block = resize_pointer(block, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(get_pointer_size(block), 32u);
    EXPECT_EQ(resize_pointer(block, 0), nullptr);  // freed
}

}  // namespace

TEST(tag_texts, only_matching_conversions_take_arguments)
{
    // An argument with a null text is a number. The first text holds %d itself, to show that
    // inserted text is not scanned for conversions again.
    const tag_text_argument text_and_number[] = {{"x%dy", 0}, {nullptr, -42}};
    struct {
        const char *format;
        const char *expected;
    } cases[] = {
        {"%s=%d", "x%dy=-42"},
        {"%d %s", "%d x%dy"},          // a number where a text is due is no match
        {"%s %s %d", "x%dy %s -42"},   // the second %s may not take the number
        {"100%% %", "100% %"},
        {"%n%p%08x%", "%n%p%08x%"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[64];
        format_tag_text(out, sizeof(out), c.format, text_and_number, 2);
        EXPECT_STREQ(out, c.expected) << c.format;
    }
    // Room for the four characters of the first argument and the terminator; the rest of the
    // format is dropped.
    char small[5];
    format_tag_text(small, sizeof(small), "%s and more", text_and_number, 2);
    EXPECT_STREQ(small, "x%dy");
}
