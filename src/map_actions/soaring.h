// Soaring: flying creatures drifting over the whole map ('soar'), and the
// action that plays a sound and succeeds once it has finished ('soun').
#pragma once

#include "platform/basic_types.h"

// A soaring creature's ambient record: its two timers, in ticks.
struct soaring_record {
    i32 movement_timer;
    i32 action_timer;
};
static_assert(sizeof(soaring_record) == 8);
constexpr i32 SOARING_RECORD_SIZE = i32(sizeof(soaring_record));

// Lifts a new soaring creature high above the ground at its place (one global
// draw); its record's timers stay 0 so that it chooses its way at once.
void place_monster_aloft(i16 monster_index, void *record);

// 'soar': always 0.
i32 soar_map_action(i16 action);
// 'soun': 2 once the sound has ended, else 0.
i32 sound_wait_map_action(i16 action);
