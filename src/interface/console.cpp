/*
 * Keeps the on-screen console's messages, prompts, text entry, banner, timed message and mission
 * text, and draws the first five into two overlay dialogs. Messages enter through
 * console_add_message, which stores each both as a line that fades with game time and as a history
 * entry that outlives it. initialize_console allocates the records once;
 * initialize_console_for_new_map must then run before messages are accepted, and dispose_console
 * turns the records off without freeing them. Drawing also changes state: draw_console drops faded
 * lines, and working out the timed message's fade ends it.
 */
#include "interface/console.h"

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/saved_games.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/fonts.h"
#include "dialogs/rectangles.h"
#include "platform/text_encoding.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/input_devices.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/screen.h"
#include "world/mesh.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr i32 PROMPT_SIZE = 129;
constexpr i32 FORMAT_BUFFER_SIZE = 1024;
constexpr i32 ENTRY_HEIGHT = 22;
constexpr i32 CONSOLE_HEIGHT = 130;
constexpr i32 CONSOLE_BOTTOM_GAP = 25;
constexpr u32 ENTRY_BUFFER_FLAGS = 3;
constexpr u16 RETURN_KEY_CODE = 56;
constexpr u16 ENTER_KEY_CODE = 98;
// The same numbers as primary_button and secondary_button in action_queue.h, so pressing either
// button cancels text entry.
constexpr i16 CANCEL_ACTION = 34;
constexpr i16 CANCEL_ACTION_2 = 37;
constexpr u16 HISTORY_KEY_CODE = 72;
constexpr i16 CONSOLE_LAYOUT_ENTRY = 56;
constexpr u32 MISSION_SHOW_DURATION = 600;
constexpr tag CONSOLE_BANNER_LIST = 'ince';

// Describes one line; its characters lie in console_record's text, found by adding up the lengths
// of the newer lines.
struct console_line {
    i16 player;   // -1 none
    u32 time;     // game time when posted
    u32 length;   // of the text with its terminator
};

// A separate copy of the message, so it stays readable after its line has faded or been dropped.
struct console_history {
    i16 player;
    char text[CONSOLE_LINE_CHARACTERS + 1];
};

// Lines and text run in the same order, and text_used is the sum of the lengths of the first
// line_count lines. Any change to one must keep the others in step.
struct console_record {
    u32 active;
    // 1 draws the fading lines, 0 the history; draw_console sets it again on each draw.
    i16 live;
    i16 banner;
    i16 line_count;
    console_line lines[CONSOLE_LINE_RECORDS];  // 0 the newest
    u16 mode;
    i32 lifetime;
    i32 max_lines;
    u32 text_used;
    char text[CONSOLE_TEXT_SIZE];  // the newest text first, each older one after it
    char prompt[PROMPT_SIZE];
    char prompt2[PROMPT_SIZE];
    i16 banner_list;
    // 0 no entry, 1 typing, 2 confirmed, 3 cancelled. States 2 and 3 last until the entry is reset
    // or started again.
    i16 entry_state;
    // When the entry began or last took a key; the caret's blink is counted from here.
    u32 entry_time;
    text_buffer *entry;
    console_history history[CONSOLE_HISTORY_COUNT];  // the oldest first
    i16 history_count;
};

struct hud_prompt_record {
    u32 active;
    i16 value;
};

// The fade starts at hide_time, so the panel still counts as showing for CONSOLE_FADE_TICKS after
// it.
struct mission_text_record {
    u32 active;
    u32 shown;
    u32 hide_time;
    i32 show_duration;
    // Null until a page is set in a single-player game, then points at mission_text_buffer.
    const char *text;
    i16 page;
    u16 width;
    u16 height;
    u32 small;
    u32 valid;
};

struct timed_message_record {
    u32 active;
    u32 finished;
    u32 start_time;  // -1 none; 0 is a valid start
    i16 duration;
    char title[PROMPT_SIZE];
    char body[PROMPT_SIZE];
    i32 width;
    i16 font;   // the one its width was measured in, and drawn in
    bool small;
};

console_record *console = nullptr;
hud_prompt_record *hud_prompt = nullptr;
mission_text_record *mission_text = nullptr;
timed_message_record *timed_message = nullptr;
dialog *console_dialog = nullptr;
// The timed message's own overlay, the size of its box, placed over the view:
// the console's band lies low on the screen and is too short for it.
dialog *timed_message_dialog = nullptr;
// Kept outside the record, which is cleared for each new map, so that the chosen mode carries
// over.
u16 console_mode_setting = 0;
char mission_text_buffer[3 * 1024];
constexpr u32 NO_START_TIME = 0xFFFFFFFFu;

// Reads 0 without game globals, which is why 0 cannot stand for "no start time".
u32 now() { return game_globals ? game_globals->game_time : 0; }

// Whoever disposes of every dialog takes the console's with them: only a
// dialog still open is ours to delete.
bool dialog_still_open(const dialog *wanted)
{
    // Compares addresses and never reads through wanted, which may point at a dialog that is
    // already gone.
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (window == wanted) return true;
    return false;
}

