// A modal message box with a caption and the stop icon.
#pragma once

// The text also goes to standard error; false when no box could be shown.
bool platform_show_stop_message_box(const char *caption, const char *text);
