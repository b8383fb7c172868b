/*
 * Exercises a cache of small compressed pictures kept in one file: a block of data for each entry,
 * then a table with its replacement target and digest. Data goes in under a key worked out from
 * its bytes and is pinned for the run; pixels are decoded on demand into a smaller pool of slots.
 * The cache is global state: initialize_logo_table opens it in the current program folder and
 * write_logo_table both saves and closes it, so the tests damage the file only after a write and
 * before the next open. Encoded logos serve where pixels matter, plain bytes where only the table
 * does.
 */
#include "net/logo_cache.h"
#include "net_screens/logo_cache_screen.h"

#include "dialogs/bitmaps.h"
#include "foundation/md5.h"
#include "foundation/system.h"
#include "kit/jpeg_encoder.h"
#include "support/program_folder.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "interface/action_queue.h"
#include "support/dialog_fixture.h"
#include "support/tag_folder.h"
#include "kit/data_kinds.h"
#include "world/texture_stacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr u32 NEXT_OFFSET = LOGO_TABLE_OFFSET + 16 * LOGO_TABLE_ENTRIES;

// A real logo through the kit's encoder: a colour of its own, opaque on the
// left half and clear on the right.
std::vector<u8> make_logo(i32 seed, i32 width = LOGO_WIDTH, i32 height = LOGO_WIDTH)
{
    std::vector<u8> rgba(size_t(width * height * 4));
    for (i32 y = 0; y < height; y++)
        for (i32 x = 0; x < width; x++) {
            u8 *pixel = &rgba[size_t((y * width + x) * 4)];
            // The casts wrap modulo 256, so seed 3 gives 159, 168 and 331 - 256 = 75. As 53 is
            // odd, no two seeds below 256 share a red value, which lets a test tell from one red
            // byte whose pixels it was given.
            pixel[0] = u8(seed * 53);
            pixel[1] = u8(255 - seed * 29);
            pixel[2] = u8(seed * 97 + 40);
            pixel[3] = x < width / 2 ? 255 : 0;
        }
    std::vector<u8> jpeg;
    std::string problem;
    // The result starts with a three-byte length of the colour stream, high byte first, then that
    // stream and the grey one that carries alpha. The damage test further down edits those three
    // bytes.
    EXPECT_TRUE(kit_encode_jpeg_with_alpha(rgba.data(), width, height, 75, &jpeg, &problem)) << problem;
    return jpeg;
}

// Distinct bytes that are no picture: the table never looks inside data it stores.
std::vector<u8> make_blob(i32 seed, i32 size = 16)
{
    std::vector<u8> bytes(static_cast<size_t>(size));
    // The seed's four bytes, lowest first, repeat to the end: seed 5000 is 0x1388 and gives 88 13
    // 00 00 88 13 and so on. Any size of four or more therefore keeps different seeds different.
    for (i32 i = 0; i < size; i++) bytes[size_t(i)] = u8(seed >> (8 * (i % 4)));
    return bytes;
}

// With a null key add_logo works the key out from the data itself. The result is the entry's
// number, or -1 when nothing was added.
i16 add(const std::vector<u8> &data) { return add_logo(nullptr, data.data(), i32(data.size())); }

// Works out the key apart from the table, so that it can be compared both with lookups in memory
// and with the eight key bytes stored in the file.
std::vector<u8> key_of(const std::vector<u8> &data)
{
    std::vector<u8> key(LOGO_KEY_BYTES);
    compute_logo_key(data.data(), i32(data.size()), key.data());
    return key;
}

// A size of 0 marks a free entry, so pins and decoded slots do not matter to this count.
i32 used_entries()
{
    i32 used = 0;
    for (i32 logo = 0; logo < LOGO_TABLE_ENTRIES; logo++) used += get_logo_table_entry(logo)->size != 0;
    return used;
}

