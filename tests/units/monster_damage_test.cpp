/*
 * Strikes and kills units in a small two-team world and checks what the damage code leaves behind.
 * Each test builds a fixture that loads the world, seeds the random numbers, creates the players
 * and places the units. It then calls damage_monster, kill_monster or kill_all_monsters_of_team
 * and reads the result back from the unit, its body object, its map marker or the recorded
 * projectiles. The fixtures cannot stop a test from their constructors, so a test has to assert
 * that the world loaded before it touches a unit.
 */
#include <gtest/gtest.h>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/random.h"
#include "support/module_starts.h"
#include "support/projectile_fixture.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "foundation/definitions.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "units/monster_attacks.h"
#include "units/monster_damage.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/explosions.h"
#include "world/markers.h"
#include "world/objects.h"

#include <iterator>
#include <string>
#include <vector>

namespace {

// The game's clock at difficulty 2.
struct test_clock : test_game {
    // At 2 a player's unit takes the whole blow, which the vitality figures below count on; the
    // easing test lowers it after construction.
    test_clock() : test_game(game_kind_local) { difficulty_level = 2; }
};

// Bodies of 256 vitality that take ordinary blows at full strength.
const std::vector<test_object_definition> &fighter_bodies()
{
    // 256 vitality keeps the sums simple: a blow of 100 leaves 156, and one of 1000 is sure to
    // kill.
    static const std::vector<test_object_definition> definitions = {{"body",
        "gravity -2 elasticity 32 base_vitality 256\n"
        "damage_modifiers 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256 256\n"}};
    return definitions;
}

// One unit of team 0 (the victim) and one of team 1 (the attacker), four cells apart.
struct duel {
    // Members are built in this order and destroyed in reverse, so the monster module is started
    // before the world loads and outlives it.
    monsters_started start;
    test_world world;
    test_clock clock;
    std::vector<i16> units;
    i16 victim = NONE, attacker = NONE;

    // Extra markers are appended after the two basic ones, so units[0] and units[1] remain the
    // victim and the attacker and any additions follow from units[2].
    explicit duel(const std::string &extra_markers = "")
        : world(unit_map(2, 2, unit_marker_row(0, 1, 10 * 512, 10 * 512) + unit_marker_row(1, 1, 14 * 512, 10 * 512) +
                                   extra_markers),
              fighter_bodies())
    {
        // An early return leaves victim and attacker at NONE and units empty.
        if (!world.loaded) return;
        // A fixed seed set before placement makes every run draw the same numbers.
        set_global_random_seed(0x1234);
        make_test_players({0, 1});
        units = place_test_units();
        if (units.size() >= 2) {
            victim = units[0];
            attacker = units[1];
        }
    }
    // Finds the definition through the victim, so it may be called only while the victim still
    // holds its slot; changes to the definition have to be made before the fatal blow.
    monster_definition *kind() { return get_monster_definition(get_monster(victim)->definition_index); }
};

monster_data *unit(i16 index) { return get_monster(index); }
// Dereferences the unit without a check, so it is for living units only; unit() itself gives null
// once the slot is empty.
object_data *body(i16 index) { return get_object(get_monster(index)->object); }

// Describes a blow from the unit now in the attacker's slot. With attacker NONE no unit is looked
// up and the identifier is 0.
damage_origin blow_from(i16 attacker, i16 amount)
{
    damage_origin origin = {};
    origin.group = NONE;
    origin.attacker = attacker;
    // Slots are reused, so the index alone does not prove who struck; the identifier has to match
    // as well before credit is given.
    origin.attacker_identifier = attacker != NONE ? i16(unit(attacker)->identifier) : 0;
    origin.scale = 256;
    origin.amount = amount;
    return origin;
}

void hit(i16 victim, u16 type, i16 amount, i16 attacker, u16 flags = 0)
{
    // Fields not set here stay zero, so a row differs from another only in type, flags and amount.
    damage_definition damage = {};
    damage.type = type;
    damage.flags = flags;
    damage_origin origin = blow_from(attacker, amount);
    damage_monster(victim, &damage, &origin);
}

} // namespace

