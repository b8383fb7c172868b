/*
 * Turns sets of attackers into attack orders, either weighed against the enemy's spatial groups or
 * aimed straight at units or points named by a map action. Requests collect in one shared block of
 * globals; update_attack_ai then sends each attacker to the best enemy group, picks a defender for
 * it there, and issues the orders group by group. The block must be allocated first, and the
 * requests stay in it until reset_attack_ai_requests or a new map empties them. attack_map_action
 * posts a request for '_all' and otherwise gives its orders at once.
 */
#include "map_actions/attack_ai.h"

#include <cstdio>
#include <cstring>

#include "core/alliances.h"
#include "core/players.h"
#include "core/simulation_hooks.h"
#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/system.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

namespace {

constexpr i16 NONE_INDEX = -1;
// The cheapest request (one attacker) takes 30 bytes, an attacker 2 of a request.
constexpr i32 MAXIMUM_REQUESTS = ATTACK_AI_BUFFER_SIZE / (ATTACK_AI_REQUEST_BYTES + 2) + 1;
constexpr i32 MAXIMUM_REQUESTED_ATTACKERS = (ATTACK_AI_BUFFER_SIZE - ATTACK_AI_REQUEST_BYTES) / 2;
constexpr i32 MAXIMUM_NODES = ATTACK_AI_BUFFER_SIZE / ATTACK_AI_NODE_BYTES;
constexpr u32 UNIT_FLAGS_NEED_GATE = 0x001 | 0x100;
constexpr u32 DEFINITION_PREFERS_MARKED = 0x40;
constexpr u32 DEFINITION_MARKED = 0x80;
constexpr i32 NEAR_BONUS = 10240;
// 1.5 in 16.16: the ratio of attackers to defenders at which choose_group's balance term reaches
// zero, and beyond which it counts against a group.
constexpr i32 BALANCE_BASE = 0x18000;
constexpr i32 RATIO_LIMIT = 0x7FFFFFFF;
constexpr u16 AI_ATTACK_FLAGS = ATTACK_ORDER_SPARE_BUSY;
constexpr u32 DEMO_SKIPPED_FLAG = MONSTER_FLAG_OUT_OF_PLAY;
constexpr i32 ATTA_SUBJECTS = 400;
constexpr i32 ATTA_TARGETS = 300;
constexpr i32 ATTA_POLYGON_POINTS = 64;

// The attackers of a request lie side by side in the attackers and identifiers arrays, count of
// them from first. Requests are chained backwards through previous, so the walk starts at the
// newest.
struct attack_request {
    i16 count;
    attack_ai_zone zone;
    i16 previous;   // the request posted before it
    i16 first;      // into the attacker arrays
};

// An attacker placed in a group; the identifier tells a unit from a later one in its slot.
struct attacker_node {
    i16 unit;
    u16 identifier;
    i16 next;
    i16 target;     // into the group's defender list, -1 none
};

// One group's running tally within an update, with its attackers as a list of nodes from head to
// tail. The ratio is kept up to date after each attacker, since the next one's choice depends on
// it.
struct group_attack {
    i32 strength;   // sum of the attackers' strengths, at most 0xFFFF
    i32 ratio;      // 16.16 attackers against defenders
    i16 head, tail;
};

// A spatial group as the attackers weigh it. No order is given while the
// attackers are placed, so the groups and the alliances hold still meanwhile
// and are read once for them all.
struct weighed_group {
    i16 index;
    i16 team;
    world_point2d centre;
    i32 radius;
};

struct attack_ai_globals {
    i16 newest;
    // Counts the bytes that requests and placed attackers are reckoned to take of
    // ATTACK_AI_BUFFER_SIZE, not the size of these arrays, and so limits how many of either are
    // accepted.
    i32 used;        // bytes charged against the buffer
    bool recompute;
    i16 request_count;
    i32 attacker_count;
    i16 node_count;
    attack_request requests[MAXIMUM_REQUESTS];
    i16 attackers[MAXIMUM_REQUESTED_ATTACKERS];
    u16 identifiers[MAXIMUM_REQUESTED_ATTACKERS];
    attacker_node nodes[MAXIMUM_NODES];
    group_attack groups[MAXIMUM_SPATIAL_GROUPS];
    i16 defenders[MAXIMUM_SPATIAL_GROUP_MEMBERS];
    // Each defender's place and kind, read once for all the group's attackers.
    world_point2d defender_points[MAXIMUM_SPATIAL_GROUP_MEMBERS];
    i16 defender_kinds[MAXIMUM_SPATIAL_GROUP_MEMBERS];
    // The group's attackers of each defender, in the order of the group's list.
    i16 first_of_target[MAXIMUM_SPATIAL_GROUP_MEMBERS];
    i16 next_of_target[MAXIMUM_NODES];
    i16 batch[MAXIMUM_ORDERED_UNITS];
    i16 demo_units[MAXIMUM_MONSTERS];
    weighed_group weighed[MAXIMUM_SPATIAL_GROUPS];
    i16 weighed_count;
    // The request's groups in its zone (into weighed), and those of them
    // that are not friends of enemies_of, made again when the team changes.
    i16 in_zone[MAXIMUM_SPATIAL_GROUPS];
    i16 in_zone_count;
    i16 enemies[MAXIMUM_SPATIAL_GROUPS];
    i16 enemy_count;
    i16 enemies_of;
    bool enemies_known;
    i8 allied[MAXIMUM_TEAMS][MAXIMUM_TEAMS];  // -1 until asked
};

attack_ai_globals *globals = nullptr;
i32 *preference = nullptr;  // [attacker kind][target kind]

// Sets the counts back and leaves the arrays as they are, since nothing reads past the counts.
// Placed nodes go too, so their share of the buffer is free again.
void empty_requests()
{
    globals->newest = NONE_INDEX;
    globals->used = 0;
    globals->request_count = 0;
    globals->attacker_count = 0;
    globals->node_count = 0;
}

void overwrote_buffer() { console_print("### overwrote attack ai buffer"); }

// A kind the preference table covers; units of any other kind take no part.
const monster_definition *attack_definition(i16 definition_index)
{
    if (definition_index < 0 || definition_index >= ATTACK_AI_PREFERENCE_SIZE ||
        definition_index >= monster_definitions.count)
        return nullptr;
    return get_monster_definition(definition_index);
}

// Slots are reused, so an index alone could name another unit by the time the request is handled;
// an identifier that no longer matches gives none.
const monster_data *unit_if_same(i16 unit, u16 identifier)
{
    const monster_data *monster = get_monster(unit);
    return monster && monster->identifier == identifier ? monster : nullptr;
}

world_point2d position_of(const object_data *body) { return {body->position.x, body->position.y}; }

void rebuild_preferences()
{
    const i32 count = monster_definitions.count < ATTACK_AI_PREFERENCE_SIZE ? monster_definitions.count
                                                                            : ATTACK_AI_PREFERENCE_SIZE;
    for (i32 i = 0; i < count; i++) {
        const monster_definition *attacker = get_monster_definition(i16(i));
        i32 *row = preference + i * ATTACK_AI_PREFERENCE_SIZE;
        for (i32 j = 0; j < count; j++) {
            const monster_definition *target = get_monster_definition(i16(j));
            if (!attacker || !target) {
                row[j] = 0;
                continue;
            }
            const i32 marked =
                (attacker->flags & DEFINITION_PREFERS_MARKED) && (target->flags & DEFINITION_MARKED) ? 1024 : 0;
            // The target's rating counts against it, so within a row lower-rated targets score
            // higher. Ratings of 10 against 4 give 768, or 1792 when the attacker prefers marked
            // targets and the target is marked. The scale has to suit NEAR_BONUS, as
            // choose_targets adds the two.
            row[j] = marked + (i32(attacker->attack_rating) - target->attack_rating) * 128;
        }
    }
}

// The nearness bonus: NEAR_BONUS less the distance beyond the allowance, never
// below zero. Every attacker weighs every enemy group and defender, so the
// square root is skipped where its exact value could only give zero.
i32 near_bonus(const world_point2d &at, const world_point2d &point, i32 allowance)
{
    // The distance at which the bonus runs out. Being inside the allowance raises the bonus above
    // NEAR_BONUS: with an allowance of 1000 it is 10840 at a distance of 400, and 8240 at 3000.
    const i32 limit = NEAR_BONUS + allowance;
    if (limit <= MAXIMUM_DISTANCE) {
        const i64 dx = i32(point.x - at.x), dy = i32(point.y - at.y);
        // The rounded root reaches the limit from limit^2 - limit + 1 on.
        if (dx * dx + dy * dy >= i64(limit) * limit - limit + 1) return 0;
    }
    const i32 near = NEAR_BONUS - (distance2d(at, point) - allowance);
    return near > 0 ? near : 0;
}

// At least as far as the rounded root of the squares, and within 1/sqrt(2) of
// it: lets a weigher drop a candidate whose best possible bonus cannot beat
// the best already found, without taking the root.
i32 distance_floor(const world_point2d &at, const world_point2d &point)
{
    // Takes the larger of the longer span and the sum of both times 181/256, just under 1/sqrt(2);
    // neither can exceed the true distance. Spans of 3000 and 4000 give 4949 against a distance of
    // 5000. The factor must stay below 1/sqrt(2), or a candidate that could still win might be
    // dropped.
    i64 dx = i32(point.x - at.x), dy = i32(point.y - at.y);
    if (dx < 0) dx = -dx;
    if (dy < 0) dy = -dy;
    i64 floor = dx > dy ? dx : dy;
    const i64 diagonal = ((dx + dy) * 181) >> 8;
    if (diagonal > floor) floor = diagonal;
    return floor < MAXIMUM_DISTANCE ? i32(floor) : MAXIMUM_DISTANCE;
}

// The most near_bonus can give for a point that far at least.
i32 near_bonus_ceiling(i32 floor, i32 allowance)
{
    // Uses the same formula as near_bonus, and the two must change together. A smaller distance
    // can only raise the result, which is why a lower bound of the distance gives an upper bound
    // of the bonus.
    const i32 near = NEAR_BONUS - (floor - allowance);
    return near > 0 ? near : 0;
}

i32 attack_strength(const monster_definition *definition) { return definition->power > 0 ? definition->power : 0; }

void weigh_groups()
{
    // Copies the groups in the order of the spatial group list; choose_group settles ties by that
    // order, in favour of the earlier.
    globals->weighed_count = 0;
    for (i16 g = get_first_spatial_group(); g != NONE_INDEX; g = get_spatial_group(g)->next) {
        const spatial_group *group = get_spatial_group(g);
        globals->weighed[globals->weighed_count++] = {g, group->team, group->centre, group->radius};
    }
    std::memset(globals->allied, -1, sizeof(globals->allied));
}

bool friendly_team(i16 team, i16 other)
{
    if (team == other) return true;
    if (team < 0 || team >= MAXIMUM_TEAMS || other < 0 || other >= MAXIMUM_TEAMS) return teams_allied(team, other);
    i8 &known = globals->allied[team][other];
    if (known < 0) known = teams_allied(team, other) ? 1 : 0;
    return known != 0;
}

// The request's groups in the zone that the team may attack, in list order.
void list_enemies(i16 team)
{
    // The list is kept while attackers of the same team follow one another; a change of team
    // rebuilds it, and so does a new zone through enemies_known.
    if (globals->enemies_known && globals->enemies_of == team) return;
    globals->enemy_count = 0;
    for (i16 c = 0; c < globals->in_zone_count; c++)
        if (!friendly_team(team, globals->weighed[globals->in_zone[c]].team))
            globals->enemies[globals->enemy_count++] = globals->in_zone[c];
    globals->enemies_of = team;
    globals->enemies_known = true;
}

// The enemy group the attacker is sent against, -1 when none lies in the zone.
i16 choose_group(const monster_data *attacker, const world_point2d &at)
{
    list_enemies(attacker->team);
    i16 best = NONE_INDEX;
    i64 best_score = 0;
    for (i16 c = 0; c < globals->enemy_count; c++) {
        const weighed_group &group = globals->weighed[globals->enemies[c]];
        const i16 g = group.index;
        // The fewer attackers a group has drawn for its strength, the higher this is: 6144 for a
        // ratio of 0, 2048 for 1.0, 0 for 1.5 and -2048 for 2.0. This spreads attackers over the
        // groups instead of piling them on the nearest.
        const i64 balance = (BALANCE_BASE - globals->groups[g].ratio) >> 4;
        // A later group wins only with a strictly greater score.
        if (best != NONE_INDEX &&
            near_bonus_ceiling(distance_floor(at, group.centre), group.radius) + balance <= best_score)
            continue;
        const i64 score = i64(near_bonus(at, group.centre, group.radius)) + balance;
        // The first group is taken whatever its score, since a heavily attacked one can score
        // below zero.
        if (best == NONE_INDEX || score > best_score) {
            best = g;
            best_score = score;
        }
    }
    return best;
}

// Whether distance2d(a, b) > limit, from the squares alone: every request
// measures the zone against every group.
bool farther_than(const world_point2d &a, const world_point2d &b, i64 limit)
{
    // A negative limit is passed by any distance, and one of MAXIMUM_DISTANCE or more by none.
    // Between them rounding matters: with a limit of 10, squares adding up to 110 are still within
    // it, as the root rounds to 10, while 111 rounds to 11.
    if (limit < 0) return true;
    if (limit >= MAXIMUM_DISTANCE) return false;
    const i32 dx = i32(u32(b.x) - u32(a.x)), dy = i32(u32(b.y) - u32(a.y));
    if (dx >= MAXIMUM_DISTANCE || dx < -MAXIMUM_DISTANCE || dy >= MAXIMUM_DISTANCE || dy < -MAXIMUM_DISTANCE)
        return true;
    // The rounded root passes the limit from limit^2 + limit + 1 on.
    return i64(dx) * dx + i64(dy) * dy >= limit * limit + limit + 1;
}

// The groups a request's attackers may be sent against; the zone, the groups
// and the alliances hold still while the attackers are placed.
void list_groups_in_zone(const attack_ai_zone &zone)
{
    i16 count = 0;
    for (i16 k = 0; k < globals->weighed_count; k++) {
        const weighed_group &group = globals->weighed[k];
        // A group is in reach when its own circle touches the zone's, hence the sum of the radii,
        // taken in 64 bits so that two large ones can't overflow.
        if (!(zone.flags & ATTACK_ZONE_WHOLE_MAP) && farther_than(zone.centre, group.centre, i64(zone.radius) + group.radius))
            continue;
        globals->in_zone[count++] = k;
    }
    globals->in_zone_count = count;
    // The enemies list holds entries of the former zone, so it has to be made again even for the
    // same team.
    globals->enemies_known = false;
}

// Attackers are placed one after another and each placement changes the ratio the next one sees,
// so the result depends on their order. A unit that has gone, is of a kind outside the table, has
// no body or finds no enemy group is left out without a message.
void assign_attacker(i16 unit, u16 identifier)
{
    const monster_data *attacker = unit_if_same(unit, identifier);
    if (!attacker) return;
    const monster_definition *definition = attack_definition(attacker->definition_index);
    if (!definition) return;
    // With no attack gate in its definition, a unit is left out only when both flag bits are set;
    // one of them alone doesn't stop it.
    if (definition->attack_gate == 0 && (attacker->flags & UNIT_FLAGS_NEED_GATE) == UNIT_FLAGS_NEED_GATE) return;
    const object_data *body = get_monster_body(unit);
    if (!body) return;
    const i16 g = choose_group(attacker, position_of(body));
    if (g == NONE_INDEX) return;
    if (globals->used + ATTACK_AI_NODE_BYTES > ATTACK_AI_BUFFER_SIZE || globals->node_count >= MAXIMUM_NODES) {
        overwrote_buffer();
        return;
    }
    group_attack &state = globals->groups[g];
    // The sum saturates and the ratio is computed wide, so a heavily attacked
    // group never wraps round into looking like an unattacked one.
    state.strength += attack_strength(definition);
    if (state.strength > 0xFFFF) state.strength = 0xFFFF;
    // Strength 300 against 200 gives 98304, or 1.5. A group with no strength goes to the limit at
    // once, which makes it the least wanted for the attackers that follow.
    const u16 defended = get_spatial_group(g)->strength;
    if (defended == 0) {
        state.ratio = RATIO_LIMIT;
    } else {
        const i64 ratio = i64(state.strength) * 65536 / defended;
        state.ratio = ratio > RATIO_LIMIT ? RATIO_LIMIT : i32(ratio);
    }
    globals->used += ATTACK_AI_NODE_BYTES;
    const i16 n = globals->node_count++;
    globals->nodes[n] = {unit, identifier, NONE_INDEX, NONE_INDEX};
    // Appending at the tail keeps attackers in the order they were placed, which is also the order
    // they are named in commands.
    if (state.head == NONE_INDEX) state.head = n;
    else globals->nodes[state.tail].next = n;
    state.tail = n;
}

bool defender_stands(i16 unit, i16 team)
{
    const monster_data *monster = get_monster(unit);
    // The team is checked too, because a unit that is no longer on the group's team is no longer a
    // target.
    return monster && monster->team == team && attack_definition(monster->definition_index) && get_monster_body(unit);
}

// The defenders still standing, in list order, with their places and kinds.
i16 gather_defenders(i16 g)
{
    const spatial_group *group = get_spatial_group(g);
    const i16 *members = get_spatial_group_members(g);
    i16 kept = 0;
    for (i16 i = 0; i < group->count && kept < MAXIMUM_SPATIAL_GROUP_MEMBERS; i++) {
        if (!defender_stands(members[i], group->team)) continue;
        globals->defenders[kept] = members[i];
        globals->defender_points[kept] = position_of(get_monster_body(members[i]));
        globals->defender_kinds[kept] = get_monster(members[i])->definition_index;
        kept++;
    }
    return kept;
}

void choose_targets(i16 head, i16 defender_count)
{
    for (i16 n = head; n != NONE_INDEX; n = globals->nodes[n].next) {
        attacker_node &node = globals->nodes[n];
        node.target = NONE_INDEX;
        const monster_data *attacker = unit_if_same(node.unit, node.identifier);
        const object_data *body = attacker ? get_monster_body(node.unit) : nullptr;
        if (!body || !attack_definition(attacker->definition_index)) continue;
        const i32 *row = preference + i32(attacker->definition_index) * ATTACK_AI_PREFERENCE_SIZE;
        const world_point2d at = position_of(body);
        i64 best_score = 0;
        // Nothing changes between the gathering of the defenders and here.
        for (i16 k = 0; k < defender_count; k++) {
            const i64 preferred = row[globals->defender_kinds[k]];
            // A tie goes to the earlier defender, so a candidate whose ceiling only equals the
            // best can be dropped too.
            if (node.target != NONE_INDEX &&
                preferred + near_bonus_ceiling(distance_floor(at, globals->defender_points[k]), 0) <= best_score)
                continue;
            const i64 score = preferred + near_bonus(at, globals->defender_points[k], 0);
            if (node.target == NONE_INDEX || score > best_score) {
                // An index into the gathered defenders, valid only until gather_defenders fills
                // the arrays for the next group.
                node.target = k;
                best_score = score;
            }
        }
    }
}

// Threads each defender's attackers together, so that each defender's orders
// walk only its own.
void list_attackers_by_target(i16 head, i16 defender_count)
{
    i16 last[MAXIMUM_SPATIAL_GROUP_MEMBERS];
    for (i16 k = 0; k < defender_count; k++) globals->first_of_target[k] = last[k] = NONE_INDEX;
    for (i16 n = head; n != NONE_INDEX; n = globals->nodes[n].next) {
        const i16 k = globals->nodes[n].target;
        if (k == NONE_INDEX) continue;
        globals->next_of_target[n] = NONE_INDEX;
        if (last[k] == NONE_INDEX) globals->first_of_target[k] = n;
        else globals->next_of_target[last[k]] = n;
        last[k] = n;
    }
}

// Orders run at once and may change any unit, so each one is looked at again
// just before it is named in an order.
void order_attacks(i16 g, i16 head, i16 defender_count)
{
    const i16 team = get_spatial_group(g)->team;
    list_attackers_by_target(head, defender_count);
    for (i16 k = 0; k < defender_count; k++) {
        const i16 defender = globals->defenders[k];
        i16 count = 0;
        for (i16 n = globals->first_of_target[k]; n != NONE_INDEX; n = globals->next_of_target[n]) {
            const attacker_node &node = globals->nodes[n];
            if (!unit_if_same(node.unit, node.identifier)) continue;
            // A fallen defender ends the walk over its attackers; they aren't handed to another
            // defender in this update.
            if (!defender_stands(defender, team)) break;
            globals->batch[count++] = node.unit;
            // A command is given at most MAXIMUM_ORDERED_UNITS units and batch is no larger, so a
            // full batch is sent before the next unit is added.
            if (count == MAXIMUM_ORDERED_UNITS) {
                issue_attack_command(ORDER_ISSUER_AI, AI_ATTACK_FLAGS, count, globals->batch, 1, &defender);
                count = 0;
            }
        }
        // Checked once more, since the orders sent for full batches may have removed the defender.
        if (count > 0 && defender_stands(defender, team))
            issue_attack_command(ORDER_ISSUER_AI, AI_ATTACK_FLAGS, count, globals->batch, 1, &defender);
    }
}

bool has_flag(i16 action, tag code) { return map_action_has_flag(action, code, -1); }

// Live subject units not under their player's direct orders.
i16 read_units(i16 action, tag code, i32 maximum, i16 *indices)
{
    // Only turns identifiers into indices; attack_map_action filters dead and player-ordered
    // attackers itself, and targets read here don't go through those filters. The maximum must not
    // exceed ATTA_SUBJECTS, the size of this array.
    u16 identifiers[ATTA_SUBJECTS];
    const i32 count = map_action_get_parameters(action, code, parameter_units, identifiers, maximum);
    return monster_identifiers_to_indices(identifiers, indices, i16(count));
}

// The point lies on the map, at the ground or the surface of the liquid over it.
world_point3d attack_point(world_point2d point)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    // Mesh points are 512 units apart, so the last lies at (width - 1) * 512: 65024 for a width of
    // 128. Clamping comes first because the height and cell lookups below use the clamped point.
    const i32 right = width > 0 ? (width - 1) * 512 : 0, bottom = height > 0 ? (height - 1) * 512 : 0;
    point.x = point.x < 0 ? 0 : point.x > right ? right : point.x;
    point.y = point.y < 0 ? 0 : point.y > bottom ? bottom : point.y;
    i32 z = mesh_height_at_point(point.x, point.y, HEIGHT_MODE_GROUND);
    const mesh_cell *cell = get_mesh_cell(point.x >> 9, point.y >> 9);
    if (cell && (cell->flags & CELL_MEDIA_BITS) && cell->media_height > z) z = cell->media_height;
    return {point.x, point.y, z};
}

