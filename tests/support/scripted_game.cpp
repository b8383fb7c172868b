#include "support/scripted_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alliances.h"
#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/crc.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/tag_files.h"
#include "map_actions/map_actions.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/explosions.h"
#include "world/fire_cells.h"
#include "world/objects.h"

namespace {

game_trace *current_trace = nullptr;

u32 mix(u32 hash, u32 value)
{
    hash ^= value + 0x9E3779B9u + (hash << 6) + (hash >> 2);
    return hash;
}

u32 mix_bytes(u32 hash, const void *data, size_t size)
{
    const u8 *bytes = static_cast<const u8 *>(data);
    for (size_t i = 0; i < size; i++) hash = mix(hash, bytes[i]);
    return hash;
}

u32 hash_players()
{
    u32 hash = 0;
    for (i16 i = 0; i < get_player_count(); i++) {
        const player_data *player = get_player_data(i);
        for (u32 value : {u32(player->identifier), u32(player->flags), u32(player->team), u32(player->starting_team),
                 u32(player->player_word), player->player_identifier, player->external_identifier})
            hash = mix(hash, value);
        hash = mix_bytes(hash, &player->appearance, sizeof(player->appearance));
    }
    return hash;
}

u32 hash_teams()
{
    u32 hash = 0;
    for (i16 i = 0; i < get_team_count(); i++) {
        const team_data *team = get_team_data(i);
        for (u32 value : {u32(team->identifier), u32(team->flags), team->word_4, team->flag_score, team->word_12,
                 team->peak_time, team->words_20[0], team->words_20[1], u32(team->special_count),
                 u32(team->flag_count), u32(team->peak_flag_count), u32(team->player_count),
                 u32(team->initial_player_count), u32(team->word_38), u32(team->score), team->score_time,
                 u32(team->captain)})
            hash = mix(hash, value);
    }
    return hash;
}

u32 hash_alliances()
{
    u32 hash = 0;
    for (i16 a = 0; a < MAXIMUM_TEAMS; a++)
        for (i16 b = 0; b < MAXIMUM_TEAMS; b++) hash = mix(hash, u32(teams_allied(a, b)));
    return hash;
}

u32 hash_statistics()
{
    u32 hash = 0;
    if (const damage_block *totals = get_statistics_totals()) hash = mix_bytes(hash, totals, sizeof(*totals));
    if (const player_statistics *players = get_player_statistics())
        hash = mix_bytes(hash, players, sizeof(*players) * size_t(std::max<i16>(get_player_count(), 0)));
    if (const team_statistics *teams = get_team_statistics())
        hash = mix_bytes(hash, teams, sizeof(*teams) * size_t(std::max<i16>(get_team_count(), 0)));
    return hash;
}

u32 hash_map_actions()
{
    const map_action_globals *globals = get_map_action_globals();
    if (!globals || !globals->valid) return 0;
    u32 hash = 0;
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        const map_action *action = get_map_action(i);
        if (!action) continue;
        const u32 fields[3] = {action->identifier, action->flags, action->next_time};
        hash = mix_bytes(hash, fields, sizeof(fields));
    }
    u32 crc;
    crc_start(&crc);
    crc_update(&crc, globals->parameter_buffer, globals->used_bytes);
    return mix_bytes(hash, &crc, sizeof(crc));
}

// A free slot adds nothing, so the hashes only move when live elements do.
template <typename element, typename visit>
u32 hash_live_elements(const data_array &array, visit &&fields)
{
    u32 hash = 0;
    if (!array.elements) return hash;
    for (i16 i = 0; i < array.high_index; i++) {
        const element *live = static_cast<const element *>(get_data_array_element(&array, i));
        if (!live) continue;
        hash = mix(hash, u32(i));
        for (u32 value : fields(*live)) hash = mix(hash, value);
    }
    return hash;
}

u32 hash_monsters()
{
    return hash_live_elements<monster_data>(monster_data_array, [](const monster_data &monster) {
        const object_data *body = monster.object >= 0 ? get_object(monster.object) : nullptr;
        const i16 vitality = body ? body->vitality : 0;
        return std::array<u32, 9>{monster.identifier, monster.flags, monster.flags2, u32(i32(monster.action)),
            u32(monster.target), body ? u32(body->position.x) : 0u, body ? u32(body->position.y) : 0u,
            body ? u32(body->facing) : 0u, u32(vitality)};
    });
}

u32 hash_objects()
{
    return hash_live_elements<object_data>(object_data_array, [](const object_data &object) {
        return std::array<u32, 5>{object.identifier, u32(object.position.x), u32(object.position.y),
            u32(object.position.z), u32(object.vitality)};
    });
}

u32 hash_projectiles()
{
    return hash_live_elements<projectile_data>(projectile_data_array, [](const projectile_data &projectile) {
        return std::array<u32, 4>{projectile.identifier, u32(projectile.definition), u32(projectile.object),
            u32(projectile.target)};
    });
}

u32 hash_explosions()
{
    return hash_live_elements<explosion_data>(explosion_data_array, [](const explosion_data &explosion) {
        return std::array<u32, 3>{explosion.identifier, u32(explosion.current_radius), explosion.entry_count};
    });
}

