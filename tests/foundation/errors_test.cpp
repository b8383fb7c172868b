/*
 * Checks how reports set the pending error kind and what text they leave in kest_log.txt. The
 * fixture moves the process into a folder of its own and opens the log there, because the log is
 * read back by a relative name. A test makes its reports, then compares the log after the stamped
 * first line. The pending kind is shared by the whole process: a report sets it, while
 * handle_error, clear_error and a fresh initialize_error_log reset it. Kinds that end the program
 * are reported in child processes, and the parent reads the log the child leaves behind.
 */
#include "foundation/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A missing file and an empty one both give an empty string: inserting a buffer without characters
// only sets failbit on the string stream.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The relative name ties the result to the current folder, so callers must still be in the folder
// where the log was opened.
std::string read_log()
{
    return read_file("kest_log.txt");
}

// Everything after the time-stamped first line.
std::string log_body()
{
    const std::string log = read_log();
    const std::size_t end = log.find('\n');
    // Without a newline there is no complete first line, so the body counts as empty. With
    // "T\nbare 7\n" the newline is at 1 and the body is "bare 7\n".
    return end == std::string::npos ? std::string() : log.substr(end + 1);
}

// Each test runs in its own empty folder with a fresh log.
class error_log_test : public testing::Test {
protected:
    // The old folder is saved before the move, and the log is opened after it, so that
    // kest_log.txt lands in the new folder.
    void SetUp() override
    {
        previous_folder = fs::current_path();
        // A random suffix keeps test processes running at the same time from sharing a log.
        folder = fs::temp_directory_path() / ("kest_errors_" + std::to_string(std::random_device{}()));
        fs::create_directories(folder);
        fs::current_path(folder);
        initialize_error_log("Kest III");
    }
    void TearDown() override
    {
        // The pending kind outlives the fixture, so it is cleared here, before later tests in this
        // process can see it.
        clear_error();
        close_error_log();
        // The process steps out of the folder before the folder is removed, leaving the next test
        // a valid current folder to save.
        fs::current_path(previous_folder);
        fs::remove_all(folder);
    }
    fs::path previous_folder;
    fs::path folder;
};

// At 300 characters both strings exceed the longest text the rows expect to survive, 255
// characters.
const std::string long_text(300, 'a');
const std::string long_path(300, 'p');

// One report or log call with the body and pending kind it must leave. A plain function pointer
// takes only lambdas without captures, which is why the long strings live at namespace scope.
struct line_case {
    const char *name;
    void (*act)();
    std::string expected;
    i16 pending;
};

// The two kinds of line cut a message differently. Of 300 letters an error line keeps 254 plus a
// newline, 255 characters in all, and then adds its blank line; a log line keeps 255 letters and
// adds one newline.
const line_case line_cases[] = {
    {"error line",
     [] { report_error(error_file_read, "tag_files\\tag_files", 120, "couldn't open '%s'", "units"); },
     "Error: File system Read in tag_files\\tag_files, line #120: couldn't open 'units'\n\n", error_file_read},
    {"first pending kind names later lines",
     [] {
         // The second report is a warning, yet its line must say "File system Read", because the
         // kind already pending wins.
         report_error(error_file_read, "a", 1, "first");
         report_error(error_warning, "b", 2, "second");
     },
     "Error: File system Read in a, line #1: first\n\nError: File system Read in b, line #2: second\n\n",
     error_file_read},
    {"no source file writes the message text alone",
     [] { report_error(error_data_corrupted, nullptr, 5, "bare %d", 7); }, "bare 7\n", error_data_corrupted},
    {"null format records the kind only", [] { report_error(error_data_missing, "x", 1, nullptr); }, "",
     error_data_missing},
    {"percent in a message is verbatim", [] { report_error(error_warning, "x", 2, "%s", "100% of %d"); },
     "Error: Warning in x, line #2: 100% of %d\n\n", error_warning},
    {"long message cut keeping the newline",
     [] { report_error(error_warning, "x", 3, "%s", long_text.c_str()); },
     "Error: Warning in x, line #3: " + std::string(254, 'a') + "\n\n", error_warning},
    {"long source path cut", [] { report_error(error_warning, long_path.c_str(), 4, "m"); },
     "Error: Warning in " + std::string(255, 'p') + ", line #4: m\n\n", error_warning},
    {"kind 0 is named None", [] { report_error(error_none, "x", 1, "m"); }, "Error: None in x, line #1: m\n\n",
     error_none},
    {"log line names the base name",
     [] { log_message("core\\shell\\shell", 9, "state %d", 5); }, "shell, line #9: state 5\n", error_none},
    {"log line without a source", [] { log_message(nullptr, 0, "glVendor: %s\n", "Mesa"); },
     "glVendor: Mesa\n\n", error_none},
    {"log line with a plain path", [] { log_message("definitions", 3, "x"); }, "definitions, line #3: x\n",
     error_none},
    {"log null format writes nothing", [] { log_message("a", 1, nullptr); }, "", error_none},
    {"log percent verbatim", [] { log_message(nullptr, 0, "%s", "50% %n"); }, "50% %n\n", error_none},
    {"log long message cut", [] { log_message("x", 1, "%s", long_text.c_str()); },
     "x, line #1: " + std::string(255, 'a') + "\n", error_none},
    {"raw write is verbatim", [] { write_to_log("raw % text", false); }, "raw % text", error_none},
};

