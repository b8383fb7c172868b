#include "dialogs/bitmaps.h"

static constexpr byte_swap_code bitmap_header_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_GROUP, 9, BYTE_SWAP_2, BYTE_SWAP_END, 30, 4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<bitmap>(bitmap_header_codes));
const byte_swap_descriptor bitmap_header_descriptor = bitmap_header_codes;

static constexpr byte_swap_code color_table_header_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 20, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<color_table_header>(color_table_header_codes));
const byte_swap_descriptor color_table_header_descriptor = color_table_header_codes;

static constexpr byte_swap_code rgb_color_codes[] = {BYTE_SWAP_GROUP, 4, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<rgb_color>(rgb_color_codes));
const byte_swap_descriptor rgb_color_descriptor = rgb_color_codes;

void fix_up_collection_bitmap(void *data, u32 size)
{
    if (data && size >= sizeof(bitmap)) byte_swap_data("bitmap data", data, sizeof(bitmap), 1, bitmap_header_descriptor);
}
