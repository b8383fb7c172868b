// What the player sees and points at, on frames really drawn: the Ashford
// battle of the demo data set started as the program starts it, its world
// drawn through OpenGL (Mesa's llvmpipe on the offscreen driver) the way the
// shell draws it, and the frame read back. Picks then run on that frame (its
// view and its model draw list, the models' own ray test), and clicks go in as
// SDL events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "dialogs/bitmaps.h"
#include "dialogs/control_registry.h"
#include "dialogs/simple_controls.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "core/players.h"
#include "interface/action_queue.h"
#include "interface/camera_transitions.h"
#include "interface/console.h"
#include "interface/observer.h"
#include "interface/interface_definition.h"
#include "interface/keyboard_configurations.h"
#include "interface/input_devices.h"
#include "interface/overhead_map.h"
#include "interface/picking.h"
#include "interface/selection.h"
#include "platform/input_devices.h"
#include "render/frame.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "world/skelmodel_instances.h"
#include "support/demo_battle_suite.h"
#include "support/demo_on_screen.h"
#include "support/drawn_frame.h"
#include "support/input_script.h"
#include "support/sdl_driver.h"
#include "support/world_picture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/objects.h"
#include "world/terrain.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/collections.h"

namespace {

// Where the map's observer marker stands and looks: behind the southern host's
// west wing, north over it to the river.
constexpr i32 OBSERVER_MARKER_X = 32704, OBSERVER_MARKER_Y = 45056;
constexpr u16 OBSERVER_MARKER_FACING = 16384;
// A view over the south bank between the wings, north across the river, at
// the height and pitch the game places its camera.
constexpr i32 RIVER_VIEW_X = 65536, RIVER_VIEW_Y = 49152;
constexpr i16 PLACED_PITCH = i16(OBSERVER_PLACED_PITCH);

using rgb = picture_rgb;
using picture = world_picture;

bool black(const rgb &c) { return c.r + c.g + c.b < 12; }
i32 blueness(const rgb &c) { return c.b - c.r; }

class PlayerView : public DemoBattleSuite {
public:
    void SetUp() override
    {
        DemoBattleSuite::SetUp();
        std::string failure;
        ASSERT_EQ(start_scripted_game(demo_battle_setup(), &failure), scripted_game_started) << failure;
        ASSERT_TRUE(can_draw_world_frames()) << "the offscreen screen has no OpenGL context";
    }
    // One frame of the observer's view, as the shell draws it, read back
    // before the end of the frame. No game time passes between these frames,
    // so they cover no ticks: the particles of the fords and the farm stand
    // still, as they do while a game waits.
    picture draw()
    {
        picture drawn = draw_and_read_world_frame(0);
        EXPECT_TRUE(drawn.world_drawn) << "the world was not drawn";
        EXPECT_TRUE(drawn.read_back);
        return drawn;
    }

    // The camera at (x, y) along the facing, `height` over the ground, at the pitch.
    static void look(i32 x, i32 y, u16 facing, i32 height, i16 pitch)
    {
        const observer_position at = {x, y, facing, 0};
        set_observer_position(&at);
        observer_camera *camera = get_observer_camera();
        camera->z = mesh_height_at_point(x, y, HEIGHT_MODE_GROUND) + height;
        camera->pitch = pitch;
    }

