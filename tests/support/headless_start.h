// Games started without a presentation: the simulation's own start-up and
// new-map phases (core/simulation_lifecycle), with no screen, interface,
// sound or network behind the simulation's hooks. A program that must not
// link the presentation (the replay program) starts its games here; the
// setups, the check of a started game and the film's tag are shared with the
// scripted starts of the whole program (support/scripted_start.h).
// Header-only and free of the test framework.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "core/recording.h"
#include "core/simulation_lifecycle.h"
#include "foundation/errors.h"
#include "foundation/tag_files.h"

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

// Runs a program's start-up, `start`, once (as *started says) in the mounted
// game folder `folder`; false with the reason when it leaves an error. The
// log opens in the working folder, so that is the game folder while it
// starts, and the caller's again afterwards.
inline bool start_once_in_folder(const std::filesystem::path &folder, void (*start)(), bool *started, std::string *failure)
{
    if (*started) return true;
    std::error_code error;
    std::filesystem::path caller = std::filesystem::current_path(error);
    std::filesystem::current_path(folder, error);
    if (error) return fail(failure, "the game folder could not be entered");
    start();
    *started = true;
    std::filesystem::current_path(caller, error);
    if (i16 kind = get_pending_error_kind()) {
        char text[96];
        std::snprintf(text, sizeof(text), "the start-up left an error of kind %d", int(kind));
        return fail(failure, text);
    }
    return true;
}

// A game whose new-map sequence failed, with the error it left.
inline scripted_start_result new_map_refused(std::string *failure)
{
    char text[96];
    std::snprintf(text, sizeof(text), "the new-map sequence failed (error kind %d)", int(get_pending_error_kind()));
    fail(failure, text);
    return scripted_game_refused;
}

} // namespace scripted_start_detail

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

// The shell's state while a game is played (the shell numbers it so too).
constexpr u16 HEADLESS_SHELL_STATE_GAME = 2;

// Runs the simulation's start-up once in the mounted game folder `folder`
// (it ends with no map loaded); false with the reason when it leaves an error.
inline bool start_program_alone(const std::filesystem::path &folder, std::string *failure)
{
    static bool started = false;
    return scripted_start_detail::start_once_in_folder(folder, start_simulation_alone, &started, failure);
}

// Ends the running game's map with the simulation's phases alone.
inline void end_game_alone()
{
    dispose_simulation_alone();
}

// Starts a local game or film of the setup with the simulation's phases
// alone: the previous map ends, the new map loads from the setup (players
// from a copy of its records, the last recording started). A network game
// needs the network: it is refused here.
inline scripted_start_result start_game_alone(const game_setup &setup, std::string *failure)
{
    if (setup.parameters.head.game_kind == game_kind_network) {
        scripted_start_detail::fail(failure, "a network game needs the network");
        return scripted_game_refused;
    }
    end_game_alone();
    stop_recording();
    if (!load_simulation_map_alone(&setup)) return scripted_start_detail::new_map_refused(failure);
    game_globals->shell_state = HEADLESS_SHELL_STATE_GAME;
    game_globals->real_time_counter = 0;
    return check_scripted_start(setup, failure) ? scripted_game_started : scripted_game_unlike_setup;
}
