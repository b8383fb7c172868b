/*
 * Manages placed copies of skeletal models: creating and deleting trees of them, linking them to
 * objects, particles and parent bones, and answering where a bone is or whether a segment hits the
 * model. Instances sit in a data array and refer to each other by index, with children kept in
 * doubly linked lists. Creation follows the attachments on the bones recursively, and changes to
 * the tree are carried up to the root as new bounds. Bone positions are worked out in floating
 * point by composing poses from the root down, while collision uses integers in the model's own
 * space.
 */
#include "world/skelmodel_instances.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/data_arrays.h"
#include "foundation/random.h"
#include "foundation/system.h"
#include "core/simulation_hooks.h"
#include "world/texture_stacks.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/objects.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_pose.h"

data_array skelmodel_data_array = {"skelmodels", MAXIMUM_SKELMODELS, i16(sizeof(skelmodel)), 0};

// An owning object with this flag has the projectile groups of its model marked, both when the
// model is attached and when a child is added anywhere in its tree.
constexpr u32 OBJECT_MARKS_PROJECTILE_GROUPS = 0x4000000;

// Null for a missing model and also for one whose block is NONE, so callers need a single test.
const skmd_block_view *skelmodel_block(const skelmodel *model)
{
    return model ? get_skelmodel_block(model->definition, model->block) : nullptr;
}

// The modulus must not be zero; both uses check their total or count first.
static u16 draw(bool local, u32 modulus)
{
    return u16((local ? local_random() : global_random()) % modulus);
}

// The chain of definitions being created, so that a model attaching itself
// (directly or through others) stops instead of filling the array.
struct creation_chain {
    // Holds just the ancestors of the model being created, since each entry is dropped when its
    // model is finished. Two siblings may therefore share a definition.
    i16 definitions[SKELMODEL_MAXIMUM_TREE_DEPTH];
    i32 depth;
};

// Builds one instance and, depth first, everything attached to its bones. The choice arrays are
// read and written at *counter, which goes up once per model that gets an instance, parents before
// children. Passing the filled arrays again with the counter reset asks for the same blocks and
// variants.
static i16 create_skelmodel(i16 definition, i16 *block_choices, i16 *variant_choices, i16 *counter,
    const skelmodel_colors *colors, bool local_random, creation_chain *chain)
{
    if (!get_skelmodel_definition(definition) || chain->depth >= SKELMODEL_MAXIMUM_TREE_DEPTH) return NONE;
    // A definition already on the chain would attach itself without end, so that attachment is
    // left out and its parent is still created.
    for (i32 i = 0; i < chain->depth; i++)
        if (chain->definitions[i] == definition) return NONE;
    const i16 instance = new_data_array_element(&skelmodel_data_array);
    if (instance == NONE) return NONE;
    skelmodel *model = get_skelmodel(instance);
    const skeletal_model_definition *record = get_skelmodel_definition(definition);
    const i16 blocks = get_skelmodel_block_count(definition);

    i16 block = block_choices && counter ? block_choices[*counter] : i16(NONE);
    // A choice of NONE, or one that doesn't fit this model, is replaced by a weighted draw.
    if (block < 0 || block >= blocks) {
        u32 total = 0;
        for (i32 k = 0; k < blocks; k++) total += record->blocks[k].weight;
        block = 0;
        if (total > 0) {
            // Subtracts weights until the draw goes below zero. With weights 3, 1 and 2, draws 0
            // to 2 pick block 0, draw 3 picks block 1, and 4 or 5 pick block 2. A block of weight
            // 0 can't be drawn unless all weights are 0, in which case block 0 is used.
            i64 r = draw(local_random, total);
            for (i16 k = 0; k < blocks; k++) {
                r -= record->blocks[k].weight;
                if (r < 0) {
                    block = k;
                    break;
                }
            }
        }
    }
    // A model without blocks still gets an instance, with no view, no bones and no attachments.
    if (blocks == 0) block = NONE;
    const skmd_block_view *view = get_skelmodel_block(definition, block);
    const u16 stacks = view ? get_texture_stack_count(view->header->texture_stack) : 0;
    i16 variant = variant_choices && counter ? variant_choices[*counter] : i16(NONE);
    if (variant < 0 || variant >= stacks) variant = stacks > 0 ? i16(draw(local_random, stacks)) : i16(0);
    // Recorded before the children are created, so that a parent's entry comes ahead of theirs.
    // The values written are the ones used, even where the caller's choice was replaced.
    if (counter) {
        if (block_choices) block_choices[*counter] = block;
        if (variant_choices) variant_choices[*counter] = variant;
        (*counter)++;
    }

    model->flags = local_random ? SKELMODEL_LOCAL_RANDOM : 0;
    // All links must be cleared before the bone loop below, because attaching a child, light or
    // group reads and extends these lists.
    model->owner = model->parent = model->parent_bone = model->pool_record = NONE;
    model->first_child = model->next_sibling = model->previous_sibling = NONE;
    model->first_light = model->first_projectile_group = NONE;
    model->definition = definition;
    model->block = block;
    model->variant = variant;
    // The skin is the drawing's; the tick never reads it.
    model->skin = view ? run_hook_or(i16(NONE), &simulation_hooks::skin_of_model, view->header->texture_stack, variant, colors)
                       : i16(NONE);
    model->requested_state = model->animation = model->blend_from_animation = NONE;
    model->frame = model->blend_from_frame = NONE;
    model->death_animation = NONE;
    model->fraction = 0;
    model->rate = SKELMODEL_RATE_ONE;
    model->blend_weight = 0.0f;
    model->blend_time = -1.0f;
    model->changed = 0;
    model->detail = 256;
    // The block's own scale applies while the model is a root. attach_skelmodel_to_parent replaces
    // it with 1.0 for a child.
    model->scale = view ? view->header->default_scale : 1.0f;
    model->radius = model->light_radius = 0;
    model->bone_transforms = NONE;
    model->opacity = 255;
    model->colors = colors ? *colors : skelmodel_colors{};

    chain->definitions[chain->depth++] = definition;
    for (u32 b = 0; view && b < view->header->bone_count; b++) {
        const skmd_bone &bone = view->bones[b];
        if (bone.attachment == NONE) continue;
        switch (bone.flags & SKMD_ATTACHMENT_KIND_MASK) {
        case SKMD_ATTACH_MODEL: {
            i16 child = create_skelmodel(bone.attachment, block_choices, variant_choices, counter, colors, local_random,
                chain);
            // Attaching happens after the child's own subtree is complete. A child that could not
            // be made is skipped without undoing the parent.
            if (child != NONE) attach_skelmodel_to_parent(child, instance, i16(b));
            break;
        }
        case SKMD_ATTACH_LOCAL_LIGHT: {
            i16 light = new_local_light(bone.attachment);
            if (light != NONE) attach_local_light_to_skelmodel(light, instance, i16(b));
            break;
        }
        case SKMD_ATTACH_LOCAL_PROJECTILE_GROUP: {
            local_projectile_group_spec spec = {};
            spec.definition = bone.attachment;
            // Zero is a valid object index, so clearing the spec is not enough to say that there
            // is no object.
            spec.followed_object = spec.copied_object = NONE;
            i16 group = new_local_projectile_group(&spec);
            if (group != NONE) attach_local_projectile_group_to_skelmodel(group, instance, i16(b));
            break;
        }
        default: break;
        }
    }
    // Taken off the chain so that a later sibling may use the same definition.
    chain->depth--;
    // Needed for a model without attached models, for which nothing above has worked out the
    // radius yet.
    update_skelmodel_bounds(instance);
    return instance;
}