i32 attack_waypoint(i16 action, const i16 *attackers, i16 count)
{
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO, 'wayp', parameter_points2d) ||
        reference.count <= 0) {
        debug_trace("no points to attack!");
        return 0;
    }
    attack_location_order_data field = {};
    if (has_flag(action, 'spec')) field.flags |= 0x01;
    if (has_flag(action, 'dore')) field.flags |= 0x04;
    world_point2d chosen;
    // One point is picked for the whole action, so all batches go to the same place. Each point
    // takes 8 bytes, two 32-bit coordinates.
    std::memcpy(&chosen, map_action_get_parameter_data(&reference) + (global_random() % reference.count) * 8,
        sizeof(chosen));
    const world_point3d at = attack_point(chosen);
    field.x = at.x;
    field.y = at.y;
    field.z = at.z;
    debug_trace("attacking (%d, %d)", at.x, at.y);
    const i32 issuer = i32(u16(get_map_action_identifier(action)));
    for (i16 first = 0; first < count; first += MAXIMUM_ORDERED_UNITS) {
        const i16 n = count - first < MAXIMUM_ORDERED_UNITS ? i16(count - first) : MAXIMUM_ORDERED_UNITS;
        issue_attack_location_command(issuer, &field, n, attackers + first);
    }
    return MAP_ACTION_SUCCESS;
}

