/*
 * Collects encoded packets in memory for one output file and writes them out together at the end.
 * A caller opens the file record, adds streams, feeds them frames and then finishes; nothing
 * reaches the disk before kit_media_finish. Packets wait in their stream with times in the codec's
 * time base, and the finish merges the streams by time. The kit_media_file owns the codecs,
 * packets and muxer context, so a caller that gives up early must call kit_media_close, while
 * kit_media_finish closes by itself.
 */
#include "kit/media_encode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <filesystem>

std::string kit_media_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

bool kit_media_open(kit_media_file *file, const char *format_name, const std::string &path, std::string *problem)
{
    file->path = path;
    // The encoders' own statistics would drown the kit's messages.
    av_log_set_level(AV_LOG_ERROR);
    // The path goes in as a name here; the file itself is created by avio_open in
    // kit_media_finish.
    int code = avformat_alloc_output_context2(&file->format, nullptr, format_name, path.c_str());
    if (code < 0 || !file->format) {
        *problem = std::string("no ") + format_name + " writer: " + kit_media_error_text(code);
        return false;
    }
    return true;
}

i32 kit_media_add_stream(kit_media_file *file, const char *encoder_name, void (*prepare)(AVCodecContext *, void *),
    void *context, std::string *problem)
{
    const AVCodec *encoder = avcodec_find_encoder_by_name(encoder_name);
    if (!encoder) {
        *problem = std::string("this FFmpeg has no ") + encoder_name + " encoder";
        return -1;
    }
    kit_media_stream stream;
    stream.codec = avcodec_alloc_context3(encoder);
    if (!stream.codec) {
        *problem = "out of memory";
        return -1;
    }
    // Encoder settings count from avcodec_open2 on, so prepare runs before it. The global header
    // flag must also be set by then: containers that ask for it keep the codec's headers in the
    // file header instead of in the packets.
    prepare(stream.codec, context);
    if (file->format->oformat->flags & AVFMT_GLOBALHEADER) stream.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int code = avcodec_open2(stream.codec, encoder, nullptr);
    if (code >= 0) {
        stream.stream = avformat_new_stream(file->format, nullptr);
        if (!stream.stream) code = AVERROR(ENOMEM);
    }
    if (code >= 0) code = avcodec_parameters_from_context(stream.stream->codecpar, stream.codec);
    if (code < 0) {
        *problem = std::string("the ") + encoder_name + " encoder refused its settings: " + kit_media_error_text(code);
        avcodec_free_context(&stream.codec);
        return -1;
    }
    // This is a request: the muxer may pick another time base when the header is written, which is
    // why kit_media_finish rescales each packet just before writing it.
    stream.stream->time_base = stream.codec->time_base;
    file->streams.push_back(stream);
    return i32(file->streams.size() - 1);
}

