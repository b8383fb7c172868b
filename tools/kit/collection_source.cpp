// The `collection "<source>"` kind: a '.256' collection from a readable list
// of colours, PGM (P2) index pictures, bitmap instances and sequences.
//
//   options 0x100                      definition options
//   color <red> <green> <blue> [flags] one colour table entry, in order
//   bitmap "<name>" "<picture.pgm>"    a picture of colour indices
//   bitmap "<name>" "<picture.pgm>" art "<file.art>" [offset <dx> <dy>]
//                                      the picture with a drawing laid over its
//                                      middle (moved by the offset): rows of
//                                      characters, '.' or a blank keeping the
//                                      picture's pixel, a hexadecimal digit
//                                      giving that colour index; '#' starts a
//                                      comment line
//   instance origin 4 4 key_point 3 0 bitmap 0 [flags 1]
//   sequence "<name>" scale 6554 ticks_per_frame 2 sizes 0x40000 0 0x80000 ...
//   frame <instance of view 0> <instance of view 1> ...
// A line that starts with a field name goes on with the last instance or
// sequence. A sequence's view and frame counts come from its frames unless
// given.
#include "kit/data_kinds.h"
#include "kit/record_fields.h"

#include "dialogs/bitmaps.h"
#include "world/collections.h"

#include <algorithm>
#include <cstring>
#include <sstream>

// Fields the text may set on a sequence. The kind given with each field tells the setter how to
// read its words, so it has to agree with the member's type in sequence_data.
static const kit_field sequence_fields[] = {
    KIT_FIELD(sequence_data, flags, kit_field_u32),
    KIT_FIELD(sequence_data, scale, kit_field_u32),
    KIT_FIELD(sequence_data, view_count, kit_field_i16),
    KIT_FIELD(sequence_data, frame_count, kit_field_i16),
    KIT_FIELD(sequence_data, ticks_per_frame, kit_field_i16),
    KIT_FIELD(sequence_data, key_frame, kit_field_i16),
    KIT_FIELD(sequence_data, loop_frame, kit_field_i16),
    KIT_FIELD(sequence_data, sound_tags, kit_field_tag),
    KIT_FIELD(sequence_data, transfer_state, kit_field_i16),
    KIT_FIELD(sequence_data, transfer_period, kit_field_i16),
    KIT_FIELD(sequence_data, sizes, kit_field_u32),
};
static const kit_field instance_fields[] = {
    KIT_FIELD(bitmap_instance, flags, kit_field_u32),
    KIT_FIELD(bitmap_instance, origin, kit_field_i16),
    KIT_FIELD(bitmap_instance, key_point, kit_field_i16),
    KIT_FIELD(bitmap_instance, bitmap, kit_field_i16),
};

// Finds a layout by comparing labels one after another, so the label passed in must match the
// table's text exactly. An unknown label gives a null descriptor rather than an error.
static byte_swap_descriptor layout_descriptor(const char *label)
{
    for (i32 i = 0; i < collection_record_layout_count; i++)
        if (std::strcmp(collection_record_layouts[i].label, label) == 0) return collection_record_layouts[i].descriptor;
    return nullptr;
}

static const kit_record &sequence_record()
{
    // A function-local static, so the layout lookup runs once, on the first call, and does not
    // depend on the order in which globals are set up. Later calls return the same object.
    static const kit_record record{'.256', "sequence data", sizeof(sequence_data), layout_descriptor("sequence data"),
        sequence_fields, i32(count_of(sequence_fields))};
    return record;
}
static const kit_record &instance_record()
{
    static const kit_record record{'.256', "bitmap instance", sizeof(bitmap_instance),
        layout_descriptor("bitmap instance"), instance_fields, i32(count_of(instance_fields))};
    return record;
}

// Marks a view or frame count that the text has not given. Zero can't serve, because a text may
// state it; a count written as -32768 is treated as not given.
constexpr i16 UNSET_COUNT = -32768;

