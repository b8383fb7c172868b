/*
 * Draws small hand-built triangles and rectangles into a 16-bit screen and compares the result
 * pixel by pixel. The fixture swaps the rasterizer's lookups for fakes that read the globals
 * below, so a test fills test_bitmaps through add_bitmap, queues drawables in list, calls draw and
 * reads the screen back through picture or pixel. make_screen replaces the screen but leaves the
 * list alone, so a test that runs several cases empties the list itself. The last test stands
 * outside the fixture and draws with the real lookups from a mounted collection.
 */
#include "render/software_rasterizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/bitmaps.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "render/frame.h"
#include "render/shading_tables.h"
#include "support/tag_folder.h"

namespace {

// Untouched pixels keep this value; shading entry i is the pixel value i.
constexpr u16 BACKGROUND = 0x4210;

// The bitmaps, shading row and transparency tables the fake lookups hand out,
// and the bitmap indices looked up, in order.
std::vector<bitmap *> test_bitmaps;
// SetUp refills this row before each fixture test, so a test may overwrite entries without putting
// them back.
u16 test_shading[256];
// Built by build_transparency_table in SetUp, so the blending tests compare its tables with the
// separate formulas in blend_kind_0 and blend_kind_1.
u8 test_transparency[2][TRANSPARENCY_TABLE_SIZE];
std::vector<i16> looked_up;

bitmap *fake_bitmap(i16, i16 index)
{
    // Recorded before the range check, so a lookup of a missing index leaves a trace too. An empty
    // record therefore proves that no bitmap was asked for.
    looked_up.push_back(index);
    return index >= 0 && index < i16(test_bitmaps.size()) ? test_bitmaps[std::size_t(index)] : nullptr;
}
// Every collection, colour table and shading gets the same row. Its 16-bit entries are handed over
// as bytes, the type the lookup returns.
const u8 *fake_shading(i16, i16, i16) { return reinterpret_cast<const u8 *>(test_shading); }
const u8 *fake_transparency(i16 which) { return which == 0 || which == 1 ? test_transparency[which] : nullptr; }

// Bitmap with the given texel rows: letters a.. are indices 1.., '0' is 0.
bitmap *texture(const std::vector<std::string> &rows)
{
    // The first row sets the width and the bytes per row, so the rows must be equally long. The
    // caller owns the result until add_bitmap takes it over.
    bitmap *map = new_bitmap(i16(rows[0].size()), i16(rows.size()), i16(rows[0].size()), PIXEL_FORMAT_INDEXED, 0);
    for (std::size_t y = 0; y < rows.size(); y++)
        for (std::size_t x = 0; x < rows[y].size(); x++)
            *get_bitmap_row_address(map, i32(x), i32(y)) = rows[y][x] == '0' ? 0 : u8(rows[y][x] - 'a' + 1);
    return map;
}

// A 16-bit-texel bitmap of one texel (index, level).
bitmap *level_texel(u16 flags, u16 value)
{
    // Two bytes make the whole row. The low byte of the value is the index and the high byte the
    // level: 8 << 8 | 1 is index 1 at level 8.
    bitmap *map = new_bitmap(1, 1, 2, PIXEL_FORMAT_16, flags);
    std::memcpy(get_bitmap_row_address(map, 0, 0), &value, 2);
    return map;
}

// Columns from first up to but not including end: {2, 4} covers columns 2 and 3. run_length_bitmap
// copies the struct as four raw bytes, so the order and size of its fields are part of the stored
// format.
struct run_span {
    i16 first, end;
};
struct run_row {
    std::vector<run_span> spans;
    std::vector<u8> pixels;
    i16 pixel_count = -1;  // as stored; -1: the pixels' count
};

// A run-length 8-bit bitmap, rows stored as given (no check of the spans).
bitmap *run_length_bitmap(i16 width, const std::vector<run_row> &rows)
{
    // Each row is stored as two i16 counts (spans, pixels), then four bytes a span, then one byte
    // a pixel, with no padding between rows. The first row of spans_bitmap takes 4 + 8 + 3 = 15
    // bytes, so its second row starts at header + 15.
    const i16 height = i16(rows.size());
    std::vector<u8> data;
    std::vector<u32> offsets;
    // The header size depends on the height, and it is needed first because the row offsets count
    // from the start of the bitmap, not from the end of the header.
    const u32 header = u32(get_bitmap_header_size(height, BITMAP_RUN_LENGTH));
    for (const run_row &row : rows) {
        // Taken before the row's bytes are appended, while data.size() is still where this row
        // starts.
        offsets.push_back(header + u32(data.size()));
        i16 words[2] = {i16(row.spans.size()), row.pixel_count < 0 ? i16(row.pixels.size()) : row.pixel_count};
        data.insert(data.end(), reinterpret_cast<u8 *>(words), reinterpret_cast<u8 *>(words) + 4);
        for (const run_span &span : row.spans)
            data.insert(data.end(), reinterpret_cast<const u8 *>(&span), reinterpret_cast<const u8 *>(&span) + 4);
        data.insert(data.end(), row.pixels.begin(), row.pixels.end());
    }
    bitmap *map = static_cast<bitmap *>(allocate_pointer(header + data.size()));
    // Only the header needs clearing: the copy of data below fills everything after it. Fields not
    // set here stay zero.
    std::memset(map, 0, header);
    map->width = width;
    map->height = height;
    map->flags = BITMAP_RUN_LENGTH;
    map->bits_per_pixel = 8;
    map->pixel_format = PIXEL_FORMAT_INDEXED;
    // The table of row offsets starts 48 bytes into the header, one u32 a row.
    std::memcpy(reinterpret_cast<u8 *>(map) + 48, offsets.data(), 4 * offsets.size());
    std::memcpy(reinterpret_cast<u8 *>(map) + header, data.data(), data.size());
    return map;
}

// The fields not passed, the colour among them, are zero. For the plain textured kinds 65536 in u
// or v is one whole repeat of the texture; for the large kind one unit is 8 texels.
software_vertex vertex(i16 x, i16 y, i32 u = 0, i32 v = 0)
{
    software_vertex result = {};
    result.x = x, result.y = y, result.u = u, result.v = v;
    return result;
}

class SoftwareRasterizerTest : public ::testing::Test {
protected:
    bitmap *screen = nullptr;
    render_view view = {};
    polygon_list list = {nullptr, nullptr};
    // Deques, because the triangles point at vertices and the list points at headers inside these
    // elements. push_back on a deque leaves existing elements where they are; a vector could move
    // them and leave those pointers dangling.
    std::deque<software_vertex> vertices;
    std::deque<software_triangle> triangles;
    std::deque<software_rectangle> rectangles;
    software_rasterizer_lookups saved = {};

