// The type table, 'acli', 'ctrl' and the demo valley's script.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/crc.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "kit/content_kit.h"
#include "kit/map_action_source.h"
#include "kit/record_fields.h"
#include "map_actions/action_procs.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/demo_valley.h"
#include "support/tag_folder.h"
#include "support/test_game.h"
#include "support/test_map.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

// Checks the type table and the 'acli' and 'ctrl' procedures, then plays the demo valley's script
// twice from one seed. The procedure tests load script text, reach each action by its place in
// that text through scripted_action, run it, and read the flags and results it leaves. The script,
// the random seed and the game globals are shared state, so a test sets what it needs before it
// runs an action. The replay test turns that state into digests, which both runs must repeat
// exactly.
void load(const std::string &source)
{
    std::string problem;
    ASSERT_TRUE(load_map_action_script(source, &problem)) << problem;
}

// A place in the script that holds no action reads as not active, the same as one whose flag is
// clear.
bool active(i32 n)
{
    const map_action *action = get_map_action(scripted_action(n));
    return action && (action->flags & MAP_ACTION_ACTIVE);
}

TEST(MapActionTypes, the_table_holds_every_code_once_in_stored_order)
{
    // The indexes pin the start, the middle and the end, so an entry added or lost before them
    // shows here. Entry 59 has the code 0 and ends the 59 entries before it.
    EXPECT_EQ(map_action_types[0].code, tag('guar'));
    EXPECT_EQ(map_action_types[17].code, tag('acli'));
    EXPECT_EQ(map_action_types[58].code, tag('fade'));
    EXPECT_EQ(map_action_types[59].code, 0u);
    EXPECT_EQ(get_map_action_procedure('plmo'), get_map_action_procedure('plsc'));
    EXPECT_EQ(get_map_action_procedure('nope'), nullptr);
    // The closing entry's own code is 0, so a lookup of 0 must give null instead of matching that
    // entry.
    EXPECT_EQ(get_map_action_procedure(0), nullptr);

    temporary_tag_folder folder("kest-action-types");
    check_map_action_types();
    EXPECT_EQ(get_pending_error_kind(), error_none);
    // A repeated code halts the program.
    const map_action_type_entry doubled[] = {{'acli', activate_listed_actions}, {'ctrl', control_map_action},
        {'acli', activate_listed_actions}};
    EXPECT_EXIT(check_map_action_type_table(doubled, 3), testing::ExitedWithCode(error_assertion), "");
    EXPECT_NE(folder.log().find("duplicate action tag 'acli'"), std::string::npos) << folder.log();

    EXPECT_EQ(map_action_procedure_is_built('acli'), 1);
    EXPECT_EQ(map_action_procedure_is_built('ctrl'), 1);
    for (tag built : {tag('atta'), tag('guar'), tag('girl'), tag('sham'), tag('skan'), tag('fade'), tag('obmo'), tag('plmo')})
        EXPECT_EQ(map_action_procedure_is_built(built), 1);
    for (tag later : {tag('nope')})
        EXPECT_EQ(map_action_procedure_is_built(later), 0);
}

// One run of 'acli' over the actions a to e. In the masks bit 0 stands for a and bit 4 for e, so
// 0x18 is d and e. The wanted result is 2 when the run changed at least one action and 0 when it
// changed none.
struct acli_case {
    const char *what;
    const char *lines;       // the 'acli' action's parameters
    u32 spent;               // listed actions (bits of a..e) already spent
    u32 active_before;       // of a..e
    u32 want_active;         // of a..e afterwards
    i32 want_result;
    i32 want_draws;
};

