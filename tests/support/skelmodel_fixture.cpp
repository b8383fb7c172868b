/*
 * Turns source texts for an arm, a prop and the arm's animations into tags, packs them into a map,
 * and creates objects that use a model from a world loaded with it. The texts refer to each other
 * by subgroup tag: the arm names 'tsan' for its animations, and a key frame of "idle" names
 * 'tprp'. Bone order matters too, since parents, poses and vertices give bones by number, counted
 * from 0 for the root.
 */
#include "support/skelmodel_fixture.h"

#include "kit/data_kinds.h"

#include <gtest/gtest.h>

// A three-bone arm: root, spine one unit up, hand one unit forward of the spine.
const char *const arm_model =
    "animations 'tsan'\n"
    "block \"body\" texture_stack_tag 'tful' default_scale 1.0 extents 100 -10 200 50 0 150 20 -30 250 weight 1\n"
    "bone \"root\"\n"
    "bone \"spine\" parent 0 rest_position 0 0 1\n"
    "bone \"hand\" parent 1 rest_position 1 0 0\n"
    "vertex 0 0 0 0 0 0 1 0 0\n"
    "vertex 1 0 0 0 0 0 1 1 0\n"
    "vertex 2 0 0 0 0 0 1 0 1\n"
    "vertex 2 0.5 0 0 0 0 1 1 1\n"
    "triangle 0 1 2\n"
    "triangle 1 3 2\n"
    "box -600 -600 -600 600 600 600\n"
    "collision_triangle 0 0 0 512 0 0 0 512 0\n";

// The smallest model used here: one bone and one vertex, with no animations line and no triangles.
const char *const prop_model =
    "block \"prop\" extents 10 -5 20 0 0 0 0 0 0 weight 0\n"
    "bone \"grip\"\n"
    "vertex 0 0 0 0 0 0 1 0 0\n";

// The arm's animation set: bones named like the model's.
const char *const arm_animations =
    "bone \"root\"\n"
    "bone \"spine\" parent 0\n"
    "bone \"hand\" parent 1\n"
    "animation \"idle\" rate 7680 exponent 8\n"
    "frame\n"
    "pose 1 position 0 0 1\n"
    "pose 2 position 1 0 0\n"
    "frame key event 2 bone 2 tag 'tprp'\n"
    "pose 1 position 0 0 1\n"
    "pose 2 position 1 0 0\n"
    "frame event 5 bone 2\n"
    "pose 1 position 0 0 1\n"
    "pose 2 position 1 0 0\n"
    "animation \"walk\" flags by_distance exponent 8\n"
    "frame length 65536\n"
    "frame length 65536 key\n"
    "frame length 65536\n"
    "animation \"turn\" flags by_turning\n"
    "frame length 8192\n"
    "frame length 8192\n"
    "frame length 8192 key\n"
    "animation \"swing\" rate 7680 blend_in 0.5 interrupted 0.1 finished 0.2 flags no_reblend\n"
    "frame\n"
    "frame key\n"
    "frame key\n"
    "frame\n"
    "animation \"still\"\n"
    "frame\n"
    "frame\n"
    "frame\n"
    "frame\n"
    "frame\n"
    "state \"idle\"\n"
    "entry \"idle\" 1\n"
    "state \"walk\"\n"
    "entry \"walk\" 1\n"
    "state \"turn\"\n"
    "entry \"turn\" 1\n"
    "state \"swing once\" flags once\n"
    "entry \"swing\" 1\n"
    "state \"swing\"\n"
    "entry \"swing\" 1\n"
    "state \"mixed\"\n"
    "entry \"idle\" 1\n"
    "entry \"swing\" 3\n"
    "state \"keep\" flags keep\n"
    "entry \"idle\" 1\n"
    "entry \"swing\" 1\n"
    "state \"weightless\" total 0\n"
    "entry \"idle\" 1\n"
    "state \"short weights\" total 10\n"
    "entry \"idle\" 1\n";

// The tag starts with empty data that the kit's builder fills in. If the builder refuses the
// source, the test is marked failed with its message, yet a tag is still returned and the caller
// carries on.
kit_tag model_tag(const std::string &name, tag subgroup, const std::string &source)
{
    kit_tag result = make_kit_tag('skmd', name, {}, subgroup);
    std::string problem;
    EXPECT_TRUE(kit_build_model_text(source, &result.data, &problem)) << problem;
    return result;
}

// Works as model_tag does, with the animations builder and the 'skan' group.
kit_tag animations_tag(const std::string &name, tag subgroup, const std::string &source)
{
    kit_tag result = make_kit_tag('skan', name, {}, subgroup);
    std::string problem;
    EXPECT_TRUE(kit_build_animations_text(source, &result.data, &problem)) << problem;
    return result;
}

test_map arm_map(std::vector<kit_tag> extra)
{
    test_map map;
    // These subgroups must stay equal to the ones written inside the source texts, or the arm's
    // references lead nowhere.
    map.packed_tags = {model_tag("arm", 'tarm', arm_model), model_tag("prop", 'tprp', prop_model),
        animations_tag("arm moves", 'tsan', arm_animations)};
    // Extra tags go after the three fixed ones.
    for (kit_tag &t : extra) map.packed_tags.push_back(t);
    return map;
}

// A model-based object of the arm at a point, facing 0, scale 1.
i16 arm_object(const test_world &world, i16 model, i32 x, i32 y)
{
    // The world must have an object definition named "body"; the object is placed at height 0.
    object_creation creation = test_object_creation(world.object_definition_index("body"), x, y, 0);
    // Added to the flags already set by the helper, so those are kept. The model is given as a
    // definition index, not as a tag.
    creation.flags |= OBJECT_CREATION_MODEL_BASED;
    creation.model_definition = model;
    return new_object(&creation);
}

