// The Ashford battle of the demo data set, played headless through the real
// per-frame update and recorded, then replayed: twice here, once at the
// highest speed, once in a second process (this program run again with
// KEST_BATTLE_CHILD naming a folder that holds the film); and a game saved
// mid-battle that loads, catches up and plays on to the same end; and the
// mission refused, with its error logged, when one field of one of its tags
// is corrupt.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/game_data.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "foundation/errors.h"
#include "render/collections.h"
#include "render/skeletal_animations.h"
#include "render/skeletal_models.h"
#include "sound/sound_sources.h"
#include "support/demo_battle.h"
#include "support/program_runner.h"
#include "support/scripted_game.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/unit_definitions.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "world/markers.h"
#include "world/mesh.h"

namespace fs = std::filesystem;

namespace {

// 50 seconds of game time: long enough for both hosts to march on the fords,
// meet there and take every order of the southern player, short enough for
// the sanitizer build.
constexpr u32 BATTLE_TICKS = 1500;

temporary_tag_folder *battle_folder = nullptr;

class DemoBattle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (battle_folder) return;
        battle_folder = new temporary_tag_folder("kest-battle");
        std::atexit([] { delete battle_folder; });
        std::string failure;
        if (!prepare_demo_battle_folder(fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit", battle_folder->root,
                &failure))
            FAIL() << failure << "\n" << battle_folder->log();
    }
    void SetUp() override { clear_error(); }
    void TearDown() override { tear_down_scripted_games(); }
};

tag saved_tag()
{
    tag_handle handle = find_tag('save', get_recording_globals()->saved_game_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) return NONE_TAG;
    return info.subgroup_tag;
}

void write_file(const std::string &path, const void *data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char *>(data), std::streamsize(size));
}

std::vector<u8> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Plays the battle from its start for `ticks` ticks with the southern
// player's orders, leaving the game running and recording.
game_trace record_battle(u32 ticks, size_t *next_order)
{
    game_trace trace;
    if (!start_test_game(demo_battle_setup())) return trace;
    trace_scope scope(&trace);
    play_demo_battle(ticks, 5, next_order);
    return trace;
}

TEST_F(DemoBattle, the_battle_replays_tick_for_tick_here_at_top_speed_and_in_a_second_process)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    size_t next_order = 0;
    game_trace recorded = record_battle(BATTLE_TICKS, &next_order);
    const u32 length = game_globals->game_time;
    ASSERT_EQ(length, BATTLE_TICKS);
    ASSERT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    stop_recording();
    std::vector<tick_digest> expected = ticks_before(recorded, length);
    ASSERT_EQ(expected.size(), length);
    // Every order went through the builders into the film, and both hosts moved.
    EXPECT_EQ(next_order, demo_battle_orders().size());
    bool sent[3] = {};
    for (const std::vector<u8> &command : recorded.commands) {
        u16 type = get_command_type(command.data());
        sent[0] |= type == movement_command;
        sent[1] |= type == attack_command;
        sent[2] |= type == general_order_command;
    }
    EXPECT_TRUE(sent[0] && sent[1] && sent[2]) << "a kind of order was never recorded";
    EXPECT_NE(expected.front().monsters, expected.back().monsters);
    recorded.sort_commands();

    for (u16 speed : {u16(5), u16(5), u16(9)}) {
        game_trace replayed;
        ASSERT_TRUE(replay(last_recording_tag(), true, &replayed, speed));
        EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC) << "speed " << speed;
        EXPECT_EQ(first_difference(expected, ticks_before(replayed, length)), "") << "speed " << speed;
        replayed.sort_commands();
        EXPECT_EQ(replayed.commands, recorded.commands) << "speed " << speed;
        end_scripted_game();
    }

    std::string folder = make_temporary_folder("kest-battle-child");
    std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
    write_file(folder + "/film", film.data(), film.size());
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string command = "KEST_BATTLE_CHILD='" + folder + "' '" + program +
                          "' --gtest_filter=DemoBattle.child_replay > '" + folder + "/output' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(first_difference(expected, read_digest_file(folder + "/digests")), "") << "second process";
    remove_folder(folder);
}

