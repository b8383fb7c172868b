// The calls the game made to play sounds and ramp sound sources, as the sound
// manager's trace reports them: the last of each with a running count.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

struct recorded_sound_call {
    i16 index;     // the sound, or the source's identifier
    i16 owner;
    bool positioned;
    world_point3d position;
    i32 value;     // pitch scale, or the target volume
    i32 ticks;
    u32 count;     // calls so far
};

// Both start recording on first use.
const recorded_sound_call *last_played_sound();
const recorded_sound_call *last_sound_source_volume_request();
