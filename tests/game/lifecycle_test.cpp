/*
 * Checks which steps the program takes, and in what order, when it starts, loads a map and ends
 * one. The program reports each step through the lifecycle_trace hook, and record_step gathers the
 * names in one shared list. A global environment writes a single game folder and starts the
 * program once, keeping the steps of that start for the first test. The tests then load and
 * dispose through helpers that empty the list, set the hook for one call and hand back a copy of
 * what it gathered. A test that loads a map with a setup also disposes it, so that the next load
 * begins from an ended map.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "core/saved_games.h"
#include "game/shell.h"
#include "foundation/errors.h"
#include "support/interface_fixture.h"
#include "support/tag_folder.h"
#include "support/test_map.h"

namespace {

// Shared by every trace: the hook receives nothing but the step's text, so the list it fills has
// to live outside it. Whoever starts a new trace empties it first.
std::vector<std::string> steps;

// "f(&group)" keeps its group, every other call is named alone.
void record_step(const char *text)
{
    // The text is cut at its first parenthesis unless an ampersand follows: a call written "f(x)"
    // is kept as "f", while "allocate_definitions(&media_definitions)" stays whole. The group has
    // to stay because the same function is called for several groups, and the expected lists tell
    // them apart by it.
    std::string step = text;
    size_t open = step.find('(');
    if (open != std::string::npos && step.compare(open, 2, "(&") != 0) step.resize(open);
    steps.push_back(step);
}

std::vector<u8> prel_with_no_entries()
{
    // The entry offset equals the size of the block, so the entries would begin where the bytes
    // end, and the zeros elsewhere leave the list empty.
    std::vector<u8> bytes(32, 0);
    bytes[7] = 32;  // big-endian entry offset
    return bytes;
}

// One game folder with the maps the tests load, and the program started once.
class lifecycle_environment : public ::testing::Environment {
public:
    // The order matters: the definitions, the monolithic file and the local tags must be in the
    // folder before the program starts and opens them. A failed ASSERT leaves before the start,
    // and the recorded steps then stay empty.
    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-lifecycle");
        std::string error;
        ASSERT_TRUE(write_test_map_definitions(folder.get(), &error)) << error;
        std::vector<kit_tag> tags;
        // 'mesa' gets a preload list and 'mesb' gets none. The tests rely on this difference:
        // 'mesb' shows a load without a preload set, 'mesa' one that mounts its set.
        tags.insert(tags.end(), {make_test_mesh_tag('mesa', "mesa"), make_test_mesh_tag('mesb', "mesb"),
                                    make_kit_tag('prel', "mesa", prel_with_no_entries(), 'mesa'),
                                    // The statistics' lists that every game loads.
                                    make_kit_text_tag('stli', "innn", "names\n", 'innn'),
                                    make_kit_text_tag('stli', "innr", "rules\n", 'innr'),
                                    make_kit_text_tag('stli', "inne", "clock\n", 'inne'),
                                    // The name of the last recording.
                                    make_kit_text_tag('stli', "inrf", "Last Recording\n", 'inrf')});
        // The interface's look and the camera's constants that every map needs.
        std::vector<kit_tag> stacks;
        // Adds to both lists, so it has to run before either of them is written.
        ASSERT_TRUE(build_interface_fixture_tags(&stacks, &tags, &error)) << error;
        ASSERT_TRUE(folder->write_monolithic("tags/small.tag", 3, stacks, &error)) << error;
        ASSERT_TRUE(folder->write_local(tags, &error)) << error;
        // The hook is set for the start alone, so the writing of the folder leaves no steps in the
        // trace.
        lifecycle_trace = record_step;
        initialize_kest();
        lifecycle_trace = nullptr;
        // A copy, because the first traced load or disposal empties the shared list.
        initialization = steps;
    }
    void TearDown() override
    {
        lifecycle_trace = nullptr;
        folder.reset();
    }
    // Stays for the whole run: the tests read its log and look for the recordings under its root.
    std::unique_ptr<temporary_tag_folder> folder;
    // The steps of the one program start, which no test can repeat for itself.
    std::vector<std::string> initialization;
};

// Registered while static objects are set up, which is before the test run begins, as googletest
// requires. Googletest owns the object and deletes it, so this pointer is for reading and must not
// be deleted.
lifecycle_environment *environment =
    static_cast<lifecycle_environment *>(::testing::AddGlobalTestEnvironment(new lifecycle_environment));

// The setup is zeroed before it is initialized, so a field the initializer leaves alone is 0 and
// not whatever the stack held.
game_setup local_setup(tag mesh, u16 kind = game_kind_local)
{
    game_setup setup = {};
    initialize_game_setup(&setup, kind, mesh);
    return setup;
}

// Returns the steps of one load, including those of a load that fails, whose outcome goes to
// result. Steps taken outside the call are not recorded, because the hook is removed right after
// it.
std::vector<std::string> traced_load(const game_setup *setup, bool *result)
{
    steps.clear();
    lifecycle_trace = record_step;
    *result = initialize_kest_for_new_map(setup);
    lifecycle_trace = nullptr;
    return steps;
}

// The steps of ending the map, without those of the load before it: the list is emptied first.
std::vector<std::string> traced_dispose()
{
    steps.clear();
    lifecycle_trace = record_step;
    dispose_kest();
    lifecycle_trace = nullptr;
    return steps;
}

// Compares whole names as record_step left them, so a step with a kept group has to be asked for
// with that group.
size_t count(const std::vector<std::string> &list, const std::string &step)
{
    return size_t(std::count(list.begin(), list.end(), step));
}

bool contains(const std::vector<std::string> &list, const std::string &step)
{
    return count(list, step) > 0;
}

} // namespace

// Whole lists are compared, so a step that is added, dropped, repeated or moved in any of the
// three sequences fails here, and the list has to change together with the code. Steps that occur
// more than once, such as advance_loading_progress, stand as often as they are taken.
TEST(lifecycle, the_three_sequences_call_every_hook_in_order)
{
    // The simulation's phases (marked) and the presentation's steps between them.
    const std::vector<std::string> start_up = {
        // start_simulation_definitions
        "initialize_definitions", "initialize_error_log", "initialize_shapes", "initialize_string_lists",
        "allocate_game_data", "tag_files_initialize", "tag_files_open", "initialize_maths",
        "initialize_angle_constants",
        "initialize_preloading", "initialize_logo_table", "initialize_fonts", "open_single_instance_marker",
        "initialize_keyboard_configurations", "initialize_render", "initialize_interface", "initialize_console",
        "initialize_overhead_map",
        // start_simulation_modules
        "allocate_definitions(&media_definitions)", "initialize_texture_stacks", "initialize_skins",
        "allocate_data_array(&skeletal_animation_data_array)", "initialize_skelmodels",
        "initialize_markers", "initialize_objects",
        "initialize_scenery", "initialize_projectiles", "initialize_monsters", "initialize_explosions",
        "initialize_players", "initialize_statistics", "initialize_flags", "initialize_mesh_effects",
        "initialize_map_actions", "initialize_particle_systems", "initialize_wind", "initialize_commands",
        "initialize_recording", "initialize_mesh", "initialize_lightning", "initialize_connectors",
        "initialize_fire_cells", "initialize_local_lights", "initialize_local_projectile_groups",
        "initialize_formations",
        "initialize_mesh_decals", "initialize_shbl_decal", "initialize_ground_sprites",
        "load_display_options", "initialize_screen", "load_game_preferences",
        "std::atexit",
        "initialize_action_queue", "initialize_observer", "initialize_sound_manager",
        "allocate_definitions(&sound_list_definitions)", "initialize_game_event_announcer", "kill_screen_saver",
        "show_software_cursor",
        "handle_error", "dispose_kest"};
    // Serves twice: as the tail of the start, which ends by disposing, and as the end of a played
    // map. Both must take the same steps, whether or not a map was loaded. The texture stacks are
    // disposed twice, once among the simulation's modules and once after the render.
    const std::vector<std::string> end_of_map = {
        "dispose_preloading", "dispose_sound_manager", "close_unit_selection_panel",
        "dispose_observer", "dispose_camera_transitions",
        // dispose_simulation_modules
        "set_error_map_flag", "make_definitions_invalid(&formation_definitions)", "dispose_player_formations",
        "make_definitions_invalid(&media_definitions)",
        "dispose_fire_cells", "dispose_mesh", "dispose_commands", "dispose_particle_systems", "dispose_wind",
        "dispose_lightning", "dispose_connectors", "dispose_mesh_effects", "dispose_map_actions", "stop_statistics",
        "dispose_sniffing", "dispose_flags", "dispose_players", "dispose_monsters", "dispose_explosions",
        "dispose_projectiles", "dispose_local_projectile_groups", "dispose_local_lights", "dispose_scenery",
        "dispose_objects", "dispose_texture_stacks", "dispose_skelmodels", "dispose_skeletal_animations",
        "dispose_skins", "dispose_recording", "dispose_string_lists",
        "dispose_shbl_decal", "dispose_mesh_decals",
        "dispose_overhead_map", "dispose_selection", "dispose_game_event_announcer",
        "make_definitions_invalid(&sound_list_definitions)", "dispose_fonts", "dispose_ground_sprites",
        // dispose_simulation_definitions
        "dispose_shapes", "dispose_sprites",
        "dispose_interface", "dispose_console",
        "dispose_render", "dispose_texture_stacks",
        "close_shell_in_game_dialogs", "handle_error"};
    // Holds for a new local game on 'mesb'. Without a preload list there is no mount_preload_set,
    // the series steps are present because the setup does not keep the series, and the
    // initializers are backed up, not restored. Other setups change these steps, as the later
    // tests show.
    const std::vector<std::string> new_map = {
        "advance_loading_progress", "load_preload_list", "preload_listed_definitions",
        // begin_simulation_map
        "initialize_string_lists_for_new_map", "initialize_recording_for_new_map",
        "decode_plugin_list", "tag_files_open", "compute_tag_files_checksum", "clear_series_table",
        "reset_monster_initializers", "set_global_random_seed", "initialize_game_data",
        "initialize_shapes_for_new_map", "initialize_texture_stacks_for_new_map",
        "initialize_sprites_for_new_map", "initialize_commands_for_new_map",
        "unpin_all_logos", "initialize_fonts_for_new_map", "initialize_sound_manager_for_new_map",
        "initialize_interface_for_new_map", "load_interface_sounds",
        "flush_action_queue",
        "handle_error",
        "initialize_render_for_new_map",
        "begin_loading_progress",
        "compute_tag_files_checksum",
        "advance_loading_progress", "set_sound_muted", "make_definitions_valid(&sound_list_definitions)",
        "initialize_game_event_announcer_for_new_map", "initialize_mesh_decals_for_new_map",
        // load_simulation_world
        "initialize_local_lights_for_new_map", "initialize_local_projectile_groups_for_new_map",
        "initialize_skins_for_new_map", "make_data_array_valid(&skeletal_animation_data_array)",
        "initialize_skelmodels_for_new_map", "initialize_texture_stacks_for_new_map", "advance_loading_progress",
        "initialize_map_actions_for_new_map", "initialize_objects_for_new_map", "initialize_scenery_for_new_map",
        "initialize_projectiles_for_new_map", "initialize_monsters_for_new_map",
        "initialize_explosions_for_new_map", "initialize_mesh_effects_for_new_map", "advance_loading_progress",
        "make_definitions_valid(&media_definitions)", "initialize_connectors_for_new_map",
        "initialize_lightning_for_new_map", "advance_loading_progress",
        "mesh_load",
        "apply_map_reverb", "initialize_sound_sources_for_new_map",
        // place_simulation_players
        "initialize_markers_for_new_map",
        "initialize_players_for_new_map", "initialize_statistics_for_new_game", "initialize_flags_for_new_map",
        "initialize_fire_cells_for_new_map", "advance_loading_progress", "set_error_map_flag",
        "initialize_shbl_decal_for_new_map", "initialize_console_for_new_map",
        "initialize_observer_for_new_map", "initialize_overhead_map_for_new_map", "initialize_selection_for_new_map",
        "setup_render_for_map", "initialize_camera_transitions_for_new_map",
        // populate_simulation_map
        "load_wind", "initialize_particle_systems_for_new_map",
        "backup_monster_initializers", "create_marker_objects",
        "handle_error", "initialize_monster_visibility_for_new_map",
        "initialize_sniffing_for_new_map", "create_mesh_connectors",
        "advance_loading_progress", "advance_loading_progress", "preload_monster_animations", "cache_monster_globals",
        "advance_loading_progress", "update_statistics", "map_actions_update", "initialize_formations_for_new_map",
        "mark_object_dependencies",
        "count_skin_texels",
        "initialize_game_interface_for_new_map", "open_unit_selection_panel", "set_arrow_cursor",
        // finish_simulation_map
        "begin_new_recording", "handle_error", "end_loading_progress"};

    // The start's own list ends with dispose_kest, and the steps that call takes follow it.
    std::vector<std::string> expected_start_up = start_up;
    expected_start_up.insert(expected_start_up.end(), end_of_map.begin(), end_of_map.end());
    EXPECT_EQ(environment->initialization, expected_start_up);

    // A local game on a mesh without a preload list, then its end.
    game_setup setup = local_setup('mesb');
    bool loaded = false;
    std::vector<std::string> trace = traced_load(&setup, &loaded);
    EXPECT_EQ(trace, new_map);
    // A load that stops early names its last step here, which tells where to look, and the
    // folder's log gives the error.
    EXPECT_TRUE(loaded) << "stopped after " << trace.back() << "\n" << environment->folder->log();
    EXPECT_EQ(traced_dispose(), end_of_map);
    // Ending the map leaves the flag at 1, so it does not tell whether a map is loaded at this
    // moment.
    EXPECT_EQ(map_loaded_flag, 1u);
}

// A null setup counts as a successful load: the mesh, the game data and the preload list are
// passed over, yet the progress bar is still ended as the last step.
TEST(lifecycle, without_a_setup_only_the_world_is_cleared)
{
    bool loaded = false;
    std::vector<std::string> trace = traced_load(nullptr, &loaded);
    EXPECT_TRUE(loaded);
    // Compared whole, so no flag of an earlier game may remain beside this one.
    EXPECT_EQ(game_globals->flags, GAME_FLAG_NO_GAME_LOADED);
    EXPECT_FALSE(contains(trace, "mesh_load"));
    EXPECT_FALSE(contains(trace, "initialize_game_data"));
    EXPECT_FALSE(contains(trace, "load_preload_list"));
    EXPECT_EQ(trace.back(), "end_loading_progress");
}

// Reads the film under the name that the 'inrf' list gives, without its line end. A file that
// cannot be opened gives an empty string, so callers have to check the size before they compare
// two results. Binary mode keeps the bytes as they are on disk.
std::string last_recording_bytes()
{
    std::ifstream stream(environment->folder->root / "recordings" / "Last Recording", std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

TEST(lifecycle, a_missing_mesh_fails_the_load_and_still_ends_the_progress_bar)
{
    // A game played before leaves its film.
    game_setup played = local_setup('mesb');
    bool loaded = false;
    traced_load(&played, &loaded);
    ASSERT_TRUE(loaded);
    // The film is read after the disposal, whose steps include dispose_recording.
    traced_dispose();
    const std::string film = last_recording_bytes();
    // Without this check, two missing films would compare equal at the end and the test would show
    // nothing.
    ASSERT_GT(film.size(), 4968u);

    game_setup setup = local_setup('nope');
    // Set to true first, so that the false expected below must come from the load itself.
    loaded = true;
    std::vector<std::string> trace = traced_load(&setup, &loaded);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(contains(trace, "mesh_load"));
    // This step follows directly after mesh_load in a full load, so its absence shows that the
    // load stopped at the mesh.
    EXPECT_FALSE(contains(trace, "apply_map_reverb"));
    EXPECT_EQ(trace.back(), "end_loading_progress");
    EXPECT_EQ(get_pending_error_kind(), error_data_missing);
    EXPECT_NE(environment->folder->log().find("Data Missing in kest"), std::string::npos);
    EXPECT_NE(environment->folder->log().find("'nope'"), std::string::npos) << environment->folder->log();
    // The pending error belongs to the whole program, so it is cleared before the disposal and the
    // tests that follow.
    clear_error();
    traced_dispose();
    // The failed map goes through the same disposal as a played one, and the earlier film must
    // come out of it byte for byte the same.
    EXPECT_EQ(last_recording_bytes(), film) << "the failed map replaced the last film";
}

// The set stays mounted when the map ends, so a second load of the same mesh finds it and skips
// the mount.
TEST(lifecycle, the_same_mesh_twice_mounts_its_preload_set_once)
{
    game_setup setup = local_setup('mesa');
    bool loaded = false;
    std::vector<std::string> first = traced_load(&setup, &loaded);
    ASSERT_TRUE(loaded);
    traced_dispose();
    std::vector<std::string> second = traced_load(&setup, &loaded);
    ASSERT_TRUE(loaded);
    traced_dispose();
    EXPECT_EQ(count(first, "mount_preload_set"), 1u);
    EXPECT_EQ(count(second, "mount_preload_set"), 0u);
    // Mounted or skipped, the mount is finished before the map's modules load.
    for (const auto *trace : {&first, &second}) {
        auto mesh = std::find(trace->begin(), trace->end(), "mesh_load");
        // The bar is either restarted or begun at this point. A restart is looked for first, and
        // the beginning of the bar is taken when the trace has none.
        auto finish = std::find(trace->begin(), trace->end(), "restart_loading_progress");
        if (finish == trace->end()) finish = std::find(trace->begin(), trace->end(), "begin_loading_progress");
        ASSERT_NE(finish, trace->end());
        // The checksum comes straight after the bar's step in both traces, so nothing may slip in
        // between.
        EXPECT_EQ(*std::next(finish), "compute_tag_files_checksum");
        EXPECT_LT(finish, mesh);
    }
    // The mesh is still remembered after two disposals, which is what lets the second load leave
    // out the mount.
    EXPECT_EQ(get_last_preloaded_mesh(), tag('mesa'));
}

TEST(lifecycle, a_demo_shows_no_progress_bar)
{
    struct bar_case {
        u16 kind;
        bool bar;
    };
    // The kinds share the mesh 'mesb', whose load has begin_loading_progress in the full list
    // above, so a missing bar can come from the kind alone.
    const bar_case cases[] = {{game_kind_demo, false}, {game_kind_local, true}, {game_kind_network, true},
        {game_kind_film, true}};
    for (const bar_case &c : cases) {
        game_setup setup = local_setup('mesb', c.kind);
        bool loaded = false;
        std::vector<std::string> trace = traced_load(&setup, &loaded);
        EXPECT_TRUE(loaded) << c.kind;
        EXPECT_EQ(contains(trace, "begin_loading_progress"), c.bar) << c.kind;
        traced_dispose();
    }
}

// Restoring needs both the local kind and the flag. In these cases a load either restores the
// initializers or backs them up, never both and never neither.
TEST(lifecycle, only_a_local_game_asking_for_them_restores_carried_over_units)
{
    struct carry_case {
        u16 kind;
        u32 flags;
        bool restore;
    };
    const carry_case cases[] = {
        {game_kind_local, GAME_PARAMETER_RESTORE_VETERANS, true},
        {game_kind_local, 0, false},
        {game_kind_network, GAME_PARAMETER_RESTORE_VETERANS, false},
        {game_kind_film, GAME_PARAMETER_RESTORE_VETERANS, false},
        {game_kind_demo, GAME_PARAMETER_RESTORE_VETERANS, false},
    };
    for (const carry_case &c : cases) {
        game_setup setup = local_setup('mesb', c.kind);
        // The bit is removed before the case's own value is put in, so the case with 0 is really
        // without it whatever the initializer chose.
        setup.parameters.head.parameter_flags =
            (setup.parameters.head.parameter_flags & ~GAME_PARAMETER_RESTORE_VETERANS) | c.flags;
        bool loaded = false;
        std::vector<std::string> trace = traced_load(&setup, &loaded);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(contains(trace, "restore_monster_initializers"), c.restore) << c.kind << " " << c.flags;
        EXPECT_EQ(contains(trace, "backup_monster_initializers"), !c.restore) << c.kind << " " << c.flags;
        traced_dispose();
    }

    // A local game restored from a saved game keeps them for later too.
    saved_game_extras extras = {};
    // The same local setup with the flag set restored the units in the first case; the catch-up is
    // the one difference now.
    begin_saved_game_catch_up(&extras);
    ASSERT_TRUE(is_saved_game_catch_up_active());
    game_setup setup = local_setup('mesb');
    setup.parameters.head.parameter_flags |= GAME_PARAMETER_RESTORE_VETERANS;
    bool loaded = false;
    std::vector<std::string> trace = traced_load(&setup, &loaded);
    // Comes before the ASSERT, so the shell's globals are cleared even when the load failed and
    // the test stops there.
    shell_clear_globals();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(contains(trace, "restore_monster_initializers"));
    // The backup takes the place of the restore, as it does for the kinds that may not restore.
    EXPECT_TRUE(contains(trace, "backup_monster_initializers"));
    traced_dispose();
}

TEST(lifecycle, keeping_the_series_skips_the_statistics_reset)
{
    game_setup setup = local_setup('mesb');
    // With this bit the series goes on, so neither its table nor the initializers may be reset.
    // The setup made for the full sequence is without it and takes both steps.
    setup.parameters.head.parameter_flags |= 0x40;
    bool loaded = false;
    std::vector<std::string> trace = traced_load(&setup, &loaded);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(contains(trace, "clear_series_table"));
    EXPECT_FALSE(contains(trace, "reset_monster_initializers"));
    traced_dispose();
}

// A film or a saved game's catch-up starts from the veterans its recording
// carries: a new series clears the table but keeps those.
TEST(lifecycle, playback_keeps_the_veterans_its_recording_loaded)
{
    struct series_case {
        const char *name;
        u16 kind;
        bool catch_up;
        bool reset;
    };
    // The table is cleared in all three cases, so the reset is what sets them apart: the new local
    // series alone takes it.
    const series_case cases[] = {
        {"a new local series", game_kind_local, false, true},
        {"a film of one", game_kind_film, false, false},
        {"a saved game catching up", game_kind_local, true, false},
    };
    for (const series_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.catch_up) {
            saved_game_extras extras = {};
            begin_saved_game_catch_up(&extras);
        }
        game_setup setup = local_setup('mesb', c.kind);
        // Removing the bit makes each case a new series. If it stayed set, the reset would be left
        // out for that reason and the cases would show nothing about playback.
        setup.parameters.head.parameter_flags &= ~0x40u;
        bool loaded = false;
        std::vector<std::string> trace = traced_load(&setup, &loaded);
        // Ends the catch-up state before the checks, so that a failed ASSERT does not carry it
        // into the next test.
        shell_clear_globals();
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(contains(trace, "clear_series_table"));
        EXPECT_EQ(contains(trace, "reset_monster_initializers"), c.reset);
        traced_dispose();
    }
}

// A program without the presentation (the replay program) loads a map with the
// simulation's phases alone: the same simulation steps in the game's order,
// with nothing of the screen, the fonts, the observer or the progress bar.
TEST(lifecycle, the_simulation_alone_takes_the_game_steps_in_the_game_order)
{
    game_setup setup = local_setup('mesb');
    bool loaded = false;
    const std::vector<std::string> game = traced_load(&setup, &loaded);
    ASSERT_TRUE(loaded);
    const std::vector<std::string> game_end = traced_dispose();

    // Traced by hand, because the two helpers call the game's own load and disposal. The list is
    // emptied before each half, so the load and the end stay apart.
    steps.clear();
    lifecycle_trace = record_step;
    loaded = load_simulation_map_alone(&setup);
    lifecycle_trace = nullptr;
    const std::vector<std::string> alone = steps;
    EXPECT_TRUE(loaded) << environment->folder->log();
    steps.clear();
    lifecycle_trace = record_step;
    // Runs even when the load failed, since the check above is an EXPECT and lets the test go on.
    dispose_simulation_alone();
    lifecycle_trace = nullptr;
    const std::vector<std::string> alone_end = steps;

    // Each step both take comes in the same order; the game's own steps of
    // the map's world, players and objects are all there.
    auto in_order = [](const std::vector<std::string> &whole, const std::vector<std::string> &part) {
        // Keeps the steps of part that whole has too, in the order of part and with their repeats.
        // Steps that whole lacks are dropped, so this check alone would pass for two lists with
        // nothing in common; the named steps below cover that.
        std::vector<std::string> shared;
        for (const std::string &step : part)
            if (contains(whole, step)) shared.push_back(step);
        // Walks through whole once and moves on in shared at each match. With whole A B C and
        // shared A C B, it matches A and C and then finds no B, so at stops at 2 of 3 and the
        // result is false.
        size_t at = 0;
        for (const std::string &step : whole)
            if (at < shared.size() && step == shared[at]) at++;
        return at == shared.size();
    };
    EXPECT_TRUE(in_order(game, alone));
    EXPECT_TRUE(in_order(game_end, alone_end));
    // Steps the simulation cannot do without, checked by name because the order check ignores what
    // is missing.
    for (const char *step : {"initialize_game_data", "initialize_commands_for_new_map", "mesh_load",
             "initialize_markers_for_new_map", "initialize_players_for_new_map", "create_marker_objects",
             "map_actions_update", "initialize_formations_for_new_map", "begin_new_recording"})
        EXPECT_TRUE(contains(alone, step)) << step;
    // These belong to the screen and the progress bar, and a single one of them here would mean
    // that the simulation alone pulls in the presentation.
    for (const char *step : {"initialize_render_for_new_map", "begin_loading_progress", "initialize_fonts_for_new_map",
             "initialize_observer_for_new_map", "initialize_console_for_new_map", "setup_render_for_map",
             "count_skin_texels", "initialize_game_interface_for_new_map", "end_loading_progress"})
        EXPECT_FALSE(contains(alone, step)) << step;
    for (const char *step : {"dispose_players", "dispose_recording", "dispose_shapes"})
        EXPECT_TRUE(contains(alone_end, step)) << step;
    // The end is split in the same way: the players, the recording and the shapes are disposed,
    // while the presentation's modules, which this load did not set up, are left alone.
    for (const char *step : {"dispose_render", "dispose_fonts", "dispose_observer", "close_shell_in_game_dialogs"})
        EXPECT_FALSE(contains(alone_end, step)) << step;
    // The simulation's own load and end leave the flag as the game's do.
    EXPECT_EQ(map_loaded_flag, 1u);
}
