/*
 * Encodes pictures of known colours with the kit's encoder, decodes them with decompress_jpeg and
 * decompress_jpeg_5551, and compares the pixels within a small loss or, where two decodes must
 * agree, exactly. Refusals are provoked with unsuitable requests and with damaged copies of valid
 * streams, then judged by the return value, the pending error kind and, for several of them,
 * whether the 0xAB fill of the destination survived. The pending error outlives a call, so it is
 * cleared before the calls whose failure is examined. A request that does not suit the stream
 * gives error_data_mismatch, unreadable data error_data_corrupted.
 */
#include "render/jpeg.h"

#include "foundation/errors.h"
#include "kit/jpeg_encoder.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pictures of four solid quadrants, so that decoded pixels can be compared
// with the source within the loss of the coding.
struct quadrant_picture {
    i32 width;
    i32 height;
    i32 components;
    std::vector<u8> pixels;
};

// Indexed by quadrant_at. One-component pictures take just the first value of each row, so their
// quadrants are 200, 40, 40 and 132.
constexpr u8 quadrant_colours[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {132, 132, 132}};

// Numbers the quadrants 0 and 1 across the top, 2 and 3 across the bottom. The halves round down,
// so in 33 columns the right side starts at x = 16, and the one pixel of a 1 x 1 picture falls in
// quadrant 3.
i32 quadrant_at(i32 x, i32 y, i32 width, i32 height)
{
    return (x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0);
}

// Pixels are appended row by row from the top with their components side by side and no padding,
// which is the layout expect_quadrants indexes.
quadrant_picture make_quadrants(i32 width, i32 height, i32 components)
{
    quadrant_picture picture{width, height, components, {}};
    for (i32 y = 0; y < height; y++) {
        for (i32 x = 0; x < width; x++) {
            const u8 *colour = quadrant_colours[quadrant_at(x, y, width, height)];
            for (i32 c = 0; c < components; c++) picture.pixels.push_back(components == 1 ? colour[0] : colour[c]);
        }
    }
    return picture;
}

// A failed encode is recorded with its message but does not stop the test, because the ASSERT
// macros cannot be used in a function that returns a value. The caller then goes on with whatever
// bytes were produced.
std::vector<u8> encode(const quadrant_picture &picture, i32 quality = KIT_JPEG_QUALITY)
{
    std::vector<u8> jpeg;
    std::string problem;
    EXPECT_TRUE(kit_encode_jpeg(picture.pixels.data(), picture.width, picture.height, picture.components, quality,
        &jpeg, &problem))
        << problem;
    return jpeg;
}

// The offset of the first marker 0xFF code, or 0.
std::size_t find_marker(const std::vector<u8> &jpeg, u8 code)
{
    // Adding to at rather than subtracting from size() keeps an empty vector from wrapping round.
    // A result of 0 can mean "not found" because offset 0 holds the start of image marker, which
    // no caller searches for.
    for (std::size_t at = 0; at + 1 < jpeg.size(); at++)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == code) return at;
    return 0;
}

// JPEG stores its 16-bit fields high byte first. Both bytes must already exist, as nothing is
// inserted: 65500 at offset n puts 0xFF at n and 0xDC at n + 1.
void put_u16(std::vector<u8> *bytes, std::size_t at, u16 value)
{
    (*bytes)[at] = u8(value >> 8);
    (*bytes)[at + 1] = u8(value);
}

