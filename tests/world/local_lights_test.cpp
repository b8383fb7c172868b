// Local lights: their life by state, age and times; staying on until told;
// fading out once; handing a light to the world list; and indices that other
// modules kept after the light went.
#include "world/local_lights.h"
#include "render/local_light_drawing.h"

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "kit/data_kinds.h"
#include "support/module_starts.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"

#include <gtest/gtest.h>

namespace {

kit_tag light_tag(tag subgroup, const std::string &fields)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(fields, 'loli', &bytes, &problem)) << problem;
    return make_kit_tag('loli', std::string("light ") + char(subgroup >> 24) + char(subgroup >> 16) +
                                    char(subgroup >> 8) + char(subgroup), bytes, subgroup);
}

class LocalLightsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;

    void SetUp() override
    {
        test_map map;
        map.packed_tags = {
            light_tag('torc', "fade_in_time 2 on_time 3 fade_out_time 4 radius 1000"),
            light_tag('stay', "fade_in_time 0 on_time -1 fade_out_time 5 radius 70000"),
            light_tag('lamp', "fade_in_time 0 on_time -1 fade_out_time 0 radius 2048 first_color 32767 0 0 "
                              "second_color 32767 0 0"),
        };
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        start_local_lights_once();
        initialize_local_lights_for_new_map();
    }
    void TearDown() override { dispose_local_lights(); }

    static i16 definition(tag subgroup) { return get_definition_index(&local_light_definitions, subgroup); }
    static const local_light *light(i16 index)
    {
        return static_cast<const local_light *>(get_data_array_element(&local_light_data_array, index));
    }
    // The states a light passes through, one per tick, until it is gone.
    static std::vector<i32> life(i16 index, i32 ticks)
    {
        std::vector<i32> out;
        for (i32 t = 0; t < ticks; t++) {
            update_local_lights();
            out.push_back(light(index) ? i32(light(index)->state) : -1);
        }
        return out;
    }
};

TEST_F(LocalLightsTest, LifeRunsThroughTheStatesByTheirTimes)
{
    u32 seed = get_local_random_seed();
    i16 l = new_local_light(definition('torc'));
    ASSERT_NE(l, NONE);
    EXPECT_NE(get_local_random_seed(), seed);  // five phases from local_random
    EXPECT_EQ(light(l)->state, local_light_fading_in);
    // In 2, on 3, out 4, then gone.
    EXPECT_EQ(life(l, 10), (std::vector<i32>{0, 1, 1, 1, 2, 2, 2, 2, -1, -1}));
    EXPECT_EQ(local_light_data_array.count, 0);
}

TEST_F(LocalLightsTest, NegativeOnTimeStaysOnUntilFadedAndFadingTwiceDoesNotRestart)
{
    i16 l = new_local_light(definition('stay'));
    ASSERT_NE(l, NONE);
    EXPECT_EQ(life(l, 200).back(), i32(local_light_on));
    fade_out_local_light(l);
    EXPECT_EQ(life(l, 3), (std::vector<i32>{2, 2, 2}));
    fade_out_local_light(l);  // age stays 3
    EXPECT_EQ(life(l, 3), (std::vector<i32>{2, -1, -1}));
}

TEST_F(LocalLightsTest, HandedToTheWorldListToFinishFading)
{
    i16 a = new_local_light(definition('stay')), b = new_local_light(definition('stay'));
    add_local_light_to_world(a);
    release_local_light_to_world(b);
    EXPECT_EQ(get_first_world_local_light(), b);
    EXPECT_EQ(light(b)->next, a);
    EXPECT_EQ(light(b)->state, local_light_fading_out);
    EXPECT_TRUE(light(b)->flags & LOCAL_LIGHT_IN_WORLD);
    life(b, 5);
    EXPECT_EQ(light(b), nullptr);
    EXPECT_EQ(get_first_world_local_light(), a);
    EXPECT_EQ(light(a)->previous, NONE);
    remove_local_light(a);
    EXPECT_EQ(get_first_world_local_light(), NONE);
}

TEST_F(LocalLightsTest, StaleIndicesAndMissingDefinitionsAreIgnored)
{
    EXPECT_EQ(new_local_light(NONE), NONE);
    EXPECT_EQ(new_local_light(63), NONE);
    for (i16 stale : {i16(-1), i16(5), i16(1023), i16(30000)}) {
        fade_out_local_light(stale);
        release_local_light_to_world(stale);
        remove_local_light(stale);
        attach_local_light_to_skelmodel(stale, 0, 0);
        EXPECT_EQ(get_next_skelmodel_local_light(stale), NONE);
        EXPECT_EQ(get_local_light_radius(stale), 0);
    }
    EXPECT_EQ(get_first_world_local_light(), NONE);
    // A radius beyond what the reach can hold is capped.
    EXPECT_EQ(get_local_light_radius(new_local_light(definition('stay'))), 32767);
    EXPECT_EQ(get_local_light_radius(new_local_light(definition('torc'))), 1000);
}

}  // namespace

namespace {

// A lamp (reach 4 cells) standing free at the point.
i16 place_lamp(i32 x, i32 y, i32 z)
{
    const i16 index = new_local_light(get_definition_index(&local_light_definitions, 'lamp'));
    EXPECT_GE(index, 0);
    local_light *light = static_cast<local_light *>(get_data_array_element(&local_light_data_array, index));
    light->x = x, light->y = y, light->z = z;
    add_local_light_to_world(index);
    return index;
}

}  // namespace

