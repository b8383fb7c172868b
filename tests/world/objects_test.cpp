/*
 * Exercises world objects end to end: creation, links in the map's cell lists, physics, ownership
 * of carried objects and model instances, damage and sequence animation. Each fixture builds a
 * small map from text, makes objects by index and drives one operation at a time, then reads the
 * object's fields back. Two global checks run through the tests: the cell lists must stay
 * consistent after a change, and the global random seed shows exactly how many numbers an
 * operation drew. Fields are often set directly after creation, so the order of creating,
 * unlinking and attaching in a test is part of its setup.
 */
#include <gtest/gtest.h>

#include "foundation/byte_swapping.h"
#include "foundation/random.h"
#include "world/collections.h"
#include "world/skelmodel_instances.h"
#include "world/skeletal_models.h"
#include "support/skelmodel_fixture.h"
#include "support/world_fixture.h"
#include "world/explosions.h"
#include "world/mesh.h"
#include "world/objects.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Side of a map cell in world units. The two-by-two physics map is 64 cells wide, so its last
// valid coordinate is 64 * 512 - 1 = 32767.
constexpr i32 CELL = 512;

// Elasticity and the damage modifiers are fractions of 256, so elasticity 128 returns half of an
// impact's speed. Slider has no gravity, which keeps the expected numbers of the horizontal cases
// exact. Flag 4 makes the follower keep its clearance over the ground, and flag 8 lets the ghost
// pass through solid objects. Tests look these up by name, but the damage and vitality tests
// depend on the exact values.
const std::vector<test_object_definition> definitions = {
    {"ball", "gravity -2 elasticity 128 base_vitality 100\n"},
    {"slider", "gravity 0 elasticity 128 base_vitality 100\n"},
    {"follower", "flags 4 gravity -2 elasticity 128 base_vitality 100\n"},
    {"ghost", "flags 8 gravity 0 elasticity 128 base_vitality 100\n"},
    {"armour", "base_vitality 100 damage_threshold 5\n"
               "damage_modifiers 256 128 64 512 0 1 256 32 7 256 256 256 256 256 256 256\n"},
    {"soft", "base_vitality 30000 random_vitality_range 1000\n"
              "damage_modifiers 256 0 256 256 256 0 256 256 0 256 256 256 256 256 256 256\n"},
};

// The map: a cliff 1000 high at x >= 20 over rows 0..9, a column of
// impassable cells at x = 40, a lake (surface 300 over ground 0) and a
// ceiling at 2000.
test_map physics_map()
{
    // Rectangle corners are inclusive cell coordinates, so the cliff starts at x = 20 * 512 =
    // 10240. Many expected positions below are worked out from these rectangles, so moving one
    // changes the results of several tests.
    test_map map{2, 2, 0x02000000, 2000,
        "rect 20 0 63 9 ground 1000\n"
        "rect 40 30 40 40 type 15\n"
        "rect 8 40 21 52 media 3 surface 300\n"};
    return map;
}

// Makes an object and then sets what a bare creation leaves out. Velocity travels through the
// first three creation words, where the cast to u16 keeps the bits of negative values. Radius,
// extents and flags are written only after new_object returns, so whatever creation computes sees
// an upper extent of 0. An object without a collection starts hidden, hence the cleared flag. A
// negative index from a failed creation is passed on untouched.
i16 make_object(const test_world &world, const char *definition, i32 x, i32 y, i32 z, world_vector3d v = {},
    i16 radius = 50, i16 lower = 0, i16 upper = 100, u32 flags = 0)
{
    object_creation creation = test_object_creation(world.object_definition_index(definition), x, y, z);
    creation.words[0] = u16(v.i);
    creation.words[1] = u16(v.j);
    creation.words[2] = u16(v.k);
    i16 index = new_object(&creation);
    if (index < 0) return index;
    object_data *object = get_object(index);
    object->radius = radius;
    object->lower_extent = lower;
    object->upper_extent = upper;
    object->flags |= flags;
    object->flags &= ~OBJECT_HIDDEN;
    return index;
}

// GoogleTest builds a new fixture for each test, so objects left over by one test do not reach the
// next. A map that fails to load is a fatal failure in SetUp, which keeps the test body from
// running on a broken world.
class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world.loaded) << world.problem; }
    test_world world{physics_map(), definitions};
};

TEST(ObjectDefinitionTest, DescriptorsCoverTheirRecords)
{
    // A descriptor that covers fewer or more bytes than its record would leave fields unswapped or
    // run into the next record.
    EXPECT_EQ(measure_byte_swap_descriptor(object_definition_descriptor), i32(sizeof(object_definition)));
    EXPECT_EQ(measure_byte_swap_descriptor(damage_definition_descriptor), i32(sizeof(damage_definition)));
    // The 14 raw bytes at the end stay as they are; the rest swap as i16.
    object_definition definition;
    // Each byte holds its own offset, so a swapped field shows where it was read from. The
    // threshold 0x3031 comes from bytes 48 and 49, and the raw tail starts at 50 and ends at 63,
    // which fills the 64 bytes.
    u8 bytes[64];
    for (i32 i = 0; i < 64; i++) bytes[i] = u8(i);
    std::memcpy(&definition, bytes, 64);
    byte_swap_data("object", &definition, 64, 1, object_definition_descriptor);
    EXPECT_EQ(definition.flags, 0x0001);
    EXPECT_EQ(definition.damage_threshold, 0x3031);
    EXPECT_EQ(definition.unused[0], 50);
    EXPECT_EQ(definition.unused[13], 63);
}

TEST_F(ObjectsTest, MissingDefinitionsUseTheDefaultsRow)
{
    // An index below zero and one past the six loaded definitions both give the address of the
    // shared default row, not null, so callers can read the result without a check.
    EXPECT_EQ(get_object_definition(-1), &default_object_definition);
    EXPECT_EQ(get_object_definition(99), &default_object_definition);
    EXPECT_EQ(default_object_definition.gravity, -2);
    EXPECT_EQ(default_object_definition.elasticity, 128);
    EXPECT_EQ(default_object_definition.damage_modifiers[15], 256);
    i16 ball = world.object_definition_index("ball");
    ASSERT_GE(ball, 0);
    EXPECT_EQ(get_object_definition(ball)->elasticity, 128);
    EXPECT_EQ(get_object_definition(ball)->gravity, -2);

    // An object of no definition has the default vitality.
    object_creation creation = test_object_creation(-1, 5000, 5000, 0);
    // The index -1 is accepted by creation and reads back from the object as 0xFF.
    i16 object = new_object(&creation);
    ASSERT_GE(object, 0);
    EXPECT_EQ(get_object(object)->vitality, 256);
    EXPECT_EQ(get_object(object)->definition_index, 0xFF);
}