    // Where a world point shows in the last drawn frame; false off the picture.
    static bool on_screen(const world_point3d &point, const picture &drawn, i32 *x, i32 *y)
    {
        f32 fx = 0, fy = 0;
        if (!project_world_point(render_get_view(), point, &fx, &fy)) return false;
        *x = i32(fx);
        *y = i32(fy);
        return *x >= 0 && *y >= 0 && *x < drawn.width && *y < drawn.height;
    }
    static world_point3d ground(i32 x, i32 y) { return {x, y, mesh_height_at_point(x, y, HEIGHT_MODE_GROUND)}; }
};

// The world point at the middle of a cell, on what the player sees there:
// the ground, or the water over it.
world_point3d cell_centre(i32 column, i32 row)
{
    const i32 x = column * 512 + 256, y = row * 512 + 256;
    i32 z = mesh_height_at_point(x, y, HEIGHT_MODE_GROUND);
    const mesh_cell *cell = get_mesh_cell(column, row);
    if (cell && (cell->flags & CELL_MEDIA_BITS) && cell->media_height > z) z = cell->media_height;
    return {x, y, z};
}

// The map places the camera at its observer marker. Over the south bank the
// player sees the valley lit: the meadow of the south bank green, the river's cells
// under water in the water's colour, bluer than the dry bank of the
// same ground texture beside them. Over the west ford the water runs across
// the crossing as over the deep river.
TEST_F(PlayerView, TheValleyIsLitWithItsRiverAndFords)
{
    observer_position placed;
    get_observer_position(&placed);
    EXPECT_EQ(placed.x, OBSERVER_MARKER_X);
    EXPECT_EQ(placed.y, OBSERVER_MARKER_Y);
    EXPECT_EQ(placed.facing, OBSERVER_MARKER_FACING);

    look(RIVER_VIEW_X, RIVER_VIEW_Y, OBSERVER_MARKER_FACING, 4096, PLACED_PITCH);
    draw();  // the first frame after a jump may still be uploading the ground's textures
    const picture drawn = draw();
    auto seen = [&](i32 column, i32 row) {
        i32 x = 0, y = 0;
        EXPECT_TRUE(on_screen(cell_centre(column, row), drawn, &x, &y)) << column << ", " << row;
        return drawn.at(x, y);
    };
    // Columns 128 and up: one ground texture per 16 x 16 cells, rows 112-127 the river's.
    const rgb meadow = seen(130, 105), bank = seen(130, 118), river = seen(130, 126);
    EXPECT_FALSE(black(meadow)) << "lit";
    // The meadow's green and red lie within a step of rounding of each other.
    EXPECT_GE(meadow.g + 1, meadow.r);
    EXPECT_GT(meadow.g, meadow.b);
    EXPECT_GT(river.b, river.r);
    EXPECT_GT(blueness(river), blueness(bank) + 25) << "water over the river's cells only";
    // Nothing drawn is the black of the clear colour: the view is all valley.
    EXPECT_FALSE(black(drawn.at(0, 0)));
    EXPECT_FALSE(black(drawn.at(drawn.width - 1, drawn.height - 1)));

    // The west ford (columns 56-71) from the south bank: the water lies on the
    // ford's cells (rows 124-131) and not on the bank before them.
    look(32768, 57344, OBSERVER_MARKER_FACING, 4096, -8192);
    const picture ford_view = draw();
    const rgb ford_bank = [&] {
        i32 x = 0, y = 0;
        EXPECT_TRUE(on_screen(cell_centre(60, 121), ford_view, &x, &y));
        return ford_view.at(x, y);
    }();
    for (i32 column : {57, 63, 64, 70}) {
        i32 x = 0, y = 0;
        ASSERT_TRUE(on_screen(cell_centre(column, 126), ford_view, &x, &y)) << column;
        const rgb water = ford_view.at(x, y);
        EXPECT_GT(blueness(water), blueness(ford_bank) + 25) << column;
    }
}

// ---------------------------------------------------------------- the army at the start

// Where the local team's units show in one frame of the observer's view.
struct army_in_view {
    i32 total = 0, shown = 0;     // the units standing on the map, and those on the picture
    i32 mean_x = 0, mean_y = 0;   // the middle of those shown, in pixels
    i32 width = 0, height = 0;
};

void PrintTo(const army_in_view &seen, std::ostream *out)
{
    *out << seen.shown << " of " << seen.total << " units on the " << seen.width << " x " << seen.height
         << " picture, about " << seen.mean_x << ", " << seen.mean_y;
}

// The view drawn as the shell draws it, and every unit of the local team that
// stands on the map (not one waiting hidden to come in), or those of the list,
// projected through it by the renderer's own projection, at its feet and at
// its head.
army_in_view local_army_in_view(const std::vector<i16> *only = nullptr)
{
    army_in_view seen;
    static render_view view;
    build_observer_view(&view, 1);
    render_frame(&view);
    const render_view *drawn = render_get_view();
    opengl_end_frame();
    EXPECT_NE(drawn, nullptr) << "the world was not drawn";
    if (!drawn) return seen;
    seen.width = get_screen_width();
    seen.height = get_screen_height();
    i64 sum_x = 0, sum_y = 0;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        const object_data *object = monster ? get_object(monster->object) : nullptr;
        if (!object || monster->team != local_team_index || (object->flags & OBJECT_HIDDEN)) continue;
        if (only && std::find(only->begin(), only->end(), i) == only->end()) continue;
        seen.total++;
        f32 x = 0, y = 0, head_x = 0, head_y = 0;
        const world_point3d head = {object->position.x, object->position.y, object->position.z + 512};
        if (!project_world_point(drawn, object->position, &x, &y) || !project_world_point(drawn, head, &head_x, &head_y))
            continue;
        const bool inside = x >= 0 && x < seen.width && y >= 0 && y < seen.height && head_y >= 0;
        if (!inside) continue;
        seen.shown++;
        sum_x += i64(x);
        sum_y += i64(y);
    }
    if (seen.shown) seen.mean_x = i32(sum_x / seen.shown), seen.mean_y = i32(sum_y / seen.shown);
    return seen;
}

// At least half the army on the picture, and the middle of what shows in the
// middle half across and no higher than two fifths down: the army stands
// before the player, not on the horizon.
void expect_army_in_the_lower_middle(const army_in_view &seen)
{
    EXPECT_GT(seen.total, 0);
    EXPECT_GE(2 * seen.shown, seen.total) << testing::PrintToString(seen);
    EXPECT_GE(seen.mean_y, seen.height * 2 / 5) << testing::PrintToString(seen);
    EXPECT_LT(std::abs(seen.mean_x - seen.width / 2), seen.width / 4) << testing::PrintToString(seen);
}

// Plays the game on until the opening's camera move has ended.
void play_through_the_opening_glide(u32 limit)
{
    std::size_t no_orders = demo_battle_orders().size();
    u32 end = game_globals->game_time + 8;
    while (game_globals->game_time < limit) {
        play_demo_battle(end, 5, &no_orders);
        if (game_globals->game_time > 16 && get_camera_transition_flags() == 0) return;
        end += 8;
    }
    ADD_FAILURE() << "the opening glide had not ended by tick " << limit;
}

// A map started as a player starts it, at 640 x 480: from the local team's
// observer marker at least half of the player's own army stands in the lower
// middle of the view. On Ashford that is the whole west wing, and the opening
// glide closes up behind it as it marches off to the ford.
TEST_F(PlayerView, AshfordOpensOverThePlayersArmy)
{
    ASSERT_TRUE(use_screen_size(640, 480));
    expect_army_in_the_lower_middle(local_army_in_view());
}

