/*
 * Turns a text recipe into a JPEG, one statement per line. The small base picture is stretched
 * into a buffer of three floats per pixel, shade multiplies that buffer and grain adds to it, and
 * at the end of the recipe it is rounded to bytes for the encoder. A size has to come before base,
 * and base before shade or grain. Statements act in the order written: grain before a shade is
 * darkened with the picture, grain after it keeps its full strength.
 */
#include "kit/picture_source.h"

#include "kit/data_kinds.h"
#include "kit/jpeg_encoder.h"
#include "kit/netpbm.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// Returns false in every case, so a caller can report and leave in one statement; a null problem
// drops the message.
bool fail(std::string *problem, i32 line, const std::string &what)
{
    if (problem) *problem = "line " + std::to_string(line) + ": " + what;
    return false;
}

// A small netpbm picture scaled to the full size by bilinear sampling of its
// pixel centres: a gradient drawn at 32 x 24 becomes a smooth one.
void scale_smoothly(const kit_picture &base, i32 width, i32 height, std::vector<float> *rgb)
{
    // Starting afresh here means a later base replaces the earlier picture together with the
    // shades and grain already applied to it.
    rgb->assign(std::size_t(width) * std::size_t(height) * 3, 0.0f);
    auto sample = [&](i32 x, i32 y, i32 c) {
        // Neighbours past the border repeat the border pixel: when enlarging, the mapping below
        // asks for column -1 at the left and base.width at the right.
        x = std::clamp(x, 0, base.width - 1);
        y = std::clamp(y, 0, base.height - 1);
        const std::size_t at = (std::size_t(y) * std::size_t(base.width) + std::size_t(x)) * std::size_t(base.components);
        // A grey base has one byte per pixel, which serves all three channels.
        return float(base.pixels[at + (base.components == 3 ? std::size_t(c) : 0)]);
    };
    for (i32 y = 0; y < height; y++) {
        // Pixel centres map to pixel centres. With 24 rows stretched to 768, row 0 gives 0.5 * 24
        // / 768 - 0.5 = -0.484, so y0 is -1 and fy is 0.516.
        const float sy = (float(y) + 0.5f) * float(base.height) / float(height) - 0.5f;
        // A plain cast would turn -0.484 into 0 and leave a negative weight, so floor is needed.
        const i32 y0 = i32(std::floor(sy));
        const float fy = sy - float(y0);
        for (i32 x = 0; x < width; x++) {
            const float sx = (float(x) + 0.5f) * float(base.width) / float(width) - 0.5f;
            const i32 x0 = i32(std::floor(sx));
            const float fx = sx - float(x0);
            for (i32 c = 0; c < 3; c++) {
                const float top = sample(x0, y0, c) * (1 - fx) + sample(x0 + 1, y0, c) * fx;
                const float bottom = sample(x0, y0 + 1, c) * (1 - fx) + sample(x0 + 1, y0 + 1, c) * fx;
                (*rgb)[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c)] =
                    top * (1 - fy) + bottom * fy;
            }
        }
    }
}

// How far inside a rectangle (in fractions of the picture) a point lies, 0
// outside to 1 beyond the soft edge. A side on the picture's own border has
// no soft edge: the shade runs on to the border.
float inside(float x, float y, const float area[4], float soft)
{
    // No point in the picture is more than 1 from a side within it, so an open side cannot win the
    // minimum against such a side.
    const float open = 2;
    const float d = std::min({area[0] <= 0 ? open : x - area[0], area[1] <= 0 ? open : y - area[1],
        area[2] >= 1 ? open : area[2] - x, area[3] >= 1 ? open : area[3] - y});
    if (d <= 0) return 0;
    // A soft of 0 gives a hard edge and must not reach the division. With soft 0.1, a point 0.05
    // inside gets 0.5.
    if (soft <= 0 || d >= soft) return 1;
    return d / soft;
}

} // namespace

