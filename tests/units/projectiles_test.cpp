/*
 * Launches projectiles in a small test world, steps them by calling update_projectiles and checks
 * how and when they end. Most definitions under test name two witness groups, one for detonating
 * and one for fizzling; each leaves a projectile of its own behind, and counting those tells the
 * outcome. The fixture packs tags, makes the world, starts the modules and fixes the random seed,
 * in that order. Other tests follow trails, damage, settling, unit searches and map markers
 * through the same calls. The last test does without the fixture and runs the demo data set on its
 * own map.
 */
#include <gtest/gtest.h>

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "render/sprite_drawing.h"
#include "world/sprites.h"
#include "support/projectile_fixture.h"
#include "support/demo_valley.h"
#include "support/tag_folder.h"
#include "support/test_map.h"
#include "support/unit_fakes.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/explosions.h"
#include "world/fire_cells.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i32 CELL = 512;
// The centre of cell 16: 16 * 512 + 256 = 8448.
constexpr i32 MIDDLE = 16 * CELL + CELL / 2;

// 'obaa' units, 'obab' floats where it is put, 'obac' falls and stops.
const std::vector<test_object_definition> objects = {
    {"body", "base_vitality 100 damage_modifiers 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256\n"},
    {"flier", "gravity 0 elasticity 0 base_vitality 10 "
              "damage_modifiers 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256\n"},
    {"faller", "gravity -4 elasticity 0 base_vitality 10\n"},
};

// Witnesses: a detonation spawns 'boom' (one 'mkdt'), a fizzle 'fizg' (one 'mkfz').
const std::string witnessed = "object_tag 'obab' speed_scale_base 256 detonation_group_tag 'boom' "
                              "fizzle_group_tag 'fizg'\n";

// A count of 1 with chance 65535 gives one witness per group. The witnesses name no group or
// lifetime themselves, so they stay in the projectile array to be counted.
std::vector<test_projectile_tag> witness_tags()
{
    return {{'proj', 'mkdt', "object_tag 'obab' speed_scale_base 256\n"},
        {'proj', 'mkfz', "object_tag 'obab' speed_scale_base 256\n"},
        {'prgr', 'boom', "part_count 1 part0_projectile_tag 'mkdt' part0_flags 1 part0_count_base 1 part0_chance 65535\n"},
        {'prgr', 'fizg', "part_count 1 part0_projectile_tag 'mkfz' part0_flags 1 part0_count_base 1 part0_chance 65535\n"}};
}

