// The platform's base reaching its video part, which it does not link. The
// system's <net/if.h> is not the network's folder.
#include "platform/sockets.h"
#include "platform/window.h"

#include <net/if.h>
