/*
 * Remembers the kind of a failure until it is handled, writes reports and messages to a text log,
 * and ends the program on fatal kinds. report_error stores the kind in one shared record and logs
 * the text; handle_error later clears an ordinary kind, or ends the process with a fatal one as
 * the exit status. error_lock guards both record and log and is not recursive, so it must not be
 * held when calling another function that takes it. initialize_error_log creates the record, opens
 * the log and notes the main thread. One atomic thread id settles which thread runs the exit
 * handlers.
 */
#include "foundation/errors.h"

#include "foundation/system.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

// kind is the failure waiting to be handled. in_handler is set once the main thread starts to end
// the program on a fatal kind and is not reset. log is null while no log is open, and writes are
// then dropped.
struct error_record {
    i16 kind;
    u32 map_flag;
    u32 in_handler;
    std::FILE *log;
};

// Null until initialize_error_log has run; the other functions take that as "not initialised". The
// record is not freed, so late exit handlers can still report.
static error_record *error_record_pointer = nullptr;
// Guards the record and the log: the input thread runs beside the main thread.
static std::mutex error_lock;
static bool close_handler_registered = false;
// The thread that ran initialize_error_log; fatal kinds end the program there.
static std::atomic<std::thread::id> main_thread_id{};
// The default id means that nobody is ending the program. claim_process_end sets it once and it is
// not given back.
static std::atomic<std::thread::id> ending_thread_id{};

// Indexed by error_kind, so the order must match the enum. A kind added there without a name here
// would leave a null pointer at the end of the table.
static constexpr const char *error_kind_names[NUMBER_OF_ERROR_KINDS] = {
    "None",
    "Unknown",
    "User Quit or Cancel",
    "File system Read",
    "File system Write",
    "File system Open",
    "File system Create",
    "File system General",
    "Out of Memory",
    "Data Version Mismatch",
    "Data Corrupted",
    "Data Missing",
    "Data Mismatch",
    "Array Full",
    "Fatal Recursion",
    "Array Out of Bounds",
    "Assertion Failure",
    "Out of Sync",
    "Warning",
};

// Enough for "Error: ", a kind name, a cut source path, a line number and a
// 256-byte message text.
constexpr std::size_t source_path_limit = 255;
constexpr std::size_t message_size = 256;
// 64 + 255 + 256 = 575 bytes. The 64 holds the fixed words, the longest kind name (21 characters),
// a line number of up to 11 characters and the terminator.
constexpr std::size_t line_buffer_size = 64 + source_path_limit + message_size;

// Stops at the limit, so a text without a terminator is not read past it. The result is an int
// because the "%.*s" precision takes one.
static int bounded_length(const char *text, std::size_t limit)
{
    std::size_t length = 0;
    while (length < limit && text[length])
        ++length;
    return int(length);
}

const char *get_error_kind_name(i16 kind)
{
    if (kind < 0 || kind >= NUMBER_OF_ERROR_KINDS)
        return error_kind_names[error_unknown];
    return error_kind_names[kind];
}

// These three end the program from report_error itself. error_fatal_recursion, despite its name,
// is handled as an ordinary kind.
bool error_kind_is_fatal(i16 kind)
{
    return kind == error_out_of_memory || kind == error_assertion || kind == error_out_of_sync;
}

// Parks the calling thread while another one ends the process. The loop is needed because the
// function must not return.
[[noreturn]] static void wait_for_process_end()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

enum class process_end { claimed, by_this_thread, by_other_thread };

// When the exchange fails, compare_exchange_strong stores the current owner in nobody. The last
// line can therefore tell a second call on the ending thread from a call on another thread.
static process_end claim_process_end()
{
    std::thread::id nobody{};
    if (ending_thread_id.compare_exchange_strong(nobody, std::this_thread::get_id()))
        return process_end::claimed;
    return nobody == std::this_thread::get_id() ? process_end::by_this_thread : process_end::by_other_thread;
}

void end_program(i32 status)
{
    switch (claim_process_end()) {
    case process_end::claimed:
        std::exit(status);
    case process_end::by_this_thread:
        // An exit handler asked again; the handlers cannot run twice.
        std::_Exit(status);
    case process_end::by_other_thread:
        break;
    }
    wait_for_process_end();
}

