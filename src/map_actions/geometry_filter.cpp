/*
 * Sorts units or objects into those inside and outside a test and stores the results as parameters
 * of an action. geometry_filter fills one shared list from a single source, lets the tests mark
 * its entries, and write_output then copies the marked or unmarked ones out. The tests don't
 * combine: polygon, circle and whole map each overwrite the marks of the one before, 'bmon' and
 * 'team' replace the list itself, and 'coun' marks anew by position in the list. Their order in
 * the code is therefore part of the result. The list and several buffers are static, so a run must
 * finish before another begins.
 */
#include "map_actions/geometry_filter.h"

#include <cstring>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/markers.h"
#include "world/objects.h"

namespace {

constexpr u32 MONSTER_FLAG2_BERSERK = 0x4000;
constexpr u32 MONSTER_FLAG2_NOT_OF_TEAM = 0x1000;
constexpr u32 MARKER_FLAG_LEFT_OUT = 0x8;

// The identifier is kept instead of an index, since that is what the outputs store; `passed` holds
// the verdict of the latest test.
struct subject {
    u16 identifier;
    world_point3d position;
    u32 passed;
};

struct subject_list {
    subject entries[MAXIMUM_GEOMETRY_SUBJECTS];
    i32 count;
};

// Cleared at the start of each geometry_filter run and valid only during it.
subject_list subjects;

void add_subject(u16 identifier, const world_point3d &position)
{
    // Subjects beyond the limit are dropped silently. A repeated identifier keeps its first entry
    // and position, so nothing gathered this way is counted twice.
    if (subjects.count >= MAXIMUM_GEOMETRY_SUBJECTS) return;
    for (i32 i = 0; i < subjects.count; i++)
        if (subjects.entries[i].identifier == identifier) return;
    subjects.entries[subjects.count++] = {identifier, position, 0};
}

const object_data *unit_body(const monster_data *monster)
{
    // Covers a missing unit as well as one without an object, so callers need to test only the
    // result.
    if (!monster || monster->object < 0 || monster->object >= object_data_array.high_index) return nullptr;
    return get_object(monster->object);
}

bool holds_item_of_type(const monster_data *monster, tag type)
{
    if (monster->carried_object < 0 || monster->carried_object >= object_data_array.high_index) return false;
    const object_data *item = get_object(monster->carried_object);
    // For an item lying in the object array, owner_index is a projectile definition, which is what
    // makes the type comparison possible.
    return item && item->kind == object_kind_projectile_item &&
           get_definition_subgroup_tag(&projectile_definitions, item->owner_index) == type;
}

// Vitality as a 16.16 fraction of the object's maximum; false when there is no maximum.
bool vitality_fraction(const object_data *body, i64 *fraction)
{
    // A vitality of 30 out of 40 gives 30 * 65536 / 40 = 49152. The product is taken in 64 bits so
    // it cannot overflow.
    const object_definition *definition = get_object_definition(body->definition_index);
    if (!definition || definition->base_vitality <= 0) return false;
    *fraction = i64(body->vitality) * 65536 / definition->base_vitality;
    return true;
}

void gather_units(i16 action)
{
    u16 identifiers[MAXIMUM_GEOMETRY_SUBJECTS];
    i16 units[MAXIMUM_GEOMETRY_SUBJECTS];
    const i32 n = map_action_get_parameters(action, 'subj', parameter_units, identifiers, MAXIMUM_GEOMETRY_SUBJECTS);
    if (n <= 0) return;
    // With 'mark' the positions come from the units' map markers, so units need not exist in play.
    // The team, item and vitality filters below are not applied in this mode.
    if (map_action_has_flag(action, 'mark', parameter_flag)) {
        const bool uncreated = map_action_has_flag(action, 'uncr', parameter_flag);
        const i16 difficulty = game_globals ? game_globals->difficulty_level : 0;
        for (i32 i = 0; i < n; i++) {
            const marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(identifiers[i]));
            if (!marker) continue;
            // 'uncr' keeps only markers with no data attached whose minimum difficulty the present
            // level reaches.
            if (uncreated && (marker->data_index != NO_MARKER_DATA || marker->minimum_difficulty > difficulty)) continue;
            add_subject(identifiers[i], marker->position);
        }
        return;
    }
    i16 count = monster_identifiers_to_indices(identifiers, units, i16(n));
    count = filter_out_inactive_monsters(units, count);
    i32 team = NONE;
    if (map_action_get_i32(action, 'mont', parameter_integers, &team, 0)) {
        // Compacts in place: the write position never passes the read position, so no unit is
        // overwritten before it is looked at.
        i16 kept = 0;
        for (i16 i = 0; i < count; i++)
            if (get_monster(units[i])->team == team) units[kept++] = units[i];
        debug_trace("%d monsters removed team different than %d", count - kept, team);
        count = kept;
    }
    i32 hold = 0, no_hold = 0, below = 0, above = 0;
    const bool with_hold = map_action_get_i32(action, 'hold', parameter_times, &hold, 0);
    const bool with_no_hold = map_action_get_i32(action, 'noho', parameter_times, &no_hold, 0);
    const bool with_below = map_action_get_i32(action, 'hef<', parameter_fractions, &below, 0);
    const bool with_above = map_action_get_i32(action, 'hef>', parameter_fractions, &above, 0);
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(units[i]);
        const object_data *body = unit_body(monster);
        if (!body) continue;
        // 'hold' alone keeps the units that carry that type. If 'noho' is given as well, the
        // comparison turns round and drops them, and the type named by 'noho' is not consulted.
        if (with_hold && holds_item_of_type(monster, tag(hold)) == with_no_hold) continue;
        if (!with_hold && with_no_hold && holds_item_of_type(monster, tag(no_hold))) continue;
        // Both comparisons are strict. With 'hef<' at 32768 a unit with 20 of 40 is at exactly
        // 32768 and fails; giving both limits keeps the units strictly between them.
        if (with_below || with_above) {
            i64 fraction = 0;
            // Without a maximum neither test can pass.
            if (!vitality_fraction(body, &fraction)) continue;
            if (with_below && !(fraction < below)) continue;
            if (with_above && !(fraction > above)) continue;
        }
        add_subject(monster->identifier, body->position);
    }
    debug_trace("found %d monsters", subjects.count);
}

