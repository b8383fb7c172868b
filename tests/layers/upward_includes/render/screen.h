// The presentation's header, here so that an include of it in angle brackets
// names a file of the tree, as it would in the game's.
#pragma once

#include "platform/basic_types.h"
