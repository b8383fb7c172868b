// JPEG streams held in memory (textures, skins, ground sprite densities, logos,
// pictures): the one place that talks to the JPEG library.
//
// Every decode is checked against its request and returns whether it
// succeeded; a stream the library cannot read, one whose components or size do
// not fit the request, or a request out of bounds is reported (kind 10 for bad
// data, 12 for a stream that does not fit) and gives false. On failure the
// destination may hold part of a picture. A stream that is cut off after its
// header decodes as far as it goes; the library fills the rest.
#pragma once

#include "platform/basic_types.h"

struct jpeg_decompress_struct;

// No picture wider and taller than this together is decoded: tag and packet
// data cannot make the game allocate or decode without bound.
constexpr i64 MAXIMUM_JPEG_PIXELS = 4096 * 4096;

// Bytes per pixel 1 (grey stream) or 3 (colour stream, red first): rows lie
// width × bytes per pixel apart. Width and height NONE take the stream's own.
// A smaller width decodes at 1/2, 1/4 or 1/8 scale (the largest that still
// gives at least that width); the decoded picture is cut to width × height
// and whatever it does not cover is 0.
// Bytes per pixel 4: a colour-plus-alpha stream (3-byte big-endian length L,
// L bytes of colour stream, then the grey alpha stream) decoded to red, green,
// blue, alpha; width and height must be given. The destination is written
// only when both streams decode.
bool decompress_jpeg(void *destination, const void *data, i32 size, i32 width, i32 height, i16 bytes_per_pixel,
    bool fancy_upsampling);

// width × height 16-bit pixels, red in bits 11-15, green 6-10, blue 1-5 and
// alpha in bit 0. Mode 4 takes a colour-plus-alpha stream (alpha bit set for
// alpha bytes of 128 and up); any other mode a plain colour stream, alpha bit
// set. The destination must hold 4 × width × height bytes: it is the decoding
// area too.
bool decompress_jpeg_5551(void *destination, const void *data, i32 size, i32 width, i32 height, i16 mode);

// Reads the header only; 0 × 0 when it cannot be read.
bool get_jpeg_dimensions(const void *data, i32 size, i32 *width, i32 *height);

// The library's source callbacks over the stream being decoded. A stream that
// runs out is completed by an end-of-image marker, so the library never reads
// past it; skipping past the end drops the rest.
void jpeg_memory_init_source(jpeg_decompress_struct *info);
int jpeg_memory_fill_input_buffer(jpeg_decompress_struct *info);
void jpeg_memory_skip_input_data(jpeg_decompress_struct *info, long count);
