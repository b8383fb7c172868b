// The demo battle for the determinism tests and the battle benchmarks: the
// games of support/demo_battle_play.h started in the whole program (its
// start-up run once in the game folder, each game's new-map sequence as the
// shell's game state runs it).
// Header-only and free of the test framework.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/demo_battle_play.h"
#include "support/scripted_start.h"

// Builds the demo data set from the manifest into `folder`, mounts it and
// runs the program's start-up there (once per process); false with the reason.
inline bool prepare_demo_battle_folder(const std::filesystem::path &manifest, const std::filesystem::path &folder,
    std::string *failure)
{
    return place_demo_battle_folder(manifest, folder, failure) && start_program_for_scripted_games(folder, failure);
}

// For benchmarks, which build without the tests' support library: the demo
// data set built from the manifest once per process in a temporary folder named after the
// benchmark (removed at exit), which becomes the working folder; false with
// the reason printed.
inline bool prepare_bench_battle_folder(const char *name, const std::filesystem::path &manifest)
{
    static int prepared = -1;
    if (prepared < 0) {
        namespace fs = std::filesystem;
        static const fs::path folder = fs::temp_directory_path() /
            (std::string("kest-") + name + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
        fs::current_path(folder);
        std::string failure;
        prepared = prepare_demo_battle_folder(manifest, folder, &failure);
        if (!prepared) std::fprintf(stderr, "%s\n", failure.c_str());
    }
    return prepared == 1;
}