// One sequence as parsed. The outer vector of frames has an element per "frame" line and the inner
// one an instance index per view; they stay apart from the record until the block is laid out.
struct kit_sequence {
    std::string name;
    // Host order holds only until the layout step swaps the record in place; counts have to be
    // read and filled in before that.
    std::vector<u8> record;  // host order
    std::vector<std::vector<i16>> frames;
};
// A picture as colour indices, one byte each, row after row without padding, so pixel (x, y) is at
// y * width + x.
struct kit_bitmap {
    std::string name;
    i32 width = 0, height = 0;
    std::vector<u8> pixels;
};

// Strips comments first, then reads the rest as words parted by white space, so line breaks in the
// picture carry no meaning. Pixel values are kept as they stand and not scaled to the stated
// maximum, because they are colour indices. Width and height may already be written when it fails.
bool kit_read_pgm(const std::vector<u8> &bytes, i32 *width, i32 *height, std::vector<u8> *pixels, std::string *problem)
{
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in;
    std::string cleaned;
    std::istringstream lines(text);
    // Without a '#', find gives npos and substr keeps the whole line. The added line end keeps the
    // last word of one line from joining the first of the next.
    for (std::string line; std::getline(lines, line);) cleaned += line.substr(0, line.find('#')) + "\n";
    in.str(cleaned);
    std::string magic;
    i32 maximum = 0;
    // The maximum of 255 lets each value fit the byte it is stored in, and the 4096 limit keeps
    // both sides within the i16 fields of the bitmap header.
    if (!(in >> magic >> *width >> *height >> maximum) || magic != "P2" || *width < 1 || *height < 1 ||
        *width > 4096 || *height > 4096 || maximum < 1 || maximum > 255) {
        *problem = "not a plain PGM (P2) picture of at most 4096 × 4096 and 255 levels";
        return false;
    }
    pixels->clear();
    // The product is formed in 64 bits. Reading stops after width * height values, so anything
    // behind them is ignored.
    for (i64 i = 0; i < i64(*width) * *height; i++) {
        i32 value;
        if (!(in >> value) || value < 0 || value > maximum) {
            *problem = "the PGM picture has too few or bad pixel values";
            return false;
        }
        pixels->push_back(u8(value));
    }
    return true;
}

// Works in two passes: the first gathers the rows and their greatest width, the second turns
// characters into pixel writes that are applied only when all are valid. Shorter rows are not
// padded; the pixels beyond their end stay as they are.
bool kit_lay_art(const std::string &text, i32 dx, i32 dy, i32 width_of_picture, i32 height_of_picture,
    std::vector<u8> *pixels, std::string *problem)
{
    std::vector<std::string> rows;
    std::istringstream lines(text);
    std::size_t width = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a '#' in the first column makes a comment; further along a row it is a bad
        // character. Comment lines take no row, so they affect neither the centring nor the row
        // number in messages.
        if (!line.empty() && line[0] == '#') continue;
        rows.push_back(line);
        width = std::max(width, line.size());
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    if (rows.empty() || width == 0) {
        *problem = "the drawing is empty";
        return false;
    }
    // Centres the drawing and then moves it: a 10 wide drawing on a 32 wide picture with dx 2
    // starts at (32 - 10) / 2 + 2 = 13. An odd remainder is cut, so 9 and 4 give 2.
    const i32 left = (width_of_picture - i32(width)) / 2 + dx, top = (height_of_picture - i32(rows.size())) / 2 + dy;
    // The widest row and the row count stand for the whole drawing, blanks included, so one check
    // here keeps each later index inside the picture.
    if (left < 0 || top < 0 || left + i32(width) > width_of_picture || top + i32(rows.size()) > height_of_picture ||
        pixels->size() != std::size_t(width_of_picture) * std::size_t(height_of_picture)) {
        *problem = "the drawing does not fit inside the picture";
        return false;
    }
    // Read whole before any pixel changes, so a refused drawing leaves the picture as it was.
    std::vector<std::pair<std::size_t, u8>> laid;
    for (std::size_t y = 0; y < rows.size(); y++)
        for (std::size_t x = 0; x < rows[y].size(); x++) {
            const char c = rows[y][x];
            if (c == '.' || c == ' ') continue;
            // Lower case digits only: 'c' gives 12, while 'C' falls through to -1 and is refused.
            const i32 index = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (index < 0) {
                *problem = "row " + std::to_string(y + 1) + " holds '" + std::string(1, c) +
                           "': a drawing holds '.', blanks and hexadecimal digits";
                return false;
            }
            laid.push_back({std::size_t(top + i32(y)) * std::size_t(width_of_picture) + std::size_t(left + i32(x)), u8(index)});
        }
    for (const auto &[at, index] : laid) (*pixels)[at] = index;
    return true;
}

