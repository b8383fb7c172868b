#include "units/monster_initializers.h"

// Nothing to do until the module is built.
void capture_veteran_monsters() {}

// Least behaviour until the module is built.
void reset_monster_initializers() {}
void backup_monster_initializers() {}
void restore_monster_initializers() {}
void load_monster_initializers(const void *, u32) {}
void get_monster_initializer_data(void **data, u32 *size)
{
    if (data) *data = nullptr;
    if (size) *size = 0;
}
void mark_monster_initializers_unused() {}
monster_initializer *find_monster_initializer(i16) { return nullptr; }
void place_team_units(i16, i16, const u16 *, bool) {}
