/*
 * Sways the bones of skeletal models under wind and blasts, using a fixed pool of records joined
 * in a ring from most to least recently used. take_bone_physics_record claims the oldest record
 * for a model and sets its bones at rest; apply_bone_physics marks the record used, moves it to
 * the head and hands out the pose; age_bone_physics advances the tick and steps the records still
 * in use. Slot 0 is the object's body and slot k is bone k - 1, stepped after its parent. Model
 * and record name each other, and both must agree before a record is stepped.
 */
#include "render/bone_physics.h"

#include <cmath>

#include "foundation/maths.h"
#include "world/skelmodel_pose.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "render/skins.h"
#include "world/texture_stacks.h"
#include "world/objects.h"
#include "world/wind.h"

static bone_physics_record pool[BONE_PHYSICS_RECORDS];
static i16 head = 0;
static i32 tick_counter = 180;

static bone_physics_record *record_at(i16 index)
{
    return index >= 0 && index < BONE_PHYSICS_RECORDS ? &pool[index] : nullptr;
}

void initialize_bone_physics_pool()
{
    for (i16 i = 0; i < BONE_PHYSICS_RECORDS; i++) {
        pool[i].owner = NONE;
        pool[i].last_use = 0;
        pool[i].slot_count = 0;
        pool[i].next = i16((i + 1) % BONE_PHYSICS_RECORDS);
        pool[i].previous = i16((i + BONE_PHYSICS_RECORDS - 1) % BONE_PHYSICS_RECORDS);
    }
    head = 0;
    tick_counter = 180;
}

// The ring is linked before anything runs, so no caller meets a broken one.
[[maybe_unused]] static const bool ring_linked = (initialize_bone_physics_pool(), true);

void clear_bone_physics_owners()
{
    // Only the owners are wiped. A model that still holds an index is refused by the tests in
    // owned and apply_bone_physics, and the ring order stays valid.
    for (bone_physics_record &record : pool) record.owner = NONE;
}

const bone_physics_record *get_bone_physics_record(i16 index) { return record_at(index); }
i32 get_bone_physics_tick() { return tick_counter; }
i16 get_bone_physics_head() { return head; }

// Whether the record's owner still names it: an instance index from a
// finished map may since hold another model, which starts with no record.
static bool owned(i16 index)
{
    const bone_physics_record &record = pool[index];
    if (record.owner == NONE) return false;
    const skelmodel *model = get_skelmodel(record.owner);
    return model && model->pool_record == index;
}

static void unlink(i16 index)
{
    bone_physics_record &record = pool[index];
    pool[record.previous].next = record.next;
    pool[record.next].previous = record.previous;
    if (head == index) head = record.next;
}

// Inserts the record before the head and makes it the head.
static void link_at_head(i16 index)
{
    bone_physics_record &record = pool[index];
    bone_physics_record &first = pool[head];
    record.next = head;
    record.previous = first.previous;
    pool[first.previous].next = index;
    first.previous = index;
    head = index;
}

static void move_to_head(i16 index)
{
    if (index == head) return;
    unlink(index);
    link_at_head(index);
}

// The least recently used record: the one just before the head.
static i16 least_recent() { return pool[head].previous; }

void release_bone_physics_record(i16 index)
{
    bone_physics_record *record = record_at(index);
    if (!record) return;
    // The old owner may be gone or hold another record by now, and then its index must not be
    // wiped.
    if (owned(index)) get_skelmodel(record->owner)->pool_record = NONE;
    record->owner = NONE;
    // Next to be reused: the least recent place, just before the head.
    if (index == head) {
        head = record->next;
    } else {
        unlink(index);
        // link_at_head puts the record in front, and stepping the head past it makes it the last:
        // releasing B from A, B, C gives A, C, B.
        link_at_head(index);
        head = pool[index].next;
    }
}

static void set_identity(f32 m[3][3])
{
    for (i32 i = 0; i < 3; i++)
        for (i32 j = 0; j < 3; j++) m[i][j] = i == j ? 1.0f : 0.0f;
}

