// The local player's unit selection and the stored unit lists.
#pragma once

#include "foundation/basic_types.h"

void initialize_selection();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
struct action_queue_record;

void update_selection(action_queue_record *record);

// Stores the units as the local selection group (film playback). Least
// behaviour until groups are built: nothing.
void store_selection_group(i16 group, i16 count, const u16 *identifiers);

// Takes the unit out of the local selection when a script moves it. Least
// behaviour until the selection is built: nothing.
void deselect_monster(i16 monster_index);
