// The player logo cache of the game finder.
#pragma once

#include "foundation/basic_types.h"

void initialize_logo_cache();
void unpin_all_logos();

// The logo table's entry of a texture stack's frame; -1 when none could be
// added. Least behaviour until the cache is built: none.
i16 add_logo_from_collection(i16 texture_stack, i16 entry, i16 frame);
// The logo's 64 x 64 RGBA pixels (rows of 256 bytes), none when the logo is
// not there. Least behaviour until the cache is built: none.
const u8 *get_logo_pixels(i32 logo);

// The cached logo with that 8-byte key, -1 when none is.
i16 find_logo(const u8 key[8]);
// The logo's data to send (its length, 0 when none).
i32 read_logo_data(const u8 key[8], void *data, i32 size);
// Adds a received logo; its index, -1 when it could not be added.
i16 add_logo(const u8 key[8], const void *data, i32 size);
