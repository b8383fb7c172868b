// A sound's recordings decoded for playing: the sound manager allocates each
// loaded sound's block once (only while it is active) and decodes every
// permutation's IMA ADPCM blocks into 16-bit PCM. The definitions, and the
// lengths the game reads, load without it (world/sound_definitions).
#pragma once

#include "platform/basic_types.h"

struct sampled_sound_header;

// Allocates and fills the sound's sample block once (nothing while the sound
// manager is inactive or for NONE).
void load_sound_samples(i16 sound_index);
// Reads the headers and decodes every permutation into the allocated block.
void read_sound_samples(i16 sound_index);
// Frees the sound's block (every sound's for NONE); its definition stays.
void forget_sound_samples(i16 sound_index);

// Decodes one block of count codes (64) into out.
void ima_adpcm_decode_block(u16 header, const u8 *codes, i16 *out, i32 count);

// The permutation's header (block count and length in ticks as decoded once
// the samples are read), NULL outside the sound's permutations.
const sampled_sound_header *get_sound_permutation_header(i16 sound_index, i32 permutation);
// The permutation's decoded PCM (interleaved left, right for stereo) and the
// number of 16-bit values; NULL until decoded.
const i16 *get_sound_permutation_samples(i16 sound_index, i32 permutation, u32 *value_count);
