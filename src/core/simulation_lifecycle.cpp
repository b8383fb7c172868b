#include "core/simulation_lifecycle.h"

#include <cstring>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/recording.h"
#include "core/simulation_hooks.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/tag_file_plugins.h"
#include "foundation/tag_files.h"
#include "interface/announcer.h"
#include "interface/interface_definition.h"
#include "map_actions/map_actions.h"
#include "map_actions/sniffing.h"
#include "render/collections.h"
#include "render/skins.h"
#include "render/sprites.h"
#include "render/texture_stacks.h"
#include "sound/sound_definitions.h"
#include "sound/sound_lists.h"
#include "sound/sound_manager.h"
#include "sound/sound_sources.h"
#include "units/monster_initializers.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "units/visibility.h"
#include "world/connectors.h"
#include "world/explosions.h"
#include "world/fire_cells.h"
#include "world/flags.h"
#include "world/formations.h"
#include "world/lightning.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/mesh_effects.h"
#include "world/objects.h"
#include "world/particle_systems.h"
#include "world/scenery.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/wind.h"

static const char *const SOURCE = "kest";

lifecycle_trace_procedure lifecycle_trace = nullptr;

static void trace_step(const char *text)
{
    if (lifecycle_trace) lifecycle_trace(text);
}

// Every module hook goes through STEP so that a test can check the order.
#define STEP(call) (trace_step(#call), call)

constexpr u32 PARAMETER_KEEP_SERIES = 0x40;
constexpr u32 PARAMETER_NO_PLUGINS = 0x400000;
constexpr u32 ENCODED_PLUGIN_LIST_OFFSET = 44;
// The interface's look, as the game's new map loads it.
constexpr tag INTERFACE_LOOK_TAG = 'stin';

// The loading progress bar moves on between groups of modules; a program
// without one has nothing to move.
static void advance_progress()
{
    trace_step("advance_loading_progress");
    run_hook(&simulation_hooks::advance_loading_progress);
}

static bool saved_game_catch_up_active()
{
    return run_hook(&simulation_hooks::saved_game_catch_up_active);
}

void start_simulation_definitions()
{
    STEP(initialize_definitions());
    STEP(initialize_error_log("Kest III"));
    STEP(initialize_shapes());
    STEP(initialize_string_lists());
    STEP(allocate_game_data());
    STEP(tag_files_initialize());
    STEP(tag_files_open(false, nullptr, 0, NONE));
    STEP(initialize_maths());
    STEP(initialize_angle_constants());
}

void start_simulation_modules()
{
    STEP(allocate_definitions(&media_definitions));
    STEP(initialize_texture_stacks());
    STEP(initialize_skins());
    STEP(allocate_data_array(&skeletal_animation_data_array));
    STEP(initialize_skelmodels());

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
    STEP(initialize_formations());
}

// Mounts the tag files the setup names: its plugins and patch level.
static void mount_setup_tag_files(const game_setup *setup, bool finder_game)
{
    i16 plugins[MAXIMUM_ENCODED_PLUGINS];
    i16 plugin_count = 0;
    char missing[256];
    const u8 *parameters = reinterpret_cast<const u8 *>(&setup->parameters);
    if (!STEP(decode_plugin_list(plugins, &plugin_count, parameters + ENCODED_PLUGIN_LIST_OFFSET,
            ENCODED_PLUGIN_LIST_SIZE, missing, i32(sizeof(missing))))) {
        return;
    }
    u32 flags = setup->parameters.head.parameter_flags;
    if (flags & PARAMETER_NO_PLUGINS) plugin_count = 0;
    i16 patch_level = i16((flags >> GAME_PARAMETER_PATCH_LEVEL_SHIFT) & 3);
    STEP(tag_files_open(finder_game, plugins, plugin_count, patch_level));
    STEP(compute_tag_files_checksum());
}

