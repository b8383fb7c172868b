/*
 * Builds 'txst' tags from source text and keeps them mounted for a test. Failures are recorded as
 * expectations, so the test runs on after one.
 */
#include "support/texture_stack_fixture.h"

#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "world/texture_stacks.h"

#include <gtest/gtest.h>

kit_tag texture_stack_tag(const std::string &name, tag subgroup, const std::string &source)
{
    kit_tag stack = make_kit_tag('txst', name, {}, subgroup, 1);
    std::string problem;
    EXPECT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &stack, &problem)) << problem;
    return stack;
}

kit_tag three_stacks(tag subgroup)
{
    // The first stack needs no "stack" line. The fills 7, 1 and 2 differ, so a value read back
    // tells which stack it came from.
    return texture_stack_tag("three", subgroup,
        "texture 1 1 3 fill 7\nstack\ntexture 1 1 3 fill 1\nstack\ntexture 1 1 3 fill 2\n");
}

kit_tag one_texture(tag subgroup, bool jpeg)
{
    return texture_stack_tag(std::string("one ") + tag_to_string(subgroup), subgroup,
        std::string("texture 4 4 1 fill 200") + (jpeg ? " jpeg\n" : "\n"));
}

void put_u16(std::vector<u8> *data, std::size_t at, u16 value)
{
    (*data)[at] = u8(value >> 8);
    (*data)[at + 1] = u8(value);
}

void put_u32(std::vector<u8> *data, std::size_t at, u32 value)
{
    // The high half goes first: 0x00010002 is stored as 00 01 00 02.
    put_u16(data, at, u16(value >> 16));
    put_u16(data, at + 2, u16(value));
}

stack_folder::stack_folder(const std::vector<kit_tag> &tags) : folder("kest-stacks")
{
    std::string error;
    EXPECT_TRUE(folder.write_monolithic("tags/small.tag", 3, tags, &error)) << error;
    EXPECT_TRUE(folder.mount());
    // The folder is mounted before the stacks are started, and the per-map step comes last.
    initialize_texture_stacks();
    initialize_texture_stacks_for_new_map();
}

stack_folder::~stack_folder() { dispose_texture_stacks(); }
