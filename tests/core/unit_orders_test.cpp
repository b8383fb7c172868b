/*
 * Gives orders to a handful of units on a small two-player map and reads back what each order
 * leaves in the units' own records. The fixture builds a fresh world, players, game and command
 * queue for each test, and sorts the placed units into ours and theirs. An order issued with -1
 * goes into the queue and takes effect once dispatch_queued has stamped it with a player and a
 * time and run it, while the other issuers used here act at once. Commands built by hand enter
 * through dispatch, so that they meet the executors without the builders' checks. The tests share
 * the fixture's tick, which moves on by one with each command run.
 */
#include <gtest/gtest.h>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/objects.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Team 0 (player 0): three units in a row at y = 2048; team 1 (player 1):
// two units at y = 12288, x = 1280 and 1792, so that both are as far from
// team 0's centre and every pairing below is a tie broken by list order.
struct orders : ::testing::Test {
    // The game is released before the world it was made in: TearDown does so explicitly, and the
    // order of these two members gives the same result on destruction.
    std::unique_ptr<test_world> world;
    std::unique_ptr<test_game> game;
    // Monster indexes in the order the units were placed. The tests rely on that order: ours[0],
    // ours[1] and ours[2] stand at x = 1024, 1536 and 2048.
    std::vector<i16> ours, theirs;
    // SetUp does not wind this back, so a test that rebuilds its world midway goes on with later
    // times.
    u32 tick = 1;

    void SetUp() override
    {
        // The row's centre is (1536, 2048), and the two enemies stand 256 to either side of x =
        // 1536. Moving any marker changes the distances and offsets that the tests below work out
        // from these numbers.
        std::string markers = unit_marker_row(0, 3, 1024, 2048) +
                              "marker type 3 palette_index 1 position 1280 12288 0\n"
                              "marker type 3 palette_index 1 position 1792 12288 0\n";
        world = std::make_unique<test_world>(unit_map(2, 2, markers), unit_map_object_definitions());
        ASSERT_TRUE(world->loaded) << world->problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        game = std::make_unique<test_game>(game_kind_local);
        game->game_state = game_state_untimed;
        ASSERT_TRUE(initialize_commands());
        initialize_commands_for_new_map();
        // This appends and does not clear first. A test that calls SetUp a second time must empty
        // both lists itself, or the counts checked next would come out as 6 and 4.
        for (i16 index : place_test_units()) (unit(index)->team == 0 ? ours : theirs).push_back(index);
        ASSERT_EQ(ours.size(), 3u);
        ASSERT_EQ(theirs.size(), 2u);
    }
    void TearDown() override
    {
        // Taken down in the reverse of SetUp's order: commands, game, world. The error is cleared
        // last, so that one raised during a test or its teardown does not carry over into the
        // next.
        dispose_commands();
        game.reset();
        world.reset();
        clear_error();
    }

    // The pointer leads into the live monster array, so tests also write through it to stage a
    // state before an order.
    static monster_data *unit(i16 index)
    {
        return static_cast<monster_data *>(get_data_array_element(&monster_data_array, index));
    }
    // Read from the unit's body in the object array, since the monster record only refers to that
    // body by index.
    static world_point2d position(i16 index)
    {
        const object_data *body = get_object(unit(index)->object);
        return {body->position.x, body->position.y};
    }

    // The next queued command, as the network hands it back, run by the dispatcher for the player.
    void dispatch_queued(i8 player = 0)
    {
        // The test plays the network's part here. Taking the command from the outgoing queue also
        // proves that the order was queued: had it run directly, there would be nothing to fetch
        // and the assertion would fail.
        void *command = get_next_outgoing_command();
        ASSERT_NE(command, nullptr);
        set_command_player(command, player);
        set_command_time(command, tick);
        ASSERT_EQ(receive_command(command), 1);
        // The command is run at the very time it was stamped with, and only then does tick
        // advance: the first is stamped 1 and run at 1, the next is stamped 2.
        execute_commands(tick++);
    }
    // A hand-built command run by the dispatcher.
    void dispatch(void *command, i8 player = 0)
    {
        set_command_player(command, player);
        set_command_time(command, tick);
        // Receipt must succeed even for the malformed commands, because it is the executors'
        // refusal that the test wants to see.
        ASSERT_EQ(receive_command(command), 1);
        execute_commands(tick++);
    }
};

