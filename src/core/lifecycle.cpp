/*
 * Brings the game's modules up once at start, resets them for each new map or for the menu without
 * one, and tears them down again. initialize_kest allocates and loads what outlives a map, then
 * ends with dispose_kest, so the teardown first runs before a map has been loaded.
 * initialize_kest_for_new_map does the resets the menu also needs; with a setup it goes on to
 * load_map, which brings up the world, players and interface. Several steps read what earlier ones
 * left, such as the mounted tag files, the loaded mesh and the player records, so their order
 * matters.
 */
#include "core/lifecycle.h"

#include <cstdlib>
#include <cstring>

#include "core/command_dispatcher.h"
#include "core/command_line.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/main.h"
#include "core/players.h"
#include "core/recording.h"
#include "core/shell.h"
#include "dialogs/fonts.h"
#include "dialogs/loading_progress.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "core/preloading.h"
#include "foundation/random.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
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
#include "map_actions/map_actions.h"
#include "map_actions/sniffing.h"
#include "net/logo_cache.h"
#include "net/metaserver.h"
#include "platform/message_box.h"
#include "world/collections.h"
#include "render/frame.h"
#include "render/ground_shadow_decal.h"
#include "render/screen.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "render/skins.h"
#include "world/sprites.h"
#include "world/texture_stacks.h"
#include "sound/sound_definitions.h"
#include "sound/sound_lists.h"
#include "sound/sound_manager.h"
#include "sound/sound_sources.h"
#include "units/monster_initializers.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "interface/unit_selection_panel.h"
#include "units/visibility.h"
#include "world/connectors.h"
#include "world/explosions.h"
#include "world/fire_cells.h"
#include "world/flags.h"
#include "world/formations.h"
#include "render/ground_sprites.h"
#include "world/lightning.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"
#include "render/mesh_decals.h"
#include "world/mesh_effects.h"
#include "world/objects.h"
#include "world/particle_systems.h"
#include "world/scenery.h"
#include "world/wind.h"

static const char *const SOURCE = "kest";

lifecycle_trace_procedure lifecycle_trace = nullptr;

// Gets the source text of the call, arguments included, before the call runs. The comma in STEP
// then yields the call's own value, which is why STEP can stand inside a condition. Respelling an
// argument changes the traced text.
static void trace_step(const char *text)
{
    if (lifecycle_trace) lifecycle_trace(text);
}

// Every module hook goes through STEP so that a test can check the order.
#define STEP(call) (trace_step(#call), call)

// The same bit as GAME_PARAMETER_KEEP_SERIES in core/game_statistics.h; the two must stay equal.
constexpr u32 PARAMETER_KEEP_SERIES = 0x40;
constexpr u32 PARAMETER_UNLOCKS_LEVEL = 0x80;
constexpr u32 PARAMETER_NO_PLUGINS = 0x400000;
constexpr u16 KEY_WRITE_PRELOAD_LIST = 71;
// In bytes from the start of setup->parameters, not from the end of its head.
constexpr u32 ENCODED_PLUGIN_LIST_OFFSET = 44;

// The one mesh whose preload set was last mounted successfully, NONE_TAG before that. dispose_kest
// leaves it alone, so playing the same mesh again skips the mount.
static tag last_preloaded_mesh = NONE_TAG;
// Keeps save_preferences_at_exit from touching the screen record until start-up has passed the
// loading of preferences.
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

