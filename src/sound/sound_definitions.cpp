/*
 * Loads sounds from tags, decodes their 4-bit ADPCM blocks to 16-bit PCM and answers lookups by
 * index. A load runs through postprocess_sound_definition: layout check, permutation list,
 * headers, length, captions and last the samples, which are decoded while the sound manager is
 * active. What a sound needs beside its record is held in sides, an array parallel to the records
 * of sound_definitions, so one index serves both. Headers exist twice: as checked at load, and in
 * the sample block, where decoding rewrites their counts.
 */
#include "sound/sound_definitions.h"

#include <cstring>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "sound/sound_manager.h"
#include "sound/sound_driver.h"
#include "sound/sound_sources.h"

static const char *const SOURCE = "sound_definitions";

// The codes follow the record field by field: BYTE_SWAP_4 and BYTE_SWAP_2 turn numbers round, a
// plain count passes over bytes left as they are. Together they span 64 bytes: 4 + 8 × 2 + 3 × 4 +
// 4 + 3 × 4 + 16.
static constexpr byte_swap_code sound_definition_codes[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4,
    4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 16, BYTE_SWAP_END};
// Stops the build when codes and struct disagree; a field added to one alone would shift the
// swapping of all that follows it.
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

static const sound_definition default_sound_definition = {
    0, 1, 65535, 256, 256, 0, 256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

definition_group sound_definitions = {"sound", 'soun', 1, MAXIMUM_SOUND_DEFINITIONS, i16(sizeof(sound_definition)),
    nullptr, postprocess_sound_definition, nullptr, &default_sound_definition, sound_definition_descriptor};

// What a loaded sound keeps beside its definition.
struct sound_side {
    sound_permutation *permutations;   // count records, swapped
    u8 *block;                         // headers, then every permutation's PCM
    // The headers as checked at load; the lengths come from them.
    sampled_sound_header headers[MAXIMUM_SOUND_PERMUTATIONS];
    u32 pcm_offsets[MAXIMUM_SOUND_PERMUTATIONS];  // in the block
    i32 length;                        // ticks, the longest playable permutation
    // Set after the last permutation is decoded. A block may exist while this is false, and its
    // samples must not be handed out then.
    bool decoded;
};

// Entry i belongs to record i of sound_definitions and owns its permutations and block.
static sound_side sides[MAXIMUM_SOUND_DEFINITIONS];

// Turns a record's address into its index, so that a caller holding just the record can find its
// side. An address below the array, past its count or not at the start of a record gives NONE.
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
    dispose_pointer(sides[index].block);
    // Also clears the length, the decoded flag and the header copies, so nothing of the old sound
    // shows when the index is used again.
    sides[index] = sound_side{};
}

// Step sizes of IMA ADPCM, each roughly a tenth larger than the one before, so that 89 entries
// reach from 7 to 32767.
static const i16 adpcm_steps[89] = {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55,
    60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544,
    598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660,
    4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
    22385, 24623, 27086, 29794, 32767};
