/*
 * Checks the kit's path from source text to JPEG bytes. Netpbm text is first read straight into
 * pixels, then the "jpeg" and "picture" data kinds are looked up by name and asked to build a tag
 * from it. Whatever they build is handed to the game's own JPEG reader, so the tests compare
 * decoded pixels and sizes rather than encoded bytes. Because JPEG loses detail, decoded samples
 * are held to margins, while netpbm pixels must match exactly. Each group also feeds in bad input
 * and checks the refusal.
 */
#include "kit/jpeg_source.h"

#include "foundation/errors.h"
#include "kit/data_kinds.h"
#include "kit/jpeg_encoder.h"
#include "kit/netpbm.h"
#include "kit/picture_source.h"
#include "render/jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Copies by the string's length, so zero bytes inside raw samples survive.
std::vector<u8> bytes_of(const std::string &text)
{
    return std::vector<u8>(text.begin(), text.end());
}

TEST(NetpbmTest, PlainAndRawPicturesReadAlike)
{
    struct picture_case {
        const char *what;
        std::string file;
        i32 width, height, components;
        std::vector<u8> pixels;
    };
    // Raw samples that hold a zero byte are built with an explicit length, since a plain literal
    // would end at the first zero. With maximum 15, sample 7 becomes 7 × 255 / 15 = 119. In "raw
    // sample 10" the space after 255 ends the header and the newline is the sample itself, so a
    // reader that skipped all white space there would find no pixel.
    const picture_case cases[] = {
        {"plain grey", "P2\n# two by two\n2 2\n255\n0 64\n128 255\n", 2, 2, 1, {0, 64, 128, 255}},
        {"raw grey", std::string("P5 2 2 255\n") + std::string("\x00\x40\x80\xFF", 4), 2, 2, 1, {0, 64, 128, 255}},
        {"plain colour", "P3 2 1 255 255 0 0  0 0 255\n", 2, 1, 3, {255, 0, 0, 0, 0, 255}},
        {"raw colour", std::string("P6\n2 1\n255\n") + std::string("\xFF\x00\x00\x00\x00\xFF", 6), 2, 1, 3,
            {255, 0, 0, 0, 0, 255}},
        // Samples scale to 0..255 from the file's maximum.
        {"maximum 15", "P2 3 1 15 0 7 15", 3, 1, 1, {0, 119, 255}},
        // Raw samples may start with a byte that looks like white space.
        {"raw sample 10", std::string("P5 1 1 255 \n"), 1, 1, 1, {10}},
    };
    for (const picture_case &c : cases) {
        kit_picture picture;
        std::string problem;
        ASSERT_TRUE(kit_read_netpbm(bytes_of(c.file), &picture, &problem)) << c.what << ": " << problem;
        EXPECT_EQ(picture.width, c.width) << c.what;
        EXPECT_EQ(picture.height, c.height) << c.what;
        EXPECT_EQ(picture.components, c.components) << c.what;
        EXPECT_EQ(picture.pixels, c.pixels) << c.what;
    }
}

TEST(NetpbmTest, BrokenPicturesAreRefused)
{
    struct refusal_case {
        std::string file;
        const char *problem;
    };
    // Samples are counted from 0 in the messages: in "P2 2 1 255 0" sample 0 is present and sample
    // 1 is missing. The P6 case needs 2 × 1 × 3 = 6 bytes and gets 5. The last case holds byte 16
    // against a maximum of 15.
    const refusal_case cases[] = {
        {"P1 1 1 1", "not a P2, P3, P5 or P6 netpbm picture"},
        {"", "not a P2, P3, P5 or P6 netpbm picture"},
        {"P2 2 2", "netpbm header needs a width, a height and a maximum sample"},
        {"P2 2 x 255", "netpbm header needs a width, a height and a maximum sample"},
        {"P2 99999999 1 255", "netpbm header needs a width, a height and a maximum sample"},
        {"P2 0 2 255", "netpbm picture of 0x2 with maximum 255: sizes must be at least 1 and the maximum 1..255"},
        {"P2 1 1 65535 0", "netpbm picture of 1x1 with maximum 65535: sizes must be at least 1 and the maximum 1..255"},
        {"P2 2 1 255 0", "netpbm sample 1 is missing or above the maximum"},
        {"P3 1 1 15 0 16 0", "netpbm sample 1 is missing or above the maximum"},
        {std::string("P6 2 1 255\n") + std::string(5, '\0'), "netpbm picture holds fewer than its 6 samples"},
        {"P5 1 1 255", "netpbm picture holds fewer than its 1 samples"},
        {"P5 1 1 15 \x10", "netpbm sample above the maximum"},
    };
    for (const refusal_case &c : cases) {
        kit_picture picture;
        std::string problem;
        // An EXPECT rather than an ASSERT, so one wrong case does not hide those after it.
        EXPECT_FALSE(kit_read_netpbm(bytes_of(c.file), &picture, &problem)) << c.file;
        EXPECT_EQ(problem, c.problem) << c.file;
    }
}

