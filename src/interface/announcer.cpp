#include "interface/announcer.h"

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "interface/console.h"
#include "world/sound_lists.h"
#include "sound/sound_manager.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr i16 UNIT_LOST_EVENT = 7;
constexpr i16 UNITS_LOST_EVENT = 8;
// While the game_data flags carry this bit only these events are announced
// (7, 8, 19, 20, 21 and 22).
constexpr u32 FEW_ANNOUNCEMENTS_FLAG = 0x80;
constexpr u32 FEW_ANNOUNCEMENTS_EVENTS = 0x780180;
constexpr u16 NORMAL_VOLUME = 256;
// A repeat of the announcement still newest in the console within this many
// ticks takes over its line instead of adding one: in a battle the losses
// would otherwise stack a line every second or two over the view.
constexpr u32 MERGE_TICKS = 150;

struct announcer_record {
    u32 active;
    i16 sound_list;
    i16 string_list;
    i16 playing;  // sound definition, -1 none
    i16 queue_length;
    i32 ticks_since_last;
    i16 queue[ANNOUNCER_QUEUE_LENGTH];  // the oldest first
    i16 last_kind;                      // the kind of the last line written, -1 none
    char last_line[128];                // that line as the console holds it
};

announcer_record announcer = {};

// 7 and 8 are the single and plural forms of one announcement.
i16 announcement_kind(i16 event) { return event == UNIT_LOST_EVENT ? UNITS_LOST_EVENT : event; }

// Whether the console's newest line is still the announcer's last one, and
// recent enough for a repeat of its kind to take it over.
bool newest_line_is_last_announcement(i16 kind)
{
    if (announcer.last_kind != kind || get_console_line_count() < 1) return false;
    i16 player = 0;
    u32 time = 0;
    if (!get_console_line_info(0, &player, &time) || player != -1) return false;
    if (std::strcmp(get_console_line(0), announcer.last_line) != 0) return false;
    const u32 now = game_globals ? game_globals->game_time : 0;
    return now - time <= MERGE_TICKS;
}

// Writes the event's text to the console: a new line, or the newest one
// again when it is a recent line of the same kind (a second loss then reads
// in the plural).
void write_announcement(i16 event)
{
    const i16 kind = announcement_kind(event);
    const bool merge = newest_line_is_last_announcement(kind);
    const char *text = get_string_from_list(announcer.string_list, merge ? kind : event);
    if (!text[0] || std::strcmp(text, " ") == 0) return;
    // The text is data: printed as it stands, never read as a format.
    console_printf(merge ? 1 : 0, "%s", text);
    announcer.last_kind = kind;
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
    announcer.ticks_since_last = ANNOUNCER_SPACING;
    announcer.last_kind = -1;
}

void dispose_game_event_announcer()
{
    announcer.active = 0;
    announcer.queue_length = 0;
    announcer.playing = -1;
}

void announce_game_event(i16 event)
{
    if (!announcer.active || !sound_manager_is_active()) return;
    if (event < 0 || event >= 32) return;
    if ((game_data_flags() & FEW_ANNOUNCEMENTS_FLAG) && !(FEW_ANNOUNCEMENTS_EVENTS & (1u << event))) return;
    for (i16 i = 0; i < announcer.queue_length; i++) {
        i16 &queued = announcer.queue[i];
        if (queued == event) {
            if (event == UNIT_LOST_EVENT) queued = UNITS_LOST_EVENT;
            return;
        }
        if (event == UNIT_LOST_EVENT && queued == UNITS_LOST_EVENT) return;
    }
    if (announcer.queue_length >= ANNOUNCER_QUEUE_LENGTH) return;
    // A lone 7 waits the spacing, so that a second loss close behind it merges into 8.
    if (event == UNIT_LOST_EVENT && announcer.queue_length == 0) announcer.ticks_since_last = 0;
    announcer.queue[announcer.queue_length++] = event;
}

void update_game_event_announcer(i16 ticks)
{
    if (!announcer.active) return;
    if (announcer.playing != -1) {
        if (is_sound_playing(announcer.playing)) return;
        announcer.ticks_since_last = 0;
        announcer.playing = -1;
    }
    if (announcer.ticks_since_last >= ANNOUNCER_SPACING && announcer.queue_length > 0) {
        const i16 event = announcer.queue[0];
        announcer.queue_length--;
        std::memmove(&announcer.queue[0], &announcer.queue[1], sizeof(i16) * size_t(announcer.queue_length));
        const i16 sound = get_sound_list_entry(announcer.sound_list, event);
        if (sound != NONE) {
            play_sound(sound, -1, nullptr, NORMAL_VOLUME);
            announcer.playing = sound;
        }
        write_announcement(event);
    } else if (ticks > 0) {
        announcer.ticks_since_last += ticks;
    }
}

i16 get_announcer_queue(i16 *events)
{
    if (events) std::memcpy(events, announcer.queue, sizeof(i16) * size_t(announcer.queue_length));
    return announcer.queue_length;
}
