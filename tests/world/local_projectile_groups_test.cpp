// Local projectile groups: which definitions make groups, chains that stop and
// unlink together (and never loop), their lights handed to the world, the
// fade-in and ending fractions, followed objects that vanish, the update-only
// pass dropping timed groups, and their particles: emission, pacing, deaths
// and the limits of the arrays.
#include "world/local_projectile_groups.h"

#include "foundation/definitions.h"
#include "kit/data_kinds.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/module_starts.h"
#include "support/skelmodel_fixture.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "render/frame.h"
#include "render/opengl_frame.h"
#include "render/render_maps.h"
#include "world/sprites.h"
#include "foundation/random.h"
#include "support/test_game.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "world/world_internal.h"
#include "world/local_lights.h"
#include "world/markers.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

kit_tag fields_tag(tag group, tag subgroup, const std::string &fields)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(fields, group, &bytes, &problem)) << problem;
    return make_kit_tag(group, std::string("t ") + char(subgroup >> 24) + char(subgroup >> 16) + char(subgroup >> 8) +
                                   char(subgroup), bytes, subgroup);
}

// Flag words of the definitions below.
constexpr u32 SPRITE = LPG_SPRITE;
constexpr u32 CHAIN = SPRITE | LPG_CHAIN;

std::string flags(u32 value) { return "flags " + std::to_string(value) + " "; }

class LocalProjectileGroupsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;

    void SetUp() override
    {
        test_map map = arm_map();
        // Marker 1001 starts its group; 1002 waits (flag 1) for the action.
        map.mesh_lines = "palette type 10 definition_tag 'last'\n"
                         "marker type 10 palette_index 0 identifier 1001 position 1000 1000 50 type_value 40\n"
                         "marker type 10 palette_index 0 identifier 1002 flags 1 position 2000 1000 50\n";
        map.packed_tags.insert(map.packed_tags.end(), {
            make_kit_tag('spri', "puff", plain_sprite_data(), 'puff', 1),
            fields_tag('loli', 'glow', "fade_in_time 0 on_time -1 fade_out_time 5 radius 100"),
            fields_tag('lpgr', 'clas', flags(0) + "appearance_tag 'smok'"),
            fields_tag('lpgr', 'nosp', flags(SPRITE) + "appearance_tag 'none'"),
            fields_tag('lpgr', 'head', flags(CHAIN | LPG_ENDING) +
                    "appearance_tag 'puff' chain_tag 'tail' light_tag 'glow' ending_base 4 height 10"),
            fields_tag('lpgr', 'tail', flags(CHAIN | LPG_ENDING) + "appearance_tag 'puff' chain_tag 'last' ending_base 2"),
            fields_tag('lpgr', 'last', flags(SPRITE) + "appearance_tag 'puff'"),
            fields_tag('phys', 'line', "kind 0"),
            fields_tag('phys', 'bad_', "kind 9"),
            fields_tag('phys', 'gas_', "kind 5 block_flags 2 speed_base 65536 drift_base 1 -2 300 damping 200"),
            fields_tag('phys', 'cyl_', "kind 1 angular_speed_base -7 cylinder_frequency 70000 vertical_acceleration -9"),
            fields_tag('lpgr', 'phok', flags(SPRITE) + "appearance_tag 'puff' physics_tag 'line'"),
            fields_tag('lpgr', 'phba', flags(SPRITE) + "appearance_tag 'puff' physics_tag 'bad_'"),
            fields_tag('lpgr', 'self', flags(CHAIN) + "appearance_tag 'puff' chain_tag 'self'"),
            fields_tag('lpgr', 'cyca', flags(CHAIN) + "appearance_tag 'puff' chain_tag 'cycb'"),
            fields_tag('lpgr', 'cycb', flags(CHAIN) + "appearance_tag 'puff' chain_tag 'cyca'"),
            fields_tag('lpgr', 'time', flags(SPRITE | LPG_TIMED) + "appearance_tag 'puff' active_base 3"),
            fields_tag('lpgr', 'fade', flags(SPRITE | LPG_FADE_IN | LPG_FADE_IN_OPACITY | LPG_FADE_IN_COUNT |
                                            LPG_FADE_IN_SIZE | LPG_FADE_IN_DELAY) +
                    "appearance_tag 'puff' fade_in_base 4 fade_in_delay_base 2 target_count_base 100"),
            fields_tag('lpgr', 'ends', flags(SPRITE | LPG_ENDING | LPG_ENDING_OPACITY | LPG_ENDING_COUNT |
                                            LPG_ENDING_SIZE) +
                    "appearance_tag 'puff' ending_base 4 target_count_base 100"),
            fields_tag('lpgr', 'many', flags(SPRITE) + "appearance_tag 'puff' target_count_base 30000"),
            fields_tag('lpgr', 'aged', flags(SPRITE | LPG_AGE_WITH_LIFE) + "appearance_tag 'puff' target_count_base 3 life_base 2"),
            fields_tag('lpgr', 'agel', flags(SPRITE | LPG_AGE_WITH_LIFE | LPG_DEATH_LOWERS_TARGET) +
                    "appearance_tag 'puff' target_count_base 3 life_base 2"),
            fields_tag('lpgr', 'onea', flags(SPRITE | LPG_ONE_AT_A_TIME | LPG_FADE_IN) +
                    "appearance_tag 'puff' target_count_base 5 fade_in_base 1"),
            fields_tag('lpgr', 'fast', flags(SPRITE | LPG_EVEN_SPREAD) + "appearance_tag 'puff' target_count_base 1 "
                    "speed_base 1073741824"),
            fields_tag('lpgr', 'once', flags(SPRITE | LPG_EVEN_SPREAD | LPG_NOT_ANIMATED) +
                    "appearance_tag 'puff' target_count_base 1 speed_base 98304"),
            fields_tag('lpgr', 'tick', flags(SPRITE | LPG_EVEN_SPREAD | LPG_EACH_TICK) +
                    "appearance_tag 'puff' target_count_base 1 speed_base 98304"),
            model_tag("nest", 'tnes', "block \"nest\" extents 10 -5 20 0 0 0 0 0 0 weight 0\n"
                                      "bone \"grip\" flags 2 attachment_tag 'loop'\nvertex 0 0 0 0 0 0 1 0 0\n"),
            fields_tag('lpgr', 'loop', flags(LPG_SKELMODEL | LPG_NOT_ANIMATED) +
                    "appearance_tag 'tnes' target_count_base 1"),
            fields_tag('lpgr', 'drop', flags(SPRITE | LPG_ENDING | LPG_ENDING_COUNT | LPG_ENDING_DROPS_COUNT) +
                    "appearance_tag 'puff' ending_base 4 target_count_base 100"),
            // Three model particles a cell apart on a circle, fading in over four ticks.
            model_tag("lump", 'tlmp', "block \"lump\" extents 40 -40 80 0 0 0 0 0 0 weight 0\n"
                                      "bone \"root\" flags 0\nvertex 0 0 0 0 0 0 1 0 0\n"),
            fields_tag('lpgr', 'mods', flags(LPG_SKELMODEL | LPG_NOT_ANIMATED | LPG_FADE_IN | LPG_FADE_IN_OPACITY |
                                            LPG_EVEN_SPREAD) +
                    "appearance_tag 'tlmp' target_count_base 3 fade_in_base 4 speed_base 6553600"),
            // Sprite particles fading in, for their tint.
            fields_tag('lpgr', 'tint', flags(SPRITE | LPG_NOT_ANIMATED | LPG_FADE_IN | LPG_FADE_IN_OPACITY |
                                            LPG_FADE_IN_SIZE) +
                    "appearance_tag 'puff' target_count_base 2 fade_in_base 4"),
        });
        world = std::make_unique<test_world>(map, std::vector<test_object_definition>{{"ball", "gravity 0 elasticity 128 base_vitality 100\n"}, {"body", ""}});
        ASSERT_TRUE(world->loaded) << world->problem;
        start_local_lights_once();
        start_local_projectile_groups_once();
        initialize_local_lights_for_new_map();
        initialize_local_projectile_groups_for_new_map();
    }
    void TearDown() override
    {
        dispose_local_projectile_groups();
        dispose_local_lights();
    }

    static i16 definition(tag subgroup)
    {
        return get_definition_index(&local_projectile_group_definitions, subgroup);
    }
    static i16 make(tag subgroup, i16 followed = NONE, u16 identifier = 0)
    {
        local_projectile_group_spec spec = {};
        spec.definition = definition(subgroup);
        spec.point = {1000, 2000, 300};
        spec.followed_object = followed;
        spec.followed_identifier = identifier;
        spec.copied_object = NONE;
        spec.opacity = 0xFFFF;
        return new_local_projectile_group(&spec);
    }
    static const local_projectile_group *group(i16 index) { return get_local_projectile_group(index); }
    static std::vector<i16> chain(i16 index)
    {
        std::vector<i16> out;
        for (; group(index) && out.size() < 20; index = group(index)->next_in_chain) out.push_back(index);
        return out;
    }
};

