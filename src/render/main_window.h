// The game's main window, the OpenGL context on it, and the end of each frame.
#pragma once

#include "platform/basic_types.h"

// Creates the window, or restyles the one there is, for a mode of a display
// device: covering the display in full screen, or for a windowed mode a window
// of that client size near the display's corner. False, logged, on failure.
bool create_main_window(i16 width, i16 height, i16 device, i16 mode);
void destroy_main_window();
bool main_window_exists();

// Makes the context on the main window and sets up the texture cache and the
// render state for it; without a window, or when a step fails, the game goes
// on with no context and its frames draw nothing.
void create_opengl_context();
void dispose_opengl_context();
bool opengl_context_exists();

// Shows the finished frame.
void swap_screen_buffers();

// For what changes the screen outside the game's ticks, its input and the
// dialogs: the shell's next pass draws a frame. The shell takes the request.
void request_frame();
bool take_frame_request();
