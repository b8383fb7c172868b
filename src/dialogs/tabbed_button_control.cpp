/*
 * Runs a row of overlapping tabs as one dialog item, whose state is a heap record allocated by the
 * create message and freed by the destroy message. Messages and outside callers reach that record
 * through the same lookup, which checks the item before trusting its data. Drawing and click
 * testing take their tab positions from one function, so the picture and the clickable area agree.
 * The owning screen fills in the tabs; a click only moves the current index, and the next draw
 * turns that index into a stacking order and a picture frame.
 */
#include "dialogs/tabbed_button_control.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_controls.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstring>

namespace {

constexpr u16 DIMMED = 32768;

// Comparing the procedure keeps another control's data from being read as tabs; the magic number
// is then checked in the record itself. Callers must handle a null result.
tabbed_buttons *record_of(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || !item->data || item->procedure != tabbed_button_control_proc) return nullptr;
    tabbed_buttons *tabs = reinterpret_cast<tabbed_buttons *>(item->data);
    return tabs->magic == TABBED_BUTTONS_MAGIC ? tabs : nullptr;
}

i32 tab_count(const tabbed_buttons *tabs)
{
    // The owning screen writes the count directly, so it is clamped at each use: 20 reads as 16,
    // which keeps loops inside tabs[] and the order array.
    return tabs->tab_count < 0 ? 0 : tabs->tab_count > MAXIMUM_TABS ? MAXIMUM_TABS : tabs->tab_count;
}

i32 picture_width(const tabbed_buttons *tabs)
{
    // Frame 0 sets the width for all tabs, the current one included. With no bitmap the width is
    // 0, and the empty spans match no click.
    const bitmap *frame = get_sequence_bitmap(tabs->collection, tabs->sequence, NONE, 0, nullptr, nullptr);
    return frame ? frame->width : 0;
}

// Tab i starts one picture width less the overlap after tab i - 1.
rectangle tab_span(const tabbed_buttons *tabs, i32 i)
{
    i32 width = picture_width(tabs);
    rectangle span = tabs->bounds;
    // With bounds.left 10, width 100 and overlap 8, tab 2 starts at 10 + 2 * 92 = 194 and ends at
    // 294.
    span.left = i16(tabs->bounds.left + i * (width - tabs->overlap));
    span.right = i16(span.left + width);
    return span;
}

void draw(bitmap *target, dialog_item *item, tabbed_buttons *tabs)
{
    if (!target || tabs->frame_count <= 0) return;
    i16 order[MAXIMUM_TABS];
    i32 count = get_tab_drawing_order(tab_count(tabs), tabs->current_tab, order);
    bool item_disabled = item->flags & ITEM_DISABLED;
    for (i32 k = 0; k < count; k++) {
        i32 i = order[k];
        const tab_entry &tab = tabs->tabs[i];
        bool dim = item_disabled || !tab.enabled;
        // The second frame is the current tab's picture; a sequence with a single frame shows
        // frame 0 for it too.
        i32 frame = i == tabs->current_tab && tabs->frame_count >= 2 ? 1 : 0;
        rectangle area = tab_span(tabs, i);
        draw_sequence_frame(target, tabs->collection, tabs->sequence, NONE, frame, &area, &item->bounds, nullptr,
                            dim ? DIMMED : 0, 0, PLACE_LEFT | PLACE_TOP, 0);
        char label[TAB_LABEL_SIZE];
        copy_text_whole_characters(label, TAB_LABEL_SIZE, tab.label);
        rgb_color color = tabs->label_color;
        // Halves a local copy, so 60000 becomes 30000 while the record keeps its full color for
        // enabled tabs.
        if (dim) color.red = u16(color.red / 2), color.green = u16(color.green / 2), color.blue = u16(color.blue / 2);
        draw_text(target, nullptr, &area, &item->bounds, get_interface_font(0), -1, &color, label,
                  TEXT_CENTERED | TEXT_VERTICALLY_CENTERED | TEXT_SHADOW, 0);
    }
}

}  // namespace

