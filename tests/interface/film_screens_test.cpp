// The load, save and film screens on the demo data set, as a player meets
// them: keys and mouse clicks come as SDL events through the input thread,
// and the previews are read back from the OpenGL frame.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/simple_controls.h"
#include "dialogs/slider.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/film_screens.h"
#include "interface/game_preferences.h"
#include "interface/interface_definition.h"
#include "interface/map_list.h"
#include "platform/events.h"
#include "render/display_devices.h"
#include "render/screen.h"
#include "support/demo_data.h"
#include "support/input_handover.h"
#include "support/recording_files.h"
#include "support/tag_folder.h"
#include "world/mesh.h"

namespace fs = std::filesystem;

namespace {

using steady = std::chrono::steady_clock;

// ---------------------------------------------------------------- the script

// Steps run one at a time on the passes of the modal runs; a step returns
// true when it is done. A script that does not finish in time asks the shell
// to quit, which ends every modal run, so a screen that waits for more than
// the script gives fails the test instead of hanging it.
struct script_state {
    std::deque<std::function<bool()>> steps;
    steady::time_point not_before;
    steady::time_point deadline;
    bool timed_out = false;
};
script_state script;

i32 scripted_pass()
{
    i32 result = shell_iterate();
    steady::time_point now = steady::now();
    if (!script.steps.empty() && now >= script.not_before && script.steps.front()()) {
        script.steps.pop_front();
        if (std::getenv("KEST_TRACE_SCRIPT")) std::fprintf(stderr, "step done, %zu left\n", script.steps.size());
    }
    if (now > script.deadline && !script.timed_out) {
        script.timed_out = true;
        // What was on the screen when the script stalled.
        for (dialog *window = get_first_dialog(); window; window = window->next) {
            std::fprintf(stderr, "dialog %p opacity %.2f of %.2f shown %d items", static_cast<void *>(window),
                window->opacity, window->maximum_opacity, window->state_flags & DIALOG_STATE_SHOWN);
            for (dialog_item *item = window->items; item; item = item->next) std::fprintf(stderr, " %d", item->id);
            std::fprintf(stderr, "\n");
        }
        shell_set_next_state(shell_state_quit);
    }
    // A screen that does not even end on the quit would hang the run.
    if (now > script.deadline + std::chrono::seconds(20)) {
        std::fprintf(stderr, "a screen outlived the script and the quit\n");
        std::_Exit(1);
    }
    return result;
}

void then(std::function<bool()> step)
{
    script.steps.push_back(std::move(step));
}
void pause_for(i32 milliseconds)
{
    then([milliseconds] {
        script.not_before = steady::now() + std::chrono::milliseconds(milliseconds);
        return true;
    });
}
// Runs the check once when the script reaches it.
void at_this_point(std::function<void()> check)
{
    then([check] {
        check();
        return true;
    });
}

void push_mouse(i32 x, i32 y, i32 button_state)  // -1 motion only, 1 down, 0 up
{
    SDL_Event event = {};
    SDL_Window *window = SDL_GL_GetCurrentWindow();
    u32 id = window ? SDL_GetWindowID(window) : 0;
    if (button_state < 0) {
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = id;
        event.motion.x = x;
        event.motion.y = y;
    } else {
        event.type = button_state ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = id;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = button_state ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
    }
    SDL_PushEvent(&event);
}

// A press and its release are handed over from within one step: a pass of
// the screens may last many samples on a busy machine, and a key held over
// one would repeat, a release between two clicks would outlast a double click.
void key(SDL_Scancode scancode, bool shifted = false)
{
    at_this_point([=] {
        make_room_for_input();
        hand_over_to_game([=] {
            if (shifted) push_key(SDL_SCANCODE_LSHIFT, true);
            push_key(scancode, true);
        });
        hand_over_to_game([=] {
            push_key(scancode, false);
            if (shifted) push_key(SDL_SCANCODE_LSHIFT, false);
        });
    });
    pause_for(70);
}

void type(const std::string &text)
{
    for (char c : text) {
        if (c >= 'a' && c <= 'z') key(SDL_Scancode(SDL_SCANCODE_A + (c - 'a')));
        else if (c >= 'A' && c <= 'Z') key(SDL_Scancode(SDL_SCANCODE_A + (c - 'A')), true);
        else if (c == ' ') key(SDL_SCANCODE_SPACE);
        else if (c == '.') key(SDL_SCANCODE_PERIOD);
        else if (c == '/') key(SDL_SCANCODE_SLASH);
        else ADD_FAILURE() << "the script cannot type " << c;
    }
}

void erase(i32 count)
{
    for (i32 i = 0; i < count; i++) key(SDL_SCANCODE_BACKSPACE);
}

struct point {
    i32 x = -1, y = -1;
};

// A click (or `times` clicks, a double click) where `where` says when the
// script gets there; nowhere fails. The game takes a double click from the
// input thread's samples: a release of 1 to 9 samples between two presses.
void clicks(std::function<point()> where, i32 times)
{
    auto target = std::make_shared<point>();
    then([=] {
        *target = where();
        if (target->x < 0) ADD_FAILURE() << "nothing to click";
        else push_mouse(target->x, target->y, -1);
        return true;
    });
    pause_for(60);
    at_this_point([=] {
        if (target->x < 0) return;
        make_room_for_input();
        for (i32 i = 0; i < times; i++)
            for (i32 down : {1, 0}) hand_over_to_game([=] { push_mouse(target->x, target->y, down); });
    });
    pause_for(100);
}

void click(std::function<point()> where) { clicks(std::move(where), 1); }
void double_click(std::function<point()> where) { clicks(std::move(where), 2); }

void wait_until(std::function<bool()> condition)
{
    then(std::move(condition));
}

// ---------------------------------------------------------------- the screens

dialog *name_dialog();

// The newest dialog from `from` on that holds both items, leaving out the
// alert and the name dialog; none when no dialog does. The newest, because
// the screens open over a game whose bars were made first with the same item
// numbers (a bar holds 1 to 11): the first match would be a bar.
dialog *dialog_with(dialog *from, i16 first, i16 second)
{
    dialog *found = nullptr;
    dialog *asking = name_dialog();
    for (dialog *window = from; window; window = window->next)
        if (window != alert && window != asking && find_dialog_item(window, first) && find_dialog_item(window, second))
            found = window;
    return found;
}
dialog *list_panel()
{
    return dialog_with(get_first_dialog(), 999, 999);
}
// The screen's panel follows its list; without the list no screen is open.
dialog *panel()
{
    dialog *list = list_panel();
    return list ? dialog_with(list->next, 11, 8) : nullptr;
}
// The preview is built right after the panel.
dialog *preview()
{
    dialog *p = panel();
    return p ? p->next : nullptr;
}

bool settled()
{
    if (dialogs_are_animating()) return false;
    // The screen's own dialogs and what opens over them: the game's bars
    // underneath fade as the game has them.
    for (dialog *window = list_panel(); window; window = window->next)
        if (window->opacity < window->maximum_opacity) return false;
    return true;
}
void wait_for_screen()
{
    wait_until([] { return panel() && preview() && settled(); });
    pause_for(100);
}

rectangle on_screen(dialog *window, const rectangle &inside)
{
    rectangle view = {};
    get_screen_view_rectangle(&view);
    return {i16(inside.top + window->bounds.top + view.top), i16(inside.left + window->bounds.left + view.left),
        i16(inside.bottom + window->bounds.top + view.top), i16(inside.right + window->bounds.left + view.left)};
}

point centre_of_item(dialog *window, i16 item)
{
    rectangle bounds = {};
    if (!window || !get_dialog_item_rectangle(window, item, &bounds)) return {};
    rectangle r = on_screen(window, bounds);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The tag name dialog over a screen: OK 1, cancel 2, the name 3, the prompt 4.
dialog *name_dialog()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (window != alert && find_dialog_item(window, 1) && find_dialog_item(window, 3) &&
            find_dialog_item(window, 4) && find_dialog_item(window, 999))
            return window;
    return nullptr;
}

// A button of the screen's list or panel.
std::function<point()> button(i16 item)
{
    return [item] {
        for (dialog *window : {list_panel(), panel()})
            if (window && find_dialog_item(window, item)) return centre_of_item(window, item);
        return point{};
    };
}
std::function<point()> name_dialog_button(i16 item)
{
    return [item] { return centre_of_item(name_dialog(), item); };
}
std::function<point()> alert_button(i16 item)
{
    return [item] { return alert ? centre_of_item(alert, item) : point{}; };
}

std::vector<std::string> listed_names()
{
    std::vector<std::string> names;
    dialog *window = list_panel();
    for (i32 i = 0; window && i < get_list_item_row_count(window, 999); i++) {
        const void *data = nullptr;
        u16 size = 0;
        if (get_list_item_row(window, 999, i, &data, &size))
            names.push_back(static_cast<const tag_list_row *>(data)->name);
    }
    return names;
}

std::function<point()> row_named(const std::string &name)
{
    return [name] {
        dialog *window = list_panel();
        list_box *list = window ? get_list_item_box(window, 999) : nullptr;
        std::vector<std::string> names = listed_names();
        auto found = std::find(names.begin(), names.end(), name);
        if (!list || found == names.end()) return point{};
        const list_row &row = list->rows[found - names.begin()];
        rectangle bounds = {};
        get_dialog_item_rectangle(window, 999, &bounds);
        rectangle r = on_screen(window, bounds);
        return point{(r.left + r.right) / 2, r.top + list->vertical_margin + row.top + row.height / 2 - list->scroll};
    };
}

std::string selected_name();

// Clicks the row and waits until the screen has it selected and shown.
void choose_row(const std::string &name)
{
    click(row_named(name));
    wait_until([name] { return selected_name() == name; });
    pause_for(200);
}

std::string static_text(dialog *window, i16 item)
{
    dialog_item *found = window ? find_dialog_item(window, item) : nullptr;
    return found ? reinterpret_cast<static_text_record *>(found->data)->text : "";
}

std::string selected_name()
{
    dialog *window = list_panel();
    tag_handle handle = window ? get_tag_list_selection(window, 999) : tag_handle(NONE);
    const char *name = handle == NONE ? nullptr : get_tag_name(handle);
    return name ? name : "";
}

// ---------------------------------------------------------------- the frame

struct frame_pixels {
    i32 width = 0, height = 0;
    std::vector<u8> rgba;  // top row first

