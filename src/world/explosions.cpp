/*
 * Deals damage to objects: to one target, to everything in a radius at once, or through a front
 * that widens tick by tick. inflict_damage picks the route from the definition's flags. Both area
 * routes use window_around and gather_candidates; start_explosion stores what they find in a slot
 * of explosion_data_array, and update_explosions hits those objects as the front passes them. The
 * routes meet in deal_damage, which works out amount and push and calls the handler for the
 * object's kind. A hit can free objects or explosions, so stored indices are paired with
 * identifiers and checked again before use.
 */
#include "world/explosions.h"

#include "foundation/random.h"
#include "units/monster_damage.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/flags.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/scenery.h"

#include <vector>

data_array explosion_data_array = {"explosion", MAXIMUM_EXPLOSIONS, i16(sizeof(explosion_data)), 0};

constexpr u16 DAMAGE_TYPE_SPECIAL_KILL = 12;
constexpr u16 DAMAGE_TYPE_UNITS_ONLY = 10;
constexpr u32 MONSTER_DEFINITION_SURVIVES_SPECIAL_KILL = 0x1000000;
constexpr i16 SPECIAL_KILL_CAUSE = 48;
constexpr u32 OBJECT_EXPLOSION_PRIORITY = 0x400000;

// The unit that last dealt type-12 damage, by index and identifier.
static i16 last_special_attacker = NONE;
// Kept beside the index because a monster slot can be reused; remembered_attacker requires both to
// match.
static u16 last_special_attacker_identifier = 0;
static world_point3d last_special_attacker_point = {0, 0, 0};

void initialize_explosions() { allocate_data_array(&explosion_data_array); }

// Resetting the index to NONE makes remembered_attacker fail, so an attacker from the previous map
// is not matched against a monster of the new one.
void initialize_explosions_for_new_map()
{
    make_data_array_valid(&explosion_data_array);
    last_special_attacker = NONE;
    last_special_attacker_identifier = 0;
}

void dispose_explosions() { make_data_array_invalid(&explosion_data_array); }

static explosion_data *get_explosion(i16 index)
{
    return static_cast<explosion_data *>(get_data_array_element(&explosion_data_array, index));
}

// The limits are applied in 64 bits before narrowing, so a large product stops at the limit
// instead of wrapping. Both limits must themselves fit an i16.
static i16 clamp16(i64 value, i64 low, i64 high) { return i16(value < low ? low : value > high ? high : value); }

// Strength falls from 256 at the centre to 64 at the radius.
static i16 falloff_scale(i64 distance, i64 radius)
{
    // Guards the division below; with no radius the hit has full strength.
    if (radius <= 0) return 256;
    // Three quarters of the distance counts. With radius 400, distance 100 gives 256 - 75 * 256 /
    // 400 = 208, and distance 400 gives 256 - 192 = 64.
    i64 scale = 256 - ((distance - distance / 4) * 256) / radius;
    return clamp16(scale, 0, 256);
}

// Hidden and non-colliding objects are ruled out whatever their kind. With units_only set,
// scenery, projectiles and flags are passed over as well.
static bool object_may_be_hit(const object_data *object, bool units_only)
{
    if (object->flags & (OBJECT_HIDDEN | OBJECT_NEVER_COLLIDES)) return false;
    switch (object->kind) {
    case object_kind_unit: return true;
    case object_kind_scenery_other:
    case object_kind_projectile:
    case object_kind_projectile_item:
    case object_kind_flag: return !units_only;
    default: return false;
    }
}

// Matches the object's monster to the attacker by index and then by identifier, so a new monster
// in the attacker's old slot is not spared by mistake.
static bool object_is_attacker(const object_data *object, const damage_origin *origin)
{
    if (object->kind != object_kind_unit || origin->attacker == NONE || object->owner_index != origin->attacker)
        return false;
    monster_data *monster = get_monster(object->owner_index);
    return monster && monster->identifier == u16(origin->attacker_identifier);
}

struct cell_window {
    i32 left, top, right, bottom;  // inclusive
};

