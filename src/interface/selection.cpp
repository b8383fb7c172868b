#include "interface/selection.h"

void initialize_selection()
{
    // Nothing to prepare until selections are kept.
}

// Least behaviour until the module is built.
void update_selection(action_queue_record *) {}
void store_selection_group(i16, i16, const u16 *) {}
void deselect_monster(i16) {}
