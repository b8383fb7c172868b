// The `txst "<source>"` kind: a texture stack tag of raw (unencoded) textures.
//
//   stack                                  starts a stack (the first texture starts one too)
//   texture <width> <height> <channels> [fill <byte>] [jpeg]
//   texture <width> <height> colour <red> <green> <blue> [<alpha>] [jpeg]
//                                          every pixel that colour (3 channels, or 4 with alpha)
//   texture <width> <height> <channels> bytes "<file.pgm>"   the texture's bytes in
//                                          order, as the values of a plain PGM
//   texture picture "<file.ppm>" [jpeg]    a 24-bit texture from a colour
//                                          picture (grey: 8-bit)
//   texture <width> <height> scorch <red> <green> <blue> <alpha>
//                                          a round mark of that colour: the alpha
//                                          whole over the inner third of the largest
//                                          disc that fits, fading to nothing at
//                                          its rim, and clear in the corners
//   texture <width> <height> grain <mean> <spread> <size> <seed> [jpeg]
//                                          a one-channel grain that tiles (a detail texture's)
//   ground "<file.ground>" [collapsed <mean>]
//                                          a map's terrain: one stack per subsection, each
//                                          one raw base map painted from the ground source
//                                          (tools/kit/ground_source.cpp)
// "jpeg" codes the texture with the kit's JPEG encoder: 1 or 3 channels as one
// stream, 4 as the game's colour-plus-alpha pair (the logos' form).
// Any texture line may end with what its users read from the texture header:
//   kind <0-255>  number <0-255>          (a skin's: 0 base colour, 3 colour mask, 5 and 6
//                                          detail; a terrain detail stack's: 3)
//   logo <origin x> <origin y> <edge 1 x> <edge 1 y> <edge 2 x> <edge 2 y>
//                                          where a logo lies, in 1/16384 of the texture's size
//
// Written through the texture stack records and their descriptors: the tag
// header, the stack references, per stack its header and texture headers, and
// then the pixels, where textures with the same bytes share one copy.
#include "kit/data_kinds.h"
#include "kit/jpeg_encoder.h"
#include "kit/netpbm.h"
#include "kit/record_fields.h"

#include "world/texture_stacks.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace {

struct kit_texture {
    u16 width, height;
    u8 channels, fill;
    std::vector<u8> bytes;  // empty: filled
    u8 encoding = TEXTURE_ENCODING_RAW;
    u8 kind = 0, number = 0;
    u16 logo[6] = {0, 0, 0, 0, 0, 0};
};

// Takes the kind, number and logo words off a texture line.
bool take_texture_attributes(std::vector<std::string> *words, kit_texture *into, std::string *why)
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < words->size(); i++) {
        const std::string &word = (*words)[i];
        const std::size_t values = word == "kind" || word == "number" ? 1 : word == "logo" ? 6 : 0;
        if (values == 0 || (*words)[0] != "texture") {
            kept.push_back(word);
            continue;
        }
        i64 v[6];
        for (std::size_t k = 0; k < values; k++) {
            const i64 limit = values == 1 ? 255 : 65535, low = values == 1 ? 0 : -32768;
            if (i + 1 + k >= words->size() || !kit_parse_value((*words)[i + 1 + k], &v[k]) || v[k] < low ||
                v[k] > limit) {
                *why = word + (values == 1 ? " takes a value 0-255" : " takes six values (1/16384 of the size)");
                return false;
            }
        }
        if (word == "kind") into->kind = u8(v[0]);
        else if (word == "number") into->number = u8(v[0]);
        else
            for (i32 k = 0; k < 6; k++) into->logo[k] = u16(v[k]);
        i += values;
    }
    *words = kept;
    return true;
}

}  // namespace

