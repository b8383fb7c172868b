/*
 * Drives the overhead map through its public calls inside a GL test context and checks the results
 * in its figures, in pixels read back and in the commands it queues. Tests go through a shared
 * fixture: load builds a game, a world with a one-colour overview picture, players, the command
 * system and then the map. Input arrives as action records, one per simulated frame, and those
 * records also move the fade on. Window positions are taken from the figures after a draw, so
 * tests open the map and draw it before they aim a click. Reading the outgoing commands empties
 * their queue, so a later check sees just what was sent since.
 */
#include "interface/overhead_map.h"

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "interface/action_queue.h"
#include "interface/game_interface.h"
#include "interface/observer.h"
#include "render/frame.h"
#include "support/gl_test_context.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/objects.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A flat overview picture of one colour (index 1, dark red), w x h pixels.
std::string flat_picture(i32 width, i32 height)
{
    // A plain-text greymap; its pixel values serve as colour indexes, not as shades of grey.
    std::string text = "P2\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (i32 i = 0; i < width * height; i++) text += "1\n";
    return text;
}

// Extends the two-by-two-block unit map with a collection that holds the picture as its single
// bitmap, and a mesh header line that ties the map to that collection.
test_map overview_map(i32 width, i32 height, const std::string &markers)
{
    test_map map = unit_map(2, 2, markers);
    // Colour components run to 65535, so the red of 40000 comes out as about 156 of 255 on screen,
    // the number the pixel test starts from.
    map.collection_source = "color 0 0 0\ncolor 40000 0 0\n"
                            "bitmap \"overview\" \"overview.pgm\"\n"
                            "instance origin 0 0 key_point 0 0 bitmap 0\n"
                            "sequence \"overview\" scale 65536 ticks_per_frame 1\nframe 0\n";
    map.pictures = {{"overview.pgm", flat_picture(width, height)}};
    map.mesh_lines += "header collection_tag 'tcol'\n";
    return map;
}

// Builds the input of one frame from a zeroed record. Actions are numbers, not masks: number a
// sets bit a & 31 of word a >> 5, so action 30 becomes bit 30 of word 0.
action_queue_record record_at(i32 x, i32 y, std::initializer_list<i32> actions = {})
{
    action_queue_record record{};
    record.cursor_x = i16(x), record.cursor_y = i16(y);
    record.typed_character = -1;
    record.key_code = NO_KEY_CODE;
    for (i32 a : actions) record.action_bits[a >> 5] |= 1u << (a & 31);
    return record;
}

// That is 32768 units, so one pixel of a 128-pixel picture covers 256 units.
constexpr i32 WORLD_SIZE = 64 * 512;  // two blocks of 32 cells

// Owns the game and world of one test, and a 640 x 480 view that keeps its frame counter from draw
// to draw. The map and command state are globals behind free functions, which is why load and
// TearDown must pair up.
class OverheadMap : public gl_test_context {
protected:
    std::unique_ptr<test_game> game;
    std::unique_ptr<test_world> world;
    render_view view{};

