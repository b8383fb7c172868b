// The load, save and film screens.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/tag_file_formats.h"

struct game_setup;

bool run_film_screen(game_setup *setup);

// The save-game screen: shows the snapshot, asks for a name (default_name
// first) and creates the 'save' tag. NONE when no tag could be made;
// cancelled is set when the player backed out.
tag_handle run_save_game_screen(const u8 *snapshot, u32 size, u16 format, const char *default_name,
    bool *cancelled);
// The load-game screen: the chosen 'save' tag or NONE.
tag_handle run_load_game_screen();

// Test seam: when set, the save screen is not shown and the game is saved
// under the offered name (what the screen's stand-in always does).
extern bool film_screens_save_unasked;