TEST_F(ObjectsTest, CreationClampsLinksAndDrawsVitality)
{
    // Both coordinates lie outside the map: -70 is pulled up to 0 and 99999 down to 32767, which
    // puts the object in cell (0, 63). The cell list must be chosen from the clamped position, as
    // the lookup further down confirms. Word 4 carries the facing, and the tint of 3 is stored as
    // 3 * 8 = 24.
    object_creation creation = test_object_creation(world.object_definition_index("soft"), -70, 99999, 5);
    creation.flags = OBJECT_CREATION_AT_REST;
    creation.tint = 3;
    creation.words[4] = 0x4000;
    // The seed is kept so the draws can be counted. Only the random part of the vitality may use
    // one: base 30000 and range 1000 give 30000 to 30999.
    u32 before = get_global_random_seed();
    i16 object = new_object(&creation);
    ASSERT_GE(object, 0);
    EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 1);
    object_data *o = get_object(object);
    EXPECT_EQ(o->position.x, 0);
    EXPECT_EQ(o->position.y, 64 * CELL - 1);
    EXPECT_EQ(o->facing, 0x4000);
    EXPECT_EQ(o->tint, 24);
    EXPECT_TRUE(o->flags & OBJECT_AT_REST);
    EXPECT_TRUE(o->flags & OBJECT_HIDDEN) << "no collection";
    EXPECT_GE(o->vitality, 30000);
    EXPECT_LT(o->vitality, 31000);
    EXPECT_EQ(o->second_vitality, o->vitality);
    EXPECT_EQ(o->carried_object, -1);
    EXPECT_EQ(o->animated_scenery, -1);
    EXPECT_EQ(o->model_instance, -1);
    EXPECT_EQ(get_first_object_in_cell(0, 63), object);
    EXPECT_EQ(check_object_cell_lists(), "");

    // Without a random range nothing is drawn.
    before = get_global_random_seed();
    EXPECT_GE(make_object(world, "ball", 9000, 9000, 0), 0);
    EXPECT_EQ(get_global_random_seed(), before);

    // Created under the lake's surface: in media, and submerged when its top is too.
    i16 swimmer = make_object(world, "ball", 12 * CELL, 45 * CELL, 100);
    EXPECT_EQ(get_object(swimmer)->flags & (OBJECT_IN_MEDIA | OBJECT_SUBMERGED), OBJECT_IN_MEDIA | OBJECT_SUBMERGED);
    // Made through new_object directly, with no extents set afterwards. At z = 250 a body 100 high
    // would reach 350 and break the surface at 300, but with a top equal to its base it counts as
    // submerged.
    object_creation tall = test_object_creation(world.object_definition_index("ball"), 12 * CELL, 46 * CELL, 250);
    i16 wader = new_object(&tall);
    EXPECT_EQ(get_object(wader)->flags & (OBJECT_IN_MEDIA | OBJECT_SUBMERGED), OBJECT_IN_MEDIA | OBJECT_SUBMERGED)
        << "upper extent 0 at creation";
    // One unit above the surface at 300 is enough to be out of the lake.
    i16 dry = make_object(world, "ball", 12 * CELL, 45 * CELL, 301);
    EXPECT_EQ(get_object(dry)->flags & OBJECT_IN_MEDIA, 0u);

    // A terrain follower remembers its clearance.
    i16 hover = make_object(world, "follower", 30 * CELL + 256, 5 * CELL, 1040);
    // The follower stands over the cliff, whose ground is 1000, so 1040 - 1000 = 40 is kept.
    EXPECT_EQ(get_object(hover)->ground_clearance_to_keep, 40);
}

TEST_F(ObjectsTest, ActivationAndIdentifiers)
{
    i16 a = make_object(world, "ball", 3000, 3000, 0);
    i16 b = make_object(world, "ball", 3000, 3000, 0);
    object_data *o = get_object(a);
    struct activation_case {
        u16 flags2;
        bool mode_0, mode_1, activatable;
    };
    // The two modes look at the activated bit in opposite ways. Mode 1 needs its own flag and an
    // object not yet activated, while mode 0 needs its flag and an object already activated. An
    // object is activatable when either mode would accept it.
    const activation_case cases[] = {
        {0, false, false, false},
        {OBJECT_ACTIVATABLE_IN_MODE_1, false, true, true},
        {OBJECT_ACTIVATABLE_IN_MODE_1 | OBJECT_ACTIVATED, false, false, false},
        {OBJECT_ACTIVATABLE_IN_MODE_0 | OBJECT_ACTIVATED, true, false, true},
        {OBJECT_ACTIVATABLE_IN_MODE_0, false, false, false},
    };
    for (const activation_case &c : cases) {
        o->flags2 = c.flags2;
        EXPECT_EQ(object_can_be_activated(a, 0), c.mode_0) << c.flags2;
        EXPECT_EQ(object_can_be_activated(a, 1), c.mode_1) << c.flags2;
        EXPECT_EQ(object_is_activatable(a), c.activatable) << c.flags2;
    }

    // The identifiers are copied before anything is deleted, so the second call looks up a stale
    // one. Of the four entries only the first resolves: b is hidden, 0x1234 belongs to neither
    // object and 0 is no identifier. After a is deleted none is left.
    u16 identifiers[4] = {get_object(a)->identifier, get_object(b)->identifier, 0x1234, 0};
    get_object(b)->flags |= OBJECT_HIDDEN;
    i16 indices[4];
    EXPECT_EQ(resolve_object_identifiers(identifiers, indices, 4), 1);
    EXPECT_EQ(indices[0], a);
    delete_object(a);
    EXPECT_EQ(resolve_object_identifiers(identifiers, indices, 4), 0);

    world_point3d p;
    o = get_object(b);
    // With the base at z = 0, mode 1 gives the middle of the extents, (-20 + 100) / 2 = 40, and
    // mode 0 gives the base itself.
    o->lower_extent = -20;
    o->upper_extent = 100;
    get_object_position(1, b, &p);
    EXPECT_EQ(p.z, 40);
    get_object_position(0, b, &p);
    EXPECT_EQ(p.z, 0);
}

// One physics case: the object, an optional scene, the ticks it runs, and
// what must hold after them.
struct physics_case {
    const char *name;
    const char *definition;
    world_point3d position;
    world_vector3d velocity;
    u32 flags;
    i32 ticks;
    // Runs after the tested object exists and before its first tick, and may be null. It receives
    // the object's index, which the present scenes ignore.
    std::function<void(i16 self)> scene;
    world_point3d expected_position;
    world_vector3d expected_velocity;
    u32 expected_contact;   // of the last tick (the index bits masked off)
    u32 expected_state;     // flags & 0x1F0 after the last tick
};

