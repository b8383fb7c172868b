// User-visible texts: 'text' tags hold one text each; 'stli' (string list)
// and 'temp' (template) tags hold numbered strings, one a line; 'ditl' tags
// hold the strings of one dialog. They load into the definition groups
// "string" and "string list" and live until the end of the map.
#pragma once

#include "platform/basic_types.h"

struct definition_group;

constexpr i32 MAXIMUM_STRING_LIST_STRINGS = 32767;

// Built in memory, never stored: the loader converts the raw text itself.
struct text_definition {
    u32 length;
    u32 reserved;
    char *text;  // NUL-terminated, owned
};

struct string_list_definition {
    i16 count;
    i16 in_use;           // 1 once marked in use: the loaded map reads it
    char *block;          // the tag's bytes and a NUL, owned
    char **index_table;   // count pointers into the block, owned
};

extern definition_group string_definitions;       // "string", 'text'
extern definition_group string_list_definitions;  // "string list": 'stli', 'temp' and 'ditl'

// Start-up, new map and end of map.
void initialize_string_lists();
void initialize_string_lists_for_new_map();
void dispose_string_lists();

// Index in "string" of the 'text' tag, -1 on failure.
i16 get_text(tag subgroup_tag);
// Index in "string list" of the 'stli' tag, -1 on failure.
i16 get_string_list(tag subgroup_tag);
// Index in "string list" of the 'ditl' tag; -1, silently, when there is none.
i16 get_dialog_text_list(tag subgroup_tag);
// The loader behind all three ('text', 'stli', 'temp' or 'ditl'); the
// preloader reads through the read-ahead window.
i16 load_string_definition(tag group_tag, tag subgroup_tag, bool read_ahead);

// The characters ("" for an index that holds no text); the length when asked.
const char *get_text_string(i16 text_index, u32 *length);
// 0 for -1.
i16 string_list_count(i16 list_index);
// String n: "" when the list is -1, n is negative or n >= count.
const char *get_string_from_list(i16 list_index, i32 n);
// A list marked in use stays: only the end of the map frees it.
void delete_string_list(i16 list_index);
// Marks a list as one the loaded map keeps reading (its title and
// descriptions), so that whoever else loaded it cannot delete it under it.
void mark_string_list_in_use(i16 list_index);
bool string_list_in_use(i16 list_index);
void mark_string_list_tag_unknown(i16 list_index);
// The tag group a list came from ('stli', 'temp' or 'ditl'), NONE_TAG when none.
tag get_string_list_tag_group(i16 list_index);

// Splits size bytes of block (followed by a NUL) into strings as the tag
// group asks. Without strings only counts, leaving the block as it is; with
// them, terminates the strings in place and stores at most maximum starts.
// The result is the number of strings in the block.
typedef bool (*lead_byte_test)(const char *text);
i32 split_string_block(tag group_tag, char *block, i32 size, char **strings, i32 maximum, lead_byte_test is_lead);
