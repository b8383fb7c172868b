// Media: liquids and their surfaces.
#pragma once

struct definition_group;

// "media" ('medi'): allocated at start-up, valid while a map is loaded.
extern definition_group media_definitions;
