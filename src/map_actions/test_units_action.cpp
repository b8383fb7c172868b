/*
 * Decides whether a set of units meets the conditions written as parameters of a map action. The
 * gathering step builds a list of monster slots, the polygon, circle and activity filters then
 * shrink that list in place, and the later conditions read the survivors and adjust one shared
 * result, so the filters must run first. State in '#glo' is loaded at the start and written back
 * at the end, which lets a run compare its counts and vitality with those of earlier runs. A
 * change that was noticed is first parked as pending and becomes the new reference only when the
 * whole test succeeds.
 */
#include "map_actions/test_units_action.h"

#include <climits>
#include <cstring>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "world/objects.h"

constexpr u32 MONSTER_FLAG_PLAYER_ORDERS = 0x8000000;
constexpr u32 MONSTER_FLAGS2_INVISIBLE = 0x4;
constexpr u32 OBJECT_SELECTED = 0x10000;
constexpr i8 MONSTER_ACTION_TAUNT = 3;
constexpr i16 MONSTER_CLASS_NOT_A_THREAT = 5;
// The pending count is unsigned and a tested count is at most 400, so this value cannot be
// mistaken for a real one.
constexpr u16 NO_PENDING_COUNT = 0xFFFF;
constexpr i32 WAYPOINT_NEAR = 1536;

static object_data *object_of(const monster_data *monster)
{
    // The range check comes before get_object, so a monster that has no object (negative index)
    // gives null here and callers test for that.
    if (!monster || monster->object < 0 || monster->object >= object_data_array.maximum) return nullptr;
    return get_object(monster->object);
}

static world_point2d position_of(const object_data *object)
{
    // Without an object the origin stands in; a caller that must tell the two cases apart checks
    // the object first, as the circle filter does.
    return object ? world_point2d{object->position.x, object->position.y} : world_point2d{0, 0};
}

i32 unit_within_radius(i16 monster_index, const world_point2d &centre, i32 radius)
{
    // A monster without an object counts as outside. The comparison is strict, so a unit exactly
    // at the radius is outside too.
    const object_data *object = object_of(get_monster(monster_index));
    return object && distance2d(position_of(object), centre) < radius ? 1 : 0;
}

// Works on object indices, not monster indices. The far test comes before the near test, so when
// far is not above near the function is a plain cut at far and the division below is never
// reached: with near 500 and far 300, a distance of 200 gives 1 and 400 gives 0.
i32 unit_closeness_test(i16 object_a, i16 object_b, i32 near, i32 far)
{
    if (object_a < 0 || object_b < 0 || object_a >= object_data_array.maximum || object_b >= object_data_array.maximum)
        return 0;
    const object_data *a = get_object(object_a), *b = get_object(object_b);
    if (!a || !b) return 0;
    const i32 d = distance2d(position_of(a), position_of(b));
    if (d >= far) return 0;
    if (d <= near) return 1;
    // Here near < d < far, so far - near > 0.
    const u16 left = u16(far - d);
    // The chance falls in a straight line from near to far in steps of 1/256. With near 1000, far
    // 2000 and a distance of 1250, left is 750 and the chance is 750 * 256 / 1000 = 192, which the
    // draw shifted down by 8 must stay below.
    const u16 chance = u16((i32(left) * 256) / (far - near));
    return i32(global_random() >> 8) < i32(chance) ? 1 : 0;
}

// Ratios and means are worked out in 64 bits with a scale of 65536; this saturates them when they
// go back to 32 bits, where a plain cast would wrap.
static i32 clamp_i32(i64 value) { return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : i32(value); }

static bool is_invisible(const monster_data *monster) { return monster->flags2 & MONSTER_FLAGS2_INVISIBLE; }

