// 'part', 'amso', 'arti' and 'core' bytes from the input through the loader
// and their postprocesses, then the particle system's rhythm and density on a
// small map, the 'arti' dependency walk and the artifact's modifiers. The input
// is cut into the four records (128, 64, 168 and 384 bytes); their tags are
// steered toward the definitions and the sprite this folder holds.
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"

#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "render/collections.h"
#include "render/skeletal_models.h"
#include "sound/sound_manager.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "world/ambient_sounds.h"
#include "world/artifacts.h"
#include "world/collection_references.h"
#include "world/objects.h"
#include "world/particle_systems.h"
#include "world/path.h"

#include <cstring>
#include <vector>

namespace {

const tag SYSTEM = string_to_tag("fuzz rain", NEW_TAG_IDENTIFIER_FILL);
const tag SOUND = string_to_tag("fuzz sound", NEW_TAG_IDENTIFIER_FILL);
const tag ARTIFACT = string_to_tag("fuzz artifact", NEW_TAG_IDENTIFIER_FILL);
const tag REFERENCE = string_to_tag("fuzz reference", NEW_TAG_IDENTIFIER_FILL);
const tag SPRITE = string_to_tag("fuzz sprite", NEW_TAG_IDENTIFIER_FILL);

void put(u8 *bytes, i32 offset, tag value)
{
    const u8 be[4] = {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
    std::memcpy(bytes + offset, be, 4);
}

// Sprites live only in monolithic files: written as a local tag of a group
// the folder takes, packed, and regrouped in the packed file's tag header.
void write_sprite()
{
    tag_handle handle = create_local_tag('meli', "fuzz sprite", 1);
    const u8 sprite[16] = {};
    if (handle == NONE || !tag_file_write(&handle, 0, sizeof(sprite), sprite)) std::abort();
    file_specification target;
    initialize_file_specification(&target, file_root_program);
    add_folder_to_specification(&target, "tags");
    set_file_name(&target, "large.tag");
    std::filesystem::create_directories(fuzz_folder / "tags");
    if (!write_monolithic_tag_file(&target, "fuzz sprite", tag_file_kind_base, 0, &handle, 1)) std::abort();
    tag_files_close_all();
    std::filesystem::remove_all(fuzz_folder / "local" / "meli");
    tag_file_header header;
    std::vector<tag_header> headers;
    if (!open_file(&target, file_mode_read_write) || !read_valid_tag_file_header(&target, &header)) std::abort();
    headers.resize(header.tag_count);
    if (!read_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    for (tag_header &h : headers) h.group_tag = 'spri';
    if (!write_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    close_file(&target);
}

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-small-definitions");
    write_texture_stacks();
    write_sprite();
    write_mesh();
    open_fuzz_tags_and_start_world_modules();
    initialize_shapes();
    initialize_particle_systems();
    allocate_definitions(&ambient_sound_group);
    allocate_definitions(&artifact_definitions);
    allocate_definitions(&projectile_definitions);
    allocate_definitions(&media_definitions);
    make_definitions_valid(&media_definitions);
    if (!mesh_load(string_to_tag("fuzz map", NEW_TAG_IDENTIFIER_FILL))) std::abort();
    clear_error();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 16 || size > 4096) return 0;
    std::vector<u8> bytes(744, 0);
    for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = data[i % size];
    u8 *system = bytes.data(), *sound = system + 128, *artifact = sound + 64, *reference = artifact + 168;
    if (system[4] & 1) put(system, 4, SPRITE);
    if (system[84] & 1) put(system, 84, system[85] & 1 ? SOUND : NONE_TAG);
    if (system[88] & 1) put(system, 88, NONE_TAG);
    for (i32 offset : {12, 16})
        if (sound[offset] & 1) put(sound, offset, NONE_TAG);
    if (artifact[148] & 1) put(artifact, 148, artifact[149] & 1 ? 0 : NONE_TAG);

    dispose_particle_systems();
    for (definition_group *group : {&ambient_sound_group, &artifact_definitions, &collection_reference_definitions,
             &projectile_definitions}) {
        make_definitions_invalid(group);
        make_definitions_valid(group);
    }
    if (write_fuzz_tag('part', "fuzz rain", 1, system, 128) == NONE ||
        write_fuzz_tag('amso', "fuzz sound", 1, sound, 64) == NONE ||
        write_fuzz_tag('arti', "fuzz artifact", 1, artifact, 168) == NONE ||
        write_fuzz_tag('core', "fuzz reference", 1, reference, 384) == NONE)
        return 0;

    get_definition_index(&ambient_sound_group, SOUND);
    const i16 carried = get_definition_index(&artifact_definitions, ARTIFACT);
    mark_artifact_dependencies(carried, 0);
    get_artifact_damage_modifiers(carried);
    get_definition_index(&collection_reference_definitions, REFERENCE);

    set_global_random_seed(0x5eed);
    initialize_particle_systems_for_new_map(SYSTEM);
    for (i32 tick = 0; tick < 64; tick++) {
        update_particle_system();
        const world_point3d point = {i32(data[tick % size]) * 300 - 20000, i32(data[(tick + 1) % size]) * 300, 0};
        get_particle_density_at_point(&point);
    }
    i16 index, volume;
    get_particle_system_sound(nullptr, &index, &volume);
    clear_error();
    return 0;
}
