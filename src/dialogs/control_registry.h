// The registry of dialog control types, keyed by four-character code.
#pragma once

#include "foundation/basic_types.h"

void register_custom_control_types();