TEST(MonsterDamage, a_hit_turns_into_the_action_its_type_and_size_call_for)
{
    struct hit_case {
        const char *name;
        u16 type;
        i16 amount;
        i16 flinch_share;  // definition offset 414
        i8 action;         // afterwards
        i16 vitality;
        // Timers in the table are compared only when zero or more, so -1 can stand for a row that
        // does not care.
        i16 action_timer;  // -1: not checked
        u16 flags = 0;     // the hit's
    };
    // The ordinary blows leave 256 - 100 = 156. The stun of 256 gives 256 x 30 / 256 = 30 ticks
    // and, like the downing blow, leaves all 256 vitality. The second and fourth rows lose the
    // same 156 but stay idle, one through the share and the other through the hit's own flag.
    const hit_case cases[] = {
        {"an ordinary blow makes the unit flinch", 0, 100, 0, monster_action_flinch, 156, -1},
        {"a blow below the flinch share is taken standing", 0, 100, 30000, monster_action_idle, 156, -1},
        {"a stun lasts amount x 30 / 256 ticks and wounds nothing", 2, 256, 0, monster_action_stunned, 256, 30},
        {"a hit that asks for no flinch gets none", 0, 100, 0, monster_action_idle, 156, -1, 0x4000},
        {"a downing blow lays the unit down", 3, 50, 0, monster_action_down, 256, -1},
    };
    for (const hit_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh duel for each row keeps wounds and actions from one blow out of the next.
        duel field;
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        ASSERT_EQ(field.units.size(), 2u);
        field.kind()->flinch_share = c.flinch_share;
        hit(field.victim, c.type, c.amount, field.attacker, c.flags);
        // The lines below dereference the unit, so a victim that died must end the test here.
        ASSERT_NE(unit(field.victim), nullptr);
        EXPECT_EQ(unit(field.victim)->action, c.action);
        EXPECT_EQ(body(field.victim)->vitality, c.vitality);
        if (c.action_timer >= 0) EXPECT_EQ(unit(field.victim)->action_timer, c.action_timer);
        EXPECT_EQ(unit(field.victim)->last_attacker, field.attacker);
    }
}

TEST(MonsterDamage, a_stunned_unit_is_not_stunned_again_and_an_immune_one_ignores_every_hit)
{
    duel field;
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    hit(field.victim, 2, 256, field.attacker);
    ASSERT_EQ(unit(field.victim)->action, monster_action_stunned);
    // 3 is a value that neither stun would set: the first gives 30 and the second would give 2560
    // x 30 / 256 = 300. Finding 3 afterwards shows that the second stun left the timer alone.
    unit(field.victim)->action_timer = 3;
    hit(field.victim, 2, 2560, field.attacker);
    EXPECT_EQ(unit(field.victim)->action_timer, 3);

    duel other;
    ASSERT_TRUE(other.world.loaded);
    // One tick is enough, because no time passes between this line and the blow. The 5000 would
    // otherwise kill a body of 256, and last_attacker staying NONE shows that an ignored hit gives
    // no credit either.
    unit(other.victim)->damage_immunity_timer = 1;
    hit(other.victim, 0, 5000, other.attacker);
    ASSERT_NE(unit(other.victim), nullptr);
    EXPECT_EQ(body(other.victim)->vitality, 256);
    EXPECT_EQ(unit(other.victim)->last_attacker, NONE);
}

TEST(MonsterDamage, a_surviving_victim_turns_on_its_attacker_and_a_killer_gains_capped_experience)
{
    duel field;
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    // Small enough to leave the victim alive with 246, since only a survivor can take a target.
    hit(field.victim, 0, 10, field.attacker);
    EXPECT_EQ(unit(field.victim)->target, field.attacker);

    field.kind()->experience_value = -20;  // its absolute value counts
    // 120 and the value of 20 would make 140, so the total is held at the cap.
    unit(field.attacker)->experience = 120;
    const i16 attacker = field.attacker;
    hit(field.victim, 0, 1000, attacker);
    // A killed unit leaves its slot at once, so from here on neither body() nor kind() may be used
    // for the victim.
    EXPECT_EQ(get_monster(field.victim), nullptr);
    EXPECT_EQ(unit(attacker)->experience, MONSTER_EXPERIENCE_CAP);
}

