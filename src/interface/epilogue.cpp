#include "interface/epilogue.h"

// Nothing to do until the module is built.
void set_epilogue_state(u16) {}

// Least behaviour until the module is built.
void run_pre_game_screen(tag) {}
void run_mesh_epilogue(tag) {}
