// Scripted games for the recording, saved-game and determinism tests: a game
// folder with the 'inrf' names, games played frame by frame with scripted
// commands (local, or network through the loopback), and replays of the
// films they leave, with a digest of the game taken at every tick.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "platform/basic_types.h"
#include "support/scripted_start.h"
#include "support/tick_digest.h"
#include "support/tag_folder.h"

struct scripted_game_options {
    u16 kind = game_kind_local;
    tag mesh = 'mesa';
    u32 ticks = 600;
    u32 seed = 0x1234567;
    u16 speed = 5;
    i16 players = 2;
    i16 local_player = 0;
    // Commands of these payload sizes are sent in turn, `per_frame` each frame.
    std::vector<u16> payload_sizes = {4, 40, 300, 12, 700, 0};
    i32 per_frame = 1;
    // Stop (and leave the recording running) after this many ticks; 0 plays to the end.
    u32 stop_after = 0;
};

// A mounted game folder with the 'inrf' string list, and the game modules the
// recording needs; one per test program (the recording globals live once).
class scripted_game_folder {
public:
    scripted_game_folder();
    ~scripted_game_folder();
    std::unique_ptr<temporary_tag_folder> folder;
};

// Makes the folder current; tests call it in SetUp.
void set_up_scripted_games();
void tear_down_scripted_games();

// Starts a game of the setup through the shared start helper; a start that
// is not the setup's game fails the running test and returns false.
bool start_test_game(const game_setup &setup);
game_setup scripted_setup(const scripted_game_options &options);
// Plays a scripted game; with options.stop_after 0 it also stops the recording.
game_trace play_scripted_game(const scripted_game_options &options);
// Plays further frames of the running game up to `ticks` more ticks.
void play_more(const scripted_game_options &options, u32 ticks, game_trace *trace);
// Replays a film ('reco') or saved game ('save') until it is done; false when it could not open.
bool replay(tag subgroup, bool is_film, game_trace *trace, u16 speed = 5, u32 extra_ticks = 0);

// A film ('reco') replayed in a second process: this program run again, the
// case `child_case` alone, with `variable` naming a fresh folder that holds
// the film (and the `environment` words before it, "NAME=value ..."). The
// digests that process wrote; a failure of the running test when it did not
// end well.
std::vector<tick_digest> replay_in_second_process(tag film, const char *variable, const char *child_case,
    const std::string &environment = "");
// The second process's part, in its `child_case`: the film in `folder`
// replayed here, its digests written beside it.
void replay_film_of_first_process(const std::string &folder);

void write_tag_bytes(tag group, tag subgroup, const std::vector<u8> &bytes);
u32 big_endian_u32(const std::vector<u8> &bytes, u32 offset);
u16 big_endian_u16(const std::vector<u8> &bytes, u32 offset);
void put_big_endian_u32(std::vector<u8> &bytes, u32 offset, u32 value);
void put_big_endian_u16(std::vector<u8> &bytes, u32 offset, u16 value);
