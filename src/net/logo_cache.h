// The player logo cache: every logo the program has seen, kept in one
// fixed-size file ("cache\logos.dat" in the program's folder), found by the
// 8-byte key of its JPEG data, with the logos in use decoded into a small
// most-recently-used set of pixel slots. Also the 'logo' picker item.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"



constexpr i32 LOGO_TABLE_ENTRIES = 2048;
constexpr i32 LOGO_BLOCK_SIZE = 2048;         // the most data a logo may have
constexpr i32 MINIMUM_LOGO_DATA = 8;
constexpr i32 LOGO_KEY_BYTES = 8;
constexpr i32 LOGO_WIDTH = 64;                // square, red, green, blue, alpha
constexpr i32 SMALL_LOGO_WIDTH = 16;
constexpr i32 LOGO_DECODED_SLOTS = 100;
constexpr i32 LOGO_HASH_SLOTS = 4096;
constexpr u32 LOGO_TABLE_OFFSET = LOGO_TABLE_ENTRIES * LOGO_BLOCK_SIZE;  // 0x400000
constexpr u32 LOGO_CACHE_FILE_SIZE = LOGO_TABLE_OFFSET + 16 * LOGO_TABLE_ENTRIES + 4 + 16;  // 4,227,092

constexpr u16 LOGO_PINNED = 0x1;  // in use since the last map change

// "logo table" entry, big-endian in the file.
struct logo_table_entry {
    u32 slot;  // decoded slot + 1 while decoded, else 0; always 0 in the file
    u16 size;  // of the logo data; 0 a free entry
    u16 flags;
    u8 key[LOGO_KEY_BYTES];
};
static_assert(sizeof(logo_table_entry) == 16);
inline constexpr byte_swap_code logo_table_entry_descriptor[] = {-100, 1, 4, -2, -2, 8, -101};
static_assert(byte_swap_descriptor_covers<logo_table_entry>(logo_table_entry_descriptor));

// At program start: opens or makes the file, checks it, builds the hash and
// the decoded slots, and arranges write_logo_table at exit.
void initialize_logo_table();
// Writes the table back and closes the file (nothing when it is not open).
void write_logo_table();
// Clears every pinned bit; at each new map.
void unpin_all_logos();

// The key of a logo's data: its MD5 digest folded onto 8 bytes.
void compute_logo_key(const void *data, i32 size, u8 key[LOGO_KEY_BYTES]);

// The cached logo with that 8-byte key, -1 when none is.
i16 find_logo(const u8 key[8]);
// The logo's data to send (its length, 0 when none is cached, it does not fit
// size bytes or its stored data no longer matches the key).
i32 read_logo_data(const u8 key[8], void *data, i32 size);
// Stores a logo (8 to 2048 bytes) and pins it: its index, the same one for
// data already cached, -1 when it cannot be stored. A key given must be the
// data's own; none (nullptr) takes it from the data.
i16 add_logo(const u8 key[8], const void *data, i32 size);

// The logo's 64 x 64 RGBA pixels (rows of 256 bytes), none when the logo is
// not there. A logo whose data is damaged decodes blank and leaves the table.
const u8 *get_logo_pixels(i32 logo);
// The same logo halved twice: 16 x 16 RGBA pixels.
const u8 *get_small_logo_pixels(i32 logo);
// What tests and tools look at: an entry (none out of range), the next
// replacement target, whether the file is open.
const logo_table_entry *get_logo_table_entry(i32 logo);
u32 get_next_logo_to_replace();
bool logo_table_is_open();
