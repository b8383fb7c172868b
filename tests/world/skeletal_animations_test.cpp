/*
 * Checks with googletest how a model instance picks, advances, blends and ends its animations, and
 * what frame events and bone poses hand to the rest of the game. The fixture tests build a small
 * map and world, find one object and its model instance, request a state with
 * set_skelmodel_animation and step it with animate_skelmodel, one call a tick, comparing returned
 * status bits and instance fields. Separate tests cover the quaternion and line maths, the demo
 * soldier and projectile launches. Definitions, objects and instances are reached by index through
 * global tables, so a new world makes earlier indices and pointers stale.
 */
#include "world/skeletal_animations.h"

#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "kit/data_kinds.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "support/skelmodel_fixture.h"
#include "support/world_fixture.h"
#include "units/projectiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The arm's states, in their order in the set.
enum : i16 { IDLE, WALK, TURN, SWING_ONCE, SWING, MIXED, KEEP, WEIGHTLESS, SHORT_WEIGHTS };
// Its animations.
enum : i16 { IDLE_ANIMATION, WALK_ANIMATION, TURN_ANIMATION, SWING_ANIMATION, STILL_ANIMATION };

// Gives each test a fresh world holding one object with the arm model. Tests that need a second
// clean start call load() again, which replaces the world and refreshes all three indices, so
// pointers fetched earlier must be fetched anew.
class SkeletalAnimationsTest : public ::testing::Test {
protected:
    // Owns the world that the global lookups below depend on; the indices mean something only
    // while it lives.
    std::unique_ptr<test_world> world;
    i16 arm = NONE, object = NONE, instance = NONE;

    // Builds a world from the arm map plus any extra tags, then finds the arm's object and
    // instance. It returns void because the ASSERT macros leave with a plain return, which a
    // function returning a value would not compile with.
    void load(std::vector<kit_tag> extra = {})
    {
        // Destroys the old world before the new one is constructed. Assignment alone would build
        // the new world first, and the two would overlap on the same global tables.
        world.reset();
        world = std::make_unique<test_world>(arm_map(extra), std::vector<test_object_definition>{{"body", ""}});
        ASSERT_TRUE(world->loaded) << world->problem;
        arm = get_definition_index(&skeletal_model_definitions, 'tarm');
        object = arm_object(*world, arm);
        ASSERT_NE(object, NONE);
        // The object owns the link to its model instance, so the index is read from there rather
        // than created here.
        instance = get_object(object)->model_instance;
        ASSERT_NE(get_skelmodel(instance), nullptr);
    }
    void SetUp() override { load(); }
    void TearDown() override { world.reset(); }
    // Looks the instance up on each call instead of keeping a pointer, so it follows whatever
    // world load() built last.
    skelmodel *model() { return get_skelmodel(instance); }

    // Steps the instance the given number of ticks and returns one status per tick, oldest first,
    // so a whole run can be compared in one line.
    std::vector<i32> play(i32 ticks)
    {
        std::vector<i32> statuses;
        for (i32 i = 0; i < ticks; i++) statuses.push_back(animate_skelmodel(instance));
        return statuses;
    }
};

// Idle has three frames. At rate one each tick moves a full frame: 0 to 1, 1 to 2, then past the
// end and back to 0, so the loop repeats every three ticks.
TEST_F(SkeletalAnimationsTest, TimeModeAtThirtyFramesAdvancesOneFramePerTickAndLoops)
{
    set_skelmodel_animation(instance, IDLE, SKELMODEL_RATE_ONE, 0);
    EXPECT_EQ(model()->animation, IDLE_ANIMATION);
    EXPECT_EQ(model()->frame, 0);
    EXPECT_EQ(model()->requested_state, IDLE);
    // The request raises this mark and the next tick lowers it again, as the check after that tick
    // shows.
    EXPECT_EQ(model()->changed, 1u);
    // A fresh instance has no earlier animation to fade from, and -1 marks that no blend is
    // running.
    EXPECT_EQ(model()->blend_time, -1.0f);
    // Frame 1 is a key frame whose event hangs a prop at the hand; frame 2's deletes it.
    EXPECT_EQ(animate_skelmodel(instance), SKELMODEL_STATUS_NEW_FRAME | SKELMODEL_STATUS_KEY_FRAME);
    EXPECT_EQ(model()->changed, 0u);
    // The index is kept so that, after the deleting event, the test can show that the instance
    // itself is gone and not just unlinked from its parent.
    const i16 prop = model()->first_child;
    ASSERT_NE(prop, NONE);
    EXPECT_EQ(get_skelmodel(prop)->parent_bone, 2);
    EXPECT_EQ(get_skelmodel(prop)->definition, get_definition_index(&skeletal_model_definitions, 'tprp'));
    EXPECT_EQ(animate_skelmodel(instance), SKELMODEL_STATUS_NEW_FRAME);
    EXPECT_EQ(model()->first_child, NONE);
    EXPECT_EQ(get_skelmodel(prop), nullptr);
    // Past the last frame: ended, and the requested state starts again.
    EXPECT_EQ(animate_skelmodel(instance), SKELMODEL_STATUS_NEW_FRAME | SKELMODEL_STATUS_ENDED);
    EXPECT_EQ(model()->flags & SKELMODEL_ANIMATION_ENDED, SKELMODEL_ANIMATION_ENDED);
    EXPECT_EQ(model()->animation, IDLE_ANIMATION);
    EXPECT_EQ(model()->frame, 0);
    // The status is a set of bits: new frame 1, key frame 2, ended 4. The second loop thus reads 3
    // (new key frame), 1 (new frame), 5 (new frame and ended), the same as the first.
    EXPECT_EQ(play(3), (std::vector<i32>{3, 1, 5}));
}

