// The colour a chat line carries, and the game finder's room chat record:
// shared by the game's own chat packets, the finder client and the finder
// server, so it needs nothing but the basic types.
#pragma once

#include "platform/basic_types.h"

struct packet_colour {
    u16 red, green, blue, flags;
};
static_assert(sizeof(packet_colour) == 8);

// The game finder's room chat record: {u16 type 0, u16 length, colour,
// u16 value, u16 0, u32 sender, u32 flags}, then the sender's name and the
// text, each NUL-terminated. Big-endian on the wire.
struct game_finder_chat_record {
    u16 type;
    u16 length;
    packet_colour colour;
    u16 value;
    u16 zero;
    u32 sender;
    u32 flags;
};
static_assert(sizeof(game_finder_chat_record) == 24);
// Builds one in host order into buffer (size bytes); its length, 0 when it does not fit.
i32 build_game_finder_chat_record(void *buffer, i32 size, const packet_colour &colour, u16 value, u32 sender,
                                  u32 flags, const char *name, const char *text);
// Converts records of type 0 only (the colour's flags word stays as it is).
void byte_swap_game_finder_chat_record(void *record);