// Targets inside the polygon ('repo': outside), never those flagged 0x04.
i16 filter_by_polygon(i16 action, const map_action_parameter_reference &reference, i16 *targets, i16 count)
{
    world_point2d points[ATTA_POLYGON_POINTS];
    const i32 point_count = reference.count < ATTA_POLYGON_POINTS ? reference.count : ATTA_POLYGON_POINTS;
    if (point_count > 0)
        std::memcpy(points, map_action_get_parameter_data(&reference), std::size_t(point_count) * sizeof(points[0]));
    const bool closed = has_flag(action, 'clpo'), outside = has_flag(action, 'repo');
    i16 kept = 0;
    // Kept targets are moved down within the same array, which works because kept never passes i.
    // A unit without a body is dropped in either mode, even with 'repo'.
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(targets[i]);
        const object_data *body = get_monster_body(targets[i]);
        if (!body || (monster->flags & MONSTER_FLAG_DIRECT_ATTACK)) continue;
        const bool inside = point_in_convex_polygon(position_of(body), points, point_count, closed) != 0;
        if (inside != outside) targets[kept++] = targets[i];
    }
    debug_trace("%d defenders inside geometry", kept);
    return kept;
}

i32 attack_targets(i16 action, const i16 *attackers, i16 count)
{
    i16 targets[ATTA_TARGETS];
    i16 target_count = read_units(action, 'obje', ATTA_TARGETS, targets);
    map_action_parameter_reference polygon;
    if (map_action_find_parameter(&polygon, action, PARAMETER_EMPTY_TOO, 'poly', parameter_points2d))
        target_count = filter_by_polygon(action, polygon, targets, target_count);
    if (target_count <= 0) {
        debug_trace("attacker count: %d defender count: %d", count, target_count);
        return 0;
    }
    u16 flags = 0;
    if (has_flag(action, 'dore')) flags |= ATTACK_ORDER_ONLY_IDLE;
    // 'near' takes precedence over 'spec' when both are set, while 'dore' combines with either.
    if (has_flag(action, 'near')) {
        flags |= ATTACK_ORDER_ONE_TARGET;
        debug_trace("attack closest: attackers: %d defenders: %d", count, target_count);
    } else if (has_flag(action, 'spec')) {
        flags |= ATTACK_ORDER_FORCE;
        debug_trace("special attack: attackers: %d defenders: %d", count, target_count);
    } else {
        debug_trace("normal attack: attackers: %d defenders: %d", count, target_count);
    }
    for (i16 first = 0; first < count; first += MAXIMUM_ORDERED_UNITS) {
        const i16 n = count - first < MAXIMUM_ORDERED_UNITS ? i16(count - first) : MAXIMUM_ORDERED_UNITS;
        issue_attack_command(action, flags, n, attackers + first, target_count, targets);
    }
    return MAP_ACTION_SUCCESS;
}

} // namespace

