#include "render/sprites.h"
#include "foundation/tag_files.h"

static tag sprite_tags[64];
static i16 sprite_tag_count = 0;

// Least behaviour until the module is built.
void initialize_sprites_for_new_map() { sprite_tag_count = 0; }
void dispose_sprites() {}

i16 get_sprite_index(tag sprite_tag)
{
    for (i16 i = 0; i < sprite_tag_count; i++)
        if (sprite_tags[i] == sprite_tag) return i;
    if (sprite_tag == NONE_TAG || find_tag('spri', sprite_tag) == NONE || sprite_tag_count >= 64) return NONE;
    sprite_tags[sprite_tag_count] = sprite_tag;
    return sprite_tag_count++;
}

i16 new_sprite(i16, i16) { return NONE; }
void place_sprite(i16, const world_point3d &, u16) {}
void delete_sprites_in_cells(i32, i32, i32, i32, u16) {}

void prepare_sprite_frame(const render_view *) {}
void cull_sprites(const render_view *) {}