// Indexed by the whole code. Bit 3 is just the sign, hence two equal halves: small differences
// lower the step index by one, large ones raise it by up to eight.
static const i8 adpcm_index_changes[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Adds one signed difference per code to a running predictor, while the step index follows the
// size of the codes. From header 0 the step is 7: code 4 gives 0 + 7, so the sample is 7 and the
// index rises to 2, where the step is 9. codes must hold (count + 1) / 2 bytes.
void ima_adpcm_decode_block(u16 header, const u8 *codes, i16 *out, i32 count)
{
    // The upper nine bits are the starting predictor with its sign, the lower seven the step
    // index: 0xFF85 starts at -128 with index 5, a step of 12.
    i32 predictor = i16(header & 0xFF80);
    i32 index = header & 0x7F;
    // Seven bits reach 127, but the step table ends at 88.
    if (index > 88) index = 88;
    for (i32 i = 0; i < count; i++) {
        // The low half of a byte comes first: 0x4F gives code 15, then 4.
        const i32 code = (codes[i >> 1] >> ((i & 1) * 4)) & 0xF;
        const i32 step = adpcm_steps[index];
        // Shifts build roughly step × (low three bits + ½) / 4. With step 16, code 5 gives 2 + 16
        // + 4 = 22 and code 13 gives -22.
        i32 difference = step >> 3;
        if (code & 4) difference += step;
        if (code & 2) difference += step >> 1;
        if (code & 1) difference += step >> 2;
        predictor += (code & 8) ? -difference : difference;
        // Without the clamp, narrowing to 16 bits would wrap a loud peak to the other sign.
        if (predictor > 32767) predictor = 32767;
        if (predictor < -32768) predictor = -32768;
        // Changed after the step was used: a code sets the step for the sample that follows it.
        index += adpcm_index_changes[code];
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        out[i] = i16(predictor);
    }
}

static void decode_block_at(const u8 *block, i16 *out)
{
    // The header's two bytes are big-endian; the codes of the 64 samples follow in 32 bytes.
    ima_adpcm_decode_block(u16(block[0] << 8 | block[1]), block + 2, out, ADPCM_BLOCK_SAMPLES);
}

// Whole ticks, rounded up, that blocks of 64 values take at the output rate.
static i64 ticks_of_blocks(u32 blocks, i16 channels)
{
    // The count covers all channels together, so 10 stereo blocks last 320 frames, not 640. Adding
    // denominator - 1 below rounds up.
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
    // Widened to 64 bits so that an offset plus a size cannot wrap round and pass the limit.
    const i64 data_size = info.size;
    if (definition->loudness_class < 0 || definition->loudness_class >= SOUND_LOUDNESS_CLASS_COUNT) {
        report_corrupted(name, "loudness class out of range");
        return false;
    }
    // The upper limit also guards the side's headers array, which is filled by this count.
    const i64 count = definition->permutation_count;
    if (count < 0 || count > MAXIMUM_SOUND_PERMUTATIONS) {
        report_corrupted(name, "too many permutations");
        return false;
    }
    // The size must match exactly: 3 permutations of 32 bytes need 96. No permutations with size 0
    // passes.
    if (i64(definition->permutation_list_size) != count * i64(sizeof(sound_permutation)) ||
        i64(definition->permutation_list_offset) + i64(definition->permutation_list_size) > data_size) {
        report_corrupted(name, "permutation list outside its tag");
        return false;
    }
    // The sample data begins with one header per permutation, so it must hold at least those; the
    // blocks behind them are checked once the headers are read.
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
        if (headers[i].bits_per_sample != 16 || (headers[i].channels != 1 && headers[i].channels != 2)) {
            report_corrupted(name, "a permutation is neither 16-bit mono nor stereo");
            return false;
        }
        blocks += headers[i].block_count;
    }
    // The permutations' blocks lie one after another behind the headers, so their sum is what
    // counts. This bound also keeps read_sound_samples inside the block, which load_sound_samples
    // sizes from sample_data_size.
    if (blocks * ADPCM_BLOCK_SIZE > i64(definition->sample_data_size) - count * i64(sizeof(sampled_sound_header))) {
        report_corrupted(name, "more blocks than its sample data holds");
        return false;
    }
    return true;
}

// May run ahead of postprocess_sound_definition to preload the list, and so checks the layout
// itself. The side gets the new list once it has been read and swapped.
bool read_sound_permutations(tag_handle handle, sound_definition *definition, bool preload)
{
    const i16 index = index_of_definition(definition);
    if (index == NONE) return false;
    const char *name = get_tag_name(handle);
    if (!check_sound_layout(handle, definition, name)) return false;
    dispose_pointer(sides[index].permutations);
    // Cleared at once, so that a failure further down leaves no pointer to the released list.
    sides[index].permutations = nullptr;
    const i32 size = definition->permutation_count * i32(sizeof(sound_permutation));
    // An empty list still gets one byte: a null pointer would look to postprocess_sound_definition
    // like a list not yet read.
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
    // Taken out of the side first, since free_sound_side would dispose it and the pointer put back
    // below would dangle.
    if (kept) sides[index].permutations = nullptr;
    free_sound_side(index);
    sides[index].permutations = kept;
    definition->permutation_list = 0;
    definition->sample_block = 0;

    if (!check_sound_layout(handle, definition, name)) return 0;
    if (!sides[index].permutations && !read_sound_permutations(handle, definition, false)) return 0;
    // Clears the last 12 bytes of the 64-byte record, whatever the tag held there, before the
    // fields below get their starting values; done later, it could wipe them.
    std::memset(reinterpret_cast<u8 *>(definition) + 52, 0, 12);
    definition->caption_list_index = NONE;
    definition->last_permutation = u16(NONE);

    sampled_sound_header *headers = sides[index].headers;
    if (!read_checked_headers(handle, definition, headers, name)) return 0;
    i64 longest = 0;
    for (i32 i = 0; i < definition->permutation_count; i++) {
        if (!permutation_plays(headers[i])) continue;
        const i64 ticks = ticks_of_blocks(headers[i].block_count, headers[i].channels);
        if (ticks > longest) longest = ticks;
    }
    // Stays 0 when no permutation plays.
    sides[index].length = longest > 0x7FFFFFFF ? 0x7FFFFFFF : i32(longest);

    const tag captions = definition->caption_list_tag;
    // No caption tag, or one below the first caption list, means a sound without captions. A named
    // list that can't be found fails the load.
    if (captions != NONE_TAG && captions >= SOUND_FIRST_CAPTION_LIST_TAG) {
        definition->caption_list_index = get_string_list(captions);
        if (definition->caption_list_index == NONE) return 0;
    }
    // Gives no result: a sound whose samples can't be read still loads, with its length and
    // headers.
    load_sound_samples(index);
    return 1;
}

