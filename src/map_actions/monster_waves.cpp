/*
 * Runs a knot as a small state machine: each run copies the action's record out, takes at most one
 * step and stores the copy back. An idle knot starts its first waiting wave once the arrival
 * circle is clear, and a completed arrival moves that entry to the in-play list. In an exchange,
 * the units found in each partner's circle are written into the subject list of its oldest wave in
 * play, that entry is queued again and both knots turn to sending out. A completed departure hands
 * its entry to the destination knot. Both timed states work on waiting[0], so list and state must
 * change together.
 */
#include "map_actions/monster_waves.h"

#include <cstring>
#include <vector>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/map_actions_internal.h"
#include "map_actions/movement_procedures.h"
#include "world/markers.h"

// Reads as 0 without game globals, so time stamps and the differences taken from them stay
// defined.
static u32 game_time_now() { return game_globals ? game_globals->game_time : 0; }

// An index the record names counts only when it is a used slot (and, for a
// knot's partner or destination, a 'knot').
static i16 used_action(i16 index) { return get_map_action(index) ? index : i16(NONE); }
// A used slot of another type also gives NONE, so a partner or destination index never leads to
// reading some other action's parameters as a wave record.
static i16 knot_action(i16 index)
{
    return get_map_action(index) && get_map_action_type(index) == 'knot' ? index : i16(NONE);
}
// A knot named as its own partner counts as having none. Exchanging with itself would work on two
// copies of one record, and the copy stored last would wipe out the other's changes.
static i16 partner_of(const monster_wave_globals *g)
{
    const i16 partner = knot_action(g->partner);
    return partner == g->action ? i16(NONE) : partner;
}

// The knot's record when it holds together: both counts within the lists.
static bool read_knot(i16 action, monster_wave_globals *g)
{
    if (!map_action_get_fixed_bytes(action, '#glo', i32(sizeof(*g)), g)) return false;
    // The counts come from stored data and later index arrays of 16 entries, so a record with a
    // count outside 0 to 16 is refused whole. 16 itself is valid and means a full list.
    if (g->waiting_count < 0 || g->waiting_count > MAXIMUM_MONSTER_WAVES || g->in_play_count < 0 ||
        g->in_play_count > MAXIMUM_MONSTER_WAVES)
        return false;
    // The index held in the record is replaced by the slot it was read from, because partner_of
    // and complete_departure compare against it to recognise the knot itself.
    g->action = action;
    return true;
}

// The result matters to complete_departure, which keeps the wave on its own side when the
// destination's record could not be written.
static bool store_knot(i16 action, const monster_wave_globals *g)
{
    return map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof(*g)), g) != 0;
}

// ---------------------------------------------------------------- lists

static bool append_wave(monster_wave *list, i16 *count, const monster_wave &entry)
{
    // Tested before the count serves as an index: with 15 entries the new one goes to slot 15 and
    // the count becomes 16, after which the next append is refused.
    if (*count < 0 || *count >= MAXIMUM_MONSTER_WAVES) return false;
    list[(*count)++] = entry;
    return true;
}

static bool remove_first_wave(monster_wave *list, i16 *count)
{
    if (*count <= 0 || *count > MAXIMUM_MONSTER_WAVES) return false;
    // The entries move down by one so that the oldest is at index 0, where the callers read it
    // directly. Source and destination overlap, hence memmove; with a single entry it moves zero
    // bytes.
    std::memmove(list, list + 1, sizeof(monster_wave) * std::size_t(*count - 1));
    (*count)--;
    return true;
}

bool append_waiting_wave(monster_wave_globals *g, const monster_wave &entry)
{
    return append_wave(g->waiting, &g->waiting_count, entry);
}
bool append_wave_in_play(monster_wave_globals *g, const monster_wave &entry)
{
    return append_wave(g->in_play, &g->in_play_count, entry);
}
bool remove_first_waiting_wave(monster_wave_globals *g) { return remove_first_wave(g->waiting, &g->waiting_count); }
bool remove_first_wave_in_play(monster_wave_globals *g) { return remove_first_wave(g->in_play, &g->in_play_count); }

