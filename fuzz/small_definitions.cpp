// 'part', 'amso', 'arti' and 'core' bytes from the input through the loader
// and their postprocesses, then the particle system's rhythm and density on a
// small map, the 'arti' dependency walk and the artifact's modifiers. The input
// is cut into the four records (128, 64, 168 and 384 bytes); their tags are
// steered toward the definitions, the sprite, the collection and the
// projectile this folder holds (the last two written by the kit).
#include "fuzz_tag_folder.h"
#include "fuzz_world_map.h"

#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "world/collections.h"
#include "world/skeletal_models.h"
#include "sound/sound_manager.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "world/ambient_sounds.h"
#include "world/artifacts.h"
#include "world/collection_references.h"
#include "world/objects.h"
#include "world/particle_systems.h"
#include "render/particle_system_drawing.h"
#include "world/path.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Each tag is computed from the same name that is later passed to the writer, so a lookup by the
// constant finds the written file. The name and the constant must change together.
const tag SYSTEM = string_to_tag("fuzz rain", NEW_TAG_IDENTIFIER_FILL);
const tag SOUND = string_to_tag("fuzz sound", NEW_TAG_IDENTIFIER_FILL);
const tag ARTIFACT = string_to_tag("fuzz artifact", NEW_TAG_IDENTIFIER_FILL);
const tag REFERENCE = string_to_tag("fuzz reference", NEW_TAG_IDENTIFIER_FILL);
const tag SPRITE = string_to_tag("fuzz sprite", NEW_TAG_IDENTIFIER_FILL);
const tag COLLECTION = string_to_tag("fuzz collection", NEW_TAG_IDENTIFIER_FILL);  // 'fuco'
const tag PROJECTILE = string_to_tag("fuzz projectile", NEW_TAG_IDENTIFIER_FILL);  // 'fupr'

