/*
 * Checks the coloured decals that mark highlighted objects on the ground and the rings that show a
 * unit's vitality and second meter. The fixture loads a small map with two opposed units and two
 * plain objects, then the tests list objects with add_highlight, build a pass and read the results
 * from the decal lists, the ring quads or the screen. The highlight list, the targeting switch,
 * the animation and the decal array are shared state outside the fixture, so tests clear the list
 * before filling it and TearDown releases the rest. The animation runs on the test clock's
 * game_time, which the tests set by hand. A last test, without the fixture, looks up the highlight
 * and shadow textures in the demo kit.
 */
#include "render/highlights.h"

#include "core/game_data.h"
#include "foundation/data_arrays.h"
#include "kit/data_kinds.h"
#include "render/frame.h"
#include "render/opengl_state.h"
#include "world/skelmodel_instances.h"
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "support/demo_valley.h"
#include "support/gl_test_context.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/texture_stack_fixture.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "render/mesh_decals.h"
#include "world/objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Makes one line of source for each of the HIGHLIGHT_TEXTURES textures, all with the same fill of
// 255, so a colour seen on screen comes from the decal and not from its picture.
kit_tag highlight_stack()
{
    std::string source;
    for (i32 t = 0; t < HIGHLIGHT_TEXTURES; t++) source += "texture 4 4 4 fill 255\n";
    return texture_stack_tag("highlights", 'sest', source);
}

// Four single bytes in the order the decal's colour has in memory; color_of copies straight over
// them, so neither the order nor the size of four may change.
struct rgba {
    u8 r, g, b, a;
    bool operator==(const rgba &) const = default;
};
// GoogleTest finds this by its name and argument type when a comparison fails. The casts matter: a
// u8 sent to the stream would print as a character instead of a number.
void PrintTo(const rgba &c, std::ostream *out)
{
    *out << "(" << i32(c.r) << ", " << i32(c.g) << ", " << i32(c.b) << ", " << i32(c.a) << ")";
}