// A wave in play is only remembered so that it can be exchanged: with the
// list full the oldest is forgotten, its units stay where they are.
static void keep_wave_in_play(monster_wave_globals *g, const monster_wave &entry)
{
    // Dropping the oldest first means the append cannot be refused for lack of room: 16 entries
    // become 15 and then 16 again.
    if (g->in_play_count >= MAXIMUM_MONSTER_WAVES) remove_first_wave_in_play(g);
    append_wave_in_play(g, entry);
}

// ---------------------------------------------------------------- units in a circle

i32 collect_units_in_circle(world_point2d centre, i32 radius, u16 *identifiers)
{
    i32 count = 0;
    const i64 limit = radius;
    // The scan ends at 32 hits, so in a crowded circle the units with the highest indices are left
    // out. The caller's array must have room for MAXIMUM_UNITS_IN_CIRCLE identifiers.
    for (i16 i = 0; i < monster_data_array.high_index && count < MAXIMUM_UNITS_IN_CIRCLE; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster) continue;
        const object_data *body = behaviour_unit_body(i, monster->identifier);
        // A unit whose object is hidden (0x200) does not keep an arrival circle occupied and is
        // not picked up by an exchange.
        if (!body || (body->flags & 0x200)) continue;
        i64 dx = i64(body->position.x) - centre.x, dy = i64(body->position.y) - centre.y;
        dx = dx < 0 ? -dx : dx;
        dy = dy < 0 ? -dy : dy;
        // Testing the box first keeps both offsets below the radius, so the sum of their squares
        // fits in 64 bits. With a radius of 1024, offsets of 600 and 800 lie 1000 away and count
        // as inside, while an offset of exactly 1024 does not. A zero or negative radius matches
        // nothing.
        if (dx >= limit || dy >= limit || dx * dx + dy * dy >= limit * limit) continue;
        identifiers[count++] = monster->identifier;
    }
    return count;
}

// The identifiers are thrown away and the number stops at 32, which is enough for the procedure's
// question whether the circle is empty.
i32 count_units_in_circle(world_point2d centre, i32 radius)
{
    u16 identifiers[MAXIMUM_UNITS_IN_CIRCLE];
    return collect_units_in_circle(centre, radius, identifiers);
}

i32 points_center(i32 count, const world_point2d *points, world_point2d *centre, u32 method)
{
    if (count <= 0) {
        *centre = {-1, -1};
        return 0;
    }
    // The mean leans towards where the points crowd, the box middle does not: for x values of 0, 0
    // and 900 the mean is 300 and the box middle 450.
    if (method == 0) {
        i32 x = 0, y = 0;
        for (i32 i = 0; i < count; i++) x += points[i].x, y += points[i].y;
        *centre = {x / count, y / count};
    } else {
        world_point2d low = points[0], high = points[0];
        for (i32 i = 1; i < count; i++) {
            low.x = points[i].x < low.x ? points[i].x : low.x;
            low.y = points[i].y < low.y ? points[i].y : low.y;
            high.x = points[i].x > high.x ? points[i].x : high.x;
            high.y = points[i].y > high.y ? points[i].y : high.y;
        }
        *centre = {i32((i64(low.x) + high.x) / 2), i32((i64(low.y) + high.y) / 2)};
    }
    // Measured on each axis by itself, not as a straight distance: a point 300 off in x and 400
    // off in y gives a spread of 400, not 500.
    i64 spread = 0;
    for (i32 i = 0; i < count; i++) {
        i64 dx = i64(points[i].x) - centre->x, dy = i64(points[i].y) - centre->y;
        dx = dx < 0 ? -dx : dx;
        dy = dy < 0 ? -dy : dy;
        spread = dx > spread ? dx : spread;
        spread = dy > spread ? dy : spread;
    }
    return i32(spread > 0x7FFFFFFF ? 0x7FFFFFFF : spread);
}

// The unit of a marker that has made one; none when it has not, or when
// what it made no longer exists (then gone is set).
static object_data *marker_unit_body(const marker_data *marker, i16 *unit, bool *gone)
{
    *gone = false;
    *unit = NONE;
    // No unit has been made yet, and gone stays false, so callers can tell this case from a lost
    // unit and fall back on the marker's own position.
    if (marker->data_index == NO_MARKER_DATA) return nullptr;
    object_data *body = behaviour_unit_body(i16(marker->data_index), marker->data_identifier);
    if (!body) *gone = true;
    else *unit = i16(marker->data_index);
    return body;
}