// Tests share nothing but this setup: load() makes a new world for each test, and the helpers
// below work on the global projectile, object and monster arrays.
class ProjectilesTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;

    // Adds the witnesses to the test's own definitions, which is why that list comes in by value.
    // The mesh lines and ready-made tags are for tests that also need markers or sprites in the
    // map.
    void load(std::vector<test_projectile_tag> definitions, const std::vector<std::string> &lake = {},
        const std::string &mesh_lines = "", const std::vector<kit_tag> &more_tags = {})
    {
        for (const test_projectile_tag &witness : witness_tags()) definitions.push_back(witness);
        test_map map;
        map.mesh_lines = mesh_lines;
        std::string problem;
        ASSERT_TRUE(build_projectile_tags(definitions, &map.packed_tags, &problem)) << problem;
        // Tags that are already packed join the projectile tags here, before the world is made
        // from the map.
        map.packed_tags.insert(map.packed_tags.end(), more_tags.begin(), more_tags.end());
        world = std::make_unique<test_world>(map, objects);
        ASSERT_TRUE(world->loaded) << world->problem;
        if (!lake.empty()) draw_cells(0, 0, lake, 300);
        start_projectile_modules();
        // With a fixed seed the chances for trails, duds and group parts fall the same way on
        // every run.
        set_global_random_seed(77);
    }
    void TearDown() override
    {
        stop_projectile_modules();
        world.reset();
    }

    // Loads the definition if needed. EXPECT_TRUE is used because ASSERT_TRUE can't stand in a
    // function that returns a value, so the index is returned even when the check fails.
    static i16 definition(tag subgroup)
    {
        i16 index = get_definition_index(&projectile_definitions, subgroup);
        EXPECT_TRUE(definition_is_ready(&projectile_definitions, index)) << tag_to_string(subgroup);
        return index;
    }
    // Walks all slots below high_index and skips the empty ones, so gaps left by ended projectiles
    // do no harm. The subgroup is only looked up, not loaded.
    static i32 count_of(tag subgroup)
    {
        const i16 wanted = find_definition_index(&projectile_definitions, subgroup);
        i32 n = 0;
        for (i16 i = 0; i < projectile_data_array.high_index; i++)
            if (projectile_data *p = get_projectile(i); p && p->definition == wanted) n++;
        return n;
    }
    // Zeroing the record would leave its four references naming entry 0, which can be a real one,
    // so they are set to NONE afterwards. Tests then fill in just the owner or target they need.
    static projectile_spec spec_at(i16 definition_index, world_point3d at, world_vector3d velocity = {})
    {
        projectile_spec spec = {};
        spec.definition = definition_index;
        spec.position = at;
        spec.velocity = velocity;
        spec.owner = spec.source_projectile = spec.source_object = spec.target = NONE;
        return spec;
    }
    // Takes a copy so that a temporary spec can be passed, since new_projectile wants a pointer.
    static i16 launch(projectile_spec spec) { return new_projectile(&spec); }
    // A unit standing at (x, y): its monster index.
    i16 unit(i32 x, i32 y)
    {
        // The monster comes first because the object needs its index as owner; the monster gets
        // the object's index at the end. Both links are needed, as the tests go from monster to
        // object to read vitality or set flags.
        i16 monster = add_fake_monster(add_fake_monster_definition(1, 1, 100), 0);
        object_creation creation = test_object_creation(world->object_definition_index("body"), x, y, 0);
        creation.kind = object_kind_unit;
        creation.owner_index = monster;
        i16 object = new_object(&creation);
        // The search for the nearest unit passes over hidden objects, so the flag has to go for
        // the unit to be found.
        get_object(object)->flags &= ~OBJECT_HIDDEN;
        get_object(object)->radius = 64;
        get_object(object)->upper_extent = 200;
        get_monster(monster)->object = object;
        return monster;
    }
};

// The values index outcome_names below, so the two lists must keep the same order.
enum outcome_kind { flies, detonated, fizzled, settled, removed };
const char *outcome_names[] = {"flies", "detonated", "fizzled", "settled", "removed"};

// Describes one launch and what is expected of it. A negative tick means that the time of the
// outcome is not checked, as for projectiles that first have to fall and come to rest.
struct flight_row {
    const char *what;
    std::string fields;
    world_point3d start;
    world_vector3d velocity;
    bool with_target;      // a unit 2 cells ahead, named as the target
    bool with_target_point;
    outcome_kind outcome;
    i32 tick;              // of the outcome; 0 at launch
    bool survives;         // the projectile is still there after its outcome
};