// The valley's south has a band in a corner, a plateau's platoon and the army
// before the ford on the lake's western shore: every one of the player's
// units stands on dry ground, the opening shows most of them, and the glide
// ends behind the army, all four soldiers of it in the lower middle.
TEST_F(PlayerView, TheDemoValleyOpensOverThePlayersArmy)
{
    std::string failure;
    const size_t logged = demo_battle_folder->log().size();
    ASSERT_EQ(start_scripted_game(make_scripted_setup(game_kind_local, '50vo', DEMO_BATTLE_SEED), &failure),
        scripted_game_started) << failure;
    ASSERT_TRUE(use_screen_size(640, 480));
    expect_army_in_the_lower_middle(local_army_in_view());
    std::vector<i16> before_the_ford;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        const object_data *object = monster ? get_object(monster->object) : nullptr;
        if (!object || monster->team != local_team_index) continue;
        const mesh_cell *cell = get_mesh_cell(object->position.x >> 9, object->position.y >> 9);
        ASSERT_NE(cell, nullptr);
        EXPECT_FALSE(cell->flags & CELL_MEDIA_BITS)
            << "unit " << monster->identifier << " stands in water at " << object->position.x << ", " << object->position.y;
        if (object->position.x >= 7680 && object->position.x <= 10752 && object->position.y >= 5120 &&
            object->position.y <= 8192)
            before_the_ford.push_back(i);
    }
    // The standing stone on the ridge stands, and the log names no definition missing.
    bool stone = false;
    marker_iterator iterator;
    initialize_marker_iterator(&iterator, u16(SCENERY_MARKER_TYPE), MARKER_ANY, MARKER_ANY);
    while (const marker_data *marker = get_next_marker(&iterator))
        if (marker->position.x == 14336 && marker->position.y == 22528) stone = marker->data_index != NO_MARKER_DATA;
    EXPECT_TRUE(stone);
    const std::string log = demo_battle_folder->log().substr(logged);
    EXPECT_EQ(log.find("dvst"), std::string::npos) << log;
    // Tab opens the valley's overhead map, as it does Ashford's.
    EXPECT_TRUE(get_overhead_map_figures().active);
    play_through_the_opening_glide(300);
    const army_in_view army = local_army_in_view(&before_the_ford);
    EXPECT_EQ(army.total, 4);
    EXPECT_EQ(army.shown, army.total) << testing::PrintToString(army);
    expect_army_in_the_lower_middle(army);
}

// Yule Field draws the teams by lot: the host (the first seat) and a joiner
// each start over their own camp, whichever it is, on several draws.
TEST_F(PlayerView, YuleFieldOpensOverEachSeatsCamp)
{
    for (const u32 seed : {DEMO_BATTLE_SEED, 7u, 1234567u})
        for (const i16 seat : {i16(0), i16(3)}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", seat " << seat);
            std::string failure;
            ASSERT_EQ(start_scripted_game(make_scripted_setup(game_kind_local, '01yu', seed, 4, seat), &failure),
                scripted_game_started) << failure;
            ASSERT_TRUE(use_screen_size(640, 480));
            expect_army_in_the_lower_middle(local_army_in_view());
        }
}

// Looks down at 45 degrees from the south at the southern host's west wing,
// the first soldier in the middle of the view.
void look_at_the_southern_host(i32 distance)
{
    const std::vector<i16> soldiers = demo_battle_detail::units_of_markers(1000, 1199);
    ASSERT_FALSE(soldiers.empty());
    const object_data *first = get_object(get_monster(soldiers[0])->object);
    const i32 x = first->position.x, y = first->position.y;
    const observer_position at = {x, y - distance, 16384, 0};
    set_observer_position(&at);
    observer_camera *camera = get_observer_camera();
    camera->z = mesh_height_at_point(x, y, HEIGHT_MODE_GROUND) + distance;
    camera->pitch = -8192;
}

// The pixels where a unit shows: those that change when it is not drawn.
struct unit_pixels {
    i32 count = 0;
    i32 x = 0, y = 0;  // the changed pixel nearest their middle
};

unit_pixels pixels_of(const picture &with, const picture &without)
{
    unit_pixels found;
    i64 sx = 0, sy = 0;
    std::vector<std::pair<i32, i32>> changed;
    for (i32 y = 0; y < with.height; y++)
        for (i32 x = 0; x < with.width; x++) {
            const rgb a = with.at(x, y), b = without.at(x, y);
            if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) < 24) continue;
            changed.push_back({x, y});
            sx += x;
            sy += y;
        }
    found.count = i32(changed.size());
    if (changed.empty()) return found;
    const i64 mx = sx / i64(changed.size()), my = sy / i64(changed.size());
    i64 best = -1;
    for (const auto &[x, y] : changed) {
        const i64 d = (x - mx) * (x - mx) + (y - my) * (y - my);
        if (best < 0 || d < best) best = d, found.x = x, found.y = y;
    }
    return found;
}

// A unit on the drawn frame and a pixel where it shows.
struct shown_unit {
    i16 object;
    i32 x, y;
};

// Units near the middle of the view, each found where it shows: the pixels
// that change when it is not drawn, the one nearest their middle. The frame
// left drawn is the whole one.
std::vector<shown_unit> units_shown(PlayerView &test, const picture &all, i32 wanted)
{
    std::vector<shown_unit> found;
    const skelmodel_draw_item *items = nullptr;
    const i32 queued = get_queued_skelmodels(&items);
    std::vector<std::pair<i64, i16>> near_middle;
    for (i32 i = 0; i < queued; i++) {
        const skelmodel *model = get_skelmodel(items[i].instance);
        const object_data *object = model ? get_object(model->owner) : nullptr;
        if (!object || object->kind != object_kind_unit) continue;
        f32 fx = 0, fy = 0;
        if (!project_world_point(render_get_view(), object->position, &fx, &fy)) continue;
        const i64 dx = i64(fx) - all.width / 2, dy = i64(fy) - all.height / 2;
        near_middle.push_back({dx * dx + dy * dy, model->owner});
    }
    std::sort(near_middle.begin(), near_middle.end());
    for (std::size_t n = 0; n < near_middle.size() && i32(found.size()) < wanted; n++) {
        object_data *object = get_object(near_middle[n].second);
        object->flags |= OBJECT_HIDDEN;
        const picture without = test.draw();
        object->flags &= ~OBJECT_HIDDEN;
        const unit_pixels shown = pixels_of(all, without);
        if (shown.count >= 20) found.push_back({near_middle[n].second, shown.x, shown.y});  // not hidden by others
    }
    test.draw();
    return found;
}

