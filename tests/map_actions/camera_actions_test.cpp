// The camera, fade, ambient-volume and sound-wait actions, and soaring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "interface/camera_transitions.h"
#include "interface/observer.h"
#include "map_actions/action_procs.h"
#include "map_actions/ambient_life.h"
#include "map_actions/camera_actions.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/soaring.h"
#include "render/frame.h"
#include "sound/sound_manager.h"
#include "sound/sound_sources.h"
#include "support/demo_valley.h"
#include "support/map_action_builder.h"
#include "support/tag_folder.h"
#include "support/test_game.h"
#include "support/test_map.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "support/sound_calls.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

namespace {

// Checks the scripted camera, the screen fade, the ambient volume and the camera's glide at the
// start of the demo valley. A camera test puts the observer at a known view, runs an action or
// starts an interpolation, and then steps it tick by tick. The transition flags tell who holds the
// camera: while the scripted flag is set, each update moves it, and the last update clears the
// flag unless the action keeps it. Fades are stepped with update_screen_flash, and volume changes
// are read from the recorded sound calls.
void place_camera(i32 x, i32 y, u16 facing, i32 zoom)
{
    observer_camera *camera = get_observer_camera();
    camera->x = x;
    camera->y = y;
    camera->facing = facing;
    camera->zoom = zoom;
}

// Runs the scripted camera's per-tick step until it lets go, at most `limit` ticks; the ticks it took.
i32 glide(i32 limit)
{
    // A return value equal to the limit can mean that the camera was never let go, so limits are
    // set above the expected count.
    i32 ticks = 0;
    while ((get_camera_transition_flags() & CAMERA_TRANSITION_SCRIPTED) && ticks < limit) {
        update_camera_map_action_if_active();
        ticks++;
    }
    return ticks;
}

} // namespace

TEST(CameraMove, steps_come_from_the_slowest_of_distance_turn_and_zoom)
{
    struct steps_case {
        const char *name;
        i32 distance, turn, zoom;  // from the origin along x, facing 0, zoom 0
        i32 line, angular, zoom_rate;
        i32 expected;
    };
    // Each part is divided by its rate and the largest quotient wins. 3200 / 32 gives 100, a turn
    // of 0x4000 at 'angu' 8 gives 16384 / 512 = 32, and a zoom of 40960 / 1024 gives 40. A move of
    // 160000 is first cut to 20000 eighths, and 32 / 8 = 4 a step gives 5000. A rate of 4 would
    // give 4 / 8 = 0, so it is raised to 1 and the move takes 20000 steps.
    const steps_case cases[] = {
        {"distance by 'line'", 3200, 0, 0, 32, 0, 1024, 100},
        {"a turn by 'angu' x 64", 0, 0x4000, 0, 32, 8, 1024, 32},
        {"the default turn rate is 512", 0, 0x4000, 0, 32, 0, 1024, 32},
        {"zoom by 'zint'", 0, 0, 40960, 32, 0, 1024, 40},
        {"the largest wins", 3200, 0x4000, 40960, 32, 8, 1024, 100},
        {"nothing to do is still one step", 0, 0, 0, 32, 0, 1024, 1},
        {"divisors of 0 take their defaults", 3200, 0x4000, 40960, 0, 0, 0, 100},
        {"negative divisors too", 3200, 0x4000, 40960, -5, -3, -1024, 100},
        {"a long move is measured in eighths at an eighth of the speed", 160000, 0, 0, 32, 0, 1024, 5000},
        {"a rate below 8 still divides the eighths by at least 1", 160000, 0, 0, 4, 0, 1024, 20000},
        {"steps are at most 32767", 2000000000, 0, 0, 1, 0, 1024, 32767},
    };
    for (const steps_case &c : cases) {
        SCOPED_TRACE(c.name);
        const camera_view from = {0, 0, 0, 0}, to = {c.distance, 0, u16(c.turn), c.zoom};
        EXPECT_EQ(camera_interpolation_steps(from, to, c.line, c.angular, c.zoom_rate), c.expected);
    }
}

