// The simulation's half of the program's start-up, of a new map and of a
// map's end: the definitions, the world, the units, the players, the map
// actions, the commands and the film, in their fixed order. The game's
// lifecycle calls these phases between its own steps (the screen, the
// interface, the sound, the progress bar); a program without any of those
// (the replay program, a headless seat) runs the phases alone through the
// *_alone sequences at the end, and the game it plays is the same.
#pragma once

#include "core/simulation_hooks.h"
#include "platform/basic_types.h"

struct game_setup;

// Start-up, before anything of the presentation: definitions, the error log,
// the collections, string lists, the game's data, the tag files (mounted with
// no plugins) and the maths tables.
void start_simulation_definitions();
// Start-up, after the renderer and the interface: the media, texture stacks,
// skins and models, then every module of the world, the units, the players,
// the map actions, the commands and the film, and the formations.
void start_simulation_modules();

// A new map, first phase: the string lists and the film for the map; with a
// setup, its tag files mounted (plugins and patch level, from the finder's
// set when `finder_game`), the series and veterans, the seed and the game's
// data; without one the world is only cleared. Then the collections, texture
// stacks and sprites made ready and the command queues emptied.
void begin_simulation_map(const game_setup *setup, bool finder_game);
// The world's modules made ready for the map, then the mesh loaded; false
// (with the error reported) when the mesh does not load.
bool load_simulation_world(const game_setup *setup);
// The markers and the players made from a copy of the setup's records, the
// statistics, flags and fire; false when the players cannot be made.
bool place_simulation_players(const game_setup *setup);
// Wind and particles, the units carried over or kept, the markers' objects,
// then what reads them: visibility, sniffing, connectors, animations, the
// first statistics and map-action pass, formations and dependencies; false
// when an error is pending after the objects are made.
bool populate_simulation_map(const game_setup *setup);
// The end of a new map: a ready map starts its film, a failed one leaves the
// last film as it was. True when the map is ready.
bool finish_simulation_map(const game_setup *setup, bool ready);

// The map's end (and the end of start-up): the error log's map flag, then
// every module of the simulation cleared, the film closed and the string
// lists released; the collections and sprites go last, after what the
// presentation built on them (dispose_simulation_definitions).
void dispose_simulation_modules();
void dispose_simulation_definitions();

// The sequences of a program without a presentation: start-up (which ends
// with no map, as the game's does), a new map (nullptr clears the world) and
// the map's end, with the simulation's phases. The game's state still keeps
// what some of the presentation's modules load, so these load it too, with
// no screen or device: the sounds' definitions and sources (markers hold
// their sources, lightning strikes from them), and the interface's look, its
// sounds and the announcer's sound list, which load before the map's own and
// so set the indices of the map's sounds that map actions keep. `finder_game`
// as in begin_simulation_map.
void start_simulation_alone();
bool load_simulation_map_alone(const game_setup *setup, bool finder_game = false);
// handle_error's result.
i32 dispose_simulation_alone();

// The hooks a program running the simulation alone fills: those whose
// answers reach the game's state, from the sounds' definitions and sources (a
// sound's length, the ambient sounds, a source made for a marker and its
// place); every other hook stays empty.
simulation_hooks simulation_alone_hooks();

// Test seam: when set, called with the text of each step of the sequences
// (the game's lifecycle traces its own steps through it too).
typedef void (*lifecycle_trace_procedure)(const char *step);
extern lifecycle_trace_procedure lifecycle_trace;
