/*
 * Builds font tags from real typefaces, mounts them in a temporary folder and checks what loading,
 * measuring, shortening, drawing and caching make of them. The FontsTest fixture brings the
 * subsystems up in a fixed order after mounting and takes them down before the folder goes;
 * TextDrawingTest adds a 16-bit bitmap and reads its pixels back. Expected positions and widths
 * are worked out from the loaded records, not written as fixed numbers. The text encoding is
 * global: the mounted settings list or set_text_encoding decides how bytes pair up into
 * characters.
 */
#include "dialogs/fonts.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"
#include "platform/text_encoding.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "kit/data_kinds.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes the source text kit_build_font_text reads. `styles` lists the tags of the variant fonts
// in slot order, with "-" for an empty slot.
std::string dejavu(const char *face, const char *styles)
{
    return std::string("face dejavu/") + face + "\npixels 12\nleading 2\nstyles " + styles +
        "\nencoding mac-roman\ncodes 32-126 128-254\n";
}

std::vector<u8> build_font(const std::string &source)
{
    // EXPECT is used because ASSERT cannot return from a function with a result; a failed build is
    // reported and whatever `data` holds is still returned.
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_font_text(source, &data, &problem)) << problem;
    return data;
}

// Patches one big-endian field of a stored font.
void put_be(std::vector<u8> &data, std::size_t at, u32 value, i32 bytes)
{
    // Highest byte first: 30000 is 0x7530, so two bytes are stored as 0x75, 0x30.
    for (i32 i = 0; i < bytes; i++) data[at + std::size_t(i)] = u8(value >> (8 * (bytes - 1 - i)));
}

class FontsTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;
    // Stays NONE until mount_dejavu or the test itself looks a font up; mount alone does not set
    // it. advance() depends on it.
    i16 sans = NONE;

    // Takes the tags by value because it may append the settings list to them. With empty settings
    // no list is written at all.
    void mount(std::vector<kit_tag> tags, const std::string &settings)
    {
        folder = std::make_unique<temporary_tag_folder>("kest-fonts");
        if (!settings.empty()) tags.push_back(make_kit_text_tag('stli', "text settings", settings, 'in#1'));
        std::string error;
        // An ASSERT in a helper leaves just the helper, not the test that called it. That is why
        // callers check the font index again after mounting.
        ASSERT_TRUE(folder->write_local(tags, &error)) << error;
        ASSERT_TRUE(folder->mount());
        // The folder must be mounted before any of this. The string lists are readied for the map
        // ahead of the fonts, because the settings list carries values that text handling needs,
        // such as the encoding that DoubleByteFontInEncodingOne finds set to 1.
        initialize_definitions();
        initialize_shapes();
        initialize_string_lists();
        initialize_fonts();
        initialize_string_lists_for_new_map();
        initialize_fonts_for_new_map();
        // Drops errors left by the setup, so that an error a test finds pending comes from its own
        // calls.
        clear_error();
    }

    // The first line of the settings is the encoding, here 0, where each byte is a character of
    // its own.
    void mount_dejavu(const std::string &settings = "0\n...\n.\n \n\n\n")
    {
        // The plain font names its variants by tag: italic goes to style slot 0 and bold to slot
        // 1. The variants name none themselves.
        mount({make_kit_tag('font', "sans 12", build_font(dejavu("DejaVuSans.ttf", "k3i1 k3b1")), 'k3s1'),
                  make_kit_tag('font', "sans 12 italic", build_font(dejavu("DejaVuSans-Oblique.ttf", "- -")), 'k3i1'),
                  make_kit_tag('font', "sans 12 bold", build_font(dejavu("DejaVuSans-Bold.ttf", "- -")), 'k3b1')},
            settings);
        sans = get_font_index('k3s1');
        ASSERT_NE(sans, NONE);
    }

    void TearDown() override
    {
        // The fonts go first and the folder last, so the files outlive everything that was loaded
        // from them.
        dispose_fonts();
        dispose_string_lists();
        dispose_shapes();
        folder.reset();
    }

    i32 advance(u16 code, i16 style = -1)
    {
        const font_character *record = get_character_record(sans, style, code);
        // A missing character counts as 0, so expected sums built from it come out too small
        // instead of crashing.
        return record ? record->advance : 0;
    }
};