// Checks the model's bones: at most 99, each parent before its bone.
static const skmd_block_view *physics_block(const skelmodel *model)
{
    const skmd_block_view *block = get_skelmodel_block(model->definition, model->block);
    if (!block || !block->header || (block->header->bone_count && !block->bones)) return nullptr;
    if (block->header->bone_count > BONE_PHYSICS_MAXIMUM_BONES) return nullptr;
    for (u32 b = 0; b < block->header->bone_count; b++) {
        // Parents before children let step_bone_physics finish a whole skeleton in one pass, and
        // keep each slot's parent within the slots already filled.
        const i16 parent = block->bones[b].parent;
        if (parent < NONE || parent >= i32(b)) return nullptr;
    }
    return block;
}

i16 take_bone_physics_record(i16 instance)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model) return NONE;
    const object_data *object = skelmodel_owner_object(model);
    const skmd_block_view *block = physics_block(model);
    if (!object || !block) return NONE;

    const i16 index = least_recent();
    bone_physics_record &record = pool[index];
    // Used in this tick or the last one means still wanted: at tick 200 a last_use of 199 refuses
    // the taker and 198 gives the record up. The ring runs by use, so no older one is looked for.
    // A record whose owner no longer names it is taken at any age.
    if (owned(index) && tick_counter - record.last_use < 2) return NONE;
    if (record.owner != NONE) release_bone_physics_record(index);

    record.owner = instance;
    model->pool_record = index;
    // Taken now and made the most recent, so that a second taker in the same
    // tick finds this one too young and does not share it.
    record.last_use = tick_counter;
    move_to_head(index);
    record.impulse[0] = record.impulse[1] = record.impulse[2] = 0.0f;
    record.scale = f32(object->scale) / 256.0f * block->header->default_scale;
    record.slot_count = i32(block->header->bone_count) + 1;

    bone_physics_slot &body = record.slots[0];
    body = bone_physics_slot{};
    fixed_matrix3x3 fixed;
    build_rotation_matrix(fixed, object->facing, angle(object->pitch), angle(object->roll));
    for (i32 i = 0; i < 3; i++)
        for (i32 j = 0; j < 3; j++) {
            f32 value = f32(fixed[i][j]) / 16384.0f;
            if ((j == 0 && (object->flags & OBJECT_MIRRORED_X)) || (j == 2 && (object->flags & OBJECT_MIRRORED_Y)))
                value = -value;
            body.rotation[i][j] = value;
        }
    body.position[0] = f32(object->position.x) / 512.0f;
    body.position[1] = f32(object->position.y) / 512.0f;
    body.position[2] = f32(object->position.z) / 512.0f;
    body.response = 0.0025f;
    body.stiffness = 30.0f;
    body.weight = 1.0f;

    for (i32 k = 1; k < record.slot_count; k++) {
        const skmd_bone &bone = block->bones[k - 1];
        bone_physics_slot &slot = record.slots[k];
        slot = bone_physics_slot{};
        // A parent of -1 becomes slot 0, the body, and a parent of bone 3 becomes slot 4.
        slot.parent = u16(bone.parent + 1);
        bone_physics_slot &parent = record.slots[slot.parent];
        parent.child_count++;
        // Each generation moves more easily and is held less firmly: response goes 0.0025,
        // 0.00278, 0.00309 and stiffness 30, 27, 24.3. Their product stays near 0.075, so the pull
        // to rest is alike along a chain while outside force tells more towards its tip.
        slot.response = parent.response * 1.1111111f;
        slot.stiffness = parent.stiffness * 0.9f;
        slot.weight = 1.0f;
        for (i32 i = 0; i < 3; i++) slot.rest_offset[i] = bone.rest_position[i] * record.scale;
        f32 rest[3][3];
        quaternion_to_matrix(rest, bone.rest_rotation);
        for (i32 i = 0; i < 3; i++) {
            slot.rest_axis[i] = rest[2][i];
            slot.reference_axis[i] = rest[0][i];
            slot.current_axis[i] = rest[2][i];
        }
        set_identity(slot.rotation);
    }
    return index;
}