// Does nothing while the sound manager is inactive or when the block exists, so it can be called
// again later for sounds that were loaded without samples.
void load_sound_samples(i16 sound_index)
{
    if (!sound_manager_is_active() || sound_index == NONE) return;
    const sound_definition *definition =
        static_cast<const sound_definition *>(get_definition(&sound_definitions, sound_index));
    if (!definition || sides[sound_index].block) return;
    const i64 count = definition->permutation_count;
    const i64 header_bytes = count * i64(sizeof(sampled_sound_header));
    // Room for the headers and for each whole block once decoded. A block of 34 bytes becomes 64
    // values of 2 bytes, so one permutation of 10 blocks takes 32 + 340 bytes in the tag and 32 +
    // 1280 here.
    const i64 size = header_bytes + (i64(definition->sample_data_size) - header_bytes) / ADPCM_BLOCK_SIZE *
                                        ADPCM_BLOCK_SAMPLES * i64(sizeof(i16));
    // Remembered so that a game already frozen stays frozen afterwards.
    const bool was_frozen = game_globals && (game_globals->flags & GAME_FLAG_FROZEN);
    set_game_frozen(true);
    u8 *block = size <= 0x7FFFFFFF ? static_cast<u8 *>(allocate_pointer(std::size_t(size > 0 ? size : 1))) : nullptr;
    if (!block) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for sampled sound",
            i32(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    } else {
        // Set before the call, since read_sound_samples returns at once without a block.
        sides[sound_index].block = block;
        read_sound_samples(sound_index);
    }
    if (!was_frozen) set_game_frozen(false);
}

// Decodes blocks read into the buffer at out; a stereo run decodes by pairs,
// left then right, into interleaved frames. The values written.
static u32 decode_blocks(const u8 *blocks, u32 block_count, i16 channels, i16 *out)
{
    if (channels == 1) {
        for (u32 b = 0; b < block_count; b++) decode_block_at(blocks + std::size_t(b) * ADPCM_BLOCK_SIZE, out + b * 64);
        return block_count * ADPCM_BLOCK_SAMPLES;
    }
    i16 left[ADPCM_BLOCK_SAMPLES], right[ADPCM_BLOCK_SAMPLES];
    // A last block without a partner is left out: 5 blocks make 2 pairs and 256 values. A long
    // stereo run is read in parts, so ADPCM_BLOCKS_PER_READ must be even or pairs would be split.
    const u32 pairs = block_count / 2;
    for (u32 p = 0; p < pairs; p++) {
        decode_block_at(blocks + std::size_t(2 * p) * ADPCM_BLOCK_SIZE, left);
        decode_block_at(blocks + std::size_t(2 * p + 1) * ADPCM_BLOCK_SIZE, right);
        for (i32 i = 0; i < ADPCM_BLOCK_SAMPLES; i++) {
            out[std::size_t(p) * 128 + std::size_t(2 * i)] = left[i];
            out[std::size_t(p) * 128 + std::size_t(2 * i + 1)] = right[i];
        }
    }
    return pairs * 2 * ADPCM_BLOCK_SAMPLES;
}