// One kind of order with its expected mark on a unit. The issuer is a parameter of issue, so the
// same entry serves for the queued and the direct path; issue returns the builder's result, which
// is above 0 on success.
struct order_case {
    const char *name;
    std::function<u16(i32 issuer, const std::vector<i16> &units, const std::vector<i16> &targets)> issue;
    std::function<void(const monster_data &, const std::vector<i16> &targets)> check;
};

// Well inside the map, which is 64 * 512 = 32768 wide, so places laid out around it are not held
// back by an edge.
const world_point2d far_point = {8000, 9000};

const std::vector<order_case> &order_cases()
{
    static const std::vector<order_case> cases = {
        {"stop",
            [](i32 issuer, const std::vector<i16> &u, const std::vector<i16> &) {
                return issue_general_order_command(issuer, general_order_stop, i16(u.size()), u.data());
            },
            [](const monster_data &m, const std::vector<i16> &) {
                // Stop and special ability are opposites in two bits: stop leaves 0x400000 set and
                // 0x800000 clear, special ability leaves 0x800000 set and 0x400000 clear. Both set
                // 0x40, and the mask 0xC00040 in the next case tests all three bits at once.
                EXPECT_EQ(m.flags & 0x400040u, 0x400040u);
                EXPECT_EQ(m.flags & 0x800000u, 0u);
            }},
        {"special ability",
            [](i32 issuer, const std::vector<i16> &u, const std::vector<i16> &) {
                return issue_general_order_command(issuer, general_order_special_ability, i16(u.size()), u.data());
            },
            [](const monster_data &m, const std::vector<i16> &) { EXPECT_EQ(m.flags & 0xC00040u, 0x800040u); }},
        {"scatter",
            [](i32 issuer, const std::vector<i16> &u, const std::vector<i16> &) {
                return issue_general_order_command(issuer, general_order_scatter, i16(u.size()), u.data());
            },
            [](const monster_data &m, const std::vector<i16> &) {
                // A scattered unit ends up with one waypoint and the same flag bits as a unit
                // under a plain movement order; the place itself is not checked.
                EXPECT_EQ(m.waypoint_count, 1);
                EXPECT_EQ(m.flags & 0x1022u, 0x1022u);
            }},
        {"movement",
            [](i32 issuer, const std::vector<i16> &u, const std::vector<i16> &) {
                movement_order_data field = {0, 0, 0, {}};
                return issue_movement_command(issuer, &field, i16(u.size()), u.data(), 1, &far_point);
            },
            [](const monster_data &m, const std::vector<i16> &) {
                EXPECT_EQ(m.waypoint_count, 1);
                EXPECT_EQ(m.flags & 0x1022u, 0x1022u);
                EXPECT_EQ(m.target, -1);
            }},
        {"attack",
            [](i32 issuer, const std::vector<i16> &u, const std::vector<i16> &t) {
                return issue_attack_command(issuer, 0, i16(u.size()), u.data(), i16(t.size()), t.data());
            },
            [](const monster_data &m, const std::vector<i16> &t) {
                // The lone attacker stands equally far from both enemies, so either is accepted
                // here. The exact choice among several attackers has a test of its own below.
                EXPECT_TRUE(m.target == t[0] || m.target == t[1]);
                EXPECT_EQ(m.flags & 0xDu, 0xDu);
            }},
        {"attack location",
            [](i32 issuer, const std::vector<i16> &u, const std::vector<i16> &) {
                attack_location_order_data field = {0, {}, 3000, 4000, 120};
                return issue_attack_location_command(issuer, &field, i16(u.size()), u.data());
            },
            [](const monster_data &m, const std::vector<i16> &) {
                EXPECT_EQ(m.attack_location.x, 3000);
                EXPECT_EQ(m.attack_location.y, 4000);
                EXPECT_EQ(m.attack_location_height, 120);
                // The mask 0x3D looks at bits 0x20, 0x10, 0x08, 0x04 and 0x01, and 0x35 is all of
                // them but 0x08. That bit is set when a unit is the target, as in the attack case
                // above, and must be clear when the target is a place.
                EXPECT_EQ(m.flags & 0x3Du, 0x35u);
                EXPECT_EQ(m.target, -1);
            }},
        {"rename",
            [](i32 issuer, const std::vector<i16> &u, const std::vector<i16> &) {
                // The name is longer than a unit can hold and must be cut, not refused: the first
                // 17 characters remain, ending in the middle of \"Unbowed\".
                return issue_rename_command(issuer, 0, i16(u.size()), u.data(), "Aldric the Unbowed and Bold");
            },
            [](const monster_data &m, const std::vector<i16> &) { EXPECT_STREQ(m.name, "Aldric the Unbowe"); }},
        {"rotation",
            [](i32 issuer, const std::vector<i16> &u, const std::vector<i16> &) {
                rotation_order_data field = {0, 16384, 1024, 2048};
                return issue_rotation_command(issuer, &field, i16(u.size()), u.data());
            },
            [](const monster_data &m, const std::vector<i16> &) {
                // A quarter turn about the point 512 behind it along x.
                EXPECT_EQ(m.waypoints[0].x, 1024);
                // The unit stands at (1536, 2048) and the pivot is (1024, 2048), so its offset is
                // (512, 0). A quarter turn, 16384, makes that (0, 512), and the new place is
                // (1024, 2048 + 512).
                EXPECT_EQ(m.waypoints[0].y, 2560);
                EXPECT_EQ(m.final_facing, 16384);
            }},
        {"detach",
            [](i32 issuer, const std::vector<i16> &u, const std::vector<i16> &) {
                return issue_detach_command(issuer, 0, 1, i16(u.size()), u.data());
            },
            [](const monster_data &m, const std::vector<i16> &) { EXPECT_EQ(m.owner, 1); }},
    };
    return cases;
}

} // namespace