TEST_F(LocalProjectileGroupsTest, OnlyModelOrSpriteAppearancesMakeGroups)
{
    // A classic collection loads, says so in the log, and makes no group.
    ASSERT_NE(definition('clas'), NONE);
    EXPECT_TRUE(definition_is_ready(&local_projectile_group_definitions, definition('clas')));
    EXPECT_EQ(make('clas'), NONE);
    EXPECT_NE(world->log().find("local_projectile_group 'smok' (core) uses a classic collection"), std::string::npos)
        << world->log();
    // A sprite type that is not there fails the definition.
    EXPECT_FALSE(definition_is_ready(&local_projectile_group_definitions, definition('nosp')));
    EXPECT_EQ(make('nosp'), NONE);

    const i16 g = make('last');
    ASSERT_NE(g, NONE);
    EXPECT_EQ(group(g)->state, lpg_starting);
    EXPECT_EQ(group(g)->point.z, 300);
    EXPECT_EQ(group(g)->light, NONE);
    EXPECT_EQ(group(g)->next_in_chain, NONE);
    // Every loaded definition carries the loaded bit.
    const auto *loaded = static_cast<const local_projectile_group_definition *>(
        get_definition(&local_projectile_group_definitions, definition('last')));
    EXPECT_TRUE(loaded->flags & LPG_LOADED);
}

TEST_F(LocalProjectileGroupsTest, PhysicsBlocksSwapByTheirKind)
{
    // A big-endian value at an offset of the block comes out native; another kind stays as stored.
    struct row {
        i16 kind;
        i32 offset, size;
        bool swapped;
    };
    const row rows[] = {
        {0, 40, 4, true},   // linear: acceleration random range
        {1, 6, 2, true},    // cylindrical: angular speed base
        {1, 24, 4, false},  // cylindrical: carried bytes
        {3, 16, 2, true},   // point attractor: height over the terrain
        {5, 28, 2, true},   // explosive gas: damping
        {9, 0, 4, false},   // unknown kind: left alone
        {-1, 0, 4, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " @" + std::to_string(r.offset));
        local_physics_definition definition = {};
        definition.kind = r.kind;
        definition.block[r.offset] = 0x01;
        definition.block[r.offset + r.size - 1] = 0x02;
        EXPECT_EQ(byte_swap_local_physics(nullptr, 0, NONE, &definition), 1);
        EXPECT_EQ(definition.block[r.offset], r.swapped ? 0x02 : 0x01);
        EXPECT_EQ(definition.block[r.offset + r.size - 1], r.swapped ? 0x01 : 0x02);
    }
    // The kit names each kind's fields; they arrive in host order.
    const auto *gas = static_cast<const local_physics_definition *>(
        get_definition(&local_physics_definitions, get_definition_index(&local_physics_definitions, 'gas_')));
    const auto *cylinder = static_cast<const local_physics_definition *>(
        get_definition(&local_physics_definitions, get_definition_index(&local_physics_definitions, 'cyl_')));
    ASSERT_TRUE(gas && cylinder);
    auto block_i32 = [](const local_physics_definition *d, i32 at) {
        i32 v;
        std::memcpy(&v, d->block + at, 4);
        return v;
    };
    auto block_i16 = [](const local_physics_definition *d, i32 at) {
        i16 v;
        std::memcpy(&v, d->block + at, 2);
        return v;
    };
    EXPECT_EQ(block_i32(gas, 0), 2);
    EXPECT_EQ(block_i32(gas, 4), 65536);
    EXPECT_EQ(block_i32(gas, 16), 1);
    EXPECT_EQ(block_i32(gas, 20), -2);
    EXPECT_EQ(block_i32(gas, 24), 300);
    EXPECT_EQ(block_i16(gas, 28), 200);
    EXPECT_EQ(block_i16(cylinder, 6), -7);
    EXPECT_EQ(block_i32(cylinder, 12), 70000);
    EXPECT_EQ(block_i32(cylinder, 20), -9);
    // A group naming physics of an unknown kind moves as one without physics.
    const auto *good = static_cast<const local_projectile_group_definition *>(
        get_definition(&local_projectile_group_definitions, definition('phok')));
    const auto *bad = static_cast<const local_projectile_group_definition *>(
        get_definition(&local_projectile_group_definitions, definition('phba')));
    EXPECT_EQ(good->physics_index, get_definition_index(&local_physics_definitions, 'line'));
    EXPECT_NE(good->physics_index, NONE);
    EXPECT_EQ(bad->physics_index, NONE);
    EXPECT_NE(make('phba'), NONE);
}

