#include <gtest/gtest.h>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/random.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/explosions.h"
#include "world/flags.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i32 POST_X = 4096, POST_Y = 8192;

// The flag marker's placement in these tests: a plain object on the marker,
// an item when the test asks for carried flags, offered to the flags.
bool place_items = false;
i16 post_definition = -1;

i16 place_test_post(marker_data *marker)
{
    const object_creation creation = test_object_creation(post_definition, marker->position.x, marker->position.y, 0);
    i16 index = new_object(&creation);
    if (index < 0) return index;
    object_data *object = get_object(index);
    // The fixture's objects come as items; a post is standing scenery.
    object->kind = place_items ? object_kind_projectile_item : object_kind_scenery_other;
    object->owner_index = 0;
    marker->data_index = u16(index);
    marker->data_identifier = object->identifier;
    if (!attach_flag_to_object(index, 0xFFFF)) {
        delete_object(index);
        return -1;
    }
    return index;
}

// A unit of the team standing at (x, y).
struct placed {
    i16 team;
    i32 x, y;
};

std::vector<i16> flag_objects()
{
    std::vector<i16> found;
    for (i16 i = 0; i < object_data_array.high_index; i++) {
        object_data *object = get_object(i);
        if (object && object->kind == object_kind_flag) found.push_back(i);
    }
    return found;
}

class FlagsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_game> clock;
    std::unique_ptr<test_world> world;
    marker_type_definition saved_row{};
    bool row_saved = false;

    // Units, then one flag marker at the post (home team given by its palette entry).
    void load(u16 network_type, const std::vector<placed> &units, i16 home_team = -1, bool items = false)
    {
        clock = std::make_unique<test_game>(game_kind_network, network_type);
        start_monsters_once();
        start_projectiles_once();
        start_flags_once();
        std::string lines = "palette type 1 definition_tag 'post' value " + std::to_string(home_team) + "\n";
        for (const placed &p : units) lines += unit_marker_row(p.team, 1, p.x, p.y);
        lines += "marker type 1 palette_index 0 position " + std::to_string(POST_X) + " " + std::to_string(POST_Y) +
                 " 0\n";
        world = std::make_unique<test_world>(unit_map(2, 2, lines), unit_map_object_definitions());
        ASSERT_TRUE(world->loaded) << world->problem;
        set_global_random_seed(0x1234);
        ASSERT_TRUE(make_test_players({0, 1}));
        ASSERT_EQ(place_test_units().size(), units.size());
        initialize_flags_for_new_map();
        initialize_projectiles_for_new_map();
        post_definition = world->object_definition_index("body");
        place_items = items;
        saved_row = set_marker_type_procedures(SCENERY_MARKER_TYPE, nullptr, place_test_post);
        row_saved = true;
        ASSERT_GE(place_test_post(get_marker_by_identifier(SCENERY_MARKER_TYPE, post_marker_identifier())), 0);
    }
    static i16 post_marker_identifier()
    {
        marker_iterator it;
        initialize_marker_iterator(&it, SCENERY_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        marker_data *marker = get_next_marker(&it);
        return marker ? marker->identifier : -1;
    }
    void TearDown() override
    {
        if (row_saved) set_marker_type_procedures(SCENERY_MARKER_TYPE, saved_row.palette, saved_row.placement);
        dispose_flags();
        world.reset();
        clock.reset();
    }
    // The team that counted the flag in one pass (the holder before the pass
    // decided), -1 none.
    static i16 counted_in_pass(u32 rules = 0, i32 *result = nullptr)
    {
        i16 counts[16];
        i32 r = update_flag_ownership(counts, rules, 15);
        if (result) *result = r;
        for (i16 t = 0; t < 16; t++)
            if (counts[t]) return t;
        return -1;
    }
    // The holder once a pass has decided it.
    static i16 holder_after_pass(u32 rules = 0)
    {
        counted_in_pass(rules);
        return counted_in_pass(rules);
    }
};

