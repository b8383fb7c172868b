// The game finder's connecting window, which a login waits behind, the
// messages of a failed login, and a room's lists as the client enters
// another room: what the network's finder client shows through its hooks.
#pragma once

#include "platform/basic_types.h"

struct dialog;

// NULL when the data holds no connecting window.
dialog *open_finder_connecting_window(const char *text, i16 frame_limit);
bool finder_connecting_window_open(dialog *window);
// One modal pass; true when its button (cancel) was hit.
bool run_finder_connecting_window(dialog *window);
void close_finder_connecting_window(dialog *window);
// The message in the connecting window until its button is hit (nothing
// without the window's data).
void show_finder_connect_message(const char *text);
// A room was tried from a window showing a room's players (444, 555) and
// games (888): entered, the new room's lists start empty (the old room's rows
// would stay until the server's lists came); the item is drawn again.
void show_finder_room_change(dialog *window, i16 item, bool entered);