// The artifact's and the reference's collection, and the artifact's
// projectile with its object, all written by the kit.
void write_kit_definitions()
{
    std::ofstream(fuzz_folder / "a.pgm") << "P2\n3 2\n255\n0 1 2\n3 4 5\n";
    // The collection has one bitmap, two instances and two sequences, numbered 0 and 1. The fuzz
    // entry reduces the artifact's sequence number modulo 3 on the strength of that count, so
    // adding a sequence here means changing it there.
    const std::string collection_source =
        "color 1 2 3\ncolor 4 5 6\nbitmap \"a\" \"a.pgm\"\n"
        "instance origin 1 1 key_point 3 0 bitmap 0\ninstance origin 0 0 bitmap 0\n"
        "sequence \"still\"\nframe 0\n"
        "sequence \"turning\" flags 5\nframe 0 1 0 1 0 1 0 1\n";
    std::vector<u8> collection, object, projectile;
    std::string problem;
    // The chain stops at the first build that fails, so the printed problem belongs to that build.
    // The projectile's 'fuob' is the tag of the object written below as "fuzz object".
    if (!kit_build_collection_text(collection_source, fuzz_folder.string(), &collection, &problem) ||
        !kit_build_fields_text("base_vitality 10\n", 'obje', &object, &problem) ||
        !kit_build_fields_text("object_tag 'fuob' speed_scale_base 256\n", 'proj', &projectile, &problem)) {
        std::fprintf(stderr, "the kit's definitions do not build: %s\n", problem.c_str());
        std::abort();
    }
    const u16 projectile_version = PROJECTILE_DEFINITION_VERSION;
    if (write_fuzz_tag('.256', "fuzz collection", 4, collection.data(), collection.size()) == NONE ||
        write_fuzz_tag('obje', "fuzz object", 1, object.data(), object.size()) == NONE ||
        write_fuzz_tag('proj', "fuzz projectile", projectile_version, projectile.data(), projectile.size()) == NONE)
        std::abort();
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
    // The local file is closed before its folder is deleted. After that the packed copy is the
    // only one left.
    tag_files_close_all();
    std::filesystem::remove_all(fuzz_folder / "local" / "meli");
    tag_file_header header;
    std::vector<tag_header> headers;
    if (!open_file(&target, file_mode_read_write) || !read_valid_tag_file_header(&target, &header)) std::abort();
    // The header's count sizes the array first, because the read fills it through a bare pointer.
    headers.resize(header.tag_count);
    if (!read_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    for (tag_header &h : headers) h.group_tag = 'spri';
    if (!write_tag_file_tag_headers(&target, &header, headers.data())) std::abort();
    close_file(&target);
}

// Runs once per process. Everything the folder keeps between inputs is written before the tags are
// opened, and the map is loaded only after the modules and definition groups it may call on have
// been started.
void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-small-definitions");
    write_texture_stacks();
    write_sprite();
    write_mesh();
    write_kit_definitions();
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
    // Short input repeats to fill all 744 bytes (128 + 64 + 168 + 384). With 100 bytes of input,
    // the reference record starts at byte 360 and so begins with data[60].
    for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = data[i % size];
    u8 *system = bytes.data(), *sound = system + 128, *artifact = sound + 64, *reference = artifact + 168;
    // An odd first byte swaps the field for a known tag, while an even one leaves the raw bytes,
    // so both resolvable and arbitrary tags reach the loader.
    if (system[4] & 1) put_fuzz_tag(system, 4, SPRITE);
    // Byte 85 is read before the field is overwritten: odd gives the fuzzed sound, even gives no
    // sound.
    if (system[84] & 1) put_fuzz_tag(system, 84, system[85] & 1 ? SOUND : NONE_TAG);
    if (system[88] & 1) put_fuzz_tag(system, 88, NONE_TAG);
    for (i32 offset : {12, 16})
        if (sound[offset] & 1) put_fuzz_tag(sound, offset, NONE_TAG);
    if (artifact[148] & 1) put_fuzz_tag(artifact, 148, artifact[149] & 1 ? 0 : NONE_TAG);
    steer_fuzz_tag(artifact, 16, {COLLECTION, NONE_TAG});
    // An even high byte makes this a small big-endian number. Bytes 4 and 200 become 0 and 200 % 3
    // = 2, one past the last sequence. An odd high byte keeps the raw value.
    if (!(artifact[20] & 1)) {
        artifact[20] = 0;
        artifact[21] %= 3;  // the collection's two sequences and one past them
    }
    steer_fuzz_tag(artifact, 88, {PROJECTILE, NONE_TAG});
    steer_fuzz_tag(reference, 0, {COLLECTION, NONE_TAG});
    // Same scheme as the artifact's sequence: bytes 2 and 13 become 0 and 13 % 7 = 6, one past the
    // last permutation.
    if (!(reference[4] & 1)) {
        reference[4] = 0;
        reference[5] %= 7;  // 0 (refused), the five permutations, one past them
    }

    // Clears what the previous input, or set_up on the first run, left in the particle systems and
    // shapes before they are started again for the map.
    dispose_particle_systems();
    dispose_shapes();
    initialize_shapes_for_new_map(false);
    // Invalidating and revalidating drops the definitions loaded for the previous input, so the
    // lookups below load the records written next. The media definitions stay, since no input
    // changes them.
    for (definition_group *group : {&ambient_sound_group, &artifact_definitions, &collection_reference_definitions,
             &projectile_definitions, &object_definitions}) {
        make_definitions_invalid(group);
        make_definitions_valid(group);
    }
    if (write_fuzz_tag('part', "fuzz rain", 1, system, 128) == NONE ||
        write_fuzz_tag('amso', "fuzz sound", 1, sound, 64) == NONE ||
        write_fuzz_tag('arti', "fuzz artifact", 1, artifact, 168) == NONE ||
        write_fuzz_tag('core', "fuzz reference", 1, reference, 384) == NONE)
        return 0;

    // The index is not needed; the lookup is made to run the loader and postprocess on the record.
    get_definition_index(&ambient_sound_group, SOUND);
    const i16 carried = get_definition_index(&artifact_definitions, ARTIFACT);
    // The index is passed on unchecked, so both calls also run when the artifact was refused.
    mark_artifact_dependencies(carried, 0);
    get_artifact_damage_modifiers(carried);
    get_definition_index(&collection_reference_definitions, REFERENCE);

    // A fixed seed makes a given input replay the same way.
    set_global_random_seed(0x5eed);
    initialize_particle_systems_for_new_map(SYSTEM);
    for (i32 tick = 0; tick < 64; tick++) {
        update_particle_system();
        // Input bytes place the point: x runs from -20000 to 56500 and y from 0 to 76500. The byte
        // used for y becomes the x byte of the next tick.
        const world_point3d point = {i32(data[tick % size]) * 300 - 20000, i32(data[(tick + 1) % size]) * 300, 0};
        get_particle_density_at_point(&point);
    }
    i16 index, volume;
    get_particle_system_sound(nullptr, &index, &volume);
    // Refused records may leave an error behind, which must not carry over into the next input.
    clear_error();
    return 0;
}
