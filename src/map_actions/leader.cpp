/*
 * Runs one step of a guided march: the leader walks or waits depending on how far the nearest
 * member of his group is, and breaks off when an enemy is near. leader_action fills a fresh
 * leader_run from the parameters and resolves the target to points; an end status set on the way
 * skips the rest. Otherwise it loads leader_state, lets update_leader give an order or call out,
 * and stores the state for the next run. The final status picks the list of actions to activate
 * before finishing.
 */
#include "map_actions/leader.h"

#include "core/game_data.h"
#include "core/unit_orders.h"
#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/map_actions_internal.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/objects.h"

// Anything but leader_running finishes the action; invalid parameters and a dead group do so
// without activating a list.
enum leader_status { leader_running, leader_invalid, leader_group_dead, leader_dead, leader_target_gone, leader_success };

// What must outlast a run, held as integer parameters of the action. The next_ fields are game
// times before which no call goes out; a _left field of 0 means no calls remain, and a negative
// one sets no limit.
struct leader_state {
    i32 mode;             // '#stt': 0 waiting, 1 moving
    i32 next_flee;        // '#tye'
    i32 flees_left;       // '#yel'
    i32 next_beckon;      // '#tbe'
    i32 beckons_left;     // '#bec'
    i32 point;            // '#way'
};

// Rebuilt on every run and not initialised: after an early return with an end status the later
// fields hold nothing usable.
struct leader_run {
    leader_status status;
    i16 action;
    i16 leader;
    i16 units[MAXIMUM_LED_UNITS];
    i16 count;
    world_point2d centre;
    // The member closest to the leader; distances and the next place are measured from him, while
    // centre serves only for flight.
    world_point2d nearest_member;
    i32 minimum, desired, maximum;
    i32 reach_distance;   // 'rata'
    // Element 0 is the fixed wait, element 1 scales a random addition.
    i32 flee_delay[2], beckon_delay[2];
    i32 flee_calls, beckon_calls;
    i32 enemy_distance;   // 'mrbf'
    i32 flight_distance;  // 'flra'
    world_point2d points[MAXIMUM_LEADER_POINTS];
    i32 point_count;
};

static u32 now() { return game_globals ? game_globals->game_time : 0; }

static bool unit_position(i16 unit, world_point2d *point)
{
    const monster_data *monster = get_monster(unit);
    if (!monster || monster->object < 0 || monster->object >= object_data_array.maximum) return false;
    const object_data *body = get_object(monster->object);
    if (!body) return false;
    *point = {body->position.x, body->position.y};
    return true;
}

static i32 get_value(i16 action, tag code, i16 type, i32 fallback, i32 element = 0)
{
    i32 value = fallback;
    return map_action_get_i32(action, code, type, &value, element) ? value : fallback;
}

// The unit named by the first element of a unit list, -1 when gone.
static i16 listed_unit(i16 action, tag code, bool *present)
{
    // present tells a list that names nobody, which makes the action invalid, from one whose unit
    // is gone, which means a dead leader or a lost target.
    u16 identifier = 0;
    *present = map_action_get_parameters(action, code, parameter_units, &identifier, 1) == 1;
    i16 index = NONE;
    return *present && monster_identifiers_to_indices(&identifier, &index, 1) == 1 ? index : i16(NONE);
}