    void SetUp() override
    {
        // Saved before the fakes go in and restored by TearDown. The lookups are global, so the
        // collection test at the end would otherwise draw through the fakes.
        saved = rasterizer_lookups;
        rasterizer_lookups = {fake_bitmap, fake_shading, fake_transparency};
        for (i32 i = 0; i < 256; i++) test_shading[i] = u16(i);
        build_transparency_table(0, test_transparency[0]);
        build_transparency_table(1, test_transparency[1]);
        looked_up.clear();
        make_screen(PIXEL_FORMAT_1555, 5, 5);
    }

    void TearDown() override
    {
        rasterizer_lookups = saved;
        // The bitmaps belong to test_bitmaps once added, whether they came from new_bitmap or from
        // allocate_pointer; both kinds are released the same way.
        for (bitmap *map : test_bitmaps) dispose_pointer(map);
        test_bitmaps.clear();
        if (screen) dispose_pointer(screen);
    }

    // Frees the old screen, so a reference from pixel() must not be kept across this call. The
    // queued drawables stay, so a draw afterwards repeats them on the new screen.
    void make_screen(i16 format, i16 width, i16 height)
    {
        if (screen) dispose_pointer(screen);
        screen = new_bitmap(width, height, i16(width * 2), format, 0);
        for (i32 y = 0; y < height; y++)
            for (i32 x = 0; x < width; x++) pixel(x, y) = BACKGROUND;
        // The view still points at the freed screen until this line.
        view.destination = screen;
    }

    // Indexes in 16-bit units from the start of the row, without a range check: x and y must lie
    // on the screen.
    u16 &pixel(i32 x, i32 y) { return reinterpret_cast<u16 *>(get_bitmap_row_address(screen, 0, y))[x]; }

    // Passes ownership to test_bitmaps, which TearDown empties. The returned index is the one
    // fake_bitmap resolves.
    i16 add_bitmap(bitmap *map)
    {
        test_bitmaps.push_back(map);
        return i16(test_bitmaps.size() - 1);
    }

    // The returned pointer, like triangles.back(), lets a test change a queued triangle between
    // draws. The bitmap index is not checked here, so a test can queue one that does not exist.
    software_triangle *add_triangle(u16 kind, software_vertex a, software_vertex b, software_vertex c, i16 bitmap_index,
        u32 flags = 0, u16 shade = 0)
    {
        vertices.push_back(a), vertices.push_back(b), vertices.push_back(c);
        software_triangle t = {};
        t.header.kind = kind;
        t.header.flags = flags;
        const std::size_t n = vertices.size();
        t.vertices[0] = &vertices[n - 3], t.vertices[1] = &vertices[n - 2], t.vertices[2] = &vertices[n - 1];
        t.shade = shade;
        t.shading = NONE;
        t.bitmap_index = bitmap_index;
        triangles.push_back(t);
        // Links the copy inside the deque; the local t is gone when the function returns.
        append_drawable(&list, &triangles.back().header);
        return &triangles.back();
    }

