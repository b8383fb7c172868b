// Bone physics of skeletal models: a small pool of per-bone spring
// simulations that sway scenery in the wind and under blasts, recycled least
// recently drawn first, and the skins of a texture stack for the model code.
//
// Everything here is drawn-only: the tick ages the records (they run on for
// 90 ticks after they were last drawn) but nothing in the tick reads them.
#pragma once

#include "platform/basic_types.h"

constexpr i32 BONE_PHYSICS_RECORDS = 40;
// Slot 0 is the body, slot k bone k - 1.
constexpr i32 BONE_PHYSICS_SLOTS = 100;
constexpr i32 BONE_PHYSICS_MAXIMUM_BONES = BONE_PHYSICS_SLOTS - 1;
// Ticks a record keeps simulating after its last use.
constexpr i32 BONE_PHYSICS_ACTIVE_TICKS = 90;
// Steps a record takes when drawn again after resting.
constexpr i32 BONE_PHYSICS_CATCH_UP_STEPS = 5;

struct bone_physics_slot {
    u16 parent;          // slot of the parent, 0 the body
    u16 child_count;
    f32 response;        // a
    f32 stiffness;       // b
    f32 weight;          // w
    f32 rest_offset[3];  // in the parent's frame, scaled
    f32 rest_axis[3];
    f32 reference_axis[3];
    f32 current_axis[3]; // unit length
    f32 force[3];        // in this slot's frame, handed to the children
    f32 rotation[3][3];  // world axes, row by row
    f32 position[3];     // world units / 512
};

// Memory only.
struct bone_physics_record {
    i16 owner;           // instance, -1 free
    i32 last_use;        // pool tick
    i32 slot_count;      // bones + 1
    f32 scale;
    f32 impulse[3];      // V
    i16 next, previous;  // ring links; next runs towards older use
    bone_physics_slot slots[BONE_PHYSICS_SLOTS];
};

void initialize_bone_physics_pool();
void clear_bone_physics_owners();
// A record for the instance, made its most recent; -1 when the least recent
// record was used within the last 2 ticks, when the model has more than 99
// bones or a bone whose parent does not come before it, or when the instance
// has no owner object (it is then posed from its animation).
i16 take_bone_physics_record(i16 instance);
void release_bone_physics_record(i16 record);
// Once per tick: steps the records used within the last 90 ticks.
void age_bone_physics();
void step_bone_physics(i16 record);
// When the instance is posed: a record that rested catches up by 5 steps, is
// made the most recent, takes the instance's blast push as its impulse, and
// writes its transforms: out[k] for slot k (out[0] the root placement), each
// the model's transform record: the rotation row by row (nine f32) scaled by
// the record's scale, then the translation in world units / 512. Returns the number written (the slot
// count, at most `capacity`), 0 when the instance holds no record.
i32 apply_bone_physics(i16 instance, f32 (*out)[12], i32 capacity);

// Read-only views for the model code and tests.
const bone_physics_record *get_bone_physics_record(i16 record);
i32 get_bone_physics_tick();
// The head of the ring (most recently used).
i16 get_bone_physics_head();

struct skelmodel_colors;
// Prepares the skin of every stack of the texture stack for each of `count`
// colour variants; none (or a count of 0) prepares the plain skins, with no
// colours and no logo.
void mark_texture_stack_skins(i16 texture_stack, const skelmodel_colors *variants, i32 count);
// The dependency walk's form: its accumulator carries no variant list in this
// build (every walk passes 0), so the plain skins are prepared.
void mark_texture_stack_skins(i16 texture_stack, i32 accumulator);