static void read_leader_parameters(i16 action, leader_run *run)
{
    run->status = leader_running;
    run->action = action;
    u16 identifiers[MAXIMUM_LED_UNITS];
    const i32 n = map_action_get_parameters(action, 'subj', parameter_units, identifiers, MAXIMUM_LED_UNITS);
    run->count = n > 0 ? monster_identifiers_to_indices(identifiers, run->units, i16(n)) : 0;
    // The order of the checks decides the ending: an empty group comes before bad parameters, and
    // those before a dead leader.
    if (run->count == 0) {
        run->status = leader_group_dead;
        return;
    }
    bool leader_named = false;
    run->leader = listed_unit(action, 'lead', &leader_named);
    const bool ranges = map_action_get_i32(action, 'mira', parameter_distances, &run->minimum, 0) &&
                        map_action_get_i32(action, 'dera', parameter_distances, &run->desired, 0) &&
                        map_action_get_i32(action, 'mara', parameter_distances, &run->maximum, 0);
    i32 kind = 0;
    if (!leader_named || !ranges || !map_action_get_i32(action, 'type', parameter_integers, &kind, 0) ||
        run->minimum > run->desired || run->desired > run->maximum) {
        run->status = leader_invalid;
        return;
    }
    world_point2d leader_at;
    if (run->leader == NONE || !unit_position(run->leader, &leader_at)) {
        run->status = leader_dead;
        return;
    }
    run->reach_distance = get_value(action, 'rata', parameter_distances, 1024);
    run->flee_delay[0] = get_value(action, 'deby', parameter_integers, 120, 0);
    run->flee_delay[1] = get_value(action, 'deby', parameter_integers, 0, 1);
    run->beckon_delay[0] = get_value(action, 'debe', parameter_integers, 120, 0);
    run->beckon_delay[1] = get_value(action, 'debe', parameter_integers, 0, 1);
    // Without a count the calls are unlimited, since call_out stops at 0 and lowers only positive
    // counts.
    run->flee_calls = get_value(action, 'yect', parameter_integers, -1);
    run->beckon_calls = get_value(action, 'bect', parameter_integers, -1);
    run->enemy_distance = get_value(action, 'mrbf', parameter_distances, 3072);
    run->flight_distance = get_value(action, 'flra', parameter_distances, 1024);

    i64 x = 0, y = 0;
    u64 best = 0;
    bool found = false;
    for (i32 i = 0; i < run->count; i++) {
        world_point2d at;
        if (!unit_position(run->units[i], &at)) continue;
        x += at.x / run->count;
        y += at.y / run->count;
        const u64 d = exact_distance_squared(at, leader_at);
        if (!found || d < best) run->nearest_member = at, best = d, found = true;
    }
    run->centre = {i32(x), i32(y)};
    if (!found) run->status = leader_group_dead;
}

// The object with the identifier, hidden or not.
static object_data *object_by_identifier(u16 identifier, i16 *index)
{
    if (identifier < IDENTIFIER_BASE || !object_data_array.identifier_table) return nullptr;
    const u16 slot = object_data_array.identifier_table[identifier & 0x7FFF];
    if (slot == UNUSED_IDENTIFIER_ENTRY) return nullptr;
    *index = i16(slot);
    return get_object_checked(i16(slot), identifier);
}

// Turns the target kind into points: 0 gives a list of waypoints, 1 a unit and 2 an object. The
// last two are looked up again on every run, so a moving target is followed. While the status
// stays running point_count is at least 1, which later indexing relies on.
static void read_leader_target(leader_run *run, i32 kind)
{
    const i16 action = run->action;
    run->point_count = 0;
    if (kind == 0) {
        const i32 n = map_action_get_parameters(action, 'wayp', parameter_points2d, run->points, MAXIMUM_LEADER_POINTS);
        // Sixteen read may be the first sixteen of more.
        if (n <= 0 || n >= MAXIMUM_LEADER_POINTS) run->status = leader_invalid;
        else run->point_count = n;
    } else if (kind == 1) {
        bool named = false;
        const i16 target = listed_unit(action, 'mons', &named);
        if (!named) run->status = leader_invalid;
        else if (target == NONE || !unit_position(target, &run->points[0])) run->status = leader_target_gone;
        else run->point_count = 1;
    } else if (kind == 2) {
        u16 identifier = 0;
        i16 index = NONE;
        if (map_action_get_parameters(action, 'obje', parameter_objects, &identifier, 1) != 1) {
            run->status = leader_invalid;
            return;
        }
        const object_data *object = object_by_identifier(identifier, &index);
        if (!object) {
            run->status = leader_target_gone;
        } else if (object->flags & OBJECT_HIDDEN) {
            // A hidden object is looked for among the objects units carry, and its carrier becomes
            // the target. If he is on the leader's own team the action has succeeded.
            i16 carrier = NONE;
            for (i16 m = 0; m < monster_data_array.high_index && carrier == NONE; m++) {
                const monster_data *monster = get_monster(m);
                if (monster && monster->carried_object == index) carrier = m;
            }
            const monster_data *leader = get_monster(run->leader);
            if (carrier == NONE || !unit_position(carrier, &run->points[0])) run->status = leader_target_gone;
            else if (leader && get_monster(carrier)->team == leader->team) run->status = leader_success;
            else run->point_count = 1;
        } else {
            run->points[0] = {object->position.x, object->position.y};
            run->point_count = 1;
        }
    } else {
        run->status = leader_invalid;
    }
}

