/*
 * Picks targets for units and turns their attack records into shots. find_monster_target proposes
 * an enemy, set_monster_target decides whether to take it and may spread it through
 * alert_monster_allies, and choose_monster_attack selects an attack by cost, class and range.
 * fire_monster_attack first lines a shot up (reason 0), storing facing, elevation, speed and
 * flight time in the unit and starting its aim action; a later call with another reason shoots
 * from those stored values. The unit's flags carry the state between the calls. The geometry is
 * integer work: angles fill 16 bits, and sines and cosines are scaled by 16384.
 */
#include "units/monster_attacks.h"

#include "foundation/definitions.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "core/alliances.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "foundation/random.h"
#include "units/monster_update.h"
#include "world/artifacts.h"

#include <bit>
#include <cstring>

// The artifact the unit carries, when its definition is loaded and ready.
static const artifact_definition *carried_artifact(const monster_data *monster)
{
    // Readiness is asked before the definition is fetched, so an artifact that is not loaded
    // counts as none carried.
    if (monster->artifact < 0 || !definition_is_ready(&artifact_definitions, monster->artifact)) return nullptr;
    return static_cast<const artifact_definition *>(get_definition(&artifact_definitions, monster->artifact));
}

// MONSTER_ARTIFACT_ATTACK leads to the attack inside the carried artifact, other numbers to the
// kind's own list. The index is held against both the kind's count and the array's size, so an
// oversized count cannot lead past the array. Callers must expect null, also for the artifact
// attack once the artifact is gone.
const monster_attack *attack_definition_for(const monster_data *monster, i16 attack)
{
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    if (!definition) return nullptr;
    if (attack == MONSTER_ARTIFACT_ATTACK) {
        const artifact_definition *artifact = carried_artifact(monster);
        return artifact ? &artifact->attack : nullptr;
    }
    if (attack < 0 || attack >= definition->attack_count || attack >= MAXIMUM_MONSTER_ATTACKS) return nullptr;
    return &definition->attacks[attack];
}

namespace {

// `flags` bits read or written by targeting.
constexpr u32 FLAG_SCRIPTED_ORDER = 0x2;
constexpr u32 FLAG_ATTACK_ORDER_MOVED = 0x80;
constexpr u32 FLAG_ATTACK_CLOSE = 0x100;
constexpr u32 FLAG_HOLD = 0x80000;
constexpr u32 FLAG_TARGET_LOCKED = 0x20000000;
// What a new target wipes from the old one: among others the close mark, the missing solution
// (0x10000), backing off (0x100000), a special order (0x800000) and the target lock (0x20000000).
constexpr u32 TARGET_CLEARED_FLAGS = 0x80 | 0x100 | 0x10000 | 0x100000 | 0x400000 | 0x800000 | 0x1000000 | 0x20000000;
constexpr u32 TARGET_SET_FLAGS = MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_RECHECK | 0x8000;
constexpr u32 FLAG_NOT_ALERTED = 0x400000;
// `flags2` bits.
constexpr u32 FLAG2_NEVER_TARGETED = 0x10;
// A provisional target gives way more easily: find_monster_target can ignore it for class 1, and
// set_monster_target can replace it without comparing distances.
constexpr u32 FLAG2_TARGET_PROVISIONAL = 0x20;
constexpr u32 FLAG2_CLEARED_ON_TARGET = 0x20 | 0x8000;
// Object flags.
constexpr u32 OBJECT_FLAG_HIDDEN = 0x200;
// Searcher and found object must agree in this bit, both set or both clear, or find_monster_target
// passes the object over.
constexpr u32 OBJECT_FLAG_LAYER = 0x80;
constexpr u32 OBJECT_FLAG_TARGETED = 0x800000;
// Definition flag: a bumped-into enemy is taken by facing.
constexpr u32 DEFINITION_TARGETS_BY_FACING = 0x200;
// Reasons.
constexpr i16 REASON_FORCED = 0x1;
constexpr i16 REASON_ALERT = 0x2;
constexpr i16 REASON_COLLISION = 0x4;

// Accepts null and checks the object index before fetching, so results of get_monster can be
// handed on untested. A null result covers a missing unit as well as a missing body.
object_data *unit_body(const monster_data *monster)
{
    if (!monster || monster->object < 0 || !object_data_array.elements || monster->object >= object_data_array.high_index)
        return nullptr;
    return get_object(monster->object);
}

const monster_definition *kind_of(const monster_data *monster)
{
    return monster ? get_monster_definition(monster->definition_index) : nullptr;
}

// The unit's current target unit, none when it has none.
monster_data *current_target(const monster_data *monster)
{
    // The index in target counts only while the flag is set; without the flag it may be left over
    // from an earlier target.
    if (!(monster->flags & MONSTER_FLAG_HAS_TARGET) || monster->target < 0) return nullptr;
    return get_monster(monster->target);
}

// Height is left out. The 64-bit type is needed early: a difference of 50000 squares to
// 2500000000, already past the signed 32-bit range.
i64 squared_distance(const world_point3d &a, const world_point3d &b)
{
    i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    return dx * dx + dy * dy;
}

i32 clamp_i32(i32 value, i32 low, i32 high) { return value < low ? low : (value > high ? high : value); }

// A window of n x n cells round a point, clamped to the mesh (n too).
struct cell_window {
    i32 left, top, size;
};

// The shares say, out of 0x10000, how much of the window lies left of and above the centre cell.
// With n = 21 and 0x8000 that is 10 cells, leaving 10 on the other side. Near an edge the window
// is shifted, not cut: centre column 5 would start at -5 and starts at 0 with all 21 columns.
cell_window window_at(const world_point3d &centre, i32 n, i32 share_x, i32 share_y)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    const i32 largest = width < height ? width : height;
    n = clamp_i32(n, 1, largest > 0 ? largest : 1);
    const i32 cx = centre.x >> MESH_CELL_SHIFT, cy = centre.y >> MESH_CELL_SHIFT;
    cell_window window;
    window.size = n;
    window.left = clamp_i32(cx - i32((i64(share_x) * n) >> 16), 0, width - n > 0 ? width - n : 0);
    window.top = clamp_i32(cy - i32((i64(share_y) * n) >> 16), 0, height - n > 0 ? height - n : 0);
    return window;
}

// The window pushed towards a direction: most of it lies ahead.
void shares_towards(angle a, i32 *fx, i32 *fy)
{
    // Adding 0x2000 centres the four quarters on the axes. Angle 0 becomes 0x2000, so q = 0 and v
    // = 0x8000, giving fx = 0x4000 and fy = 0x8000: of 21 columns 5 lie behind and 15 ahead, while
    // the rows stay centred. As the angle moves through its quarter, v slides the other share
    // between a quarter and three quarters.
    const u32 turned = (u32(a) + 0x2000) & 0xFFFF;
    const i32 q = i32(turned >> 14), v = 2 * i32(turned & 0x3FFF) + 0x4000;
    switch (q) {
    case 0: *fx = 0x4000, *fy = 0x10000 - v; break;
    case 1: *fx = v, *fy = 0x4000; break;
    case 2: *fx = 0xC000, *fy = v; break;
    default: *fx = 0x10000 - v, *fy = 0xC000; break;
    }
}

// Calls the visitor for the visible units of the window, row by row. The next link is read before
// the visitor runs, but later cells are read live, so a visitor should not move other objects
// about; alert_monster_allies collects first for that reason.
template <typename visit>
void for_each_unit_in_window(const cell_window &window, visit &&f)
{
    // Empty cells are passed by their occupancy bits, unread.
    const u32 *occupied = get_object_cell_bits();
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (!occupied) return;
    const i32 first_x = window.left > 0 ? window.left : 0;
    const i32 end_x = window.left + window.size < width ? window.left + window.size : width;
    for (i32 y = window.top; y < window.top + window.size; y++) {
        if (y < 0 || y >= height) continue;
        for (i32 x = first_x; x < end_x; x++) {
            // A word of the bits answers for up to 32 cells of the row at once.
            const i32 cell = y * width + x;
            const u32 ahead = occupied[cell / 32] >> (cell % 32);
            if (!ahead) {
                // Goes to the last cell covered by this word, and the loop's own x++ then enters
                // the next. At bit 30 that is x + 1 here and x + 2 after the increment.
                x += 31 - cell % 32;
                continue;
            }
            x += std::countr_zero(ahead);
            // The next set bit may belong to a cell right of the window or, as rows are packed
            // without gaps, to the following row.
            if (x >= end_x) break;
            // Bounded walk: a cell list never holds more objects than exist.
            i32 guard = MAXIMUM_OBJECTS;
            for (i16 o = get_first_object_in_cell(x, y); o != NONE && guard-- > 0;) {
                object_data *object = o >= 0 && o < object_data_array.high_index ? get_object(o) : nullptr;
                if (!object) break;
                const i16 next = object->next_in_cell;
                if (object->kind == object_kind_unit && !(object->flags & OBJECT_FLAG_HIDDEN)) f(object);
                o = next;
            }
        }
    }
}

} // namespace

