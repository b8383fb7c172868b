// The demo valley's life, played headless through the real per-frame update
// from the demo data set: hens and deer flee from a soldier, peasants walk out
// to their fields, crows soar, villagers mill about their well and run to
// their huts at the first thunder, lightning strikes the pass and splinters
// its fence, the bridge falls under a southern soldier, three levers open the
// store's gate and bring its hidden bins of arrows to light for the bowman to
// fetch, and the herbalist turns to the worst wounded while his shrine blesses
// him. The armies are still counted by their soldiers alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/unit_orders.h"
#include "foundation/maths.h"
#include "map_actions/ambient_life.h"
#include "map_actions/map_actions.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "support/demo_battle.h"
#include "support/demo_battle_suite.h"
#include "support/scripted_game.h"
#include "units/monster_damage.h"
#include "units/monsters.h"
#include "world/connectors.h"
#include "world/lightning.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

namespace {

constexpr tag VALLEY = '50vo';
constexpr u32 SEED = 0x0A11E7;

class DemoValleyLife : public DemoBattleSuite {
protected:
    void SetUp() override
    {
        DemoBattleSuite::SetUp();
        ASSERT_TRUE(start_test_game(make_scripted_setup(game_kind_local, VALLEY, SEED)));
    }
};

// The valley's units by their markers' identifiers (a unit takes its marker's).
i16 unit(u16 identifier)
{
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (monster && monster->identifier == identifier) return i;
    }
    return NONE;
}

object_data *body(u16 identifier)
{
    const monster_data *monster = get_monster(unit(identifier));
    if (!monster || monster->object < 0 || monster->object >= object_data_array.high_index) return nullptr;
    return get_object(monster->object);
}

world_point2d where(u16 identifier)
{
    const object_data *object = body(identifier);
    return object ? world_point2d{object->position.x, object->position.y} : world_point2d{-100000, -100000};
}

i64 distance(world_point2d a, world_point2d b)
{
    const i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    return i64(isqrt64(u64(dx * dx + dy * dy)));
}

// The object a scenery or projectile marker placed (its index), or none once it is gone.
i16 placed_index(i16 type, i16 identifier)
{
    const marker_data *marker =
        get_marker_by_identifier(type, type == SCENERY_MARKER_TYPE ? i16(identifier + SCENERY_MARKER_IDENTIFIER_OFFSET)
                                                                   : identifier);
    if (!marker || marker->data_index == NO_MARKER_DATA) return NONE;
    return get_object_checked(i16(marker->data_index), marker->data_identifier) ? i16(marker->data_index) : NONE;
}

object_data *placed_object(i16 type, i16 identifier)
{
    const i16 index = placed_index(type, identifier);
    return index == NONE ? nullptr : get_object(index);
}

// Plays on frame by frame until the game time, calling `each` after every frame.
void play_until(u32 end, const std::function<void()> &each = nullptr)
{
    game_globals->speed_index = 5;
    for (u32 frames = 0; game_globals->game_time < end && frames < 4 * end + 100; frames++) {
        if (game_globals->flags & GAME_FLAG_ENDED) break;
        play_frame(1);
        if (each) each();
    }
}

// The player's order, through the command queue as a click sends it.
void order_move(u16 identifier, i32 x, i32 y)
{
    const i16 units[] = {unit(identifier)};
    ASSERT_NE(units[0], NONE) << identifier;
    movement_order_data field = {};
    const world_point2d destination = {x, y};
    issue_movement_command(ORDER_ISSUER_QUEUE, &field, 1, units, 1, &destination);
}

world_point2d last_waypoint(u16 identifier)
{
    const monster_data *monster = get_monster(unit(identifier));
    if (!monster || monster->waypoint_count <= 0 || monster->waypoint_count > MAXIMUM_MONSTER_WAYPOINTS)
        return {-100000, -100000};
    return monster->waypoints[monster->waypoint_count - 1];
}

const std::vector<u16> hens = {1200, 1201, 1202}, deer = {1210, 1211, 1212}, peasants = {1215, 1216},
                       villagers = {1220, 1221}, crows = {1230, 1231, 1232, 1233};