// Units near the middle of the drawn frame, each model drawn, read back where
// it shows: a point pick there gives that unit first, by the renderer's own
// draw list and the models' own ray test; the ground lies behind it.
TEST_F(PlayerView, APickOnAUnitsDrawnPixelsGivesThatUnit)
{
    std::size_t next_order = 0;
    play_demo_battle(30, 5, &next_order);
    look_at_the_southern_host(6144);
    draw();
    const picture all = draw();
    ASSERT_EQ(pixels_of(all, draw()).count, 0) << "the same frame drawn again is the same picture";
    ASSERT_GT(get_queued_skelmodels(nullptr), 10) << "the host is in view";

    const std::vector<shown_unit> units = units_shown(*this, all, 3);
    ASSERT_EQ(units.size(), 3u);
    for (const shown_unit &unit : units) {
        SCOPED_TRACE(testing::Message() << "object " << unit.object << " at " << unit.x << ", " << unit.y);
        pick_query query;
        begin_point_pick(&query, i16(unit.x), i16(unit.y), PICK_GROUND | PICK_OBJECT);
        ASSERT_EQ(next_pick(&query), PICK_OBJECT);
        EXPECT_EQ(query.object, unit.object);
        EXPECT_EQ(next_pick(&query), PICK_GROUND) << "the ground behind it";
    }
}

// Input sampled on a fake timer clock, as the input thread samples it, from
// scripted SDL events: started with the focus lost and sampling enabled, the
// queue empty; the real clock comes back when it goes.
struct scripted_sampling {
    scripted_sampling()
    {
        install_fake_timer_clock();
        wait_for_timer_thread();
        script_focus_lost();
        samples(16, nullptr);
        set_input_sampling_enabled(true);
        flush_action_queue();
    }
    ~scripted_sampling() { remove_fake_timer_clock(); }
    static void samples(i32 n, action_record_handler handler)
    {
        for (i32 i = 0; i < n; i++) {
            script_publish();
            sample_input_tick();
            drain_action_queue(handler);
        }
    }
    // A left click at (x, y) as SDL events, each record handed to the
    // handler, then quiet samples until it is too late for a double press.
    static void click(i32 x, i32 y, action_record_handler handler)
    {
        script_cursor(x, y);
        for (bool down : {true, false}) {
            SDL_Event event = {};
            event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            event.button.button = SDL_LEFT_BUTTON;
            event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
            event.button.x = x;
            event.button.y = y;
            input_devices_handle_event(event);
            samples(1, handler);
        }
        samples(12, handler);
    }
    // Records routed as the shell routes them: the dialogs first, then the
    // selection. (The mouse camera control of the shell's handler is left
    // out: it is not what these tests look at.)
    static void through_dialogs_and_selection(action_queue_record *record)
    {
        if (!dispatch_dialog_event(record)) update_selection(record);
    }
};

// The player's clicks, as SDL events through the input devices and the
// sampler's records handed to the selection: a click where a unit of the
// player's shows in the drawn frame selects that unit alone.
TEST_F(PlayerView, AClickOnAUnitsDrawnPixelsSelectsIt)
{
    std::size_t next_order = 0;
    play_demo_battle(30, 5, &next_order);
    scripted_sampling sampling;

    look_at_the_southern_host(6144);
    draw();
    const picture all = draw();
    const std::vector<shown_unit> units = units_shown(*this, all, 2);
    ASSERT_EQ(units.size(), 2u);
    for (const shown_unit &unit : units) {
        const object_data *object = get_object(unit.object);
        ASSERT_EQ(object->kind, object_kind_unit);
        SCOPED_TRACE(testing::Message() << "unit " << object->owner_index << " at " << unit.x << ", " << unit.y);
        scripted_sampling::click(unit.x, unit.y, update_selection);
        const selection_list *selection = get_selection();
        ASSERT_NE(selection, nullptr);
        EXPECT_EQ(std::vector<i16>(selection->units, selection->units + selection->count),
            std::vector<i16>{object->owner_index});
    }
}

// ---------------------------------------------------------------- words over the battle

// The letters of a text drawn over the world: the pixels that change when the
// text is drawn, the colour of their cores (the changed pixel that stands out
// most from what it covers: edges are blended with the ground), and how many
// of them that colour lifts to 4.5:1 or more against what lies behind them.
struct letters_read {
    i32 count = 0, legible = 0;
    u32 colour = 0;
    double worst = 100;
};

letters_read read_letters(const screen_pixels &with, const screen_pixels &bare)
{
    letters_read read;
    double most = 0;
    for (i32 y = 0; y < with.height; y++)
        for (i32 x = 0; x < with.width; x++) {
            if (with.at(x, y) == bare.at(x, y)) continue;
            read.count++;
            if (const double ratio = contrast_ratio(with.at(x, y), bare.at(x, y)); ratio > most)
                most = ratio, read.colour = with.at(x, y);
        }
    for (i32 y = 0; y < with.height; y++)
        for (i32 x = 0; x < with.width; x++) {
            if (with.at(x, y) == bare.at(x, y)) continue;
            const double ratio = contrast_ratio(read.colour, bare.at(x, y));
            read.worst = std::min(read.worst, ratio);
            read.legible += ratio >= 4.5;
        }
    return read;
}

void PrintTo(const letters_read &read, std::ostream *out)
{
    char colour[8];
    std::snprintf(colour, sizeof(colour), "%06X", read.colour);
    *out << read.legible << " of " << read.count << " letter pixels legible, letters #" << colour << ", worst "
         << read.worst << ":1";
}

screen_pixels draw_with_interface()
{
    draw_world_and_interface_as_the_shell_does();
    return read_screen_pixels();
}

