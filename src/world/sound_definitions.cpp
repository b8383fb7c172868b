/*
 * Loads 'soun' tags and keeps three things outside each 64-byte record: its permutation list, its
 * checked headers and its length in ticks. postprocess_sound_definition drives a load: it clears
 * what the index held before, checks the tag's offsets and sizes, reads the list unless one was
 * read ahead, reads the headers, works out the length and last runs the hook that loads samples.
 * The side table is indexed like the group, so an entry must be cleared and refilled together with
 * its definition. The getters for length and permutations answer only for a ready definition.
 */
#include "world/sound_definitions.h"

#include <cstring>

#include "core/simulation_hooks.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

static const char *const SOURCE = "sound_definitions";

// In order: flags, eight 16-bit values, three 32-bit ones, 4 bytes left unswapped, three more
// 32-bit values and 16 unswapped bytes, 64 in all. The unswapped runs are the run-time fields,
// which postprocess_sound_definition sets itself.
static constexpr byte_swap_code sound_definition_codes[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4,
    4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 16, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<sound_definition>(sound_definition_codes));
const byte_swap_descriptor sound_definition_descriptor = sound_definition_codes;

static constexpr byte_swap_code sound_permutation_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, 28, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<sound_permutation>(sound_permutation_codes));
const byte_swap_descriptor sound_permutation_descriptor = sound_permutation_codes;

static constexpr byte_swap_code sampled_sound_header_codes[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<sampled_sound_header>(sampled_sound_header_codes));
const byte_swap_descriptor sampled_sound_header_descriptor = sampled_sound_header_codes;

