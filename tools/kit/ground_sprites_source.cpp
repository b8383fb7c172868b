// The `ground-sprites "<source>"` kind: a 'grsp' tag of up to four slots, each
// a sprite type scattered by a density picture (one grey sample per map cell,
// a netpbm file the kit codes as JPEG, mirrored left to right as the game
// reads it).
//
//   slot '<sprite tag>' tries <per cell> [density "<file.pgm>"]
//
// A slot without density is written empty (offset and size 0).
#include "kit/data_kinds.h"
#include "kit/jpeg_encoder.h"
#include "kit/netpbm.h"
#include "kit/record_fields.h"

#include "render/ground_sprites.h"

#include <cstring>
#include <sstream>

// Parses the text line by line into a zeroed slot array, gathers the coded pictures beside it, and
// touches *data only once the last line has passed, so a failure leaves *data as it was. Blank
// lines are skipped but still numbered. Text with no slots still yields the full block of zeroed
// slots.
bool kit_build_ground_sprites_text(const std::string &text, const std::string &folder, std::vector<u8> *data,
    std::string *problem)
{
    ground_sprite_slot slots[GROUND_SPRITE_SLOT_COUNT] = {};
    std::vector<std::vector<u8>> pictures;
    std::istringstream lines(text);
    std::string line;
    i32 count = 0;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        if (!kit_split_words(line, &words, &why)) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (words.empty()) continue;
        i64 sprite = 0, tries = 0;
        // The range check on tries has to come before the cast to i16 below, where 40000 would
        // otherwise wrap to a negative number.
        if (words[0] != "slot" || (words.size() != 4 && words.size() != 6) || !kit_parse_value(words[1], &sprite) ||
            words[2] != "tries" || !kit_parse_value(words[3], &tries) || tries < -32768 || tries > 32767 ||
            (words.size() == 6 && words[4] != "density")) {
            *problem = "line " + std::to_string(number) + ": expected slot '<sprite>' tries <n> [density \"<file>\"]";
            return false;
        }
        if (count == GROUND_SPRITE_SLOT_COUNT) {
            *problem = "line " + std::to_string(number) + ": ground sprites hold four slots";
            return false;
        }
        ground_sprite_slot &slot = slots[count++];
        slot.sprite_tag = tag(sprite);
        slot.tries_per_cell = i16(tries);
        // Set only in slots the text fills; the rest keep type 0 from the initialiser.
        slot.sprite_type = 0xFFFF;
        if (words.size() != 6) continue;
        std::string name = words[5];
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        std::vector<u8> file;
        kit_picture picture;
        // The file reader isn't given why, so a file that can't be read leaves it empty and the
        // message falls back to the name.
        if (!kit_read_whole_file(folder + "/" + name, &file) || !kit_read_netpbm(file, &picture, &why)) {
            *problem = "line " + std::to_string(number) + ": " + (why.empty() ? "cannot read " + name : why);
            return false;
        }
        if (picture.components != 1) {
            *problem = "line " + std::to_string(number) + ": a density picture is grey";
            return false;
        }
        // Only the order within a row changes, not the order of rows: in a picture 4 wide, x 0
        // goes to 3 and x 1 to 2.
        std::vector<u8> mirrored(picture.pixels.size());
        for (i32 y = 0; y < picture.height; y++)
            for (i32 x = 0; x < picture.width; x++)
                mirrored[std::size_t(y) * picture.width + (picture.width - 1 - x)] =
                    picture.pixels[std::size_t(y) * picture.width + x];
        std::vector<u8> jpeg;
        if (!kit_encode_jpeg(mirrored.data(), picture.width, picture.height, 1, 100, &jpeg, &why)) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        // Pictures are appended after the slots in this same order, so with earlier streams of 500
        // and 300 bytes the third starts 800 past the header size.
        u32 offset = u32(GROUND_SPRITES_HEADER_SIZE);
        for (const std::vector<u8> &earlier : pictures) offset += u32(earlier.size());
        slot.density_offset = offset;
        slot.density_size = u32(jpeg.size());
        pictures.push_back(jpeg);
    }
    data->assign(reinterpret_cast<const u8 *>(slots), reinterpret_cast<const u8 *>(slots) + sizeof(slots));
    // The swap covers the slots alone and must wait until their offsets and sizes are final; the
    // JPEG streams follow as plain bytes.
    byte_swap_data("ground sprites", data->data(), sizeof(ground_sprite_slot), GROUND_SPRITE_SLOT_COUNT,
        ground_sprite_slot_descriptor);
    for (const std::vector<u8> &picture : pictures) data->insert(data->end(), picture.begin(), picture.end());
    return true;
}

bool kit_build_ground_sprites(const std::vector<u8> &source, const std::string &folder, kit_tag *tag,
    std::string *problem)
{
    return kit_build_ground_sprites_text(std::string(source.begin(), source.end()), folder, &tag->data, problem);
}