TEST_F(FontsTest, LoadsRecordsStylesAndMetrics)
{
    mount_dejavu();
    const font_definition *font = get_font(sans);
    ASSERT_NE(font, nullptr);
    EXPECT_GT(font->ascent, 8);
    EXPECT_GT(font->descent, 1);
    // Whole-number division: a line height of 14 would give an inset of 2.
    EXPECT_EQ(font->inset, (font->ascent + font->descent) / 5);
    EXPECT_EQ(get_font_line_height(sans), font->ascent + font->descent);
    EXPECT_NE(font->style_fonts[0], NONE);
    EXPECT_NE(font->style_fonts[1], NONE);
    EXPECT_EQ(font->style_fonts[2], NONE);

    const font_character *a = get_character_record(sans, -1, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->code, 'A');
    // -1 means that the glyph is not in the atlas; caching it is what assigns a slot.
    EXPECT_EQ(a->cache_slot, -1);
    EXPECT_GT(a->width, 4);
    EXPECT_GT(a->origin_y, 6);
    // Solid and empty pixels both appear in a capital.
    const u8 *pixels = font_character_pixels(a);
    bool solid = false, empty = false;
    // Glyph pixels run backwards from the usual: 255 is empty and low values are ink, so below 40
    // counts as solid.
    for (i32 i = 0; i < a->width * a->height; i++) solid |= pixels[i] < 40, empty |= pixels[i] == 255;
    EXPECT_TRUE(solid && empty);
    // The curly quotes of Mac OS Roman.
    EXPECT_NE(get_character_record(sans, -1, 0xD2), nullptr);
    // Bold is wider; a style without a variant is the base font.
    EXPECT_GT(advance('m', 1), advance('m'));
    // Compares pointers, so the fallback must hand out the base font's own record, not a copy.
    EXPECT_EQ(get_character_record(sans, 3, 'A'), a);
    EXPECT_EQ(get_font_index('none'), NONE);
    EXPECT_EQ(get_font(NONE), nullptr);
}

TEST_F(FontsTest, WidthsWithStyleCodesAndTheBuiltInSpace)
{
    std::string source = "face dejavu/DejaVuSans.ttf\npixels 12\nencoding mac-roman\ncodes 33-126\n";
    mount({make_kit_tag('font', "no space", build_font(source), 'nosp')}, "");
    sans = get_font_index('nosp');
    ASSERT_NE(sans, NONE);
    // The codes start at 33, so this font has no space and the built-in one of 4 pixels is
    // measured instead.
    EXPECT_EQ(get_text_width(sans, -1, "a a"), 2 * advance('a') + 4);
    EXPECT_EQ(get_text_width(sans, -1, "|ba|pa"), 2 * advance('a'));   // no bold variant: the base font
    // "|q" is no style code, so the bar is measured as an ordinary character together with the
    // 'q'.
    EXPECT_EQ(get_text_width(sans, -1, "|qa"), advance('|') + advance('q') + advance('a'));
    // The second argument is a length in bytes, not a style as in get_character_record: 2 measures
    // the first two letters, and -1 runs to the end of the text.
    EXPECT_EQ(get_text_width(sans, 2, "aaaa"), 2 * advance('a'));
    EXPECT_EQ(get_text_width(NONE, -1, "aaaa"), 0);
}

TEST_F(FontsTest, StyleCodesPickVariants)
{
    mount_dejavu();
    // The codes add no width of their own: two bold letters, then one plain one. The next line
    // shows that "|P" returns to plain just as "|p" does.
    EXPECT_EQ(get_text_width(sans, -1, "|bmm|pm"), 2 * advance('m', 1) + advance('m'));
    EXPECT_EQ(get_text_width(sans, -1, "|imm|Pm"), 2 * advance('m', 0) + advance('m'));
}