TEST_F(ObjectsTest, PhysicsCases)
{
    const i32 rock_x = 30 * CELL + 256, rock_y = 20 * CELL + 256;
    // A solid, weightless obstacle of radius 200 and height 300. With the tested object's radius
    // of 50, centres closer than 250 overlap.
    auto rock = [&](i32 x, i32 y) {
        return make_object(world, "slider", x, y, 0, {}, 200, 0, 300, OBJECT_SOLID);
    };
    // Gravity is added before the move, so falling at -150 becomes -152 and 400 - 152 = 248. The
    // top, 348, is still above the lake's surface, so only the media flag is set. The edge band is
    // 992 wide on both sides (32767 - 992 = 31775) and returns the full speed. Impassable cells
    // return three quarters, 300 to -225, and the ceiling half, 50 to -25. Landing on the rock
    // turns -122 into 61.
    const physics_case cases[] = {
        {"thrown at the left edge band", "slider", {1000, 20000, 0}, {-20, 0, 0}, 0, 1, nullptr,
            {992, 20000, 0}, {20, 0, 0}, CONTACT_MAP_EDGE, 0},
        {"thrown at the far edge band", "slider", {20000, 64 * CELL - 1000, 0}, {0, 20, 0}, 0, 1, nullptr,
            {20000, 64 * CELL - 993, 0}, {0, -20, 0}, CONTACT_MAP_EDGE, 0},
        {"stopped by impassable cells", "slider", {40 * CELL - 100, 35 * CELL, 0}, {300, 0, 0}, 0, 1, nullptr,
            {40 * CELL - 1, 35 * CELL, 0}, {-225, 0, 0}, CONTACT_IMPASSABLE, 0},
        {"stopped coming from the other side", "slider", {41 * CELL + 100, 35 * CELL, 0}, {-300, 0, 0}, 0, 1,
            nullptr, {41 * CELL, 35 * CELL, 0}, {225, 0, 0}, CONTACT_IMPASSABLE, 0},
        {"held under the map's ceiling", "slider", {5000, 5000, 1990}, {0, 0, 50}, 0, 1, nullptr,
            {5000, 5000, 2000}, {0, 0, -25}, CONTACT_HEIGHT_LIMIT, 0},
        {"falling into the lake", "ball", {12 * CELL, 45 * CELL, 400}, {0, 0, -150}, 0, 1, nullptr,
            {12 * CELL, 45 * CELL, 248}, {0, 0, -152}, CONTACT_ENTERED_MEDIA, OBJECT_IN_MEDIA},
        {"sinking under the surface", "ball", {12 * CELL, 45 * CELL, 260}, {0, 0, -100}, OBJECT_IN_MEDIA, 1, nullptr,
            {12 * CELL, 45 * CELL, 158}, {0, 0, -102}, 0, OBJECT_IN_MEDIA | OBJECT_SUBMERGED},
        {"rising out of the lake", "slider", {12 * CELL, 45 * CELL, 250}, {0, 0, 100}, OBJECT_IN_MEDIA, 1, nullptr,
            {12 * CELL, 45 * CELL, 350}, {0, 0, 100}, CONTACT_LEFT_MEDIA, 0},
        {"floating to rest on the surface", "ball", {12 * CELL, 45 * CELL, 310}, {0, 0, 0}, OBJECT_FLOATS, 30,
            nullptr, {12 * CELL, 45 * CELL, 300}, {0, 0, 0}, CONTACT_GROUND | CONTACT_LEFT_MEDIA,
            OBJECT_IN_MEDIA | OBJECT_RESTING_ON_MEDIA | OBJECT_AT_REST | OBJECT_CAME_TO_REST},
        {"landing on a rock", "ball", {rock_x, rock_y, 400}, {0, 0, -120}, 0, 1,
            [&](i16) { rock(rock_x, rock_y); }, {rock_x, rock_y, 300}, {0, 0, 61}, CONTACT_OBJECT, 0},
        {"pushed out of a rock", "slider", {rock_x - 300, rock_y, 0}, {150, 0, 0}, 0, 1,
            [&](i16) { rock(rock_x, rock_y); }, {rock_x - 282, rock_y, 0}, {-75, 0, 0}, CONTACT_OBJECT, 0},
        {"stuck between two rocks", "slider", {rock_x, rock_y - 350, 0}, {0, 200, 0}, 0, 1,
            [&](i16) {
                // The move would end 150 below both centres and 150 to the side of each, about 212
                // away and inside the 250 at which they touch. Being pushed out of one rock would
                // press into the other, so the object stays where it started with no speed.
                rock(rock_x - 150, rock_y);
                rock(rock_x + 150, rock_y);
            },
            {rock_x, rock_y - 350, 0}, {0, 0, 0}, CONTACT_STUCK, 0},
        {"a ghost goes through", "ghost", {rock_x - 300, rock_y, 0}, {150, 0, 0}, 0, 1,
            [&](i16) { rock(rock_x, rock_y); }, {rock_x - 150, rock_y, 0}, {150, 0, 0}, CONTACT_CHANGED_CELL, 0},
        {"a projectile hit sticks", "slider", {rock_x - 300, rock_y, 0}, {150, 0, 0}, 0, 1,
            [&](i16) { get_object(rock(rock_x, rock_y))->kind = object_kind_projectile; },
            {rock_x - 300, rock_y, 0}, {0, 0, 0}, CONTACT_OBJECT, 0},
        {"a special collision keeps its speed", "slider", {rock_x - 300, rock_y, 0}, {150, 0, 0}, 0, 1,
            [&](i16) { get_object(rock(rock_x, rock_y))->flags |= OBJECT_SPECIAL_COLLISION; },
            {rock_x - 282, rock_y, 0}, {150, 0, 0}, CONTACT_OBJECT | CONTACT_SPECIAL, 0},
    };
    for (const physics_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case's flags are set after creation, which lets a case start already in media
        // whatever creation decided.
        i16 self = make_object(world, c.definition, c.position.x, c.position.y, c.position.z, c.velocity, 50, 0, 100,
            c.flags);
        ASSERT_GE(self, 0);
        if (c.scene) c.scene(self);
        u32 contact = 0;
        u32 seed = get_global_random_seed();
        // The contact is overwritten each tick, so only the last one is compared. The cell lists
        // are checked every tick, which catches a broken link at the move that caused it.
        for (i32 tick = 0; tick < c.ticks; tick++) {
            contact = update_object_physics(self);
            ASSERT_EQ(check_object_cell_lists(), "");
        }
        EXPECT_EQ(get_global_random_seed(), seed) << "physics draws nothing";
        const object_data *o = get_object(self);
        EXPECT_EQ(o->position.x, c.expected_position.x);
        EXPECT_EQ(o->position.y, c.expected_position.y);
        EXPECT_EQ(o->position.z, c.expected_position.z);
        EXPECT_EQ(o->velocity.i, c.expected_velocity.i);
        EXPECT_EQ(o->velocity.j, c.expected_velocity.j);
        EXPECT_EQ(o->velocity.k, c.expected_velocity.k);
        // The upper 16 bits can hold the index of what was touched, which depends on slot order,
        // so they are dropped before comparing.
        EXPECT_EQ(contact & 0xFFFF, c.expected_contact);
        EXPECT_EQ(o->flags & OBJECT_PHYSICS_STATE, c.expected_state);
        // The cases share one world. Removing every object, scene included, keeps the rocks of one
        // case out of the path of the next, and the count proves that no slot leaked.
        for (i32 i = 0; i < object_data_array.high_index; i++)
            if (get_object(i16(i))) delete_object(i16(i));
        EXPECT_EQ(object_data_array.count, 0);
    }
}

