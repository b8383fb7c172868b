/*
 * Keeps coloured stains on the terrain as a sparse grid of texel blocks and lets them run
 * downhill. The table holds the packed form of each block, and a fixed ring of cached blocks holds
 * unpacked texels and slopes. get_stain_block leads from the first to the second and gives up the
 * block at the ring's tail to make room. Adding, exchanging and flowing edit cached blocks and set
 * the changed flag, without which eviction would not pack them back. allocate_mesh_stains has to
 * run for a map first, since lookups and flow do nothing while the table width is not positive.
 */
#include "world/mesh_stains.h"

#include "world/mesh.h"
#include "world/mesh_subsections.h"
#include "core/simulation_hooks.h"
#include "world/terrain.h"

#include <cstring>
#include <vector>

namespace {
struct table_entry {
    std::vector<u8> packed;  // empty: the block holds no stain
    // Index into the cache, or NONE. While it is set the cached block is the current state and
    // `packed` may be older, because edits are packed only on eviction.
    i16 cached = NONE;
    bool listed = false;  // in `touched`
};
} // namespace

constexpr i32 TEXELS_PER_BLOCK = STAIN_BLOCK_TEXELS * STAIN_BLOCK_TEXELS;
constexpr u16 FREE_POSITION = 0xFFFF;

static std::vector<table_entry> table;
// The entries that ever held a cached block since the table was last emptied:
// emptying it touches only these.
static std::vector<i32> touched;
static i32 table_width = -1, table_height = -1;
static std::vector<stain_block> cache;
// Head of a circular doubly linked ring through the cache. A block that is looked up becomes the
// head, and the head's `previous` is the tail, the next block to be reused. NONE until the first
// allocation.
static i16 cache_head = NONE;
// Parity of the texels that the latest flow pass moved. Kept between calls, so that even frames of
// a single pass work through all four phases in turn.
static u32 phase_x = 0, phase_y = 0;
static bool image_tested = false;
static bool frozen = false;

void initialize_mesh_stains()
{
    table.clear();
    table_width = table_height = -1;
}

// Frees the cached blocks of the map and empties the entries it used; the
// table and the cache keep their memory for the next map.
static void empty_table()
{
    // Works on flat indices, so it does not matter that allocate_mesh_stains has already stored
    // the new map's width. Changed blocks are dropped without packing, and the ring links stay as
    // they are.
    for (const i32 index : touched) {
        table_entry &entry = table[std::size_t(index)];
        if (entry.cached != NONE) {
            stain_block &block = cache[std::size_t(entry.cached)];
            block.x = block.y = FREE_POSITION;
            block.flags = 0;
        }
        entry = table_entry{};
    }
    touched.clear();
}

void allocate_mesh_stains()
{
    const i32 columns = get_mesh_width() / SUBSECTION_CELLS, rows = get_mesh_height() / SUBSECTION_CELLS;
    // Each subsection is 126 texels wide; two texels are added and the sum is rounded up to blocks
    // of 16. Eight columns give 1008 texels, exactly 63 blocks, and the two extra make it (1008 +
    // 17) >> 4 = 64.
    table_width = (126 * columns + 17) >> 4;
    table_height = (126 * rows + 17) >> 4;
    const std::size_t entries = std::size_t(table_width) * std::size_t(table_height);
    // The cache is some megabytes: made once and kept from map to map. A free
    // block's texels and slopes are written when it is taken, and with every
    // block free any order of the ring will do.
    if (cache.size() == std::size_t(STAIN_CACHE_BLOCKS) && cache_head != NONE && table.size() == entries) {
        // Only the number of entries has to match, not the shape: an emptied table of 64 by 32
        // serves as 32 by 64, because the new width does the indexing.
        empty_table();
    } else {
        touched.clear();
        table.assign(entries, table_entry{});
        if (cache.size() != std::size_t(STAIN_CACHE_BLOCKS)) cache.assign(STAIN_CACHE_BLOCKS, stain_block{});
        for (i32 i = 0; i < STAIN_CACHE_BLOCKS; i++) {
            stain_block &block = cache[std::size_t(i)];
            block.x = block.y = FREE_POSITION;
            block.flags = 0;
            block.next = i16((i + 1) % STAIN_CACHE_BLOCKS);
            block.previous = i16((i + STAIN_CACHE_BLOCKS - 1) % STAIN_CACHE_BLOCKS);
        }
        cache_head = 0;
    }
    phase_x = phase_y = 0;
    image_tested = frozen = false;
}