// One definition per behaviour bit: what ends the projectile, and when.
TEST_F(ProjectilesTest, BehaviourBitsDecideTheOutcomeAndItsTick)
{
    const world_point3d high = {MIDDLE, MIDDLE, 2000};
    const world_point3d ground = {MIDDLE, MIDDLE, 300};
    const std::vector<flight_row> rows = {
        {"lifetime 1", "lifetime_base 1", high, {}, false, false, detonated, 1, false},
        {"bit 12: fizzles at the end of life", "flags 0x1000 lifetime_base 3", high, {}, false, false, fizzled, 3, false},
        {"bit 26: detonates at its first update", "flags 0x4000000", high, {}, false, false, detonated, 1, false},
        {"bit 17: survives its detonation", "flags 0x4020000", high, {}, false, false, detonated, 1, true},
        {"bit 23: kept while lifetime remains", "flags 0x4800000 lifetime_base 5", high, {}, false, false, detonated,
            1, true},
        {"bit 29: at the target, detonates at once", "flags 0x20000000", high, {}, true, false, detonated, 1, false},
        {"bit 13: instant hit on its target", "flags 0x2000", high, {}, true, false, detonated, 0, false},
        {"bit 13: no target, no projectile", "flags 0x2000", high, {}, false, false, removed, 0, false},
        {"bit 31: instant hit without a target", "flags 0x80000000", high, {}, false, false, detonated, 0, false},
        {"bit 24: no bolt can be made", "flags 0x1000000", high, {}, true, false, removed, 0, false},
        {"bit 25: no unit near", "flags 0x2000000", high, {}, false, false, removed, 0, false},
        {"bit 5: detonates at rest", "object_tag 'obac' flags 0x20", ground, {}, false, false, detonated, -1, false},
        {"bit 8: settles at rest", "object_tag 'obac' flags 0x100", ground, {}, false, false, settled, -1, false},
        {"bit 1: guided past its target point", "flags 0x2", high, {32, 0, 0}, false, true, detonated, -1, false},
        {"no bit: flies on", "", high, {}, false, false, flies, -1, true},
    };
    std::vector<test_projectile_tag> tags;
    // Each row gets a subgroup of its own made from its number: row 0 is 'traa' and row 14 is
    // 'trao'. The row's fields come after the shared ones, so an object_tag 'obac' there takes the
    // place of 'obab'.
    for (std::size_t r = 0; r < rows.size(); r++)
        tags.push_back({'proj', make_tag('t', 'r', char('a' + r / 26), char('a' + r % 26)), witnessed + rows[r].fields});
    load(tags);
    for (std::size_t r = 0; r < rows.size(); r++) {
        const flight_row &row = rows[r];
        SCOPED_TRACE(row.what);
        // Each row starts from an empty world.
        stop_projectile_modules();
        start_projectile_modules();
        for (i16 o = 0; o < object_data_array.high_index; o++)
            if (get_object(o)) delete_object(o);
        // Looked up again in every row, because the modules have just been restarted.
        const i16 index = definition(tags[r].subgroup);
        projectile_spec spec = spec_at(index, row.start, row.velocity);
        if (row.with_target) spec.target = unit(MIDDLE + 2 * CELL, MIDDLE);
        if (row.with_target_point) {
            // The point lies 320 ahead and the row flies 32 a tick, so it is reached after 10
            // ticks, well within the limit of 60.
            spec.flags |= PROJECTILE_HAS_TARGET_POINT;
            spec.target_point = {MIDDLE + 320, MIDDLE, 2000};
        }
        // Counted after the target unit is made, so any difference later on comes from the launch
        // itself.
        const i16 objects_before = object_data_array.count;
        i16 projectile = new_projectile(&spec);
        // The witnesses are looked at first, because a projectile that survives its detonation is
        // still there and would otherwise count as flying. The definition is compared as well,
        // since a slot that became free may by now hold a witness.
        auto outcome = [&]() {
            if (count_of('mkdt')) return detonated;
            if (count_of('mkfz')) return fizzled;
            projectile_data *p = get_projectile(projectile);
            if (p && p->definition == index) return flies;
            for (i16 o = 0; o < object_data_array.high_index; o++)
                if (object_data *object = get_object(o); object && object->kind == object_kind_projectile_item)
                    return settled;
            return removed;
        };
        i32 tick = 0;
        // The outcome is tested before the first update, so whatever ends within new_projectile
        // itself is seen at tick 0. The limit of 60 is what ends the loop for the row that flies
        // on.
        while (outcome() == flies && tick < 60) {
            update_projectiles();
            tick++;
        }
        EXPECT_EQ(std::string(outcome_names[outcome()]), outcome_names[row.outcome]);
        if (row.tick >= 0 && row.outcome != flies) EXPECT_EQ(tick, row.tick);
        // Outcomes at launch give no index back, whether the projectile hit or was never made.
        // Where nothing was made, no object may be left over either.
        if (row.tick == 0) {
            EXPECT_EQ(projectile, NONE);
            if (row.outcome == removed) EXPECT_EQ(object_data_array.count, objects_before);
        }
        projectile_data *p = get_projectile(projectile);
        EXPECT_EQ(p && p->definition == index, row.survives);
        // A projectile in the air has to fall first, so settling within a single update would be
        // wrong.
        if (row.outcome == settled) EXPECT_EQ(tick > 1, true);
    }
}