// Checks each pixel at least 3 away from a quadrant border of the scaled
// picture against its quadrant's colour.
void expect_quadrants(const u8 *pixels, i32 width, i32 height, i32 components, i32 scale, i32 source_width,
    i32 source_height, const std::string &what)
{
    i32 worst = 0;
    for (i32 y = 0; y < height; y++) {
        for (i32 x = 0; x < width; x++) {
            // Maps a decoded pixel back to the source pixel it stands for, so one set of quadrants
            // serves each scale.
            const i32 sx = x * scale, sy = y * scale;
            // The margin is measured in source pixels, hence 3 * scale. For a 64-wide source at
            // scale 2 the border is 32, and decoded columns 14 to 18 (source 28 to 36) are skipped
            // while 13 and 19 are compared. A picture smaller than the margin, such as 1 x 1, has
            // no pixel compared.
            if (std::abs(sx - source_width / 2) < 3 * scale || std::abs(sy - source_height / 2) < 3 * scale ||
                sy >= source_height)
                continue;
            const u8 *colour = quadrant_colours[quadrant_at(sx, sy, source_width, source_height)];
            for (i32 c = 0; c < components; c++) {
                const i32 expected = components == 1 ? colour[0] : colour[c];
                worst = std::max(worst, std::abs(pixels[(y * width + x) * components + c] - expected));
            }
        }
    }
    // One check on the largest difference gives a single failure line per picture instead of one
    // per pixel.
    EXPECT_LE(worst, 6) << what;
}

// Fixture that gives each test its own temporary folder, whose log receives the decoder's
// messages, and leaves no pending error behind for the next test.
class JpegTest : public ::testing::Test {
protected:
    temporary_tag_folder folder{"kest-jpeg-test"};

    void TearDown() override { clear_error(); }

    // Decodes into a buffer of exactly width × height × bytes per pixel (the
    // sanitizer build catches a row written past it); its bytes start at 0xAB.
    bool decode(const std::vector<u8> &jpeg, i32 width, i32 height, i16 bytes_per_pixel, std::vector<u8> *pixels,
        bool fancy = true)
    {
        // Keeps the buffer size from going negative for the requests that are meant to fail: NONE
        // counts as 1 and other negative sizes as 0.
        const i32 w = width == NONE ? 1 : std::max(width, 0), h = height == NONE ? 1 : std::max(height, 0);
        pixels->assign(std::size_t(w) * std::size_t(h) * std::size_t(bytes_per_pixel), 0xAB);
        // Clearing here means that an error found after the call was raised by this decode and not
        // by an earlier one.
        clear_error();
        return decompress_jpeg(pixels->data(), jpeg.data(), i32(jpeg.size()), width, height, bytes_per_pixel, fancy);
    }
};

TEST_F(JpegTest, KitPicturesDecodeAtTheirOwnSize)
{
    struct picture_case {
        i32 width, height, components;
    };
    // 33 x 17 is not a multiple of the 8-pixel block, so its last blocks are partly filled. 1 x 1
    // is the extreme of that.
    const picture_case cases[] = {{16, 8, 1}, {64, 32, 3}, {33, 17, 3}, {1, 1, 1}, {1, 1, 3}};
    for (const picture_case &c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                 std::to_string(c.components);
        const quadrant_picture picture = make_quadrants(c.width, c.height, c.components);
        const std::vector<u8> jpeg = encode(picture);
        i32 width = 0, height = 0;
        ASSERT_TRUE(get_jpeg_dimensions(jpeg.data(), i32(jpeg.size()), &width, &height)) << what;
        EXPECT_EQ(width, c.width) << what;
        EXPECT_EQ(height, c.height) << what;

        std::vector<u8> own, given;
        EXPECT_TRUE(decode(jpeg, c.width, c.height, i16(c.components), &given)) << what;
        expect_quadrants(given.data(), c.width, c.height, c.components, 1, c.width, c.height, what);
        // NONE takes the stream's size: the same pixels.
        own.assign(given.size(), 0xAB);
        EXPECT_TRUE(decompress_jpeg(own.data(), jpeg.data(), i32(jpeg.size()), NONE, NONE, i16(c.components), true));
        EXPECT_EQ(own, given) << what;
        EXPECT_EQ(get_pending_error_kind(), error_none) << what;
    }
}