u32 hash_fire_cells()
{
    return hash_live_elements<fire_cell>(fire_cell_data_array, [](const fire_cell &cell) {
        return std::array<u32, 5>{cell.identifier, u32(cell.x), u32(cell.y), cell.strength, u32(cell.lifetime)};
    });
}

void take_digest(const char *step, i32)
{
    if (!current_trace || std::strcmp(step, "execute_commands") != 0) return;
    const game_data *game = game_globals;
    if (current_trace->before_tick) current_trace->before_tick(game->game_time);
    tick_digest digest = {};
    digest.game_time = game->game_time;
    digest.global_seed = get_global_random_seed();
    digest.sample_seed = game->sample_seed;
    digest.sample_time = game->sample_time;
    digest.time_remaining = game->time_remaining;
    digest.game_state = game->game_state;
    digest.out_of_sync = game->flags & GAME_FLAG_OUT_OF_SYNC;
    digest.player_count = u32(get_player_count());
    digest.team_count = u32(get_team_count());
    digest.local_player = u32(local_player_index);
    digest.local_team = u32(local_team_index);
    digest.players = hash_players();
    digest.teams = hash_teams();
    digest.alliances = hash_alliances();
    digest.statistics = hash_statistics();
    digest.map_actions = hash_map_actions();
    digest.monsters = hash_monsters();
    digest.objects = hash_objects();
    digest.projectiles = hash_projectiles();
    digest.explosions = hash_explosions();
    digest.fire_cells = hash_fire_cells();
    current_trace->ticks.push_back(digest);
}

void trace_command(const void *command, bool)
{
    if (!current_trace) return;
    const u8 *bytes = static_cast<const u8 *>(command);
    current_trace->commands.emplace_back(bytes, bytes + get_command_size(command));
}

struct trace_scope {
    explicit trace_scope(game_trace *trace)
    {
        current_trace = trace;
        game_update_trace = take_digest;
        recording_command_trace = trace_command;
    }
    ~trace_scope()
    {
        current_trace = nullptr;
        game_update_trace = nullptr;
        recording_command_trace = nullptr;
    }
};

scripted_game_folder *environment_folder = nullptr;
u32 command_counter = 0;

void send_scripted_command(u16 payload_size)
{
    alignas(8) u8 buffer[COMMAND_BUFFER_SIZE];
    u8 payload[COMMAND_BUFFER_SIZE];
    for (u32 i = 0; i < payload_size; i++) payload[i] = u8(command_counter * 7 + i);
    command_counter++;
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), overhead_map_mark_command);
    if (payload_size) append_command_data(&writer, payload_size, payload, nullptr);
    if (!writer.failed) send_command(buffer);
}

void frame(i16 records)
{
    for (i16 i = 0; i < records; i++) advance_frame_counter();
    update_game(records);
}

} // namespace

void game_trace::sort_commands()
{
    std::stable_sort(commands.begin(), commands.end(), [](const std::vector<u8> &a, const std::vector<u8> &b) {
        u32 ta = get_command_time(a.data()), tb = get_command_time(b.data());
        return ta != tb ? ta < tb : a < b;
    });
}

std::string first_difference(const std::vector<tick_digest> &expected, const std::vector<tick_digest> &actual)
{
    struct field {
        const char *name;
        u32 tick_digest::*member;
    };
    static constexpr field fields[] = {{"game time", &tick_digest::game_time},
        {"global seed", &tick_digest::global_seed}, {"sample seed", &tick_digest::sample_seed},
        {"sample time", &tick_digest::sample_time}, {"time remaining", &tick_digest::time_remaining},
        {"game state", &tick_digest::game_state}, {"out of sync", &tick_digest::out_of_sync},
        {"player count", &tick_digest::player_count}, {"team count", &tick_digest::team_count},
        {"local player", &tick_digest::local_player}, {"local team", &tick_digest::local_team},
        {"players", &tick_digest::players}, {"teams", &tick_digest::teams}, {"alliances", &tick_digest::alliances},
        {"statistics", &tick_digest::statistics}, {"map actions", &tick_digest::map_actions},
        {"monsters", &tick_digest::monsters}, {"objects", &tick_digest::objects},
        {"projectiles", &tick_digest::projectiles}, {"explosions", &tick_digest::explosions},
        {"fire cells", &tick_digest::fire_cells}};
    static_assert(sizeof(fields) / sizeof(fields[0]) * sizeof(u32) == sizeof(tick_digest), "a field is not compared");
    size_t common = std::min(expected.size(), actual.size());
    char text[160];
    for (size_t i = 0; i < common; i++) {
        for (const field &f : fields) {
            u32 want = expected[i].*f.member, got = actual[i].*f.member;
            if (want == got) continue;
            std::snprintf(text, sizeof(text), "tick %u: %s 0x%X != 0x%X", expected[i].game_time, f.name, want, got);
            return text;
        }
    }
    if (expected.size() != actual.size()) {
        std::snprintf(text, sizeof(text), "%zu ticks != %zu ticks", expected.size(), actual.size());
        return text;
    }
    return {};
}