// A state played once leaves no requested state behind, so nothing starts when its animation runs
// out.
TEST_F(SkeletalAnimationsTest, AStateOfFlagOncePlaysOneAnimationAndStops)
{
    set_skelmodel_animation(instance, SWING_ONCE, SKELMODEL_RATE_ONE, 0);
    EXPECT_EQ(model()->requested_state, NONE);
    // Swing has four frames. The first two ticks enter key frames 1 and 2 (3, 3), the third enters
    // frame 3 (1), the fourth passes the end (5). With no animation left, later ticks report only
    // ended (4).
    EXPECT_EQ(play(6), (std::vector<i32>{3, 3, 1, 5, 4, 4}));
    EXPECT_EQ(model()->animation, NONE);
    // The finished animation stays as the blend source at its last frame, 3, with full weight, so
    // whatever is requested next has a pose to fade from.
    EXPECT_EQ(model()->blend_from_animation, SWING_ANIMATION);
    EXPECT_EQ(model()->blend_from_frame, 3);
    EXPECT_EQ(model()->blend_weight, 1.0f);
}

// Each row optionally plays a first state for one tick, makes the request under test and compares
// the outcome. An unusable state clears the requested state but leaves the running animation
// alone.
TEST_F(SkeletalAnimationsTest, ChoicesByStateTable)
{
    struct {
        const char *what;
        i16 first;        // played for one tick first (-1: nothing)
        i16 state;
        i16 animation;    // after the request
        i16 requested;
        i32 draws;        // global draws the request makes
    } cases[] = {
        {"fresh start draws once", NONE, IDLE, IDLE_ANIMATION, IDLE, 1},
        {"state out of range stops nothing", NONE, 99, NONE, NONE, 0},
        {"weightless counts as out of range", IDLE, WEIGHTLESS, IDLE_ANIMATION, NONE, 0},
        {"current unfinished animation in the list goes on", IDLE, IDLE, IDLE_ANIMATION, IDLE, 0},
        {"keep keeps the current one", IDLE, KEEP, IDLE_ANIMATION, KEEP, 0},
        {"another state blends over", IDLE, SWING, SWING_ANIMATION, SWING, 1},
    };
    for (const auto &test : cases) {
        // Rebuilds the world for each row, so an animation left by one row cannot count as the
        // current one in the next.
        load();
        if (test.first != NONE) {
            set_skelmodel_animation(instance, test.first, SKELMODEL_RATE_ONE, 0);
            // One tick puts idle at frame 1 of three, so it is under way but unfinished when the
            // second request arrives.
            animate_skelmodel(instance);
        }
        u32 seed = get_global_random_seed();
        i32 draws = 0;
        set_skelmodel_animation(instance, test.state, SKELMODEL_RATE_ONE, 0);
        for (u32 probe = seed; probe != get_global_random_seed() && draws < 4; draws++) {
            set_global_random_seed(probe);
            global_random();
            probe = get_global_random_seed();
        }
        EXPECT_EQ(model()->animation, test.animation) << test.what;
        EXPECT_EQ(model()->requested_state, test.requested) << test.what;
        EXPECT_EQ(draws, test.draws) << test.what;
    }
}

// A visual instance must not touch the global random sequence, which other code shares: one extra
// draw would shift every number drawn after it. Repeated requests and twenty ticks have to leave
// the seed as it was.
TEST_F(SkeletalAnimationsTest, VisualInstancesDrawOnlyLocally)
{
    // The last argument makes the instance visual; the null arguments leave it without the parent
    // object the arm normally has.
    const i16 visual = new_skelmodel(arm, nullptr, nullptr, nullptr, nullptr, true);
    const u32 seed = get_global_random_seed();
    for (i32 i = 0; i < 10; i++) set_skelmodel_animation(visual, MIXED, SKELMODEL_RATE_ONE, 0);
    for (i32 i = 0; i < 20; i++) animate_skelmodel(visual);
    EXPECT_EQ(get_global_random_seed(), seed);
    // Guards against passing for the wrong reason: had no animation been chosen, an unchanged seed
    // would prove nothing.
    EXPECT_NE(get_skelmodel(visual)->animation, NONE);
}

