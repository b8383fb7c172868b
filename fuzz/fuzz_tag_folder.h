// Shared by the fuzz targets that feed bytes through real tag files: a game
// folder in a temporary directory with its tag files mounted (removed at
// exit), and one local tag rewritten with each input. Header-only: every
// fuzz/*.cpp is a program of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/basic_types.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/tag_files.h"

inline std::filesystem::path fuzz_folder;
// Run at exit before the tag files close (e.g. releasing a loaded record).
inline void (*fuzz_folder_cleanup)() = nullptr;

inline void remove_fuzz_tag_folder()
{
    if (fuzz_folder_cleanup) fuzz_folder_cleanup();
    tag_files_close_all();
    std::error_code ignored;
    std::filesystem::remove_all(fuzz_folder, ignored);
}

// Creates the folder, starts the log in it and mounts its (empty) tag files.
// The log opens in the working folder, which is the game folder only while
// it opens: the caller's relative paths (a corpus, an artifact prefix) must
// keep naming what they named.
inline void open_fuzz_tag_folder(const char *prefix, void (*cleanup)() = nullptr)
{
    // Runs rewrite tag files all the time: memory is the place for them.
    std::error_code error;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                                                   : std::filesystem::temp_directory_path();
    fuzz_folder = base /
                  (std::string(prefix) + "-" + std::to_string(std::random_device{}()) +
                      std::to_string(std::random_device{}()));
    std::filesystem::create_directories(fuzz_folder);
    std::filesystem::path caller = std::filesystem::current_path(error);
    std::filesystem::current_path(fuzz_folder);
    initialize_error_log("Kest III");
    std::filesystem::current_path(caller, error);
    set_program_folder(fuzz_folder.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    clear_error();
    fuzz_folder_cleanup = cleanup;
    std::atexit(remove_fuzz_tag_folder);
}

// Replaces the local tag (group, name) by one holding these bytes; NONE when
// the tag layer refuses. The tag's description goes to info when asked.
inline tag_handle write_fuzz_tag(tag group_tag, const char *name, u16 version, const uint8_t *data, size_t size,
    tag_info *info = nullptr)
{
    tag_handle handle = create_local_tag(group_tag, name, version);
    if (handle == NONE) return NONE;
    if (size > 0 && !tag_file_write(&handle, 0, u32(size), data)) return NONE;
    tag_info ignored;
    if (!get_tag_info(handle, info ? info : &ignored)) return NONE;
    return handle;
}

// A big-endian tag field of a record's bytes, written and read.
inline void put_fuzz_tag(u8 *bytes, i32 offset, tag value)
{
    const u8 be[4] = {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
    std::memcpy(bytes + offset, be, 4);
}

inline tag get_fuzz_tag(const u8 *bytes, i32 offset)
{
    return tag(u32(bytes[offset]) << 24 | u32(bytes[offset + 1]) << 16 | u32(bytes[offset + 2]) << 8 |
               bytes[offset + 3]);
}

// A reference the patches changed to something the folder lacks is steered
// back to one it holds (its last byte picks which), so that loads are refused
// only for what the rest of the record holds; one it holds stays.
inline void steer_fuzz_tag(u8 *bytes, i32 offset, std::initializer_list<tag> choices)
{
    const tag value = get_fuzz_tag(bytes, offset);
    for (tag choice : choices)
        if (value == choice) return;
    put_fuzz_tag(bytes, offset, *(choices.begin() + bytes[offset + 3] % choices.size()));
}
