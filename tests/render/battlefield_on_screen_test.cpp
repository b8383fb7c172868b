// The ground of a battle as a player sees it, on frames really drawn: the
// demo data set started as the program starts it, the world drawn through
// OpenGL (Mesa's llvmpipe on the offscreen driver) the way the shell draws
// it, and the frame read back. A selected soldier stands on a ring, not on a
// filled square; a grenade's scorch is round and fades into the ground; the
// powder that sets the stubble alight leaves it scorched once the fire is out,
// and the fire that its stooks carry on through the field blackens every cell
// it burnt; water lies in its bed and meets its banks along the ground.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interface/observer.h"
#include "interface/picking.h"
#include "interface/selection.h"
#include "render/frame.h"
#include "render/mesh_drawing.h"
#include "render/sprite_drawing.h"
#include "support/demo_battle_play.h"
#include "support/demo_battle_on_screen.h"
#include "support/drawn_frame.h"
#include "support/world_picture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "world/mesh.h"
#include "world/fire_cells.h"
#include "world/markers.h"
#include "world/objects.h"
#include "world/texture_stacks.h"
#include "world/terrain.h"

namespace {

using rgb = picture_rgb;
using picture = world_picture;

class BattlefieldOnScreen : public DemoBattleOnScreen {
public:
    // Frames that cover no game time: what the ground shows stands still.
    static picture draw(i16 ticks = 0) { return DemoBattleOnScreen::draw(ticks); }
    // The camera straight above (x, y), `height` over the ground there.
    static void look_down_at(i32 x, i32 y, i32 height)
    {
        const observer_position at = {x, y - 1, 16384, 0};
        set_observer_position(&at);
        observer_camera *camera = get_observer_camera();
        camera->z = mesh_height_at_point(x, y, HEIGHT_MODE_GROUND) + height;
        camera->pitch = i16(-16000);
    }
};

i32 difference(const rgb &a, const rgb &b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }
i32 brightness(const rgb &c) { return c.r + c.g + c.b; }

// A soldier of the player's, standing on dry ground.
i16 own_soldier()
{
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        const object_data *object = monster ? get_object(monster->object) : nullptr;
        if (!object || (object->flags & OBJECT_HIDDEN) || monster->team != local_team_index) continue;
        const mesh_cell *cell = get_mesh_cell(object->position.x >> 9, object->position.y >> 9);
        if (cell && !(cell->flags & CELL_MEDIA_BITS)) return i;
    }
    return NONE;
}

// The sparks the burning straw trailed while the battle was played undrawn
// start to age at the first frame that draws them, then age with the game's
// time, as in the first seconds of a game caught up without drawing: the game
// plays on, drawn every half second, until their number stops falling.
void let_the_sparks_die_away(std::size_t *next_order)
{
    const std::vector<battle_order> none;
    DemoBattleOnScreen::draw(0);
    i32 fewest = get_sprite_draw_list_count(), steady = 0;
    for (i32 step = 0; step < 40 && steady < 4; step++) {
        play_demo_battle(game_globals->game_time + 15, 5, next_order, none);
        DemoBattleOnScreen::draw(15);
        const i32 listed = get_sprite_draw_list_count();
        steady = listed < fewest ? 0 : steady + 1;
        fewest = std::min(fewest, listed);
    }
}

// Whether a unit, alive or fallen, stands or lies within `reach` of the point.
bool unit_stands_near(const world_point3d &point, i32 reach)
{
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        const object_data *object = monster ? get_object(monster->object) : nullptr;
        if (!object || (object->flags & OBJECT_HIDDEN)) continue;
        if (std::abs(object->position.x - point.x) < reach && std::abs(object->position.y - point.y) < reach) return true;
    }
    return false;
}