// Tests call load themselves instead of relying on SetUp, because one of them needs a map without
// the highlight stack.
class HighlightsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_game> clock;
    std::unique_ptr<test_world> world;
    i16 own = NONE, enemy = NONE, plain = NONE, flat = NONE;  // objects
    i16 own_unit = NONE;
    render_view view{};

    void load(bool with_highlight_stack)
    {
        static bool decals_allocated = false;
        if (!decals_allocated) initialize_mesh_decals();
        decals_allocated = true;
        clock = std::make_unique<test_game>(game_kind_network);
        start_monsters_once();
        // The markers put the units at x 4096 and 8192, y 4096. At 512 to a cell that is cells 8
        // and 16 across and 8 up, inside the window the screen test draws.
        const std::string markers = unit_marker_row(0, 1, 4096, 4096) + unit_marker_row(1, 1, 8192, 4096);
        std::vector<kit_tag> tags;
        if (with_highlight_stack) tags.push_back(highlight_stack());
        // "body" has a maximum vitality of 256, while "flat" has none, which the ring test needs
        // for its zero-maximum case.
        world = std::make_unique<test_world>(unit_map(2, 2, markers, tags),
            std::vector<test_object_definition>{{"body", "flags 3 gravity -2 elasticity 32 base_vitality 256\n"},
                {"flat", "flags 3 base_vitality 0\n"}});
        ASSERT_TRUE(world->loaded) << world->problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        const std::vector<i16> units = place_test_units();
        ASSERT_EQ(units.size(), 2u);
        // The colour cases rest on these relations: the first unit has all three low bits, the
        // second lacks bit 0x2. If the map or the players change, the test stops here and not at a
        // puzzling colour.
        ASSERT_EQ(get_monster_relation_flags(units[0]) & 0x7, 0x7);
        ASSERT_EQ(get_monster_relation_flags(units[1]) & 0x2, 0);
        own_unit = units[0];
        own = get_monster(units[0])->object;
        enemy = get_monster(units[1])->object;
        for (i16 unit_object : {own, enemy}) {
            ASSERT_TRUE(get_object(unit_object)->flags2 & OBJECT_MODEL_BASED);
            // The world frame sets each queued model's opacity.
            get_skelmodel(get_object(unit_object)->model_instance)->opacity = 255;
        }
        plain = place(world->object_definition_index("body"), 12000, 12000);
        flat = place(world->object_definition_index("flat"), 14000, 12000);
        initialize_mesh_decals_for_new_map();
        // Comes after the world is loaded, since the textures are taken from the stack in the
        // map's tags.
        load_highlight_textures();
        view.angles[VIEW_FACING] = 0;
    }
    // Creates an object on the ground and forces its radius to 100, so the decal sizes expected
    // later don't depend on the definition.
    i16 place(i16 definition, i32 x, i32 y)
    {
        const object_creation creation = test_object_creation(definition, x, y, 0);
        const i16 index = new_object(&creation);
        EXPECT_GE(index, 0);
        get_object(index)->radius = 100;
        return index;
    }
    void TearDown() override
    {
        // Targeting outlives the fixture, so a test that stopped halfway with it on would change
        // the colours in the next one.
        set_highlight_targeting(false);
        free_highlight_textures();
        dispose_mesh_decals();
        world.reset();
        clock.reset();
    }
    // Follows the list from its first index through each decal's next until NONE. The pointers
    // lead into the decal array itself, so use them before the decals are built or freed again.
    static std::vector<const mesh_decal *> decals_in(i32 texture, i32 pass)
    {
        std::vector<const mesh_decal *> found;
        for (i16 i = get_highlight_decal_list(texture, pass)->first; i != NONE;) {
            const mesh_decal *d = static_cast<const mesh_decal *>(get_data_array_element(&mesh_decal_data_array, i));
            found.push_back(d);
            i = d->next;
        }
        return found;
    }
    static rgba color_of(const mesh_decal *d)
    {
        rgba c;
        std::memcpy(&c, &d->color, 4);
        return c;
    }
    // Restarts the animation and lets one tick pass: the pulse stands at 0.055,
    // so a pulsing decal's opacity byte is 0.055 x 255 + 128 = 142.
    void restart_with_pulse()
    {
        free_highlight_textures();
        load_highlight_textures();
        clock->game_time = 0;
        // A frame draws with the animation as it stands and then counts its tick. This one at time
        // 0 draws with pulse 0, and the next draws with pulse 0.055 and turn -0.3 degrees.
        build_highlight_decals(0);
        clock->game_time = 1;
    }
};

