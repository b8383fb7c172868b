// Formations: the spots and facings a group of units takes around a point,
// for ten layouts. Each player has a formation record with the parameters of
// every layout; formation-settings commands change it, so every machine lays
// out the same spots. The map's record comes from its 'form' tag or, without
// one, from the built-in default.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"

constexpr i32 FORMATION_RECORD_WORDS = 20;
constexpr i16 NUMBER_OF_FORMATION_TYPES = 10;
constexpr i16 MAXIMUM_FORMATION_PLAYERS = 16;

// 40 bytes, big-endian in the 'form' tag and in formation-settings commands.
// Words by layout: 0, 1 rows (units per row, spacing); 2, 3 wide rows; 4, 5
// deep rows; 6, 7 staggered rows; 8 square spacing; 9 (10 unused) scattered
// spacing; 11 arc minimum radius, 12 arc spacing, 13 and 14 the two arcs'
// spans; 15, 16, 17 wedge half width, lateral and depth steps; 18 circle
// spacing; 19 spare.
struct formation_record {
    i16 words[FORMATION_RECORD_WORDS];
};
static_assert(sizeof(formation_record) == 40);

inline constexpr byte_swap_code formation_record_tag_descriptor[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_GROUP, FORMATION_RECORD_WORDS, -2, BYTE_SWAP_END, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<formation_record>(formation_record_tag_descriptor));

extern const formation_record default_formation_record;

// "formations" ('form', version 1, one definition of 40 bytes).
struct definition_group;
extern definition_group formation_definitions;

// Start-up, and new map with the map's formation tag ('info'); returns 1.
void initialize_formations();
i32 initialize_formations_for_new_map(tag formation_tag);
// Sends the map's record (or the default) as the local player's settings.
void update_formations();

// The per-player table: allocated at start-up, valid from new map (every
// player takes the default) until disposed at the end of the map.
void initialize_player_formations();
void initialize_player_formations_for_new_map();
void dispose_player_formations();

// The name of the type in the 'infn' list ("" when there is none).
const char *get_formation_name(i16 type);
bool formation_type_valid(i16 type);

// The formation-settings executor: stores the record of player 0..15; other players are ignored.
void set_player_formation(i16 player, const formation_record *record);
// The record a player lays out with: the default one for a player outside 0..15.
const formation_record *get_player_formation(i16 player);

// The spots and facings of count units of the player's formation of that
// type (an invalid type lays out as type 0) around the centre, facing f.
void lay_out_formation(i16 player, i16 type, const world_point2d &centre, world_point2d *points, angle *facings,
    angle facing, i16 count);
// Kinds 0..3: the value is at most the units per row of types 0..3; kinds 6
// and 7 always; other kinds never.
bool formation_parameter_allowed(i16 player, i16 kind, i16 value);

// The next identifier for a group formed by a movement order: counts up from 1, 0 after 32767.
u16 get_next_formation_identifier();
