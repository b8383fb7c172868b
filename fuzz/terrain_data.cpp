// Ground sprite tags ('grsp') through load, the density look-ups and the
// population of every subsection of a one-block map. Inputs with bit 0 of the
// first byte clear are the tag themselves; otherwise they edit a valid tag the
// kit writes at start (two slots with density pictures): each 3 bytes set one
// byte (two of place, one of value).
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
#include "world/ground_sprites.h"
#include "world/media.h"
#include "world/mesh.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<u8> seed;
tag map_tag;

// Sprites and ground sprites live only in monolithic files: written as local
// tags of a group the folder takes, packed, and regrouped in the packed file's
// tag headers. The file is written again for each input and the tags remounted.
void write_packed_tags(const std::vector<u8> &ground_sprites)
{
    tag_files_close_all();
    const std::vector<u8> sprite(64, 0);
    tag_handle handles[2] = {create_local_tag('meli', "tuft", 1), create_local_tag('meli', "fuzz map", 1)};
    if (handles[0] == NONE || handles[1] == NONE || !tag_file_write(&handles[0], 0, u32(sprite.size()), sprite.data()))
        std::abort();
    if (!ground_sprites.empty() &&
        !tag_file_write(&handles[1], 0, u32(ground_sprites.size()), ground_sprites.data()))
        std::abort();
    file_specification target;
    initialize_file_specification(&target, file_root_program);
    add_folder_to_specification(&target, "tags");
    set_file_name(&target, "large.tag");
    std::filesystem::create_directories(fuzz_folder / "tags");
    if (!write_monolithic_tag_file(&target, "fuzz sprites", tag_file_kind_base, 0, handles, 2)) std::abort();
    tag_files_close_all();
    std::filesystem::remove_all(fuzz_folder / "local" / "meli");
    tag_file_header header;
    std::vector<tag_header> headers;
    if (!open_file(&target, file_mode_read_write) || !read_valid_tag_file_header(&target, &header)) std::abort();
    headers.resize(header.tag_count);
    if (!read_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    for (i32 i = 0; i < i32(headers.size()); i++) headers[i].group_tag = i == 0 ? 'spri' : 'grsp';
    if (!write_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    close_file(&target);
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
}

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-terrain-data");
    write_texture_stacks();
    write_mesh();
    std::string picture = "P2\n32 32\n255\n";
    for (i32 i = 0; i < MAP_CELLS * MAP_CELLS; i++) picture += std::to_string((i * 37) & 255) + " ";
    std::ofstream(fuzz_folder / "density.pgm") << picture;
    std::string problem;
    if (!kit_build_ground_sprites_text("slot 'tuft' tries 2 density \"density.pgm\"\n"
                                       "slot 'tuft' tries 1 density \"density.pgm\"\n",
            fuzz_folder.string(), &seed, &problem))
        std::abort();
    write_packed_tags(seed);
    initialize_maths();
    initialize_definitions();
    initialize_mesh();
    initialize_ground_sprites();
    allocate_definitions(&media_definitions);
    make_definitions_valid(&media_definitions);
    map_tag = string_to_tag("fuzz map", NEW_TAG_IDENTIFIER_FILL);
    if (!mesh_load(map_tag)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    std::vector<u8> bytes;
    if (data[0] & 1) {
        bytes = seed;
        for (std::size_t at = 1; at + 3 <= size; at += 3)
            bytes[(std::size_t(data[at]) << 8 | data[at + 1]) % bytes.size()] = data[at + 2];
    } else {
        bytes.assign(data + 1, data + size);
    }
    write_packed_tags(bytes);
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
    dispose_ground_sprites();
    clear_error();
    return 0;
}
