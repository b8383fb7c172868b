#include "interface/announcer.h"

// Nothing to do until the module is built.
void announce_game_event(i16) {}
void update_game_event_announcer(i16) {}

// Least behaviour until the module is built.
void initialize_game_event_announcer() {}
void initialize_game_event_announcer_for_new_map() {}
void dispose_game_event_announcer() {}
