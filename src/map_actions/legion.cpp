/*
 * Moves several groups of units as one formation along a line or around a circle, and switches the
 * whole between marching and attacking. Each run legion_action loads its globals from '#glo' or
 * sets them up, gathers the living units, lets choose_legion_target find the enemies and the
 * anchor, then gives orders and stores the globals. Gathering must come first, since the choice
 * needs the team and the orders need the strength. Group places are offsets from the anchor,
 * turned with its facing.
 */
#include "map_actions/legion.h"

#include <cstring>

#include "core/alliances.h"
#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "map_actions/attack_ai.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/map_actions_internal.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/objects.h"

static constexpr i32 MAXIMUM_LISTED = MAXIMUM_MAP_ACTIONS;

// Row i belongs to groups[i] of the globals, whose unit_count tells how many entries are valid;
// team is that of the first living unit found.
struct legion_units {
    i16 units[MAXIMUM_LEGION_GROUPS][MAXIMUM_LEGION_UNITS];
    i16 team;
};

// Either both are set or both are NONE, as the first pass over the spatial groups fills them
// together; later code tests one and uses the other.
struct legion_choice {
    i16 nearest;  // spatial groups, -1 none
    i16 target;
};

static world_point2d offset_point(world_point2d base, i32 x, i32 y) { return {i32(i64(base.x) + x), i32(i64(base.y) + y)}; }

