/*
 * Steers platoons through linked map actions: a platoon picks one state action, and each run of
 * that state gathers the living units, weighs the enemy groups around them and then follows
 * waypoints, attacks or stands off. Everything remembered between runs sits in '#' parameters on
 * the platoon, state and squad actions. A new state must be marked new and its squads set up
 * before it is triggered, which set_platoon_state and platoon_procedure do in that order. Movement
 * orders carry the squad's identifier, so finished orders mark the squad succeeded, and the path
 * advances only once the platoon's squads have succeeded.
 */
#include "map_actions/platoons.h"

#include <cstring>

#include "core/alliances.h"
#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/attack_ai.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/map_actions_internal.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"

// Lists a procedure walks itself are read up to the action array's capacity.
static constexpr i32 MAXIMUM_LISTED = MAXIMUM_MAP_ACTIONS;
// Ceiling for strength ratios, which are fixed point with 65536 meaning equal strength. Ratios are
// worked out in 64 bits and capped here before they are narrowed to i32.
static constexpr i64 LARGEST_RATIO = 0x7FFFFFFF;

// ---------------------------------------------------------------- helpers

static i32 clamp_ratio(i64 value) { return value > LARGEST_RATIO ? i32(LARGEST_RATIO) : i32(value); }

// The sine and cosine are scaled so that 16384 stands for 1, hence the shift by 14: a cosine of
// 8192 and a length of 1000 move x by 500. The product is taken in 64 bits so that long distances
// don't overflow.
static world_point2d along(world_point2d from, angle direction, i64 length)
{
    return {i32(from.x + ((i64(cosine(direction)) * length) >> 14)),
        i32(from.y + ((i64(sine(direction)) * length) >> 14))};
}

static i32 get_integer(i16 action, tag code, i32 fallback)
{
    i32 value = fallback;
    return map_action_get_i32(action, code, parameter_integers, &value, 0) ? value : fallback;
}

static void set_integer(i16 action, tag code, i32 value)
{
    map_action_set_parameter(action, code, parameter_integers, 1, &value);
}

// The action named by the first element of a list parameter, -1 when none.
static i16 listed_action(i16 action, tag code)
{
    i16 identifier = 0;
    if (!map_action_get_i16(action, code, parameter_actions, &identifier, 0)) return -1;
    return find_map_action_by_identifier(u16(identifier));
}

// Tells an absent list from an empty one: an empty parameter counts as present. Callers rely on
// this because '#squ' is deliberately left empty before the squads add themselves.
static bool has_list(i16 action, tag code)
{
    map_action_parameter_reference reference;
    return map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO, code, parameter_actions) != 0;
}

static i32 read_list(i16 action, tag code, u16 *identifiers)
{
    return map_action_get_parameters(action, code, parameter_actions, identifiers, MAXIMUM_LISTED);
}

// An issuer that names the action, so that units completing the order mark it succeeded.
static i32 action_issuer(i16 action) { return i32(u16(get_map_action_identifier(action))); }

// The living units of a 'subj' list, at most maximum of them.
static i16 living_units(i16 action, i32 maximum, i16 *units)
{
    u16 identifiers[MAXIMUM_PLATOON_UNITS];
    // The identifiers are read into a fixed buffer, so the maximum is cut to its size. The limit
    // applies before the dead are filtered out, so dead units at the front of the list use up
    // places. The caller's array needs room for maximum entries.
    if (maximum > MAXIMUM_PLATOON_UNITS) maximum = MAXIMUM_PLATOON_UNITS;
    if (maximum <= 0) return 0;
    const i32 count = map_action_get_parameters(action, 'subj', parameter_units, identifiers, maximum);
    if (count <= 0) return 0;
    const i16 n = monster_identifiers_to_indices(identifiers, units, i16(count));
    return filter_out_dead_monsters(units, n);
}

// The first unit speaks for the whole group. An empty list, or a first unit that can't be found,
// gives NONE.
static i16 team_of(const i16 *units, i32 count)
{
    const monster_data *first = count > 0 ? get_monster(units[0]) : nullptr;
    return first ? first->team : i16(NONE);
}

static bool enemy_group(const spatial_group &group, i16 team)
{
    return group.team != team && !teams_allied(team, group.team);
}

// ---------------------------------------------------------------- squads

i32 sum_unit_threat(const i16 *units, i32 count)
{
    i32 sum = 0;
    for (i32 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(units[i]);
        const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
        if (definition) sum += definition->power;
    }
    return sum;
}