i16 new_skelmodel(i16 definition, i16 *block_choices, i16 *variant_choices, i16 *choice_counter,
    const skelmodel_colors *colors, bool local_random)
{
    creation_chain chain = {};
    return create_skelmodel(definition, block_choices, variant_choices, choice_counter, colors, local_random, &chain);
}

// Takes the model out of its parent's list of children and makes it a root again. The neighbours
// are joined to each other first, while this model's own sibling links are still intact.
static void detach_from_parent(skelmodel *model)
{
    skelmodel *parent = get_skelmodel(model->parent);
    if (!parent) return;
    if (skelmodel *previous = get_skelmodel(model->previous_sibling)) previous->next_sibling = model->next_sibling;
    else parent->first_child = model->next_sibling;
    if (skelmodel *next = get_skelmodel(model->next_sibling)) next->previous_sibling = model->previous_sibling;
    // Kept because the field is cleared before the bounds are updated, and the update must run
    // after unlinking or the parent would still count this child.
    const i16 parent_index = model->parent;
    model->parent = model->parent_bone = model->next_sibling = model->previous_sibling = NONE;
    const skmd_block_view *view = skelmodel_block(model);
    // Undoes the 1.0 set on attaching, as a root is drawn at its block's scale.
    model->scale = view ? view->header->default_scale : 1.0f;
    update_skelmodel_bounds(parent_index);
}

static void detach_from_owner(i16 instance, skelmodel *model)
{
    // The object may have been given another model in the meantime. Its link is cleared only if it
    // still names this one.
    if (object_data *object = skelmodel_owner_object(model))
        if (object->model_instance == instance) object->model_instance = NONE;
    model->owner = NONE;
    model->flags &= u16(~(SKELMODEL_OWNER_OBJECT | SKELMODEL_OWNER_LOCAL_PROJECTILE));
}

void detach_skelmodel(i16 instance)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model) return;
    detach_from_parent(model);
    detach_from_owner(instance, model);
}

// Cuts the model loose from parent and owner, hands its lights over to the world, deletes its
// children, stops its projectile groups and at last frees the slot. The slot must go last, since
// every step before it still reads the record.
void delete_skelmodel(i16 instance)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model) return;
    model->pool_record = NONE;
    detach_skelmodel(instance);
    for (i16 light = model->first_light, guard = 0; light != NONE && guard < 1024; guard++) {
        // The next index is read before the light is released, as its link may not survive that.
        // The guard ends the walk if the list should ever loop.
        const i16 next = get_next_skelmodel_local_light(light);
        release_local_light_to_world(light);
        light = next;
    }
    model->first_light = NONE;
    // Deleting a child also unlinks it here through detach_from_parent, which moves first_child
    // on; that is what ends the loop. An index without a record would never move on, so the list
    // is dropped in that case.
    while (model->first_child != NONE) {
        const i16 child = model->first_child;
        if (!get_skelmodel(child)) {
            model->first_child = NONE;
            break;
        }
        delete_skelmodel(child);
    }
    for (i16 group = model->first_projectile_group, guard = 0; group != NONE && guard < 1024; guard++) {
        const i16 next = get_next_skelmodel_local_projectile_group(group);
        stop_local_projectile_group(group);
        detach_local_projectile_group_from_skelmodel(group);
        group = next;
    }
    model->first_projectile_group = NONE;
    delete_data_array_element(&skelmodel_data_array, instance);
}