i32 monster_wave_center(i32 count, const u16 *identifiers, world_point2d *centre, u32 method)
{
    std::vector<world_point2d> points;
    for (i32 i = 0; i < count; i++) {
        // An existing unit counts where it stands and an unmade one where its marker stands.
        // Unknown identifiers and units that are gone add nothing, so they do not pull the centre.
        const marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(identifiers[i]));
        if (!marker) continue;
        i16 unit;
        bool gone;
        const object_data *body = marker_unit_body(marker, &unit, &gone);
        if (body) points.push_back(behaviour_point(body));
        else if (!gone) points.push_back({marker->position.x, marker->position.y});
    }
    // With no positions at all the count is 0, so the vector's data is not read and the centre
    // becomes (-1, -1).
    points_center(i32(points.size()), points.data(), centre, method);
    return i32(points.size());
}

// ---------------------------------------------------------------- states

static i32 read_wave_units(i16 subject_action, u16 *identifiers)
{
    // A missing action and a failed or empty read all come out as 0, so callers can loop on the
    // result without a further test.
    if (used_action(subject_action) == NONE) return 0;
    const i32 n = map_action_get_parameters(subject_action, 'subj', parameter_units, identifiers, MAXIMUM_WAVE_UNITS);
    return n > 0 ? n : 0;
}

// Shifts the whole wave by one offset, from its centre to the arrival point, so the units keep
// their places relative to each other. With the centre at x 5000 and the arrival at x 3000, dx is
// 2000 and a unit at 5200 goes to 3200. There must be a waiting entry; set_monster_wave_state
// checks that before calling.
static void bring_wave_in(const monster_wave_globals *g)
{
    const i16 subject = g->waiting[0].subject_action;
    if (used_action(subject) == NONE) {
        debug_trace("wave didn't have a subj field!");
        return;
    }
    u16 identifiers[MAXIMUM_WAVE_UNITS];
    const i32 count = read_wave_units(subject, identifiers);
    if (count == 0) {
        debug_trace("wave has no monsters!");
        return;
    }
    world_point2d centre;
    monster_wave_center(count, identifiers, &centre, g->centring);
    // If no unit had a position the centre is (-1, -1) and this offset means nothing, but the loop
    // then skips each identifier for the same reason the centre did.
    const i32 dx = centre.x - g->arrival.x, dy = centre.y - g->arrival.y;
    for (i32 i = 0; i < count; i++) {
        marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(identifiers[i]));
        if (!marker) continue;
        i16 unit;
        bool gone;
        object_data *body = marker_unit_body(marker, &unit, &gone);
        // What the marker made no longer exists, so it is neither moved nor restored.
        if (gone) continue;
        if (!body) {
            // The unit is not made yet, so its marker takes the offset, ahead of the restore call
            // below.
            marker->position.x -= dx;
            marker->position.y -= dy;
        } else {
            const i16 object = get_monster(unit)->object;
            // The object leaves its cell's list before its position changes and is linked again
            // afterwards. Otherwise the old cell would go on listing an object that stands
            // elsewhere.
            unlink_object_from_cell(object);
            // A wave centred far from its arrival point may reach past the
            // edge with some of its units; they stop at it.
            const world_point2d point = clamp_point_to_map({body->position.x - dx, body->position.y - dy});
            body->position.x = point.x;
            body->position.y = point.y;
            link_object_to_cell(object);
        }
        restore_monster_of_marker(i16(identifiers[i]), 1);
    }
}

// Leaves the waiting entry in place, because complete_departure still needs its completion action
// and destination once the hold time is over.
static void send_wave_out(const monster_wave_globals *g)
{
    u16 identifiers[MAXIMUM_WAVE_UNITS];
    const i32 count = read_wave_units(g->waiting[0].subject_action, identifiers);
    for (i32 i = 0; i < count; i++) remove_monster_of_marker(i16(identifiers[i]), 1);
}