void initialize_kest()
{
    STEP(initialize_definitions());
    STEP(initialize_error_log("Kest III"));

    STEP(initialize_preloading());
    STEP(initialize_shapes());
    STEP(initialize_logo_table());
    STEP(initialize_string_lists());
    STEP(initialize_fonts());
    STEP(allocate_game_data());

    STEP(tag_files_initialize());
    // Opened without plugins or a patch level at first; mount_setup_tag_files opens them again
    // with those a setup asks for.
    STEP(tag_files_open(false, nullptr, 0, NONE));
    if (!STEP(open_single_instance_marker())) {
        // An unwritable game folder is not another copy running.
        platform_show_stop_message_box("Error", single_instance_marker_create_failed()
                ? "Kest III couldn't create the file \"local\\kest3\". Please make sure the game's folder can be "
                  "written to and try again."
                : "Kest III, Kiln, or Lanthorn is already running. Please exit the other application and try again.");
        end_program(-1);
    }

    STEP(initialize_keyboard_configurations());
    STEP(initialize_maths());
    STEP(initialize_angle_constants());
    STEP(initialize_render());
    STEP(initialize_interface());
    STEP(initialize_console());
    STEP(initialize_overhead_map());

    STEP(allocate_definitions(&media_definitions));
    STEP(initialize_texture_stacks());
    STEP(initialize_skins());
    STEP(allocate_data_array(&skeletal_animation_data_array));
    STEP(initialize_skelmodels());

    STEP(initialize_mesh_decals());
    STEP(initialize_shbl_decal());
    STEP(initialize_markers());
    STEP(initialize_objects());
    STEP(initialize_scenery());
    STEP(initialize_projectiles());
    STEP(initialize_monsters());
    STEP(initialize_explosions());
    STEP(initialize_players());
    STEP(initialize_statistics());
    STEP(initialize_flags());
    STEP(initialize_mesh_effects());
    STEP(initialize_map_actions());
    STEP(initialize_particle_systems());
    STEP(initialize_wind());
    STEP(initialize_commands());
    STEP(initialize_recording());
    STEP(initialize_mesh());
    STEP(initialize_lightning());
    STEP(initialize_connectors());
    STEP(initialize_fire_cells());
    STEP(initialize_local_lights());
    STEP(initialize_local_projectile_groups());
    STEP(initialize_ground_sprites());

    STEP(load_display_options(nullptr));
    STEP(initialize_screen());
    STEP(load_game_preferences());

    // Set before the handler is registered, so a normal exit from here on writes both records. An
    // exit earlier in start-up doesn't reach the handler through atexit at all.
    screen_preferences_loaded = true;
    STEP(std::atexit(save_preferences_at_exit));

    STEP(initialize_action_queue());
    STEP(initialize_observer());
    STEP(initialize_formations());
    STEP(initialize_sound_manager());
    STEP(allocate_definitions(&sound_list_definitions));
    STEP(initialize_game_event_announcer());
    STEP(kill_screen_saver());
    STEP(show_software_cursor());

    // The result is dropped: an error found here doesn't keep start-up from going on to the
    // teardown below.
    STEP(handle_error());
    // A dispose step must therefore cope with a module that was initialized but has had no map.
    STEP(dispose_kest());
}

// Mounts the tag files the setup names: its plugins and patch level.
static void mount_setup_tag_files(const game_setup *setup)
{
    i16 plugins[MAXIMUM_ENCODED_PLUGINS];
    i16 plugin_count = 0;
    char missing[256];
    const u8 *parameters = reinterpret_cast<const u8 *>(&setup->parameters);
    // On a list that can't be decoded this returns with the mounted files and their checksum
    // unchanged. Having no result to give, it doesn't stop the caller.
    if (!STEP(decode_plugin_list(plugins, &plugin_count, parameters + ENCODED_PLUGIN_LIST_OFFSET,
            ENCODED_PLUGIN_LIST_SIZE, missing, i32(sizeof(missing))))) {
        return;
    }
    u32 flags = setup->parameters.head.parameter_flags;
    // Tested only after decoding, so the flag drops the plugins of a readable list but doesn't
    // spare an unreadable one the early return above.
    if (flags & PARAMETER_NO_PLUGINS) plugin_count = 0;
    // Two bits of the flags, so 0 to 3: bits 10 at the shift give patch level 2. NONE, as used at
    // start-up, can't come from a setup.
    i16 patch_level = i16((flags >> GAME_PARAMETER_PATCH_LEVEL_SHIFT) & 3);
    STEP(tag_files_open(is_metaserver_game(), plugins, plugin_count, patch_level));
    STEP(compute_tag_files_checksum());
}