// Modes 0 and 1 search by the kind's range, 2 round the current target, 3 close by for unit mates'
// targets, and another number is itself the window's size in cells. The result is an index that
// set_monster_target may still refuse, or NONE, which also comes back for a unit under a timed
// effect.
i16 find_monster_target(i16 index, i16 mode)
{
    monster_data *monster = get_monster(index);
    const monster_definition *definition = kind_of(monster);
    const object_data *body = unit_body(monster);
    if (!definition || !body || (monster->flags2 & MONSTER_FLAG2_TIMED_EFFECT) || !get_mesh_width()) return NONE;
    const monster_data *target = current_target(monster);
    const object_data *target_body = unit_body(target);
    // Remembered before a provisional target is dropped below, so mode 2 still searches round that
    // target although the scoring then acts as if there were none.
    const object_data *around = target_body;
    if (definition->class_ == 1 && !(monster->flags & MONSTER_FLAG_DIRECT_ATTACK) &&
        (monster->flags2 & FLAG2_TARGET_PROVISIONAL)) {
        target = nullptr;
        target_body = nullptr;
    }

    i32 n;
    bool centred = false;
    world_point3d centre = body->position;
    switch (mode) {
    case 0:
    // A search range of 5120 gives 10 + 1 = 11 cells. With a target in hand the size is fixed at
    // 21.
    case 1: n = target ? 21 : (definition->search_range >> 9) + 1; break;
    case 2:
        n = 12;
        centred = true;
        if (around) centre = around->position;
        break;
    case 3: n = 4; break;
    default: n = mode; break;
    }
    // Overrides the size chosen by the mode and takes away the lean towards the target; the centre
    // point chosen above stays.
    if (monster->flags & MONSTER_FLAG_PICK_UP_ORDER) {
        n = 20;
        centred = true;
    }
    i32 fx = 0x8000, fy = 0x8000;
    if (!centred) {
        angle towards = body->facing;
        if (target_body) towards = arctangent(target_body->position.x - body->position.x, target_body->position.y - body->position.y);
        shares_towards(towards, &fx, &fy);
    }
    const cell_window window = window_at(centre, n, fx, fy);
    // Asks for the current target again because the local one may have been nulled above. Modes 1
    // and 2 want a different target, so the present one must not be proposed again.
    const i16 excluded = (mode == 1 || mode == 2) && current_target(monster) ? monster->target : NONE;
    const i64 close = i64(definition->close_range) * definition->close_range;

    i16 best = NONE;
    i32 best_score = -1;
    i64 best_distance = 0;
    for_each_unit_in_window(window, [&](const object_data *object) {
        if ((object->flags & OBJECT_FLAG_LAYER) != (body->flags & OBJECT_FLAG_LAYER)) return;
        const i16 other_index = object->owner_index;
        const monster_data *other = get_monster(other_index);
        if (!other || other_index == index) return;
        i16 candidate = NONE;
        // An enemy is a candidate itself, except in mode 3. An ally of the same unit is a pointer
        // instead: it offers the target it has, unless it is on a direct attack or holding. The
        // checks below apply to both routes.
        if (!monsters_allied(index, other_index)) {
            if (mode != 3) candidate = other_index;
        } else if ((other->flags & MONSTER_FLAG_HAS_TARGET) &&
                   !(other->flags & (MONSTER_FLAG_DIRECT_ATTACK | FLAG_HOLD)) && other->unit_index == monster->unit_index) {
            candidate = other->target;
        }
        if (candidate == NONE || candidate == index || candidate == excluded) return;
        const monster_data *chosen = get_monster(candidate);
        const object_data *chosen_body = unit_body(chosen);
        if (!chosen_body || (chosen->flags2 & FLAG2_NEVER_TARGETED)) return;
        // Measured from the window's centre, not from the searcher. In mode 2 this ranks
        // candidates by their closeness to the current target.
        const i64 d = squared_distance(chosen_body->position, centre);
        const i32 near = d < close ? 1 : 0;
        const i32 targets_me = (chosen->flags & MONSTER_FLAG_HAS_TARGET) && chosen->target == index ? 1 : 0;
        i32 score;
        // Without a target the score is 0..2. With one, a candidate of the target's kind gets
        // 1..3, and another kind needs to be near to score at all. A distant candidate of the same
        // kind and a near one of another kind, neither targeting the searcher, both score 1, and
        // the smaller distance decides.
        if (!target) score = near + targets_me;
        else if (chosen->definition_index == target->definition_index) score = 1 + near + targets_me;
        else score = near ? 1 + targets_me : 0;
        // A candidate offered by several allies comes up again with equal score and distance,
        // which does not replace the entry; on a full tie the first one visited stays.
        if (best == NONE || score > best_score || (score == best_score && d < best_distance)) {
            best = candidate;
            best_score = score;
            best_distance = d;
        }
    });
    return best;
}

void alert_monster_allies(i16 index, i16 target)
{
    const monster_data *monster = get_monster(index);
    const monster_definition *definition = kind_of(monster);
    const object_data *body = unit_body(monster);
    if (!definition || !body || definition->class_ == 5 || !get_mesh_width()) return;
    // An odd size keeps the unit's cell in the middle: a radius of 3 cells gives 7, three on
    // either side.
    const i32 n = 2 * (definition->alert_radius >> MESH_CELL_SHIFT) + 1;
    const cell_window window = window_at(body->position, n, 0x8000, 0x8000);
    const i16 team = monster->team, class_ = definition->class_;
    // Collect first: a new target may move nothing, but keeps the walk honest.
    i16 allies[MAXIMUM_MONSTERS];
    i32 count = 0;
    for_each_unit_in_window(window, [&](const object_data *object) {
        const monster_data *other = get_monster(object->owner_index);
        const monster_definition *kind = kind_of(other);
        // The alarm reaches units of the same team and class that are not marked FLAG_NOT_ALERTED.
        // The count test keeps the writes inside the array.
        if (!other || !kind || object->owner_index == index || other->team != team || (other->flags & FLAG_NOT_ALERTED) ||
            kind->class_ != class_ || count >= MAXIMUM_MONSTERS)
            return;
        allies[count++] = object->owner_index;
    });
    // Reason 0 lacks REASON_ALERT, so the allies do not alert theirs in turn and the alarm spreads
    // one step. Without REASON_FORCED they may also refuse and keep the target they have.
    for (i32 i = 0; i < count; i++) set_monster_target(allies[i], target, 0);
}

// Returns 1 when the unit ends up with the candidate as its target, 0 when it does not. That is
// why several refusals answer with already: the order is turned down, yet the candidate may be the
// target it has. Flags are touched only on a real change, so repeating a target does not reset its
// state.
i32 set_monster_target(i16 index, i16 candidate, i16 reasons)
{
    monster_data *monster = get_monster(index);
    monster_data *chosen = get_monster(candidate);
    const monster_definition *definition = kind_of(monster);
    const monster_definition *chosen_kind = kind_of(chosen);
    if (!definition || !chosen_kind || candidate == index) return 0;
    const bool already = (monster->flags & MONSTER_FLAG_HAS_TARGET) && monster->target == candidate;
    if ((monster->flags2 & MONSTER_FLAG2_TIMED_EFFECT) || monsters_allied(index, candidate) ||
        ((monster->flags & FLAG_SCRIPTED_ORDER) && !(reasons & REASON_FORCED)))
        return already ? 1 : 0;
    // A creature of a kind the search never chooses (the farm's hens, the
    // deer) is no more taken on by bumping into it or by an ally's alarm: a
    // soldier would otherwise chase a hen he brushed past. Only an order does.
    if ((chosen_kind->flags & MONSTER_DEFINITION_NOT_SUMMARIZED) && !(reasons & REASON_FORCED)) return already ? 1 : 0;

    const monster_data *target = current_target(monster);
    const bool had_target = target != nullptr;
    const bool provisional = (monster->flags2 & FLAG2_TARGET_PROVISIONAL) != 0;
    if (target) {
        if (already) return 1;
        const bool direct = (monster->flags & MONSTER_FLAG_DIRECT_ATTACK) != 0;
        const bool same_kind = chosen->definition_index == target->definition_index;
        // In these two cases the old target yields without a comparison: for class 1 when it is
        // provisional and no direct attack, for other classes when it is provisional and the unit
        // bumped into one of the same kind.
        const bool free = (definition->class_ == 1 && provisional && !direct) ||
            (definition->class_ != 1 && provisional && (reasons & REASON_COLLISION) && same_kind);
        if (!free) {
            // A switch is considered when the target is not locked, the candidate targets this
            // unit and the present target does not. A direct attack also needs a forced order or a
            // candidate of the same kind.
            bool change = !(monster->flags & FLAG_TARGET_LOCKED) && !(direct && !(reasons & REASON_FORCED) && !same_kind) &&
                chosen->target == index && (chosen->flags & MONSTER_FLAG_HAS_TARGET) &&
                !(target->target == index && (target->flags & MONSTER_FLAG_HAS_TARGET));
            const object_data *body = unit_body(monster), *chosen_body = unit_body(chosen), *target_body = unit_body(target);
            if (change && body && chosen_body && target_body) {
                if (!(reasons & REASON_COLLISION)) {
                    const i64 to_chosen = isqrt64(u64(squared_distance(body->position, chosen_body->position)));
                    const i64 to_target = isqrt64(u64(squared_distance(body->position, target_body->position)));
                    // The margin of 2048 keeps a unit from swinging between two enemies at similar
                    // distances: with the target at 6000 the candidate must be nearer than 3952.
                    change = to_chosen + 2048 < to_target;
                } else {
                    auto off_facing = [&](const object_data *o) {
                        return absolute_angle_difference(body->facing,
                            arctangent(o->position.x - body->position.x, o->position.y - body->position.y));
                    };
                    // In a collision both may be equally near, so the smaller turn decides, with a
                    // margin of 0x1000, a sixteenth of a circle. Kinds without the definition flag
                    // keep their target.
                    change = (definition->flags & DEFINITION_TARGETS_BY_FACING) &&
                        off_facing(chosen_body) + 0x1000 < off_facing(target_body);
                }
            } else {
                change = false;
            }
            if (!change) return 0;
        }
    }

    // Worked out before the flag is cleared below, as class 2 carries its old setting over to a
    // new target. Classes 0 and 3 hold against class 2, classes 4 to 6 against everyone, and class
    // 1 against no one. A holding unit skips the approach distances of monster_attack_range_test
    // and does not alert its allies.
    bool hold;
    switch (definition->class_) {
    case 2: hold = had_target ? (monster->flags & FLAG_HOLD) != 0 : true; break;
    case 0:
    case 3: hold = chosen_kind->class_ == 2; break;
    case 1: hold = false; break;
    default: hold = definition->class_ >= 4 && definition->class_ <= 6; break;
    }
    monster->target = candidate;
    if (object_data *body = unit_body(monster)) body->flags &= ~OBJECT_FLAG_TARGETED;
    monster->flags2 &= ~FLAG2_CLEARED_ON_TARGET;
    monster->flags &= ~(TARGET_CLEARED_FLAGS | FLAG_HOLD);
    monster->flags |= TARGET_SET_FLAGS | (hold ? FLAG_HOLD : 0);
    // Swapping one firm target for another raises no new alarm; a first target or the replacement
    // of a provisional one does. The target is already stored when the allies are asked.
    if ((reasons & REASON_ALERT) && (!had_target || provisional) && !hold) alert_monster_allies(index, candidate);
    return 1;
}