// Gives each test an open table in its program folder. The file helpers are public because the
// damage lambdas call them through a plain logo_cache reference, which protected access from a
// derived test class would not allow.
class logo_cache : public program_folder_test {
public:
    std::filesystem::path file() const { return folder / "cache" / "logos.dat"; }
protected:
    void SetUp() override
    {
        // The base class goes first: the table's file is made in the folder it sets up.
        program_folder_test::SetUp();
        initialize_logo_table();
        ASSERT_TRUE(logo_table_is_open());
    }
    void TearDown() override
    {
        // Saving also closes the table, so this comes before the base class takes its folder setup
        // down.
        write_logo_table();
        program_folder_test::TearDown();
    }
public:
    // Stands for ending the program and starting it again: what is in the file survives, while
    // pins and decoded slots do not.
    void reopen()
    {
        write_logo_table();
        initialize_logo_table();
        ASSERT_TRUE(logo_table_is_open());
    }
    std::vector<u8> read_bytes(u32 offset, u32 count) const
    {
        // Reads the file itself, past the table in memory, so changes show here only once they
        // have been written. Bytes beyond the end of the file come back as 0.
        std::ifstream in(file(), std::ios::binary);
        in.seekg(offset);
        std::vector<u8> bytes(count);
        in.read(reinterpret_cast<char *>(bytes.data()), count);
        return bytes;
    }
    void write_bytes(u32 offset, const std::vector<u8> &bytes) const
    {
        // Opening with in as well as out keeps the rest of the file; out alone would cut it to
        // nothing.
        std::fstream out(file(), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(offset);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Rewrites the stored table with a digest that matches it again.
    void rewrite_table(const std::function<void(std::vector<u8> &)> &change) const
    {
        // The stored table is 16 bytes an entry, then four bytes for the replacement target, then
        // an MD5 digest over both. The change gets the part before the digest and must keep its
        // length, since the digest's place is fixed. Call this with the table closed, or the next
        // write_logo_table would put the old table back.
        std::vector<u8> stored = read_bytes(LOGO_TABLE_OFFSET, 16 * LOGO_TABLE_ENTRIES + 4);
        change(stored);
        // The room for the digest is made before data() is taken, because growing the vector may
        // move its bytes.
        stored.resize(stored.size() + MD5_DIGEST_SIZE);
        md5_digest(stored.data(), 16 * LOGO_TABLE_ENTRIES + 4, stored.data() + 16 * LOGO_TABLE_ENTRIES + 4);
        write_bytes(LOGO_TABLE_OFFSET, stored);
    }
};

}  // namespace

// Adds two logos, decodes one, reopens the table and compares it with what was there, first
// through the functions and then byte by byte. Entry numbers must survive, since an entry's number
// also gives the place of its data: number times LOGO_BLOCK_SIZE.
TEST_F(logo_cache, the_file_is_made_at_its_size_and_keeps_logos_across_runs)
{
    EXPECT_EQ(std::filesystem::file_size(file()), LOGO_CACHE_FILE_SIZE);
    std::vector<u8> first = make_logo(1), second = make_logo(2);
    ASSERT_LE(first.size(), size_t(LOGO_BLOCK_SIZE));
    i16 a = add(first), b = add(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    u32 next = get_next_logo_to_replace();
    // The target is the entry filled last, and the next add starts its search one past it.
    EXPECT_EQ(next, u32(b));
    ASSERT_NE(get_logo_pixels(a), nullptr);  // decoded: its slot field is set
    reopen();
    EXPECT_EQ(find_logo(key_of(first).data()), a);
    EXPECT_EQ(find_logo(key_of(second).data()), b);
    EXPECT_EQ(get_next_logo_to_replace(), next);
    for (i16 logo : {a, b}) {
        EXPECT_EQ(get_logo_table_entry(logo)->flags, 0) << "pins last one run";
        EXPECT_EQ(get_logo_table_entry(logo)->slot, 0u);
    }
    // The stored entry: slot 0, then size and flags big-endian, then the key.
    std::vector<u8> stored = read_bytes(LOGO_TABLE_OFFSET + 16 * u32(a), 16);
    EXPECT_EQ(stored[0] | stored[1] | stored[2] | stored[3], 0);
    // The size has its high byte first: 1000 bytes would be stored as 03 E8.
    EXPECT_EQ(stored[4] << 8 | stored[5], i32(first.size()));
    EXPECT_EQ(std::vector<u8>(stored.begin() + 8, stored.end()), key_of(first));
    EXPECT_EQ(read_bytes(u32(a) * LOGO_BLOCK_SIZE, u32(first.size())), first);
}

// Any damage costs the table, never the program: a file of the wrong length is
// made anew, a table that fails its digest or its checks is emptied.
TEST_F(logo_cache, a_damaged_file_or_table_leaves_an_empty_table)
{
    // In the rewritten rows t[16 + n] is byte n of entry 1, which is in use each time. Bytes 0 to
    // 3 are the slot, 4 and 5 the size (8 and 1 make 0x0801, 2049) and 6 and 7 the flags. The bad
    // digest row writes straight to the file, leaving the old digest over changed bytes; the
    // others renew it, so that only the check of the field itself can refuse them.
    struct row {
        const char *label;
        std::function<void(logo_cache &)> damage;
    } rows[] = {
        {"one byte short", [](logo_cache &test) { std::filesystem::resize_file(test.file(), LOGO_CACHE_FILE_SIZE - 1); }},
        {"one byte long", [](logo_cache &test) { std::filesystem::resize_file(test.file(), LOGO_CACHE_FILE_SIZE + 1); }},
        {"bad digest", [](logo_cache &test) { test.write_bytes(LOGO_TABLE_OFFSET + 9, {0x5A}); }},
        {"flags 2", [](logo_cache &test) { test.rewrite_table([](std::vector<u8> &t) { t[16 + 7] = 2; }); }},
        {"size 2049", [](logo_cache &test) { test.rewrite_table([](std::vector<u8> &t) { t[16 + 4] = 8, t[16 + 5] = 1; }); }},
        {"slot field set", [](logo_cache &test) { test.rewrite_table([](std::vector<u8> &t) { t[16 + 3] = 1; }); }},
        {"next 2048", [](logo_cache &test) {
             // The target also has its high byte first, so an 8 here makes it at least 0x0800,
             // 2048, whatever the low byte holds. The last valid entry is 2047.
             test.rewrite_table([](std::vector<u8> &t) { t[16 * LOGO_TABLE_ENTRIES + 2] = 8; });
         }},
        {"missing", [](logo_cache &test) { std::filesystem::remove(test.file()); }},
    };
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        // From the second row on this loads what the row before left, seed 7 in entry 1, and the
        // three blobs go in after it.
        initialize_logo_table();
        for (i32 seed = 0; seed < 3; seed++) ASSERT_GE(add(make_blob(seed)), 0);
        // The write closes the file, so the damage falls on a complete table and the next open has
        // to read it back.
        write_logo_table();
        entry.damage(*this);
        initialize_logo_table();
        ASSERT_TRUE(logo_table_is_open());
        EXPECT_EQ(used_entries(), 0);
        EXPECT_EQ(get_next_logo_to_replace(), 0u);
        EXPECT_EQ(find_logo(key_of(make_blob(1)).data()), -1);
        EXPECT_EQ(std::filesystem::file_size(file()), LOGO_CACHE_FILE_SIZE);
        // And it works on.
        EXPECT_EQ(add(make_blob(7)), 1);
        write_logo_table();
    }
    initialize_logo_table();
    EXPECT_EQ(find_logo(key_of(make_blob(7)).data()), 1) << "the emptied table was written back whole";
}

TEST_F(logo_cache, adding_pins_finds_the_same_data_and_refuses_what_does_not_fit)
{
    std::vector<u8> logo = make_blob(42);
    i16 index = add(logo);
    ASSERT_EQ(index, 1);  // the search starts after the next target
    EXPECT_EQ(add(logo), index);
    EXPECT_EQ(add_logo(key_of(logo).data(), logo.data(), i32(logo.size())), index);
    EXPECT_EQ(get_logo_table_entry(index)->flags, LOGO_PINNED);
    EXPECT_EQ(used_entries(), 1);
    unpin_all_logos();
    EXPECT_EQ(get_logo_table_entry(index)->flags, 0);
    // Adding known data makes no new entry but does pin the old one again.
    EXPECT_EQ(add(logo), index);
    EXPECT_EQ(get_logo_table_entry(index)->flags, LOGO_PINNED);

    // The first two rows carry the right key, so only their size can refuse them. The third has a
    // good size and the key of a logo already in the table, which shows that a known key is not
    // enough: the data must match it.
    struct row {
        const char *label;
        std::vector<u8> data;
        bool wrong_key;
    } rows[] = {
        {"7 bytes", make_blob(1, 7), false},
        {"2049 bytes", make_blob(1, 2049), false},
        {"another logo's key", make_blob(2), true},
    };
    for (const row &entry : rows) {
        std::vector<u8> key = entry.wrong_key ? key_of(logo) : key_of(entry.data);
        EXPECT_EQ(add_logo(key.data(), entry.data.data(), i32(entry.data.size())), -1) << entry.label;
    }
    EXPECT_EQ(add_logo(nullptr, nullptr, 16), -1);
    // 8 and 2048 bytes are the smallest and largest sizes taken. Entries 2 and 3 follow straight
    // after 1, so the refused adds used none up.
    EXPECT_EQ(add(make_blob(3, 8)), 2);
    EXPECT_EQ(add(make_blob(4, 2048)), 3);
    EXPECT_EQ(used_entries(), 3);
}

TEST_F(logo_cache, the_replacement_target_wraps_and_an_add_with_every_entry_pinned_fails)
{
    // The target is set in the closed file, which saves some two thousand adds to bring it to the
    // last entry.
    write_logo_table();
    rewrite_table([](std::vector<u8> &t) {
        t[16 * LOGO_TABLE_ENTRIES + 2] = 0x07;
        t[16 * LOGO_TABLE_ENTRIES + 3] = 0xFF;  // 2047
    });
    initialize_logo_table();
    ASSERT_EQ(get_next_logo_to_replace(), 2047u);
    EXPECT_EQ(add(make_blob(1)), 0);
    EXPECT_EQ(get_next_logo_to_replace(), 0u);

    // Seed 1 took entry 0, so seeds 2 to 2048 fill entries 1 to 2047, each pinned by its add.
    for (i32 seed = 2; seed <= LOGO_TABLE_ENTRIES; seed++) ASSERT_GE(add(make_blob(seed)), 0) << seed;
    EXPECT_EQ(used_entries(), LOGO_TABLE_ENTRIES);
    EXPECT_EQ(add(make_blob(5000)), -1) << "all pinned: no room, and no endless search";
    EXPECT_EQ(add(make_blob(9)), find_logo(key_of(make_blob(9)).data())) << "known data still adds";

    // Unpinned, each add replaces the oldest; every old key replaced leaves a
    // deleted hash slot, more than enough to force the hash to be built anew.
    unpin_all_logos();
    // These seeds overlap none of the earlier ones, so each add needs an entry of its own and one
    // full round replaces the whole table.
    for (i32 seed = 10000; seed < 10000 + LOGO_TABLE_ENTRIES; seed++) ASSERT_GE(add(make_blob(seed)), 0) << seed;
    for (i32 seed = 1; seed <= LOGO_TABLE_ENTRIES; seed++)
        ASSERT_EQ(find_logo(key_of(make_blob(seed)).data()), -1) << seed;
    for (i32 seed = 10000; seed < 10000 + LOGO_TABLE_ENTRIES; seed++)
        ASSERT_GE(find_logo(key_of(make_blob(seed)).data()), 0) << seed;
    reopen();
    EXPECT_EQ(used_entries(), LOGO_TABLE_ENTRIES);
    EXPECT_GE(find_logo(key_of(make_blob(10500)).data()), 0);
}

TEST_F(logo_cache, logos_decode_to_pixels_and_bitmaps)
{
    std::vector<u8> data = make_logo(3);
    i16 logo = add(data);
    const u8 *pixels = get_logo_pixels(logo);
    ASSERT_NE(pixels, nullptr);
    // Row 32, columns 8 and 56: the middle of the opaque and of the clear half, well away from the
    // edge between them, where JPEG blurs the alpha. The tolerances below allow for the same loss.
    const u8 *left = pixels + (32 * LOGO_WIDTH + 8) * 4, *right = pixels + (32 * LOGO_WIDTH + 56) * 4;
    EXPECT_NEAR(left[0], u8(3 * 53), 8);
    EXPECT_NEAR(left[1], u8(255 - 3 * 29), 8);
    EXPECT_NEAR(left[2], u8(3 * 97 + 40), 8);
    EXPECT_GT(left[3], 200);
    EXPECT_LT(right[3], 50);
    const u8 *small = get_small_logo_pixels(logo);
    ASSERT_NE(small, nullptr);
    EXPECT_NEAR(small[(8 * SMALL_LOGO_WIDTH + 2) * 4], left[0], 8);

    bitmap *large = new_logo_bitmap(logo), *little = new_small_logo_bitmap(logo);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(little, nullptr);
    EXPECT_EQ(large->width, LOGO_WIDTH);
    EXPECT_EQ(little->width, SMALL_LOGO_WIDTH);
    EXPECT_EQ(little->height, SMALL_LOGO_WIDTH);
    u16 opaque, clear;
    std::memcpy(&opaque, get_bitmap_row_address(large, 8, 32), 2);
    std::memcpy(&clear, get_bitmap_row_address(large, 56, 32), 2);
    EXPECT_TRUE(opaque & 0x8000);
    // The bitmap has 16 bits a pixel: the top bit for opaque, then five bits each of red, green
    // and blue. An exact 159, 168, 75 would give 19, 21 and 9. The expected value comes from the
    // decoded pixels, so JPEG's loss does not enter into it.
    EXPECT_EQ(opaque & 0x7FFF, (left[0] >> 3) << 10 | (left[1] >> 3) << 5 | left[2] >> 3);
    EXPECT_FALSE(clear & 0x8000);
    // The caller owns the bitmaps made from a logo and disposes of them.
    dispose_pointer(large);
    dispose_pointer(little);

    EXPECT_EQ(get_logo_pixels(-1), nullptr);
    EXPECT_EQ(get_logo_pixels(LOGO_TABLE_ENTRIES), nullptr);
    // The first add took entry 1, so entry 0 is still free here.
    EXPECT_EQ(get_logo_pixels(0), nullptr);  // free
    EXPECT_EQ(new_small_logo_bitmap(-1), nullptr);
}

TEST_F(logo_cache, the_hundred_and_first_decode_takes_the_least_recently_used_slot)
{
    std::vector<i16> logos;
    // One logo more than there are slots. The first hundred are decoded in order, which makes the
    // order of last use known; slot 0 means not decoded.
    for (i32 seed = 0; seed <= LOGO_DECODED_SLOTS; seed++) logos.push_back(add(make_logo(seed)));
    for (i32 i = 0; i < LOGO_DECODED_SLOTS; i++) ASSERT_NE(get_logo_pixels(logos[size_t(i)]), nullptr);
    ASSERT_NE(get_logo_table_entry(logos[0])->slot, 0u);
    // Using the first again makes the second the least recently used.
    get_logo_pixels(logos[0]);
    u32 second_slot = get_logo_table_entry(logos[1])->slot;
    const u8 *pixels = get_logo_pixels(logos[LOGO_DECODED_SLOTS]);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(get_logo_table_entry(logos[1])->slot, 0u);
    EXPECT_EQ(get_logo_table_entry(logos[LOGO_DECODED_SLOTS])->slot, second_slot);
    EXPECT_NE(get_logo_table_entry(logos[0])->slot, 0u);
    EXPECT_NEAR(pixels[(10 * LOGO_WIDTH + 10) * 4], u8(LOGO_DECODED_SLOTS * 53), 8);
    // Decoded again, into the slot of the one used least since.
    u32 third_slot = get_logo_table_entry(logos[2])->slot;
    // Logo 0 was used again and logo 1 lost its slot, so logo 2 is now the one unused for longest.
    ASSERT_NE(get_logo_pixels(logos[1]), nullptr);
    EXPECT_EQ(get_logo_table_entry(logos[1])->slot, third_slot);
    EXPECT_NEAR(get_logo_pixels(logos[1])[0], u8(1 * 53), 8);
}

// Data that does not match its key, or is no 64 x 64 colour-plus-grey logo,
// decodes blank and leaves the table; its key can be added again afterwards.
TEST_F(logo_cache, damaged_or_foreign_data_decodes_blank_and_leaves_the_table)
{
    std::vector<u8> colour_only;
    {
        std::vector<u8> rgb(LOGO_WIDTH * LOGO_WIDTH * 3, 90);
        std::string problem;
        ASSERT_TRUE(kit_encode_jpeg(rgb.data(), LOGO_WIDTH, LOGO_WIDTH, 3, 75, &colour_only, &problem)) << problem;
    }
    std::vector<u8> long_length = make_logo(5), zero_length = make_logo(6), grey_swapped = make_logo(7);
    // The high byte alone makes the length at least 0x7F0000, far more than a block can hold.
    long_length[0] = 0x7F;
    zero_length[0] = zero_length[1] = zero_length[2] = 0;
    // The colour stream's length pointing at the end: no grey stream at all.
    i32 whole = i32(grey_swapped.size()) - 3;
    // For data of 1003 bytes the length becomes 1000, stored as 00 03 E8, and the colour stream
    // takes all that follows it.
    grey_swapped[0] = u8(whole >> 16), grey_swapped[1] = u8(whole >> 8), grey_swapped[2] = u8(whole);
    struct row {
        const char *label;
        std::vector<u8> data;
    } rows[] = {
        {"32 x 32", make_logo(1, 32, 32)},
        {"128 x 128", make_logo(2, 128, 128)},
        {"64 x 32", make_logo(3, 64, 32)},
        {"a colour stream alone", colour_only},
        {"length past the end", long_length},
        {"length 0", zero_length},
        {"length of everything", grey_swapped},
        {"no picture", make_blob(8, 300)},
    };
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        // Data larger than a block would be refused by the add, before any decoding.
        if (entry.data.size() > size_t(LOGO_BLOCK_SIZE)) continue;
        i16 logo = add(entry.data);
        ASSERT_GE(logo, 0);
        const u8 *pixels = get_logo_pixels(logo);
        ASSERT_NE(pixels, nullptr) << "the slot is given, blank";
        // The first call still returns a slot, all zero, and frees the entry; that is why the
        // second call below gives null.
        EXPECT_EQ(std::count(pixels, pixels + LOGO_WIDTH * LOGO_WIDTH * 4, 0), LOGO_WIDTH * LOGO_WIDTH * 4);
        EXPECT_EQ(get_logo_table_entry(logo)->size, 0);
        EXPECT_EQ(find_logo(key_of(entry.data).data()), -1);
        EXPECT_EQ(get_logo_pixels(logo), nullptr);
    }

