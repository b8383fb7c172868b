// ADPCM blocks as they come: byte 0 picks mono or stereo (its low bit) and
// the count of codes per block; then 34-byte blocks, decoded one by one and,
// for stereo, by pairs into interleaved frames. A header index past 88 must
// decode as 88, and every value stays a 16-bit sample.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sound/sound_samples.h"
#include "world/sound_definitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 + 64 * ADPCM_BLOCK_SIZE) return 0;
    const bool stereo = data[0] & 1;
    const i32 count = 1 + (data[0] >> 1) % ADPCM_BLOCK_SAMPLES;
    const size_t blocks = (size - 1) / ADPCM_BLOCK_SIZE;
    i16 frames[2 * ADPCM_BLOCK_SAMPLES];
    for (size_t b = 0; b + (stereo ? 1 : 0) < blocks; b += stereo ? 2 : 1) {
        for (i32 c = 0; c < (stereo ? 2 : 1); c++) {
            const uint8_t *block = data + 1 + (b + size_t(c)) * ADPCM_BLOCK_SIZE;
            const u16 header = u16(block[0] << 8 | block[1]);
            i16 out[ADPCM_BLOCK_SAMPLES], again[ADPCM_BLOCK_SAMPLES];
            std::memset(out, 0x55, sizeof(out));
            ima_adpcm_decode_block(header, block + 2, out, count);
            // Only count values are written.
            for (i32 i = count; i < ADPCM_BLOCK_SAMPLES; i++)
                if (out[i] != 0x5555) __builtin_trap();
            if ((header & 0x7F) > 88) {
                ima_adpcm_decode_block(u16((header & 0xFF80) | 88), block + 2, again, count);
                if (std::memcmp(out, again, size_t(count) * sizeof(i16)) != 0) __builtin_trap();
            }
            for (i32 i = 0; i < count; i++) frames[2 * i + c] = out[i];
        }
        volatile i16 sink = frames[0];
        (void)sink;
    }
    return 0;
}
