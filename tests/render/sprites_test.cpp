// Sprites: the pool, loading 'spri' tags (and refusing damaged ones), the
// animation of sequences, the draw list, the atlas and the drawn quads.
#include "render/sprites.h"

#include "kit/data_kinds.h"
#include "render/frame.h"
#include "render/opengl_state.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

namespace {

// Compiles sprite text into the bytes of a 'spri' tag. A build error marks the test failed and
// prints the problem, but the function still returns whatever bytes it has, since ASSERT cannot be
// used in a function that returns a value.
std::vector<u8> sprite_data(const std::string &source)
{
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_sprite_text(source, &data, &problem)) << problem;
    return data;
}

// The subgroup is the key that get_sprite_index looks a type up by; the name is only a label. The
// "short" tag, for example, is found as 'shrt'.
kit_tag sprite_tag(const std::string &name, tag subgroup, const std::string &source)
{
    return make_kit_tag('spri', name, sprite_data(source), subgroup, 1);
}

// Starts from a tag whose data is the source text and has the build write its result into that
// same tag, so the caller gets one finished tag ready to be packed.
kit_tag stack_tag(const std::string &name, tag subgroup, const std::string &source)
{
    kit_tag made = make_kit_text_tag('txst', name, source, subgroup, 1);
    std::string problem;
    EXPECT_TRUE(kit_build_txst(made.data, ".", &made, &problem)) << problem;
    return made;
}

// Runs each test in a small world of its own with at least the plain 'puff' type loaded. That type
// has one sequence of one frame, so its sprites are not animated unless a caller's flag says so.
class SpritesTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    // Index of 'puff' in the current world. Each load looks it up again, so a copy kept from
    // before a second load must not be relied on.
    i16 type = NONE;

    // Replaces the world with one holding the given tags plus 'puff'. The ASSERTs leave only this
    // function when they fail; the calling test carries on.
    void load(std::vector<kit_tag> tags)
    {
        test_map map;
        map.packed_tags = std::move(tags);
        map.packed_tags.push_back(make_kit_tag('spri', "puff", plain_sprite_data(), 'puff', 1));
        // The old world goes before the new one is built; assigning straight away would have two
        // of them alive during the construction.
        world.reset();
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        initialize_sprites_for_new_map();
        type = get_sprite_index('puff');
        ASSERT_NE(type, NONE);
    }
    // A test that needs its own tags calls load again, which throws this first world away.
    void SetUp() override { load({}); }
    // The sprites are disposed of while the world still stands: the member world is destroyed only
    // after TearDown.
    void TearDown() override { dispose_sprites(); }
};

TEST_F(SpritesTest, ThePoolHandsOutEachRecordOnce)
{
    EXPECT_EQ(get_sprite_index('none'), NONE);
    EXPECT_EQ(new_sprite(NONE, NONE), NONE);
    // Only 'puff' is loaded here, so the next index names no type.
    EXPECT_EQ(new_sprite(i16(type + 1), NONE), NONE);
    EXPECT_EQ(new_sprite(type, 1), NONE);  // it has one sequence

    // Kept as u16 so that indices past 32767 compare as plain record numbers. A failed insert
    // means that a record was handed out twice.
    std::set<u16> seen;
    for (i32 i = 0; i < MAXIMUM_SPRITES; i++) {
        const i16 made = new_sprite(type, NONE);
        ASSERT_NE(made, NONE) << i;
        EXPECT_TRUE(seen.insert(u16(made)).second);
    }
    EXPECT_EQ(get_sprite_count(), MAXIMUM_SPRITES);
    // A full pool answers NONE and leaves the records in use alone.
    EXPECT_EQ(new_sprite(type, NONE), NONE);
    // Indices above 32767 travel as negative i16s and still name their sprite.
    const i16 high = i16(u16(MAXIMUM_SPRITES - 1));
    ASSERT_NE(get_sprite(high), nullptr);
    delete_sprite(high);
    // If a second delete freed the record again, the count would drop by two and the same record
    // could later be handed out twice.
    delete_sprite(high);  // twice: nothing more
    EXPECT_EQ(get_sprite_count(), MAXIMUM_SPRITES - 1);
    // Every other record is in use, so the one just freed is the only index that can come back.
    EXPECT_EQ(new_sprite(type, NONE), high);
    delete_sprite(NONE);
    EXPECT_EQ(get_sprite_count(), MAXIMUM_SPRITES);
}