TEST_F(FontsTest, RefusesRecordsThatDoNotFit)
{
    std::vector<u8> good = build_font(dejavu("DejaVuSans.ttf", "- -"));
    // A count past the records: the walk stops at the end, earlier records kept.
    std::vector<u8> long_count = good;
    // The 4 bytes at offset 12 hold the record count.
    put_be(long_count, 12, 100000, 4);
    // A glyph of width 30000 in the third record.
    std::vector<u8> wide = good;
    // Records start at offset 64 and vary in length, so the third is reached by sizing the first
    // two. Each begins with its code, with the width at +4 and the height at +6, all big-endian.
    std::size_t third = 64;
    for (i32 n = 0; n < 2; n++) {
        i32 w = (wide[third + 4] << 8) | wide[third + 5], h = (wide[third + 6] << 8) | wide[third + 7];
        third += std::size_t(font_character_size(w, h));
    }
    // Read from the data before the width is spoilt, so the test can later ask for exactly the
    // record that must be missing.
    u16 third_code = u16((wide[third] << 8) | wide[third + 1]);
    put_be(wide, third + 4, 30000, 2);
    // A size past the tag's end.
    std::vector<u8> big_size = good;
    // The 4 bytes at offset 20 hold the size of the font's data.
    put_be(big_size, 20, 0x7FFFFFF0, 4);
    mount({make_kit_tag('font', "long count", long_count, 'lcnt'), make_kit_tag('font', "wide", wide, 'wide'),
              make_kit_tag('font', "big size", big_size, 'bigs')},
        "");
    i16 a = get_font_index('lcnt');
    ASSERT_NE(a, NONE);
    // get_font_index is what loads the font, so the error is pending after this call and not after
    // the mount. The font still gets an index and stays usable for the records before the fault.
    EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
    EXPECT_NE(get_character_record(a, -1, '~'), nullptr);
    clear_error();
    i16 b = get_font_index('wide');
    ASSERT_NE(b, NONE);
    EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
    EXPECT_NE(get_character_record(b, -1, ' '), nullptr);
    // The walk stops at the oversized record, so the space ahead of it is found while the third
    // one is not.
    EXPECT_EQ(get_character_record(b, -1, third_code), nullptr);
    clear_error();
    i16 c = get_font_index('bigs');
    // A size that cannot be read fails earlier and with another error kind than a bad record; no
    // record is kept, and measuring gives 0.
    EXPECT_EQ(get_pending_error_kind(), error_file_read);
    EXPECT_EQ(get_character_record(c, -1, 'A'), nullptr);
    EXPECT_EQ(get_text_width(c, -1, "AAA"), 0);
}

// ---- encodings

TEST(TextEncoding, LeadBytesByEncoding)
{
    // `first_length` is how many bytes the first step takes. A lead byte counts as two only with a
    // valid trail byte after it: in encoding 1, 82 A0 is one character, but 82 7F and a lone 82
    // step by one byte. A style code such as "|b" is stepped over whole, while "|q" is just a bar.
    const struct {
        i16 encoding;
        const char *text;
        i32 first_length;
    } cases[] = {
        {0, "\x82\xA0", 1}, {1, "\x82\xA0", 2}, {1, "\x82\x7F", 1}, {1, "\xA0\xA0", 1}, {1, "\xE0\x40", 2},
        {2, "\xA1\xA1", 2}, {2, "\xA1\x41", 1}, {3, "\x81\x40", 2}, {3, "\x81\x80", 1}, {4, "\x81\x41", 2},
        {4, "\x81\x5B", 1}, {5, "\x84\x41", 2}, {5, "\xD4\x41", 1}, {1, "\x82", 1}, {1, "|b", 2}, {0, "|q", 1},
        {0, "|R", 2},
    };
    for (const auto &c : cases) {
        set_text_encoding(c.encoding);
        i32 position = 0;
        EXPECT_NE(get_next_character(c.text, &position), 0);
        EXPECT_EQ(position, c.first_length) << c.encoding << " " << c.text;
    }
    // Numbers past the last encoding are lowered to 5.
    set_text_encoding(9);
    EXPECT_EQ(get_text_encoding(), 5);
    set_text_encoding(0);
}

