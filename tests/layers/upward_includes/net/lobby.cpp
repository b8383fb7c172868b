// The network above the wire: the simulation and the wire are below it, but
// a dialog and the game's shell are not.
#include "core/players.h"
#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "net/ping.h"
#include "world/mesh.h"