static f32 dot(const f32 a[3], const f32 b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// M = R^T A: the rotation's columns dotted with A.
static void to_frame(f32 out[3], const f32 r[3][3], const f32 a[3])
{
    for (i32 j = 0; j < 3; j++) out[j] = r[0][j] * a[0] + r[1][j] * a[1] + r[2][j] * a[2];
}

void step_bone_physics(i16 index)
{
    bone_physics_record *record = record_at(index);
    if (!record || !owned(index) || record->slot_count < 1 || record->slot_count > BONE_PHYSICS_SLOTS) return;
    const f32 *p = record->slots[0].position;

    // The sine runs once in 16 ticks, so the factor moves between -0.1 and -0.3; it is -0.3 at
    // tick 4 of 16. Being negative, it turns the impulse round.
    const f32 gust = -0.2f * (1.0f + 0.5f * std::sin(f32(tick_counter % 16) * 0.39269908f));
    i32 wind[3] = {0, 0, 0};
    get_wind_velocity(wind);
    f32 a[3];
    for (i32 i = 0; i < 3; i++) {
        a[i] = f32(wind[i]) * 0.000001f + gust * record->impulse[i];
        record->impulse[i] *= 0.96f;
    }
    const f32 length2 = dot(a, a);
    // Also guards the division by length2 when nothing pushes. The swell varies the push by up to
    // 20 per cent over 128 ticks, with a phase set by position so that models standing apart need
    // not move in step.
    if (length2 > 0.0f) {
        const f32 swell = 1.0f + 0.2f * std::sin(dot(a, p) / length2 + f32(tick_counter % 128) * 0.049087385f);
        for (f32 &c : a) c *= swell;
    }
    a[0] += 0.1f * std::sin(p[0]);
    a[1] += 0.1f * std::sin(p[1]);
    to_frame(record->slots[0].force, record->slots[0].rotation, a);

    for (i32 k = 1; k < record->slot_count; k++) {
        bone_physics_slot &slot = record->slots[k];
        const bone_physics_slot &parent = record->slots[slot.parent];
        f32 g[3], h[3], n[3], d[3];
        for (i32 i = 0; i < 3; i++) g[i] = slot.stiffness * (slot.rest_axis[i] - slot.current_axis[i]) + parent.force[i];
        for (i32 i = 0; i < 3; i++) h[i] = slot.response * g[i];
        // The part along the axis is taken out, because it would stretch the bone's direction
        // without turning it.
        const f32 along = dot(h, slot.current_axis);
        for (i32 i = 0; i < 3; i++) n[i] = slot.weight * (h[i] - along * slot.current_axis[i]);
        for (i32 i = 0; i < 3; i++) d[i] = slot.current_axis[i] + n[i];
        // Limits the swing: a value of 0.5 gains 0.3 of the rest axis and comes to 0.8, given a
        // rest axis of unit length. The length is restored afterwards.
        const f32 towards_rest = dot(d, slot.rest_axis);
        if (towards_rest < 0.8f)
            for (i32 i = 0; i < 3; i++) d[i] += (0.8f - towards_rest) * slot.rest_axis[i];
        const f32 length = std::sqrt(dot(d, d));
        if (length > 0.0f)
            for (i32 i = 0; i < 3; i++) slot.current_axis[i] = d[i] / length;

        const f32 *z = slot.current_axis, *r = slot.reference_axis;
        // y is the cross product of z and r, and x that of y and z, so the three stand at right
        // angles whatever the angle between z and r; the reference axis fixes the roll.
        f32 y[3] = {z[1] * r[2] - z[2] * r[1], z[2] * r[0] - z[0] * r[2], z[0] * r[1] - z[1] * r[0]};
        const f32 y_length = std::sqrt(dot(y, y));
        // An axis swung onto the reference axis keeps its last frame.
        if (y_length > 0.0f) {
            for (f32 &c : y) c /= y_length;
            const f32 x[3] = {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2], y[0] * z[1] - y[1] * z[0]};
            const f32 *frame[3] = {x, y, z};
            for (i32 i = 0; i < 3; i++)
                for (i32 j = 0; j < 3; j++)
                    slot.rotation[i][j] = parent.rotation[i][0] * frame[0][j] + parent.rotation[i][1] * frame[1][j] +
                                          parent.rotation[i][2] * frame[2][j];
        }
        if (slot.child_count) to_frame(slot.force, slot.rotation, a);
        // The offset is turned by the parent's rotation, so a bone's own swing moves its children
        // and not its own origin.
        for (i32 i = 0; i < 3; i++)
            slot.position[i] = parent.rotation[i][0] * slot.rest_offset[0] + parent.rotation[i][1] * slot.rest_offset[1] +
                               parent.rotation[i][2] * slot.rest_offset[2] + parent.position[i];
    }
}

