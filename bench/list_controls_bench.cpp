// A chat control taking 64 long messages (each wrapped into several rows, the
// oldest falling off) and drawn after each, and a player list filled with 100
// rows one by one (each re-sorted and drawn), with a kit-built interface font.
// "messages_per_33ms" and "rows_per_33ms" are how many of them, each added and
// drawn, fit in one frame's time. "player_list_refill" empties and refills a
// 200-player list of a game-finder room: /0 row by row (a sort after each),
// /1 as one batch sorted once; "refills_per_33ms" is how many fit in a frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/chat_control.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "dialogs/player_list_control.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "support/dialog_fixture.h"

namespace {

// Times two dialog list controls under load, each benchmark opening one window from a dialog tag
// built in memory. Each run does its own whole setup and teardown, because the benchmark library
// may call a function several times while it settles the iteration count. The two that draw build
// a font first and stop before mounting anything if its data comes back empty; the third never
// draws and needs none. Counters come from a separate clock around the loop, so setup stays out of
// them.
kit_tag bench_font(std::string *problem)
{
    kit_tag font;
    font.group_tag = 'font';
    font.name = "interface 10";
    font.has_subgroup = true;
    font.subgroup_tag = 'k3s1';
    // A failed build must leave the data empty, since that is what the callers test; the problem
    // text itself is not reported.
    if (!kit_build_font_text("face dejavu/DejaVuSans.ttf\npixels 10\nleading 1\nencoding mac-roman\ncodes 32-126\n",
                             &font.data, problem))
        font.data.clear();
    return font;
}

// Nothing empties the control between passes, so from the second pass on each message joins what
// earlier passes left. The figure therefore leans towards a control that is already full, not one
// being filled.
void chat_messages(benchmark::State &state)
{
    std::string problem;
    kit_tag font = bench_font(&problem);
    if (font.data.empty()) {
        state.SkipWithError("no font");
        return;
    }
    reset_interface_fonts();
    auto fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
        font, make_dialog_tag('bnch', "rectangle top 0 left 0 bottom 480 right 640\n"
                                      "item 'chat' id 1 top 10 left 10 bottom 470 right 400\n")});
    initialize_fonts();
    initialize_fonts_for_new_map();
    dialog *window = new_dialog('bnch', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    // Past this point a failure may not return early: it has to fall through to the teardown
    // below, as the fixture and fonts are already set up.
    if (!window || get_interface_font(0) == NONE) {
        state.SkipWithError("no dialog or font");
    } else {
        // The sentence is 45 characters long, so the loop stops after nine copies, at 405
        // characters.
        std::string text;
        while (text.size() < 400) text += "The quick brown fox jumps over the lazy dog. ";
        rgb_color gold = {0xFFFF, 0xD000, 0x2000, 0}, sky = {0x8000, 0xC000, 0xFFFF, 0};
        // 1280 is the row size in bytes: 640 pixels at two bytes for each 1555 pixel.
        bitmap *target = new_bitmap(640, 480, 1280, PIXEL_FORMAT_1555, 0);
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            for (i32 i = 0; i < 64; i++) {
                add_chat_message(window, 1, i16(2 + i % 3), "Sender name", &gold, "Receiver", &sky, text.c_str(),
                                 nullptr);
                draw_dialog(target, window);
            }
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // One pass adds 64 messages. Ten passes in 0.64 s are 640 messages at 0.001 s each, which
        // gives about 33 per frame. Zero iterations give 0 instead of a division by zero.
        double per_message = state.iterations() ? seconds / double(state.iterations() * 64) : 0;
        state.counters["messages_per_33ms"] = per_message > 0 ? (1.0 / 30.0) / per_message : 0;
        dispose_pointer(target);
    }
    // Teardown undoes the setup in reverse: the dialog, then the fonts, then the fixture that
    // holds the tags.
    dispose_all_dialogs();
    dispose_fonts();
    fixture.reset();
    reset_interface_fonts();
}
BENCHMARK(chat_messages)->Unit(benchmark::kMicrosecond);

