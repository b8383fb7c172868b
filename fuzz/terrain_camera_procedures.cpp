// The group, scenery-switch, mesh-cell, geometry-filter and lightning procedures over a
// small map with six units of two teams and their markers. A kit-written
// script holds actions of these types with their blocks ('#cst', '#glo',
// points, offsets, outputs); the input is a list of (u16 offset, u8 value)
// patches onto that block, which then goes through loading and several runs
// of the engine, live and as a film plays back. No crash, overrun or hang.
// Procedures of other codes join by adding their actions to the script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"
#include "kit/content_kit.h"
#include "kit/data_kinds.h"
#include "kit/map_action_source.h"
#include "map_actions/map_actions.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "units/unit_definitions.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"
#include "world/scenery.h"

namespace {

const char *const monster_source =
    "flags 0x200000\nmodel_tag 'fmdl'\nobject_tag 'fobj'\nspeed 256\nmaximum_energy 10\npower 3\n"
    "action_animations 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nattack_count 1\n";

fuzz_script_world world;

// Units 1000, 1002, 1004 are team 0; 1001, 1003, 1005 team 1.
const char *const base_script =
    "action \"ring\" 'surr' mode 2 initially_active\nparam 'subj' 2 1000 1002 1004\nparam 'loss' 5 1\nparam 'time' 5 3\n"
    "param 'acat' 3 \"charge\" \"ring\"\nparam 'radi' 6 4000\n"
    "param '#cst' 1 hex 00 00 00 00 ff ff ff ff 00 00 00 05\n"
    "action \"charge\" 'mele' mode 2 initially_active\nparam 'subj' 2 1001 1003 1005\nparam 'obje' 2 1000 1004\n"
    "param 'form' 5 2\nparam 'dith' 6 700\n"
    "param '#glo' 1 hex 00 00 00 01 00 01 00 00 00 00 00 02 00 00 02 bc\n"
    "action \"watch\" 'look' mode 2 initially_active\nparam 'subj' 2 1000 1001\n"
    "action \"swap\" 'swsc' mode 2 initially_active\nparam 'sobj' 21 1 2 3\nparam 'scen' 22 'none'\n"
    "action \"bridge\" 'mece' mode 2 initially_active\nparam 'pnts' 13 2048 3000 2560 3000 2048 3000 -5 70000 16000 16000\n"
    "param 'xoff' 5 1\nparam 'yoff' 5 -1\nparam 'kill' 0\nparam 'teco' 5 7\nparam 'phhe' 6 300\nparam 'reso' 5 2\n"
    "param 'rehe' 6 -20\nparam 'mehe' 6 32000\nparam 'meso' 5 1\n"
    "action \"sort\" 'geom' mode 2 initially_active\nparam 'subj' 2 1000 1001 1002 1003 1004 1005\n"
    "param 'poly' 13 0 0 0 16000 16000 16000 16000 0\nparam 'clpo' 0\nparam 'cemo' 2 1003\nparam 'radi' 6 5000\n"
    "param 'hef<' 8 0.9\nparam 'mont' 5 1\nparam 'coun' 5 4\nparam '_max' 5 2\nparam 'user' 3 \"ring\"\n"
    "param 'insi' 7 1936813674\nparam 'outs' 7 1869903209\nparam 'inlo' 7 1768845423\nparam 'oulo' 7 1869968495\n"
    "action \"sort markers\" 'geom' mode 2 initially_active\nparam 'subj' 2 1000 1001 1999\nparam 'mark' 0\n"
    "param 'uncr' 0\nparam 'bmon' 0\nparam 'team' 5 1\nparam 'insi' 7 1936813674\n"
    "action \"sort objects\" 'geom' mode 2 initially_active\nparam 'obje' 15 1 2 3 32768 65535\n"
    "param '_map' 0\nparam 'outs' 7 1869903209\n"
    "action \"strike\" 'ligh' mode 2 initially_active\nparam 'subj' 2 1000 1001 1002\nparam 'soun' 17 1000\n"
    "param 'radi' 6 3000\nparam 'proj' 12 'none'\n";

void set_up()
{
    start_fuzz_script_world(&world, "kest-fuzz-terrain-camera-procedures", monster_source, base_script, [] {
        initialize_scenery();
        initialize_scenery_for_new_map();
    });
}

// Every run starts from the same six units on the same ground.
void reset_world(const std::vector<mesh_cell> &ground)
{
    place_fuzz_units([&] { std::memcpy(get_mesh_cells(), ground.data(), ground.size() * sizeof(mesh_cell)); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    static const std::vector<mesh_cell> ground(get_mesh_cells(),
        get_mesh_cells() + i32(get_mesh_width()) * get_mesh_height());
    if (size > 4096) return 0;
    std::vector<u8> block = world.block;
    patch_fuzz_bytes(&block, data, 0, size);
    // Live, then as a film: the procedures give the same results in both.
    for (u16 kind : {u16(game_kind_local), u16(game_kind_film)}) {
        world.game.game_kind = kind;
        dispose_map_actions();
        initialize_map_actions_for_new_map();
        initialize_spatial_groups_for_new_map();
        world.game.game_time = 0;
        set_global_random_seed(0x5EED);
        // The load swaps its bytes in place: each pass takes a fresh copy.
        std::vector<u8> bytes = block;
        const bool loaded = map_actions_load(i32(world.count), i32(bytes.size()), bytes.data(), true);
        if (!loaded && size < 3) std::abort();  // the unpatched script must load, or nothing here is reached
        if (!loaded) break;
        resolve_map_action_parameters();
        reset_world(ground);
        for (u32 run = 0; run < 8; run++) {
            world.game.game_time = run * 8;
            map_actions_update();
        }
    }
    world.game.game_kind = game_kind_local;
    dispose_map_actions();
    clear_error();
    return 0;
}
