// Waiting for an event itself rather than for a time that a loaded machine
// overruns: each wait ends as soon as the event is there, and its limit only
// ends a test whose event never comes. The limit is a clock deadline, so a
// starved thread cannot cut it short by counting too few passes.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// Calls `done` until it returns true or `limit` has passed, resting `rest`
// between calls; whether it returned true (it is asked once more at the end).
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit,
                std::chrono::milliseconds rest = std::chrono::milliseconds(5));

// Writes a file whole: a temporary beside it, renamed over it, so that a
// reader that sees the file sees every byte of it.
bool write_file_whole(const std::string &path, const std::string &text);

// Waits for a file written whole (by write_file_whole or a writer that
// renames the same way) and reads it; false when none came within `limit`.
bool read_file_once_written(const std::string &path, std::chrono::milliseconds limit, std::string *text);