// Turns a square of half-width r around the point into cell indices held inside the mesh. On a
// mesh with no cells the clamp can yield -1, which is why gather_candidates tests the mesh size
// before walking the window.
static cell_window window_around(const world_point3d &point, i64 r)
{
    i64 w = get_mesh_width(), h = get_mesh_height();
    auto clamp_cell = [](i64 v, i64 limit) { return i32(v < 0 ? 0 : v >= limit ? limit - 1 : v); };
    cell_window window;
    window.left = clamp_cell((point.x - r) >> MESH_CELL_SHIFT, w);
    // The far edges are rounded up to a cell boundary, so the window may take in one more column
    // or row than the radius touches. The distance test in gather_candidates removes the surplus.
    window.right = clamp_cell((point.x + r + MESH_CELL_SIZE - 1) >> MESH_CELL_SHIFT, w);
    window.top = clamp_cell((point.y - r) >> MESH_CELL_SHIFT, h);
    window.bottom = clamp_cell((point.y + r + MESH_CELL_SIZE - 1) >> MESH_CELL_SHIFT, h);
    return window;
}

// The identifier is recorded with the index so that a later step can tell whether the slot still
// holds the same object.
struct candidate {
    i16 object;
    u16 identifier;
    i64 distance;
};

// The objects of the window that an area hit may reach, in cell order. They
// are gathered first because dealing damage may unlink objects from the lists.
static void gather_candidates(const cell_window &window, const damage_definition *damage, const damage_origin *origin,
    bool units_only, bool explosion_distance, i64 r, std::vector<candidate> *out)
{
    if (get_mesh_width() <= 0 || get_mesh_height() <= 0) return;
    for (i32 y = window.top; y <= window.bottom; y++) {
        for (i32 x = window.left; x <= window.right; x++) {
            // Bounds the walk, so that a damaged list that loops back on itself still ends.
            i32 guard = 0;
            for (i16 o = get_first_object_in_cell(x, y); o != NONE && guard < MAXIMUM_OBJECTS; guard++) {
                object_data *object = get_object(o);
                if (!object) break;
                i16 next = object->next_in_cell;
                if (object_may_be_hit(object, units_only) &&
                    !((damage->flags & DAMAGE_SPARES_ATTACKER) && object_is_attacker(object, origin))) {
                    i64 d;
                    const world_point3d &p = object->position;
                    // A front measures to the object's body, an immediate hit to its position. The
                    // first therefore reaches large objects sooner.
                    if (explosion_distance) {
                        i64 dx = i64(p.x) - origin->point.x, dy = i64(p.y) - origin->point.y;
                        // Horizontal gap to the edge of the body, 0 when the point lies within its
                        // radius. With dx 300, dy 400 and radius 100 this is 500 - 100 = 400.
                        d = i64(isqrt64(u64(dx * dx + dy * dy))) - object->radius;
                        if (d < 0) d = 0;
                        i64 bottom = i64(p.z) + object->lower_extent, top = i64(p.z) + object->upper_extent;
                        // Vertical gap to the span between bottom and top, 0 for a point level
                        // with the body. A gap of 300 with the horizontal 400 gives a distance of
                        // 500.
                        i64 dz = origin->point.z < bottom ? bottom - origin->point.z
                                 : origin->point.z > top  ? origin->point.z - top
                                                          : 0;
                        if (dz) d = i64(isqrt64(u64(d * d + dz * dz)));
                    } else {
                        i64 dx = i64(p.x) - origin->point.x, dy = i64(p.y) - origin->point.y,
                            dz = i64(p.z) - origin->point.z;
                        d = i64(isqrt64(u64(dx * dx + dy * dy + dz * dz)));
                    }
                    // The comparison is strict, so a radius of 0 finds nothing, and each stored
                    // distance is below the radius.
                    if (d < r) out->push_back({o, object->identifier, d});
                }
                o = next;
            }
        }
    }
}

