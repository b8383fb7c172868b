// Shared by the font fuzz targets: a valid DejaVu font built by the content
// kit once, and the font module started over a fuzz tag folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/fonts.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "kit/data_kinds.h"

// A target without its font would return on every input and find nothing:
// it stops at set-up and says why (the system fonts are missing).
inline std::vector<u8> fuzz_base_font(const char *face, i32 pixels)
{
    std::vector<u8> data;
    std::string problem;
    std::string source = std::string("face dejavu/") + face + "\npixels " + std::to_string(pixels) +
        "\nleading 1\nstyles - -\nencoding mac-roman\ncodes 32-126 128-239 241-254\n";
    if (!kit_build_font_text(source, &data, &problem) || data.empty()) {
        std::fprintf(stderr, "the kit cannot build the font %s (%s): are the system fonts installed?\n", face,
            problem.c_str());
        std::abort();
    }
    return data;
}

inline void start_fuzz_fonts()
{
    initialize_definitions();
    initialize_string_lists();
    initialize_fonts();
    initialize_string_lists_for_new_map();
    initialize_fonts_for_new_map();
}