    software_rectangle *add_rectangle(i16 bitmap_index, i16 left, i16 top, i16 right, i16 bottom, u32 flags = 0,
        u16 shade = 0)
    {
        software_rectangle r = {};
        r.header.kind = DRAWABLE_SCALED_RECTANGLE;
        r.header.flags = flags;
        r.shade = shade;
        r.shading = NONE;
        r.bitmap_index = bitmap_index;
        r.left = left, r.top = top, r.right = right, r.bottom = bottom;
        // A row range wide enough not to limit anything by itself; drawing clamps it to the view.
        r.first_row = 0, r.end_row = 32767;
        rectangles.push_back(r);
        append_drawable(&list, &rectangles.back().header);
        return &rectangles.back();
    }

    // Drawing does not use up the list: a second call draws the same items again, with any changes
    // made to them in between.
    void draw() { render_software_polygons(&view, &list); }

    // The screen as letters: '.' untouched, 'a'.. shading entries 1.., '0' entry 0.
    std::vector<std::string> picture()
    {
        std::vector<std::string> rows;
        for (i32 y = 0; y < screen->height; y++) {
            std::string row;
            for (i32 x = 0; x < screen->width; x++) {
                const u16 p = pixel(x, y);
                // Value 3 reads as 'c'. Values above 26 other than BACKGROUND read as '?', so a
                // wrong colour is not mistaken for an untouched pixel.
                row += p == BACKGROUND ? '.' : p == 0 ? '0' : p <= 26 ? char('a' + p - 1) : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }
};

using picture_rows = std::vector<std::string>;

// Sixteen different letters, so each pixel of a picture tells which texel it came from.
const picture_rows four_by_four = {"abcd", "efgh", "ijkl", "mnop"};

// ---------------------------------------------------------------- textured triangles

TEST_F(SoftwareRasterizerTest, TexturedTrianglesCoverTheirPixels)
{
    struct triangle_case {
        const char *name;
        software_vertex a, b, c;
        picture_rows expected;
    };
    // A 4-texel texture over 4 pixels steps 65536 / 4 = 16384 a pixel, one texel. Left edges are
    // inclusive and right edges exclusive: with the flat bottom, row 1 covers only x = 0. In the
    // case clipped above and on the left, pixel (0, 0) lies two pixels in from the corner both
    // ways, so it takes texel (2, 2), 'k', and the row wraps on to "lij".
    const triangle_case cases[] = {
        {"flat top edge, one texel a pixel", vertex(0, 0, 0, 0), vertex(4, 0, 65536, 0), vertex(0, 4, 0, 65536),
            {"abcd.", "efg..", "ij...", "m....", "....."}},
        {"the same, vertices in another order", vertex(0, 4, 0, 65536), vertex(0, 0, 0, 0), vertex(4, 0, 65536, 0),
            {"abcd.", "efg..", "ij...", "m....", "....."}},
        {"flat bottom edge", vertex(0, 0, 0, 0), vertex(0, 4, 0, 65536), vertex(4, 4, 65536, 65536),
            {".....", "e....", "ij...", "mno..", "....."}},
        {"clipped above and on the left; the texture repeats", vertex(-2, -2, 0, 0), vertex(6, -2, 131072, 0),
            vertex(-2, 6, 0, 131072), {"klij.", "opm..", "cd...", "g....", "....."}},
        {"clipped below and on the right", vertex(2, 2, 0, 0), vertex(10, 2, 131072, 0), vertex(2, 10, 0, 131072),
            {".....", ".....", "..abc", "..efg", "..ijk"}},
        {"no area: nothing", vertex(0, 0, 0, 0), vertex(2, 2, 65536, 0), vertex(4, 4, 0, 65536),
            {".....", ".....", ".....", ".....", "....."}},
    };
    // Both kinds and both pixel modes must give the same pictures.
    for (u16 kind : {DRAWABLE_TEXTURED_TRIANGLE, DRAWABLE_TEXTURED_TRIANGLE_2}) {
        for (i16 format : {PIXEL_FORMAT_1555, PIXEL_FORMAT_565}) {
            for (const triangle_case &c : cases) {
                make_screen(format, 5, 5);
                // Without this the triangles of the earlier cases would be drawn again on the new
                // screen.
                list = {nullptr, nullptr};
                const i16 index = add_bitmap(texture(four_by_four));
                add_triangle(kind, c.a, c.b, c.c, index);
                draw();
                EXPECT_EQ(picture(), c.expected) << c.name << ", kind " << kind << ", mode " << format;
            }
        }
    }
}

// Index 0 is a hole for triangles with indexed texels: pixels (1, 0) and (0, 1) keep the
// background. Plain rectangles and texels with levels do draw index 0, as later tests check.
TEST_F(SoftwareRasterizerTest, TexelZeroLeavesThePixel)
{
    const i16 index = add_bitmap(texture({"a0cd", "0fgh", "ijkl", "mnop"}));
    add_triangle(DRAWABLE_TEXTURED_TRIANGLE, vertex(0, 0, 0, 0), vertex(4, 0, 65536, 0), vertex(0, 4, 0, 65536), index);
    draw();
    EXPECT_EQ(picture(), (picture_rows{"a.cd.", ".fg..", "ij...", "m....", "....."}));
}

// Bitmaps the masks cannot address are skipped, never read past.
TEST_F(SoftwareRasterizerTest, TexturesThatDoNotFitAreSkipped)
{
    // Three ways to fail the check: a width that is no power of two, a log2 height that disagrees
    // with the real height, and a sound 2 × 2 bitmap that merely lacks the flag.
    bitmap *three_wide = texture({"abc", "efg", "ijk", "mno"});
    three_wide->flags |= BITMAP_POWER_OF_TWO;  // claimed, but 3 is no power of two
    three_wide->log2_width = 2;
    bitmap *lying_height = texture({"ab", "cd"});
    lying_height->log2_height = 3;  // says 8 rows
    bitmap *unflagged = texture({"ab", "cd"});
    unflagged->flags &= u16(~BITMAP_POWER_OF_TWO);
    for (bitmap *map : {three_wide, lying_height, unflagged}) {
        list = {nullptr, nullptr};
        add_triangle(DRAWABLE_TEXTURED_TRIANGLE, vertex(0, 0, 0, 0), vertex(4, 0, 65536, 0), vertex(0, 4, 0, 65536),
            add_bitmap(map));
        draw();
        EXPECT_EQ(picture(), (picture_rows{".....", ".....", ".....", ".....", "....."}));
    }
    list = {nullptr, nullptr};
    // Only three bitmaps were added, so fake_bitmap returns null for this index and the triangle
    // must be dropped.
    add_triangle(DRAWABLE_TEXTURED_TRIANGLE, vertex(0, 0), vertex(4, 0), vertex(0, 4), 99);  // no such bitmap
    draw();
    EXPECT_EQ(pixel(0, 0), BACKGROUND);
}

// ---------------------------------------------------------------- blending

u32 blend_kind_0(u32 s, u32 d, u32 level) { return (s * (15 - level) + d * level + 7) / 15; }
// Here the source's weight also shrinks with its own brightness: it is s / 31 × (15 - level) / 15.
// For s = 10, d = 20, level 8 this gives (395 × 20 + 700 + 232) / 465 = 18, where blend_kind_0
// gives (70 + 160 + 7) / 15 = 15. The 232 rounds to nearest, and s up to 31 keeps the unsigned
// difference from going below zero.
u32 blend_kind_1(u32 s, u32 d, u32 level)
{
    return ((465 - s * (15 - level)) * d + s * s * (15 - level) + 232) / 465;
}

TEST_F(SoftwareRasterizerTest, TransparencyLevelsAndTables)
{
    // Source channels 31, 10, 3 over destination 0, 20, 30 (green's upper five bits in mode 1).
    const u32 s[3] = {31, 10, 3}, d[3] = {0, 20, 30};
    struct blend_case {
        u32 flags;
        u16 shade;
        i32 table;  // -1 opaque
        u32 level;
    };
    // The level is the top four bits of the shade; the rest is ignored, so 0xF123 is level 15 and
    // 0x3FFF level 3. At level 0 the first table returns the source itself, (15s + 7) / 15 = s, so
    // the first two cases expect the same pixel.
    const blend_case cases[] = {
        {0, 0, -1, 0},
        {DRAWABLE_TRANSPARENT, 0, 0, 0},
        {0, 0x5000, 0, 5},
        {0, 0xF123, 0, 15},
        {DRAWABLE_SECOND_TRANSPARENCY_TABLE | DRAWABLE_TRANSPARENT, 0x8000, 1, 8},
        {DRAWABLE_SECOND_TRANSPARENCY_TABLE, 0x3FFF, 1, 3},
    };
    for (i16 format : {PIXEL_FORMAT_1555, PIXEL_FORMAT_565}) {
        const bool m0 = format == PIXEL_FORMAT_1555;
        // Mode 0 results carry the top bit. In mode 1 the lowest of the six green bits stays 0, in
        // the expected value as well as in the source and destination.
        auto pack = [m0](const u32 c[3]) {
            return m0 ? u16(0x8000 | c[0] << 10 | c[1] << 5 | c[2]) : u16(c[0] << 11 | c[1] << 6 | c[2]);
        };
        for (const blend_case &c : cases) {
            // The texture's only texel is 'a', index 1, so this entry is the source colour. It is
            // packed again for each pixel mode.
            test_shading[1] = pack(s);
            make_screen(format, 2, 2);
            for (i32 y = 0; y < 2; y++)
                for (i32 x = 0; x < 2; x++) pixel(x, y) = pack(d);
            list = {nullptr, nullptr};
            // The list has just been emptied, so no queued item still uses these bitmaps, and the
            // next one added gets index 0 again.
            for (bitmap *map : test_bitmaps) dispose_pointer(map);
            test_bitmaps.clear();
            add_triangle(DRAWABLE_TEXTURED_TRIANGLE, vertex(0, 0), vertex(4, 0), vertex(0, 4),
                add_bitmap(texture({"a"})), c.flags, c.shade);
            draw();
            u32 expected[3];
            for (i32 k = 0; k < 3; k++)
                expected[k] = c.table < 0 ? s[k] : c.table == 0 ? blend_kind_0(s[k], d[k], c.level)
                                                                 : blend_kind_1(s[k], d[k], c.level);
            EXPECT_EQ(pixel(0, 0), pack(expected)) << "mode " << format << " flags " << c.flags << " shade " << c.shade;
        }
    }
}

// Texels with their own level: the larger of it and the shade's is used, and
// index 0 is drawn like any other.
TEST_F(SoftwareRasterizerTest, PerTexelShading)
{
    const u32 s = 31, d = 0;  // blue only
    test_shading[1] = u16(0x8000 | s);
    test_shading[0] = u16(0x8000 | 6);
    struct level_case {
        u16 texel;
        u16 shade;
        u32 flags;
        u32 level;
        u32 source;
        i32 table;
    };
    // Texel level 8 against shade level 4 gives 8, blue (31 × 7 + 7) / 15 = 14; against shade
    // level 12 it gives 12, blue (31 × 3 + 7) / 15 = 6. The last case draws index 0, whose entry
    // is blue 6: at level 3 that is (6 × 12 + 7) / 15 = 5.
    const level_case cases[] = {
        {u16(8 << 8 | 1), 0x4000, 0, 8, s, 0},
        {u16(8 << 8 | 1), 0xC000, 0, 12, s, 0},
        {u16(8 << 8 | 1), 0, DRAWABLE_SECOND_TRANSPARENCY_TABLE, 8, s, 1},
        {u16(3 << 8 | 0), 0, 0, 3, 6, 0},
    };
    for (const level_case &c : cases) {
        for (bool rectangle : {false, true}) {
            make_screen(PIXEL_FORMAT_1555, 2, 2);
            pixel(0, 0) = u16(0x8000 | d);
            list = {nullptr, nullptr};
            const i16 index = add_bitmap(level_texel(BITMAP_LEVELS, c.texel));
            if (rectangle) add_rectangle(index, 0, 0, 1, 1, c.flags, c.shade);
            else
                add_triangle(DRAWABLE_TEXTURED_TRIANGLE, vertex(0, 0), vertex(4, 0), vertex(0, 4), index, c.flags,
                    c.shade);
            draw();
            const u32 blue = c.table == 0 ? blend_kind_0(c.source, d, c.level) : blend_kind_1(c.source, d, c.level);
            EXPECT_EQ(pixel(0, 0), u16(0x8000 | blue)) << "texel " << c.texel << " shade " << c.shade
                                                       << (rectangle ? " rectangle" : " triangle");
        }
    }
    // With level bits 0x8 alone the texel's level is used as it is, whatever the shade.
    make_screen(PIXEL_FORMAT_1555, 2, 2);
    pixel(0, 0) = 0x8000;
    list = {nullptr, nullptr};
    // The shade says level 15, which would leave the pixel black if the larger level won. The
    // texel's 5 gives (31 × 10 + 7) / 15 = 21.
    add_rectangle(add_bitmap(level_texel(BITMAP_LEVELS_8, u16(5 << 8 | 1))), 0, 0, 1, 1, 0, 0xF000);
    draw();
    EXPECT_EQ(pixel(0, 0), u16(0x8000 | blend_kind_0(s, 0, 5)));
}

TEST_F(SoftwareRasterizerTest, FlatTriangles)
{
    software_vertex a = vertex(0, 0), b = vertex(2, 0), c = vertex(0, 2);
    // Each 16-bit channel is cut to the width of the pixel's field: 32768 becomes 16 of 31 in mode
    // 0 and 32 of 63 in mode 1.
    a.color[0] = 65535, a.color[1] = 32768, a.color[2] = 0;
    b.color[0] = c.color[0] = 0;  // only the first vertex's colour counts
    add_triangle(DRAWABLE_FLAT_TRIANGLE, a, b, c, NONE);
    draw();
    EXPECT_EQ(pixel(0, 0), 0xFE00) << "mode 0: 31, 16, 0";
    EXPECT_EQ(pixel(1, 0), 0xFE00);
    EXPECT_EQ(pixel(0, 1), 0xFE00);
    EXPECT_EQ(pixel(1, 1), BACKGROUND);
    EXPECT_TRUE(looked_up.empty()) << "a flat triangle needs no bitmap";

    // The triangle is still queued, so only the pixel mode changes between the two draws.
    make_screen(PIXEL_FORMAT_565, 5, 5);
    draw();
    EXPECT_EQ(pixel(0, 0), 0xFC00) << "mode 1: 31, 32 of 63, 0";

    // Blended at level 15 of the blend table: the destination stays.
    make_screen(PIXEL_FORMAT_1555, 5, 5);
    pixel(0, 0) = 0x8000 | 7 << 10 | 9 << 5 | 11;
    // Changes the queued triangle in place. At level 15 the source's weight is 15 - 15 = 0, so
    // each channel gives (15d + 7) / 15 = d.
    triangles.back().shade = 0xF000;
    draw();
    EXPECT_EQ(pixel(0, 0), 0x8000 | 7 << 10 | 9 << 5 | 11);
}

// The integer set-up of the 512 × 512 kind: one unit is 8 texels.
TEST_F(SoftwareRasterizerTest, LargeTextureTriangles)
{
    bitmap *large = new_bitmap(512, 512, 512, PIXEL_FORMAT_INDEXED, 0);
    // The top left 32 × 32 texels hold sixteen 8 × 8 blocks lettered like four_by_four: texel (9,
    // 17) is 1 + 1 + 4 × 2 = 10, 'j'. All other texels are 26, so sampling too far shows as 'z'.
    for (i32 y = 0; y < 512; y++)
        for (i32 x = 0; x < 512; x++)
            *get_bitmap_row_address(large, x, y) = x < 32 && y < 32 ? u8(1 + x / 8 + 4 * (y / 8)) : 26;
    const i16 index = add_bitmap(large);
    // One unit a pixel steps 8 texels, one block, so the picture matches that of the small
    // texture.
    add_triangle(DRAWABLE_LARGE_TEXTURE_TRIANGLE, vertex(0, 0, 0, 0), vertex(4, 0, 4, 0), vertex(0, 4, 0, 4), index);
    draw();
    EXPECT_EQ(picture(), (picture_rows{"abcd.", "efg..", "ij...", "m....", "....."}));

    // No area (once a division by zero), and a bitmap of another size: nothing.
    make_screen(PIXEL_FORMAT_1555, 5, 5);
    list = {nullptr, nullptr};
    // The three corners lie on one line.
    add_triangle(DRAWABLE_LARGE_TEXTURE_TRIANGLE, vertex(0, 0, 0, 0), vertex(1, 1, 4, 0), vertex(3, 3, 0, 4), index);
    add_triangle(DRAWABLE_LARGE_TEXTURE_TRIANGLE, vertex(0, 0, 0, 0), vertex(4, 0, 4, 0), vertex(0, 4, 0, 4),
        add_bitmap(texture(four_by_four)));
    draw();
    EXPECT_EQ(picture(), (picture_rows{".....", ".....", ".....", ".....", "....."}));
}

// ---------------------------------------------------------------- scaled rectangles

// 4 × 2, run-length: "a.cd" over ".fg.".
bitmap *spans_bitmap()
{
    // The pixels of a row are stored one after another across its spans: 1 belongs to column 0,
    // and 3 and 4 to columns 2 and 3. Columns outside the spans have no pixel at all.
    return run_length_bitmap(4, {{{{0, 1}, {2, 4}}, {1, 3, 4}}, {{{1, 3}}, {6, 7}}});
}

TEST_F(SoftwareRasterizerTest, ScaledRectangles)
{
    struct rectangle_case {
        const char *name;
        i16 left, top, right, bottom;
        u32 flags;
        picture_rows expected;
    };
    // Sampling is measured from the rectangle's own corner, not from the clipped edge. At left -2
    // and top -1, pixel (0, 0) is two columns and one row into the rectangle, so the row starts
    // with the gap in source column 1 and goes on with "ccdd". Mirroring turns the whole rectangle
    // before clipping: from -4 to 4 the row is "ddcc..aa" and its right half, "..aa", remains.
    const rectangle_case cases[] = {
        {"twice the size", 0, 0, 8, 4, 0, {"aa..ccdd.", "aa..ccdd.", "..ffgg...", "..ffgg...", "........."}},
        {"mirrored left to right", 0, 0, 8, 4, DRAWABLE_MIRROR_HORIZONTAL,
            {"ddcc..aa.", "ddcc..aa.", "..ggff...", "..ggff...", "........."}},
        {"mirrored top to bottom", 0, 0, 8, 4, DRAWABLE_MIRROR_VERTICAL,
            {"..ffgg...", "..ffgg...", "aa..ccdd.", "aa..ccdd.", "........."}},
        {"mirrored both ways", 0, 0, 8, 4, DRAWABLE_MIRROR_HORIZONTAL | DRAWABLE_MIRROR_VERTICAL,
            {"..ggff...", "..ggff...", "ddcc..aa.", "ddcc..aa.", "........."}},
        {"clipped on the left and above", -2, -1, 6, 3, 0,
            {"..ccdd...", "ffgg.....", "ffgg.....", ".........", "........."}},
        {"clipped on the right and below, scaled 1:1", 7, 4, 11, 6, 0,
            {".........", ".........", ".........", ".........", ".......a."}},
        {"mirrored and clipped on the left", -4, 0, 4, 2, DRAWABLE_MIRROR_HORIZONTAL,
            {"..aa.....", "ff.......", ".........", ".........", "........."}},
        {"no width", 2, 0, 2, 4, 0, {".........", ".........", ".........", ".........", "........."}},
        {"wholly right of the view", 9, 0, 12, 4, 0,
            {".........", ".........", ".........", ".........", "........."}},
    };
    for (i16 format : {PIXEL_FORMAT_1555, PIXEL_FORMAT_565}) {
        for (const rectangle_case &c : cases) {
            make_screen(format, 9, 5);
            list = {nullptr, nullptr};
            add_rectangle(add_bitmap(spans_bitmap()), c.left, c.top, c.right, c.bottom, c.flags);
            draw();
            EXPECT_EQ(picture(), c.expected) << c.name << ", mode " << format;
        }
    }
}

TEST_F(SoftwareRasterizerTest, RectangleRowsAndPlainSources)
{
    // The row range limits the rows drawn, and is clamped to the view and written back.
    make_screen(PIXEL_FORMAT_1555, 9, 5);
    software_rectangle *r = add_rectangle(add_bitmap(spans_bitmap()), 0, 0, 8, 4);
    // The end row is exclusive, so only row 1 is drawn.
    r->first_row = 1, r->end_row = 2;
    draw();
    EXPECT_EQ(picture(), (picture_rows{".........", "aa..ccdd.", ".........", ".........", "........."}));
    // The clamped range stays in the queued rectangle. One that is drawn again on a taller screen
    // keeps the old limit unless its rows are set anew.
    r->first_row = -5, r->end_row = 100;
    draw();
    EXPECT_EQ(r->first_row, 0);
    EXPECT_EQ(r->end_row, 5);

    // A plain bitmap is one span a row; index 0 inside it is drawn, and the
    // mirrored first column samples the last source column.
    test_shading[0] = 0;
    make_screen(PIXEL_FORMAT_1555, 5, 1);
    list = {nullptr, nullptr};
    add_rectangle(add_bitmap(texture({"a0cd"})), 0, 0, 4, 1, DRAWABLE_MIRROR_HORIZONTAL);
    draw();
    EXPECT_EQ(picture(), (picture_rows{"dc0a."}));
}

// Spans past the width or past the row's pixels draw nothing outside the row.
TEST_F(SoftwareRasterizerTest, BadSpansStayInsideTheirRow)
{
    make_screen(PIXEL_FORMAT_1555, 6, 3);
    // In the first row columns 2 and 3 are kept and the overhang is dropped. The second row claims
    // more pixels than it holds and is dropped whole, its two real pixels included. In the third
    // the pixels for columns -2 and -1 still count, so column 0 takes the third one, 'a'.
    const i16 index = add_bitmap(run_length_bitmap(4, {
        {{{2, 6}}, {3, 4, 5, 6}},          // runs two columns past the width
        {{{0, 4}}, {1, 2}, 2},             // claims four pixels, holds two
        {{{-2, 1}}, {9, 10, 1}},           // starts left of the bitmap
    }));
    add_rectangle(index, 0, 0, 4, 3);
    draw();
    EXPECT_EQ(picture(), (picture_rows{"..cd..", "......", "a....."}));
    make_screen(PIXEL_FORMAT_1555, 6, 3);
    list = {nullptr, nullptr};
    // The same bitmap mirrored: source columns 2 and 3 land on 1 and 0, and column 0 lands on 3.
    add_rectangle(index, 0, 0, 4, 3, DRAWABLE_MIRROR_HORIZONTAL);
    draw();
    EXPECT_EQ(picture(), (picture_rows{"dc....", "......", "...a.."}));
}

// ---------------------------------------------------------------- the walk

TEST_F(SoftwareRasterizerTest, PassesRunBackwardsAndSkipFlagZero)
{
    struct entry {
        u32 flags;
        u16 kind;
    };
    // Bitmap index = position in the list; the lookups record the drawing order.
    const entry entries[] = {
        {0, DRAWABLE_TEXTURED_TRIANGLE},                            // 0: third pass
        {DRAWABLE_FIRST_PASS, DRAWABLE_TEXTURED_TRIANGLE},          // 1: first pass
        {DRAWABLE_NOT_IN_SOFTWARE, DRAWABLE_TEXTURED_TRIANGLE},     // 2: never
        {DRAWABLE_SECOND_PASS, DRAWABLE_TEXTURED_TRIANGLE},         // 3: second pass
        {DRAWABLE_FIRST_PASS, DRAWABLE_TEXTURED_TRIANGLE},          // 4: first pass
        {0, 3},                                                     // 5: a kind no slot draws
        {0, DRAWABLE_SCALED_RECTANGLE},                             // 6: third pass
        {DRAWABLE_NOT_IN_SOFTWARE | DRAWABLE_FIRST_PASS, DRAWABLE_SCALED_RECTANGLE},  // 7: never
        {0, DRAWABLE_TEXTURED_TRIANGLE_2},                          // 8: third pass
    };
    for (i16 i = 0; i < i16(sizeof(entries) / sizeof(entries[0])); i++) {
        if (entries[i].kind == DRAWABLE_SCALED_RECTANGLE) add_rectangle(i, 0, 0, 1, 1, entries[i].flags);
        else add_triangle(entries[i].kind, vertex(0, 0), vertex(4, 0), vertex(0, 4), i, entries[i].flags);
        // Adding the bitmap after its drawable is fine, since the lookup happens only in draw. One
        // bitmap an entry, added in step, keeps index and list position equal.
        add_bitmap(texture({"a"}));
    }
    draw();
    // Each pass walks from the end of the list: 4 and 1, then 3, then 8, 6 and 0. Entry 7 shows
    // that DRAWABLE_NOT_IN_SOFTWARE wins over a pass flag, and entry 5 is dropped before any
    // lookup.
    EXPECT_EQ(looked_up, (std::vector<i16>{4, 1, 3, 8, 6, 0}));

    // Other pixel modes draw nothing.
    looked_up.clear();
    make_screen(PIXEL_FORMAT_8888, 5, 5);
    // The nine items are still queued, so the empty record comes from the pixel mode alone.
    draw();
    EXPECT_TRUE(looked_up.empty());
}

// The lookups the game uses: a kit-built collection's bitmap, plain colours
// and transparency table.
TEST(SoftwareRasterizerCollections, DrawsFromALoadedCollection)
{
    auto folder = std::make_unique<temporary_tag_folder>("kest-rasterizer");
    // The samples are colour indices here: 1 is the second colour below, red, and 2 the third,
    // blue.
    std::ofstream(folder->root / "checks.pgm") << "P2\n2 2\n255\n1 2\n2 1\n";
    std::vector<u8> data;
    std::string problem;
    ASSERT_TRUE(kit_build_collection_text("color 65535 65535 65535\ncolor 65535 0 0\ncolor 0 0 65535\n"
                                          "bitmap \"checks\" \"checks.pgm\"\n",
        folder->root.string(), &data, &problem))
        << problem;
    std::string error;
    ASSERT_TRUE(folder->write_local({make_kit_tag('.256', "checks", data, 'chek', 4)}, &error)) << error;
    ASSERT_TRUE(folder->mount());
    initialize_definitions();
    initialize_shapes();
    initialize_shapes_for_new_map(false);
    clear_error();
    const i16 collection = get_collection('chek');
    ASSERT_NE(collection, NONE);

    bitmap *screen = new_bitmap(4, 2, 8, PIXEL_FORMAT_1555, 0);
    for (i32 y = 0; y < 2; y++)
        for (i32 x = 0; x < 4; x++) reinterpret_cast<u16 *>(get_bitmap_row_address(screen, 0, y))[x] = BACKGROUND;
    render_view view = {};
    view.destination = screen;
    // 65536 over 2 pixels of a 2-texel bitmap is one texel a pixel. The triangle covers three
    // pixels of its square and leaves (1, 1) alone.
    software_vertex corners[3] = {vertex(0, 0, 0, 0), vertex(2, 0, 65536, 0), vertex(0, 2, 0, 65536)};
    software_triangle triangle = {};
    triangle.header.kind = DRAWABLE_TEXTURED_TRIANGLE;
    triangle.vertices[0] = &corners[0], triangle.vertices[1] = &corners[1], triangle.vertices[2] = &corners[2];
    triangle.collection = collection;
    triangle.color_table = 0;
    triangle.shading = NONE;
    triangle.bitmap_index = 0;
    // Beside it, the bitmap at level 15 of the blend table: the screen shows through.
    software_rectangle rectangle = {};
    rectangle.header.kind = DRAWABLE_SCALED_RECTANGLE;
    rectangle.collection = collection;
    rectangle.shading = NONE;
    rectangle.shade = 0xF000;
    rectangle.left = 2, rectangle.top = 0, rectangle.right = 4, rectangle.bottom = 2;
    // A zeroed rectangle would have the empty row range 0 to 0 and draw nothing.
    rectangle.end_row = 2;
    polygon_list list = {nullptr, nullptr};
    append_drawable(&list, &triangle.header);
    append_drawable(&list, &rectangle.header);
    render_software_polygons(&view, &list);

    auto at = [screen](i32 x, i32 y) { return reinterpret_cast<u16 *>(get_bitmap_row_address(screen, 0, y))[x]; };
    EXPECT_EQ(at(0, 0), 0xFC00) << "red";
    EXPECT_EQ(at(1, 0), 0x801F) << "blue";
    EXPECT_EQ(at(0, 1), 0x801F);
    EXPECT_EQ(at(1, 1), BACKGROUND);
    // The blend writes the pixel back with its channels unchanged but the top bit set, 0x4210 to
    // 0xC210, which tells a blended pixel from one never drawn.
    for (i32 y = 0; y < 2; y++)
        for (i32 x = 2; x < 4; x++) EXPECT_EQ(at(x, y), BACKGROUND | 0x8000) << x << ", " << y;

    // Level 0 of the blend table: the bitmap's colours as they are.
    rectangle.shade = 0;
    // The list holds pointers to these two locals, so the change reaches the next draw without
    // queueing anything again.
    rectangle.header.flags = DRAWABLE_TRANSPARENT;
    render_software_polygons(&view, &list);
    EXPECT_EQ(at(2, 0), 0xFC00);
    EXPECT_EQ(at(3, 0), 0x801F);
    EXPECT_EQ(at(2, 1), 0x801F);
    EXPECT_EQ(at(3, 1), 0xFC00);
    // No fixture cleans up here, so the screen and the shapes are released by hand.
    dispose_pointer(screen);
    dispose_shapes();
}

}  // namespace
