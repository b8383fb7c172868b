// The suicide, assassin, meandering, wave, pursuit and move-onto-targets
// procedures over a small map with six units of two teams, their markers and
// a cell of liquid. A kit-written script holds actions of every one of these
// types, some built at their first run and some with a '#glo' state of each
// size as a map ships it; the input is a list of (u16 offset, u8 value)
// patches onto that block, which then goes through loading and eight runs of
// the engine. No crash, overrun or hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"
#include "kit/map_action_source.h"
#include "map_actions/map_actions.h"
#include "map_actions/meandering_units.h"
#include "map_actions/monster_waves.h"
#include "map_actions/pursuit.h"
#include "map_actions/suicide_units.h"
#include "units/monster_update.h"
#include "units/projectiles.h"
#include "units/spatial_groups.h"
#include "world/markers.h"
#include "world/mesh.h"

namespace {

const char *const monster_source =
    "flags 0x200000\nmodel_tag 'fmdl'\nobject_tag 'fobj'\nspeed 256\nmaximum_energy 10\npower 5\n"
    "action_animations 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nattack_count 1\n";

fuzz_script_world world;

template <typename T>
std::string hex_of(const T &record)
{
    std::string text = "hex";
    const u8 *bytes = reinterpret_cast<const u8 *>(&record);
    char pair[4];
    for (std::size_t i = 0; i < sizeof(T); i++) {
        std::snprintf(pair, sizeof(pair), " %02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Action indices are block positions: "wave" is 7, the knots 5 and 6.
std::string base_script()
{
    suicide_globals suicide = {};
    suicide.start_gate = 7;
    suicide.reach = 25600;
    suicide.evade_time = 3;
    suicide.crowd = 1;
    suicide.power_threshold = 65536;
    suicide.arrival_distance = 0;
    suicide.unit_count = 3;
    for (i16 i = 0; i < 3; i++) suicide.units[i] = {i16(2 * i), u16(1000 + 2 * i), 0, i16(i)};
    assassin_globals assassins = {};
    assassins.reach = 12800;
    assassins.unit_count = 2;
    assassins.units[0] = {1, 1001, 0, 0};
    assassins.units[1] = {-1, 1003, 0, 0};
    meander_globals meander = {};
    meander.unit_count = 2;
    meander.units[0] = {4, 1004, 0};
    meander.units[1] = {5, 1005, 0};
    meander.waypoint_count = 2;
    meander.waypoints[0] = {1000, 1000};
    meander.waypoints[1] = {15000, 15000};
    meander.scatter = 2560;
    meander.threat_window = 40;
    monster_wave_globals east = {}, west = {};
    east.arrival = {4000, 12000};
    east.radius = 1500;
    east.hold_time = 8;
    east.start_action = 7;
    east.waiting[0] = {7, 7, 6};
    east.waiting_count = 1;
    east.partner = 6;
    east.exchange_pending = 1;
    west.arrival = {12000, 4000};
    west.radius = 3000;
    west.in_play[0] = {7, -1, 5};
    west.in_play_count = 1;
    west.partner = 5;
    west.centring = 1;
    pursuit_globals hunt = {};
    hunt.invisible_unit = 1;
    hunt.invisible_identifier = 1001;
    hunt.liquid_notice_distance = 4096;
    hunt.notice_distance = 2048;
    hunt.alertness_gain = 21;
    hunt.alertness_loss = 10;
    hunt.attack_scatter = 1536;
    hunt.pursuer_count = 3;
    for (i16 i = 0; i < 3; i++) hunt.pursuers[i] = {i16(2 * i), u16(1000 + 2 * i), i16(i * 3), 0, 1, 200};
    hunt.waypoint_count = 1;
    hunt.waypoints[0] = {8000, 8000};
    hunt.waypoint_scatter = 1536;

    return "action \"suicide\" 'suic' mode 2 initially_active\nparam 'subj' 2 1000 1002 1004\nparam 'dela' 5 70000\n"
           "param 'suin' 3 \"wave\"\nparam 'casu' 3 \"wave\"\nparam 'dera' 6 0\n"
           "action \"suicide shipped\" 'suic' mode 2 initially_active\nparam '#glo' 1 " + hex_of(suicide) + "\n"
           "action \"assassins\" 'assa' mode 2 initially_active\nparam 'subj' 2 1001 1003\nparam 'dela' 5 2\n"
           "param '#glo' 1 " + hex_of(assassins) + "\n"
           "action \"meander\" 'mean' mode 2 initially_active\nparam 'subj' 2 1000 1001 1002 1003\nparam 'thre' 0\n"
           "param 'wayp' 13 1000 1000 9000 9000\nparam 'tscw' 5 5\nparam 'casu' 3 \"wave\"\n"
           "action \"meander shipped\" 'mean' mode 2 initially_active\nparam '#glo' 1 " + hex_of(meander) + "\n"
           "action \"east\" 'knot' mode 2 initially_active\nparam '#glo' 1 " + hex_of(east) + "\n"
           "action \"west\" 'knot' mode 2 initially_active\nparam '#glo' 1 " + hex_of(west) + "\n"
           "action \"wave\" none\nparam 'subj' 2 1000 1001 1002\n"
           "action \"hunt\" 'invi' mode 2 initially_active\nparam 'invi' 2 1001\nparam 'subj' 2 1000 1002 1004\n"
           "param 'wayp' 13 2000 2000 14000 3000\nparam 'visi' 3 \"wave\"\nparam 'casu' 3 \"wave\"\n"
           "action \"hunt shipped\" 'invi' mode 2 initially_active\nparam '#glo' 1 " + hex_of(hunt) + "\n"
           "action \"reinforce\" 'moma' mode 2 initially_active\nparam 'subj' 2 1000 1001\nparam 'team' 5 1\n"
           "action \"take over\" 'moma' mode 2 initially_active\nparam 'subj' 2 1000 1002\nparam 'targ' 2 1002 1001\n"
           "action \"shift\" 'moma' mode 2 initially_active\nparam 'subj' 2 1003 1005\nparam 'dest' 13 -5000 40000\n";
}

void set_up()
{
    start_fuzz_script_world(&world, "kest-fuzz-unit-behaviour-procedures", monster_source, base_script(), initialize_projectiles);
    // A cell of liquid where units stand.
    if (mesh_cell *cell = get_mesh_cell(4, 5)) {
        cell->flags |= CELL_MEDIA_BITS;
        cell->media_height = 2000;
    }
    clear_error();
}

// Every run starts from the same six units; the second is invisible.
void place_units()
{
    place_fuzz_units(initialize_projectiles_for_new_map);
    set_monster_invisible(1, true);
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
    world.game.game_time = 0;
    set_global_random_seed(0x5EED);
    const bool loaded = map_actions_load(i32(world.count), i32(block.size()), block.data(), true);
    if (!loaded && size < 3) std::abort();  // the unpatched script must load, or nothing here is reached
    if (loaded) {
        resolve_map_action_parameters();
        place_units();
        for (u32 run = 0; run < 8; run++) {
            world.game.game_time = run == 0 ? 0 : 8 * run + 3;
            map_actions_update();
        }
    }
    dispose_map_actions();
    clear_error();
    return 0;
}
