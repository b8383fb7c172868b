#include <gtest/gtest.h>

#include "support/world_fixture.h"
#include "world/mesh_stains.h"

#include <cstring>
#include <memory>

namespace {

class MeshStainsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;

    void SetUp() override
    {
        test_map map;
        map.width_blocks = map.height_blocks = 4;  // 8 × 8 subsections: 64 × 64 stain blocks
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
    }
    void TearDown() override { world.reset(); }

    // A world point that lies in stain texel (tx, ty).
    static world_point3d texel_point(i32 tx, i32 ty) { return {tx * 8192 / 126, ty * 8192 / 126, 0}; }
    static stain_texel texel_at(i32 tx, i32 ty)
    {
        const world_point3d point = texel_point(tx, ty);
        i32 bx, by, t;
        EXPECT_TRUE(get_stain_texel(&point, &bx, &by, &t));
        EXPECT_EQ(bx, tx >> 4);
        EXPECT_EQ(t, (ty & 15) * 16 + (tx & 15));
        stain_block *block = get_stain_block(bx, by, false);
        return block ? block->texels[t] : stain_texel{};
    }
};

TEST_F(MeshStainsTest, TableSize)
{
    EXPECT_EQ(get_stain_table_width(), 64);
    EXPECT_EQ(get_stain_table_height(), 64);
}

// Strength 255 on an empty texel gives amount 65025; a second stain mixes.
TEST_F(MeshStainsTest, Adding)
{
    const world_point3d point = texel_point(5, 7);
    add_mesh_stain(&point, 200, 100, 0, 255);
    stain_texel texel = texel_at(5, 7);
    EXPECT_EQ(texel.amount, 65025);
    EXPECT_EQ(texel.red, 200 * 255);
    EXPECT_EQ(texel.green, 100 * 255);
    EXPECT_EQ(texel.blue, 0);
    add_mesh_stain(&point, 0, 0, 100, 128);
    texel = texel_at(5, 7);
    EXPECT_EQ(texel.red, (200 * 255 * 128) >> 8);
    EXPECT_EQ(texel.blue, 100 * 128);
    EXPECT_EQ(texel.amount, 255 * 128 + ((65025 * 128) >> 8));
    const stain_block *block = get_stain_block(0, 0, false);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->flags & (STAIN_BLOCK_CHANGED | STAIN_BLOCK_HAS_STAIN), STAIN_BLOCK_CHANGED | STAIN_BLOCK_HAS_STAIN);
    EXPECT_EQ(block->flags & STAIN_BLOCK_PHASES, 0x4u);  // block (0, 0)'s phase bit
    EXPECT_EQ(texel_at(6, 7).amount, 0);
}

// Points off the grid change nothing; blocks outside the table or without
// stain are not handed out unless created.
TEST_F(MeshStainsTest, Edges)
{
    for (world_point3d point : {world_point3d{-1, 100, 0}, world_point3d{100, -600, 0},
             world_point3d{64 * 16 * 8192 / 126 + 100, 0, 0}, world_point3d{0, 1 << 30, 0}}) {
        i32 bx, by, t;
        EXPECT_FALSE(get_stain_texel(&point, &bx, &by, &t)) << point.x << "," << point.y;
        add_mesh_stain(&point, 255, 0, 0, 255);
        u8 tint[4] = {1, 2, 3, 200};
        exchange_mesh_stain(&point, tint);
        EXPECT_EQ(tint[3], 200);
    }
    EXPECT_EQ(get_stain_block(-1, 0, true), nullptr);
    EXPECT_EQ(get_stain_block(64, 0, true), nullptr);
    EXPECT_EQ(get_stain_block(0, 64, true), nullptr);
    EXPECT_EQ(get_stain_block(3, 3, false), nullptr);
    EXPECT_NE(get_stain_block(3, 3, true), nullptr);
    // The last texel of the grid takes stain.
    const world_point3d last = texel_point(1023, 1023);
    add_mesh_stain(&last, 9, 9, 9, 255);
    EXPECT_EQ(texel_at(1023, 1023).amount, 65025);
}

