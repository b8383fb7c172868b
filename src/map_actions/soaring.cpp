/*
 * Keeps flying units drifting between random points of the map, and runs a sound as a step that a
 * script can wait on. Each run of the soaring action walks its subjects with two countdowns from
 * each one's ambient record: one swaps two glide actions, the other decides when a fresh move
 * order goes out. The sound action keeps its state in a parameter of the map action itself, stored
 * while the sound lasts and deleted at its end.
 */
#include "map_actions/soaring.h"

#include "core/game_data.h"
#include "core/unit_orders.h"
#include "foundation/random.h"
#include "map_actions/ambient_life.h"
#include "map_actions/camera_actions.h"
#include "map_actions/map_action_parameters.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

#include <cstring>

namespace {

constexpr i32 SOARING_SUBJECTS = 300;
constexpr i16 GLIDE_ACTION = 22, OTHER_GLIDE_ACTION = 20;

object_data *unit_body(const monster_data *monster)
{
    if (!monster || monster->object < 0 || !object_data_array.elements || monster->object >= object_data_array.high_index)
        return nullptr;
    return get_object(monster->object);
}

// A random coordinate anywhere on the map but its last row or column of cells.
i32 random_coordinate(i32 cells)
{
    // With 128 cells a draw of 0 to 65535 scales to cells 0 to 126. A map of one cell or less
    // gives 0 without drawing.
    const i32 cell = cells > 1 ? i32((i64(global_random()) * (cells - 1)) >> 16) : 0;
    return cell * MESH_CELL_SIZE;
}

} // namespace

void place_monster_aloft(i16 monster_index, void *)
{
    object_data *body = unit_body(get_monster(monster_index));
    if (!body) return;
    const i32 height = mesh_height_at_point(body->position.x, body->position.y, HEIGHT_MODE_GROUND) + 1280 + (global_random() >> 7);
    body->position.z = height;
}

i32 soar_map_action(i16 action)
{
    u16 identifiers[SOARING_SUBJECTS];
    const i32 listed = map_action_get_parameters(action, 'subj', parameter_units, identifiers, SOARING_SUBJECTS);
    if (listed <= 0) return 0;
    i16 units[SOARING_SUBJECTS];
    const i16 count = monster_identifiers_to_indices(identifiers, units, i16(listed));
    for (i16 k = 0; k < count; k++) {
        const i16 unit = units[k];
        monster_data *monster = get_monster(unit);
        if (!monster || monster->action == monster_action_knocked_flat) continue;
        auto *record = static_cast<soaring_record *>(get_monster_ambient_record(unit));
        if (!record) continue;
        if (record->action_timer > 0) {
            record->action_timer -= 30;
        } else {
            // The draw adds 0 to 29. A timer of 90 lasts three runs and the swap comes on the
            // fourth; 91 to 119 takes one run longer.
            record->action_timer = 90 + ((i32(global_random()) * 30) >> 16);
            const bool gliding = monster->action == monster_action_move && monster->action_parameter == GLIDE_ACTION;
            perform_monster_action(unit, gliding ? OTHER_GLIDE_ACTION : GLIDE_ACTION);
        }
        // Read again so the tests below see the action just set; a missing monster gives a null
        // body, which is checked before the monster is used.
        monster = get_monster(unit);
        const object_data *body = unit_body(monster);
        if (!body) continue;
        const bool moving = body->velocity.i != 0 || body->velocity.j != 0 || body->velocity.k != 0;
        // A unit that has stopped or turned to another action drops the rest of its countdown and
        // gets a new destination in this run.
        if (monster->action != monster_action_move || !moving) record->movement_timer = 0;
        if (record->movement_timer > 0) {
            record->movement_timer -= 30;
            continue;
        }
        world_point2d destination;
        destination.x = random_coordinate(get_mesh_width());
        destination.y = random_coordinate(get_mesh_height());
        destination.x += (i32(global_random()) * 511) >> 16;
        destination.y += (i32(global_random()) * 511) >> 16;
        movement_order_data field = {};
        issue_movement_command(ORDER_ISSUER_AI, &field, 1, &unit, 1, &destination);
        monster = get_monster(unit);
        body = unit_body(monster);
        if (!body) continue;
        // A creature that cannot move keeps no timer: it is sent again next run.
        const i64 dx = i64(destination.x) - body->position.x, dy = i64(destination.y) - body->position.y;
        const i64 length = i64(isqrt64(u64(dx * dx + dy * dy)));
        // Travel time less 60, so the next order goes out before arrival: a length of 12800 at
        // speed 64 gives 200 - 60 = 140. A short hop gives a negative value, which counts as run
        // out.
        record->movement_timer = monster->speed > 0 ? i32(length / monster->speed - 60) : 0;
    }
    return 0;
}

i32 sound_wait_map_action(i16 action)
{
    sound_action_state state;
    map_action_parameter_reference reference;
    // A stored block of another size is not copied; the sound is then started as if nothing had
    // been kept.
    const bool kept = map_action_find_parameter(&reference, action, PARAMETER_NO_LINKS | PARAMETER_EMPTY_TOO, '#glo',
                          parameter_bytes) && reference.count == i16(sizeof state);
    if (kept) {
        std::memcpy(&state, map_action_get_parameter_data(&reference), sizeof state);
    } else {
        if (!start_sound_action_sound(action, &state)) return 0;
    }
    const u32 time = game_globals ? game_globals->game_time : 0;
    if (time >= state.end_time) {
        // Finished: a later run starts the sound afresh.
        if (map_action_find_parameter(&reference, action, PARAMETER_NO_LINKS | PARAMETER_EMPTY_TOO, '#glo', parameter_bytes))
            map_action_delete_parameter(&reference);
        return 2;
    }
    // Stored so that later runs wait on the same sound instead of starting another.
    map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof state), &state);
    return 0;
}