void delete_console_dialog()
{
    // Both pointers are cleared whether or not the dialog was still open, so a second call does
    // nothing.
    if (console_dialog && dialog_still_open(console_dialog)) delete_dialog(console_dialog);
    console_dialog = nullptr;
    if (timed_message_dialog && dialog_still_open(timed_message_dialog)) delete_dialog(timed_message_dialog);
    timed_message_dialog = nullptr;
}

void draw_timed_message(dialog *window, bitmap *target);

// An overlay that only draws: the items its dialog resource brings are the
// loading display's; left shown, the full-size picture would take every click.
dialog *new_overlay_dialog(const rectangle &bounds, dialog_draw_proc draw)
{
    dialog *window = new_dialog('diba', nullptr, nullptr, NONE, DIALOG_OPAQUE_BACKGROUND | DIALOG_NO_BACKGROUND);
    if (!window) return nullptr;
    rectangle where = bounds;
    set_dialog_rectangle(window, &where);
    window->draw = draw;
    for (dialog_item *item = window->items; item; item = item->next) item->flags |= ITEM_HIDDEN | ITEM_DISABLED;
    return window;
}

// Centred across the view, one third down it.
void place_timed_message_dialog()
{
    // Called when the overlay is made and again for each message, as the box's width follows the
    // text. In a 640 by 480 view a message 200 wide gets a box 22 high at top (480 - 22) / 3 = 152
    // and left 220.
    if (!timed_message || !timed_message_dialog || !dialog_still_open(timed_message_dialog)) return;
    rectangle view = {};
    get_screen_view_rectangle(&view);
    const i32 view_width = view.right - view.left, view_height = view.bottom - view.top;
    const i32 box_height = timed_message->small ? 11 : 22;
    // Before the first message the width is 0; the dialog still gets one pixel.
    const i32 width = std::max<i32>(timed_message->width, 1);
    const i32 top = (view_height - box_height) / 3, left = (view_width - width) / 2;
    rectangle bounds = {i16(top), i16(left), i16(top + box_height), i16(left + width)};
    set_dialog_rectangle(timed_message_dialog, &bounds);
}

// How far in from its area's ends a font's text is drawn.
i32 font_inset(i16 font)
{
    const font_definition *definition = get_font(font);
    return definition ? definition->inset : 0;
}

bool small_screen()
{
    const bitmap *screen = get_screen_bitmap();
    return screen && (screen->flags & BITMAP_DOUBLE_RESOLUTION);
}

// A mode other than 0 or 1 is stored but leaves the lifetime and the line limit as they were. A
// lower limit drops no lines here; the next message does that.
void apply_console_mode(console_record *record, u16 mode)
{
    record->mode = mode;
    if (mode == 0) {
        record->lifetime = 180;
        record->max_lines = CONSOLE_LINE_RECORDS;
    } else if (mode == 1) {
        record->lifetime = 90;
        record->max_lines = 6;
    }
}

// Copies at most `limit` bytes of the text, never splitting a two-byte
// character or a style code; the copy is terminated. Returns its length.
i32 copy_whole_characters(char *out, const char *text, i32 limit)
{
    // position stands after the last whole character that fits. With a limit of 100 and position
    // 99, a two-byte character would end at 101, so the copy stops at 99 bytes. The destination
    // needs limit + 1 bytes for the terminator.
    i32 position = 0;
    while (text[position]) {
        i32 next = position;
        if (!get_next_character(text, &next)) break;
        if (next > limit) break;
        position = next;
    }
    std::memcpy(out, text, size_t(position));
    out[position] = 0;
    return position;
}

void copy_prompt(char *out, const char *text)
{
    if (!text) {
        out[0] = 0;
        return;
    }
    copy_whole_characters(out, text, PROMPT_SIZE - 1);
}

// The oldest line's text is the last in the buffer, so lowering the two counts is enough and
// nothing has to move.
void drop_oldest_line(console_record *record)
{
    if (record->line_count <= 0) return;
    record->line_count--;
    record->text_used -= record->lines[record->line_count].length;
}

// Offset in the ring of line n's text.
u32 line_offset(const console_record *record, i16 n)
{
    u32 offset = 0;
    for (i16 i = 0; i < n; i++) offset += record->lines[i].length;
    return offset;
}

void append_history(console_record *record, i16 player, const char *text)
{
    // When full, the oldest entry is overwritten by moving the rest down one place, which keeps
    // the newest at history_count - 1.
    if (record->history_count >= CONSOLE_HISTORY_COUNT) {
        std::memmove(&record->history[0], &record->history[1], sizeof(console_history) * (CONSOLE_HISTORY_COUNT - 1));
        record->history_count = CONSOLE_HISTORY_COUNT - 1;
    }
    console_history &entry = record->history[record->history_count++];
    entry.player = player;
    copy_whole_characters(entry.text, text, CONSOLE_LINE_CHARACTERS);
}

} // namespace

