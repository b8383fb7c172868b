/*
 * Runs lightning bolts through a small test world and checks their whole life: which definitions
 * are accepted, how a bolt grows, holds and fades, what it damages, and what it draws. Both
 * fixtures pack bolt definitions from field text into a map, load it, and prepare texture stacks
 * before lightning. The tests then create bolts between two points and call update_lightning once
 * per tick, reading state back through the bolt's index. The second fixture adds a GL context and
 * a camera, and judges drawing by recorded GL calls and by pixels read back.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "render/frame.h"
#include "render/opengl_state.h"
#include "world/texture_stacks.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/lightning.h"
#include "render/lightning_drawing.h"
#include "world/objects.h"

namespace {

// Parse trouble is reported through EXPECT, which doesn't stop the function, so a tag is still
// returned and the failure message carries the parser's own text. The subgroup serves both as the
// tag's name, in text form, and as its key for later lookups.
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
        // The module start-up runs once per process for this fixture, whereas the new-map and
        // dispose calls run for each test.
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
            // The stack holds one texture: 0 and -1 are fine, 1 is not.
            fields_tag('ligh', 'tex1', "texture_stack_tag 'tful' growth 100 texture 1"),
            fields_tag('ligh', 'sec1', "texture_stack_tag 'tful' growth 100 texture -1 second_texture 1"),
            fields_tag('ligh', 'none', "texture_stack_tag 'tful' growth 100 texture -1 second_texture -1"),
            // Damaging bolts: 4096 = every target within the radius at once.
            fields_tag('ligh', 'hurt', "flags 4 texture_stack_tag 'tful' growth 200 holding_time 1 fading_time 1"
                                       " damage_flags 4096 damage_amount 7 damage_radius 250"),
            fields_tag('ligh', 'slow', "flags 4 texture_stack_tag 'tful' growth 20 holding_time 1 fading_time 1"
                                       " damage_flags 4096 damage_amount 7 damage_radius 250"),
        };
        // Base vitality 100 is the figure the damage test compares against, and all sixteen
        // modifiers are equal so that no damage type is favoured.
        const std::vector<test_object_definition> stones = {{"stone", "base_vitality 100 damage_modifiers"
                                                                      " 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256"}};
        world = std::make_unique<test_world>(map, stones);
        ASSERT_TRUE(world->loaded) << world->problem;
        // Stacks are prepared ahead of lightning because the bolt definitions refer to them by
        // tag.
        initialize_texture_stacks_for_new_map();
        ASSERT_EQ(initialize_lightning_for_new_map(), 1);
        bolt_type = get_definition_index(&lightning_definitions, 'bolt');
    }
    // GoogleTest calls this even when an ASSERT in SetUp fails. The modules are disposed while the
    // world still exists.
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
    // Texture -1 is accepted in both slots, which shows that 'tex1' and 'sec1' below are refused
    // for their index 1 alone.
    EXPECT_TRUE(definition_is_ready(&lightning_definitions, get_definition_index(&lightning_definitions, 'none')));
    // Each definition has a single defect: growth zero, growth negative, an unknown stack, a first
    // texture out of range, and a second one out of range.
    for (tag refused : {tag('nogr'), tag('negr'), tag('notx'), tag('tex1'), tag('sec1')})
        EXPECT_FALSE(definition_is_ready(&lightning_definitions, get_definition_index(&lightning_definitions, refused)))
            << tag_to_string(refused);
}

TEST_F(LightningTest, ABoltGrowsHoldsAndFades)
{
    world_point3d from = {1000, 1000, 0}, to = {1000 + 1000, 1000, 0};
    i16 bolt = new_lightning(bolt_type, NONE, &from, NONE, &to);
    ASSERT_NE(bolt, NONE);
    // Length 1000 at growth 100 gives 10 segments, and 1000 / 128 = 7.8 is cut to 7.
    EXPECT_EQ(get_lightning(bolt)->segment_count, 10);
    EXPECT_EQ(get_lightning(bolt)->length_over_128, 7);
    std::vector<u16> states;
    for (i32 tick = 0; tick < 30; tick++) {
        update_lightning();
        // The lookup gives null once the bolt has ended, so this check must come before the state
        // is asked for.
        if (!get_lightning(bolt)) break;
        states.push_back(get_lightning_state(bolt));
    }
    // Ten ticks of growth (one per segment), the holding time and one more,
    // then the fading time, and gone the tick after.
    std::vector<u16> expected(10, lightning_growing);
    // In all 10 + 4 + 5 = 19 states are recorded. The bolt is missing at the twentieth update,
    // well within the loop's 30.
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
    // The target stands 3000 units away, so growing 100 a tick would take about thirty ticks. Only
    // one has passed when the target is deleted, hence the fade can't come from finished growth.
    i16 bolt = new_lightning(bolt_type, NONE, &point, target, &far);
    ASSERT_NE(bolt, NONE);
    update_lightning();
    EXPECT_EQ(get_lightning_state(bolt), lightning_growing);
    delete_object(target);
    update_lightning();
    EXPECT_EQ(get_lightning_state(bolt), lightning_fading);
    // The fade starts its age afresh: the bolt stays for the fading time.
    for (i32 tick = 0; tick < 3; tick++) update_lightning();
    // The update that noticed the loss and three more all leave the bolt in place; the next one
    // removes it. That is four fading ticks, against five after a natural hold.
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
    // Starting below zero lets the first tip pass even if it has barely left the origin.
    i64 last = -1;
    for (i32 tick = 0; tick < 5; tick++) {
        update_lightning();
        const lightning_data *data = get_lightning(bolt);
        // Both coordinates rise along this bolt, so their sum measures progress; widening to i64
        // first keeps the sum itself from overflowing.
        i64 along = i64(data->tip.x) + data->tip.y;
        EXPECT_GE(along, last);  // the tip moves away from the start, never back
        last = along;
    }
    EXPECT_LT(last, 2 * 60000);
    EXPECT_EQ(new_lightning(NONE, NONE, &from, NONE, &to), NONE);
}

TEST_F(LightningTest, DamagingBoltsHurtWhatTheyGrowOver)
{
    // Makes a fresh full-vitality stone at ground level and returns its object index; the caller
    // deletes it.
    auto stone = [&](i32 x, i32 y) {
        object_creation creation = test_object_creation(world->object_definition_index("stone"), x, y, 0);
        creation.kind = object_kind_scenery_other;
        i16 object = new_object(&creation);
        get_object(object)->flags &= ~OBJECT_HIDDEN;  // shapeless objects start hidden; damage passes them by
        return object;
    };
    struct damage_case {
        tag definition;
        bool hurts;
    };
    // A bolt growing 200 a tick damages every 64 units of its new stretch; one
    // growing 20 never covers 64 in a tick, even where its curve bulges, and so never damages.
    set_global_random_seed(0x1234);
    for (const damage_case &c : {damage_case{'hurt', true}, damage_case{'slow', false}}) {
        // The first two stones lie on the bolt's line, 100 and 300 units from its start. The third
        // is 1500 to the side, far beyond the damage radius of 250.
        i16 near = stone(4100, 5000), far_end = stone(4300, 5000), aside = stone(4200, 6500);
        world_point3d from = {4000, 5000, 0}, to = {4400, 5000, 0};
        i16 bolt = new_lightning(get_definition_index(&lightning_definitions, c.definition), NONE, &from, NONE, &to);
        ASSERT_NE(bolt, NONE);
        // The slow bolt reaches 12 × 20 = 240 units, passing the near stone, so a lack of damage
        // isn't a lack of reach. The fast bolt needs two ticks to grow 400 and is gone before the
        // loop ends, leaving nothing to strike the next case's stones.
        for (i32 tick = 0; tick < 12; tick++) update_lightning();
        // Only the fact of damage is compared, not its amount, since several points of the bolt
        // may strike the same stone.
        EXPECT_EQ(get_object(near)->vitality < 100, c.hurts) << tag_to_string(c.definition);
        EXPECT_EQ(get_object(far_end)->vitality < 100, c.hurts) << tag_to_string(c.definition);
        EXPECT_EQ(get_object(aside)->vitality, 100) << tag_to_string(c.definition);
        for (i16 o : {near, far_end, aside}) delete_object(o);
    }
}

// Bolts on screen: two strands of bands over the stretch grown so far, in
// batches of 16 quads, from the local generator only; none outside the view.
class LightningOnScreen : public gl_test_context {
protected:
    std::unique_ptr<test_world> world;
    i16 bolt_type = NONE;
    render_view view = {};

    void SetUp() override
    {
        // The base class goes first because the GL calls below need a current context; TearDown
        // releases it last for the same reason.
        gl_test_context::SetUp();
        static bool started = false;
        if (!started) {
            initialize_lightning();
            initialize_texture_stacks();
        }
        started = true;
        test_map map;
        map.width_blocks = map.height_blocks = 1;
        map.packed_tags = {fields_tag('ligh', 'draw', "texture_stack_tag 'tful' growth 400 strand_count 2 "
                                                      "holding_time 100 fading_time 4")};
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        initialize_texture_stacks_for_new_map();
        ASSERT_EQ(initialize_lightning_for_new_map(), 1);
        bolt_type = get_definition_index(&lightning_definitions, 'draw');
        // The camera sits 4096 units off the plane z = 0, looking along +z with +x to the right. A
        // bolt starting at x = y = 2048 therefore begins on the view axis and runs rightward.
        view.camera = {2048, 2048, -4096};
        view.forward = {0, 0, 16384};
        view.right = {16384, 0, 0};
        view.up = {0, 16384, 0};
        view.cell_right = view.cell_bottom = 32;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScalef(1.0f / 16, 1.0f / 16, 1.0f / 16);
        glViewport(0, 0, 640, 480);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void TearDown() override
    {
        dispose_lightning();
        dispose_texture_stacks();
        world.reset();
        gl_test_context::TearDown();
    }
    // Draws one frame and returns the vertex count of each glDrawArrays call, in order. A quad
    // takes four vertices, so a full batch of 16 appears as 64. Clearing the record at the end
    // keeps one call's counts out of the next.
    std::vector<i64> drawn_counts()
    {
        start_recording_gl_calls();
        draw_lightning(&view);
        stop_recording_gl_calls();
        std::vector<i64> counts;
        for (const gl_call &call : recorded_gl_calls())
            if (call.name == "glDrawArrays") {
                EXPECT_EQ(call.arguments[0], GL_QUADS);
                counts.push_back(call.arguments[2]);
            }
        clear_recorded_gl_calls();
        return counts;
    }
};

TEST_F(LightningOnScreen, GrownStretchesAreDrawnAsBands)
{
    ASSERT_TRUE(definition_is_ready(&lightning_definitions, bolt_type));
    world_point3d from = {2048, 2048, 0}, to = {2048 + 4000, 2048, 0};
    set_global_random_seed(0x55);
    ASSERT_NE(new_lightning(bolt_type, NONE, &from, NONE, &to), NONE);
    for (i32 tick = 0; tick < 4; tick++) update_lightning();
    // Saved just before drawing, so the comparison afterwards proves that drawing takes nothing
    // from the game's global generator.
    const u32 global = get_global_random_seed();
    // Grown 1600 of 4000: four segments of 400 in each of two strands.
    EXPECT_EQ(drawn_counts(), std::vector<i64>{32});
    EXPECT_EQ(get_global_random_seed(), global);
    // Twelve ticks have now passed and growth ended after ten, at 4000 units. Ten segments in two
    // strands make 20 quads, split into 16 and 4, or 64 and 16 vertices. The holding time of 100
    // keeps the bolt whole.
    for (i32 tick = 0; tick < 8; tick++) update_lightning();
    const u32 grown = get_global_random_seed();
    EXPECT_EQ(drawn_counts(), (std::vector<i64>{64, 16}));
    EXPECT_EQ(get_global_random_seed(), grown);

    // On screen the bolt runs from x = 400 to 556 about row 300 (its curve
    // bends it by at most a quarter of its length): a column across it meets
    // it, one past its end does not.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_lightning(&view);
    glFinish();
    // Counts bright pixels in a strip one pixel wide over rows 250 to 350, centred on the bolt's
    // row 300. The sum of the three colours is compared with 120 before the addition, so each
    // pixel adds 0 or 1.
    auto lit_in_column = [](i32 x) {
        std::vector<u8> column(101 * 4);
        glReadPixels(x, 250, 1, 101, GL_RGBA, GL_UNSIGNED_BYTE, column.data());
        i32 lit = 0;
        for (i32 y = 0; y < 101; y++) lit += column[y * 4] + column[y * 4 + 1] + column[y * 4 + 2] > 120;
        return lit;
    };
    EXPECT_GT(lit_in_column(440), 0);
    EXPECT_GT(lit_in_column(520), 0);
    EXPECT_EQ(lit_in_column(600), 0);

    // Cells out of view draw nothing.
    view.cell_left = 20;
    // At 512 units a cell, the bolt's ends lie in columns 4 and 11, left of the view's new edge at
    // 20.
    EXPECT_TRUE(drawn_counts().empty());
}

}  // namespace
