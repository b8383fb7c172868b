// GCC 12 sees uninitialised reads inside <regex> under the sanitizers that are not there.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/command_dispatcher.h"
#include "game/command_line.h"
#include "core/game_data.h"
#include "game/main.h"
#include "core/players.h"
#include "core/recording.h"
#include "game/shell.h"
#include "core/unit_orders.h"
#include "foundation/system.h"
#include "foundation/tag_file_formats.h"
#include "interface/game_preferences.h"
#include "platform/single_instance.h"
#include "platform/stop_signals.h"
#include "render/display_devices.h"
#include "render/screen.h"
#include "support/demo_data.h"
#include "support/program_runner.h"
#include "support/tick_digest.h"
#include "units/monsters.h"

namespace {

std::vector<unsigned char> file_bytes(const std::filesystem::path &path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

u32 big_u32(const std::vector<unsigned char> &bytes, std::size_t at)
{
    return u32(bytes[at]) << 24 | u32(bytes[at + 1]) << 16 | u32(bytes[at + 2]) << 8 | bytes[at + 3];
}

u16 big_u16(const std::vector<unsigned char> &bytes, std::size_t at)
{
    return u16(bytes[at] << 8 | bytes[at + 1]);
}

// What a walk over a film's blocks found.
struct film_walk {
    bool found = false;
    u32 length = 0;
    i32 blocks = 0;
    bool last_flag = false;
    bool reached_end = false;     // the last block ends where the file ends
    bool commands_fit = false;    // every block is whole commands, counted right, in time order
    u32 last_command_time = 0;
    std::map<u8, i32> commands;   // by type
};

// The one film in the folder's "recordings".
film_walk walk_film(const std::string &game_folder)
{
    film_walk walk;
    std::vector<std::filesystem::path> films;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(game_folder + "/recordings", ignored))
        films.push_back(entry.path());
    if (films.size() != 1) return walk;
    std::vector<unsigned char> bytes = file_bytes(films[0]);
    const std::size_t data = LOCAL_TAG_DATA_OFFSET;
    if (bytes.size() < data + RECORDING_HEADER_SIZE) return walk;
    walk.found = true;
    walk.length = big_u32(bytes, data + 8);
    std::size_t at = data + big_u32(bytes, data + 4);
    walk.commands_fit = true;
    u32 previous_time = 0;
    while (at + RECORDING_BLOCK_HEADER_SIZE <= bytes.size()) {
        u32 flags = big_u32(bytes, at);
        std::size_t end = at + RECORDING_BLOCK_HEADER_SIZE + big_u16(bytes, at + 4);
        i32 count = big_u16(bytes, at + 6);
        walk.blocks++;
        if (end > bytes.size()) {
            walk.commands_fit = false;
            break;
        }
        std::size_t command = at + RECORDING_BLOCK_HEADER_SIZE;
        for (; command + 8 <= end && count > 0; count--) {
            u16 size = big_u16(bytes, command);
            u32 time = big_u32(bytes, command + 4);
            if (size < 8 || time < previous_time) walk.commands_fit = false;
            if (size < 8) break;
            previous_time = walk.last_command_time = time;
            walk.commands[bytes[command + 2]]++;
            command += size;
        }
        if (command != end || count != 0) walk.commands_fit = false;
        at = end;
        if (flags & RECORDING_BLOCK_LAST) {
            walk.last_flag = true;
            break;
        }
    }
    walk.reached_end = walk.last_flag && at == bytes.size();
    return walk;
}

bool file_present(const std::string &path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

bool folder_has_files(const std::string &path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored) && !std::filesystem::is_empty(path, ignored);
}

// Nothing went wrong that the log or a sanitizer would tell.
void expect_clean_reports(const program_run_result &run)
{
    EXPECT_EQ(run.log.find("Error:"), std::string::npos) << run.log;
    EXPECT_FALSE(std::regex_search(run.log, std::regex("(halt|pause) in "))) << run.log;
    EXPECT_EQ(run.standard_error.find("Sanitizer"), std::string::npos) << run.standard_error;
    EXPECT_EQ(run.standard_error.find("runtime error"), std::string::npos) << run.standard_error;
}

program_run_options on_demo_data()
{
    program_run_options options;
    options.prepare = [](const std::string &folder) {
        std::string error;
        ASSERT_TRUE(write_demo_data(folder, &error)) << error;
    };
    return options;
}

std::string first_line(const std::string &text)
{
    std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

void expect_clean_end(const program_run_result &run, int status)
{
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, 0) << run.standard_error;
    EXPECT_EQ(run.exit_status, status) << run.standard_error;
}

} // namespace