i32 get_tab_drawing_order(i32 count, i32 current, i16 order[MAXIMUM_TABS])
{
    if (count < 0) count = 0;
    if (count > MAXIMUM_TABS) count = MAXIMUM_TABS;
    bool has_current = current >= 0 && current < count;
    i32 n = 0;
    if (!has_current) {
        for (i32 i = 0; i < count; i++) order[n++] = i16(i);
        return n;
    }
    // Both runs close in on the current tab, so each tab covers the neighbour farther from it:
    // count 5 with current 2 gives 4, 3, 0, 1, 2.
    for (i32 i = count - 1; i > current; i--) order[n++] = i16(i);
    for (i32 i = 0; i < current; i++) order[n++] = i16(i);
    order[n++] = i16(current);
    return n;
}

uintptr_t tabbed_button_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        if (!creation || !creation->definition) return 0;
        tabbed_buttons *tabs = static_cast<tabbed_buttons *>(allocate_pointer(sizeof(tabbed_buttons)));
        if (!tabs) return 0;
        // Zeroing leaves tab_count at 0, so nothing is drawn or hit until the owner sets the tabs.
        std::memset(tabs, 0, sizeof(tabbed_buttons));
        tabs->magic = TABBED_BUTTONS_MAGIC;
        tabs->current_tab = NONE;
        tabs->overlap = TAB_OVERLAP_AT_START;
        tabs->collection = get_collection('baie');
        tabs->sequence = TAB_SEQUENCE_AT_START;
        tabs->unused = NONE;
        tabs->frame_count = get_sequence_frame_count(tabs->collection, tabs->sequence, 1);
        copy_text_whole_characters(tabs->label, TAB_LABEL_SIZE, creation->text);
        get_interface_color(&tabs->label_color, 2);
        return uintptr_t(tabs);
    }
    case control_message_initialize:
        // Tab positions come from this copy of the item's bounds, not from the item itself.
        if (tabbed_buttons *tabs = record_of(window, id)) tabs->bounds = find_dialog_item(window, id)->bounds;
        return 0;
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            // data points to the slot holding the record; clearing the slot afterwards makes a
            // repeated destroy harmless.
            dispose_pointer(reinterpret_cast<void *>(*private_data));
            *private_data = 0;
        }
        return 0;
    }
    case control_message_click: {
        tabbed_buttons *tabs = record_of(window, id);
        // data is a pointer to the event pointer, hence the double indirection.
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        uintptr_t activated = default_control_proc(message, window, id, data);
        if (!tabs || !event || !activated) return activated;
        // The tab changes when the click completes over it, as the item activates.
        i32 count = tab_count(tabs);
        for (i32 i = 0; i < count; i++) {
            rectangle span = tab_span(tabs, i);
            if (event->cursor_x < span.left || event->cursor_x >= span.right) continue;
            // A disabled tab still ends the search, leaving the current tab as it was.
            if (tabs->tabs[i].enabled) tabs->current_tab = i16(i);
            break;
        }
        redraw_dialog_item(window, id);
        return activated;
    }
    case control_message_draw: {
        tabbed_buttons *tabs = record_of(window, id);
        const control_draw_data *target = static_cast<const control_draw_data *>(data);
        if (tabs && target) draw(target->target, find_dialog_item(window, id), tabs);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

void set_tabbed_button_picture(dialog *window, i16 item, i16 collection, i16 sequence)
{
    tabbed_buttons *tabs = record_of(window, item);
    if (!tabs) return;
    tabs->collection = collection == NONE ? get_collection('baie') : collection;
    tabs->sequence = sequence;
    // The cached count must follow the sequence, since drawing uses it to skip an empty sequence
    // and to choose the current tab's frame.
    tabs->frame_count = get_sequence_frame_count(tabs->collection, tabs->sequence, 1);
    redraw_dialog_item(window, item);
}

tabbed_buttons *get_tabbed_buttons(dialog *window, i16 item)
{
    // This is the live record, not a copy: it dies with the control, and changes made through it
    // request no redraw.
    return record_of(window, item);
}