// Selected, a soldier stands on the selection's ring and the facing's ring:
// the pixels the selection changes lie in a band about him, no wider than a
// cell, with the ground inside the ring unchanged, not a square of the
// rings' texture tiled over the cells he stands in.
TEST_F(BattlefieldOnScreen, ASelectedSoldierStandsOnARingNotOnAFilledSquare)
{
    start('ashf');
    const i16 soldier = own_soldier();
    ASSERT_NE(soldier, NONE);
    const object_data *body = get_object(get_monster(soldier)->object);
    const world_point3d at = body->position;
    look_down_at(at.x, at.y, 3072);
    draw();
    const picture plain = draw();
    selection_list_change(const_cast<selection_list *>(get_selection()), soldier, selection_add);
    ASSERT_TRUE(body->flags & OBJECT_SELECTION_HIGHLIGHT);
    draw();
    const picture selected = draw();
    keep_world_picture(selected, "selected_soldier");

    i32 cx = 0, cy = 0, ex = 0, ey = 0;
    const world_point3d feet = {at.x, at.y, mesh_height_at_point(at.x, at.y, HEIGHT_MODE_GROUND)};
    ASSERT_TRUE(on_screen(feet, selected, &cx, &cy));
    ASSERT_TRUE(on_screen({feet.x + 512, feet.y, feet.z}, selected, &ex, &ey));
    const double cell = std::hypot(double(ex - cx), double(ey - cy));
    ASSERT_GT(cell, 40.0) << "a cell shows too small to look at";

    // How far from him the selection changed the picture.
    std::vector<double> changed;
    for (i32 y = 0; y < selected.height; y++)
        for (i32 x = 0; x < selected.width; x++) {
            const rgb a = plain.at(x, y), b = selected.at(x, y);
            if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 40)
                changed.push_back(std::hypot(double(x - cx), double(y - cy)));
        }
    ASSERT_GT(changed.size(), 50u) << "the selection shows nothing under him";
    const double outer = *std::max_element(changed.begin(), changed.end());
    EXPECT_LT(outer, cell) << "the highlight reaches past the soldier's own square";
    i32 inside = 0, band = 0;
    for (double d : changed) {
        if (d < 0.45 * outer) inside++;
        else if (d > 0.75 * outer) band++;
    }
    // Inside the ring the ground shows as before (his own body is drawn the
    // same in both frames); the changes lie on the rings.
    EXPECT_LT(inside, i32(changed.size()) / 20) << inside << " of " << changed.size() << " changes inside the ring";
    EXPECT_GT(band, i32(changed.size()) / 2);
}

