// The "sound" and "sound-list" kinds: 'soun' tags synthesised from readable
// lines and encoded with the kit's own IMA ADPCM encoder, and 'soli' lists.
//
// A sound source, one statement a line ('#' starts a comment):
//   <definition field> <value>     flags, loudness_class, chance, base_pitch,
//                                  pitch_random_range, base_volume,
//                                  volume_random_range, caption_base,
//                                  caption_list_tag ('code' or none)
//   permutation [seconds <s>] [rate <hz>] [channels <1|2>] [flags <n>] [refusal <n>]
// then, for the permutation above them, in order on its signal:
//   sine <hz> <amplitude>          adds a tone (amplitude 1 is full scale)
//   sweep <from hz> <to hz> <amplitude>
//   noise <amplitude> [seed]       adds white noise
//   envelope <attack s> <release s>
//   lowpass <cutoff hz>            one pole
//   gain <factor>
// A sound-list source: one `sound '<code>'` (or `sound none`) a line, at most 30.
#include "kit/data_kinds.h"
#include "kit/record_fields.h"

#include "world/sound_definitions.h"
#include "world/sound_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// The names here decide which lines is_definition_field claims, and the offsets and types decide
// where kit_set_record_field stores their values. The permutation count and the list and sample
// offsets and sizes are left out on purpose: kit_build_sound_text computes them once every
// permutation is encoded.
const kit_field sound_fields[] = {
    KIT_FIELD(sound_definition, flags, kit_field_u32),
    KIT_FIELD(sound_definition, loudness_class, kit_field_i16),
    KIT_FIELD(sound_definition, chance, kit_field_u16),
    KIT_FIELD(sound_definition, unused_8, kit_field_i16),
    KIT_FIELD(sound_definition, base_pitch, kit_field_i16),
    KIT_FIELD(sound_definition, pitch_random_range, kit_field_i16),
    KIT_FIELD(sound_definition, base_volume, kit_field_i16),
    KIT_FIELD(sound_definition, volume_random_range, kit_field_i16),
    KIT_FIELD(sound_definition, caption_base, kit_field_i16),
    KIT_FIELD(sound_definition, caption_list_tag, kit_field_tag),
};

// Describes only the fixed definition at the front of the data, so kit_swap_record must not be
// relied on for the list, headers and blocks behind it; those are written big-endian by put_be.
const kit_record sound_record = {'soun', "sound", sizeof(sound_definition), sound_definition_descriptor, sound_fields,
    i32(sizeof(sound_fields) / sizeof(sound_fields[0]))};

bool is_definition_field(const std::string &word)
{
    for (const kit_field &field : sound_fields)
        if (word == field.name) return true;
    return false;
}

// One "permutation" line with its defaults. The steps are kept as raw words and are first checked
// in synthesise, so a mistake in a step is reported by permutation number, not by line.
struct permutation_source {
    double seconds = 1.0;
    i32 rate = SOUND_OUTPUT_RATE;
    i32 channels = 1;
    u32 flags = SAMPLED_SOUND_MAY_PLAY;
    u16 refusal = 0;
    std::vector<std::vector<std::string>> steps;
};

bool parse_number(const std::string &word, double *value)
{
    char *end = nullptr;
    *value = std::strtod(word.c_str(), &end);
    // The whole word must be consumed, so "12x" fails at the x. An empty word would also leave end
    // on a NUL, hence the separate test.
    return !word.empty() && *end == 0;
}

// The steps' arguments, all numbers.
bool numbers_of(const std::vector<std::string> &words, std::size_t least, std::size_t most, std::vector<double> *out,
    std::string *problem)
{
    // words[0] is the statement's name, so the vector must not be empty or the unsigned
    // subtraction would wrap; kit_build_sound_text stores no empty steps.
    if (words.size() - 1 < least || words.size() - 1 > most) {
        *problem = "'" + words[0] + "' takes " + std::to_string(least) + " to " + std::to_string(most) + " numbers";
        return false;
    }
    out->clear();
    for (std::size_t i = 1; i < words.size(); i++) {
        double value;
        if (!parse_number(words[i], &value)) {
            *problem = "'" + words[i] + "' is not a number";
            return false;
        }
        out->push_back(value);
    }
    return true;
}

