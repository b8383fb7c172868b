// FFmpeg's libraries, loaded the first time a movie or music file is opened
// rather than when the game starts: most sessions sit at the menu or in a
// battle without either, and the libraries and what they pull in cost about
// a hundred mappings, 25 MB and a good part of the start-up.
// The decoder calls FFmpeg only through the addresses resolved here.
#pragma once

#include "platform/basic_types.h"

// Every FFmpeg function the decoder calls, with the library that defines it.
#define KEST_MEDIA_FUNCTIONS(X)              \
    X(avutil, av_channel_layout_compare)     \
    X(avutil, av_channel_layout_copy)        \
    X(avutil, av_channel_layout_default)     \
    X(avutil, av_channel_layout_uninit)      \
    X(avutil, av_dict_get)                   \
    X(avutil, av_frame_alloc)                \
    X(avutil, av_frame_free)                 \
    X(avutil, av_frame_unref)                \
    X(avutil, av_free)                       \
    X(avutil, av_freep)                      \
    X(avutil, av_log_set_level)              \
    X(avutil, av_malloc)                     \
    X(avutil, av_strdup)                     \
    X(avcodec, av_packet_alloc)              \
    X(avcodec, av_packet_free)               \
    X(avcodec, av_packet_unref)              \
    X(avcodec, avcodec_alloc_context3)       \
    X(avcodec, avcodec_decode_subtitle2)     \
    X(avcodec, avcodec_find_decoder)         \
    X(avcodec, avcodec_flush_buffers)        \
    X(avcodec, avcodec_free_context)         \
    X(avcodec, avcodec_open2)                \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_receive_frame)        \
    X(avcodec, avcodec_send_packet)          \
    X(avcodec, avsubtitle_free)              \
    X(avformat, av_read_frame)               \
    X(avformat, av_seek_frame)               \
    X(avformat, avformat_alloc_context)      \
    X(avformat, avformat_close_input)        \
    X(avformat, avformat_find_stream_info)   \
    X(avformat, avformat_open_input)         \
    X(avformat, avformat_seek_file)          \
    X(avformat, avio_alloc_context)          \
    X(avformat, avio_context_free)           \
    X(swresample, swr_alloc_set_opts2)       \
    X(swresample, swr_convert)               \
    X(swresample, swr_free)                  \
    X(swresample, swr_get_out_samples)       \
    X(swresample, swr_init)                  \
    X(swscale, sws_freeContext)              \
    X(swscale, sws_getContext)               \
    X(swscale, sws_isSupportedInput)         \
    X(swscale, sws_scale)

enum media_function : i32 {
#define KEST_MEDIA_FUNCTION_ENUM(library, name) media_##name,
    KEST_MEDIA_FUNCTIONS(KEST_MEDIA_FUNCTION_ENUM)
#undef KEST_MEDIA_FUNCTION_ENUM
    media_function_count
};

// Loads the libraries and resolves every function the first time it is
// called (from any thread; later calls only read the answer). False when a
// library or a function is missing, with the reason kept for
// get_media_libraries_error (the caller logs it): movies and music are then
// skipped. The libraries stay loaded until the game exits.
bool load_media_libraries();
bool media_libraries_loaded();
const char *get_media_libraries_error();

// The resolved address; null until a load has succeeded.
void *media_function_address(media_function which);

// Tests only: forgets the last load's answer (the libraries stay mapped), so
// the next load looks again, for the first library under `first_library_file`
// in place of its soname when that is not null: a missing library's path.
void forget_media_libraries_for_tests(const char *first_library_file);
