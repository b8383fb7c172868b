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

// Pixels of the hosts' tunics in the world's part of a picture, below the
// top bar (a fifth of the height) and above the command bar (whose Stop
// button is red): one channel at least twice each of the other two, as the
// team colours show lit and shaded. The river's blue and the ground's browns
// mix their channels too evenly to pass.
struct tunic_counts {
    size_t blue = 0, red = 0;
};
tunic_counts tunic_pixels(const std::vector<u8> &rgb, i32 width, i32 height)
{
    tunic_counts counts;
    const size_t first = size_t(height / 5) * size_t(width) * 3, end = size_t(height * 15 / 16) * size_t(width) * 3;
    for (size_t i = first; i + 2 < rgb.size() && i < end; i += 3) {
        const i32 r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        if (b > 2 * r && b > 2 * g && b > 40) counts.blue++;
        if (r > 2 * g && r > 2 * b && r > 40) counts.red++;
    }
    return counts;
}

// scripts/screenshots runs this program: every picture of its table is
// written, decodes, has the screen's size and is not a blank screen; the
// pictures of the maps show the player's host, and the battle after five
// minutes the enemy's too.
TEST(screenshots, every_screen_is_written_as_a_picture_that_decodes)
{
    const std::string folder = make_temporary_folder("kest-screenshots-out");
    const std::string command = "'" + std::string(KEST_TOOLS_DIR) + "/kest_screenshots' '" + KEST_CONTENT_DIR +
                                "' '" + folder + "' > '" + folder + "/run.log' 2>&1";
    const int status = std::system(command.c_str());
    const std::vector<u8> log = file_bytes(folder + "/run.log");
    ASSERT_EQ(status, 0) << std::string(log.begin(), log.end());
    // A soldier's tunic covers a dozen pixels or more at these distances.
    constexpr size_t TUNIC_PIXELS = 12;
    struct picture_case {
        const char *name;
        bool players_host, enemys_host;  // whose tunics show: blue, red
    };
    const picture_case cases[] = {
        {"main_menu", false, false},
        {"map_list", false, false},
        {"ashford_opening", true, false},
        // The northern wing stands at the far bank, under the top bar.
        {"ashford_battle", true, false},
        {"overhead_map", false, false},
        {"statistics", false, false},
        {"ashford_after_five_minutes", true, true},
        {"options", false, false},
        {"valley_start", true, false},
    };
    for (const picture_case &c : cases) {
        SCOPED_TRACE(c.name);
        i32 width = 0, height = 0;
        std::vector<u8> rgb;
        std::string error;
        ASSERT_TRUE(read_png_file(folder + "/" + c.name + ".png", &width, &height, &rgb, &error)) << error;
        EXPECT_GE(width, 640);
        EXPECT_GE(height, 480);
        EXPECT_GT(colour_count(rgb), 20u) << "a blank picture";
        const tunic_counts tunics = tunic_pixels(rgb, width, height);
        if (c.players_host) EXPECT_GE(tunics.blue, TUNIC_PIXELS) << "the player's host is not in the picture";
        if (c.enemys_host) EXPECT_GE(tunics.red, TUNIC_PIXELS) << "the enemy's host is not in the picture";
    }
    if (!HasFailure()) remove_folder(folder);
}

}  // namespace