// Checks the object index against the array before asking for the object, so an unknown monster
// and one without a body both give null.
const object_data *get_monster_body(i16 monster_index)
{
    const monster_data *monster = get_monster(monster_index);
    if (!monster || monster->object < 0 || monster->object >= object_data_array.maximum) return nullptr;
    return get_object(monster->object);
}

void initialize_attack_ai()
{
    if (globals) return;
    globals = static_cast<attack_ai_globals *>(allocate_pointer(sizeof(attack_ai_globals)));
    preference = static_cast<i32 *>(
        allocate_pointer(std::size_t(ATTACK_AI_PREFERENCE_SIZE) * ATTACK_AI_PREFERENCE_SIZE * sizeof(i32)));
    // The request and update functions test both pointers, so a failed allocation turns them into
    // calls that do nothing.
    if (!globals || !preference) {
        report_error(error_out_of_memory, "attack_ai", __LINE__, "couldn't allocate #%d bytes for attack ai globals",
            i32(sizeof(attack_ai_globals)));
        return;
    }
    empty_requests();
    globals->recompute = true;
}

void initialize_attack_ai_for_new_map()
{
    if (!globals || !preference) return;
    empty_requests();
    globals->recompute = true;
}

void reset_attack_ai_requests()
{
    if (globals && preference) empty_requests();
}

