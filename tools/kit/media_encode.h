// What the movie and music writers share: one output file, its streams, and
// packets gathered per stream and written in time order at the end.
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVPacket;

struct kit_media_stream {
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    std::vector<AVPacket *> packets;  // times in the codec's time base
};

struct kit_media_file {
    AVFormatContext *format = nullptr;
    std::vector<kit_media_stream> streams;
    std::string path;
};

bool kit_media_open(kit_media_file *file, const char *format_name, const std::string &path, std::string *problem);
// A new encoder: the caller sets the codec's fields in prepare, before it opens.
// Returns the stream's index, or -1.
i32 kit_media_add_stream(kit_media_file *file, const char *encoder_name, void (*prepare)(AVCodecContext *, void *),
    void *context, std::string *problem);
// Sends a frame (nullptr drains) and keeps every packet the encoder gives.
bool kit_media_encode(kit_media_file *file, i32 index, struct AVFrame *frame, std::string *problem);
// Sound: mono samples, given to every channel, in frames of the encoder's size.
bool kit_media_encode_sound(kit_media_file *file, i32 index, const std::vector<float> &samples, std::string *problem);
// Header, packets in time order, trailer. Frees everything either way.
bool kit_media_finish(kit_media_file *file, std::string *problem);
void kit_media_close(kit_media_file *file);

std::string kit_media_error_text(int code);