TEST_F(ObjectsTest, ABallBouncesWithHalfItsSpeedThenRests)
{
    i16 ball = make_object(world, "ball", 5000, 20000, 400);
    i32 bounces = 0, ticks = 0;
    for (; ticks < 400 && !(get_object(ball)->flags & OBJECT_AT_REST); ticks++) {
        // The speed at the moment of impact includes this tick's gravity, so it is worked out
        // before the update. From 400 the ball has fallen 380 after 19 ticks. Tick 20 reaches -40,
        // hits the ground and leaves at (40 * 128) >> 8 = 20.
        i32 falling = get_object(ball)->velocity.k - 2;
        u32 contact = update_object_physics(ball);
        // The last landing is left out, because coming to rest sets the speed to 0 where a bounce
        // would halve it.
        if ((contact & CONTACT_GROUND) && !(get_object(ball)->flags & OBJECT_AT_REST)) {
            EXPECT_EQ(get_object(ball)->velocity.k, (-falling * 128) >> 8);
            EXPECT_EQ(get_object(ball)->position.z, 0);
            bounces++;
        }
    }
    EXPECT_GE(bounces, 3);
    // Reaching 400 would mean the loop ran out before the ball came to rest.
    EXPECT_LT(ticks, 400);
    EXPECT_EQ(get_object(ball)->flags & OBJECT_PHYSICS_STATE, OBJECT_AT_REST | OBJECT_CAME_TO_REST);
    EXPECT_EQ(get_object(ball)->velocity.k, 0);
    EXPECT_EQ(get_object(ball)->ground_clearance, 0);
}

// Up a cliff the ground itself lifts it; down one it sinks at most 32 a tick.
TEST_F(ObjectsTest, ATerrainFollowerLeavesACliffAtMost32ATick)
{
    // The start lies 1024 units inside the cliff's edge, so at 100 a tick the follower is past it
    // after 11 ticks. The drop of 1000 at 32 a tick takes 32 more, which fits the 60 ticks of the
    // loop.
    i16 follower = make_object(world, "follower", 22 * CELL, 5 * CELL, 1040, {-100, 0, 0});
    EXPECT_EQ(get_object(follower)->ground_clearance_to_keep, 40);
    i32 z = get_object(follower)->position.z;
    bool climbed = false;
    for (i32 tick = 0; tick < 60; tick++) {
        update_object_physics(follower);
        i32 now = get_object(follower)->position.z;
        EXPECT_LE(now - z, 32);
        EXPECT_GE(now - z, -32);
        // Set once a tick sinks by the full 32. Without it, a follower that only crept down would
        // pass the two bounds above as well.
        climbed |= now - z == -32;
        z = now;
    }
    EXPECT_TRUE(climbed);
    EXPECT_EQ(z, 40) << "settled at its clearance below the cliff";
    EXPECT_EQ(check_object_cell_lists(), "");
}

TEST_F(ObjectsTest, ACarriedObjectFollowsItsCarrier)
{
    i16 carrier = make_object(world, "slider", 5 * CELL, 5 * CELL, 0, {300, 170, 0});
    i16 carried = make_object(world, "ball", 5 * CELL, 5 * CELL, 0);
    // A carried object is in no cell list, so it is unlinked before the carrier takes it. Doing
    // this the other way round would detach it again, because unlinking clears the carrier's
    // field.
    unlink_object_from_cell(carried);
    get_object(carrier)->carried_object = carried;
    get_object(carrier)->facing = 1234;
    // In 20 ticks the carrier moves 6000 along x and 3400 along y. It crosses several cell
    // borders, so it is relinked on the way while the carried object must stay out of the lists
    // and copy position and facing.
    for (i32 tick = 0; tick < 20; tick++) {
        update_object_physics(carrier);
        const object_data *c = get_object(carrier), *d = get_object(carried);
        ASSERT_EQ(d->position.x, c->position.x);
        ASSERT_EQ(d->position.y, c->position.y);
        ASSERT_EQ(d->position.z, c->position.z);
        ASSERT_EQ(d->facing, 1234);
        ASSERT_EQ(check_object_cell_lists(), "");
    }
    // Unlinking a carried object detaches it from its carrier.
    unlink_object_from_cell(carried);
    EXPECT_EQ(get_object(carrier)->carried_object, -1);
    // Once detached the object belongs to nobody, so it goes back into a cell list before the
    // lists are checked.
    link_object_to_cell(carried);
    EXPECT_EQ(check_object_cell_lists(), "");
}

TEST_F(ObjectsTest, ManyMovingObjectsKeepTheCellListsWhole)
{
    // A fixed seed starts each run from the same random sequence, so a failure can be repeated.
    set_global_random_seed(77);
    std::vector<i16> objects;
    for (i32 i = 0; i < 300; i++) {
        // Horizontal speeds run from -200 to 199 and upward ones from 0 to 59. Starting positions
        // lie between 2000 and 29999, clear of the edge bands, and every fourth object is solid so
        // that collisions happen too.
        world_vector3d v = {i16(i32(global_random() % 400) - 200), i16(i32(global_random() % 400) - 200),
            i16(global_random() % 60)};
        objects.push_back(make_object(world, i % 3 ? "ball" : "slider", 2000 + i32(global_random() % 28000),
            2000 + i32(global_random() % 28000), 50, v, 40, 0, 80, i % 4 == 0 ? OBJECT_SOLID : 0));
    }
    for (i32 tick = 0; tick < 40; tick++) {
        for (i16 object : objects) update_object_physics(object);
        if (tick == 20) {
            // Deleting and cloning halfway mixes freed and reused slots into lists that are in
            // use. Only multiples of seven are deleted, so the neighbour at i + 1 is still alive
            // when it is cloned.
            for (std::size_t i = 0; i < objects.size(); i += 7) {
                delete_object(objects[i]);
                objects[i] = clone_object(objects[(i + 1) % objects.size()]);
            }
        }
        ASSERT_EQ(check_object_cell_lists(), "") << "tick " << tick;
    }
}

// Objects of a one-bone model: the instance array numbers live instances, so
// no instance or slot is freed twice and none is left behind.
class ObjectOwnershipTest : public ::testing::Test {
protected:
    // The model comes from the map's packed tags, so its index can only be looked up after the
    // world has loaded.
    void SetUp() override
    {
        ASSERT_TRUE(world.loaded) << world.problem;
        model = get_definition_index(&skeletal_model_definitions, 'tprp');
        ASSERT_GE(model, 0);
    }
    // Each call makes one object with one model instance of its own, which is why the tests can
    // compare the two array counts directly. All stand at y = 8000 and differ in x.
    i16 model_object(i32 x)
    {
        object_creation creation = test_object_creation(world.object_definition_index("ball"), x, 8000, 0);
        creation.flags = OBJECT_CREATION_MODEL_BASED;
        creation.model_definition = model;
        return new_object(&creation);
    }
    // Static, because it runs while the fixture's own members are still being initialised and must
    // not depend on them.
    static test_map prop_map()
    {
        test_map map;
        map.packed_tags = {model_tag("prop", 'tprp', prop_model)};
        return map;
    }
    test_world world{prop_map(), definitions};
    i16 model = -1;
};

