// The tab control ('tabc'): a row of overlapping tab pictures with labels;
// clicking an enabled tab makes it current and activates the item.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"

#include <cstdint>

struct dialog;

constexpr u32 TABBED_BUTTONS_MAGIC = 0x99887766u;
constexpr i32 MAXIMUM_TABS = 16;
constexpr i32 TAB_LABEL_SIZE = 32;
constexpr i16 TAB_OVERLAP_AT_START = 8;
constexpr i16 TAB_SEQUENCE_AT_START = 16;

struct tab_entry {
    char label[TAB_LABEL_SIZE];
    u32 enabled;
};
static_assert(sizeof(tab_entry) == 36);

// The owning screen sets the tabs, their count and the current tab here.
struct tabbed_buttons {
    u32 magic;
    i16 tab_count;    // read as 0..MAXIMUM_TABS
    i16 current_tab;  // outside the tabs: none
    i16 overlap;
    tab_entry tabs[MAXIMUM_TABS];
    rectangle bounds, work;
    i16 collection, sequence, unused;
    i32 frame_count;
    u16 shading;
    char label[TAB_LABEL_SIZE];
    rgb_color label_color;
};

uintptr_t tabbed_button_control_proc(i16 message, dialog *window, i16 item, void *data);
// collection -1: the interface collection. Does nothing for another kind of item.
void set_tabbed_button_picture(dialog *window, i16 item, i16 collection, i16 sequence);
// The record, none for another kind of item.
tabbed_buttons *get_tabbed_buttons(dialog *window, i16 item);
// The order the tabs are drawn in, so that the current one lies over its
// neighbours: the last down to the one after the current, the first up to the
// one before it, the current last. Writes at most MAXIMUM_TABS; the count.
i32 get_tab_drawing_order(i32 count, i32 current, i16 order[MAXIMUM_TABS]);