// A guided projectile passing its target point detonates only once its
// distance exceeds the closest so far by more than 64; the first measure
// only sets the closest distance.
TEST_F(ProjectilesTest, GuidedProjectilesOvershootBy64)
{
    load({{'proj', 'gide', witnessed + "flags 0x2"}});
    projectile_spec spec = spec_at(definition('gide'), {MIDDLE, MIDDLE, 2000}, {32, 0, 0});
    spec.flags = PROJECTILE_HAS_TARGET_POINT;
    // At 32 a tick the distance is 0 at tick 10, 32 at tick 11 and 64 at tick 12, which is not yet
    // more than 64. Tick 13 makes it 96, and the projectile detonates.
    spec.target_point = {MIDDLE + 320, MIDDLE, 2000};
    const i16 index = new_projectile(&spec);
    ASSERT_NE(index, NONE);
    // -1 stands for no measure yet, as 0 is a real distance.
    EXPECT_EQ(get_projectile(index)->closest_distance, -1);
    EXPECT_EQ(get_projectile(index)->horizontal_speed, 32);
    i32 tick = 0;
    i32 closest = -1;
    while (count_of('mkdt') == 0 && tick < 40) {
        // The position is read before the update because the projectile and its object may be gone
        // after it. Adding one step of 32 then gives the place where it detonated.
        const i32 x = get_object(get_projectile(index)->object)->position.x;
        update_projectiles();
        tick++;
        if (count_of('mkdt')) {
            // It went past by more than 64.
            EXPECT_GT(x + 32 - (MIDDLE + 320), 64);
            EXPECT_EQ(closest, 0);
            break;
        }
        // Kept for the next round: when the detonation comes, this is the last closest distance
        // that could be read, and it must be the 0 from tick 10.
        closest = get_projectile(index)->closest_distance;
        EXPECT_GE(closest, 0);
    }
    EXPECT_EQ(count_of('mkdt'), 1);
    EXPECT_EQ(tick, 13);
}

// A trail stops at its limit even while the chance keeps passing.
TEST_F(ProjectilesTest, TrailsStopAtTheirLimit)
{
    // Period 0 and full chance at both ends leave the limit as the only thing that can stop the
    // trail, so 20 ticks must give 3 pieces and no more.
    load({{'proj', 'tral', "object_tag 'obab' speed_scale_base 256"},
        {'proj', 'smok', witnessed + "trail_tag 'tral' trail_period 0 trail_limit 3 initial_trail_chance 65535 "
                                     "trail_chance_goal 65535"}});
    const i16 index = launch(spec_at(definition('smok'), {MIDDLE, MIDDLE, 2000}, {8, 0, 0}));
    ASSERT_NE(index, NONE);
    for (i32 tick = 0; tick < 20; tick++) update_projectiles();
    EXPECT_EQ(count_of('tral'), 3);
    EXPECT_EQ(get_projectile(index)->trail_count, 3);
    for (i16 i = 0; i < projectile_data_array.high_index; i++) {
        // The pieces are projectiles of their own and carry no target.
        projectile_data *trail = get_projectile(i);
        if (trail && trail->definition == definition('tral')) EXPECT_EQ(trail->target, NONE);
    }
}