// (tint before, texel before) → (tint after, texel after).
TEST_F(MeshStainsTest, Exchanging)
{
    const world_point3d stained = texel_point(40, 40), clean = texel_point(80, 80);
    add_mesh_stain(&stained, 200, 0, 0, 255);

    // A dry foot (alpha below 16) takes the stain's colour and stays dry of it.
    u8 tint[4] = {0, 0, 0, 0};
    exchange_mesh_stain(&stained, tint);
    EXPECT_EQ(tint[0], 200);
    EXPECT_EQ(tint[1], 0);
    EXPECT_EQ(tint[3], 65025 >> 8);
    EXPECT_EQ(texel_at(40, 40).amount, 65025);

    // A wet foot on a full stain: both mix; the foot keeps little of its own
    // colour and its alpha stops at 255.
    u8 wet[4] = {255, 255, 255, 255};
    exchange_mesh_stain(&stained, wet);
    const stain_texel mixed = texel_at(40, 40);
    EXPECT_EQ(mixed.red, 127 * 255 + ((200 * 255 * 129) >> 8));
    EXPECT_EQ(mixed.green, 127 * 255);
    EXPECT_EQ(mixed.amount, 255 * 127 + ((65025 * 129) >> 8));
    EXPECT_EQ(wet[0], (200 * 255 >> 8) + ((255 * 2) >> 8));
    EXPECT_EQ(wet[1], (255 * 2) >> 8);
    EXPECT_EQ(wet[3], 255);

    // A wet foot on clean ground leaves colour and loses a quarter of its alpha.
    u8 foot[4] = {100, 50, 0, 64};
    exchange_mesh_stain(&clean, foot);
    stain_texel left = texel_at(80, 80);
    EXPECT_EQ(left.red, (100 * 64) >> 1);
    EXPECT_EQ(left.amount, (255 * 64) >> 1);
    EXPECT_EQ(foot[3], 48);

    // A dry foot on clean ground only wets it, up to 4096 and a step more.
    const world_point3d dry_ground = texel_point(100, 3);
    u8 dry[4] = {9, 9, 9, 0};
    for (i32 i = 0; i < 6; i++) exchange_mesh_stain(&dry_ground, dry);
    EXPECT_EQ(texel_at(100, 3).amount, 4096);
    EXPECT_EQ(texel_at(100, 3).red, 0);
    EXPECT_EQ(dry[3], 0);
}

// More blocks than the cache holds: the least recently used is packed away
// and comes back texel for texel.
TEST_F(MeshStainsTest, EvictedBlocksUnpackEqual)
{
    const world_point3d first = texel_point(3, 4), second = texel_point(12, 15);
    add_mesh_stain(&first, 10, 20, 30, 255);
    add_mesh_stain(&second, 40, 50, 60, 77);
    stain_texel before[256];
    std::memcpy(before, get_stain_block(0, 0, false)->texels, sizeof(before));
    i32 stained = 1;
    for (i32 by = 0; by < 64 && stained <= STAIN_CACHE_BLOCKS; by++)
        for (i32 bx = 0; bx < 64 && stained <= STAIN_CACHE_BLOCKS; bx++) {
            if (bx == 0 && by == 0) continue;
            const world_point3d point = texel_point(bx * 16 + 1, by * 16 + 1);
            add_mesh_stain(&point, 1, 1, 1, 1);
            stained++;
        }
    const stain_block *back = get_stain_block(0, 0, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back->texels, before, sizeof(before)), 0);
    EXPECT_EQ(back->flags & STAIN_BLOCK_CHANGED, 0u);
    EXPECT_NE(back->flags & STAIN_BLOCK_HAS_STAIN, 0u);
    // A block never stained is still not handed out.
    EXPECT_EQ(get_stain_block(63, 63, false), nullptr);
}

