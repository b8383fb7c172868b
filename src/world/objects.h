// Objects: every physical thing of the world (units, projectiles, scenery,
// items on the ground), their definitions, the per-cell lists they stand in,
// their per-tick physics and animation, and damage to them.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "world/mesh.h"

constexpr i16 MAXIMUM_OBJECTS = 8192;
constexpr i16 MAXIMUM_OBJECT_DEFINITIONS = 128;
constexpr i32 NUMBER_OF_DAMAGE_MODIFIERS = 16;

// object_definition flags
constexpr u16 OBJECT_DEFINITION_KEEPS_GROUND_CLEARANCE = 0x0004;
constexpr u16 OBJECT_DEFINITION_NEVER_COLLIDES = 0x0008;

// Damage modifiers with a meaning of their own (the others scale damage types).
enum : i32 {
    damage_modifier_default = 0,
    damage_modifier_flagged = 1,
    damage_modifier_fire = 4,
    damage_modifier_stun = 5,
    damage_modifier_special = 8,
};

// 64 bytes, big-endian in the tag ('obje').
struct object_definition {
    u16 flags;
    i16 gravity;                  // added to the vertical velocity each tick
    i16 elasticity;               // of bounces, 256 = 1.0
    i16 terminal_velocity;        // gravity acts only while velocity k is above it; 0 no limit
    i16 base_vitality;
    i16 random_vitality_range;
    i16 base_scale;               // of new scenery objects, 256 = 1.0
    i16 random_scale_range;
    i16 damage_modifiers[NUMBER_OF_DAMAGE_MODIFIERS];  // 256 = 1.0
    i16 damage_threshold;         // damage at or below it does nothing
    u8 unused[14];
};
static_assert(sizeof(object_definition) == 64);

inline constexpr byte_swap_code object_definition_descriptor[] = {BYTE_SWAP_GROUP, 1,
    -2, -2, -2, -2, -2, -2, -2, -2,
    -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2,
    -2, 14, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<object_definition>(object_definition_descriptor));

// "object" ('obje', version 1, 128 definitions of 64 bytes).
extern definition_group object_definitions;
// The built-in definition used wherever one is missing.
extern const object_definition default_object_definition;

// The definition, or the defaults row for -1, a missing or a not ready one.
const object_definition *get_object_definition(i16 definition_index);

// object_data flags
constexpr u32 OBJECT_ANIMATION_STATUS = 0xF;
constexpr u32 OBJECT_NEW_FRAME = 0x1;
constexpr u32 OBJECT_KEY_FRAME = 0x2;
constexpr u32 OBJECT_SEQUENCE_ENDED = 0x4;
constexpr u32 OBJECT_TRANSFER_ENDED = 0x8;
constexpr u32 OBJECT_AT_REST = 0x10;
constexpr u32 OBJECT_RESTING_ON_MEDIA = 0x20;
constexpr u32 OBJECT_IN_MEDIA = 0x40;
constexpr u32 OBJECT_SUBMERGED = 0x80;
constexpr u32 OBJECT_CAME_TO_REST = 0x100;
constexpr u32 OBJECT_PHYSICS_STATE = 0x1F0;
constexpr u32 OBJECT_HIDDEN = 0x200;
constexpr u32 OBJECT_SOLID = 0x400;
constexpr u32 OBJECT_FLOATS = 0x1000;
constexpr u32 OBJECT_SPECIAL_COLLISION = 0x2000;
constexpr u32 OBJECT_NEVER_COLLIDES = 0x8000;
constexpr u32 OBJECT_MIRRORED_X = 0x20000;
constexpr u32 OBJECT_MIRRORED_Y = 0x40000;
constexpr u32 OBJECT_PLAYS_BACKWARDS = 0x80000;

// object_data flags2
constexpr u16 OBJECT_STAYS_HIDDEN = 0x0001;
constexpr u16 OBJECT_MODEL_BASED = 0x0002;
constexpr u16 OBJECT_ACTIVATABLE_IN_MODE_1 = 0x0008;
constexpr u16 OBJECT_ACTIVATABLE_IN_MODE_0 = 0x0010;
constexpr u16 OBJECT_ACTIVATED = 0x0020;

// object kinds
enum : u8 {
    object_kind_scenery = 0,
    object_kind_scenery_other = 1,
    object_kind_unit = 2,
    object_kind_projectile = 3,
    object_kind_projectile_item = 4,
    object_kind_projectile_record = 5,
    object_kind_flag = 6,
};

// Colour laid on the object by stains and frame events; never read by the tick.
struct object_stain_color {
    u8 r, g, b, a;
};

// Element of the data array "object"; lives only in memory.
struct object_data {
    u16 identifier;
    u16 scale;                    // 256 = 1.0; scales extents and key points
    u32 flags;
    world_point3d position;
    world_vector3d velocity;      // world units per tick
    i16 ground_clearance;         // height above the ground after the last physics step
    angle facing;
    i16 pitch, roll;
    i16 spare;
    i16 radius;
    i16 lower_extent, upper_extent;
    i16 owner_index;              // the record this object stands for, by kind
    u8 kind;
    u8 collection;                // of a shape object, 0xFF none
    u8 sequence;                  // 0xFF none
    u8 tint;                      // 5-bit value << 3
    u8 frame, phase, ticks_per_frame, view;
    i16 model_instance;           // -1 none
    u8 unused_a[2];
    u8 importance;
    u8 transfer_state, transfer_phase, transfer_period;
    i16 next_in_cell;             // -1 ends
    i16 carried_object;           // -1 none
    i16 ignored_object;           // -1 none
    u8 unused_b[2];              // 0xFF at creation
    u8 definition_index;
    u8 rest_counter;              // signed: -1 at creation and in flight; a spent projectile counts it up as it fades
    i16 animated_scenery;         // "anim. scenery" element, -1 none
    i16 vitality;
    i16 second_vitality;          // lowered only by damage of flag 0x80
    i16 ground_clearance_to_keep; // for definitions that follow the terrain
    u16 flags2;
    u8 unused_d[6];              // the middle four zeroed at creation
    object_stain_color stain_color;
};

