// One dialog of the controls: a 100-row list scrolled every frame, a blinking
// edit field, seven buttons and a 1023-character static text, all drawn with
// a kit-built interface font into a 640 × 480 dialog surface each frame.
// "frames_per_33ms" is how many such frames fit in one frame's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "dialogs/bitmap_text.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "dialogs/simple_controls.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "support/dialog_fixture.h"

namespace {

// Time as the edit field sees it: it moves only when the frame loop adds to it, so the blinking
// depends on the number of frames drawn and not on how fast they are. It is not set back between
// runs of the benchmark.
u32 bench_time = 0;
u32 bench_clock() { return bench_time; }

// A row's data is its text with the terminator, so the search for the end is bounded by size and
// the count leaves the terminator out: "Row number 7 of the list" is stored as 25 bytes and drawn
// as 24 characters.
void draw_row(bitmap *target, const rectangle *area, const rectangle *list_area, const void *data, u16 size, i16 font,
              u16)
{
    rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    draw_text(target, nullptr, area, list_area, font, i32(::strnlen(static_cast<const char *>(data), size)), &white,
              static_cast<const char *>(data), TEXT_VERTICALLY_CENTERED, 0);
}

void control_frames(benchmark::State &state)
{
    kit_tag font;
    font.group_tag = 'font';
    font.name = "interface 10";
    font.has_subgroup = true;
    font.subgroup_tag = 'k3s1';
    std::string problem;
    // Nothing has been started yet at this point, so a failure can return at once without the
    // teardown at the end.
    if (!kit_build_font_text("face dejavu/DejaVuSans.ttf\npixels 12\nleading 1\nencoding mac-roman\ncodes 32-126\n",
                             &font.data, &problem)) {
        state.SkipWithError("no font");
        return;
    }
    std::string source = "rectangle top 0 left 0 bottom 480 right 640\n"
                         "item 'list' id 1 top 10 left 10 bottom 250 right 300\n"
                         "item 'edit' id 2 top 260 left 10 bottom 280 right 300 text \"name\"\n";
    // Ids run from 3 to 9, leaving 10 for the static text. Buttons are 30 high with gaps of 10:
    // the last, b = 6, goes from top 250 to bottom 280.
    for (i32 b = 0; b < 7; b++)
        source += "item 'butt' id " + std::to_string(3 + b) + " top " + std::to_string(10 + b * 40) +
                  " left 320 bottom " + std::to_string(40 + b * 40) + " right 630 text \"Button " + std::to_string(b + 1) +
                  "\"\n";
    source += "item 'stat' id 10 top 300 left 10 bottom 470 right 630\n";
    reset_interface_fonts();
    auto fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{font, make_dialog_tag('bnch', source)});
    initialize_fonts();
    initialize_fonts_for_new_map();
    edit_text_clock = bench_clock;
    dialog *window = new_dialog('bnch', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    // A failure here falls through to the teardown below, because the fixture, the fonts and the
    // clock are already in place.
    if (!window || get_interface_font(0) == NONE) {
        state.SkipWithError("no dialog or font");
    } else {
        set_list_item_draw_proc(window, 1, draw_row);
        for (i32 i = 0; i < 100; i++) {
            std::string row = "Row number " + std::to_string(i) + " of the list";
            add_list_item_row(window, 1, row.c_str(), u16(row.size() + 1), 16, true);
        }
        // The sentence is 45 characters long, so 23 copies make 1035 and the resize cuts them to
        // exactly 1023.
        std::string text;
        while (text.size() < 1023) text += "The quick brown fox jumps over the lazy dog. ";
        text.resize(1023);
        set_static_text(window, 10, text.c_str());
        set_dialog_focus(window, 2);
        // An empty selection at 4 puts the insertion point just after "name".
        set_edit_text_selection(window, 2, 4, 4);
        // A row is 1280 bytes: 640 pixels of 2 bytes each.
        bitmap *target = new_bitmap(640, 480, 1280, PIXEL_FORMAT_1555, 0);
        i32 scroll = 0;
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            // Seven divides 1400, so the position repeats after 200 frames, going from 1393 back
            // to 0, and differs from the last one in each frame.
            scroll = (scroll + 7) % 1400;
            set_list_item_scroll_position(window, 1, scroll);
            // The clock moves before the dialogs idle, so that they see this frame's time.
            bench_time += 33;
            idle_dialogs();
            invalidate_dialog(window);
            draw_dialog(target, window);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
        state.counters["frames_per_33ms"] = per_frame > 0 ? (1.0 / 30.0) / per_frame : 0;
        dispose_pointer(target);
    }
    dispose_all_dialogs();
    dispose_fonts();
    fixture.reset();
    // The clock pointer outlives this function, so it must not be left on the benchmark's clock.
    edit_text_clock = nullptr;
    reset_interface_fonts();
}
BENCHMARK(control_frames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
