#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "render/texture_stacks.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/lightning.h"
#include "world/objects.h"

namespace {

kit_tag fields_tag(tag group, tag subgroup, const std::string &text)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(text, group, &bytes, &problem)) << problem;
    return make_kit_tag(group, tag_to_string(subgroup), bytes, subgroup);
}

class LightningTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    i16 bolt_type = NONE;

    void SetUp() override
    {
        static bool started = false;
        if (!started) {
            initialize_lightning();
            initialize_texture_stacks();
        }
        started = true;
        test_map map;
        map.packed_tags = {
            fields_tag('ligh', 'bolt', "texture_stack_tag 'tful' growth 100 holding_time 3 fading_time 4"),
            fields_tag('ligh', 'nogr', "texture_stack_tag 'tful' growth 0"),
            fields_tag('ligh', 'negr', "texture_stack_tag 'tful' growth -5"),
            fields_tag('ligh', 'notx', "texture_stack_tag 'zzzz' growth 100"),
        };
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        initialize_texture_stacks_for_new_map();
        ASSERT_EQ(initialize_lightning_for_new_map(), 1);
        bolt_type = get_definition_index(&lightning_definitions, 'bolt');
    }
    void TearDown() override
    {
        dispose_lightning();
        dispose_texture_stacks();
        world.reset();
    }
};

TEST_F(LightningTest, DefinitionsNeedAGrowthAndTheirTextureStack)
{
    EXPECT_TRUE(definition_is_ready(&lightning_definitions, bolt_type));
    for (tag refused : {tag('nogr'), tag('negr'), tag('notx')})
        EXPECT_FALSE(definition_is_ready(&lightning_definitions, get_definition_index(&lightning_definitions, refused)))
            << tag_to_string(refused);
}

TEST_F(LightningTest, ABoltGrowsHoldsAndFades)
{
    world_point3d from = {1000, 1000, 0}, to = {1000 + 1000, 1000, 0};
    i16 bolt = new_lightning(bolt_type, NONE, &from, NONE, &to);
    ASSERT_NE(bolt, NONE);
    EXPECT_EQ(get_lightning(bolt)->segment_count, 10);
    EXPECT_EQ(get_lightning(bolt)->length_over_128, 7);
    std::vector<u16> states;
    for (i32 tick = 0; tick < 30; tick++) {
        update_lightning();
        if (!get_lightning(bolt)) break;
        states.push_back(get_lightning_state(bolt));
    }
    // Ten ticks of growth (one per segment), the holding time and one more,
    // then the fading time, and gone the tick after.
    std::vector<u16> expected(10, lightning_growing);
    expected.insert(expected.end(), 4, lightning_holding);
    expected.insert(expected.end(), 5, lightning_fading);
    EXPECT_EQ(states, expected);
}

TEST_F(LightningTest, ZeroLengthTipsAtTheEndAndAGoneTargetFades)
{
    world_point3d point = {3000, 3000, 100};
    i16 still = new_lightning(bolt_type, NONE, &point, NONE, &point);
    ASSERT_NE(still, NONE);
    update_lightning();
    EXPECT_EQ(get_lightning(still)->tip.x, 3000);
    EXPECT_EQ(get_lightning(still)->tip.z, 100);

    object_creation creation = test_object_creation(-1, 6000, 3000, 0);
    i16 target = new_object(&creation);
    ASSERT_NE(target, NONE);
    world_point3d far = {6000, 3000, 0};
    i16 bolt = new_lightning(bolt_type, NONE, &point, target, &far);
    ASSERT_NE(bolt, NONE);
    update_lightning();
    EXPECT_EQ(get_lightning_state(bolt), lightning_growing);
    delete_object(target);
    update_lightning();
    EXPECT_EQ(get_lightning_state(bolt), lightning_fading);
    // The fade starts its age afresh: the bolt stays for the fading time.
    for (i32 tick = 0; tick < 3; tick++) update_lightning();
    EXPECT_NE(get_lightning(bolt), nullptr);
    update_lightning();
    EXPECT_EQ(get_lightning(bolt), nullptr);
}

TEST_F(LightningTest, TheTipFollowsTheCurveAndLongBoltsDoNotOverflow)
{
    // A bolt across most of a large map: grown × 256 and the control draws stay in 64 bits.
    world_point3d from = {0, 0, 0}, to = {60000, 60000, 30000};
    i16 bolt = new_lightning(bolt_type, NONE, &from, NONE, &to);
    ASSERT_NE(bolt, NONE);
    i64 last = -1;
    for (i32 tick = 0; tick < 5; tick++) {
        update_lightning();
        const lightning_data *data = get_lightning(bolt);
        i64 along = i64(data->tip.x) + data->tip.y;
        EXPECT_GE(along, last);  // the tip moves away from the start, never back
        last = along;
    }
    EXPECT_LT(last, 2 * 60000);
    EXPECT_EQ(new_lightning(NONE, NONE, &from, NONE, &to), NONE);
}

}  // namespace
