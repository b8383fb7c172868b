#include "interface/announcer.h"

#include "core/announcement_queue.h"
#include "foundation/string_lists.h"
#include "interface/console.h"
#include "world/sound_lists.h"
#include "sound/sound_manager.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr u16 NORMAL_VOLUME = 256;

struct announcer_record {
    u32 active;
    i16 sound_list;
    i16 string_list;
    i16 playing;  // sound definition, -1 none
    announcement_queue queue;
    char last_line[128];  // the last announcement's line as the console holds it
};

announcer_record announcer = {};

// Whether the console's newest line is still the announcer's last one.
bool newest_line_is_last_announcement()
{
    if (get_console_line_count() < 1) return false;
    i16 player = 0;
    u32 time = 0;
    if (!get_console_line_info(0, &player, &time) || player != -1) return false;
    return std::strcmp(get_console_line(0), announcer.last_line) == 0;
}

// Writes the event's text to the console: a new line, or the newest one
// again when it is a recent line of the same kind (a second loss then reads
// in the plural).
void write_announcement(i16 event)
{
    const bool merge = announcement_takes_over_line(&announcer.queue, event, newest_line_is_last_announcement());
    const char *text = get_string_from_list(announcer.string_list, merge ? announcement_kind(event) : event);
    if (!text[0] || std::strcmp(text, " ") == 0) return;
    // The text is data: printed as it stands, never read as a format.
    console_printf(merge ? 1 : 0, "%s", text);
    note_announcement_written(&announcer.queue, event);
    std::snprintf(announcer.last_line, sizeof(announcer.last_line), "%s", get_console_line(0));
}

} // namespace

void initialize_game_event_announcer() { announcer = {}; }

void initialize_game_event_announcer_for_new_map()
{
    announcer = {};
    announcer.active = 1;
    const announcer_lists lists = load_announcer_lists();
    announcer.sound_list = lists.sound_list;
    announcer.string_list = lists.string_list;
    announcer.playing = -1;
    reset_announcement_queue(&announcer.queue);
}

void dispose_game_event_announcer()
{
    announcer.active = 0;
    announcer.queue.length = 0;
    announcer.playing = -1;
}

// Queued whether or not the voice can play: without a sound device the
// console's line is all the player gets.
void announce_game_event(i16 event)
{
    if (announcer.active) queue_announcement(&announcer.queue, event);
}

void update_game_event_announcer(i16 ticks)
{
    if (!announcer.active) return;
    if (announcer.playing != -1) {
        if (is_sound_playing(announcer.playing)) return;
        restart_announcement_spacing(&announcer.queue);
        announcer.playing = -1;
    }
    const i16 event = take_announcement(&announcer.queue, ticks);
    if (event == NONE) return;
    const i16 sound = sound_manager_is_active() ? get_sound_list_entry(announcer.sound_list, event) : i16(NONE);
    if (sound != NONE) {
        play_sound(sound, -1, nullptr, NORMAL_VOLUME);
        announcer.playing = sound;
    }
    write_announcement(event);
}

i16 get_announcer_queue(i16 *events)
{
    if (events) std::memcpy(events, announcer.queue.events, sizeof(i16) * size_t(announcer.queue.length));
    return announcer.queue.length;
}