void dispose_mesh_stains()
{
    // initialize_mesh_stains clears the table but not `touched`, so the indices there must not be
    // followed while the table is empty.
    if (!table.empty() && cache_head != NONE) empty_table();
    table_width = table_height = -1;
}

i32 get_stain_table_width() { return table_width > 0 ? table_width : 0; }
i32 get_stain_table_height() { return table_height > 0 ? table_height : 0; }

static void unlink(i16 index)
{
    stain_block &block = cache[std::size_t(index)];
    cache[std::size_t(block.previous)].next = block.next;
    cache[std::size_t(block.next)].previous = block.previous;
}

// Inserts before the head; becomes the head when asked, else the tail.
static void insert(i16 index, bool as_head)
{
    stain_block &block = cache[std::size_t(index)];
    stain_block &head = cache[std::size_t(cache_head)];
    block.next = cache_head;
    block.previous = head.previous;
    cache[std::size_t(head.previous)].next = index;
    head.previous = index;
    if (as_head) cache_head = index;
}

static void move_to(i16 index, bool as_head)
{
    // Unlinking the head itself would leave cache_head on a block outside the ring, so this case
    // only shifts the index and relinks nothing.
    if (index == cache_head) {
        if (as_head) return;
        cache_head = cache[std::size_t(index)].next;
        return;  // the old head is now the tail of the ring
    }
    unlink(index);
    insert(index, as_head);
}

// Flags, then pairs of counts (empty texels skipped, non-empty following)
// each at most 255, every run of non-empty texels followed by its records.
static void pack(const stain_block &block, std::vector<u8> *out)
{
    out->clear();
    bool any = false;
    for (const stain_texel &texel : block.texels) any = any || texel.amount || texel.red || texel.green || texel.blue;
    // A block without any texel left packs to nothing, flags included, so its entry reads as never
    // stained.
    if (!any) return;
    auto empty = [&](i32 t) {
        const stain_texel &texel = block.texels[t];
        return !(texel.amount || texel.red || texel.green || texel.blue);
    };
    const u32 flags = block.flags & ~STAIN_BLOCK_CHANGED;
    out->resize(4);
    std::memcpy(out->data(), &flags, 4);
    i32 t = 0;
    // With only texel 20 filled, the first pair is (20, 1) with one 8-byte record and the second
    // is (235, 0), which ends the block: 16 bytes with the flags. A full block needs (0, 255) and
    // then (0, 1), as a count has to fit a byte.
    while (t < TEXELS_PER_BLOCK) {
        i32 skip = 0, run = 0;
        while (t + skip < TEXELS_PER_BLOCK && skip < 255 && empty(t + skip)) skip++;
        while (t + skip + run < TEXELS_PER_BLOCK && run < 255 && !empty(t + skip + run)) run++;
        out->push_back(u8(skip));
        out->push_back(u8(run));
        const std::size_t at = out->size();
        out->resize(at + std::size_t(run) * sizeof(stain_texel));
        std::memcpy(out->data() + at, &block.texels[t + skip], std::size_t(run) * sizeof(stain_texel));
        t += skip + run;
    }
}

static void unpack(const std::vector<u8> &packed, stain_block *block)
{
    // An empty entry leaves zero texels and zero flags, which is how a new block starts. Position,
    // ring links and slopes are not touched here.
    std::memset(block->texels, 0, sizeof(block->texels));
    block->flags = 0;
    if (packed.size() < 4) return;
    std::memcpy(&block->flags, packed.data(), 4);
    block->flags &= ~STAIN_BLOCK_CHANGED;
    std::size_t at = 4;
    i32 t = 0;
    // The data is our own, but a count never takes a run past the block.
    while (at + 2 <= packed.size() && t < TEXELS_PER_BLOCK) {
        const i32 skip = packed[at], run = packed[at + 1];
        at += 2;
        t += skip;
        if (t + run > TEXELS_PER_BLOCK || at + std::size_t(run) * sizeof(stain_texel) > packed.size()) break;
        std::memcpy(&block->texels[t], packed.data() + at, std::size_t(run) * sizeof(stain_texel));
        at += std::size_t(run) * sizeof(stain_texel);
        t += run;
    }
}