// Sprite trails: each puff stands where the projectile was, is listed for
// drawing and expendable, and is freed when its sequence runs out, so a long
// flight never drains the pool.
TEST_F(ProjectilesTest, SpriteTrailPuffsAreListedAndFreedWhenSpent)
{
    std::vector<u8> puff;
    std::string problem;
    ASSERT_TRUE(kit_build_sprite_text("frame 'none' texture 0\nsequence weight 1 lifetime 4 ticks\nstep 0 2\nstep 0 2\n",
        &puff, &problem)) << problem;
    initialize_sprites_for_new_map();
    // With flag 0x400000 the trail_tag names a sprite, here the 'spri' tag packed beside the
    // projectiles, instead of another projectile. The limit of 400 lies above the 303 updates made
    // here, so it doesn't end the trail early.
    load({{'proj', 'smok', witnessed + "flags 0x400000 trail_tag 'puff' trail_period 0 trail_limit 400 "
                                       "initial_trail_chance 65535 trail_chance_goal 65535"}},
        {}, "", {make_kit_tag('spri', "puff", puff, 'puff', 1)});
    const i16 index = launch(spec_at(definition('smok'), {MIDDLE, MIDDLE, 2000}, {8, 0, 0}));
    ASSERT_NE(index, NONE);
    ASSERT_NE(get_sprite_index('puff'), NONE);
    // Sprite counts are compared with this figure, so sprites that were there before the launch
    // don't matter.
    const i32 before = get_sprite_count();
    object_data *object = get_object(get_projectile(index)->object);
    ASSERT_NE(object, nullptr);
    object->flags |= 0x4000000;
    for (i32 tick = 0; tick < 3; tick++) update_projectiles();
    ASSERT_GE(get_projectile(index)->trail_count, 1);
    const i32 made = get_sprite_count() - before;
    ASSERT_GE(made, 1);
    EXPECT_EQ(get_sprite_draw_list_count(), made);
    // As many sprites must carry all these flags together as were made, so a puff lacking even one
    // of them is noticed.
    const i32 marked = count_sprites_with_flags(SPRITE_VISIBLE | 0x2 | SPRITE_EXPENDABLE | SPRITE_FOGGED | SPRITE_PLACED);
    EXPECT_EQ(marked, made);
    // A puff stands where the projectile was (it has flown on since).
    bool found = false;
    for (i32 i = 0; i < MAXIMUM_SPRITES && !found; i++) {
        const sprite *s = get_sprite(i16(u16(i)));
        // At 8 a tick the projectile covers no more than 24 in the three updates, so its puffs
        // must lie within 64 of the start and on the same y.
        found = s && s->draw_slot != NONE && s->y == MIDDLE && s->x >= MIDDLE - 64 && s->x <= MIDDLE + 64;
    }
    EXPECT_TRUE(found);
    // Projectiles are updated before sprites in every round, so new puffs are made while old ones
    // age. If spent puffs were kept, the count would go on growing with the flight.
    for (i32 tick = 0; tick < 300; tick++) {
        update_projectiles();
        update_sprites(1);
    }
    // A puff lives for 4 ticks, so only those from the last few rounds can be left.
    EXPECT_LE(get_sprite_count() - before, 5);
    // Only the sprites move on here. With no new puffs being made, 10 ticks outlast the 4-tick
    // life, and both the pool and the draw list must be back where they were.
    update_sprites(10);
    EXPECT_EQ(get_sprite_count(), before);
    EXPECT_EQ(get_sprite_draw_list_count(), 0);
}

// A unit that leaves the game clears itself as owner and target of every projectile.
TEST_F(ProjectilesTest, ADeletedUnitIsClearedAsOwnerAndTarget)
{
    load({{'proj', 'plan', witnessed}});
    const i16 shooter = unit(MIDDLE - CELL, MIDDLE);
    const i16 victim = unit(MIDDLE + 4 * CELL, MIDDLE);
    // The same two units swap roles between the launches, so deleting one of them tests the owner
    // link on one projectile and the target link on the other.
    projectile_spec spec = spec_at(definition('plan'), {MIDDLE, MIDDLE, 2000});
    spec.owner = shooter;
    spec.target = victim;
    const i16 a = new_projectile(&spec);
    spec.owner = victim;
    spec.target = shooter;
    const i16 b = new_projectile(&spec);
    ASSERT_NE(a, NONE);
    ASSERT_NE(b, NONE);
    EXPECT_EQ(get_projectile(a)->owner, shooter);
    delete_monster(victim, 1);
    EXPECT_EQ(get_projectile(a)->owner, shooter);
    EXPECT_EQ(get_projectile(a)->target, NONE);
    EXPECT_EQ(get_projectile(b)->owner, NONE);
    // The owner's unit type is kept apart from its index and has to be cleared with it. The links
    // to the shooter, who is still there, must stay as they were.
    EXPECT_EQ(get_projectile(b)->owner_unit_type, 0xFFFF);
    EXPECT_EQ(get_projectile(b)->target, shooter);
}

// An instant hit whose detonation group holds itself stops after 16 nested
// detonations; nothing is left behind.
TEST_F(ProjectilesTest, NestedInstantHitsStop)
{
    // Each detonation launches the same projectile again from within new_projectile. Without a
    // limit on the nesting the first call would not come back.
    load({{'proj', 'loop', "object_tag 'obab' speed_scale_base 256 flags 0x80000000 detonation_group_tag 'lgrp'"},
        {'prgr', 'lgrp', "part_count 1 part0_projectile_tag 'loop' part0_count_base 1 part0_chance 65535"}});
    const i16 index = launch(spec_at(definition('loop'), {MIDDLE, MIDDLE, 2000}));
    EXPECT_EQ(index, NONE);
    // Every nested launch has to give up its projectile and its object again; a slot lost at any
    // depth would show here.
    EXPECT_EQ(projectile_data_array.count, 0);
    EXPECT_EQ(object_data_array.count, 0);
}

