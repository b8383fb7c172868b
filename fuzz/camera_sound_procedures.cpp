// The camera, fade, ambient-volume, sound-wait and soaring procedures over a
// small map with six units (two of them soaring, as new_monster makes them),
// with the object-watching camera on. A kit-written script holds actions of
// these types with their parameters and a kept '#glo' sound state; the input
// is a list of (u16 offset, u8 value) patches onto that block, which then goes
// through loading and eight runs of the engine, live and as a film, each tick
// also stepping the cameras. No crash, overrun or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"
#include "interface/camera_transitions.h"
#include "kit/map_action_source.h"
#include "map_actions/ambient_life.h"
#include "map_actions/map_actions.h"
#include "units/spatial_groups.h"
#include "world/object_watching_camera.h"

namespace {

const char *const monster_source =
    "flags 0x200000\nmodel_tag 'fmdl'\nobject_tag 'fobj'\nspeed 256\n"
    "action_animations 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

fuzz_script_world world;

const char *const base_script =
    "action \"glide\" 'obmo' mode 2 initially_active\nparam 'mode' 5 1\nparam 'dest' 13 9000 4000\nparam 'faci' 4 300\n"
    "param 'zoom' 8 0.5\nparam 'line' 6 40\nparam 'angu' 5 3\nparam 'zint' 8 0.01\nparam 'time' 8 4.0\nparam 'save' 0\n"
    "action \"look\" 'obmo' mode 2 initially_active\nparam 'mode' 5 1\nparam 'subj' 2 1002\nparam 'drco' 0\n"
    "param 'shak' 0\nparam 'inte' 6 200\nparam 'dura' 8 1.5\nparam 'tfcm' 8 0.5\n"
    "action \"back\" 'obmo' mode 2 initially_active\nparam 'mode' 5 1\nparam 'rest' 0\n"
    "action \"fade\" 'fade' mode 2 initially_active\nparam '_red' 8 0.5\nparam 'gree' 8 0.25\nparam 'blue' 8 1.0\n"
    "param 'alph' 8 0.75\nparam 'inti' 5 10\nparam 'outi' 5 20\n"
    "action \"hush\" 'ambi' mode 2 initially_active\nparam 'subj' 17 1 2 3\nparam 'volu' 8 0.5\nparam 'dura' 8 2.0\n"
    "action \"cue\" 'soun' mode 2 initially_active\nparam 'soun' 11 0\nparam 'subj' 2 1000 1001\nparam 'over' 0\n"
    "action \"kept cue\" 'soun' mode 2 initially_active\nparam 'soun' 11 0\n"
    "param '#glo' 1 hex 00 05 00 00 00 00 00 03 00 00 00 10\n"
    "action \"flock\" 'soar' mode 2 initially_active\nparam 'subj' 2 1003 1004 1005\n";

void set_up()
{
    start_fuzz_script_world(&world, "kest-fuzz-camera-sound-procedures", monster_source, base_script, initialize_monster_ambient_life);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 4096) return 0;
    std::vector<u8> block = world.block;
    patch_fuzz_bytes(&block, data, 0, size);
    for (u16 kind : {u16(game_kind_local), u16(game_kind_film)}) {
        dispose_map_actions();
        initialize_map_actions_for_new_map();
        initialize_spatial_groups_for_new_map();
        initialize_monster_ambient_life_for_new_map();
        initialize_camera_transitions_for_new_map();
        world.game.game_kind = kind;
        world.game.game_time = 0;
        set_global_random_seed(0x5EED);
        // Loading swaps the block in place: each game loads its own copy.
        std::vector<u8> copy = block;
        const bool loaded = map_actions_load(i32(world.count), i32(copy.size()), copy.data(), true);
        if (!loaded && size < 3) std::abort();  // the unpatched script must load, or nothing here is reached
        if (!loaded) continue;
        resolve_map_action_parameters();
        place_fuzz_units();
        for (i16 i = 3; i < 5; i++)
            if (monster_data *monster = get_monster(i)) monster->ambient_action = new_monster_ambient_action(i, 'soar');
        set_camera_transition_flags(get_camera_transition_flags() | CAMERA_TRANSITION_WATCHING);
        const u32 times[8] = {0, 3, 11, 19, 27, 35, 43, 51};
        for (u32 time : times) {
            world.game.game_time = time;
            map_actions_update();
            update_camera_transitions();
            update_camera_map_action_if_active();
            move_object_watching_camera_if_active();
        }
    }
    dispose_map_actions();
    set_camera_transition_flags(0);
    clear_error();
    return 0;
}