// A scorch left on the meadow is round: dark at its centre, fading to the
// ground's own colour toward its rim, and the corners of the square it is
// stamped from show the ground as before.
TEST_F(BattlefieldOnScreen, AScorchIsDarkAtItsCentreAndFadesIntoTheGround)
{
    start('ashf');
    const i16 marks = get_texture_stack('dmrk', false);
    ASSERT_NE(marks, NONE) << "the demo has no projectile marks";
    const i32 x = 40 * 512 + 256, y = 100 * 512 + 256;
    look_down_at(x, y, 2560);
    draw();
    const picture before = draw();
    const world_point3d point = {x, y, mesh_height_at_point(x, y, HEIGHT_MODE_GROUND)};
    add_terrain_mark(marks, 0, 0, point);
    ASSERT_EQ(get_terrain_mark_count(), 1);
    draw();
    const picture after = draw();
    keep_world_picture(before, "scorch_before");
    keep_world_picture(after, "scorch_after");

    // The largest scorch is 16 texels of the ground's 126 to 16 cells across;
    // it lands within a texel of the point (texels have no halves), so it is
    // looked at about its own centre: the middle of what it darkened.
    const i32 half = 8 * 8192 / 126;
    double sx = 0, sy = 0, weight = 0;
    for (i32 j = 0; j < after.height; j++)
        for (i32 i = 0; i < after.width; i++) {
            const i32 d = difference(after.at(i, j), before.at(i, j));
            sx += double(d) * i;
            sy += double(d) * j;
            weight += d;
        }
    ASSERT_GT(weight, 0.0) << "no scorch is seen";
    i32 px = 0, py = 0, ex = 0, ey = 0, nx = 0, ny = 0;
    ASSERT_TRUE(on_screen(point, after, &px, &py));
    ASSERT_TRUE(on_screen({x + half, y, point.z}, after, &ex, &ey));
    ASSERT_TRUE(on_screen({x, y + half, point.z}, after, &nx, &ny));
    const double cx = sx / weight, cy = sy / weight, across = ex - px, up = ny - py;
    EXPECT_LT(std::hypot(cx - px, cy - py), std::abs(across) / 4) << "the scorch is not where it was left";
    auto look = [&](const picture &drawn, double dx, double dy) {
        return drawn.at(i32(std::lround(cx + dx * across)), i32(std::lround(cy + dy * up)));
    };
    auto darkened = [&](double dx, double dy) { return difference(look(after, dx, dy), look(before, dx, dy)); };
    EXPECT_LT(brightness(look(after, 0, 0)), brightness(look(before, 0, 0)) * 3 / 5) << "the centre is not scorched";
    // Along the four ways out from the centre it lightens step by step, and
    // at the rim it is nearly the ground again (a fifth of the centre's
    // darkening); the stamp's corners never darken.
    const i32 centre = darkened(0, 0);
    static const i32 ways[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto &way : ways) {
        const i32 inner = darkened(way[0] * 0.25, way[1] * 0.25), middle = darkened(way[0] * 0.6, way[1] * 0.6),
                  rim = darkened(way[0] * 0.95, way[1] * 0.95);
        EXPECT_GT(inner, middle) << way[0] << ", " << way[1];
        EXPECT_GT(middle, rim) << way[0] << ", " << way[1];
        EXPECT_LT(rim, centre / 5) << way[0] << ", " << way[1];
    }
    static const i32 corners[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (const auto &corner : corners)
        EXPECT_LE(darkened(corner[0] * 0.85, corner[1] * 0.85), 6)
            << "the corner " << corner[0] << ", " << corner[1] << " of the stamp shows";
}

// The stubble field (cells 44-60 x 134-143) and the powder in it: lightning
// strikes it from tick 1500 on, where the sound sources 1001-1003 stand.
constexpr i16 FIELD_LEFT = 44, FIELD_RIGHT = 60, FIELD_TOP = 134, FIELD_BOTTOM = 143;

bool field_burning()
{
    for (i16 x = FIELD_LEFT; x <= FIELD_RIGHT; x++)
        for (i16 y = FIELD_TOP; y <= FIELD_BOTTOM; y++)
            if (fire_cell_at(x, y)) return true;
    return false;
}

// The mean brightness of a disc about a point of the ground, drawn, its
// radius given in world units; 0 when it is off the picture.
i32 disc_brightness(const picture &drawn, const world_point3d &at, i32 radius)
{
    i32 cx = 0, cy = 0, ex = 0, ey = 0;
    if (!world_point_on_picture(at, drawn, &cx, &cy) ||
        !world_point_on_picture({at.x + radius, at.y, at.z}, drawn, &ex, &ey))
        return 0;
    const i32 r = std::max(2, std::abs(ex - cx));
    i64 sum = 0, n = 0;
    for (i32 y = cy - r; y <= cy + r; y++)
        for (i32 x = cx - r; x <= cx + r; x++)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && x >= 0 && y >= 0 && x < drawn.width &&
                y < drawn.height) {
                sum += brightness(drawn.at(x, y));
                n++;
            }
    return n ? i32(sum / n) : 0;
}

// Where the lightning blew up the powder, the field burns, and once every
// flame is out the ground there is scorched: darker than it was before the
// storm.
TEST_F(BattlefieldOnScreen, TheBlastsThatSetTheStubbleAlightLeaveItScorched)
{
    start('ashf');
    std::vector<world_point3d> blasts;
    for (i16 source = 1001; source <= 1003; source++) {
        const marker_data *marker = get_marker_by_identifier(SOUND_SOURCE_MARKER_TYPE, source);
        ASSERT_NE(marker, nullptr) << source;
        const i32 x = marker->position.x, y = marker->position.y;
        blasts.push_back({x, y, mesh_height_at_point(x, y, HEIGHT_MODE_GROUND)});
    }
    std::size_t next_order = 0;
    const std::vector<battle_order> none;
    play_demo_battle(1490, 5, &next_order, none);
    ASSERT_FALSE(field_burning());
    const i32 middle_x = (blasts[0].x + blasts[2].x) / 2, middle_y = (blasts[0].y + blasts[2].y) / 2;
    look_down_at(middle_x, middle_y, 8192);
    draw();
    const picture before = draw();

    play_demo_battle(1600, 5, &next_order, none);
    ASSERT_TRUE(field_burning()) << "the lightning did not set the field alight";
    for (u32 end = 1700; field_burning() && end < 6000; end += 100) play_demo_battle(end, 5, &next_order, none);
    ASSERT_FALSE(field_burning()) << "the field still burns at tick " << game_globals->game_time;
    look_down_at(middle_x, middle_y, 8192);
    let_the_sparks_die_away(&next_order);
    const picture after = draw();
    keep_world_picture(before, "stubble_before");
    keep_world_picture(after, "stubble_after");

    // A blast's place a soldier stands on, or a body lies on, shows him
    // rather than the ground; the others show the scorch.
    i32 clear = 0;
    for (const world_point3d &blast : blasts) {
        if (unit_stands_near(blast, 768)) continue;
        clear++;
        const i32 was = disc_brightness(before, blast, 512), now = disc_brightness(after, blast, 512);
        EXPECT_LT(now, was * 2 / 3) << "no scorch where the powder at " << blast.x << ", " << blast.y << " blew up";
    }
    EXPECT_GE(clear, 2) << "soldiers stand on the blasts' places";
}