// A stored 8-bit bitmap: header and an empty row table, then the rows.
static std::vector<u8> stored_bitmap(const kit_bitmap &picture)
{
    // Fills the header in host order, swaps the local copy and puts it in front of a zeroed row
    // table. Rows follow without gaps, since bytes_per_row equals the width at 8 bits per pixel;
    // the end is padded to a multiple of four.
    bitmap header = {};
    header.width = i16(picture.width);
    header.height = i16(picture.height);
    header.bytes_per_row = i16(picture.width);
    header.bits_per_pixel = 8;
    header.pixel_format = PIXEL_FORMAT_INDEXED;
    std::vector<u8> bytes(std::size_t(get_bitmap_header_size(picture.height, 0)), 0);
    byte_swap_data("bitmap data", &header, sizeof(header), 1, bitmap_header_descriptor);
    std::memcpy(bytes.data(), &header, 48);
    bytes.insert(bytes.end(), picture.pixels.begin(), picture.pixels.end());
    while (bytes.size() % 4) bytes.push_back(0);
    return bytes;
}

// Writes the high byte first whatever the host's order: 0x140 becomes 00 00 01 40. The reference
// entries are filled byte by byte with this instead of through a swap descriptor.
static void put_be32(u8 *at, u32 value)
{
    at[0] = u8(value >> 24), at[1] = u8(value >> 16), at[2] = u8(value >> 8), at[3] = u8(value);
}

