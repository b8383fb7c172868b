/*
 * Builds projectile and projectile-group tags from short text lines, loads them into a test world
 * and checks which definitions become ready and what their run-time words hold. The fixture packs
 * the tags into the map first, makes the world from that map, then starts the projectile modules;
 * teardown goes the other way. Tests ask for a definition by subgroup, which loads it on demand,
 * and get NONE when it was refused. Records of refused definitions are read separately, straight
 * from the table. The descriptor test needs no world and swaps two records in memory.
 */
#include <gtest/gtest.h>

#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"
#include "foundation/strings.h"
#include "support/projectile_fixture.h"
#include "support/world_fixture.h"
#include "units/projectile_definitions.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::vector<test_object_definition> objects = {{"body", "base_vitality 10\n"}};

// 'obaa' is the test world's first object definition.
const std::string plain = "object_tag 'obaa'\n";

// The world pointer stays null until load() gets as far as making the world, so a test calls
// load() before it asks for any definition.
class ProjectileDefinitionsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;

    // The map comes in by value, so a test can put a collection and pictures in it and load() then
    // adds the tags to its own copy. The return type has to be void because ASSERT_TRUE returns
    // from the function without a value.
    void load(const std::vector<test_projectile_tag> &definitions, test_map map = {})
    {
        std::string problem;
        ASSERT_TRUE(build_projectile_tags(definitions, &map.packed_tags, &problem)) << problem;
        // The tags must be in map.packed_tags by now, since the world is made from this map.
        world = std::make_unique<test_world>(map, objects);
        ASSERT_TRUE(world->loaded) << world->problem;
        start_projectile_modules();
    }
    void TearDown() override
    {
        stop_projectile_modules();
        world.reset();
    }
    // Asking for the index is what loads the definition. One that failed still has an index, so
    // the ready check turns it into NONE and the tests need to compare with one value only.
    static i16 projectile(tag subgroup)
    {
        i16 index = get_definition_index(&projectile_definitions, subgroup);
        return definition_is_ready(&projectile_definitions, index) ? index : NONE;
    }
    static i16 group(tag subgroup)
    {
        i16 index = get_definition_index(&projectile_group_definitions, subgroup);
        return definition_is_ready(&projectile_group_definitions, index) ? index : NONE;
    }
    // Skips the ready check so that a test can look into a refused record. It finds entries but
    // loads nothing, so projectile() must have been called for the subgroup first.
    static projectile_definition *raw_projectile(tag subgroup)
    {
        return static_cast<projectile_definition *>(
            get_definition(&projectile_definitions, find_definition_index(&projectile_definitions, subgroup)));
    }
};

// Without an appearance there is no model or collection and the four
// sequence words become -1; the damage definition's flag 8 is set unless the
// projectile is an instant hit.
TEST_F(ProjectileDefinitionsTest, AppearanceNoneAndTheDamageFlag)
{
    // Both tags name no appearance. The first gives real values for all four sequence words, so a
    // -1 afterwards must come from the loader and not from the tag.
    load({{'proj', 'none', plain + "flight_sequence 3 second_sequence 4 third_sequence 5 media_contact_kind 1\n"
                                   "damage_flags 0x0002\n"},
        {'proj', 'inst', plain + "flags 0x2000 damage_flags 0x0002\n"}});
    const projectile_definition *none = get_projectile_definition(projectile('none'));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->model_index, NONE);
    EXPECT_EQ(none->collection_index, NONE);
    EXPECT_EQ(none->flight_sequence, NONE);
    EXPECT_EQ(none->second_sequence, NONE);
    EXPECT_EQ(none->third_sequence, NONE);
    EXPECT_EQ(none->media_contact_kind, NONE);
    // The file's 0x0002 with 8 added gives 0x000A. The second projectile has flag 0x2000, an
    // instant hit, and keeps 0x0002.
    EXPECT_EQ(none->damage.flags, 0x000A);
    EXPECT_EQ(none->object_definition_index, world->object_definition_index("body"));
    const projectile_definition *instant = get_projectile_definition(projectile('inst'));
    ASSERT_NE(instant, nullptr);
    EXPECT_EQ(instant->damage.flags, 0x0002);
}