TEST(program, runs_start_up_and_shut_down_and_leaves_its_log)
{
    program_run_result run = run_game({});
    expect_clean_end(run, 0);
    ASSERT_TRUE(run.log_present);

    std::string line = first_line(run.log);
    std::smatch fields;
    ASSERT_TRUE(std::regex_match(line, fields,
                                 std::regex(R"((\d{2})\.(\d{2})\.(\d{2,3}) (\d{2}):(\d{2}):(\d{2})  )"
                                            R"(Kest III running under Linux -{46}\n)")))
        << line;
    int month = std::stoi(fields[1]), day = std::stoi(fields[2]), years = std::stoi(fields[3]);
    EXPECT_TRUE(month >= 1 && month <= 12) << line;
    EXPECT_TRUE(day >= 1 && day <= 31) << line;
    EXPECT_GE(years, 100) << "years since 1900: " << line;
    EXPECT_LT(std::stoi(fields[4]), 24);
    EXPECT_LT(std::stoi(fields[5]), 60);
    EXPECT_LE(std::stoi(fields[6]), 60);
    // The log names the sound driver (the tests run on SDL's dummy one).
    EXPECT_NE(run.log.find("Sound driver: SDL audio driver 'dummy', 22050 Hz stereo"), std::string::npos) << run.log;
}

