// Spatial groups: clusters of units that the map actions and the attack AI read.
#pragma once

// Least behaviour until spatial groups are built.
void initialize_spatial_groups();
void initialize_spatial_groups_for_new_map();
// Called by the map-action update before the actions run.
void build_spatial_groups();