// A missing object fails the definition before any other tag is looked at:
// the trail it names is never loaded.
TEST_F(ProjectileDefinitionsTest, AMissingObjectFailsFirst)
{
    // The trail named here exists and loads by itself, so its absence from the table can only come
    // from the order in which the references are resolved.
    load({{'proj', 'noob', "object_tag 'gone' trail_tag 'tral'\n"}, {'proj', 'tral', plain}});
    EXPECT_EQ(projectile('noob'), NONE);
    // This must stay ahead of the projectile('tral') call, which loads the trail and would put it
    // in the table.
    EXPECT_EQ(find_definition_index(&projectile_definitions, 'tral'), NONE);
    EXPECT_NE(projectile('tral'), NONE);
}

// Every failure leaves the run-time words -1, never the file's bytes, also
// when it stops half-way; NONE tags resolve to -1 without failing, and 0
// counts as none only where the field allows it.
TEST_F(ProjectileDefinitionsTest, RunTimeWordsNeverHoldFileBytes)
{
    // The 24 bytes cover the twelve 16-bit words checked below. A word the loader left alone would
    // read 0x3434, which can't be mistaken for NONE.
    std::string file_bytes = "@220";
    for (i32 b = 0; b < 24; b++) file_bytes += " 0x34";
    file_bytes += "\n";
    // The ready field tells only whether the definition should be usable; the run-time words are
    // checked in the same way for ready and refused rows.
    struct row {
        tag subgroup;
        std::string fields;
        bool ready;
    };
    const std::vector<row> rows = {
        {'okay', plain + "fizzle_projectile_tag 0 contact_mark_tag 0 artifact_tag 0 further_group_tag 0 "
                         "detonation_mark_tag 0 local_group_tag 0\n", true},
        {'zdet', plain + "detonation_group_tag 0\n", false},  // 0 is a tag here
        {'miss', plain + "detonation_group_tag 'gone'\n", false},
        {'mtrl', plain + "trail_tag 'gone'\n", false},
        {'snd0', plain + "sound_tags 'gone' none none none\n", false},
    };
    std::vector<test_projectile_tag> tags;
    for (const row &r : rows) tags.push_back({'proj', r.subgroup, r.fields + file_bytes});
    load(tags);
    for (const row &r : rows) {
        SCOPED_TRACE(tag_to_string(r.subgroup));
        EXPECT_EQ(projectile(r.subgroup) != NONE, r.ready);
        // Four of the five rows are refused, so the record is read without the ready check. The
        // projectile() call just before has already entered it in the table.
        const projectile_definition *definition = raw_projectile(r.subgroup);
        ASSERT_NE(definition, nullptr);
        // Reads twelve words in a row from contact_mark_index on, which relies on the run-time
        // words lying side by side in the record. A change to that layout has to be matched here
        // and in the bytes above.
        const i16 *words = &definition->contact_mark_index;
        for (i32 w = 0; w < 12; w++) EXPECT_EQ(words[w], NONE) << "run-time word " << w;
    }
}

// A trail naming its own projectile and two projectiles naming each other as
// fizzle projectiles load, and their dependency walks end and can run again.
TEST_F(ProjectileDefinitionsTest, CyclesLoadAndAreWalkedAgain)
{
    // The group's parts lead back to 'pinA', which itself names the group, so one cycle crosses
    // from the projectile table into the group table and back.
    load({{'proj', 'self', plain + "trail_tag 'self'\n"},
        {'proj', 'pinA', plain + "fizzle_projectile_tag 'pinB' detonation_group_tag 'both'\n"},
        {'proj', 'pinB', plain + "fizzle_projectile_tag 'pinA'\n"},
        {'prgr', 'both', "part_count 2 part0_projectile_tag 'pinA' part1_projectile_tag 'self'\n"}});
    const i16 self = projectile('self');
    const i16 a = projectile('pinA');
    const i16 b = projectile('pinB');
    ASSERT_NE(self, NONE);
    ASSERT_NE(a, NONE);
    ASSERT_NE(b, NONE);
    EXPECT_EQ(get_projectile_definition(self)->trail_index, self);
    EXPECT_EQ(get_projectile_definition(a)->fizzle_projectile_index, b);
    EXPECT_EQ(get_projectile_definition(b)->fizzle_projectile_index, a);
    // The second pass starts from whatever flags the first one left. A visiting mark that stayed
    // set on some entry is caught by the two loops, which look at both tables in full.
    for (i32 pass = 0; pass < 2; pass++) {
        mark_projectile_dependencies(a, 0);
        mark_projectile_dependencies(self, 0);
        mark_projectile_group_dependencies(group('both'), 0);
        for (i16 i = 0; i < projectile_definitions.count; i++)
            EXPECT_EQ(projectile_definitions.definition_flags[i] & DEFINITION_VISITING, 0) << i;
        for (i16 i = 0; i < projectile_group_definitions.count; i++)
            EXPECT_EQ(projectile_group_definitions.definition_flags[i] & DEFINITION_VISITING, 0) << i;
    }
    // There is nothing to compare here: NONE has to be accepted as an index that leads nowhere,
    // and the calls just have to return.
    mark_projectile_dependencies(NONE, 0);
    mark_projectile_group_dependencies(NONE, 0);
}

