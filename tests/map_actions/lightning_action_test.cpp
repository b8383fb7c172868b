// 'ligh': a strike from a sound source onto the nearest unit within the radius.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "kit/data_kinds.h"
#include "map_actions/action_procs.h"
#include "map_actions/lightning_action.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "sound/sound_manager.h"
#include "sound/sound_sources.h"
#include "support/module_starts.h"
#include "support/map_action_builder.h"
#include "support/projectile_fixture.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/markers.h"

namespace {

// The observer is a plain function pointer with no room for a context, so what it sees goes into
// this file-wide list. watch stores copies, which lets a test read the fields after the launch has
// returned.
std::vector<projectile_spec> launched;
void watch(const projectile_spec *spec) { launched.push_back(*spec); }

constexpr i32 SOURCE_X = 4096, SOURCE_Y = 4096;

// Units of team 0 at the given distances east of the source, then the actions.
struct strike_world {
    std::unique_ptr<test_world> world;
    std::vector<i16> units;
    i16 source = NONE;
    // The unit rows come before the source's marker, so the units take the identifiers from 1000
    // on that the scripts name as subjects.
    strike_world(const std::vector<i32> &distances, const std::string &script)
    {
        std::string lines;
        for (i32 d : distances) lines += unit_marker_row(0, 1, SOURCE_X + d, SOURCE_Y);
        lines += "palette type 5 definition_tag 'ltsr' network_game_type_mask 0xFFFFFFFF\n";
        lines += "marker type 5 position " + std::to_string(SOURCE_X) + " " + std::to_string(SOURCE_Y) + " 512\n";
        std::vector<kit_tag> tags;
        std::string problem;
        EXPECT_TRUE(build_projectile_tags({{'proj', 'bolt', "object_tag 'obaa' speed_scale_base 256\n"}}, &tags,
            &problem)) << problem;
        // A sound source needs its ambient sound; this one is silent.
        std::vector<u8> ambient;
        EXPECT_TRUE(kit_build_fields_text("volume_base 0", 'amso', &ambient, &problem)) << problem;
        // The tag 'ltsr' must match the definition_tag in the palette line above, which is how the
        // marker finds its ambient sound.
        tags.push_back(make_kit_tag('amso', "strike source", ambient, 'ltsr'));
        start_sound_definitions_once();
        world = std::make_unique<test_world>(unit_map(2, 2, lines + script, tags), unit_map_object_definitions());
        if (!world->loaded || !make_test_players({0, 1})) return;
        start_projectile_modules();
        units = place_test_units();
        make_definitions_invalid(&ambient_sound_group);
        make_definitions_valid(&ambient_sound_group);
        // This empties the sound sources, so it has to come before new_sound_source below.
        initialize_sound_sources_for_new_map();
        sound_source_palette_proc(get_marker_palette_entry(SOUND_SOURCE_MARKER_TYPE, 0));
        marker_iterator it;
        initialize_marker_iterator(&it, SOUND_SOURCE_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        if (marker_data *marker = get_next_marker(&it)) {
            EXPECT_NE(new_sound_source(marker), NONE);
            // The action is given the marker's identifier, not the index that new_sound_source
            // returns. If no marker is found this stays NONE, which the tests check before
            // striking.
            source = marker->identifier;
        }
        set_stand_in_projectile_observer(watch);
        launched.clear();
    }
    ~strike_world()
    {
        // The observer is taken off first, so nothing launched later is recorded for a world that
        // is gone.
        set_stand_in_projectile_observer(nullptr);
        if (world && world->loaded) stop_projectile_modules();
    }
    // Script numbers of the actions whose 'proj' names 'bolt'. A test must fill this before
    // calling strike, or those actions keep the value they got when the map loaded.
    std::vector<i32> bolt_actions;
    bool name_bolt(i16 action) const
    {
        for (i32 n : bolt_actions)
            if (scripted_action(n) == action) return true;
        return false;
    }
    // Completes the action's parameters and calls the procedure directly, so the result is the
    // procedure's own.
    i32 strike(i32 n, i16 sound_source)
    {
        const i16 action = scripted_action(n);
        map_action_set_parameter(action, 'soun', parameter_sound_words, 1, &sound_source);
        // The map names 'bolt'; its definition is ready only once the projectiles start.
        i32 definition = NONE;
        // An action without 'proj' fails the first check and stays without one; an action naming
        // another projectile fails the second and keeps its unresolved value. Both are cases that
        // MissingPartsLaunchNothing relies on.
        if (map_action_get_i32(action, 'proj', parameter_projectiles, &definition, 0) && name_bolt(action)) {
            definition = get_definition_index(&projectile_definitions, 'bolt');
            map_action_set_parameter(action, 'proj', parameter_projectiles, 1, &definition);
        }
        return map_action_lightning(action);
    }
};

// Some tests place fewer than three units. The identifiers left over then name no unit, and the
// strike still works with those that do.
const std::string subjects = "param 'subj' 2 1000 1001 1002\n";

TEST(LightningAction, StrikesTheNearestUnitWithinTheRadiusFromTheSource)
{
    // With a radius of 1024 the unit at 1500 is out and the two at 700 tie. The second action has
    // a radius of exactly 700, which leaves nobody inside.
    strike_world w({1500, 700, 700},
        "action \"strike\" 'ligh'\n" + subjects + "param 'radi' 6 1024\nparam 'proj' 12 'bolt'\n"
        "action \"short\" 'ligh'\n" + subjects + "param 'radi' 6 700\nparam 'proj' 12 'bolt'\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    ASSERT_EQ(w.units.size(), 3u);
    ASSERT_NE(w.source, NONE);
    w.bolt_actions = {0, 1};

    EXPECT_EQ(w.strike(0, w.source), 0);
    ASSERT_EQ(launched.size(), 1u);
    // This refers to an element of launched, so it must not be used after the clear further down.
    const projectile_spec &spec = launched[0];
    EXPECT_EQ(spec.definition, get_definition_index(&projectile_definitions, 'bolt'));
    // Of the two at 700 the first is chosen.
    EXPECT_EQ(spec.target, w.units[1]);
    EXPECT_EQ(spec.flags, 0x1);
    EXPECT_EQ(spec.damage_word, 0x0100);
    // The bolt comes from the map, not from a unit, so it has no owner and no source object or
    // projectile.
    EXPECT_EQ(spec.owner, NONE);
    EXPECT_EQ(spec.source_object, NONE);
    EXPECT_EQ(spec.source_projectile, NONE);
    EXPECT_EQ(spec.position.x, SOURCE_X);
    EXPECT_EQ(spec.position.y, SOURCE_Y);
    // The height is the third number of the marker's position line.
    EXPECT_EQ(spec.position.z, 512);

    // Exactly at the radius is outside: the projectile is still asked for, without target.
    launched.clear();
    EXPECT_EQ(w.strike(1, w.source), 0);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].target, NONE);
}

TEST(LightningAction, MissingPartsLaunchNothing)
{
    strike_world w({500},
        "action \"no subjects\" 'ligh'\nparam 'radi' 6 1024\nparam 'proj' 12 'bolt'\n"
        "action \"no radius\" 'ligh'\n" + subjects + "param 'proj' 12 'bolt'\n"
        "action \"no projectile\" 'ligh'\n" + subjects + "param 'radi' 6 1024\n"
        "action \"unknown projectile\" 'ligh'\n" + subjects + "param 'radi' 6 1024\nparam 'proj' 12 'none'\n"
        "action \"fine\" 'ligh'\n" + subjects + "param 'radi' 6 1024\nparam 'proj' 12 'bolt'\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.bolt_actions = {0, 1, 4};
    // The procedure returns 0 here just as it does after a strike, so only the empty list tells
    // the two apart. Having no subjects at all launches nothing, unlike subjects that are all out
    // of range, where a bolt still goes out without a target.
    for (i32 n = 0; n < 4; n++) EXPECT_EQ(w.strike(n, w.source), 0) << n;
    // An identifier that names no sound source.
    EXPECT_EQ(w.strike(4, i16(w.source + 77)), 0);
    EXPECT_TRUE(launched.empty());
    // The same action now launches with the right source, which shows that the wrong identifier
    // alone held it back.
    EXPECT_EQ(w.strike(4, w.source), 0);
    EXPECT_EQ(launched.size(), 1u);
    // strike goes past the lookup by type, so this checks that 'ligh' actions reach the same
    // procedure.
    EXPECT_EQ(get_map_action_procedure('ligh'), map_action_lightning);
}

// The strike's place is the map's: a game without sound, whose sound manager
// made no source of the marker, strikes from the same place.
TEST(LightningAction, StrikesFromTheMarkerWithoutASoundSource)
{
    strike_world w({700}, "action \"strike\" 'ligh'\n" + subjects + "param 'radi' 6 1024\nparam 'proj' 12 'bolt'\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    ASSERT_NE(w.source, NONE);
    w.bolt_actions = {0};
    // The map starts again for the sound manager: it holds no source now.
    initialize_sound_sources_for_new_map();
    world_point3d heard;
    // Makes sure the sound manager really has no position to give; otherwise the strike below
    // could still be using it. The identifier in w.source stays good because it belongs to the
    // marker.
    ASSERT_FALSE(get_sound_source_position(w.source, &heard));

    EXPECT_EQ(w.strike(0, w.source), 0);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].target, w.units[0]);
    EXPECT_EQ(launched[0].position.x, SOURCE_X);
    EXPECT_EQ(launched[0].position.y, SOURCE_Y);
    EXPECT_EQ(launched[0].position.z, 512);
}

}  // namespace