    // The order matters: the game exists before the world, players before the units that belong to
    // them, and the world with its collection before the map looks for a picture. A failed ASSERT
    // leaves just this method, not the calling test.
    void load(i32 width, i32 height, const std::string &markers = "")
    {
        game = std::make_unique<test_game>(game_kind_local);
        start_monsters_once();
        world = std::make_unique<test_world>(overview_map(width, height, markers), unit_map_object_definitions());
        ASSERT_TRUE(world->loaded) << world->problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        if (!markers.empty()) place_test_units();
        ASSERT_TRUE(initialize_commands());
        initialize_commands_for_new_map();
        initialize_overhead_map();
        initialize_overhead_map_for_new_map();
        // The width sets the map's scale: 640 / 1024 = 0.625 screen pixels per picture pixel, the
        // factor used throughout the tests.
        view.screen_left = 0, view.screen_top = 0, view.screen_right = 640, view.screen_bottom = 480;
    }
    // Takes things down before what they rest on, with the GL context last. The image size test
    // has by then disposed of the map and emptied both pointers itself, so disposing must bear a
    // second call.
    void TearDown() override
    {
        dispose_overhead_map();
        dispose_commands();
        world.reset();
        game.reset();
        gl_test_context::TearDown();
    }
    // Runs frames with the cursor in the far corner and no action held. Besides moving a fade on,
    // such a frame counts as the release of a button, which ends a drag or stroke, and it drops a
    // target set by a right click.
    void step(i32 frames)
    {
        for (i32 i = 0; i < frames; i++) {
            action_queue_record r = record_at(0, 0);
            overhead_map_handle_input(&r);
        }
    }
    void open_fully()
    {
        set_overhead_map_open(true);
        step(OVERHEAD_MAP_FADE_STEPS);
        ASSERT_TRUE(overhead_map_is_open());
    }
    // Clears to black first, so that the colour of the half-transparent picture can be worked out.
    // The frame counter goes up by one here; the stroke test adds 20 more beforehand to bring on a
    // refresh.
    void draw()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        view.frame_counter += 1;
        overhead_map_draw(&view);
        glFinish();
    }
    // GL counts rows from the bottom and the map from the top, so row 0 is read as 479.
    static void read(i32 x, i32 y, u8 out[4]) { glReadPixels(x, 479 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out); }
    // Every outgoing command's type and payload.
    static std::vector<std::vector<u8>> outgoing_marks()
    {
        std::vector<std::vector<u8>> found;
        // Takes commands off the queue until it is empty; those of other types are dropped here
        // and are lost to the caller.
        while (void *command = get_next_outgoing_command()) {
            if (get_command_type(command) != overhead_map_mark_command) continue;
            command_reader reader;
            begin_command_read(&reader, command);
            // Steps over the two bytes of flags in front of the points. A command with flags and
            // no points therefore still gives an entry, an empty one.
            read_command_data(&reader, 2, nullptr);
            u16 count = 0;
            const u8 *points = static_cast<const u8 *>(read_command_array(&reader, &count, 2, nullptr));
            found.emplace_back(points, points + 2 * count);
        }
        return found;
    }
};

// Loads a fresh map per case, on the limit and one pixel past it in either direction, and puts it
// through opening, clicking and toggling.
TEST_F(OverheadMap, UsableOnlyForImagesUpTo384EachWay)
{
    const struct {
        i32 width, height;
        bool active;
    } cases[] = {{128, 128, true}, {384, 384, true}, {385, 100, false}, {100, 385, false}};
    for (const auto &c : cases) {
        load(c.width, c.height);
        const overhead_map_figures f = get_overhead_map_figures();
        EXPECT_EQ(f.active, c.active) << c.width << " x " << c.height;
        // An inactive map neither opens visibly nor takes clicks.
        set_overhead_map_open(true);
        step(OVERHEAD_MAP_FADE_STEPS);
        EXPECT_EQ(overhead_map_is_open(), c.active);
        draw();
        action_queue_record click = record_at(600, 150, {primary_button});
        if (!c.active) EXPECT_FALSE(overhead_map_handle_input(&click));
        // Without a picture neither the call nor the toggle key starts a fade that never ends.
        action_queue_record toggle = record_at(0, 0, {30});
        overhead_map_handle_input(&toggle);
        set_overhead_map_open(true);
        // An active map is open at this point: the toggle record turns it to closing, and the call
        // turns it back to opening. An inactive one has to stay hidden through both.
        EXPECT_EQ(get_overhead_map_figures().open_state, c.active ? overhead_map_opening : overhead_map_hidden)
            << c.width << " x " << c.height;
        dispose_overhead_map();
        // The old world and game must be gone before the next load, because assigning a new
        // unique_ptr builds the new object before it destroys the old one.
        world.reset();
        game.reset();
    }
}

