/*
 * Clusters units into groups by a fill over the mesh cells, then joins groups into supergroups by
 * the gaps between them. build_spatial_groups empties the lists, seeds a group from an unvisited
 * unit, lets gather_neighbours append to the shared member list, which doubles as the fill's work
 * queue, and summarises the result. build_supergroups must run after that, because it reads the
 * finished centres, radii and saved member points. All state lives in one allocated block; until
 * initialize_spatial_groups has obtained it, a build does nothing and the getters return NONE or
 * null.
 */
#include "units/spatial_groups.h"

#include <array>
#include <cstring>

#include "core/alliances.h"
#include "core/simulation_hooks.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

constexpr u32 MONSTER_FLAG2_NOT_SUMMARIZED = 0x10;
constexpr i16 NEVER_GROUPED_CLASS = 5;
// Covers the 56 bytes of a group and 2 bytes each for 400 members (56 + 800 = 856). The check
// comes before the fill because the member count is not known until it ends.
constexpr i32 GROUP_RESERVE = 856;  // a group's room checked before each fill
// Two groups join only if they pass both tests: the gap between their circles is below this reach,
// and some pair of members is closer than the member reach below.
constexpr i32 SUPERGROUP_REACH = 2048;
constexpr i32 SUPERGROUP_MEMBER_REACH = 768;
// Allowed on either side of the direction, so the search covers a quarter turn in all; a
// difference of exactly 8192 still passes.
constexpr i32 SEARCH_ANGLE = 8192;

// The groups not yet taken into a supergroup, a list for each team in the
// groups' order: a group is only ever joined by groups of its own team, and
// asking every group again for each group in hand grows with their square.
struct untaken_lists {
    // Indexed by group. The links run both ways so that take_group can unlink a group without
    // walking its list; list_of stays readable after the group has been taken.
    std::array<i16, MAXIMUM_SPATIAL_GROUPS> next, previous, list_of;
    // Indexed by list number, in the order in which the teams first appear among the groups.
    std::array<i16, MAXIMUM_SPATIAL_GROUPS> heads, teams;
    i16 list_count = 0;
};

// Each group owns one contiguous run of members, from its first_member for count entries, and
// member_points uses the same indices. The counts decide which records are valid: emptying the
// lists leaves the old records in place, out of reach of the getters.
struct spatial_group_globals {
    i16 first_group, first_supergroup;
    i16 group_count, supergroup_count, member_count;
    i32 used;  // bytes of the budget taken
    std::array<spatial_group, MAXIMUM_SPATIAL_GROUPS> groups;
    std::array<spatial_supergroup, MAXIMUM_SPATIAL_GROUPS> supergroups;
    std::array<i16, MAXIMUM_MONSTERS + 16> members;
    // Where each member stood when grouped; nothing moves while the groups
    // are made, and the supergroups compare every member of one group with
    // every member of another.
    std::array<world_point2d, MAXIMUM_MONSTERS + 16> member_points;
    // One bit for each monster index, cleared at the start of a build and set when a unit enters a
    // group, so that no unit is counted in two groups.
    std::array<u8, MAXIMUM_MONSTERS / 8> visited;
    untaken_lists untaken;
    // The group being filled stamps each cell it has searched whole: a
    // second search of the cell could only meet units already taken or of
    // no use to the group, and members of one group mostly share cells.
    u16 fill_stamp;
    std::array<u16, MAXIMUM_MESH_CELLS * MAXIMUM_MESH_CELLS> searched;
};

spatial_group_globals *globals = nullptr;

// Limits the value while it is still 64 bits wide and narrows it afterwards, so a sum of 70000
// becomes 65535 in a u16 instead of wrapping to 4464.
template <typename integer> integer clamp_wide(i64 value, i64 low, i64 high)
{
    return integer(value < low ? low : value > high ? high : value);
}