void initialize_console()
{
    // A failed allocation leaves the pointer null, and the functions here test for that instead of
    // reporting it. Records that already exist are kept as they are.
    if (!console) console = new (std::nothrow) console_record{};
    if (!hud_prompt) hud_prompt = new (std::nothrow) hud_prompt_record{};
    if (!mission_text) mission_text = new (std::nothrow) mission_text_record{};
    if (!timed_message) timed_message = new (std::nothrow) timed_message_record{};
}

static void reset_hud_records()
{
    // Active, with -1 as the value that means none.
    if (hud_prompt) *hud_prompt = {1, -1};
    if (mission_text) {
        *mission_text = {};
        mission_text->active = 1;
        mission_text->show_duration = i32(MISSION_SHOW_DURATION);
    }
    mission_text_buffer[0] = 0;
    if (timed_message) {
        *timed_message = {};
        timed_message->active = 1;
        // Clearing the record left 0 here, which would read as a message started at time 0.
        timed_message->start_time = NO_START_TIME;
    }
}

void initialize_console_for_new_map()
{
    if (!console) return;
    // The text buffer and the dialogs go before the record is cleared, since clearing loses the
    // only pointer to the buffer.
    if (console->entry) delete_text_buffer(console->entry);
    delete_console_dialog();
    *console = {};
    console->active = 1;
    console->live = 1;
    console->banner = -1;
    console->banner_list = -1;
    apply_console_mode(console, console_mode_setting);
    console->mode = console_mode_setting;

    rectangle view = {};
    get_screen_view_rectangle(&view);
    // At least one pixel wide, even when the view is empty.
    rectangle entry_bounds = {0, 0, ENTRY_HEIGHT, i16(std::max<i32>(view.right - view.left, 1))};
    console->entry = new_text_buffer(&entry_bounds, ENTRY_BUFFER_FLAGS);
    // A data set without banners shows none, and the map still loads.
    if (find_tag('stli', CONSOLE_BANNER_LIST) != NONE) console->banner_list = get_string_list(CONSOLE_BANNER_LIST);
    reset_hud_records();

    // Without this dialog resource there are no overlays, but messages are still stored and can be
    // read back.
    if (find_tag('bina', 'diba') == NONE) return;
    rectangle screen = {};
    get_screen_rectangle(&screen);
    // A band 130 high that ends 25 above the screen's bottom: on a screen 480 high it runs from
    // 325 to 455.
    rectangle bounds = {i16(screen.bottom - CONSOLE_BOTTOM_GAP - CONSOLE_HEIGHT), screen.left,
        i16(screen.bottom - CONSOLE_BOTTOM_GAP), screen.right};
    console_dialog = new_overlay_dialog(bounds, draw_console);
    if (!console_dialog) return;
    // The size is a placeholder; place_timed_message_dialog sets the real bounds at once and again
    // with each message.
    timed_message_dialog = new_overlay_dialog(rectangle{0, 0, 1, 1}, draw_timed_message);
    place_timed_message_dialog();
}

// The records stay allocated, so pointers to them remain valid and initialize_console_for_new_map
// can use them again.
void dispose_console()
{
    if (console) {
        console->active = 0;
        if (console->entry) delete_text_buffer(console->entry);
        // Cleared so that the next map's set-up does not delete the buffer twice.
        console->entry = nullptr;
    }
    if (hud_prompt) hud_prompt->active = 0;
    if (mission_text) mission_text->active = 0;
    if (timed_message) timed_message->active = 0;
    delete_console_dialog();
}

// Looks the dialog up in the open list on each call, so a dialog that someone else deleted comes
// back as null.
dialog *get_console_dialog()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (window == console_dialog) return console_dialog;
    return nullptr;
}

void update_console_overlay()
{
    // Fades, blinks and the caret move with the clock: the overlay is drawn anew each frame.
    dialog *window = get_console_dialog();
    if (window && console && console->active) invalidate_dialog(window);
    if (dialog *message = get_timed_message_dialog()) invalidate_dialog(message);
}

void set_console_mode(u16 mode)
{
    // Remembered even with no console yet; the next new map applies it.
    console_mode_setting = mode;
    if (console) apply_console_mode(console, mode);
}

u16 get_console_mode() { return console_mode_setting; }

