/*
 * Exercises the shared pool of bone physics records, which is reached through free functions and
 * holds one set of moving bone slots for each model instance that takes a record. A test places
 * instances in a small world, takes records for them, lets time pass by ageing the pool, then
 * applies a record to get bone transforms or poses the model from it. The instance's pool_record
 * and the record's owner must agree throughout, so the tests look at both sides. Ageing, drawing
 * and taking all depend on the pool's tick, so their order matters.
 */
#include "render/bone_physics.h"

#include "foundation/definitions.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "render/skelmodel_drawing.h"
#include "support/skelmodel_fixture.h"
#include "support/world_fixture.h"
#include "world/objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A chain of `count` bones, each hanging from the one before.
std::string chain_model(i32 count)
{
    // Bone b0 is written outside the loop because it has no parent, so a count of 0 or 1 gives the
    // same one-bone model.
    std::string source = "block \"chain\" default_scale 1.0 extents 10 -5 20 0 0 0 10 0 100 weight 1\n";
    source += "bone \"b0\"\n";
    for (i32 b = 1; b < count; b++)
        source += "bone \"b" + std::to_string(b) + "\" parent " + std::to_string(b - 1) + " rest_position 0 0 1\n";
    source += "vertex 0 0 0 0 0 0 1 0 0\n";
    return source;
}

// Gives each test a freshly initialised pool and its own world holding the arm and two chains, of
// 100 and 99 bones, that lie on either side of the pool's size limit.
class BonePhysicsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    i16 arm = NONE;

    void SetUp() override
    {
        // The pool is global and TearDown resets just the world, so records taken by an earlier
        // test must be cleared here.
        initialize_bone_physics_pool();
        world = std::make_unique<test_world>(arm_map({model_tag("chain", 'tchn', chain_model(100)),
                                                 model_tag("short chain", 'tch9', chain_model(99))}),
            std::vector<test_object_definition>{{"body", ""}});
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a world
        // that did not load.
        ASSERT_TRUE(world->loaded) << world->problem;
        arm = get_definition_index(&skeletal_model_definitions, 'tarm');
        ASSERT_NE(arm, NONE);
    }
    void TearDown() override { world.reset(); }

    i16 instance_at(i16 model, i32 x, i32 y)
    {
        const i16 object = arm_object(*world, model, x, y);
        // ASSERT_GE cannot be used in a function that returns a value, so a failed placement is
        // recorded and NONE is handed back.
        EXPECT_GE(object, 0);
        return object >= 0 ? get_object(object)->model_instance : NONE;
    }
    static void age(i32 ticks)
    {
        for (i32 t = 0; t < ticks; t++) age_bone_physics();
    }
    // Copies the used slots as raw bytes. The copy stays as it was while the record steps on, and
    // comparing two copies is exact to the bit, with no float tolerance.
    static std::vector<u8> slots_of(i16 record)
    {
        const bone_physics_record *r = get_bone_physics_record(record);
        const u8 *bytes = reinterpret_cast<const u8 *>(r->slots);
        return std::vector<u8>(bytes, bytes + sizeof(bone_physics_slot) * r->slot_count);
    }
};

TEST_F(BonePhysicsTest, FortyRecordsServeFortyTakersInATickAndTheFortyFirstWaitsTwoTicks)
{
    std::vector<i16> instances;
    // Lays the takers out eight to a row, 600 apart: number 40 stands at x 1000, y 1000 + 600 * 5
    // = 4000.
    for (i32 i = 0; i < 41; i++) instances.push_back(instance_at(arm, 1000 + 600 * (i % 8), 1000 + 600 * (i / 8)));
    std::vector<i16> records;
    for (i32 i = 0; i < 40; i++) {
        const i16 record = take_bone_physics_record(instances[i]);
        ASSERT_NE(record, NONE) << "taker " << i;
        records.push_back(record);
        EXPECT_EQ(get_skelmodel(instances[i])->pool_record, record);
    }
    // Sorts a copy, because the order of taking is needed below, where records[0] must be the
    // first one given up.
    std::vector<i16> sorted = records;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "two takers share a record";
    EXPECT_EQ(take_bone_physics_record(instances[40]), NONE);

    // One tick later every record is still too young; two ticks later the
    // least recent one (the first taker's) is handed over.
    age(1);
    EXPECT_EQ(take_bone_physics_record(instances[40]), NONE);
    age(1);
    EXPECT_EQ(take_bone_physics_record(instances[40]), records[0]);
    // Handing a record over must also clear the former owner's link, or two instances would claim
    // the same bones.
    EXPECT_EQ(get_skelmodel(instances[0])->pool_record, NONE);
    EXPECT_EQ(get_bone_physics_head(), records[0]);
}

