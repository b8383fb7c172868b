/*
 * Gives a monster with an ambient behaviour its own repeating map action and a zeroed record cut
 * from one fixed pool. The pool is allocated once and opened for use at each new map; records are
 * then handed out front to back and are not freed singly. The monster keeps the record's offset
 * plus one, from which the record is found again, so those values hold only until the next map
 * empties the pool.
 */
#include "map_actions/ambient_life.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/errors.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/soaring.h"
#include "units/monsters.h"
#include "world/objects.h"

static u8 *pool;
static bool pool_valid;
static i32 free_bytes;

void initialize_monster_ambient_life()
{
    if (!pool) pool = static_cast<u8 *>(std::malloc(AMBIENT_LIFE_POOL_SIZE));
    if (!pool) {
        report_error(error_out_of_memory, "ambient_life", __LINE__,
            "couldn't allocate #%d bytes for monster map action memory pool", AMBIENT_LIFE_POOL_SIZE);
        return;
    }
    pool_valid = true;
    // No bytes are on offer until initialize_monster_ambient_life_for_new_map runs, so a request
    // made before it gets no record.
    free_bytes = 0;
}

void initialize_monster_ambient_life_for_new_map()
{
    // Only the count is reset; old bytes stay in the pool, since each record is cleared when it is
    // handed out.
    if (pool_valid) free_bytes = AMBIENT_LIFE_POOL_SIZE;
}

i32 get_ambient_life_free_bytes() { return pool_valid ? free_bytes : 0; }

i32 ambient_record_size(tag behaviour)
{
    switch (behaviour) {
    case 'chic': return i32(sizeof(ambient_wanderer_record));
    case 'peas': return i32(sizeof(ambient_wanderer_record));
    case 'deer': return i32(sizeof(ambient_deer_record));
    case 'soar': return SOARING_RECORD_SIZE;
    default: return 0;
    }
}

static const object_data *monster_body(const monster_data *monster)
{
    if (monster->object < 0 || monster->object >= object_data_array.maximum) return nullptr;
    return get_object(monster->object);
}

static void initialize_record(i16 monster_index, tag behaviour, void *record)
{
    const monster_data *monster = get_monster(monster_index);
    const object_data *body = monster ? monster_body(monster) : nullptr;
    // A monster with no body gets its home at 0, 0.
    const i32 x = body ? body->position.x : 0, y = body ? body->position.y : 0;
    switch (behaviour) {
    case 'chic':
    case 'peas': {
        ambient_wanderer_record *wanderer = static_cast<ambient_wanderer_record *>(record);
        wanderer->home_x = x;
        wanderer->home_y = y;
        break;
    }
    case 'deer': {
        ambient_deer_record *deer = static_cast<ambient_deer_record *>(record);
        deer->home_x = x;
        deer->home_y = y;
        deer->vitality = u16(body ? body->vitality : 0);
        break;
    }
    case 'soar': place_monster_aloft(monster_index, record); break;
    default: break;
    }
}

u32 new_monster_ambient_action(i16 monster_index, tag behaviour)
{
    const i16 action = create_map_action(-1);
    if (action < 0) {
        debug_trace("couldn't create new map action for ambient life monster %d", monster_index);
        return 0;
    }
    map_action_form form;
    map_action_to_form(action, &form);
    std::snprintf(form.name, sizeof(form.name), "monster %d ambient action", monster_index);
    const char code[5] = {char(behaviour >> 24), char(behaviour >> 16), char(behaviour >> 8), char(behaviour), 0};
    std::memcpy(form.type, code, sizeof(code));
    form.mode = 2;
    form.initially_active = true;
    form.activate_once = form.delay_first = form.delay_repeat = false;
    map_action_from_form(action, &form);
    // The form spells the code as text; the exact code is what runs.
    set_map_action_type(action, behaviour);
    const monster_data *monster = get_monster(monster_index);
    const u16 identifier = monster ? monster->identifier : 0;
    map_action_set_parameter(action, 'subj', parameter_units, 1, &identifier);

    const i32 size = ambient_record_size(behaviour);
    // From here on a failure costs only the record: the action made above stays, and the 0
    // returned tells the monster it has none.
    if (!pool_valid || size == 0) return 0;
    if (free_bytes < size) {
        debug_trace("overflowed monster map action memory pool");
        return 0;
    }
    // The bytes already used are the offset of the next record. With 4096 bytes and one 12-byte
    // record given out, 4084 are free, the offset is 12 and 13 is returned.
    const i32 offset = AMBIENT_LIFE_POOL_SIZE - free_bytes;
    std::memset(pool + offset, 0, std::size_t(size));
    initialize_record(monster_index, behaviour, pool + offset);
    free_bytes -= size;
    return u32(offset) + 1;
}

void *get_monster_ambient_record(i16 monster_index)
{
    const monster_data *monster = get_monster(monster_index);
    if (!monster || !pool_valid || monster->ambient_action == 0) return nullptr;
    const u32 offset = monster->ambient_action - 1;
    // Refuses an offset in the part of the pool not yet handed out, where no record has been set
    // up on this map.
    if (offset >= u32(AMBIENT_LIFE_POOL_SIZE - free_bytes)) return nullptr;
    return pool + offset;
}
