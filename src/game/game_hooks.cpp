/*
 * Connects the simulation and the network code to the interface, rendering, sound, dialog and
 * shell functions they call through tables of function pointers. register_game_hooks fills a local
 * table for the simulation and hands it over, gives the network's waits their two event functions,
 * then does the same with a second table for the network. Nothing is computed or called on the way
 * except the three registering functions. Code behind the hooks thus needs no include of the
 * modules that serve it, and this is the place where the two sides meet.
 */
#include "game/game_hooks.h"

#include "game/shell.h"
#include "core/simulation_hooks.h"
#include "dialogs/alerts.h"
#include "dialogs/fonts.h"
#include "dialogs/loading_progress.h"
#include "interface/announcer.h"
#include "interface/camera_transitions.h"
#include "interface/console.h"
#include "interface/epilogue.h"
#include "interface/film_screens.h"
#include "interface/game_interface.h"
#include "interface/game_preferences.h"
#include "interface/input_devices.h"
#include "interface/map_list.h"
#include "interface/observer.h"
#include "interface/overhead_map.h"
#include "interface/selection.h"
#include "interface/unit_selection_panel.h"
#include "net_screens/finder_connecting.h"
#include "net_screens/lobby_dialogs.h"
#include "net_screens/logo_cache_screen.h"
#include "net/metaserver.h"
#include "net/network_game.h"
#include "net/network_hooks.h"
#include "net/wire_waits.h"
#include "platform/events.h"
#include "game/main.h"
#include "render/frame.h"
#include "render/ground_sprites.h"
#include "render/lightning_drawing.h"
#include "render/local_light_drawing.h"
#include "render/mesh_drawing.h"
#include "render/particle_system_drawing.h"
#include "render/render_maps.h"
#include "render/skelmodel_drawing.h"
#include "render/jpeg.h"
#include "render/opengl_textures.h"
#include "dialogs/bitmaps.h"
#include "render/bone_physics.h"
#include "render/collection_drawing.h"
#include "render/skins.h"
#include "render/sprite_drawing.h"
#include "render/texture_stack_drawing.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "sound/sound_sources.h"
#include "sound/sound_samples.h"

// Fits decompress_jpeg to the network's hook, which passes five arguments: the last two are fixed
// here at 4 and false. The result is handed back unchanged.
static bool decompress_logo_jpeg(void *pixels, const void *data, i32 size, i32 width, i32 height)
{
    return decompress_jpeg(pixels, data, size, width, height, 4, false);
}

