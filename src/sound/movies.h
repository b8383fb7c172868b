// The movie and music player.
#pragma once

#include "foundation/basic_types.h"

void play_movie(const char *path, u32 flags);
void stop_movie();
void fade_out_movie();
bool update_movie();
void set_movie_volume(float volume);
bool movie_asks_for_frame();
// 1 when no movie is open or the open one has played to its end.
bool is_movie_done();