// A console line over the battle, in both console modes: every letter (but a
// few edge pixels) stands at 4.5:1 or more against what lies behind it, the
// line's band included, on frames read back. The bare frame has the same
// line of blanks.
TEST_F(PlayerView, ConsoleLinesOverTheBattleAreLegible)
{
    // Past the opening's fade from black: the lit meadow behind the words.
    std::size_t next_order = 0;
    play_demo_battle(100, 5, &next_order);
    look_at_the_southern_host(6144);
    // The console fades in by the clock the input records step, which no
    // input thread steps here: the records' steps are taken until it has
    // (the battle's start may leave it just begun).
    for (i32 step = 0; step < 300 && !dialog_settled(get_console_dialog()); step++) {
        advance_frame_counter();
        draw_with_interface();
    }
    ASSERT_TRUE(dialog_settled(get_console_dialog())) << "the console never faded in";
    const char *const text = "A unit has fallen. The river is held.";
    const std::string blanks(std::strlen(text), ' ');
    for (const u16 mode : {u16(0), u16(1)}) {
        SCOPED_TRACE(testing::Message() << "console mode " << mode);
        set_console_mode(mode);
        console_printf(0, "%s", text);
        draw_with_interface();
        const screen_pixels with = draw_with_interface();
        console_printf(1, "%s", blanks.c_str());
        const screen_pixels bare = draw_with_interface();
        const letters_read read = read_letters(with, bare);
        EXPECT_GT(read.count, 100) << "no letters drawn";
        EXPECT_GE(read.legible, read.count * 97 / 100) << testing::PrintToString(read);
    }
    set_console_mode(0);
}