TEST_F(error_log_test, line_forms)
{
    for (const line_case &c : line_cases) {
        SCOPED_TRACE(c.name);
        // Starting the log again empties the body and resets the pending kind. Otherwise a row
        // would also see the lines and the kind of the rows before it.
        initialize_error_log("Kest III");
        c.act();
        EXPECT_EQ(log_body(), c.expected);
        EXPECT_EQ(get_pending_error_kind(), c.pending);
    }
}

TEST_F(error_log_test, first_line_has_time_stamp_title_and_platform)
{
    const std::time_t before_time = std::time(nullptr);
    // The year is copied out at once because localtime may reuse its result on the next call.
    // Taking it before and after the log is opened lets the test pass across the turn of the year.
    const int year_before = std::localtime(&before_time)->tm_year;
    initialize_error_log("Kest III");
    const std::time_t after_time = std::time(nullptr);
    const int year_after = std::localtime(&after_time)->tm_year;

    const std::string log = read_log();
    // "MM.DD.YYY hh:mm:ss  " with years since 1900, then the title line.
    const std::string stamp_mask = "##.##.### ##:##:##  ";
    const std::string rest = "Kest III running under Linux " + std::string(46, '-') + "\n";
    // This must stop the test on a mismatch, since the loop below indexes the log by the length of
    // the mask.
    ASSERT_EQ(log.size(), stamp_mask.size() + rest.size()) << log;
    for (std::size_t i = 0; i < stamp_mask.size(); ++i) {
        if (stamp_mask[i] == '#')
            EXPECT_TRUE(log[i] >= '0' && log[i] <= '9') << log;
        else
            EXPECT_EQ(log[i], stamp_mask[i]) << log;
    }
    EXPECT_EQ(log.substr(stamp_mask.size()), rest);
    // The offsets follow the mask: month at 0, day at 3 and a three-digit year at 6. The year 2024
    // is written as 124, the same count that tm_year uses.
    const int month = std::stoi(log.substr(0, 2)), day = std::stoi(log.substr(3, 2)), year = std::stoi(log.substr(6, 3));
    EXPECT_TRUE(month >= 1 && month <= 12);
    EXPECT_TRUE(day >= 1 && day <= 31);
    EXPECT_TRUE(year == year_before || year == year_after) << year;
    EXPECT_EQ(get_pending_error_kind(), error_none);
}

TEST_F(error_log_test, handle_error_results)
{
    // With nothing pending the result is 0. A pending non-fatal kind gives 1 and is used up by the
    // call, so asking again gives 0.
    EXPECT_EQ(handle_error(), 0);
    report_error(error_file_open, "files", 1, "a");
    report_error(error_array_full, "files", 2, "b");
    EXPECT_EQ(get_pending_error_kind(), error_file_open);
    EXPECT_EQ(handle_error(), 1);
    EXPECT_EQ(get_pending_error_kind(), error_none);
    EXPECT_EQ(handle_error(), 0);

    // Even with neither source nor text a report records its kind, so clear_error has something to
    // remove here.
    report_error(error_data_version, nullptr, 0, nullptr);
    clear_error();
    EXPECT_EQ(handle_error(), 0);

    set_error_map_flag(1);
    report_error(error_warning, nullptr, 0, "after the map flag");
    EXPECT_EQ(handle_error(), 1);
}

