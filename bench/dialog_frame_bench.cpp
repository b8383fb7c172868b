// The main menu's dialogs from the demo's own sources, drawn over a cleared
// offscreen frame. "frames_per_33ms" is how many such frames fit in one
// frame's time; "texels_per_surface" is what one frame sends when one item
// is redrawn every frame, against the dialog's whole surface.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "dialog_bench_frame.h"
#include "kit/data_kinds.h"
#include "render/dialog_textures.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"

namespace {

std::string read_text(const std::string &path)
{
    std::vector<u8> bytes;
    kit_read_whole_file(path, &bytes);
    return std::string(bytes.begin(), bytes.end());
}

// The scene owns the tag folder, while the two dialogs are plain pointers that
// stop_dialog_modules() disposes of. They must not be used once the scene is gone.
struct main_menu_scene {
    std::unique_ptr<temporary_tag_folder> folder;
    dialog *buttons = nullptr;
    dialog *title = nullptr;

    // Builds the menu in the order its parts depend on: the context, the tags built from source
    // text, the mounted folder, the modules and last the dialogs. The first step to fail returns
    // false, and the destructor does the cleaning up in that case too.
    bool open()
    {
        if (!make_gl_test_context()) return false;
        folder = std::make_unique<temporary_tag_folder>("kest-dialog-bench");
        const std::string content = std::string(KEST_SOURCE_DIR) + "/content/interface";
        std::vector<kit_tag> tags;
        std::string problem, error;
        for (auto [code, name, source] : {std::tuple{tag('main'), "main", "main.dialog"}, {tag('maio'), "maio", "title.dialog"}}) {
            std::vector<u8> data;
            if (!kit_build_dialog_text(read_text(content + "/" + source), &data, &problem)) return false;
            tags.push_back(make_kit_tag('bina', name, data, code));
        }
        std::vector<kit_tag> shapes;
        // Collections are built like the dialogs above, but the builder also takes the content
        // folder.
        for (auto [code, name, source] :
             {std::tuple{tag('MBG1'), "panel", "main_background.collection"}, {tag('MTit'), "title", "title.collection"}}) {
            std::vector<u8> data;
            if (!kit_build_collection_text(read_text(content + "/" + source), content, &data, &problem)) return false;
            shapes.push_back(make_kit_tag('.256', name, data, code, 4));
        }
        // The order matters: the folder is mounted only after both writes have succeeded.
        if (!folder->write_local(tags, &error) || !folder->write_monolithic("tags/small.tag", 3, shapes, &error) ||
            !folder->mount())
            return false;
        // The modules start over the mounted folder, so this cannot move above the mount.
        start_dialog_modules();
        buttons = new_dialog('main', nullptr, nullptr, 1, DIALOG_DESIGN_UNITS);
        title = new_dialog('maio', nullptr, nullptr, NONE, DIALOG_DESIGN_UNITS);
        if (!buttons || !title) return false;
        set_dialog_background(buttons, get_collection('MBG1'), 0);
        set_dialog_background(title, get_collection('MTit'), 0);
        set_dialog_fade(title, 30.0f, 0.5f);
        // Set after the fade, so that both dialogs begin at full opacity with no hold, and not
        // part of the way through fading in.
        for (dialog *window : {buttons, title}) window->opacity = 1.0f, window->fade_on_hold = 0;
        return true;
    }
    void frame() { draw_dialog_frame(); }
    // Runs in the opposite order to open(): the modules stop while the folder and the context they
    // were started over still exist.
    ~main_menu_scene()
    {
        stop_dialog_modules();
        folder.reset();
        destroy_gl_test_window();
    }
};

void main_menu_frame(benchmark::State &state)
{
    main_menu_scene scene;
    if (!scene.open()) {
        state.SkipWithError("the main menu could not be built");
        return;
    }
    // One frame is drawn before the clock starts, which keeps the cost of the first drawing out of
    // the mean.
    scene.frame();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) scene.frame();
    report_frames_per_33ms(state, start);
}
BENCHMARK(main_menu_frame)->Unit(benchmark::kMillisecond);

void main_menu_frame_with_an_item_redrawn(benchmark::State &state)
{
    main_menu_scene scene;
    if (!scene.open()) {
        state.SkipWithError("the main menu could not be built");
        return;
    }
    scene.frame();
    // The count is a running total, so it is read after the first frame and subtracted later. What
    // that frame sent is thus left out.
    u64 before = get_dialog_texels_sent();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Asked for before the frame, so that the same frame redraws the item and sends it.
        redraw_dialog_item(scene.buttons, 4);
        scene.frame();
    }
    report_frames_per_33ms(state, start);
    double surface = double(scene.buttons->offscreen->width) * scene.buttons->offscreen->height;
    double per_frame = state.iterations() ? double(get_dialog_texels_sent() - before) / double(state.iterations()) : 0;
    // A value of 1 means a whole surface's worth was sent each frame. With a 640 × 480 surface of
    // 307200 texels, sending 30720 a frame would give 0.1.
    state.counters["texels_per_surface"] = surface > 0 ? per_frame / surface : 0;
}
BENCHMARK(main_menu_frame_with_an_item_redrawn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