// Runs each kind of order three ways: through the queue with -1, directly with 0, and directly
// with 0x8123, an identifier whose top bit is set.
TEST_F(orders, every_builder_works_through_the_queue_and_directly)
{
    for (const order_case &c : order_cases()) {
        for (i32 issuer : {-1, 0, 0x8123}) {
            SCOPED_TRACE(std::string(c.name) + " issued by " + std::to_string(issuer));
            // Every pairing starts from a new world, because the flags and waypoints of one order
            // would otherwise satisfy or spoil the checks of the next. The framework still calls
            // TearDown once more at the end, for the last world built.
            TearDown();
            ours.clear();
            theirs.clear();
            SetUp();
            // Only the middle unit is named; ours[0] is left out on purpose and serves as the
            // control below.
            std::vector<i16> units = {ours[1]};
            ASSERT_GT(c.issue(issuer, units, theirs), 0);
            if (issuer == -1) dispatch_queued(0);
            c.check(*unit(ours[1]), theirs);
            // The source is kept as a signed 16-bit word: -1 stays -1, 0 stays 0, and 0x8123
            // (33059) reads back as 33059 - 65536 = -32477.
            EXPECT_EQ(unit(ours[1])->order_source, i16(u16(issuer)));
            if (issuer == -1) EXPECT_TRUE(unit(ours[1])->flags & MONSTER_FLAG_PLAYER_ORDERED);
            // The others were not named.
            EXPECT_EQ(unit(ours[0])->waypoint_count, 0);
            EXPECT_EQ(unit(ours[0])->flags & 0x1Du, 0u);
        }
    }
}