// Marks a squad with no living units as succeeded, since it can't finish an order and would
// otherwise hold up its platoon. The action is looked up first because callers pass on lookup
// results that may be -1.
void check_squad_alive(i16 squad)
{
    i16 units[MAXIMUM_SQUAD_UNITS];
    if (get_map_action(squad) && living_units(squad, MAXIMUM_SQUAD_UNITS, units) == 0) map_action_succeed(squad);
}

// Adds the squad to its platoon's '#squ' list. It needs '#owp' on the squad and an existing,
// possibly empty, '#squ' on the platoon, both prepared by initialize_platoon_squads. It returns 0
// because success comes later, from a completed order or from having no one left to move.
i32 squad_procedure(i16 action)
{
    const i16 owner = listed_action(action, '#owp');
    if (owner < 0) {
        debug_trace("no owner");
        return 0;
    }
    map_action_parameter_reference squads;
    if (!map_action_find_parameter(&squads, owner, PARAMETER_EMPTY_TOO, '#squ', parameter_actions)) {
        debug_trace("owner platoon has no squads parameter");
        return 0;
    }
    const u16 identifier = u16(get_map_action_identifier(action));
    map_action_append_elements(&squads, 1, &identifier);
    return 0;
}

// Carries the squad's place in the platoon layout over to the target. A squad that can't be
// ordered is marked succeeded rather than left pending, because follow_platoon_waypoints waits for
// the squads to succeed.
void move_squad(i16 squad, world_point2d reference, world_point2d target, angle platoon_facing, angle direction)
{
    if (get_map_action_type(squad) != 'squa') {
        debug_trace("isn't a squad action!");
        map_action_succeed(squad);
        return;
    }
    i16 units[MAXIMUM_SQUAD_UNITS];
    const i16 count = living_units(squad, MAXIMUM_SQUAD_UNITS, units);
    if (count == 0) {
        map_action_succeed(squad);
        return;
    }
    world_point2d place;
    i32 formation = 0;
    if (!map_action_get_point2d(squad, 'cent', &place, 0)) {
        debug_trace("missing facing or centerpoint");
        map_action_succeed(squad);
        return;
    }
    if (!map_action_get_i32(squad, 'form', parameter_integers, &formation, 0)) {
        debug_trace("no formation index");
        map_action_succeed(squad);
        return;
    }
    // A missing 'faci' leaves 0, and the direction of march is added to it below, so such a squad
    // faces the way the platoon is heading.
    i16 facing = 0;
    map_action_get_i16(squad, 'faci', parameter_facings, &facing, 0);

    // The squad's centre is first turned about the platoon's centre, then shifted by target minus
    // reference. If the turned place is (1200, 1000), the reference (1000, 1000) and the target
    // (5000, 3000), the squad goes to (5200, 3000) and keeps its offset of 200.
    rotate_point2d(&place, reference, angle(platoon_facing - direction));
    const world_point2d destination = {i32(i64(place.x) - reference.x + target.x),
        i32(i64(place.y) - reference.y + target.y)};
    movement_order_data field = {};
    field.flags = MOVEMENT_IN_FORMATION | MOVEMENT_GIVEN_FACING;
    field.formation = u16(formation);
    field.facing = u16(facing + direction);
    issue_movement_command(action_issuer(squad), &field, count, units, 1, &destination);
}

// ---------------------------------------------------------------- the platoon

void move_platoon_squads(i16 platoon, world_point2d point, angle direction)
{
    world_point2d reference;
    i16 facing = 0;
    if (!map_action_get_point2d(platoon, 'cent', &reference, 0) ||
        !map_action_get_i16(platoon, 'faci', parameter_facings, &facing, 0)) {
        debug_trace("no centerpoint or facing");
        return;
    }
    if (!has_list(platoon, '#squ')) {
        debug_trace("no squads");
        return;
    }
    u16 squads[MAXIMUM_LISTED];
    const i32 count = read_list(platoon, '#squ', squads);
    // The squads share one reference, target and direction, which is what keeps their spacing to
    // each other. Identifiers that no longer name an action are skipped.
    for (i32 i = 0; i < count; i++) {
        const i16 squad = find_map_action_by_identifier(squads[i]);
        if (squad >= 0) move_squad(squad, reference, point, angle(facing), direction);
    }
}

