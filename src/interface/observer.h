// The observer: the player's camera.
#pragma once

#include "foundation/basic_types.h"

struct render_view;

// The camera's place, kept with a saved game.
struct observer_position {
    i32 x;
    i32 y;
    u16 facing;
    u16 reserved;
};

void initialize_observer();
bool initialize_observer_for_new_map(tag constants_tag);
void dispose_observer();
void build_observer_view(render_view *view, i16 elapsed);
void get_observer_position(observer_position *position);
void set_observer_position(const observer_position *position);
// The camera's zoom, kept with a saved game.
i32 get_observer_zoom();