// Follows a blend from the interrupting request, through its fade, to a weight of exactly zero.
TEST_F(SkeletalAnimationsTest, BlendingFadesTheInterruptedPose)
{
    set_skelmodel_animation(instance, IDLE, SKELMODEL_RATE_ONE, 0);
    animate_skelmodel(instance);
    set_skelmodel_animation(instance, SWING, SKELMODEL_RATE_ONE, 0);
    EXPECT_EQ(model()->blend_from_animation, IDLE_ANIMATION);
    // After one tick idle stands at frame 1; the blend takes the frame after it, 2, as the pose to
    // fade out.
    EXPECT_EQ(model()->blend_from_frame, 2);
    EXPECT_EQ(model()->blend_weight, 1.0f);
    // Idle had reached its last frame: its finished time (0) loses to swing's blend-in.
    EXPECT_EQ(model()->blend_time, 0.5f);
    animate_skelmodel(instance);
    // A blend of 0.5 seconds at thirty ticks a second lasts 15 ticks, so one tick removes 1/15 of
    // the weight, leaving about 0.933.
    EXPECT_FLOAT_EQ(model()->blend_weight, 1.0f - 1.0f / 15.0f);
    // Twenty ticks run beyond the 14 that remain of the blend, so the weight has to stop at zero
    // and not go negative.
    play(20);
    EXPECT_EQ(model()->blend_weight, 0.0f);
    // A second request in the same tick keeps the first blend.
    set_skelmodel_animation(instance, IDLE, SKELMODEL_RATE_ONE, 0);
    // Remembers the source picked by the idle request just made; the swing request follows without
    // a tick between them and must not replace it.
    const i16 from = model()->blend_from_animation;
    set_skelmodel_animation(instance, SWING, SKELMODEL_RATE_ONE, 0);
    EXPECT_EQ(model()->blend_from_animation, from);
}

// In these modes time alone does not advance the animation. Walk consumes the distance its owner
// moved since the last tick, turn the change in its facing.
TEST_F(SkeletalAnimationsTest, DistanceAndTurnModesFollowTheOwner)
{
    set_skelmodel_animation(instance, WALK, SKELMODEL_RATE_ONE, 0);
    object_data *owner = get_object(object);
    // A walk frame is (1 × ((256 × (65536 >> 7)) >> 8)) >> 0 = 512 units long.
    struct {
        i32 dx, dy;
        i32 status;
        i16 frame;
        u32 fraction;
    } steps[] = {
        {0, 0, 0, 0, 0},
        {256, 0, 0, 0, 0x8000},
        {0, 256, 3, 1, 0},            // into key frame 1
        {300, 400, 0, 1, (500 << 16) / 512},  // a 500-unit move stays within the frame
        {100, 0, 1, 2, (88 << 16) / 512},     // 12 finish it, 88 go into frame 2
    };
    // The steps run on one instance, so fractions carry over. The fourth move counts as its
    // straight length, sqrt(300² + 400²) = 500, giving fraction 64000; adding the axes would give
    // 700 and overrun the frame. The fifth makes 600, of which 88 remain past 512, giving 11264.
    for (const auto &step : steps) {
        owner->position.x += step.dx;
        owner->position.y += step.dy;
        EXPECT_EQ(animate_skelmodel(instance), step.status) << step.dx << "," << step.dy;
        EXPECT_EQ(model()->frame, step.frame);
        EXPECT_EQ(model()->fraction, step.fraction);
    }

    load();
    set_skelmodel_animation(instance, TURN, SKELMODEL_RATE_ONE, 0);
    // The second load() destroyed the object the old pointer referred to, so the owner is fetched
    // again through the new index.
    owner = get_object(object);
    owner->facing = angle(owner->facing + 4096);
    // The first turn of 4096 stays within frame 0 and reports nothing; the second one, 8192 in
    // total, is enough to enter the next frame.
    EXPECT_EQ(animate_skelmodel(instance), 0);
    owner->facing = angle(owner->facing + 4096);
    EXPECT_EQ(animate_skelmodel(instance), SKELMODEL_STATUS_NEW_FRAME | SKELMODEL_STATUS_KEY_FRAME)
        << "entering a frame whose successor is a key frame";
    EXPECT_EQ(model()->flags & SKELMODEL_KEY_WHILE_TURNING, SKELMODEL_KEY_WHILE_TURNING);
}

