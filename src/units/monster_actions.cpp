// The unit's actions: setting one with its animation, choosing the next, and
// the attack sequence and move parameter they start with.
#include "units/monster_update.h"

#include <cstring>

#include "core/game_data.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "units/monster_attacks.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/units_internal.h"
#include "world/object_watching_camera.h"
#include "world/objects.h"
#include "world/path.h"

using namespace units_internal;

namespace {

// The two slots of a row are indices into the definition's animation list, one for each body kind:
// celebrate plays 9 on a collection unit and 22 on a skeletal one.
struct action_animation {
    i16 sequence_slot;
    i16 skeletal_slot;
    bool random_speed;
    u8 priority;
    i16 timer;  // -1: leaves the timer
};

// Indexed by action; action 8 and the variants are chosen in code.
constexpr action_animation action_animations[18] = {
    {0, 0, false, 0, -1},     // 0 (none)
    {0, 0, true, 0, -1},      // idle
    {9, 22, true, 25, -1},    // celebrate
    {16, 21, true, 25, -1},   // taunt
    {1, 3, false, 25, -1},    // move
    {4, 5, false, 25, -1},    // turn
    {15, 8, false, 25, -1},   // engage
    {1, 3, false, 75, -1},    // aim
    {0, 0, false, 100, -1},   // attack
    {5, 9, false, 25, -1},    // dodge
    {7, 19, false, 25, -1},   // pick up
    {7, 2, false, 25, -1},    // activate
    {7, 2, false, 25, -1},    // deactivate
    {6, 23, false, 100, 75},  // down
    {6, 10, false, 100, 1590},// stunned
    {-1, -1, false, 25, 45},  // dead
    {6, 23, false, 100, 30},  // knocked flat
    {6, 10, false, 100, -1},  // flinch
};

// Must run before set_monster_action overwrites monster->action, because the down case compares
// that field with dead to see which action the unit is leaving. Besides starting the animation it
// writes one field of the unit, action_counter, in the attack case.
void start_action_animation(i16 index, monster_data *monster, object_data *body, const monster_definition *definition,
    i16 action, i16 parameter)
{
    const action_animation &row = action_animations[action];
    // By the table's order this is mode 3 for idle, move, turn, engage and aim, and 0 for the
    // rest. The range test needs those last four to stay neighbours in the action numbering.
    u16 mode = (action == monster_action_idle || (action >= monster_action_move && action <= monster_action_aim)) ? 3 : 0;
    i32 rate = row.random_speed ? random_speed_256() : 256;
    bool skeletal = is_skeletal(body);
    i16 object = monster->object;
    (void)index;
    switch (action) {
    case monster_action_move:
    case monster_action_aim: {
        i32 slot = 1;
        if (!skeletal) {
            if (parameter == MOVE_RUN_PARAMETER && has_slot(definition, 13)) slot = 13;
            if (parameter == MOVE_CONTINUOUS_PARAMETER && has_slot(definition, 17)) slot = 17;
        }
        play_slot(object, definition, skeletal ? 3 : slot, rate, mode);
        return;
    }
    case monster_action_turn: {
        // The difference is an unsigned 16-bit angle. With the body at 0x1000 and 0x3000 wanted it
        // wraps to 0xE000, above 0x8000, so a skeletal unit plays slot 5; the other way round it
        // is 0x2000 and slot 6 is played.
        i32 difference = i32(angle(body->facing - monster->wanted_facing));
        if (monster->flags & FLAG_NO_TURNING) difference = i32(angle(-difference));
        play_slot(object, definition, skeletal ? (difference <= 0x8000 ? 6 : 5) : 4, rate, mode);
        return;
    }
    case monster_action_attack: {
        const monster_attack *attack = attack_for(monster, parameter);
        if (!attack) return;
        monster->action_counter = attack->repetitions;
        if (skeletal) {
            i16 animation = i16(attack->animation[0]);
            set_object_animation(object, animation, 0x10000, 0, 0, mode);
        } else {
            i16 sequence = choose_attack_sequence(monster, attack);
            if (sequence < 0) sequence = slot_animation(definition, 0);
            if (sequence >= 0) set_object_sequence(object, sequence, 256, 0, 0, mode);
        }
        return;
    }
    case monster_action_down:
        if (monster->action == monster_action_dead) return;  // keeps the falling animation
        break;
    case monster_action_dead:
        // The skeletal instance plays its own death; a collection unit's pose bits show it.
        return;
    case monster_action_flinch:
        // For a skeletal unit the parameters 24, 25 and 26 give slots 11, 12 and 13; other
        // parameters use the table's row.
        if (skeletal && parameter >= 24 && parameter <= 26) {
            play_slot(object, definition, 11 + (parameter - 24), rate, mode);
            return;
        }
        break;
    default: break;
    }
    play_slot(object, definition, skeletal ? row.skeletal_slot : row.sequence_slot, rate, mode);
}

} // namespace