i32 get_attack_ai_used_bytes() { return globals ? globals->used : 0; }

attack_ai_zone attack_ai_zone_from_action(i16 action_index)
{
    attack_ai_zone zone = {ATTACK_ZONE_WHOLE_MAP, {0, 0}, 0};
    map_action_parameter_reference reference;
    i32 radius;
    // Only a 'radi' of exactly two distances limits the zone, and the second is the radius, 4
    // bytes in. The centre stays 0, 0 in either case.
    if (map_action_find_parameter(&reference, action_index, 0, 'radi', parameter_distances) && reference.count == 2) {
        std::memcpy(&radius, map_action_get_parameter_data(&reference) + 4, sizeof(radius));
        zone.flags &= ~ATTACK_ZONE_WHOLE_MAP;
        zone.radius = radius;
    }
    return zone;
}

void add_attack_ai_request(const i16 *unit_indices, i16 count, const attack_ai_zone &zone)
{
    if (!globals || !preference || count <= 0) return;
    // All three limits are tested before anything is written, so a request is taken whole or not
    // at all.
    if (globals->used + ATTACK_AI_REQUEST_BYTES + 2 * i32(count) > ATTACK_AI_BUFFER_SIZE ||
        globals->request_count >= MAXIMUM_REQUESTS || globals->attacker_count + count > MAXIMUM_REQUESTED_ATTACKERS) {
        overwrote_buffer();
        return;
    }
    globals->used += ATTACK_AI_REQUEST_BYTES + 2 * i32(count);
    const i16 r = globals->request_count++;
    attack_request &request = globals->requests[r];
    request.count = count;
    request.zone = zone;
    request.previous = globals->newest;
    request.first = i16(globals->attacker_count);
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(unit_indices[i]);
        globals->attackers[request.first + i] = unit_indices[i];
        globals->identifiers[request.first + i] = monster ? monster->identifier : 0;
    }
    globals->attacker_count += count;
    globals->newest = r;
}