// Unlike the chat benchmark, each pass starts from an empty list, so the cost of a row is averaged
// over lists of 1 to 100 rows.
void player_rows(benchmark::State &state)
{
    std::string problem;
    kit_tag font = bench_font(&problem);
    if (font.data.empty()) {
        state.SkipWithError("no font");
        return;
    }
    font.subgroup_tag = 'k3s3';  // the player list's font class at 640 x 480
    reset_interface_fonts();
    auto fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
        font, make_dialog_tag('bnch', "rectangle top 0 left 0 bottom 480 right 640\n"
                                      "item 'plli' id 1 top 10 left 10 bottom 470 right 400\n")});
    initialize_fonts();
    initialize_fonts_for_new_map();
    dialog *window = new_dialog('bnch', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    if (!window) {
        state.SkipWithError("no dialog");
    } else {
        std::vector<network_player_data> players(100);
        for (u32 i = 0; i < 100; i++) {
            network_player_data &p = players[i];
            p = {};
            // Row 6 gets identifier 106 and captain 104. A captain's own two identifiers are
            // equal, as for row 4 with 104 and 104.
            p.player_identifier = 100 + i;
            // Teams of four under a captain each.
            p.captain_identifier = 100 + i - i % 4;
            std::snprintf(p.appearance.player_name, sizeof(p.appearance.player_name), "Player %u", i);
            std::snprintf(p.appearance.team_name, sizeof(p.appearance.team_name), "Team %u", i / 4);
            // The largest value is 99 * 600 = 59400, which still fits in 16 bits.
            p.appearance.primary_colour[0] = u16(i * 600);
        }
        bitmap *target = new_bitmap(640, 480, 1280, PIXEL_FORMAT_1555, 0);
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            // Clearing is inside the timed span, so its cost is spread over the 100 rows.
            delete_player_list_rows(window, 1);
            for (u32 i = 0; i < 100; i++) {
                // Keys run from 1 to 100, and every tenth row (i = 9, 19 and so on) is passed as
                // not selectable.
                add_player_list_row(window, 1, &players[i], i + 1, 0, i % 10 != 9);
                draw_dialog(target, window);
            }
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double per_row = state.iterations() ? seconds / double(state.iterations() * 100) : 0;
        state.counters["rows_per_33ms"] = per_row > 0 ? (1.0 / 30.0) / per_row : 0;
        dispose_pointer(target);
    }
    dispose_all_dialogs();
    dispose_fonts();
    fixture.reset();
    reset_interface_fonts();
}
BENCHMARK(player_rows)->Unit(benchmark::kMicrosecond);

// Both modes feed the same entries to the list, so the difference between their figures is the
// cost of adding row by row against adding at once.
void player_list_refill(benchmark::State &state)
{
    const bool batch = state.range(0) != 0;
    auto fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
        make_dialog_tag('bnch', "rectangle top 0 left 0 bottom 480 right 640\n"
                                "item 'plli' id 1 top 10 left 10 bottom 470 right 400\n")});
    dialog *window = new_dialog('bnch', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    if (!window) {
        state.SkipWithError("no dialog");
    } else {
        constexpr u32 count = 200;
        std::vector<network_player_data> players(count);
        // Entries point into the players vector, which must not be resized after they are filled
        // in.
        std::vector<player_list_entry> entries(count);
        for (u32 i = 0; i < count; i++) {
            network_player_data &p = players[i];
            p = {};
            // For i = 7 the remainder is 2, so the captain is 1005; for i = 8 it is 3 and the
            // player has no captain.
            p.player_identifier = 1000 + i;
            // A room's players arrive in no order; a fifth of them lead a team of three.
            p.captain_identifier = (i % 5 < 3) ? 1000 + i - i % 5 : NO_CAPTAIN_IDENTIFIER;
            // 37 shares no factor with 200, so each number from 0 to 199 is used exactly once, out
            // of order: i = 1 gives 37 and i = 6 gives 22.
            std::snprintf(p.appearance.player_name, sizeof(p.appearance.player_name), "Player %u", (i * 37) % count);
            entries[i] = {&players[i], i + 1, 0, i % 10 != 9};
        }
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            delete_player_list_rows(window, 1);
            if (batch) {
                add_player_list_rows(window, 1, entries.data(), i32(count));
            } else {
                for (u32 i = 0; i < count; i++)
                    add_player_list_row(window, 1, entries[i].player, entries[i].key, entries[i].extra,
                                        entries[i].selectable);
            }
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The unit here is a whole refill, clearing included, so the time is not divided by the
        // row count.
        double per_refill = state.iterations() ? seconds / double(state.iterations()) : 0;
        state.counters["refills_per_33ms"] = per_refill > 0 ? (1.0 / 30.0) / per_refill : 0;
    }
    dispose_all_dialogs();
    fixture.reset();
}
// The argument reaches the function as state.range(0).
BENCHMARK(player_list_refill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
