// Movie and music files opened through our own I/O and the decoder's
// whitelists, their frame set up, and up to 30 pictures decoded with their
// sound and the text of a track. Inputs either are the file themselves or
// edit one of a few valid files the kit writes at start: byte 0 picks (and
// its top bit asks for sound only), bytes 1-3 cut the file to a length, then
// each 4 bytes set one byte at a 24-bit offset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/media_files.h"
#include "platform/text_conversion.h"
#include "sound/movie_decoder.h"
#include "sound/movies.h"

namespace {

// Start-up has the kit write one movie and one music file and keeps their bytes here, in that
// order. Each input becomes a file in memory, either its own bytes or an edited seed, and play
// hands it to the decoder through read_memory and seek_memory. play then decodes packet by packet,
// emptying pictures, sound and text cues after each, and traps when a size, time or text breaks
// its bounds.
std::vector<std::vector<u8>> seeds;

// The kit writes to disk, so the seed goes through a temporary folder that is removed once its
// bytes are read. A source the kit refuses traps at start, before any input is tried.
void add_seed(bool movie, const char *source)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kest-fuzz-movie-seeds";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / (movie ? "seed.mov" : "seed.mp3")).string();
    std::string problem;
    const bool written = movie ? kit_write_movie_text(source, folder.string(), path, &problem)
                               : kit_write_music_text(source, folder.string(), path, &problem);
    if (!written) {
        std::fprintf(stderr, "movie_open: %s\n", problem.c_str());
        __builtin_trap();
    }
    std::ifstream in(path, std::ios::binary);
    seeds.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
}

void set_up()
{
    add_seed(true, "size 48 32\nrate 10\nlength 1\nscene 0 1\n  fill 200 40 40\n"
                   "voice v sine\nnotes v A4:2\ntext fra\ncue 0 1 \"{\\i1}Salut\\Nvous\"\n");
    add_seed(false, "voice v square\nnotes v A4 C5\nlength 0.5\n");
}

// Borrows the bytes, which must outlive the decoder. The position stays between 0 and the file's
// size, both included.
struct memory_file {
    const std::vector<u8> *bytes;
    i64 position;
};

// Gives what is left when less than asked: at position 90 of 100, a request for 32 returns 10 and
// the next returns 0, which also stands for the end.
i32 read_memory(void *datum, u8 *buffer, i32 size)
{
    memory_file *f = static_cast<memory_file *>(datum);
    const i64 left = i64(f->bytes->size()) - f->position;
    const i32 n = left < size ? i32(left) : size;
    if (n <= 0) return 0;
    std::memcpy(buffer, f->bytes->data() + f->position, std::size_t(n));
    f->position += n;
    return n;
}

// A target outside the file returns -1 and leaves the position alone, while the very end is
// allowed. With 100 bytes, an offset of -10 from the end gives 90.
i64 seek_memory(void *datum, i64 offset, i32 whence)
{
    memory_file *f = static_cast<memory_file *>(datum);
    const i64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : i64(f->bytes->size());
    if (base + offset < 0 || base + offset > i64(f->bytes->size())) return -1;
    return f->position = base + offset;
}

void play(const std::vector<u8> &bytes, bool sound_only)
{
    memory_file file = {&bytes, 0};
    const movie_source source = {&file, read_memory, seek_memory, i64(bytes.size())};
    movie_decoder *decoder = open_movie_decoder(&source, sound_only);
    if (!decoder) return;
    const movie_decoder_info info = get_movie_decoder_info(decoder);
    if (info.has_video) {
        // The sizes come from the file, so they are checked before the frame plan and the pixel
        // loop rely on them.
        if (info.width < 1 || info.height < 1 || info.width > MOVIE_MAXIMUM_SIDE || info.height > MOVIE_MAXIMUM_SIDE)
            __builtin_trap();
        const movie_frame_plan plan = plan_movie_frame(info.width, info.height, 640, 480);
        if (plan.rounded_width < info.width || plan.rounded_height < info.height) __builtin_trap();
    }
    if (info.text_track_count > 0) select_movie_text_track(decoder, info.text_track_count - 1);
    // Two values for each of the 2048 sound frames asked for below.
    std::vector<i16> sound(2048 * 2);
    i32 pictures = 0;
    double last = -1.0;
    // Both limits keep a hostile or very long file from running on: 400 packets at most, and no
    // new packet once 30 pictures are out.
    for (i32 step = 0; step < 400 && pictures < 30; step++) {
        const movie_step_result result = decode_movie_packet(decoder);
        double time;
        // The time is read before the picture is taken, so that it belongs to that picture. Equal
        // times pass; going backwards traps.
        while (peek_movie_frame_time(decoder, &time) && take_movie_frame(decoder)) {
            if (time < last) __builtin_trap();
            last = time;
            const u8 *pixels = get_movie_frame_pixels(decoder);
            // Reading the whole picture shows a short one.
            u32 sum = 0;
            for (std::size_t i = 0; i < std::size_t(info.width) * std::size_t(info.height) * 4; i++) sum += pixels[i];
            (void)sum;
            pictures++;
        }
        while (take_movie_sound(decoder, sound.data(), 2048) > 0) {}
        movie_text_cue cue;
        while (take_movie_text_cue(decoder, &cue)) {
            if (std::strlen(cue.text) >= MOVIE_TEXT_SIZE) __builtin_trap();
            char converted[MOVIE_TEXT_SIZE];
            convert_text_from_utf8(get_text_encoding_name(1), cue.text, converted, i32(sizeof(converted)));
        }
        // Tested only after the queues are emptied, so what the last packet yielded is still
        // checked.
        if (result != movie_step_more) break;
    }
    close_movie_decoder(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 4 || size > (1 << 20)) return 0;
    std::vector<u8> file;
    // With two seeds the choice is modulo 3: 0 is the movie, 1 the music, 2 the input's own bytes
    // after the first four. 0x82 therefore means own bytes, sound only.
    const std::size_t choice = (data[0] & 0x7F) % (seeds.size() + 1);
    if (choice == seeds.size()) {
        file.assign(data + 4, data + size);
    } else {
        file = seeds[choice];
        // Edits come before the cut, so an offset wraps by the seed's full size and lands on the
        // same byte whatever length is asked for.
        for (std::size_t at = 4; at + 4 <= size; at += 4)
            file[(std::size_t(data[at]) << 16 | std::size_t(data[at + 1]) << 8 | data[at + 2]) % file.size()] =
                data[at + 3];
        // A length of 0, or one not below the file's size, leaves the file whole; 00 01 00 cuts it
        // to 256 bytes.
        const std::size_t length = std::size_t(data[1]) << 16 | std::size_t(data[2]) << 8 | data[3];
        if (length > 0 && length < file.size()) file.resize(length);
    }
    play(file, (data[0] & 0x80) != 0);
    return 0;
}