TEST_F(LocalProjectileGroupsTest, ChainsStopTogetherAndRelinkWhenOneGoes)
{
    const i16 head = make('head');
    ASSERT_NE(head, NONE);
    const std::vector<i16> links = chain(head);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(group(links[1])->previous_in_chain, head);
    EXPECT_EQ(group(head)->point.z, 310);  // raised by the definition's height
    const i16 light = group(head)->light;
    ASSERT_NE(light, NONE);

    // Deleting the middle one links its neighbours.
    delete_local_projectile_group(links[1]);
    EXPECT_EQ(chain(head), (std::vector<i16>{head, links[2]}));
    EXPECT_EQ(group(links[2])->previous_in_chain, head);

    // Stopping the head stops what is behind it and hands its light, fading, to the world.
    stop_local_projectile_group(head);
    EXPECT_EQ(group(head)->state, lpg_ending);
    EXPECT_EQ(group(links[2])->state, lpg_ending);
    EXPECT_EQ(group(head)->light, NONE);
    EXPECT_EQ(get_first_world_local_light(), light);

    // Opacity is set down the chain; indices that are gone are ignored.
    set_local_projectile_group_opacity(head, 1234);
    EXPECT_EQ(group(links[2])->opacity, 1234);
    for (i16 stale : {links[1], i16(-1), i16(5000)}) {
        stop_local_projectile_group(stale);
        delete_local_projectile_group(stale);
        set_local_projectile_group_opacity(stale, 1);
        set_local_projectile_group_target_count(stale, 1);
    }
    EXPECT_EQ(local_projectile_group_data_array.count, 2);
}

TEST_F(LocalProjectileGroupsTest, AChainStopsAtADefinitionAlreadyInIt)
{
    const i16 self = make('self');
    ASSERT_NE(self, NONE);
    EXPECT_EQ(chain(self).size(), 1u);
    const i16 cycle = make('cyca');
    EXPECT_EQ(chain(cycle).size(), 2u);
    EXPECT_EQ(local_projectile_group_data_array.count, 3);
}

TEST_F(LocalProjectileGroupsTest, FadeInAndEndingScaleByTheirFractions)
{
    struct row {
        tag definition;
        bool stop;
        i16 ticks;
        u16 opacity, count, size;
        bool deleted;
    };
    // 'fade': 2 ticks delay then 4 of fade-in; 'ends' and 'drop': 4 ticks of ending.
    const row rows[] = {
        {'fade', false, 1, 0, 0, 0, false},            // within the delay: nothing yet
        {'fade', false, 3, 16383, 25, 64, false},      // 1 of 4 past the delay
        {'fade', false, 5, 49151, 75, 192, false},
        {'ends', true, 1, 49151, 25, 192, false},      // 1 of 4 into the ending
        {'ends', true, 3, 16383, 75, 64, false},
        {'ends', true, 4, 0, 0, 0, true},              // ran out: gone
        {'drop', true, 1, 0xFFFF, 0, 255, false},      // the count drops to 0 at once
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(1, char(r.definition)) + " " + std::to_string(r.ticks));
        const i16 g = make(r.definition);
        ASSERT_NE(g, NONE);
        if (r.stop) stop_local_projectile_group(g);
        const local_projectile_group_frame frame = update_local_projectile_group_state(g, r.ticks);
        EXPECT_EQ(frame.deleted, r.deleted);
        EXPECT_EQ(group(g) == nullptr, r.deleted);
        if (!r.deleted) {
            EXPECT_EQ(frame.opacity, r.opacity);
            EXPECT_EQ(frame.count, r.count);
            EXPECT_EQ(frame.size, r.size);
        }
        delete_local_projectile_group(g);
    }
    // The fade-in over, the group is active.
    const i16 g = make('fade');
    update_local_projectile_group_state(g, 6);
    EXPECT_EQ(group(g)->state, lpg_active);
}

TEST_F(LocalProjectileGroupsTest, UpdateOnlyPassDropsTimedGroupsAndStopsOrphans)
{
    const i16 timed = make('time');
    object_creation creation = test_object_creation(world->object_definition_index("ball"), 3000, 3000, 0);
    const i16 object = new_object(&creation);
    ASSERT_NE(object, NONE);
    const i16 follower = make('last', object, get_object(object)->identifier);
    ASSERT_NE(follower, NONE);

    update_local_projectile_groups_without_drawing(1);
    EXPECT_EQ(group(timed), nullptr);
    ASSERT_NE(group(follower), nullptr);
    EXPECT_EQ(group(follower)->point.x, 3000);
    EXPECT_EQ(group(follower)->state, lpg_active);

    // Its object gone, the group stops at the next pass and, having no ending, goes at once.
    delete_object(object);
    update_local_projectile_groups_without_drawing(1);
    EXPECT_EQ(group(follower), nullptr);
}