// Runs in two stages: the lines are parsed into vectors, then these are laid out in one block that
// is addressed by offsets. The output is assigned only at the very end, so a failure leaves *data
// unchanged.
bool kit_build_collection_text(const std::string &text, const std::string &folder, std::vector<u8> *data,
    std::string *problem)
{
    u32 options = 0;
    std::vector<rgb_color> colors;
    std::vector<kit_bitmap> bitmaps;
    std::vector<std::vector<u8>> instances;
    std::vector<kit_sequence> sequences;
    // Tells which record a field line belongs to. An "instance" or "sequence" line changes it;
    // options, color, bitmap and frame lines leave it alone, so fields may go on after them.
    enum { none, in_instance, in_sequence } current = none;

    std::istringstream lines(text);
    std::string line;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        // Always returns false, so that a caller can report and leave in one statement.
        auto fail = [&](const std::string &what) {
            *problem = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (!kit_split_words(line, &words, &why)) return fail(why);
        if (words.empty()) continue;
        std::size_t at = 1;
        const std::string &keyword = words[0];
        // A missing word counts as a failed parse, which lets the callers test presence and form
        // together.
        auto value_at = [&](std::size_t i, i64 *value) { return i < words.size() && kit_parse_value(words[i], value); };
        if (keyword == "options") {
            i64 value;
            if (!value_at(1, &value)) return fail("options takes a value");
            options = u32(value);
            continue;
        }
        if (keyword == "color") {
            // The flags keep the zero set here unless a fifth word is present, and then that word
            // must parse.
            i64 c[4] = {0, 0, 0, 0};
            if (!value_at(1, &c[0]) || !value_at(2, &c[1]) || !value_at(3, &c[2]) ||
                (words.size() > 4 && !value_at(4, &c[3])))
                return fail("color takes red, green, blue and perhaps flags");
            colors.push_back({u16(c[0]), u16(c[1]), u16(c[2]), u16(c[3])});
            continue;
        }
        if (keyword == "bitmap") {
            // Split words keep their quotes, so a leading quote tells a name or file from a bare
            // word. Accepted lengths are 3 words, 5 with art and 8 with art and an offset.
            const bool with_art = words.size() >= 5 && words[3] == "art" && words[4][0] == '"';
            const bool with_offset = with_art && words.size() == 8 && words[5] == "offset";
            if ((words.size() != 3 && !(with_art && (words.size() == 5 || with_offset))) || words[1][0] != '"' ||
                words[2][0] != '"')
                return fail("bitmap takes a quoted name and a quoted PGM file, then art \"<file>\" [offset <dx> <dy>]");
            kit_bitmap picture;
            // Drops the two quotes: "rock" is six characters with them, and substr(1, 4) leaves
            // rock.
            picture.name = words[1].substr(1, words[1].size() - 2);
            std::vector<u8> bytes;
            std::string path = folder + "/" + words[2].substr(1, words[2].size() - 2);
            if (!kit_read_whole_file(path, &bytes)) return fail("couldn't read " + path);
            if (!kit_read_pgm(bytes, &picture.width, &picture.height, &picture.pixels, &why)) return fail(why);
            if (with_art) {
                i64 offset[2] = {0, 0};
                // The range is tested on the 64-bit values, before they are narrowed to i32 for
                // the drawing.
                if (with_offset && (!kit_parse_value(words[6], &offset[0]) || !kit_parse_value(words[7], &offset[1]) ||
                                       offset[0] < -64 || offset[0] > 64 || offset[1] < -64 || offset[1] > 64))
                    return fail("an art's offset is two values of -64 to 64");
                std::vector<u8> art;
                const std::string art_path = folder + "/" + words[4].substr(1, words[4].size() - 2);
                if (!kit_read_whole_file(art_path, &art)) return fail("couldn't read " + art_path);
                if (!kit_lay_art(std::string(art.begin(), art.end()), i32(offset[0]), i32(offset[1]), picture.width,
                        picture.height, &picture.pixels, &why))
                    return fail(art_path + ": " + why);
            }
            bitmaps.push_back(picture);
            continue;
        }
        if (keyword == "frame") {
            // An "instance" line ends the current sequence, so frames have to come before the next
            // instance.
            if (current != in_sequence) return fail("a frame belongs to a sequence");
            std::vector<i16> views;
            for (std::size_t i = 1; i < words.size(); i++) {
                i64 value;
                if (!kit_parse_value(words[i], &value) || value < -1 || value > 32767)
                    return fail("a frame lists instance indices");
                views.push_back(i16(value));
            }
            sequences.back().frames.push_back(views);
            continue;
        }
        if (keyword == "instance") {
            // The new record takes the default values of its kind; the words after "instance" are
            // then read as fields by the loop at the end.
            instances.push_back(kit_new_record(instance_record()));
            bitmap_instance *record = reinterpret_cast<bitmap_instance *>(instances.back().data());
            record->bitmap = NONE;
            current = in_instance;
        } else if (keyword == "sequence") {
            if (words.size() < 2 || words[1][0] != '"') return fail("sequence takes a quoted name");
            kit_sequence sequence;
            sequence.name = words[1].substr(1, words[1].size() - 2);
            sequence.record = kit_new_record(sequence_record());
            sequence_data *record = reinterpret_cast<sequence_data *>(sequence.record.data());
            // Both counts stay marked until the layout step, which replaces only the ones the text
            // did not set.
            record->view_count = record->frame_count = UNSET_COUNT;
            record->transfer_state = NONE;
            sequences.push_back(sequence);
            current = in_sequence;
            // Skips the quoted name, so the field loop starts at the first field word.
            at = 2;
        } else {
            // The first word is no keyword, so it is itself the name of a field for the current
            // record.
            at = 0;
        }
        if (current == none) return fail("'" + keyword + "' comes before any instance or sequence");
        const kit_record &record = current == in_instance ? instance_record() : sequence_record();
        std::vector<u8> *bytes = current == in_instance ? &instances.back() : &sequences.back().record;
        // The setter is given the position by address and moves it past the words it used, so one
        // line can hold several fields.
        while (at < words.size())
            if (!kit_set_record_field(record, bytes, words, &at, &why)) return fail(why);
    }

    // A pixel is one byte, so no index could reach a 257th colour.
    if (colors.size() > 256) {
        *problem = "a colour table holds at most 256 colours";
        return false;
    }
    // Layout: definition, then the data block: colour table, bitmap
    // references, instances, sequence references, sequences, bitmaps.
    std::vector<u8> block;
    // Appends zeroed room and returns its offset. Sizes round up to four, 10 becoming 12, so each
    // part starts aligned. The resize may move the block's storage: keep offsets across calls, not
    // pointers.
    auto place = [&block](std::size_t bytes) {
        std::size_t offset = block.size();
        block.resize(offset + ((bytes + 3) & ~std::size_t(3)), 0);
        return offset;
    };
    collection_definition definition = {};
    definition.options = options;
    auto describe = [&definition](i32 array, std::size_t count, std::size_t offset, std::size_t size) {
        definition.arrays[array] = {u32(count), u32(offset), u32(size), 0};
    };

    // A 32 byte header and 8 bytes per colour: 2 colours take 48 bytes. As the first part placed,
    // the table lies at offset 0.
    std::size_t table = place(32 + 8 * colors.size());
    color_table_header header = {u32(colors.size()), {0, 0}, {}};
    byte_swap_data("color table", &header, 32, 1, color_table_header_descriptor);
    std::memcpy(block.data() + table, &header, 32);
    for (std::size_t i = 0; i < colors.size(); i++) {
        rgb_color color = colors[i];
        byte_swap_data("rgb color", &color, 8, 1, rgb_color_descriptor);
        std::memcpy(block.data() + table + 32 + 8 * i, &color, 8);
    }
    describe(COLLECTION_COLOR_TABLES, 1, table, 32 + 8 * colors.size());

    // Room for the references is taken now, although their contents depend on offsets that are
    // known only when the bitmaps are placed below.
    std::size_t references = place(128 * bitmaps.size());
    describe(COLLECTION_BITMAP_REFERENCES, bitmaps.size(), references, 128 * bitmaps.size());
    std::size_t instance_array = place(64 * instances.size());
    describe(COLLECTION_BITMAP_INSTANCES, instances.size(), instance_array, 64 * instances.size());
    for (std::size_t i = 0; i < instances.size(); i++) {
        // Swaps the parsed record itself, so from here on its fields can't be read as host values.
        kit_swap_record(instance_record(), &instances[i]);
        std::memcpy(block.data() + instance_array + 64 * i, instances[i].data(), 64);
    }
    std::size_t sequence_array = place(128 * sequences.size());
    describe(COLLECTION_SEQUENCE_REFERENCES, sequences.size(), sequence_array, 128 * sequences.size());
    describe(COLLECTION_HUE_CHANGES, 0, 0, 0);
    describe(COLLECTION_SHADOW_MAPS, 0, 0, 0);

    for (std::size_t i = 0; i < sequences.size(); i++) {
        kit_sequence &sequence = sequences[i];
        sequence_data *record = reinterpret_cast<sequence_data *>(sequence.record.data());
        // The first frame sets the view count, and the others must match it, because all frames of
        // a sequence are stored with one size.
        std::size_t views = sequence.frames.empty() ? 0 : sequence.frames[0].size();
        for (const std::vector<i16> &frame : sequence.frames)
            if (frame.size() != views) {
                *problem = "sequence \"" + sequence.name + "\": every frame lists one instance per view";
                return false;
            }
        if (record->view_count == UNSET_COUNT) record->view_count = i16(views);
        if (record->frame_count == UNSET_COUNT) record->frame_count = i16(sequence.frames.size());
        // The size follows the frames actually listed, not the counts in the record, which the
        // text may have set otherwise.
        std::size_t size = 64 + sequence.frames.size() * std::size_t(sequence_frame_size(i32(views)));
        std::size_t offset = place(size);
        // Must come after the counts are filled in above; swapping earlier would leave them in
        // host order in the stored record.
        kit_swap_record(sequence_record(), &sequence.record);
        std::memcpy(block.data() + offset, sequence.record.data(), 64);
        for (std::size_t f = 0; f < sequence.frames.size(); f++) {
            u8 *frame = block.data() + offset + 64 + f * std::size_t(sequence_frame_size(i32(views)));
            for (std::size_t v = 0; v < views; v++) {
                u16 index = u16(sequence.frames[f][v]);
                // Indices are stored high byte first from byte 46 of the frame: view 0 in bytes 46
                // and 47, view 1 in 48 and 49. An index of -1 becomes FF FF.
                frame[46 + 2 * v] = u8(index >> 8), frame[47 + 2 * v] = u8(index);
            }
        }
        // Taken after place() for this sequence, since an earlier pointer could be left dangling
        // by the resize.
        u8 *reference = block.data() + sequence_array + 128 * i;
        // At most 63 characters are copied into the zeroed entry, so a longer name is cut and a
        // zero byte still follows it.
        std::memcpy(reference, sequence.name.data(), std::min<std::size_t>(sequence.name.size(), 63));
        // Offsets count from the start of the data block, not of the whole tag.
        put_be32(reference + 64, u32(offset));
        put_be32(reference + 68, u32(size));
    }
    for (std::size_t i = 0; i < bitmaps.size(); i++) {
        std::vector<u8> stored = stored_bitmap(bitmaps[i]);
        std::size_t offset = place(stored.size());
        std::memcpy(block.data() + offset, stored.data(), stored.size());
        u8 *reference = block.data() + references + 128 * i;
        std::memcpy(reference, bitmaps[i].name.data(), std::min<std::size_t>(bitmaps[i].name.size(), 63));
        put_be32(reference + 64, u32(offset));
        put_be32(reference + 68, u32(stored.size()));
        // Width and height are repeated here, high byte first: 300 is stored as 01 2C.
        reference[76] = u8(bitmaps[i].width >> 8), reference[77] = u8(bitmaps[i].width);
        reference[78] = u8(bitmaps[i].height >> 8), reference[79] = u8(bitmaps[i].height);
    }
    definition.data_offset = sizeof(collection_definition);
    definition.data_size = u32(block.size());
    // Swapped last, once the array entries and the block size are final. The block follows the
    // definition directly, which is why data_offset is the definition's size.
    byte_swap_data("collection", &definition, sizeof(definition), 1, collection_definition_descriptor);
    data->assign(reinterpret_cast<const u8 *>(&definition), reinterpret_cast<const u8 *>(&definition) + sizeof(definition));
    data->insert(data->end(), block.begin(), block.end());
    return true;
}

// Adapts the text builder to the form of a data kind: the folder is where the pictures and
// drawings named in the source are looked up.
bool kit_build_collection(const std::vector<u8> &source, const std::string &folder, kit_tag *tag, std::string *problem)
{
    return kit_build_collection_text(std::string(source.begin(), source.end()), folder, &tag->data, problem);
}