TEST_F(JpegTest, SmallerWidthsDecodeScaledAndCutToTheRequest)
{
    // Power-of-two scales only, each never narrower than asked; the picture
    // is cut to the request and rows it does not reach are 0.
    struct scale_case {
        // scale is the reduction the decoder is expected to choose, and decoded_height is the
        // number of requested rows that receive picture data.
        i32 source_width, source_height, width, height, scale, decoded_height;
    };
    const scale_case cases[] = {
        {64, 32, 32, 16, 2, 16},  // half size, rows width × 3 apart
        {64, 32, 16, 8, 4, 8},
        {64, 32, 8, 4, 8, 4},
        {64, 32, 5, 4, 8, 4},     // 1/8 gives 8 columns, cut to 5
        {64, 32, 21, 11, 2, 11},  // 64 / 21 = 3 takes 1/2 (32 columns), cut to 21
        {33, 17, 16, 8, 2, 8},    // 1/2 of 33 is 17 columns, one more than asked
        {64, 32, 32, 20, 2, 16},  // four rows more than the picture has
        {64, 32, 64, 8, 1, 8},    // fewer rows than the picture has
    };
    for (i16 bytes_per_pixel : {i16(1), i16(3)}) {
        for (const scale_case &c : cases) {
            const std::string what = std::to_string(c.source_width) + " to " + std::to_string(c.width) + "x" +
                                     std::to_string(c.height) + " at " + std::to_string(bytes_per_pixel);
            const std::vector<u8> jpeg = encode(make_quadrants(c.source_width, c.source_height, bytes_per_pixel));
            std::vector<u8> pixels;
            ASSERT_TRUE(decode(jpeg, c.width, c.height, bytes_per_pixel, &pixels)) << what;
            // Passes decoded_height rather than the requested height, so the zero rows below the
            // picture are not compared with a colour.
            expect_quadrants(pixels.data(), c.width, c.decoded_height, bytes_per_pixel, c.scale, c.source_width,
                c.source_height, what);
            // For 64 x 32 asked as 32 x 20 in colour, 32 * 16 * 3 = 1536 of the 1920 bytes hold
            // picture and the last 384 must be 0. They started at 0xAB, so the decoder has to
            // write those zeros itself.
            const std::size_t decoded = std::size_t(c.width) * std::size_t(c.decoded_height) * bytes_per_pixel;
            EXPECT_TRUE(
                std::all_of(pixels.begin() + std::ptrdiff_t(decoded), pixels.end(), [](u8 b) { return b == 0; }))
                << what;
        }
    }
}

TEST_F(JpegTest, RequestsThatDoNotFitTheStreamAreRefusedUntouched)
{
    const std::vector<u8> grey = encode(make_quadrants(32, 16, 1));
    const std::vector<u8> colour = encode(make_quadrants(32, 16, 3));
    struct refusal_case {
        const char *what;
        // A reference, so the two encoded streams are not copied into each row. They are declared
        // before the table and outlive it.
        const std::vector<u8> &jpeg;
        i32 width, height;
        i16 bytes_per_pixel;
    };
    const refusal_case cases[] = {
        {"colour stream into 1 byte a pixel", colour, 32, 16, 1},
        {"grey stream into 3 bytes a pixel", grey, 32, 16, 3},
        {"wider than the stream", colour, 33, 16, 3},
        {"no width", colour, 0, 16, 3},
        {"negative height", grey, 32, -2, 1},
        {"2 bytes a pixel", colour, 32, 16, 2},
        {"5 bytes a pixel", colour, 32, 16, 5},
        {"colour and alpha without a size", colour, NONE, NONE, 4},
        {"more pixels than any picture", grey, 32, 1 << 20, 1},
    };
    for (const refusal_case &c : cases) {
        // A refusal writes nothing, so the largest request needs no block of its size.
        const std::size_t asked = std::size_t(std::max(c.width, 1)) * std::size_t(std::max(c.height, 1)) * 4;
        // The largest case asks for 32 * 1048576 pixels, 128 MiB at 4 bytes each, and is cut to
        // 65536 bytes here. That holds as long as the size is refused before the first write.
        std::vector<u8> pixels(std::min<std::size_t>(asked, 65536), 0xAB);
        clear_error();
        EXPECT_FALSE(decompress_jpeg(pixels.data(), c.jpeg.data(), i32(c.jpeg.size()), c.width, c.height,
            c.bytes_per_pixel, true))
            << c.what;
        EXPECT_EQ(get_pending_error_kind(), error_data_mismatch) << c.what;
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](u8 b) { return b == 0xAB; })) << c.what;
    }
}

