// The movie and music player: one movie or music file at a time, found under
// the program's folder or the install folder, with the text track of the
// player's language, following the master volume, drawn full screen through
// power-of-two texture tiles. Modal (its own shell loop until the end or a
// skip) or in the background while the caller keeps calling update_movie.
#pragma once

#include "foundation/maths.h"
#include "platform/basic_types.h"

#include <vector>

struct opengl_texture;

// play_movie flags
constexpr u32 MOVIE_SKIPPABLE = 0x4;   // a key or a left, right or middle button skips it
constexpr u32 MOVIE_BACKGROUND = 0x8;  // return at once; the caller updates it

// 1 when played (or started in the background), 0 when nothing could be
// opened. Sound only: music, with no frame set-up.
i32 play_movie(const char *path, u32 flags, bool sound_only, bool loop);
// 1 when no movie is open, a fade-out has finished, or a skip was asked of a
// skippable movie; else 0. Once a frame for background movies.
i32 update_movie();
// Fades the sound out and closes the movie, pumping events meanwhile.
void stop_movie();
// Starts the fade from the current volume; a fading movie cannot be skipped.
void fade_out_movie();
// 1 when no movie is open or the open one has played to its end.
i32 is_movie_done();
// The master volume, 0..256 (the options screen).
void set_movie_volume(i32 level);
// This movie's own level (1.0 full); it lasts until the movie closes.
void set_movie_level(float level);
// 0 when there are no tiles; else draws the current frame over black.
i32 draw_movie_frame();
// Whether a video is open: the window's presses go to the player.
bool movie_window_active();
// The shell's question: whether a video is open, so the frame is drawn
// every pass.
bool movie_asks_for_frame();

// What the window hands the player while a video is open.
enum movie_window_message : u32 {
    movie_message_other = 0,
    movie_message_key_down = 1,     // not a repeat
    movie_message_button_down = 2,  // left, right or middle
};
// 1 when the message asked for a skip.
i32 movie_window_proc(u32 message);

// approach_value, which the movie's fades use, is in foundation/maths.

// The frame of a w × h movie on the screen: rounded up to multiples of 16,
// covered row by row with tiles of 16..256 texels a side.
struct movie_tile_rect {
    i32 x, y, width, height;
};
struct movie_frame_plan {
    i32 rounded_width, rounded_height;
    float scale, x_offset, y_offset;
    std::vector<movie_tile_rect> tiles;
};
movie_frame_plan plan_movie_frame(i32 width, i32 height, i32 screen_width, i32 screen_height);
// Refreshes a tile's texture from the current frame.
void upload_movie_tile(opengl_texture *texture);

// The language code of a 'locl' word: "french" 1, "german" 2, "italian" 3,
// "spanish" 6, anything else 0.
i32 movie_language_code(const char *word);
// Whether a text track's three-letter language belongs to the code.
bool movie_language_matches(i32 code, const char *language);

// For tests: the frames draw_movie_frame has drawn since the last video
// opened (readable from any thread), the movie time of the last picture it
// took (on the main thread; negative before the first), and the state of the
// stream's gain.
u32 get_movie_frames_drawn();
double get_movie_last_picture_time();
float get_movie_sound_scale();
