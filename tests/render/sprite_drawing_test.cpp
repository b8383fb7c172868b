// The sprites' drawing: the list of animated sprites, the atlas and the drawn quads.
#include "render/sprite_drawing.h"
#include "world/sprites.h"

#include "core/simulation_hooks.h"
#include "kit/data_kinds.h"
#include "render/frame.h"
#include "render/opengl_state.h"
#include "support/gl_test_context.h"
#include "support/sprite_fixture.h"
#include "support/tag_folder.h"
#include "support/texture_stack_fixture.h"
#include "support/world_fixture.h"
#include "world/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <set>

#include <unistd.h>

namespace {

class SpritesTest : public sprite_world_test {};

TEST_F(SpritesTest, TheDrawListKeepsLiveSpritesAndFreesExpendableOnes)
{
    load({sprite_tag("short", 'shrt', "frame 'none' texture 0\nsequence weight 1 lifetime 3 ticks\nstep 0 1\nstep 0 1\n")});
    const i16 short_type = get_sprite_index('shrt');
    const i16 kept = new_sprite(short_type, 0), spent = new_sprite(short_type, 0), still = new_sprite(type, 0);
    place_sprite(spent, {100, 100, 0}, SPRITE_EXPENDABLE);
    EXPECT_EQ(add_sprite_to_draw_list(kept), 1);
    EXPECT_EQ(add_sprite_to_draw_list(kept), 0);   // listed once
    EXPECT_EQ(add_sprite_to_draw_list(spent), 1);
    EXPECT_EQ(add_sprite_to_draw_list(still), 0);  // one frame, not animated
    EXPECT_EQ(get_sprite_draw_list_count(), 2);
    update_sprites(2);
    EXPECT_EQ(get_sprite_draw_list_count(), 2);
    update_sprites(1);
    EXPECT_EQ(get_sprite_draw_list_count(), 0);
    ASSERT_NE(get_sprite(kept), nullptr);
    EXPECT_EQ(get_sprite(kept)->draw_slot, NONE);
    EXPECT_EQ(get_sprite(spent), nullptr);
}

// A listed sprite freed through the world leaves the list, whether the
// drawing heard of it then (the hook filled) or not (freed while the world's
// hooks were elsewhere): the next update drops the stale entry instead of
// turning on it for ever. A new sprite in the freed slot, listed before that
// update, is listed and animated once, not once more for the stale entry.
TEST_F(SpritesTest, ASpriteFreedThroughTheWorldLeavesTheDrawList)
{
    struct freeing {
        const char *name;
        bool drawing_told;
        bool slot_reused_before_the_update;
    };
    const freeing cases[] = {
        {"the drawing told", true, false},
        {"freed behind the drawing's back", false, false},
        {"freed behind its back, the slot listed again", false, true},
    };
    const simulation_hooks game_hooks = get_simulation_hooks();
    for (const freeing &c : cases) {
        SCOPED_TRACE(c.name);
        load({sprite_tag("loop", 'loop', "frame 'none' texture 0\nsequence weight 1\nstep 0 4\nstep 0 4\n")});
        const i16 looping = get_sprite_index('loop');
        ASSERT_NE(looping, NONE);
        const i16 first = new_sprite(looping, 0), freed = new_sprite(looping, 0), last = new_sprite(looping, 0);
        for (i16 s : {first, freed, last}) ASSERT_EQ(add_sprite_to_draw_list(s), 1);

        simulation_hooks hooks = game_hooks;
        if (!c.drawing_told) hooks.sprite_freed = nullptr;
        set_simulation_hooks(hooks);
        delete_sprite(freed);
        set_simulation_hooks(game_hooks);
        ASSERT_EQ(get_sprite(freed), nullptr);
        EXPECT_EQ(get_sprite_draw_list_count(), c.drawing_told ? 2 : 3);

        std::vector<i16> listed = {first, last};
        if (c.slot_reused_before_the_update) {
            const i16 reused = new_sprite(looping, 0);
            ASSERT_EQ(reused, freed);
            EXPECT_EQ(add_sprite_to_draw_list(reused), 1);
            listed.push_back(reused);
        }

        // A list that never lets go of the entry would hang the update: a
        // child runs it first, ended by an alarm far beyond any machine's pace.
        const i32 expected = i32(listed.size());
        ASSERT_EXIT(
            {
                alarm(60);
                update_sprites(1);
                std::_Exit(get_sprite_draw_list_count() == expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        update_sprites(1);
        ASSERT_EQ(get_sprite_draw_list_count(), expected);
        std::set<i16> slots, wanted;
        for (i16 s : listed) {
            ASSERT_NE(get_sprite(s), nullptr);
            slots.insert(get_sprite(s)->draw_slot);
            wanted.insert(i16(wanted.size()));
            EXPECT_EQ(get_sprite(s)->ticks_left, 3) << "sprite " << s;
        }
        EXPECT_EQ(slots, wanted);

        // The freed slot's next sprite is a new one, listed once like any other.
        if (!c.slot_reused_before_the_update) {
            const i16 reused = new_sprite(looping, 0);
            EXPECT_EQ(reused, freed);
            EXPECT_EQ(add_sprite_to_draw_list(reused), 1);
            EXPECT_EQ(add_sprite_to_draw_list(reused), 0);
            EXPECT_EQ(get_sprite_draw_list_count(), 3);
            update_sprites(1);
            EXPECT_EQ(get_sprite_draw_list_count(), 3);
        }
    }
}

// ---- on screen ----

// A world with textured sprites and an offscreen context; the projection is
// the identity, so that a sprite at (x, y, z) in world units shows at x / 512,
// y / 512 of the clip square.
class SpritesOnScreen : public gl_test_context {
protected:
    std::unique_ptr<test_world> world;
    render_view view = {};

    void load(std::vector<kit_tag> tags)
    {
        test_map map;
        map.packed_tags = std::move(tags);
        world.reset();
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        initialize_sprites_for_new_map();
        view.camera = {0, 0, -400};
        view.right = {16384, 0, 0};
        view.up = {0, 16384, 0};
        view.forward = {0, 0, 16384};
        view.cell_left = view.cell_top = 0;
        view.cell_right = view.cell_bottom = 32;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glViewport(0, 0, 640, 480);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void TearDown() override
    {
        dispose_sprites();
        world.reset();
        gl_test_context::TearDown();
    }
    i16 show(i16 sprite_type, world_point3d at)
    {
        const i16 s = new_sprite(sprite_type, 0);
        EXPECT_NE(s, NONE);
        place_sprite(s, at, SPRITE_VISIBLE);
        EXPECT_EQ(add_sprite_to_draw_list(s), 1);
        return s;
    }
    void draw_frame()
    {
        prepare_sprite_frame(&view);
        collect_ground_sprites(view.cell_left, view.cell_top, view.cell_right, view.cell_bottom);
        draw_sprites();
    }
    std::array<u8, 4> pixel(i32 x, i32 y)
    {
        std::array<u8, 4> rgba{};
        glFinish();
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
};

const char *const colour_stack = "texture 8 8 colour 255 0 0 255\ntexture 8 8 colour 0 255 0 255\n";

TEST_F(SpritesOnScreen, NearerSpritesCoverFartherOnesWhateverTheListOrder)
{
    load({texture_stack_tag("colours", 'colr', colour_stack),
        sprite_tag("red", 'red ', "frame 'colr' texture 0\nsequence weight 1\nstep 0 1\nstep 0 1\n"),
        sprite_tag("green", 'gren', "frame 'colr' texture 1\nsequence weight 1\nstep 0 1\nstep 0 1\n")});
    const i16 red = get_sprite_index('red '), green = get_sprite_index('gren');
    ASSERT_NE(red, NONE);
    ASSERT_NE(green, NONE);
    // The green quad spans clip x -0.25..0.75, the red one 0..1; both cover
    // clip (0.5, 0.25), pixel (480, 300).
    const i16 near_green = show(green, {128, 128, 100});
    const i16 far_red = show(red, {256, 128, 300});
    draw_frame();
    std::array<u8, 4> seen = pixel(480, 300);
    EXPECT_GT(seen[1], 240);
    EXPECT_LT(seen[0], 16);
    EXPECT_GT(pixel(608, 300)[0], 240);  // clip x 0.9: red alone
    EXPECT_GT(pixel(288, 300)[1], 240);  // clip x -0.1: green alone
    EXPECT_EQ(pixel(100, 100)[0] + pixel(100, 100)[1], 0);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    place_sprite(near_green, {128, 128, 300}, 0);
    place_sprite(far_red, {256, 128, 100}, 0);
    draw_frame();
    seen = pixel(480, 300);
    EXPECT_GT(seen[0], 240);
    EXPECT_LT(seen[1], 16);
}

TEST_F(SpritesOnScreen, QuadsGoOutIn256QuadBatches)
{
    load({texture_stack_tag("colours", 'colr', colour_stack),
        sprite_tag("red", 'red ', "frame 'colr' texture 0\nsequence weight 1\nstep 0 1\nstep 0 1\n")});
    const i16 red = get_sprite_index('red ');
    for (i32 i = 0; i < 257; i++) show(red, {100 + i * 8, 100, 0});
    opengl_take_frame_statistics();
    start_recording_gl_calls();
    draw_frame();
    stop_recording_gl_calls();
    std::vector<gl_call> draws;
    for (const gl_call &call : recorded_gl_calls())
        if (call.name == "glDrawArrays") draws.push_back(call);
    const std::vector<gl_call> expected = {{"glDrawArrays", {GL_QUADS, 0, 1024}}, {"glDrawArrays", {GL_QUADS, 0, 4}}};
    EXPECT_EQ(draws, expected);
    EXPECT_EQ(opengl_take_frame_statistics().elements, 1028u * 3 / 2);
    EXPECT_EQ(get_sprite_batch_count(), 0);

    // A one-frame sprite is never listed but is drawn where it stands; one
    // off the map, or in cells out of view, is not.
    load({texture_stack_tag("colours", 'colr', colour_stack), sprite_tag("still", 'stil', "frame 'colr' texture 0\nsequence weight 1\nstep 0 1\n")});
    const i16 still = get_sprite_index('stil');
    const i16 standing = new_sprite(still, 0), off_map = new_sprite(still, 0), aside = new_sprite(still, 0);
    place_sprite(standing, {300, 300, 0}, 0);
    place_sprite(off_map, {-300, 300, 0}, 0);
    place_sprite(aside, {300, 20 * 512, 0}, 0);
    EXPECT_EQ(add_sprite_to_draw_list(standing), 0);
    view.cell_bottom = 10;
    prepare_sprite_frame(&view);
    collect_ground_sprites(view.cell_left, view.cell_top, view.cell_right, view.cell_bottom);
    EXPECT_EQ(get_sprite_batch_count(), 1);
    EXPECT_NE(get_sprite(standing)->flags & SPRITE_IN_VIEW, 0);
    EXPECT_EQ(get_sprite(aside)->flags & SPRITE_IN_VIEW, 0);
}

TEST_F(SpritesOnScreen, TheAtlasFillsEvictsWrapsAndResets)
{
    std::string stack;
    for (i32 i = 0; i < 17; i++) stack += "texture 64 64 colour " + std::to_string(i * 10) + " 1 2 255\n";
    stack += "texture 256 16 colour 200 0 0 255\n";   // 17: two rows
    stack += "texture 256 224 colour 0 200 0 255\n";  // 18: 28 rows
    stack += "texture 256 24 colour 0 0 200 255\n";   // 19: three rows
    stack += "texture 264 8 colour 9 9 9 255\n";      // 20: wider than the atlas
    std::string sprites;
    for (i32 i = 0; i <= 20; i++) sprites += "frame 'atls' texture " + std::to_string(i) + "\n";
    for (i32 i = 0; i <= 20; i++) sprites += "sequence weight 1\nstep " + std::to_string(i) + " 1\nstep " + std::to_string(i) + " 1\n";
    load({texture_stack_tag("atlas", 'atls', stack), sprite_tag("tiles", 'tile', sprites)});
    const i16 tiles = get_sprite_index('tile');
    ASSERT_NE(tiles, NONE);
    // Farther sprites are drawn, and so placed, first.
    auto show_variant = [&](i16 variant, i32 z = 0) {
        const i16 s = new_sprite(tiles, variant);
        place_sprite(s, {256, 256, z}, SPRITE_VISIBLE);
        add_sprite_to_draw_list(s);
        return s;
    };
    auto clear_list = [&]() {
        for (i32 i = 0; i < MAXIMUM_SPRITES; i++)
            if (get_sprite(i16(u16(i)))) delete_sprite(i16(u16(i)));
    };

    // Sixteen 8 × 8-cell frames fill it, row by row.
    for (i16 v = 0; v < 16; v++) show_variant(v);
    draw_frame();
    EXPECT_EQ(count_sprite_atlas_cells(), 1024);
    const sprite_atlas_place sixth = get_sprite_atlas_place(tiles, 5);
    EXPECT_TRUE(sixth.resident);
    EXPECT_EQ(sixth.row, 8);
    EXPECT_EQ(sixth.column, 8);
    // Its texels were copied to its place.
    EXPECT_EQ(get_sprite_atlas_pixels()[(64 * 256 + 64) * 4], 50);

    // Next frame, a seventeenth evicts the first placement not drawn this frame.
    clear_list();
    show_variant(1);
    show_variant(16);
    draw_frame();
    EXPECT_FALSE(get_sprite_atlas_place(tiles, 0).resident);
    EXPECT_TRUE(get_sprite_atlas_place(tiles, 1).resident);
    const sprite_atlas_place seventeenth = get_sprite_atlas_place(tiles, 16);
    EXPECT_TRUE(seventeenth.resident);
    EXPECT_EQ(seventeenth.row, 0);
    EXPECT_EQ(seventeenth.column, 0);
    EXPECT_EQ(get_sprite_atlas_resets(), 0);

    // In one frame, more than fits: the batch so far is drawn and the atlas starts again.
    clear_list();
    for (i16 v = 0; v < 17; v++) show_variant(v);
    start_recording_gl_calls();
    draw_frame();
    stop_recording_gl_calls();
    i32 draws = 0;
    for (const gl_call &call : recorded_gl_calls()) draws += call.name == "glDrawArrays";
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(get_sprite_atlas_resets(), 1);
    EXPECT_TRUE(get_sprite_atlas_place(tiles, 16).resident);

    // Rows wrap: with rows 0-1 and 2-29 taken and the tall one drawn again,
    // three rows fit only at row 30 over the edge, evicting the two-row frame.
    clear_list();
    initialize_sprites_for_new_map();
    ASSERT_EQ(get_sprite_index('tile'), tiles);
    show_variant(17, 100);
    show_variant(18);
    draw_frame();
    EXPECT_EQ(get_sprite_atlas_place(tiles, 18).row, 2);
    clear_list();
    show_variant(18, 100);
    show_variant(19);
    draw_frame();
    const sprite_atlas_place wrapped = get_sprite_atlas_place(tiles, 19);
    EXPECT_TRUE(wrapped.resident);
    EXPECT_EQ(wrapped.row, 30);
    EXPECT_FALSE(get_sprite_atlas_place(tiles, 17).resident);
    EXPECT_EQ(count_sprite_atlas_cells(), 31 * 32);
    EXPECT_EQ(get_sprite_atlas_pixels()[(0 * 256 + 10) * 4 + 2], 200);    // row 0: the wrapped frame's blue
    EXPECT_EQ(get_sprite_atlas_pixels()[(250 * 256 + 10) * 4 + 2], 200);  // its first rows

    // A frame wider than the atlas is skipped, once logged, without a reset.
    clear_list();
    const i32 resets = get_sprite_atlas_resets();
    show_variant(20);
    show_variant(20);
    draw_frame();
    draw_frame();
    EXPECT_FALSE(get_sprite_atlas_place(tiles, 20).resident);
    EXPECT_EQ(get_sprite_atlas_resets(), resets);
    const std::string log = world->log();
    const std::size_t first = log.find("does not fit the atlas");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("does not fit the atlas", first + 1), std::string::npos);
}

}  // namespace
