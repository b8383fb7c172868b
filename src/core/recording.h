// Recordings (films): every local or network game is written, command by
// command, into the "last recording" (a 'reco' tag); playing a recording back
// feeds the same commands into the same ticks. A saved game is a recording in
// a 'save' tag whose saved-game section is filled in.
#pragma once

#include <cstddef>

#include "core/game_data.h"
#include "platform/basic_types.h"
#include "foundation/tag_file_formats.h"

constexpr u16 RECORDING_VERSION = 3;
constexpr u32 RECORDING_HEADER_SIZE = 4968;
constexpr u32 RECORDING_BUFFER_SIZE = 2048;     // commands of one block, at most
constexpr u32 RECORDING_BLOCK_HEADER_SIZE = 8;
constexpr u32 SAVED_GAME_HEADER_SIZE = 2612;
constexpr u16 SNAPSHOT_WIDTH = 320;
constexpr u16 SNAPSHOT_HEIGHT = 240;
constexpr u32 SNAPSHOT_SIZE = u32(SNAPSHOT_WIDTH) * SNAPSHOT_HEIGHT * 4;
constexpr u32 SAVED_GAME_SECTION_SIZE = SAVED_GAME_HEADER_SIZE + SNAPSHOT_SIZE;  // 309812
constexpr u32 RECORDING_BLOCK_LAST = 0x1;
constexpr tag LAST_RECORDING_MESH_NOT_RECORDED = 'rt00';
// A local game records a sync check every 170 ticks of play (plus one frame,
// at most 64 ticks at the top speed), so a genuine saved game ends within a
// few hundred ticks of its last command; a length far beyond that would have
// the catch-up replay an empty game for hours.
constexpr u32 SAVED_GAME_TICKS_AFTER_LAST_COMMAND = 4096;

enum recording_state : u16 {
    recording_state_idle = 0,
    recording_state_recording = 1,
    recording_state_opened = 2,
    recording_state_playing = 3,
    recording_state_all_read = 4,
    recording_state_done = 5,
};

// "new game data": the head of every recording; big-endian in the tag.
struct recording_header {
    u16 version;
    u16 origin;               // 0 new recording, 1 saved game
    u32 first_block_offset;
    u32 length;               // ticks
    u32 saved_game_offset;
    u32 saved_game_size;
    u32 initializer_offset;
    u32 initializer_size;
    u32 third_offset;
    u32 third_size;
    game_setup setup;
    u32 reserved[2];
    char time_text[64];       // asctime form, not swapped
};
static_assert(sizeof(recording_header) == RECORDING_HEADER_SIZE);
static_assert(offsetof(recording_header, setup) == 36);
static_assert(offsetof(recording_header, reserved) == 4896);
static_assert(offsetof(recording_header, time_text) == 4904);

// "recording block header"; big-endian in the tag.
struct recording_block_header {
    u32 flags;          // RECORDING_BLOCK_LAST
    u16 byte_count;
    u16 command_count;
};
static_assert(sizeof(recording_block_header) == RECORDING_BLOCK_HEADER_SIZE);

struct recording_globals {
    u16 state;                // `recording_state`
    u8 *buffer;               // RECORDING_BUFFER_SIZE bytes
    i16 buffered_bytes;
    u16 buffered_commands;
    tag group_tag;            // 'reco' or 'save'
    tag subgroup_tag;         // looked up before each file access
    u32 file_offset;          // next block written or read
    tag saved_game_tag;       // NONE_TAG for none
    u32 keeps_local_player;
    u32 from_local_game;      // the recording was made of a local game
    u32 length;               // ticks of the recording being played
    u32 last_command_time;
    char name[TAG_NAME_SIZE]; // the last saved game's name
};

// Start-up: globals, buffer, exit handler.
void initialize_recording();
// New-map hook: starts recording a network or local game. The last recording
// is replaced only once the map has loaded (begin_new_recording, or the first
// block written); a map that fails leaves it as it was (abandon_new_recording).
void initialize_recording_for_new_map(const game_setup *setup);
// The map is ready: the film replaces the last recording now; false when it
// cannot be written (no longer recording).
bool begin_new_recording();
// The map failed to load: nothing was recorded, the last recording stays.
void abandon_new_recording();
// End-of-map hook.
void dispose_recording();
// Exit handler too: acts only while recording.
void stop_recording();
// Appends one executed command (host order) while recording; one stamped at
// or past the film's end (end_recording_at) is left out.
void record_command(const void *command);
// The film ends at this tick, however far the game runs on: its length is
// the tick and it holds no command stamped at or past it. A network game's
// machines run on past the end by different amounts, and their films must be
// one game. Holds until the next map's film.
void end_recording_at(u32 tick);
// Writes the buffered commands as one block.
void flush_recording_buffer(bool last);

// Opens a film ('reco', is_film) or a saved game ('save') for playback.
bool open_recording(tag subgroup_tag, game_setup *setup, bool is_film);
// Per-frame playback step in game kind 0.
void read_recording_commands(i16 ticks);
// A replayed saved game has run out: its commands go into a new last recording.
bool continue_recording_from_saved_game();

bool read_recording_header(tag_handle handle, recording_header *header);
// Whether a film or saved game can be played through: its head, its sections
// and every block read whole and well formed. The head is left in header.
bool recording_file_is_whole(tag_handle handle, recording_header *header);
bool write_recording_header(tag_handle *handle, u16 origin, const game_setup *setup, u32 length,
    u32 initializer_size, u32 third_size, u32 saved_game_size);
void byte_swap_recording_block_header(recording_block_header *header);
void byte_swap_recording_header(recording_header *header);
void adjust_game_setup_for_playback(game_setup *setup);
bool is_single_player_playback();
// Whether the recording being played was made of a local game (a network
// game's film keeps the local player too when it was a campaign level).
bool is_local_game_playback();

const recording_globals *get_recording_globals();
// String n of 'inrf'; from 2 on "Untitled Replay" when the list is short.
const char *get_default_recording_name(i16 n);
// Name of the current recording's tag ("" when it is gone).
const char *get_recording_name();
bool any_recordings_exist();
// Copies the last recording's data into the existing 'reco' tag of that subgroup tag.
bool copy_last_recording_to_tag(tag subgroup_tag);
// 1 when idle, recording or done.
bool recording_is_not_playing();

void request_recording_snapshot();
// After each rendered frame.
void update_recording_snapshot();

// Test seam: when set, sees each command recorded or replayed (host order).
typedef void (*recording_command_trace_procedure)(const void *command, bool replayed);
extern recording_command_trace_procedure recording_command_trace;
