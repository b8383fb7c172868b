/*
 * Puts up small modal dialogs that share one handle, `alert`. The new_ functions go through a
 * builder that deletes the current alert before making the next and leaves the handle null on
 * failure, so callers test it before going on. The yes/no and OK calls format a message, build,
 * run and tear down within one call. A progress box stays open between calls: it is shown, updated
 * repeatedly, then closed. Because a run can delete the dialog, the handle is checked against the
 * list of dialogs afterwards.
 */
#include "dialogs/alerts.h"

#include "core/game_data.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/simple_controls.h"
#include "interface/interface_definition.h"
#include "world/collections.h"

#include <cstdarg>
#include <cstdio>

dialog *alert = nullptr;

namespace {

constexpr u32 ALERT_CREATION_FLAGS = 0x2111;
constexpr float ALERT_FADE_TIME = 0.2f;
constexpr i16 ALERT_SOUND = 8;
constexpr i16 SILENT_CLICK = 0;

enum : i16 { NO_ITEM = 1, YES_ITEM = 2, TITLE_ITEM = 3, MESSAGE_ITEM = 4 };
enum : i16 { PROGRESS_BUTTON = 1, PROGRESS_TEXT = 2, PROGRESS_GAUGE = 3 };

bool make_alert(tag dialog_tag, i16 frame_limit, tag background)
{
    // The old alert goes first, since the handle is about to be overwritten and nothing else here
    // would delete that dialog.
    delete_alert();
    alert = new_dialog(dialog_tag, nullptr, nullptr, frame_limit, ALERT_CREATION_FLAGS);
    if (!alert) return false;
    set_dialog_fade(alert, ALERT_FADE_TIME, 1.0f);
    set_dialog_background(alert, get_collection(background), 0);
    return true;
}

// A run may end because something deleted the alert; its handle must not be used again.
bool alert_still_open()
{
    // Compares pointers before reading anything, so a stale handle is never dereferenced. A dialog
    // that is listed but marked deleted gives false and leaves the handle set; one missing from
    // the list clears it.
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (window == alert) return !window->deleted;
    alert = nullptr;
    return false;
}

void set_button(i16 item, tag picture, i16 sound)
{
    set_button_picture(alert, item, get_collection(picture), 0);
    set_button_click_sound(alert, item, sound);
}

void make_yes_no(tag dialog_tag)
{
    // On failure `alert` is null, so none of the item calls below may run.
    if (!make_alert(dialog_tag, NONE, 'IYes')) return;
    set_button(NO_ITEM, 'IYB1', SILENT_CLICK);
    set_button(YES_ITEM, 'IYB2', BUTTON_CLICK_SOUND);
    set_dialog_cancel_item(alert, NO_ITEM);
    set_dialog_default_item(alert, YES_ITEM);
}

void set_texts(const char *title, const char *message)
{
    // A null title leaves the title item as the dialog has it.
    if (title) set_static_text(alert, TITLE_ITEM, title);
    set_static_text(alert, MESSAGE_ITEM, message);
    play_interface_sound(ALERT_SOUND);
}

}  // namespace

void new_yes_no_alert()
{
    make_yes_no('yesn');
}

void new_second_yes_no_alert()
{
    make_yes_no('dieg');
}

void new_ok_alert()
{
    if (!make_alert('okdi', NONE, 'IOKx')) return;
    set_button(1, 'IOKB', BUTTON_CLICK_SOUND);
    set_dialog_default_item(alert, 1);
}

void new_progress_alert(bool with_button)
{
    // The frame limit is 0 here, not NONE as for the questions, because update_progress_alert runs
    // the box one pass per call.
    if (!make_alert('prog', 0, 'IOKx')) return;
    set_button(PROGRESS_BUTTON, 'IOKB', BUTTON_CLICK_SOUND);
    if (with_button) {
        set_dialog_default_item(alert, PROGRESS_BUTTON);
    } else {
        // Nothing to press: the button can be neither seen nor hit.
        set_dialog_item_visible(alert, PROGRESS_BUTTON, false);
        set_dialog_item_enabled(alert, PROGRESS_BUTTON, false);
    }
}

void delete_alert()
{
    // Deletes only a dialog still in the list, so an alert that something else already deleted is
    // not deleted twice.
    if (alert && alert_still_open()) delete_dialog(alert);
    alert = nullptr;
}

i32 show_yes_no_alert(const char *title, const char *format, ...)
{
    // An empty format returns before anything is built, so an alert already open stays open.
    if (!format || !format[0]) return ALERT_NOT_SHOWN;
    char message[ALERT_MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    // Formatting comes before the old alert is deleted. Longer text is cut to ALERT_MESSAGE_SIZE -
    // 1 characters.
    std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    new_yes_no_alert();
    if (!alert) return ALERT_NOT_SHOWN;
    set_texts(title, message);
    i32 result = ALERT_NOT_SHOWN;
    // Hits on items other than the two buttons run the dialog again.
    for (;;) {
        i16 item = run_modal_dialog(alert);
        if (item == YES_ITEM) result = ALERT_YES;
        else if (item == NO_ITEM) result = ALERT_NO;
        // The dialog is gone (deleted under the run): nothing is left to ask.
        else if (item == NONE) result = ALERT_NOT_SHOWN;
        else continue;
        break;
    }
    // Even a chosen button counts as not shown if the alert went away during the run.
    if (!alert_still_open()) return ALERT_NOT_SHOWN;
    wait_for_dialog_animations();
    delete_alert();
    return result;
}

i32 show_ok_alert(const char *title, const char *format, ...)
{
    if (!format || !format[0]) return ALERT_NOT_SHOWN;
    char message[ALERT_MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    new_ok_alert();
    if (!alert) return ALERT_NOT_SHOWN;
    set_texts(title, message);
    // Runs once: a result other than button 1 gives ALERT_NOT_SHOWN and closes the alert.
    i32 result = run_modal_dialog(alert) == 1 ? ALERT_OK : ALERT_NOT_SHOWN;
    if (alert_still_open()) delete_alert();
    return result;
}

void show_progress_alert(const char *text, bool with_button)
{
    if (!text || !text[0]) return;
    new_progress_alert(with_button);
    if (!alert) return;
    set_static_text(alert, PROGRESS_TEXT, text);
    play_interface_sound(ALERT_SOUND);
}

bool update_progress_alert(i32 level)
{
    if (!alert) return false;
    set_bar_gauge_value(alert, PROGRESS_GAUGE, level);
    bool hit = run_modal_dialog(alert) == PROGRESS_BUTTON;
    // Called for its side effect: if the run removed the box, the handle becomes null and the next
    // update returns false.
    alert_still_open();
    return hit;
}

void close_progress_alert()
{
    delete_alert();
}

// No pause dialog is kept: closing it only lets the game run again.
void close_pause_dialog()
{
    set_game_paused(false);
}

bool is_pause_dialog_open()
{
    return false;
}