TEST_F(LocalProjectileGroupsTest, ModelsKeepAListOfTheirGroups)
{
    const i16 instance = new_skelmodel(get_definition_index(&skeletal_model_definitions, 'tarm'), nullptr, nullptr,
        nullptr, nullptr, false);
    ASSERT_NE(instance, NONE);
    const i16 head = make('head'), other = make('last');
    const std::vector<i16> links = chain(head);
    attach_local_projectile_group_to_skelmodel(head, instance, 2);
    attach_local_projectile_group_to_skelmodel(other, instance, 1);
    EXPECT_EQ(get_skelmodel(instance)->first_projectile_group, other);
    EXPECT_EQ(get_next_skelmodel_local_projectile_group(other), head);
    EXPECT_EQ(get_next_skelmodel_local_projectile_group(head), NONE);
    EXPECT_EQ(group(head)->attachment_point, 2);

    // Detaching the head leaves the other group the only one on the model.
    detach_local_projectile_group_from_skelmodel(head);
    EXPECT_EQ(group(head)->model_instance, NONE);
    EXPECT_EQ(get_skelmodel(instance)->first_projectile_group, other);
    EXPECT_EQ(get_next_skelmodel_local_projectile_group(other), NONE);
    // Deleting an attached group takes it off the list too.
    attach_local_projectile_group_to_skelmodel(head, instance, 2);
    delete_local_projectile_group(other);
    EXPECT_EQ(get_skelmodel(instance)->first_projectile_group, head);
    EXPECT_EQ(group(head)->previous_on_model, NONE);
    delete_skelmodel(instance);
    EXPECT_EQ(group(head)->model_instance, NONE);
    EXPECT_EQ(links.size(), 3u);
}

TEST_F(LocalProjectileGroupsTest, MarkersAndTheirMapAction)
{
    initialize_markers_for_new_map();
    create_marker_objects();
    marker_data *placed = get_marker_by_identifier(LOCAL_PROJECTILE_GROUP_MARKER_TYPE, 1001);
    marker_data *waiting = get_marker_by_identifier(LOCAL_PROJECTILE_GROUP_MARKER_TYPE, 1002);
    ASSERT_TRUE(placed && waiting);
    const i16 first = i16(placed->data_index);
    ASSERT_NE(group(first), nullptr);
    EXPECT_EQ(group(first)->point.z, 90);  // raised by the marker's height word
    EXPECT_EQ(group(first)->word, 1001);
    EXPECT_EQ(waiting->data_index, NO_MARKER_DATA);

    ASSERT_TRUE(load_map_action_script("action \"on\" 'lpgr'\nparam 'grou' 19 1001 1002\nparam '__on' 0\n"
                                       "action \"dim\" 'lpgr'\nparam 'grou' 19 1002\nparam 'opac' 5 70000\n"
                                       "action \"off\" 'lpgr'\nparam 'grou' 19 1001\nparam '_off' 0\n"
                                       "action \"none\" 'lpgr'\nparam 'grou' 19 999\nparam '_off' 0\n"));
    // '__on' starts only the group that is not there; 1001 keeps its own.
    EXPECT_EQ(map_action_local_projectile_group(scripted_action(0)), 2);
    EXPECT_EQ(placed->data_index, u16(first));
    EXPECT_EQ(waiting->flags & MARKER_FLAG_DORMANT, 0u);
    const i16 second = i16(waiting->data_index);
    ASSERT_NE(group(second), nullptr);
    EXPECT_EQ(local_projectile_group_data_array.count, 2);

    EXPECT_EQ(map_action_local_projectile_group(scripted_action(1)), 2);
    EXPECT_EQ(group(second)->opacity, 65535);  // clamped
    EXPECT_EQ(group(first)->state, lpg_starting);
    EXPECT_EQ(map_action_local_projectile_group(scripted_action(2)), 2);
    EXPECT_EQ(group(first)->state, lpg_ending);
    EXPECT_EQ(group(second)->state, lpg_starting);
    EXPECT_EQ(map_action_local_projectile_group(scripted_action(3)), 2);  // nothing listed lives: still done

    // The slot freed and taken by another group is no longer the marker's.
    delete_local_projectile_group(first);
    EXPECT_EQ(make('last'), first);
    EXPECT_EQ(map_action_local_projectile_group(scripted_action(0)), 2);
    EXPECT_NE(placed->data_index, u16(first));
    EXPECT_EQ(local_projectile_group_data_array.count, 3);
}