TEST_F(OverheadMap, PictureAndDotsMirrorWorldX)
{
    // An own unit at world x = 0 (the picture's right edge), an enemy in the middle.
    load(128, 128, unit_marker_row(0, 1, 0, 16384) + unit_marker_row(1, 1, 16384, 16384));
    open_fully();
    draw();
    const overhead_map_figures f = get_overhead_map_figures();
    ASSERT_EQ(f.screen_right, 640 - 17);
    ASSERT_EQ(f.screen_right - f.screen_left, 80) << "128 pixels at 640 / 1024";
    EXPECT_EQ(f.dot_count, 1) << "enemies stay hidden in a plain single-player game";

    // The picture at three quarters' opacity over black.
    u8 rgba[4];
    // Twenty rows down is clear of the unit's dot, which sits at half the world's height and so
    // about 40 rows down in the 80-row window.
    read((f.screen_left + f.screen_right) / 2, f.screen_top + 20, rgba);
    EXPECT_NEAR(rgba[0], 156 * 3 / 4, 3);
    EXPECT_EQ(rgba[1], 0);

    // The own unit's green dot: only in the window's rightmost pixels.
    i32 dot_x = 0, dot_y = 0;
    // World x runs from right to left in the picture, so x 0 lands at pixel 126 of 128, and 126 *
    // 0.625 puts it about a pixel short of the window's right edge.
    ASSERT_TRUE(get_overhead_map_dot_pixel(0, 16384, &dot_x, &dot_y));
    EXPECT_EQ(dot_x, 126);
    const i32 row = f.screen_top + i32(dot_y * 0.625f);
    i32 first_green = -1, last_green = -1;
    // The scan goes three pixels past the right edge, so a dot spilling out of the window would
    // move last_green and fail the check below.
    for (i32 x = f.screen_left; x < f.screen_right + 3; x++) {
        read(x, row, rgba);
        if (rgba[1] == 255 && rgba[0] == 0) {
            if (first_green < 0) first_green = x;
            last_green = x;
        }
    }
    ASSERT_GE(first_green, 0) << "no dot drawn";
    EXPECT_GE(first_green, f.screen_right - 3);
    EXPECT_EQ(last_green, f.screen_right - 1);

    // A film of a network game shows everyone in team colours.
    game->game_kind = game_kind_film;
    game->network_game_type = 1;
    // Setting up for a new map again makes the map take the changed game kind into account; it
    // then has to be opened and drawn anew before the dots are counted.
    initialize_overhead_map_for_new_map();
    open_fully();
    draw();
    EXPECT_EQ(get_overhead_map_figures().palette_in_use, 1);
    EXPECT_EQ(get_overhead_map_figures().dot_count, 2);
}

// Follows the fade by its state, step count and opacity through a turn halfway, a full run and two
// toggles.
TEST_F(OverheadMap, FadeReversesFromWhereItStands)
{
    load(128, 128);
    set_overhead_map_open(true);
    step(7);
    draw();
    const f32 opening = get_overhead_map_figures().opacity;
    set_overhead_map_open(false);
    overhead_map_figures f = get_overhead_map_figures();
    EXPECT_EQ(f.open_state, overhead_map_closing);
    // The close takes over at a count of seven rather than zero, so it is still running after
    // seven more frames and over on the eighth.
    EXPECT_EQ(f.steps, 7u);
    draw();
    EXPECT_NEAR(get_overhead_map_figures().opacity, opening, 0.06f) << "no jump when turning back";
    step(7);
    EXPECT_EQ(get_overhead_map_figures().open_state, overhead_map_closing);
    step(1);
    EXPECT_EQ(get_overhead_map_figures().open_state, overhead_map_hidden);

    // Open, then closed: the full fade from three quarters down.
    open_fully();
    draw();
    EXPECT_FLOAT_EQ(get_overhead_map_figures().opacity, 0.75f);
    set_overhead_map_open(false);
    // From fully open there is no part-run fade to take over, so the count starts at zero.
    EXPECT_EQ(get_overhead_map_figures().steps, 0u);

    // The toggle action turns a fade around whichever way it runs.
    step(OVERHEAD_MAP_FADE_STEPS);
    ASSERT_EQ(get_overhead_map_figures().open_state, overhead_map_hidden);
    action_queue_record toggle = record_at(0, 0, {30});
    overhead_map_handle_input(&toggle);
    EXPECT_EQ(get_overhead_map_figures().open_state, overhead_map_opening);
    // The same record goes in twice with no released frame between, and it toggles both times.
    overhead_map_handle_input(&toggle);
    EXPECT_EQ(get_overhead_map_figures().open_state, overhead_map_closing);
}

