// An arbitrary logo table in the cache file, its digest made valid or left as
// it comes, at the right length or one byte off: start-up keeps a table only
// when it holds together, and adding, finding and decoding stay in bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/md5.h"
#include "net/logo_cache.h"

#include "fuzz_logo_folder.h"

namespace {

constexpr std::size_t STORED_TABLE = 16 * LOGO_TABLE_ENTRIES + 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The cache makes its file at its size once; each input rewrites the table.
    static fuzz_logo_folder folder(true);
    if (size < 2) return 0;
    bool valid_digest = data[0] & 1;
    i32 length_change = i32(data[1] % 3) - 1;
    std::vector<u8> stored(STORED_TABLE + MD5_DIGEST_SIZE, 0);
    std::memcpy(stored.data(), data + 2, std::min(size - 2, stored.size()));
    if (valid_digest) md5_digest(stored.data(), i32(STORED_TABLE), stored.data() + STORED_TABLE);

    std::filesystem::path file = folder.path / "cache" / "logos.dat";
    std::filesystem::resize_file(file, LOGO_CACHE_FILE_SIZE);
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(LOGO_TABLE_OFFSET);
        out.write(reinterpret_cast<const char *>(stored.data()), std::streamsize(stored.size()));
    }
    if (length_change) std::filesystem::resize_file(file, LOGO_CACHE_FILE_SIZE + length_change);

    initialize_logo_table();
    if (!logo_table_is_open() || get_next_logo_to_replace() >= u32(LOGO_TABLE_ENTRIES)) std::abort();
    if (std::filesystem::file_size(file) != LOGO_CACHE_FILE_SIZE) std::abort();
    for (i32 logo = 0; logo < LOGO_TABLE_ENTRIES; logo++) {
        const logo_table_entry *entry = get_logo_table_entry(logo);
        if (entry->slot || entry->size > LOGO_BLOCK_SIZE || entry->flags) std::abort();
        // The first entry with a key is the one found by it.
        if (entry->size) {
            i16 found = find_logo(entry->key);
            if (found < 0 || found > logo || std::memcmp(get_logo_table_entry(found)->key, entry->key, 8) != 0)
                std::abort();
        }
    }
    // Blocks hold no logo: every decode is a mismatch and frees its entry.
    for (i32 logo = 0; logo < 8; logo++) get_logo_pixels(i32(stored[logo * 5] | stored[logo * 5 + 1] << 8) & 2047);
    u8 block[64];
    for (i32 add = 0; add < 4; add++) {
        std::memset(block, add, sizeof block);
        std::memcpy(block, data, std::min<size_t>(size, 32));
        i16 logo = add_logo(nullptr, block, 16 + add);
        if (logo < 0 || logo >= LOGO_TABLE_ENTRIES || get_next_logo_to_replace() != u32(logo)) std::abort();
        u8 back[64];
        if (read_logo_data(get_logo_table_entry(logo)->key, back, sizeof back) != 16 + add) std::abort();
    }
    write_logo_table();
    clear_error();
    return 0;
}