TEST(MapActionTypes, acli_activates_and_deactivates_by_mode_and_chance)
{
    // 'acch' goes by place in 'acti' and counts only when both have the same length. Without
    // 'only' each listed place takes a draw, even an unknown action. With 'only' the walk stops at
    // the first success and passes spent actions without a draw: with b spent and chances 0, 0,
    // 1.0, a draws and fails, b is skipped, c draws and passes, which gives 0x4 and 2 draws.
    const acli_case cases[] = {
        {"all", "param 'acti' 3 \"a\" \"b\"\n", 0, 0, 0x3, 2, 0},
        {"none listed", "param 'only' 0\n", 0, 0, 0, 0, 0},
        {"only: the first not spent", "param 'acti' 3 \"a\" \"b\" \"c\"\nparam 'only' 0\n", 0x1, 0, 0x2, 2, 0},
        {"only: unknown skipped", "param 'acti' 3 0x9999 \"c\"\nparam 'only' 0\n", 0, 0, 0x4, 2, 0},
        {"only: every one spent", "param 'acti' 3 \"a\" \"b\"\nparam 'only' 0\n", 0x3, 0, 0, 0, 0},
        {"only: spent but deactivating", "param 'acti' 3 \"a\"\nparam 'only' 0\nparam 'deac' 3 \"e\"\n", 0x1, 0x10, 0,
            2, 0},
        {"chances of another length are ignored", "param 'acti' 3 \"a\" \"b\" \"c\"\nparam 'acch' 8 0 0\n", 0, 0,
            0x7, 2, 0},
        {"chances 1.0 and 0, a draw per listed", "param 'acti' 3 \"a\" 0x9999 \"c\"\nparam 'acch' 8 1.0 1.0 0\n", 0,
            0, 0x1, 2, 3},
        {"no chance passes", "param 'acti' 3 \"a\"\nparam 'acch' 8 0\n", 0, 0, 0, 0, 1},
        {"only with chances: a draw per tried", "param 'acti' 3 \"a\" \"b\" \"c\"\nparam 'only' 0\nparam 'acch' 8 0 0 1.0\n",
            0x2, 0, 0x4, 2, 2},
        {"deactivate all", "param 'deac' 3 \"d\" \"e\"\n", 0, 0x18, 0, 2, 0},
        {"deactivate by chance", "param 'deac' 3 \"d\" \"e\"\nparam 'dech' 8 1.0 0.0\n", 0, 0x18, 0x10, 2, 2},
        {"deactivate nothing by chance", "param 'deac' 3 \"d\"\nparam 'dech' 8 0\n", 0, 0x8, 0x8, 0, 1},
    };
    for (const acli_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The list is action 0 and a to e are 1 to 5, which the loops below rely on. The text is
        // loaded again because the previous case changed the flags.
        load(std::string("action \"list\" 'acli'\n") + c.lines +
             "action \"a\" none activate_once\naction \"b\" none activate_once\naction \"c\" none activate_once\n"
             "action \"d\" none\naction \"e\" none\n");
        for (i32 i = 0; i < 5; i++) {
            map_action *listed = get_map_action(scripted_action(1 + i));
            if (c.spent & (1u << i)) listed->flags |= MAP_ACTION_WAS_ACTIVATED;
            if (c.active_before & (1u << i)) listed->flags |= MAP_ACTION_ACTIVE;
        }
        // The seed is set after the load and read back at once, so that only the draws of the call
        // below are counted.
        set_global_random_seed(4242);
        const u32 before = get_global_random_seed();
        EXPECT_EQ(activate_listed_actions(scripted_action(0)), c.want_result);
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), c.want_draws);
        u32 now = 0;
        for (i32 i = 0; i < 5; i++)
            if (active(1 + i)) now |= 1u << i;
        EXPECT_EQ(now, c.want_active);
    }

    // 'rand' starts the walk at the first draw mod the list's length.
    for (u32 seed : {1u, 2u, 77u, 1000u}) {
        load("action \"list\" 'acli'\nparam 'acti' 3 \"a\" \"b\" \"c\"\nparam 'rand' 0\n"
             "action \"a\" none\naction \"b\" none\naction \"c\" none\n");
        set_global_random_seed(seed);
        // The first draw is made here to learn the expected start, and the seed is then put back
        // so that the procedure draws the same number. A draw of 50 gives 50 mod 3 = 2, which is
        // c.
        const i32 start = global_random() % 3;
        set_global_random_seed(seed);
        EXPECT_EQ(activate_listed_actions(scripted_action(0)), 2);
        for (i32 i = 0; i < 3; i++) EXPECT_EQ(active(1 + i), i == start) << seed;
    }
}