TEST(TextEncoding, LengthsAndSteppingBack)
{
    set_text_encoding(1);
    // A lead byte last within the length is one byte.
    i32 position = 0;
    EXPECT_EQ(get_next_character_within("\x82\xA0", 1, &position), 0x82);
    EXPECT_EQ(position, 1);
    // The position already stands at the given length, so 0 reports the end although another byte
    // follows in memory.
    EXPECT_EQ(get_next_character_within("\x82\xA0", 1, &position), 0);
    // A '|' trail byte belongs to its lead byte, not to a style code.
    const char *mixed = "a\x83|b\x82\xA0z";
    // Byte 1 is the lead byte 0x83 and byte 2 its trail '|', 0x7C, giving 0x837C. Taken by itself,
    // that bar and the 'b' after it would look like the bold code.
    position = 1;
    EXPECT_EQ(get_next_character(mixed, &position), 0x837C);
    EXPECT_EQ(get_next_character(mixed, &position), 'b');
    // Stepping back over mixed text lands on character starts.
    const i32 starts[] = {0, 1, 3, 4, 6};
    // 7 is the end of the text. The five characters start at 0, 1, 3, 4 and 6, so bytes 2 and 5
    // must never be landed on: both are trail bytes.
    position = 7;
    for (i32 i = 4; i >= 0; i--) {
        find_previous_character(mixed, &position);
        EXPECT_EQ(position, starts[i]);
    }
    EXPECT_TRUE(text_contains_character(0x82A0, mixed));
    // The search goes character by character: in encoding 1 the byte A0 is just the second half of
    // 0x82A0, while in encoding 0 below it is a character of its own.
    EXPECT_FALSE(text_contains_character(0xA0, mixed));
    set_text_encoding(0);
    EXPECT_TRUE(text_contains_character(0xA0, mixed));
}

// ---- drawing

class TextDrawingTest : public FontsTest {
protected:
    bitmap *target = nullptr;
    void SetUp() override
    {
        mount_dejavu();
        // 400 bytes a row is 200 pixels of 2 bytes. clear() relies on the rows lying back to back,
        // as it wipes them in one go.
        target = new_bitmap(200, 100, 400, PIXEL_FORMAT_1555, 0);
    }
    void TearDown() override
    {
        // The bitmap goes before the base class takes the fonts and the folder down.
        dispose_pointer(target);
        FontsTest::TearDown();
    }
    void clear() { std::memset(get_bitmap_row_address(target, 0, 0), 0, 200 * 100 * 2); }
    u16 pixel(i32 x, i32 y)
    {
        u16 v;
        std::memcpy(&v, get_bitmap_row_address(target, x, y), 2);
        return v;
    }
    // The lit area: columns and rows where any pixel differs from 0.
    rectangle lit()
    {
        rectangle r = EMPTY_RECTANGLE_ACCUMULATOR;
        for (i32 y = 0; y < target->height; y++)
            for (i32 x = 0; x < target->width; x++)
                if (pixel(x, y)) {
                    // A single pixel as a rectangle with exclusive right and bottom, so
                    // lit().right is one past the last lit column. Tests below that compare with
                    // `right` and `bottom` count on this.
                    rectangle p = {i16(y), i16(x), i16(y + 1), i16(x + 1)};
                    union_rectangles(&r, &p);
                }
        return r;
    }
    rgb_color white = {65535, 65535, 65535, 0};
};

TEST_F(TextDrawingTest, JustificationFlags)
{
    rectangle area = {10, 20, 90, 180};
    const font_definition *font = get_font(sans);
    i32 width = get_text_width(sans, -1, "Hi");
    // The area is 160 wide from x 20. Right-aligned text ends one inset short of the right edge,
    // centred text ignores the inset, and with both flags set centring wins.
    struct {
        u16 flags;
        i32 pen_x;
    } cases[] = {
        {0, 20 + font->inset},
        {TEXT_CENTERED, 20 + (160 - width) / 2},
        {TEXT_RIGHT, 20 - font->inset - width + 160},
        {TEXT_RIGHT | TEXT_CENTERED, 20 + (160 - width) / 2},
    };
    const font_character *h = get_character_record(sans, -1, 'H');
    for (const auto &c : cases) {
        clear();
        draw_text(target, nullptr, &area, nullptr, sans, -1, &white, "Hi", c.flags, 0);
        // The glyph's bitmap starts origin_x left of the pen and origin_y above the baseline.
        // Comparing with lit() relies on the 'H' having ink in its first column and top row.
        EXPECT_EQ(lit().left, c.pen_x - h->origin_x) << c.flags;
        EXPECT_EQ(lit().top, 10 + font->ascent - h->origin_y) << c.flags;
    }
    clear();
    draw_text(target, nullptr, &area, nullptr, sans, -1, &white, "Hi", TEXT_VERTICALLY_CENTERED, 0);
    EXPECT_EQ(lit().top, 10 + font->ascent + (80 - get_font_line_height(sans)) / 2 - h->origin_y);
}