// A scorch: texel centres measured against the ellipse that fills the
// texture, so that a mark of any size is round on the ground and its rim
// blends into the ground under it instead of ending on an edge.
void kit_paint_scorch(i32 width, i32 height, u8 red, u8 green, u8 blue, u8 alpha, std::vector<u8> *pixels)
{
    pixels->assign(std::size_t(width) * std::size_t(height) * 4, 0);
    for (i32 y = 0; y < height; y++)
        for (i32 x = 0; x < width; x++) {
            const double dx = (2.0 * x + 1.0 - width) / width, dy = (2.0 * y + 1.0 - height) / height;
            const double d = std::sqrt(dx * dx + dy * dy);
            // Whole inside a third of the radius, then a smooth step down to the rim.
            const double t = d <= 0.3 ? 1.0 : d >= 1.0 ? 0.0 : (1.0 - d) / 0.7;
            const double share = t * t * (3.0 - 2.0 * t);
            u8 *texel = &(*pixels)[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            texel[0] = red;
            texel[1] = green;
            texel[2] = blue;
            texel[3] = u8(std::lround(share * alpha));
        }
}

namespace {

template <typename record, std::size_t N>
void append_record(std::vector<u8> *out, record value, const byte_swap_code (&descriptor)[N])
{
    byte_swap_data("txst", &value, sizeof(value), 1, descriptor);
    const u8 *bytes = reinterpret_cast<const u8 *>(&value);
    out->insert(out->end(), bytes, bytes + sizeof(value));
}

}  // namespace

bool kit_build_txst(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem)
{
    std::vector<std::vector<kit_texture>> stacks;
    std::istringstream lines(std::string(source.begin(), source.end()));
    std::string line;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        kit_texture attributes = {};
        bool ok = kit_split_words(line, &words, &why) && take_texture_attributes(&words, &attributes, &why);
        auto with_attributes = [&](kit_texture texture) {
            texture.kind = attributes.kind;
            texture.number = attributes.number;
            std::memcpy(texture.logo, attributes.logo, sizeof(texture.logo));
            return texture;
        };
        if (ok && !words.empty()) {
            i64 v[4] = {0, 0, 0, 0x80};
            if (words[0] == "texture" && words.size() == 6 && words[4] == "bytes" && kit_parse_value(words[1], &v[0]) &&
                kit_parse_value(words[2], &v[1]) && kit_parse_value(words[3], &v[2]) && v[0] >= 1 && v[0] <= 1024 &&
                v[1] >= 1 && v[1] <= 1024 && v[2] >= 1 && v[2] <= 4) {
                std::vector<u8> file, values;
                i32 width = 0, height = 0;
                std::string name = words[5];
                if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
                if (!kit_read_whole_file(folder + "/" + name, &file) ||
                    !kit_read_pgm(file, &width, &height, &values, &why)) {
                    *problem = "line " + std::to_string(number) + ": " + (why.empty() ? "cannot read " + name : why);
                    return false;
                }
                if (i64(values.size()) != v[0] * v[1] * v[2]) {
                    *problem = "line " + std::to_string(number) + ": the picture holds " + std::to_string(values.size()) +
                               " bytes, not width x height x channels";
                    return false;
                }
                if (stacks.empty()) stacks.emplace_back();
                stacks.back().push_back(with_attributes({u16(v[0]), u16(v[1]), u8(v[2]), 0, values}));
                continue;
            }
            if (words[0] == "texture" && words.size() >= 3 && words.size() <= 4 && words[1] == "picture" &&
                (words.size() == 3 || words[3] == "jpeg")) {
                std::vector<u8> file;
                kit_picture picture;
                std::string name = words[2];
                if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
                if (!kit_read_whole_file(folder + "/" + name, &file) || !kit_read_netpbm(file, &picture, &why) ||
                    picture.width > 1024 || picture.height > 1024) {
                    *problem = "line " + std::to_string(number) + ": " +
                               (why.empty() ? "cannot read " + name + " (at most 1024 x 1024)" : why);
                    return false;
                }
                kit_texture texture = {u16(picture.width), u16(picture.height), u8(picture.components), 0,
                    picture.pixels};
                if (words.size() == 4) texture.encoding = TEXTURE_ENCODING_JPEG;
                if (stacks.empty()) stacks.emplace_back();
                stacks.back().push_back(with_attributes(std::move(texture)));
                continue;
            }
            if (words[0] == "ground" && (words.size() == 2 || (words.size() == 4 && words[2] == "collapsed")) &&
                words[1].size() > 2 && words[1].front() == '"' && words[1].back() == '"') {
                i64 collapsed = 0;
                std::vector<u8> file;
                std::vector<std::vector<u8>> pictures;
                const std::string name = words[1].substr(1, words[1].size() - 2);
                if (words.size() == 4 && (!kit_parse_value(words[3], &collapsed) || collapsed < 0 || collapsed > 255))
                    why = "collapsed takes the detail's mean, 0-255";
                else if (!kit_read_whole_file(folder + "/" + name, &file))
                    why = "cannot read " + name;
                else if (kit_paint_ground(std::string(file.begin(), file.end()), folder, i32(collapsed), &pictures, &why)) {
                    // One stack of one raw base map for each subsection. Each
                    // map repeats its neighbours' texels next to their shared
                    // edges; coded alone, as JPEG codes them, the copies would
                    // differ and the edges show as steps across the ground.
                    for (std::vector<u8> &picture : pictures) {
                        stacks.emplace_back();
                        stacks.back().push_back(with_attributes(
                            {128, 128, 3, 0, std::move(picture), TEXTURE_ENCODING_RAW}));
                    }
                    continue;
                } else
                    why = name + ": " + why;
                *problem = "line " + std::to_string(number) + ": " + why;
                return false;
            }
            if (words[0] == "texture" && words.size() >= 8 && words.size() <= 9 && words[3] == "grain" &&
                (words.size() == 8 || words[8] == "jpeg")) {
                i64 size[2], value[4];
                bool fits = kit_parse_value(words[1], &size[0]) && kit_parse_value(words[2], &size[1]) &&
                            size[0] >= 1 && size[0] <= 1024 && size[1] >= 1 && size[1] <= 1024;
                for (i32 k = 0; fits && k < 4; k++)
                    fits = kit_parse_value(words[4 + std::size_t(k)], &value[k]) && value[k] >= 0 &&
                           value[k] <= (k == 3 ? 0xFFFFFFFFll : 255);
                if (!fits || value[2] < 1) {
                    *problem = "line " + std::to_string(number) +
                               ": expected: texture <width> <height> grain <mean> <spread> <size 1-255> <seed> [jpeg]";
                    return false;
                }
                kit_texture texture = {u16(size[0]), u16(size[1]), 1, 0, {},
                    words.size() == 9 ? TEXTURE_ENCODING_JPEG : TEXTURE_ENCODING_RAW};
                kit_paint_grain(i32(size[0]), i32(size[1]), i32(value[0]), i32(value[1]), i32(value[2]),
                    u32(value[3]), &texture.bytes);
                if (stacks.empty()) stacks.emplace_back();
                stacks.back().push_back(with_attributes(std::move(texture)));
                continue;
            }
            if (words[0] == "texture" && words.size() == 8 && words[3] == "scorch") {
                i64 size[2], colour[4];
                bool fits = kit_parse_value(words[1], &size[0]) && kit_parse_value(words[2], &size[1]) &&
                            size[0] >= 2 && size[0] <= 1024 && size[1] >= 2 && size[1] <= 1024;
                for (std::size_t c = 0; fits && c < 4; c++)
                    fits = kit_parse_value(words[4 + c], &colour[c]) && colour[c] >= 0 && colour[c] <= 255;
                if (!fits) {
                    *problem = "line " + std::to_string(number) +
                               ": expected: texture <width 2-1024> <height 2-1024> scorch <red> <green> <blue> <alpha>";
                    return false;
                }
                kit_texture texture = {u16(size[0]), u16(size[1]), 4, 0, {}};
                kit_paint_scorch(i32(size[0]), i32(size[1]), u8(colour[0]), u8(colour[1]), u8(colour[2]),
                    u8(colour[3]), &texture.bytes);
                if (stacks.empty()) stacks.emplace_back();
                stacks.back().push_back(with_attributes(std::move(texture)));
                continue;
            }
            if (words[0] == "texture" && words.size() >= 7 && words[3] == "colour") {
                const bool jpeg = words.back() == "jpeg";
                const std::size_t channels = words.size() - jpeg - 4;
                i64 size[2], colour[4] = {0, 0, 0, 255};
                bool fits = (channels == 3 || channels == 4) &&
                            kit_parse_value(words[1], &size[0]) && kit_parse_value(words[2], &size[1]) &&
                            size[0] >= 1 && size[0] <= 1024 && size[1] >= 1 && size[1] <= 1024;
                for (std::size_t c = 0; fits && c < channels; c++)
                    fits = kit_parse_value(words[4 + c], &colour[c]) && colour[c] >= 0 && colour[c] <= 255;
                if (!fits) {
                    *problem = "line " + std::to_string(number) +
                               ": expected: texture <width> <height> colour <red> <green> <blue> [<alpha>] [jpeg]";
                    return false;
                }
                kit_texture texture = {u16(size[0]), u16(size[1]), u8(channels), 0, {},
                    jpeg ? TEXTURE_ENCODING_JPEG : TEXTURE_ENCODING_RAW};
                for (i64 i = 0; i < size[0] * size[1]; i++)
                    for (std::size_t c = 0; c < channels; c++) texture.bytes.push_back(u8(colour[c]));
                if (stacks.empty()) stacks.emplace_back();
                stacks.back().push_back(with_attributes(std::move(texture)));
                continue;
            }
            if (words[0] == "stack" && words.size() == 1) {
                stacks.emplace_back();
            } else if (const bool jpeg = words.back() == "jpeg" && words.size() > 4;
                       words[0] == "texture" && (words.size() - jpeg == 4 || (words.size() - jpeg == 6 && words[4] == "fill")) &&
                       kit_parse_value(words[1], &v[0]) && kit_parse_value(words[2], &v[1]) &&
                       kit_parse_value(words[3], &v[2]) && (words.size() - jpeg == 4 || kit_parse_value(words[5], &v[3])) &&
                       v[0] >= 1 && v[0] <= 1024 && v[1] >= 1 && v[1] <= 1024 && v[2] >= 1 && v[2] <= 4 &&
                       v[3] >= 0 && v[3] <= 255) {
                if (stacks.empty()) stacks.emplace_back();
                stacks.back().push_back(with_attributes({u16(v[0]), u16(v[1]), u8(v[2]), u8(v[3]), {},
                    jpeg ? TEXTURE_ENCODING_JPEG : TEXTURE_ENCODING_RAW}));
            } else {
                why = "expected: stack, texture <width 1-1024> <height 1-1024> <channels 1-4> [fill <byte>] [jpeg], or "
                      "texture picture \"<file>\" [jpeg]";
                ok = false;
            }
        }
        if (!ok) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    if (stacks.empty()) {
        *problem = "a texture stack holds at least one stack";
        return false;
    }

    // The pixels after every header; equal pixel blocks are written once.
    std::vector<std::vector<u8>> blocks, coded;
    std::vector<u8> block_encoding;
    std::vector<std::vector<u32>> block_of(stacks.size());
    std::vector<u32> block_offset;
    for (std::size_t i = 0; i < stacks.size(); i++)
        for (const kit_texture &texture : stacks[i]) {
            std::vector<u8> bytes = texture.bytes;
            if (bytes.empty()) bytes.assign(std::size_t(texture.width) * texture.height * texture.channels, texture.fill);
            std::size_t found = 0;
            while (found < blocks.size() && (block_encoding[found] != texture.encoding || blocks[found] != bytes)) found++;
            if (found == blocks.size()) {
                std::vector<u8> stored = bytes;
                std::string why;
                bool coded_well = true;
                if (texture.encoding == TEXTURE_ENCODING_JPEG)
                    coded_well = texture.channels == 4
                        ? kit_encode_jpeg_with_alpha(bytes.data(), texture.width, texture.height, KIT_JPEG_QUALITY,
                              &stored, &why)
                        : texture.channels != 2 && kit_encode_jpeg(bytes.data(), texture.width, texture.height,
                                                       texture.channels, KIT_JPEG_QUALITY, &stored, &why);
                if (!coded_well) {
                    *problem = "a JPEG texture has 1, 3 or 4 channels" + (why.empty() ? std::string() : ": " + why);
                    return false;
                }
                blocks.push_back(std::move(bytes));
                block_encoding.push_back(texture.encoding);
                coded.push_back(std::move(stored));
            }
            block_of[i].push_back(u32(found));
        }
    u32 offset = u32(sizeof(texture_stack_tag_header) + stacks.size() * sizeof(texture_stack_reference));
    std::vector<u32> stack_offset;
    for (const std::vector<kit_texture> &stack : stacks) {
        stack_offset.push_back(offset);
        offset += u32(sizeof(texture_stack_header) + stack.size() * sizeof(texture_header));
    }
    for (const std::vector<u8> &block : coded) {
        block_offset.push_back(offset);
        offset += u32(block.size());
    }

    std::vector<u8> &out = tag->data;
    out.clear();
    append_record(&out, texture_stack_tag_header{u16(stacks.size()), {0, 0}}, texture_stack_tag_header_descriptor);
    for (std::size_t i = 0; i < stacks.size(); i++)
        append_record(&out, texture_stack_reference{stack_offset[i], 0, 0, 0}, texture_stack_reference_descriptor);
    for (std::size_t i = 0; i < stacks.size(); i++) {
        append_record(&out, texture_stack_header{u16(stacks[i].size()), {0, 0}}, texture_stack_header_descriptor);
        for (std::size_t t = 0; t < stacks[i].size(); t++) {
            const kit_texture &texture = stacks[i][t];
            const u32 block = block_of[i][t];
            texture_header header = {block_offset[block] - stack_offset[i], u32(coded[block].size()), texture.channels,
                texture.encoding, texture.kind, texture.number, texture.width, texture.height,
                {texture.logo[0], texture.logo[1], texture.logo[2], texture.logo[3], texture.logo[4], texture.logo[5]}};
            append_record(&out, header, texture_header_descriptor);
        }
    }
    for (const std::vector<u8> &block : coded) out.insert(out.end(), block.begin(), block.end());
    return true;
}

std::string kit_terrain_stack_source(i32 width_in_blocks, i32 height_in_blocks, i32 fill)
{
    // As many subsections of 16 cells as the mesh's 32-cell blocks make.
    const i32 columns = (width_in_blocks * 32 + 14) >> 4, rows = (height_in_blocks * 32 + 14) >> 4;
    std::string source;
    for (i32 i = 0; i < columns * rows; i++) source += "stack\ntexture 128 128 3 fill " + std::to_string(fill) + " jpeg\n";
    return source;
}
