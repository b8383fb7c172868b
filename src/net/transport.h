// The network protocol modules: transport endpoints and their start-up.
#pragma once

#include "foundation/basic_types.h"

void initialize_network_protocols();
