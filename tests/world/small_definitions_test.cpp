/*
 * Packs small definitions written as field text into a test map and checks what loading makes of
 * them: collection references with their color tables, artifacts with their resolved indices, and
 * ambient sounds. The fixture's load builds the map, starts the projectile modules and makes the
 * artifact group valid, and each fixture test calls it with its own definitions, since there is no
 * SetUp. The helpers ready and raw then fetch a record, the first only if it was accepted, the
 * second even if it was refused. The ambient sound test calls its postprocess function directly
 * and needs no world.
 */
#include <gtest/gtest.h>

#include "foundation/definitions.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "support/projectile_fixture.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "world/ambient_sounds.h"
#include "world/artifacts.h"
#include "world/collection_references.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Shared by every load in the fixture; the projectile packed there names an object by tag.
const std::vector<test_object_definition> objects = {{"body", "base_vitality 10\n"}};

// (group, subgroup, fields source) of a version-1 definition.
struct small_tag {
    // The subgroup doubles as the name of the packed tag, so the log messages can be searched for
    // it.
    tag group;
    tag subgroup;
    std::string fields;
};

class SmallDefinitionsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;

    // The collection has one color, a one-pixel bitmap and a single sequence, so sequence 0 is the
    // only one an artifact can name. The bolt projectile is packed every time for the artifacts to
    // refer to.
    void load(const std::vector<small_tag> &definitions)
    {
        test_map map;
        map.collection_source = "color 10 20 30\n"
                                "bitmap \"dot\" \"dot.pgm\"\n"
                                "instance origin 0 0 key_point 0 0 bitmap 0\n"
                                "sequence \"glow\"\nframe 0\n";
        map.pictures = {{"dot.pgm", "P2\n1 1\n255\n0\n"}};
        std::string problem;
        ASSERT_TRUE(build_projectile_tags({{'proj', 'bolt', "object_tag 'obaa'\n"}}, &map.packed_tags, &problem))
            << problem;
        for (const small_tag &definition : definitions) {
            std::vector<u8> bytes;
            ASSERT_TRUE(kit_build_fields_text(definition.fields, definition.group, &bytes, &problem)) << problem;
            map.packed_tags.push_back(make_kit_tag(definition.group, tag_to_string(definition.subgroup), bytes,
                definition.subgroup, 1));
        }
        world = std::make_unique<test_world>(map, objects);
        ASSERT_TRUE(world->loaded) << world->problem;
        // Checked here because tests compare resolved indices with world->collection; if it were
        // NONE, an unresolved reference would pass as a match.
        ASSERT_NE(world->collection, NONE);
        start_projectile_modules();
        // The units' hooks own the artifacts' group; the test world does not start them.
        if (!find_definition_group('arti')) allocate_definitions(&artifact_definitions);
        make_definitions_valid(&artifact_definitions);
    }
    void TearDown() override
    {
        // Undoes load in reverse: the artifacts refer to projectiles, so they go first, then the
        // projectile modules, and the world last.
        make_definitions_invalid(&artifact_definitions);
        stop_projectile_modules();
        world.reset();
    }
    // Gives NONE both for a tag that is not found and for a definition that was refused. Tests
    // that must tell the two apart look at the log or at the raw record.
    static i16 ready(definition_group *group, tag subgroup)
    {
        const i16 index = get_definition_index(group, subgroup);
        return definition_is_ready(group, index) ? index : NONE;
    }
    // Skips the readiness check, so a test can see which values a refused record was left with.
    // The caller must cast to the type that belongs to the group.
    static void *raw(definition_group *group, tag subgroup)
    {
        return get_definition(group, find_definition_index(group, subgroup));
    }
};

