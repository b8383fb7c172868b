/*
 * Drives two kinds of unit band from map actions: one closes on enemy groups and sets off its
 * units' special ability, the other hunts lone enemies and skirts larger groups. Each run loads or
 * builds the band's state, forces counts and indices into range, resolves or drops units, gives
 * orders to the started ones and stores the state under '#glo'. That order matters, since the
 * loops rely on the checked count and the decisions on resolved indices and the band's common
 * team. An empty band ends the action.
 */
#include "map_actions/suicide_units.h"

#include <cstring>

#include "core/alliances.h"
#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/map_actions_internal.h"
#include "units/monster_definitions.h"
#include "units/spatial_groups.h"
#include "world/mesh.h"

static constexpr i32 THREAT_EDGE = 16384;
static constexpr i32 ASSASSIN_GROUP_MARGIN = 3072;

enum suicide_mode { mode_none = -1, mode_swerve = 0, mode_rally = 1, mode_run = 2, mode_detonate = 3 };

static bool unit_has_melee_mark(i16 monster_index)
{
    const monster_data *monster = get_monster(monster_index);
    if (!monster) return false;
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    if (!definition) return false;
    return definition->melee_mark != 0;
}

// Longer side plus half the shorter, which needs no square root and tends to overshoot: sides of
// 3000 and 4000 give 5500 instead of 5000. The 64-bit differences keep far-apart coordinates from
// overflowing.
static i64 octagonal_distance(world_point2d a, world_point2d b)
{
    i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    return dx > dy ? dx + dy / 2 : dy + dx / 2;
}

// Turns the course by a small angle and keeps its length. Odd identifiers turn one way and even
// ones the other, so a band spreads over two flanks. Within the arrival distance the course is
// straight.
world_point2d suicide_bent_point(world_point2d from, world_point2d to, u16 identifier, i32 arrival_distance)
{
    const i64 distance = exact_distance(from, to);
    if (distance < arrival_distance) return to;
    // A distance of 0 (or a map's arrival distance of 0 or less) would divide by zero.
    const i64 divisor = (distance * 0x648) >> 8;
    // The bend shrinks as the distance grows, so the sideways shift stays about the same: a
    // distance of 16384 gives a divisor of 102912 and a bend of 652. Nearer than about 2600 the
    // cap of 0x1000 holds.
    const i64 bend = divisor <= 0 ? 0x1000 : (0x4000000 / divisor > 0x1000 ? 0x1000 : 0x4000000 / divisor);
    angle direction = arctangent(i32(i64(to.x) - from.x), i32(i64(to.y) - from.y));
    direction = angle(identifier & 1 ? direction - bend : direction + bend);
    return behaviour_point_along(from, direction, distance);
}

static void order_to_point(i32 issuer, i16 unit, world_point2d point)
{
    movement_order_data field = {};
    issue_movement_command(issuer, &field, 1, &unit, 1, &point);
}

// Saturates because the delay is stored in 16 bits; a plain cast of 40000 would come out negative
// and count as already started.
static i16 clamp_delay(i64 value) { return i16(value < 0 ? 0 : value > 32767 ? 32767 : value); }

static i16 gate_index(i16 action)
{
    i16 identifier = 0;
    if (!map_action_get_i16(action, 'suin', parameter_actions, &identifier, 0)) return NONE;
    return find_map_action_by_identifier(u16(identifier));
}

// Up to maximum identifiers of 'subj', each unresolved, with its start delay.
static i16 read_band(i16 action, suicide_unit *units, i32 maximum, bool multiply)
{
    u16 identifiers[MAXIMUM_SUICIDE_UNITS];
    const i32 n = map_action_get_parameters(action, 'subj', parameter_units, identifiers, maximum);
    i32 delay = 0;
    const bool delayed = map_action_get_i32(action, 'dela', parameter_integers, &delay, 0) && delay > 0;
    i16 count = 0;
    for (i32 i = 0; i < n && i < maximum; i++) {
        suicide_unit &unit = units[count++];
        unit = {NONE, identifiers[i], 0, 0};
        if (!delayed) continue;
        const u16 r = global_random();
        // Both forms stay below the delay but read the same draw differently: with a delay of 90,
        // a draw of 32768 gives 45 by scaling and 8 by remainder.
        unit.start_delay = multiply ? clamp_delay((i64(r) * delay) >> 16) : clamp_delay(r % delay);
    }
    return count;
}

