#include "sound/movie_decoder.h"
#include "platform/media_libraries.h"

#include "kit/media_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char TEXT_MOVIE[] = R"(size 64 48
rate 15
length 2
scene 0 2
  fill 0 0 96
voice hum sine volume 0.5 sustain 1
notes hum A3:4
text eng
cue 0 1 "Hello"
text fra
cue 0.5 1.5 "{\i1}Bonjour{\i0}\Nà tous"
)";

const char MUSIC[] = R"(tempo 120
voice lead square volume 0.8 sustain 1 release 0.01
notes lead A4:2
length 1
)";

std::vector<u8> write_fixture(bool movie, const char *source)
{
    const fs::path folder = fs::temp_directory_path() / ("kest-decoder-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / (movie ? "fixture.mov" : "fixture.mp3")).string();
    std::string problem;
    const bool ok = movie ? kit_write_movie_text(source, folder.string(), path, &problem)
                          : kit_write_music_text(source, folder.string(), path, &problem);
    EXPECT_TRUE(ok) << problem;
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(folder);
    return bytes;
}

struct memory_file {
    const std::vector<u8> *bytes;
    i64 position;
    bool failing = false;  // every read fails from now on
};

i32 read_memory(void *datum, u8 *buffer, i32 size)
{
    memory_file *f = static_cast<memory_file *>(datum);
    if (f->failing) return -1;
    const i64 left = i64(f->bytes->size()) - f->position;
    const i32 n = i32(std::min<i64>(size, left));
    if (n <= 0) return 0;
    std::memcpy(buffer, f->bytes->data() + f->position, std::size_t(n));
    f->position += n;
    return n;
}

i64 seek_memory(void *datum, i64 offset, i32 whence)
{
    memory_file *f = static_cast<memory_file *>(datum);
    const i64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : i64(f->bytes->size());
    if (base + offset < 0 || base + offset > i64(f->bytes->size())) return -1;
    return f->position = base + offset;
}

struct opened {
    memory_file file;
    movie_source source;
    movie_decoder *decoder;
    opened(const std::vector<u8> &bytes, bool sound_only)
        : file {&bytes, 0, false}, source {&file, read_memory, seek_memory, i64(bytes.size())},
          decoder(open_movie_decoder(&source, sound_only))
    {
    }
    ~opened() { close_movie_decoder(decoder); }
};

struct decoded_movie {
    std::vector<double> frame_times;
    std::vector<u32> first_pixels;
    i32 sound_frames = 0;
    std::vector<movie_text_cue> cues;
    movie_step_result last = movie_step_more;
    i32 steps = 0;
};

decoded_movie decode_everything(movie_decoder *decoder, i32 step_limit = 100000)
{
    decoded_movie out;
    std::vector<i16> sound(4096 * 2);
    while (out.steps < step_limit) {
        out.last = decode_movie_packet(decoder);
        out.steps++;
        double time;
        while (peek_movie_frame_time(decoder, &time) && take_movie_frame(decoder)) {
            out.frame_times.push_back(time);
            u32 pixel;
            std::memcpy(&pixel, get_movie_frame_pixels(decoder), 4);
            out.first_pixels.push_back(pixel);
        }
        while (i32 n = take_movie_sound(decoder, sound.data(), 4096)) out.sound_frames += n;
        movie_text_cue cue;
        while (take_movie_text_cue(decoder, &cue)) out.cues.push_back(cue);
        if (out.last != movie_step_more) break;
    }
    return out;
}

} // namespace

TEST(movie_decoder, a_movie_gives_pictures_sound_and_the_chosen_text_track)
{
    const std::vector<u8> bytes = write_fixture(true, TEXT_MOVIE);
    opened movie(bytes, false);
    ASSERT_NE(movie.decoder, nullptr);
    const movie_decoder_info info = get_movie_decoder_info(movie.decoder);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_TRUE(info.has_video);
    EXPECT_TRUE(info.has_sound);
    ASSERT_EQ(info.text_track_count, 2);
    EXPECT_STREQ(get_movie_text_language(movie.decoder, 0), "eng");
    EXPECT_STREQ(get_movie_text_language(movie.decoder, 1), "fra");
    EXPECT_STREQ(get_movie_text_language(movie.decoder, 2), "");

    select_movie_text_track(movie.decoder, 1);
    const decoded_movie all = decode_everything(movie.decoder);
    EXPECT_EQ(all.last, movie_step_end);
    EXPECT_NEAR(double(all.frame_times.size()), 30.0, 1.0);
    for (std::size_t i = 1; i < all.frame_times.size(); i++) ASSERT_GE(all.frame_times[i], all.frame_times[i - 1]);
    EXPECT_NEAR(all.frame_times.back(), 29.0 / 15.0, 0.05);
    // A pad byte first, then red, green, blue: dark blue.
    const u8 *pixel = reinterpret_cast<const u8 *>(&all.first_pixels[10]);
    EXPECT_LE(pixel[1], 16);
    EXPECT_LE(pixel[2], 16);
    EXPECT_NEAR(pixel[3], 96, 16);
    // Sound comes out at 22050 Hz whatever the file holds.
    EXPECT_NEAR(all.sound_frames, 2 * MOVIE_SOUND_RATE, MOVIE_SOUND_RATE / 10);
    // Only the French cue, its markup gone and its line break kept.
    ASSERT_EQ(all.cues.size(), 1u);
    EXPECT_STREQ(all.cues[0].text, "Bonjour\n\xc3\xa0 tous");
    EXPECT_NEAR(all.cues[0].start, 0.5, 0.01);
    EXPECT_NEAR(all.cues[0].end, 1.5, 0.01);
    EXPECT_NEAR(get_movie_decoded_time(movie.decoder), 2.0, 0.1);
}

