#include "interface/film_screens.h"

#include "core/recording.h"
#include "foundation/tag_files.h"

// Least behaviour until the module is built.
bool run_film_screen(game_setup *) { return false; }

// Without a dialog the game is saved under the default name.
tag_handle run_save_game_screen(const u8 *, u32, u16, const char *default_name, bool *cancelled)
{
    if (cancelled) *cancelled = false;
    return create_local_tag('save', default_name, RECORDING_VERSION);
}

tag_handle run_load_game_screen() { return NONE; }
bool film_screens_save_unasked = false;