static bool build_suicide_globals(i16 action, suicide_globals *g)
{
    // The whole block is later stored as raw bytes, so unused unit slots must hold zeros rather
    // than stack contents.
    std::memset(g, 0, sizeof(*g));
    g->action = action;
    if (map_action_has_flag(action, 'dumb', parameter_flag)) {
        debug_trace("these guys are dumb!");
        g->flags |= SUICIDE_DUMB;
    }
    g->start_gate = gate_index(action);
    g->reach = 25600;
    g->evade_time = 20;
    g->crowd = 3;
    g->power_threshold = 65536;
    g->swerve_distance = 3072;
    g->arrival_distance = 4096;
    map_action_get_i32(action, 'radi', parameter_distances, &g->reach, 0);
    map_action_get_i32(action, 'fedu', parameter_integers, &g->evade_time, 0);
    map_action_get_i32(action, 'deth', parameter_integers, &g->crowd, 0);
    map_action_get_i32(action, 'mipt', parameter_fractions, &g->power_threshold, 0);
    map_action_get_i32(action, 'dith', parameter_distances, &g->swerve_distance, 0);
    map_action_get_i32(action, 'dera', parameter_distances, &g->arrival_distance, 0);
    g->unit_count = read_band(action, g->units, MAXIMUM_SUICIDE_UNITS, true);
    debug_trace("#%d suicide monsters active", g->unit_count);
    return true;
}

static bool build_assassin_globals(i16 action, assassin_globals *g)
{
    std::memset(g, 0, sizeof(*g));
    g->action = action;
    g->reach = 12800;
    g->evade_time = 20;
    map_action_get_i32(action, 'radi', parameter_distances, &g->reach, 0);
    map_action_get_i32(action, 'fedu', parameter_integers, &g->evade_time, 0);
    g->unit_count = read_band(action, g->units, MAXIMUM_ASSASSIN_UNITS, false);
    debug_trace("#%d assassin monsters active", g->unit_count);
    return true;
}

// Resolves the units that have started and drops the dead; the team of the
// first living one, -1 when none has started.
static i16 check_suicide_units(i16 action, suicide_unit *units, i16 *count, bool suicide)
{
    i16 team = NONE;
    // The index advances only past units that stay; after a removal the next unit has moved into
    // the same slot and must be looked at there.
    for (i32 i = 0; i < *count;) {
        suicide_unit &unit = units[i];
        // Waiting units are neither resolved nor tested, yet they stay in the count and so keep
        // the action from finishing.
        if (unit.start_delay > 0) {
            i++;
            continue;
        }
        bool alive;
        // NONE marks a unit not looked up yet. Its identifier is resolved once the delay has run
        // out; from then on the stored index is tested together with the identifier.
        if (unit.unit_index == NONE) {
            i16 index = NONE;
            alive = monster_identifiers_to_indices(&unit.identifier, &index, 1) == 1;
            unit.unit_index = index;
        } else {
            alive = behaviour_unit_alive(unit.unit_index, unit.identifier);
            if (!alive && suicide) debug_trace("suicide unit #%d died", unit.unit_index);
        }
        if (!alive) {
            std::memmove(&units[i], &units[i + 1], sizeof(suicide_unit) * std::size_t(*count - i - 1));
            (*count)--;
            // Runs once for each unit dropped, including one whose identifier did not resolve.
            if (suicide) for_each_map_action_in_parameter(activate_map_action, action, 'casu');
            continue;
        }
        if (team == NONE) team = get_monster(unit.unit_index)->team;
        i++;
    }
    return team;
}

static bool gate_open(i16 gate)
{
    if (gate == NONE) return true;
    const map_action *action = get_map_action(gate);
    return action && (action->flags & MAP_ACTION_SUCCEEDED);
}