void initialize_platoon_squads(i16 platoon)
{
    const u16 identifier = u16(get_map_action_identifier(platoon));
    // Empties the list but keeps the parameter, so that squads triggered below can append
    // themselves through squad_procedure without leaving duplicates from an earlier round.
    map_action_set_parameter(platoon, '#squ', parameter_actions, 0, nullptr);
    if (!has_list(platoon, 'init')) {
        debug_trace("no squad initializers!");
        return;
    }
    u16 initializers[MAXIMUM_LISTED];
    const i32 count = read_list(platoon, 'init', initializers);
    for (i32 i = 0; i < count; i++) {
        const i16 squad = find_map_action_by_identifier(initializers[i]);
        if (squad < 0) continue;
        // The owner has to be set before the trigger, because squad_procedure looks it up to find
        // the list it joins.
        map_action_set_parameter(squad, '#owp', parameter_actions, 1, &identifier);
        trigger_map_action(squad);
    }
}

// A negative or vanished state clears '#cst', which makes platoon_procedure report the platoon as
// finished. Otherwise the state becomes current and the squads are set up afresh.
void set_platoon_state(i16 platoon, i16 state)
{
    if (get_map_action_type(platoon) != 'plat') {
        debug_trace("isn't a platoon action!");
        return;
    }
    if (state < 0 || !get_map_action(state)) {
        debug_trace("no state (deactivating)");
        map_action_set_parameter(platoon, '#cst', parameter_actions, 0, nullptr);
        return;
    }
    debug_trace("platoon state set to: %s", get_map_action_name(state));
    // Marking the state new keeps its first run out of the branch that waits for squads and
    // advances the path, since no leg has been ordered yet.
    set_integer(state, '#sub', platoon_substate_new);
    const u16 identifier = u16(get_map_action_identifier(state));
    map_action_set_parameter(platoon, '#cst', parameter_actions, 1, &identifier);
    initialize_platoon_squads(platoon);
}

i32 platoon_procedure(i16 action)
{
    u16 states[MAXIMUM_LISTED];
    const i32 count = read_list(action, 'stat', states);
    if (count > 0) {
        // One of the listed states is taken at random: with 3 states a draw of 10 gives index 1.
        // The 'stat' parameters are then deleted, so the choice happens once and later runs go
        // straight to '#cst'.
        const u16 chosen = states[global_random() % u32(count)];
        map_action_parameter_reference reference;
        while (map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO | PARAMETER_NO_LINKS, 'stat',
            parameter_actions))
            map_action_delete_parameter(&reference);
        const u16 identifier = u16(get_map_action_identifier(action));
        set_platoon_state(action, find_map_action_by_identifier(chosen));
        // Setting the state triggers squad actions, so the platoon action is checked by identifier
        // before its parameters are read again.
        if (!map_action_still_there(action, identifier)) return 0;
    }
    const i16 state = listed_action(action, '#cst');
    if (state < 0) return MAP_ACTION_FINISHED;
    const u16 identifier = u16(get_map_action_identifier(action));
    // The state finds its platoon through '#own', so this must be written before the trigger.
    map_action_set_parameter(state, '#own', parameter_actions, 1, &identifier);
    trigger_map_action(state);
    return 0;
}

// ---------------------------------------------------------------- waypoints

struct platoon_path {
    world_point2d points[MAXIMUM_PLATOON_WAYPOINTS];
    i32 count;
    bool looping;
    bool stepping;
};

static void read_path(i16 state, platoon_path *path)
{
    path->count = map_action_get_parameters(state, 'wayp', parameter_points2d, path->points, MAXIMUM_PLATOON_WAYPOINTS);
    path->looping = map_action_has_flag(state, 'loop', parameter_units);
    // Stepping divides the stretch between two waypoints, so with a single waypoint the flag is
    // ignored and the path is walked by waypoint.
    path->stepping = map_action_has_flag(state, 'prtn', parameter_units) && path->count > 1;
}

// Segments run from 1 to the last waypoint, and on to a last one back to waypoint 0 in a loop.
static i32 segment_count(const platoon_path &path) { return path.looping ? path.count : path.count - 1; }

// Segments count from 1 and the remainder closes a loop: with 4 waypoints segment 4 runs from
// point 3 back to point 0. The path must have at least one waypoint, or the remainder divides by
// zero.
static void segment_ends(const platoon_path &path, i32 segment, world_point2d *from, world_point2d *to)
{
    *from = path.points[(segment - 1) % path.count];
    *to = path.points[segment % path.count];
}

static i32 spacing(i16 state)
{
    i32 value = 0;
    // A zero or negative step would divide by zero or walk backwards.
    if (!map_action_get_i32(state, 'spac', parameter_distances, &value, 0) || value <= 0)
        return DEFAULT_SEGMENT_SPACING;
    return value;
}

