/*
 * Turns orders into commands and carries those commands out on the units. An issuing function
 * packs a fixed field, then unit identifiers, then any further array or text, and the matching
 * executor must read the pieces back in that same order. Orders that take an issuer end in
 * finish_order, which queues the command or runs the executor at once, so both routes reach the
 * same code. Unit executors read the list, drop the units that may not obey, and only then change
 * monsters. They share the file's scratch arrays, so one executor has to finish with them before
 * another starts.
 */
#include "core/unit_orders.h"

#include <cstring>

#include "core/alliances.h"
#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/simulation_hooks.h"
#include "foundation/byte_swapping.h"
#include "foundation/heap_sort.h"
#include "units/monster_attacks.h"
#include "units/monster_definitions.h"
#include "units/monster_initializers.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/formations.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

// Each descriptor lists the members of one command record for the byte swapper. The static_assert
// after it ties it to the struct, so a change to the struct's layout has to be matched here.
static constexpr i16 alliance_command_descriptor[] = {-100, 1, -2, 2, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<alliance_command_data>(alliance_command_descriptor));
static constexpr i16 attack_location_order_descriptor[] = {-100, 1, -2, 2, -4, -4, -4, -101};
static_assert(byte_swap_descriptor_covers<attack_location_order_data>(attack_location_order_descriptor));
static constexpr i16 object_order_descriptor[] = {-100, 1, -2, 2, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<object_order_data>(object_order_descriptor));
static constexpr i16 word_order_descriptor[] = {-100, 1, -2, -101};
static_assert(byte_swap_descriptor_covers<word_order_data>(word_order_descriptor));
static constexpr i16 rotation_order_descriptor[] = {-100, 1, -2, -2, -4, -4, -101};
static_assert(byte_swap_descriptor_covers<rotation_order_data>(rotation_order_descriptor));
static constexpr i16 detach_order_descriptor[] = {-100, 1, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<detach_order_data>(detach_order_descriptor));
static constexpr i16 store_group_descriptor[] = {-100, 1, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<store_group_data>(store_group_descriptor));
static constexpr i16 formation_record_descriptor[] = {-100, 1, -100, 19, -2, -101, 2, -101};
static_assert(byte_swap_descriptor_covers<formation_record>(formation_record_descriptor));
static constexpr i16 waypoint_descriptor[] = {-100, 1, -4, -4, -101};
static_assert(byte_swap_descriptor_covers<world_point2d>(waypoint_descriptor));

namespace {

constexpr i32 MAXIMUM_PLANNED_WAYPOINTS = MAXIMUM_MONSTER_WAYPOINTS;
// The planned tables are handed to plan_group_movement as rows of MAXIMUM_ORDER_WAYPOINTS, and a
// row is then copied into a monster's own waypoints, so the two limits must stay equal.
static_assert(MAXIMUM_PLANNED_WAYPOINTS == MAXIMUM_ORDER_WAYPOINTS);
// In world units: 60 times the 512 units that clamp_to_map counts for one step of the mesh's width
// or height.
constexpr i32 FAR_TARGET_LIMIT = 30720;

// Scratch of the executors: units, then their plans.
i16 unit_list[MAXIMUM_ORDERED_UNITS];
// Separate from unit_list because the attack executor needs the attackers and the targets at the
// same time.
i16 target_list[MAXIMUM_ORDERED_UNITS];
// The first index is a slot of the plan, not a unit. In a formation the two differ, and
// slot_of_unit gives the row that a unit walks.
world_point2d planned_points[MAXIMUM_ORDERED_UNITS][MAXIMUM_PLANNED_WAYPOINTS];
angle planned_facings[MAXIMUM_ORDERED_UNITS][MAXIMUM_PLANNED_WAYPOINTS];
i16 slot_of_unit[MAXIMUM_ORDERED_UNITS];

// Sort record for formation slots or attack targets. The distance is a squared one, and is stored
// negated where the farthest should come first.
struct ranked {
    i64 distance;
    i16 order;   // ties keep the list order
    i16 index;
};
ranked ranking[MAXIMUM_ORDERED_UNITS];

} // namespace

// ---- shared pieces ----

static bool issuer_is_player(i32 issuer)
{
    // An issuer from 0 up to MAXIMUM_PLAYERS - 1 is a player, ORDER_ISSUER_QUEUE asks for the
    // queue, and 0x8000 to 0xFFFF is a map action. The ranges do not overlap, so one i32 carries
    // all three.
    return issuer >= 0 && issuer < MAXIMUM_PLAYERS;
}

// A map action's identifier is remembered by the orders that can succeed.
// Kept whole, so that the action numbered 0xFFFF is not mistaken for none.
static i32 success_action_of(i32 issuer)
{
    return issuer >= 0x8000 && issuer <= 0xFFFF ? issuer : -1;
}

// Gives null for a missing monster, for an object index out of range and while the object array
// has no storage, so callers test one pointer for all of these cases.
static object_data *unit_object(const monster_data *monster)
{
    if (!monster || monster->object < 0 || monster->object >= MAXIMUM_OBJECTS || !object_data_array.elements)
        return nullptr;
    return get_object(monster->object);
}

// A unit without a body counts as standing at the map's origin, (0, 0). Callers that must not move
// such a unit have to test unit_object themselves, as the rotation order does.
static world_point2d unit_position(i16 index)
{
    const object_data *body = unit_object(get_monster(index));
    return body ? world_point2d{body->position.x, body->position.y} : world_point2d{0, 0};
}

static i64 squared_distance(const world_point2d &a, const world_point2d &b)
{
    // Widened before the subtraction, since the square outgrows 32 bits early: a difference of
    // 60000 gives 3,600,000,000.
    i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    return dx * dx + dy * dy;
}

static world_point2d clamp_to_map(world_point2d point)
{
    // The last coordinate on the map is one less than its size: a width of 64 gives 64 * 512 - 1 =
    // 32767. With no mesh size the result would be -1, so it is raised to 0 and the point lands on
    // the origin.
    i32 right = i32(get_mesh_width()) * 512 - 1, bottom = i32(get_mesh_height()) * 512 - 1;
    if (right < 0) right = 0;
    if (bottom < 0) bottom = 0;
    point.x = point.x < 0 ? 0 : point.x > right ? right : point.x;
    point.y = point.y < 0 ? 0 : point.y > bottom ? bottom : point.y;
    return point;
}

// A unit's place laid out around an ordered point stays on the map, and out of
// the band along its edge unless the point itself lies there: a unit that
// walks into the band on its way to a place leaves the battle.
static world_point2d place_around(world_point2d place, world_point2d ordered)
{
    return in_edge_band(ordered) ? clamp_to_map(place) : held_out_of_edge_band(place);
}

