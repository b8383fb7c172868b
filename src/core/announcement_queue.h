// The game event announcer's queue: which events are announced, in what
// order and how far apart, and when a repeat takes over the line of the one
// before. The game's announcer speaks and writes into the console; a headless
// seat only writes into its log. Both keep this queue, one per announcer.
#pragma once

#include "platform/basic_types.h"

constexpr i32 ANNOUNCER_QUEUE_LENGTH = 4;
// Ticks of quiet after an announcement before the next one starts.
constexpr i32 ANNOUNCER_SPACING = 22;

struct announcement_queue {
    i16 events[ANNOUNCER_QUEUE_LENGTH];  // the oldest first
    i16 length;
    i32 ticks_since_last;
    i16 last_kind;  // the kind of the last line written, -1 none
    u32 last_time;  // the game time it was written at
};

// Empty, with the spacing already waited.
void reset_announcement_queue(announcement_queue *queue);

// Queues an event (at most 4 pending; a repeat is not queued twice, and a
// second 7, the single form, turns the queued one into 8, the plural). While
// the game's flags ask for few announcements only the losses and the ends of
// the game are queued.
void queue_announcement(announcement_queue *queue, i16 event);

// Once per frame with the frame's ticks: the event whose turn has come, taken
// off the queue, or NONE.
i16 take_announcement(announcement_queue *queue, i16 ticks);

// The spacing counts again from now (the voice of the last one has ended).
void restart_announcement_spacing(announcement_queue *queue);

// Whether the event's line takes over the newest line, which the caller says
// is still the last announcement's, instead of adding one: a repeat of its
// kind within 150 ticks. A loss taking over reads in the plural.
bool announcement_takes_over_line(const announcement_queue *queue, i16 event, bool newest_line_is_last);

// 7 and 8 are the single and plural forms of one announcement; the event
// that writes the line when it takes over.
i16 announcement_kind(i16 event);

// The line written for the event.
void note_announcement_written(announcement_queue *queue, i16 event);