// The particles of a group: made at creation up to the target, each with a
// sprite of the pool; a full array ends the emission of the frame and of later
// groups, and deleting the group gives everything back.
TEST_F(LocalProjectileGroupsTest, GroupsEmitUntilTheParticlesRunOut)
{
    const i32 sprites_before = get_sprite_count();
    const i16 g = make('many');
    ASSERT_NE(g, NONE);
    EXPECT_EQ(group(g)->live_count, MAXIMUM_LOCAL_PROJECTILES);
    EXPECT_EQ(local_projectile_data_array.count, MAXIMUM_LOCAL_PROJECTILES);
    EXPECT_EQ(get_sprite_count() - sprites_before, MAXIMUM_LOCAL_PROJECTILES);
    // The list runs through every particle, both ways.
    i32 walked = 0;
    i16 previous = NONE;
    for (i16 p = group(g)->first_particle; p != NONE && walked <= MAXIMUM_LOCAL_PROJECTILES;
         p = get_local_projectile(p)->next, walked++) {
        ASSERT_NE(get_local_projectile(p), nullptr);
        EXPECT_EQ(get_local_projectile(p)->previous, previous);
        EXPECT_EQ(get_local_projectile(p)->group, g);
        ASSERT_NE(get_sprite(get_local_projectile(p)->sprite), nullptr);
        previous = p;
    }
    EXPECT_EQ(walked, MAXIMUM_LOCAL_PROJECTILES);

    // Another group is made but has no particle; frames keep trying, no more.
    const i16 starved = make('aged');
    ASSERT_NE(starved, NONE);
    EXPECT_EQ(group(starved)->live_count, 0);
    update_local_projectile_groups_without_drawing(1);
    EXPECT_EQ(group(starved)->live_count, 0);

    delete_local_projectile_group(g);
    EXPECT_EQ(local_projectile_data_array.count, 0);
    EXPECT_EQ(get_sprite_count(), sprites_before);
    update_local_projectile_groups_without_drawing(1);
    EXPECT_EQ(group(starved)->live_count, 3);
}

TEST_F(LocalProjectileGroupsTest, ParticlesDieOfAgeOffTheMapAndLowerTheTargetWhenAsked)
{
    struct row {
        tag definition;
        i16 ticks;
        i32 made;           // at creation
        u16 live, target;   // after the pass
    };
    const row rows[] = {
        {'aged', 2, 3, 3, 3},   // life 2: still there after 2 ticks
        {'aged', 3, 3, 0, 3},   // past it: gone, to be made again next frame
        {'agel', 3, 3, 0, 0},   // and the target goes down with each death
        {'fast', 1, 1, 0, 1},   // flown off the map
        {'once', 15, 1, 1, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(1, char(r.definition)) + " " + std::to_string(r.ticks));
        const i16 g = make(r.definition);
        ASSERT_NE(g, NONE);
        const i32 sprites = get_sprite_count();
        update_local_projectile_groups_without_drawing(r.ticks);
        ASSERT_NE(group(g), nullptr);
        EXPECT_EQ(group(g)->live_count, r.live);
        EXPECT_EQ(group(g)->target_count, r.target);
        // A dead particle's sprite goes back to the pool.
        EXPECT_EQ(get_sprite_count(), sprites - (r.made - r.live));
        delete_local_projectile_group(g);
    }
    EXPECT_EQ(local_projectile_data_array.count, 0);
}

TEST_F(LocalProjectileGroupsTest, EmissionPacingAndPerTickSteps)
{
    // One at a time: a fading-in group adds a single particle per update.
    const i16 slow = make('onea');
    ASSERT_NE(slow, NONE);
    EXPECT_EQ(group(slow)->live_count, 0);  // no emission at creation while fading in
    for (u16 expected = 1; expected <= 3; expected++) {
        update_local_projectile_groups_without_drawing(2);
        EXPECT_EQ(group(slow)->live_count, expected);
    }

    // 1.5 units a tick over 3 ticks: one step of 3 ticks rounds once (4), a
    // definition stepping each tick rounds every tick (3).
    const i16 once = make('once'), each = make('tick');
    ASSERT_TRUE(group(once) && group(each));
    update_local_projectile_groups_without_drawing(3);
    ASSERT_NE(get_local_projectile(group(once)->first_particle), nullptr);
    ASSERT_NE(get_local_projectile(group(each)->first_particle), nullptr);
    EXPECT_EQ(get_local_projectile(group(once)->first_particle)->offset[0], 4);
    EXPECT_EQ(get_local_projectile(group(each)->first_particle)->offset[0], 3);
    EXPECT_EQ(local_projectile_position(*get_local_projectile(group(once)->first_particle)).x, 1004);
    const sprite *shown = get_sprite(get_local_projectile(group(once)->first_particle)->sprite);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->x, 1004);
    EXPECT_TRUE(shown->flags & SPRITE_PLACED);
    EXPECT_EQ(group(once)->largest_reach, 4);
}