// Before initialize_error_log the stored id is the default one, and every thread counts as the
// main thread.
static bool on_main_thread()
{
    const std::thread::id main_id = main_thread_id.load();
    return main_id == std::thread::id{} || main_id == std::this_thread::get_id();
}

static const char *platform_word()
{
    switch (operating_system_version.platform) {
    case platform_macos: return "MacOS";
    case platform_win95: return "Win95";
    case platform_win98: return "Win98";
    case platform_winnt: return "WinNT";
    default: return "Linux";
    }
}

void initialize_error_log(const char *title)
{
    bool allocated;
    {
        std::lock_guard<std::mutex> hold(error_lock);
        if (!error_record_pointer)
            error_record_pointer = static_cast<error_record *>(allocate_pointer(sizeof(error_record)));
        // The result is carried out of the block so that end_program runs with the lock released;
        // exit handlers such as close_error_log take the same lock.
        allocated = error_record_pointer != nullptr;
    }
    if (!allocated)
        end_program(-1);
    {
        std::lock_guard<std::mutex> hold(error_lock);
        // Starting again (tests, tools) begins a new log.
        if (error_record_pointer->log)
            std::fclose(error_record_pointer->log);
        error_record_pointer->log = std::fopen("kest_log.txt", "w");
        main_thread_id = std::this_thread::get_id();
        // Registered once even when the log is started again. Exit handlers run in reverse order,
        // so those registered after this one can still write to the log.
        if (!close_handler_registered) {
            close_handler_registered = true;
            std::atexit(close_error_log);
        }
    }
    if (!operating_system_version.probed)
        probe_system_version();
    char line[line_buffer_size];
    std::snprintf(line, sizeof(line), "%s running under %s ----------------------------------------------\n",
                  title ? title : "", platform_word());
    write_to_log(line, true);
    clear_error();
}

// Formats into a message buffer; a longer message is cut to what fits.
static void format_message(char (&message)[message_size], const char *format, va_list arguments)
{
    std::vsnprintf(message, sizeof(message), format, arguments);
}

// Records the kind, logs the message if there is a format, and for a fatal kind goes on to end the
// program. A null format records the kind silently. The lock is taken in short separate steps
// because write_to_log and handle_error take it themselves.
void report_error(i16 kind, const char *source_file, i32 line, const char *format, ...)
{
    const bool fatal = error_kind_is_fatal(kind);
    i16 recorded = kind;
    {
        std::lock_guard<std::mutex> hold(error_lock);
        if (error_record_pointer) {
            // The first ordinary kind stays until it is handled, while a fatal one replaces it.
            // With error_file_read pending, a report of error_data_missing leaves the record
            // unchanged and its log line carries the name "File system Read".
            if (error_record_pointer->kind == error_none || fatal)
                error_record_pointer->kind = kind;
            recorded = error_record_pointer->kind;
        }
    }
    if (format) {
        char message[message_size];
        va_list arguments;
        va_start(arguments, format);
        format_message(message, format, arguments);
        va_end(arguments);
        // The message text is the message and a newline, within the same 256 bytes.
        char text[message_size];
        // At most 254 characters are kept: 254 + newline + terminator = 256.
        std::size_t length = std::strlen(message);
        if (length > message_size - 2)
            length = message_size - 2;
        std::memcpy(text, message, length);
        text[length] = '\n';
        text[length + 1] = 0;

        char log_line[line_buffer_size];
        if (source_file) {
            const int path_length = bounded_length(source_file, source_path_limit);
            // "pause" appears when an ordinary kind is reported while an assertion is still
            // pending; the assertion itself is logged as "halt".
            if (recorded == error_assertion)
                std::snprintf(log_line, sizeof(log_line), "%s in %.*s, line #%d: %s\n", fatal ? "halt" : "pause",
                              path_length, source_file, line, text);
            else
                std::snprintf(log_line, sizeof(log_line), "Error: %s in %.*s, line #%d: %s\n",
                              get_error_kind_name(recorded), path_length, source_file, line, text);
            write_to_log(log_line, false);
        } else {
            write_to_log(text, false);
        }
    }
    if (fatal) {
        // Before the log exists there is no record to keep the kind: end here.
        bool initialised;
        {
            std::lock_guard<std::mutex> hold(error_lock);
            initialised = error_record_pointer != nullptr;
        }
        if (!initialised)
            end_program(kind);
        handle_error();
        // Off the main thread a fatal report never returns, even while the
        // main thread is already ending.
        if (!on_main_thread())
            wait_for_process_end();
    }
}

