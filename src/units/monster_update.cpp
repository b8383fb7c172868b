#include "units/monster_update.h"

#include <cstring>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/random.h"
#include "map_actions/map_actions.h"
#include "units/monster_attacks.h"
#include "units/monster_damage.h"
#include "units/monster_definitions.h"
#include "units/projectiles.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/flags.h"
#include "world/local_projectile_groups.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/object_watching_camera.h"
#include "world/objects.h"
#include "world/path.h"
#include "world/terrain.h"

namespace {

// `flags` bits the update reads or writes beyond those monsters.h names.
constexpr u32 FLAG_WALKING_ORDER = 0x80;
constexpr u32 FLAG_WALKING_BACK = 0x800;
constexpr u32 FLAG_NO_TURNING = 0x20000;
constexpr u32 FLAG_TURN_ONLY = 0x80000;
constexpr u32 FLAG_BACKING_OFF = 0x100000;
constexpr u32 FLAG_SPECIAL_ORDERED = 0x800000;
constexpr u32 FLAG_STOP_ORDERED = 0x1000000;
constexpr u32 FLAG_CELEBRATED = 0x2000000;
constexpr u32 FLAG_NO_RECOVERY = 0x4000000;
constexpr u32 FLAG_STANDS = 0x80000000u;
// `flags2` bits.
constexpr u32 FLAG2_MOVED = 0x1;
constexpr u32 FLAG2_NO_TARGET_SEARCH = 0x8;
constexpr u32 FLAG2_RUNS = 0x400;
constexpr u32 FLAG2_SPECIAL_KILL = 0x2000;
constexpr u32 FLAG2_ACTIVATE = 0x10000;
constexpr u32 FLAG2_ACTIVATION_ORDERS = 0x30000;
// Object flags.
constexpr u32 OBJECT_PAUSED = 0x800000;
constexpr u32 OBJECT_UNIT_FLAG_400 = 0x400;
constexpr u32 OBJECT_EXTRA_SOLID = 0x2000000;
// Definition flags.
constexpr u32 DEFINITION_UNSEEN_BY_CLASS_0 = 0x8;
constexpr u32 DEFINITION_OBJECT_FLAG_400 = 0x4000;
constexpr u32 DEFINITION_FOLLOWS_TERRAIN = 0x800000;
// Attack flags.
constexpr u16 ATTACK_REPEATS_WITHOUT_ORDER = 0x40;

constexpr i16 MOVE_RUN_PARAMETER = 21;
constexpr i16 MOVE_CONTINUOUS_PARAMETER = 22;
constexpr i16 IDLE_PARAMETER = 32;
constexpr i16 CAUSE_BLED_OUT = 44;
constexpr i32 ARRIVAL_DISTANCE = 85;
constexpr i32 STEERING_PERIOD = 15;
constexpr i16 BLOCKED_TICKS_BEFORE_PAUSE = 30;
constexpr u16 NETWORK_GAME_TYPE_HEADHUNT = 12;
constexpr u32 PARAMETER_CAMPAIGN = 0x80;

// Effect group kinds of the monsters module.
constexpr i32 EFFECT_DOWN = 1;
constexpr i32 EFFECT_RISING = 2;
constexpr i32 EFFECT_KNOCKED_FLAT = 3;

// Knocked-flat sub-states (the action parameter).
constexpr i16 DEAD_FALLING = 27;
constexpr i16 DEAD_CORPSE = 28;
constexpr i16 FLAT_FALLING = 29;
constexpr i16 FLAT_LYING = 30;
constexpr i16 FLAT_RISING = 31;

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

monster_data *live_monster(i16 index)
{
    monster_data *monster = get_monster(index);
    return monster && monster->identifier ? monster : nullptr;
}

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
    body->spare = i16((body->spare & ~0x3) | pose);
}

i32 random_speed_256()
{
    return 192 + ((i32(global_random()) * 128) >> 16);
}

i16 slot_animation(const monster_definition *definition, i32 slot)
{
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

void start_action_animation(i16 index, monster_data *monster, object_data *body, const monster_definition *definition,
    i16 action, i16 parameter)
{
    const action_animation &row = action_animations[action];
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
        if (skeletal && parameter >= 24 && parameter <= 26) {
            play_slot(object, definition, 11 + (parameter - 24), rate, mode);
            return;
        }
        break;
    default: break;
    }
    play_slot(object, definition, skeletal ? row.skeletal_slot : row.sequence_slot, rate, mode);
}

// Exact integer square root of a 64-bit value (rounded down): the rounded
// root less one where it rounded up. Every moving unit asks it each tick.
u64 root64(u64 squared)
{
    const u64 root = isqrt64(squared);
    return root * root > squared ? root - 1 : root;
}

// Exact, clamped to the 16-bit distances the records hold.
i32 distance_to(const object_data *body, const world_point2d &point)
{
    i64 dx = i64(point.x) - body->position.x, dy = i64(point.y) - body->position.y;
    u64 root = root64(u64(dx * dx + dy * dy));
    return root > 32767 ? 32767 : i32(root);
}

