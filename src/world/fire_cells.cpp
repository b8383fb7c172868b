/*
 * Keeps a pool of burning map cells that hurt what is near them, spread, burn out and make units
 * react. ignite_cell lights a cell directly, and update_fire_cells lights neighbours from a
 * candidate list; both go through start_fire_cell, which marks the cell, fills a slot and starts
 * the flames. Each update deals damage through inflict_damage, collects candidates on spread ticks
 * and counts lifetimes down, and new spread fires start only after that pass. update_fire_sounds
 * reads the same pool but changes no fire. The per-map initialisation must run before fires can be
 * lit.
 */
#include "world/fire_cells.h"

#include "core/game_data.h"
#include "core/simulation_hooks.h"
#include "core/unit_orders.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "world/ambient_sounds.h"
#include "units/monsters.h"
#include "world/explosions.h"
#include "world/local_projectile_groups.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

data_array fire_cell_data_array = {"fire cells", MAXIMUM_FIRE_CELLS, sizeof(fire_cell), 0};

// Chances out of 65536 by terrain type; a cell uses the average of its two halves.
static constexpr u16 ignition_chances[16] = {0, 0, 0, 0, 65535, 65535, 65535, 65535, 65535, 65535, 0, 65535,
    65535, 65535, 65535, 65535};
static constexpr u16 spread_chances[16] = {0, 0, 0, 0, 32768, 0, 32768, 0, 0, 32768, 0, 32768, 0, 0, 32768, 32768};

constexpr i16 FIRE_DAMAGE_TYPE = 9;
// Contains the DAMAGE_IMMEDIATE_AREA bit 0x1000, so inflict_damage hits everything in range at
// once and starts no explosion front.
constexpr u16 FIRE_DAMAGE_FLAGS = 0x5000;
constexpr i32 UNIT_RECHECK_GROUND = 0x20;
constexpr u32 UNIT_NOT_SCARED = 0x80000000u;
constexpr i32 FIRE_DEFINITION_MODIFIER = 4;

// Every live fire offers up to four neighbours a spread tick; the list holds
// them all so that none is dropped.
constexpr i32 MAXIMUM_SPREAD_CANDIDATES = 4 * MAXIMUM_FIRE_CELLS;

// A cell that may catch fire at the end of this spread tick, with the strength and attacker it
// would take over from its source.
struct spread_candidate {
    i16 x, y;
    u16 strength;
    i16 source_word, attacker, attacker_identifier;
};

static i16 fire_definition = NONE;
static i32 spread_timer = 0;
static spread_candidate candidates[MAXIMUM_SPREAD_CANDIDATES];
static i32 candidate_count = 0;

static bool fire_map()
{
    return (get_mesh_header_flags() & MAP_ALLOWS_FIRE) && fire_cell_data_array.high_index >= 0;
}

// Looks up the terrain types of the cell's two halves and averages their chances. In the spread
// table a half of 32768 beside one of 0 gives 16384, a quarter. Both indices must stay below 16.
static u16 cell_chance(const mesh_cell *cell, const u16 *table)
{
    u16 lo = cell->flags & CELL_TERRAIN_TYPE_13, hi = (cell->flags & CELL_TERRAIN_TYPE_02) >> 4;
    return u16((u32(table[hi]) + table[lo]) / 2);
}

static world_point2d cell_centre(i16 x, i16 y)
{
    return world_point2d{(i32(x) << MESH_CELL_SHIFT) | 0x100, (i32(y) << MESH_CELL_SHIFT) | 0x100};
}

// Draws the wait until the next spread tick, 120 to 269 updates, anew each time so that the waves
// do not fall into a fixed rhythm.
static void arm_fire_spread_timer() { spread_timer = 120 + ((i32(global_random()) * 150) >> 16); }

void initialize_fire_cells() { allocate_data_array(&fire_cell_data_array); }

void initialize_fire_cells_for_new_map()
{
    // Reset before the map flag is tested, so a map without fire does not keep the previous map's
    // definition or candidates.
    fire_definition = NONE;
    candidate_count = 0;
    if (!(get_mesh_header_flags() & MAP_ALLOWS_FIRE)) return;
    make_data_array_valid(&fire_cell_data_array);
    i16 index = get_optional_definition_index(&local_projectile_group_definitions, 'fire');
    // The flame effect is optional. Without a ready definition, fires still burn, hurt and spread,
    // but start_fire_cell gives them no flame group.
    if (index != NONE && definition_is_ready(&local_projectile_group_definitions, index)) fire_definition = index;
    arm_fire_spread_timer();
}