static void read_state(i16 action, const leader_run &run, leader_state *state)
{
    // The fallbacks serve an action without stored state: the leader starts out moving, with full
    // call counts and times of 0, so that a call may go out at once.
    state->mode = get_value(action, '#stt', parameter_integers, 1);
    state->next_flee = get_value(action, '#tye', parameter_integers, 0);
    state->flees_left = get_value(action, '#yel', parameter_integers, run.flee_calls);
    state->next_beckon = get_value(action, '#tbe', parameter_integers, 0);
    state->beckons_left = get_value(action, '#bec', parameter_integers, run.beckon_calls);
    state->point = get_value(action, '#way', parameter_integers, 0);
    // The stored index may no longer fit the points read this run; going back to 0 keeps it valid.
    if (state->point < 0 || state->point >= run.point_count) state->point = 0;
}

static void write_state(i16 action, const leader_state &state)
{
    const tag codes[] = {'#stt', '#tye', '#yel', '#tbe', '#bec', '#way'};
    const i32 values[] = {state.mode, state.next_flee, state.flees_left, state.next_beckon, state.beckons_left,
        state.point};
    for (i32 i = 0; i < 6; i++) map_action_set_parameter(action, codes[i], parameter_integers, 1, &values[i]);
}

// The leader's flight from an enemy and his step ahead of his followers may
// reach past the map's edge; he is held out of the band along it, where a unit
// that walks in leaves the battle.
static void order_leader(const leader_run &run, world_point2d point)
{
    movement_order_data field = {};
    const i32 issuer = i32(u16(get_map_action_identifier(run.action)));
    const world_point2d held = held_out_of_edge_band(point);
    issue_movement_command(issuer, &field, 1, &run.leader, 1, &held);
}

// Activates the list when its time has come and calls remain; the next time
// draws once whenever it is set.
static void call_out(i16 action, tag list, const i32 delay[2], i32 *next_time, i32 *calls_left)
{
    // A call at time 1000 with delays 120 and 0 sets the next time to 1120. The sums are made in
    // 64 bits before they are narrowed.
    if (i64(now()) < i64(*next_time) || *calls_left == 0) return;
    for_each_map_action_in_parameter(activate_map_action, action, list);
    const i64 random_part = (i64(global_random()) * delay[1]) >> 16;
    *next_time = i32(i64(now()) + delay[0] + random_part);
    if (*calls_left > 0) (*calls_left)--;
}

static i16 nearest_enemy(const leader_run &run, world_point2d point)
{
    const monster_data *leader = get_monster(run.leader);
    if (!leader) return NONE;
    i16 best = NONE;
    u64 best_distance = 0;
    for (i16 m = 0; m < monster_data_array.high_index; m++) {
        const monster_data *monster = get_monster(m);
        if (!monster || (monster->flags & MONSTER_FLAG_OUT_OF_PLAY) || monster->action == monster_action_dead) continue;
        if (monster->team == leader->team || u8(monster->team) == 255) continue;
        world_point2d at;
        if (!unit_position(m, &at)) continue;
        const u64 d = exact_distance_squared(at, point);
        if (best == NONE || d < best_distance) best = m, best_distance = d;
    }
    return best;
}

