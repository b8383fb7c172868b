#include "net/logo_cache.h"

// Least behaviour until the module is built.
void initialize_logo_cache() {}
void unpin_all_logos() {}
