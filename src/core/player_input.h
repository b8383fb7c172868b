// The player's input as the action queue samples it. The map's input watches
// judge each record inside the simulation before the interface acts on it, so
// the record's shape belongs to the simulation; the interface fills it.
#pragma once

#include "platform/basic_types.h"

// One sample of keyboard and mouse; lives only in memory.
struct action_queue_record {
    u32 time_stamp;     // game_data's real-time counter when queued
    u32 action_bits[2]; // action n is bit (n & 31) of word n >> 5
    i16 cursor_x;       // client pixels
    i16 cursor_y;
    i16 typed_character; // -1 for none
    u16 key_code;        // game key code, 0xFFFF for none
};
static_assert(sizeof(action_queue_record) == 20);

constexpr i32 NUMBER_OF_ACTIONS = 64;
constexpr u16 NO_KEY_CODE = 0xFFFF;