TEST_F(TextDrawingTest, LinesFromTheBottomWrapAndStop)
{
    rectangle area = {0, 0, 100, 60};
    // Distance from one baseline to the next: the line height plus the font's leading.
    i32 step = get_font_line_height(sans) + get_font(sans)->leading;
    const char *text = "one two three four";
    clear();
    draw_text(target, nullptr, &area, nullptr, sans, -1, &white, text, TEXT_WRAP, 0);
    rectangle down = lit();
    i16 height;
    get_wrapped_text_height(text, sans, -1, 60, &height);
    i32 lines = height / get_font_line_height(sans);
    EXPECT_GE(lines, 2);
    EXPECT_LE(down.right, 60);
    clear();
    draw_text(target, nullptr, &area, nullptr, sans, -1, &white, text, TEXT_WRAP | TEXT_FROM_BOTTOM, 0);
    rectangle up = lit();
    EXPECT_LE(up.bottom, 100);
    // Together with the check above this puts the last line inside the bottom step of the area.
    EXPECT_GT(up.bottom, 100 - step);
    // Flag 0x40 stops at a line whose baseline reaches the bottom.
    rectangle short_area = {0, 0, i16(step + 2), 60};
    clear();
    draw_text(target, nullptr, &short_area, nullptr, sans, -1, &white, text, TEXT_WRAP | TEXT_STOP_AT_BOTTOM, 0);
    EXPECT_LE(lit().bottom, step + get_font(sans)->descent);
    // A line break token always starts a new line.
    clear();
    draw_text(target, nullptr, &area, nullptr, sans, -1, &white, "a\rb", 0, 0);
    rectangle two = lit();
    // From the top of the 'a' to the second baseline is one step plus the height of the letter, so
    // a single line could not pass.
    EXPECT_GT(rectangle_height(&two), step);
}

TEST_F(TextDrawingTest, ShorteningFitsTheRectangle)
{
    const char *text = "A rather long line that cannot fit.";
    char out[256];
    const font_definition *font = get_font(sans);
    // The first letter starts one inset in, so a rectangle 80 wide leaves 80 - inset for the text.
    shorten_text_to_fit(sans, text, -1, 80 - font->inset, out, sizeof(out));
    EXPECT_LE(get_text_width(sans, -1, out), 80 - font->inset);
    std::string shortened = out;
    // Guards the subtraction below: size() is unsigned, and with fewer than 3 characters size() -
    // 3 would wrap to a huge number.
    ASSERT_GE(shortened.size(), 3u);
    EXPECT_EQ(shortened.substr(shortened.size() - 3), "...");
    EXPECT_EQ(shortened.compare(0, shortened.size() - 3, text, shortened.size() - 3), 0);
    // Trailing characters of the trim set go before the shortening text.
    shorten_text_to_fit(sans, "Word. Word. Word. Word. Word.", -1, 70, out, sizeof(out));
    // A cut right after "Word." would give "Word....", with four dots. The full stop has to go
    // before the marker is added.
    EXPECT_EQ(std::string(out).find("...."), std::string::npos);
    shorten_text_to_fit(sans, "fits", -1, 80, out, sizeof(out));
    EXPECT_STREQ(out, "fits");
    rectangle area = {0, 0, 30, 80};
    clear();
    // Without the wrap flag draw_text shortens the line itself, so nothing is lit past the right
    // edge.
    draw_text(target, nullptr, &area, nullptr, sans, -1, &white, text, 0, 0);
    EXPECT_LE(lit().right, 80);
}

