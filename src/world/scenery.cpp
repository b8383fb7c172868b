#include "world/scenery.h"

#include "world/explosions.h"
#include "world/objects.h"

// Nothing to do until the module is built.
void update_animated_scenery() {}

// Least behaviour until the module is built.
void initialize_scenery() {}
void initialize_scenery_for_new_map() {}
void dispose_scenery() {}

// No scenery is placed until the module is built.
void scenery_marker_palette_proc(marker_palette_entry *) {}
i16 place_scenery_marker(marker_data *) { return NONE; }

// No animated scenery exists until the module is built.
void delete_animated_scenery(i16) {}
void mark_scenery_object_dependencies(i16) {}

void damage_scenery(i16 object_index, const damage_definition *damage, damage_origin *origin)
{
    if (damage && origin) damage_object(object_index, damage, origin->amount, 0, nullptr, nullptr);
}
