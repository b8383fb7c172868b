// The game's one window and its OpenGL compatibility context, on SDL2 video.
// Created here at start-up; the display code sizes and shows it later.
#pragma once

#include "foundation/basic_types.h"

struct SDL_Window;

// SDL video is reference counted: every successful start needs one stop.
bool start_video();
void stop_video();

// Why the last video or context call failed (SDL's own text).
const char *get_video_error();

// Creates the window, hidden, with a current OpenGL compatibility context in
// which the fixed-function calls work. False, with nothing left over, when
// either cannot be made.
bool create_game_window(i32 width, i32 height);
void dispose_game_context();
void destroy_game_window();
SDL_Window *get_game_window();
bool game_window_has_context();
void swap_game_window();

// The system cursor: the game draws its own, so it stays hidden. A request made
// before video has started takes effect when it starts.
void hide_system_cursor();
void show_system_cursor();
bool system_cursor_hidden();
void warp_system_cursor(i32 x, i32 y);
void set_system_arrow_cursor();
