// 'math', 'lock', 'dela', 'mung', 'plan' and 'miss' on kit-built scripts.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <tuple>
#include <vector>

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "map_actions/action_procs.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/script_logic.h"
#include "support/map_action_builder.h"
#include "support/projectile_fixture.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/flags.h"
#include "world/objects.h"

namespace {

// Checks script-driven map actions by building a small script in text, running one action
// procedure by hand and reading back its return value, its parameters and the flags of the actions
// it touched. Cases that need no units load their script with this function; the others put script
// and unit markers into one map, load a test world, make players and place units before running
// anything. Actions are named by their position in the script, so adding or moving an action
// shifts the numbers the checks use. State an action keeps between runs lives in its own
// parameters, so the order of repeated runs matters.
void load(const std::string &source)
{
    std::string problem;
    ASSERT_TRUE(load_map_action_script(source, &problem)) << problem;
}

// The value starts as the fallback and keeps it when the parameter is missing. The default is an
// unlikely number, so a missing parameter fails a comparison instead of passing as 0; callers that
// want missing to mean zero pass 0.
i32 integer(i16 action, tag code, i32 fallback = 0x7EEEEEEE)
{
    i32 value = fallback;
    map_action_get_i32(action, code, parameter_integers, &value, 0);
    return value;
}

bool active(i32 n)
{
    const map_action *action = get_map_action(scripted_action(n));
    return action && (action->flags & MAP_ACTION_ACTIVE);
}

// The lines are pasted into a 'math' action between its header and its destination. The wanted
// value serves twice: it is the stored result, and whether it is nonzero decides the expected
// return value.
struct math_case {
    const char *what;
    const char *lines;
    i32 want;
};

// The left operand is the running value: unary operators change it, binary ones combine it with
// the right operand, and whatever remains is the result. A missing operand counts as 0, so an
// unknown left action with 'rint' 2 and '+___' gives 2.
TEST(ScriptLogic, math_reads_operands_applies_operators_in_order_and_stores_the_result)
{
    // Several rows are chosen so that a wrong order shows. With 7 and 5, summing first gives 12 <
    // 5, so 0, while comparing first would give 0 + 5 = 5. 'lnot' before 'lneg' turns 0 into 1 and
    // then -1; the reverse would end at 1. The product 65536 * 65537 is 2^32 + 65536, which wraps
    // to 65536. 'xor_' is logical: 3 and 9 are both true, so 0.
    const math_case cases[] = {
        {"left alone", "param 'lint' 5 7\n", 7},
        {"no operands", "param '+___' 0\n", 0},
        {"sum", "param 'lint' 5 7\nparam 'rint' 5 5\nparam '+___' 0\n", 12},
        {"'-___' adds", "param 'lint' 5 7\nparam 'rint' 5 5\nparam '-___' 0\n", 12},
        {"comparison tested after the sum", "param 'lint' 5 7\nparam 'rint' 5 5\nparam '+___' 0\nparam '<___' 0\n",
            0},
        {"product wraps", "param 'lint' 5 65536\nparam 'rint' 5 65537\nparam '*___' 0\n", 65536},
        {"quotient", "param 'lint' 5 -7\nparam 'rint' 5 2\nparam 'div_' 0\n", -3},
        {"zero divisor", "param 'lint' 5 7\nparam 'rint' 5 0\nparam 'div_' 0\n", 0},
        {"zero remainder divisor", "param 'lint' 5 7\nparam 'rint' 5 0\nparam '%___' 0\n", 0},
        {"INT_MIN / -1", "param 'lint' 5 -2147483648\nparam 'rint' 5 -1\nparam 'div_' 0\n", INT_MIN},
        {"INT_MIN % -1", "param 'lint' 5 -2147483648\nparam 'rint' 5 -1\nparam '%___' 0\n", 0},
        {"INT_MAX + 1 wraps", "param 'lint' 5 2147483647\nparam 'rint' 5 1\nparam '+___' 0\n", INT_MIN},
        {"negated INT_MIN", "param 'lint' 5 -2147483648\nparam 'lneg' 0\n", INT_MIN},
        {"remainder", "param 'lint' 5 -7\nparam 'rint' 5 3\nparam '%___' 0\n", -1},
        {"<=", "param 'lint' 5 3\nparam 'rint' 5 3\nparam '<=__' 0\n", 1},
        {">", "param 'lint' 5 3\nparam 'rint' 5 3\nparam '>___' 0\n", 0},
        {">=", "param 'lint' 5 3\nparam 'rint' 5 3\nparam '>=__' 0\n", 1},
        {"==", "param 'lint' 5 3\nparam 'rint' 5 4\nparam '==__' 0\n", 0},
        {"!=", "param 'lint' 5 3\nparam 'rint' 5 4\nparam '!=__' 0\n", 1},
        {"and", "param 'lint' 5 3\nparam 'rint' 5 0\nparam 'and_' 0\n", 0},
        {"or", "param 'lint' 5 3\nparam 'rint' 5 0\nparam 'or__' 0\n", 1},
        {"xor", "param 'lint' 5 3\nparam 'rint' 5 9\nparam 'xor_' 0\n", 0},
        {"lnot then lneg", "param 'lint' 5 0\nparam 'lnot' 0\nparam 'lneg' 0\n", -1},
        {"rnot", "param 'lint' 5 4\nparam 'rint' 5 4\nparam 'rnot' 0\nparam '+___' 0\n", 4},
        {"onot and oneg", "param 'lint' 5 0\nparam 'onot' 0\nparam 'oneg' 0\n", -1},
        {"a field's integer", "param 'lact' 3 \"store\"\nparam 'lfld' 7 'coun'\n", 41},
        {"a unit list counts its units", "param 'lact' 3 \"store\"\nparam 'lfld' 7 'subj'\n", 5},
        {"through a link", "param 'lact' 3 \"linked\"\nparam 'lfld' 7 'subj'\n", 5},
        {"a tag the action lacks", "param 'lact' 3 \"store\"\nparam 'lfld' 7 'none'\n", 0},
        {"an unknown action", "param 'lact' 3 0x7777\nparam 'lfld' 7 'subj'\nparam 'rint' 5 2\nparam '+___' 0\n", 2},
        {"the integer wins over the field", "param 'lint' 5 9\nparam 'lact' 3 \"store\"\nparam 'lfld' 7 'coun'\n",
            9},
        {"right from a field", "param 'lint' 5 1\nparam 'ract' 3 \"store\"\nparam 'rfld' 7 'subj'\nparam '+___' 0\n",
            6},
    };
    for (const math_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The actions after the case's lines are shared fixtures: "store" is 1, "linked" 2 and
        // "out" 3. The 'subj' units of "store" are split over two parameters, 3 + 2, so the
        // expected 5 shows that the count runs over both of them.
        load(std::string("action \"math\" 'math'\n") + c.lines +
             "param 'dact' 3 \"out\"\nparam 'dfld' 7 'resu'\n"
             "action \"store\" none\nparam 'coun' 5 41\nparam 'subj' 2 1 2 3\nparam 'subj' 2 4 5\n"
             "action \"linked\" none\nparam 'link' 3 \"store\"\n"
             "action \"out\" none\nparam 'resu' 5 99 98\nparam 'resu' 5 97\n");
        const i16 math = scripted_action(0), out = scripted_action(3);
        // Success follows the result: nonzero succeeds, zero returns 0. The same number is also
        // kept in the action's own 'user', which the lock test below uses as a counter.
        EXPECT_EQ(math_map_action(math), c.want ? MAP_ACTION_SUCCESS : 0);
        EXPECT_EQ(integer(math, 'user'), c.want);
        // The destination's parameters of that tag and type give way to one of one element.
        map_action_parameter_reference reference;
        // Links are left out of this search, so the parameter found belongs to "out" itself.
        ASSERT_TRUE(map_action_find_parameter(&reference, out, PARAMETER_NO_LINKS, 'resu', parameter_integers));
        EXPECT_EQ(reference.count, 1);
        EXPECT_EQ(integer(out, 'resu'), c.want);
        // The buffer has room for the three values "out" began with, so a count of 1 is not caused
        // by a short buffer.
        u32 values[4];
        EXPECT_EQ(map_action_get_parameters(out, 'resu', parameter_integers, values, 4), 1);
    }
}

// Each key succeeds while its own 'open' integer is nonzero ('math' of 'lint').
std::string lock_script(const std::string &lock_lines)
{
    // The order fixes the numbers: the lock is 0, the keys 1 to 3. Keys 1 and 2 begin open and key
    // 3 closed. Apart from the keys and "inhibit" the actions have no type, as the tests using
    // this script look only at the lock's state and whether a key was tried.
    return "action \"lock\" 'lock'\n" + lock_lines +
           "action \"k1\" 'math'\nparam 'lint' 5 1\n"
           "action \"k2\" 'math'\nparam 'lint' 5 1\n"
           "action \"k3\" 'math'\nparam 'lint' 5 0\n"
           "action \"to2\" none\naction \"to3\" none\naction \"inhibit\" 'math'\nparam 'lint' 5 0\n"
           "action \"on1\" none\naction \"off1\" none\naction \"on2\" none\naction \"off2\" none\n"
           "action \"on3\" none\naction \"off3\" none\n";
}

// Any 'math' action whose result is its 'lint' can be switched this way, so the lock test also
// uses it on action 6, the inhibitor.
void set_key(i32 n, i32 value) { map_action_set_parameter(scripted_action(n), 'lint', parameter_integers, 1, &value); }

// Zero means the action is neither active now nor marked as activated before, so a trigger that
// has already ended would still show.
u32 activations(i32 n) { return get_map_action(scripted_action(n))->flags & (MAP_ACTION_ACTIVE | MAP_ACTION_WAS_ACTIVATED); }

TEST(ScriptLogic, lock_counts_open_keys_and_triggers_each_change_once)
{
    // Triggering a typeless action runs nothing but marks it; watch 'user' of
    // a math action instead: the transition targets are 'math' counters.
    load("action \"lock\" 'lock'\nparam 'keys' 3 \"k1\" \"k2\" \"k3\"\nparam 0x32FFFFFF 3 \"to2\" \"inhibit\"\n"
         "param 0x33FFFFFF 3 \"to3\"\nparam 'acti' 3 \"on1\" \"on2\" \"on3\"\nparam 'deac' 3 \"off1\" \"off2\" \"off3\"\n"
         "action \"k1\" 'math'\nparam 'lint' 5 1\n"
         "action \"k2\" 'math'\nparam 'lint' 5 1\n"
         "action \"k3\" 'math'\nparam 'lint' 5 0\n"
         "action \"to2\" 'math'\nparam 'lact' 3 \"to2\"\nparam 'lfld' 7 'user'\nparam 'rint' 5 1\nparam '+___' 0\n"
         "action \"to3\" 'math'\nparam 'lact' 3 \"to3\"\nparam 'lfld' 7 'user'\nparam 'rint' 5 1\nparam '+___' 0\n"
         "action \"inhibit\" 'math'\nparam 'lint' 5 0\n"
         "action \"on1\" 'math'\nparam 'lact' 3 \"on1\"\nparam 'lfld' 7 'user'\nparam 'rint' 5 1\nparam '+___' 0\n"
         "action \"on3\" 'math'\nparam 'lact' 3 \"on3\"\nparam 'lfld' 7 'user'\nparam 'rint' 5 1\nparam '+___' 0\n"
         "action \"off1\" 'math'\nparam 'lact' 3 \"off1\"\nparam 'lfld' 7 'user'\nparam 'rint' 5 1\nparam '+___' 0\n"
         "action \"on2\" none\naction \"off2\" none\naction \"off3\" none\n");
    // Each counter is a 'math' action that reads its own 'user', adds 1 and stores it back, so
    // 'user' is the number of times it ran. Before the first run the parameter does not exist,
    // hence the fallback of 0.
    auto count = [](i32 n) { return integer(scripted_action(n), 'user', 0); };
    const i16 lock = scripted_action(0);
    // The transition lists in the script are tagged by the open count written as text: "2" becomes
    // 0x32 followed by FF filler bytes. The script spells these tags as numbers, so they must
    // agree with this conversion.
    EXPECT_EQ(string_to_tag("2"), tag(0x32FFFFFF));

    // The first run already counts as a change: with no earlier state, two open keys fire the "2"
    // list and the activation of key 1, while key 3, still closed, leaves "3" alone.
    EXPECT_EQ(lock_map_action(lock), 0);
    EXPECT_EQ(count(4), 1);  // "2" once
    EXPECT_EQ(count(5), 0);
    EXPECT_EQ(count(7), 1);  // key 1 opened
    EXPECT_EQ(count(9), 0);
    lock_state state;
    // The lock remembers its last run in '#sta' on the action itself. The later steps depend on
    // this record, so the lock calls cannot be reordered.
    ASSERT_TRUE(map_action_get_fixed_bytes(lock, '#sta', LOCK_STATE_SIZE, &state));
    EXPECT_EQ(state.key_count, 3);
    EXPECT_EQ(state.last_open_count, 2);
    EXPECT_EQ(state.key_states[0] + state.key_states[1] + state.key_states[2], 2);

    EXPECT_EQ(lock_map_action(lock), 0);  // nothing changed: nothing triggered
    EXPECT_EQ(count(4), 1);
    EXPECT_EQ(count(7), 1);

    set_key(3, 1);  // all three open
    EXPECT_EQ(lock_map_action(lock), 0);
    EXPECT_EQ(count(5), 1);
    EXPECT_EQ(count(8), 1);  // key 3's activation

    // Back to two open, while the inhibition holds: key 1's deactivation runs,
    // the transition does not, and the count is kept for the next run.
    set_key(6, 1);
    // Keys 2 and 3 stay open, so the count drops from 3 to 2. Action 6 is the second entry of the
    // "2" list and succeeds now, which holds the transition back.
    set_key(1, 0);
    EXPECT_EQ(lock_map_action(lock), 0);
    EXPECT_EQ(count(9), 1);
    EXPECT_EQ(count(4), 1);
    ASSERT_TRUE(map_action_get_fixed_bytes(lock, '#sta', LOCK_STATE_SIZE, &state));
    // The stored count stays 3 although only two keys are open. Storing 2 here would lose the
    // transition, because the next run would see no difference.
    EXPECT_EQ(state.last_open_count, 3);
    set_key(6, 0);
    // No key changes before this run. The "2" list fires only because the held count of 3 still
    // differs from the 2 open keys.
    EXPECT_EQ(lock_map_action(lock), 0);
    EXPECT_EQ(count(4), 2);
}

TEST(ScriptLogic, lock_refuses_bad_lists_and_rebuilds_a_corrupt_state)
{
    // In order: no keys, nine keys, 'acti' without 'deac', both lists shorter than the keys, and
    // both lists of nine for a single key. The last pair agree with each other, so comparing only
    // the two lists would let them through.
    const char *refused[] = {
        "param 'keys' 3\n",
        "param 'keys' 3 \"k1\" \"k1\" \"k1\" \"k1\" \"k1\" \"k1\" \"k1\" \"k1\" \"k1\"\n",
        "param 'keys' 3 \"k1\" \"k2\"\nparam 'acti' 3 \"on1\" \"on2\"\n",
        "param 'keys' 3 \"k1\" \"k2\"\nparam 'acti' 3 \"on1\"\nparam 'deac' 3 \"off1\"\n",
        "param 'keys' 3 \"k1\"\nparam 'acti' 3 \"on1\" \"on1\" \"on1\" \"on1\" \"on1\" \"on1\" \"on1\" \"on1\" \"on1\"\n"
        "param 'deac' 3 \"on1\" \"on1\" \"on1\" \"on1\" \"on1\" \"on1\" \"on1\" \"on1\" \"on1\"\n",
    };
    for (const char *lines : refused) {
        SCOPED_TRACE(lines);
        load(lock_script(lines));
        EXPECT_EQ(lock_map_action(scripted_action(0)), 0);
        lock_state state;
        // A refused lock leaves no '#sta' behind, so nothing half built is carried into a later
        // run.
        EXPECT_FALSE(map_action_get_fixed_bytes(scripted_action(0), '#sta', LOCK_STATE_SIZE, &state));
        EXPECT_EQ(activations(1), 0u);  // no key was tried
    }

    // A shipped state whose counts run past the arrays is rebuilt from the lists.
    std::string shipped = "param '#sta' 1 hex 7f 7f";  // a key count of 32639
    // Two bytes are already written, so the padding starts at 2 and brings the record to exactly
    // LOCK_STATE_SIZE bytes. Both bytes of the count are 7f, so it reads 32639 in either byte
    // order.
    for (i32 i = 2; i < LOCK_STATE_SIZE; i++) shipped += " 00";
    load(lock_script("param 'keys' 3 \"k1\" \"k2\"\nparam 0x32FFFFFF 3 \"to2\"\n" + shipped + "\n"));
    EXPECT_EQ(lock_map_action(scripted_action(0)), 0);
    lock_state state;
    ASSERT_TRUE(map_action_get_fixed_bytes(scripted_action(0), '#sta', LOCK_STATE_SIZE, &state));
    // The script opens keys 1 and 2, so the rebuilt record must show two keys, both open. Keys are
    // kept as action identifiers, not as indices.
    EXPECT_EQ(state.key_count, 2);
    EXPECT_EQ(state.last_open_count, 2);
    EXPECT_EQ(state.keys[0], get_map_action(scripted_action(1))->identifier);
}

// The parameters of 'mung' are read in order as a small program: an operation names its actions,
// and for the parameter operations one following parameter per action supplies the value. A
// miscounted value would shift everything after it.
TEST(ScriptLogic, mung_edits_parameters_and_actions_over_a_copy_of_its_own_block)
{
    // 'pdel' of two actions takes the next two parameters as their values, in order.
    load("action \"mung\" 'mung'\nparam 'pdel' 3 \"a\" \"b\"\nparam 'coun' 5 0\nparam 'subj' 2 0\n"
         "action \"a\" none\nparam 'coun' 5 1\nparam 'subj' 2 7\nparam 'coun' 5 2\n"
         "action \"b\" none\nparam 'coun' 5 3\nparam 'subj' 2 8 9\n");
    EXPECT_EQ(munge_map_action(scripted_action(0)), 0);
    const i16 a = scripted_action(1), b = scripted_action(2);
    u16 units[4];
    i32 values[4];
    // Action "a" took 'coun' and "b" took 'subj', each leaving its other tag alone. Both 'coun'
    // parameters of "a" are gone although the script's value was 0 and theirs were 1 and 2, so
    // deletion goes by tag and not by content.
    EXPECT_EQ(map_action_get_parameters(a, 'coun', parameter_integers, values, 4), 0);
    EXPECT_EQ(map_action_get_parameters(a, 'subj', parameter_units, units, 4), 1);
    EXPECT_EQ(map_action_get_parameters(b, 'coun', parameter_integers, values, 4), 1);
    EXPECT_EQ(map_action_get_parameters(b, 'subj', parameter_units, units, 4), 0);

    // Insert, replace, append (to the first, or as a new one), act on actions,
    // and an unknown operation that skips its list.
    load("action \"mung\" 'mung'\n"
         "param 'pins' 3 \"a\"\nparam 'newp' 5 4 5\n"
         "param 'prep' 3 \"a\"\nparam 'coun' 5 6\n"
         "param 'papp' 3 \"a\" \"b\"\nparam 'subj' 2 10 11\nparam 'subj' 2 12\n"
         "param 'what' 3 \"c\"\n"
         "param 'aact' 3 \"c\"\nparam 'adel' 3 \"b\"\nparam 'asuc' 3 \"d\"\n"
         "action \"a\" none\nparam 'coun' 5 1\nparam 'subj' 2 7\nparam 'coun' 5 2\n"
         "action \"b\" none\n"
         "action \"c\" none\n"
         "action \"d\" none\n");
    EXPECT_EQ(munge_map_action(scripted_action(0)), 0);
    const i16 a2 = scripted_action(1);
    // Action "a" shows three edits at once: 'newp' is new with 4 and 5, the two 'coun' parameters
    // gave way to a single 6, and 'subj' grew from 7 to 7, 10, 11.
    EXPECT_EQ(map_action_get_parameters(a2, 'newp', parameter_integers, values, 4), 2);
    EXPECT_EQ(values[1], 5);
    EXPECT_EQ(map_action_get_parameters(a2, 'coun', parameter_integers, values, 4), 1);
    EXPECT_EQ(values[0], 6);
    EXPECT_EQ(map_action_get_parameters(a2, 'subj', parameter_units, units, 4), 3);
    EXPECT_EQ(units[2], 11);
    // Deleting "b" does not renumber the others: 3 and 4 still name "c" and "d" in the checks that
    // follow.
    EXPECT_EQ(scripted_action(2), -1);  // appended to, then deleted
    EXPECT_TRUE(active(3));
    EXPECT_TRUE(get_map_action(scripted_action(4))->flags & MAP_ACTION_SUCCEEDED);

    // An action that edits and then deletes itself still finishes its list.
    load("action \"mung\" 'mung'\nparam 'pins' 3 \"mung\"\nparam 'padd' 5 1 2 3 4 5 6 7 8\n"
         "param 'adel' 3 \"mung\"\nparam 'aact' 3 \"a\"\n"
         "action \"a\" none\n");
    // The insertion adds eight integers to the very action whose parameters are being read, and
    // the next operation deletes it. Activating "a" comes after both, so it is reached only if the
    // list being read does not depend on the live action.
    EXPECT_EQ(munge_map_action(scripted_action(0)), 0);
    EXPECT_EQ(scripted_action(0), -1);
    EXPECT_TRUE(active(1));

    // Unknown identifiers still take their values.
    load("action \"mung\" 'mung'\nparam 'pdel' 3 0x7777 \"a\"\nparam 'coun' 5 0\nparam 'subj' 2 0\n"
         "action \"a\" none\nparam 'coun' 5 1\nparam 'subj' 2 7\n");
    EXPECT_EQ(munge_map_action(scripted_action(0)), 0);
    // The missing 0x7777 used up the 'coun' value, so "a" got 'subj'. Had the unknown identifier
    // been skipped without its value, "a" would have lost 'coun' instead.
    EXPECT_EQ(map_action_get_parameters(scripted_action(1), 'coun', parameter_integers, values, 4), 1);
    EXPECT_EQ(map_action_get_parameters(scripted_action(1), 'subj', parameter_units, units, 4), 0);
}

TEST(ScriptLogic, plan_tests_the_game_state_and_time_and_miss_succeeds)
{
    // A passing test answers 2 and a failing one 0; with no parameters there is nothing to fail.
    // 'time' is an inclusive limit at 30 ticks a second: 10 gives 300, so 300 passes and 301 does
    // not. In the last row the limit is 3,000,000,000, too large for a signed 32-bit number, and
    // the time of 4,294,967,280 lies beyond it.
    struct plan_case {
        const char *lines;
        u16 state;
        u32 time;
        i32 want;
    } cases[] = {
        {"", 0, 0, 2},
        {"param 'plan' 0\n", 0, 0, 0},
        {"param 'plan' 0\n", 1, 0, 2},
        {"param 'deth' 0\n", 4, 0, 2},
        {"param 'deth' 0\n", 5, 0, 0},
        {"param 'over' 0\n", 5, 0, 2},
        {"param 'time' 5 10\n", 1, 300, 2},
        {"param 'time' 5 10\n", 1, 301, 0},
        {"param 'time' 5 100000000\n", 1, 0xFFFFFFF0u, 0},
    };
    for (const plan_case &c : cases) {
        SCOPED_TRACE(c.lines);
        load(std::string("action \"plan\" 'plan'\n") + c.lines);
        game_globals->game_state = c.state;
        game_globals->game_time = c.time;
        EXPECT_EQ(plan_map_action(scripted_action(0)), c.want);
    }
    load("action \"miss\" 'miss'\nparam 'adva' 0\n");
    EXPECT_EQ(mission_text_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
}

// 'goal' sets a team's goal line from its first two points; fewer points or a
// team out of range set nothing.
TEST(ScriptLogic, goal_sets_the_line_only_from_two_points)
{
    // Team 16 is one past the last, as the loop below covers 0 to 15. The row without 'team' must
    // set no line at all, not even for team 0.
    struct goal_case {
        const char *lines;
        bool set;
    } cases[] = {
        {"param 'team' 5 3\nparam 'poly' 13 100 200 300 400\n", true},
        {"param 'team' 5 3\nparam 'poly' 13 100 200 300 400 500 600\n", true},
        {"param 'team' 5 3\nparam 'poly' 13 100 200\n", false},
        {"param 'team' 5 3\n", false},
        {"param 'team' 5 16\nparam 'poly' 13 100 200 300 400\n", false},
        {"param 'poly' 13 100 200 300 400\n", false},
    };
    for (const goal_case &c : cases) {
        SCOPED_TRACE(c.lines);
        load(std::string("action \"goal\" 'goal'\n") + c.lines);
        // The goal lines are cleared for each case; otherwise the line from a passing row would
        // still be there when a later row expects none.
        initialize_flags_for_new_map();
        EXPECT_EQ(goal_map_action(scripted_action(0)), 0);
        i32 area[4] = {};
        EXPECT_EQ(get_flag_goal_area(3, area), c.set);
        if (c.set) EXPECT_EQ(std::vector<i32>(area, area + 4), (std::vector<i32>{100, 200, 300, 400}));
        // The other teams are checked too, so a line stored under the wrong team is caught. Only
        // the answer matters here, hence no area to fill.
        for (i16 team = 0; team < 16; team++)
            if (team != 3) EXPECT_FALSE(get_flag_goal_area(team, nullptr)) << team;
    }
}

// The first run writes a plan of release times into '#del'; later runs hand over each unit whose
// time has passed. The test clock is set by hand, so every release can be predicted.
TEST(ScriptLogic, dela_releases_its_units_into_the_target_over_the_span)
{
    const std::string script =
        "action \"delay\" 'dela'\nparam 'subj' 2 1000 1001 9999 1002 1003\nparam 'time' 8 60.0\nparam 'dist' 0\n"
        "param 'user' 3 \"target\"\n"
        "action \"target\" none\nparam 'subj' 2 5\nparam 'subj' 2 6\n"
        "action \"short\" 'dela'\nparam 'subj' 2 1000 1001 1002\nparam 'time' 8 1.0\nparam '#del' 5 100 -1\n"
        "param 'user' 3 \"target\"\nparam 'type' 7 'othr'\n";
    test_world world{unit_map(1, 1, unit_marker_row(0, 4, 1024, 1024) + script), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    ASSERT_EQ(place_test_units().size(), 4u);

    const i16 delay = scripted_action(0), target = scripted_action(1);
    set_map_action_test_time(0);
    // The seed is compared after planning to show that this plan draws no random numbers.
    const u32 seed = get_global_random_seed();
    EXPECT_EQ(delay_map_action(delay), 0);  // the first run only plans
    EXPECT_EQ(delay_map_action(delay), 0);  // and the second at time 0 keeps the plan
    EXPECT_EQ(get_global_random_seed(), seed);
    i32 planned[4];
    // The span of 60 seconds is 1800 ticks. Unit 9999 does not exist and gets no share, so four
    // units are spaced 1800 / 4 = 450 apart, the last one at the very end.
    ASSERT_EQ(map_action_get_parameters(delay, '#del', parameter_integers, planned, 4), 4);
    EXPECT_EQ(planned[0], 450);
    EXPECT_EQ(planned[3], 1800);

    std::vector<std::pair<u32, u16>> released;
    // The clock takes the values 3, 11, 19 and so on, never landing on a release time. A unit
    // therefore leaves at the first sample after its time: 450 gives 451, 900 gives 907, 1350
    // gives 1355 and 1800 gives 1803.
    for (u32 time = 3; time < 2000; time += 8) {
        set_map_action_test_time(time);
        // Clearing the flag before each run makes a set flag afterwards mean that this run
        // triggered the target.
        get_map_action(target)->flags &= ~MAP_ACTION_ACTIVE;
        const i32 result = delay_map_action(delay);
        u16 list[8];
        const i32 n = map_action_get_parameters(target, 'subj', parameter_units, list, 8);
        if (get_map_action(target)->flags & MAP_ACTION_ACTIVE) {
            // The target starts with two 'subj' parameters, units 5 and 6. A single unit after
            // each release shows that the list is replaced, not extended.
            ASSERT_EQ(n, 1);
            released.push_back({time, list[0]});
        }
        EXPECT_EQ(result, time > 1800 ? MAP_ACTION_SUCCESS : 0) << time;
    }
    const std::vector<std::pair<u32, u16>> want = {{451, 1000}, {907, 1001}, {1355, 1002}, {1803, 1003}};
    EXPECT_EQ(released, want);

    // A stored list shorter than the units: those beyond it count as released
    // already; the first releases into the named list.
    const i16 shorter = scripted_action(2);
    set_map_action_test_time(99);
    EXPECT_EQ(delay_map_action(shorter), 0);
    set_map_action_test_time(101);
    // The stored '#del' has 100 for unit 1000 and -1 for unit 1001, and no entry for 1002. Only
    // the first is still waiting, so its release at 101 already completes the action.
    EXPECT_EQ(delay_map_action(shorter), MAP_ACTION_SUCCESS);
    u16 list[8];
    // The 'type' parameter names 'othr', so the unit goes into that list of the target instead of
    // 'subj'.
    ASSERT_EQ(map_action_get_parameters(target, 'othr', parameter_units, list, 8), 1);
    EXPECT_EQ(list[0], 1000);

}

TEST(ScriptLogic, rule_tests_orders_and_the_end_of_the_game_on_a_map_with_units)
{
    const std::string script =
        "action \"gene\" 'gene'\nparam 'subj' 2 1000 1001 9999\nparam 'type' 5 5\n"
        "action \"no type\" 'gene'\nparam 'subj' 2 1000\n"
        "action \"no units\" 'gene'\nparam 'subj' 2 9999\nparam 'type' 5 5\n"
        "action \"win\" 'endg'\nparam 'team' 5 1\nparam 'noce' 0\n"
        "action \"lose\" 'endg'\nparam 'ligh' 0\nparam 'fail' 0\n"
        "action \"pick\" 'pick'\nparam 'subj' 2 1000 1001\nparam 'obje' 15 1234\n";
    // The first marker row gives units 1000 and 1001 to team 0, the second gives one unit to team
    // 1. That last unit is units[2], the control for orders and later the winner.
    test_world world{unit_map(1, 1, unit_marker_row(0, 2, 1024, 1024) + unit_marker_row(1, 1, 1024, 3072) + script),
        unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    const std::vector<i16> units = place_test_units();
    ASSERT_EQ(units.size(), 3u);

    // 'gene': an order given at once, the action as its issuer.
    EXPECT_EQ(general_order_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    // Unit 9999 in the list is passed over without failing the order for the two that exist.
    for (i32 i = 0; i < 2; i++) EXPECT_EQ(get_monster(units[std::size_t(i)])->order_source, i16(0x8000)) << i;
    EXPECT_NE(get_monster(units[2])->order_source, i16(0x8000));
    EXPECT_EQ(general_order_map_action(scripted_action(1)), 0);
    EXPECT_EQ(general_order_map_action(scripted_action(2)), 0);
    // 'pick' without an object that exists gives no order.
    EXPECT_EQ(pick_up_map_action(scripted_action(5)), 0);

    // 'plyc': two teams of one player each.
    const struct {
        // There are two teams and two players, so the strict comparisons with 2 fail and the
        // equalities hold. The row with two conditions needs both, and no condition at all passes.
        const char *lines;
        i32 want;
    } counts[] = {
        {"", 2}, {"param 'tc_=' 5 2\n", 2}, {"param 'tc_<' 5 2\n", 0}, {"param 'tc_>' 5 1\nparam 'pc_=' 5 2\n", 2},
        {"param 'pc_<' 5 2\n", 0}, {"param 'pc_>' 5 2\n", 0},
    };
    for (const auto &c : counts) {
        SCOPED_TRACE(c.lines);
        const i16 a = create_map_action(-1);
        ASSERT_GE(a, 0);
        std::string text = c.lines;
        // This reads just enough of the script form. After "param '" come four tag characters,
        // packed first character highest like a literal; at + 14 skips the closing quote and the
        // type number, and stoi stops at the line's end. Advancing by 7 keeps find from matching
        // the same parameter again.
        for (std::size_t at = 0; (at = text.find("param '", at)) != std::string::npos; at += 7) {
            const tag code = tag(text[at + 7]) << 24 | tag(text[at + 8]) << 16 | tag(text[at + 9]) << 8 | tag(text[at + 10]);
            const i32 value = std::stoi(text.substr(at + 14));
            map_action_set_parameter(a, code, parameter_integers, 1, &value);
        }
        EXPECT_EQ(player_count_map_action(a), c.want);
        // A fresh action for each row keeps one row's conditions out of the next.
        delete_map_action(a);
    }

    // 'ngty': the network game type and the patch level.
    game_globals->network_game_type = 3;
    const i16 types = create_map_action(-1);
    const i32 listed[] = {1, 3};
    map_action_set_parameter(types, 'type', parameter_integers, 2, listed);
    EXPECT_EQ(net_game_type_map_action(types), MAP_ACTION_SUCCESS);
    game_globals->network_game_type = 2;
    EXPECT_EQ(net_game_type_map_action(types), 0);
    game_globals->network_game_type = 1;
    // The game type is back on the list, so only the patch level, one above the current one, can
    // make this fail.
    const i32 patch = i32(get_patch_level()) + 1;
    map_action_set_parameter(types, 'patc', parameter_integers, 1, &patch);
    EXPECT_EQ(net_game_type_map_action(types), 0);
    // Team 1 with team 0 still in play fails without 'ties'.
    const i16 team = create_map_action(-1);
    const i32 one = 1;
    map_action_set_parameter(team, 'team', parameter_integers, 1, &one);
    EXPECT_EQ(net_game_type_map_action(team), 0);

    // 'endg': nothing once the winner is 0; otherwise the named team wins.
    game_globals->winning_team = NO_WINNING_TEAM;
    EXPECT_EQ(end_game_map_action(scripted_action(3)), 0);
    EXPECT_EQ(game_globals->winning_team, 1);
    // The flag goes to the winning team's unit alone: units[2] belongs to team 1, units[0] to team
    // 0.
    EXPECT_TRUE(get_monster(units[2])->flags & 0x2000000);
    EXPECT_FALSE(get_monster(units[0])->flags & 0x2000000);
    EXPECT_EQ(game_globals->result, 3);
    EXPECT_EQ(end_game_map_action(scripted_action(4)), 0);  // a later end replaces a team-1 win
    EXPECT_EQ(game_globals->winning_team, 0);
    EXPECT_EQ(game_globals->result, 2);
    // The 7 is a marker value: if the ignored action wrote any result, the check below would see
    // it change.
    game_globals->result = 7;
    EXPECT_EQ(end_game_map_action(scripted_action(3)), 0);  // the winner is 0: nothing
    EXPECT_EQ(game_globals->winning_team, 0);
    EXPECT_EQ(game_globals->result, 7);
}

}  // namespace

namespace {

// 'pick' names its objects by identifier, and finds them as every object list
// does: through the object array's identifier table. An identifier's low bits
// are not the object's slot once slots are reused, and an item a marker placed
// keeps the marker's number, below IDENTIFIER_BASE.
TEST(ScriptLogic, pick_finds_its_objects_by_identifier_whatever_their_slots)
{
    const std::string script = "action \"pick\" 'pick'\nparam 'subj' 2 1000\n";
    test_world world{unit_map(1, 1, unit_marker_row(0, 1, 1024, 1024) + script), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0}));
    const std::vector<i16> units = place_test_units();
    ASSERT_EQ(units.size(), 1u);
    monster_data *monster = get_monster(units[0]);
    // The definition and the projectile made below share kind 7, so the items count as something
    // this unit fetches.
    get_monster_definition(monster->definition_index)->fetched_item_kind = 7;
    const i16 arrows = new_test_projectile_kind(7, 6);
    ASSERT_GE(arrows, 0);
    const i16 body = world.object_definition_index(unit_map_object_definitions()[0].first);
    // Makes a resting projectile item and points it at the arrows projectile. Creation can fail,
    // so the owner is set only for a valid index, and the index is returned for the caller to
    // check.
    auto item_at = [&](i32 x, i32 y) {
        object_creation creation = test_object_creation(body, x, y, 0);
        creation.kind = object_kind_projectile_item;
        creation.flags |= OBJECT_CREATION_AT_REST;
        const i16 object = new_object(&creation);
        if (object >= 0) get_object(object)->owner_index = arrows;
        return object;
    };
    // A slot freed and taken again: the new item's identifier moved on.
    const i16 first = item_at(2048, 1024);
    ASSERT_GE(first, 0);
    delete_object(first);
    const i16 reused = item_at(2048, 1024);
    // The case needs the same slot to be handed out again; with another slot the next check would
    // prove nothing about reuse.
    ASSERT_EQ(reused, first);
    const u16 reused_identifier = get_object(reused)->identifier;
    // Masking the identifier down to its low 15 bits no longer gives the slot, so a lookup that
    // took that shortcut would miss this item.
    ASSERT_NE(i16(reused_identifier & 0x7FFF), reused);
    // An item numbered as a marker numbers it.
    const i16 marked = item_at(3072, 1024);
    ASSERT_GE(marked, 0);
    set_data_array_element_identifier(&object_data_array, marked, 1100);

    const i16 action = scripted_action(0);
    for (const auto &[what, identifier, object] :
        {std::tuple{"a reused slot", reused_identifier, reused}, std::tuple{"a marker's number", u16(1100), marked}}) {
        SCOPED_TRACE(what);
        // The order from the previous round is wiped first, or a second lookup that found nothing
        // would still pass on the old flag.
        monster->flags &= ~MONSTER_FLAG_PICK_UP_ORDER;
        monster->order_object = NONE;
        map_action_set_parameter(action, 'obje', parameter_objects, 1, &identifier);
        // The return value is 0 here too, just as when no object exists, so the order can be seen
        // only on the unit: its flag, and an order_object holding the slot index rather than the
        // identifier.
        EXPECT_EQ(pick_up_map_action(action), 0);
        EXPECT_TRUE(monster->flags & MONSTER_FLAG_PICK_UP_ORDER);
        EXPECT_EQ(monster->order_object, object);
    }
}

} // namespace