TEST(CameraMove, glides_tick_by_tick_to_the_exact_target_and_turns_the_short_way)
{
    start_empty_map_action_map();
    place_camera(1000, 2000, 0xF000, 0);
    // The per-tick update only moves the camera under this flag, so it is set before the steps
    // begin.
    set_camera_transition_flags(CAMERA_TRANSITION_SCRIPTED);
    start_camera_interpolation({5000, -2000, 0x1000, 512}, 4, false, false);
    std::vector<u16> facings;
    // Four steps take five updates, since the first still shows the starting view. From 0xF000 to
    // 0x1000 the short way is 0x2000, so each step adds 0x800 and the 16-bit facing wraps through
    // 0. The fifth update reaches the target and clears the flag.
    for (i32 t = 0; t < 5; t++) {
        update_camera_map_action_if_active();
        facings.push_back(get_observer_camera()->facing);
    }
    EXPECT_EQ(get_observer_camera()->x, 5000);
    EXPECT_EQ(get_observer_camera()->y, -2000);
    EXPECT_EQ(get_observer_camera()->zoom, 512);
    // Through 0, not the long way round.
    EXPECT_EQ(facings, (std::vector<u16>{0xF000, 0xF800, 0x0000, 0x0800, 0x1000}));
    EXPECT_EQ(get_camera_transition_flags(), 0u) << "the move let go of the camera";
}

TEST(CameraMove, the_action_sets_its_mode_and_fails_the_same_in_a_film)
{
    const std::string script =
        "action \"glide\" 'obmo'\nparam 'mode' 5 1\nparam 'dest' 13 4200 1000\nparam 'faci' 4 0\n"
        "action \"glide and stay\" 'obmo'\nparam 'mode' 5 1\nparam 'dest' 13 1000 1000\nparam 'drco' 0\n"
        "action \"no mode\" 'obmo'\nparam 'dest' 13 4200 1000\n"
        "action \"mode past 15\" 'obmo'\nparam 'mode' 5 16\n"
        "action \"watching\" 'obmo'\nparam 'mode' 5 2\n"
        "action \"in no time\" 'obmo'\nparam 'mode' 5 1\nparam 'dest' 13 9000 1000\nparam 'time' 8 1.0\n"
        "action \"forced time\" 'obmo'\nparam 'mode' 5 1\nparam 'dest' 13 1032 1000\nparam 'tfcm' 8 2.0\n"
        "action \"shake\" 'obmo'\nparam 'mode' 5 -1\nparam 'shak' 0\nparam 'inte' 6 300\nparam 'dura' 8 0.5\n";
    // The same actions run in both kinds of game. Their results must agree, while only the local
    // game may have its camera and its flags changed.
    for (u16 kind : {u16(game_kind_local), u16(game_kind_film)}) {
        SCOPED_TRACE(kind == game_kind_film ? "film" : "local");
        std::string problem;
        ASSERT_TRUE(load_map_action_script(script, &problem)) << problem;
        game_globals->game_kind = kind;
        const bool film = kind == game_kind_film;
        place_camera(1000, 1000, 0, 0);
        // A flag other than the scripted one is set beforehand, so that a film leaving it alone
        // can be told from a game replacing it.
        set_camera_transition_flags(0x10);

        EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
        EXPECT_EQ(get_camera_transition_flags(), film ? 0x10u : CAMERA_TRANSITION_SCRIPTED);
        if (!film) {
            EXPECT_EQ(glide(1000), 101);  // 3200 units at 32 a step, and the last step
            EXPECT_EQ(get_observer_camera()->x, 4200);
        } else {
            EXPECT_EQ(get_observer_camera()->x, 1000) << "a film leaves the camera to its viewer";
        }
        set_camera_transition_flags(0);
        EXPECT_EQ(execute_map_action(scripted_action(1)), MAP_ACTION_SUCCESS);
        if (!film) {
            glide(10);
            EXPECT_EQ(get_camera_transition_flags(), CAMERA_TRANSITION_SCRIPTED) << "'drco' keeps the camera";
        }
        set_camera_transition_flags(0x10);
        EXPECT_EQ(execute_map_action(scripted_action(2)), 0);
        // An action that fails for want of a mode still takes the flags away in a local game.
        EXPECT_EQ(get_camera_transition_flags(), film ? 0x10u : 0u);
        EXPECT_EQ(execute_map_action(scripted_action(3)), 0);
        EXPECT_EQ(execute_map_action(scripted_action(4)), MAP_ACTION_SUCCESS);
        if (!film) EXPECT_EQ(get_camera_transition_flags(), 0x4u);

        place_camera(1000, 1000, 0, 0);
        // 8000 units at 32 a step would take 250 steps, but 1.0 second allows only 30 ticks. The
        // move is then made in a single step, which takes two updates.
        EXPECT_EQ(execute_map_action(scripted_action(5)), MAP_ACTION_SUCCESS);
        if (!film) {
            EXPECT_EQ(glide(10), 2) << "more steps than the time allows: one step";
            EXPECT_EQ(get_observer_camera()->x, 9000);
        }
        place_camera(1000, 1000, 0, 0);
        EXPECT_EQ(execute_map_action(scripted_action(6)), MAP_ACTION_SUCCESS);
        // The distance of 32 needs one step only, yet 'tfcm' stretches it to 2 x 30 = 60 steps and
        // the closing update.
        if (!film) EXPECT_EQ(glide(100), 61) << "two seconds forced";

        // The count is copied before the action runs, as the shakes of the earlier pass are in it
        // too.
        const u32 shakes = get_last_observer_shake()->count;
        EXPECT_EQ(execute_map_action(scripted_action(7)), MAP_ACTION_SUCCESS);
        EXPECT_EQ(get_last_observer_shake()->count, shakes + 1) << "a film shakes too";
        EXPECT_EQ(get_last_observer_shake()->magnitude, 300);
        EXPECT_EQ(get_last_observer_shake()->duration, 15);
        set_camera_transition_flags(0);
    }
}

