/*
 * Keeps a table of fixed-size records for each definition group, filled from tag files on demand
 * and looked up by subgroup tag. A group is allocated, which also registers it, and then made
 * valid; while its count is -1, requests fail. load_definition finds a record or reads it through
 * a temporary buffer and appends it with new_definition, and get_definition_index then adds the
 * version check, conversion and postprocess. Reading ahead stops after the load, so the first
 * ordinary request finishes the record. The registry holds pointers to the allocated groups so
 * that other code can walk them or find one by group tag.
 */
#include "foundation/definitions.h"

#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"

#include <cstring>

static const char *const SOURCE = "definitions";
static const char *const PRELOAD_SOURCE = "preload_definitions";

// Holds pointers only, packed from index 0 in order of registration; a registered group must stay
// alive.
static definition_group *registry[MAXIMUM_DEFINITION_GROUPS];
static i32 registry_count = 0;

static void *slot_of(const definition_group *group, i16 index)
{
    // No range check: callers pass an index below the maximum.
    return group->definitions + std::size_t(index) * std::size_t(group->definition_size);
}

// Run this before allocating groups: those registered earlier drop out until allocate_definitions
// is called for them again.
void initialize_definitions()
{
    registry_count = 0;
    std::memset(registry, 0, sizeof(registry));
}

// Compares pointers, so a group allocated twice is still listed once.
static void register_group(definition_group *group)
{
    for (i32 i = 0; i < registry_count; i++)
        if (registry[i] == group) return;
    if (registry_count >= MAXIMUM_DEFINITION_GROUPS) {
        // The group still works; only the preload list writer misses it.
        report_error(error_array_full, SOURCE, __LINE__, "there is no room to register %s definitions.",
            group->name);
        return;
    }
    registry[registry_count++] = group;
}

void allocate_definitions(definition_group *group)
{
    if (!group) return;
    const i32 maximum = group->maximum > 0 ? group->maximum : 0;
    const i32 size = group->definition_size > 0 ? group->definition_size : 0;
    // A group allocated before (a second start-up in one process) keeps its blocks.
    if (!group->subgroup_tags) {
        // The extra byte keeps the request above zero when the maximum is 0. Each block is tested
        // on its own, so a call after a partial failure allocates only what is still absent.
        group->subgroup_tags = static_cast<tag *>(allocate_pointer(std::size_t(maximum) * sizeof(tag) + 1));
        if (!group->subgroup_tags) {
            report_error(error_out_of_memory, SOURCE, __LINE__,
                "couldn't allocate %d bytes for subgroup_tags for %s definitions.", maximum * 4, group->name);
            return;
        }
    }
    if (!group->definitions) {
        group->definitions = static_cast<u8 *>(allocate_pointer(std::size_t(maximum) * std::size_t(size) + 1));
        if (!group->definitions) {
            report_error(error_out_of_memory, SOURCE, __LINE__,
                "couldn't allocate %d bytes for definitions for %s definitions.", maximum * size, group->name);
            return;
        }
    }
    if (!group->definition_flags) {
        group->definition_flags = static_cast<u16 *>(allocate_pointer(std::size_t(maximum) * sizeof(u16) + 1));
        if (!group->definition_flags) {
            report_error(error_out_of_memory, SOURCE, __LINE__,
                "couldn't allocate %d bytes for definition flags for %s definitions.", maximum * 2, group->name);
            return;
        }
    }
    if (!group->loading_stack) {
        group->loading_stack = static_cast<tag *>(allocate_pointer(DEFINITION_STACK_DEPTH * sizeof(tag)));
        if (!group->loading_stack) {
            report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate %d bytes for stack for %s definitions.",
                i32(DEFINITION_STACK_DEPTH * sizeof(tag)), group->name);
            return;
        }
    }
    // Allocated but not valid. Calling this on a valid group also puts its records out of reach
    // until it is made valid, and then it starts empty.
    group->count = -1;
    group->stack_depth = 0;
    register_group(group);
}