TEST_F(SpritesTest, PlacingAndSweeping)
{
    // A cell is 512 world units wide, so this is the first x past the map: edge - 1 is in the last
    // column and edge itself is off the map.
    const i32 edge = get_mesh_width() * 512;
    struct row {
        world_point3d at;
        u16 flags;
        bool placed;
    };
    // The last row lies in cell (2, 1), as 1100 / 512 = 2 and 700 / 512 = 1. The row at edge and
    // the one at -1 sit just outside the map on either side.
    const row rows[] = {
        {{100, 100, 0}, SPRITE_VISIBLE, true},
        {{600, 100, 0}, SPRITE_EXPENDABLE, true},
        {{edge - 1, 100, 0}, SPRITE_GROUND, true},
        {{edge, 100, 0}, SPRITE_VISIBLE, false},
        {{-1, 100, 0}, SPRITE_EXPENDABLE, false},
        {{1100, 700, 0}, SPRITE_GROUND, true},
    };
    std::vector<i16> made;
    for (const row &r : rows) {
        made.push_back(new_sprite(type, NONE));
        // SPRITE_PLACED is passed in on purpose: place_sprite has to decide it from the position,
        // so it must come out clear for a point off the map even when the caller set it.
        place_sprite(made.back(), r.at, u16(r.flags | SPRITE_PLACED));
        const sprite *s = get_sprite(made.back());
        ASSERT_NE(s, nullptr);
        // The position is stored whether or not the sprite could be placed.
        EXPECT_EQ(s->x, r.at.x);
        EXPECT_EQ((s->flags & SPRITE_PLACED) != 0, r.placed) << r.at.x;
    }
    delete_expendable_sprites();
    EXPECT_EQ(get_sprite(made[1]), nullptr);
    // This one is off the map and so in no cell; the expendable sweep must reach it all the same.
    EXPECT_EQ(get_sprite(made[4]), nullptr);
    EXPECT_EQ(get_sprite_count(), 4);
    // Ground sprites of cells 0..1 × 0..1 go; the one at cell (2, 1) stays.
    delete_sprites_in_cells(0, 0, 2, 2, SPRITE_GROUND);
    // It stands in cell (0, 0), inside the swept area, and survives because it lacks
    // SPRITE_GROUND.
    EXPECT_NE(get_sprite(made[0]), nullptr);
    EXPECT_NE(get_sprite(made[2]), nullptr);
    EXPECT_NE(get_sprite(made[5]), nullptr);
    // The right and bottom bounds are exclusive: a right bound of 2 left column 2 alone, and 3
    // takes it in. The ground sprite in the last column is still outside.
    delete_sprites_in_cells(0, 0, 3, 2, SPRITE_GROUND);
    EXPECT_EQ(get_sprite(made[5]), nullptr);
    // Left are the sprite in cell (0, 0), the one in the last column and the unplaced one at edge.
    EXPECT_EQ(get_sprite_count(), 3);
}

// ---- loading ----

const char *const two_sequences =
    "frame 'none' texture 0\n"
    "frame 'none' texture 1\n"
    "sequence weight 0\n"
    "step 0 2\n"
    "step 1 3\n"
    "sequence weight 5 lifetime 4 ticks\n"
    "step 1 1\n";

// Byte offsets in the tag two_sequences makes.
constexpr u32 HEAD = 0, FRAMES = 28, SEQUENCES = 28 + 2 * 128, ARRAYS = SEQUENCES + 2 * 40;

