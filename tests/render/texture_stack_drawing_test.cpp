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

namespace {

kit_tag stack_tag(const std::string &name, tag subgroup, const std::string &source)
{
    kit_tag stack = make_kit_tag('txst', name, {}, subgroup, 1);
    std::string problem;
    EXPECT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem)) << problem;
    return stack;
}

// Three stacks of one texture each.
kit_tag three_stacks(tag subgroup)
{
    return stack_tag("three", subgroup, "texture 1 1 3 fill 7\nstack\ntexture 1 1 3 fill 1\nstack\ntexture 1 1 3 fill 2\n");
}

// One stack of one 4 x 4 one-channel texture of 200: its tag header at 0, the
// reference's offset at 4, the stack header (texture count) at 16 and the
// texture header at 20 (size at 24, channels at 28, width at 32, height at 34).
kit_tag one_texture(tag subgroup, bool jpeg = false)
{
    return stack_tag(std::string("one ") + tag_to_string(subgroup), subgroup,
                     std::string("texture 4 4 1 fill 200") + (jpeg ? " jpeg\n" : "\n"));
}

void put_u16(std::vector<u8> *data, std::size_t at, u16 value)
{
    (*data)[at] = u8(value >> 8);
    (*data)[at + 1] = u8(value);
}
void put_u32(std::vector<u8> *data, std::size_t at, u32 value)
{
    put_u16(data, at, u16(value >> 16));
    put_u16(data, at + 2, u16(value));
}

class stack_folder {
public:
    explicit stack_folder(const std::vector<kit_tag> &tags) : folder("kest-stacks")
    {
        std::string error;
        EXPECT_TRUE(folder.write_monolithic("tags/small.tag", 3, tags, &error)) << error;
        EXPECT_TRUE(folder.mount());
        initialize_texture_stacks();
        initialize_texture_stacks_for_new_map();
    }
    ~stack_folder() { dispose_texture_stacks(); }
    temporary_tag_folder folder;
};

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
