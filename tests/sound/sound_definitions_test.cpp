/*
 * Checks how a sound tag becomes a playable definition: kit text is built into big-endian bytes,
 * mounted as a temporary tag folder, loaded through the shared sound_definitions group and read
 * back through accessors that take a definition index. The ADPCM tests stand apart and call the
 * block decoder directly. Tests that need a damaged tag patch its bytes between building and
 * mounting. The fixture's mount has to come before load, because it starts the string lists and
 * the sound manager, and definitions are unloaded before the folder that served them goes away.
 */
#include "sound/sound_samples.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "game/preloading.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "support/demo_valley.h"
#include "support/module_starts.h"
#include "support/sound_fixture.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<u8> build_sound(const std::string &source) { return kit_text_data(kit_build_sound_text, source); }

// Reads 1 to 4 bytes, most significant first: each turn shifts the value up by 8 bits, so 00 00 01
// 58 gives 344. The caller keeps at + bytes inside data.
u32 get_be(const std::vector<u8> &data, std::size_t at, i32 bytes)
{
    u32 value = 0;
    for (i32 i = 0; i < bytes; i++) value = value << 8 | data[at + std::size_t(i)];
    return value;
}

// The inverse of get_be, writing in place without changing the size. Only the low 8 × bytes bits
// of value are kept: 4 written in 2 bytes gives 00 04, and 0xFFFF reads back as -1 in a signed
// field.
void put_be(std::vector<u8> &data, std::size_t at, u32 value, i32 bytes)
{
    for (i32 i = 0; i < bytes; i++) data[at + std::size_t(i)] = u8(value >> (8 * (bytes - 1 - i)));
}

// Where a kit-built sound keeps its parts.
std::size_t sample_offset(const std::vector<u8> &data) { return get_be(data, 20, 4); }
// Headers of 32 bytes each open the sample area. Passing the permutation count itself gives the
// first byte after the headers, where the ADPCM blocks begin.
std::size_t header_at(const std::vector<u8> &data, i32 permutation) { return sample_offset(data) + 32 * std::size_t(permutation); }

class SoundDefinitionsTest : public ::testing::Test {
protected:
    // Null until mount. Holding it by pointer lets TearDown delete the folder at a chosen moment
    // rather than when the fixture is destroyed.
    std::unique_ptr<temporary_tag_folder> folder;

    // An ASSERT here leaves only this helper, so the test itself goes on after a failed mount. The
    // error state is cleared last, so that nothing raised during set-up is still pending when the
    // test begins.
    void mount(const std::vector<kit_tag> &tags)
    {
        ASSERT_TRUE(mount_sound_folder(&folder, "kest-sounds", tags));
        initialize_string_lists_for_new_map();
        initialize_sound_manager_for_new_map();
        clear_error();
    }

    // The sound's index once loaded, NONE when it was refused.
    i16 load(tag subgroup)
    {
        // The lookup and the readiness check are separate steps: an index alone does not prove
        // that the tag was accepted.
        const i16 index = get_definition_index(&sound_definitions, subgroup);
        return definition_is_ready(&sound_definitions, index) ? index : i16(NONE);
    }

    // get_definition hands back an untyped pointer. Call this only with an index that load
    // returned and that is not NONE.
    const sound_definition *definition(i16 index)
    {
        return static_cast<const sound_definition *>(get_definition(&sound_definitions, index));
    }

    // Runs in the reverse order of mount: sounds first, since they may refer to caption lists by
    // index, then the lists, then the folder.
    void TearDown() override
    {
        unload_sound_definitions();
        dispose_string_lists();
        folder.reset();
        clear_error();
    }
};

const char *const one_second = "permutation seconds 1\nsine 441 0.5\n";

}  // namespace

