/*
 * Turns a movie or music file into queues of timed pictures, stereo 16-bit sound and text cues
 * through FFmpeg. Opening picks the streams and sets up their codecs; each decode_movie_packet
 * then reads one packet, passes it to its codec and queues what comes out. The caller takes from
 * the front of the queues, which drop their oldest entries when full, so decoding and taking have
 * to alternate. Bytes arrive through the caller's read and seek functions, or through the file
 * layer. Rewinding empties the queues and codecs but keeps the streams and the chosen text track.
 */
#include "sound/movie_decoder.h"

#include "foundation/errors.h"
#include "foundation/files.h"
#include "platform/media_libraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

// FFmpeg is loaded on the first open (platform/media_libraries): every call
// goes through the address resolved there, typed by FFmpeg's own declaration.
#define FF(name) (reinterpret_cast<decltype(&::name)>(media_function_address(media_##name)))

static const char SOURCE[] = "movie_decoder";

namespace {

// The containers of the game's movies and music, and no other.
const char FORMAT_WHITELIST[] = "mov,mp4,m4a,3gp,3g2,mj2,mp3";
// The demo's codecs and the classic QuickTime ones.
const char CODEC_WHITELIST[] =
    "mpeg4,aac,mov_text,mp3,mp3float,cinepak,svq1,svq3,rpza,smc,qtrle,mjpeg,h264,adpcm_ima_qt,pcm_s16be,pcm_s16le";

constexpr i32 IO_BUFFER_SIZE = 32768;
// A file that asks for more is refused rather than trusted.
constexpr i32 MAXIMUM_CHANNELS = 8;
constexpr i32 MAXIMUM_SOUND_RATE = 384000;
constexpr i32 MAXIMUM_STREAMS = 64;
// Queues are bounded whatever the interleaving: the oldest goes first.
constexpr std::size_t MAXIMUM_QUEUED_FRAMES = 32;
constexpr std::size_t MAXIMUM_QUEUED_PICTURE_BYTES = std::size_t(64) << 20;
// Counted in single samples, not pairs: two channels for eight seconds at the output rate.
constexpr std::size_t MAXIMUM_QUEUED_SOUND = std::size_t(MOVIE_SOUND_RATE) * 2 * 8;
constexpr std::size_t MAXIMUM_QUEUED_CUES = 64;
// A cue without an end stays this long.
constexpr double DEFAULT_CUE_SECONDS = 3.0;

struct queued_frame {
    double time;
    std::vector<u8> pixels;
};

// The file layer is given a position with each read, so the current one is kept here.
// close_movie_decoder frees this and closes the file.
struct file_source {
    file_specification *spec;
    i64 length;
    i64 position;
};

}  // namespace

struct movie_decoder {
    movie_source source = {};
    file_source *file = nullptr;  // when opened through the file layer
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;

    // Stays -1, with a null codec, when the file has no usable video or was opened for sound only.
    i32 video_stream = -1;
    AVCodecContext *video = nullptr;
    SwsContext *scaler = nullptr;
    // What the scaler was built for; a frame that differs in any of these makes convert_picture
    // build another.
    i32 scaler_width = 0, scaler_height = 0, scaler_format = -1;
    // The output size, set at open from the stream's parameters and unchanged after that, even
    // when frames of another size turn up.
    i32 width = 0, height = 0;
    double frame_duration = 1.0 / 15.0;
    // Negative until the first picture; from then on it does not go back except on a rewind.
    double last_video_time = -1.0;
    std::deque<queued_frame> frames;
    // The picture last taken, kept outside the queue so that further decoding can't drop it.
    std::vector<u8> current;

    i32 sound_stream = -1;
    AVCodecContext *sound = nullptr;
    SwrContext *resampler = nullptr;
    i32 resampler_rate = 0, resampler_format = -1;
    AVChannelLayout resampler_layout = {};
    // Left and right alternate, so there are two entries for each sound frame. Entries are added
    // and removed in pairs, or the channels would change places.
    std::deque<i16> samples;
    // Seconds of sound made since the open or rewind, counted from the resampler's output and not
    // from time stamps.
    double sound_time = 0.0;