// The group tallies start afresh with each run, but the requests are read and not removed. Running
// this twice without a reset places the same attackers twice and charges the buffer for both.
void update_attack_ai()
{
    if (!globals || !preference) return;
    if (globals->recompute) {
        rebuild_preferences();
        globals->recompute = false;
    }
    for (group_attack &group : globals->groups) group = {0, 0, NONE_INDEX, NONE_INDEX};
    if (globals->newest == NONE_INDEX) return;
    weigh_groups();
    for (i16 r = globals->newest; r != NONE_INDEX; r = globals->requests[r].previous) {
        const attack_request &request = globals->requests[r];
        list_groups_in_zone(request.zone);
        for (i16 i = 0; i < request.count; i++)
            assign_attacker(globals->attackers[request.first + i], globals->identifiers[request.first + i]);
    }
    // Orders wait until every attacker is placed, as an order can change units and so the weighing
    // of those still to come.
    for (i16 g = get_first_spatial_group(); g != NONE_INDEX; g = get_spatial_group(g)->next) {
        const i16 head = globals->groups[g].head;
        if (head == NONE_INDEX) continue;
        const i16 defender_count = gather_defenders(g);
        if (defender_count == 0) continue;
        choose_targets(head, defender_count);
        order_attacks(g, head, defender_count);
    }
}

