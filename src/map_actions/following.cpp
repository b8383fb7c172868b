/*
 * Keeps a band of units placed behind a friendly army or its named leaders, run after run. A run
 * loads the saved state, or builds it when there is none, gathers band and leaders afresh, lets
 * follow_step choose whom to follow and order the move, then turns the outcome into activations of
 * other actions. The state has to be written back at the end, because its last ordered point and
 * flags decide whether the next run orders again and what it activates. Radius, standing distance
 * and mode are read only when the state is built, so later changes to those parameters go unseen.
 */
#include "map_actions/following.h"

#include <cstring>

#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/objects.h"

// Rebuilt from the action's identifiers on each run and not saved, so indices here must not be
// kept past the run.
struct followers {
    i16 band[MAXIMUM_FOLLOWERS];
    i16 band_count;
    i16 leaders[MAXIMUM_FOLLOWED_LEADERS];
    i16 leader_count;
    i16 team;
    world_point2d centre;
};

static u64 distance_squared(world_point2d a, world_point2d b)
{
    // Widening before the subtraction keeps the difference of two far apart coordinates from
    // overflowing 32 bits.
    const i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    return u64(dx * dx) + u64(dy * dy);
}

static i64 distance(world_point2d a, world_point2d b) { return i64(isqrt64(distance_squared(a, b))); }

static bool build_follow_globals(i16 action, follow_globals *globals)
{
    std::memset(globals, 0, sizeof(*globals));
    // The defaults go in before the reads below, which replace them where the action gives its own
    // values.
    globals->radius = 7680;
    globals->standing_distance = 256;
    map_action_get_i32(action, 'radi', parameter_distances, &globals->radius, 0);
    map_action_get_i32(action, 'fora', parameter_distances, &globals->standing_distance, 0);
    map_action_parameter_reference reference;
    // An 'obje' that is present but empty still selects leaders. The band then ends through 'lede'
    // instead of falling back to following an army.
    if (map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO, 'obje', parameter_units))
        globals->flags |= FOLLOW_LEADERS;
    if (map_action_has_flag(action, 'stop', parameter_flag)) globals->flags |= FOLLOW_STOP;
    return true;
}

static void collect_followers(i16 action, followers *collected)
{
    // One buffer serves both lists in turn. It is sized for the band, the larger of the two
    // limits, 16 against 12.
    u16 identifiers[MAXIMUM_FOLLOWERS];
    i32 n = map_action_get_parameters(action, 'subj', parameter_units, identifiers, MAXIMUM_FOLLOWERS);
    collected->band_count = n > 0 ? monster_identifiers_to_indices(identifiers, collected->band, i16(n)) : 0;
    n = map_action_get_parameters(action, 'obje', parameter_units, identifiers, MAXIMUM_FOLLOWED_LEADERS);
    collected->leader_count = n > 0 ? monster_identifiers_to_indices(identifiers, collected->leaders, i16(n)) : 0;
    // Dead leaders are dropped here, so a leader count of 0 later means that none is left alive to
    // follow.
    collected->leader_count = filter_out_dead_monsters(collected->leaders, collected->leader_count);
    // The first member's team stands for the whole band when armies are sorted into friends and
    // enemies.
    const monster_data *first = collected->band_count ? get_monster(collected->band[0]) : nullptr;
    collected->team = first ? first->team : NONE;
    i32 x = 0, y = 0;
    get_monster_group_center(collected->band_count, collected->band, &x, &y);
    collected->centre = {x, y};
}

static bool monster_position(i16 unit, world_point2d *point)
{
    const monster_data *monster = get_monster(unit);
    // The object index is checked against the array before get_object sees it. On false the point
    // is left unwritten, so callers must test the result.
    if (!monster || monster->object < 0 || monster->object >= object_data_array.maximum) return false;
    const object_data *body = get_object(monster->object);
    if (!body) return false;
    *point = {body->position.x, body->position.y};
    return true;
}

