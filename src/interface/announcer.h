// The game event announcer: one announcement at a time, spoken from the
// 'inns' sound list and written to the console from the 'ings' string list,
// each event number naming its entry in both.
#pragma once

#include "platform/basic_types.h"

constexpr i32 ANNOUNCER_QUEUE_LENGTH = 4;
// Ticks of quiet after an announcement before the next one starts.
constexpr i32 ANNOUNCER_SPACING = 22;

// Queues an announcement (at most 4 pending; a repeat is not queued twice, and
// a second 7, the single form, turns the queued one into 8, the plural).
void announce_game_event(i16 event);
// Once per frame with the frame's ticks.
void update_game_event_announcer(i16 ticks);

// Start-up, new map and end of map.
void initialize_game_event_announcer();
void initialize_game_event_announcer_for_new_map();
void dispose_game_event_announcer();

// The events waiting, the oldest first; their count.
i16 get_announcer_queue(i16 *events);
