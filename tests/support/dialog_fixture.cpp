/*
 * Stands up the dialog system on fake displays, with a frame counter that tests advance by hand.
 * The constructor mounts the tags, picks a screen mode, starts the modules and registers the
 * controls, and sets mounted only at the very end; the destructor takes it all down. The log, the
 * focus list and the counter are globals that each constructor resets, so two fixtures should not
 * be alive together.
 */
#include "support/dialog_fixture.h"

#include "dialogs/control_registry.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/string_lists.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "render/display_devices.h"
#include "render/screen.h"
#include "support/fake_displays.h"

#include <gtest/gtest.h>

#include <algorithm>

std::vector<std::string> logged_control_messages;
std::vector<i16> logging_control_focusable;
bool logging_control_flashes = false;
u32 dialog_test_frame = 0;

kit_tag make_dialog_tag(tag code, const std::string &source)
{
    std::vector<u8> data;
    std::string problem;
    // A source the kit rejects fails the running test but does not stop it: a tag is still
    // returned, with whatever data the kit left.
    EXPECT_TRUE(kit_build_dialog_text(source, &data, &problem)) << problem;
    return make_kit_tag('bina', std::string("dialog ") + tag_to_string(code), data, code);
}

uintptr_t logging_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    std::string entry = std::to_string(message) + ":" + std::to_string(item);
    // Only the create message carries the item's text, so item 3 with the text Yes is logged as
    // 0:3:Yes, while other messages log just two numbers.
    if (message == control_message_create) entry += std::string(":") + static_cast<control_creation_data *>(data)->text;
    logged_control_messages.push_back(entry);
    switch (message) {
    case control_message_initialize:
        // For this message data is the address of an item pointer, hence the double indirection.
        // The break then lets the default procedure handle the message as well.
        if (logging_control_flashes) (*static_cast<dialog_item **>(data))->flags |= ITEM_FLASHES;
        break;
    case control_message_focus:
        // The value 1 asks whether the item accepts focus, answered from the test's list; any
        // other value gets 0. Neither case reaches the default procedure.
        if (*static_cast<u32 *>(data) == 1)
            return std::find(logging_control_focusable.begin(), logging_control_focusable.end(), item) !=
                   logging_control_focusable.end();
        return 0;
    case control_message_key:
        return (*static_cast<action_queue_record **>(data))->typed_character == 'k';
    default:
        break;
    }
    return default_control_proc(message, window, item, data);
}

static u32 test_frame() { return dialog_test_frame; }

dialog_fixture::dialog_fixture(const std::vector<kit_tag> &tags, i16 width, i16 height)
{
    folder = std::make_unique<temporary_tag_folder>("kest-dialogs");
    std::string error;
    if (!tags.empty() && !folder->write_local(tags, &error)) {
        ADD_FAILURE() << error;
        return;
    }
    if (!folder->mount()) return;
    install_fake_display_system();
    // The loop below can choose only these three sizes. For any other width and height no mode
    // matches and choose_screen_mode is not called.
    fake_displays.displays = {make_display("fake", {1600, 1200, 4, 60},
                                           {{640, 480, 4, 60}, {800, 600, 4, 60}, {1024, 768, 4, 60}})};
    set_display_mode(NONE, NONE);
    initialize_screen();
    const display_device *device = get_display_device(0);
    for (i16 m = 0; device && m < device->mode_count; m++)
        if (device->modes[m].width == width && device->modes[m].height == height) choose_screen_mode(0, m);
    EXPECT_EQ(get_screen_width(), width);
    initialize_definitions();
    initialize_shapes();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    initialize_shapes_for_new_map(false);
    // Emptied first, so types registered by an earlier test do not remain beside the ones added
    // here.
    clear_control_types();
    register_control_type(LOGGING_CONTROL, logging_control_proc);
    register_custom_control_types();
    logged_control_messages.clear();
    logging_control_focusable.clear();
    logging_control_flashes = false;
    dialog_test_frame = 100;
    // Dialogs read their time through this pointer, so fades move only when a test changes
    // dialog_test_frame.
    dialog_frame_counter_source = test_frame;
    clear_error();
    mounted = true;
}

dialog_fixture::~dialog_fixture()
{
    // Dialogs go first, while the control types, strings and shapes they use still exist; the
    // folder goes last.
    dispose_all_dialogs();
    clear_control_types();
    dialog_frame_counter_source = nullptr;
    dispose_string_lists();
    dispose_shapes();
    set_display_mode(NONE, NONE);
    remove_fake_display_system();
    clear_error();
    folder.reset();
}

void settle_dialogs()
{
    draw_dialog_bitmaps();
    // Eight updates one frame apart: on a new fixture the counter goes from 100 to 108.
    for (i32 i = 0; i < 8; i++) {
        dialog_test_frame += 1;
        update_dialog_animations();
    }
}

action_queue_record make_input(i16 x, i16 y, u16 key_code, i16 character, std::initializer_list<i32> bits)
{
    action_queue_record record = {};
    record.cursor_x = x;
    record.cursor_y = y;
    record.key_code = key_code;
    record.typed_character = character;
    // Each entry is a bit handed to set_action_bit on its own, not a combined mask.
    for (i32 bit : bits) set_action_bit(&record, bit);
    return record;
}
