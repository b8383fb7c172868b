// Options on the demo data set as a player meets it: the mouse comes as SDL
// events through the input thread, the shell runs its real passes, and the
// window is the offscreen one whose size glReadPixels shows.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/gl.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/fonts.h"
#include "dialogs/simple_controls.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/rectangles.h"
#include "dialogs/slider.h"
#include "support/sdl_driver.h"
#include "interface/action_queue.h"
#include "foundation/string_lists.h"
#include "interface/edit_keyboard_prefs.h"
#include "interface/game_preferences.h"
#include "interface/interface_definition.h"
#include "interface/keyboard_configurations.h"
#include "interface/options_screen.h"
#include "platform/window.h"
#include "render/display_devices.h"
#include "render/screen.h"
#include "support/demo_on_screen.h"
#include "support/input_handover.h"

namespace {

constexpr i16 DISPLAY_MODES = 1098, DISPLAY_DEVICES = 1099, DISPLAY_APPLY = 5;

void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

void push_mouse_button(SDL_Point at, bool down)
{
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = at.x;
    motion.motion.y = at.y;
    push(motion);
    SDL_Event event = {};
    event.button.x = at.x;
    event.button.y = at.y;
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    push(event);
}

// A click on the pass given, handed to the game within that pass: the next
// pass takes it, however many input samples a pass lasts on a busy machine.
void click_at(i32 pass, i32 start, SDL_Point at)
{
    if (pass == start) click_at_once(at);
}

dialog *first_dialog_with_item(i16 item)
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && find_dialog_item(window, item)) return window;
    return nullptr;
}

// The centre of the mode list's row whose mode is width × height, scrolled into view.
bool mode_row_point(dialog *window, i32 width, i32 height, SDL_Point *at)
{
    list_box *list = get_list_item_box(window, DISPLAY_MODES);
    if (!list) return false;
    for (i32 n = 0; n < list->row_count; n++) {
        const auto *row = static_cast<const string_list_row *>(list->rows[n].data);
        const display_mode *mode = get_display_mode_entry(get_current_display_device(), i16(row->value));
        if (!mode || mode->width != width || mode->height != height) continue;
        scroll_list_to_row(n, list);
        rectangle bounds = {}, view = {};
        get_dialog_item_rectangle(window, DISPLAY_MODES, &bounds);
        get_screen_view_rectangle(&view);
        at->x = view.left + window->bounds.left + list->bounds.left + list->horizontal_margin + 10;
        at->y = view.top + window->bounds.top + list->bounds.top + list->vertical_margin + list->rows[n].top +
                list->rows[n].height / 2 - list->scroll;
        return true;
    }
    return false;
}

class OptionsOnScreen : public DemoOnScreen {
protected:
    static void SetUpTestSuite()
    {
        start_on_demo_data("kest-options-on-screen");
        ASSERT_EQ(get_screen_width(), 640);
    }
    void SetUp() override
    {
        as_a_new_player();
        open_main_menu(false);
    }
    void TearDown() override { stop_watching(); }

    // Clicks Options on the menu and runs `step` on every pass once the
    // display page is shown; the passes the screen lasted, -1 when stopped.
    i32 run_options_with(const std::function<void(dialog *page, i32 pass)> &step)
    {
        i32 passes = 0, shown_passes = 0;
        bool stopped = false;
        on_pass = [&] {
            passes++;
            dialog *page = first_dialog_with_item(DISPLAY_MODES);
            if (page && page->opacity >= page->maximum_opacity && !dialogs_are_animating())
                step(page, shown_passes++);
            if (passes > 600 && !stopped) {
                stopped = true;
                shell_set_next_state(shell_state_quit);
            }
        };
        dialog_shell_iterate = shell_pass_with_watcher;
        main_menu_click(5);
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        return stopped ? -1 : passes;
    }

};

