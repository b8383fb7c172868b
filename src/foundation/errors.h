// The one error and log facility: every failure is reported here with a kind,
// the reporting module and line, and a printf-style message.
#pragma once

#include "platform/basic_types.h"

enum error_kind : i16 {
    error_none = 0,
    error_unknown = 1,
    error_user_cancel = 2,
    error_file_read = 3,
    error_file_write = 4,
    error_file_open = 5,
    error_file_create = 6,
    error_file_general = 7,
    error_out_of_memory = 8,
    error_data_version = 9,
    error_data_corrupted = 10,
    error_data_missing = 11,
    error_data_mismatch = 12,
    error_array_full = 13,
    error_fatal_recursion = 14,
    error_array_bounds = 15,
    error_assertion = 16,
    error_out_of_sync = 17,
    error_warning = 18,
    NUMBER_OF_ERROR_KINDS
};

const char *get_error_kind_name(i16 kind);
bool error_kind_is_fatal(i16 kind);

void initialize_error_log(const char *title);
void report_error(i16 kind, const char *source_file, i32 line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void log_message(const char *source_file, i32 line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
i32 handle_error();
void clear_error();
void set_error_map_flag(u32 flag);
void write_to_log(const char *text, bool time_stamp);
void close_error_log();
// False when the log could not be created (an unwritable game folder).
bool error_log_is_open();

// The pending kind, 0 when none (for the loop and for tests).
i16 get_pending_error_kind();

// The one way the program ends with its exit handlers: the first caller runs
// them; any other thread waits for the process to end instead of racing it.
[[noreturn]] void end_program(i32 status);

// Call sites pass traces here; they show nothing.
inline void debug_trace(const char *, ...) {}
