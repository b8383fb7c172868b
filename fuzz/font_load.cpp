// A 'font' tag: a valid kit-built font with the input's patches (offset,
// byte pairs) and the input's tail appended, loaded and then drawn glyph by
// glyph into 16-, 32- and 8-bit bitmaps and the glyph cache, measured and wrapped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "font_support.h"
#include "fuzz_tag_folder.h"

namespace {

// Built once and copied for each input, so one input's patches never carry over to the next.
std::vector<u8> base;
bitmap *targets[4];

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-fonts");
    start_fuzz_fonts();
    base = fuzz_base_font("DejaVuSans.ttf", 10);
    const i16 formats[4] = {PIXEL_FORMAT_1555, PIXEL_FORMAT_565, PIXEL_FORMAT_8888, PIXEL_FORMAT_INDEXED};
    // The row size follows the pixel size: 120 pixels take 240 bytes at 16 bits, 480 at 32 and 120
    // at 8.
    for (i32 i = 0; i < 4; i++) targets[i] = new_bitmap(120, 40, i16(120 * get_pixel_format_bytes(formats[i])), formats[i], 0);
    new_glyph_cache(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 8192) return 0;
    std::vector<u8> font = base;
    // Each patch takes three bytes, at most 16 patches. A 100-byte input gives 16 patches and a
    // 52-byte tail, a 10-byte one 3 patches and a 1-byte tail.
    size_t pairs = size / 3 > 16 ? 16 : size / 3;
    for (size_t i = 0; i < pairs; i++) {
        // The offset is big-endian, so bytes 1 and 2 mean 258, and the modulo keeps it inside the
        // font. The tail is appended later, so patches never land in it.
        size_t at = (size_t(data[3 * i]) << 8 | data[3 * i + 1]) % font.size();
        font[at] = data[3 * i + 2];
    }
    font.insert(font.end(), data + 3 * pairs, data + size);
    // The tag name is the same for each input, so the font module is restarted before the new
    // bytes are written and looked up.
    dispose_fonts();
    initialize_fonts_for_new_map();
    if (write_fuzz_tag('font', "fuzz", 1, font.data(), font.size()) == NONE) return 0;
    i16 index = get_font_index(string_to_tag("fuzz", NEW_TAG_IDENTIFIER_FILL));
    clear_error();
    if (index == NONE) return 0;
    char text[256];
    i32 n = 0;
    // Codes 32 to 255 and the terminator fill 225 bytes of text. The base font leaves out 127, 240
    // and 255, so characters without a glyph are drawn too.
    for (i32 c = 32; c < 256; c++) text[n++] = char(c);
    text[n] = 0;
    rgb_color color = {0xFFFF, 0x8000, 0x1000, 0};
    for (bitmap *target : targets) {
        rectangle area = {0, 0, target->height, target->width};
        draw_text(target, nullptr, &area, nullptr, index, -1, &color, text, TEXT_WRAP | TEXT_SHADOW, 0x3000);
        draw_text(target, nullptr, &area, nullptr, index, -1, &color, text, TEXT_CENTERED, 0);
    }
    cache_text_glyphs(index, -1, text, -1);
    i16 height;
    get_wrapped_text_height(text, index, -1, 50, &height);
    get_text_width(index, -1, text);
    dispose_fonts();
    clear_error();
    return 0;
}