TEST_F(DemoBattle, a_game_saved_mid_battle_loads_catches_up_and_plays_on_to_the_same_end)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    constexpr u32 SAVED_AT = BATTLE_TICKS / 2;
    size_t next_order = 0;
    game_trace uninterrupted = record_battle(SAVED_AT, &next_order);
    ASSERT_EQ(game_globals->game_time, SAVED_AT);
    ASSERT_TRUE(save_game());
    const tag saved = saved_tag();
    ASSERT_NE(saved, NONE_TAG);
    const size_t order_at_save = next_order;
    {
        trace_scope scope(&uninterrupted);
        play_demo_battle(BATTLE_TICKS, 5, &next_order);
    }
    ASSERT_EQ(game_globals->game_time, BATTLE_TICKS);
    std::vector<tick_digest> expected = ticks_before(uninterrupted, BATTLE_TICKS);
    ASSERT_EQ(expected.size(), BATTLE_TICKS);
    end_scripted_game();

    game_trace resumed;
    ASSERT_TRUE(replay(saved, false, &resumed));
    ASSERT_EQ(game_globals->game_time, SAVED_AT);
    EXPECT_EQ(game_globals->game_kind, game_kind_local);
    next_order = order_at_save;
    {
        trace_scope scope(&resumed);
        play_demo_battle(BATTLE_TICKS, 5, &next_order);
    }
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    EXPECT_EQ(first_difference(expected, ticks_before(resumed, BATTLE_TICKS)), "");
}

// A change to one unit in the replay alone: the comparison names the tick
// and the field.
TEST_F(DemoBattle, a_unit_changed_in_the_replay_alone_is_named_at_its_tick)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    constexpr u32 TICKS = 240, CHANGED_TICK = 200;
    size_t next_order = 0;
    game_trace recorded = record_battle(TICKS, &next_order);
    stop_recording();
    std::vector<tick_digest> expected = ticks_before(recorded, TICKS);
    end_scripted_game();
    game_trace replayed;
    replayed.before_tick = [](u32 time) {
        if (time != CHANGED_TICK) return;
        std::vector<i16> units = demo_battle_detail::units_of_markers(1210, 1210);
        if (!units.empty()) {
            monster_data *monster = static_cast<monster_data *>(get_data_array_element(&monster_data_array, units[0]));
            monster->target = i16(monster->target + 1);
        }
    };
    ASSERT_TRUE(replay(last_recording_tag(), true, &replayed));
    std::string difference = first_difference(expected, ticks_before(replayed, TICKS));
    const std::string at = "tick " + std::to_string(CHANGED_TICK) + ": monsters ";
    EXPECT_EQ(difference.substr(0, at.size()), at) << difference;
}

// Rewrites a tag's bytes where they stand in the demo set's base files (the
// groups the mission reads live there only): the file whose bytes at the
// tag's place are `was` gets `now`.
bool patch_base_file(tag group, tag subgroup, const std::vector<u8> &was, const std::vector<u8> &now)
{
    const tag_handle handle = find_tag(group, subgroup);
    const u32 offset = handle == NONE ? 0 : get_tag_data_offset(handle);
    if (!offset || was.size() != now.size()) return false;
    for (const fs::directory_entry &entry : fs::directory_iterator(battle_folder->root / "tags")) {
        std::fstream file(entry.path(), std::ios::binary | std::ios::in | std::ios::out);
        std::vector<u8> there(was.size());
        file.seekg(offset);
        if (!file.read(reinterpret_cast<char *>(there.data()), std::streamsize(there.size())) || there != was)
            continue;
        file.seekp(offset);
        file.write(reinterpret_cast<const char *>(now.data()), std::streamsize(now.size()));
        return bool(file);
    }
    return false;
}

