/*
 * Builds binary game records from text statements. The tables give each named field an offset, a
 * value type and an element count, and a record row ties a table to its group tag, size and byte
 * swap descriptor. The order of work is to find the record by its group, make an empty one, set
 * its fields word by word, and swap it once at the end; until that swap the bytes are in the
 * host's order. The text helpers split lines into words, number them for messages and turn words
 * into values.
 */
#include "kit/record_fields.h"

#include "interface/interface_definition.h"
#include "world/interface_definition.h"
#include "interface/observer_constants.h"
#include "world/global_light.h"
#include "units/projectile_definitions.h"
#include "units/monster_definitions.h"
#include "units/unit_definitions.h"
#include "world/ambient_sounds.h"
#include "world/artifacts.h"
#include "world/collection_references.h"
#include "world/connectors.h"
#include "world/formations.h"
#include "world/particle_systems.h"
#include "world/lightning.h"
#include "world/scenery.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/media.h"
#include "world/mesh_effects.h"
#include "world/objects.h"
#include "world/wind.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <sstream>

// The type of a row does two jobs. It sets the width and range that kit_set_record_field uses, and
// rows of type kit_field_tag are the ones kit_new_record fills with "none". A tag member given
// another type would start as 0 instead.
static const kit_field interface_fields[] = {
    KIT_FIELD(interface_definition, collection_tag, kit_field_tag),
    KIT_FIELD(interface_definition, font_tags, kit_field_tag),
};

// Each camera axis's six words: maximum negative speed, negative acceleration,
// negative braking, maximum positive speed, positive acceleration, positive braking.
#define OBSERVER_AXIS_FIELD(name, block)                                                                         \
    kit_field{name, u16(offsetof(observer_physics_constants, axes) + (block) * sizeof(observer_axis_constants)), \
        kit_field_i32, 6}
// Each row covers one axis block of six values. "turn 1 2 3 4 5 6" fills the block at index 2, and
// "turn[3] 9" sets only its fourth word, the maximum positive speed.
static const kit_field observer_constants_fields[] = {
    OBSERVER_AXIS_FIELD("forward", 0),
    OBSERVER_AXIS_FIELD("sidestep", 1),
    OBSERVER_AXIS_FIELD("turn", 2),
    OBSERVER_AXIS_FIELD("orbit", 3),
    OBSERVER_AXIS_FIELD("block_4", 4),
    OBSERVER_AXIS_FIELD("block_5", 5),
    OBSERVER_AXIS_FIELD("zoom", 6),
};
#undef OBSERVER_AXIS_FIELD

// These are signed 32-bit fields, so value_fits refuses 0xFFFFFFFF here; all bits set is written
// as -1 or none.
static const kit_field wind_fields[] = {
    KIT_FIELD(wind_definition, word, kit_field_i32),
    KIT_FIELD(wind_definition, base_gust_interval, kit_field_i32),
    KIT_FIELD(wind_definition, random_gust_interval, kit_field_i32),
    KIT_FIELD(wind_definition, approach_step, kit_field_i32),
    KIT_FIELD(wind_definition, base_wind, kit_field_i32),
    KIT_FIELD(wind_definition, random_range, kit_field_i32),
};

// With no tag among these rows, a new mesh effect starts as all zero bytes.
static const kit_field mesh_effect_fields[] = {
    KIT_FIELD(mesh_effect_definition, flags, kit_field_u16),
    KIT_FIELD(mesh_effect_definition, amplitude, kit_field_i16),
    KIT_FIELD(mesh_effect_definition, radius, kit_field_i16),
    KIT_FIELD(mesh_effect_definition, falloff, kit_field_i16),
    KIT_FIELD(mesh_effect_definition, speed, kit_field_i16),
    KIT_FIELD(mesh_effect_definition, start_distance, kit_field_i16),
    KIT_FIELD(mesh_effect_definition, camera_shake_kind, kit_field_i16),
};

// The parameter block's layout follows the kind: each kind's fields have names
// of their own over the same bytes, and the block is swapped by the kind.
static const kit_field local_physics_fields[] = {
    KIT_FIELD(local_physics_definition, kind, kit_field_i16),
    kit_field{"block_flags", 4, kit_field_i32, 1},
    // 0 linear
    kit_field{"acceleration", 8, kit_field_i32, 3},
    kit_field{"initial_velocity", 20, kit_field_i32, 3},
    kit_field{"velocity_range", 32, kit_field_i32, 3},
    kit_field{"acceleration_range", 44, kit_field_i32, 3},
    // 1 cylindrical
    kit_field{"angular_acceleration", 8, kit_field_i16, 1},
    kit_field{"angular_speed_base", 10, kit_field_i16, 1},
    kit_field{"angular_speed_range", 12, kit_field_i16, 1},
    kit_field{"height_amplitude", 14, kit_field_i16, 1},
    kit_field{"cylinder_frequency", 16, kit_field_i32, 1},
    kit_field{"radius_growth", 20, kit_field_i32, 1},
    kit_field{"vertical_acceleration", 24, kit_field_i32, 1},
    // 2 spherical spring
    kit_field{"turn_rate_base", 8, kit_field_i16, 1},
    kit_field{"turn_rate_range", 10, kit_field_i16, 1},
    kit_field{"spring_frequency", 12, kit_field_i32, 1},
    // 3 point attractor
    kit_field{"speed_limit", 8, kit_field_i32, 1},
    kit_field{"strength", 16, kit_field_i32, 1},
    kit_field{"terrain_height", 20, kit_field_i16, 1},
    // 4 converging
    kit_field{"converging_turn_rate_base", 8, kit_field_i16, 1},
    kit_field{"converging_turn_rate_range", 10, kit_field_i16, 1},
    kit_field{"elevation_base", 12, kit_field_i16, 1},
    kit_field{"elevation_range", 14, kit_field_i16, 1},
    // 5 explosive gas
    kit_field{"speed_base", 8, kit_field_i32, 1},
    kit_field{"speed_range", 12, kit_field_i32, 1},
    kit_field{"drift_strength", 16, kit_field_i32, 1},
    kit_field{"drift_base", 20, kit_field_i32, 3},
    kit_field{"damping", 32, kit_field_i16, 1},
};

// The four tag rows start as "none" in a new record, so a statement is needed only for those that
// point somewhere. The other rows start at 0.
static const kit_field local_projectile_group_fields[] = {
    KIT_FIELD(local_projectile_group_definition, flags, kit_field_u32),
    KIT_FIELD(local_projectile_group_definition, appearance_tag, kit_field_tag),
    KIT_FIELD(local_projectile_group_definition, physics_tag, kit_field_tag),
    KIT_FIELD(local_projectile_group_definition, model_animation, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, particle_value_base, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, particle_value_range, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, target_count_base, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, target_count_range, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, speed_base, kit_field_i32),
    KIT_FIELD(local_projectile_group_definition, speed_range, kit_field_i32),
    KIT_FIELD(local_projectile_group_definition, life_base, kit_field_i32),
    KIT_FIELD(local_projectile_group_definition, life_range, kit_field_i32),
    KIT_FIELD(local_projectile_group_definition, height, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, fade_in_base, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, fade_in_range, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, ending_base, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, ending_range, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, active_base, kit_field_i32),
    KIT_FIELD(local_projectile_group_definition, active_range, kit_field_i32),
    KIT_FIELD(local_projectile_group_definition, rise_speed, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, rise_acceleration, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, fade_in_delay_base, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, fade_in_delay_range, kit_field_i16),
    KIT_FIELD(local_projectile_group_definition, chain_tag, kit_field_tag),
    KIT_FIELD(local_projectile_group_definition, light_tag, kit_field_tag),
};