TEST_F(SpritesTest, ATypeLoadsOnceAndDamagedTagsAreRefused)
{
    const std::vector<u8> good = sprite_data(two_sequences);
    // With the offsets above, ARRAYS is 28 + 2 * 128 + 2 * 40 = 364. The sequences have two steps
    // and one, three in all, and each step takes nine 4-byte values, so the tag is 364 + 108 = 472
    // bytes long.
    ASSERT_EQ(good.size(), ARRAYS + 4 * 9 * 3);
    // One way to spoil the good tag: either four bytes are overwritten, or the tag is cut to a
    // shorter length and value is ignored.
    struct damage {
        const char *what;
        u32 offset;     // of a big-endian u32 to overwrite, or the length to cut to
        u32 value;
        bool cut;
    };
    // Each case breaks one thing. The huge count is 0x40000000, which times 128 bytes wraps to 0
    // in 32 bits, so a bounds check done on such a product would let it through. In the arrays,
    // the first sequence's two frame numbers fill bytes 0 to 7 and its durations bytes 8 to 15, so
    // ARRAYS + 4 is the second step's frame and ARRAYS + 8 + 4 its duration.
    const damage cases[] = {
        {"no frame source", HEAD + 0, 0, false},
        {"frame sources past the end", HEAD + 0, 3, false},
        {"a huge frame source count", HEAD + 0, 0x40000000, false},
        {"no sequence", HEAD + 4, 0, false},
        {"a sequence count past the end", HEAD + 4, 0xFFFFFFFF, false},
        {"a sequence of no frame", SEQUENCES + 0, 0, false},
        {"a sequence's arrays past the end", SEQUENCES + 40, 2, false},
        {"a frame naming a missing frame source", ARRAYS + 4, 2, false},
        {"a negative duration", ARRAYS + 8 + 4, 0xFFFFFFFF, false},
        {"cut inside the arrays", ARRAYS + 4 * 9 * 3 - 1, 0, true},
        {"cut inside the head", 27, 0, true},
    };
    std::vector<kit_tag> tags = {make_kit_tag('spri', "good", good, 'good', 1)};
    std::vector<tag> names;
    // Every damaged tag gets its own subgroup, 'bada' to 'badk', so that each can be asked for and
    // refused by itself.
    for (std::size_t i = 0; i < std::size(cases); i++) {
        std::vector<u8> bad = good;
        if (cases[i].cut) {
            bad.resize(cases[i].offset);
        } else {
            // Writes the value with its highest byte first: 2 becomes 0, 0, 0, 2.
            for (i32 b = 0; b < 4; b++) bad[cases[i].offset + b] = u8(cases[i].value >> (24 - 8 * b));
        }
        names.push_back(make_tag('b', 'a', 'd', char('a' + i)));
        tags.push_back(make_kit_tag('spri', "damaged " + std::to_string(i), bad, names.back(), 1));
    }
    load(tags);
    // Taken before 'good' is asked for. Types are loaded on their first lookup, so the count rises
    // by one then and stays put on the second lookup.
    const i32 before = get_sprite_type_count();
    const i16 good_type = get_sprite_index('good');
    ASSERT_NE(good_type, NONE);
    EXPECT_EQ(get_sprite_index('good'), good_type);
    EXPECT_EQ(get_sprite_type_count(), before + 1);
    EXPECT_EQ(get_sprite_sequence_count(good_type), 2);
    EXPECT_EQ(get_sprite_frame_count(good_type, 0), 2);
    for (std::size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(get_sprite_index(names[i]), NONE) << cases[i].what;
    // A refused tag must leave no half-loaded type behind.
    EXPECT_EQ(get_sprite_type_count(), before + 1);
    EXPECT_NE(world->log().find("refused"), std::string::npos);
}

// ---- animation ----

TEST_F(SpritesTest, SequencesAnimateLoopAndRunOut)
{
    // The three-frame variants share the durations 2, 3 and 1, a turn of 6 ticks, so the cases
    // below differ only in how the lifetime ends them.
    load({sprite_tag("cycle", 'cycl',
              "frame 'none' texture 0\nframe 'none' texture 1\nframe 'none' texture 2\n"
              "sequence weight 1\nstep 0 2\nstep 1 3\nstep 2 1\n"                        // 0: loops forever
              "sequence weight 1 lifetime 5 ticks\nstep 0 2\nstep 1 3\nstep 2 1\n"       // 1: 5 ticks
              "sequence weight 1 lifetime 2 loops\nstep 0 2\nstep 1 3\nstep 2 1\n"       // 2: two turns of 6
              "sequence weight 1 lifetime 3 ticks\nstep 0 4\n"                          // 3: one frame
              "sequence weight 1\nstep 0 0\nstep 1 0\n")});                             // 4: no time at all
    const i16 cycle = get_sprite_index('cycl');
    ASSERT_NE(cycle, NONE);
    // A fresh sprite is advanced by each entry of steps in turn, and its state is then compared
    // with the remaining fields.
    struct animation_case {
        i16 variant;
        std::vector<i16> steps;  // ticks per call
        i16 frame;               // after the steps
        i32 ticks_left;
        i32 ran_out_at;          // the call that ran out, -1 none
        bool animated;           // flag 0x1 at the start
    };
    // Variant 0 after 30003 ticks has made 5000 whole turns and 3 ticks more: 2 spend frame 0 and
    // 1 goes into frame 1, which leaves 2 there. A lifetime in ticks ends before the frame moves:
    // with {4, 1} the second call reaches 5, yet the sprite stays at frame 1 with 1 tick left. A
    // lifetime in loops ends on the last frame with 0 ticks left, however far the step overshoots.
    const animation_case cases[] = {
        {0, {1}, 0, 1, -1, true},
        {0, {2}, 1, 3, -1, true},
        {0, {5}, 2, 1, -1, true},
        {0, {6}, 0, 2, -1, true},
        {0, {1, 1, 1, 1, 1, 1, 1}, 0, 1, -1, true},
        {0, {6 * 5000 + 3}, 1, 2, -1, true},  // whole turns at once
        {1, {4}, 1, 1, -1, true},
        {1, {4, 1}, 1, 1, 1, true},
        {1, {9}, 0, 2, 0, true},
        {2, {6}, 0, 2, -1, true},
        {2, {6, 5}, 2, 1, -1, true},
        {2, {6, 6}, 2, 0, 1, true},
        {2, {20000}, 2, 0, 0, true},
        {3, {1, 100}, 0, 4, -1, false},       // one frame: never animated
        {4, {1, 7}, 0, 0, -1, false},
    };
    for (const animation_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << c.variant << ", first step " << c.steps[0]);
        const i16 s = new_sprite(cycle, c.variant);
        ASSERT_NE(s, NONE);
        EXPECT_EQ((get_sprite(s)->flags & SPRITE_VISIBLE) != 0, c.animated);
        // Number of the first call that reported the end of the lifetime; later reports do not
        // overwrite it.
        i32 ran_out = -1;
        for (std::size_t i = 0; i < c.steps.size(); i++)
            if (animate_sprite(s, c.steps[i]) && ran_out < 0) ran_out = i32(i);
        EXPECT_EQ(ran_out, c.ran_out_at);
        EXPECT_EQ(get_sprite(s)->frame, c.frame);
        EXPECT_EQ(get_sprite(s)->ticks_left, c.ticks_left);
        // Running out also clears SPRITE_VISIBLE, the flag that marked the sprite as animated.
        if (c.ran_out_at >= 0) {
            EXPECT_EQ(get_sprite(s)->flags & SPRITE_VISIBLE, 0);
        }
        delete_sprite(s);
    }
    // Frames of no time, animated all the same by a caller's flag, never hang.
    const i16 timeless = new_sprite(cycle, 4);
    // Both durations of variant 4 are 0, so moving from frame to frame never uses up the ticks
    // given; a loop waiting for them to be spent would not end. The result 0 says that the
    // lifetime has not run out.
    place_sprite(timeless, {100, 100, 0}, SPRITE_VISIBLE);
    EXPECT_EQ(animate_sprite(timeless, 5), 0);
    EXPECT_EQ(animate_sprite(timeless, 32767), 0);
}

