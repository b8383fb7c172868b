// Arbitrary tag bytes split as 'stli', 'temp' and 'ditl' (with a double-byte
// encoding) and loaded through the tag layer as 'text', 'stli' and 'ditl'.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "fuzz_tag_folder.h"

namespace {

u64 checksum = 0;  // touches every string

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-strings");
    initialize_definitions();
    initialize_string_lists();
}

// Stands in for a double-byte encoding's lead-byte test: a byte from 0x81 up starts a pair. The u8
// cast matters because plain char may be signed, which would make 0x81 negative.
bool high_bytes_lead(const char *text)
{
    return u8(*text) >= 0x81;
}

void check_split(tag group, const uint8_t *data, size_t size)
{
    std::vector<char> block(data, data + size);
    // One zero past the size given to the split, so that even unterminated input ends in a
    // terminator.
    block.push_back(0);
    // With no array this pass only counts; the second must find the same number, since the array
    // is sized from this one.
    const i32 count = split_string_block(group, block.data(), i32(size), nullptr, 0, high_bytes_lead);
    if (count < 0 || size_t(count) > size) __builtin_trap();
    std::vector<char *> strings(size_t(count) + 1);
    if (split_string_block(group, block.data(), i32(size), strings.data(), count, high_bytes_lead) != count)
        __builtin_trap();
    const char *end = block.data() + size;
    for (i32 i = 0; i < count; i++) {
        // A pointer equal to end is allowed: it is an empty string on the added zero.
        if (strings[i] < block.data() || strings[i] > end) __builtin_trap();
        // The range takes in the added zero: with size 5, a string at offset 3 is searched over
        // offsets 3 to 5.
        if (std::memchr(strings[i], 0, size_t(end - strings[i]) + 1) == nullptr) __builtin_trap();
    }
}

void load_as(tag group, const uint8_t *data, size_t size)
{
    tag_info info;
    if (write_fuzz_tag(group, "fuzz", 1, data, size, &info) == NONE) return;
    if (group == 'text') {
        i16 text = get_text(info.subgroup_tag);
        u32 length = 0;
        const char *characters = get_text_string(text, &length);
        if (std::strlen(characters) != length || length > size) __builtin_trap();
    } else {
        i16 list = group == 'ditl' ? get_dialog_text_list(info.subgroup_tag) : get_string_list(info.subgroup_tag);
        i16 count = string_list_count(list);
        if (count < 0) __builtin_trap();
        // Runs one index past both ends, so for two strings -1, 0, 1 and 2; strlen needs a
        // readable string even for the outer two.
        for (i32 n = -1; n <= count; n++) checksum += std::strlen(get_string_from_list(list, n));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size > 65536) return 0;
    check_split('stli', data, size);
    check_split('temp', data, size);
    check_split('ditl', data, size);

    initialize_string_lists_for_new_map();
    load_as('text', data, size);
    load_as('stli', data, size);
    load_as('ditl', data, size);
    dispose_string_lists();
    clear_error();
    return 0;
}