// Entering a state also does its opening work on waiting[0], so the right entry must be at the
// head of the list before the call. With an empty list the state changes all the same, and the
// next run of the procedure returns a timed state to idle.
void set_monster_wave_state(monster_wave_globals *g, u16 state)
{
    if (g->waiting_count > 0 && g->waiting_count <= MAXIMUM_MONSTER_WAVES) {
        if (state == monster_waves_bringing_in) bring_wave_in(g);
        else if (state == monster_waves_sending_out) send_wave_out(g);
    }
    g->state = state;
    // The hold time is counted from this stamp, so each call restarts it, even one that sets the
    // same state again.
    g->change_time = game_time_now();
    debug_trace("state set to: %s", state == monster_waves_idle ? "idle"
                                    : state <= monster_waves_sending_out ? "teleporting out"
                                                                           : "<unknown>");
}

i32 build_monster_wave_globals(i16, monster_wave_globals *g)
{
    std::memset(g, 0, sizeof(*g));
    debug_trace("old-style models unsupported!");
    return 0;
}

// ---------------------------------------------------------------- exchange

// The action's own parameters of the tag and type, in order, for putting back.
static std::vector<u16> own_unit_list(i16 action, tag tag_code, i16 type)
{
    std::vector<u16> list;
    map_action_parameter_iterator iterator;
    map_action_parameter_reference reference;
    initialize_map_action_parameter_iterator(&iterator, action, PARAMETER_NO_LINKS | PARAMETER_EMPTY_TOO, tag_code, type);
    while (get_next_map_action_parameter(&iterator, &reference)) {
        const u8 *data = map_action_get_parameter_data(&reference);
        for (i32 i = 0; i < reference.count && data; i++) {
            u16 identifier;
            // Copied byte by byte because the parameter data need not be aligned for a 16-bit
            // read.
            std::memcpy(&identifier, data + 2 * i, 2);
            list.push_back(identifier);
        }
    }
    return list;
}

i32 replace_action_unit_list(i16 action, tag tag_code, i16 type, const u16 *identifiers, i32 count)
{
    // A count of 0 is a valid request and is returned as 0, so callers must test for a negative
    // result, not for zero.
    if (count < 0) return -1;
    // The engine's write checks the fit before it deletes anything.
    return map_action_set_parameter(action, tag_code, type, count, identifiers) ? count : -1;
}

void exchange_monster_waves(monster_wave_globals *a, monster_wave_globals *b)
{
    // The caller stores both records whatever happens here, so the tests that can call the
    // exchange off come before either record is changed.
    if (a->state != monster_waves_idle || b->state != monster_waves_idle) return;
    if (a->in_play_count <= 0 || b->in_play_count <= 0) return;
    // The exchange waits until both sides can take the wave back in.
    if (a->waiting_count >= MAXIMUM_MONSTER_WAVES || b->waiting_count >= MAXIMUM_MONSTER_WAVES) return;
    u16 a_units[MAXIMUM_UNITS_IN_CIRCLE], b_units[MAXIMUM_UNITS_IN_CIRCLE];
    const i32 a_count = collect_units_in_circle(a->arrival, a->radius, a_units);
    const i32 b_count = collect_units_in_circle(b->arrival, b->radius, b_units);
    // Only two empty circles hold the exchange back. With one side empty, its wave goes over with
    // an empty unit list.
    if (a_count == 0 && b_count == 0) return;

    // The oldest wave in play supplies the entry, but its subject list is overwritten with whoever
    // stands in the circle now, who need not be the units that came in with it.
    const i16 a_subject = used_action(a->in_play[0].subject_action);
    const i16 b_subject = used_action(b->in_play[0].subject_action);
    std::vector<u16> a_old;
    if (a_subject != NONE) {
        a_old = own_unit_list(a_subject, 'subj', parameter_units);
        if (replace_action_unit_list(a_subject, 'subj', parameter_units, a_units, a_count) < 0) return;
    }
    if (b_subject != NONE && replace_action_unit_list(b_subject, 'subj', parameter_units, b_units, b_count) < 0) {
        // Half an exchange would lose a wave: put a's list back and wait.
        if (a_subject != NONE) replace_action_unit_list(a_subject, 'subj', parameter_units, a_old.data(), i32(a_old.size()));
        return;
    }
    // Room in both waiting lists was checked above, so appending before removing cannot lose the
    // entry. The partner becomes the destination, which complete_departure reads later.
    monster_wave entry = a->in_play[0];
    entry.destination = a->partner;
    append_waiting_wave(a, entry);
    remove_first_wave_in_play(a);
    entry = b->in_play[0];
    entry.destination = b->partner;
    append_waiting_wave(b, entry);
    remove_first_wave_in_play(b);
    // Comes last because sending out reads waiting[0], so both lists have to be settled first.
    set_monster_wave_state(a, monster_waves_sending_out);
    set_monster_wave_state(b, monster_waves_sending_out);
}