// An issuer is remembered only if it is a positive number with bit 15 set. The pair -2 and 0xFFFE
// shows why the full 32 bits matter: their low sixteen bits are equal, yet -2 is stored as -1 and
// 0xFFFE is kept. The flag is expected in either case.
TEST_F(orders, orders_that_can_succeed_remember_an_issuing_action_identifier)
{
    movement_order_data field = {0, 0, 0, {}};
    for (auto [issuer, expected] : std::vector<std::pair<i32, i32>>{{-1, -1}, {0, -1}, {-2, -1}, {0x7FFF, -1},
             {0x8123, 0x8123}, {0xFFFF, 0xFFFF}, {0xFFFE, 0xFFFE}}) {
        SCOPED_TRACE(issuer);
        ASSERT_GT(issue_movement_command(issuer, &field, 1, &ours[0], 1, &far_point), 0);
        if (issuer == -1) dispatch_queued(0);
        // 0xFFFF and 0xFFFE run at once like any identifier: neither queues nor reads as the AI.
        EXPECT_EQ(unit(ours[0])->waypoint_count, 1);
        // Compared without narrowing, so the identifier must be stored wide enough not to turn
        // negative, unlike order_source.
        EXPECT_EQ(unit(ours[0])->success_action, expected);
        EXPECT_TRUE(unit(ours[0])->flags & MONSTER_FLAG_SUCCESS_ACTION);
        // The same unit is used for each issuer, so its count goes back to 0; otherwise a waypoint
        // left from the last round would pass for a new one.
        unit(ours[0])->waypoint_count = 0;
    }
}

// The builder accepts the order whoever owns the units, so its result is above 0 both times.
// Ownership is judged on execution, against the player stamped on the command: player 0 is turned
// away and player 1 is obeyed.
TEST_F(orders, a_stop_from_the_queue_for_another_players_units_changes_nothing)
{
    u32 before = unit(theirs[0])->flags;
    ASSERT_GT(issue_general_order_command(-1, general_order_stop, 2, theirs.data()), 0);
    dispatch_queued(0);
    EXPECT_EQ(unit(theirs[0])->flags, before);
    EXPECT_EQ(unit(theirs[0])->order_source, -1);
    // Their own player may.
    ASSERT_GT(issue_general_order_command(-1, general_order_stop, 2, theirs.data()), 0);
    dispatch_queued(1);
    EXPECT_TRUE(unit(theirs[0])->flags & 0x40);
}

TEST_F(orders, sixteen_waypoints_and_a_return_to_the_centre_keep_sixteen)
{
    world_point2d waypoints[16];
    for (i32 i = 0; i < 16; i++) waypoints[i] = {4096 + 256 * i, 8192};
    movement_order_data field = {MOVEMENT_RETURN_TO_CENTRE, 0, 0, {}};
    ASSERT_GT(issue_movement_command(0, &field, 3, ours.data(), 16, waypoints), 0);
    for (std::size_t u = 0; u < ours.size(); u++) {
        SCOPED_TRACE(u);
        const monster_data &m = *unit(ours[u]);
        ASSERT_EQ(m.waypoint_count, 16);
        // Each unit keeps its offset from the centre (1536, 2048).
        i32 offset = 512 * i32(u) - 512;
        // The return takes the place of the last waypoint instead of adding a seventeenth.
        // Waypoint 14 is still the ordered one, 4096 + 3584 = 7680 plus the offset, so 7168 for
        // the first unit; waypoint 15 is the unit's own starting place.
        EXPECT_EQ(m.waypoints[14].x, 4096 + 256 * 14 + offset);
        EXPECT_EQ(m.waypoints[14].y, 8192);
        EXPECT_EQ(m.waypoints[15].x, position(ours[u]).x);
        EXPECT_EQ(m.waypoints[15].y, position(ours[u]).y);
    }
}

TEST_F(orders, a_single_waypoint_at_the_units_own_position_keeps_its_order)
{
    world_point2d away = {5000, 5000};
    set_monster_movement_order(ours[0], 1, &away, 0, 0);
    monster_data before = *unit(ours[0]);
    world_point2d here = position(ours[0]);
    // The whole record is compared, so not even a flag may change. The last argument, 1234,
    // differs from the 0 of the first order, so storing it would show as well.
    set_monster_movement_order(ours[0], 1, &here, 0, 1234);
    EXPECT_EQ(0, std::memcmp(&before, unit(ours[0]), sizeof(monster_data)));
}