    const u8 *at(i32 x, i32 y) const { return &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4]; }
};

frame_pixels read_frame()
{
    frame_pixels frame;
    frame.width = get_screen_width();
    frame.height = get_screen_height();
    std::vector<u8> bottom_up(std::size_t(frame.width) * std::size_t(frame.height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    frame.rgba.resize(bottom_up.size());
    const std::size_t row = std::size_t(frame.width) * 4;
    for (i32 y = 0; y < frame.height; y++)
        std::copy_n(&bottom_up[std::size_t(frame.height - 1 - y) * row], row, &frame.rgba[std::size_t(y) * row]);
    return frame;
}

struct colour {
    double red = 0, green = 0, blue = 0;
};

// The mean colour of the cell (column, row) of a grid over the preview and
// over the stored snapshot (alpha, blue, green, red; top row first). Cells
// are taken a little inside, so that scaling never mixes neighbours in.
constexpr i32 GRID_COLUMNS = 4, GRID_ROWS = 4;

colour frame_cell(const frame_pixels &frame, const rectangle &area, i32 column, i32 row)
{
    colour sum;
    i32 n = 0;
    i32 width = area.right - area.left, height = area.bottom - area.top;
    for (i32 y = area.top + height * (4 * row + 1) / (4 * GRID_ROWS); y < area.top + height * (4 * row + 3) / (4 * GRID_ROWS); y++)
        for (i32 x = area.left + width * (4 * column + 1) / (4 * GRID_COLUMNS);
             x < area.left + width * (4 * column + 3) / (4 * GRID_COLUMNS); x++) {
            const u8 *p = frame.at(x, y);
            sum.red += p[0], sum.green += p[1], sum.blue += p[2], n++;
        }
    if (n) sum.red /= n, sum.green /= n, sum.blue /= n;
    return sum;
}

colour snapshot_cell(const std::vector<u8> &pixels, i32 column, i32 row)
{
    colour sum;
    i32 n = 0;
    for (i32 y = 240 * (4 * row + 1) / (4 * GRID_ROWS); y < 240 * (4 * row + 3) / (4 * GRID_ROWS); y++)
        for (i32 x = 320 * (4 * column + 1) / (4 * GRID_COLUMNS); x < 320 * (4 * column + 3) / (4 * GRID_COLUMNS); x++) {
            const u8 *p = &pixels[(std::size_t(y) * 320 + std::size_t(x)) * 4];
            sum.red += p[3], sum.green += p[2], sum.blue += p[1], n++;
        }
    if (n) sum.red /= n, sum.green /= n, sum.blue /= n;
    return sum;
}

// The largest difference of a channel between the preview's cells and the snapshot's.
double preview_difference(const frame_pixels &frame, dialog *window, const std::vector<u8> &pixels)
{
    rectangle area = on_screen(window, {0, 0, rectangle_height(&window->bounds), rectangle_width(&window->bounds)});
    double worst = 0;
    for (i32 row = 0; row < GRID_ROWS; row++)
        for (i32 column = 0; column < GRID_COLUMNS; column++) {
            colour a = frame_cell(frame, area, column, row), b = snapshot_cell(pixels, column, row);
            worst = std::max({worst, std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
        }
    return worst;
}

// ---------------------------------------------------------------- the fixture

std::vector<std::string> tag_names(tag group)
{
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = group;
    std::vector<tag_handle> handles(1000);
    i32 count = find_matching_tags(&pattern, handles.data(), i32(handles.size()));
    std::vector<std::string> names;
    for (i32 i = 0; i < count; i++) names.push_back(get_tag_name(handles[std::size_t(i)]));
    std::sort(names.begin(), names.end());
    return names;
}

tag_handle named(tag group, const char *name)
{
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = group;
    std::snprintf(pattern.name, sizeof(pattern.name), "%s", name);
    tag_handle handle = NONE;
    return find_matching_tags(&pattern, &handle, 1) > 0 ? handle : tag_handle(NONE);
}

std::time_t fixed_clock()
{
    return 1797136200;  // 2026-12-13 04:30 UTC
}

i32 count_of(const std::string &text, const std::string &part)
{
    i32 n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class FilmScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        folder = new temporary_tag_folder("kest-film-screens");
        std::string error;
        ASSERT_TRUE(write_demo_data(folder->root.string(), &error)) << error;
        ASSERT_TRUE(folder->mount());
        register_custom_control_types();
        initialize_kest();
        ASSERT_GT(get_screen_width(), 0);
        film_screens_clock = fixed_clock;
    }
    static void TearDownTestSuite()
    {
        film_screens_clock = nullptr;
        set_input_sampling_enabled(false);
        dialog_shell_iterate = shell_iterate;
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        set_input_sampling_enabled(true);
        script = script_state{};
        // Only a stuck screen runs this long: a long script on a busy machine takes minutes.
        script.deadline = steady::now() + std::chrono::seconds(400);
        // The screens run over a game, as from the game menu, so that the
        // shell passes input to their dialogs as it does for a player.
        play_ashford();
        dialog_shell_iterate = scripted_pass;
        clear_error();
    }
    void TearDown() override
    {
        dialog_shell_iterate = shell_iterate;
        set_input_sampling_enabled(false);
        EXPECT_FALSE(script.timed_out) << "the script ran out of time";
        EXPECT_TRUE(script.steps.empty()) << script.steps.size() << " steps were not reached";
        delete_alert();
        flush_action_queue();
    }

    // A local game of Ashford at the difficulty (the highest unless said), played a little.
    static void play_ashford(i16 difficulty = 4)
    {
        if (!restart_game && game_globals && game_globals->shell_state == shell_state_game && mesh_is_loaded() &&
            game_can_be_saved() && game_globals->difficulty_level == difficulty)
            return;
        restart_game = false;
        get_game_preferences()->difficulty = difficulty;
        dialog_shell_iterate = shell_iterate;
        start_game_on_mesh('ashf', true);
        for (i32 i = 0; i < 100 && shell_state_change_pending(); i++) shell_iterate();
        for (i32 i = 0; i < 2000 && !(mesh_is_loaded() && game_globals->game_time > 60); i++) shell_iterate();
        ASSERT_TRUE(mesh_is_loaded());
        ASSERT_TRUE(game_can_be_saved());
        ASSERT_EQ(get_recording_globals()->state, recording_state_recording);
        ASSERT_EQ(game_globals->difficulty_level, difficulty);
    }

    // The save screen from the game, the script typing `name` over the default.
    static bool save_as(const std::string &name)
    {
        wait_for_screen();
        erase(24);
        type(name);
        click(button(11));
        return save_game();
    }

    static temporary_tag_folder *folder;
    static bool restart_game;

public:
    static fs::path tag_root() { return folder->root; }  // the game's recording was taken over: the next test starts afresh
};

bool FilmScreens::restart_game = false;

temporary_tag_folder *FilmScreens::folder = nullptr;

TEST_F(FilmScreens, a_game_saved_as_ford_shows_its_snapshot_and_difficulty_and_loads)
{
    play_ashford();
    // The panel shows what is being saved: the name as typed, the date, the difficulty.
    std::string date, difficulty, typed_name;
    wait_for_screen();
    erase(24);
    type("Ford");
    at_this_point([&] {
        date = static_text(panel(), 7);
        difficulty = static_text(panel(), 8);
        typed_name = static_text(panel(), 4);
    });
    click(button(11));
    ASSERT_TRUE(save_game());
    EXPECT_EQ(typed_name, "Ford");
    EXPECT_EQ(date, "2026-12-13 04:30");
    EXPECT_EQ(difficulty, "Difficulty: Legendary");
    tag_handle ford = named('save', "Ford");
    ASSERT_NE(ford, NONE);
    EXPECT_EQ(panel(), nullptr) << "the save screen stayed";

    u16 width = 0, height = 0, format = 0;
    u8 *stored = read_saved_game_snapshot(ford, &width, &height, &format);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 240);
    std::vector<u8> pixels(stored, stored + SNAPSHOT_SIZE);
    dispose_pointer(stored);
    // A picture of the map, not a blank: only then does matching it mean something.
    std::vector<u32> colours;
    for (std::size_t i = 0; i < pixels.size(); i += 4 * 97)
        colours.push_back(u32(pixels[i + 1]) << 16 | u32(pixels[i + 2]) << 8 | pixels[i + 3]);
    std::sort(colours.begin(), colours.end());
    EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 8);

    // The load screen: choosing Ford shows its snapshot and its difficulty.
    double difference = -1;
    std::string shown_difficulty, shown_name;
    wait_for_screen();
    choose_row("Ford");
    at_this_point([&] {
        shell_iterate();
        frame_pixels frame = read_frame();
        difference = preview_difference(frame, preview(), pixels);
        shown_difficulty = static_text(panel(), 8);
        shown_name = static_text(panel(), 4);
    });
    click(button(11));
    tag_handle chosen = run_load_game_screen();
    EXPECT_EQ(chosen, ford);
    EXPECT_EQ(shown_name, "Ford");
    EXPECT_EQ(shown_difficulty, "Legendary");
    EXPECT_GE(difference, 0);
    EXPECT_LT(difference, 20) << "the preview is not the stored snapshot";
    EXPECT_EQ(panel(), nullptr) << "the load screen stayed";
}

TEST_F(FilmScreens, a_double_click_on_a_row_loads_it)
{
    tag_handle pond = write_recording_file({'save', "Pond", 'ashf', 1, 3, true, 3});
    ASSERT_NE(pond, NONE);
    std::vector<dialog *> before;
    for (dialog *window = get_first_dialog(); window; window = window->next) before.push_back(window);
    wait_for_screen();
    choose_row("Pond");
    pause_for(600);  // the choosing click is not the first of the two
    double_click(row_named("Pond"));
    EXPECT_EQ(run_load_game_screen(), pond);
    std::vector<dialog *> after;
    for (dialog *window = get_first_dialog(); window; window = window->next) after.push_back(window);
    EXPECT_EQ(after, before) << "a dialog of the screen was left";
    // The screen ends on the second press: the release still comes, in the game.
    while (!script.steps.empty() && !script.timed_out) scripted_pass();
    delete_local_tag(pond);
}

TEST_F(FilmScreens, saving_under_a_name_in_use_asks_and_no_keeps_the_dialog)
{
    play_ashford();
    tag_handle first = write_recording_file({'save', "Harbour", 'ashf', 0, 3, true, 0});
    ASSERT_NE(first, NONE);
    tag_info before;
    ASSERT_TRUE(get_tag_info(first, &before));

    std::vector<std::string> questions;
    bool dialog_after_no = false;
    auto note_question = [&] {
        if (alert) questions.push_back(static_text(alert, 4));
        return alert != nullptr;
    };
    wait_for_screen();
    erase(24);
    type("harbour");
    click(button(11));
    wait_until(note_question);
    click(alert_button(1));  // no
    wait_until([] { return alert == nullptr; });
    pause_for(200);
    at_this_point([&] { dialog_after_no = panel() != nullptr; });
    click(button(11));
    wait_until(note_question);
    click(alert_button(2));  // yes
    ASSERT_TRUE(save_game());

    EXPECT_TRUE(dialog_after_no) << "no closed the save screen";
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], "The save game \"Harbour\" already exists.  Are you sure you want to overwrite it?");
    // One saved game of that name, the new one, and nothing left under another name.
    std::vector<std::string> names = tag_names('save');
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                  [](const std::string &n) { return n.find("arbour") != std::string::npos; }),
        1);
    tag_handle saved = named('save', "harbour");
    ASSERT_NE(saved, NONE);
    recording_header header;
    ASSERT_TRUE(read_recording_game_data(saved, &header));
    EXPECT_EQ(header.origin, 1);
    EXPECT_EQ(header.setup.parameters.head.difficulty_level, 4) << "the old saved game is still there";
    EXPECT_GT(header.length, 0u);
}

