// Local projectile groups and their physics: visual particles advanced per drawn frame.
#pragma once

#include "foundation/basic_types.h"

struct render_view;

struct marker_data;
struct marker_palette_entry;

// "local proj group" ('lpgr', version 1, 128 definitions of 128 bytes).
struct definition_group;
extern definition_group local_projectile_group_definitions;

void initialize_local_projectile_groups();
void initialize_local_projectile_groups_for_new_map();
void dispose_local_projectile_groups();
void update_local_projectile_groups_without_drawing(i16 ticks);

// The "local projectile group" marker type's procedures.
void local_projectile_group_marker_palette_proc(marker_palette_entry *entry);
i16 place_local_projectile_group_marker(marker_data *marker);

#include "foundation/maths.h"

// Group creation record.
struct local_projectile_group_spec {
    i16 definition;
    u16 flags;
    world_point3d point;
    u8 unused_16[8];
    i16 followed_object;
    u16 followed_identifier;
    i16 copied_object;
    u16 copied_identifier;
    u16 opacity;
    angle facing;
    u16 word;
    u8 unused_38[2];
};
static_assert(sizeof(local_projectile_group_spec) == 40);

// Services the skeletal models call; least behaviour until the groups are
// built: no group is ever made, so no model carries one.
i16 new_local_projectile_group(const local_projectile_group_spec *spec);
void attach_local_projectile_group_to_skelmodel(i16 group, i16 instance, i16 attachment_point);
void detach_local_projectile_group_from_skelmodel(i16 group);
void stop_local_projectile_group(i16 group);
// The next group on the same instance's list, -1 at the end.
i16 get_next_skelmodel_local_projectile_group(i16 group);
// Sets flag 4 on the group and on the groups chained behind it.
void mark_local_projectile_group_chain(i16 group);
// Marks what a group definition needs (its model, its chained group); least
// behaviour until the groups are built: nothing.
void mark_local_projectile_group_dependencies(i16 definition, i32 argument);

// Per drawn frame: advances every live group by the view's ticks and draws it.
// Least behaviour until the groups are built: there are none.
void draw_local_projectile_groups(const render_view *view);
