// The picture control ('bitm'): a frame of a collection sequence, a bitmap
// handed over by the caller or a colour fill, with an optional caption, and a
// cross-fade from the previous frame of the sequence.
#pragma once

#include "dialogs/bitmaps.h"
#include "platform/basic_types.h"

#include <cstdint>

struct dialog;

constexpr u32 PICTURE_MAGIC = 0xDEADFEED;
constexpr u32 PICTURE_CROSS_FADE = 0x80;  // placement flag: fade in from the previous frame
constexpr u32 PICTURE_FADE_FRAMES = 30;

struct picture_record {
    u32 magic;
    u16 translucency;
    bitmap *picture;  // the caller's, owned by the item
    void *shading_table;  // goes with the bitmap
    i16 collection, sequence, frame;
    u32 placement;
    u32 fill;
    rgb_color fill_color;
    u32 colors_set;
    u8 colors[16];
    u32 parameter;
    i16 caption_font;
    rgb_color caption_color;
    u32 caption_justification;
    char *caption;
    u32 fade_start;  // frame counter when the cross-fade started
    u32 fading;  // the counter itself can be 0 when a fade starts
};

uintptr_t picture_control_proc(i16 message, dialog *window, i16 item, void *data);

void set_picture_item_sequence(dialog *window, i16 item, i16 collection, i16 sequence, i16 frame);
// The item takes the bitmap over; the one it held goes, unless it is the same.
void set_picture_item_bitmap(dialog *window, i16 item, bitmap *picture);
// 16 bytes handed to the frame drawing, or none.
void set_picture_item_colors(dialog *window, i16 item, const void *colors);
void set_picture_item_flags(dialog *window, i16 item, u32 flags);
void set_picture_item_translucency(dialog *window, i16 item, u16 translucency);
void set_picture_item_parameter(dialog *window, i16 item, u32 parameter);