// ---- ballistics ----

namespace {

// The nearest integer square root of a 128-bit value, rounding as isqrt does.
u64 isqrt128(unsigned __int128 n)
{
    // Up to 2^64 - 2^32 the rounded root still fits 32 bits, where the shared
    // root answers exactly and without the bit-by-bit search below.
    if (n <= 0xFFFFFFFF00000000u) return isqrt64(u64(n));
    // Every root of a 128-bit value lies below 2^64.
    unsigned __int128 low = 0, high = ~u64(0);
    if (high > n) high = n;
    // Rounding mid up makes the loop finish: with high = low + 1 a mid rounded down would equal
    // low, and nothing would change. As high stays below 2^64, mid * mid fits into 128 bits.
    while (low < high) {  // the largest f with f * f <= n
        unsigned __int128 mid = (low + high + 1) / 2;
        if (mid * mid <= n) low = mid;
        else high = mid - 1;
    }
    const unsigned __int128 f = low;
    // f is the root rounded down, and the rest tells whether the next integer is nearer. For 7, f
    // is 2 and the rest 3 > 2, giving 3; for 6 the rest is 2, giving 2.
    return n - f * f > f && f < ~u64(0) ? u64(f + 1) : u64(f);
}

// Points far apart on a large map square past 2^63: the sum is taken in 128 bits.
unsigned __int128 squared_length(i64 dx, i64 dy, i64 dz = 0)
{
    return (unsigned __int128)(__int128(dx) * dx + __int128(dy) * dy + __int128(dz) * dz);
}

i64 horizontal_distance(const world_point3d &a, const world_point3d &b)
{
    return i64(isqrt128(squared_length(i64(b.x) - a.x, i64(b.y) - a.y)));
}

// Saturates, so a value too large stays at the limit and cannot wrap round to the other sign.
i32 clamp_to_i32(__int128 v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : i32(v));
}

// File words are 16-bit: anything wider is held to that, which keeps every product below 2^127.
i64 word(i64 v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

} // namespace

// Leaves out untouched when it fails. A projectile without an object definition gets gravity 0,
// which ballistic_aim treats as flying straight and ballistic_solution refuses.
bool get_ballistic_projectile(i16 index, ballistic_projectile *out)
{
    const projectile_definition *definition = index >= 0 ? get_projectile_definition(index) : nullptr;
    if (!definition || !out) return false;
    const object_definition *object = get_object_definition(definition->object_definition_index);
    out->speed_scale = definition->speed_scale_base;
    out->gravity = object ? object->gravity : 0;
    return true;
}

// Finds the launch speed that hits the target at a given elevation, where ballistic_aim finds the
// elevation for a given speed. On entry speed holds the largest factor allowed, on success the
// speed needed; on failure it is left as it was.
bool ballistic_solution(const ballistic_projectile &projectile, const world_point3d &from, const world_point3d &to,
    i32 *speed, i32 *flight_time, angle elevation)
{
    const i64 g = word(projectile.gravity);
    const i64 c = cosine(elevation);
    // The method needs a shot that falls, so gravity must be negative, and one that moves forward,
    // so the cosine must be positive.
    if (!speed || g >= 0 || c <= 0) return false;
    const i64 d = horizontal_distance(from, to);
    // d x tan(elevation) as d x sin / cos: no table value of "infinity" enters a product.
    const __int128 h = (__int128(to.z) - from.z) - (__int128(d) * sine(elevation)) / c;
    // h is the target's height relative to the straight line of fire. On or above that line it
    // cannot be hit, since gravity only pulls the shot below it.
    if (h >= 0) return false;
    const __int128 squared = (2 * h) / g;
    // From h = g * t * t / 2. With d = 1000, level ground, 45 degrees and g = -2, h is -1000, t *
    // t is 1000 and t rounds to 32; the launch speed is then 1000 * 16384 / (11585 * 32) = 44.
    const i64 t = i64(isqrt128((unsigned __int128)squared));
    if (t <= 0) return false;
    const __int128 launch = (__int128(d) * 16384) / (__int128(c) * t);
    const __int128 limit = (__int128(word(projectile.speed_scale)) * word(*speed)) / 256;
    // Accepts launch speeds from 25/256 of the limit up to the limit itself: with a limit of 100
    // that is 10 to 100.
    if (limit <= 0 || launch * 256 < limit * 25 || launch > limit) return false;
    *speed = clamp_to_i32(launch);
    if (flight_time) *flight_time = clamp_to_i32(t);
    return true;
}

// to is read and written: when the target is out of reach the function returns false and moves the
// point to where the shot would land on flat ground. The caller then works with the changed point.
// flight_time and elevation may be null.
bool ballistic_aim(const ballistic_projectile &projectile, const world_point3d &from, world_point3d *to,
    i32 speed_factor, i32 *flight_time, angle *elevation, bool lob)
{
    if (!to) return false;
    const i64 s = (word(projectile.speed_scale) * word(speed_factor)) >> 8;
    const i64 g = word(projectile.gravity);
    const i64 d = horizontal_distance(from, *to);
    const i64 dz = i64(to->z) - from.z;
    i32 time = 0;
    angle aim = 0;
    bool reachable = false;
    // Without downward gravity the path is a straight line, so the slope is the elevation, and
    // time is distance over speed, or 0 when there is no speed.
    if (g >= 0) {
        aim = arctangent(clamp_to_i32(d), clamp_to_i32(dz));
        time = s > 0 ? clamp_to_i32(__int128(isqrt128(squared_length(d, dz))) / s) : 0;
        reachable = true;
    } else if (s > 0) {
        const __int128 gg = __int128(g) * g;
        const __int128 A = __int128(g) * dz + __int128(s) * s;
        // Comes from d^2 + (dz - g*t^2/2)^2 = (s*t)^2, solved for T = t^2. A negative D means no
        // elevation reaches the point at this speed. With s = 100, g = -2, d = 3000 and dz = 0, A
        // is 10000, D is 64000000 and r is 8000.
        const __int128 D = A * A - (__int128(dz) * dz + __int128(d) * d) * gg;
        if (D >= 0) {
            const __int128 r = isqrt128((unsigned __int128)D);
            const __int128 t1 = 2 * (A - r) / gg, t2 = 2 * (A + r) / gg;
            // t1 belongs to the flatter, quicker arc and t2 to the high one. In the example above
            // T is 1000 or 9000, so 32 or 95 ticks; a lob takes the second.
            const __int128 T = (t1 > 0 && !lob) ? t1 : t2;
            if (T >= 0) {
                const i64 t = i64(isqrt128((unsigned __int128)T));
                time = clamp_to_i32(t);
                if (t > 0) {
                    // The climb the launch must supply, divided by the path length s * t. For t =
                    // 32 it is 1024 * 16384 / 3200 = 5242, about 19 degrees. As t has been rounded
                    // the quotient can pass 16384, so it is clamped before the arcsine.
                    __int128 sine_value = ((__int128(dz) - (__int128(g) * t * t) / 2) * 16384) / (__int128(s) * t);
                    if (sine_value > 16384) sine_value = 16384;
                    if (sine_value < -16384) sine_value = -16384;
                    aim = arcsine(i32(sine_value));
                }
                reachable = true;
            }
        }
    }
    if (!reachable) {
        // Out of reach: the 45-degree-and-half-the-slope shot and where it lands on flat ground.
        aim = angle(u16(arctangent(clamp_to_i32(-dz), clamp_to_i32(d))) / 2);
        time = 0;
        if (g < 0) {
            const __int128 horizontal = (__int128(s) * cosine(aim)) >> 14, vertical = (__int128(s) * sine(aim)) >> 14;
            // Twice horizontal times vertical speed over gravity. At s = 100 and 45 degrees both
            // parts are 70, and with g = -2 the range is 4900. The height of the point is not
            // changed.
            const __int128 range = (-2 * horizontal * vertical) / g;
            const i64 reach = range > (i64(1) << 32) ? (i64(1) << 32) : (range < 0 ? 0 : i64(range));
            const angle direction = arctangent(clamp_to_i32(i64(to->x) - from.x), clamp_to_i32(i64(to->y) - from.y));
            to->x = clamp_to_i32(from.x + ((__int128(reach) * cosine(direction)) >> 14));
            to->y = clamp_to_i32(from.y + ((__int128(reach) * sine(direction)) >> 14));
        }
    }
    if (flight_time) *flight_time = time;
    if (elevation) *elevation = aim;
    return reachable;
}

// ---- leading a moving target ----

namespace {

// A target hemmed in by ground it may not enter goes nowhere, whatever its velocity says.
bool hemmed_in(const object_data *body, const monster_definition *kind)
{
    // Looks at the centres of the 5 x 5 cells round the body and stops at the fourth one closed to
    // this kind. Terrain types outside the table are not counted.
    i32 blocked = 0;
    const i32 cx = body->position.x >> MESH_CELL_SHIFT, cy = body->position.y >> MESH_CELL_SHIFT;
    for (i32 y = cy - 2; y <= cy + 2; y++) {
        for (i32 x = cx - 2; x <= cx + 2; x++) {
            const world_point2d centre = {x * MESH_CELL_SIZE + MESH_CELL_SIZE / 2, y * MESH_CELL_SIZE + MESH_CELL_SIZE / 2};
            const i16 type = mesh_terrain_type_at_point(centre);
            if (type >= 0 && type < MONSTER_TERRAIN_TYPES && kind->terrain_passability[type] < 0 && ++blocked >= 4)
                return true;
        }
    }
    return false;
}

} // namespace