TEST_F(HighlightsTest, DecalColoursAndOpacityBytesFollowTheClassAndTheTarget)
{
    load(true);
    // One row gives the flags, targeting and model opacity to set, then the expected base colour,
    // the texture of the facing decal and its colour. The base decal has no texture column because
    // it is expected in texture 2 throughout.
    struct decal_case {
        const char *name;
        i16 *object;
        u32 object_flags;
        u32 definition_flags;  // added to the units' definition
        bool targeting;
        u8 model_opacity;
        rgba base;
        i32 facing_texture;
        rgba facing;
    };
    // Some opacities follow from others: 42 is a third of 128 rounded down, 64 is 128 x 128 / 255,
    // and 204 is 0.8 x 255. A target pulses to 142 without the object flag 0x10000, and that flag
    // leaves the plain object at 128. Definition flag 0x1000 moves the facing decal from texture 1
    // to 4, or from 0 to 3 on a target.
    const decal_case cases[] = {
        {"enemy", &enemy, 0, 0, false, 255, {255, 0, 0, 128}, 1, {255, 0, 0, 204}},
        {"own", &own, 0, 0, false, 255, {0, 255, 0, 128}, 1, {255, 255, 0, 128}},
        {"own, pulsing", &own, 0x10000, 0, false, 255, {0, 255, 0, 128}, 1, {255, 255, 0, 142}},
        {"own, feedback only", &own, 0x80000000u, 0, false, 255, {0, 255, 0, 42}, 1, {255, 255, 0, 42}},
        {"own, feedback of a kind kept whole", &own, 0xC0000000u, 0, false, 255, {0, 255, 0, 128}, 1,
            {255, 255, 0, 128}},
        {"own, half-faded model", &own, 0, 0, false, 128, {0, 255, 0, 64}, 1, {255, 255, 0, 64}},
        {"own, other decals", &own, 0, 0x1000, false, 255, {0, 255, 0, 128}, 4, {255, 255, 0, 128}},
        {"other object", &plain, 0, 0, false, 255, {0, 0, 255, 128}, 1, {0, 0, 255, 128}},
        {"other object, pulsing", &plain, 0x10000, 0, false, 255, {0, 0, 255, 128}, 1, {0, 0, 255, 128}},
        {"enemy as a target", &enemy, 0, 0x800, true, 255, {255, 0, 0, 128}, 0, {0, 255, 255, 142}},
        {"enemy as a target, other decals", &enemy, 0, 0x1800, true, 255, {255, 0, 0, 128}, 3, {0, 255, 255, 142}},
        {"enemy of a kind never targeted", &enemy, 0, 0, true, 255, {255, 0, 0, 128}, 1, {255, 0, 0, 204}},
        {"enemy, no target chosen", &enemy, 0, 0x800, false, 255, {255, 0, 0, 128}, 1, {255, 0, 0, 204}},
    };
    // Taken from the own unit but also used for the enemy rows, so both units must share one
    // definition.
    monster_definition *kind = get_monster_definition(get_monster(own_unit)->definition_index);
    const u32 kind_flags = kind->flags;
    for (const decal_case &c : cases) {
        SCOPED_TRACE(c.name);
        object_data *object = get_object(*c.object);
        // The row's flags are added with |=, so the old value has to be put back below or they
        // would pile up from row to row.
        const u32 saved_flags = object->flags;
        object->flags |= c.object_flags;
        kind->flags = kind_flags | c.definition_flags;
        set_highlight_targeting(c.targeting);
        if (object->flags2 & OBJECT_MODEL_BASED) get_skelmodel(object->model_instance)->opacity = c.model_opacity;

        restart_with_pulse();
        clear_highlights();
        add_highlight(*c.object);
        build_highlight_decals(0);
        // Goes through the whole range of decal textures, not just the two expected, so a decal
        // put in the wrong list fails as well.
        for (i32 t = 0; t < HIGHLIGHT_DECAL_TEXTURES; t++) {
            const std::vector<const mesh_decal *> decals = decals_in(t, 0);
            const size_t expected = (t == 2 || t == c.facing_texture) ? 1 : 0;
            ASSERT_EQ(decals.size(), expected) << "texture " << t;
            if (t == 2) EXPECT_EQ(color_of(decals[0]), c.base) << "base decal";
            else if (expected) EXPECT_EQ(color_of(decals[0]), c.facing) << "facing decal";
            EXPECT_TRUE(decals_in(t, 1).empty()) << "an object on the ground shows in pass 0 only";
        }
        object->flags = saved_flags;
        kind->flags = kind_flags;
        if (object->flags2 & OBJECT_MODEL_BASED) get_skelmodel(object->model_instance)->opacity = 255;
    }
    set_highlight_targeting(false);

    // The squares: the base turned by the animated turn (-0.3 degrees after a
    // tick), the facing one by the facing + 90 degrees; half sizes in cells.
    restart_with_pulse();
    clear_highlights();
    add_highlight(plain);
    build_highlight_decals(0);
    // With radius 100, r is 300 / 512 = 0.586 cells. The slope 1 / (2r) is then 0.853, and 0.839
    // for the base decal, which is 0.01 wider; the tolerance of 0.002 tells them apart.
    const f32 r = 100.0f * 3.0f / 512.0f, turn = -0.3f * 3.14159265f / 180.0f;
    const mesh_decal *base = decals_in(2, 0).at(0), *facing = decals_in(1, 0).at(0);
    EXPECT_NEAR(base->du_dx, std::cos(turn) / (2 * (r + 0.01f)), 2e-3f);
    // The expected value is about -0.0044, more than twice the tolerance, so a missing turn, a
    // turn the other way or a second tick would fail.
    EXPECT_NEAR(base->du_dy, std::sin(turn) / (2 * (r + 0.01f)), 2e-3f);
    EXPECT_NEAR(facing->du_dx, 0.0f, 2e-3f);
    EXPECT_NEAR(facing->du_dy, 1.0f / (2 * r), 2e-3f);

    // A floating object is left to pass 1, and stays above the media there.
    get_object(plain)->flags |= OBJECT_FLOATS;
    restart_with_pulse();
    clear_highlights();
    add_highlight(plain);
    build_highlight_decals(0);
    EXPECT_TRUE(decals_in(2, 0).empty());
    build_highlight_decals(1);
    ASSERT_EQ(decals_in(2, 1).size(), 1u);
    EXPECT_EQ(decals_in(2, 1)[0]->kind, MESH_DECAL_ABOVE_MEDIA);
}