// A snapshot of the drawn valley is upright: with the camera level, the
// clear colour beyond the far plane fills the top of the picture and the lit
// ground its bottom, at the screen's size and at a quarter of it.
TEST_F(PlayerView, ASnapshotOfTheDrawnValleyIsUpright)
{
    look(RIVER_VIEW_X, RIVER_VIEW_Y, OBSERVER_MARKER_FACING, 1024, 0);
    // A game's snapshot follows frames already drawn from this camera; the
    // first frame after a jump may still be uploading the ground's textures.
    draw();
    for (const auto [width, height] : {std::pair<u16, u16>{640, 480}, std::pair<u16, u16>{320, 240}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        picture snapshot;
        snapshot.width = width;
        snapshot.height = height;
        snapshot.pixels.assign(std::size_t(width) * height * 4, 0);
        u16 format = 0;
        ASSERT_TRUE(render_snapshot(snapshot.pixels.data(), width, height, &format));
        EXPECT_EQ(format, 2);
        i32 black_at_top = 0, lit_at_bottom = 0;
        for (i32 x = 0; x < width; x++) {
            black_at_top += black(snapshot.at(x, 0));
            const rgb ground = snapshot.at(x, height - 1);
            lit_at_bottom += !black(ground) && ground.g > ground.b;
        }
        EXPECT_EQ(black_at_top, width);
        EXPECT_EQ(lit_at_bottom, width);
    }
}

// The overhead map fully open, as Tab opens it and the frames pass.
void open_the_overhead_map()
{
    set_overhead_map_open(true);
    for (i32 step = 0; step < OVERHEAD_MAP_FADE_STEPS; step++) {
        action_queue_record record{};
        record.typed_character = -1;
        record.key_code = NO_KEY_CODE;
        overhead_map_handle_input(&record);
    }
}

// The overhead maps lie as the game draws them: turned half round from a
// north-up map, world x running right to left across the picture and world y
// down it. Drawn so over the game, each shows its own map's water, dry grass
// and dry ground where the map has them; a picture drawn the other way up or
// mirrored would show the lake, the ford or the stubble field elsewhere.
TEST_F(PlayerView, TheOverheadMapsShowWhatTheirMapsHoldWhereTheyHoldIt)
{
    enum ground { water, dry_grass, dry_ground };
    struct spot {
        const char *what;
        i32 x, y;
        ground seen;
    };
    struct map_case {
        tag mesh;
        std::vector<spot> spots;
    };
    const map_case maps[] = {
        {'ashf', {{"the Ash west of the fords", 16384, 65536, water}, {"the Ash between the fords", 65536, 65536, water},
                     {"the stubble field", 26880, 70912, dry_grass}, {"the meadow south of the field", 26880, 59392, dry_ground},
                     {"the north bank east of the fords", 110592, 70912, dry_ground}}},
        {'50vo', {{"the lake", 14336, 7168, water}, {"the ford's west end", 2048, 15872, water},
                     {"the dry grass by the stone", 15872, 22528, dry_grass}, {"the army's slope", 8192, 9216, dry_ground},
                     {"the meadow east of the lake", 19456, 7168, dry_ground}}},
    };
    for (const map_case &m : maps) {
        SCOPED_TRACE(std::string(1, char(m.mesh >> 24)) + char(m.mesh >> 16) + char(m.mesh >> 8) + char(m.mesh));
        std::string failure;
        if (m.mesh != 'ashf')
            ASSERT_EQ(start_scripted_game(make_scripted_setup(game_kind_local, m.mesh, DEMO_BATTLE_SEED), &failure),
                scripted_game_started) << failure;
        ASSERT_TRUE(use_screen_size(640, 480));
        open_the_overhead_map();
        ASSERT_TRUE(draw_world_and_interface_as_the_shell_does());
        const screen_pixels frame = read_screen_pixels();
        const overhead_map_figures figures = get_overhead_map_figures();
        ASSERT_EQ(figures.open_state, overhead_map_open);
        const f32 scale = f32(get_screen_width()) / 1024.0f;
        for (const spot &s : m.spots) {
            i32 dot_x = 0, dot_y = 0;
            ASSERT_TRUE(get_overhead_map_dot_pixel(s.x, s.y, &dot_x, &dot_y));
            // A dot's square starts two pixels left of the picture's pixel.
            const i32 x = figures.screen_left + i32((f32(dot_x + 2) + 0.5f) * scale);
            const i32 y = figures.screen_top + i32((f32(dot_y) + 0.5f) * scale);
            const u8 *p = frame.pixel(x, y);
            const i32 r = p[0], g = p[1], b = p[2];
            const ground seen = b > r + 20 && b > g + 20 ? water : r > b + 60 && g > b + 60 && r > 100 ? dry_grass : dry_ground;
            EXPECT_EQ(seen, s.seen) << s.what << ": " << r << ", " << g << ", " << b << " at " << x << ", " << y;
        }
    }
}

// Ashford's hint about the overhead map is true: the click it names, on the
// open map, points the camera at the spot clicked.
TEST_F(PlayerView, TheClickTheHintNamesOnTheOverheadMapPointsTheCamera)
{
    const i16 hints = get_string_list('ashh');
    std::string hint;
    for (i32 n = 0; n < string_list_count(hints); n++)
        if (std::string text = get_string_from_list(hints, n); text.find("map of the valley") != std::string::npos) hint = text;
    ASSERT_FALSE(hint.empty()) << "no hint names the overhead map";
    const bool right = hint.find("right click") != std::string::npos;
    ASSERT_TRUE(use_screen_size(640, 480));
    open_the_overhead_map();
    ASSERT_TRUE(draw_world_and_interface_as_the_shell_does());
    const overhead_map_figures figures = get_overhead_map_figures();
    // A spot on the far bank, well away from where the camera starts.
    const i32 x = figures.screen_left + (figures.screen_right - figures.screen_left) / 4;
    const i32 y = figures.screen_top + (figures.screen_bottom - figures.screen_top) * 3 / 4;
    observer_position before{};
    get_observer_position(&before);
    for (bool down : {true, false}) {
        action_queue_record record{};
        record.typed_character = -1;
        record.key_code = NO_KEY_CODE;
        record.cursor_x = i16(x), record.cursor_y = i16(y);
        const i32 button = right ? secondary_button : primary_button, click = right ? secondary_click : primary_click;
        if (down) record.action_bits[button >> 5] |= (1u << (button & 31)) | (1u << (click & 31));
        overhead_map_handle_input(&record);
    }
    observer_position after{};
    get_observer_position(&after);
    EXPECT_GT(std::abs(after.y - before.y), 16384) << hint;
}

// ---------------------------------------------------------------- the bars over the battle

// A pixel of the last frame drawn with the interface over it.
u32 interface_pixel(i32 x, i32 y) { return read_screen_pixels().at(x, y); }

bool near_colour(u32 seen, u32 expected)
{
    for (i32 shift : {16, 8, 0})
        if (std::abs(i32(seen >> shift & 0xFF) - i32(expected >> shift & 0xFF)) > 12) return false;
    return true;
}

// Frames of the world with the interface over it, the input clock moving on
// as it does between frames, so that the bars' fades run.
void interface_frames(i32 n)
{
    for (i32 i = 0; i < n; i++) {
        advance_frame_counter();
        draw_world_and_interface_as_the_shell_does();
    }
}

// The corner of the bars where the portrait shows: at (48, 31) the grenadier's
// dark cap band, where the empty corner shows the item bar's brown.
constexpr i32 CORNER_X = 48, CORNER_Y = 31;
constexpr u32 ITEM_BAR_BROWN = 0x553E23, GRENADIER_CAP_BAND = 0x362717;

// A grenadier of the player's, clicked where he shows on the drawn frame:
// the portrait corner of the bars, empty before, shows him; his grenades
// end the tally row with their count; a click on the item bar readies his
// aimed throw with its prompt, and the next click on the ground sends his
// grenades there.
TEST_F(PlayerView, AGrenadierClickedShowsHisPortraitAndTheItemBarReadiesHisThrow)
{
    std::size_t next_order = 0;
    play_demo_battle(100, 5, &next_order);
    i16 grenadier = NONE;
    for (i16 i = 0; i < monster_data_array.high_index && grenadier == NONE; i++) {
        const monster_data *monster = get_monster(i);
        const object_data *object = monster ? get_object(monster->object) : nullptr;
        const monster_definition *kind = monster ? get_monster_definition(monster->definition_index) : nullptr;
        if (object && !(object->flags & OBJECT_HIDDEN) && monster->team == local_team_index && kind &&
            kind->portrait_collection_index != NONE && kind->portrait_collection_index == get_collection('pgre'))
            grenadier = i;
    }
    ASSERT_NE(grenadier, NONE) << "no grenadier of the player's on the field";
    const object_data *body = get_object(get_monster(grenadier)->object);
    const world_point3d at = body->position;
    look(at.x, at.y - 6144, OBSERVER_MARKER_FACING, 6144, -8192);
    // The scripted start leaves out the dialogs' control types that the
    // program registers at start-up; with them the bars are built again, as
    // the new map builds them, buttons and texts and all.
    register_custom_control_types();
    initialize_game_interface_for_new_map(true);

    interface_frames(45);
    ASSERT_TRUE(game_interface_bars_shown());
    const u32 empty_corner = interface_pixel(CORNER_X, CORNER_Y);
    EXPECT_TRUE(near_colour(empty_corner, ITEM_BAR_BROWN)) << std::hex << empty_corner;

    // Where he shows: the pixels that change when he is not drawn.
    draw();
    const picture all = draw();
    const_cast<object_data *>(body)->flags |= OBJECT_HIDDEN;
    const picture without = draw();
    const_cast<object_data *>(body)->flags &= ~OBJECT_HIDDEN;
    const unit_pixels shown = pixels_of(all, without);
    ASSERT_GE(shown.count, 20) << "he is in view";
    // Picks read the last frame drawn: one with him in it.
    draw_world_and_interface_as_the_shell_does();

    scripted_sampling sampling;
    // A click as the player makes it, routed as the shell routes it.
    auto click = [](i32 x, i32 y) { scripted_sampling::click(x, y, scripted_sampling::through_dialogs_and_selection); };

    click(shown.x, shown.y);
    const selection_list *selection = get_selection();
    ASSERT_NE(selection, nullptr);
    ASSERT_EQ(std::vector<i16>(selection->units, selection->units + selection->count), std::vector<i16>{grenadier});

    interface_frames(30);
    const u32 portrait = interface_pixel(CORNER_X, CORNER_Y);
    EXPECT_TRUE(near_colour(portrait, GRENADIER_CAP_BAND)) << std::hex << portrait << " where the corner was " << empty_corner;

    // His grenades, counted at the end of the tally row in their own picture.
    const i16 icons = get_tally_icon_count();
    ASSERT_GE(icons, 1);
    EXPECT_EQ(get_tally_icon_dialog(i16(icons - 1))->background_collection, get_collection('igrn'));
    const dialog_item *count = find_dialog_item(get_game_interface_dialog(bar_right), 3);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const static_text_record *>(count->data)->text),
        std::to_string(get_monster(grenadier)->ammunition));

    // The item bar, below the portrait: his aimed throw, with its prompt.
    click(CORNER_X, 80);
    EXPECT_EQ(get_pointer_mode(), pointer_mode_special_ability);

    // The next click on the ground ahead of him sends the throw there: one
    // order for the grenadier, marked as the special ability's.
    while (get_next_outgoing_command()) {
    }
    i32 x = 0, y = 0;
    const world_point3d ahead = ground(at.x, at.y + 3072);
    ASSERT_TRUE(on_screen(ahead, draw(), &x, &y));
    interface_frames(1);
    click(x, y);
    const u8 *command = static_cast<const u8 *>(get_next_outgoing_command());
    ASSERT_NE(command, nullptr) << "no order left";
    EXPECT_EQ(command[2], attack_location_command);
    EXPECT_EQ(command[8] << 8 | command[9], 1) << "the special ability's flag";
    const i32 aimed_y = i32(u32(command[16]) << 24 | u32(command[17]) << 16 | u32(command[18]) << 8 | command[19]);
    EXPECT_NEAR(aimed_y, ahead.y, 512);
}