static i32 segment_steps(const platoon_path &path, i32 segment, i32 step_length)
{
    if (segment < 1 || segment > segment_count(path)) return 1;
    world_point2d from, to;
    segment_ends(path, segment, &from, &to);
    // Rounds down, so steps are stretched rather than shortened: a segment of 1000 with a spacing
    // of 300 gets 3 steps. The result is at least 1 because segment_step_point divides by it.
    const i64 steps = exact_distance(from, to) / step_length;
    return steps < 1 ? 1 : steps > 0x7FFFFFFF ? 0x7FFFFFFF : i32(steps);
}

i32 count_segment_steps(i16 state, i32 segment)
{
    platoon_path path;
    read_path(state, &path);
    return segment_steps(path, segment, spacing(state));
}

static world_point2d segment_step_point(const platoon_path &path, i32 segment, i32 step, i32 steps)
{
    world_point2d from, to;
    segment_ends(path, segment, &from, &to);
    // The fraction walked is kept in 256ths. Step 1 of 3 gives t = 85, which on a stretch of 1200
    // lands at 398. A step equal to steps gives 256, exactly the far end.
    const i64 t = i64(step) * 256 / steps;
    return {i32(from.x + ((i64(to.x) - from.x) * t >> 8)), i32(from.y + ((i64(to.y) - from.y) * t >> 8))};
}

static world_point2d next_segment_step_point(const platoon_path &path, i32 segment, i32 step, i32 steps)
{
    return segment_step_point(path, segment, step + 1, steps);
}

// Before step 0 comes the last step of the previous segment, and before segment 1 the last
// segment. It uses previous_steps - 1 because the end of that segment is the very point step 0
// stands on, which would give no direction.
static world_point2d previous_segment_step_point(const platoon_path &path, i32 segment, i32 step, i32 steps,
    i32 step_length)
{
    if (step > 0) return segment_step_point(path, segment, step - 1, steps);
    const i32 previous = segment > 1 ? segment - 1 : segment_count(path);
    const i32 previous_steps = segment_steps(path, previous, step_length);
    return segment_step_point(path, previous, previous_steps - 1, previous_steps);
}

// Squared distances are enough for comparing. On a tie the earlier waypoint wins, and an empty
// list gives 0, so callers must check the count before using the index.
i32 nearest_waypoint(const world_point2d *waypoints, i32 count, world_point2d point)
{
    i32 best = 0;
    u64 best_distance = 0;
    for (i32 i = 0; i < count; i++) {
        const u64 d = exact_distance_squared(waypoints[i], point);
        if (i == 0 || d < best_distance) best = i, best_distance = d;
    }
    return best;
}

// Progress along the path between runs. Zero steps means the count for the current segment still
// has to be worked out.
struct waypoint_indices {
    i32 waypoint;  // '#wpi': a waypoint, or with stepping a segment
    i32 step;      // '#iwi'
    i32 steps;     // '#iwc'
};

// The stored indices; one outside its range takes its default.
static waypoint_indices read_waypoint_indices(i16 state, const platoon_path &path)
{
    waypoint_indices indices;
    // Valid positions depend on the mode: 4 waypoints without a loop give 0 to 3 when walking by
    // waypoint, but segments 1 to 3 when stepping.
    const i32 first = path.stepping ? 1 : 0;
    const i32 last = path.stepping ? segment_count(path) : path.count - 1;
    indices.waypoint = get_integer(state, '#wpi', first);
    if (indices.waypoint < first || indices.waypoint > last) indices.waypoint = first;
    // The step and its count are passed on as stored; follow_platoon_waypoints checks them against
    // each other before use.
    indices.step = get_integer(state, '#iwi', 0);
    indices.steps = get_integer(state, '#iwc', 0);
    return indices;
}

static void write_waypoint_indices(i16 state, const platoon_path &path, const waypoint_indices &indices)
{
    set_integer(state, '#wpi', indices.waypoint);
    if (path.stepping) {
        set_integer(state, '#iwi', indices.step);
        set_integer(state, '#iwc', indices.steps);
    }
}