scripted_game_folder::scripted_game_folder()
{
    folder = std::make_unique<temporary_tag_folder>("kest-recording");
    folder->mount();
    std::string failure;
    if (!write_scripted_game_tags(folder->root, &failure) || !start_program_for_scripted_games(folder->root, &failure))
        ADD_FAILURE() << failure << "\n" << folder->log();
    environment_folder = this;
}

scripted_game_folder::~scripted_game_folder()
{
    environment_folder = nullptr;
}

void set_up_scripted_games()
{
    static scripted_game_folder *folder = nullptr;
    if (!folder) {
        // The folder lives as long as the program and goes after the exit
        // handlers that the program's start-up registers (they write to it).
        std::atexit([] { delete folder; });
        folder = new scripted_game_folder();
    }
    clear_error();
}

void tear_down_scripted_games()
{
    end_scripted_game();
    clear_error();
}

game_setup scripted_setup(const scripted_game_options &options)
{
    return make_scripted_setup(options.kind, options.mesh, options.seed, options.players, options.local_player);
}

bool start_test_game(const game_setup &setup)
{
    std::string failure;
    command_counter = 0;
    if (start_scripted_game(setup, &failure) == scripted_game_started) return true;
    ADD_FAILURE() << "the scripted game did not start as its setup says: " << failure;
    return false;
}

void play_more(const scripted_game_options &options, u32 ticks, game_trace *trace)
{
    trace_scope scope(trace);
    game_globals->speed_index = options.speed;
    u32 end = game_globals->game_time + ticks;
    size_t next = 0;
    for (u32 frames = 0; game_globals->game_time < end && frames < ticks * 4 + 100; frames++) {
        for (i32 i = 0; i < options.per_frame && !options.payload_sizes.empty(); i++) {
            send_scripted_command(options.payload_sizes[next % options.payload_sizes.size()]);
            next++;
        }
        frame(1);
    }
}

game_trace play_scripted_game(const scripted_game_options &options)
{
    game_trace trace;
    if (!start_test_game(scripted_setup(options))) return trace;
    play_more(options, options.stop_after ? options.stop_after : options.ticks, &trace);
    if (!options.stop_after) stop_recording();
    return trace;
}

bool replay(tag subgroup, bool is_film, game_trace *trace, u16 speed, u32 extra_ticks)
{
    game_setup setup;
    if (!open_recording(subgroup, &setup, is_film)) return false;
    if (!start_test_game(setup)) return false;
    trace_scope scope(trace);
    game_globals->speed_index = speed;
    u32 length = get_recording_globals()->length;
    for (u32 frames = 0; frames < 4 * (length + extra_ticks) + 1000; frames++) {
        if (recording_is_not_playing() && game_globals->game_time >= length + extra_ticks) break;
        frame(1);
        if (!is_film && recording_is_not_playing()) {
            // The shell turns a replayed saved game into a local game.
            game_globals->game_kind = game_kind_local;
            game_globals->real_time_counter = game_globals->command_time;
            break;
        }
    }
    return true;
}

tag last_recording_tag()
{
    tag_info pattern;
    reset_tag_info(&pattern);
    std::strcpy(pattern.name, LAST_RECORDING_NAME);
    pattern.group_tag = 'reco';
    tag_handle handle = NONE;
    if (find_matching_tags(&pattern, &handle, 1) < 1) return NONE_TAG;
    tag_info info;
    get_tag_info(handle, &info);
    return info.subgroup_tag;
}

std::vector<u8> read_tag_bytes(tag group, tag subgroup)
{
    tag_handle handle = find_tag(group, subgroup);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) return {};
    std::vector<u8> bytes(size_t(info.size));
    if (!bytes.empty()) tag_file_read(handle, 0, u32(bytes.size()), bytes.data());
    return bytes;
}

void write_tag_bytes(tag group, tag subgroup, const std::vector<u8> &bytes)
{
    tag_handle handle = find_tag(group, subgroup);
    tag_info info;
    get_tag_info(handle, &info);
    std::string name = info.name;
    // A tag of the same name is replaced and keeps its subgroup tag.
    handle = create_local_tag(group, name.c_str(), 3);
    if (!bytes.empty()) tag_file_write(&handle, 0, u32(bytes.size()), bytes.data());
}

u32 big_endian_u32(const std::vector<u8> &bytes, u32 offset)
{
    return u32(bytes[offset]) << 24 | u32(bytes[offset + 1]) << 16 | u32(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

u16 big_endian_u16(const std::vector<u8> &bytes, u32 offset)
{
    return u16(bytes[offset] << 8 | bytes[offset + 1]);
}

void put_big_endian_u32(std::vector<u8> &bytes, u32 offset, u32 value)
{
    for (u32 i = 0; i < 4; i++) bytes[offset + i] = u8(value >> (24 - 8 * i));
}

void put_big_endian_u16(std::vector<u8> &bytes, u32 offset, u16 value)
{
    bytes[offset] = u8(value >> 8);
    bytes[offset + 1] = u8(value);
}
