// 'skan': scripts test, play, stop and pace the animations of skeletal objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/definitions.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/skeletal_animation_action.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "support/map_action_builder.h"
#include "support/skelmodel_fixture.h"
#include "support/world_fixture.h"
#include "world/objects.h"

namespace {

// The arm's states, in their order in its set.
enum : i16 { IDLE, WALK, TURN, SWING_ONCE, SWING };

// One arm object named by action 0's 'subj'; model-based unless asked otherwise.
struct skan_world {
    // Filled in the constructor body because the map text must be assembled first. It is set even
    // when loading fails, so ready() and the failure messages can still read loaded and problem
    // through it.
    std::unique_ptr<test_world> world;
    // Both stay -1 when the constructor returns early, and ready() relies on this to tell a
    // half-built fixture from a usable one.
    i16 object = -1, instance = -1;
    explicit skan_world(const std::string &parameters, bool model_based = true)
    {
        test_map map = arm_map();
        // Assigned rather than appended, so this action is the only one in these lines; the
        // parameter lines follow it directly and therefore attach to it.
        map.mesh_lines = "action \"animate\" 'skan'\n" + parameters;
        world = std::make_unique<test_world>(map, std::vector<test_object_definition>{{"body", ""}});
        if (!world->loaded) return;
        object = arm_object(*world, get_definition_index(&skeletal_model_definitions, 'tarm'));
        if (object < 0) return;
        instance = get_object(object)->model_instance;
        // Done after the instance index has been read, so the model still exists and ready() still
        // passes; only the object's standing as a subject changes.
        if (!model_based) get_object(object)->flags2 &= ~OBJECT_MODEL_BASED;
        const u16 identifier = get_object(object)->identifier;
        // The subject is set here and not in the map text because the object's identifier is known
        // only once it has been placed.
        map_action_set_parameter(scripted_action(0), 'subj', parameter_objects, 1, &identifier);
    }
    // The checks run left to right, so the model lookup is reached only with an instance taken
    // from a placed object.
    bool ready() const { return world->loaded && object >= 0 && get_skelmodel(instance); }
    i32 run() { return execute_map_action(scripted_action(0)); }
    skelmodel *model() const { return get_skelmodel(instance); }
};

TEST(SkanAction, it_plays_stops_and_paces_the_named_state)
{
    {
        SCOPED_TRACE("play a state by name");
        skan_world w("param 'play' 1 \"swing\"\n");
        ASSERT_TRUE(w.ready()) << w.world->problem;
        // Raises both marks beforehand, so the last two expectations show that playing cleared
        // them and not merely that they were never set.
        w.model()->flags |= 0x30;
        EXPECT_EQ(w.run(), MAP_ACTION_SUCCESS);
        EXPECT_EQ(get_skelmodel_requested_state(w.instance), SWING);
        EXPECT_FALSE(skelmodel_animation_ended(w.instance));
        EXPECT_FALSE(skelmodel_key_frame_while_turning(w.instance));
    }
    {
        SCOPED_TRACE("an unknown state leaves the action undone");
        skan_world w("param 'play' 1 \"dance\"\n");
        // A failed ASSERT leaves the whole test, so the blocks after it do not run; a failed
        // EXPECT lets them continue.
        ASSERT_TRUE(w.ready()) << w.world->problem;
        EXPECT_EQ(w.run(), 0);
    }
    {
        SCOPED_TRACE("stop, then a rate");
        skan_world w("param 'stop' 0\nparam 'rate' 5 32768\n");
        ASSERT_TRUE(w.ready()) << w.world->problem;
        // Gives the stop something to act on: the requested state goes from IDLE to -1.
        set_skelmodel_animation(w.instance, IDLE, SKELMODEL_RATE_ONE, 0);
        EXPECT_EQ(w.run(), MAP_ACTION_SUCCESS);
        EXPECT_EQ(get_skelmodel_requested_state(w.instance), -1);  // the animation runs out
        // One run applies both parameters: the stop does not keep the rate from reaching the
        // model.
        EXPECT_EQ(w.model()->rate, 32768u);
    }
    {
        SCOPED_TRACE("an object that is not model-based is no subject");
        skan_world w("param 'play' 1 \"swing\"\n", false);
        ASSERT_TRUE(w.ready()) << w.world->problem;
        EXPECT_EQ(w.run(), 0);
        // Checked besides the result, since a run could report 0 and still have started the
        // animation.
        EXPECT_NE(get_skelmodel_requested_state(w.instance), SWING);
    }
}

TEST(SkanAction, its_tests_hold_the_action_back_until_the_model_matches)
{
    struct test_case {
        const char *what;
        // Each row holds a single test and no 'play' or 'stop', so the result of the run is that
        // test's answer alone.
        std::string parameters;
        bool playing;     // idle started before the run
        u16 marks;        // instance flags 0x10 and 0x20
        i32 expected;
    } cases[] = {
        {"playing, asked playing", "param 'tply' 0\n", true, 0, MAP_ACTION_SUCCESS},
        {"stopped, asked playing", "param 'tply' 0\n", false, 0, 0},
        {"playing, asked stopped", "param 'tstp' 0\n", true, 0, 0},
        {"in the named state", "param 'inst' 1 \"idle\"\n", true, 0, MAP_ACTION_SUCCESS},
        {"in another state", "param 'inst' 1 \"walk\"\n", true, 0, 0},
        {"in a state it has not", "param 'inst' 1 \"dance\"\n", true, 0, 0},
        {"not in the named state, but is", "param 'nist' 1 \"idle\"\n", true, 0, 0},
        {"not in the named state", "param 'nist' 1 \"walk\"\n", true, 0, MAP_ACTION_SUCCESS},
        {"a name longer than the bytes it is compared in", "param 'inst' 1 \"idle and far too long a name "
                                                          "for any state of the arm, past sixty-four bytes\"\n",
            true, 0, 0},
        {"done, asked done", "param 'done' 0\n", true, 0x20, MAP_ACTION_SUCCESS},
        {"running, asked done", "param 'done' 0\n", true, 0, 0},
        {"done, asked not done", "param 'ndon' 0\n", true, 0x20, 0},
        {"key frame passed, asked for it", "param 'akey' 0\n", true, 0x10, MAP_ACTION_SUCCESS},
        {"no key frame, asked for it", "param 'akey' 0\n", true, 0, 0},
        {"key frame passed, asked before it", "param 'bkey' 0\n", true, 0x10, 0},
    };
    for (const test_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each row keeps animation state and flags from leaking into the next.
        skan_world w(c.parameters);
        ASSERT_TRUE(w.ready()) << w.world->problem;
        if (c.playing) set_skelmodel_animation(w.instance, IDLE, SKELMODEL_RATE_ONE, 0);
        // Written after the animation is started, because a start may reset these bits. Both are
        // cleared before the row's marks go in: flags of 0x30 with marks 0x20 become 0 and then
        // 0x20, while other flags are kept.
        w.model()->flags = u16((w.model()->flags & ~0x30) | c.marks);
        EXPECT_EQ(w.run(), c.expected);
    }
}

} // namespace
