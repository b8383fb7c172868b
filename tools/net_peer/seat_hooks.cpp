#include "net_peer/seat_hooks.h"

#include "core/announcement_queue.h"
#include "core/simulation_hooks.h"
#include "core/simulation_lifecycle.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "net/metaserver.h"
#include "net/network_game.h"
#include "net/network_hooks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace net_peer {

namespace {

// As long as a line of the game's console: a peer or a film may send a
// longer chat line, which is cut (between bytes: the log does not draw it).
constexpr size_t LINE_CHARACTERS = 255;
constexpr i32 FORMAT_BUFFER_SIZE = 1024;
// The seat plays a few minutes; its log needs no more lines than that.
constexpr size_t LINE_LIMIT = 4096;

std::vector<std::string> lines;

void add_line(i32 replace_last, const char *text)
{
    std::string line(text, std::min(LINE_CHARACTERS, std::char_traits<char>::length(text)));
    if (replace_last && !lines.empty()) lines.back() = line;
    else if (lines.size() < LINE_LIMIT) lines.push_back(line);
}

void seat_console_add_message(i32 replace_last, i16, const char *text)
{
    if (text) add_line(replace_last, text);
}

// A finished line, as the game's console ends it: with a carriage return.
void seat_console_vprintf(i32 replace_last, const char *format, va_list arguments)
{
    if (!format) return;
    char text[FORMAT_BUFFER_SIZE];
    i32 length = std::vsnprintf(text, sizeof(text) - 1, format, arguments);
    length = std::clamp<i32>(length, 0, FORMAT_BUFFER_SIZE - 2);
    text[length] = '\r';
    text[length + 1] = 0;
    add_line(replace_last, text);
}

void seat_console_printf(i32 replace_last, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    seat_console_vprintf(replace_last, format, arguments);
    va_end(arguments);
}

// The game event announcer, without its voice: the game's queue, written
// into the seat's log as the game's announcer writes into its console.
constexpr tag ANNOUNCER_STRING_LIST = 'ings';

struct seat_announcer {
    announcement_queue queue = [] {
        announcement_queue fresh;
        reset_announcement_queue(&fresh);
        return fresh;
    }();
    size_t last_line = 0;  // the index of the last announcement's line
    std::string last_text;
} announcer;

void seat_announce_game_event(i16 event) { queue_announcement(&announcer.queue, event); }

void write_announcement(i16 event)
{
    // The string lists are the map's: looked up for each announcement.
    if (find_tag('stli', ANNOUNCER_STRING_LIST) == NONE) return;
    const bool newest_is_last = !lines.empty() && announcer.last_line == lines.size() - 1 && lines.back() == announcer.last_text;
    const bool merge = announcement_takes_over_line(&announcer.queue, event, newest_is_last);
    const char *text =
        get_string_from_list(get_string_list(ANNOUNCER_STRING_LIST), merge ? announcement_kind(event) : event);
    if (!text || !text[0] || std::string(text) == " ") return;
    // The text is data: printed as it stands, never read as a format.
    seat_console_printf(merge ? 1 : 0, "%s", text);
    note_announcement_written(&announcer.queue, event);
    announcer.last_line = lines.size() - 1;
    announcer.last_text = lines.back();
}

void seat_update_game_event_announcer(i16 ticks)
{
    const i16 event = take_announcement(&announcer.queue, ticks);
    if (event != NONE) write_announcement(event);
}

}  // namespace

void register_seat_hooks()
{
    // What the simulation's own data answers (the sounds' lengths and
    // sources), then the network game's answers and the seat's console.
    simulation_hooks hooks = simulation_alone_hooks();
    hooks.announce_game_event = seat_announce_game_event;
    hooks.update_game_event_announcer = seat_update_game_event_announcer;
    hooks.console_printf = seat_console_printf;
    hooks.console_add_message = seat_console_add_message;
    hooks.is_network_host = is_network_host;
    hooks.network_option_flags = get_network_option_flags;
    hooks.update_network_game = update_network_game;
    hooks.networking_string = get_networking_string;
    hooks.send_game_result = send_game_result_to_metaserver;
    set_simulation_hooks(hooks);

    // No waiting alert, window or picture: the network's waits watch the
    // network alone. Its console lines (a player left, the host lost) are
    // the seat's.
    network_hooks network = {};
    network.console_printf = seat_console_printf;
    set_network_hooks(network);
}

i16 seat_console_line_count() { return i16(lines.size()); }

const char *seat_console_line(i16 index)
{
    return index >= 0 && size_t(index) < lines.size() ? lines[size_t(index)].c_str() : "";
}

}  // namespace net_peer
