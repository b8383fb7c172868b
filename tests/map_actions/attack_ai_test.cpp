// The attack AI and 'atta': requests turned into attack orders against enemy
// groups, balanced by strength, with the defender chosen by kind and distance.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "interface/console.h"
#include "map_actions/attack_ai.h"
#include "map_actions/guard_and_harass.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/attack_world.h"
#include "support/demo_valley.h"
#include "support/projectile_fixture.h"
#include "support/tag_folder.h"
#include "support/test_game.h"
#include "support/test_map.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "units/spatial_groups.h"
#include "world/explosions.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

// Checks who attacks whom in small worlds built from marker rows, whose units stand in w.units in
// the order of the rows. Requests are added inside the callback of run_ai, when the enemy groups
// already exist but nothing is assigned yet, so a test can also change units between request and
// planning. The orders are read back with attack_world::target, where -1 means no target. The
// 'atta' tests reach the same kind of world through a scripted action and its result, and the last
// test plays the demo valley's script for 2400 ticks.
const attack_ai_zone whole_map = {ATTACK_ZONE_WHOLE_MAP, {0, 0}, 0};

// The enemies of a case stand far enough apart to form a group each, so the power here is the
// strength of a whole group.
struct enemy_spec {
    i32 x;
    i16 power;
};

// The expected numbers index the case's own enemies and not the placed units. A row that leaves
// out the last field gets attackers of power 5.
struct assignment_case {
    const char *what;
    std::vector<enemy_spec> enemies;  // one unit each at (x, 4096)
    i32 attackers;                    // team 0, one cell apart from x 2048, y 4096
    attack_ai_zone zone;
    std::vector<i32> expected;        // per attacker: the enemy it attacks, -1 none
    i16 attacker_power = 5;
};

TEST(AttackAi, attackers_go_to_enemy_groups_by_distance_balance_and_zone)
{
    // Attackers are assigned one after another, and the strength already sent counts against a
    // group. With power 5 each, the first goes to the nearer enemy of power 1, and 5 against 1 is
    // enough to send the second on to the one of power 100. Against 200 three attackers make only
    // 15, so all stay with the nearer. The zone around x 30720 reaches 4096 and leaves out the
    // enemy at 8192. In the last row three attackers on one enemy make 90000, past 16 bits.
    const assignment_case cases[] = {
        {"a group of no strength repels later attackers", {{8192, 0}, {14336, 5}}, 2, whole_map, {0, 1}},
        {"a group far outnumbered sends the next attacker elsewhere", {{8192, 1}, {14336, 100}}, 2, whole_map, {0, 1}},
        {"a strong group takes several attackers", {{8192, 200}, {30720, 200}}, 3, whole_map, {0, 0, 0}},
        {"a zone keeps only the groups whose edge lies inside it", {{8192, 5}, {30720, 5}}, 2,
            {0, {30720, 4096}, 4096}, {1, 1}},
        {"a zone with no group in it sends nobody", {{8192, 5}, {30720, 5}}, 2, {0, {2048, 4096}, 2048}, {-1, -1}},
        // 40000 x 65536 does not fit 32 bits: a wrapped ratio would make the
        // most attacked group the most wanted.
        {"strong attackers past 32 bits of ratio", {{8192, 1}, {14336, 1}}, 4, whole_map, {0, 1, 0, 1}, 20000},
        {"attacker strength past 65535", {{8192, 1}, {14336, 1}}, 6, whole_map, {0, 1, 0, 1, 0, 0}, 30000},
    };
    for (const assignment_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The attackers' row comes first, so enemy e of the case is unit attackers + e. With 2
        // attackers, an expected 1 means w.units[3]. Changing the order of the rows would break
        // each lookup below.
        std::string markers = unit_marker_row(0, c.attackers, 2048, 4096);
        for (const enemy_spec &e : c.enemies) markers += unit_marker_row(1, 1, e.x, 4096);
        attack_world w(markers);
        ASSERT_TRUE(w.ready()) << w.world->problem;
        const i16 attacker_kind = w.new_kind(c.attacker_power);
        for (i32 a = 0; a < c.attackers; a++) w.set_kind(w.units[std::size_t(a)], attacker_kind);
        for (std::size_t e = 0; e < c.enemies.size(); e++)
            w.set_kind(w.units[std::size_t(c.attackers) + e], w.new_kind(c.enemies[e].power));
        const std::vector<i16> attackers(w.units.begin(), w.units.begin() + c.attackers);
        w.run_ai([&] { add_attack_ai_request(attackers.data(), i16(attackers.size()), c.zone); });
        for (i32 a = 0; a < c.attackers; a++) {
            const i32 want = c.expected[std::size_t(a)];
            EXPECT_EQ(attack_world::target(attackers[std::size_t(a)]), want < 0 ? -1 : w.units[std::size_t(c.attackers + want)])
                << "attacker " << a;
        }
    }
}

