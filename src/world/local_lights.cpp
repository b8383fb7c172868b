#include "world/local_lights.h"

// Nothing to do until the module is built.
void update_local_lights() {}

// Least behaviour until the module is built.
void initialize_local_lights() {}
void initialize_local_lights_for_new_map() {}
void dispose_local_lights() {}

i16 new_local_light(i16) { return -1; }
void attach_local_light_to_skelmodel(i16, i16, i16) {}
void release_local_light_to_world(i16) {}
i16 get_next_skelmodel_local_light(i16) { return -1; }
i16 get_local_light_radius(i16) { return 0; }

void reset_frame_local_lights() {}
void apply_world_local_lights() {}