TEST_F(JpegTest, ColourPlusAlphaStreamsSplitAtTheirLength)
{
    constexpr i32 width = 32, height = 16;
    std::vector<u8> rgba;
    for (i32 y = 0; y < height; y++) {
        for (i32 x = 0; x < width; x++) {
            const u8 *colour = quadrant_colours[quadrant_at(x, y, width, height)];
            // Alpha changes between left and right alone, at the same column as the colours, so
            // the border margin used for the colours below serves for alpha too.
            rgba.insert(rgba.end(), {colour[0], colour[1], colour[2], u8(x < 16 ? 20 : 230)});
        }
    }
    std::vector<u8> jpeg;
    std::string problem;
    ASSERT_TRUE(kit_encode_jpeg_with_alpha(rgba.data(), width, height, KIT_JPEG_QUALITY, &jpeg, &problem)) << problem;
    // The first three bytes are the length of the colour stream, high byte first: 0, 2, 10 would
    // mean 2 * 256 + 10 = 522 bytes.
    const std::size_t colour_size = std::size_t(jpeg[0]) << 16 | std::size_t(jpeg[1]) << 8 | jpeg[2];
    // The colour stream is bytes 3 .. 3 + L - 1, the alpha stream the rest.
    EXPECT_EQ(jpeg[3], 0xFF);
    // 0xFF 0xD8 is the start of image marker, so these checks show that a complete stream begins
    // at each computed offset.
    EXPECT_EQ(jpeg[4], 0xD8);
    EXPECT_EQ(jpeg[3 + colour_size], 0xFF);
    EXPECT_EQ(jpeg[4 + colour_size], 0xD8);

    std::vector<u8> pixels;
    ASSERT_TRUE(decode(jpeg, width, height, 4, &pixels));
    i32 worst = 0;
    for (std::size_t i = 0; i < rgba.size(); i++) {
        // i counts bytes, four to a pixel: byte 150 belongs to pixel 37, which is x = 5, y = 1.
        const i32 x = i32(i / 4) % width, y = i32(i / 4) / width;
        if (std::abs(x - width / 2) >= 3 && std::abs(y - height / 2) >= 3)
            worst = std::max(worst, std::abs(pixels[i] - rgba[i]));
    }
    EXPECT_LE(worst, 6);

    // Half size: both streams scale alike.
    std::vector<u8> half;
    ASSERT_TRUE(decode(jpeg, width / 2, height / 2, 4, &half));
    EXPECT_NEAR(half[3], 20, 6);
    // Byte 63 is the alpha of the last pixel in the first row of 16, in the right half; half[3] is
    // that of the first pixel, in the left.
    EXPECT_NEAR(half[(width / 2 - 1) * 4 + 3], 230, 6);

    // Lengths that leave either stream out or run past the data are refused,
    // and the destination is written only once both streams decode.
    struct length_case {
        const char *what;
        std::size_t length;
        i16 kind;
    };
    // The colour stream may take at most size - 4 bytes, since three go to the length and the
    // alpha stream needs at least one. With colour_size - 1, alpha would begin on the last byte of
    // the colour stream and its second byte would be 0xFF instead of 0xD8.
    const length_case cases[] = {
        {"alpha stream empty", jpeg.size() - 3, error_data_corrupted},
        {"one byte past the data", jpeg.size() - 2, error_data_corrupted},
        {"far past the data", 0xFFFFFF, error_data_corrupted},
        {"colour stream empty", 0, error_data_corrupted},
        {"alpha starts inside the colour stream", colour_size - 1, error_data_corrupted},
    };
    for (const length_case &c : cases) {
        std::vector<u8> changed = jpeg;
        // The casts keep the low 8 bits of each shifted value, so the three bytes together hold
        // the length in the order it is read.
        changed[0] = u8(c.length >> 16);
        changed[1] = u8(c.length >> 8);
        changed[2] = u8(c.length);
        EXPECT_FALSE(decode(changed, width, height, 4, &pixels)) << c.what;
        EXPECT_EQ(get_pending_error_kind(), c.kind) << c.what;
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](u8 b) { return b == 0xAB; })) << c.what;
    }
    // Neither size can hold the three length bytes, so the call has to fail before it reads a
    // length.
    for (std::size_t size : {std::size_t(0), std::size_t(2)}) {
        clear_error();
        EXPECT_FALSE(decompress_jpeg(pixels.data(), jpeg.data(), i32(size), width, height, 4, true));
        EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
    }
}