// Packs a cached block back into the table when it changed and frees it.
static void evict(i16 index)
{
    stain_block &block = cache[std::size_t(index)];
    if (block.x != FREE_POSITION) {
        table_entry &entry = table[std::size_t(block.y) * std::size_t(table_width) + block.x];
        // An unchanged block needs no packing: unpacking leaves `packed` in place, so its texels
        // still match.
        if (block.flags & STAIN_BLOCK_CHANGED) pack(block, &entry.packed);
        entry.cached = NONE;
    }
    block.x = block.y = FREE_POSITION;
    block.flags = 0;
    move_to(index, false);
}

static void compute_slopes(stain_block *block)
{
    // The block's 16 × 16 heights plus a border of one texel on each side, so that edge texels can
    // be compared with neighbours in other blocks without fetching those blocks.
    i16 heights[18][18];
    const i32 width = get_mesh_width() * 512, height = get_mesh_height() * 512;
    for (i32 j = 0; j < 18; j++) {
        for (i32 i = 0; i < 18; i++) {
            const i32 x = i32((i64(block->x) * 16 + i - 1) * 8192 / 126);
            const i32 y = i32((i64(block->y) * 16 + j - 1) * 8192 / 126);
            // Ground off the mesh counts as very high, so a slope at the map's edge points inward.
            // In block 0 the border texel falls at x = -8192 / 126 = -65 and gets this height.
            heights[j][i] = x < 0 || y < 0 || x >= width || y >= height ? i16(32767) : mesh_height_at_point(x, y, 1);
        }
    }
    for (i32 j = 0; j < 16; j++) {
        for (i32 i = 0; i < 16; i++) {
            const i32 h = heights[j + 1][i + 1];
            const i32 left = heights[j + 1][i], right = heights[j + 1][i + 2];
            const i32 up = heights[j][i + 1], down = heights[j + 2][i + 1];
            slope_texel &slope = block->slopes[j * 16 + i];
            slope = {0, 0};
            // A texel lower than all four neighbours keeps a zero slope, so stain collects there.
            // Equal height on one side is enough to let it go on.
            if (h < left && h < right && h < up && h < down) continue;
            i32 steepness = (right > left ? right - left : left - right) + (down > up ? down - up : up - down);
            if (steepness < 16) continue;
            if (steepness > 128) steepness = 128;
            slope.steepness = u16(steepness);
            // The vector points to the lower side: left 100 and right 60 with level ground up and
            // down give (40, 0), towards +x, with a steepness of 40.
            slope.direction = u16(arctangent(left - right, up - down));
        }
    }
}

// The pointer goes into the cache and holds only until the block is evicted. A block just returned
// is the head of the ring, so the next few lookups cannot evict it; do not keep it longer than
// that.
stain_block *get_stain_block(i32 block_x, i32 block_y, bool create)
{
    if (table_width <= 0 || block_x < 0 || block_y < 0 || block_x >= table_width || block_y >= table_height)
        return nullptr;
    table_entry &entry = table[std::size_t(block_y) * std::size_t(table_width) + std::size_t(block_x)];
    if (entry.cached != NONE) {
        move_to(entry.cached, true);
        stain_block &block = cache[std::size_t(entry.cached)];
        return (block.flags & STAIN_BLOCK_HAS_STAIN) || create ? &block : nullptr;
    }
    if (entry.packed.empty() && !create) return nullptr;
    const i16 tail = cache[std::size_t(cache_head)].previous;
    // This entry is not cached, so the block being packed belongs to another entry. Eviction must
    // come before the position is overwritten, because it finds that entry through x and y.
    evict(tail);  // now the tail again; take it as the head
    move_to(tail, true);
    stain_block &block = cache[std::size_t(tail)];
    block.x = u16(block_x);
    block.y = u16(block_y);
    unpack(entry.packed, &block);
    entry.cached = tail;
    // An entry is listed once and stays listed after eviction, so that empty_table also reaches
    // its packed data.
    if (!entry.listed) {
        entry.listed = true;
        touched.push_back(block_y * table_width + block_x);
    }
    compute_slopes(&block);
    return &block;
}

