/*
 * Builds small maps in memory around one test monster and checks what the game makes of its tag:
 * accepted, refused, or accepted with some fields rewritten. A test writes the fields it changes
 * as text, turns them into a tag, loads a world with it and asks get_monster_definition for the
 * result, where null means refused. A refused monster still has an index, so its raw record can be
 * read through get_definition. The last test needs no world and walks the references of a
 * definition made by hand.
 */
#include <gtest/gtest.h>

#include "kit/data_kinds.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "world/skeletal_models.h"
#include "support/module_starts.h"
#include "support/unit_map.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "support/tag_folder.h"
#include "units/monster_definitions.h"
#include "units/projectiles.h"
#include "units/unit_definitions.h"

#include <string>
#include <vector>

namespace {

// An empty logged skips the search of the log, so the missing-tag cases check the refusal alone.
// Both texts may hold COUNT, because the limit depends on the model that is loaded.
struct monster_case {
    const char *name;
    const char *more_lines;  // fields over the test kind's
    bool ready;
    const char *logged;      // a text the log must hold, or ""
};

// Each case is the test kind with a few fields changed. The model's
// animation count stands where a case needs it as "COUNT".
const monster_case monster_cases[] = {
    {"the test kind loads", "", true, ""},
    {"an action slot of -1 passes", "action_animations[27] -1\n", true, ""},
    {"an action slot of -2 fails", "action_animations[5] -2\n", false, "action 5 has out-of-range animation -2"},
    {"an action slot of the count fails", "action_animations[2] COUNT\n", false,
        "action 2 has out-of-range animation COUNT"},
    {"an attack animation of the count fails", "attack_0_animation COUNT\n", false,
        "attack 0 has out-of-range animation COUNT (must be 0..COUNT-1)"},
    {"an unused attack record is checked too", "attack_3_animation COUNT\n", false, "attack 3 has out-of-range"},
    {"without attacks no attack record is checked", "attack_count 0\nattack_3_animation COUNT\n", true, ""},
    {"four attacks load", "attack_count 4\n", true, ""},
    {"five attacks are refused", "attack_count 5\n", false, "has 5 attacks"},
    {"a negative attack count is refused", "attack_count -1\n", false, "has -1 attacks"},
    {"a missing object refuses", "object_tag 'nobj'\n", false, ""},
    {"a missing model refuses", "model_tag 'nmdl'\n", false, ""},
    {"a missing attack projectile refuses", "attack_0_projectile_tag 'npro'\n", false, ""},
    {"a missing sound refuses", "sound_tags[4] 'nsnd'\n", false, ""},
    {"a projectile, a group and a sound that exist resolve",
        "attack_0_projectile_tag 'tpro'\nremoval_projectile_tag 'tpro'\nprojectile_group_484 'tgrp'\nsound_tags[4] 'tsnd'\n",
        true, ""},
    {"0 names no string list, local group or projectile group",
        "string_list_524 0\nlocal_projectile_group_tag 0\nprojectile_group_516 0\nprojectile_group_528 0\n", true, ""},
    {"a missing optional kind-name list does not refuse", "kind_name_list_tag 'nstl'\n", true, ""},
};

// COUNT-1 has to go first: with 12 animations the text 0..COUNT-1 becomes 0..11, while replacing
// plain COUNT first would leave 0..12-1. Both loops end because the digits put in never contain
// COUNT.
std::string with_count(std::string text, i32 count)
{
    for (std::size_t at; (at = text.find("COUNT-1")) != std::string::npos;) text.replace(at, 7, std::to_string(count - 1));
    for (std::size_t at; (at = text.find("COUNT")) != std::string::npos;) text.replace(at, 5, std::to_string(count));
    return text;
}

// The groups of projectiles and sounds that kinds of unit name, as the game keeps them.
void start_named_groups()
{
    start_projectiles_once();
    start_sound_definitions_once();
    initialize_projectiles_for_new_map();
    initialize_sound_manager_for_new_map();
}

// Reads the count from a world of its own that is gone before the cases build theirs. A failed
// load gives -1, which the caller's check for more than 3 turns into a test failure.
i32 arm_animation_count()
{
    test_world world{unit_map(1, 1, "")};
    if (!world.loaded) return -1;
    return get_skelmodel_animation_count(get_definition_index(&skeletal_model_definitions, 'tarm'));
}

} // namespace

TEST(MonsterDefinitions, the_post_load_check_accepts_and_refuses_by_field)
{
    const i32 count = arm_animation_count();
    // The test kind's first attack uses animation 3, as the read-back test below shows, so with 3
    // animations or fewer the unchanged kind itself would be out of range.
    ASSERT_GT(count, 3) << "the arm model has too few animations for the cases";
    for (const monster_case &c : monster_cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        kit_tag tag = make_monster_tag("case", 'tcas', test_monster_source(with_count(c.more_lines, count)), &problem);
        ASSERT_TRUE(problem.empty()) << problem;
        // A projectile of the map's object and a group of no parts.
        std::vector<u8> projectile, group;
        ASSERT_TRUE(kit_build_fields_text("object_tag 'obaa'\n", 'proj', &projectile, &problem)) << problem;
        ASSERT_TRUE(kit_build_fields_text("part_count 0\n", 'prgr', &group, &problem)) << problem;
        test_world world{unit_map(1, 1, "", {tag, make_kit_tag('proj', "projectile", projectile, 'tpro', 2),
                                                make_kit_tag('prgr', "group", group, 'tgrp'),
                                                make_kit_tag('soun', "sound", std::vector<u8>(64), 'tsnd')}),
            unit_map_object_definitions()};
        ASSERT_TRUE(world.loaded) << world.problem;
        // The groups are started before the monster is fetched, because one case names 'tpro',
        // 'tgrp' and 'tsnd' and expects them to resolve.
        start_named_groups();
        i16 index = get_definition_index(&monster_definitions, 'tcas');
        EXPECT_EQ(get_monster_definition(index) != nullptr, c.ready);
        if (*c.logged) {
            std::string logged = with_count(c.logged, count);
            EXPECT_NE(world_log().find(logged), std::string::npos) << world_log();
        }
        clear_error();
    }
}