static i32 compare_ranked(const void *a, const void *b)
{
    const ranked &x = *static_cast<const ranked *>(a);
    const ranked &y = *static_cast<const ranked *>(b);
    // Compared and not subtracted, because the difference of two 64-bit distances may not fit the
    // int that is returned.
    if (x.distance != y.distance) return x.distance < y.distance ? -1 : 1;
    // Heap sort does not keep equal elements in place. The list position makes the order complete,
    // so the same list gives the same ranking each time.
    return x.order - y.order;
}

// Builds a command of the type and hands it on: queued for issuer -1, else
// executed at once for the issuer.
typedef void (*order_executor)(void *command, i32 issuer);

static u16 finish_order(command_writer *writer, u8 *buffer, i32 issuer, order_executor executor)
{
    // Issuing functions may ignore the result of their appends, because a failed append is caught
    // by this one check before anything is sent or executed.
    if (writer->failed) return 0;
    if (issuer == ORDER_ISSUER_QUEUE) return send_command(buffer) ? u16(writer->size) : u16(0);
    // The header has room for a player only, so a map action is written as -1. The executor still
    // receives the full issuer beside the command and can tell the two apart.
    set_command_player(buffer, issuer_is_player(issuer) ? i8(issuer) : i8(-1));
    executor(buffer, issuer);
    // A command executed at once reports its size even when the executor dropped it. The result
    // says that the command was built, not that a unit obeyed.
    return u16(writer->size);
}

static bool append_units(command_writer *writer, i16 count, const i16 *units)
{
    // The count is checked before the conversion because identifiers has room for
    // MAXIMUM_ORDERED_UNITS entries. An empty list is allowed, also with a null pointer.
    if (count < 0 || count > MAXIMUM_ORDERED_UNITS || (count > 0 && !units)) return false;
    u16 identifiers[MAXIMUM_ORDERED_UNITS];
    // Commands carry identifiers and not array indices; read_units turns them back into indices
    // when the command is executed, which may be later.
    monster_indices_to_identifiers(units, identifiers, count);
    return append_command_array(writer, u16(count), sizeof(u16), identifiers, identifier_descriptor);
}

// Reads a list of unit identifiers into indices of live units; false for a
// malformed list or one longer than 300.
static bool read_units(command_reader *reader, i16 *indices, i16 *count)
{
    u16 stored = 0;
    const void *array = read_command_array(reader, &stored, sizeof(u16), identifier_descriptor);
    // Must come before the copy below, since the stored count comes from the command and the local
    // array is fixed. The comparison is unsigned, so a large count cannot pass as a negative one.
    if (!array || stored > u16(MAXIMUM_ORDERED_UNITS)) return false;
    u16 identifiers[MAXIMUM_ORDERED_UNITS];
    std::memcpy(identifiers, array, std::size_t(stored) * sizeof(u16));
    *count = monster_identifiers_to_indices(identifiers, indices, i16(stored));
    return true;
}

// Copies one fixed record out of the command. On failure the caller's field is left unset, so
// callers return without looking at it.
static bool read_field(command_reader *reader, void *field, u32 size, const i16 *descriptor)
{
    const void *read = read_command_data(reader, size, descriptor);
    if (!read) return false;
    std::memcpy(field, read, size);
    return true;
}

// The units of the command that may obey it.
static i16 obeying_units(void *command, i16 count, i32 issuer)
{
    // Works on unit_list in place: the command's units must have been read into it first, and
    // after the call only the entries below the returned count are valid.
    return filter_command_subjects(command, count, unit_list, issuer);
}

// ---- single-unit orders ----

void set_monster_movement_order(i16 index, i16 waypoint_count, const world_point2d *waypoints, u16 flags,
    angle final_facing)
{
    monster_data *monster = get_monster(index);
    if (!monster || waypoint_count < 0 || (waypoint_count > 0 && !waypoints)) return;
    // A longer route is cut to its first points rather than refused, because the monster's own
    // array has a fixed length.
    if (waypoint_count > MAXIMUM_MONSTER_WAYPOINTS) waypoint_count = MAXIMUM_MONSTER_WAYPOINTS;
    object_data *body = unit_object(monster);
    // An order to the exact spot where the unit stands changes nothing at all: its flags, path and
    // facing stay as they were. Turning in place therefore uses a waypoint count of 0, which
    // passes this test.
    if (waypoint_count == 1 && body && waypoints[0].x == body->position.x && waypoints[0].y == body->position.y)
        return;
    if (body) body->flags &= ~0x800000u;
    // The mask drops, among others, 0x80000000, 0x800000 and 0x400000, which the stance orders
    // set, and 0x4000, which a pick-up order sets. A unit told to move so loses those marks, while
    // 0x40 stays.
    monster->flags &= 0x7F27B17Fu;
    // Only these bits depend on MOVEMENT_KEEP_ATTACK. The target index is reset further down in
    // either case.
    if (!(flags & MOVEMENT_KEEP_ATTACK)) {
        monster->flags &= ~0x20001Du;
        monster->flags2 &= ~0x200u;
    }
    monster->waypoint_count = u8(waypoint_count);
    monster->waypoint_index = 0;
    if (waypoint_count > 0)
        std::memcpy(monster->waypoints, waypoints, sizeof(world_point2d) * std::size_t(waypoint_count));
    // The old path belongs to the waypoints just overwritten. It has to be released before the
    // field is set to NONE, or its index would be lost.
    if (monster->path != NONE) delete_path(&monster->path);
    monster->path = NONE;
    monster->flags |= 0x1022;
    monster->final_facing = final_facing;
    monster->flags2 &= ~0x30000u;
    monster->target = -1;
    // A patrol needs two points to walk between, so the flag is ignored for shorter routes.
    // Back-and-forth has an effect only together with it.
    if ((flags & MOVEMENT_PATROL) && waypoint_count >= 2) {
        monster->flags |= MONSTER_FLAG_PATROL;
        if (flags & MOVEMENT_BACK_AND_FORTH) monster->flags |= MONSTER_FLAG_PATROL_BACK_AND_FORTH;
    }
    if (flags & MOVEMENT_RUN) monster->flags2 |= 0x400;
}

void set_monster_attack_location_order(i16 index, const world_point2d &location, i32 z, u16)
{
    monster_data *monster = get_monster(index);
    if (!monster) return;
    // The unit's target is given up here, and its flag below, so that the ordered place is the one
    // thing left to attack.
    monster->target = -1;
    monster->attack_location = location;
    // The height is kept in 16 bits, so z has to lie between -32768 and 32767.
    monster->attack_location_height = i16(z);
    monster->flags &= ~MONSTER_FLAG_HAS_TARGET;
    monster->flags |= MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_DIRECT_ATTACK | MONSTER_FLAG_ATTACK_LOCATION
        | MONSTER_FLAG_RECHECK;
}

