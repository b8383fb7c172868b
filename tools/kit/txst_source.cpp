// The `txst "<source>"` kind: a texture stack tag of raw (unencoded) textures.
//
//   stack                                  starts a stack (the first texture starts one too)
//   texture <width> <height> <channels> [fill <byte>]
//   texture <width> <height> <channels> bytes "<file.pgm>"   the texture's bytes in
//                                          order, as the values of a plain PGM
//
// Written through the texture stack records and their descriptors: the tag
// header, the stack references, and per stack its header, its texture headers
// and the pixels.
#include "kit/data_kinds.h"
#include "kit/record_fields.h"

#include "render/texture_stacks.h"

#include <cstring>
#include <sstream>

namespace {

struct kit_texture {
    u16 width, height;
    u8 channels, fill;
    std::vector<u8> bytes;  // empty: filled
};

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
        bool ok = kit_split_words(line, &words, &why);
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
                stacks.back().push_back({u16(v[0]), u16(v[1]), u8(v[2]), 0, values});
                continue;
            }
            if (words[0] == "stack" && words.size() == 1) {
                stacks.emplace_back();
            } else if (words[0] == "texture" && (words.size() == 4 || (words.size() == 6 && words[4] == "fill")) &&
                       kit_parse_value(words[1], &v[0]) && kit_parse_value(words[2], &v[1]) &&
                       kit_parse_value(words[3], &v[2]) && (words.size() == 4 || kit_parse_value(words[5], &v[3])) &&
                       v[0] >= 1 && v[0] <= 1024 && v[1] >= 1 && v[1] <= 1024 && v[2] >= 1 && v[2] <= 4 &&
                       v[3] >= 0 && v[3] <= 255) {
                if (stacks.empty()) stacks.emplace_back();
                stacks.back().push_back({u16(v[0]), u16(v[1]), u8(v[2]), u8(v[3]), {}});
            } else {
                why = "expected: stack, or texture <width 1-1024> <height 1-1024> <channels 1-4> [fill <byte>]";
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

    std::vector<u8> &out = tag->data;
    out.clear();
    append_record(&out, texture_stack_tag_header{u16(stacks.size()), {0, 0}}, texture_stack_tag_header_descriptor);
    u32 offset = u32(sizeof(texture_stack_tag_header) + stacks.size() * sizeof(texture_stack_reference));
    for (const std::vector<kit_texture> &stack : stacks) {
        append_record(&out, texture_stack_reference{offset, 0, 0, 0}, texture_stack_reference_descriptor);
        offset += u32(sizeof(texture_stack_header) + stack.size() * sizeof(texture_header));
        for (const kit_texture &texture : stack) offset += u32(texture.width) * texture.height * texture.channels;
    }
    for (const std::vector<kit_texture> &stack : stacks) {
        append_record(&out, texture_stack_header{u16(stack.size()), {0, 0}}, texture_stack_header_descriptor);
        u32 pixels = u32(sizeof(texture_stack_header) + stack.size() * sizeof(texture_header));
        for (const kit_texture &texture : stack) {
            const u32 size = u32(texture.width) * texture.height * texture.channels;
            texture_header header = {pixels, size, texture.channels, TEXTURE_ENCODING_RAW, 0, 0, texture.width,
                texture.height, {0, 0, 0, 0, 0, 0}};
            append_record(&out, header, texture_header_descriptor);
            pixels += size;
        }
        for (const kit_texture &texture : stack) {
            if (!texture.bytes.empty()) out.insert(out.end(), texture.bytes.begin(), texture.bytes.end());
            else out.insert(out.end(), std::size_t(texture.width) * texture.height * texture.channels, texture.fill);
        }
    }
    return true;
}