    // A block damaged in the file: found by its key at decode time.
    std::vector<u8> good = make_logo(9), other = make_logo(10);
    i16 logo = add(good), kept = add(other);
    write_logo_table();
    std::vector<u8> block = read_bytes(u32(logo) * LOGO_BLOCK_SIZE, 40);
    // Flipping every bit is sure to change the byte. Only the data block is touched, so the table
    // still passes its digest and the damage shows when the block is read.
    block[30] ^= 0xFF;
    write_bytes(u32(logo) * LOGO_BLOCK_SIZE, block);
    initialize_logo_table();
    u8 sent[LOGO_BLOCK_SIZE];
    // The buffer holds a whole block, so the 0 can only come from the data failing its key. The
    // read also frees the entry, while its neighbour stays.
    EXPECT_EQ(read_logo_data(key_of(good).data(), sent, sizeof sent), 0);
    EXPECT_EQ(get_logo_table_entry(logo)->size, 0);
    EXPECT_EQ(find_logo(key_of(good).data()), -1);
    EXPECT_EQ(find_logo(key_of(other).data()), kept);
    i16 again = add(good);
    ASSERT_GE(again, 0);
    EXPECT_EQ(find_logo(key_of(good).data()), again);
    ASSERT_NE(get_logo_pixels(again), nullptr);
    EXPECT_NEAR(get_logo_pixels(again)[0], u8(9 * 53), 8);
}