void dispose_fire_cells()
{
    make_data_array_invalid(&fire_cell_data_array);
    fire_definition = NONE;
    candidate_count = 0;
}

static fire_cell *live_fire_cell(i16 index)
{
    return static_cast<fire_cell *>(get_data_array_element(&fire_cell_data_array, index));
}

// Looks through the live fires rather than at CELL_HAS_FIRE, because that flag also stays on burnt
// ground.
bool fire_cell_at(i16 cell_x, i16 cell_y)
{
    for (i16 i = 0; i < fire_cell_data_array.high_index; i++) {
        const fire_cell *fire = live_fire_cell(i);
        if (fire && fire->x == cell_x && fire->y == cell_y) return true;
    }
    return false;
}

// Units whose bodies fear fire re-check their ground; when a fire has just
// started, an idle one standing next to it steps one cell away from it.
static void scare_units_near_fire(i16 fire_x, i16 fire_y, bool new_fire)
{
    i32 width = get_mesh_width(), height = get_mesh_height();
    // Covers two cells each way, cut off at the map edges. Units in this whole area re-check their
    // ground, but only those within one cell of the fire are told to move.
    i32 x0 = fire_x - 2 < 0 ? 0 : fire_x - 2, x1 = fire_x + 2 >= width ? width - 1 : fire_x + 2;
    i32 y0 = fire_y - 2 < 0 ? 0 : fire_y - 2, y1 = fire_y + 2 >= height ? height - 1 : fire_y + 2;
    for (i32 y = y0; y <= y1; y++) {
        for (i32 x = x0; x <= x1; x++) {
            const mesh_cell *cell = get_mesh_cell(x, y);
            for (i16 o = cell ? i16(cell->first_object) : i16(NONE); o != NONE;) {
                object_data *object = get_object(o);
                // Read before the movement order is given, so the walk does not depend on the
                // object's link afterwards.
                i16 next = object->next_in_cell;
                const object_definition *definition = get_object_definition(object->definition_index);
                monster_data *monster = object->kind == object_kind_unit ? get_monster(object->owner_index) : nullptr;
                // A modifier of 0 or less for fire leaves the unit undisturbed.
                if (monster && definition && definition->damage_modifiers[FIRE_DEFINITION_MODIFIER] > 0) {
                    monster->flags |= UNIT_RECHECK_GROUND;
                    i32 column = object->position.x >> MESH_CELL_SHIFT, row = object->position.y >> MESH_CELL_SHIFT;
                    if (new_fire && monster->path == NONE && !(monster->flags & UNIT_NOT_SCARED) &&
                        column - fire_x >= -1 && column - fire_x <= 1 && row - fire_y >= -1 && row - fire_y <= 1) {
                        // The step continues the unit's offset from the fire: one column to the
                        // right of it means one cell further right. A unit in the burning cell
                        // itself has offset 0, so its target is where it stands.
                        i64 tx = i64(object->position.x) + i64(column - fire_x) * MESH_CELL_SIZE;
                        i64 ty = i64(object->position.y) + i64(row - fire_y) * MESH_CELL_SIZE;
                        // Holds the target to the last world unit inside the map.
                        i64 mx = i64(width) * MESH_CELL_SIZE - 1, my = i64(height) * MESH_CELL_SIZE - 1;
                        world_point2d away = {i32(tx < 0 ? 0 : tx > mx ? mx : tx), i32(ty < 0 ? 0 : ty > my ? my : ty)};
                        set_monster_movement_order(object->owner_index, 1, &away, 0, object->facing);
                    }
                }
                o = next;
            }
        }
    }
}

static void start_fire_cell(const spread_candidate &candidate)
{
    mesh_cell *cell = get_mesh_cell(candidate.x, candidate.y);
    if (!cell) return;
    // This mark keeps a cell to one fire: ignite_cell and add_spread_candidate both turn away a
    // cell that has it.
    cell->flags |= CELL_HAS_FIRE;
    i16 index = new_data_array_element(&fire_cell_data_array);
    if (index == NONE) return;
    fire_cell *fire = live_fire_cell(index);
    fire->x = candidate.x;
    fire->y = candidate.y;
    fire->strength = candidate.strength;
    // Gives 90 to 209. The countdown ends the fire when the value drops below 0, so a lifetime of
    // 90 lasts until the 91st update.
    fire->lifetime = i16(90 + ((i32(global_random()) * 120) >> 16));
    fire->source_word = candidate.source_word;
    fire->attacker = candidate.attacker;
    fire->attacker_identifier = candidate.attacker_identifier;
    // Set before the flames are requested, so a fire without them holds NONE rather than a stale
    // group index.
    fire->flame_group = NONE;
    scare_units_near_fire(candidate.x, candidate.y, true);
    if (fire_definition != NONE) {
        world_point2d centre = cell_centre(candidate.x, candidate.y);
        local_projectile_group_spec spec = {};
        spec.definition = fire_definition;
        spec.point = {centre.x, centre.y, mesh_height_at_point(centre.x, centre.y, 1)};
        spec.followed_object = spec.copied_object = NONE;
        fire->flame_group = new_local_projectile_group(&spec);
    }
}