// Counts 1 and 5 build a table per permutation; 0 and 6 are refused with the
// message (6 would read past the five permutations the record holds).
TEST_F(SmallDefinitionsTest, CollectionReferencePermutationCounts)
{
    load({{'core', 'one_', "collection_tag 'tcol' permutation_count 1\n"},
        {'core', 'five', "collection_tag 'tcol' permutation_count 5\n"},
        {'core', 'none', "collection_tag 'tcol' permutation_count 0\n"},
        {'core', 'six_', "collection_tag 'tcol' permutation_count 6\n"},
        {'core', 'gone', "collection_tag 'gone' permutation_count 1\n"}});
    const i16 one = ready(&collection_reference_definitions, 'one_');
    ASSERT_NE(one, NONE);
    auto *reference = static_cast<collection_reference *>(get_definition(&collection_reference_definitions, one));
    EXPECT_EQ(reference->collection, world->collection);
    EXPECT_NE(reference->color_tables[0], NONE);
    EXPECT_EQ(reference->color_tables[1], NONE);

    const i16 five = ready(&collection_reference_definitions, 'five');
    ASSERT_NE(five, NONE);
    reference = static_cast<collection_reference *>(get_definition(&collection_reference_definitions, five));
    for (i32 k = 0; k < 5; k++) EXPECT_NE(reference->color_tables[k], NONE) << k;
    // Neighbouring permutations must not share a table, so each one really got its own.
    for (i32 k = 1; k < 5; k++) EXPECT_NE(reference->color_tables[k], reference->color_tables[k - 1]) << k;

    EXPECT_EQ(ready(&collection_reference_definitions, 'none'), NONE);
    EXPECT_EQ(ready(&collection_reference_definitions, 'six_'), NONE);
    EXPECT_EQ(ready(&collection_reference_definitions, 'gone'), NONE);
    const std::string log = world->log();
    EXPECT_NE(log.find("collection reference none has no permutations."), std::string::npos) << log;
    EXPECT_NE(log.find("collection reference six_ has no permutations."), std::string::npos) << log;
    // Refusal must come before any table is built: with a count of 6 even the five slots that
    // exist stay NONE.
    auto *six = static_cast<collection_reference *>(raw(&collection_reference_definitions, 'six_'));
    ASSERT_NE(six, nullptr);
    for (i16 table : six->color_tables) EXPECT_EQ(table, NONE);
}

// A reference that asks for the map's defaults still builds its tables.
TEST_F(SmallDefinitionsTest, CollectionReferenceWithMapDefaults)
{
    // Set before the load, so that the defaults are in place by the time the reference is
    // processed.
    set_collection_reference_defaults(1, 2, 3, 4, 5);
    load({{'core', 'dflt', "collection_tag 'tcol' permutation_count 2 parameters 0 0 0 0x2\n"}});
    EXPECT_NE(ready(&collection_reference_definitions, 'dflt'), NONE);
}