// Reaching a point ends the run without an order. Otherwise the mode is settled first, then the
// place to head for, and the enemy check comes last because it is made around that place.
static void update_leader(leader_run *run, leader_state *state)
{
    const i16 action = run->action;
    world_point2d leader_at;
    unit_position(run->leader, &leader_at);
    world_point2d target = run->points[state->point];
    if (exact_distance(leader_at, target) < run->reach_distance) {
        if (++state->point >= run->point_count) {
            // Stepping back to the last index keeps the stored one within the list.
            state->point = run->point_count - 1;
            run->status = leader_success;
        }
        return;
    }

    const map_action *self = get_map_action(action);
    // Between minimum and maximum the stored mode carries on, until the action's succeeded flag
    // turns moving into waiting.
    i32 mode = self && (self->flags & MAP_ACTION_SUCCEEDED) ? 0 : state->mode;
    const i64 member_distance = exact_distance(run->nearest_member, leader_at);
    // Too near and too far both set him moving: with the group at his heels he gets ahead again,
    // and with it far behind he heads for a place close to its nearest member.
    if (member_distance < run->minimum || member_distance > run->maximum) {
        mode = 1;
        // Takes the waypoint closest to the nearest member, so some can be skipped. The search
        // starts at the current one and does not turn back to earlier ones.
        u64 best = 0;
        for (i32 i = state->point; i < run->point_count; i++) {
            const u64 d = exact_distance_squared(run->points[i], run->nearest_member);
            if (i == state->point || d < best) best = d, state->point = i;
        }
        target = run->points[state->point];
    }
    // A change of mode refills both call counts but leaves the next times, so a wait already set
    // still holds.
    if (mode != state->mode) {
        state->mode = mode;
        state->flees_left = run->flee_calls;
        state->beckons_left = run->beckon_calls;
    }

    world_point2d destination = leader_at;
    if (mode == 1) {
        // The place lies at the desired distance from the nearest member towards the target. With
        // the member at (0, 0), the target at (3000, 4000) and desired 1000, the length is 5000
        // and the place (600, 800). A desired distance above the length gives a place beyond the
        // target.
        const i64 length = exact_distance(run->nearest_member, target);
        if (length == 0) {
            destination = target;
        } else {
            destination = {i32(run->nearest_member.x + (i64(target.x) - run->nearest_member.x) * run->desired / length),
                i32(run->nearest_member.y + (i64(target.y) - run->nearest_member.y) * run->desired / length)};
        }
    }

    // While he waits, destination is the leader's own position, so the check is made around him.
    const i16 enemy = nearest_enemy(*run, destination);
    world_point2d enemy_at;
    if (enemy != NONE && unit_position(enemy, &enemy_at) && exact_distance(enemy_at, destination) < run->enemy_distance) {
        // The flight is measured from the group's centre, not from the leader, and points straight
        // away from the enemy. The shift by 14 takes out the scale of cosine and sine: 16384 *
        // 1024 >> 14 gives the full 1024.
        const angle away = arctangent(run->centre.x - enemy_at.x, run->centre.y - enemy_at.y);
        const world_point2d flight = {i32(run->centre.x + ((i64(cosine(away)) * run->flight_distance) >> 14)),
            i32(run->centre.y + ((i64(sine(away)) * run->flight_distance) >> 14))};
        order_leader(*run, flight);
        call_out(action, 'flee', run->flee_delay, &state->next_flee, &state->flees_left);
        return;
    }
    if (mode == 0) call_out(action, 'beck', run->beckon_delay, &state->next_beckon, &state->beckons_left);
    else order_leader(*run, destination);
}

i32 leader_action(i16 action)
{
    leader_run run;
    read_leader_parameters(action, &run);
    if (run.status == leader_running) {
        i32 kind = 0;
        map_action_get_i32(action, 'type', parameter_integers, &kind, 0);
        read_leader_target(&run, kind);
    }
    if (run.status == leader_running) {
        leader_state state;
        read_state(action, run, &state);
        const u16 identifier = u16(get_map_action_identifier(action));
        update_leader(&run, &state);
        // Calling out activates other actions, which may remove this one, so its state is written
        // only if it is still there.
        if (map_action_still_there(action, identifier)) write_state(action, state);
    }
    switch (run.status) {
    case leader_running: return 0;
    case leader_dead: for_each_map_action_in_parameter(activate_map_action, action, 'died'); break;
    case leader_target_gone: for_each_map_action_in_parameter(activate_map_action, action, 'gone'); break;
    case leader_success: for_each_map_action_in_parameter(activate_map_action, action, 'succ'); break;
    default: break;
    }
    return MAP_ACTION_FINISHED;
}