// The command bar along the bottom shows each of its eighteen orders and
// formations in a picture of its own: no two buttons look alike, and each
// carries a dark pictogram on its face. A click on a formation's button
// with soldiers selected (real SDL events) chooses that formation and names
// it at the console's foot, after the mode's own prompt.
TEST_F(PlayerView, TheCommandBarShowsEachOrderAndFormationInAPictureOfItsOwn)
{
    register_custom_control_types();
    initialize_game_interface_for_new_map(true);
    interface_frames(45);
    ASSERT_TRUE(game_interface_bars_shown());
    dialog *commands = get_game_interface_dialog(bar_commands);
    ASSERT_NE(commands, nullptr);
    keep_screenshot("command_bar");
    const screen_pixels frame = read_screen_pixels();
    constexpr i16 BUTTONS = 18;
    constexpr i32 HALF = 10;  // the pictogram's half of the 28-pixel button
    std::vector<std::vector<u32>> faces;
    for (i16 k = 1; k <= BUTTONS; k++) {
        const SDL_Point centre = item_point(commands, k);
        std::vector<u32> face;
        i32 dark = 0;
        for (i32 y = centre.y - HALF; y < centre.y + HALF; y++)
            for (i32 x = centre.x - HALF; x < centre.x + HALF; x++) {
                ASSERT_TRUE(x >= 0 && y >= 0 && x < frame.width && y < frame.height) << k;
                const u8 *p = frame.pixel(x, y);
                face.push_back(frame.at(x, y));
                dark += p[0] + p[1] + p[2] < 120 || (p[0] > 150 && p[1] < 60);
            }
        EXPECT_GE(dark, 16) << "button " << k << " shows no pictogram";
        faces.push_back(face);
    }
    for (i16 a = 0; a < BUTTONS; a++)
        for (i16 b = i16(a + 1); b < BUTTONS; b++) {
            i32 differing = 0;
            for (std::size_t i = 0; i < faces[a].size(); i++) differing += !near_colour(faces[a][i], faces[b][i]);
            EXPECT_GT(differing, 12) << "buttons " << a + 1 << " and " << b + 1 << " look alike";
        }

    // An own soldier selected, then a click on the fifth formation's button
    // (item 13, the square).
    i16 soldier = NONE;
    for (i16 i = 0; i < monster_data_array.high_index && soldier == NONE; i++) {
        const monster_data *monster = get_monster(i);
        const object_data *object = monster ? get_object(monster->object) : nullptr;
        if (object && !(object->flags & OBJECT_HIDDEN) && monster->team == local_team_index) soldier = i;
    }
    ASSERT_NE(soldier, NONE);
    selection_list_change(const_cast<selection_list *>(get_selection()), soldier, selection_add);
    interface_frames(1);
    scripted_sampling sampling;
    const SDL_Point square = item_point(commands, 13);
    scripted_sampling::click(square.x, square.y, scripted_sampling::through_dialogs_and_selection);
    EXPECT_EQ(get_pointer_mode(), pointer_mode_formation);
    EXPECT_EQ(std::string(get_console_prompt()) + std::string(get_console_help()), "Formation: Square");
}