TEST(CameraMove, one_subject_is_looked_at_from_5120_units_away_and_two_are_refused)
{
    test_world world(unit_map(4, 4, unit_marker_row(0, 2, 20000, 20000) +
                                        "action \"look\" 'obmo'\nparam 'mode' 5 1\nparam 'subj' 2 1000\n"
                                        "action \"two\" 'obmo'\nparam 'mode' 5 1\nparam 'subj' 2 1000 1001\n"),
        unit_map_object_definitions());
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    const std::vector<i16> units = place_test_units();
    ASSERT_EQ(units.size(), 2u);
    game_globals->game_kind = game_kind_local;
    const object_data *body = get_object(get_monster(units[0])->object);
    // The camera starts straight below the unit in y, 20000 away and turned along x. The move
    // keeps to that side, stops 5120 short of the unit, and ends with a quarter turn, 0x4000,
    // towards larger y.
    place_camera(body->position.x, body->position.y - 20000, 0, 0);
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    glide(2000);
    EXPECT_EQ(get_observer_camera()->x, body->position.x);
    EXPECT_EQ(get_observer_camera()->y, body->position.y - 5120);
    EXPECT_EQ(get_observer_camera()->facing, 0x4000) << "facing the unit";
    EXPECT_EQ(execute_map_action(scripted_action(1)), 0);
    // The refused action also takes the camera away from the script, so no glide is left running.
    EXPECT_EQ(get_camera_transition_flags(), 0u);

    // A film of the game gives the same results, so that the chains that
    // follow them agree, and leaves the camera to its viewer.
    game_globals->game_kind = game_kind_film;
    set_camera_transition_flags(0x10);
    EXPECT_EQ(execute_map_action(scripted_action(1)), 0);
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(get_camera_transition_flags(), 0x10u);
    set_camera_transition_flags(0);
    game_globals->game_kind = game_kind_local;
}

