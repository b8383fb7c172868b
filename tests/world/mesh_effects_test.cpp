// Mesh effects: the ring's heights tick by tick against hand-worked values, on
// ground and media, inverted, the effects that end at once, and settling.
#include "world/mesh_effects.h"

#include "interface/observer.h"
#include "kit/data_kinds.h"
#include "support/module_starts.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"
#include "foundation/strings.h"

#include <gtest/gtest.h>

namespace {

kit_tag effect_tag(tag subgroup, const std::string &fields)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(fields, 'meef', &bytes, &problem)) << problem;
    return make_kit_tag('meef', tag_to_string(subgroup), bytes, subgroup);
}

test_map effects_map()
{
    test_map map;
    // Amplitude 1024 fading out to radius 2048 at 512 a tick; falloff 256.
    map.packed_tags = {
        effect_tag('ring', "amplitude 1024 radius 2048 falloff 256 speed 512 camera_shake_kind -1"),
        effect_tag('dent', "flags 1 amplitude 1024 radius 2048 falloff 256 speed 512 camera_shake_kind -1"),
        effect_tag('zero', "amplitude 1024 radius 0 falloff 256 speed 512 camera_shake_kind -1"),
        effect_tag('stil', "amplitude 1024 radius 2048 falloff 256 speed 0 camera_shake_kind -1"),
        effect_tag('shak', "amplitude 10 radius 600 falloff 256 speed 512 camera_shake_kind 1"),
        effect_tag('huge', "amplitude 32767 radius 32767 falloff -32768 speed 1 start_distance -32768"
                           " camera_shake_kind -1"),
    };
    return map;
}

const std::vector<test_object_definition> object_definitions = {{"crate", "base_vitality 10\n"}};

class MeshEffectsTest : public ::testing::Test {
protected:
    test_world world{effects_map(), object_definitions};

    void SetUp() override
    {
        ASSERT_TRUE(world.loaded) << world.problem;
        start_mesh_effects_once();
        initialize_mesh_effects_for_new_map();
    }
    void TearDown() override { dispose_mesh_effects(); }

    static i16 definition(tag subgroup) { return get_definition_index(&mesh_effect_definitions, subgroup); }
    static i16 ground(i32 x, i32 y) { return get_mesh_cell(x, y)->height; }
    static i32 live_effects() { return mesh_effect_data_array.count; }
};

// Centre vertex (10, 10). Tick 1 (front 0, amplitude 1024): 1024 at the centre,
// 1024 − 512 beside it, 1024 − 1023 on the diagonal (d = 724), none two cells out.
// Tick 2 (front 512, amplitude 768, from front 0 at 1024): centre 256, beside it
// 768, two cells out 256.
TEST_F(MeshEffectsTest, RingHeightsTickByTick)
{
    ASSERT_GE(new_mesh_effect(definition('ring'), 10 * 512 + 200, 10 * 512 - 200), 0);  // nearest vertex (10, 10)
    update_mesh_effects();
    EXPECT_EQ(ground(10, 10), 1024);
    EXPECT_EQ(ground(11, 10), 512);
    EXPECT_EQ(ground(10, 9), 512);
    EXPECT_EQ(ground(11, 11), 1);
    EXPECT_EQ(ground(12, 10), 0);
    update_mesh_effects();
    EXPECT_EQ(ground(10, 10), 256);
    EXPECT_EQ(ground(11, 10), 768);
    EXPECT_EQ(ground(12, 10), 256);
    EXPECT_EQ(ground(14, 10), 0);
    // Fronts 1024, 1536, 2048, then past the radius: five steps in all.
    for (i32 t = 0; t < 3; t++) update_mesh_effects();
    EXPECT_EQ(live_effects(), 1);
    update_mesh_effects();
    EXPECT_EQ(live_effects(), 0);
}

