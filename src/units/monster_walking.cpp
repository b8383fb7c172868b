// Walking and steering: waypoints, replanning a path to the unit's goal, and
// one tick of a unit that moves, turns, engages or aims.
#include "units/monster_update.h"

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/players.h"
#include "foundation/maths.h"
#include "units/monster_attacks.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "units/units_internal.h"
#include "world/flags.h"
#include "world/media.h"
#include "world/objects.h"
#include "world/path.h"
#include "world/terrain.h"

using namespace units_internal;

// Turns a unit's standing order into steps over the ground. Replanning takes the order held in the
// flags, works out a destination, asks for a path and picks an action; the tick then turns the
// body, moves it and reacts to what it hit. Reaching the destination either starts the ordered act
// or moves the waypoint index on, and raises the recheck flag that the next replan clears. They
// all meet in the unit's record, chiefly its flags, goal, goal distance and wanted facing. Calls
// that can remove the unit are followed by a fresh lookup by index before the record is used
// again.
void reach_monster_waypoint(i16 index)
{
    monster_data *monster = live_monster(index);
    if (!monster) return;
    // 1.
    monster->flags2 &= ~0x200u;
    // A unit that still has a target goes back to its attack order. The waypoint index stays as it
    // was, so the route can be taken up again from the same point.
    if (monster->flags & MONSTER_FLAG_HAS_TARGET) {
        monster->flags &= ~(MONSTER_FLAG_ATTACK_LOCATION | FLAG_WALKING_ORDER);
        monster->flags |= MONSTER_FLAG_ATTACK_ORDER;
        return;
    }
    // 2.
    monster->flags &= ~(MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_ATTACK_LOCATION);
    // A patrol needs two points. With one, the turn back below would store count - 2 = -1 in a u8
    // and index waypoint 255.
    if (monster->waypoint_count < 2) monster->flags &= ~(MONSTER_FLAG_PATROL | FLAG_WALKING_BACK);
    // This only marks the unit for a replan; no path is requested here. Dropping the walking-order
    // flag lets that replan count a very near waypoint as already reached.
    auto replan = [&] {
        monster->flags |= MONSTER_FLAG_RECHECK;
        monster->flags &= ~FLAG_WALKING_ORDER;
    };
    // 3.
    if (monster->flags & FLAG_WALKING_BACK) {
        // The index is widened to a signed value so that stepping back from 0 gives -1 instead of
        // wrapping. Three points are visited as 0, 1, 2, 1, 0, 1, 2.
        i32 next = i32(monster->waypoint_index) - 1;
        if (next < 0) {
            next = 1;
            monster->flags &= ~FLAG_WALKING_BACK;
        }
        monster->waypoint_index = u8(next);
        replan();
        return;
    }
    // 4.
    if (monster->waypoint_index + 1 < monster->waypoint_count) {
        monster->waypoint_index++;
        replan();
        return;
    }
    // 5.
    if (monster->flags & MONSTER_FLAG_PATROL) {
        if (monster->flags & MONSTER_FLAG_PATROL_BACK_AND_FORTH) {
            monster->flags |= FLAG_WALKING_BACK;
            // The last point has just been reached, so the way back starts at the one before it:
            // index 1 of three, index 0 of two.
            monster->waypoint_index = u8(monster->waypoint_count - 2);
        } else {
            monster->waypoint_index = 0;
        }
        replan();
        return;
    }
    // 6.
    monster->waypoint_count = 0;
    monster->waypoint_index = 0;
    // The flags are copied before the two bits are cleared, so the final facing is still known
    // after the success action, which may change or remove the unit.
    u32 flags = monster->flags;
    monster->flags &= ~(MONSTER_FLAG_SUCCESS_ACTION | MONSTER_FLAG_FINAL_FACING);
    if (flags & MONSTER_FLAG_SUCCESS_ACTION) succeed_success_action(monster);
    monster = live_monster(index);
    if (!monster) return;
    if (flags & MONSTER_FLAG_FINAL_FACING) {
        // The turn comes first; once it is complete, the tick itself asks for the next action.
        monster->wanted_facing = monster->final_facing;
        set_monster_action(index, monster_action_turn, 0);
    } else {
        choose_next_monster_action(index);
    }
}

