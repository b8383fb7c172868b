#include "platform/input_devices.h"

void input_devices_handle_event(const SDL_Event &) {}
void input_devices_publish_snapshot() {}