// An instant hit damages its target's unit at once.
TEST_F(ProjectilesTest, InstantHitsDamageTheirTarget)
{
    load({{'proj', 'stab', "object_tag 'obab' flags 0x2000 damage_type 0 damage_base_amount 30"}});
    const i16 victim = unit(MIDDLE + CELL, MIDDLE);
    projectile_spec spec = spec_at(definition('stab'), {MIDDLE, MIDDLE, 100});
    // The hit takes 30 from the body's 100, and its damage modifiers of 256 leave that amount
    // unchanged, which gives 70.
    spec.target = victim;
    // NONE is the normal result of an instant hit, since no projectile is left to name. The damage
    // has been done by the time the call returns.
    EXPECT_EQ(new_projectile(&spec), NONE);
    EXPECT_EQ(get_object(get_monster(victim)->object)->vitality, 70);
    EXPECT_EQ(projectile_data_array.count, 0);
}

// A settled projectile is a resting object of its definition; relaunched, it
// flies again in the same object slot.
TEST_F(ProjectilesTest, SettleThenRelaunch)
{
    load({{'proj', 'arow', witnessed + "object_tag 'obac' flags 0x100"}});
    const i16 index = launch(spec_at(definition('arow'), {MIDDLE, MIDDLE, 400}));
    ASSERT_NE(index, NONE);
    // The object's index is kept because the projectile record goes away when it settles, while
    // the object stays in its slot.
    const i16 object = get_projectile(index)->object;
    for (i32 tick = 0; tick < 60 && get_projectile(index); tick++) update_projectiles();
    ASSERT_EQ(get_projectile(index), nullptr);
    ASSERT_NE(get_object(object), nullptr);
    EXPECT_EQ(get_object(object)->kind, object_kind_projectile_item);
    // The meaning of owner_index goes with the kind: for a resting item it is the definition, for
    // a flying projectile it is the projectile's index, as the checks after the relaunch show.
    EXPECT_EQ(get_object(object)->owner_index, definition('arow'));
    EXPECT_EQ(get_object(object)->flags & (OBJECT_AT_REST | OBJECT_CAME_TO_REST), OBJECT_AT_REST | OBJECT_CAME_TO_REST);

    // The object needs a velocity before the relaunch, as a projectile of this definition that
    // isn't moving settles straight away.
    get_object(object)->velocity = {0, 0, 40};
    const i16 again = relaunch_resting_projectile(object, 256);
    ASSERT_NE(again, NONE);
    EXPECT_EQ(get_projectile(again)->object, object);
    EXPECT_EQ(get_object(object)->kind, object_kind_projectile);
    EXPECT_EQ(get_object(object)->owner_index, again);
    // A count of 1 shows that the relaunch took over the resting object and made no second one.
    EXPECT_EQ(object_data_array.count, 1);
}

// Damage that destroys a projectile's object detonates it; a push with no
// direction goes straight up.
TEST_F(ProjectilesTest, DamageDetonatesAndPushes)
{
    load({{'proj', 'potz', witnessed}});
    const i16 index = launch(spec_at(definition('potz'), {MIDDLE, MIDDLE, 2000}));
    ASSERT_NE(index, NONE);
    const i16 object = get_projectile(index)->object;
    damage_definition damage = {2, 0, 5, 0, 0, 0, 0, 0};
    damage_origin origin = {};
    origin.attacker = NONE;
    // The damage comes from the object's own position, so there is no direction to push it in and
    // the whole push of 100 must end up in velocity.k.
    origin.point = get_object(object)->position;
    origin.push = 100;
    origin.amount = 5;
    damage_projectile(&damage, &origin, object);
    EXPECT_EQ(get_object(object)->velocity.k, 100);
    // The object starts with vitality 10. The first 5 leaves 5 and the projectile flies on; the
    // second 5 brings it to 0, which detonates it.
    EXPECT_EQ(get_object(object)->vitality, 5);
    EXPECT_EQ(count_of('mkdt'), 0);
    damage_projectile(&damage, &origin, object);
    EXPECT_EQ(count_of('mkdt'), 1);
    EXPECT_EQ(get_projectile(index), nullptr);
}