// The assignments do not depend on one another, so their order is free; what matters is that a
// table is complete before it is registered. A function whose signature does not fit its hook
// needs a small adapter such as decompress_logo_jpeg.
void register_game_hooks()
{
    // The empty braces keep unassigned members from holding garbage: a hook added to the struct
    // but not here is null, unless the struct gives it another default.
    simulation_hooks hooks = {};
    hooks.announce_game_event = announce_game_event;
    hooks.update_game_event_announcer = update_game_event_announcer;

    hooks.console_printf = console_printf;
    hooks.console_add_message = console_add_message;
    hooks.set_console_banner = set_console_banner;
    hooks.hud_centered_message = set_hud_centered_message;
    hooks.turn_mission_text_page = turn_mission_text_page;
    hooks.console_message_history = get_console_message_history;

    // The observer's functions are stored, not their present results, so the simulation gets the
    // camera as it is at the moment of each call.
    hooks.camera = get_observer_camera;
    hooks.listener = get_observer_listener;
    hooks.observer_place = get_observer_position;
    hooks.observer_zoom = get_observer_zoom;
    hooks.start_observer_shake = start_observer_shake;
    hooks.camera_transition_flags = get_camera_transition_flags;
    hooks.set_camera_transition_flags = set_camera_transition_flags;
    hooks.update_camera_transitions = update_camera_transitions;
    hooks.update_camera_map_action = update_camera_map_action_if_active;

    hooks.deselect_monster = deselect_monster;
    hooks.store_selection_group = store_selection_group;
    hooks.add_overhead_map_marks = add_overhead_map_mark_points;
    hooks.clear_overhead_map_marks = clear_overhead_map_marks;

    hooks.play_sound = play_sound;
    hooks.detach_object_sounds = detach_object_sounds;
    hooks.set_sound_muted = set_sound_muted;
    // Loading and forgetting samples belong together: if one is bound to another implementation,
    // the other has to follow, or samples would be loaded in one place and forgotten in another.
    hooks.load_sound_samples = load_sound_samples;
    hooks.forget_sound_samples = forget_sound_samples;
    hooks.new_sound_source = new_sound_source;
    hooks.set_sound_source_volume = set_sound_source_volume;

    // Several hooks here and below carry another name than their function. A search for
    // render_start_flash will not find the simulation's calls, which go by start_screen_flash.
    hooks.start_screen_flash = render_start_flash;
    hooks.update_screen_flash = update_screen_flash;
    hooks.add_post_frame_callback = render_add_post_frame_callback;
    hooks.screen_snapshot = render_snapshot;

    // The same care applies to the reset, build and dispose hooks of this group: those for
    // lightning, mesh drawing and media coverage should keep pointing at matching functions.
    hooks.reset_lightning_drawing = reset_lightning_drawing;
    hooks.dispose_lightning_drawing = dispose_lightning_drawing;
    hooks.reset_frame_local_lights = reset_frame_local_lights;
    hooks.reset_skelmodel_detail = reset_skelmodel_detail;
    hooks.forget_drawn_particles = forget_drawn_particles;
    hooks.delete_drawn_particles = delete_drawn_particles;
    hooks.reset_mesh_drawing = reset_mesh_drawing;
    hooks.build_subsection_textures = build_subsection_textures;
    hooks.dispose_mesh_drawing = dispose_mesh_drawing;
    hooks.build_media_coverage_region = build_media_coverage_region;
    hooks.dispose_media_coverage_region = dispose_media_coverage_region;
    hooks.load_ground_sprites = load_ground_sprites;
    hooks.add_terrain_mark = add_terrain_mark;
    hooks.mark_subsection_for_retexture = mark_subsection_for_retexture;
    hooks.widen_subsection_textures_for_stain = widen_subsection_textures_for_stain;
    hooks.subsection_cell_is_visible = subsection_cell_is_visible;

    hooks.close_statistics_dialog = close_statistics_dialog;
    hooks.close_pause_dialog = close_pause_dialog;
    hooks.close_hints_window = close_hints_window;
    hooks.open_statistics_dialog = open_statistics_dialog;
    // The names differ in meaning as well: a call of set_epilogue_state ends up in note_level_end.
    hooks.set_epilogue_state = note_level_end;
    hooks.commit_unit_selection_panel = commit_unit_selection_panel;
    hooks.advance_loading_progress = advance_loading_progress;

    // Getters again, so a preference changed during a game is seen at the next call without
    // registering anything anew.
    hooks.game_preference_flags = get_game_preference_flags;
    hooks.display_option_flags = get_display_option_flags;
    hooks.is_keyboard_key_down = is_keyboard_key_down;

    // Through these the simulation reaches the network code. The opposite need, the network
    // reaching the screens, is met by the second table below.
    hooks.is_network_host = is_network_host;
    hooks.network_option_flags = get_network_option_flags;
    hooks.update_network_game = update_network_game;
    hooks.networking_string = get_networking_string;
    hooks.send_game_result = send_game_result_to_metaserver;

    hooks.add_logo_from_collection = add_logo_from_collection;

    hooks.shell_game_setup = get_shell_game_setup;
    hooks.saved_game_catch_up_active = is_saved_game_catch_up_active;
    // The same function with which shell_start picks the first state, so a change to it affects
    // both the start of the program and requests from the simulation.
    hooks.set_next_shell_state = shell_set_next_state;
    hooks.quit_current_game = quit_current_game;
    // Also shared with shell_start, which calls it directly for the "-mesh" option.
    hooks.start_game_on_mesh = start_game_on_mesh;
    hooks.toggle_overhead_map = toggle_overhead_map;

    hooks.run_save_game_screen = run_save_game_screen;
    hooks.make_saved_game_tag = make_saved_game_tag;
    hooks.run_load_game_screen = run_load_game_screen;

    hooks.skin_of_model = get_skin;
    hooks.mark_texture_stack_skins = mark_texture_stack_skins;
    hooks.age_bone_physics = age_bone_physics;
    hooks.forget_texture_stack_textures = forget_texture_stack_textures;
    hooks.fix_up_collection_bitmap = fix_up_collection_bitmap;
    hooks.fill_collection_shading_table = fill_collection_shading_table;
    hooks.add_sprite_to_draw_list = add_sprite_to_draw_list;
    hooks.sprite_freed = sprite_freed;
    hooks.sprite_pool_reset = sprite_pool_reset;
    hooks.sprite_types_reset = sprite_types_reset;
    hooks.sprite_type_loaded = sprite_type_loaded;
    // Comes after the last assignment because the table is a local variable: a hook set below this
    // line might never reach the simulation.
    set_simulation_hooks(hooks);

    // The network's waits keep the window's events flowing and end when it closes.
    set_wire_wait_hooks({pump_system_events, window_close_requested});

    // A separate type with its own members: a function that both sides need is entered in both
    // tables.
    network_hooks network = {};
    network.show_progress_alert = show_progress_alert;
    network.update_progress_alert = update_progress_alert;
    network.close_progress_alert = close_progress_alert;
    // This and set_console_banner are also in the simulation's table. Replacing either for the
    // whole game means changing both places.
    network.console_printf = console_printf;
    network.set_console_banner = set_console_banner;
    // Not the functions given to the wire waits above: those use pump_system_events and
    // window_close_requested, while this table has process_system_events and shell_quit_requested.
    // Keep the two pairs apart when changing either.
    network.process_events = process_system_events;
    network.quit_requested = shell_quit_requested;
    network.text_settings_number = get_text_settings_number;
    // The five connecting-window hooks from here on act on one window of the finder, so they
    // should be replaced together.
    network.open_connecting_window = open_finder_connecting_window;
    network.connecting_window_open = finder_connecting_window_open;
    network.run_connecting_window = run_finder_connecting_window;
    network.close_connecting_window = close_finder_connecting_window;
    network.show_connect_message = show_finder_connect_message;
    network.room_changed = show_finder_room_change;
    network.show_lobby_chat = show_lobby_chat_line;
    network.add_lobby_search_row = add_lobby_search_result_row;
    network.find_map_by_checksum = find_tag_file_name_by_checksum;
    network.jpeg_dimensions = get_jpeg_dimensions;
    // The adapter, not decompress_jpeg itself, which takes two more arguments than the hook
    // passes.
    network.decompress_logo_jpeg = decompress_logo_jpeg;
    network.halve_pixels_8888 = halve_bitmap_8888;
    // Last for the same reason as with the simulation's table: the local must be complete when it
    // is handed over.
    set_network_hooks(network);
}