TEST_F(BonePhysicsTest, ARecordRestsNinetyTicksAfterItsLastUseAndCatchesUpFiveStepsWhenDrawn)
{
    // Both instances stand at one place, so their records move alike and b serves as the reference
    // for a.
    const i16 a = instance_at(arm, 5000, 7000), b = instance_at(arm, 5000, 7000);
    const i16 ra = take_bone_physics_record(a), rb = take_bone_physics_record(b);
    ASSERT_NE(ra, NONE);
    ASSERT_NE(rb, NONE);
    const std::vector<u8> fresh = slots_of(ra);

    // With the 90 ticks named in the messages, this ages to 88, the next call to 89, and the ten
    // after that to 99, which covers both sides of the limit.
    age(BONE_PHYSICS_ACTIVE_TICKS - 2);
    const std::vector<u8> moving = slots_of(ra);
    EXPECT_NE(moving, fresh) << "stepped while in use";
    age(1);
    const std::vector<u8> resting = slots_of(ra);
    EXPECT_NE(resting, moving) << "the 89th tick after the last use still steps";
    age(10);
    EXPECT_EQ(slots_of(ra), resting) << "a record left undrawn for 90 ticks rests";
    // The two records must still be equal here, or the comparison after the catch-up would prove
    // nothing.
    EXPECT_EQ(slots_of(rb), slots_of(ra));

    f32 transforms[BONE_PHYSICS_SLOTS][12];
    // The return value is the number of slots written, one more than the arm's three bones.
    ASSERT_EQ(apply_bone_physics(a, transforms, BONE_PHYSICS_SLOTS), 4);
    // Steps b's record by hand as often as the draw should have stepped a's.
    for (i32 n = 0; n < BONE_PHYSICS_CATCH_UP_STEPS; n++) step_bone_physics(rb);
    EXPECT_EQ(slots_of(ra), slots_of(rb)) << "drawing a resting record steps it 5 times";
    EXPECT_EQ(get_bone_physics_record(ra)->last_use, get_bone_physics_tick());
    EXPECT_EQ(get_bone_physics_head(), ra);

    // Drawn again at once: no more catching up.
    const std::vector<u8> caught_up = slots_of(ra);
    // The draw above set last_use to the current tick, so this one finds nothing to catch up.
    apply_bone_physics(a, transforms, BONE_PHYSICS_SLOTS);
    EXPECT_EQ(slots_of(ra), caught_up);

    // The transforms are the slots': rotation scaled, then the position.
    const bone_physics_record *record = get_bone_physics_record(ra);
    for (i32 k = 0; k < record->slot_count; k++)
        for (i32 i = 0; i < 3; i++) {
            // A transform is twelve floats: nine of rotation, row by row, then three of position.
            // Checking the last column of each row is enough to catch a lost scale or swapped rows
            // and columns.
            EXPECT_FLOAT_EQ(transforms[k][3 * i + 2], record->slots[k].rotation[i][2] * record->scale);
            EXPECT_FLOAT_EQ(transforms[k][9 + i], record->slots[k].position[i]);
        }
}

TEST_F(BonePhysicsTest, WithoutWindBonesLeanByTheBodysPositionAlone)
{
    const i16 a = instance_at(arm, 3000, 9000), b = instance_at(arm, 3000, 9000), c = instance_at(arm, 11000, 2500);
    const i16 ra = take_bone_physics_record(a), rb = take_bone_physics_record(b), rc = take_bone_physics_record(c);
    // Sixty ticks without a draw stay below the resting limit, so the records step throughout.
    age(60);
    const bone_physics_slot &spine = get_bone_physics_record(ra)->slots[2];
    f32 swing = 0.0f;
    for (i32 i = 0; i < 3; i++) swing += std::fabs(spine.current_axis[i] - spine.rest_axis[i]);
    EXPECT_GT(swing, 1e-4f) << "the bone stays upright";
    // Leaning must turn the axis without stretching it, so its length stays 1.
    EXPECT_NEAR(std::sqrt(spine.current_axis[0] * spine.current_axis[0] + spine.current_axis[1] * spine.current_axis[1] +
                          spine.current_axis[2] * spine.current_axis[2]),
        1.0f, 1e-5f);
    EXPECT_EQ(slots_of(ra), slots_of(rb)) << "two models at one place lean alike";
    // Compares the axis alone, since whole slots also hold positions and could differ without any
    // difference in lean.
    EXPECT_NE(std::memcmp(get_bone_physics_record(ra)->slots[2].current_axis,
                  get_bone_physics_record(rc)->slots[2].current_axis, sizeof(spine.current_axis)),
        0)
        << "a model elsewhere leans otherwise";
}

TEST_F(BonePhysicsTest, ABlastPushIsTakenOnceAsTheImpulse)
{
    const i16 a = instance_at(arm, 3000, 3000);
    const i16 ra = take_bone_physics_record(a);
    get_skelmodel(a)->blast_push[0] = 1024;
    f32 transforms[BONE_PHYSICS_SLOTS][12];
    apply_bone_physics(a, transforms, BONE_PHYSICS_SLOTS);
    // The push is divided by 512: 1024 becomes 2.0. It is then cleared on the instance, so a
    // second draw cannot apply it again.
    EXPECT_FLOAT_EQ(get_bone_physics_record(ra)->impulse[0], 2.0f);
    EXPECT_EQ(get_skelmodel(a)->blast_push[0], 0);
    age(1);
    // Each tick keeps 0.96 of the impulse, so 2.0 falls to 1.92.
    EXPECT_FLOAT_EQ(get_bone_physics_record(ra)->impulse[0], 2.0f * 0.96f);
}

