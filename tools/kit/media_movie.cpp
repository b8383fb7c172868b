// The "movie" file kind: scenes drawn frame by frame, a score for its sound
// and text tracks by language, written as a QuickTime movie.
#include "kit/media_encode.h"
#include "kit/media_files.h"
#include "kit/media_score.h"

#include "kit/data_kinds.h"
#include "kit/netpbm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

const i32 movie_sound_rate = 22050;
const char *const title_face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

enum draw_kind : u8 { draw_fill, draw_gradient, draw_picture, draw_rect, draw_circle, draw_title };

struct colour {
    u8 r = 0, g = 0, b = 0;
};

// One drawing statement, parsed and ready to paint. The from point is the top left corner of a
// picture but the centre of a shape or title; the to point matters for shapes alone.
struct drawing {
    draw_kind kind = draw_fill;
    colour first, second;
    bool horizontal = false;
    i32 width = 0, height = 0;               // shapes, pictures and titles
    double from_x = 0, from_y = 0, to_x = 0, to_y = 0;
    std::vector<u8> pixels;                  // pictures: rgb rows; titles: coverage
};

// Shown from its start up to, but not including, its end, so of two scenes that meet at 2 s the
// frame at 2 s belongs to the second.
struct scene {
    double from = 0, to = 0;
    std::vector<drawing> drawings;
};

struct cue {
    double from = 0, to = 0;
    std::string text;
};

struct text_track {
    std::string language;
    std::vector<cue> cues;
    // Source line of the text statement, kept for problems found after the last line has been
    // read.
    i32 line = 0;
};

// Zero in width, height, rate or length means the statement has not been given; parse_movie
// refuses the source if one is still zero at the end.
struct movie_source {
    i32 width = 0, height = 0, rate = 0;
    double length = 0;
    i32 quality = 3;
    std::vector<scene> scenes;
    std::vector<text_track> tracks;
    kit_score score;
};

