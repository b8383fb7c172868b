// The one global record of the running game (shell state, kind of game, clock,
// speed, time limit and the end state machine), the per-frame update that
// turns elapsed real time into ticks, and the game setup that starts a game.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/players.h"
#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

// game_data flags.
constexpr u32 GAME_FLAG_END_HELD = 0x1;
constexpr u32 GAME_FLAG_ENDED = 0x2;
constexpr u32 GAME_FLAG_HOLD_END = 0x4;
constexpr u32 GAME_FLAG_OUT_OF_SYNC = 0x8;
constexpr u32 GAME_FLAG_NO_GAME_LOADED = 0x10;
constexpr u32 GAME_FLAG_PAUSED = 0x800;
constexpr u32 GAME_FLAG_FROZEN = 0x1000;

// Parameter flags read by the game core.
constexpr u32 GAME_PARAMETER_FLAG_4 = 0x4;
constexpr u32 GAME_PARAMETER_UNIT_TRADING = 0x10;        // captains choose their units before the start
constexpr u32 GAME_PARAMETER_VETERANS = 0x20;            // units placed may be stored veterans
constexpr u32 GAME_PARAMETER_CAMPAIGN = 0x80;             // units carry over only with a winning captain
constexpr u32 GAME_PARAMETER_RESTORE_VETERANS = 0x20000;
constexpr u32 GAME_PARAMETER_PATCH_LEVEL_SHIFT = 18;      // bits 18-19

constexpr u16 NORMAL_GAME_SPEED = 5;
constexpr u16 MAXIMUM_GAME_SPEED = 9;
constexpr i16 INITIAL_LEAD_ALLOWANCE = 5;
constexpr u16 STALL_WINDOW = 600;        // real-time counts
constexpr i16 STALLS_PER_WINDOW = 12;
constexpr u32 GAME_OVER_TICKS = 300;
constexpr u16 NO_WINNING_TEAM = 0xFFFF;
constexpr u16 DEFAULT_MAXIMUM_TICKS_PER_FRAME = 0xFFFF;  // for set_maximum_ticks_per_frame

enum game_kind : u16 {
    game_kind_film = 0,
    game_kind_network = 1,
    game_kind_local = 2,
    game_kind_demo = 3,
};

enum game_state : u16 {
    game_state_pre_game = 0,
    game_state_untimed = 1,
    game_state_timed = 2,
    game_state_ending = 3,
    game_state_end_held = 4,
    game_state_over = 5,
};

// Lives only in memory; never stored or sent.
struct game_data {
    u16 shell_state;  // 0xFFFF until the shell starts
    u16 return_state; // drawn behind a modal dialog (state 6)
    i16 difficulty_level;
    u16 game_kind;
    u16 network_game_type;
    u16 first_parameter_word;   // the parameters' word 20
    u16 second_parameter_word;  // the parameters' word 22
    std::atomic<u32> flags;     // the input thread tests the frozen flag
    u32 parameter_flags;
    std::atomic<u32> real_time_counter;  // +1 per input record (the input thread), unless frozen
    u16 speed_index;            // 0..9
    u16 maximum_ticks_per_frame;
    u16 tick_fraction;          // low 8 bits of the tick accumulator
    u32 ticks_run;
    u32 game_time;              // ticks since the game began
    u32 time_limit;
    u32 time_remaining;
    u16 game_state;             // `game_state`
    u32 command_time;           // ticks below it have their commands collected
    u16 stalled;
    i16 lead_allowance;         // ticks of commands kept in reserve
    u16 stall_window_start;     // low 16 bits of the real-time counter
    i16 stall_count;
    u16 winning_team;           // NO_WINNING_TEAM for none
    u16 result;                 // ending state handed to the epilogue
    u32 sample_seed;            // synchronised random state at the last sync sample
    u32 sample_time;            // game time of the last sync sample
    i32 sync_countdown;         // ticks to the next sync-check command
};
static_assert(sizeof(game_data) == 84);

