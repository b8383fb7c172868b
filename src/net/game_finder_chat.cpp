/*
 * Builds the room chat record as one block, a 24-byte fixed part with two terminated strings
 * behind it, and converts its fixed part between host and wire order. The strings are bytes and
 * need no conversion, so the swap works in place and needs no length.
 */
#include "net/game_finder_chat.h"

#include <cstring>

namespace {

u16 get_u16(const u8 *at) { u16 value; std::memcpy(&value, at, 2); return value; }
u32 get_u32(const u8 *at) { u32 value; std::memcpy(&value, at, 4); return value; }
void put_u16(u8 *at, u16 value) { std::memcpy(at, &value, 2); }
void put_u32(u8 *at, u32 value) { std::memcpy(at, &value, 4); }
void swap_u16(u8 *at) { put_u16(at, __builtin_bswap16(get_u16(at))); }
void swap_u32(u8 *at) { put_u32(at, __builtin_bswap32(get_u32(at))); }
u8 *bytes(void *record) { return static_cast<u8 *>(record); }

}  // namespace

i32 build_game_finder_chat_record(void *buffer, i32 size, const packet_colour &colour, u16 value, u32 sender,
                                  u32 flags, const char *name, const char *text)
{
    if (!name) name = "";
    if (!text) text = "";
    size_t name_length = std::strlen(name), text_length = std::strlen(text);
    // Both terminators count: name "Al" and text "hi" make 24 + 3 + 3 = 30. The total must also
    // fit the record's 16-bit length word.
    size_t total = sizeof(game_finder_chat_record) + name_length + 1 + text_length + 1;
    if (total > size_t(size) || total > 0xFFFF) return 0;
    game_finder_chat_record record = {0, u16(total), colour, value, 0, sender, flags};
    u8 *at = bytes(buffer);
    std::memcpy(at, &record, sizeof record);
    std::memcpy(at + sizeof record, name, name_length + 1);
    std::memcpy(at + sizeof record + name_length + 1, text, text_length + 1);
    return i32(total);
}

void byte_swap_game_finder_chat_record(void *record)
{
    u8 *at = bytes(record);
    if (get_u16(at) != 0) return;  // type 0 reads the same in either order
    swap_u16(at + 2);
    // Offsets 4, 6 and 8 are red, green and blue; the loop stops before the flags at 10.
    for (i32 offset = 4; offset < 10; offset += 2) swap_u16(at + offset);
    swap_u16(at + 12);
    swap_u16(at + 14);
    swap_u32(at + 16);
    swap_u32(at + 20);
}