TEST_F(TextDrawingTest, ShadowAndBlendingLevels)
{
    rectangle area = {0, 0, 40, 100};
    const font_definition *font = get_font(sans);
    const font_character *l = get_character_record(sans, -1, 'l');
    // Every glyph pixel lands blended at level v >> 4 over black (level 0 the colour itself).
    clear();
    draw_text(target, nullptr, &area, nullptr, sans, -1, &white, "l", 0, 0);
    rectangle plain = lit();
    const u8 *table = get_transparency_table(0);
    i32 x0 = font->inset - l->origin_x, y0 = font->ascent - l->origin_y;
    for (i32 gy = 0; gy < l->height; gy++)
        for (i32 gx = 0; gx < l->width; gx++) {
            u8 v = font_character_pixels(l)[gy * l->width + gx];
            // Entry 31 of a level is full white over black as a 5-bit value. Multiplying by 0x421
            // copies it into all three channels (31 * 0x421 = 0x7FFF), and 0x8000 is the pixel's
            // top bit. Where v is 255 nothing is written, so the black stays.
            u16 expected = v == 255 ? 0 : u16(0x8000 | table[(v >> 4) * 1024 + 31] * 0x421);
            ASSERT_EQ(pixel(x0 + gx, y0 + gy), expected) << gx << "," << gy;
        }
    clear();
    draw_text(target, nullptr, &area, nullptr, sans, -1, &white, "l", TEXT_SHADOW, 0);
    rectangle shadowed = lit();
    // The shadow is a copy one pixel to the right and one down, which widens the lit area by one
    // both ways.
    EXPECT_EQ(shadowed.right, plain.right + 1);
    EXPECT_EQ(shadowed.bottom, plain.bottom + 1);
    EXPECT_EQ(pixel(plain.right, plain.bottom - 1) & 0x7FFF, 0);  // black shadow at the edge
    // Finds the glyph pixel with the most ink, the lowest value, then turns its flat index into a
    // column and a row.
    i32 darkest = 0;
    for (i32 i = 1; i < l->width * l->height; i++)
        if (font_character_pixels(l)[i] < font_character_pixels(l)[darkest]) darkest = i;
    i32 dx = x0 + darkest % l->width, dy = y0 + darkest / l->width;
    u8 v = font_character_pixels(l)[darkest];
    // Half translucency halves a solid pixel over black.
    clear();
    draw_text(target, nullptr, &area, nullptr, sans, -1, &white, "l", 0, 0x8000);
    // Half translucency raises the level halfway towards 15.
    i32 level = 15 - (15 - (v >> 4)) * 7 / 15;
    EXPECT_EQ(pixel(dx, dy) & 0x1F, table[level * 1024 + 31]);
    // On 8-bit targets the darker of the two wins.
    bitmap *indexed = new_bitmap(40, 40, 40, PIXEL_FORMAT_INDEXED, 0);
    // The background of 200 lets ink darker than that show, and the loop below counts the pixels
    // that fell under it.
    std::memset(get_bitmap_row_address(indexed, 0, 0), 200, 40 * 40);
    rectangle small = {0, 0, 40, 40};
    draw_text(indexed, nullptr, &small, nullptr, sans, -1, &white, "l", 0, 0);
    i32 dark = 0;
    for (i32 i = 0; i < 40 * 40; i++) dark += get_bitmap_row_address(indexed, 0, 0)[i] < 200;
    EXPECT_GT(dark, 5);
    dispose_pointer(indexed);
    // Font -1 draws nothing.
    clear();
    draw_text(target, nullptr, &area, nullptr, NONE, -1, &white, "l", 0, 0);
    // Assigned to `plain` first because the address of a returned temporary cannot be taken.
    EXPECT_TRUE(rectangle_is_empty(&(plain = lit())));
}

TEST_F(TextDrawingTest, OffsetsContinueWhereTheLastCallEnded)
{
    rectangle area = {0, 0, 60, 200};
    clear();
    draw_text(target, nullptr, &area, nullptr, sans, -1, &white, "abc def", 0, 0);
    std::vector<u16> whole(200 * 100);
    for (i32 i = 0; i < 200 * 100; i++) whole[std::size_t(i)] = pixel(i % 200, i / 200);
    clear();
    point2d offset = {0, 0};
    draw_text(target, &offset, &area, nullptr, sans, -1, &white, "abc ", 0, 0);
    // The offset holds the advance without the inset. The second call adds the inset again from
    // the area, so "def" lands exactly where the whole text has it.
    EXPECT_EQ(offset.x, get_text_width(sans, -1, "abc "));
    EXPECT_EQ(offset.y, 0);
    draw_text(target, &offset, &area, nullptr, sans, -1, &white, "def", 0, 0);
    i32 different = 0;
    for (i32 i = 0; i < 200 * 100; i++) different += whole[std::size_t(i)] != pixel(i % 200, i / 200);
    EXPECT_EQ(different, 0);
}

