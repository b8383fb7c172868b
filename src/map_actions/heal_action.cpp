#include "map_actions/heal_action.h"

#include "map_actions/action_procs.h"

// Not built yet: behaves as the type table's placeholder.
i32 map_action_sham(i16 action) { return map_action_procedure_not_built(action); }
