// The start-up a module runs once in a program's life (its arrays, groups and
// event callbacks), run the first time a test asks for it: a second start would
// lose what the first registered. The per-map steps stay with each test.
#pragma once

void start_monsters_once();  // skipped when the tests' fake units made the array first
void start_projectiles_once();  // likewise, when another start made their array
void start_explosions_once();
void start_mesh_effects_once();
void start_flags_once();
void start_scenery_once();
void start_connectors_once();
void start_local_lights_once();
void start_local_projectile_groups_once();
void start_sound_definitions_once();

// For fixtures whose units must start before their world is built (declared first).
struct monsters_started {
    monsters_started() { start_monsters_once(); }
};