// The map's files are in place, mounted now or for the same mesh before: the
// content value the network compares covers what is mounted.
static void finish_preload_mount()
{
    // Computed again although mount_setup_tag_files did so, because mount_preload_set may have
    // mounted more since then.
    STEP(compute_tag_files_checksum());
}

// Steps 5 to 16 of a new map with a setup; false when a step fails.
static bool load_map(const game_setup *setup)
{
    const new_game_parameter_data &head = setup->parameters.head;
    tag mesh = head.mesh_tag;

    if (!STEP(initialize_render_for_new_map())) return false;

    // The second argument is the same test that decides on the mount below: true when this mesh
    // isn't the one last preloaded. The later advance and restart calls run even when no progress
    // was begun here.
    if (head.game_kind != game_kind_demo && !(get_command_line_flags() & COMMAND_LINE_START_ON_MESH))
        STEP(begin_loading_progress(mesh, mesh != last_preloaded_mesh));

    if (game_globals) game_globals->sync_countdown = SYNC_CHECK_COUNTDOWN;
    // Only one mesh is remembered. Loading A, A, B, A with preload lists mounts for the first A,
    // skips the second, then mounts for B and again for A.
    if (get_preload_list(nullptr) && mesh != last_preloaded_mesh) {
        // A failed mount leaves the old tag in place, so the next load of this mesh tries again.
        if (STEP(mount_preload_set())) last_preloaded_mesh = mesh;
        STEP(restart_loading_progress());
    }
    finish_preload_mount();

    STEP(advance_loading_progress());
    STEP(set_sound_muted(true));
    // Valid only while a map is up: dispose_kest makes these invalid again, as it does the media
    // definitions made valid further down.
    STEP(make_definitions_valid(&sound_list_definitions));
    STEP(initialize_game_event_announcer_for_new_map());
    STEP(initialize_mesh_decals_for_new_map());
    STEP(initialize_local_lights_for_new_map());
    STEP(initialize_local_projectile_groups_for_new_map());
    STEP(initialize_skins_for_new_map());
    STEP(make_data_array_valid(&skeletal_animation_data_array));
    STEP(initialize_skelmodels_for_new_map());
    // The second run when loading a map, as initialize_kest_for_new_map made this call before
    // load_map. It has to stand being repeated.
    STEP(initialize_texture_stacks_for_new_map());
    STEP(advance_loading_progress());

    STEP(initialize_map_actions_for_new_map());
    STEP(initialize_objects_for_new_map());
    STEP(initialize_scenery_for_new_map());
    STEP(initialize_projectiles_for_new_map());
    STEP(initialize_monsters_for_new_map());
    STEP(initialize_explosions_for_new_map());
    STEP(initialize_mesh_effects_for_new_map());
    STEP(advance_loading_progress());
    STEP(make_definitions_valid(&media_definitions));
    STEP(initialize_connectors_for_new_map());
    STEP(initialize_lightning_for_new_map());
    STEP(advance_loading_progress());

    if (!STEP(mesh_load(mesh))) {
        // Only a mesh tag that can't be found gets this message; another failure of mesh_load
        // returns false without one from here.
        if (find_tag('mesh', mesh) == NONE)
            report_error(error_data_missing, SOURCE, __LINE__, "the mesh '%s' of the map is missing.", tag_to_string(mesh));
        return false;
    }

    STEP(apply_map_reverb());
    STEP(initialize_sound_sources_for_new_map());
    STEP(initialize_markers_for_new_map());
    // The setup stays as it was recorded; players are built from a copy.
    network_player_data players[MAXIMUM_PLAYERS];
    // Copies every record, whatever the player count says, so an excessive count can't make this
    // copy overrun.
    std::memcpy(players, setup->players, sizeof(players));
    // A count past the 16 records is refused there as corrupt.
    i16 player_count = i16(setup->player_count);
    if (!STEP(initialize_players_for_new_map(player_count, players, setup->local_player_index))) return false;
    STEP(initialize_statistics_for_new_game());
    STEP(initialize_flags_for_new_map());
    STEP(initialize_fire_cells_for_new_map());
    STEP(initialize_shbl_decal_for_new_map());
    STEP(advance_loading_progress());
    // Raised once mesh and players are in place and lowered first thing in dispose_kest; a load
    // that failed earlier hasn't raised it.
    STEP(set_error_map_flag(1));
    STEP(initialize_console_for_new_map());

    if (!STEP(initialize_observer_for_new_map('obpc'))) return false;
    STEP(initialize_overhead_map_for_new_map());
    STEP(initialize_selection_for_new_map());
    // This tag and the particle system's come from the mesh, so both calls must follow mesh_load.
    STEP(load_wind(get_mesh_wind_tag()));
    STEP(initialize_particle_systems_for_new_map(get_mesh_particle_system_tag()));

    // Units carried over from the last level come back only into the next
    // level of a local game; every other load keeps them for later.
    if (head.game_kind == game_kind_local && !is_saved_game_catch_up_active() &&
        (head.parameter_flags & GAME_PARAMETER_RESTORE_VETERANS)) {
        // All three conditions must hold: a network game or a film with the restore flag set still
        // takes the backup branch.
        STEP(restore_monster_initializers());
    } else {
        STEP(backup_monster_initializers());
    }
    STEP(create_marker_objects());

    // Stops on an error left by the steps above, many of whose results aren't tested. Errors from
    // the steps below are caught by the handle_error after load_map in
    // initialize_kest_for_new_map.
    if (STEP(handle_error())) return false;
    STEP(setup_render_for_map());
    STEP(initialize_monster_visibility_for_new_map());
    STEP(initialize_camera_transitions_for_new_map());
    STEP(initialize_sniffing_for_new_map());
    STEP(create_mesh_connectors());
    STEP(advance_loading_progress());
    STEP(advance_loading_progress());
    STEP(preload_monster_animations());
    STEP(cache_monster_globals());
    STEP(advance_loading_progress());
    // Otherwise a step of every tick; this extra run comes before the game interface is set up, so
    // it can't rely on that.
    STEP(update_statistics());
    STEP(map_actions_update());
    STEP(initialize_formations_for_new_map('info'));
    STEP(mark_object_dependencies());
    STEP(count_skin_texels(true));

    // False for a film even when it has a local player, and false for any game without one.
    STEP(initialize_game_interface_for_new_map(head.game_kind != game_kind_film && local_player_index != NONE));
    STEP(open_unit_selection_panel());
    STEP(set_arrow_cursor());

    // Placed after the last failing return, so a load given up above unlocks nothing.
    if (head.parameter_flags & PARAMETER_UNLOCKS_LEVEL) STEP(add_unlocked_level(mesh));
    // The key is sampled at this moment only, so it has to be down as the load finishes.
    if (is_keyboard_key_down(KEY_WRITE_PRELOAD_LIST)) STEP(save_preload_data(mesh));
    return true;
}

