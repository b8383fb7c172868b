// The kit's "sound" and "sound-list" kinds: the tag layout they write and the
// lines they refuse.
#include "kit/data_kinds.h"

#include "world/sound_definitions.h"
#include "world/sound_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Folds the bytes in from the most significant down, so 01 2C reads as 1 * 256 + 44 = 300. Nothing
// checks the bounds: at + bytes must lie within data, and more than four bytes would push the
// first ones out of the result.
u32 get_be(const std::vector<u8> &data, std::size_t at, i32 bytes)
{
    u32 value = 0;
    for (i32 i = 0; i < bytes; i++) value = value << 8 | data[at + std::size_t(i)];
    return value;
}

}  // namespace

TEST(SoundSource, a_sound_is_definition_list_headers_then_blocks)
{
    ASSERT_NE(kit_find_data_kind("sound"), nullptr);
    ASSERT_NE(kit_find_data_kind("sound-list"), nullptr);
    std::vector<u8> data;
    std::string problem;
    ASSERT_TRUE(kit_build_sound_text("# a bow\nbase_pitch 300\ncaption_list_tag 'cbow'\n"
                                     "permutation seconds 0.02 rate 11025 refusal 5\nsweep 900 300 0.6\nlowpass 2000\n"
                                     "permutation seconds 0.01 channels 2 flags 0\nnoise 0.5\ngain 0.5\n",
        &data, &problem))
        << problem;
    EXPECT_EQ(get_be(data, 4, 2), 1u);       // the class's default
    EXPECT_EQ(get_be(data, 10, 2), 300u);
    EXPECT_EQ(get_be(data, 28, 4), u32('cbow'));
    // Two permutations, whose 32-byte entries start at 64 and take 2 * 32 = 64 bytes; the samples
    // therefore begin at 64 + 64 = 128.
    EXPECT_EQ(get_be(data, 36, 4), 2u);
    EXPECT_EQ(get_be(data, 40, 4), 64u);
    EXPECT_EQ(get_be(data, 44, 4), 64u);
    EXPECT_EQ(get_be(data, 64 + 2, 2), 5u);
    const u32 samples = get_be(data, 20, 4);
    EXPECT_EQ(samples, 128u);
    // 220 frames at 11025 Hz keep 3 whole blocks; 220 stereo frames at 22050 Hz 3 pairs.
    EXPECT_EQ(get_be(data, samples + 12, 4), 11025u << 16);
    // A block holds 64 frames of one channel in 34 bytes: 0.02 s at 11025 Hz is 220 frames, and
    // 220 / 64 leaves 3 whole blocks, the remainder dropped.
    EXPECT_EQ(get_be(data, samples + 16, 4), 3u);
    EXPECT_EQ(get_be(data, samples + 32 + 0, 4), 0u);
    EXPECT_EQ(get_be(data, samples + 32 + 8, 2), 2u);
    // Stereo counts the blocks of both channels, 3 pairs making 6.
    EXPECT_EQ(get_be(data, samples + 32 + 16, 4), 6u);
    // Two 32-byte sample headers come before the 3 + 6 = 9 blocks.
    EXPECT_EQ(get_be(data, 24, 4), 64u + 9u * 34u);
    EXPECT_EQ(data.size(), 128u + 64u + 9u * 34u);
}

TEST(SoundSource, refusals_cite_the_line)
{
    // Messages are compared whole. Lines count from 1 but permutations from 0, and a bad statement
    // inside a permutation is cited by the permutation, not by its line.
    const std::pair<const char *, const char *> cases[] = {
        {"sine 440 1\n", "line 1: 'sine' before any permutation"},
        {"permutation\nhum 3\n", "permutation 0: unknown statement 'hum'"},
        {"permutation channels 3\n", "line 1: a permutation is 1 or 2 channels at 1 to 65535 Hz"},
        {"permutation seconds\n", "line 1: 'seconds' takes a number"},
        {"permutation\nsine 440\n", "permutation 0: 'sine' takes 2 to 2 numbers"},
    };
    for (const auto &[source, expected] : cases) {
        std::vector<u8> data;
        std::string problem;
        EXPECT_FALSE(kit_build_sound_text(source, &data, &problem)) << source;
        EXPECT_EQ(problem, expected);
    }
    // One more than the limit, so the refusal must fall on the seventeenth line and not before.
    std::string seventeen;
    for (i32 i = 0; i < 17; i++) seventeen += "permutation seconds 0.01\n";
    std::vector<u8> data;
    std::string problem;
    EXPECT_FALSE(kit_build_sound_text(seventeen, &data, &problem));
    EXPECT_EQ(problem, "line 17: at most 16 permutations");
}

TEST(SoundSource, a_sound_list_holds_its_entries_and_count)
{
    std::vector<u8> data;
    std::string problem;
    ASSERT_TRUE(kit_build_sound_list_text("sound 'clsh'\n\nsound none\n", &data, &problem)) << problem;
    ASSERT_EQ(data.size(), sizeof(sound_list_definition));
    // The blank line adds no entry. Entries start at 16, 8 bytes apart, and "none" is stored as
    // all ones.
    EXPECT_EQ(get_be(data, 0, 2), 2u);
    EXPECT_EQ(get_be(data, 16, 4), u32('clsh'));
    EXPECT_EQ(get_be(data, 24, 4), 0xFFFFFFFFu);
    EXPECT_FALSE(kit_build_sound_list_text("sound 'a'\n", &data, &problem));
    EXPECT_EQ(problem, "line 1: expected sound '<code>' or sound none");
}