TEST_F(MeshEffectsTest, InvertedBumpAndMediaSurface)
{
    draw_cells(11, 10, {"~"}, 300);
    ASSERT_GE(new_mesh_effect(definition('dent'), 10 * 512, 10 * 512), 0);
    update_mesh_effects();
    EXPECT_EQ(ground(10, 10), -1024);
    EXPECT_EQ(ground(11, 10), 0);  // the media cell's ground is left
    EXPECT_EQ(get_mesh_cell(11, 10)->media_height, 300 - 512);
}

TEST_F(MeshEffectsTest, EffectsThatEndAtOnce)
{
    // Radius 0 ends on its first update without touching the ground.
    ASSERT_GE(new_mesh_effect(definition('zero'), 5120, 5120), 0);
    update_mesh_effects();
    EXPECT_EQ(live_effects(), 0);
    EXPECT_EQ(ground(10, 10), 0);
    // Speed 0 would never pass its radius: one bump, then the slot is free.
    ASSERT_GE(new_mesh_effect(definition('stil'), 5120, 5120), 0);
    update_mesh_effects();
    EXPECT_EQ(ground(10, 10), 1024);
    EXPECT_EQ(live_effects(), 0);
}

TEST_F(MeshEffectsTest, SlotsDefinitionsAndShake)
{
    EXPECT_EQ(new_mesh_effect(NONE, 0, 0), NONE);
    EXPECT_EQ(new_mesh_effect(31, 0, 0), NONE);
    u32 shakes = get_last_observer_shake()->count;
    EXPECT_GE(new_mesh_effect(definition('shak'), 0, 0), 0);
    EXPECT_EQ(get_last_observer_shake()->count, shakes + 1);
    EXPECT_EQ(get_last_observer_shake()->kind, 1);
    EXPECT_EQ(get_last_observer_shake()->magnitude, -1);
    for (i32 i = 1; i < MAXIMUM_MESH_EFFECTS; i++) EXPECT_GE(new_mesh_effect(definition('ring'), 0, 0), 0);
    EXPECT_EQ(new_mesh_effect(definition('ring'), 0, 0), NONE);
    EXPECT_EQ(get_last_observer_shake()->count, shakes + 1);
}

// Extreme tag values saturate the heights instead of wrapping them.
TEST_F(MeshEffectsTest, ExtremeDefinitionSaturates)
{
    set_cell_height(3, 3, 32000);
    ASSERT_GE(new_mesh_effect(definition('huge'), 3 * 512, 3 * 512), 0);
    update_mesh_effects();
    EXPECT_EQ(ground(3, 3), 32767);
    for (i32 t = 0; t < 40; t++) update_mesh_effects();  // the sanitizers watch the products
}

TEST_F(MeshEffectsTest, RestingObjectsFollowTheGround)
{
    auto make = [&](i32 x, i32 z, i16 kind) {
        object_creation c = test_object_creation(world.object_definition_index("crate"), x, 10 * 512, z);
        c.kind = kind;
        return new_object(&c);
    };
    i16 resting = make(11 * 512, 0, object_kind_projectile);
    i16 flying = make(11 * 512 + 1, 900, object_kind_projectile);
    i16 scenery = make(11 * 512 + 2, 0, object_kind_scenery_other);
    ASSERT_GE(resting, 0);
    ASSERT_GE(flying, 0);
    ASSERT_GE(scenery, 0);
    for (i16 o : {resting, flying, scenery}) get_object(o)->flags &= ~OBJECT_HIDDEN;
    get_object(resting)->flags |= OBJECT_AT_REST;
    get_object(scenery)->flags |= OBJECT_AT_REST;
    get_object(flying)->flags &= ~OBJECT_AT_REST;
    ASSERT_GE(new_mesh_effect(definition('ring'), 10 * 512, 10 * 512), 0);
    update_mesh_effects();
    EXPECT_EQ(get_object(resting)->position.z, mesh_height_at_point(11 * 512, 10 * 512, 1));
    EXPECT_GT(get_object(resting)->position.z, 0);
    EXPECT_EQ(get_object(flying)->position.z, 900);
    EXPECT_EQ(get_object(scenery)->position.z, 0);
}

}  // namespace
