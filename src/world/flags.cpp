/*
 * Runs the flags that teams hold by standing near them and the ones that units carry. A flag
 * record and its object point at each other: the record stores the object index, and the object,
 * its kind changed to object_kind_flag, stores the flag index in owner_index.
 * attach_flag_to_object makes that pair, update_flag_ownership asks flag_presence who is near and
 * passes changes to set_flag_holder, and reset_flag deletes the pair and has the marker place it
 * anew. Slot tallies, colours and goal areas share flag_globals, which
 * initialize_flags_for_new_map clears, so flags and goal areas must be registered after that call.
 */
#include "world/flags.h"

#include <cstring>

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/simulation_hooks.h"
#include "foundation/data_arrays.h"
#include "world/skelmodel_instances.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/explosions.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/mesh_subsections.h"
#include "world/objects.h"

namespace {

constexpr i16 MAXIMUM_FLAGS = 32;
constexpr i16 TEAMS = 16;
constexpr u32 FLAG_RETURNS_ON_CHANGE = 0x1;
constexpr u32 FLAG_MARKER_FLAG_1 = 0x2;
constexpr u32 CARRIED_OBJECT_FLAGS = 0x500000;
constexpr u32 RULE_CAPTURE = 0x1;
constexpr u32 RULE_SHARED = 0x2;
constexpr u32 RULE_KEEP_LAST = 0x4;
constexpr u32 RULE_HELD_LONG = 0x8;
constexpr u32 RULE_MUST_HOLD = 0x10;
// Compared with a flag's ticks, which restart at 0 whenever set_flag_holder runs.
constexpr u32 HELD_LONG_TICKS = 180;
constexpr u32 MARKED_UNIT = 0x800;
constexpr u32 MARKED_UNIT_BLOCKED = 1u << 30;
constexpr i16 NEUTRAL_CLASS = 5;
constexpr i16 NON_COMBATANT_CLASS = 6;

struct flag_data {
    u16 identifier;
    // 1 when the object was a projectile item at attachment, 0 for a post; damage, touch and goal
    // captures act on carried flags only.
    u16 carried;
    u32 flags;
    i16 object;
    // The item's owner_index from before the flag took that field over; damage_flag puts it back.
    i16 projectile;
    i16 holder;
    // Survives the holder becoming NONE, which is what RULE_KEEP_LAST falls back on.
    i16 last_holder;
    i16 home_team;
    // Bit number 0..31 in the slot masks, or NONE. It decides which of the two branches of
    // update_flag_ownership handles the flag.
    i16 slot;
    i16 marker;  // the scenery marker's identifier, -1 none
    u8 unused[2];
    u32 ticks;
    u8 unused_end[4];
};
static_assert(sizeof(flag_data) == 32);

// Copied byte for byte over a model's colors, so size and field order must match that structure.
struct flag_color_entry {
    i32 word;
    i32 team;
    u16 colors[7];
    u16 pad;
};
static_assert(sizeof(flag_color_entry) == 24);

struct goal_area {
    u16 flags;
    u16 unused;
    i32 x0, y0, x1, y1;
};
static_assert(sizeof(goal_area) == 20);

// slot_mask records which slots have been seen, so slot_count counts distinct slots and not flags.
struct flag_globals_data {
    i16 unslotted_count;
    i16 slot_count;
    u32 slot_mask;
    flag_color_entry neutral;
    flag_color_entry teams[TEAMS];
    goal_area goals[TEAMS];
};
static_assert(sizeof(flag_globals_data) == 736);

flag_globals_data flag_globals;

}  // namespace

data_array flag_data_array = {"flag", MAXIMUM_FLAGS, i16(sizeof(flag_data)), 0};

// Gives null for a bad index or before allocation. Loops here run to high_index and skip null
// elements.
static flag_data *get_flag(i16 index)
{
    if (!flag_data_array.elements || index < 0 || index >= flag_data_array.high_index) return nullptr;
    return static_cast<flag_data *>(get_data_array_element(&flag_data_array, index));
}

static object_data *live_object(i16 index)
{
    if (!object_data_array.elements || index < 0 || index >= object_data_array.high_index) return nullptr;
    return get_object(index);
}