TEST_F(OverheadMap, ClicksMoveTheCameraOrSetTheTarget)
{
    load(128, 128);
    open_fully();
    draw();
    const overhead_map_figures f = get_overhead_map_figures();
    const i32 x = f.screen_left + 20, y = f.screen_top + 40;
    // Worked through: 20 pixels into a window 80 wide is a quarter of the world, 8192 units, and
    // mirrored that gives 32768 - 8192 - 1 = 24575. The y below is not mirrored: 40 of 80 gives
    // 16384.
    const i32 expected_x = WORLD_SIZE - i32((x - f.screen_left) * i64(WORLD_SIZE) / (128 * 0.625)) - 1;
    const i32 expected_y = i32((y - f.screen_top) * i64(WORLD_SIZE) / (128 * 0.625));

    // Right click: the target for this frame only; the camera stays.
    observer_position before{};
    get_observer_position(&before);
    action_queue_record right = record_at(x, y, {secondary_button, secondary_click});
    // False leaves the record to whoever handles input next; the map has merely noted the target.
    EXPECT_FALSE(overhead_map_handle_input(&right));
    world_point2d target{};
    ASSERT_TRUE(get_overhead_map_target(i16(x), i16(y), &target));
    EXPECT_NEAR(target.x, expected_x, 2);
    EXPECT_NEAR(target.y, expected_y, 2);
    step(1);
    EXPECT_FALSE(get_overhead_map_target(i16(x), i16(y), &target));

    // Left press: the camera looks at the point, and the record is used.
    action_queue_record left = record_at(x, y, {primary_button});
    EXPECT_TRUE(overhead_map_handle_input(&left));
    observer_position after{};
    get_observer_position(&after);
    // The observer's position is where the camera stands, so the point it looks at lies the look
    // distance ahead along its facing. The tables hold fractions scaled by 16384, hence the shift
    // by 14, and the product is taken in 64 bits so it cannot overflow.
    const i32 look_x = after.x + i32((i64(OBSERVER_LOOK_DISTANCE) * cosine_table[angle_to_table_index(after.facing)]) >> 14);
    const i32 look_y = after.y + i32((i64(OBSERVER_LOOK_DISTANCE) * sine_table[angle_to_table_index(after.facing)]) >> 14);
    EXPECT_NEAR(look_x, expected_x, 64);
    EXPECT_NEAR(look_y, expected_y, 64);
    // Releases the button; otherwise the next press would count as part of this one.
    step(1);

    // A drag that starts off the map does nothing when it moves onto it.
    set_observer_position(&before);
    action_queue_record off = record_at(10, 400, {primary_button});
    EXPECT_FALSE(overhead_map_handle_input(&off));
    // No step comes between the two records, so the button counts as held since the press outside
    // the window.
    action_queue_record onto = record_at(x, y, {primary_button});
    EXPECT_FALSE(overhead_map_handle_input(&onto));
    observer_position still{};
    get_observer_position(&still);
    EXPECT_EQ(still.x, before.x);
    EXPECT_EQ(still.y, before.y);
}