// Enemy units whose objects stand in the 5 x 5 cells round the point.
static i32 count_enemies_around(world_point2d point, i16 team)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    const i32 cx = point.x >> 9, cy = point.y >> 9;
    // Clamped to the map: at cell 1 of a 128-cell row the columns run 0 to 3. A point well outside
    // leaves the range empty and the count 0.
    const i32 x0 = cx - 2 < 0 ? 0 : cx - 2, x1 = cx + 2 >= width ? width - 1 : cx + 2;
    const i32 y0 = cy - 2 < 0 ? 0 : cy - 2, y1 = cy + 2 >= height ? height - 1 : cy + 2;
    i32 count = 0;
    for (i32 y = y0; y <= y1; y++) {
        for (i32 x = x0; x <= x1; x++) {
            i32 guard = 0;
            for (i16 o = get_first_object_in_cell(x, y); o != NONE && guard < object_data_array.maximum; guard++) {
                const object_data *object = get_object(o);
                if (!object) break;
                if (object->kind == object_kind_unit) {
                    const monster_data *monster = get_monster(object->owner_index);
                    // The monster must point back at this object, so an object that is no longer
                    // its owner's body is not counted.
                    if (monster && monster->object == o && !teams_allied(team, monster->team)) count++;
                }
                o = object->next_in_cell;
            }
        }
    }
    return count;
}

// In water, or below the surface of its cell's media: its ability would
// fizzle there, so it keeps running.
static bool unit_is_under_water(const object_data *body)
{
    if (body->flags & 0x80) return true;
    if (!(body->flags & 0x40)) return false;
    const mesh_cell *cell = get_mesh_cell(body->position.x >> 9, body->position.y >> 9);
    return cell && body->position.z + body->upper_extent < cell->media_height;
}

// Whether the unit is one of the supergroup's members: a band does not rally on itself.
static bool supergroup_holds(const spatial_supergroup *supergroup, i16 unit)
{
    for (i32 k = 0; k < supergroup->group_count && k < MAXIMUM_SUPERGROUP_GROUPS; k++) {
        const spatial_group *group = get_spatial_group(supergroup->groups[k]);
        if (!group) continue;
        const i16 *members = get_spatial_group_members(supergroup->groups[k]);
        for (i32 m = 0; m < group->count; m++)
            if (members[m] == unit) return true;
    }
    return false;
}

// Picks one mode in rising precedence: idle, rally, run at the target, swerve from a threat,
// detonate. The choice is made anew each run; only the evade countdown lives on in the unit record
// and carries a swerve over several runs.
static void decide_suicide_unit(suicide_globals *g, suicide_unit *unit, i16 team)
{
    const object_data *body = behaviour_unit_body(unit->unit_index, unit->identifier);
    if (!body) return;
    const world_point2d at = behaviour_point(body);

    const spatial_supergroup *target = nullptr, *rally = nullptr;
    i64 target_score = 0, rally_distance = 0;
    i32 guard = 0;
    for (i16 s = get_first_spatial_supergroup(); s != NONE && guard < MAXIMUM_SPATIAL_GROUPS; guard++) {
        const spatial_supergroup *supergroup = get_spatial_supergroup(s);
        if (!supergroup) break;
        const i64 edge = octagonal_distance(at, supergroup->centre) - supergroup->radius;
        if (teams_allied(team, i16(supergroup->team))) {
            if ((!rally || edge < rally_distance) && !supergroup_holds(supergroup, unit->unit_index)) rally = supergroup, rally_distance = edge;
        } else {
            // A strong enough army is worth the arrival distance more.
            const i64 score = supergroup->strength >= (g->power_threshold >> 8) ? edge - g->arrival_distance : edge;
            // The lowest score wins: at the defaults a group of strength 256 or more at 10000
            // scores 5904 and beats a weaker one at 7000.
            if (!target || score < target_score) target = supergroup, target_score = score;
        }
        s = supergroup->next;
    }

    const spatial_group *threat = nullptr;
    i64 threat_edge = 0;
    guard = 0;
    for (i16 c = get_first_spatial_group(); c != NONE && guard < MAXIMUM_SPATIAL_GROUPS; guard++) {
        const spatial_group *group = get_spatial_group(c);
        if (!group) break;
        const i16 next = group->next;
        // Only the group's first member is asked for the mark, and the count test must come first
        // because that member is read without a further check.
        if (!teams_allied(team, group->team) && group->count > 0 &&
            unit_has_melee_mark(get_spatial_group_members(c)[0])) {
            const i64 edge = exact_distance(at, group->centre) - group->radius - g->reach;
            if (edge < THREAT_EDGE && (!threat || edge < threat_edge)) threat = group, threat_edge = edge;
        }
        c = next;
    }

    i32 mode = mode_none;
    world_point2d point = at;
    if (target) {
        mode = mode_run;
        point = target->centre;
        const i64 toward_x = i64(target->centre.x) - at.x, toward_y = i64(target->centre.y) - at.y;
        // The dot product is positive when the target moves away from the unit: a target at (3000,
        // 0) from it with velocity (10, 0) gives 30000. The unit then detonates if near enough, by
        // default within 3584 of the target's rim.
        const bool leaving = i64(target->velocity_x) * toward_x + i64(target->velocity_y) * toward_y > 0;
        if (leaving && octagonal_distance(at, target->centre) < i64(g->arrival_distance) - 512 + target->radius)
            mode = mode_detonate;
    } else if (rally) {
        mode = mode_rally;
        point = rally->centre;
    }
    if (threat) {
        // Positive when the unit stands in the half-plane the threat faces. Only then is the
        // countdown refilled, so a unit behind the threat stops swerving once the earlier count
        // runs out.
        const i64 side = i64(cosine(threat->facing)) * (i64(at.x) - threat->centre.x) +
                         i64(sine(threat->facing)) * (i64(at.y) - threat->centre.y);
        if (side > 0) unit->evade_countdown = behaviour_saturate16(g->evade_time);
    }
    if (unit->evade_countdown > 0) {
        // The count falls even when no threat is near or the unit detonates, so a swerve cannot
        // outlast the evade time.
        unit->evade_countdown--;
        if (threat && mode != mode_detonate) {
            mode = mode_swerve;
            const angle away = arctangent(i32(i64(at.x) - threat->centre.x), i32(i64(at.y) - threat->centre.y));
            point = behaviour_point_along(threat->centre, away, i64(threat->radius) + g->reach);
        }
    }

    const i32 crowd = count_enemies_around(at, team);
    // Overrides a swerve. Enemies of every group in the cells count, and a small target lowers the
    // bar: with two in the target group, two enemies nearby are enough although the default crowd
    // is 3.
    if (crowd >= g->crowd || (target && crowd >= i32(target->count))) mode = mode_detonate;

    // Under water the unit moves on to the point chosen last, which may be the swerve point, and
    // takes the straight course of a run.
    if (mode == mode_detonate && unit_is_under_water(body)) mode = target || rally || threat ? mode_run : mode_none;
    switch (mode) {
    case mode_detonate:
        issue_general_order_command(ORDER_ISSUER_AI, general_order_special_ability, 1, &unit->unit_index);
        break;
    case mode_swerve:
    case mode_rally:
        order_to_point(ORDER_ISSUER_AI, unit->unit_index,
            suicide_bent_point(at, point, unit->identifier, g->arrival_distance));
        break;
    case mode_run:
        order_to_point(ORDER_ISSUER_AI, unit->unit_index, point);
        break;
    default:
        debug_trace("suicide unit #%d idle", unit->unit_index);
        break;
    }
}

