// What shows the cached logos: the logos of the loaded texture stack 'logo'
// taken into the cache, bitmaps of a logo, and the 'logo' picker item.
#pragma once

#include <cstdint>

#include "platform/basic_types.h"
#include "net/logo_cache.h"

struct bitmap;

// The logo of frame `frame` of stack `entry` of a loaded texture stack: a
// 64 x 64 colour-plus-alpha JPEG texture of at most 2048 bytes; -1 for
// anything else.
i16 add_logo_from_collection(i16 texture_stack, i16 entry, i16 frame);
// Every frame of every stack of the texture stack 'logo'.
void add_texture_stack_logos();

// New 16-bit (1-5-5-5, bit 15 opaque) bitmaps of the logo, 64 x 64 and 16 x
// 16, owned by the caller (dispose_pointer); none for a logo not there.
bitmap *new_logo_bitmap(i32 logo);
bitmap *new_small_logo_bitmap(i32 logo);


// The 'logo' picker: a list of every cached logo (the texture stack 'logo'
// added first), several to a row in 36-pixel cells.
struct dialog;
uintptr_t logo_control_proc(i16 message, dialog *window, i16 item, void *data);
// The logo under the selection, -1 without one.
i16 get_selected_logo(dialog *window, i16 item);
// Selects the logo's cell; a logo the picker does not show clears the selection.
void select_logo(dialog *window, i16 item, i16 logo);
// Registers 'logo' ahead of the registry's placeholders.
void register_logo_control();
