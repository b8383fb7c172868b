// 200 lines of 60 characters in the 12-pixel interface font, drawn into a
// 16-bit dialog bitmap and put through the glyph cache. The
// "frames_per_33ms" counter is how many such frames fit in one frame's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/fonts.h"
#include "dialogs/rectangles.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "kit/data_kinds.h"

namespace {

namespace fs = std::filesystem;

// A game folder holding one kit-built font; the font's index, or -1.
i16 mount_font(const fs::path &root)
{
    fs::create_directories(root);
    // This changes the working directory of the whole process; text_frames saves the old one
    // beforehand and puts it back.
    fs::current_path(root);
    initialize_error_log("Kest III");
    kit_tag font;
    font.group_tag = 'font';
    font.name = "interface 12";
    font.has_subgroup = true;
    font.subgroup_tag = 'k3s2';
    std::string problem, error;
    // The code range 32-126 covers the space and the lower-case letters that line_of produces. The
    // tag has to be on disk before the tag files are opened below.
    if (!kit_build_font_text("face dejavu/DejaVuSans.ttf\npixels 12\nleading 1\nencoding mac-roman\ncodes 32-126\n",
            &font.data, &problem) ||
        !kit_write_local_tags(root.string(), {font}, &error))
        return NONE;
    set_program_folder(root.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    initialize_definitions();
    initialize_string_lists();
    initialize_fonts();
    initialize_fonts_for_new_map();
    return get_font_index('k3s2');
}

// Turns elapsed time into frames per 1/30 s: 100 iterations in one second are 10 ms each, so the
// counter reads about 3.3.
void report(benchmark::State &state, std::chrono::steady_clock::time_point start)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["frames_per_33ms"] = per_frame > 0 ? (1.0 / 30.0) / per_frame : 0;
}

std::string line_of(i32 n)
{
    std::string line;
    for (i32 i = 0; i < 60; i++) line += char(i % 7 == 6 ? ' ' : 'a' + (i * 7 + n) % 26);
    return line;
}

void text_frames(benchmark::State &state)
{
    fs::path previous = fs::current_path();
    // The random suffix keeps runs from sharing a folder, since the folder is deleted at the end.
    fs::path root = fs::temp_directory_path() / ("kest-text-bench-" + std::to_string(std::random_device{}()));
    i16 font = mount_font(root);
    if (font == NONE) {
        state.SkipWithError("no font");
    } else {
        std::string lines[200];
        for (i32 i = 0; i < 200; i++) lines[i] = line_of(i);
        // 1280 is the row length in bytes, 640 pixels of 2 bytes.
        bitmap *dialog = new_bitmap(640, 480, 1280, PIXEL_FORMAT_1555, 0);
        rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
        bool cache = state.range(0) == 1;
        if (cache) new_glyph_cache(0);
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            for (i32 i = 0; i < 200; i++) {
                if (cache) {
                    // The cached variant never touches the bitmap; it times only the passage of
                    // the lines through the glyph cache.
                    cache_text_glyphs(font, -1, lines[i].c_str(), -1);
                    continue;
                }
                rectangle area = {i16((i % 30) * 16), 0, i16((i % 30) * 16 + 16), 640};
                draw_text(dialog, nullptr, &area, nullptr, font, -1, &white, lines[i].c_str(), 0, 0);
            }
        }
        report(state, start);
        dispose_pointer(dialog);
        dispose_fonts();
    }
    tag_files_close_all();
    // Leave the folder before removing it, as some platforms refuse to delete a current directory.
    // The error code form of remove_all keeps a failed removal from throwing.
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(text_frames)->Arg(0)->Arg(1)->ArgNames({"glyph_cache"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