TEST(MonsterDamage, credit_goes_only_to_an_attacker_still_in_its_slot)
{
    duel field;
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    damage_definition damage = {};
    // The origin is built by hand because hit() always fills in the identifier that matches the
    // attacker.
    damage_origin origin = blow_from(field.attacker, 10);
    origin.attacker_identifier = i16(origin.attacker_identifier + 1);  // the slot now holds someone else
    damage_monster(field.victim, &damage, &origin);
    EXPECT_EQ(unit(field.victim)->last_attacker, NONE);
    EXPECT_NE(unit(field.victim)->target, field.attacker);
}

TEST(MonsterDamage, a_unit_breaks_past_its_break_share_and_belongs_to_no_one_any_more)
{
    duel field;
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    field.kind()->break_share = 0x4000;  // a quarter of its health at once
    // Set beforehand so that NONE at the end proves the target was cleared and not merely never
    // chosen.
    unit(field.victim)->target = field.attacker;
    // Kept from before the blows, since breaking gives the unit a new identifier while it stays in
    // the same slot.
    const u16 identifier = unit(field.victim)->identifier;
    hit(field.victim, 0, 32, field.attacker);
    EXPECT_EQ(unit(field.victim)->flags2 & MONSTER_FLAG2_BROKEN, 0u) << "an eighth does not break it";
    // The first blow left 224, and 100 is more than a quarter of that as well as of the full 256,
    // so this one crosses the share.
    hit(field.victim, 0, 100, field.attacker);
    EXPECT_NE(unit(field.victim)->flags2 & MONSTER_FLAG2_BROKEN, 0u);
    EXPECT_NE(unit(field.victim)->identifier, identifier);
    EXPECT_EQ(unit(field.victim)->target, NONE) << "a broken unit does not turn on its attacker";
}

TEST(MonsterDamage, easing_spares_only_a_human_owner_on_easy_settings)
{
    struct easing_case {
        const char *name;
        i16 difficulty;
        bool flag;
        i16 vitality;
    };
    // Out of a blow of 100, halving takes 50 and leaves 206, three quarters takes 75 and leaves
    // 181, and the full blow leaves 156. The last row keeps the easiest difficulty, so the missing
    // flag alone accounts for the full loss.
    const easing_case cases[] = {
        {"difficulty 0 halves", 0, true, 256 - 50},
        {"difficulty 1 takes three quarters", 1, true, 256 - 75},
        {"harder settings take it all", 2, true, 256 - 100},
        {"without the flag there is no easing", 0, false, 256 - 100},
    };
    for (const easing_case &c : cases) {
        SCOPED_TRACE(c.name);
        duel field;
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        // The easing depends on who owns the unit, so the rows mean something only if the victim's
        // player has this word at 0.
        ASSERT_EQ(get_player_word(unit(field.victim)->owner), 0);
        // Replaces the 2 that test_clock set, and has to come before the blow that reads it.
        field.clock.difficulty_level = c.difficulty;
        field.clock.parameter_flags = c.flag ? 0x80 : 0;
        hit(field.victim, 0, 100, field.attacker);
        EXPECT_EQ(body(field.victim)->vitality, c.vitality);
    }
    // The same settings as the halving row with the owner taken away: 156 is left instead of 206.
    duel ownerless;
    ASSERT_TRUE(ownerless.world.loaded);
    ownerless.clock.difficulty_level = 0;
    ownerless.clock.parameter_flags = 0x80;
    unit(ownerless.victim)->owner = -1;
    hit(ownerless.victim, 0, 100, ownerless.attacker);
    EXPECT_EQ(body(ownerless.victim)->vitality, 156) << "no owner, no easing";
}

