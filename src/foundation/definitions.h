// Definition groups: typed tables of fixed-size records of game content,
// each loaded from its tag the first time it is asked for, brought up to date
// by the group's converter and postprocessed once. Modules declare their
// groups statically, allocate them at start-up, make them valid at new map
// and invalid at end of map.
#pragma once

#include <cstddef>

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/tag_file_formats.h"

struct definition_group;

// Receives, for one reference of a definition, the field that takes the
// loaded index.
typedef void (*definition_visit_proc)(tag group_tag, tag subgroup_tag, i16 *index_field, u32 flags);
typedef void (*definition_references_proc)(definition_group *group, i16 index, void *definition,
    definition_visit_proc visit);
// Nonzero on success.
typedef i32 (*definition_postprocess_proc)(definition_group *group, i16 index, tag_handle handle, void *definition);
// Rewrites an older definition in place into the current form; nonzero on success.
typedef i32 (*definition_converter_proc)(definition_group *group, tag_handle handle, i32 stored_version,
    const void *stored_copy, void *definition);

constexpr i32 DEFINITION_GROUP_NAME_SIZE = 32;
constexpr i32 DEFINITION_STACK_DEPTH = 8;
constexpr i32 MAXIMUM_DEFINITION_GROUPS = 64;

// definition flags
constexpr u16 DEFINITION_LOADED = 1;     // version-checked and postprocessed
constexpr u16 DEFINITION_PRELOADED = 2;  // its data was read by the preloader
constexpr u16 DEFINITION_VISITING = 4;   // free for the owner's dependency walks
constexpr u16 DEFINITION_READY = 8;      // passed its version check and its postprocess returned 1

constexpr tag UNKNOWN_STRING_LIST_TAG = make_tag('?', '?', '?', '?');

// Declared by its owner, e.g.
//   definition_group unit_definitions = {"unit", 'unit', 2, 512, 128, ...};
struct definition_group {
    char name[DEFINITION_GROUP_NAME_SIZE];
    tag group_tag;
    i32 version;
    i16 maximum;
    i16 definition_size;
    definition_references_proc references;
    definition_postprocess_proc postprocess;
    definition_converter_proc converter;
    const void *default_definition;
    byte_swap_descriptor descriptor;

    u8 *definitions = nullptr;
    tag *subgroup_tags = nullptr;    // NONE_TAG marks a removed definition
    u16 *definition_flags = nullptr;
    i16 count = -1;                  // -1 while invalid
    i16 stack_depth = 0;
    tag *loading_stack = nullptr;    // subgroup tags being read, bottom first
};

void initialize_definitions();
void allocate_definitions(definition_group *group);
void make_definitions_valid(definition_group *group);
void make_definitions_invalid(definition_group *group);

// Loads on first use; -1 on failure. A definition of another version is
// reported and its index returned unmarked, to be checked again next time.
i16 get_definition_index(definition_group *group, tag subgroup_tag);
// The same for a definition the data set may leave out (an effect the game
// does without): a tag that is not there is -1 with nothing logged, while a
// tag that is there but fails to load is reported as always.
i16 get_optional_definition_index(definition_group *group, tag subgroup_tag);
// A definition that failed its version check or postprocess keeps an index, so
// that it is not read again; users of its data ask this first.
// Inline, like get_definition below: units ask for their definitions many times a tick.
inline bool definition_index_in_range(const definition_group *group, i16 index)
{
    return group && group->definitions && index >= 0 && index < group->count;
}

inline bool definition_is_ready(const definition_group *group, i16 index)
{
    return group && group->definition_flags && index >= 0 && index < group->count &&
           (group->definition_flags[index] & DEFINITION_READY);
}
// A loaded definition, the most recently loaded duplicate first; -1 when none.
i16 find_definition_index(const definition_group *group, tag subgroup_tag);
// Copies definition_size bytes into the next slot; -1 when full or invalid.
i16 new_definition(definition_group *group, tag subgroup_tag, const void *definition);
// NULL for a removed definition or an index outside the loaded ones.
inline void *get_definition(const definition_group *group, i16 index)
{
    if (!definition_index_in_range(group, index) || group->subgroup_tags[index] == NONE_TAG) return nullptr;
    return group->definitions + std::size_t(index) * std::size_t(group->definition_size);
}
tag get_definition_subgroup_tag(const definition_group *group, i16 index);
tag_handle find_definition_tag(const definition_group *group, i16 index);
const char *get_definition_name(const definition_group *group, i16 index);
// 1 when the last definition went and the group shortened; 0 when it left a hole.
i32 delete_definition(definition_group *group, i16 index);
void mark_string_list_tag_unknown(definition_group *group, i16 index);

// The definition preloader: reads and stores a definition like
// get_definition_index, through the read-ahead window and without the
// version check and postprocess, which run on the first ordinary request.
i16 read_definition_ahead(definition_group *group, tag subgroup_tag);

// The registry of allocated groups, in allocation order.
i32 get_definition_group_count();
definition_group *get_registered_definition_group(i32 index);
// The registered group of that tag group, NULL when none.
definition_group *find_definition_group(tag group_tag);