// Takes the word when strtod uses it to the last character, so 12px is refused, and both bounds
// are included. The result is written on success alone.
bool number_in(const std::string &word, double low, double high, double *value)
{
    if (word.empty()) return false;
    char *end = nullptr;
    double parsed = std::strtod(word.c_str(), &end);
    if (*end || !std::isfinite(parsed) || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

// Goes through number_in, so a whole number in another spelling passes too: 3.0 gives 3 and 1e2
// gives 100, while 2.5 is refused.
bool integer_in(const std::string &word, i32 low, i32 high, i32 *value)
{
    double parsed;
    if (!number_in(word, low, high, &parsed) || parsed != std::floor(parsed)) return false;
    *value = i32(parsed);
    return true;
}

// The length check keeps a lone quote mark from counting as both ends. An empty pair of quotes
// passes with an empty text, so callers that need some text check for it.
bool quoted(const std::string &word, std::string *text)
{
    if (word.size() < 2 || word.front() != '"' || word.back() != '"') return false;
    *text = word.substr(1, word.size() - 2);
    return true;
}

bool read_colour(const std::vector<std::string> &words, std::size_t at, colour *result)
{
    i32 r, g, b;
    // Checks that three words remain before reading them; for fill, at is 1 and four words are
    // just enough.
    if (at + 3 > words.size() || !integer_in(words[at], 0, 255, &r) || !integer_in(words[at + 1], 0, 255, &g) ||
        !integer_in(words[at + 2], 0, 255, &b))
        return false;
    *result = {u8(r), u8(g), u8(b)};
    return true;
}

bool read_point(const std::vector<std::string> &words, std::size_t at, double *x, double *y)
{
    return at + 2 <= words.size() && number_in(words[at], -100000, 100000, x) &&
           number_in(words[at + 1], -100000, 100000, y);
}

// Decodes one UTF-8 character and moves at past it; at must be inside the text. The lead byte
// tells how many bytes follow: C3 A9 gives 03 from the lead, then 03 shifted by 6 with 29 added,
// which is E9. A sequence cut off by the end of the text stops there.
u32 next_code_point(const std::string &text, std::size_t *at)
{
    u8 lead = u8(text[(*at)++]);
    i32 extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    u32 code = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    for (i32 i = 0; i < extra && *at < text.size(); i++) code = code << 6 | (u8(text[(*at)++]) & 0x3F);
    return code;
}

// A title's coverage, one byte a pixel, cut to the face's line height.
bool render_title(const std::string &text, i32 pixels, drawing *title, std::string *problem)
{
    FT_Library library;
    if (FT_Init_FreeType(&library)) {
        *problem = "FreeType did not start";
        return false;
    }
    FT_Face face;
    if (FT_New_Face(library, title_face, 0, &face)) {
        FT_Done_FreeType(library);
        *problem = std::string("cannot open the face ") + title_face;
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
    // FreeType's metrics count in 64ths of a pixel, hence the shifts. The descender is negative
    // below the baseline, so subtracting it adds: 23 and -6 give a height of 29.
    const i32 ascender = i32(face->size->metrics.ascender >> 6);
    const i32 height = ascender - i32(face->size->metrics.descender >> 6);
    i32 width = 0;
    // First pass: add up the advances to learn the width, since the bitmap must have its size
    // before anything is drawn. A character that fails to load adds nothing here and is skipped in
    // the second pass too, which keeps both passes in step.
    for (std::size_t at = 0; at < text.size();) {
        if (!FT_Load_Char(face, next_code_point(text, &at), FT_LOAD_DEFAULT))
            width += i32(face->glyph->advance.x >> 6);
    }
    // At least one pixel each way, so the bitmap is never empty.
    title->width = std::max(width, 1);
    title->height = std::max(height, 1);
    title->pixels.assign(std::size_t(title->width) * std::size_t(title->height), 0);
    i32 pen = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (FT_Load_Char(face, next_code_point(text, &at), FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot slot = face->glyph;
        for (u32 row = 0; row < slot->bitmap.rows; row++) {
            for (u32 column = 0; column < slot->bitmap.width; column++) {
                // The row is counted down from the baseline, which lies ascender pixels from the
                // top: with an ascender of 23 and a glyph rising 18, its first row lands on y 5.
                // Parts that stick out of the line box, such as a negative left bearing, are cut
                // off.
                i32 x = pen + slot->bitmap_left + i32(column), y = ascender - slot->bitmap_top + i32(row);
                if (x < 0 || y < 0 || x >= title->width || y >= title->height) continue;
                u8 &cell = title->pixels[std::size_t(y) * std::size_t(title->width) + std::size_t(x)];
                // Neighbouring glyphs may overlap by a pixel or so; keeping the larger coverage
                // stops a later glyph's empty edge from erasing an earlier one.
                cell = std::max(cell, slot->bitmap.buffer[i64(row) * slot->bitmap.pitch + column]);
            }
        }
        pen += i32(slot->advance.x >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}

// Reads one drawing statement into result; words must not be empty. Pictures are loaded and titles
// rasterised here, once, so that draw_frame merely copies pixels for each frame. The movie's size
// must already be set, because the default positions are worked out from it.
bool parse_drawing(const std::vector<std::string> &words, const std::string &folder, const movie_source &movie,
    drawing *result, std::string *problem)
{
    const std::string &what = words[0];
    if (what == "fill") {
        result->kind = draw_fill;
        if (words.size() != 4 || !read_colour(words, 1, &result->first)) {
            *problem = "expected: fill <r> <g> <b> (0 to 255)";
            return false;
        }
        return true;
    }
    if (what == "gradient") {
        result->kind = draw_gradient;
        if (words.size() != 8 || (words[1] != "vertical" && words[1] != "horizontal") ||
            !read_colour(words, 2, &result->first) || !read_colour(words, 5, &result->second)) {
            *problem = "expected: gradient vertical|horizontal <r> <g> <b> <r> <g> <b>";
            return false;
        }
        result->horizontal = words[1] == "horizontal";
        return true;
    }
    if (what == "picture") {
        result->kind = draw_picture;
        std::string name;
        if ((words.size() != 2 && words.size() != 5) || !quoted(words[1], &name) ||
            (words.size() == 5 && (words[2] != "at" || !read_point(words, 3, &result->from_x, &result->from_y)))) {
            *problem = "expected: picture \"<file.ppm>\" [at <x> <y>]";
            return false;
        }
        std::string path = (std::filesystem::path(folder) / name).string();
        std::vector<u8> bytes;
        if (!kit_read_whole_file(path, &bytes)) {
            *problem = "couldn't read the picture '" + path + "'";
            return false;
        }
        kit_picture picture;
        std::string why;
        if (!kit_read_netpbm(bytes, &picture, &why)) {
            *problem = "the picture '" + name + "': " + why;
            return false;
        }
        if (picture.width > 4096 || picture.height > 4096) {
            *problem = "the picture '" + name + "' is larger than 4096 pixels a side";
            return false;
        }
        result->width = picture.width;
        result->height = picture.height;
        result->pixels.resize(std::size_t(picture.width) * std::size_t(picture.height) * 3);
        // Pictures are stored as three bytes a pixel whatever they came with; one that does not
        // have three components repeats its first, so grey 90 becomes 90 90 90.
        for (std::size_t at = 0; at < std::size_t(picture.width) * std::size_t(picture.height); at++)
            for (std::size_t c = 0; c < 3; c++)
                result->pixels[at * 3 + c] = picture.pixels[at * std::size_t(picture.components) +
                                                           (picture.components == 3 ? c : 0)];
        if (words.size() == 2) {
            // Centred by its corner: a picture 100 wide in a 640 frame starts at 270. A picture
            // larger than the frame gets a negative corner, and draw_frame cuts off what lies
            // outside.
            result->from_x = (movie.width - picture.width) / 2;
            result->from_y = (movie.height - picture.height) / 2;
        }
        return true;
    }
    if (what == "shape") {
        bool good = words.size() >= 11 && (words[1] == "rect" || words[1] == "circle") &&
                    integer_in(words[2], 1, 4096, &result->width) && integer_in(words[3], 1, 4096, &result->height) &&
                    words[4] == "colour" && read_colour(words, 5, &result->first) && words[8] == "from" &&
                    read_point(words, 9, &result->from_x, &result->from_y);
        // Without a to point the shape ends where it starts, so the movement in draw_frame comes
        // to nothing and it stands still.
        result->to_x = result->from_x;
        result->to_y = result->from_y;
        // Eleven words is the form without to; with it there must be exactly fourteen.
        if (good && words.size() != 11)
            good = words.size() == 14 && words[11] == "to" && read_point(words, 12, &result->to_x, &result->to_y);
        if (!good) {
            *problem = "expected: shape rect|circle <w> <h> colour <r> <g> <b> from <x> <y> [to <x> <y>]";
            return false;
        }
        result->kind = words[1] == "rect" ? draw_rect : draw_circle;
        return true;
    }
    if (what == "title") {
        result->kind = draw_title;
        std::string text;
        i32 pixels = 24;
        result->first = {255, 255, 255};
        result->from_x = movie.width / 2.0;
        result->from_y = movie.height / 2.0;
        bool good = words.size() >= 2 && quoted(words[1], &text) && !text.empty();
        // Options come in any order and a repeated one replaces the earlier. Each branch steps
        // over its own words, and a failed check ends the loop before at is used again.
        for (std::size_t at = 2; good && at < words.size();) {
            if (words[at] == "pixels") {
                good = at + 1 < words.size() && integer_in(words[at + 1], 4, 256, &pixels);
                at += 2;
            } else if (words[at] == "colour") {
                good = read_colour(words, at + 1, &result->first);
                at += 4;
            } else if (words[at] == "at") {
                good = read_point(words, at + 1, &result->from_x, &result->from_y);
                at += 3;
            } else {
                good = false;
            }
        }
        if (!good) {
            *problem = "expected: title \"<text>\" [pixels <4..256>] [colour <r> <g> <b>] [at <x> <y>]";
            return false;
        }
        return render_title(text, pixels, result, problem);
    }
    *problem = "unknown statement '" + what + "'";
    return false;
}

// Reads the source line by line. A drawing belongs to the last scene above it and a cue to the
// last text track above it, so the order of lines carries meaning. What concerns the source as a
// whole, such as a missing rate or a track without cues, is checked after the last line.
bool parse_movie(const std::string &text, const std::string &folder, movie_source *movie, std::string *problem)
{
    std::istringstream lines(text);
    std::string line;
    i32 number = 0;
    i32 size_line = 0;
    // Puts the current line number before the problem; a number of 0 leaves it out, for problems
    // that belong to no line.
    auto fail = [&](const std::string &why) {
        *problem = (number ? "line " + std::to_string(number) + ": " : std::string()) + why;
        return false;
    };
    while (std::getline(lines, line)) {
        number++;
        std::vector<std::string> words;
        std::string why;
        if (!kit_split_media_words(line, &words, &why)) return fail(why);
        if (words.empty()) continue;
        const std::string &what = words[0];
        if (kit_is_score_statement(what)) {
            if (!kit_parse_score_statement(words, &movie->score, &why)) return fail(why);
        } else if (what == "size") {
            if (words.size() != 3 || !integer_in(words[1], 1, 2048, &movie->width) ||
                !integer_in(words[2], 1, 2048, &movie->height))
                return fail("the size is 1 to 2048 pixels each way");
            // The encoder's 4:2:0 pictures keep one colour sample for each block of two by two
            // pixels, so both sides must divide by two.
            if (movie->width % 2 || movie->height % 2) return fail("the size must be even each way");
            size_line = number;
        } else if (what == "rate") {
            if (words.size() != 2 || !integer_in(words[1], 1, 60, &movie->rate))
                return fail("the rate is 1 to 60 frames a second");
        } else if (what == "length") {
            if (words.size() != 2 || !number_in(words[1], 0, 600, &movie->length) || movie->length <= 0)
                return fail("the length is more than 0 and at most 600 seconds");
        } else if (what == "quality") {
            if (words.size() != 2 || !integer_in(words[1], 2, 31, &movie->quality))
                return fail("the quality is a quantiser of 2 (best) to 31");
        } else if (what == "scene") {
            scene next;
            if (words.size() != 3 || !number_in(words[1], 0, 600, &next.from) ||
                !number_in(words[2], 0, 600, &next.to) || next.to <= next.from)
                return fail("expected: scene <from s> <to s>, from before to");
            movie->scenes.push_back(next);
        } else if (what == "text") {
            text_track track;
            track.line = number;
            track.language = words.size() == 2 ? words[1] : "";
            bool good = track.language.size() == 3;
            for (char c : track.language) good = good && c >= 'a' && c <= 'z';
            if (!good) return fail("expected: text <language>, three lower-case letters (eng, fra, deu ...)");
            movie->tracks.push_back(track);
        } else if (what == "cue") {
            if (movie->tracks.empty()) return fail("a cue needs a text track above it");
            cue next;
            if (words.size() != 4 || !number_in(words[1], 0, 600, &next.from) ||
                !number_in(words[2], 0, 600, &next.to) || !quoted(words[3], &next.text) || next.to <= next.from)
                return fail("expected: cue <from s> <to s> \"<text>\", from before to");
            if (next.text.empty()) return fail("a cue needs its text");
            std::vector<cue> &cues = movie->tracks.back().cues;
            // A cue may start at the very moment the one before it ends: 1 to 3 followed by 3 to 5
            // passes, while 2.9 to 5 does not.
            if (!cues.empty() && next.from < cues.back().to) return fail("cues go in order and never overlap");
            cues.push_back(next);
        } else {
            // What no other branch knows counts as a drawing once there is a scene; before the
            // first scene it is an unknown statement.
            if (movie->scenes.empty()) return fail("unknown statement '" + what + "'");
            if (!movie->width) return fail("the size goes before the first drawing");
            drawing next;
            if (!parse_drawing(words, folder, *movie, &next, &why)) return fail(why);
            movie->scenes.back().drawings.push_back(std::move(next));
        }
    }
    // The loop is over, so the last line's number must not be cited for something missing from the
    // whole source.
    number = 0;
    if (!movie->width) return fail("a movie needs its size");
    if (!movie->rate) return fail("a movie needs its rate");
    if (movie->length <= 0) return fail("a movie needs its length");
    (void)size_line;
    for (const text_track &track : movie->tracks) {
        number = track.line;
        if (track.cues.empty()) return fail("the text track '" + track.language + "' has no cues");
        // Cues stand in time order, so checking the last one covers the whole track.
        if (track.cues.back().to > movie->length) return fail("a cue of '" + track.language + "' ends after the movie");
    }
    return true;
}

// ---------------------------------------------------------------- drawing

void put(std::vector<u8> &frame, i32 width, i32 x, i32 y, colour c, i32 alpha = 255)
{
    u8 *pixel = &frame[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    const u8 values[3] = {c.r, c.g, c.b};
    // Weighted mean of the old and new value, with 127 added to round. Alpha 255 gives exactly the
    // new colour and 0 keeps the old; 200 over 0 at alpha 128 gives (25600 + 127) / 255 = 100.
    // There is no bounds check, so callers clip x and y first.
    for (i32 i = 0; i < 3; i++) pixel[i] = u8((pixel[i] * (255 - alpha) + values[i] * alpha + 127) / 255);
}

// Paints the picture for one moment from scratch: black, then every scene that covers the time, in
// source order, with its drawings in order. Where scenes overlap, the later one lies on top.
// Nothing is carried over from the frame before.
void draw_frame(const movie_source &movie, double time, std::vector<u8> &frame)
{
    const i32 w = movie.width, h = movie.height;
    std::fill(frame.begin(), frame.end(), u8(0));
    for (const scene &s : movie.scenes) {
        if (time < s.from || time >= s.to) continue;
        // How far through the scene this moment is, for moving shapes: at 3 s in a scene from 2 to
        // 4 it is 0.5.
        const double progress = std::min(1.0, (time - s.from) / (s.to - s.from));
        for (const drawing &d : s.drawings) {
            switch (d.kind) {
            case draw_fill:
                for (i32 y = 0; y < h; y++)
                    for (i32 x = 0; x < w; x++) put(frame, w, x, y, d.first);
                break;
            case draw_gradient:
                for (i32 y = 0; y < h; y++) {
                    for (i32 x = 0; x < w; x++) {
                        i32 span = d.horizontal ? w - 1 : h - 1, at = d.horizontal ? x : y;
                        // Share of the second colour, 0 at the first pixel and 255 at the last.
                        // Across a width of 5 the steps are 0, 63, 127, 191 and 255.
                        i32 alpha = span > 0 ? at * 255 / span : 0;
                        colour c = d.first;
                        // The first colour goes down whole before the second is blended in,
                        // otherwise whatever was drawn earlier would show through.
                        put(frame, w, x, y, c);
                        put(frame, w, x, y, d.second, alpha);
                    }
                }
                break;
            case draw_picture: {
                i32 left = i32(std::lround(d.from_x)), top = i32(std::lround(d.from_y));
                for (i32 y = 0; y < d.height; y++) {
                    for (i32 x = 0; x < d.width; x++) {
                        i32 fx = left + x, fy = top + y;
                        if (fx < 0 || fy < 0 || fx >= w || fy >= h) continue;
                        const u8 *p = &d.pixels[(std::size_t(y) * std::size_t(d.width) + std::size_t(x)) * 3];
                        put(frame, w, fx, fy, {p[0], p[1], p[2]});
                    }
                }
                break;
            }
            case draw_rect:
            case draw_circle: {
                double cx = d.from_x + (d.to_x - d.from_x) * progress, cy = d.from_y + (d.to_y - d.from_y) * progress;
                double rx = d.width / 2.0, ry = d.height / 2.0;
                // The box around the shape, cut to the frame. A shape wholly outside leaves an
                // empty range, so its loops do not run.
                i32 x0 = std::max(0, i32(std::floor(cx - rx))), x1 = std::min(w, i32(std::ceil(cx + rx)));
                i32 y0 = std::max(0, i32(std::floor(cy - ry))), y1 = std::min(h, i32(std::ceil(cy + ry)));
                for (i32 y = y0; y < y1; y++) {
                    for (i32 x = x0; x < x1; x++) {
                        // Distance from the pixel's middle to the shape's centre, as a share of
                        // the half size, so 1 is the edge. For a circle 10 wide centred on 20,
                        // pixel 15 gives (15.5 - 20) / 5 = -0.9. Unequal width and height make an
                        // ellipse by the same test.
                        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                        if (d.kind == draw_circle && dx * dx + dy * dy > 1.0) continue;
                        if (d.kind == draw_rect && (std::fabs(dx) > 1.0 || std::fabs(dy) > 1.0)) continue;
                        put(frame, w, x, y, d.first);
                    }
                }
                break;
            }
            case draw_title: {
                // The given point is the title's centre, so half its size is taken off to find the
                // corner.
                i32 left = i32(std::lround(d.from_x - d.width / 2.0)), top = i32(std::lround(d.from_y - d.height / 2.0));
                for (i32 y = 0; y < d.height; y++) {
                    for (i32 x = 0; x < d.width; x++) {
                        i32 fx = left + x, fy = top + y;
                        u8 alpha = d.pixels[std::size_t(y) * std::size_t(d.width) + std::size_t(x)];
                        // The glyph coverage serves as alpha, which keeps the letters' edges
                        // smooth over whatever is beneath.
                        if (alpha && fx >= 0 && fy >= 0 && fx < w && fy < h) put(frame, w, fx, fy, d.first, alpha);
                    }
                }
                break;
            }
            }
        }
    }
}

// ---------------------------------------------------------------- encoding

// QuickTime keeps a track's language as a classic Macintosh language code,
// which names some languages by their other ISO 639-2 form.
std::string container_language(const std::string &language)
{
    static const char *const other_forms[][2] = {{"deu", "ger"}, {"fre", "fra"}, {"nld", "dut"}, {"zho", "chi"},
        {"ces", "cze"}, {"ell", "gre"}, {"isl", "ice"}, {"fas", "per"}, {"slk", "slo"}, {"ron", "rum"}};
    for (const auto &form : other_forms)
        if (language == form[0]) return form[1];
    return language;
}

// The muxer drops a language it has no code for without a word: read the
// languages back and refuse the movie when one is lost.
bool languages_survived(const movie_source &movie, const std::string &path, std::string *problem)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        *problem = "couldn't read back '" + path + "'";
        return false;
    }
    // Subtitle streams are matched to the source's tracks by order, which works because
    // kit_write_movie_text adds them in that order.
    std::size_t track = 0;
    bool ok = true;
    for (u32 at = 0; ok && at < format->nb_streams; at++) {
        if (format->streams[at]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        if (track >= movie.tracks.size()) break;
        const AVDictionaryEntry *entry = av_dict_get(format->streams[at]->metadata, "language", nullptr, 0);
        const text_track &asked = movie.tracks[track++];
        if (!entry || container_language(asked.language) != entry->value) {
            *problem = "line " + std::to_string(asked.line) + ": a QuickTime movie cannot name the language '" +
                       asked.language + "'";
            ok = false;
        }
    }
    avformat_close_input(&format);
    return ok;
}

void prepare_picture(AVCodecContext *codec, void *context)
{
    const movie_source &movie = *static_cast<const movie_source *>(context);
    codec->width = movie.width;
    codec->height = movie.height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so a frame's number serves as its time in encode_pictures.
    codec->time_base = {1, movie.rate};
    codec->framerate = {movie.rate, 1};
    // At most a second's worth of frames between key frames, so a player can seek to within about
    // a second.
    codec->gop_size = movie.rate;
    // Without B-frames, packets come out in the order the pictures are shown.
    codec->max_b_frames = 0;
    // Fixed quantiser instead of a bit rate. The quality is given in lambda units, hence the
    // factor FF_QP2LAMBDA.
    codec->flags |= AV_CODEC_FLAG_QSCALE;
    codec->global_quality = FF_QP2LAMBDA * movie.quality;
}

void prepare_sound(AVCodecContext *codec, void *)
{
    // kit_media_encode_sound writes one float plane per channel and uses sample numbers as times,
    // so this format and the time base below must stay as they are unless it changes too.
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = movie_sound_rate;
    av_channel_layout_default(&codec->ch_layout, 2);
    codec->bit_rate = 64000;
    codec->time_base = {1, movie_sound_rate};
}

// The timed-text encoder reads its styles from a subtitle header.
const char text_header[] =
    "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n"
    "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,DejaVu Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n\r\n"
    "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

void prepare_text(AVCodecContext *codec, void *)
{
    // Cue times are in milliseconds; encode_cue counts on this.
    codec->time_base = {1, 1000};
    // Allocated with av_malloc because the codec context owns the header and frees it with
    // FFmpeg's own allocator. The copy includes the closing NUL, while the size leaves it out.
    codec->subtitle_header = static_cast<u8 *>(av_malloc(sizeof(text_header)));
    if (codec->subtitle_header) {
        std::memcpy(codec->subtitle_header, text_header, sizeof(text_header));
        codec->subtitle_header_size = int(sizeof(text_header) - 1);
    }
}

// Subtitles do not go through kit_media_encode: their encoder fills a plain byte buffer, so the
// packet is built by hand and added to the stream's list. A cue from 1.5 to 4 s gets from 1500, to
// 4000 and a duration of 2500.
bool encode_cue(kit_media_file *file, i32 index, const cue &c, std::string *problem)
{
    AVCodecContext *codec = file->streams[std::size_t(index)].codec;
    const i64 from = std::llround(c.from * 1000), to = std::llround(c.to * 1000);
    AVSubtitle subtitle = {};
    // The array, the rectangle and its text all come from FFmpeg's allocator, since
    // avsubtitle_free releases them.
    subtitle.rects = static_cast<AVSubtitleRect **>(av_mallocz(sizeof(AVSubtitleRect *)));
    if (subtitle.rects) subtitle.rects[0] = static_cast<AVSubtitleRect *>(av_mallocz(sizeof(AVSubtitleRect)));
    if (!subtitle.rects || !subtitle.rects[0]) {
        avsubtitle_free(&subtitle);
        *problem = "out of memory";
        return false;
    }
    subtitle.num_rects = 1;
    subtitle.rects[0]->type = SUBTITLE_ASS;
    // An ASS event without its times: read order, layer, style, name, three margins and effect,
    // then the text. The style must be one that text_header defines.
    subtitle.rects[0]->ass = av_strdup(("0,0,Default,,0,0,0,," + c.text).c_str());
    subtitle.start_display_time = 0;
    subtitle.end_display_time = u32(to - from);
    // The subtitle's own time is in microseconds, unlike the packet's below, which is in the
    // codec's milliseconds.
    subtitle.pts = from * 1000;
    std::vector<u8> buffer(c.text.size() * 4 + 1024);
    int size = avcodec_encode_subtitle(codec, buffer.data(), int(buffer.size()), &subtitle);
    avsubtitle_free(&subtitle);
    if (size < 0) {
        *problem = "the cue \"" + c.text + "\" did not encode: " + kit_media_error_text(size);
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, size) < 0) {
        av_packet_free(&packet);
        *problem = "out of memory";
        return false;
    }
    std::memcpy(packet->data, buffer.data(), std::size_t(size));
    packet->pts = packet->dts = from;
    packet->duration = to - from;
    packet->stream_index = index;
    packet->flags |= AV_PKT_FLAG_KEY;
    file->streams[std::size_t(index)].packets.push_back(packet);
    return true;
}

// Draws each frame as RGB, converts it to the encoder's YUV 4:2:0 at the same size and encodes it,
// then drains the encoder. One RGB buffer and one AVFrame serve the whole movie.
bool encode_pictures(const movie_source &movie, kit_media_file *file, i32 index, std::string *problem)
{
    AVCodecContext *codec = file->streams[std::size_t(index)].codec;
    SwsContext *scaler = sws_getContext(movie.width, movie.height, AV_PIX_FMT_RGB24, movie.width, movie.height,
        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    AVFrame *frame = av_frame_alloc();
    bool ok = scaler && frame;
    if (ok) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = movie.width;
        frame->height = movie.height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    if (!ok) *problem = "out of memory";
    std::vector<u8> rgb(std::size_t(movie.width) * std::size_t(movie.height) * 3);
    // 2.5 s at 24 frames a second is 60 frames; a very short length still gives one.
    const i64 count = std::max<i64>(1, std::llround(movie.length * movie.rate));
    for (i64 at = 0; ok && at < count; at++) {
        draw_frame(movie, double(at) / movie.rate, rgb);
        // The encoder may still hold the last picture's buffer; this gives the frame a fresh one
        // in that case, so that the conversion does not overwrite a picture in use.
        ok = av_frame_make_writable(frame) >= 0;
        const u8 *source[1] = {rgb.data()};
        const int stride[1] = {movie.width * 3};
        if (ok) sws_scale(scaler, source, stride, 0, movie.height, frame->data, frame->linesize);
        frame->pts = at;
        // With a fixed quantiser the encoder takes it from each frame, so setting it on the codec
        // alone would not do.
        frame->quality = codec->global_quality;
        ok = ok && kit_media_encode(file, index, frame, problem);
    }
    ok = ok && kit_media_encode(file, index, nullptr, problem);
    av_frame_free(&frame);
    sws_freeContext(scaler);
    return ok;
}

}  // namespace

// Parses everything first, so a bad source leaves no file behind. Then pictures, sound and text
// are each encoded in full into memory, and kit_media_finish interleaves and writes them. The file
// is kept when its languages also read back as asked.
bool kit_write_movie_text(const std::string &text, const std::string &folder, const std::string &path,
    std::string *problem)
{
    movie_source movie;
    if (!parse_movie(text, folder, &movie, problem)) return false;
    kit_media_file file;
    if (!kit_media_open(&file, "mov", path, problem)) return false;
    bool ok = true;
    i32 picture = kit_media_add_stream(&file, "mpeg4", prepare_picture, &movie, problem);
    ok = picture >= 0 && encode_pictures(movie, &file, picture, problem);
    // A movie without score voices gets no sound track at all, rather than a silent one.
    if (ok && !movie.score.voices.empty()) {
        i32 sound = kit_media_add_stream(&file, "aac", prepare_sound, nullptr, problem);
        // The score is rendered to the movie's length, not its own: 2.5 s gives 55125 samples.
        const i64 frames = std::llround(movie.length * movie_sound_rate);
        ok = sound >= 0 && kit_media_encode_sound(&file, sound, kit_render_score(movie.score, movie_sound_rate, frames),
                               problem);
    }
    for (const text_track &track : movie.tracks) {
        if (!ok) break;
        i32 index = kit_media_add_stream(&file, "mov_text", prepare_text, nullptr, problem);
        ok = index >= 0;
        // The language is stream metadata and must be in place before kit_media_finish writes the
        // header.
        if (ok) av_dict_set(&file.streams[std::size_t(index)].stream->metadata, "language",
                container_language(track.language).c_str(), 0);
        for (std::size_t at = 0; ok && at < track.cues.size(); at++) ok = encode_cue(&file, index, track.cues[at], problem);
    }
    // Nothing has been written yet, so freeing is enough here. After kit_media_finish no close is
    // needed, as it has already freed the file's parts.
    if (!ok) {
        kit_media_close(&file);
        return false;
    }
    if (!kit_media_finish(&file, problem)) return false;
    if (languages_survived(movie, path, problem)) return true;
    std::error_code ignored;
    // The movie is complete on disk by now, so a lost language means deleting it again.
    std::filesystem::remove(path, ignored);
    return false;
}