// Covers finding the nth key frame, the ticks until the key frame, and looking a state up by name.
TEST_F(SkeletalAnimationsTest, KeyFramesAndKeyTimes)
{
    const i16 set = get_skelmodel_animation_set(arm);
    struct {
        i16 animation;
        i32 n, frame;
    } cases[] = {
        {SWING_ANIMATION, 0, 1}, {SWING_ANIMATION, 1, 2}, {SWING_ANIMATION, 7, 2},
        {TURN_ANIMATION, 0, 2}, {STILL_ANIMATION, 0, 2}, {IDLE_ANIMATION, 0, 1},
    };
    // The count n starts at 0. Swing has key frames 1 and 2, and asking for number 7 gives the
    // last of them instead of failing.
    for (const auto &test : cases) EXPECT_EQ(find_key_frame(set, test.animation, test.n), test.frame);

    // With no animation playing the answer is 0.
    EXPECT_EQ(get_skelmodel_animation_key_time(instance), 0);
    set_skelmodel_animation(instance, IDLE, SKELMODEL_RATE_ONE, 0);
    EXPECT_EQ(get_skelmodel_animation_key_time(instance), 1);
    set_skelmodel_animation_rate(instance, 0x6000);
    // Rate 0x6000 is 24576 of 65536, or 0.375 frame a tick. Frame 1 is 2.67 ticks away, and a key
    // frame counts only once reached, so the result rounds up to 3.
    EXPECT_EQ(get_skelmodel_animation_key_time(instance), 3) << "ceil(65536 / 24576)";
    load();
    set_skelmodel_animation(instance, WALK, SKELMODEL_RATE_ONE, 0);
    EXPECT_EQ(get_skelmodel_animation_key_time(instance), 0) << "not in time mode";
    EXPECT_EQ(find_skeletal_animation_state(instance, "swing once"), SWING_ONCE);
    // Names must match in full; a prefix finds no state.
    EXPECT_EQ(find_skeletal_animation_state(instance, "swing onc"), NONE);
}

TEST_F(SkeletalAnimationsTest, ExtremeRatesAreBoundedPerTick)
{
    // The highest rate asks for almost 65536 frames in one tick of a three-frame animation. The
    // tick must still return, report the end and leave a fraction below one whole frame.
    set_skelmodel_animation(instance, IDLE, 0xFFFFFFFF, 0);
    i32 status = animate_skelmodel(instance);
    EXPECT_NE(status & SKELMODEL_STATUS_ENDED, 0);
    EXPECT_LT(model()->fraction, 0x10000u);
    // The opposite extreme: at rate zero a tick is valid but moves nothing, so the frame stays
    // where it was.
    set_skelmodel_animation_rate(instance, 0);
    const i16 frame = model()->frame;
    EXPECT_EQ(animate_skelmodel(instance) & SKELMODEL_STATUS_NEW_FRAME, 0);
    EXPECT_EQ(model()->frame, frame);
}

// Bone positions are in world space, with the object's place and facing applied; attachment key
// points keep the model's own axes.
TEST_F(SkeletalAnimationsTest, BonePositionsAndKeyPointsComeFromTheTickPose)
{
    // Spine one unit up, hand one forward of it: the hand sits at (1, 0, 1) in
    // the model, 512 world units a unit; facing 0 turns model x to world y.
    world_point3d hand;
    get_skelmodel_bone_position(&hand, instance, 2);
    // The object stands at (1000, 2000, 0). The hand's forward unit lands on y as 512 and its
    // upward unit on z, while x is unchanged.
    EXPECT_EQ(hand.x, 1000);
    EXPECT_EQ(hand.y, 2000 + 512);
    EXPECT_EQ(hand.z, 512);
    world_vector3d key;
    get_skelmodel_attachment_key_point(instance, 2, &key);
    // The same hand without the object's place or facing: forward stays on the first axis, so the
    // result is (512, 0, 512).
    EXPECT_EQ(key.i, 512);
    EXPECT_EQ(key.j, 0);
    EXPECT_EQ(key.k, 512);
    // No bone, and index 40, which is outside the model, both give zero and not a stale value: key
    // still held 512 before the first of these calls.
    get_skelmodel_attachment_key_point(instance, NONE, &key);
    EXPECT_EQ(key.i, 0);
    get_skelmodel_attachment_key_point(instance, 40, &key);
    EXPECT_EQ(key.i, 0);
    world_point3d root;
    // For a bone position, NONE means the model's root, which sits at the object's own place.
    get_skelmodel_bone_position(&root, instance, NONE);
    EXPECT_EQ(root.x, 1000);
    EXPECT_EQ(root.y, 2000);

    // The animation's pose is the same here; the object's scale doubles it.
    set_skelmodel_animation(instance, IDLE, SKELMODEL_RATE_ONE, 0);
    get_object(object)->scale = 512;
    get_skelmodel_bone_position(&hand, instance, 2);
    EXPECT_EQ(hand.y, 2000 + 1024);
    EXPECT_EQ(hand.z, 1024);
}

