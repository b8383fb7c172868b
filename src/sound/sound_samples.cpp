/*
 * Turns a sound's IMA ADPCM recordings into 16-bit PCM, held in one allocated block per sound.
 * load_sound_samples sizes and allocates the block, then read_sound_samples fills it: the headers
 * first, then each permutation's data, read in runs into the shared decompression buffer and
 * decoded from there. The samples table is the state they share, and its decoded flag tells the
 * two getters whether the block can be used. A later read reuses the block at its first size, so
 * the headers must still match those it was sized from.
 */
#include "sound/sound_samples.h"

#include <cstring>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "sound/sound_manager.h"
#include "sound/sound_sources.h"
#include "world/sound_definitions.h"

static const char *const SOURCE = "sound_samples";

// A loaded sound's decoded samples, by definition index.
struct sample_side {
    u8 *block;                                    // headers, then every permutation's PCM
    u32 pcm_offsets[MAXIMUM_SOUND_PERMUTATIONS];  // in the block
    // True only after the last permutation is decoded; a read that stops early leaves it false,
    // though the block stays allocated.
    bool decoded;
};

static sample_side samples[MAXIMUM_SOUND_DEFINITIONS];

static void report_corrupted(const char *name, const char *what)
{
    report_error(error_data_corrupted, SOURCE, __LINE__, "sound '%s': %s.", name, what);
}

static const i16 adpcm_steps[89] = {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55,
    60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544,
    598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660,
    4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
    22385, 24623, 27086, 29794, 32767};
// Indexed by the whole 4-bit code. Both halves are the same because the sign bit doesn't affect
// the step: small codes shrink it slowly, large ones grow it fast.
static const i8 adpcm_index_changes[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

void ima_adpcm_decode_block(u16 header, const u8 *codes, i16 *out, i32 count)
{
    // The header packs two values: the top 9 bits are the starting predictor, the low 7 the step
    // index. 0xFF85 gives predictor -128 and index 5, so a first step of 12.
    i32 predictor = i16(header & 0xFF80);
    i32 index = header & 0x7F;
    // Seven bits can hold up to 127, but the step table ends at 88.
    if (index > 88) index = 88;
    for (i32 i = 0; i < count; i++) {
        // Two codes share a byte, the low four bits first.
        const i32 code = (codes[i >> 1] >> ((i & 1) * 4)) & 0xF;
        const i32 step = adpcm_steps[index];
        // Builds about (magnitude + 1/2) * step / 4 from shifts. At index 0 the step is 7, so code
        // 7 adds 0 + 7 + 3 + 1 = 11 and moves the index to 8, making the next step 16.
        i32 difference = step >> 3;
        if (code & 4) difference += step;
        if (code & 2) difference += step >> 1;
        if (code & 1) difference += step >> 2;
        predictor += (code & 8) ? -difference : difference;
        // Clamped before the next code uses it, so a loud passage saturates instead of wrapping
        // round in the 16-bit output.
        if (predictor > 32767) predictor = 32767;
        if (predictor < -32768) predictor = -32768;
        index += adpcm_index_changes[code];
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        out[i] = i16(predictor);
    }
}

static void decode_block_at(const u8 *block, i16 *out)
{
    // The header is big-endian in the file; building it from bytes gives the same value on any
    // host.
    ima_adpcm_decode_block(u16(block[0] << 8 | block[1]), block + 2, out, ADPCM_BLOCK_SAMPLES);
}

void load_sound_samples(i16 sound_index)
{
    if (!sound_manager_is_active() || sound_index == NONE) return;
    const sound_definition *definition =
        static_cast<const sound_definition *>(get_definition(&sound_definitions, sound_index));
    if (!definition || samples[sound_index].block) return;
    const i64 count = definition->permutation_count;
    const i64 header_bytes = count * i64(sizeof(sampled_sound_header));
    // Worked out in 64 bits so a large sound can't overflow before the limit check below. The
    // division drops a partial last block; each whole one becomes 64 values, or 128 bytes.
    const i64 size = header_bytes + (i64(definition->sample_data_size) - header_bytes) / ADPCM_BLOCK_SIZE *
                                        ADPCM_BLOCK_SAMPLES * i64(sizeof(i16));
    // Remembered so that a game already frozen on entry is still frozen on return.
    const bool was_frozen = game_globals && (game_globals->flags & GAME_FLAG_FROZEN);
    set_game_frozen(true);
    // A sound with no data still gets one byte: a non-null block is what marks the sound as
    // loaded.
    u8 *block = size <= 0x7FFFFFFF ? static_cast<u8 *>(allocate_pointer(std::size_t(size > 0 ? size : 1))) : nullptr;
    if (!block) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for sampled sound",
            i32(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    } else {
        // Stored before the read, which returns at once for a sound without a block.
        samples[sound_index].block = block;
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
    // A trailing unpaired block is dropped. Pairs are formed within one run, so a stereo run must
    // start on a left block.
    const u32 pairs = block_count / 2;
    for (u32 p = 0; p < pairs; p++) {
        decode_block_at(blocks + std::size_t(2 * p) * ADPCM_BLOCK_SIZE, left);
        decode_block_at(blocks + std::size_t(2 * p + 1) * ADPCM_BLOCK_SIZE, right);
        for (i32 i = 0; i < ADPCM_BLOCK_SAMPLES; i++) {
            // Each pair fills 128 values, so pair 1 starts at out[128] with left, and its right
            // goes to out[129].
            out[std::size_t(p) * 128 + std::size_t(2 * i)] = left[i];
            out[std::size_t(p) * 128 + std::size_t(2 * i + 1)] = right[i];
        }
    }
    return pairs * 2 * ADPCM_BLOCK_SAMPLES;
}

void read_sound_samples(i16 sound_index)
{
    sound_definition *definition = static_cast<sound_definition *>(get_definition(&sound_definitions, sound_index));
    if (!definition || !samples[sound_index].block) return;
    sample_side &side = samples[sound_index];
    // Cleared first, so every early return below leaves the getters on the loaded headers instead
    // of a half-filled block.
    side.decoded = false;
    const tag_handle handle = find_definition_tag(&sound_definitions, sound_index);
    const i32 count = definition->permutation_count;
    const u32 header_bytes = u32(count) * u32(sizeof(sampled_sound_header));
    sampled_sound_header *headers = reinterpret_cast<sampled_sound_header *>(side.block);
    if (header_bytes > 0 && !tag_file_read(handle, definition->sample_data_offset, header_bytes, headers)) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read headers for sound.");
        return;
    }
    byte_swap_data("sampled sound header", headers, i32(sizeof(sampled_sound_header)), count,
        sampled_sound_header_descriptor);
    // The block was sized from the headers checked at load: different ones now would decode past it.
    if (header_bytes > 0 && std::memcmp(headers, get_sound_loaded_headers(sound_index), header_bytes) != 0) {
        report_corrupted(get_tag_name(handle), "its headers changed since it loaded");
        return;
    }
    if (definition->last_play_frame == 0) definition->last_permutation = u16(NONE);

    u8 *buffer = get_sound_decompression_buffer();
    // The buffer comes from initialize_sound_sources, which must have run before a sound with
    // permutations is read.
    if (!buffer && count > 0) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't decode sound without a decompression buffer.");
        return;
    }
    u32 at = header_bytes;  // the next free byte of the block
    u32 read_from = definition->sample_data_offset + header_bytes;
    for (i32 p = 0; p < count; p++) {
        sampled_sound_header &header = headers[p];
        side.pcm_offsets[p] = at;
        // The rate is 16.16 fixed point; only its whole part is used. The length is rounded up to
        // whole ticks, 30 to the second: 1000 mono 16-bit blocks at 22050 give 1920000 / 22050 =
        // 87.07, so 88. A zero rate gives 0 instead of dividing by it.
        const u32 rate = header.sample_rate >> 16;
        const i64 length = rate == 0 ? 0
                                     : (i64(header.block_count) * 32 * (header.bits_per_sample / 8) * 30 +
                                           i64(header.channels) * rate - 1) /
                                           (i64(header.channels) * rate);
        header.length_in_ticks = i16(length > 32767 ? 32767 : length);
        u32 values = 0;
        for (u32 done = 0; done < header.block_count;) {
            // Each run is capped so that it fits the shared buffer.
            const u32 blocks = header.block_count - done < u32(ADPCM_BLOCKS_PER_READ) ? header.block_count - done
                                                                                    : u32(ADPCM_BLOCKS_PER_READ);
            if (!tag_file_read(handle, read_from, blocks * ADPCM_BLOCK_SIZE, buffer)) {
                report_error(error_file_read, SOURCE, __LINE__, "couldn't read samples from sound.");
                return;
            }
            const u32 written =
                decode_blocks(buffer, blocks, header.channels, reinterpret_cast<i16 *>(side.block + at) + values);
            values += written;
            read_from += blocks * ADPCM_BLOCK_SIZE;
            done += blocks;
        }
        // Only what was decoded counts: an odd stereo block gives no values.
        header.block_count = values;
        at += values * u32(sizeof(i16));
    }
    side.decoded = true;
}