// Without FFmpeg's libraries a movie or music file is skipped, not a crash;
// once they are there again the same bytes play.
TEST(movie_decoder, a_missing_decoding_library_skips_the_movie)
{
    const std::vector<u8> bytes = write_fixture(true, TEXT_MOVIE);
    forget_media_libraries_for_tests("libkest-no-such-media-library.so.1");
    {
        opened movie(bytes, false);
        EXPECT_EQ(movie.decoder, nullptr);
        EXPECT_FALSE(media_libraries_available());
    }
    forget_media_libraries_for_tests(nullptr);
    opened movie(bytes, false);
    ASSERT_NE(movie.decoder, nullptr);
    EXPECT_GT(decode_everything(movie.decoder).frame_times.size(), 0u);
}

TEST(movie_decoder, sound_only_skips_pictures_and_text_and_a_rewind_plays_it_again)
{
    const std::vector<u8> movie_bytes = write_fixture(true, TEXT_MOVIE);
    opened movie(movie_bytes, true);
    ASSERT_NE(movie.decoder, nullptr);
    const movie_decoder_info info = get_movie_decoder_info(movie.decoder);
    EXPECT_FALSE(info.has_video);
    EXPECT_EQ(info.text_track_count, 0);
    EXPECT_EQ(get_movie_frame_pixels(movie.decoder), nullptr);

    const std::vector<u8> music_bytes = write_fixture(false, MUSIC);
    opened music(music_bytes, true);
    ASSERT_NE(music.decoder, nullptr);
    const decoded_movie first = decode_everything(music.decoder);
    EXPECT_EQ(first.last, movie_step_end);
    EXPECT_TRUE(first.frame_times.empty());
    EXPECT_NEAR(first.sound_frames, MOVIE_SOUND_RATE, MOVIE_SOUND_RATE / 10);
    ASSERT_TRUE(rewind_movie_decoder(music.decoder));
    const decoded_movie again = decode_everything(music.decoder);
    EXPECT_NEAR(again.sound_frames, first.sound_frames, MOVIE_SOUND_RATE / 20);
}

TEST(movie_decoder, damaged_files_are_refused_or_end_without_harm)
{
    const std::vector<u8> movie_bytes = write_fixture(true, TEXT_MOVIE);
    const std::vector<u8> music_bytes = write_fixture(false, MUSIC);
    std::vector<std::pair<std::string, std::vector<u8>>> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"text", std::vector<u8>(100, 'k')});
    cases.push_back({"movie cut in half", std::vector<u8>(movie_bytes.begin(), movie_bytes.begin() + movie_bytes.size() / 2)});
    cases.push_back({"music cut in half", std::vector<u8>(music_bytes.begin(), music_bytes.begin() + music_bytes.size() / 2)});
    // Every 97th byte of the movie flipped: its tables and its pictures are garbage.
    std::vector<u8> flipped = movie_bytes;
    for (std::size_t i = 40; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
    cases.push_back({"movie with bytes flipped", flipped});
    for (const auto &[name, bytes] : cases) {
        for (bool sound_only : {false, true}) {
            opened movie(bytes, sound_only);
            if (!movie.decoder) continue;
            const decoded_movie all = decode_everything(movie.decoder, 10000);
            EXPECT_NE(all.last, movie_step_more) << name << ": it ends";
            for (std::size_t i = 1; i < all.frame_times.size(); i++)
                ASSERT_GE(all.frame_times[i], all.frame_times[i - 1]) << name;
        }
    }
    // Nothing at all is no source.
    EXPECT_EQ(open_movie_decoder(nullptr, false), nullptr);
}

TEST(movie_decoder, a_read_error_midway_ends_the_movie_as_failed)
{
    // Long enough to pass the read buffer many times.
    const std::vector<u8> bytes = write_fixture(false, "voice a sine\nnotes a times 40 A4\nlength 20\n");
    ASSERT_GT(bytes.size(), 100000u);
    opened music(bytes, true);
    ASSERT_NE(music.decoder, nullptr);
    decode_movie_packet(music.decoder);
    music.file.failing = true;
    const decoded_movie rest = decode_everything(music.decoder, 10000);
    EXPECT_EQ(rest.last, movie_step_failed);
    EXPECT_LT(rest.sound_frames, 10 * MOVIE_SOUND_RATE);
}

TEST(movie_decoder, a_picture_larger_than_any_screen_is_refused)
{
    std::vector<u8> bytes = write_fixture(true, TEXT_MOVIE);
    // The sample description's width: 24 bytes after its 'mp4v' type.
    const u8 type[4] = {'m', 'p', '4', 'v'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(type), std::end(type));
    ASSERT_NE(at, bytes.end());
    const std::size_t width = std::size_t(at - bytes.begin()) + 4 + 24;
    ASSERT_EQ(bytes[width] * 256 + bytes[width + 1], 64);
    for (u16 refused : {u16(0), u16(2049), u16(65535)}) {
        bytes[width] = u8(refused >> 8);
        bytes[width + 1] = u8(refused);
        opened movie(bytes, false);
        if (movie.decoder) {
            // The decoder may read the true size from the picture stream itself.
            const movie_decoder_info info = get_movie_decoder_info(movie.decoder);
            EXPECT_TRUE(info.width >= 1 && info.width <= MOVIE_MAXIMUM_SIDE) << refused << ": " << info.width;
        }
        // Music from the same file plays whatever its pictures claim.
        opened sound(bytes, true);
        EXPECT_NE(sound.decoder, nullptr) << refused;
    }
}
