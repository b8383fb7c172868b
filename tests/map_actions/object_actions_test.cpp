// 'obac' on scenery objects and 'obco' on items of a projectile type.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/object_actions.h"
#include "support/map_action_builder.h"
#include "support/projectile_fixture.h"
#include "support/world_fixture.h"
#include "units/projectile_definitions.h"
#include "world/objects.h"

namespace {

// Checks two actions that act on placed objects: one tests and switches their activated bit, the
// other shows hidden items of a given projectile type. object_world builds the map with its
// projectile tags and starts the modules they need; its item() and thing() place objects of the
// single definition here. The tests set the bits by hand, call the action procedure straight on
// scripted_action(n), with n counted in script order, then read the bits back.
const std::vector<test_object_definition> objects = {{"thing", "base_vitality 10\n"}};

struct object_world {
    std::unique_ptr<test_world> world;
    explicit object_world(const std::string &script)
    {
        test_map map;
        map.mesh_lines = script;
        std::string problem;
        // The tags must be packed into the map before test_world loads it, or item() would find no
        // definition for 'arro' or 'gold'.
        EXPECT_TRUE(build_projectile_tags({{'proj', 'arro', "object_tag 'obaa' speed_scale_base 256\n"},
                                              {'proj', 'gold', "object_tag 'obaa' speed_scale_base 256\n"}},
            &map.packed_tags, &problem))
            << problem;
        world = std::make_unique<test_world>(map, objects);
        // Started only for a loaded world; the destructor tests the same condition, so start and
        // stop stay paired.
        if (world->loaded) start_projectile_modules();
    }
    ~object_world()
    {
        if (world->loaded) stop_projectile_modules();
    }
    // A resting item of the projectile type, hidden.
    i16 item(tag kind, i32 x)
    {
        object_creation creation = test_object_creation(world->object_definition_index("thing"), x, 1024, 0);
        creation.kind = object_kind_projectile_item;
        // owner_index holds the projectile type's definition index, which is what ties the item to
        // 'arro' or 'gold'; its object definition is still "thing".
        creation.owner_index = get_definition_index(&projectile_definitions, kind);
        EXPECT_GE(creation.owner_index, 0);
        const i16 object = new_object(&creation);
        get_object(object)->flags |= OBJECT_HIDDEN;
        return object;
    }
    i16 thing(i32 x)
    {
        const object_creation creation = test_object_creation(world->object_definition_index("thing"), x, 2048, 0);
        return new_object(&creation);
    }
};

bool hidden(i16 object) { return get_object(object)->flags & OBJECT_HIDDEN; }
bool activated(i16 object) { return get_object(object)->flags2 & OBJECT_ACTIVATED; }

// The parameter stores identifiers less the scenery bias, so it can only be filled once the
// objects exist. The extra entry must not change any result.
void list_scenery(i16 action, const std::vector<i16> &things)
{
    std::vector<u16> identifiers;
    for (i16 t : things) identifiers.push_back(u16(get_object(t)->identifier - SCENERY_OBJECT_IDENTIFIER_BIAS));
    identifiers.push_back(0x1234);  // names nothing
    map_action_set_parameter(action, 'sobj', parameter_scenery_objects, i32(identifiers.size()), identifiers.data());
}

// The tests come before the switches and drop the objects that fail; one failure makes the result
// 0, yet the survivors are still switched. With 0x3 under 'teac' and 'acde', object 2 is dropped,
// objects 0 and 1 are deactivated and the result is 0. With both tests, object 0 passes 'teac' and
// fails 'tede', so 'acac' has nothing left to activate.
TEST(ObjectActions, obac_tests_and_switches_the_activated_state)
{
    const struct {
        const char *what;
        const char *flags;
        u32 activated_before;  // of three objects
        i32 want;
        u32 activated_after;
    } cases[] = {
        {"no test", "", 0x2, 2, 0x2},
        {"all activated", "param 'teac' 0\n", 0x7, 2, 0x7},
        {"one not activated", "param 'teac' 0\n", 0x3, 0, 0x3},
        {"all deactivated", "param 'tede' 0\n", 0, 2, 0},
        {"activate", "param 'acac' 0\n", 0x1, 2, 0x7},
        {"deactivate", "param 'acde' 0\n", 0x5, 2, 0},
        {"all activated, then deactivated", "param 'teac' 0\nparam 'acde' 0\n", 0x7, 2, 0},
        {"the activated ones of a mixed set", "param 'teac' 0\nparam 'acde' 0\n", 0x3, 0, 0},
        {"both tests drop everything", "param 'teac' 0\nparam 'tede' 0\nparam 'acac' 0\n", 0x1, 0, 0x1},
    };
    std::string script;
    for (const auto &c : cases) script += "action \"a" + std::to_string(script.size()) + "\" 'obac'\n" + c.flags;
    object_world fixture(script);
    ASSERT_TRUE(fixture.world->loaded) << fixture.world->problem;
    const std::vector<i16> things = {fixture.thing(1024), fixture.thing(2048), fixture.thing(3072)};
    i32 n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const i16 action = scripted_action(n++);
        list_scenery(action, things);
        for (i32 i = 0; i < 3; i++) {
            object_data *object = get_object(things[std::size_t(i)]);
            object->flags2 = (c.activated_before >> i) & 1 ? object->flags2 | OBJECT_ACTIVATED : object->flags2 & ~OBJECT_ACTIVATED;
        }
        EXPECT_EQ(object_activation_action(action), c.want);
        u32 after = 0;
        for (i32 i = 0; i < 3; i++) after |= activated(things[std::size_t(i)]) ? 1u << i : 0;
        EXPECT_EQ(after, c.activated_after);
    }
}

