// Sound definitions ('soun' tags) and their permutation lists.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/tag_file_formats.h"

struct sound_definition;
struct definition_group;

// "sound" ('soun', version 1, 1024 definitions of 64 bytes), loaded whole
// until sounds are built, so that what names them resolves.
extern definition_group sound_definitions;

// Reads the sound's permutation list, through the read-ahead window when
// preloading; nonzero on success.
bool read_sound_permutations(tag_handle handle, sound_definition *definition, bool preload);

// The sound's length in ticks; 0 until sounds are built (nothing is heard yet).
i32 get_sound_length(i16 sound_index);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_sound_definitions();