// The index must lie in 0 to MAXIMUM_MONSTERS - 1, as nothing is checked here. Unit 19, for
// example, is bit 3 of byte 2.
bool visited(i16 unit) { return globals->visited[unit >> 3] & (1 << (unit & 7)); }
void visit(i16 unit) { globals->visited[unit >> 3] |= u8(1 << (unit & 7)); }

const object_data *unit_object(const monster_data *monster)
{
    if (!monster || monster->object < 0 || monster->object >= MAXIMUM_OBJECTS) return nullptr;
    return get_object(monster->object);
}

// A missing definition counts as the class that is never grouped, so its units cannot seed a
// group. summarise_group relies on this when it uses the definition without a null check.
i16 definition_class(i16 definition_index)
{
    const monster_definition *definition = get_monster_definition(definition_index);
    return definition ? definition->class_ : NEVER_GROUPED_CLASS;
}

// The coordinates are widened before the subtraction, so points far apart cannot overflow 32 bits.
i64 exact_distance(const world_point2d &a, const world_point2d &b)
{
    i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    return i64(isqrt64(u64(dx * dx + dy * dy)));
}

// Appends to the fill every ungrouped visible unit of the team and kind that
// stands in the 3 x 3 cells around the member's cell.
void gather_neighbours(i16 member, i16 team, i16 definition, i16 *count)
{
    const object_data *body = unit_object(get_monster(member));
    if (!body) return;
    i32 width = get_mesh_width(), height = get_mesh_height();
    i32 left = (body->position.x >> MESH_CELL_SHIFT) - 1, top = (body->position.y >> MESH_CELL_SHIFT) - 1;
    // At an edge the window is shifted inward, not cut: in a mesh 64 cells wide, a unit in column
    // 63 searches columns 61 to 63. The clamp to zero must come last, since a mesh narrower than
    // three cells makes width - 3 negative; the loops then stop at the real width.
    if (left > width - 3) left = width - 3;
    if (top > height - 3) top = height - 3;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    // A mesh larger than the stamp table is searched without stamps. The result is the same,
    // because the visited bits still keep units from being added twice; only cells are walked
    // again.
    const bool stamped = width <= MAXIMUM_MESH_CELLS && height <= MAXIMUM_MESH_CELLS;
    for (i32 y = top; y < top + 3 && y < height; y++) {
        for (i32 x = left; x < left + 3 && x < width; x++) {
            u16 *searched = stamped ? &globals->searched[std::size_t(y) * MAXIMUM_MESH_CELLS + std::size_t(x)] : nullptr;
            if (searched && *searched == globals->fill_stamp) continue;
            // As every walk of a cell list: bounded, and it ends at a slot not in use.
            i16 next = get_first_object_in_cell(x, y);
            for (i32 guard = 0; next >= 0 && next < object_data_array.high_index && guard < MAXIMUM_OBJECTS; guard++) {
                const i16 o = next;
                const object_data *object = get_object(o);
                if (!object) break;
                // The link is read before any of the tests below, so that each continue moves on
                // to the next object in the cell.
                next = object->next_in_cell;
                if (object->kind != object_kind_unit || (object->flags & OBJECT_HIDDEN)) continue;
                i16 unit = object->owner_index;
                // Most units met here are grouped already: the bit is asked before the record is read.
                if (unit >= 0 && unit < MAXIMUM_MONSTERS && visited(unit)) continue;
                const monster_data *monster = get_monster(unit);
                // Accepts the unit only through the object that it names as its own body, so
                // another object carrying the same owner index is not taken for the unit.
                if (!monster || monster->object != o) continue;
                if ((monster->flags2 & MONSTER_FLAG2_NOT_SUMMARIZED) || monster->team != team ||
                    monster->definition_index != definition)
                    continue;
                // Leaves before the unit is marked, so one that finds no room in the member list
                // is not recorded as grouped.
                if (globals->member_count + *count >= i32(globals->members.size())) return;
                visit(unit);
                globals->member_points[globals->member_count + *count] = {object->position.x, object->position.y};
                globals->members[globals->member_count + (*count)++] = unit;
            }
            // Set only after the cell has been walked. The stamp holds for this group alone, as
            // units of another team or kind in the same cell are still to be found by later fills.
            if (searched) *searched = globals->fill_stamp;
        }
    }
}