TEST(FadeAndVolume, colours_clamp_and_missing_parts_refuse)
{
    std::string problem;
    ASSERT_TRUE(load_map_action_script(
        "action \"red\" 'fade'\nparam '_red' 8 -0.5\nparam 'gree' 8 0.5\nparam 'blue' 8 2.0\nparam 'inti' 5 10\n"
        "action \"no blue\" 'fade'\nparam '_red' 8 0.5\nparam 'gree' 8 0.5\n"
        "action \"ambient\" 'ambi'\nparam 'subj' 17 7 8\nparam 'volu' 8 2.0\nparam 'dura' 8 3.0\n"
        "action \"quiet\" 'ambi'\nparam 'subj' 17 9\nparam 'volu' 8 -1.0\nparam 'dura' 8 -1.0\n"
        "action \"no volume\" 'ambi'\nparam 'subj' 17 9\nparam 'dura' 8 1.0\n"
        "action \"no sources\" 'ambi'\nparam 'volu' 8 0.5\nparam 'dura' 8 1.0\n",
        &problem)) << problem;
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    // Ten ticks up to the full alpha, then one tick down.
    u16 color[3] = {1, 1, 1};
    // 'inti' 10 means ten ticks of fading in, so the first shows 65535 / 10 = 6553. Colours scale
    // by 65536, which makes 0.5 into 32768, and clamp to the range 0 to 65535.
    update_screen_flash();
    EXPECT_EQ(render_get_flash(color), 65535 / 10);
    EXPECT_EQ(color[0], 0) << "a negative colour clamps to 0";
    EXPECT_EQ(color[1], 32768);
    EXPECT_EQ(color[2], 65535) << "past 1.0 clamps to full";
    for (i32 t = 2; t <= 10; t++) update_screen_flash();
    // The colour pointer may be null when only the alpha is wanted.
    EXPECT_EQ(render_get_flash(nullptr), 65535) << "alpha defaults to full";
    update_screen_flash();
    EXPECT_EQ(render_get_flash(nullptr), 0) << "the fade out defaults to one tick";
    EXPECT_EQ(execute_map_action(scripted_action(1)), 0);

    const u32 before = last_sound_source_volume_request()->count;
    // 'ambi' returns 0 even when it has sent its requests, so the recorded calls and not the
    // result show whether it worked.
    EXPECT_EQ(execute_map_action(scripted_action(2)), 0);
    // The pointer refers to the live record, so the checks after the next action read that
    // action's values. Here the last source, 8, is on record, with 3.0 seconds as 90 ticks.
    const recorded_sound_call *request = last_sound_source_volume_request();
    EXPECT_EQ(request->count, before + 2) << "one request per source";
    EXPECT_EQ(request->index, 8);
    EXPECT_EQ(request->value, 256) << "2.0 clamps to full";
    EXPECT_EQ(request->ticks, 90);
    EXPECT_EQ(execute_map_action(scripted_action(3)), 0);
    EXPECT_EQ(request->value, 0);
    EXPECT_EQ(request->ticks, 0);
    EXPECT_EQ(execute_map_action(scripted_action(4)), 0);
    EXPECT_EQ(execute_map_action(scripted_action(5)), 0);
    // Two requests from the first action and one from the second make three, so the actions
    // without a volume or sources sent none.
    EXPECT_EQ(last_sound_source_volume_request()->count, before + 3);
}

// The demo valley opens with a fade from black and a four-second glide to
// behind the southern army on the lake's western shore, looking north over it
// to the ford.
TEST(CameraMove, the_demo_valley_opens_with_a_fade_and_a_glide_behind_the_southern_army)
{
    temporary_tag_folder folder("kest-demo-opening");
    std::string error;
    ASSERT_TRUE(build_demo_kit(&folder, &error)) << error;
    prepare_test_map_load();
    ASSERT_TRUE(mesh_load(DEMO_VALLEY_MESH_TAG)) << folder.log();
    test_game game{game_kind_local};
    place_camera(14336, 4096, 0x4000, 0);
    set_camera_transition_flags(0);
    map_actions_update();
    map_actions_update();
    EXPECT_EQ(get_camera_transition_flags(), CAMERA_TRANSITION_SCRIPTED);
    update_screen_flash();
    u16 color[3] = {1, 1, 1};
    // The fade starts at full black and runs out over 60 ticks, so the first update takes 65535 /
    // 60 = 1092 off the alpha.
    EXPECT_EQ(render_get_flash(color), 65535 - 65535 / 60) << "black, fading";
    EXPECT_EQ(color[0] | color[1] | color[2], 0);
    // Four seconds are 120 ticks, and one more update closes the move.
    EXPECT_EQ(glide(1000), 121);
    EXPECT_EQ(get_observer_camera()->x, 9216);
    EXPECT_EQ(get_observer_camera()->y, 1536);
    EXPECT_EQ(get_observer_camera()->facing, 0x4000);
    unload_test_map();
}
