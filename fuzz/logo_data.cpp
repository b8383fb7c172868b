// Arbitrary logo data, as a peer may send it: stored under its own key, read
// back the same, and decoded only when it is a 64 x 64 colour-plus-grey
// picture; anything else decodes blank and leaves the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogs/bitmaps.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/system.h"
#include "net/logo_cache.h"
#include "net_screens/logo_cache_screen.h"

#include "fuzz_logo_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz_logo_folder folder(false);
    if (!logo_table_is_open()) std::abort();
    unpin_all_logos();
    // An exact copy, so that a read past the data's end is caught.
    std::vector<u8> logo_data(data, data + size);
    u8 key[LOGO_KEY_BYTES];
    compute_logo_key(logo_data.data(), i32(size), key);
    i16 logo = add_logo(key, logo_data.data(), i32(size));
    if (size < size_t(MINIMUM_LOGO_DATA) || size > size_t(LOGO_BLOCK_SIZE)) {
        if (logo != -1) std::abort();
        return 0;
    }
    if (logo < 0 || find_logo(key) != logo) std::abort();
    std::vector<u8> back(size);
    if (read_logo_data(key, back.data(), i32(size)) != i32(size) || back != logo_data) std::abort();
    if (!get_logo_pixels(logo)) std::abort();
    if (bitmap *small = new_small_logo_bitmap(logo)) dispose_pointer(small);
    // Kept only when it decoded; then it decodes again from its slot.
    if (find_logo(key) == logo && !get_logo_pixels(logo)) std::abort();
    clear_error();
    return 0;
}