// A model posed by its record shows the record's bones, not its animation's;
// without the flag, or once its record is gone, it poses from its animation.
TEST_F(BonePhysicsTest, FlaggedModelsArePosedByTheirRecord)
{
    // The second instance never takes a record, so it shows the plain animation pose at the same
    // place.
    const i16 thrown = instance_at(arm, 3000, 3000), still = instance_at(arm, 3000, 3000);
    const i16 record = take_bone_physics_record(thrown);
    ASSERT_NE(record, NONE);
    get_skelmodel(thrown)->flags |= SKELMODEL_BONE_PHYSICS;
    // A push makes the record's pose differ from the animation's at rest.
    get_skelmodel(thrown)->blast_push[0] = 4096;
    f32 ignored[BONE_PHYSICS_SLOTS][12];
    // Called for its side effect of moving the push into the record; the transforms it writes are
    // not used.
    apply_bone_physics(thrown, ignored, BONE_PHYSICS_SLOTS);
    age(20);

    start_skelmodel_frame();
    pose_skelmodel(thrown);
    pose_skelmodel(still);
    const bone_physics_record *r = get_bone_physics_record(record);
    // More than two slots also makes the index of the last bone at least 1, so the later
    // comparison looks at a jointed bone.
    ASSERT_GT(r->slot_count, 2);
    for (i32 k = 0; k < r->slot_count; k++) {
        SCOPED_TRACE(k);
        // Slots run one ahead of bones: slot 0 is asked for as bone -1, slot 1 as bone 0, and so
        // on.
        const f32 *posed = get_skelmodel_bone_transform(thrown, i16(k - 1));
        ASSERT_NE(posed, nullptr);
        for (i32 i = 0; i < 3; i++) {
            for (i32 j = 0; j < 3; j++) EXPECT_FLOAT_EQ(posed[3 * i + j], r->slots[k].rotation[i][j] * r->scale);
            EXPECT_FLOAT_EQ(posed[9 + i], r->slots[k].position[i]);
        }
    }
    // The last slot is slot_count - 1 and its bone one less: with 4 slots, bone 2.
    const i16 last = i16(r->slot_count - 2);
    EXPECT_NE(std::memcmp(get_skelmodel_bone_transform(thrown, last), get_skelmodel_bone_transform(still, last),
                  12 * sizeof(f32)),
        0)
        << "the record's pose is not the animation's";

    // The record gone, the flag alone poses from the animation.
    release_bone_physics_record(record);
    start_skelmodel_frame();
    pose_skelmodel(thrown);
    pose_skelmodel(still);
    ASSERT_NE(get_skelmodel_bone_transform(thrown, last), nullptr);
    EXPECT_EQ(std::memcmp(get_skelmodel_bone_transform(thrown, last), get_skelmodel_bone_transform(still, last),
                  12 * sizeof(f32)),
        0);
}

TEST_F(BonePhysicsTest, ModelsThePoolCannotHoldAreRefused)
{
    const i16 long_chain = get_definition_index(&skeletal_model_definitions, 'tchn');
    const i16 short_chain = get_definition_index(&skeletal_model_definitions, 'tch9');
    // Both chains must have loaded, or a refusal could come from a missing definition and not from
    // the bone count.
    ASSERT_TRUE(definition_is_ready(&skeletal_model_definitions, long_chain));
    ASSERT_TRUE(definition_is_ready(&skeletal_model_definitions, short_chain));
    // A record needs one slot more than the model has bones: 100 bones would need 101, while 99
    // fill exactly 100.
    EXPECT_EQ(take_bone_physics_record(instance_at(long_chain, 2000, 2000)), NONE) << "100 bones";
    const i16 fits = take_bone_physics_record(instance_at(short_chain, 2000, 2000));
    ASSERT_NE(fits, NONE) << "99 bones";
    EXPECT_EQ(get_bone_physics_record(fits)->slot_count, 100);

    // A bone whose parent does not come before it (a definition damaged in
    // memory; the loader keeps parents in order) gets no record either.
    const i16 a = instance_at(arm, 4000, 4000);
    // Edits the loaded definition in place, so the true parent is saved and must be put back
    // before the arm is used again.
    skmd_bone *hand = const_cast<skmd_bone *>(&get_skelmodel_block(arm, 0)->bones[2]);
    const i16 parent = hand->parent;
    // For bone 2 these are itself, an index after it, and one below the -1 that stands for slot 0.
    for (i16 bad : {i16(2), i16(3), i16(-2)}) {
        hand->parent = bad;
        // EXPECT and not ASSERT, so a failure does not leave the test before the parent is
        // restored.
        EXPECT_EQ(take_bone_physics_record(a), NONE) << "parent " << bad;
    }
    hand->parent = parent;
    // The same instance gets a record once the parent is back, which shows that the parent alone
    // caused the refusals.
    EXPECT_NE(take_bone_physics_record(a), NONE);
    EXPECT_EQ(apply_bone_physics(instance_at(arm, 4500, 4000), nullptr, 0), 0) << "an instance without a record";
}

}  // namespace