// Checks both the fixed array size and the number of teams in the game. NONE gives null, so a
// holder can be passed in unchecked.
static team_data *team_record(i16 team)
{
    return team >= 0 && team < TEAMS && team < get_team_count() ? get_team_data(team) : nullptr;
}

// The team record's word that holds the slots a team has taken.
static u32 &team_slot_mask(team_data *team) { return team->slot_mask; }

static u32 game_time() { return game_globals ? game_globals->game_time : 0; }

// Elements that get_flag refuses use up no entry, so the filled entries are contiguous and an
// entry's position is not a flag index.
i16 get_flag_map_entries(flag_map_entry *entries, i16 capacity)
{
    i16 count = 0;
    if (!flag_data_array.elements || !entries) return 0;
    for (i16 f = 0; f < flag_data_array.high_index && count < capacity; f++) {
        const flag_data *flag = get_flag(f);
        if (!flag) continue;
        entries[count++] = {flag->object, flag->carried != 0, (flag->flags & FLAG_MARKER_FLAG_1) != 0, flag->holder};
    }
    return count;
}

void initialize_flags()
{
    if (!flag_data_array.elements) allocate_data_array(&flag_data_array);
}

// Reads team captains and their colours, so teams and players must be set up before this runs. The
// globals are reset even when the flag array was never allocated.
void initialize_flags_for_new_map()
{
    if (flag_data_array.elements) make_data_array_valid(&flag_data_array);
    std::memset(&flag_globals, 0, sizeof(flag_globals));
    flag_globals.neutral = {-1, -1, {32768, 32768, 32768, 0, 32768, 32768, 32768}, 0};
    for (i16 t = 0; t < TEAMS; t++) {
        flag_color_entry &entry = flag_globals.teams[t];
        entry = flag_globals.neutral;
        entry.word = -1;
        // The team's leading player lends the flag its colours.
        const player_data *leader = team_record(t) ? get_player_data(get_team_captain(t)) : nullptr;
        // A team without a record or a leader keeps the neutral colours copied in above.
        if (!leader) continue;
        entry.team = leader->team;
        for (i32 c = 0; c < 3; c++) {
            entry.colors[c] = leader->appearance.primary_colour[c];
            entry.colors[4 + c] = leader->appearance.secondary_colour[c];
        }
        entry.colors[3] = 0;
    }
}

// Only invalidates the array; its storage stays, so initialize_flags_for_new_map can make it valid
// again.
void dispose_flags()
{
    if (flag_data_array.elements) make_data_array_invalid(&flag_data_array);
}

i16 get_flag_team_slot_count() { return flag_globals.slot_count; }
i16 get_unslotted_flag_count() { return flag_globals.unslotted_count; }

// Restarts the held time even if the team is unchanged. Holder, ticks and last_holder are written
// before the object and model are looked up, so a flag with no model still changes hands and only
// the recolouring is skipped.
void set_flag_holder(i16 flag_index, i16 team)
{
    flag_data *flag = get_flag(flag_index);
    if (!flag) return;
    flag->holder = team;
    flag->ticks = 0;
    if (team >= 0) flag->last_holder = team;
    object_data *object = live_object(flag->object);
    skelmodel *model = object ? get_skelmodel(object->model_instance) : nullptr;
    if (!model) return;
    const flag_color_entry &entry = team >= 0 && team < TEAMS ? flag_globals.teams[team] : flag_globals.neutral;
    static_assert(sizeof(entry) == sizeof(model->colors));
    std::memcpy(&model->colors, &entry, sizeof(entry));
}