// The radius is the one 32-bit row. A radius of 40000 is accepted, while the same number in one of
// the 16-bit rows is refused.
static const kit_field local_light_fields[] = {
    KIT_FIELD(local_light_definition, fade_in_time, kit_field_i16),
    KIT_FIELD(local_light_definition, on_time, kit_field_i16),
    KIT_FIELD(local_light_definition, fade_out_time, kit_field_i16),
    KIT_FIELD(local_light_definition, radius, kit_field_i32),
    KIT_FIELD(local_light_definition, first_color, kit_field_i16),
    KIT_FIELD(local_light_definition, second_color, kit_field_i16),
    KIT_FIELD(local_light_definition, flicker_rates, kit_field_i16),
    KIT_FIELD(local_light_definition, wobble_x_rate, kit_field_i16),
    KIT_FIELD(local_light_definition, wobble_x_amplitude, kit_field_i16),
    KIT_FIELD(local_light_definition, wobble_y_rate, kit_field_i16),
    KIT_FIELD(local_light_definition, wobble_y_amplitude, kit_field_i16),
    KIT_FIELD(local_light_definition, wobble_z_rate, kit_field_i16),
    KIT_FIELD(local_light_definition, wobble_z_amplitude, kit_field_i16),
};

// Colours are given as red, green and blue; the spare channel stays 0.
#define KIT_LIGHT_COLOR(member) kit_field{#member, u16(offsetof(global_light_definition, member)), kit_field_u16, 3}
// The colour rows have a count of three, so a statement by name must give three values and cannot
// reach the fourth channel, which kit_new_record has set to 0.
static const kit_field global_light_fields[] = {
    KIT_LIGHT_COLOR(ambient_base_color),
    KIT_LIGHT_COLOR(ambient_top_color),
    KIT_LIGHT_COLOR(light_color),
    KIT_LIGHT_COLOR(second_light_color),
    KIT_FIELD(global_light_definition, direction, kit_field_i32),
    KIT_FIELD(global_light_definition, second_direction, kit_field_i32),
};

static const kit_field media_fields[] = {
    KIT_FIELD(media_definition, projectile_group_tags, kit_field_tag),
    KIT_FIELD(media_definition, shading_ramp_value, kit_field_i16),
    KIT_FIELD(media_definition, shading_ramp_color, kit_field_u16),
    KIT_FIELD(media_definition, ambient_group_tag, kit_field_tag),
};

// Only the flags are unsigned: they take up to 65535, while the other rows stop at 32767.
static const kit_field object_fields[] = {
    KIT_FIELD(object_definition, flags, kit_field_u16),
    KIT_FIELD(object_definition, gravity, kit_field_i16),
    KIT_FIELD(object_definition, elasticity, kit_field_i16),
    KIT_FIELD(object_definition, terminal_velocity, kit_field_i16),
    KIT_FIELD(object_definition, base_vitality, kit_field_i16),
    KIT_FIELD(object_definition, random_vitality_range, kit_field_i16),
    KIT_FIELD(object_definition, base_scale, kit_field_i16),
    KIT_FIELD(object_definition, random_scale_range, kit_field_i16),
    KIT_FIELD(object_definition, damage_modifiers, kit_field_i16),
    KIT_FIELD(object_definition, damage_threshold, kit_field_i16),
};

// The damage block is a structure inside the projectile, so its rows add the member's offset to
// the block's own and carry the prefix "damage_". Statements see one flat list of names. If a
// member moves inside damage_definition, the offsets follow by themselves.
static const kit_field projectile_fields[] = {
    KIT_FIELD(projectile_definition, flags, kit_field_u32),
    KIT_FIELD(projectile_definition, appearance_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, flight_sequence, kit_field_i16),
    KIT_FIELD(projectile_definition, second_sequence, kit_field_i16),
    KIT_FIELD(projectile_definition, third_sequence, kit_field_i16),
    KIT_FIELD(projectile_definition, media_contact_kind, kit_field_i16),
    KIT_FIELD(projectile_definition, detonation_group_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, trail_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, trail_period, kit_field_i16),
    KIT_FIELD(projectile_definition, trail_limit, kit_field_i16),
    KIT_FIELD(projectile_definition, object_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, speed_scale_base, kit_field_i16),
    KIT_FIELD(projectile_definition, speed_scale_range, kit_field_i16),
    KIT_FIELD(projectile_definition, velocity_jitter, kit_field_i16),
    KIT_FIELD(projectile_definition, item_kind, kit_field_i16),
    KIT_FIELD(projectile_definition, importance, kit_field_u16),
    KIT_FIELD(projectile_definition, dud_chance, kit_field_u16),
    KIT_FIELD(projectile_definition, contact_detonation_chance, kit_field_u16),
    KIT_FIELD(projectile_definition, media_detonation_chance, kit_field_u16),
    KIT_FIELD(projectile_definition, minimum_strength, kit_field_i16),
    KIT_FIELD(projectile_definition, item_class, kit_field_i16),
    KIT_FIELD(projectile_definition, lightning_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, sound_tags, kit_field_tag),
    KIT_FIELD(projectile_definition, sequence_rate_base, kit_field_i16),
    KIT_FIELD(projectile_definition, sequence_rate_range, kit_field_i16),
    KIT_FIELD(projectile_definition, lifetime_base, kit_field_i16),
    KIT_FIELD(projectile_definition, lifetime_range, kit_field_i16),
    KIT_FIELD(projectile_definition, initial_trail_chance, kit_field_u16),
    KIT_FIELD(projectile_definition, trail_chance_goal, kit_field_u16),
    KIT_FIELD(projectile_definition, trail_chance_step, kit_field_u16),
    KIT_FIELD(projectile_definition, homing_turn_rate, kit_field_i16),
    KIT_FIELD(projectile_definition, fizzle_projectile_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, fizzle_group_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, contact_mark_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, artifact_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, further_group_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, detonation_mark_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, launch_delay_base, kit_field_i16),
    KIT_FIELD(projectile_definition, launch_delay_range, kit_field_i16),
    KIT_FIELD(projectile_definition, local_group_tag, kit_field_tag),
    KIT_FIELD(projectile_definition, target_search_radius, kit_field_i16),
    KIT_FIELD(projectile_definition, model_marker, kit_field_i16),
    KIT_FIELD(projectile_definition, stain, kit_field_u8),
    kit_field{"damage_type", u16(offsetof(projectile_definition, damage) + offsetof(damage_definition, type)), kit_field_u16, 1},
    kit_field{"damage_flags", u16(offsetof(projectile_definition, damage) + offsetof(damage_definition, flags)), kit_field_u16, 1},
    kit_field{"damage_base_amount", u16(offsetof(projectile_definition, damage) + offsetof(damage_definition, base_amount)), kit_field_i16, 1},
    kit_field{"damage_random_amount", u16(offsetof(projectile_definition, damage) + offsetof(damage_definition, random_amount)), kit_field_i16, 1},
    kit_field{"damage_base_radius", u16(offsetof(projectile_definition, damage) + offsetof(damage_definition, base_radius)), kit_field_i16, 1},
    kit_field{"damage_random_radius", u16(offsetof(projectile_definition, damage) + offsetof(damage_definition, random_radius)), kit_field_i16, 1},
    kit_field{"damage_front_speed", u16(offsetof(projectile_definition, damage) + offsetof(damage_definition, front_speed)), kit_field_i16, 1},
    kit_field{"damage_push_factor", u16(offsetof(projectile_definition, damage) + offsetof(damage_definition, push_factor)), kit_field_i16, 1},
};