// ---------------------------------------------------------------- the procedure

static void complete_arrival(monster_wave_globals *g)
{
    // A copy, since removing the first waiting wave shifts the next one into this slot.
    const monster_wave entry = g->waiting[0];
    activate_map_action(used_action(entry.completion_action));
    keep_wave_in_play(g, entry);
    remove_first_waiting_wave(g);
    set_monster_wave_state(g, monster_waves_idle);
    // While this is set, the idle state tries the exchange and does not bring in the next waiting
    // wave. It stays set until a departure completes.
    if (partner_of(g) != NONE) g->exchange_pending = 1;
}

static void complete_departure(monster_wave_globals *g)
{
    const monster_wave entry = g->waiting[0];
    activate_map_action(used_action(entry.completion_action));
    // Done before the hand-over, so a knot that is its own destination has a free slot even if its
    // waiting list was full.
    remove_first_waiting_wave(g);
    const i16 destination = knot_action(entry.destination);
    bool handed = false;
    // Handled on the record in hand: changes made to a second copy of the same knot would be
    // overwritten when the procedure stores g at its end.
    if (destination == g->action) {
        // Its own destination: the wave waits here to come in again.
        handed = append_waiting_wave(g, entry);
    } else if (destination != NONE) {
        monster_wave_globals other;
        // Counts as handed over only when the append and the store both succeed. Otherwise the
        // entry is kept in play here.
        if (read_knot(destination, &other) && append_waiting_wave(&other, entry)) handed = store_knot(destination, &other);
    }
    if (!handed) keep_wave_in_play(g, entry);
    g->exchange_pending = 0;
    set_monster_wave_state(g, monster_waves_idle);
}

i32 monster_waves_map_action(i16 action)
{
    monster_wave_globals g;
    if (!read_knot(action, &g)) {
        build_monster_wave_globals(action, &g);
        debug_trace("unable to initialize globals!");
        return MAP_ACTION_FINISHED;
    }
    const u32 now = game_time_now();
    // The subtraction is unsigned, so the difference stays right when the clock wraps around.
    const i32 elapsed = i32(now - g.change_time);
    i32 result = 0;
    // Both timed states act on waiting[0]. Without an entry there is nothing to complete, so the
    // knot goes back to idle.
    if ((g.state == monster_waves_bringing_in || g.state == monster_waves_sending_out) && g.waiting_count == 0) {
        set_monster_wave_state(&g, monster_waves_idle);
    } else if (g.state == monster_waves_bringing_in) {
        if (elapsed > g.hold_time) complete_arrival(&g);
    } else if (g.state == monster_waves_sending_out) {
        if (elapsed > g.hold_time) complete_departure(&g);
    } else if (g.state == monster_waves_idle) {
        if (g.exchange_pending) {
            const i16 partner = partner_of(&g);
            monster_wave_globals other;
            if (partner != NONE && read_knot(partner, &other)) {
                exchange_monster_waves(&g, &other);
                // The partner times its own departure from its stored record, so its new lists and
                // state have to be written here. If the exchange was put off, the pending flag
                // remains and the next run tries again.
                store_knot(partner, &other);
            }
        } else if (g.waiting_count > 0) {
            if (count_units_in_circle(g.arrival, g.radius) == 0) {
                set_monster_wave_state(&g, monster_waves_bringing_in);
                // The trigger may run anything, this knot's own parameters
                // included: the record is stored from the copy afterwards.
                const i16 start = used_action(g.start_action);
                if (start != NONE) trigger_map_action(start);
            }
        } else {
            debug_trace("no more waves to bring in (success)");
            // A partnered knot goes on running, since an exchange or another knot's departure may
            // still put a wave on its waiting list.
            if (partner_of(&g) == NONE) result = MAP_ACTION_SUCCESS | MAP_ACTION_FINISHED;
        }
    }
    // An action activated or triggered above may have removed this one, so the slot is looked up
    // again before the store.
    if (get_map_action(action)) store_knot(action, &g);
    return result;
}
