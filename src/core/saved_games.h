// Saved games: a recording in a 'save' tag with a header and a 320 × 240
// snapshot in its saved-game section. Loading replays the recording and then
// goes on recording live.
#pragma once

#include <cstddef>

#include "platform/basic_types.h"
#include "foundation/tag_file_formats.h"

struct game_setup;

constexpr i32 CONSOLE_HISTORY_ENTRIES = 10;
constexpr i32 CONSOLE_HISTORY_TEXT_SIZE = 256;

// One console line as the console keeps it.
struct console_history_entry {
    u16 word;
    char text[CONSOLE_HISTORY_TEXT_SIZE];
};
static_assert(sizeof(console_history_entry) == 258);

// "saved game header"; big-endian in the tag.
struct saved_game_header {
    u16 snapshot_width;
    u16 snapshot_height;
    u32 observer_x;
    u32 observer_y;
    u16 observer_facing;
    u8 padding_14[2];
    u16 snapshot_format;
    u8 padding_18[2];
    u32 observer_zoom;
    console_history_entry history[CONSOLE_HISTORY_ENTRIES];
    u16 history_count;
    u8 padding_2606[2];
    u16 difficulty_level;
    u8 padding_2610[2];
};
static_assert(sizeof(saved_game_header) == 2612);
static_assert(offsetof(saved_game_header, history) == 24);
static_assert(offsetof(saved_game_header, history_count) == 2604);

// What `open_saved_game` hands back beside the setup.
struct saved_game_extras {
    u32 recording_length;  // ticks
    i32 observer_x;
    i32 observer_y;
    u16 observer_facing;
    i16 difficulty_level;
    i32 observer_zoom;
    console_history_entry history[CONSOLE_HISTORY_ENTRIES];
    i16 history_count;     // 0..10
    char console_text[CONSOLE_HISTORY_TEXT_SIZE];  // the newest history line
};

void byte_swap_saved_game_header(saved_game_header *header);

// The in-game menu's save item: 1 saved or cancelled, 0 failed or not allowed.
bool save_game();
// Saves the running game under `name` without asking, replacing a saved game
// of that name: what the save screen does once it has the name, for tests,
// benchmarks and anything else that saves without a player.
bool save_game_as(const char *name);
bool game_can_be_saved();
// The load-game screen, then the chosen saved game.
bool choose_and_load_saved_game(game_setup *setup, saved_game_extras *extras);
// The remembered saved game; without one, the mesh chooser and 0.
bool load_last_saved_game(game_setup *setup, saved_game_extras *extras);
bool open_saved_game(tag_handle handle, game_setup *setup, saved_game_extras *extras);
// The stored pixels (width × height × 4, as stored) or NULL; free with dispose_pointer.
u8 *read_saved_game_snapshot(tag_handle handle, u16 *width, u16 *height, u16 *format);
// NONE_TAG: whether any saved game is remembered.
bool saved_game_is_on_mesh(tag mesh_tag);
void forget_saved_game();
// Pixels (free with dispose_pointer) or NULL.
u8 *take_game_snapshot(u16 width, u16 height, u32 *size, u16 *format);
void byte_swap_snapshot_pixels(void *pixels, u16 width, u16 height);
// The recorder's buffered commands as a last block at offset; the offset behind them, 0 on failure.
u32 write_buffered_block(tag_handle *handle, u32 offset);
