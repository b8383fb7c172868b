/*
 * Swaps run_one_frame in for the shell's pass while a dialog_frames object lives, on top of a
 * dialog_fixture with the demo kit mounted. The limit, the callback and the count are globals, so
 * only one driver should be alive at a time.
 */
#include "support/dialog_frames.h"

#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "support/demo_valley.h"

u32 frames_run = 0;
std::function<void(dialog *)> on_frame;

dialog *newest_open_dialog()
{
    dialog *last = nullptr;
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted) last = window;
    return last;
}

namespace {

bool frames_give_newest = false;
u32 frames_limit = 2000;

i32 run_one_frame()
{
    frames_run++;
    dialog_test_frame++;
    // The callback runs before drawing and animation, so what it changes takes effect within the
    // same frame.
    if (on_frame && get_first_dialog()) on_frame(frames_give_newest ? newest_open_dialog() : get_first_dialog());
    draw_dialog_bitmaps();
    update_dialog_animations();
    action_queue_record idle = make_input(-1, -1);
    dispatch_dialog_event(&idle);
    // With a limit of 2000 the quit is first asked for in frame 2001, then again on each later
    // frame.
    if (frames_run > frames_limit) shell_set_next_state(shell_state_quit);
    return 0;
}

}  // namespace

dialog_frames::dialog_frames(const std::vector<kit_tag> &extra, bool newest_dialog, u32 frame_limit)
{
    fixture = std::make_unique<dialog_fixture>(extra);
    if (!fixture->mounted) {
        error = "the dialog fixture did not mount";
        return;
    }
    if (!build_demo_kit(fixture->folder.get(), &error)) return;
    frames_give_newest = newest_dialog;
    frames_limit = frame_limit;
    saved_iterate = dialog_shell_iterate;
    dialog_shell_iterate = run_one_frame;
    frames_run = 0;
    on_frame = nullptr;
    shell_clear_globals();
    ready = true;
}

dialog_frames::~dialog_frames()
{
    on_frame = nullptr;
    // Null when the constructor returned before the swap, and then there is nothing to put back.
    if (saved_iterate) dialog_shell_iterate = saved_iterate;
    fixture.reset();
}