// The stooks standing on the field's cells (object and identifier), by cell,
// row by row from the field's top left; NONE where the cell has none.
struct stook_object {
    i16 object = NONE;
    u16 identifier = 0;
};

std::vector<stook_object> stooks_of_the_field()
{
    std::vector<stook_object> stooks(std::size_t((FIELD_RIGHT - FIELD_LEFT + 1) * (FIELD_BOTTOM - FIELD_TOP + 1)));
    const i16 stook = get_optional_definition_index(&projectile_definitions, 'dstp');
    for (i16 i = 0; stook != NONE && i < object_data_array.high_index; i++) {
        const object_data *object = get_object(i);
        if (!object || object->kind != object_kind_projectile_item || object->owner_index != stook) continue;
        const i32 x = object->position.x >> 9, y = object->position.y >> 9;
        if (x >= FIELD_LEFT && x <= FIELD_RIGHT && y >= FIELD_TOP && y <= FIELD_BOTTOM)
            stooks[std::size_t((y - FIELD_TOP) * (FIELD_RIGHT - FIELD_LEFT + 1) + x - FIELD_LEFT)] = {i, object->identifier};
    }
    return stooks;
}

// The mean brightness of a cell's texels in its subsection's composed
// texture: the ground as the game has painted it, marks included.
i32 cell_texture_brightness(i32 cell_x, i32 cell_y)
{
    u8 composed[4];
    const u16 *texels = get_subsection_texture(cell_x >> 4, cell_y >> 4, composed);
    if (!texels) return -1;
    i64 sum = 0;
    for (i32 y = (cell_y & 15) * 8; y < (cell_y & 15) * 8 + 8; y++)
        for (i32 x = (cell_x & 15) * 8; x < (cell_x & 15) * 8 + 8; x++) {
            const u16 t = texels[y * SUBSECTION_TEXTURE_SIZE + x];
            sum += ((t >> 11) << 3) + (((t >> 5) & 63) << 2) + ((t & 31) << 3);
        }
    return i32(sum / 64);
}