// One ADPCM block filled with a single repeated byte, so that its 64 values can be worked out by
// hand.
struct adpcm_case {
    const char *name;
    // The upper nine bits are the starting predictor and the lower seven the step index: 0x8005
    // splits into 0x8000, or -32768, and index 5.
    u16 header;
    u8 code_byte;  // every byte of the block
    std::vector<i16> first;
    // Left out of the comparison for the two cases that the loop singles out by name.
    i16 rest;  // every value after the first ones
};

TEST(ImaAdpcm, hand_worked_blocks_decode_to_their_values)
{
    // Code 15 is code 7 with its sign bit set. From 0 at index 0 the differences are 11, 30, 63
    // and 136 as the index climbs, so the running values are -11, -41, -104 and -240.
    const adpcm_case cases[] = {
        // Predictor −32768 and step index 5: each code 0 adds step >> 3 while the index falls to 0.
        {"header 0x80 0x05", 0x8005, 0x00, {-32767, -32766, -32765, -32764, -32763}, -32763},
        // Code 7 from 32640 at index 0: +11, +30, +63, then past the top.
        {"clamped at the top", 0x7F80, 0x77, {32651, 32681, 32744}, 32767},
        // Index 100 is read as 88 (step 32767); code 1 adds step >> 3 + step >> 2 = 12286, not 3 × 32767 / 8.
        {"index 100 is 88", 0x0064, 0x01, {12286}, 0},
        {"code 15 subtracts", 0x0000, 0xFF, {-11, -41, -104, -240}, 0},
        {"code 8 at the smallest step changes nothing", 0x0100, 0x88, {256, 256, 256}, 256},
        // Negative predictor from the header's upper bits.
        {"negative predictor", 0xFF80, 0x00, {-128, -128}, -128},
    };
    for (const adpcm_case &c : cases) {
        SCOPED_TRACE(c.name);
        // 32 bytes of two 4-bit codes give the 64 values. The low half of a byte is decoded first:
        // 0x01 means code 1, then code 0.
        u8 codes[32];
        std::fill(codes, codes + 32, c.code_byte);
        i16 out[64];
        ima_adpcm_decode_block(c.header, codes, out, 64);
        for (std::size_t i = 0; i < c.first.size(); i++) EXPECT_EQ(out[i], c.first[i]) << "value " << i;
        // Here the codes alternate between 1 and 0, so there is no constant tail to test. The
        // whole block is compared with one whose header holds index 88 (0x58) outright.
        if (std::string(c.name) == "index 100 is 88") {
            i16 same[64];
            ima_adpcm_decode_block(0x0058, codes, same, 64);
            EXPECT_TRUE(std::equal(out, out + 64, same));
            continue;
        }
        // This case keeps falling after its fourth value, so its rest field means nothing.
        if (std::string(c.name) == "code 15 subtracts") continue;
        for (std::size_t i = c.first.size(); i < 64; i++) EXPECT_EQ(out[i], c.rest) << "value " << i;
    }
}

TEST(ImaAdpcm, the_kits_encoder_round_trips_within_a_bound)
{
    // Ten blocks of 64 values. The two sines peak at 12000 + 3000 = 15000 at most, which fits an
    // i16.
    std::vector<i16> pcm(640);
    for (std::size_t i = 0; i < pcm.size(); i++)
        pcm[i] = i16(std::lround(12000 * std::sin(double(i) * 0.07) + 3000 * std::sin(double(i) * 0.6)));
    std::vector<u8> blocks;
    kit_encode_ima_adpcm(pcm.data(), i32(pcm.size()), 1, &blocks);
    // A block is a 2-byte header and 32 bytes of codes. The test must stop on a wrong size,
    // because the loop below reads 34 bytes for each of ten blocks.
    ASSERT_EQ(blocks.size(), 10u * 34u);
    i32 worst = 0;
    for (std::size_t b = 0; b < 10; b++) {
        i16 out[64];
        const u8 *block = blocks.data() + b * 34;
        // Each block is decoded from its own header alone, so an error in one cannot carry over
        // into the next.
        ima_adpcm_decode_block(u16(block[0] << 8 | block[1]), block + 2, out, 64);
        for (std::size_t i = 0; i < 64; i++) worst = std::max(worst, std::abs(out[i] - pcm[b * 64 + i]));
    }
    // ADPCM is lossy, so equality is not expected; the bound is 8% of the largest possible peak.
    EXPECT_LT(worst, 1200);
}

