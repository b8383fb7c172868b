// Both post-game statistics tables of a 16-player game (four teams of four):
// filling the team and player rows and drawing every row and both headers
// into a 640 × 480 surface. "tables_per_33ms" is how many such passes fit in
// one frame's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/statistics_controls.h"
#include "foundation/system.h"
#include "interface/statistics_tables.h"
#include "support/dialog_fixture.h"
#include "support/statistics_snapshot.h"
#include "support/test_game.h"

namespace {

// Makes a dialog with one list item, a sixteen-player snapshot and an off-screen bitmap, then
// times passes that fill and draw the team table and after it the player table. Both tables go
// through the same list item, so each must be drawn before the other is filled. Rows travel from
// the fill calls into the list, and draw_rows reads them back and hands them to the matching draw
// procedure.
void both_tables(benchmark::State &state)
{
    auto fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
        make_kit_text_tag('stli', "player columns", "Name\r\nDamage\r\nAlive\r\nValue\r\nLost value\r\nLost\r\nKills\r\nScore",
                          'in01'),
        make_kit_text_tag('stli', "team columns",
                          "Name\r\nTime\r\nTime 2\r\nAlive\r\nKills\r\nDamage\r\nLost\r\n%d:%02d\r\nClock\r\nHills\r\n"
                          "Groups\r\nScored",
                          'in02'),
        make_dialog_tag('stat', "rectangle top 0 left 0 bottom 480 right 640\n"
                                "item 'cstt' id 2 top 20 left 0 bottom 480 right 640\n")});
    {
        // The inner block ends the game and the snapshot before the fixture, which holds the
        // dialog's tags, is released.
        test_game game{game_kind_network, 0};
        game.game_state = game_state_pre_game;
        statistics_snapshot snapshot;
        snapshot.team_sizes = {4, 4, 4, 4};
        if (!fixture->mounted || !build_statistics_snapshot(snapshot)) {
            state.SkipWithError("the game could not be built");
            return;
        }
        dialog *window = new_dialog('stat', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        // A row takes 1280 bytes: 640 pixels of two bytes each in the 1555 format.
        bitmap *target = new_bitmap(640, 480, 1280, PIXEL_FORMAT_1555, 0);
        rectangle header = {0, 0, 20, 640}, all = {0, 0, 480, 640};
        auto draw_rows = [&](list_draw_proc draw) {
            // The count is read anew on each call because the two tables can differ in length.
            i32 rows = get_list_item_row_count(window, 2);
            for (i32 r = 0; r < rows; r++) {
                const void *data = nullptr;
                u16 size = 0;
                // A row without data is skipped but keeps its place, so the rows after it do not
                // move up.
                if (!get_list_item_row(window, 2, r, &data, &size)) continue;
                // The header takes the top 20 pixels, so row 0 starts at 20 and each later one a
                // row height lower.
                rectangle row = {i16(20 + r * STATISTICS_TABLE_ROW_HEIGHT), 0,
                                 i16(20 + (r + 1) * STATISTICS_TABLE_ROW_HEIGHT), 640};
                draw(target, &row, &all, data, size, 0, 0);
            }
        };
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            fill_team_statistics_rows(window, 2);
            draw_team_statistics_header(target, &header);
            draw_rows(draw_team_statistics_row);
            fill_player_statistics_rows(window, 2);
            draw_player_statistics_header(target, &header);
            draw_rows(draw_player_statistics_row);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With no iterations this stays 0, and the counter below then avoids a division by zero:
        // 0.0005 s per pass gives about 67.
        double per_pass = state.iterations() ? seconds / double(state.iterations()) : 0;
        state.counters["tables_per_33ms"] = per_pass > 0 ? (1.0 / 30.0) / per_pass : 0;
        dispose_pointer(target);
        delete_dialog(window);
        end_statistics_snapshot();
    }
    fixture.reset();
}
BENCHMARK(both_tables)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