TEST_F(logo_cache, logo_data_is_read_back_for_sending)
{
    std::vector<u8> data = make_logo(4);
    i16 logo = add(data);
    ASSERT_GE(logo, 0);
    std::vector<u8> out(LOGO_BLOCK_SIZE);
    EXPECT_EQ(read_logo_data(key_of(data).data(), out.data(), i32(data.size())), i32(data.size()));
    out.resize(data.size());
    EXPECT_EQ(out, data);
    // A buffer one byte short gets 0, not a part of the logo.
    EXPECT_EQ(read_logo_data(key_of(data).data(), out.data(), i32(data.size()) - 1), 0);
    EXPECT_EQ(read_logo_data(key_of(make_blob(1)).data(), out.data(), i32(out.size())), 0);
}

// Without its file (a folder that cannot be written) the cache holds nothing and says so.
TEST(logo_cache_without_a_file, adds_nothing)
{
    // Closes whatever table an earlier test in the same process may have left open.
    write_logo_table();
    EXPECT_FALSE(logo_table_is_open());
    std::vector<u8> data = make_blob(1);
    EXPECT_EQ(add(data), -1);
    EXPECT_EQ(find_logo(key_of(data).data()), -1);
    EXPECT_EQ(get_logo_pixels(1), nullptr);
}

