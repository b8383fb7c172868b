// The presentation may include every layer, but reaches SDL only through the platform.
#include "net/network_game.h"
#include "platform/window.h"

#include <SDL.h>
