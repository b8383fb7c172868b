#include "render/highlights.h"

void clear_highlights() {}
