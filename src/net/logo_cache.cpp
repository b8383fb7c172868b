#include "net/logo_cache.h"
#include "net/network_hooks.h"

#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/md5.h"
#include "foundation/system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr i16 HASH_NEVER_USED = -1;
constexpr i16 HASH_DELETED = -2;
// Deleted hash slots lengthen every walk; past this many the hash is built anew.
constexpr i32 MAXIMUM_DELETED_HASH_SLOTS = 1024;
constexpr u32 NEXT_REPLACEMENT_OFFSET = LOGO_TABLE_OFFSET + sizeof(logo_table_entry) * LOGO_TABLE_ENTRIES;
constexpr u32 DIGEST_OFFSET = NEXT_REPLACEMENT_OFFSET + 4;
constexpr i32 DIGESTED_BYTES = i32(sizeof(logo_table_entry)) * LOGO_TABLE_ENTRIES + 4;
constexpr i32 LOGO_PIXEL_BYTES = LOGO_WIDTH * LOGO_WIDTH * 4;
constexpr i32 SMALL_LOGO_PIXEL_BYTES = SMALL_LOGO_WIDTH * SMALL_LOGO_WIDTH * 4;

struct decoded_slot {
    i32 logo;  // -1 none
    i32 next, previous;
    u8 pixels[LOGO_PIXEL_BYTES];
    u8 small_pixels[SMALL_LOGO_PIXEL_BYTES];
};

struct {
    bool open;
    bool exit_registered;
    file_specification file;
    logo_table_entry table[LOGO_TABLE_ENTRIES];
    u32 next_to_replace;
    i16 hash[LOGO_HASH_SLOTS];
    i32 deleted_hash_slots;
    decoded_slot slots[LOGO_DECODED_SLOTS];
    i32 head;  // the most recently used slot
} cache;

#define LOGO_LOG(...) log_message("logo_table", __LINE__, __VA_ARGS__)

void swap_u32_to_big_endian(u8 out[4], u32 value)
{
    out[0] = u8(value >> 24);
    out[1] = u8(value >> 16);
    out[2] = u8(value >> 8);
    out[3] = u8(value);
}

u32 big_endian_u32(const u8 bytes[4])
{
    return u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | bytes[3];
}

bool same_key(const u8 *a, const u8 *b) { return std::memcmp(a, b, LOGO_KEY_BYTES) == 0; }

// ---------------------------------------------------------------- hash

// The slot holding the key, or where it is to go; -1 when a walk of every
// slot met neither (only deleted slots and other keys on its path).
i32 find_logo_hash_slot(const u8 key[LOGO_KEY_BYTES])
{
    u32 first, second;
    std::memcpy(&first, key, 4);
    std::memcpy(&second, key + 4, 4);
    u32 at = first & (LOGO_HASH_SLOTS - 1);
    u32 step = (second & (LOGO_HASH_SLOTS - 1)) | 1;
    i32 remembered = -1;
    // An odd step visits all 4096 slots once.
    for (i32 walked = 0; walked < LOGO_HASH_SLOTS; walked++, at = (at + step) & (LOGO_HASH_SLOTS - 1)) {
        i16 value = cache.hash[at];
        if (value >= 0) {
            if (same_key(cache.table[value].key, key)) return i32(at);
        } else if (value == HASH_DELETED) {
            if (remembered < 0) remembered = i32(at);
        } else {
            return remembered >= 0 ? remembered : i32(at);
        }
    }
    return remembered;
}

void build_hash()
{
    for (i16 &slot : cache.hash) slot = HASH_NEVER_USED;
    cache.deleted_hash_slots = 0;
    for (i32 logo = 0; logo < LOGO_TABLE_ENTRIES; logo++) {
        if (!cache.table[logo].size) continue;
        i32 slot = find_logo_hash_slot(cache.table[logo].key);
        // Of two entries with one key the lower index wins.
        if (slot >= 0 && cache.hash[slot] < 0) cache.hash[slot] = i16(logo);
    }
}

void forget_hash_slot_of(i32 logo)
{
    i32 slot = find_logo_hash_slot(cache.table[logo].key);
    if (slot >= 0 && cache.hash[slot] == logo) {
        cache.hash[slot] = HASH_DELETED;
        cache.deleted_hash_slots++;
    }
}

