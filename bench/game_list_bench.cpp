// The game list as the lobby fills it: 50 games added one by one, sorted and
// the list drawn, with the demo's list texts, game type pictures and a
// kit-built interface font. "lists_per_33ms" is how many such fills fit in
// one frame's time (above 1: a whole list is built and drawn within a frame).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "support/dialog_fixture.h"
#include "support/tag_folder.h"

namespace {

// Reads a whole file below the content folder in binary mode, so its bytes arrive unchanged. A
// file that cannot be opened gives an empty string and no error, so the failure shows only in
// whatever uses the text.
std::string content_file(const std::string &path)
{
    std::ifstream in(std::string(KEST_SOURCE_DIR) + "/content/" + path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the record for game n from n alone, so every run sorts and draws the same rows. Fields
// repeat with different periods to mix the combinations.
network_game_record listed_game(i32 n)
{
    network_game_record record = {};
    std::snprintf(record.name, sizeof record.name, "Game number %d", n);
    std::snprintf(record.description, sizeof record.description, "Valley");
    record.parameters.head.game_kind = 1;
    record.parameters.head.network_game_type = u16(n % 14);
    record.parameters.head.mesh_tag = u32(NONE);
    record.parameters.head.time_limit = 18000;
    record.parameters.head.parameter_word_18 = 8;
    record.parameters.head.parameter_words_32[1] = n % 5 ? 3110 : 0x4C414E47;
    // 37 and 50 share no factor, so the 50 games get distinct identifiers from 1000 to 1049 in
    // scrambled order: n = 1, 2, 3 give 1037, 1024, 1011.
    record.game_identifier = u32(1000 + (n * 37) % 50);
    record.host_address = 0x0A000000u + u32(n);
    // Every third game has no known ping; the others rise with n, from 27 at n = 1 to 363 at n =
    // 49.
    record.ping = n % 3 ? 20 + n * 7 : NETWORK_GAME_PING_UNKNOWN;
    // The test for 4 comes first, so game 28, divisible by both, gets 1 and not 4.
    record.flags = u16(n % 4 == 0 ? 1 : n % 7 == 0 ? 4 : 0);
    record.player_count = u16(n % 9);
    record.time_left = i16(n * 30);
    return record;
}

// The library may call this several times while it settles on an iteration count, so each call
// builds its own fixture and takes it down again.
void game_list_fill(benchmark::State &state)
{
    std::string problem;
    kit_tag font;
    font.group_tag = 'font';
    font.name = "interface 10";
    font.has_subgroup = true;
    font.subgroup_tag = 'k3s1';
    if (!kit_build_font_text("face dejavu/DejaVuSans.ttf\npixels 10\nleading 1\nencoding mac-roman\ncodes 32-126\n",
                             &font.data, &problem)) {
        state.SkipWithError("no font");
        return;
    }
    std::vector<u8> collection;
    if (!kit_build_collection_text(content_file("interface/game_types.collection"),
                                   std::string(KEST_SOURCE_DIR) + "/content/interface", &collection, &problem)) {
        state.SkipWithError(("no pictures: " + problem).c_str());
        return;
    }
    kit_tag pictures = make_kit_tag('.256', "game type pictures", collection, 'negi', 4);
    reset_interface_fonts();
    auto fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
        font, pictures, make_kit_text_tag('stli', "game list texts", content_file("strings/ingo.txt"), 'ingo'),
        make_kit_text_tag('stli', "game type names", content_file("strings/innn.txt"), 'innn'),
        make_dialog_tag('bnch', "rectangle top 0 left 0 bottom 600 right 800\n"
                                "item 'gaml' id 1 top 10 left 10 bottom 590 right 600\n")});
    initialize_fonts();
    initialize_fonts_for_new_map();
    dialog *window = new_dialog('bnch', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    // From here a failure must still reach the cleanup below, hence a branch and not an early
    // return.
    if (!window || get_interface_font(2) == NONE) {
        state.SkipWithError("no dialog or font");
    } else {
        // Filled before the clock starts, so formatting the records is not measured.
        network_game_record games[50];
        for (i32 n = 0; n < 50; n++) games[n] = listed_game(n);
        // A row is 1600 bytes: 800 pixels of two bytes each.
        bitmap *target = new_bitmap(800, 600, 1600, PIXEL_FORMAT_1555, 0);
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            // Without this each pass would add 50 more rows to those of the pass before.
            clear_game_list(window, 1);
            for (const network_game_record &game : games) add_game_row(window, 1, &game);
            sort_list_item(window, 1);
            invalidate_dialog(window);
            draw_dialog(target, window);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double per_fill = state.iterations() ? seconds / double(state.iterations()) : 0;
        // A fill of 2 ms gives 33.3 / 2, about 16.7 lists.
        state.counters["lists_per_33ms"] = per_fill > 0 ? (1.0 / 30.0) / per_fill : 0;
        dispose_pointer(target);
    }
    dispose_all_dialogs();
    dispose_fonts();
    fixture.reset();
    reset_interface_fonts();
}
BENCHMARK(game_list_fill)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