TEST_F(SoundDefinitionsTest, a_kit_sound_loads_with_its_fields_and_decoded_samples)
{
    // The numbers all differ from one another, so a field read from its neighbour's place would
    // show.
    mount({make_kit_tag('soun', "tone", build_sound("flags 0x41\nloudness_class 2\nchance 100\nbase_volume 200\n"
                                                    "volume_random_range 30\npitch_random_range -20\ncaption_base 7\n"
                                                    "permutation seconds 1 refusal 1000\nsine 441 0.5\n"
                                                    "permutation seconds 0.25\nnoise 0.2 5\n"),
        'tone')});
    const i16 index = load('tone');
    ASSERT_NE(index, NONE) << folder->log();
    const sound_definition *sound = definition(index);
    EXPECT_EQ(sound->flags, 0x41u);
    EXPECT_EQ(sound->loudness_class, 2);
    EXPECT_EQ(sound->chance, 100);
    // The source text sets no base pitch; 256 is the value such a sound gets by default.
    EXPECT_EQ(sound->base_pitch, 256);
    EXPECT_EQ(sound->base_volume, 200);
    EXPECT_EQ(sound->volume_random_range, 30);
    EXPECT_EQ(sound->pitch_random_range, -20);
    EXPECT_EQ(sound->caption_base, 7);
    EXPECT_EQ(sound->permutation_count, 2);
    EXPECT_EQ(sound->caption_list_index, NONE);
    EXPECT_EQ(sound->last_permutation, u16(NONE));
    // No address is stored in the record.
    EXPECT_EQ(sound->permutation_list, 0u);
    EXPECT_EQ(sound->sample_block, 0u);
    EXPECT_EQ(sound->channels_playing, 0);
    EXPECT_EQ(sound->played_mask, 0);
    EXPECT_EQ(sound->last_play_frame, 0u);

    // With no address in the record, the permutation list, the headers and the samples are all
    // reached through the definition's index.
    const sound_permutation *permutations = get_sound_permutations(index);
    ASSERT_NE(permutations, nullptr);
    EXPECT_EQ(permutations[0].refusal_threshold, 1000);
    EXPECT_EQ(permutations[1].refusal_threshold, 0);

    // 22050 values make 344 whole blocks of 64: one second is 30 ticks.
    EXPECT_EQ(get_sound_length(index), 30);
    const sampled_sound_header *header = get_sound_permutation_header(index, 0);
    ASSERT_NE(header, nullptr);
    // After loading, block_count no longer counts ADPCM blocks but decoded 16-bit values: 344 × 64
    // = 22016.
    EXPECT_EQ(header->block_count, 344u * 64u);
    EXPECT_EQ(header->length_in_ticks, 30);
    EXPECT_EQ(header->samples, 0u);
    u32 count = 0;
    const i16 *pcm = get_sound_permutation_samples(index, 0, &count);
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(count, 344u * 64u);
    i32 worst = 0;
    // Amplitude 0.5 is half of 32767, and 441 Hz at 22050 values a second repeats every 50 values.
    for (u32 i = 0; i < count; i++)
        worst = std::max(worst, i32(std::abs(pcm[i] - std::lround(16383.5 * std::sin(2 * 3.14159265358979 * 441 * i / 22050)))));
    EXPECT_LT(worst, 1000);
    const i16 *noise = get_sound_permutation_samples(index, 1, &count);
    // 0.25 s is 5512 values, of which 86 whole blocks are kept: 5504 values.
    EXPECT_EQ(count, 86u * 64u);
    // The permutations share one buffer and lie back to back, the second starting right after the
    // first one's 22016 values.
    EXPECT_EQ(noise, pcm + 344 * 64);
    // The sound has permutations 0 and 1, so 2 is the first index past the end and yields null.
    EXPECT_EQ(get_sound_permutation_samples(index, 2, &count), nullptr);
}

