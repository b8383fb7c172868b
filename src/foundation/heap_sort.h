// The one sort of simulation data. Equal elements always end in the same
// order for the same input, on every machine, because recorded films replay
// through it.
#pragma once

#include "platform/basic_types.h"

// Negative, zero or positive as a sorts before, with or after b.
typedef i32 (*heap_sort_compare)(const void *a, const void *b);

// Sorts count elements of element_size bytes in place, ascending.
void heap_sort(void *elements, i32 count, i32 element_size, heap_sort_compare compare);