void age_bone_physics()
{
    tick_counter++;
    i16 index = head;
    for (i32 n = 0; n < BONE_PHYSICS_RECORDS; n++) {
        const bone_physics_record &record = pool[index];
        // The ring runs from newest to oldest, so the first record this old ends the walk.
        // Counting n stops it when the whole ring is in use.
        if (tick_counter - record.last_use >= BONE_PHYSICS_ACTIVE_TICKS) break;
        step_bone_physics(index);
        index = record.next;
    }
}

i32 apply_bone_physics(i16 instance, f32 (*out)[12], i32 capacity)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model) return 0;
    const i16 index = model->pool_record;
    bone_physics_record *record = record_at(index);
    if (!record || record->owner != instance) return 0;

    // The blast push is handed over once; the impulse then dies away.
    if (model->blast_push[0] || model->blast_push[1] || model->blast_push[2]) {
        for (i32 i = 0; i < 3; i++) record->impulse[i] = f32(model->blast_push[i]) / 512.0f;
        model->blast_push[0] = model->blast_push[1] = model->blast_push[2] = 0;
    }
    // age_bone_physics stops stepping a record at this same age, so its pose is old; extra steps
    // bring it on before it is handed out. The test must come before last_use is renewed.
    if (tick_counter - record->last_use >= BONE_PHYSICS_ACTIVE_TICKS)
        for (i32 n = 0; n < BONE_PHYSICS_CATCH_UP_STEPS; n++) step_bone_physics(index);
    record->last_use = tick_counter;
    move_to_head(index);

    const i32 count = record->slot_count < capacity ? record->slot_count : capacity;
    for (i32 k = 0; k < count && out; k++) {
        const bone_physics_slot &slot = record->slots[k];
        for (i32 i = 0; i < 3; i++) {
            // The scale goes into the nine rotation values only, as the bone positions already
            // carry it through rest_offset.
            for (i32 j = 0; j < 3; j++) out[k][3 * i + j] = slot.rotation[i][j] * record->scale;
            out[k][9 + i] = slot.position[i];
        }
    }
    return count < 0 ? 0 : count;
}

void mark_texture_stack_skins(i16 texture_stack, const skelmodel_colors *variants, i32 count)
{
    if (texture_stack == NONE) return;
    const u16 stacks = get_texture_stack_count(texture_stack);
    if (!variants || count < 1) {
        // Called for its effect alone. Two variants over three stacks make six calls, while
        // without variants each stack is asked for once, with no colours.
        for (u16 s = 0; s < stacks; s++) get_skin(texture_stack, i16(s), nullptr);
        return;
    }
    for (i32 v = 0; v < count; v++)
        for (u16 s = 0; s < stacks; s++) get_skin(texture_stack, i16(s), &variants[v]);
}

void mark_texture_stack_skins(i16 texture_stack, i32) { mark_texture_stack_skins(texture_stack, nullptr, 0); }
