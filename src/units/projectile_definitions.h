// Projectile and projectile-group definitions. Until their records are built
// the groups load tags whole (no byte swap, no check), so that the kinds of
// unit that name them resolve.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/definitions.h"

// "projectile" ('proj', version 2, 500 definitions of 256 bytes).
extern definition_group projectile_definitions;
// "projectile group" ('prgr', version 1, 1024 definitions of 512 bytes).
extern definition_group projectile_group_definitions;