// A stamp no cell holds yet, for the next group's fill.
void next_fill_stamp()
{
    // When the 16-bit counter wraps to 0, old stamps could match new ones, so the whole table is
    // cleared and counting restarts at 1. Zero thus remains the mark of a cell not searched.
    if (++globals->fill_stamp == 0) {
        globals->searched.fill(0);
        globals->fill_stamp = 1;
    }
}

// Needs first_member, count and definition already set and a count of at least one, since it
// divides by the count. Members were taken with a live body and nothing moves during the build, so
// the bodies are used unchecked.
void summarise_group(spatial_group *group)
{
    const i16 *members = &globals->members[group->first_member];
    i64 sum_x = 0, sum_y = 0, velocity_x = 0, velocity_y = 0, cos_sum = 0, sin_sum = 0;
    i32 min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (i16 i = 0; i < group->count; i++) {
        const object_data *body = unit_object(get_monster(members[i]));
        sum_x += body->position.x;
        sum_y += body->position.y;
        velocity_x += body->velocity.i;
        velocity_y += body->velocity.j;
        // Facings are averaged as directions because plain numbers fail across the wrap: 100 and
        // 65436 should give about 0, while their arithmetic mean is 32768, the opposite way.
        cos_sum += cosine(body->facing);
        sin_sum += sine(body->facing);
        if (i == 0 || body->position.x < min_x) min_x = body->position.x;
        if (i == 0 || body->position.x > max_x) max_x = body->position.x;
        if (i == 0 || body->position.y < min_y) min_y = body->position.y;
        if (i == 0 || body->position.y > max_y) max_y = body->position.y;
    }
    group->centre = {i32(sum_x / group->count), i32(sum_y / group->count)};
    group->velocity_x = clamp_wide<i16>(velocity_x / group->count, -32768, 32767);
    group->velocity_y = clamp_wide<i16>(velocity_y / group->count, -32768, 32767);
    group->facing = arctangent(i32(cos_sum / group->count), i32(sin_sum / group->count));
    i64 radius = 0;
    // The centre is the mean position, not the middle of the bounds, so all four sides are
    // compared. Members at x 0, 0 and 300 on one row have their centre at 100 and extents of 100
    // and 200, giving a radius of 200.
    for (i64 extent : {i64(group->centre.x) - min_x, i64(max_x) - group->centre.x, i64(group->centre.y) - min_y,
             i64(max_y) - group->centre.y})
        if (extent > radius) radius = extent;
    group->radius = clamp_wide<u16>(radius, 0, 65535);
    const monster_definition *definition = get_monster_definition(group->definition);
    group->strength = clamp_wide<u16>(i64(definition->power) * group->count, 0, 65535);
    group->reach = clamp_wide<u16>(definition->back_off_distance, 0, 65535);
}

// Whether some member of one group stands within 768 of a member of the other.
bool groups_touch(const spatial_group &a, const spatial_group &b)
{
    for (i16 i = 0; i < a.count; i++) {
        const world_point2d &p = globals->member_points[a.first_member + i];
        for (i16 j = 0; j < b.count; j++) {
            const world_point2d &q = globals->member_points[b.first_member + j];
            i64 dx = i64(p.x) - q.x, dy = i64(p.y) - q.y;
            if (dx < 0) dx = -dx;
            if (dy < 0) dy = -dy;
            // Estimates the distance without a root as the longer side plus half the shorter.
            // Offsets of 600 and 300 give 750 and touch; 600 and 400 give 800 and do not, though
            // the true distance is about 721.
            i64 distance = dx > dy ? dx + dy / 2 : dy + dx / 2;
            if (distance < SUPERGROUP_MEMBER_REACH) return true;
        }
    }
    return false;
}