// Draws strokes by holding the button over successive points and checks when they are sent, what
// the command holds and what stays behind for the next one.
TEST_F(OverheadMap, AStrokeLeavesAsOneMarkCommand)
{
    load(128, 128);
    open_fully();
    draw();
    set_overhead_map_drawing(true);
    ASSERT_EQ(outgoing_marks().size(), 1u) << "switching on tells the others";
    const overhead_map_figures f = get_overhead_map_figures();
    // Rounding to whole screen pixels shifts a point slightly: window x 10 becomes screen offset
    // 6, which is 9.6 back in the window. The checks on sent points therefore allow a difference
    // of 1. The map must use the record even when it adds no point.
    auto press = [&](i32 window_x, i32 window_y) {
        // Screen point of a window pixel (0.625 per pixel), rounded inwards.
        action_queue_record r = record_at(f.screen_left + i32(window_x * 0.625f + 0.5f),
                                          f.screen_top + i32(window_y * 0.625f + 0.5f), {primary_button});
        EXPECT_TRUE(overhead_map_handle_input(&r));
    };
    press(10, 10);
    press(11, 10);  // under 3 pixels: never added
    // Puts the press at 20 in a later tick than the first point. The press at 40 shares that tick
    // and is far enough away to count all the same.
    game->game_time += 1;
    press(20, 10);  // 10 pixels, a tick later
    press(40, 10);  // 30 pixels, same tick
    EXPECT_EQ(get_overhead_map_figures().stroke_point_count, 3);
    step(1);        // released
    const std::vector<std::vector<u8>> sent = outgoing_marks();
    ASSERT_EQ(sent.size(), 1u);
    // Two bytes per point: bytes 0 and 1 are the first point, 4 and 5 the third, and the zero pair
    // in 6 and 7 marks the end of the line.
    ASSERT_EQ(sent[0].size(), 8u) << "three points and the end";
    EXPECT_EQ(sent[0][6], 0);
    EXPECT_EQ(sent[0][7], 0);
    EXPECT_NEAR(sent[0][0], 10, 1);
    EXPECT_NEAR(sent[0][4], 40, 1);
    EXPECT_EQ(get_overhead_map_figures().mark_point_count, 4) << "kept locally too";
    EXPECT_EQ(get_overhead_map_figures().stroke_point_count, 0);

    // A refresh in the middle of a drag sends what is drawn and goes on from its last point.
    press(10, 60);
    // With the one that draw adds, 21 frames pass, enough for a refresh to fall due.
    view.frame_counter += 20;
    draw();
    EXPECT_EQ(get_overhead_map_figures().stroke_point_count, 1) << "a lone point waits";
    EXPECT_TRUE(outgoing_marks().empty());
    press(30, 60);
    view.frame_counter += 20;
    draw();
    EXPECT_EQ(outgoing_marks().size(), 1u);
    ASSERT_EQ(get_overhead_map_figures().stroke_point_count, 1);
    EXPECT_NEAR(get_overhead_map_figures().stroke_points[0], 30, 1) << "the line continues from its last point";
    step(1);

    // A stroke holds 19 points; more are ignored until it is sent.
    for (i32 i = 0; i < 25; i++) press(2 + 18 * (i % 2), 2 + 5 * i);
    EXPECT_EQ(get_overhead_map_figures().stroke_point_count, OVERHEAD_MAP_MAXIMUM_STROKE_POINTS);
}