TEST(program, opens_the_offscreen_window_and_keeps_the_screen_preferences)
{
    program_run_options options;
    std::string preferences;
    options.inspect = [&preferences](const std::string &folder) {
        std::ifstream file(folder + "/preferences/screen preferences", std::ios::binary);
        preferences.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    program_run_result run = run_game(options);
    expect_clean_end(run, 0);
    EXPECT_TRUE(std::regex_search(run.log, std::regex("\nglVendor: [^\n]+\n"))) << run.log;
    EXPECT_TRUE(std::regex_search(run.log, std::regex("\nglRenderer: [^\n]+\n"))) << run.log;
    EXPECT_NE(run.log.find("\nRunning offscreen - 0 at 640 x 480, 32 bit\n"), std::string::npos) << run.log;
    // The tag's 64-byte header, then the record: flags 3, device 0, mode 0, gamma 256, brightness 256.
    const std::string record("\0\0\0\3\0\0\0\0\1\0\1\0", 12);
    ASSERT_EQ(preferences.size(), 64u + 12u);
    EXPECT_EQ(preferences.substr(64), record);
}

TEST(program, host_option_starts_and_ends_as_well)
{
    program_run_options options;
    options.arguments = {"-host", "-name", "Ann Lee"};
    program_run_result run = run_game(options);
    expect_clean_end(run, 0);
    EXPECT_TRUE(run.log_present);
}

TEST(program, without_its_data_it_says_where_it_looked_and_what_is_missing)
{
    enum class in_tags { nothing, broken_large_file, pipe_as_small_file };
    struct missing_case {
        std::vector<std::string> arguments;
        in_tags put;
        const char *missing;
    };
    const missing_case cases[] = {
        {{}, in_tags::nothing, "missing: small.tag, large.tag, small_localized.tag, large_localized.tag."},
        {{"-host"}, in_tags::nothing, "missing: small.tag, large.tag, small_localized.tag, large_localized.tag."},
        {{"-join", "10.0.0.1"}, in_tags::nothing,
            "missing: small.tag, large.tag, small_localized.tag, large_localized.tag."},
        {{}, in_tags::broken_large_file,
            "missing: small.tag, large.tag (unusable), small_localized.tag, large_localized.tag."},
        // A named pipe would block a reader that opens it for ever.
        {{}, in_tags::pipe_as_small_file,
            "missing: small.tag (unusable), large.tag, small_localized.tag, large_localized.tag."},
    };
    for (const missing_case &c : cases) {
        program_run_options options;
        options.arguments = c.arguments;
        options.timeout_seconds = 60;
        std::string folder;
        options.prepare = [&](const std::string &game_folder) {
            folder = game_folder;
            if (c.put == in_tags::broken_large_file) std::ofstream(game_folder + "/tags/large.tag") << "not a tag file";
            if (c.put == in_tags::pipe_as_small_file) ASSERT_EQ(mkfifo((game_folder + "/tags/small.tag").c_str(), 0600), 0);
        };
        program_run_result run = run_game(options);
        SCOPED_TRACE(run.standard_error);
        expect_clean_end(run, 0);
        const std::string looked = "Kest III found no game data: it looked in \"" + folder + "/tags\"";
        EXPECT_NE(run.standard_error.find(looked), std::string::npos);
        EXPECT_NE(run.standard_error.find(c.missing), std::string::npos);
        EXPECT_NE(run.log.find(looked), std::string::npos) << run.log;
        EXPECT_NE(run.log.find(c.missing), std::string::npos) << run.log;
    }
}

TEST(program, second_copy_shows_entry_21_and_exits_with_0)
{
    std::string runtime = make_temporary_folder("kest-runtime");
    ASSERT_FALSE(runtime.empty());
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // This test process is the first copy.
    ASSERT_EQ(acquire_single_instance_lock(), single_instance_acquired);
    program_run_options options;
    options.runtime_folder = runtime;
    program_run_result second = run_game(options);
    release_single_instance_lock();

    expect_clean_end(second, 0);
    EXPECT_NE(second.standard_error.find("Only one copy of Kest III can be running at a time!"), std::string::npos)
        << second.standard_error;
    EXPECT_FALSE(second.log_present) << "the second copy must not start the game";

    // With the first copy gone the same lock file lets the game run.
    program_run_result alone = run_game(options);
    expect_clean_end(alone, 0);
    EXPECT_TRUE(alone.log_present);
    EXPECT_EQ(alone.standard_error.find("Only one copy"), std::string::npos);

    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    remove_folder(runtime);
}

TEST(program, without_video_shows_entry_22_and_exits_with_1)
{
    program_run_options options;
    options.environment = {{"SDL_VIDEODRIVER", "no-such-driver"}};
    program_run_result run = run_game(options);
    expect_clean_end(run, 1);
    EXPECT_NE(run.standard_error.find("Kest III requires DirectX 6 or better to run."), std::string::npos)
        << run.standard_error;
    EXPECT_FALSE(run.log_present);
}

TEST(program, missing_game_folder_is_reported_not_crashed_on)
{
    program_run_options options;
    options.folder = game_folder_setup::missing;
    program_run_result run = run_game(options);
    expect_clean_end(run, 1);
    EXPECT_NE(run.standard_error.find("game folder"), std::string::npos) << run.standard_error;
    EXPECT_NE(run.standard_error.find("no longer exists"), std::string::npos) << run.standard_error;
}

TEST(program, an_unwritable_game_folder_gets_one_accurate_message)
{
    struct folder_case {
        const char *name;
        mode_t local_mode;     // of "local", where the marker goes
        int status;
        const char *message;   // the one about the folder
        const char *not_said;
    };
    const folder_case cases[] = {
        {"nothing can be written", 0555, 255, "couldn't create the file \"local\\kest3\"", "runs without"},
        {"only the marker's folder is writable", 0777, 0, "couldn't create its log \"kest_log.txt\" in the game folder",
            "couldn't create the file"},
    };
    for (const folder_case &c : cases) {
        SCOPED_TRACE(c.name);
        program_run_options options;
        options.folder = game_folder_setup::unwritable;
        options.prepare = [&c](const std::string &folder) {
            chmod(folder.c_str(), 0755);  // so that a test not run as root can make "local"
            mkdir((folder + "/local").c_str(), 0755);
            chmod((folder + "/local").c_str(), c.local_mode);
            chmod(folder.c_str(), 0555);
        };
        program_run_result run = run_game(options);
        expect_clean_end(run, c.status);
        EXPECT_FALSE(run.log_present);
        EXPECT_NE(run.standard_error.find(c.message), std::string::npos) << run.standard_error;
        EXPECT_EQ(run.standard_error.find(c.message), run.standard_error.rfind(c.message)) << run.standard_error;
        EXPECT_EQ(run.standard_error.find(c.not_said), std::string::npos) << run.standard_error;
        EXPECT_EQ(run.standard_error.find("not writable"), std::string::npos) << run.standard_error;
    }
}

TEST(probe, decision_follows_the_system_and_the_interfaces_found)
{
    struct probe_case {
        const char *name;
        directx_probe_facts facts;
        i16 entry;
    };
    const probe_case cases[] = {
        {"no library", {false, platform_other, 0.0f, false, false}, 22},
        {"no library whatever else", {false, platform_winnt, 4.0f, true, true}, 22},
        {"NT 4.0 needs only the second interface", {true, platform_winnt, 4.0f, true, false}, 0},
        {"NT 4.0 without it", {true, platform_winnt, 4.0f, false, true}, 24},
        {"NT 4.0 with neither", {true, platform_winnt, 4.0f, false, false}, 24},
        {"Windows 2000 needs the fourth", {true, platform_winnt, 5.0f, true, false}, 23},
        {"Windows 2000 with it", {true, platform_winnt, 5.0f, false, true}, 0},
        {"Windows 98 needs the fourth", {true, platform_win98, 4.1f, true, false}, 23},
        {"Windows 98 with it", {true, platform_win98, 4.1f, true, true}, 0},
        {"Linux with a context", {true, platform_other, 0.0f, true, true}, 0},
        {"Linux without one", {true, platform_other, 0.0f, false, false}, 23},
    };
    for (const probe_case &c : cases) EXPECT_EQ(directx_probe_refusal(c.facts), c.entry) << c.name;
}

TEST(command_line, arguments_join_into_the_text_the_parser_reads)
{
    struct line_case {
        std::vector<const char *> argv;
        const char *text;
        u16 flags;
    };
    const line_case cases[] = {
        {{"kest"}, "", 0x40},
        {{"kest", "-mesh", "50vo"}, "-mesh 50vo", 0x41},
        {{"kest", "-host", "-name", "Ann Lee"}, "-host -name \"Ann Lee\"", 0x42},
        {{"kest", "-join", "10.0.0.1", "-pass", "secret"}, "-join 10.0.0.1 -pass \"secret\"", 0x42},
        {{"kest", "-ten", "3"}, "-ten 3", 0x42},
        {{"kest", "-email", "\"a@b\""}, "-email \"a@b\"", 0x40},
    };
    for (const line_case &c : cases) {
        store_command_line(int(c.argv.size()), c.argv.data());
        EXPECT_STREQ(get_command_line(), c.text);
        shell_start();
        EXPECT_EQ(get_command_line_flags(), c.flags) << c.text;
    }
}

// ---------------------------------------------------------------- an orderly stop

namespace {

constexpr u32 TICKS_BEFORE_THE_STOP = 200;
constexpr i16 DIFFICULTY_CHANGED_IN_PLAY = 4;
constexpr const char *PLAYED_MARK = "played-enough";
constexpr const char *PLAYED_DIGESTS = "played.digests";

// How the player ends the game: a signal from outside, or an event the window
// system puts on the queue (the close button, the desktop's quit).
enum class stop_way { signal, window_close, desktop_quit };
stop_way child_stop_way = stop_way::signal;

void push_window_stop(stop_way way)
{
    SDL_Event event = {};
    if (way == stop_way::desktop_quit) {
        event.type = SDL_QUIT;
    } else {
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_CLOSE;
        event.window.windowID = 1;
    }
    SDL_PushEvent(&event);
}

// In the child: every fifth frame of the local game toggles an alliance, as a
// player's order would, and the difficulty changes in memory only (so that
// only the exit path can store it). Once enough is played the mark file tells
// the test to send its signal, or the window is closed from here.
// The first frame stops a unit, as a player's first order would.
void play_with_orders(const char *step, i32)
{
    static u32 frames = 0;
    static bool marked = false, first_order_given = false;
    if (std::strcmp(step, "update_game") != 0 || !game_globals || game_globals->game_kind != game_kind_local) return;
    for (i16 i = 0; !first_order_given && i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster || monster->team != local_team_index) continue;
        issue_general_order_command(ORDER_ISSUER_QUEUE, general_order_stop, 1, &i);
        first_order_given = true;
    }
    if (++frames % 5 == 0) {
        alliance_command_data field = {};
        field.team_a = local_team_index;
        field.team_b = 1;
        issue_alliance_command(-1, &field);
    }
    if (game_preferences *preferences = get_game_preferences()) preferences->difficulty = DIFFICULTY_CHANGED_IN_PLAY;
    if (!marked && game_globals->game_time >= TICKS_BEFORE_THE_STOP) {
        marked = true;
        if (std::FILE *mark = std::fopen(PLAYED_MARK, "w")) std::fclose(mark);
        if (child_stop_way != stop_way::signal) push_window_stop(child_stop_way);
    }
}

// The played game's digest of every tick, written once the game's own exit
// handlers have finished the film.
game_trace played_trace;
void write_played_digests()
{
    write_digest_file(PLAYED_DIGESTS, played_trace.ticks);
}

// The film's bytes as the recording wrote them, without the local tag's header.
bool copy_film(const std::string &game_folder, const std::string &to)
{
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(game_folder + "/recordings", ignored)) {
        std::vector<unsigned char> bytes = file_bytes(entry.path());
        if (bytes.size() <= LOCAL_TAG_DATA_OFFSET) return false;
        std::ofstream out(to, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data() + LOCAL_TAG_DATA_OFFSET),
            std::streamsize(bytes.size() - LOCAL_TAG_DATA_OFFSET));
        return bool(out);
    }
    return false;
}

} // namespace