static void update_suicide_units(suicide_globals *g, i16 team)
{
    const bool open = gate_open(g->start_gate);
    for (i32 i = 0; i < g->unit_count; i++) {
        suicide_unit &unit = g->units[i];
        if (unit.start_delay > 0) {
            // A closed gate freezes the countdown. A delay of 3 reaches 0 on the third open run;
            // the unit is resolved and acts on the fourth, because the check comes before this
            // loop.
            if (open) unit.start_delay--;
            continue;
        }
        if (unit.unit_index >= 0) decide_suicide_unit(g, &unit, team);
    }
}

// A record the map shipped is only as trustworthy as its size.
static void sanitize_band(suicide_unit *units, i16 *count, i32 maximum)
{
    if (*count < 0) *count = 0;
    if (*count > maximum) *count = i16(maximum);
    for (i32 i = 0; i < *count; i++) {
        suicide_unit &unit = units[i];
        // The value -2 differs from NONE, so the unit is not looked up again by its identifier,
        // and the later test for an index of 0 or more passes it over.
        if (unit.unit_index < NONE || unit.unit_index >= MAXIMUM_MONSTERS) unit.unit_index = -2;  // gone
        if (unit.start_delay < 0) unit.start_delay = 0;
        if (unit.evade_countdown < 0) unit.evade_countdown = 0;
    }
}

// The state is written back even when the band has just emptied; the result is 0 while units
// remain, waiting ones included.
i32 suicide_map_action(i16 action)
{
    suicide_globals g;
    if (!read_or_build_action_globals(action, &g, build_suicide_globals)) return 0;
    g.action = action;
    sanitize_band(g.units, &g.unit_count, MAXIMUM_SUICIDE_UNITS);
    const i16 team = check_suicide_units(action, g.units, &g.unit_count, true);
    if (g.unit_count > 0) update_suicide_units(&g, team);
    g.flags |= SUICIDE_STARTED;
    map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof(g)), &g);
    return g.unit_count > 0 ? 0 : MAP_ACTION_FINISHED;
}

