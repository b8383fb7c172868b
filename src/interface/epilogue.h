// Level end, story sequences, epilogue and credits.
#pragma once

#include "foundation/basic_types.h"

// Records the game's ending state.
void set_epilogue_state(u16 result);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void run_pre_game_screen(tag mesh_tag);
void run_mesh_epilogue(tag mesh_tag);