bool get_stain_texel(const world_point3d *point, i32 *block_x, i32 *block_y, i32 *texel)
{
    if (!point || table_width <= 0 || point->x < 0 || point->y < 0) return false;
    // Rounds up to the texel, which matches the points where compute_slopes samples heights. x =
    // 8192 gives texel 126, that is block 7 and column 14; x = 65 gives texel 1 and x = 66 texel
    // 2.
    const i64 tx = (126 * i64(point->x) + 8190) >> 13, ty = (126 * i64(point->y) + 8190) >> 13;
    if ((tx >> 4) >= table_width || (ty >> 4) >= table_height) return false;
    *block_x = i32(tx >> 4);
    *block_y = i32(ty >> 4);
    *texel = i32((ty & 15) * 16 + (tx & 15));
    return true;
}

// Amount can be present without colour, so both are tested; the amount test also keeps
// exchange_mesh_stain from dividing by zero.
static bool has_colour(const stain_texel &texel) { return texel.amount > 0 && (texel.red | texel.green | texel.blue); }

static void mark_added(stain_block *block, i32 texel)
{
    block->flags |= STAIN_BLOCK_CHANGED | STAIN_BLOCK_HAS_STAIN;
    block->flags |= 1u << (2 + (block->x & 1) + 2 * (block->y & 1));
    const i32 x = block->x * 16 + (texel & 15), y = block->y * 16 + (texel >> 4);
    mark_stain_texels_changed(x, y, x + 1, y + 1);
}

void add_mesh_stain(const world_point3d *point, u8 red, u8 green, u8 blue, u8 strength)
{
    i32 bx, by, t;
    if (!get_stain_texel(point, &bx, &by, &t)) return;
    stain_block *block = get_stain_block(bx, by, true);
    if (!block) return;
    stain_texel &texel = block->texels[t];
    // Colours are stored multiplied by strength. Red 200 at strength 128 on a blank texel stores
    // 25600 with amount 32640; a second stain of red 0 at 128 halves the red to 12800 and raises
    // the amount to 48960. The two weights add up to 256, so the sums fit 16 bits.
    const u32 s = strength, keep = 256 - s;
    if (has_colour(texel)) {
        texel.red = u16(red * s + ((texel.red * keep) >> 8));
        texel.green = u16(green * s + ((texel.green * keep) >> 8));
        texel.blue = u16(blue * s + ((texel.blue * keep) >> 8));
        texel.amount = u16(255 * s + ((texel.amount * keep) >> 8));
    } else {
        texel.red = u16(red * s);
        texel.green = u16(green * s);
        texel.blue = u16(blue * s);
        texel.amount = u16(255 * s);
    }
    mark_added(block, t);
}

static u8 clamp_u8(u32 value) { return u8(value > 255 ? 255 : value); }