// The explosion whose front has gone furthest toward its maximum; a maximum
// of 0 or less counts as furthest of all.
static void end_furthest_explosion()
{
    i16 furthest = NONE;
    // Starts below any real progress, so an explosion whose front is still at 0 can be chosen too.
    i64 best = -1;
    for (i16 i = 0; i < explosion_data_array.high_index; i++) {
        explosion_data *explosion = get_explosion(i);
        if (!explosion) continue;
        // Progress is a fraction scaled by 65536: a front at 50 of 200 scores 16384. On a tie the
        // lower index stays chosen.
        i64 progress = explosion->maximum_radius <= 0 ? INT64_MAX
                                                      : (i64(explosion->current_radius) << 16) / explosion->maximum_radius;
        if (progress > best) {
            best = progress;
            furthest = i;
        }
    }
    if (furthest != NONE) delete_data_array_element(&explosion_data_array, furthest);
}

// Claims a slot, lists the objects the front will reach and copies damage and origin into it. No
// damage is dealt here; that begins with the next update_explosions.
static void start_explosion(const damage_definition *damage, const damage_origin *origin, const cell_window &window,
    i64 r)
{
    i16 index;
    // When the array is full, an explosion is ended to free a slot and the request is repeated.
    // Hits that the ended one had not yet delivered are lost.
    while ((index = new_data_array_element(&explosion_data_array)) == NONE) {
        // With nothing left to end, another attempt could not succeed and the loop would not
        // finish.
        if (explosion_data_array.count == 0) return;
        end_furthest_explosion();
    }
    explosion_data *explosion = get_explosion(index);
    std::vector<candidate> found;
    gather_candidates(window, damage, origin, false, true, r, &found);
    u16 count = 0;
    for (const candidate &c : found) {
        // The distance fits an i16 because it is below r, which inflict_damage holds to 4096. That
        // also keeps it apart from EXPLOSION_ENTRY_DONE.
        explosion_entry entry = {c.object, c.identifier, i16(c.distance), 0};
        if (count < MAXIMUM_EXPLOSION_ENTRIES) {
            explosion->entries[count++] = entry;
            continue;
        }
        // The list is full. An ordinary object is dropped, while a priority object may take the
        // place of an ordinary one.
        const object_data *object = get_object(c.object);
        if (!(object->flags & OBJECT_EXPLOSION_PRIORITY)) continue;
        for (i32 n = 0; n < MAXIMUM_EXPLOSION_ENTRIES; n++) {
            // The search goes once round the list from replacement_start. If every entry has
            // priority, the newcomer is dropped.
            i32 at = (explosion->replacement_start + n) % MAXIMUM_EXPLOSION_ENTRIES;
            const object_data *listed = get_object(explosion->entries[at].object);
            if (listed && (listed->flags & OBJECT_EXPLOSION_PRIORITY)) continue;
            explosion->entries[at] = entry;
            // The next search starts after the entry just replaced: 5 leads to 6, and 87 wraps to
            // 0.
            explosion->replacement_start = u16((at + 1) % MAXIMUM_EXPLOSION_ENTRIES);
            break;
        }
    }
    explosion->entry_count = count;
    explosion->current_radius = 0;
    explosion->maximum_radius = i16(r);
    explosion->damage = *damage;
    explosion->origin = *origin;
}