// Chance 65535 passes every draw, and pitch and volume are unchanged at 256. The caption tag 0
// lies below SOUND_FIRST_CAPTION_LIST_TAG and so names no list.
static const sound_definition default_sound_definition = {
    0, 1, 65535, 256, 256, 0, 256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

definition_group sound_definitions = {"sound", 'soun', 1, MAXIMUM_SOUND_DEFINITIONS, i16(sizeof(sound_definition)),
    nullptr, postprocess_sound_definition, nullptr, &default_sound_definition, sound_definition_descriptor};

// What a loaded sound keeps beside its definition. Its samples are the
// sound manager's, which decodes them only when it can play them.
struct sound_side {
    sound_permutation *permutations;   // count records, swapped
    // The headers as checked at load; the lengths come from them.
    sampled_sound_header headers[MAXIMUM_SOUND_PERMUTATIONS];
    i32 length;                        // ticks, the longest playable permutation
};

static sound_side sides[MAXIMUM_SOUND_DEFINITIONS];

// Turns a record's address back into its index, or NONE when it is not the exact start of a record
// within the group's count. With 64-byte records, 192 bytes into the array is index 3, and 200
// bytes is refused.
static i16 index_of_definition(const sound_definition *definition)
{
    const u8 *at = reinterpret_cast<const u8 *>(definition);
    if (!sound_definitions.definitions || sound_definitions.count <= 0 || at < sound_definitions.definitions) return NONE;
    std::size_t offset = std::size_t(at - sound_definitions.definitions);
    if (offset % sizeof(sound_definition) != 0) return NONE;
    std::size_t index = offset / sizeof(sound_definition);
    return index < std::size_t(sound_definitions.count) ? i16(index) : i16(NONE);
}

static void free_sound_side(i16 index)
{
    dispose_pointer(sides[index].permutations);
    sides[index] = sound_side{};
}

// Whole ticks, rounded up, that blocks of 64 values take at the output rate.
static i64 ticks_of_blocks(u32 blocks, i16 channels)
{
    // Stereo shares the values between two channels, so the same number of blocks lasts half as
    // long. 1000 mono blocks are 64000 values: 1920000 / 22050 is 87.07, giving 88 ticks. In
    // stereo the divisor is 44100 and the result 44.
    const i64 denominator = i64(channels) * SOUND_OUTPUT_RATE;
    return (i64(blocks) * ADPCM_BLOCK_SAMPLES * 30 + denominator - 1) / denominator;
}

static bool permutation_plays(const sampled_sound_header &header)
{
    return (header.flags & SAMPLED_SOUND_MAY_PLAY) && header.sample_rate == SOUND_PLAYABLE_RATE;
}

static void report_corrupted(const char *name, const char *what)
{
    report_error(error_data_corrupted, SOURCE, __LINE__, "sound '%s': %s.", name, what);
}

// Counts, offsets and sizes come from the tag: everything read later is
// checked here to lie within the tag's data and its block counts to fit.
static bool check_sound_layout(tag_handle handle, const sound_definition *definition, const char *name)
{
    tag_info info;
    if (!get_tag_info(handle, &info) || info.size < 0) {
        report_corrupted(name, "its tag can't be read");
        return false;
    }
    // Held in 64 bits, like the sums below, so that a 32-bit offset plus a 32-bit size can't wrap
    // round and pass the check.
    const i64 data_size = info.size;
    if (definition->loudness_class < 0 || definition->loudness_class >= SOUND_LOUDNESS_CLASS_COUNT) {
        report_corrupted(name, "loudness class out of range");
        return false;
    }
    const i64 count = definition->permutation_count;
    if (count < 0 || count > MAXIMUM_SOUND_PERMUTATIONS) {
        report_corrupted(name, "too many permutations");
        return false;
    }
    if (i64(definition->permutation_list_size) != count * i64(sizeof(sound_permutation)) ||
        i64(definition->permutation_list_offset) + i64(definition->permutation_list_size) > data_size) {
        report_corrupted(name, "permutation list outside its tag");
        return false;
    }
    // The headers stand at the front of the sample data, so it must at least hold them. The blocks
    // behind them can only be checked once the headers are read, in check_sound_headers.
    if (i64(definition->sample_data_offset) + i64(definition->sample_data_size) > data_size ||
        i64(definition->sample_data_size) < count * i64(sizeof(sampled_sound_header))) {
        report_corrupted(name, "sample data outside its tag");
        return false;
    }
    return true;
}

static bool check_sound_headers(const sound_definition *definition, const sampled_sound_header *headers,
    const char *name)
{
    const i64 count = definition->permutation_count;
    i64 blocks = 0;
    for (i64 i = 0; i < count; i++) {
        // Refusing other channel counts here also keeps ticks_of_blocks from dividing by zero.
        if (headers[i].bits_per_sample != 16 || (headers[i].channels != 1 && headers[i].channels != 2)) {
            report_corrupted(name, "a permutation is neither 16-bit mono nor stereo");
            return false;
        }
        blocks += headers[i].block_count;
    }
    // What the headers leave over must hold every block at 34 bytes each. With 2 permutations and
    // 1084 bytes, 1020 remain, which is 30 blocks; 31 are refused.
    if (blocks * ADPCM_BLOCK_SIZE > i64(definition->sample_data_size) - count * i64(sizeof(sampled_sound_header))) {
        report_corrupted(name, "more blocks than its sample data holds");
        return false;
    }
    return true;
}

// The definition must be a record inside the group's array, as its address gives the index. A
// layout failure leaves the old list in place; a failed allocation or read leaves none.
bool read_sound_permutations(tag_handle handle, sound_definition *definition, bool preload)
{
    const i16 index = index_of_definition(definition);
    if (index == NONE) return false;
    const char *name = get_tag_name(handle);
    if (!check_sound_layout(handle, definition, name)) return false;
    dispose_pointer(sides[index].permutations);
    sides[index].permutations = nullptr;
    const i32 size = definition->permutation_count * i32(sizeof(sound_permutation));
    // An empty list still asks for one byte, so a sound of no permutations also gets a non-null
    // pointer and counts as read.
    sound_permutation *list = static_cast<sound_permutation *>(allocate_pointer(std::size_t(size ? size : 1)));
    if (!list) {
        report_error(error_out_of_memory, SOURCE, __LINE__,
            "couldn't allocate #%d bytes for permutation list of sound '%s'.", size, name);
        return false;
    }
    const u32 offset = definition->permutation_list_offset;
    const bool read = size == 0 || (preload ? tag_file_read_ahead(handle, offset, u32(size), list)
                                            : tag_file_read(handle, offset, u32(size), list));
    if (!read) {
        dispose_pointer(list);
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read permutation list from sound '%s'.", name);
        return false;
    }
    byte_swap_data("sound permutation", list, i32(sizeof(sound_permutation)), definition->permutation_count,
        sound_permutation_descriptor);
    sides[index].permutations = list;
    return true;
}

// The headers are read here whatever becomes of the samples: the sound's
// length reaches the tick, with or without a device.
static bool read_checked_headers(tag_handle handle, const sound_definition *definition, sampled_sound_header *headers,
    const char *name)
{
    // check_sound_layout must have run first: it limits the count to 16, and the headers go
    // straight into the side table's fixed array.
    const i32 size = definition->permutation_count * i32(sizeof(sampled_sound_header));
    if (size > 0 && !tag_file_read(handle, definition->sample_data_offset, u32(size), headers)) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read headers for sound.");
        return false;
    }
    byte_swap_data("sampled sound header", headers, i32(sizeof(sampled_sound_header)), definition->permutation_count,
        sampled_sound_header_descriptor);
    return check_sound_headers(definition, headers, name);
}

