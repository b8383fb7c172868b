#include <gtest/gtest.h>

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "support/unit_fakes.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/explosions.h"
#include "world/objects.h"

#include <vector>

namespace {

constexpr i32 CELL = 512;
// The middle of cell (16, 16) of a one-block map.
constexpr i32 CENTRE = 16 * CELL + CELL / 2;
constexpr i16 VITALITY = 30000;

const std::vector<test_object_definition> definitions = {
    {"target", "base_vitality 30000\n"
               "damage_modifiers 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256\n"},
};

class ExplosionsTest : public ::testing::Test {
protected:
    test_world world{test_map{}, definitions};

    void SetUp() override
    {
        ASSERT_TRUE(world.loaded) << world.problem;
        initialize_explosions();
        initialize_explosions_for_new_map();
        set_global_random_seed(0x1234);
    }
    void TearDown() override { dispose_explosions(); }

    // A scenery object (kind 1) of no radius standing on the ground at (x, y).
    i16 target(i32 x, i32 y, u32 flags = 0, i16 radius = 0)
    {
        object_creation creation = test_object_creation(world.object_definition_index("target"), x, y, 0);
        creation.kind = object_kind_scenery_other;
        i16 index = new_object(&creation);
        EXPECT_GE(index, 0);
        object_data *object = get_object(index);
        object->flags = (object->flags & ~(OBJECT_HIDDEN | OBJECT_ANIMATION_STATUS)) | flags;
        object->radius = radius;
        object->lower_extent = 0;
        object->upper_extent = 100;
        object->vitality = VITALITY;
        object->position.z = 0;
        return index;
    }
    static i32 taken(i16 object) { return VITALITY - get_object(object)->vitality; }