// Part counts: 0 resolves only the header's tags; 15 fills the record; more
// than the record holds is refused; a negative count is none.
TEST_F(ProjectileDefinitionsTest, PartCounts)
{
    std::string fifteen = "part_count 15";
    for (i32 p = 0; p < 15; p++) fifteen += " part" + std::to_string(p) + "_projectile_tag 'okay'";
    // 'zero' names a missing projectile in a part beyond its count. That it still loads shows such
    // parts are not resolved, while 'miss' fails because its bad part lies within the count.
    load({{'proj', 'okay', plain},
        {'prgr', 'zero', "part_count 0 part0_projectile_tag 'gone'\n"},
        {'prgr', 'full', fifteen + "\n"},
        {'prgr', 'over', "part_count 16\n"},
        {'prgr', 'negv', "part_count -3\n"},
        {'prgr', 'miss', "part_count 2 part0_projectile_tag 'okay' part1_projectile_tag 'gone'\n"},
        {'prgr', 'zmef', "mesh_effect_tag 0 local_group_tag 0\n"}});
    const i16 okay = projectile('okay');
    ASSERT_NE(group('zero'), NONE);
    EXPECT_EQ(get_projectile_group_definition(group('zero'))->parts[0].projectile_index, NONE);
    ASSERT_NE(group('full'), NONE);
    for (const projectile_group_part &part : get_projectile_group_definition(group('full'))->parts)
        EXPECT_EQ(part.projectile_index, okay);
    EXPECT_EQ(group('over'), NONE);
    // Refused for its count, as corrupt data, before any of its parts is looked up.
    const std::string log = world->log();
    const std::size_t refusal = log.find("has 16 parts (must be 0..15)");
    ASSERT_NE(refusal, std::string::npos) << log;
    // Finds the start of the line that holds the refusal. When no newline comes before it, rfind
    // gives npos, and adding 1 wraps round to 0, the start of the log.
    const std::size_t line = log.rfind('\n', refusal) + 1;
    EXPECT_EQ(log.compare(line, 21, "Error: Data Corrupted"), 0) << log.substr(line, refusal - line);
    ASSERT_NE(group('negv'), NONE);
    EXPECT_EQ(get_projectile_group_definition(group('negv'))->part_count, 0);
    EXPECT_EQ(group('miss'), NONE);
    EXPECT_NE(group('zmef'), NONE);

    // The reference walk names each part of the count, and none beyond.
    std::vector<tag> seen;
    // A static can be used in the lambda without a capture, and a lambda without captures converts
    // to a plain function pointer. It is pointed at this run's local vector before the walk.
    static std::vector<tag> *visits;
    visits = &seen;
    auto visit = [](tag group_tag, tag subgroup, i16 *, u32) {
        EXPECT_EQ(group_tag, tag('proj'));
        visits->push_back(subgroup);
    };
    for (tag name : {tag('zero'), tag('full'), tag('over')}) {
        seen.clear();
        // The record is taken without a ready check because 'over' was refused and still has to be
        // walked.
        void *record = get_definition(&projectile_group_definitions,
            find_definition_index(&projectile_group_definitions, name));
        ASSERT_NE(record, nullptr);
        enumerate_projectile_group_references(&projectile_group_definitions, 0, record, visit);
        // A count of 16 gives no visits at all, rather than being cut down to the 15 parts that
        // fit.
        EXPECT_EQ(seen.size(), name == 'full' ? 15u : 0u) << tag_to_string(name);
    }
}