// A pose is copied only between instances whose models use the same animation set, since animation
// and frame numbers mean nothing in another set.
TEST_F(SkeletalAnimationsTest, CopiedPosesStayWithinOneSet)
{
    // Half rate leaves the instance in the middle of a frame after one tick, so the copied
    // fraction is compared at a value other than zero.
    set_skelmodel_animation(instance, SWING, 0x8000, 0);
    animate_skelmodel(instance);
    const i16 copy = new_skelmodel(arm, nullptr, nullptr, nullptr, nullptr, false);
    copy_skelmodel_animation_state(copy, instance);
    EXPECT_EQ(get_skelmodel(copy)->animation, SWING_ANIMATION);
    EXPECT_EQ(get_skelmodel(copy)->fraction, model()->fraction);
    EXPECT_EQ(get_skelmodel(copy)->rate, 0x8000u);
    const i16 prop = new_skelmodel(get_definition_index(&skeletal_model_definitions, 'tprp'), nullptr, nullptr, nullptr,
        nullptr, false);
    copy_skelmodel_animation_state(prop, instance);
    // The prop's model uses another set, so the copy leaves it without an animation, and ticking
    // it reports only ended.
    EXPECT_EQ(get_skelmodel(prop)->animation, NONE);
    EXPECT_EQ(animate_skelmodel(prop), SKELMODEL_STATUS_ENDED);
}

TEST(SkeletalAnimationMaths, SlerpCases)
{
    const f32 identity[4] = {0, 0, 0, 1}, flipped[4] = {0, 0, 0, -1};
    // Quaternions are stored x, y, z, w. This one is a 90 degree turn about z: the sine and cosine
    // of half the angle, 45 degrees, are both sqrt(0.5).
    const f32 quarter[4] = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
    f32 out[4];
    slerp_quaternion(out, quarter, quarter, 0.3f);
    EXPECT_EQ(std::memcmp(out, quarter, sizeof(out)), 0) << "identical quaternions give the second exactly";
    // A quaternion and its negation stand for the same rotation, so halfway between them must be
    // that rotation, not the zero that plain averaging gives.
    slerp_quaternion(out, identity, flipped, 0.5f);
    EXPECT_FLOAT_EQ(out[3], 1.0f) << "opposite quaternions take the short way";
    slerp_quaternion(out, identity, quarter, 0.5f);
    // Halfway to a 90 degree turn is 45 degrees, whose half angle is pi / 8.
    EXPECT_NEAR(out[2], std::sin(3.14159265f / 8), 1e-6);
    EXPECT_NEAR(out[3], std::cos(3.14159265f / 8), 1e-6);
    slerp_quaternion(out, identity, quarter, 1.0f);
    EXPECT_EQ(std::memcmp(out, quarter, sizeof(out)), 0);

    f32 c1[3], c2[3], s, t;
    const f32 p1[3] = {0, 0, 0}, d1[3] = {1, 0, 0}, p2[3] = {0, 1, 1}, d2[3] = {0, 0, 1}, zero[3] = {0, 0, 0};
    // The first line is the x axis, the second runs along z through (0, 1, 1). They come closest
    // at (0, 0, 0) and (0, 1, 0), so the second point slides from z = 1 down to 0.
    ASSERT_EQ(closest_points_on_lines(p1, d1, p2, d2, c1, c2, &s, &t), 1);
    EXPECT_FLOAT_EQ(c1[0], 0.0f);
    EXPECT_FLOAT_EQ(c2[2], 0.0f);
    // A line without direction, and then a pair of parallel lines, have no unique closest pair;
    // both return 0.
    EXPECT_EQ(closest_points_on_lines(p1, d1, p2, zero, c1, c2, &s, &t), 0);
    EXPECT_EQ(closest_points_on_lines(p1, d1, p2, d1, c1, c2, &s, &t), 0);
}

// Patches of a built set, in its stored big-endian bytes.
void put16(std::vector<u8> *d, std::size_t at, u16 v) { (*d)[at] = u8(v >> 8), (*d)[at + 1] = u8(v); }
// Writes the highest byte first whatever the host's byte order: 0x00001388 is stored as 00 00 13
// 88.
void put32(std::vector<u8> *d, std::size_t at, u32 v)
{
    for (i32 i = 0; i < 4; i++) (*d)[at + i] = u8(v >> (24 - 8 * i));
}

