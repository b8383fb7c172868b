// The map of the selection tests: own units of two kinds, an enemy and an
// ally's unit, with a drawn frame for picks, the commands started, and the
// commands that leave read back from their bytes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "interface/keyboard_configurations.h"
#include "interface/picking.h"
#include "interface/selection.h"
#include "support/pick_frame.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/objects.h"

// A full turn is 65536, so 57344 is 8192, an eighth of a turn, short of level.
constexpr angle SELECTION_WORLD_ELEVATION = 57344;  // 45 degrees down

// One command as it left through the outgoing queue, read from its bytes.
struct sent_command {
    // The type decides which of the other members get filled; those the type has no use for stay
    // empty.
    u8 type = 0;
    std::vector<u8> field;
    std::vector<i16> units;      // the first list, as unit indices
    std::vector<i16> targets;    // an attack's second list
    std::vector<world_point2d> waypoints;

    // Offsets count from the start of field, not of the command, with the high byte first: bytes
    // 0x18 0x00 read as 6144. The caller must keep offset + 1 inside field, which is empty for
    // types decode has no size for.
    u16 word(u32 offset) const { return u16(field[offset] << 8 | field[offset + 1]); }
    // The bytes are joined as unsigned so that the top one can reach the sign bit without a signed
    // shift; four 0xFF bytes come out as -1.
    i32 long_word(u32 offset) const
    {
        return i32(u32(field[offset]) << 24 | u32(field[offset + 1]) << 16 | u32(field[offset + 2]) << 8 | field[offset + 3]);
    }
};

inline u16 sent_u16(const u8 *p) { return u16(p[0] << 8 | p[1]); }
inline i32 sent_i32(const u8 *p) { return i32(u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]); }

// Reads a 16-bit count and that many 16-bit identifiers, then leaves *p just past them so the next
// list can be read from there: a count of 3 moves it 2 + 6 = 8 bytes.
inline std::vector<i16> sent_unit_list(const u8 **p)
{
    const u16 count = sent_u16(*p);
    *p += 2;
    std::vector<u16> identifiers(count);
    for (u16 i = 0; i < count; i++) identifiers[i] = sent_u16(*p + 2 * i);
    *p += 2 * count;
    std::vector<i16> units(count);
    // Commands carry identifiers while the tests compare unit indices. The list is cut to the
    // number the conversion reports, so it can be shorter than the count in the bytes.
    const i16 kept = monster_identifiers_to_indices(identifiers.data(), units.data(), i16(count));
    units.resize(u32(kept));
    return units;
}

// Takes the type from byte 2 and the fixed field from byte 8, then the lists that follow it. An
// attack on two units' orders has its field at 8, the unit count at 10, identifiers at 12 and 14,
// and the target list at 16.
inline sent_command decode(const void *command)
{
    const u8 *bytes = static_cast<const u8 *>(command);
    sent_command sent;
    sent.type = bytes[2];
    // Bytes between the 8-byte header and the first unit list. A wrong size here shifts every list
    // read after it.
    static const std::vector<std::pair<u8, u32>> field_sizes = {
        {general_order_command, 4}, {movement_command, 8}, {attack_command, 2}, {attack_location_command, 16},
        {pick_up_command, 8}, {object_activation_command, 8}, {rotation_command, 12}, {detach_command, 4},
        {store_group_command, 4}};
    u32 size = 0;
    for (const auto &entry : field_sizes)
        if (entry.first == sent.type) size = entry.second;
    const u8 *p = bytes + 8;
    sent.field.assign(p, p + size);
    p += size;
    if (sent.type == store_group_command) {
        sent.units = sent_unit_list(&p);
        return sent;
    }
    // A type without an entry in the table yields its type alone, since nothing tells where its
    // lists would begin.
    if (size == 0) return sent;
    sent.units = sent_unit_list(&p);
    if (sent.type == attack_command) sent.targets = sent_unit_list(&p);
    // Waypoints follow the unit list as a 16-bit count and 8 bytes a point, x then y.
    if (sent.type == movement_command) {
        const u16 count = sent_u16(p);
        p += 2;
        for (u16 i = 0; i < count; i++) sent.waypoints.push_back({sent_i32(p + 8 * i), sent_i32(p + 8 * i + 4)});
    }
    return sent;
}

// Returns a copy, so a test can hold it while the selection changes. A null list and an empty one
// both come back as an empty vector.
inline std::vector<i16> selected()
{
    const selection_list *list = get_selection();
    return list ? std::vector<i16>(list->units, list->units + list->count) : std::vector<i16>();
}

// The map: own units a0..a2 of one kind in a row at x = 6144 (y 4096, 4608,
// 5120) and a3 of a second kind at (6144, 5632); an enemy at (9216, 4608);
// an allied unit of another player of the local team at (6144, 7168). The
// camera looks east and down at them from the west.
struct selection_world : ::testing::Test {
    std::unique_ptr<test_world> world;
    std::unique_ptr<test_game> game;
    pick_frame frame;
    std::vector<i16> own;
    i16 enemy = -1, ally = -1;
    u32 clock = 100;
    // Tags a fixture adds to the map's folder.
    std::vector<kit_tag> extra_tags;