void console_printf(i32 replace_last, const char *format, ...)
{
    if (!console || !console->active || !format) return;
    char text[FORMAT_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    i32 length = std::vsnprintf(text, sizeof(text) - 1, format, arguments);
    // vsnprintf returns the length the whole text would have had, or a negative number on failure.
    // A text of 1500 characters is therefore clamped to 1022, which puts the "\r" at 1022 and the
    // terminator at 1023; a failure gives an empty line.
    va_end(arguments);
    // Room is kept for the line's "\r" and terminator, however long the format ran.
    length = std::clamp<i32>(length, 0, FORMAT_BUFFER_SIZE - 2);
    text[length] = '\r';
    text[length + 1] = 0;
    console_add_message(replace_last, -1, text);
}

void console_add_message(i32 replace_last, i16 player, const char *message)
{
    if (!console || !console->active || !message) return;
    // Peers and films send what they like: no line is longer than a history entry.
    char text[CONSOLE_LINE_CHARACTERS + 1];
    const u32 n = u32(copy_whole_characters(text, message, CONSOLE_LINE_CHARACTERS));
    console_record *record = console;
    // Counts the terminator, as the stored lengths and text_used do.
    const u32 length = n + 1;
    // With no line to replace, the message is added as a new one.
    const bool replacing = replace_last && record->line_count > 0;

    if (replacing) {
        // The newest line's own bytes come back: only the others must leave room.
        while (record->line_count > 1 &&
               (CONSOLE_TEXT_SIZE - (record->text_used - record->lines[0].length) < length ||
                record->line_count > record->max_lines))
            drop_oldest_line(record);
        // Closes or opens the gap in front of the older texts. With lengths 10 and 5 and a new
        // length of 7, the 5 older bytes move from offset 10 to 7 and text_used goes from 15 to
        // 12.
        const u32 old_length = record->lines[0].length;
        std::memmove(record->text + length, record->text + old_length, record->text_used - old_length);
        record->text_used = record->text_used - old_length + length;
    } else {
        // Tests with >= because the count grows by one below; the result is at most max_lines
        // lines.
        while (record->line_count > 0 &&
               (CONSOLE_TEXT_SIZE - record->text_used < length || record->line_count >= record->max_lines))
            drop_oldest_line(record);
        // Lines and texts both shift towards the end to free the front. The regions overlap, so
        // these must be memmove, and the text must move before text_used changes.
        std::memmove(&record->lines[1], &record->lines[0], sizeof(console_line) * size_t(record->line_count));
        std::memmove(record->text + length, record->text, record->text_used);
        record->text_used += length;
        record->line_count++;
    }
    // A replaced line also gets the current time, so its fade starts over.
    record->lines[0] = {player, now(), length};
    std::memcpy(record->text, text, length);
    // Replacing a line does not replace its history entry: the history then holds the old text and
    // the new one.
    append_history(record, player, text);
}

i16 get_console_line_count() { return console && console->active ? console->line_count : 0; }

const char *get_console_line(i16 n)
{
    if (!console || !console->active || n < 0 || n >= console->line_count) return "";
    // Points into the live buffer, so it holds only until the next message shifts the texts; copy
    // it to keep it.
    return console->text + line_offset(console, n);
}

bool get_console_line_info(i16 n, i16 *player, u32 *time)
{
    if (!console || !console->active || n < 0 || n >= console->line_count) return false;
    // Either output may be null when the caller doesn't want it.
    if (player) *player = console->lines[n].player;
    if (time) *time = console->lines[n].time;
    return true;
}

// The newest history entry, not the newest line, so it still answers after the lines have faded
// and includes text from set_console_text.
const char *get_console_text()
{
    if (!console || console->history_count == 0) return "";
    return console->history[console->history_count - 1].text;
}

// Goes into the history with no player and adds no line to the fading display.
void set_console_text(const char *text)
{
    if (!console || !text) return;
    append_history(console, -1, text);
}

void get_console_message_history(console_history_entry *entries, i16 *count)
{
    const i16 used = console ? console->history_count : 0;
    if (entries) {
        // Clears the full CONSOLE_HISTORY_COUNT entries however few are used, so the caller's
        // array must have room for that many.
        std::memset(entries, 0, sizeof(console_history_entry) * CONSOLE_HISTORY_COUNT);
        for (i16 i = 0; i < used; i++) {
            entries[i].word = u16(console->history[i].player);
            std::memcpy(entries[i].text, console->history[i].text, sizeof(entries[i].text));
        }
    }
    if (count) *count = used;
}

// ---- banner and prompt value ----

void set_console_banner(i16 index)
{
    // The first banner of a map stays: later calls are ignored until
    // initialize_console_for_new_map sets it back to -1.
    if (!console || console->banner != -1) return;
    console->banner = index;
}

i16 get_console_banner() { return console ? console->banner : -1; }

void set_hud_prompt_value(i16 value)
{
    if (hud_prompt) hud_prompt->value = value;
}

// Gives -1 both when no value is set and when the record is missing or inactive.
i16 get_hud_prompt_value() { return hud_prompt && hud_prompt->active ? hud_prompt->value : -1; }

// ---- timed message ----

void set_hud_centered_message(const char *title, const char *body, i32 duration)
{
    if (!timed_message) return;
    timed_message_record *message = timed_message;
    message->start_time = now();
    message->finished = 0;
    // Held to what the i16 field can store; a negative duration becomes 0, so the fade begins at
    // once.
    message->duration = i16(std::clamp<i32>(duration, 0, 32767));
    copy_prompt(message->title, title);
    copy_prompt(message->body, body);
    // Size and font are stored with the message so that drawing uses the same ones the width was
    // measured with.
    const bool small = small_screen();
    const i16 font = get_interface_font(small ? 2 : 1);
    message->font = font;
    message->small = small;
    // Each text with room for its last letter's ink, drawn the font's inset in
    // from either end of the box: a box of the bare widths cut the last
    // letters ("Volume 8...").
    message->width = get_text_room(font, i32(std::strlen(message->title)), message->title) +
        get_text_room(font, i32(std::strlen(message->body)), message->body) + 2 * font_inset(font);
    // The gap between title and body, needed only when both are there. draw_timed_message adds the
    // same 25 or 50, so change the two together.
    if (message->title[0] && message->body[0]) message->width += small ? 25 : 50;
    place_timed_message_dialog();
    if (timed_message_dialog && dialog_still_open(timed_message_dialog)) invalidate_dialog(timed_message_dialog);
}

dialog *get_timed_message_dialog()
{
    return timed_message_dialog && dialog_still_open(timed_message_dialog) ? timed_message_dialog : nullptr;
}

// The fade of the timed message at the current time (0 opaque .. 65536
// gone); -1 when it is not showing. The end of the fade ends the message.
static i32 timed_message_fade()
{
    // Takes the message through its life as well as measuring it. Started at 100 with duration 60,
    // it is opaque up to 160, gives 3 * 65536 / 7 = 28086 at 163, and at 167 it ends and sets
    // finished.
    timed_message_record *message = timed_message;
    if (!message || !message->active || message->start_time == NO_START_TIME) return -1;
    // Worked in signed 64 bits, so times before the end come out negative instead of wrapping.
    const i64 over = i64(now()) - i64(message->start_time) - message->duration;
    if (over >= 7) {
        message->start_time = NO_START_TIME;
        message->finished = 1;
        return -1;
    }
    return over > 0 ? i32(over * 65536 / 7) : 0;
}

bool hud_centered_message_showing() { return timed_message_fade() >= 0; }
bool hud_centered_message_finished()
{
    // Called for its side effect: a message whose time has run out ends here even if it was not
    // drawn.
    timed_message_fade();
    return timed_message && timed_message->finished;
}

// ---- mission text ----

static bool single_player_game()
{
    if (!game_globals) return false;
    if (game_globals->game_kind == game_kind_local) return true;
    // A film of a single-player game has a single player.
    return game_globals->game_kind == game_kind_film && get_player_count() <= 1;
}

// Stores the page in any game, but builds the panel's text and size only in a single-player one.
// That text is made of strings 1, 2 and 3 of the mesh's list, whatever the page. Each call there
// also shows the panel again for its full duration.
void set_mission_text_page(i16 page)
{
    if (!mission_text) return;
    mission_text_record *panel = mission_text;
    panel->page = page;
    if (single_player_game()) {
        const i16 list = get_mesh_string_list();
        std::snprintf(mission_text_buffer, sizeof(mission_text_buffer), "%s, %s\r\r%s", get_string_from_list(list, 1),
            get_string_from_list(list, 2), get_string_from_list(list, 3));
        panel->text = mission_text_buffer;
        panel->shown = 1;
        panel->hide_time = now() + u32(panel->show_duration);
        panel->small = small_screen();
        const i32 column = panel->small ? 175 : 350;
        panel->width = u16(column + 10);
        const i16 font = get_interface_font(2);
        const i32 width = get_text_width(font, i32(std::strlen(mission_text_buffer)), mission_text_buffer);
        // Estimates the wrapped lines from the width of the text set on one line, rounded up: 800
        // in a column of 350 gives (800 + 349) / 350 = 3.
        const i32 lines = std::max<i32>(1, (width + column - 1) / column);
        i16 height = 0;
        // Wrapping a single letter gives the height of one line, which is then multiplied by the
        // estimate.
        get_wrapped_text_height("A", font, 1, i16(column), &height);
        panel->height = u16(height * lines + 10);
    }
    panel->valid = 1;
}

void turn_mission_text_page(bool forward)
{
    if (!mission_text) return;
    const i16 count = string_list_count(get_mesh_string_list());
    if (forward) {
        // The last page is count - 2: with 6 strings, forward stops at page 4.
        if (mission_text->page < count - 2) set_mission_text_page(i16(mission_text->page + 1));
    } else if (mission_text->page > 0) {
        set_mission_text_page(i16(mission_text->page - 1));
    }
}

void show_mission_text(bool show)
{
    if (!mission_text) return;
    // Signed 64-bit, so a hide time already past gives a negative remainder: 500 at time 900 is
    // -400.
    const i64 remaining = i64(mission_text->hide_time) - i64(now());
    // Under 16 ticks left counts as hidden: show starts a fresh 600 ticks, and hide has nothing to
    // do. With more left, a second show does not extend the time.
    if (remaining < 16) {
        if (show) {
            mission_text->shown = 1;
            mission_text->hide_time = now() + MISSION_SHOW_DURATION;
        }
    } else if (!show) {
        // Hiding moves the hide time to one fade span from now, so the panel does not vanish at
        // once.
        mission_text->hide_time = now() + CONSOLE_FADE_TICKS;
    }
}

bool mission_text_showing()
{
    if (!mission_text || !mission_text->active || !mission_text->shown || !mission_text->text) return false;
    // Adds the fade span after the hide time, in 64 bits so that the sum cannot wrap.
    return i64(now()) < i64(mission_text->hide_time) + CONSOLE_FADE_TICKS;
}

i16 get_mission_text_page() { return mission_text ? mission_text->page : 0; }

const char *get_mission_text()
{
    // Single-player games give the text built by set_mission_text_page, or "" before it has run.
    // Others give the game type's rules, except type 13, which uses string 2 of the mesh's list.
    if (single_player_game()) return mission_text && mission_text->text ? mission_text->text : "";
    if (game_globals && game_globals->network_game_type == 13) return get_string_from_list(get_mesh_string_list(), 2);
    return get_game_type_rules();
}

// ---- text entry ----

void start_console_text_entry(const char *text, i32 limit)
{
    // Does nothing until initialize_console_for_new_map has made the text buffer. From here the
    // caller polls get_console_text_entry for state 2 or 3, then calls reset_console_text_entry.
    if (!console || !console->entry) return;
    console->entry_state = 1;
    console->entry_time = now();
    set_text_buffer_text(console->entry, text ? text : "");
    set_text_buffer_max_length(console->entry, limit);
}

i16 get_console_text_entry(char *text, i32 size)
{
    if (!console) {
        if (text && size > 0) text[0] = 0;
        return 0;
    }
    if (text && size > 0) {
        // Terminated first, so the caller gets an empty string when no entry is in progress.
        text[0] = 0;
        // The text can still be read after confirming or cancelling, until the state is reset to
        // 0.
        if (console->entry_state != 0 && console->entry) {
            const char *typed = get_text_buffer_text(console->entry);
            if (typed) copy_whole_characters(text, typed, size - 1);
        }
    }
    return console->entry_state;
}

void reset_console_text_entry()
{
    // Only the state changes; the buffer keeps its text until the next entry replaces it.
    if (console) console->entry_state = 0;
}

void set_console_prompts(const char *prompt, const char *help)
{
    if (!console) return;
    // A null prompt becomes empty, and an empty prompt hides the whole prompt row, the help
    // included.
    copy_prompt(console->prompt, prompt);
    copy_prompt(console->prompt2, help);
}

const char *get_console_prompt() { return console ? console->prompt : ""; }
const char *get_console_help() { return console ? console->prompt2 : ""; }

static bool action_set(const action_queue_record *record, i16 action)
{
    // Action 34 is bit 2 of word 1. The action isn't checked against the array, so pass only
    // numbers known to lie within it.
    return record->action_bits[action >> 5] & (1u << (action & 31));
}

// Returns 1 when the record was taken by the text entry and 0 when the caller may use it. It takes
// records only in state 1, so the key that confirms is the last one it claims.
i32 console_handle_input(action_queue_record *record)
{
    if (!console || !record || console->entry_state != 1) return 0;
    if (record->key_code == RETURN_KEY_CODE || record->key_code == ENTER_KEY_CODE) {
        console->entry_state = 2;
        return 1;
    }
    if (action_set(record, CANCEL_ACTION) || action_set(record, CANCEL_ACTION_2)) {
        console->entry_state = 3;
        // The entry closes, but the press is reported as not taken, unlike the confirming key.
        return 0;
    }
    // A key the buffer accepts restarts the blink, which keeps the caret visible while typing.
    if (console->entry && text_buffer_handle_key(console->entry, record)) console->entry_time = now();
    // Claimed even when the buffer had no use for the record.
    return 1;
}

// ---- drawing ----

namespace {

// Worked out once per draw from the target's resolution and the console mode, then shared by the
// lines, banner and prompt.
struct console_sizes {
    i32 line_height, spacing, name_column;
    i16 font;
    bool small;
};

// A fade can reach 65536, which would wrap to 0 in 16 bits and turn fully gone into opaque.
u16 clamp_translucency(i64 value) { return u16(std::clamp<i64>(value, 0, 65535)); }

rgb_color layout_color()
{
    u16 swatch[4];
    get_interface_swatch_color(CONSOLE_LAYOUT_ENTRY, swatch);
    rgb_color color{};
    set_rgb_color(&color, swatch[0], swatch[1], swatch[2]);
    return color;
}

void draw_plain_text(bitmap *target, const rectangle &band, const rectangle &clip, i16 font, const rgb_color &color,
                     const char *text, u16 flags, u16 translucency)
{
    point2d offset = {0, 0};
    draw_text(target, &offset, &band, &clip, font, i32(std::strlen(text)), &color, text, flags, translucency);
}

// Draws one line as a dark band, an optional name swatch and the text. Fade 0 is the line at its
// strongest and 65536 is gone.
void draw_console_line(bitmap *target, const rectangle &band, const rectangle &clip, const console_sizes &sizes,
                       i16 player, const char *text, i32 fade)
{
    const rgb_color black{};
    // Starts at 49152 and covers the last quarter over the fade, so band and text vanish together:
    // a fade of 32768 gives 49152 + 8192 = 57344.
    fill_bitmap_rectangle(target, &black, &band, &clip, clamp_translucency(49152 + i64(fade) * 16384 / 65536), get_transparency_table(0));
    rectangle text_band = band;
    // A player outside the table or not in use is drawn as none.
    const player_data *who = player >= 0 && player < MAXIMUM_PLAYERS ? get_player_data(player) : nullptr;
    if (who) {
        rectangle swatch = band;
        // The swatch never reaches past the band on a narrow target.
        swatch.right = i16(std::min<i32>(band.left + sizes.name_column, band.right));
        rgb_color colour{};
        set_rgb_color(&colour, who->appearance.primary_colour[0], who->appearance.primary_colour[1],
                      who->appearance.primary_colour[2]);
        // The same idea from a stronger start: 16384 at fade 0, 40960 halfway, and the clamped
        // maximum at the end.
        fill_bitmap_rectangle(target, &colour, &swatch, &clip, clamp_translucency(16384 + i64(fade) * 3 / 4), get_transparency_table(0));
        // One byte longer than the stored name and zeroed, so that a name filling its whole field
        // is still terminated.
        char name[sizeof(who->appearance.player_name) + 1] = {};
        std::memcpy(name, who->appearance.player_name, sizeof(who->appearance.player_name));
        const rgb_color white = {65535, 65535, 65535, 0};
        draw_plain_text(target, swatch, clip, sizes.font, white, name, 38, clamp_translucency(fade));
        // Without a player the text keeps the full band; with one it starts where the swatch ends.
        text_band.left = swatch.right;
    }
    draw_plain_text(target, text_band, clip, sizes.font, layout_color(), text, 34, clamp_translucency(fade));
}

// Into the message's own overlay, which is the box; the banner, when one
// shows, takes its place.
void draw_timed_message(dialog *, bitmap *target)
{
    if (!target) return;
    // Clears the previous frame at two bytes a pixel. It comes before the early returns, so an
    // ended message or a banner leaves the overlay empty.
    if (target->flags & BITMAP_OWN_OPACITY)
        for (i32 y = 0; y < target->height; y++)
            std::memset(get_bitmap_row_address(target, 0, y), 0, size_t(target->width) * 2);
    if (console && console->active && console->banner != -1) return;
    const i32 fade = timed_message_fade();
    if (fade < 0) return;
    const timed_message_record *message = timed_message;
    // The overlay was sized to the message, so its whole area is the box.
    const rectangle box = {0, 0, i16(target->height), i16(target->width)};
    const rectangle &clip = box;
    const rgb_color black{};
    // Half translucent at fade 0, reaching gone with the text: a fade of 32768 gives 49152.
    fill_bitmap_rectangle(target, &black, &box, &clip, clamp_translucency(32768 + fade / 2), get_transparency_table(0));
    const rgb_color color = layout_color();
    if (message->body[0]) {
        draw_plain_text(target, box, clip, message->font, color, message->title, 2, clamp_translucency(fade));
        rectangle rest = box;
        // Follows the sum used for the width in set_hud_centered_message: inset, title room and
        // gap. If the two differ, the body runs out of its box or sits off its place.
        rest.left = i16(box.left + font_inset(message->font) +
                        get_text_room(message->font, i32(std::strlen(message->title)), message->title) +
                        (message->title[0] ? (message->small ? 25 : 50) : 0));
        draw_plain_text(target, rest, clip, message->font, color, message->body, 6, clamp_translucency(fade));
    } else {
        draw_plain_text(target, box, clip, message->font, color, message->title, 3, clamp_translucency(fade));
    }
}

} // namespace

// Draws the lines or the history from the bottom up, then the banner, then the prompt row, so
// later parts lie over earlier ones.
void draw_console(dialog *, bitmap *target)
{
    if (!console || !console->active || !target) return;
    console_record *record = console;
    // The overlay keeps only what this frame draws: the rest lets the world through.
    if (target->flags & BITMAP_OWN_OPACITY)
        for (i32 y = 0; y < target->height; y++)
            std::memset(get_bitmap_row_address(target, 0, y), 0, size_t(target->width) * 2);
    console_sizes sizes;
    sizes.small = target->flags & BITMAP_DOUBLE_RESOLUTION;
    sizes.line_height = sizes.small ? 10 : 20;
    sizes.spacing = sizes.small ? 1 : 2;
    sizes.name_column = sizes.small ? 50 : 100;
    sizes.font = get_interface_font(record->mode == 1 && !sizes.small ? 1 : 2);
    const i32 height = target->height;
    const rectangle clip = {0, 0, target->height, target->width};
    rectangle area = clip;
    // Lifts the lines clear of the prompt row drawn at the bottom.
    if (record->prompt[0]) area.bottom = i16(area.bottom - (sizes.small ? 15 : 30));

    // Read on each draw, so the history shows just while the key is held.
    record->live = is_keyboard_key_down(HISTORY_KEY_CODE) ? 0 : 1;
    const i32 h = sizes.line_height;
    auto band_of = [&](i32 i) {
        // Entry 0 is the lowest band. With a bottom of 130, height 20 and spacing 2, entry 0 has
        // its top at 110 and entry 1 at 88.
        const i32 top = area.bottom - h - (h + sizes.spacing) * i;
        return rectangle{i16(top), area.left, i16(top + h), area.right};
    };
    if (record->live) {
        const u32 time = now();
        for (i16 i = 0; i < record->line_count; i++) {
            const i64 age = i64(time) - i64(record->lines[i].time);
            i32 fade = 0;
            // Lines run from newest to oldest, so the first one past its fade settles the rest,
            // and the loop can stop.
            if (age >= record->lifetime + CONSOLE_FADE_TICKS) {
                // This line and every older one have faded out.
                while (record->line_count > i) drop_oldest_line(record);
                break;
            }
            if (age > record->lifetime) fade = i32((age - record->lifetime) * 65536 / CONSOLE_FADE_TICKS);
            draw_console_line(target, band_of(i), clip, sizes, record->lines[i].player,
                              record->text + line_offset(record, i), fade);
        }
    } else {
        // History is drawn newest first and at full strength. Entries that run past the top of the
        // overlay are cut off by the clip.
        for (i16 i = 0; i < record->history_count; i++) {
            const console_history &entry = record->history[record->history_count - 1 - i];
            draw_console_line(target, band_of(i), clip, sizes, entry.player, entry.text, 0);
        }
    }

    if (record->banner != -1) {
        // Blinks in a cycle of 32 ticks: hidden for ticks 8 to 15, shown for 0 to 7 and 16 to 31.
        if (((game_globals ? game_globals->game_time : 0) & 24) != 8) {
            const i32 box_width = sizes.small ? 150 : 300, box_height = sizes.small ? 11 : 22;
            const i32 top = (height - box_height) / 3;
            rectangle box = {i16(top), i16((target->width - box_width) / 2), i16(top + box_height),
                i16((target->width - box_width) / 2 + box_width)};
            const rgb_color dark_red = {32768, 0, 0, 0};
            fill_bitmap_rectangle(target, &dark_red, &box, &clip, 32768, get_transparency_table(0));
            const rgb_color white = {65535, 65535, 65535, 0};
            draw_plain_text(target, box, clip, sizes.font, white,
                            get_string_from_list(record->banner_list, record->banner), 3, 0);
        }
    }

    if (record->prompt[0]) {
        const i32 inset = sizes.small ? 2 : 4, band_height = sizes.small ? 11 : 22;
        rectangle band = {i16(clip.bottom - inset - band_height), i16(clip.left + inset), i16(clip.bottom - inset),
            i16(clip.right - inset)};
        char line[PROMPT_SIZE * 2 + 104] = {};
        // Typed text appears only in state 1; once the entry is confirmed or cancelled the row
        // shows the bare prompt.
        const char *typed = record->entry_state == 1 && record->entry ? get_text_buffer_text(record->entry) : "";
        char shown[101] = {};
        // At most 100 bytes of typed text are shown. With a prompt of up to 128 bytes, the joined
        // line always fits its buffer.
        copy_whole_characters(shown, typed ? typed : "", 100);
        std::snprintf(line, sizeof(line), "%s%s", record->prompt, shown);
        const rgb_color color = layout_color();
        draw_plain_text(target, band, clip, sizes.font, color, line, 34, 0);
        rectangle after = band;
        // The caret and the help text start where the prompt and typed text end.
        after.left = i16(band.left + get_text_width(sizes.font, i32(std::strlen(line)), line));
        if (record->entry_state == 1) {
            // A 30-tick blink: solid for phases 0 to 18, fading through 0, 21845 and 43690 for 19
            // to 21, and not drawn for 22 to 29.
            const u32 phase = (now() - record->entry_time) % 30;
            if (phase < 22) {
                const u16 fade = phase >= 19 ? u16((phase - 19) * 65536 / 3) : 0;
                rectangle caret = {i16(band.top + 2), after.left, i16(band.bottom - 2), i16(after.left + 2)};
                fill_bitmap_rectangle(target, &color, &caret, &clip, fade, get_transparency_table(0));
            }
            // Room for the caret, added in its dark phase too, so the help text doesn't jump as it
            // blinks.
            after.left = i16(after.left + 4);
        }
        draw_plain_text(target, after, clip, sizes.font, color, record->prompt2, 34, 0);
    }
}
