// The game folder is the current folder: the log, "tags", "local" and the rest live there.
#pragma once

#include "platform/basic_types.h"

enum game_folder_status : u8 {
    game_folder_usable,
    game_folder_missing,      // the current folder no longer exists
    game_folder_unwritable,
};

// Fills path with the folder's name where it can be known ("" otherwise).
game_folder_status check_game_folder(char *path, std::size_t size);