// The attack record is swapped once and its projectile resolved; the modifiers
// become the carrier's; string list 0 means none; a missing projectile, a
// missing collection or a sequence past the collection's refuse the artifact.
TEST_F(SmallDefinitionsTest, Artifacts)
{
    const std::string base = "collection_tag 'tcol' sequence 0 damage_modifiers 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
    // The first two are valid. Each of the other four breaks one thing: the projectile, the
    // collection, the sequence (1 when only 0 exists) or the string list.
    load({{'arti', 'good', base + "flags 0x3 attack_projectile_tag 'bolt' attack_maximum_range 700 string_list_tag 0\n"},
        {'arti', 'noli', base + "attack_projectile_tag 'bolt'\n"},
        {'arti', 'nopr', base + "attack_projectile_tag 'miss'\n"},
        {'arti', 'nocl', "collection_tag 'gone' attack_projectile_tag 'bolt'\n"},
        {'arti', 'badq', "collection_tag 'tcol' sequence 1 attack_projectile_tag 'bolt'\n"},
        {'arti', 'lost', base + "attack_projectile_tag 'bolt' string_list_tag 'miss'\n"}});
    const i16 good = ready(&artifact_definitions, 'good');
    ASSERT_NE(good, NONE);
    auto *artifact = static_cast<artifact_definition *>(get_definition(&artifact_definitions, good));
    EXPECT_EQ(artifact->attack.projectile_tag, tag('bolt'));
    // A value whose two bytes differ shows the swap: 700 is 0x02BC, and swapped once too often or
    // not at all it would read 0xBC02, which is -17406.
    EXPECT_EQ(artifact->attack.maximum_range, 700);
    EXPECT_EQ(artifact->flags, 0x3u);
    EXPECT_EQ(artifact->attack.projectile_index, get_definition_index(&projectile_definitions, 'bolt'));
    EXPECT_EQ(artifact->collection_index, world->collection);
    EXPECT_EQ(artifact->string_list_index, NONE);
    EXPECT_EQ(artifact->second_projectile_index, NONE);
    const i16 *modifiers = get_artifact_damage_modifiers(good);
    ASSERT_NE(modifiers, nullptr);
    // The first and last of the 16 modifiers are enough to show that the array is neither shifted
    // nor cut short.
    EXPECT_EQ(modifiers[0], 1);
    EXPECT_EQ(modifiers[15], 16);

    // A tag of -1 (the kit's default for an unnamed tag) is none too.
    EXPECT_NE(ready(&artifact_definitions, 'noli'), NONE);
    for (tag refused : {tag('nopr'), tag('nocl'), tag('badq'), tag('lost')}) {
        const i16 index = get_definition_index(&artifact_definitions, refused);
        EXPECT_FALSE(definition_is_ready(&artifact_definitions, index)) << tag_to_string(refused);
        EXPECT_EQ(get_artifact_damage_modifiers(index), nullptr) << tag_to_string(refused);
    }
    // A projectile that was not found leaves NONE in the record, not a leftover index that could
    // point at another projectile.
    auto *refused = static_cast<artifact_definition *>(raw(&artifact_definitions, 'nopr'));
    EXPECT_EQ(refused->attack.projectile_index, NONE);

    // The walk marks through the artifact once and leaves no visiting bit behind.
    mark_artifact_dependencies(good, 0);
    EXPECT_EQ(artifact_definitions.definition_flags[good] & DEFINITION_VISITING, 0);
    // Neither NONE nor 99, which is past the six artifacts packed here, names a definition; the
    // walk must return without touching the array.
    mark_artifact_dependencies(NONE, 0);
    mark_artifact_dependencies(99, 0);
}

// Run-time words are cleared; -1 and 0 name no sound; a sound that cannot be
// found leaves the definition not ready and both indices -1.
TEST(AmbientSounds, Postprocess)
{
    struct case_row {
        tag loop, one_shot;
        i32 result;
    };
    // In all four rows the indices end as NONE, so only the result tells a sound that was not
    // wanted (1) from one that could not be found (0).
    for (const case_row &row : {case_row{NONE_TAG, NONE_TAG, 1}, case_row{0, NONE_TAG, 1},
             case_row{'miss', NONE_TAG, 0}, case_row{NONE_TAG, 'miss', 0}}) {
        ambient_sound_definition sound{};
        sound.loop_sound_tag = row.loop;
        sound.one_shot_sound_tag = row.one_shot;
        // Stale values on purpose: a zeroed record could pass the checks below without the
        // function having written anything.
        sound.loop_sound_index = sound.one_shot_sound_index = 7;
        sound.runtime_60 = sound.runtime_62 = 0xABCD;
        // The group may be null here. The run-time words must be cleared in the failing rows as
        // well, so the function may not return early before doing that.
        EXPECT_EQ(ambient_sound_postprocess(nullptr, 0, NONE, &sound), row.result);
        EXPECT_EQ(sound.loop_sound_index, NONE);
        EXPECT_EQ(sound.one_shot_sound_index, NONE);
        EXPECT_EQ(sound.runtime_60, 0);
        EXPECT_EQ(sound.runtime_62, 0);
    }
}

} // namespace