TEST_F(FilmScreens, names_without_a_letter_keep_save_disabled_and_others_stay_in_the_folder)
{
    play_ashford();
    std::vector<std::pair<std::string, bool>> enabled;
    auto note = [&](const std::string &text) {
        at_this_point([&enabled, text] { enabled.push_back({text, is_dialog_item_enabled(panel(), 11)}); });
    };
    wait_for_screen();
    erase(24);
    note("");
    type("   ");
    note("   ");
    erase(3);
    type(".");
    note(".");
    type(".");
    note("..");
    erase(2);
    type("../x");
    note("../x");
    click(button(11));
    ASSERT_TRUE(save_game());
    EXPECT_EQ(enabled, (std::vector<std::pair<std::string, bool>>{
                           {"", false}, {"   ", false}, {".", false}, {"..", false}, {"../x", true}}));

    wait_for_screen();
    erase(24);
    type("a/b");
    click(button(11));
    ASSERT_TRUE(save_game());

    // Both stay inside the saved games' folder, under names with no separator.
    for (const char *name : {".._x", "a_b"}) EXPECT_NE(named('save', name), NONE) << name;
    std::vector<std::string> stray;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder->root)) {
        std::string file = entry.path().filename().string();
        if (file == "x" || file == "b" || file == ".._x" || file == "a_b")
            if (entry.path().parent_path().filename() != "saved games") stray.push_back(entry.path().string());
    }
    EXPECT_TRUE(stray.empty()) << stray.front();
}

