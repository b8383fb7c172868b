// The `action` and `param` statements of a mesh source: a map's script.
//
//   action "<name>" <'code'|none> [mode <0-5>] [delay <ticks>] [random <ticks>]
//          [initially_active] [activate_once] [delay_first] [delay_repeat]
//   param <'tag'> <type 0-22> <elements...>        for the action above it
//
// Elements by type: none for 0; a quoted text (stored with its NUL) or
// `hex <pairs...>` or `record <name>` (then field lines) for 1; action names (quoted) or numbers for 3; decimals for
// 8 (16.16, 1.0 = 65536); codes or none for 9, 11, 12, 22; numbers otherwise,
// two per point for 13, three for 18, four for 14. Actions are numbered from
// 0x8000 in the order they stand, and each gets its name as a 'name' parameter.
// A number may be given as first..last, every number between (long unit lists).
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

struct kit_map_action_parameter {
    tag tag_code;
    u16 type;
    u16 count;
    std::vector<u8> data;             // host order, unpadded
    std::vector<std::string> names;   // type 3: action names, resolved at the end
    std::vector<i32> name_positions;  // element index of each name
    std::string record;                    // type 1 written as a game record (see action_records.h)
    std::vector<std::string> position_names;  // actions whose block position goes at...
    std::vector<i32> position_offsets;        // ...these byte offsets, as little-endian i16
};

struct kit_map_action {
    std::string name;
    tag type;
    i16 mode;
    u32 flags;
    u32 delay;
    u32 random_delay;
    std::vector<kit_map_action_parameter> parameters;
};

struct kit_map_actions {
    std::vector<kit_map_action> actions;
};

// Takes one `action` or `param` statement, or a field line of a record
// parameter; false with the problem otherwise.
bool kit_map_action_statement(kit_map_actions *script, const std::vector<std::string> &words, std::string *problem);
// Whether the line starting with that word belongs to the record parameter last given.
bool kit_map_action_takes_line(const kit_map_actions &script, const std::string &word);
// The mesh's action block: count records then the parameter area, big-endian.
bool kit_build_map_action_block(const kit_map_actions &script, std::vector<u8> *block, u32 *count,
    std::string *problem);
// The same from a text of only such statements (blank lines and '#' comments allowed).
bool kit_build_map_action_block_text(const std::string &text, std::vector<u8> *block, u32 *count,
    std::string *problem);
