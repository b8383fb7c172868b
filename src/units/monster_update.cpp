// The per-tick unit update: the staggered and full passes over the units and
// the action handlers, and the small steps the update's modules share.
#include "units/monster_update.h"

#include <algorithm>
#include <cstring>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/unit_orders.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "map_actions/map_actions.h"
#include "units/monster_attacks.h"
#include "units/monster_damage.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "units/units_internal.h"
#include "units/visibility.h"
#include "world/local_projectile_groups.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

namespace units_internal {

// An identifier of 0 marks a slot without a unit. Code in this module calls this again after steps
// that may delete the unit, since a pointer from before could then describe an empty slot.
monster_data *live_monster(i16 index)
{
    monster_data *monster = get_monster(index);
    return monster && monster->identifier ? monster : nullptr;
}

// Accepts null, so it can be fed straight from live_monster. The object index is checked against
// the array limits before the element is fetched, and null comes back for a unit without an
// object.
object_data *monster_body(const monster_data *monster)
{
    if (!monster || monster->object < 0 || monster->object >= MAXIMUM_OBJECTS || !object_data_array.elements ||
        monster->object >= object_data_array.high_index)
        return nullptr;
    return static_cast<object_data *>(get_data_array_element(&object_data_array, monster->object));
}

const monster_definition *definition_of(const monster_data *monster)
{
    return monster ? get_monster_definition(monster->definition_index) : nullptr;
}

bool is_skeletal(const object_data *body)
{
    // A negative model instance means the body is drawn from sequences. Code that starts an
    // animation must test this, as the two kinds use different calls.
    return body && body->model_instance >= 0;
}

// A collection unit's pose (0 standing, 1 dead, 2 lying flat) lives in the low
// bits of its object's spare word, which nothing else of a unit's object uses;
// the low flag bits are the animation status.
i32 pose_of(const object_data *body)
{
    return body->spare & 0x3;
}

void set_pose(object_data *body, i32 pose)
{
    // Only the low two bits change: a spare word of 13 with pose 2 becomes 12 | 2 = 14. A pose
    // above 3 would spill into the other bits.
    body->spare = i16((body->spare & ~0x3) | pose);
}

i32 random_speed_256()
{
    // Gives 192 to 319, where 256 is normal speed: a random value of 0 gives 192, 32768 gives 256
    // and 65535 gives 319. Units playing the same animation therefore drift out of step.
    return 192 + ((i32(global_random()) * 128) >> 16);
}

i16 slot_animation(const monster_definition *definition, i32 slot)
{
    // A null definition or a slot out of range reads as -1, the same as an empty slot, so callers
    // need only one test.
    if (!definition || slot < 0 || slot >= MONSTER_ACTION_ANIMATION_SLOTS) return -1;
    return definition->action_animations[slot];
}

bool has_slot(const monster_definition *definition, i32 slot)
{
    return slot_animation(definition, slot) >= 0;
}

// Starts the slot's animation on the unit's object; a missing slot falls back
// to slot 0, and with none there nothing starts. rate_256: 256 = 1.0.
void play_slot(i16 object_index, const monster_definition *definition, i32 slot, i32 rate_256, u16 mode)
{
    if (object_index < 0 || object_index >= object_data_array.high_index || !definition) return;
    object_data *body = get_object(object_index);
    if (!body) return;
    i16 animation = slot_animation(definition, slot);
    if (animation < 0) animation = slot_animation(definition, 0);
    if (animation < 0) return;
    // The skeletal call takes the rate with eight more fraction bits, so 256 is passed as 65536;
    // the sequence call takes it unchanged.
    if (is_skeletal(body))
        set_object_animation(object_index, animation, rate_256 << 8, 0, 0, mode);
    else
        set_object_sequence(object_index, animation, i16(rate_256), 0, 0, mode);
}

// The attack record of an index, the carried artifact's for -69; none outside the count.
const monster_attack *attack_for(const monster_data *monster, i16 attack)
{
    return attack_definition_for(monster, attack);
}

// Exact integer square root of a 64-bit value (rounded down): the rounded
// root less one where it rounded up. Every moving unit asks it each tick.
u64 root64(u64 squared)
{
    const u64 root = isqrt64(squared);
    // For 8 the rounded root is 3, and 9 is more than 8, so the result is 2.
    return root * root > squared ? root - 1 : root;
}

// Exact, clamped to the 16-bit distances the records hold.
i32 distance_to(const object_data *body, const world_point2d &point)
{
    // The differences are widened to 64 bits before squaring, since the square of a large map
    // distance does not fit in 32.
    i64 dx = i64(point.x) - body->position.x, dy = i64(point.y) - body->position.y;
    u64 root = root64(u64(dx * dx + dy * dy));
    return root > 32767 ? 32767 : i32(root);
}

void update_goal_bearing(monster_data *monster, const object_data *body)
{
    // The narrowing cannot lose anything because distance_to stops at 32767. Only the wanted
    // facing is set here; the unit's actual facing is left alone.
    monster->goal_distance = i16(distance_to(body, monster->goal));
    monster->wanted_facing = arctangent(monster->goal.x - body->position.x, monster->goal.y - body->position.y);
}

// The map action named by the unit's success identifier succeeds.
void succeed_success_action(const monster_data *monster)
{
    // A negative value means the unit has no success action.
    if (monster->success_action < 0) return;
    i16 action = find_map_action_by_identifier(u16(monster->success_action));
    if (action != NONE) map_action_succeed(action);
}

// Both the order bits and the order object of a pick-up or activation go.
bool order_object_present(const monster_data *monster)
{
    // The object slot may have been reused since the order was given, so the stored identifier has
    // to match as well.
    return monster->order_object >= 0 &&
        get_object_checked(monster->order_object, u16(monster->order_object_identifier)) != nullptr;
}

}  // namespace units_internal