TEST_F(JpegTest, Pixels5551PackTheTopFiveBitsAndTheAlphaThreshold)
{
    // Quality 100 keeps solid grey blocks exact: alpha bytes 127 and 128 sit
    // on either side of the alpha bit.
    constexpr i32 width = 32, height = 16;
    const u8 alphas[4] = {127, 128, 0, 255};
    std::vector<u8> rgba;
    for (i32 y = 0; y < height; y++) {
        for (i32 x = 0; x < width; x++) {
            const i32 quadrant = quadrant_at(x, y, width, height);
            const u8 *colour = quadrant_colours[quadrant];
            rgba.insert(rgba.end(), {colour[0], colour[1], colour[2], alphas[quadrant]});
        }
    }
    std::vector<u8> jpeg;
    std::string problem;
    ASSERT_TRUE(kit_encode_jpeg_with_alpha(rgba.data(), width, height, 100, &jpeg, &problem)) << problem;

    std::vector<u8> decoded;
    // This decode supplies the expected values for the packed one, which must match bit for bit.
    // It therefore turns the fancy argument off, unlike the default of decode.
    ASSERT_TRUE(decode(jpeg, width, height, 4, &decoded, false));
    EXPECT_EQ(decoded[3], 127);
    EXPECT_EQ(decoded[(width - 1) * 4 + 3], 128);
    auto expected_5551 = [&](std::size_t i, bool with_alpha) {
        const u8 *p = &decoded[4 * i];
        // Red goes to bits 15-11, green to 10-6, blue to 5-1 and alpha to bit 0. For 200, 40, 40
        // with alpha 127 that is 0xC800 | 0x0140 | 0x000A | 0 = 0xC94A; alpha 128 would make it
        // 0xC94B.
        return u16((p[0] & 0xF8) << 8 | (p[1] & 0xF8) << 3 | (p[2] & 0xF8) >> 2 | (with_alpha ? p[3] >> 7 : 1));
    };

    // Allots four bytes a pixel, 2048 in all, while the packed result read back below takes two a
    // pixel, the first 1024.
    std::vector<u8> area(4 * width * height, 0xAB);
    ASSERT_TRUE(decompress_jpeg_5551(area.data(), jpeg.data(), i32(jpeg.size()), width, height, 4));
    for (i32 i = 0; i < width * height; i++) {
        u16 pixel;
        // Copying the bytes reads the pixel in the machine's own byte order without an aliasing or
        // alignment problem.
        std::memcpy(&pixel, &area[2 * i], 2);
        ASSERT_EQ(pixel, expected_5551(i, true)) << "pixel " << i;
    }
    u16 first, last;
    std::memcpy(&first, &area[0], 2);
    std::memcpy(&last, &area[2 * (width - 1)], 2);
    EXPECT_EQ(first & 1, 0);  // alpha 127
    EXPECT_EQ(last & 1, 1);   // alpha 128

    // Any other mode takes a plain colour stream, every alpha bit set.
    const std::size_t colour_size = std::size_t(jpeg[0]) << 16 | std::size_t(jpeg[1]) << 8 | jpeg[2];
    // Drops the three length bytes and stops where the alpha stream begins, leaving an ordinary
    // JPEG.
    const std::vector<u8> colour(jpeg.begin() + 3, jpeg.begin() + 3 + std::ptrdiff_t(colour_size));
    for (i16 mode : {i16(3), i16(1), i16(0)}) {
        area.assign(area.size(), 0xAB);
        ASSERT_TRUE(decompress_jpeg_5551(area.data(), colour.data(), i32(colour.size()), width, height, mode));
        for (i32 i = 0; i < width * height; i++) {
            u16 pixel;
            std::memcpy(&pixel, &area[2 * i], 2);
            ASSERT_EQ(pixel, expected_5551(i, false)) << "mode " << mode << " pixel " << i;
        }
    }

    // The grey alpha stream alone is no colour stream.
    clear_error();
    EXPECT_FALSE(decompress_jpeg_5551(area.data(), jpeg.data() + 3 + colour_size,
        i32(jpeg.size() - 3 - colour_size), width, height, 3));
    EXPECT_EQ(get_pending_error_kind(), error_data_mismatch);
    clear_error();
    EXPECT_FALSE(decompress_jpeg_5551(area.data(), jpeg.data(), i32(jpeg.size()), NONE, NONE, 4));
    EXPECT_EQ(get_pending_error_kind(), error_data_mismatch);
}

