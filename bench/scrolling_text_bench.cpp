// One pass of the credits: a 'prol' item covering a 1024 × 768 screen moved
// up a row and blended into the dialog surface; and one redraw of the colour
// picker while it is dragged round its wheel. "passes_per_33ms" is how many
// such passes fit in one frame's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "dialogs/banner_colour_number.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/scrolling_text.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "support/dialog_fixture.h"

namespace {

// Builds one font and hands it out under five subgroup codes, so text in any of those styles finds
// a font. The list comes back empty when the font cannot be built, which the caller must check
// for.
std::vector<kit_tag> interface_fonts()
{
    std::vector<kit_tag> tags;
    std::vector<u8> data;
    std::string problem;
    if (!kit_build_font_text("face dejavu/DejaVuSans.ttf\npixels 20\nencoding mac-roman\ncodes 32-126\n", &data,
                             &problem))
        return tags;
    for (tag code : {'k3s1', 'k3s2', 'k3s3', 'k3s4', 'k3s5'}) {
        kit_tag font;
        font.group_tag = 'font';
        // The low byte of the code is its last character, so 'k3s1' is named "interface 1".
        font.name = std::string("interface ") + char(code & 0xFF);
        font.has_subgroup = true;
        font.subgroup_tag = code;
        font.data = data;
        tags.push_back(font);
    }
    return tags;
}

// Reads the clock first, so callers must call it straight after the loop and before any clearing
// up. A pass of 500 microseconds gives about 66.7; with no iterations the counter is 0 and nothing
// is divided by zero.
void report(benchmark::State &state, std::chrono::steady_clock::time_point start)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double per_pass = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["passes_per_33ms"] = per_pass > 0 ? (1.0 / 30.0) / per_pass : 0;
}

void scrolling_text_pass(benchmark::State &state)
{
    std::vector<kit_tag> tags = interface_fonts();
    if (tags.empty()) {
        state.SkipWithError("no font");
        return;
    }
    tags.push_back(make_dialog_tag('bnch', "rectangle top 0 left 0 bottom 1200 right 1600\n"
                                           "item 'prol' id 3 top 0 left 0 bottom 1200 right 1600\n"));
    // The interface fonts are reset before the fixture is made and again after it is gone, so
    // neither this benchmark nor the next one starts with fonts from another tag set.
    reset_interface_fonts();
    // Held by pointer so that it can be destroyed at a chosen moment below, not at the end of the
    // scope.
    auto fixture = std::make_unique<dialog_fixture>(tags, 1024, 768);
    initialize_fonts();
    initialize_fonts_for_new_map();
    dialog *window = new_dialog('bnch', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND | DIALOG_DESIGN_UNITS);
    // There is no early return here: a missing dialog still has to pass through the clearing up at
    // the end.
    if (!window) {
        state.SkipWithError("no dialog");
    } else {
        std::string credits;
        for (i32 i = 0; i < 120; i++) credits += "Credits line " + std::to_string(i) + " for the people who made it\r";
        rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
        set_scrolling_text(window, 3, 0, &white, credits.c_str());
        // 2048 matches 1024 pixels at the two bytes of a 1555 pixel, so it has to change along
        // with the width.
        bitmap *target = new_bitmap(1024, 768, 2048, PIXEL_FORMAT_1555, 0);
        // Start with the text filling the item, the expensive case.
        for (i32 i = 0; i < 800; i++) scroll_scrolling_text(window, 3);
        // The clock starts only now, which leaves the 800 preparing scrolls, more than the
        // screen's 768 rows, out of the figure.
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            scroll_scrolling_text(window, 3);
            draw_dialog(target, window);
        }
        report(state, start);
        dispose_pointer(target);
    }
    // Dialogs go first, then the fonts, and only then the fixture that supplied the tags for both.
    dispose_all_dialogs();
    dispose_fonts();
    fixture.reset();
    reset_interface_fonts();
}
BENCHMARK(scrolling_text_pass)->Unit(benchmark::kMicrosecond);

void color_picker_drag(benchmark::State &state)
{
    auto fixture = std::make_unique<dialog_fixture>(
        std::vector<kit_tag>{make_dialog_tag('bnch', "rectangle top 0 left 0 bottom 1200 right 1600\n"
                                                     "item 'colr' id 1 top 100 left 100 bottom 700 right 900\n")},
        1024, 768);
    dialog *window = new_dialog('bnch', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND | DIALOG_DESIGN_UNITS);
    if (!window) {
        state.SkipWithError("no dialog");
    } else {
        // The cast holds only because item 1 is declared as 'colr' in the tag above; another kind
        // of item would have different data behind it.
        const color_picker_record *record =
            reinterpret_cast<const color_picker_record *>(find_dialog_item(window, 1)->data);
        const rectangle wheel = record->wheel;
        i32 cx = (wheel.left + wheel.right) / 2, cy = (wheel.top + wheel.bottom) / 2;
        i32 radius = (wheel.right - wheel.left) / 2;
        bitmap *target = new_bitmap(1024, 768, 2048, PIXEL_FORMAT_1555, 0);
        i32 step = 0;
        auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            // The pointer moves one degree a pass and starts over after 360, so long runs repeat
            // the same circle.
            double angle = double(step++ % 360) * 3.14159265 / 180.0;
            // 0.7 of the radius keeps the pointer well inside the wheel. With a radius of 100,
            // step 90 lands at the centre's x and 70 below its y.
            action_queue_record input = make_input(i16(cx + std::lround(radius * 0.7 * std::cos(angle))),
                                                   i16(cy + std::lround(radius * 0.7 * std::sin(angle))), NO_KEY_CODE,
                                                   -1, {primary_button});
            const action_queue_record *pointer = &input;
            // The click is handled before the redraw, so each pass draws the picker with the newly
            // chosen position. The procedure takes the address of a pointer to the input, hence
            // the named variable.
            color_picker_control_proc(control_message_click, window, 1, &pointer);
            draw_dialog(target, window);
        }
        report(state, start);
        dispose_pointer(target);
    }
    // No fonts were set up in this benchmark, so only the dialogs and the fixture are released,
    // again in that order.
    dispose_all_dialogs();
    fixture.reset();
}
BENCHMARK(color_picker_drag)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
