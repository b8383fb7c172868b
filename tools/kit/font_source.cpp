// The `font "<source>"` kind: a 'font' tag rendered from a font file of a
// Debian package through FreeType.
//
//   face dejavu/DejaVuSans.ttf      under /usr/share/fonts/truetype unless absolute
//   pixels 12                       the size asked of FreeType
//   leading 1
//   styles k3i1 k3b1 - -            italic, bold and two more; '-' none
//   encoding mac-roman              or shift-jis
//   codes 32-126 128-254            single-byte codes (ranges or single values)
//   text 、。アイ漢                   UTF-8 characters to add, in the encoding
//
// Each glyph is an anti-aliased render stored as 255 - coverage. A glyph the
// face lacks is left out and logged; a character the encoding lacks is refused.
#include "kit/data_kinds.h"

#include "dialogs/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// Renders the characters of a font file into a font definition followed by one record and its
// pixels per glyph. parse_font_source fills a font_source, and kit_build_font_text then takes its
// codes one by one through Unicode to a FreeType glyph. The records gather in a buffer of their
// own, since the definition in front of them holds their count and size. The iconv conversion
// serves both directions, characters to codes while parsing and codes to Unicode while rendering,
// and also converts whole texts to CP932. The output is replaced only on success.
struct font_source {
    std::string face;
    i32 pixels = 0;
    i32 leading = 0;
    tag styles[FONT_STYLE_COUNT] = {NONE_TAG, NONE_TAG, NONE_TAG, NONE_TAG};
    bool shift_jis = false;
    std::vector<u16> codes;
};

// Converts between two iconv character sets; false when a character has no
// place in the target.
bool convert(const char *to, const char *from, const std::string &in, std::string *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return false;
    // Four bytes for each input byte leave room for UTF-32, so a single iconv call is enough.
    std::string buffer(in.size() * 4 + 8, '\0');
    char *input = const_cast<char *>(in.data());
    std::size_t in_left = in.size();
    char *output = buffer.data();
    std::size_t out_left = buffer.size();
    // iconv advances both pointers and lowers both counts, so what remains in out_left tells how
    // much was written.
    std::size_t result = iconv(cd, &input, &in_left, &output, &out_left);
    iconv_close(cd);
    if (result == std::size_t(-1) || in_left != 0) return false;
    out->assign(buffer.data(), buffer.size() - out_left);
    return true;
}

// The Unicode value of a code of the font's encoding, 0 when it has none.
u32 unicode_of(u16 code, bool shift_jis)
{
    std::string bytes;
    // Two-byte codes are split high byte first: 0x82A0 becomes 0x82, 0xA0.
    if (code > 0xFF) bytes = {char(code >> 8), char(code & 0xFF)};
    else bytes = std::string(1, char(code));
    // Mac Roman agrees with ASCII below 128, so the code is already its Unicode value.
    if (code < 128 && !shift_jis) return code;
    std::string wide;
    // Naming the byte order keeps iconv from adding a byte order mark, so one character is exactly
    // four bytes.
    if (!convert("UTF-32BE", shift_jis ? "CP932" : "MACINTOSH", bytes, &wide) || wide.size() != 4) return 0;
    return (u32(u8(wide[0])) << 24) | (u32(u8(wide[1])) << 16) | (u32(u8(wide[2])) << 8) | u8(wide[3]);
}

// Adds both ends and all between: 32-126 gives 95 codes, and 65 alone gives one. The limit of 255
// keeps these to single bytes; two-byte codes come from text statements.
bool parse_code_range(const std::string &word, std::vector<u16> *codes)
{
    // The search starts at the second character so that a leading minus is not taken for the
    // range's dash.
    std::size_t dash = word.find('-', 1);
    char *end = nullptr;
    long first = std::strtol(word.c_str(), &end, 0), last = first;
    if (dash != std::string::npos) last = std::strtol(word.c_str() + dash + 1, &end, 0);
    if (!end || *end || first < 1 || last > 255 || last < first) return false;
    for (long c = first; c <= last; c++) codes->push_back(u16(c));
    return true;
}