// Puts the platoon's present centre in front of the waypoints, so that a platoon walking by
// waypoint first gathers where it stands: nearest_waypoint then finds index 0 at distance 0.
// Deleting 'cong' makes this happen once, and it is deleted even when the list is too full to
// grow.
static void congregate_platoon(i16 state, world_point2d centre)
{
    world_point2d points[MAXIMUM_PLATOON_WAYPOINTS + 1];
    points[0] = centre;
    const i32 count =
        map_action_get_parameters(state, 'wayp', parameter_points2d, points + 1, MAXIMUM_PLATOON_WAYPOINTS);
    if (count + 1 < MAXIMUM_PLATOON_WAYPOINTS)
        map_action_set_parameter(state, 'wayp', parameter_points2d, count + 1, points);
    map_action_parameter_reference reference;
    while (map_action_find_parameter(&reference, state, PARAMETER_EMPTY_TOO | PARAMETER_NO_LINKS, 'cong', -1))
        map_action_delete_parameter(&reference);
}

static void follow_platoon_waypoints(i16 owner, i16 state, i32 previous, world_point2d centre)
{
    // Must come before read_path, so the added waypoint is part of the path used in this run.
    if (map_action_has_flag(state, 'cong', parameter_units)) congregate_platoon(state, centre);
    platoon_path path;
    read_path(state, &path);
    if (path.count <= 0) {
        debug_trace("no waypoints");
        return;
    }
    const i32 step_length = spacing(state);
    waypoint_indices at = read_waypoint_indices(state, path);

    // The platoon was already following, so the last leg has to be finished before the next is
    // ordered. From other substates the platoon rejoins the path instead of advancing along it.
    if (previous == platoon_substate_follow) {
        if (!has_list(owner, '#squ')) {
            debug_trace("platoon had no squads parameter");
            return;
        }
        u16 squads[MAXIMUM_LISTED];
        const i32 count = read_list(owner, '#squ', squads);
        // Done before the success test, so that squads wiped out on the way don't keep the platoon
        // waiting.
        for (i32 i = 0; i < count; i++) check_squad_alive(find_map_action_by_identifier(squads[i]));
        if (!map_action_list_succeeded(squads, count, true)) return;
        // The success just tested belongs to the finished leg, so the squads are set up and
        // triggered again for the next one.
        initialize_platoon_squads(owner);
        if (path.stepping) {
            // A count or step a map or a script left out of range starts the segment afresh.
            if (at.steps < 1 || at.step < 0 || at.step >= at.steps) {
                at.step = 0;
                at.steps = 0;
            } else if (++at.step >= at.steps) {
                at.waypoint++;
                at.step = 0;
                at.steps = 0;
            }
        } else {
            at.waypoint++;
        }
    } else if (path.stepping) {
        // When rejoining, a stepping platoon goes back to the start of its stored segment, while
        // one walking by waypoint heads for whichever is nearest.
        at.step = 0;
        at.steps = 0;
    } else {
        at.waypoint = nearest_waypoint(path.points, path.count, centre);
    }

    bool ended = false;
    // Past the end a loop starts over, at index 0 or at segment 1. Without a loop the state
    // succeeds and is detached from the platoon, and the return leaves the stored indices
    // untouched.
    if (!path.stepping && at.waypoint >= path.count) {
        if (path.looping) at.waypoint = 0;
        else ended = true;
    } else if (path.stepping && at.waypoint > segment_count(path)) {
        if (path.looping) at.waypoint = 1;
        else ended = true;
    }
    if (ended) {
        map_action_succeed(state);
        set_platoon_state(owner, -1);
        return;
    }

    world_point2d point;
    angle direction;
    if (path.stepping) {
        // Covers a segment just entered, where steps was reset to 0, as well as stored values that
        // don't fit.
        if (at.steps < 1 || at.step < 0 || at.step >= at.steps) {
            at.step = 0;
            at.steps = segment_steps(path, at.waypoint, step_length);
        }
        point = segment_step_point(path, at.waypoint, at.step, at.steps);
        // The first step of segment 1 looks ahead to the next step for its direction, as a path
        // without a loop has nothing before it. Later steps look back at the one before.
        if (at.waypoint == 1 && at.step == 0) {
            const world_point2d next = next_segment_step_point(path, at.waypoint, at.step, at.steps);
            direction = direction_of(i64(next.x) - point.x, i64(next.y) - point.y);
        } else {
            const world_point2d before =
                previous_segment_step_point(path, at.waypoint, at.step, at.steps, step_length);
            direction = direction_of(i64(point.x) - before.x, i64(point.y) - before.y);
        }
    } else {
        point = path.points[at.waypoint];
        // Heading for waypoint 0 uses the direction from 0 to 1; others use the leg that leads to
        // them. A single waypoint compares with itself and passes a zero vector to direction_of.
        const world_point2d from = path.points[at.waypoint > 0 ? at.waypoint - 1 : 0];
        const world_point2d to = path.points[at.waypoint > 0 ? at.waypoint : (path.count > 1 ? 1 : 0)];
        direction = direction_of(i64(to.x) - from.x, i64(to.y) - from.y);
    }

    i32 scatter = 0;
    // The radius is read at the index of the current waypoint, so each can have its own. A radius
    // of 500 moves the point by 0 to 499 in a random direction. The marching direction was settled
    // above and doesn't change.
    if (map_action_get_i32(state, 'wayr', parameter_distances, &scatter, at.waypoint) && scatter > 0) {
        const i32 length = i32(global_random() % u32(scatter));
        point = along(point, angle(global_random()), length);
    }
    move_platoon_squads(owner, point, direction);
    write_waypoint_indices(state, path, at);
}