void exchange_mesh_stain(const world_point3d *point, u8 tint[4])
{
    i32 bx, by, t;
    if (!tint || !get_stain_texel(point, &bx, &by, &t)) return;
    stain_block *block = get_stain_block(bx, by, true);
    if (!block) return;
    stain_texel &texel = block->texels[t];
    const u32 a = tint[3];
    if (has_colour(texel)) {
        // A nearly clear tint takes the ground's colour and the ground keeps its own. Dividing by
        // amount undoes the stored scale: red 25600 with amount 32640 gives 25600 * 255 / 32640 =
        // 200, and alpha becomes 127.
        if (a < 16) {
            tint[0] = clamp_u8(u32(texel.red) * 255 / texel.amount);
            tint[1] = clamp_u8(u32(texel.green) * 255 / texel.amount);
            tint[2] = clamp_u8(u32(texel.blue) * 255 / texel.amount);
            tint[3] = u8(texel.amount >> 8);
        } else {
            // Both sides change, so the tint is mixed with a copy of the ground from before the
            // exchange. With alpha 128 the ground takes the tint at weight 64: an amount of 32640
            // becomes 16320 + 24480 = 40800.
            const stain_texel old = texel;
            const u32 h = a >> 1, keep = 256 - h;
            texel.red = u16(h * tint[0] + ((old.red * keep) >> 8));
            texel.green = u16(h * tint[1] + ((old.green * keep) >> 8));
            texel.blue = u16(h * tint[2] + ((old.blue * keep) >> 8));
            texel.amount = u16(255 * h + ((old.amount * keep) >> 8));
            // Colour never exceeds amount, so these stay in a byte; the clamp only guards.
            const u32 wet = 256 - (old.amount >> 8);
            tint[0] = clamp_u8((old.red >> 8) + ((tint[0] * wet) >> 8));
            tint[1] = clamp_u8((old.green >> 8) + ((tint[1] * wet) >> 8));
            tint[2] = clamp_u8((old.blue >> 8) + ((tint[2] * wet) >> 8));
            tint[3] = clamp_u8(a + (old.amount >> 8));
        }
    } else if (a >= 16) {
        // On ground without colour the tint leaves half its strength and loses a quarter of its
        // alpha. Starting at 128 it goes 96, 72, 54, 41, 31, 24, 18, 14 and then falls below the
        // limit of 16.
        texel.red = u16((tint[0] * a) >> 1);
        texel.green = u16((tint[1] * a) >> 1);
        texel.blue = u16((tint[2] * a) >> 1);
        texel.amount = u16((255 * a) >> 1);
        tint[3] = u8(a - (a >> 2));
    } else if (texel.amount < 4096) {
        // Repeated calls on a blank texel give 1024, 2048, 3072 and 4096 and then stop, well under
        // the 12288 that an amount must exceed to flow.
        texel.amount = u16(texel.amount + 1024);
    }
    mark_added(block, t);
}


void mark_stain_texels_changed(i32 left, i32 top, i32 right, i32 bottom)
{
    // hook: the terrain textures show the stains.
    run_hook(&simulation_hooks::widen_subsection_textures_for_stain, left, top, right, bottom);
}

// Neighbour offsets by octant of the downhill direction, the first repeated.
static constexpr i32 flow_offsets[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1},
    {1, 0}};

// The texel of grid position (gx, gy) and its block, got with create; none off the table.
static stain_texel *grid_texel(i32 gx, i32 gy, stain_block **block)
{
    if (gx < 0 || gy < 0) return nullptr;
    *block = get_stain_block(gx >> 4, gy >> 4, true);
    return *block ? &(*block)->texels[(gy & 15) * 16 + (gx & 15)] : nullptr;
}