// Reads the tag a second time, into the side's block, and decodes there. The decoded flag is
// dropped first and set again at the very end, so a failure on the way leaves the lookups without
// samples.
void read_sound_samples(i16 sound_index)
{
    sound_definition *definition = static_cast<sound_definition *>(get_definition(&sound_definitions, sound_index));
    if (!definition || !sides[sound_index].block) return;
    sound_side &side = sides[sound_index];
    side.decoded = false;
    const tag_handle handle = find_definition_tag(&sound_definitions, sound_index);
    const i32 count = definition->permutation_count;
    const u32 header_bytes = u32(count) * u32(sizeof(sampled_sound_header));
    // The loop below rewrites two fields of these headers. The copies in the side stay as loaded,
    // so a later call can compare again.
    sampled_sound_header *headers = reinterpret_cast<sampled_sound_header *>(side.block);
    if (header_bytes > 0 && !tag_file_read(handle, definition->sample_data_offset, header_bytes, headers)) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read headers for sound.");
        return;
    }
    byte_swap_data("sampled sound header", headers, i32(sizeof(sampled_sound_header)), count,
        sampled_sound_header_descriptor);
    // The block was sized from the headers checked at load: different ones now would decode past it.
    if (header_bytes > 0 && std::memcmp(headers, side.headers, header_bytes) != 0) {
        report_corrupted(get_tag_name(handle), "its headers changed since it loaded");
        return;
    }
    if (definition->last_play_frame == 0) definition->last_permutation = u16(NONE);

    u8 *buffer = get_sound_decompression_buffer();
    if (!buffer && count > 0) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't decode sound without a decompression buffer.");
        return;
    }
    u32 at = header_bytes;  // the next free byte of the block
    u32 read_from = definition->sample_data_offset + header_bytes;
    for (i32 p = 0; p < count; p++) {
        sampled_sound_header &header = headers[p];
        side.pcm_offsets[p] = at;
        // The whole hertz are in the upper 16 bits; a rate of 0 would divide by zero below and
        // gives length 0 instead.
        const u32 rate = header.sample_rate >> 16;
        const i64 length = rate == 0 ? 0
                                     : (i64(header.block_count) * 32 * (header.bits_per_sample / 8) * 30 +
                                           i64(header.channels) * rate - 1) /
                                           (i64(header.channels) * rate);
        // The field has 16 bits, so the length is cut at 32767 ticks, about 18 minutes at 30 a
        // second.
        header.length_in_ticks = i16(length > 32767 ? 32767 : length);
        u32 values = 0;
        for (u32 done = 0; done < header.block_count;) {
            const u32 blocks = header.block_count - done < u32(ADPCM_BLOCKS_PER_READ) ? header.block_count - done
                                                                                    : u32(ADPCM_BLOCKS_PER_READ);
            if (!tag_file_read(handle, read_from, blocks * ADPCM_BLOCK_SIZE, buffer)) {
                report_error(error_file_read, SOURCE, __LINE__, "couldn't read samples from sound.");
                return;
            }
            const u32 written =
                decode_blocks(buffer, blocks, header.channels, reinterpret_cast<i16 *>(side.block + at) + values);
            values += written;
            // read_from counts packed bytes in the tag, while at counts decoded bytes in the
            // block.
            read_from += blocks * ADPCM_BLOCK_SIZE;
            done += blocks;
        }
        // Only what was decoded counts: an odd stereo block gives no values.
        header.block_count = values;
        at += values * u32(sizeof(i16));
    }
    side.decoded = true;
}

void unload_sound_definitions()
{
    // Goes through all possible indices, not just the loaded ones.
    for (i16 i = 0; i < MAXIMUM_SOUND_DEFINITIONS; i++) free_sound_side(i);
    make_definitions_invalid(&sound_definitions);
}

i32 get_sound_length(i16 sound_index)
{
    if (!definition_is_ready(&sound_definitions, sound_index)) return 0;
    return sides[sound_index].length;
}

// The list belongs to the side: reading it again or unloading the sounds ends the pointer's life.
const sound_permutation *get_sound_permutations(i16 sound_index)
{
    if (!definition_is_ready(&sound_definitions, sound_index)) return nullptr;
    return sides[sound_index].permutations;
}

// What block_count means in the result depends on the state: packed ADPCM blocks before decoding,
// 16-bit values after it. A mono header of 10 blocks reads 640 once decoded.
const sampled_sound_header *get_sound_permutation_header(i16 sound_index, i32 permutation)
{
    const sound_definition *definition =
        static_cast<const sound_definition *>(get_definition(&sound_definitions, sound_index));
    if (!definition_is_ready(&sound_definitions, sound_index) || !definition || permutation < 0 ||
        permutation >= definition->permutation_count)
        return nullptr;
    const sound_side &side = sides[sound_index];
    return side.decoded ? reinterpret_cast<const sampled_sound_header *>(side.block) + permutation
                        : &side.headers[permutation];
}

// The count covers both channels, so 256 stereo values last 128 frames. Without decoded samples
// the result is null and the count 0.
const i16 *get_sound_permutation_samples(i16 sound_index, i32 permutation, u32 *value_count)
{
    const sampled_sound_header *header = get_sound_permutation_header(sound_index, permutation);
    const sound_side *side = header ? &sides[sound_index] : nullptr;
    if (!side || !side->decoded) {
        if (value_count) *value_count = 0;
        return nullptr;
    }
    if (value_count) *value_count = header->block_count;
    return reinterpret_cast<const i16 *>(side->block + side->pcm_offsets[permutation]);
}