TEST(error_kinds, names_and_fatal_kinds)
{
    // The position in this list is the numeric kind, so a new kind must be added at its own index.
    // A name left out at the end would be a null pointer and fail the comparison.
    const char *names[NUMBER_OF_ERROR_KINDS] = {
        "None", "Unknown", "User Quit or Cancel", "File system Read", "File system Write", "File system Open",
        "File system Create", "File system General", "Out of Memory", "Data Version Mismatch", "Data Corrupted",
        "Data Missing", "Data Mismatch", "Array Full", "Fatal Recursion", "Array Out of Bounds",
        "Assertion Failure", "Out of Sync", "Warning"};
    for (i16 kind = 0; kind < NUMBER_OF_ERROR_KINDS; ++kind) {
        EXPECT_STREQ(get_error_kind_name(kind), names[kind]);
        // The fatal kinds are Out of Memory (8), Assertion Failure (16) and Out of Sync (17).
        // "Fatal Recursion", kind 14, is not one of them despite its name.
        EXPECT_EQ(error_kind_is_fatal(kind), kind == 8 || kind == 16 || kind == 17) << kind;
    }
    // Numbers just outside the range on both sides get the name of kind 1 instead of reading past
    // the table.
    EXPECT_STREQ(get_error_kind_name(-1), "Unknown");
    EXPECT_STREQ(get_error_kind_name(NUMBER_OF_ERROR_KINDS), "Unknown");
}

TEST(error_log_missing, unopenable_log_leaves_the_program_running)
{
    const fs::path previous = fs::current_path();
    const fs::path folder = fs::temp_directory_path() / ("kest_errors_" + std::to_string(std::random_device{}()));
    // A folder that already has the log's name makes opening the log fail. The fixture is not
    // used, since it would have opened a working log first.
    fs::create_directories(folder / "kest_log.txt");
    fs::current_path(folder);
    initialize_error_log("Kest III");
    report_error(error_file_write, "x", 1, "nowhere to write");
    log_message(nullptr, 0, "nor this");
    // The kind must be recorded even though its line could not be written.
    EXPECT_EQ(get_pending_error_kind(), error_file_write);
    EXPECT_EQ(handle_error(), 1);
    close_error_log();
    fs::current_path(previous);
    fs::remove_all(folder);
}

TEST_F(error_log_test, concurrent_writers_keep_lines_whole)
{
    // Even numbers go out as error reports and odd ones as log lines, so 4 threads with 200 lines
    // each give 400 of either form.
    constexpr int threads = 4, lines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int n = 0; n < lines; ++n) {
                if (n % 2)
                    log_message("mod\\writer", t, "line %d of writer %d", n, t);
                else
                    report_error(error_warning, "mod\\writer", t, "line %d of writer %d", n, t);
            }
        });
    for (std::thread &writer : writers)
        writer.join();

    std::istringstream body(log_body());
    std::string line;
    int plain = 0, errors = 0;
    const std::string plain_start = "writer, line #", error_start = "Error: Warning in mod\\writer, line #";
    while (std::getline(body, line)) {
        const bool is_error = line.rfind(error_start, 0) == 0;
        const bool is_plain = line.rfind(plain_start, 0) == 0;
        // The two writer numbers start out different, so a line with neither prefix, or one that
        // parses only in part, fails the first comparison below and is never indexed.
        int writer = -1, number = -1, named = -2, used = 0;
        if (is_error || is_plain)
            std::sscanf(line.c_str() + (is_error ? error_start : plain_start).size(), "%d: line %d of writer %d%n",
                        &writer, &number, &named, &used);
        if (writer != named || number < 0 || number >= lines || (number % 2 == 1) != is_plain ||
            line.c_str()[(is_error ? error_start : plain_start).size() + std::size_t(used)] != 0) {
            ADD_FAILURE() << "torn line: " << line;
            continue;
        }
        if (is_error) {
            ++errors;
            // An error report ends with a blank line. It is consumed here, or the next round would
            // take it for a torn line.
            ASSERT_TRUE(std::getline(body, line));
            EXPECT_EQ(line, "");
        } else {
            ++plain;
        }
    }
    EXPECT_EQ(plain, threads * lines / 2);
    EXPECT_EQ(errors, threads * lines / 2);
}

// ---- fatal kinds, in child processes

void note_exit_handler()
{
    // Its line in the log shows both that exit handlers ran and that the log still took text at
    // that point.
    log_message(nullptr, 0, "exit handler ran");
}

void report_warning_while_ending()
{
    report_error(error_warning, "late\\handler", 1, "late");
}

