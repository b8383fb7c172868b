// Sprites: the pool, loading 'spri' tags (and refusing damaged ones) and the
// animation of sequences.
#include "world/sprites.h"

#include "kit/data_kinds.h"
#include "support/sprite_fixture.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

namespace {

// Exercises sprites through their whole life: a tag name is turned into a type index, new_sprite
// turns that index and a sequence number into a pool record, and the record is read back through
// get_sprite. The base fixture supplies type, world and load, so this class adds nothing of its
// own. The pool is shared state, and the tests that compare get_sprite_count with fixed numbers
// need it empty when they start. Damage and animation are driven by tables, where one row is one
// tag or one sprite.
class SpritesTest : public sprite_world_test {};

TEST_F(SpritesTest, ThePoolHandsOutEachRecordOnce)
{
    EXPECT_EQ(get_sprite_index('none'), NONE);
    EXPECT_EQ(new_sprite(NONE, NONE), NONE);
    EXPECT_EQ(new_sprite(i16(type + 1), NONE), NONE);
    EXPECT_EQ(new_sprite(type, 1), NONE);  // it has one sequence

    // Collected as u16 because the indices come back as i16; insert reports false if an index is
    // handed out twice before any deletion.
    std::set<u16> seen;
    for (i32 i = 0; i < MAXIMUM_SPRITES; i++) {
        const i16 made = new_sprite(type, NONE);
        ASSERT_NE(made, NONE) << i;
        EXPECT_TRUE(seen.insert(u16(made)).second);
    }
    EXPECT_EQ(get_sprite_count(), MAXIMUM_SPRITES);
    // A full pool gives NONE and does not recycle a live sprite.
    EXPECT_EQ(new_sprite(type, NONE), NONE);
    // Indices above 32767 travel as negative i16s and still name their sprite.
    const i16 high = i16(u16(MAXIMUM_SPRITES - 1));
    ASSERT_NE(get_sprite(high), nullptr);
    delete_sprite(high);
    delete_sprite(high);  // twice: nothing more
    EXPECT_EQ(get_sprite_count(), MAXIMUM_SPRITES - 1);
    // The record just deleted is the only free one, so the new sprite must get exactly that index.
    EXPECT_EQ(new_sprite(type, NONE), high);
    delete_sprite(NONE);
    // Had deleting NONE touched a record, the count would now be one short.
    EXPECT_EQ(get_sprite_count(), MAXIMUM_SPRITES);
}

TEST_F(SpritesTest, PlacingAndSweeping)
{
    // The first x past the mesh at 512 units a cell: edge - 1 still lies in the last column, edge
    // is already outside.
    const i32 edge = get_mesh_width() * 512;
    struct row {
        world_point3d at;
        u16 flags;
        bool placed;
    };
    // By cell, 600 falls in column 1 (600 / 512), and {1100, 700} in column 2, row 1, which the
    // two sweeps below tell apart.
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
        // SPRITE_PLACED is passed for every row, so a row off the mesh passes only if place_sprite
        // clears the bit; the position is stored either way.
        place_sprite(made.back(), r.at, u16(r.flags | SPRITE_PLACED));
        const sprite *s = get_sprite(made.back());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->x, r.at.x);
        EXPECT_EQ((s->flags & SPRITE_PLACED) != 0, r.placed) << r.at.x;
    }
    delete_expendable_sprites();
    EXPECT_EQ(get_sprite(made[1]), nullptr);
    // This one lay off the mesh and was never placed, so the expendable sweep cannot go by the
    // cells alone.
    EXPECT_EQ(get_sprite(made[4]), nullptr);
    EXPECT_EQ(get_sprite_count(), 4);
    // Ground sprites of cells 0..1 × 0..1 go; the one at cell (2, 1) stays.
    delete_sprites_in_cells(0, 0, 2, 2, SPRITE_GROUND);
    EXPECT_NE(get_sprite(made[0]), nullptr);
    EXPECT_NE(get_sprite(made[2]), nullptr);
    EXPECT_NE(get_sprite(made[5]), nullptr);
    // The upper bounds are exclusive: a column bound of 2 missed the sprite in column 2, and 3
    // takes it in.
    delete_sprites_in_cells(0, 0, 3, 2, SPRITE_GROUND);
    EXPECT_EQ(get_sprite(made[5]), nullptr);
    // Left are the visible sprite, the ground sprite at the far edge and the unplaced one.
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
    // 28 + 256 + 80 + 108 = 472 bytes; the last term is nine 4-byte values for each of the three
    // steps.
    ASSERT_EQ(good.size(), ARRAYS + 4 * 9 * 3);
    struct damage {
        const char *what;
        u32 offset;     // of a big-endian u32 to overwrite, or the length to cut to
        u32 value;
        bool cut;
    };
    // Each row breaks one thing in an otherwise good tag. Three frame sources, for example, would
    // need 28 + 3 * 128 + 2 * 40 = 492 bytes of the 472 there are. At SEQUENCES + 40 the second
    // sequence's frame count goes from 1 to 2, which asks for 36 bytes more than the tag holds.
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
    for (std::size_t i = 0; i < std::size(cases); i++) {
        std::vector<u8> bad = good;
        if (cases[i].cut) {
            // Here offset is the new length: 27 is one byte short of the head, and the other cut
            // loses just the last byte of the arrays.
            bad.resize(cases[i].offset);
        } else {
            // Most significant byte first, as the tag stores it: 0x40000000 is written as 40 00 00
            // 00.
            for (i32 b = 0; b < 4; b++) bad[cases[i].offset + b] = u8(cases[i].value >> (24 - 8 * b));
        }
        // The names run from 'bada' upward, one per case, so that each damaged tag is looked up by
        // itself.
        names.push_back(make_tag('b', 'a', 'd', char('a' + i)));
        tags.push_back(make_kit_tag('spri', "damaged " + std::to_string(i), bad, names.back(), 1));
    }
    load(tags);
    // Taken before the first lookup, since the fixture may have types loaded already; only
    // differences from it are checked.
    const i32 before = get_sprite_type_count();
    const i16 good_type = get_sprite_index('good');
    ASSERT_NE(good_type, NONE);
    EXPECT_EQ(get_sprite_index('good'), good_type);
    EXPECT_EQ(get_sprite_type_count(), before + 1);
    EXPECT_EQ(get_sprite_sequence_count(good_type), 2);
    EXPECT_EQ(get_sprite_frame_count(good_type, 0), 2);
    for (std::size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(get_sprite_index(names[i]), NONE) << cases[i].what;
    // The refused tags must not leave a half-loaded type behind.
    EXPECT_EQ(get_sprite_type_count(), before + 1);
    EXPECT_NE(world->log().find("refused"), std::string::npos);
}

