// The network's wire reaching the network game above it, and the window's events.
#include "net/ping.h"
#include "net/network_game.h"
#include "platform/events.h"