// Limits to the 16-bit range instead of wrapping: 40000 becomes 32767.
static i16 clamp_i16(i64 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

void set_skelmodel_colors(i16 instance, const skelmodel_colors *colors)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model) return;
    // The word field outlives a change of colours, so it is saved around the assignment. Null
    // colours reset the other fields to zero. Children keep their own colours and skins.
    const u32 word = model->colors.word;
    model->colors = colors ? *colors : skelmodel_colors{};
    model->colors.word = word;
    const skmd_block_view *view = skelmodel_block(model);
    // The skin is the drawing's; the tick never reads it.
    model->skin = view ? run_hook_or(i16(NONE), &simulation_hooks::skin_of_model, view->header->texture_stack,
                             model->variant, colors)
                       : i16(NONE);
}

void attach_skelmodel_to_object(i16 instance, i16 object_index)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model || object_index < 0 || object_index >= MAXIMUM_OBJECTS) return;
    object_data *object = get_object(object_index);
    if (!object) return;
    // The link is kept on both sides: the object names its model and the model names its owner.
    object->model_instance = instance;
    model->owner = object_index;
    // owner holds either an object index or a particle index, and the two flags say which, so
    // setting one must clear the other.
    model->flags = u16((model->flags | SKELMODEL_OWNER_OBJECT) & ~SKELMODEL_OWNER_LOCAL_PROJECTILE);
    if (const skmd_block_view *view = skelmodel_block(model)) {
        // Object scale is 256 for full size: an extent of 600 at scale 128 gives 300. The radius
        // set here covers this model's first extents; update_skelmodel_bounds below replaces it
        // with one for the whole tree, while the lower and upper extents stay.
        object->radius = clamp_i16((i64(view->header->extents[0]) * object->scale) >> 8);
        object->lower_extent = clamp_i16((i64(view->header->extents[1]) * object->scale) >> 8);
        object->upper_extent = clamp_i16((i64(view->header->extents[2]) * object->scale) >> 8);
    }
    update_skelmodel_bounds(instance);
    if (object->flags & OBJECT_MARKS_PROJECTILE_GROUPS) skelmodel_mark_projectile_groups(instance);
}

void attach_skelmodel_to_local_projectile(i16 instance, i16 local_projectile)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model) return;
    model->owner = local_projectile;
    model->flags = u16((model->flags | SKELMODEL_OWNER_LOCAL_PROJECTILE) & ~SKELMODEL_OWNER_OBJECT);
    update_skelmodel_bounds(instance);
}

// Climbs to the top of the tree. The limit on steps ends the climb even if the links form a loop.
static i16 root_of(i16 instance)
{
    for (i32 depth = 0; depth < SKELMODEL_MAXIMUM_TREE_DEPTH; depth++) {
        const skelmodel *model = get_skelmodel(instance);
        if (!model || model->parent == NONE) return instance;
        instance = model->parent;
    }
    return instance;
}

// Starts with the instance itself, so a model also counts as being on its own chain.
static bool on_parent_chain(i16 instance, i16 candidate)
{
    for (i32 depth = 0; depth < SKELMODEL_MAXIMUM_TREE_DEPTH && instance != NONE; depth++) {
        if (instance == candidate) return true;
        const skelmodel *model = get_skelmodel(instance);
        instance = model ? model->parent : i16(NONE);
    }
    return false;
}

void attach_skelmodel_to_parent(i16 child, i16 parent, i16 bone)
{
    skelmodel *model = get_skelmodel(child);
    skelmodel *parent_model = get_skelmodel(parent);
    // Hanging a model below itself or one of its descendants would close a loop. The test comes
    // before detaching, so a refused call leaves the child where it was.
    if (!model || !parent_model || on_parent_chain(parent, child)) return;
    detach_from_parent(model);
    // Goes in at the front of the list, which needs no walk; children end up in reverse order of
    // attaching.
    model->next_sibling = parent_model->first_child;
    model->previous_sibling = NONE;
    if (skelmodel *next = get_skelmodel(parent_model->first_child)) next->previous_sibling = child;
    parent_model->first_child = child;
    // A child takes its size from the bone it hangs on, whose placement already contains the scale
    // of the root.
    model->scale = 1.0f;
    model->parent = parent;
    model->parent_bone = bone;
    update_skelmodel_bounds(child);
    // The mark is decided by the object that owns the root, because a child normally has no owner
    // of its own.
    const object_data *owner = skelmodel_owner_object(get_skelmodel(root_of(child)));
    if (owner && (owner->flags & OBJECT_MARKS_PROJECTILE_GROUPS)) skelmodel_mark_projectile_groups(child);
}