void set_monster_attack_order(i16 index, i16 target, u16 flags)
{
    monster_data *monster = get_monster(index);
    if (!monster) return;
    if (monster->flags2 & 0x8000) return;
    // Both bits must be set for the unit to be spared; with one of them alone it takes the new
    // order.
    if ((flags & ATTACK_ORDER_SPARE_BUSY) && (monster->flags & 0x8) && (monster->flags & 0x20000000)) return;
    // An order replaces the unit's own choice: the keep rules weigh only targets it found itself.
    const u32 had = monster->flags & MONSTER_FLAG_HAS_TARGET;
    monster->flags &= ~MONSTER_FLAG_HAS_TARGET;
    if (!set_monster_target(index, target, 0x1)) {
        // The target was refused, so the unit gets its earlier flag back. As had is either 0 or
        // that one bit, a unit that had no target stays without one.
        monster->flags |= had;
        return;
    }
    monster->flags |= MONSTER_FLAG_DIRECT_ATTACK;
    // The same bit that the special-ability order sets and that the stop and stand-ground orders
    // clear.
    if (flags & ATTACK_ORDER_FORCE) monster->flags |= 0x800000;
}

// ---- type 2: general orders ----

u16 issue_general_order_command(i32 issuer, u16 kind, i16 unit_count, const i16 *units)
{
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), general_order_command);
    general_order_data field = {0, kind};
    // The field goes in before the units because execute_general_order_command reads them in that
    // order. The other order types keep the same sequence.
    append_command_data(&writer, sizeof(field), &field, general_order_descriptor);
    if (!append_units(&writer, unit_count, units)) return 0;
    return finish_order(&writer, buffer, issuer, execute_general_order_command);
}

// Applies set before clear, so a bit named in both ends up clear. The 0x80000000 bit changes only
// for units whose definition has class_ 0, and stays as it is when there is no definition.
static void set_stance(monster_data *monster, u32 set, u32 clear, bool stand)
{
    monster->flags |= set;
    monster->flags &= ~clear;
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    if (definition && definition->class_ == 0) {
        if (stand)
            monster->flags |= 0x80000000u;
        else
            monster->flags &= ~0x80000000u;
    }
}

void execute_general_order_command(void *command, i32 issuer)
{
    command_reader reader;
    begin_command_read(&reader, command);
    general_order_data field;
    i16 count = 0;
    if (!read_field(&reader, &field, sizeof(field), general_order_descriptor) || !read_units(&reader, unit_list, &count))
        return;
    // The kind comes from the command, so an unknown one is dropped before any unit is looked at.
    if (field.kind >= NUMBER_OF_GENERAL_ORDERS) return;
    count = obeying_units(command, count, issuer);

    i32 cx = 0, cy = 0;
    // Taken after the filter, so that units which do not obey do not pull the centre that the
    // others scatter from.
    if (field.kind == general_order_scatter) get_monster_group_center(count, unit_list, &cx, &cy);
    for (i16 i = 0; i < count; i++) {
        i16 index = unit_list[i];
        monster_data *monster = get_monster(index);
        switch (field.kind) {
        // Stop and special ability each set one of 0x400000 and 0x800000 and clear the other, and
        // stand ground clears both. After one of these orders at most one of the two bits is set.
        case general_order_stop: set_stance(monster, 0x40 | 0x400000, 0x800000, false); break;
        case general_order_special_ability: set_stance(monster, 0x40 | 0x800000, 0x400000, false); break;
        case general_order_stand_ground: set_stance(monster, 0x40, 0x400000 | 0x800000, true); break;
        case general_order_scatter: {
            world_point2d position = unit_position(index);
            angle direction = arctangent(position.x - cx, position.y - cy);
            // The step is an eighth of the cosine and sine, directed away from the group's centre.
            // Clearing the low three bits first rounds down: 800 gives 100, and -5 becomes -8 and
            // gives -1.
            world_point2d destination = {position.x + ((cosine(direction) & ~7) >> 3),
                position.y + ((sine(direction) & ~7) >> 3)};
            destination = clamp_to_map(destination);
            set_monster_movement_order(index, 1, &destination, 0, direction);
            break;
        }
        case general_order_retreat: {
            world_point2d destination;
            angle facing = 0;
            // A unit for which no destination is found gets no new order and carries on with the
            // one it has.
            if (find_monster_retreat_destination(index, nullptr, &destination, &facing))
                set_monster_movement_order(index, 1, &destination, 0, facing);
            break;
        }
        case general_order_taunt: start_monster_taunt(index); break;
        case general_order_celebrate: start_monster_celebration(index); break;
        default: break;
        }
    }
}

// ---- type 3: movement ----

u16 issue_movement_command(i32 issuer, const movement_order_data *field, i16 unit_count, const i16 *units,
    i16 waypoint_count, const world_point2d *waypoints)
{
    // No waypoints: the units turn where they stand to the given facing.
    const i16 fewest = field && (field->flags & MOVEMENT_GIVEN_FACING) ? 0 : 1;
    // The same limits are tested again in execute_movement_command, because a queued command is
    // checked from its own bytes and not from this call.
    if (!field || waypoint_count < fewest || waypoint_count > MAXIMUM_MONSTER_WAYPOINTS || (waypoint_count && !waypoints))
        return 0;
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), movement_command);
    movement_order_data copy = *field;
    // The unused bytes are cleared in a copy, so that what the caller left in them does not travel
    // with the command. The caller's record stays untouched.
    std::memset(copy.raw, 0, sizeof(copy.raw));
    append_command_data(&writer, sizeof(copy), &copy, movement_order_descriptor);
    if (!append_units(&writer, unit_count, units)) return 0;
    append_command_array(&writer, u16(waypoint_count), sizeof(world_point2d), waypoints, waypoint_descriptor);
    return finish_order(&writer, buffer, issuer, execute_movement_command);
}

// The direction along which the formation is laid out at waypoint i.
static angle layout_direction(const world_point2d *points, i16 count, i16 i, u16 flags, angle base)
{
    // With a single point there is no leg to take a direction from, so the final facing decides.
    if (count == 1) return base;
    // On a patrol, waypoint i uses the leg that arrives at it, from i - 1 to i. The first has none
    // and uses the line from the first point to the last.
    if (flags & MOVEMENT_PATROL) {
        const world_point2d &from = i == 0 ? points[0] : points[i - 1];
        const world_point2d &to = i == 0 ? points[count - 1] : points[i];
        return arctangent(to.x - from.x, to.y - from.y);
    }
    // Off patrol, a waypoint uses the leg that leaves it. For points A, B and C the directions are
    // A to B, B to C, and then the base facing, since nothing leaves C.
    if (i == count - 1) return base;
    return arctangent(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y);
}

