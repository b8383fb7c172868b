#include "net/transport.h"

void initialize_network_protocols() {}