// Recomputes radius and light radius for the instance and then for each ancestor. Going upward
// means that a parent reads child values that are already current, so it must be called on the
// model that changed and not on the root.
void update_skelmodel_bounds(i16 instance)
{
    for (i32 depth = 0; depth < SKELMODEL_MAXIMUM_TREE_DEPTH && instance != NONE; depth++) {
        skelmodel *model = get_skelmodel(instance);
        if (!model) return;
        i64 child_radius = 0, light_radius = 0;
        for (i16 child = model->first_child, guard = 0; child != NONE && guard < MAXIMUM_SKELMODELS; guard++) {
            const skelmodel *record = get_skelmodel(child);
            if (!record) break;
            // A child counts with twice its radius, as it may sit away from the parent's centre.
            // Only the largest child matters, not the sum.
            if (2 * i64(record->radius) > child_radius) child_radius = 2 * i64(record->radius);
            if (record->light_radius > light_radius) light_radius = record->light_radius;
            child = record->next_sibling;
        }
        for (i16 light = model->first_light, guard = 0; light != NONE && guard < 1024; guard++) {
            if (get_local_light_radius(light) > light_radius) light_radius = get_local_light_radius(light);
            light = get_next_skelmodel_local_light(light);
        }
        i64 e1 = 0, low = 0, high = 0;
        if (const skmd_block_view *view = skelmodel_block(model)) {
            // Three triples of a horizontal extent, a low and a high one are merged, taking the
            // largest, the smallest and the largest. Zero takes part in each, so low is never
            // positive and high never negative.
            const i32 *x = view->header->extents;
            e1 = std::max<i64>(x[0], 0);
            i64 e2 = std::min<i64>(x[1], 0), e3 = std::max<i64>(x[2], 0);
            e1 = std::max<i64>(e1, x[3]), e2 = std::min<i64>(e2, x[4]), e3 = std::max<i64>(e3, x[5]);
            e1 = std::max<i64>(e1, x[6]), low = std::min<i64>(e2, x[7]), high = std::max<i64>(e3, x[8]);
        }
        // Extents come from the file: the sums are kept in 64 bits and clamped.
        const u64 square = u64(e1) * u64(e1) + u64((high - low) * (high - low) / 4);
        // With e1 = 300, low = 0 and high = 800 the square is 90000 + 160000, so the root is 500;
        // a child of radius 100 adds 200, giving 700. A square too large for the 32-bit root
        // becomes 65536, which the next line cuts to 32767.
        const i64 root = square > 0xFFFFFFFFull ? 65536 : i64(isqrt(u32(square)));
        model->radius = i16(std::min<i64>(child_radius + root, 32767));
        model->light_radius = i16(std::min<i64>(light_radius, 32767));
        // The model's radius is unscaled. The object gets it multiplied by its own scale, where
        // 256 is full size.
        if (object_data *object = skelmodel_owner_object(model))
            object->radius = i16(std::min<i64>((i64(model->radius) * object->scale) >> 8, 32767));
        instance = model->parent;
    }
}

// Marks the groups of this model and then, recursively, those of every model below it.
void skelmodel_mark_projectile_groups(i16 instance)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model) return;
    for (i16 group = model->first_projectile_group, guard = 0; group != NONE && guard < 1024; guard++) {
        mark_local_projectile_group_chain(group);
        group = get_next_skelmodel_local_projectile_group(group);
    }
    for (i16 child = model->first_child, guard = 0; child != NONE && guard < MAXIMUM_SKELMODELS; guard++) {
        skelmodel_mark_projectile_groups(child);
        const skelmodel *record = get_skelmodel(child);
        child = record ? record->next_sibling : i16(NONE);
    }
}

static bool tree_match(i16 instance, i16 definition, bool any_owner, bool match_animation_set, i32 depth, i16 *found)
{
    const skelmodel *model = get_skelmodel(instance);
    if (!model || depth > SKELMODEL_MAXIMUM_TREE_DEPTH) return false;
    // Below the starting model, one with an owner of its own doesn't match unless any_owner is
    // set. Its children are searched all the same.
    const bool owner_ok = any_owner || depth == 0 || model->owner == NONE;
    if (owner_ok && (model->definition == definition ||
        (match_animation_set && get_skelmodel_animation_set(model->definition) != NONE &&
         get_skelmodel_animation_set(model->definition) == get_skelmodel_animation_set(definition)))) {
        *found = instance;
        return true;
    }
    // The search is depth first, so a match deep under the first child is found before the second
    // child itself.
    for (i16 child = model->first_child, guard = 0; child != NONE && guard < MAXIMUM_SKELMODELS; guard++) {
        if (tree_match(child, definition, any_owner, match_animation_set, depth + 1, found)) return true;
        const skelmodel *record = get_skelmodel(child);
        child = record ? record->next_sibling : i16(NONE);
    }
    return false;
}

