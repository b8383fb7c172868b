// A 'soun' tag and a 'soli' list that names it, split from the input (the
// first two bytes, big-endian, are the sound's size), loaded through the
// definition groups: the load-time checks, the sample read and the decoding,
// then every decoded value and every list entry read back. The manager runs
// on the dummy audio driver, so the sizes the tag gives are taken and read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "fuzz_tag_folder.h"
#include "sound/sound_samples.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "world/sound_lists.h"

namespace {

u64 checksum = 0;

void set_up()
{
    // Samples are read and decoded only while the manager is active, which
    // takes a device: the dummy driver is one on any machine.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    open_fuzz_tag_folder("kest-fuzz-sounds");
    initialize_definitions();
    initialize_string_lists();
    initialize_sound_manager();
    initialize_sound_manager_for_new_map();
    if (!sound_manager_is_active()) {
        std::fprintf(stderr, "fuzz_sound_definitions: the sound manager did not start\n");
        std::abort();
    }
    allocate_definitions(&sound_list_definitions);
}

void read_back(i16 sound)
{
    checksum += u64(get_sound_length(sound));
    const sound_definition *definition = static_cast<const sound_definition *>(get_definition(&sound_definitions, sound));
    if (!definition || !definition_is_ready(&sound_definitions, sound)) return;
    for (i32 p = 0; p < definition->permutation_count; p++) {
        u32 count = 0;
        const i16 *pcm = get_sound_permutation_samples(sound, p, &count);
        for (u32 i = 0; pcm && i < count; i++) checksum += u16(pcm[i]);
        if (get_sound_permutations(sound)) checksum += get_sound_permutations(sound)[p].refusal_threshold;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 2 || size > 65536) return 0;
    size_t sound_size = size_t(data[0]) << 8 | data[1];
    if (sound_size > size - 2) sound_size = size - 2;
    const uint8_t *list = data + 2 + sound_size;
    const size_t list_size = size - 2 - sound_size;

    unload_sound_definitions();
    make_definitions_valid(&sound_definitions);
    make_definitions_invalid(&sound_list_definitions);
    make_definitions_valid(&sound_list_definitions);
    tag_info sound_info, list_info;
    if (write_fuzz_tag('soun', "fuzz", 1, data + 2, sound_size, &sound_info) == NONE) return 0;
    if (write_fuzz_tag('soli', "fuzz list", 1, list, list_size, &list_info) == NONE) return 0;

    const i16 sound_list = get_definition_index(&sound_list_definitions, list_info.subgroup_tag);
    for (i32 n = -1; n <= MAXIMUM_SOUND_LIST_ENTRIES; n++) read_back(get_sound_list_entry(sound_list, n));
    read_back(get_definition_index(&sound_definitions, sound_info.subgroup_tag));
    clear_error();
    return 0;
}
