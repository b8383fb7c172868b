// The attack procedures over a small map of six units in two teams: a
// kit-written script holds 'atta' in its three forms, a guard with its calm
// and alert actions and a harass action. The input is a '#glo' block for the
// harass action (its first 672 bytes, when the first byte is odd) followed by
// a list of (u16 offset, u8 value) patches onto the script's block, which then
// goes through loading and a few runs of the engine and the attack AI.
// No crash, overrun or hang.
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
#include "map_actions/guard_and_harass.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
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
    "action \"charge\" 'atta' mode 3 initially_active\nparam 'subj' 2 1000 1002\nparam '_all' 0\n"
    "action \"storm\" 'atta' mode 3 initially_active\nparam 'subj' 2 1001 1003\nparam 'wayp' 13 1000 1000 90000 -5000\n"
    "param 'spec' 0\nparam 'dore' 0\n"
    "action \"strike\" 'atta' mode 3 initially_active\nparam 'subj' 2 1004\nparam 'obje' 2 1001 1003 1005\n"
    "param 'poly' 13 0 0 0 16000 16000 16000 16000 0\nparam 'clpo' 0\nparam 'near' 0\n"
    "action \"guard\" 'guar' mode 3 initially_active\nparam 'owgr' 3 \"post\"\nparam 'poin' 13 4000 4000\n"
    "param 'radi' 6 2048 10240\nparam 'acti' 3 \"calm\" \"alert\"\nparam 'rese' 3 \"post\"\nparam 'subs' 5 -1\n"
    "action \"post\" none\nparam 'subj' 2 1000 1002 1004\n"
    "action \"calm\" 'move'\nparam 'wayp' 13 4000 4000\n"
    "action \"alert\" none\nparam 'radi' 6 0 12000\nparam 'inhi' 3 \"post\"\n"
    "action \"harass\" 'girl' mode 3 initially_active\nparam 'subj' 2 1001 1003 1005\nparam 'radi' 6 20000\n"
    "param 'prra' 6 9000\nparam 'wayp' 13 12000 12000\nparam 'casu' 3 \"post\"\n";

void set_up()
{
    start_fuzz_script_world(&world, "kest-fuzz-attack-procedures", monster_source, base_script);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 4096) return 0;
    u8 globals[HARASS_GLOBALS_SIZE] = {};
    const bool given_globals = size > 0 && (data[0] & 1);
    size_t at = 0;
    if (given_globals) {
        at = size < sizeof(globals) ? size : sizeof(globals);
        std::memcpy(globals, data, at);
    }
    std::vector<u8> block = world.block;
    patch_fuzz_bytes(&block, data, at, size);
    dispose_map_actions();
    initialize_map_actions_for_new_map();
    initialize_spatial_groups_for_new_map();
    world.game.game_time = 0;
    set_global_random_seed(0x5EED);
    const bool loaded = map_actions_load(i32(world.count), i32(block.size()), block.data(), true);
    if (!loaded && size < 3) std::abort();  // the unpatched script must load, or nothing here is reached
    if (loaded) {
        resolve_map_action_parameters();
        place_fuzz_units();
        if (given_globals) {
            const i16 harass = find_map_action_by_identifier(0x8000 + 7);
            if (harass >= 0) map_action_set_parameter(harass, '#glo', parameter_bytes, HARASS_GLOBALS_SIZE, globals);
        }
        const u32 times[6] = {0, 3, 11, 19, 27, 35};
        for (u32 time : times) {
            world.game.game_time = time;
            map_actions_update();
            if (time == 11 && monster_data_array.high_index > 1) delete_monster(1, 0);
        }
        world.game.game_kind = game_kind_demo;
        for (u32 time : {43u, 51u}) {
            world.game.game_time = time;
            map_actions_update();
        }
        world.game.game_kind = game_kind_local;
    }
    dispose_map_actions();
    clear_error();
    return 0;
}
