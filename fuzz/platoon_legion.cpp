// A platoon with two states and two squads, a leader and a legion over a
// small map with two armies of three. The input's first 384 bytes become the
// legion's '#glo'; the rest is a list of (u16 offset, u8 value) patches onto
// the kit-written block of parameters and '#' state, which then goes through
// loading and eight runs of the engine. No crash, overrun or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"
#include "kit/map_action_source.h"
#include "map_actions/legion.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/spatial_groups.h"
#include "world/markers.h"

namespace {

const char *const monster_source =
    "flags 0x200080\nmodel_tag 'fmdl'\nobject_tag 'fobj'\nspeed 256\nmaximum_energy 10\npower 7\nback_off_distance 1024\n"
    "action_animations 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nattack_count 1\n";

fuzz_script_world world;

// Units 1000, 1002, 1004 are team 0; 1001, 1003, 1005 team 1.
const char *const base_script =
    "action \"platoon\" 'plat' mode 3 initially_active\nparam 'stat' 3 \"move\" \"scout\"\nparam 'init' 3 \"one\" \"two\"\n"
    "param 'cent' 13 0 0\nparam 'faci' 4 0\nparam 'alli' 3 \"platoon\" \"legion\"\nparam '#att' 0\n"
    "action \"move\" 'plmo'\nparam 'wayp' 13 1000 1000 9000 2000 4000 15000\nparam 'prtn' 2\nparam 'spac' 6 700\n"
    "param 'loop' 2\nparam 'cong' 2\nparam 'wayr' 6 100 0 300\nparam 'radi' 6 2000 9000\nparam 'aoes' 3 \"scout\"\n"
    "param '#wpi' 5 2\nparam '#iwi' 5 3\nparam '#iwc' 5 1\nparam '#sub' 5 0\n"
    "action \"scout\" 'plsc'\nparam 'wayp' 13 3000 3000 12000 3000\nparam 'radi' 6 2000 14000\nparam 'chrg' 2\n"
    "param '#lde' 13 5000 5000\nparam '#sub' 5 3\n"
    "action \"one\" 'squa'\nparam 'subj' 2 1000 1002\nparam 'cent' 13 0 512\nparam 'form' 5 1\nparam 'faci' 4 100\n"
    "action \"two\" 'squa'\nparam 'subj' 2 1004\nparam 'cent' 13 0 -512\nparam 'form' 5 2\n"
    "action \"guide\" 'lead' mode 3 initially_active\nparam 'subj' 2 1000 1004\nparam 'lead' 2 1002\n"
    "param 'mira' 6 500\nparam 'dera' 6 1500\nparam 'mara' 6 4000\nparam 'type' 5 0\n"
    "param 'wayp' 13 2000 2000 8000 8000 14000 2000\nparam 'deby' 5 30 200\nparam 'debe' 5 60 100\n"
    "param 'yect' 5 3\nparam 'bect' 5 -1\nparam '#way' 5 1\nparam '#stt' 5 0\nparam 'flee' 3 \"scout\"\n"
    "action \"legion\" 'legi' mode 3 initially_active\nparam 'line' 13 2000 12000 14000 12000\nparam 'coun' 5 2\n"
    "param 'grun' 3 \"left\" \"right\"\nparam 'grce' 13 2000 12000 2000 10000\nparam 'grfa' 4 0 0\n"
    "param 'grfo' 5 0 1\nparam 'grgd' 5 -1 0\nparam 'alli' 3 \"legion\" \"platoon\"\nparam 'fall' 3 \"guide\"\n"
    "param 'acat' 3 \"platoon\"\nparam 'demo' 3 \"guide\"\n"
    "action \"left\" none\nparam 'subj' 2 1001 1003\n"
    "action \"right\" none\nparam 'subj' 2 1005\n";

void set_up()
{
    start_fuzz_script_world(&world, "kest-fuzz-platoon-legion", monster_source, base_script);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 4096) return 0;
    const size_t state_bytes = size >= sizeof(legion_globals) ? sizeof(legion_globals) : 0;
    std::vector<u8> block = world.block;
    patch_fuzz_bytes(&block, data, state_bytes, size);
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
        const i16 legion = find_map_action_by_identifier(0x8006);
        if (state_bytes) map_action_set_parameter(legion, '#glo', parameter_bytes, i32(state_bytes), data);
        for (u32 run = 0; run < 8; run++) {
            world.game.game_time = run == 0 ? 0 : 8 * run - 5;
            map_actions_update();
            // The legion's state survives its runs only when it was usable; feed the bytes again.
            if (state_bytes && run == 3 && get_map_action(legion)) {
                map_action_set_parameter(legion, '#glo', parameter_bytes, i32(state_bytes), data);
                if (map_action *action = get_map_action(legion)) action->flags &= ~MAP_ACTION_NOT_YET_EXECUTED;
            }
        }
    }
    dispose_map_actions();
    clear_error();
    return 0;
}