TEST_F(SoundDefinitionsTest, lengths_come_from_the_headers_and_count_only_what_plays)
{
    struct length_case {
        const char *source;
        i32 ticks;
    };
    // A sound is as long as its longest permutation that can play: 0.5, 2 and 1 seconds are 15, 60
    // and 30 ticks, hence 60. Stereo doubles the values but not the frames, so its length stays at
    // 30.
    const length_case cases[] = {
        {"permutation seconds 1\n", 30},
        {"permutation seconds 1 channels 2\n", 30},
        {"permutation seconds 0.5\npermutation seconds 2\npermutation seconds 1\n", 60},
        // A rate that never plays counts 0, as does a permutation that may not play.
        {"permutation seconds 1 rate 11025\n", 0},
        {"permutation seconds 1 flags 0\npermutation seconds 0.1\n", 3},
        {"", 0},
        // One block of 64 values is a part of a tick: a whole tick.
        {"permutation seconds 0.001\n", 1},
    };
    std::vector<kit_tag> tags;
    for (std::size_t i = 0; i < std::size(cases); i++)
        tags.push_back(make_kit_tag('soun', "length " + std::to_string(i), build_sound(cases[i].source),
            make_tag('l', 'e', 'n', char('a' + i))));
    mount(tags);
    // Rebuilds the same tags as the loop above, lena, lenb and so on, so both must derive the last
    // letter from i in the same way.
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].source);
        const i16 index = load(make_tag('l', 'e', 'n', char('a' + i)));
        ASSERT_NE(index, NONE) << folder->log();
        EXPECT_EQ(get_sound_length(index), cases[i].ticks);
    }
    // An index that names no sound counts as length 0: neither NONE nor 900, far beyond the seven
    // sounds mounted here, is an error.
    EXPECT_EQ(get_sound_length(NONE), 0);
    EXPECT_EQ(get_sound_length(900), 0);
}

TEST_F(SoundDefinitionsTest, an_odd_stereo_block_decodes_to_whole_frames_only)
{
    // 128 frames are four blocks; three leave one pair.
    std::vector<u8> data = build_sound("permutation seconds 0.0058050 channels 2\nsine 1000 0.5\n");
    // The kit must really have written four blocks, two for each side; otherwise setting the count
    // to 3 would test something else.
    ASSERT_EQ(get_be(data, header_at(data, 0) + 16, 4), 4u);
    // The fourth block's bytes stay in the tag, so the lower count is still within the data and
    // the sound is accepted.
    put_be(data, header_at(data, 0) + 16, 3, 4);
    mount({make_kit_tag('soun', "stereo", data, 'ster')});
    const i16 index = load('ster');
    ASSERT_NE(index, NONE) << folder->log();
    u32 count = 0;
    const i16 *pcm = get_sound_permutation_samples(index, 0, &count);
    ASSERT_NE(pcm, nullptr);
    // count is in values, not frames: one left and one right block give 64 frames, or 128 values,
    // and the unpaired third block is dropped.
    EXPECT_EQ(count, 128u);
    // Left then right, interleaved, each its own block.
    const u8 *blocks = data.data() + header_at(data, 1);
    i16 left[64], right[64];
    ima_adpcm_decode_block(u16(blocks[0] << 8 | blocks[1]), blocks + 2, left, 64);
    // The right side's block follows 34 bytes later: its header is at 34 and 35, its codes from
    // 36.
    ima_adpcm_decode_block(u16(blocks[34] << 8 | blocks[35]), blocks + 36, right, 64);
    for (i32 i = 0; i < 64; i++) {
        EXPECT_EQ(pcm[2 * i], left[i]);
        EXPECT_EQ(pcm[2 * i + 1], right[i]);
    }
}