TEST_F(SpritesTest, VariantsAreDrawnByWeight)
{
    load({sprite_tag("weights", 'wght', two_sequences),
        sprite_tag("no weight", 'nowt', "frame 'none' texture 0\nsequence weight 0\nstep 0 1\nsequence weight 0\nstep 0 1\n")});
    const i16 weighted = get_sprite_index('wght'), unweighted = get_sprite_index('nowt');
    ASSERT_NE(weighted, NONE);
    ASSERT_NE(unweighted, NONE);
    // In 'wght' the weights are 0 and 5, so NONE must pick variant 1 every time; fifty draws make
    // a stray pick of variant 0 likely to show. In 'nowt' the weights add up to 0, which leaves
    // nothing to draw from, and the first variant is taken.
    for (i32 i = 0; i < 50; i++) {
        const i16 a = new_sprite(weighted, NONE), b = new_sprite(unweighted, NONE);
        EXPECT_EQ(get_sprite(a)->variant, 1);
        EXPECT_EQ(get_sprite(b)->variant, 0);
        // Both are freed in each round, so the draws do not fill the pool.
        delete_sprite(a);
        delete_sprite(b);
    }
}

TEST_F(SpritesTest, TheDrawListKeepsLiveSpritesAndFreesExpendableOnes)
{
    load({sprite_tag("short", 'shrt', "frame 'none' texture 0\nsequence weight 1 lifetime 3 ticks\nstep 0 1\nstep 0 1\n")});
    const i16 short_type = get_sprite_index('shrt');
    // The type 'shrt' has two steps, so its sprites count as animated and can be listed, and it
    // lives for 3 ticks.
    const i16 kept = new_sprite(short_type, 0), spent = new_sprite(short_type, 0), still = new_sprite(type, 0);
    place_sprite(spent, {100, 100, 0}, SPRITE_EXPENDABLE);
    EXPECT_EQ(add_sprite_to_draw_list(kept), 1);
    EXPECT_EQ(add_sprite_to_draw_list(kept), 0);   // listed once
    EXPECT_EQ(add_sprite_to_draw_list(spent), 1);
    EXPECT_EQ(add_sprite_to_draw_list(still), 0);  // one frame, not animated
    EXPECT_EQ(get_sprite_draw_list_count(), 2);
    // 2 of the 3 ticks are spent, so both sprites stay listed although the two-tick sequence has
    // already come round once.
    update_sprites(2);
    EXPECT_EQ(get_sprite_draw_list_count(), 2);
    // The third tick ends both lifetimes. Both leave the list, but only the expendable sprite
    // loses its record; the other stays with its owner, unlisted.
    update_sprites(1);
    EXPECT_EQ(get_sprite_draw_list_count(), 0);
    ASSERT_NE(get_sprite(kept), nullptr);
    EXPECT_EQ(get_sprite(kept)->draw_slot, NONE);
    EXPECT_EQ(get_sprite(spent), nullptr);
}