    // text_streams, text_codecs and each four bytes of languages go together by track number,
    // which is not the stream's number in the file.
    std::vector<i32> text_streams;
    std::vector<AVCodecContext *> text_codecs;
    std::vector<char> languages;  // four bytes a track
    i32 selected_text = -1;
    std::deque<movie_text_cue> cues;
    double last_cue_time = 0.0;
};

namespace {

// FFmpeg's read callback. A source reports its end as 0 bytes, which has to become AVERROR_EOF
// here, as FFmpeg does not take 0 for the end.
i32 read_source(void *opaque, u8 *buffer, int size)
{
    movie_decoder *d = static_cast<movie_decoder *>(opaque);
    if (size <= 0) return 0;
    i32 n = d->source.read(d->source.datum, buffer, size);
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    return n;
}

int64_t seek_source(void *opaque, int64_t offset, int whence)
{
    movie_decoder *d = static_cast<movie_decoder *>(opaque);
    // FFmpeg asks for the total size through this same callback; that must not move the position.
    // A negative size means unknown.
    if (whence & AVSEEK_SIZE) return d->source.size >= 0 ? d->source.size : -1;
    // The force flag is only a hint, and the source's seek expects a plain SEEK_SET, SEEK_CUR or
    // SEEK_END.
    whence &= ~AVSEEK_FORCE;
    if (!d->source.seek) return -1;
    return d->source.seek(d->source.datum, offset, whence);
}

i32 read_file_source(void *datum, u8 *buffer, i32 size)
{
    file_source *f = static_cast<file_source *>(datum);
    if (f->position >= f->length) return 0;
    // The last read is shortened: at 98304 of 100000 bytes, a request for 32768 gives 1696. The
    // position fits 32 bits because open_movie_decoder_file refuses longer files.
    const i64 n = std::min<i64>(size, f->length - f->position);
    if (!file_read_from_position(f->spec, u32(f->position), u32(n), buffer)) return -1;
    f->position += n;
    return i32(n);
}

i64 seek_file_source(void *datum, i64 offset, i32 whence)
{
    file_source *f = static_cast<file_source *>(datum);
    i64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->length : -1;
    if (base < 0) return -1;
    const i64 to = base + offset;
    // Seeking exactly to the end is allowed; the next read then returns 0.
    if (to < 0 || to > f->length) return -1;
    f->position = to;
    return to;
}

// Compares whole names between commas. The length test keeps "mp3" from matching the start of
// "mp3float", or a longer name from matching a shorter entry.
bool codec_allowed(const AVCodec *codec)
{
    if (!codec || !codec->name) return false;
    const std::size_t n = std::strlen(codec->name);
    for (const char *p = CODEC_WHITELIST; *p;) {
        const char *comma = std::strchr(p, ',');
        const std::size_t length = comma ? std::size_t(comma - p) : std::strlen(p);
        if (length == n && std::strncmp(p, codec->name, n) == 0) return true;
        if (!comma) break;
        p = comma + 1;
    }
    return false;
}

// Returns an open codec that the caller owns, or null when the default decoder for the stream is
// not on the list or does not open.
AVCodecContext *open_codec(const AVStream *stream)
{
    const AVCodec *codec = FF(avcodec_find_decoder)(stream->codecpar->codec_id);
    if (!codec_allowed(codec)) return nullptr;
    AVCodecContext *context = FF(avcodec_alloc_context3)(codec);
    if (!context) return nullptr;
    if (FF(avcodec_parameters_to_context)(context, stream->codecpar) < 0) {
        FF(avcodec_free_context)(&context);
        return nullptr;
    }
    // A copy made with av_strdup, because FFmpeg frees this string together with the context.
    context->codec_whitelist = FF(av_strdup)(CODEC_WHITELIST);
    context->pkt_timebase = stream->time_base;
    // One thread: decoding happens on the main thread, a bounded slice a frame.
    context->thread_count = 1;
    if (FF(avcodec_open2)(context, codec, nullptr) < 0) {
        FF(avcodec_free_context)(&context);
        return nullptr;
    }
    return context;
}

// Seconds from a stream's time stamp, or a negative value when there is none
// or the stream's time base makes no sense.
double stream_seconds(const AVStream *stream, i64 pts)
{
    if (pts == AV_NOPTS_VALUE) return -1.0;
    const AVRational base = stream->time_base;
    if (base.num <= 0 || base.den <= 0) return -1.0;
    // A stamp of 1500 in a time base of 1/600 gives 2.5 seconds. Anything past a day (86400
    // seconds) counts as no time at all.
    const double seconds = double(pts) * double(base.num) / double(base.den);
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > 86400.0) return -1.0;
    return seconds;
}