// Fills points[s][w] and facings[s][w] for each slot s and waypoint w, and returns how many
// waypoints are planned. That may be one more than was passed in, so waypoints must have room for
// MAXIMUM_ORDER_WAYPOINTS entries. Nothing is written to the tables when it returns 0.
i16 plan_group_movement(i16 player, const movement_order_data *field, i16 unit_count, const i16 *units,
    i16 waypoint_count, world_point2d *waypoints, world_point2d (*points)[MAXIMUM_ORDER_WAYPOINTS],
    angle (*facings)[MAXIMUM_ORDER_WAYPOINTS], world_point2d *centre_out)
{
    i32 cx, cy;
    get_monster_group_center(unit_count, units, &cx, &cy);
    const world_point2d centre = {cx, cy};
    // Handed out before the early returns, so the caller has the centre even when nothing is
    // planned.
    if (centre_out) *centre_out = centre;
    if (unit_count <= 0 || waypoint_count < 0) return 0;
    if (waypoint_count > MAXIMUM_ORDER_WAYPOINTS) waypoint_count = MAXIMUM_ORDER_WAYPOINTS;

    // 1.
    if (field->flags & MOVEMENT_RETURN_TO_CENTRE) {
        // A full route gives up its last point to make room for the centre; a shorter one simply
        // grows by one.
        if (waypoint_count == MAXIMUM_ORDER_WAYPOINTS) waypoint_count--;
        waypoints[waypoint_count++] = centre;
    }

    // Nothing to plan: the units turn where they stand.
    if (waypoint_count == 0) return 0;

    // 2.
    const world_point2d &last = waypoints[waypoint_count - 1];
    // Without a given facing, the units end up facing the way the group travels, from its centre
    // to the last waypoint.
    angle base = (field->flags & MOVEMENT_GIVEN_FACING) ? angle(field->facing) : arctangent(last.x - cx, last.y - cy);
    if (field->flags & MOVEMENT_IN_FORMATION) {
        world_point2d slots[MAXIMUM_ORDERED_UNITS];
        angle slot_facings[MAXIMUM_ORDERED_UNITS];
        for (i16 w = 0; w < waypoint_count; w++) {
            angle direction = layout_direction(waypoints, waypoint_count, w, field->flags, base);
            // The formation is laid out afresh around each waypoint, so a slot keeps its number
            // along the route while its place turns with the direction there.
            lay_out_formation(player, i16(field->formation), waypoints[w], slots, slot_facings, direction, unit_count);
            for (i16 s = 0; s < unit_count; s++) {
                // Slots that fall outside the map or into its edge band are moved one by one, so
                // the formation may be pressed together near the edge.
                points[s][w] = place_around(slots[s], waypoints[w]);
                facings[s][w] = slot_facings[s];
            }
        }
    } else {
        for (i16 s = 0; s < unit_count; s++) {
            world_point2d position = unit_position(units[s]);
            for (i16 w = 0; w < waypoint_count; w++) {
                // Each unit keeps its offset from the group's centre. With the centre at (1000,
                // 1000), a unit at (1200, 900) and a waypoint at (5000, 5000), the place is (5200,
                // 4900) before it is held on the map.
                points[s][w] = place_around({waypoints[w].x + (position.x - cx), waypoints[w].y + (position.y - cy)},
                    waypoints[w]);
                facings[s][w] = base;
            }
        }
    }
    return waypoint_count;
}

void execute_movement_command(void *command, i32 issuer)
{
    command_reader reader;
    begin_command_read(&reader, command);
    movement_order_data field;
    i16 count = 0;
    if (!read_field(&reader, &field, sizeof(field), movement_order_descriptor) || !read_units(&reader, unit_list, &count))
        return;
    u16 stored = 0;
    const void *array = read_command_array(&reader, &stored, sizeof(world_point2d), waypoint_descriptor);
    const u16 fewest = (field.flags & MOVEMENT_GIVEN_FACING) ? 0 : 1;
    // Must stand before the copy, since the stored count decides how many bytes go into the fixed
    // array.
    if (!array || stored < fewest || stored > u16(MAXIMUM_MONSTER_WAYPOINTS)) return;
    // Sized to the full limit and not to the stored count, because plan_group_movement may append
    // the group's centre to it.
    world_point2d waypoints[MAXIMUM_PLANNED_WAYPOINTS];
    std::memcpy(waypoints, array, sizeof(world_point2d) * stored);
    i16 waypoint_count = i16(stored);

    count = obeying_units(command, count, issuer);
    if (count == 0) return;
    // A map action has no player, so the formation functions receive -1 for it.
    const i16 player = issuer_is_player(issuer) ? i16(issuer) : i16(-1);
    world_point2d centre;
    waypoint_count = plan_group_movement(player, &field, count, unit_list, waypoint_count, waypoints, planned_points,
        planned_facings, &centre);
    const i32 success_action = success_action_of(issuer);
    if (waypoint_count == 0) {
        // No path: each unit keeps its place and its formation slot and turns to the given facing.
        for (i16 u = 0; u < count; u++) {
            set_monster_movement_order(unit_list[u], 0, nullptr, field.flags, angle(field.facing));
            // Set apart from the order itself, which does not touch this field. For a player's
            // order the value is -1, which wipes the action left by an earlier one.
            get_monster(unit_list[u])->success_action = success_action;
        }
        return;
    }
    const bool in_formation = (field.flags & MOVEMENT_IN_FORMATION) != 0;

    // 3. slot_of_unit[u] is the slot unit u walks.
    for (i16 u = 0; u < count; u++) slot_of_unit[u] = u;
    if (in_formation) {
        // Units keep their slots if they already form one group: the same formation identifier, a
        // slot that exists in the new plan, and a slot facing no more than 16384 from the planned
        // one. One unit that fails sends the whole group to a new assignment.
        bool keep = true;
        u16 formation = 0;
        for (i16 u = 0; u < count && keep; u++) {
            const monster_data *monster = get_monster(unit_list[u]);
            if (u == 0) formation = monster->formation_identifier;
            // The slot's range is tested before it is used as an index, so the order of these
            // conditions matters. Units on slots 0, 1 and 4 of an earlier group of five fail here:
            // with a count of 3, slot 4 has no planned row.
            keep = monster->formation_identifier == formation && monster->formation_slot >= 0
                && monster->formation_slot < count
                && absolute_angle_difference(monster->formation_slot_facing,
                       planned_facings[monster->formation_slot][waypoint_count - 1]) <= 16384;
        }
        // Two units on one slot cannot both keep it.
        for (i16 u = 0; u < count && keep; u++)
            for (i16 v = i16(u + 1); v < count && keep; v++)
                keep = get_monster(unit_list[u])->formation_slot != get_monster(unit_list[v])->formation_slot;
        if (keep) {
            for (i16 u = 0; u < count; u++) slot_of_unit[u] = get_monster(unit_list[u])->formation_slot;
        } else {
            // One new identifier for the whole group. The next movement order compares it to see
            // whether these units still belong together.
            formation = get_next_formation_identifier();
            // Decides which slots choose their unit first: those nearest to the group's centre, or
            // those farthest from it.
            bool nearest_first = formation_parameter_allowed(player, i16(field.formation), count);
            for (i16 s = 0; s < count; s++) {
                i64 distance = squared_distance(planned_points[s][0], centre);
                // Negating the distance reverses the order under the same ascending sort: 4 and 9
                // become -4 and -9, and the slot at 9 comes first.
                ranking[s] = {nearest_first ? distance : -distance, s, s};
            }
            heap_sort(ranking, count, sizeof(ranked), compare_ranked);
            bool taken[MAXIMUM_ORDERED_UNITS] = {};
            // The slots choose in ranked order, and each takes the closest unit still free,
            // measured to its place at the first waypoint. There are as many slots as units, so a
            // free one is left for each slot and best is valid below.
            for (i16 r = 0; r < count; r++) {
                i16 slot = ranking[r].index;
                i16 best = -1;
                i64 best_distance = 0;
                for (i16 u = 0; u < count; u++) {
                    if (taken[u]) continue;
                    i64 distance = squared_distance(planned_points[slot][0], unit_position(unit_list[u]));
                    // Strictly less, so of two equally distant units the one earlier in the list
                    // is taken.
                    if (best < 0 || distance < best_distance) {
                        best = u;
                        best_distance = distance;
                    }
                }
                taken[best] = true;
                slot_of_unit[best] = slot;
            }
            for (i16 u = 0; u < count; u++) {
                monster_data *monster = get_monster(unit_list[u]);
                monster->formation_identifier = formation;
                monster->formation_slot = slot_of_unit[u];
                // The facing at the last waypoint is stored, since that is what the test above
                // compares when the group is ordered again.
                monster->formation_slot_facing = planned_facings[slot_of_unit[u]][waypoint_count - 1];
            }
        }
    }

    // 4.
    for (i16 u = 0; u < count; u++) {
        i16 slot = slot_of_unit[u];
        // The points come from the unit's slot and not from its place in the list. Without a
        // formation the two are the same number.
        set_monster_movement_order(unit_list[u], waypoint_count, planned_points[slot], field.flags,
            planned_facings[slot][waypoint_count - 1]);
        get_monster(unit_list[u])->success_action = success_action;
    }
}