// False comes back only when the marker names a team that has no players. True does not prove that
// a flag was made: a missing object, an unallocated array or a full one also returns true and
// leaves the object as it was.
bool attach_flag_to_object(i16 object_index, u16 value)
{
    object_data *object = live_object(object_index);
    if (!object || !flag_data_array.elements) return true;
    marker_data *marker = get_marker_by_data_index(SCENERY_MARKER_TYPE, u16(object_index));
    marker_palette_entry *entry = marker ? get_marker_palette_entry(SCENERY_MARKER_TYPE, marker->palette_index) : nullptr;
    i16 home = NONE;
    if (entry && entry->value >= 0 && entry->value < TEAMS) {
        const team_data *team = team_record(entry->value);
        if (team && team->player_count == 0) return false;
        home = entry->value;
    }
    const i16 flag_index = new_data_array_element(&flag_data_array);
    if (flag_index == NONE) return true;
    flag_data *flag = get_flag(flag_index);
    // Kind and owner_index must be read here, before the end of the function overwrites both with
    // the flag's own values.
    const bool carried = object->kind == object_kind_projectile_item;
    flag->carried = carried ? 1 : 0;
    flag->projectile = carried ? object->owner_index : NONE;
    if (carried) object->flags |= CARRIED_OBJECT_FLAGS;
    // A slot is a bit of a 32-bit mask: values past 31 leave the flag slotless.
    flag->slot = value < 32 ? i16(value) : NONE;
    // Flags that share a slot count once: slots 3, 3 and 5 give a slot_mask of 0x28 and a
    // slot_count of 2.
    if (flag->slot == NONE) {
        flag_globals.unslotted_count++;
    } else if (!(flag_globals.slot_mask & (1u << flag->slot))) {
        flag_globals.slot_mask |= 1u << flag->slot;
        flag_globals.slot_count++;
    }
    flag->marker = marker ? marker->identifier : NONE;
    flag->object = object_index;
    flag->home_team = home;
    flag->holder = flag->last_holder = NONE;
    flag->flags = 0;
    if (marker && (marker->flags & 0x2)) flag->flags |= FLAG_RETURNS_ON_CHANGE;
    if (marker && (marker->flags & 0x1)) flag->flags |= FLAG_MARKER_FLAG_1;
    flag->ticks = 0;
    // Needs flag->object filled in already, because it recolours that object's model. With no home
    // team, last_holder stays NONE.
    set_flag_holder(flag_index, home);
    object->kind = object_kind_flag;
    object->owner_index = flag_index;
    return true;
}

// Takes the first four values of area as the two end points and ignores the call for fewer than
// two points. Bit 0 of flags marks the entry as set.
void set_flag_goal_area(i16 team, i16 point_count, const i32 *area)
{
    if (team < 0 || team >= TEAMS || point_count < 2 || !area) return;
    flag_globals.goals[team] = {1, 0, area[0], area[1], area[2], area[3]};
}

// area may be null when the caller only wants to know whether the team has a goal.
bool get_flag_goal_area(i16 team, i32 *area)
{
    if (team < 0 || team >= TEAMS || !(flag_globals.goals[team].flags & 1)) return false;
    const goal_area &goal = flag_globals.goals[team];
    if (area) {
        area[0] = goal.x0;
        area[1] = goal.y0;
        area[2] = goal.x1;
        area[3] = goal.y1;
    }
    return true;
}

// Decides whether a unit can hold or contest a flag. Success guarantees a team of 0..15, which the
// caller relies on when it shifts a bit by it. A monster without a definition still counts.
static bool counts_at_flag(const object_data *unit_object, const monster_data **out)
{
    if (unit_object->kind != object_kind_unit || (unit_object->flags & (OBJECT_HIDDEN | OBJECT_SUBMERGED))) return false;
    const monster_data *monster = get_monster(unit_object->owner_index);
    if (!monster || monster->team < 0 || monster->team >= TEAMS) return false;
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    if (definition && (definition->class_ == NEUTRAL_CLASS || definition->class_ == NON_COMBATANT_CLASS)) return false;
    *out = monster;
    return true;
}

