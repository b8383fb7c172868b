// 'proj' and 'prgr' bytes from the input through the loader, the fix-ups and
// both dependency walks, then a spawn of the group and a few ticks of what
// it made on a small map. The input is split into two projectiles (256 bytes
// each) and a group (512 bytes); the definitions name each other by tag.
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"

#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "render/collections.h"
#include "render/skeletal_models.h"
#include "render/skelmodel_instances.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/explosions.h"
#include "world/objects.h"
#include "world/path.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const tag FIRST = string_to_tag("fuzz one", NEW_TAG_IDENTIFIER_FILL);
const tag SECOND = string_to_tag("fuzz two", NEW_TAG_IDENTIFIER_FILL);
const tag GROUP = string_to_tag("fuzz group", NEW_TAG_IDENTIFIER_FILL);
const tag OBJECT = string_to_tag("fuzz object", NEW_TAG_IDENTIFIER_FILL);

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-projectile-definitions");
    write_texture_stacks();
    write_mesh();
    object_definition object = {};
    object.gravity = -2;
    object.base_vitality = 10;
    byte_swap_data("object", &object, sizeof(object), 1, object_definition_descriptor);
    if (write_fuzz_tag('obje', "fuzz object", 1, reinterpret_cast<const u8 *>(&object), sizeof(object)) == NONE) std::abort();
    open_fuzz_tags_and_start_world_modules();
    initialize_shapes();
    initialize_explosions();
    initialize_projectiles();
    allocate_data_array_with_identifiers(&monster_data_array);
    allocate_definitions(&media_definitions);
    make_definitions_valid(&media_definitions);
    if (!mesh_load(string_to_tag("fuzz map", NEW_TAG_IDENTIFIER_FILL))) std::abort();
    clear_error();
}

// The input's bytes, with the tags that name the other definitions steered
// toward them so that the references and cycles are reached.
void steer_projectile(u8 *bytes)
{
    auto put = [&](i32 offset, tag value) {
        const u8 be[4] = {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
        std::memcpy(bytes + offset, be, 4);
    };
    put(28, OBJECT);
    const tag choices[4] = {NONE_TAG, FIRST, SECOND, GROUP};
    for (i32 offset : {4, 16, 20, 52, 92, 96, 100, 120, 124, 128, 136}) {
        const u8 pick = bytes[offset] & 3;
        if (bytes[offset + 1] & 1) put(offset, offset == 16 || offset == 96 || offset == 124 ? (pick & 1 ? GROUP : NONE_TAG)
                                                                                     : choices[pick]);
    }
    for (i32 offset : {60, 64, 68, 72})
        if (bytes[offset] & 1) put(offset, NONE_TAG);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 16 || size > 4096) return 0;
    std::vector<u8> bytes(1024, 0);
    for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = data[i % size];
    steer_projectile(bytes.data());
    steer_projectile(bytes.data() + 256);
    u8 *group = bytes.data() + 512;
    for (i32 p = 0; p < MAXIMUM_PROJECTILE_GROUP_PARTS; p++) {
        u8 *part = group + 32 + 32 * p;
        const tag name = part[0] & 1 ? FIRST : SECOND;
        const u8 be[4] = {u8(name >> 24), u8(name >> 16), u8(name >> 8), u8(name)};
        std::memcpy(part, be, 4);
    }
    for (i32 offset : {8, 12, 16})
        if (group[offset] & 1) std::memset(group + offset, 0xFF, 4);

    dispose_projectiles();
    dispose_explosions();
    make_definitions_invalid(&object_definitions);
    make_definitions_valid(&object_definitions);
    make_data_array_invalid(&object_data_array);
    make_data_array_valid(&object_data_array);
    make_data_array_valid(&skelmodel_data_array);
    make_data_array_valid(&monster_data_array);
    for (i32 i = 0; i < MAP_CELLS * MAP_CELLS; i++) get_mesh_cell(i % MAP_CELLS, i / MAP_CELLS)->first_object = NO_CELL_OBJECT;
    if (write_fuzz_tag('proj', "fuzz one", PROJECTILE_DEFINITION_VERSION, bytes.data(), 256) == NONE ||
        write_fuzz_tag('proj', "fuzz two", PROJECTILE_DEFINITION_VERSION, bytes.data() + 256, 256) == NONE ||
        write_fuzz_tag('prgr', "fuzz group", PROJECTILE_GROUP_DEFINITION_VERSION, group, 512) == NONE)
        return 0;
    initialize_explosions_for_new_map();
    initialize_projectiles_for_new_map();
    set_global_random_seed(0x5eed);

    const i16 first = get_definition_index(&projectile_definitions, FIRST);
    const i16 second = get_definition_index(&projectile_definitions, SECOND);
    const i16 spawned = get_definition_index(&projectile_group_definitions, GROUP);
    mark_projectile_dependencies(first, 0);
    mark_projectile_dependencies(second, 0);
    mark_projectile_group_dependencies(spawned, 0);
    mark_projectile_group_dependencies(spawned, 0);

    projectile_group_spawn spawn = {};
    spawn.flags = u32(data[0]) << 8 | data[size - 1];
    spawn.definition = spawned;
    spawn.object = spawn.color_source_object = spawn.owner = NONE;
    spawn.point = {8000, 8000, 600};
    spawn.speed = i32(data[1]) * 4;
    spawn.velocity = {i16(data[2] - 128), i16(data[3] - 128), i16(data[4])};
    new_projectile_group(&spawn);
    projectile_spec spec = {};
    spec.definition = data[5] & 1 ? first : second;
    spec.flags = u16(data[6] & 0x5F);
    spec.position = {8000, 8000, 800};
    spec.velocity = {i16(data[7] - 128), i16(data[8] - 128), i16(data[9])};
    spec.owner = spec.source_projectile = spec.source_object = spec.target = NONE;
    spec.target_point = {9000, 8000, 0};
    new_projectile(&spec);
    for (i32 tick = 0; tick < 24; tick++) {
        update_projectiles();
        update_explosions();
    }
    clear_error();
    return 0;
}