void forget_sound_samples(i16 sound_index)
{
    if (sound_index == NONE) {
        for (sample_side &side : samples) {
            dispose_pointer(side.block);
            side = sample_side{};
        }
        return;
    }
    if (sound_index < 0 || sound_index >= MAXIMUM_SOUND_DEFINITIONS) return;
    dispose_pointer(samples[sound_index].block);
    samples[sound_index] = sample_side{};
}

const sampled_sound_header *get_sound_permutation_header(i16 sound_index, i32 permutation)
{
    const sound_definition *definition =
        static_cast<const sound_definition *>(get_definition(&sound_definitions, sound_index));
    if (!definition_is_ready(&sound_definitions, sound_index) || !definition || permutation < 0 ||
        permutation >= definition->permutation_count)
        return nullptr;
    const sample_side &side = samples[sound_index];
    // The two sources differ in meaning: a decoded header's block_count is in PCM values, a loaded
    // one's still in ADPCM blocks.
    return side.decoded ? reinterpret_cast<const sampled_sound_header *>(side.block) + permutation
                        : get_sound_loaded_headers(sound_index) + permutation;
}

const i16 *get_sound_permutation_samples(i16 sound_index, i32 permutation, u32 *value_count)
{
    const sampled_sound_header *header = get_sound_permutation_header(sound_index, permutation);
    const sample_side *side = header ? &samples[sound_index] : nullptr;
    // The count is zeroed on failure too, so a caller that checks only the count sees no samples.
    if (!side || !side->decoded) {
        if (value_count) *value_count = 0;
        return nullptr;
    }
    if (value_count) *value_count = header->block_count;
    return reinterpret_cast<const i16 *>(side->block + side->pcm_offsets[permutation]);
}