TEST_F(SoundDefinitionsTest, corrupt_counts_offsets_and_sizes_are_refused)
{
    // A mono and a stereo permutation, so that each header can be damaged separately while the
    // other stays valid.
    const std::vector<u8> base = build_sound("permutation seconds 0.05\nsine 300 0.4\npermutation seconds 0.02 channels 2\n");
    const std::size_t header0 = header_at(base, 0), header1 = header_at(base, 1);
    const u32 data_size = u32(base.size());
    // One overwritten field: value is written big-endian over bytes bytes at offset at.
    struct corrupt_case {
        const char *name;
        std::size_t at;
        i32 bytes;
        u32 value;
    };
    // The wrapping cases defeat sums made in 32 bits. A list at 0xFFFFFFF0 with 64 bytes would end
    // at 0x30, seemingly inside the tag, and 0x80000000 blocks of 34 bytes would come to exactly
    // 0. The 63 is one byte short of two 32-byte headers.
    const corrupt_case cases[] = {
        {"loudness class 4", 4, 2, 4},
        {"loudness class -1", 4, 2, 0xFFFF},
        {"permutation count 17", 36, 4, 17},
        {"permutation count -1", 36, 4, 0xFFFFFFFF},
        {"permutation count 3 with a list of 2", 36, 4, 3},
        {"list size not count × 32", 44, 4, 96},
        {"list offset past the tag", 40, 4, data_size - 32},
        {"list offset that wraps", 40, 4, 0xFFFFFFF0},
        {"sample size past the tag", 24, 4, data_size - u32(sample_offset(base)) + 1},
        {"sample offset that wraps", 20, 4, 0xFFFFFFFF},
        {"sample size under the headers", 24, 4, 63},
        {"8 bits", header0 + 4, 2, 8},
        {"3 channels", header1 + 8, 2, 3},
        {"0 channels", header0 + 8, 2, 0},
        {"a block more than the data", header1 + 16, 4, get_be(base, header1 + 16, 4) + 1},
        {"a huge block count", header0 + 16, 4, 0x80000000},
    };
    // The unpatched tag is loaded as well, to show that a refusal comes from the patched field and
    // not from the base sound.
    std::vector<kit_tag> tags = {make_kit_tag('soun', "intact", base, 'good')};
    for (std::size_t i = 0; i < std::size(cases); i++) {
        // A fresh copy for every case, so that each tag has one damaged field only.
        std::vector<u8> data = base;
        put_be(data, cases[i].at, cases[i].value, cases[i].bytes);
        tags.push_back(make_kit_tag('soun', std::string("bad ") + std::to_string(i), data, make_tag('b', 'a', 'd', char('a' + i))));
    }
    mount(tags);
    EXPECT_NE(load('good'), NONE) << folder->log();
    for (std::size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        // Bypasses load to keep the raw index, since the accessors below must also cope with the
        // index of a refused sound.
        const i16 index = get_definition_index(&sound_definitions, make_tag('b', 'a', 'd', char('a' + i)));
        EXPECT_FALSE(definition_is_ready(&sound_definitions, index));
        EXPECT_EQ(get_sound_length(index), 0);
        EXPECT_EQ(get_sound_permutation_samples(index, 0, nullptr), nullptr);
    }
    // Looks for at least one such report in the log, not one for each case.
    EXPECT_NE(folder->log().find("Data Corrupted"), std::string::npos) << folder->log();
}