TEST_F(TextDrawingTest, FittingAndPositions)
{
    const char *text = "alpha beta gamma";
    i32 end = i32(std::strlen(text));
    i32 width = get_text_width(sans, 11, text);  // "alpha beta "
    // `end` goes in as the length of the text and comes out as the bytes that fit. The 2 spare
    // pixels cannot hold the 'g', so the line ends after "beta " at 11; false says that text is
    // left over.
    EXPECT_FALSE(fit_text_line(sans, -1, text, width + 2, 0, &end));
    EXPECT_EQ(end, 11);
    end = 16;
    EXPECT_TRUE(fit_text_line(sans, -1, text, 1000, 0, &end));
    EXPECT_EQ(end, 16);
    i32 position = -1;
    // One pixel past the first letter's advance lies in the second letter, so the answer is 1.
    // Beyond the end of the line the call returns false and gives the text's length.
    EXPECT_TRUE(find_text_position(sans, -1, text, advance('a') + 1, &position));
    EXPECT_EQ(position, 1);
    EXPECT_FALSE(find_text_position(sans, -1, text, 5000, &position));
    EXPECT_EQ(position, 16);
}

TEST_F(TextDrawingTest, GlyphCacheRowsPagesAndRelease)
{
    ASSERT_TRUE(new_glyph_cache(7));
    bitmap *atlas = get_glyph_cache_bitmap();
    ASSERT_NE(atlas, nullptr);
    // Cleared by hand so that finding it set again proves that caching a glyph marks the atlas as
    // changed.
    atlas->flags &= u16(~BITMAP_NEEDS_UPLOAD);
    cache_text_glyphs(sans, -1, "AB", -1);
    EXPECT_TRUE(atlas->flags & BITMAP_NEEDS_UPLOAD);
    const font_character *a = get_character_record(sans, -1, 'A');
    ASSERT_GE(a->cache_slot, 0);
    const glyph_cache_slot *slot = get_glyph_cache_slot(a->cache_slot);
    // Slot and record point at each other; the cache has to keep both sides in step, and the loop
    // further down checks it for every slot in use.
    EXPECT_EQ(slot->record, a);
    EXPECT_EQ(slot->x, 0);
    // Stored inverted.
    EXPECT_EQ(get_bitmap_row_address(atlas, 0, 0)[0], 255 - font_character_pixels(a)[0]);
    // Enough text to fill rows and wrap the page: every cached slot still names its record.
    std::string many;
    // The 94 characters from '!' to '~', six times over. Glyphs already in the cache take no
    // second slot, so three styles make 3 * 94 = 282 different glyphs, 26 more than there are
    // slots.
    for (i32 round = 0; round < 6; round++)
        for (char c = '!'; c <= '~'; c++) many += c;
    cache_text_glyphs(sans, -1, many.c_str(), -1);
    cache_text_glyphs(sans, 1, many.c_str(), -1);
    cache_text_glyphs(sans, 0, many.c_str(), -1);
    EXPECT_EQ(get_glyph_cache_count(), GLYPH_CACHE_SLOTS);
    // 282 glyphs through 256 slots: the oldest, the first 'A', was released.
    EXPECT_EQ(a->cache_slot, -1);
    for (i32 s = 0; s < GLYPH_CACHE_SLOTS; s++) {
        const glyph_cache_slot *live = get_glyph_cache_slot(i16(s));
        if (live->record) EXPECT_EQ(live->record->cache_slot, s);
    }
    // A released slot leaves its record at -1; the whole cache empties at dispose.
    empty_glyph_cache();
    EXPECT_EQ(get_glyph_cache_count(), 0);
    EXPECT_EQ(get_character_record(sans, -1, 'A')->cache_slot, -1);
}

