// The game networking may use the simulation and the wire, never a dialog.
#include "core/commands.h"
#include "dialogs/alerts.h"
#include "net/transport.h"