// Splits UTF-8 text into characters and converts each to one code.
bool add_text_codes(const std::string &text, bool shift_jis, std::vector<u16> *codes, std::string *problem)
{
    for (std::size_t i = 0; i < text.size();) {
        u8 lead = u8(text[i]);
        // The lead byte gives the length of a UTF-8 character: 0xE3 starts one of three bytes.
        // Malformed bytes are left for convert to refuse.
        std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::string character = text.substr(i, n);
        i += n;
        // Blanks only separate characters here; the space glyph has to come from a codes
        // statement, as code 32.
        if (character == " " || character == "\t") continue;
        std::string bytes;
        if (!convert(shift_jis ? "CP932" : "MACINTOSH", "UTF-8", character, &bytes) || bytes.empty() ||
            bytes.size() > 2 || (!shift_jis && bytes.size() != 1)) {
            *problem = "the encoding has no place for \"" + character + "\"";
            return false;
        }
        // Joins the bytes high first, the order in which unicode_of splits them again.
        codes->push_back(bytes.size() == 2 ? u16((u8(bytes[0]) << 8) | u8(bytes[1])) : u8(bytes[0]));
    }
    return true;
}

bool parse_font_source(const std::string &text, font_source *source, std::string *problem)
{
    std::istringstream lines(text);
    std::string line;
    i32 number = 0;
    // Held back until all lines are read, because an encoding statement may follow the text it
    // applies to.
    std::string pending_text;
    while (std::getline(lines, line)) {
        number++;
        std::size_t hash = line.find('#');
        // No quoting here: a '#' glyph must be asked for by its code, 35.
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword)) continue;
        auto fail = [&](const std::string &what) {
            *problem = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (keyword == "face") {
            if (!(words >> source->face)) return fail("face takes a font file");
        } else if (keyword == "pixels") {
            if (!(words >> source->pixels) || source->pixels < 4 || source->pixels > 128) return fail("pixels takes 4..128");
        } else if (keyword == "leading") {
            if (!(words >> source->leading) || source->leading < 0 || source->leading > 64) return fail("leading takes 0..64");
        } else if (keyword == "styles") {
            std::string word;
            // A '-' keeps its place in the order, and styles not listed stay NONE_TAG.
            for (i32 i = 0; i < FONT_STYLE_COUNT && words >> word; i++) {
                if (word == "-") continue;
                if (word.size() != 4) return fail("a style is a four-character tag or '-'");
                source->styles[i] = make_tag(word[0], word[1], word[2], word[3]);
            }
        } else if (keyword == "encoding") {
            std::string name;
            words >> name;
            if (name == "mac-roman") source->shift_jis = false;
            else if (name == "shift-jis") source->shift_jis = true;
            else return fail("encoding is mac-roman or shift-jis");
        } else if (keyword == "codes") {
            std::string word;
            while (words >> word)
                if (!parse_code_range(word, &source->codes)) return fail("codes takes ranges within 1..255");
        } else if (keyword == "text") {
            std::string rest;
            std::getline(words, rest);
            pending_text += rest;
        } else {
            return fail("unknown statement '" + keyword + "'");
        }
    }
    // Zero pixels can only mean that the statement was left out, as the statement itself refuses
    // less than 4.
    if (source->face.empty() || source->pixels == 0) {
        *problem = "a font needs a face and pixels";
        return false;
    }
    return add_text_codes(pending_text, source->shift_jis, &source->codes, problem);
}

// Takes the record by value, so the swap touches a copy and the caller's stays in native order.
template <typename T>
void append_swapped(std::vector<u8> *data, T record, const char *label, byte_swap_descriptor descriptor)
{
    byte_swap_data(label, &record, sizeof(T), 1, descriptor);
    const u8 *bytes = reinterpret_cast<const u8 *>(&record);
    data->insert(data->end(), bytes, bytes + sizeof(T));
}

}  // namespace