// An item carries the definition in owner_index directly, whereas a projectile's owner_index leads
// to its projectile entry, which holds the definition. Other kinds give NONE_TAG.
tag object_projectile_type(const object_data *object)
{
    i16 definition = NONE;
    if (object->kind == object_kind_projectile_item) {
        definition = object->owner_index;
    } else if (object->kind == object_kind_projectile) {
        const projectile_data *projectile = get_projectile(object->owner_index);
        definition = projectile ? projectile->definition : i16(NONE);
    }
    return definition == NONE ? NONE_TAG : get_definition_subgroup_tag(&projectile_definitions, definition);
}

void gather_objects_of_type(tag type)
{
    for (i16 i = 0; i < object_data_array.high_index && subjects.count < MAXIMUM_GEOMETRY_SUBJECTS; i++) {
        const object_data *object = get_object(i);
        if (!object || (object->flags & OBJECT_HIDDEN)) continue;
        // Other kinds are passed over before the type is compared, so their NONE_TAG cannot match
        // a requested type.
        if (object->kind != object_kind_projectile && object->kind != object_kind_projectile_item) continue;
        if (object_projectile_type(object) == type) add_subject(object->identifier, object->position);
    }
    debug_trace("found %d objects of type %s", subjects.count, "");
}

void gather_objects_by_identifier(i16 action)
{
    static i16 objects[MAXIMUM_MAP_ACTION_OBJECT_LIST];
    const i32 n = map_action_get_object_list(action, NONE_TAG, 'obje', NONE_TAG, objects);
    for (i32 i = 0; i < n && subjects.count < MAXIMUM_GEOMETRY_SUBJECTS; i++) {
        // Listed objects that are hidden or no longer resolve are skipped, so the list may come
        // out shorter than the one the action names.
        const object_data *object = get_object(objects[i]);
        if (object && !(object->flags & OBJECT_HIDDEN)) add_subject(object->identifier, object->position);
    }
    debug_trace("found %d object identifiers", subjects.count);
}

// 'bmon' and 'team' list the units that pass from the start of the list.
template <typename unit_test> void rebuild_from_units(unit_test passes)
{
    // Entries are overwritten from index 0 and the count is set last, so whatever was gathered
    // before is lost. All new entries are marked as passed, which leaves the outside outputs empty
    // unless 'coun' marks them again.
    i32 counted = 0;
    for (i16 m = 0; m < monster_data_array.high_index && counted < MAXIMUM_GEOMETRY_SUBJECTS; m++) {
        const monster_data *monster = get_monster(m);
        const object_data *body = unit_body(monster);
        if (!monster || !passes(*monster)) continue;
        // A unit without a body stays in the list at (0, 0, 0): its identifier is still useful,
        // but a points output will contain that origin.
        subjects.entries[counted++] = {monster->identifier, body ? body->position : world_point3d{0, 0, 0}, 1};
    }
    subjects.count = counted;
}