// Does nothing on maps without fire, outside the mesh, or on a cell that burns or has burnt.
// Otherwise one global draw against the terrain's chance decides.
void ignite_cell(i16 source_word, i16 attacker, i16 attacker_identifier, i16 cell_x, i16 cell_y)
{
    if (!fire_map()) return;
    const mesh_cell *cell = get_mesh_cell(cell_x, cell_y);
    if (!cell || (cell->flags & CELL_HAS_FIRE)) return;
    if (global_random() > cell_chance(cell, ignition_chances)) return;
    start_fire_cell(spread_candidate{cell_x, cell_y, DIRECT_FIRE_STRENGTH, source_word, attacker, attacker_identifier});
}

// The slot is deleted last because the position and flame group are read from it. Units near the
// fire are asked to re-check their ground, but none is moved.
static void extinguish_fire_cell(i16 index)
{
    fire_cell *fire = live_fire_cell(index);
    scare_units_near_fire(fire->x, fire->y, false);
    stop_local_projectile_group(fire->flame_group);
    delete_data_array_element(&fire_cell_data_array, index);
}

static void add_spread_candidate(const fire_cell *fire, i32 x, i32 y)
{
    const mesh_cell *cell = get_mesh_cell(x, y);
    if (!cell || (cell->flags & CELL_HAS_FIRE)) return;
    // Strength is also the chance to spread: 43690 passes about two draws in three, 21845 one in
    // three, and 0 none.
    if (global_random() >= fire->strength) return;
    // Each generation is weaker: 65535, 43690, 21845, 0. The test avoids wrapping below zero, and
    // a fire of strength 0 burns but does not spread.
    u16 strength = fire->strength > FIRE_STRENGTH_LOSS ? u16(fire->strength - FIRE_STRENGTH_LOSS) : 0;
    // A cell offered by several fires is listed once with the highest strength, so it cannot be
    // started twice. The attacker stays that of the first fire to offer it.
    for (i32 i = 0; i < candidate_count; i++) {
        if (candidates[i].x == x && candidates[i].y == y) {
            if (strength > candidates[i].strength) candidates[i].strength = strength;
            return;
        }
    }
    if (candidate_count >= MAXIMUM_SPREAD_CANDIDATES) return;
    candidates[candidate_count++] =
        spread_candidate{i16(x), i16(y), strength, fire->source_word, fire->attacker, fire->attacker_identifier};
}

// Runs once a tick. Damage comes first, then spreading, then the lifetime, so a fire in its last
// update can still offer its neighbours.
void update_fire_cells()
{
    if (!fire_map()) return;
    bool spread_tick = false;
    if (--spread_timer < 1) {
        arm_fire_spread_timer();
        spread_tick = true;
    }
    candidate_count = 0;
    u32 time = game_globals ? game_globals->game_time : 0;
    for (i16 i = 0; i < fire_cell_data_array.high_index; i++) {
        fire_cell *fire = live_fire_cell(i);
        if (!fire) continue;
        // Spreads the damage over eight ticks: at time 3, slots 3, 11 and 19 deal theirs. A fire
        // thus hurts its surroundings every eighth tick.
        if ((i & 7) == i16(time & 7)) {
            static constexpr damage_definition fire_damage = {FIRE_DAMAGE_TYPE, FIRE_DAMAGE_FLAGS, 64, 32, 256, 256, 0, 0};
            // Built anew for each fire, since the damage code writes scale and amount into it.
            damage_origin origin = {};
            origin.group = NONE;
            origin.owner_word = fire->source_word;
            origin.attacker = fire->attacker;
            origin.attacker_identifier = fire->attacker_identifier;
            world_point2d centre = cell_centre(fire->x, fire->y);
            origin.point = {centre.x, centre.y, mesh_height_at_point(centre.x, centre.y, 1)};
            inflict_damage(NONE, &fire_damage, &origin);
            // The damage may have changed the pool, so the slot is read again and skipped if it is
            // now empty.
            fire = live_fire_cell(i);
            if (!fire) continue;
        }
        if (spread_tick) {
            add_spread_candidate(fire, fire->x - 1, fire->y);
            add_spread_candidate(fire, fire->x + 1, fire->y);
            add_spread_candidate(fire, fire->x, fire->y - 1);
            add_spread_candidate(fire, fire->x, fire->y + 1);
        }
        if (--fire->lifetime < 0) extinguish_fire_cell(i);
    }
    if (!spread_tick) return;
    for (i32 i = 0; i < candidate_count; i++) {
        // Needs no null test, since add_spread_candidate lists only cells that exist.
        const mesh_cell *cell = get_mesh_cell(candidates[i].x, candidates[i].y);
        // The second hurdle: after the source's strength, the terrain must allow it. Starting
        // fires here, outside the loop above, keeps them from spreading again in the same tick.
        if (global_random() <= cell_chance(cell, spread_chances)) start_fire_cell(candidates[i]);
    }
    candidate_count = 0;
}

