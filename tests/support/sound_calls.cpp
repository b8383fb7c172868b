/*
 * Hooks a function into the sound manager's trace and files each traced call in one of two static
 * records. Callers get a pointer to the live record, so its contents change with later calls.
 */
#include "support/sound_calls.h"

#include "sound/sound_manager.h"

#include <cstring>

namespace {

recorded_sound_call played = {NONE, NONE, false, {0, 0, 0}, 0, 0, 0};
recorded_sound_call ramped = {NONE, NONE, false, {0, 0, 0}, 0, 0, 0};

void record(const sound_trace_record *call)
{
    // Any call not named "play_sound" lands in ramped.
    recorded_sound_call *into = std::strcmp(call->call, "play_sound") == 0 ? &played : &ramped;
    *into = {call->index, call->owner, call->positioned, call->position, call->value, call->ticks, into->count + 1};
}

void start_recording()
{
    sound_trace = record;
}

}  // namespace

const recorded_sound_call *last_played_sound()
{
    start_recording();
    return &played;
}

const recorded_sound_call *last_sound_source_volume_request()
{
    start_recording();
    return &ramped;
}