// A part's fields are named "part<n>_<field>".
#define KIT_GROUP_PART_FIELD(n, member, type)                                                                     \
    kit_field{"part" #n "_" #member,                                                                             \
        u16(offsetof(projectile_group_definition, parts) + n * sizeof(projectile_group_part) +                   \
            offsetof(projectile_group_part, member)),                                                            \
        type, 1}
// One call yields the seven rows of part n. The number is pasted into the name and also multiplies
// the part size, so KIT_GROUP_PART(3) names "part3_flags" and points three parts past the start of
// the array. It has to be a plain literal for the name to come out right.
#define KIT_GROUP_PART(n)                                                                                        \
    KIT_GROUP_PART_FIELD(n, projectile_tag, kit_field_tag), KIT_GROUP_PART_FIELD(n, flags, kit_field_u32),          \
        KIT_GROUP_PART_FIELD(n, count_base, kit_field_i16), KIT_GROUP_PART_FIELD(n, count_range, kit_field_i16),    \
        KIT_GROUP_PART_FIELD(n, height_fraction_base, kit_field_i16),                                              \
        KIT_GROUP_PART_FIELD(n, height_fraction_range, kit_field_i16), KIT_GROUP_PART_FIELD(n, chance, kit_field_u16)

// part_count is a row like the others. Setting "part0_projectile_tag" does not raise it, so the
// statements must give the count along with the parts they fill.
static const kit_field projectile_group_fields[] = {
    KIT_FIELD(projectile_group_definition, flags, kit_field_u32),
    KIT_FIELD(projectile_group_definition, part_count, kit_field_i16),
    KIT_FIELD(projectile_group_definition, mesh_effect_tag, kit_field_tag),
    KIT_FIELD(projectile_group_definition, sound_tag, kit_field_tag),
    KIT_FIELD(projectile_group_definition, local_group_tag, kit_field_tag),
    KIT_GROUP_PART(0), KIT_GROUP_PART(1), KIT_GROUP_PART(2), KIT_GROUP_PART(3), KIT_GROUP_PART(4),
    KIT_GROUP_PART(5), KIT_GROUP_PART(6), KIT_GROUP_PART(7), KIT_GROUP_PART(8), KIT_GROUP_PART(9),
    KIT_GROUP_PART(10), KIT_GROUP_PART(11), KIT_GROUP_PART(12), KIT_GROUP_PART(13), KIT_GROUP_PART(14),
};

// A monster definition's attack n: "attack_<n>_<field>".
#define KIT_ATTACK_FIELD(n, member, type)                                                                        \
    kit_field{"attack_" #n "_" #member,                                                                          \
        u16(offsetof(monster_definition, attacks) + n * sizeof(monster_attack) + offsetof(monster_attack, member)), \
        type, u16(sizeof(static_cast<monster_attack *>(nullptr)->member) / std::size_t(kit_field_type_size(type)))}
// Rows made with KIT_ATTACK_FIELD get their count from the member's size divided by the size of
// the value type: a member of 8 bytes read as 16-bit values would take four. The null pointer
// there is only inside sizeof and is not followed. The animation row is written out with a count
// of 1, so by name it takes one byte.
#define KIT_ATTACK_FIELDS(n)                                                                                     \
    KIT_ATTACK_FIELD(n, flags, kit_field_u16), KIT_ATTACK_FIELD(n, release_threshold, kit_field_u16),            \
        KIT_ATTACK_FIELD(n, projectile_tag, kit_field_tag), KIT_ATTACK_FIELD(n, minimum_range, kit_field_i16),   \
        KIT_ATTACK_FIELD(n, maximum_range, kit_field_i16), kit_field{"attack_" #n "_animation",                 \
            u16(offsetof(monster_definition, attacks) + n * sizeof(monster_attack) + offsetof(monster_attack, animation)), \
            kit_field_u8, 1},         \
        KIT_ATTACK_FIELD(n, repetitions, kit_field_i16), KIT_ATTACK_FIELD(n, shot_speed, kit_field_i16),         \
        KIT_ATTACK_FIELD(n, shot_speed_range, kit_field_i16), KIT_ATTACK_FIELD(n, aim_spread, kit_field_i16),    \
        KIT_ATTACK_FIELD(n, recovery_ticks, kit_field_i16),                                                      \
        KIT_ATTACK_FIELD(n, pause_reduction_per_level, kit_field_i16),                                           \
        KIT_ATTACK_FIELD(n, spread_reduction_per_level, kit_field_i16),                                          \
        KIT_ATTACK_FIELD(n, energy_cost, kit_field_i16), KIT_ATTACK_FIELD(n, flags2, kit_field_u16)

