// Pictures the kit reads from netpbm files: P2 and P5 (grey), P3 and P6
// (colour), plain text or raw, with '#' comments in the header.
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

struct kit_picture {
    i32 width = 0;
    i32 height = 0;
    i32 components = 0;      // 1 grey, 3 red, green, blue
    std::vector<u8> pixels;  // rows of width × components bytes, top first
};

// Samples are scaled from the file's maximum (1..255) to 0..255.
bool kit_read_netpbm(const std::vector<u8> &bytes, kit_picture *picture, std::string *problem);
