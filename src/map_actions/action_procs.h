// The table of map-action types: each four-character code names the
// procedure that runs an action of that type.
#pragma once

#include "platform/basic_types.h"

// Takes the action index; returns result bits (0x02 success, 0x04 finished; 0 failure).
typedef i32 (*map_action_procedure)(i16 action);

constexpr i32 MAP_ACTION_TYPE_COUNT = 59;

struct map_action_type_entry {
    tag code;
    map_action_procedure procedure;
};

// The table in its stored order, ended by a zero entry.
extern const map_action_type_entry map_action_types[MAP_ACTION_TYPE_COUNT + 1];

// None when no entry holds the code.
map_action_procedure get_map_action_procedure(tag code);
// Reports a code that stands twice in the table (kind 16).
void check_map_action_types();
// Compares every entry of a table with every later one; used by the check above.
void check_map_action_type_table(const map_action_type_entry *entries, i32 count);
// 1 when the code's procedure is built, 0 while it is the shared placeholder or unknown.
i32 map_action_procedure_is_built(tag code);

// The procedure every code points at until its own is built: reads and
// writes nothing, gives no order, draws nothing, returns 0.
i32 map_action_procedure_not_built(i16 action);

// 'acli': activates and deactivates listed actions.
i32 activate_listed_actions(i16 action);
// 'ctrl': sets properties of the subject units.
i32 control_map_action(i16 action);
