// Wind, mesh effect, local physics and group definitions from the input,
// through the loader, on a fire map whose cells the input shapes; then
// ignitions, effects, decals, groups with their particles and media look-ups
// driven by the rest of the input through some hundred ticks and frames.
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "render/frame.h"
#include "world/skeletal_models.h"
#include "units/monsters.h"
#include "world/explosions.h"
#include "world/fire_cells.h"
#include "world/local_projectile_groups.h"
#include "world/media.h"
#include "world/mesh.h"
#include "render/mesh_decals.h"
#include "world/mesh_effects.h"
#include "world/objects.h"
#include "world/path.h"
#include "world/wind.h"

#include <algorithm>
#include <cstring>

namespace {

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-world-effects");
    write_texture_stacks();
    write_mesh(0x02000000 | MAP_ALLOWS_FIRE);
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    initialize_maths();
    initialize_definitions();
    allocate_game_data();
    initialize_mesh();
    initialize_objects();
    initialize_paths();
    initialize_skelmodels();
    initialize_explosions();
    initialize_wind();
    initialize_mesh_effects();
    initialize_mesh_decals();
    initialize_fire_cells();
    initialize_local_projectile_groups();
    allocate_definitions(&media_definitions);
    make_definitions_valid(&media_definitions);
    if (!mesh_load(string_to_tag("fuzz map", NEW_TAG_IDENTIFIER_FILL))) std::abort();
    make_data_array_valid(&object_data_array);
    initialize_explosions_for_new_map();
    initialize_mesh_decals_for_new_map();
    initialize_local_projectile_groups_for_new_map();
    std::vector<u8> sprite;
    std::string problem;
    if (!kit_build_sprite_text("frame 'none' texture 0\nsequence weight 1\nstep 0 1\nstep 0 1\n", &sprite, &problem))
        std::abort();
    write_fuzz_tag('spri', "fuzz sprite", 1, sprite.data(), sprite.size());
    clear_error();
}

void put_tag(u8 *at, tag value)
{
    for (i32 i = 0; i < 4; i++) at[i] = u8(value >> (24 - 8 * i));
}

struct input_reader {
    const u8 *data;
    std::size_t size, at = 0;
    bool more() const { return at < size; }
    u8 byte() { return at < size ? data[at++] : 0; }
    u16 word() { return u16(byte() << 8 | byte()); }
    i16 value() { return i16(word()); }
    i32 coordinate() { return i32(value()) * 2; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 16 || size > 16384) return 0;
    input_reader in{data, size};

    // The wind (128 bytes) and the mesh effect (36) come from the start of the
    // input, overlapping so that short inputs reach the steps.
    dispose_wind();
    if (write_fuzz_tag('wind', "fuzz wind", 1, data, std::min<size_t>(size, 128)) == NONE) return 0;
    load_wind(string_to_tag("fuzz wind", NEW_TAG_IDENTIFIER_FILL));
    initialize_mesh_effects_for_new_map();
    if (write_fuzz_tag('meef', "fuzz effect", 1, data + 4, std::min<size_t>(size - 4, 36)) == NONE) return 0;
    i16 effect = get_definition_index(&mesh_effect_definitions, string_to_tag("fuzz effect", NEW_TAG_IDENTIFIER_FILL));

