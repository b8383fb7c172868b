/*
 * Checks the path a texture takes from source pixels to OpenGL and the cache that holds its
 * record. The first tests run without a context: a planning function picks format, size and byte
 * count, and box filters and converters work on plain arrays. The later ones create records whose
 * source is a request; binding or committing a record that is not resident calls its upload
 * callback, which hands the request's pixels to the layer. Counters in the request show when
 * uploads and binds happen. Budget, frame count and bound units are global, so the order of binds
 * and frame ends decides what the cache tests see.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/opengl_frame.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "support/gl_test_context.h"

namespace {

// ---- choosing the format, without OpenGL ----

constexpr opengl_upload_machine plain = {32, 0, false, false, opengl_vendor_other, 256};

TEST(opengl_texture_plan, internal_format_bits_size_and_bytes)
{
    // These machines are variations on plain, so that a row's result can be traced to the setting
    // that was changed. The 16-bit screen forces 16-bit colour formats whatever quality the row
    // asks for.
    opengl_upload_machine shallow = plain;
    shallow.screen_depth = 16;
    opengl_upload_machine s3tc = plain;
    s3tc.display_options = 0x1;
    // With both flags set the S3TC formats win; the next machine has general compression alone and
    // gets the GL_COMPRESSED_..._ARB formats instead. Either way the display option must be set
    // too, as the switched-off machine shows.
    s3tc.s3tc = s3tc.texture_compression = true;
    opengl_upload_machine arb = plain;
    arb.display_options = 0x1;
    arb.texture_compression = true;
    opengl_upload_machine s3tc_switched_off = s3tc;
    s3tc_switched_off.display_options = 0;
    opengl_upload_machine voodoo = plain;
    voodoo.vendor = opengl_vendor_3dfx;
    opengl_upload_machine huge = plain;
    huge.max_texture_size = 16384;

    struct plan_case {
        const char *name;
        // This is a reference to one of the machines above, so nothing is copied and they have to
        // stay in scope while the rows are used.
        const opengl_upload_machine &machine;
        i32 format, width, height, quality, alpha;
        bool compress, mipmaps;
        i32 detail;
        i32 internal_format, bits, levels, width_out, height_out;
        u32 bytes;
    };
    // Formats given as 1, 3 and 4 are the old component counts and stand for luminance, RGB and
    // RGBA. For 512 x 512 over a limit of 256 one halving is forced: detail 1 asks for no more
    // than that, while detail 2 adds a second and reaches 128 x 128. The 4 x 64 image is too
    // narrow for detail reduction and keeps its size.
    const plan_case cases[] = {
        {"alpha, low", plain, GL_ALPHA, 16, 16, 0, 4, false, false, 0, GL_ALPHA4, 4, 0, 16, 16, 128},
        {"alpha, high", plain, GL_ALPHA8, 16, 16, 0, 5, false, false, 0, GL_ALPHA8, 8, 0, 16, 16, 256},
        {"luminance as 1", plain, 1, 16, 16, 0, 8, true, false, 0, GL_LUMINANCE8, 8, 0, 16, 16, 256},
        {"intensity, compression ignored", s3tc, GL_INTENSITY, 16, 16, 0, 1, true, false, 0, GL_INTENSITY4, 4, 0,
         16, 16, 128},
        {"two channels, low", plain, GL_LUMINANCE8_ALPHA8, 16, 16, 0, 4, false, false, 0, GL_LUMINANCE4_ALPHA4, 8, 0,
         16, 16, 256},
        {"two channels, never compressed", s3tc, GL_LUMINANCE_ALPHA, 16, 16, 0, 8, true, false, 0,
         GL_LUMINANCE8_ALPHA8, 16, 0, 16, 16, 512},
        {"RGB, quality 6", plain, GL_RGB, 16, 16, 6, 0, false, false, 0, GL_RGB8, 32, 0, 16, 16, 1024},
        {"RGB, quality 5", plain, 3, 16, 16, 5, 0, false, false, 0, GL_RGB5, 16, 0, 16, 16, 512},
        {"RGB, 16-bit screen", shallow, GL_RGB8, 16, 16, 8, 0, false, false, 0, GL_RGB5, 16, 0, 16, 16, 512},
        {"RGB, S3TC", s3tc, GL_RGB, 16, 16, 8, 0, true, false, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 0, 16, 16,
         128},
        {"RGB, compression not allowed", s3tc, GL_RGB, 16, 16, 8, 0, false, false, 0, GL_RGB8, 32, 0, 16, 16, 1024},
        {"RGB, option off", s3tc_switched_off, GL_RGB, 16, 16, 8, 0, true, false, 0, GL_RGB8, 32, 0, 16, 16, 1024},
        {"RGB, ARB", arb, GL_RGB, 16, 16, 8, 0, true, false, 0, GL_COMPRESSED_RGB_ARB, 4, 0, 16, 16, 128},
        {"565", plain, GL_UNSIGNED_SHORT_5_6_5, 16, 16, 8, 0, false, false, 0, GL_RGB5, 16, 0, 16, 16, 512},
        {"565, S3TC", s3tc, GL_UNSIGNED_SHORT_5_6_5, 16, 16, 8, 0, true, false, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4,
         0, 16, 16, 128},
        {"5551", plain, GL_UNSIGNED_SHORT_5_5_5_1, 16, 16, 8, 8, false, false, 0, GL_RGB5_A1, 16, 0, 16, 16, 512},
        {"5551, ARB", arb, GL_UNSIGNED_SHORT_5_5_5_1, 16, 16, 8, 8, true, false, 0, GL_COMPRESSED_RGBA_ARB, 8, 0, 16,
         16, 256},
        {"1555 reversed, S3TC", s3tc, GL_UNSIGNED_SHORT_1_5_5_5_REV, 16, 16, 8, 8, true, false, 0,
         GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, 0, 16, 16, 128},
        {"RGBA, 5 and 1", plain, GL_RGBA, 16, 16, 5, 1, false, false, 0, GL_RGB5_A1, 16, 0, 16, 16, 512},
        {"RGBA, 4 and 4", plain, 4, 16, 16, 4, 4, false, false, 0, GL_RGBA4, 16, 0, 16, 16, 512},
        {"RGBA, 5 and 2", plain, GL_RGBA8, 16, 16, 5, 2, false, false, 0, GL_RGBA8, 32, 0, 16, 16, 1024},
        {"RGBA, 16-bit screen", shallow, GL_RGBA8, 16, 16, 8, 8, false, false, 0, GL_RGBA4, 16, 0, 16, 16, 512},
        {"RGBA, 3Dfx", voodoo, GL_RGBA8, 16, 16, 4, 4, false, false, 0, GL_RGBA8, 32, 0, 16, 16, 1024},
        {"RGBA, S3TC, alpha 1", s3tc, GL_RGBA8, 16, 16, 8, 1, true, false, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4, 0,
         16, 16, 128},
        {"RGBA, S3TC, alpha 8", s3tc, GL_RGBA8, 16, 16, 8, 8, true, false, 0, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 8, 0,
         16, 16, 256},
        {"RGBA, ARB", arb, GL_RGBA8, 16, 16, 8, 1, true, false, 0, GL_COMPRESSED_RGBA_ARB, 8, 0, 16, 16, 256},
        // The halving for the maximum size counts towards the detail reduction.
        {"512 over 256, detail 0", plain, GL_RGB, 512, 512, 5, 0, false, false, 0, GL_RGB5, 16, 1, 256, 256, 131072},
        {"512 over 256, detail 1", plain, GL_RGB, 512, 512, 5, 0, false, false, 1, GL_RGB5, 16, 1, 256, 256, 131072},
        {"512 over 256, detail 2", plain, GL_RGB, 512, 512, 5, 0, false, false, 2, GL_RGB5, 16, 2, 128, 128, 32768},
        {"4 x 64, detail 2", plain, GL_RGB, 4, 64, 5, 0, false, false, 2, GL_RGB5, 16, 0, 4, 64, 512},
        {"mipmaps add a third", plain, GL_RGB, 16, 16, 5, 0, false, true, 0, GL_RGB5, 16, 0, 16, 16, 682},
        {"1 x 32768 stays 1 wide", huge, GL_RGBA, 1, 32768, 8, 8, false, true, 0, GL_RGBA8, 32, 1, 1, 16384, 87381},
        // 32 bits x 8192 x 8192 overflows 32 bits.
        {"8192 x 8192 RGBA", huge, GL_RGBA, 8192, 8192, 8, 8, false, true, 0, GL_RGBA8, 32, 0, 8192, 8192,
         357913941},
    };
    for (const plan_case &c : cases) {
        const opengl_upload_plan plan = opengl_plan_texture_upload(c.machine, c.format, c.width, c.height, c.quality,
                                                                   c.alpha, c.compress, c.mipmaps, c.detail);
        // This is an ASSERT because the other fields of a refused plan have nothing to compare; it
        // ends the whole loop at the first such row.
        ASSERT_TRUE(plan.valid) << c.name;
        EXPECT_EQ(plan.internal_format, c.internal_format) << c.name;
        // This is the cost used for the byte count, not the sum of the channel widths: GL_RGB8
        // counts 32 bits, like GL_RGBA8.
        EXPECT_EQ(plan.bits_per_texel, c.bits) << c.name;
        EXPECT_EQ(plan.levels, c.levels) << c.name;
        EXPECT_EQ(plan.width, c.width_out) << c.name;
        EXPECT_EQ(plan.height, c.height_out) << c.name;
        // Bytes are width x height x bits / 8, plus a third for mipmaps, rounded down: 16 x 16 x
        // 16 / 8 = 512 becomes 682. For 8192 x 8192 at 32 bits it is 268435456 and then 357913941,
        // which fits the 32-bit result although the count in bits does not.
        EXPECT_EQ(plan.bytes, c.bytes) << c.name;
    }
}

TEST(opengl_texture_plan, unknown_formats_and_empty_sizes_are_refused)
{
    // GL_BGR is a real OpenGL format but not one of the source formats the plan knows. The next
    // two rows refuse a zero and a negative side.
    EXPECT_FALSE(opengl_plan_texture_upload(plain, GL_BGR, 4, 4, 8, 8, false, false, 0).valid);
    EXPECT_FALSE(opengl_plan_texture_upload(plain, GL_RGB, 0, 4, 8, 8, false, false, 0).valid);
    EXPECT_FALSE(opengl_plan_texture_upload(plain, GL_RGB, 4, -1, 8, 8, false, false, 0).valid);
    // Intensity pixels go to OpenGL as luminance: it has no intensity pixel format.
    const opengl_upload_plan intensity = opengl_plan_texture_upload(plain, GL_INTENSITY8, 4, 4, 8, 8, false, false, 0);
    EXPECT_EQ(intensity.pixel_format, GL_LUMINANCE);
}

// ---- box filters and converters ----

template <typename T>
std::vector<T> halve(void (*filter)(void *, const void *, i32, i32), const std::vector<T> &source, i32 width,
                     i32 height, std::size_t out_count)
{
    // One element more than the result needs is allocated and filled with 0xEE. It shows a write
    // just past the end, and elements the filter does not touch keep the mark. The count is in
    // elements and not texels, so one RGB texel needs 3.
    std::vector<T> out(out_count + 1, T(0xEE));
    filter(out.data(), source.data(), width, height);
    EXPECT_EQ(out.back(), T(0xEE)) << "wrote past the halved image";
    out.pop_back();
    return out;
}

TEST(opengl_box_filters, byte_channels_round_as_each_filter_says)
{
    // 2 x 2 blocks: +2 before the shift, except for 32-bit texels.
    EXPECT_EQ(halve<u8>(halve_bitmap_8, {1, 2, 3, 5}, 2, 2, 1), (std::vector<u8>{3}));
    // The sum 1 + 2 + 3 + 5 = 11 shifted right by two is 2 here, while the 8-bit filter above adds
    // 2 first and gets 13 >> 2 = 3.
    EXPECT_EQ(halve<u8>(halve_bitmap_8888, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 5, 5, 5, 5}, 2, 2, 4),
              (std::vector<u8>{2, 2, 2, 2}));
    // Alpha is 3 x 255 + 254 = 1019, and 1019 >> 2 = 254. The small colour values sum to at most 3
    // and vanish, so nothing may carry from one channel into its neighbour.
    EXPECT_EQ(halve<u8>(halve_bitmap_8888, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 254}, 2, 2, 4),
              (std::vector<u8>{0, 0, 0, 254}));
    // Red is (3 x 255 + 254 + 2) >> 2 = 255, green (1 + 2) >> 2 = 0 and blue (3 + 2) >> 2 = 1.
    EXPECT_EQ(halve<u8>(halve_bitmap_888, {255, 0, 1, 255, 0, 1, 255, 0, 1, 254, 1, 0}, 2, 2, 3),
              (std::vector<u8>{255, 0, 1}));
    EXPECT_EQ(halve<u8>(halve_bitmap_88, {10, 200, 11, 201, 12, 202, 13, 203}, 2, 2, 2),
              (std::vector<u8>{12, 202}));
    // A 4 x 2 image: two blocks, row-major.
    EXPECT_EQ(halve<u8>(halve_bitmap_8, {0, 4, 8, 8, 4, 4, 8, 8}, 4, 2, 2), (std::vector<u8>{3, 8}));
    // Pairs along a single row or column round down.
    EXPECT_EQ(halve<u8>(halve_bitmap_8, {1, 2, 7, 8}, 4, 1, 2), (std::vector<u8>{1, 7}));
    // The same four values stand in one column now instead of one row, so the pairs are taken
    // downwards: (1 + 2) >> 1 = 1 and (7 + 8) >> 1 = 7.
    EXPECT_EQ(halve<u8>(halve_bitmap_8, {1, 2, 7, 8}, 1, 4, 2), (std::vector<u8>{1, 7}));
    EXPECT_EQ(halve<u8>(halve_bitmap_888, {1, 2, 3, 2, 3, 4}, 2, 1, 3), (std::vector<u8>{1, 2, 3}));
    EXPECT_EQ(halve<u8>(halve_bitmap_8888, {1, 1, 1, 1, 2, 2, 2, 2}, 1, 2, 4), (std::vector<u8>{1, 1, 1, 1}));
    // One pixel: nothing to do.
    EXPECT_EQ(halve<u8>(halve_bitmap_888, {9, 9, 9}, 1, 1, 3), (std::vector<u8>{0xEE, 0xEE, 0xEE}));
}

// The fields are not masked, so red and blue must stay within 31 and green within 63, or they run
// into the field above.
constexpr u16 texel_565(u32 r, u32 g, u32 b) { return u16(r << 11 | g << 5 | b); }
// Here green has five bits like the others, and alpha is the lowest bit of the texel.
constexpr u16 texel_5551(u32 r, u32 g, u32 b, u32 a) { return u16(r << 11 | g << 6 | b << 1 | a); }

TEST(opengl_box_filters, packed_fields_are_averaged_alone_and_alpha_votes)
{
    // Packed fields round down with nothing added: red is 122 >> 2 = 30, green 249 >> 2 = 62 and
    // blue 6 >> 2 = 1. Adding 2 first would give 31 for red and 2 for blue.
    EXPECT_EQ(halve<u16>(halve_bitmap_565,
                         {texel_565(31, 63, 0), texel_565(31, 63, 1), texel_565(30, 62, 2), texel_565(30, 61, 3)}, 2,
                         2, 1),
              (std::vector<u16>{texel_565(30, 62, 1)}));
    // Blue adds up to 1 + 31 = 32, one more than its five bits can hold, before it is halved to
    // 16. The sum must not spill into green, which is (1 + 4) >> 1 = 2.
    EXPECT_EQ(halve<u16>(halve_bitmap_565, {texel_565(1, 1, 1), texel_565(2, 4, 31)}, 2, 1, 1),
              (std::vector<u16>{texel_565(1, 2, 16)}));
    // Two of four alpha bits set keep alpha; one does not.
    EXPECT_EQ(halve<u16>(halve_bitmap_5551,
                         {texel_5551(31, 31, 31, 1), texel_5551(31, 31, 31, 1), texel_5551(0, 0, 0, 0),
                          texel_5551(0, 1, 2, 0)},
                         2, 2, 1),
              (std::vector<u16>{texel_5551(15, 15, 16, 1)}));
    // The colours are equal on purpose, so the alpha bit is the one thing the vote can change.
    EXPECT_EQ(halve<u16>(halve_bitmap_5551,
                         {texel_5551(4, 4, 4, 1), texel_5551(4, 4, 4, 0), texel_5551(4, 4, 4, 0),
                          texel_5551(4, 4, 4, 0)},
                         2, 2, 1),
              (std::vector<u16>{texel_5551(4, 4, 4, 0)}));
    // Pairs: either alpha bit set keeps it.
    EXPECT_EQ(halve<u16>(halve_bitmap_5551, {texel_5551(3, 2, 1, 0), texel_5551(4, 4, 4, 1)}, 1, 2, 1),
              (std::vector<u16>{texel_5551(3, 3, 2, 1)}));
}

TEST(opengl_converters, fields_expand_by_bit_replication)
{
    const u16 texels565[] = {texel_565(31, 63, 31), texel_565(0, 0, 0), texel_565(16, 32, 1)};
    u8 rgb[9] = {};
    convert_565_to_888(rgb, texels565, 3);
    // The top bits of a field are repeated below it, so that full scale reaches 255: red 16
    // becomes 16 << 3 | 16 >> 2 = 132 and green 32, with six bits, becomes 32 << 2 | 32 >> 4 =
    // 130.
    EXPECT_EQ(std::vector<u8>(rgb, rgb + 9), (std::vector<u8>{255, 255, 255, 0, 0, 0, 132, 130, 8}));

    const u16 texels5551[] = {texel_5551(31, 0, 16, 1), texel_5551(1, 2, 3, 0)};
    u8 rgb2[6] = {};
    convert_5551_to_888(rgb2, texels5551, 2);
    EXPECT_EQ(std::vector<u8>(rgb2, rgb2 + 6), (std::vector<u8>{255, 0, 132, 8, 16, 24}));
    u8 rgba[8] = {};
    convert_5551_to_8888(rgba, texels5551, 2);
    // The single alpha bit widens to 0 or 255. The conversion to three channels above drops it.
    EXPECT_EQ(std::vector<u8>(rgba, rgba + 8), (std::vector<u8>{255, 0, 132, 255, 8, 16, 24, 0}));
}

// ---- uploads on the offscreen context ----

struct level_size {
    GLint width, height;
    // Comparing vectors of sizes in EXPECT_EQ relies on this operator.
    bool operator==(const level_size &) const = default;
};

// Reads the texture bound on OpenGL's active unit, so the caller must have bound the one it wants
// to examine there.
std::vector<level_size> level_sizes(GLint *internal_format)
{
    std::vector<level_size> sizes;
    // The limit of 20 only bounds the loop. A level that was not uploaded reports width 0 and ends
    // the walk, so the length of the result is the number of levels.
    for (GLint level = 0; level < 20; level++) {
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
        if (width == 0) break;
        sizes.push_back({width, height});
    }
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, internal_format);
    return sizes;
}

// What an upload callback hands over, kept in the record's source.
struct upload_request {
    // Tests fill these fields by position, so their order matters. The pixels are not copied into
    // the request, and the callback may run again after an eviction or a new context, so they must
    // stay valid while the texture can still be bound.
    const void *pixels;
    i32 width, height, format, quality, alpha;
    bool compress, repeat, mipmaps, linear;
    i32 detail;
    i32 uploads = 0;
    i32 binds = 0;
};

void upload_from_request(opengl_texture *texture)
{
    auto *request = static_cast<upload_request *>(texture->source);
    // The counter goes up even if the upload below refuses the size, so it tells how often the
    // layer asked and not how often it succeeded.
    request->uploads++;
    opengl_upload_texture(texture, request->pixels, request->width, request->height, request->format,
                          request->quality, request->alpha, request->compress, request->repeat, request->mipmaps,
                          request->linear, request->detail);
}

void count_bind(opengl_texture *texture)
{
    // This callback runs when a bind finds the texture resident. The bind that uploads it runs the
    // upload callback alone.
    static_cast<upload_request *>(texture->source)->binds++;
}

class opengl_textures_test : public gl_test_context {
protected:
    opengl_texture *make(upload_request &request)
    {
        // The record points at the request and does not hold a copy of its format or size options,
        // so a test can change the request between two uploads.
        return opengl_new_texture(request.width, request.height, &request, upload_from_request, count_bind);
    }
};

TEST_F(opengl_textures_test, every_source_format_uploads_its_whole_chain)
{
    // The buffer is large enough for the widest format, 8 x 4 texels of 4 bytes; the narrower
    // formats read just its beginning.
    std::vector<u8> pixels(8 * 4 * 4, 0x5A);
    // Each side is halved until both are 1; the shorter side stops at 1 while the longer goes on,
    // as in {2, 1} to {1, 1}.
    const std::vector<level_size> chain = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
    struct format_case {
        i32 format, quality, alpha;
        GLint internal_format;
    };
    const format_case cases[] = {
        {GL_ALPHA, 0, 8, GL_ALPHA8},
        {GL_LUMINANCE, 0, 4, GL_LUMINANCE4},
        {GL_INTENSITY, 0, 8, GL_INTENSITY8},
        {GL_LUMINANCE8_ALPHA8, 0, 8, GL_LUMINANCE8_ALPHA8},
        {GL_RGB, 8, 0, GL_RGB8},
        {GL_UNSIGNED_SHORT_5_6_5, 8, 0, GL_RGB5},
        {GL_UNSIGNED_SHORT_5_5_5_1, 8, 8, GL_RGB5_A1},
        {GL_UNSIGNED_SHORT_1_5_5_5_REV, 8, 8, GL_RGB5_A1},
        {GL_RGBA, 8, 8, GL_RGBA8},
    };
    for (const format_case &c : cases) {
        upload_request request = {pixels.data(), 8, 4, c.format, c.quality, c.alpha, false, true, true, true, 0};
        opengl_texture *texture = make(request);
        opengl_bind_texture(texture, 0);
        EXPECT_EQ(request.uploads, 1);
        GLint internal_format = 0;
        EXPECT_EQ(level_sizes(&internal_format), chain) << std::hex << c.format;
        EXPECT_EQ(internal_format, c.internal_format) << std::hex << c.format;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << std::hex << c.format;
        EXPECT_EQ(texture->width, 8u);
        // The texel size is 1 / height = 1 / 4. It is set by the upload; before that the record
        // holds -1.
        EXPECT_FLOAT_EQ(texture->texel_height, 0.25f);
        // The request lives for one pass of the loop and the record points at it, so the record
        // goes before the request does.
        opengl_delete_texture(texture);
    }
}

TEST_F(opengl_textures_test, compression_follows_the_display_options)
{
    std::vector<u8> pixels(16 * 16 * 4, 0x80);
    // An alpha argument of 1 is what selects DXT1 here; the plan table above shows DXT3 for 8. The
    // seventh value allows compression, which also needs the display option.
    upload_request request = {pixels.data(), 16, 16, GL_RGBA8, 8, 1, true, true, true, true, 0};
    opengl_bind_texture(make(request), 0);
    GLint internal_format = 0, compressed = 0;
    // A side of 16 gives the levels 16, 8, 4, 2 and 1.
    EXPECT_EQ(level_sizes(&internal_format).size(), 5u);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
    EXPECT_EQ(internal_format, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    EXPECT_TRUE(compressed);
    // Trilinear filtering is off by default.
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR_MIPMAP_NEAREST);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
    EXPECT_EQ(value, GL_REPEAT);
}

TEST_F(opengl_textures_test, detail_reduction_drops_levels_through_the_box_filter)
{
    std::vector<u8> pixels(16 * 16, 0);
    // The left half is 0 and the right half 200. Two halvings average blocks of 4 x 4 texels, and
    // the edge at column 8 falls between blocks, so the result has pure columns 0, 0, 200, 200
    // with no mixed value.
    for (i32 i = 0; i < 16 * 16; i++) pixels[i] = u8(i % 16 < 8 ? 0 : 200);
    upload_request request = {pixels.data(), 16, 16, GL_LUMINANCE8, 0, 8, false, false, false, false, 2};
    opengl_texture *texture = make(request);
    opengl_bind_texture(texture, 0);
    GLint internal_format = 0;
    EXPECT_EQ(level_sizes(&internal_format), (std::vector<level_size>{{4, 4}}));
    u8 texels[16] = {};
    // OpenGL pads rows to 4 bytes when reading back unless told otherwise. Alignment 1 makes the
    // texels arrive tightly packed, whatever the row size is.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, texels);
    EXPECT_EQ(texels[0], 0);
    EXPECT_EQ(texels[3], 200);
    // The record takes the uploaded size and not the size it was created with, which was 16.
    EXPECT_EQ(texture->width, 4u);
    // Clamping must not blend a border colour into the rim.
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_NEAREST);
}

TEST_F(opengl_textures_test, a_small_rgb_chain_reads_back_whatever_unpack_state_a_dialog_left)
{
    // A dialog's partial update leaves a row length and alignment 2 behind.
    opengl_set_unpack_state(37, 2);
    const std::vector<u8> pixels = {10, 20, 30, 11, 21, 31, 12, 22, 32, 13, 23, 34};
    // Were the row length of 37 still in force, OpenGL would look for the second row 112 bytes in
    // (37 x 3 rounded up to 2), far beyond these 12 bytes. The upload has to set its own unpack
    // state first.
    upload_request request = {pixels.data(), 2, 2, GL_RGB8, 8, 0, false, false, true, false, 0};
    opengl_bind_texture(make(request), 0);
    // A row of two RGB texels is 6 bytes. With the default alignment of 4 the second row would be
    // written at byte 8 and run past the 12-byte buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    u8 level0[12] = {}, level1[3] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, level0);
    glGetTexImage(GL_TEXTURE_2D, 1, GL_RGB, GL_UNSIGNED_BYTE, level1);
    EXPECT_EQ(std::vector<u8>(level0, level0 + 12), pixels);
    // Level 1 is the rounded average: (10 + 11 + 12 + 13 + 2) >> 2 = 12, and for blue (30 + 31 +
    // 32 + 34 + 2) >> 2 = 32.
    EXPECT_EQ(std::vector<u8>(level1, level1 + 3), (std::vector<u8>{12, 22, 32}));
}

TEST_F(opengl_textures_test, long_and_large_sources_with_mipmaps)
{
    {
        std::vector<u8> tall(1 * 32768 * 4, 0x40);
        upload_request request = {tall.data(), 1, 32768, GL_RGBA8, 8, 8, false, true, true, true, 0};
        opengl_texture *texture = make(request);
        opengl_bind_texture(texture, 0);
        GLint internal_format = 0;
        const std::vector<level_size> sizes = level_sizes(&internal_format);
        const i32 max_size = opengl_max_texture_size();
        ASSERT_FALSE(sizes.empty());
        // If the driver's limit is below 32768 the height is halved down to it, while the width
        // stays at 1 and must not become 0.
        EXPECT_EQ(sizes.front(), (level_size{1, std::min(32768, max_size)}));
        EXPECT_EQ(sizes.back(), (level_size{1, 1}));
        EXPECT_EQ(texture->width, 1u);
        opengl_delete_texture(texture);
    }
    {
        // The first halved level (16 MiB) does not fit the scratch buffer.
        std::vector<u8> big(std::size_t(4096) * 4096 * 4);
        // Testing bit 4 of the byte index alternates whole texels: 0 for even columns, 255 for odd
        // ones. Each 2 x 2 block then holds two of each, and 510 >> 2 = 127.
        for (std::size_t i = 0; i < big.size(); i++) big[i] = u8(i & 4 ? 255 : 0);
        upload_request request = {big.data(), 4096, 4096, GL_RGBA8, 8, 8, false, true, true, true, 0};
        opengl_texture *texture = make(request);
        opengl_bind_texture(texture, 0);
        GLint internal_format = 0;
        const std::vector<level_size> sizes = level_sizes(&internal_format);
        // 4096 is 2 to the power 12, so the chain has 12 halvings and 13 levels.
        EXPECT_EQ(sizes.size(), 13u);
        std::vector<u8> level1(std::size_t(2048) * 2048 * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, level1.data());
        EXPECT_EQ(level1[0], 127);
        // The last byte is checked as well as the first, so a level that was only filled in part
        // would show.
        EXPECT_EQ(level1[level1.size() - 1], 127);
        opengl_delete_texture(texture);
    }
}

TEST_F(opengl_textures_test, pixels_already_in_the_scratch_buffer_are_halved_in_place)
{
    u8 *scratch = opengl_get_texture_scratch_buffer();
    // The source is the layer's own working buffer, where halved levels are also written. Level 0
    // must therefore reach OpenGL before the filter overwrites it.
    for (i32 i = 0; i < 4 * 4; i++) scratch[i] = u8(i * 10);
    upload_request request = {scratch, 4, 4, GL_ALPHA8, 0, 8, false, false, true, false, 0};
    opengl_bind_texture(make(request), 0);
    u8 level1[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 1, GL_ALPHA, GL_UNSIGNED_BYTE, level1);
    // The first block is (0 + 10 + 40 + 50 + 2) >> 2 = 25 and the last (100 + 110 + 140 + 150 + 2)
    // >> 2 = 125. Halving in place works because a result is written no further along than the
    // texels still to be read.
    EXPECT_EQ(std::vector<u8>(level1, level1 + 4), (std::vector<u8>{25, 45, 105, 125}));
}

TEST_F(opengl_textures_test, an_empty_size_uploads_nothing_and_stays_non_resident)
{
    const u8 pixel[4] = {};
    // The record is created as 1 x 1 but the request says width 0, so the refusal comes from the
    // upload and not from creating the record.
    upload_request request = {pixel, 0, 1, GL_RGBA8, 8, 8, false, false, false, false, 0};
    opengl_texture *texture = opengl_new_texture(1, 1, &request, upload_from_request, count_bind);
    opengl_bind_texture(texture, 0);
    EXPECT_EQ(request.uploads, 1);
    EXPECT_EQ(texture->gl_name, 0u);
    EXPECT_EQ(opengl_get_bound_texture(0), nullptr);
    // The next bind tries again, and so does the next commit.
    opengl_bind_texture(texture, 0);
    EXPECT_EQ(request.uploads, 2);
    EXPECT_EQ(request.binds, 0);
    opengl_set_texture(0, texture);
    // This commit makes the third attempt and fails like the two binds. It must not note the
    // texture as sent, or the commit after the width is corrected would see no difference and skip
    // the fourth.
    opengl_commit_state();
    request.width = 1;
    opengl_commit_state();
    EXPECT_EQ(request.uploads, 4);
    EXPECT_NE(texture->gl_name, 0u);
    EXPECT_EQ(opengl_get_current_state()->units[0].texture, texture);
}

// ---- the cache ----

TEST_F(opengl_textures_test, upload_and_bind_callbacks)
{
    // Records from earlier steps may still be live, so the final check is relative to this count.
    const i32 live_before = opengl_get_texture_cache_figures().live_count;
    const u8 pixels[16] = {};
    upload_request first = {pixels, 2, 2, GL_RGBA8, 8, 8, false, false, false, false, 0};
    upload_request second = first;
    opengl_texture *a = make(first);
    opengl_texture *b = make(second);
    // A name of 0 marks a record that is not resident, and the texel size is -1 until an upload
    // sets it.
    EXPECT_EQ(a->gl_name, 0u);
    EXPECT_FLOAT_EQ(a->texel_width, -1.0f);

    opengl_bind_texture(a, 0); // not resident: only the upload
    EXPECT_EQ(first.uploads, 1);
    EXPECT_EQ(first.binds, 0);
    EXPECT_NE(a->gl_name, 0u);
    opengl_bind_texture(a, 0); // already bound: the bind callback again
    EXPECT_EQ(first.binds, 1);
    opengl_bind_texture(b, 0);
    opengl_bind_texture(a, 0); // resident, bound again
    EXPECT_EQ(first.uploads, 1);
    EXPECT_EQ(first.binds, 2);
    // The texture is already resident, so binding it on a second unit runs the bind callback and
    // does not upload it again.
    opengl_bind_texture(a, 1);
    EXPECT_EQ(first.binds, 3);
    EXPECT_EQ(second.uploads, 1);
    EXPECT_EQ(opengl_get_bound_texture(1), a);

    // Deleting a record bound on unit 1 leaves texture 0 bound there.
    opengl_delete_texture(a);
    EXPECT_EQ(opengl_get_bound_texture(1), nullptr);
    glActiveTexture(GL_TEXTURE1);
    // Starting at -1 keeps a query that writes nothing from passing as the expected 0.
    GLint name = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    EXPECT_EQ(name, 0);
    glActiveTexture(GL_TEXTURE0 + opengl_get_texture_unit());
    EXPECT_EQ(opengl_get_texture_cache_figures().live_count, live_before + 1);
}

TEST_F(opengl_textures_test, a_record_deleted_or_unloaded_under_the_render_state_is_bound_again)
{
    const u8 pixels[16] = {};
    upload_request first = {pixels, 2, 2, GL_RGBA8, 8, 8, false, false, false, false, 0};
    upload_request second = first;
    opengl_texture *a = make(first);
    opengl_set_texture(0, a);
    opengl_commit_state();
    EXPECT_EQ(first.uploads, 1);

    // Unloaded while the blocks still name it: the next commit uploads it again.
    opengl_unload_texture(a);
    opengl_commit_state();
    EXPECT_EQ(first.uploads, 2);
    EXPECT_EQ(opengl_get_current_state()->units[0].texture, a);

    // Deleted: a new texture takes the freed record and must still be uploaded.
    opengl_delete_texture(a);
    // Deleting also clears the wanted block, so no unit goes on pointing at a freed record.
    EXPECT_EQ(opengl_get_wanted_state()->units[0].texture, nullptr);
    opengl_texture *b = make(second);
    // The case depends on the new texture getting the same address as the old one. A commit that
    // compared pointers alone, without noticing the deletion, would find no change and leave the
    // new texture without an upload.
    ASSERT_EQ(b, a);
    opengl_set_texture(0, b);
    opengl_commit_state();
    EXPECT_EQ(second.uploads, 1);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    EXPECT_EQ(GLuint(name), b->gl_name);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));

    // Deleted with no texture wanted after it: texturing goes off.
    opengl_delete_texture(b);
    opengl_commit_state();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(opengl_textures_test, eviction_takes_old_records_first_then_any_not_used_this_frame)
{
    const u8 pixels[16 * 16 * 4] = {};
    // Each texture counts 16 x 16 x 4 = 1024 bytes.
    upload_request requests[4];
    opengl_texture *textures[4];
    for (i32 i = 0; i < 4; i++) {
        // The array is filled before make() takes the address, and the requests stay in place, so
        // each record's source remains valid.
        requests[i] = {pixels, 16, 16, GL_RGBA8, 8, 8, false, false, false, false, 0};
        textures[i] = make(requests[i]);
    }
    opengl_set_texture_budget(3 * 1024);
    opengl_bind_texture(textures[0], 0);
    // Ending five frames after each of the first two binds sets the ages: texture 0 was last used
    // at frame 0, texture 1 at frame 5 and texture 2 at frame 10.
    for (i32 frame = 0; frame < 5; frame++) opengl_end_frame();
    opengl_bind_texture(textures[1], 0);
    for (i32 frame = 0; frame < 5; frame++) opengl_end_frame();
    opengl_bind_texture(textures[2], 0);
    EXPECT_EQ(opengl_get_texture_cache_figures().resident_bytes, 3u * 1024);

    // Texture 0 is 10 frames old, texture 1 only 5: the first pass takes 0.
    opengl_bind_texture(textures[3], 1);
    EXPECT_EQ(textures[0]->gl_name, 0u);
    EXPECT_NE(textures[1]->gl_name, 0u);
    EXPECT_EQ(opengl_get_texture_cache_figures().resident_bytes, 3u * 1024);

    // Nothing is 8 frames old now; the second pass takes any record not used
    // in this frame and bound on neither unit: texture 1.
    opengl_end_frame();
    opengl_bind_texture(textures[0], 0);
    // Texture 0 was evicted above, so binding it uploads it a second time; this is the upload that
    // needs room and pushes texture 1 out.
    EXPECT_EQ(requests[0].uploads, 2);
    EXPECT_EQ(textures[1]->gl_name, 0u);
    EXPECT_NE(textures[2]->gl_name, 0u);

    // Everything else is bound or used this frame: the total stays above.
    opengl_bind_texture(textures[2], 0);
    // Texture 1 needs 1024 bytes, but 0 and 2 were used in this frame and 3 is bound on unit 1.
    // With nothing to evict the upload goes ahead, and the budget gives way: 4096 bytes against
    // 3072.
    opengl_bind_texture(textures[1], 0);
    EXPECT_EQ(opengl_get_texture_cache_figures().resident_bytes, 4u * 1024);
    for (opengl_texture *texture : textures) EXPECT_NE(texture->gl_name, 0u);
}

TEST_F(opengl_textures_test, the_frame_counts_each_texture_once)
{
    const u8 pixels[16] = {};
    upload_request request = {pixels, 2, 2, GL_RGBA8, 8, 8, false, false, false, false, 0};
    upload_request other = request;
    // Taking the statistics clears them, so uploads and binds from earlier work do not count
    // towards the figure below.
    opengl_take_frame_statistics();
    opengl_texture *a = make(request);
    opengl_texture *b = make(other);
    opengl_bind_texture(a, 0);
    opengl_bind_texture(b, 0);
    opengl_bind_texture(a, 0);
    // Each texture is 2 x 2 x 4 = 16 bytes. The second bind of a in the same frame adds nothing,
    // so the total is 32 and not 48.
    EXPECT_EQ(opengl_take_frame_statistics().texture_bytes, 32u);
    opengl_end_frame();
    opengl_bind_texture(b, 0);
    opengl_bind_texture(a, 0);
    // Ending the frame makes both textures count afresh, though neither was uploaded again.
    EXPECT_EQ(opengl_take_frame_statistics().texture_bytes, 32u);
}

TEST_F(opengl_textures_test, record_blocks_double_and_records_are_reused)
{
    const opengl_texture_cache_figures start = opengl_get_texture_cache_figures();
    EXPECT_EQ(start.record_count, 4097);
    EXPECT_EQ(start.budget, u64(OPENGL_TEXTURE_BUDGET));
    std::vector<opengl_texture *> made;
    // The loop brings the number of live records to record_count + 1, one more than fits, so the
    // last call has to add a block. The callbacks can be null because none of these records is
    // bound.
    for (i32 i = start.live_count; i < start.record_count + 1; i++)
        made.push_back(opengl_new_texture(0, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(opengl_get_texture_cache_figures().record_count, 2 * 4097);
    // A size of 0 gives the record a default width of 256.
    EXPECT_EQ(made.back()->width, 256u);
    for (opengl_texture *texture : made) opengl_delete_texture(texture);
    EXPECT_EQ(opengl_get_texture_cache_figures().live_count, start.live_count);
    // Deleting records returns them for reuse but does not shrink the storage, so the count stays
    // at 8194.
    EXPECT_EQ(opengl_get_texture_cache_figures().record_count, 2 * 4097);
}

// A textured quad through the setters, the commit and the indexed draw.
void draw_quad(opengl_texture *texture)
{
    // The arrays are static because the layer keeps their addresses after the function returns.
    // The corners at -1 and 1 fill the viewport when the matrices are identity.
    static const float vertices[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    static const float coordinates[] = {0, 0, 1, 0, 1, 1, 0, 1};
    static const u16 indices[] = {0, 1, 2, 0, 2, 3};
    // The background is blue, which differs from the yellow quad in all three channels, so a quad
    // that is missing cannot pass for a drawn one.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    opengl_set_texture(0, texture);
    opengl_set_texture_env(0, GL_REPLACE);
    opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, coordinates);
    opengl_set_vertex_array(3, GL_FLOAT, 0, vertices);
    opengl_set_depth(1, -1);
    opengl_set_blend(-1, -1);
    // The draw commits the wanted state itself, which uploads the texture if needed, so there is
    // no separate commit. The four vertices are 0 to 3 and the two triangles take 6 indices.
    opengl_draw_elements(GL_TRIANGLES, 0, 3, 6, GL_UNSIGNED_SHORT, indices);
    opengl_unlock_arrays();
    glFinish();
}

std::vector<u8> centre_pixel()
{
    u8 pixel[4] = {};
    // This point is the centre of a 640 x 480 surface and has to lie inside the quad.
    glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return {pixel[0], pixel[1], pixel[2]};
}

TEST_F(opengl_textures_test, a_quad_comes_back_through_its_callback_in_a_new_context)
{
    const u8 yellow[2 * 2 * 3] = {255, 255, 0, 255, 255, 0, 255, 255, 0, 255, 255, 0};
    upload_request request = {yellow, 2, 2, GL_RGB8, 8, 0, false, true, true, true, 0};
    opengl_texture *texture = make(request);
    draw_quad(texture);
    EXPECT_EQ(centre_pixel(), (std::vector<u8>{255, 255, 0}));
    EXPECT_EQ(request.uploads, 1);

    remake_context();
    // The old context took its texture names with it. The record survives with name 0, so the next
    // draw asks the callback for the pixels again, and the request and its pixels must still
    // exist.
    EXPECT_EQ(texture->gl_name, 0u);
    draw_quad(texture);
    EXPECT_EQ(request.uploads, 2);
    EXPECT_EQ(centre_pixel(), (std::vector<u8>{255, 255, 0}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    opengl_delete_texture(texture);
}

} // namespace