TEST_F(ObjectOwnershipTest, ClonesReplacesAndCarriersOwnWhatTheyHold)
{
    i16 source = model_object(8000);
    ASSERT_GE(source, 0);
    EXPECT_EQ(skelmodel_data_array.count, 1);
    EXPECT_EQ(get_object(source)->flags2, OBJECT_MODEL_BASED);
    // These fields are set to values a clone must not inherit. The clone below has no animated
    // scenery and neither of the two flag bits, and it gets a second model instance with itself as
    // owner. Sharing the instance would free it twice when both objects are deleted.
    get_object(source)->animated_scenery = 5;
    get_object(source)->flags |= 0x80010000;
    i16 clone = clone_object(source);
    ASSERT_GE(clone, 0);
    EXPECT_EQ(skelmodel_data_array.count, 2);
    EXPECT_NE(get_object(clone)->model_instance, get_object(source)->model_instance);
    EXPECT_EQ(get_skelmodel(get_object(clone)->model_instance)->owner, clone);
    EXPECT_EQ(get_object(clone)->animated_scenery, -1);
    EXPECT_EQ(get_object(clone)->flags & 0x80010000, 0u);
    EXPECT_EQ(get_object(source)->next_in_cell, clone) << "linked right after its source";
    EXPECT_EQ(check_object_cell_lists(), "");
    delete_object(source);
    delete_object(clone);
    EXPECT_EQ(skelmodel_data_array.count, 0);
    EXPECT_EQ(object_data_array.count, 0);

    // Deleting a carrier deletes what it carries, instance and all.
    i16 carrier = model_object(9000);
    i16 carried = model_object(9000);
    unlink_object_from_cell(carried);
    get_object(carrier)->carried_object = carried;
    delete_object(carrier);
    EXPECT_EQ(skelmodel_data_array.count, 0);
    EXPECT_EQ(object_data_array.count, 0);

    // Replacing: the source goes with what it owns; the target keeps its own
    // instance, identifier and carried object, and stands where the source stood.
    i16 target = model_object(10000);
    i16 target_carried = model_object(10000);
    unlink_object_from_cell(target_carried);
    get_object(target)->carried_object = target_carried;
    // The replacement gets its own carried object and an unusual vitality. Four objects now hold
    // four instances. Afterwards two of each remain, and the vitality of 7 and x = 12000 show that
    // the source's state was copied into the target's slot.
    i16 replacement = model_object(12000);
    i16 replacement_carried = model_object(12000);
    unlink_object_from_cell(replacement_carried);
    get_object(replacement)->carried_object = replacement_carried;
    get_object(replacement)->vitality = 7;
    u16 identifier = get_object(target)->identifier;
    i16 instance = get_object(target)->model_instance;
    EXPECT_EQ(skelmodel_data_array.count, 4);
    replace_object(target, replacement);
    EXPECT_EQ(skelmodel_data_array.count, 2);
    EXPECT_EQ(object_data_array.count, 2);
    EXPECT_EQ(get_object(target)->identifier, identifier);
    EXPECT_EQ(get_object(target)->model_instance, instance);
    EXPECT_EQ(get_object(target)->carried_object, target_carried);
    EXPECT_EQ(get_object(target)->vitality, 7);
    EXPECT_EQ(get_object(target)->position.x, 12000);
    EXPECT_EQ(check_object_cell_lists(), "");

    // A source carrying its target leaves the target behind.
    i16 holder = model_object(15000);
    // The target becomes part of the very object that is about to be removed. Deleting the holder
    // with all it carries would free the target too, so the replacement has to take it out of the
    // chain first.
    unlink_object_from_cell(target);
    get_object(holder)->carried_object = target;
    replace_object(target, holder);
    EXPECT_NE(get_object(target), nullptr);
    EXPECT_EQ(get_object(target)->identifier, identifier);
    EXPECT_EQ(check_object_cell_lists(), "");
    // The target still owned a carried object from the step above. Empty arrays after this one
    // deletion show that it was not lost on the way.
    delete_object(target);
    EXPECT_EQ(skelmodel_data_array.count, 0);
    EXPECT_EQ(object_data_array.count, 0);
}

// Replacing inside carried chains. Objects: T the target, S the source, the
// rest bystanders; "a>b" makes a carry b. The source goes with its chain and
// the target stays, standing where the source stood; afterwards nothing
// carries the target and no carried field names a freed slot.
TEST_F(ObjectOwnershipTest, ReplacingInsideCarriedChainsKeepsTheTargetAndFreesNoSlotTwice)
{
    // Each link is three characters, with the carrier at index 0 and the carried object at index
    // 2. Survivors lists the letters whose slots must still be in use. Any other object must be
    // gone, together with its instance.
    struct chain_case {
        const char *name;
        std::vector<std::string> links;
        std::string survivors;
        std::vector<std::string> carried_after;  // "a>b", "a>-" for none
    };
    // Where the target sits in the source's chain, the links above it are freed and the target is
    // spared: S>X, X>T removes S and X. Where the source sits in the target's chain, its carrier
    // stays and lets go: T>Y, Y>S leaves Y empty. The looping chain has no end, so the walk along
    // it must notice a repeat, or it would never stop or free a slot twice.
    const std::vector<chain_case> cases = {
        {"the source carries the target", {"S>T"}, "TXYWV", {"T>-"}},
        {"the target is carried further down the source's chain", {"S>X", "X>T"}, "TYWV", {"T>-"}},
        {"the target carries the source", {"T>S"}, "TXYWV", {"T>-"}},
        {"the source is carried further down the target's chain", {"T>Y", "Y>S"}, "TXYWV", {"T>Y", "Y>-"}},
        {"the target carries the source, which carries more", {"T>S", "S>X"}, "TYWV", {"T>-"}},
        {"an other chain carries the target", {"W>V", "V>T"}, "TXYWV", {"W>V", "V>-", "T>-"}},
        {"each keeps its own chain", {"S>X", "T>Y"}, "TYWV", {"T>Y", "Y>-"}},
        {"a looping source chain", {"S>X", "X>S"}, "TYWV", {"T>-"}},
    };
    const std::string names = "TSXYWV";
    for (const chain_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<char, i16> objects;
        for (std::size_t i = 0; i < names.size(); i++) {
            objects[names[i]] = model_object(i32(6000 + 1500 * i));
            ASSERT_GE(objects[names[i]], 0);
        }
        for (const std::string &link : c.links) {
            // Unlinking comes before the assignment for the same reason as with any carried
            // object. For the loop, S and X both leave the cell lists and each ends up as the
            // other's carrier.
            unlink_object_from_cell(objects[link[2]]);
            get_object(objects[link[0]])->carried_object = objects[link[2]];
        }
        const u16 identifier = get_object(objects['T'])->identifier;
        const i16 instance = get_object(objects['T'])->model_instance;
        // Read now, because the source's slot is empty after the replacement.
        const i32 source_x = get_object(objects['S'])->position.x;
        replace_object(objects['T'], objects['S']);

        // No object is created between the replacement and this check, so a freed slot cannot have
        // been reused and a null result reliably means the object went.
        for (char name : names) {
            const bool expected = c.survivors.find(name) != std::string::npos;
            EXPECT_EQ(get_object(objects[name]) != nullptr, expected) << name;
        }
        const object_data *target = get_object(objects['T']);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->identifier, identifier);
        EXPECT_EQ(target->model_instance, instance);
        EXPECT_EQ(target->position.x, source_x);
        EXPECT_EQ(get_skelmodel(instance)->owner, objects['T']);
        for (const std::string &link : c.carried_after)
            EXPECT_EQ(get_object(objects[link[0]])->carried_object, link[2] == '-' ? -1 : objects[link[2]]) << link;
        // Covers every slot, not just the named links, so a dangling carried index is found
        // wherever it is.
        for (i32 i = 0; i < object_data_array.high_index; i++) {
            const object_data *object = get_object(i16(i));
            if (object && object->carried_object >= 0)
                EXPECT_NE(get_object(object->carried_object), nullptr) << "object " << i << " carries a freed slot";
        }
        EXPECT_EQ(check_object_cell_lists(), "");
        // Each object here was made with one instance, so the number of instances must equal the
        // number of survivors. More would be a leak and fewer a survivor that lost its model.
        EXPECT_EQ(skelmodel_data_array.count, i32(c.survivors.size()));

        // Slots are passed in without checking whether they are in use, so some were already
        // emptied by the replacement or by the deletion of their carrier. A second deletion must
        // change nothing, and both counts must still end at exactly 0.
        for (i32 i = 0; i < object_data_array.high_index; i++) delete_object(i16(i));
        EXPECT_EQ(skelmodel_data_array.count, 0);
        EXPECT_EQ(object_data_array.count, 0);
    }
}