bool synthesise(const permutation_source &source, std::vector<i16> *pcm, std::string *problem)
{
    const double rate = source.rate;
    const std::size_t frames = std::size_t(std::llround(source.seconds * rate));
    // Kept in doubles and unclipped between steps, so tones that add up past full scale can still
    // be brought back by a later gain.
    std::vector<double> signal(frames, 0.0);
    const double pi = 3.14159265358979323846;
    for (const std::vector<std::string> &step : source.steps) {
        std::vector<double> v;
        const std::string &name = step[0];
        if (name == "sine") {
            if (!numbers_of(step, 2, 2, &v, problem)) return false;
            for (std::size_t i = 0; i < frames; i++) signal[i] += v[1] * std::sin(2 * pi * v[0] * double(i) / rate);
        } else if (name == "sweep") {
            if (!numbers_of(step, 3, 3, &v, problem)) return false;
            // The phase is accumulated instead of computed as frequency times time, which keeps
            // the wave continuous while the frequency moves. Dividing by frames - 1 makes the last
            // sample reach the second frequency exactly, and the guard avoids a division by zero
            // for a single frame.
            double phase = 0;
            for (std::size_t i = 0; i < frames; i++) {
                signal[i] += v[2] * std::sin(phase);
                const double f = v[0] + (v[1] - v[0]) * double(i) / double(frames > 1 ? frames - 1 : 1);
                phase += 2 * pi * f / rate;
            }
        } else if (name == "noise") {
            if (!numbers_of(step, 1, 2, &v, problem)) return false;
            // The generator restarts for each noise step, so the same seed repeats the same noise
            // from build to build, and two noise steps without a seed add identical values.
            u32 state = v.size() > 1 ? u32(v[1]) : 1u;
            for (std::size_t i = 0; i < frames; i++) {
                state = state * 1664525u + 1013904223u;
                // Dropping the low eight bits leaves 0 to 16777215; divided by 8388608 and less 1,
                // that is -1 up to just under 1.
                signal[i] += v[0] * (double(state >> 8) / double(1u << 23) - 1.0);
            }
        } else if (name == "envelope") {
            if (!numbers_of(step, 2, 2, &v, problem)) return false;
            const double attack = v[0] * rate, release = v[1] * rate;
            for (std::size_t i = 0; i < frames; i++) {
                double gain = 1.0;
                if (attack > 0 && double(i) < attack) gain = double(i) / attack;
                // Counts down to 1 at the last frame, so the release ends near zero, not at it:
                // with a release of 10 frames the last gain is 0.1. Where attack and release
                // overlap, the smaller gain wins.
                const double left = double(frames - i);
                if (release > 0 && left < release) gain = std::min(gain, left / release);
                signal[i] *= gain;
            }
        } else if (name == "lowpass") {
            if (!numbers_of(step, 1, 1, &v, problem)) return false;
            // A cutoff of 0 gives a = 0 and silence, and a high cutoff brings a close to 1, which
            // passes the signal nearly unchanged. With a = 0.5, the input 1, 1, 1 becomes 0.5,
            // 0.75, 0.875.
            const double a = 1.0 - std::exp(-2 * pi * v[0] / rate);
            double held = 0;
            for (double &s : signal) s = held += a * (s - held);
        } else if (name == "gain") {
            if (!numbers_of(step, 1, 1, &v, problem)) return false;
            for (double &s : signal) s *= v[0];
        } else {
            *problem = "unknown statement '" + name + "'";
            return false;
        }
    }
    pcm->resize(frames);
    for (std::size_t i = 0; i < frames; i++) {
        // Clamped while still a double, because converting an out-of-range value to i16 is
        // undefined. An amplitude of 1 peaks at 32767.
        const double s = std::round(signal[i] * 32767.0);
        (*pcm)[i] = i16(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    }
    return true;
}

const i16 encoder_steps[89] = {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60,
    66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598,
    658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026,
    4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385,
    24623, 27086, 29794, 32767};
// Indexed by the whole four-bit code, sign bit included, so the second half repeats the first.
// Small codes shrink the step slowly and large ones raise it fast.
const i8 encoder_index_changes[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// One block of 64 values (every stride-th from samples) from a step index;
// the block's bytes and its summed squared error.
i64 encode_block_from(const i16 *samples, i32 stride, i32 index, u8 bytes[ADPCM_BLOCK_SIZE])
{
    // The header has room for the predictor's top nine bits only, so the first sample is rounded
    // to a multiple of 128 and encoding starts from that value, as the decoder must: 1000 becomes
    // 1064, then 1024. The clamp keeps the rounding from passing 32767; the top value becomes
    // 32640. The low seven bits hold the step index, which is at most 88.
    i32 predictor = samples[0] + 64;
    predictor = (predictor > 32767 ? 32767 : predictor) & ~0x7F;
    const u16 header = u16(u16(i16(predictor)) & 0xFF80) | u16(index);
    bytes[0] = u8(header >> 8);
    bytes[1] = u8(header);
    // The codes are OR-ed in below, so the 32 bytes for 64 four-bit codes must start at zero.
    std::memset(bytes + 2, 0, 32);
    i64 error = 0;
    for (i32 i = 0; i < ADPCM_BLOCK_SAMPLES; i++) {
        const i32 step = encoder_steps[index];
        i32 difference = samples[i * stride] - predictor;
        i32 code = 0;
        if (difference < 0) {
            code = 8;
            difference = -difference;
        }
        // Quantises the difference in units of step, step/2 and step/4. With index 8 the step is
        // 16; a difference of 25 sets 4 (9 left), then 2 (1 left), giving code 6. The predictor
        // then moves by 2 + 16 + 8 = 26, and the index rises by 6 to 14, where the step is 28.
        if (difference >= step) {
            code |= 4;
            difference -= step;
        }
        if (difference >= step >> 1) {
            code |= 2;
            difference -= step >> 1;
        }
        if (difference >= step >> 2) code |= 1;
        // The decoder's own update, so that both stay together.
        i32 change = step >> 3;
        // Each part is shifted down separately, and the eighth of a step is added even for code 0.
        // Merging the shifts would round differently and let the predictor drift from the
        // decoder's.
        if (code & 4) change += step;
        if (code & 2) change += step >> 1;
        if (code & 1) change += step >> 2;
        predictor += (code & 8) ? -change : change;
        predictor = predictor > 32767 ? 32767 : predictor < -32768 ? -32768 : predictor;
        index += encoder_index_changes[code];
        // Keeps the next lookup inside the 89 steps.
        index = index < 0 ? 0 : index > 88 ? 88 : index;
        // Even samples take the low four bits and odd ones the high four: sample 5 goes to the
        // high half of code byte 2.
        bytes[2 + i / 2] |= u8(code << ((i & 1) * 4));
        // Measured against the decoded value, so the sum is the error heard on playback. One
        // squared miss can exceed 32 bits, hence i64.
        const i64 miss = i64(samples[i * stride]) - predictor;
        error += miss * miss;
    }
    return error;
}

// The header carries the step index, so each block starts from the one that
// serves it best.
void encode_block(const i16 *samples, i32 stride, std::vector<u8> *out)
{
    u8 best[ADPCM_BLOCK_SIZE], trial[ADPCM_BLOCK_SIZE];
    // Negative means no trial yet, so index 0 always fills best. Later ties keep the lower index;
    // a silent block stays at index 0 with no error.
    i64 best_error = -1;
    for (i32 index = 0; index <= 88; index++) {
        const i64 error = encode_block_from(samples, stride, index, trial);
        if (best_error < 0 || error < best_error) {
            best_error = error;
            std::memcpy(best, trial, sizeof(best));
        }
    }
    out->insert(out->end(), best, best + ADPCM_BLOCK_SIZE);
}

void put_be(std::vector<u8> *bytes, std::size_t at, u32 value, i32 size)
{
    // Most significant byte first: 0x1234 in two bytes is stored as 0x12, 0x34. Higher bits are
    // dropped, and the vector must already be long enough.
    for (i32 i = 0; i < size; i++) (*bytes)[at + std::size_t(i)] = u8(value >> (8 * (size - 1 - i)));
}

}  // namespace

// Takes interleaved samples, with frames counted per channel, and appends to blocks without
// clearing it, so that several permutations can share one vector.
void kit_encode_ima_adpcm(const i16 *samples, i32 frames, i32 channels, std::vector<u8> *blocks)
{
    // Rounds up, so 65 frames take 2 blocks a channel and the zeros in padded fill the rest of the
    // second.
    const i32 block_frames = (frames + ADPCM_BLOCK_SAMPLES - 1) / ADPCM_BLOCK_SAMPLES;
    std::vector<i16> padded(std::size_t(block_frames) * ADPCM_BLOCK_SAMPLES * std::size_t(channels), 0);
    std::memcpy(padded.data(), samples, std::size_t(frames) * std::size_t(channels) * sizeof(i16));
    // For each run of 64 frames, the first channel's block is followed by the second's. The
    // channel count is the stride that picks one channel out of the interleaved samples.
    for (i32 b = 0; b < block_frames; b++)
        for (i32 c = 0; c < channels; c++)
            encode_block(padded.data() + std::size_t(b) * ADPCM_BLOCK_SAMPLES * std::size_t(channels) + std::size_t(c),
                channels, blocks);
}

// Parses the whole text first, then synthesises and encodes the permutations, then fills in the
// computed offsets. The data is replaced only at the very end, so a failure leaves it untouched.
bool kit_build_sound_text(const std::string &text, std::vector<u8> *data, std::string *problem)
{
    std::vector<u8> definition = kit_new_record(sound_record);
    sound_definition defaults = {};
    defaults.loudness_class = 1;
    defaults.chance = 65535;
    defaults.unused_8 = 256;
    defaults.base_pitch = 256;
    defaults.base_volume = 256;
    // The copy below overwrites the whole record, including the none that kit_new_record put in
    // tag fields, so it has to be set again here.
    defaults.caption_list_tag = NONE_TAG;
    std::memcpy(definition.data(), &defaults, sizeof(defaults));
    std::vector<permutation_source> permutations;

    std::istringstream lines(text);
    std::string line;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        bool ok = kit_split_words(line, &words, &why);
        if (ok && !words.empty()) {
            const std::string &first = words[0];
            if (first == "permutation") {
                permutation_source source;
                // Settings come in name and value pairs; a name with no value after it fails the
                // bounds test and is reported.
                for (std::size_t at = 1; ok && at < words.size(); at += 2) {
                    double value = 0;
                    ok = at + 1 < words.size() && parse_number(words[at + 1], &value);
                    if (!ok) why = "'" + words[at] + "' takes a number";
                    else if (words[at] == "seconds") source.seconds = value;
                    else if (words[at] == "rate") source.rate = i32(value);
                    else if (words[at] == "channels") source.channels = i32(value);
                    else if (words[at] == "flags") source.flags = u32(value);
                    else if (words[at] == "refusal") source.refusal = u16(value);
                    else {
                        ok = false;
                        why = "unknown permutation setting '" + words[at] + "'";
                    }
                }
                // The rate limit matters later: the header keeps the rate in the upper 16 bits of
                // a 32-bit word.
                if (ok && (source.channels < 1 || source.channels > 2 || source.rate <= 0 || source.rate > 65535 ||
                              source.seconds < 0)) {
                    ok = false;
                    why = "a permutation is 1 or 2 channels at 1 to 65535 Hz";
                }
                if (ok && permutations.size() >= std::size_t(MAXIMUM_SOUND_PERMUTATIONS)) {
                    ok = false;
                    why = "at most 16 permutations";
                }
                if (ok) permutations.push_back(source);
            } else if (is_definition_field(first)) {
                // A line may set several fields in turn, as kit_set_record_field moves at past the
                // words it used. Only the first word decided that this is a definition line.
                for (std::size_t at = 0; ok && at < words.size();)
                    ok = kit_set_record_field(sound_record, &definition, words, &at, &why);
            } else if (!permutations.empty()) {
                // Any other word is taken as a step of the latest permutation, even a misspelt
                // one; synthesise rejects it later.
                permutations.back().steps.push_back(words);
            } else {
                ok = false;
                why = "'" + first + "' before any permutation";
            }
        }
        if (!ok) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }

    const u32 count = u32(permutations.size());
    std::vector<u8> list(count * sizeof(sound_permutation), 0);
    std::vector<u8> headers(count * sizeof(sampled_sound_header), 0);
    std::vector<u8> blocks;
    for (u32 p = 0; p < count; p++) {
        const permutation_source &source = permutations[p];
        std::vector<i16> mono;
        if (!synthesise(source, &mono, problem)) {
            *problem = "permutation " + std::to_string(p) + ": " + *problem;
            return false;
        }
        // A permutation holds whole blocks: a last part block is dropped (a
        // second of sound is then 30 ticks long), though never the only one.
        if (mono.size() > std::size_t(ADPCM_BLOCK_SAMPLES)) mono.resize(mono.size() / ADPCM_BLOCK_SAMPLES * ADPCM_BLOCK_SAMPLES);
        // The signal is made once and repeated in every channel, so a, b becomes a, a, b, b for
        // two channels.
        std::vector<i16> frames(mono.size() * std::size_t(source.channels));
        for (std::size_t i = 0; i < frames.size(); i++) frames[i] = mono[i / std::size_t(source.channels)];
        const std::size_t before = blocks.size();
        // The length passed is per channel, not the interleaved size. A signal of 200 samples was
        // cut to 192 and gives 3 blocks a channel; one of 40 is kept whole and padded to 1 block.
        kit_encode_ima_adpcm(frames.data(), i32(mono.size()), source.channels, &blocks);
        put_be(&list, p * 32 + 2, source.refusal, 2);
        const std::size_t h = p * sizeof(sampled_sound_header);
        put_be(&headers, h, source.flags, 4);
        put_be(&headers, h + 4, 16, 2);
        put_be(&headers, h + 8, u32(source.channels), 2);
        // Fixed point with 16 fraction bits: 22050 is stored as 0x56220000.
        put_be(&headers, h + 12, u32(source.rate) << 16, 4);
        // The vector is shared, so this permutation's blocks are what it grew by, counted over all
        // channels: 192 stereo frames make 6.
        put_be(&headers, h + 16, u32((blocks.size() - before) / ADPCM_BLOCK_SIZE), 4);
    }

    // These fields are set in host order and so must be written before kit_swap_record; after the
    // swap the record can no longer be read through this pointer.
    sound_definition *record = reinterpret_cast<sound_definition *>(definition.data());
    record->permutation_count = i32(count);
    record->permutation_list_offset = sizeof(sound_definition);
    record->permutation_list_size = u32(list.size());
    // Offsets count from the start of the data, which is laid out as definition, list, headers,
    // blocks. The sample data begins with the headers of all permutations, and their blocks follow
    // in the same order.
    record->sample_data_offset = u32(sizeof(sound_definition) + list.size());
    record->sample_data_size = u32(headers.size() + blocks.size());
    kit_swap_record(sound_record, &definition);
    data->clear();
    data->insert(data->end(), definition.begin(), definition.end());
    data->insert(data->end(), list.begin(), list.end());
    data->insert(data->end(), headers.begin(), headers.end());
    data->insert(data->end(), blocks.begin(), blocks.end());
    return true;
}

