/*
 * Starts the game, or a function the test supplies, in a forked child and gathers its exit, output
 * and log into one result. run_game makes the temporary folders, builds the argument and
 * environment arrays, forks, polls the child until it ends or the deadline passes, then reads the
 * files back before the folders go. Output is captured in a folder apart from the game's, so a
 * missing or unwritable game folder does not disturb it. A runtime_folder given by the caller is
 * left in place, so several runs can share it.
 */
#include "support/program_runner.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

bool test_process_is_a_child = false;

extern char **environ;

namespace {

constexpr uid_t UNPRIVILEGED_ID = 65534;

std::string read_file(const std::string &path, bool *present = nullptr)
{
    std::ifstream stream(path, std::ios::binary);
    // Lets a caller tell an empty file (true with "") from one that cannot be opened (false with
    // "").
    if (present) *present = bool(stream);
    if (!stream) return {};
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::vector<std::string> child_environment(const program_run_options &options, const std::string &runtime)
{
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry; entry++) {
        std::string text = *entry;
        std::size_t equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["SDL_VIDEODRIVER"] = "offscreen";
    variables["SDL_AUDIODRIVER"] = "dummy";
    variables["XDG_RUNTIME_DIR"] = runtime;
    // The system's OpenGL libraries keep blocks to the end; the game's own leaks are not judged here.
    if (!variables.count("ASAN_OPTIONS")) variables["ASAN_OPTIONS"] = "detect_leaks=0";
    // Goes last so that a test's own setting replaces an inherited value or a default above.
    for (const auto &setting : options.environment) variables[setting.first] = setting.second;
    std::vector<std::string> result;
    for (const auto &variable : variables) result.push_back(variable.first + "=" + variable.second);
    return result;
}

} // namespace

std::string make_temporary_folder(const char *prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return {};
    return buffer.data();
}

void remove_folder(const std::string &path)
{
    if (path.empty()) return;
    std::error_code ignored;
    // A folder left at mode 0555 would refuse an ordinary user the deletion of its entries, so the
    // owner's rights come back first.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

program_run_result run_game(const program_run_options &options)
{
    program_run_result result;
    std::string folder = make_temporary_folder("kest-game");
    std::string capture = make_temporary_folder("kest-capture");
    std::string runtime = options.runtime_folder.empty() ? make_temporary_folder("kest-runtime") : options.runtime_folder;
    if (folder.empty() || capture.empty() || runtime.empty()) return result;

    if (options.folder == game_folder_setup::normal) {
        for (const char *sub : {"tags", "local", "plugins", "patches"}) std::filesystem::create_directory(folder + "/" + sub);
    }
    if (options.folder == game_folder_setup::unwritable) chmod(folder.c_str(), 0555);
    bool drop_privileges = options.folder == game_folder_setup::unwritable && getuid() == 0;
    if (options.prepare) options.prepare(folder);

    std::vector<std::string> arguments = {KEST_BINARY};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char *> argv;
    // These pointers reach into the strings of arguments, which must neither grow nor go away
    // before execve.
    for (auto &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(options, runtime);
    std::vector<char *> envp;
    for (auto &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string out_path = capture + "/stdout", err_path = capture + "/stderr";

    pid_t child = fork();
    if (child < 0) return result;
    if (child == 0) {
        test_process_is_a_child = true;
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit status 126 means that the setup failed, 127 that execve failed and 125 that
        // child_main returned. _exit skips the exit handlers and the buffered output copied from
        // the test program.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(folder.c_str()) != 0) _exit(126);
        // rmdir takes only an empty folder, so a prepare that leaves files there ends this setup
        // with 126.
        if (options.folder == game_folder_setup::missing && rmdir(folder.c_str()) != 0) _exit(126);
        // The group goes first, since a process that has given up root can no longer change it.
        // The capture files are already open by now, as mkdtemp's folder admits only its owner.
        if (drop_privileges && (setgid(UNPRIVILEGED_ID) != 0 || setuid(UNPRIVILEGED_ID) != 0)) _exit(126);
        // A test run from a background job inherits ignored stop signals; the game must see them.
        for (int number : {SIGINT, SIGTERM, SIGHUP}) std::signal(number, SIG_DFL);
        if (options.child_main) {
            for (const std::string &entry : environment) {
                std::size_t equals = entry.find('=');
                setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
            }
            options.child_main();
            _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    result.started = true;

    auto started = std::chrono::steady_clock::now();
    bool ready = !options.ready_to_stop;
    auto ready_since = started;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0) {
            result.started = false;
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (options.stop_signal && !result.stop_sent) {
            if (!ready && options.ready_to_stop(folder)) {
                ready = true;
                ready_since = now;
            }
            // If ready_to_stop is first seen to hold at 1000 ms and the delay is 200, the signal
            // goes out at the first poll from 1200 ms on.
            if (ready && now - ready_since >= std::chrono::milliseconds(options.stop_delay_ms)) {
                kill(child, options.stop_signal);
                result.stop_sent = true;
            }
        }
        // Also ends a child that ignores the stop signal. The waitpid here blocks, so the child is
        // reaped and status is set before it is decoded below.
        if (now > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by SIGKILL keeps exit_status at -1 and gets signal 9.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);

    result.standard_output = read_file(out_path);
    result.standard_error = read_file(err_path);
    result.log = read_file(folder + "/kest_log.txt", &result.log_present);
    if (options.inspect) options.inspect(folder);

    remove_folder(folder);
    remove_folder(capture);
    if (options.runtime_folder.empty()) remove_folder(runtime);
    return result;
}
