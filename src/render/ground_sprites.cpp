/*
 * Scatters sprites over the terrain from greyscale pictures that hold one density per map cell.
 * Loading copies the slots out of the tag and decodes their pictures into maps kept here;
 * populating a subsection rolls against those densities cell by cell, and clearing it deletes by
 * the same cell bounds. A slot takes part only while it has both a map and a sprite type other
 * than 0xFFFF, so one that failed to load simply places nothing.
 */
#include "render/ground_sprites.h"

#include "core/simulation_hooks.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "render/jpeg.h"
#include "world/sprites.h"
#include "world/mesh.h"
#include "world/terrain.h"

#include <cstring>

namespace {

constexpr i32 SUBSECTION_CELLS = 16;
constexpr i32 CELL_SIZE = 512;

ground_sprite_slot slots[GROUND_SPRITE_SLOT_COUNT];
// Owned by this module: allocated in decode_density_map, released in dispose_ground_sprites.
u8 *density_maps[GROUND_SPRITE_SLOT_COUNT];
i32 map_width = 0, map_height = 0;

// A slot's picture: within the tag data, one grey component, exactly one byte per cell.
u8 *decode_density_map(const u8 *data, u32 data_size, const ground_sprite_slot &slot, i32 index, tag sprites_tag)
{
    // Summed in 64 bits because 32 could wrap: offset 0xFFFFFFF0 with size 0x20 would give 0x10
    // and pass.
    if (u64(slot.density_offset) + slot.density_size > data_size) {
        log_message(__FILE__, __LINE__, "ground sprites '%s' slot %d: its picture lies past the data",
            tag_to_string(sprites_tag), index);
        return nullptr;
    }
    i32 width = 0, height = 0;
    const u8 *picture = data + slot.density_offset;
    // Checked before decoding because the buffer below is sized from the map, not from the
    // picture, and lookups use the map's width as the row length.
    if (!get_jpeg_dimensions(picture, i32(slot.density_size), &width, &height) || width != map_width ||
        height != map_height) {
        log_message(__FILE__, __LINE__, "ground sprites '%s' slot %d: a %d x %d picture for a %d x %d map",
            tag_to_string(sprites_tag), index, width, height, map_width, map_height);
        return nullptr;
    }
    u8 *map = static_cast<u8 *>(allocate_pointer(std::size_t(map_width) * map_height));
    if (!map) return nullptr;
    if (!decompress_jpeg(map, picture, i32(slot.density_size), map_width, map_height, 1, false)) {
        log_message(__FILE__, __LINE__, "ground sprites '%s' slot %d: the picture does not decode as grey",
            tag_to_string(sprites_tag), index);
        dispose_pointer(map);
        return nullptr;
    }
    return map;
}

}  // namespace

void initialize_ground_sprites()
{
    std::memset(slots, 0, sizeof(slots));
    for (ground_sprite_slot &slot : slots) slot.sprite_type = 0xFFFF;
    // The pointers are forgotten here, not freed; with maps loaded, go through
    // dispose_ground_sprites, which frees them first.
    for (u8 *&map : density_maps) map = nullptr;
}

void dispose_ground_sprites()
{
    for (u8 *&map : density_maps) {
        if (map) dispose_pointer(map);
        map = nullptr;
    }
    initialize_ground_sprites();
}

void load_ground_sprites(tag sprites_tag)
{
    // Done before any early return, so a map without usable ground sprites doesn't keep the
    // previous map's.
    dispose_ground_sprites();
    if (!(run_hook(&simulation_hooks::display_option_flags) & GROUND_SPRITES_DISPLAY_OPTION)) return;
    tag_handle handle = find_tag('grsp', sprites_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) return;
    if (info.size < GROUND_SPRITES_HEADER_SIZE) {
        log_message(__FILE__, __LINE__, "ground sprites '%s' hold %d bytes, too few for their slots",
            tag_to_string(sprites_tag), info.size);
        return;
    }
    map_width = get_mesh_width();
    map_height = get_mesh_height();
    if (map_width <= 0 || map_height <= 0) return;
    const u32 size = u32(info.size);
    u8 *data = static_cast<u8 *>(allocate_pointer(size));
    if (!data) return;
    if (!tag_file_read(handle, 0, size, data)) {
        dispose_pointer(data);
        return;
    }
    // Swaps the slots at the front of the buffer only; the pictures behind them are byte streams
    // and must stay as they are.
    byte_swap_data("ground sprites", data, sizeof(ground_sprite_slot), GROUND_SPRITE_SLOT_COUNT,
        ground_sprite_slot_descriptor);
    std::memcpy(slots, data, sizeof(slots));
    for (i32 i = 0; i < GROUND_SPRITE_SLOT_COUNT; i++) {
        ground_sprite_slot &slot = slots[i];
        slot.density_map = 0;
        // Whatever the tag holds here is overwritten, and the type is filled in only once the
        // picture has decoded.
        slot.sprite_type = 0xFFFF;
        if (slot.tries_per_cell < 0) slot.tries_per_cell = 0;
        if (!slot.density_offset || !slot.density_size) continue;
        i16 type = get_sprite_index(slot.sprite_tag);
        if (type == NONE) continue;
        density_maps[i] = decode_density_map(data, size, slot, i, sprites_tag);
        if (density_maps[i]) slot.sprite_type = u16(type);
    }
    dispose_pointer(data);
}

