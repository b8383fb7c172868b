#include "render/skelmodel_instances.h"

#include <cstring>

#include "foundation/data_arrays.h"

// Interface step: numbered instances without blocks or animations, so that
// owners can exist before models load.

data_array skelmodel_data_array = {"skelmodels", MAXIMUM_SKELMODELS, i16(sizeof(skelmodel)), 0};

skelmodel *get_skelmodel(i16 instance)
{
    if (instance < 0 || instance >= skelmodel_data_array.high_index) return nullptr;
    skelmodel *model = static_cast<skelmodel *>(get_data_array_element(&skelmodel_data_array, instance));
    return model;
}

i16 new_skelmodel(i16 definition, i16 *, i16 *, i16 *, const skelmodel_colors *colors, bool local_random)
{
    i16 instance = new_data_array_element(&skelmodel_data_array);
    if (instance == NONE) return NONE;
    skelmodel *model = get_skelmodel(instance);
    model->flags = local_random ? SKELMODEL_LOCAL_RANDOM : 0;
    model->owner = model->parent = model->parent_bone = model->pool_record = NONE;
    model->first_child = model->next_sibling = model->previous_sibling = NONE;
    model->first_light = model->first_projectile_group = NONE;
    model->definition = definition;
    model->block = model->variant = model->skin = NONE;
    model->requested_state = model->animation = model->blend_from_animation = NONE;
    model->frame = model->blend_from_frame = NONE;
    model->death_animation = NONE;
    model->rate = 0x10000;
    model->blend_time = -1.0f;
    model->scale = 1.0f;
    model->bone_transforms = NONE;
    if (colors) model->colors = *colors;
    return instance;
}

void delete_skelmodel(i16 instance)
{
    if (get_skelmodel(instance)) delete_data_array_element(&skelmodel_data_array, instance);
}
void detach_skelmodel(i16) {}
void attach_skelmodel_to_object(i16 instance, i16 object)
{
    if (skelmodel *model = get_skelmodel(instance)) {
        model->owner = object;
        model->flags = u16((model->flags | SKELMODEL_OWNER_OBJECT) & ~SKELMODEL_OWNER_LOCAL_PROJECTILE);
    }
}
void attach_skelmodel_to_local_projectile(i16, i16) {}
void attach_skelmodel_to_parent(i16, i16, i16) {}
void update_skelmodel_bounds(i16) {}
void skelmodel_mark_projectile_groups(i16) {}
i16 find_skelmodel_in_tree(i16, i16, i16, bool, bool) { return NONE; }
void get_skelmodel_bone_position(world_point3d *out, i16, i16) { *out = {0, 0, 0}; }
void get_skelmodel_attachment_point(i16 instance, i16 attachment, world_point3d *out)
{
    get_skelmodel_bone_position(out, instance, attachment);
}
void get_skelmodel_attachment_key_point(i16, i16, world_vector3d *out) { *out = {0, 0, 0}; }
i32 skelmodel_segment_collision(const world_point3d *, world_point3d *, i32, world_vector3d *, i16) { return 0; }

f32 skelmodel_ray_distance(i16, const f32[3], const f32[3]) { return SKELMODEL_RAY_NO_HIT; }
void pose_skelmodel(i16) {}
void draw_skelmodels(i16, u16, u16) {}
void update_detail_scale() {}
