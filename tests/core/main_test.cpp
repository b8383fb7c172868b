// GCC 12 sees uninitialised reads inside <regex> under the sanitizers that are not there.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/main.h"
#include "foundation/system.h"
#include "platform/single_instance.h"
#include "support/program_runner.h"

namespace {

// The newline stays in the result, because the log test's pattern asks for one at the end of the
// line. Text without a newline comes back whole and so fails that match.
std::string first_line(const std::string &text)
{
    std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

// A failed ASSERT_TRUE inside a helper returns from the helper alone, so a caller's own checks
// still run after a program that did not start. The other three are EXPECTs, so that a time-out, a
// signal and a wrong exit status can all show up in one run.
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
    // The match results point into the string that was matched, so line has to be a named variable
    // that lives as long as fields.
    std::smatch fields;
    // regex_match wants the whole line: date, time, two spaces, the message, 46 hyphens and the
    // newline. Anything before or after these fails the test.
    ASSERT_TRUE(std::regex_match(line, fields,
                                 std::regex(R"((\d{2})\.(\d{2})\.(\d{2,3}) (\d{2}):(\d{2}):(\d{2})  )"
                                            R"(Kest III running under Linux -{46}\n)")))
        << line;
    int month = std::stoi(fields[1]), day = std::stoi(fields[2]), years = std::stoi(fields[3]);
    EXPECT_TRUE(month >= 1 && month <= 12) << line;
    EXPECT_TRUE(day >= 1 && day <= 31) << line;
    // The pattern lets a two-digit year through, but this check does not. The year is counted from
    // 1900, so 2024 is written as 124.
    EXPECT_GE(years, 100) << "years since 1900: " << line;
    EXPECT_LT(std::stoi(fields[4]), 24);
    EXPECT_LT(std::stoi(fields[5]), 60);
    // Seconds may reach 60, as the C library's broken-down time allows for a leap second.
    EXPECT_LE(std::stoi(fields[6]), 60);
}

TEST(program, opens_the_offscreen_window_and_keeps_the_screen_preferences)
{
    program_run_options options;
    std::string preferences;
    // The lambda writes through a reference, so preferences must outlive run_game. If the file
    // cannot be opened the string stays empty and the size check below ends the test.
    options.inspect = [&preferences](const std::string &folder) {
        std::ifstream file(folder + "/preferences/screen preferences", std::ios::binary);
        preferences.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    program_run_result run = run_game(options);
    expect_clean_end(run, 0);
    // The leading newline means the entry starts a line of its own, and [^\n]+ refuses an empty
    // vendor name.
    EXPECT_TRUE(std::regex_search(run.log, std::regex("\nglVendor: [^\n]+\n"))) << run.log;
    EXPECT_TRUE(std::regex_search(run.log, std::regex("\nglRenderer: [^\n]+\n"))) << run.log;
    EXPECT_NE(run.log.find("\nRunning offscreen - 0 at 640 x 480, 32 bit\n"), std::string::npos) << run.log;
    // The tag's 64-byte header, then the record: flags 3, device 0, mode 0, gamma 256, brightness 192.
    const std::string record("\0\0\0\3\0\0\0\0\1\0\0\xC0", 12);
    // This must be an ASSERT, since substr(64) throws on a string shorter than 64 bytes.
    ASSERT_EQ(preferences.size(), 64u + 12u);
    // Numbers are stored high byte first: 00 00 00 03 is the flags, 01 00 is gamma 256 and 00 C0
    // is brightness 192. The expected string is built with an explicit length, because it begins
    // with a zero byte.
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

TEST(program, second_copy_shows_entry_21_and_exits_with_0)
{
    std::string runtime = make_temporary_folder("kest-runtime");
    ASSERT_FALSE(runtime.empty());
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before setenv, which may make the pointer from getenv stale. Afterwards
    // old only tells whether the variable was set at all, so that the end can choose between
    // restoring it and unsetting it.
    std::string saved = old ? old : "";
    // The variable changes before the lock is taken, and the child is given the same folder, so
    // that both copies meet at one lock.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // This test process is the first copy.
    ASSERT_EQ(acquire_single_instance_lock(), single_instance_acquired);
    program_run_options options;
    options.runtime_folder = runtime;
    program_run_result second = run_game(options);
    // The lock is given up only after the second copy has ended, and before the last run, which
    // needs it free.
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
    // SDL takes its video driver from this variable, so a name it does not know makes video
    // start-up fail on a machine with a working display too.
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
    // The message is checked in two pieces, which leaves the text between them free.
    EXPECT_NE(run.standard_error.find("game folder"), std::string::npos) << run.standard_error;
    EXPECT_NE(run.standard_error.find("no longer exists"), std::string::npos) << run.standard_error;
}

TEST(program, unwritable_game_folder_is_reported_not_crashed_on)
{
    program_run_options options;
    options.folder = game_folder_setup::unwritable;
    program_run_result run = run_game(options);
    // Later start-up steps may refuse a folder they cannot write to; what counts
    // here is the message and an orderly end.
    ASSERT_TRUE(run.started);
    // These are the checks of expect_clean_end without the exit status, which this case leaves
    // open.
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, 0) << run.standard_error;
    EXPECT_NE(run.standard_error.find("is not writable"), std::string::npos) << run.standard_error;
    EXPECT_FALSE(run.log_present);
}

TEST(probe, decision_follows_the_system_and_the_interfaces_found)
{
    // The facts are, in order: library found, platform, system version, second interface found,
    // fourth interface found. Entry 0 lets the game run. With the second interface alone, version
    // 4.0 of NT gives 0 but 5.0 gives 23.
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
    // Bit 0x40 is set in every row; -mesh adds 0x01, and -host, -join or -ten adds 0x02. The value
    // after -pass gets quotes though it has no space, and a value that already has quotes gets no
    // second pair.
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
        // No null pointer follows the last argument in the vector, so the count alone marks the
        // end.
        store_command_line(int(c.argv.size()), c.argv.data());
        EXPECT_STREQ(get_command_line(), c.text);
        // The flags come from the stored text, so this call belongs between storing and reading
        // them. The last row expects 0x40 right after a row with 0x42, so flags must not carry
        // over from one line to the next.
        shell_start();
        EXPECT_EQ(get_command_line_flags(), c.flags) << c.text;
    }
}