// ---- type 4: attack ----

u16 issue_attack_command(i32 issuer, u16 flags, i16 attacker_count, const i16 *attackers, i16 target_count,
    const i16 *targets)
{
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), attack_command);
    attack_order_data field = {flags};
    append_command_data(&writer, sizeof(field), &field, attack_order_descriptor);
    // Two unit lists follow each other with nothing to mark which is which, so attackers must go
    // in first, as they are read first.
    if (!append_units(&writer, attacker_count, attackers) || !append_units(&writer, target_count, targets)) return 0;
    return finish_order(&writer, buffer, issuer, execute_attack_command);
}

void execute_attack_command(void *command, i32 issuer)
{
    command_reader reader;
    begin_command_read(&reader, command);
    attack_order_data field;
    i16 count = 0, target_count = 0;
    if (!read_field(&reader, &field, sizeof(field), attack_order_descriptor) || !read_units(&reader, unit_list, &count)
        || !read_units(&reader, target_list, &target_count))
        return;
    // Only the attackers are filtered by issuer; the targets are enemies or other units the issuer
    // need not command.
    count = obeying_units(command, count, issuer);
    // The test for no targets is needed for the sharing-out loop below as well: without a target
    // no attacker would be assigned, and the loop would never end.
    if (count == 0 || target_count == 0) return;
    i32 cx, cy;
    get_monster_group_center(count, unit_list, &cx, &cy);
    const world_point2d centre = {cx, cy};

    // The whole group gets the one target nearest to its centre, and not a nearest one for each
    // unit.
    if (field.flags & ATTACK_ORDER_ONE_TARGET) {
        i16 best = -1;
        i64 best_distance = 0;
        for (i16 t = 0; t < target_count; t++) {
            world_point2d position = unit_position(target_list[t]);
            if (i64(position.x) - cx >= FAR_TARGET_LIMIT || i64(position.y) - cy >= FAR_TARGET_LIMIT) continue;
            i64 distance = squared_distance(position, centre);
            if (best < 0 || distance < best_distance) {
                best = target_list[t];
                best_distance = distance;
            }
        }
        // No target was left after the distance test, so the attackers keep what they were doing.
        if (best < 0) return;
        for (i16 a = 0; a < count; a++) set_monster_attack_order(unit_list[a], best, field.flags);
        return;
    }

    if (field.flags & ATTACK_ORDER_ONLY_IDLE) {
        // Squeezes the list in place. The write position never passes the read position, so no
        // entry is overwritten before it has been looked at.
        i16 kept = 0;
        for (i16 a = 0; a < count; a++)
            if (!(get_monster(unit_list[a])->flags & (MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_ATTACK_LOCATION)))
                unit_list[kept++] = unit_list[a];
        count = kept;
    }
    for (i16 t = 0; t < target_count; t++)
        ranking[t] = {squared_distance(unit_position(target_list[t]), centre), t, target_list[t]};
    // Targets nearest to the group's centre come first, and so get the extra attackers when the
    // numbers do not divide evenly.
    heap_sort(ranking, target_count, sizeof(ranked), compare_ranked);
    bool assigned[MAXIMUM_ORDERED_UNITS] = {};
    i16 left = count;
    // Each round gives every target one more attacker, the closest still free, until none is left.
    // Five attackers on two targets are shared out in three rounds: three on the nearer target,
    // two on the other.
    while (left > 0) {
        for (i16 r = 0; r < target_count && left > 0; r++) {
            world_point2d target_position = unit_position(ranking[r].index);
            i16 best = -1;
            i64 best_distance = 0;
            for (i16 a = 0; a < count; a++) {
                if (assigned[a]) continue;
                i64 distance = squared_distance(unit_position(unit_list[a]), target_position);
                if (best < 0 || distance < best_distance) {
                    best = a;
                    best_distance = distance;
                }
            }
            // Valid as an index because left is above 0 here, so at least one attacker is still
            // free.
            assigned[best] = true;
            left--;
            // The unit counts as assigned even when set_monster_attack_order turns the order down;
            // it is not offered another target.
            set_monster_attack_order(unit_list[best], ranking[r].index, field.flags);
        }
    }
}

// ---- type 5: attack location ----

