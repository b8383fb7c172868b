/*
 * Keeps the tree of model instances: creates them with their attachments, links them to objects,
 * particles and parents, and answers pose, collision and picking queries before drawing them in
 * batches. Creation picks a block and variant per instance and recurses through the bones; each
 * change to a tree then sends new radii up towards its root. Game queries recompute bone
 * placements from the animation and use integer collision, whereas drawing works from a transform
 * pool valid for one frame. reset_skelmodel_frame_pool therefore has to run before a frame's
 * posing. Drawing then groups instances by skin, skins and lights them on the CPU into shared
 * batch arrays and flushes these whenever the state changes.
 */
#include "render/skelmodel_instances.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/data_arrays.h"
#include "foundation/random.h"
#include "foundation/system.h"
#include "interface/game_preferences.h"
#include "render/frame.h"
#include "render/global_light.h"
#include "render/ground_shadow_decal.h"
#include "render/opengl_frame.h"
#include "render/opengl_state.h"
#include "render/bone_physics.h"
#include "render/render_internal.h"
#include "render/skeletal_animations.h"
#include "render/skeletal_models.h"
#include "render/skins.h"
#include "render/texture_stacks.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/objects.h"

// The element size is held in an i16, so skelmodel has to stay under 32768 bytes.
data_array skelmodel_data_array = {"skelmodels", MAXIMUM_SKELMODELS, i16(sizeof(skelmodel)), 0};

constexpr u32 OBJECT_MARKS_PROJECTILE_GROUPS = 0x4000000;
// Bounds the walks up and down a tree, so damaged links end a walk instead of looping for ever. It
// also limits how deeply attachments may nest at creation.
constexpr i32 MAXIMUM_TREE_DEPTH = 64;

// Accepts a null model, so callers can pass the result of get_skelmodel straight in and test only
// the block.
static const skmd_block_view *block_of(const skelmodel *model)
{
    return model ? get_skelmodel_block(model->definition, model->block) : nullptr;
}

// The modulus must not be zero; both callers check their total first. Results are cut to 16 bits,
// so a modulus above 65536 would not give its full range. The local choice leaves the global
// random sequence where it was.
static u16 draw(bool local, u32 modulus)
{
    return u16((local ? local_random() : global_random()) % modulus);
}

// The chain of definitions being created, so that a model attaching itself
// (directly or through others) stops instead of filling the array.
struct creation_chain {
    // The definitions from the root down to the one being created, not those of finished siblings.
    i16 definitions[MAXIMUM_TREE_DEPTH];
    i32 depth;
};

