// The screenshot program and its PNG files: the pictures it takes of the
// game decode, have the screen's size and show something; and the PNG
// reader refuses what is not a whole picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kit/png_file.h"
#include "support/program_runner.h"

namespace {

std::vector<u8> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string &path, const std::vector<u8> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// How many different colours a picture has: a blank or cleared screen has one or two.
size_t colour_count(const std::vector<u8> &rgb)
{
    std::set<u32> colours;
    for (size_t i = 0; i + 2 < rgb.size() && colours.size() < 1000; i += 3)
        colours.insert(u32(rgb[i]) << 16 | u32(rgb[i + 1]) << 8 | rgb[i + 2]);
    return colours.size();
}

TEST(png_file, a_picture_written_reads_back_the_same)
{
    const std::string folder = make_temporary_folder("kest-png");
    struct picture_case {
        const char *name;
        i32 width, height;
    };
    // One pixel, an odd width (rows that do not fill whole words), a screen.
    const picture_case cases[] = {{"one pixel", 1, 1}, {"odd width", 7, 3}, {"screen", 640, 480}};
    for (const picture_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> rgb(size_t(c.width) * size_t(c.height) * 3);
        for (size_t i = 0; i < rgb.size(); i++) rgb[i] = u8(i * 37 + i / 7);
        const std::string path = folder + "/picture.png";
        ASSERT_TRUE(write_png_file(path, c.width, c.height, rgb));
        i32 width = 0, height = 0;
        std::vector<u8> read;
        std::string error;
        ASSERT_TRUE(read_png_file(path, &width, &height, &read, &error)) << error;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(read, rgb);
    }
    // Nothing is written for a size that does not match its pixels.
    EXPECT_FALSE(write_png_file(folder + "/bad.png", 2, 2, std::vector<u8>(11)));
    EXPECT_FALSE(write_png_file(folder + "/bad.png", 0, 2, {}));
    remove_folder(folder);
}

TEST(png_file, a_damaged_file_is_refused_with_its_reason)
{
    const std::string folder = make_temporary_folder("kest-png");
    const std::string good = folder + "/good.png";
    ASSERT_TRUE(write_png_file(good, 4, 4, std::vector<u8>(48, 200)));
    const std::vector<u8> bytes = file_bytes(good);
    ASSERT_GT(bytes.size(), 60u);
    struct damage_case {
        const char *name;
        std::vector<u8> bytes;
        const char *reason;
    };
    std::vector<u8> signature = bytes, header_crc = bytes, cut = bytes, packed = bytes;
    signature[1] = 'Q';
    header_crc[29] ^= 0xFF;  // the IHDR chunk's CRC
    cut.resize(bytes.size() - 20);
    packed[41] ^= 0x55;  // inside the compressed data
    const damage_case cases[] = {
        {"signature", signature, "no PNG signature"},
        {"header CRC", header_crc, "a chunk's CRC is wrong"},
        {"cut short", cut, "a chunk runs past the end of the file"},
        {"data changed", packed, "a chunk's CRC is wrong"},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/damaged.png";
        write_bytes(path, c.bytes);
        i32 width = -1, height = -1;
        std::vector<u8> rgb;
        std::string error;
        EXPECT_FALSE(read_png_file(path, &width, &height, &rgb, &error));
        EXPECT_EQ(error, c.reason);
    }
    remove_folder(folder);
}

// scripts/screenshots runs this program: every picture of its table is
// written, decodes, has the screen's size and is not a blank screen.
TEST(screenshots, every_screen_is_written_as_a_picture_that_decodes)
{
    const std::string folder = make_temporary_folder("kest-screenshots-out");
    const std::string command = "'" + std::string(KEST_TOOLS_DIR) + "/kest_screenshots' '" + KEST_CONTENT_DIR +
                                "' '" + folder + "' > '" + folder + "/run.log' 2>&1";
    const int status = std::system(command.c_str());
    const std::vector<u8> log = file_bytes(folder + "/run.log");
    ASSERT_EQ(status, 0) << std::string(log.begin(), log.end());
    for (const char *name : {"main_menu", "map_list", "ashford_opening", "ashford_battle", "overhead_map", "statistics", "options"}) {
        SCOPED_TRACE(name);
        i32 width = 0, height = 0;
        std::vector<u8> rgb;
        std::string error;
        ASSERT_TRUE(read_png_file(folder + "/" + name + ".png", &width, &height, &rgb, &error)) << error;
        EXPECT_GE(width, 640);
        EXPECT_GE(height, 480);
        EXPECT_GT(colour_count(rgb), 20u) << "a blank picture";
    }
    if (!HasFailure()) remove_folder(folder);
}

}  // namespace
