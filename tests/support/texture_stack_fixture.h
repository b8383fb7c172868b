// Texture stacks for tests of their loading and of their drawing: 'txst'
// tags written by the content kit from its stack source, and a mounted folder
// holding them with the stacks started for a map.
#pragma once

#include "platform/basic_types.h"
#include "kit/content_kit.h"
#include "support/tag_folder.h"

#include <string>
#include <vector>

// A 'txst' tag of the kit's stack source (the test fails when the kit refuses it).
kit_tag texture_stack_tag(const std::string &name, tag subgroup, const std::string &source);

// Three stacks of one texture each.
kit_tag three_stacks(tag subgroup);

// One stack of one 4 x 4 one-channel texture of 200: its tag header at 0, the
// reference's offset at 4, the stack header (texture count) at 16 and the
// texture header at 20 (size at 24, channels at 28, width at 32, height at 34).
kit_tag one_texture(tag subgroup, bool jpeg = false);

// Big-endian values written into a built tag's data, to damage one field.
void put_u16(std::vector<u8> *data, std::size_t at, u16 value);
void put_u32(std::vector<u8> *data, std::size_t at, u32 value);

// The tags in a base file, mounted, with the stacks started and ready for a
// map; the stacks are disposed of before the folder goes.
class stack_folder {
public:
    explicit stack_folder(const std::vector<kit_tag> &tags);
    ~stack_folder();
    temporary_tag_folder folder;
};