// Fills units with monster slots and returns how many. A 'team' parameter takes precedence: every
// monster of that team is taken in slot order and 'subj' is not read. Both ways stop at
// MAXIMUM_TESTED_UNITS, the size of the caller's array, and list only slots for which get_monster
// gave a monster, which the later loops rely on when they use the pointer unchecked.
static i16 gather(i16 action, i16 *units)
{
    i32 n = 0;
    i32 team = 0;
    if (map_action_get_i32(action, 'team', parameter_integers, &team, 0)) {
        for (i16 i = 0; i < monster_data_array.high_index && n < MAXIMUM_TESTED_UNITS; i++) {
            const monster_data *monster = get_monster(i);
            if (monster && monster->team == team) units[n++] = i;
        }
        return i16(n);
    }
    u16 identifiers[MAXIMUM_TESTED_UNITS];
    const i32 listed = map_action_get_parameters(action, 'subj', parameter_units, identifiers, MAXIMUM_TESTED_UNITS);
    for (i32 i = 0; i < listed; i++) {
        // Identifiers are resolved one at a time, so one that no longer resolves is left out
        // without disturbing the rest.
        i16 index = -1;
        if (monster_identifiers_to_indices(&identifiers[i], &index, 1) == 1 && get_monster(index)) units[n++] = index;
    }
    return i16(n);
}

// Compacts the list in place and keeps its order. The write position never passes the read
// position, so no unread entry is overwritten; the return value is the new length and entries
// beyond it are stale.
template <typename keep_test> static i16 filter(i16 *units, i16 n, keep_test keep)
{
    i16 kept = 0;
    for (i16 i = 0; i < n; i++)
        if (keep(get_monster(units[i]))) units[kept++] = units[i];
    return kept;
}

static i32 power_of(const monster_data *monster)
{
    // A monster without a definition adds no power instead of failing the test.
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    return definition ? definition->power : 0;
}

static bool carries(const monster_data *monster, tag item_tag)
{
    const i16 carried = monster->carried_object;
    if (carried < 0 || carried >= object_data_array.maximum) return false;
    // The kind is checked before owner_index is used, because only for a projectile item is that
    // field taken as an index into the projectile definitions.
    const object_data *item = get_object(carried);
    return item && item->kind == object_kind_projectile_item &&
           get_definition_subgroup_tag(&projectile_definitions, item->owner_index) == item_tag;
}