// One field of one tag of the mission changed at a time: the map must be
// refused with an error reported, never loaded wrongly or crash, and the
// unchanged mission loads again afterwards.
TEST_F(DemoBattle, a_corrupt_field_in_any_of_the_missions_tag_groups_refuses_the_map_with_an_error)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    struct corruption {
        const char *what;
        tag group, subgroup;
        u32 offset, width, value;
    };
    const corruption cases[] = {
        {"mesh: palette count past the data", 'mesh', DEMO_BATTLE_MESH_TAG,
            u32(offsetof(mesh_header, marker_palette_count)), 4, 1000},
        {"mesh: marker count above 32767", 'mesh', DEMO_BATTLE_MESH_TAG, u32(offsetof(mesh_header, marker_count)), 4,
            0xFFFFFFFF},
        {"mesh: markers offset past the data", 'mesh', DEMO_BATTLE_MESH_TAG,
            u32(offsetof(mesh_header, markers_offset)), 4, 0x7FFFFFF0},
        {"mesh: map actions past the data", 'mesh', DEMO_BATTLE_MESH_TAG,
            u32(offsetof(mesh_header, map_actions_size)), 4, 0x7FFFFFF0},
        {"kind: attack count above 4", 'mons', 'mfoo', u32(offsetof(monster_definition, attack_count)), 2, 100},
        {"unit: colour count above 4", 'unit', 'dvft', u32(offsetof(unit_definition, colour_count)), 4, 1000},
        {"projectile: flight sequence past the collection", 'proj', 'darr',
            u32(offsetof(projectile_definition, flight_sequence)), 2, 30000},
        {"model: block count past the table", 'skmd', 'dsol',
            u32(offsetof(skeletal_model_definition, block_count)), 2, 0xFFFF},
        {"animations: animation count past the tag", 'skan', 'dsoa', u32(offsetof(skan_header, animation_count)), 4,
            0x7FFFFFFF},
        {"animations: bone count past the tag", 'skan', 'dsoa', u32(offsetof(skan_header, bone_count)), 4, 100000},
        {"collection: data offset past the tag", '.256', 'dprj', u32(offsetof(collection_definition, data_offset)),
            4, 0x7FFFFFF0},
        {"collection: first array's count past the data", '.256', 'dprj',
            u32(offsetof(collection_definition, arrays) + offsetof(collection_data_descriptor, count)), 4, 0x00FFFFFF},
    };
    for (const corruption &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u8> original = read_tag_bytes(c.group, c.subgroup);
        ASSERT_GE(original.size(), c.offset + c.width);
        std::vector<u8> bytes = original;
        if (c.width == 2)
            put_big_endian_u16(bytes, c.offset, u16(c.value));
        else
            put_big_endian_u32(bytes, c.offset, c.value);
        ASSERT_TRUE(patch_base_file(c.group, c.subgroup, original, bytes));
        // The new-map sequence handles a kind it can go on from itself (it
        // leaves the error logged and the map refused), a worse one stays pending.
        const size_t logged = battle_folder->log().size();
        std::string failure;
        EXPECT_EQ(start_scripted_game(demo_battle_setup(), &failure), scripted_game_refused) << failure;
        const std::string log = battle_folder->log().substr(logged);
        EXPECT_NE(log.find("Error: "), std::string::npos) << log;
        end_scripted_game();
        clear_error();
        ASSERT_TRUE(patch_base_file(c.group, c.subgroup, bytes, original));
    }
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
}