// The nearest visible unit that no projectile has marked, within the radius.
TEST_F(ProjectilesTest, NearestUnitForAProjectile)
{
    load({});
    const world_point3d at = {MIDDLE, MIDDLE, 0};
    // With no units about, the search has to give NONE. The later checks would mean little if
    // something were found here.
    EXPECT_EQ(find_nearest_unit_for_projectile(&at, 2), NONE);
    // Within 2 cells, or 1024, only the unit at 512 counts: the one at 1536 is too far away, and
    // the one at 10 is closest but hidden.
    const i16 far = unit(MIDDLE + 3 * CELL, MIDDLE);
    const i16 near = unit(MIDDLE + CELL, MIDDLE);
    const i16 hidden = unit(MIDDLE + 10, MIDDLE);
    get_object(get_monster(hidden)->object)->flags |= OBJECT_HIDDEN;
    EXPECT_EQ(find_nearest_unit_for_projectile(&at, 2), near);
    // This object flag is the mark of a unit already taken by a projectile. With the near unit
    // marked, a radius of 2 finds nothing, while 0 stands for 4 cells, or 2048, and reaches the
    // far one.
    get_object(get_monster(near)->object)->flags |= 0x2000000;
    EXPECT_EQ(find_nearest_unit_for_projectile(&at, 2), NONE);
    EXPECT_EQ(find_nearest_unit_for_projectile(&at, 0), far);  // below 1 means 4 cells
}

// Projectile markers: a resolved entry places its projectile (a still one
// settles at once, flag 4 detonates at the first tick); a missing one places
// nothing.
TEST_F(ProjectilesTest, MarkersPlaceProjectiles)
{
    load({{'proj', 'arow', witnessed + "object_tag 'obac' flags 0x100"}, {'proj', 'kegg', witnessed}}, {},
        "palette type 9 definition_tag 'arow'\n"
        "palette type 9 definition_tag 'kegg'\n"
        "palette type 9 definition_tag 'gone'\n"
        "marker type 9 palette_index 0 position 8000 8000 0 facing 100\n"
        "marker type 9 palette_index 1 position 9000 8000 0 flags 4\n"
        "marker type 9 palette_index 2 position 9500 8000 0\n"
        "marker type 9 palette_index 1 position 9000 9000 0 velocity 0 0 30\n");
    initialize_markers_for_new_map();
    // Palette entries have to be resolved before any marker is placed, because placement relies on
    // the definition found here. The one that names a missing projectile gets 0xFFFF.
    for (i16 n = 0; n < 3; n++) projectile_marker_palette_proc(get_marker_palette_entry(9, n));
    EXPECT_EQ(get_marker_palette_entry(9, 2)->definition_index, 0xFFFF);
    std::vector<marker_data *> markers;
    marker_iterator iterator;
    initialize_marker_iterator(&iterator, 9, MARKER_ANY, MARKER_ANY);
    while (marker_data *marker = get_next_marker(&iterator)) markers.push_back(marker);
    ASSERT_EQ(markers.size(), 4u);
    // Markers are placed in the order the iterator gave them. The checks below count on that being
    // the order of the lines: 0 is the still arrow and 3 is the keg with a velocity.
    for (marker_data *marker : markers) projectile_marker_placement_proc(marker);

    // A marker remembers the object, not the projectile, so it can still be followed after the
    // arrow has settled and its projectile is gone.
    const object_data *arrow = get_object(i16(markers[0]->data_index));
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->kind, object_kind_projectile_item);
    EXPECT_EQ(arrow->identifier, markers[0]->data_identifier);
    EXPECT_EQ(object_data_array.count, 3) << "the missing entry places nothing";
    // The counter rises with each marker placed from the entry: one arrow, and two kegs.
    EXPECT_EQ(get_marker_palette_entry(9, 0)->counter, 1);
    EXPECT_EQ(get_marker_palette_entry(9, 1)->counter, 2);
    const object_data *thrown = get_object(i16(markers[3]->data_index));
    ASSERT_NE(thrown, nullptr);
    EXPECT_EQ(thrown->kind, object_kind_projectile) << "a marker with a k velocity flies";
    EXPECT_EQ(count_of('mkdt'), 0);
    // Only the keg with flag 4 goes off. The other one, launched by its velocity, must still be
    // flying after the same update.
    update_projectiles();
    EXPECT_EQ(count_of('mkdt'), 1) << "the keg goes off at the first tick";
    EXPECT_EQ(count_of('kegg'), 1);
}

