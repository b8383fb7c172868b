// JPEG streams decoded at each bytes-per-pixel and at several sizes, into
// blocks of exactly the size asked. Inputs either are the stream themselves
// or edit one of a few valid streams the kit encodes at start: byte 0 picks,
// bytes 1-2 cut the stream to a length, then each 3 bytes set one byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "kit/jpeg_encoder.h"
#include "render/jpeg.h"

namespace {

constexpr i64 largest_fuzzed_picture = 1 << 16;

std::vector<std::vector<u8>> seeds;

void add_seed(i32 width, i32 height, i32 components, i32 quality)
{
    std::vector<u8> pixels(std::size_t(width) * std::size_t(height) * std::size_t(components));
    for (std::size_t i = 0; i < pixels.size(); i++) pixels[i] = u8(i * 7 + (i >> 5) * 13);
    std::vector<u8> jpeg;
    std::string problem;
    const bool encoded = components == 4
        ? kit_encode_jpeg_with_alpha(pixels.data(), width, height, quality, &jpeg, &problem)
        : kit_encode_jpeg(pixels.data(), width, height, components, quality, &jpeg, &problem);
    if (!encoded) __builtin_trap();
    seeds.push_back(jpeg);
}

void set_up()
{
    add_seed(24, 16, 1, 75);
    add_seed(40, 24, 3, 90);
    add_seed(17, 9, 4, 50);
}

struct picture_size {
    i32 width, height;
};

// The stream's own size and a few smaller and larger ones; none larger than
// the fuzzer's picture limit, so each decode stays quick.
std::vector<picture_size> sizes_to_try(const u8 *data, i32 size)
{
    i32 width = 0, height = 0;
    std::vector<picture_size> sizes = {{1, 1}, {8, 8}};
    if (get_jpeg_dimensions(data, size, &width, &height) && i64(width) * height <= largest_fuzzed_picture) {
        sizes.push_back({width, height});
        sizes.push_back({(width + 1) / 2, (height + 1) / 2});
        sizes.push_back({width / 3 + 1, height / 5 + 1});
        sizes.push_back({width / 8 + 1, height + 3});
        sizes.push_back({width + 1, height});
    }
    clear_error();
    return sizes;
}

void decode_plain(const std::vector<u8> &stream)
{
    const i32 size = i32(stream.size());
    i32 width = 0, height = 0;
    const bool has_size = get_jpeg_dimensions(stream.data(), size, &width, &height);
    for (i16 bytes_per_pixel : {i16(1), i16(3)}) {
        if (has_size && i64(width) * height <= largest_fuzzed_picture) {
            std::vector<u8> own(std::size_t(width) * std::size_t(height) * std::size_t(bytes_per_pixel));
            decompress_jpeg(own.data(), stream.data(), size, NONE, NONE, bytes_per_pixel, true);
        }
        for (const picture_size &request : sizes_to_try(stream.data(), size)) {
            std::vector<u8> pixels(
                std::size_t(request.width) * std::size_t(request.height) * std::size_t(bytes_per_pixel));
            const bool decoded = decompress_jpeg(pixels.data(), stream.data(), size, request.width, request.height,
                bytes_per_pixel, bytes_per_pixel == 1);
            // A request wider than the stream has no scale to decode at.
            if (decoded && has_size && request.width > width) __builtin_trap();
        }
    }
    std::vector<u8> area(4 * 8 * 4);
    decompress_jpeg_5551(area.data(), stream.data(), size, 8, 4, 3);
}

void decode_with_alpha(const std::vector<u8> &stream)
{
    const i32 size = i32(stream.size());
    const i32 colour_size = size < 3 ? 0 : i32(stream[0]) << 16 | i32(stream[1]) << 8 | i32(stream[2]);
    const std::vector<picture_size> sizes =
        sizes_to_try(stream.data() + 3, size < 3 ? 0 : colour_size < size - 3 ? colour_size : size - 3);
    for (const picture_size &request : sizes) {
        const std::size_t pixel_count = std::size_t(request.width) * std::size_t(request.height);
        std::vector<u8> pixels(pixel_count * 4);
        decompress_jpeg(pixels.data(), stream.data(), size, request.width, request.height, 4, true);
        decompress_jpeg_5551(pixels.data(), stream.data(), size, request.width, request.height, 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 3 || size > 65536) return 0;
    std::vector<u8> stream;
    const std::size_t choice = data[0] % (seeds.size() + 1);
    if (choice == seeds.size()) {
        stream.assign(data + 3, data + size);
    } else {
        stream = seeds[choice];
        for (std::size_t at = 3; at + 3 <= size; at += 3)
            stream[(std::size_t(data[at]) << 8 | data[at + 1]) % stream.size()] = data[at + 2];
        const std::size_t length = std::size_t(data[1]) << 8 | data[2];
        if (length > 0 && length < stream.size()) stream.resize(length);
    }
    // A block of the stream's own size: reading past it shows.
    stream = std::vector<u8>(stream.begin(), stream.end());
    decode_plain(stream);
    decode_with_alpha(stream);
    clear_error();
    return 0;
}