// The next map, of the same size or another, keeps no stain of the last one,
// whether its block was still cached or packed away.
TEST_F(MeshStainsTest, ANewMapStartsClean)
{
    i32 stained = 0;
    for (i32 by = 0; by < 64 && stained <= STAIN_CACHE_BLOCKS; by++)
        for (i32 bx = 0; bx < 64 && stained <= STAIN_CACHE_BLOCKS; bx++, stained++) {
            const world_point3d point = texel_point(bx * 16 + 2, by * 16 + 3);
            add_mesh_stain(&point, 90, 80, 70, 255);
        }
    ASSERT_NE(get_stain_block(0, 0, false), nullptr);  // packed away, then unpacked
    for (const i32 blocks : {4, 4, 2}) {
        world.reset();
        test_map map;
        map.width_blocks = map.height_blocks = blocks;
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        EXPECT_EQ(get_stain_table_width(), blocks * 16);
        for (const auto &[bx, by] : {std::pair{0, 0}, {1, 0}, {20, 30}, {63, 40}}) {
            if (bx >= blocks * 16 || by >= blocks * 16) continue;
            EXPECT_EQ(get_stain_block(bx, by, false), nullptr) << bx << "," << by;
            EXPECT_EQ(texel_at(bx * 16 + 2, by * 16 + 3).amount, 0);
            const stain_block *made = get_stain_block(bx, by, true);
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->flags, 0u);
            for (const stain_texel &texel : made->texels) ASSERT_EQ(texel.amount | texel.red | texel.green | texel.blue, 0);
        }
        const world_point3d point = texel_point(5, 7);
        add_mesh_stain(&point, 200, 100, 0, 255);
        EXPECT_EQ(texel_at(5, 7).amount, 65025);
    }
}

static i64 total_amount(i32 bx, i32 by)
{
    i64 total = 0;
    for (i32 y = by - 1; y <= by + 1; y++)
        for (i32 x = bx - 1; x <= bx + 1; x++)
            if (const stain_block *block = get_stain_block(x, y, false))
                for (const stain_texel &texel : block->texels) total += texel.amount;
    return total;
}

// Flat ground: a full stain never moves, and its block drops the phase bits
// it was visited with.
TEST_F(MeshStainsTest, FlatGroundNeverFlows)
{
    const world_point3d point = texel_point(40, 40);
    add_mesh_stain(&point, 200, 0, 0, 255);
    for (i32 frame = 0; frame < 8; frame++) flow_mesh_stains(0, 0, 128, 128, 8);
    EXPECT_EQ(texel_at(40, 40).amount, 65025);
    EXPECT_EQ(texel_at(41, 40).amount, 0);
    EXPECT_EQ(get_stain_block(2, 2, false)->flags & STAIN_BLOCK_PHASES, 0u);
}

// A ramp falling toward +x: the stain runs downhill, keeps its total and
// settles; a frozen grid or a pass count of 0 moves nothing.
TEST_F(MeshStainsTest, ASlopeFlowsAndSettles)
{
    for (i32 y = 0; y < 129; y++)
        for (i32 x = 0; x < 129; x++) set_cell_height(x, y, i16(20000 - x * 300));
    const world_point3d point = texel_point(40, 40);
    add_mesh_stain(&point, 200, 0, 0, 255);
    const i64 before = total_amount(2, 2);
    flow_mesh_stains(0, 0, 128, 128, 0);
    EXPECT_EQ(texel_at(40, 40).amount, 65025);
    for (i32 frame = 0; frame < 4; frame++) flow_mesh_stains(0, 0, 128, 128, 8);
    EXPECT_LT(texel_at(40, 40).amount, 65025);
    i64 downhill = 0;
    for (i32 y = 36; y <= 44; y++)
        for (i32 x = 41; x <= 48; x++) downhill += texel_at(x, y).amount;
    EXPECT_GT(downhill, 0);
    for (i32 y = 36; y <= 44; y++) EXPECT_EQ(texel_at(39, y).amount, 0) << y;  // nothing runs uphill
    EXPECT_EQ(total_amount(2, 2), before);

    for (i32 frame = 0; frame < 2000; frame++) flow_mesh_stains(0, 0, 128, 128, 8);
    const i64 settled = total_amount(2, 2);
    for (i32 by = 1; by <= 4; by++)
        for (i32 bx = 1; bx <= 4; bx++)
            if (const stain_block *block = get_stain_block(bx, by, false))
                EXPECT_EQ(block->flags & STAIN_BLOCK_PHASES, 0u) << bx << "," << by;
    EXPECT_GT(settled, 0);

    // A fresh stain on the settled ground stays put once the grid is frozen.
    const world_point3d fresh = texel_point(20, 20);
    add_mesh_stain(&fresh, 0, 200, 0, 255);
    freeze_mesh_stains();
    for (i32 frame = 0; frame < 8; frame++) flow_mesh_stains(0, 0, 128, 128, 8);
    EXPECT_EQ(texel_at(20, 20).amount, 65025);
}

} // namespace
