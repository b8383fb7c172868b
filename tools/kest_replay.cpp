// Writes the per-tick digest stream of the demo battle's film, so that two
// builds of the game (two compilers, two sets of flags) can be compared tick
// for tick: lock-step play between players' different builds needs the same
// game from the same film.
//
//   kest_replay record [--valley] <manifest> <game folder> <tick limit> <film out> <digests out>
//   kest_replay replay <manifest> <game folder> <film in> <digests out>
//
// With --valley the game recorded is the demo valley played as a scenario,
// whose script waits for the player's first order, in place of the battle.
//
// It runs the simulation alone (core/simulation_lifecycle): no screen,
// interface, sound or network stands behind the simulation's hooks, and the
// game is the one a player's program plays from the same film.
// kest_drawn_replay replays a film drawn.
//
// The game folder is made and the demo data set built into it from the
// manifest (content/demo.kit). A recording plays until the mission ends or
// the tick limit comes, and says on its standard output which came first:
// "ended at tick <t>, team <w> won" or "stopped at tick <t>". Exit status 0
// on success, 1 with a message.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "replay/films.h"
#include "support/demo_battle_play.h"

namespace {

int fail(const std::string &message)
{
    return replay_fail("kest_replay", message);
}

int record(bool valley, u32 limit, const std::string &film_path, const std::string &digest_path)
{
    std::string failure;
    if (start_game_alone(valley ? demo_valley_scenario_setup() : demo_battle_setup(), &failure) != scripted_game_started)
        return fail("the game did not start: " + failure);
    game_trace trace;
    {
        trace_scope scope(&trace);
        size_t next_order = 0;
        play_demo_battle(limit, 5, &next_order, valley ? demo_valley_orders() : demo_battle_orders());
    }
    const u32 length = game_globals->game_time;
    if (game_globals->flags & GAME_FLAG_ENDED)
        std::printf("ended at tick %u, team %u won\n", unsigned(length), unsigned(game_globals->winning_team));
    else
        std::printf("stopped at tick %u\n", unsigned(length));
    stop_recording();
    std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
    if (film.empty()) return fail("the battle left no film");
    if (!write_whole_file(film_path, film.data(), film.size()) ||
        !write_digest_file(digest_path, ticks_before(trace, length)))
        return fail("the film or the digests could not be written");
    end_game_alone();
    return 0;
}

int replay_film(const std::string &film_path, const std::string &digest_path)
{
    game_setup setup;
    const std::string problem = open_film_file(film_path, &setup);
    if (!problem.empty()) return fail(problem);
    std::string failure;
    if (start_game_alone(setup, &failure) != scripted_game_started)
        return fail("the film's game did not start: " + failure);
    game_trace trace;
    {
        trace_scope scope(&trace);
        play_recording_to_end(true, 5, 0);
    }
    const u32 length = get_recording_globals()->length;
    if (game_globals->flags & GAME_FLAG_OUT_OF_SYNC) return fail("the replay fell out of sync");
    if (!write_digest_file(digest_path, ticks_before(trace, length))) return fail("the digests could not be written");
    end_game_alone();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // No presentation stands behind the simulation's hooks: only those that
    // answer from the simulation's own data are filled (the sounds' lengths
    // and sources); every other call upward is an empty one, as on a machine
    // with no screen, sound or network.
    set_simulation_hooks(simulation_alone_hooks());
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string option = argc > 2 ? argv[2] : "";
    if (mode == "replay" && (option == "--drawn" || option == "--interface")) {
        std::fprintf(stderr, "kest_replay: a drawn replay is kest_drawn_replay's\n");
        return 2;
    }
    const bool valley = mode == "record" && option == "--valley";
    const int first_path = valley ? 3 : 2;
    const bool recording = mode == "record" && argc == first_path + 5;
    if (!recording && !(mode == "replay" && argc == first_path + 4)) {
        std::fprintf(stderr,
            "usage: kest_replay record [--valley] <manifest> <game folder> <tick limit> <film out> <digests out>\n"
            "       kest_replay replay <manifest> <game folder> <film in> <digests out>\n");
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
    if (!prepare_demo_battle_folder_alone(manifest, folder, &failure)) return fail(failure);
    if (recording) {
        const u32 ticks = u32(std::strtoul(argv[first_path + 2], nullptr, 10));
        if (ticks == 0) return fail("the tick limit must be a positive number");
        return record(valley, ticks, paths[3], paths[4]);
    }
    return replay_film(paths[2], paths[3]);
}
