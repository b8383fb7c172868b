// Game records a map stores as a type-1 parameter of its actions, written
// from named fields:
//
//   param '#glo' 1 record knot
//   arrival 4096 8192
//   radius 2048
//   waiting "wave a" "arrived" "west"
//   partner "west"
//
// The lines after the `param` belong to the record until the next `action` or
// `param`. Action names become block positions when the block is built. The
// record is kept in the game's own struct, in host (little-endian) order:
// type-1 parameters are never swapped.
#pragma once

#include "kit/map_action_source.h"

#include <string>
#include <vector>

// Starts the record of that name as the parameter's data; false with the
// problem for an unknown name.
bool kit_start_action_record(kit_map_action_parameter *parameter, const std::string &record, const std::string &action,
    std::string *problem);
// Whether the open record has a field of that name.
bool kit_action_record_has_field(const kit_map_action_parameter &parameter, const std::string &field);
// One field line of the open record.
bool kit_action_record_line(kit_map_action_parameter *parameter, const std::vector<std::string> &words,
    std::string *problem);