// A collection unit's attack sequence: drawn among the entries whose flag word matches the aim.
i16 choose_attack_sequence(const monster_data *monster, const monster_attack *attack)
{
    // Sorts the elevation into three bands of the 16-bit circle: 0xFC00 up through 0 to 0x0FFF is
    // level (bit 1), 0x1000 to 0x7FFF upward (bit 4), 0x8000 to 0xFBFF downward (bit 2). So 0x2000
    // asks for bit 4 and 0xF000 for bit 2.
    u16 wanted = monster->attack_aim < 0x1000 || monster->attack_aim > 0xFBFF ? 1
        : monster->attack_aim < 0x8000                                        ? 4
                                                                               : 2;
    auto entry_flags = [&](i32 k) {
        u16 flags;
        std::memcpy(&flags, attack->animation + 8 * k, 2);
        return flags;
    };
    auto entry_sequence = [&](i32 k) {
        i16 sequence;
        std::memcpy(&sequence, attack->animation + 8 * k + 2, 2);
        return sequence;
    };
    // The second pass asks for the level bit, so an attack with nothing but level sequences still
    // shows one when aimed up or down. If that fails too the result is -1 and the caller needs a
    // fallback.
    for (i32 pass = 0; pass < 2; pass++) {
        i32 count = 0;
        for (i32 k = 0; k < MONSTER_ATTACK_SEQUENCES; k++)
            if (entry_flags(k) & wanted) count++;
        if (count > 0) {
            // Scales a 16-bit draw to 0..count-1: with three matches a draw of 40000 gives 120000
            // >> 16 = 1, the second match. The && below keeps pick from being counted down on
            // entries that do not match.
            i32 pick = (i32(global_random()) * count) >> 16;
            for (i32 k = 0; k < MONSTER_ATTACK_SEQUENCES; k++)
                if ((entry_flags(k) & wanted) && pick-- == 0) return entry_sequence(k);
        }
        wanted = 1;
    }
    return -1;
}

// For a move that carries on what the unit was doing. Outside the move action action_parameter has
// another meaning, an attack index while aiming for instance, so 0 is used instead.
i16 move_parameter(const monster_data *monster)
{
    if (monster->flags2 & FLAG2_RUNS) return MOVE_RUN_PARAMETER;
    return monster->action == monster_action_move ? monster->action_parameter : 0;
}