// Drawn from straight above onto a black ground and read back: the own unit's
// highlight shows green with its facing's yellow, the enemy's red; the ground
// between them stays black.
TEST_F(HighlightsTest, HighlightedUnitsShowTheirClassColoursOnScreen)
{
    // The context has to exist before load, which loads the highlight textures.
    ASSERT_TRUE(make_gl_test_context());
    load(true);
    restart_with_pulse();
    clear_highlights();
    add_highlight(own);
    add_highlight(enemy);
    // 40 pixels a cell: cells 4-20 across, 2-14 up.
    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(4.0, 20.0, 2.0, 14.0, -100.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    opengl_reset_render_state();
    draw_highlights(&view, 0);
    glFinish();
    // Turns a world position into a pixel with the window's corner and scale: the own unit at cell
    // (8, 8) gives ((8 - 4) x 40, (8 - 2) x 40) = (160, 240). glReadPixels counts rows from the
    // bottom, as the projection does, so y isn't flipped.
    auto pixel_under = [](const object_data *object) {
        const i32 x = i32((f32(object->position.x) / 512.0f - 4.0f) * 40.0f);
        const i32 y = i32((f32(object->position.y) / 512.0f - 2.0f) * 40.0f);
        u8 rgba[4] = {0, 0, 0, 0};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return std::vector<i32>{rgba[0], rgba[1], rgba[2]};
    };
    const std::vector<i32> own_seen = pixel_under(get_object(own)), enemy_seen = pixel_under(get_object(enemy));
    EXPECT_GT(own_seen[1], 100) << "own: green";
    // Yellow brings as much red as green, so green can lead only if the base decal was drawn too.
    EXPECT_GT(own_seen[1], own_seen[0]) << "own: more green than the facing's yellow adds red";
    EXPECT_LE(own_seen[2], 2);
    EXPECT_GT(enemy_seen[0], 100) << "enemy: red";
    EXPECT_LE(enemy_seen[1], 2);
    EXPECT_LE(enemy_seen[2], 2);
    // Starts at 1 and not 0, so a read that wrote nothing fails the check for black. Pixel (320,
    // 420) is cell (12, 12.5), midway between the units across and well above them.
    u8 between[4] = {1, 1, 1, 1};
    glReadPixels(320, 420, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, between);
    EXPECT_EQ(between[0] + between[1] + between[2], 0) << "the ground away from the units";
    // Textures belong to the context, so they are freed while it still exists; TearDown comes too
    // late for that.
    free_highlight_textures();
    dispose_gl_test_context();
}

TEST_F(HighlightsTest, PulseTurnAndScrollAdvanceWithTheTicks)
{
    load(true);
    std::vector<bool> falling;
    for (u32 t = 0; t <= 30; t++) {
        clock->game_time = t;
        build_highlight_decals(0);
        build_highlight_decals(1);  // the second pass of a frame adds no time
        const highlight_animation a = get_highlight_animation();
        falling.push_back(a.falling);
        // The direction changes only after a limit has been passed, so the pulse may overshoot
        // either limit by up to one step of 0.055.
        EXPECT_GE(a.pulse, -0.2f - 0.055f - 1e-4f) << t;
        EXPECT_LE(a.pulse, 0.5f + 0.055f + 1e-4f) << t;
    }
    // Rising 0.055 a tick from 0 it passes 0.5 in the tenth tick's first pass
    // and turns in its second; it falls from 0.5 and passes -0.2 thirteen
    // ticks later.
    for (u32 t = 0; t <= 30; t++) EXPECT_EQ(falling[t], t >= 9 && t <= 21) << t;
    highlight_animation a = get_highlight_animation();
    EXPECT_EQ(a.last_drawn_time, 30);
    // Times 0 to 30 are 31 frames, and the one at time 0 counts a tick too.
    EXPECT_NEAR(a.turn, -0.3f * 31, 1e-3f);
    EXPECT_NEAR(a.ring_scroll, 0.005f * 31, 1e-5f);

    // Ten ticks in one frame, then a clock that went back: one tick.
    clock->game_time = 40;
    build_highlight_decals(0);
    EXPECT_NEAR(get_highlight_animation().turn, -0.3f * 41, 1e-3f);
    clock->game_time = 5;
    build_highlight_decals(0);
    EXPECT_NEAR(get_highlight_animation().turn, -0.3f * 42, 1e-3f);
}

TEST_F(HighlightsTest, RingBandsShowTheVitalityAndTheSecondMeter)
{
    load(true);
    object_data *unit = get_object(own);
    monster_data *monster = get_monster(own_unit);
    monster_definition *kind = get_monster_definition(monster->definition_index);
    // The height of a full band in cells: 280 / 512, about 0.547.
    const f32 full = (250.0f - -30.0f) / 512.0f;  // the arm block's extents
    struct ring_case {
        const char *name;
        i16 vitality;
        i16 energy;
        u16 maximum_energy;
        f32 h, m;
        // Ten segments in two bands make 20 quads a ring; the second ring is left out when the
        // definition's maximum energy is 0.
        i32 quads;
    };
    const ring_case cases[] = {
        {"full", 256, 100, 100, 1.0f, 1.0f, 40},
        {"half", 128, 50, 100, 0.5f, 0.5f, 40},
        {"none left", 0, 0, 100, 0.0f, 0.0f, 40},
        {"over the maximum", 300, 150, 100, 1.0f, 1.0f, 40},
        {"no second meter", 128, 50, 0, 0.5f, 0.0f, 20},
    };
    const u16 maximum_energy = kind->maximum_energy;
    highlight_ring_quad quads[40];
    for (const ring_case &c : cases) {
        SCOPED_TRACE(c.name);
        unit->vitality = c.vitality;
        monster->energy = c.energy;
        kind->maximum_energy = c.maximum_energy;
        ASSERT_EQ(build_highlight_ring(&view, own, quads, 40), c.quads);
        for (i32 q = 0; q < c.quads; q++) {
            const highlight_ring_quad &quad = quads[q];
            // In each ring of 20 the first ten quads form the band whose height follows the value,
            // and the other ten form the band that keeps its full height.
            const bool fraction_band = q % 20 < 10;
            EXPECT_EQ(quad.texture, fraction_band ? 5 : 6);
            EXPECT_EQ(quad.pass, q < 20 ? 1 : 2);
            // Corners 0 and 1 are the upper edge, 2 and 3 the lower. At half vitality the upper
            // edge of the first band stands 0.5 x 0.547 = 0.273 above the lower one.
            const f32 z0 = quad.corners[3][2];
            const f32 fraction = quad.pass == 1 ? c.h : c.m;
            EXPECT_NEAR(quad.corners[0][2] - z0, fraction_band ? full * fraction : full, 1e-5f) << "quad " << q;
            EXPECT_EQ(quad.corners[1][2], quad.corners[0][2]);
            EXPECT_EQ(quad.corners[2][2], z0);
            // This coordinate follows the second meter in the vitality ring as well: the last row
            // has h = 0.5 but m = 0, and 1.0 is expected.
            if (fraction_band) EXPECT_NEAR(quad.texture_coordinates[2][1], 1.0f - 0.5f * c.m, 1e-6f);
        }
        // At half vitality lost is 0.625, so red is 0.625, green 0.5, opacity 0.9125 and the other
        // band's blue -0.225. The values aren't clamped: with no vitality left red is 1.25.
        const f32 lost = 1.25f * (1.0f - c.h);
        EXPECT_NEAR(quads[0].color[0], lost, 1e-5f);
        EXPECT_NEAR(quads[0].color[1], c.h, 1e-5f);
        EXPECT_NEAR(quads[0].color[3], 0.5f * lost + 0.6f, 1e-5f);
        EXPECT_NEAR(quads[10].color[2], 0.4f - lost, 1e-5f);
        if (c.quads == 40) {
            const f32 meter[4] = {0.3f, 0.1f, 1.0f, 1.0f};
            for (i32 i = 0; i < 4; i++) EXPECT_FLOAT_EQ(quads[20].color[i], meter[i]);
        }
    }
    // The last row left the maximum at 0, which gives a single ring; the 40 quads asked for below
    // need the real value back.
    kind->maximum_energy = maximum_energy;

    // The ring: ten segments of a circle of radius trunc(512 R0) / 337 x 0.09 x 0.95
    // around the turned centre (R0 = 20 / 512, the block's).
    const f32 r = 20.0f / 337.0f * 0.09f * 0.95f;
    ASSERT_EQ(build_highlight_ring(&view, own, quads, 40), 40);
    f32 cx = 0, cy = 0;
    // The mean of ten points spread evenly round a circle is its centre, so the test needn't know
    // at which angle the ring starts.
    for (i32 q = 0; q < 10; q++) cx += quads[q].corners[0][0] / 10, cy += quads[q].corners[0][1] / 10;
    for (i32 q = 0; q < 10; q++)
        EXPECT_NEAR(std::hypot(quads[q].corners[0][0] - cx, quads[q].corners[0][1] - cy), r, 1e-4f);
    const f32 px = unit->position.x / 512.0f, py = unit->position.y / 512.0f, r0 = 20.0f / 512.0f;
    // Compares the distance from the unit, about 0.029 cells, and not the direction, so the result
    // doesn't depend on how the offset is turned.
    EXPECT_NEAR(std::hypot(cx - px, cy - py), std::hypot(0.65f * r0, 0.367f * r0), 1e-4f);

    // An object whose definition has no maximum vitality: h = 0, one ring,
    // the band from the object's own extents.
    object_data *object = get_object(flat);
    // A vitality of 50 against a maximum of 0 must count as empty, not as full or as a division by
    // zero.
    object->vitality = 50;
    object->lower_extent = 0;
    object->upper_extent = 512;
    ASSERT_EQ(build_highlight_ring(&view, flat, quads, 40), 20);
    EXPECT_NEAR(quads[0].corners[0][2] - quads[0].corners[3][2], 0.0f, 1e-6f);
    EXPECT_NEAR(quads[10].corners[0][2] - quads[10].corners[3][2], 1.0f, 1e-6f);
    EXPECT_NEAR(quads[0].color[0], 1.25f, 1e-6f);
}

TEST_F(HighlightsTest, AMapWithoutTheStackShowsNothing)
{
    load(false);
    clear_highlights();
    add_highlight(own);
    add_highlight(plain);
    build_highlight_decals(0);
    draw_highlights(&view, 0);
    draw_highlight_rings(&view);
    for (i32 t = 0; t < HIGHLIGHT_DECAL_TEXTURES; t++) EXPECT_TRUE(decals_in(t, 0).empty());
    highlight_ring_quad quads[40];
    EXPECT_EQ(build_highlight_ring(&view, own, quads, 40), 0);
    // The count also catches decals that were allocated but never linked into one of the lists
    // checked above.
    EXPECT_EQ(mesh_decal_data_array.count, 0);
}

TEST_F(HighlightsTest, TheListHoldsTwoThousandAndFortyEightObjects)
{
    load(true);
    // Floating objects have no decals in pass 0: the one after them shows
    // whether it was listed.
    get_object(flat)->flags |= OBJECT_FLOATS;
    // In the first round the plain object takes the last place; in the second the list is already
    // full, so it is dropped and the count stays at the maximum.
    for (i32 before : {MAXIMUM_HIGHLIGHTS - 1, MAXIMUM_HIGHLIGHTS}) {
        clear_highlights();
        // The same object is added again and again, and each time takes a place of its own: the
        // list doesn't merge duplicates.
        for (i32 i = 0; i < before; i++) add_highlight(flat);
        add_highlight(plain);
        EXPECT_EQ(get_highlight_count(), MAXIMUM_HIGHLIGHTS);
        build_highlight_decals(0);
        EXPECT_EQ(decals_in(2, 0).size(), before < MAXIMUM_HIGHLIGHTS ? 1u : 0u) << before << " before it";
        free_highlight_textures();
        load_highlight_textures();
    }
}

TEST_F(HighlightsTest, DecalsWithNoTextureToDrawWithLiveOneFrame)
{
    load(true);
    // Stack textures are not made yet on this build: the pass frees what it
    // built, so the decal array never fills, and says so once in the log.
    clear_highlights();
    add_highlight(own);
    add_highlight(plain);
    draw_highlights(&view, 0);
    // A second frame shows that decals don't add up from frame to frame and that the log line
    // isn't repeated.
    draw_highlights(&view, 0);
    draw_highlight_rings(&view);
    EXPECT_EQ(mesh_decal_data_array.count, 0);
    // Tries to make a texture from the same stack. Where that works there is no failure to log, so
    // the test ends before the log checks.
    opengl_texture *made = new_texture_from_stack(get_texture_stack('sest', false), 0, 0, 0, 4, false, true, true,
        true, false, 0);
    if (made) {
        delete_texture_from_stack(made);
        return;
    }
    const std::string log = world->log();
    const std::string said = "could not be made";
    const size_t first = log.find(said);
    EXPECT_NE(first, std::string::npos) << log;
    // Searching on from just after the first match finds a second message if there is one.
    EXPECT_EQ(log.find(said, first + 1), std::string::npos) << "said once";
}

}  // namespace

