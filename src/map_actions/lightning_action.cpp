/*
 * Picks the unit nearest to a sound source's marker, within a radius, and launches one projectile
 * from that marker at it. Subjects, sound source, radius and projectile are read in turn, and a
 * missing one ends the action with a trace line before anything is launched. A search over the
 * subjects then supplies the target for the spec handed to new_projectile.
 */
#include "map_actions/lightning_action.h"

#include "foundation/errors.h"
#include "map_actions/map_action_parameters.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/markers.h"
#include "world/objects.h"

// Detonates at its first update, so the bolt starts in the same tick.
constexpr u16 STRIKE_DETONATES_AT_ONCE = 0x1;
constexpr u16 STRIKE_DAMAGE_WORD = 0x0100;

i32 map_action_lightning(i16 action)
{
    u16 identifiers[MAXIMUM_LIGHTNING_SUBJECTS];
    i16 units[MAXIMUM_LIGHTNING_SUBJECTS];
    const i32 n = map_action_get_parameters(action, 'subj', parameter_units, identifiers, MAXIMUM_LIGHTNING_SUBJECTS);
    // The cast is exact, since n is at most MAXIMUM_LIGHTNING_SUBJECTS, 400.
    const i16 count = n > 0 ? monster_identifiers_to_indices(identifiers, units, i16(n)) : 0;
    if (count <= 0) {
        debug_trace("no subjects found!");
        return 0;
    }
    i16 source = NONE;
    // The strike starts at the sound source's marker, read from the map itself
    // (a sound source takes its marker's identifier): a game without sound
    // strikes from the same place as the game that hears it.
    const marker_data *marker = nullptr;
    if (map_action_get_i16(action, 'soun', parameter_sound_words, &source, 0))
        marker = get_marker_by_identifier(SOUND_SOURCE_MARKER_TYPE, source);
    if (!marker) {
        debug_trace("no central sound source identifier found!");
        return 0;
    }
    const world_point3d origin = marker->position;
    i32 radius = 0;
    if (!map_action_get_i32(action, 'radi', parameter_distances, &radius, 0)) {
        debug_trace("no radius parameter found!");
        return 0;
    }
    i32 definition = NONE;
    // The upper bound keeps the later cast to a 16-bit definition exact.
    if (!map_action_get_i32(action, 'proj', parameter_projectiles, &definition, 0) || definition < 0 ||
        definition > 0x7FFF) {
        debug_trace("no lightning tag found!");
        return 0;
    }

    i16 chosen = NONE;
    i64 nearest = 0;
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(units[i]);
        if (!monster || monster->object < 0 || monster->object >= object_data_array.high_index) continue;
        const object_data *body = get_object(monster->object);
        if (!body) continue;
        const i64 dx = i64(body->position.x) - origin.x, dy = i64(body->position.y) - origin.y;
        const i64 d2 = dx * dx + dy * dy;
        // Only x and y count, and the edge itself is outside: with radius 1000, a unit at (600,
        // 800) from the origin gives 1,000,000 and is passed over. Squaring would hide a negative
        // radius, hence the separate test.
        if (d2 >= i64(radius) * radius || radius <= 0) continue;
        // On a tie the earlier subject stays chosen.
        if (chosen == NONE || d2 < nearest) {
            chosen = units[i];
            nearest = d2;
        }
    }

    projectile_spec spec{};
    spec.definition = i16(definition);
    spec.flags = STRIKE_DETONATES_AT_ONCE;
    spec.position = origin;
    spec.damage_word = STRIKE_DAMAGE_WORD;
    spec.owner = spec.source_projectile = spec.source_object = NONE;
    // Still NONE when no subject was in range; the strike is launched all the same.
    spec.target = chosen;
    new_projectile(&spec);
    return 0;
}