// The kinds of order are tried in the same precedence as in replanning: pick-up, then activation,
// then waypoints. An object order is cleared before it is tested, so one that can no longer be
// carried out is dropped and not tried again.
void arrive_monster(i16 index)
{
    monster_data *monster = live_monster(index);
    if (!monster) return;
    if (monster->flags & MONSTER_FLAG_PICK_UP_ORDER) {
        monster->flags &= ~MONSTER_FLAG_PICK_UP_ORDER;
        // The object may have gone or changed during the walk, so it is tested again on arrival.
        if (order_object_present(monster) &&
            monster_can_pick_up_object(index, monster->order_object, u16(monster->order_object_identifier)))
            set_monster_action(index, monster_action_pick_up, 0);
        else
            choose_next_monster_action(index);
        return;
    }
    if (monster->flags2 & FLAG2_ACTIVATION_ORDERS) {
        // The choice between activating and deactivating must be read before the order bits are
        // cleared.
        bool activate = (monster->flags2 & FLAG2_ACTIVATE) != 0;
        monster->flags2 &= ~FLAG2_ACTIVATION_ORDERS;
        if (order_object_present(monster) && object_can_be_activated(monster->order_object, activate ? 1 : 0))
            set_monster_action(index, activate ? monster_action_activate : monster_action_deactivate, 0);
        else
            choose_next_monster_action(index);
        return;
    }
    reach_monster_waypoint(index);
}

// At most two requests: a first -2 leaves the request's goal at its start, so
// a second one cannot fail that way; a second -2 all the same leaves no path.
static void request_path(i16 index, monster_data *monster, const object_data *body, const world_point2d &destination)
{
    // The old path is given up before a new one is requested, and the field is set to NONE so that
    // two failed attempts leave no stale path index.
    if (monster->path != NONE) delete_path(&monster->path);
    monster->path = NONE;
    for (i32 attempt = 0; attempt < 2; attempt++) {
        path_request request = {};
        request.forbidden_terrain = monster->impassable_terrain;
        request.object_index = monster->object;
        request.start_x = body->position.x;
        request.start_y = body->position.y;
        request.goal_x = destination.x;
        request.goal_y = destination.y;
        i16 path = find_path(index, &request);
        // Only -2 earns another attempt. Any other negative result ends the loop and is stored as
        // NONE.
        if (path == -2) continue;
        monster->path = path < 0 ? i16(NONE) : path;
        break;
    }
    if (monster->path != NONE) advance_monster_path(index);
}