void inflict_damage(i16 target_object, const damage_definition *damage, damage_origin *origin)
{
    if (!damage || !origin) return;
    // Without either area flag only the named target is hit, at full strength and without regard
    // to distance.
    if (!(damage->flags & (DAMAGE_AREA | DAMAGE_IMMEDIATE_AREA))) {
        object_data *object = target_object == NONE ? nullptr : get_object(target_object);
        if (object && !(object->flags & OBJECT_HIDDEN)) {
            origin->scale = 256;
            deal_damage(target_object, damage, origin);
        }
        return;
    }
    i64 r = damage->base_radius;
    // The draw is treated as a fraction of 65536: a draw of 32768 with random_radius 256 adds 128.
    if (damage->random_radius > 0) r += (i64(global_random()) * damage->random_radius) >> 16;
    cell_window window = window_around(origin->point, r < 0 ? 0 : r);
    if (origin->flags & DAMAGE_ORIGIN_TRIPLED) r *= 3;
    if (r < 0) r = 0;
    // Keeps the radius and the entry distances within their i16 fields.
    if (r > MAXIMUM_EXPLOSION_RADIUS) r = MAXIMUM_EXPLOSION_RADIUS;

    // Tested before the front is started, so a definition with both area flags is dealt at once.
    if (damage->flags & DAMAGE_IMMEDIATE_AREA) {
        std::vector<candidate> found;
        gather_candidates(window, damage, origin, damage->type == DAMAGE_TYPE_UNITS_ONLY, false, r, &found);
        for (const candidate &c : found) {
            // An earlier hit in this loop may have removed the object, or its slot may hold
            // another by now.
            if (!get_object_checked(c.object, c.identifier)) continue;
            // The caller's origin is reused for each hit, so scale must be set again before every
            // deal_damage.
            origin->scale = falloff_scale(c.distance, r);
            deal_damage(c.object, damage, origin);
        }
        return;
    }
    start_explosion(damage, origin, window, r);
}

// Each tick moves a front outward and hits the entries it has newly passed. With speed 100 and
// maximum 250 the radius goes 100, 200, 250, and the explosion ends on the third tick.
void update_explosions()
{
    for (i16 i = 0; i < explosion_data_array.high_index; i++) {
        explosion_data *explosion = get_explosion(i);
        if (!explosion) continue;
        // Remembered so that, after a hit, this explosion can be told from another that took over
        // its slot.
        const u16 identifier = explosion->identifier;
        // Grown in 32 bits and held at the maximum; a front that cannot grow
        // would hold its slot for ever, so it is at its maximum at once.
        i32 grown = i32(explosion->current_radius) + explosion->damage.front_speed;
        if (explosion->damage.front_speed <= 0 || grown > explosion->maximum_radius)
            grown = explosion->maximum_radius;
        explosion->current_radius = i16(grown < 0 ? 0 : grown);
        for (u16 e = 0; e < explosion->entry_count && e < MAXIMUM_EXPLOSION_ENTRIES; e++) {
            explosion_entry &entry = explosion->entries[e];
            // The radius must exceed the distance. Stored distances are below the maximum, so a
            // front that reaches it has passed every entry left.
            if (entry.distance == EXPLOSION_ENTRY_DONE || entry.distance >= explosion->current_radius) continue;
            const i16 distance = entry.distance;
            // Marked before the damage is dealt, so the entry counts as handled even when its
            // object is gone. The distance is saved first because falloff_scale needs it.
            entry.distance = EXPLOSION_ENTRY_DONE;
            if (!get_object_checked(entry.object, entry.object_identifier)) continue;
            // A local copy keeps the definition intact during the call even if the slot is freed
            // or reused.
            damage_definition damage = explosion->damage;
            explosion->origin.scale = falloff_scale(distance, explosion->maximum_radius);
            deal_damage(entry.object, &damage, &explosion->origin);
            // The damage may have ended this explosion or reused its slot.
            explosion = get_explosion(i);
            if (!explosion || explosion->identifier != identifier) break;
        }
        // Fetched again because the loop may have left a null pointer or another explosion's slot.
        // Only the explosion this pass began with is deleted.
        explosion = get_explosion(i);
        if (explosion && explosion->identifier == identifier && explosion->current_radius >= explosion->maximum_radius)
            delete_data_array_element(&explosion_data_array, i);
    }
}

// Succeeds only while the same monster is still in its slot and has an object. The outputs are
// written only on success.
static bool remembered_attacker(monster_data **out_monster, object_data **out_object)
{
    if (last_special_attacker == NONE) return false;
    monster_data *monster = get_monster(last_special_attacker);
    if (!monster || monster->identifier != last_special_attacker_identifier) return false;
    object_data *object = monster->object == NONE ? nullptr : get_object(monster->object);
    if (!object) return false;
    *out_monster = monster;
    *out_object = object;
    return true;
}

