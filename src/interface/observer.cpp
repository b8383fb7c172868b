#include "interface/observer.h"

// Least behaviour until the module is built.
void initialize_observer() {}
bool initialize_observer_for_new_map(tag) { return true; }
void dispose_observer() {}
void build_observer_view(render_view *, i16) {}
void get_observer_position(observer_position *) {}
void set_observer_position(const observer_position *) {}
i32 get_observer_zoom() { return 0; }
