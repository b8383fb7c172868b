// 'sham': the first healer is sent to the ally with the lowest share of its
// full vitality below the threshold; with nobody to heal, the fallback runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "map_actions/heal_action.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/attack_world.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

// Healer 1000; allies 1001-1003 of full vitality 256. The healer stands on the
// other team here so that its order shows as a target the units accept.
const std::string heal_markers = unit_marker_row(1, 1, 2048, 2048) + unit_marker_row(0, 3, 2048, 4096);
// The extra lines go in before the next "action" line, so they become parameters of "heal". The
// actions are numbered 0 for "heal", 1 for "nobody" and 2 for "fell back", and the last being
// active shows that the fallback ran.
std::string heal_script(const std::string &more)
{
    return "action \"heal\" 'sham'\nparam 'subj' 2 1000\nparam 'ally' 2 1001 1002 1003\nparam 'fall' 3 \"nobody\"\n" +
           more + "action \"nobody\" none\nparam 'eoca' 3 \"fell back\"\naction \"fell back\" none\n";
}

void set_vitality(i16 unit, i16 vitality) { get_object(get_monster(unit)->object)->vitality = vitality; }

// The ally the healer was sent to, -1 none.
i16 healed(i16 healer)
{
    // The target counts just while the direct attack flag is set; without it the field is not
    // taken as an order.
    const monster_data *monster = get_monster(healer);
    return monster->flags & MONSTER_FLAG_DIRECT_ATTACK ? monster->target : i16(-1);
}

TEST(HealAction, the_lowest_share_below_the_threshold_is_healed_first_listed_on_ties)
{
    // Shares are out of 256: 128 gives exactly 0.5, which is not below the threshold, while 127
    // gives about 0.496 and is healed. The threshold is text because it is pasted into the script.
    struct heal_case {
        const char *what;
        const char *threshold;
        i16 vitality[3];
        i32 expected;  // ally 0..2, -1 none
    } cases[] = {
        {"exactly at the threshold: not healed", "0.5", {128, 256, 256}, -1},
        {"just below it", "0.5", {127, 256, 256}, 0},
        {"the lowest share", "1.0", {200, 100, 150}, 1},
        {"equal shares: the first listed", "1.0", {200, 100, 100}, 1},
        {"everyone full", "1.0", {256, 256, 256}, -1},
    };
    for (const heal_case &c : cases) {
        SCOPED_TRACE(c.what);
        attack_world w(heal_markers, heal_script(std::string("param '<vit' 8 ") + c.threshold + "\n"));
        ASSERT_TRUE(w.ready()) << w.world->problem;
        // units[0] is the healer, so ally i is found at 1 + i.
        for (i32 i = 0; i < 3; i++) set_vitality(w.units[std::size_t(1 + i)], c.vitality[i]);
        const i32 result = execute_map_action(scripted_action(0));
        // Sending the healer counts as success; running the fallback returns 0.
        EXPECT_EQ(result, c.expected < 0 ? 0 : MAP_ACTION_SUCCESS);
        EXPECT_EQ(healed(w.units[0]), c.expected < 0 ? -1 : w.units[std::size_t(1 + c.expected)]);
        EXPECT_EQ((get_map_action(scripted_action(2))->flags & MAP_ACTION_ACTIVE) != 0, c.expected < 0);
    }
}

TEST(HealAction, allies_of_no_full_vitality_are_skipped_and_a_missing_threshold_heals_nobody)
{
    {
    attack_world w(heal_markers, heal_script("param '<vit' 8 1.0\n"));
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // Ally 1001 of a kind whose body has no full vitality.
    object_definition body = *get_object_definition(get_monster_definition(w.kind)->object_definition_index);
    // The change is made to a copy registered as a new definition, so the other allies keep their
    // full vitality of 256.
    body.base_vitality = 0;
    const i16 hollow = new_definition(&object_definitions, 'holo', &body);
    ASSERT_GE(hollow, 0);
    object_definitions.definition_flags[hollow] |= DEFINITION_READY;
    const i16 kind = w.new_kind(5);
    get_monster_definition(kind)->object_definition_index = hollow;
    w.set_kind(w.units[1], kind);
    // With a full vitality of 0 there is no share to compute, so this ally must be skipped even at
    // vitality 1. The next one, at 200 / 256 or about 0.78, is healed instead.
    set_vitality(w.units[1], 1);
    set_vitality(w.units[2], 200);
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(healed(w.units[0]), w.units[2]);
    }

    // The block above has closed, so its world is gone before this one is built.
    attack_world none(heal_markers, heal_script(""));
    ASSERT_TRUE(none.ready());
    set_vitality(none.units[1], 1);
    EXPECT_EQ(execute_map_action(scripted_action(0)), 0);
    EXPECT_EQ(healed(none.units[0]), -1);
    // A missing '<vit' differs from finding nobody below it: the action returns 0 in both cases,
    // but here the fallback does not run either.
    EXPECT_FALSE(get_map_action(scripted_action(2))->flags & MAP_ACTION_ACTIVE);
}

TEST(HealAction, monsters_of_a_parameter_leave_out_the_gone_and_those_out_of_play)
{
    attack_world w(heal_markers, heal_script(""));
    ASSERT_TRUE(w.ready()) << w.world->problem;
    delete_monster(w.units[1], 0);
    // This monster still exists, unlike the deleted one, yet it is left out too, so 1003 alone
    // remains.
    get_monster(w.units[2])->flags |= MONSTER_FLAG_OUT_OF_PLAY;
    i16 found[8];
    ASSERT_EQ(get_map_action_monsters(scripted_action(0), 'ally', found, 8), 1);
    EXPECT_EQ(found[0], w.units[3]);
    // With room for 0 entries the count is 0, even though one monster would qualify.
    EXPECT_EQ(get_map_action_monsters(scripted_action(0), 'ally', found, 0), 0);
}

} // namespace
