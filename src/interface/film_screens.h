// The load, save and film screens: three full-screen choosers of the same
// shape (a backdrop, a title, a list of saved games or films, a panel with the
// buttons and the chosen item's details, and a preview of its snapshot).
#pragma once

#include <ctime>

#include "platform/basic_types.h"
#include "foundation/tag_file_formats.h"

struct dialog;
struct game_setup;
struct recording_header;

// The head of a recording or saved game, byte-swapped: false (reported) when
// it cannot be read or is of a version this game cannot play.
bool read_recording_game_data(tag_handle handle, recording_header *data);
// A 'save' or 'reco' tag whose head reads: what the load and film lists show.
bool is_loadable_saved_game(tag_handle handle);
// "Weak", "Mighty" or "Legendary": the name every screen gives a difficulty.
const char *get_difficulty_name(i32 difficulty_level);
// Fills the details texts (4 to 8) of a screen's panel; NONE empties them.
void show_saved_game_details(dialog *panel, tag_handle handle);

// The film screen: true when a film was opened for playback into setup.
bool run_film_screen(game_setup *setup);
// The save-game screen: shows the snapshot, asks for a name (default_name
// first) and creates the 'save' tag. NONE when no tag could be made;
// cancelled is set when the player backed out.
tag_handle run_save_game_screen(const u8 *snapshot, u32 size, u16 format, const char *default_name,
    bool *cancelled);
// The empty 'save' tag for a saved game of that name (as the tag layer stores
// it), replacing one of that name only once the new tag exists; NONE when the
// name is no tag name or no tag could be made.
tag_handle make_saved_game_tag(const char *name);
// The load-game screen: the chosen 'save' tag or NONE.
tag_handle run_load_game_screen();

// Test seam: the wall clock the save panel's date is read from.
extern std::time_t (*film_screens_clock)();
// Test seam: when set, the save screen is not shown and the game is saved
// under the offered name, as in a folder without the screen's dialogs.
extern bool film_screens_save_unasked;