using namespace units_internal;

// ---------------------------------------------------------------- handlers

static i16 knocked_flat_factor(const monster_data *monster, const monster_definition *definition)
{
    const u8 *record = nullptr;
    // The artifact a unit carries takes precedence; without one, or without its definition, the
    // unit's own object definition is used. Both records keep the factor at byte 12, copied with
    // memcpy because the pointer is only a byte pointer.
    if (monster->artifact >= 0) record = static_cast<const u8 *>(get_definition(&artifact_definitions, monster->artifact));
    if (!record) record = reinterpret_cast<const u8 *>(get_object_definition(definition->object_definition_index));
    i16 factor;
    std::memcpy(&factor, record + 12, 2);
    return factor;
}

static i32 maximum_health(const monster_definition *definition)
{
    const object_definition *object = get_object_definition(definition->object_definition_index);
    // The lower bound of 1 keeps a definition with no vitality from giving a zero or negative
    // maximum to the sums built on it.
    return object->base_vitality > 0 ? object->base_vitality : 1;
}

// The monsters' effect groups (down, rising, knocked flat) play at the unit.
static void start_effect(i16 index, const monster_data *monster, i32 kind)
{
    i16 group = get_monster_effect_group(kind);
    if (group == NONE) return;
    projectile_group_spawn spawn = {};
    spawn.definition = group;
    spawn.color_source_object = NONE;
    spawn.object = monster->object;
    spawn.owner = index;
    new_projectile_group(&spawn);
}