TEST(MonsterDamage, a_team_taken_out_flinches_its_live_units_and_removes_the_rest)
{
    // Two more units of team 0 become units[2] and units[3], one to be made a corpse and one to be
    // taken out of play.
    duel field(unit_marker_row(0, 2, 10 * 512, 20 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    ASSERT_EQ(field.units.size(), 4u);
    const i16 lying = field.units[2], gone = field.units[3];
    unit(lying)->action = monster_action_dead;
    unit(gone)->flags |= MONSTER_FLAG_OUT_OF_PLAY;
    // Looked up while the unit still exists, because its identifier cannot be read after the
    // removal. The pointer is kept to see what the marker holds afterwards.
    const marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(unit(lying)->identifier));
    ASSERT_NE(marker, nullptr);
    kill_all_monsters_of_team(0);
    ASSERT_NE(unit(field.victim), nullptr);
    EXPECT_EQ(unit(field.victim)->action, monster_action_flinch);
    EXPECT_EQ(get_monster(lying), nullptr);
    EXPECT_EQ(get_monster(gone), nullptr);
    EXPECT_EQ(marker->data_index, 0xFFFF) << "the removed unit's marker no longer names it";
    ASSERT_NE(unit(field.attacker), nullptr);
    EXPECT_NE(unit(field.attacker)->action, monster_action_flinch) << "the other team is untouched";
}

TEST(MonsterDamage, with_returns_allowed_a_killed_unit_comes_back_at_its_marker_immune_for_a_while)
{
    duel field;
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    field.clock.parameter_flags = 0x100000;
    // The marker holds the slot of its unit, so it is found through the victim now and read again
    // after the death to learn which slot the returned unit got.
    const marker_data *marker = get_marker_by_data_index(UNIT_MARKER_TYPE, u16(field.victim));
    ASSERT_NE(marker, nullptr);
    // 2048 is four cells, which sets the place of death apart from the marker; the position check
    // below would otherwise pass for either.
    body(field.victim)->position.x += 2048;  // it died away from its marker
    const i16 owner = unit(field.victim)->owner;
    hit(field.victim, 0, 1000, field.attacker);
    const i16 back = i16(marker->data_index);
    ASSERT_NE(get_monster(back), nullptr) << "a new unit stands at the marker";
    EXPECT_EQ(unit(back)->damage_immunity_timer, MONSTER_RETURN_IMMUNITY_TICKS);
    EXPECT_EQ(unit(back)->owner, owner);
    EXPECT_EQ(body(back)->position.x, marker->position.x);
    // 1000 would kill a body of 256, so full vitality afterwards is the work of the immunity
    // alone.
    hit(back, 0, 1000, field.attacker);
    EXPECT_NE(get_monster(back), nullptr) << "a hit while immune does nothing";
    EXPECT_EQ(body(back)->vitality, 256);

    duel no_lives;
    ASSERT_TRUE(no_lives.world.loaded);
    no_lives.clock.parameter_flags = 0x100000;
    // With no lives in the team the return must fail although the flag that allows it is set.
    get_team_data(unit(no_lives.victim)->team)->player_count = 0;
    const marker_data *first = get_marker_by_data_index(UNIT_MARKER_TYPE, u16(no_lives.victim));
    ASSERT_NE(first, nullptr);
    const i16 victim = no_lives.victim;
    hit(victim, 0, 1000, no_lives.attacker);
    // Either the marker names nothing or it still names a slot that is empty; 0xFFFF is tested
    // first so that it is not used as an index.
    EXPECT_TRUE(first->data_index == 0xFFFF || get_monster(i16(first->data_index)) == nullptr)
        << "a team without lives left does not come back";
}

// ---- death: gore, dropped ammunition, the carried object ----

namespace {

// The observer receives nothing but the spec, so the record lives outside the fixture. It is
// shared by all graveyards, and only one may be alive at a time, since the destructor of any of
// them removes the observer.
std::vector<projectile_spec> made;
void watch_made(const projectile_spec *spec) { made.push_back(*spec); }

// Six units of team 0 in a row and one of team 1; two gore groups, each of
// one projectile of its own ('dth_' for the death group, 'blo_' for the group
// at 1000), and arrows that the kind drops for each shot it has left.
struct graveyard {
    monsters_started start;
    test_world world;
    test_clock clock;
    std::vector<i16> units;
    i16 death_shard = NONE, blood_shard = NONE, arrow = NONE, kind_index = NONE;

    // Static because it runs while the world member is still being built, when the later members
    // do not exist yet.
    static test_map map_with_gore()
    {
        std::string rows;
        // The six stand at cells 6, 9, 12, 15, 18 and 21 along x, and the row for team 1 brings
        // the total to seven.
        for (i32 k = 0; k < 6; k++) rows += unit_marker_row(0, 1, (6 + 3 * k) * 512, 10 * 512);
        rows += unit_marker_row(1, 1, 12 * 512, 20 * 512);
        test_map map = unit_map(2, 2, rows);
        std::string problem;
        const std::string plain = "object_tag 'obaa' speed_scale_base 256\n";
        // A count of 1 with the highest 16-bit chance makes a started group yield one projectile,
        // so counting projectiles tells which group ran.
        const std::string part = " part0_count_base 1 part0_chance 65535\n";
        build_projectile_tags({{'proj', 'dth_', plain}, {'proj', 'blo_', plain}, {'proj', 'arro', plain + "item_kind 8\n"},
                                  {'prgr', 'deth', "part_count 1 part0_projectile_tag 'dth_'" + part},
                                  {'prgr', 'blod', "part_count 1 part0_projectile_tag 'blo_'" + part}},
            &map.packed_tags, &problem);
        return map;
    }
    graveyard() : world(map_with_gore(), fighter_bodies())
    {
        if (!world.loaded) return;
        // Needs the loaded world, and has to precede the definition lookups below.
        start_projectile_modules();
        set_global_random_seed(0x77);
        make_test_players({0, 1});
        units = place_test_units();
        death_shard = get_definition_index(&projectile_definitions, 'dth_');
        blood_shard = get_definition_index(&projectile_definitions, 'blo_');
        arrow = get_definition_index(&projectile_definitions, 'arro');
        if (units.empty()) return;
        kind_index = unit(units[0])->definition_index;
        monster_definition *kind = get_monster_definition(kind_index);
        // Entry 0 is the group at 1000 and entry 2 the death group; the gore test empties entry 2
        // for one of its rows.
        kind->projectile_group_indices[0] = get_definition_index(&projectile_group_definitions, 'blod');
        kind->projectile_group_indices[2] = get_definition_index(&projectile_group_definitions, 'deth');
        kind->removal_projectile_index = arrow;
        // Clearing and watching come last, so that nothing made during the set-up is counted.
        made.clear();
        set_stand_in_projectile_observer(watch_made);
    }
    ~graveyard()
    {
        // The observer goes first, and the modules are stopped under the same condition that
        // started them. This body runs before the members are destroyed, so the world is still
        // there.
        set_stand_in_projectile_observer(nullptr);
        if (world.loaded) stop_projectile_modules();
    }
    // The units die one by one: the kind is kept by its index.
    monster_definition *kind() { return get_monster_definition(kind_index); }
    i32 made_of(i16 definition) const
    {
        i32 n = 0;
        // The comparison counts as 1 or 0.
        for (const projectile_spec &spec : made) n += spec.definition == definition;
        return n;
    }
};

// A seed whose first draw passes (or fails) a chance out of 65536.
u32 seed_for(u16 chance, bool passes)
{
    // Tries seeds in turn until the first draw falls on the wanted side; a draw equal to the
    // chance passes. The search uses up that draw, so the caller must set the returned seed again
    // before the code under test runs.
    for (u32 seed = 1;; seed++) {
        set_global_random_seed(seed);
        if ((global_random() <= chance) == passes) return seed;
    }
}

} // namespace

TEST(MonsterDeath, the_gore_is_the_death_group_or_by_chance_the_other_one)
{
    struct gore_case {
        const char *name;
        i16 cause;
        u16 chance;        // the draw that picks the group at 1000; 0 none is made
        bool draw_passes;
        bool death_group;  // the kind has a death group
        bool blood;        // the group at 1000 is the one started
    };
    const gore_case cases[] = {
        {"an ordinary death: the death group, no draw", DEATH_CAUSE_NORMAL, 0, false, true, false},
        {"an overkill, lucky draw: the other group", DEATH_CAUSE_OVERKILL, MONSTER_OVERKILL_GORE_CHANCE, true, true, true},
        {"an overkill, unlucky draw: the death group", DEATH_CAUSE_OVERKILL, MONSTER_OVERKILL_GORE_CHANCE, false, true, false},
        {"a corpse, lucky draw: the other group", DEATH_CAUSE_CORPSE, MONSTER_CORPSE_GORE_CHANCE, true, true, true},
        {"a corpse, unlucky draw: the death group", DEATH_CAUSE_CORPSE, MONSTER_CORPSE_GORE_CHANCE, false, true, false},
        {"no death group: the other group", DEATH_CAUSE_NORMAL, 0, false, false, true},
    };
    graveyard field;
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    ASSERT_EQ(field.units.size(), 7u);
    // Saved because the rows overwrite this entry with NONE or put it back.
    const i16 death_group = field.kind()->projectile_group_indices[2];
    ASSERT_NE(death_group, NONE);
    ASSERT_NE(field.kind()->projectile_group_indices[0], NONE);
    // Each row uses up one unit, and the six units of team 0 cover the six rows; the unit of team
    // 1 comes last and is not touched.
    for (std::size_t k = 0; k < std::size(cases); k++) {
        const gore_case &c = cases[k];
        SCOPED_TRACE(c.name);
        field.kind()->projectile_group_indices[2] = c.death_group ? death_group : NONE;
        // Seeded right before the kill, so that the gore choice gets the first draw. Rows without
        // a chance take a fixed seed, as their outcome must not depend on it.
        set_global_random_seed(c.chance ? seed_for(c.chance, c.draw_passes) : 5);
        made.clear();
        // With no shots left there are no arrows to drop.
        unit(field.units[k])->ammunition = 0;
        kill_monster(field.units[k], nullptr, nullptr, c.cause);
        EXPECT_EQ(get_monster(field.units[k]), nullptr);
        EXPECT_EQ(field.made_of(field.blood_shard), c.blood ? 1 : 0);
        EXPECT_EQ(field.made_of(field.death_shard), c.blood ? 0 : 1);
    }
}

TEST(MonsterDeath, a_fallen_unit_drops_its_arrows_and_what_it_carried)
{
    struct drop_case {
        const char *name;
        u32 kind_flags;
        u16 hit_flags;
        i16 expected;
    };
    // The victim has 3 shots left. Flag 0x40000 on the kind holds the arrows back, and 0x200 on
    // the blow overrides it; the arrows count as items through the item_kind given in their
    // definition.
    const drop_case cases[] = {
        {"one arrow for each shot left", 0, 0, 3},
        {"a kind that keeps them drops none", 0x40000, 0, 0},
        {"unless the blow was of the gore kind and the arrows are items", 0x40000, 0x200, 3},
    };
    for (const drop_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new graveyard for each row also clears the record of what was made.
        graveyard field;
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        field.kind()->flags |= c.kind_flags;
        const i16 victim = field.units[0];
        unit(victim)->ammunition = 3;
        damage_definition damage = {};
        damage.flags = c.hit_flags;
        kill_monster(victim, &damage, nullptr, DEATH_CAUSE_NORMAL);
        EXPECT_EQ(field.made_of(field.arrow), c.expected);
        for (const projectile_spec &spec : made)
            if (spec.definition == field.arrow) EXPECT_EQ(spec.owner, NONE) << "dropped arrows belong to no one";
    }

    // The carried object falls where the unit fell and keeps its identifier.
    graveyard field;
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    const i16 victim = field.units[1];
    const object_data *fallen = body(victim);
    // Copied before the kill, because the fallen body may not be read once the unit is gone.
    const world_point3d at = fallen->position;
    // Created eight cells away along x, so that matching the place of death shows the object was
    // moved there.
    object_creation creation = test_object_creation(0, at.x + 4096, at.y, at.z);
    // While the object is carried this field holds a projectile definition; after the fall it
    // holds the index of a live projectile, as the checks at the end show.
    creation.owner_index = field.arrow;
    const i16 item = new_object(&creation);
    ASSERT_NE(item, NONE);
    // Puts the object in the state of a carried one by hand: in no cell's list and hidden.
    unlink_object_from_cell(item);
    get_object(item)->flags |= OBJECT_HIDDEN;
    const u16 identifier = get_object(item)->identifier;
    unit(victim)->carried_object = item;
    unit(victim)->ammunition = 0;
    kill_monster(victim, nullptr, nullptr, DEATH_CAUSE_NORMAL);
    // Checks the identifier along with the slot, so a new object that merely reused the slot would
    // not pass.
    const object_data *dropped = get_object_checked(item, identifier);
    ASSERT_NE(dropped, nullptr) << "the object keeps its slot and identifier";
    EXPECT_EQ(dropped->kind, object_kind_projectile);
    EXPECT_EQ(dropped->position.x, at.x);
    EXPECT_EQ(dropped->position.y, at.y);
    const projectile_data *projectile = get_projectile(dropped->owner_index);
    ASSERT_NE(projectile, nullptr);
    // The link has to hold both ways: the object names the projectile and the projectile names the
    // object.
    EXPECT_EQ(projectile->object, item);
    EXPECT_EQ(projectile->definition, field.arrow);
}
