// The simulation may use the foundation and its own folders, never what draws it.
#include "core/game_data.h"
#include "foundation/tag_files.h"
#include "render/frame.h"