// Writes a line without touching the pending kind, so handle_error does not see it. Only the part
// of the source path after the last backslash is shown; a path without one is printed whole, up to
// 255 characters.
void log_message(const char *source_file, i32 line, const char *format, ...)
{
    if (!format)
        return;
    char message[message_size];
    va_list arguments;
    va_start(arguments, format);
    format_message(message, format, arguments);
    va_end(arguments);

    char log_line[line_buffer_size];
    if (source_file) {
        const char *base_name = std::strrchr(source_file, '\\');
        base_name = base_name ? base_name + 1 : source_file;
        std::snprintf(log_line, sizeof(log_line), "%.*s, line #%d: %s\n", bounded_length(base_name, source_path_limit),
                      base_name, line, message);
    } else {
        std::snprintf(log_line, sizeof(log_line), "%s\n", message);
    }
    write_to_log(log_line, false);
}

// Returns 1 after clearing an ordinary kind, and 0 when nothing is pending or the program is
// already ending on this thread. A fatal kind becomes the exit status, for example 16 for
// error_assertion.
i32 handle_error()
{
    i16 kind;
    {
        std::lock_guard<std::mutex> hold(error_lock);
        if (!error_record_pointer || error_record_pointer->kind == error_none)
            return 0;
        if (error_record_pointer->in_handler) {
            debug_trace("no recursive calls to handle_error()");
            return 0;
        }
        kind = error_record_pointer->kind;
        if (!error_kind_is_fatal(kind)) {
            error_record_pointer->kind = error_none;
            return 1;
        }
        // Set only by the main thread. If another thread set it, the main thread would return 0
        // above and never end the program. Once set, a fatal report from an exit handler comes
        // back with 0 instead of starting a second exit.
        if (on_main_thread())
            error_record_pointer->in_handler = 1;
    }
    // A fatal kind from another thread stays recorded; the main thread ends the
    // program at its next safe point, so the exit handlers run only there.
    if (!on_main_thread())
        wait_for_process_end();
    switch (claim_process_end()) {
    case process_end::claimed:
        std::exit(kind);
    case process_end::by_this_thread:
        // An exit handler reported a fatal kind while the program was ending.
        return 0;
    case process_end::by_other_thread:
        break;
    }
    wait_for_process_end();
}

void clear_error()
{
    std::lock_guard<std::mutex> hold(error_lock);
    if (error_record_pointer)
        error_record_pointer->kind = error_none;
}

void set_error_map_flag(u32 flag)
{
    std::lock_guard<std::mutex> hold(error_lock);
    if (error_record_pointer)
        error_record_pointer->map_flag = flag;
}

// Takes error_lock, so the caller must not hold it. Without a record, an open log or a text it
// does nothing.
void write_to_log(const char *text, bool time_stamp)
{
    std::lock_guard<std::mutex> hold(error_lock);
    if (!error_record_pointer || !error_record_pointer->log || !text)
        return;
    std::FILE *log = error_record_pointer->log;
    if (time_stamp) {
        const std::time_t now = std::time(nullptr);
        // localtime's static result is safe here: the lock is held.
        if (const std::tm *local = std::localtime(&now))
            std::fprintf(log, "%02d.%02d.%02d %02d:%02d:%02d  ", local->tm_mon + 1, local->tm_mday, local->tm_year,
                         local->tm_hour, local->tm_min, local->tm_sec);
    }
    std::fputs(text, log);
    // Flushed after each write, so the line is out of the stream's buffer even if the process
    // stops without closing the log, as with std::_Exit.
    std::fflush(log);
}

// Runs as an exit handler and may be called earlier too. Clearing the pointer makes a second call
// harmless and turns later writes into no-ops.
void close_error_log()
{
    std::lock_guard<std::mutex> hold(error_lock);
    if (error_record_pointer && error_record_pointer->log) {
        std::fclose(error_record_pointer->log);
        error_record_pointer->log = nullptr;
    }
}

bool error_log_is_open()
{
    std::lock_guard<std::mutex> hold(error_lock);
    return error_record_pointer && error_record_pointer->log;
}

i16 get_pending_error_kind()
{
    std::lock_guard<std::mutex> hold(error_lock);
    return error_record_pointer ? error_record_pointer->kind : i16(error_none);
}
