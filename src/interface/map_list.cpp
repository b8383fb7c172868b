#include "interface/map_list.h"

bool build_entry_point_cache() { return true; }
