// Formations: the layouts units take when moved together.
#pragma once

#include "foundation/basic_types.h"

// Sends the local player's formation settings as a formation-settings command.
void update_formations();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_formations();
void initialize_formations_for_new_map(tag formation_tag);
// "formations" ('form'): made invalid at the end of each map.
struct definition_group;
extern definition_group formation_definitions;

#include "foundation/maths.h"

constexpr i32 FORMATION_RECORD_WORDS = 20;
// 40 bytes, big-endian in the 'form' tag and in formation-settings commands.
struct formation_record {
    i16 words[FORMATION_RECORD_WORDS];
};
static_assert(sizeof(formation_record) == 40);

// The next identifier for a group formed by a movement order: counts up from 1.
u16 get_next_formation_identifier();
// The spots and facings of count units in the player's (or, for -1, the
// default) formation of that type around the centre. Least behaviour until
// layouts are built: every unit on the centre with the facing.
void lay_out_formation(i16 player, i16 type, const world_point2d &centre, world_point2d *points, angle *facings,
    angle facing, i16 count);
// Whether the player's record allows the value for the parameter kind. Least behaviour: never.
bool formation_parameter_allowed(i16 player, i16 kind, i16 value);
// The formation-settings command's executor stores a player's record (least behaviour: nothing).
void set_player_formation(i16 player, const formation_record *record);