TEST_F(JpegTest, CorruptStreamsFailWithoutEndingTheProgram)
{
    const std::vector<u8> jpeg = encode(make_quadrants(64, 32, 3));
    // 0xC0 opens the baseline frame header, 0xC4 a Huffman table and 0xDA the scan. From the frame
    // marker, the length is at +2, the sample precision at +4, the rows at +5, the columns at +7
    // and the component count at +9.
    const std::size_t frame = find_marker(jpeg, 0xC0);
    const std::size_t tables = find_marker(jpeg, 0xC4);
    const std::size_t scan = find_marker(jpeg, 0xDA);
    ASSERT_TRUE(frame && tables && scan);

    // A valid stream with one field changed, or cut short before its scan.
    struct corrupt_case {
        const char *what;
        std::vector<u8> bytes;
    };
    std::vector<corrupt_case> cases;
    // Each call starts from a fresh copy of the valid stream, so the damage of one case does not
    // carry into the next.
    auto changed = [&](const char *what, std::size_t at, u8 value) {
        std::vector<u8> bytes = jpeg;
        bytes[at] = value;
        cases.push_back({what, bytes});
    };
    changed("12-bit samples", frame + 4, 12);
    // Both bytes have to be cleared: 32 rows are stored as 0x00 0x20, so the single-byte change
    // alone would leave the stream valid. put_u16 finishes the case just pushed, and the columns
    // get the same treatment.
    changed("no rows", frame + 5, 0), put_u16(&cases.back().bytes, frame + 5, 0);
    changed("no columns", frame + 7, 0), put_u16(&cases.back().bytes, frame + 7, 0);
    changed("no components", frame + 9, 0);
    changed("not a start of image", 1, 0xD9);
    changed("frame length past its marker", frame + 2, 0x7F);
    // Offset 5 counts the codes that are one bit long. There can be at most two of those, not 255.
    changed("huffman counts past the table", tables + 5, 0xFF);
    changed("scan of an unknown component", scan + 5, 9);
    // Keeps the high byte of the row count and loses the low one, so the data ends in the middle
    // of a field.
    cases.push_back({"cut inside the header", std::vector<u8>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(frame + 6))});
    cases.push_back({"cut before the scan", std::vector<u8>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(scan))});
    cases.push_back({"text", std::vector<u8>{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}});
    // A marker the library skips, whose length runs past the data.
    std::vector<u8> skipped(jpeg.begin(), jpeg.begin() + 2);
    // The marker announces 0x4000 = 16384 bytes, but three follow its length field.
    skipped.insert(skipped.end(), {0xFF, 0xE5, 0x40, 0x00, 1, 2, 3});
    cases.push_back({"skipped marker past the end", skipped});

    for (const corrupt_case &c : cases) {
        std::vector<u8> pixels;
        EXPECT_FALSE(decode(c.bytes, 64, 32, 3, &pixels)) << c.what;
        EXPECT_EQ(get_pending_error_kind(), error_data_corrupted) << c.what;
        clear_error();
        // Starting from 7 shows that a failed call sets both sizes to 0 itself.
        i32 width = 7, height = 7;
        EXPECT_FALSE(get_jpeg_dimensions(c.bytes.data(), i32(c.bytes.size()), &width, &height)) << c.what;
        EXPECT_EQ(width, 0) << c.what;
        EXPECT_EQ(height, 0) << c.what;
        EXPECT_EQ(get_pending_error_kind(), error_data_corrupted) << c.what;
    }
    EXPECT_NE(folder.log().find("jpeg data can't be decoded: "), std::string::npos);

    clear_error();
    i32 width = 7, height = 7;
    EXPECT_FALSE(get_jpeg_dimensions(jpeg.data(), 0, &width, &height));
    EXPECT_EQ(width, 0);
    EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
}

