// The game event announcer: one announcement at a time, spoken from the
// 'inns' sound list and written to the console from the 'ings' string list,
// each event number naming its entry in both.
#pragma once

#include "core/announcement_queue.h"
#include "platform/basic_types.h"

// Queues an announcement (the queue's rules are core/announcement_queue's),
// spoken when a sound device plays and written to the console either way.
void announce_game_event(i16 event);
// Once per frame with the frame's ticks.
void update_game_event_announcer(i16 ticks);

// Start-up, new map and end of map.
void initialize_game_event_announcer();
void initialize_game_event_announcer_for_new_map();
void dispose_game_event_announcer();

// The events waiting, the oldest first; their count.
i16 get_announcer_queue(i16 *events);
