#include "game/lifecycle.h"

#include <cstdlib>
#include <cstring>

#include "core/game_data.h"
#include "core/simulation_lifecycle.h"
#include "dialogs/fonts.h"
#include "dialogs/loading_progress.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "game/command_line.h"
#include "game/main.h"
#include "game/preloading.h"
#include "game/shell.h"
#include "interface/action_queue.h"
#include "interface/announcer.h"
#include "interface/camera_transitions.h"
#include "interface/console.h"
#include "interface/game_interface.h"
#include "interface/game_preferences.h"
#include "interface/input_devices.h"
#include "interface/interface_definition.h"
#include "interface/keyboard_configurations.h"
#include "interface/mouse_cursor.h"
#include "interface/observer.h"
#include "interface/overhead_map.h"
#include "interface/selection.h"
#include "interface/unit_selection_panel.h"
#include "net/logo_cache.h"
#include "net/metaserver.h"
#include "platform/message_box.h"
#include "render/frame.h"
#include "render/ground_shadow_decal.h"
#include "render/ground_sprites.h"
#include "render/mesh_decals.h"
#include "render/screen.h"
#include "render/skins.h"
#include "render/texture_stacks.h"
#include "sound/sound_lists.h"
#include "sound/sound_manager.h"
#include "sound/sound_sources.h"
#include "world/wind.h"

static void trace_step(const char *text)
{
    if (lifecycle_trace) lifecycle_trace(text);
}

// Every module hook goes through STEP so that a test can check the order.
#define STEP(call) (trace_step(#call), call)

constexpr u32 PARAMETER_UNLOCKS_LEVEL = 0x80;
constexpr u16 KEY_WRITE_PRELOAD_LIST = 71;

static tag last_preloaded_mesh = NONE_TAG;
static bool screen_preferences_loaded = false;

tag get_last_preloaded_mesh()
{
    return last_preloaded_mesh;
}

void save_preferences_at_exit()
{
    // A fatal error may end start-up before either record was read.
    save_game_preferences();
    if (!screen_preferences_loaded) return;
    // The record as it stands now: a mode the player applied during this run
    // is what the next start must open in, not the one this run began with.
    screen_preference_data current = {};
    load_screen_preferences(&current);
    save_screen_preferences(&current);
}

// The simulation's phases (core/simulation_lifecycle) run between the
// presentation's steps here: each presentation step sits where what it reads
// is ready and before the simulation's steps that call it through a hook.
void initialize_kest()
{
    start_simulation_definitions();

    STEP(initialize_preloading());
    STEP(initialize_logo_table());
    STEP(initialize_fonts());
    if (!STEP(open_single_instance_marker())) {
        // An unwritable game folder is not another copy running.
        platform_show_stop_message_box("Error", single_instance_marker_create_failed()
                ? "Kest III couldn't create the file \"local\\kest3\". Please make sure the game's folder can be "
                  "written to and try again."
                : "Kest III, Kiln, or Lanthorn is already running. Please exit the other application and try again.");
        end_program(-1);
    }
    STEP(initialize_keyboard_configurations());
    STEP(initialize_render());
    STEP(initialize_interface());
    STEP(initialize_console());
    STEP(initialize_overhead_map());

    start_simulation_modules();

    STEP(initialize_mesh_decals());
    STEP(initialize_shbl_decal());
    STEP(initialize_ground_sprites());

    STEP(load_display_options(nullptr));
    STEP(initialize_screen());
    STEP(load_game_preferences());

    screen_preferences_loaded = true;
    STEP(std::atexit(save_preferences_at_exit));

    STEP(initialize_action_queue());
    STEP(initialize_observer());
    STEP(initialize_sound_manager());
    STEP(allocate_definitions(&sound_list_definitions));
    STEP(initialize_game_event_announcer());
    STEP(kill_screen_saver());
    STEP(show_software_cursor());

    STEP(handle_error());
    STEP(dispose_kest());
}

// The map's files are in place, mounted now or for the same mesh before: the
// content value the network compares covers what is mounted.
static void finish_preload_mount()
{
    STEP(compute_tag_files_checksum());
}

