// What the player sees and points at, on frames really drawn: the Ashford
// battle of the demo data set started as the program starts it, its world
// drawn through OpenGL (Mesa's llvmpipe on the offscreen driver) the way the
// shell draws it, and the frame read back. Picks then run on that frame (its
// view and its model draw list, the models' own ray test), and clicks go in as
// SDL events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dialogs/bitmaps.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/observer.h"
#include "interface/picking.h"
#include "interface/selection.h"
#include "platform/input_devices.h"
#include "render/frame.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "render/skelmodel_instances.h"
#include "support/demo_battle.h"
#include "support/drawn_frame.h"
#include "support/input_script.h"
#include "support/tag_folder.h"
#include "units/monsters.h"
#include "world/objects.h"
#include "world/terrain.h"
#include "world/mesh.h"
#include "render/collections.h"

namespace fs = std::filesystem;

namespace {

// Where the map's observer marker stands and looks (north, over the river).
constexpr i32 OBSERVER_MARKER_X = 65536, OBSERVER_MARKER_Y = 49152;
constexpr u16 OBSERVER_MARKER_FACING = 16384;

struct rgb {
    i32 r, g, b;
    bool black() const { return r + g + b < 12; }
    i32 blueness() const { return b - r; }
};
void PrintTo(const rgb &c, std::ostream *out) { *out << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// A picture read back top row first, 4 bytes a pixel (red, green, blue, alpha).
struct picture {
    i32 width = 0, height = 0;
    std::vector<u8> pixels;
    rgb at(i32 x, i32 y) const
    {
        const u8 *p = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
};

temporary_tag_folder *battle_folder = nullptr;

class PlayerView : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (battle_folder) return;
        battle_folder = new temporary_tag_folder("kest-player-view");
        std::atexit([] { delete battle_folder; });
        std::string failure;
        if (!prepare_demo_battle_folder(fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit", battle_folder->root,
                &failure))
            FAIL() << failure << "\n" << battle_folder->log();
    }
    void SetUp() override
    {
        clear_error();
        std::string failure;
        ASSERT_EQ(start_scripted_game(demo_battle_setup(), &failure), scripted_game_started) << failure;
        ASSERT_TRUE(can_draw_world_frames()) << "the offscreen screen has no OpenGL context";
    }
    void TearDown() override { end_scripted_game(); }

    // One frame of the observer's view, as the shell draws it, read back
    // before the end of the frame. No game time passes between these frames,
    // so they cover no ticks: the particles of the fords and the farm stand
    // still, as they do while a game waits.
    picture draw()
    {
        picture drawn;
        static render_view view;
        build_observer_view(&view, 0);
        render_frame(&view);
        EXPECT_NE(render_get_view(), nullptr) << "the world was not drawn";
        const bitmap *screen = get_screen_bitmap();
        drawn.width = screen->width;
        drawn.height = screen->height;
        drawn.pixels.assign(std::size_t(drawn.width) * std::size_t(drawn.height) * 4, 0);
        bitmap *read = new_bitmap(i16(drawn.width), i16(drawn.height), i16(drawn.width * 4), PIXEL_FORMAT_8888, 0);
        EXPECT_TRUE(read && opengl_read_screen_pixels(get_screen_state(), read));
        if (read) {
            for (i32 y = 0; y < drawn.height; y++)
                std::memcpy(&drawn.pixels[std::size_t(y) * std::size_t(drawn.width) * 4],
                    get_bitmap_row_address(read, 0, y), std::size_t(drawn.width) * 4);
            dispose_pointer(read);
        }
        opengl_end_frame();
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

// The map places the camera at its observer marker, and from there the player
// sees the valley lit: the meadow of the south bank green, the river's cells
// under water in the water's colour, bluer than the dry bank of the
// same ground texture beside them. Over the west ford the water runs across
// the crossing as over the deep river.
TEST_F(PlayerView, TheValleyIsLitWithItsRiverAndFordsFromTheObserverMarker)
{
    observer_position placed;
    get_observer_position(&placed);
    EXPECT_EQ(placed.x, OBSERVER_MARKER_X);
    EXPECT_EQ(placed.y, OBSERVER_MARKER_Y);
    EXPECT_EQ(placed.facing, OBSERVER_MARKER_FACING);

    const picture drawn = draw();
    auto seen = [&](i32 column, i32 row) {
        i32 x = 0, y = 0;
        EXPECT_TRUE(on_screen(cell_centre(column, row), drawn, &x, &y)) << column << ", " << row;
        return drawn.at(x, y);
    };
    // Columns 128 and up: one ground texture per 16 x 16 cells, rows 112-127 the river's.
    const rgb meadow = seen(130, 105), bank = seen(130, 118), river = seen(130, 126);
    EXPECT_FALSE(meadow.black()) << "lit";
    // The meadow's green and red lie within a step of rounding of each other.
    EXPECT_GE(meadow.g + 1, meadow.r);
    EXPECT_GT(meadow.g, meadow.b);
    EXPECT_GT(river.b, river.r);
    EXPECT_GT(river.blueness(), bank.blueness() + 25) << "water over the river's cells only";
    // Nothing drawn is the black of the clear colour: the view is all valley.
    EXPECT_FALSE(drawn.at(0, 0).black());
    EXPECT_FALSE(drawn.at(drawn.width - 1, drawn.height - 1).black());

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
        EXPECT_GT(water.blueness(), ford_bank.blueness() + 25) << column;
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

// The player's clicks, as SDL events through the input devices and the
// sampler's records handed to the selection: a click where a unit of the
// player's shows in the drawn frame selects that unit alone.
TEST_F(PlayerView, AClickOnAUnitsDrawnPixelsSelectsIt)
{
    std::size_t next_order = 0;
    play_demo_battle(30, 5, &next_order);
    install_fake_timer_clock();
    wait_for_timer_thread();
    struct release_clock {
        ~release_clock() { remove_fake_timer_clock(); }
    } release;
    auto samples = [](i32 n, action_record_handler handler) {
        for (i32 i = 0; i < n; i++) {
            script_publish();
            sample_input_tick();
            drain_action_queue(handler);
        }
    };
    script_focus_lost();
    samples(16, nullptr);
    set_input_sampling_enabled(true);
    flush_action_queue();

    look_at_the_southern_host(6144);
    draw();
    const picture all = draw();
    const std::vector<shown_unit> units = units_shown(*this, all, 2);
    ASSERT_EQ(units.size(), 2u);
    for (const shown_unit &unit : units) {
        const object_data *object = get_object(unit.object);
        ASSERT_EQ(object->kind, object_kind_unit);
        SCOPED_TRACE(testing::Message() << "unit " << object->owner_index << " at " << unit.x << ", " << unit.y);
        script_cursor(unit.x, unit.y);
        for (bool down : {true, false}) {
            SDL_Event event = {};
            event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            event.button.button = SDL_LEFT_BUTTON;
            event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
            event.button.x = unit.x;
            event.button.y = unit.y;
            input_devices_handle_event(event);
            samples(1, update_selection);
        }
        samples(12, update_selection);  // too late for a double press
        const selection_list *selection = get_selection();
        ASSERT_NE(selection, nullptr);
        EXPECT_EQ(std::vector<i16>(selection->units, selection->units + selection->count),
            std::vector<i16>{object->owner_index});
    }
}

// A snapshot of the drawn valley is upright: with the camera level, the
// clear colour beyond the far plane fills the top of the picture and the lit
// ground its bottom, at the screen's size and at a quarter of it.
TEST_F(PlayerView, ASnapshotOfTheDrawnValleyIsUpright)
{
    look(OBSERVER_MARKER_X, OBSERVER_MARKER_Y, OBSERVER_MARKER_FACING, 1024, 0);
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
            black_at_top += snapshot.at(x, 0).black();
            const rgb ground = snapshot.at(x, height - 1);
            lit_at_bottom += !ground.black() && ground.g > ground.b;
        }
        EXPECT_EQ(black_at_top, width);
        EXPECT_EQ(lit_at_bottom, width);
    }
}

} // namespace