// A stook stands on every cell of the stubble field. Once the lightning has
// set the field alight, the fire spreads through the stubble for a good
// while, every stook it reaches burns away, and every cell it went through is
// left blackened: darker in the ground's own texture and on the frame drawn
// after the last flame is out.
TEST_F(BattlefieldOnScreen, TheFireRunsThroughTheStubbleAndBlackensEveryCellItBurnt)
{
    start('ashf');
    const std::vector<stook_object> stooks = stooks_of_the_field();
    ASSERT_TRUE(std::none_of(stooks.begin(), stooks.end(), [](const stook_object &s) { return s.object == NONE; }))
        << "a cell of the field has no stook";
    std::size_t next_order = 0;
    const std::vector<battle_order> none;
    play_demo_battle(1490, 5, &next_order, none);
    ASSERT_FALSE(field_burning()) << "the field caught fire before the lightning";
    const i32 middle_x = ((FIELD_LEFT + FIELD_RIGHT + 1) << 9) / 2, middle_y = ((FIELD_TOP + FIELD_BOTTOM + 1) << 9) / 2;
    look_down_at(middle_x, middle_y, 11264);
    draw();
    const picture before = draw();
    std::vector<i32> texture_before;
    for (i32 y = FIELD_TOP; y <= FIELD_BOTTOM; y++)
        for (i32 x = FIELD_LEFT; x <= FIELD_RIGHT; x++) texture_before.push_back(cell_texture_brightness(x, y));

    u32 first = 0, last = 0;
    for (u32 end = 1500; end < 9000 && (!first || field_burning()); end += 30) {
        play_demo_battle(end, 5, &next_order, none);
        if (field_burning()) {
            if (!first) first = game_globals->game_time;
            last = game_globals->game_time;
        }
    }
    ASSERT_NE(first, 0u) << "the lightning did not set the field alight";
    ASSERT_FALSE(field_burning()) << "the field still burns at tick " << game_globals->game_time;
    EXPECT_GT(last - first, 15u * 30u) << "the field burnt for less than fifteen seconds";
    look_down_at(middle_x, middle_y, 11264);
    let_the_sparks_die_away(&next_order);
    const picture after = draw();
    keep_world_picture(before, "field_before_the_fire");
    keep_world_picture(after, "field_after_the_fire");

    i32 burnt = 0, in_view = 0, seen = 0, darker_drawn = 0;
    std::vector<std::string> unburnt_stooks, unmarked;
    for (i32 y = FIELD_TOP; y <= FIELD_BOTTOM; y++)
        for (i32 x = FIELD_LEFT; x <= FIELD_RIGHT; x++) {
            const std::size_t n = std::size_t((y - FIELD_TOP) * (FIELD_RIGHT - FIELD_LEFT + 1) + x - FIELD_LEFT);
            const std::string name = std::to_string(x) + "," + std::to_string(y);
            const bool cell_burnt = get_mesh_cell(x, y)->flags & CELL_HAS_FIRE;
            const bool stook_stands = get_object_checked(stooks[n].object, stooks[n].identifier) != nullptr;
            if (!cell_burnt) continue;
            burnt++;
            if (stook_stands) unburnt_stooks.push_back(name);
            if (cell_texture_brightness(x, y) > texture_before[n] * 3 / 4) unmarked.push_back(name);
            const world_point3d centre = {(x << 9) + 256, (y << 9) + 256,
                mesh_height_at_point((x << 9) + 256, (y << 9) + 256, HEIGHT_MODE_GROUND)};
            const i32 was = disc_brightness(before, centre, 192), now = disc_brightness(after, centre, 192);
            if (!was) continue;
            in_view++;
            if (unit_stands_near(centre, 768)) continue;
            seen++;
            if (now < was * 3 / 4) darker_drawn++;
        }
    std::printf("the fire: %d cells burnt, %d in view, %d clear of soldiers, %d of them darker\n", burnt, in_view, seen,
        darker_drawn);
    // Most of the field went up, not a patch about each blast.
    EXPECT_GT(burnt, (FIELD_RIGHT - FIELD_LEFT + 1) * (FIELD_BOTTOM - FIELD_TOP + 1) / 3);
    EXPECT_TRUE(unburnt_stooks.empty()) << "stooks left standing in burnt cells " << ::testing::PrintToString(unburnt_stooks);
    EXPECT_TRUE(unmarked.empty()) << "burnt cells left unmarked " << ::testing::PrintToString(unmarked);
    EXPECT_GT(in_view, burnt * 9 / 10) << "the field is not in the picture";
    // A cell a soldier stands on, or a body lies on, shows him rather than
    // the ground; nearly all the others show blackened.
    EXPECT_GE(darker_drawn, seen * 9 / 10) << darker_drawn << " of " << seen << " burnt cells show darker";
}

// Water over a cell, from above: clearly bluer than it is red.
bool water(const rgb &c) { return c.b - c.r > 40; }