// ---------------------------------------------------------------- substates

struct platoon_units {
    i16 units[MAXIMUM_PLATOON_UNITS];
    i16 count;
    i16 team;
    world_point2d centre;
};

// The enemy group a scouting platoon reacts to. The centre and reach mean something only when
// group isn't NONE.
struct scout_target {
    i16 group;  // -1 none
    world_point2d centre;
    i32 reach;  // radius + margin
};

// Accepts only a parameter with exactly two distances, the inner radius first and the outer
// second.
static bool read_radii(i16 state, i32 *inner, i32 *outer)
{
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, state, 0, 'radi', parameter_distances) || reference.count != 2)
        return false;
    return map_action_get_i32(state, 'radi', parameter_distances, inner, 0) &&
           map_action_get_i32(state, 'radi', parameter_distances, outer, 1);
}

// Chooses between following and attacking by the distance to the nearest enemy group. Inside the
// inner radius it attacks, from the outer radius on it follows, and in between it attacks by
// chance.
static i32 decide_platoon_move_substate(const platoon_units &ours, i16 state, i32 s)
{
    if (ours.count == 0) return platoon_substate_follow;
    i32 r0, r1;
    if (!read_radii(state, &r0, &r1)) {
        debug_trace("no guard radius");
        return platoon_substate_follow;
    }
    bool found = false;
    i64 nearest = 0;
    for_each_spatial_group([&](i16, const spatial_group &group) {
        if (!enemy_group(group, ours.team)) return;
        // Measured to the edge of the group rather than its centre, so it is negative when the
        // platoon stands inside.
        const i64 d = exact_distance(ours.centre, group.centre) - group.radius;
        if (!found || d < nearest) nearest = d, found = true;
    });
    if (!found || nearest >= r1) return platoon_substate_follow;
    const i64 e = nearest - r0;
    if (e < 0) return platoon_substate_attack;
    if (e >= 8192) return platoon_substate_follow;
    // A platoon already attacking, or just marked by an attacking ally, keeps at it in the middle
    // band without a draw, so it doesn't waver between runs.
    if (s == platoon_substate_attack) return platoon_substate_attack;
    // Reached only with r0 <= d < r1, so the span is positive.
    const i64 chance = 16384 - e * 16384 / (i64(r1) - r0);
    return global_random() < chance ? platoon_substate_attack : platoon_substate_follow;
}

