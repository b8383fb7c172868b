// Runs the built game (KEST_BINARY) as a child process in a temporary game
// folder under the offscreen video driver, and collects what it left.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Set in a child forked to run the game: its exit is the child's own end,
// not the test program ending before its tests are done.
extern bool test_process_is_a_child;

enum class game_folder_setup {
    normal,      // a fresh folder with "tags", "local", "plugins" and "patches"
    missing,     // the folder is removed after the child has entered it
    unwritable,  // mode 0555; a root test drops the child to an unprivileged user
};

struct program_run_options {
    std::vector<std::string> arguments;
    // Extra or changed environment variables for the child.
    std::vector<std::pair<std::string, std::string>> environment;
    game_folder_setup folder = game_folder_setup::normal;
    // Where the single-instance lock lives ($XDG_RUNTIME_DIR); a private
    // temporary folder when empty, so runs never meet a real game's lock.
    std::string runtime_folder;
    int timeout_seconds = 120;
    // Called with the game folder before the child starts (to put files there).
    std::function<void(const std::string &folder)> prepare;
    // When set, the child runs this in a fork of the test program (in the game
    // folder, with the environment below) instead of the game's executable; it
    // must end the process itself.
    std::function<void()> child_main;
    // Sent once, stop_delay_ms after ready_to_stop (polled with the game
    // folder) first holds; with no ready_to_stop, stop_delay_ms after the start.
    int stop_signal = 0;
    std::function<bool(const std::string &folder)> ready_to_stop;
    int stop_delay_ms = 0;
    // Called with the game folder once the child has ended, before it is removed.
    std::function<void(const std::string &folder)> inspect;
};

struct program_run_result {
    bool started = false;
    bool timed_out = false;
    int exit_status = -1;  // valid when the child exited
    int signal = 0;        // the signal that ended it, 0 when it exited
    std::string standard_output;
    std::string standard_error;
    std::string log;       // "kest_log.txt" of the game folder, "" when absent
    bool log_present = false;
    bool stop_sent = false;
};

program_run_result run_game(const program_run_options &options);

// A fresh temporary folder (removed by remove_folder).
std::string make_temporary_folder(const char *prefix);
void remove_folder(const std::string &path);