// The cells of a box seen from above in the last frame, each sorted by what
// lies at its middle: water where the ground there is clearly below the
// water's surface, ground where it is clearly above (cells within a step of
// the waterline are passed over). Returns the cells that show otherwise.
std::vector<std::string> cells_against_their_ground(const picture &drawn, i32 x0, i32 y0, i32 x1, i32 y1,
    i32 surface, i32 *wet, i32 *dry)
{
    std::vector<std::string> wrong;
    *wet = *dry = 0;
    for (i32 y = y0; y <= y1; y++)
        for (i32 x = x0; x <= x1; x++) {
            const i32 wx = x * 512 + 256, wy = y * 512 + 256, ground = mesh_height_at_point(wx, wy, HEIGHT_MODE_GROUND);
            if (std::abs(ground - surface) < 24) continue;
            const bool under = ground < surface;
            f32 fx = 0, fy = 0;
            if (!project_world_point(render_get_view(), {wx, wy, under ? surface : ground}, &fx, &fy)) continue;
            const i32 px = i32(fx), py = i32(fy);
            if (px < 0 || py < 0 || px >= drawn.width || py >= drawn.height) continue;
            (under ? *wet : *dry) += 1;
            if (water(drawn.at(px, py)) != under)
                wrong.push_back(std::to_string(x) + "," + std::to_string(y) + (under ? " dry" : " wet"));
        }
    return wrong;
}

// The steepest step between neighbouring corners of the ground in a box.
i32 steepest_step(i32 x0, i32 y0, i32 x1, i32 y1)
{
    i32 steepest = 0;
    for (i32 y = y0; y <= y1; y++)
        for (i32 x = x0; x <= x1; x++) {
            const i32 h = get_mesh_cell(x, y)->height;
            if (x < x1) steepest = std::max(steepest, std::abs(get_mesh_cell(x + 1, y)->height - h));
            if (y < y1) steepest = std::max(steepest, std::abs(get_mesh_cell(x, y + 1)->height - h));
        }
    return steepest;
}

// The demo valley's lake lies in a bowl: from above, water shows over every
// cell whose ground lies below its surface and over none whose ground lies
// above it, so its shore follows the ground round, and its banks slope down
// to its bed instead of dropping as walls round a box of water.
TEST_F(BattlefieldOnScreen, TheValleysLakeLiesInItsBedAndMeetsItsBanksAlongTheGround)
{
    start('50vo');
    const mesh_cell *middle = get_mesh_cell(28, 14);
    ASSERT_TRUE(middle->flags & CELL_MEDIA_BITS) << "no lake";
    const i32 surface = middle->media_height;
    look_down_at(28 * 512, 14 * 512, 8192);
    draw();
    const picture lake = draw();
    keep_world_picture(lake, "valley_lake");
    i32 wet = 0, dry = 0;
    const std::vector<std::string> wrong = cells_against_their_ground(lake, 19, 5, 37, 23, surface, &wet, &dry);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    EXPECT_GT(wet, 40);
    EXPECT_GT(dry, 60);
    // The box round the lake is dry at its corners: the shore is round.
    for (const auto &corner : {std::pair{22, 8}, {34, 8}, {22, 20}, {34, 20}})
        EXPECT_GT(mesh_height_at_point(corner.first * 512 + 256, corner.second * 512 + 256, HEIGHT_MODE_GROUND), surface)
            << corner.first << ", " << corner.second;
    EXPECT_LT(steepest_step(19, 5, 37, 23), 160) << "the lake's banks drop as walls";
}

// Ashford's river likewise: across its banks and where the west ford's
// bottom rises from the deep bed (west of the white water at its middle),
// the water shows exactly where the ground lies below it, and the banks
// slope into the bed.
TEST_F(BattlefieldOnScreen, AshfordsRiverLiesInItsBedAndMeetsItsBanksAlongTheGround)
{
    start('ashf');
    const i32 surface = get_mesh_cell(40, 127)->media_height;
    for (const auto &view : {std::pair{40, 122}, {52, 122}, {40, 132}}) {
        look_down_at(view.first * 512, view.second * 512, 6144);
        draw();
        const picture river = draw();
        keep_world_picture(river, "river_" + std::to_string(view.first) + "_" + std::to_string(view.second));
        i32 wet = 0, dry = 0;
        const std::vector<std::string> wrong = cells_against_their_ground(
            river, view.first - 6, view.second - 5, view.first + 6, view.second + 5, surface, &wet, &dry);
        EXPECT_TRUE(wrong.empty()) << view.first << ", " << view.second << ": " << ::testing::PrintToString(wrong);
        EXPECT_GT(wet, 20) << view.first << ", " << view.second;
        EXPECT_GT(dry, 12) << view.first << ", " << view.second;
    }
    EXPECT_LT(steepest_step(30, 116, 80, 139), 160) << "the river's banks drop as walls";
}

}  // namespace