// Combines the groups in three passes: the first finds the total strength, which settles the
// weights; the second forms the weighted means; the third measures radius and reach from the
// finished centre. Groups of strength 30 and 10 at x 0 and 400 put the centre at 100.
void summarise_supergroup(spatial_supergroup *super)
{
    i64 strength = 0, count = 0;
    for (i16 k = 0; k < super->group_count; k++) {
        const spatial_group &group = globals->groups[super->groups[k]];
        strength += group.strength;
        count += group.count;
    }
    // Groups of no strength weigh one each, so the means stay defined.
    auto weight = [strength](const spatial_group &group) -> i64 { return strength > 0 ? group.strength : 1; };
    i64 total = 0, x = 0, y = 0, velocity_x = 0, velocity_y = 0, cos_sum = 0, sin_sum = 0;
    for (i16 k = 0; k < super->group_count; k++) {
        const spatial_group &group = globals->groups[super->groups[k]];
        i64 w = weight(group);
        total += w;
        x += w * group.centre.x;
        y += w * group.centre.y;
        velocity_x += w * group.velocity_x;
        velocity_y += w * group.velocity_y;
        cos_sum += w * cosine(group.facing);
        sin_sum += w * sine(group.facing);
    }
    super->strength = clamp_wide<u16>(strength, 0, 65535);
    super->count = clamp_wide<u16>(count, 0, 65535);
    super->centre = {i32(x / total), i32(y / total)};
    super->velocity_x = clamp_wide<i16>(velocity_x / total, -32768, 32767);
    super->velocity_y = clamp_wide<i16>(velocity_y / total, -32768, 32767);
    super->facing = arctangent(i32(cos_sum / total), i32(sin_sum / total));
    i64 radius = 0, reach = 0;
    for (i16 k = 0; k < super->group_count; k++) {
        const spatial_group &group = globals->groups[super->groups[k]];
        i64 distance = exact_distance(super->centre, group.centre);
        // A group without strength among stronger ones has no pull on the centre, yet it still
        // widens the radius and the reach here.
        if (distance + group.radius > radius) radius = distance + group.radius;
        if (distance + group.reach > reach) reach = distance + group.reach;
    }
    super->radius = clamp_wide<i16>(radius, 0, 32767);
    super->reach = clamp_wide<i16>(reach, 0, 32767);
}


// Appends at the tail, so each team's list keeps the order of the main list and supergroups
// collect their groups in that order. The tails are needed only here, as nothing is added later.
void list_untaken_groups()
{
    untaken_lists &lists = globals->untaken;
    lists.list_count = 0;
    std::array<i16, MAXIMUM_SPATIAL_GROUPS> tails;
    for (i16 g = globals->first_group; g != NONE; g = globals->groups[g].next) {
        const i16 team = globals->groups[g].team;
        i16 list = 0;
        while (list < lists.list_count && lists.teams[list] != team) list++;
        if (list == lists.list_count) {
            lists.teams[list] = team;
            lists.heads[list] = NONE;
            tails[list] = NONE;
            lists.list_count++;
        }
        lists.list_of[g] = list;
        lists.next[g] = NONE;
        lists.previous[g] = tails[list];
        if (tails[list] == NONE) lists.heads[list] = g;
        else lists.next[tails[list]] = g;
        tails[list] = g;
    }
}

// The group must still be in its list: its own links are left as they were, and unlinking it a
// second time would write stale neighbours back.
void take_group(spatial_group &group, i16 g)
{
    untaken_lists &lists = globals->untaken;
    group.flags |= SPATIAL_GROUP_TAKEN;
    const i16 before = lists.previous[g], after = lists.next[g];
    if (before == NONE) lists.heads[lists.list_of[g]] = after;
    else lists.next[before] = after;
    if (after != NONE) lists.previous[after] = before;
}