// One frame may give no packet or several, so the loop receives until the encoder has nothing
// more. Each kept packet belongs to the stream and is freed in kit_media_close.
bool kit_media_encode(kit_media_file *file, i32 index, AVFrame *frame, std::string *problem)
{
    kit_media_stream &stream = file->streams[std::size_t(index)];
    int code = avcodec_send_frame(stream.codec, frame);
    while (code >= 0) {
        AVPacket *packet = av_packet_alloc();
        if (!packet) return false;
        code = avcodec_receive_packet(stream.codec, packet);
        if (code < 0) {
            av_packet_free(&packet);
            break;
        }
        packet->stream_index = index;
        // A picture lasts one tick of its rate; without it the muxer gives the
        // last one no time and readers drop it.
        if (packet->duration <= 0 && stream.codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
        stream.packets.push_back(packet);
    }
    // EAGAIN means the encoder wants another frame and EOF that it is fully drained; both are the
    // normal way out of the loop.
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    *problem = std::string("encoding failed: ") + kit_media_error_text(code);
    return false;
}

// Cuts the samples into encoder frames and drains at the end, so it is called once per stream.
// With a frame size of 1024, 2500 samples make frames at 0, 1024 and 2048, the last holding 452
// samples.
bool kit_media_encode_sound(kit_media_file *file, i32 index, const std::vector<float> &samples, std::string *problem)
{
    AVCodecContext *codec = file->streams[std::size_t(index)].codec;
    const i32 channels = codec->ch_layout.nb_channels;
    const i32 size = codec->frame_size > 0 ? codec->frame_size : 1024;
    const bool small_last = codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    AVFrame *frame = av_frame_alloc();
    bool ok = frame != nullptr;
    for (std::size_t at = 0; ok && at < samples.size(); at += std::size_t(size)) {
        i32 count = i32(std::min<std::size_t>(std::size_t(size), samples.size() - at));
        av_frame_unref(frame);
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        // An encoder that cannot take a short last frame gets a full one, with silence after the
        // real samples.
        frame->nb_samples = small_last ? count : size;
        av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
        if (av_frame_get_buffer(frame, 0) < 0) {
            *problem = "out of memory";
            ok = false;
            break;
        }
        for (i32 channel = 0; channel < channels; channel++) {
            // One plane of floats per channel: the codec must have been prepared with a planar
            // float format.
            float *out = reinterpret_cast<float *>(frame->extended_data[channel]);
            for (i32 i = 0; i < frame->nb_samples; i++) out[i] = i < count ? samples[at + std::size_t(i)] : 0.0f;
        }
        // The time is a sample index, so the codec's time base must be one over its sample rate.
        frame->pts = i64(at);
        ok = kit_media_encode(file, index, frame, problem);
    }
    av_frame_free(&frame);
    return ok && kit_media_encode(file, index, nullptr, problem);
}

static double packet_seconds(const kit_media_stream &stream, const AVPacket *packet)
{
    i64 time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    return double(time) * av_q2d(stream.codec->time_base);
}

bool kit_media_finish(kit_media_file *file, std::string *problem)
{
    bool ok = true;
    int code = 0;
    if (!(file->format->oformat->flags & AVFMT_NOFILE)) {
        code = avio_open(&file->format->pb, file->path.c_str(), AVIO_FLAG_WRITE);
        if (code < 0) {
            *problem = "couldn't create '" + file->path + "': " + kit_media_error_text(code);
            ok = false;
        }
    }
    if (ok && (code = avformat_write_header(file->format, nullptr)) < 0) {
        *problem = "couldn't start '" + file->path + "': " + kit_media_error_text(code);
        ok = false;
    }
    std::vector<std::size_t> next(file->streams.size(), 0);
    while (ok) {
        i32 earliest = -1;
        double earliest_time = 0;
        for (std::size_t at = 0; at < file->streams.size(); at++) {
            const kit_media_stream &stream = file->streams[at];
            if (next[at] >= stream.packets.size()) continue;
            double time = packet_seconds(stream, stream.packets[next[at]]);
            // On equal times the stream added first wins, because the comparison is strict.
            if (earliest < 0 || time < earliest_time) {
                earliest = i32(at);
                earliest_time = time;
            }
        }
        if (earliest < 0) break;
        kit_media_stream &stream = file->streams[std::size_t(earliest)];
        AVPacket *packet = stream.packets[next[std::size_t(earliest)]++];
        av_packet_rescale_ts(packet, stream.codec->time_base, stream.stream->time_base);
        // The muxer takes over the packet's data and leaves the AVPacket blank; the blank packet
        // stays in the list for kit_media_close to free.
        if ((code = av_interleaved_write_frame(file->format, packet)) < 0) {
            *problem = "couldn't write '" + file->path + "': " + kit_media_error_text(code);
            ok = false;
        }
    }
    if (ok && (code = av_write_trailer(file->format)) < 0) {
        *problem = "couldn't finish '" + file->path + "': " + kit_media_error_text(code);
        ok = false;
    }
    kit_media_close(file);
    // Never leave half a movie where the game would find it.
    std::error_code ignored;
    if (!ok) std::filesystem::remove(file->path, ignored);
    return ok;
}

// Empties the list and clears the format pointer, so a second call finds nothing to free.
void kit_media_close(kit_media_file *file)
{
    for (kit_media_stream &stream : file->streams) {
        for (AVPacket *&packet : stream.packets) av_packet_free(&packet);
        avcodec_free_context(&stream.codec);
    }
    file->streams.clear();
    if (file->format) {
        if (file->format->pb) avio_closep(&file->format->pb);
        avformat_free_context(file->format);
        file->format = nullptr;
    }
}