// A null setup means no map: the shared resets run, load_map is skipped, and the result tells only
// whether they left an error.
bool initialize_kest_for_new_map(const game_setup *setup)
{
    STEP(advance_loading_progress());
    if (setup) {
        // Has to come before load_map, which decides whether to mount a preload set by asking for
        // this list.
        STEP(load_preload_list(setup->parameters.head.mesh_tag));
        STEP(preload_listed_definitions());
    }
    STEP(initialize_string_lists_for_new_map());
    // Settled at the end of this function: begin_new_recording follows a good load,
    // abandon_new_recording a failed one.
    STEP(initialize_recording_for_new_map(setup));

    if (setup) {
        mount_setup_tag_files(setup);
        // The flag carries over more than the series table: with it set, the monster initializers
        // aren't reset either.
        if (!(setup->parameters.head.parameter_flags & PARAMETER_KEEP_SERIES)) {
            STEP(clear_series_table());
            // A film or a saved game's catch-up starts from the veterans its
            // recording carries, already what this game began with.
            if (setup->parameters.head.game_kind != game_kind_film && !is_saved_game_catch_up_active())
                STEP(reset_monster_initializers());
        }
        // Seeded before the map is built, so random draws made while loading follow from the
        // setup's seed and a replay can repeat them.
        STEP(set_global_random_seed(setup->parameters.head.random_seed));
        STEP(initialize_game_data(setup));
    } else if (game_globals) {
        // Replaces the whole flag word, so flags left from the last game go too.
        game_globals->flags = GAME_FLAG_NO_GAME_LOADED;
    }

    STEP(initialize_shapes_for_new_map(setup != nullptr));
    STEP(unpin_all_logos());
    STEP(initialize_texture_stacks_for_new_map());
    STEP(initialize_sprites_for_new_map());
    STEP(initialize_fonts_for_new_map());
    STEP(initialize_sound_manager_for_new_map());
    // Only a map needs the interface's look: the menu's empty world goes on without it.
    const bool error_before_interface = get_pending_error_kind() != error_none;
    // Clears only an error that the interface itself caused. If the sound manager had already left
    // one pending, it stays for the handle_error below, even in the menu.
    if (!STEP(initialize_interface_for_new_map('stin')) && !setup && !error_before_interface) clear_error();
    STEP(load_interface_sounds());
    STEP(initialize_commands_for_new_map());
    STEP(flush_action_queue());

    bool ready = STEP(handle_error()) == 0;
    // Evaluated left to right, so recording begins only after the map loaded, and the last
    // handle_error also covers errors from beginning it.
    if (ready && setup) ready = load_map(setup) && STEP(begin_new_recording()) && STEP(handle_error()) == 0;
    // A map that failed leaves the last recording as it was.
    if (setup && !ready) STEP(abandon_new_recording());
    // Reached on every path, including the menu and demo games, for which no progress was begun.
    STEP(end_loading_progress());
    return ready;
}

