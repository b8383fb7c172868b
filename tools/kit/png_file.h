// PNG pictures of the screen: 8-bit RGB written with zlib, and read back
// (8-bit RGB or RGBA, not interlaced) to check what was written.
#pragma once

#include <string>
#include <vector>

#include "platform/basic_types.h"

// rgb: width × height × 3 bytes, rows from the top. False when the file could not be written.
bool write_png_file(const std::string &path, i32 width, i32 height, const std::vector<u8> &rgb);

// Fills width, height and rgb (alpha dropped); false with the reason in *error
// for a file that is not a whole, valid PNG of a kind this reader knows.
bool read_png_file(const std::string &path, i32 *width, i32 *height, std::vector<u8> *rgb, std::string *error);