void update_goal_bearing(monster_data *monster, const object_data *body)
{
    monster->goal_distance = i16(distance_to(body, monster->goal));
    monster->wanted_facing = arctangent(monster->goal.x - body->position.x, monster->goal.y - body->position.y);
}


// The map action named by the unit's success identifier succeeds.
void succeed_success_action(const monster_data *monster)
{
    if (monster->success_action < 0) return;
    i16 action = find_map_action_by_identifier(u16(monster->success_action));
    if (action != NONE) map_action_succeed(action);
}

// Both the order bits and the order object of a pick-up or activation go.
bool order_object_present(const monster_data *monster)
{
    return monster->order_object >= 0 &&
        get_object_checked(monster->order_object, u16(monster->order_object_identifier)) != nullptr;
}

} // namespace

// A collection unit's attack sequence: drawn among the entries whose flag word matches the aim.
i16 choose_attack_sequence(const monster_data *monster, const monster_attack *attack)
{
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
    for (i32 pass = 0; pass < 2; pass++) {
        i32 count = 0;
        for (i32 k = 0; k < MONSTER_ATTACK_SEQUENCES; k++)
            if (entry_flags(k) & wanted) count++;
        if (count > 0) {
            i32 pick = (i32(global_random()) * count) >> 16;
            for (i32 k = 0; k < MONSTER_ATTACK_SEQUENCES; k++)
                if ((entry_flags(k) & wanted) && pick-- == 0) return entry_sequence(k);
        }
        wanted = 1;
    }
    return -1;
}

i16 move_parameter(const monster_data *monster)
{
    if (monster->flags2 & FLAG2_RUNS) return MOVE_RUN_PARAMETER;
    return monster->action == monster_action_move ? monster->action_parameter : 0;
}

// ---------------------------------------------------------------- terrain samples

// Bits 0x1 and 0x2: the square under the point (its low and high nibble
// types); 0x10, 0x20, 0x40, 0x80: the triangle across the square's -y, -x,
// +y and +x sides. Each is set when the mask forbids that type.
static u8 terrain_samples(i32 x, i32 y, u16 forbidden)
{
    i32 width = get_mesh_width(), height = get_mesh_height();
    if (!forbidden || width <= 0 || height <= 0) return 0;
    i32 cx = x >> MESH_CELL_SHIFT, cy = y >> MESH_CELL_SHIFT;
    auto types = [&](i32 sx, i32 sy, bool high) -> i32 {
        if (sx < 0) sx = 0;
        if (sy < 0) sy = 0;
        if (sx >= width) sx = width - 1;
        if (sy >= height) sy = height - 1;
        const mesh_cell *cell = get_mesh_cell(sx, sy);
        if (!cell) return 0;
        return high ? (cell->flags >> 4) & 0xF : cell->flags & 0xF;
    };
    auto forbids = [&](i32 type) { return (forbidden >> type) & 1; };
    u8 mask = 0;
    if (forbids(types(cx, cy, false))) mask |= 0x1;
    if (forbids(types(cx, cy, true))) mask |= 0x2;
    // The triangle of a square touching a side: even squares (diagonal from
    // low x, low y) have the high-nibble triangle on -x and +y, odd squares on
    // -x and -y.
    auto touching = [&](i32 sx, i32 sy, i32 side) {  // side: 0 -y, 1 -x, 2 +y, 3 +x
        bool even = ((sx ^ sy) & 1) == 0;
        bool high = even ? (side == 1 || side == 2) : (side == 0 || side == 1);
        return forbids(types(sx, sy, high));
    };
    if (touching(cx, cy - 1, 2)) mask |= 0x10;
    if (touching(cx - 1, cy, 3)) mask |= 0x20;
    if (touching(cx, cy + 1, 0)) mask |= 0x40;
    if (touching(cx + 1, cy, 1)) mask |= 0x80;
    return mask;
}

static bool samples_refuse(u8 mask, i32 x, i32 y)
{
    bool even = (((x ^ y) >> MESH_CELL_SHIFT) & 1) == 0;
    if ((mask & 0x3) == 0x3 || (mask & 0xF0) == 0xF0) return true;
    if (even) return (mask & 0x91) == 0x91 || (mask & 0x62) == 0x62;
    return (mask & 0xC1) == 0xC1 || (mask & 0x32) == 0x32;
}

u8 compute_monster_terrain(i16 index)
{
    monster_data *monster = live_monster(index);
    const object_data *body = monster_body(monster);
    if (!body) return 0;
    return terrain_samples(body->position.x, body->position.y, monster->impassable_terrain);
}

static bool point_type_forbidden(i32 x, i32 y, u16 forbidden)
{
    if (!forbidden) return false;
    i16 type = mesh_terrain_type_at_point({x, y});
    return type >= 0 && type < 16 && ((forbidden >> type) & 1);
}