// The frame's size as OpenGL reads it back: the viewport the shell set, and
// a read of its far corner that OpenGL accepts.
void read_frame_size(i32 *width, i32 *height)
{
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    *width = viewport[2];
    *height = viewport[3];
    while (glGetError() != GL_NO_ERROR) {
    }
    u8 corner[4] = {};
    glReadPixels(*width - 1, *height - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OptionsOnScreen, apply_on_800_by_600_ends_the_screen_and_the_shell_switches_the_window)
{
    SDL_Point row = {};
    i32 passes = run_options_with([&](dialog *page, i32 pass) {
        if (pass == 0) ASSERT_TRUE(mode_row_point(page, 800, 600, &row));
        click_at(pass, 2, row);
        click_at(pass, 8, item_point(page, DISPLAY_APPLY));
    });
    ASSERT_GT(passes, 0) << "the screen never closed";
    screen_preference_data stored = {};
    load_screen_preferences(&stored);
    const display_mode *mode = get_display_mode_entry(stored.device, stored.mode);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->width, 800);
    EXPECT_EQ(get_screen_width(), 640) << "the screen switches on the shell's way back, not inside Options";

    // The menu's next pass switches.
    shell_iterate();
    EXPECT_TRUE(main_menu_is_open());
    i32 width = 0, height = 0;
    ASSERT_TRUE(get_game_window_size(&width, &height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    shell_iterate();
    read_frame_size(&width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
}

// The tab list: the dialog of seven buttons with the cancel item.
dialog *tab_list()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && count_dialog_items(window) == 7 && find_dialog_item(window, OPTIONS_CANCEL_ITEM) &&
            !find_dialog_item(window, DISPLAY_MODES))
            return window;
    return nullptr;
}

// Every page is reached by a real click on its tab, whichever page is open
// (the screen's backdrops are pictures and take no clicks), and Cancel ends
// the screen.
TEST_F(OptionsOnScreen, each_tab_answers_a_click_from_every_page_and_cancel_ends_the_screen)
{
    const i16 order[] = {OPTIONS_KEYBOARD_PAGE, OPTIONS_GRAPHICS_PAGE, OPTIONS_MOUSE_PAGE, OPTIONS_SOUND_PAGE,
                         OPTIONS_GRAPHICS_PAGE, OPTIONS_DISPLAY_PAGE, OPTIONS_CANCEL_ITEM};
    std::vector<i16> pages_seen, pages_hiding_tabs;
    i32 passes = 0, next = 0, settled = 0;
    bool stopped = false;
    on_pass = [&] {
        passes++;
        if (passes > 900 && !stopped) {
            stopped = true;
            shell_set_next_state(shell_state_quit);
        }
        dialog *tabs = tab_list();
        if (!tabs || tabs->opacity < tabs->maximum_opacity || dialogs_are_animating()) return;
        if (pages_seen.empty() || pages_seen.back() != get_options_page()) {
            pages_seen.push_back(get_options_page());
            keep_screenshot("options_page_" + std::to_string(get_options_page()));
            settled = passes;
            // The tabs stay in sight over every page: a point inside the Cancel button is not black.
            const SDL_Point inside = item_point(tabs, OPTIONS_CANCEL_ITEM, 0.1f, 0.5f);
            u8 colour[4] = {};
            glReadPixels(inside.x, get_screen_height() - 1 - inside.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, colour);
            if (colour[0] + colour[1] + colour[2] == 0) pages_hiding_tabs.push_back(get_options_page());
        }
        // A few passes on each page, then the next tab.
        if (next < i32(std::size(order)) && passes == settled + 4) push_mouse_button(item_point(tabs, order[next]), true);
        if (next < i32(std::size(order)) && passes == settled + 6) {
            push_mouse_button(item_point(tabs, order[next]), false);
            next++;
        }
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    main_menu_click(5);
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    ASSERT_FALSE(stopped) << "the screen never closed; pages seen " << ::testing::PrintToString(pages_seen);
    EXPECT_EQ(pages_seen, (std::vector<i16>{OPTIONS_DISPLAY_PAGE, OPTIONS_KEYBOARD_PAGE, OPTIONS_GRAPHICS_PAGE,
                                            OPTIONS_MOUSE_PAGE, OPTIONS_SOUND_PAGE, OPTIONS_GRAPHICS_PAGE,
                                            OPTIONS_DISPLAY_PAGE}));
    EXPECT_EQ(pages_hiding_tabs, std::vector<i16>{});
    EXPECT_EQ(tab_list(), nullptr);
    EXPECT_EQ(get_options_page(), 0);
}


// Stores the screen preferences of the offscreen display's mode of that size:
// the shell switches to it at its next change of state, as after Apply.
bool store_screen_size(i32 width, i32 height)
{
    screen_preference_data stored = {};
    load_screen_preferences(&stored);
    const i16 device = get_current_display_device() == NONE ? 0 : get_current_display_device();
    for (i16 mode = 0;; mode++) {
        const display_mode *entry = get_display_mode_entry(device, mode);
        if (!entry) return false;
        if (entry->width != width || entry->height != height || entry->depth != 32) continue;
        stored.device = device;
        stored.mode = mode;
        save_screen_preferences(&stored);
        return true;
    }
}

// The screen switched to that size and the main menu opened on it, as after Apply.
void open_main_menu_at(i32 width, i32 height)
{
    ASSERT_TRUE(store_screen_size(width, height));
    DemoOnScreen::open_main_menu(false);
    ASSERT_EQ(get_screen_width(), width);
    ASSERT_EQ(get_screen_height(), height);
}

// A dialog item's rectangle on the screen.
rectangle item_on_screen(dialog *window, i16 item)
{
    rectangle r = {}, view = {};
    get_dialog_item_rectangle(window, item, &r);
    get_screen_view_rectangle(&view);
    offset_rectangle(&r, i16(window->bounds.left + view.left), i16(window->bounds.top + view.top));
    return r;
}

// Opens the screen, clicks the tab of each page in `pages` in turn and runs
// `look` on each pass once that page has settled, `passes_on_a_page` of them;
// then Cancel. False when the screen never closed.
bool visit_pages(const std::vector<i16> &pages,
                 const std::function<void(dialog *tabs, dialog *page, i32 pass)> &look, i32 passes_on_a_page)
{
    i32 passes = 0, asked = -1, next = 0, arrived = -1;
    bool stopped = false;
    on_pass = [&] {
        passes++;
        if (passes > 2400 && !stopped) {
            stopped = true;
            shell_set_next_state(shell_state_quit);
        }
        dialog *tabs = tab_list();
        if (!tabs || !dialog_settled(tabs)) return;
        if (asked < 0) asked = passes;
        dialog *page = get_options_page_dialog();
        const i16 wanted = next < i32(pages.size()) ? pages[std::size_t(next)] : OPTIONS_CANCEL_ITEM;
        if (wanted != OPTIONS_CANCEL_ITEM && get_options_page() == wanted && dialog_settled(page)) {
            if (arrived < 0) arrived = passes;
            look(tabs, page, passes - arrived);
            if (passes - arrived == passes_on_a_page) {
                next++;
                arrived = -1;
                asked = passes;
            }
            return;
        }
        // A click on the tab, asked again while the page has not come.
        if (passes == asked + 2) push_mouse_button(item_point(tabs, wanted), true);
        if (passes == asked + 4) push_mouse_button(item_point(tabs, wanted), false);
        if (passes == asked + 40) asked = passes;
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    main_menu_click(5);
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    return !stopped;
}

const std::pair<i32, i32> screen_sizes[] = {{640, 480}, {1024, 768}};

// The dialog of the screen's title: one static text, item 1.
dialog *title_dialog()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && count_dialog_items(window) == 1 && find_dialog_item(window, 1) &&
            find_dialog_item(window, 1)->procedure == find_control_type('stat'))
            return window;
    return nullptr;
}

// Every page is laid out for the screen it is on: it sits beside the tab
// column, inside the screen, and its items scale with it. The screen is
// called as the main menu calls it; each of its panels is one piece, with no
// speck of its art left at a corner; and the sound page offers no box that
// changes nothing (its third flag is read by no part of the game).
TEST_F(OptionsOnScreen, every_page_sits_beside_the_tabs_scales_with_the_screen_and_its_panels_are_whole)
{
    const std::vector<i16> pages = {OPTIONS_KEYBOARD_PAGE, OPTIONS_MOUSE_PAGE, OPTIONS_DISPLAY_PAGE,
                                    OPTIONS_GRAPHICS_PAGE, OPTIONS_SOUND_PAGE};
    for (const std::pair<i32, i32> &screen : screen_sizes) {
        const i32 width = screen.first, height = screen.second;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        open_main_menu_at(width, height);
        std::vector<i16> seen;
        std::string title;
        std::vector<std::string> specks;
        i32 drawn_where_the_unread_box_was = -1;
        const auto look = [&](dialog *tabs, dialog *page, i32 pass) {
            if (pass != 2) return;
            seen.push_back(get_options_page());
            keep_screenshot("options_" + std::to_string(width) + "_page_" + std::to_string(get_options_page()));
            const std::string where = "page " + std::to_string(get_options_page());
            SCOPED_TRACE(where);
            rectangle view = {};
            get_screen_view_rectangle(&view);
            const i32 tabs_right = tabs->bounds.right + view.left;
            for (dialog_item *item = page->items; item; item = item->next) {
                if (item->flags & ITEM_HIDDEN) continue;
                const rectangle r = item_on_screen(page, item->id);
                SCOPED_TRACE("item " + std::to_string(item->id));
                EXPECT_GE(r.left, tabs_right) << "over the tab column";
                EXPECT_LE(r.right, view.left + width);
                EXPECT_LE(r.bottom, view.top + height);
                // Nothing a player works is less than 40 design units of 1200 tall.
                EXPECT_GE(r.bottom - r.top, height * 40 / 1200 - 1);
            }
            // The page spans what the tab column leaves: 1120 of 1600 design units.
            EXPECT_NEAR(page->bounds.right - page->bounds.left, width * 1120 / 1600, 2);

            const screen_pixels frame = read_screen_pixels();
            if (dialog *named = title_dialog()) {
                const dialog_item *item = find_dialog_item(named, 1);
                title = reinterpret_cast<const static_text_record *>(item->data)->text;
            }
            // A corner pixel of each panel and the screen is the colour of the
            // panel's left edge halfway down, where no item lies.
            std::vector<std::pair<std::string, rectangle>> panels = {
                {"screen", {0, 0, i16(height), i16(width)}}, {"tabs", tabs->bounds}, {"page", page->bounds}};
            for (auto &[name, r] : panels) {
                if (name != "screen") offset_rectangle(&r, view.left, view.top);
                const i32 x = std::max<i32>(r.left, 0) + 1, y = std::max<i32>(r.top, 0) + 1;
                if (frame.at(x, y) != frame.at(x, (r.top + r.bottom) / 2)) specks.push_back(where + " " + name);
            }
            if (get_options_page() == OPTIONS_SOUND_PAGE) {
                const rectangle box = item_on_screen(page, 7);
                const SDL_Point beside = item_point(page, 7, 0, 0);
                const u32 panel = frame.at(beside.x - 3, beside.y);
                drawn_where_the_unread_box_was = 0;
                for (i32 y = box.top; y < box.bottom; y++)
                    for (i32 x = box.left; x < box.right; x++) drawn_where_the_unread_box_was += frame.at(x, y) != panel;
            }
        };
        ASSERT_TRUE(visit_pages(pages, look, 4)) << "the screen never closed";
        EXPECT_EQ(seen, pages);
        EXPECT_EQ(title, "Preferences") << "the main menu's button says Preferences";
        EXPECT_EQ(specks, std::vector<std::string>{});
        EXPECT_EQ(drawn_where_the_unread_box_was, 0);
    }
}

// The sound page as a player sees it: the volume slider's track runs the
// item's width, each check box is a box as tall as its item with its label
// beside it, and dragging the thumb leaves nothing of it behind.
TEST_F(OptionsOnScreen, sound_page_draws_tracks_and_boxes_and_a_drag_leaves_no_thumb_behind)
{
    constexpr i16 VOLUME = 4, FIRST_BOX = 5;
    for (const std::pair<i32, i32> &screen : screen_sizes) {
        const i32 width = screen.first, height = screen.second;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        open_main_menu_at(width, height);
        const std::string size = std::to_string(width);
        rectangle slider = {}, box = {};
        bool looked = false;
        const auto look = [&](dialog *, dialog *page, i32 pass) {
            const i32 thumb = get_slider_thumb_width();
            if (pass == 2) {
                keep_screenshot("options_sound_" + size);
                const screen_pixels frame = read_screen_pixels();
                slider = item_on_screen(page, VOLUME);
                box = item_on_screen(page, FIRST_BOX);
                const i32 middle = (slider.top + slider.bottom) / 2;
                const u32 behind = frame.at(slider.left - 2, middle);
                // The track: the slider's middle row differs from the page behind it all along.
                i32 track = 0;
                for (i32 x = slider.left; x < slider.right; x++)
                    if (frame.at(x, middle) != behind) track++;
                EXPECT_GE(track, (slider.right - slider.left) * 9 / 10) << "the slider shows no track";
                // The box: its left edge runs most of the item's height (a
                // label beside it starts further right).
                const i32 side = box.bottom - box.top;
                i32 low = side, high = -1;
                for (i32 y = 0; y < side; y++)
                    for (i32 x = 0; x < 3; x++)
                        if (frame.at(box.left + x, box.top + y) != behind) {
                            low = std::min(low, y);
                            high = std::max(high, y);
                        }
                EXPECT_GE(high - low + 1, side * 3 / 4) << "the check box is a dot";
                // Its label stands right of the box.
                i32 label = 0;
                for (i32 x = box.left + side; x < box.right; x++)
                    for (i32 y = box.top; y < box.bottom; y++)
                        if (frame.at(x, y) != behind) label++;
                EXPECT_GT(label, side) << "the check box has no label";
                // Grab the thumb where it is, then drag it to the far left.
                const i32 along = get_slider_value(page, VOLUME) * (slider.right - slider.left - thumb) / 100;
                push_mouse_button({slider.left + along + thumb / 2, middle}, true);
            }
            if (pass == 4) push_mouse_button({slider.left + thumb / 2, slider.top + 2}, true);
            if (pass == 6) push_mouse_button({slider.left - 40, slider.top + 2}, true);
            if (pass == 8) push_mouse_button({slider.left - 40, slider.top + 2}, false);
            if (pass == 14) {
                keep_screenshot("options_sound_dragged_" + size);
                EXPECT_EQ(get_slider_value(page, VOLUME), 0);
                const screen_pixels frame = read_screen_pixels();
                const u32 behind = frame.at(slider.left - 2, slider.top + 1);
                i32 left_behind = 0;
                for (i32 x = slider.left + thumb; x < slider.right; x++)
                    if (frame.at(x, slider.top + 1) != behind) left_behind++;
                EXPECT_EQ(left_behind, 0) << "the thumb left copies of itself along the track";
                looked = true;
            }
        };
        ASSERT_TRUE(visit_pages({OPTIONS_SOUND_PAGE}, look, 16)) << "the screen never closed";
        EXPECT_TRUE(looked);
    }
}


// The text of a list's selected row as it reads against its highlight: the
// highlight is the colour most of the row's pixels have, the text the colour
// that stands furthest from it.
double selected_row_contrast(dialog *window, i16 item, const screen_pixels &frame)
{
    list_box *list = get_list_item_box(window, item);
    i32 index = 0;
    if (!list || !find_selected_row(false, &index, list) || index < 0) return 0;
    scroll_list_to_row(index, list);
    rectangle view = {};
    get_screen_view_rectangle(&view);
    const i32 left = view.left + window->bounds.left + list->bounds.left + list->horizontal_margin;
    const i32 right = view.left + window->bounds.left + list->bounds.right - list->horizontal_margin -
                      ((list->flags & 0x1) ? list->scroll_bar_width : 0);
    const i32 top = view.top + window->bounds.top + list->bounds.top + list->vertical_margin +
                    list->rows[index].top - list->scroll;
    std::map<u32, i32> counts;
    for (i32 y = top; y < top + list->rows[index].height; y++)
        for (i32 x = left; x < right; x++) counts[frame.at(x, y)]++;
    u32 highlight = 0;
    i32 most = 0;
    for (const auto &[colour, count] : counts)
        if (count > most) most = count, highlight = colour;
    double best = 1;
    for (const auto &[colour, count] : counts) best = std::max(best, contrast_ratio(colour, highlight));
    return best;
}

// The selected rows of the display page's lists read at every size: their
// text reaches 4.5:1 against the highlight.
TEST_F(OptionsOnScreen, the_display_page_lists_selected_rows_read)
{
    for (const std::pair<i32, i32> &screen : screen_sizes) {
        SCOPED_TRACE(std::to_string(screen.first) + " x " + std::to_string(screen.second));
        open_main_menu_at(screen.first, screen.second);
        bool looked = false;
        const auto look = [&](dialog *, dialog *page, i32 pass) {
            if (pass == 1) {
                // Scrolled so that the selected rows show, then drawn.
                for (i16 item : {DISPLAY_DEVICES, DISPLAY_MODES}) {
                    list_box *list = get_list_item_box(page, item);
                    i32 index = 0;
                    if (list && find_selected_row(false, &index, list)) scroll_list_to_row(index, list);
                    redraw_dialog_item(page, item);
                }
            }
            if (pass != 3) return;
            keep_screenshot("options_display_lists_" + std::to_string(screen.first));
            const screen_pixels frame = read_screen_pixels();
            for (i16 item : {DISPLAY_DEVICES, DISPLAY_MODES})
                EXPECT_GE(selected_row_contrast(page, item, frame), 4.5) << "list " << item;
            looked = true;
        };
        ASSERT_TRUE(visit_pages({OPTIONS_DISPLAY_PAGE}, look, 4)) << "the screen never closed";
        EXPECT_TRUE(looked);
    }
}

// ---------------------------------------------------------------- the key binding editor

// One step of a script worked on the options screen: called on each pass on
// which no dialog animates, with the passes it has had; true when it is done.
using script_step = std::function<bool(i32 pass)>;

// Opens Options from the menu and works the steps in turn; false when the
// screen had to be stopped before the script ran through and the screen closed.
bool run_options_script(const std::vector<script_step> &script)
{
    std::size_t next = 0;
    i32 passes = 0, in_step = 0;
    bool stopped = false;
    on_pass = [&] {
        if (++passes > 3000 && !stopped) {
            stopped = true;
            shell_set_next_state(shell_state_quit);
        }
        if (stopped || next >= script.size() || dialogs_are_animating()) return;
        if (script[next](in_step++)) {
            next++;
            in_step = 0;
        }
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    main_menu_click(5);
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    EXPECT_EQ(next, script.size()) << "the script stopped at step " << next;
    return !stopped && next == script.size();
}

dialog *key_editor()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && window->built_from == 'kepd') return window;
    return nullptr;
}

