// The game's answer to the simulation's hooks: the interface, the sound
// manager, the renderer, the dialogs and the network game behind each one.
#pragma once

// Fills the simulation's hook table with the game's services (at start, once;
// again after a program cleared it).
void register_game_hooks();
