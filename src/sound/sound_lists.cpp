/*
 * Holds the definition group through which sound lists are loaded.
 */
#include "sound/sound_lists.h"

#include "foundation/definitions.h"

definition_group sound_list_definitions = {"sound list", 'soli', 1, 16, 256, nullptr, nullptr, nullptr, nullptr, nullptr};