    // Terrain types and heights from the bytes after the first 8.
    std::size_t grid_bytes = std::min<std::size_t>(size - 8, 64);
    for (i32 i = 0; i < MAP_CELLS * MAP_CELLS; i++) {
        mesh_cell *cell = get_mesh_cell(i % MAP_CELLS, i / MAP_CELLS);
        u8 b = data[8 + std::size_t(i) % grid_bytes];
        cell->flags = u16((b & 0xFF) | (b & 0x80 ? CELL_MEDIA_BITS : 0));
        cell->height = i16(b * 64);
        cell->media_height = 256;
        cell->first_object = NO_CELL_OBJECT;
    }
    // A group definition from the input that chains itself and always has a
    // sprite that exists, so that groups are made and their chains tried.
    u8 group_bytes[128];
    for (std::size_t i = 0; i < sizeof group_bytes; i++) group_bytes[i] = data[(16 + i) % size];
    group_bytes[0] |= 0x40;
    put_tag(group_bytes + 4, string_to_tag("fuzz sprite", NEW_TAG_IDENTIFIER_FILL));
    put_tag(group_bytes + 80, string_to_tag("fuzz group", NEW_TAG_IDENTIFIER_FILL));
    // Its particles move by physics from the input, of any kind (6 and 7 unknown).
    put_tag(group_bytes + 8, string_to_tag("fuzz physics", NEW_TAG_IDENTIFIER_FILL));
    u8 physics_bytes[64];
    for (std::size_t i = 0; i < sizeof physics_bytes; i++) physics_bytes[i] = data[(40 + i) % size];
    physics_bytes[0] = 0;
    physics_bytes[1] &= 7;
    // The last input's particles hand their sprites back.
    dispose_local_projectile_groups();
    initialize_local_projectile_groups_for_new_map();
    if (write_fuzz_tag('phys', "fuzz physics", 1, physics_bytes, sizeof physics_bytes) == NONE) return 0;
    if (write_fuzz_tag('lpgr', "fuzz group", 1, group_bytes, sizeof group_bytes) == NONE) return 0;
    const i16 group_definition =
        get_definition_index(&local_projectile_group_definitions, string_to_tag("fuzz group", NEW_TAG_IDENTIFIER_FILL));
    dispose_fire_cells();
    set_global_random_seed(0x4321);
    initialize_fire_cells_for_new_map();
    game_globals->game_time = 0;

    in.word();  // once the list's texture word; kept so the seeds keep their layout
    mesh_decal_list decals = {nullptr, NONE, NONE};
    in.at = 12;
    for (i32 tick = 0; tick < 300 && in.more(); tick++) {
        switch (in.byte() % 6) {  // 5: local projectile groups
        case 0: {
            i16 x = i16(in.byte() % 40 - 4), y = i16(in.byte() % 40 - 4);
            ignite_cell(in.value(), in.value(), in.value(), x, y);
            break;
        }
        case 1:
            new_mesh_effect(in.byte() & 1 ? effect : in.value(), in.coordinate(), in.coordinate());
            break;
        case 2: {
            i16 decal = new_mesh_decal(&decals, in.byte());
            i32 corners[4][2];
            for (auto &corner : corners) corner[0] = in.coordinate(), corner[1] = in.coordinate();
            set_mesh_decal_quad(decal, corners, in.value());
            break;
        }
        case 3:
            draw_mesh_decals(&decals, in.byte() & 1, nullptr);
            break;
        case 4:
            (void)get_media_projectile(in.value());
            break;
        default: {
            local_projectile_group_spec spec = {};
            spec.definition = in.byte() & 1 ? group_definition : in.value();
            spec.point = {in.coordinate(), in.coordinate(), in.coordinate()};
            spec.followed_object = spec.copied_object = NONE;
            spec.opacity = in.word();
            const i16 made = new_local_projectile_group(&spec);
            const i16 other = in.value();
            switch (in.byte() % 4) {
            case 0: stop_local_projectile_group(other); break;
            case 1: delete_local_projectile_group(other); break;
            case 2: set_local_projectile_group_opacity(made, in.word()); break;
            default: (void)update_local_projectile_group_state(other, in.value()); break;
            }
            break;
        }
        }
        const u8 frame = in.byte();
        if (frame & 0x80) {
            render_view view = {};
            view.ticks_covered = i16(frame % 16);
            draw_local_projectile_groups(&view);
        } else {
            update_local_projectile_groups_without_drawing(i16(frame % 20));
        }
        update_mesh_effects();
        update_fire_cells();
        update_wind();
        i32 wind[3];
        get_wind_velocity(wind);
        game_globals->game_time++;
    }
    delete_mesh_decal_list(&decals);
    clear_error();
    return 0;
}