TEST_F(FilmScreens, unplayable_films_are_left_out_and_reported_once)
{
    ASSERT_NE(write_recording_file({'reco', "Future film", 'ashf', 2, 4, true, 0}), NONE);
    ASSERT_NE(write_unreadable_recording('reco', "Torn film"), NONE);
    ASSERT_NE(write_recording_file({'reco', "River film", 'ashf', 0, 3, false, 0}), NONE);
    std::string log_before = folder->log();
    std::vector<std::string> listed;
    game_setup setup;
    wait_for_screen();
    at_this_point([&] { listed = listed_names(); });
    click(button(10));
    EXPECT_FALSE(run_film_screen(&setup));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "River film"), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "Future film"), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "Torn film"), listed.end());
    std::string log = folder->log().substr(log_before.size());
    EXPECT_EQ(count_of(log, "recording 'Future film' is not the latest version. (4 != 3)"), 1) << log;
    delete_local_tag(named('reco', "Future film"));
    delete_local_tag(named('reco', "Torn film"));
}

TEST_F(FilmScreens, films_are_deleted_renamed_and_kept_but_the_last_film_keeps_its_name)
{
    play_ashford();  // the last game's film exists
    const char *last = get_default_recording_name(0);
    ASSERT_NE(named('reco', last), NONE);
    ASSERT_NE(write_recording_file({'reco', "Old film", 'ashf', 0, 3, true, 0}), NONE);
    ASSERT_NE(write_recording_file({'reco', "Spare film", 'ashf', 0, 3, true, 0}), NONE);

    bool rename_for_last = true, rename_for_old = false;
    std::vector<std::string> names_at_end;
    game_setup setup;
    wait_for_screen();
    choose_row(last);
    at_this_point([&] { rename_for_last = is_dialog_item_enabled(list_panel(), 6); });
    choose_row("Old film");
    at_this_point([&] { rename_for_old = is_dialog_item_enabled(list_panel(), 6); });
    click(button(6));
    wait_until([] { return name_dialog() != nullptr && settled(); });
    type("Harbour film");
    click(name_dialog_button(1));
    wait_until([] { return name_dialog() == nullptr; });
    choose_row("Spare film");
    click(button(5));
    wait_until([] { return alert != nullptr; });
    click(alert_button(2));  // yes
    wait_until([] {
        std::vector<std::string> names = listed_names();
        return std::find(names.begin(), names.end(), "Spare film") == names.end();
    });
    click(button(7));
    wait_until([] { return name_dialog() != nullptr && settled(); });
    type("Kept");
    click(name_dialog_button(1));
    wait_until([] { return name_dialog() == nullptr; });
    pause_for(200);
    at_this_point([&] { names_at_end = listed_names(); });
    click(button(10));
    EXPECT_FALSE(run_film_screen(&setup));

    EXPECT_FALSE(rename_for_last);
    EXPECT_TRUE(rename_for_old);
    std::vector<std::string> films = tag_names('reco');
    EXPECT_NE(std::find(films.begin(), films.end(), "Harbour film"), films.end());
    EXPECT_EQ(std::find(films.begin(), films.end(), "Old film"), films.end());
    EXPECT_EQ(std::find(films.begin(), films.end(), "Spare film"), films.end());
    EXPECT_NE(std::find(films.begin(), films.end(), last), films.end());
    std::sort(names_at_end.begin(), names_at_end.end());
    EXPECT_EQ(names_at_end, films) << "the list was not refilled";
    // The kept film is the last film's copy.
    tag_handle kept = named('reco', "Kept");
    ASSERT_NE(kept, NONE);
    tag_info kept_info, last_info;
    ASSERT_TRUE(get_tag_info(kept, &kept_info));
    ASSERT_TRUE(get_tag_info(named('reco', last), &last_info));
    EXPECT_EQ(kept_info.size, last_info.size);
}