// Whether the gap between the two groups' circles is below the supergroup
// reach, without a square root where the squares already tell.
bool groups_within_reach(const spatial_group &a, const spatial_group &b)
{
    // With radii of 100 and 52 the limit is 2200, and squared distances from 4837801 on are
    // refused without taking a root.
    const i64 limit = i64(SUPERGROUP_REACH) + a.radius + b.radius;
    const i64 dx = i64(a.centre.x) - b.centre.x, dy = i64(a.centre.y) - b.centre.y;
    // The rounded root reaches the limit from limit^2 - limit + 1 on.
    if (dx * dx + dy * dy >= limit * limit - limit + 1) return false;
    return exact_distance(a.centre, b.centre) - a.radius - b.radius < SUPERGROUP_REACH;
}

void build_supergroups()
{
    list_untaken_groups();
    const untaken_lists &lists = globals->untaken;
    i16 last = NONE;
    for (i16 seed = globals->first_group; seed != NONE; seed = globals->groups[seed].next) {
        spatial_group &first = globals->groups[seed];
        if (first.flags & SPATIAL_GROUP_TAKEN) continue;
        // Supergroups draw on what the groups left of the same budget. When it runs out, those
        // already linked stay valid and the remaining groups keep supergroup NONE.
        if (globals->used + SPATIAL_SUPERGROUP_SIZE > SPATIAL_GROUP_BUFFER_SIZE) {
            console_print("### spatial supergroups overflowed internal buffer");
            return;
        }
        i16 index = globals->supergroup_count++;
        spatial_supergroup *super = &globals->supergroups[index];
        std::memset(super, 0, sizeof(*super));
        super->team = u16(first.team);
        super->first_group = u16(seed);
        super->next = NONE;
        take_group(first, seed);
        super->groups[super->group_count++] = seed;
        const i16 list = lists.list_of[seed];
        // The list of groups is also the work queue: each group that joins is later in hand
        // itself, so a supergroup can grow along a chain whose ends are far apart. A seed that
        // attracts no other group forms a supergroup alone.
        for (i16 k = 0; k < super->group_count; k++) {
            const spatial_group &in_hand = globals->groups[super->groups[k]];
            for (i16 other = lists.heads[list], after; other != NONE; other = after) {
                // Read before the candidate may be unlinked by take_group.
                after = lists.next[other];
                spatial_group &candidate = globals->groups[other];
                // Only the seed's kind is barred, so two groups of one other kind may both join. A
                // group skipped here stays in the list and can seed or join a later supergroup.
                if (candidate.definition == first.definition) continue;
                if (!groups_within_reach(in_hand, candidate) || !groups_touch(in_hand, candidate)) continue;
                // Past sixteen a group is taken but belongs to no supergroup.
                take_group(candidate, other);
                if (super->group_count < MAXIMUM_SUPERGROUP_GROUPS) super->groups[super->group_count++] = other;
            }
        }
        for (i16 k = 0; k < super->group_count; k++) globals->groups[super->groups[k]].supergroup = index;
        summarise_supergroup(super);
        if (last == NONE)
            globals->first_supergroup = index;
        else
            globals->supergroups[last].next = index;
        last = index;
        globals->used += SPATIAL_SUPERGROUP_SIZE;
    }
}

void empty_lists()
{
    globals->first_group = globals->first_supergroup = NONE;
    globals->group_count = globals->supergroup_count = globals->member_count = 0;
    globals->used = 0;
}

} // namespace

void initialize_spatial_groups()
{
    // A repeated call keeps the existing block and its contents.
    if (globals) return;
    globals = static_cast<spatial_group_globals *>(allocate_pointer(sizeof(spatial_group_globals)));
    if (!globals) {
        report_error(error_out_of_memory, "spatial_groups", __LINE__, "couldn't allocate #%d bytes for spatial groups buffer",
            SPATIAL_GROUP_BUFFER_SIZE);
        return;
    }
    empty_lists();
}

void initialize_spatial_groups_for_new_map()
{
    // Member indices from the previous map would name the wrong units, so the lists read as empty
    // until the next build.
    if (globals) empty_lists();
}

