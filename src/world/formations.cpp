/*
 * Allocates the formation definitions, gives the units of a group their spots and facings, and
 * numbers formations.
 */
#include "world/formations.h"

#include "foundation/definitions.h"

// Nothing to do until the module is built.
void update_formations() {}

// Least behaviour until the module is built.
void initialize_formations() { allocate_definitions(&formation_definitions); }
void initialize_formations_for_new_map(tag) {}

definition_group formation_definitions = {"formations", 'form', 1, 1, 40, nullptr, nullptr, nullptr, nullptr, nullptr};

static u16 formation_identifier_counter = 0;

// The mask keeps the number within 15 bits, so it never turns negative in an i16: 32767 + 1 =
// 32768 becomes 0.
u16 get_next_formation_identifier()
{
    formation_identifier_counter = u16((formation_identifier_counter + 1) & 0x7FFF);
    return formation_identifier_counter;
}

// Either output array may be null to skip it; a count of 0 or less writes nothing.
void lay_out_formation(i16, i16, const world_point2d &centre, world_point2d *points, angle *facings, angle facing,
    i16 count)
{
    for (i16 i = 0; i < count; i++) {
        if (points) points[i] = centre;
        if (facings) facings[i] = facing;
    }
}

bool formation_parameter_allowed(i16, i16, i16) { return false; }
void set_player_formation(i16, const formation_record *) {}