// Predicts where the unit, at its own speed, would meet its moving target. False leaves the point
// untouched and covers a missing target, one 10240 or more away on either axis, equal speeds, and
// a target that cannot be caught.
bool get_monster_intercept_point(i16 index, world_point2d *point)
{
    const monster_data *monster = get_monster(index);
    const object_data *body = unit_body(monster);
    const monster_data *target = monster ? get_monster(monster->target) : nullptr;
    const object_data *target_body = unit_body(target);
    const monster_definition *target_kind = kind_of(target);
    if (!point || !body || !target_body || !target_kind) return false;
    const i64 dx = i64(target_body->position.x) - body->position.x, dy = i64(target_body->position.y) - body->position.y;
    const i64 adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    i64 vx = target_body->velocity.i, vy = target_body->velocity.j;
    // A target standing still has nothing for the ground to stop.
    if ((vx != 0 || vy != 0) && adx < 7680 && ady < 7680 && hemmed_in(target_body, target_kind)) vx = vy = 0;
    if (adx >= 10240 || ady >= 10240) return false;
    // Solved in eighths of the distance so that every product stays well inside 64 bits.
    const i64 ex = dx / 8, ey = dy / 8, s = monster->speed;
    const i64 a = vx * vx + vy * vy - s * s, b = 2 * (vx * ex + vy * ey), c = ex * ex + ey * ey;
    // When both speeds are equal the equation is no longer quadratic, and dividing by 2 * a would
    // divide by zero.
    if (a == 0) return false;
    const i64 discriminant = b * b - 4 * a * c;
    if (discriminant < 0) return false;
    const i64 root = isqrt64(u64(discriminant));
    i64 t1 = (-b - root) / (2 * a), t2 = (-b + root) / (2 * a);
    // For a unit faster than its target a is negative, which puts the larger solution first. After
    // the swap the earlier non-negative time can be picked; a negative one lies in the past.
    if (t1 > t2) {
        const i64 swap = t1;
        t1 = t2;
        t2 = swap;
    }
    i64 t = t1 >= 0 ? t1 : t2;
    t *= 8;
    // Limits the prediction to 300 ticks ahead; the point is then held inside the map, because a
    // target's velocity can lead beyond the edge.
    if (t > 300) t = 300;
    if (t <= 0) return false;
    const i64 limit_x = i64(get_mesh_width()) * MESH_CELL_SIZE - 1, limit_y = i64(get_mesh_height()) * MESH_CELL_SIZE - 1;
    i64 x = target_body->position.x + vx * t, y = target_body->position.y + vy * t;
    x = x < 0 ? 0 : (x > limit_x ? limit_x : x);
    y = y < 0 ? 0 : (y > limit_y ? limit_y : y);
    *point = {i32(x), i32(y)};
    return true;
}

// ---- backing off ----

bool find_monster_retreat_destination(i16 index, const world_point2d *away_from, world_point2d *destination, angle *facing)
{
    const monster_data *monster = get_monster(index);
    const object_data *body = unit_body(monster);
    if (!body || !destination || !get_mesh_width()) return false;
    i64 sx = 0, sy = 0;
    // A unit standing on the very same point pushes nowhere in particular: it adds nothing.
    auto push = [&](i64 dx, i64 dy, i64 weight) {
        const i64 distance = isqrt64(u64(dx * dx + dy * dy));
        if (distance == 0) return;
        // Scales the direction to the length of weight, whatever the distance. An enemy at an
        // offset of (300, 400) has distance 500 and adds (614, 819).
        sx += dx * weight / distance;
        sy += dy * weight / distance;
    };
    const cell_window window = window_at(body->position, 21, 0x8000, 0x8000);
    for_each_unit_in_window(window, [&](const object_data *object) {
        if (object == body || !(object->flags & OBJECT_SOLID) || !get_monster(object->owner_index)) return;
        const i64 dx = i64(body->position.x) - object->position.x, dy = i64(body->position.y) - object->position.y;
        // An enemy pushes as hard as four allies, so the unit mainly avoids enemies and slightly
        // prefers open ground to its own crowd.
        push(dx, dy, monsters_allied(index, object->owner_index) ? 256 : 1024);
    });
    angle away = 0;
    if (away_from) {
        const i64 dx = i64(body->position.x) - away_from->x, dy = i64(body->position.y) - away_from->y;
        push(dx, dy, 1024);
        away = arctangent(i32(dx), i32(dy));
    }
    // Pushes that cancel out, or no neighbours at all, leave no direction; this settles on angle
    // 0.
    if (sx == 0 && sy == 0) sx = 1;
    // Sums of at most a few hundred units of 1024: well inside 32 bits.
    angle direction = arctangent(i32(sx), i32(sy));
    if (away_from) {
        // Keeps the direction within 0x2AAA, 60 degrees, of straight away from the given point.
        // Other units can bend the retreat but cannot turn it back towards that point.
        const i32 off = signed_angle_difference(away, direction);
        if (off > 0x2AAA) direction = angle(away + 0x2AAA);
        else if (off < -0x2AAA) direction = angle(away - 0x2AAA);
    }
    // A unit that steps into the band along the map's edge leaves the battle,
    // and backing off from an enemy is no leaving.
    *destination = held_inside_edge_band({i32(body->position.x + ((i64(4096) * cosine(direction)) >> 14)),
        i32(body->position.y + ((i64(4096) * sine(direction)) >> 14))});
    if (facing) *facing = direction;
    return true;
}

// ---- skill ----

namespace {

// Most battles load no kind that leads: then no unit near anyone can raise its skill.
bool some_kind_leads()
{
    for (i16 i = 0; i < monster_definitions.count; i++) {
        const monster_definition *kind = get_monster_definition(i);
        if (kind && kind->leadership > 0 && kind->leadership_radius > 0) return true;
    }
    return false;
}

} // namespace

// A value from 0 to 5 made of experience, wounds for kinds that have the flag, and the best leader
// near. fire_monster_attack uses it to narrow the spread and shorten the pause between shots.
i32 monster_attack_skill(i16 index)
{
    const monster_data *monster = get_monster(index);
    const monster_definition *definition = kind_of(monster);
    const object_data *body = unit_body(monster);
    if (!definition || !body) return 0;
    constexpr u32 DEFINITION_WOUNDS_SHARPEN = 0x20;
    constexpr i32 MAXIMUM_SKILL = 5;
    // The fallback also protects the division below from a zero. With 10 per level, 4 experience
    // give 4 * 5 / 10 = 2.
    const i32 per_level = definition->experience_per_level > 0 ? definition->experience_per_level : DEFAULT_EXPERIENCE_PER_LEVEL;
    i64 skill = i64(monster->experience) * 5 / per_level;
    if (definition->flags & DEFINITION_WOUNDS_SHARPEN) {
        const object_definition *object = get_object_definition(definition->object_definition_index);
        const i64 lost = object ? i64(object->base_vitality) - body->vitality : 0;
        // A point for every full 256 of vitality lost; a body above its base vitality adds
        // nothing.
        if (lost > 0) skill += lost / 256;
    }
    // A leader only adds: a unit already at the top has no need to look for one.
    if (definition->leadership == 0 && skill < MAXIMUM_SKILL && some_kind_leads()) {
        i32 best = 0;
        const cell_window window = window_at(body->position, 2 * (4096 >> MESH_CELL_SHIFT) + 1, 0x8000, 0x8000);
        for_each_unit_in_window(window, [&](const object_data *object) {
            const monster_data *leader = get_monster(object->owner_index);
            const monster_definition *kind = kind_of(leader);
            // Leaders do not add up: one no better than the best so far is skipped before its
            // distance is measured. Leaders of allied teams count as well.
            if (!kind || object == body || kind->leadership <= best || !teams_allied(monster->team, leader->team)) return;
            const i64 radius = kind->leadership_radius;
            if (radius > 0 && squared_distance(object->position, body->position) <= radius * radius) best = kind->leadership;
        });
        skill += best;
    }
    return skill > MAXIMUM_SKILL ? MAXIMUM_SKILL : (skill < 0 ? 0 : i32(skill));
}

// ---- choosing and firing attacks ----

