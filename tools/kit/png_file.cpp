/*
 * Writes an RGB buffer as a PNG with a single compressed data chunk, and reads PNG files back into
 * the same layout. Both directions work on the whole file in memory. The reader first walks the
 * chunks, checking each CRC and gathering the compressed data, then inflates it once and undoes
 * the row filters from the top row down, because a row may depend on the one above. Its outputs
 * are set only after everything has succeeded.
 */
#include "kit/png_file.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

static const u8 PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Larger pictures than any screen are refused before anything is allocated.
static constexpr u32 MAXIMUM_SIDE = 16384;

// PNG numbers are stored high byte first: 640 becomes 00 00 02 80.
static void put_u32(std::vector<u8> &out, u32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(u8(value >> shift));
}

static u32 get_u32(const u8 *p)
{
    return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

// The length counts the data alone, while the CRC covers the type and the data, so start is taken
// after the length has been written.
static void put_chunk(std::vector<u8> &out, const char type[4], const std::vector<u8> &data)
{
    put_u32(out, u32(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
    put_u32(out, u32(crc));
}

bool write_png_file(const std::string &path, i32 width, i32 height, const std::vector<u8> &rgb)
{
    if (width <= 0 || height <= 0 || u32(width) > MAXIMUM_SIDE || u32(height) > MAXIMUM_SIDE ||
        rgb.size() != std::size_t(width) * std::size_t(height) * 3)
        return false;
    const std::size_t row = std::size_t(width) * 3;
    // Each row with filter 1 (the left neighbour's difference): screens have long runs.
    std::vector<u8> filtered;
    filtered.reserve((row + 1) * std::size_t(height));
    for (i32 y = 0; y < height; y++) {
        const u8 *line = &rgb[std::size_t(y) * row];
        filtered.push_back(1);
        // The first pixel of a row has no left neighbour and is stored as it is. Differences wrap
        // at 256: 10 after 250 is stored as 16, and the reader's 16 + 250 wraps back to 10.
        for (std::size_t x = 0; x < row; x++) filtered.push_back(u8(line[x] - (x >= 3 ? line[x - 3] : 0)));
    }
    // The worst-case size goes in, and compress2 replaces it with the size really used, to which
    // packed is then cut.
    uLongf packed_size = compressBound(uLong(filtered.size()));
    std::vector<u8> packed(packed_size);
    if (compress2(packed.data(), &packed_size, filtered.data(), uLong(filtered.size()), 9) != Z_OK) return false;
    packed.resize(packed_size);

    std::vector<u8> header;
    put_u32(header, u32(width));
    put_u32(header, u32(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, not interlaced
    std::vector<u8> out(PNG_SIGNATURE, PNG_SIGNATURE + 8);
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // Closing flushes the last buffered bytes, so a full disk may show only here; the file is
    // closed even after a short write.
    return std::fclose(file) == 0 && written;
}

// Picks the neighbour closest to a + b - c, ties going to a, then b. For a = 10, b = 20, c = 12
// the estimate is 18, the distances are 8, 2 and 6, and b is returned. The sums are done in i32 so
// that they do not wrap.
static u8 paeth(u8 a, u8 b, u8 c)
{
    const i32 p = i32(a) + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

static bool fail(std::string *error, const char *reason)
{
    if (error) *error = reason;
    return false;
}

bool read_png_file(const std::string &path, i32 *width, i32 *height, std::vector<u8> *rgb, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "the file cannot be opened");
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 8 || std::memcmp(bytes.data(), PNG_SIGNATURE, 8) != 0) return fail(error, "no PNG signature");
    u32 w = 0, h = 0, channels = 0;
    std::vector<u8> packed;
    bool ended = false;
    for (std::size_t at = 8; !ended;) {
        // Twelve bytes are the length, type and CRC of an empty chunk. Comparing with what is
        // left, rather than adding to at, keeps a huge length from overflowing the sum.
        if (bytes.size() - at < 12) return fail(error, "a chunk runs past the end of the file");
        const u32 length = get_u32(&bytes[at]);
        if (length > bytes.size() - at - 12) return fail(error, "a chunk runs past the end of the file");
        const u8 *type = &bytes[at + 4], *data = &bytes[at + 8];
        if (get_u32(data + length) != u32(crc32(0, type, uInt(length + 4)))) return fail(error, "a chunk's CRC is wrong");
        if (!std::memcmp(type, "IHDR", 4)) {
            if (length != 13) return fail(error, "the header is not 13 bytes");
            w = get_u32(data);
            h = get_u32(data + 4);
            if (w == 0 || h == 0 || w > MAXIMUM_SIDE || h > MAXIMUM_SIDE) return fail(error, "the size is out of range");
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return fail(error, "not an 8-bit RGB or RGBA picture without interlacing");
            channels = data[9] == 2 ? 3 : 4;
        } else if (!std::memcmp(type, "IDAT", 4)) {
            // channels stays 0 until a header has been accepted.
            if (!channels) return fail(error, "picture data before the header");
            packed.insert(packed.end(), data, data + length);
        } else if (!std::memcmp(type, "IEND", 4)) {
            ended = true;
        } else if (!(type[0] & 0x20)) {
            // A capital first letter, with bit 0x20 clear, marks a chunk a reader must understand.
            // 'P' (0x50) of PLTE is refused, while 't' (0x74) of tEXt is skipped.
            return fail(error, "a critical chunk this reader does not know");
        }
        at += 12 + std::size_t(length);
    }
    if (!channels) return fail(error, "no header");
    const std::size_t row = std::size_t(w) * channels;
    std::vector<u8> filtered((row + 1) * h);
    uLongf size = uLongf(filtered.size());
    // Each row is one filter byte plus its pixels, so the inflated size is known exactly; both
    // shorter and longer data are refused.
    if (uncompress(filtered.data(), &size, packed.data(), uLong(packed.size())) != Z_OK || size != filtered.size())
        return fail(error, "the picture data does not inflate to the picture's size");
    std::vector<u8> pixels(row * h);
    for (u32 y = 0; y < h; y++) {
        const u8 filter = filtered[y * (row + 1)];
        const u8 *source = &filtered[y * (row + 1) + 1];
        u8 *line = &pixels[y * row];
        const u8 *above = y ? &pixels[(y - 1) * row] : nullptr;
        for (std::size_t x = 0; x < row; x++) {
            // a is the same channel one pixel to the left, b the byte above and c the one above a;
            // those outside the picture count as 0. They come from finished pixels, not from the
            // filtered data.
            const u8 a = x >= channels ? line[x - channels] : 0, b = above ? above[x] : 0,
                     c = above && x >= channels ? above[x - channels] : 0;
            switch (filter) {
            case 0: line[x] = source[x]; break;
            case 1: line[x] = u8(source[x] + a); break;
            case 2: line[x] = u8(source[x] + b); break;
            case 3: line[x] = u8(source[x] + ((a + b) >> 1)); break;
            case 4: line[x] = u8(source[x] + paeth(a, b, c)); break;
            default: return fail(error, "an unknown row filter");
            }
        }
    }
    rgb->clear();
    rgb->reserve(std::size_t(w) * h * 3);
    // Steps by 3 or 4 bytes and copies three, which drops the alpha of an RGBA picture.
    for (std::size_t i = 0; i < pixels.size(); i += channels) rgb->insert(rgb->end(), &pixels[i], &pixels[i] + 3);
    *width = i32(w);
    *height = i32(h);
    return true;
}
