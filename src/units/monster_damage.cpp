/*
 * Applies hits to units and takes dead units out of play. A hit first passes the types that only
 * change the unit's action, then its amount is scaled and damage_object takes it from the
 * vitality; the result bits drive the reactions, the attacker's credit and the statistics, and the
 * hit ends in a flinch or in kill_monster. That one starts gore, drops what the unit held, frees
 * its slot and may bring it back at its marker. Many calls on the way can change or remove the
 * unit, so its record is fetched again by index after them.
 */
#include "units/monster_damage.h"

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "units/monster_attacks.h"
#include "units/monster_definitions.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "units/unit_definitions.h"
#include "world/explosions.h"
#include "world/local_projectile_groups.h"
#include "world/markers.h"
#include "world/objects.h"

#include <cstring>

namespace {

// `flags` bits this module reads or writes.
constexpr u32 FLAG_STOPS_ORDERS = MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_ATTACK_LOCATION;
// Withholds the flinch from a unit in the down action.
constexpr u32 FLAG_DOWN_FOR_GOOD = 0x4000000;
// Set when a class 0 unit takes its attacker as target after a hit that is not gentle.
constexpr u32 FLAG_TARGET_LOCKED = 0x20000000;
// `flags2` bits.
constexpr u32 FLAG2_RETURNS = 0x2;
constexpr u32 FLAG2_EFFECT_STARTED = 0x8;
// Either this bit or FLAG2_SPECIAL puts a unit with MONSTER_FLAG_MARKER_PALETTE_1 back into the
// statistics.
constexpr u32 FLAG2_NO_STATISTICS_EXEMPT_A = 0x800;
// Bars the return at the marker; the statistics are told of it too.
constexpr u32 FLAG2_NO_RETURN = 0x1000;
constexpr u32 FLAG2_SPECIAL = 0x2000;
// The two bits 0x800 and 0x2000 together; having either one is enough where it is tested.
constexpr u32 FLAG2_SPECIAL_KILL = 0x2800;
// Definition flags.
constexpr u32 DEFINITION_PAIN_FROM_WOUNDS = 0x100;
constexpr u32 DEFINITION_LOUD_KILL = 0x400;
// Read from the victim's definition, and stronger than DEFINITION_LOUD_KILL.
constexpr u32 DEFINITION_SILENT_KILL = 0x80000;
// Despite this flag the ammunition falls when the hit has HIT_GORE_KIND and the projectile's item
// kind is 8 or 9.
constexpr u32 DEFINITION_KEEPS_DROPPED_AMMUNITION = 0x40000;
// The hit's (damage definition's) flags.
constexpr u16 HIT_NO_REFLEX = 0x4;
// Such a hit makes the victim take its attacker as target with reason 2 instead of 6 and without
// the lock; a class 0 unit ignores an attacker beyond its close range.
constexpr u16 HIT_TURNS_GENTLY = 0x8;
// Without this flag a dodged hit does nothing at all.
constexpr u16 HIT_HALVED_BY_DODGE = 0x40;
constexpr u16 HIT_GORE_KIND = 0x200;
constexpr u16 HIT_NO_FLINCH = 0x4000;
// Damage types handled before the wound.
constexpr u16 DAMAGE_TYPE_DOWN = 3;
constexpr u16 DAMAGE_TYPE_STUN = 2;
constexpr u16 DAMAGE_TYPE_DEAD = 6;
// Attack flag: no reflex shot when hit.
constexpr u16 ATTACK_NO_REFLEX = 0x100;
constexpr u32 PARAMETER_FLAG_EASING = 0x80;
constexpr u32 PARAMETER_FLAG_RETURN_AT_MARKER = 0x100000;
constexpr i16 SUB_STATE_DEAD = 27;
constexpr i16 SUB_STATE_THROWN = 29;
// Sound kinds.
constexpr i16 SOUND_ATTACKER_OWN_TEAM = 7;
constexpr i16 SOUND_VICTIM_OWN_TEAM = 8;
constexpr i16 SOUND_KILL = 13;
constexpr i16 SOUND_OWN_TEAM_KILL = 14;
constexpr i16 SOUND_LOUD_KILL = 15;
// Projectile-group slots at 1000 and on.
constexpr i32 GROUP_OVERKILL = 0, GROUP_HIT = 1, GROUP_DEATH = 2, GROUP_DODGE = 3, GROUP_PAIN = 4;

// Checks the index against the object array first, so callers need only test the result for null.
object_data *body_of(const monster_data *monster)
{
    if (!monster || monster->object < 0 || !object_data_array.elements || monster->object >= object_data_array.high_index)
        return nullptr;
    return get_object(monster->object);
}

i32 maximum_health_of(const monster_definition *definition)
{
    const object_definition *object = get_object_definition(definition->object_definition_index);
    return object ? object->base_vitality : 0;
}

// The share of the maximum health an amount stands for, 0..65535; a maximum of
// 0 or less (file data) makes any wound a full one.
i32 health_share(i32 amount, i32 maximum)
{
    // The 64-bit product is needed because amounts from 32768 up would overflow 32 bits. A wound
    // of 30 out of 120 gives 16384; one equal to the maximum gives 65536 and is cut to 65535.
    if (maximum <= 0) return amount > 0 ? 65535 : 0;
    if (amount <= 0) return 0;
    i64 share = (i64(amount) * 65536) / maximum;
    return share > 65535 ? 65535 : i32(share);
}

// The artifact's definition, else the unit's object definition: offset 12 decides who may die slowly.
i16 reaction_word_12(const monster_data *monster, const monster_definition *definition)
{
    const u8 *record = nullptr;
    if (monster->artifact >= 0) record = static_cast<const u8 *>(get_definition(&artifact_definitions, monster->artifact));
    if (!record) record = reinterpret_cast<const u8 *>(get_object_definition(definition->object_definition_index));
    if (!record) return 0;
    i16 word;
    // Copied bytewise, as the record is only known as raw bytes here. The word 0 makes a unit
    // immune to hits of DAMAGE_TYPE_DEAD.
    std::memcpy(&word, record + 12, 2);
    return word;
}

// A negative group index means the definition has none for this slot, so callers need not check
// before calling.
void start_group_at(i16 index, const monster_data *monster, const monster_definition *definition, i32 slot, u32 flags)
{
    i16 group = definition->projectile_group_indices[slot];
    if (group < 0) return;
    projectile_group_spawn spawn = {};
    spawn.flags = flags;
    spawn.definition = group;
    spawn.color_source_object = monster->object;
    spawn.object = monster->object;
    spawn.owner = index;
    if (const object_data *body = body_of(monster)) spawn.point = body->position;
    new_projectile_group(&spawn);
}

// The origin's attacker when that slot still holds the same unit, else -1.
i16 checked_attacker(const damage_origin *origin)
{
    if (!origin || origin->attacker < 0) return NONE;
    const monster_data *attacker = get_monster(origin->attacker);
    if (!attacker || !attacker->identifier || attacker->identifier != u16(origin->attacker_identifier)) return NONE;
    return origin->attacker;
}

// Reason 2 releases the attack as a reflex. While the unit attacks, action_parameter holds the
// attack's index; in other actions nothing happens.
void fire_reflex(i16 index, monster_data *monster)
{
    if (monster->action == monster_action_attack) fire_monster_attack(index, monster->action_parameter, 2);
}

void drop_orders(monster_data *monster)
{
    monster->target = NONE;
    monster->flags &= ~FLAG_STOPS_ORDERS;
}

// The owner a converted unit goes to: the player named by the attacker's unit definition, else the
// attacker's present owner.
i16 unit_type_owner(const monster_data *attacker)
{
    const unit_definition *unit = get_unit_definition(attacker->unit_index);
    return unit && unit->player_index >= 0 ? unit->player_index : attacker->owner;
}

} // namespace

