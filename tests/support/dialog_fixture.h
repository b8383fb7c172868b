// Dialog tests: 'bina' tags written by the content kit, a screen of a chosen
// size on fake displays, and a control that logs every message it gets.
#pragma once

#include "dialogs/dialogs.h"
#include "interface/action_queue.h"
#include "support/tag_folder.h"

#include <memory>
#include <string>
#include <vector>

// A 'bina' tag from the kit's dialog source.
kit_tag make_dialog_tag(tag code, const std::string &source);

// The logging control's type code and what it saw, as "message:item" or, for
// message 0, "0:item:text".
constexpr u32 LOGGING_CONTROL = 'logc';
extern std::vector<std::string> logged_control_messages;
// Items that accept keyboard focus (message 5 with 1) and that activate on a key.
extern std::vector<i16> logging_control_focusable;
extern bool logging_control_flashes;  // sets item flag 0x20 in message 1
uintptr_t logging_control_proc(i16 message, dialog *window, i16 item, void *data);

// Mounts the tags, starts the string lists and collections, puts the screen at
// width x height on fake displays, registers every control type and the
// logging control. The frame counter is the fixture's.
class dialog_fixture {
public:
    dialog_fixture(const std::vector<kit_tag> &tags, i16 width = 640, i16 height = 480);
    ~dialog_fixture();
    bool mounted = false;
    std::unique_ptr<temporary_tag_folder> folder;
};

extern u32 dialog_test_frame;
// Drops the fade holds (nothing is drawn here) and runs the fades to the end.
void settle_dialogs();

action_queue_record make_input(i16 x = 0, i16 y = 0, u16 key_code = NO_KEY_CODE, i16 character = -1,
                               std::initializer_list<i32> bits = {});
