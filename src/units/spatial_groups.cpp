#include "units/spatial_groups.h"

// Least behaviour until spatial groups are built: no groups.
void initialize_spatial_groups() {}
void initialize_spatial_groups_for_new_map() {}
void build_spatial_groups() {}
