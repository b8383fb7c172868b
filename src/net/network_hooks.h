// What the network asks of the program above it: the waiting alert and the
// console lines of a network game's start and end, the events and the quit
// of a game-finder wait, the finder's connecting window and the lobby's
// windows, which map a game names, and the logos' JPEG decoder. The game
// registers them at start (as do tests and tools that want them); an empty
// entry does nothing and answers a neutral value, so a program without a
// screen plays and waits headless.
#pragma once

#include "platform/basic_types.h"

struct dialog;

struct network_hooks {
    // ---- a network game's waits and its console lines
    void (*show_progress_alert)(const char *text, bool with_button);
    // Moves the bar to level (of 256); true when the alert's button was hit.
    bool (*update_progress_alert)(i32 level);
    void (*close_progress_alert)();
    void (*console_printf)(i32 replace_last, const char *format, ...) __attribute__((format(printf, 2, 3)));
    void (*set_console_banner)(i16 index);

    // ---- the game finder's waits
    // The game's own events (its window, its input) while a login or a room waits.
    void (*process_events)();
    // The player closed the window or stopped the game: waits end as failures.
    bool (*quit_requested)();
    // What the login tells the finder of the program's text settings.
    i32 (*text_settings_number)();

    // ---- the finder's connecting window and its messages
    // The window a login waits behind, showing text; NULL when there is none
    // to show (the login then waits a bounded time without one).
    dialog *(*open_connecting_window)(const char *text, i16 frame_limit);
    bool (*connecting_window_open)(dialog *window);
    // One pass of the window; true when its button (cancel) was hit.
    bool (*run_connecting_window)(dialog *window);
    void (*close_connecting_window)(dialog *window);
    // A login's failure, shown until its button is hit.
    void (*show_connect_message)(const char *text);
    // A room was tried from a window's list item: entered, the window's room
    // lists empty for the new room; either way the item is drawn again.
    void (*room_changed)(dialog *window, i16 item, bool entered);

    // ---- the lobby's windows
    // A room chat line into the lobby's chat window.
    void (*show_lobby_chat)(dialog *window, const char *name, const char *text);
    // A search result's row into the player search window.
    void (*add_lobby_search_row)(dialog *window, const char *row, i32 index);

    // ---- the maps a described game may be played on
    // Whether a map file with that checksum is installed (its name into name).
    bool (*find_map_by_checksum)(u32 checksum, char *name, i32 size);

    // ---- the logos' pictures (JPEG streams of 64 x 64 colour and grey)
    bool (*jpeg_dimensions)(const void *data, i32 size, i32 *width, i32 *height);
    // 4 bytes a pixel, colour then the grey stream as alpha.
    bool (*decompress_logo_jpeg)(void *pixels, const void *data, i32 size, i32 width, i32 height);
    // Halves 4-byte pixels, width x height into width/2 x height/2.
    void (*halve_pixels_8888)(void *destination, const void *source, i32 width, i32 height);
};
void set_network_hooks(const network_hooks &hooks);
const network_hooks &get_network_hooks();
