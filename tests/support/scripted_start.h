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
#include "support/interface_fixture.h"

constexpr const char *LAST_RECORDING_NAME = "last recording";
constexpr const char *DEFAULT_SAVED_GAME_NAME = "my saved game";

// The maps scripted games are played on: any map, and the one whose local
// games are not recorded.
constexpr tag SCRIPTED_MESH = 'mesa';
constexpr tag SCRIPTED_UNRECORDED_MESH = LAST_RECORDING_MESH_NOT_RECORDED;

enum scripted_start_result {
    scripted_game_started,
    scripted_game_refused,      // the new-map sequence failed, as it may for a corrupt setup
    scripted_game_unlike_setup, // it ran, but the game is not the one the setup describes
};

namespace scripted_start_detail {

inline bool fail(std::string *failure, const char *text)
{
    if (failure) *failure = text;
    return false;
}

inline bool write_tag(tag group, const char *name, const std::string &bytes, std::string *failure)
{
    tag_handle handle = create_local_tag(group, name, 1);
    if (handle == NONE || (!bytes.empty() && !tag_file_write(&handle, 0, u32(bytes.size()), bytes.data())))
        return fail(failure, "a tag of the scripted game folder could not be written");
    return true;
}

// Whether the player could have been made from the record: the same
// identifier and name. Records of a corrupt setup may share both.
inline bool player_is_record(i16 player, const network_player_data &record)
{
    const player_data *data = get_player_data(player);
    return data && data->player_identifier == record.player_identifier &&
           std::strncmp(data->appearance.player_name, record.appearance.player_name,
               sizeof(record.appearance.player_name) - 1) == 0;
}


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

// The subgroup of the last recording, named as the game names it from its
// string list; NONE_TAG when there is none.
inline tag last_recording_tag()
{
    tag_info pattern;
    reset_tag_info(&pattern);
    std::snprintf(pattern.name, sizeof(pattern.name), "%s", get_default_recording_name(0));
    pattern.group_tag = 'reco';
    tag_handle handle = NONE;
    if (find_matching_tags(&pattern, &handle, 1) < 1) return NONE_TAG;
    tag_info info;
    get_tag_info(handle, &info);
    return info.subgroup_tag;
}

// A tag's bytes; empty when it is missing or unreadable.
inline std::vector<u8> read_tag_bytes(tag group, tag subgroup)
{
    tag_handle handle = find_tag(group, subgroup);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) return {};
    std::vector<u8> bytes(size_t(info.size));
    if (!bytes.empty() && !tag_file_read(handle, 0, u32(bytes.size()), bytes.data())) return {};
    return bytes;
}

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
// reason when it leaves an error. The program opens its log in the working
// folder, so that is the game folder while it starts, and the caller's again
// afterwards.
inline bool start_program_for_scripted_games(const std::filesystem::path &folder, std::string *failure)
{
    static bool started = false;
    if (started) return true;
    std::error_code error;
    std::filesystem::path caller = std::filesystem::current_path(error);
    std::filesystem::current_path(folder, error);
    if (error) return scripted_start_detail::fail(failure, "the game folder could not be entered");
    initialize_kest();
    started = true;
    std::filesystem::current_path(caller, error);
    if (i16 kind = get_pending_error_kind()) {
        char text[96];
        std::snprintf(text, sizeof(text), "the start-up left an error of kind %d", int(kind));
        return scripted_start_detail::fail(failure, text);
    }
    return true;
}

// A setup of that kind and map without a time limit, with `player_count`
// players who each ask for a team of their own; `local_player` is theirs.
inline game_setup make_scripted_setup(u16 kind, tag mesh, u32 seed, i16 player_count = 2, i16 local_player = 0)
{
    game_setup setup;
    initialize_game_setup(&setup, kind, mesh);
    setup.parameters.head.time_limit = 0;
    setup.parameters.head.random_seed = seed;
    setup.player_count = u16(player_count);
    setup.local_player_index = local_player;
    for (i16 i = 0; i < player_count && i < MAXIMUM_PLAYERS; i++) {
        network_player_data &record = setup.players[i];
        record.requested_team = i;
        record.captain_identifier = NO_CAPTAIN_IDENTIFIER;
        record.player_identifier = u32(101 + i);
        record.external_identifier = u32(9001 + i);
        record.player_word = u16(i);
        std::snprintf(record.appearance.player_name, sizeof(record.appearance.player_name), "Player %d", i + 1);
        std::snprintf(record.appearance.team_name, sizeof(record.appearance.team_name), "Team %d", i + 1);
        std::memcpy(record.appearance.primary_colour, team_colour_palette[(3 * i) % TEAM_COLOUR_COUNT],
            sizeof(record.appearance.primary_colour));
        std::memcpy(record.appearance.secondary_colour, team_colour_palette[(3 * i + 1) % TEAM_COLOUR_COUNT],
            sizeof(record.appearance.secondary_colour));
    }
    return setup;
}