bool kit_build_sound(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    return kit_build_sound_text(std::string(source.begin(), source.end()), &tag->data, problem);
}

bool kit_build_sound_list_text(const std::string &text, std::vector<u8> *data, std::string *problem)
{
    // The full fixed size whatever the count, with entries past the count left zero.
    std::vector<u8> list(sizeof(sound_list_definition), 0);
    i32 count = 0;
    std::istringstream lines(text);
    std::string line;
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        i64 value = 0;
        bool ok = kit_split_words(line, &words, &why);
        if (ok && words.empty()) continue;
        // The order of the tests matters: words[1] is read only once the size is known to be 2.
        if (ok && (words.size() != 2 || words[0] != "sound" || !kit_parse_value(words[1], &value))) {
            ok = false;
            why = "expected sound '<code>' or sound none";
        }
        // Tested before the write below, so an entry too many is refused and does not run past the
        // list.
        if (ok && count >= MAXIMUM_SOUND_LIST_ENTRIES) {
            ok = false;
            why = "at most 30 sounds";
        }
        if (!ok) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        // Entries are 8 bytes long and start at byte 16, so the third is at 32. The code fills the
        // first four bytes, NONE the last two; a sound of none is -1 and is stored as four 0xFF
        // bytes.
        put_be(&list, 16 + std::size_t(count) * 8, u32(value), 4);
        put_be(&list, 16 + std::size_t(count) * 8 + 6, u32(u16(NONE)), 2);
        count++;
    }
    // Written last, when the count is known; a source with no entries gives a valid list of 0.
    put_be(&list, 0, u32(count), 2);
    *data = std::move(list);
    return true;
}

bool kit_build_sound_list(const std::vector<u8> &source, const std::string &, kit_tag *tag, std::string *problem)
{
    return kit_build_sound_list_text(std::string(source.begin(), source.end()), &tag->data, problem);
}
