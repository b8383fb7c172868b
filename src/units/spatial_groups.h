// Spatial groups: the units on the map clustered into groups (touching units
// of one team and one kind) and groups into supergroups (neighbouring groups
// of one team of other kinds), each with a centre, a radius, a facing, a mean
// velocity and a strength. Scripts and AI read them; they are rebuilt from
// scratch at every run of the map actions into one fixed budget of 24576
// bytes, in which a group counts 56 bytes and 2 a member, a supergroup 32.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

constexpr i32 SPATIAL_GROUP_BUFFER_SIZE = 24576;
constexpr i32 SPATIAL_GROUP_SIZE = 56;
constexpr i32 SPATIAL_SUPERGROUP_SIZE = 32;
constexpr i32 MAXIMUM_SPATIAL_GROUP_MEMBERS = 300;
constexpr i32 MAXIMUM_SUPERGROUP_GROUPS = 16;
constexpr i32 MAXIMUM_SPATIAL_GROUPS = 400;  // one unit at least each
constexpr u16 SPATIAL_GROUP_TAKEN = 0x1;

// Memory only. Groups and supergroups link by index (-1 ends a list).
struct spatial_group {
    u16 flags;
    i16 team;
    i16 definition;      // the members' monster definition
    world_point2d centre;
    u16 radius;          // largest extent from the centre along x or y
    angle facing;
    u16 strength;        // the definition's power x members, at most 65535
    u16 reach;           // the definition's back-off distance
    i16 velocity_x, velocity_y;
    i16 count;
    i16 next;
    i16 supergroup;      // -1 while in none
    i16 first_member;    // into the member list (see get_spatial_group_members)
};

struct spatial_supergroup {
    u16 team;
    u16 first_group;
    world_point2d centre;
    i16 radius;          // largest distance of a group's centre plus its radius
    angle facing;
    u16 strength;        // sum of the groups' strengths, at most 65535
    u16 count;           // sum of their members, at most 65535
    i16 reach;           // largest distance plus the group's reach
    i16 velocity_x, velocity_y;
    i16 next;
    i16 group_count;
    i16 groups[MAXIMUM_SUPERGROUP_GROUPS];
};

void initialize_spatial_groups();
void initialize_spatial_groups_for_new_map();
// Rebuilds both lists from the units (called by the map-action update before the actions run).
void build_spatial_groups();

// The heads of the two lists and their elements (NULL for -1 or an index not built).
i16 get_first_spatial_group();
i16 get_first_spatial_supergroup();
const spatial_group *get_spatial_group(i16 group);
const spatial_supergroup *get_spatial_supergroup(i16 supergroup);
// The group's monster indices (count of them).
const i16 *get_spatial_group_members(i16 group);

// The first group in list order of units whose definition has class 0, other
// than the reference, of the reference's team, that neither is nor is allied
// with the given team, nearer the point than the reference (squared distance
// less its radius) and within an eighth of a turn of the reference's
// direction from the point; -1 when none.
i16 find_spatial_group_in_direction(const world_point2d &point, i16 reference_group, i16 team);
