// Lightning: bolts between points of the world, drawn by the renderer.
#pragma once

#include "foundation/basic_types.h"

void update_lightning();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_lightning();
void initialize_lightning_for_new_map();
void dispose_lightning();

#include "foundation/definitions.h"
#include "foundation/maths.h"

// "lightning systems" ('ligh', version 1, 4 definitions of 64 bytes).
extern definition_group lightning_definitions;
// A bolt from the source (object and point) to the target (object or -1 and
// point); its index, or -1. Least behaviour until bolts are built: none.
i16 new_lightning(i16 definition, i16 source_object, const world_point3d *source, i16 target_object,
    const world_point3d *target);
