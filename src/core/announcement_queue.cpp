#include "core/announcement_queue.h"

#include "core/game_data.h"

#include <cstring>

namespace {

constexpr i16 UNIT_LOST_EVENT = 7;
constexpr i16 UNITS_LOST_EVENT = 8;
constexpr i16 EVENT_COUNT = 32;
// While the game_data flags carry this bit only these events are announced
// (7, 8, 19, 20, 21 and 22).
constexpr u32 FEW_ANNOUNCEMENTS_FLAG = 0x80;
constexpr u32 FEW_ANNOUNCEMENTS_EVENTS = 0x780180;
// A repeat of the announcement still newest among the lines within this many
// ticks takes over its line instead of adding one: in a battle the losses
// would otherwise stack a line every second or two over the view.
constexpr u32 MERGE_TICKS = 150;

u32 now() { return game_globals ? game_globals->game_time : 0; }

} // namespace

void reset_announcement_queue(announcement_queue *queue)
{
    *queue = {};
    queue->ticks_since_last = ANNOUNCER_SPACING;
    queue->last_kind = -1;
}

void queue_announcement(announcement_queue *queue, i16 event)
{
    if (event < 0 || event >= EVENT_COUNT) return;
    if ((game_data_flags() & FEW_ANNOUNCEMENTS_FLAG) && !(FEW_ANNOUNCEMENTS_EVENTS & (1u << event))) return;
    for (i16 i = 0; i < queue->length; i++) {
        i16 &queued = queue->events[i];
        if (queued == event) {
            if (event == UNIT_LOST_EVENT) queued = UNITS_LOST_EVENT;
            return;
        }
        if (event == UNIT_LOST_EVENT && queued == UNITS_LOST_EVENT) return;
    }
    if (queue->length >= ANNOUNCER_QUEUE_LENGTH) return;
    // A lone 7 waits the spacing, so that a second loss close behind it merges into 8.
    if (event == UNIT_LOST_EVENT && queue->length == 0) queue->ticks_since_last = 0;
    queue->events[queue->length++] = event;
}

i16 take_announcement(announcement_queue *queue, i16 ticks)
{
    if (queue->ticks_since_last < ANNOUNCER_SPACING || queue->length == 0) {
        if (ticks > 0) queue->ticks_since_last += ticks;
        return NONE;
    }
    const i16 event = queue->events[0];
    queue->length--;
    std::memmove(&queue->events[0], &queue->events[1], sizeof(i16) * size_t(queue->length));
    // Without a voice to wait for, the next one still comes a spacing later.
    queue->ticks_since_last = 0;
    return event;
}

void restart_announcement_spacing(announcement_queue *queue) { queue->ticks_since_last = 0; }

i16 announcement_kind(i16 event) { return event == UNIT_LOST_EVENT ? UNITS_LOST_EVENT : event; }

bool announcement_takes_over_line(const announcement_queue *queue, i16 event, bool newest_line_is_last)
{
    return newest_line_is_last && queue->last_kind == announcement_kind(event) && now() - queue->last_time <= MERGE_TICKS;
}

void note_announcement_written(announcement_queue *queue, i16 event)
{
    queue->last_kind = announcement_kind(event);
    queue->last_time = now();
}
