// Bytes as a 'bina' dialog through new_dialog with every control type
// registered, then drawing, a few input records and deletion.
#include <cstring>

#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/simple_controls.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "world/collections.h"
#include "fuzz_tag_folder.h"

namespace {

// The string lists are initialized before their new-map step, and the control types are registered
// before any dialog is created.
void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-dialogs", dispose_all_dialogs);
    initialize_definitions();
    initialize_shapes();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    register_custom_control_types();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 65536) return 0;
    tag_info info;
    if (write_fuzz_tag('bina', "fuzz", 1, data, size, &info) == NONE) return 0;
    // The same bytes as the report 'repo' controls show: any mask, counts and strings.
    static report_statistics report;
    // The report is static, so it is zeroed first: otherwise a short input would leave the
    // previous input's bytes in its tail.
    std::memset(&report, 0, sizeof(report));
    if (size) std::memcpy(&report, data, size < sizeof(report) ? size : sizeof(report));
    set_report_statistics(&report);
    // The same tag is opened twice, once plain and once with all four flags together.
    const u32 flag_sets[] = {0, DIALOG_NO_BACKGROUND | DIALOG_DESIGN_UNITS | DIALOG_STRETCHED | DIALOG_CENTRED};
    for (u32 flags : flag_sets) {
        dialog *window = new_dialog(info.subgroup_tag, nullptr, nullptr, 1, flags);
        clear_error();
        // A refused dialog is an ordinary result. The target bitmap is not yet allocated here, so
        // skipping the pass leaks nothing.
        if (!window) continue;
        // A row is 128 bytes: 64 pixels of 2 bytes each.
        bitmap *target = new_bitmap(64, 48, 128, PIXEL_FORMAT_1555, 0);
        draw_dialog(target, window);
        draw_dialog_bitmaps();
        for (i32 i = 0; i < 6; i++) update_dialog_animations();
        window->opacity = 1.0f;
        action_queue_record record = {};
        // Inputs shorter than four bytes fall back to fixed values. The cursor reaches 255 on
        // either axis, so it can lie well outside the 64 by 48 bitmap.
        record.typed_character = size ? i16(data[0]) : -1;
        record.key_code = u16(size > 1 ? data[1] : 30);
        record.cursor_x = i16(size > 2 ? data[2] : 0);
        record.cursor_y = i16(size > 3 ? data[3] : 0);
        set_action_bit(&record, primary_click);
        set_action_bit(&record, primary_button);
        // The button is held for the first two events and up for the last two, so controls see
        // both a press and a release. The loop leaves primary_click set throughout.
        for (i32 i = 0; i < 4; i++) {
            dispatch_dialog_event(&record);
            if (i == 1) clear_action_bit(&record, primary_button);
        }
        idle_dialogs();
        // Each control gets every message the manager may send it, whatever its definition.
        for (i16 n = 0; n < count_dialog_items(window); n++) {
            dialog_item *item = get_nth_dialog_item(window, n);
            if (!item || !item->procedure) continue;
            // The data argument's type depends on the message: key and click take the address of a
            // record pointer, focus a u32, draw a control_draw_data and idle a zeroed 64-byte
            // block.
            const action_queue_record *pointer = &record;
            // Even items get 0 and odd items 1. The draw data copies the value before the focus
            // message receives its address.
            u32 focus = n & 1;
            control_draw_data draw = {target, focus};
            u8 scratch[64] = {};
            item->procedure(control_message_focus, window, item->id, &focus);
            item->procedure(control_message_key, window, item->id, &pointer);
            item->procedure(control_message_click, window, item->id, &pointer);
            item->procedure(control_message_idle, window, item->id, scratch);
            item->procedure(control_message_draw, window, item->id, &draw);
        }
        // This second draw shows the controls in whatever state the direct messages left them.
        invalidate_dialog(window);
        draw_dialog(target, window);
        delete_dialog(window);
        dispose_pointer(target);
        clear_error();
    }
    return 0;
}