    // A failed ASSERT leaves this function at once and skips the test body, but TearDown still
    // runs on whatever was set up by then.
    void SetUp() override
    {
        // The order of the markers fixes the order of the placed units read below: four own, the
        // enemy, the ally. The ally shares palette entry 0 with a0 to a2 and differs from them
        // only once its owner is changed.
        const std::string markers = "palette type 3 definition_tag 'tun2' value 0 network_game_type_mask 0xFFFFFFFF\n"
                                    "marker type 3 palette_index 0 position 6144 4096 0\n"
                                    "marker type 3 palette_index 0 position 6144 4608 0\n"
                                    "marker type 3 palette_index 0 position 6144 5120 0\n"
                                    "marker type 3 palette_index 2 position 6144 5632 0\n"
                                    "marker type 3 palette_index 1 position 9216 4608 0\n"
                                    "marker type 3 palette_index 0 position 6144 7168 0\n";
        std::vector<kit_tag> more = {
            make_monster_tag("second soldier", 'tmo2', test_monster_source("class_ 2\n")),
            make_unit_tag("second unit", 'tun2', "monster_tag 'tmo2'\n"),
            make_kit_tag('stli', "soldier names", std::vector<u8>{'s', 'o', 'l', 'd', 'i', 'e', 'r', '\r', '\n', 's', 'o',
                'l', 'd', 'i', 'e', 'r', 's', '\r', '\n'}, 'tsn1'),
            make_kit_tag('stli', "archer names", std::vector<u8>{'a', 'r', 'c', 'h', 'e', 'r', '\r', '\n', 'a', 'r', 'c',
                'h', 'e', 'r', 's', '\r', '\n'}, 'tsn2')};
        // Extra tags count only if they are in place before this runs, so a derived fixture fills
        // them in its constructor or ahead of calling this SetUp.
        more.insert(more.end(), extra_tags.begin(), extra_tags.end());
        world = std::make_unique<test_world>(unit_map(1, 1, markers, more), unit_map_object_definitions());
        ASSERT_TRUE(world->loaded) << world->problem;
        // Players 0 and 2 share team 0 and player 1 is alone on team 1.
        ASSERT_TRUE(make_test_players({0, 1, 0}));
        clear_alliances();
        game = std::make_unique<test_game>(game_kind_local);
        game->game_state = game_state_untimed;
        ASSERT_TRUE(initialize_commands());
        initialize_commands_for_new_map();
        std::vector<i16> placed = place_test_units();
        // Guards the fixed indices 0 to 5 used next.
        ASSERT_EQ(placed.size(), 6u);
        own = {placed[0], placed[1], placed[2], placed[3]};
        enemy = placed[4];
        ally = placed[5];
        // Player 2 is on the local team but is not the local player, which makes this unit a
        // friend's and not one of the player's own.
        get_monster(ally)->owner = 2;
        // Kind names for the descriptions.
        initialize_string_lists();
        initialize_string_lists_for_new_map();
        ASSERT_NE(get_string_list('tsn1'), NONE);
        // The name belongs to the definition, so setting it through a0 covers a1 and a2 as well;
        // a3 has a definition of its own.
        get_monster_definition(get_monster(own[0])->definition_index)->kind_name_list = get_string_list('tsn1');
        get_monster_definition(get_monster(own[3])->definition_index)->kind_name_list = get_string_list('tsn2');

        initialize_keyboard_configurations();
        initialize_selection();
        initialize_selection_for_new_map();
        // From height 4096 at 45 degrees down, the middle of the view meets height 0 at x = 2048 +
        // 4096 = 6144, y = 5120, which is where a2 stands.
        frame.look(2048, 5120, 4096, 0, SELECTION_WORLD_ELEVATION);
        frame.radius_cells = 0.2f;
        frame.draw_units();
        frame.install();
    }
    void TearDown() override
    {
        // Taken down in reverse: the selection and commands go while the game and world still
        // exist, and the world goes last.
        dispose_selection();
        dispose_commands();
        game.reset();
        world.reset();
        clear_error();
    }

    // Empties the outgoing queue, so a second call returns only what was queued since the first.
    // Identifiers are turned into indices at this moment, not when the command was given.
    std::vector<sent_command> sent()
    {
        std::vector<sent_command> commands;
        while (void *command = get_next_outgoing_command()) commands.push_back(decode(command));
        return commands;
    }

    // Where a world point shows in the view.
    point2d screen(i32 x, i32 y, i32 z = 0)
    {
        f32 fx = 0, fy = 0;
        EXPECT_TRUE(project_world_point(&frame.view, {x, y, z}, &fx, &fy));
        // Rounds to the nearest pixel, where a plain cast would cut toward zero: 319.6 gives 320,
        // not 319. A point that cannot be projected fails the test but still returns a value.
        return {i16(std::lround(fx)), i16(std::lround(fy))};
    }
    // Aims 256 above the object's position, and reads that position afresh on each call.
    point2d on_unit(i16 unit)
    {
        const object_data *object = get_object(get_monster(unit)->object);
        return screen(object->position.x, object->position.y, object->position.z + 256);
    }
};