bool circle_centre(i16 action, world_point2d *centre)
{
    // A fixed point goes before a unit. The unit named by 'cemo' serves only while it is alive and
    // has a body.
    if (map_action_get_point2d(action, 'cent', centre, 0)) return true;
    u16 identifier = 0;
    i16 unit = NONE;
    if (map_action_get_parameters(action, 'cemo', parameter_units, &identifier, 1) != 1 ||
        monster_identifiers_to_indices(&identifier, &unit, 1) != 1 || filter_out_dead_monsters(&unit, 1) != 1)
        return false;
    const object_data *body = unit_body(get_monster(unit));
    if (!body) return false;
    *centre = {body->position.x, body->position.y};
    return true;
}

i32 write_output(i16 target, i16 action, tag output_tag, bool passed, bool positions, i16 element_type,
    i32 maximum, const char *kind)
{
    i32 output = 0;
    // The value of the output parameter is itself a tag: the name under which the results are
    // stored in the target. An action without this output only has its matches counted for the
    // trace.
    if (!map_action_get_i32(action, output_tag, parameter_times, &output, 0)) {
        i32 n = 0;
        for (i32 i = 0; i < subjects.count; i++) n += bool(subjects.entries[i].passed) == passed;
        debug_trace(positions ? "%d %s points %s geometry ignored" : "%d %s %s geometry ignored", n, kind,
            passed ? "inside" : "outside");
        return 0;
    }
    static u16 identifiers[MAXIMUM_GEOMETRY_SUBJECTS];
    static world_point2d points[MAXIMUM_GEOMETRY_SUBJECTS];
    i32 n = 0;
    // The limit takes the first matches in list order, not the nearest. With a limit of 0, or no
    // matches, an empty result is still handed on for storing.
    for (i32 i = 0; i < subjects.count && n < maximum; i++) {
        const subject &s = subjects.entries[i];
        if (bool(s.passed) != passed) continue;
        identifiers[n] = s.identifier;
        points[n] = {s.position.x, s.position.y};
        n++;
    }
    // The old results stay when the new ones do not fit.
    const i32 written = positions ? map_action_set_parameter(target, tag(output), parameter_points2d, n, points)
                                  : map_action_set_parameter(target, tag(output), element_type, n, identifiers);
    debug_trace(positions ? "%d %s points %s geometry (added to %s)" : "%d %s %s geometry (added to %s)", n, kind,
        passed ? "inside" : "oustide", "");
    // A result that did not fit counts as nothing, so it cannot make the whole action succeed.
    return written ? n : 0;
}

}  // namespace