TEST_F(SoundDefinitionsTest, a_caption_list_is_looked_up_only_when_named)
{
    std::vector<kit_tag> tags = {
        make_kit_tag('soun', "no list", build_sound(std::string("caption_list_tag none\n") + one_second), 'capn'),
        make_kit_tag('soun', "low word", build_sound(std::string("caption_list_tag 0x00FF0000\n") + one_second), 'capl'),
        make_kit_tag('soun', "named", build_sound(std::string("caption_list_tag 'caps'\n") + one_second), 'capy'),
        make_kit_tag('soun', "missing", build_sound(std::string("caption_list_tag 'gone'\n") + one_second), 'capm'),
        make_kit_text_tag('stli', "captions", "a clash\nanother clash\n", 'caps'),
    };
    mount(tags);
    // Multi-character literals are ints in C++; the casts make this a list of tags.
    for (tag subgroup : {tag('capn'), tag('capl')}) {
        const i16 index = load(subgroup);
        ASSERT_NE(index, NONE) << folder->log();
        EXPECT_EQ(definition(index)->caption_list_index, NONE);
    }
    const i16 named = load('capy');
    ASSERT_NE(named, NONE) << folder->log();
    // String indices start at 0, so 1 is the second line of the list.
    EXPECT_EQ(std::string(get_string_from_list(definition(named)->caption_list_index, 1)), "another clash");
    // A caption list that is named but absent makes the whole sound fail to load, rather than
    // leaving it without captions.
    EXPECT_EQ(load('capm'), NONE);
}

TEST_F(SoundDefinitionsTest, a_list_read_ahead_is_kept_and_unloading_frees_everything)
{
    mount({make_kit_tag('soun', "ahead", build_sound("permutation seconds 0.1 refusal 77\npermutation seconds 0.2\n"), 'ahed')});
    ASSERT_NE(preload_definition(&sound_definitions, 'ahed'), NONE);
    const i16 index = load('ahed');
    ASSERT_NE(index, NONE) << folder->log();
    ASSERT_NE(get_sound_permutations(index), nullptr);
    EXPECT_EQ(get_sound_permutations(index)[0].refusal_threshold, 77);
    // The longer permutation decides: 4410 values keep 68 blocks, or 4352 values, which is 5.9
    // ticks, rounded up to 6.
    EXPECT_EQ(get_sound_length(index), 6);
    unload_sound_definitions();
    // An unloaded group has a count below zero, which sets it apart from an empty one. The old
    // index is now stale, and the accessors answer 0 and null for it.
    EXPECT_LT(sound_definitions.count, 0);
    EXPECT_EQ(get_sound_length(index), 0);
    EXPECT_EQ(get_sound_permutations(index), nullptr);
    // The group comes back empty for the next map, and the sound loads again.
    make_definitions_valid(&sound_definitions);
    const i16 again = load('ahed');
    ASSERT_NE(again, NONE);
    EXPECT_EQ(get_sound_length(again), 6);
}

TEST(DemoSounds, every_demo_sound_loads_with_its_length)
{
    // A local, so it is deleted at the end of the test, after the explicit unloading below. There
    // is no fixture here to clean up.
    temporary_tag_folder folder("kest-demo-sounds");
    std::string error;
    ASSERT_TRUE(build_demo_kit(&folder, &error)) << error;
    start_sound_modules();
    initialize_sound_manager_for_new_map();
    // Expected lengths in ticks, 30 to the second: 90 is three seconds, and 1 is the shortest
    // length a playable sound can have.
    const std::pair<tag, i32> sounds[] = {{'dclh', 12}, {'dbow', 9}, {'dgrb', 36}, {'dfts', 5}, {'dfcr', 60},
        {'driv', 90}, {'drai', 60}, {'dclk', 1}};
    for (const auto &[subgroup, ticks] : sounds) {
        SCOPED_TRACE(tag_to_string(subgroup));
        const i16 index = get_definition_index(&sound_definitions, subgroup);
        ASSERT_TRUE(definition_is_ready(&sound_definitions, index)) << folder.log();
        EXPECT_EQ(get_sound_length(index), ticks);
        u32 count = 0;
        EXPECT_NE(get_sound_permutation_samples(index, 0, &count), nullptr);
        EXPECT_GT(count, 0u);
    }
    unload_sound_definitions();
    dispose_string_lists();
}
