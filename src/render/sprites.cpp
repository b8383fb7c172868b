/*
 * Keeps a fixed pool of sprite records and a table that numbers the sprite tags met on a map. A
 * type must come from the tag lookup before a sprite can be made from it; the sprite's index then
 * leads back to its record until it is deleted. Creation takes the head of the free list and
 * deletion puts the slot back there, while bulk walks run below the high slot and skip free
 * records. The animation and drawing entry points do nothing here.
 */
#include "render/sprites.h"
#include "foundation/maths.h"
#include "foundation/tag_files.h"
#include "world/mesh.h"

static tag sprite_tags[64];
static i16 sprite_tag_count = 0;

// The pool: a free list through `next_free`, and the highest slot ever used so
// that walks stop early on small maps.
static sprite sprites[MAXIMUM_SPRITES];
static u16 next_free[MAXIMUM_SPRITES];
static u16 first_free = 0;
static i32 high_slot = 0;
static i32 used_count = 0;
static bool pool_ready = false;

constexpr u16 NO_SPRITE = 0xFFFF;
constexpr i32 CELL_SIZE = 512;

// The first reset must visit every slot: static storage starts as zero, and type 0 would read as a
// live sprite.
static void reset_pool()
{
    // Slots at and above the high slot are as the last reset left them.
    const i32 touched = pool_ready ? high_slot : MAXIMUM_SPRITES;
    for (i32 i = 0; i < touched; i++) {
        sprites[i].type = NONE;
        next_free[i] = i + 1 < MAXIMUM_SPRITES ? u16(i + 1) : NO_SPRITE;
    }
    first_free = 0;
    high_slot = 0;
    used_count = 0;
    pool_ready = true;
}

void initialize_sprites_for_new_map()
{
    sprite_tag_count = 0;
    reset_pool();
}

void dispose_sprites() { reset_pool(); }

// Known tags are searched first, so asking again returns the same number. A new tag takes the next
// number until all 64 are used.
i16 get_sprite_index(tag sprite_tag)
{
    for (i16 i = 0; i < sprite_tag_count; i++)
        if (sprite_tags[i] == sprite_tag) return i;
    if (sprite_tag == NONE_TAG || find_tag('spri', sprite_tag) == NONE || sprite_tag_count >= 64) return NONE;
    sprite_tags[sprite_tag_count] = sprite_tag;
    return sprite_tag_count++;
}

sprite *get_sprite(i16 index)
{
    // An index above 32767 arrives negative: slot 40000 is held as -25536 and the cast restores
    // it. NONE becomes 65535 and fails the range check.
    const u16 slot = u16(index);
    if (!pool_ready || slot >= MAXIMUM_SPRITES || sprites[slot].type == NONE) return nullptr;
    return &sprites[slot];
}

i32 get_sprite_count() { return used_count; }

i16 new_sprite(i16 sprite_type, i16)
{
    if (!pool_ready) reset_pool();
    if (sprite_type < 0 || sprite_type >= sprite_tag_count || first_free == NO_SPRITE) return NONE;
    const u16 slot = first_free;
    first_free = next_free[slot];
    sprite &made = sprites[slot];
    made = {};
    made.type = sprite_type;
    made.draw_slot = NONE;
    for (u8 &color : made.colors) color = 255;
    if (slot + 1 > high_slot) high_slot = slot + 1;
    used_count++;
    return i16(slot);
}

void delete_sprite(i16 index)
{
    // A free slot is refused here, since linking it twice would make a loop in the free list.
    if (!get_sprite(index)) return;
    const u16 slot = u16(index);
    sprites[slot].type = NONE;
    next_free[slot] = first_free;
    first_free = slot;
    used_count--;
}

void place_sprite(i16 index, const world_point3d &location, u16 flags)
{
    sprite *placed = get_sprite(index);
    if (!placed) return;
    placed->x = location.x;
    placed->y = location.y;
    placed->z = location.z;
    const i64 width = i64(get_mesh_width()) * CELL_SIZE, height = i64(get_mesh_height()) * CELL_SIZE;
    const bool inside = location.x >= 0 && location.y >= 0 && location.x < width && location.y < height;
    // The caller's own placed bit is dropped and worked out from the position.
    placed->flags = u8((flags & ~SPRITE_PLACED) | (inside ? SPRITE_PLACED : 0));
}

i32 animate_sprite(i16, i16) { return 0; }
i32 add_sprite_to_draw_list(i16) { return 0; }

void delete_expendable_sprites()
{
    for (i32 i = 0; i < high_slot; i++)
        if (sprites[i].type != NONE && (sprites[i].flags & SPRITE_EXPENDABLE)) delete_sprite(i16(u16(i)));
}

void delete_sprites_in_cells(i32 x0, i32 y0, i32 x1, i32 y1, u16 flag)
{
    for (i32 i = 0; i < high_slot; i++) {
        const sprite &s = sprites[i];
        if (s.type == NONE || !(s.flags & flag)) continue;
        // The shift rounds down, so x = -1 lies in cell -1, not 0, and x = 1023 in cell 1.
        const i32 cx = s.x >> 9, cy = s.y >> 9;
        if (cx >= x0 && cx < x1 && cy >= y0 && cy < y1) delete_sprite(i16(u16(i)));
    }
}

i32 count_sprites_with_flags(u16 flags)
{
    i32 count = 0;
    for (i32 i = 0; i < high_slot; i++)
        if (sprites[i].type != NONE && (sprites[i].flags & flags) == flags) count++;
    return count;
}

void prepare_sprite_frame(const render_view *) {}
void cull_sprites(const render_view *) {}
void draw_sprites() {}