i16 find_skelmodel_in_tree(i16 instance, i16 identifier, i16 definition, bool any_owner, bool match_animation_set)
{
    const skelmodel *model = get_skelmodel(instance);
    // An identifier of 0 skips the check. Any other must equal the one in the slot, which rejects
    // an index whose slot now holds a different model.
    if (!model || (identifier != 0 && model->identifier != identifier)) return NONE;
    i16 found = NONE;
    tree_match(instance, definition, any_owner, match_animation_set, 0, &found);
    return found;
}

// ---- the tick pose ----

void quaternion_to_matrix(f32 out[3][3], const f32 q[4])
{
    // Expects a unit quaternion, as nothing is normalised here. A quarter turn about z has z = w =
    // 0.7071, which gives out[0][1] = -1 and out[1][0] = 1, so the x axis turns onto y.
    const f32 x = q[0], y = q[1], z = q[2], w = q[3];
    out[0][0] = 1.0f - 2.0f * (y * y + z * z);
    out[0][1] = 2.0f * (x * y - z * w);
    out[0][2] = 2.0f * (x * z + y * w);
    out[1][0] = 2.0f * (x * y + z * w);
    out[1][1] = 1.0f - 2.0f * (x * x + z * z);
    out[1][2] = 2.0f * (y * z - x * w);
    out[2][0] = 2.0f * (x * z - y * w);
    out[2][1] = 2.0f * (y * z + x * w);
    out[2][2] = 1.0f - 2.0f * (x * x + y * y);
}

void identity_skelmodel_placement(skelmodel_placement *p, f32 scale)
{
    std::memset(p, 0, sizeof(*p));
    // The scale sits on the diagonal, which is how a placement carries size: its rotation part is
    // rotation times scale.
    for (i32 i = 0; i < 3; i++) p->rotation[i][i] = scale;
}

void compose_skelmodel_placement(skelmodel_placement *out, const skelmodel_placement &parent, const f32 local_rotation[3][3], const f32 local_position[3])
{
    // Built in a local first because out may be the same object as parent, as it is in
    // bone_placement.
    skelmodel_placement result;
    multiply_matrix3x3(result.rotation, parent.rotation, local_rotation);
    for (i32 i = 0; i < 3; i++)
        result.translation[i] = parent.rotation[i][0] * local_position[0] + parent.rotation[i][1] * local_position[1] +
                                parent.rotation[i][2] * local_position[2] + parent.translation[i];
    *out = result;
}

// Bone k's pose relative to the placement of its instance's root.
void skelmodel_bone_pose(const skelmodel *model, i16 instance, const skmd_bone &bone, f32 rotation[3][3], f32 position[3])
{
    f32 q[4];
    // A bone without a counterpart in the animation set, or one that can't be sampled, stands in
    // its rest pose. Both values are replaced together, so a partly written sample is not used.
    if (bone.animation_bone == NONE || !sample_skelmodel_bone(instance, bone.animation_bone, position, q)) {
        for (i32 i = 0; i < 3; i++) position[i] = bone.rest_position[i];
        for (i32 i = 0; i < 4; i++) q[i] = bone.rest_rotation[i];
    }
    (void)model;
    quaternion_to_matrix(rotation, q);
}

// Composes the poses from the root bone down to the given one. NONE succeeds and means the root
// itself; any other index outside the model fails and leaves out at the root.
static bool bone_placement(i16 instance, i16 bone, const skelmodel_placement &root, skelmodel_placement *out)
{
    const skelmodel *model = get_skelmodel(instance);
    const skmd_block_view *view = skelmodel_block(model);
    *out = root;
    if (!view || bone < 0 || u32(bone) >= view->header->bone_count) return bone == NONE;
    // Parents lie below their bone (checked at load): the chain ends at the root.
    i16 chain[64];
    // The walk goes from the bone upward but poses must be applied from the top, so the indices
    // are collected first: bone 5 with parents 2 and 0 is stored as 5, 2, 0 and composed as 0, 2,
    // 5.
    i32 length = 0;
    for (i16 b = bone; b != NONE && length < 64; b = view->bones[b].parent) chain[length++] = b;
    // A full buffer can't be told from a longer chain, so a chain of exactly 64 bones is refused
    // as well.
    if (length == 64) return false;
    for (i32 i = length - 1; i >= 0; i--) {
        f32 rotation[3][3], position[3];
        skelmodel_bone_pose(model, instance, view->bones[chain[i]], rotation, position);
        compose_skelmodel_placement(out, *out, rotation, position);
    }
    return true;
}