// Builds the subtree depth first: the instance itself, then its attachments in bone order. The
// counter moves on once for each instance made, so the choice arrays need room for the whole tree.
// A refused or failed creation returns NONE and uses up no choice.
static i16 create_skelmodel(i16 definition, i16 *block_choices, i16 *variant_choices, i16 *counter,
    const skelmodel_colors *colors, bool local_random, creation_chain *chain)
{
    if (!get_skelmodel_definition(definition) || chain->depth >= MAXIMUM_TREE_DEPTH) return NONE;
    // Only ancestors are compared. Two bones of one model may attach the same definition, but a
    // definition may not occur beneath itself.
    for (i32 i = 0; i < chain->depth; i++)
        if (chain->definitions[i] == definition) return NONE;
    const i16 instance = new_data_array_element(&skelmodel_data_array);
    if (instance == NONE) return NONE;
    skelmodel *model = get_skelmodel(instance);
    const skeletal_model_definition *record = get_skelmodel_definition(definition);
    const i16 blocks = get_skelmodel_block_count(definition);

    // A stored choice outside the block range, such as NONE, asks for a random draw. The random
    // calls run block, variant, then children; changing that order would give different models
    // from the same random sequence.
    i16 block = block_choices && counter ? block_choices[*counter] : i16(NONE);
    if (block < 0 || block >= blocks) {
        u32 total = 0;
        for (i32 k = 0; k < blocks; k++) total += record->blocks[k].weight;
        block = 0;
        if (total > 0) {
            // Weighted pick: subtract weights until the draw goes below zero. With weights 3 and
            // 1, draws 0 to 2 give block 0, while 3 becomes 0 and then -1, giving block 1. If the
            // weights sum to zero, block 0 stays.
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
    if (blocks == 0) block = NONE;
    const skmd_block_view *view = get_skelmodel_block(definition, block);
    const u16 stacks = view ? get_texture_stack_count(view->header->texture_stack) : 0;
    i16 variant = variant_choices && counter ? variant_choices[*counter] : i16(NONE);
    // A variant is only drawn when the block has texture stacks, as draw divides by the count;
    // otherwise it is 0.
    if (variant < 0 || variant >= stacks) variant = stacks > 0 ? i16(draw(local_random, stacks)) : i16(0);
    if (counter) {
        // The choices actually made are written back, so a later creation with the same arrays and
        // the counter set back to zero repeats these blocks and variants.
        if (block_choices) block_choices[*counter] = block;
        if (variant_choices) variant_choices[*counter] = variant;
        (*counter)++;
    }

    model->flags = local_random ? SKELMODEL_LOCAL_RANDOM : 0;
    // The links must be cleared before the bone loop, because the attach calls below read and
    // extend these lists.
    model->owner = model->parent = model->parent_bone = model->pool_record = NONE;
    model->first_child = model->next_sibling = model->previous_sibling = NONE;
    model->first_light = model->first_projectile_group = NONE;
    model->definition = definition;
    model->block = block;
    model->variant = variant;
    model->skin = view ? get_skin(view->header->texture_stack, variant, colors) : i16(NONE);
    model->requested_state = model->animation = model->blend_from_animation = NONE;
    model->frame = model->blend_from_frame = NONE;
    model->death_animation = NONE;
    model->fraction = 0;
    model->rate = SKELMODEL_RATE_ONE;
    model->blend_weight = 0.0f;
    model->blend_time = -1.0f;
    model->changed = 0;
    model->detail = 256;
    model->scale = view ? view->header->default_scale : 1.0f;
    model->radius = model->light_radius = 0;
    model->bone_transforms = NONE;
    model->opacity = 255;
    model->colors = colors ? *colors : skelmodel_colors{};

    // Pushed for the duration of the bone loop and popped after it, which is what keeps siblings
    // out of each other's chain.
    chain->definitions[chain->depth++] = definition;
    for (u32 b = 0; view && b < view->header->bone_count; b++) {
        const skmd_bone &bone = view->bones[b];
        if (bone.attachment == NONE) continue;
        switch (bone.flags & SKMD_ATTACHMENT_KIND_MASK) {
        case SKMD_ATTACH_MODEL: {
            // The child is complete with its own subtree before it is linked. A child that could
            // not be made leaves its bone bare, and the parent is still created.
            i16 child = create_skelmodel(bone.attachment, block_choices, variant_choices, counter, colors, local_random,
                chain);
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
            spec.followed_object = spec.copied_object = NONE;
            i16 group = new_local_projectile_group(&spec);
            if (group != NONE) attach_local_projectile_group_to_skelmodel(group, instance, i16(b));
            break;
        }
        default: break;
        }
    }
    chain->depth--;
    // Runs after the attachments so that the radii take in the children and lights just added.
    update_skelmodel_bounds(instance);
    return instance;
}

// Starts an empty chain, so the depth limit and the self-attachment check cover one call only.
// Returns the root instance or NONE.
i16 new_skelmodel(i16 definition, i16 *block_choices, i16 *variant_choices, i16 *choice_counter,
    const skelmodel_colors *colors, bool local_random)
{
    creation_chain chain = {};
    return create_skelmodel(definition, block_choices, variant_choices, choice_counter, colors, local_random, &chain);
}

// Unlinks the model from its siblings and does nothing for one without a parent. The scale returns
// to the block's default because attach_skelmodel_to_parent had set it to 1.0.
static void detach_from_parent(skelmodel *model)
{
    skelmodel *parent = get_skelmodel(model->parent);
    if (!parent) return;
    // A model without a previous sibling is the head of the list, so the parent's first_child has
    // to move on instead.
    if (skelmodel *previous = get_skelmodel(model->previous_sibling)) previous->next_sibling = model->next_sibling;
    else parent->first_child = model->next_sibling;
    if (skelmodel *next = get_skelmodel(model->next_sibling)) next->previous_sibling = model->previous_sibling;
    // Saved before the links are cleared; the old parent's bounds must be worked out again without
    // this child.
    const i16 parent_index = model->parent;
    model->parent = model->parent_bone = model->next_sibling = model->previous_sibling = NONE;
    const skmd_block_view *view = block_of(model);
    model->scale = view ? view->header->default_scale : 1.0f;
    update_skelmodel_bounds(parent_index);
}

static void detach_from_owner(i16 instance, skelmodel *model)
{
    // The object is looked up while the owner and flags still stand. Its link is cleared only if
    // it still names this instance, so a model given to the object since then is kept.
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

// Takes the whole subtree with it: lights are released to the world, children deleted, and
// projectile groups stopped and detached. The record is freed last, since each earlier step still
// reads its lists.
void delete_skelmodel(i16 instance)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model) return;
    model->pool_record = NONE;
    detach_skelmodel(instance);
    for (i16 light = model->first_light, guard = 0; light != NONE && guard < 1024; guard++) {
        // The next link is read first, because releasing the light may take it out of this list.
        // The guard ends the loop on a damaged list.
        const i16 next = get_next_skelmodel_local_light(light);
        release_local_light_to_world(light);
        light = next;
    }
    model->first_light = NONE;
    while (model->first_child != NONE) {
        const i16 child = model->first_child;
        // A dead child index would never unlink itself and the loop would not end, so the list is
        // dropped at that point.
        if (!get_skelmodel(child)) {
            model->first_child = NONE;
            break;
        }
        // Deleting the child detaches it, which moves this model's first_child to the next
        // sibling; that is how the loop advances.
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

static i16 clamp_i16(i64 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

// Recolours this instance only, not its children. Null colours mean default ones, the existing
// colors.word is carried over, and the skin is looked up again because it depends on the colours.
void set_skelmodel_colors(i16 instance, const skelmodel_colors *colors)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model) return;
    const u32 word = model->colors.word;
    model->colors = colors ? *colors : skelmodel_colors{};
    model->colors.word = word;
    const skmd_block_view *view = block_of(model);
    model->skin = view ? get_skin(view->header->texture_stack, model->variant, colors) : i16(NONE);
}

// Links the object and the model both ways and gives the object its size from the block. An index
// out of range or a missing record leaves both untouched.
void attach_skelmodel_to_object(i16 instance, i16 object_index)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model || object_index < 0 || object_index >= MAXIMUM_OBJECTS) return;
    object_data *object = get_object(object_index);
    if (!object) return;
    object->model_instance = instance;
    model->owner = object_index;
    // The two owner flags exclude each other, as owner holds either an object index or a local
    // projectile index.
    model->flags = u16((model->flags | SKELMODEL_OWNER_OBJECT) & ~SKELMODEL_OWNER_LOCAL_PROJECTILE);
    if (const skmd_block_view *view = block_of(model)) {
        // Object scale counts 256 as 1.0: an extent of 100 at scale 384 gives 150. The bounds
        // update below then writes the object's radius again, with children included.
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

// Returns the instance itself when it has no parent or no record, so callers still have to check
// what get_skelmodel gives for the result.
static i16 root_of(i16 instance)
{
    for (i32 depth = 0; depth < MAXIMUM_TREE_DEPTH; depth++) {
        const skelmodel *model = get_skelmodel(instance);
        if (!model || model->parent == NONE) return instance;
        instance = model->parent;
    }
    return instance;
}

// The walk starts with the instance itself, so attaching a model to itself counts as a cycle too.
static bool on_parent_chain(i16 instance, i16 candidate)
{
    for (i32 depth = 0; depth < MAXIMUM_TREE_DEPTH && instance != NONE; depth++) {
        if (instance == candidate) return true;
        const skelmodel *model = get_skelmodel(instance);
        instance = model ? model->parent : i16(NONE);
    }
    return false;
}

// Puts the child at the head of the parent's list, so children are walked in the reverse of the
// order they were attached. A missing record or a link that would form a cycle is refused
// silently, leaving the child as it was.
void attach_skelmodel_to_parent(i16 child, i16 parent, i16 bone)
{
    skelmodel *model = get_skelmodel(child);
    skelmodel *parent_model = get_skelmodel(parent);
    if (!model || !parent_model || on_parent_chain(parent, child)) return;
    // Must come before first_child is read: if the child is already the head of this parent's
    // list, detaching changes that head.
    detach_from_parent(model);
    model->next_sibling = parent_model->first_child;
    model->previous_sibling = NONE;
    if (skelmodel *next = get_skelmodel(parent_model->first_child)) next->previous_sibling = child;
    parent_model->first_child = child;
    // The parent's bone placement already carries the parent's scale, so 1.0 makes the child
    // follow it without scaling twice.
    model->scale = 1.0f;
    model->parent = parent;
    model->parent_bone = bone;
    update_skelmodel_bounds(child);
    const object_data *owner = skelmodel_owner_object(get_skelmodel(root_of(child)));
    // Attaching to an object marks only the groups in the tree at that time, so a child added
    // later is marked here if the root's owner asks for it.
    if (owner && (owner->flags & OBJECT_MARKS_PROJECTILE_GROUPS)) skelmodel_mark_projectile_groups(child);
}

// Recomputes this instance and then each ancestor, since a parent's radius depends on its
// children's. It has to be called again whenever a child, a light or the owner changes.
void update_skelmodel_bounds(i16 instance)
{
    for (i32 depth = 0; depth < MAXIMUM_TREE_DEPTH && instance != NONE; depth++) {
        skelmodel *model = get_skelmodel(instance);
        if (!model) return;
        i64 child_radius = 0, light_radius = 0;
        for (i16 child = model->first_child, guard = 0; child != NONE && guard < MAXIMUM_SKELMODELS; guard++) {
            const skelmodel *record = get_skelmodel(child);
            if (!record) break;
            // The largest child counts with twice its radius, on top of the model's own: a child
            // of radius 100 on a model of 50 gives 250.
            if (2 * i64(record->radius) > child_radius) child_radius = 2 * i64(record->radius);
            if (record->light_radius > light_radius) light_radius = record->light_radius;
            child = record->next_sibling;
        }
        for (i16 light = model->first_light, guard = 0; light != NONE && guard < 1024; guard++) {
            if (get_local_light_radius(light) > light_radius) light_radius = get_local_light_radius(light);
            light = get_next_skelmodel_local_light(light);
        }
        i64 e1 = 0, low = 0, high = 0;
        if (const skmd_block_view *view = block_of(model)) {
            // The nine extents are three triples of radius, low and high. The widest of each is
            // kept, with zero always within the range.
            const i32 *x = view->header->extents;
            e1 = std::max<i64>(x[0], 0);
            i64 e2 = std::min<i64>(x[1], 0), e3 = std::max<i64>(x[2], 0);
            e1 = std::max<i64>(e1, x[3]), e2 = std::min<i64>(e2, x[4]), e3 = std::max<i64>(e3, x[5]);
            e1 = std::max<i64>(e1, x[6]), low = std::min<i64>(e2, x[7]), high = std::max<i64>(e3, x[8]);
        }
        // Extents come from the file: the sums are kept in 64 bits and clamped.
        const u64 square = u64(e1) * u64(e1) + u64((high - low) * (high - low) / 4);
        // Half the diagonal of the enclosing cylinder: radius 30 and height 80 give 900 + 1600 =
        // 2500, so 50. A square too big for the 32-bit root becomes 65536, which the next line
        // clamps to 32767.
        const i64 root = square > 0xFFFFFFFFull ? 65536 : i64(isqrt(u32(square)));
        model->radius = i16(std::min<i64>(child_radius + root, 32767));
        model->light_radius = i16(std::min<i64>(light_radius, 32767));
        if (object_data *object = skelmodel_owner_object(model))
            object->radius = i16(std::min<i64>((i64(model->radius) * object->scale) >> 8, 32767));
        instance = model->parent;
    }
}

// Covers the whole subtree. The recursion has no depth limit and relies on
// attach_skelmodel_to_parent refusing cycles.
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

// Searches depth first, the model before its children, and stores the first match in found.
static bool tree_match(i16 instance, i16 definition, bool any_owner, bool match_animation_set, i32 depth, i16 *found)
{
    const skelmodel *model = get_skelmodel(instance);
    if (!model || depth > MAXIMUM_TREE_DEPTH) return false;
    // Below the root, a model with an owner of its own is passed over unless any_owner is set,
    // though its children are still searched.
    const bool owner_ok = any_owner || depth == 0 || model->owner == NONE;
    // Two definitions may also match through a shared animation set; NONE is excluded, or all
    // models without a set would match each other.
    if (owner_ok && (model->definition == definition ||
        (match_animation_set && get_skelmodel_animation_set(model->definition) != NONE &&
         get_skelmodel_animation_set(model->definition) == get_skelmodel_animation_set(definition)))) {
        *found = instance;
        return true;
    }
    for (i16 child = model->first_child, guard = 0; child != NONE && guard < MAXIMUM_SKELMODELS; guard++) {
        if (tree_match(child, definition, any_owner, match_animation_set, depth + 1, found)) return true;
        const skelmodel *record = get_skelmodel(child);
        child = record ? record->next_sibling : i16(NONE);
    }
    return false;
}

// A non-zero identifier must equal the root's, which tells a stale index from a live one; 0 skips
// the check. Returns NONE when nothing in the tree matches.
i16 find_skelmodel_in_tree(i16 instance, i16 identifier, i16 definition, bool any_owner, bool match_animation_set)
{
    const skelmodel *model = get_skelmodel(instance);
    if (!model || (identifier != 0 && model->identifier != identifier)) return NONE;
    i16 found = NONE;
    tree_match(instance, definition, any_owner, match_animation_set, 0, &found);
    return found;
}

// ---- the tick pose ----

struct placement {
    // Twelve floats in a row, the rotation by rows and then the translation. The skinning and
    // get_skelmodel_bone_transform treat records as plain f32[12], so the order and size must not
    // change.
    f32 rotation[3][3];  // carries the scale
    f32 translation[3];
};

static void identity(placement *p, f32 scale)
{
    std::memset(p, 0, sizeof(*p));
    for (i32 i = 0; i < 3; i++) p->rotation[i][i] = scale;
}

static void compose(placement *out, const placement &parent, const f32 local_rotation[3][3], const f32 local_position[3])
{
    // Built in a temporary because bone_placement passes the same record as parent and as output.
    placement result;
    multiply_matrix3x3(result.rotation, parent.rotation, local_rotation);
    for (i32 i = 0; i < 3; i++)
        result.translation[i] = parent.rotation[i][0] * local_position[0] + parent.rotation[i][1] * local_position[1] +
                                parent.rotation[i][2] * local_position[2] + parent.translation[i];
    *out = result;
}

// Bone k's pose relative to the placement of its instance's root.
static void bone_pose(const skelmodel *model, i16 instance, const skmd_bone &bone, f32 rotation[3][3], f32 position[3])
{
    f32 q[4];
    // A bone without an animated counterpart, or one that cannot be sampled, keeps its rest pose.
    // Position and rotation are both overwritten, so no half-sampled pose is used.
    if (bone.animation_bone == NONE || !sample_skelmodel_bone(instance, bone.animation_bone, position, q)) {
        for (i32 i = 0; i < 3; i++) position[i] = bone.rest_position[i];
        for (i32 i = 0; i < 4; i++) q[i] = bone.rest_rotation[i];
    }
    (void)model;
    quaternion_to_matrix(rotation, q);
}

// Places one bone by composing its ancestors on top of root. NONE means the root itself and
// succeeds; a bad index returns false with out still set to root.
static bool bone_placement(i16 instance, i16 bone, const placement &root, placement *out)
{
    const skelmodel *model = get_skelmodel(instance);
    const skmd_block_view *view = block_of(model);
    *out = root;
    if (!view || bone < 0 || u32(bone) >= view->header->bone_count) return bone == NONE;
    // Parents lie below their bone (checked at load): the chain ends at the root.
    i16 chain[64];
    i32 length = 0;
    for (i16 b = bone; b != NONE && length < 64; b = view->bones[b].parent) chain[length++] = b;
    // A full array does not show whether the chain ended or was cut off, so chains of 64 bones or
    // more are refused.
    if (length == 64) return false;
    // The chain was gathered from the bone upwards, so it is composed backwards, root bone first.
    for (i32 i = length - 1; i >= 0; i--) {
        f32 rotation[3][3], position[3];
        bone_pose(model, instance, view->bones[chain[i]], rotation, position);
        compose(out, *out, rotation, position);
    }
    return true;
}

// Works out where an instance's root stands: at its parent's bone, at its particle, at its object,
// or at the origin when it has none of these. One unit here is 512 world units.
static void root_placement(i16 instance, i32 depth, placement *out)
{
    const skelmodel *model = get_skelmodel(instance);
    if (!model) {
        identity(out, 1.0f);
        return;
    }
    if (model->parent != NONE && depth < MAXIMUM_TREE_DEPTH) {
        placement parent_root;
        root_placement(model->parent, depth + 1, &parent_root);
        // The result is ignored on purpose of the fallback: a bad parent bone leaves the parent's
        // root in out, so the child is drawn there.
        bone_placement(model->parent, model->parent_bone, parent_root, out);
        // Only the rotation is scaled; the translation is already the parent bone's place and must
        // not move with the child's size.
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
        identity(out, model->scale);
        return;
    }
    fixed_matrix3x3 fixed;
    build_rotation_matrix(fixed, object->facing, angle(object->pitch), angle(object->roll));
    // Object scale 256 is 1.0, so 384 with a model scale of 2.0 gives 3.0.
    const f32 scale = f32(object->scale) / 256.0f * model->scale;
    for (i32 i = 0; i < 3; i++)
        for (i32 j = 0; j < 3; j++) {
            f32 value = f32(fixed[i][j]) / 16384.0f;
            // Each column is one of the model's own axes, so negating a column mirrors the model
            // along it. One mirrored axis reverses the winding of the triangles and two restore
            // it, which pose_tree and draw_instance take into account.
            if ((j == 0 && (object->flags & OBJECT_MIRRORED_X)) || (j == 2 && (object->flags & OBJECT_MIRRORED_Y)))
                value = -value;
            out->rotation[i][j] = value * scale;
        }
    out->translation[0] = f32(object->position.x) / 512.0f;
    out->translation[1] = f32(object->position.y) / 512.0f;
    out->translation[2] = f32(object->position.z) / 512.0f;
}

// Converts to 512ths, so 1.5 becomes 768. The limits are the largest floats inside the i32 range,
// because converting a float beyond it is undefined; NaN and infinity give the fallback.
static i32 to_world(f32 value, i32 fallback)
{
    const f32 scaled = value * 512.0f;
    if (!std::isfinite(scaled)) return fallback;
    if (scaled > 2147483520.0f) return 2147483647;
    if (scaled < -2147483520.0f) return -2147483647;
    return i32(scaled);
}

// Works the pose out afresh from the animation and never reads the drawing pool, so it needs no
// earlier pose_skelmodel. Without a model, out is the owner's position or the origin.
void get_skelmodel_bone_position(world_point3d *out, i16 instance, i16 bone)
{
    const skelmodel *model = get_skelmodel(instance);
    const object_data *owner = skelmodel_owner_object(get_skelmodel(root_of(instance)));
    const world_point3d fallback = owner ? owner->position : world_point3d{0, 0, 0};
    *out = fallback;
    if (!model) return;
    placement root, pose;
    root_placement(instance, 0, &root);
    // An unknown bone yields the model's root rather than failing.
    if (!bone_placement(instance, bone, root, &pose)) pose = root;
    out->x = to_world(pose.translation[0], fallback.x);
    out->y = to_world(pose.translation[1], fallback.y);
    out->z = to_world(pose.translation[2], fallback.z);
}

// The attachment number is used directly as a bone index.
void get_skelmodel_attachment_point(i16 instance, i16 attachment, world_point3d *out)
{
    get_skelmodel_bone_position(out, instance, attachment);
}

// Gives the bone's offset from the model's root in the model's own axes, with model->scale applied
// but no facing, parent or object scale. NONE, a bad index or a missing model gives zeros.
void get_skelmodel_attachment_key_point(i16 instance, i16 attachment, world_vector3d *out)
{
    *out = {0, 0, 0};
    const skelmodel *model = get_skelmodel(instance);
    if (!model || attachment == NONE) return;
    placement root, pose;
    identity(&root, model->scale);
    if (!bone_placement(instance, attachment, root, &pose) || attachment < 0) return;
    // The result is 16-bit, so offsets beyond about 64 units either way stick at the limit.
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
    const i64 d[3] = {i64(point.x) - frame.origin.x, i64(point.y) - frame.origin.y, i64(point.z) - frame.origin.z};
    for (i32 j = 0; j < 3; j++) {
        // Multiplying by columns applies the transposed matrix, which undoes the rotation. The
        // shift removes the 16384 that stands for 1.0.
        const i64 rotated = (frame.rotation[0][j] * d[0] + frame.rotation[1][j] * d[1] + frame.rotation[2][j] * d[2]) >> 14;
        // Undoes the scale: at 512, a rotated 1000 becomes 500. The scale must not be zero, which
        // skelmodel_segment_collision ensures.
        out[j] = rotated * 256 / frame.scale;
    }
}

static i32 clamp_i32(i64 value) { return i32(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value); }

// The reverse of to_local, so it scales first, then rotates and adds the origin. Whole-number
// rounding means a round trip can be off by a little.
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
    // No branch without a repeated box can be deeper than the number of boxes, so the depth test
    // ends a loop in the child links.
    if (box < 0 || box >= block->header->collision_box_count || depth > block->header->collision_box_count) return false;
    const skmd_collision_box &record = block->boxes[box];
    for (i32 axis = 0; axis < 3; axis++) {
        // The swept range is widened by the radius: 10 to 40 with radius 5 covers 5 to 45, so a
        // box starting at 50 is passed over.
        const i64 low = std::min(from[axis], to[axis]) - radius, high = std::max(from[axis], to[axis]) + radius;
        if (high < record.minimum[axis] || low > record.maximum[axis]) return false;
    }
    if (record.child_count <= 0) return true;
    for (i32 child = 0; child < record.child_count; child++)
        if (box_reached(block, record.first_child + child, from, to, radius, depth + 1)) return true;
    return false;
}

static void cross(const i64 a[3], const i64 b[3], i64 out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
static i64 dot(const i64 a[3], const i64 b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Sweeps a segment through the object's collision triangles. On a hit it returns 1, moves end to
// the nearest hit point and fills normal if given; otherwise it returns 0 and leaves both
// untouched. The radius widens the box test only, and the triangles are tested as stored, without
// the animated pose.
i32 skelmodel_segment_collision(const world_point3d *start, world_point3d *end, i32 radius, world_vector3d *normal,
    i16 object_index)
{
    if (object_index < 0 || object_index >= MAXIMUM_OBJECTS || object_data_array.high_index <= object_index) return 0;
    const object_data *object = get_object(object_index);
    const skelmodel *model = object ? get_skelmodel(object->model_instance) : nullptr;
    const skmd_block_view *block = block_of(model);
    if (!block || block->header->collision_box_count == 0) return 0;
    object_frame frame;
    build_rotation_matrix(frame.rotation, object->facing, angle(object->pitch), angle(object->roll));
    frame.origin = object->position;
    // A scale of zero or less counts as 1.0, since to_local and the radius divide by it.
    frame.scale = object->scale > 0 ? object->scale : 256;
    // Coordinates stay far below 2^20 here, so the products below fit 64 bits.
    auto clamp_local = [](i64 v) { return v < -(1 << 20) ? -(1 << 20) : v > (1 << 20) ? (1 << 20) : v; };
    i64 from[3], to[3];
    to_local(frame, *start, from);
    to_local(frame, *end, to);
    for (i32 i = 0; i < 3; i++) from[i] = clamp_local(from[i]), to[i] = clamp_local(to[i]);
    if (!box_reached(block, 0, from, to, i64(radius) * 256 / frame.scale, 0)) return 0;

    // Hits are measured as a fraction along this vector, numerator over denominator, from 0 at the
    // start to 1 at the end.
    const i64 direction[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    i64 best_numerator = 0, best_denominator = 0, best_normal[3] = {0, 0, 0};
    bool hit = false;
    // Triangles are taken in stored order, and one with an equal fraction does not replace an
    // earlier hit, so ties resolve the same way everywhere.
    for (i32 t = 0; t < block->header->collision_triangle_count; t++) {
        const skmd_collision_triangle &triangle = block->triangles[t];
        i64 corner[3][3];
        for (i32 c = 0; c < 3; c++)
            for (i32 axis = 0; axis < 3; axis++) corner[c][axis] = triangle.corners[c][axis];
        const i64 e1[3] = {corner[1][0] - corner[0][0], corner[1][1] - corner[0][1], corner[1][2] - corner[0][2]};
        const i64 e2[3] = {corner[2][0] - corner[0][0], corner[2][1] - corner[0][1], corner[2][2] - corner[0][2]};
        i64 n[3];
        cross(e1, e2, n);
        i64 denominator = dot(n, direction);
        // Zero means the segment runs parallel to the plane, or the triangle has no area and so no
        // normal.
        if (denominator == 0) continue;
        const i64 to_corner[3] = {corner[0][0] - from[0], corner[0][1] - from[1], corner[0][2] - from[2]};
        i64 numerator = dot(n, to_corner);
        // Making the denominator positive allows hits from either side and keeps the comparisons
        // below valid: -30 over -120 becomes 30 over 120, a quarter of the way.
        if (denominator < 0) numerator = -numerator, denominator = -denominator;
        if (numerator < 0 || numerator > denominator) continue;
        // The nearest hit wins: compare numerator / denominator without dividing.
        if (hit && (__int128)numerator * best_denominator >= (__int128)best_numerator * denominator) continue;
        i64 point[3];
        for (i32 axis = 0; axis < 3; axis++)
            point[axis] = from[axis] + i64((__int128)direction[axis] * numerator / denominator);
        // The point is inside when it lies on the same side of all three edges. Comparing the
        // signs with each other makes either corner order work, and a zero, meaning on the edge,
        // counts as inside.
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
        // The normal keeps the direction given by the stored corner order, whichever side was hit.
        for (i32 axis = 0; axis < 3; axis++) best_normal[axis] = n[axis];
    }
    if (!hit) return 0;
    i64 point[3];
    for (i32 axis = 0; axis < 3; axis++)
        point[axis] = from[axis] + i64((__int128)direction[axis] * best_numerator / best_denominator);
    *end = to_world(frame, point);
    if (normal) {
        i64 n[3] = {best_normal[0], best_normal[1], best_normal[2]};
        // Halving keeps the direction while making room for the products below: (80000, 0, 40000)
        // becomes (20000, 0, 10000) after two rounds.
        while (std::abs(n[0]) >= 32768 || std::abs(n[1]) >= 32768 || std::abs(n[2]) >= 32768)
            for (i64 &v : n) v /= 2;
        i64 world_n[3];
        for (i32 i = 0; i < 3; i++)
            world_n[i] = (frame.rotation[i][0] * n[0] + frame.rotation[i][1] * n[1] + frame.rotation[i][2] * n[2]) >> 14;
        const u64 square = u64(world_n[0] * world_n[0] + world_n[1] * world_n[1] + world_n[2] * world_n[2]);
        const i64 length = square > 0xFFFFFFFFull ? 65536 : i64(isqrt(u32(square)));
        if (length > 0) {
            // Scales to 16384 = 1.0: (300, 0, 400) has length 500 and gives 9830 and 13107. The
            // integer root can come out short, so the clamp holds the parts within 1.0.
            normal->i = i16(std::clamp<i64>(world_n[0] * 16384 / length, -16384, 16384));
            normal->j = i16(std::clamp<i64>(world_n[1] * 16384 / length, -16384, 16384));
            normal->k = i16(std::clamp<i64>(world_n[2] * 16384 / length, -16384, 16384));
        } else {
            *normal = {0, 0, 16384};
        }
    }
    return 1;
}

// ---- drawing ----
// Everything below is drawn-only: the pool, the detail and the poses are
// never read by the tick.

namespace {

// Batch indices are 16-bit, so this must not exceed 65536.
constexpr i32 BATCH_VERTICES = 4096;
constexpr i32 BATCH_INDICES = 3 * 16384;
constexpr u16 DISPLAY_ADAPTIVE_DETAIL = 0x100;

// Filled from the front each frame. A posed model takes one record for its root, then one per
// bone; bone_transforms points at the first bone, so the root is the record before it.
placement transform_pool[SKELMODEL_TRANSFORM_POOL_SIZE];
i32 transform_pool_used = 0;
// Starts at 1 while posed_frame starts at zeros, so nothing counts as posed at first. Raising it
// makes every earlier pose stale without clearing the array.
u32 pose_frame = 1;
u32 posed_frame[MAXIMUM_SKELMODELS];
// Set once the frame's draw list has been sorted by skin, so that later passes reuse the groups.
bool frame_grouped = false;
i16 untextured_items[MAXIMUM_SKELMODELS];
i32 untextured_count = 0;

f32 camera_position[3] = {0, 0, 0};  // world units
i32 camera_axis[3] = {0, 0, 0};      // the direction looked along, 16384 = 1.0

skelmodel_detail_settings detail = {1.0f, 0, -1000, 0, {}};

// The size of 16 bytes is relied on: positions are written 4 floats apart, colours 16 bytes apart,
// and the vertex arrays use the same stride.
struct batch_vertex {
    f32 position[3];
    u8 color[4];
};
static_assert(sizeof(batch_vertex) == 16);
batch_vertex batch_vertices[BATCH_VERTICES];
f32 batch_normals[BATCH_VERTICES][4];
f32 batch_uv[BATCH_VERTICES][2];
f32 batch_sphere_uv[BATCH_VERTICES][2];
bool batch_shines = false;
u16 batch_indices[BATCH_INDICES];
i32 batch_vertex_count = 0, batch_index_count = 0;
// What the open batch is drawn with. A model that differs in slot or sidedness flushes the batch
// first.
i16 batch_slot = NONE;
bool batch_two_sided = false;
bool batch_open = false;
bool batch_opaque = true;

// Scratch space for one skin_skelmodel_lod call, as is remap, so that function cannot be run from
// two threads at once.
f32 transformed_quads[3][MAXIMUM_QUAD_VERTICES];
u16 remap[MAXIMUM_LOD_VERTICES];

// Full detail, 256, up to the distance detail.scale and then falling as one over the distance:
// with scale 16, entry 10 is 256 and entry 32 is 128. The scale is kept at 1 or more, so entry 0
// never divides by zero.
void rebuild_detail_table()
{
    for (i32 i = 0; i < 64; i++)
        detail.table[i] = f32(i) < detail.scale ? 256 : u16(std::lround(256.0 * detail.scale / i));
}

// A k of -1 gives the model's root record. Anything outside the used part of the pool gives null.
const placement *pool_record(i16 first, i32 k)
{
    const i32 index = first + k;
    return index >= 0 && index < transform_pool_used ? &transform_pool[index] : nullptr;
}

}  // namespace

void reset_skelmodel_detail()
{
    const display_options *options = get_display_options();
    const f32 setting = options ? f32(options->model_detail) : 100.0f;
    // Maps the preference onto 1 to 64: 100 gives 64, and 0 would give 0.63 and is raised to 1.
    // Missing options count as 100.
    detail.scale = std::clamp((setting + 1.0f) * 64.0f / 101.0f, 1.0f, 64.0f);
    // Far enough back that the first interval is too long to be measured and merely starts the
    // count.
    detail.last_sample = -1000;
    detail.frames = 0;
    rebuild_detail_table();
}

const skelmodel_detail_settings *get_skelmodel_detail_settings() { return &detail; }

void set_skelmodel_detail_scale(f32 scale)
{
    detail.scale = std::clamp(scale, 1.0f, 64.0f);
    rebuild_detail_table();
}

// Counts frames and, after more than 15 ticks, works out frames per second at 30 ticks a second.
// With adaptive detail on, 8 frames in 20 ticks make 12, below 15, so the scale drops by a third;
// from 31 up it rises by the inverse factor.
void update_detail_scale_at(i32 now)
{
    detail.frames++;
    const i32 elapsed = now - detail.last_sample;
    if (elapsed <= 15) return;
    detail.last_sample = now;
    // An interval of 150 ticks or more, such as after a pause, says nothing about drawing speed;
    // it only restarts the count.
    if (elapsed < 150) {
        detail.rate = 30 * detail.frames / elapsed;
        const display_options *options = get_display_options();
        if (options && (options->options & DISPLAY_ADAPTIVE_DETAIL)) {
            if (detail.rate < 15) {
                detail.scale = std::max(detail.scale * 0.66f, 1.0f);
                rebuild_detail_table();
            } else if (detail.rate >= 31) {
                detail.scale = std::min(detail.scale * 1.5151515f, 64.0f);
                rebuild_detail_table();
            }
        }
    }
    detail.frames = 0;
}

// Converts milliseconds to 30ths of a second; the product is taken in 64 bits because it would
// soon overflow 32.
void update_detail_scale() { update_detail_scale_at(i32(u64(machine_tick_count()) * 30 / 1000)); }

void set_skelmodel_camera(const f32 position[3], const i32 axis[3])
{
    for (i32 i = 0; i < 3; i++) camera_position[i] = position[i], camera_axis[i] = axis[i];
}

// Begins a frame: empties the pool, makes earlier poses stale and forgets the skin groups.
// Pointers from get_skelmodel_bone_transform must not be kept across it. Without a view, the
// previous camera stays.
void reset_skelmodel_frame_pool()
{
    transform_pool_used = 0;
    pose_frame++;
    frame_grouped = false;
    untextured_count = 0;
    start_skin_frame();
    if (const render_view *view = render_get_view()) {
        // Brings the camera to the unit of the pooled placements, 512 world units to 1.0.
        const f32 position[3] = {f32(view->camera.x) / 512.0f, f32(view->camera.y) / 512.0f,
                                 f32(view->camera.z) / 512.0f};
        const i32 axis[3] = {view->forward.i, view->forward.j, view->forward.k};
        set_skelmodel_camera(position, axis);
    }
}

i32 get_skelmodel_transform_pool_used() { return transform_pool_used; }

static void pose_tree(i16 instance, i32 depth)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model || posed_frame[instance] == pose_frame || depth > MAXIMUM_TREE_DEPTH) return;
    // Marked before the work is done, so a model that cannot be posed is not tried again this
    // frame; its bone_transforms then stays NONE and drawing skips it.
    posed_frame[instance] = pose_frame;
    model->bone_transforms = NONE;
    const skmd_block_view *view = block_of(model);
    if (!view) return;
    const i32 bones = view->header->bone_count;
    // A full pool skips the instance for this frame.
    if (transform_pool_used + bones + 1 > SKELMODEL_TRANSFORM_POOL_SIZE) return;

    placement root;
    const skelmodel *parent = get_skelmodel(model->parent);
    if (parent) {
        pose_tree(model->parent, depth + 1);
        const placement *at = pool_record(parent->bone_transforms, model->parent_bone);
        // If the parent bone has no record, the child hangs from the parent's root. A parent that
        // was not posed has no root either, and the child is then left out of this frame.
        if (parent->bone_transforms == NONE || !at) at = pool_record(parent->bone_transforms, -1);
        if (!at) return;
        root = *at;
        for (i32 i = 0; i < 3; i++)
            for (i32 j = 0; j < 3; j++) root.rotation[i][j] *= model->scale;
    } else {
        root_placement(instance, 0, &root);
    }
    const object_data *owner = parent ? nullptr : skelmodel_owner_object(model);
    // Mirroring both axes is the same as a turn, so only exactly one mirrored axis sets the flag.
    const bool mirrored = owner && (((owner->flags & OBJECT_MIRRORED_X) != 0) != ((owner->flags & OBJECT_MIRRORED_Y) != 0));
    model->flags = u16(mirrored ? model->flags | SKELMODEL_MIRRORED : model->flags & ~SKELMODEL_MIRRORED);

    // Read after the parent has been posed, because that moves transform_pool_used on.
    const i32 first = transform_pool_used + 1;
    transform_pool[first - 1] = root;
    // A model thrown about by its pooled record takes the record's pose; one
    // whose record is gone poses from its animation.
    static f32 physics_pose[1 + 99][12];
    const i32 physics_slots = (model->flags & SKELMODEL_BONE_PHYSICS) && bones + 1 <= 100
                                  ? apply_bone_physics(instance, physics_pose, bones + 1)
                                  : 0;
    // The physics pose is used only if it fills every slot, root included; a partial one is
    // ignored in favour of the animation. Its rows match placement: nine rotation values, then the
    // translation.
    if (physics_slots == bones + 1) {
        for (i32 k = 0; k <= bones; k++) {
            placement &out = transform_pool[first - 1 + k];
            for (i32 i = 0; i < 3; i++) {
                for (i32 j = 0; j < 3; j++) out.rotation[i][j] = physics_pose[k][3 * i + j];
                out.translation[i] = physics_pose[k][9 + i];
            }
        }
        // The detail calculation at the end needs the root as physics placed it.
        root = transform_pool[first - 1];
    } else {
        for (i32 k = 0; k < bones; k++) {
            const skmd_bone &bone = view->bones[k];
            // Parents come before their children, so the parent's record is already composed; a
            // parent of NONE or out of order falls back to the root.
            const placement &p = bone.parent >= 0 && bone.parent < k ? transform_pool[first + bone.parent] : root;
            f32 rotation[3][3], position[3];
            bone_pose(model, instance, bone, rotation, position);
            compose(&transform_pool[first + k], p, rotation, position);
        }
    }
    transform_pool_used = first + bones;
    // Stored in 16 bits, so the pool size has to stay within the i16 range.
    model->bone_transforms = i16(first);

    // The distance along the view, in model units (512 world units): 64-bit,
    // as a far model times the axis overflows 32 bits.
    i64 along = 0;
    for (i32 i = 0; i < 3; i++)
        along += i64(camera_axis[i]) * i64(std::llround((root.translation[i] - camera_position[i]) * 512.0f));
    // The axis contributes a factor of 2^14 and the distance 2^9, hence the shift by 23: 10 units
    // straight ahead is 16384 * 5120 >> 23 = 10. Models behind the camera clamp to 0 and so get
    // full detail.
    const i64 d = std::clamp<i64>(along >> 23, 0, 63);
    model->detail = detail.table[d];
}

void pose_skelmodel(i16 instance) { pose_tree(instance, 0); }

// Returns 12 floats, rotation rows then translation, or null if the model was not posed this
// frame. The pointer lives only until the next pool reset.
const f32 *get_skelmodel_bone_transform(i16 instance, i16 bone)
{
    const skelmodel *model = get_skelmodel(instance);
    if (!model || model->bone_transforms == NONE || posed_frame[instance] != pose_frame) return nullptr;
    const placement *record = pool_record(model->bone_transforms, bone);
    return record ? &record->rotation[0][0] : nullptr;
}

// Turns a detail of 0 to 256 into a vertex count and finds the level of detail that can show it.
// The caller must make sure that the block has at least one level.
i32 choose_skelmodel_lod(const skmd_block_view *view, u16 detail_value, bool pn_triangles, i32 *vertex_count)
{
    const skmd_block_header *header = view->header;
    const i32 lowest = std::min<i32>(header->lowest_vertex_count, header->vertex_count);
    const i32 position = lowest + ((i32(detail_value) * (header->vertex_count - lowest)) >> 8);
    // The table turns a wished-for count into one the model can really have. With 100 lowest, 500
    // in full and detail 128, the position is 300 and entry 200 is read.
    i32 n = view->real_vertex_counts[std::clamp(position, lowest, i32(header->vertex_count)) - lowest];
    n = std::clamp(n, lowest, i32(header->vertex_count));
    i32 last_match = NONE;
    for (i32 k = 0; k < header->lod_count; k++) {
        const skmd_lod_entry &entry = header->lods[k];
        // Levels of the other triangle kind are skipped, but the last suitable one is remembered
        // for when none covers n.
        if (bool(view->lods[k].header->flags & SKMD_LOD_PN_TRIANGLES) != pn_triangles) continue;
        last_match = k;
        if (n >= entry.first_collapsible && n <= entry.vertex_count) {
            *vertex_count = n;
            return k;
        }
    }
    // With no level covering n, the last suitable one is used, or level 0 if there was none, and n
    // is brought into that level's range.
    const i32 k = last_match == NONE ? 0 : last_match;
    *vertex_count = std::clamp<i32>(n, header->lods[k].first_collapsible, header->lods[k].vertex_count);
    return k;
}

// Writes n vertices and their indices for one level and returns the number of triangles. n must
// lie within the entry's range, as choose_skelmodel_lod delivers it. Strides count floats, and the
// normals come out as sums that are not of unit length.
i32 skin_skelmodel_lod(const f32 *transforms, i32 bone_count, const skmd_lod_view &lod, const skmd_lod_entry &entry,
    i32 n, f32 *positions, i32 position_stride, f32 *normals, i32 normal_stride, u16 *indices, i32 first_vertex,
    bool keep_winding)
{
    // Transform pass: each bone's quad vertices through its transform.
    i32 i = 0;
    for (i32 k = 0; k < bone_count; k++) {
        const i32 c = lod.weights_per_bone[k];
        if (c == 0) continue;
        const f32 *r = transforms + 12 * k;
        for (i32 m = 0; m < c; m++) {
            const f32 *q = lod.quad_vertices + 4 * (i + m);
            // The fourth component multiplies the translation, so a quad vertex with zero there is
            // turned but not moved, as a normal needs.
            for (i32 j = 0; j < 3; j++)
                transformed_quads[j][i + m] = (q[0] * r[3 * j] + q[1] * r[3 * j + 1]) + (q[2] * r[3 * j + 2] + q[3] * r[9 + j]);
        }
        // Each bone's group is padded to a multiple of four, so 5 vertices occupy 8 places; the
        // references count the padding too.
        i += (c + 3) & ~3;
    }
    // Sum pass: positions first, then normals, r references each.
    const u16 *reference = lod.weight_references;
    for (i32 v = 0; v < n; v++) {
        // The references form one stream, r for the position and then r for the normal of each
        // vertex. They can only be read in order, starting from vertex 0.
        const i32 r = lod.reference_counts[v];
        f32 *position = positions + v * position_stride, *normal = normals + v * normal_stride;
        for (i32 j = 0; j < 3; j++) position[j] = normal[j] = 0.0f;
        for (i32 m = 0; m < r; m++, reference++)
            for (i32 j = 0; j < 3; j++) position[j] += transformed_quads[j][*reference];
        for (i32 m = 0; m < r; m++, reference++)
            for (i32 j = 0; j < 3; j++) normal[j] += transformed_quads[j][*reference];
    }
    // Collapsed vertices stand for the vertex they collapse to (always lower).
    const i32 a = entry.first_collapsible, b = entry.vertex_count;
    for (i32 v = 0; v < n; v++) remap[v] = u16(v);
    // Going upwards matters, because the target's own entry must already be final. With n at 120,
    // if 130 collapses to 125 and 125 to 110, both end up at 110.
    for (i32 v = std::max(n, a); v < b; v++) remap[v] = remap[lod.edge_collapse[v - a]];
    for (i32 v = n; v < a; v++) remap[v] = u16(v);
    i32 emitted = 0;
    for (i32 t = 0; t < lod.header->triangle_count; t++) {
        // A triangle that needs more than n vertices to exist is dropped at this level of detail.
        if (lod.min_vertices[t] > n) continue;
        const u16 *corner = lod.triangles + 3 * t;
        u16 *out = indices + 3 * emitted++;
        out[0] = u16(remap[corner[0]] + first_vertex);
        out[1] = u16(remap[corner[keep_winding ? 1 : 2]] + first_vertex);
        out[2] = u16(remap[corner[keep_winding ? 2 : 1]] + first_vertex);
    }
    return emitted;
}

// Adds three channels separately, each stopping at 255: 0xF0 plus 0x20 gives 0xFF without spilling
// into the next channel. The top byte is left out of the result.
static u32 add_saturated(u32 colour, u32 add)
{
    u32 out = 0;
    for (i32 shift = 0; shift < 24; shift += 8)
        out |= std::min<u32>(((colour >> shift) & 255) + ((add >> shift) & 255), 255) << shift;
    return out;
}

void light_skelmodel_vertices(const f32 *positions, i32 position_stride, const f32 *normals, i32 normal_stride,
    i32 count, const skelmodel_vertex_light *lights, i32 light_count, u8 opacity, u8 *colours, i32 colour_stride)
{
    const u32 *ramp_0 = get_global_light_ramp(0), *ramp_1 = get_global_light_ramp(1), *ramp_2 = get_global_light_ramp(2);
    const f32 *v1 = get_global_light_vector(), *v2 = get_global_light_second_vector();
    // More than three lights would take the order factor below, 1, 2/3, 1/3, down to zero and past
    // it.
    light_count = std::min(light_count, 3);
    for (i32 v = 0; v < count; v++) {
        const f32 *p = positions + v * position_stride, *raw = normals + v * normal_stride;
        // Skinned normals are sums of weighted parts, so they are brought to unit length here; an
        // empty one counts as pointing up.
        const f32 length = std::sqrt(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2]);
        const f32 n[3] = {length > 0 ? raw[0] / length : 0.0f, length > 0 ? raw[1] / length : 0.0f,
                          length > 0 ? raw[2] / length : 1.0f};
        auto ramp_index = [](f32 value) { return i32(std::clamp(value, 0.0f, 64.0f)); };
        // The first ramp runs with the height of the normal: straight up reads entry 0, straight
        // down 63. Without a ramp, the base colour is white.
        u32 colour = ramp_0 ? ramp_0[ramp_index(31.9f - 31.9f * n[2])] : 0xFFFFFF;
        // The dot product is used directly as the ramp index, so the vector's length sets how far
        // up the ramp it reaches; negative values read entry 0.
        if (ramp_1 && v1) colour = add_saturated(colour, ramp_1[ramp_index(v1[0] * n[0] + v1[1] * n[1] + v1[2] * n[2])]);
        if (ramp_2 && v2) colour = add_saturated(colour, ramp_2[ramp_index(v2[0] * n[0] + v2[1] * n[1] + v2[2] * n[2])]);
        for (i32 k = 0; k < light_count; k++) {
            const skelmodel_vertex_light &light = lights[k];
            const f32 d[3] = {p[0] - light.position[0], p[1] - light.position[1], p[2] - light.position[2]};
            const f32 squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // A light at the vertex has no direction: it adds nothing.
            if (!(squared > 0.0f) || !light.ramp) continue;
            // Falls off with the squared distance and with the light's place in the list. With p
            // 64, q 4 and a squared distance of 4, that is 48, or 32 for the second light.
            const f32 falloff = std::max((1.0f - f32(k) / 3.0f) * (light.p - light.q * squared), 0.0f);
            const f32 facing = std::max((d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / std::sqrt(squared), 0.0f);
            // The ramp has 65 entries whatever the light's coefficients make of the product.
            const f32 index = falloff * facing;
            colour = add_saturated(colour, light.ramp[std::isfinite(index) ? ramp_index(index) : 0]);
        }
        u8 *out = colours + v * colour_stride;
        out[0] = u8(colour), out[1] = u8(colour >> 8), out[2] = u8(colour >> 16), out[3] = opacity;
    }
}

// Up to three local lights reaching the instance's root placement, as the
// vertex lighting takes them; each found adds its pull to direction, when given.
static i32 find_root_lights(const skelmodel *model, skelmodel_vertex_light *out, f32 *direction)
{
    // Lights are sought around the pooled root, so the model must have been posed.
    if (model->bone_transforms == NONE) return 0;
    const placement &root = transform_pool[model->bone_transforms - 1];
    const world_point3d at = {to_world(root.translation[0], -1), to_world(root.translation[1], -1),
                              to_world(root.translation[2], 0)};
    i16 found[3];
    const i32 count = find_local_lights_at_point(&at, model->radius, found, 3, direction);
    // Counted separately so that a light without a record leaves no gap. The order is kept, as the
    // vertex lighting weakens later entries.
    i32 taken = 0;
    for (i32 k = 0; k < count; k++) {
        const applied_local_light *light = get_applied_local_light(found[k]);
        if (!light) continue;
        skelmodel_vertex_light &v = out[taken++];
        for (i32 i = 0; i < 3; i++) v.position[i] = light->position[i];
        v.p = light->near_index;
        v.q = light->falloff;
        v.ramp = light->ramp;
    }
    return taken;
}

// Draws what has been gathered and empties the counts, but leaves batch_open and the batch's state
// to the caller.
static void flush_batch()
{
    if (!batch_open || batch_index_count == 0) {
        batch_vertex_count = batch_index_count = 0;
        return;
    }
    opengl_texture *texture = get_skin_texture(batch_slot);
    opengl_texture *detail_1 = get_skin_detail_texture(batch_slot, 1);
    // The detail texture takes unit 0 and the skin unit 1, both with the same coordinates. Without
    // it or without multitexturing, the skin is drawn alone, and with no skin only the vertex
    // colours remain.
    if (detail_1 && opengl_has_multitexture()) {
        opengl_set_texture(0, detail_1);
        opengl_set_texture_env(0, GL_BLEND);
        opengl_set_texcoord_array(0, 2, GL_FLOAT, 8, batch_uv);
        opengl_set_texture(1, texture);
        opengl_set_texture_env(1, GL_MODULATE);
        opengl_set_texcoord_array(1, 2, GL_FLOAT, 8, batch_uv);
    } else {
        opengl_set_texture(0, texture);
        opengl_set_texture_env(0, GL_MODULATE);
        if (texture) opengl_set_texcoord_array(0, 2, GL_FLOAT, 8, batch_uv);
        else opengl_clear_texcoord_array(0);
        opengl_set_texture(1, nullptr);
        opengl_clear_texcoord_array(1);
    }
    opengl_set_cull(batch_two_sided ? -1 : GL_CW);
    if (batch_opaque) opengl_set_blend(GL_ONE, GL_ZERO);
    else opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_depth(GL_TRUE, GL_LEQUAL);
    opengl_set_vertex_array(3, GL_FLOAT, 16, &batch_vertices[0].position);
    opengl_set_color_array(4, GL_UNSIGNED_BYTE, 16, &batch_vertices[0].color);
    opengl_clear_normal_array();
    opengl_draw_elements(GL_TRIANGLES, 0, batch_vertex_count - 1, batch_index_count, GL_UNSIGNED_SHORT, batch_indices);
    // Shine: the map mirrored on the skin's shiny texels, added over the model.
    opengl_texture *shine = get_skin_detail_texture(batch_slot, 2);
    opengl_texture *map = opengl_get_map_texture();
    if (batch_shines && shine && map && opengl_has_multitexture()) {
        // The same vertices are drawn again, so their depth equals what the first pass wrote;
        // GL_LEQUAL lets them through, and there is no need to write depth again.
        opengl_set_depth(GL_FALSE, GL_LEQUAL);
        opengl_set_texture(0, shine);
        opengl_set_texture_env(0, GL_REPLACE);
        opengl_set_texcoord_array(0, 2, GL_FLOAT, 8, batch_uv);
        opengl_set_texture(1, map);
        opengl_set_texture_env(1, GL_MODULATE);
        opengl_set_texcoord_array(1, 2, GL_FLOAT, 8, batch_sphere_uv);
        opengl_set_blend(GL_ONE, GL_ONE);
        opengl_draw_elements(GL_TRIANGLES, 0, batch_vertex_count - 1, batch_index_count, GL_UNSIGNED_SHORT,
                             batch_indices);
    }
    opengl_unlock_arrays();
    batch_vertex_count = batch_index_count = 0;
}

// Poses, skins and lights one model straight into the free end of the batch arrays. The counts are
// raised only at the end, so first still marks the start of this model's part throughout.
static void draw_instance(i16 instance, i16 slot, u8 opacity)
{
    skelmodel *model = get_skelmodel(instance);
    const skmd_block_view *view = block_of(model);
    if (!view || view->header->lod_count == 0) return;
    pose_skelmodel(instance);
    if (model->bone_transforms == NONE) return;
    i32 n = 0;
    const i32 k = choose_skelmodel_lod(view, model->detail, false, &n);
    const skmd_lod_view &lod = view->lods[k];
    const skmd_lod_entry &entry = view->header->lods[k];
    const skeletal_model_definition *definition = get_skelmodel_definition(model->definition);
    const bool two_sided = definition && (definition->blocks[model->block].flags & 0x1);
    // A model that would not fit even an empty batch is not drawn.
    if (n <= 0 || n > BATCH_VERTICES || 3 * i32(lod.header->triangle_count) > BATCH_INDICES) return;
    // The room for indices is judged by the level's full triangle count, since the number really
    // emitted is known only after skinning.
    if (!batch_open || slot != batch_slot || two_sided != batch_two_sided || batch_vertex_count + n >= BATCH_VERTICES ||
        batch_index_count + 3 * lod.header->triangle_count > BATCH_INDICES) {
        flush_batch();
        batch_open = true;
        batch_slot = slot;
        batch_two_sided = two_sided;
        // Decided once per batch, since the shine pass covers the whole batch; blended passes have
        // none.
        batch_shines = batch_opaque && get_skin_detail_texture(slot, 2) != nullptr;
    }
    const i32 first = batch_vertex_count;
    // Mirroring turns the model inside out: the stored order then faces the
    // other way, unless the block keeps its order for mirrored owners.
    const bool keep_winding = (model->flags & SKELMODEL_MIRRORED) && !two_sided;
    // Passes the records from the first bone on, without the root, since the weights are listed
    // per bone.
    const i32 triangles = skin_skelmodel_lod(&transform_pool[model->bone_transforms].rotation[0][0],
        view->header->bone_count, lod, entry, n, batch_vertices[first].position, 4, batch_normals[first], 4,
        batch_indices + batch_index_count, first, keep_winding);
    skelmodel_vertex_light lights[3];
    const i32 light_count = find_root_lights(model, lights, nullptr);
    light_skelmodel_vertices(batch_vertices[first].position, 4, batch_normals[first], 4, n, lights, light_count,
                             opacity, batch_vertices[first].color, 16);
    if (batch_shines) {
        // Sphere-map coordinates: the view from the camera to the model
        // reflected in each vertex normal.
        const placement &root = transform_pool[model->bone_transforms - 1];
        f32 e[3];
        for (i32 i = 0; i < 3; i++) e[i] = root.translation[i] - camera_position[i];
        const f32 e_length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        // With the camera exactly at the model there is no direction, so straight down is assumed.
        for (i32 i = 0; i < 3; i++) e[i] = e_length > 0 ? e[i] / e_length : (i == 2 ? -1.0f : 0.0f);
        for (i32 v = first; v < first + n; v++) {
            const f32 *raw = batch_normals[v];
            const f32 length = std::sqrt(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2]);
            const f32 normal[3] = {length > 0 ? raw[0] / length : 0.0f, length > 0 ? raw[1] / length : 0.0f,
                                   length > 0 ? raw[2] / length : 1.0f};
            const f32 facing = normal[0] * e[0] + normal[1] * e[1] + normal[2] * e[2];
            // Mirrors e about the normal. The lines below turn r into coordinates between -0.5 and
            // 0.5: r = (1, 0, 0) gives a size of 1.414 and a first coordinate of 0.354.
            const f32 r[3] = {e[0] - 2 * facing * normal[0], e[1] - 2 * facing * normal[1], e[2] - 2 * facing * normal[2]};
            const f32 size = std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
            const f32 m = size > 0 ? 0.5f / size : 0.0f;
            batch_sphere_uv[v][0] = r[0] * m;
            batch_sphere_uv[v][1] = r[1] * m;
        }
    }
    if (!(model->flags & SKELMODEL_BLENDED)) {
        // The model's shadow goes to this frame's ground decals, drawn after
        // this pass.
        static skelmodel_shadow_strip strips[256];
        const i32 count = add_skelmodel_shadow(instance, strips, 256);
        for (i32 i = 0; i < count; i++)
            add_shbl_decal_strip({strips[i].start_x, strips[i].start_y}, {strips[i].end_x, strips[i].end_y},
                                 i32(std::lround(strips[i].half_width)));
    }
    // One set of coordinates serves every level of detail, because a level with n vertices uses
    // the first n.
    for (i32 v = 0; v < n; v++) batch_uv[first + v][0] = view->uv[2 * v], batch_uv[first + v][1] = view->uv[2 * v + 1];
    batch_vertex_count += n;
    batch_index_count += 3 * triangles;
}

// Draws the grouped instances whose flags under mask equal value. The items are read only in a
// frame's first call; later passes reuse its groups, so each pass of a frame should be given the
// same list.
void draw_skelmodel_list(i16 pass, u16 mask, u16 value, const skelmodel_draw_item *items, i32 count)
{
    (void)pass;
    if (!frame_grouped) {
        frame_grouped = true;
        for (i32 i = 0; i < count; i++) {
            const skelmodel *model = get_skelmodel(items[i].instance);
            if (!model) continue;
            // Models without a skin, or which the skin groups did not take, are kept apart and
            // drawn with slot NONE.
            if (model->skin == NONE || !add_skin_draw_item(model->skin, items[i].instance, items[i].opacity, items[i].edge))
                if (untextured_count < MAXIMUM_SKELMODELS) untextured_items[untextured_count++] = items[i].instance;
        }
    }
    // A pass is opaque only if the mask tests SKELMODEL_BLENDED and asks for it to be clear. This
    // must be set before drawing, as opening a batch reads it to decide on the shine.
    batch_opaque = (mask & SKELMODEL_BLENDED) && !(value & SKELMODEL_BLENDED);
    opengl_set_alpha_test(GL_GREATER, batch_opaque ? 0.5f : 0.0f);
    opengl_set_pn_triangles(false);
    batch_open = false;
    batch_vertex_count = batch_index_count = 0;
    auto wanted = [&](i16 instance) {
        const skelmodel *model = get_skelmodel(instance);
        return model && (model->flags & mask) == value;
    };
    // On the stack, and so limited to 4096 entries.
    i16 slots[MAXIMUM_SKIN_SLOTS < 4096 ? MAXIMUM_SKIN_SLOTS : 4096];
    const i32 slot_total = get_skin_draw_slots(slots, i32(sizeof(slots) / sizeof(slots[0])));
    for (i32 s = 0; s < slot_total; s++)
        for (i32 item = first_skin_draw_item(slots[s]); item != NONE; item = get_skin_draw_item(item)->next) {
            const skin_draw_item *record = get_skin_draw_item(item);
            // The opacity is taken from the instance, not from the queued item.
            if (wanted(record->instance)) draw_instance(record->instance, slots[s], get_skelmodel(record->instance)->opacity);
        }
    for (i32 i = 0; i < untextured_count; i++)
        if (wanted(untextured_items[i])) draw_instance(untextured_items[i], NONE, get_skelmodel(untextured_items[i])->opacity);
    // The last batch has nothing after it to force it out, so it is flushed here.
    flush_batch();
    batch_open = false;
}

void draw_skelmodels(i16 pass, u16 mask, u16 value)
{
    const skelmodel_draw_item *items = nullptr;
    const i32 count = get_queued_skelmodels(&items);
    draw_skelmodel_list(pass, mask, value, items, count);
}

// Tests a ray against the upright cylinder of the owning object, in world units. The result counts
// in lengths of direction, so it is a distance only for a unit vector. Models without an owning
// object or a block give SKELMODEL_RAY_NO_HIT.
f32 skelmodel_ray_distance(i16 instance, const f32 origin[3], const f32 direction[3])
{
    const skelmodel *model = get_skelmodel(instance);
    const object_data *object = skelmodel_owner_object(model);
    const skmd_block_view *view = block_of(model);
    if (!object || !view) return SKELMODEL_RAY_NO_HIT;
    const f32 scale = f32(object->scale) / 256.0f;
    const f32 radius = f32(view->header->extents[0]) * scale;
    const f32 low = f32(object->position.z) - f32(view->header->extents[1]) * scale;
    const f32 high = f32(object->position.z) + f32(view->header->extents[2]) * scale;
    const f32 cx = origin[0] - f32(object->position.x), cy = origin[1] - f32(object->position.y);
    // Where the ray enters the infinite cylinder, then whether that point or
    // the cap it crosses lies between the heights.
    const f32 a = direction[0] * direction[0] + direction[1] * direction[1];
    f32 best = SKELMODEL_RAY_NO_HIT;
    // A vertical ray never crosses the side and would divide by zero, so only the caps are tried.
    if (a > 0.0f) {
        const f32 b = 2.0f * (cx * direction[0] + cy * direction[1]);
        const f32 c = cx * cx + cy * cy - radius * radius;
        const f32 discriminant = b * b - 4.0f * a * c;
        if (discriminant >= 0.0f) {
            // The nearer crossing: from 10 away, heading straight in at radius 4, a is 1, b -20
            // and c 84, giving 6. A ray that starts inside has this point behind it and can only
            // meet a cap.
            const f32 t = (-b - std::sqrt(discriminant)) / (2.0f * a);
            const f32 z = origin[2] + t * direction[2];
            if (t >= 0.0f && z >= low && z <= high) best = t;
        }
    }
    if (direction[2] != 0.0f)
        for (const f32 cap : {low, high}) {
            const f32 t = (cap - origin[2]) / direction[2];
            const f32 x = cx + t * direction[0], y = cy + t * direction[1];
            // Keeps the nearer of side and caps, which relies on SKELMODEL_RAY_NO_HIT being
            // greater than real distances.
            if (t >= 0.0f && x * x + y * y <= radius * radius && t < best) best = t;
        }
    return best;
}

// Projects each shadow-casting bone onto the ground as a strip and returns how many were written,
// at most maximum. The model must have been posed this frame; blended models and trees without an
// owning object cast none.
i32 add_skelmodel_shadow(i16 instance, skelmodel_shadow_strip *strips, i32 maximum)
{
    const skelmodel *model = get_skelmodel(instance);
    const skmd_block_view *view = block_of(model);
    if (!view || (model->flags & SKELMODEL_BLENDED) || model->bone_transforms == NONE ||
        posed_frame[instance] != pose_frame)
        return 0;
    // The owner is the tree's: children carry none of their own.
    f32 scale = 614.4f * view->header->default_scale;
    i16 root = instance;
    for (i32 depth = 0; depth < MAXIMUM_TREE_DEPTH; depth++) {
        const skelmodel *record = get_skelmodel(root);
        if (!record || record->parent == NONE) break;
        root = record->parent;
        // The widths are multiplied by the default scale of every ancestor's block on the way up
        // to the root.
        if (const skmd_block_view *parent_view = block_of(get_skelmodel(root)))
            scale *= parent_view->header->default_scale;
    }
    const object_data *owner = skelmodel_owner_object(get_skelmodel(root));
    if (!owner) return 0;
    scale *= f32(owner->scale) / 256.0f;
    // The ground is taken as level at the owner's height.
    const f32 ground = f32(owner->position.z) / 512.0f;

    const global_light_definition *light = get_global_light();
    // Straight down unless there is a global light; lights near the model then add their pull to
    // it.
    f32 l[3] = {0, 0, -15000.0f};
    if (light)
        for (i32 i = 0; i < 3; i++) l[i] = f32(light->direction[i]) / 65536.0f * 15000.0f;
    skelmodel_vertex_light nearby[3];
    find_root_lights(model, nearby, l);
    // Never below 0.1, so a light that is level or comes from beneath still gives a finite slope.
    const f32 down = std::max(-l[2], 0.1f);
    f32 px = l[0] / down, py = l[1] / down;
    // Limits how far shadows stretch. Both slopes shrink together to keep the direction: 3 and 1
    // become 1.5 and 0.5.
    if (std::fabs(px) > 1.5f) {
        const f32 shrink = 1.5f / std::fabs(px);
        px *= shrink, py *= shrink;
    }
    if (std::fabs(py) > 1.5f) {
        const f32 shrink = 1.5f / std::fabs(py);
        px *= shrink, py *= shrink;
    }
    // Slides a point along the slope by its height: 2 above the ground with px 0.5 moves x by 1.
    // The clamp keeps the conversion to i32 within range.
    auto to_ground = [&](const f32 p[3], i32 *x, i32 *y) {
        *x = i32(std::clamp((p[0] + px * (p[2] - ground)) * 512.0f, -2.0e9f, 2.0e9f));
        *y = i32(std::clamp((p[1] + py * (p[2] - ground)) * 512.0f, -2.0e9f, 2.0e9f));
    };
    i32 count = 0;
    for (i32 k = 0; k < view->header->bone_count && count < maximum; k++) {
        const skmd_bone &bone = view->bones[k];
        const u32 axis = (bone.flags >> SKMD_SHADOW_AXIS_SHIFT) & 3;
        // The two-bit field names one of the bone's axes, and 3 means no shadow. Written as a
        // negated comparison, the range test also turns away NaN.
        if (axis == 3 || !(bone.shadow_start < bone.shadow_end)) continue;
        const placement &pose = transform_pool[model->bone_transforms + k];
        f32 start[3], end[3];
        for (i32 i = 0; i < 3; i++) {
            // The rotation column is the bone's axis in the world, scale included, so the two
            // distances along it mark the ends of the strip.
            start[i] = pose.translation[i] + pose.rotation[i][axis] * bone.shadow_start;
            end[i] = pose.translation[i] + pose.rotation[i][axis] * bone.shadow_end;
        }
        skelmodel_shadow_strip &strip = strips[count++];
        to_ground(start, &strip.start_x, &strip.start_y);
        to_ground(end, &strip.end_x, &strip.end_y);
        strip.half_width = scale * bone.shadow_width;
    }
    return count;
}