u16 issue_attack_location_command(i32 issuer, const attack_location_order_data *field, i16 unit_count,
    const i16 *units)
{
    if (!field) return 0;
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), attack_location_command);
    attack_location_order_data copy = *field;
    std::memset(copy.raw, 0, sizeof(copy.raw));
    append_command_data(&writer, sizeof(copy), &copy, attack_location_order_descriptor);
    if (!append_units(&writer, unit_count, units)) return 0;
    return finish_order(&writer, buffer, issuer, execute_attack_location_command);
}

void execute_attack_location_command(void *command, i32 issuer)
{
    command_reader reader;
    begin_command_read(&reader, command);
    attack_location_order_data field;
    i16 count = 0;
    if (!read_field(&reader, &field, sizeof(field), attack_location_order_descriptor)
        || !read_units(&reader, unit_list, &count))
        return;
    count = obeying_units(command, count, issuer);
    for (i16 i = 0; i < count; i++)
        set_monster_attack_location_order(unit_list[i], {field.x, field.y}, field.z, field.flags);
}

// ---- types 6 and 7: pick-up and activation ----

static u16 issue_object_order(i32 issuer, u8 type, const object_order_data *field, i16 unit_count, const i16 *units,
    order_executor executor)
{
    if (!field) return 0;
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    // The type and the executor must belong together: a queued command is recognised by its type,
    // while one run at once goes straight to the executor.
    begin_command(&writer, buffer, sizeof(buffer), type);
    object_order_data copy = *field;
    std::memset(copy.raw, 0, sizeof(copy.raw));
    append_command_data(&writer, sizeof(copy), &copy, object_order_descriptor);
    if (!append_units(&writer, unit_count, units)) return 0;
    return finish_order(&writer, buffer, issuer, executor);
}

u16 issue_pick_up_command(i32 issuer, const object_order_data *field, i16 unit_count, const i16 *units)
{
    return issue_object_order(issuer, pick_up_command, field, unit_count, units, execute_pick_up_command);
}

u16 issue_object_activation_command(i32 issuer, const object_order_data *field, i16 unit_count, const i16 *units)
{
    return issue_object_order(issuer, object_activation_command, field, unit_count, units,
        execute_object_activation_command);
}

// The field and units of an object order, the object checked; false drops the command.
static bool read_object_order(void *command, object_order_data *field, i16 *count)
{
    command_reader reader;
    begin_command_read(&reader, command);
    if (!read_field(&reader, field, sizeof(*field), object_order_descriptor) || !read_units(&reader, unit_list, count))
        return false;
    // Tested while the index is still unsigned, before the callers narrow it to i16, where a large
    // value would turn negative.
    return field->object_index < u16(MAXIMUM_OBJECTS);
}

static void start_object_order(monster_data *monster, u32 keep, u32 set, i16 object, u16 identifier, i32 issuer)
{
    if (object_data *body = unit_object(monster)) body->flags &= ~0x800000u;
    monster->flags2 &= ~0x30600u;
    // keep names the bits that survive the new order and set those it adds, so a bit missing from
    // both is cleared.
    monster->flags = (monster->flags & keep) | set;
    monster->order_object = object;
    // Kept beside the index because get_object_checked needs both: the index alone does not tell
    // whether it still means the same object.
    monster->order_object_identifier = i16(identifier);
    monster->success_action = success_action_of(issuer);
    if (monster->path != NONE) delete_path(&monster->path);
    monster->path = NONE;
}

void execute_pick_up_command(void *command, i32 issuer)
{
    object_order_data field;
    i16 count = 0;
    if (!read_object_order(command, &field, &count)) return;
    count = obeying_units(command, count, issuer);
    const object_data *object = get_object_checked(i16(field.object_index), field.object_identifier);
    if (!object) return;
    for (i16 i = 0; i < count; i++) {
        i16 index = unit_list[i];
        // Asked for each unit in turn. One that cannot take the object keeps its earlier order,
        // while the others go on.
        if (!monster_can_pick_up_object(index, i16(field.object_index), field.object_identifier)) continue;
        monster_data *monster = get_monster(index);
        start_object_order(monster, 0x7F07FF62u, 0x4022u, i16(field.object_index), field.object_identifier, issuer);
        // The object's place at the time of the order is copied; the goal does not follow the
        // object by itself.
        monster->goal = {object->position.x, object->position.y};
    }
}

void execute_object_activation_command(void *command, i32 issuer)
{
    object_order_data field;
    i16 count = 0;
    if (!read_object_order(command, &field, &count)) return;
    count = obeying_units(command, count, issuer);
    if (!get_object_checked(i16(field.object_index), field.object_identifier)) return;
    if (!object_can_be_activated(i16(field.object_index), i16(field.flags & 0x1))) return;
    for (i16 i = 0; i < count; i++) {
        i16 index = unit_list[i];
        monster_data *monster = get_monster(index);
        // The mask leaves out 0x4000, which the pick-up order keeps and sets, so an activation
        // order ends a pick-up that was under way.
        start_object_order(monster, 0x7F07BF62u, 0x22u, i16(field.object_index), field.object_identifier, issuer);
        // Has to follow start_object_order, which clears both bits; that way just one of them is
        // set, chosen by the order's flag.
        monster->flags2 |= (field.flags & 0x1) ? 0x10000u : 0x20000u;
        // The goal starts as the unit's own place, unlike a pick-up, where it is the object's.
        monster->goal = unit_position(index);
    }
}

// ---- type 8: rename ----

u16 issue_rename_command(i32 issuer, u16 flags, i16 unit_count, const i16 *units, const char *name)
{
    if (!name) return 0;
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), rename_command);
    word_order_data field = {flags};
    append_command_data(&writer, sizeof(field), &field, word_order_descriptor);
    if (!append_units(&writer, unit_count, units)) return 0;
    append_command_string(&writer, name, MAXIMUM_RENAME_LENGTH);
    return finish_order(&writer, buffer, issuer, execute_rename_command);
}

void execute_rename_command(void *command, i32 issuer)
{
    command_reader reader;
    begin_command_read(&reader, command);
    word_order_data field;
    i16 count = 0;
    if (!read_field(&reader, &field, sizeof(field), word_order_descriptor) || !read_units(&reader, unit_list, &count))
        return;
    const char *name = read_command_string(&reader, MAXIMUM_RENAME_LENGTH);
    if (!name) return;
    count = obeying_units(command, count, issuer);
    for (i16 i = 0; i < count; i++) {
        monster_data *monster = get_monster(unit_list[i]);
        // strncpy writes no terminator when the name fills the limit, so the terminator must come
        // from these zeros. The array therefore has to be longer than MAXIMUM_RENAME_LENGTH.
        std::memset(monster->name, 0, sizeof(monster->name));
        std::strncpy(monster->name, name, MAXIMUM_RENAME_LENGTH);
    }
}

// ---- type 9: rotation ----