TEST_F(SpritesTest, DeletingAnOwnersList)
{
    // The sprite named other is never joined to the owner and shows that the deletion stops at the
    // list's end.
    const i16 owner = new_sprite(type, 0), a = new_sprite(type, 0), b = new_sprite(type, 0), other = new_sprite(type, 0);
    join_sprite_list(owner, a);
    join_sprite_list(owner, b);
    // With a gone from the list, b must still be reachable from the owner; otherwise it would
    // outlive the deletion below.
    delete_sprite(a);  // leaves the list whole
    delete_sprite_list(owner);
    EXPECT_EQ(get_sprite(owner), nullptr);
    EXPECT_EQ(get_sprite(b), nullptr);
    ASSERT_NE(get_sprite(other), nullptr);
    EXPECT_EQ(get_sprite_count(), 1);
}

// ---- on screen ----

// A world with textured sprites and an offscreen context; the projection is
// the identity, so that a sprite at (x, y, z) in world units shows at x / 512,
// y / 512 of the clip square.
class SpritesOnScreen : public gl_test_context {
protected:
    std::unique_ptr<test_world> world;
    render_view view = {};

    // Loads the given tags alone, without adding 'puff', and puts the view and the GL state back
    // to known values, so a test that loads twice loses any change it made to the view.
    void load(std::vector<kit_tag> tags)
    {
        test_map map;
        map.packed_tags = std::move(tags);
        world.reset();
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        initialize_sprites_for_new_map();
        // The view looks along z from z = -400 with x to the right and y up, so a larger z is
        // farther away.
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
        // A clip position shows at pixel (320 + 320 * x, 240 + 240 * y), counted from the bottom
        // left. Clip (0.5, 0.25) is therefore pixel (480, 300).
        glViewport(0, 0, 640, 480);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The order matters: the sprites go while world and context both exist, then the world, and
    // the context last.
    void TearDown() override
    {
        dispose_sprites();
        world.reset();
        gl_test_context::TearDown();
    }
    // Makes a sprite that must be accepted by the draw list, so its type needs at least two steps.
    // That is why the tags here repeat the same step: the sprite counts as animated while its
    // picture stays the same.
    i16 show(i16 sprite_type, world_point3d at)
    {
        const i16 s = new_sprite(sprite_type, 0);
        EXPECT_NE(s, NONE);
        place_sprite(s, at, SPRITE_VISIBLE);
        EXPECT_EQ(add_sprite_to_draw_list(s), 1);
        return s;
    }
    // Runs a whole sprite frame: preparing the view, gathering the sprites of its cells, then
    // drawing. It does not clear the screen, so a test that draws twice clears in between.
    void draw_frame()
    {
        prepare_sprite_frame(&view);
        collect_ground_sprites(view.cell_left, view.cell_top, view.cell_right, view.cell_bottom);
        draw_sprites();
    }
    std::array<u8, 4> pixel(i32 x, i32 y)
    {
        std::array<u8, 4> rgba{};
        // Waits for the drawing to finish before a single RGBA texel, four bytes, is read back.
        glFinish();
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
};

// Texture 0 is opaque red and texture 1 opaque green, so one pixel's channels tell which sprite is
// in front.
const char *const colour_stack = "texture 8 8 colour 255 0 0 255\ntexture 8 8 colour 0 255 0 255\n";

TEST_F(SpritesOnScreen, NearerSpritesCoverFartherOnesWhateverTheListOrder)
{
    load({stack_tag("colours", 'colr', colour_stack),
        sprite_tag("red", 'red ', "frame 'colr' texture 0\nsequence weight 1\nstep 0 1\nstep 0 1\n"),
        sprite_tag("green", 'gren', "frame 'colr' texture 1\nsequence weight 1\nstep 0 1\nstep 0 1\n")});
    const i16 red = get_sprite_index('red '), green = get_sprite_index('gren');
    ASSERT_NE(red, NONE);
    ASSERT_NE(green, NONE);
    // The green quad spans clip x -0.25..0.75, the red one 0..1; both cover
    // clip (0.5, 0.25), pixel (480, 300).
    const i16 near_green = show(green, {128, 128, 100});
    // Shown after the green one though it is farther away, so drawing in the order of listing
    // would put red on top.
    const i16 far_red = show(red, {256, 128, 300});
    draw_frame();
    std::array<u8, 4> seen = pixel(480, 300);
    EXPECT_GT(seen[1], 240);
    EXPECT_LT(seen[0], 16);
    EXPECT_GT(pixel(608, 300)[0], 240);  // clip x 0.9: red alone
    EXPECT_GT(pixel(288, 300)[1], 240);  // clip x -0.1: green alone
    EXPECT_EQ(pixel(100, 100)[0] + pixel(100, 100)[1], 0);

    // Without this, the first frame's colours and depths would still be there and could decide the
    // second result.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The two swap depths without being listed again, so only the distance can change which one
    // covers the other.
    place_sprite(near_green, {128, 128, 300}, 0);
    place_sprite(far_red, {256, 128, 100}, 0);
    draw_frame();
    seen = pixel(480, 300);
    EXPECT_GT(seen[0], 240);
    EXPECT_LT(seen[1], 16);
}

TEST_F(SpritesOnScreen, QuadsGoOutIn256QuadBatches)
{
    load({stack_tag("colours", 'colr', colour_stack),
        sprite_tag("red", 'red ', "frame 'colr' texture 0\nsequence weight 1\nstep 0 1\nstep 0 1\n")});
    const i16 red = get_sprite_index('red ');
    // One more than a batch holds. The last stands at x = 100 + 256 * 8 = 2148, in column 4, well
    // within the 32 columns in view.
    for (i32 i = 0; i < 257; i++) show(red, {100 + i * 8, 100, 0});
    // The result is dropped: taking the counts here keeps earlier drawing out of the total checked
    // below.
    opengl_take_frame_statistics();
    start_recording_gl_calls();
    draw_frame();
    stop_recording_gl_calls();
    std::vector<gl_call> draws;
    for (const gl_call &call : recorded_gl_calls())
        if (call.name == "glDrawArrays") draws.push_back(call);
    // 256 quads of four vertices make 1024, and the quad left over makes 4.
    const std::vector<gl_call> expected = {{"glDrawArrays", {GL_QUADS, 0, 1024}}, {"glDrawArrays", {GL_QUADS, 0, 4}}};
    EXPECT_EQ(draws, expected);
    // Each quad counts as two triangles, six elements for its four vertices: 1028 * 3 / 2 = 1542 =
    // 257 * 6.
    EXPECT_EQ(opengl_take_frame_statistics().elements, 1028u * 3 / 2);
    // Drawing empties the batch, so nothing carries over into the next frame.
    EXPECT_EQ(get_sprite_batch_count(), 0);

    // A one-frame sprite is never listed but is drawn where it stands; one
    // off the map, or in cells out of view, is not.
    load({stack_tag("colours", 'colr', colour_stack), sprite_tag("still", 'stil', "frame 'colr' texture 0\nsequence weight 1\nstep 0 1\n")});
    const i16 still = get_sprite_index('stil');
    // This type has a single step, so these sprites can reach the screen only through the cells
    // they stand in.
    const i16 standing = new_sprite(still, 0), off_map = new_sprite(still, 0), aside = new_sprite(still, 0);
    place_sprite(standing, {300, 300, 0}, 0);
    place_sprite(off_map, {-300, 300, 0}, 0);
    place_sprite(aside, {300, 20 * 512, 0}, 0);
    EXPECT_EQ(add_sprite_to_draw_list(standing), 0);
    // The bound is exclusive, so rows 0 to 9 are in view; standing is in row 0 and aside in row
    // 20.
    view.cell_bottom = 10;
    prepare_sprite_frame(&view);
    collect_ground_sprites(view.cell_left, view.cell_top, view.cell_right, view.cell_bottom);
    // Counted before any draw_sprites call, which would have emptied the batch.
    EXPECT_EQ(get_sprite_batch_count(), 1);
    EXPECT_NE(get_sprite(standing)->flags & SPRITE_IN_VIEW, 0);
    EXPECT_EQ(get_sprite(aside)->flags & SPRITE_IN_VIEW, 0);
}

TEST_F(SpritesOnScreen, TheAtlasFillsEvictsWrapsAndResets)
{
    std::string stack;
    // The red value, ten times the texture number, identifies a frame's texels in the atlas.
    for (i32 i = 0; i < 17; i++) stack += "texture 64 64 colour " + std::to_string(i * 10) + " 1 2 255\n";
    stack += "texture 256 16 colour 200 0 0 255\n";   // 17: two rows
    stack += "texture 256 224 colour 0 200 0 255\n";  // 18: 28 rows
    stack += "texture 256 24 colour 0 0 200 255\n";   // 19: three rows
    stack += "texture 264 8 colour 9 9 9 255\n";      // 20: wider than the atlas
    std::string sprites;
    for (i32 i = 0; i <= 20; i++) sprites += "frame 'atls' texture " + std::to_string(i) + "\n";
    // Sequence n shows frame n, which uses texture n, so a variant number below is also a texture
    // number.
    for (i32 i = 0; i <= 20; i++) sprites += "sequence weight 1\nstep " + std::to_string(i) + " 1\nstep " + std::to_string(i) + " 1\n";
    load({stack_tag("atlas", 'atls', stack), sprite_tag("tiles", 'tile', sprites)});
    const i16 tiles = get_sprite_index('tile');
    ASSERT_NE(tiles, NONE);
    // Farther sprites are drawn, and so placed, first.
    auto show_variant = [&](i16 variant, i32 z = 0) {
        const i16 s = new_sprite(tiles, variant);
        place_sprite(s, {256, 256, z}, SPRITE_VISIBLE);
        add_sprite_to_draw_list(s);
        return s;
    };
    // Deletes the sprites but leaves the atlas as it is, so that the next frame starts with the
    // earlier placements. The counter is wider than i16 because the indices run past 32767.
    auto clear_list = [&]() {
        for (i32 i = 0; i < MAXIMUM_SPRITES; i++)
            if (get_sprite(i16(u16(i)))) delete_sprite(i16(u16(i)));
    };

    // Sixteen 8 × 8-cell frames fill it, row by row.
    for (i16 v = 0; v < 16; v++) show_variant(v);
    draw_frame();
    // The atlas is 256 texels square, or 32 × 32 cells of 8 texels: 16 frames of 64 cells take all
    // 1024.
    EXPECT_EQ(count_sprite_atlas_cells(), 1024);
    const sprite_atlas_place sixth = get_sprite_atlas_place(tiles, 5);
    // Four frames fit side by side, so variant 5 is the second in the second row of frames: row 5
    // / 4 * 8 = 8 and column 5 % 4 * 8 = 8.
    EXPECT_TRUE(sixth.resident);
    EXPECT_EQ(sixth.row, 8);
    EXPECT_EQ(sixth.column, 8);
    // Its texels were copied to its place.
    EXPECT_EQ(get_sprite_atlas_pixels()[(64 * 256 + 64) * 4], 50);

    // Next frame, a seventeenth evicts the first placement not drawn this frame.
    clear_list();
    // Drawn again in this frame, variant 1 must keep its place, while variant 0 is not drawn and
    // gives up its own at row 0, column 0.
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
    // 17 quads are far below the 256 of a batch, so the second call can only come from the atlas
    // starting again.
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(get_sprite_atlas_resets(), 1);
    EXPECT_TRUE(get_sprite_atlas_place(tiles, 16).resident);

    // Rows wrap: with rows 0-1 and 2-29 taken and the tall one drawn again,
    // three rows fit only at row 30 over the edge, evicting the two-row frame.
    clear_list();
    // Empties the atlas as well, so the rows can be laid out from the top. The type must load
    // again under the same index, because show_variant goes on using tiles.
    initialize_sprites_for_new_map();
    ASSERT_EQ(get_sprite_index('tile'), tiles);
    // At z 100 it is farther than the next one, so it is placed first and takes rows 0 and 1; the
    // 28-row frame then starts at row 2.
    show_variant(17, 100);
    show_variant(18);
    draw_frame();
    EXPECT_EQ(get_sprite_atlas_place(tiles, 18).row, 2);
    clear_list();
    // Being drawn first marks the tall frame as used in this frame, so it cannot be evicted to
    // make room for the three rows.
    show_variant(18, 100);
    show_variant(19);
    draw_frame();
    const sprite_atlas_place wrapped = get_sprite_atlas_place(tiles, 19);
    EXPECT_TRUE(wrapped.resident);
    EXPECT_EQ(wrapped.row, 30);
    EXPECT_FALSE(get_sprite_atlas_place(tiles, 17).resident);
    // 28 rows and 3 rows of 32 cells each are taken; row 1, freed with the two-row frame, stays
    // empty.
    EXPECT_EQ(count_sprite_atlas_cells(), 31 * 32);
    EXPECT_EQ(get_sprite_atlas_pixels()[(0 * 256 + 10) * 4 + 2], 200);    // row 0: the wrapped frame's blue
    EXPECT_EQ(get_sprite_atlas_pixels()[(250 * 256 + 10) * 4 + 2], 200);  // its first rows

    // A frame wider than the atlas is skipped, once logged, without a reset.
    clear_list();
    const i32 resets = get_sprite_atlas_resets();
    // 264 texels need 33 cells, one more than a row has, so no eviction or reset could make room.
    // Two sprites over two frames give four attempts, which must leave a single line in the log.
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
