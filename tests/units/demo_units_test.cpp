#include <gtest/gtest.h>

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "kit/content_kit.h"
#include "render/skeletal_animations.h"
#include "render/skeletal_models.h"
#include "support/tag_folder.h"
#include "support/test_map.h"
#include "support/unit_fakes.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/unit_definitions.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

#include <filesystem>
#include <map>
#include <string>

// The demo data set, built from content/ as scripts/make_demo_data builds it:
// the valley's palette places two teams of footmen, bowmen and grenadiers.
TEST(DemoUnits, the_demo_valley_places_two_teams_of_three_kinds)
{
    const std::filesystem::path manifest_path = std::filesystem::path(KEST_SOURCE_DIR) / "content" / "demo.kit";
    temporary_tag_folder folder("kest-demo-units");
    kit_manifest manifest;
    std::string error;
    ASSERT_TRUE(kit_read_manifest(manifest_path.string(), &manifest, &error)) << error;
    ASSERT_TRUE(kit_build(manifest, folder.root.string(), &error)) << error;
    folder.mount();
    initialize_test_map_modules();
    initialize_objects();
    initialize_paths();
    initialize_skelmodels();
    allocate_data_array(&skeletal_animation_data_array);
    reset_fake_units();
    prepare_test_map_load();
    ASSERT_TRUE(mesh_load('50vo'));
    initialize_objects_for_new_map();
    initialize_paths_for_new_map();
    make_data_array_valid(&skeletal_animation_data_array);
    initialize_skelmodels_for_new_map();
    ASSERT_TRUE(make_test_players({0, 1}));

    std::vector<i16> placed = place_test_units();
    EXPECT_EQ(get_pending_error_kind(), 0) << folder.log();
    ASSERT_EQ(placed.size(), 8u) << folder.log();
    std::map<std::string, i32> kinds[2];
    for (i16 index : placed) {
        const monster_data *monster = get_monster(index);
        const monster_definition *definition = get_monster_definition(monster->definition_index);
        ASSERT_NE(definition, nullptr);
        ASSERT_TRUE(monster->team == 0 || monster->team == 1);
        kinds[monster->team][get_string_from_list(definition->kind_name_list, 0)]++;
    }
    const std::map<std::string, i32> expected = {{"Footman", 2}, {"Bowman", 1}, {"Grenadier", 1}};
    EXPECT_EQ(kinds[0], expected);
    EXPECT_EQ(kinds[1], expected);
    // The grenadier carries his grenades and a few more.
    for (i16 index : placed) {
        const monster_data *monster = get_monster(index);
        const monster_definition *definition = get_monster_definition(monster->definition_index);
        if (definition->ammunition > 0) EXPECT_TRUE(monster->ammunition >= 6 && monster->ammunition <= 9);
    }
    unload_test_map();
}