// Checks the stored bytes before they serve as indices. A container action that has gone makes the
// whole set unusable, which leads to a new set-up; a group with container NONE is accepted,
// because set-up itself leaves such groups.
bool legion_globals_usable(const legion_globals &g)
{
    if (g.group_count < 0 || g.group_count > MAXIMUM_LEGION_GROUPS) return false;
    for (i32 i = 0; i < g.group_count; i++) {
        const legion_group &group = g.groups[i];
        if (group.guarded < -1 || group.guarded >= MAXIMUM_LEGION_GROUPS) return false;
        if (group.container != NONE && !get_map_action(group.container)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- set-up

static bool set_up_legion(i16 action, legion_globals *g)
{
    // Clearing gives mode 0 (marching), no flags and zero offsets. The defaults must be in place
    // before the optional parameters are read over them.
    std::memset(g, 0, sizeof(*g));
    g->view_radius = 25600;
    g->reach[0] = 10240;
    g->reach[1] = 14336;
    g->ratio = 0x20000;
    g->tolerance = 0x10000;
    g->margin = 2048;
    g->action = action;
    map_action_get_i32(action, 'vira', parameter_distances, &g->view_radius, 0);
    map_action_get_i32(action, 'atra', parameter_distances, &g->reach[0], 0);
    map_action_get_i32(action, 'atra', parameter_distances, &g->reach[1], 1);
    map_action_get_i32(action, 'pora', parameter_fractions, &g->ratio, 0);
    map_action_get_i32(action, 'vide', parameter_fractions, &g->tolerance, 0);
    map_action_get_i32(action, 'podt', parameter_distances, &g->margin, 0);

    map_action_parameter_reference line;
    if (!map_action_find_parameter(&line, action, 0, 'line', parameter_points2d) || line.count != 2 ||
        !map_action_get_point2d(action, 'line', &g->line_start, 0) ||
        !map_action_get_point2d(action, 'line', &g->line_end, 1)) {
        debug_trace("the line needs two points");
        return false;
    }
    // For a circle the line's first point is the centre and its length the radius.
    if (map_action_has_flag(action, 'circ', parameter_flag)) {
        g->flags |= LEGION_CIRCLE;
        g->circle_radius = i16(distance2d(g->line_start, g->line_end));
    }
    i32 count = -1;
    if (!map_action_get_i32(action, 'coun', parameter_integers, &count, 0) || count < 0 ||
        count > MAXIMUM_LEGION_GROUPS) {
        debug_trace("group count missing or out of range");
        return false;
    }
    g->group_count = count;

    world_point2d reference = {0, 0};
    i16 reference_facing = 0;
    // Group places and facings are stored relative to this reference; without one of its own the
    // action takes the first group's place and facing.
    if (!map_action_get_point2d(action, 'cent', &reference, 0))
        map_action_get_point2d(action, 'grce', &reference, 0);
    if (!map_action_get_i16(action, 'faci', parameter_facings, &reference_facing, 0))
        map_action_get_i16(action, 'grfa', parameter_facings, &reference_facing, 0);

    // A group without a usable place, guard index or container stays in the array with container
    // NONE, so the indices in 'grgd' still fit the other groups. A lone group may do without a
    // place and then stands on the anchor.
    for (i32 i = 0; i < count; i++) {
        legion_group &group = g->groups[i];
        group.container = NONE;
        group.guarded = -1;
        i16 facing = reference_facing;
        map_action_get_i16(action, 'grfa', parameter_facings, &facing, i);
        group.facing_offset = angle(facing - reference_facing);
        map_action_get_i32(action, 'grfo', parameter_integers, &group.formation, i);
        bool usable = true;
        world_point2d place;
        if (map_action_get_point2d(action, 'grce', &place, i)) {
            world_point2d offset = {i32(i64(place.x) - reference.x), i32(i64(place.y) - reference.y)};
            // Turned here by the reference facing and in give_legion_orders by minus the anchor
            // facing, so the offset follows the formation's heading; with equal facings it comes
            // back as it was, apart from rounding.
            rotate_point2d(&offset, {0, 0}, angle(reference_facing));
            group.offset_x = offset.x;
            group.offset_y = offset.y;
        } else if (count > 1) {
            usable = false;
        }
        i32 guarded = -1;
        map_action_get_i32(action, 'grgd', parameter_integers, &guarded, i);
        if (guarded < -1 || guarded >= count) usable = false;
        else group.guarded = guarded;
        i16 container = 0;
        const i16 found = map_action_get_i16(action, 'grun', parameter_actions, &container, i)
                              ? find_map_action_by_identifier(u16(container))
                              : i16(NONE);
        if (found == NONE) usable = false;
        if (usable) group.container = found;
        else group.guarded = -1;
    }
    return true;
}

// ---------------------------------------------------------------- each run

// Each group's existing units (60 in all); sums of vitality and strength; the team.
static i32 gather_legion_units(legion_globals *g, legion_units *units, u32 *vitality)
{
    i32 total = 0;
    u32 vitality_sum = 0, strength = 0;
    units->team = NONE;
    for (i32 i = 0; i < g->group_count; i++) {
        legion_group &group = g->groups[i];
        // Cleared before the skip, so a group left out this run gets no orders for units of an
        // earlier one.
        group.unit_count = 0;
        if (group.container == NONE || total >= MAXIMUM_LEGION_UNITS) continue;
        u16 identifiers[MAXIMUM_LEGION_UNITS];
        const i32 n = map_action_get_parameters(group.container, 'subj', parameter_units, identifiers,
            MAXIMUM_LEGION_UNITS - total);
        i16 *list = units->units[i];
        i16 count = n > 0 ? monster_identifiers_to_indices(identifiers, list, i16(n)) : 0;
        count = filter_out_dead_monsters(list, count);
        group.unit_count = count;
        total += count;
        for (i32 u = 0; u < count; u++) {
            const monster_data *monster = get_monster(list[u]);
            if (units->team == NONE) units->team = monster->team;
            const object_data *body = monster->object >= 0 && monster->object < object_data_array.maximum
                                          ? get_object(monster->object) : nullptr;
            if (body) vitality_sum += u32(body->vitality);
            if (const monster_definition *definition = get_monster_definition(monster->definition_index))
                strength += u32(definition->power);
        }
        i32 x = 0, y = 0;
        group.spread = get_monster_group_center(count, list, &x, &y);
        group.centre_x = x;
        group.centre_y = y;
    }
    g->strength = strength;
    *vitality = vitality_sum;
    return total;
}

static bool enemy_group(const spatial_group &group, i16 team)
{
    return group.team != team && !teams_allied(team, group.team) && group.strength != 0;
}

// d of the group from the anchor: doubled when the group faces away from it.
static i64 legion_distance(const spatial_group &group, world_point2d anchor)
{
    i64 d = exact_distance(group.centre, anchor);
    const i64 dot = i64(cosine(group.facing)) * (i64(group.centre.x) - anchor.x) +
                    i64(sine(group.facing)) * (i64(group.centre.y) - anchor.y);
    return dot < 0 ? 2 * d : d;
}

// Finds two enemy groups and from them the anchor the formation stands on. Distances are measured
// from the anchor of the last run, so the new one is stored only at the end.
static legion_choice choose_legion_target(legion_globals *g, i16 team, bool first_run)
{
    if (first_run) {
        g->anchor = g->line_start;
        g->anchor_facing = direction_of(i64(g->line_start.x) - g->line_end.x, i64(g->line_start.y) - g->line_end.y);
    }
    g->flags &= ~(LEGION_AT_START | LEGION_ENEMY_IN_REACH);
    legion_choice choice = {NONE, NONE};
    i64 nearest_value = 0, best_value = 0;
    for_each_spatial_group([&](i16 index, const spatial_group &group) {
        if (!enemy_group(group, team)) return;
        const i64 d = legion_distance(group, g->anchor);
        if (d >= g->view_radius) return;
        // outer takes off the group's reach as well, so nearest is the group whose reach comes
        // closest to the anchor; inner stops at its radius and selects the target.
        const i64 outer = d - group.radius - group.reach, inner = d - group.radius;
        if (choice.nearest == NONE || outer < nearest_value) choice.nearest = index, nearest_value = outer;
        if (choice.target == NONE || inner < best_value) choice.target = index, best_value = inner;
    });
    // A stronger group within the margin of the best is the better target.
    i64 target_value = best_value;
    if (choice.target != NONE) {
        u16 strongest = get_spatial_group(choice.target)->strength;
        for_each_spatial_group([&](i16 index, const spatial_group &group) {
            if (!enemy_group(group, team)) return;
            const i64 d = legion_distance(group, g->anchor);
            if (d >= g->view_radius) return;
            const i64 inner = d - group.radius;
            // best_value stays fixed during the search, so the margin cannot creep outwards. With
            // a best of 3000 and a margin of 2048, a stronger group at 5000 qualifies and one at
            // 5048 does not.
            if (inner < best_value + g->margin && group.strength > strongest) {
                strongest = group.strength;
                choice.target = index;
                target_value = inner;
            }
        });
    }

    // With no enemy in view the formation makes for the end of the line and faces along it.
    world_point2d anchor = g->line_end;
    angle facing = direction_of(i64(g->line_end.x) - g->line_start.x, i64(g->line_end.y) - g->line_start.y);
    if (choice.nearest != NONE) {
        const spatial_group *nearest = get_spatial_group(choice.nearest);
        const spatial_group *target = get_spatial_group(choice.target);
        if (g->flags & LEGION_CIRCLE) {
            const angle toward = direction_of(i64(target->centre.x) - g->line_start.x,
                i64(target->centre.y) - g->line_start.y);
            anchor = {i32(g->line_start.x + ((i64(cosine(toward)) * g->circle_radius) >> 14)),
                i32(g->line_start.y + ((i64(sine(toward)) * g->circle_radius) >> 14))};
        } else {
            // Drops the nearest enemy's centre onto the line, clamped to its ends. along keeps the
            // factor length2 until the last division, so no fraction is lost before it.
            const i64 lx = i64(g->line_end.x) - g->line_start.x, ly = i64(g->line_end.y) - g->line_start.y;
            const i64 length2 = lx * lx + ly * ly;
            world_point2d projection = g->line_start;
            i64 along = 0;  // of the projection from the start, x length2
            if (length2 > 0) {
                along = (i64(nearest->centre.x) - g->line_start.x) * lx + (i64(nearest->centre.y) - g->line_start.y) * ly;
                if (along < 0) along = 0;
                if (along > length2) along = length2;
                projection = {i32(g->line_start.x + lx * along / length2), i32(g->line_start.y + ly * along / length2)};
            }
            anchor = projection;
            // A projection within the enemy's radius plus reach is drawn back towards the start,
            // to the edge of that circle. On a line from (0, 0) to (20000, 0), an enemy at (12000,
            // 3000) with outer 5000 gives the projection (12000, 0), back 4000 and the anchor
            // (8000, 0).
            const i64 outer = i64(nearest->radius) + nearest->reach;
            const u64 off2 = exact_distance_squared(projection, nearest->centre);
            if (off2 < u64(outer * outer)) {
                const i64 back = i64(isqrt64(u64(outer * outer) - off2));
                const i64 length = i64(isqrt64(u64(length2)));
                const i64 from_start = exact_distance(projection, g->line_start);
                // Too little line is left to draw back on, so the legion is pressed against its
                // start.
                if (length == 0 || back >= from_start) {
                    anchor = g->line_start;
                    g->flags |= LEGION_AT_START;
                } else {
                    anchor = {i32(projection.x - lx * back / length), i32(projection.y - ly * back / length)};
                }
            }
        }
        facing = direction_of(i64(nearest->centre.x) - anchor.x, i64(nearest->centre.y) - anchor.y);
    }
    // An enemy counts as in reach up to reach[1] during an attack and up to reach[0] otherwise, by
    // default 14336 and 10240. The gap keeps an enemy near the limit from flipping the mode on
    // every run.
    if (choice.target != NONE && target_value < g->reach[g->mode == 1 ? 1 : 0]) g->flags |= LEGION_ENEMY_IN_REACH;

    // The sign tells whether the new anchor lies further along the line. During an attack only
    // such a step is taken; a marching legion may also draw back.
    const i64 forward = (i64(anchor.x) - g->anchor.x) * (i64(g->line_end.x) - g->line_start.x) +
                        (i64(anchor.y) - g->anchor.y) * (i64(g->line_end.y) - g->line_start.y);
    if (first_run || g->mode != 1 || forward > 0) {
        g->anchor = anchor;
        g->anchor_facing = facing;
    }
    return choice;
}

// Sets a flag in the stored globals of the allied 'legi' actions, for them to act on when they
// next run. One without stored globals is passed over.
static void call_allies(i16 action)
{
    u16 allies[MAXIMUM_LISTED];
    const i32 count = map_action_get_parameters(action, 'alli', parameter_actions, allies, MAXIMUM_LISTED);
    for (i32 i = 0; i < count; i++) {
        const i16 ally = find_map_action_by_identifier(allies[i]);
        if (ally < 0 || get_map_action_type(ally) != 'legi') continue;
        legion_globals other;
        if (!map_action_get_fixed_bytes(ally, '#glo', i32(sizeof(other)), &other)) continue;
        other.flags |= LEGION_CALLED;
        map_action_set_parameter(ally, '#glo', parameter_bytes, i32(sizeof(other)), &other);
    }
}

static bool enemy_near(world_point2d point, i16 team, i64 reach)
{
    bool found = false;
    for_each_spatial_group([&](i16, const spatial_group &group) {
        if (!found && enemy_group(group, team) && exact_distance(group.centre, point) < reach) found = true;
    });
    return found;
}

static void give_legion_orders(i16 action, legion_globals *g, const legion_units &units, const legion_choice &choice,
    bool first_run)
{
    const i16 previous_mode = g->mode;
    // Losses, a call or being pressed to the start each suffice to begin an attack; an enemy in
    // reach must also be outmatched. Strength 300 against 100 gives 0x30000 and passes the default
    // ratio of 0x20000, while 200 against 100 only equals it and does not.
    if (g->mode == 0) {
        bool attack = (g->flags & (LEGION_LOSSES | LEGION_CALLED | LEGION_AT_START)) != 0;
        if (!attack && (g->flags & LEGION_ENEMY_IN_REACH) && choice.target != NONE) {
            const i64 theirs = get_spatial_group(choice.target)->strength;
            i64 ratio = theirs ? (i64(g->strength) << 16) / theirs : 0x7FFFFFFF;
            if (ratio > 0x7FFFFFFF) ratio = 0x7FFFFFFF;
            attack = ratio > g->ratio;
        }
        if (attack) g->mode = 1;
    } else if (!(g->flags & LEGION_ENEMY_IN_REACH)) {
        g->mode = 0;
    }
    // The lists run only when the mode changes. They may remove this very action, so its
    // identifier is taken first and no orders follow if it has gone.
    if (g->mode != previous_mode) {
        const u16 identifier = u16(get_map_action_identifier(action));
        if (g->mode == 1) {
            call_allies(action);
            for_each_map_action_in_parameter(deactivate_map_action, action, 'deat');
            for_each_map_action_in_parameter(activate_map_action, action, 'acat');
        } else {
            for_each_map_action_in_parameter(deactivate_map_action, action, 'demo');
            for_each_map_action_in_parameter(activate_map_action, action, 'acmo');
        }
        if (!map_action_still_there(action, identifier)) return;
    }

    for (i32 i = 0; i < g->group_count; i++) {
        legion_group &group = g->groups[i];
        if (group.unit_count <= 0) continue;
        world_point2d offset = {group.offset_x, group.offset_y};
        rotate_point2d(&offset, {0, 0}, angle(-g->anchor_facing));
        world_point2d point = offset_point(g->anchor, offset.x, offset.y);
        const angle facing = angle(g->anchor_facing + group.facing_offset);
        bool attacking = false;
        if (g->mode == 1) {
            // In an attack a guarding group keeps its spacing to the group it guards and fights
            // only when an enemy nears its own place. Once the guarded group has no units, it
            // attacks like the unguarded ones.
            const legion_group *guarded = group.guarded >= 0 && group.guarded < g->group_count
                                              ? &g->groups[group.guarded] : nullptr;
            if (guarded && guarded->unit_count > 0) {
                // Keep the place relative to where the guarded group actually stands.
                world_point2d guarded_offset = {guarded->offset_x, guarded->offset_y};
                rotate_point2d(&guarded_offset, {0, 0}, angle(-g->anchor_facing));
                // With the guarded group standing at (5000, 5000) and turned offsets of (0, 2000)
                // for this group and (1000, 0) for the guarded one, the place is (4000, 7000).
                point = {i32(i64(guarded->centre_x) + offset.x - guarded_offset.x),
                    i32(i64(guarded->centre_y) + offset.y - guarded_offset.y)};
                // The wider limit for a group already attacking keeps it from dropping in and out
                // of the fight.
                attacking = enemy_near(point, units.team, group.mode == 1 ? 6144 : 4096);
            } else {
                attacking = true;
            }
        }
        if (attacking) {
            const attack_ai_zone zone = {0, g->anchor, g->reach[1]};
            add_attack_ai_request(units.units[i], group.unit_count, zone);
        } else {
            // Compared with the last order given, not with the last run, so slow drifts add up
            // until they pass a limit. A group coming out of an attack is ordered back in any
            // case.
            const bool turned = absolute_angle_difference(facing, group.facing) >= 5462;
            const bool moved = exact_distance(point, {group.point_x, group.point_y}) > 1024;
            if (turned || moved || group.mode == 1 || first_run) {
                movement_order_data field = {};
                field.flags = MOVEMENT_IN_FORMATION | MOVEMENT_GIVEN_FACING;
                field.formation = u16(group.formation);
                field.facing = facing;
                issue_movement_command(ORDER_ISSUER_AI, &field, group.unit_count, units.units[i], 1, &point);
                group.point_x = point.x;
                group.point_y = point.y;
                group.facing = facing;
            }
        }
        // Set last, because the tests above need the mode of the previous run.
        group.mode = attacking ? 1 : 0;
    }
    g->flags &= ~LEGION_CALLED;
}

i32 legion_action(i16 action)
{
    const map_action *self = get_map_action(action);
    if (!self) return 0;
    const u16 identifier = self->identifier;
    legion_globals g;
    bool first_run = false;
    if ((self->flags & MAP_ACTION_NOT_YET_EXECUTED) ||
        !map_action_get_fixed_bytes(action, '#glo', i32(sizeof(g)), &g) || !legion_globals_usable(g)) {
        if (!set_up_legion(action, &g)) return 0;
        first_run = true;
    }
    g.action = action;

    legion_units units;
    u32 vitality = 0;
    if (gather_legion_units(&g, &units, &vitality) == 0) return MAP_ACTION_FINISHED;
    // The baseline moves only when losses are noted, so small ones add up. The default tolerance
    // allows 0x10000 >> 8 = 256: from a baseline of 5300 a sum of 5100 passes, while 5000 counts
    // as losses.
    if (first_run || !(g.flags & LEGION_SET_UP)) {
        g.last_vitality = vitality;
    } else if (i64(vitality) + (g.tolerance >> 8) < i64(g.last_vitality)) {
        g.flags |= LEGION_LOSSES;
        g.last_vitality = vitality;
    } else {
        g.flags &= ~LEGION_LOSSES;
    }

    const legion_choice choice = choose_legion_target(&g, units.team, first_run || !(g.flags & LEGION_SET_UP));
    i32 result = 0;
    map_action_parameter_reference fall;
    // With a 'fall' parameter, being pressed to the start ends the action; without one,
    // give_legion_orders takes it as a reason to attack.
    if ((g.flags & LEGION_AT_START) &&
        map_action_find_parameter(&fall, action, PARAMETER_EMPTY_TOO, 'fall', parameter_actions)) {
        for_each_map_action_in_parameter(activate_map_action, action, 'fall');
        result = MAP_ACTION_FINISHED;
    } else {
        give_legion_orders(action, &g, units, choice, first_run);
    }
    g.flags |= LEGION_SET_UP;
    // The lists activated above may have removed the action, so the globals are stored only if it
    // is still there.
    if (map_action_still_there(action, identifier))
        map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof(g)), &g);
    return result;
}
