// The kit's JPEG encoder, over the JPEG library's compressor: writes the
// streams the game decodes from tag data.
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

constexpr i32 KIT_JPEG_QUALITY = 90;

// pixels: rows of width × components bytes, top first; components 1 (grey)
// or 3 (red, green, blue). Quality 1..100. Replaces *jpeg.
bool kit_encode_jpeg(const u8 *pixels, i32 width, i32 height, i32 components, i32 quality, std::vector<u8> *jpeg,
    std::string *problem);

// The game's colour-plus-alpha stream from rows of red, green, blue, alpha:
// the colour stream's length (3 bytes, big-endian), the colour stream, then
// the alpha channel as a grey stream.
bool kit_encode_jpeg_with_alpha(const u8 *rgba, i32 width, i32 height, i32 quality, std::vector<u8> *jpeg,
    std::string *problem);
