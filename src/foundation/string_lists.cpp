/*
 * Loads text tags into memory once and hands out indices to them. A load first looks for a copy
 * already in memory, then reads the whole tag into one block with a NUL behind it; a list also
 * gets a table of pointers into that block, built by counting the strings and then splitting them
 * in place. The definition groups are allocated at start-up, made valid for each map and emptied
 * at its end. Lists of different tag groups share one definition group, so list_tag_groups must
 * change together with its slots.
 */
#include "foundation/string_lists.h"

#include "platform/text_encoding.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

#include <cstring>

static const char *const SOURCE = "string_definitions";

constexpr i16 MAXIMUM_TEXTS = 1024;
// Also the size of list_tag_groups, so that each slot of the group has its entry there.
constexpr i16 MAXIMUM_STRING_LISTS = 1024;

definition_group string_definitions = {
    "string", 'text', 1, MAXIMUM_TEXTS, i16(sizeof(text_definition)), nullptr, nullptr, nullptr, nullptr, nullptr};
definition_group string_list_definitions = {"string list", 'stli', 1, MAXIMUM_STRING_LISTS,
    i16(sizeof(string_list_definition)), nullptr, nullptr, nullptr, nullptr, nullptr};

// 'stli', 'temp' and 'ditl' share one group: a slot is named by its tag group
// and subgroup tag together.
static tag list_tag_groups[MAXIMUM_STRING_LISTS];

static bool is_line_end(u8 c)
{
    return c == 0 || c == '\n' || c == '\r';
}

// Every NUL, LF or CR ends a line; empty lines give no string.
static i32 split_lines(char *block, i32 size, char **strings, i32 maximum)
{
    // "one", CR, LF, CR, LF, "two" gives two strings: the four line ends in between are skipped
    // one by one.
    i32 count = 0;
    i32 at = 0;
    while (at < size) {
        if (is_line_end(u8(block[at]))) {
            if (strings) block[at] = 0;
            at++;
            continue;
        }
        // Strings past the maximum are still counted but their starts are not stored, so the
        // result can exceed the number of entries filled.
        if (strings && count < maximum) strings[count] = block + at;
        count++;
        while (at < size && !is_line_end(u8(block[at]))) at++;
    }
    return count;
}

// Walks characters (a lead byte and its trail as one): NUL, CR, LF or CR LF
// end a string, so an empty line is an empty string; "|r" inside a string
// becomes CR LF. A lead byte followed by NUL or at the end is one byte.
static i32 split_dialog(char *block, i32 size, char **strings, i32 maximum, lead_byte_test is_lead)
{
    // "a", CR, LF, CR, LF, "b" gives "a", "" and "b". A line end at the very end of the block
    // opens no further string: "a", LF gives one.
    i32 count = 0;
    i32 at = 0;
    while (at < size) {
        if (strings && count < maximum) strings[count] = block + at;
        count++;
        while (at < size && !is_line_end(u8(block[at]))) {
            // Tested before the "|r" case, so that a trail byte with the value of '|' is not taken
            // for the start of a break. Without is_lead every byte is its own character.
            if (is_lead && is_lead(block + at) && at + 1 < size && block[at + 1] != 0) {
                at += 2;
            } else if (block[at] == '|' && at + 1 < size && block[at + 1] == 'r') {
                // Two bytes replace two bytes, so nothing after them moves. The inserted CR LF
                // would be read as a line end by another pass, so a block may be split with
                // strings only once; counting beforehand changes nothing.
                if (strings) {
                    block[at] = '\r';
                    block[at + 1] = '\n';
                }
                at += 2;
            } else {
                at++;
            }
        }
        if (at < size) {
            // Remembered before the byte is overwritten, since the LF of a CR LF pair must not end
            // a second, empty string.
            const bool carriage_return = block[at] == '\r';
            if (strings) block[at] = 0;
            at++;
            if (carriage_return && at < size && block[at] == '\n') {
                if (strings) block[at] = 0;
                at++;
            }
        }
    }
    return count;
}