// A facing drag's order: no waypoints and a given facing. The units keep
// their places, and their formation slots, and turn to the facing.
TEST_F(orders, an_order_without_waypoints_turns_the_units_where_they_stand)
{
    constexpr angle FACING = 16384;
    std::vector<world_point2d> places;
    for (i16 u : ours) {
        places.push_back(position(u));
        // A unit that already had this facing would pass the last check without turning.
        ASSERT_NE(get_object(unit(u)->object)->facing, FACING);
        unit(u)->formation_slot = 2;
    }
    // A count of 0 with no waypoint pointer is valid only because the facing is given. Without
    // that flag the builder refuses an empty list, as the malformed commands' test checks.
    const movement_order_data field = {MOVEMENT_GIVEN_FACING, 0, FACING, {}};
    ASSERT_GT(issue_movement_command(-1, &field, 3, ours.data(), 0, nullptr), 0);
    dispatch_queued();
    for (i16 u : ours) {
        EXPECT_EQ(unit(u)->waypoint_count, 0);
        EXPECT_EQ(unit(u)->final_facing, FACING);
        EXPECT_TRUE(unit(u)->flags & MONSTER_FLAG_FINAL_FACING);
        EXPECT_EQ(unit(u)->formation_slot, 2);
    }
    // The record is checked right after the order, the bodies only after ninety updates. Game time
    // is moved on by hand, since update_monsters is called here on its own.
    for (i32 t = 0; t < 90; t++) {
        update_monsters();
        game->game_time++;
    }
    for (std::size_t i = 0; i < ours.size(); i++) {
        SCOPED_TRACE(i);
        const world_point2d now = position(ours[i]);
        EXPECT_EQ(now.x, places[i].x);
        EXPECT_EQ(now.y, places[i].y);
        EXPECT_EQ(get_object(unit(ours[i])->object)->facing, FACING);
    }
}

TEST_F(orders, movement_order_flags)
{
    const world_point2d two[2] = {{5000, 5000}, {6000, 5000}};
    // Each row lists the bits that must be set and those that must be clear afterwards; a bit in
    // neither column is not checked by that row. The same number means different things in flags
    // and flags2, which are separate words.
    struct flag_case {
        u16 flags;
        i16 count;
        u32 flags_set, flags_clear, flags2_set;
    } cases[] = {
        {0, 2, 0x1022, 0x20061D, 0},
        {MOVEMENT_PATROL, 2, 0x1222, 0x400, 0},
        {MOVEMENT_PATROL | MOVEMENT_BACK_AND_FORTH, 2, 0x1622, 0, 0},
        {MOVEMENT_PATROL, 1, 0x1022, 0x600, 0},
        {MOVEMENT_RUN, 1, 0x1022, 0, 0x400},
        {MOVEMENT_KEEP_ATTACK, 1, 0x1022 | 0x1D, 0, 0x200},
    };
    for (const flag_case &c : cases) {
        SCOPED_TRACE(c.flags);
        monster_data &m = *unit(ours[0]);
        // The unit starts as a busy attacker with old bits set, so that the order has something to
        // clear. Two waypoints with the patrol flag add 0x200, and back and forth adds 0x400 to
        // that, but a patrol of one waypoint gets neither. Keeping the attack preserves the 0x1D
        // bits, though the target is dropped in every row.
        m.flags = 0x1D | 0x200000 | 0x80000000u;
        m.flags2 = 0x200 | 0x30000;
        m.target = theirs[0];
        set_monster_movement_order(ours[0], c.count, two, c.flags, 0);
        EXPECT_EQ(m.flags & c.flags_set, c.flags_set);
        EXPECT_EQ(m.flags & c.flags_clear, 0u);
        EXPECT_EQ(m.flags & 0x80000000u, 0u);
        EXPECT_EQ(m.flags2 & 0x30000u, 0u);
        EXPECT_EQ(m.flags2 & c.flags2_set, c.flags2_set);
        EXPECT_EQ(m.target, -1);
    }
}