TEST_F(FontsTest, GlyphsTooBigForTheAtlasAreNotCached)
{
    std::string source = "face dejavu/DejaVuSans.ttf\npixels 290\nencoding mac-roman\ncodes 87 105\n";
    mount({make_kit_tag('font', "huge", build_font(source), 'huge')}, "");
    i16 huge = get_font_index('huge');
    ASSERT_NE(huge, NONE);
    const font_character *w = get_character_record(huge, -1, 'W');
    const font_character *i = get_character_record(huge, -1, 'i');
    ASSERT_TRUE(w && i);
    // Checks what the test rests on: at this size 'W' is too wide for the atlas while 'i' still
    // fits.
    ASSERT_GT(w->width, GLYPH_CACHE_SIZE);
    ASSERT_LE(i->width, GLYPH_CACHE_SIZE);
    ASSERT_LE(i->height, GLYPH_CACHE_SIZE);
    ASSERT_TRUE(new_glyph_cache(0));
    // The oversized 'W' is passed over on both sides of the 'i' without ending the run, so exactly
    // one slot is taken.
    cache_text_glyphs(huge, -1, "WiW", -1);
    EXPECT_EQ(w->cache_slot, -1);
    EXPECT_GE(i->cache_slot, 0);
    EXPECT_EQ(get_glyph_cache_count(), 1);
    // Software targets still draw it.
    bitmap *big = new_bitmap(600, 500, 1200, PIXEL_FORMAT_1555, 0);
    rectangle area = {0, 0, 500, 600};
    rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    draw_text(big, nullptr, &area, nullptr, huge, -1, &white, "W", 0, 0);
    i32 lit = 0;
    for (i32 y = 0; y < 500; y++)
        for (i32 x = 0; x < 600; x++) lit += get_bitmap_row_address(big, x, y)[1] != 0;
    EXPECT_GT(lit, 1000);
    dispose_pointer(big);
}

TEST_F(FontsTest, DoubleByteFontInEncodingOne)
{
    // The `text` line adds characters by writing them out, beside the single-byte ranges given as
    // codes.
    std::string source = "face vlgothic/VL-Gothic-Regular.ttf\npixels 16\nencoding shift-jis\ncodes 32-126 161-223\n"
                         "text あいうアイウ、。「」漢字\n";
    std::string settings_utf8 = "1\n…\n、。\n \n「\n、。」\n";
    std::string settings;
    // The settings are converted because texts are compared as bytes of the game's encoding, in
    // which "、" is 0x81 0x41 and not its UTF-8 form.
    ASSERT_TRUE(kit_convert_utf8_to_cp932(settings_utf8, &settings));
    mount({make_kit_tag('font', "gothic 16", build_font(source), 'k3j1')}, settings);
    EXPECT_EQ(get_text_encoding(), 1);
    i16 gothic = get_font_index('k3j1');
    ASSERT_NE(gothic, NONE);
    // 0x82 0xA0 is "あ": one character.
    const font_character *hiragana = get_character_record(gothic, -1, 0x82A0);
    ASSERT_NE(hiragana, nullptr);
    EXPECT_EQ(get_text_width(gothic, -1, "\x82\xA0"), hiragana->advance);
    EXPECT_NE(get_character_record(gothic, -1, 0xB1), nullptr);  // half-width katakana
    // No break before "、": the character before it is not a break.
    std::string text;
    ASSERT_TRUE(kit_convert_utf8_to_cp932("あい、う", &text));
    text_tokenizer t;
    // The tokens come one per character, and whether a line may break after one depends on the
    // next: "い" gives a plain character because "、" must not start a line. After each call `code`
    // holds the character just read.
    start_text_tokenizer(&t, text.c_str(), -1);
    EXPECT_EQ(next_text_token(&t), TEXT_TOKEN_BREAK_AFTER);  // あ
    EXPECT_EQ(next_text_token(&t), TEXT_TOKEN_CHARACTER);    // い, before 、
    EXPECT_EQ(next_text_token(&t), TEXT_TOKEN_BREAK_AFTER);  // 、
    EXPECT_EQ(t.code, 0x8141);
    EXPECT_STREQ(get_shortening_marker(), "!");
}

TEST(FontKit, RefusesCharactersTheEncodingLacks)
{
    std::vector<u8> data;
    std::string problem;
    // Mac Roman has no code for "漢", so the build must fail with a message instead of dropping the
    // character. The last check fails because its source names no face.
    EXPECT_FALSE(kit_build_font_text(dejavu("DejaVuSans.ttf", "- -") + "text 漢\n", &data, &problem));
    EXPECT_NE(problem.find("no place"), std::string::npos);
    EXPECT_FALSE(kit_build_font_text("pixels 12\n", &data, &problem));
}

}  // namespace
