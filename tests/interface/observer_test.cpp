// The observer camera: its velocity model under the built-in and loaded
// constants, its limits, where a map places it, how it looks at a point, the
// view it builds over the terrain and its shake.
#include "interface/observer.h"

#include "core/players.h"
#include "foundation/errors.h"
#include "interface/action_queue.h"
#include "interface/observer_constants.h"
#include "render/frame.h"
#include "support/interface_fixture.h"
#include "support/mesh_fixture.h"
#include "support/pick_frame.h"
#include "world/terrain.h"
#include "world/markers.h"
#include "world/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Only the listed actions are set in an otherwise zeroed record, so an empty list stands for a
// player who holds no key.
action_queue_record record_with(std::initializer_list<i32> actions)
{
    action_queue_record record = {};
    for (i32 action : actions) set_action_bit(&record, action);
    return record;
}

// Without a map's constants the camera runs on the built-in ones.
class ObserverVelocity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // NONE_TAG names no constants, so this call can leave an error pending. It is cleared here
        // so that it doesn't reach a later check. The axes are put back to full magnitude because
        // another test in this fixture halves one of them.
        initialize_observer();
        initialize_observer_for_new_map(NONE_TAG);
        clear_error();
        set_observer_axes(1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    void TearDown() override { dispose_observer(); }

    // Feeds the same record to the observer again and again and samples one velocity after each
    // update. The camera is not reset between calls, so each call continues from the speed the
    // last one left, and the order of the calls in a test matters.
    std::vector<i32> speeds(i32 velocity, std::initializer_list<i32> actions, i32 records)
    {
        std::vector<i32> seen;
        const action_queue_record record = record_with(actions);
        for (i32 i = 0; i < records; i++) {
            update_observer(&record);
            seen.push_back(get_observer_velocity(velocity));
        }
        return seen;
    }
};

TEST_F(ObserverVelocity, AcceleratesToItsTopSpeedAndBrakes)
{
    // Each record adds 4 until the top speed cuts the step short: the tenth gives 40, and the
    // eleventh gives 42 instead of 44.
    EXPECT_EQ(speeds(OBSERVER_FORWARD_VELOCITY, {move_forward}, 12),
        (std::vector<i32>{4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 42, 42}));
    // Braking also takes 4 a record, starting from the 42 reached above: 38, 34, 30. Opposite keys
    // held together then continue the same braking from 30 to 26 and 22.
    EXPECT_EQ(speeds(OBSERVER_FORWARD_VELOCITY, {}, 3), (std::vector<i32>{38, 34, 30}));
    EXPECT_EQ(speeds(OBSERVER_FORWARD_VELOCITY, {move_forward, move_backward}, 2), (std::vector<i32>{26, 22}))
        << "both keys brake";
    // From 22 the six records give 18, 14, 10, 6, 2 and 0. The last step is cut short at rest
    // instead of crossing to -2.
    EXPECT_EQ(speeds(OBSERVER_FORWARD_VELOCITY, {}, 6).back(), 0);
    EXPECT_EQ(speeds(OBSERVER_FORWARD_VELOCITY, {move_backward}, 2), (std::vector<i32>{-4, -8}));

    // The signs differ between the axes: left is positive for sidestepping and turning, but right
    // is positive for orbiting.
    const struct {
        i32 velocity;
        i32 action;
        i32 top;
    } axes[] = {
        {OBSERVER_SIDESTEP_VELOCITY, sidestep_left, 42},
        {OBSERVER_SIDESTEP_VELOCITY, sidestep_right, -42},
        {OBSERVER_TURN_VELOCITY, turn_left, 68},
        {OBSERVER_TURN_VELOCITY, turn_right, -68},
        {OBSERVER_ORBIT_VELOCITY, orbit_right, 546},
        {OBSERVER_ORBIT_VELOCITY, orbit_left, -546},
    };
    // Forty records are enough to reach the top speed and forty more to come to rest. The return
    // to 0 also matters for the next row, which often drives the same velocity the other way.
    for (const auto &axis : axes) {
        SCOPED_TRACE(axis.action);
        EXPECT_EQ(speeds(axis.velocity, {axis.action}, 40).back(), axis.top);
        EXPECT_EQ(speeds(axis.velocity, {}, 40).back(), 0);
    }
}