i32 test_units_map_action(i16 action)
{
    const map_action *record = get_map_action(action);
    if (!record) return 0;
    const bool not_yet_run = record->flags & MAP_ACTION_NOT_YET_EXECUTED;
    const bool invert = map_action_has_flag(action, 'repo', parameter_flag);
    const bool ignore_invisible = map_action_has_flag(action, 'igin', parameter_flag);
    unit_test_globals globals;
    if (!map_action_get_fixed_bytes(action, '#glo', UNIT_TEST_GLOBALS_SIZE, &globals)) globals = {};
    if (globals.largest_count < 0) globals.largest_count = 0;
    i32 r = 1;

    i16 units[MAXIMUM_TESTED_UNITS];
    i16 n = gather(action, units);
    // Taken before any filter and never lowered, so units that were gathered once still weigh on
    // the means after they are gone.
    if (n > globals.largest_count) globals.largest_count = n;

    world_point2d points[MAXIMUM_TEST_POLYGON_POINTS];
    const i32 corners = map_action_get_parameters(action, 'poly', parameter_points2d, points, MAXIMUM_TEST_POLYGON_POINTS);
    if (corners > 0) {
        const bool closed = map_action_has_flag(action, 'clpo', parameter_flag);
        n = filter(units, n, [&](const monster_data *monster) {
            // Invisible units are dropped before the inversion below, so with 'igin' they are
            // missing from the list whether or not 'repo' is set.
            if (ignore_invisible && is_invisible(monster)) return false;
            const bool inside = point_in_convex_polygon(position_of(object_of(monster)), points, corners, closed) != 0;
            return inside != invert;
        });
    }

    world_point2d circle[3];
    const i32 circle_points = map_action_get_parameters(action, 'radi', parameter_points2d, circle, 3);
    if (circle_points > 0) {
        i32 radius = 0;
        // One point needs 'crad' for its radius; with two, the second point lies on the rim. If
        // 'crad' is missing the radius stays 0, and as the test is strict nobody is inside, while
        // with 'repo' everybody counts as outside and is kept.
        if (circle_points == 1 && !map_action_get_i32(action, 'crad', parameter_distances, &radius, 0))
            debug_trace("expected radius about centerpoint but didn't get it");
        if (circle_points == 2) radius = distance2d(circle[0], circle[1]);
        if (circle_points > 2) radius = 0;
        n = filter(units, n, [&](const monster_data *monster) {
            const object_data *object = object_of(monster);
            // Units without an object and hidden ones are dropped whichever way 'repo' points,
            // since they have no place to judge.
            if (!object || (object->flags & OBJECT_HIDDEN)) return false;
            if (ignore_invisible && is_invisible(monster)) return false;
            const bool inside = distance2d(position_of(object), circle[0]) < radius;
            return inside != invert;
        });
    }

    // From here on n is the number that the counts, sums and loops use, while largest_count still
    // reflects the unfiltered list.
    n = filter_out_inactive_monsters(units, n);

    world_point2d wanted;
    if (map_action_get_point2d(action, 'fwan', &wanted, 0)) {
        for (i16 i = 0; i < n; i++) {
            const monster_data *monster = get_monster(units[i]);
            // The last waypoint is taken as the unit's destination and must lie within
            // WAYPOINT_NEAR of the wanted point, the limit included. A single unit with no
            // waypoints or another destination fails the test; an empty list passes this
            // condition.
            const i32 last = monster->waypoint_count - 1;
            if (last < 0 || last >= MAXIMUM_MONSTER_WAYPOINTS ||
                distance2d(wanted, monster->waypoints[last]) > WAYPOINT_NEAR) {
                r = 0;
                break;
            }
        }
    }

    i32 bound = 0;
    const bool ratio_low = map_action_get_i32(action, 'por<', parameter_fractions, &bound, 0);
    i32 high_bound = 0;
    const bool ratio_high = map_action_get_i32(action, 'por>', parameter_fractions, &high_bound, 0);
    if (ratio_low || ratio_high) {
        i64 sums[2] = {0, 0};
        for (i16 i = 0; i < n; i++) {
            const monster_data *monster = get_monster(units[i]);
            if (monster->team == 0 || monster->team == 1) sums[monster->team] += power_of(monster);
        }
        // The ratio is the power of team 0 over that of team 1, scaled by 65536: 30 against 20
        // gives 98304, or 1.5. With no power on team 1 it becomes INT_MAX, which avoids the
        // division and meets any 'por>' bound. Other teams are ignored, and both bounds are
        // inclusive.
        const i32 ratio = sums[1] == 0 ? INT_MAX : clamp_i32(sums[0] * 65536 / sums[1]);
        if (ratio_low && !(ratio <= bound)) r = 0;
        if (ratio_high && !(ratio >= high_bound)) r = 0;
    }

    i32 value = 0;
    // An absent parameter leaves the result alone, so several count conditions can be combined.
    // These comparisons are strict: '___>' with 5 needs at least 6 units.
    if (map_action_get_i32(action, '___>', parameter_integers, &value, 0) && !(n > value)) r = 0;
    if (map_action_get_i32(action, '___<', parameter_integers, &value, 0) && !(n < value)) r = 0;
    if (map_action_get_i32(action, '___=', parameter_integers, &value, 0) && !(n == value)) r = 0;

    if (map_action_get_i32(action, 'chng', parameter_integers, &value, 0)) {
        // The first run only records the count to compare with and fails, because there is nothing
        // to measure a change against yet.
        if (not_yet_run) {
            globals.reference_count = n;
            globals.pending_count = NO_PENDING_COUNT;
            r = 0;
        } else {
            const i32 change = n - globals.reference_count;
            // The sign of the value gives the direction and the bound is inclusive. With a
            // reference of 10 and a value of -3, the condition holds once 7 or fewer units are
            // left; a value of 0 holds for any count.
            const bool holds = value > 0 ? change >= value : value < 0 ? change <= value : true;
            if (!holds) r = 0;
            else {
                debug_trace("count: %d differs from original %d", n, globals.reference_count);
                globals.pending_count = u16(n);
            }
        }
    }

    // Teams as the i8 they are stored in: 256 possible values.
    bool seen[256] = {};
    i32 teams = 0;
    for (i16 i = 0; i < n; i++) {
        // The cast keeps a negative team inside the table: -1 becomes index 255.
        const u8 team = u8(get_monster(units[i])->team);
        if (!seen[team]) {
            seen[team] = true;
            teams++;
        }
    }
    if (map_action_get_i32(action, 'tec>', parameter_integers, &value, 0) && !(teams > value)) r = 0;
    if (map_action_get_i32(action, 'tec<', parameter_integers, &value, 0) && !(teams < value)) r = 0;
    if (map_action_get_i32(action, 'tec=', parameter_integers, &value, 0) && !(teams == value)) r = 0;

    i64 vitality_sum = 0, power_sum = 0;
    // Each unit's vitality is first made a fraction of its own base, so strong and weak types
    // weigh the same in the mean.
    for (i16 i = 0; i < n; i++) {
        const monster_data *monster = get_monster(units[i]);
        power_sum += power_of(monster);
        const object_data *object = object_of(monster);
        const object_definition *definition = object ? get_object_definition(object->definition_index) : nullptr;
        // A base vitality of 0 counts nothing rather than dividing by it.
        if (definition && definition->base_vitality != 0)
            vitality_sum += i64(object->vitality) * 65536 / definition->base_vitality;
    }
    const i32 largest = globals.largest_count;
    // Dividing by the largest count instead of n makes losses show: if 10 units were gathered once
    // and 4 remain at full vitality, the mean is 4 * 65536 / 10 = 26214, about 0.4. A largest
    // count of 0 gives means of 0.
    const i32 mean_vitality = largest ? clamp_i32(vitality_sum / largest) : 0;
    const i32 mean_power = largest ? clamp_i32(power_sum * 65536 / largest) : 0;

    i32 ammo_bound = -1, mana_bound = -1;
    const bool has_ammo = map_action_get_i32(action, 'ammo', parameter_integers, &ammo_bound, 0);
    const bool has_mana = map_action_get_i32(action, 'mana', parameter_fractions, &mana_bound, 0);
    const bool selected = map_action_has_flag(action, 'sele', parameter_flag);
    const bool taunting = map_action_has_flag(action, 'taun', parameter_flag);
    if (has_ammo || has_mana || selected || taunting) {
        // The selection flag is the local interface's: in a game shared with
        // other machines (or replayed) it would let each decide differently.
        const bool shared = game_globals && (game_globals->game_kind == game_kind_network ||
                                                game_globals->game_kind == game_kind_film);
        if (selected && shared) r = 0;
        bool some_taunting = false;
        // Ammunition, energy and selection must hold for every unit, so one that falls short fails
        // the test, while a single taunting unit is enough for 'taun'. An empty list therefore
        // passes the first three and fails the last.
        for (i16 i = 0; i < n; i++) {
            const monster_data *monster = get_monster(units[i]);
            if (has_ammo && monster->ammunition <= ammo_bound) r = 0;
            const monster_definition *definition = get_monster_definition(monster->definition_index);
            // Types with no maximum energy are exempt, which also avoids dividing by zero.
            // Otherwise 50 of 200 gives 16384, a quarter, and must exceed the bound.
            if (has_mana && definition && definition->maximum_energy != 0 &&
                i64(monster->energy) * 65536 / definition->maximum_energy <= mana_bound)
                r = 0;
            const object_data *object = object_of(monster);
            if (selected && !(object && (object->flags & OBJECT_SELECTED))) r = 0;
            if (monster->action == MONSTER_ACTION_TAUNT) some_taunting = true;
        }
        if (taunting && !some_taunting) r = 0;
    }

    if (map_action_get_i32(action, '>vit', parameter_fractions, &value, 0) && !(mean_vitality > value)) r = 0;
    if (map_action_get_i32(action, '<vit', parameter_fractions, &value, 0) && !(mean_vitality < value)) r = 0;

    if (map_action_get_i32(action, 'devi', parameter_fractions, &value, 0)) {
        if (not_yet_run) {
            globals.reference_vitality = mean_vitality;
            globals.pending_vitality = -1;
            r = 0;
        } else {
            const i64 change = i64(mean_vitality) - globals.reference_vitality;
            bool holds = true;
            // Strict, unlike 'chng'. With a reference of 65536 and a value of -16384, the mean
            // must drop below 49152.
            if (value > 0) holds = change > value;
            if (value < 0) holds = change < value;
            if (!holds) r = 0;
            else globals.pending_vitality = mean_vitality;
        }
    }

    if (map_action_get_i32(action, '>pow', parameter_fractions, &value, 0) && !(mean_power > value)) r = 0;
    if (map_action_get_i32(action, '<pow', parameter_fractions, &value, 0) && !(mean_power < value)) r = 0;

    if (map_action_get_i32(action, 'hold', parameter_times, &value, 0)) {
        i32 carrying = 0;
        // The value read from 'hold' is used as the tag of the item looked for. One carrier is
        // enough unless '_all' is set, and an empty list fails either way.
        for (i16 i = 0; i < n; i++) carrying += carries(get_monster(units[i]), tag(value));
        if (carrying == 0) r = 0;
        if (map_action_has_flag(action, '_all', parameter_flag) && carrying != n) r = 0;
    }

    if (map_action_has_flag(action, 'user', parameter_flag)) {
        r = 0;
        for (i16 i = 0; i < n; i++)
            if (get_monster(units[i])->flags & MONSTER_FLAG_PLAYER_ORDERS) r = 1;
    }

    // Without game globals the difficulty counts as 0. Unlike the count conditions, '>dif' and
    // '<dif' include the value itself, and 'diff' tests the same as '>dif'.
    const i32 difficulty = game_globals ? game_globals->difficulty_level : 0;
    if (map_action_get_i32(action, '>dif', parameter_integers, &value, 0) && !(difficulty >= value)) r = 0;
    if (map_action_get_i32(action, '<dif', parameter_integers, &value, 0) && !(difficulty <= value)) r = 0;
    if (map_action_get_i32(action, '=dif', parameter_integers, &value, 0) && !(difficulty == value)) r = 0;
    if (map_action_get_i32(action, 'diff', parameter_integers, &value, 0) && !(difficulty >= value)) r = 0;

    i32 radii[2];
    const i32 radius_count = map_action_get_parameters(action, 'clos', parameter_distances, radii, 2);
    if (radius_count > 0) {
        const i32 near = radii[0];
        // With one radius, far is just one above near; distances are whole numbers, so none falls
        // between them and the test becomes a sharp cut without a random draw.
        const i32 far = radius_count > 1 ? radii[1] : near + 1;
        u16 enemy_identifiers[MAXIMUM_TESTED_UNITS];
        map_action_parameter_reference reference;
        const bool listed = map_action_find_parameter(&reference, action, 0, 'enem', parameter_units);
        const i32 enemy_count = listed ? map_action_get_parameters(action, 'enem', parameter_units, enemy_identifiers,
                                             MAXIMUM_TESTED_UNITS)
                                       : 0;
        r = 0;
        for (i16 i = 0; i < n && !r; i++) {
            const monster_data *unit = get_monster(units[i]);
            if (listed) {
                // Listed enemies are taken as given, with no check of team or class. The scan ends
                // at the first hit, so the order of both lists decides how many random draws are
                // made.
                for (i32 e = 0; e < enemy_count && !r; e++) {
                    i16 index = -1;
                    if (monster_identifiers_to_indices(&enemy_identifiers[e], &index, 1) != 1) continue;
                    const monster_data *enemy = get_monster(index);
                    if (!enemy || (ignore_invisible && is_invisible(enemy))) continue;
                    r = unit_closeness_test(unit->object, enemy->object, near, far);
                }
            } else {
                for (i16 other = 0; other < monster_data_array.high_index && !r; other++) {
                    const monster_data *enemy = get_monster(other);
                    if (!enemy || (enemy->flags & MONSTER_FLAG_OUT_OF_PLAY) || enemy->team == unit->team) continue;
                    if (ignore_invisible && is_invisible(enemy)) continue;
                    const monster_definition *definition = get_monster_definition(enemy->definition_index);
                    // The closeness test runs before the class is looked at, so a unit that is not
                    // a threat can still use up a draw. Swapping the two would shift the random
                    // sequence for everything after it.
                    if (unit_closeness_test(unit->object, enemy->object, near, far) && definition &&
                        definition->class_ != MONSTER_CLASS_NOT_A_THREAT)
                        r = 1;
                }
            }
        }
    }

    // Parked values become the new references only now, when every later condition has had its
    // say. If 'chng' held but the test failed, the next run still measures from the old count.
    if (r == 1) {
        if (globals.pending_vitality != -1) {
            globals.reference_vitality = globals.pending_vitality;
            globals.pending_vitality = -1;
        }
        if (globals.pending_count != NO_PENDING_COUNT) {
            globals.reference_count = i16(globals.pending_count);
            globals.pending_count = NO_PENDING_COUNT;
        }
    }
    // Written on failure as well, or the first run's references and the grown largest count would
    // be lost.
    map_action_set_parameter(action, '#glo', parameter_bytes, UNIT_TEST_GLOBALS_SIZE, &globals);
    debug_trace(r ? "test action successful" : "test action failed");
    return r ? MAP_ACTION_SUCCESS : 0;
}