u16 issue_rotation_command(i32 issuer, const rotation_order_data *field, i16 unit_count, const i16 *units)
{
    if (!field) return 0;
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), rotation_command);
    append_command_data(&writer, sizeof(*field), field, rotation_order_descriptor);
    if (!append_units(&writer, unit_count, units)) return 0;
    return finish_order(&writer, buffer, issuer, execute_rotation_command);
}

void execute_rotation_command(void *command, i32 issuer)
{
    command_reader reader;
    begin_command_read(&reader, command);
    rotation_order_data field;
    i16 count = 0;
    if (!read_field(&reader, &field, sizeof(field), rotation_order_descriptor) || !read_units(&reader, unit_list, &count))
        return;
    count = obeying_units(command, count, issuer);
    const world_point2d centre = {field.x, field.y};
    for (i16 i = 0; i < count; i++) {
        i16 index = unit_list[i];
        const object_data *body = unit_object(get_monster(index));
        // Without a body there is no position to turn about the centre, so the unit is passed
        // over.
        if (!body) continue;
        world_point2d position = {body->position.x, body->position.y};
        i64 distance = distance2d(position, centre);
        // The unit moves on a circle about the ordered centre: its distance is kept and its
        // direction is advanced by the turn. A unit 1000 units out along x, turned until the
        // cosine is 0 and the sine is at its full value, ends 1000 units out along y.
        angle direction = angle(arctangent(position.x - centre.x, position.y - centre.y) + field.turn);
        // The distance is 64 bits wide, so its product with the scaled cosine has room before the
        // shift takes the scale out again.
        world_point2d destination = {i32(centre.x + ((distance * cosine(direction)) >> TRIG_SHIFT)),
            i32(centre.y + ((distance * sine(direction)) >> TRIG_SHIFT))};
        destination = clamp_to_map(destination);
        // The unit's own facing turns by the same amount, so the group keeps its shape as seen
        // from the centre.
        set_monster_movement_order(index, 1, &destination, 0, angle(body->facing + field.turn));
    }
}

// ---- type 10: a player left ----

void execute_player_left_command(void *command)
{
    i16 leaver = get_command_player(command);
    player_data *record = get_player_data(leaver);
    // A second command for the same player stops here, so the team's player count is not lowered
    // twice.
    if (!record || (record->flags & PLAYER_NOT_PLAYING)) return;
    i16 team = record->team;
    team_data *team_record = get_team_data(team);
    i16 heir = -1;
    if (team_record) {
        // The units go to the captain. If the captain is the one leaving, or there is none, they
        // go to the first teammate by index who is still playing.
        heir = team_record->captain != leaver ? team_record->captain : i16(-1);
        if (heir == -1) {
            for (i16 p = 0; p < get_player_count(); p++) {
                const player_data *other = get_player_data(p);
                if (p != leaver && other && other->team == team && !(other->flags & PLAYER_NOT_PLAYING)) {
                    heir = p;
                    break;
                }
            }
        }
    }
    // With nobody left to take over, the team is eliminated and the units keep their owner.
    if (heir == -1) {
        if (team_record) eliminate_team(team);
    } else {
        // Runs up to the array's high index, where unused entries can lie between live ones, hence
        // the null test.
        for (i16 i = 0; i < monster_data_array.high_index; i++) {
            const monster_data *monster = get_monster(i);
            if (monster && monster->owner == leaver) change_monster_owner(i, heir, 0);
        }
        if (team_record->captain == leaver) {
            team_record->captain = heir;
            if (heir == local_player_index) local_player_is_captain = 1;
        }
        if (team_record->player_count > 0) team_record->player_count--;
    }
    record->flags |= PLAYER_NOT_PLAYING;
}

// ---- type 11: text message ----

u16 issue_text_message_command(u16 flags, const char *text)
{
    if (!text) return 0;
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), text_message_command);
    word_order_data field = {flags};
    append_command_data(&writer, sizeof(field), &field, word_order_descriptor);
    append_command_string(&writer, text, MAXIMUM_TEXT_MESSAGE_LENGTH);
    if (writer.failed) return 0;
    // Goes through the queue in each case; there is no issuer to run it for at once.
    return send_command(buffer) ? u16(writer.size) : u16(0);
}

void execute_text_message_command(void *command)
{
    command_reader reader;
    begin_command_read(&reader, command);
    word_order_data field;
    if (!read_field(&reader, &field, sizeof(field), word_order_descriptor)) return;
    const char *text = read_command_string(&reader, MAXIMUM_TEXT_MESSAGE_LENGTH);
    if (!text) return;
    i16 sender = get_command_player(command);
    bool team_message = field.flags & 0x1;
    // A team message is shown to its own team only. With local_team_index at -1 there is no team
    // to compare, and the message is let through.
    if (team_message && local_team_index != -1 && get_player_team(sender) != local_team_index) return;
    run_hook(&simulation_hooks::console_add_message, 0, sender, text);
    // In a film the message itself is still shown; only the announcement is left out.
    if (!(game_globals && game_globals->game_kind == game_kind_film))
        run_hook(&simulation_hooks::announce_game_event, i16(team_message ? 22 : 21));
}

// ---- type 12: detach ----

u16 issue_detach_command(i32 issuer, u16 flags, i16 new_player, i16 unit_count, const i16 *units)
{
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), detach_command);
    detach_order_data field = {flags, u16(new_player)};
    append_command_data(&writer, sizeof(field), &field, detach_order_descriptor);
    if (!append_units(&writer, unit_count, units)) return 0;
    return finish_order(&writer, buffer, issuer, execute_detach_command);
}

void execute_detach_command(void *command, i32 issuer)
{
    command_reader reader;
    begin_command_read(&reader, command);
    detach_order_data field;
    i16 count = 0;
    if (!read_field(&reader, &field, sizeof(field), detach_order_descriptor) || !read_units(&reader, unit_list, &count))
        return;
    // A new player of -1 was stored as 65535, so this single unsigned comparison refuses negative
    // numbers as well as those too high.
    if (field.new_player >= u16(get_player_count())) return;
    count = obeying_units(command, count, issuer);
    for (i16 i = 0; i < count; i++) change_monster_owner(unit_list[i], i16(field.new_player), 0);
}

// ---- type 13: unit placement ----

u16 issue_unit_placement_command(u16 flags, i16 entry_count, const u16 *entries)
{
    if (entry_count < 0 || (entry_count > 0 && !entries)) return 0;
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), unit_placement_command);
    word_order_data field = {flags};
    append_command_data(&writer, sizeof(field), &field, word_order_descriptor);
    append_command_array(&writer, u16(entry_count), sizeof(u16), entries, identifier_descriptor);
    if (writer.failed) return 0;
    return send_command(buffer) ? u16(writer.size) : u16(0);
}

