#include "render/sprites.h"
#include "foundation/maths.h"
#include "foundation/tag_files.h"
#include "world/mesh.h"

#include <vector>

static tag sprite_tags[64];
static i16 sprite_tag_count = 0;

// The pool: records chained in a free list, made at the first new sprite of
// a map and released at its end.
static std::vector<sprite_data> pool;
static std::vector<i16> free_list;
static i32 live_high = 0;  // no live record at or past this index

static void forget_pool()
{
    pool.clear();
    pool.shrink_to_fit();
    free_list.clear();
    free_list.shrink_to_fit();
    live_high = 0;
}

void initialize_sprites_for_new_map()
{
    sprite_tag_count = 0;
    forget_pool();
}
void dispose_sprites() { forget_pool(); }

i16 get_sprite_index(tag sprite_tag)
{
    for (i16 i = 0; i < sprite_tag_count; i++)
        if (sprite_tags[i] == sprite_tag) return i;
    if (sprite_tag == NONE_TAG || find_tag('spri', sprite_tag) == NONE || sprite_tag_count >= 64) return NONE;
    sprite_tags[sprite_tag_count] = sprite_tag;
    return sprite_tag_count++;
}

i16 new_sprite(i16 sprite_type, i16 variant)
{
    if (sprite_type < 0 || sprite_type >= sprite_tag_count) return NONE;
    if (pool.empty()) {
        pool.assign(MAXIMUM_SPRITES, sprite_data{});
        free_list.reserve(MAXIMUM_SPRITES);
        for (i32 i = MAXIMUM_SPRITES - 1; i >= 0; i--) free_list.push_back(i16(u16(i)));
    }
    if (free_list.empty()) return NONE;
    const i16 index = free_list.back();
    free_list.pop_back();
    sprite_data &sprite = pool[u16(index)];
    sprite = {};
    sprite.type = sprite_type;
    // Until sprite types carry their weighted variants, -1 is the first.
    sprite.variant = variant < 0 ? 0 : variant;
    sprite.flags = SPRITE_IN_USE;
    if (u16(index) + 1 > live_high) live_high = u16(index) + 1;
    return index;
}

// Sprite numbers run to 65533: past 32767 they read as negative i16, and
// 0xFFFF (-1) is none.
static sprite_data *live_sprite(i16 sprite)
{
    const std::size_t index = u16(sprite);
    if (index >= pool.size() || !(pool[index].flags & SPRITE_IN_USE)) return nullptr;
    return &pool[index];
}

const sprite_data *get_sprite(i16 sprite) { return live_sprite(sprite); }

void delete_sprite(i16 sprite)
{
    sprite_data *record = live_sprite(sprite);
    if (!record) return;
    record->flags = 0;
    free_list.push_back(sprite);
}

void place_sprite(i16 sprite, const world_point3d &location, u16 flags)
{
    sprite_data *found = live_sprite(sprite);
    if (!found) return;
    sprite_data &record = *found;
    record.position = location;
    record.flags |= flags | SPRITE_PLACED;
    const i64 width = i64(get_mesh_width()) * 512, height = i64(get_mesh_height()) * 512;
    if (location.x < 0 || location.y < 0 || location.x >= width || location.y >= height) record.flags &= ~SPRITE_PLACED;
}

void delete_sprites_in_cells(i32 x0, i32 y0, i32 x1, i32 y1, u16 flag)
{
    for (i32 i = 0; i < live_high; i++) {
        const sprite_data &sprite = pool[std::size_t(i)];
        if (!(sprite.flags & SPRITE_IN_USE) || !(sprite.flags & flag)) continue;
        const i32 x = sprite.position.x >> 9, y = sprite.position.y >> 9;
        if (x >= x0 && x < x1 && y >= y0 && y < y1) delete_sprite(i16(i));
    }
}

i32 count_sprites_with_flags(u16 flags)
{
    i32 count = 0;
    for (i32 i = 0; i < live_high; i++)
        if ((pool[std::size_t(i)].flags & SPRITE_IN_USE) && (pool[std::size_t(i)].flags & flags) == flags) count++;
    return count;
}

void prepare_sprite_frame(const render_view *) {}
void cull_sprites(const render_view *) {}