namespace {

// Attack record flags.
constexpr u16 ATTACK_LOB = 0x1;
constexpr u16 ATTACK_SHOOTS_WITHOUT_SOLUTION = 0x2;
constexpr u16 ATTACK_AIMS_AT_FEET = 0x4;
constexpr u16 ATTACK_LEADS_TARGET = 0x8;
constexpr u16 ATTACK_USES_AMMUNITION = 0x10;
constexpr u16 ATTACK_THROWS_CARRIED = 0x20;
constexpr u16 ATTACK_SELF = 0x40;
constexpr u16 ATTACK_SPECIAL = 0x80;
constexpr u16 ATTACK_ANY_CLASS = 0x200;
constexpr u16 ATTACK_AREA = 0x400;
constexpr u16 ATTACK_UNITS_EXEMPT = 0x4000;
constexpr u16 ATTACK_FIXED_ELEVATION = 0x2000;
// Applies to a target more than 768 lower and nearer than 2048: choose_monster_attack then drops
// the minimum range, and fire_monster_attack gives up the fixed elevation.
constexpr u16 ATTACK_DROPS_MINIMUM_BELOW = 0x8000;
constexpr u16 ATTACK2_KEEPS_ALLIANCE = 0x1;
constexpr u32 ARTIFACT_ATTACK_USED = 0x1;
// One bit for each kind of target unit an attack cannot be used against:
// kinds 0 and 1 in the flags, 2 and 3 (and above) in the second flags.
constexpr u16 ATTACK_NOT_AGAINST_KIND_0 = 0x800;
constexpr u16 ATTACK_NOT_AGAINST_KIND_1 = 0x1000;
constexpr u16 ATTACK2_NOT_AGAINST_KIND_2 = 0x2;
constexpr u16 ATTACK2_NOT_AGAINST_KIND_3 = 0x4;
// Unit flags.
constexpr u32 FLAG_FORCED = 0x4;
// While this is set the unit attacks a point on the ground, and has_target_unit answers false even
// if a target is stored.
constexpr u32 FLAG_ATTACK_LOCATION = 0x10;
// Set once a shot has left and cleared by the next line-up. It keeps a call with reason 2 from
// shooting a second time.
constexpr u32 FLAG_SHOT_RELEASED = 0x2000;
constexpr u32 FLAG_KEEP_AIM = 0x8000;
constexpr u32 FLAG_NO_SOLUTION = 0x10000;
constexpr u32 FLAG_BACKING_OFF = 0x100000;
constexpr u32 FLAG_CLASS_ATTACK_MODE = 0x200000;
constexpr u32 FLAG_SPECIAL_ORDERED = 0x800000;
constexpr u32 FLAG2_CLEARED_ON_SHOT = 0x8000;
// Projectile definition flags.
constexpr u32 PROJECTILE_MELEE = 0x2000;
constexpr u32 PROJECTILE_WIDE = 0x2;
constexpr u32 PROJECTILE_IGNORES_TERRAIN = 0x1000000;
// Both bits must be set for an attack to be barred from ground locations; either one alone does
// not bar it.
constexpr u32 PROJECTILE_LOCATION_UNSUITED = 0x2000 | 0x20000000;
constexpr u16 OBJECT_DEFINITION_FLIES_STRAIGHT = 0x4;
constexpr u32 OBJECT_FLAG_NO_MELEE_REACH = 0x1000;

i32 at_least_one(i32 v) { return v < 1 ? 1 : v; }

const projectile_definition *projectile_of(i16 index) { return index >= 0 ? get_projectile_definition(index) : nullptr; }

const object_definition *projectile_body_definition(const projectile_definition *projectile)
{
    return projectile ? get_object_definition(projectile->object_definition_index) : nullptr;
}

// The projectile an attack shoots: its own, or for a thrown carried object the
// projectile the resting object keeps in its owner word. Definitions are never written.
i16 projectile_for(const monster_data *monster, const monster_attack *attack)
{
    // Read from the carried object at each call, so the answer changes once the object has been
    // thrown. NONE means there is nothing to throw.
    if (!(attack->flags & ATTACK_THROWS_CARRIED)) return attack->projectile_index;
    const i16 carried = monster->carried_object;
    if (carried < 0 || !object_data_array.elements || carried >= object_data_array.high_index) return NONE;
    const object_data *object = get_object(carried);
    if (!object) return NONE;
    return get_projectile_definition(object->owner_index) ? object->owner_index : NONE;
}

bool attack_suits_target_kind(const monster_attack *attack, const monster_definition *target_kind)
{
    if (!target_kind) return true;
    switch (target_kind->target_kind) {
    case 0: return !(attack->flags & ATTACK_NOT_AGAINST_KIND_0);
    case 1: return !(attack->flags & ATTACK_NOT_AGAINST_KIND_1);
    case 2: return !(attack->flags2 & ATTACK2_NOT_AGAINST_KIND_2);
    default: return !(attack->flags2 & ATTACK2_NOT_AGAINST_KIND_3);
    }
}

// The check to make before using target as an index: the flag is set, no ground location is
// attacked and the unit still exists.
bool has_target_unit(const monster_data *monster)
{
    return (monster->flags & MONSTER_FLAG_HAS_TARGET) && !(monster->flags & FLAG_ATTACK_LOCATION) && monster->target >= 0 &&
        get_monster(monster->target);
}

// Shooting at an allied unit of another team ends that alliance.
void break_alliance_for_attack(const monster_data *monster, const monster_attack *attack)
{
    if (!has_target_unit(monster)) return;
    const monster_data *target = get_monster(monster->target);
    if (!target || target->team == monster->team || !teams_allied(monster->team, target->team)) return;
    // A special attack carrying this flag can be used on an ally without ending the alliance.
    if ((attack->flags & ATTACK_SPECIAL) && (attack->flags2 & ATTACK2_KEEPS_ALLIANCE)) return;
    set_alliance(monster->team, target->team, false);
}

// The carried object leaves the unit for good; the projectile it became keeps its identifier.
void use_up_carried_object(monster_data *monster, i16 made)
{
    const i16 carried = monster->carried_object;
    // The unit's fields are cleared before anything can return, so it no longer refers to the
    // object whatever becomes of it. An artifact attack still set as action parameter is cleared
    // too, as its record went with the artifact.
    monster->carried_object = NONE;
    monster->artifact = NONE;
    if (monster->action_parameter == MONSTER_ARTIFACT_ATTACK) monster->action_parameter = NONE;
    if (carried < 0 || !object_data_array.elements || carried >= object_data_array.high_index || !get_object(carried))
        return;
    projectile_data *projectile = made != NONE ? get_projectile(made) : nullptr;
    // When no projectile came of the throw, the carried object is deleted, since nothing else
    // would own it now.
    if (!projectile || projectile->object == NONE || !get_object(projectile->object)) {
        delete_object(carried);
        return;
    }
    // The projectile takes over the carried object's index. Its object field and the object's
    // owner_index must be set together, or the two would point at different partners.
    replace_object(carried, projectile->object);
    projectile->object = carried;
    get_object(carried)->owner_index = made;
}

} // namespace

// Gives the ground location if one is attacked, otherwise a point on the target unit moved ahead
// by lead_ticks of its velocity. Height mode 1 aims at three quarters of the body's height:
// extents of 0 and 400 add 300. A location is not led. False means there is nothing to aim at.
bool get_monster_attack_point(i16 index, world_point3d *point, i16 height_mode, i16 lead_ticks)
{
    const monster_data *monster = get_monster(index);
    if (!monster || !point) return false;
    if (monster->flags & FLAG_ATTACK_LOCATION) {
        *point = {monster->attack_location.x, monster->attack_location.y, monster->attack_location_height};
        return true;
    }
    const object_data *target = unit_body(current_target(monster));
    if (!target) return false;
    *point = target->position;
    if (height_mode == 0) point->z = i32(target->position.z) - target->lower_extent;
    else if (height_mode == 1) point->z = i32(target->position.z) + 3 * (i32(target->upper_extent) - target->lower_extent) / 4;
    if (lead_ticks > 0) {
        point->x += i32(target->velocity.i) * lead_ticks;
        point->y += i32(target->velocity.j) * lead_ticks;
        point->z += i32(target->velocity.k) * lead_ticks;
    }
    return true;
}

// No rule bends a range for the target's height yet: it stays as it is.
static i32 adjust_range_for_height(i32 range, i32, i32) { return range; }

// The attacks are tried in the order of the definition, after a usable artifact attack, and the
// first in range wins. Mode 0 falls back to the first usable attack out of range, so that the
// caller knows which range to close to; mode 1 gives NONE instead. Mode 2 takes the first special
// attack and mode 3 the first special one on itself, both without measuring.
i16 choose_monster_attack(i16 index, i16 mode)
{
    const monster_data *monster = get_monster(index);
    const monster_definition *definition = kind_of(monster);
    const object_data *body = unit_body(monster);
    if (!definition || !body) return NONE;
    const monster_data *target = has_target_unit(monster) ? get_monster(monster->target) : nullptr;
    const bool at_location = (monster->flags & MONSTER_FLAG_ATTACK_ORDER) && (monster->flags & FLAG_ATTACK_LOCATION);
    const bool special_ordered = (monster->flags & FLAG_SPECIAL_ORDERED) != 0;
    const monster_definition *target_kind = target ? kind_of(target) : nullptr;
    // Every attack measures from the same two points: they and the root are
    // found once, and only when some attack is usable and asks for its range.
    world_point3d point;
    bool measured = false, has_point = false;
    i64 distance = 0;

    // Range class: 0 in range, 1 too close, 2 too far.
    auto range_class = [&](const monster_attack *attack) {
        if (!measured) {
            measured = true;
            has_point = get_monster_attack_point(index, &point, 0, 0);
            if (has_point) distance = horizontal_distance(body->position, point);
        }
        if (!has_point) return 2;
        i64 d = distance;
        const i32 dz = point.z - body->position.z;
        const i32 speeds = i32(attack->shot_speed) + attack->shot_speed_range;
        i32 minimum = adjust_range_for_height(attack->minimum_range, dz, speeds);
        const i32 maximum = adjust_range_for_height(attack->maximum_range, dz, speeds);
        if ((attack->flags & ATTACK_DROPS_MINIMUM_BELOW) && dz < -768 && d < 2048) minimum = 0;
        // A unit backing off has to turn round first. The ground lost in half a circle of turning
        // plus 45 ticks is taken off the distance: at speed 20 and turn rate 1024 that is 20 * (32
        // + 45) = 1540. The attack must still suit what is left.
        if (mode == 1 && (monster->flags & FLAG_BACKING_OFF))
            d -= i64(monster->speed) * (32768 / at_least_one(definition->turn_rate) + 45);
        return d < minimum ? 1 : (d > maximum ? 2 : 0);
    };
    auto usable = [&](i16 attack_index, const monster_attack *attack) {
        const projectile_definition *projectile = projectile_of(projectile_for(monster, attack));
        if ((attack->flags & ATTACK_THROWS_CARRIED) && monster->carried_object < 0) return false;
        if ((attack->flags & ATTACK_USES_AMMUNITION) && monster->ammunition <= 0) return false;
        if (attack->energy_cost > monster->energy) return false;
        if (at_location && ((attack->flags & ATTACK_SELF) ||
                               (projectile && (projectile->flags & PROJECTILE_LOCATION_UNSUITED) == PROJECTILE_LOCATION_UNSUITED)))
            return false;
        // The special modes end here, so they skip the order, class and target kind tests; carried
        // object, ammunition, energy and location have been checked already.
        if (mode == 2) return (attack->flags & ATTACK_SPECIAL) != 0;
        if (mode == 3) return (attack->flags & (ATTACK_SPECIAL | ATTACK_SELF)) == (ATTACK_SPECIAL | ATTACK_SELF);
        // Special attacks are used when one was ordered and ordinary attacks when none was, so the
        // two never stand in for each other.
        if (((attack->flags & ATTACK_SPECIAL) != 0) != special_ordered) return false;
        if (!(attack->flags & ATTACK_ANY_CLASS)) {
            // Unless the attack is open to all classes, class 1 needs the attack mode flag to use
            // it, while the same flag bars class 0 in mode 0.
            if (definition->class_ == 1 && !(monster->flags & FLAG_CLASS_ATTACK_MODE)) return false;
            if (definition->class_ == 0 && mode == 0 && (monster->flags & FLAG_CLASS_ATTACK_MODE)) return false;
        }
        if (target && !attack_suits_target_kind(attack, target_kind)) return false;
        if (projectile && (projectile->damage.flags & 0x8000) && target && (target->flags2 & MONSTER_FLAG2_TIMED_EFFECT))
            return false;
        (void)attack_index;
        return true;
    };

    i16 kept = NONE;
    auto consider = [&](i16 attack_index) -> bool {
        const monster_attack *attack = attack_definition_for(monster, attack_index);
        if (!attack || !usable(attack_index, attack)) return false;
        if (mode == 2 || mode == 3) {
            kept = attack_index;
            return true;
        }
        const i32 cls = range_class(attack);
        if (cls == 0) {
            kept = attack_index;
            return true;
        }
        // Remembers the first usable attack and goes on looking; a later one in range replaces it.
        if (mode == 0 && kept == NONE) kept = attack_index;
        return false;
    };
    const artifact_definition *artifact = carried_artifact(monster);
    if (artifact && (artifact->flags & ARTIFACT_ATTACK_USED) && consider(MONSTER_ARTIFACT_ATTACK)) return kept;
    for (i16 a = 0; a < definition->attack_count && a < MAXIMUM_MONSTER_ATTACKS; a++)
        if (consider(a)) return kept;
    return kept;
}

