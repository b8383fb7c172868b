#include "net/logo_cache.h"

// Least behaviour until the module is built.
void initialize_logo_cache() {}
void unpin_all_logos() {}
i16 add_logo_from_collection(i16, i16, i16) { return -1; }
const u8 *get_logo_pixels(i32) { return nullptr; }
i16 find_logo(const u8 *) { return -1; }
i32 read_logo_data(const u8 *, void *, i32) { return 0; }
i16 add_logo(const u8 *, const void *, i32) { return -1; }
