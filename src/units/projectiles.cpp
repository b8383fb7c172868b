#include "units/projectiles.h"

#include "units/projectile_definitions.h"

// Nothing to do until the module is built.
void update_projectiles() {}

// Least behaviour until the module is built: the definition groups that
// kinds of unit name are kept.
void initialize_projectiles()
{
    allocate_definitions(&projectile_definitions);
    allocate_definitions(&projectile_group_definitions);
}

void initialize_projectiles_for_new_map()
{
    for (definition_group *group : {&projectile_definitions, &projectile_group_definitions}) {
        make_definitions_invalid(group);
        make_definitions_valid(group);
    }
}

void dispose_projectiles()
{
    make_definitions_invalid(&projectile_definitions);
    make_definitions_invalid(&projectile_group_definitions);
}

// No projectile is placed until the module is built.
void projectile_marker_palette_proc(marker_palette_entry *) {}
i16 projectile_marker_placement_proc(marker_data *) { return NONE; }

// Nothing is marked until the module is built.
void mark_projectile_object_dependencies(i16) {}
void mark_projectile_dependencies(i16, i32) {}
bool projectile_survives_damage(i16) { return false; }

static void (*projectile_observer)(const projectile_spec *) = nullptr;

i16 new_projectile(const projectile_spec *spec)
{
    if (projectile_observer) projectile_observer(spec);
    return -1;
}

void set_stand_in_projectile_observer(void (*observer)(const projectile_spec *)) { projectile_observer = observer; }