TEST_F(ObjectOwnershipTest, FullArraysLeaveNothingBehind)
{
    std::vector<i16> instances;
    // Creates instances until the array refuses another, so the next model-based object has none
    // to take.
    for (i16 i; (i = new_skelmodel(model, nullptr, nullptr, nullptr, nullptr, false)) >= 0;) instances.push_back(i);
    object_creation creation = test_object_creation(-1, 5000, 5000, 0);
    creation.flags = OBJECT_CREATION_MODEL_BASED;
    creation.model_definition = model;
    // The object array has room but the instance array is full. Creation must then undo its own
    // work: no slot stays taken and nothing is linked in the cell (5000 / 512 = 9).
    EXPECT_EQ(new_object(&creation), -1);
    EXPECT_EQ(object_data_array.count, 0);
    EXPECT_EQ(get_first_object_in_cell(5000 / CELL, 5000 / CELL), -1);
    // The clone of a model object then has no instance of its own.
    delete_skelmodel(instances.back());
    // The source takes the one instance just freed, which fills the array again. Cloning differs
    // from creation here: the clone is still made, only without a model instance.
    i16 source = new_object(&creation);
    ASSERT_GE(source, 0);
    i16 clone = clone_object(source);
    ASSERT_GE(clone, 0);
    EXPECT_EQ(get_object(clone)->model_instance, -1);
    for (i16 i : instances) delete_skelmodel(i);

    // Plain objects need no instance, so this fills the object array alone. Creation and cloning
    // must then both report -1.
    creation = test_object_creation(-1, 5000, 5000, 0);
    while (object_data_array.count < MAXIMUM_OBJECTS) ASSERT_GE(new_object(&creation), 0);
    EXPECT_EQ(new_object(&creation), -1);
    EXPECT_EQ(clone_object(0), -1);
}

// (type, flags, amount, chance) against the "armour" definition: modifiers
// m0 256, m1 128, m2 64, m3 512, m4 0, m5 1, m7 32, m8 7; threshold 5; vitality 100.
TEST_F(ObjectsTest, DamageThroughTheModifiers)
{
    // The last three fields are what damage_object must report or use: its output flags, the
    // vitality taken and the number of random draws.
    struct damage_case {
        u16 type, flags;
        i32 amount;
        u16 chance;
        bool dies;
        u32 out_flags;
        i32 dealt;
        i32 draws;
    };
    // The amount is scaled by modifier / 256: type 0 gives 40 * 64 / 256 = 10 and type 10 gives
    // 400 * 32 / 256 = 50. The result must exceed the threshold, so 5 is resisted and 6 goes
    // through. What is dealt stops at the remaining vitality, 500 becoming 100. 0x40000000 times
    // 256 does not fit in 32 bits, so the scaling has to survive that. In this table the type 3
    // rows make one draw and the others none.
    const damage_case cases[] = {
        {0, 0, 40, 0, false, 0, 10, 0},                                       // m2 64
        {8, 0, 40, 0, false, 0, 80, 0},                                       // m3 512
        {1, 0, 40, 0, false, DAMAGE_OUT_RESISTED, 0, 0},                      // fire m4 0
        {9, 0, 40, 0, false, DAMAGE_OUT_RESISTED, 0, 0},
        {10, 0, 400, 0, false, 0, 50, 0},                                     // m7 32
        {11, 0, 400, 0, false, DAMAGE_OUT_SPECIAL_TYPE | DAMAGE_OUT_RESISTED, 0, 0},
        {3, 0, 40, 0, false, 0, 40, 1},                                       // m0, never resisted at chance 0
        {3, DAMAGE_USES_FLAGGED_MODIFIER, 40, 0, false, 0, 20, 1},            // m1
        {3, 0, 0, 0, false, DAMAGE_OUT_RESISTED, 0, 1},
        {3, 0, 5, 0, false, DAMAGE_OUT_RESISTED, 0, 1},                       // at the threshold
        {3, 0, 6, 0, false, 0, 6, 1},
        {3, 0, 500, 0, true, 0, 100, 1},                                      // clamped by vitality
        {3, 0, 0x40000000, 0, true, 0, 100, 1},                               // no overflow
        {3, DAMAGE_MAY_STUN | DAMAGE_SPECIAL_EFFECT | DAMAGE_FLAG_0x20, 40, 0, false,
            DAMAGE_OUT_STUNS | DAMAGE_OUT_SPECIAL | DAMAGE_OUT_MARKED, 40, 1},
        {0, DAMAGE_LOWERS_SECOND_VITALITY, 400, 0, true, 0, 100, 0},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " flags " << c.flags << " amount " << c.amount);
        i16 object = make_object(world, "armour", 6000, 6000, 0);
        damage_definition damage = {c.type, c.flags, 0, 0, 0, 0, 0, 0};
        // Both outputs start with values no case expects, which proves that they are written even
        // when the damage is resisted.
        u32 out_flags = 0xDEAD;
        i32 dealt = -1;
        u32 before = get_global_random_seed();
        EXPECT_EQ(damage_object(object, &damage, c.amount, c.chance, &out_flags, &dealt), c.dies);
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), c.draws);
        EXPECT_EQ(out_flags, c.out_flags);
        EXPECT_EQ(dealt, c.dealt);
        // The object can still be read after a deadly hit: damage_object reports the death but
        // leaves the deletion to its caller.
        EXPECT_EQ(get_object(object)->vitality, 100 - c.dealt);
        EXPECT_EQ(get_object(object)->second_vitality,
            (c.flags & DAMAGE_LOWERS_SECOND_VITALITY) ? 100 - c.dealt : 100);
        delete_object(object);
    }

    // A chance of 65535 resists all but the one draw of 65535.
    i16 object = make_object(world, "armour", 6000, 6000, 0);
    damage_definition damage = {3, 0, 0, 0, 0, 0, 0, 0};
    i32 resisted = 0;
    for (i32 i = 0; i < 50; i++) {
        u32 out_flags;
        i32 dealt;
        // The amount of 6 is just above the threshold and would deal 6 at chance 0, as in the
        // table, so any resistance seen here comes from the chance alone.
        damage_object(object, &damage, 6, 65535, &out_flags, &dealt);
        resisted += (out_flags & DAMAGE_OUT_RESISTED) != 0;
    }
    EXPECT_EQ(resisted, 50);
    EXPECT_EQ(get_object(object)->vitality, 100);
}