const ground_sprite_slot *get_ground_sprite_slot(i32 slot)
{
    return slot >= 0 && slot < GROUND_SPRITE_SLOT_COUNT ? &slots[slot] : nullptr;
}

i32 get_ground_sprite_density(i32 slot, i32 cell_x, i32 cell_y)
{
    if (slot < 0 || slot >= GROUND_SPRITE_SLOT_COUNT || !density_maps[slot] || slots[slot].sprite_type == 0xFFFF)
        return -1;
    // On a map 128 cells wide, cell (0, 2) reads byte 2 * 128 + 127 = 383.
    if (cell_x < 0 || cell_y < 0 || cell_x >= map_width || cell_y >= map_height) return -1;
    // The pictures are stored mirrored left to right against the cell columns.
    return density_maps[slot][cell_y * map_width + (map_width - 1 - cell_x)];
}

void populate_ground_sprites(i32 subsection_x, i32 subsection_y)
{
    const u32 saved = get_local_random_seed();
    // Subsection (2, 3) gets the seed 25 * 100 = 2500. The result also depends on the order of the
    // draws, one per try and two more per placed sprite, so reordering these loops moves the
    // sprites.
    set_local_random_seed(u32((subsection_x + 23) * (subsection_y + 97)));
    for (i32 s = 0; s < GROUND_SPRITE_SLOT_COUNT; s++) {
        const ground_sprite_slot &slot = slots[s];
        if (!density_maps[s] || slot.sprite_type == 0xFFFF) continue;
        for (i32 y = subsection_y * SUBSECTION_CELLS; y < (subsection_y + 1) * SUBSECTION_CELLS; y++) {
            for (i32 x = subsection_x * SUBSECTION_CELLS; x < (subsection_x + 1) * SUBSECTION_CELLS; x++) {
                const i32 density = get_ground_sprite_density(s, x, y);
                if (density <= 0) continue;
                for (i32 t = 0; t < slot.tries_per_cell; t++) {
                    // Scales 0..255 to 0..65535 to compare with a 16-bit draw: density 128 gives
                    // 32896, so about half the tries succeed.
                    if (density * 257 <= i32(local_random())) continue;
                    const i16 sprite = new_sprite(i16(slot.sprite_type), NONE);
                    if (sprite == NONE) {
                        // Out of sprites: those already placed stay, and the generator must be
                        // restored on this way out too.
                        set_local_random_seed(saved);
                        return;
                    }
                    const i32 dx = (i32(local_random()) * CELL_SIZE) >> 16;
                    const i32 dy = (i32(local_random()) * CELL_SIZE) >> 16;
                    world_point3d at{x * CELL_SIZE + dx, y * CELL_SIZE + dy, 0};
                    at.z = mesh_height_at_point(at.x, at.y, HEIGHT_MODE_LEVEL);
                    place_sprite(sprite, at, GROUND_SPRITE_FLAGS);
                }
            }
        }
    }
    set_local_random_seed(saved);
}

void clear_ground_sprites(i32 subsection_x, i32 subsection_y)
{
    // 0x40 is one of GROUND_SPRITE_FLAGS, which populate_ground_sprites gives the sprites it
    // places.
    delete_sprites_in_cells(subsection_x * SUBSECTION_CELLS, subsection_y * SUBSECTION_CELLS,
        (subsection_x + 1) * SUBSECTION_CELLS, (subsection_y + 1) * SUBSECTION_CELLS, 0x40);
}