TEST(AttackAi, the_preference_table_picks_the_defender_before_distance)
{
    // Two enemies side by side in one group; the nearer one is of a kind the attacker does not prefer.
    attack_world w(unit_marker_row(0, 1, 2048, 4096) + unit_marker_row(1, 2, 8192, 4096));
    ASSERT_TRUE(w.ready()) << w.world->problem;
    const i16 attacker = w.units[0], near = w.units[1], far = w.units[2];
    // The near enemy keeps a plain kind with rating 0 and no flags, and only the far one varies.
    // Attacker flag 0x40 makes target flag 0x80 count, and without it the mark is ignored. A far
    // rating of -20 beats the shorter distance, while 20 does not.
    struct preference_case {
        const char *what;
        i16 attacker_rating;
        u32 attacker_flags;
        i16 far_rating;
        u32 far_flags;
        i16 expected;
    } cases[] = {
        {"alike: the nearer", 0, 0, 0, 0, near},
        {"a marked target for an attacker that prefers one", 0, 0x40, 0, 0x80, far},
        {"a marked target for an attacker that does not care", 0, 0, 0, 0x80, near},
        {"a lower rated target", 0, 0, -20, 0, far},
        {"a higher rated target is shunned", 0, 0, 20, 0, near},
    };
    for (const preference_case &c : cases) {
        SCOPED_TRACE(c.what);
        const i16 shared = w.new_kind(5);
        w.set_kind(attacker, w.new_kind(5, c.attacker_rating, c.attacker_flags));
        w.set_kind(near, shared);
        w.set_kind(far, shared);
        // All cases share one world, so the target of the previous case is cleared before it can
        // pass for this one's.
        attack_world::forget_target(attacker);
        const i16 far_kind = w.new_kind(5, c.far_rating, c.far_flags);
        w.run_ai([&] {
            // The far unit changes kind after the groups were made: the group is still one.
            w.set_kind(far, far_kind);
            add_attack_ai_request(&attacker, 1, whole_map);
        });
        EXPECT_EQ(attack_world::target(attacker), c.expected);
    }
}

TEST(AttackAi, more_than_three_hundred_attackers_on_one_target_are_ordered_in_batches)
{
    // Four rows of 76 make 304 attackers, so the defender is unit 304, the last of 305. The
    // request takes 301 of them, one more than 300, and each one must still get its order.
    std::string markers;
    for (i32 row = 0; row < 4; row++) markers += unit_marker_row(0, 76, 1024, 2048 + 512 * row);
    markers += unit_marker_row(1, 1, 30720, 2048);
    attack_world w(markers, "", 2);
    ASSERT_EQ(w.units.size(), 305u) << w.world->problem;
    const std::vector<i16> attackers(w.units.begin(), w.units.begin() + 301);
    const i16 defender = w.units[304];
    w.run_ai([&] { add_attack_ai_request(attackers.data(), 301, whole_map); });
    i32 attacking = 0;
    for (i16 a : attackers) attacking += attack_world::target(a) == defender;
    EXPECT_EQ(attacking, 301);
}

TEST(AttackAi, units_under_both_order_flags_need_their_kind_to_allow_the_ai)
{
    attack_world w(unit_marker_row(0, 1, 2048, 4096) + unit_marker_row(0, 1, 2048, 12288) + unit_marker_row(1, 1, 8192, 4096));
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // The two kinds differ only in the last argument, 0 or 1. With both order flags set, 0x001 and
    // 0x100, the unit of the first kind gets no target and the unit of the second kind does.
    const i16 closed = w.new_kind(5, 0, 0, 0), open = w.new_kind(5, 0, 0, 1);
    w.set_kind(w.units[0], closed);
    w.set_kind(w.units[1], open);
    for (i16 unit : {w.units[0], w.units[1]}) get_monster(unit)->flags |= 0x101;
    const i16 attackers[] = {w.units[0], w.units[1]};
    w.run_ai([&] { add_attack_ai_request(attackers, 2, whole_map); });
    EXPECT_EQ(attack_world::target(w.units[0]), -1);
    EXPECT_EQ(attack_world::target(w.units[1]), w.units[2]);
    // Only one of the two flags: the gate does not apply.
    attack_world::forget_target(w.units[0]);
    // Only 0x100 is cleared, so 0x001 stays set and shows that one flag alone does not close the
    // gate.
    get_monster(w.units[0])->flags &= ~0x100u;
    w.run_ai([&] { add_attack_ai_request(attackers, 1, whole_map); });
    EXPECT_EQ(attack_world::target(w.units[0]), w.units[2]);
}