// However the player stops the game, it ends as the game menu's quit does: the
// film is whole and replays, in another process, tick for tick to the same
// end; the preferences changed in play are saved; the marker is gone.
TEST(orderly_stop, a_signal_or_a_closed_window_in_a_local_game_ends_it_through_the_exit_path)
{
    struct stop_case {
        const char *name;
        stop_way way;
        int signal_number;
        const char *log_line;
    };
    const stop_case cases[] = {
        {"Ctrl-C", stop_way::signal, SIGINT, "Quitting on SIGINT"},
        {"SIGTERM", stop_way::signal, SIGTERM, "Quitting on SIGTERM"},
        {"a closed terminal", stop_way::signal, SIGHUP, "Quitting on SIGHUP"},
        {"the window's close button", stop_way::window_close, 0, "the window was closed"},
        {"the desktop's quit", stop_way::desktop_quit, 0, "the window was closed"},
    };
    const std::string replay_program = std::string(KEST_TOOLS_DIR) + "/kest_replay";
    const std::string manifest = std::string(KEST_SOURCE_DIR) + "/content/demo.kit";
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.name);
        program_run_options options = on_demo_data();
        const stop_way way = c.way;
        // The Ashford mission: the demo valley's first-order lesson watches this
        // machine's input, which no film holds, so only Ashford replays whole.
        options.child_main = [way] {
            const char *argv[] = {"kest", "-mesh", "ashf"};
            child_stop_way = way;
            shell_trace = play_with_orders;
            // Taken before each tick, as the replay takes them.
            new trace_scope(&played_trace);
            std::atexit(write_played_digests);
            WinMain(3, const_cast<char **>(argv));
        };
        options.stop_signal = c.signal_number;
        options.ready_to_stop = [](const std::string &folder) { return file_present(folder + "/" + PLAYED_MARK); };
        film_walk film;
        bool marker_left = true;
        std::vector<unsigned char> preferences;
        const std::string kept = make_temporary_folder("kest-stopped-film");
        bool film_copied = false;
        options.inspect = [&](const std::string &folder) {
            film = walk_film(folder);
            marker_left = file_present(folder + "/local/kest3");
            preferences = file_bytes(folder + "/preferences/game");
            film_copied = copy_film(folder, kept + "/film");
            std::error_code ignored;
            std::filesystem::copy_file(folder + "/" + PLAYED_DIGESTS, kept + "/played.digests", ignored);
        };
        program_run_result run = run_game(options);
        expect_clean_end(run, 0);
        EXPECT_EQ(run.stop_sent, c.signal_number != 0);
        expect_clean_reports(run);
        EXPECT_NE(run.log.find(c.log_line), std::string::npos) << run.log;

        ASSERT_TRUE(film.found);
        EXPECT_GE(film.length, TICKS_BEFORE_THE_STOP);
        EXPECT_TRUE(film.last_flag);
        EXPECT_TRUE(film.reached_end);
        EXPECT_TRUE(film.commands_fit);
        EXPECT_GT(film.blocks, 0);
        EXPECT_GE(film.commands[alliance_command], 10);
        // Orders given in the last frames were stamped for a few ticks ahead.
        EXPECT_LE(film.last_command_time, film.length + 30);
        EXPECT_GE(film.commands[sync_check_command], 1);

        EXPECT_FALSE(marker_left);
        ASSERT_EQ(preferences.size(), LOCAL_TAG_DATA_OFFSET + sizeof(game_preferences));
        EXPECT_EQ(i16(big_u16(preferences, LOCAL_TAG_DATA_OFFSET + 4)), DIFFICULTY_CHANGED_IN_PLAY);

        // The film replays, headless in a process of its own, as the game that was played.
        ASSERT_TRUE(film_copied);
        const std::string command = "'" + replay_program + "' replay '" + manifest + "' '" + kept + "/replay' '" +
                                    kept + "/film' '" + kept + "/replayed.digests' > '" + kept + "/replay.log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << kept;
        game_trace played;
        played.ticks = read_digest_file(kept + "/played.digests");
        const std::vector<tick_digest> replayed = read_digest_file(kept + "/replayed.digests");
        EXPECT_GE(played.ticks.size(), TICKS_BEFORE_THE_STOP);
        EXPECT_EQ(first_difference(ticks_before(played, film.length), replayed), "");
        if (!HasFailure()) remove_folder(kept);
    }
}