// Callers must not count on getting the action they asked for: a unit with FLAG_STANDS told to
// move engages its target or idles, a paused body ignores a move, and an action outside idle to
// flinch is dropped. The steps depend on their order, as the later ones use the action as changed
// by the first.
void set_monster_action(i16 index, i16 action, i16 parameter)
{
    monster_data *monster = live_monster(index);
    if (!monster || action < monster_action_idle || action > monster_action_flinch) return;
    object_data *body = monster_body(monster);
    const monster_definition *definition = definition_of(monster);

    // 1.
    if (action == monster_action_move && (monster->flags & FLAG_STANDS))
        action = (monster->flags & MONSTER_FLAG_HAS_TARGET) ? monster_action_engage : monster_action_idle;
    // 2.
    if (body && (body->flags & OBJECT_PAUSED)) {
        if (action == monster_action_move) return;
        body->flags &= ~OBJECT_PAUSED;
    }
    bool stop = (monster->flags & FLAG_STOP_ORDERED) != 0;
    // 3.
    bool ends_movement = action == monster_action_idle || action == monster_action_celebrate ||
        action == monster_action_taunt || action == monster_action_attack || stop;
    if (ends_movement) {
        monster->waypoint_count = 0;
        monster->flags &= ~(MONSTER_FLAG_RECHECK | FLAG_WALKING_ORDER | FLAG_NO_TURNING);
        if (monster->path != NONE) delete_path(&monster->path);
    } else {
        monster->flags &= ~FLAG_NO_TURNING;
    }
    // 4.
    if (action == monster_action_idle || action == monster_action_celebrate || action == monster_action_taunt || stop) {
        // In monster_attacks.cpp 0x20 is the provisional target mark, 0x10000 the missing firing
        // solution and 0x20000000 the target lock, so none of them outlives the target dropped
        // here.
        monster->flags2 &= ~(0x20u | 0x200u | 0x8000u);
        monster->flags &= ~(0x1Fu | 0x10000u | FLAG_SPECIAL_ORDERED | FLAG_STOP_ORDERED | 0x20000000u);
        monster->flags |= 0x8000;
        monster->target = NONE;
    }
    if (action == monster_action_idle) parameter = IDLE_PARAMETER;
    // 5.
    i8 previous = monster->action;
    if (body && definition) {
        body->velocity = {0, 0, 0};
        // The down animation coming from dead keeps its fall; the table reads the action left.
        start_action_animation(index, monster, body, definition, action, parameter);
        // start_action_animation may have read the previous action; the attack wrote action_counter.
        body->importance = action_animations[action].priority;
        watch_object(monster->object);
    }
    monster->action = i8(action);
    monster->action_parameter = parameter;
    (void)previous;
    // Without a body or definition the new action is stored, but pose, flags and timer stay as
    // they were.
    if (!body || !definition) return;
    // 6.
    if (definition->flags & DEFINITION_OBJECT_FLAG_400) {
        if (action == monster_action_move || action == monster_action_turn)
            body->flags &= ~OBJECT_UNIT_FLAG_400;
        else
            body->flags |= OBJECT_UNIT_FLAG_400;
    }
    // 7. Collection units show lying and dead by their pose bits.
    if (!is_skeletal(body)) {
        if (action == monster_action_knocked_flat || action == monster_action_dead) {
            set_pose(body, action == monster_action_dead ? 1 : 2);
        } else if (action == monster_action_down && pose_of(body) != 0) {
            set_pose(body, 0);
            monster->flags |= FLAG_NO_RECOVERY;
        }
    }
    // 8.
    switch (action) {
    // Actions not listed leave action_timer running. dodge_monster_attack relies on this when it
    // adds 30 before switching to the dodge, and fire_monster_attack when it adds its pause to
    // what is left.
    case monster_action_stunned: monster->action_timer = 1590; break;
    case monster_action_down:
        monster->action_timer = 75;
        if (definition->recovery_share == 0) monster->flags |= FLAG_NO_RECOVERY;
        break;
    case monster_action_dead: monster->action_timer = 45; break;
    case monster_action_knocked_flat: monster->action_timer = 30; break;
    default: break;
    }
}

static bool is_winning_team(const monster_data *monster)
{
    // The sign is tested before the cast, since a team of -1 would become 65535 and be compared
    // like a real one.
    return game_globals && game_globals->winning_team != NO_WINNING_TEAM && monster->team >= 0 &&
        u16(monster->team) == game_globals->winning_team;
}

namespace units_internal {

bool may_celebrate(const monster_data *monster)
{
    const monster_definition *definition = definition_of(monster);
    return is_winning_team(monster) && definition && definition->class_ != 5 && !(monster->flags & FLAG_CELEBRATED);
}

}  // namespace units_internal

