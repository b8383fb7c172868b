// The engine: when actions run, how their outcome travels along chains, how
// modes and delays rearm them, and what a map's action block must hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/action_procs.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"

namespace {

// Runs scripted actions through the engine and checks when they execute, which chains their
// outcome sets off and what state they are left in, then feeds altered action blocks to the
// loader. An engine test loads a script, sets the test time and the random seed where they matter,
// and then updates, triggers or activates. Time, seed and action array are global, so each test
// sets what it depends on. Many checks count random draws, which show that a procedure ran, and
// how often, without looking inside it.
map_action *action_at(i32 n) { return get_map_action(scripted_action(n)); }
// Tests for a missing action first, so an index whose action is gone reads as inactive and not as
// a null access. Code that uses action_at directly has no such guard.
bool active(i32 n) { return action_at(n) && (action_at(n)->flags & MAP_ACTION_ACTIVE); }
bool was_activated(i32 n) { return action_at(n) && (action_at(n)->flags & MAP_ACTION_WAS_ACTIVATED); }
bool succeeded(i32 n) { return action_at(n) && (action_at(n)->flags & MAP_ACTION_SUCCEEDED); }

void load(const std::string &source)
{
    std::string problem;
    ASSERT_TRUE(load_map_action_script(source, &problem)) << problem;
}

// How many global draws a call makes.
template <typename call> i32 draws_of(call run)
{
    // A fixed start makes the count repeatable, but it also overwrites the global seed, so a
    // caller that needs its own sequence has to seed again afterwards.
    set_global_random_seed(12345);
    const u32 before = get_global_random_seed();
    run();
    return global_draws_between(before, get_global_random_seed());
}

TEST(MapActionEngine, runs_at_time_zero_and_every_eighth_tick_from_three)
{
    // One draw per run: the random delay of 1 always rounds to no delay.
    load("action \"ticker\" 'guar' mode 3 initially_active delay_repeat random 1\n");
    std::vector<u32> runs;
    set_global_random_seed(7);
    for (u32 time = 0; time <= 20; time++) {
        set_map_action_test_time(time);
        for (i32 pass = 0; pass < (time == 0 ? 2 : 1); pass++) {  // the new map's run and the first tick's
            const u32 before = get_global_random_seed();
            map_actions_update();
            // The time is recorded once per draw, so an action that ran twice in one pass would
            // show up as a repeated entry.
            for (i32 d = global_draws_between(before, get_global_random_seed()); d > 0; d--) runs.push_back(time);
        }
    }
    // Time 0 appears twice because of its two passes. After that only times that leave 3 when
    // divided by 8 run: 3, 11 and 19.
    EXPECT_EQ(runs, (std::vector<u32>{0, 0, 3, 11, 19}));
    EXPECT_EQ(action_at(0)->next_time, 19u);
}

TEST(MapActionEngine, delays_draw_once_and_saturate)
{
    load("action \"first\" 'guar' mode 3 delay_first delay 10 random 100\n"
         "action \"repeat\" 'guar' mode 3 delay_repeat delay 20 random 50\n"
         "action \"plain\" 'guar' mode 3 delay_repeat delay 20\n"
         "action \"far\" 'guar' mode 3 delay_first delay 0xFFFFFFF0 random 0xFFFFFFFF\n");
    set_map_action_test_time(3);
    set_global_random_seed(99);
    // Draws the number that the activation will draw, then seeds again so that the engine starts
    // from the same point.
    const u32 r = global_random();
    set_global_random_seed(99);
    activate_map_action(scripted_action(0));
    // The random part scales a draw to the range below 100: a draw of 0x8000 would add 50 ticks,
    // giving 3 + 10 + 50 = 63.
    EXPECT_EQ(action_at(0)->next_time, 3 + 10 + ((r * 100) >> 16));
    // The mask leaves out the low option bits, such as 0x04 for the delayed first run, and
    // compares the state bits alone.
    EXPECT_EQ(action_at(0)->flags & 0xF0, MAP_ACTION_ACTIVE | MAP_ACTION_WAS_ACTIVATED | MAP_ACTION_NOT_YET_EXECUTED);

    // Without 0x04 the first run is at once and draws nothing; the repeat draws.
    EXPECT_EQ(draws_of([] { deactivate_map_action(scripted_action(1)); activate_map_action(scripted_action(1)); }), 0);
    EXPECT_EQ(action_at(1)->next_time, 3u);
    EXPECT_EQ(draws_of([] { schedule_map_action(scripted_action(1), false); }), 1);
    // A fixed delay must not use up a random number, or every later draw in the game would shift.
    EXPECT_EQ(draws_of([] { schedule_map_action(scripted_action(2), false); }), 0);
    EXPECT_EQ(action_at(2)->next_time, 23u);

    set_map_action_test_time(100);
    activate_map_action(scripted_action(3));
    // 100 + 0xFFFFFFF0 would wrap round to 84 in 32 bits and make the action due at once. The sum
    // stops at the largest value instead.
    EXPECT_EQ(action_at(3)->next_time, 0xFFFFFFFFu);
}

// What each mode does after an execution that succeeded, failed, was refused
// or ran a procedure that is not built yet.
TEST(MapActionEngine, modes_rearm_or_deactivate_by_outcome)
{
    enum outcome { success, failure, refusal, placeholder };
    // One script body per outcome, in the order of the enum. 'acli' succeeds with a list to
    // activate and fails without one, a prerequisite that has not succeeded refuses the run, and
    // 'guar' stands for the procedure that is not built.
    const char *bodies[] = {
        "'acli'\nparam 'acti' 3 \"target\"\n",
        "'acli'\n",
        "'acli'\nparam 'acti' 3 \"target\"\nparam 'prer' 3 \"target\"\n",
        "'guar'\n",
    };
    // Whether the action is still active afterwards, by outcome. Mode 2 keeps going until it
    // succeeds, mode 4 until it fails, and mode 1 stays only while it is refused. Mode 3 always
    // stays, and modes 0 and 5 never do.
    struct row {
        i16 mode;
        bool stays[4];
    } rows[] = {
        {0, {false, false, false, false}},
        {1, {false, false, true, false}},
        {2, {false, true, true, true}},
        {3, {true, true, true, true}},
        {4, {true, false, true, false}},
        {5, {false, false, false, false}},
    };
    for (const row &r : rows) {
        for (i32 o = success; o <= placeholder; o++) {
            std::string source = "action \"subject\" " + std::string(bodies[o]);
            // The options belong on the action's header line, so they go in before the first line
            // break, ahead of the parameters.
            source.insert(source.find('\n'), " mode " + std::to_string(r.mode) + " initially_active");
            source += "param 'foca' 3 \"failed\"\nparam 'soca' 3 \"won\"\n"
                      "action \"target\" none\naction \"failed\" none\naction \"won\" none\n";
            load(source);
            set_map_action_test_time(0);
            map_actions_update();
            SCOPED_TRACE("mode " + std::to_string(r.mode) + " outcome " + std::to_string(o));
            EXPECT_EQ(active(0), r.stays[o]);
            EXPECT_EQ(succeeded(0), o == success);
            // The chained actions are typeless: they run in this pass too, so
            // what they keep is having been activated.
            EXPECT_EQ(was_activated(3), o == success);
            // A placeholder counts as a failure for the chains. A refusal sets off neither chain,
            // since nothing was executed.
            EXPECT_EQ(was_activated(2), o == failure || o == placeholder);
            // A refused action keeps its not-yet-executed bit, while success, failure and
            // placeholder all clear it.
            EXPECT_EQ(action_at(0)->flags & MAP_ACTION_NOT_YET_EXECUTED, o == refusal ? MAP_ACTION_NOT_YET_EXECUTED : 0u);
            if (r.stays[o]) {
                // Failing again fires the failure chain again.
                action_at(2)->flags &= ~MAP_ACTION_WAS_ACTIVATED;
                // Time 3 is the next time after 0 at which the engine runs actions.
                set_map_action_test_time(3);
                map_actions_update();
                EXPECT_EQ(was_activated(2), o == failure || o == placeholder);
            }
        }
    }
}

TEST(MapActionEngine, triggers_stop_at_depth_four_and_never_reenter)
{
    // Each link of the chain draws once when it runs ('rand' over one entry).
    std::string chain;
    // Five actions, each triggering the next through 'isrt', so the last would run at a depth of
    // five.
    for (i32 i = 0; i < 5; i++) {
        chain += "action \"a" + std::to_string(i) + "\" 'acli'\nparam 'acti' 3 \"mark\"\nparam 'rand' 0\n";
        if (i < 4) chain += "param 'isrt' 3 \"a" + std::to_string(i + 1) + "\"\n";
    }
    load(chain + "action \"mark\" none\n");
    // Four draws for five links: a0 to a3 run and a4 is held back. The first action still reports
    // success, so the depth limit does not count against it.
    EXPECT_EQ(draws_of([] { EXPECT_EQ(trigger_map_action(scripted_action(0)), MAP_ACTION_RAN | MAP_ACTION_SUCCESS); }), 4);
    // The depth must be back at zero, or the levels left over would be taken from later triggers.
    EXPECT_EQ(get_map_action_globals()->trigger_depth, 0);

    load("action \"self\" 'acli'\nparam 'isrt' 3 \"self\"\nparam 'acti' 3 \"mark\"\nparam 'rand' 0\naction \"mark\" none\n");
    // A single draw shows that the inner trigger of the same action was turned away while the
    // outer one was still running.
    EXPECT_EQ(draws_of([] { trigger_map_action(scripted_action(0)); }), 1);

    // 'eoca' and 'toca' activate before the procedure runs.
    load("action \"a\" 'guar'\nparam 'eoca' 3 \"b\"\nparam 'toca' 3 \"c\"\naction \"b\" none\naction \"c\" none\n");
    // The procedure ran without success, and both chains are active all the same, so they do not
    // depend on its result.
    EXPECT_EQ(trigger_map_action(scripted_action(0)), MAP_ACTION_RAN);
    EXPECT_TRUE(active(1) && active(2));
}

TEST(MapActionEngine, inhibitors_and_prerequisites_read_success_of_known_actions)
{
    // Each row gives the lists on the gate, whether it runs, and which of the two refusal chains
    // fires. One successful entry is enough for 'prer', as the row with "open" and "done" shows.
    // In the last row the prerequisite is met, yet the inhibitor still stops the action.
    struct row {
        const char *lists;
        bool runs;
        bool inhibited_chain, missing_chain;
    } rows[] = {
        {"param 'inhi' 3 0x9999\n", true, false, false},          // unknown never inhibits
        {"param 'prer' 3 0x9999 0x9998\n", false, false, true},   // all unknown always refuses
        {"param 'inhi' 3 \"done\"\n", false, true, false},
        {"param 'prer' 3 \"open\" \"done\"\n", true, false, false},
        {"param 'prer' 3 \"open\"\n", false, false, true},
        {"param 'prer' 3 \"done\"\nparam 'inhi' 3 \"done\"\n", false, true, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.lists);
        load(std::string("action \"gate\" 'guar'\n") + r.lists +
             "param 'acin' 3 \"inhibited\"\nparam 'acmp' 3 \"missing\"\n"
             "action \"done\" none\naction \"open\" none\naction \"inhibited\" none\naction \"missing\" none\n");
        // Success is set by hand on "done", while "open" stays without it. Script order makes gate
        // 0, done 1, open 2, inhibited 3 and missing 4.
        action_at(1)->flags |= MAP_ACTION_SUCCEEDED;
        EXPECT_EQ(trigger_map_action(scripted_action(0)), r.runs ? MAP_ACTION_RAN : 0);
        EXPECT_EQ(active(3), r.inhibited_chain);
        EXPECT_EQ(active(4), r.missing_chain);
    }
}

TEST(MapActionEngine, chains_end_on_cycles_and_activate_once_holds)
{
    // Both chains run in a circle, and a also lists itself for activation. Following them must end
    // once every action in the circle has changed state.
    load("action \"a\" none\nparam 'aoca' 3 \"a\" \"b\"\nparam 'doed' 3 \"b\"\n"
         "action \"b\" none\nparam 'aoca' 3 \"a\"\nparam 'doed' 3 \"a\"\n"
         "action \"once\" none activate_once\n");
    activate_map_action(scripted_action(0));
    EXPECT_TRUE(active(0) && active(1));
    deactivate_map_action(scripted_action(1));
    // Only b was deactivated directly. Its 'doed' list takes a along.
    EXPECT_FALSE(active(0) || active(1));

    activate_map_action(scripted_action(2));
    deactivate_map_action(scripted_action(2));
    activate_map_action(scripted_action(2));
    // The second activation is ignored: deactivating does not wipe the memory of the first one.
    EXPECT_FALSE(active(2));

    // An action activated during a pass runs in it when it stands later, else next time.
    load("action \"late\" 'guar' mode 3\n"
         "action \"starter\" 'acli' initially_active\nparam 'acti' 3 \"late\" \"later\"\n"
         "action \"later\" 'guar' mode 3\n");
    set_map_action_test_time(0);
    map_actions_update();
    EXPECT_EQ(action_at(0)->flags & MAP_ACTION_NOT_YET_EXECUTED, MAP_ACTION_NOT_YET_EXECUTED);
    EXPECT_EQ(action_at(2)->flags & MAP_ACTION_NOT_YET_EXECUTED, 0u);
}

TEST(MapActionEngine, a_demo_game_runs_no_action)
{
    load("action \"a\" 'acli' mode 3 initially_active\nparam 'acti' 3 \"b\"\naction \"b\" none\n");
    game_globals->game_kind = game_kind_demo;
    set_map_action_test_time(0);
    map_actions_update();
    // The game kind is global, so it is put back before the checks and for the tests that follow.
    game_globals->game_kind = game_kind_local;
    EXPECT_TRUE(active(0));
    EXPECT_FALSE(active(1));
}

TEST(MapActionEngine, identifiers_are_compared_whole_and_deleted_actions_vanish)
{
    load("action \"a\" 'guar'\nparam 'vals' 5 1 2 3\naction \"b\" none\n");
    EXPECT_EQ(find_map_action_by_identifier(0x8000), 0);
    // The first action has identifier 0x8000. Neither 0x0000, which has the same low bits, nor an
    // array index may find it.
    EXPECT_EQ(find_map_action_by_identifier(0x0000), -1);
    EXPECT_EQ(find_map_action_by_identifier(0x0001), -1);
    const i32 used = get_map_action_globals()->used_bytes;
    const i32 bytes = action_at(0)->parameter_bytes;
    delete_map_action(scripted_action(0));
    EXPECT_EQ(find_map_action_by_identifier(0x8000), -1);
    // Deleting gives back the whole parameter block, and the next line shows that the name of b is
    // still found after that.
    EXPECT_EQ(get_map_action_globals()->used_bytes, used - bytes);
    EXPECT_STREQ(get_map_action_name(scripted_action(1)), "b");
    // A name the map does not end is not read on.
    map_action_set_parameter(scripted_action(1), 'name', parameter_bytes, 2, "AB");
    EXPECT_STREQ(get_map_action_name(scripted_action(1)), "<unnamed action>");
}

TEST(MapActionEngine, copies_names_and_forms)
{
    load("action \"model\" 'acli' mode 2 activate_once delay_first delay 45 random 30\nparam 'acti' 3 \"model\"\n");
    const i16 copy = new_map_action(scripted_action(0));
    ASSERT_GE(copy, 0);
    // A copy has its own block, so changing the parameters of one cannot alter the other.
    EXPECT_NE(get_map_action(copy)->parameter_offset, action_at(0)->parameter_offset);
    EXPECT_EQ(get_map_action(copy)->type, tag('acli'));
    EXPECT_STREQ(get_map_action_name(copy), "model");
    i16 listed = 0;
    EXPECT_EQ(map_action_get_i16(copy, 'acti', parameter_actions, &listed, 0), 1);
    // The list is copied as it stands: the original listed itself, so the copy lists the original
    // and not itself. The cast is needed because 0x8000 is negative as a signed 16-bit value.
    EXPECT_EQ(u16(listed), 0x8000);
    EXPECT_STREQ(get_map_action_name(create_map_action(-1)), "new action");

    map_action_form form;
    map_action_to_form(scripted_action(0), &form);
    EXPECT_EQ(form.mode, 2);
    EXPECT_TRUE(form.activate_once && form.delay_first && !form.initially_active && !form.delay_repeat);
    EXPECT_STREQ(form.type, "acli");
    EXPECT_STREQ(form.delay, "1.50");
    // The form works in seconds at 30 ticks each and shows the longest total wait: delay 45 plus
    // random 30 is 75 ticks, or 2.50.
    EXPECT_STREQ(form.maximum_delay, "2.50");

    // Modes are clamped to 0 to 5. Seconds become whole ticks by rounding down, and the random
    // part is the maximum less the delay: 1.5 gives 45, 2.25 gives 67 from 67.5, and 67 - 45 = 22.
    // A delay too large for 32 bits stops at the largest value, and a maximum that is no number
    // leaves no random part.
    struct row {
        i16 mode;
        const char *delay, *maximum;
        i16 want_mode;
        u32 want_delay, want_random;
    } rows[] = {
        {7, "1.5", "2.25", 5, 45, 22},
        {-3, "0.01", "0.02", 0, 0, 0},
        {1, "10", "2", 1, 300, 0},        // a maximum below the delay: no random delay
        {1, "0.1", "0.1333", 1, 3, 0},    // exact decimals: 0.1 s is 3 ticks
        {1, "99999999999", "x", 1, 0xFFFFFFFFu, 0},
    };
    for (const row &r : rows) {
        form.mode = r.mode;
        std::snprintf(form.delay, sizeof(form.delay), "%s", r.delay);
        std::snprintf(form.maximum_delay, sizeof(form.maximum_delay), "%s", r.maximum);
        std::memset(form.name, 'n', sizeof(form.name));  // no NUL: the name is bounded
        map_action_from_form(scripted_action(0), &form);
        EXPECT_EQ(action_at(0)->mode, r.want_mode);
        EXPECT_EQ(action_at(0)->delay, r.want_delay);
        EXPECT_EQ(action_at(0)->random_delay, r.want_random);
        // Without a terminator in the form, the stored name is cut to 255 characters and still
        // ends properly.
        EXPECT_EQ(std::strlen(get_map_action_name(scripted_action(0))), 255u);
    }
}

// ---------------------------------------------------------------- loading

const std::string valid_block =
    "action \"a\" 'acli' mode 1\nparam 'acti' 3 \"b\"\nparam 'vals' 5 1 2\n"
    "action \"b\" none\n"
    "action \"c\" 'ctrl' mode 5\nparam 'subj' 2 1000\n";

// Values in a stored block have their high byte first, so 0x7FFF is written as 7F FF. The offset
// is not checked, and the caller must keep both bytes inside the block.
void put_be16(std::vector<u8> *block, std::size_t at, u16 value)
{
    (*block)[at] = u8(value >> 8);
    (*block)[at + 1] = u8(value);
}
void put_be32(std::vector<u8> *block, std::size_t at, u32 value)
{
    for (i32 i = 0; i < 4; i++) (*block)[at + i] = u8(value >> (24 - 8 * i));
}

TEST(MapActionLoad, keeps_identifiers_and_names_and_resolves_parameters)
{
    load(valid_block + "param 'soun' 11 'none' 'abcd'\nparam 'clrd' 10 5 6\n");
    EXPECT_EQ(map_action_data_array.count, 3);
    // Identifiers count up from 0x8000 in script order, which gives the third action 0x8002. The
    // signed cast matches the type the call returns.
    EXPECT_EQ(get_map_action_identifier(2), i16(0x8002));
    EXPECT_STREQ(get_map_action_name(0), "a");
    EXPECT_EQ(action_at(0)->type, tag('acli'));
    i32 value = 0;
    EXPECT_EQ(map_action_get_i32(2, 'soun', parameter_sounds, &value, 1), 1);
    // Element 1 is 'abcd', which finds no sound here and ends up as -1.
    EXPECT_EQ(value, -1);
    EXPECT_EQ(map_action_get_i32(2, 'clrd', parameter_cleared, &value, 0), 1);
    // Elements of the cleared type do not keep what the map stored: the 5 reads back as -1 after
    // loading.
    EXPECT_EQ(value, -1);
}

// Each refusal is the valid block with one field changed.
TEST(MapActionLoad, refuses_each_unsound_field_before_adding_anything)
{
    std::vector<u8> valid;
    u32 count = 0;
    std::string problem;
    ASSERT_TRUE(build_map_action_block(valid_block, &valid, &count, &problem)) << problem;
    temporary_tag_folder log_folder("kest-action-load");
    // Action a's block: 'name' (8 + 4), 'acti' (8 + 4), 'vals' (8 + 8); b's 'name' (8 + 4) follows.
    struct row {
        const char *what;
        void (*change)(std::vector<u8> *block, i32 *count, i32 *size);
    } rows[] = {
        {"too many actions", [](std::vector<u8> *, i32 *c, i32 *) { *c = 2049; }},
        {"records past the size", [](std::vector<u8> *, i32 *, i32 *s) { *s = 64 * 3 - 1; }},
        {"an area past the buffer", [](std::vector<u8> *, i32 *, i32 *s) { *s = 64 * 3 + 0x20004; }},
        {"mode 6", [](std::vector<u8> *b, i32 *, i32 *) { put_be16(b, 2, 6); }},
        {"identifier below 0x8000", [](std::vector<u8> *b, i32 *, i32 *) { put_be16(b, 64, 0x7FFF); }},
        {"identifier kept for run time", [](std::vector<u8> *b, i32 *, i32 *) { put_be16(b, 64, 0xFFFE); }},
        {"a repeated identifier", [](std::vector<u8> *b, i32 *, i32 *) { put_be16(b, 128, 0x8000); }},
        {"a parameter type past 22", [](std::vector<u8> *b, i32 *, i32 *) { put_be16(b, 192 + 12, 23); }},
        {"elements past the area", [](std::vector<u8> *b, i32 *, i32 *) { put_be16(b, 192 + 2, 0x4000); }},
        {"a block outside the area", [](std::vector<u8> *b, i32 *, i32 *) { put_be32(b, 64 + 24, 0x10000); }},
        {"a block off its alignment", [](std::vector<u8> *b, i32 *, i32 *) { put_be32(b, 24, 2); }},
        {"a block inside a parameter", [](std::vector<u8> *b, i32 *, i32 *) { put_be32(b, 24, 4); }},
        {"more parameters than bytes", [](std::vector<u8> *b, i32 *, i32 *) { put_be16(b, 20, 4); }},
        {"fewer parameters than bytes", [](std::vector<u8> *b, i32 *, i32 *) { put_be16(b, 20, 2); }},
        {"negative parameter bytes", [](std::vector<u8> *b, i32 *, i32 *) { put_be16(b, 22, 0xFFF0); }},
        {"overlapping blocks", [](std::vector<u8> *b, i32 *, i32 *) { put_be32(b, 64 + 24, 0); put_be16(b, 64 + 22, 12); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<u8> block = valid;
        i32 changed_count = i32(count), size = i32(block.size());
        r.change(&block, &changed_count, &size);
        // Some rows claim sizes far beyond the real block. The extra bytes keep even those within
        // allocated memory, so a refusal comes from the loader's checks and not from a stray read.
        block.resize(std::max<std::size_t>(block.size(), std::size_t(std::max(size, 0))) + 0x20010);
        start_empty_map_action_map();
        // Errors stay pending, so an old one is cleared first, and the kind checked below belongs
        // to this load.
        clear_error();
        EXPECT_EQ(map_actions_load(changed_count, size, block.data(), true), 0);
        EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
        clear_error();
        // Both totals must still be zero, even where the faulty field is in a later record, so all
        // records are checked before the first is added.
        EXPECT_EQ(map_action_data_array.count, 0);
        EXPECT_EQ(get_map_action_globals()->used_bytes, 0);
    }
    // An empty block may lie anywhere in the area, and loads.
    std::vector<u8> block = valid;
    // Offset 8 lies inside the first parameter of a, which would be refused for a block with
    // bytes. With zero bytes and zero parameters c claims nothing, and its former bytes, now
    // without an owner, do not stop the load.
    put_be32(&block, 128 + 24, 8);
    put_be16(&block, 128 + 22, 0);
    put_be16(&block, 128 + 20, 0);
    start_empty_map_action_map();
    EXPECT_EQ(map_actions_load(i32(count), i32(block.size()), block.data(), true), 1);
}

}  // namespace