void damage_monster(i16 index, const damage_definition *damage, damage_origin *origin)
{
    monster_data *monster = get_monster(index);
    if (!monster || !damage || !origin || !body_of(monster)) return;
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    if (!definition) return;
    // An immune unit, such as one just returned at its marker, does not even note who hit it.
    if (monster->damage_immunity_timer > 0) return;
    const i16 attacker = checked_attacker(origin);
    monster->last_attacker = attacker;

    // These three types return early: no vitality is lost, and neither credit nor statistics
    // follow.
    switch (damage->type) {
    case DAMAGE_TYPE_DOWN:
        // The shot has to go off before the action changes, because fire_reflex acts only on an
        // attacking unit.
        fire_reflex(index, monster);
        if ((monster = get_monster(index))) set_monster_action(index, monster_action_down, -1);
        return;
    case DAMAGE_TYPE_STUN:
        // A second stun does not lengthen the first.
        if (monster->action == monster_action_stunned) return;
        fire_reflex(index, monster);
        if ((monster = get_monster(index))) {
            set_monster_action(index, monster_action_stunned, 0);
            // The amount is a duration in 256ths of 30 ticks: 256 gives 30 ticks, 640 gives 75.
            monster->action_timer = i16((i32(origin->amount) * 30) / 256);
        }
        return;
    case DAMAGE_TYPE_DEAD:
        // The unit keeps its slot and vitality in the dead action; later hits find it there and
        // count double.
        if (monster->action != monster_action_dead && reaction_word_12(monster, definition) != 0)
            set_monster_action(index, monster_action_dead, SUB_STATE_DEAD);
        return;
    default: break;
    }

    // Started ahead of the dodge test, so it shows even when the hit is dodged.
    if (damage->type == 5 || damage->type == 7) start_group_at(index, monster, definition, GROUP_HIT, 0);
    const i32 maximum = maximum_health_of(definition);
    i32 amount = origin->amount;
    // A dodge helps only against the unit's own target; hits from others land in full.
    if (monster->action == monster_action_dodge && attacker != NONE && attacker == monster->target) {
        start_group_at(index, monster, definition, GROUP_DODGE, 0);
        if (!(damage->flags & HIT_HALVED_BY_DODGE)) return;
        amount /= 2;
    }
    bool special = game_globals && game_globals->network_game_type == 12 && (monster->flags2 & FLAG2_SPECIAL);
    // Comes after the dodge, so a hit avoided entirely does not reveal the unit.
    if (monster->flags2 & MONSTER_FLAG2_INVISIBLE) set_monster_invisible(index, false);
    object_data *body = body_of(monster);
    if (monster->action == monster_action_dead) {
        // The scalings multiply: 100 on a unit in the dead action becomes 200, and easing at
        // difficulty 0 brings it back to 100.
        amount *= 2;
    } else if ((definition->flags & DEFINITION_PAIN_FROM_WOUNDS) && i64(body->vitality) * 4 < maximum) {
        // Judged by the vitality before this hit: with a maximum of 120, a unit at 29 drops (116 <
        // 120) and one at 30 does not. This hit itself is not doubled.
        set_monster_action(index, monster_action_dead, SUB_STATE_DEAD);
    }
    // Easing applies only to units whose owner's player word is 0 and which lack the palette flag;
    // levels above 1 change nothing.
    if (game_globals && (game_globals->parameter_flags & PARAMETER_FLAG_EASING) && monster->owner >= 0 &&
        get_player_data(monster->owner) && get_player_word(monster->owner) == 0 &&
        !(monster->flags & MONSTER_FLAG_MARKER_PALETTE_1)) {
        if (game_globals->difficulty_level == 1) amount = amount * 3 / 4;
        else if (game_globals->difficulty_level == 0) amount /= 2;
    }
    // Taken from the scaled amount, not from the vitality really lost, so a blow far beyond what
    // was left can still count as overkill.
    const i32 share = health_share(amount, maximum);

    u32 result = 0;
    const bool killed = damage_object(monster->object, damage, amount, u16(definition->resist_chance), &result, nullptr);
    monster = get_monster(index);
    if (!monster) return;
    // The range test relies on the order of the action values, from down to knocked flat.
    const bool thrown_state = monster->action >= monster_action_down && monster->action <= monster_action_knocked_flat;
    if ((result & 0x1) && !killed && !thrown_state) set_monster_action(index, monster_action_knocked_flat, SUB_STATE_THROWN);
    if ((result & 0x2) && amount != 0) start_group_at(index, monster, definition, GROUP_PAIN, 0);
    // A running effect is not restarted or lengthened by further hits.
    if ((result & 0x4) && !(monster->flags2 & MONSTER_FLAG2_TIMED_EFFECT) && !killed) {
        monster->flags2 |= MONSTER_FLAG2_TIMED_EFFECT | FLAG2_EFFECT_STARTED;
        // The effect's length comes from the hit that brought it.
        monster->effect_timer = i16((i32(origin->amount) * 30) / 256 / 5);
        drop_orders(monster);
        monster->goal_distance = 0;
        // The group is remembered so that kill_monster can stop it.
        monster->effect_group = start_monster_local_group(index, 'coef');
    }
    if ((result & 0x10) && !killed && attacker != NONE) {
        // The callbacks run while the unit still belongs to its old owner.
        fire_monster_event_callbacks(index, 0);
        change_monster_owner(index, unit_type_owner(get_monster(attacker)), 0);
        if ((monster = get_monster(index))) {
            // The old target and orders came from the former side, so they go before a new action
            // is chosen.
            drop_orders(monster);
            choose_next_monster_action(index);
        }
    }
    if (!(monster = get_monster(index))) return;

    if (!killed && !(monster->flags2 & MONSTER_FLAG2_BROKEN) && (body = body_of(monster))) {
        i32 remaining = health_share(body->vitality, maximum);
        // Breaks by one heavy wound or by low remaining health; a break_share of 0 switches off
        // the first test. With 30 of 120 left the remaining share is 16384, so a
        // break_health_share of 20000 breaks the unit.
        if ((definition->break_share > 0 && definition->break_share < share) || definition->break_health_share > remaining) {
            renew_monster_identifier(index);
            monster->flags2 |= MONSTER_FLAG2_BROKEN;
            drop_orders(monster);
            start_monster_taunt(index);
        }
    }
    if (!killed && monster->action == monster_action_attack && !(damage->flags & HIT_NO_REFLEX)) {
        // The action is read afresh, since the steps above may have ended the attack; only an
        // attack without ATTACK_NO_REFLEX goes off.
        const monster_attack *current = attack_definition_for(monster, monster->action_parameter);
        if (current && !(current->flags & ATTACK_NO_REFLEX)) {
            fire_reflex(index, monster);
            if (!(monster = get_monster(index))) return;
        }
    }

    // Looked up again, because the callbacks and the reflex shot may have removed the attacker or
    // given its slot away.
    monster_data *by = attacker != NONE ? get_monster(attacker) : nullptr;
    if (by && by->identifier != u16(origin->attacker_identifier)) by = nullptr;
    // A broken unit or one under the timed effect does not turn on its attacker, but its death
    // still counts for the killer.
    const bool reacts = killed || !(monster->flags2 & (MONSTER_FLAG2_TIMED_EFFECT | MONSTER_FLAG2_BROKEN));
    if (by && reacts) {
        if (by->team == monster->team && !special) {
            // One voice per hit: either the victim speaks or the attacker does.
            if (global_random() <= MONSTER_SAME_TEAM_VICTIM_SPEAKS_CHANCE) play_monster_sound(index, SOUND_VICTIM_OWN_TEAM);
            else play_monster_sound(attacker, killed ? SOUND_OWN_TEAM_KILL : SOUND_ATTACKER_OWN_TEAM);
        }
        if (killed) {
            // Negative values count by their size. The sum is made in 32 bits and capped before it
            // goes back into a byte, so experience cannot wrap round.
            i32 gained = definition->experience_value < 0 ? -i32(definition->experience_value) : definition->experience_value;
            i32 total = i32(by->experience) + gained;
            by->experience = u8(total > MONSTER_EXPERIENCE_CAP ? MONSTER_EXPERIENCE_CAP : total);
            if (!(definition->flags & DEFINITION_SILENT_KILL))
                play_monster_sound(attacker, (definition->flags & DEFINITION_LOUD_KILL) ? SOUND_LOUD_KILL : SOUND_KILL);
            if ((by->flags2 & MONSTER_FLAG2_BROKEN) && global_random() <= MONSTER_BROKEN_KILLER_TAUNTS_CHANCE)
                start_monster_taunt(attacker);
        } else {
            const bool gentle = damage->flags & HIT_TURNS_GENTLY;
            bool turns = true;
            if (gentle && definition->class_ == 0) {
                const object_data *mine = body_of(monster), *theirs = body_of(by);
                // If either body is gone the distance is unknown and the unit turns.
                if (mine && theirs &&
                    distance2d({mine->position.x, mine->position.y}, {theirs->position.x, theirs->position.y}) >
                        definition->close_range)
                    turns = false;
            }
            // The target is offered for units of each class; the later conditions only guard the
            // lock.
            if (turns && set_monster_target(index, attacker, gentle ? 2 : 6) && definition->class_ == 0 && !gentle) {
                if ((monster = get_monster(index))) monster->flags |= FLAG_TARGET_LOCKED;
            }
        }
    }
    if (!(monster = get_monster(index))) return;

    // Has to run before kill_monster, which frees the slot these values are read from.
    if (!(monster->flags & MONSTER_FLAG_MARKER_PALETTE_1) || (monster->flags2 & (FLAG2_NO_STATISTICS_EXEMPT_A | FLAG2_SPECIAL))) {
        const monster_data *credited = attacker != NONE ? get_monster(attacker) : nullptr;
        record_damage_statistics(credited ? i16(credited->unit_index) : NONE, i16(monster->unit_index), amount, killed,
            (monster->flags2 & FLAG2_SPECIAL_KILL) != 0, (monster->flags2 & FLAG2_NO_RETURN) != 0, monster->owner);
    }

    if (killed) {
        kill_monster(index, damage, origin, share > definition->overkill_share ? DEATH_CAUSE_OVERKILL : DEATH_CAUSE_NORMAL);
        return;
    }
    // With a flinch share of 6000, a wound of 10 out of 120 (5461) is small and one of 12 (6553)
    // makes the unit flinch. The marked result bit lifts this threshold.
    const bool small = share < definition->flinch_share && !(result & DAMAGE_OUT_MARKED);
    const bool lying = monster->action == monster_action_knocked_flat || monster->action == monster_action_stunned ||
        monster->action == monster_action_dead;
    // A hit that did no damage still counts when it carries result bit 0x2.
    const bool nothing = amount == 0 && !(result & 0x2);
    const bool down_for_good = monster->action == monster_action_down && (monster->flags & FLAG_DOWN_FOR_GOOD);
    if (!small && !lying && !nothing && !down_for_good && !(damage->flags & HIT_NO_FLINCH))
        set_monster_action(index, monster_action_flinch, 0);
}