// Builds one valid set, damages copies of it and loads them. Counts and indices that lead outside
// the data refuse the whole set, while a bad event on a frame is only cleared and the set still
// loads.
TEST_F(SkeletalAnimationsTest, CorruptSetsAreRefused)
{
    const char *const small = "bone \"a\"\nbone \"b\" parent 0\n"
                              "animation \"one\"\nframe event 2 bone 1\nframe\n"
                              "state \"s\"\nentry \"one\" 1\n";
    std::vector<u8> good = animations_tag("good", 'good', small).data;
    // Header 24, two bone bases, two table words, then the animation (84) and its frames (12 + 28 each).
    const std::size_t animation = 24 + 2 * 96 + 8;
    const std::size_t frame0 = animation + 84;
    // With two bones, one animation and two frames the offsets come to 224 for the animation, 308
    // for its first frame and 388 for the state. A change to the small source above moves them,
    // and the patches with them.
    const std::size_t state = frame0 + 2 * 40;
    struct patch {
        const char *what;
        std::size_t at;
        i32 width;
        u32 value;
    } patches[] = {
        {"bone count past the tag", 0, 4, 5000},
        {"animation count past the tag", 4, 4, 9},
        {"state count past the tag", 8, 4, 3},
        {"no frames", animation + 64, 2, 0},
        {"frames past the tag", animation + 64, 2, 60},
        {"list past the tag", state + 64, 2, 40},
        {"list names no animation", state + 72, 2, 1},
    };
    std::vector<kit_tag> tags;
    for (std::size_t i = 0; i < count_of(patches); i++) {
        // Each patch starts from a new copy of the valid bytes, so exactly one field is wrong in
        // each set.
        std::vector<u8> data = good;
        if (patches[i].width == 2) put16(&data, patches[i].at, u16(patches[i].value));
        else put32(&data, patches[i].at, patches[i].value);
        // Adding the index to the tag changes its last character, giving bad0 to bad6; the loading
        // loop below rebuilds the same tags.
        tags.push_back(make_kit_tag('skan', "bad " + std::to_string(i), data, tag('bad0' + i)));
    }
    std::vector<u8> cleared = good;
    put16(&cleared, frame0 + 4, u16(0x2000 | 7));  // kind 2 at bone 7 of 2
    tags.push_back(make_kit_tag('skan', "cleared", cleared, 'clr0'));
    std::vector<u8> unknown = good;
    put16(&unknown, frame0 + 4, u16(0x9800 | 1));  // kind 9, a key frame
    tags.push_back(make_kit_tag('skan', "unknown", unknown, 'unk0'));
    tags.push_back(make_kit_tag('skan', "good", good, 'good'));
    load(tags);
    for (std::size_t i = 0; i < count_of(patches); i++) {
        // Clears the error left by the previous patch, so that a pending error after the load can
        // only come from this one.
        clear_error();
        EXPECT_EQ(load_skeletal_animations(tag('bad0' + i), false), NONE) << patches[i].what;
        EXPECT_NE(get_pending_error_kind(), error_none) << patches[i].what;
    }
    clear_error();
    const i16 good_set = load_skeletal_animations('good', false);
    ASSERT_NE(good_set, NONE);
    // Loading a set that is already loaded returns the same index and makes no second copy.
    EXPECT_EQ(load_skeletal_animations('good', false), good_set);
    // The event word keeps its kind in the top four bits and the bone at the bottom: kind 2 at
    // bone 1 is 0x2001, just as the source asked.
    EXPECT_EQ(skan_get_frame(get_skeletal_animation_set(good_set), 0, 0)->event, 0x2001);
    const skan_set *set = get_skeletal_animation_set(load_skeletal_animations('clr0', false));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(skan_get_frame(set, 0, 0)->event, 0) << "a bone outside the set clears the event";
    set = get_skeletal_animation_set(load_skeletal_animations('unk0', false));
    ASSERT_NE(set, nullptr);
    // The unknown kind clears the whole word, its key-frame bit included, so the frame is no
    // longer a key frame either.
    EXPECT_EQ(skan_get_frame(set, 0, 0)->event, 0);
    EXPECT_EQ(skan_get_frame(set, 0, 0)->event_definition, NONE);
    EXPECT_EQ(load_skeletal_animations('miss', false), NONE);
}

}  // namespace