// A light's weight at a point is how far inside its reach (plus the asked
// radius) the point lies: the strongest come first, the list is cut at the
// maximum, and lights out of reach or points off the map find none.
TEST_F(LocalLightsTest, LightsAtAPointComeStrongestFirst)
{
    const world_point3d point = {8192, 8192, 0};
    // 0, 1, 2 and about 5.9 cells from the point, placed out of order.
    const i16 two = place_lamp(8192 + 1024, 8192, 0);
    const i16 zero = place_lamp(8192, 8192, 0);
    const i16 far = place_lamp(8192 + 3000, 8192, 0);
    const i16 one = place_lamp(8192, 8192 - 512, 0);
    reset_frame_local_lights();
    apply_world_local_lights();

    struct query_case {
        const char *name;
        i32 radius, maximum;
        std::vector<i16> found;
    };
    const query_case cases[] = {
        {"all in reach", 0, 20, {zero, one, two}},
        {"cut at the maximum", 0, 2, {zero, one}},
        {"a wider radius reaches the far one", 1024, 20, {zero, one, two, far}},
        {"no room", 0, 0, {}},
        {"a negative maximum", 0, -3, {}},
        {"at most twenty", 0, 500, {zero, one, two}},
    };
    for (const query_case &c : cases) {
        i16 lights[32];
        const i32 count = find_local_lights_at_point(&point, c.radius, lights, c.maximum);
        EXPECT_EQ(std::vector<i16>(lights, lights + (count > 0 ? count : 0)), c.found) << c.name;
    }
    i16 lights[20];
    const world_point3d off_map = {-10, 8192, 0};
    EXPECT_EQ(find_local_lights_at_point(&off_map, 0, lights, 20), 0);
    // The direction leans from the lights toward the point.
    f32 direction[3] = {0, 0, 0};
    find_local_lights_at_point(&point, 0, lights, 20, direction);
    EXPECT_LT(direction[0], 0.0f);
    EXPECT_GT(direction[1], 0.0f);

    // Each ramp rises from black to the light's colour: red 32767 tops at 127.
    ASSERT_NE(get_applied_local_light(zero), nullptr);
    EXPECT_EQ(get_applied_local_light(zero)->ramp[0], 0u);
    EXPECT_EQ(get_applied_local_light(zero)->ramp[64], 127u);

    // A new frame forgets them until they are applied again.
    reset_frame_local_lights();
    EXPECT_EQ(find_local_lights_at_point(&point, 0, lights, 20), 0);
    EXPECT_EQ(get_applied_local_light(zero), nullptr);
}

// Sixty lights a frame: the rest wait for the next.
TEST_F(LocalLightsTest, AtMostSixtyLightsAreAppliedInAFrame)
{
    std::vector<i16> lamps;
    for (i32 i = 0; i < 61; i++) lamps.push_back(place_lamp(4096 + i, 4096, 0));
    reset_frame_local_lights();
    apply_world_local_lights();
    i32 applied = 0;
    for (i16 lamp : lamps) applied += get_applied_local_light(lamp) != nullptr;
    EXPECT_EQ(applied, MAXIMUM_APPLIED_LOCAL_LIGHTS);
    i16 lights[20];
    const world_point3d point = {4096, 4096, 0};
    EXPECT_EQ(find_local_lights_at_point(&point, 0, lights, 20), 20);
    // Applying one twice in a frame changes nothing.
    apply_local_light(lamps[0], nullptr);
    applied = 0;
    for (i16 lamp : lamps) applied += get_applied_local_light(lamp) != nullptr;
    EXPECT_EQ(applied, MAXIMUM_APPLIED_LOCAL_LIGHTS);
}

// How bright a light is applied follows its state; a light gone dark is not
// applied at all.
TEST_F(LocalLightsTest, AppliedIntensityFollowsTheFade)
{
    struct fade_case {
        const char *name;
        tag definition;
        u16 state;
        i16 age;
        f32 intensity;  // 0: not applied
    };
    const fade_case cases[] = {
        {"halfway in", 'torc', local_light_fading_in, 1, 0.5f},
        {"in at once", 'stay', local_light_fading_in, 0, 1.0f},
        {"on", 'torc', local_light_on, 2, 1.0f},
        {"a quarter out", 'torc', local_light_fading_out, 1, 0.75f},
        {"all out", 'torc', local_light_fading_out, 4, 0.0f},
        {"a fade of no length", 'lamp', local_light_fading_out, 0, 0.0f},
    };
    for (const fade_case &c : cases) {
        const i16 index = new_local_light(definition(c.definition));
        ASSERT_GE(index, 0) << c.name;
        local_light *record = static_cast<local_light *>(get_data_array_element(&local_light_data_array, index));
        record->state = c.state;
        record->age = c.age;
        record->x = record->y = 2048;
        reset_frame_local_lights();
        apply_local_light(index, nullptr);
        const applied_local_light *applied = get_applied_local_light(index);
        if (c.intensity == 0.0f) {
            EXPECT_EQ(applied, nullptr) << c.name;
        } else {
            ASSERT_NE(applied, nullptr) << c.name;
            EXPECT_FLOAT_EQ(applied->intensity, c.intensity) << c.name;
        }
        delete_data_array_element(&local_light_data_array, index);
    }
}