// Skeletal definitions only: a collection definition's sequence entries are
// not written by the kit.
static const kit_field monster_fields[] = {
    KIT_FIELD(monster_definition, flags, kit_field_u32),
    KIT_FIELD(monster_definition, model_tag, kit_field_tag),
    KIT_FIELD(monster_definition, action_animations, kit_field_i16),
    KIT_FIELD(monster_definition, terrain_passability, kit_field_i8),
    KIT_FIELD(monster_definition, allied_radius, kit_field_i16),
    KIT_FIELD(monster_definition, terrain_speed, kit_field_u8),
    KIT_FIELD(monster_definition, resist_chance, kit_field_i16),
    KIT_FIELD(monster_definition, alert_radius, kit_field_i16),
    KIT_FIELD(monster_definition, close_range, kit_field_i16),
    KIT_FIELD(monster_definition, recovery_share, kit_field_i16),
    KIT_FIELD(monster_definition, ammunition, kit_field_u16),
    KIT_FIELD(monster_definition, extra_ammunition, kit_field_i16),
    KIT_FIELD(monster_definition, search_range, kit_field_i16),
    KIT_FIELD(monster_definition, turn_rate, kit_field_u16),
    KIT_FIELD(monster_definition, speed, kit_field_i16),
    KIT_FIELD(monster_definition, object_flag_chance, kit_field_u16),
    KIT_FIELD(monster_definition, target_kind, kit_field_u16),
    KIT_FIELD(monster_definition, object_tag, kit_field_tag),
    KIT_FIELD(monster_definition, attack_count, kit_field_i16),
    KIT_FIELD(monster_definition, fetched_item_kind, kit_field_i16),
    KIT_ATTACK_FIELDS(0),
    KIT_ATTACK_FIELDS(1),
    KIT_ATTACK_FIELDS(2),
    KIT_ATTACK_FIELDS(3),
    KIT_FIELD(monster_definition, ambient_life, kit_field_tag),
    KIT_FIELD(monster_definition, projectile_group_404, kit_field_tag),
    KIT_FIELD(monster_definition, overkill_share, kit_field_u16),
    KIT_FIELD(monster_definition, flinch_share, kit_field_u16),
    KIT_FIELD(monster_definition, hit_projectile_group, kit_field_tag),
    KIT_FIELD(monster_definition, projectile_group_420, kit_field_tag),
    KIT_FIELD(monster_definition, kind_name_list_tag, kit_field_tag),
    KIT_FIELD(monster_definition, personal_name_list_tag, kit_field_tag),
    KIT_FIELD(monster_definition, string_list_432, kit_field_tag),
    KIT_FIELD(monster_definition, class_, kit_field_i16),
    KIT_FIELD(monster_definition, experience_value, kit_field_i16),
    KIT_FIELD(monster_definition, sound_tags, kit_field_tag),
    KIT_FIELD(monster_definition, projectile_group_484, kit_field_tag),
    KIT_FIELD(monster_definition, projectile_group_488, kit_field_tag),
    KIT_FIELD(monster_definition, removal_projectile_tag, kit_field_tag),
    KIT_FIELD(monster_definition, sight_class, kit_field_i16),
    KIT_FIELD(monster_definition, power, kit_field_i16),
    KIT_FIELD(monster_definition, back_off_distance, kit_field_i16),
    KIT_FIELD(monster_definition, point_cost, kit_field_i16),
    KIT_FIELD(monster_definition, sound_kinds, kit_field_u8),
    KIT_FIELD(monster_definition, projectile_group_516, kit_field_tag),
    KIT_FIELD(monster_definition, local_projectile_group_tag, kit_field_tag),
    KIT_FIELD(monster_definition, string_list_524, kit_field_tag),
    KIT_FIELD(monster_definition, projectile_group_528, kit_field_tag),
    KIT_FIELD(monster_definition, maximum_energy, kit_field_u16),
    KIT_FIELD(monster_definition, energy_regeneration, kit_field_i16),
    KIT_FIELD(monster_definition, break_share, kit_field_u16),
    KIT_FIELD(monster_definition, break_health_share, kit_field_u16),
    KIT_FIELD(monster_definition, portrait_collection, kit_field_tag),
    KIT_FIELD(monster_definition, experience_per_level, kit_field_i16),
    KIT_FIELD(monster_definition, leadership, kit_field_i16),
    KIT_FIELD(monster_definition, leadership_radius, kit_field_i16),
    KIT_FIELD(monster_definition, dodge_chance, kit_field_u16),
    KIT_FIELD(monster_definition, item_collection, kit_field_tag),
    KIT_FIELD(monster_definition, attack_rating, kit_field_i16),
    KIT_FIELD(monster_definition, attack_gate, kit_field_i16),
    KIT_FIELD(monster_definition, melee_mark, kit_field_i16),
};

// A unit definition's colour entry n: "colour_<n>_<field>".
#define KIT_COLOUR_FIELD(n, member, type)                                                                        \
    kit_field{"colour_" #n "_" #member,                                                                          \
        u16(offsetof(unit_definition, colour_entries) + n * sizeof(unit_colour_entry)                           \
            + offsetof(unit_colour_entry, member)),                                                              \
        type, u16(sizeof(static_cast<unit_colour_entry *>(nullptr)->member) / std::size_t(kit_field_type_size(type)))}
// The counts of these rows are worked out from the member sizes, as for the attacks, so a colour
// has to be given with as many values as the member holds.
#define KIT_COLOUR_FIELDS(n)                                                                                     \
    KIT_COLOUR_FIELD(n, insignia_stack_tag, kit_field_tag), KIT_COLOUR_FIELD(n, primary, kit_field_u16),        \
        KIT_COLOUR_FIELD(n, secondary, kit_field_u16)

// Four colour entries can be named. colour_count is not derived from the entries that were set, so
// it has to be given as well.
static const kit_field unit_fields[] = {
    KIT_FIELD(unit_definition, monster_tag, kit_field_tag),
    KIT_FIELD(unit_definition, colour_count, kit_field_i32),
    KIT_COLOUR_FIELDS(0),
    KIT_COLOUR_FIELDS(1),
    KIT_COLOUR_FIELDS(2),
    KIT_COLOUR_FIELDS(3),
};

// The formation record's twenty words, by what each layout reads.
static const kit_field formation_fields[] = {
    kit_field{"line_width", 0, kit_field_i16, 1},
    kit_field{"line_spacing", 2, kit_field_i16, 1},
    kit_field{"wide_line_width", 4, kit_field_i16, 1},
    kit_field{"wide_line_spacing", 6, kit_field_i16, 1},
    kit_field{"deep_line_width", 8, kit_field_i16, 1},
    kit_field{"deep_line_spacing", 10, kit_field_i16, 1},
    kit_field{"staggered_width", 12, kit_field_i16, 1},
    kit_field{"staggered_spacing", 14, kit_field_i16, 1},
    kit_field{"square_spacing", 16, kit_field_i16, 1},
    kit_field{"scattered_spacing", 18, kit_field_i16, 1},
    kit_field{"scattered_unused", 20, kit_field_i16, 1},
    kit_field{"arc_minimum_radius", 22, kit_field_i16, 1},
    kit_field{"arc_spacing", 24, kit_field_i16, 1},
    kit_field{"narrow_arc_span", 26, kit_field_i16, 1},
    kit_field{"wide_arc_span", 28, kit_field_i16, 1},
    kit_field{"wedge_half_width", 30, kit_field_i16, 1},
    kit_field{"wedge_lateral_step", 32, kit_field_i16, 1},
    kit_field{"wedge_depth_step", 34, kit_field_i16, 1},
    kit_field{"circle_spacing", 36, kit_field_i16, 1},
    kit_field{"spare", 38, kit_field_i16, 1},
};

