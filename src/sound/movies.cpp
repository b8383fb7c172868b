#include "sound/movies.h"

// Least behaviour until the module is built.
void play_movie(const char *, u32) {}
void stop_movie() {}
void fade_out_movie() {}
bool update_movie() { return true; }
void set_movie_volume(float) {}
bool movie_asks_for_frame() { return false; }
bool is_movie_done() { return true; }