dialog *options_page() { return get_options_page_dialog(); }

// A real click on an item of the dialog `which` finds, once it has settled,
// handed to the game within the pass.
script_step click_on(const std::function<dialog *()> &which, i16 item)
{
    return [=](i32) {
        dialog *window = which();
        if (!dialog_settled(window)) return false;
        click_at_once(item_point(window, item));
        return true;
    };
}

// A real key pressed and let go, handed to the game within the pass.
script_step press_key(SDL_Scancode key)
{
    return [key](i32) {
        tap_at_once(key);
        return true;
    };
}

// Waits until the condition holds, then `then` runs once.
script_step when(const std::function<bool()> &condition, const std::function<void()> &then = nullptr)
{
    return [=](i32) {
        if (!condition()) return false;
        if (then) then();
        return true;
    };
}

bool editor_open() { return dialog_settled(key_editor()); }
bool editor_gone() { return key_editor() == nullptr && dialog_settled(options_page()); }
bool keyboard_page_shown() { return get_options_page() == OPTIONS_KEYBOARD_PAGE && dialog_settled(options_page()); }

// The five sets as a player who never changed them has them, set 0 current.
void store_default_key_sets()
{
    input_definition sets[NUMBER_OF_KEYBOARD_SETS];
    mouse_controls controls[NUMBER_OF_KEYBOARD_SETS];
    for (i16 n = 0; n < NUMBER_OF_KEYBOARD_SETS; n++) keyboard_set_defaults(&sets[n], &controls[n], n);
    write_keyboard_sets(sets, controls, 0);
    select_keyboard_set(0);
}