static void compute_last_special_attacker_point()
{
    monster_data *monster;
    object_data *object;
    if (!remembered_attacker(&monster, &object)) return;
    world_point2d at = {object->position.x, object->position.y};
    // Moves the point from the object's centre by its radius along its facing, to the front edge
    // of the body.
    translate_point2d(&at, object->radius, object->facing);
    // The height is the middle of the body: extents 0 and 200 at z 1000 give 1100.
    last_special_attacker_point = {at.x, at.y,
        object->position.z + object->lower_extent + (object->upper_extent - object->lower_extent) / 2};
}

// Works the point out afresh on each call, so it follows the attacker as it moves.
bool get_last_special_attacker_point(world_point3d *out)
{
    monster_data *monster;
    object_data *object;
    if (!remembered_attacker(&monster, &object)) return false;
    compute_last_special_attacker_point();
    if (out) *out = last_special_attacker_point;
    return true;
}

void deal_damage(i16 object_index, const damage_definition *damage, damage_origin *origin)
{
    object_data *object = get_object(object_index);
    if (!object || !damage || !origin) return;
    // This type skips amount, scale and push. It affects units only, and kills those whose
    // definition lacks the surviving flag.
    if (damage->type == DAMAGE_TYPE_SPECIAL_KILL) {
        if (object->kind != object_kind_unit) return;
        // The attacker is remembered even if the target then survives. A hit without a live
        // attacker leaves the earlier memory in place.
        if (origin->attacker != NONE && get_monster(origin->attacker)) {
            last_special_attacker = origin->attacker;
            last_special_attacker_identifier = u16(origin->attacker_identifier);
            compute_last_special_attacker_point();
        }
        const i16 monster_index = object->owner_index;
        monster_data *monster = get_monster(monster_index);
        if (!monster) return;
        const monster_definition *definition = get_monster_definition(monster->definition_index);
        if (!definition || !(definition->flags & MONSTER_DEFINITION_SURVIVES_SPECIAL_KILL))
            kill_monster(monster_index, damage, origin, SPECIAL_KILL_CAUSE);
        return;
    }
    i64 amount = damage->base_amount;
    if (damage->random_amount >= 1) amount += (i64(global_random()) * damage->random_amount) >> 16;
    i64 scale = origin->scale;
    // Speed multiplies the scale in 256ths: a magnitude of 512 doubles it, and 128 halves it.
    if (damage->flags & DAMAGE_SCALED_BY_SPEED) scale = (i64(magnitude3d(origin->velocity)) * scale) >> 8;
    // A tripled hit counts 384 / 256 = 1.5-fold for objects with any of the three low flag bits,
    // and does nothing to the rest.
    if (origin->flags & DAMAGE_ORIGIN_TRIPLED) scale = (object->flags & 0x7) ? (scale * 384) >> 8 : 0;
    // 64-bit products, then held to what the i16 fields can carry.
    amount = (amount * scale) >> 8;
    // With amount 64 and scale 208 the result is 64 * 208 / 256 = 52.
    origin->amount = clamp16(amount, 0, 32767);
    // Push follows the clamped amount: factor 1024 with amount 200 gives 204800 / 4096 = 50.
    // Immediate area damage leaves push as the caller set it.
    if (!(damage->flags & DAMAGE_IMMEDIATE_AREA))
        origin->push = clamp16((i64(damage->push_factor) * origin->amount) >> 12, 0, 256);
    switch (object->kind) {
    case object_kind_flag: damage_flag(object_index, damage, origin); break;
    case object_kind_unit:
        if (!(damage->flags & DAMAGE_SPARES_UNITS)) damage_monster(object->owner_index, damage, origin);
        break;
    case object_kind_scenery_other: damage_scenery(object_index, damage, origin); break;
    case object_kind_projectile:
    case object_kind_projectile_item: damage_projectile(damage, origin, object_index); break;
    default: break;
    }
}