i32 hash_slot_for_insertion(const u8 key[LOGO_KEY_BYTES])
{
    if (cache.deleted_hash_slots > MAXIMUM_DELETED_HASH_SLOTS) build_hash();
    i32 slot = find_logo_hash_slot(key);
    if (slot < 0) {
        build_hash();
        slot = find_logo_hash_slot(key);
    }
    return slot;
}

// ---------------------------------------------------------------- decoded slots

void reset_decoded_slots()
{
    for (i32 s = 0; s < LOGO_DECODED_SLOTS; s++) {
        cache.slots[s].logo = -1;
        cache.slots[s].next = (s + 1) % LOGO_DECODED_SLOTS;
        cache.slots[s].previous = (s + LOGO_DECODED_SLOTS - 1) % LOGO_DECODED_SLOTS;
    }
    cache.head = 0;
}

void move_to_head(i32 s)
{
    if (s == cache.head) return;
    decoded_slot &slot = cache.slots[s];
    if (s == cache.slots[cache.head].previous) {
        // The least recently used: the ring turns back by one.
        cache.head = s;
        return;
    }
    cache.slots[slot.previous].next = slot.next;
    cache.slots[slot.next].previous = slot.previous;
    i32 head = cache.head, tail = cache.slots[head].previous;
    slot.next = head;
    slot.previous = tail;
    cache.slots[tail].next = s;
    cache.slots[head].previous = s;
    cache.head = s;
}

// A damaged logo leaves the table: its entry is freed and its key forgotten.
void drop_damaged_logo(i32 logo)
{
    LOGO_LOG("logo %d did not match stored checksum", logo);
    forget_hash_slot_of(logo);
    cache.table[logo].size = 0;
}

// Reads the logo's data and checks it against its key; its size, 0 when it
// cannot be read (nothing else changes) or -1 when it did not match (the
// entry is dropped).
i32 read_checked_data(i32 logo, u8 data[LOGO_BLOCK_SIZE])
{
    logo_table_entry &entry = cache.table[logo];
    i32 size = entry.size;
    if (!cache.open || size <= 0 || size > LOGO_BLOCK_SIZE ||
        !file_read_from_position(&cache.file, u32(logo) * LOGO_BLOCK_SIZE, u32(size), data))
        return 0;
    u8 key[LOGO_KEY_BYTES];
    compute_logo_key(data, size, key);
    if (!same_key(key, entry.key)) {
        drop_damaged_logo(logo);
        return -1;
    }
    return size;
}

bool stream_header_width_height(const u8 *data, i32 size, i32 *width, i32 *height)
{
    *width = *height = 0;
    const network_hooks &hooks = get_network_hooks();
    return size > 0 && hooks.jpeg_dimensions && hooks.jpeg_dimensions(data, size, width, height);
}

// A logo is a 64 x 64 colour stream and a 64 x 64 grey stream behind a 3-byte
// length that leaves both inside the data. Checked before anything decodes,
// so data from a peer never reaches the decoder at another size.
bool logo_header_is_valid(const u8 *data, i32 size)
{
    if (size < 3) return false;
    i32 colour_size = i32(data[0]) << 16 | i32(data[1]) << 8 | i32(data[2]);
    if (colour_size <= 0 || colour_size >= size - 3) return false;
    i32 width, height;
    if (!stream_header_width_height(data + 3, colour_size, &width, &height) || width != LOGO_WIDTH ||
        height != LOGO_WIDTH)
        return false;
    if (!stream_header_width_height(data + 3 + colour_size, size - 3 - colour_size, &width, &height) ||
        width != LOGO_WIDTH || height != LOGO_WIDTH)
        return false;
    return true;
}

decoded_slot *get_decoded_logo(i32 logo)
{
    if (logo < 0 || logo >= LOGO_TABLE_ENTRIES || !cache.table[logo].size) return nullptr;
    logo_table_entry &entry = cache.table[logo];
    if (entry.slot) {
        i32 s = i32(entry.slot) - 1;
        move_to_head(s);
        return &cache.slots[s];
    }
    i32 s = cache.slots[cache.head].previous;
    decoded_slot &slot = cache.slots[s];
    if (slot.logo >= 0) cache.table[slot.logo].slot = 0;
    slot.logo = logo;
    entry.slot = u32(s + 1);

    u8 data[LOGO_BLOCK_SIZE];
    i32 size = read_checked_data(logo, data);
    bool decoded = false;
    if (size > 0) {
        if (logo_header_is_valid(data, size))
            decoded = get_network_hooks().decompress_logo_jpeg &&
                      get_network_hooks().decompress_logo_jpeg(slot.pixels, data, size, LOGO_WIDTH, LOGO_WIDTH);
        // Data that is no logo is dropped as damaged data is.
        if (!decoded) drop_damaged_logo(logo);
    }
    if (!decoded) std::memset(slot.pixels, 0, sizeof slot.pixels);
    u8 half[LOGO_PIXEL_BYTES / 4];
    if (void (*halve)(void *, const void *, i32, i32) = get_network_hooks().halve_pixels_8888) {
        halve(half, slot.pixels, LOGO_WIDTH, LOGO_WIDTH);
        halve(slot.small_pixels, half, LOGO_WIDTH / 2, LOGO_WIDTH / 2);
    } else {
        std::memset(slot.small_pixels, 0, sizeof slot.small_pixels);
    }
    move_to_head(s);
    return &slot;
}