bool kit_build_font_text(const std::string &text, std::vector<u8> *data, std::string *problem)
{
    font_source source;
    if (!parse_font_source(text, &source, problem)) return false;
    std::string path = source.face[0] == '/' ? source.face : "/usr/share/fonts/truetype/" + source.face;

    FT_Library library;
    if (FT_Init_FreeType(&library)) {
        *problem = "FreeType could not start";
        return false;
    }
    FT_Face face;
    if (FT_New_Face(library, path.c_str(), 0, &face)) {
        FT_Done_FreeType(library);
        *problem = "cannot open the face " + path;
        return false;
    }
    // A width of 0 tells FreeType to use the height for both.
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(source.pixels));

    std::map<u16, bool> seen;
    std::vector<u8> records;
    i32 count = 0;
    bool sound = true;
    for (u16 code : source.codes) {
        // Ranges and text may overlap; a repeated code gets one record, and a missing glyph is
        // logged once.
        if (seen[code]) continue;
        seen[code] = true;
        u32 unicode = unicode_of(code, source.shift_jis);
        // FreeType's index 0 is the missing glyph, so a code without a Unicode value takes the
        // same path.
        FT_UInt glyph = unicode ? FT_Get_Char_Index(face, unicode) : 0;
        if (!glyph) {
            std::fprintf(stderr, "font %s: no glyph for code 0x%X, left out\n", source.face.c_str(), code);
            continue;
        }
        if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) {
            *problem = "FreeType could not render code " + std::to_string(code);
            sound = false;
            // Leaves the loop instead of returning, so that the face and library are still
            // released below.
            break;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap &image = slot->bitmap;
        font_character record = {};
        record.code = code;
        // FreeType counts in 64ths of a pixel; adding 32 rounds to the nearest, so 480 (7.5
        // pixels) becomes 8.
        record.advance = i16((slot->advance.x + 32) >> 6);
        record.width = i16(image.width);
        record.height = i16(image.rows);
        // bitmap_left runs from the pen to the image; negated, it gives the pen's place measured
        // from the image's left edge.
        record.origin_x = i16(-slot->bitmap_left);
        record.origin_y = i16(slot->bitmap_top);
        record.cache_slot = 0;
        append_swapped(&records, record, "font character", font_character_descriptor);
        // Steps by pitch because FreeType's rows may be padded; the stored rows are packed. No
        // coverage becomes 255 and full coverage 0.
        for (u32 y = 0; y < image.rows; y++)
            for (u32 x = 0; x < image.width; x++) records.push_back(u8(255 - image.buffer[i64(y) * image.pitch + x]));
        // Pads an odd pixel count to an even one: a 7 by 9 glyph has 63 pixels and gets one more
        // byte.
        if ((image.width * image.rows) & 1) records.push_back(0);
        count++;
    }
    font_definition definition = {};
    // Rounds up so that no part of a pixel is cut: 713 64ths, about 11.1 pixels, gives 12.
    definition.ascent = i16((face->size->metrics.ascender + 63) >> 6);
    // FreeType's descender is negative below the baseline, so it is negated before rounding up.
    definition.descent = i16((-face->size->metrics.descender + 63) >> 6);
    definition.leading = i16(source.leading);
    definition.character_count = count;
    definition.characters_offset = i32(sizeof(font_definition));
    // Covers the records, their pixels and the padding bytes.
    definition.characters_size = i32(records.size());
    for (i32 i = 0; i < FONT_STYLE_COUNT; i++) definition.style_tags[i] = source.styles[i];
    for (i16 &style : definition.style_fonts) style = 0;
    // Must follow the metrics above, which are read from the face.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (!sound) return false;
    data->clear();
    append_swapped(data, definition, "font", font_definition_descriptor);
    data->insert(data->end(), records.begin(), records.end());
    return true;
}

bool kit_build_font(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    return kit_build_font_text(std::string(source.begin(), source.end()), &tag->data, problem);
}

bool kit_convert_utf8_to_cp932(const std::string &text, std::string *out) { return convert("CP932", "UTF-8", text, out); }

// Stores the converted bytes alone, with no terminator or length added. One character without a
// place refuses the whole text.
bool kit_build_shift_jis_text(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    std::string converted;
    if (!kit_convert_utf8_to_cp932(std::string(source.begin(), source.end()), &converted)) {
        *problem = "the text has characters that Shift-JIS lacks";
        return false;
    }
    tag->data.assign(converted.begin(), converted.end());
    return true;
}
