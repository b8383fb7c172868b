// Replays a film of the demo data set in the whole program, drawn as a
// player's game is, and writes its per-tick digest stream: drawing must not
// change the game, so the digests are those kest_replay writes headless.
//
//   kest_drawn_replay replay [--drawn | --interface] <manifest> <game folder> <film in> <digests out>
//
// With --drawn the replay draws the world after each update, as a player's
// game does, into the offscreen screen (SDL_VIDEODRIVER=offscreen). With
// --interface it draws the bars, the overhead map, the console and the
// dialogs over each world frame too. Without either it plays the film in the
// whole program (its start-up and new map, its hooks) without drawing.
//
// The game folder is made and the demo data set built into it from the
// manifest (content/demo.kit). Exit status 0 on success, 1 with a message.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game_hooks.h"
#include "interface/game_interface.h"
#include "replay/films.h"
#include "support/demo_battle.h"
#include "support/drawn_frame.h"

namespace {

int fail(const std::string &message)
{
    return replay_fail("kest_drawn_replay", message);
}

int replay_film(const std::string &film_path, const std::string &digest_path, bool drawn, bool interface)
{
    game_setup setup;
    const std::string problem = open_film_file(film_path, &setup);
    if (!problem.empty()) return fail(problem);
    std::string failure;
    if (start_scripted_game(setup, &failure) != scripted_game_started)
        return fail("the film's game did not start: " + failure);
    game_trace trace;
    u32 frames_drawn = 0, bars_drawn = 0;
    if (drawn && !can_draw_world_frames()) return fail("--drawn needs a screen with an OpenGL context");
    const u32 film_length = get_recording_globals()->length;
    trace.after_frame = [&frames_drawn, &bars_drawn, drawn, interface, film_length] {
        // A film shows the results at its game's end and waits there; a local
        // game's film runs on through the game's closing ticks (a network
        // game's ends at its end). The viewer closes the results to see them too.
        if ((game_globals->flags & GAME_FLAG_PAUSED) && game_globals->game_time < film_length)
            close_statistics_dialog();
        if (!drawn) return;
        if (!interface) {
            if (draw_world_frame_as_the_shell_does()) frames_drawn++;
            return;
        }
        if (draw_world_and_interface_as_the_shell_does()) frames_drawn++;
        if (game_interface_bars_shown()) bars_drawn++;
    };
    {
        trace_scope scope(&trace);
        play_recording_to_end(true, 5, 0);
    }
    if (drawn && frames_drawn == 0) return fail("no frame drew the world");
    if (interface && bars_drawn == 0) return fail("no frame drew the bars");
    const u32 length = get_recording_globals()->length;
    if (game_globals->flags & GAME_FLAG_OUT_OF_SYNC) return fail("the replay fell out of sync");
    if (!write_digest_file(digest_path, ticks_before(trace, length))) return fail("the digests could not be written");
    end_scripted_game();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    register_game_hooks();
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string option = argc > 2 ? argv[2] : "";
    const bool interface = option == "--interface";
    const bool drawn = option == "--drawn" || interface;
    const int first_path = drawn ? 3 : 2;
    if (mode != "replay" || argc != first_path + 4) {
        std::fprintf(stderr,
            "usage: kest_drawn_replay replay [--drawn | --interface] <manifest> <game folder> <film in> <digests out>\n");
        return 2;
    }
    // Paths are taken before the start-up changes folders.
    std::error_code error;
    std::vector<std::string> paths;
    for (int i = first_path; i < argc; i++) paths.push_back(std::filesystem::absolute(argv[i], error).string());
    const std::string &manifest = paths[0], &folder = paths[1];
    std::filesystem::create_directories(folder, error);
    std::filesystem::current_path(folder, error);
    if (error) return fail("the game folder " + folder + " cannot be used");
    std::string failure;
    if (!prepare_demo_battle_folder(manifest, folder, &failure)) return fail(failure);
    return replay_film(paths[2], paths[3], drawn, interface);
}