void kill_monster(i16 index, const damage_definition *damage, const damage_origin *origin, i16 cause)
{
    monster_data *monster = get_monster(index);
    if (!monster) return;
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    // When its team is taken out, a unit still up only flinches and stays; one in the dead action
    // or out of play is removed below.
    if (cause == DEATH_CAUSE_TEAM_TAKEN_OUT && monster->action != monster_action_dead &&
        !(monster->flags & MONSTER_FLAG_OUT_OF_PLAY)) {
        set_monster_action(index, monster_action_flinch, 0);
        return;
    }
    if (!definition) {
        delete_monster(index, 1);
        return;
    }
    object_data *body = body_of(monster);

    // Gore: the death group, or the one at 1000 when there is no death group (or by chance for blows and corpses).
    i32 gore = definition->projectile_group_indices[GROUP_DEATH] >= 0 ? GROUP_DEATH : GROUP_OVERKILL;
    // Chance decides only when both groups exist; if neither does, start_group_at skips the
    // negative index.
    if (definition->projectile_group_indices[GROUP_DEATH] >= 0 && definition->projectile_group_indices[GROUP_OVERKILL] >= 0) {
        if (cause == DEATH_CAUSE_OVERKILL && global_random() <= MONSTER_OVERKILL_GORE_CHANCE) gore = GROUP_OVERKILL;
        else if (cause == DEATH_CAUSE_CORPSE && global_random() <= MONSTER_CORPSE_GORE_CHANCE) gore = GROUP_OVERKILL;
    }

    if (body && body->model_instance >= 0) {
        bool front = false;
        if (origin) {
            // Projects the hit point on the unit's facing: positive means the blow came from
            // ahead. Without an origin it counts as from behind.
            i64 along = i64(origin->point.x - body->position.x) * cosine(body->facing) +
                i64(origin->point.y - body->position.y) * sine(body->facing);
            front = along > 0;
        }
        i32 slot = front ? 15 : 14;
        if (cause == DEATH_CAUSE_OVERKILL) slot = front ? 17 : 16;
        else if (cause == DEATH_CAUSE_CORPSE) slot = 18;
        else if (cause == DEATH_CAUSE_SPECIAL) slot = 14 + ((i32(global_random()) * 5) >> 16);
        i16 animation = definition->action_animations[slot];
        if (animation >= 0) set_object_animation(monster->object, animation, 0x10000, 0, 0, 0);
    }

    u32 gore_flags = 0;
    // There is no damage record when a whole team is taken out; then only the cause and the action
    // add flags.
    if (damage) {
        if (damage->type == 8 || damage->type == 9) gore_flags |= 0x8;
        if (damage->type == 10) gore_flags |= 0x100;
        if (damage->flags & HIT_GORE_KIND) gore_flags |= 0x20;
    }
    if (cause == DEATH_CAUSE_SPECIAL) gore_flags |= 0x500;
    if (monster->action == monster_action_dead) gore_flags |= 0x14;
    if (monster->action == monster_action_down) gore_flags |= 0x10;
    // Goes before delete_monster, as the group needs the unit's object and position.
    start_group_at(index, monster, definition, gore, gore_flags);

    // Dropped ammunition: one resting projectile for each shot left.
    const i16 dropped = definition->removal_projectile_index;
    const projectile_definition *dropped_definition = dropped >= 0 ? get_projectile_definition(dropped) : nullptr;
    bool drops = dropped_definition && !(definition->flags & DEFINITION_KEEPS_DROPPED_AMMUNITION);
    if (dropped_definition && (definition->flags & DEFINITION_KEEPS_DROPPED_AMMUNITION) && (gore_flags & 0x20) &&
        (dropped_definition->item_kind == 8 || dropped_definition->item_kind == 9))
        drops = true;
    if (drops && body) {
        for (i32 n = 0; n < monster->ammunition; n++) {
            projectile_spec spec = {};
            spec.definition = dropped;
            spec.position = body->position;
            spec.orientation[1] = i16((i32(global_random()) * 0xFFFF) >> 16);
            spec.owner = NONE;
            spec.source_projectile = NONE;
            spec.source_object = NONE;
            spec.target = NONE;
            spec.target_point = body->position;
            // Once a projectile cannot be made, the remaining shots are given up.
            if (new_projectile(&spec) == NONE) break;
        }
    }
    if (!(monster = get_monster(index))) return;

    // The carried object falls as a projectile that keeps its identifier.
    if (monster->carried_object != NONE) {
        i16 carried = monster->carried_object;
        // Cleared first, so the record no longer names the item when delete_monster runs. An
        // object of another kind is let go without being launched.
        monster->carried_object = NONE;
        object_data *item = carried >= 0 && carried < object_data_array.high_index ? get_object(carried) : nullptr;
        if (body && item && item->kind == object_kind_projectile_item) {
            item->position = body->position;
            relaunch_resting_projectile(carried, 0x100);
        }
    }
    if (!(monster = get_monster(index))) return;

    // The timed effect's group goes with the unit.
    if (monster->effect_group != NONE) stop_local_projectile_group(monster->effect_group);
    monster->effect_group = NONE;

    // What the return at the marker needs, taken before the slot is freed.
    const u32 flags = monster->flags, flags2 = monster->flags2;
    const i16 owner = monster->owner, team = monster->team;
    // Deleting the unit may break the link from slot to marker, so the marker's identifier is kept
    // and the marker is found by it afterwards.
    marker_data *marker = get_marker_by_data_index(UNIT_MARKER_TYPE, u16(index));
    const i16 marker_identifier = marker ? marker->identifier : NONE;
    delete_monster(index, 1);

    const team_data *team_record = get_team_data(team);
    // The unit returns only if the game allows it, its own flag does not forbid it, its team still
    // plays and a marker named it.
    if (game_globals && (game_globals->parameter_flags & PARAMETER_FLAG_RETURN_AT_MARKER) && !(flags2 & FLAG2_NO_RETURN) &&
        team_record && !(team_record->flags & TEAM_ELIMINATED) && team_record->player_count > 0 && marker_identifier != NONE) {
        marker = get_marker_by_identifier(UNIT_MARKER_TYPE, marker_identifier);
        i16 back = marker ? new_monster(marker) : NONE;
        monster_data *returned = back != NONE ? get_monster(back) : nullptr;
        // Without the marker or a free slot the unit simply stays gone.
        if (!returned) return;
        returned->damage_immunity_timer = MONSTER_RETURN_IMMUNITY_TICKS;
        // Only this bit and the palette flag pass to the new unit; wounds of the old one such as
        // being broken are left behind.
        returned->flags2 |= flags2 & FLAG2_RETURNS;
        returned->flags |= (flags & MONSTER_FLAG_MARKER_PALETTE_1) | MONSTER_FLAG_RETURN_TO_IDLE;
        // The owner at the time of death, so a unit that was converted returns to its converter.
        change_monster_owner(back, owner, 1);
        restore_monster_of_marker(marker_identifier, 0);
    }
}

void kill_all_monsters_of_team(i16 team)
{
    if (!monster_data_array.elements) return;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        monster_data *monster = get_monster(i);
        if (!monster || monster->team != team) continue;
        // The same test by which kill_monster decides between removing a unit and letting it
        // flinch; keep the two in step.
        const bool removed = monster->action == monster_action_dead || (monster->flags & MONSTER_FLAG_OUT_OF_PLAY);
        if (removed) {
            // The unit will not come back: its marker no longer names it.
            if (marker_data *marker = get_marker_by_data_index(UNIT_MARKER_TYPE, u16(i))) {
                // Has to happen before the call below: kill_monster finds no marker for the slot
                // then, and so does not bring the unit back.
                marker->data_index = 0xFFFF;
                marker->data_identifier = 0xFFFF;
            }
        }
        kill_monster(i, nullptr, nullptr, DEATH_CAUSE_TEAM_TAKEN_OUT);
    }
}
