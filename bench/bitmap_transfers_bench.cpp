// The 2D work of one dialog frame at 640 x 480: background and panel fills,
// a keyed 8-bit transfer of interface art, and a run-length transfer. The
// "frames_per_33ms" counter is how many such frames fit in one frame's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"
#include "foundation/definitions.h"
#include "foundation/system.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

namespace {

// A 256 x 128 run-length picture: every row two spans with a gap between.
std::vector<u8> run_length_art()
{
    const i16 width = 256, height = 128;
    bitmap header = {};
    header.width = width;
    header.height = height;
    header.flags = BITMAP_RUN_LENGTH | BITMAP_PADDED_ROWS;
    header.pixel_format = PIXEL_FORMAT_INDEXED;
    // The header is filled in host order and then swapped in place, so that it matches the
    // high-byte-first words put writes before fix_up_collection_bitmap takes the whole picture.
    byte_swap_data("bitmap data", &header, sizeof(header), 1, bitmap_header_descriptor);
    // The header area is zeroed at its full size for 128 rows. Only the first 48 bytes are filled
    // from the struct, and the rows are appended after the area.
    std::vector<u8> bytes(std::size_t(get_bitmap_header_size(height, 0)), 0);
    std::memcpy(bytes.data(), &header, 48);
    auto put = [&](i32 v) { bytes.push_back(u8(u16(v) >> 8)), bytes.push_back(u8(v)); };
    for (i32 y = 0; y < height; y++) {
        // A row is its span count, its pixel count, each span's start and end column, then the
        // pixels. (110 - 10) + (240 - 140) gives the 200 stored, and columns 110 to 139 stay
        // empty.
        put(2);
        put(200);
        put(10), put(110), put(140), put(240);
        for (i32 x = 0; x < 200; x++) bytes.push_back(u8(1 + (x + y) % 200));
    }
    fix_up_collection_bitmap(bytes.data(), u32(bytes.size()));
    return bytes;
}

void dialog_frame(benchmark::State &state)
{
    bitmap *screen = new_bitmap(640, 480, 1280, PIXEL_FORMAT_1555, 0);
    bitmap *art = new_bitmap(320, 240, 320, PIXEL_FORMAT_INDEXED, BITMAP_TRANSPARENT);
    for (i32 y = 0; y < 240; y++)
        for (i32 x = 0; x < 320; x++) get_bitmap_row_address(art, x, y)[0] = u8((x ^ y) & 0x3F);
    std::vector<u8> stored = run_length_art();
    // This points into stored, which must not grow or go away while coded is in use. The vector
    // owns the memory, so coded is not disposed of below.
    const bitmap *coded = reinterpret_cast<const bitmap *>(stored.data());
    u16 lookup[256];
    for (i32 i = 0; i < 256; i++) lookup[i] = u16(0x8000 | i * 129);
    rgb_color grey = {0x4000, 0x4000, 0x4000, 0}, panel = {0x2000, 0x3000, 0x6000, 0};
    rectangle everything = {0, 0, 480, 640}, box = {40, 40, 440, 600};
    initialize_definitions();
    initialize_shapes();  // the transparency tables
    const u8 *table = get_transparency_table(0);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The plain full-screen fill comes first so that the blended drawing after it meets the
        // same pixels in every frame instead of building on the last frame's.
        fill_bitmap_rectangle(screen, &grey, &everything, nullptr, 0, nullptr);
        fill_bitmap_rectangle(screen, &panel, &box, nullptr, 0x6000, table);
        point2d a = {60, 60}, b = {300, 200};
        draw_bitmap(screen, &a, art, nullptr, lookup, 0, nullptr);
        draw_bitmap(screen, &b, coded, nullptr, lookup, 0x4000, table);
        benchmark::DoNotOptimize(get_bitmap_row_address(screen, 0, 0));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["frames_per_33ms"] = per_frame > 0 ? (1.0 / 30.0) / per_frame : 0;
    dispose_pointer(screen);
    dispose_pointer(art);
}
BENCHMARK(dialog_frame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