// ---------------------------------------------------------------- the file

void clear_table()
{
    std::memset(cache.table, 0, sizeof cache.table);
    cache.next_to_replace = 0;
}

// The table as the file holds it: entries big-endian, then the next target
// big-endian. Swaps a copy.
void table_to_file_order(u8 out[DIGESTED_BYTES])
{
    std::memcpy(out, cache.table, sizeof cache.table);
    byte_swap_data("logo table", out, sizeof(logo_table_entry), LOGO_TABLE_ENTRIES, logo_table_entry_descriptor);
    swap_u32_to_big_endian(out + sizeof cache.table, cache.next_to_replace);
}

// Reads and checks the table of an open file of the right length; false when
// it cannot be read at all.
bool read_table()
{
    static u8 stored[DIGESTED_BYTES + MD5_DIGEST_SIZE];
    if (!file_read_from_position(&cache.file, LOGO_TABLE_OFFSET, sizeof stored, stored)) return false;
    u8 digest[MD5_DIGEST_SIZE];
    md5_digest(stored, DIGESTED_BYTES, digest);
    if (std::memcmp(digest, stored + DIGESTED_BYTES, MD5_DIGEST_SIZE) != 0) {
        LOGO_LOG("logo cache md5 failure");
        clear_table();
        return true;
    }
    std::memcpy(cache.table, stored, sizeof cache.table);
    byte_swap_data("logo table", cache.table, sizeof(logo_table_entry), LOGO_TABLE_ENTRIES,
                   logo_table_entry_descriptor);
    for (const logo_table_entry &entry : cache.table) {
        if (entry.slot != 0 || entry.size > LOGO_BLOCK_SIZE || entry.flags > LOGO_PINNED) {
            LOGO_LOG("logo table passed mp5 but had incorrect values");
            clear_table();
            return true;
        }
    }
    cache.next_to_replace = big_endian_u32(stored + sizeof cache.table);
    if (cache.next_to_replace >= u32(LOGO_TABLE_ENTRIES)) {
        LOGO_LOG("logo table next replacement target out of range");
        clear_table();
    }
    return true;
}

bool open_existing_file()
{
    if (!file_exists(&cache.file) || !open_file(&cache.file, file_mode_read_write)) return false;
    if (get_file_length(&cache.file) != i64(LOGO_CACHE_FILE_SIZE) || !read_table()) {
        close_file(&cache.file);
        return false;
    }
    return true;
}