// Only a whole 320 x 240 snapshot of the game's format is shown; anything
// else shows the default picture.
TEST_F(FilmScreens, previews_fall_back_to_the_default_picture)
{
    struct preview_case {
        const char *name;
        bool snapshot;
        i32 field;   // offset in the saved-game header to corrupt, -1 none
        u16 value;
        bool shown;
    };
    const preview_case cases[] = {
        {"Whole", true, -1, 0, true},
        {"No snapshot", false, -1, 0, false},
        {"Wide snapshot", true, 0, 321, false},
        {"Short snapshot", true, 2, 120, false},
        {"Other format", true, 16, 1, false},
    };
    std::vector<u8> pixels = recording_file_snapshot(9);
    for (const preview_case &c : cases) {
        tag_handle handle = write_recording_file({'save', c.name, 'ashf', 2, 3, c.snapshot, 9});
        ASSERT_NE(handle, NONE) << c.name;
        if (c.field >= 0) {
            const u8 bytes[2] = {u8(c.value >> 8), u8(c.value)};
            ASSERT_TRUE(tag_file_write(&handle, RECORDING_HEADER_SIZE + u32(c.field), 2, bytes)) << c.name;
        }
    }
    std::vector<std::pair<std::string, double>> differences;
    wait_for_screen();
    for (const preview_case &c : cases) {
        std::string name = c.name;
        choose_row(name);
        at_this_point([&differences, name] {
            shell_iterate();
            differences.push_back({name, preview_difference(read_frame(), preview(), recording_file_snapshot(9))});
        });
    }
    click(button(10));
    EXPECT_EQ(run_load_game_screen(), NONE);
    ASSERT_EQ(differences.size(), std::size(cases));
    for (std::size_t i = 0; i < differences.size(); i++) {
        if (cases[i].shown) EXPECT_LT(differences[i].second, 20) << differences[i].first;
        else EXPECT_GT(differences[i].second, 60) << differences[i].first;
    }
    for (const preview_case &c : cases) delete_local_tag(named('save', c.name));
}

// Spoils a written film or saved game on disk, as a player's disk or another
// version of the game may.
void store_version(tag_handle handle, u16 version)
{
    const u8 bytes[2] = {u8(version >> 8), u8(version)};
    ASSERT_TRUE(tag_file_write(&handle, 0, 2, bytes));
}
void tear_first_block(tag_handle handle)
{
    recording_header header;
    ASSERT_TRUE(read_recording_header(handle, &header));
    recording_block_header block = {RECORDING_BLOCK_LAST, 0, 3};  // three commands in no bytes
    byte_swap_recording_block_header(&block);
    ASSERT_TRUE(tag_file_write(&handle, header.first_block_offset, sizeof(block), &block));
}

// A choice that cannot be played is refused over the screen with the reason,
// and the screen goes on: the next row is taken as usual.
TEST_F(FilmScreens, unplayable_choices_are_refused_with_the_reason_and_the_screen_goes_on)
{
    enum spoil { other_map, newer_version, torn_block };
    struct refusal_case {
        const char *name;
        spoil how;
        const char *reason;
    };
    const refusal_case cases[] = {
        {"Far", other_map, "was played on a map that is not installed."},
        {"Newer", newer_version, "was made by another version of the game and cannot be opened."},
        {"Torn", torn_block, "is damaged and cannot be opened."},
    };
    for (tag group : {tag('save'), tag('reco')}) {
        const std::string suffix = group == 'save' ? " save" : " film", good = "Good" + suffix;
        SCOPED_TRACE(suffix);
        std::vector<tag_handle> written;
        for (const refusal_case &c : cases) {
            std::string name = c.name + suffix;
            written.push_back(write_recording_file({group, name.c_str(), c.how == other_map ? tag('zzzz') : 'ashf'}));
        }
        written.push_back(write_recording_file({group, good.c_str(), 'ashf'}));
        for (tag_handle handle : written) ASSERT_NE(handle, NONE);

        std::vector<std::string> messages, listed_after;
        std::vector<bool> screen_stayed;
        wait_for_screen();
        for (std::size_t i = 0; i < std::size(cases); i++) {
            const refusal_case &c = cases[i];
            // Spoiled once listed: each refusal lists the files afresh.
            at_this_point([&written, i, how = c.how] {
                if (how == newer_version) store_version(written[i], RECORDING_VERSION + 1);
                if (how == torn_block) tear_first_block(written[i]);
            });
            choose_row(c.name + suffix);
            click(button(11));
            wait_until([] { return alert != nullptr; });
            at_this_point([&messages] { messages.push_back(static_text(alert, 4)); });
            click(alert_button(1));
            wait_until([] { return alert == nullptr; });
            pause_for(200);
            at_this_point([&screen_stayed] { screen_stayed.push_back(panel() != nullptr); });
        }
        at_this_point([&listed_after] { listed_after = listed_names(); });
        choose_row(good);
        click(button(11));
        if (group == 'save') {
            EXPECT_EQ(run_load_game_screen(), named('save', good.c_str()));
            EXPECT_EQ(get_recording_globals()->state, recording_state_recording) << "the running game was stopped";
        } else {
            game_setup setup = {};
            EXPECT_TRUE(run_film_screen(&setup));
            EXPECT_EQ(setup.parameters.head.mesh_tag, u32('ashf'));
            dispose_recording();
            restart_game = true;
        }

        ASSERT_EQ(messages.size(), std::size(cases)) << (messages.empty() ? "" : messages.front());
        for (std::size_t i = 0; i < std::size(cases); i++)
            EXPECT_EQ(messages[i], "\"" + std::string(cases[i].name) + suffix + "\" " + cases[i].reason);
        EXPECT_EQ(screen_stayed, std::vector<bool>(std::size(cases), true));
        // Refused rows are listed afresh: the newer one is no longer offered.
        EXPECT_EQ(std::find(listed_after.begin(), listed_after.end(), "Newer" + suffix), listed_after.end());
        EXPECT_NE(std::find(listed_after.begin(), listed_after.end(), good), listed_after.end());
        for (tag_handle handle : written) delete_local_tag(handle);
    }
}

TEST_F(FilmScreens, a_chosen_film_is_opened_for_playback)
{
    ASSERT_NE(write_recording_file({'reco', "Opened film", 'ashf', 0, 3, true, 0}), NONE);
    game_setup setup = {};
    wait_for_screen();
    choose_row("Opened film");
    click(button(11));
    EXPECT_TRUE(run_film_screen(&setup));
    EXPECT_EQ(setup.parameters.head.mesh_tag, u32('ashf'));
    EXPECT_EQ(setup.parameters.head.game_kind, game_kind_film);
    dispose_recording();
    restart_game = true;
}

i32 replayed_commands = 0;
void count_replayed(const void *, bool replayed)
{
    if (replayed) replayed_commands++;
}

// The film is played by the game state the shell enters after the screen, as
// the main menu does: its commands are dispatched again.
TEST_F(FilmScreens, a_film_chosen_on_the_screen_plays_its_commands)
{
    // Play on until the game has recorded its sync checks, and keep the game as a film.
    for (i32 i = 0; i < 20000 && game_globals->game_time < 400; i++) shell_iterate();
    ASSERT_GE(game_globals->game_time, 400u);
    ASSERT_TRUE(save_as("Commands"));
    tag_handle saved = named('save', "Commands");
    ASSERT_NE(saved, NONE);
    tag_info info;
    ASSERT_TRUE(get_tag_info(saved, &info));
    std::vector<u8> bytes(std::size_t(info.size));
    ASSERT_TRUE(tag_file_read(saved, 0, u32(bytes.size()), bytes.data()));
    tag_handle film = create_local_tag('reco', "Played film", RECORDING_VERSION);
    ASSERT_NE(film, NONE);
    ASSERT_TRUE(tag_file_write(&film, 0, u32(bytes.size()), bytes.data()));

    wait_for_screen();
    choose_row("Played film");
    click(button(11));
    ASSERT_TRUE(run_film_screen(get_shell_game_setup()));
    shell_set_next_state(shell_state_game);
    dialog_shell_iterate = shell_iterate;
    replayed_commands = 0;
    recording_command_trace = count_replayed;
    steady::time_point give_up = steady::now() + std::chrono::seconds(60);
    while (replayed_commands == 0 && steady::now() < give_up) shell_iterate();
    recording_command_trace = nullptr;
    EXPECT_GT(replayed_commands, 0);
    EXPECT_EQ(game_globals->game_kind, game_kind_film);
    restart_game = true;
}