// Tells how far the unit is from being able to attack: 0 to stay, a negative number when too
// close, a positive one when too far, by that distance. INT32_MIN is for a holding unit that
// should give way or has no target. At distance 900 with a minimum of 1000 the answer is -100.
i32 monster_attack_range_test(i16 index)
{
    monster_data *monster = get_monster(index);
    object_data *body = unit_body(monster);
    if (!body) return 0;
    world_point3d point;
    // The target is led by the time left on the unit's timer, so the distance is the one expected
    // when it can act again.
    const bool has_point = get_monster_attack_point(index, &point, 0, monster->action_timer);
    const i64 d = has_point ? horizontal_distance(body->position, point) : 0;
    if (has_point && d < 2048) monster->flags |= FLAG_ATTACK_CLOSE;
    if (!(monster->flags & FLAG_HOLD)) {
        const monster_attack *attack = attack_definition_for(monster, choose_monster_attack(index, 0));
        if (!attack || !has_point) return 0;
        if (d < attack->minimum_range) return i32(d - attack->minimum_range);
        const i64 excess = d - attack->maximum_range;
        // An excess the unit can walk off while its timer runs counts as in range. At speed 20
        // with 10 ticks left 200 are covered, so an excess of 300 is reported and one of 200 is
        // not.
        if (excess > 0 && excess > i64(monster->speed) * (monster->action_timer > 0 ? monster->action_timer : 0))
            return excess > INT32_MAX ? INT32_MAX : i32(excess);
        monster->goal = {body->position.x, body->position.y};
        return 0;
    }
    const monster_data *target = has_target_unit(monster) ? get_monster(monster->target) : nullptr;
    const monster_definition *target_kind = kind_of(target);
    if (!target || !target_kind || (has_point && d < target_kind->back_off_distance)) return INT32_MIN;
    monster->flags &= ~FLAG_BACKING_OFF;
    return 0;
}

namespace {

// delta x i / steps, truncated, for i = 0, 1, 2...: one division for the whole walk.
struct even_steps {
    // Carries the remainder along as in drawing a line: delta 10 over 4 steps gives 0, 2, 5, 7,
    // 10. count must be above zero, because the constructor divides by it.
    i64 steps, whole, part, quotient = 0, remainder = 0;
    bool negative;
    even_steps(i64 delta, i64 count) : steps(count), negative(delta < 0)
    {
        const i64 size = negative ? -delta : delta;
        whole = size / steps;
        part = size % steps;
    }
    i64 value() const { return negative ? -quotient : quotient; }
    void next()
    {
        quotient += whole;
        remainder += part;
        if (remainder >= steps) quotient++, remainder -= steps;
    }
};

} // namespace

// Tests two things: solid cells along the whole line, whatever the shot's height, and the ground
// rising into the first stretch of the path. The answer is returned and also stored in blocked
// when that is not null.
bool line_of_fire_blocked(const world_point3d &from, const world_point3d &to, angle elevation, bool *blocked)
{
    bool hit = false;
    const i64 dx = i64(to.x) - from.x, dy = i64(to.y) - from.y;
    const i64 distance = isqrt64(u64(dx * dx + dy * dy));
    // Solid cells along the straight line, sampled at half-cell steps.
    const i64 steps = distance / (MESH_CELL_SIZE / 2) + 1;
    even_steps along_x(dx, steps), along_y(dy, steps);
    // Runs up to and including steps, so the end point is tested too. The one added to steps keeps
    // the division valid when both points coincide.
    for (i64 i = 0; i <= steps && !hit; i++, along_x.next(), along_y.next()) {
        const i32 x = i32(from.x + along_x.value()), y = i32(from.y + along_y.value());
        if (cell_is_solid(x >> MESH_CELL_SHIFT, y >> MESH_CELL_SHIFT)) hit = true;
    }
    if (!hit && !(get_mesh_header_flags() & 0x2000000) && distance > 0) {
        const i64 span = distance < 2560 ? distance : 2560;
        // Half the elevation stands in for the curved path. The signed cast matters for shots
        // aimed down: 0xF000 is -4096 and halves to -2048, where the unsigned half would be
        // 0x7800, nearly backwards.
        const angle half = angle(i16(elevation) / 2);
        for (i32 i = 1; i <= 15 && !hit; i++) {
            // Fifteen samples over at most 2560 units, so about 170 apart; a shorter distance is
            // sampled more finely.
            const i64 along = span * i / 15;
            const i32 x = i32(from.x + dx * along / distance), y = i32(from.y + dy * along / distance);
            const i64 z = from.z + ((i64(sine(half)) * along) >> 14);
            if (z < mesh_height_at_point(x, y, HEIGHT_MODE_GROUND)) hit = true;
        }
    }
    if (blocked) *blocked = hit;
    return hit;
}

// Returns the nearest solid object that the path touches within length of its start, or NONE when
// the way is clear. The elevation matters only with height_test, and ignored names the object the
// path begins at, usually the shooter.
i16 line_of_flight_object(i16 ignored, const world_point3d &from, const world_point3d &to, i32 length, angle elevation,
    bool height_test, bool units_exempt, bool wide)
{
    const i64 dx = i64(to.x) - from.x, dy = i64(to.y) - from.y, dz = i64(to.z) - from.z;
    const i64 full = i64(isqrt128(squared_length(dx, dy, dz)));
    const i64 tested = length < full ? (length > 0 ? length : 0) : full;
    world_point2d start = {from.x, from.y}, end = start;
    if (full > 0) end = {i32(from.x + dx * tested / full), i32(from.y + dy * tested / full)};
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (width <= 0 || height <= 0) return NONE;
    auto cell = [](i32 v) { return v >> MESH_CELL_SHIFT; };
    // The box is one cell larger on every side, since an object is listed in the cell of its
    // centre while its radius can reach into the path from next door.
    const i32 left = clamp_i32((start.x < end.x ? cell(start.x) : cell(end.x)) - 1, 0, width - 1);
    const i32 right = clamp_i32((start.x < end.x ? cell(end.x) : cell(start.x)) + 1, 0, width - 1);
    const i32 top = clamp_i32((start.y < end.y ? cell(start.y) : cell(end.y)) - 1, 0, height - 1);
    const i32 bottom = clamp_i32((start.y < end.y ? cell(end.y) : cell(start.y)) + 1, 0, height - 1);
    // The shot climbs at a quarter of its elevation, taken as a signed angle.
    const i64 climb = sine(angle(i16(elevation) / 4));
    i16 best = NONE;
    i64 best_distance = tested;
    for (i32 y = top; y <= bottom; y++) {
        for (i32 x = left; x <= right; x++) {
            i32 guard = MAXIMUM_OBJECTS;
            for (i16 o = get_first_object_in_cell(x, y); o != NONE && guard-- > 0;) {
                const object_data *object = o >= 0 && o < object_data_array.high_index ? get_object(o) : nullptr;
                if (!object) break;
                const i16 next = object->next_in_cell;
                if ((object->flags & OBJECT_SOLID) && !(object->flags & OBJECT_FLAG_HIDDEN) && o != ignored) {
                    const unsigned __int128 squared = squared_length(i64(object->position.x) - from.x,
                        i64(object->position.y) - from.y);
                    world_point2d nearest;
                    const world_point2d at = {object->position.x, object->position.y};
                    // The rounded root falls below the best exactly when the square is at most
                    // best^2 - best, so only a possible blocker pays for its root.
                    bool counts = best_distance > 0 &&
                        squared <= (unsigned __int128)(__int128(best_distance) * best_distance - best_distance) &&
                        closest_point_on_segment2d(at, start, end, &nearest);
                    const i64 distance = counts ? i64(isqrt128(squared)) : 0;
                    if (counts) {
                        const i64 nx = i64(nearest.x) - at.x, ny = i64(nearest.y) - at.y;
                        // The path is given a thickness: 256 is added to the object's radius, or
                        // 512 for a wide projectile.
                        const i64 reach = i64(object->radius) + (wide ? 512 : 256);
                        counts = nx * nx + ny * ny < reach * reach;
                    }
                    // Exempt means exempt from this height test, not from blocking: units then
                    // count however high the shot passes. Other objects block only if the shot's
                    // height at their distance falls within their extents.
                    if (counts && height_test && !(units_exempt && object->kind == object_kind_unit)) {
                        const i64 h = from.z + ((climb * distance) >> 14);
                        counts = h >= i64(object->position.z) + object->lower_extent &&
                            h <= i64(object->position.z) + object->upper_extent;
                    }
                    if (counts) {
                        best = o;
                        best_distance = distance;
                    }
                }
                o = next;
            }
        }
    }
    return best;
}

