// Local lights: their life by state, age and times; staying on until told;
// fading out once; handing a light to the world list; and indices that other
// modules kept after the light went.
#include "world/local_lights.h"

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