// The descriptors swap every named field and leave the run-time bytes as
// they are.
TEST(ProjectileDescriptors, RunTimeBytesAreNotSwapped)
{
    projectile_definition projectile;
    std::memset(&projectile, 0, sizeof(projectile));
    // The bytes within each value differ, so a swap shows: 0x01020304 becomes 0x04030201, while a
    // swapped contact_mark_index would read 0x2211 instead of 0x1122.
    projectile.flags = 0x01020304;
    projectile.damage.push_factor = 0x0506;
    projectile.local_group_tag = 0x0708090A;
    projectile.contact_mark_index = 0x1122;
    projectile.object_definition_index = 0x3344;
    byte_swap_data("projectile", &projectile, sizeof(projectile), 1, projectile_definition_descriptor);
    EXPECT_EQ(projectile.flags, 0x04030201u);
    EXPECT_EQ(u16(projectile.damage.push_factor), 0x0605);
    EXPECT_EQ(projectile.local_group_tag, 0x0A090807u);
    EXPECT_EQ(projectile.contact_mark_index, 0x1122);
    EXPECT_EQ(projectile.object_definition_index, 0x3344);

    projectile_group_definition group;
    std::memset(&group, 0, sizeof(group));
    group.part_count = 0x0102;
    group.sound_index = 0x5566;
    // The last part is used to show that the descriptor reaches the end of the array, and that
    // within one part the chance is swapped while the index beside it is not.
    group.parts[14].chance = 0x0304;
    group.parts[14].projectile_index = 0x7788;
    byte_swap_data("projectile group", &group, sizeof(group), 1, projectile_group_definition_descriptor);
    EXPECT_EQ(u16(group.part_count), 0x0201);
    EXPECT_EQ(group.sound_index, 0x5566);
    EXPECT_EQ(group.parts[14].chance, 0x0403);
    EXPECT_EQ(group.parts[14].projectile_index, 0x7788);
}

// A collection appearance writes the log line each time such a definition
// loads, checks the three sequences against the collection, and adds a colour
// table unless the projectile shares its source's.
TEST_F(ProjectileDefinitionsTest, ClassicCollections)
{
    test_map map;
    // Two sequences are defined, so 0 and 1 are valid. The third_sequence 2 of 'badq' is one past
    // the end and makes that definition fail.
    map.collection_source = "color 10 20 30\n"
                            "bitmap \"dot\" \"dot.pgm\"\n"
                            "instance origin 0 0 key_point 0 0 bitmap 0\n"
                            "sequence \"fly\"\nframe 0\n"
                            "sequence \"spin\"\nframe 0\n";
    map.pictures = {{"dot.pgm", "P2\n1 1\n255\n0\n"}};
    load({{'proj', 'clas', plain + "appearance_tag 'tcol' flight_sequence 0 second_sequence 1"},
             {'proj', 'shar', plain + "flags 1 appearance_tag 'tcol' flight_sequence 1"},
             {'proj', 'badq', plain + "appearance_tag 'tcol' third_sequence 2"},
             {'proj', 'nocl', plain + "appearance_tag 'gone'"}},
        map);
    const projectile_definition *classic = get_projectile_definition(projectile('clas'));
    ASSERT_NE(classic, nullptr);
    EXPECT_EQ(classic->collection_index, world->collection);
    EXPECT_EQ(classic->model_index, NONE);
    EXPECT_EQ(classic->flight_sequence, 0);
    const projectile_definition *shared = get_projectile_definition(projectile('shar'));
    ASSERT_NE(shared, nullptr);
    // Flag 1 is the sharing flag, so no colour table is made for this one although its collection
    // loaded.
    EXPECT_EQ(shared->color_table_index, NONE);
    EXPECT_EQ(projectile('badq'), NONE);
    EXPECT_EQ(projectile('nocl'), NONE);
    // The lookup of the missing collection has to leave NONE in the refused record, not a leftover
    // value.
    EXPECT_EQ(raw_projectile('nocl')->collection_index, NONE);
    const std::string log = world->log();
    EXPECT_NE(log.find("uses a classic collection"), std::string::npos) << log;
    EXPECT_NE(log.find("(clas) uses a classic collection"), std::string::npos) << log;
    EXPECT_NE(log.find("(shar) uses a classic collection"), std::string::npos) << log;
}

} // namespace