// Scans the map cells around the flag and collects one bit per team found. NONE can mean contested
// or empty with no holder; the mask tells them apart. With RULE_CAPTURE the call also changes
// state, scoring and clearing marks, so calling it again is not a pure query.
i16 flag_presence(i16 flag_index, u32 rules, u32 *out_mask)
{
    u32 mask = 0;
    flag_data *flag = get_flag(flag_index);
    if (out_mask) *out_mask = 0;
    if (!flag) return NONE;
    object_data *object = live_object(flag->object);
    if (!object) return flag->holder;
    const i32 radius = game_globals && game_globals->network_game_type == 10 ? 2048 : 2560;
    const i32 width = get_mesh_width(), height = get_mesh_height();
    // Cells are 512 units wide, and the sums are 64-bit so positions near the i32 limits cannot
    // overflow. For x = 1000 and radius 2560 the columns run from -4, clamped to 0, up to 6.
    auto clamp = [](i64 v, i32 limit) { return i32(v < 0 ? 0 : v >= limit ? limit - 1 : v); };
    const i32 x0 = clamp((i64(object->position.x) - radius) >> 9, width);
    const i32 x1 = clamp((i64(object->position.x) + radius) >> 9, width);
    const i32 y0 = clamp((i64(object->position.y) - radius) >> 9, height);
    const i32 y1 = clamp((i64(object->position.y) + radius) >> 9, height);
    // The size test matters because clamping against a width or height of 0 can yield -1.
    for (i32 y = y0; y <= y1 && width > 0 && height > 0; y++) {
        for (i32 x = x0; x <= x1; x++) {
            for (i16 i = get_first_object_in_cell(x, y); i != NONE;) {
                object_data *other = live_object(i);
                if (!other) break;
                const i16 next = other->next_in_cell;
                const monster_data *monster = nullptr;
                if (counts_at_flag(other, &monster)) {
                    const i64 dx = i64(other->position.x) - object->position.x;
                    const i64 dy = i64(other->position.y) - object->position.y;
                    // Cells only narrow the search; this is the real circle. The edge is outside:
                    // dx = 1536, dy = 2048 gives exactly 2560 squared and does not count.
                    if (dx * dx + dy * dy < i64(radius) * radius) {
                        mask |= 1u << monster->team;
                        // Marked units of the holding team cash in their mark.
                        if ((rules & RULE_CAPTURE) && monster->team == flag->holder &&
                            (monster->flags2 & MARKED_UNIT) && !(monster->flags & MARKED_UNIT_BLOCKED)) {
                            // Clearing the bit makes each mark worth one point, however many
                            // passes the unit stays.
                            get_monster(other->owner_index)->flags2 &= ~MARKED_UNIT;
                            add_team_score(monster->team, 1);
                        }
                    }
                }
                i = next;
            }
        }
    }
    if (out_mask) *out_mask = mask;
    if (mask == 0) return flag->holder;
    // Removing the lowest bit leaves something only if two or more teams are present: 0b0101
    // leaves 0b0100 and is contested, while 0b0100 leaves 0 and gives team 2.
    if (mask & (mask - 1)) return NONE;
    return i16(__builtin_ctz(mask));
}

// Tears down everything that refers to the flag's object, then the record, then calls the marker
// type's placement. Pointers to the flag are dead afterwards, so callers must stop using theirs.
void reset_flag(i16 flag_index)
{
    flag_data *flag = get_flag(flag_index);
    if (!flag) return;
    const i16 marker_identifier = flag->marker;
    object_data *object = live_object(flag->object);
    if (object) {
        // For an object of this kind owner_index is a projectile index, so that element is deleted
        // along with the object.
        if (object->kind == object_kind_projectile) {
            if (get_projectile(object->owner_index)) delete_data_array_element(&projectile_data_array, object->owner_index);
        }
        // A carrier lets go before the old object goes, so that one flag has one object.
        if (monster_data_array.elements) {
            for (i16 m = 0; m < monster_data_array.high_index; m++) {
                monster_data *monster = get_monster(m);
                if (monster && monster->carried_object == flag->object) monster->carried_object = NONE;
            }
        }
        marker_data *marker = get_marker_by_data_index(SCENERY_MARKER_TYPE, u16(flag->object));
        // Unlinks the marker first, so that it does not keep the index of a deleted object.
        if (marker) marker->data_index = marker->data_identifier = NO_MARKER_DATA;
        remove_object_from_subsections(flag->object);
        delete_object(flag->object);
    }
    // An unslotted flag leaves the tally, since attaching it again adds one. A slotted flag keeps
    // its bit in slot_mask, so attaching the same slot again does not raise slot_count.
    if (flag->slot == NONE) {
        if (flag_globals.unslotted_count > 0) flag_globals.unslotted_count--;
    }
    delete_data_array_element(&flag_data_array, flag_index);
    // A flag that had no marker is gone for good; nothing says where to put it back.
    if (marker_identifier == NONE) return;
    marker_data *marker = get_marker_by_identifier(SCENERY_MARKER_TYPE, marker_identifier);
    const marker_type_definition *type = get_marker_type_definition(SCENERY_MARKER_TYPE);
    if (marker && type && type->placement) type->placement(marker);
}

