// Damage and death of units.
#pragma once

#include "platform/basic_types.h"

struct damage_definition;
struct damage_origin;

// Why a unit died.
constexpr i16 DEATH_CAUSE_NORMAL = 44;         // bled out or killed by an ordinary blow
constexpr i16 DEATH_CAUSE_OVERKILL = 45;       // a blow above the definition's overkill share
constexpr i16 DEATH_CAUSE_CORPSE = 46;         // placed as a corpse
constexpr i16 DEATH_CAUSE_TEAM_TAKEN_OUT = 47; // the whole team is out
constexpr i16 DEATH_CAUSE_SPECIAL = 48;        // a special death

// Chances out of 65536 (a draw passes when global_random() is at most the value).
constexpr u16 MONSTER_SAME_TEAM_VICTIM_SPEAKS_CHANCE = 0x7FFF;
constexpr u16 MONSTER_BROKEN_KILLER_TAUNTS_CHANCE = 0xBFFF;
constexpr u16 MONSTER_OVERKILL_GORE_CHANCE = 0x4CCC;
constexpr u16 MONSTER_CORPSE_GORE_CHANCE = 0xCCCC;

// Ticks a unit that came back at its marker ignores every hit.
constexpr u8 MONSTER_RETURN_IMMUNITY_TICKS = 150;
constexpr u8 MONSTER_EXPERIENCE_CAP = 127;

// Kills the unit for the cause; the hit (damage, origin) may be none.
void kill_monster(i16 monster_index, const damage_definition *damage, const damage_origin *origin, i16 cause);
// One hit on a unit (the origin's amount already scaled).
void damage_monster(i16 monster_index, const damage_definition *damage, damage_origin *origin);
// Every unit of the team, in index order, with cause 47.
void kill_all_monsters_of_team(i16 team);