TEST_F(DemoValleyLife, hens_and_deer_flee_from_a_soldier_peasants_walk_out_and_crows_soar)
{
    for (u16 id : hens) ASSERT_NE(unit(id), NONE) << id;
    for (u16 id : deer) ASSERT_NE(unit(id), NONE) << id;
    for (u16 id : peasants) ASSERT_NE(unit(id), NONE) << id;
    // Crows are set down high above the ground.
    std::vector<world_point2d> crow_start;
    for (u16 id : crows) {
        const object_data *crow = body(id);
        ASSERT_NE(crow, nullptr) << id;
        EXPECT_GE(crow->position.z - mesh_height_at_point(crow->position.x, crow->position.y, HEIGHT_MODE_GROUND), 1280)
            << id;
        crow_start.push_back(where(id));
    }
    std::vector<world_point2d> deer_start, peasant_start;
    for (u16 id : deer) deer_start.push_back(where(id));
    for (u16 id : peasants) peasant_start.push_back(where(id));

    // A southern footman walks in among the hens, another down to the deer.
    play_until(30);
    order_move(1000, 8704, 13312);
    order_move(1001, 3584, 17408);

    // A wandering hen goes at most five cells from her home; one that flees
    // is sent three to nine cells from it, away from whoever came near.
    const world_point2d hen_homes[] = {{8704, 13824}, {9216, 13312}, {8192, 13312}};
    i32 hen_flights = 0;
    bool deer_fled = false;
    std::vector<i64> peasant_reach(peasants.size(), 0), crow_reach(crows.size(), 0), deer_reach(deer.size(), 0);
    play_until(1200, [&] {
        for (std::size_t k = 0; k < hens.size(); k++) {
            const world_point2d goal = last_waypoint(hens[k]);
            if (goal.x != -100000 && distance(goal, hen_homes[k]) > 2600) hen_flights++;
        }
        for (u16 id : deer) {
            const auto *record = static_cast<const ambient_deer_record *>(get_monster_ambient_record(unit(id)));
            if (record && (record->flags & DEER_HAS_FLED)) deer_fled = true;
        }
        for (std::size_t k = 0; k < deer.size(); k++)
            deer_reach[k] = std::max(deer_reach[k], distance(where(deer[k]), deer_start[k]));
        for (std::size_t k = 0; k < peasants.size(); k++)
            peasant_reach[k] = std::max(peasant_reach[k], distance(where(peasants[k]), peasant_start[k]));
        for (std::size_t k = 0; k < crows.size(); k++)
            crow_reach[k] = std::max(crow_reach[k], distance(where(crows[k]), crow_start[k]));
    });
    EXPECT_GT(hen_flights, 0);
    EXPECT_TRUE(deer_fled);
    // The herd ran off together, each deer well away from where it grazed.
    for (std::size_t k = 0; k < deer.size(); k++) EXPECT_GT(deer_reach[k], 1024) << deer[k];
    for (std::size_t k = 0; k < peasants.size(); k++) EXPECT_GT(peasant_reach[k], 2048) << peasants[k];
    for (std::size_t k = 0; k < crows.size(); k++) EXPECT_GT(crow_reach[k], 4096) << crows[k];
}

