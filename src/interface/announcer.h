// The game event announcer: spoken and written announcements.
#pragma once

#include "foundation/basic_types.h"

// Queues an announcement (at most 4 pending).
void announce_game_event(i16 event);
// Once per frame with the frame's ticks.
void update_game_event_announcer(i16 ticks);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_game_event_announcer();
void initialize_game_event_announcer_for_new_map();
void dispose_game_event_announcer();