// A dud whose fizzle makes an instant hit of itself ends too.
TEST_F(ProjectilesTest, DudsThatFizzleIntoThemselvesStop)
{
    // The chance of 65535 makes every launch a dud, so the nesting runs through the fizzle and not
    // the detonation, and it has to be stopped there as well.
    load({{'proj', 'dudd', "object_tag 'obab' speed_scale_base 256 flags 0x80000000 dud_chance 65535 "
                           "fizzle_projectile_tag 'dudd'"}});
    EXPECT_EQ(launch(spec_at(definition('dudd'), {MIDDLE, MIDDLE, 2000})), NONE);
    EXPECT_EQ(projectile_data_array.count, 0);
    EXPECT_EQ(object_data_array.count, 0);
}

// The demo data set: its projectiles load; on the valley the arrows lie
// settled, the keg goes off at the first tick, throws its debris and sets the
// dry grass alight, and a blade strike without a target makes nothing.
TEST(DemoProjectiles, ArrowsLieAboutAndTheKegGoesOff)
{
    test_world modules{test_map{}};  // starts the world's modules once
    ASSERT_TRUE(modules.loaded) << modules.problem;
    temporary_tag_folder folder("kest-demo-projectiles");
    std::string error;
    ASSERT_TRUE(build_demo_kit(&folder, &error)) << error;
    // The map's own state has to follow the mesh: first the mesh is loaded, then objects, fire
    // cells and shapes are set up for it, and only then do the projectile modules start.
    prepare_test_map_load();
    ASSERT_TRUE(mesh_load('50vo')) << folder.log();
    initialize_objects_for_new_map();
    initialize_fire_cells_for_new_map();
    initialize_shapes_for_new_map(false);
    start_projectile_modules();
    for (tag name : {tag('darr'), tag('dstk'), tag('dgre'), tag('ddeb'), tag('dkeg')}) {
        const i16 index = get_definition_index(&projectile_definitions, name);
        EXPECT_TRUE(definition_is_ready(&projectile_definitions, index)) << tag_to_string(name) << folder.log();
    }
    EXPECT_TRUE(definition_is_ready(&projectile_group_definitions,
        get_definition_index(&projectile_group_definitions, 'dbri')));

    initialize_markers_for_new_map();
    // The number of entries isn't known here, so the loop runs until the palette gives null.
    for (i16 n = 0; get_marker_palette_entry(9, n); n++) projectile_marker_palette_proc(get_marker_palette_entry(9, n));
    marker_iterator iterator;
    initialize_marker_iterator(&iterator, 9, MARKER_ANY, MARKER_ANY);
    while (marker_data *marker = get_next_marker(&iterator)) projectile_marker_placement_proc(marker);
    // The arrows lie about the field (the store's bins of arrows rest too).
    const i16 arrow = get_definition_index(&projectile_definitions, 'darr');
    i32 resting = 0;
    for (i16 o = 0; o < object_data_array.high_index; o++)
        if (object_data *object = get_object(o);
            object && object->kind == object_kind_projectile_item && object->owner_index == arrow)
            resting++;
    EXPECT_EQ(resting, 3);
    // The arrows have settled and left the projectile array, so the one projectile still in it is
    // the keg.
    EXPECT_EQ(projectile_data_array.count, 1);
    update_projectiles();
    EXPECT_EQ(explosion_data_array.count, 1) << "the keg's front";
    EXPECT_GE(projectile_data_array.count, 5) << "its debris";
    EXPECT_TRUE(fire_cell_at(30, 44)) << "the grass where it stood";

    // Filled in by hand because this test has no fixture. As in spec_at, the references must be
    // NONE and not 0, and here the missing target is the very point of the launch.
    projectile_spec strike = {};
    strike.definition = get_definition_index(&projectile_definitions, 'dstk');
    strike.position = {14000, 14000, 0};
    strike.owner = strike.source_projectile = strike.source_object = strike.target = NONE;
    EXPECT_EQ(new_projectile(&strike), NONE);
    // Cleaned up by hand for the same reason, in the reverse of the setup: projectiles first, then
    // objects, then the map they stood on.
    stop_projectile_modules();
    dispose_objects();
    unload_test_map();
}

} // namespace