void build_spatial_groups()
{
    if (!globals) return;
    empty_lists();
    globals->visited.fill(0);
    i16 last = NONE;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster || visited(i) || (monster->flags2 & MONSTER_FLAG2_NOT_SUMMARIZED)) continue;
        const object_data *body = unit_object(monster);
        if (!body || (body->flags & OBJECT_HIDDEN) || definition_class(monster->definition_index) == NEVER_GROUPED_CLASS)
            continue;
        // Stops the seeding but not the build: the groups made so far still go on to
        // build_supergroups, and the units not reached stay ungrouped.
        if (globals->used + GROUP_RESERVE > SPATIAL_GROUP_BUFFER_SIZE) {
            console_print("### spatial groups overflowed internal buffer");
            break;
        }
        i16 index = globals->group_count++;
        spatial_group *group = &globals->groups[index];
        std::memset(group, 0, sizeof(*group));
        group->team = monster->team;
        group->definition = monster->definition_index;
        group->next = group->supergroup = NONE;
        group->first_member = globals->member_count;
        next_fill_stamp();
        visit(i);
        globals->member_points[globals->member_count] = {body->position.x, body->position.y};
        globals->members[globals->member_count] = i;
        i16 count = 1;
        // Each member in turn searches its surroundings, and those it finds are appended and
        // searched later. The limit is tested between searches, so the last search may carry the
        // count past it. member_count must stay put until the loop ends, because gather_neighbours
        // writes at member_count plus count.
        for (i16 m = 0; m < count && count < MAXIMUM_SPATIAL_GROUP_MEMBERS; m++)
            gather_neighbours(globals->members[globals->member_count + m], group->team, group->definition, &count);
        group->count = count;
        globals->member_count = i16(globals->member_count + count);
        summarise_group(group);
        if (last == NONE)
            globals->first_group = index;
        else
            globals->groups[last].next = index;
        last = index;
        // A group of 10 members, for instance, takes 56 + 20 = 76 bytes of the budget.
        globals->used += SPATIAL_GROUP_SIZE + 2 * count;
    }
    build_supergroups();
}

i16 get_first_spatial_group() { return globals ? globals->first_group : NONE; }
i16 get_first_spatial_supergroup() { return globals ? globals->first_supergroup : NONE; }

const spatial_group *get_spatial_group(i16 group)
{
    return globals && group >= 0 && group < globals->group_count ? &globals->groups[group] : nullptr;
}

const spatial_supergroup *get_spatial_supergroup(i16 supergroup)
{
    return globals && supergroup >= 0 && supergroup < globals->supergroup_count ? &globals->supergroups[supergroup]
                                                                               : nullptr;
}

// The pointer leads into the shared member list, so it must not be kept across a build, and only
// the group's count of entries belong to it.
const i16 *get_spatial_group_members(i16 group)
{
    const spatial_group *record = get_spatial_group(group);
    return record ? &globals->members[record->first_member] : nullptr;
}

i16 find_spatial_group_in_direction(const world_point2d &point, i16 reference_group, i16 team)
{
    const spatial_group *reference = get_spatial_group(reference_group);
    if (!reference) return NONE;
    i64 rx = i64(reference->centre.x) - point.x, ry = i64(reference->centre.y) - point.y;
    i64 reference_distance = rx * rx + ry * ry;
    angle direction = arctangent(i32(reference->centre.x - point.x), i32(reference->centre.y - point.y));
    for (i16 g = globals->first_group; g != NONE; g = globals->groups[g].next) {
        const spatial_group &group = globals->groups[g];
        if (g == reference_group || definition_class(group.definition) != 0 || group.team != reference->team) continue;
        // Groups that get this far share the reference's team, so the answer is the same for each:
        // if that team is allied with the given one, the search finds nothing.
        if (teams_allied(group.team, team)) continue;
        i64 dx = i64(group.centre.x) - point.x, dy = i64(group.centre.y) - point.y;
        if (dx * dx + dy * dy - group.radius >= reference_distance) continue;
        angle bearing = arctangent(i32(group.centre.x - point.x), i32(group.centre.y - point.y));
        if (absolute_angle_difference(bearing, direction) > SEARCH_ANGLE) continue;
        return g;
    }
    return NONE;
}