void skelmodel_root_placement(i16 instance, i32 depth, skelmodel_placement *out)
{
    const skelmodel *model = get_skelmodel(instance);
    if (!model) {
        identity_skelmodel_placement(out, 1.0f);
        return;
    }
    // A child starts from its parent's root placement, moved to the bone it hangs on. depth rises
    // with each level and stops the recursion if the links form a loop.
    if (model->parent != NONE && depth < SKELMODEL_MAXIMUM_TREE_DEPTH) {
        skelmodel_placement parent_root;
        skelmodel_root_placement(model->parent, depth + 1, &parent_root);
        bone_placement(model->parent, model->parent_bone, parent_root, out);
        // The child's scale changes its size and not the place of the bone, so the translation is
        // left alone.
        for (i32 i = 0; i < 3; i++)
            for (i32 j = 0; j < 3; j++) out->rotation[i][j] *= model->scale;
        return;
    }
    const object_data *object = skelmodel_owner_object(model);
    world_point3d particle_at;
    angle particle_facing;
    // A particle's model stands upright at the particle, turned to its facing.
    if (!object && (model->flags & SKELMODEL_OWNER_LOCAL_PROJECTILE) &&
        get_local_projectile_placement(model->owner, &particle_at, &particle_facing)) {
        // The fixed matrix uses 16384 for 1.0 and world coordinates use 512 for one unit of the
        // model, so a particle at x = 768 gives 1.5.
        fixed_matrix3x3 fixed;
        build_rotation_matrix(fixed, particle_facing, angle(0), angle(0));
        for (i32 i = 0; i < 3; i++)
            for (i32 j = 0; j < 3; j++) out->rotation[i][j] = f32(fixed[i][j]) / 16384.0f * model->scale;
        out->translation[0] = f32(particle_at.x) / 512.0f;
        out->translation[1] = f32(particle_at.y) / 512.0f;
        out->translation[2] = f32(particle_at.z) / 512.0f;
        return;
    }
    if (!object) {
        // Without an owner there is no place in the world, so the model is put at the origin.
        identity_skelmodel_placement(out, model->scale);
        return;
    }
    fixed_matrix3x3 fixed;
    build_rotation_matrix(fixed, object->facing, angle(object->pitch), angle(object->roll));
    // The object's scale is 256 for full size: 384 with a model scale of 0.5 gives 1.5 × 0.5 =
    // 0.75.
    const f32 scale = f32(object->scale) / 256.0f * model->scale;
    for (i32 i = 0; i < 3; i++)
        for (i32 j = 0; j < 3; j++) {
            f32 value = f32(fixed[i][j]) / 16384.0f;
            // Negating a whole column mirrors the model along one of its own axes before it is
            // turned, so the mirroring follows the object's facing.
            if ((j == 0 && (object->flags & OBJECT_MIRRORED_X)) || (j == 2 && (object->flags & OBJECT_MIRRORED_Y)))
                value = -value;
            out->rotation[i][j] = value * scale;
        }
    out->translation[0] = f32(object->position.x) / 512.0f;
    out->translation[1] = f32(object->position.y) / 512.0f;
    out->translation[2] = f32(object->position.z) / 512.0f;
}

i32 skelmodel_world_units(f32 value, i32 fallback)
{
    // 512 world units to one model unit: 1.5 becomes 768. The fraction is cut toward zero.
    const f32 scaled = value * 512.0f;
    if (!std::isfinite(scaled)) return fallback;
    // 2147483520 is the largest float below 2 to the power 31. Converting anything above it to a
    // 32-bit integer would be undefined, so such values are limited first.
    if (scaled > 2147483520.0f) return 2147483647;
    if (scaled < -2147483520.0f) return -2147483647;
    return i32(scaled);
}

void get_skelmodel_bone_position(world_point3d *out, i16 instance, i16 bone)
{
    const skelmodel *model = get_skelmodel(instance);
    const object_data *owner = skelmodel_owner_object(get_skelmodel(root_of(instance)));
    // The position of the object owning the root stands in when the instance is missing or a
    // coordinate is not finite.
    const world_point3d fallback = owner ? owner->position : world_point3d{0, 0, 0};
    *out = fallback;
    if (!model) return;
    skelmodel_placement root, pose;
    skelmodel_root_placement(instance, 0, &root);
    // A bone that can't be placed falls back to the root of its model, so callers always get a
    // point.
    if (!bone_placement(instance, bone, root, &pose)) pose = root;
    out->x = skelmodel_world_units(pose.translation[0], fallback.x);
    out->y = skelmodel_world_units(pose.translation[1], fallback.y);
    out->z = skelmodel_world_units(pose.translation[2], fallback.z);
}

void get_skelmodel_attachment_point(i16 instance, i16 attachment, world_point3d *out)
{
    // Attachment numbers are bone indices.
    get_skelmodel_bone_position(out, instance, attachment);
}

void get_skelmodel_attachment_key_point(i16 instance, i16 attachment, world_vector3d *out)
{
    *out = {0, 0, 0};
    const skelmodel *model = get_skelmodel(instance);
    if (!model || attachment == NONE) return;
    skelmodel_placement root, pose;
    // Starts from an identity instead of the real root placement, so the result is an offset in
    // the model's own axes, without the owner's position, facing or scale.
    identity_skelmodel_placement(&root, model->scale);
    if (!bone_placement(instance, attachment, root, &pose) || attachment < 0) return;
    // The result has 16-bit components, so model units times 512 are limited to that range: 70.0
    // would be 35840 and becomes 32767. Values that are not finite give 0.
    auto clamp = [](f32 value) -> i16 {
        const f32 scaled = value * 512.0f;
        if (!std::isfinite(scaled)) return 0;
        return i16(scaled > 32767.0f ? 32767 : scaled < -32768.0f ? -32768 : i32(scaled));
    };
    out->i = clamp(pose.translation[0]);
    out->j = clamp(pose.translation[1]);
    out->k = clamp(pose.translation[2]);
}