// Acts only on a count of -1, so a second call in a row does not throw away records already
// loaded.
void make_definitions_valid(definition_group *group)
{
    // A group whose allocation failed part way stays invalid.
    if (!group || !group->definitions || !group->subgroup_tags || !group->definition_flags || !group->loading_stack ||
        group->count != -1)
        return;
    group->count = 0;
    group->stack_depth = 0;
    // Tags and records need no clearing: a count of 0 hides them and new_definition overwrites
    // both.
    std::memset(group->definition_flags, 0, std::size_t(group->maximum > 0 ? group->maximum : 0) * sizeof(u16));
}

void make_definitions_invalid(definition_group *group)
{
    if (!group || !group->definitions) return;
    group->count = -1;
    group->stack_depth = 0;
}

// Searches from the newest record down, so the later of two with the same tag is found. An invalid
// group, with count -1, starts at -2 and finds nothing.
i16 find_definition_index(const definition_group *group, tag subgroup_tag)
{
    if (!group || !group->definitions) return NONE;
    for (i16 index = i16(group->count - 1); index >= 0; index--)
        if (group->subgroup_tags[index] == subgroup_tag) return index;
    return NONE;
}

// Appends at the end and does not refill slots that delete_definition left behind. Without source
// bytes the record is all zeros. Its flags start at 0, so get_definition_index still has to check
// and postprocess it.
i16 new_definition(definition_group *group, tag subgroup_tag, const void *definition)
{
    if (!group || !group->definitions || group->count < 0) {
        report_error(error_array_bounds, SOURCE, __LINE__, "%s definitions are not valid, couldn't add '%s'.",
            group ? group->name : "<unknown>", tag_to_string(subgroup_tag));
        return NONE;
    }
    if (group->count >= group->maximum) {
        const char *name =
            subgroup_tag == NONE_TAG ? "<unknown>" : get_tag_name(find_tag(group->group_tag, subgroup_tag));
        report_error(error_array_full, SOURCE, __LINE__, "there are no more free %s definitions for '%s'.",
            group->name, name);
        return NONE;
    }
    i16 index = group->count;
    void *slot = slot_of(group, index);
    if (definition)
        std::memcpy(slot, definition, std::size_t(group->definition_size));
    else
        std::memset(slot, 0, std::size_t(group->definition_size));
    group->subgroup_tags[index] = subgroup_tag;
    // The slot may have held a deleted definition: its flags must not carry over.
    group->definition_flags[index] = 0;
    group->count++;
    return index;
}

tag get_definition_subgroup_tag(const definition_group *group, i16 index)
{
    return definition_index_in_range(group, index) ? group->subgroup_tags[index] : NONE_TAG;
}

tag_handle find_definition_tag(const definition_group *group, i16 index)
{
    if (!definition_index_in_range(group, index) || group->subgroup_tags[index] == NONE_TAG) return NONE;
    return find_tag(group->group_tag, group->subgroup_tags[index]);
}

const char *get_definition_name(const definition_group *group, i16 index)
{
    return get_tag_name(find_definition_tag(group, index));
}

// Returns 1 only when the slot is given back. Deleting the last record lowers the count; an
// earlier one just loses its tag, so that the indices after it keep their meaning. With 5 records,
// deleting index 2 leaves the count at 5, while deleting index 4 makes it 4.
i32 delete_definition(definition_group *group, i16 index)
{
    if (!definition_index_in_range(group, index)) return 0;
    if (index == group->count - 1) {
        group->subgroup_tags[index] = NONE_TAG;
        group->definition_flags[index] = 0;
        group->count--;
        return 1;
    }
    group->subgroup_tags[index] = NONE_TAG;
    return 0;
}

// The record stays in place and counted under the new tag, so indices already handed out still
// reach it.
void mark_string_list_tag_unknown(definition_group *group, i16 index)
{
    if (definition_index_in_range(group, index)) group->subgroup_tags[index] = UNKNOWN_STRING_LIST_TAG;
}