TEST(AttackAi, requests_and_attackers_past_the_buffer_are_dropped_with_a_console_line)
{
    attack_world w(unit_marker_row(0, 3, 2048, 4096) + unit_marker_row(1, 1, 8192, 4096));
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // 28 + 2 x 4074 leaves 16 bytes: room for two attacker nodes of the three.
    std::vector<i16> listed(4074, -1);
    // Only these three entries name units. The entries of -1 use up request space but need no
    // attacker node, which is how the request leaves so little room for the nodes.
    listed[0] = w.units[0];
    listed[1] = w.units[1];
    listed[2] = w.units[2];
    initialize_console();
    initialize_console_for_new_map();
    const i16 lines = get_console_line_count();
    w.run_ai([&] {
        add_attack_ai_request(listed.data(), i16(listed.size()), whole_map);
        // The nodes are made when the planner runs, after this callback. Until then only the
        // request takes space, and nothing has been dropped or reported.
        EXPECT_EQ(get_attack_ai_used_bytes(), ATTACK_AI_BUFFER_SIZE - 16);
        EXPECT_EQ(get_console_line_count(), lines);
    });
    EXPECT_EQ(attack_world::target(w.units[0]), w.units[3]);
    EXPECT_EQ(attack_world::target(w.units[1]), w.units[3]);
    EXPECT_EQ(attack_world::target(w.units[2]), -1);
    EXPECT_STREQ(get_console_line(0), "### overwrote attack ai buffer\r");
    dispose_console();
    // The count is still at the full size after the run, so the buffer is reset before the next
    // requests are measured.
    EXPECT_EQ(get_attack_ai_used_bytes(), ATTACK_AI_BUFFER_SIZE);

    // A request that fits exactly is taken; one byte more is not.
    reset_attack_ai_requests();
    std::vector<i16> exact(4082, -1);
    // A request takes 28 bytes and 2 for each listed entry, so 4081 entries take 8190 of the 8192
    // bytes. The requests for 0 and 1 entries that follow leave that count alone. After the reset,
    // 4082 entries take 28 + 8164 = 8192, the whole buffer, and one more entry is refused without
    // moving the count.
    add_attack_ai_request(exact.data(), 4081, whole_map);
    EXPECT_EQ(get_attack_ai_used_bytes(), 28 + 2 * 4081);
    add_attack_ai_request(exact.data(), 0, whole_map);
    add_attack_ai_request(exact.data(), 1, whole_map);
    EXPECT_EQ(get_attack_ai_used_bytes(), ATTACK_AI_BUFFER_SIZE - 2);
    reset_attack_ai_requests();
    add_attack_ai_request(exact.data(), 4082, whole_map);
    EXPECT_EQ(get_attack_ai_used_bytes(), ATTACK_AI_BUFFER_SIZE);
    add_attack_ai_request(exact.data(), 1, whole_map);
    EXPECT_EQ(get_attack_ai_used_bytes(), ATTACK_AI_BUFFER_SIZE);
    reset_attack_ai_requests();
}

TEST(AttackAi, an_attacker_gone_or_replaced_in_its_slot_during_the_run_is_skipped)
{
    attack_world w(unit_marker_row(0, 3, 2048, 4096) + unit_marker_row(1, 1, 8192, 4096));
    ASSERT_TRUE(w.ready()) << w.world->problem;
    const i16 attackers[] = {w.units[0], w.units[1], w.units[2]};
    w.run_ai([&] {
        add_attack_ai_request(attackers, 3, whole_map);
        // The first unit's slot becomes empty, while the second's still holds a unit, but under a
        // new identifier. The slot number alone therefore does not prove that the attacker is
        // still the one requested.
        delete_monster(w.units[0], 0);
        renew_monster_identifier(w.units[1]);  // as a unit respawned into the slot
    });
    EXPECT_EQ(attack_world::target(w.units[1]), -1);
    EXPECT_EQ(attack_world::target(w.units[2]), w.units[3]);
}

