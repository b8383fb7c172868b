// The game's one audio output, on SDL2 audio: 22050 Hz, signed 16-bit,
// stereo, 512-frame buffers. SDL converts to whatever the hardware takes.
// Nothing else in the game includes SDL's audio.
#pragma once

#include "platform/basic_types.h"

constexpr i32 AUDIO_DEVICE_RATE = 22050;
constexpr i32 AUDIO_DEVICE_FRAMES = 512;

// Called on SDL's audio thread: fill frames × 2 interleaved values (left, right).
using audio_mix_proc = void (*)(i16 *out, i32 frames);

// Opens the device paused, with the mix procedure as its callback; false with
// SDL's reason in get_audio_device_error when there is no usable device.
bool open_audio_device(audio_mix_proc mix);
// Stops the callback (it has returned when this does) and closes the device.
void close_audio_device();
bool audio_device_is_open();

// A paused device calls nothing and plays silence.
void pause_audio_device(bool paused);
// True once the system has stopped the device (it was removed): it never
// calls the mix procedure again.
bool audio_device_was_lost();

// Keeps the callback out while held (SDL's own device lock).
void lock_audio_device();
void unlock_audio_device();

// The SDL audio driver in use ("pulseaudio", "alsa", "dummy"), "" when none.
const char *get_audio_driver_name();
const char *get_audio_device_error();
