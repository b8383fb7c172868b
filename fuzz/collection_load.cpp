// A '.256' collection's bytes through the loader, the fix-up and the sequence
// geometry, then every sequence's frames, frame selection and colour tables,
// and every bitmap drawn by the software rasteriser as a textured triangle
// and as a scaled rectangle into a 64 × 64 bitmap of mode 0.
// Input byte 0 chooses the form: 0 takes the rest as the whole tag; otherwise
// the rest patches (u16 offset, u8 value) a sound kit-built collection.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "fuzz_tag_folder.h"
#include "kit/data_kinds.h"
#include "dialogs/bitmaps.h"
#include "foundation/system.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/software_rasterizer.h"

namespace {

// Built once by set_up and only copied afterwards, so the patches of one input never reach the
// next.
std::vector<u8> base_collection;

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-collections", dispose_shapes);
    initialize_definitions();
    initialize_maths();
    initialize_shapes();
    std::ofstream(fuzz_folder / "a.pgm") << "P2\n3 2\n255\n0 1 2\n3 4 5\n";
    // A power-of-two bitmap, which the rasteriser's triangles take.
    std::ofstream(fuzz_folder / "b.pgm") << "P2\n4 4\n255\n0 1 2 3\n4 5 6 7\n8 9 1 2\n3 4 5 6\n";
    const std::string source =
        "color 1 2 3\ncolor 4 5 6\nbitmap \"a\" \"a.pgm\"\nbitmap \"b\" \"b.pgm\"\n"
        "instance origin 1 1 key_point 3 0 bitmap 0\ninstance origin 0 0 key_point 1 2 bitmap 0\n"
        "instance\ninstance\ninstance\n"
        "sequence \"turning\" scale 6554 flags 5 sizes 0x20000 0xFFFF0000 0x30000\nframe 0 1 0 1 0 2 3 4\n"
        "sequence \"walk\" scale 70000 ticks_per_frame 2\nframe 0\nframe 1\nframe 1\n"
        "sequence \"empty\"\n";
    std::string problem;
    // Stopping here also keeps the patch loop sound: it takes offsets modulo the size of this
    // block, which must not be zero.
    if (!kit_build_collection_text(source, fuzz_folder.string(), &base_collection, &problem)) __builtin_trap();
}

