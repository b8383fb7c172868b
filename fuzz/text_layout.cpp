// Texts as tags and peers send them, in each of the six encodings, drawn,
// fitted, shortened, tokenised and stepped through with a kit-built font.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"
#include "platform/text_encoding.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "font_support.h"
#include "fuzz_tag_folder.h"

namespace {

i16 font = NONE;
bitmap *targets[3];

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-text");
    std::vector<u8> base = fuzz_base_font("DejaVuSans.ttf", 12);
    std::vector<u8> bold = fuzz_base_font("DejaVuSans-Bold.ttf", 12);
    const char settings[] = "0\n...\n. \n -\n\n\n";
    // The literal's closing zero is left out of the tag by the - 1.
    if (write_fuzz_tag('font', "plain", 1, base.data(), base.size()) == NONE ||
        write_fuzz_tag('font', "bold", 1, bold.data(), bold.size()) == NONE ||
        write_fuzz_tag('stli', "in#1", 1, reinterpret_cast<const uint8_t *>(settings), sizeof(settings) - 1) == NONE)
        std::abort();
    start_fuzz_fonts();
    font = get_font_index(string_to_tag("plain", NEW_TAG_IDENTIFIER_FILL));
    // Without the font every input would return unread.
    if (font == NONE) {
        std::fprintf(stderr, "the kit-built font does not load\n");
        std::abort();
    }
    const i16 formats[3] = {PIXEL_FORMAT_1555, PIXEL_FORMAT_8888, PIXEL_FORMAT_INDEXED};
    for (i32 i = 0; i < 3; i++) targets[i] = new_bitmap(160, 80, i16(160 * get_pixel_format_bytes(formats[i])), formats[i], 0);
    new_glyph_cache(0);
    clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    // Six bytes hold the settings, so a size of 6 means an empty text.
    if (size < 6 || size > 6000) return 0;
    set_text_encoding(i16(data[0] % 6));
    u16 flags = u16(data[1]);
    u16 translucency = u16(data[2] << 8);
    // The first two edges run from -32 to 31, the last two from 20 to 109 and from 10 to 179. With
    // data[3] at 200, the first is -56 / 4 = -14 and the third 20 + 20 = 40.
    rectangle area = {i16(i8(data[3]) / 4), i16(i8(data[4]) / 4), i16(20 + data[3] % 90), i16(10 + data[4] % 170)};
    // Either -1 or the whole, half or a third of the text: 100 bytes with data[5] at 7 give 100 /
    // 3 = 33. Such a cut can fall inside a double-byte character.
    i32 length = data[5] % 4 == 0 ? -1 : i32(size - 6) / (data[5] % 4);
    std::vector<char> text(data + 6, data + size);
    text.push_back(0);
    const char *t = text.data();
    rgb_color color = {0xFFFF, 0xFFFF, 0, 0};
    for (bitmap *target : targets) {
        point2d offset = {i16(data[3] % 7), i16(data[4] % 5)};
        draw_text(target, data[5] & 4 ? &offset : nullptr, &area, nullptr, font, length, &color, t, flags, translucency);
    }
    cache_text_glyphs(font, i16(data[5] % 3) - 1, t, length);
    i16 height;
    get_wrapped_text_height(t, font, length, i16(data[4]), &height);
    // Measured with strlen, not taken from length, because the input may hold zeros that end the
    // text early.
    i32 end = i32(std::strlen(t));
    fit_text_line(font, -1, t, data[3], 0, &end);
    i32 position;
    find_text_position(font, 1, t, data[4], &position);
    // Far smaller than the longest text, 5994 bytes, so the shortening has to keep to the size it
    // is given.
    char shortened[512];
    shorten_text_to_fit(font, t, length, data[3], shortened, sizeof(shortened));
    text_tokenizer tokenizer;
    start_text_tokenizer(&tokenizer, t, length);
    // The cap ends the loop even if the end token never comes.
    for (i32 i = 0; i < 8000 && next_text_token(&tokenizer) != TEXT_TOKEN_END; i++) {}
    i32 at = i32(std::strlen(t));
    // Steps back from the end of the text through at, 64 times at most, and stops at the start.
    for (i32 i = 0; i < 64 && at > 0; i++) find_previous_character(t, &at);
    clear_error();
    return 0;
}
