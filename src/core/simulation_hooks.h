// The simulation's calls upward: a sound played, a message shown, a camera
// shaken, a selection changed, a dialog closed, a network query. The game,
// the tick and the commands call the services above them only through this
// one table, which the game fills with the real functions at start. A program
// without a screen, a sound device or a network leaves fields empty: an empty
// hook does nothing and answers a neutral value (zero, false, null, or the
// value a call site names).
//
// Nothing the tick decides may depend on what these answer in a way that
// differs between machines; where a hook's answer reaches the game's state
// today, the call site says so.
#pragma once

#include <utility>

#include "foundation/maths.h"
#include "foundation/tag_file_formats.h"
#include "platform/basic_types.h"

struct console_history_entry;
struct definition_group;
struct game_setup;
struct marker_data;
struct marker_palette_entry;

// The camera the player looks through: scripted camera moves and the
// object-watching camera write it; sounds are heard from its point.
struct observer_camera {
    i32 x, y, z;
    u16 facing;
    i16 pitch;
    i32 zoom;
};

// The camera's place, kept with a saved game.
struct observer_position {
    i32 x;
    i32 y;
    u16 facing;
    u16 reserved;
};

// The camera-transition flag word: 0x2 a scripted camera move drives the
// camera, 0x4 the object-watching camera is on, 0x8 a camera path runs.
constexpr u32 CAMERA_TRANSITION_SCRIPTED = 0x2;
constexpr u32 CAMERA_TRANSITION_WATCHING = 0x4;
constexpr u32 CAMERA_TRANSITION_PATH = 0x8;

// The "game" preference flag a unit's going reads: the game is locked.
constexpr u32 GAME_PREFERENCE_LOCKED = 0x1;

struct simulation_hooks {
    // The game event announcer.
    void (*announce_game_event)(i16 event);
    void (*update_game_event_announcer)(i16 ticks);

    // The console and the heads-up display.
    void (*console_printf)(i32 replace_last, const char *format, ...);
    void (*console_add_message)(i32 replace_last, i16 player, const char *text);
    void (*set_console_banner)(i16 index);
    void (*hud_centered_message)(const char *title, const char *body, i32 duration);
    void (*turn_mission_text_page)(bool forward);
    void (*console_message_history)(console_history_entry *entries, i16 *count);

    // The observer (the player's camera) and the camera transitions.
    observer_camera *(*camera)();
    bool (*listener)(world_point3d *listener);
    void (*observer_place)(observer_position *position);
    i32 (*observer_zoom)();
    void (*start_observer_shake)(i16 kind, i32 magnitude, i32 duration);
    u32 (*camera_transition_flags)();
    void (*set_camera_transition_flags)(u32 flags);
    void (*update_camera_transitions)();
    void (*update_camera_map_action)();

    // The selection and the overhead map.
    void (*deselect_monster)(i16 monster_index);
    void (*store_selection_group)(i16 group, i16 count, const u16 *identifiers);
    void (*add_overhead_map_marks)(i16 player, i16 count, const u8 *points);
    void (*clear_overhead_map_marks)(i16 send);

    // Sounds and sound sources.
    void (*play_sound)(i16 sound_index, i16 owner, const world_point3d *location, i16 pitch_scale);
    void (*detach_object_sounds)(i16 object_index);
    void (*set_sound_muted)(bool muted);
    i32 (*sound_length)(i16 sound_index);
    definition_group *(*ambient_sound_definitions)();
    void (*sound_source_palette)(marker_palette_entry *entry);
    i16 (*new_sound_source)(marker_data *marker);
    void (*set_sound_source_volume)(i16 identifier, u16 volume, u16 ticks);

    // The screen.
    void (*start_screen_flash)(u16 red, u16 green, u16 blue, u16 peak, i32 ramp_up_ticks, i32 ramp_down_ticks);
    void (*update_screen_flash)();
    void (*add_post_frame_callback)(i32 priority, void (*callback)(void *view));
    bool (*screen_snapshot)(u8 *pixels, u16 width, u16 height, u16 *format);

    // The drawing of the world: its textures, marks, sprites and per-frame
    // tables, made and let go with the map and told of the world's changes.
    // Only subsection_cell_is_visible answers; its call site says what reads it.
    void (*reset_lightning_drawing)();
    void (*dispose_lightning_drawing)();
    void (*reset_frame_local_lights)();
    void (*reset_skelmodel_detail)();
    void (*forget_drawn_particles)();
    void (*delete_drawn_particles)();
    void (*reset_mesh_drawing)();
    bool (*build_subsection_textures)();
    void (*dispose_mesh_drawing)();
    void (*build_media_coverage_region)(const i16 *region, i32 size);
    void (*dispose_media_coverage_region)();
    void (*load_ground_sprites)(tag sprites_tag);
    void (*add_terrain_mark)(i16 texture_stack, i16 texture, u8 rotation, const world_point3d &point);
    void (*mark_subsection_for_retexture)(i16 subsection);
    void (*widen_subsection_textures_for_stain)(i32 left, i32 top, i32 right, i32 bottom);
    bool (*subsection_cell_is_visible)(i32 cell_x, i32 cell_y);

    // Windows over the game.
    void (*close_statistics_dialog)();
    void (*close_pause_dialog)();
    void (*close_hints_window)();
    void (*open_statistics_dialog)();
    void (*set_epilogue_state)(u16 result);
    void (*commit_unit_selection_panel)();
    void (*advance_loading_progress)();

    // This machine's settings and keys.
    u32 (*game_preference_flags)();
    u16 (*display_option_flags)();
    bool (*is_keyboard_key_down)(u16 key);

    // The network game and the game finder.
    bool (*is_network_host)();
    u32 (*network_option_flags)();
    void (*update_network_game)();
    const char *(*networking_string)(i16 index);
    void (*send_game_result)(u32 game_identifier, const game_setup *setup, i32 flag);

    // The logo cache.
    i16 (*add_logo_from_collection)(i16 texture_stack, i16 entry, i16 frame);

    // The game's shell: the setup it started the game from, the catching up of
    // a loaded saved game, the state it goes to next.
    game_setup *(*shell_game_setup)();
    bool (*saved_game_catch_up_active)();
    void (*set_next_shell_state)(i32 state);
    void (*quit_current_game)(i32 ignored);
    void (*start_game_on_mesh)(tag mesh_tag, bool now);
    void (*toggle_overhead_map)(i16 mode);

    // The saved-game screens.
    tag_handle (*run_save_game_screen)(const u8 *snapshot, u32 size, u16 format, const char *default_name,
        bool *cancelled);
    tag_handle (*make_saved_game_tag)(const char *name);
    tag_handle (*run_load_game_screen)();
};

// Replaces the whole table (an empty one clears every hook).
void set_simulation_hooks(const simulation_hooks &hooks);
const simulation_hooks &get_simulation_hooks();

// Calls a hook with the arguments given; an empty hook answers `neutral`.
template <typename R, typename... P, typename... A>
R run_hook_or(R neutral, R (*simulation_hooks::*field)(P...), A &&...arguments)
{
    R (*hook)(P...) = get_simulation_hooks().*field;
    if (!hook) return neutral;
    return hook(std::forward<A>(arguments)...);
}

// Calls a hook with the arguments given; an empty hook answers R's zero.
template <typename R, typename... P, typename... A>
R run_hook(R (*simulation_hooks::*field)(P...), A &&...arguments)
{
    R (*hook)(P...) = get_simulation_hooks().*field;
    if (!hook) return R();
    return hook(std::forward<A>(arguments)...);
}

// Adds a finished line of no player to the console.
void console_print(const char *text);
