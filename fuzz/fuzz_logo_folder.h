// Shared by the logo cache's fuzz targets: a game folder in a temporary
// directory with the logo table started in it (its file written at its size
// when asked), written back and removed at exit. Header-only: every
// fuzz/*.cpp is a program of its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/files.h"
#include "net/logo_cache.h"

struct fuzz_logo_folder {
    std::filesystem::path path;
    explicit fuzz_logo_folder(bool write_table_now)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kest_fuzz_logos_XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
        set_program_folder(path.c_str());
        initialize_logo_table();
        if (write_table_now) write_logo_table();
    }
    ~fuzz_logo_folder()
    {
        write_logo_table();
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
