// Writes the per-tick digest stream of the demo battle's film, so that two
// builds of the game (two compilers, two sets of flags) can be compared tick
// for tick: lock-step play between players' different builds needs the same
// game from the same film.
//
//   kest_replay record [--valley] <manifest> <game folder> <tick limit> <film out> <digests out>
//   kest_replay replay [--drawn | --interface] <manifest> <game folder> <film in> <digests out>
//
// With --valley the game recorded is the demo valley played as a scenario,
// whose script waits for the player's first order, in place of the battle.
//
// With --drawn the replay draws the world after each update, as a player's
// game does, into the offscreen screen (SDL_VIDEODRIVER=offscreen): drawing
// must not change the game, so the digests are those of the headless replay.
// --interface draws the bars, the overhead map, the console and the dialogs
// over each world frame too.
//
// The game folder is made and the demo data set built into it from the
// manifest (content/demo.kit). A recording plays until the mission ends or
// the tick limit comes, and says on its standard output which came first:
// "ended at tick <t>, team <w> won" or "stopped at tick <t>". Exit status 0
// on success, 1 with a message.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/demo_battle.h"
#include "game/game_hooks.h"
#include "interface/game_interface.h"
#include "support/drawn_frame.h"

namespace {

int fail(const std::string &message)
{
    std::fprintf(stderr, "kest_replay: %s\n", message.c_str());
    return 1;
}

bool write_file(const std::string &path, const void *data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char *>(data), std::streamsize(size));
    return bool(out);
}

int record(bool valley, u32 limit, const std::string &film_path, const std::string &digest_path)
{
    std::string failure;
    if (start_scripted_game(valley ? demo_valley_scenario_setup() : demo_battle_setup(), &failure) !=
        scripted_game_started)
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
    if (!write_file(film_path, film.data(), film.size()) || !write_digest_file(digest_path, ticks_before(trace, length)))
        return fail("the film or the digests could not be written");
    end_scripted_game();
    return 0;
}

int replay_film(const std::string &film_path, const std::string &digest_path, bool drawn, bool interface)
{
    std::ifstream in(film_path, std::ios::binary);
    std::vector<u8> film((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (film.size() <= RECORDING_HEADER_SIZE) return fail("no film at " + film_path);
    tag_handle handle = create_local_tag('reco', "film to compare", RECORDING_VERSION);
    tag_info info;
    if (handle == NONE || !tag_file_write(&handle, 0, u32(film.size()), film.data()) || !get_tag_info(handle, &info))
        return fail("the film could not be written into the game folder");
    game_setup setup;
    if (!open_recording(info.subgroup_tag, &setup, true)) return fail("the film does not open");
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
    // The replays keep the game's hooks for now: their digests are those of the game.
    register_game_hooks();
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string option = argc > 2 ? argv[2] : "";
    const bool interface = mode == "replay" && option == "--interface";
    const bool drawn = (mode == "replay" && option == "--drawn") || interface;
    const bool valley = mode == "record" && option == "--valley";
    const int first_path = drawn || valley ? 3 : 2;
    const bool recording = mode == "record" && argc == first_path + 5;
    if (!recording && !(mode == "replay" && argc == first_path + 4)) {
        std::fprintf(stderr,
            "usage: kest_replay record [--valley] <manifest> <game folder> <tick limit> <film out> <digests out>\n"
            "       kest_replay replay [--drawn | --interface] <manifest> <game folder> <film in> <digests out>\n");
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
    if (recording) {
        const u32 ticks = u32(std::strtoul(argv[first_path + 2], nullptr, 10));
        if (ticks == 0) return fail("the tick limit must be a positive number");
        return record(valley, ticks, paths[3], paths[4]);
    }
    return replay_film(paths[2], paths[3], drawn, interface);
}
