// Selection and target highlights: the objects whose rings and markers a frame draws.
#pragma once

#include "foundation/basic_types.h"

// Empties the frame's highlight list. Least behaviour until highlights are
// built: there is no list yet.
void clear_highlights();
// Adds the object to this frame's highlight list. Least behaviour until
// highlights are built: there is no list, so nothing is kept.
void add_highlight(i16 object_index);