namespace {

TEST(HighlightContent, TheDemoCarriesTheHighlightAndShadowStacks)
{
    temporary_tag_folder folder("kest-demo-stacks");
    std::string error;
    ASSERT_TRUE(build_demo_kit(&folder, &error)) << error;
    struct stack_case {
        tag stack_tag;
        i32 stack, textures;
    };
    // Seven highlight textures in one stack; the shadow in the second stack.
    for (const stack_case &c : {stack_case{'sest', 0, HIGHLIGHT_TEXTURES}, stack_case{'shbl', 1, 1}}) {
        u32 size = 0;
        // The data is the caller's to release, hence the dispose_pointer at the end of each round.
        void *data = load_texture_stack_data(c.stack_tag, false, &size);
        ASSERT_NE(data, nullptr) << tag_to_string(c.stack_tag);
        texture_header header;
        for (i32 t = 0; t < c.textures; t++) {
            ASSERT_NE(find_stack_texture(data, size, c.stack, t, &header), nullptr) << t;
            EXPECT_EQ(header.channels, 4);
            EXPECT_EQ(header.width, 32);
        }
        // Asking for the texture just past the last one proves that the stack holds exactly the
        // expected number and not merely enough.
        EXPECT_EQ(find_stack_texture(data, size, c.stack, c.textures, &header), nullptr);
        dispose_pointer(data);
    }
}

}  // namespace