bool kit_build_picture(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem)
{
    std::istringstream in(std::string(source.begin(), source.end()));
    std::string text;
    i32 line = 0, width = 0, height = 0;
    std::vector<float> rgb;
    bool based = false;
    while (std::getline(in, text)) {
        line++;
        if (const std::size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        std::string keyword;
        if (!(words >> keyword)) continue;
        if (keyword == "size") {
            if (!(words >> width >> height) || width < 1 || height < 1 || width > 4096 || height > 4096)
                return fail(problem, line, "size takes a width and a height of 1 to 4096");
        } else if (keyword == "base") {
            std::string name;
            // The name is read as a single word, quotes included, so it cannot hold a space.
            if (!(words >> name) || name.size() < 2 || name.front() != '"' || name.back() != '"')
                return fail(problem, line, "base takes a quoted netpbm file");
            if (width < 1) return fail(problem, line, "size comes before base");
            std::vector<u8> bytes;
            kit_picture base;
            std::string why;
            const std::string path = folder + "/" + name.substr(1, name.size() - 2);
            if (!kit_read_whole_file(path, &bytes)) return fail(problem, line, "cannot read " + path);
            if (!kit_read_netpbm(bytes, &base, &why)) return fail(problem, line, path + ": " + why);
            scale_smoothly(base, width, height, &rgb);
            based = true;
        } else if (keyword == "shade") {
            // shade <left> <top> <right> <bottom> darkness <d> soft <s>: the
            // area darkened toward black by d (0..1), its edges blending over s.
            float area[4] = {}, darkness = 0, soft = 0;
            std::string d, s;
            if (!(words >> area[0] >> area[1] >> area[2] >> area[3] >> d >> darkness >> s >> soft) || d != "darkness" ||
                s != "soft" || darkness < 0 || darkness > 1 || soft < 0)
                return fail(problem, line, "shade takes left top right bottom, darkness 0..1 and soft");
            if (!based) return fail(problem, line, "base comes before shade");
            for (i32 y = 0; y < height; y++)
                for (i32 x = 0; x < width; x++) {
                    // Measured at the pixel's centre. Darkness 0.5 halfway through the soft edge
                    // gives k = 1 - 0.5 * 0.5 = 0.75.
                    const float k = 1 - darkness * inside((x + 0.5f) / width, (y + 0.5f) / height, area, soft);
                    for (i32 c = 0; c < 3; c++) rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + c] *= k;
                }
        } else if (keyword == "grain") {
            // grain <amplitude> seed <n>: a fixed pattern of light and dark
            // specks, so broad gradients read as a painted surface.
            i32 amplitude = 0;
            u32 seed = 0;
            std::string s;
            if (!(words >> amplitude >> s >> seed) || s != "seed" || amplitude < 0 || amplitude > 64)
                return fail(problem, line, "grain takes an amplitude of 0 to 64 and a seed");
            if (!based) return fail(problem, line, "base comes before grain");
            // Seeds 0 and 1 therefore give the same pattern.
            u32 state = seed ? seed : 1;
            for (std::size_t i = 0; i < rgb.size(); i += 3) {
                state = state * 1664525u + 1013904223u;
                // The upper 16 bits are taken because the low bits of such a generator repeat in
                // short cycles. Amplitude 3 takes the remainder by 7, 0 to 6, and shifts it to -3
                // to 3.
                const float g = float(i32(state >> 16 & 0xFFFF) % (2 * amplitude + 1) - amplitude);
                for (std::size_t c = 0; c < 3; c++) rgb[i + c] += g;
            }
        } else {
            return fail(problem, line, "unknown statement " + keyword);
        }
    }
    if (!based) return fail(problem, line, "a picture needs a size and a base");
    std::vector<u8> pixels(rgb.size());
    // Clamping waits until here, since grain can push a value out of 0 to 255 and a later shade
    // may bring it back.
    for (std::size_t i = 0; i < rgb.size(); i++) pixels[i] = u8(std::clamp(std::lround(rgb[i]), 0L, 255L));
    return kit_encode_jpeg(pixels.data(), width, height, 3, KIT_JPEG_QUALITY, &tag->data, problem);
}