// Picks the enemy group whose reach the platoon is deepest inside or closest to, then compares
// strengths to choose between attacking, standing off and regrouping. With no such group within
// the outer radius it follows the path.
static i32 decide_platoon_scout_substate(const platoon_units &ours, i16 state, i32 s, scout_target *target)
{
    target->group = NONE;
    if (ours.count == 0) return platoon_substate_follow;
    i32 r0, outer;
    if (!read_radii(state, &r0, &outer)) {
        debug_trace("no scout radius");
        return platoon_substate_follow;
    }
    const bool charging = s == platoon_substate_attack && map_action_has_flag(state, 'chrg', parameter_units);
    i16 kept = NONE;
    bool aggressive = false;
    i64 kept_e = 0, kept_d = 0;
    for_each_spatial_group([&](i16 g, const spatial_group &group) {
        if (!enemy_group(group, ours.team)) return;
        const i64 d = exact_distance(ours.centre, group.centre) - group.radius;
        // Distance to the edge of the group's reach, negative when the platoon is within it.
        // Groups that don't reach the platoon are passed over, unless the platoon is charging or
        // the group's definition has flag 0x80.
        const i64 e = d - group.reach;
        const monster_definition *definition = get_monster_definition(group.definition);
        const bool always = definition && (definition->flags & 0x80);
        if (!always && !charging && e >= 0) return;
        if (kept == NONE || e < kept_e) {
            kept = g, kept_e = e, kept_d = d;
            aggressive = always || charging;
        }
    });
    if (kept == NONE || kept_d >= outer) return platoon_substate_follow;
    const spatial_group *group = get_spatial_group(kept);

    i64 theirs = group->strength;
    const angle toward_us = direction_of(i64(ours.centre.x) - group->centre.x, i64(ours.centre.y) - group->centre.y);
    // A group facing more than a quarter turn away from the platoon counts at half strength.
    if (absolute_angle_difference(group->facing, toward_us) > 16384) theirs /= 2;
    // Ours over theirs: a threat of 300 against 200 gives 98304, or 1.5. A strength of zero takes
    // the ceiling instead of dividing.
    const i32 ratio = theirs == 0 ? i32(LARGEST_RATIO) : clamp_ratio(i64(sum_unit_threat(ours.units, ours.count)) * 65536 / theirs);

    target->group = kept;
    target->centre = group->centre;
    target->reach = i32(group->radius) + group->reach;
    i32 next = aggressive ? platoon_substate_regroup : platoon_substate_stand_off;

    // With a radius of 1000 and a reach of 2000 this holds below a distance of 3000.
    const bool close = exact_distance(ours.centre, group->centre) < 2 * i64(group->radius) + group->reach / 2;
    if (close || charging || find_spatial_group_in_direction(ours.centre, kept, ours.team) == NONE) {
        // At a ratio of 98304 a draw below 49152 starts an attack, while at three quarters or less
        // no draw can. An attack under way skips the draw, but unless aggressive it still ends
        // once the ratio falls to 49152.
        if (s == platoon_substate_attack || i64(global_random()) < i64(ratio) - 49152) {
            if (aggressive || ratio > 49152) next = platoon_substate_attack;
        }
    }
    return next;
}

// Finds a point at the given length from the target on the platoon's side, swung towards the
// preferred heading by at most 4096, a sixteenth of a turn. With a direct heading of 0 and 16384
// preferred, the heading becomes 4096. The facing returned points from the new place at the
// target.
world_point2d stand_off_point(world_point2d target, i32 length, angle preferred, world_point2d centre, angle *facing)
{
    const angle a = direction_of(i64(target.x) - centre.x, i64(target.y) - centre.y);
    // The turn is taken the short way round: a difference read without
    // wrapping would push the facing past a preferred direction lying across angle 0.
    const i32 d = i32(i16(u16(a - preferred)));
    i32 e = -d;
    if (e < -4096) e = -4096;
    if (e > 4096) e = 4096;
    const angle turned = angle(i32(a) + e);
    if (facing) *facing = turned;
    return {i32(target.x - ((i64(cosine(turned)) * length) >> 14)),
        i32(target.y - ((i64(sine(turned)) * length) >> 14))};
}

static void platoon_stand_off(i16 owner, i16 state, const platoon_units &ours, const scout_target &target, i32 s)
{
    if (target.group == NONE) return;
    angle preferred = 0;
    if (s == platoon_substate_stand_off) {
        platoon_path path;
        read_path(state, &path);
        i32 index = 0;
        if (path.count <= 0) {
            debug_trace("couldn't get waypoints for scouting");
        } else if (!map_action_get_i32(state, '#wpi', parameter_integers, &index, 0) || index < 0 ||
                   index >= path.count) {
            debug_trace("couldn't get waypoint index for scouting");
        } else {
            // Standing off prefers the heading that leads from the current waypoint to the
            // platoon. If the index can't be used, the preference stays 0.
            preferred = direction_of(i64(ours.centre.x) - path.points[index].x, i64(ours.centre.y) - path.points[index].y);
        }
    } else {
        i64 x = 0, y = 0;
        for_each_spatial_group([&](i16, const spatial_group &group) {
            if (!teams_allied(ours.team, group.team)) return;
            const u64 d2 = exact_distance_squared(ours.centre, group.centre);
            // Counts allied groups nearer than 12800, the root of this limit, and skips one at the
            // very centre, which has no direction.
            if (d2 == 0 || d2 >= 163840000) return;
            const i64 d = i64(isqrt64(d2));
            if (d == 0) return;
            // Each ally adds a vector of the same length, so near and far ones pull alike: an
            // offset of (3000, 4000) at distance 5000 adds 39321 and 52428.
            x += (i64(group.centre.x) - ours.centre.x) * 65536 / d;
            y += (i64(group.centre.y) - ours.centre.y) * 65536 / d;
        });
        preferred = direction_of(x, y);
    }
    angle facing = 0;
    const world_point2d point = stand_off_point(target.centre, target.reach, preferred, ours.centre, &facing);
    world_point2d last;
    // A new place within 256 of the last one ordered isn't worth an order, so small shifts of the
    // target don't restart the units' movement on each run.
    if (map_action_get_point2d(state, '#lde', &last, 0) && exact_distance(point, last) <= 256) return;
    move_platoon_squads(owner, point, facing);
    map_action_set_parameter(state, '#lde', parameter_points2d, 1, &point);
}

