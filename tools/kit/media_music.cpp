// The "music" file kind: a score written as MP3, and the dispatch of the
// manifest's file outputs to the file kinds.
#include "kit/media_encode.h"
#include "kit/media_files.h"
#include "kit/media_score.h"

#include "kit/data_kinds.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

// Shared by the codec setup, the frame count and the renderer. If the three disagreed, the music
// would play at the wrong pitch and length.
const i32 music_rate = 22050;

struct music_source {
    kit_score score;
    double length = 0;  // 0: the score's
    i32 bitrate = 48;
};

// Score statements go to the score parser and add to music->score line by line; length and bitrate
// are handled here, and a repeated one replaces the earlier value. On failure the music may be
// partly filled, so the caller drops it.
bool parse_music(const std::string &text, music_source *music, std::string *problem)
{
    std::istringstream lines(text);
    std::string line;
    i32 number = 0;
    // The line number is prefixed only while number is non-zero.
    auto fail = [&](const std::string &why) {
        *problem = (number ? "line " + std::to_string(number) + ": " : std::string()) + why;
        return false;
    };
    while (std::getline(lines, line)) {
        number++;
        std::vector<std::string> words;
        std::string why;
        if (!kit_split_media_words(line, &words, &why)) return fail(why);
        if (words.empty()) continue;
        char *end = nullptr;
        if (kit_is_score_statement(words[0])) {
            if (!kit_parse_score_statement(words, &music->score, &why)) return fail(why);
        } else if (words[0] == "length") {
            double value = words.size() == 2 ? std::strtod(words[1].c_str(), &end) : 0;
            // The size test comes first because end is still null when there is no value to parse.
            // The negated range also turns away NaN, which fails every comparison.
            if (words.size() != 2 || *end || !(value > 0 && value <= 600))
                return fail("the length is more than 0 and at most 600 seconds");
            music->length = value;
        } else if (words[0] == "bitrate") {
            // 160 kbit/s is the highest Layer III bitrate at a 22050 Hz sample rate, so a higher
            // limit would need a higher music_rate too.
            long value = words.size() == 2 ? std::strtol(words[1].c_str(), &end, 10) : 0;
            if (words.size() != 2 || *end || value < 32 || value > 160)
                return fail("the bitrate is 32 to 160 kbit/s");
            music->bitrate = i32(value);
        } else {
            return fail("unknown statement '" + words[0] + "'");
        }
    }
    // The checks below concern the whole score, so their problems cite no line.
    number = 0;
    // Zero can only mean "not given", since the statement refuses it. A given length wins over the
    // score's: a longer one ends in silence, a shorter one cuts the notes.
    if (music->length == 0) music->length = kit_score_seconds(music->score);
    if (music->length <= 0) return fail("the music has no notes and no length");
    if (music->length > 600) return fail("the music is longer than 600 seconds");
    return true;
}

// The context must be the music_source that kit_write_music_text hands to kit_media_add_stream;
// the cast can't check it.
void prepare_mp3(AVCodecContext *codec, void *context)
{
    const music_source &music = *static_cast<const music_source *>(context);
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = music_rate;
    av_channel_layout_default(&codec->ch_layout, 2);
    // The statement counts in kbit/s and the codec in bit/s: 48 becomes 48000.
    codec->bit_rate = i64(music.bitrate) * 1000;
    codec->time_base = {1, music_rate};
}

using file_writer = bool (*)(const std::string &text, const std::string &folder, const std::string &path,
    std::string *problem);

struct file_kind {
    const char *keyword;
    file_writer write;
};

// A new file kind needs only a row here, plus its name in the "not a kind of file" message.
const file_kind file_kinds[] = {
    {"movie", kit_write_movie_text},
    {"music", kit_write_music_text},
};

}  // namespace

// Parsing comes before the output is opened, so a faulty score never touches the path. The source
// folder goes unused because a score names no other files.
bool kit_write_music_text(const std::string &text, const std::string &, const std::string &path,
    std::string *problem)
{
    music_source music;
    if (!parse_music(text, &music, problem)) return false;
    kit_media_file file;
    if (!kit_media_open(&file, "mp3", path, problem)) return false;
    i32 index = kit_media_add_stream(&file, "libmp3lame", prepare_mp3, &music, problem);
    // Seconds become whole samples: 1.5 s gives 33075 frames.
    const i64 frames = std::llround(music.length * music_rate);
    // A negative index short-circuits, so nothing is rendered or encoded for a stream that wasn't
    // added.
    if (index < 0 || !kit_media_encode_sound(&file, index, kit_render_score(music.score, music_rate, frames), problem)) {
        kit_media_close(&file);
        return false;
    }
    return kit_media_finish(&file, problem);
}

// Stops at the first failing output; files written before it stay in place.
bool kit_write_file_outputs(const kit_manifest &manifest, const std::string &output_folder, std::string *error)
{
    namespace fs = std::filesystem;
    for (const kit_output &output : manifest.outputs) {
        if (output.kind != kit_output_file) continue;
        // Problems point at the manifest line, and the writer's own "line <n>" then points into
        // the source file.
        const std::string cite = manifest.source_name + ":" + std::to_string(output.line) + ": ";
        const file_kind *kind = nullptr;
        for (const file_kind &candidate : file_kinds)
            if (output.file_writer == candidate.keyword) kind = &candidate;
        if (!kind) {
            *error = cite + "'" + output.file_writer + "' is not a kind of file (movie or music)";
            return false;
        }
        std::vector<u8> bytes;
        if (!kit_read_whole_file(output.file_source, &bytes)) {
            *error = cite + "couldn't read '" + output.file_source + "'";
            return false;
        }
        fs::path path = fs::path(output.path);
        // Only relative paths land in the output folder; absolute ones are used as they are.
        if (!path.is_absolute()) path = fs::path(output_folder) / path;
        // A failure to create the folders isn't reported here; the writer's result decides.
        std::error_code ignored;
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
        std::string problem;
        if (!kind->write(std::string(bytes.begin(), bytes.end()), fs::path(output.file_source).parent_path().string(),
                path.string(), &problem)) {
            *error = cite + "'" + fs::path(output.file_source).filename().string() + "': " + problem;
            return false;
        }
    }
    return true;
}