TEST(JpegSourceTest, PicturesBecomeJpegStreamsTheGameDecodes)
{
    const kit_data_kind *kind = kit_find_data_kind("jpeg");
    ASSERT_NE(kind, nullptr);
    // A 16 × 8 grey ramp and a 4 × 2 colour picture, red then blue.
    std::string ramp = "P2 16 8 255\n";
    // Columns run from 0 to 15 × 16 = 240, and every row is the same, so any row can be checked
    // after decoding.
    for (i32 y = 0; y < 8; y++) {
        for (i32 x = 0; x < 16; x++) ramp += std::to_string(x * 16) + " ";
        ramp += "\n";
    }
    const std::string flag = "P3 4 2 255\n"
                             "200 0 0  200 0 0  0 0 200  0 0 200\n"
                             "200 0 0  200 0 0  0 0 200  0 0 200\n";
    kit_tag grey_tag, colour_tag;
    std::string problem;
    ASSERT_TRUE(kind->build(bytes_of(ramp), "", &grey_tag, &problem)) << problem;
    ASSERT_TRUE(kind->build(bytes_of(flag), "", &colour_tag, &problem)) << problem;

    i32 width = 0, height = 0;
    ASSERT_TRUE(get_jpeg_dimensions(grey_tag.data.data(), i32(grey_tag.data.size()), &width, &height));
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);
    std::vector<u8> grey(16 * 8);
    ASSERT_TRUE(decompress_jpeg(grey.data(), grey_tag.data.data(), i32(grey_tag.data.size()), 16, 8, 1, true));
    // Row 3 stands for them all; a margin of 8 is half the step of 16 between columns.
    for (i32 x = 0; x < 16; x++) EXPECT_NEAR(grey[3 * 16 + x], x * 16, 8) << x;

    std::vector<u8> colour(4 * 2 * 3);
    ASSERT_TRUE(
        decompress_jpeg(colour.data(), colour_tag.data.data(), i32(colour_tag.data.size()), 4, 2, 3, true));
    // Three bytes a pixel: 0 and 2 are the red and blue of the first pixel, 9 and 11 those of the
    // fourth (3 × 3 = 9). This catches swapped channels as well as swapped columns.
    EXPECT_GT(colour[0], 150);
    EXPECT_LT(colour[2], 60);
    EXPECT_LT(colour[9], 60);
    EXPECT_GT(colour[11], 150);

    kit_tag broken;
    // The picture needs 4 × 2 × 3 = 24 samples and has three, numbered 0 to 2. The netpbm reader's
    // message must come through the data kind unchanged.
    EXPECT_FALSE(kind->build(bytes_of("P3 4 2 255\n1 2 3\n"), "", &broken, &problem));
    EXPECT_EQ(problem, "netpbm sample 3 is missing or above the maximum");
}

TEST(JpegSourceTest, EncoderRefusesWhatItCannotWrite)
{
    const u8 pixels[12] = {};
    // Marker bytes: a refused call must leave the caller's buffer as it was.
    std::vector<u8> jpeg = {1, 2, 3};
    std::string problem;
    struct refusal_case {
        i32 width, height, components, quality;
    };
    // Each case breaks one rule: a zero size, a component count other than 1 or 3, a quality
    // outside 1 to 100, or a width above the 65535 that JPEG's 16-bit size field can hold. The
    // last must be refused before any pixel is read, as the array holds only 12 bytes.
    const refusal_case cases[] = {{0, 1, 1, 90}, {1, 0, 3, 90}, {1, 1, 2, 90}, {1, 1, 4, 90}, {1, 1, 1, 0},
        {1, 1, 1, 101}, {70000, 1, 1, 90}};
    for (const refusal_case &c : cases) {
        EXPECT_FALSE(kit_encode_jpeg(pixels, c.width, c.height, c.components, c.quality, &jpeg, &problem));
        EXPECT_EQ(jpeg, (std::vector<u8>{1, 2, 3}));
    }
    EXPECT_FALSE(kit_encode_jpeg_with_alpha(pixels, 0, 1, 90, &jpeg, &problem));
}