TEST_F(DemoValleyLife, the_storm_strikes_the_pass_splinters_its_fence_and_sends_the_villagers_to_their_huts)
{
    const world_point2d well = {2560, 3072}, huts[] = {{1024, 1536}, {4608, 1536}};
    ASSERT_NE(placed_object(SCENERY_MARKER_TYPE, 122), nullptr);
    // The fence across the pass stands whole.
    const i16 middle_index = placed_index(SCENERY_MARKER_TYPE, 122);
    const connector_data *fence = nullptr;
    i16 middle_point = NONE;
    for (i16 c = 0; c < MAXIMUM_CONNECTORS && !fence; c++) {
        const connector_data *connector = get_connector(c);
        for (i16 p = 0; connector && p < connector->point_count; p++)
            if (connector->points[p].object_index == middle_index) fence = connector, middle_point = p;
    }
    ASSERT_NE(fence, nullptr);
    EXPECT_TRUE(fence->points[middle_point].flags & CONNECTOR_SEGMENT_STANDING);

    // A southern footman climbs to the pass, within the storm's reach
    // whatever the deer do.
    play_until(30);
    order_move(1000, 4608, 22528);
    // Before the storm the villagers mill about their well.
    bool milled = false;
    play_until(590, [&] {
        for (u16 id : villagers) {
            const world_point2d goal = last_waypoint(id);
            if (goal.x != -100000 && distance(goal, well) <= 2048 && distance(goal, where(id)) > 64) milled = true;
        }
    });
    EXPECT_TRUE(milled);
    ASSERT_NE(placed_object(SCENERY_MARKER_TYPE, 122), nullptr);

    bool bolt = false;
    play_until(1200, [&] {
        for (i16 b = 0; b < 32; b++)
            if (get_lightning(b)) bolt = true;
    });
    EXPECT_TRUE(bolt);
    // The burst took the middle post, and the fence fell on both its sides.
    EXPECT_EQ(placed_object(SCENERY_MARKER_TYPE, 122), nullptr);
    EXPECT_FALSE(fence->points[middle_point].flags & CONNECTOR_SEGMENT_STANDING);
    EXPECT_FALSE(fence->points[middle_point - 1].flags & CONNECTOR_SEGMENT_STANDING);
    // The villagers are at the nearer hut, or on their way to it.
    for (u16 id : villagers) {
        const world_point2d at = where(id), goal = last_waypoint(id);
        const i64 to_first = distance(at, huts[0]), to_second = distance(at, huts[1]);
        const world_point2d nearer = to_first <= to_second ? huts[0] : huts[1];
        EXPECT_TRUE(std::min(to_first, to_second) < 1024 || (goal.x == nearer.x && goal.y == nearer.y))
            << id << " at " << at.x << "," << at.y << " going to " << goal.x << "," << goal.y;
    }
}

TEST_F(DemoValleyLife, the_bridge_falls_once_a_southern_soldier_sets_foot_on_it)
{
    const i32 span[][2] = {{31, 30}, {32, 30}, {31, 31}, {32, 31}};
    for (const auto &cell : span) {
        const mesh_cell *deck = get_mesh_cell(cell[0], cell[1]);
        ASSERT_NE(deck, nullptr);
        EXPECT_EQ(deck->height, 200);
        EXPECT_EQ(deck->flags & CELL_MEDIA_BITS, 0);
    }
    play_until(30);
    order_move(1001, 16384, 15360);
    play_until(900);
    // The span is the stream two cells west of it: its ground, water and terrain.
    for (const auto &cell : span) {
        const mesh_cell *deck = get_mesh_cell(cell[0], cell[1]);
        const mesh_cell *stream = get_mesh_cell(cell[0] - 2, cell[1]);
        EXPECT_EQ(deck->height, stream->height) << cell[0] << "," << cell[1];
        EXPECT_EQ(deck->media_height, stream->media_height);
        EXPECT_EQ(deck->flags & 0x00FF, stream->flags & 0x00FF);
        EXPECT_NE(deck->flags & CELL_MEDIA_BITS, 0);
    }
}