// Sends the unit round a blocking object. It returns false and changes nothing when the blocker is
// gone or lies more than a quarter circle off the wanted facing.
bool sidestep_monster(i16 index, i16 blocking_object)
{
    monster_data *monster = get_monster(index);
    const object_data *body = unit_body(monster);
    const object_data *blocker =
        blocking_object >= 0 && object_data_array.elements && blocking_object < object_data_array.high_index
        ? get_object(blocking_object) : nullptr;
    if (!body || !blocker) return false;
    const angle towards = arctangent(blocker->position.x - body->position.x, blocker->position.y - body->position.y);
    // The cast to i16 makes the difference signed across the wrap at 0: 0x0100 against 0xFF00
    // gives 0x200, not a nearly full circle.
    const i16 off = i16(u16(towards - monster->wanted_facing));
    if (off > 0x4000 || off < -0x4000) return false;
    bool left;
    // While a bit of 0x60000 is set, the side chosen earlier is kept in bit 0x40 of flags2.
    // Choosing anew each time could send the unit back and forth before the same obstacle.
    if (monster->flags & 0x60000) {
        left = (monster->flags2 & 0x40) != 0;
    } else {
        left = i16(u16(monster->wanted_facing - body->facing)) >= 0;
        if (left) monster->flags2 |= 0x40;
        else monster->flags2 &= ~0x40u;
    }
    const angle side = angle(monster->wanted_facing + (left ? 0x4000 : -0x4000));
    // Both radii and 85 to spare: radii of 200 and 150 give 435. The goal is set off from the
    // blocker's position, not from the unit's own.
    const i32 reach = i32(body->radius) + blocker->radius + 85;
    world_vector3d step;
    vector3d_from_angles(&step, reach, side, 0);
    monster->goal = {blocker->position.x + step.i, blocker->position.y + step.j};
    monster->goal_distance = i16(reach > 32767 ? 32767 : reach);
    monster->wanted_facing = side;
    monster->flags = (monster->flags & ~FLAG_ATTACK_ORDER_MOVED) | 0x60000;
    set_monster_action(index, monster_action_move, move_parameter(monster));
    return true;
}

// True means the blast would hurt friends too much. Vitality is summed on both sides and friends
// weigh three times: 100 against 250 is 300 > 250, hold fire; against 300 it is let through.
bool weigh_area_attack(i16 index, const world_point3d &point, i32 radius)
{
    const monster_data *monster = get_monster(index);
    if (!monster) return false;
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (width <= 0 || height <= 0) return false;
    const i64 r = radius < 0 ? 0 : radius;
    const i32 cells = i32((r >> MESH_CELL_SHIFT) + 1);
    cell_window window;
    window.left = clamp_i32((point.x >> MESH_CELL_SHIFT) - cells, 0, width - 1);
    window.top = clamp_i32((point.y >> MESH_CELL_SHIFT) - cells, 0, height - 1);
    const i32 right = clamp_i32((point.x >> MESH_CELL_SHIFT) + cells, 0, width - 1);
    const i32 bottom = clamp_i32((point.y >> MESH_CELL_SHIFT) + cells, 0, height - 1);
    i64 friends = 0, others = 0;
    for (i32 y = window.top; y <= bottom; y++) {
        for (i32 x = window.left; x <= right; x++) {
            i32 guard = MAXIMUM_OBJECTS;
            for (i16 o = get_first_object_in_cell(x, y); o != NONE && guard-- > 0;) {
                const object_data *object = o >= 0 && o < object_data_array.high_index ? get_object(o) : nullptr;
                if (!object) break;
                const i16 next = object->next_in_cell;
                const monster_data *other = object->kind == object_kind_unit ? get_monster(object->owner_index) : nullptr;
                if (other && !(object->flags & OBJECT_FLAG_HIDDEN) && squared_distance(object->position, point) <= r * r) {
                    if (teams_allied(monster->team, other->team)) friends += object->vitality;
                    else others += object->vitality;
                }
                o = next;
            }
        }
    }
    return friends * 3 > others;
}