static void platoon_attack(i16 owner, i16 state, const platoon_units &ours, i32 previous)
{
    // The 'aoes' actions are activated only on entering the attack, not on each run while it
    // lasts.
    if (previous != platoon_substate_attack) for_each_map_action_in_parameter(activate_map_action, state, 'aoes');
    u16 allies[MAXIMUM_LISTED];
    const i32 count = read_list(owner, 'alli', allies);
    // Leaves an empty '#att' on allied platoons as a signal. Their next state run takes it as if
    // they had been attacking, though their own radii can still make them follow.
    for (i32 i = 0; i < count; i++) {
        const i16 ally = find_map_action_by_identifier(allies[i]);
        if (ally >= 0 && get_map_action_type(ally) == 'plat')
            map_action_set_parameter(ally, '#att', parameter_flag, 0, nullptr);
    }
    attack_ai_zone zone = attack_ai_zone_from_action(state);
    // The zone comes from the state action but is centred on the platoon, so it moves along with
    // the units.
    zone.centre = ours.centre;
    add_attack_ai_request(ours.units, ours.count, zone);
}

// The living units of every squad of the platoon, at most 400 in all.
static void gather_platoon_units(i16 owner, platoon_units *ours)
{
    u16 squads[MAXIMUM_LISTED];
    const i32 count = read_list(owner, '#squ', squads);
    ours->count = 0;
    for (i32 i = 0; i < count && ours->count < MAXIMUM_PLATOON_UNITS; i++) {
        const i16 squad = find_map_action_by_identifier(squads[i]);
        if (squad < 0) continue;
        // Caps the squad by the places left as well as by its own limit, since living_units writes
        // straight into the shared array.
        i32 room = MAXIMUM_PLATOON_UNITS - ours->count;
        if (room > MAXIMUM_SQUAD_UNITS) room = MAXIMUM_SQUAD_UNITS;
        ours->count = i16(ours->count + living_units(squad, room, ours->units + ours->count));
    }
    ours->team = team_of(ours->units, ours->count);
    i32 x = 0, y = 0;
    get_monster_group_center(ours->count, ours->units, &x, &y);
    ours->centre = {x, y};
}

// One run of a state: gather the units, decide the substate, act on it, then store it. The
// handlers that need the old substate get the stored one, which lets them tell entering from
// continuing.
i32 platoon_state_procedure(i16 action)
{
    const i16 owner = listed_action(action, '#own');
    if (owner < 0) {
        debug_trace("no owner platoon");
        return 0;
    }
    if (!has_list(owner, '#squ')) {
        debug_trace("no squads");
        return 0;
    }
    platoon_units ours;
    gather_platoon_units(owner, &ours);

    const u16 identifier = u16(get_map_action_identifier(action));
    const i32 stored = get_integer(action, '#sub', platoon_substate_new);
    i32 s = stored;
    map_action_parameter_reference attacked;
    if (map_action_find_parameter(&attacked, owner, PARAMETER_EMPTY_TOO | PARAMETER_NO_LINKS, '#att', -1)) {
        // The signal from an ally replaces the stored substate as input to the decision, and is
        // deleted so that it counts once.
        s = platoon_substate_attack;
        map_action_delete_parameter(&attacked);
    }
    scout_target target = {NONE, {0, 0}, 0};
    if (get_map_action_type(action) == 'plsc') s = decide_platoon_scout_substate(ours, action, s, &target);
    else s = decide_platoon_move_substate(ours, action, s);

    switch (s) {
    case platoon_substate_follow: follow_platoon_waypoints(owner, action, stored, ours.centre); break;
    case platoon_substate_attack: platoon_attack(owner, action, ours, stored); break;
    default: platoon_stand_off(owner, action, ours, target, s); break;
    }
    // Acting may have ended the state, so it is checked by identifier before the new substate is
    // written.
    if (s != stored && map_action_still_there(action, identifier)) set_integer(action, '#sub', s);
    return 0;
}
