// The textures made from texture stacks, as a player sees them.
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "kit/data_kinds.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"
#include "support/texture_stack_fixture.h"

namespace {

class texture_stack_textures : public gl_test_context {
protected:
    // The texture read back as red, green, blue, alpha.
    static std::vector<u8> read_back(opengl_texture *texture)
    {
        opengl_bind_texture(texture, 0);
        std::vector<u8> pixels(std::size_t(texture->width) * texture->height * 4, 0x11);
        if (texture->gl_name) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
};

TEST_F(texture_stack_textures, OneChannelIsAlphaUnlessTheEntryAsksForLuminance)
{
    stack_folder folder({one_texture('alph')});
    const i16 stack = get_texture_stack('alph', false);
    ASSERT_NE(stack, NONE);
    opengl_texture *alpha = new_texture_from_stack(stack, 0, 0, 8, 8, false, true, false, false, false, 0);
    opengl_texture *luminance = new_texture_from_stack(stack, 0, 0, 8, 8, false, true, false, false, true, 0);
    ASSERT_TRUE(alpha && luminance);
    EXPECT_EQ(alpha->width, 4u);
    const std::vector<u8> a = read_back(alpha), l = read_back(luminance);
    EXPECT_EQ(std::vector<u8>(a.begin(), a.begin() + 4), (std::vector<u8>{0, 0, 0, 200}));
    EXPECT_EQ(std::vector<u8>(l.begin(), l.begin() + 4), (std::vector<u8>{200, 0, 0, 255}));
    // Not there: no stack, no such stack number or texture.
    EXPECT_EQ(new_texture_from_stack(NONE, 0, 0, 8, 8, false, false, false, false, false, 0), nullptr);
    EXPECT_EQ(new_texture_from_stack(stack, 1, 0, 8, 8, false, false, false, false, false, 0), nullptr);
    EXPECT_EQ(new_texture_from_stack(stack, 0, 1, 8, 8, false, false, false, false, false, 0), nullptr);
    delete_texture_from_stack(alpha);
    delete_texture_from_stack(luminance);
    EXPECT_EQ(opengl_get_texture_cache_figures().live_count, 0);
}

// The cache may drop a texture at any time; a JPEG-coded one is decoded again
// at its next upload, whatever the shared scratch buffer held meanwhile.
TEST_F(texture_stack_textures, AJpegTextureIsDecodedAtEveryUpload)
{
    stack_folder folder({one_texture('jpeg', true)});
    opengl_texture *texture =
        new_texture_from_stack(get_texture_stack('jpeg', false), 0, 0, 8, 8, false, false, false, false, true, 0);
    ASSERT_NE(texture, nullptr);
    for (i32 round = 0; round < 2; round++) {
        const std::vector<u8> pixels = read_back(texture);
        for (std::size_t i = 0; i < pixels.size(); i += 4) EXPECT_NEAR(pixels[i], 200, 3) << "round " << round;
        opengl_unload_texture(texture);
        std::memset(opengl_get_texture_scratch_buffer(), 0, 4096);
    }
    delete_texture_from_stack(texture);
}

// A texture whose bytes cannot give its pixels loads with its stack but is
// never uploaded: the models and marks using it stay blank, nothing is read
// or written out of bounds.
TEST_F(texture_stack_textures, ATextureThatCannotBeDecodedStaysBlank)
{
    struct blank_case {
        const char *name;
        bool jpeg;
        void (*patch)(std::vector<u8> *data);
    };
    const blank_case cases[] = {
        {"raw, fewer bytes than its size", false, [](std::vector<u8> *d) { put_u32(d, 24, 15); }},
        {"jpeg larger than the scratch buffer", true,
         [](std::vector<u8> *d) { put_u16(d, 32, 4096), put_u16(d, 34, 4096), (*d)[28] = 3; }},
        {"jpeg whose stream is not a picture", true, [](std::vector<u8> *d) {
             for (std::size_t i = 48; i < d->size(); i++) (*d)[i] = 0x5A;
         }},
    };
    for (const blank_case &c : cases) {
        SCOPED_TRACE(c.name);
        kit_tag bad = one_texture('blnk', c.jpeg);
        c.patch(&bad.data);
        stack_folder folder({bad});
        const i16 stack = get_texture_stack('blnk', false);
        ASSERT_NE(stack, NONE);
        opengl_texture *texture = new_texture_from_stack(stack, 0, 0, 8, 8, false, false, false, false, true, 0);
        ASSERT_NE(texture, nullptr);
        opengl_bind_texture(texture, 0);
        EXPECT_EQ(texture->gl_name, 0u);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        delete_texture_from_stack(texture);
    }
}

// The end of the map deletes every texture made from a stack before the
// stacks' data goes.
TEST_F(texture_stack_textures, TheEndOfTheMapDeletesTheTextures)
{
    stack_folder folder({one_texture('endm'), three_stacks('thre')});
    for (i16 s = 0; s < 3; s++)
        ASSERT_NE(new_texture_from_stack(get_texture_stack('thre', false), s, 0, 5, 0, false, false, false, false, false, 0),
                  nullptr);
    ASSERT_NE(new_texture_from_stack(get_texture_stack('endm', false), 0, 0, 5, 0, false, false, false, false, false, 0),
              nullptr);
    EXPECT_EQ(opengl_get_texture_cache_figures().live_count, 4);
    dispose_texture_stacks();
    EXPECT_EQ(opengl_get_texture_cache_figures().live_count, 0);
    initialize_texture_stacks_for_new_map();
}

}  // namespace