// The first order that applies decides the destination: pick-up, activation, attack, waypoint,
// then final facing. Later ones wait untouched, so a unit with both an attack order and waypoints
// heads for the attack.
void replan_monster_movement(i16 index)
{
    monster_data *monster = live_monster(index);
    object_data *body = monster_body(monster);
    if (!monster || !body) return;
    monster->flags &= ~MONSTER_FLAG_RECHECK;
    // 1.
    world_point2d destination = {body->position.x, body->position.y};
    bool have_destination = false;
    if (monster->flags & MONSTER_FLAG_PICK_UP_ORDER) {
        if (!order_object_present(monster) ||
            !monster_can_pick_up_object(index, monster->order_object, u16(monster->order_object_identifier))) {
            // The dead order is cleared before another action is chosen; otherwise the next replan
            // would find it again.
            monster->flags &= ~MONSTER_FLAG_PICK_UP_ORDER;
            choose_next_monster_action(index);
            return;
        }
        const object_data *item = get_object(monster->order_object);
        destination = {item->position.x, item->position.y};
        have_destination = true;
    } else if (monster->flags2 & FLAG2_ACTIVATION_ORDERS) {
        // Only the object's presence matters here; whether it can be activated is tested on
        // arrival.
        if (!order_object_present(monster)) {
            monster->flags2 &= ~FLAG2_ACTIVATION_ORDERS;
            choose_next_monster_action(index);
            return;
        }
        const object_data *item = get_object(monster->order_object);
        destination = {item->position.x, item->position.y};
        have_destination = true;
    } else if (monster->flags & MONSTER_FLAG_ATTACK_ORDER) {
        if (monster->flags & MONSTER_FLAG_ATTACK_LOCATION) {
            // An attack on a place uses the stored point. An attack on a unit heads for the
            // intercept point, falling back to the target's present position, and failing that to
            // the unit's own position set above.
            destination = monster->attack_location;
        } else if (!get_monster_intercept_point(index, &destination)) {
            const object_data *target = monster_body(live_monster(monster->target));
            if (target) destination = {target->position.x, target->position.y};
        }
        have_destination = true;
    } else if (monster->waypoint_index < monster->waypoint_count) {
        destination = monster->waypoints[monster->waypoint_index];
        have_destination = true;
    } else if (monster->flags & MONSTER_FLAG_FINAL_FACING) {
        // The flag is cleared as the turn starts, so the final facing is taken up once.
        monster->wanted_facing = monster->final_facing;
        monster->flags &= ~MONSTER_FLAG_FINAL_FACING;
        set_monster_action(index, monster_action_turn, 0);
        return;
    }
    if (!have_destination) {
        choose_next_monster_action(index);
        return;
    }

    i16 action = monster_action_move;
    // 2.
    if ((monster->flags & MONSTER_FLAG_ATTACK_ORDER) && !(monster->flags2 & FLAG2_ACTIVATION_ORDERS) &&
        !(monster->flags & MONSTER_FLAG_PICK_UP_ORDER)) {
        // The sign decides: negative looks for a retreat point and engages if there is none, zero
        // engages on the spot, and positive keeps walking towards the destination.
        i32 range = monster_attack_range_test(index);
        const monster_definition *definition = definition_of(monster);
        if (range < 0) {
            angle facing = 0;
            world_point2d retreat;
            if (find_monster_retreat_destination(index, nullptr, &retreat, &facing)) {
                destination = retreat;
                monster->flags |= FLAG_BACKING_OFF;
            } else {
                action = monster_action_engage;
            }
        } else if (range == 0) {
            action = monster_action_engage;
            (void)definition;
        }
    }
    // 3.
    if (monster->flags & FLAG_TURN_ONLY) {
        // Turn-only is handled before engaging and before any path request, so such a unit just
        // faces the destination, even when the range test chose to engage.
        monster->flags &= ~0x219u;
        monster->wanted_facing = arctangent(destination.x - body->position.x, destination.y - body->position.y);
        set_monster_action(index, monster_action_turn, 0);
        return;
    }
    if (action == monster_action_engage) {
        set_monster_action(index, monster_action_engage, 0);
        return;
    }
    // 4.
    i16 parameter = move_parameter(monster);
    // The final destination is stored before the path is requested, while the arrival test below
    // measures to the local destination and so does not depend on what the path does to the goal.
    monster->goal = destination;
    monster->flags &= ~0x40000u;
    request_path(index, monster, body, destination);
    monster = live_monster(index);
    if (!monster) return;
    update_goal_bearing(monster, body);
    // A unit with the walking-order flag is never counted as arrived here, however near it stands.
    bool arrived = distance_to(body, destination) < ARRIVAL_DISTANCE && !(monster->flags & FLAG_WALKING_ORDER);
    if (arrived) {
        arrive_monster(index);
        return;
    }
    // 5.
    if (monster->action != monster_action_move)
        set_monster_action(index, monster_action_move, parameter);
    else
        monster->action_parameter = parameter;
}

// Only a unit ordered to a point in the band along the map's edge leaves the
// battle there. A walk steps along the unit's facing, which swings round to
// its goal no faster than it turns, so a goal near the edge and off to one
// side is reached by an arc that may cross the band; and a pursuit's lead
// point, a detour or a step round a blocker may lie in it. The edge holds such
// a unit as a wall would while it turns back in.
static bool sent_into_edge_band(const monster_data *monster)
{
    // These orders outrank waypoints when replanning, so a waypoint in the band says nothing about
    // where the unit is heading now.
    if ((monster->flags & (MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_PICK_UP_ORDER)) ||
        (monster->flags2 & FLAG2_ACTIVATION_ORDERS))
        return false;
    // The index is checked first because a finished route has count 0 and no valid waypoint to
    // read.
    return monster->waypoint_index < monster->waypoint_count &&
           in_edge_band(monster->waypoints[monster->waypoint_index]);
}

// Stops the walk for a while without changing the action. The tick resumes only once the timer is
// below zero, so a timer of exactly 0 still holds the unit.
static void pause_walk(monster_data *monster, object_data *body, const monster_definition *definition, i16 ticks)
{
    play_slot(monster->object, definition, is_skeletal(body) ? 7 : 3, 256, 3);
    body->flags |= OBJECT_PAUSED;
    body->velocity = {0, 0, 0};
    monster->action_timer = ticks;
    monster->action_counter = 0;
}