void report_fatal_while_ending()
{
    report_error(error_out_of_memory, "late\\handler", 2, "late fatal");
}

// The kind doubles as the exit code the child must end with.
struct fatal_case {
    i16 kind;
    std::string line;
};

TEST_F(error_log_test, fatal_kinds_end_with_the_kind_and_run_exit_handlers)
{
    // An assertion is logged as "halt in" without its kind name; the other two use the ordinary
    // error form.
    const fatal_case cases[] = {
        {error_out_of_memory, "Error: Out of Memory in core\\main, line #42: fatal 8\n\n"},
        {error_assertion, "halt in core\\main, line #42: fatal 16\n\n"},
        {error_out_of_sync, "Error: Out of Sync in core\\main, line #42: fatal 17\n\n"},
    };
    for (const fatal_case &c : cases) {
        SCOPED_TRACE(c.kind);
        initialize_error_log("Kest III");
        // The block runs in a child process, which keeps the atexit registration and the exit out
        // of the test program. ExitedWithCode accepts a normal exit only, so ending by a signal
        // would fail.
        EXPECT_EXIT(
            {
                std::atexit(note_exit_handler);
                report_error(c.kind, "core\\main", 42, "fatal %d", c.kind);
            },
            testing::ExitedWithCode(c.kind), "");
        EXPECT_EQ(log_body(), c.line + "exit handler ran\n");
    }
}

TEST_F(error_log_test, fatal_kind_replaces_a_pending_one)
{
    // A fatal kind does not keep the earlier name, as a second non-fatal report would: its line
    // says "Out of Sync" and the exit code is its own.
    EXPECT_EXIT(
        {
            report_error(error_file_read, "a", 1, "first");
            report_error(error_out_of_sync, "b", 2, "sync");
        },
        testing::ExitedWithCode(error_out_of_sync), "");
    EXPECT_EQ(log_body(), "Error: File system Read in a, line #1: first\n\nError: Out of Sync in b, line #2: sync\n\n");
}

TEST_F(error_log_test, reports_while_ending_after_an_assertion)
{
    // A later non-fatal report during the exit handlers is a "pause" line; a
    // fatal one is logged and does not end the program a second time.
    EXPECT_EXIT(
        {
            std::atexit(note_exit_handler);
            std::atexit(report_fatal_while_ending);
            std::atexit(report_warning_while_ending);
            report_error(error_assertion, "core\\shell", 7, "bad state");
        },
        testing::ExitedWithCode(error_assertion), "");
    EXPECT_EQ(log_body(), "halt in core\\shell, line #7: bad state\n\n"
                          "pause in late\\handler, line #1: late\n\n"
                          "Error: Out of Memory in late\\handler, line #2: late fatal\n\n"
                          "exit handler ran\n");
}

// Kept at namespace scope because an atexit handler takes no arguments. The child sets it before
// any handler can run.
std::thread::id exiting_main_thread;

void note_exit_thread()
{
    log_message(nullptr, 0, std::this_thread::get_id() == exiting_main_thread ? "handlers on the main thread"
                                                                                 : "handlers on another thread");
}

TEST_F(error_log_test, fatal_report_from_another_thread_ends_on_the_main_thread)
{
    // The reporting thread is detached because joining a thread that never returns would hang.
    // Waiting for its line in the log ensures that the report has been made before handle_error is
    // asked to act on it.
    EXPECT_EXIT(
        {
            exiting_main_thread = std::this_thread::get_id();
            std::atexit(note_exit_thread);
            std::thread([] { report_error(error_out_of_sync, "input", 3, "from the input thread"); }).detach();
            // The reporting thread never returns; the main loop's safe point ends the program.
            while (read_log().find("from the input thread") == std::string::npos)
                std::this_thread::yield();
            EXPECT_EQ(get_pending_error_kind(), error_out_of_sync);
            handle_error();
        },
        testing::ExitedWithCode(error_out_of_sync), "");
    EXPECT_EQ(log_body(), "Error: Out of Sync in input, line #3: from the input thread\n\n"
                          "handlers on the main thread\n");
}

TEST_F(error_log_test, end_program_runs_exit_handlers_once)
{
    // The given code must come through as the exit status with no error pending, and a single note
    // in the log shows that the handlers ran once.
    EXPECT_EXIT(
        {
            std::atexit(note_exit_handler);
            end_program(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(log_body(), "exit handler ran\n");
}

} // namespace
