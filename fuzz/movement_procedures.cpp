// The movement, ambient-life, following and group procedures over a small
// map with six units (each given an ambient behaviour as new_monster does)
// and their markers. A kit-written script holds an action of every one of
// these types with its blocks ('!glb', 'thre', 'setu', setups, 'maxs',
// waypoints); the input is a list of (u16 offset, u8 value) patches onto that
// block, which then goes through loading and a few runs of the engine.
// No crash, overrun or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "foundation/errors.h"
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"
#include "kit/map_action_source.h"
#include "map_actions/ambient_life.h"
#include "map_actions/map_actions.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "units/monster_definitions.h"
#include "units/spatial_groups.h"
#include "units/monsters.h"
#include "units/unit_definitions.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

namespace {

const char *const monster_source =
    "flags 0x200000\nmodel_tag 'fmdl'\nobject_tag 'fobj'\nspeed 256\nmaximum_energy 10\n"
    "action_animations 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nattack_count 1\n";

fuzz_script_world world;

const char *const base_script =
    "action \"patrol\" 'move' mode 2 initially_active\nparam 'subj' 2 1000 1001\nparam 'wayp' 13 1000 1000 9000 2000 4000 15000\n"
    "param 'back' 0\nparam 'clos' 0\nparam 'form' 5 1\nparam 'obfa' 2 1002\n"
    "action \"route\" 'rout' mode 2 initially_active\nparam 'subj' 2 1002 1003\nparam 'dest' 13 100 100 16000 16000\n"
    "action \"scatter\" 'wand' mode 2 initially_active\nparam 'subj' 2 1004 1005\nparam 'cent' 13 8000 8000\nparam 'radi' 6 3000\n"
    "action \"hens\" 'chic' mode 2 initially_active\nparam 'subj' 2 1000 1001 1002\n"
    "action \"herd\" 'deer' mode 2 initially_active\nparam 'subj' 2 1003 1004\n"
    "action \"folk\" 'peas' mode 2 initially_active\nparam 'subj' 2 1005\n"
    "action \"escort\" 'foll' mode 2 initially_active\nparam 'subj' 2 1000 1002\nparam 'obje' 2 1004\n"
    "param '!glb' 1 hex 00 00 00 01 00 06 00 00 00 00 1e 00 00 00 01 00 00 00 10 00 00 00 10 00 00 00 20 00 00 00 20 00 00 00 00 00\n"
    "param 'acab' 3 \"refill\"\nparam 'acfa' 3 \"patrol\"\nparam 'lere' 3 \"refill\"\nparam 'lede' 3 \"garrison\"\n"
    "action \"garrison\" 'grou' mode 2 initially_active\nparam 'subj' 2 1000 1001 1002 1003 1004 1005\nparam 'stat' 3 \"split\" \"garrison\"\n"
    "action \"split\" 'spup' mode 1\nparam 'thre' 5 2 4\nparam 'setu' 7 1932615519 1932681055 1932746591\nparam 's1__' 3 \"one\"\n"
    "param 's2__' 3 \"one\" \"half\"\nparam 's3__' 3 \"half\" \"one\" \"all\"\nparam 'chil' 3 \"garrison\" \"split\"\n"
    "action \"one\" none\nparam 'coun' 5 1\nparam 'deci' 13 1000 1000\nparam 'init' 3 \"split\"\n"
    "action \"half\" none\nparam 'coun' 8 0.5\n"
    "action \"all\" none\nparam 'init' 3 \"one\" \"half\" \"all\" \"one\" \"half\" \"all\" \"one\" \"half\" \"all\" "
    "\"one\" \"half\" \"all\" \"one\" \"half\" \"all\" \"one\" \"half\" \"all\" \"one\" \"half\"\n"
    "action \"refill\" 'spwn' mode 2 initially_active\nparam 'subj' 2 1000 1001 1002 1003 1004 1005\nparam 'maxs' 5 2\n"
    "param 'user' 3 \"garrison\"\nparam 'refn' 7 1937072746\n";

void set_up()
{
    start_fuzz_script_world(&world, "kest-fuzz-movement-procedures", monster_source, base_script, initialize_monster_ambient_life);
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 4096) return 0;
    std::vector<u8> block = world.block;
    patch_fuzz_bytes(&block, data, 0, size);
    dispose_map_actions();
    initialize_map_actions_for_new_map();
    initialize_spatial_groups_for_new_map();
    initialize_monster_ambient_life_for_new_map();
    world.game.game_time = 0;
    set_global_random_seed(0x5EED);
    const bool loaded = map_actions_load(i32(world.count), i32(block.size()), block.data(), true);
    if (!loaded && size < 3) std::abort();  // the unpatched script must load, or nothing here is reached
    if (loaded) {
        resolve_map_action_parameters();
        place_fuzz_units();
        // As new_monster does for kinds with a behaviour, after the map's own actions.
        const tag behaviours[] = {'chic', 'deer', 'peas', 'soar', 'chic', 'abcd'};
        for (i16 i = 0; i < monster_data_array.high_index; i++)
            if (monster_data *monster = get_monster(i)) monster->ambient_action = new_monster_ambient_action(i, behaviours[i % 6]);
        const u32 times[6] = {0, 3, 11, 19, 27, 35};
        for (u32 time : times) {
            world.game.game_time = time;
            map_actions_update();
        }
    }
    dispose_map_actions();
    clear_error();
    return 0;
}
