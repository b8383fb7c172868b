// Orders given by clicking, in the Ashford battle of the demo data set: a
// band over the southern soldiers, a ground click that moves them, a click
// on an enemy that sends them to attack, and a stop key. The clicks reach the
// game only as commands, so the film they leave replays headless to the same
// game, tick for tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/errors.h"
#include "interface/action_queue.h"
#include "interface/picking.h"
#include "dialogs/rectangles.h"
#include "interface/keyboard_configurations.h"
#include "interface/selection.h"
#include "support/demo_battle.h"
#include "support/demo_battle_suite.h"
#include "support/pick_frame.h"
#include "support/scripted_game.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

class PointerOrdersFilm : public DemoBattleSuite {
protected:
    pick_frame frame;
    u32 clock = 1000;

    void feed(i16 x, i16 y, std::vector<i16> actions)
    {
        action_queue_record record = {};
        record.time_stamp = ++clock;
        record.cursor_x = x;
        record.cursor_y = y;
        record.typed_character = -1;
        record.key_code = NO_KEY_CODE;
        for (i16 action : actions) set_action_bit(&record, action);
        update_selection(&record);
    }
    // A frame of the game between two records, as the main loop interleaves them.
    void step() { play_frame(1); }

    // Looks at a world point from the south, 45 degrees down.
    void look_at(const world_point2d &point)
    {
        frame.look(point.x, point.y - 4096, 4096, 16384, 57344);
        frame.draw_units();
    }
    static world_point2d centre_of(const std::vector<i16> &units)
    {
        i64 x = 0, y = 0;
        for (i16 unit : units) {
            const object_data *object = get_object(get_monster(unit)->object);
            x += object->position.x;
            y += object->position.y;
        }
        return {i32(x / i64(units.size())), i32(y / i64(units.size()))};
    }
};

TEST_F(PointerOrdersFilm, clicked_orders_reach_the_film_and_it_replays_to_the_same_game)
{
    constexpr u32 TICKS = 300;
    initialize_keyboard_configurations();
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
    frame.install();
    game_trace recorded;
    {
        trace_scope scope(&recorded);
        game_globals->speed_index = 5;
        while (game_globals->game_time < 20) step();

        // A band over the whole view around the western bowmen.
        const std::vector<i16> bowmen = demo_battle_detail::units_of_markers(1100, 1129);
        ASSERT_FALSE(bowmen.empty());
        look_at(centre_of(bowmen));
        feed(40, 40, {primary_button, primary_click});
        step();
        feed(600, 440, {primary_button});
        step();
        feed(600, 440, {});
        ASSERT_GT(get_selection()->count, 0);
        for (i16 i = 0; i < get_selection()->count; i++)
            EXPECT_EQ(get_monster(get_selection()->units[i])->owner, local_player_index);
        step();

        // A ground click ahead of them, where no unit stands in the way: a move.
        const i16 selected_count = get_selection()->count;
        point2d ground = {-1, -1};
        for (i16 gy = 60; gy < 240 && ground.x < 0; gy += 10)
            for (i16 gx = 100; gx < 540 && ground.x < 0; gx += 10) {
                pick_query query;
                begin_point_pick(&query, gx, gy, PICK_GROUND | PICK_OBJECT);
                if (next_pick(&query) == PICK_GROUND) ground = {gx, gy};
            }
        ASSERT_GE(ground.x, 0);
        feed(ground.x, ground.y, {primary_button, primary_click});
        step();
        feed(ground.x, ground.y, {});
        EXPECT_EQ(get_selection()->count, selected_count);
        while (game_globals->game_time < 120) step();

        // A click on an enemy soldier: an attack. The one clicked is the
        // first that no other unit stands in front of from the camera.
        const std::vector<i16> enemies = demo_battle_detail::units_of_markers(1200, 1219);
        ASSERT_FALSE(enemies.empty());
        f32 x = 0, y = 0;
        bool aimed = false;
        for (i16 unit : enemies) {
            const object_data *enemy = get_object(get_monster(unit)->object);
            look_at({enemy->position.x, enemy->position.y});
            if (!project_world_point(&frame.view, {enemy->position.x, enemy->position.y, enemy->position.z + 256}, &x, &y))
                continue;
            pick_query query;
            begin_point_pick(&query, i16(x), i16(y), PICK_GROUND | PICK_OBJECT);
            if (next_pick(&query) == PICK_OBJECT && query.object == get_monster(unit)->object) {
                aimed = true;
                break;
            }
        }
        ASSERT_TRUE(aimed) << "no enemy soldier in clear view";
        feed(i16(x), i16(y), {primary_button, primary_click});
        step();
        feed(i16(x), i16(y), {});
        while (game_globals->game_time < 200) step();

        // The stop key.
        feed(5, 5, {12});
        while (game_globals->game_time < TICKS) step();
    }
    stop_recording();
    const tag film = last_recording_tag();
    const std::vector<tick_digest> expected = ticks_before(recorded, TICKS);
    EXPECT_EQ(expected.size(), TICKS);
    recorded.sort_commands();
    std::vector<u8> types;
    for (const auto &command : recorded.commands) types.push_back(get_command_type(command.data()));
    EXPECT_NE(std::find(types.begin(), types.end(), u8(movement_command)), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), u8(attack_command)), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), u8(general_order_command)), types.end());
    end_scripted_game();

    game_trace replayed;
    ASSERT_TRUE(replay(film, true, &replayed));
    EXPECT_EQ(first_difference(expected, ticks_before(replayed, TICKS)), "");
    replayed.sort_commands();
    EXPECT_EQ(replayed.commands, recorded.commands);
    end_scripted_game();
}

} // namespace