TEST_F(DemoValleyLife, three_pulled_levers_open_the_store_gate_bring_its_hidden_bins_to_light_and_the_bowman_fetches_one)
{
    object_data *gate = placed_object(SCENERY_MARKER_TYPE, 128);
    ASSERT_NE(gate, nullptr);
    EXPECT_FALSE(gate->flags2 & OBJECT_ACTIVATED);
    const i16 bins[] = {1100, 1101, 1102};
    i16 bin_objects[3];
    u16 bin_identifiers[3];
    for (i32 k = 0; k < 3; k++) {
        bin_objects[k] = placed_index(PROJECTILE_MARKER_TYPE, bins[k]);
        ASSERT_NE(bin_objects[k], NONE) << bins[k];
        bin_identifiers[k] = get_object(bin_objects[k])->identifier;
    }
    auto shown = [&] {
        i32 count = 0;
        for (i32 k = 0; k < 3; k++) {
            const object_data *bin = get_object_checked(bin_objects[k], bin_identifiers[k]);
            if (bin && !(bin->flags & OBJECT_HIDDEN)) count++;
        }
        return count;
    };
    // At the start one bin shows and two are hidden.
    play_until(30);
    EXPECT_EQ(shown(), 1);

    const u16 pullers[] = {1000, 1001, 1003};
    const i16 levers[] = {125, 126, 127};
    // The valley holds back every other order until the player's first move,
    // attack or stop (its first-order lesson): the first puller stops first.
    {
        const i16 first = unit(pullers[0]);
        ASSERT_NE(first, NONE);
        issue_general_order_command(ORDER_ISSUER_QUEUE, general_order_stop, 1, &first);
        play_until(60);
    }
    for (i32 k = 0; k < 3; k++) {
        const i16 lever = placed_index(SCENERY_MARKER_TYPE, levers[k]);
        ASSERT_NE(lever, NONE);
        object_order_data field = {};
        field.flags = 0x1;
        field.object_index = u16(lever);
        field.object_identifier = get_object(lever)->identifier;
        const i16 puller = unit(pullers[k]);
        ASSERT_NE(puller, NONE);
        issue_object_activation_command(ORDER_ISSUER_QUEUE, &field, 1, &puller);
        if (k == 1) {
            // Two levers pulled: the lock holds.
            play_until(450);
            for (i32 pulled = 0; pulled < 2; pulled++)
                EXPECT_TRUE(placed_object(SCENERY_MARKER_TYPE, levers[pulled])->flags2 & OBJECT_ACTIVATED) << pulled;
            EXPECT_FALSE(gate->flags2 & OBJECT_ACTIVATED);
            EXPECT_EQ(shown(), 1);
        }
    }
    bool all_shown = false, fetching = false;
    play_until(880, [&] {
        if (shown() == 3) all_shown = true;
        const monster_data *bowman = get_monster(unit(1002));
        if (bowman && (((bowman->flags & MONSTER_FLAG_PICK_UP_ORDER) && bowman->order_object == bin_objects[0]) ||
                          bowman->carried_object == bin_objects[0]))
            fetching = true;
    });
    for (i32 k = 0; k < 3; k++)
        EXPECT_TRUE(placed_object(SCENERY_MARKER_TYPE, levers[k])->flags2 & OBJECT_ACTIVATED)
            << k << " " << where(pullers[k]).x << " " << where(pullers[k]).y << " " << get_monster(unit(pullers[k]))->action;
    EXPECT_TRUE(gate->flags2 & OBJECT_ACTIVATED);
    EXPECT_TRUE(all_shown);
    EXPECT_TRUE(fetching);
}

TEST_F(DemoValleyLife, the_herbalist_turns_to_the_worst_wounded_southern_soldier_and_the_shrine_blesses_him)
{
    play_until(30);
    const i16 herbalist = unit(1240);
    ASSERT_NE(herbalist, NONE);
    const object_data *shrine = placed_object(SCENERY_MARKER_TYPE, 130);
    ASSERT_NE(shrine, nullptr);
    const skelmodel *figure = get_skelmodel(shrine->model_instance);
    ASSERT_NE(figure, nullptr);
    // The figure's celebrate animation (state "slot 22 celebrate").
    constexpr i16 CELEBRATE = 10;
    // Nobody is hurt yet: the herbalist tends no one.
    play_until(120);
    EXPECT_EQ(get_monster(herbalist)->target, NONE);
    EXPECT_NE(figure->animation, CELEBRATE);

    // Two wounded footmen, one worse than the other.
    body(1000)->vitality = 150;
    body(1001)->vitality = 90;
    const i16 worst = unit(1001);
    bool tending = false, blessed = false;
    play_until(400, [&] {
        if (get_monster(herbalist)->target == worst) tending = true;
        if (figure->animation == CELEBRATE) blessed = true;
    });
    EXPECT_TRUE(tending);
    EXPECT_TRUE(blessed);
}

TEST_F(DemoValleyLife, an_army_is_gone_when_its_soldiers_are_though_the_creatures_of_its_team_live_on)
{
    play_until(60);
    damage_definition blow = {};
    damage_origin origin = {};
    origin.attacker = NONE;
    for (u16 id = 1004; id <= 1026; id++) {
        const monster_data *soldier = get_monster(unit(id));
        if (soldier && soldier->team == 1) kill_monster(unit(id), &blow, &origin, 0);
    }
    play_until(300);
    EXPECT_TRUE(game_globals->flags & GAME_FLAG_ENDED);
    EXPECT_EQ(game_globals->winning_team, 0);
    for (u16 id : deer) EXPECT_NE(unit(id), NONE) << id;
}

} // namespace