i32 split_string_block(tag group_tag, char *block, i32 size, char **strings, i32 maximum, lead_byte_test is_lead)
{
    if (!block || size <= 0) return 0;
    if (maximum < 0) maximum = 0;
    return group_tag == 'ditl' ? split_dialog(block, size, strings, maximum, is_lead)
                               : split_lines(block, size, strings, maximum);
}

static bool lead_byte_of_text_encoding(const char *text)
{
    return is_lead_byte(text);
}

static void free_text(text_definition *text)
{
    dispose_and_clear_pointer(&text->text);
}

// The pointers are cleared as well, so a slot freed here can be met again by dispose_string_lists
// without a second free.
static void free_string_list(string_list_definition *list)
{
    dispose_and_clear_pointer(&list->block);
    dispose_and_clear_pointer(&list->index_table);
}

void initialize_string_lists()
{
    allocate_definitions(&string_definitions);
    allocate_definitions(&string_list_definitions);
}

void initialize_string_lists_for_new_map()
{
    make_definitions_valid(&string_definitions);
    make_definitions_valid(&string_list_definitions);
}

void dispose_string_lists()
{
    // Holes left by delete_string_list still own their blocks.
    if (string_definitions.definitions) {
        // Goes over every slot up to count, deleted ones included, while the group is still valid.
        for (i16 index = 0; index < string_definitions.count; index++)
            free_text(reinterpret_cast<text_definition *>(string_definitions.definitions) + index);
    }
    if (string_list_definitions.definitions) {
        for (i16 index = 0; index < string_list_definitions.count; index++) {
            free_string_list(reinterpret_cast<string_list_definition *>(string_list_definitions.definitions) + index);
            list_tag_groups[index] = NONE_TAG;
        }
    }
    make_definitions_invalid(&string_definitions);
    make_definitions_invalid(&string_list_definitions);
}

// Returns the index of a loaded tag or NONE. Lists need their own search because an 'stli' and a
// 'ditl' tag may have the same subgroup tag; the slot must match in both. It runs from the last
// slot down, so the highest matching index wins.
static i16 find_loaded(tag group_tag, tag subgroup_tag)
{
    if (group_tag == 'text') return find_definition_index(&string_definitions, subgroup_tag);
    const definition_group *group = &string_list_definitions;
    if (!group->definitions) return NONE;
    for (i16 index = i16(group->count - 1); index >= 0; index--)
        if (group->subgroup_tags[index] == subgroup_tag && list_tag_groups[index] == group_tag) return index;
    return NONE;
}

// Callers asking for the same tag share one index, and no count of them is kept: deleting a list
// takes it from all of them unless it is marked in use.
i16 load_string_definition(tag group_tag, tag subgroup_tag, bool read_ahead)
{
    i16 index = find_loaded(group_tag, subgroup_tag);
    if (index != NONE) return index;

    tag_handle handle = find_tag(group_tag, subgroup_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size < 0) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read tag header for string '%s'.",
            tag_to_string(subgroup_tag));
        return NONE;
    }
    const u32 size = u32(info.size);
    // The extra byte holds the NUL that ends the last string, which may have no line end of its
    // own.
    char *block = static_cast<char *>(allocate_pointer(std::size_t(size) + 1));
    if (!block) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for string", i32(size + 1));
        return NONE;
    }
    bool read = size == 0 ||
                (read_ahead ? tag_file_read_ahead(handle, 0, size, block) : tag_file_read(handle, 0, size, block));
    if (!read) {
        report_error(error_file_read, SOURCE, __LINE__, "couldn't read string data for %s.", get_tag_name(handle));
        dispose_pointer(block);
        return NONE;
    }
    block[size] = 0;

    if (group_tag == 'text') {
        // The length stops at the first NUL, even when the tag has more bytes after it.
        text_definition text = {u32(std::strlen(block)), 0, block};
        index = new_definition(&string_definitions, subgroup_tag, &text);
        // The block belongs to this function until a definition has been made for it, so each
        // failure before that has to free it.
        if (index == NONE) dispose_pointer(block);
        return index;
    }

    // Counting pass: without a table the block is left as it is. "one", LF, "two" gives 2, and the
    // table gets two pointers.
    const i32 found = split_string_block(group_tag, block, i32(size), nullptr, 0, lead_byte_of_text_encoding);
    i32 count = found;
    // The limit is the largest value that the definition's i16 count can hold.
    if (count > MAXIMUM_STRING_LIST_STRINGS) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "string list '%s' has #%d strings; only the first #%d are kept.",
            get_tag_name(handle), found, MAXIMUM_STRING_LIST_STRINGS);
        count = MAXIMUM_STRING_LIST_STRINGS;
    }
    char **table = nullptr;
    if (count > 0) {
        table = static_cast<char **>(allocate_pointer(std::size_t(count) * sizeof(char *)));
        if (!table) {
            report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for index_table",
                i32(std::size_t(count) * sizeof(char *)));
            dispose_pointer(block);
            return NONE;
        }
    }
    // Splitting pass: ends the strings in place and fills the table. For an empty list the table
    // is NULL, so this only counts again, and the list is still stored with a count of 0.
    split_string_block(group_tag, block, i32(size), table, count, lead_byte_of_text_encoding);

    string_list_definition list = {i16(count), 0, block, table};
    index = new_definition(&string_list_definitions, subgroup_tag, &list);
    if (index == NONE) {
        free_string_list(&list);
        return NONE;
    }
    // Until this is set, find_loaded cannot match the new slot and a second request would load the
    // tag again.
    list_tag_groups[index] = group_tag;
    return index;
}