    static damage_origin origin_at(i32 x, i32 y, i32 z = 0)
    {
        damage_origin origin = {};
        origin.attacker = NONE;
        origin.point = {x, y, z};
        return origin;
    }
};

damage_definition area(i16 amount, i16 radius, i16 speed, u16 flags = DAMAGE_AREA)
{
    return damage_definition{2, flags, amount, 0, radius, 0, speed, 0};
}

// The front reaches each object in the tick its radius passes it; strength
// falls from full at the centre to a quarter at the maximum radius.
TEST_F(ExplosionsTest, TheFrontDamagesEachObjectOnceAsItPasses)
{
    struct ring {
        i32 distance;
        i32 tick;    // the update that reaches it
        i32 amount;  // 1000 × the falloff
    };
    const ring rings[] = {{0, 1, 1000}, {400, 2, 703}, {999, 4, 250}, {1000, -1, 0}, {1500, -1, 0}};
    std::vector<i16> objects;
    for (const ring &r : rings) objects.push_back(target(CENTRE + r.distance, CENTRE));
    damage_definition damage = area(1000, 1000, 300);
    damage_origin origin = origin_at(CENTRE, CENTRE);
    inflict_damage(NONE, &damage, &origin);
    EXPECT_EQ(explosion_data_array.count, 1);
    for (i32 tick = 1; tick <= 5; tick++) {
        update_explosions();
        for (std::size_t n = 0; n < objects.size(); n++) {
            bool reached = rings[n].tick != -1 && tick >= rings[n].tick;
            EXPECT_EQ(taken(objects[n]), reached ? rings[n].amount : 0) << "distance " << rings[n].distance << " tick "
                                                                       << tick;
        }
        EXPECT_EQ(explosion_data_array.count, tick < 4 ? 1 : 0) << tick;
    }
}

// Immediate area damage deals at once, by 3D distance, and spares what is
// hidden, never collides, or is the attacker's own unit under flag 0x2000.
TEST_F(ExplosionsTest, ImmediateAreaDamageDealsAtOnceWithinTheRadius)
{
    i16 centre = target(CENTRE, CENTRE);
    i16 raised = target(CENTRE, CENTRE);
    get_object(raised)->position.z = 400;
    i16 hidden = target(CENTRE + 10, CENTRE, OBJECT_HIDDEN);
    i16 ghost = target(CENTRE + 10, CENTRE, OBJECT_NEVER_COLLIDES);
    i16 outside = target(CENTRE + 1000, CENTRE);
    damage_definition damage = area(1000, 1000, 0, DAMAGE_IMMEDIATE_AREA);
    damage.push_factor = 1000;
    damage_origin origin = origin_at(CENTRE, CENTRE);
    inflict_damage(NONE, &damage, &origin);
    EXPECT_EQ(explosion_data_array.count, 0);
    EXPECT_EQ(taken(centre), 1000);
    EXPECT_EQ(taken(raised), 703);
    EXPECT_EQ(taken(hidden), 0);
    EXPECT_EQ(taken(ghost), 0);
    EXPECT_EQ(taken(outside), 0);
    EXPECT_EQ(origin.push, 0) << "immediate area damage pushes nothing";
}

// Origin flag 0x4 reaches three times the radius, but only within the cells
// of the base radius, and gives 1.5 times the damage to objects whose low
// status bits are set and nothing to the others.
TEST_F(ExplosionsTest, TripledOriginReachesThreeRadiiWithinTheBaseCells)
{
    i16 near_cells = target(CENTRE + 1100, CENTRE, 0x1);  // cell 18: inside the base window
    i16 far_cells = target(CENTRE + 1500, CENTRE, 0x1);   // cell 19: outside it
    i16 still = target(CENTRE + 100, CENTRE);
    damage_definition damage = area(1000, 600, 0, DAMAGE_IMMEDIATE_AREA);
    damage_origin origin = origin_at(CENTRE, CENTRE);
    origin.flags = DAMAGE_ORIGIN_TRIPLED;
    inflict_damage(NONE, &damage, &origin);
    // d = 1100 of r = 1800: scale 256 - 825 × 256 / 1800 = 139, × 1.5 = 208.
    EXPECT_EQ(taken(near_cells), 1000 * 208 >> 8);
    EXPECT_EQ(taken(far_cells), 0);
    EXPECT_EQ(taken(still), 0);
}

// A full list of 88 drops the 89th object unless it has flag 0x400000; such
// an object takes the place of the first listed one without it, and the
// next such object the place after that.
TEST_F(ExplosionsTest, ObjectsBeyondTheListNeedPriority)
{
    for (bool priority : {false, true}) {
        SCOPED_TRACE(priority);
        std::vector<i16> listed;
        for (i32 n = 0; n < 88; n++) listed.push_back(target(CENTRE + (n % 8 - 4) * CELL, CENTRE - CELL * 2));
        const u32 flag = priority ? 0x400000 : 0;
        i16 late = target(CENTRE, CENTRE + CELL, flag);
        i16 later = target(CENTRE, CENTRE + 2 * CELL, flag);
        damage_definition damage = area(100, 4000, 0);
        damage_origin origin = origin_at(CENTRE, CENTRE);
        inflict_damage(NONE, &damage, &origin);
        update_explosions();
        i32 damaged = 0;
        for (i16 o : listed) damaged += taken(o) > 0;
        EXPECT_EQ(damaged, priority ? 86 : 88);
        EXPECT_EQ(taken(late) > 0, priority);
        EXPECT_EQ(taken(later) > 0, priority);
        if (priority) {
            // The two given up are the first two of the walk (row by row, the
            // lowest cell first).
            std::vector<i16> spared;
            for (i16 o : listed)
                if (!taken(o)) spared.push_back(o);
            ASSERT_EQ(spared.size(), 2u);
            for (i16 o : spared) EXPECT_EQ(get_object(o)->position.x, CENTRE - 4 * CELL);
        }
        for (i16 o : listed) delete_object(o);
        delete_object(late);
        delete_object(later);
    }
}

// Every slot taken: the explosion furthest toward its maximum ends early
// (a maximum of 0 counts as furthest), and the new one takes its slot.
TEST_F(ExplosionsTest, AFullArrayEndsTheMostAdvancedExplosion)
{
    damage_origin origin = origin_at(CENTRE, CENTRE);
    for (i32 n = 0; n < MAXIMUM_EXPLOSIONS; n++) {
        damage_definition damage = area(10, n == 5 ? 100 : 1000, 10);
        inflict_damage(NONE, &damage, &origin);
    }
    ASSERT_EQ(explosion_data_array.count, MAXIMUM_EXPLOSIONS);
    update_explosions();
    update_explosions();
    damage_definition damage = area(10, 777, 10);
    inflict_damage(NONE, &damage, &origin);
    EXPECT_EQ(explosion_data_array.count, MAXIMUM_EXPLOSIONS);
    auto *fifth = static_cast<explosion_data *>(get_data_array_element(&explosion_data_array, 5));
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(fifth->maximum_radius, 777);
    EXPECT_EQ(fifth->current_radius, 0);

    // A zero radius is the furthest of all.
    auto *tenth = static_cast<explosion_data *>(get_data_array_element(&explosion_data_array, 10));
    tenth->maximum_radius = 0;
    damage = area(10, 555, 10);
    inflict_damage(NONE, &damage, &origin);
    EXPECT_EQ(tenth->maximum_radius, 555);
}

// A radius of 0, a front speed of 0 or less, and a front speed near the i16
// limit all end within one update, having dealt what lay in range.
TEST_F(ExplosionsTest, DegenerateFrontsEndAtTheirFirstUpdate)
{
    i16 object = target(CENTRE + 500, CENTRE);
    const damage_definition cases[] = {area(100, 0, 10), area(100, 1000, 0), area(100, 1000, -5),
        area(100, 1000, 32767)};
    for (const damage_definition &damage : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << damage.base_radius << " speed " << damage.front_speed);
        get_object(object)->vitality = VITALITY;
        damage_origin origin = origin_at(CENTRE, CENTRE);
        inflict_damage(NONE, &damage, &origin);
        update_explosions();
        EXPECT_EQ(explosion_data_array.count, 0);
        EXPECT_EQ(taken(object) > 0, damage.base_radius > 500);
    }
}

