// Alerts: one small modal dialog at a time (a yes/no question, an OK message,
// or a progress box), and the pause dialog's calls.
#pragma once

#include "platform/basic_types.h"

struct dialog;

enum : i32 {
    ALERT_YES = 1,
    ALERT_NO = 2,
    ALERT_OK = 1,
    ALERT_NOT_SHOWN = 3,
};
constexpr i32 ALERT_MESSAGE_SIZE = 1024;

// The current alert, none between alerts.
extern dialog *alert;

// The message is a printf format: pass texts from data through "%s".
// 1 for "yes", 2 for "no", 3 when the message is empty or nothing could be shown.
i32 show_yes_no_alert(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));
// 1 when its button ended it, else 3.
i32 show_ok_alert(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Nothing for an empty text.
void show_progress_alert(const char *text, bool with_button);
// Sets the bar (0..256) and runs one pass: whether the button was hit.
bool update_progress_alert(i32 level);
void close_progress_alert();
void delete_alert();

// Each deletes the current alert first.
void new_yes_no_alert();
void new_second_yes_no_alert();
void new_ok_alert();
void new_progress_alert(bool with_button);

// Clears the game's pause flag; no pause dialog is kept.
void close_pause_dialog();
bool is_pause_dialog_open();