TEST_F(LocalProjectileGroupsTest, DependencyWalksStopAtChainCycles)
{
    // A chain back to itself marks once and returns.
    mark_local_projectile_group_dependencies(definition('self'), 0);
    mark_local_projectile_group_dependencies(definition('cyca'), 0);
    mark_local_projectile_group_dependencies(NONE, 0);
    mark_local_projectile_group_dependencies(5000, 0);
    EXPECT_FALSE(local_projectile_group_definitions.definition_flags[definition('cyca')] & DEFINITION_VISITING);
    EXPECT_FALSE(local_projectile_group_definitions.definition_flags[definition('cycb')] & DEFINITION_VISITING);
}

// A model particle whose model carries the same group again: the nesting is
// cut off instead of taking every group and model.
TEST_F(LocalProjectileGroupsTest, ModelParticlesCarryingTheirOwnGroupStopNesting)
{
    ASSERT_TRUE(definition_is_ready(&local_projectile_group_definitions, definition('loop'))) << world->log();
    const i16 g = make('loop');
    ASSERT_NE(g, NONE);
    const i32 groups = local_projectile_group_data_array.count;
    EXPECT_GT(groups, 1);
    EXPECT_LE(groups, 8);
    EXPECT_EQ(local_projectile_data_array.count, groups);
    const local_projectile *particle = get_local_projectile(group(g)->first_particle);
    ASSERT_NE(particle, nullptr);
    EXPECT_NE(get_skelmodel(i16(particle->model_instance)), nullptr);
    // Frames keep it as it is, and ending everything gives it all back.
    for (i32 frame = 0; frame < 4; frame++) update_local_projectile_groups_without_drawing(1);
    for (i16 i = 0; i < local_projectile_group_data_array.high_index; i++) delete_local_projectile_group(i);
    EXPECT_EQ(local_projectile_data_array.count, 0);
    EXPECT_EQ(skelmodel_data_array.count, 0);
}

// A view whose planes leave everything inside, covering the given ticks.
render_view open_view(i16 ticks)
{
    render_view view{};
    view.elapsed_ticks = view.ticks_covered = ticks;
    for (clipping_plane &plane : view.planes) plane = {0, 0, 0, -(i64(1) << 40)};
    return view;
}

// The particles of a group with their models, in list order.
std::vector<const local_projectile *> particles_of(const local_projectile_group *group)
{
    std::vector<const local_projectile *> out;
    for (i16 i = group ? group->first_particle : i16(NONE); out.size() < 100; i = out.back()->next) {
        const local_projectile *particle = get_local_projectile(i);
        if (!particle) break;
        out.push_back(particle);
    }
    return out;
}

// Model particles go to the frame's model draw list with their group's
// opacity of the frame, posed where the particle is; a view that sees none of
// them queues none, and drawing leaves the game's generator alone.
TEST_F(LocalProjectileGroupsTest, ModelParticlesReachTheModelQueueWhereTheyAre)
{
    initialize_render();
    ASSERT_TRUE(definition_is_ready(&local_projectile_group_definitions, definition('mods'))) << world->log();
    const i16 g = make('mods');
    ASSERT_NE(g, NONE);
    set_global_random_seed(0x1234);

    // Two ticks of a four-tick fade-in: half opacity, and the three particles made.
    render_view view = open_view(2);
    reset_queued_skelmodels();
    draw_local_projectile_groups(&view);
    render_local_projectile_models(&view);
    const std::vector<const local_projectile *> particles = particles_of(group(g));
    ASSERT_EQ(particles.size(), 3u);
    const skelmodel_draw_item *items = nullptr;
    ASSERT_EQ(get_queued_skelmodels(&items), 3);
    for (const local_projectile *particle : particles) {
        SCOPED_TRACE(particle->model_instance);
        const skelmodel_draw_item *item = nullptr;
        for (i32 i = 0; i < 3; i++)
            if (items[i].instance == particle->model_instance) item = &items[i];
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->opacity, 0x7F);
        const world_point3d at = local_projectile_position(*particle);
        EXPECT_NE(at.x, 1000) << "the particles spread about the group's point";
        world_point3d posed;
        get_skelmodel_bone_position(&posed, i16(particle->model_instance), NONE);
        EXPECT_NEAR(posed.x, at.x, 1);
        EXPECT_NEAR(posed.y, at.y, 1);
        EXPECT_NEAR(posed.z, at.z, 1);
    }
    EXPECT_EQ(get_global_random_seed(), 0x1234u);

    // Faded in: full opacity. Behind the camera's near plane: nothing queued.
    reset_queued_skelmodels();
    draw_local_projectile_groups(&view);
    draw_local_projectile_groups(&view);
    render_local_projectile_models(&view);
    ASSERT_EQ(get_queued_skelmodels(&items), 3);
    EXPECT_EQ(items[0].opacity, 0xFF);
    render_view behind = open_view(1);
    behind.planes[0] = {0, 0, 2048, i64(2048) * 100000};
    reset_queued_skelmodels();
    render_local_projectile_models(&behind);
    EXPECT_EQ(get_queued_skelmodels(&items), 0);
}

