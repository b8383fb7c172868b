// Media: contact kinds resolve to projectile groups, a tag that fails leaves
// none and fails the definition, the shading ramp is handed over, and contact
// kinds outside the table answer none.
#include "world/media.h"

#include "foundation/definitions.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "units/projectile_definitions.h"
#include "world/collections.h"
#include "support/module_starts.h"
#include "support/projectile_fixture.h"
#include "support/world_fixture.h"
#include "world/local_projectile_groups.h"
#include "world/mesh.h"

#include <gtest/gtest.h>

namespace {

// Fills the group list up to its 16 entries after four written out by hand. Each word brings its
// own leading space, so the result can be appended directly.
std::string twelve_none()
{
    std::string out;
    for (i32 i = 0; i < 12; i++) out += " none";
    return out;
}

// Uses a non-fatal check because a fatal one cannot be used in a function that returns a value. A
// text that fails to build therefore marks the test as failed but still yields a tag.
kit_tag media_tag(tag subgroup, const std::string &fields)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(fields, 'medi', &bytes, &problem)) << problem;
    return make_kit_tag('medi', std::string("media ") + tag_to_string(subgroup), bytes, subgroup);
}

class MediaTest : public ::testing::Test {
protected:
    // Held by pointer because the map has to be filled before the world is built, and the world
    // has to go at a chosen point in TearDown.
    std::unique_ptr<test_world> world;

    void SetUp() override
    {
        test_map map;
        std::string problem;
        // A group without parts is enough here, since the tests only compare its index.
        ASSERT_TRUE(build_projectile_tags({{'prgr', 'splh', "part_count 0"}}, &map.packed_tags, &problem)) << problem;
        map.packed_tags.push_back(make_kit_tag('lpgr', "ripples", std::vector<u8>(128, 0), 'ripl'));
        // Entries 0 and 3 name the same group with none between them, so a shifted or packed list
        // would show up in the checks.
        map.packed_tags.push_back(media_tag('good', "projectile_group_tags 'splh' none none 'splh'" + twelve_none() + "\n"
                                                    "ambient_group_tag 'ripl'\n"
                                                    "shading_ramp_value 77\nshading_ramp_color 1 2 3 4\n"));
        // The unknown tag stands at entry 1, before a good one at entry 2.
        map.packed_tags.push_back(media_tag('badp', "projectile_group_tags none 'nope' 'splh' none" + twelve_none() + "\n"));
        // Here the projectile groups are left out, so the ambient tag is the only one that can
        // fail.
        map.packed_tags.push_back(media_tag('badl', "ambient_group_tag 'nope'\n"));
        start_local_projectile_groups_once();
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        start_projectile_modules();
        initialize_local_projectile_groups_for_new_map();
    }
    void TearDown() override
    {
        stop_projectile_modules();
        dispose_local_projectile_groups();
        // The world goes last, after the modules started on top of it have stopped.
        world.reset();
    }
    // Returns the definition even when its tags failed to resolve, so a non-null result does not
    // mean it is usable; readiness is asked for separately through the index.
    static const media_definition *load(tag subgroup, i16 *index)
    {
        *index = get_definition_index(&media_definitions, subgroup);
        return static_cast<const media_definition *>(get_definition(&media_definitions, *index));
    }
};

TEST_F(MediaTest, ResolvesGroupsAndHandsOverTheShadingRamp)
{
    i16 index;
    const media_definition *media = load('good', &index);
    ASSERT_NE(media, nullptr);
    EXPECT_TRUE(definition_is_ready(&media_definitions, index));
    // Indices come back signed while the definition stores them unsigned, hence the casts; none
    // reads as 0xFFFF there.
    i16 splash = get_definition_index(&projectile_group_definitions, 'splh');
    EXPECT_EQ(media->projectile_group_indices[0], u16(splash));
    EXPECT_EQ(media->projectile_group_indices[1], 0xFFFF);
    EXPECT_EQ(media->projectile_group_indices[3], u16(splash));
    EXPECT_EQ(media->ambient_group_definition_index, u16(get_definition_index(&local_projectile_group_definitions, 'ripl')));
    EXPECT_EQ(media->unused_222, -1);
    // The resolved index goes into ambient_group_definition_index alone; this field still holds
    // none after loading.
    EXPECT_EQ(media->ambient_group, 0xFFFF);
    // The ramp is read back through its own accessor, which shows that the values left the media
    // definition. color[2] is the third of 1 2 3 4.
    EXPECT_EQ(get_shading_ramp(3)->kind, 1);
    EXPECT_EQ(get_shading_ramp(3)->value, 77);
    EXPECT_EQ(get_shading_ramp(3)->color[2], 3);
}

TEST_F(MediaTest, FailedTagLeavesNoneAndFailsTheDefinition)
{
    for (tag bad : {tag('badp'), tag('badl')}) {
        // The group holds two: the map's own and the one under test.
        make_definitions_invalid(&media_definitions);
        // Done on every pass, so the definition loaded for 'badp' no longer takes up room when
        // 'badl' is loaded.
        make_definitions_valid(&media_definitions);
        i16 index;
        const media_definition *media = load(bad, &index);
        ASSERT_NE(media, nullptr);
        EXPECT_FALSE(definition_is_ready(&media_definitions, index)) << tag_to_string(bad);
        // Both checks hold for both tags, for different reasons: with 'badp' entry 1 failed and
        // the ambient tag was never given, with 'badl' it is the other way round.
        EXPECT_EQ(media->projectile_group_indices[1], 0xFFFF);
        EXPECT_EQ(media->ambient_group_definition_index, 0xFFFF);
    }
}

// The test map's own media names no groups: every kind answers none, and kinds
// outside the table of 16 never index it.
TEST_F(MediaTest, ContactKindsOutsideTheTableAnswerNone)
{
    // 15 and 16 lie on either side of the table's end, and -1 and 32767 are far ends of the signed
    // range that callers can pass.
    for (i16 kind : {i16(-1), i16(0), i16(6), i16(15), i16(16), i16(32767)}) EXPECT_EQ(get_media_projectile(kind), NONE);
}

}  // namespace
