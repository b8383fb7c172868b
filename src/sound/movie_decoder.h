// Movie and music files decoded into what the player shows and hears:
// pictures as 32-bit pixels (a pad byte, then red, green, blue), sound as
// 22050 Hz 16-bit stereo, and the cues of one text track. The files are
// untrusted: only the container and codec families the game ships are let
// in, and every size, rate and time from the file is checked before use.
// Nothing else in the game includes the decoding library.
#pragma once

#include "platform/basic_types.h"

struct file_specification;
struct movie_decoder;

constexpr i32 MOVIE_MAXIMUM_SIDE = 2048;
constexpr i32 MOVIE_SOUND_RATE = 22050;
constexpr i32 MOVIE_TEXT_SIZE = 256;  // at most 255 bytes and a 0

// Where the bytes come from: read returns the bytes read (0 at the end, -1
// on failure); seek takes SEEK_SET, SEEK_CUR or SEEK_END and returns the new
// position or -1.
struct movie_source {
    void *datum;
    i32 (*read)(void *datum, u8 *buffer, i32 size);
    i64 (*seek)(void *datum, i64 offset, i32 whence);
    i64 size;
};

struct movie_decoder_info {
    i32 width, height;  // 0 without pictures
    bool has_video;
    bool has_sound;
    i32 text_track_count;
};

// Whether FFmpeg's libraries are there: the first call loads them, and a
// failure is logged once (every open then gives null).
bool media_libraries_available();

// Null when the bytes are no movie or music the game plays. Sound only
// skips the pictures. The source must outlive the decoder.
movie_decoder *open_movie_decoder(const movie_source *source, bool sound_only);
// Through the game's file layer; the named file is opened and kept open here.
movie_decoder *open_movie_decoder_file(file_specification *file, bool sound_only);
void close_movie_decoder(movie_decoder *decoder);
movie_decoder_info get_movie_decoder_info(const movie_decoder *decoder);

// The three-letter language of a text track ("" when none is given).
const char *get_movie_text_language(const movie_decoder *decoder, i32 track);
// -1 shows no text.
void select_movie_text_track(movie_decoder *decoder, i32 track);

enum movie_step_result : i32 {
    movie_step_more = 0,   // a packet was read
    movie_step_end = 1,    // nothing is left to read
    movie_step_failed = 2, // a read or decode error: the movie ends here
};
// Reads one packet and decodes what it carries into the queues below.
movie_step_result decode_movie_packet(movie_decoder *decoder);

// Decoded pictures waiting, oldest first.
i32 movie_frames_queued(const movie_decoder *decoder);
// The time of the oldest queued picture; false when none waits.
bool peek_movie_frame_time(const movie_decoder *decoder, double *seconds);
// Takes the oldest picture into the decoder's current frame (width × height
// pixels of 4 bytes, rows packed); false when none waits.
bool take_movie_frame(movie_decoder *decoder);
const u8 *get_movie_frame_pixels(const movie_decoder *decoder);
// The time of the newest picture decoded (queued or taken), -1 before any.
double get_movie_picture_time(const movie_decoder *decoder);
// The latest time the pictures or the sound reached.
double get_movie_decoded_time(const movie_decoder *decoder);

// Stereo frames of decoded sound waiting, and taking them (values left, right).
i32 movie_sound_frames_queued(const movie_decoder *decoder);
i32 take_movie_sound(movie_decoder *decoder, i16 *out, i32 frames);

struct movie_text_cue {
    double start, end;  // seconds
    char text[MOVIE_TEXT_SIZE];  // UTF-8, '\n' between lines, markup dropped
};
// Takes the oldest decoded cue of the selected track; false when none waits.
bool take_movie_text_cue(movie_decoder *decoder, movie_text_cue *cue);

// Back to the first packet with every queue empty; false when the file
// cannot seek, and the movie ends.
bool rewind_movie_decoder(movie_decoder *decoder);

// The subtitle decoder's line as the cue keeps it: "{...}" blocks dropped,
// "\N" and "\n" become a line break, at most 255 bytes.
void clean_movie_text(const char *text, char *out, i32 out_size);