// Steps shared by the ordinary request and the preloader: find the definition
// or read it into the next slot. The version check is the caller's.
static i16 load_definition(definition_group *group, tag subgroup_tag, bool read_ahead)
{
    const char *source = read_ahead ? PRELOAD_SOURCE : SOURCE;
    if (!group) return NONE;
    if (subgroup_tag == NONE_TAG) {
        report_error(error_data_corrupted, source, __LINE__, "tried to read non-existant (i.e., NONE) %s definition",
            group->name);
        return NONE;
    }
    if (!group->definitions || group->count < 0) {
        report_error(error_array_bounds, source, __LINE__, "%s definitions are not valid, couldn't load '%s'.",
            group->name, tag_to_string(subgroup_tag));
        return NONE;
    }

    i16 index = find_definition_index(group, subgroup_tag);
    if (index != NONE) return index;

    tag_handle handle = find_tag(group->group_tag, subgroup_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) {
        // Reading ahead reports this as an error, while an ordinary request only logs it.
        if (read_ahead)
            report_error(error_file_read, source, __LINE__, "couldn't read header for %s definition '%s'.", group->name,
                tag_to_string(subgroup_tag));
        else
            log_message(source, __LINE__, "couldn't read header for %s definition '%s'.", group->name,
                tag_to_string(subgroup_tag));
        return NONE;
    }

    const i32 depth = group->stack_depth > 0 ? group->stack_depth : 0;
    // A tag on the stack is still being read by an outer call, so this returns the index its
    // record will get. Inner loads are appended first: with count 5 and a stack of A then B, B
    // gets 5 + 2 - 1 - 1 = 5 and A gets 5 + 2 - 0 - 1 = 6. No record stands behind that index yet,
    // and it comes true only if the loads in between succeed.
    for (i32 position = 0; position < depth && position < DEFINITION_STACK_DEPTH; position++)
        if (group->loading_stack[position] == subgroup_tag) return i16(group->count + depth - position - 1);
    if (depth >= DEFINITION_STACK_DEPTH) {
        report_error(error_array_full, source, __LINE__, "%s definition stack overflow, couldn't load '%s'",
            group->name, get_tag_name(handle));
        return NONE;
    }

    const i32 size = group->definition_size;
    // Reading into a separate buffer means a failed read leaves no half-filled slot in the group.
    void *buffer = allocate_pointer(std::size_t(size > 0 ? size : 1));
    if (!buffer) {
        report_error(error_out_of_memory, source, __LINE__, "couldn't allocate #%d bytes for new %s definition '%s'.",
            size, group->name, get_tag_name(handle));
        return NONE;
    }
    group->loading_stack[depth] = subgroup_tag;
    group->stack_depth = i16(depth + 1);
    std::memset(buffer, 0, std::size_t(size > 0 ? size : 1));

    // An older version may be shorter: its converter sees the rest as zeros.
    // At the current version (or a newer one) the whole record must be there.
    u32 read_size = u32(size > 0 ? size : 0);
    bool readable = true;
    // For a group at version 3 with 64-byte records, a 48-byte tag of version 2 is read as 48
    // bytes plus 16 zeros, while a 48-byte tag of version 3 is refused.
    if (info.size < 0 || u32(info.size) < read_size) {
        if (i32(u16(info.version)) < group->version)
            read_size = u32(info.size < 0 ? 0 : info.size);
        else
            readable = false;
    }
    bool read = readable && (read_size == 0 || (read_ahead ? tag_file_read_ahead(handle, 0, read_size, buffer)
                                                           : tag_file_read(handle, 0, read_size, buffer)));
    index = NONE;
    if (read) {
        // Swapped before it is stored, so the converter and the postprocess see the swapped
        // record. A group without a descriptor keeps the bytes as read.
        if (group->descriptor) byte_swap_data(group->name, buffer, size, 1, group->descriptor);
        index = new_definition(group, subgroup_tag, buffer);
    } else {
        report_error(error_file_read, source, __LINE__, "couldn't read %s definition for '%s' (%s).", group->name,
            get_tag_name(handle), tag_to_string(subgroup_tag));
    }
    dispose_pointer(buffer);
    // Every path after the push comes through here, so a failed read also takes its tag off the
    // stack.
    group->stack_depth = i16(depth);
    return index;
}