TEST_F(OverheadMap, MarkBufferKeepsTheNewestPointsFromValidSenders)
{
    load(128, 128);
    std::vector<u8> points(2 * 250);
    // The x values run from 1 to 250, so they fit a byte and tell which points survived: keeping
    // 200 of 250 drops 1 to 50 and leaves 51 in front.
    for (i32 i = 0; i < 250; i++) points[2 * i] = u8(i + 1), points[2 * i + 1] = 7;
    const struct {
        const char *name;
        i16 player, count;
        i32 kept;
        u8 first_x;
    } cases[] = {
        {"250 keep the newest 200", 0, 250, 200, 51},
        {"a negative count is ignored", 0, -5, 0, 0},
        {"sender past 15 is ignored", 16, 10, 0, 0},
        {"sender -1 is ignored", -1, 10, 0, 0},
        {"a few fit", 15, 10, 10, 1},
    };
    for (const auto &c : cases) {
        clear_overhead_map_marks(0);
        add_overhead_map_mark_points(c.player, c.count, points.data());
        const overhead_map_figures f = get_overhead_map_figures();
        EXPECT_EQ(f.mark_point_count, c.kept) << c.name;
        if (c.kept) EXPECT_EQ(f.mark_points[0], c.first_x) << c.name;
    }
    // Adding to a full buffer drops the oldest.
    clear_overhead_map_marks(0);
    add_overhead_map_mark_points(0, 150, points.data());
    // An offset of 300 bytes skips 150 points, so this adds x 151 to 250. The total of 250 is 50
    // over, which again leaves 51 first and 250 last.
    add_overhead_map_mark_points(0, 100, points.data() + 300);
    const overhead_map_figures f = get_overhead_map_figures();
    EXPECT_EQ(f.mark_point_count, 200);
    EXPECT_EQ(f.mark_points[0], 51);
    EXPECT_EQ(f.mark_points[2 * 199], 250);
}

TEST_F(OverheadMap, ReceivedMarksAreKeptAndAClearIsNotSentOn)
{
    load(128, 128);
    // The team index is a global that outlives the fixture, so it is put back at the end for the
    // tests that follow.
    const i16 saved_team = local_team_index;
    local_team_index = NONE;  // watching: every player's lines arrive
    // Plays both ends of the network: issues a command, takes it back off the outgoing queue,
    // stamps it with a sender and the current tick, then receives and executes it. Taking it off
    // leaves the queue empty, on which the last check depends, and the tick moves on so that
    // deliveries do not share one.
    auto deliver = [&](u16 flags, std::vector<u8> points, i8 player) {
        ASSERT_GT(issue_overhead_map_mark_command(flags, i16(points.size() / 2), points.data()), 0);
        void *command = get_next_outgoing_command();
        ASSERT_NE(command, nullptr);
        set_command_player(command, player);
        set_command_time(command, game->game_time);
        ASSERT_EQ(receive_command(command), 1);
        execute_commands(game->game_time++);
    };
    // The closing zero pair is counted as a point, which makes three.
    deliver(0, {5, 5, 9, 9, 0, 0}, 1);
    EXPECT_EQ(get_overhead_map_figures().mark_point_count, 3);
    deliver(1, {}, 1);
    EXPECT_EQ(get_overhead_map_figures().open_state, overhead_map_opening) << "flag 1 opens the map";
    deliver(2, {}, 1);
    EXPECT_EQ(get_overhead_map_figures().mark_point_count, 0);
    EXPECT_EQ(get_next_outgoing_command(), nullptr) << "a received clear goes no further";
    local_team_index = saved_team;
}

// Asks for team colours from the first index past the palette up to the largest an i16 holds. The
// answer must be pure green or pure red, not whatever lies beyond the table.
TEST_F(OverheadMap, TeamColoursPastThePaletteAreBounded)
{
    load(128, 128);
    game->game_kind = game_kind_film;
    game->network_game_type = 1;
    initialize_overhead_map_for_new_map();
    const overhead_map_figures f = get_overhead_map_figures();
    ASSERT_EQ(f.palette_in_use, 1);
    u16 colour[3];
    for (i16 index : {i16(f.palette_size), i16(40), i16(32767)}) {
        get_overhead_map_colour(index, colour);
        const bool green = colour[0] == 0 && colour[1] == 65535 && colour[2] == 0;
        const bool red = colour[0] == 65535 && colour[1] == 0 && colour[2] == 0;
        EXPECT_TRUE(green || red) << index;
    }
}

}  // namespace