static void flow_block(stain_block *block, u32 phase_bit)
{
    const i32 base_x = block->x * 16, base_y = block->y * 16;
    i32 left = 16, top = 16, right = -1, bottom = -1;
    // Steps of two visit texels of one parity only. Each neighbour offset changes the parity of x
    // or y, so a target is never also a source in the same pass, even across a block edge, and no
    // stain moves twice.
    for (i32 y = i32(phase_y); y < 16; y += 2) {
        for (i32 x = i32(phase_x); x < 16; x += 2) {
            const slope_texel slope = block->slopes[y * 16 + x];
            stain_texel &source = block->texels[y * 16 + x];
            if (slope.steepness == 0 || source.amount <= 12288) continue;
            const i32 octant = slope.direction >> 13;
            for (i32 k = 0; k < 2; k++) {
                const i32 *offset = flow_offsets[octant + k];
                i32 weight = k == 0 ? ((slope.direction & 0x1FFF) * slope.steepness) >> 13
                                    : ((~slope.direction & 0x1FFF) * slope.steepness) >> 13;
                stain_block *target_block = block;
                // A neighbour off the table keeps its share where it is.
                stain_texel *target = grid_texel(base_x + x + offset[0], base_y + y + offset[1], &target_block);
                if (!target) continue;
                // Keeps the target within 16 bits: less than 32 units move per unit of weight. A
                // target at 65000 has room 535 >> 5 = 16, so at most 511 units arrive.
                const i32 room = (65535 - target->amount) >> 5;
                if (weight > room) weight = room;
                // Below 2048 the share would shift down to zero, so nothing is moved or marked. An
                // amount of 20000 at weight 64 moves 625.
                if (i32(source.amount) * weight < 2048) continue;
                const u16 amount = u16((i32(source.amount) * weight) >> 11);
                const u16 red = u16((weight * source.red) >> 11), green = u16((weight * source.green) >> 11),
                          blue = u16((weight * source.blue) >> 11);
                source.amount = u16(source.amount - amount);
                source.red = u16(source.red - red);
                source.green = u16(source.green - green);
                source.blue = u16(source.blue - blue);
                target->amount = u16(target->amount + amount);
                target->red = u16(target->red + red);
                target->green = u16(target->green + green);
                target->blue = u16(target->blue + blue);
                // The target has another parity, so its block is woken for the other three phases;
                // this phase's bit is decided by the block's own pass.
                target_block->flags |= (STAIN_BLOCK_PHASES & ~phase_bit) | STAIN_BLOCK_CHANGED | STAIN_BLOCK_HAS_STAIN;
                const i32 tx = base_x + x + offset[0], ty = base_y + y + offset[1];
                mark_stain_texels_changed(tx, ty, tx + 1, ty + 1);
                if (x < left) left = x;
                if (y < top) top = y;
                if (x > right) right = x;
                if (y > bottom) bottom = y;
            }
        }
    }
    if (right >= 0) {
        block->flags |= phase_bit | STAIN_BLOCK_CHANGED;
        mark_stain_texels_changed(base_x + left, base_y + top, base_x + right + 1, base_y + bottom + 1);
    } else {
        // Nothing moved, so later passes of this phase skip the block until the bit is set again.
        block->flags &= ~phase_bit;
    }
}

// Reads the flags without unpacking the block or moving it in the ring, so idle blocks in view do
// not push others out of the cache.
static u32 block_flags(i32 bx, i32 by)
{
    const table_entry &entry = table[std::size_t(by) * std::size_t(table_width) + std::size_t(bx)];
    if (entry.cached != NONE) return cache[std::size_t(entry.cached)].flags;
    u32 flags = 0;
    if (entry.packed.size() >= 4) std::memcpy(&flags, entry.packed.data(), 4);
    return flags;
}

void freeze_mesh_stains() { frozen = true; }

void flow_mesh_stains(i32 cell_left, i32 cell_top, i32 cell_right, i32 cell_bottom, i32 passes)
{
    if (table_width <= 0 || frozen) return;
    if (passes > 8) passes = 8;
    if (passes <= 0) return;
    auto clamp = [](i32 value, i32 limit) { return value < 0 ? 0 : value > limit - 1 ? limit - 1 : value; };
    // A cell is 512 units or 7.875 texels, which makes 126 / 256 of a block: cell 100 lies in
    // block 12600 >> 8 = 49. Both ends are included in the loops.
    const i32 left = clamp((126 * cell_left) >> 8, table_width), right = clamp((126 * cell_right) >> 8, table_width);
    const i32 top = clamp((126 * cell_top) >> 8, table_height), bottom = clamp((126 * cell_bottom) >> 8, table_height);
    for (i32 pass = 0; pass < passes; pass++) {
        // From (0, 0) the phases run (1, 1), (0, 1), (1, 0), (0, 0) and repeat, so four passes
        // cover each texel of a block once.
        phase_x ^= 1;
        phase_y ^= phase_x;
        const u32 phase_bit = 1u << (2 + phase_x + 2 * phase_y);
        for (i32 by = top; by <= bottom; by++) {
            for (i32 bx = left; bx <= right; bx++) {
                if (!(block_flags(bx, by) & phase_bit)) continue;
                if (stain_block *block = get_stain_block(bx, by, false)) flow_block(block, phase_bit);
            }
        }
    }
}

void flow_mesh_stains_in_frame(i32 cell_left, i32 cell_top, i32 cell_right, i32 cell_bottom, i32 passes)
{
    if (table_width <= 0) return;
    // The hidden picture is painted once per map, before the first flow; the
    // test that decides whether to paint it is not built yet.
    image_tested = true;
    flow_mesh_stains(cell_left, cell_top, cell_right, cell_bottom, passes);
}