// From the main menu, as a player starts: a film of a map this game lacks is
// refused, the screen's Cancel brings the menu back, and the menu still opens
// the screen again.
TEST_F(FilmScreens, a_refused_film_leaves_the_main_menu_usable)
{
    ASSERT_NE(write_recording_file({'reco', "Far film", 'zzzz'}), NONE);
    get_game_preferences()->flags &= ~GAME_PREFERENCE_NETWORK_WARNING;
    restart_game = true;
    auto menu_shown = [] { return main_menu_is_open() && panel() == nullptr && !dialogs_are_animating(); };
    std::string message;
    bool menu_after_cancel = false, screen_again = false;
    wait_until(menu_shown);
    key(SDL_SCANCODE_F);
    wait_for_screen();
    choose_row("Far film");
    click(button(11));
    wait_until([] { return alert != nullptr; });
    at_this_point([&message] { message = static_text(alert, 4); });
    click(alert_button(1));
    wait_until([] { return alert == nullptr; });
    pause_for(200);
    click(button(10));
    wait_until(menu_shown);
    at_this_point([&menu_after_cancel] { menu_after_cancel = true; });
    key(SDL_SCANCODE_F);
    wait_for_screen();
    at_this_point([&screen_again] { screen_again = panel() != nullptr; });
    click(button(10));
    wait_until(menu_shown);
    at_this_point([] { shell_set_next_state(shell_state_idle); });

    dialog_shell_iterate = scripted_pass;
    shell_set_next_state(shell_state_main_menu);
    while (!script.steps.empty() && !script.timed_out) scripted_pass();
    for (i32 i = 0; i < 100 && shell_state_change_pending(); i++) shell_iterate();

    EXPECT_EQ(message, "\"Far film\" was played on a map that is not installed.");
    EXPECT_TRUE(menu_after_cancel);
    EXPECT_TRUE(screen_again) << "the menu did not open the film screen again";
    EXPECT_FALSE(main_menu_is_open());
    delete_local_tag(named('reco', "Far film"));
}

TEST_F(FilmScreens, difficulty_names)
{
    const std::pair<i32, const char *> cases[] = {
        {-1, "Mighty"}, {0, "Weak"}, {1, "Weak"}, {2, "Mighty"}, {3, "Mighty"}, {4, "Legendary"}, {9, "Legendary"}};
    for (auto [level, name] : cases) EXPECT_STREQ(get_difficulty_name(level), name) << level;
}

}  // namespace

namespace {

// With KEST_SCREENSHOT_DIR set, the frame is kept there as <name>.ppm for a person to look at.
void keep_frame(const std::string &name)
{
    const char *folder = std::getenv("KEST_SCREENSHOT_DIR");
    if (!folder) return;
    shell_iterate();
    frame_pixels frame = read_frame();
    FILE *file = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
    if (!file) return;
    std::fprintf(file, "P6\n%d %d\n255\n", frame.width, frame.height);
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) std::fwrite(&frame.rgba[i], 1, 3, file);
    std::fclose(file);
}

// The colours seen on a dialog item on the screen.
i32 colours_within(const frame_pixels &frame, dialog *window, i16 item)
{
    rectangle bounds = {};
    if (!window || !get_dialog_item_rectangle(window, item, &bounds)) return 0;
    rectangle r = on_screen(window, bounds);
    std::vector<u32> seen;
    for (i32 y = std::max<i32>(r.top, 0); y < std::min<i32>(r.bottom, frame.height); y++)
        for (i32 x = std::max<i32>(r.left, 0); x < std::min<i32>(r.right, frame.width); x++) {
            const u8 *p = frame.at(x, y);
            seen.push_back(u32(p[0]) << 16 | u32(p[1]) << 8 | p[2]);
        }
    std::sort(seen.begin(), seen.end());
    return i32(std::unique(seen.begin(), seen.end()) - seen.begin());
}

// Cancel ends the load and film screens with no choice however the player
// gets there, also once a row is chosen (the list then has the keyboard).
TEST_F(FilmScreens, cancel_still_works_once_a_row_is_chosen)
{
    ASSERT_NE(write_recording_file({'save', "Cancel save", 'ashf', 2, 3, true, 0}), NONE);
    ASSERT_NE(write_recording_file({'reco', "Cancel film", 'ashf', 2, 3, true, 0}), NONE);
    struct cancel_case {
        tag group;
        const char *row;
        bool by_key;
    };
    const cancel_case cases[] = {
        {'save', "Cancel save", false},
        {'save', "Cancel save", true},
        {'reco', "Cancel film", false},
        {'reco', "Cancel film", true},
    };
    for (const cancel_case &c : cases) {
        SCOPED_TRACE(std::string(c.row) + (c.by_key ? " by Escape" : " by the button"));
        bool cancel_enabled = false;
        i32 cancel_colours = 0;
        wait_for_screen();
        choose_row(c.row);
        at_this_point([&] {
            cancel_enabled = is_dialog_item_enabled(panel(), 10);
            shell_iterate();
            cancel_colours = colours_within(read_frame(), panel(), 10);
            keep_frame(std::string("cancel_") + (c.group == 'save' ? "load" : "films"));
        });
        if (c.by_key) key(SDL_SCANCODE_ESCAPE);
        else click(button(10));
        if (c.group == 'save') {
            EXPECT_EQ(run_load_game_screen(), NONE);
        } else {
            game_setup setup = {};
            EXPECT_FALSE(run_film_screen(&setup));
        }
        EXPECT_TRUE(cancel_enabled);
        // Its frame, face and label: a button painted over is one colour.
        EXPECT_GE(cancel_colours, 3) << "the Cancel button is not drawn";
        EXPECT_EQ(panel(), nullptr) << "the screen stayed";
        EXPECT_FALSE(script.timed_out);
        // A screen still open when its script ran out is taken down for the next case.
        script = script_state{};
        script.deadline = steady::now() + std::chrono::seconds(400);
    }
    delete_local_tag(named('save', "Cancel save"));
    delete_local_tag(named('reco', "Cancel film"));
}

// Whether a static text's whole text, wrapped as it is drawn, fits its
// rectangle: what lies below is cut off on the screen.
::testing::AssertionResult whole_text_shown(dialog *window, i16 item)
{
    dialog_item *found = window ? find_dialog_item(window, item) : nullptr;
    if (!found) return ::testing::AssertionFailure() << "no item " << item;
    const static_text_record *record = reinterpret_cast<const static_text_record *>(found->data);
    i16 height = 0;
    get_wrapped_text_height(record->text, get_interface_font(i16(record->font)), -1,
        i16(found->bounds.right - found->bounds.left), &height);
    if (height <= found->bounds.bottom - found->bounds.top) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << record->text << "\" needs " << height << " pixels in "
                                         << found->bounds.bottom - found->bounds.top;
}