void attack_ai_demo_step(i16 team)
{
    if (!globals) return;
    i16 count = 0;
    for (i16 i = 0; i < monster_data_array.high_index && count < MAXIMUM_MONSTERS; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster || (monster->flags & DEMO_SKIPPED_FLAG)) continue;
        if (team != -1 && monster->team != team) continue;
        globals->demo_units[count++] = i;
    }
    add_attack_ai_request(globals->demo_units, count, attack_ai_zone{ATTACK_ZONE_WHOLE_MAP, {0, 0}, 0});
}

i32 get_attack_ai_demo_script_count() { return get_team_count() > 0 ? get_team_count() : 0; }

void get_attack_ai_debug_text(char *text, i32 size)
{
    if (!text || size <= 0) return;
    text[0] = 0;
    if (!globals) return;
    i32 length = 0;
    for (i16 r = globals->newest; r != NONE_INDEX && length < size - 1; r = globals->requests[r].previous) {
        const attack_request &request = globals->requests[r];
        const i32 written = std::snprintf(text + length, std::size_t(size - length), "#%d units @(%3.2f,%3.2f) r==%3.2f\r",
            request.count, request.zone.centre.x / 512.0, request.zone.centre.y / 512.0, request.zone.radius / 512.0);
        if (written < 0) break;
        // snprintf gives the length the text would have had, so a cut line pushes length to size
        // or beyond, which ends the loop.
        length += written;
    }
    if (length >= size) text[size - 1] = 0;
}

i32 attack_map_action(i16 action)
{
    i16 attackers[ATTA_SUBJECTS];
    i16 count = read_units(action, 'subj', ATTA_SUBJECTS, attackers);
    // Both filters run before the count is checked, so an action whose units are all dead or under
    // their player's orders returns finished without giving an order.
    count = filter_out_dead_monsters(attackers, count);
    count = filter_out_player_ordered_monsters(attackers, count);
    if (count <= 0) return MAP_ACTION_FINISHED;
    if (has_flag(action, '_all')) {
        debug_trace("attacking all nearby units");
        add_attack_ai_request(attackers, count, attack_ai_zone{ATTACK_ZONE_WHOLE_MAP, {0, 0}, 0});
        return MAP_ACTION_SUCCESS;
    }
    map_action_parameter_reference waypoints;
    // The presence of 'wayp' decides, even when it holds no points: waypoints win over 'obje'
    // targets, and an empty list fails instead of falling back to them.
    if (map_action_find_parameter(&waypoints, action, PARAMETER_EMPTY_TOO, 'wayp', parameter_points2d))
        return attack_waypoint(action, attackers, count);
    return attack_targets(action, attackers, count);
}