TEST_F(JpegTest, StreamsCutInTheirScanDecodeAsFarAsTheyGo)
{
    const quadrant_picture picture = make_quadrants(64, 64, 3);
    const std::vector<u8> jpeg = encode(picture);
    std::vector<u8> whole;
    ASSERT_TRUE(decode(jpeg, 64, 64, 3, &whole));
    const std::size_t scan = find_marker(jpeg, 0xDA);
    // A scan header for three components takes 14 bytes, so the first cut leaves 6 bytes of coded
    // data. The last one removes just the end of image marker, which is why that result must equal
    // the whole picture.
    for (std::size_t cut : {scan + 20, (scan + jpeg.size()) / 2, jpeg.size() - 2}) {
        // The cut stream is copied to a block of its own size: reading past it
        // shows in the sanitizer build.
        const std::vector<u8> part(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(cut));
        std::vector<u8> pixels;
        EXPECT_TRUE(decode(part, 64, 64, 3, &pixels)) << cut;
        EXPECT_EQ(get_pending_error_kind(), error_none) << cut;
        if (cut == jpeg.size() - 2) {
            EXPECT_EQ(pixels, whole);
        }
    }
    // Half the scan holds at least the first row of blocks whole.
    const std::vector<u8> half(jpeg.begin(), jpeg.begin() + std::ptrdiff_t((scan + jpeg.size()) / 2));
    std::vector<u8> pixels;
    ASSERT_TRUE(decode(half, 64, 64, 3, &pixels));
    // Compares the first 8 rows, 64 * 8 * 3 = 1536 bytes, which is the height of one block.
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 64 * 8 * 3, whole.begin()));
}

TEST_F(JpegTest, HugePicturesAreReadButNotDecoded)
{
    std::vector<u8> jpeg = encode(make_quadrants(16, 16, 1));
    const std::size_t frame = find_marker(jpeg, 0xC0);
    // Changes the size in the header and leaves the coded data of 16 x 16 pixels. 65500 * 65500 is
    // about 4.29 thousand million, more than an i32 holds.
    put_u16(&jpeg, frame + 5, 65500);
    put_u16(&jpeg, frame + 7, 65500);
    i32 width = 0, height = 0;
    EXPECT_TRUE(get_jpeg_dimensions(jpeg.data(), i32(jpeg.size()), &width, &height));
    EXPECT_EQ(width, 65500);
    EXPECT_EQ(height, 65500);
    std::vector<u8> pixels;
    EXPECT_FALSE(decode(jpeg, 16, 16, 1, &pixels));
    // The header is well formed, so this is refused as a mismatch and not as corrupt data,
    // although the request itself is a modest 16 x 16.
    EXPECT_EQ(get_pending_error_kind(), error_data_mismatch);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](u8 b) { return b == 0xAB; }));
}

}  // namespace