// A collection of two sequences: "walk" of four frames, two ticks a frame,
// key frame 2, loop frame 1, transfer state 2 over 3 ticks; "empty" of none.
test_map animation_map()
{
    // All four frames of "walk" show the same one-pixel picture, so tests tell them apart by frame
    // index and status bits, not by what is drawn.
    test_map map{1, 1};
    map.collection_source = "color 10 20 30\n"
                            "bitmap \"dot\" \"dot.pgm\"\n"
                            "instance origin 0 0 key_point 0 0 bitmap 0\n"
                            "sequence \"walk\" scale 6554 ticks_per_frame 2 key_frame 2 loop_frame 1\n"
                            "  sizes 0x40000 0xFFFF0000 0x80000 transfer_state 2 transfer_period 3\n"
                            "frame 0\nframe 0\nframe 0\nframe 0\n"
                            "sequence \"empty\"\n";
    map.pictures = {{"dot.pgm", "P2\n1 1\n255\n0\n"}};
    return map;
}

class ObjectAnimationTest : public ::testing::Test {
protected:
    // The object is created with the map's collection and no definition, so set_object_sequence
    // has sequences to find.
    void SetUp() override
    {
        ASSERT_TRUE(world.loaded) << world.problem;
        object_creation creation = test_object_creation(-1, 5000, 5000, 0, u16(world.collection));
        object = new_object(&creation);
        ASSERT_GE(object, 0);
    }
    // The status bits of each tick.
    std::vector<u32> run(i32 ticks)
    {
        // One entry for each tick. In the expected lists below, 1 marks a new frame, 2 the key
        // frame, 4 a wrap and 8 the end of a transfer period, added together when they coincide.
        std::vector<u32> statuses;
        for (i32 i = 0; i < ticks; i++) {
            animate_object(object);
            statuses.push_back(get_object(object)->flags & OBJECT_ANIMATION_STATUS);
        }
        return statuses;
    }
    test_world world{animation_map()};
    i16 object = -1;
};

TEST_F(ObjectAnimationTest, SequencesDrawOnlyWhatTheirFlagsAskFor)
{
    const sequence_data *walk = get_collection_sequence(world.collection, 0);
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(walk->frame_count, 4);
    struct draw_case {
        i16 sequence;
        u16 flags;
        i32 draws;
    };
    // Each random flag costs one draw, and the four together cost four. Starting at the loop frame
    // overrides the random frame and saves its draw. The number of draws must not depend on
    // whether the sequence has frames or even exists, or the shared random sequence would shift
    // with the content of a collection.
    const draw_case cases[] = {
        {0, 0, 0},
        {0, SEQUENCE_RANDOM_VIEW, 1},
        {0, SEQUENCE_RANDOM_FRAME, 1},
        {0, SEQUENCE_RANDOM_PHASE, 1},
        {0, SEQUENCE_RANDOM_TRANSFER_PHASE, 1},
        {0, SEQUENCE_RANDOM_VIEW | SEQUENCE_RANDOM_FRAME | SEQUENCE_RANDOM_PHASE | SEQUENCE_RANDOM_TRANSFER_PHASE, 4},
        {0, SEQUENCE_START_AT_LOOP_FRAME | SEQUENCE_RANDOM_FRAME, 0},
        // A sequence with no views or frames still makes its draws; each gives 0.
        {1, SEQUENCE_RANDOM_VIEW | SEQUENCE_RANDOM_FRAME | SEQUENCE_RANDOM_PHASE, 3},
        // A sequence the collection lacks, likewise.
        {7, SEQUENCE_RANDOM_VIEW | SEQUENCE_RANDOM_FRAME | SEQUENCE_RANDOM_TRANSFER_PHASE, 3},
    };
    for (const draw_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sequence " << c.sequence << " flags " << c.flags);
        object_data *o = get_object(object);
        // An object already in the wanted sequence would be left as it is, so an unused value
        // forces a real change. Clearing the transfer state does the same for the transfer,
        // because a held state would be kept.
        o->sequence = 0xFF;
        o->transfer_state = 0;
        u32 before = get_global_random_seed();
        set_object_sequence(object, c.sequence, 256, 0, 0, c.flags);
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), c.draws);
        if (c.sequence == 1) {
            EXPECT_EQ(o->view, 0);
            EXPECT_EQ(o->frame, 0);
        }
        if (c.flags & SEQUENCE_START_AT_LOOP_FRAME) EXPECT_EQ(o->frame, 1);
        EXPECT_EQ((o->flags & OBJECT_HIDDEN) != 0, c.sequence == 7);
    }
    // The same sequence again changes nothing but a restart asks for it.
    set_object_sequence(object, 0, 256, 0, 0, 0);
    u32 before = get_global_random_seed();
    // State 6 is a held one: setting the same sequence again neither draws for it nor replaces it.
    get_object(object)->transfer_state = 6;
    set_object_sequence(object, 0, 256, 0, 0, SEQUENCE_RANDOM_FRAME | SEQUENCE_RANDOM_TRANSFER_PHASE);
    EXPECT_EQ(get_global_random_seed(), before);
    EXPECT_EQ(get_object(object)->transfer_state, 6) << "held states keep their transfer";
    set_object_sequence(object, 0, 256, 0, 0, SEQUENCE_RESTART | SEQUENCE_RANDOM_FRAME);
    EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 1);

    // Extents come from the sequence at the object's scale; -1 hides.
    get_object(object)->scale = 512;
    // A scale of 256 is natural size, so 512 doubles the extents. They are refreshed although the
    // sequence is the same and no restart is asked for.
    set_object_sequence(object, 0, 256, 0, 0, 0);
    EXPECT_EQ(get_object(object)->radius, 2 * walk->radius);
    EXPECT_EQ(get_object(object)->upper_extent, 2 * walk->upper_extent);
    EXPECT_FALSE(get_object(object)->flags & OBJECT_HIDDEN);
    set_object_sequence(object, -1, 256, 0, 0, 0);
    EXPECT_TRUE(get_object(object)->flags & OBJECT_HIDDEN);
    // Setting a valid sequence normally shows an object again. This flag overrides that, so the
    // object stays hidden.
    get_object(object)->flags2 |= OBJECT_STAYS_HIDDEN;
    set_object_sequence(object, 0, 256, 0, 0, 0);
    EXPECT_TRUE(get_object(object)->flags & OBJECT_HIDDEN);
}