// Runs to the end whatever the steps report, then returns what handle_error gives, 0 when there
// was no error.
i32 dispose_kest()
{
    STEP(set_error_map_flag(0));
    STEP(dispose_preloading());
    STEP(dispose_sound_manager());
    STEP(close_unit_selection_panel());
    STEP(dispose_observer());
    STEP(make_definitions_invalid(&formation_definitions));
    STEP(dispose_player_formations());
    STEP(dispose_camera_transitions());
    STEP(make_definitions_invalid(&media_definitions));

    STEP(dispose_fire_cells());
    STEP(dispose_mesh());
    STEP(dispose_commands());
    STEP(dispose_particle_systems());
    STEP(dispose_wind());
    STEP(dispose_lightning());
    STEP(dispose_connectors());
    STEP(dispose_mesh_effects());
    STEP(dispose_map_actions());
    // Comes before dispose_players, while the live players still exist: the statistics go on
    // showing those the game ended with after the map is gone.
    STEP(stop_statistics());
    STEP(dispose_sniffing());
    STEP(dispose_flags());
    STEP(dispose_players());
    STEP(dispose_monsters());
    STEP(dispose_explosions());
    STEP(dispose_projectiles());
    STEP(dispose_local_projectile_groups());
    STEP(dispose_local_lights());
    STEP(dispose_scenery());
    STEP(dispose_objects());
    STEP(dispose_texture_stacks());
    STEP(dispose_skelmodels());
    STEP(dispose_skeletal_animations());
    STEP(dispose_skins());
    STEP(dispose_shbl_decal());
    STEP(dispose_mesh_decals());

    STEP(dispose_recording());
    STEP(dispose_overhead_map());
    STEP(dispose_selection());
    STEP(dispose_game_event_announcer());
    STEP(make_definitions_invalid(&sound_list_definitions));
    STEP(dispose_string_lists());
    STEP(dispose_fonts());
    STEP(dispose_shapes());
    STEP(dispose_ground_sprites());
    STEP(dispose_sprites());
    STEP(dispose_interface());
    STEP(dispose_console());
    STEP(dispose_render());
    // The second call in this teardown, so dispose_texture_stacks must accept stacks already
    // disposed.
    STEP(dispose_texture_stacks());

    STEP(close_shell_in_game_dialogs());

    // Left until after the module teardown so that errors raised during it are handled and
    // returned as well.
    i32 error = STEP(handle_error());
    map_loaded_flag = 1;
    return error;
}
