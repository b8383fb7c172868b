/*
 * Guards module start-ups so that each runs at most once through its function here, however many
 * tests ask. Every function keeps its own static flag; most pass it to one shared helper along
 * with the module's start function. Monsters and projectiles also look at the module's array,
 * since something else may have made it already.
 */
#include "support/module_starts.h"

#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/connectors.h"
#include "world/explosions.h"
#include "world/flags.h"
#include "world/local_lights.h"
#include "world/local_projectile_groups.h"
#include "world/mesh_effects.h"
#include "world/scenery.h"

// The unit and projectile arrays are the modules' own: once something else has
// them, their start-up is not the tests' to run.
void start_monsters_once()
{
    // The flag is set even when the start is skipped, so the array is examined on the first call
    // only and a later change to it starts nothing.
    static bool started = false;
    if (!started && !monster_data_array.elements) initialize_monsters();
    started = true;
}

void start_projectiles_once()
{
    static bool started = false;
    if (!started && !projectile_data_array.elements) initialize_projectiles();
    started = true;
}

// The flag belongs to the caller: a static in here would be shared by all modules, and the first
// start would block the others. It knows only of starts made through that caller.
static void start_once(bool *started, void (*start)())
{
    if (!*started) start();
    *started = true;
}

void start_explosions_once()
{
    static bool started = false;
    start_once(&started, initialize_explosions);
}

void start_mesh_effects_once()
{
    static bool started = false;
    start_once(&started, initialize_mesh_effects);
}

void start_flags_once()
{
    static bool started = false;
    start_once(&started, initialize_flags);
}

void start_scenery_once()
{
    static bool started = false;
    start_once(&started, initialize_scenery);
}

void start_connectors_once()
{
    static bool started = false;
    start_once(&started, initialize_connectors);
}

void start_local_lights_once()
{
    static bool started = false;
    start_once(&started, initialize_local_lights);
}

void start_local_projectile_groups_once()
{
    static bool started = false;
    start_once(&started, initialize_local_projectile_groups);
}

void start_sound_definitions_once()
{
    static bool started = false;
    // The sound definitions have no start of their own here; the sound manager's start is what
    // this runs.
    start_once(&started, initialize_sound_manager);
}