// A picture recipe: a small picture scaled smoothly to the size given, an
// area darkened where words are read (its soft edge inside the picture, none
// at the picture's own border), and recipes that cannot be built refused with
// their line.
TEST(PictureSourceTest, ASmallPictureIsScaledSmoothlyAndShadedWhereAsked)
{
    // The process id keeps test programs running at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kest-picture-source-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        // Black on the left, white on the right: a ramp once scaled.
        std::ofstream(folder / "halves.pgm") << "P2 2 1 255 0 255\n";
    }
    const kit_data_kind *kind = kit_find_data_kind("picture");
    ASSERT_NE(kind, nullptr);
    kit_tag built;
    std::string problem;
    // The base picture is named without a path; it is found through the folder passed to build.
    ASSERT_TRUE(kind->build(bytes_of("size 64 32\nbase \"halves.pgm\"\n"), folder.string(), &built, &problem))
        << problem;
    i32 width = 0, height = 0;
    ASSERT_TRUE(get_jpeg_dimensions(built.data.data(), i32(built.data.size()), &width, &height));
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    std::vector<u8> ramp(64 * 32 * 3);
    ASSERT_TRUE(decompress_jpeg(ramp.data(), built.data.data(), i32(built.data.size()), 64, 32, 3, true));
    // Reads the green byte of a pixel in a picture 64 wide; in a grey picture it stands for all
    // three.
    auto grey = [&](const std::vector<u8> &pixels, i32 x, i32 y) { return i32(pixels[(y * 64 + x) * 3 + 1]); };
    // No step of a block: the middle columns climb a little at a time.
    for (i32 x = 17; x < 47; x++) EXPECT_LT(std::abs(grey(ramp, x, 16) - grey(ramp, x - 1, 16)), 24) << x;
    EXPECT_LT(grey(ramp, 2, 16), 40);
    EXPECT_GT(grey(ramp, 61, 16), 215);

    // The right half's lower half darkened: a soft edge at its top, none at the picture's bottom.
    ASSERT_TRUE(kind->build(
        bytes_of("size 64 32\nbase \"halves.pgm\"\nshade 0.5 0.5 1 1 darkness 0.75 soft 0.25\ngrain 2 seed 5\n"),
        folder.string(), &built, &problem))
        << problem;
    std::vector<u8> shaded(64 * 32 * 3);
    ASSERT_TRUE(decompress_jpeg(shaded.data(), built.data.data(), i32(built.data.size()), 64, 32, 3, true));
    // The area's fractions of 0.5 to 1 cover columns 32 to 63 and rows 16 to 31. Column 60 is in
    // the white half, so any darkness there comes from the shade: row 4 is above the area, row 20
    // near its top edge and row 30 deep inside.
    EXPECT_GT(grey(shaded, 60, 4), 200) << "above the area";
    EXPECT_LT(grey(shaded, 60, 30), 80) << "at the picture's bottom, inside the area";
    EXPECT_LT(grey(shaded, 60, 30), grey(shaded, 60, 20)) << "deeper in the area, darker";

    const struct {
        const char *recipe;
        const char *problem;
    } refused[] = {
        {"size 0 10\n", "line 1: size takes a width and a height of 1 to 4096"},
        {"base \"halves.pgm\"\n", "line 1: size comes before base"},
        {"size 8 8\nbase \"missing.pgm\"\n", "line 2: cannot read"},
        {"size 8 8\nshade 0 0 1 1 darkness 0.5 soft 0\n", "line 2: base comes before shade"},
        {"size 8 8\nbase \"halves.pgm\"\nshade 0 0 1 1 darkness 2 soft 0\n", "line 3: shade takes"},
        {"size 8 8\nbase \"halves.pgm\"\ngrain 99 seed 1\n", "line 3: grain takes"},
        {"size 8 8\nbase \"halves.pgm\"\nsparkle\n", "line 3: unknown statement sparkle"},
        {"size 8 8\n", "a picture needs a size and a base"},
    };
    for (const auto &c : refused) {
        // Cleared so that a message left by the case before cannot satisfy the search below.
        problem.clear();
        EXPECT_FALSE(kind->build(bytes_of(c.recipe), folder.string(), &built, &problem)) << c.recipe;
        // Searches for part of the message, as several expected texts give only its beginning.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.recipe << " gave: " << problem;
    }
    std::error_code ignored;
    // The error_code form does not throw, so a failed clean-up does not fail the test.
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