// ---- collision ----
// Integer throughout: the answer steers the game, so every machine must agree.

struct object_frame {
    fixed_matrix3x3 rotation;  // model to world, 16384 = 1.0
    world_point3d origin;
    i64 scale;                 // 256 = 1.0
};

static void to_local(const object_frame &frame, const world_point3d &point, i64 out[3])
{
    // Widened before subtracting, as the difference of two 32-bit coordinates may not fit in 32
    // bits.
    const i64 d[3] = {i64(point.x) - frame.origin.x, i64(point.y) - frame.origin.y, i64(point.z) - frame.origin.z};
    for (i32 j = 0; j < 3; j++) {
        // Indexes the matrix by column, which applies its transpose; for a rotation that is the
        // inverse. The shift by 14 takes out the 16384 that stands for 1.0.
        const i64 rotated = (frame.rotation[0][j] * d[0] + frame.rotation[1][j] * d[1] + frame.rotation[2][j] * d[2]) >> 14;
        // Scale must not be zero, which the caller ensures. At scale 512, a world distance of 1000
        // becomes 500 in the model.
        out[j] = rotated * 256 / frame.scale;
    }
}

static i32 clamp_i32(i64 value) { return i32(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value); }

// Reverses to_local: scale first, then rotate, then add the origin. Both directions round, so a
// point taken there and back can be off by a few units.
static world_point3d to_world(const object_frame &frame, const i64 local[3])
{
    i64 scaled[3];
    for (i32 j = 0; j < 3; j++) scaled[j] = local[j] * frame.scale / 256;
    i64 world[3];
    for (i32 i = 0; i < 3; i++)
        world[i] = ((frame.rotation[i][0] * scaled[0] + frame.rotation[i][1] * scaled[1] + frame.rotation[i][2] * scaled[2]) >> 14);
    return {clamp_i32(world[0] + frame.origin.x), clamp_i32(world[1] + frame.origin.y), clamp_i32(world[2] + frame.origin.z)};
}

// Boxes only prune: a box is passed over when the swept segment lies wholly
// outside it on one axis; its children are looked at only when it is reached.
static bool box_reached(const skmd_block_view *block, i32 box, const i64 from[3], const i64 to[3], i64 radius, i32 depth)
{
    // The load check makes children come after their box, so the depth can't exceed the number of
    // boxes.
    if (box < 0 || box >= block->header->collision_box_count || depth > block->header->collision_box_count) return false;
    const skmd_collision_box &record = block->boxes[box];
    for (i32 axis = 0; axis < 3; axis++) {
        // The segment's range on this axis, widened by the radius, must touch the box's range.
        // Running from 10 to 50 with radius 5 gives 5 to 55, so a box from 60 to 80 is not
        // reached.
        const i64 low = std::min(from[axis], to[axis]) - radius, high = std::max(from[axis], to[axis]) + radius;
        if (high < record.minimum[axis] || low > record.maximum[axis]) return false;
    }
    if (record.child_count <= 0) return true;
    for (i32 child = 0; child < record.child_count; child++)
        if (box_reached(block, record.first_child + child, from, to, radius, depth + 1)) return true;
    // A box that has children counts as reached only through one of them; touching the outer box
    // alone is not enough.
    return false;
}