// Each bitmap of the collection through the rasteriser's triangle and
// rectangle, with coordinates taken from the input.
void rasterize_bitmaps(i16 collection, const uint8_t *data, size_t size)
{
    bitmap *screen = new_bitmap(64, 64, 128, PIXEL_FORMAT_1555, 0);
    if (!screen) return;
    render_view view = {};
    view.destination = screen;
    // Offsets wrap round the input, so a short one still fills each field: with 5 bytes, offset 12
    // reads data[2]. The size must not be zero, which the entry point checks before anything else.
    auto byte = [&](size_t at) { return i32(data[at % size]); };
    const i16 pictures = get_collection_picture_count(collection);
    for (i16 b = 0; b < pictures && b < 64; b++) {
        software_vertex corners[3] = {};
        for (i32 k = 0; k < 3; k++) {
            // Corners run from -96 to 159 on both axes, so triangles can cross or miss each side
            // of the 64 x 64 screen.
            corners[k].x = i16(byte(b * 7 + k) - 96);
            corners[k].y = i16(byte(b * 7 + k + 3) - 96);
            corners[k].u = (byte(b + k) - 128) << 14;
            corners[k].v = (byte(b + k + 5) - 128) << 14;
        }
        software_triangle triangle = {};
        triangle.header.kind = DRAWABLE_TEXTURED_TRIANGLE;
        // Only bits 3, 5, 6 and 7 can be set from the input; a byte of 0xFF gives 0xE8.
        triangle.header.flags = u32(byte(b + 11) & 0xE8);
        for (i32 k = 0; k < 3; k++) triangle.vertices[k] = &corners[k];
        triangle.shade = u16(byte(b + 12) << 8);
        triangle.collection = collection;
        triangle.color_table = i8(byte(b + 13) & 1);
        // Gives -1 to 2, so a negative shading value is tried as well.
        triangle.shading = i8(byte(b + 14) % 4 - 1);
        triangle.bitmap_index = b;
        software_rectangle rectangle = {};
        rectangle.header.kind = DRAWABLE_SCALED_RECTANGLE;
        rectangle.header.flags = u32(byte(b + 15) & 0xE8);
        rectangle.shade = u16(byte(b + 16) << 8);
        rectangle.collection = collection;
        rectangle.shading = i8(byte(b + 17) % 4 - 1);
        rectangle.bitmap_index = b;
        rectangle.left = i16(byte(b + 18) - 96);
        rectangle.top = i16(byte(b + 19) - 96);
        // The width is added to left, so right is never less than left; the largest sum, 159 + 255
        // = 414, fits an i16. A width of zero is possible.
        rectangle.right = i16(rectangle.left + byte(b + 20));
        rectangle.bottom = i16(rectangle.top + byte(b + 21));
        // The two rows are picked independently: first_row may be negative, or lie past end_row,
        // as with bytes 200 and 10, which give rows 72 and 10.
        rectangle.first_row = i16(byte(b + 22) - 128);
        rectangle.end_row = i16(byte(b + 23));
        // The list links the two local drawables, and the triangle points into corners, so it must
        // be drawn before this pass of the loop ends.
        polygon_list list = {nullptr, nullptr};
        triangle.header.previous = triangle.header.next = rectangle.header.previous = rectangle.header.next = nullptr;
        append_drawable(&list, &triangle.header);
        append_drawable(&list, &rectangle.header);
        render_software_polygons(&view, &list);
    }
    dispose_pointer(screen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    std::vector<u8> bytes;
    if (data[0] == 0) {
        bytes.assign(data + 1, data + size);
    } else {
        bytes = base_collection;
        // Three bytes make a patch, offset high byte first: 01 02 7F writes 0x7F at 258, modulo
        // the block's size. One or two bytes left over are ignored.
        for (size_t at = 1; at + 3 <= size; at += 3)
            bytes[(size_t(data[at]) << 8 | data[at + 1]) % bytes.size()] = data[at + 2];
    }
    tag_info info;
    // An even input size passes 4; an odd one passes 4 less the low two bits of the last byte, so
    // a last byte of 6 gives 2.
    if (write_fuzz_tag('.256', "fuzz", u16(4 - (size & 1) * (data[size - 1] & 3)), bytes.data(), bytes.size(), &info) ==
        NONE)
        return 0;
    // Shapes left by set_up or by the previous input are disposed at the start of a run, not at
    // its end, before the new tag is asked for.
    dispose_shapes();
    initialize_shapes_for_new_map(false);
    const i16 collection = get_collection(info.subgroup_tag);
    if (collection != NONE) {
        const i16 sequences = get_collection_sequence_count(collection);
        // Runs one index past each end: with 3 sequences, s goes from -1 to 3.
        for (i16 s = -1; s <= sequences; s++) {
            collection_sequence_valid(collection, s);
            const sequence_data *sequence = get_collection_sequence(collection, s);
            const i32 frames = get_sequence_frame_count(collection, s, 1);
            for (i32 f = -1; f <= frames && f < 64; f++) {
                const sequence_frame_data *frame = get_sequence_frame_data(sequence, collection, s, i16(f));
                // Frames outside the count must come back null: with 3 frames, f = -1 and f = 3
                // are the probes.
                if (frame && (f < 0 || f >= frames)) __builtin_trap();
                for (i16 facing = -1; facing < 9; facing++) {
                    i16 origin[2], key[2];
                    get_sequence_frame(collection, s, facing, f * 7, origin, key);
                }
            }
            copy_sequence_attributes(collection, s, 0);
        }
        get_collection_shading_table(collection, 0, 3);
        add_collection_color_table(collection, &info, 0, 0, 0);
        // The built table belongs to this call, so it is handed straight to its disposal.
        dispose_shading_table(build_shading_table(collection, nullptr, false, nullptr));
        for (i32 i = 0; i < 66; i++) add_collection_color_table(collection, &info, 1, 0, 0);
        rasterize_bitmaps(collection, data, size);
    }
    clear_error();
    return 0;
}
