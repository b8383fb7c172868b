// Arbitrary bytes as a 'save' tag: open_saved_game and read_saved_game_snapshot.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/commands.h"
#include "core/game_data.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

namespace fs = std::filesystem;

static fs::path folder;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = fs::temp_directory_path() / ("kest-fuzz-saved-game-" + std::to_string(std::random_device()()));
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    fs::create_directories(folder);
    set_program_folder(folder.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    initialize_definitions();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    allocate_game_data();
    initialize_commands();
    initialize_recording();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size)
{
    if (size > (1 << 20)) return 0;
    tag_handle handle = create_local_tag('save', "fuzz save", RECORDING_VERSION);
    if (handle == NONE) return 0;
    if (size) tag_file_write(&handle, 0, u32(size), data);
    u16 width, height, format;
    u8 *pixels = read_saved_game_snapshot(handle, &width, &height, &format);
    if (pixels) {
        volatile u8 last = pixels[u32(width) * height * 4 - 1];
        (void)last;
        dispose_pointer(pixels);
    }
    game_setup setup;
    saved_game_extras extras;
    if (open_saved_game(handle, &setup, &extras)) dispose_recording();
    clear_error();
    return 0;
}
