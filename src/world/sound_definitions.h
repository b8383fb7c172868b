// Sound definitions ('soun' tags): playback rules, permutation lists and the
// recordings, stored as IMA ADPCM blocks. The game's state reads what loading
// them decides (their indices, their lengths), so they load here, with or
// without a device; the sound manager decodes the blocks into 16-bit PCM
// (sound/sound_samples) when it can play them.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/tag_file_formats.h"

struct definition_group;

constexpr i16 MAXIMUM_SOUND_DEFINITIONS = 1024;
constexpr i32 MAXIMUM_SOUND_PERMUTATIONS = 16;  // the played mask has 16 bits
constexpr i32 SOUND_LOUDNESS_CLASS_COUNT = 4;

// sound_definition flags
constexpr u32 SOUND_NEVER_TWO_AT_ONCE = 0x1;
constexpr u32 SOUND_CHANNEL_RULE = 0x2;
constexpr u32 SOUND_STOPS_WITH_OBJECT = 0x4;
constexpr u32 SOUND_IGNORES_SUBMERSION = 0x8;
constexpr u32 SOUND_ONE_CAPTION = 0x40;

// A caption list tag below this names no list.
constexpr tag SOUND_FIRST_CAPTION_LIST_TAG = 0x00FF0001;

// The "sound" definition, 64 bytes, big-endian when stored. The run-time
// words that held addresses stay 0: the permutation list and the sample
// block live in this module's side tables, by definition index.
struct sound_definition {
    u32 flags;
    i16 loudness_class;      // 0..3
    u16 chance;              // played when a local random 0..65535 is <= chance
    i16 unused_8;            // 256 by default; not read
    i16 base_pitch;          // 256 unchanged
    i16 pitch_random_range;
    i16 base_volume;         // 0..256
    i16 volume_random_range;
    i16 caption_base;        // string number of the first permutation's caption
    u32 sample_data_offset;  // in the tag's data
    u32 sample_data_size;    // headers and ADPCM blocks
    tag caption_list_tag;
    i16 caption_list_index;  // run time
    u16 last_permutation;    // run time; NONE until played
    i32 permutation_count;
    u32 permutation_list_offset;
    u32 permutation_list_size;  // count × 32
    u32 permutation_list;    // run time, 0
    u16 channels_playing;    // run time
    u16 played_mask;         // run time
    u32 last_play_frame;     // run time
    u32 sample_block;        // run time, 0
};
static_assert(sizeof(sound_definition) == 64);
extern const byte_swap_descriptor sound_definition_descriptor;

// "sound permutation", 32 bytes.
struct sound_permutation {
    i16 unused_0;
    u16 refusal_threshold;  // accepted when a local random value is >= it; 0 always
    u8 unused_4[28];
};
static_assert(sizeof(sound_permutation) == 32);
extern const byte_swap_descriptor sound_permutation_descriptor;

// sampled_sound_header flags
constexpr u32 SAMPLED_SOUND_MAY_PLAY = 0x1;
constexpr u32 SOUND_PLAYABLE_RATE = 0x56220000;  // 22050 Hz in 16.16, the only rate that plays
constexpr i32 SOUND_OUTPUT_RATE = 22050;

// "sampled sound header", 32 bytes: count of them at the sample data offset,
// then each permutation's ADPCM blocks in order.
struct sampled_sound_header {
    u32 flags;
    i16 bits_per_sample;  // 16
    i16 unused_6;
    i16 channels;         // 1 mono, 2 stereo
    i16 length_in_ticks;  // run time
    u32 sample_rate;      // 16.16
    u32 block_count;      // in the tag; once decoded, the number of 16-bit values
    u32 unused_20;
    u32 unused_24;
    u32 samples;          // run time, 0: the PCM is found through get_sound_permutation_samples
};
static_assert(sizeof(sampled_sound_header) == 32);
extern const byte_swap_descriptor sampled_sound_header_descriptor;

// An ADPCM block: a big-endian header word (predictor in the upper 9 bits,
// step index in the lower 7) and 64 four-bit codes, low nibble first.
constexpr i32 ADPCM_BLOCK_SIZE = 34;
constexpr i32 ADPCM_BLOCK_SAMPLES = 64;
// The most blocks one read decodes (a decompression buffer full, an even count).
constexpr i32 ADPCM_BLOCKS_PER_READ = 30840;

// "sound" ('soun', version 1, 1024 definitions of 64 bytes).
extern definition_group sound_definitions;

i32 postprocess_sound_definition(definition_group *group, i16 index, tag_handle handle, void *definition);
// Reads the sound's permutation list, through the read-ahead window when
// preloading; nonzero on success.
bool read_sound_permutations(tag_handle handle, sound_definition *definition, bool preload);
// Frees every definition's permutation list (and, through the hooks, its
// samples) and makes the group invalid.
void unload_sound_definitions();

// The sound's length in ticks: its longest playable permutation, from the
// headers read at load, whether or not a device exists; 0 for none.
i32 get_sound_length(i16 sound_index);

// The loaded sound's permutation list; NULL when there is none.
const sound_permutation *get_sound_permutations(i16 sound_index);
// The sound's permutation headers as checked when it loaded (its permutation
// count of them); NULL outside the group's indices.
const sampled_sound_header *get_sound_loaded_headers(i16 sound_index);
