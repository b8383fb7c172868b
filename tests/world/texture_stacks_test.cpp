// Texture stacks: loading once and refusing what does not hold together.
#include "world/texture_stacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "kit/data_kinds.h"
#include "support/tag_folder.h"
#include "support/texture_stack_fixture.h"

namespace {

i32 stack_reads = 0;

void count_stack_reads(tag group, tag, u32, u32)
{
    if (group == 'txst') stack_reads++;
}

// The count is read with the stack; asking for it later (the tick does, for
// every ground mark) reaches no file, even a closed one.
TEST(TextureStacks, ATagIsReadOnceAndKeptUntilTheMapEnds)
{
    stack_folder folder({three_stacks('thre')});
    stack_reads = 0;
    tag_read_observer = count_stack_reads;
    EXPECT_EQ(find_texture_stack('thre'), NONE);
    const i16 stack = get_texture_stack('thre', false);
    ASSERT_NE(stack, NONE);
    const i32 reads_at_load = stack_reads;
    EXPECT_GE(reads_at_load, 1);
    EXPECT_EQ(get_texture_stack('thre', false), stack);
    EXPECT_EQ(find_texture_stack('thre'), stack);
    clear_error();
    EXPECT_EQ(get_texture_stack('none', false), NONE);
    EXPECT_EQ(get_pending_error_kind(), error_none) << "a missing stack is the caller's to report";
    for (i32 i = 0; i < 10; i++) EXPECT_EQ(get_texture_stack_count(stack), 3);
    tag_read_observer = nullptr;
    EXPECT_EQ(stack_reads, reads_at_load + 0) << "only the missing tag's lookup, no read";

    tag_files_close_all();
    EXPECT_EQ(get_texture_stack_count(stack), 3);
    EXPECT_EQ(get_texture_stack_count(NONE), 0);
    EXPECT_EQ(get_texture_stack_count(i16(stack + 1)), 0);

    initialize_texture_stacks_for_new_map();
    EXPECT_EQ(get_texture_stack_count(stack), 0);
    EXPECT_EQ(find_texture_stack('thre'), NONE);
}

// Each case patches one field of a good tag; the stack is refused, leaves no
// element, and a later request reads the tag again.
TEST(TextureStacks, ACorruptTagIsRefusedAndLeavesNothingBehind)
{
    struct corruption {
        const char *name;
        void (*patch)(std::vector<u8> *data);
    };
    const corruption cases[] = {
        {"more stacks than bytes", [](std::vector<u8> *d) { put_u16(d, 0, 100); }},
        {"a stack outside the tag", [](std::vector<u8> *d) { put_u32(d, 4, 0xFFFFFFF0u); }},
        {"a stack inside the references", [](std::vector<u8> *d) { put_u32(d, 4, 2); }},
        {"more textures than bytes", [](std::vector<u8> *d) { put_u16(d, 16, 1000); }},
        {"no channel", [](std::vector<u8> *d) { (*d)[28] = 0; }},
        {"five channels", [](std::vector<u8> *d) { (*d)[28] = 5; }},
        {"cut short", [](std::vector<u8> *d) { d->resize(2); }},
    };
    for (const corruption &c : cases) {
        SCOPED_TRACE(c.name);
        kit_tag bad = one_texture('badd');
        c.patch(&bad.data);
        stack_folder folder({bad, one_texture('good')});
        stack_reads = 0;
        tag_read_observer = count_stack_reads;
        EXPECT_EQ(get_texture_stack('badd', false), NONE);
        const i32 first_reads = stack_reads;
        EXPECT_GE(first_reads, 1);
        EXPECT_EQ(find_texture_stack('badd'), NONE);
        EXPECT_EQ(get_texture_stack('badd', false), NONE);
        EXPECT_EQ(stack_reads, 2 * first_reads);
        tag_read_observer = nullptr;
        // The refused stack took no element: the good one gets the first.
        EXPECT_EQ(get_texture_stack('good', false), 0);
    }
}

}  // namespace