// Tags left out of a scenery record start as "none", while the sequence rows start at 0. Whoever
// wants no sequence has to say so in the statements.
static const kit_field scenery_fields[] = {
    KIT_FIELD(scenery_definition, flags, kit_field_u32),
    KIT_FIELD(scenery_definition, collection_reference_tag, kit_field_tag),
    KIT_FIELD(scenery_definition, object_tag, kit_field_tag),
    KIT_FIELD(scenery_definition, projectile_tag, kit_field_tag),
    KIT_FIELD(scenery_definition, flag_game_type, kit_field_u16),
    KIT_FIELD(scenery_definition, flag_value, kit_field_u16),
    KIT_FIELD(scenery_definition, damaged_group_tag, kit_field_tag),
    KIT_FIELD(scenery_definition, destroyed_group_tag, kit_field_tag),
    KIT_FIELD(scenery_definition, idle_sequence, kit_field_i16),
    KIT_FIELD(scenery_definition, destroyed_sequence, kit_field_i16),
    KIT_FIELD(scenery_definition, intact_model_tag, kit_field_tag),
    KIT_FIELD(scenery_definition, destroyed_model_tag, kit_field_tag),
};

// permutation_count is set on its own and is not worked out from the values given for the
// permutations.
static const kit_field collection_reference_fields[] = {
    KIT_FIELD(collection_reference, collection_tag, kit_field_tag),
    KIT_FIELD(collection_reference, permutation_count, kit_field_i16),
    KIT_FIELD(collection_reference, color_parameter, kit_field_i16),
    KIT_FIELD(collection_reference, permutations, kit_field_u16),
    KIT_FIELD(collection_reference, parameters, kit_field_u16),
};

static const kit_field connector_fields[] = {
    KIT_FIELD(connector_definition, flags, kit_field_u32),
    KIT_FIELD(connector_definition, collection_reference_tag, kit_field_tag),
    KIT_FIELD(connector_definition, sequence, kit_field_i16),
    KIT_FIELD(connector_definition, second_sequence, kit_field_i16),
};

// The names differ from the projectile's for the same damage_definition: "damage_amount" and
// "damage_radius" here are base_amount and base_radius there. The random parts, front speed and
// push factor have no name in this table and stay 0 unless written by offset.
static const kit_field lightning_fields[] = {
    KIT_FIELD(lightning_definition, flags, kit_field_u32),
    KIT_FIELD(lightning_definition, texture_stack_tag, kit_field_tag),
    KIT_FIELD(lightning_definition, holding_time, kit_field_i32),
    KIT_FIELD(lightning_definition, fading_time, kit_field_i32),
    KIT_FIELD(lightning_definition, extra_length, kit_field_i32),
    KIT_FIELD(lightning_definition, texture, kit_field_i16),
    KIT_FIELD(lightning_definition, second_texture, kit_field_i16),
    KIT_FIELD(lightning_definition, growth, kit_field_i16),
    KIT_FIELD(lightning_definition, fork_length, kit_field_i16),
    kit_field{"damage_type", u16(offsetof(lightning_definition, damage) + offsetof(damage_definition, type)),
        kit_field_u16, 1},
    kit_field{"damage_flags", u16(offsetof(lightning_definition, damage) + offsetof(damage_definition, flags)),
        kit_field_u16, 1},
    kit_field{"damage_amount", u16(offsetof(lightning_definition, damage) + offsetof(damage_definition, base_amount)),
        kit_field_i16, 1},
    kit_field{"damage_radius", u16(offsetof(lightning_definition, damage) + offsetof(damage_definition, base_radius)),
        kit_field_i16, 1},
    KIT_FIELD(lightning_definition, strand_count, kit_field_i16),
};

static const kit_field ambient_sound_fields[] = {
    KIT_FIELD(ambient_sound_definition, flags, kit_field_u32),
    KIT_FIELD(ambient_sound_definition, minimum_distance, kit_field_i16),
    KIT_FIELD(ambient_sound_definition, maximum_distance, kit_field_i16),
    KIT_FIELD(ambient_sound_definition, volume_base, kit_field_i16),
    KIT_FIELD(ambient_sound_definition, volume_variation, kit_field_i16),
    KIT_FIELD(ambient_sound_definition, loop_sound_tag, kit_field_tag),
    KIT_FIELD(ambient_sound_definition, one_shot_sound_tag, kit_field_tag),
    KIT_FIELD(ambient_sound_definition, one_shot_period_base, kit_field_i16),
    KIT_FIELD(ambient_sound_definition, one_shot_period_range, kit_field_i16),
    KIT_FIELD(ambient_sound_definition, one_shot_distance, kit_field_i16),
};

// An artifact holds a single attack, so the name has no number: "attack_flags" here against
// "attack_0_flags" in a monster. Both use the layout of monster_attack, so a change to that
// structure moves the offsets in both tables.
#define KIT_ARTIFACT_ATTACK_FIELD(member, type)                                                                  \
    kit_field{"attack_" #member, u16(offsetof(artifact_definition, attack) + offsetof(monster_attack, member)),   \
        type, u16(sizeof(static_cast<monster_attack *>(nullptr)->member) / std::size_t(kit_field_type_size(type)))}

// Only some members of the attack have a name here. The rest keep the zero bytes of kit_new_record
// unless an "@offset" statement reaches them.
static const kit_field artifact_fields[] = {
    KIT_FIELD(artifact_definition, flags, kit_field_u32),
    KIT_FIELD(artifact_definition, collection_tag, kit_field_tag),
    KIT_FIELD(artifact_definition, sequence, kit_field_i16),
    KIT_FIELD(artifact_definition, damage_modifiers, kit_field_i16),
    KIT_ARTIFACT_ATTACK_FIELD(flags, kit_field_u16),
    KIT_ARTIFACT_ATTACK_FIELD(projectile_tag, kit_field_tag),
    KIT_ARTIFACT_ATTACK_FIELD(minimum_range, kit_field_i16),
    KIT_ARTIFACT_ATTACK_FIELD(maximum_range, kit_field_i16),
    KIT_ARTIFACT_ATTACK_FIELD(animation, kit_field_u8),
    KIT_ARTIFACT_ATTACK_FIELD(repetitions, kit_field_i16),
    KIT_ARTIFACT_ATTACK_FIELD(recovery_ticks, kit_field_i16),
    KIT_FIELD(artifact_definition, string_list_tag, kit_field_tag),
};

// In the tag the attack record is big-endian like the rest; the game swaps it
// apart, as "monster attack", when the definition is postprocessed.
static constexpr byte_swap_code artifact_tag_codes[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, 12, BYTE_SWAP_4, BYTE_SWAP_2, 30,
    BYTE_SWAP_GROUP, 16, BYTE_SWAP_2, BYTE_SWAP_END, -2, -2, -4, -2, -2, 32, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2,
    BYTE_SWAP_4, 4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, 6, BYTE_SWAP_END};
// The list above is kept by hand, so a change to artifact_definition needs a matching change
// there. width_at reads the same list to find the widths for "@offset" statements on an artifact.
static_assert(byte_swap_descriptor_covers<artifact_definition>(artifact_tag_codes));