bool create_new_file()
{
    if (file_exists(&cache.file)) delete_file(&cache.file);
    clear_table();
    if (!create_file_or_folder(&cache.file) || !open_file(&cache.file, file_mode_read_write)) return false;
    if (!set_file_length(&cache.file, LOGO_CACHE_FILE_SIZE)) {
        close_file(&cache.file);
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- interface

void compute_logo_key(const void *data, i32 size, u8 key[LOGO_KEY_BYTES])
{
    u8 digest[MD5_DIGEST_SIZE];
    md5_digest(data, size, digest);
    for (i32 i = 0; i < LOGO_KEY_BYTES; i++) key[i] = digest[i] ^ digest[i + 8];
}

void initialize_logo_table()
{
    if (cache.open) write_logo_table();
    for (i16 &slot : cache.hash) slot = HASH_NEVER_USED;
    cache.deleted_hash_slots = 0;
    reset_decoded_slots();
    clear_table();

    file_specification folder;
    initialize_file_specification(&folder, file_root_program);
    if (!add_folder_to_specification(&folder, "cache")) return;
    if (!file_exists(&folder)) create_file_or_folder(&folder);
    cache.file = folder;
    if (!set_file_name(&cache.file, "logos.dat")) return;

    if (open_existing_file()) {
        cache.open = true;
    } else {
        LOGO_LOG("could not read logo cache file");
        cache.open = create_new_file();
        clear_error();
    }
    for (logo_table_entry &entry : cache.table) entry.flags &= u16(~LOGO_PINNED);
    build_hash();
    if (!cache.exit_registered) {
        cache.exit_registered = true;
        std::atexit(write_logo_table);
    }
}

void write_logo_table()
{
    if (!cache.open) return;
    for (logo_table_entry &entry : cache.table) entry.slot = 0;
    reset_decoded_slots();
    static u8 stored[DIGESTED_BYTES + MD5_DIGEST_SIZE];
    table_to_file_order(stored);
    md5_digest(stored, DIGESTED_BYTES, stored + DIGESTED_BYTES);
    file_write_to_position(&cache.file, LOGO_TABLE_OFFSET, sizeof stored, stored);
    close_file(&cache.file);
    cache.open = false;
    // Closed, the cache holds nothing: no lookup finds a logo it cannot read.
    clear_table();
    build_hash();
}

void unpin_all_logos()
{
    for (logo_table_entry &entry : cache.table) entry.flags &= u16(~LOGO_PINNED);
}

i16 find_logo(const u8 key[8])
{
    // Closed (or never opened) the cache holds nothing.
    if (!key || !cache.open) return -1;
    i32 slot = find_logo_hash_slot(key);
    return slot >= 0 && cache.hash[slot] >= 0 ? cache.hash[slot] : i16(-1);
}

i16 add_logo(const u8 given_key[8], const void *data, i32 size)
{
    if (!cache.open || !data || size < MINIMUM_LOGO_DATA || size > LOGO_BLOCK_SIZE) return -1;
    u8 key[LOGO_KEY_BYTES];
    compute_logo_key(data, size, key);
    // Data sent for another key would give its logo to the wrong players.
    if (given_key && !same_key(key, given_key)) return -1;
    i16 known = find_logo(key);
    if (known >= 0) {
        cache.table[known].flags |= LOGO_PINNED;
        return known;
    }
    // Each entry is looked at once at most: with all of them pinned or
    // decoded there is no room.
    u32 target = cache.next_to_replace;
    bool found = false;
    for (i32 step = 0; step < LOGO_TABLE_ENTRIES && !found; step++) {
        target = (target + 1) & (LOGO_TABLE_ENTRIES - 1);
        const logo_table_entry &entry = cache.table[target];
        found = !entry.slot && !(entry.flags & LOGO_PINNED);
    }
    if (!found) return -1;
    cache.next_to_replace = target;
    logo_table_entry &entry = cache.table[target];
    if (entry.size) forget_hash_slot_of(i32(target));
    entry.size = u16(size);
    std::memcpy(entry.key, key, LOGO_KEY_BYTES);
    i32 slot = hash_slot_for_insertion(key);
    if (slot >= 0) {
        if (cache.hash[slot] == HASH_DELETED) cache.deleted_hash_slots--;
        cache.hash[slot] = i16(target);
    }
    file_write_to_position(&cache.file, target * LOGO_BLOCK_SIZE, u32(size), data);
    entry.flags |= LOGO_PINNED;
    return i16(target);
}

i32 read_logo_data(const u8 key[8], void *data, i32 size)
{
    i16 logo = find_logo(key);
    if (logo < 0 || !data || size < cache.table[logo].size) return 0;
    u8 bytes[LOGO_BLOCK_SIZE];
    i32 read = read_checked_data(logo, bytes);
    if (read <= 0) return 0;
    std::memcpy(data, bytes, std::size_t(read));
    return read;
}

const u8 *get_logo_pixels(i32 logo)
{
    decoded_slot *slot = get_decoded_logo(logo);
    return slot ? slot->pixels : nullptr;
}

const u8 *get_small_logo_pixels(i32 logo)
{
    decoded_slot *slot = get_decoded_logo(logo);
    return slot ? slot->small_pixels : nullptr;
}

const logo_table_entry *get_logo_table_entry(i32 logo)
{
    return logo >= 0 && logo < LOGO_TABLE_ENTRIES ? &cache.table[logo] : nullptr;
}

u32 get_next_logo_to_replace() { return cache.next_to_replace; }
bool logo_table_is_open() { return cache.open; }
