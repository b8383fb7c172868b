// Texture stacks: indices by first use, and the stack count a tag holds.
#include "render/texture_stacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/tag_files.h"
#include "kit/data_kinds.h"
#include "support/tag_folder.h"

namespace {

i32 stack_reads = 0;

void count_stack_reads(tag group, tag, u32, u32)
{
    if (group == 'txst') stack_reads++;
}

// Three stacks of one texture each.
kit_tag three_stacks(tag subgroup)
{
    kit_tag stack = make_kit_tag('txst', "three", {}, subgroup, 1);
    const std::string source = "texture 1 1 3 fill 7\nstack\ntexture 1 1 3 fill 1\nstack\ntexture 1 1 3 fill 2\n";
    std::string problem;
    EXPECT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem)) << problem;
    return stack;
}

// The count is read once, when the stack is named; asking for it later (the
// tick does, for every ground mark) reaches no file, even a closed one.
TEST(TextureStacks, TheCountIsReadWhenTheStackLoadsAndNeverAgain)
{
    temporary_tag_folder folder("kest-stacks");
    std::string error;
    ASSERT_TRUE(folder.write_monolithic("tags/small.tag", 3, {three_stacks('thre')}, &error)) << error;
    ASSERT_TRUE(folder.mount());
    initialize_texture_stacks();
    initialize_texture_stacks_for_new_map();

    tag_read_observer = count_stack_reads;
    const i16 stack = get_texture_stack('thre', false);
    ASSERT_NE(stack, NONE);
    EXPECT_EQ(get_texture_stack('thre', false), stack);
    EXPECT_EQ(get_texture_stack('none', false), NONE);
    const i32 reads_at_load = stack_reads;
    for (i32 i = 0; i < 10; i++) EXPECT_EQ(get_texture_stack_count(stack), 3);
    EXPECT_EQ(stack_reads, reads_at_load);
    tag_read_observer = nullptr;

    tag_files_close_all();
    EXPECT_EQ(get_texture_stack_count(stack), 3);
    EXPECT_EQ(get_texture_stack_count(NONE), 0);
    EXPECT_EQ(get_texture_stack_count(i16(stack + 1)), 0);

    initialize_texture_stacks_for_new_map();
    EXPECT_EQ(get_texture_stack_count(stack), 0);
    dispose_texture_stacks();
}

}  // namespace