// Reason 0 lines a shot up and ends in the aim action, reason 1 shoots as aimed, and reason 2 is a
// reflex shot that goes off wildly. 0 means that nothing was started or shot, sometimes because
// the unit is stepping aside first; 1 means the call did its work, even if no projectile was
// released.
i32 fire_monster_attack(i16 index, i16 attack_index, i16 reason)
{
    monster_data *monster = get_monster(index);
    object_data *body = unit_body(monster);
    const monster_attack *attack = attack_definition_for(monster, attack_index);
    if (attack_index == NONE || !body || !attack) return 0;
    const bool target_unit = has_target_unit(monster);
    const bool self = (attack->flags & ATTACK_SELF) || (target_unit && monster->target == index);
    // Attacking reveals the unit. This comes before the remaining checks, so it also happens when
    // the attempt fails further down.
    if (monster->flags2 & MONSTER_FLAG2_INVISIBLE) set_monster_invisible(index, false);
    if (reason == 2 && (monster->flags & FLAG_SHOT_RELEASED)) return 0;
    const i16 projectile_index = projectile_for(monster, attack);
    const projectile_definition *projectile = projectile_of(projectile_index);
    if (attack->flags & ATTACK_THROWS_CARRIED && !projectile) return 0;  // nothing carried, nothing to throw
    if (!projectile || self) monster->flags &= ~FLAG_KEEP_AIM;
    const bool has_aim_point = (monster->flags & (MONSTER_FLAG_HAS_TARGET | FLAG_ATTACK_LOCATION)) != 0;
    if (reason == 0 && !has_aim_point && !self) {
        if (projectile) return 0;
        break_alliance_for_attack(monster, attack);
        return 1;
    }
    // The speed is drawn once, at line-up, and stored, because the elevation is solved for it;
    // drawing again at the shot would make it miss. A speed of 100 with a range of 20 gives 100 to
    // 119.
    if (reason == 0 && attack->shot_speed_range > 0)
        monster->shot_speed = i16(word(attack->shot_speed + ((i32(global_random()) * attack->shot_speed_range) >> 16)));
    else if (reason == 0)
        monster->shot_speed = attack->shot_speed;
    // Lining up launches from the attack's own sequence; a skeletal model names
    // no attack key points of its own, so it launches from its current pose.
    const i16 key_sequence = reason == 0 && body->model_instance < 0 ? choose_attack_sequence(monster, attack) : NONE;

    const object_definition *projectile_body = projectile_body_definition(projectile);
    angle facing = monster->wanted_facing, elevation = 0;
    i32 flight_time = 0;
    world_point3d launch, aim;
    bool found = true;
    // With no point to aim at, or none wanted, the shot goes along wanted_facing to a point at
    // maximum range. The ground height is looked up only if that point lies on the map.
    if (reason == 2 || self || !has_aim_point) {
        get_object_key_point(monster->object, key_sequence, 0, facing, &launch);
        world_vector3d ahead;
        vector3d_from_angles(&ahead, attack->maximum_range, facing, 0);
        aim = {body->position.x + ahead.i, body->position.y + ahead.j, body->position.z};
        if (aim.x >= 0 && aim.y >= 0 && aim.x < i32(get_mesh_width()) * MESH_CELL_SIZE && aim.y < i32(get_mesh_height()) * MESH_CELL_SIZE) aim.z = mesh_height_at_point(aim.x, aim.y, HEIGHT_MODE_GROUND);
    } else {
        const bool lob = attack->flags & ATTACK_LOB;
        const monster_data *target = target_unit ? get_monster(monster->target) : nullptr;
        // shot_time is the flight time stored by the last line-up, so the lead is an estimate from
        // the previous solution.
        const i16 lead = (attack->flags & ATTACK_LEADS_TARGET) && (!target || (target->flags2 & 0x1)) ? monster->shot_time : 0;
        if (!get_monster_attack_point(index, &aim, (attack->flags & ATTACK_AIMS_AT_FEET) ? 0 : 1, lead)) return 0;
        facing = arctangent(aim.x - body->position.x, aim.y - body->position.y);
        get_object_key_point(monster->object, key_sequence, 0, facing, &launch);
        // The launch point usually stands off the body's centre, so at the shot the facing is
        // taken again from there.
        if (reason == 1) facing = arctangent(aim.x - launch.x, aim.y - launch.y);
        const i64 d = horizontal_distance(body->position, aim);
        // Without a projectile, or with a melee one, there is no arc to solve: being within
        // maximum range is enough, apart from the layer rule.
        if (!projectile || (projectile->flags & PROJECTILE_MELEE)) {
            const object_data *target_body = unit_body(target);
            found = (attack->flags & ATTACK_SELF) ||
                (d <= attack->maximum_range &&
                    !((body->flags & OBJECT_FLAG_LAYER) && target_body && (target_body->flags & OBJECT_FLAG_NO_MELEE_REACH)));
        } else if (projectile_body && (projectile_body->flags & OBJECT_DEFINITION_FLIES_STRAIGHT)) {
            flight_time = attack->shot_speed < 1 ? 0 : i32(d / attack->shot_speed);
        } else {
            ballistic_projectile flight;
            get_ballistic_projectile(projectile_index, &flight);
            const i32 dz = aim.z - body->position.z;
            if ((attack->flags & ATTACK_FIXED_ELEVATION) && !((attack->flags & ATTACK_DROPS_MINIMUM_BELOW) && dz < -768 && d < 2048)) {
                // The same half-slope angle that ballistic_aim uses out of reach, 45 degrees on
                // level ground. Here the elevation is given, so the speed is solved and replaces
                // the one drawn above.
                elevation = angle(arctangent(-dz, i32(d > INT32_MAX ? INT32_MAX : d)) / 2);
                i32 speed = monster->shot_speed;
                found = ballistic_solution(flight, launch, aim, &speed, &flight_time, elevation);
                if (found) monster->shot_speed = i16(word(speed));
            } else {
                found = ballistic_aim(flight, launch, &aim, monster->shot_speed, &flight_time, &elevation, lob);
            }
        }
        if (!found) {
            monster->flags |= FLAG_NO_SOLUTION;
            found = (attack->flags & ATTACK_SHOOTS_WITHOUT_SOLUTION) && !(monster->flags & FLAG_CLASS_ATTACK_MODE);
        }
        // Once the unit has lined up it does not give up at the shot: if the target has moved out
        // of a solution, it shoots with the facing and elevation stored at line-up.
        if ((reason == 1 && (monster->flags & FLAG_KEEP_AIM)) || (!found && reason != 0)) {
            facing = monster->wanted_facing;
            elevation = monster->attack_aim;
            found = true;
        }
        if (reason == 0 && !found) return 0;
    }

    if (reason == 0) {
        if (self) {
            facing = body->facing;
        } else if (projectile && !(projectile->flags & PROJECTILE_MELEE)) {
            const bool straight = projectile_body && (projectile_body->flags & OBJECT_DEFINITION_FLIES_STRAIGHT);
            if (!(projectile->flags & PROJECTILE_IGNORES_TERRAIN) && !straight &&
                line_of_fire_blocked(launch, aim, elevation, nullptr)) {
                monster->flags |= FLAG_NO_SOLUTION;
                return 0;
            }
            const bool wide = (projectile->flags & PROJECTILE_WIDE) != 0;
            // The tested path begins one body radius behind the launch point, so that something
            // touching the shooter, which the muzzle already reaches past, is still found.
            world_vector3d back;
            vector3d_from_angles(&back, body->radius, facing, 0);
            const world_point3d start = {launch.x - back.i, launch.y - back.j, launch.z};
            const i16 in_the_way = line_of_flight_object(monster->object, start, aim,
                (monster->flags & FLAG_ATTACK_LOCATION) ? 768 : 2048, elevation, !straight,
                (attack->flags & ATTACK_UNITS_EXEMPT) != 0, wide);
            if (in_the_way != NONE) {
                const object_data *blocker = get_object(in_the_way);
                const monster_data *other = blocker->kind == object_kind_unit ? get_monster(blocker->owner_index) : nullptr;
                if (!other) {
                    sidestep_monster(index, in_the_way);
                    return 0;
                }
                // An enemy in the way does not stop the shot. An ally does: the unit waits if he
                // is moving and steps aside if he is not.
                if (monsters_allied(index, blocker->owner_index)) {
                    // A moving ally will be out of the way soon: wait for it.
                    if (other->action == monster_action_move) play_monster_sound(index, 9);
                    else sidestep_monster(index, in_the_way);
                    return 0;
                }
            }
            const bool at_unit = (monster->flags & MONSTER_FLAG_HAS_TARGET) && !(monster->flags & FLAG_ATTACK_LOCATION);
            const monster_data *target = at_unit ? get_monster(monster->target) : nullptr;
            if (target && !(monster->flags & FLAG_FORCED)) {
                // The same test from the target's end, looking back 2048 towards the shooter,
                // because the first one covered just the start of the path. Heights are ignored
                // here, and only allies and things that are not units hold the shot.
                const i16 near_target = line_of_flight_object(target->object, aim, launch, 2048, elevation, false, false, wide);
                // The shooter itself stands at the far end of that path: it blocks nothing.
                if (near_target != NONE && near_target != monster->object) {
                    const object_data *blocker = get_object(near_target);
                    if (blocker->kind != object_kind_unit || monsters_allied(index, blocker->owner_index)) {
                        monster->flags &= ~FLAG_FORCED;
                        return 0;
                    }
                }
            }
            if (target && (attack->flags & ATTACK_AREA) &&
                weigh_area_attack(index, aim, i32(projectile->damage.base_radius) + projectile->damage.random_radius)) {
                if (!(monster->flags & FLAG_FORCED)) return 0;
                play_monster_sound(index, 11);
            }
            monster = get_monster(index);
            if (!monster) return 0;
        }
        // What is stored here is all the later shot has to go by. The attack index travels as the
        // action's parameter, where dodge_monster_attack and use_up_carried_object read it again.
        monster->wanted_facing = facing;
        monster->attack_aim = elevation;
        monster->shot_time = i16(flight_time > 32767 ? 32767 : flight_time);
        monster->flags &= ~(FLAG_SHOT_RELEASED | FLAG_KEEP_AIM);
        set_monster_action(index, monster_action_aim, attack_index);
        return 1;
    }

    // Shooting.
    const i32 skill = monster_attack_skill(index);
    // A threshold of 0 releases every time, 0x4000 three times out of four. A shot that is not
    // released costs no ammunition or energy, but the unit still waits out its recovery.
    const bool released = global_random() >= attack->release_threshold;
    if (released) {
        monster->flags |= FLAG_SHOT_RELEASED;
        monster->flags2 &= ~FLAG2_CLEARED_ON_SHOT;
        i32 speed = monster->shot_speed;
        if (reason == 2) {
            // A reflex shot gets between half and full speed, and both angles are shifted by up to
            // 0x1000, a sixteenth of a circle, either way.
            const i32 half = speed / 2;
            if (half != 0) speed = half + ((i32(global_random()) * (speed - half)) >> 16);
            elevation = angle(elevation + 0x1000 - (global_random() & 0x1FFF));
            facing = angle(facing + 0x1000 - (global_random() & 0x1FFF));
        }
        world_vector3d velocity;
        vector3d_from_angles(&velocity, speed, facing, elevation);
        if (attack->aim_spread != 0) {
            // Skill narrows the spread down to none: a spread of 20 less 4 levels of 3 is 8, and
            // each velocity component then moves by -8 to 8. The clamp at 0 keeps great skill from
            // turning the range round.
            i64 s = i64(attack->aim_spread) - i64(skill) * attack->spread_reduction_per_level;
            if (s < 0) s = 0;
            for (i16 *component : {&velocity.i, &velocity.j, &velocity.k})
                *component = i16(word(*component + (((2 * s + 1) * global_random()) >> 16) - s));
        }
        // A reflex shot of an ammunition attack lets go of what the unit carries for dropping.
        i16 shot = projectile_index;
        if (reason == 2 && (attack->flags & ATTACK_USES_AMMUNITION)) {
            const monster_definition *definition = kind_of(monster);
            if (definition && projectile_of(definition->removal_projectile_index)) shot = definition->removal_projectile_index;
        }
        i16 made = NONE;
        if (projectile_of(shot)) {
            projectile_spec spec {};
            spec.definition = shot;
            spec.flags = PROJECTILE_HAS_TARGET_POINT;
            spec.position = launch;
            spec.velocity = velocity;
            spec.orientation[1] = i16(facing);
            spec.orientation[2] = i16(elevation);
            spec.damage_word = 0x100;
            spec.owner = index;
            spec.source_projectile = NONE;
            spec.source_object = (attack->flags & ATTACK_THROWS_CARRIED) ? monster->carried_object : monster->object;
            spec.target = (reason == 2 || (monster->flags & FLAG_KEEP_AIM)) ? NONE
                : self                                                    ? index
                : target_unit                                             ? monster->target
                                                                          : NONE;
            spec.target_point = aim;
            made = new_projectile(&spec);
            // Creating the projectile may have cost the unit its place, so it is fetched again
            // before it is written to. The shot has left by then, hence 1.
            monster = get_monster(index);
            if (!monster) return 1;
        }
        if (attack->flags & ATTACK_THROWS_CARRIED) use_up_carried_object(monster, made);
        if (attack->flags & ATTACK_USES_AMMUNITION && monster->ammunition > 0) monster->ammunition--;
        monster->energy = i16(monster->energy > attack->energy_cost ? monster->energy - attack->energy_cost : 0);
        monster->flags2 &= ~0x200u;
        // A ground location is good for one released shot. It has to be cleared before
        // has_target_unit is asked, which answers false while it is set; with no target unit
        // either, the attack order ends.
        monster->flags &= ~FLAG_ATTACK_LOCATION;
        if (!has_target_unit(monster)) monster->flags &= ~MONSTER_FLAG_ATTACK_ORDER;
    }
    // What is left on the timer, 0 to 5 random ticks and the recovery, less the skill's share.
    // With 0 left, a draw of 3, recovery 30 and 2 levels of 4 it is 25.
    i64 pause = i64(monster->action_timer) + ((i64(global_random()) * 6) >> 16) + attack->recovery_ticks -
        i64(skill) * attack->pause_reduction_per_level;
    monster->action_timer = i16(pause < 0 ? 0 : (pause > 32767 ? 32767 : pause));
    break_alliance_for_attack(monster, attack);
    return 1;
}

// Gives the target of a melee blow the chance to dodge. It must be fighting this very attacker, be
// in its engage action with fewer than 10 ticks to wait, and have a dodge animation. The
// attacker's action parameter must still be the attack index.
void dodge_monster_attack(i16 index)
{
    const monster_data *monster = get_monster(index);
    const monster_attack *attack = monster ? attack_definition_for(monster, monster->action_parameter) : nullptr;
    if (!attack || (attack->flags & ATTACK_SELF) || !has_target_unit(monster)) return;
    const projectile_definition *projectile = projectile_of(projectile_for(monster, attack));
    if (!projectile || !(projectile->flags & PROJECTILE_MELEE)) return;
    const i16 target_index = monster->target;
    monster_data *target = get_monster(target_index);
    const monster_definition *target_kind = kind_of(target);
    const object_data *target_body = unit_body(target);
    if (!target_kind || !target_body || !(target->flags & MONSTER_FLAG_HAS_TARGET) || target->target != index) return;
    if (target->action != monster_action_engage || target->action_timer >= 10) return;
    // The dodge is timed by the attacker's animation plus 4, and this becomes the dodge's
    // parameter. Times outside 5 to 29 give no dodge.
    const i32 t = get_object_animation_duration(monster->object, 0) + 4;
    if (t < 5 || t > 29) return;
    // Skeletal bodies keep their dodge in slot 9, sequence bodies in slot 5.
    const i32 slot = target_body->model_instance >= 0 ? 9 : 5;
    if (target_kind->action_animations[slot] < 0) return;
    if (global_random() > target_kind->dodge_chance) return;
    // The delay is added before the action changes; the dodge leaves action_timer alone, so it
    // survives.
    target->action_timer = i16(target->action_timer + 30);
    set_monster_action(target_index, monster_action_dodge, i16(t));
}

// Mode 1 accepts only an attack already in range, so a moving unit does not stop for one it cannot
// use yet. Reason 0 means it begins to aim here and shoots later.
i32 fire_monster_on_the_move(i16 index)
{
    const i16 attack = choose_monster_attack(index, 1);
    if (attack == NONE) return 0;
    return fire_monster_attack(index, attack, 0);
}