#define KIT_PHASE_FIELD(n, member, type)                                                                         \
    kit_field{"phase_" #n "_" #member,                                                                            \
        u16(offsetof(particle_system_definition, phases) + n * sizeof(particle_system_phase)                      \
            + offsetof(particle_system_phase, member)),                                                           \
        type, 1}
// One call yields the six rows of phase n, each with a single value. As the number goes into the
// name, KIT_PHASE_FIELDS(1) gives "phase_1_density_base" and the others of the second phase.
#define KIT_PHASE_FIELDS(n)                                                                                      \
    KIT_PHASE_FIELD(n, off_duration_base, kit_field_i16), KIT_PHASE_FIELD(n, off_duration_range, kit_field_i16), \
        KIT_PHASE_FIELD(n, density_base, kit_field_u16), KIT_PHASE_FIELD(n, density_range, kit_field_u16),       \
        KIT_PHASE_FIELD(n, on_duration_base, kit_field_i16), KIT_PHASE_FIELD(n, on_duration_range, kit_field_i16)

// Densities by direction are signed 16-bit rows, while those inside the phases are unsigned, so
// 40000 fits "phase_0_density_base" but not "west_density".
static const kit_field particle_system_fields[] = {
    KIT_FIELD(particle_system_definition, flags, kit_field_u32),
    KIT_FIELD(particle_system_definition, sprite_tag, kit_field_tag),
    KIT_FIELD(particle_system_definition, near_distance, kit_field_i32),
    KIT_FIELD(particle_system_definition, fade_distance, kit_field_i32),
    KIT_FIELD(particle_system_definition, far_distance, kit_field_i32),
    KIT_FIELD(particle_system_definition, maximum_particle_count, kit_field_i16),
    KIT_FIELD(particle_system_definition, velocity, kit_field_i32),
    KIT_FIELD(particle_system_definition, velocity_range, kit_field_i32),
    KIT_FIELD(particle_system_definition, west_density, kit_field_i16),
    KIT_FIELD(particle_system_definition, east_density, kit_field_i16),
    KIT_FIELD(particle_system_definition, north_density, kit_field_i16),
    KIT_FIELD(particle_system_definition, south_density, kit_field_i16),
    KIT_PHASE_FIELDS(0),
    KIT_PHASE_FIELDS(1),
    KIT_FIELD(particle_system_definition, ambient_sound_tag, kit_field_tag),
    KIT_FIELD(particle_system_definition, local_group_tag, kit_field_tag),
    KIT_FIELD(particle_system_definition, appear_height, kit_field_i16),
    KIT_FIELD(particle_system_definition, recycle_height, kit_field_i16),
};

// The groups the 'fields' kind writes: one row per record.
static const std::array kit_field_records = {
    kit_record{'medi', "media", sizeof(media_definition), media_definition_descriptor, media_fields,
        i32(count_of(media_fields))},
    kit_record{'obje', "object", sizeof(object_definition), object_definition_descriptor, object_fields,
        i32(count_of(object_fields))},
    kit_record{'proj', "projectile", sizeof(projectile_definition), projectile_definition_descriptor,
        projectile_fields, i32(count_of(projectile_fields))},
    kit_record{'prgr', "projectile group", sizeof(projectile_group_definition),
        projectile_group_definition_descriptor, projectile_group_fields, i32(count_of(projectile_group_fields))},
    kit_record{'mons', "monster", sizeof(monster_definition), monster_definition_skeletal_descriptor, monster_fields,
        i32(count_of(monster_fields))},
    kit_record{'unit', "unit", sizeof(unit_definition), unit_definition_descriptor, unit_fields,
        i32(count_of(unit_fields))},
    kit_record{'amso', "ambient sound", sizeof(ambient_sound_definition), ambient_sound_definition_descriptor,
        ambient_sound_fields, i32(count_of(ambient_sound_fields))},
    kit_record{'arti', "artifact", sizeof(artifact_definition), artifact_tag_codes, artifact_fields,
        i32(count_of(artifact_fields))},
    kit_record{'part', "particle system", sizeof(particle_system_definition),
        particle_system_definition_descriptor, particle_system_fields, i32(count_of(particle_system_fields))},
    kit_record{'form', "formation", sizeof(formation_record), formation_record_tag_descriptor, formation_fields,
        i32(count_of(formation_fields))},
    kit_record{'scen', "scenery", sizeof(scenery_definition), scenery_definition_descriptor, scenery_fields,
        i32(count_of(scenery_fields))},
    kit_record{'core', "collection reference", sizeof(collection_reference), collection_reference_descriptor,
        collection_reference_fields, i32(count_of(collection_reference_fields))},
    kit_record{'conn', "connector definition", sizeof(connector_definition), connector_definition_descriptor,
        connector_fields, i32(count_of(connector_fields))},
    kit_record{'ligh', "lightning", sizeof(lightning_definition), lightning_definition_descriptor, lightning_fields,
        i32(count_of(lightning_fields))},
    kit_record{'meef', "mesh_effect", sizeof(mesh_effect_definition), mesh_effect_definition_descriptor,
        mesh_effect_fields, i32(count_of(mesh_effect_fields))},
    kit_record{'loli', "local lights", sizeof(local_light_definition), local_light_definition_descriptor,
        local_light_fields, i32(count_of(local_light_fields))},
    kit_record{'phys', "local physics", sizeof(local_physics_definition), local_physics_definition_descriptor,
        local_physics_fields, i32(count_of(local_physics_fields))},
    kit_record{'lpgr', "local proj group", sizeof(local_projectile_group_definition),
        local_projectile_group_definition_descriptor, local_projectile_group_fields,
        i32(count_of(local_projectile_group_fields))},
    kit_record{'wind', "wind", sizeof(wind_definition), wind_definition_descriptor, wind_fields,
        i32(count_of(wind_fields))},
    kit_record{'inte', "interface", sizeof(interface_definition), interface_definition_descriptor, interface_fields,
        i32(count_of(interface_fields))},
    kit_record{'obpc', "observer physics constants", sizeof(observer_physics_constants),
        observer_physics_constants_descriptor, observer_constants_fields, i32(count_of(observer_constants_fields))},
    kit_record{'glli', "global light", sizeof(global_light_definition), global_light_definition_descriptor,
        global_light_fields, i32(count_of(global_light_fields))},
};

// The result points into the static table: it stays valid for the whole run and is not to be
// freed. A group without a row gives null, which the caller has to check before using the other
// functions here.
const kit_record *kit_find_field_record(tag group_tag)
{
    for (const kit_record &record : kit_field_records)
        if (record.group_tag == group_tag) return &record;
    return nullptr;
}

