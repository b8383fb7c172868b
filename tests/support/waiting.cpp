/*
 * Polls for a condition, and passes files to a reader without showing it half of one.
 * write_file_whole renames a finished temporary into place, and read_file_once_written relies on
 * that: it takes the file as complete as soon as it opens.
 */
#include "support/waiting.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit, std::chrono::milliseconds rest)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(rest);
    }
    // Catches an event that came during the last rest, and gives a zero limit its one call.
    return done();
}

bool write_file_whole(const std::string &path, const std::string &text)
{
    // The process's own temporary: two writers of one path never share it.
    const std::string temporary = path + ".part" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !out.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// An empty file counts as written; after a timeout text is left as it was.
bool read_file_once_written(const std::string &path, std::chrono::milliseconds limit, std::string *text)
{
    return wait_until(
        [&] {
            std::ifstream in(path, std::ios::binary);
            if (!in) return false;
            std::ostringstream whole;
            whole << in.rdbuf();
            *text = whole.str();
            return true;
        },
        limit);
}