// ---------------------------------------------------------------- a chosen resolution

namespace {

constexpr const char *MODE_APPLIED_MARK = "mode-applied";
bool quit_by_the_menu = false;

// In the child, once the main menu opens: store 1024 x 768 as the display
// page's Apply does, then leave by the menu's Quit or wait for the signal.
void apply_a_larger_mode(const char *step, i32)
{
    static bool applied = false;
    if (applied || std::strcmp(step, "open_main_menu") != 0) return;
    applied = true;
    screen_preference_data preferences = {};
    load_screen_preferences(&preferences);
    display_device *device = get_display_device(preferences.device);
    for (i16 mode = 0; device && mode < device->mode_count; mode++) {
        const display_mode *entry = get_display_mode_entry(preferences.device, mode);
        if (entry && entry->width == 1024 && entry->height == 768 && display_mode_is_usable(preferences.device, mode)) {
            preferences.mode = mode;
            break;
        }
    }
    save_screen_preferences(&preferences);
    if (std::FILE *mark = std::fopen(MODE_APPLIED_MARK, "w")) {
        std::fprintf(mark, "%d %d\n", preferences.device, preferences.mode);
        std::fclose(mark);
    }
    if (quit_by_the_menu) main_menu_click(MAIN_MENU_ITEM_COUNT);
}

} // namespace