// A networked owner's model particles (group flag 4) show only where the
// local player sees in a network game, and its sprites obey the fog.
TEST_F(LocalProjectileGroupsTest, NetworkedOwnersParticlesShowOnlyWhereSeen)
{
    initialize_render();
    test_game game(game_kind_network);
    initialize_monster_visibility();
    initialize_monster_visibility_for_new_map();
    const u32 *front = get_visibility_front_buffer();
    ASSERT_NE(front, nullptr);
    const i32 words = (get_mesh_width() * get_mesh_height() + 15) / 16;
    u32 *cells = const_cast<u32 *>(front);
    const i16 models = make('mods'), sprites = make('tint');
    ASSERT_NE(models, NONE);
    ASSERT_NE(sprites, NONE);
    const_cast<local_projectile_group *>(group(models))->flags |= 4;
    const_cast<local_projectile_group *>(group(sprites))->flags |= 4;
    render_view view = open_view(5);
    draw_local_projectile_groups(&view);
    const sprite *shown = get_sprite(particles_of(group(sprites))[0]->sprite);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->flags & SPRITE_FOGGED);

    const skelmodel_draw_item *items = nullptr;
    for (const u32 fill : {0u, 0xAAAAAAAAu}) {  // nothing seen, then every cell seen (bit 1 of each pair)
        SCOPED_TRACE(fill);
        for (i32 w = 0; w < words; w++) cells[w] = fill;
        reset_queued_skelmodels();
        render_local_projectile_models(&view);
        EXPECT_EQ(get_queued_skelmodels(&items), fill ? 3 : 0);
    }
    dispose_monster_visibility();
}

// Sprite particles take their group's opacity of the frame on every channel
// (the sprite pass blends premultiplied) and its size.
TEST_F(LocalProjectileGroupsTest, SpriteParticlesTakeTheFramesOpacityAndSize)
{
    const i16 g = make('tint');
    ASSERT_NE(g, NONE);
    render_view view = open_view(1);
    draw_local_projectile_groups(&view);
    std::vector<const local_projectile *> particles = particles_of(group(g));
    ASSERT_EQ(particles.size(), 2u);
    const sprite *shown = get_sprite(particles[0]->sprite);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->colors[3], 0x3F);
    EXPECT_EQ(shown->colors[0], 0x3F);
    EXPECT_EQ(shown->scale, 64);
    for (i32 i = 0; i < 4; i++) draw_local_projectile_groups(&view);
    shown = get_sprite(particles_of(group(g))[0]->sprite);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->colors[3], 255);
    EXPECT_EQ(shown->colors[1], 255);
    EXPECT_EQ(shown->scale, 256);

    // Burning cells, units and models make groups from zeroed records: drawn
    // in full, until 'opac' or the opacity setter says otherwise.
    local_projectile_group_spec zeroed = {};
    zeroed.definition = definition('tint');
    zeroed.followed_object = zeroed.copied_object = NONE;
    const i16 made = new_local_projectile_group(&zeroed);
    ASSERT_NE(made, NONE);
    EXPECT_EQ(group(made)->opacity, 0xFFFF);
    set_local_projectile_group_opacity(made, 0);
    for (i32 i = 0; i < 5; i++) draw_local_projectile_groups(&view);
    shown = get_sprite(particles_of(group(made))[0]->sprite);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->colors[3], 0);
}

}  // namespace