extern data_array object_data_array;

inline object_data *get_object(i16 object_index)
{
    return static_cast<object_data *>(get_data_array_element(&object_data_array, object_index));
}
// NULL for an index out of range, a free slot or another identifier.
object_data *get_object_checked(i16 object_index, u16 identifier);

struct skelmodel_colors;

// object_creation flags
constexpr u16 OBJECT_CREATION_AT_REST = 0x1;
constexpr u16 OBJECT_CREATION_MODEL_BASED = 0x4;
constexpr u16 OBJECT_CREATION_USE_SLOT = 0x8;

// The argument of new_object; native, memory only.
struct object_creation {
    u16 flags;
    i16 definition_index;
    i16 kind;
    i16 owner_index;
    i16 importance;
    u16 scale;
    world_point3d position;
    u16 words[8];                 // velocity i, j, k, ground clearance, facing, pitch, roll, spare
    u16 collection;               // 0xFFFF none
    u16 tint;
    i16 slot;
    i16 model_definition;         // -1 none
    // The model's start-up data, handed to new_skelmodel (each may be none).
    i16 *model_block_choices;
    i16 *model_variant_choices;
    i16 *model_choice_counter;
    const skelmodel_colors *model_colors;
};

// Contact flags of a physics step.
constexpr u32 CONTACT_GROUND = 0x01;
constexpr u32 CONTACT_HEIGHT_LIMIT = 0x02;
constexpr u32 CONTACT_OBJECT = 0x04;        // the other object's index in bits 16..31
constexpr u32 CONTACT_STUCK = 0x08;
constexpr u32 CONTACT_IMPASSABLE = 0x10;
constexpr u32 CONTACT_MAP_EDGE = 0x20;
constexpr u32 CONTACT_SPECIAL = 0x40;
constexpr u32 CONTACT_CHANGED_CELL = 0x80;
constexpr u32 CONTACT_ENTERED_MEDIA = 0x100;
constexpr u32 CONTACT_LEFT_MEDIA = 0x200;

// set_object_sequence flags
constexpr u16 SEQUENCE_RANDOM_FRAME = 0x01;
constexpr u16 SEQUENCE_RANDOM_PHASE = 0x02;
constexpr u16 SEQUENCE_RANDOM_TRANSFER_PHASE = 0x04;
constexpr u16 SEQUENCE_RANDOM_VIEW = 0x08;
constexpr u16 SEQUENCE_START_AT_LOOP_FRAME = 0x10;
constexpr u16 SEQUENCE_RESTART = 0x20;

// damage_object out flags
constexpr u32 DAMAGE_OUT_STUNS = 0x01;
constexpr u32 DAMAGE_OUT_RESISTED = 0x02;
constexpr u32 DAMAGE_OUT_SPECIAL = 0x04;
constexpr u32 DAMAGE_OUT_MARKED = 0x08;        // damage flag 0x20
constexpr u32 DAMAGE_OUT_SPECIAL_TYPE = 0x10;  // type 11 against a special modifier

struct damage_definition;

void initialize_objects();
void initialize_objects_for_new_map();
void dispose_objects();
void mark_object_dependencies();

i16 new_object(const object_creation *creation);
i16 clone_object(i16 object_index);
void replace_object(i16 target_index, i16 source_index);
void delete_object(i16 object_index);
void link_object_to_cell(i16 object_index);
void unlink_object_from_cell(i16 object_index);
// The first object of a cell's list, -1 when none (or the cell is outside the map).
// Inline: every step's contact test and every area search asks it cell by cell.
inline i16 get_first_object_in_cell(i32 cell_x, i32 cell_y)
{
    const mesh_cell *cell = get_mesh_cell(cell_x, cell_y);
    return cell && cell->first_object != NO_CELL_OBJECT ? i16(cell->first_object) : i16(-1);
}
// A bit a cell, row by row (bit y * width + x, 32 to a word): clear when the
// cell's list is empty, set when it may hold objects. None without a map.
const u32 *get_object_cell_bits();
inline bool cell_may_hold_objects(const u32 *bits, i32 cell) { return (bits[cell / 32] >> (cell % 32)) & 1; }

u32 update_object_physics(i16 object_index);
void orient_object_to_terrain(i16 object_index, i16 height_mode);

void set_object_sequence(i16 object_index, i16 sequence, i16 rate, i16 transfer_state, i16 transfer_period,
    u16 flags);
void set_object_animation(i16 object_index, i16 animation, i32 rate, i16 transfer_state, i16 transfer_period,
    u16 flags);
void animate_object(i16 object_index);

// 1 when the vitality fell below 1.
bool damage_object(i16 object_index, const damage_definition *damage, i32 amount, u16 chance, u32 *out_flags,
    i32 *out_amount);

void get_object_position(i16 mode, i16 object_index, world_point3d *out);
void get_object_key_point(i16 object_index, i16 sequence, i16 frame, angle facing, world_point3d *out);
i32 get_object_animation_duration(i16 object_index, i16 mode);
i16 resolve_object_identifiers(const u16 *identifiers, i16 *out_indices, i16 count);
void play_object_sound(i16 object_index, i16 sound);

bool object_is_activatable(i16 object_index);
bool object_can_be_activated(i16 object_index, i16 mode);
