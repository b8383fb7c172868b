// Modal dialogs on the demo data set driven a frame at a time in process:
// every pass the shell would make inside a modal loop becomes one frame of
// the dialogs (the test's frame callback, drawing, animation and an idle
// input). Past the frame limit the shell is asked to quit, which ends any
// modal loop, so a test that waits for something that never comes still ends.
#pragma once

#include "platform/basic_types.h"
#include "support/dialog_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct dialog;

// Frames run since the count was last set to 0, and the callback of every
// frame, given the first open dialog (or the newest, where the driver says so).
extern u32 frames_run;
extern std::function<void(dialog *)> on_frame;
// The open dialog built last, or NULL.
dialog *newest_open_dialog();

class dialog_frames {
public:
    // The demo data set, with `extra` tags mounted beside it; the shell's
    // globals cleared; the frame count at 0 and no callback.
    explicit dialog_frames(const std::vector<kit_tag> &extra = {}, bool newest_dialog = false,
                           u32 frame_limit = 2000);
    // The shell's own pass back; the data unmounted.
    ~dialog_frames();
    bool ready = false;
    std::string error;
    std::unique_ptr<dialog_fixture> fixture;

private:
    i32 (*saved_iterate)() = nullptr;
};