// The picker lays out as many 36-pixel cells as fit, one at least however
// narrow the item, and picks by cell.
TEST(logo_picker, rows_hold_as_many_logos_as_fit_and_clicks_pick_a_cell)
{
    // Item 2 is 30 pixels wide, less than one cell, and item 3 has no width at all.
    dialog_fixture fixture({make_dialog_tag('lgts', "rectangle top 0 left 0 bottom 400 right 400\n"
                                                    "item 'logo' id 1 top 0 left 0 bottom 200 right 250\n"
                                                    "item 'logo' id 2 top 210 left 0 bottom 390 right 30\n"
                                                    "item 'logo' id 3 top 210 left 40 bottom 390 right 40\n")});
    ASSERT_TRUE(fixture.mounted);
    initialize_logo_table();  // in the fixture's program folder
    std::vector<i16> logos;
    for (i32 seed = 0; seed < 9; seed++) logos.push_back(add(make_logo(seed)));
    dialog *window = new_dialog('lgts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    settle_dialogs();

    list_box *wide = get_list_item_box(window, 1);
    ASSERT_NE(wide, nullptr);
    // A scroll bar of 16 pixels, say, leaves 230, which is six cells a row, and nine logos then
    // take two rows. The check for at least two also keeps the division by per_row - 1 below from
    // being by zero.
    i32 per_row = (250 - wide->scroll_bar_width - 4) / 36;
    ASSERT_GE(per_row, 2);
    EXPECT_EQ(get_list_item_row_count(window, 1), (9 + per_row - 1) / per_row);
    for (i16 narrow : {2, 3}) EXPECT_EQ(get_list_item_row_count(window, narrow), 9) << "one logo a row";

    for (i16 item : {1, 2, 3}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(get_selected_logo(window, item), -1);
        select_logo(window, item, logos[7]);
        EXPECT_EQ(get_selected_logo(window, item), logos[7]);
        select_logo(window, item, 0);  // not shown: nothing picked
        EXPECT_EQ(get_selected_logo(window, item), -1);
    }

    // A click picks the cell under the pointer; an empty cell keeps the pick.
    i32 step = 36 + ((250 - wide->scroll_bar_width - 4) % 36) / (per_row - 1);
    // The pixels left over in a row are shared out between its cells: with 230 there are 14 over
    // five gaps, so cells start every 38. The added 10 lands inside the cell. The second message,
    // without the button, goes through the same pointer, because record is changed in place.
    auto click = [&](i32 column, i32 row) {
        i16 x = i16(wide->bounds.left + wide->horizontal_margin + column * step + 10);
        i16 y = i16(wide->bounds.top + wide->vertical_margin + row * 40 + 10);
        action_queue_record record = make_input(x, y, NO_KEY_CODE, -1, {primary_click, primary_button});
        const action_queue_record *pointer = &record;
        logo_control_proc(control_message_click, window, 1, &pointer);
        record = make_input(x, y);
        logo_control_proc(control_message_click, window, 1, &pointer);
    };
    click(1, 0);
    EXPECT_EQ(get_selected_logo(window, 1), logos[1]);
    // At most six cells fit in a row of this item, so per_row + 1 is at most 7 and stays within
    // the nine logos.
    click(1, 1);
    EXPECT_EQ(get_selected_logo(window, 1), logos[size_t(per_row + 1)]);
    i32 last_row = (9 - 1) / per_row, filled = 9 - last_row * per_row;
    // With six a row the last row holds three, and its sixth cell is empty. With three a row it
    // would be full, leaving no empty cell to click.
    if (filled < per_row) {
        click(per_row - 1, last_row);
        EXPECT_EQ(get_selected_logo(window, 1), logos[size_t(per_row + 1)]);
    }
    delete_dialog(window);
    write_logo_table();
}

// Texture stack frames become logos only as 64 x 64 colour-plus-alpha JPEG
// data that fits a block; the texture stack 'logo' offers all of its own.
TEST(logo_cache_texture_stacks, only_whole_logo_frames_are_added)
{
    // Each "stack" line starts the next entry, so this makes entries 0 to 4. Only the last has two
    // frames; entries 1 to 3 each miss one of the conditions.
    std::string source = "texture 64 64 colour 200 40 40 255 jpeg\n"
                         "stack\ntexture 32 32 colour 40 150 60 255 jpeg\n"
                         "stack\ntexture 64 64 colour 40 70 190 jpeg\n"
                         "stack\ntexture 64 64 4 fill 9\n"
                         "stack\ntexture 64 64 colour 230 190 40 255 jpeg\ntexture 64 64 colour 30 30 30 128 jpeg\n";
    kit_tag stack = make_kit_tag('txst', "player logos", {}, 'logo', 1);
    std::string problem;
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem)) << problem;
    temporary_tag_folder folder("kest-logo-stacks");
    std::string error;
    ASSERT_TRUE(folder.write_monolithic("tags/small.tag", 3, {stack}, &error)) << error;
    ASSERT_TRUE(folder.mount());
    initialize_texture_stacks();
    initialize_texture_stacks_for_new_map();
    initialize_logo_table();  // in the folder mounted
    ASSERT_TRUE(logo_table_is_open());
    i16 index = get_texture_stack('logo', false);
    ASSERT_NE(index, NONE);

    i16 red = add_logo_from_collection(index, 0, 0);
    ASSERT_GE(red, 0);
    ASSERT_NE(get_logo_pixels(red), nullptr);
    EXPECT_NEAR(get_logo_pixels(red)[0], 200, 8);
    EXPECT_EQ(get_logo_pixels(red)[3], 255);
    struct row {
        const char *label;
        i16 entry, frame;
    } refused[] = {{"32 x 32", 1, 0}, {"no alpha", 2, 0}, {"not JPEG", 3, 0}, {"no such frame", 0, 1},
                   {"no such stack", 9, 0}, {"negative", -1, 0}};
    for (const row &entry : refused)
        EXPECT_EQ(add_logo_from_collection(index, entry.entry, entry.frame), -1) << entry.label;
    EXPECT_EQ(add_logo_from_collection(NONE, 0, 0), -1);

    // Clears the pin on the red logo, so that the count below holds only what
    // add_texture_stack_logos pins.
    unpin_all_logos();
    add_texture_stack_logos();
    i32 pinned = 0;
    for (i32 logo = 0; logo < LOGO_TABLE_ENTRIES; logo++) pinned += get_logo_table_entry(logo)->flags & LOGO_PINNED;
    EXPECT_EQ(pinned, 3) << "the red one again and both frames of the last stack";
    EXPECT_EQ(get_logo_table_entry(red)->flags, LOGO_PINNED);
    write_logo_table();
    dispose_texture_stacks();
}