// The steps are in order of precedence and the first that applies returns: an ordered stop, the
// victory celebration, pick-up and activation orders, remaining waypoints or a new target, and
// last the attack order.
void choose_next_monster_action(i16 index)
{
    monster_data *monster = live_monster(index);
    if (!monster) return;
    // 1.
    if (monster->flags & FLAG_STOP_ORDERED) {
        monster->waypoint_count = 0;
        monster->flags &= ~0x1000009u;
        set_monster_action(index, monster_action_idle, 0);
        return;
    }
    // 2. Marked as celebrated: a count of 0 ends after one showing, and the
    // unit must not start over at every end.
    if (may_celebrate(monster)) {
        monster->flags |= FLAG_CELEBRATED;
        set_monster_action(index, monster_action_celebrate, 0);
        return;
    }
    // 3.
    if ((monster->flags & MONSTER_FLAG_PICK_UP_ORDER) || (monster->flags2 & FLAG2_ACTIVATION_ORDERS)) {
        monster->flags |= MONSTER_FLAG_RECHECK;
        set_monster_action(index, monster_action_move, move_parameter(monster));
        return;
    }
    // 4.
    if (!(monster->flags & MONSTER_FLAG_ATTACK_ORDER)) {
        // A unit already moving keeps its gait, and a runner that had stopped to turn runs on.
        // Coming from another action, it starts with parameter 0 and asks for a recheck.
        if (monster->waypoint_index < monster->waypoint_count) {
            i16 parameter = monster->action == monster_action_move ? monster->action_parameter : 0;
            if (monster->action == monster_action_turn && (monster->flags2 & FLAG2_RUNS)) parameter = MOVE_RUN_PARAMETER;
            if (monster->action != monster_action_move && monster->action != monster_action_turn)
                monster->flags |= MONSTER_FLAG_RECHECK;
            set_monster_action(index, monster_action_move, parameter);
            return;
        }
        // Mode 3 offers just the targets of allies in the same unit, within a window of four
        // cells. Reason 2 lets set_monster_target pass the alarm on; if it refuses the target, the
        // unit idles.
        i16 target = find_monster_target(index, 3);
        if (target != NONE && set_monster_target(index, target, 2)) {
            monster->flags |= MONSTER_FLAG_RECHECK;
            set_monster_action(index, monster_action_move, 0);
            return;
        }
        set_monster_action(index, monster_action_idle, 0);
        return;
    }
    // 5.
    if (monster->flags & FLAG_BACKING_OFF) {
        monster->flags |= MONSTER_FLAG_RECHECK;
        set_monster_action(index, monster_action_move, move_parameter(monster));
    } else {
        set_monster_action(index, monster_action_engage, 0);
    }
}

void start_monster_taunt(i16 index)
{
    monster_data *monster = live_monster(index);
    if (!monster || (monster->action >= monster_action_down && monster->action <= monster_action_knocked_flat)) return;
    // The scaled draw is 0..3, so the parameter lies in 1..4.
    set_monster_action(index, monster_action_taunt, i16(1 + ((i32(global_random()) * 4) >> 16)));
}

void start_monster_celebration(i16 index)
{
    monster_data *monster = live_monster(index);
    if (!monster || (monster->action >= monster_action_down && monster->action <= monster_action_knocked_flat)) return;
    set_monster_action(index, monster_action_celebrate, i16(30 + ((i32(global_random()) * 20) >> 16)));
}

void perform_monster_action(i16 index, i16 parameter)
{
    set_monster_action(index, monster_action_move, parameter);
}

void set_monster_invisible(i16 index, bool invisible)
{
    monster_data *monster = live_monster(index);
    if (!monster) return;
    if (invisible) {
        // Bit 0x10 is what find_monster_target tests as FLAG2_NEVER_TARGETED, so an invisible unit
        // is passed over by enemy searches.
        monster->flags2 |= MONSTER_FLAG2_INVISIBLE | FLAG2_NO_TARGET_SEARCH | 0x10;
        return;
    }
    monster->flags2 &= ~(MONSTER_FLAG2_INVISIBLE | FLAG2_NO_TARGET_SEARCH | 0x10u);
    // Being seen again (a bump into an enemy shows both) must not make a
    // creature of a kind that is never chosen as a target fair game: the
    // hens and deer of the farm would be hunted from their first brush with a soldier.
    const monster_definition *definition = definition_of(monster);
    if (definition && (definition->flags & MONSTER_DEFINITION_NOT_SUMMARIZED)) monster->flags2 |= 0x10;
}