void update_fire_sounds(void *manager, i16 *channels_in_use, fire_sound_play_proc play)
{
    world_point3d listener;
    if (!play || !fire_map() || !run_hook(&simulation_hooks::listener, &listener)) return;
    definition_group *ambient_sounds = &ambient_sound_group;
    if (ambient_sounds->count < 0) return;
    const i16 sound = get_definition_index(ambient_sounds, 'amfi');
    if (!definition_is_ready(ambient_sounds, sound)) return;
    const auto *ambient = static_cast<const ambient_sound_definition *>(get_definition(ambient_sounds, sound));
    const i32 variation = ambient->volume_variation > 0 ? ambient->volume_variation : 0;
    // Drawn from the local generator, so playing sounds does not advance the global sequence that
    // the fires depend on.
    const i32 base_volume = ambient->volume_base + ((i32(local_random()) * variation) >> 16);
    const i32 minimum = ambient->minimum_distance, maximum = ambient->maximum_distance;
    // Only the loudest fire is played, so only it is kept (the first on ties).
    i32 loudest = 0;
    world_point3d loudest_point = {};
    for (i16 i = 0; i < fire_cell_data_array.high_index; i++) {
        const fire_cell *fire = live_fire_cell(i);
        // A fire without a flame group makes no sound.
        const local_projectile_group *flames = fire ? get_local_projectile_group(fire->flame_group) : nullptr;
        if (!flames) continue;
        const world_point2d centre = cell_centre(fire->x, fire->y);
        const i32 dx = centre.x - listener.x, dy = centre.y - listener.y;
        // Drops fires far off on either axis before the distance is computed, which also bounds
        // the values passed on.
        if (dx <= -24576 || dx >= 24576 || dy <= -24576 || dy >= 24576) continue;
        const i32 d = distance2d(centre, world_point2d{listener.x, listener.y});
        if (d >= maximum) continue;
        i64 volume = base_volume;
        // Full volume up to the minimum distance, then a straight fall to 0 at the maximum. With
        // 1000, 5000 and base 200, distance 3000 gives 2000 * 200 / 4000 = 100. The second test
        // avoids dividing by zero.
        if (d >= minimum && maximum > minimum) volume = i64(maximum - d) * base_volume / (maximum - minimum);
        // Flames that are dying down fade the sound with them: timer 30 of 120 leaves 192 / 256,
        // which turns 100 into 75.
        if (flames->state == lpg_ending && flames->ending_duration > 0) {
            const i32 left = 256 - i32(i64(flames->state_timer) * 256 / flames->ending_duration);
            volume = (volume * (left < 0 ? 0 : left)) >> 8;
        }
        if (volume > loudest) {
            loudest = i32(volume);
            loudest_point = {centre.x, centre.y, 0};
        }
    }
    if (loudest <= 0) return;
    if (channels_in_use && *channels_in_use >= 7) return;
    // The ground height is looked up only for the fire that is played; the comparison above does
    // not need it.
    loudest_point.z = mesh_height_at_point(loudest_point.x, loudest_point.y, HEIGHT_MODE_GROUND);
    play(manager, &loudest_point, sound, loudest);
    // Counted here so that the caller's later sounds see the channel as taken. A null counter
    // means neither limit nor count.
    if (channels_in_use) (*channels_in_use)++;
}