// ---------------------------------------------------------------- actions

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
    return game_globals && game_globals->winning_team != NO_WINNING_TEAM && monster->team >= 0 &&
        u16(monster->team) == game_globals->winning_team;
}

static bool may_celebrate(const monster_data *monster)
{
    const monster_definition *definition = definition_of(monster);
    return is_winning_team(monster) && definition && definition->class_ != 5 && !(monster->flags & FLAG_CELEBRATED);
}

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
        if (monster->waypoint_index < monster->waypoint_count) {
            i16 parameter = monster->action == monster_action_move ? monster->action_parameter : 0;
            if (monster->action == monster_action_turn && (monster->flags2 & FLAG2_RUNS)) parameter = MOVE_RUN_PARAMETER;
            if (monster->action != monster_action_move && monster->action != monster_action_turn)
                monster->flags |= MONSTER_FLAG_RECHECK;
            set_monster_action(index, monster_action_move, parameter);
            return;
        }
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
    if (invisible)
        monster->flags2 |= MONSTER_FLAG2_INVISIBLE | FLAG2_NO_TARGET_SEARCH | 0x10;
    else
        monster->flags2 &= ~(MONSTER_FLAG2_INVISIBLE | FLAG2_NO_TARGET_SEARCH | 0x10u);
}

// ---------------------------------------------------------------- waypoints and replanning

