// A unit's object moved by its velocity against other objects, the mesh's
// edges and the terrain its unit may not cross.
#include "units/monster_update.h"

#include "core/alliances.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/units_internal.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

using namespace units_internal;

// Bits 0x1 and 0x2: the square under the point (its low and high nibble
// types); 0x10, 0x20, 0x40, 0x80: the triangle across the square's -y, -x,
// +y and +x sides. Each is set when the mask forbids that type.
static u8 terrain_samples(i32 x, i32 y, u16 forbidden)
{
    // The result describes the whole square under the point and not the point itself, so it holds
    // for moves within that square; move_monster_object relies on this and refreshes
    // monster->terrain only on a change of square. Bit n of the mask bars terrain type n, and an
    // empty mask gives 0 at once.
    i32 width = get_mesh_width(), height = get_mesh_height();
    if (!forbidden || width <= 0 || height <= 0) return 0;
    i32 cx = x >> MESH_CELL_SHIFT, cy = y >> MESH_CELL_SHIFT;
    // Squares beyond the mesh take the types of the nearest edge square, so a point in the first
    // column still gets an answer for its -x side.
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
        // The parity of the square tells which way its diagonal runs: for square (3, 5), 3 ^ 5 = 6
        // is even, so its -x side belongs to the high nibble and its +x side to the low one.
        bool even = ((sx ^ sy) & 1) == 0;
        bool high = even ? (side == 1 || side == 2) : (side == 0 || side == 1);
        return forbids(types(sx, sy, high));
    };
    // Each neighbour is asked about the side that faces back: the square at -y touches this one
    // with its +y side.
    if (touching(cx, cy - 1, 2)) mask |= 0x10;
    if (touching(cx - 1, cy, 3)) mask |= 0x20;
    if (touching(cx, cy + 1, 0)) mask |= 0x40;
    if (touching(cx + 1, cy, 1)) mask |= 0x80;
    return mask;
}

// Decides whether a square may be entered at all; the exact point is tested separately by
// point_type_forbidden.
static bool samples_refuse(u8 mask, i32 x, i32 y)
{
    bool even = (((x ^ y) >> MESH_CELL_SHIFT) & 1) == 0;
    if ((mask & 0x3) == 0x3 || (mask & 0xF0) == 0xF0) return true;
    // One barred half is enough when the neighbours on its two outer sides are barred too. In an
    // even square the low half borders -y and +x, so 0x1 | 0x10 | 0x80 = 0x91, and the high half
    // -x and +y, so 0x2 | 0x20 | 0x40 = 0x62.
    if (even) return (mask & 0x91) == 0x91 || (mask & 0x62) == 0x62;
    // With the diagonal the other way the low half borders +y and +x (0xC1), the high half -y and
    // -x (0x32).
    return (mask & 0xC1) == 0xC1 || (mask & 0x32) == 0x32;
}

// Gives the samples that move_monster_object caches in monster->terrain; 0, nothing barred, for a
// unit without a body.
u8 compute_monster_terrain(i16 index)
{
    monster_data *monster = live_monster(index);
    const object_data *body = monster_body(monster);
    if (!body) return 0;
    return terrain_samples(body->position.x, body->position.y, monster->impassable_terrain);
}

// Tests the half of the square that holds the exact point. A type outside 0..15 has no bit in the
// mask and counts as allowed.
static bool point_type_forbidden(i32 x, i32 y, u16 forbidden)
{
    if (!forbidden) return false;
    i16 type = mesh_terrain_type_at_point({x, y});
    return type >= 0 && type < 16 && ((forbidden >> type) & 1);
}

static i16 unit_of_object(const object_data *object)
{
    return object && object->kind == object_kind_unit ? object->owner_index : i16(NONE);
}

// The height of a is passed apart because the mover is tested at its trial height and not at the
// one stored in its object. Spans that only touch count as overlapping.
static bool heights_overlap(const object_data *a, i32 az, const object_data *b)
{
    i32 a_low = az - a->lower_extent, a_high = az + a->upper_extent;
    i32 b_low = b->position.z - b->lower_extent, b_high = b->position.z + b->upper_extent;
    return a_low <= b_high && b_low <= a_high;
}