void execute_unit_placement_command(void *command)
{
    command_reader reader;
    begin_command_read(&reader, command);
    word_order_data field;
    if (!read_field(&reader, &field, sizeof(field), word_order_descriptor)) return;
    u16 count = 0;
    const void *array = read_command_array(&reader, &count, sizeof(u16), identifier_descriptor);
    // At most 15 entries are accepted, which the array of 16 below can hold. A longer list drops
    // the command and is not cut short.
    if (!array || count >= 16) return;
    u16 entries[16];
    std::memcpy(entries, array, sizeof(u16) * count);
    // The team is worked out from the sender and is not part of the command, so a player can place
    // units only for a team he captains.
    i16 team = get_team_captained_by(get_command_player(command));
    if (team == -1) return;
    place_team_units(team, i16(count), entries, field.flags & 0x1);
}

// ---- type 14: overhead-map marks ----

u16 issue_overhead_map_mark_command(u16 flags, i16 point_count, const u8 *points)
{
    if (point_count < 0 || (point_count > 0 && !points)) return 0;
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), overhead_map_mark_command);
    word_order_data field = {flags};
    append_command_data(&writer, sizeof(field), &field, word_order_descriptor);
    // A point is two single bytes, which have no byte order, so no descriptor is given here or on
    // reading.
    append_command_array(&writer, u16(point_count), 2, points, nullptr);
    if (writer.failed) return 0;
    return send_command(buffer) ? u16(writer.size) : u16(0);
}

void execute_overhead_map_mark_command(void *command)
{
    command_reader reader;
    begin_command_read(&reader, command);
    word_order_data field;
    if (!read_field(&reader, &field, sizeof(field), word_order_descriptor)) return;
    u16 count = 0;
    const void *points = read_command_array(&reader, &count, 2, nullptr);
    if (!points) return;
    i16 sender = get_command_player(command);
    // The sender's own command comes to nothing on his machine; it is meant for the others of his
    // team.
    if (sender == local_player_index) return;
    if (local_team_index != -1 && get_player_team(sender) != local_team_index) return;
    run_hook(&simulation_hooks::add_overhead_map_marks, sender, i16(count), static_cast<const u8 *>(points));
    if (field.flags & 0x1) run_hook(&simulation_hooks::toggle_overhead_map, i16(1));
    // Erased here only: sending the clear on would echo it between the peers for ever.
    if (field.flags & 0x2) run_hook(&simulation_hooks::clear_overhead_map_marks, i16(0));
}

// ---- type 16: selection groups of a film ----

u16 issue_store_group_command(u16 flags, u16 group, i16 unit_count, const u16 *identifiers)
{
    if (unit_count < 0 || unit_count > MAXIMUM_ORDERED_UNITS || (unit_count > 0 && !identifiers)) return 0;
    u8 buffer[COMMAND_BUFFER_SIZE];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), store_group_command);
    store_group_data field = {flags, group};
    append_command_data(&writer, sizeof(field), &field, store_group_descriptor);
    // The caller already has identifiers here, so they are written directly and not converted as
    // append_units would do.
    append_command_array(&writer, u16(unit_count), sizeof(u16), identifiers, identifier_descriptor);
    if (writer.failed) return 0;
    return send_command(buffer) ? u16(writer.size) : u16(0);
}

void execute_store_group_command(void *command)
{
    command_reader reader;
    begin_command_read(&reader, command);
    store_group_data field;
    if (!read_field(&reader, &field, sizeof(field), store_group_descriptor)) return;
    u16 count = 0;
    const void *array = read_command_array(&reader, &count, sizeof(u16), identifier_descriptor);
    if (!array || count > u16(MAXIMUM_ORDERED_UNITS) || field.group >= u16(MAXIMUM_SELECTION_GROUPS)) return;
    // The command takes effect only while a film is played back; in a live game it is read and
    // dropped.
    if (!(game_globals && game_globals->game_kind == game_kind_film)) return;
    // Of the groups in a film, only those of the player whose seat is the local one are restored.
    if (get_command_player(command) != local_player_index) return;
    u16 identifiers[MAXIMUM_ORDERED_UNITS];
    std::memcpy(identifiers, array, sizeof(u16) * count);
    run_hook(&simulation_hooks::store_selection_group, i16(field.group), i16(count), identifiers);
}

// ---- type 17: formation settings ----

u16 issue_formation_settings_command(i32 issuer, const formation_record *record)
{
    if (!record) return 0;
    // Holds just the header and one record, as this order has no unit list. A longer record grows
    // the buffer with it.
    u8 buffer[COMMAND_HEADER_SIZE + sizeof(formation_record)];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), formation_settings_command);
    formation_record copy = *record;
    // The last word is cleared in the copy, so its value on the caller's side is never sent.
    copy.words[FORMATION_RECORD_WORDS - 1] = 0;
    append_command_data(&writer, sizeof(copy), &copy, formation_record_descriptor);
    return finish_order(&writer, buffer, issuer, execute_formation_settings_command);
}

void execute_formation_settings_command(void *command, i32 issuer)
{
    command_reader reader;
    begin_command_read(&reader, command);
    formation_record record;
    if (!read_field(&reader, &record, sizeof(record), formation_record_descriptor)) return;
    // A queued command names its player in the header. For a map action the narrowing gives a
    // negative number (0x8005 becomes -32763), which the next test refuses.
    i16 player = issuer == ORDER_ISSUER_QUEUE ? i16(get_command_player(command)) : i16(issuer);
    if (player < 0 || player >= get_player_count()) return;
    set_player_formation(player, &record);
}

// ---- type 15: alliances ----

u16 issue_alliance_command(i16 player, const alliance_command_data *field)
{
    if (!field) return 0;
    u8 buffer[COMMAND_HEADER_SIZE + sizeof(alliance_command_data)];
    command_writer writer;
    begin_command(&writer, buffer, sizeof(buffer), alliance_command);
    if (!append_command_data(&writer, sizeof(*field), field, alliance_command_descriptor)) return 0;
    // Here -1 means the queue; with a player given, the command is stamped with him and executed
    // at once.
    if (player == -1) return send_command(buffer) ? u16(writer.size) : u16(0);
    set_command_player(buffer, i8(player));
    execute_alliance_command(buffer, player);
    return u16(writer.size);
}

// Toggles; set_alliance checks both team indices before it touches the matrix.
void execute_alliance_command(void *command, i16)
{
    command_reader reader;
    begin_command_read(&reader, command);
    const void *read = read_command_data(&reader, sizeof(alliance_command_data), alliance_command_descriptor);
    if (!read) return;
    alliance_command_data field;
    std::memcpy(&field, read, sizeof(field));
    // The state is flipped and not set, so executing the same command twice puts the alliance back
    // as it was.
    set_alliance(field.team_a, field.team_b, !teams_allied(field.team_a, field.team_b));
}