// Spoils nothing: gives a written film or saved game the time it was made.
void store_time_text(tag_handle handle, const char *text)
{
    char bytes[64] = {};
    std::snprintf(bytes, sizeof(bytes), "%s", text);
    ASSERT_TRUE(tag_file_write(&handle, 4904, sizeof(bytes), bytes));
}

// The details of a saved game or film: its name, the map's title, the
// whole description, the date it was made (not the map's name again) and
// the difficulty.
// The screen of that size from the next change of the shell's state on, as a
// player who chose it in the options.
bool prefer_screen_size(i16 width, i16 height)
{
    for (i16 mode = 0; const display_mode *entry = get_display_mode_entry(0, mode); mode++) {
        if (entry->width != width || entry->height != height) continue;
        screen_preference_data preferences = {};
        load_screen_preferences(&preferences);
        preferences.device = 0;
        preferences.mode = mode;
        save_screen_preferences(&preferences);
        return true;
    }
    return false;
}

TEST_F(FilmScreens, details_show_the_whole_description_and_the_date_made)
{
    const std::string description =
        "Two hosts camp on either bank of the Ash. Hold your bank, cross at the fords, and leave none of the "
        "northern host standing.";
    struct detail_case {
        tag group;
        i16 width, height;  // a larger screen has fonts of its own
    };
    for (const detail_case c : {detail_case{'save', 1024, 768}, detail_case{'reco', 1024, 768},
             detail_case{'save', 640, 480}, detail_case{'reco', 640, 480}}) {
        const tag group = c.group;
        const std::string name = group == 'save' ? "Dated save" : "Dated film";
        SCOPED_TRACE(name + " at " + std::to_string(c.width));
        if (get_screen_width() != c.width) {
            ASSERT_TRUE(prefer_screen_size(c.width, c.height));
            restart_game = true;
            play_ashford();
            dialog_shell_iterate = scripted_pass;
            ASSERT_EQ(get_screen_width(), c.width);
        }
        tag_handle handle = write_recording_file({group, name.c_str(), 'ashf', 4, 3, true, 0});
        ASSERT_NE(handle, NONE);
        store_time_text(handle, "Sun Dec 13 04:30:00 2026\n");
        std::vector<std::string> texts;
        ::testing::AssertionResult fits = ::testing::AssertionFailure() << "never shown";
        wait_for_screen();
        choose_row(name);
        at_this_point([&] {
            for (i16 item = 4; item <= 8; item++) texts.push_back(static_text(panel(), item));
            fits = whole_text_shown(panel(), 6);
            keep_frame(std::string("details_") + (group == 'save' ? "load_" : "films_") + std::to_string(c.width));
        });
        click(button(10));
        if (group == 'save') {
            EXPECT_EQ(run_load_game_screen(), NONE);
        } else {
            game_setup setup = {};
            EXPECT_FALSE(run_film_screen(&setup));
        }
        EXPECT_EQ(texts, (std::vector<std::string>{name, "Ashford", description, "2026-12-13 04:30", "Legendary"}));
        EXPECT_TRUE(fits);
        delete_local_tag(handle);
    }
}

// The file of a saved game in the game folder.
fs::path saved_game_file(const std::string &name)
{
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(FilmScreens::tag_root()))
        if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
    return {};
}

// A damaged saved game stays in the Load list, marked, so the player sees it
// is there and why it does not load: choosing it says so and loads nothing.
TEST_F(FilmScreens, damaged_saved_games_are_listed_marked_and_refused)
{
    enum damage { short_head, torn_block, cut_short };
    struct damage_case {
        const char *name;
        damage how;
    };
    const damage_case cases[] = {{"Short save", short_head}, {"Torn save", torn_block}, {"Cut save", cut_short}};
    std::vector<tag_handle> written;
    for (const damage_case &c : cases) {
        if (c.how == short_head) {
            written.push_back(write_unreadable_recording('save', c.name));
            continue;
        }
        tag_handle handle = write_recording_file({'save', c.name, 'ashf', 2, 3, true, 0});
        ASSERT_NE(handle, NONE) << c.name;
        written.push_back(handle);
        if (c.how == torn_block) tear_first_block(handle);
    }
    for (tag_handle handle : written) ASSERT_NE(handle, NONE);
    tag_handle sound = write_recording_file({'save', "Sound save", 'ashf', 2, 3, true, 0});
    ASSERT_NE(sound, NONE);
    // The last block is cut off in the middle, as a full disk or a crash leaves it.
    {
        recording_header header;
        ASSERT_TRUE(read_recording_header(written[2], &header));
        fs::path file = saved_game_file("Cut save");
        ASSERT_FALSE(file.empty());
        fs::resize_file(file, header.first_block_offset + 4);
    }

    std::vector<std::string> listed, messages;
    std::vector<bool> screen_stayed;
    wait_for_screen();
    at_this_point([&] {
        listed = listed_names();
        keep_frame("damaged_saves");
    });
    for (const damage_case &c : cases) {
        // The row reads marked; the tag chosen is the saved game's own. A
        // row not listed ends the case at once, to fail rather than wait.
        const std::string name = c.name, marked = name + " (damaged)";
        auto missing = [marked] {
            std::vector<std::string> names = listed_names();
            return std::find(names.begin(), names.end(), marked) == names.end();
        };
        click(row_named(marked));
        wait_until([name, missing] { return selected_name() == name || missing(); });
        pause_for(200);
        click(button(11));
        wait_until([missing] { return alert != nullptr || missing(); });
        at_this_point([&messages] {
            if (alert) messages.push_back(static_text(alert, 4));
        });
        click(alert_button(1));
        wait_until([] { return alert == nullptr; });
        pause_for(200);
        at_this_point([&screen_stayed] { screen_stayed.push_back(panel() != nullptr); });
    }
    click(button(10));
    EXPECT_EQ(run_load_game_screen(), NONE);
    EXPECT_EQ(get_recording_globals()->state, recording_state_recording) << "the running game was stopped";

    // Other tests' saved games may be listed beside these.
    std::vector<std::string> ours;
    for (const std::string &row : listed)
        if (row.find(" save") != std::string::npos) ours.push_back(row);
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"Cut save (damaged)", "Short save (damaged)", "Sound save",
                        "Torn save (damaged)"}));
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(messages[i], "\"" + std::string(cases[i].name) + "\" is damaged and cannot be opened.");
    EXPECT_EQ(screen_stayed, std::vector<bool>(std::size(cases), true));
    for (tag_handle handle : written) delete_local_tag(handle);
    delete_local_tag(sound);
}

