/*
 * Keeps at most one SDL output device in a single owner object, and a null pointer means closed.
 * Opening builds a new owner on the side and moves it into place only once the device is open, so
 * a failure releases whatever was started and leaves its reason in the error text. The mix
 * procedure runs on SDL's thread and is reached through the owner's address. Pausing and locking
 * do nothing while closed.
 */
#include "platform/audio_device.h"

#include <SDL.h>

#include <cstdio>
#include <memory>

namespace {

// The audio subsystem and the device, released in reverse order however the
// open ends.
struct audio_subsystem {
    bool started = false;
    audio_subsystem() { started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }
    ~audio_subsystem()
    {
        // SDL counts subsystem starts, so only a start that succeeded may be balanced by a quit.
        if (started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    audio_subsystem(const audio_subsystem &) = delete;
    audio_subsystem &operator=(const audio_subsystem &) = delete;
};

struct open_device {
    // The destructor body closes the device before this member is destroyed, so the subsystem
    // outlives the device.
    audio_subsystem subsystem;
    SDL_AudioDeviceID id = 0;
    audio_mix_proc mix = nullptr;
    ~open_device()
    {
        if (id) SDL_CloseAudioDevice(id);
    }
};

std::unique_ptr<open_device> device;
char error_text[256] = "";
char driver_name[64] = "";

void remember_error(const char *what)
{
    std::snprintf(error_text, sizeof(error_text), "%s: %s", what, SDL_GetError());
}

void SDLCALL device_callback(void *userdata, Uint8 *stream, int length)
{
    const audio_mix_proc mix = reinterpret_cast<open_device *>(userdata)->mix;
    // SDL gives the length in bytes and a stereo frame takes 4: 2048 bytes make 512 frames.
    mix(reinterpret_cast<i16 *>(stream), length / i32(2 * sizeof(i16)));
}

}  // namespace

bool open_audio_device(audio_mix_proc mix)
{
    // The old device goes first, so a failed open leaves none open.
    close_audio_device();
    error_text[0] = 0;
    auto opened = std::make_unique<open_device>();
    if (!opened->subsystem.started) {
        remember_error("SDL audio could not start");
        return false;
    }
    opened->mix = mix;
    SDL_AudioSpec wanted = {};
    wanted.freq = AUDIO_DEVICE_RATE;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = AUDIO_DEVICE_FRAMES;
    wanted.callback = device_callback;
    // Moving the unique_ptr leaves the object where it is, so this pointer stays valid until the
    // close.
    wanted.userdata = opened.get();
    SDL_AudioSpec obtained = {};
    // No change allowed: SDL converts for the hardware, so the callback always
    // sees the format above.
    opened->id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (!opened->id) {
        remember_error("SDL could not open an audio device");
        return false;
    }
    const char *name = SDL_GetCurrentAudioDriver();
    std::snprintf(driver_name, sizeof(driver_name), "%s", name ? name : "");
    device = std::move(opened);
    return true;
}

void close_audio_device()
{
    device.reset();
    driver_name[0] = 0;
}

bool audio_device_is_open() { return device != nullptr; }

void pause_audio_device(bool paused)
{
    if (device) SDL_PauseAudioDevice(device->id, paused ? 1 : 0);
}

bool audio_device_was_lost()
{
    return device && SDL_GetAudioDeviceStatus(device->id) == SDL_AUDIO_STOPPED;
}

void lock_audio_device()
{
    if (device) SDL_LockAudioDevice(device->id);
}

void unlock_audio_device()
{
    if (device) SDL_UnlockAudioDevice(device->id);
}

const char *get_audio_driver_name() { return driver_name; }
const char *get_audio_device_error() { return error_text; }