// Whether the band makes up most of a supergroup: then it is the band itself,
// whose centre is the band's own but for the rounding of its groups' centres.
// Followed, it would send the band a step away from itself at every run, and
// so on step by step off the map.
static bool mostly_the_band(const spatial_supergroup *supergroup, const followers *collected)
{
    i32 members = 0, of_the_band = 0;
    for (i16 k = 0; k < supergroup->group_count && k < MAXIMUM_SUPERGROUP_GROUPS; k++) {
        const spatial_group *group = get_spatial_group(supergroup->groups[k]);
        const i16 *member = group ? get_spatial_group_members(supergroup->groups[k]) : nullptr;
        if (!member) continue;
        for (i16 m = 0; m < group->count; m++) {
            members++;
            for (i16 b = 0; b < collected->band_count; b++)
                if (collected->band[b] == member[m]) {
                    of_the_band++;
                    break;
                }
        }
    }
    // A strict majority is needed: 5 of 8 members make it the band (10 > 8), while 4 of 8 do not.
    // A supergroup without readable members is not the band.
    return members > 0 && 2 * of_the_band > members;
}

// One run's placing of the band; true when it has nothing to follow.
static bool follow_step(follow_globals *globals, const followers *collected)
{
    const world_point2d centre = collected->centre;
    i16 army = NONE;
    i64 army_distance = 0;
    i64 enemy_x = 0, enemy_y = 0, weight = 0;
    i32 guard = 0;
    // The guard bounds the walk, so a list whose links form a loop still ends.
    for (i16 s = get_first_spatial_supergroup(); s != NONE && guard < MAXIMUM_SPATIAL_GROUPS; guard++) {
        const spatial_supergroup *supergroup = get_spatial_supergroup(s);
        if (!supergroup) break;
        const i16 next = supergroup->next;
        const i64 d = distance(centre, supergroup->centre);
        // The reach is measured to the supergroup's edge, not its centre: at distance 8500 with
        // radius 1000 the default 7680 still takes it in, as 7500 is left.
        if (d - supergroup->radius <= globals->radius) {
            if (i16(supergroup->team) == collected->team) {
                if (d != 0 && !mostly_the_band(supergroup, collected)) {
                    const spatial_supergroup *current = army != NONE ? get_spatial_supergroup(army) : nullptr;
                    // A nearer army replaces the current one whatever its strength; a stronger one
                    // may also be up to 1024 farther. With the current army at 3000, a stronger
                    // one at 3900 wins because 3900 < 4024. The outcome can depend on list order,
                    // since the compared distance moves with each change.
                    if (!current || d < army_distance ||
                        (supergroup->strength > current->strength && d < army_distance + 1024)) {
                        army = s;
                        army_distance = d;
                    }
                }
            } else if (d != 0) {
                // Enemies push the band towards its own side, weighted by strength.
                enemy_x += (i64(centre.x) - supergroup->centre.x) * supergroup->strength / d;
                enemy_y += (i64(centre.y) - supergroup->centre.y) * supergroup->strength / d;
                weight += supergroup->strength;
            }
        }
        s = next;
    }
    // The sum becomes a strength-weighted mean direction in 16.16, pointing from the enemies to
    // the band. A single enemy of strength 50 standing 2000 away along +x adds -2000 * 50 / 2000 =
    // -50, which becomes -65536. Enemies on opposite sides cancel, so the vector may be much
    // shorter.
    if (weight > 0) {
        enemy_x = enemy_x * 65536 / weight;
        enemy_y = enemy_y * 65536 / weight;
    }

    world_point2d followed = {0, 0};
    i64 offset = 0;
    bool found = false;
    if (!(globals->flags & FOLLOW_LEADERS)) {
        if (const spatial_supergroup *chosen = army != NONE ? get_spatial_supergroup(army) : nullptr) {
            followed = chosen->centre;
            // The army's radius is added to the standing distance later, so that the band stands
            // outside the army and not inside it. Leaders leave this at 0.
            offset = chosen->radius;
            found = true;
        }
    } else {
        u64 best = 0;
        for (i32 i = 0; i < collected->leader_count; i++) {
            world_point2d at;
            if (!monster_position(collected->leaders[i], &at)) continue;
            // Negative when the band is nearer the enemy side than this leader. With the vector
            // (-65536, 0), the band at x 5000 and the leader at 4000, it is -65536 * 1000.
            const i64 dot = enemy_x * (i64(centre.x) - at.x) + enemy_y * (i64(centre.y) - at.y);
            // The first leader the band has overtaken wins at once, even over a nearer one already
            // found; otherwise the nearest leader is taken.
            if (weight > 0 && dot < 0) {
                debug_trace("too far forward %08x,%08x", at.x, at.y);
                followed = at;
                found = true;
                break;
            }
            const u64 d = distance_squared(at, centre);
            if (!found || d < best) followed = at, best = d, found = true;
        }
    }

    if (!found) {
        // The retreat is ordered again on each run that finds nothing, while 'acab' is activated
        // only on the first of them.
        issue_general_order_command(ORDER_ISSUER_AI, general_order_retreat, collected->band_count, collected->band);
        return true;
    }
    // Without enemies in reach the band keeps to the side of the followed it already stands on.
    const angle direction = weight > 0 ? arctangent(i32(enemy_x), i32(enemy_y))
                                       : arctangent(centre.x - followed.x, centre.y - followed.y);
    const i64 reach = offset + globals->standing_distance;
    // Behind an army at the map's edge the point would lie in the band along
    // it, where the band would leave the battle.
    const world_point2d point = held_inside_edge_band({i32(followed.x + ((i64(cosine(direction)) * reach) >> 14)),
        i32(followed.y + ((i64(sine(direction)) * reach) >> 14))});
    // Orders are repeated only once the wanted point is more than 512 from the last ordered one,
    // so small shifts don't restart the move. That point changes only with an order, so slow drift
    // adds up: 300 gives none, 600 does.
    if (!(globals->flags & FOLLOW_STARTED) || distance(point, globals->last_move_point) > 512) {
        movement_order_data field = {};
        field.flags = MOVEMENT_GIVEN_FACING;
        // Half a turn from the direction of the offset, wrapping in 16 bits, makes the band look
        // back past the followed towards the enemy: 0xC000 becomes 0x4000.
        field.facing = u16(direction + 0x8000);
        issue_movement_command(ORDER_ISSUER_AI, &field, collected->band_count, collected->band, 1, &point);
        globals->last_move_point = point;
    } else if (globals->flags & FOLLOW_STOP) {
        for (i32 i = 0; i < collected->band_count; i++)
            if (monster_data *member = get_monster(collected->band[i])) member->flags |= 0x400000;
    }
    return false;
}