TEST(MonsterDefinitions, loaded_fields_read_back_once_swapped)
{
    kit_tag tag = make_monster_tag("case", 'tcas',
        test_monster_source("attack_0_minimum_range 300\nattack_0_maximum_range 2000\nattack_0_flags 0x8010\n"
                            "attack_0_energy_cost 7\nattack_0_flags2 0x1\nexperience_per_level 0\nsight_class 7\n"
                            "string_list_524 0\nterrain_passability[3] -5\n"));
    test_world world{unit_map(1, 1, "", {tag}), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    const monster_definition *definition = get_monster_definition(get_definition_index(&monster_definitions, 'tcas'));
    ASSERT_NE(definition, nullptr) << world_log();
    const monster_attack &attack = definition->attacks[0];
    // 300 is 0x012C and would read as 0x2C01, or 11265, if its two bytes stayed unswapped.
    EXPECT_EQ(attack.minimum_range, 300);
    EXPECT_EQ(attack.maximum_range, 2000);
    EXPECT_EQ(attack.flags, 0x8010);
    EXPECT_EQ(attack.energy_cost, 7);
    EXPECT_EQ(attack.flags2, 0x1);
    EXPECT_EQ(attack.animation[0], 3);
    EXPECT_EQ(attack.projectile_index, -1);
    // From here some values differ from the tag's: 0 experience per level becomes the default, and
    // sight class 7 becomes -1.
    EXPECT_EQ(definition->experience_per_level, DEFAULT_EXPERIENCE_PER_LEVEL);
    EXPECT_EQ(definition->sight_class, -1);
    // Bit 3 comes from the passability of -5 given for terrain 3. Bit 15 comes from none of the
    // fields changed here.
    EXPECT_EQ(definition->impassable_terrain, (1u << 3) | (1u << 15));
    EXPECT_EQ(definition->string_list_524_index, -1);
    EXPECT_EQ(definition->name_counter, -1);
    EXPECT_EQ(definition->object_definition_index, world.object_definition_index("body"));
    EXPECT_EQ(definition->skeletal_model_index, get_definition_index(&skeletal_model_definitions, 'tarm'));
    EXPECT_EQ(definition->collection_model_index, -1);
}

TEST(MonsterDefinitions, a_refusal_half_way_leaves_no_file_bytes_as_indices)
{
    // The file carries bytes in every run-time word; the check stops at the attacks.
    kit_tag tag = make_monster_tag("case", 'tcas',
        test_monster_source("attack_0_animation 200\n"
                            "@964 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "
                            "1 1 1 1 1 1 1 1 1 1 1 1 1 1\n"));
    test_world world{unit_map(1, 1, "", {tag}), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    i16 index = get_definition_index(&monster_definitions, 'tcas');
    ASSERT_GE(index, 0);
    EXPECT_EQ(get_monster_definition(index), nullptr);
    // get_monster_definition gives null for this monster, so the raw record is read instead.
    // Animation 200 stops the check at the first attack, and the words below must already be -1 by
    // then, or bytes from the file would pass for indices.
    const auto *definition = static_cast<const monster_definition *>(get_definition(&monster_definitions, index));
    for (i16 group : definition->projectile_group_indices) EXPECT_EQ(group, -1);
    for (i16 sound : definition->sound_indices) EXPECT_EQ(sound, -1);
    EXPECT_EQ(definition->local_projectile_group_index, -1);
    EXPECT_EQ(definition->removal_projectile_index, -1);
    for (const monster_attack &attack : definition->attacks) EXPECT_EQ(attack.projectile_index, -1);
    clear_error();
}

TEST(MonsterDefinitions, the_reference_walk_names_what_the_loader_resolves)
{
    monster_definition definition = {};
    definition.flags = MONSTER_DEFINITION_SKELETAL;
    definition.attack_count = 2;
    // Static, because a lambda without captures can still use it and so convert to a plain
    // function pointer. It outlives the test, hence the clear before a walk.
    static std::vector<std::pair<tag, u32>> visits;
    visits.clear();
    enumerate_monster_references(&monster_definitions, 0, &definition,
        [](tag group, tag, i16 *, u32 flags) { visits.push_back({group, flags}); });
    // The order is part of the check. One 'proj' comes for each of the two attacks, even though
    // the zeroed definition names no projectile. The entries with flags 0 are the kinds whose
    // absence makes the table above refuse: model, object and attack projectile.
    const std::vector<std::pair<tag, u32>> expected = {{'skmd', 0}, {'obje', 0}, {'proj', 0}, {'proj', 0},
        {'prgr', 1}, {'prgr', 1}, {'prgr', 1}, {'stli', 1}, {'stli', 1}, {'stli', 1}};
    EXPECT_EQ(visits, expected);

    // A count from the file beyond four walks no attack at all.
    definition.attack_count = 300;
    visits.clear();
    enumerate_monster_references(&monster_definitions, 0, &definition,
        [](tag group, tag, i16 *, u32 flags) { visits.push_back({group, flags}); });
    // The ten visits above less the two attack projectiles; the other references are still walked.
    EXPECT_EQ(visits.size(), 8u);
}