TEST_F(FlagsTest, HolderFollowsTheTeamsWithinTheRadius)
{
    struct presence_case {
        u16 network_type;
        i32 team0_distance, team1_distance;  // -1: no unit of that team
        i16 home, holder;
    };
    const presence_case cases[] = {
        {1, 2000, 2400, 0, -1},   // both within 2560: contested
        {10, 2000, 2400, -1, 0},  // type 10 looks only 2048 out
        {1, 2000, 2700, -1, 0},   // the other team stands just outside
        {1, -1, 2400, 0, 1},      // an enemy alone takes it from its home team
        {1, -1, 3000, 0, 0},      // nobody near: the home team keeps it
    };
    for (const presence_case &c : cases) {
        std::vector<placed> units;
        if (c.team0_distance >= 0) units.push_back({0, POST_X + c.team0_distance, POST_Y});
        if (c.team1_distance >= 0) units.push_back({1, POST_X, POST_Y + c.team1_distance});
        load(c.network_type, units, c.home);
        if (HasFatalFailure()) return;
        EXPECT_EQ(holder_after_pass(), c.holder) << c.network_type << " " << c.team0_distance << " " << c.team1_distance;
        TearDown();
        row_saved = false;
    }
}

TEST_F(FlagsTest, CarriedFlagScoresOnceAcrossAGoalLineAndReturnsToItsMarker)
{
    load(1, {{0, POST_X + 600, POST_Y}}, -1, true);
    if (HasFatalFailure()) return;
    // Team 1 defends the line x = 8192; the far side lies at larger x.
    const i32 goal[4] = {8192, 0, 8192, 16384};
    set_flag_goal_area(1, 2, goal);
    // Refused calls leave no other goal behind.
    set_flag_goal_area(16, 2, goal);
    set_flag_goal_area(0, 1, goal);

    EXPECT_EQ(holder_after_pass(0x1), 0);
    std::vector<i16> flags = flag_objects();
    ASSERT_EQ(flags.size(), 1u);
    object_data *flag = get_object(flags[0]);
    EXPECT_EQ(flag->flags & 0x500000, 0x500000u);
    // Carried over the line (its carrier left behind, so team 0 still holds it).
    unlink_object_from_cell(flags[0]);
    flag->position.x = 12288;
    link_object_to_cell(flags[0]);
    EXPECT_EQ(counted_in_pass(0x1), 0);
    EXPECT_EQ(get_team_data(0)->score, 1);

    flags = flag_objects();
    ASSERT_EQ(flags.size(), 1u) << "one flag object after the capture";
    EXPECT_EQ(get_object(flags[0])->position.x, POST_X);
    EXPECT_EQ(get_object(flags[0])->position.y, POST_Y);
    // Back on its marker, on the scoring team's side: no second score.
    for (int pass = 0; pass < 3; pass++) counted_in_pass(0x1);
    EXPECT_EQ(get_team_data(0)->score, 1);
    EXPECT_EQ(get_team_data(1)->score, 0);
}

TEST_F(FlagsTest, HeldLongRuleNeedsTwelvePassesAfterTheTaking)
{
    load(1, {{0, POST_X + 600, POST_Y}});
    if (HasFatalFailure()) return;
    i32 result = 1;
    counted_in_pass(0x8, &result);
    EXPECT_EQ(result, 0);
    for (int pass = 1; pass <= 12; pass++) {
        EXPECT_EQ(counted_in_pass(0x8, &result), 0);
        EXPECT_EQ(result, pass == 12 ? 1 : 0) << pass;
    }
}

TEST_F(FlagsTest, TeamSlotsAreBitsZeroToThirtyOne)
{
    load(1, {});
    if (HasFatalFailure()) return;
    // The marker's flag came without a slot.
    EXPECT_EQ(get_unslotted_flag_count(), 1);
    EXPECT_EQ(get_flag_team_slot_count(), 0);
    struct slot_case {
        u16 value;
        i16 slots, unslotted;
    };
    const slot_case cases[] = {{31, 1, 1}, {31, 1, 1}, {0, 2, 1}, {32, 2, 2}, {0xFFFF, 2, 3}};
    for (const slot_case &c : cases) {
        const object_creation creation = test_object_creation(post_definition, 2048, 2048, 0);
        i16 index = new_object(&creation);
        ASSERT_GE(index, 0);
        EXPECT_TRUE(attach_flag_to_object(index, c.value));
        EXPECT_EQ(get_object(index)->kind, object_kind_flag);
        EXPECT_EQ(get_flag_team_slot_count(), c.slots) << c.value;
        EXPECT_EQ(get_unslotted_flag_count(), c.unslotted) << c.value;
    }
}


