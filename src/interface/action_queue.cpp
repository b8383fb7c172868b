#include "interface/action_queue.h"

void set_input_sampling_enabled(bool) {}
