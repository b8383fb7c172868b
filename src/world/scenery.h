// Scenery.
#pragma once

#include "foundation/basic_types.h"

struct marker_data;
struct marker_palette_entry;

void update_animated_scenery();

struct damage_definition;
struct damage_origin;
// Damage dealt to a scenery object. Least behaviour until breaking is built:
// the object takes it through damage_object.
void damage_scenery(i16 object_index, const damage_definition *damage, damage_origin *origin);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_scenery();
void initialize_scenery_for_new_map();
void dispose_scenery();

// The "Scenery" marker type's procedures.
void scenery_marker_palette_proc(marker_palette_entry *entry);
i16 place_scenery_marker(marker_data *marker);

// Frees an "anim. scenery" element (-1 does nothing).
void delete_animated_scenery(i16 animated_scenery_index);
// Marks what the scenery record's definition uses, for preloading.
void mark_scenery_object_dependencies(i16 scenery_index);