// With no input but the southern player's few orders, the scripted hosts
// fight it out and the mission ends on its own condition, with a winner,
// well within fifteen minutes of game time; the film of it is the last
// recording and replays to the same end.
TEST_F(DemoBattle, the_mission_plays_to_its_own_end_and_leaves_its_film_as_the_last_recording)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    constexpr u32 MISSION_LIMIT = 27000;
    size_t next_order = 0;
    const u32 requests_before = get_last_sound_source_volume_request()->count;
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
    play_demo_battle(MISSION_LIMIT, 9, &next_order);
    // The wind over the river rose to full in four seconds at the start.
    const sound_source_volume_request *wind = get_last_sound_source_volume_request();
    EXPECT_GT(wind->count, requests_before);
    EXPECT_EQ(wind->identifier, 1000);
    EXPECT_EQ(wind->volume, 256);
    EXPECT_EQ(wind->ticks, 120);
    ASSERT_TRUE(game_globals->flags & GAME_FLAG_ENDED) << "still running at tick " << u32(game_globals->game_time);
    EXPECT_EQ(i32(game_globals->game_state), i32(game_state_over));
    const u16 winner = game_globals->winning_team;
    EXPECT_TRUE(winner == 0 || winner == 1) << "winning team " << winner;
    const u32 ended_at = game_globals->game_time;
    EXPECT_LT(ended_at, MISSION_LIMIT);
    end_scripted_game();

    const tag film = last_recording_tag();
    ASSERT_NE(film, NONE_TAG);
    const std::vector<u8> bytes = read_tag_bytes('reco', film);
    ASSERT_GT(bytes.size(), RECORDING_HEADER_SIZE);
    EXPECT_GE(big_endian_u32(bytes, 8), ended_at);
    game_trace replayed;
    ASSERT_TRUE(replay(film, true, &replayed, 9));
    EXPECT_TRUE(game_globals->flags & GAME_FLAG_ENDED);
    EXPECT_EQ(game_globals->winning_team, winner);
    EXPECT_EQ(u32(game_globals->game_time) >= ended_at, true);
}

// Every unit list of the script names soldiers of one host only: an order
// meant for one side never moves the other's soldiers.
TEST_F(DemoBattle, each_unit_list_of_the_script_names_one_host)
{
    if (std::getenv("KEST_BATTLE_CHILD")) GTEST_SKIP() << "the child's own run";
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
    i32 palette_count = 0, lists = 0;
    const marker_palette_entry *palette = get_mesh_marker_palette(&palette_count);
    for (i16 action = 0; action < map_action_data_array.high_index; action++) {
        if (!get_map_action(action)) continue;
        map_action_parameter_iterator iterator;
        map_action_parameter_reference reference;
        initialize_map_action_parameter_iterator(&iterator, action, PARAMETER_NO_LINKS, NONE_TAG, parameter_units);
        while (get_next_map_action_parameter(&iterator, &reference)) {
            const u16 *units = reinterpret_cast<const u16 *>(map_action_get_parameter_data(&reference));
            i32 host = -1;
            lists++;
            for (i32 k = 0; k < reference.count; k++) {
                const marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(units[k]));
                ASSERT_NE(marker, nullptr) << get_map_action_name(action) << ": unit " << units[k];
                ASSERT_TRUE(marker->palette_index >= 0 && marker->palette_index < palette_count);
                const i32 team = palette[marker->palette_index].value;
                if (host == -1) host = team;
                EXPECT_EQ(team, host) << get_map_action_name(action) << ": unit " << units[k];
            }
        }
    }
    EXPECT_GT(lists, 10);
}

// Run only as the second process.
TEST_F(DemoBattle, child_replay)
{
    const char *folder = std::getenv("KEST_BATTLE_CHILD");
    if (!folder) GTEST_SKIP() << "runs as the second process only";
    std::vector<u8> film = read_file(std::string(folder) + "/film");
    ASSERT_GT(film.size(), RECORDING_HEADER_SIZE);
    tag_handle handle = create_local_tag('reco', "second process film", RECORDING_VERSION);
    ASSERT_NE(handle, NONE);
    ASSERT_TRUE(tag_file_write(&handle, 0, u32(film.size()), film.data()));
    tag_info info;
    get_tag_info(handle, &info);
    const u32 length = big_endian_u32(film, 8);
    game_trace replayed;
    ASSERT_TRUE(replay(info.subgroup_tag, true, &replayed));
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    EXPECT_TRUE(write_digest_file(std::string(folder) + "/digests", ticks_before(replayed, length)));
}

} // namespace
