// The chat control ('chat'): a list of word-wrapped message lines, newest at
// the bottom, each with the sender's (and the receiver's) name in its colour.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/bitmaps.h"

#include <cstddef>
#include <cstdint>

struct dialog;
struct rectangle;

enum : i16 {
    CHAT_LINE = 0,
    CHAT_PLAIN_LINE = 1,
    CHAT_MESSAGE = 2,
    CHAT_PRIVATE_MESSAGE = 3,  // sender and receiver
    CHAT_NAMED_MESSAGE = 4,
    CHAT_MESSAGE_CONTINUED = 5,          // later lines of kind 2
    CHAT_TWO_NAMES_CONTINUED = 6,        // later lines of kinds 3 and 4
};

constexpr i32 CHAT_NAME_SIZE = 32;
constexpr i32 CHAT_TEXT_SIZE = 512;
constexpr i16 CHAT_MAXIMUM_ROWS = 64;

struct chat_row {
    i16 kind;
    char sender[CHAT_NAME_SIZE];
    char receiver[CHAT_NAME_SIZE];
    rgb_color sender_color;
    rgb_color receiver_color;
    rgb_color text_color;
    char text[CHAT_TEXT_SIZE];
    u8 unused[6];
};
static_assert(sizeof(chat_row) == 608);

uintptr_t chat_control_proc(i16 message, dialog *window, i16 item, void *data);
// Adds one row per wrapped line; a kind outside 0..4 adds nothing. The text
// colour is white when none is given.
void add_chat_message(dialog *window, i16 item, i16 kind, const char *sender, const rgb_color *sender_color,
                      const char *receiver, const rgb_color *receiver_color, const char *text,
                      const rgb_color *text_color);
void set_chat_font(dialog *window, i16 item, i16 font);
void draw_chat_row(bitmap *target, const rectangle *row_area, const rectangle *list_area, const void *data, u16 size,
                   i16 font, u16 row_flags);
