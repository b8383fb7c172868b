// 'proj' and 'prgr' bytes through the loader, the fix-ups and both dependency
// walks, then a spawn of the group and a projectile of each kind, and a few
// ticks of what they made (flight, trails, detonations and what those spawn)
// on a small map. The kit writes two projectiles (256 bytes each) and a group
// (512 bytes) that name each other; the input's first ten bytes set the
// spawns, and each three bytes after them patch one byte of the three
// (two of place, one of value). Every reference stays steered toward a tag
// the folder holds, so the loads get past their look-ups.
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"

#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "world/collections.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/explosions.h"
#include "world/objects.h"
#include "world/path.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <cstring>
#include <vector>

namespace {

const tag FIRST = string_to_tag("fuzz one", NEW_TAG_IDENTIFIER_FILL);    // 'fuon'
const tag SECOND = string_to_tag("fuzz two", NEW_TAG_IDENTIFIER_FILL);   // 'futw'
const tag GROUP = string_to_tag("fuzz group", NEW_TAG_IDENTIFIER_FILL);  // 'fugr'
const tag OBJECT = string_to_tag("fuzz object", NEW_TAG_IDENTIFIER_FILL);  // 'fuob'

// The first flies, trails the second, and bursts into the group, which
// throws one of each; the second bursts where its short life ends.
const char *const first_source =
    "object_tag 'fuob' speed_scale_base 256 lifetime_base 7 detonation_group_tag 'fugr' trail_tag 'futw'\n"
    "trail_period 2 trail_limit 3 initial_trail_chance 65535 trail_chance_goal 65535 fizzle_projectile_tag 'futw'\n"
    "damage_base_amount 20 damage_base_radius 300 damage_push_factor 256 homing_turn_rate 400\n";
const char *const second_source =
    "object_tag 'fuob' speed_scale_base 256 lifetime_base 4 lifetime_range 3 contact_detonation_chance 65535\n"
    "damage_base_amount 5 damage_base_radius 100\n";
const char *const group_source =
    "part_count 2 part0_projectile_tag 'fuon' part0_count_base 1 part0_chance 65535\n"
    "part1_projectile_tag 'futw' part1_count_base 2 part1_height_fraction_base 128 part1_chance 65535\n";

std::vector<u8> base;  // the two projectiles and the group, as the kit wrote them

std::vector<u8> kit_record(const char *source, tag group)
{
    std::vector<u8> bytes;
    std::string problem;
    if (!kit_build_fields_text(source, group, &bytes, &problem)) {
        std::fprintf(stderr, "the base definitions do not build: %s\n", problem.c_str());
        std::abort();
    }
    return bytes;
}

void steer_projectile(u8 *bytes)
{
    put_fuzz_tag(bytes, 28, OBJECT);
    // No collection, model, lightning or sound is in the folder.
    for (i32 offset : {4, 52, 60, 64}) put_fuzz_tag(bytes, offset, NONE_TAG);
    for (i32 offset : {20, 92}) steer_fuzz_tag(bytes, offset, {NONE_TAG, FIRST, SECOND});
    for (i32 offset : {16, 96, 124}) steer_fuzz_tag(bytes, offset, {NONE_TAG, GROUP});
    for (i32 offset : {100, 120, 128, 136}) steer_fuzz_tag(bytes, offset, {NONE_TAG, 0});
}

void steer_group(u8 *group)
{
    for (i32 offset : {8, 16}) steer_fuzz_tag(group, offset, {NONE_TAG, 0});
    put_fuzz_tag(group, 12, NONE_TAG);
    for (i32 p = 0; p < MAXIMUM_PROJECTILE_GROUP_PARTS; p++) {
        u8 *part = group + 32 + 32 * p;
        steer_fuzz_tag(part, 0, {FIRST, SECOND});
        // Counts past 63 fill the arrays in a few bursts, and every tick of a
        // full array walks crowded cells (8192 objects in one): runs crawl.
        // The refused and negative counts stay.
        for (i32 offset : {8, 10})
            if (part[offset] < 0x80 && (part[offset] || part[offset + 1] > 63)) {
                part[offset] = 0;
                part[offset + 1] &= 63;
            }
    }
}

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
    for (auto [source, group] :
        {std::pair{first_source, tag('proj')}, {second_source, tag('proj')}, {group_source, tag('prgr')}}) {
        const std::vector<u8> record = kit_record(source, group);
        base.insert(base.end(), record.begin(), record.end());
    }
    if (base.size() != 1024) std::abort();
    clear_error();
}