void reach_monster_waypoint(i16 index)
{
    monster_data *monster = live_monster(index);
    if (!monster) return;
    // 1.
    monster->flags2 &= ~0x200u;
    if (monster->flags & MONSTER_FLAG_HAS_TARGET) {
        monster->flags &= ~(MONSTER_FLAG_ATTACK_LOCATION | FLAG_WALKING_ORDER);
        monster->flags |= MONSTER_FLAG_ATTACK_ORDER;
        return;
    }
    // 2.
    monster->flags &= ~(MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_ATTACK_LOCATION);
    if (monster->waypoint_count < 2) monster->flags &= ~(MONSTER_FLAG_PATROL | FLAG_WALKING_BACK);
    auto replan = [&] {
        monster->flags |= MONSTER_FLAG_RECHECK;
        monster->flags &= ~FLAG_WALKING_ORDER;
    };
    // 3.
    if (monster->flags & FLAG_WALKING_BACK) {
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
    u32 flags = monster->flags;
    monster->flags &= ~(MONSTER_FLAG_SUCCESS_ACTION | MONSTER_FLAG_FINAL_FACING);
    if (flags & MONSTER_FLAG_SUCCESS_ACTION) succeed_success_action(monster);
    monster = live_monster(index);
    if (!monster) return;
    if (flags & MONSTER_FLAG_FINAL_FACING) {
        monster->wanted_facing = monster->final_facing;
        set_monster_action(index, monster_action_turn, 0);
    } else {
        choose_next_monster_action(index);
    }
}

void arrive_monster(i16 index)
{
    monster_data *monster = live_monster(index);
    if (!monster) return;
    if (monster->flags & MONSTER_FLAG_PICK_UP_ORDER) {
        monster->flags &= ~MONSTER_FLAG_PICK_UP_ORDER;
        if (order_object_present(monster) &&
            monster_can_pick_up_object(index, monster->order_object, u16(monster->order_object_identifier)))
            set_monster_action(index, monster_action_pick_up, 0);
        else
            choose_next_monster_action(index);
        return;
    }
    if (monster->flags2 & FLAG2_ACTIVATION_ORDERS) {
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
        if (path == -2) continue;
        monster->path = path < 0 ? i16(NONE) : path;
        break;
    }
    if (monster->path != NONE) advance_monster_path(index);
}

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
            monster->flags &= ~MONSTER_FLAG_PICK_UP_ORDER;
            choose_next_monster_action(index);
            return;
        }
        const object_data *item = get_object(monster->order_object);
        destination = {item->position.x, item->position.y};
        have_destination = true;
    } else if (monster->flags2 & FLAG2_ACTIVATION_ORDERS) {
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
    monster->goal = destination;
    monster->flags &= ~0x40000u;
    request_path(index, monster, body, destination);
    monster = live_monster(index);
    if (!monster) return;
    update_goal_bearing(monster, body);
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

// ---------------------------------------------------------------- collision

static i16 unit_of_object(const object_data *object)
{
    return object && object->kind == object_kind_unit ? object->owner_index : i16(NONE);
}

static bool heights_overlap(const object_data *a, i32 az, const object_data *b)
{
    i32 a_low = az - a->lower_extent, a_high = az + a->upper_extent;
    i32 b_low = b->position.z - b->lower_extent, b_high = b->position.z + b->upper_extent;
    return a_low <= b_high && b_low <= a_high;
}

u32 move_monster_object(i16 object_index)
{
    object_data *body = get_object(object_index);
    if (!body || body->identifier == 0) return 0;
    i16 index = unit_of_object(body);
    monster_data *monster = live_monster(index);
    // 1.
    if (monster) monster->flags2 &= ~FLAG2_MOVED;
    if ((body->flags & OBJECT_PAUSED) || (body->velocity.i == 0 && body->velocity.j == 0)) return 0;
    u32 result = 0;
    i32 old_x = body->position.x, old_y = body->position.y;
    i32 x = old_x + body->velocity.i, y = old_y + body->velocity.j;

    // 2.
    i32 max_x = i32(get_mesh_width()) * MESH_CELL_SIZE - MONSTER_EDGE_BAND;
    i32 max_y = i32(get_mesh_height()) * MESH_CELL_SIZE - MONSTER_EDGE_BAND;
    auto clamp_axis = [&](i32 &value, i32 maximum) {
        if (value < MONSTER_EDGE_BAND) {
            value = MONSTER_EDGE_BAND;
            result |= MONSTER_MOVE_EDGE_BAND;
        } else if (value > maximum) {
            value = maximum;
            result |= MONSTER_MOVE_EDGE_BAND;
        }
    };
    clamp_axis(x, max_x);
    clamp_axis(y, max_y);

    const monster_definition *definition = definition_of(monster);
    const object_definition *object_def = get_object_definition(body->definition_index);
    auto surface = [&](i32 px, i32 py) -> i32 {
        const mesh_cell *cell = get_mesh_cell(px >> MESH_CELL_SHIFT, py >> MESH_CELL_SHIFT);
        bool over_media = (body->flags & OBJECT_FLOATS) && cell && (cell->flags & CELL_MEDIA_BITS);
        i32 ground = mesh_height_at_point(px, py, over_media ? HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA : HEIGHT_MODE_GROUND);
        if (object_def->flags & OBJECT_DEFINITION_KEEPS_GROUND_CLEARANCE) ground += body->ground_clearance;
        return ground;
    };
    // 3.
    i32 z = surface(x, y);

    // 4. Solid objects in the 2 x 2 cells nearest the new point.
    i32 contacts = 0;
    i32 base_cell_x = (x - MESH_CELL_SIZE / 2) >> MESH_CELL_SHIFT, base_cell_y = (y - MESH_CELL_SIZE / 2) >> MESH_CELL_SHIFT;
    i32 step_x = x - old_x, step_y = y - old_y;
    for (i32 cy = base_cell_y; cy <= base_cell_y + 1; cy++) {
        for (i32 cx = base_cell_x; cx <= base_cell_x + 1; cx++) {
            for (i16 other_index = get_first_object_in_cell(cx, cy); other_index != NONE;) {
                object_data *other = get_object(other_index);
                i16 next = other->next_in_cell;
                if (other_index == object_index || other_index == body->ignored_object ||
                    !(other->flags & OBJECT_SOLID) || (other->flags & OBJECT_HIDDEN)) {
                    other_index = next;
                    continue;
                }
                i64 reach = i64(body->radius) + other->radius + 85;
                i16 other_unit = unit_of_object(other);
                if (other_unit != NONE && monster) {
                    const monster_definition *other_definition = definition_of(live_monster(other_unit));
                    if (definition && other_definition) {
                        if ((definition->target_kind == 0 && other_definition->target_kind > 0) ||
                            (other_definition->target_kind == 0 && definition->target_kind > 0))
                            reach = 0;
                        else if (definitions_let_allies_pass(definition, other_definition) &&
                                 monsters_allied(index, other_unit))
                            reach = i64(definition->allied_radius) + other_definition->allied_radius;
                    }
                } else if (other->kind <= object_kind_scenery_other) {
                    const object_definition *scenery = get_object_definition(other->definition_index);
                    if (scenery->flags & 0x80) reach = 0;
                }
                i64 dx = i64(x) - other->position.x, dy = i64(y) - other->position.y;
                bool near = reach > 0 && dx < reach && dx > -reach && dy < reach && dy > -reach &&
                    heights_overlap(body, z, other) && dx * dx + dy * dy < reach * reach;
                if (near && other_unit != NONE) {
                    // Already inside R/8, or behind the mover: walking away is never blocked.
                    i64 odx = i64(old_x) - other->position.x, ody = i64(old_y) - other->position.y;
                    if (odx * odx + ody * ody < (reach / 8) * (reach / 8)) near = false;
                    if (-odx * step_x + -ody * step_y <= 0) near = false;
                }
                if (near) {
                    if (++contacts > 1) return result | MONSTER_MOVE_HEAD_ON;
                    i64 distance = i64(root64(u64(dx * dx + dy * dy)));
                    if (distance > 0) {
                        x = i32(other->position.x + dx * reach / distance);
                        y = i32(other->position.y + dy * reach / distance);
                    } else {
                        x = old_x;
                        y = old_y;
                    }
                    result |= MONSTER_MOVE_BLOCKED | (u32(u16(other_index)) << 16);
                    if ((body->flags & OBJECT_SPECIAL_COLLISION) || (other->flags & OBJECT_SPECIAL_COLLISION))
                        result |= MONSTER_MOVE_SPECIAL;
                    if (other->kind == object_kind_projectile) return result;
                }
                other_index = next;
            }
        }
    }
    clamp_axis(x, max_x);
    clamp_axis(y, max_y);

    // 5. Terrain.
    u16 forbidden = monster ? monster->impassable_terrain : 0;
    if (forbidden && monster) {
        i32 ocx = old_x >> MESH_CELL_SHIFT, ocy = old_y >> MESH_CELL_SHIFT;
        i32 ncx = x >> MESH_CELL_SHIFT, ncy = y >> MESH_CELL_SHIFT;
        u8 here = monster->terrain;
        if (ncx > ocx && (here & 0x80)) { x = old_x; result |= MONSTER_MOVE_TERRAIN; }
        if (ncx < ocx && (here & 0x20)) { x = old_x; result |= MONSTER_MOVE_TERRAIN; }
        if (ncy > ocy && (here & 0x40)) { y = old_y; result |= MONSTER_MOVE_TERRAIN; }
        if (ncy < ocy && (here & 0x10)) { y = old_y; result |= MONSTER_MOVE_TERRAIN; }
        ncx = x >> MESH_CELL_SHIFT;
        ncy = y >> MESH_CELL_SHIFT;
        if (ncx == ocx && ncy == ocy) {
            // Within the square: a forbidden half pushes the point onto the diagonal.
            if (point_type_forbidden(x, y, forbidden) && !point_type_forbidden(old_x, old_y, forbidden)) {
                i32 fx = x & (MESH_CELL_SIZE - 1), fy = y & (MESH_CELL_SIZE - 1);
                i32 base_x = x - fx, base_y = y - fy;
                bool even = ((ocx ^ ocy) & 1) == 0;
                i32 old_fx = old_x & (MESH_CELL_SIZE - 1), old_fy = old_y & (MESH_CELL_SIZE - 1);
                if (even) {
                    i32 middle = (fx + fy) / 2;
                    // Stay on the old point's side: kind 0 holds fy > fx.
                    fx = middle;
                    fy = middle;
                    if (old_fy > old_fx) fy++;
                    else if (old_fy < old_fx) fx++;
                } else {
                    i32 middle = (fx + (MESH_CELL_SIZE - fy)) / 2;
                    fx = middle;
                    fy = MESH_CELL_SIZE - middle;
                    if (old_fy < MESH_CELL_SIZE - old_fx) fy--;
                    else fy++;
                }
                if (fx > MESH_CELL_SIZE - 1) fx = MESH_CELL_SIZE - 1;
                if (fy > MESH_CELL_SIZE - 1) fy = MESH_CELL_SIZE - 1;
                if (fx < 0) fx = 0;
                if (fy < 0) fy = 0;
                x = base_x + fx;
                y = base_y + fy;
                if (point_type_forbidden(x, y, forbidden)) {
                    x = old_x;
                    y = old_y;
                }
                result |= MONSTER_MOVE_TERRAIN;
            }
        } else {
            u8 samples = terrain_samples(x, y, forbidden);
            if (samples_refuse(samples, x, y)) return result | MONSTER_MOVE_TERRAIN;
        }
        if ((x != old_x || y != old_y) && point_type_forbidden(x, y, forbidden) &&
            !point_type_forbidden(old_x, old_y, forbidden))
            return result | MONSTER_MOVE_TERRAIN;
    }

    // 6.
    if ((result & MONSTER_MOVE_TERRAIN) && !(result & MONSTER_MOVE_BLOCKED)) z = surface(x, y);
    bool was_in_media = (body->flags & OBJECT_IN_MEDIA) != 0;
    body->flags &= ~(OBJECT_IN_MEDIA | OBJECT_SUBMERGED);
    // The frame's query takes points in 64-unit steps.
    if (point_is_submerged(x >> 6, y >> 6)) {
        body->flags |= OBJECT_IN_MEDIA;
        const mesh_cell *cell = get_mesh_cell(x >> MESH_CELL_SHIFT, y >> MESH_CELL_SHIFT);
        i32 media = mesh_height_at_point(x, y, HEIGHT_MODE_MEDIA);
        (void)cell;
        if (media > z + body->upper_extent) body->flags |= OBJECT_SUBMERGED;
        if (!was_in_media) result |= MONSTER_MOVE_ENTERED_MEDIA;
    } else if (was_in_media) {
        result |= MONSTER_MOVE_LEFT_MEDIA;
    }

    // 7.
    if (x != old_x || y != old_y || z != body->position.z) {
        if (monster) monster->flags2 |= FLAG2_MOVED;
        bool new_cell = (x >> MESH_CELL_SHIFT) != (old_x >> MESH_CELL_SHIFT) ||
            (y >> MESH_CELL_SHIFT) != (old_y >> MESH_CELL_SHIFT);
        if (new_cell) unlink_object_from_cell(object_index);
        body->position = {x, y, z};
        if (new_cell) {
            link_object_to_cell(object_index);
            result |= MONSTER_MOVE_CHANGED_CELL;
            if (monster) monster->terrain = compute_monster_terrain(index);
        }
        if (definition && (definition->flags & DEFINITION_FOLLOWS_TERRAIN)) orient_object_to_terrain(object_index, 1);
        if (body->carried_object >= 0) {
            if (object_data *rider = get_object(body->carried_object); rider && rider->identifier) {
                rider->position = body->position;
                rider->velocity = body->velocity;
                rider->facing = body->facing;
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------- walking

static void pause_walk(monster_data *monster, object_data *body, const monster_definition *definition, i16 ticks)
{
    play_slot(monster->object, definition, is_skeletal(body) ? 7 : 3, 256, 3);
    body->flags |= OBJECT_PAUSED;
    body->velocity = {0, 0, 0};
    monster->action_timer = ticks;
    monster->action_counter = 0;
}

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
            monster->flags &= ~0x19u;
            set_monster_action(index, monster_action_idle, 0);
            return;
        }
    }
    // 2.
    i8 action = monster->action;
    if ((action == monster_action_move || action == monster_action_engage) &&
        ((monster->flags & MONSTER_FLAG_ATTACK_ORDER) || monster->target != NONE) && monster->action_timer <= 0 &&
        !(monster->flags & FLAG_TURN_ONLY)) {
        if (fire_monster_on_the_move(index)) {
            monster = live_monster(index);
            if (!monster) return;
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
    if (monster->steering_countdown == 0 && action == monster_action_move) {
        if (monster->goal.x != body->position.x && monster->goal.y != body->position.y)
            monster->wanted_facing = arctangent(monster->goal.x - body->position.x, monster->goal.y - body->position.y);
        monster->steering_countdown = STEERING_PERIOD;
    }
    // 6.
    bool facing_way = body->facing == monster->wanted_facing;
    if (!(action == monster_action_move && facing_way)) {
        i32 difference = signed_angle_difference(body->facing, monster->wanted_facing);
        i32 rate = i32(definition->turn_rate) * frame_ticks;
        if (rate <= 0) rate = 1;
        i32 turn = difference > rate ? rate : difference < -rate ? -rate : difference;
        body->facing = angle(body->facing + turn);
        i32 remaining = difference - turn;
        if ((remaining > 0x4000 || remaining < -0x4000) && action != monster_action_turn && has_slot(definition, 4)) {
            set_monster_action(index, monster_action_turn, 0);
            return;
        }
        if (remaining == 0) {
            if (action == monster_action_aim) {
                // The attack lined up when aiming began rides in the parameter.
                i16 attack = monster->action_parameter;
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
    if (!facing_way && !(monster->flags & FLAG_WALKING_ORDER) && monster->goal_distance <= 0) {
        body->velocity = {0, 0, 0};
        return;
    }
    // 8.
    i16 type = mesh_terrain_type_at_point({body->position.x, body->position.y});
    i32 factor = type >= 0 && type < MONSTER_TERRAIN_TYPES ? definition->terrain_speed[type] : 0;
    i32 step = (factor + 1) * monster->speed;
    if (monster->action_parameter == MOVE_RUN_PARAMETER && has_slot(definition, 13)) step *= 2;
    if (!continuous) step *= frame_ticks;
    step >>= 8;
    i32 gx = monster->goal.x - body->position.x, gy = monster->goal.y - body->position.y;
    if (gx >= -32768 && gx <= 32766 && gy >= -32768 && gy <= 32766 && monster->goal_distance >= 0 &&
        distance_to(body, monster->goal) <= step) {
        body->velocity = {i16(gx), i16(gy), 0};
        monster->goal_distance = 0;
    } else {
        body->velocity = {i16((i32(cosine(body->facing)) * step) >> TRIG_SHIFT),
            i16((i32(sine(body->facing)) * step) >> TRIG_SHIFT), 0};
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
                monster->action_counter = 0;
            } else if (other->kind == object_kind_flag) {
                touch_flag(index, blocker, 0);
            } else if (other->kind == object_kind_unit) {
                i16 other_unit = other->owner_index;
                monster_data *met = live_monster(other_unit);
                bool enemy = met && !monsters_allied(index, other_unit);
                if (met && (enemy || monster->target != NONE)) {
                    i16 reason = 4;
                    if ((moved & MONSTER_MOVE_HEAD_ON) &&
                        absolute_angle_difference(body->facing, arctangent(monster->goal.x - body->position.x,
                                                      monster->goal.y - body->position.y)) < 0x2000)
                        reason = 5;
                    if (set_monster_target(index, other_unit, reason)) {
                        monster = live_monster(index);
                        if (!monster) return;
                        monster->action_parameter = 0;
                        if (definition->class_ != 1) set_monster_action(index, monster_action_engage, 0);
                    }
                    if (enemy) {
                        set_monster_invisible(index, false);
                        set_monster_invisible(other_unit, false);
                    }
                    return;
                }
                if (met && met->action == monster_action_move) {
                    const object_data *met_body = monster_body(met);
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
    if (moved & MONSTER_MOVE_EDGE_BAND) {
        body->flags |= OBJECT_HIDDEN;
        monster->flags |= MONSTER_FLAG_OUT_OF_PLAY;
        fire_monster_event_callbacks(index, 0);
    }
}

// ---------------------------------------------------------------- handlers

static i16 knocked_flat_factor(const monster_data *monster, const monster_definition *definition)
{
    const u8 *record = nullptr;
    if (monster->artifact >= 0) record = static_cast<const u8 *>(get_definition(&artifact_definitions, monster->artifact));
    if (!record) record = reinterpret_cast<const u8 *>(get_object_definition(definition->object_definition_index));
    i16 factor;
    std::memcpy(&factor, record + 12, 2);
    return factor;
}

static i32 maximum_health(const monster_definition *definition)
{
    const object_definition *object = get_object_definition(definition->object_definition_index);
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

static void bleed_or_heal(i16 index, monster_data *monster, object_data *body, const monster_definition *definition)
{
    start_effect(index, monster, EFFECT_DOWN);
    monster = live_monster(index);
    if (!monster || !monster_body(monster)) return;
    i32 maximum = maximum_health(definition);
    bool bleeding = definition->recovery_share == 0;
    if (bleeding && body->vitality >= 0) {
        // At least one point a tick, or a weak unit would lie down for ever.
        i32 loss = maximum / 75;
        if (loss < 1) loss = 1;
        i32 left = body->vitality - loss;
        const monster_data *attacker = live_monster(monster->last_attacker);
        record_damage_statistics(attacker ? i16(attacker->unit_index) : i16(NONE), i16(monster->unit_index), loss, false,
            false, attacker == nullptr, -1);
        body->vitality = i16(left < 0 ? -1 : left);
    } else if (!bleeding && !(monster->flags & FLAG_NO_RECOVERY)) {
        i32 target = maximum * definition->recovery_share / 256;
        i32 gain = target / 75;
        if (gain < 1) gain = 1;
        if (body->vitality < target) body->vitality = i16(body->vitality + gain > target ? target : body->vitality + gain);
    }
    if (monster->action_timer >= 0) return;
    if (bleeding && body->vitality >= 0) return;
    if (!bleeding) {
        choose_next_monster_action(index);
        return;
    }
    // Bled out: the last live attacker is credited.
    monster_data *attacker = live_monster(monster->last_attacker);
    if (attacker) {
        bool enemy = !monsters_allied(index, monster->last_attacker);
        bool special = game_globals && game_globals->network_game_type == NETWORK_GAME_TYPE_HEADHUNT && (monster->flags2 & FLAG2_SPECIAL_KILL);
        if (enemy || special) {
            i32 value = definition->experience_value < 0 ? -definition->experience_value : definition->experience_value;
            i32 experience = attacker->experience + value;
            attacker->experience = u8(experience > 127 ? 127 : experience);
        }
    }
    record_damage_statistics(attacker ? i16(attacker->unit_index) : i16(NONE), i16(monster->unit_index), 0, true, false,
        attacker == nullptr, -1);
    kill_monster(index, nullptr, nullptr, CAUSE_BLED_OUT);
}

static void run_action_handler(i16 index)
{
    monster_data *monster = live_monster(index);
    object_data *body = monster_body(monster);
    const monster_definition *definition = definition_of(monster);
    if (!monster || !body || !definition) return;
    u32 status = body->flags & OBJECT_ANIMATION_STATUS;
    bool skeletal = is_skeletal(body);
    switch (monster->action) {
    case monster_action_idle:
        if (skeletal) {
            monster->action_parameter = IDLE_PARAMETER;
            play_slot(monster->object, definition, 0, random_speed_256(), 3);
            break;
        }
        if ((monster->action_parameter == 32 || monster->action_parameter == 34) && (status & OBJECT_NEW_FRAME)) {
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
        if (status & OBJECT_KEY_FRAME) {
            fire_monster_attack(index, monster->action_parameter, 1);
            monster = live_monster(index);
            if (!monster) return;
        }
        if (!(status & OBJECT_SEQUENCE_ENDED)) break;
        const monster_attack *attack = attack_for(monster, monster->action_parameter);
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
        if (--monster->action_parameter < 0) choose_next_monster_action(index);
        break;
    case monster_action_pick_up:
    case monster_action_activate:
    case monster_action_deactivate: {
        if (status & OBJECT_KEY_FRAME) {
            bool done = false;
            if (order_object_present(monster)) {
                i16 item = monster->order_object;
                if (monster->action == monster_action_pick_up) {
                    if (monster_can_pick_up_object(index, item, u16(monster->order_object_identifier))) {
                        monster_pick_up_object(index, item);
                        done = true;
                    }
                } else {
                    bool on = monster->action == monster_action_activate;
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
        if (monster->action_parameter == DEAD_FALLING && monster->action_timer < 0) monster->action_parameter = DEAD_CORPSE;
        break;
    case monster_action_knocked_flat:
        start_effect(index, monster, EFFECT_KNOCKED_FLAT);
        monster = live_monster(index);
        if (!monster || !monster_body(monster)) return;
        if (monster->action_timer >= 0) break;
        if (monster->action_parameter == FLAT_FALLING) {
            i32 ticks = 150 + ((i32(global_random()) * 210) >> 16);
            monster->action_parameter = FLAT_LYING;
            monster->action_timer = i16((ticks * knocked_flat_factor(monster, definition)) / 256);
        } else if (monster->action_parameter == FLAT_LYING) {
            if (!skeletal) set_pose(body, 0);
            start_effect(index, monster, EFFECT_RISING);
            monster = live_monster(index);
            if (!monster) return;
            monster->action_parameter = FLAT_RISING;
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
    if (monster->flags & MONSTER_FLAG_HAS_TARGET) {
        monster->flags2 &= ~(0x20u | 0x200u | 0x8000u);
        monster->flags &= ~(0x1Fu | 0x10000u | FLAG_SPECIAL_ORDERED | FLAG_STOP_ORDERED | 0x20000000u);
        monster->flags |= 0x8000;
        monster->target = NONE;
    }
    const object_data *body = monster_body(monster);
    if (!body) return;
    angle direction = angle(global_random());
    bool fire = global_random() <= 0x7FFF;
    world_point2d point = {body->position.x + ((i32(cosine(direction)) * 512) >> TRIG_SHIFT),
        body->position.y + ((i32(sine(direction)) * 512) >> TRIG_SHIFT)};
    bool can_fire = false;
    for (i32 k = 0; k < definition->attack_count && k < MAXIMUM_MONSTER_ATTACKS; k++) {
        i16 projectile = definition->attacks[k].projectile_index;
        if (projectile >= 0 && (definition->attacks[k].flags2 & 0x2000)) can_fire = true;
    }
    if (fire && can_fire)
        set_monster_attack_location_order(index, point, body->position.z, 0);
    else
        set_monster_movement_order(index, 1, &point, 0, monster->final_facing);
}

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
        set_monster_action(index, monster_action_celebrate, i16(30 + ((i32(global_random()) * 20) >> 16)));
        return;
    }
    // 5.
    if (action == monster_action_move || action == monster_action_engage) {
        if (monster->flags & MONSTER_FLAG_ATTACK_ORDER) {
            if (monster_attack_range_test(index) != 0) monster->flags |= MONSTER_FLAG_RECHECK;
        } else if ((monster->flags & MONSTER_FLAG_PICK_UP_ORDER) || (monster->flags2 & FLAG2_ACTIVATION_ORDERS)) {
            monster->flags |= MONSTER_FLAG_RECHECK;
        } else {
            advance_monster_path(index);
            monster = live_monster(index);
            body = monster_body(monster);
            if (!monster || !body) return;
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
        if (monster->flags & MONSTER_FLAG_RECHECK) {
            replan_monster_movement(index);
            monster = live_monster(index);
            if (!monster) return;
        }
        if (monster->flags & MONSTER_FLAG_RETURN_TO_IDLE) {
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
            monster->waypoint_count = 0;
            monster->flags &= ~0x1040u;
        }
    }
    // 4.
    i8 action = monster->action;
    if (monster->action_timer >= 0 &&
        ((action >= monster_action_idle && action <= monster_action_engage) || action == monster_action_dodge ||
            action >= monster_action_down))
        monster->action_timer--;
    // 5.
    if (monster->flags2 & MONSTER_FLAG2_TIMED_EFFECT) {
        if (--monster->effect_timer < 1) {
            monster->flags &= ~0x10000000u;
            monster->flags2 &= ~0x108u;
            choose_next_monster_action(index);
            monster = live_monster(index);
            if (!monster) return;
            if (monster->effect_group != NONE) stop_local_projectile_group(monster->effect_group);
            monster->effect_group = NONE;
        } else if (monster->action == monster_action_idle && definition) {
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
        i32 energy = monster->energy + definition->energy_regeneration;
        monster->energy = i16(energy > i32(definition->maximum_energy) ? i32(definition->maximum_energy) : energy);
    }
}

void update_monsters()
{
    u32 time = game_globals ? game_globals->game_time : 0;
    // The buffers swap every 64 ticks whether or not a unit stands in slot 0.
    if ((time & 63) == 0) update_monster_visibility();
    for (i32 i = i32(time & 63); i < monster_data_array.high_index; i += 64) staggered_step(i16(i));
    // Handlers may delete units: the slot count is read again at every step.
    for (i32 i = 0; i < monster_data_array.high_index; i++) full_step(i16(i));
}