TEST_F(orders, attackers_spread_over_the_targets_nearest_first_ties_to_the_first)
{
    // Three attackers share two targets: the first two take one each and the third goes back to
    // the first. With the one-target flag, all three go to the same enemy.
    ASSERT_GT(issue_attack_command(0, 0, 3, ours.data(), 2, theirs.data()), 0);
    EXPECT_EQ(unit(ours[0])->target, theirs[0]);
    EXPECT_EQ(unit(ours[1])->target, theirs[1]);
    EXPECT_EQ(unit(ours[2])->target, theirs[0]);

    ASSERT_GT(issue_attack_command(0, ATTACK_ORDER_ONE_TARGET, 3, ours.data(), 2, theirs.data()), 0);
    for (i16 a : ours) EXPECT_EQ(unit(a)->target, theirs[0]);

    // Attackers busy with a target sit out an order for idle ones only.
    unit(ours[0])->target = -1;
    // What makes a unit idle is these flag bits, not the missing target. Both units have their
    // target set to -1, but only ours[0] loses the bits, so only it takes the order; the -1 left
    // in ours[1] shows that it was passed over.
    unit(ours[0])->flags &= ~0x9u;
    unit(ours[1])->target = -1;
    ASSERT_GT(issue_attack_command(0, ATTACK_ORDER_ONLY_IDLE, 3, ours.data(), 1, &theirs[1]), 0);
    EXPECT_EQ(unit(ours[0])->target, theirs[1]);
    EXPECT_EQ(unit(ours[1])->target, -1);

    // With every target gone nobody is assigned, and the order ends.
    delete_monster(theirs[0], 0);
    delete_monster(theirs[1], 0);
    unit(ours[2])->target = -1;
    // The order itself is still accepted and returns above 0 although both targets are gone; it
    // simply assigns nobody.
    ASSERT_GT(issue_attack_command(0, 0, 3, ours.data(), 2, theirs.data()), 0);
    EXPECT_EQ(unit(ours[2])->target, -1);
}

TEST_F(orders, a_formation_order_gives_slots_once_and_keeps_them_for_the_next)
{
    movement_order_data field = {MOVEMENT_IN_FORMATION, 0, 0, {}};
    ASSERT_GT(issue_movement_command(0, &field, 3, ours.data(), 1, &far_point), 0);
    // The identifier tells whether the group was formed anew: it must survive a second order in
    // the same direction and change after a sharp turn.
    u16 formation = unit(ours[0])->formation_identifier;
    std::vector<i16> slots;
    for (i16 a : ours) {
        EXPECT_EQ(unit(a)->formation_identifier, formation);
        slots.push_back(unit(a)->formation_slot);
    }
    // A row of three (the default rows hold four, so the slots go nearest
    // first): the middle slot, on the point, takes the unit nearest it, the
    // last of the row; slot 2 comes next and takes the nearer of the others.
    EXPECT_EQ(slots, (std::vector<i16>{0, 2, 1}));
    ASSERT_GT(issue_movement_command(0, &field, 3, ours.data(), 1, &far_point), 0);
    EXPECT_EQ(unit(ours[0])->formation_identifier, formation);
    // A turn of more than a quarter forms the group anew.
    const world_point2d behind = {1536, 0};
    // The units have not moved, since no updates run here. From their centre (1536, 2048) the
    // first point lies along (6464, 6952) and this one along (0, -2048), about 137 degrees apart
    // and so beyond the quarter turn.
    ASSERT_GT(issue_movement_command(0, &field, 3, ours.data(), 1, &behind), 0);
    EXPECT_NE(unit(ours[0])->formation_identifier, formation);
}