// The top bar over the battle spans the screen from the left picture bar to
// the right-hand bar, at 640 x 480 and at 1024 x 768: no column of it is
// black (its picture covers it all), and a long description runs on along
// the whole bar, its letters inside the bar.
TEST_F(PlayerView, TheTopBarIsLaidOutForTheScreenWidth)
{
    std::size_t next_order = 0;
    play_demo_battle(100, 5, &next_order);
    look_at_the_southern_host(6144);
    for (const auto [width, height] : {std::pair<i16, i16>{640, 480}, std::pair<i16, i16>{1024, 768}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        ASSERT_TRUE(use_screen_size(width, height));
        register_custom_control_types();
        initialize_game_interface_for_new_map(true);
        interface_frames(45);
        ASSERT_TRUE(game_interface_bars_shown());
        dialog *top = get_game_interface_dialog(bar_top);
        const dialog *left = get_game_interface_dialog(bar_left), *right = get_game_interface_dialog(bar_right);
        ASSERT_TRUE(top && left && right);
        EXPECT_EQ(top->bounds.left, left->bounds.right);
        EXPECT_EQ(top->bounds.right, right->bounds.left);

        set_static_text(top, 1, "");
        interface_frames(2);
        const screen_pixels bare = read_screen_pixels();
        keep_screenshot("top_bar_" + std::to_string(width));
        i32 black_columns = 0, first_black = -1;
        for (i32 x = top->bounds.left; x < top->bounds.right; x++) {
            bool black_column = true;
            for (i32 y = top->bounds.top + 2; y < top->bounds.bottom - 2 && black_column; y++) {
                const u32 c = bare.at(x, y);
                black_column = (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF) < 24;
            }
            if (black_column && first_black < 0) first_black = x;
            black_columns += black_column;
        }
        EXPECT_EQ(black_columns, 0) << "the first black column at x = " << first_black << " of the bar's "
                                    << top->bounds.left << " to " << top->bounds.right;

        // A description longer than the bar: its letters run to near the bar's right end and no further.
        set_static_text(top, 1, std::string(200, 'W').c_str());
        interface_frames(2);
        const screen_pixels with = read_screen_pixels();
        i32 rightmost = -1, outside = 0;
        for (i32 y = 0; y < with.height; y++)
            for (i32 x = 0; x < with.width; x++) {
                if (with.at(x, y) == bare.at(x, y)) continue;
                const bool inside = x >= top->bounds.left && x < top->bounds.right && y >= top->bounds.top &&
                                    y < top->bounds.bottom;
                outside += !inside;
                if (inside) rightmost = std::max(rightmost, x);
            }
        EXPECT_EQ(outside, 0) << "letters outside the bar";
        EXPECT_GE(rightmost, top->bounds.right - 24) << "the description stops short of the bar's end at " << rightmost;
        set_static_text(top, 1, "");
    }
    ASSERT_TRUE(use_screen_size(640, 480));
}

// F8 held over the battle with the bars and the overhead map up, at 640 x 480
// and at 1024 x 768: every cell of the key help lies on the screen, its
// black at half over whatever is behind (the bars included) and its names
// in white letters on it: nothing is drawn over it.
TEST_F(PlayerView, TheKeyHelpIsReadWholeOverTheBars)
{
    std::size_t next_order = 0;
    play_demo_battle(100, 5, &next_order);
    look_at_the_southern_host(6144);
    auto hold_f8 = [](bool down) {
        input_devices_handle_event(key_event(SDL_SCANCODE_F8, down));
        input_devices_publish_snapshot();
        poll_input_devices();
    };
    for (const auto [width, height] : {std::pair<i16, i16>{640, 480}, std::pair<i16, i16>{1024, 768}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        ASSERT_TRUE(use_screen_size(width, height));
        register_custom_control_types();
        initialize_game_interface_for_new_map(true);
        set_overhead_map_open(true);
        interface_frames(45);
        ASSERT_TRUE(game_interface_bars_shown());
        draw_world_and_interface_as_the_shell_does();
        const screen_pixels bare = read_screen_pixels();
        hold_f8(true);
        ASSERT_TRUE(is_keyboard_key_down(8));
        draw_world_and_interface_as_the_shell_does();
        const screen_pixels with = read_screen_pixels();
        keep_screenshot("key_help_" + std::to_string(width));
        hold_f8(false);

        key_help_cell cells[MAXIMUM_KEY_HELP_CELLS];
        const bool small = (get_screen_bitmap()->flags & BITMAP_DOUBLE_RESOLUTION) != 0;
        const i32 count = layout_key_help_overlay(get_current_input_definition(), small, cells, width, height);
        ASSERT_GT(count, 10);
        const dialog *top = get_game_interface_dialog(bar_top);
        ASSERT_NE(top, nullptr);
        i32 over_top = 0;
        for (i32 i = 0; i < count; i++) {
            const key_help_cell &cell = cells[i];
            SCOPED_TRACE(testing::Message() << "cell " << i << " at " << cell.x << ", " << cell.y);
            ASSERT_GE(cell.x, 0);
            ASSERT_GE(cell.y, 0);
            ASSERT_LE(cell.x + cell.width, width) << "off the screen";
            ASSERT_LE(cell.y + cell.height, height) << "off the screen";
            over_top += cell.y < top->bounds.bottom;
            i32 halved = 0, letters = 0, area = 0;
            for (i32 y = cell.y; y < cell.y + cell.height; y++)
                for (i32 x = cell.x; x < cell.x + cell.width; x++) {
                    area++;
                    const u32 a = with.at(x, y), b = bare.at(x, y);
                    bool half = true;
                    for (i32 shift : {16, 8, 0})
                        half = half && std::abs(i32(a >> shift & 0xFF) - i32(b >> shift & 0xFF) / 2) <= 16;
                    halved += half;
                    letters += (a >> 16 & 0xFF) > 200 && (a >> 8 & 0xFF) > 200 && (a & 0xFF) > 200;
                }
            EXPECT_GE(halved, area / 2) << "the cell's black is not over what lies behind it";
            EXPECT_GT(letters, 5) << "no white letters";
        }
        EXPECT_GT(over_top, 0) << "no cell lies where the top bar is";
    }
    ASSERT_TRUE(use_screen_size(640, 480));
}

} // namespace