static void cross(const i64 a[3], const i64 b[3], i64 out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
static i64 dot(const i64 a[3], const i64 b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Returns 1 and moves *end to the nearest hit on the object's own model, or returns 0 and leaves
// both outputs untouched. Models attached to its bones are not tested. The radius widens the box
// test, whereas the triangles are tested against the line itself. normal may be null.
i32 skelmodel_segment_collision(const world_point3d *start, world_point3d *end, i32 radius, world_vector3d *normal,
    i16 object_index)
{
    if (object_index < 0 || object_index >= MAXIMUM_OBJECTS || object_data_array.high_index <= object_index) return 0;
    const object_data *object = get_object(object_index);
    const skelmodel *model = object ? get_skelmodel(object->model_instance) : nullptr;
    const skmd_block_view *block = skelmodel_block(model);
    // Box 0 is the top of the box tree, so a model without boxes can't be hit.
    if (!block || block->header->collision_box_count == 0) return 0;
    object_frame frame;
    build_rotation_matrix(frame.rotation, object->facing, angle(object->pitch), angle(object->roll));
    frame.origin = object->position;
    // Prevents a division by zero in to_local by treating a scale that isn't positive as full
    // size.
    frame.scale = object->scale > 0 ? object->scale : 256;
    // Coordinates stay far below 2^20 here, so the products below fit 64 bits.
    auto clamp_local = [](i64 v) { return v < -(1 << 20) ? -(1 << 20) : v > (1 << 20) ? (1 << 20) : v; };
    i64 from[3], to[3];
    to_local(frame, *start, from);
    to_local(frame, *end, to);
    for (i32 i = 0; i < 3; i++) from[i] = clamp_local(from[i]), to[i] = clamp_local(to[i]);
    // The radius is in world units and is brought into the model's scale like the points.
    if (!box_reached(block, 0, from, to, i64(radius) * 256 / frame.scale, 0)) return 0;

    const i64 direction[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    i64 best_numerator = 0, best_denominator = 0, best_normal[3] = {0, 0, 0};
    bool hit = false;
    for (i32 t = 0; t < block->header->collision_triangle_count; t++) {
        const skmd_collision_triangle &triangle = block->triangles[t];
        i64 corner[3][3];
        for (i32 c = 0; c < 3; c++)
            for (i32 axis = 0; axis < 3; axis++) corner[c][axis] = triangle.corners[c][axis];
        const i64 e1[3] = {corner[1][0] - corner[0][0], corner[1][1] - corner[0][1], corner[1][2] - corner[0][2]};
        const i64 e2[3] = {corner[2][0] - corner[0][0], corner[2][1] - corner[0][1], corner[2][2] - corner[0][2]};
        i64 n[3];
        cross(e1, e2, n);
        // The hit on the triangle's plane lies at numerator / denominator along the segment. From
        // z = 10 to z = -10 through a plane at z = 0 with normal (0, 0, 1), the two are -10 and
        // -20, which become 10 and 20, so the hit is halfway.
        i64 denominator = dot(n, direction);
        // Zero when the segment runs parallel to the plane, and also for a triangle without area,
        // whose normal is zero.
        if (denominator == 0) continue;
        const i64 to_corner[3] = {corner[0][0] - from[0], corner[0][1] - from[1], corner[0][2] - from[2]};
        i64 numerator = dot(n, to_corner);
        // Making the denominator positive lets both sides of a triangle be hit and keeps the
        // comparisons below free of sign cases.
        if (denominator < 0) numerator = -numerator, denominator = -denominator;
        if (numerator < 0 || numerator > denominator) continue;
        // The nearest hit wins: compare numerator / denominator without dividing.
        if (hit && (__int128)numerator * best_denominator >= (__int128)best_numerator * denominator) continue;
        // On an exact tie the earlier triangle in the list is kept, so the result doesn't depend
        // on anything but the stored order.
        i64 point[3];
        for (i32 axis = 0; axis < 3; axis++)
            point[axis] = from[axis] + i64((__int128)direction[axis] * numerator / denominator);
        // The point is inside if it lies on the same side of all three edges, judged by the sign
        // against the normal. Either sign will do, so the corner order doesn't matter, and a zero,
        // meaning on the edge's line, agrees with both.
        bool inside = true;
        i32 sign = 0;
        for (i32 edge = 0; edge < 3 && inside; edge++) {
            const i64 *a = corner[edge], *b = corner[(edge + 1) % 3];
            const i64 along[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const i64 toward[3] = {point[0] - a[0], point[1] - a[1], point[2] - a[2]};
            i64 c[3];
            cross(along, toward, c);
            const __int128 side = (__int128)c[0] * n[0] + (__int128)c[1] * n[1] + (__int128)c[2] * n[2];
            const i32 s = side > 0 ? 1 : side < 0 ? -1 : 0;
            if (s != 0 && sign != 0 && s != sign) inside = false;
            if (s != 0) sign = s;
        }
        if (!inside) continue;
        hit = true;
        best_numerator = numerator;
        best_denominator = denominator;
        for (i32 axis = 0; axis < 3; axis++) best_normal[axis] = n[axis];
    }
    if (!hit) return 0;
    // Recomputed from the best fraction, because the point inside the loop belongs to whichever
    // triangle was tried last.
    i64 point[3];
    for (i32 axis = 0; axis < 3; axis++)
        point[axis] = from[axis] + i64((__int128)direction[axis] * best_numerator / best_denominator);
    *end = to_world(frame, point);
    if (normal) {
        // The cross product can be very large. Halving all three components together keeps the
        // direction while making the products below small enough: 100000 goes to 50000 and then
        // 25000.
        i64 n[3] = {best_normal[0], best_normal[1], best_normal[2]};
        while (std::abs(n[0]) >= 32768 || std::abs(n[1]) >= 32768 || std::abs(n[2]) >= 32768)
            for (i64 &v : n) v /= 2;
        i64 world_n[3];
        for (i32 i = 0; i < 3; i++)
            world_n[i] = (frame.rotation[i][0] * n[0] + frame.rotation[i][1] * n[1] + frame.rotation[i][2] * n[2]) >> 14;
        const u64 square = u64(world_n[0] * world_n[0] + world_n[1] * world_n[1] + world_n[2] * world_n[2]);
        // The root takes 32 bits, so a larger square is given the fixed length 65536.
        const i64 length = square > 0xFFFFFFFFull ? 65536 : i64(isqrt(u32(square)));
        if (length > 0) {
            // Scales to 16384 for 1.0; the clamp absorbs the error from the rounded root. The sign
            // follows the triangle's corner order and not the side that the segment came from. A
            // normal that has shrunk to zero length is replaced by straight up.
            normal->i = i16(std::clamp<i64>(world_n[0] * 16384 / length, -16384, 16384));
            normal->j = i16(std::clamp<i64>(world_n[1] * 16384 / length, -16384, 16384));
            normal->k = i16(std::clamp<i64>(world_n[2] * 16384 / length, -16384, 16384));
        } else {
            *normal = {0, 0, 16384};
        }
    }
    return 1;
}