void begin_simulation_map(const game_setup *setup, bool finder_game)
{
    STEP(initialize_string_lists_for_new_map());
    STEP(initialize_recording_for_new_map(setup));

    if (setup) {
        mount_setup_tag_files(setup, finder_game);
        if (!(setup->parameters.head.parameter_flags & PARAMETER_KEEP_SERIES)) {
            STEP(clear_series_table());
            // A film or a saved game's catch-up starts from the veterans its
            // recording carries, already what this game began with.
            if (setup->parameters.head.game_kind != game_kind_film && !saved_game_catch_up_active())
                STEP(reset_monster_initializers());
        }
        STEP(set_global_random_seed(setup->parameters.head.random_seed));
        STEP(initialize_game_data(setup));
    } else if (game_globals) {
        game_globals->flags = GAME_FLAG_NO_GAME_LOADED;
    }

    STEP(initialize_shapes_for_new_map(setup != nullptr));
    STEP(initialize_texture_stacks_for_new_map());
    STEP(initialize_sprites_for_new_map());
    STEP(initialize_commands_for_new_map());
}

bool load_simulation_world(const game_setup *setup)
{
    tag mesh = setup->parameters.head.mesh_tag;
    if (game_globals) game_globals->sync_countdown = SYNC_CHECK_COUNTDOWN;

    STEP(initialize_local_lights_for_new_map());
    STEP(initialize_local_projectile_groups_for_new_map());
    STEP(initialize_skins_for_new_map());
    STEP(make_data_array_valid(&skeletal_animation_data_array));
    STEP(initialize_skelmodels_for_new_map());
    STEP(initialize_texture_stacks_for_new_map());
    advance_progress();

    STEP(initialize_map_actions_for_new_map());
    STEP(initialize_objects_for_new_map());
    STEP(initialize_scenery_for_new_map());
    STEP(initialize_projectiles_for_new_map());
    STEP(initialize_monsters_for_new_map());
    STEP(initialize_explosions_for_new_map());
    STEP(initialize_mesh_effects_for_new_map());
    advance_progress();
    STEP(make_definitions_valid(&media_definitions));
    STEP(initialize_connectors_for_new_map());
    STEP(initialize_lightning_for_new_map());
    advance_progress();

    if (!STEP(mesh_load(mesh))) {
        if (find_tag('mesh', mesh) == NONE)
            report_error(error_data_missing, SOURCE, __LINE__, "the mesh '%s' of the map is missing.", tag_to_string(mesh));
        return false;
    }
    return true;
}

bool place_simulation_players(const game_setup *setup)
{
    STEP(initialize_markers_for_new_map());
    // The setup stays as it was recorded; players are built from a copy.
    network_player_data players[MAXIMUM_PLAYERS];
    std::memcpy(players, setup->players, sizeof(players));
    // A count past the 16 records is refused there as corrupt.
    i16 player_count = i16(setup->player_count);
    if (!STEP(initialize_players_for_new_map(player_count, players, setup->local_player_index))) return false;
    STEP(initialize_statistics_for_new_game());
    STEP(initialize_flags_for_new_map());
    STEP(initialize_fire_cells_for_new_map());
    advance_progress();
    STEP(set_error_map_flag(1));
    return true;
}

bool populate_simulation_map(const game_setup *setup)
{
    const new_game_parameter_data &head = setup->parameters.head;
    STEP(load_wind(get_mesh_wind_tag()));
    STEP(initialize_particle_systems_for_new_map(get_mesh_particle_system_tag()));

    // Units carried over from the last level come back only into the next
    // level of a local game; every other load keeps them for later.
    if (head.game_kind == game_kind_local && !saved_game_catch_up_active() &&
        (head.parameter_flags & GAME_PARAMETER_RESTORE_VETERANS)) {
        STEP(restore_monster_initializers());
    } else {
        STEP(backup_monster_initializers());
    }
    STEP(create_marker_objects());

    if (STEP(handle_error())) return false;
    STEP(initialize_monster_visibility_for_new_map());
    STEP(initialize_sniffing_for_new_map());
    STEP(create_mesh_connectors());
    advance_progress();
    advance_progress();
    STEP(preload_monster_animations());
    STEP(cache_monster_globals());
    advance_progress();
    STEP(update_statistics());
    STEP(map_actions_update());
    STEP(initialize_formations_for_new_map('info'));
    STEP(mark_object_dependencies());
    return true;
}

