/*
 * Starts the world modules needed to load the demo valley without the shell, and picks soldiers
 * out by their definition tag. load_demo_valley_for_units mounts the built tags, starts the
 * modules, loads the mesh, then readies objects, paths and, on request, projectiles for the new
 * map. The order of these steps matters, and the first failure returns at once without undoing the
 * earlier ones.
 */
#include "support/demo_valley.h"

#include <filesystem>

#include "foundation/data_arrays.h"
#include "support/demo_data.h"
#include "world/collections.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "units/monsters.h"
#include "units/unit_definitions.h"
#include "support/projectile_fixture.h"
#include "support/test_map.h"
#include "support/unit_fakes.h"
#include "support/unit_map.h"
#include "world/lightning.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

bool build_demo_kit(temporary_tag_folder *folder, std::string *error)
{
    const std::filesystem::path manifest_path = std::filesystem::path(KEST_SOURCE_DIR) / "content" / "demo.kit";
    if (!place_kit_tags(manifest_path.string(), folder->root.string(), error)) return false;
    folder->mount();
    return true;
}

bool load_demo_valley_for_units(temporary_tag_folder *folder, bool with_projectiles, std::string *problem, tag mesh)
{
    if (!build_demo_kit(folder, problem)) return false;
    initialize_test_map_modules();
    initialize_objects();
    initialize_paths();
    initialize_skelmodels();
    allocate_data_array(&skeletal_animation_data_array);
    reset_fake_units();
    // The storm's lightning strike names its bolt: the bolts' definitions must
    // be open before the valley's projectiles load.
    static bool lightning_started = false;
    // The static flag keeps initialize_lightning to one call per process, however many tests load
    // a valley; the new-map call below runs for every load.
    if (!lightning_started) initialize_lightning();
    lightning_started = true;
    initialize_lightning_for_new_map();
    prepare_test_map_load();
    // Model scenery finds its models while the map's palette loads, as a new map has them.
    make_data_array_valid(&skeletal_animation_data_array);
    initialize_skelmodels_for_new_map();
    if (!mesh_load(mesh)) {
        *problem = "the demo valley does not load\n" + folder->log();
        return false;
    }
    initialize_objects_for_new_map();
    initialize_paths_for_new_map();
    // Shapes start only on this branch, so a test that passes false has neither shapes nor
    // projectile modules from here.
    if (with_projectiles) {
        initialize_shapes();
        initialize_shapes_for_new_map(false);
        start_projectile_modules();
    }
    if (!make_test_players({0, 1})) {
        *problem = "the demo valley's players could not be made";
        return false;
    }
    return true;
}

bool is_demo_soldier(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    if (!monster) return false;
    // A monster holds only an index to its definition; the definition's subgroup tag is what tells
    // the kinds apart.
    const tag kind = get_definition_subgroup_tag(&unit_definitions, i16(monster->unit_index));
    // Six kinds count, three with the prefix dv and three with nv. A soldier kind added to the kit
    // has to be added here too, or demo_soldiers leaves it out.
    return kind == 'dvft' || kind == 'dvbw' || kind == 'dvgr' || kind == 'nvft' || kind == 'nvbw' || kind == 'nvgr';
}

std::vector<i16> demo_soldiers(const std::vector<i16> &units)
{
    std::vector<i16> soldiers;
    for (i16 unit : units)
        if (is_demo_soldier(unit)) soldiers.push_back(unit);
    return soldiers;
}