TEST(AttackAi, a_defender_gone_after_the_groups_were_made_is_never_a_target)
{
    attack_world w(unit_marker_row(0, 1, 2048, 4096) + unit_marker_row(1, 2, 8192, 4096));
    ASSERT_TRUE(w.ready()) << w.world->problem;
    w.run_ai([&] {
        add_attack_ai_request(&w.units[0], 1, whole_map);
        // The deleted unit is the nearer member of a group that was already made. The group stays
        // a target, but the choice within it must fall on the other member.
        delete_monster(w.units[1], 0);
    });
    EXPECT_EQ(attack_world::target(w.units[0]), w.units[2]);
}

TEST(AttackAi, an_alliance_broken_between_two_runs_counts_in_the_next)
{
    // The planner reads the teams' alliances once a run: a team that stopped
    // being an ally since the last run is an enemy in the next one.
    attack_world w(unit_marker_row(0, 1, 2048, 4096) + unit_marker_row(1, 1, 8192, 4096));
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // Alliances have to be allowed in the game's parameters before one is set. While the two teams
    // are allied the attacker has no enemy group at all and gets no target.
    game_globals->parameter_flags |= GAME_PARAMETER_ALLIANCES_ALLOWED;
    set_alliance(0, 1, true);
    w.run_ai([&] { add_attack_ai_request(&w.units[0], 1, whole_map); });
    EXPECT_EQ(attack_world::target(w.units[0]), -1);
    set_alliance(0, 1, false);
    ASSERT_FALSE(teams_allied(0, 1));
    w.run_ai([&] { add_attack_ai_request(&w.units[0], 1, whole_map); });
    EXPECT_EQ(attack_world::target(w.units[0]), w.units[1]);
}

// The groups a request may attack are listed once per request and team: a
// request mixing teams, and a later request of the same team with another
// zone, each get their own.
TEST(AttackAi, each_request_and_each_team_in_it_weigh_their_own_enemy_groups)
{
    {
        attack_world w(unit_marker_row(0, 2, 2048, 4096) + unit_marker_row(1, 2, 8192, 4096));
        ASSERT_TRUE(w.ready()) << w.world->problem;
        // The teams alternate in the list, so a group list kept from the attacker before would
        // belong to the wrong team and send a unit against its own side.
        const i16 mixed[] = {w.units[0], w.units[2], w.units[1], w.units[3]};
        w.run_ai([&] { add_attack_ai_request(mixed, 4, whole_map); });
        for (i32 a = 0; a < 4; a++) {
            const i16 target = attack_world::target(w.units[std::size_t(a)]);
            // This check must stop the test on -1, because the next line looks up the target's
            // monster.
            ASSERT_NE(target, -1) << "unit " << a;
            EXPECT_NE(get_monster(target)->team, get_monster(w.units[std::size_t(a)])->team) << "unit " << a;
        }
    }
    attack_world again(unit_marker_row(0, 2, 2048, 4096) + unit_marker_row(1, 1, 8192, 4096));
    ASSERT_TRUE(again.ready()) << again.world->problem;
    // The circle reaches 512 around (2048, 30000), far from the enemy at (8192, 4096). As this
    // request runs first, a list kept from it would be empty and would leave the second attacker
    // without a target.
    const attack_ai_zone empty_zone = {0, {2048, 30000}, 512};
    // Requests run newest first: the empty zone, then the whole map.
    again.run_ai([&] {
        add_attack_ai_request(&again.units[1], 1, whole_map);
        add_attack_ai_request(&again.units[0], 1, empty_zone);
    });
    EXPECT_EQ(attack_world::target(again.units[0]), -1);
    EXPECT_EQ(attack_world::target(again.units[1]), again.units[2]);
}