// Takes the sign of a cross product in 512-unit steps, so it tests a side of the endless line
// through both points. For a goal from (0, 0) to (5120, 0), a point at y = -1024 gives 10 * -2 =
// -20 and has crossed; y = 1024 gives 20 and has not. Equal end points give 0, never crossed.
static bool crossed_goal(const goal_area &goal, const world_point3d &p)
{
    const i64 bx = (i64(goal.x1) - goal.x0) >> 9, by = (i64(goal.y1) - goal.y0) >> 9;
    const i64 px = (i64(p.x) - goal.x0) >> 9, py = (i64(p.y) - goal.y0) >> 9;
    return bx * py - by * px < 0;
}

// Handles each flag in turn: presence, holder change, goal crossing, then at most one
// announcement. The result starts at 1 and any flag that fails a condition clears it, so with no
// flags it stays 1. team_counts may be null and is filled only from flags without a slot.
i32 update_flag_ownership(i16 *team_counts, u32 rules, i32 elapsed_ticks)
{
    if (team_counts) std::memset(team_counts, 0, TEAMS * sizeof(i16));
    i32 result = 1;
    if (!flag_data_array.elements) return result;
    for (i16 f = 0; f < flag_data_array.high_index; f++) {
        flag_data *flag = get_flag(f);
        if (!flag) continue;
        i16 event = 0;
        u32 present = 0;
        i16 h = flag_presence(f, rules, &present);
        flag = get_flag(f);
        if (!flag) continue;
        flag->ticks += u32(elapsed_ticks);
        // A team takes each slot once. If team 2 stands alone at slot 5, this pass sets bit 0x20
        // in its mask, raises special_count and makes it holder; the next pass finds the bit set
        // and frees the flag for others. With nobody near, flag_presence returns the holder, so a
        // home team takes its slot without a unit there.
        if (flag->slot != NONE) {
            const u32 bit = 1u << flag->slot;
            team_data *team = team_record(h);
            if (h == NONE || !team || (team_slot_mask(team) & bit)) {
                if (flag->holder != NONE) set_flag_holder(f, NONE);
            } else {
                team_slot_mask(team) |= bit;
                team->special_count++;
                event = flag->carried ? 14 : 11;
                if (flag->holder != h) {
                    team->score_time = game_time();
                    set_flag_holder(f, h);
                }
            }
            // A team that is present but still lacks the slot keeps the result at 0, as when
            // several teams contest the flag.
            for (i16 t = 0; t < TEAMS; t++) {
                team_data *other = team_record(t);
                if ((present & (1u << t)) && other && !(team_slot_mask(other) & bit)) result = 0;
            }
        } else {
            if (h == NONE) {
                // If team 1 holds a flag and team 2 joins it, the holder becomes NONE but
                // last_holder stays 1; once both have left, this gives the flag back to team 1.
                if ((rules & RULE_KEEP_LAST) && present == 0) h = flag->last_holder;
                if (present != 0 || ((rules & RULE_MUST_HOLD) && (!(rules & RULE_KEEP_LAST) || flag->last_holder == NONE)))
                    result = 0;
            }
            // Counted before the holder changes below, so a new holder first appears in the counts
            // on the next pass. Under RULE_SHARED a mask of 0b1001 adds one for teams 0 and 3
            // instead, and clears the result because two teams are there.
            if (team_counts) {
                if ((rules & RULE_SHARED) && present != 0) {
                    for (i16 t = 0; t < TEAMS; t++)
                        if (present & (1u << t)) team_counts[t]++;
                    if (present & (present - 1)) result = 0;
                } else if (flag->holder >= 0 && flag->holder < TEAMS) {
                    team_counts[flag->holder]++;
                }
            }
            if (h != flag->holder) {
                // Such a flag goes back to its marker instead of changing hands. Contesting it (h
                // is NONE) does not send it back. The record is deleted, so the rest of the loop
                // body must be skipped.
                if ((flag->flags & FLAG_RETURNS_ON_CHANGE) && flag->carried && h != NONE) {
                    reset_flag(f);
                    continue;
                }
                if (h != NONE) {
                    // Must be read before set_flag_holder overwrites last_holder; the event
                    // depends on who held the flag last, not on who takes it.
                    const bool local = flag->last_holder == local_team_index && local_team_index != NONE;
                    event = flag->carried ? (local ? 16 : 14) : (local ? 13 : 11);
                } else {
                    event = flag->carried ? 15 : 12;
                }
                set_flag_holder(f, h);
                if (team_data *team = team_record(h)) team->score_time = game_time();
            }
            // Comes after a possible holder change, which zeroes ticks, so a flag that changed
            // hands this pass fails the rule at once.
            if ((rules & RULE_HELD_LONG) && flag->ticks < HELD_LONG_TICKS) result = 0;
        }
        // Uses the holder as just updated. The holder scores on crossing another team's goal line;
        // its own goal is skipped.
        if (flag->carried && flag->holder != NONE && (rules & RULE_CAPTURE)) {
            object_data *object = live_object(flag->object);
            for (i16 t = 0; object && t < TEAMS; t++) {
                if (t == flag->holder || !(flag_globals.goals[t].flags & 1)) continue;
                if (!crossed_goal(flag_globals.goals[t], object->position)) continue;
                // Copied because reset_flag deletes the record; the loop must also end there, so
                // one crossing scores once even if several goals match.
                const i16 holder = flag->holder;
                add_team_score(holder, 1);
                if (team_data *team = team_record(holder)) team->score_time = game_time();
                event = holder == local_team_index ? 23 : 24;
                reset_flag(f);
                break;
            }
        }
        if (event) run_hook(&simulation_hooks::announce_game_event, event);
    }
    return result;
}

