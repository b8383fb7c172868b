// Sound lists ('soli'): numbered lists of sounds, such as the announcer's.
#pragma once

struct definition_group;

// "sound list": allocated at start-up, valid while a map is loaded.
extern definition_group sound_list_definitions;