// 'ctrl' on units of a kit-built map whose script names them.
TEST(MapActionTypes, ctrl_hides_shows_ignores_removes_restores_and_heals_its_subjects)
{
    // The order of these actions is their number below, from hide at 0 to pair at 7. Hide and show
    // name no units themselves but reach them over 'link' through the 'subj' of pair. Identifier
    // 1500 belongs to no placed unit, so the lists also cover an entry to be passed over.
    const std::string script =
        "action \"hide\" 'ctrl'\nparam 'link' 3 \"pair\"\nparam 'invi' 0\n"
        "action \"show\" 'ctrl'\nparam 'link' 3 \"pair\"\nparam 'visi' 0\n"
        "action \"ignore\" 'ctrl'\nparam 'subj' 2 1001\nparam 'igno' 0\n"
        "action \"remove\" 'ctrl'\nparam 'subj' 2 1000\nparam 'remo' 0\n"
        "action \"return\" 'ctrl'\nparam 'subj' 2 1000\nparam 'rein' 0\n"
        "action \"heal\" 'ctrl'\nparam 'subj' 2 1001 1500\nparam 'hefr' 8 0.5\n"
        "action \"other\" 'ctrl'\nparam 'subj' 2 1000\nparam 'tran' 0\n"
        "action \"pair\" none\nparam 'subj' 2 1000 1001 1500\n";
    test_world world{unit_map(1, 1, unit_marker_row(0, 2, 1024, 1024) + script), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    const std::vector<i16> units = place_test_units();
    ASSERT_EQ(units.size(), 2u);
    monster_data *first = get_monster(units[0]), *second = get_monster(units[1]);
    ASSERT_EQ(first->identifier, 1000);

    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    // 'invi' sets the bits 0x04, 0x08 and 0x10 together and 'visi' clears them together. 'igno' is
    // checked on 0x10 alone, for unit 1001 and not for its neighbour.
    EXPECT_EQ(first->flags2 & 0x1C, 0x1Cu);
    EXPECT_EQ(second->flags2 & 0x1C, 0x1Cu);
    EXPECT_EQ(execute_map_action(scripted_action(0)), 0);  // nothing left to change
    EXPECT_EQ(execute_map_action(scripted_action(1)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(first->flags2 & 0x1C, 0u);
    EXPECT_EQ(execute_map_action(scripted_action(2)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(second->flags2 & 0x10, 0x10u);
    EXPECT_EQ(first->flags2 & 0x10, 0u);

    // A removed unit keeps its monster and its object, flagged and hidden, so 'rein' can undo both
    // and the pointers taken above stay usable.
    EXPECT_EQ(execute_map_action(scripted_action(3)), MAP_ACTION_SUCCESS);
    EXPECT_TRUE(first->flags & MONSTER_FLAG_OUT_OF_PLAY);
    EXPECT_TRUE(get_object(first->object)->flags & OBJECT_HIDDEN);
    EXPECT_EQ(execute_map_action(scripted_action(4)), MAP_ACTION_SUCCESS);
    EXPECT_FALSE(first->flags & MONSTER_FLAG_OUT_OF_PLAY);
    EXPECT_FALSE(get_object(first->object)->flags & OBJECT_HIDDEN);

    object_data *body = get_object(second->object);
    const i16 maximum = get_object_definition(body->definition_index)->base_vitality;
    // The vitality goes down to 1 so that the heal has something to raise. 'hefr' 0.5 is 32768 in
    // 16.16 fixed point, and the result is that share of the maximum, not 1 plus it: a maximum of
    // 25 gives 25 x 32768 >> 16 = 12.
    body->vitality = 1;
    EXPECT_EQ(execute_map_action(scripted_action(5)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(body->vitality, i16((i32(maximum) * 32768) >> 16));
    EXPECT_EQ(execute_map_action(scripted_action(6)), 0);  // other tags change nothing

    // The same subjects as objects: identifiers that name no unit are dropped.
    i16 objects[8] = {};
    EXPECT_EQ(map_action_get_object_list(scripted_action(7), 'subj', NONE_TAG, NONE_TAG, objects), 2);
    EXPECT_EQ(objects[0], first->object);
    EXPECT_EQ(objects[1], second->object);
    // The same tag passed one argument later finds nothing, so the argument that carries a tag
    // matters as much as the tag.
    EXPECT_EQ(map_action_get_object_list(scripted_action(7), NONE_TAG, 'subj', NONE_TAG, objects), 0);
}

// A demo map's source, as scripts/make_demo_data builds it.
std::string demo_mesh_source(const char *file)
{
    std::ifstream in(std::filesystem::path(KEST_SOURCE_DIR) / "content" / "meshes" / file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DemoValleyScript, uses_only_built_procedures)
{
    for (const char *file : {"50vo.mesh", "ashf.mesh"}) {
        SCOPED_TRACE(file);
        std::istringstream lines(demo_mesh_source(file));
        std::string line;
        kit_map_actions script;
        while (std::getline(lines, line)) {
            std::vector<std::string> words;
            std::string problem;
            ASSERT_TRUE(kit_split_words(line, &words, &problem));
            if (!words.empty() && (words[0] == "action" || words[0] == "param")) {
                ASSERT_TRUE(kit_map_action_statement(&script, words, &problem)) << problem;
            }
        }
        // Without this lower bound a file that cannot be opened, which reads as empty text, would
        // pass the loop below unchecked.
        ASSERT_GE(script.actions.size(), 5u);
        for (const kit_map_action &action : script.actions)
            EXPECT_TRUE(action.type == NONE_TAG || map_action_procedure_is_built(action.type)) << action.name;
    }
}

// Every eighth tick's state of the actions, for the script played from a seed.
std::vector<u32> play_demo_script(u32 seed, u32 ticks)
{
    std::vector<u32> digests;
    temporary_tag_folder folder("kest-demo-script");
    std::string error;
    if (!build_demo_kit(&folder, &error)) return digests;
    prepare_test_map_load();
    if (!mesh_load('50vo')) return digests;
    test_game game{game_kind_local};
    set_global_random_seed(seed);
    for (u32 time = 0; time < ticks; time++) {
        game_globals->game_time = time;
        map_actions_update();
        if (time == 0) map_actions_update();
        // Ticks 3, 11, 19 and so on are sampled, so 1800 ticks give 1800 / 8 = 225 digests.
        if ((time & 7) != 3) continue;
        u32 digest;
        crc_start(&digest);
        for (i16 i = 0; i < map_action_data_array.high_index; i++) {
            if (const map_action *action = get_map_action(i)) {
                crc_update(&digest, &action->flags, 4);
                crc_update(&digest, &action->next_time, 4);
            }
        }
        crc_update(&digest, get_map_action_globals()->parameter_buffer, get_map_action_globals()->used_bytes);
        // The seed goes into the digest too, so one extra random draw is noticed even when no
        // action changed by it.
        const u32 seed_now = get_global_random_seed();
        crc_update(&digest, &seed_now, 4);
        digests.push_back(digest);
    }
    unload_test_map();
    return digests;
}

TEST(DemoValleyScript, runs_headless_and_replays_equal)
{
    const std::vector<u32> first = play_demo_script(31337, 1800);
    // A run that cannot build the kit or load the map returns nothing, and two such runs would
    // compare equal.
    ASSERT_EQ(first.size(), 225u);
    EXPECT_EQ(play_demo_script(31337, 1800), first);
    // The script goes on: its state keeps changing over the minute.
    std::vector<u32> distinct = first;
    // std::unique only drops equal neighbours, so the digests are sorted before the distinct ones
    // are counted.
    std::sort(distinct.begin(), distinct.end());
    EXPECT_GT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 5);
}

}  // namespace
