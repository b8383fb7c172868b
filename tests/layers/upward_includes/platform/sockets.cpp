// The platform's base reaching its video part, which it does not link.
#include "platform/sockets.h"
#include "platform/window.h"