// Works on a trial point x, y, z that is written to the object only in step 7, so a return from
// step 4 or 5 leaves its position, cell and media flags untouched. The result holds MONSTER_MOVE
// bits, with the index of a touched object in the upper 16.
u32 move_monster_object(i16 object_index)
{
    object_data *body = get_object(object_index);
    if (!body || body->identifier == 0) return 0;
    i16 index = unit_of_object(body);
    monster_data *monster = live_monster(index);
    // 1.
    if (monster) monster->flags2 &= ~FLAG2_MOVED;
    // Only the horizontal velocity counts, so an object at rest in x and y keeps its height even
    // if the ground under it changes.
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
    // The height the object would have at a point: the ground, or the media's surface if higher
    // for a floating object, plus its clearance when the definition asks for it.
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
    // Going back half a cell picks the block whose middle corner is nearest the point: at 2.25
    // cells it starts at cell 1 and covers 1 and 2, at 2.75 cells it covers 2 and 3.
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
                // Distance between centres below which the two touch: radii of 100 and 120 give a
                // reach of 305. A reach of 0 lets them pass through each other.
                i64 reach = i64(body->radius) + other->radius + 85;
                i16 other_unit = unit_of_object(other);
                if (other_unit != NONE && monster) {
                    const monster_definition *other_definition = definition_of(live_monster(other_unit));
                    if (definition && other_definition) {
                        // A unit of target kind 0 and one of a kind above 0 never block each
                        // other. Allies whose definitions let them pass use their allied radii
                        // alone, without the added 85.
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
                // The cheap box and height tests come before the squared distance, which is kept
                // in 64 bits so that it cannot overflow.
                bool near = reach > 0 && dx < reach && dx > -reach && dy < reach && dy > -reach &&
                    heights_overlap(body, z, other) && dx * dx + dy * dy < reach * reach;
                if (near && other_unit != NONE) {
                    // Already inside R/8, or behind the mover: walking away is never blocked.
                    i64 odx = i64(old_x) - other->position.x, ody = i64(old_y) - other->position.y;
                    // These exemptions hold for units only. With a reach of 305 the inner limit is
                    // 305 / 8 = 38.
                    if (odx * odx + ody * ody < (reach / 8) * (reach / 8)) near = false;
                    // Dot product of the way to the other unit and the wanted step. With the other
                    // 100 to the +x side, a step of -10 gives -1000 and goes free, while +10 gives
                    // 1000 and stays blocked.
                    if (-odx * step_x + -ody * step_y <= 0) near = false;
                }
                if (near) {
                    // The first contact has already shifted x and y, so a second one means the
                    // object is wedged: the move is dropped, and the result still names the first
                    // object.
                    if (++contacts > 1) return result | MONSTER_MOVE_HEAD_ON;
                    i64 distance = i64(root64(u64(dx * dx + dy * dy)));
                    if (distance > 0) {
                        // Slides the point straight out to the edge of the reach: offsets 120, 160
                        // lie at distance 200, and with a reach of 305 become 183, 244.
                        x = i32(other->position.x + dx * reach / distance);
                        y = i32(other->position.y + dy * reach / distance);
                    } else {
                        // Equal centres give no direction to push in, so the old point is kept.
                        x = old_x;
                        y = old_y;
                    }
                    result |= MONSTER_MOVE_BLOCKED | (u32(u16(other_index)) << 16);
                    if ((body->flags & OBJECT_SPECIAL_COLLISION) || (other->flags & OBJECT_SPECIAL_COLLISION))
                        result |= MONSTER_MOVE_SPECIAL;
                    // Touching a projectile ends the move on the spot; the caller learns its index
                    // from the upper bits.
                    if (other->kind == object_kind_projectile) return result;
                }
                other_index = next;
            }
        }
    }
    // Being pushed off an object can carry the point back into the edge band.
    clamp_axis(x, max_x);
    clamp_axis(y, max_y);

    // 5. Terrain.
    u16 forbidden = monster ? monster->impassable_terrain : 0;
    if (forbidden && monster) {
        i32 ocx = old_x >> MESH_CELL_SHIFT, ocy = old_y >> MESH_CELL_SHIFT;
        i32 ncx = x >> MESH_CELL_SHIFT, ncy = y >> MESH_CELL_SHIFT;
        // The cached samples belong to the old square. A barred side cancels only its own axis, so
        // a unit walking diagonally into it slides along the border.
        u8 here = monster->terrain;
        if (ncx > ocx && (here & 0x80)) { x = old_x; result |= MONSTER_MOVE_TERRAIN; }
        if (ncx < ocx && (here & 0x20)) { x = old_x; result |= MONSTER_MOVE_TERRAIN; }
        if (ncy > ocy && (here & 0x40)) { y = old_y; result |= MONSTER_MOVE_TERRAIN; }
        if (ncy < ocy && (here & 0x10)) { y = old_y; result |= MONSTER_MOVE_TERRAIN; }
        // A cancelled axis may have put the point back into the old square, which decides between
        // the two cases below.
        ncx = x >> MESH_CELL_SHIFT;
        ncy = y >> MESH_CELL_SHIFT;
        // A unit already standing on barred ground is not held there: both point tests act only
        // when the old point was allowed.
        if (ncx == ocx && ncy == ocy) {
            // Within the square: a forbidden half pushes the point onto the diagonal.
            if (point_type_forbidden(x, y, forbidden) && !point_type_forbidden(old_x, old_y, forbidden)) {
                i32 fx = x & (MESH_CELL_SIZE - 1), fy = y & (MESH_CELL_SIZE - 1);
                i32 base_x = x - fx, base_y = y - fy;
                bool even = ((ocx ^ ocy) & 1) == 0;
                i32 old_fx = old_x & (MESH_CELL_SIZE - 1), old_fy = old_y & (MESH_CELL_SIZE - 1);
                if (even) {
                    // Projects onto the diagonal, then steps one unit to the side the unit came
                    // from: fx 30, fy 50 meet at 40, and a start with fy below fx ends at 41, 40.
                    i32 middle = (fx + fy) / 2;
                    // Stay on the old point's side: kind 0 holds fy > fx.
                    fx = middle;
                    fy = middle;
                    if (old_fy > old_fx) fy++;
                    else if (old_fy < old_fx) fx++;
                } else {
                    // Here the diagonal is the line where fx + fy equals the cell size, so fy is
                    // mirrored before the mean is taken.
                    i32 middle = (fx + (MESH_CELL_SIZE - fy)) / 2;
                    fx = middle;
                    fy = MESH_CELL_SIZE - middle;
                    if (old_fy < MESH_CELL_SIZE - old_fx) fy--;
                    else fy++;
                }
                // The step of one unit may leave the square, and the point has to stay in the one
                // tested above.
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
        // Last word for both cases: a new square that is not refused as a whole may still have its
        // barred half under the point.
        if ((x != old_x || y != old_y) && point_type_forbidden(x, y, forbidden) &&
            !point_type_forbidden(old_x, old_y, forbidden))
            return result | MONSTER_MOVE_TERRAIN;
    }

    // 6.
    if ((result & MONSTER_MOVE_TERRAIN) && !(result & MONSTER_MOVE_BLOCKED)) z = surface(x, y);
    // Remembered before the bits are cleared, so that entering and leaving are each reported only
    // on the move that crosses over.
    bool was_in_media = (body->flags & OBJECT_IN_MEDIA) != 0;
    body->flags &= ~(OBJECT_IN_MEDIA | OBJECT_SUBMERGED);
    // The frame's query takes points in 64-unit steps.
    if (point_is_submerged(x >> 6, y >> 6)) {
        body->flags |= OBJECT_IN_MEDIA;
        const mesh_cell *cell = get_mesh_cell(x >> MESH_CELL_SHIFT, y >> MESH_CELL_SHIFT);
        i32 media = mesh_height_at_point(x, y, HEIGHT_MODE_MEDIA);
        (void)cell;
        // Submerged means that even the top of the object lies below the media's surface.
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
        // Neither list call is told a cell, so keep the order: unlink while the position is still
        // the old one, link once it is the new one.
        if (new_cell) unlink_object_from_cell(object_index);
        body->position = {x, y, z};
        if (new_cell) {
            link_object_to_cell(object_index);
            result |= MONSTER_MOVE_CHANGED_CELL;
            // Must follow the position write, since the samples are read from the body's position.
            if (monster) monster->terrain = compute_monster_terrain(index);
        }
        if (definition && (definition->flags & DEFINITION_FOLLOWS_TERRAIN)) orient_object_to_terrain(object_index, 1);
        // A carried object has no move of its own here; it takes over the carrier's place,
        // velocity and facing.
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