// The map's own steps with a setup; false when a step fails.
static bool load_map(const game_setup *setup)
{
    const new_game_parameter_data &head = setup->parameters.head;
    tag mesh = head.mesh_tag;

    if (!STEP(initialize_render_for_new_map())) return false;

    if (head.game_kind != game_kind_demo && !(get_command_line_flags() & COMMAND_LINE_START_ON_MESH))
        STEP(begin_loading_progress(mesh, mesh != last_preloaded_mesh));

    if (get_preload_list(nullptr) && mesh != last_preloaded_mesh) {
        if (STEP(mount_preload_set())) last_preloaded_mesh = mesh;
        STEP(restart_loading_progress());
    }
    finish_preload_mount();

    STEP(advance_loading_progress());
    STEP(set_sound_muted(true));
    STEP(make_definitions_valid(&sound_list_definitions));
    STEP(initialize_game_event_announcer_for_new_map());
    STEP(initialize_mesh_decals_for_new_map());

    if (!load_simulation_world(setup)) return false;

    // The markers make the map's sound sources: the sources' table is emptied first.
    STEP(apply_map_reverb());
    STEP(initialize_sound_sources_for_new_map());

    if (!place_simulation_players(setup)) return false;

    // The console, the camera, the overhead map and the selection are ready
    // before the map's objects and its first map-action pass, which print,
    // move the camera, mark the map and store selections through the hooks.
    STEP(initialize_shbl_decal_for_new_map());
    STEP(initialize_console_for_new_map());
    if (!STEP(initialize_observer_for_new_map('obpc'))) return false;
    STEP(initialize_overhead_map_for_new_map());
    STEP(initialize_selection_for_new_map());
    STEP(setup_render_for_map());
    STEP(initialize_camera_transitions_for_new_map());

    if (!populate_simulation_map(setup)) return false;

    STEP(count_skin_texels(true));
    STEP(initialize_game_interface_for_new_map(head.game_kind != game_kind_film && local_player_index != NONE));
    STEP(open_unit_selection_panel());
    STEP(set_arrow_cursor());

    if (head.parameter_flags & PARAMETER_UNLOCKS_LEVEL) STEP(add_unlocked_level(mesh));
    if (is_keyboard_key_down(KEY_WRITE_PRELOAD_LIST)) STEP(save_preload_data(mesh));
    return true;
}

bool initialize_kest_for_new_map(const game_setup *setup)
{
    STEP(advance_loading_progress());
    if (setup) {
        STEP(load_preload_list(setup->parameters.head.mesh_tag));
        STEP(preload_listed_definitions());
    }
    begin_simulation_map(setup, setup && is_metaserver_game());

    STEP(unpin_all_logos());
    STEP(initialize_fonts_for_new_map());
    STEP(initialize_sound_manager_for_new_map());
    // Only a map needs the interface's look: the menu's empty world goes on without it.
    const bool error_before_interface = get_pending_error_kind() != error_none;
    if (!STEP(initialize_interface_for_new_map('stin')) && !setup && !error_before_interface) clear_error();
    STEP(load_interface_sounds());
    STEP(flush_action_queue());

    bool ready = STEP(handle_error()) == 0;
    if (ready && setup) ready = load_map(setup);
    ready = finish_simulation_map(setup, ready);
    STEP(end_loading_progress());
    return ready;
}

i32 dispose_kest()
{
    STEP(dispose_preloading());
    STEP(dispose_sound_manager());
    STEP(close_unit_selection_panel());
    STEP(dispose_observer());
    STEP(dispose_camera_transitions());

    dispose_simulation_modules();

    STEP(dispose_shbl_decal());
    STEP(dispose_mesh_decals());
    STEP(dispose_overhead_map());
    STEP(dispose_selection());
    STEP(dispose_game_event_announcer());
    STEP(make_definitions_invalid(&sound_list_definitions));
    STEP(dispose_fonts());
    STEP(dispose_ground_sprites());

    dispose_simulation_definitions();

    STEP(dispose_interface());
    STEP(dispose_console());
    STEP(dispose_render());
    // Again, after the renderer: the stacks the screen's own pictures loaded.
    STEP(dispose_texture_stacks());

    STEP(close_shell_in_game_dialogs());

    i32 error = STEP(handle_error());
    map_loaded_flag = 1;
    return error;
}
