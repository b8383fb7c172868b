// The simulation may use the foundation and its own folders, never what draws
// it, in quotes or in angle brackets.
#include "core/game_data.h"
#include "foundation/tag_files.h"
#include "render/frame.h"

#include <render/screen.h>
#include <vector>