// ---------------------------------------------------------------- 'assa'

static i16 first_member(const spatial_supergroup *supergroup)
{
    const spatial_group *group = get_spatial_group(i16(supergroup->first_group));
    if (!group || group->count <= 0) return NONE;
    return get_spatial_group_members(i16(supergroup->first_group))[0];
}

// Sorts enemy supergroups into lone ones, which are prey, and larger ones, and keeps the nearest
// of each by distance to the rim. The unit goes round a close group that is in the way, else
// attacks the prey, else walks towards the distant group.
static void decide_assassin(const assassin_globals *g, suicide_unit *unit, i16 team, i16 action)
{
    const object_data *body = behaviour_unit_body(unit->unit_index, unit->identifier);
    if (!body) return;
    const world_point2d at = behaviour_point(body);
    const spatial_supergroup *prey = nullptr, *group = nullptr;
    i32 prey_distance = 0, group_distance = 0;
    i32 guard = 0;
    for (i16 s = get_first_spatial_supergroup(); s != NONE && guard < MAXIMUM_SPATIAL_GROUPS; guard++) {
        const spatial_supergroup *supergroup = get_spatial_supergroup(s);
        if (!supergroup) break;
        s = supergroup->next;
        if (i16(supergroup->team) == team || teams_allied(team, i16(supergroup->team))) continue;
        const i32 d = distance2d(at, supergroup->centre) - supergroup->radius;
        if (supergroup->count < 2) {
            if (!prey || d < prey_distance) prey = supergroup, prey_distance = d;
        } else if (!group || d < group_distance) {
            group = supergroup, group_distance = d;
        }
    }
    if (!prey && !group) {
        debug_trace("assassin unit #%d idle", unit->unit_index);
        return;
    }

    bool round = false;
    if (group && group_distance < ASSASSIN_GROUP_MARGIN) {
        // Positive when group and prey lie less than a quarter turn apart as seen from the unit.
        // Without prey the zeros only fill the expression, since the next line then decides on the
        // missing prey alone.
        const i64 same_side = (i64(group->centre.x) - at.x) * (i64(prey ? prey->centre.x : 0) - at.x) +
                              (i64(group->centre.y) - at.y) * (i64(prey ? prey->centre.y : 0) - at.y);
        round = !prey || (group_distance < prey_distance && same_side > 0);
    }
    if (round) {
        const angle away = arctangent(i32(i64(at.x) - group->centre.x), i32(i64(at.y) - group->centre.y));
        // The goal sits 3072 outside the group's rim on the unit's own side. The arrival distance
        // of 0 below keeps the course bent even close by, so odd and even identifiers turn
        // opposite ways.
        const world_point2d point =
            behaviour_point_along(group->centre, away, i64(group->radius) + ASSASSIN_GROUP_MARGIN);
        order_to_point(ORDER_ISSUER_AI, unit->unit_index, suicide_bent_point(at, point, unit->identifier, 0));
    } else if (prey) {
        const i16 target = first_member(prey);
        if (target == NONE) return;
        issue_attack_command(i32(action), 0, 1, &unit->unit_index, 1, &target);
    } else {
        unit->evade_countdown = behaviour_saturate16(g->evade_time);
        order_to_point(ORDER_ISSUER_AI, unit->unit_index, group->centre);
    }
}

// Works as the suicide action does but without a start gate, so delays fall on every run, and
// units that die activate no other actions.
i32 assassin_map_action(i16 action)
{
    assassin_globals g;
    if (!read_or_build_action_globals(action, &g, build_assassin_globals)) return 0;
    g.action = action;
    sanitize_band(g.units, &g.unit_count, MAXIMUM_ASSASSIN_UNITS);
    const i16 team = check_suicide_units(action, g.units, &g.unit_count, false);
    for (i32 i = 0; i < g.unit_count; i++) {
        suicide_unit &unit = g.units[i];
        if (unit.start_delay > 0) {
            unit.start_delay--;
            continue;
        }
        if (unit.unit_index >= 0) decide_assassin(&g, &unit, team, action);
    }
    g.flags |= SUICIDE_STARTED;
    map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof(g)), &g);
    return g.unit_count > 0 ? 0 : MAP_ACTION_FINISHED;
}