// Splits one line into words and stops at a comment. A line such as flags 3 "a # b" 'mons' # note
// gives four words: flags, 3, "a # b" and 'mons'. The words from an earlier call are dropped, an
// empty line succeeds with no words, and problem must not be null because it is written without a
// check.
bool kit_split_words(const std::string &line, std::vector<std::string> *words, std::string *problem)
{
    words->clear();
    std::size_t at = 0;
    while (at < line.size()) {
        char c = line[at];
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            at++;
            continue;
        }
        // Quotes are looked at before a word is scanned, so spaces and '#' between them belong to
        // the word. There is no escape: the next quote of the same kind ends it.
        if (c == '"' || c == '\'') {
            std::size_t end = line.find(c, at + 1);
            if (end == std::string::npos) {
                *problem = std::string("unclosed ") + (c == '"' ? "text" : "code");
                return false;
            }
            // The quotes stay on the word. kit_parse_value tells a tag code, and
            // kit_set_record_field a text, by them.
            words->push_back(line.substr(at, end - at + 1));
            // Scanning goes on right after the closing quote, so "a"b is two words even without a
            // space.
            at = end + 1;
            continue;
        }
        // A quote in the middle of a bare word does not start a quoted one; a"b stays one word.
        // The end is a blank, a tab, a carriage return or '#', so a comment may follow a word
        // directly.
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '#')
            end++;
        words->push_back(line.substr(at, end - at));
        at = end;
    }
    return true;
}