// ---- animation ----

TEST_F(SpritesTest, SequencesAnimateLoopAndRunOut)
{
    load({sprite_tag("cycle", 'cycl',
              "frame 'none' texture 0\nframe 'none' texture 1\nframe 'none' texture 2\n"
              "sequence weight 1\nstep 0 2\nstep 1 3\nstep 2 1\n"                        // 0: loops forever
              "sequence weight 1 lifetime 5 ticks\nstep 0 2\nstep 1 3\nstep 2 1\n"       // 1: 5 ticks
              "sequence weight 1 lifetime 2 loops\nstep 0 2\nstep 1 3\nstep 2 1\n"       // 2: two turns of 6
              "sequence weight 1 lifetime 3 ticks\nstep 0 4\n"                          // 3: one frame
              "sequence weight 1\nstep 0 0\nstep 1 0\n")});                             // 4: no time at all
    const i16 cycle = get_sprite_index('cycl');
    ASSERT_NE(cycle, NONE);
    struct animation_case {
        i16 variant;
        std::vector<i16> steps;  // ticks per call
        i16 frame;               // after the steps
        i32 ticks_left;
        i32 ran_out_at;          // the call that ran out, -1 none
        bool animated;           // flag 0x1 at the start
    };
    // With durations 2, 3 and 1, five ticks use up frames 0 and 1 and leave frame 2 with 1 tick;
    // 30003 ticks are 5000 turns and 3 over, so frame 1 with 2 left. A lifetime in ticks that runs
    // out leaves frame and ticks_left as they were before that call: {4, 1} stays at frame 1 with
    // 1 left. A lifetime in loops ends on the last frame with 0 left.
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
        // No caller has set a flag yet: new_sprite itself decides, and leaves it clear for a
        // single frame or for frames that take no time.
        EXPECT_EQ((get_sprite(s)->flags & SPRITE_VISIBLE) != 0, c.animated);
        i32 ran_out = -1;
        // Keeps the index of the first call that reports the end; later reports do not overwrite
        // it.
        for (std::size_t i = 0; i < c.steps.size(); i++)
            if (animate_sprite(s, c.steps[i]) && ran_out < 0) ran_out = i32(i);
        EXPECT_EQ(ran_out, c.ran_out_at);
        EXPECT_EQ(get_sprite(s)->frame, c.frame);
        EXPECT_EQ(get_sprite(s)->ticks_left, c.ticks_left);
        if (c.ran_out_at >= 0) {
            EXPECT_EQ(get_sprite(s)->flags & SPRITE_VISIBLE, 0);
        }
        delete_sprite(s);
    }
    // Frames of no time, animated all the same by a caller's flag, never hang.
    const i16 timeless = new_sprite(cycle, 4);
    // Sets the flag new_sprite left clear, so animate_sprite has to cope with a turn of zero
    // ticks, which no number of ticks can use up.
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
    // The draw is random, hence the repeats, but the result is fixed: weights 0 and 5 can only
    // give variant 1, and when all weights are 0 it falls back to variant 0.
    for (i32 i = 0; i < 50; i++) {
        const i16 a = new_sprite(weighted, NONE), b = new_sprite(unweighted, NONE);
        EXPECT_EQ(get_sprite(a)->variant, 1);
        EXPECT_EQ(get_sprite(b)->variant, 0);
        delete_sprite(a);
        delete_sprite(b);
    }
}

TEST_F(SpritesTest, DeletingAnOwnersList)
{
    const i16 owner = new_sprite(type, 0), a = new_sprite(type, 0), b = new_sprite(type, 0), other = new_sprite(type, 0);
    join_sprite_list(owner, a);
    join_sprite_list(owner, b);
    // With a gone, b must still be reachable from owner, or the next call would miss it.
    delete_sprite(a);  // leaves the list whole
    delete_sprite_list(owner);
    EXPECT_EQ(get_sprite(owner), nullptr);
    EXPECT_EQ(get_sprite(b), nullptr);
    ASSERT_NE(get_sprite(other), nullptr);
    // The owner goes along with its list; only the sprite that never joined is left.
    EXPECT_EQ(get_sprite_count(), 1);
}

}  // namespace