bool picture_size_fits(i32 width, i32 height)
{
    return width >= 1 && height >= 1 && width <= MOVIE_MAXIMUM_SIDE && height <= MOVIE_MAXIMUM_SIDE;
}

// Scales one decoded frame to the output size and queues it. Returns false when the frame can't be
// converted, which receive_pictures passes on as a failed step.
bool convert_picture(movie_decoder *d, const AVFrame *frame, double time)
{
    if (!picture_size_fits(frame->width, frame->height)) return false;
    const AVPixelFormat format = AVPixelFormat(frame->format);
    if (format == AV_PIX_FMT_NONE || !FF(sws_isSupportedInput)(format)) return false;
    // A picture of another size is scaled to the box the frame was set up for.
    if (!d->scaler || d->scaler_width != frame->width || d->scaler_height != frame->height ||
        d->scaler_format != frame->format) {
        // The fields describing the scaler are set even if making it fails; the null pointer is
        // what makes the next frame try again.
        FF(sws_freeContext)(d->scaler);
        d->scaler = FF(sws_getContext)(frame->width, frame->height, format, d->width, d->height, AV_PIX_FMT_0RGB,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
        d->scaler_width = frame->width;
        d->scaler_height = frame->height;
        d->scaler_format = frame->format;
        if (!d->scaler) return false;
    }
    queued_frame picture;
    picture.time = time;
    picture.pixels.resize(std::size_t(d->width) * std::size_t(d->height) * 4);
    // One packed plane of four bytes a pixel: an unused byte, then red, green and blue.
    u8 *planes[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {d->width * 4, 0, 0, 0};
    if (FF(sws_scale)(d->scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) != d->height)
        return false;
    // A 640x480 picture takes 1228800 bytes, so 54 would fit in the budget and the limit is 32; at
    // 1920x1080 it is 8. At least two are kept however large they are. The size can't be zero,
    // since open accepts only sides of 1 or more.
    const std::size_t limit =
        std::clamp<std::size_t>(MAXIMUM_QUEUED_PICTURE_BYTES / picture.pixels.size(), 2, MAXIMUM_QUEUED_FRAMES);
    while (d->frames.size() >= limit) d->frames.pop_front();
    d->frames.push_back(std::move(picture));
    return true;
}

// Empties the codec after each packet, until it asks for more input or is drained. That way the
// next avcodec_send_packet finds room.
bool receive_pictures(movie_decoder *d)
{
    const AVStream *stream = d->format->streams[d->video_stream];
    for (;;) {
        const int result = FF(avcodec_receive_frame)(d->video, d->frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return false;
        double time = stream_seconds(stream, d->frame->best_effort_timestamp);
        // Missing or backward times follow the last picture.
        if (time < 0.0) time = d->last_video_time < 0.0 ? 0.0 : d->last_video_time + d->frame_duration;
        // The queue must stay in time order, as peek_movie_frame_time looks only at its front.
        if (time < d->last_video_time) time = d->last_video_time;
        d->last_video_time = time;
        const bool converted = convert_picture(d, d->frame, time);
        FF(av_frame_unref)(d->frame);
        if (!converted) return false;
    }
}

// Keeps the present resampler while rate, sample format and channel layout stay the same, and
// builds another when a frame differs. On failure the resampler is left null, so a later frame
// tries afresh.
bool set_up_resampler(movie_decoder *d, const AVFrame *frame)
{
    const i32 channels = frame->ch_layout.nb_channels;
    if (channels < 1 || channels > MAXIMUM_CHANNELS) return false;
    if (frame->sample_rate < 1 || frame->sample_rate > MAXIMUM_SOUND_RATE) return false;
    if (frame->format < 0 || frame->format >= AV_SAMPLE_FMT_NB) return false;
    if (d->resampler && d->resampler_rate == frame->sample_rate && d->resampler_format == frame->format &&
        FF(av_channel_layout_compare)(&d->resampler_layout, &frame->ch_layout) == 0)
        return true;
    FF(swr_free)(&d->resampler);
    FF(av_channel_layout_uninit)(&d->resampler_layout);
    AVChannelLayout in_layout = {};
    // A layout that gives only a channel count gets FFmpeg's usual one for that count, so that the
    // mix down to stereo knows which channel is which.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) FF(av_channel_layout_default)(&in_layout, channels);
    else if (FF(av_channel_layout_copy)(&in_layout, &frame->ch_layout) < 0) return false;
    AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
    const int made = FF(swr_alloc_set_opts2)(&d->resampler, &out_layout, AV_SAMPLE_FMT_S16, MOVIE_SOUND_RATE, &in_layout,
                                         AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    const bool ok = made >= 0 && d->resampler && FF(swr_init)(d->resampler) >= 0;
    if (ok) {
        // The frame's own layout is stored, not the default put in its place; otherwise a frame
        // without a named layout would not match the next time and would rebuild the resampler.
        FF(av_channel_layout_copy)(&d->resampler_layout, &frame->ch_layout);
        d->resampler_rate = frame->sample_rate;
        d->resampler_format = frame->format;
    } else {
        FF(swr_free)(&d->resampler);
    }
    FF(av_channel_layout_uninit)(&in_layout);
    return ok;
}

bool resample_sound(movie_decoder *d, const AVFrame *frame)
{
    if (frame->nb_samples <= 0) return true;
    if (!set_up_resampler(d, frame)) return false;
    // An upper bound that includes samples the resampler still holds; swr_convert returns how many
    // it really made. More than a minute from one frame is refused.
    const i64 room = FF(swr_get_out_samples)(d->resampler, frame->nb_samples);
    if (room <= 0 || room > MOVIE_SOUND_RATE * 60) return false;
    std::vector<i16> out(std::size_t(room) * 2);
    u8 *planes[1] = {reinterpret_cast<u8 *>(out.data())};
    const int made = FF(swr_convert)(d->resampler, planes, int(room), const_cast<const u8 **>(frame->extended_data),
                                 frame->nb_samples);
    if (made < 0) return false;
    for (i32 i = 0; i < made * 2; i++) d->samples.push_back(out[std::size_t(i)]);
    // A file that outruns its pictures by minutes is cut rather than kept.
    while (d->samples.size() > MAXIMUM_QUEUED_SOUND) {
        d->samples.pop_front();
        d->samples.pop_front();
    }
    // Counts the samples dropped above as well, so the time keeps following what was decoded
    // rather than what is queued.
    d->sound_time += double(made) / MOVIE_SOUND_RATE;
    return true;
}

bool receive_sound(movie_decoder *d)
{
    for (;;) {
        const int result = FF(avcodec_receive_frame)(d->sound, d->frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return false;
        const bool ok = resample_sound(d, d->frame);
        FF(av_frame_unref)(d->frame);
        if (!ok) return false;
    }
}

// Cues are kept in time order; one that starts before the last starts with it.
void decode_text(movie_decoder *d, AVCodecContext *codec, const AVStream *stream, AVPacket *packet)
{
    AVSubtitle subtitle = {};
    int got = 0;
    if (FF(avcodec_decode_subtitle2)(codec, &subtitle, &got, packet) < 0 || !got) return;
    double start = stream_seconds(stream, packet->pts);
    if (start < 0.0) start = d->last_cue_time;
    start = std::max(start, d->last_cue_time);
    d->last_cue_time = start;
    // The packet's duration is in the same units as its time stamp. Zero, missing or out of range
    // falls back to the default.
    double length = stream_seconds(stream, packet->duration);
    if (length <= 0.0) length = DEFAULT_CUE_SECONDS;
    movie_text_cue cue = {};
    cue.start = start;
    cue.end = start + length;
    std::string joined;
    for (unsigned i = 0; i < subtitle.num_rects; i++) {
        const AVSubtitleRect *rect = subtitle.rects[i];
        if (!rect) continue;
        const char *text = rect->ass ? rect->ass : rect->text;
        if (!text) continue;
        // An ASS dialogue line: the text follows the eighth comma.
        if (rect->ass) {
            // In "0,0,Default,,0,0,0,,Hi, you" the eighth comma stands before "Hi, you"; later
            // commas belong to the text. A line with fewer commas is skipped.
            for (i32 commas = 0; commas < 8 && text; commas++) {
                text = std::strchr(text, ',');
                if (text) text++;
            }
            if (!text) continue;
        }
        // Rectangles are joined with the ASS line break, which clean_movie_text turns into a
        // newline.
        if (!joined.empty()) joined += "\\N";
        joined += text;
        if (joined.size() > 4096) break;
    }
    FF(avsubtitle_free)(&subtitle);
    clean_movie_text(joined.c_str(), cue.text, MOVIE_TEXT_SIZE);
    // Cues with nothing left to show are not queued, though their start has already moved
    // last_cue_time.
    if (!cue.text[0]) return;
    if (d->cues.size() >= MAXIMUM_QUEUED_CUES) d->cues.pop_front();
    d->cues.push_back(cue);
}

void flush_decoder(AVCodecContext *codec)
{
    if (codec) FF(avcodec_flush_buffers)(codec);
}

// Also takes a half-built decoder, since the FFmpeg calls accept null pointers. It leaves d->file
// alone: the file_source belongs to whoever opened the file.
void free_decoder(movie_decoder *d)
{
    FF(avcodec_free_context)(&d->video);
    FF(avcodec_free_context)(&d->sound);
    for (AVCodecContext *&codec : d->text_codecs) FF(avcodec_free_context)(&codec);
    FF(sws_freeContext)(d->scaler);
    FF(swr_free)(&d->resampler);
    FF(av_channel_layout_uninit)(&d->resampler_layout);
    FF(av_packet_free)(&d->packet);
    FF(av_frame_free)(&d->frame);
    // The format context still refers to the I/O context, so it is closed first. With custom I/O,
    // closing it does not free d->io, which is done next.
    if (d->format) FF(avformat_close_input)(&d->format);
    if (d->io) {
        // FFmpeg may have replaced the buffer given at open, so the one in the context is freed,
        // not the first one.
        FF(av_freep)(&d->io->buffer);
        FF(avio_context_free)(&d->io);
    }
    delete d;
}

}  // namespace

// Copies subtitle text without its {...} style tags and carriage returns, turns \N and \n into
// newlines and trims spaces and newlines at the end. The result is always terminated when there is
// room for a byte, and null text gives an empty string.
void clean_movie_text(const char *text, char *out, i32 out_size)
{
    if (!out || out_size <= 0) return;
    i32 n = 0;
    const i32 limit = std::min(out_size, MOVIE_TEXT_SIZE) - 1;
    for (const char *p = text ? text : ""; *p && n < limit; p++) {
        // A brace that is never closed is kept as ordinary text.
        if (*p == '{') {
            const char *close = std::strchr(p, '}');
            if (close) {
                p = close;
                continue;
            }
        }
        if (p[0] == '\\' && (p[1] == 'N' || p[1] == 'n')) {
            out[n++] = '\n';
            p++;
            continue;
        }
        if (*p == '\r') continue;
        out[n++] = *p;
    }
    // Never leave half a UTF-8 character at the cut.
    if (n == limit) {
        // Steps back over the continuation bytes to the lead byte. With a limit of 5, "abcd" and
        // the first byte C3 of a two-byte character give n 5; the character needs 2 bytes, has 1,
        // and n becomes 4.
        i32 start = n;
        while (start > 0 && (u8(out[start - 1]) & 0xC0) == 0x80) start--;
        if (start > 0 && u8(out[start - 1]) >= 0xC0) {
            const u8 lead = u8(out[start - 1]);
            const i32 need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (n - (start - 1) < need) n = start - 1;
        }
    }
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' ')) n--;
    out[n] = 0;
}

// Has to succeed before anything here goes through FF, which is why open_movie_decoder calls it
// first. Loading is asked for on each call, but the failure is logged once.
bool media_libraries_available()
{
    static std::atomic<bool> told {false};
    if (load_media_libraries()) return true;
    if (!told.exchange(true)) {
        log_message(SOURCE, __LINE__, "No movies or music: %s", get_media_libraries_error());
    }
    return false;
}

// The source is copied, but its datum must outlive the decoder, as reads go on until it is closed.
// With sound_only, video and text streams are passed over.
movie_decoder *open_movie_decoder(const movie_source *source, bool sound_only)
{
    if (!source || !source->read) return nullptr;
    if (!media_libraries_available()) return nullptr;
    // A damaged file is the player's business, not the console's.
    FF(av_log_set_level)(AV_LOG_QUIET);
    movie_decoder *d = new (std::nothrow) movie_decoder;
    if (!d) return nullptr;
    d->source = *source;
    u8 *buffer = static_cast<u8 *>(FF(av_malloc)(IO_BUFFER_SIZE));
    d->io = buffer ? FF(avio_alloc_context)(buffer, IO_BUFFER_SIZE, 0, d, read_source, nullptr,
                                        source->seek ? seek_source : nullptr)
                   : nullptr;
    if (!d->io) {
        // Without an I/O context the buffer has no other owner, and free_decoder could not reach
        // it.
        FF(av_free)(buffer);
        free_decoder(d);
        return nullptr;
    }
    d->format = FF(avformat_alloc_context)();
    d->packet = FF(av_packet_alloc)();
    d->frame = FF(av_frame_alloc)();
    if (!d->format || !d->packet || !d->frame) {
        free_decoder(d);
        return nullptr;
    }
    d->format->pb = d->io;
    // Tells FFmpeg that pb belongs to the caller, so closing the format leaves it for
    // free_decoder.
    d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    d->format->format_whitelist = FF(av_strdup)(FORMAT_WHITELIST);
    d->format->codec_whitelist = FF(av_strdup)(CODEC_WHITELIST);
    // Our own I/O is the only way in: no protocol may open anything else.
    d->format->protocol_whitelist = FF(av_strdup)("");
    // Looks at no more than about 1 MiB, and below at 5 seconds of the streams, to keep opening
    // short.
    d->format->probesize = 1 << 20;
    d->format->max_analyze_duration = 5 * AV_TIME_BASE;
    if (FF(avformat_open_input)(&d->format, "", nullptr, nullptr) < 0) {
        // The library freed the context on failure.
        d->format = nullptr;
        free_decoder(d);
        return nullptr;
    }
    if (FF(avformat_find_stream_info)(d->format, nullptr) < 0 || d->format->nb_streams == 0 ||
        d->format->nb_streams > MAXIMUM_STREAMS) {
        free_decoder(d);
        return nullptr;
    }

    for (unsigned i = 0; i < d->format->nb_streams; i++) {
        AVStream *stream = d->format->streams[i];
        // Streams start out discarded, and only the chosen video and sound are turned on here.
        // Text stays off until select_movie_text_track.
        stream->discard = AVDISCARD_ALL;
        const AVCodecParameters *parameters = stream->codecpar;
        // Takes the first video stream that opens; one that fails leaves video_stream at -1, so a
        // later one gets its turn. Attached pictures are cover art, not a movie.
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !sound_only && d->video_stream < 0 &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (!picture_size_fits(parameters->width, parameters->height)) continue;
            d->video = open_codec(stream);
            if (!d->video) continue;
            d->video_stream = i32(i);
            d->width = parameters->width;
            d->height = parameters->height;
            const AVRational rate = stream->avg_frame_rate;
            // A rate from 1 to 120 frames a second is believed: 30000/1001 gives about 0.0334
            // seconds. Otherwise the default of 1/15 stays.
            if (rate.num > 0 && rate.den > 0 && double(rate.num) / rate.den >= 1.0 && double(rate.num) / rate.den <= 120.0)
                d->frame_duration = double(rate.den) / double(rate.num);
            stream->discard = AVDISCARD_DEFAULT;
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && d->sound_stream < 0) {
            d->sound = open_codec(stream);
            if (!d->sound) continue;
            d->sound_stream = i32(i);
            stream->discard = AVDISCARD_DEFAULT;
        } else if (parameters->codec_type == AVMEDIA_TYPE_SUBTITLE && !sound_only) {
            AVCodecContext *codec = open_codec(stream);
            if (!codec) continue;
            d->text_streams.push_back(i32(i));
            d->text_codecs.push_back(codec);
            char language[4] = {};
            const AVDictionaryEntry *entry = FF(av_dict_get)(stream->metadata, "language", nullptr, 0);
            // Cut to three letters and a zero, so that each track takes exactly four bytes and can
            // be returned as a string.
            if (entry && entry->value) std::snprintf(language, sizeof(language), "%s", entry->value);
            d->languages.insert(d->languages.end(), language, language + 4);
        }
    }
    if (d->video_stream < 0 && d->sound_stream < 0) {
        free_decoder(d);
        return nullptr;
    }
    // All zero, so the picture is black until the first take_movie_frame.
    if (d->video_stream >= 0) d->current.assign(std::size_t(d->width) * std::size_t(d->height) * 4, 0);
    return d;
}

// The file stays open as long as the decoder does, and spec must live that long too. On failure
// after opening, it is closed again here.
movie_decoder *open_movie_decoder_file(file_specification *spec, bool sound_only)
{
    if (!spec || !open_file(spec, file_mode_read)) return nullptr;
    const i64 length = get_file_length(spec);
    // The file layer reads at 32-bit positions.
    file_source *file = length > 0 && length <= 0xFFFFFFFFll ? new (std::nothrow) file_source{spec, length, 0} : nullptr;
    movie_source source = {file, read_file_source, seek_file_source, length};
    movie_decoder *d = file ? open_movie_decoder(&source, sound_only) : nullptr;
    // d->file is set only on success, so a failed open has not freed the file_source and it is
    // freed here.
    if (!d) {
        delete file;
        close_file(spec);
        return nullptr;
    }
    d->file = file;
    return d;
}

void close_movie_decoder(movie_decoder *decoder)
{
    if (!decoder) return;
    // Read before free_decoder deletes the decoder. The file is closed last, after FFmpeg can no
    // longer read from it.
    file_source *file = decoder->file;
    free_decoder(decoder);
    if (file) {
        close_file(file->spec);
        delete file;
    }
}

movie_decoder_info get_movie_decoder_info(const movie_decoder *d)
{
    movie_decoder_info info = {};
    if (!d) return info;
    info.has_video = d->video_stream >= 0;
    info.has_sound = d->sound_stream >= 0;
    info.width = info.has_video ? d->width : 0;
    info.height = info.has_video ? d->height : 0;
    info.text_track_count = i32(d->text_streams.size());
    return info;
}

// The string lies inside the decoder and is good until it is closed; languages does not grow after
// open. It is empty for a track without a language.
const char *get_movie_text_language(const movie_decoder *d, i32 track)
{
    if (!d || track < 0 || track >= i32(d->text_streams.size())) return "";
    return d->languages.data() + std::size_t(track) * 4;
}

// An index out of range turns text off. Only packets read after this call are affected, so cues
// from parts of the file already read do not appear.
void select_movie_text_track(movie_decoder *d, i32 track)
{
    if (!d) return;
    if (track < 0 || track >= i32(d->text_streams.size())) track = -1;
    for (std::size_t i = 0; i < d->text_streams.size(); i++)
        d->format->streams[d->text_streams[i]]->discard = i32(i) == track ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    d->selected_text = track;
    // Cues still waiting belong to the track chosen before.
    d->cues.clear();
}

// Decodes one packet, which may queue several pictures, some sound, a cue or nothing, so callers
// repeat it until they have what they need. movie_step_end can come with new entries in the
// queues, which should still be taken.
movie_step_result decode_movie_packet(movie_decoder *d)
{
    if (!d) return movie_step_end;
    const int result = FF(av_read_frame)(d->format, d->packet);
    if (result == AVERROR_EOF) {
        // Whatever the codecs still hold comes out now.
        bool ok = true;
        // A null packet starts the codec's draining. When called again at the end, a drained codec
        // refuses it and is passed over, so the result is the end once more.
        if (d->video && FF(avcodec_send_packet)(d->video, nullptr) >= 0) ok = receive_pictures(d) && ok;
        if (d->sound && FF(avcodec_send_packet)(d->sound, nullptr) >= 0) ok = receive_sound(d) && ok;
        return ok ? movie_step_end : movie_step_failed;
    }
    if (result < 0) return movie_step_failed;
    bool ok = true;
    const i32 index = d->packet->stream_index;
    if (index == d->video_stream) {
        if (FF(avcodec_send_packet)(d->video, d->packet) < 0) ok = false;
        else ok = receive_pictures(d);
    } else if (index == d->sound_stream) {
        if (FF(avcodec_send_packet)(d->sound, d->packet) < 0) ok = false;
        else ok = receive_sound(d);
    } else if (d->selected_text >= 0 && index == d->text_streams[std::size_t(d->selected_text)]) {
        decode_text(d, d->text_codecs[std::size_t(d->selected_text)], d->format->streams[index], d->packet);
    }
    // Reached after failures too; the packet's data must be released before the next read.
    FF(av_packet_unref)(d->packet);
    return ok ? movie_step_more : movie_step_failed;
}

i32 movie_frames_queued(const movie_decoder *d) { return d ? i32(d->frames.size()) : 0; }

// Lets the caller compare the front picture's time with its clock before taking it.
bool peek_movie_frame_time(const movie_decoder *d, double *seconds)
{
    if (!d || d->frames.empty()) return false;
    if (seconds) *seconds = d->frames.front().time;
    return true;
}

bool take_movie_frame(movie_decoder *d)
{
    if (!d || d->frames.empty()) return false;
    // A swap instead of a copy; the old picture's memory goes away with the queue entry.
    d->current.swap(d->frames.front().pixels);
    d->frames.pop_front();
    return true;
}

// The pointer is good until the next take_movie_frame or the close. Decoding and rewinding leave
// this picture in place.
const u8 *get_movie_frame_pixels(const movie_decoder *d)
{
    return d && !d->current.empty() ? d->current.data() : nullptr;
}

// The time of the last picture decoded, not of the one taken; the two differ while pictures are
// queued.
double get_movie_picture_time(const movie_decoder *d) { return d ? d->last_video_time : -1.0; }

// How far decoding has come, by whichever of the two is ahead: a last picture at 2.0 with 1/15 of
// a second to show ends near 2.07, so 2.5 seconds of sound gives 2.5.
double get_movie_decoded_time(const movie_decoder *d)
{
    if (!d) return 0.0;
    const double pictures = d->last_video_time < 0.0 ? 0.0 : d->last_video_time + d->frame_duration;
    return std::max(pictures, d->sound_time);
}

i32 movie_sound_frames_queued(const movie_decoder *d) { return d ? i32(d->samples.size() / 2) : 0; }

// frames counts left and right pairs, so out must hold twice as many samples. Returns how many
// pairs were written; the rest of out is not filled.
i32 take_movie_sound(movie_decoder *d, i16 *out, i32 frames)
{
    if (!d || !out || frames <= 0) return 0;
    const i32 n = std::min(frames, i32(d->samples.size() / 2));
    for (i32 i = 0; i < n * 2; i++) {
        out[i] = d->samples.front();
        d->samples.pop_front();
    }
    return n;
}

bool take_movie_text_cue(movie_decoder *d, movie_text_cue *cue)
{
    if (!d || d->cues.empty()) return false;
    if (cue) *cue = d->cues.front();
    d->cues.pop_front();
    return true;
}

// Goes back to the start for another run, keeping the codecs open and the text track chosen. When
// neither way of seeking works, it returns false and leaves the queues as they were.
bool rewind_movie_decoder(movie_decoder *d)
{
    if (!d) return false;
    if (FF(av_seek_frame)(d->format, -1, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
        FF(avformat_seek_file)(d->format, -1, INT64_MIN, 0, 0, 0) < 0)
        return false;
    // The codecs must be flushed, both to forget frames from before the seek and because a drained
    // codec takes no packets until then.
    flush_decoder(d->video);
    flush_decoder(d->sound);
    for (AVCodecContext *codec : d->text_codecs) flush_decoder(codec);
    // Dropped so that samples it still holds from the end don't sound at the start; the next sound
    // frame builds another.
    if (d->resampler) FF(swr_free)(&d->resampler);
    d->frames.clear();
    d->samples.clear();
    d->cues.clear();
    // The times go back as well: left at 60.0, the last picture time would pull each picture of
    // the new run up to 60.0.
    d->last_video_time = -1.0;
    d->sound_time = 0.0;
    d->last_cue_time = 0.0;
    return true;
}
