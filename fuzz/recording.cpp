// Arbitrary bytes as a 'reco' tag: open_recording, then a few frames of playback.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"

namespace fs = std::filesystem;

static fs::path folder;
static tag subgroup = 0;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = fs::temp_directory_path() / ("kest-fuzz-recording-" + std::to_string(std::random_device()()));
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
    tag_handle handle = create_local_tag('reco', "fuzz film", RECORDING_VERSION);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) std::abort();
    subgroup = info.subgroup_tag;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size)
{
    if (size > (1 << 20)) return 0;
    tag_handle handle = create_local_tag('reco', "fuzz film", RECORDING_VERSION);
    if (handle == NONE) return 0;
    if (size) tag_file_write(&handle, 0, u32(size), data);
    game_setup setup;
    if (open_recording(subgroup, &setup, true)) {
        dispose_recording();
        initialize_game_data(&setup);
        initialize_players_for_new_map(i16(setup.player_count), nullptr, setup.local_player_index);
        initialize_commands_for_new_map();
        game_globals->speed_index = 9;
        for (int frame = 0; frame < 16; frame++) {
            advance_frame_counter();
            update_game(1);
        }
        dispose_recording();
    }
    clear_error();
    return 0;
}
