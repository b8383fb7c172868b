// Map rendering: the object pass and the media coverage region.
#pragma once

#include "foundation/basic_types.h"

// New map: the per-row media coverage from the mesh's region (16-bit words,
// size in bytes); a region of none means no coverage.
void build_media_coverage_region(const i16 *region, i32 size);
void dispose_media_coverage_region();