i16 get_text(tag subgroup_tag)
{
    return load_string_definition('text', subgroup_tag, false);
}

i16 get_string_list(tag subgroup_tag)
{
    return load_string_definition('stli', subgroup_tag, false);
}

i16 get_dialog_text_list(tag subgroup_tag)
{
    i16 index = find_loaded('ditl', subgroup_tag);
    if (index != NONE) return index;
    // Asked first because the loader reports an error for a missing tag, while a dialog without
    // texts is an ordinary case.
    if (find_tag('ditl', subgroup_tag) == NONE) return NONE;
    return load_string_definition('ditl', subgroup_tag, false);
}

const char *get_text_string(i16 text_index, u32 *length)
{
    const text_definition *text = static_cast<const text_definition *>(get_definition(&string_definitions, text_index));
    if (!text || !text->text) {
        if (length) *length = 0;
        return "";
    }
    if (length) *length = text->length;
    return text->text;
}

static const string_list_definition *list_at(i16 list_index)
{
    return static_cast<const string_list_definition *>(get_definition(&string_list_definitions, list_index));
}

i16 string_list_count(i16 list_index)
{
    const string_list_definition *list = list_at(list_index);
    return list ? list->count : 0;
}

const char *get_string_from_list(i16 list_index, i32 n)
{
    const string_list_definition *list = list_at(list_index);
    // The table is NULL for an empty list. A string returned below points into the list's block
    // and is gone once the list is freed.
    if (!list || !list->index_table || n < 0 || n >= list->count) return "";
    return list->index_table[n];
}

void delete_string_list(i16 list_index)
{
    string_list_definition *list =
        static_cast<string_list_definition *>(get_definition(&string_list_definitions, list_index));
    if (!list || list->in_use) return;
    // The block is freed only when the slot was really given up; resetting the tag group keeps
    // find_loaded from matching the slot.
    if (delete_definition(&string_list_definitions, list_index)) {
        free_string_list(list);
        list_tag_groups[list_index] = NONE_TAG;
    }
}

void mark_string_list_in_use(i16 list_index)
{
    string_list_definition *list =
        static_cast<string_list_definition *>(get_definition(&string_list_definitions, list_index));
    // Nothing here takes the mark back; a newly loaded list starts with 0.
    if (list) list->in_use = 1;
}

bool string_list_in_use(i16 list_index)
{
    const string_list_definition *list = list_at(list_index);
    return list && list->in_use;
}

void mark_string_list_tag_unknown(i16 list_index)
{
    // Calls the overload that takes a group, not itself.
    mark_string_list_tag_unknown(&string_list_definitions, list_index);
}

tag get_string_list_tag_group(i16 list_index)
{
    // The array is read only when list_at finds a list, so a rejected index never reaches it.
    return list_at(list_index) ? list_tag_groups[list_index] : NONE_TAG;
}