// The mode applied on the display page is the one the next start opens in,
// however the game is left.
TEST(screen_preferences, a_mode_applied_in_play_survives_the_quit)
{
    struct quit_case {
        const char *name;
        bool by_menu;
        int signal_number;
    };
    const quit_case cases[] = {
        {"the menu's Quit", true, 0},
        {"SIGTERM", false, SIGTERM},
    };
    for (const quit_case &c : cases) {
        SCOPED_TRACE(c.name);
        program_run_options options = on_demo_data();
        const bool by_menu = c.by_menu;
        options.child_main = [by_menu] {
            const char *argv[] = {"kest"};
            quit_by_the_menu = by_menu;
            shell_trace = apply_a_larger_mode;
            WinMain(1, const_cast<char **>(argv));
        };
        options.stop_signal = c.signal_number;
        options.ready_to_stop = [](const std::string &folder) {
            return file_present(folder + "/" + MODE_APPLIED_MARK);
        };
        options.stop_delay_ms = 500;
        int applied_device = -1, applied_mode = -1;
        std::vector<unsigned char> record;
        options.inspect = [&](const std::string &folder) {
            if (std::FILE *mark = std::fopen((folder + "/" + MODE_APPLIED_MARK).c_str(), "r")) {
                if (std::fscanf(mark, "%d %d", &applied_device, &applied_mode) != 2) applied_mode = -1;
                std::fclose(mark);
            }
            record = file_bytes(folder + "/preferences/screen preferences");
        };
        program_run_result run = run_game(options);
        expect_clean_end(run, 0);
        expect_clean_reports(run);
        // The offscreen display offers 1024 x 768 above 640 x 480, so the mode moved.
        ASSERT_GT(applied_mode, 0) << run.log;
        ASSERT_EQ(record.size(), LOCAL_TAG_DATA_OFFSET + sizeof(screen_preference_data));
        EXPECT_EQ(i16(big_u16(record, LOCAL_TAG_DATA_OFFSET + 4)), applied_device);
        EXPECT_EQ(i16(big_u16(record, LOCAL_TAG_DATA_OFFSET + 6)), applied_mode);
    }
}

