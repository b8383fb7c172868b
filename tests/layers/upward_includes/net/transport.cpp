// The network's wire stands below the game networking it carries.
#include "foundation/errors.h"
#include "net/network_game.h"
