// The options screen.
#pragma once

#include "foundation/basic_types.h"

void run_options_screen();