// One tick of a unit lying down. A recovery share of 0 means it bleeds until it dies; any other
// share heals it towards that fraction of its maximum health, after which it gets a new action.
// Both ways also wait for the action timer, which full_step counts down before this runs.
static void bleed_or_heal(i16 index, monster_data *monster, object_data *body, const monster_definition *definition)
{
    start_effect(index, monster, EFFECT_DOWN);
    // The unit is looked up again after the effect was spawned, and the tick ends here if it or
    // its body is gone.
    monster = live_monster(index);
    if (!monster || !monster_body(monster)) return;
    i32 maximum = maximum_health(definition);
    bool bleeding = definition->recovery_share == 0;
    // Once vitality is below zero the loss stops, and only the timer is still awaited.
    if (bleeding && body->vitality >= 0) {
        // At least one point a tick, or a weak unit would lie down for ever.
        i32 loss = maximum / 75;
        if (loss < 1) loss = 1;
        i32 left = body->vitality - loss;
        const monster_data *attacker = live_monster(monster->last_attacker);
        record_damage_statistics(attacker ? i16(attacker->unit_index) : i16(NONE), i16(monster->unit_index), loss, false,
            false, attacker == nullptr, -1);
        // With a maximum of 300 the loss is 4 a tick, so a vitality of 10 goes to 6, 2 and then
        // -1. A result of exactly 0 is still alive for another tick.
        body->vitality = i16(left < 0 ? -1 : left);
    } else if (!bleeding && !(monster->flags & FLAG_NO_RECOVERY)) {
        // The share is in 256ths: a maximum of 120 with share 128 gives a target of 60. 60 / 75
        // rounds down to 0, so the gain is raised to 1.
        i32 target = maximum * definition->recovery_share / 256;
        i32 gain = target / 75;
        if (gain < 1) gain = 1;
        // A vitality already above the target is left as it is, and the last step stops exactly at
        // the target.
        if (body->vitality < target) body->vitality = i16(body->vitality + gain > target ? target : body->vitality + gain);
    }
    if (monster->action_timer >= 0) return;
    // Death needs both conditions, so a unit whose timer has run out goes on bleeding until its
    // vitality is negative.
    if (bleeding && body->vitality >= 0) return;
    if (!bleeding) {
        // The timer alone ends the rest, even if the target health has not been reached.
        choose_next_monster_action(index);
        return;
    }
    // Bled out: the last live attacker is credited.
    monster_data *attacker = live_monster(monster->last_attacker);
    if (attacker) {
        // Finishing off an ally earns nothing, except in the headhunt game when the victim carries
        // the special-kill flag.
        bool enemy = !monsters_allied(index, monster->last_attacker);
        bool special = game_globals && game_globals->network_game_type == NETWORK_GAME_TYPE_HEADHUNT && (monster->flags2 & FLAG2_SPECIAL_KILL);
        if (enemy || special) {
            i32 value = definition->experience_value < 0 ? -definition->experience_value : definition->experience_value;
            // The sum is formed in 32 bits and capped before narrowing: 120 + 15 is stored as 127.
            i32 experience = attacker->experience + value;
            attacker->experience = u8(experience > 127 ? 127 : experience);
        }
    }
    // The damage was already recorded tick by tick, so this record adds none and only marks the
    // death.
    record_damage_statistics(attacker ? i16(attacker->unit_index) : i16(NONE), i16(monster->unit_index), 0, true, false,
        attacker == nullptr, -1);
    kill_monster(index, nullptr, nullptr, CAUSE_BLED_OUT);
}

