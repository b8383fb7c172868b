// The kit's movie and music writers: what a written file holds when FFmpeg
// reads it back, and the sources they refuse.
#include "kit/media_files.h"
#include "kit/media_score.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A folder for one test, deleted with all it holds when the object goes out of scope. Declare it
// before anything that keeps a file inside it open, so that the file is closed first.
struct temporary_folder {
    fs::path root;
    temporary_folder()
    {
        // The process id and test name keep tests running side by side out of each other's
        // folders. A test must be running, because current_test_info() is null outside one.
        root = fs::temp_directory_path() / ("kest_media_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended early under the same process id may have left, since some
        // tests check that a file does not exist.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~temporary_folder() { fs::remove_all(root); }
    // Gives a string because the kit's writers take their paths as strings. The name may hold
    // subfolders, but they are not created here.
    std::string operator/(const std::string &name) const { return (root / name).string(); }
};

// Owns an open FFmpeg input. A null format means the file could not be opened or its streams not
// read, so callers check it before use. Do not copy it: both copies would close the same context.
struct opened_file {
    AVFormatContext *format = nullptr;
    explicit opened_file(const std::string &path)
    {
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) format = nullptr;
        // Closing also sets the pointer back to null, so a file whose streams can't be read looks
        // the same to callers as one that never opened, and the destructor leaves it alone.
        if (format && avformat_find_stream_info(format, nullptr) < 0) avformat_close_input(&format);
    }
    ~opened_file()
    {
        if (format) avformat_close_input(&format);
    }
};

std::string language_of(const AVStream *stream)
{
    // A stream without the tag gives an empty string, so a missing language fails a comparison and
    // does not crash it.
    const AVDictionaryEntry *entry = av_dict_get(stream->metadata, "language", nullptr, 0);
    return entry ? entry->value : "";
}

// Times are in seconds from the start of the movie, already converted from the stream's own units.
struct decoded_cue {
    double from, to;
    std::string text;
};

// Cues of one text stream; the muxer's empty fillers between cues are skipped.
std::vector<decoded_cue> read_cues(const std::string &path, i32 stream_index)
{
    opened_file file(path);
    std::vector<decoded_cue> cues;
    // A file that won't open gives no cues, which callers see as a wrong count. The stream index
    // is not checked, so the caller must know the file has that many streams.
    if (!file.format) return cues;
    AVStream *stream = file.format->streams[stream_index];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext *codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    // Packet times are counted in the stream's units, and the decoder has no other way to learn
    // what those are.
    codec->pkt_timebase = stream->time_base;
    avcodec_open2(codec, decoder, nullptr);
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(file.format, packet) >= 0) {
        // A QuickTime text sample begins with a two-byte length, so a packet of two bytes or fewer
        // carries no text.
        if (packet->stream_index == stream_index && packet->size > 2) {
            AVSubtitle subtitle = {};
            int got = 0;
            if (avcodec_decode_subtitle2(codec, &subtitle, &got, packet) >= 0 && got && subtitle.num_rects == 1) {
                std::string ass = subtitle.rects[0]->ass ? subtitle.rects[0]->ass : "";
                // ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV, Effect, Text
                std::size_t at = 0;
                // Eight commas come before the text. Stopping after the eighth keeps commas that
                // belong to the cue, as in "Bonjour, ça va".
                for (i32 comma = 0; comma < 8 && at != std::string::npos; comma++) at = ass.find(',', at) + 1;
                // The times come from the packet and not from the decoded subtitle, so they are
                // what the file itself stores: ticks multiplied by the length of one tick in
                // seconds.
                double from = double(packet->pts) * av_q2d(stream->time_base);
                cues.push_back({from, from + double(packet->duration) * av_q2d(stream->time_base), ass.substr(at)});
            }
            // Runs even when nothing was decoded; the subtitle was zeroed above, so there is then
            // nothing to release.
            avsubtitle_free(&subtitle);
        }
        // Each packet read must be released, those of other streams included, before the next read
        // reuses the structure.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    return cues;
}

// Every picture of the first video stream as rgb rows, or every sound sample
// (first channel) of the first audio stream.
struct decoded {
    // Each picture is width * height * 3 bytes with no padding between rows, the layout pixel_at
    // indexes. Only the list matching the requested type is filled.
    std::vector<std::vector<u8>> pictures;
    std::vector<float> samples;
    i32 rate = 0;
};

decoded decode_all(const std::string &path, AVMediaType type)
{
    decoded result;
    opened_file file(path);
    if (!file.format) return result;
    // A negative index means there is no stream of this type; the result then stays empty with a
    // rate of 0.
    i32 index = av_find_best_stream(file.format, type, -1, -1, nullptr, 0);
    if (index < 0) return result;
    AVStream *stream = file.format->streams[index];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext *codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    codec->pkt_timebase = stream->time_base;
    avcodec_open2(codec, decoder, nullptr);
    result.rate = codec->sample_rate;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Collects the frames that are ready. One packet may yield none or several, so this loops
    // until the decoder has no more. Emptying it after each packet also leaves room for the next
    // one.
    auto take = [&]() {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            if (type == AVMEDIA_TYPE_VIDEO) {
                // Bt.601 limited range, as the writer's converter uses.
                std::vector<u8> rgb(std::size_t(frame->width) * std::size_t(frame->height) * 3);
                for (i32 y = 0; y < frame->height; y++) {
                    for (i32 x = 0; x < frame->width; x++) {
                        // Luma starts at 16 and has a value for each pixel, while each chroma
                        // value is centred on 128 and shared by a 2 by 2 block, hence the halved
                        // coordinates. Rows are stepped by linesize, which may be wider than the
                        // picture. A luma of 235 with neutral chroma gives 1.164 * 219, about 255,
                        // in all three components.
                        double luma = frame->data[0][y * frame->linesize[0] + x] - 16;
                        double u = frame->data[1][(y / 2) * frame->linesize[1] + x / 2] - 128;
                        double v = frame->data[2][(y / 2) * frame->linesize[2] + x / 2] - 128;
                        double rgb_values[3] = {1.164 * luma + 1.596 * v, 1.164 * luma - 0.392 * u - 0.813 * v,
                            1.164 * luma + 2.017 * u};
                        // Coding losses can push a component outside 0 to 255, so it is clamped
                        // before the cast, where it would otherwise wrap.
                        for (i32 c = 0; c < 3; c++)
                            rgb[(std::size_t(y) * std::size_t(frame->width) + std::size_t(x)) * 3 + std::size_t(c)] =
                                u8(std::lround(std::max(0.0, std::min(255.0, rgb_values[c]))));
                    }
                }
                result.pictures.push_back(std::move(rgb));
            } else if (frame->format == AV_SAMPLE_FMT_FLTP) {
                // In this planar format each channel has its own buffer, so the first buffer is
                // the whole first channel. Frames in another sample format add nothing.
                const float *first = reinterpret_cast<const float *>(frame->extended_data[0]);
                result.samples.insert(result.samples.end(), first, first + frame->nb_samples);
            }
        }
    };
    while (av_read_frame(file.format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0) take();
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended, so that it hands over frames it
    // was holding back. Without this and the last take(), the final pictures could be missing and
    // the exact counts would fail.
    avcodec_send_packet(codec, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    return result;
}

// Does no bounds check; the width must be that of the decoded picture, or the row step is wrong.
// At width 96, the pixel (48, 8) starts at byte (8 * 96 + 48) * 3 = 2448.
std::vector<u8> pixel_at(const std::vector<u8> &picture, i32 width, i32 x, i32 y)
{
    const u8 *p = &picture[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    return {p[0], p[1], p[2]};
}

// The pictures have been through a lossy codec and a colour conversion, so each component may be
// off by 12. The place is named in the message because several probes share this check.
void expect_near_colour(const std::vector<u8> &seen, const std::vector<u8> &wanted, const std::string &where)
{
    for (std::size_t c = 0; c < 3; c++) EXPECT_NEAR(seen[c], wanted[c], 12) << where << " component " << c;
}

// Root mean square level of samples from up to but not including to. The end is cut to what exists
// and an empty range gives 0, so sound that is too short fails a loudness check but passes a
// silence check.
double rms(const std::vector<float> &samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    to = std::min(to, samples.size());
    for (std::size_t at = from; at < to; at++) sum += double(samples[at]) * samples[at];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// Ten pictures a second for two seconds gives 20, with the second scene starting at picture 10.
// Its fill comes after a black gradient and must cover it, which holds the drawing to source
// order. The notes are four beats of half a second, the movie's whole length. The German cue ends
// exactly with the movie, which is allowed.
const char movie_source_text[] = R"(# two scenes, sound, two text tracks
size 96 64
rate 10
length 2
scene 0 1
fill 200 30 30
shape rect 16 16 colour 20 220 20 from 8 32 to 88 32
scene 1 2
gradient vertical 0 0 0 0 0 0
fill 30 30 200
title "Kest" pixels 20 colour 255 255 255 at 48 32
tempo 120
voice lead square volume 0.4 attack 0.01 release 0.05
notes lead times 2 C4 E4
text eng
cue 0.2 0.9 "Hello"
cue 1.1 1.8 "Goodbye"
text fra
cue 0.5 1.5 "Bonjour, ça va"
text deu
cue 0 2 "Guten Tag"
)";

}  // namespace

TEST(MediaFiles, a_movie_reads_back_with_its_streams_pictures_and_cues)
{
    temporary_folder folder;
    std::string problem;
    const std::string path = folder / "movie.mov";
    ASSERT_TRUE(kit_write_movie_text(movie_source_text, folder.root.string(), path, &problem)) << problem;

    opened_file file(path);
    ASSERT_NE(file.format, nullptr);
    EXPECT_NE(std::string(file.format->iformat->name).find("mov"), std::string::npos);
    // Picture, sound, then the three text tracks in source order; the fixed stream numbers below
    // depend on this.
    ASSERT_EQ(file.format->nb_streams, 5u);
    const AVCodecParameters *picture = file.format->streams[0]->codecpar;
    EXPECT_EQ(picture->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(picture->width, 96);
    EXPECT_EQ(picture->height, 64);
    EXPECT_EQ(av_q2d(file.format->streams[0]->avg_frame_rate), 10.0);
    EXPECT_EQ(file.format->streams[0]->nb_frames, 20);
    const AVCodecParameters *sound = file.format->streams[1]->codecpar;
    EXPECT_EQ(sound->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(sound->sample_rate, 22050);
    EXPECT_EQ(sound->ch_layout.nb_channels, 2);
    EXPECT_EQ(file.format->streams[2]->codecpar->codec_id, AV_CODEC_ID_MOV_TEXT);
    EXPECT_EQ(file.format->streams[3]->codecpar->codec_id, AV_CODEC_ID_MOV_TEXT);
    EXPECT_EQ(language_of(file.format->streams[2]), "eng");
    EXPECT_EQ(language_of(file.format->streams[3]), "fra");
    // QuickTime names German by its bibliographic code.
    EXPECT_EQ(language_of(file.format->streams[4]), "ger");
    // The container's duration is in units of AV_TIME_BASE. The slack leaves room for sound coded
    // in whole blocks, which need not end exactly at two seconds.
    EXPECT_NEAR(double(file.format->duration) / AV_TIME_BASE, 2.0, 0.15);

    std::vector<decoded_cue> english = read_cues(path, 2);
    ASSERT_EQ(english.size(), 2u);
    EXPECT_NEAR(english[0].from, 0.2, 0.002);
    EXPECT_NEAR(english[0].to, 0.9, 0.002);
    EXPECT_EQ(english[0].text, "Hello");
    EXPECT_NEAR(english[1].from, 1.1, 0.002);
    EXPECT_NEAR(english[1].to, 1.8, 0.002);
    std::vector<decoded_cue> french = read_cues(path, 3);
    ASSERT_EQ(french.size(), 1u);
    EXPECT_NEAR(french[0].from, 0.5, 0.002);
    EXPECT_EQ(french[0].text, "Bonjour, ça va");

    decoded pictures = decode_all(path, AVMEDIA_TYPE_VIDEO);
    // Stops the test here if pictures are missing, since the probes below index up to picture 19.
    ASSERT_EQ(pictures.pictures.size(), 20u);
    // The first scene's red behind a green square moving left to right over
    // its second; the second scene's blue with a white title in the middle.
    expect_near_colour(pixel_at(pictures.pictures[0], 96, 48, 8), {200, 30, 30}, "first scene's fill");
    expect_near_colour(pixel_at(pictures.pictures[0], 96, 8, 32), {20, 220, 20}, "square at its start");
    // Picture 5 is half a second into a one-second move from 8 to 88, so the square is at 8 + 80 *
    // 0.5 = 48.
    expect_near_colour(pixel_at(pictures.pictures[5], 96, 48, 32), {20, 220, 20}, "square half way");
    expect_near_colour(pixel_at(pictures.pictures[5], 96, 8, 32), {200, 30, 30}, "behind the square");
    expect_near_colour(pixel_at(pictures.pictures[10], 96, 48, 4), {30, 30, 200}, "second scene's fill");
    expect_near_colour(pixel_at(pictures.pictures[19], 96, 90, 60), {30, 30, 200}, "second scene's end");
    // Counts pixels whose green is above 180 in a window around the title's centre. The blue
    // behind has a green of 30, so only the white letters can count. A count is used because the
    // exact letter shapes are not under test.
    i32 bright = 0;
    for (i32 y = 22; y < 42; y++)
        for (i32 x = 24; x < 72; x++) bright += pixel_at(pictures.pictures[12], 96, x, y)[1] > 180;
    EXPECT_GT(bright, 40) << "the title's white";

    decoded sound_samples = decode_all(path, AVMEDIA_TYPE_AUDIO);
    EXPECT_NEAR(double(sound_samples.samples.size()) / 22050.0, 2.0, 0.1);
    // Samples 2205 to 19845 are 0.1 to 0.9 seconds at 22050 a second, inside the first scene and
    // clear of the start.
    EXPECT_GT(rms(sound_samples.samples, 2205, 19845), 0.05);
}

TEST(MediaFiles, music_decodes_to_its_score_for_its_length)
{
    temporary_folder folder;
    std::string problem;
    // A second of tone then a second of rest, four times: the writer must keep
    // the score's timing, not only make noise.
    const std::string path = folder / "loop.mp3";
    // The notes alone would last 4 * 2 = 8 seconds at one beat a second; the length statement cuts
    // them to 6.
    ASSERT_TRUE(kit_write_music_text("tempo 60\nvoice a sine volume 0.8 attack 0.01 release 0.02\n"
                                     "notes a times 4 A4 r\nlength 6\nbitrate 64\n",
        folder.root.string(), path, &problem))
        << problem;
    opened_file file(path);
    ASSERT_NE(file.format, nullptr);
    EXPECT_STREQ(file.format->iformat->name, "mp3");
    ASSERT_EQ(file.format->nb_streams, 1u);
    EXPECT_EQ(file.format->streams[0]->codecpar->codec_id, AV_CODEC_ID_MP3);

    decoded music = decode_all(path, AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(music.rate, 22050);
    EXPECT_NEAR(double(music.samples.size()) / music.rate, 6.0, 0.06);
    for (i32 second = 0; second < 6; second++) {
        // Leaves out a tenth of a second at each end, so that the attack, the release and the
        // encoder's smearing at each change do not count. Second 1 is measured from sample 24255
        // to 41895.
        double level = rms(music.samples, std::size_t(second * music.rate + 2205), std::size_t((second + 1) * music.rate - 2205));
        // Even seconds hold the tone and odd ones the rest. The gap between the two limits makes a
        // score shifted by a second fail both ways.
        if (second % 2 == 0) EXPECT_GT(level, 0.3) << "second " << second;
        else EXPECT_LT(level, 0.02) << "second " << second;
    }
    // Without a length the score's own: 4 beats of 0.5 s.
    ASSERT_TRUE(kit_write_music_text("tempo 120\nvoice n noise\nnotes n C2 C8 r:2\n", "", path, &problem)) << problem;
    music = decode_all(path, AVMEDIA_TYPE_AUDIO);
    // The closing two-beat rest is silent but still counts: 1 + 1 + 2 beats at 120 a minute make 2
    // seconds.
    EXPECT_NEAR(double(music.samples.size()) / music.rate, 2.0, 0.06);
    EXPECT_GT(rms(music.samples, 0, 22050), 0.05);
}

TEST(MediaFiles, score_notes_sound_at_their_pitch_and_time)
{
    // C0 and B8 are the lowest and highest notes accepted; their neighbours Cb0 and C9 are refused
    // in the next test. G#4 and Ab4 are one pitch under two names, and E#4 sounds as F4.
    struct pitch_case {
        const char *note;
        double hertz;
    } cases[] = {{"A4", 440}, {"A3", 220}, {"C4", 261.63}, {"G#4", 415.30}, {"Ab4", 415.30}, {"C0", 16.35},
        {"B8", 7902.13}, {"E#4", 349.23}};
    for (const pitch_case &c : cases) {
        kit_score score;
        std::string problem;
        // The sharp in a note such as G#4 must not be taken for the comment sign that also appears
        // in this text. Attack and release are 0 so that the note has a sharp start and end.
        ASSERT_TRUE(kit_parse_score_text(std::string("tempo 60 # one beat a second\nvoice v sine attack 0 release 0 "
                                                     "sustain 1\nnotes v ") + c.note + ":2 # held\n",
            &score, &problem))
            << c.note << ": " << problem;
        EXPECT_DOUBLE_EQ(kit_score_seconds(score), 2.0);
        // Three seconds are rendered for a two-second note, so the last second can show whether it
        // stops.
        std::vector<float> samples = kit_render_score(score, 44100, 44100 * 3);
        i32 crossings = 0;
        for (std::size_t at = 1; at < 88200; at++) crossings += (samples[at - 1] < 0) != (samples[at] < 0);
        // A sine changes sign twice a cycle, so two seconds hold four changes for each hertz:
        // about 1760 for A4, and 1760 / 4 is 440.
        EXPECT_NEAR(crossings / 4.0, c.hertz, 1.0) << c.note;
        // Exact zero can be asked for because these samples come straight from the renderer and
        // have not been through a lossy codec.
        EXPECT_EQ(rms(samples, 88200, samples.size()), 0.0) << c.note << " sounds after its end";
    }
    // Repeats and voices of different lengths: the longest counts.
    kit_score score;
    std::string problem;
    ASSERT_TRUE(kit_parse_score_text("tempo 120\nvoice a square\nvoice b noise\nnotes a times 3 C4 r:0.5\n"
                                     "notes b C4:1\n",
        &score, &problem))
        << problem;
    // Voice a plays 3 * (1 + 0.5) = 4.5 beats, which is 2.25 seconds at 120 a minute; voice b ends
    // after half a second.
    EXPECT_DOUBLE_EQ(kit_score_seconds(score), 2.25);
}

TEST(MediaFiles, bad_sources_are_refused_with_their_line)
{
    temporary_folder folder;
    const std::string head = "size 32 32\nrate 5\nlength 1\n";
    // The flag picks the music or the movie writer. The problem is only the start of the expected
    // message, and an empty one marks a source that must be accepted.
    struct bad_case {
        bool music;
        std::string text;
        std::string problem;
    } cases[] = {
        {false, head + "voice a sine\nnotes b C4\n", "line 5: unknown voice 'b'"},
        {false, head + "voice a organ\n", "line 4: 'organ' is not a wave"},
        {true, "voice a sine\nnotes a C4 C9\n", "line 2: the note 'C9' is out of range"},
        {true, "voice a sine\nnotes a Cb0\n", "line 2: the note 'Cb0' is out of range"},
        {true, "voice a sine\nnotes a H4\n", "line 2: 'H4' is not a note"},
        {true, "voice a sine\nnotes a C4:0\n", "line 2: the note 'C4:0' needs a length"},
        {true, "tempo 1000\n", "line 1: tempo takes 20 to 400"},
        {true, "voice a sine volume 2\n", "line 1: volume takes 0 to 1"},
        {true, "\n\nlength 5\n", ""},  // silence is a valid score
        {true, "# nothing\n", "the music has no notes and no length"},
        {false, head + "scene 0 1\npicture \"missing.ppm\"\n", "line 5: couldn't read the picture"},
        {false, "rate 5\nsize 0 32\n", "line 2: the size is 1 to 2048"},
        {false, "size 2050 32\n", "line 1: the size is 1 to 2048"},
        {false, "size 32 4096\n", "line 1: the size is 1 to 2048"},
        {false, "size 33 32\n", "line 1: the size must be even"},
        {false, "rate 5\nlength 1\n", "a movie needs its size"},
        {false, "size 32 32\nrate 0\n", "line 2: the rate is 1 to 60"},
        {false, head + "fill 1 2 3\n", "line 4: unknown statement 'fill'"},
        {false, head + "scene 0 1\nfill 1 2 300\n", "line 5: expected: fill"},
        {false, head + "scene 0 1\nshape star 4 4 colour 1 2 3 from 0 0\n", "line 5: expected: shape"},
        {false, head + "cue 0 1 \"x\"\n", "line 4: a cue needs a text track"},
        {false, head + "text english\n", "line 4: expected: text <language>"},
        {false, head + "text eng\ncue 0 0.6 \"a\"\ncue 0.5 0.9 \"b\"\n", "line 6: cues go in order"},
        {false, head + "text eng\ncue 0 2 \"a\"\n", "line 4: a cue of 'eng' ends after the movie"},
        {false, head + "text eng\n", "line 4: the text track 'eng' has no cues"},
        {false, head + "text eng\ncue 0 1 \"a\"\n\ntext xyz\ncue 0 1 \"b\"\n", "line 7: a QuickTime movie cannot name"},
    };
    for (const bad_case &c : cases) {
        std::string problem;
        const std::string path = folder / (c.music ? "bad.mp3" : "bad.mov");
        bool ok = c.music ? kit_write_music_text(c.text, folder.root.string(), path, &problem)
                          : kit_write_movie_text(c.text, folder.root.string(), path, &problem);
        if (c.problem.empty()) {
            EXPECT_TRUE(ok) << c.text << problem;
            // The music cases share one path, so a file left by an accepted source would make the
            // next refusal look as if it had written one.
            fs::remove(path);
            continue;
        }
        EXPECT_FALSE(ok) << c.text;
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // test for a prefix.
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.text << "\ngave: " << problem;
        // A refused source must leave no output file behind, even when the fault lies on its last
        // line.
        EXPECT_FALSE(fs::exists(path)) << c.text;
    }
}

TEST(MediaFiles, pictures_come_from_netpbm_files_beside_the_source)
{
    temporary_folder folder;
    fs::create_directories(folder.root / "art");
    {
        // The inner block closes the stream at its end, so the picture is fully on disk before the
        // movie writer reads it.
        std::ofstream ppm(folder / "art/two.ppm");
        ppm << "P3\n# yellow over cyan\n16 16\n255\n";
        for (i32 row = 0; row < 16; row++)
            for (i32 x = 0; x < 16; x++) ppm << (row < 8 ? "250 250 0 " : "0 250 250 ");
    }
    std::string problem;
    const std::string path = folder / "picture.mov";
    // The picture's path is relative to the folder passed in. It is drawn twice: placed, its
    // corner is at (8, 8) and the colours meet at y 16; with no place given it is centred, from
    // (64 - 16) / 2 = 24, and they meet at y 32.
    ASSERT_TRUE(kit_write_movie_text("size 64 64\nrate 2\nlength 1\nquality 2\nscene 0 1\nfill 0 0 0\n"
                                     "picture \"art/two.ppm\" at 8 8\npicture \"art/two.ppm\"\n",
        folder.root.string(), path, &problem))
        << problem;
    decoded pictures = decode_all(path, AVMEDIA_TYPE_VIDEO);
    // Two pictures a second for one second.
    ASSERT_EQ(pictures.pictures.size(), 2u);
    // Probes stay clear of the edges, where shared chroma blurs the colours.
    expect_near_colour(pixel_at(pictures.pictures[0], 64, 16, 11), {250, 250, 0}, "placed, top half");
    expect_near_colour(pixel_at(pictures.pictures[0], 64, 16, 21), {0, 250, 250}, "placed, bottom half");
    expect_near_colour(pixel_at(pictures.pictures[0], 64, 32, 27), {250, 250, 0}, "centred, top half");
    expect_near_colour(pixel_at(pictures.pictures[0], 64, 32, 37), {0, 250, 250}, "centred, bottom half");
    expect_near_colour(pixel_at(pictures.pictures[0], 64, 4, 60), {0, 0, 0}, "outside");
}

TEST(MediaFiles, the_manifest_writes_file_outputs_and_cites_its_lines)
{
    temporary_folder folder;
    fs::create_directories(folder.root / "src");
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // anything reads it.
    std::ofstream(folder / "src/tune.music") << "voice a triangle\nnotes a C4 D4\n";
    std::ofstream(folder / "src/bad.music") << "voice a triangle\nnotes a C4 Q4\n";
    kit_manifest manifest;
    std::string error;
    ASSERT_TRUE(kit_parse_manifest("# music\noutput file \"music/tune.mp3\" music \"src/tune.music\"\n", "demo.kit",
        folder.root.string(), &manifest, &error))
        << error;
    ASSERT_EQ(manifest.outputs.size(), 1u);
    // Writing tags leaves file outputs alone; the file writer makes them.
    ASSERT_TRUE(kit_build(manifest, folder / "out", &error)) << error;
    EXPECT_FALSE(fs::exists(folder.root / "out/music/tune.mp3"));
    ASSERT_TRUE(kit_write_file_outputs(manifest, folder / "out", &error)) << error;
    decoded tune = decode_all(folder / "out/music/tune.mp3", AVMEDIA_TYPE_AUDIO);
    // The tune sets no tempo, so two one-beat notes lasting one second hold the default to 120
    // beats a minute.
    EXPECT_NEAR(double(tune.samples.size()) / 22050, 1.0, 0.06);

    // when_parsed says who must refuse: the manifest parser, or the file writer after a successful
    // parse. An unknown kind of file or an unreadable source is found only on writing.
    struct bad_case {
        std::string text;
        std::string error;
        bool when_parsed;
    } cases[] = {
        {"output file \"a.mp3\" music \"src/bad.music\"\n", "demo.kit:1: 'bad.music': line 2: 'Q4' is not a note", false},
        {"\noutput file \"a.mp3\" film \"src/tune.music\"\n", "demo.kit:2: 'film' is not a kind of file", false},
        {"output file \"a.mp3\" music \"src/none.music\"\n", "demo.kit:1: couldn't read", false},
        {"output file \"a.mp3\" music\n", "demo.kit:1: expected: output file", true},
        {"output file \"a.mp3\" music \"src/tune.music\"\ntag 'unit' \"a\" version 1 text \"x\"\n",
            "demo.kit:2: a file output takes no tags", true},
    };
    for (const bad_case &c : cases) {
        // The string is shared by all the cases, so an earlier message must not pass for this
        // one's.
        error.clear();
        // The same manifest is parsed into again, so parsing must replace the outputs it held; a
        // bad one left from an earlier case could be refused in place of the new one.
        bool parsed = kit_parse_manifest(c.text, "demo.kit", folder.root.string(), &manifest, &error);
        EXPECT_EQ(parsed, !c.when_parsed) << c.text << error;
        if (parsed) {
            EXPECT_FALSE(kit_write_file_outputs(manifest, folder / "out", &error)) << c.text;
        }
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\ngave: " << error;
    }
}