// An object deleted before the front reaches it is skipped, also when its
// slot has been taken by a new object meanwhile.
TEST_F(ExplosionsTest, ObjectsDeletedBeforeTheFrontAreSkipped)
{
    i16 gone = target(CENTRE + 300, CENTRE);
    i16 kept = target(CENTRE + 400, CENTRE);
    damage_definition damage = area(100, 1000, 100);
    damage_origin origin = origin_at(CENTRE, CENTRE);
    inflict_damage(NONE, &damage, &origin);
    delete_object(gone);
    i16 newcomer = target(CENTRE + 300, CENTRE);
    ASSERT_EQ(newcomer, gone) << "the freed slot is taken again";
    for (i32 tick = 0; tick < 12; tick++) update_explosions();
    EXPECT_EQ(taken(newcomer), 0);
    EXPECT_GT(taken(kept), 0);
}

// Overflowing amounts and pushes: 64-bit products held to the i16 fields,
// a negative push factor pushes nothing.
TEST_F(ExplosionsTest, AmountsAndPushesStayInRange)
{
    i16 object = target(CENTRE, CENTRE);
    struct row {
        i16 amount, push_factor;
        u16 flags;
        world_vector3d velocity;
        i16 want_amount, want_push;
    };
    const row rows[] = {
        {32767, 4096, DAMAGE_SCALED_BY_SPEED, {20000, 20000, 20000}, 32767, 256},
        {1000, -4096, 0, {}, 1000, 0},
        {-500, 100, 0, {}, 0, 0},
        {1000, 512, 0, {}, 1000, 125},
    };
    for (const row &r : rows) {
        damage_definition damage = {2, r.flags, r.amount, 0, 0, 0, 0, r.push_factor};
        damage_origin origin = origin_at(CENTRE, CENTRE);
        origin.velocity = r.velocity;
        get_object(object)->vitality = VITALITY;
        inflict_damage(object, &damage, &origin);
        EXPECT_EQ(origin.scale, 256);
        EXPECT_EQ(origin.amount, r.want_amount) << r.amount;
        EXPECT_EQ(origin.push, r.want_push) << r.amount;
    }
}

// Type 12 kills a unit at once unless its definition has flag 0x1000000, and
// remembers the attacker, whose point stands its radius ahead of it at half
// its height.
TEST_F(ExplosionsTest, SpecialKillDamage)
{
    auto unit = [&](u32 definition_flags, i32 x) {
        i16 definition = add_fake_monster_definition(1, 1, 10, definition_flags);
        monster_definitions.definition_flags[definition] |= DEFINITION_LOADED | DEFINITION_READY;
        i16 monster = add_fake_monster(definition, 0);
        i16 object = target(x, CENTRE);
        get_object(object)->kind = object_kind_unit;
        get_object(object)->owner_index = monster;
        get_monster(monster)->object = object;
        return monster;
    };
    i16 attacker = unit(0, CENTRE - 2000);
    object_data *attacker_object = get_object(get_monster(attacker)->object);
    attacker_object->radius = 100;
    attacker_object->facing = 0;
    attacker_object->lower_extent = 20;
    attacker_object->upper_extent = 220;
    i16 victim = unit(0, CENTRE);
    i16 survivor = unit(0x1000000, CENTRE + 100);
    EXPECT_FALSE(get_last_special_attacker_point(nullptr));

    damage_definition damage = {12, 0, 100, 0, 0, 0, 0, 0};
    damage_origin origin = origin_at(CENTRE, CENTRE);
    origin.attacker = attacker;
    origin.attacker_identifier = i16(get_monster(attacker)->identifier);
    inflict_damage(get_monster(victim)->object, &damage, &origin);
    inflict_damage(get_monster(survivor)->object, &damage, &origin);
    EXPECT_EQ(get_monster(victim), nullptr);
    ASSERT_NE(get_monster(survivor), nullptr);
    EXPECT_EQ(taken(get_monster(survivor)->object), 0) << "type 12 does nothing else";
    world_point3d point = {};
    ASSERT_TRUE(get_last_special_attacker_point(&point));
    EXPECT_EQ(point.x, CENTRE - 2000 + 100);
    EXPECT_EQ(point.y, CENTRE);
    EXPECT_EQ(point.z, 20 + 100);
    delete_monster(attacker, 1);
    EXPECT_FALSE(get_last_special_attacker_point(&point));
}

} // namespace