TEST_F(ObserverVelocity, AnalogMagnitudeScalesTheTopSpeed)
{
    // The second axis scales forward and backward movement. Only its size counts: -0.5 with
    // move_forward still gives a positive speed, 42 * 0.5 = 21, because the action alone sets the
    // direction.
    set_observer_axes(1.0f, -0.5f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(speeds(OBSERVER_FORWARD_VELOCITY, {move_forward}, 8).back(), 21);
}

TEST_F(ObserverVelocity, ZoomStopsAtItsLimitsAndPitchStaysInItsRange)
{
    speeds(OBSERVER_ZOOM_VELOCITY, {zoom_in}, 40);
    EXPECT_EQ(get_observer_zoom(), 65535);
    EXPECT_EQ(get_observer_velocity(OBSERVER_ZOOM_VELOCITY), 0) << "reaching the limit stops the zoom";
    // This run gets twice as many records because the zoom has to cross its whole range, from
    // 65535 down to -65535.
    speeds(OBSERVER_ZOOM_VELOCITY, {zoom_out}, 80);
    EXPECT_EQ(get_observer_zoom(), -65535);

    // The pitch is held between 0xE467 and 0xE767, compared as an unsigned value. That is why
    // 0x0000 goes to the lower end; compared as signed numbers, 0 would lie above both limits and
    // go to the upper end.
    const struct {
        u16 pitch, kept;
    } pitches[] = {{0x0000, 0xE467}, {0xE000, 0xE467}, {0xE600, 0xE600}, {0xE800, 0xE767}, {0xFFFF, 0xE767}};
    for (const auto &p : pitches) {
        get_observer_camera()->pitch = i16(p.pitch);
        // A record without actions is enough: the pitch is brought into range on every update, not
        // just when a key changes it.
        const action_queue_record record = {};
        update_observer(&record);
        EXPECT_EQ(u16(get_observer_camera()->pitch), p.kept) << std::hex << p.pitch;
    }
}

// A map of 32 x 32 cells with the interface tags; the lines add to the mesh.
class ObserverOnMap : public test_mesh_fixture {
protected:
    // Builds and loads the map but stops short of initialize_observer_for_new_map. Each test calls
    // that itself, after setting whatever the placement depends on, such as the local player and
    // team.
    void load(const std::string &lines, const interface_fixture_options &options = {})
    {
        // The old folder has to go first. Assigning alone would create the new folder before
        // destroying the old one, and both use the same name.
        folder.reset();
        folder = std::make_unique<temporary_tag_folder>("kest-observer");
        std::vector<kit_tag> stacks, tags;
        std::string problem, error;
        ASSERT_TRUE(build_interface_fixture_tags(&stacks, &tags, &problem, options)) << problem;
        kit_tag mesh = make_test_mesh_tag('obsm', "observer map", lines, &problem);
        ASSERT_FALSE(mesh.data.empty()) << problem;
        tags.push_back(mesh);
        ASSERT_TRUE(load_test_map(folder.get(), tags, 'obsm', &error)) << error;
        initialize_markers_for_new_map();
        initialize_observer();
    }
    void TearDown() override
    {
        dispose_observer();
        // The player and team are globals that the placement test changes, so they are put back to
        // NONE for the tests that follow.
        local_player_index = NONE;
        local_team_index = NONE;
        test_mesh_fixture::TearDown();
    }
};

TEST_F(ObserverOnMap, MissingConstantsRefuseTheMap)
{
    // The map loads without the observer's constants. Unlike the run on NONE_TAG, the checks here
    // are about the refusal itself and the kind of error it leaves, which is then cleared for the
    // next test.
    load("", {.with_observer_constants = false});
    EXPECT_FALSE(initialize_observer_for_new_map('obpc'));
    EXPECT_EQ(get_pending_error_kind(), error_data_missing);
    clear_error();
}

TEST_F(ObserverOnMap, LoadedConstantsDriveTheCameraAndTheirSumsSaturate)
{
    interface_fixture_options options;
    // The values sit at the ends of the signed 32-bit range, so an ordinary sum of two of them
    // would overflow.
    options.observer_constants = "forward 10 2147483647 -2147483648 2147483647 2147483647 1\n";
    load("", options);
    ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
    set_observer_axes(1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    const action_queue_record forward = record_with({move_forward});
    update_observer(&forward);
    EXPECT_EQ(get_observer_velocity(OBSERVER_FORWARD_VELOCITY), 2147483647);
    // The velocity already stands at the largest i32 here. Any further gain has to stop there,
    // since wrapping round would turn it into a large negative speed.
    update_observer(&forward);
    EXPECT_EQ(get_observer_velocity(OBSERVER_FORWARD_VELOCITY), 2147483647) << "the sum saturates";
    i32 bounds[4];
    get_observer_bounds(bounds);
    EXPECT_GE(get_observer_camera()->x, bounds[0]);
    EXPECT_LE(get_observer_camera()->x, bounds[1]) << "the camera stays inside the map";
    const action_queue_record backward = record_with({move_backward});
    update_observer(&backward);
    update_observer(&backward);
    EXPECT_EQ(get_observer_velocity(OBSERVER_FORWARD_VELOCITY), -10);
    // A braking that pushes away from rest runs into the bottom, not past it.
    const action_queue_record neither = {};
    update_observer(&neither);
    // Written as a difference because 2147483648 doesn't fit in an int, so the smallest i32 can't
    // be spelled as a plain int literal.
    EXPECT_EQ(get_observer_velocity(OBSERVER_FORWARD_VELOCITY), -2147483647 - 1);
}

TEST_F(ObserverOnMap, PlacedAtTheLocalPlayersMarkerOrTheCentre)
{
    // A marker belongs to a team through its palette entry's value. Team 1 matches entry 0 and so
    // starts at 3000, 4000; team 2 matches entry 2; the entry with -1 serves when there is no
    // local team.
    const std::string markers = "palette type 0 value 1\n"
                                "palette type 0 value -1\n"
                                "palette type 0 value 2\n"
                                "marker type 0 palette_index 0 position 3000 4000 0 facing 100\n"
                                "marker type 0 palette_index 1 position 5000 6000 0 facing 200\n"
                                "marker type 0 palette_index 2 position 7000 8000 0 facing 300\n";
    // The centre is 8192 on both axes: 32 cells of 512 units make 16384, and half of that is 8192.
    const struct {
        i16 local_player, local_team;
        i32 x, y;
        u16 facing;
    } cases[] = {
        {0, 1, 3000, 4000, 100},
        {0, 2, 7000, 8000, 300},
        {NONE, NONE, 5000, 6000, 200},  // nobody's marker when no one plays here
        {0, 3, 8192, 8192, 0},          // no marker of this team: the centre
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.local_team);
        load(markers);
        // Both globals must be set before the observer is initialized for the map, because that
        // call chooses the marker.
        local_player_index = c.local_player;
        local_team_index = c.local_team;
        ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
        observer_position at;
        get_observer_position(&at);
        EXPECT_EQ(at.x, c.x);
        EXPECT_EQ(at.y, c.y);
        EXPECT_EQ(at.facing, c.facing);
        // The starting pitch and height are the same in every case; the marker decides only the
        // position and the facing.
        EXPECT_EQ(u16(get_observer_camera()->pitch), 0xE667);
        EXPECT_EQ(get_observer_camera()->z, 4096);
        dispose_observer();
        unload_test_map();
    }
}

TEST_F(ObserverOnMap, MoveToTurnsUntilTheCameraStandsInsideTheMargins)
{
    load("header playable_margins 2 3 4 5\n");
    ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
    i32 bounds[4];
    get_observer_bounds(bounds);
    // The margins are read as low x, low y, high x, high y, while the bounds come as low x, high
    // x, low y, high y. High margins count back from 31, so the margin of 4 gives (31 - 4) * 512 =
    // 13824.
    EXPECT_EQ(bounds[0], 2 * 512);
    EXPECT_EQ(bounds[1], (31 - 4) * 512);
    EXPECT_EQ(bounds[2], 3 * 512);
    EXPECT_EQ(bounds[3], (31 - 5) * 512);

    // The camera stands 6272 units from the point and looks at it. For the first point facing 0
    // works at once, as x = 1728 is above the bound of 1024. For the second it would need x = 1024
    // - 6272 = -5248, so the camera turns to 49152 and stands at y = 7808.
    const struct {
        observer_position point;
        i32 x, y;
        u16 facing;
    } cases[] = {
        {{8000, 8000, 0, 0}, 8000 - 6272, 8000, 0},
        // At the north-west corner only a camera south of the point, looking north, fits.
        {{1024, 1536, 0, 0}, 1024, 1536 + 6272, 49152},
    };
    for (const auto &c : cases) {
        // Set anew for each case, because a move brings a positive zoom back to 0.
        get_observer_camera()->zoom = 500;
        move_observer_to(&c.point);
        observer_position at;
        get_observer_position(&at);
        EXPECT_EQ(at.x, c.x);
        EXPECT_EQ(at.y, c.y);
        EXPECT_EQ(at.facing, c.facing);
        EXPECT_EQ(get_observer_zoom(), 0);
    }
    get_observer_camera()->zoom = -300;
    move_observer_to(&cases[0].point);
    EXPECT_EQ(get_observer_zoom(), -300) << "a zoom below 1 stays";
}

TEST_F(ObserverOnMap, MoveToWithNoPlaceFarEnoughLooksFromTheClampedPoint)
{
    // These margins leave a box from 7680 to 8192 on each axis. Even straight along x the camera
    // would have to stand at 2000 + 6272 = 8272, just outside, so it falls back to the point
    // clamped into the box: x becomes 7680 and y stays 7900.
    load("header playable_margins 15 15 15 15\n");
    ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
    const observer_position point = {2000, 7900, 0, 0};
    move_observer_to(&point);
    observer_position at;
    get_observer_position(&at);
    EXPECT_EQ(at.x, 15 * 512);
    EXPECT_EQ(at.y, 7900);
    EXPECT_EQ(at.facing, 32768) << "looking back at the point";
}

TEST_F(ObserverOnMap, MarginsThatLeaveNoCellKeepTheWholeAxis)
{
    // On x the low bound would be cell 20 and the high bound cell 31 - 20 = 11. That leaves
    // nothing between them, so the axis keeps its full span.
    load("header playable_margins 20 -4 20 0\n");
    ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
    i32 bounds[4];
    get_observer_bounds(bounds);
    EXPECT_EQ(bounds[0], 0);
    EXPECT_EQ(bounds[1], 31 * 512);
    EXPECT_EQ(bounds[2], 0) << "a negative margin counts as 0";
    EXPECT_EQ(bounds[3], 31 * 512);
}

TEST_F(ObserverOnMap, MovesAlongItsFacingAndOrbitsAroundThePointAhead)
{
    load("");
    ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
    set_observer_axes(1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    // Facing 0 looks along positive x and 16384, a quarter turn, along positive y. A step to the
    // left at facing 0 therefore also goes along positive y.
    const struct {
        i32 action;
        u16 facing;
        i32 dx, dy;  // signs of the displacement after some records
    } moves[] = {
        {move_forward, 0, 1, 0},
        {move_forward, 16384, 0, 1},
        {move_backward, 0, -1, 0},
        {sidestep_left, 0, 0, 1},
        {sidestep_right, 0, 0, -1},
    };
    for (const auto &m : moves) {
        const observer_position start = {8192, 8192, m.facing, 0};
        // The expected signs and exact zeros need every move to begin at rest, so the speed of the
        // move before must not carry over this call.
        set_observer_position(&start);
        const action_queue_record record = record_with({m.action});
        for (i32 i = 0; i < 5; i++) update_observer(&record);
        observer_position at;
        get_observer_position(&at);
        // The difference of the two comparisons is the sign of the displacement: 1, 0 or -1.
        EXPECT_EQ((at.x > 8192) - (at.x < 8192), m.dx) << m.action << " facing " << m.facing;
        EXPECT_EQ((at.y > 8192) - (at.y < 8192), m.dy) << m.action << " facing " << m.facing;
        EXPECT_TRUE(get_observer_flags() & OBSERVER_STILL) << "at most 42 units a record counts as still";
    }

    // Orbiting turns the camera and keeps the point ahead where it was.
    const observer_position start = {4000, 8192, 0, 0};
    set_observer_position(&start);
    const action_queue_record orbit = record_with({orbit_right});
    update_observer(&orbit);
    EXPECT_TRUE(get_observer_flags() & OBSERVER_STILL) << "a slow orbit moves less than 68 units";
    for (i32 i = 0; i < 4; i++) update_observer(&orbit);
    EXPECT_FALSE(get_observer_flags() & OBSERVER_STILL) << "a fast one does not";
    observer_position at;
    get_observer_position(&at);
    EXPECT_NE(at.facing, 0);
    // The sine and cosine are fixed-point numbers, brought back to units by the shift. The product
    // is formed in 64 bits so that it can't overflow before that. The small tolerance below allows
    // for rounding over the five records.
    const i64 ahead_x = at.x + ((i64(OBSERVER_LOOK_DISTANCE) * cosine(at.facing)) >> TRIG_SHIFT);
    const i64 ahead_y = at.y + ((i64(OBSERVER_LOOK_DISTANCE) * sine(at.facing)) >> TRIG_SHIFT);
    EXPECT_NEAR(ahead_x, 4000 + OBSERVER_LOOK_DISTANCE, 8);
    EXPECT_NEAR(ahead_y, 8192, 8);
}

// With a drawn frame the orbit's centre is the ground under the view's point
// (half the width, three quarters of the height), here well short of the
// point 6272 units ahead: the camera keeps its distance to that ground and
// keeps facing it.
TEST_F(ObserverOnMap, OrbitsAroundTheGroundPickedInTheDrawnFrame)
{
    load("");
    ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
    set_observer_axes(1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    const observer_position start = {4000, 8192, 0, 0};
    set_observer_position(&start);
    pick_frame frame;
    // The frame looks from 2048 units above the ground, an eighth of a turn below level. On flat
    // ground its middle would meet the terrain 2048 units ahead, and the lower point used for the
    // pivot lies nearer still.
    frame.look(4000, 8192, mesh_height_at_point(4000, 8192, HEIGHT_MODE_GROUND) + 2048, 0, 57344);
    frame.install();
    world_point2d pivot;
    ASSERT_TRUE(pick_ground_ahead(&pivot));
    const i64 radius = pivot.x - 4000;
    // The limits keep the picked pivot clearly apart from the fixed point 6272 units ahead, so an
    // orbit around that one couldn't pass the checks below.
    ASSERT_GT(radius, 512);
    ASSERT_LT(radius, OBSERVER_LOOK_DISTANCE / 2);
    EXPECT_NEAR(pivot.y, 8192, 4);

    const action_queue_record orbit = record_with({orbit_right});
    for (i32 i = 0; i < 8; i++) update_observer(&orbit);
    observer_position at;
    get_observer_position(&at);
    // Without this, a camera that never moved would satisfy all three distance checks.
    ASSERT_NE(at.facing, 0);
    const double dx = double(at.x) - pivot.x, dy = double(at.y) - pivot.y;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), double(radius), 16);
    EXPECT_NEAR(at.x + ((radius * cosine(at.facing)) >> TRIG_SHIFT), pivot.x, 16);
    EXPECT_NEAR(at.y + ((radius * sine(at.facing)) >> TRIG_SHIFT), pivot.y, 16);
}

TEST_F(ObserverOnMap, ViewFollowsTheSmoothedTerrainUpToTheEdge)
{
    // The terrain-following flag; the whole map raised to 1000.
    load("header map_flags 0x4000000\nrect 0 0 31 31 ground 1000\n");
    ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
    // The places near the edges test the smoothing where its surroundings run out: 15800 is only
    // 72 units short of the last bound, 31 * 512 = 15872.
    const struct {
        observer_position at;
    } cases[] = {{{8192, 8192, 0, 0}}, {{15800, 15800, 0, 0}}, {{100, 100, 32768, 0}}, {{15800, 100, 57344, 0}}};
    for (const auto &c : cases) {
        set_observer_position(&c.at);
        render_view view = {};
        build_observer_view(&view, 1);
        // A flat map reads the same everywhere, its edges included.
        EXPECT_EQ(view.camera.z, 1000 + 4096) << c.at.x << ", " << c.at.y;
        EXPECT_EQ(view.field_of_view, 50.0f);
        EXPECT_EQ(view.elapsed_ticks, 1);
    }
}

TEST_F(ObserverOnMap, ZoomTiltsAndMovesTheView)
{
    load("");
    ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
    const observer_position at = {8192, 8192, 0, 0};
    // The tilt grows evenly with the zoom, from 0 when fully out to 1820 when fully in. At zoom 0
    // the view is therefore already 910 above the camera's own pitch: 58983 + 910 = 59893.
    const struct {
        i32 zoom;
        u16 tilt;
    } cases[] = {{-65535, 0}, {0, 910}, {65535, 1820}};
    for (const auto &c : cases) {
        set_observer_position(&at);
        get_observer_camera()->zoom = c.zoom;
        render_view view = {};
        build_observer_view(&view, 0);
        EXPECT_EQ(view.angles[VIEW_ELEVATION], u16(0xE667 + c.tilt)) << c.zoom;
        EXPECT_EQ(view.angles[VIEW_FACING], 0);
        EXPECT_GE(view.camera.z, 1024) << "never below the ground plus 1024";
        if (c.zoom > 0) EXPECT_GT(view.camera.x, at.x) << "zooming in moves along the facing";
        if (c.zoom < 0) EXPECT_LT(view.camera.x, at.x);
    }
}

TEST_F(ObserverOnMap, ShakeMovesTheViewWithinItsAmplitudeAndEnds)
{
    load("");
    ASSERT_TRUE(initialize_observer_for_new_map('obpc'));
    const observer_position at = {8192, 8192, 0, 0};
    set_observer_position(&at);
    render_view still = {};
    // The reference view without a shake; the views below are compared with its x.
    build_observer_view(&still, 0);

    // A rising-and-falling shake shorter than two frames would halve a zero; a
    // magnitude from map data past 16 bits would overflow: it ends at once.
    start_observer_shake(0, 0x7FFFFFFF, 1);
    render_view view = {};
    // A shake advances when a view is built, not in update_observer, so the flag is worth checking
    // only after this call.
    build_observer_view(&view, 0);
    EXPECT_FALSE(get_observer_flags() & OBSERVER_SHAKING);
    EXPECT_EQ(view.camera.x, still.camera.x);

    // With -1 for the last two arguments the shake still has a strength and a length of its own:
    // it moves x by at most 128 and is still running after twenty views.
    start_observer_shake(1, -1, -1);
    EXPECT_EQ(get_last_observer_shake()->kind, 1);
    // Collected over all the views, since a single one may happen to fall where the shake's offset
    // is 0.
    bool moved = false;
    for (i32 i = 0; i < 20; i++) {
        build_observer_view(&view, 0);
        EXPECT_LE(std::abs(view.camera.x - still.camera.x), 128);
        moved = moved || view.camera.x != still.camera.x;
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(get_observer_flags() & OBSERVER_SHAKING);
}

TEST(Observer, KeepsItsPositionForTheListener)
{
    initialize_observer();
    initialize_observer_for_new_map(NONE_TAG);
    clear_error();
    world_point3d listener = {1, 2, 3};
    EXPECT_FALSE(get_observer_listener(&listener)) << "a map that failed placed no camera";

    // No map is loaded here, yet placing the camera by hand is enough to give the listener a
    // position. The negative y shows that the placement is stored as given, not clamped to any
    // bounds.
    const observer_position placed = {12000, -400, 16384, 0};
    set_observer_position(&placed);
    observer_position read = {};
    get_observer_position(&read);
    EXPECT_EQ(read.x, 12000);
    EXPECT_EQ(read.y, -400);
    EXPECT_EQ(read.facing, 16384);
    ASSERT_TRUE(get_observer_listener(&listener));
    EXPECT_EQ(listener.x, 12000);
    EXPECT_EQ(listener.y, -400);
    EXPECT_EQ(listener.z, 4096) << "the camera stands over the ground";
    // Null is tried in both directions: as the position to take and as the listener to fill, where
    // the answer has to be false.
    set_observer_position(nullptr);
    EXPECT_FALSE(get_observer_listener(nullptr));
    dispose_observer();
    // The pointer is valid this time, so the refusal comes from the observer's state after
    // disposal and not from the argument.
    EXPECT_FALSE(get_observer_listener(&listener));
}

}  // namespace
