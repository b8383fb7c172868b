// Skeletal animation sets ('skan'), loaded on demand into "skelanims", and the
// per-tick animation of model instances: choosing an animation from a state,
// advancing it by time, distance or angle, and the events its frames carry.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct data_array;

// "skelanims" (350 elements of 12 bytes): allocated at start-up, valid while a map is loaded.
extern data_array skeletal_animation_data_array;

// Status bits of animate_skelmodel.
enum : i32 {
    SKELMODEL_STATUS_NEW_FRAME = 0x1,
    SKELMODEL_STATUS_KEY_FRAME = 0x2,
    SKELMODEL_STATUS_ENDED = 0x4,
};

// Animation flags.
enum : u16 {
    SKAN_ANIMATION_NO_REBLEND = 0x1,
    SKAN_ANIMATION_BY_DISTANCE = 0x2,
    SKAN_ANIMATION_BLEND_IN_WINS = 0x4,
    SKAN_ANIMATION_BY_TURNING = 0x8,
};
// State flags.
enum : u16 {
    SKAN_STATE_ONCE = 0x1,
    SKAN_STATE_KEEP = 0x2,
};

constexpr u32 SKELMODEL_RATE_ONE = 0x10000;

// "skan header", 24 bytes.
struct skan_header {
    u32 bone_count;
    u32 animation_count;
    u32 state_count;
    u32 pointers[3];  // run time: kept zero
};
static_assert(sizeof(skan_header) == 24);
// "skan bone base", 96 bytes.
struct skan_bone_base {
    char name[64];
    u32 rest[7];
    i32 parent;
};
static_assert(sizeof(skan_bone_base) == 96);
// "skan animation", 84 bytes, then its frames.
struct skan_animation {
    char name[64];
    u16 frame_count;
    u16 flags;
    i16 frame_rate;          // frames per second × 256
    i16 position_exponent;
    f32 blend_in_time;
    f32 interrupted_blend_time;
    f32 finished_blend_time;
};
static_assert(sizeof(skan_animation) == 84);
// "skan frame", 12 bytes, then the bone records.
struct skan_frame {
    u32 length;
    u16 event;               // kind << 12 | 0x800 key frame | bone
    i16 event_definition;    // run time
    tag event_tag;
};
static_assert(sizeof(skan_frame) == 12);
struct skan_bone_frame {
    i16 position[3];
    i16 rotation[4];
};
static_assert(sizeof(skan_bone_frame) == 14);
// "skan state", 72 bytes, then n pairs {animation, weight}.
struct skan_state {
    char name[64];
    u16 list_length;
    u16 flags;
    u32 total_weight;
};
static_assert(sizeof(skan_state) == 72);
struct skan_state_entry {
    u16 animation;
    u16 weight;
};

constexpr u16 SKAN_EVENT_KEY_FRAME = 0x800;
constexpr u16 SKAN_EVENT_BONE_MASK = 0x7FF;
constexpr i32 skan_frame_stride(i32 bones) { return 12 + ((14 * bones + 3) & ~3); }

// The 'skan' records the kit writes and the loader swaps, by label.
struct skan_record_layout {
    const char *label;
    i32 size;
    byte_swap_descriptor descriptor;
};
extern const skan_record_layout skan_record_layouts[];
extern const i32 skan_record_layout_count;

// A loaded set, checked: the places of its records in the converted tag.
struct skan_set;

// Load by tag (-1 when missing, refused, or the array is full); find a loaded one.
i16 load_skeletal_animations(tag set_tag, bool read_ahead);
i16 find_skeletal_animations(tag set_tag);
void dispose_skeletal_animations();

const skan_set *get_skeletal_animation_set(i16 set);
u32 skan_bone_count(const skan_set *set);
u32 skan_animation_count(const skan_set *set);
u32 skan_state_count(const skan_set *set);
const skan_bone_base *skan_get_bone(const skan_set *set, u32 bone);
const skan_animation *skan_get_animation(const skan_set *set, u32 animation);
const skan_frame *skan_get_frame(const skan_set *set, u32 animation, u32 frame);
const skan_bone_frame *skan_get_bone_frame(const skan_set *set, u32 animation, u32 frame, u32 bone);
const skan_state *skan_get_state(const skan_set *set, u32 state);
const skan_state_entry *skan_get_state_list(const skan_set *set, u32 state);

// Instance animation.
void set_skelmodel_animation(i16 instance, i16 state, u32 rate, u32 flags);
// Loads ahead the frames a model's animation state plays. Least behaviour
// until animation data streams: nothing, the sets load whole with their models.
void preload_skelmodel_animation(i16 model_definition, i16 state);
i32 animate_skelmodel(i16 instance);
// Copies the pose; only between instances of one animation set.
void copy_skelmodel_animation_state(i16 to_instance, i16 from_instance);
i16 find_skeletal_animation_state(i16 instance, const char *name);
// The frame of the n-th key frame (from 0); the last when fewer; frames / 2 when none.
i32 find_key_frame(i16 set, i16 animation, i32 n);
// Ticks until the current animation's first key frame, in time mode; else 0.
i32 get_skelmodel_animation_key_time(i16 instance);
void process_frame_event(i16 instance, i16 animation, i16 frame);

// What the 'skan' map action reads of an instance.
bool skelmodel_is_playing(i16 instance);
i16 get_skelmodel_requested_state(i16 instance);
bool skelmodel_animation_ended(i16 instance);       // instance flag 0x20
bool skelmodel_key_frame_while_turning(i16 instance);  // instance flag 0x10
void clear_skelmodel_animation_marks(i16 instance);  // clears both
void set_skelmodel_animation_rate(i16 instance, u32 rate);

// The maths of posing and blending, f32 as stored.
void slerp_quaternion(f32 out[4], const f32 q1[4], const f32 q2[4], f32 t);
void multiply_matrix3x3(f32 out[3][3], const f32 a[3][3], const f32 b[3][3]);
i32 closest_points_on_lines(const f32 p1[3], const f32 d1[3], const f32 p2[3], const f32 d2[3], f32 c1[3],
    f32 c2[3], f32 *s, f32 *t);

// One bone's sampled and blended pose at the tick state; false for a bone the set lacks.
bool sample_skelmodel_bone(i16 instance, i16 animation_bone, f32 position[3], f32 rotation[4]);