bool kit_read_statements(const std::string &text,
    const std::function<bool(const std::vector<std::string> &words, std::string *why)> &statement,
    std::string *problem)
{
    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines are counted too, so that the number matches what an editor shows.
    for (i32 number = 1; std::getline(lines, line); number++) {
        std::vector<std::string> words;
        std::string why;
        // The words are tested for being empty before the call, so a callback may read words[0]
        // without a check.
        if (!kit_split_words(line, &words, &why) || (!words.empty() && !statement(words, &why))) {
            *problem = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

// Reads one word as a number, a tag code or "none". On failure *value is left as it was, so the
// caller has to test the result before using it. kit_set_record_field also relies on the failure
// to see where a run of values ends.
bool kit_parse_value(const std::string &word, i64 *value)
{
    // As -1 sets every bit at any width, "none" matches the empty tag that kit_new_record writes.
    if (word == "none") {
        *value = -1;
        return true;
    }
    // Six characters are the two quotes and exactly four between them. A shorter code such as
    // 'abc' falls through to the number parser, which refuses its quote.
    if (word.size() == 6 && word.front() == '\'' && word.back() == '\'') {
        *value = i64(make_tag(word[1], word[2], word[3], word[4]));
        return true;
    }
    if (word.empty()) return false;
    const char *text = word.c_str();
    char *end = nullptr;
    // Base 0 lets the prefix choose: 16 is decimal, 0x10 is sixteen, and 010 is read as octal and
    // gives 8. Leading zeros used for alignment would change a value.
    i64 parsed = std::strtoll(text, &end, 0);
    // Both tests are needed: the first refuses trailing characters, as in 12a, and the second a
    // word in which no digits were found.
    if (*end != 0 || end == text) return false;
    *value = parsed;
    return true;
}

// Makes a record of the full size in which nothing has been set: zero everywhere but in the tags.
// Its bytes are in host order, ready for kit_set_record_field.
std::vector<u8> kit_new_record(const kit_record &record)
{
    std::vector<u8> bytes(std::size_t(record.size), 0);
    for (i32 i = 0; i < record.field_count; i++) {
        const kit_field &field = record.fields[i];
        // Four bytes of 0xFF read as -1 in either byte order, the value "none" stands for. Only
        // tags listed in the field table get it; a tag member without a row stays 0.
        if (field.type == kit_field_tag) std::memset(bytes.data() + field.offset, 0xFF, std::size_t(field.count) * 4);
    }
    return bytes;
}

// Tells whether a value can be stored in a field of the type without losing bits. store_value cuts
// silently, so a named field is tested here first.
static bool value_fits(i64 value, kit_field_type type)
{
    switch (type) {
    case kit_field_i8: return value >= -128 && value <= 127;
    // The unsigned types also take -1, so that "none" can be written to them; it is stored as 255
    // here and as 65535 in a 16-bit field.
    case kit_field_u8: return value >= -1 && value <= 255;
    case kit_field_i16: return value >= -32768 && value <= 32767;
    case kit_field_u16: return value >= -1 && value <= 65535;
    case kit_field_i32: return value >= INT32_MIN && value <= INT32_MAX;
    // Other types, tags and unsigned words among them, take both the signed and the unsigned
    // 32-bit range. -1 and 0xFFFFFFFF pass alike and store the same bits.
    default: return value >= INT32_MIN && value <= i64(UINT32_MAX);
    }
}

// Writes the low bits of the value in host order; a width other than 1 or 2 is written as four
// bytes. -1 with width 2 becomes 0xFFFF.
static void store_value(u8 *at, i64 value, i32 width)
{
    if (width == 1) {
        *at = u8(value);
    } else if (width == 2) {
        u16 v = u16(value);
        // Copied rather than assigned through a pointer, because at points into a byte buffer and
        // may not be aligned for the type.
        std::memcpy(at, &v, 2);
    } else {
        u32 v = u32(value);
        std::memcpy(at, &v, 4);
    }
}

// The width (1, 2 or 4) of what the descriptor holds at the offset; 0 when the
// offset is outside the record or inside a swapped field.
static i32 width_at(byte_swap_descriptor descriptor, i32 offset)
{
    // Flattened walk of one level of groups: enough for the records here.
    struct frame {
        // Index of the first code inside the group, where the walk returns for another pass.
        i32 start_code;
        // Passes still to make, the one under way included.
        i32 remaining;
    };
    // Eight levels, the outermost group among them; a descriptor nested deeper gives 0, as an
    // offset with no field does.
    frame stack[8];
    i32 depth = 0;
    // The byte reached in the record, while at is the index in the code list. A repeated group
    // moves at back but position only forward.
    i32 position = 0;
    i32 at = 0;
    // A descriptor starts with a group code and its repeat count, so the first code to walk is two
    // places on.
    if (descriptor[at] != BYTE_SWAP_GROUP) return 0;
    stack[depth++] = {at + 2, descriptor[at + 1]};
    at += 2;
    while (depth > 0) {
        byte_swap_code code = descriptor[at];
        if (code == BYTE_SWAP_END) {
            frame &top = stack[depth - 1];
            // The end of a group either starts the next pass at its first code or leaves the group
            // and goes on behind it. Leaving the outermost group brings depth to 0 and ends the
            // walk, with the offset not found.
            if (--top.remaining > 0) {
                at = top.start_code;
            } else {
                depth--;
                at++;
            }
            continue;
        }
        if (code == BYTE_SWAP_GROUP) {
            if (depth == 8) return 0;
            stack[depth++] = {at + 2, descriptor[at + 1]};
            at += 2;
            continue;
        }
        // A positive code stands for that many plain bytes and is its own width. In
        // artifact_tag_codes the walk starts with a 4-byte field at 0, 12 plain bytes at 4, a
        // 4-byte field at 16, a 2-byte field at 20 and 30 plain bytes at 22.
        i32 width = code == BYTE_SWAP_2 ? 2 : code == BYTE_SWAP_4 ? 4 : code;
        if (offset >= position && offset < position + width) {
            // Plain bytes are not swapped, so each one may be written alone: offset 7 of an
            // artifact gives 1.
            if (code > 0) return 1;
            // Writing from the middle of a swapped field would scramble two values, so only its
            // first byte counts: offset 16 of an artifact gives 4 and offset 17 gives 0.
            return offset == position ? width : 0;
        }
        position += width;
        at++;
    }
    return 0;
}

// Reads one field name and its values, starting at words[*at], and leaves *at on the next unread
// word, so a caller can loop to set several fields from one line. *at must be inside words, and
// bytes must hold a whole record in host order. On failure *at may have moved and the first
// elements of the field may already be written, so the record should not be used.
bool kit_set_record_field(const kit_record &record, std::vector<u8> *bytes, const std::vector<std::string> &words,
    std::size_t *at, std::string *problem)
{
    const std::string &name = words[*at];
    (*at)++;
    // "@<offset>" writes to a place in the record by number, which reaches bytes that have no name
    // in the table.
    if (name.size() > 1 && name[0] == '@') {
        i64 offset;
        if (!kit_parse_value(name.substr(1), &offset) || offset < 0 || offset >= record.size) {
            *problem = "'" + name + "' is not an offset inside the " + record.name + " record";
            return false;
        }
        bool any = false;
        while (*at < words.size()) {
            i64 value;
            // The first word that is not a value ends the run and is left for the next call, which
            // takes it as a field name.
            if (!kit_parse_value(words[*at], &value)) break;
            // Looked up again for each value, since neighbouring fields differ in width. On an
            // artifact, "@16 1 2 3" writes four bytes at 16, two at 20 and one at 22.
            i32 width = width_at(record.descriptor, i32(offset));
            if (width == 0) {
                *problem = "offset " + std::to_string(offset) + " is not the start of a field";
                return false;
            }
            store_value(bytes->data() + offset, value, width);
            offset += width;
            (*at)++;
            any = true;
            // The record is full, so any values left over stay unread at *at.
            if (offset >= record.size) break;
        }
        if (!any) {
            *problem = "'" + name + "' needs a value";
            return false;
        }
        return true;
    }

    std::string base = name;
    // -1 stands for the whole field, when no index was given.
    i64 element = -1;
    std::size_t bracket = name.find('[');
    if (bracket != std::string::npos) {
        // The length leaves out the name and both brackets: for "speed[2]", of 8 characters with
        // the bracket at 5, it is 8 - 5 - 2 = 1, which leaves "2".
        if (name.back() != ']' || !kit_parse_value(name.substr(bracket + 1, name.size() - bracket - 2), &element)) {
            *problem = "'" + name + "' is not name[index]";
            return false;
        }
        base = name.substr(0, bracket);
    }
    const kit_field *field = nullptr;
    // The search does not stop at a match, so of two rows with the same name the last would be
    // used. Names have to be unique within a table; that is why kinds of physics sharing the same
    // bytes have names of their own.
    for (i32 i = 0; i < record.field_count; i++)
        if (base == record.fields[i].name) field = &record.fields[i];
    if (!field) {
        *problem = "the " + std::string(record.name) + " record has no field '" + base + "'";
        return false;
    }
    if (field->type == kit_field_text) {
        // kit_split_words has already made sure that a word opening with a quote also closes with
        // one, so the opening quote is enough to test.
        if (*at >= words.size() || words[*at].size() < 2 || words[*at][0] != '"') {
            *problem = "'" + name + "' takes a quoted text";
            return false;
        }
        std::string text = words[(*at)++];
        text = text.substr(1, text.size() - 2);
        // One byte is kept for the closing zero: a field of 32 bytes takes 31 characters.
        if (text.size() >= field->count) {
            *problem = "'" + name + "' holds at most " + std::to_string(field->count - 1) + " characters";
            return false;
        }
        // Clearing the whole field first gives the text its closing zero and removes the tail of a
        // longer text set before.
        std::memset(bytes->data() + field->offset, 0, field->count);
        std::memcpy(bytes->data() + field->offset, text.data(), text.size());
        return true;
    }
    const i32 width = kit_field_type_size(field->type);
    // Without an index, every element of the field has to be given in one statement.
    i64 first = 0, count = field->count;
    if (element >= 0) {
        if (element >= field->count) {
            *problem = "'" + name + "' is past the field's " + std::to_string(field->count) + " elements";
            return false;
        }
        // Narrows the loop below to a single element. "initial_velocity[2] 5" in a physics record,
        // at offset 20 with 4-byte values, writes at 20 + 2 * 4 = 28.
        first = element;
        count = 1;
    }
    for (i64 i = 0; i < count; i++) {
        if (field->type == kit_field_f32) {
            char *end = nullptr;
            // A missing word becomes an empty text, in which strtof finds no number, so it gets
            // the same message as a malformed one.
            const char *text = *at < words.size() ? words[*at].c_str() : "";
            f32 number = std::strtof(text, &end);
            if (end == text || *end != 0) {
                *problem = "'" + name + "' takes " + std::to_string(count) + " number" + (count > 1 ? "s" : "");
                return false;
            }
            std::memcpy(bytes->data() + field->offset + (first + i) * width, &number, 4);
            (*at)++;
            continue;
        }
        i64 value;
        // Too few values end up here either because the words run out or because the next field
        // name does not parse. The message gives the full count wanted, or 1 for an indexed
        // element.
        if (*at >= words.size() || !kit_parse_value(words[*at], &value)) {
            *problem = "'" + name + "' takes " + std::to_string(count) + " value" + (count > 1 ? "s" : "");
            return false;
        }
        // Checked before storing, so a value that does not fit is reported instead of being cut;
        // elements before it in the same statement are already in the record.
        if (!value_fits(value, field->type)) {
            *problem = "'" + words[*at] + "' does not fit '" + name + "'";
            return false;
        }
        store_value(bytes->data() + field->offset + (first + i) * width, value, width);
        (*at)++;
    }
    return true;
}

// Turns a finished record, in place, from the host's order into the order of the tag. It has to
// come last and run once: kit_set_record_field writes in host order, and a value set afterwards
// would be left unswapped among swapped ones.
void kit_swap_record(const kit_record &record, std::vector<u8> *bytes)
{
    // The physics block is swapped by its kind, read while still in host order.
    if (record.group_tag == 'phys' && bytes->size() >= sizeof(local_physics_definition))
        byte_swap_local_physics(nullptr, 0, NONE, bytes->data());
    // Swaps by the same descriptor that width_at walks, so a width found for an "@offset"
    // statement agrees with how those bytes are swapped here.
    byte_swap_data(record.name, bytes->data(), record.size, 1, record.descriptor);
}
