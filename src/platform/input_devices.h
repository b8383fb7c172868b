// Keyboard and mouse state as the window events leave it. The main thread feeds
// events in and publishes a snapshot; the input thread reads only the snapshot.
#pragma once

#include <SDL.h>

void input_devices_handle_event(const SDL_Event &event);
void input_devices_publish_snapshot();
