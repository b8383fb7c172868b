/*
 * Maps a data kind's keyword to the builder that turns source bytes into a tag's data, and defines
 * the byte-copy and hex builders. A lookup scans a constant table, and the row it returns carries
 * the function to call. The two builders here keep no state between calls.
 */
#include "kit/data_kinds.h"

#include "kit/jpeg_source.h"
#include "kit/picture_source.h"

#include <array>
#include <fstream>
#include <iterator>

// The array's size is deduced from its rows, so adding a kind needs no count changed.
static const std::array kit_data_kinds = {
    kit_data_kind{"text", kit_build_bytes},
    kit_data_kind{"binary", kit_build_bytes},
    kit_data_kind{"hex", kit_build_hex},
    kit_data_kind{"jpeg", kit_build_jpeg},
    kit_data_kind{"picture", kit_build_picture},
    kit_data_kind{"fields", kit_build_fields},
    kit_data_kind{"mesh", kit_build_mesh},
    kit_data_kind{"txst", kit_build_txst},
    kit_data_kind{"ground-sprites", kit_build_ground_sprites},
    kit_data_kind{"sprite", kit_build_sprite},
    kit_data_kind{"collection", kit_build_collection},
    kit_data_kind{"model", kit_build_model},
    kit_data_kind{"animations", kit_build_animations},
    kit_data_kind{"font", kit_build_font},
    kit_data_kind{"shift-jis-text", kit_build_shift_jis_text},
    kit_data_kind{"dialog", kit_build_dialog},
    kit_data_kind{"sound", kit_build_sound},
    kit_data_kind{"sound-list", kit_build_sound_list},
};

// Matching is exact and case-sensitive; an unknown keyword gives null, and a found row stays valid
// for the whole run.
const kit_data_kind *kit_find_data_kind(const std::string &keyword)
{
    for (const kit_data_kind &kind : kit_data_kinds) {
        if (keyword == kind.keyword) return &kind;
    }
    return nullptr;
}

bool kit_read_whole_file(const std::string &path, std::vector<u8> *bytes)
{
    // Binary mode stops line-ending translation, which would alter the bytes on Windows.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool kit_build_bytes(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *)
{
    tag->data = source;
    return true;
}

bool kit_build_hex(const std::vector<u8> &text, const std::string &, kit_tag *tag, std::string *problem)
{
    auto digit = [](u8 c) -> i32 {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    tag->data.clear();
    i32 line = 1;
    for (std::size_t at = 0; at < text.size();) {
        u8 c = text[at];
        if (c == '\n') line++;
        // The skip stops on the newline itself, so the next pass counts that line once.
        if (c == '#') {
            while (at < text.size() && text[at] != '\n') at++;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            at++;
            continue;
        }
        // The bounds test comes first, so a lone last digit fails before the read past it. Digits
        // of a pair must touch: "3f" gives 3 * 16 + 15 = 63, "3 f" is refused.
        if (at + 1 >= text.size() || digit(c) < 0 || digit(text[at + 1]) < 0) {
            *problem = "hex listing line " + std::to_string(line) + ": expected a pair of hex digits";
            return false;
        }
        tag->data.push_back(u8(digit(c) * 16 + digit(text[at + 1])));
        at += 2;
    }
    return true;
}
