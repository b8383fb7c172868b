// The 30 Hz input thread and the ring of input records it fills for the main thread.
#pragma once

#include "foundation/basic_types.h"

void set_input_sampling_enabled(bool enabled);
