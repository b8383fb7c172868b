#include "dialogs/alerts.h"

#include "core/game_data.h"

// No pause dialog is kept: closing it only lets the game run again.
void close_pause_dialog()
{
    set_game_paused(false);
}