namespace {

// Reads a demo file from the content folder of the source tree as text. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value; on failure the text may be
// empty and the world check in the test has to catch it.
std::string demo_source(const std::string &path)
{
    std::vector<u8> bytes;
    EXPECT_TRUE(kit_read_whole_file(std::string(KEST_SOURCE_DIR) + "/content/" + path, &bytes)) << path;
    return std::string(bytes.begin(), bytes.end());
}

// The demo soldier plays every one of its 28 states to its end: walking by
// moving the owner, turning by turning it.
TEST(DemoSoldier, PlaysEveryStateToItsEnd)
{
    test_map map;
    map.packed_tags = {model_tag("soldier", 'dsol', demo_source("models/soldier.model")),
        animations_tag("soldier moves", 'dsoa', demo_source("models/soldier.animations"))};
    test_world world(map, {{"body", ""}});
    ASSERT_TRUE(world.loaded) << world.problem;
    const i16 soldier = get_definition_index(&skeletal_model_definitions, 'dsol');
    ASSERT_TRUE(definition_is_ready(&skeletal_model_definitions, soldier));
    ASSERT_EQ(get_skelmodel_block(soldier, 0)->header->bone_count, 8);
    const skan_set *set = get_skeletal_animation_set(get_skelmodel_animation_set(soldier));
    ASSERT_EQ(skan_state_count(set), 28u);
    // The model and the set list their eight bones in the same order, so each model bone must map
    // to the set bone of its own number.
    for (u32 b = 0; b < 8; b++) EXPECT_EQ(get_skelmodel_block(soldier, 0)->bones[b].animation_bone, i16(b));

    for (i16 state = 0; state < 28; state++) {
        // Each state gets its own object, deleted at the end of the round, so no blend or position
        // carries over into the next state.
        const i16 object = arm_object(world, soldier, 4000, 4000);
        ASSERT_NE(object, NONE);
        const i16 instance = get_object(object)->model_instance;
        set_skelmodel_animation(instance, state, SKELMODEL_RATE_ONE, 0);
        ASSERT_NE(get_skelmodel(instance)->animation, NONE) << state;
        i32 ticks = 0, status = 0;
        bool key = false;
        // Runs until the end is reported, at most 600 ticks or 20 seconds, so a state that never
        // ends fails the test instead of hanging it.
        for (; ticks < 600 && !(status & SKELMODEL_STATUS_ENDED); ticks++) {
            // The owner moves and turns on every tick whatever the state's mode, so distance and
            // turn modes advance without the test having to know which one applies.
            get_object(object)->position.x += 48;
            get_object(object)->facing = angle(get_object(object)->facing + 1024);
            status = animate_skelmodel(instance);
            key = key || (status & SKELMODEL_STATUS_KEY_FRAME);
            world_point3d hand;
            get_skelmodel_bone_position(&hand, instance, 5);
            const object_data *owner = get_object(object);
            // The hand must stay within 512 world units of its owner sideways and in height, which
            // catches poses that fly apart.
            ASSERT_LT(std::abs(hand.x - owner->position.x), 512) << state;
            ASSERT_LT(std::abs(hand.z - owner->position.z), 512) << state;
        }
        EXPECT_NE(status & SKELMODEL_STATUS_ENDED, 0) << "state " << state << " never ended";
        const skan_state *record = skan_get_state(set, u32(state));
        // States are recognised as attacks by their name in the set; such a state must have
        // reported a key frame at least once on the way.
        if (std::strstr(record->name, "attack")) EXPECT_TRUE(key) << record->name;
        delete_object(object);
    }
}

}  // namespace