i32 postprocess_sound_definition(definition_group *group, i16 index, tag_handle handle, void *record)
{
    sound_definition *definition = static_cast<sound_definition *>(record);
    const char *name = get_tag_name(handle);
    const bool preloaded = group->definition_flags[index] & DEFINITION_PRELOADED;
    // Only a list read ahead for this load is kept.
    sound_permutation *kept = preloaded ? sides[index].permutations : nullptr;
    // Taken out of the table first, since free_sound_side disposes of whatever list it finds
    // there.
    if (kept) sides[index].permutations = nullptr;
    free_sound_side(index);
    run_hook(&simulation_hooks::forget_sound_samples, index);
    sides[index].permutations = kept;
    definition->permutation_list = 0;
    definition->sample_block = 0;

    if (!check_sound_layout(handle, definition, name)) return 0;
    // read_sound_permutations finds the index from the record's address, so the record must be the
    // group's own entry for this index.
    if (!sides[index].permutations && !read_sound_permutations(handle, definition, false)) return 0;
    // Offset 52 is channels_playing. This clears it with played_mask, last_play_frame and
    // sample_block, up to the end of the record.
    std::memset(reinterpret_cast<u8 *>(definition) + 52, 0, 12);
    definition->caption_list_index = NONE;
    definition->last_permutation = u16(NONE);

    sampled_sound_header *headers = sides[index].headers;
    if (!read_checked_headers(handle, definition, headers, name)) return 0;
    i64 longest = 0;
    for (i32 i = 0; i < definition->permutation_count; i++) {
        // An unplayable permutation keeps its place in the list but adds nothing to the length, so
        // a sound with none playable has length 0.
        if (!permutation_plays(headers[i])) continue;
        const i64 ticks = ticks_of_blocks(headers[i].block_count, headers[i].channels);
        if (ticks > longest) longest = ticks;
    }
    sides[index].length = longest > 0x7FFFFFFF ? 0x7FFFFFFF : i32(longest);

    const tag captions = definition->caption_list_tag;
    if (captions != NONE_TAG && captions >= SOUND_FIRST_CAPTION_LIST_TAG) {
        // A caption list that is named but can't be found fails the whole sound, before its
        // samples are asked for.
        definition->caption_list_index = get_string_list(captions);
        if (definition->caption_list_index == NONE) return 0;
    }
    // Runs last, when the list, the headers and the length are all in place.
    run_hook(&simulation_hooks::load_sound_samples, index);
    return 1;
}

void unload_sound_definitions()
{
    for (i16 i = 0; i < MAXIMUM_SOUND_DEFINITIONS; i++) free_sound_side(i);
    run_hook(&simulation_hooks::forget_sound_samples, i16(NONE));
    make_definitions_invalid(&sound_definitions);
}

i32 get_sound_length(i16 sound_index)
{
    if (!definition_is_ready(&sound_definitions, sound_index)) return 0;
    return sides[sound_index].length;
}

const sound_permutation *get_sound_permutations(i16 sound_index)
{
    if (!definition_is_ready(&sound_definitions, sound_index)) return nullptr;
    return sides[sound_index].permutations;
}


// Tests only the range, not whether the sound is ready. Each index in range gives a non-null
// pointer, and the headers are zero while nothing has been loaded there.
const sampled_sound_header *get_sound_loaded_headers(i16 sound_index)
{
    if (sound_index < 0 || sound_index >= MAXIMUM_SOUND_DEFINITIONS) return nullptr;
    return sides[sound_index].headers;
}
