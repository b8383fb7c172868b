// The plain sprite pool: types only for tags that exist, every one of the
// 65534 records handed out once, the grid flag inside the map only, and the
// sweeps of expendable sprites and of sprites in a block of cells.
#include "render/sprites.h"

#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "world/mesh.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class SpritesTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    i16 type = NONE;

    void SetUp() override
    {
        test_map map;
        map.packed_tags.push_back(make_kit_tag('spri', "puff", std::vector<u8>(64, 0), 'puff', 1));
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        initialize_sprites_for_new_map();
        type = get_sprite_index('puff');
        ASSERT_NE(type, NONE);
    }
    void TearDown() override { dispose_sprites(); }
};

TEST_F(SpritesTest, ThePoolHandsOutEachRecordOnce)
{
    EXPECT_EQ(get_sprite_index('none'), NONE);
    EXPECT_EQ(new_sprite(NONE, NONE), NONE);
    EXPECT_EQ(new_sprite(i16(type + 1), NONE), NONE);

    std::set<u16> seen;
    for (i32 i = 0; i < MAXIMUM_SPRITES; i++) {
        const i16 made = new_sprite(type, NONE);
        ASSERT_NE(made, NONE) << i;
        EXPECT_TRUE(seen.insert(u16(made)).second);
    }
    EXPECT_EQ(get_sprite_count(), MAXIMUM_SPRITES);
    EXPECT_EQ(new_sprite(type, NONE), NONE);
    // Indices above 32767 travel as negative i16s and still name their sprite.
    const i16 high = i16(u16(MAXIMUM_SPRITES - 1));
    ASSERT_NE(get_sprite(high), nullptr);
    delete_sprite(high);
    delete_sprite(high);  // twice: nothing more
    EXPECT_EQ(get_sprite_count(), MAXIMUM_SPRITES - 1);
    EXPECT_EQ(new_sprite(type, NONE), high);
    delete_sprite(NONE);
    EXPECT_EQ(get_sprite_count(), MAXIMUM_SPRITES);
}

TEST_F(SpritesTest, PlacingAndSweeping)
{
    const i32 edge = get_mesh_width() * 512;
    struct row {
        world_point3d at;
        u16 flags;
        bool placed;
    };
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
        place_sprite(made.back(), r.at, u16(r.flags | SPRITE_PLACED));
        const sprite *s = get_sprite(made.back());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->x, r.at.x);
        EXPECT_EQ((s->flags & SPRITE_PLACED) != 0, r.placed) << r.at.x;
    }
    delete_expendable_sprites();
    EXPECT_EQ(get_sprite(made[1]), nullptr);
    EXPECT_EQ(get_sprite(made[4]), nullptr);
    EXPECT_EQ(get_sprite_count(), 4);
    // Ground sprites of cells 0..1 × 0..1 go; the one at cell (2, 1) stays.
    delete_sprites_in_cells(0, 0, 2, 2, SPRITE_GROUND);
    EXPECT_NE(get_sprite(made[0]), nullptr);
    EXPECT_NE(get_sprite(made[2]), nullptr);
    EXPECT_NE(get_sprite(made[5]), nullptr);
    delete_sprites_in_cells(0, 0, 3, 2, SPRITE_GROUND);
    EXPECT_EQ(get_sprite(made[5]), nullptr);
    EXPECT_EQ(get_sprite_count(), 3);
}

}  // namespace