namespace {

// Global because the observer is a plain function pointer with no place for context; it is cleared
// before each part that counts launches.
std::vector<projectile_spec> launched;
// Copies the record, so it can be examined after the launch has returned.
void record_launch(const projectile_spec *spec) { launched.push_back(*spec); }

// A stand-in for the projectile definitions: the launch reads only the
// hand-over mark (u16 at 144) and the model to hand over (u16 at 248).
definition_group fake_projectiles = {"projectile", 'proj', 2, 8, 256, nullptr, nullptr, nullptr, nullptr, nullptr};

// Throws twice from the hand bone. Frame 1 launches the plain projectile, and frame 2 launches one
// whose definition asks for the model held at that bone.
TEST(SkeletalAnimationEvents, ProjectilesLaunchFromTheBoneOfTickPoseOnly)
{
    const std::vector<u8> zeros(256, 0);
    const char *const throwing = "bone \"root\"\nbone \"spine\" parent 0\nbone \"hand\" parent 1\n"
                                 "animation \"throw\" rate 7680 exponent 8\n"
                                 "frame\npose 1 position 0 0 1\npose 2 position 1 0 0\n"
                                 "frame key event 6 bone 2 tag 'tpj0'\npose 1 position 0 0 1\npose 2 position 1 0 0\n"
                                 "frame event 6 bone 2 tag 'tpj1'\npose 1 position 0 0 1\npose 2 position 1 0 0\n"
                                 "state \"throw\"\nentry \"throw\" 1\n";
    // Points the arm model at the throwing set; 6 is the length of the quoted tag being replaced.
    // The added bone has no counterpart among the three bones of that set.
    const std::string thrower = std::string(arm_model).replace(std::string(arm_model).find("'tsan'"), 6, "'tthr'") +
                                "bone \"spare\"\n";
    test_map map = arm_map({model_tag("thrower", 'tthw', thrower), animations_tag("throws", 'tthr', throwing)});
    test_world world(map, {{"body", ""}});
    ASSERT_TRUE(world.loaded) << world.problem;
    // Two loaded definitions, the second handing the held prop over.
    allocate_definitions(&fake_projectiles);
    make_definitions_valid(&fake_projectiles);
    const i16 prop = get_definition_index(&skeletal_model_definitions, 'tprp');
    const i16 plain_index = new_definition(&fake_projectiles, 'tpj0', zeros.data());
    const i16 handing_index = new_definition(&fake_projectiles, 'tpj1', zeros.data());
    // These definitions are filled by hand and no loader runs for them, so the test sets the flags
    // that mark them as usable.
    fake_projectiles.definition_flags[plain_index] |= DEFINITION_LOADED | DEFINITION_READY;
    fake_projectiles.definition_flags[handing_index] |= DEFINITION_LOADED | DEFINITION_READY;
    u8 *handing = static_cast<u8 *>(get_definition(&fake_projectiles, handing_index));
    const u16 mark = 0xFEDC, prop_field = u16(prop);
    // The definition is already in its in-memory form, so both fields are written in the host's
    // byte order, unlike the big-endian patches of stored sets.
    std::memcpy(handing + 144, &mark, 2);
    std::memcpy(handing + 248, &prop_field, 2);

    const i16 model = get_definition_index(&skeletal_model_definitions, 'tthw');
    ASSERT_TRUE(definition_is_ready(&skeletal_model_definitions, model));
    const i16 object = arm_object(world, model);
    get_object(object)->kind = object_kind_unit;
    // The unit's owner number and the instance's colour word are distinctive values that must turn
    // up unchanged in the launch record.
    get_object(object)->owner_index = 7;
    const i16 instance = get_object(object)->model_instance;
    get_skelmodel(instance)->colors.word = 0x12345678;
    const i16 held = new_skelmodel(prop, nullptr, nullptr, nullptr, nullptr, false);
    // The prop hangs at bone 2, the bone named by the throw events, which is how the second launch
    // finds it.
    attach_skelmodel_to_parent(held, instance, 2);

    launched.clear();
    set_stand_in_projectile_observer(record_launch);
    set_skelmodel_animation(instance, 0, SKELMODEL_RATE_ONE, 0);
    // One tick moves from frame 0 into frame 1 and fires its event, so exactly one launch is
    // recorded.
    animate_skelmodel(instance);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].definition, plain_index);
    EXPECT_EQ(launched[0].flags, 0);
    EXPECT_EQ(launched[0].position.x, 1000);
    EXPECT_EQ(launched[0].position.y, 2000 + 512);
    EXPECT_EQ(launched[0].position.z, 512);
    EXPECT_EQ(launched[0].orientation[0], 512) << "height over the flat ground";
    EXPECT_EQ(launched[0].damage_word, 256);
    EXPECT_EQ(launched[0].owner, 7);
    EXPECT_EQ(launched[0].source_projectile, NONE);
    EXPECT_EQ(launched[0].source_object, object);
    EXPECT_EQ(launched[0].target, NONE);
    // The model field is an unsigned 16-bit number, so NONE, -1, is stored there as 65535.
    EXPECT_EQ(launched[0].model, u16(NONE));
    EXPECT_EQ(launched[0].color, 0x12345678u);
    // The next frame hands the held prop over; the stand-in takes nothing, so it goes.
    animate_skelmodel(instance);
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[1].flags, PROJECTILE_SPEC_REUSE_MODEL);
    EXPECT_EQ(launched[1].model, u16(held));
    EXPECT_EQ(get_skelmodel(held), nullptr);

    // A visual instance launches nothing.
    launched.clear();
    const i16 visual = new_skelmodel(model, nullptr, nullptr, nullptr, nullptr, true);
    set_skelmodel_animation(visual, 0, SKELMODEL_RATE_ONE, 0);
    // Four ticks run through the three frames and past the end, so both launching frames are
    // entered.
    for (i32 i = 0; i < 4; i++) animate_skelmodel(visual);
    EXPECT_TRUE(launched.empty());
    // The observer and the definition group are global and outlive the test, so both are put back
    // for whatever runs next.
    set_stand_in_projectile_observer(nullptr);
    make_definitions_invalid(&fake_projectiles);
}

}  // namespace