// The target check and firing on the move come before the animation-frame gate, so they run on
// ticks when a frame-stepped unit neither turns nor walks. Everything after the gate is scaled by
// the frame's length.
void move_monster_one_tick(i16 index)
{
    monster_data *monster = live_monster(index);
    object_data *body = monster_body(monster);
    const monster_definition *definition = definition_of(monster);
    if (!monster || !body || !definition) return;

    // 1.
    if ((monster->flags & (MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET)) ==
        (MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET)) {
        monster_data *target = live_monster(monster->target);
        const monster_definition *target_definition = definition_of(target);
        if (!target || (target->flags & MONSTER_FLAG_OUT_OF_PLAY) ||
            (target_definition && (target_definition->flags & DEFINITION_UNSEEN_BY_CLASS_0) && definition->class_ == 0)) {
            // A target that is gone, out of play or unseen by this unit's class ends the attack,
            // and the unit idles for the rest of the tick.
            monster->flags &= ~0x19u;
            set_monster_action(index, monster_action_idle, 0);
            return;
        }
    }
    // 2.
    i8 action = monster->action;
    // The action timer doubles as the gap between shots, so a unit held by a pause timer does not
    // fire either.
    if ((action == monster_action_move || action == monster_action_engage) &&
        ((monster->flags & MONSTER_FLAG_ATTACK_ORDER) || monster->target != NONE) && monster->action_timer <= 0 &&
        !(monster->flags & FLAG_TURN_ONLY)) {
        if (fire_monster_on_the_move(index)) {
            monster = live_monster(index);
            if (!monster) return;
            // A shot costs 15 ticks. In a campaign, for an owner whose player_word is 1,
            // difficulty level 1 makes it 30 and level 0 makes it 45.
            i16 timer = 15;
            const player_data *owner = monster->owner >= 0 && monster->owner < get_player_count()
                ? get_player_data(monster->owner) : nullptr;
            if (owner && owner->player_word == 1 && game_globals && (game_globals->parameter_flags & PARAMETER_CAMPAIGN)) {
                if (game_globals->difficulty_level == 1) timer += 15;
                if (game_globals->difficulty_level == 0) timer += 30;
            }
            monster->action_timer = timer;
            return;
        }
        monster = live_monster(index);
        body = monster_body(monster);
        if (!monster || !body) return;
    }
    // 3.
    bool continuous = monster->action_parameter == MOVE_CONTINUOUS_PARAMETER ||
        (definition->flags & MONSTER_DEFINITION_CONTINUOUS_MOVER) || is_skeletal(body);
    // A continuous mover advances every tick. Others wait for a new frame and then cover all its
    // ticks at once: at 4 ticks per frame they turn and step four times as far, once per frame. A
    // length of zero counts as 1.
    i32 frame_ticks = 1;
    if (!continuous) {
        if (!(body->flags & OBJECT_NEW_FRAME)) return;
        frame_ticks = body->ticks_per_frame > 0 ? body->ticks_per_frame : 1;
    }
    // Paused: the timer runs out, then the walk goes on.
    if (body->flags & OBJECT_PAUSED) {
        if (monster->action_timer < 0) {
            body->flags &= ~OBJECT_PAUSED;
            play_slot(monster->object, definition, is_skeletal(body) ? 3 : 1, 256, 3);
        } else {
            return;
        }
    }
    // 4.
    if (action == monster_action_move && monster->goal_distance <= 0) monster->flags |= MONSTER_FLAG_RECHECK;
    // 5.
    if (monster->steering_countdown > 0) monster->steering_countdown--;
    // The bearing to the goal is refreshed periodically, not on every pass. A blocked step zeroes
    // the countdown, which forces a refresh on the next pass.
    if (monster->steering_countdown == 0 && action == monster_action_move) {
        if (monster->goal.x != body->position.x && monster->goal.y != body->position.y)
            monster->wanted_facing = arctangent(monster->goal.x - body->position.x, monster->goal.y - body->position.y);
        monster->steering_countdown = STEERING_PERIOD;
    }
    // 6.
    bool facing_way = body->facing == monster->wanted_facing;
    // Only a walking unit may skip this block when it already faces the right way. One that turns
    // or aims must enter it, since a remainder of 0 is what ends those actions.
    if (!(action == monster_action_move && facing_way)) {
        i32 difference = signed_angle_difference(body->facing, monster->wanted_facing);
        i32 rate = i32(definition->turn_rate) * frame_ticks;
        if (rate <= 0) rate = 1;
        // The turn is clamped to the rate in either direction. With a turn rate of 512 and 4 frame
        // ticks the limit is 2048, so a difference of 5000 turns by 2048 and leaves 2952. The
        // minimum rate of 1 ensures that the turn ends.
        i32 turn = difference > rate ? rate : difference < -rate ? -rate : difference;
        body->facing = angle(body->facing + turn);
        i32 remaining = difference - turn;
        // With more than a quarter turn still to go, the unit stops and turns on the spot. Without
        // slot 4 it keeps walking in an arc. A unit already turning is left out, or it would
        // restart its own action.
        if ((remaining > 0x4000 || remaining < -0x4000) && action != monster_action_turn && has_slot(definition, 4)) {
            set_monster_action(index, monster_action_turn, 0);
            return;
        }
        if (remaining == 0) {
            if (action == monster_action_aim) {
                // The attack lined up when aiming began rides in the parameter.
                i16 attack = monster->action_parameter;
                // The attack is looked up again because it may no longer apply by the time the
                // unit faces its target.
                if (attack_for(monster, attack)) {
                    set_monster_action(index, monster_action_attack, attack);
                    dodge_monster_attack(index);
                } else {
                    choose_next_monster_action(index);
                }
                return;
            }
            if (action == monster_action_turn) {
                choose_next_monster_action(index);
                return;
            }
        }
        if (definition->flags & DEFINITION_FOLLOWS_TERRAIN) orient_object_to_terrain(monster->object, 1);
        facing_way = remaining == 0;
    }
    // 7.
    if (action != monster_action_move) return;
    // With its distance used up and its facing still off, the unit stands while it turns; stepping
    // along the wrong facing would carry it away from the goal.
    if (!facing_way && !(monster->flags & FLAG_WALKING_ORDER) && monster->goal_distance <= 0) {
        body->velocity = {0, 0, 0};
        return;
    }
    // 8.
    i16 type = mesh_terrain_type_at_point({body->position.x, body->position.y});
    i32 factor = type >= 0 && type < MONSTER_TERRAIN_TYPES ? definition->terrain_speed[type] : 0;
    // The factor is in 256ths after adding one: a speed of 100 gives 100 with factor 255 and 50
    // with factor 127. A terrain type out of range uses factor 0. Doubling and frame scaling come
    // before the shift so that fractions are not lost early.
    i32 step = (factor + 1) * monster->speed;
    if (monster->action_parameter == MOVE_RUN_PARAMETER && has_slot(definition, 13)) step *= 2;
    if (!continuous) step *= frame_ticks;
    step >>= 8;
    i32 gx = monster->goal.x - body->position.x, gy = monster->goal.y - body->position.y;
    // The offsets must fit the i16 velocity before they are narrowed. When the goal lies within
    // one step, the unit lands exactly on it, and the zero distance raises the recheck flag on the
    // next pass.
    if (gx >= -32768 && gx <= 32766 && gy >= -32768 && gy <= 32766 && monster->goal_distance >= 0 &&
        distance_to(body, monster->goal) <= step) {
        body->velocity = {i16(gx), i16(gy), 0};
        monster->goal_distance = 0;
    } else {
        // Otherwise the step follows the current facing, not the line to the goal, so a unit that
        // is still turning walks a curve.
        body->velocity = {i16((i32(cosine(body->facing)) * step) >> TRIG_SHIFT),
            i16((i32(sine(body->facing)) * step) >> TRIG_SHIFT), 0};
        // The distance is spent before the move is tried, so blocked steps use it up too and bring
        // the next replan nearer.
        monster->goal_distance = i16(monster->goal_distance - step);
    }
    // 9.
    u32 moved = move_monster_object(monster->object);
    monster = live_monster(index);
    body = monster_body(monster);
    if (!monster || !body) return;
    if (!(definition->flags & (MONSTER_DEFINITION_SOLID_NEVER_SPLASHES | MONSTER_DEFINITION_NEVER_SPLASHES)) &&
        !(moved & (MONSTER_MOVE_BLOCKED | MONSTER_MOVE_TERRAIN)) && (body->flags & OBJECT_IN_MEDIA) &&
        !(body->flags & OBJECT_SUBMERGED)) {
        // Splashes alternate sides with the frame's parity, half a radius out from the body's
        // centre, as footfalls would. The point itself is tested, since one side may be in the
        // media while the other is dry.
        angle side = angle(body->facing + ((body->frame & 1) ? 0x4000 : 0xC000));
        i32 fx = body->position.x + ((i32(cosine(side)) * (body->radius / 2)) >> TRIG_SHIFT);
        i32 fy = body->position.y + ((i32(sine(side)) * (body->radius / 2)) >> TRIG_SHIFT);
        i16 splash = point_is_submerged(fx >> 6, fy >> 6) ? get_media_projectile(6) : i16(NONE);
        if (splash != NONE) {
            projectile_group_spawn spawn = {};
            spawn.flags = SPAWN_AT_POINT;
            spawn.definition = splash;
            spawn.color_source_object = NONE;
            spawn.object = NONE;
            spawn.owner = index;
            spawn.point = {fx, fy, mesh_height_at_point(fx, fy, HEIGHT_MODE_MEDIA)};
            new_projectile_group(&spawn);
            monster = live_monster(index);
            body = monster_body(monster);
            if (!monster || !body) return;
        }
    }
    // 10.
    if (moved & MONSTER_MOVE_BLOCKED) {
        i16 blocker = i16(moved >> 16);
        object_data *other = get_object(blocker);
        if (other && other->identifier) {
            if (other->kind == object_kind_projectile) {
                // A projectile in the way restarts the blocked count before the step below adds to
                // it, so repeated hits do not build up to a pause.
                monster->action_counter = 0;
            } else if (other->kind == object_kind_flag) {
                touch_flag(index, blocker, 0);
            } else if (other->kind == object_kind_unit) {
                i16 other_unit = other->owner_index;
                monster_data *met = live_monster(other_unit);
                bool enemy = met && !monsters_allied(index, other_unit);
                if (met && (enemy || monster->target != NONE)) {
                    // Reason 5 is given when the unit was met head-on and this one faces within
                    // 0x2000, an eighth of a turn, of its goal; otherwise the reason is 4.
                    i16 reason = 4;
                    if ((moved & MONSTER_MOVE_HEAD_ON) &&
                        absolute_angle_difference(body->facing, arctangent(monster->goal.x - body->position.x,
                                                      monster->goal.y - body->position.y)) < 0x2000)
                        reason = 5;
                    if (set_monster_target(index, other_unit, reason)) {
                        monster = live_monster(index);
                        if (!monster) return;
                        monster->action_parameter = 0;
                        // Class 1 units take the target but do not switch to engaging here.
                        if (definition->class_ != 1) set_monster_action(index, monster_action_engage, 0);
                    }
                    // Contact between enemies reveals both, whether or not the new target was
                    // accepted.
                    if (enemy) {
                        set_monster_invisible(index, false);
                        set_monster_invisible(other_unit, false);
                    }
                    return;
                }
                if (met && met->action == monster_action_move) {
                    const object_data *met_body = monster_body(met);
                    // When two walking allies meet, one waits 10 ticks. If the other is already
                    // paused, this one does not pause too, so they do not both stand waiting for
                    // each other.
                    if (met_body && !(met_body->flags & OBJECT_PAUSED)) {
                        pause_walk(monster, body, definition, 10);
                        return;
                    }
                }
            }
        }
    }
    // 11.
    if (moved & (MONSTER_MOVE_BLOCKED | MONSTER_MOVE_TERRAIN | MONSTER_MOVE_HEAD_ON)) {
        if (!(monster->flags2 & FLAG2_MOVED)) {
            monster->action_counter++;
            // A unit that fails to move for enough passes rests for 30 ticks and is marked for a
            // replan, in case another way is open. One with a target keeps pushing.
            if (monster->action_counter >= BLOCKED_TICKS_BEFORE_PAUSE && !(monster->flags & MONSTER_FLAG_HAS_TARGET)) {
                pause_walk(monster, body, definition, 30);
                monster->flags |= MONSTER_FLAG_RECHECK;
            }
        } else {
            monster->action_counter = 0;
        }
        // A blocked step is remade towards the goal next tick.
        monster->steering_countdown = 0;
    } else {
        monster->action_counter = 0;
    }
    // 12.
    if ((moved & MONSTER_MOVE_EDGE_BAND) && sent_into_edge_band(monster)) {
        // The unit is hidden and marked out of play before the callbacks run, so they see its
        // final state. They come last because nothing here reads the record after them.
        body->flags |= OBJECT_HIDDEN;
        monster->flags |= MONSTER_FLAG_OUT_OF_PLAY;
        fire_monster_event_callbacks(index, 0);
    }
}