// Advances the unit's current action by one tick. Many cases call code that can delete the unit,
// so they look it up again before touching it and return when it is gone.
static void run_action_handler(i16 index)
{
    monster_data *monster = live_monster(index);
    object_data *body = monster_body(monster);
    const monster_definition *definition = definition_of(monster);
    if (!monster || !body || !definition) return;
    // Read once, so the cases below judge the frame that animate_object has just produced and not
    // an animation they start themselves.
    u32 status = body->flags & OBJECT_ANIMATION_STATUS;
    bool skeletal = is_skeletal(body);
    switch (monster->action) {
    case monster_action_idle:
        if (skeletal) {
            monster->action_parameter = IDLE_PARAMETER;
            play_slot(monster->object, definition, 0, random_speed_256(), 3);
            break;
        }
        // Sequence units cycle through four idle states: 32 stands in slot 0, 35 plays slot 10
        // once, 34 stays in slot 11, and 33 plays slot 12 once on the way back to 32. The two
        // transitions end with their sequence, the two resting states on a random draw.
        if ((monster->action_parameter == 32 || monster->action_parameter == 34) && (status & OBJECT_NEW_FRAME)) {
            // The draw is 0 for random values below 16384, one chance in four at each new frame.
            // Without slot 11 there is no second resting state, so the unit just replays its
            // sequence at a new speed.
            if (has_slot(definition, 11) && ((i32(global_random()) * 4) >> 16) == 0) {
                bool first = monster->action_parameter == 32;
                play_slot(monster->object, definition, first ? 10 : 12, 256, 3);
                monster->action_parameter = first ? 35 : 33;
            } else {
                set_object_sequence(monster->object, body->sequence, i16(random_speed_256()), 0, 0, 0);
            }
        } else if (monster->action_parameter == 33 && (status & OBJECT_SEQUENCE_ENDED)) {
            play_slot(monster->object, definition, 0, 256, 3);
            monster->action_parameter = 32;
        } else if (monster->action_parameter == 35 && (status & OBJECT_SEQUENCE_ENDED)) {
            play_slot(monster->object, definition, 11, 256, 3);
            monster->action_parameter = 34;
        }
        break;
    case monster_action_celebrate:
    case monster_action_taunt:
        if (!(status & OBJECT_SEQUENCE_ENDED)) break;
        // The parameter counts the plays still to come. A celebration starts at 30 to 49 in
        // staggered_step, and each finished sequence takes one away.
        if (--monster->action_parameter < 1) {
            choose_next_monster_action(index);
        } else if (monster->action == monster_action_celebrate) {
            if (skeletal)
                play_slot(monster->object, definition, 22, random_speed_256(), 0);
            else
                set_object_sequence(monster->object, body->sequence, i16(random_speed_256()), 0, 0, SEQUENCE_RESTART);
        }
        break;
    case monster_action_move:
    case monster_action_turn:
    case monster_action_engage:
    case monster_action_aim: move_monster_one_tick(index); break;
    case monster_action_attack: {
        // The attack goes off on the key frame, in the middle of the sequence, while the end of
        // the sequence decides what follows. The shot may remove the attacker itself, hence the
        // new lookup.
        if (status & OBJECT_KEY_FRAME) {
            fire_monster_attack(index, monster->action_parameter, 1);
            monster = live_monster(index);
            if (!monster) return;
        }
        if (!(status & OBJECT_SEQUENCE_ENDED)) break;
        const monster_attack *attack = attack_for(monster, monster->action_parameter);
        // The counter stands last so that it only drops when all the other conditions allow a
        // repeat. A counter of 3 allows two more rounds: it becomes 2, then 1, and at 0 the unit
        // chooses something else.
        if (monster->action_parameter != NONE && attack &&
            ((monster->flags & MONSTER_FLAG_ATTACK_ORDER) || (attack->flags & ATTACK_REPEATS_WITHOUT_ORDER)) &&
            !(monster->flags & 0x8000) && --monster->action_counter > 0) {
            monster->flags &= ~0x2000u;
            break;
        }
        choose_next_monster_action(index);
        break;
    }
    case monster_action_dodge:
        // A parameter of 5 ends the dodge on the sixth tick, when it reaches -1.
        if (--monster->action_parameter < 0) choose_next_monster_action(index);
        break;
    case monster_action_pick_up:
    case monster_action_activate:
    case monster_action_deactivate: {
        // The object is handled on the key frame, but the unit stays in the action until its
        // sequence ends.
        if (status & OBJECT_KEY_FRAME) {
            bool done = false;
            // If the object has gone in the meantime, the movement still plays out but nothing is
            // picked up or switched, and no success is reported.
            if (order_object_present(monster)) {
                i16 item = monster->order_object;
                if (monster->action == monster_action_pick_up) {
                    if (monster_can_pick_up_object(index, item, u16(monster->order_object_identifier))) {
                        monster_pick_up_object(index, item);
                        done = true;
                    }
                } else {
                    bool on = monster->action == monster_action_activate;
                    // The object may have changed since the order, so it is asked again at the
                    // moment of use.
                    if (object_can_be_activated(item, on ? 1 : 0)) {
                        object_data *switched = get_object(item);
                        if (on) switched->flags2 |= OBJECT_ACTIVATED;
                        else switched->flags2 &= u16(~OBJECT_ACTIVATED);
                        done = true;
                    }
                }
            }
            monster = live_monster(index);
            if (!monster) return;
            if (done && (monster->flags & MONSTER_FLAG_SUCCESS_ACTION)) {
                // The flag goes before the map action runs, so whatever that action sets off
                // cannot make the same order succeed twice.
                monster->flags &= ~MONSTER_FLAG_SUCCESS_ACTION;
                succeed_success_action(monster);
                monster = live_monster(index);
                if (!monster) return;
            }
        }
        if (status & OBJECT_SEQUENCE_ENDED) choose_next_monster_action(index);
        break;
    }
    case monster_action_down: bleed_or_heal(index, monster, body, definition); break;
    case monster_action_stunned:
        if (monster->action_timer < 0) choose_next_monster_action(index);
        break;
    case monster_action_dead:
        // The body stays in the dead action for good; only the parameter moves on once the fall
        // has had its time.
        if (monster->action_parameter == DEAD_FALLING && monster->action_timer < 0) monster->action_parameter = DEAD_CORPSE;
        break;
    case monster_action_knocked_flat:
        start_effect(index, monster, EFFECT_KNOCKED_FLAT);
        monster = live_monster(index);
        if (!monster || !monster_body(monster)) return;
        if (monster->action_timer >= 0) break;
        // Three stages share this action: falling, lying and rising. Each waits for the timer to
        // pass zero, and the last one leads to a new action.
        if (monster->action_parameter == FLAT_FALLING) {
            // This gives 150 to 359 ticks, then scaled in 256ths: a factor of 128 turns 150 into
            // 75, and 256 leaves it as it is.
            i32 ticks = 150 + ((i32(global_random()) * 210) >> 16);
            monster->action_parameter = FLAT_LYING;
            monster->action_timer = i16((ticks * knocked_flat_factor(monster, definition)) / 256);
        } else if (monster->action_parameter == FLAT_LYING) {
            if (!skeletal) set_pose(body, 0);
            start_effect(index, monster, EFFECT_RISING);
            monster = live_monster(index);
            if (!monster) return;
            monster->action_parameter = FLAT_RISING;
            // full_step lowers the timer before the handler runs, so a value of 30 is first
            // negative on the 31st tick.
            monster->action_timer = 30;
        } else {
            choose_next_monster_action(index);
        }
        break;
    case monster_action_flinch:
        if (status & OBJECT_SEQUENCE_ENDED) choose_next_monster_action(index);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- the tick

static void wander_under_effect(i16 index, monster_data *monster, const monster_definition *definition)
{
    // The old target and order flags go first, so that the random order below does not compete
    // with them.
    if (monster->flags & MONSTER_FLAG_HAS_TARGET) {
        monster->flags2 &= ~(0x20u | 0x200u | 0x8000u);
        monster->flags &= ~(0x1Fu | 0x10000u | FLAG_SPECIAL_ORDERED | FLAG_STOP_ORDERED | 0x20000000u);
        monster->flags |= 0x8000;
        monster->target = NONE;
    }
    const object_data *body = monster_body(monster);
    if (!body) return;
    // The whole random range is used as an angle, giving a point 512 units away in any direction.
    angle direction = angle(global_random());
    bool fire = global_random() <= 0x7FFF;
    world_point2d point = {body->position.x + ((i32(cosine(direction)) * 512) >> TRIG_SHIFT),
        body->position.y + ((i32(sine(direction)) * 512) >> TRIG_SHIFT)};
    bool can_fire = false;
    // Aimless firing needs an attack with a projectile and the 0x2000 flag. The second bound keeps
    // the loop inside the attack array whatever count the definition holds.
    for (i32 k = 0; k < definition->attack_count && k < MAXIMUM_MONSTER_ATTACKS; k++) {
        i16 projectile = definition->attacks[k].projectile_index;
        if (projectile >= 0 && (definition->attacks[k].flags2 & 0x2000)) can_fire = true;
    }
    // Half of the draws ask for an attack on the spot; a unit without a fitting attack always
    // walks instead.
    if (fire && can_fire)
        set_monster_attack_location_order(index, point, body->position.z, 0);
    else
        set_monster_movement_order(index, 1, &point, 0, monster->final_facing);
}

// The costlier work of a unit: visibility, path following and target search. update_monsters calls
// it for a given slot once in 64 ticks, ahead of the full pass of that tick.
static void staggered_step(i16 index)
{
    monster_data *monster = live_monster(index);
    if (!monster) return;
    // 2.
    mark_monster_visibility(index);
    monster = live_monster(index);
    if (!monster || (monster->flags & MONSTER_FLAG_OUT_OF_PLAY)) return;
    object_data *body = monster_body(monster);
    if (!body) return;
    // 3.
    body->flags &= ~OBJECT_EXTRA_SOLID;
    // 4.
    i8 action = monster->action;
    if (may_celebrate(monster) && (action == monster_action_idle || action == monster_action_move ||
                                      action == monster_action_turn || action == monster_action_engage)) {
        monster->flags |= FLAG_CELEBRATED;
        // The parameter is the number of times the animation plays, 30 to 49. The return skips
        // path and target search, which do not matter to a celebrating unit.
        set_monster_action(index, monster_action_celebrate, i16(30 + ((i32(global_random()) * 20) >> 16)));
        return;
    }
    // 5.
    if (action == monster_action_move || action == monster_action_engage) {
        if (monster->flags & MONSTER_FLAG_ATTACK_ORDER) {
            // Only a request is left here. full_step answers it by replanning later in the same
            // tick, as the full pass comes after the staggered one.
            if (monster_attack_range_test(index) != 0) monster->flags |= MONSTER_FLAG_RECHECK;
        } else if ((monster->flags & MONSTER_FLAG_PICK_UP_ORDER) || (monster->flags2 & FLAG2_ACTIVATION_ORDERS)) {
            monster->flags |= MONSTER_FLAG_RECHECK;
        } else {
            advance_monster_path(index);
            monster = live_monster(index);
            body = monster_body(monster);
            if (!monster || !body) return;
            // The distance and bearing are refreshed after the path has advanced, because the goal
            // may have changed with it.
            update_goal_bearing(monster, body);
        }
    }
    // 6.
    action = monster->action;
    if ((action < 2 || (action > 3 && action != monster_action_aim)) && !(monster->flags & 0x1D00006u) &&
        !(monster->flags2 & FLAG2_NO_TARGET_SEARCH)) {
        i16 target = find_monster_target(index, 0);
        if (target != NONE) set_monster_target(index, target, 10);
    }
}

// The work done for a unit on each tick: timers, animation, replanning, effects, the action
// handler and energy. The order counts, as the handler relies on timers and animation flags
// already being up to date.
static void full_step(i16 index)
{
    monster_data *monster = live_monster(index);
    if (!monster || (monster->flags & MONSTER_FLAG_OUT_OF_PLAY)) return;
    const monster_definition *definition = definition_of(monster);
    // 1.
    if (monster->target == NONE) monster->flags &= ~MONSTER_FLAG_HAS_TARGET;
    if (monster->damage_immunity_timer > 0) monster->damage_immunity_timer--;
    // 2.
    animate_object(monster->object);
    monster = live_monster(index);
    if (!monster) return;
    // 3.
    if (monster->action >= monster_action_idle && monster->action <= monster_action_aim) {
        // Replanning comes before the return-to-idle test, so a replan that asks for idle is
        // obeyed in the same tick.
        if (monster->flags & MONSTER_FLAG_RECHECK) {
            replan_monster_movement(index);
            monster = live_monster(index);
            if (!monster) return;
        }
        if (monster->flags & MONSTER_FLAG_RETURN_TO_IDLE) {
            // Remembered before the action changes, since setting an action may alter the flags.
            bool special = (monster->flags & FLAG_SPECIAL_ORDERED) != 0;
            set_monster_action(index, monster_action_idle, 0);
            monster = live_monster(index);
            if (!monster) return;
            if (special) {
                i16 attack = choose_monster_attack(index, 3);
                if (attack != NONE) {
                    fire_monster_attack(index, attack, 0);
                    monster = live_monster(index);
                    if (!monster) return;
                    monster->flags |= FLAG_STOP_ORDERED;
                }
                monster->flags &= ~FLAG_SPECIAL_ORDERED;
            }
            // Dropping the waypoints keeps the idle unit from taking up its old path again.
            monster->waypoint_count = 0;
            monster->flags &= ~0x1040u;
        }
    }
    // 4.
    i8 action = monster->action;
    // The timer counts down to -1 and rests there, which is why the handlers test for a negative
    // value. Actions not listed here keep their timer unchanged.
    if (monster->action_timer >= 0 &&
        ((action >= monster_action_idle && action <= monster_action_engage) || action == monster_action_dodge ||
            action >= monster_action_down))
        monster->action_timer--;
    // 5.
    if (monster->flags2 & MONSTER_FLAG2_TIMED_EFFECT) {
        // An effect timer of 1 ends on this tick. The flags are cleared before the next action is
        // chosen, so the choice is made as for an unaffected unit.
        if (--monster->effect_timer < 1) {
            monster->flags &= ~0x10000000u;
            monster->flags2 &= ~0x108u;
            choose_next_monster_action(index);
            monster = live_monster(index);
            if (!monster) return;
            if (monster->effect_group != NONE) stop_local_projectile_group(monster->effect_group);
            // Forgetting the group keeps a later effect's end from stopping it a second time.
            monster->effect_group = NONE;
        } else if (monster->action == monster_action_idle && definition) {
            // Only an idle unit gets a new random order, so each one runs its course before the
            // next is drawn.
            wander_under_effect(index, monster, definition);
            monster = live_monster(index);
            if (!monster) return;
        }
    }
    // 6.
    run_action_handler(index);
    // 7.
    monster = live_monster(index);
    if (!monster || !definition) return;
    if (definition->maximum_energy != 0 && monster->energy < i32(definition->maximum_energy)) {
        // Summed in 32 bits and capped before narrowing: 95 + 10 with a maximum of 100 gives 100.
        // Energy already at or above the maximum is not lowered.
        i32 energy = monster->energy + definition->energy_regeneration;
        monster->energy = i16(energy > i32(definition->maximum_energy) ? i32(definition->maximum_energy) : energy);
    }
}

void update_monsters()
{
    u32 time = game_globals ? game_globals->game_time : 0;
    // The buffers swap every 64 ticks whether or not a unit stands in slot 0.
    if ((time & 63) == 0) update_monster_visibility();
    // Each slot has its turn when the low six bits of the time match its own: at tick 130 the
    // start is 2, so slots 2, 66, 130 and so on are visited.
    for (i32 i = i32(time & 63); i < monster_data_array.high_index; i += 64) staggered_step(i16(i));
    // Handlers may delete units: the slot count is read again at every step.
    for (i32 i = 0; i < monster_data_array.high_index; i++) full_step(i16(i));
}

// The point held `margin` world units or more inside every edge of the mesh.
static world_point2d held_from_edges(world_point2d point, i64 margin)
{
    // The outer maximum keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With a margin of 1500, a mesh 6000 units wide allows 1500 to 4500, while one 2000
    // wide pins the point to 1500.
    const i64 high_x = std::max(margin, i64(get_mesh_width()) * MESH_CELL_SIZE - margin);
    const i64 high_y = std::max(margin, i64(get_mesh_height()) * MESH_CELL_SIZE - margin);
    return {i32(std::clamp<i64>(point.x, margin, high_x)), i32(std::clamp<i64>(point.y, margin, high_y))};
}

world_point2d held_inside_edge_band(world_point2d point)
{
    // One cell deeper than the band itself, so on a mesh with enough room a point moved here does
    // not sit right on the border that in_edge_band tests.
    return held_from_edges(point, MONSTER_EDGE_BAND + MESH_CELL_SIZE);
}

world_point2d held_out_of_edge_band(world_point2d point)
{
    return held_from_edges(point, MONSTER_EDGE_BAND);
}

bool in_edge_band(world_point2d point)
{
    const world_point2d held = held_out_of_edge_band(point);
    // A point lies in the band exactly when clamping would move it, so one right on the inner
    // border counts as outside the band.
    return held.x != point.x || held.y != point.y;
}