TEST(AttackAi, the_demo_step_sends_a_team_against_the_other)
{
    attack_world w(unit_marker_row(0, 2, 2048, 4096) + unit_marker_row(1, 2, 8192, 4096));
    ASSERT_TRUE(w.ready()) << w.world->problem;
    EXPECT_EQ(get_attack_ai_demo_script_count(), 2);
    // The step for team 0 must pass over a unit that is out of play. It must also leave team 1
    // without orders, which the check on unit 2 shows.
    get_monster(w.units[1])->flags |= MONSTER_FLAG_OUT_OF_PLAY;
    w.run_ai([] { attack_ai_demo_step(0); });
    EXPECT_NE(attack_world::target(w.units[0]), -1);
    EXPECT_EQ(attack_world::target(w.units[1]), -1);
    EXPECT_EQ(attack_world::target(w.units[2]), -1);
    char text[256];
    get_attack_ai_debug_text(text, sizeof(text));
    EXPECT_STREQ(text, "#1 units @(0.00,0.00) r==0.00\r");
    // A buffer of 8 holds 7 characters and the closing zero, so longer text is cut to fit.
    get_attack_ai_debug_text(text, 8);
    EXPECT_EQ(std::strlen(text), 7u);
}

// ---------------------------------------------------------------- 'atta'

// Attackers 1000-1001 at x 2048; enemies 1002 at x 8192 and 1003 at x 20480.
const std::string atta_markers =
    unit_marker_row(0, 2, 2048, 4096) + unit_marker_row(1, 1, 8192, 4096) + unit_marker_row(1, 1, 20480, 4096);

TEST(AttaAction, each_form_orders_its_attack)
{
    {
        SCOPED_TRACE("'_all' hands the attackers to the AI");
        attack_world w(atta_markers, "action \"attack\" 'atta'\nparam 'subj' 2 1000 1001\nparam '_all' 0\n");
        ASSERT_TRUE(w.ready()) << w.world->problem;
        EXPECT_EQ(w.run_action(0), MAP_ACTION_SUCCESS);
        EXPECT_EQ(attack_world::target(w.units[0]), w.units[2]);
    }
    {
        SCOPED_TRACE("listed targets, nearest first");
        // Enemy 1003 is the farther one, so attacking it shows that only listed targets count.
        attack_world w(atta_markers, "action \"attack\" 'atta'\nparam 'subj' 2 1000 1001\nparam 'obje' 2 1003\n");
        ASSERT_TRUE(w.ready()) << w.world->problem;
        EXPECT_EQ(w.run_action(0), MAP_ACTION_SUCCESS);
        EXPECT_EQ(attack_world::target(w.units[0]), w.units[3]);
        EXPECT_EQ(attack_world::target(w.units[1]), w.units[3]);
    }
    {
        SCOPED_TRACE("a waypoint, on the map and off it");
        attack_world w(atta_markers, "action \"attack\" 'atta'\nparam 'subj' 2 1000 1001\nparam 'wayp' 13 5000 6000\n");
        ASSERT_TRUE(w.ready()) << w.world->problem;
        EXPECT_EQ(w.run_action(0), MAP_ACTION_SUCCESS);
        const monster_data *m = get_monster(w.units[0]);
        EXPECT_TRUE(m->flags & MONSTER_FLAG_ATTACK_LOCATION);
        EXPECT_EQ(m->attack_location.x, 5000);
        EXPECT_EQ(m->attack_location.y, 6000);
        // Both coordinates are far off the map, one below and one above. They are clamped apart: x
        // goes to 0 and y to the last row, so a mesh 65 high would give 64 x 512 = 32768.
        const world_point2d off = {-70000, 900000};
        map_action_set_parameter(scripted_action(0), 'wayp', parameter_points2d, 1, &off);
        EXPECT_EQ(w.run_action(0), MAP_ACTION_SUCCESS);
        EXPECT_EQ(get_monster(w.units[0])->attack_location.x, 0);
        EXPECT_EQ(get_monster(w.units[0])->attack_location.y, (get_mesh_height() - 1) * 512);
    }
    {
        SCOPED_TRACE("a waypoint parameter with no points");
        attack_world w(atta_markers, "action \"attack\" 'atta'\nparam 'subj' 2 1000 1001\nparam 'wayp' 13\n");
        ASSERT_TRUE(w.ready()) << w.world->problem;
        // The parameter is there but gives no place to attack, so the action returns 0 instead of
        // success.
        EXPECT_EQ(w.run_action(0), 0);
    }
}

