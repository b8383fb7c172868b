#include "map_actions/soaring.h"

void place_monster_aloft(i16, void *) {}