i32 follow_map_action(i16 action)
{
    follow_globals globals;
    if (!map_action_get_fixed_bytes(action, '!glb', i32(sizeof(globals)), &globals) &&
        !build_follow_globals(action, &globals)) {
        debug_trace("couldn't create globals");
        return 0;
    }
    globals.action = u16(action);

    followers collected;
    collect_followers(action, &collected);
    // The band is checked before the leaders, so when both are gone only 'lere' is activated.
    if (collected.band_count == 0) {
        for_each_map_action_in_parameter(activate_map_action, action, 'lere');
        return MAP_ACTION_FINISHED;
    }
    if ((globals.flags & FOLLOW_LEADERS) && collected.leader_count == 0) {
        for_each_map_action_in_parameter(activate_map_action, action, 'lede');
        return MAP_ACTION_FINISHED;
    }
    globals.centre = collected.centre;

    const bool nothing = follow_step(&globals, &collected);
    const bool was_far = globals.flags & FOLLOW_FAR;
    // Measured after follow_step, and so against the point it may just have ordered.
    const i64 away = distance(collected.centre, globals.last_move_point);
    // Two thresholds keep the state from flickering: at 2000 a band that was near stays near and
    // one that was far stays far. Having nothing to follow counts as far too, so it can activate
    // both 'acab' and 'acfa'.
    const bool far = nothing || away > (was_far ? 1536 : 2560);
    if (nothing && !(globals.flags & FOLLOW_NOTHING))
        for_each_map_action_in_parameter(activate_map_action, action, 'acab');
    if (far && !was_far) for_each_map_action_in_parameter(activate_map_action, action, 'acfa');
    // Only the two outcome flags are recomputed; the leader and stop flags set when the state was
    // built must survive.
    globals.flags = (globals.flags & ~(FOLLOW_FAR | FOLLOW_NOTHING)) | (far ? FOLLOW_FAR : 0) |
                    (nothing ? FOLLOW_NOTHING : 0) | FOLLOW_STARTED;
    map_action_set_parameter(action, '!glb', parameter_bytes, i32(sizeof(globals)), &globals);
    return 0;
}