bool finish_simulation_map(const game_setup *setup, bool ready)
{
    if (!setup) return ready;
    if (ready) ready = STEP(begin_new_recording()) && STEP(handle_error()) == 0;
    // A map that failed leaves the last recording as it was.
    if (!ready) STEP(abandon_new_recording());
    return ready;
}

void dispose_simulation_modules()
{
    STEP(set_error_map_flag(0));
    STEP(make_definitions_invalid(&formation_definitions));
    STEP(dispose_player_formations());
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

    STEP(dispose_recording());
    STEP(dispose_string_lists());
}

void dispose_simulation_definitions()
{
    STEP(dispose_shapes());
    STEP(dispose_sprites());
}

// The sounds' definitions, which the definitions of projectiles, particle
// systems, scenery and units name: in the game the sound manager holds them
// beside its channels; alone they are kept here, with no channel to play them.
static void start_sound_definitions_alone()
{
    STEP(allocate_definitions(&ambient_sound_group));
    STEP(allocate_definitions(&sound_definitions));
    STEP(allocate_definitions(&sound_list_definitions));
    STEP(initialize_sound_sources());
}

static void sound_definitions_for_new_map_alone()
{
    STEP(make_definitions_invalid(&ambient_sound_group));
    STEP(make_definitions_valid(&ambient_sound_group));
    STEP(unload_sound_definitions());
    STEP(make_definitions_valid(&sound_definitions));
}

static definition_group *ambient_sound_definitions_alone()
{
    return &ambient_sound_group;
}

simulation_hooks simulation_alone_hooks()
{
    simulation_hooks hooks = {};
    hooks.sound_length = get_sound_length;
    hooks.ambient_sound_definitions = ambient_sound_definitions_alone;
    // The map's sound-source markers hold their sources, and lightning
    // strikes from a source's place.
    hooks.sound_source_palette = sound_source_palette_proc;
    hooks.new_sound_source = new_sound_source;
    return hooks;
}

static void dispose_sound_definitions_alone()
{
    STEP(unload_sound_definitions());
    STEP(make_definitions_invalid(&ambient_sound_group));
    STEP(dispose_sound_sources());
}

void start_simulation_alone()
{
    start_simulation_definitions();
    STEP(allocate_definitions(&interface_definitions));
    start_simulation_modules();
    start_sound_definitions_alone();
    STEP(handle_error());
    dispose_simulation_alone();
}

bool load_simulation_map_alone(const game_setup *setup, bool finder_game)
{
    begin_simulation_map(setup, finder_game);
    sound_definitions_for_new_map_alone();
    // The interface's look and sounds load first in the game, and take the
    // first collection, texture stack and sound definitions; the map's follow
    // them, and the game keeps their indices (a map action's sound among
    // them). Their definitions load here too, without a screen, so that the
    // indices are the game's.
    STEP(make_definitions_invalid(&interface_definitions));
    STEP(make_definitions_valid(&interface_definitions));
    STEP(get_definition_index(&interface_definitions, INTERFACE_LOOK_TAG));
    STEP(load_interface_sounds());
    bool ready = STEP(handle_error()) == 0;
    if (ready && setup) {
        // The announcer's sound list loads before the map's sounds too.
        STEP(make_definitions_valid(&sound_list_definitions));
        STEP(initialize_game_event_announcer_for_new_map());
        ready = load_simulation_world(setup);
        // The markers make the map's sound sources: the sources' table is emptied first.
        if (ready) STEP(initialize_sound_sources_for_new_map());
        ready = ready && place_simulation_players(setup) && populate_simulation_map(setup);
    }
    return finish_simulation_map(setup, ready);
}

i32 dispose_simulation_alone()
{
    dispose_sound_definitions_alone();
    dispose_simulation_modules();
    STEP(make_definitions_invalid(&sound_list_definitions));
    dispose_simulation_definitions();
    STEP(make_definitions_invalid(&interface_definitions));
    i32 error = STEP(handle_error());
    map_loaded_flag = 1;
    return error;
}