// Whether the running game is the one the setup describes: no error pending,
// a player for each record (names and identifiers), the setup's local player,
// and teams as the records ask for them where the map has those teams.
inline bool check_scripted_start(const game_setup &setup, std::string *failure)
{
    using scripted_start_detail::fail;
    using scripted_start_detail::player_is_record;
    char text[160];
    if (i16 kind = get_pending_error_kind()) {
        std::snprintf(text, sizeof(text), "an error of kind %d is pending", int(kind));
        return fail(failure, text);
    }
    if (get_player_count() != i16(setup.player_count)) {
        std::snprintf(text, sizeof(text), "%d players for the setup's %d", int(get_player_count()),
            int(setup.player_count));
        return fail(failure, text);
    }
    i16 count = get_player_count();
    // Each record is a player of its own; players keep the records' order
    // (those who do not play go last), so records alike match in turn.
    bool matched[MAXIMUM_PLAYERS] = {};
    i16 record_player[MAXIMUM_PLAYERS];
    for (i16 i = 0; i < count; i++) {
        i16 p = 0;
        while (p < count && (matched[p] || !player_is_record(p, setup.players[i]))) p++;
        if (p == count) {
            std::snprintf(text, sizeof(text), "no player is the setup's record %d", int(i));
            return fail(failure, text);
        }
        matched[p] = true;
        record_player[i] = p;
    }

    // The local record's player, or none when that record does not play.
    i16 local_record = setup.local_player_index;
    bool local_expected = local_record >= 0 && local_record < count;
    bool local_not_playing = false;
    for (i16 p = 0; p < count && local_expected; p++)
        if (player_is_record(p, setup.players[local_record]) && (get_player_data(p)->flags & PLAYER_NOT_PLAYING))
            local_not_playing = true;
    bool local_right = local_player_index == -1
        ? !local_expected || local_not_playing
        : local_expected && player_is_record(local_player_index, setup.players[local_record]) &&
              !(get_player_data(local_player_index)->flags & PLAYER_NOT_PLAYING);
    if (!local_right) {
        std::snprintf(text, sizeof(text), "local player %d for the setup's record %d", int(local_player_index),
            int(local_record));
        return fail(failure, text);
    }

    i16 teams = get_team_count();
    i16 members = 0;
    for (i16 p = 0; p < count; p++) {
        i16 team = get_player_team(p);
        if (team < -1 || team >= teams) return fail(failure, "a player is on a team the map does not have");
        if (team >= 0) members++;
    }
    i16 counted = 0;
    for (i16 t = 0; t < teams; t++) counted = i16(counted + get_team_player_count(t));
    if (counted != members) return fail(failure, "the teams' player counts miss players");
    if (local_team_index != get_player_team(local_player_index))
        return fail(failure, "the local team is not the local player's");
    // Players alone who each ask for a different free team of the map hold
    // it, unless the setup's team limit makes them share.
    u32 reserved = 0;
    get_reserved_teams(&reserved, nullptr);
    u32 asked = 0;
    i16 team_limit = i16(game_globals->second_parameter_word);
    bool all_granted = !(team_limit > 0 && count > team_limit);
    for (i16 i = 0; i < count; i++) {
        const network_player_data &record = setup.players[i];
        i16 team = record.requested_team;
        if (record.captain_identifier != NO_CAPTAIN_IDENTIFIER || (record.flags & NETWORK_PLAYER_NOT_PLAYING) ||
            team < 0 || team >= teams || (reserved & (1u << team)) || (asked & (1u << team)))
            all_granted = false;
        else
            asked |= 1u << team;
    }
    if (all_granted) {
        for (i16 i = 0; i < count; i++) {
            if (get_player_team(record_player[i]) != setup.players[i].requested_team) {
                std::snprintf(text, sizeof(text), "record %d did not get its team %d", int(i),
                    int(setup.players[i].requested_team));
                return fail(failure, text);
            }
        }
    }
    return true;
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
    if (!initialize_kest_for_new_map(&setup)) {
        char text[96];
        std::snprintf(text, sizeof(text), "the new-map sequence failed (error kind %d)", int(get_pending_error_kind()));
        scripted_start_detail::fail(failure, text);
        return scripted_game_refused;
    }
    game_globals->shell_state = shell_state_game;
    game_globals->real_time_counter = 0;
    if (game_globals->game_kind == game_kind_network && !start_network_game()) {
        scripted_start_detail::fail(failure, "the network game did not start");
        return scripted_game_refused;
    }
    return check_scripted_start(setup, failure) ? scripted_game_started : scripted_game_unlike_setup;
}