// Saved games a player copies into the folder while the game runs are
// listed by the next screen that shows the folder, damaged ones marked on
// the Save screen as on the Load screen; one removed meanwhile is not.
TEST_F(FilmScreens, saved_games_copied_in_or_removed_while_the_game_runs_show_on_the_next_screen)
{
    play_ashford();
    tag_handle original = write_recording_file({'save', "Home save", 'ashf', 2, 3, true, 0});
    tag_handle gone = write_recording_file({'save', "Gone save", 'ashf', 2, 3, true, 0});
    ASSERT_NE(original, NONE);
    ASSERT_NE(gone, NONE);
    const fs::path from = saved_game_file("Home save");
    ASSERT_FALSE(from.empty());
    fs::copy_file(from, from.parent_path() / "Brought save");
    fs::copy_file(from, from.parent_path() / "Brought torn save");
    {
        recording_header header;
        ASSERT_TRUE(read_recording_header(original, &header));
        fs::resize_file(from.parent_path() / "Brought torn save", header.first_block_offset + 4);
    }
    fs::remove(saved_game_file("Gone save"));

    std::vector<std::string> on_load, on_save;
    wait_for_screen();
    at_this_point([&] { on_load = listed_names(); });
    click(button(10));
    EXPECT_EQ(run_load_game_screen(), NONE);
    wait_for_screen();
    at_this_point([&] { on_save = listed_names(); });
    click(button(10));
    EXPECT_TRUE(save_game());

    for (const std::vector<std::string> *listed : {&on_load, &on_save}) {
        SCOPED_TRACE(listed == &on_load ? "Load" : "Save");
        std::vector<std::string> ours;
        for (const std::string &row : *listed)
            if (row.find(" save") != std::string::npos) ours.push_back(row);
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, (std::vector<std::string>{"Brought save", "Brought torn save (damaged)", "Home save"}));
    }
    for (const char *name : {"Home save", "Brought save", "Brought torn save"})
        delete_local_tag(named('save', name));
}

// Delete on the Load and Films screens asks first: "no" keeps the row, "yes" removes it.
TEST_F(FilmScreens, delete_asks_before_a_saved_game_or_film_goes)
{
    struct delete_case {
        tag group;
        const char *name;
        i16 button;
        const char *question;
    };
    const delete_case cases[] = {
        {'save', "Doomed save", 2, "Are you sure you want to delete the saved game \"Doomed save\"?"},
        {'reco', "Doomed film", 5, "Are you sure you want to delete the film \"Doomed film\"?"},
    };
    for (const delete_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(write_recording_file({c.group, c.name, 'ashf', 2, 3, true, 0}), NONE);
        const std::string name = c.name;
        auto listed = [name] {
            std::vector<std::string> names = listed_names();
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        std::vector<std::string> questions;
        bool kept_after_no = false;
        wait_for_screen();
        for (i16 answer : {i16(1), i16(2)}) {  // no, then yes
            choose_row(name);
            click(button(c.button));
            wait_until([&questions] {
                if (alert) questions.push_back(static_text(alert, 4));
                return alert != nullptr;
            });
            click(alert_button(answer));
            wait_until([] { return alert == nullptr; });
            pause_for(200);
            if (answer == 1) at_this_point([&kept_after_no, listed] { kept_after_no = listed(); });
        }
        wait_until([listed] { return !listed(); });
        click(button(10));
        if (c.group == 'save') {
            EXPECT_EQ(run_load_game_screen(), NONE);
        } else {
            game_setup setup = {};
            EXPECT_FALSE(run_film_screen(&setup));
        }
        EXPECT_EQ(questions, (std::vector<std::string>{c.question, c.question}));
        EXPECT_TRUE(kept_after_no) << "no removed it";
        EXPECT_EQ(named(c.group, c.name), NONE) << "yes kept it";
        script = script_state{};
        script.deadline = steady::now() + std::chrono::seconds(400);
    }
}

// A name field takes End and Home to the end and the start of the offered
// name, so that typing adds to it instead of replacing it.
TEST_F(FilmScreens, renaming_a_film_after_end_or_home_adds_to_its_name)
{
    ASSERT_NE(write_recording_file({'reco', "Ford film", 'ashf', 2, 3, true, 0}), NONE);
    struct rename_case {
        const char *from;
        SDL_Scancode key;
        const char *typed;
        const char *to;
    };
    const rename_case cases[] = {
        {"Ford film", SDL_SCANCODE_END, " two", "Ford film two"},
        {"Ford film two", SDL_SCANCODE_HOME, "Old ", "Old Ford film two"},
    };
    game_setup setup = {};
    wait_for_screen();
    for (const rename_case &c : cases) {
        choose_row(c.from);
        click(button(6));
        wait_until([] { return name_dialog() != nullptr && settled(); });
        key(c.key);
        type(c.typed);
        click(name_dialog_button(1));
        wait_until([] { return name_dialog() == nullptr; });
        pause_for(200);
    }
    click(button(10));
    EXPECT_FALSE(run_film_screen(&setup));
    std::vector<std::string> films = tag_names('reco');
    for (const rename_case &c : cases) EXPECT_EQ(std::count(films.begin(), films.end(), c.from), 0) << c.from;
    EXPECT_EQ(std::count(films.begin(), films.end(), "Old Ford film two"), 1);
    delete_local_tag(named('reco', "Old Ford film two"));
}

// A game's difficulty is named alike wherever it shows, from the one list
// of difficulty names: on the save screen, on the load screen and on the new
// game's slider that chose it.
TEST_F(FilmScreens, one_game_names_its_difficulty_alike_on_every_screen)
{
    for (i16 difficulty : {i16(0), i16(2), i16(4)}) {
        SCOPED_TRACE(difficulty);
        restart_game = true;
        play_ashford(difficulty);
        dialog_shell_iterate = scripted_pass;
        // The names as the game's data gives them, once the game has its lists.
        const std::string label = get_string_from_list(get_string_list('load'), 3);
        const std::string name = get_string_from_list(get_string_list('indl'), difficulty);
        ASSERT_FALSE(name.empty());
        std::string on_save, on_load, on_slider;
        i32 slider = -1;
        const std::string saved = std::string("Level ") + char('A' + difficulty);
        wait_for_screen();
        erase(24);
        type(saved);
        at_this_point([&] { on_save = static_text(panel(), 8); });
        click(button(11));
        ASSERT_TRUE(save_game());

        wait_for_screen();
        choose_row(saved);
        at_this_point([&] { on_load = static_text(panel(), 8); });
        click(button(10));
        EXPECT_EQ(run_load_game_screen(), NONE);

        // The new game's screen offers the difficulty the game was started with.
        auto details = [] { return dialog_with(get_first_dialog(), 1, 9); };
        wait_until([details] { return details() && dialog_with(get_first_dialog(), 666, 666) && settled(); });
        pause_for(100);
        at_this_point([&] {
            slider = get_slider_value(details(), 1);
            on_slider = static_text(details(), 9);
        });
        click([details] { return centre_of_item(details(), 2); });
        game_setup setup = {};
        EXPECT_FALSE(run_new_game_screen(&setup, NONE_TAG));
        restart_game = true;

        EXPECT_EQ(on_save, label + " " + name);
        EXPECT_EQ(on_load, name);
        EXPECT_EQ(slider * 2, difficulty);
        EXPECT_EQ(on_slider, name);
        delete_local_tag(named('save', saved.c_str()));
    }
}

}  // namespace