// ---------------------------------------------------------------- the play path

namespace {

constexpr const char *SYNC_CHECK_RECORDED_MARK = "sync-check-recorded";

// In the child: leaves a mark in the game folder once the film holds a sync
// check that the game has played past. A command is recorded for a tick a
// little ahead, so the first is behind the clock by the time the next one
// (170 ticks on) is recorded.
void mark_a_sync_check_played_past(const void *command, bool replayed)
{
    static int sync_checks = 0;
    if (replayed || get_command_type(command) != sync_check_command || ++sync_checks != 2) return;
    if (std::FILE *mark = std::fopen(SYNC_CHECK_RECORDED_MARK, "w")) std::fclose(mark);
}

} // namespace

// scripts/play with no arguments, with the demo valley and with the Ashford
// battle: each runs until it is stopped (Ctrl-C, or a SIGTERM as a session's
// end sends it) and a game leaves a complete film.
TEST(play_path, the_game_runs_on_the_demo_data_until_ctrl_c_or_sigterm)
{
    struct play_case {
        const char *name;
        std::vector<std::string> arguments;
        const char *ready_path;  // in the game folder: the game has got this far
        bool film;
        int stop_signal;
        const char *stop_line;
    };
    const play_case cases[] = {
        {"main menu", {}, "preferences/game", false, SIGINT, "Quitting on SIGINT"},
        {"a game on the demo map", {"-mesh", "50vo"}, SYNC_CHECK_RECORDED_MARK, true, SIGINT, "Quitting on SIGINT"},
        {"the Ashford battle", {"-mesh", "ashf"}, SYNC_CHECK_RECORDED_MARK, true, SIGTERM, "Quitting on SIGTERM"},
    };
    for (const play_case &c : cases) {
        SCOPED_TRACE(c.name);
        program_run_options options = on_demo_data();
        options.arguments = c.arguments;
        options.stop_signal = c.stop_signal;
        std::string ready_path = c.ready_path;
        if (c.film) {
            // The game itself, run in the child as the program's main runs it,
            // so that it can say when its film holds a sync check: the film is
            // buffered, and the game's pace on a loaded machine is anyone's guess.
            std::vector<std::string> arguments = c.arguments;
            options.child_main = [arguments] {
                std::vector<char *> argv = {const_cast<char *>("kest")};
                for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
                recording_command_trace = mark_a_sync_check_played_past;
                WinMain(int(argv.size()), argv.data());
            };
        }
        // The film's mark, or else a file or folder with something in it.
        const bool marked = c.film;
        options.ready_to_stop = [ready_path, marked](const std::string &folder) {
            return marked ? file_present(folder + "/" + ready_path) : folder_has_files(folder + "/" + ready_path);
        };
        options.stop_delay_ms = c.film ? 0 : 1500;
        film_walk film;
        bool marker_left = true;
        options.inspect = [&](const std::string &folder) {
            film = walk_film(folder);
            marker_left = file_present(folder + "/local/kest3");
        };
        program_run_result run = run_game(options);
        expect_clean_end(run, 0);
        EXPECT_TRUE(run.stop_sent);
        ASSERT_TRUE(run.log_present);
        expect_clean_reports(run);
        EXPECT_NE(run.log.find(c.stop_line), std::string::npos) << run.log;
        EXPECT_FALSE(marker_left);
        EXPECT_EQ(film.found, c.film);
        if (!c.film) continue;
        EXPECT_GT(film.length, 170u);
        EXPECT_TRUE(film.last_flag);
        EXPECT_TRUE(film.reached_end);
        EXPECT_TRUE(film.commands_fit);
        EXPECT_GE(film.commands[sync_check_command], 1);
    }
}