// Gives the object back its item kind and old owner_index before passing the damage on. The flag
// record stays and still names the object, which lets mark_object_as_flag undo the change later.
// Posts take no damage.
void damage_flag(i16 object_index, const damage_definition *damage, damage_origin *origin)
{
    object_data *object = live_object(object_index);
    if (!object || object->kind != object_kind_flag) return;
    flag_data *flag = get_flag(object->owner_index);
    if (!flag || !flag->carried) return;
    object->kind = object_kind_projectile_item;
    object->owner_index = flag->projectile;
    damage_projectile(damage, origin, object_index);
}

// Turns a touch into damage of amount value with the unit as attacker, and lets damage_flag do the
// rest. If the unit has no monster or object, the point, velocity and facing stay zero.
i32 touch_flag(i16 unit_index, i16 object_index, i32 value)
{
    object_data *object = live_object(object_index);
    if (!object || object->kind != object_kind_flag) return 0;
    flag_data *flag = get_flag(object->owner_index);
    if (!flag || !flag->carried) return 0;
    damage_definition damage = {};
    damage.type = 4;
    damage_origin origin = {};
    origin.group = NONE;
    origin.attacker = unit_index;
    origin.scale = 256;
    origin.amount = i16(value);
    origin.word_34 = i16(value);
    const monster_data *monster = get_monster(unit_index);
    if (object_data *unit_object = monster ? live_object(monster->object) : nullptr) {
        origin.attacker_identifier = i16(monster->identifier);
        origin.point = unit_object->position;
        origin.velocity = unit_object->velocity;
        origin.owner_word = i16(unit_object->facing);
    }
    damage_flag(object_index, &damage, &origin);
    return 1;
}

// Reverses damage_flag by searching the records for this object index, so it works only while the
// flag's object field is unchanged. An object that no flag names is left alone.
void mark_object_as_flag(i16 object_index)
{
    object_data *object = live_object(object_index);
    if (!object || !flag_data_array.elements) return;
    for (i16 f = 0; f < flag_data_array.high_index; f++) {
        flag_data *flag = get_flag(f);
        if (!flag || flag->object != object_index) continue;
        object->kind = object_kind_flag;
        object->owner_index = f;
        object->flags |= OBJECT_SOLID;
        return;
    }
}