i32 geometry_filter(i16 action)
{
    std::memset(&subjects, 0, sizeof(subjects));
    map_action_parameter_reference reference;
    // Parameters that are present but empty count as a source, so an empty 'subj' beside 'obje' is
    // still refused below.
    const bool with_units = map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO, 'subj', parameter_units);
    i32 type = 0;
    const bool with_type = map_action_get_i32(action, 'type', parameter_times, &type, 0);
    const bool with_objects =
        map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO, 'obje', parameter_objects);
    // At most one source is allowed, because the list doesn't record where an entry came from and
    // the outputs need one element type. None at all is accepted for 'bmon' and 'team'.
    if (i32(with_units) + i32(with_type) + i32(with_objects) > 1) {
        debug_trace("geometry_filter action procs cannot contain both monsters, objects, and object identifiers!");
        return 0;
    }
    const char *kind = with_units ? "monsters" : "objects";
    if (with_units) gather_units(action);
    if (with_type) gather_objects_of_type(tag(type));
    if (with_objects) gather_objects_by_identifier(action);

    const bool berserk = map_action_has_flag(action, 'bmon', parameter_flag);
    i32 team = NONE;
    const bool with_team = map_action_get_i32(action, 'team', parameter_integers, &team, 0);
    // An empty list ends the run here unless 'bmon' or 'team' will build its own.
    if (subjects.count == 0 && !with_team && !berserk) {
        debug_trace("nothing to test against!");
        return 0;
    }

    bool tested = false;
    static world_point2d polygon[MAXIMUM_GEOMETRY_POLYGON_POINTS];
    const i32 corners = map_action_get_parameters(action, 'poly', parameter_points2d, polygon,
        MAXIMUM_GEOMETRY_POLYGON_POINTS);
    if (corners > 0) {
        const bool closed = map_action_has_flag(action, 'clpo', parameter_flag);
        debug_trace("testing %s against a %s polygon with %d points", kind, closed ? "closed" : "open", corners);
        for (i32 i = 0; i < subjects.count; i++) {
            subject &s = subjects.entries[i];
            // Only x and y are tested, so height plays no part here or in the circle.
            s.passed = point_in_convex_polygon({s.position.x, s.position.y}, polygon, corners, closed) ? 1 : 0;
        }
        tested = true;
    }
    world_point2d centre;
    if (circle_centre(action, &centre)) {
        i32 radius = 0;
        if (map_action_get_i32(action, 'radi', parameter_distances, &radius, 0)) {
            debug_trace("testing %s against a circle at (%d, %d) w/radius %d", kind, centre.x, centre.y, radius);
            // The radius is widened so that its square is computed in 64 bits.
            const i64 r = radius;
            for (i32 i = 0; i < subjects.count; i++) {
                subject &s = subjects.entries[i];
                i64 dx = i64(s.position.x) - centre.x, dy = i64(s.position.y) - centre.y;
                dx = dx < 0 ? -dx : dx;
                dy = dy < 0 ? -dy : dy;
                // Checking each side against the radius first keeps the squares small enough for
                // 64 bits. The edge is outside: at radius 100 an offset of (60, 80) gives 10000
                // and fails, while (60, 79) gives 9841 and passes. A radius of 0 or less passes
                // nothing.
                s.passed = dx < r && dy < r && dx * dx + dy * dy < r * r ? 1 : 0;
            }
            // Set only when a radius was found; a centre alone leaves the marks as they were and
            // doesn't count as a test.
            tested = true;
        } else {
            debug_trace("found a centerpoint but no radius!");
        }
    }
    if (map_action_has_flag(action, '_map', parameter_flag)) {
        debug_trace("testing %s against entire map", kind);
        for (i32 i = 0; i < subjects.count; i++) subjects.entries[i].passed = 1;
        tested = true;
    }
    if (berserk) {
        debug_trace("testing all monsters to see if they are berserk");
        // From here on the polygon and circle marks no longer matter, as the list now holds units
        // from the whole monster array.
        rebuild_from_units([](const monster_data &m) { return (m.flags2 & MONSTER_FLAG2_BERSERK) != 0; });
        tested = true;
    }
    if (with_team) {
        debug_trace("testing %s against team index %d", kind, team);
        // When 'bmon' is given too, this second rebuild starts again from all units and does not
        // narrow the berserk ones.
        rebuild_from_units([team](const monster_data &m) {
            if (m.team != team || (m.flags2 & MONSTER_FLAG2_NOT_OF_TEAM)) return false;
            const marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(m.identifier));
            // A unit that has no marker passes; only a marker with the flag set excludes its unit.
            return !marker || !(marker->flags & MARKER_FLAG_LEFT_OUT);
        });
        tested = true;
    }
    i32 first = 0;
    if (map_action_get_i32(action, 'coun', parameter_integers, &first, 0)) {
        // This replaces earlier verdicts and also counts as a test on its own. With 10 subjects
        // and a count of 3, the first 3 are inside and 7 outside; 0 or less puts them all outside.
        for (i32 i = 0; i < subjects.count; i++) subjects.entries[i].passed = i < first ? 1 : 0;
    } else if (!tested) {
        debug_trace("didn't perform any tests (no circles or geometries)!");
        return 0;
    }

    // Results go to this action itself unless 'user' names another; an identifier that finds no
    // action ends the run with nothing written.
    i16 target = action;
    u16 user = 0;
    if (map_action_get_parameters(action, 'user', parameter_actions, &user, 1) == 1)
        target = find_map_action_by_identifier(user);
    if (target == NONE) {
        debug_trace("action to add results to is NONE!");
        return 0;
    }
    i32 maximum = MAXIMUM_GEOMETRY_SUBJECTS;
    // The limit applies to each output separately. A value above the list's capacity does no harm,
    // because write_output also stops at the subject count.
    if (map_action_get_i32(action, '_max', parameter_integers, &maximum, 0) && maximum < 0) maximum = 0;
    // After 'bmon' or 'team' the list holds units, whatever was gathered first.
    const i16 element_type = with_units || berserk || with_team ? parameter_units : parameter_objects;
    i32 added = 0;
    // The four outputs are independent and may all be asked for: 'insi' and 'outs' store
    // identifiers, 'inlo' and 'oulo' points.
    added += write_output(target, action, 'insi', true, false, element_type, maximum, kind);
    added += write_output(target, action, 'outs', false, false, element_type, maximum, kind);
    added += write_output(target, action, 'inlo', true, true, element_type, maximum, kind);
    added += write_output(target, action, 'oulo', false, true, element_type, maximum, kind);
    // Success needs at least one stored entry, so a test that ran but matched nothing for the
    // requested outputs returns 0.
    return added > 0 ? MAP_ACTION_SUCCESS : 0;
}