// What one input reached: the definitions ready, and the projectiles made.
struct run_result {
    bool ready = false;
    i32 made = 0;
};

run_result run(const uint8_t *data, size_t size)
{
    run_result result;
    // The spawns' ten bytes, the kit seed's when the input is shorter.
    const u8 defaults[10] = {0, 40, 128, 128, 140, 0, 0, 150, 128, 140};
    u8 spawn_bytes[10];
    for (i32 i = 0; i < 10; i++) spawn_bytes[i] = size >= 10 ? data[i] : defaults[i];
    std::vector<u8> bytes = base;
    if (size > 10) patch_fuzz_bytes(&bytes, data, 10, size);
    steer_projectile(bytes.data());
    steer_projectile(bytes.data() + 256);
    steer_group(bytes.data() + 512);

    dispose_projectiles();
    dispose_explosions();
    make_definitions_invalid(&object_definitions);
    make_definitions_valid(&object_definitions);
    for (i16 i = 0; i < object_data_array.high_index; i++) delete_object(i);
    make_data_array_invalid(&object_data_array);
    make_data_array_valid(&object_data_array);
    make_data_array_valid(&skelmodel_data_array);
    make_data_array_valid(&monster_data_array);
    for (i32 i = 0; i < MAP_CELLS * MAP_CELLS; i++)
        get_mesh_cell(i % MAP_CELLS, i / MAP_CELLS)->first_object = NO_CELL_OBJECT;
    if (write_fuzz_tag('proj', "fuzz one", PROJECTILE_DEFINITION_VERSION, bytes.data(), 256) == NONE ||
        write_fuzz_tag('proj', "fuzz two", PROJECTILE_DEFINITION_VERSION, bytes.data() + 256, 256) == NONE ||
        write_fuzz_tag('prgr', "fuzz group", PROJECTILE_GROUP_DEFINITION_VERSION, bytes.data() + 512, 512) == NONE)
        return result;
    initialize_explosions_for_new_map();
    initialize_projectiles_for_new_map();
    set_global_random_seed(0x5eed);

    const i16 first = get_definition_index(&projectile_definitions, FIRST);
    const i16 second = get_definition_index(&projectile_definitions, SECOND);
    const i16 spawned = get_definition_index(&projectile_group_definitions, GROUP);
    result.ready = get_projectile_definition(first) && get_projectile_definition(second) &&
                   get_projectile_group_definition(spawned);
    mark_projectile_dependencies(first, 0);
    mark_projectile_dependencies(second, 0);
    mark_projectile_group_dependencies(spawned, 0);
    mark_projectile_group_dependencies(spawned, 0);

    projectile_group_spawn spawn = {};
    spawn.flags = u32(spawn_bytes[0]) << 8 | spawn_bytes[9];
    spawn.definition = spawned;
    spawn.object = spawn.color_source_object = spawn.owner = NONE;
    spawn.point = {8000, 8000, 600};
    spawn.speed = i32(spawn_bytes[1]) * 4;
    spawn.velocity = {i16(spawn_bytes[2] - 128), i16(spawn_bytes[3] - 128), i16(spawn_bytes[4])};
    new_projectile_group(&spawn);
    for (i16 definition : {first, second}) {
        projectile_spec spec = {};
        spec.definition = definition;
        spec.flags = u16(spawn_bytes[6] & 0x5F);
        spec.position = {8000, 8000, 800};
        spec.velocity = {i16(spawn_bytes[7] - 128), i16(spawn_bytes[8] - 128), i16(spawn_bytes[9])};
        spec.owner = spec.source_projectile = spec.source_object = spec.target = NONE;
        spec.target_point = {9000, 8000, 0};
        if (!(spawn_bytes[5] & 1) || definition == first) new_projectile(&spec);
    }
    result.made = projectile_data_array.count;
    // Bursts that keep bursting are cut short, as crowded cells slow every tick.
    for (i32 tick = 0; tick < 24 && projectile_data_array.count < 1024; tick++) {
        update_projectiles();
        update_explosions();
    }
    clear_error();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        set_up();
        // The kit's definitions, unpatched, must load and spawn, or nothing
        // past the loader is reached.
        const run_result seed = run(nullptr, 0);
        if (!seed.ready || seed.made < 3) {
            std::fprintf(stderr, "the base projectiles do not spawn (ready %d, made %d)\n", seed.ready, seed.made);
            std::abort();
        }
        return true;
    }();
    (void)ready;
    if (size > 4096) return 0;
    run(data, size);
    return 0;
}