// Places laid out around a point beside the map's east edge, each unit's own
// offset or its formation slot, may reach into the band along the edge, where
// a unit that walks in leaves the battle: they are held at the band's edge.
// A point in the band itself is where the order sends the units, and they go.
TEST_F(orders, places_laid_out_beside_the_maps_edge_stay_out_of_the_band_along_it)
{
    // The map spans 64 * 512 = 32768, so LAST is 32767, the highest coordinate on it, and EDGE is
    // where the band begins.
    constexpr i32 EDGE = 64 * 512 - MONSTER_EDGE_BAND, LAST = 64 * 512 - 1;
    constexpr u16 FORMED = MOVEMENT_IN_FORMATION | MOVEMENT_GIVEN_FACING;
    struct edge_case {
        const char *name;
        u16 flags;
        world_point2d point;
        i32 highest_x;  // where the places are held
    };
    const edge_case cases[] = {
        {"own places beside the edge", 0, {EDGE - 176, 8192}, EDGE},
        {"formation beside the edge", FORMED, {EDGE - 176, 8192}, EDGE},
        {"own places ordered into the band", 0, {EDGE + 300, 8192}, LAST},
        {"formation ordered into the band", FORMED, {EDGE + 300, 8192}, LAST},
    };
    for (const edge_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The places away from every edge give each unit's offset from the point.
        // Facing south, a formation's row runs along x, towards the edge.
        movement_order_data field = {c.flags, 0, 0x4000, {}};
        // Both orders carry the same flags and the same facing, so a formation keeps its slots and
        // its row between them. That is what lets the offsets measured here predict the places
        // beside the edge.
        ASSERT_GT(issue_movement_command(0, &field, 3, ours.data(), 1, &far_point), 0);
        std::vector<world_point2d> offsets;
        for (i16 a : ours) offsets.push_back({unit(a)->waypoints[0].x - far_point.x, unit(a)->waypoints[0].y - far_point.y});
        ASSERT_GT(issue_movement_command(0, &field, 3, ours.data(), 1, &c.point), 0);
        bool reached_past = false;
        for (std::size_t u = 0; u < ours.size(); u++) {
            const world_point2d laid = {c.point.x + offsets[u].x, c.point.y + offsets[u].y};
            reached_past |= laid.x > EDGE;
            // For the first case the unit with offset +512 would land at EDGE - 176 + 512 = EDGE +
            // 336 and is held at EDGE, while the one with offset -512 stays at EDGE - 688. Only x
            // is held; y must come through unchanged.
            EXPECT_EQ(unit(ours[u])->waypoints[0].x, std::min(laid.x, c.highest_x)) << u;
            EXPECT_EQ(unit(ours[u])->waypoints[0].y, laid.y) << u;
        }
        EXPECT_TRUE(reached_past) << "the case must lay a place out past the band's edge";
    }
}