TEST_F(FlagsTest, TouchAndDamageLeavePostsAloneAndKickCarriedFlags)
{
    load(1, {{0, POST_X + 600, POST_Y}});
    if (HasFatalFailure()) return;
    const i16 post = flag_objects().at(0);
    const i16 unit = get_object(get_first_object_in_cell((POST_X + 600) >> 9, POST_Y >> 9))->owner_index;
    ASSERT_NE(get_monster(unit), nullptr);
    damage_definition blow{};
    blow.base_amount = 50;
    damage_origin origin{};
    origin.group = origin.attacker = NONE;
    origin.scale = 256;
    origin.point = {POST_X, POST_Y + 300, 0};
    EXPECT_EQ(touch_flag(unit, post, 0), 0);
    deal_damage(post, &blow, &origin);
    ASSERT_NE(get_object(post), nullptr);
    EXPECT_EQ(get_object(post)->kind, object_kind_flag);
    EXPECT_EQ(get_object(post)->owner_index, 0);
    EXPECT_EQ(holder_after_pass(), 0);
    // Neither call takes an object that is no flag, nor one out of range.
    EXPECT_EQ(touch_flag(unit, -1, 0), 0);
    EXPECT_EQ(touch_flag(unit, get_monster(unit)->object, 0), 0);
    EXPECT_EQ(get_object(get_monster(unit)->object)->kind, object_kind_unit);
}

TEST_F(FlagsTest, AKickedCarriedFlagIsAFlagAgainWhereItComesToRest)
{
    load(1, {{0, POST_X + 600, POST_Y}}, -1, true);
    if (HasFatalFailure()) return;
    const i16 flag = flag_objects().at(0);
    const i16 unit = get_object(get_first_object_in_cell((POST_X + 600) >> 9, POST_Y >> 9))->owner_index;
    EXPECT_EQ(touch_flag(unit, flag, 0), 1);
    object_data *object = get_object(flag);
    ASSERT_NE(object, nullptr);
    // No longer a flag object while it is an item or in flight.
    EXPECT_NE(object->kind, object_kind_flag);
    EXPECT_EQ(object->flags & 0x100000, 0x100000u);
    // Coming to rest, wherever it flew, it is the same flag again.
    const i16 flight = object->kind == object_kind_projectile ? object->owner_index : new_inert_projectile(false, flag, 0, 0);
    ASSERT_NE(flight, NONE);
    settle_projectile(flight);
    object = get_object(flag);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->kind, object_kind_flag);
    EXPECT_EQ(object->owner_index, 0);
    EXPECT_EQ(flag_objects().size(), 1u);
}

TEST_F(FlagsTest, AFlagModelWearsItsHoldersColours)
{
    load(1, {});
    if (HasFatalFailure()) return;
    // The team entries are taken from the leading players at new map.
    player_data *leader = get_player_data(get_team_captain(1));
    ASSERT_NE(leader, nullptr);
    leader->appearance.primary_colour[0] = 1111;
    leader->appearance.secondary_colour[2] = 2222;
    initialize_flags_for_new_map();
    object_creation creation = test_object_creation(post_definition, 2048, 2048, 0);
    creation.flags |= OBJECT_CREATION_MODEL_BASED;
    creation.model_definition = get_definition_index(&skeletal_model_definitions, 'tarm');
    const i16 index = new_object(&creation);
    ASSERT_GE(index, 0);
    const i16 instance = get_object(index)->model_instance;
    ASSERT_NE(get_skelmodel(instance), nullptr);
    ASSERT_TRUE(attach_flag_to_object(index, 0xFFFF));
    const i16 flag = get_object(index)->owner_index;
    const skelmodel_colors &colors = get_skelmodel(instance)->colors;
    // Nobody's: the neutral grey.
    EXPECT_EQ(colors.word, 0xFFFFFFFFu);
    EXPECT_EQ(colors.first[0], 32768);
    EXPECT_EQ(colors.second[2], 32768);
    set_flag_holder(flag, 1);
    EXPECT_EQ(colors.logo, 1);
    EXPECT_EQ(colors.first[0], 1111);
    EXPECT_EQ(colors.first[3], 0);
    EXPECT_EQ(colors.second[2], 2222);
    set_flag_holder(flag, -1);
    EXPECT_EQ(colors.first[0], 32768);
}

}  // namespace
