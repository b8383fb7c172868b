// Ground sprite tags ('grsp') through load, the density look-ups and the
// population of every subsection of a one-block map; and with bit 1 of the
// first byte set, the map's terrain texture stack ('txst') through the map's
// load, composing its four subsection textures, marks taken from it and
// stains. Inputs with bit 0 of the first byte clear are the tag themselves;
// otherwise they edit a valid tag the kit writes at start (two slots with
// density pictures; a stack of raw and JPEG base maps with a mark texture):
// each 3 bytes set one byte (two of place, one of value).
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/tag_file_formats.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "world/sprites.h"
#include "world/texture_stacks.h"
#include "render/ground_sprites.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/mesh_stains.h"
#include "world/mesh_subsections.h"
#include "render/mesh_drawing.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<u8> seed, stack_seed;
tag map_tag;

// Sprites and ground sprites live only in monolithic files: written as local
// tags of a group the folder takes, packed, and regrouped in the packed file's
// tag headers. The file is written again for each input and the tags remounted.
void write_packed_tags(const std::vector<u8> &ground_sprites, const std::vector<u8> &stack)
{
    tag_files_close_all();
    const std::vector<u8> sprite(64, 0);
    tag_handle handles[4] = {create_local_tag('meli', "tuft", 1), create_local_tag('meli', "fuzz map", 1),
        create_local_tag('meli', "full", 1), create_local_tag('meli', "pre", 1)};
    for (tag_handle handle : handles)
        if (handle == NONE) std::abort();
    if (!tag_file_write(&handles[0], 0, u32(sprite.size()), sprite.data())) std::abort();
    if (!ground_sprites.empty() &&
        !tag_file_write(&handles[1], 0, u32(ground_sprites.size()), ground_sprites.data()))
        std::abort();
    for (i32 i = 2; i < 4; i++)
        if (!stack.empty() && !tag_file_write(&handles[i], 0, u32(stack.size()), stack.data())) std::abort();
    file_specification target;
    initialize_file_specification(&target, file_root_program);
    add_folder_to_specification(&target, "tags");
    set_file_name(&target, "large.tag");
    std::filesystem::create_directories(fuzz_folder / "tags");
    if (!write_monolithic_tag_file(&target, "fuzz sprites", tag_file_kind_base, 0, handles, 4)) std::abort();
    tag_files_close_all();
    std::filesystem::remove_all(fuzz_folder / "local" / "meli");
    tag_file_header header;
    std::vector<tag_header> headers;
    if (!open_file(&target, file_mode_read_write) || !read_valid_tag_file_header(&target, &header)) std::abort();
    headers.resize(header.tag_count);
    if (!read_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    for (i32 i = 0; i < i32(headers.size()); i++) headers[i].group_tag = i == 0 ? 'spri' : i == 1 ? 'grsp' : 'txst';
    if (!write_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    close_file(&target);
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
}

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-terrain-data");
    write_mesh();
    std::string picture = "P2\n32 32\n255\n";
    for (i32 i = 0; i < MAP_CELLS * MAP_CELLS; i++) picture += std::to_string((i * 37) & 255) + " ";
    std::ofstream(fuzz_folder / "density.pgm") << picture;
    std::string problem;
    if (!kit_build_ground_sprites_text("slot 'tuft' tries 2 density \"density.pgm\"\n"
                                       "slot 'tuft' tries 1 density \"density.pgm\"\n",
            fuzz_folder.string(), &seed, &problem))
        std::abort();
    {
        std::ofstream colour(fuzz_folder / "base.ppm");
        colour << "P3 128 128 255\n";
        for (i32 i = 0; i < 128 * 128; i++) colour << (i & 255) << ' ' << ((i >> 7) & 255) << " 90\n";
    }
    // Stack 0's first texture serves as a mark; each stack's first 24-bit one as its base map.
    const std::string stack_source = "texture 8 4 4 fill 200\ntexture picture \"base.ppm\"\nstack\n"
                                     "texture picture \"base.ppm\" jpeg\nstack\ntexture 128 128 3 fill 40\nstack\n"
                                     "texture 3 5 2 fill 128\ntexture 128 128 3 fill 70\n";
    kit_tag stack;
    if (!kit_build_txst(std::vector<u8>(stack_source.begin(), stack_source.end()), fuzz_folder.string(), &stack, &problem))
        std::abort();
    stack_seed = stack.data;
    write_packed_tags(seed, stack_seed);
    initialize_maths();
    initialize_definitions();
    initialize_mesh();
    initialize_ground_sprites();
    allocate_definitions(&media_definitions);
    make_definitions_valid(&media_definitions);
    map_tag = string_to_tag("fuzz map", NEW_TAG_IDENTIFIER_FILL);
    if (!mesh_load(map_tag)) std::abort();
}

// The seed edited by the input, or the input itself (see the top).
std::vector<u8> input_tag(const std::vector<u8> &valid, const uint8_t *data, size_t size)
{
    if (!(data[0] & 1)) return std::vector<u8>(data + 1, data + size);
    std::vector<u8> bytes = valid;
    for (std::size_t at = 1; at + 3 <= size; at += 3)
        bytes[(std::size_t(data[at]) << 8 | data[at + 1]) % bytes.size()] = data[at + 2];
    return bytes;
}

void fuzz_terrain_stack(const uint8_t *data, size_t size)
{
    write_packed_tags(seed, input_tag(stack_seed, data, size));
    dispose_mesh();
    initialize_texture_stacks_for_new_map();
    if (mesh_load(map_tag)) {
        const i16 stack = i16(get_mesh_header()->texture_stack_index);
        for (i32 s = 0; s < 4; s++) get_subsection_texture(s & 1, s >> 1, nullptr);
        for (i32 i = 0; i < 6; i++) {
            const world_point3d point = {i * 3001 % 16384, i * 5003 % 16384, 0};
            add_terrain_mark(stack, i16(i % 5 - 1), u8(i), point);
            add_mesh_stain(&point, 200, 10, 10, u8(40 * i + 15));
        }
        for (i32 s = 0; s < 4; s++) {
            mark_subsection_for_retexture(i16(s));
            u8 rectangle[4];
            const u16 *texels = get_subsection_texture(s & 1, s >> 1, rectangle);
            if (texels && (rectangle[0] > rectangle[1] || rectangle[1] > 128 || rectangle[3] > 128)) __builtin_trap();
        }
    }
    dispose_mesh();
    dispose_texture_stacks();
    write_packed_tags(seed, stack_seed);
    if (!mesh_load(map_tag)) std::abort();
    clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    if (data[0] & 2) {
        fuzz_terrain_stack(data, size);
        return 0;
    }
    write_packed_tags(input_tag(seed, data, size), stack_seed);
    load_ground_sprites(map_tag);
    i64 sum = 0;
    for (i32 slot = -1; slot <= GROUND_SPRITE_SLOT_COUNT; slot++)
        for (i32 y = -1; y <= MAP_CELLS; y += 3)
            for (i32 x = -1; x <= MAP_CELLS; x += 3) {
                const i32 density = get_ground_sprite_density(slot, x, y);
                if (density < -1 || density > 255) __builtin_trap();
                sum += density;
            }
    (void)sum;
    const u32 before = get_local_random_seed();
    for (i32 s = 0; s < 4; s++) populate_ground_sprites(s & 1, s >> 1);
    if (get_local_random_seed() != before) __builtin_trap();
    for (i32 s = 0; s < 4; s++) clear_ground_sprites(s & 1, s >> 1);
    if (count_sprites_with_flags(GROUND_SPRITE_FLAGS) != 0) __builtin_trap();
    dispose_ground_sprites();
    clear_error();
    return 0;
}