u16 key_code_named(const char *name)
{
    const i16 list = get_string_list('inkn');
    for (i32 n = 0; n < string_list_count(list); n++)
        if (std::string(get_string_from_list(list, n)) == name) return u16(n);
    return UNASSIGNED_INPUT_CODE;
}

// The first binding the editor and the page show: the first keyboard binding marked shown.
i16 first_shown_binding()
{
    const input_definition *set = get_current_input_definition();
    for (i16 b = 0; set && b < NUMBER_OF_KEY_BINDINGS; b++)
        if ((set->bindings[b].flags & KEY_BINDING_SHOWN) && set->bindings[b].device == INPUT_DEVICE_KEYBOARD) return b;
    return NONE;
}

std::string first_page_row()
{
    char text[STRING_LIST_TEXT_SIZE] = {};
    if (!options_page() || !get_string_list_row_text(options_page(), 6969, 0, text)) return "";
    return text;
}

std::string first_key_field()
{
    char text[64] = {};
    get_edit_text(key_editor(), i16(KEY_EDITOR_FIRST_NAME_ITEM + 1), text, sizeof text);
    return text;
}

// The Keyboard page's Edit keys opens the editor to real clicks; a key
// changed there and left by Cancel changes nothing, and changed and left by
// OK is what the page lists and what Done keeps: Done does not write back
// the copy the screen read before the editor ran.
TEST_F(OptionsOnScreen, edit_keys_opens_the_editor_and_its_ok_outlives_done)
{
    store_default_key_sets();
    const i16 binding = first_shown_binding();
    ASSERT_NE(binding, NONE);
    const u16 before = get_current_input_definition()->bindings[binding].code;
    const u16 key_p = key_code_named("P");
    ASSERT_NE(key_p, UNASSIGNED_INPUT_CODE);
    ASSERT_NE(before, key_p);
    const i16 first_field = i16(KEY_EDITOR_FIRST_NAME_ITEM + 1);
    std::string row_before;

    const std::vector<script_step> script = {
        click_on(tab_list, OPTIONS_KEYBOARD_PAGE),
        when(keyboard_page_shown, [&] {
            row_before = first_page_row();
            EXPECT_TRUE(is_dialog_item_visible(options_page(), OPTIONS_EDIT_KEYS_ITEM));
        }),
        // Changed, then Cancel: nothing kept.
        click_on(options_page, OPTIONS_EDIT_KEYS_ITEM),
        when(editor_open),
        click_on(key_editor, first_field),
        when([first_field] { return get_dialog_focus(key_editor()) == first_field; }),
        press_key(SDL_SCANCODE_P),
        when([] { return first_key_field() == "P"; }),
        click_on(key_editor, KEY_EDITOR_CANCEL_ITEM),
        when(editor_gone, [&] { EXPECT_EQ(first_page_row(), row_before) << "Cancel changed the page"; }),
        // Changed again, then OK: the page shows it at once.
        click_on(options_page, OPTIONS_EDIT_KEYS_ITEM),
        when(editor_open, [] { keep_screenshot("key_editor_640"); }),
        click_on(key_editor, first_field),
        when([first_field] { return get_dialog_focus(key_editor()) == first_field; }),
        press_key(SDL_SCANCODE_P),
        when([] { return first_key_field() == "P"; }),
        click_on(key_editor, KEY_EDITOR_OK_ITEM),
        when(editor_gone, [&] {
            const std::string row = first_page_row();
            EXPECT_EQ(row.substr(row.rfind(": ") + 2), "P") << row;
        }),
        click_on(tab_list, OPTIONS_DONE_ITEM),
    };
    ASSERT_TRUE(run_options_script(script)) << "the screen never closed";
    EXPECT_EQ(get_options_page(), 0);

    input_definition sets[NUMBER_OF_KEYBOARD_SETS];
    mouse_controls controls[NUMBER_OF_KEYBOARD_SETS];
    read_keyboard_sets(sets, controls);
    EXPECT_EQ(sets[0].bindings[binding].code, key_p) << "Done wrote the stale keys over the editor's";
    EXPECT_EQ(get_current_set_number(), 0);
    EXPECT_EQ(get_current_input_definition()->bindings[binding].code, key_p) << "the game plays with the new key";
    store_default_key_sets();
}