// Sets no flags: the version check, conversion and postprocess wait for the first
// get_definition_index.
i16 read_definition_ahead(definition_group *group, tag subgroup_tag)
{
    return load_definition(group, subgroup_tag, true);
}

// Returns the index even if the version check, conversion or postprocess fails, so an index alone
// does not mean the record is usable; DEFINITION_READY does.
i16 get_definition_index(definition_group *group, tag subgroup_tag)
{
    i16 index = load_definition(group, subgroup_tag, false);
    // An index at or past the count is a prediction from the loading stack with no record to work
    // on yet. A record already marked loaded needs no second pass.
    if (index == NONE || index >= group->count || (group->definition_flags[index] & DEFINITION_LOADED)) return index;

    tag_handle handle = find_definition_tag(group, index);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info)) return index;
    const char *name = get_tag_name(handle);
    // Stays good through the callbacks below, since the group's block does not move when records
    // are added.
    void *definition = slot_of(group, index);
    const i32 stored_version = u16(info.version);

    if (stored_version > group->version) {
        report_error(error_data_version, SOURCE, __LINE__, "%s definition for '%s' is too new (#%d>#%d).", group->name,
            name, stored_version, group->version);
        return index;
    }
    if (stored_version < group->version) {
        // The converter gets the old bytes in a copy, so it can write the new layout over the slot
        // without losing what it still has to read.
        void *copy = allocate_pointer(std::size_t(group->definition_size > 0 ? group->definition_size : 1));
        if (!copy) {
            report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes to convert '%s' definition '%s'.",
                i32(group->definition_size), group->name, name);
            return index;
        }
        std::memcpy(copy, definition, std::size_t(group->definition_size));
        // A group without a converter accepts no older version.
        bool converted = group->converter && group->converter(group, handle, stored_version, copy, definition);
        dispose_pointer(copy);
        if (!converted) {
            report_error(error_data_version, SOURCE, __LINE__, "%s definition for '%s' is too old (#%d<#%d).",
                group->name, name, stored_version, group->version);
            return index;
        }
    }

    // Set before the postprocess runs: if that asks for the same tag again, directly or through
    // another definition, it gets the index back instead of starting over. It also means a failed
    // postprocess is not tried again.
    group->definition_flags[index] |= DEFINITION_LOADED;
    if (group->postprocess && !group->postprocess(group, index, handle, definition)) {
        report_error(error_unknown, SOURCE, __LINE__, "%s definition postprocess failed on '%s'/'%s'.", group->name,
            get_tag_name(handle), tag_to_string(group->subgroup_tags[index]));
        return index;
    }
    group->definition_flags[index] |= DEFINITION_READY;
    return index;
}

// Looks first, so an absent definition gives NONE without the message load_definition would log. A
// record already in the group is accepted even if its tag can no longer be found.
i16 get_optional_definition_index(definition_group *group, tag subgroup_tag)
{
    if (!group || subgroup_tag == NONE_TAG) return NONE;
    if (find_definition_index(group, subgroup_tag) == NONE && find_tag(group->group_tag, subgroup_tag) == NONE)
        return NONE;
    return get_definition_index(group, subgroup_tag);
}

i32 get_definition_group_count()
{
    return registry_count;
}

definition_group *get_registered_definition_group(i32 index)
{
    return index >= 0 && index < registry_count ? registry[index] : nullptr;
}

// If two groups share a group tag, the one registered first is returned.
definition_group *find_definition_group(tag group_tag)
{
    for (i32 i = 0; i < registry_count; i++)
        if (registry[i]->group_tag == group_tag) return registry[i];
    return nullptr;
}
