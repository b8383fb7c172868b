// Named fields of the game's records, for the readable sources of the kit:
// a record is filled in host order from lines of "<name> <values...>" (or
// "@<offset> <values...>" for fields the record leaves unnamed), then swapped
// to big-endian through the record's own descriptor.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum kit_field_type : u8 {
    kit_field_i8,
    kit_field_u8,
    kit_field_i16,
    kit_field_u16,
    kit_field_i32,
    kit_field_u32,
    kit_field_tag,    // a four-character code or none; none unless given
    kit_field_text,   // a quoted text, NUL-padded
    kit_field_f32,    // a decimal number stored as a 32-bit float
};

struct kit_field {
    const char *name;
    u16 offset;
    kit_field_type type;
    u16 count;  // elements (characters for text)
};

struct kit_record {
    tag group_tag;     // the 'fields' kind finds records by their tag group
    const char *name;
    i32 size;
    byte_swap_descriptor descriptor;
    const kit_field *fields;
    i32 field_count;
};

constexpr i32 kit_field_type_size(kit_field_type type)
{
    return type == kit_field_i16 || type == kit_field_u16 ? 2
           : type == kit_field_i32 || type == kit_field_u32 || type == kit_field_tag || type == kit_field_f32 ? 4
                                                                                  : 1;
}

// One field of a record: its offset, type and element count from the member.
#define KIT_FIELD(record, member, type)                                                                          \
    kit_field{#member, u16(offsetof(record, member)), type,                                                      \
        u16(sizeof(static_cast<record *>(nullptr)->member) / std::size_t(kit_field_type_size(type)))}

// The record the 'fields' kind writes for a tag group; NULL when none.
const kit_record *kit_find_field_record(tag group_tag);

// A line split into words; quoted texts ("...") and codes ('....') keep their quotes.
bool kit_split_words(const std::string &line, std::vector<std::string> *words, std::string *problem);
// Reads a source of one statement a line: each line's words (none for a
// blank or comment line, which are passed over) go to `statement`, which says
// why in `why` and returns false when they are wrong. False at the first
// wrong line, with "line <n>: <why>" in problem.
bool kit_read_statements(const std::string &text,
    const std::function<bool(const std::vector<std::string> &words, std::string *why)> &statement,
    std::string *problem);
// An integer (decimal, 0x hex, negative), a code 'abcd' or none (-1).
bool kit_parse_value(const std::string &word, i64 *value);

// A record's bytes in host order with every tag field none.
std::vector<u8> kit_new_record(const kit_record &record);
// Sets the field named by words[at] ("name", "name[i]" or "@offset") from the
// words after it; at moves past what was used.
bool kit_set_record_field(const kit_record &record, std::vector<u8> *bytes, const std::vector<std::string> &words,
    std::size_t *at, std::string *problem);
// Host order to big-endian through the record's descriptor.
void kit_swap_record(const kit_record &record, std::vector<u8> *bytes);