TEST(AttaAction, a_polygon_keeps_the_targets_inside_or_with_repo_outside)
{
    // The square from (6000, 2000) to (10000, 6000) holds enemy 1002 only.
    const std::string square = "param 'poly' 13 6000 2000 6000 6000 10000 6000 10000 2000\n";
    // The index follows the placed units: 0 and 1 attack, 2 is enemy 1002 at (8192, 4096) inside
    // the square, and 3 is enemy 1003 at x 20480 outside it. 'repo' turns the choice round.
    struct polygon_case {
        const char *what;
        std::string flags;
        i32 expected;  // index into the placed units, -1 none
        i32 result;
    } cases[] = {
        {"inside, closed", "param 'clpo' 0\n", 2, MAP_ACTION_SUCCESS},
        {"outside", "param 'clpo' 0\nparam 'repo' 0\n", 3, MAP_ACTION_SUCCESS},
    };
    for (const polygon_case &c : cases) {
        SCOPED_TRACE(c.what);
        attack_world w(atta_markers,
            "action \"attack\" 'atta'\nparam 'subj' 2 1000 1001\nparam 'obje' 2 1002 1003\n" + square + c.flags);
        ASSERT_TRUE(w.ready()) << w.world->problem;
        EXPECT_EQ(w.run_action(0), c.result);
        EXPECT_EQ(attack_world::target(w.units[0]), c.expected < 0 ? -1 : w.units[std::size_t(c.expected)]);
    }
    // Targets flagged 0x04 never pass the polygon; with none left the action fails.
    attack_world w(atta_markers, "action \"attack\" 'atta'\nparam 'subj' 2 1000 1001\nparam 'obje' 2 1002\n" + square +
                                   "param 'clpo' 0\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    get_monster(w.units[2])->flags |= MONSTER_FLAG_DIRECT_ATTACK;
    EXPECT_EQ(w.run_action(0), 0);
}

TEST(AttaAction, without_living_attackers_it_is_finished)
{
    attack_world w(atta_markers, "action \"attack\" 'atta'\nparam 'subj' 2 1000 1001\nparam '_all' 0\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    delete_monster(w.units[0], 0);
    // The first attacker is gone and the second follows its player's order, so neither can be
    // used. The action then reports itself finished, unlike the 0 it returns when no target is
    // left.
    get_monster(w.units[1])->flags |= MONSTER_FLAG_PLAYER_ORDERED;
    EXPECT_EQ(w.run_action(0), MAP_ACTION_FINISHED);
}

} // namespace

// ---------------------------------------------------------------- the demo valley

namespace {

} // namespace

TEST(AttackAiDemo, the_valley_script_charges_guards_its_camp_and_skirmishes)
{
    temporary_tag_folder folder("kest-demo-attack");
    std::string problem;
    // The action engine and the spatial groups are set up before the map is loaded, and the groups
    // again for the new map before its units are placed.
    start_map_action_engine_once();
    initialize_spatial_groups();
    ASSERT_TRUE(load_demo_valley_for_units(&folder, true, &problem)) << problem;
    test_game game{game_kind_local};
    // The seed is fixed after the load, so the play below starts from the same random state on
    // each run.
    set_global_random_seed(0x50F0);
    initialize_spatial_groups_for_new_map();
    const std::vector<i16> placed = place_test_units();
    ASSERT_GE(placed.size(), 8u) << folder.log();  // the two armies come first
    const i16 charge = map_action_named("south charge"), guard = map_action_named("camp guard"), skirmish = map_action_named("skirmish");
    ASSERT_GE(charge, 0);
    ASSERT_GE(guard, 0);
    ASSERT_GE(skirmish, 0);

    bool charged = false, alerted = false;
    for (u32 t = 0; t < 2400; t++) {
        game.game_time = t;
        // The actions run before the units, so an order given on a tick is already there when that
        // tick's units are updated.
        map_actions_update();
        update_monsters();
        update_projectiles();
        update_explosions();
        i32 state = -1;
        // State 1 is kept in a flag once seen, because the guard's state may have changed again by
        // the end of the loop.
        if (map_action_get_i32(guard, 'subs', parameter_integers, &state, 0) && state == 1) alerted = true;
        // A unit may die in the fight, so its monster is looked up each tick before its target is
        // read.
        for (i16 unit : {placed[0], placed[1]})
            if (get_monster(unit) && attack_world::target(unit) >= 0) charged = true;
    }
    EXPECT_TRUE(charged);
    EXPECT_TRUE(alerted);
    harass_globals skirmishers{};
    ASSERT_TRUE(map_action_get_fixed_bytes(skirmish, '#glo', HARASS_GLOBALS_SIZE, &skirmishers));
    EXPECT_EQ(skirmishers.flags & HARASS_STARTED, HARASS_STARTED);
    stop_projectile_modules();
    unload_test_map();
}