// The editor at each screen size: it covers the screen (not a 640 x 480
// corner of it), every item lies on the screen and apart from the others,
// its right column and bottom row scale with the screen, and it offers
// nothing the game does not act on.
TEST_F(OptionsOnScreen, the_key_editor_is_laid_out_for_the_screen_it_is_on)
{
    for (const std::pair<i32, i32> &screen : screen_sizes) {
        const i32 width = screen.first, height = screen.second;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        open_main_menu_at(width, height);
        store_default_key_sets();
        bool looked = false;
        const auto look = [&] {
            looked = true;
            dialog *editor = key_editor();
            keep_screenshot("key_editor_" + std::to_string(width));
            rectangle view = {};
            get_screen_view_rectangle(&view);
            EXPECT_EQ(editor->bounds.left + view.left, 0);
            EXPECT_EQ(editor->bounds.top + view.top, 0);
            EXPECT_EQ(editor->bounds.right + view.left, width);
            EXPECT_EQ(editor->bounds.bottom + view.top, height);
            std::vector<std::pair<i16, rectangle>> shown;
            for (dialog_item *item = editor->items; item; item = item->next)
                if (is_dialog_item_visible(editor, item->id)) shown.push_back({item->id, item_on_screen(editor, item->id)});
            ASSERT_GT(shown.size(), 20u) << "the bindings were laid out";
            for (std::size_t i = 0; i < shown.size(); i++) {
                const rectangle &r = shown[i].second;
                SCOPED_TRACE("item " + std::to_string(shown[i].first));
                EXPECT_GE(r.left, 0);
                EXPECT_GE(r.top, 0);
                EXPECT_LE(r.right, width);
                EXPECT_LE(r.bottom, height);
                EXPECT_GT(r.bottom - r.top, 12) << "too short for a line of text";
                for (std::size_t j = i + 1; j < shown.size(); j++) {
                    const rectangle &o = shown[j].second;
                    const bool overlap = std::min(r.right, o.right) - std::max(r.left, o.left) > 1 &&
                                         std::min(r.bottom, o.bottom) - std::max(r.top, o.top) > 1;
                    EXPECT_FALSE(overlap) << "overlaps item " << shown[j].first;
                }
            }
            // Each action's name fits its item on one line, in the font the item draws it in.
            for (dialog_item *item = editor->items; item; item = item->next) {
                if (item->id < KEY_EDITOR_FIRST_NAME_ITEM || (item->id - KEY_EDITOR_FIRST_NAME_ITEM) % 2) continue;
                const auto *name = reinterpret_cast<const static_text_record *>(item->data);
                const i32 text_width = get_text_width(get_interface_font(i16(name->font)), -1, name->text);
                EXPECT_LE(text_width, item->bounds.right - item->bounds.left) << "\"" << name->text << "\" is cut";
                EXPECT_LE(get_font_line_height(get_interface_font(i16(name->font))), item->bounds.bottom - item->bounds.top)
                    << name->text;
            }
            // Only what the game acts on is offered: no binding of the action
            // nothing reads, and no box for the set's stored-only option.
            for (dialog_item *item = editor->items; item; item = item->next) {
                if (item->id < KEY_EDITOR_FIRST_NAME_ITEM || (item->id - KEY_EDITOR_FIRST_NAME_ITEM) % 2) continue;
                EXPECT_STRNE(reinterpret_cast<const static_text_record *>(item->data)->text, "Minus");
            }
            EXPECT_FALSE(is_dialog_item_visible(editor, KEY_EDITOR_SET_OPTION_ITEM));
            // OK and Cancel stand at the right and bottom of the screen, whatever its size.
            const rectangle cancel = item_on_screen(editor, KEY_EDITOR_CANCEL_ITEM);
            EXPECT_NEAR(cancel.right, width * 1575 / 1600, 2);
            EXPECT_NEAR(cancel.bottom, height * 1170 / 1200, 2);
        };
        const std::vector<script_step> script = {
            click_on(tab_list, OPTIONS_KEYBOARD_PAGE),
            when(keyboard_page_shown),
            click_on(options_page, OPTIONS_EDIT_KEYS_ITEM),
            when(editor_open, look),
            click_on(key_editor, KEY_EDITOR_CANCEL_ITEM),
            when(editor_gone),
            click_on(tab_list, OPTIONS_CANCEL_ITEM),
        };
        ASSERT_TRUE(run_options_script(script)) << "the screen never closed";
        EXPECT_TRUE(looked);
    }
}

}  // namespace