// The head of the new-game parameters; big-endian when stored.
struct new_game_parameter_data {
    u16 game_kind;
    u16 network_game_type;
    u32 parameter_flags;
    u32 time_limit;        // ticks; below 1 means none
    u32 mesh_tag;
    u16 difficulty_level;
    u16 parameter_word_18;
    u16 parameter_word_20;
    u16 parameter_word_22;
    u32 random_seed;       // of the synchronised generator
    u32 pre_game_time;     // ticks; below 1 means none
    u32 parameter_words_32[2];
    u16 parameter_words_40[2];
};
static_assert(sizeof(new_game_parameter_data) == 44);

inline constexpr byte_swap_code new_game_parameter_data_descriptor[] = {
    BYTE_SWAP_GROUP, 1, -2, -2, -4, -4, -4, -2, -2, -2, -2, -4, -4, -4, -4, -2, -2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<new_game_parameter_data>(new_game_parameter_data_descriptor));

constexpr u32 GAME_PARAMETERS_SIZE = 2092;  // 523 words

struct game_parameters {
    new_game_parameter_data head;
    u8 rest[GAME_PARAMETERS_SIZE - sizeof(new_game_parameter_data)];
};
static_assert(sizeof(game_parameters) == GAME_PARAMETERS_SIZE);

// Everything needed to start a game; big-endian in recordings and packets.
struct game_setup {
    game_parameters parameters;
    u16 player_count;
    i16 local_player_index;
    network_player_data players[MAXIMUM_PLAYERS];
    u8 raw[12];
};
static_assert(sizeof(game_setup) == 4860);
static_assert(offsetof(game_setup, player_count) == 2092);
static_assert(offsetof(game_setup, players) == 2096);

// The parameters past their head travel as they are.
inline constexpr auto game_setup_descriptor = byte_swap_join(1, new_game_parameter_data_descriptor,
    sizeof(game_parameters::rest), BYTE_SWAP_2, BYTE_SWAP_2, byte_swap_join(MAXIMUM_PLAYERS, network_player_data_descriptor),
    sizeof(game_setup::raw));
static_assert(byte_swap_descriptor_covers<game_setup>(game_setup_descriptor));

// The defaults of the new-game parameters.
extern const game_parameters default_game_setup;

void byte_swap_new_game_parameter_data(void *data);
void byte_swap_game_setup(game_setup *setup);
// Takes the defaults, then the kind and mesh; films and demos clear parameter flag 0x4.
void initialize_game_setup(game_setup *setup, u16 game_kind, tag mesh_tag);

// NULL until allocate_game_data has run.
extern game_data *game_globals;
// 1 after a map was disposed until the first tick of the next game.
extern u32 map_loaded_flag;

void allocate_game_data();
void initialize_game_data(const game_setup *setup);
u32 game_data_flags();

// Once per frame with the number of input records drained.
void update_game(i16 elapsed_records);
void collect_frame_commands(i16 ticks);
void update_sync_check_countdown(i16 ticks);
void end_game(i16 argument);
// Once the game has ended: the tick it ended at, which is the number of ticks
// it had run, the tick that ended it counted (a game won inside a tick ran
// that tick through; one whose time ran out ended between two ticks). The
// same on every machine in step, however far each ran on before it noticed.
bool get_game_end_tick(u32 *tick);
// Closes the game's dialogs and leaves the game for the next shell state.
void finish_game();

void change_game_speed(bool faster, bool to_the_limit);
void set_game_paused(bool on);
void set_game_frozen(bool on);
// DEFAULT_MAXIMUM_TICKS_PER_FRAME takes the default of the game kind.
void set_maximum_ticks_per_frame(u16 ticks);
void set_game_end_flag(bool on);
void clear_parameter_flag_4();
u16 get_patch_level();

// The input thread, once per sample whether its record is queued or dropped:
// the real-time counter goes on unless the game is frozen.
void advance_frame_counter();

// Test seam: when set, called with the name of each step of a tick and of each
// outward call of the update (announcements, messages, the end of the game,
// each command dispatched with its player byte).
typedef void (*game_update_trace_procedure)(const char *step, i32 argument);
extern game_update_trace_procedure game_update_trace;
