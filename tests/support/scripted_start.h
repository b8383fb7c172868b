// Scripted games start the way the program starts a game: the program's own
// start-up once in a mounted game folder, then for each game the new-map
// sequence from a game setup and its player records, as the shell's game
// state runs it. The tests, the benchmarks and the fuzz targets all start
// their games here; header-only, since each benchmark and fuzz target is a
// program of its own.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "core/players.h"
#include "core/recording.h"
#include "game/shell.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/tag_files.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "net/network_game.h"
#include "support/headless_start.h"
#include "support/interface_fixture.h"

namespace scripted_start_detail {

// The maps' media and texture stacks, the maps themselves (one flat block,
// built by the content kit) and the interface tags a map needs. The map has no unit palette, so it names no teams:
// a team without units would lose at once and end the game.
inline bool build_scripted_map_tags(std::vector<kit_tag> *stacks, std::vector<kit_tag> *locals, std::string *failure)
{
    std::string problem;
    for (const auto &[name, subgroup] : {std::pair{"scripted full stack", tag('sful')}, {"scripted pre stack", 'spre'}}) {
        kit_tag stack = make_kit_tag('txst', name, {}, subgroup, 1);
        const std::string source = kit_terrain_stack_source(1, 1);
        if (!kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem))
            return fail(failure, "the scripted maps' texture stacks could not be built");
        stacks->push_back(std::move(stack));
    }
    // Local tags take their subgroups from their names.
    kit_tag media = make_kit_tag('medi', "smed", {}, 'smed', 1);
    if (!kit_build_fields_text("", 'medi', &media.data, &problem))
        return fail(failure, "the scripted maps' media could not be built");
    locals->push_back(std::move(media));
    const std::string map =
        "size 1 1\n"
        "header full_texture_stack_tag 'sful' pre_collapsed_texture_stack_tag 'spre' media_tag 'smed'\n";
    for (const auto &[name, subgroup] : {std::pair{"mesa", SCRIPTED_MESH}, {"rt00", SCRIPTED_UNRECORDED_MESH}}) {
        kit_tag mesh = make_kit_tag('mesh', name, {}, subgroup, 11);
        if (!kit_build_mesh_text(map, ".", &mesh.data, &problem))
            return fail(failure, "the scripted maps could not be built");
        locals->push_back(std::move(mesh));
    }
    // Maps start only with the interface's look and the camera's constants.
    return build_interface_fixture_tags(stacks, locals, failure);
}

} // namespace scripted_start_detail

// The shell's tests lay out the same small map under their own names.
using scripted_start_detail::build_scripted_map_tags;

// Writes into the game folder `folder` the tags that every scripted game reads
// (the recordings' names, the statistics' lists and the maps) and mounts it.
// Texture stacks live only in base files, so that one is written first.
inline bool write_scripted_game_tags(const std::filesystem::path &folder, std::string *failure)
{
    using scripted_start_detail::write_tag;
    std::vector<kit_tag> stacks, locals;
    if (!scripted_start_detail::build_scripted_map_tags(&stacks, &locals, failure)) return false;
    std::error_code ignored;
    std::filesystem::create_directories(folder / "tags", ignored);
    std::string error;
    if (!kit_write_monolithic_file((folder / "tags" / "large_localized.tag").string(), 3, 0, "", stacks, &error))
        return scripted_start_detail::fail(failure, "the scripted maps' base file could not be written");
    set_program_folder(folder.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    clear_error();  // the other base files are missing, which is no concern here
    for (const kit_tag &local : locals) {
        const std::string bytes(local.data.begin(), local.data.end());
        tag_handle handle = create_local_tag(local.group_tag, local.name.c_str(), local.version);
        if (handle == NONE || find_tag(local.group_tag, local.subgroup_tag) != handle ||
            !tag_file_write(&handle, 0, u32(bytes.size()), bytes.data()))
            return scripted_start_detail::fail(failure, "a map of the scripted game folder could not be written");
    }
    std::string names = std::string(LAST_RECORDING_NAME) + "\r\n" + DEFAULT_SAVED_GAME_NAME + "\r\n";
    return write_tag('stli', "inrf", names, failure) && write_tag('stli', "innn", "names\r\n", failure) &&
           write_tag('stli', "innr", "rules\r\n", failure) && write_tag('stli', "inne", "clock\r\n", failure);
}

// Runs the program's start-up once in the mounted game folder `folder` (it
// ends with no map loaded, as before the shell's first state); false with the
// reason when it leaves an error.
inline bool start_program_for_scripted_games(const std::filesystem::path &folder, std::string *failure)
{
    static bool started = false;
    return scripted_start_detail::start_once_in_folder(folder, initialize_kest, &started, failure);
}

// Ends the running game's map as leaving the shell's game state does.
inline void end_scripted_game()
{
    dispose_kest();
}

// Starts a game of the setup as the shell's game state does: the previous
// map ends, then the new-map sequence runs on the setup (which makes the
// players from a copy of its records and starts the last recording), and a
// network game starts its networking. The program's start-up must have run.
inline scripted_start_result start_scripted_game(const game_setup &setup, std::string *failure)
{
    end_scripted_game();
    stop_recording();
    if (!initialize_kest_for_new_map(&setup)) return scripted_start_detail::new_map_refused(failure);
    game_globals->shell_state = shell_state_game;
    game_globals->real_time_counter = 0;
    if (game_globals->game_kind == game_kind_network && !start_network_game()) {
        scripted_start_detail::fail(failure, "the network game did not start");
        return scripted_game_refused;
    }
    return check_scripted_start(setup, failure) ? scripted_game_started : scripted_game_unlike_setup;
}