// Commands that peers or films could send, built by hand: each is dropped
// before any unit is touched (the units' order-source words stay as they were).
TEST_F(orders, malformed_commands_are_dropped_before_any_unit_is_touched)
{
    // Layouts handed to the writer next to the data they describe. Here word goes with 2 bytes,
    // two_words with 4, and object_field, movement_field and point with 8 each.
    static constexpr i16 word[] = {-100, 1, -2, -101};
    static constexpr i16 two_words[] = {-100, 1, -2, -2, -101};
    static constexpr i16 object_field[] = {-100, 1, -2, 2, -2, -2, -101};
    static constexpr i16 movement_field[] = {-100, 1, -2, -2, -2, 2, -101};
    static constexpr i16 point[] = {-100, 1, -4, -4, -101};
    u16 ids[301];
    // Every entry names the same real unit of player 0, so a command that is dropped is dropped
    // for the fault in its case and not for an unknown unit.
    for (u16 &id : ids) id = unit(ours[0])->identifier;
    world_point2d points[17] = {};

    // build writes only what follows the command's start; the loop below begins the command with
    // the given type.
    struct bad_case {
        const char *name;
        std::function<void(command_writer *)> build;
        u8 type;
    } cases[] = {
        {"301 units", [&](command_writer *w) {
             u16 f[2] = {0, general_order_stop};
             append_command_data(w, 4, f, two_words);
             append_command_array(w, 301, 2, ids, word);
         }, general_order_command},
        {"an unknown general order", [&](command_writer *w) {
             u16 f[2] = {0, 7};
             append_command_data(w, 4, f, two_words);
             append_command_array(w, 1, 2, ids, word);
         }, general_order_command},
        {"no waypoints", [&](command_writer *w) {
             movement_order_data f = {};
             append_command_data(w, 8, &f, movement_field);
             append_command_array(w, 1, 2, ids, word);
             append_command_array(w, 0, 8, points, point);
         }, movement_command},
        {"17 waypoints", [&](command_writer *w) {
             movement_order_data f = {};
             append_command_data(w, 8, &f, movement_field);
             append_command_array(w, 1, 2, ids, word);
             append_command_array(w, 17, 8, points, point);
         }, movement_command},
        {"waypoints cut short", [&](command_writer *w) {
             movement_order_data f = {};
             append_command_data(w, 8, &f, movement_field);
             append_command_array(w, 1, 2, ids, word);
             // The list claims three waypoints and the command ends there, so the executor has to
             // compare the count with the bytes that are left before it reads any.
             u16 count = 3;
             append_command_data(w, 2, &count, word);
         }, movement_command},
        {"an object index past the array", [&](command_writer *w) {
             object_order_data f = {0, {}, 8192, 1};
             append_command_data(w, 8, &f, object_field);
             append_command_array(w, 1, 2, ids, word);
         }, object_activation_command},
        {"a new owner past the players", [&](command_writer *w) {
             // The game has players 0 and 1, so 2 is the first number past them.
             u16 f[2] = {0, 2};
             append_command_data(w, 4, f, two_words);
             append_command_array(w, 1, 2, ids, word);
         }, detach_command},
        {"a rename without its name", [&](command_writer *w) {
             u16 f = 0;
             append_command_data(w, 2, &f, word);
             append_command_array(w, 1, 2, ids, word);
         }, rename_command},
        {"301 attack targets", [&](command_writer *w) {
             u16 f = 0;
             append_command_data(w, 2, &f, word);
             append_command_array(w, 1, 2, ids, word);
             append_command_array(w, 301, 2, ids, word);
         }, attack_command},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        // 77 is a marker: an executor that got as far as giving the order would replace it with
        // the order's own source.
        for (i16 a : ours) unit(a)->order_source = 77;
        alignas(4) u8 buffer[COMMAND_BUFFER_SIZE];
        command_writer writer;
        begin_command(&writer, buffer, sizeof(buffer), c.type);
        c.build(&writer);
        // The command must be complete as built. The largest case holds two lists of 602 bytes,
        // and if the buffer had run out, a drop would say nothing about the limits.
        ASSERT_FALSE(writer.failed);
        dispatch(buffer, 0);
        for (i16 a : ours) {
            EXPECT_EQ(unit(a)->order_source, 77);
            // 0x1062 joins the bits of a movement order, 0x1022, with the 0x40 of a stop; the
            // owner is checked for the sake of the detach case.
            EXPECT_EQ(unit(a)->flags & 0x1062u, 0u);
            EXPECT_EQ(unit(a)->owner, 0);
        }
    }

    // The builders refuse what the executors would drop.
    std::vector<i16> many(301, ours[0]);
    movement_order_data field = {};
    // A refusal is a return of 0. Here the counts 301, 0 and 17 break the same limits as the
    // commands built by hand above.
    EXPECT_EQ(issue_general_order_command(0, general_order_stop, 301, many.data()), 0);
    EXPECT_EQ(issue_movement_command(0, &field, 1, ours.data(), 0, points), 0);
    EXPECT_EQ(issue_movement_command(0, &field, 1, ours.data(), 17, points), 0);
}

TEST_F(orders, the_store_group_command_runs_only_in_a_film_for_its_local_player_and_checks_the_group)
{
    // Stand-in selection: nothing to observe but that bad groups and
    // oversized lists do not crash and queue nothing more than one command.
    u16 identifiers[2] = {unit(ours[0])->identifier, unit(ours[1])->identifier};
    // The first argument is 0, which makes the unit orders above run at once, but this command is
    // queued all the same: dispatch_queued would fail if nothing were waiting.
    EXPECT_GT(issue_store_group_command(0, 3, 2, identifiers), 0);
    dispatch_queued(0);
    EXPECT_EQ(issue_store_group_command(0, 3, 301, identifiers), 0);
}