TEST(ObjectActions, obco_reveals_items_of_its_type)
{
    object_world fixture("action \"real\" 'obco'\nparam 'type' 7 'arro'\nparam 'real' 0\n"
                         "action \"rera\" 'obco'\nparam 'type' 7 'gold'\nparam 'rera' 0\n"
                         "action \"none\" 'obco'\nparam 'type' 7 'none'\nparam 'rera' 0\n"
                         "action \"untyped\" 'obco'\nparam 'real' 0\n");
    ASSERT_TRUE(fixture.world->loaded) << fixture.world->problem;
    std::vector<i16> arrows;
    // One more than the action handles at a time, so the last stays hidden. Arrow 3 stays hidden
    // too, yet still uses one of the 16 places, or arrow 16 would have been shown.
    for (i32 i = 0; i < 17; i++) arrows.push_back(fixture.item('arro', 512 + 256 * i));
    get_object(arrows[3])->flags2 |= OBJECT_STAYS_HIDDEN;
    const i16 gold[3] = {fixture.item('gold', 1024), fixture.item('gold', 2048), fixture.item('gold', 3072)};
    get_object(gold[0])->flags &= ~OBJECT_HIDDEN;

    EXPECT_EQ(object_control_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    for (i32 i = 0; i < 17; i++) EXPECT_EQ(hidden(arrows[std::size_t(i)]), i == 3 || i == 16) << i;
    for (i16 g : gold) EXPECT_TRUE(g == gold[0] || hidden(g));

    set_global_random_seed(5);
    // Repeats the action's own draw: a 16-bit value times 3, shifted by 16, gives 0 to 2, so 40000
    // gives 120000 >> 16 = 1. The seed is then set back so that the action draws the same value.
    const i32 chosen = i32((u32(global_random()) * 3) >> 16);
    set_global_random_seed(5);
    EXPECT_EQ(object_control_action(scripted_action(1)), MAP_ACTION_SUCCESS);
    // Every item but the chosen one must be hidden, gold[0] included, though it began in view.
    for (i32 i = 0; i < 3; i++) EXPECT_EQ(hidden(gold[i]), i != chosen) << i;

    // Without items the draw is still taken, and the result is 0.
    const u32 before = get_global_random_seed();
    EXPECT_EQ(object_control_action(scripted_action(2)), 0);
    EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 1);
    EXPECT_EQ(object_control_action(scripted_action(3)), 0);

    // A chosen item that stays hidden is not shown.
    for (i16 g : gold) {
        get_object(g)->flags2 |= OBJECT_STAYS_HIDDEN;
        get_object(g)->flags |= OBJECT_HIDDEN;
    }
    EXPECT_EQ(object_control_action(scripted_action(1)), MAP_ACTION_SUCCESS);
    for (i16 g : gold) EXPECT_TRUE(hidden(g));
}

}  // namespace