TEST_F(ObjectAnimationTest, FramesWrapAtTheLoopFrameAndReportKeyFrames)
{
    set_object_sequence(object, 0, 256, 0, 0, 0);
    EXPECT_EQ(get_object(object)->ticks_per_frame, 2);
    EXPECT_EQ(get_object_animation_duration(object, 0), 4);
    EXPECT_EQ(get_object_animation_duration(object, 1), 0);
    // The sequence's own transfer state would mix bit 8 into the statuses, so it is switched off
    // to leave frame bits only.
    get_object(object)->transfer_state = 0;
    // Frames 1, 2 (key), 3, then a wrap to the loop frame 1, 2 (key) ...
    std::vector<u32> expected = {0, 1, 0, 3, 0, 1, 0, 5, 0, 3};
    // At two ticks a frame every other entry is 0. Ten ticks make five changes, to frames 1, 2, 3,
    // 1 and 2, reported as 1, 3, 1, 5 and 3.
    EXPECT_EQ(run(10), expected);
    EXPECT_EQ(get_object(object)->frame, 2);

    // Backwards: 1, 0, then a wrap to the last frame 3, 2 (key).
    get_object(object)->flags |= OBJECT_PLAYS_BACKWARDS;
    expected = {0, 1, 0, 1, 0, 5, 0, 3};
    // Continues from frame 2. Playing backwards ignores the loop frame: it runs down to 0 and
    // wraps to the last frame, 3.
    EXPECT_EQ(run(8), expected);

    // A rate stretches ticks per frame, held within a byte.
    set_object_sequence(object, 0, 512, 0, 0, SEQUENCE_RESTART);
    // The sequence's 2 ticks are multiplied by rate / 256. 512 gives 4, 32767 gives 65534 / 256,
    // cut to 255, and 1 gives a fraction that is raised to 1, since 0 would stop the frames.
    EXPECT_EQ(get_object(object)->ticks_per_frame, 4);
    set_object_sequence(object, 0, 32767, 0, 0, SEQUENCE_RESTART);
    EXPECT_EQ(get_object(object)->ticks_per_frame, 255);
    set_object_sequence(object, 0, 1, 0, 0, SEQUENCE_RESTART);
    EXPECT_EQ(get_object(object)->ticks_per_frame, 1);

    // Hidden objects do not animate.
    get_object(object)->flags |= OBJECT_HIDDEN;
    u8 frame = get_object(object)->frame;
    run(5);
    EXPECT_EQ(get_object(object)->frame, frame);
}

TEST_F(ObjectAnimationTest, TransferStates)
{
    set_object_sequence(object, 0, 256, 0, 0, 0);
    object_data *o = get_object(object);
    EXPECT_EQ(o->transfer_state, 2) << "the sequence's own";
    EXPECT_EQ(o->transfer_period, 3);
    // With 0 ticks a frame the frames stand still, so every status bit seen from here on comes
    // from the transfer.
    o->ticks_per_frame = 0;  // transfers only

    // Any other state: phases 1..3, then 0 with bit 8, round again.
    o->transfer_phase = 0;
    std::vector<u32> expected = {0, 0, 0, 8, 0, 0, 0, 8};
    // A period of 3 makes a cycle of four ticks, because phase 3 itself is reached before the wrap
    // to 0.
    EXPECT_EQ(run(8), expected);
    // State 6 holds at its period.
    o->transfer_state = 6;
    o->transfer_phase = 0;
    expected = {0, 0, 0, 0, 0};
    EXPECT_EQ(run(5), expected);
    EXPECT_EQ(o->transfer_phase, 3);
    // State 5 turns into 7 with its own period, then repeats like any other.
    o->transfer_state = 5;
    o->transfer_phase = 0;
    expected = {0, 0, 0, 8};
    EXPECT_EQ(run(4), expected);
    EXPECT_EQ(o->transfer_state, 7);
    // The period depends on the object's index and lies between 60 and 123, so objects that enter
    // state 7 together drift apart without a random draw. Index 1, for example, gives 60 + (337 &
    // 63) = 77.
    EXPECT_EQ(o->transfer_period, 60 + ((337 * object) & 63));
    EXPECT_EQ(o->transfer_phase, 0);

    // Periods are held within a byte and never 0.
    o->transfer_state = 0;
    // The fourth and fifth arguments ask for transfer state 3 with a given period, overriding the
    // sequence's own. 256 would wrap to 0 in a byte, so it is held at 255, and 0 is raised to 1.
    set_object_sequence(object, 0, 256, 3, 256, SEQUENCE_RANDOM_TRANSFER_PHASE);
    EXPECT_EQ(o->transfer_period, 255);
    o->transfer_state = 0;
    set_object_sequence(object, 0, 256, 3, 0, SEQUENCE_RANDOM_TRANSFER_PHASE);
    EXPECT_EQ(o->transfer_period, 1);
    EXPECT_EQ(o->transfer_phase, 0);
}

// Key points turn with the facing asked for, scale with the object and mirror
// with its flags; the frame's offsets are forward, lateral and up.
TEST_F(ObjectAnimationTest, KeyPointsScaleMirrorAndTurn)
{
    set_object_sequence(object, 0, 256, 0, 0, 0);
    const sequence_data *walk = get_collection_sequence(world.collection, 0);
    // Points into the loaded collection, so the writes below change the frame for every user of
    // it. That is harmless here because each test loads its own world.
    sequence_frame_data *frame = get_sequence_frame_data(walk, world.collection, 0, 2);
    ASSERT_NE(frame, nullptr);
    frame->key_forward = 100;
    frame->key_lateral = 40;
    frame->key_up = 30;
    struct key_case {
        u16 scale;
        u32 flags;
        angle facing;
        i32 dx, dy, dz;
    };
    // Mirroring comes before turning and acts on one axis each: X negates forward and Y negates
    // lateral. A full circle is 65536, so 16384 is a quarter turn that takes (100, 40) to (-40,
    // 100). The upward offset only follows the scale.
    const key_case cases[] = {
        {256, 0, 0, 100, 40, 30},
        {512, 0, 0, 200, 80, 60},
        {256, OBJECT_MIRRORED_X, 0, -100, 40, 30},
        {256, OBJECT_MIRRORED_Y, 0, 100, -40, 30},
        {256, 0, 16384, -40, 100, 30},
        {256, 0, 32768, -100, -40, 30},
    };
    object_data *o = get_object(object);
    for (const key_case &c : cases) {
        o->scale = c.scale;
        // Only the mirror bits are replaced; the rest of the object's state stays as it was.
        o->flags = (o->flags & ~(OBJECT_MIRRORED_X | OBJECT_MIRRORED_Y)) | c.flags;
        world_point3d point;
        get_object_key_point(object, 0, 2, c.facing, &point);
        EXPECT_EQ(point.x - o->position.x, c.dx) << c.scale << " " << c.flags << " " << c.facing;
        EXPECT_EQ(point.y - o->position.y, c.dy);
        EXPECT_EQ(point.z - o->position.z, c.dz);
    }
    // -1 takes the current sequence and frame; another frame has its own point.
    o->scale = 256;
    o->flags &= ~(OBJECT_MIRRORED_X | OBJECT_MIRRORED_Y);
    o->frame = 2;
    world_point3d point;
    get_object_key_point(object, -1, -1, 0, &point);
    EXPECT_EQ(point.x - o->position.x, 100);
    // Frame 1 was not given the edited key point, so a result of 100 here would mean the object's
    // current frame was ignored.
    o->frame = 1;
    get_object_key_point(object, -1, -1, 0, &point);
    EXPECT_NE(point.x - o->position.x, 100);
}

}  // namespace
