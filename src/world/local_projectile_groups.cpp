#include "world/local_projectile_groups.h"

#include "foundation/definitions.h"

// Loaded whole until the groups are built, so that what names them resolves.
definition_group local_projectile_group_definitions = {"local proj group", 'lpgr', 1, 128, 128, nullptr, nullptr,
    nullptr, nullptr, nullptr};

// Least behaviour until the module is built.
void initialize_local_projectile_groups() { allocate_definitions(&local_projectile_group_definitions); }

void initialize_local_projectile_groups_for_new_map()
{
    make_definitions_invalid(&local_projectile_group_definitions);
    make_definitions_valid(&local_projectile_group_definitions);
}

void dispose_local_projectile_groups() { make_definitions_invalid(&local_projectile_group_definitions); }
void update_local_projectile_groups_without_drawing(i16) {}

// No group is placed until the module is built.
void local_projectile_group_marker_palette_proc(marker_palette_entry *) {}
i16 place_local_projectile_group_marker(marker_data *) { return NONE; }

i16 new_local_projectile_group(const local_projectile_group_spec *) { return -1; }
void attach_local_projectile_group_to_skelmodel(i16, i16, i16) {}
void detach_local_projectile_group_from_skelmodel(i16) {}
void stop_local_projectile_group(i16) {}
i16 get_next_skelmodel_local_projectile_group(i16) { return -1; }
void mark_local_projectile_group_chain(i16) {}
void mark_local_projectile_group_dependencies(i16, i32) {}

void draw_local_projectile_groups(const render_view *) {}
