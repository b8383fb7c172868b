// When the shell draws a frame: in a game once for each input record however
// many passes come between records; on a screen without a world only when
// something on it changes; at once for input and window events and for a
// dialog that changed; never for a pass that brought nothing new. The game runs
// on the demo data in the offscreen window; the input thread samples on a
// clock the test moves, so each record comes exactly when the test says.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/game_data.h"
#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "interface/action_queue.h"
#include "net_screens/login_dialogs.h"
#include "net/metaserver.h"
#include "net_screens/network_front_end.h"
#include "net/transport.h"
#include "render/opengl_frame.h"
#include "support/demo_on_screen.h"
#include "support/input_script.h"
#include "support/sdl_driver.h"

namespace {

// One sample period of the 30 Hz input thread.
constexpr u64 RECORD_MS = 34;
// Real time in which the input thread queues nothing.
constexpr u64 IDLE_MS = 250;
// The front end's top bar: its leave button.
constexpr i16 TOP_BAR_LEAVE = 3;

std::string edit_text_of_item(dialog *window, i16 item)
{
    char text[256] = {};
    if (window) get_edit_text(window, item, text, sizeof text);
    return text;
}

u32 records_sampled()
{
    return game_globals->real_time_counter.load();
}

class FramePacing : public DemoOnScreen {
protected:
    static void SetUpTestSuite()
    {
        // Before start-up starts the input thread, so that it runs on the test's clock.
        install_fake_timer_clock();
        start_on_demo_data("kest-frame-pacing");
    }
    static void TearDownTestSuite()
    {
        DemoOnScreen::TearDownTestSuite();
        remove_fake_timer_clock();
    }
    void SetUp() override
    {
        // No network warning in the way; the input thread on.
        as_a_new_player();
        wait_for_timer_thread();
        shell_set_next_state(shell_state_main_menu);
        shell_iterate();
        ASSERT_TRUE(main_menu_is_open());
        // Fades move with the records.
        for (i32 record = 0; record < 300 && !settled(); record++) next_record_and_pass();
        ASSERT_TRUE(settled()) << "the main menu never settled";
        // A pass that took the last record's frame, and one that may take any
        // event the start left.
        next_record_and_pass();
        shell_iterate();
    }
    void TearDown() override
    {
        shell_set_next_state(shell_state_idle);
        next_record_and_pass();
        stop_watching();
    }

    static bool settled()
    {
        const dialog *menu = get_first_dialog();
        return menu && menu->opacity >= menu->maximum_opacity && !dialogs_are_animating();
    }
    // The input thread queues a record, then one pass of the shell takes it.
    static void next_record_and_pass()
    {
        advance_fake_timer_clock(RECORD_MS);
        shell_iterate();
    }
    // Frames ended by one pass of the shell.
    static u32 frames_of_a_pass()
    {
        const u32 before = opengl_get_frame_counter();
        shell_iterate();
        return opengl_get_frame_counter() - before;
    }
    // The multiplayer front end opened from the main menu as Ann, on the side
    // given (0 the game finder, 1 the local network): `inside` runs on its first
    // pass, then the player leaves by the top bar's leave for the main menu.
    static void visit_front_end(u16 side, void (*inside)())
    {
        ASSERT_TRUE(log_in_as_ann(side));
        static void (*first_pass)() = nullptr;
        first_pass = inside;
        front_end_pass_observer = [] {
            if (void (*pass)() = first_pass) {
                first_pass = nullptr;
                pass();
                handle_top_bar_item(nullptr, TOP_BAR_LEAVE);
            } else {
                advance_fake_timer_clock(RECORD_MS);
            }
        };
        main_menu_click(2);
        for (i32 record = 0; record < 300 && !(main_menu_is_open() && !shell_state_change_pending()); record++)
            next_record_and_pass();
        front_end_pass_observer = nullptr;
        first_pass = nullptr;
    }
};

// A screen with nothing moving on it draws nothing however long it stays
// open: three seconds of records on the settled main menu swap no frame. A
// pointer over a button, a key, or a fade starting draws it again.
TEST_F(FramePacing, an_idle_main_menu_swaps_no_frames_until_hover_a_key_or_a_fade)
{
    const u32 first_record = records_sampled(), first_frame = opengl_get_frame_counter();
    for (i32 record = 0; record < 90; record++) {
        next_record_and_pass();
        shell_iterate();
    }
    EXPECT_GE(records_sampled() - first_record, 90u);
    EXPECT_EQ(opengl_get_frame_counter() - first_frame, 0u) << "the idle main menu kept drawing";

    // The pointer comes over the first button: the frame that shows it, and
    // the records after it draw nothing more once the button has lit.
    dialog *menu = get_first_dialog();
    ASSERT_NE(menu, nullptr);
    const SDL_Point over = item_point(menu, 1);
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = over.x;
    motion.motion.y = over.y;
    ASSERT_EQ(SDL_PushEvent(&motion), 1);
    u32 before = opengl_get_frame_counter();
    for (i32 record = 0; record < 3; record++) next_record_and_pass();
    EXPECT_GE(opengl_get_frame_counter() - before, 1u) << "hover";
    for (i32 record = 0; record < 10; record++) next_record_and_pass();
    before = opengl_get_frame_counter();
    for (i32 record = 0; record < 30; record++) next_record_and_pass();
    EXPECT_EQ(opengl_get_frame_counter() - before, 0u) << "after hover";

    SDL_Event down = key_event(SDL_SCANCODE_LSHIFT, true), up = key_event(SDL_SCANCODE_LSHIFT, false);
    ASSERT_EQ(SDL_PushEvent(&down), 1);
    EXPECT_EQ(frames_of_a_pass(), 1u) << "key down";
    ASSERT_EQ(SDL_PushEvent(&up), 1);
    EXPECT_EQ(frames_of_a_pass(), 1u) << "key up";
    for (i32 record = 0; record < 10; record++) next_record_and_pass();

    // Opened again, the menu fades in: each record of the fade draws, the
    // one that ends it too, and the settled menu is still again.
    shell_set_next_state(shell_state_main_menu);
    shell_iterate();
    ASSERT_TRUE(main_menu_is_open());
    ASSERT_FALSE(settled());
    before = opengl_get_frame_counter();
    i32 fade_records = 0;
    u32 last_step_frames = 0;
    for (; fade_records < 300 && !settled(); fade_records++) {
        const u32 step = opengl_get_frame_counter();
        next_record_and_pass();
        last_step_frames = opengl_get_frame_counter() - step;
    }
    ASSERT_TRUE(settled());
    EXPECT_GE(opengl_get_frame_counter() - before, u32(fade_records)) << "the fade";
    EXPECT_EQ(last_step_frames, 1u) << "the step that ends the fade shows the menu whole";
    for (i32 record = 0; record < 3; record++) next_record_and_pass();
    before = opengl_get_frame_counter();
    for (i32 record = 0; record < 30; record++) next_record_and_pass();
    EXPECT_EQ(opengl_get_frame_counter() - before, 0u) << "after the fade";
}

// In a game each record is a tick of the world: one frame for each however
// many passes come between records.
TEST_F(FramePacing, in_a_game_each_record_draws_one_frame_however_many_passes_come_between)
{
    start_game_on_mesh('50vo', true);
    for (i32 pass = 0; pass < 600 && game_globals->shell_state != shell_state_game; pass++) next_record_and_pass();
    ASSERT_EQ(game_globals->shell_state, shell_state_game);
    ASSERT_TRUE(is_game_view_active());
    for (i32 record = 0; record < 10; record++) next_record_and_pass();
    // A fast machine: two, then three passes for each record; the passes
    // between records come back from their wait with nothing new.
    for (i32 passes_per_record : {2, 3}) {
        const u32 first_record = records_sampled(), first_frame = opengl_get_frame_counter();
        for (i32 record = 0; record < 30; record++) {
            next_record_and_pass();
            for (i32 pass = 1; pass < passes_per_record; pass++) shell_iterate();
        }
        const u32 records = records_sampled() - first_record, frames = opengl_get_frame_counter() - first_frame;
        // Now and then a period brings two records, which one pass takes with one frame.
        EXPECT_GE(records, 30u);
        EXPECT_EQ(frames, 30u) << passes_per_record << " passes a record";
    }
}

TEST_F(FramePacing, a_pass_without_a_record_draws_for_input_and_window_events_only)
{
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 200;
    motion.motion.y = 150;
    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    SDL_Event shift_down = {};
    shift_down.type = SDL_KEYDOWN;
    shift_down.key.keysym.scancode = SDL_SCANCODE_LSHIFT;
    shift_down.key.state = SDL_PRESSED;
    SDL_Event shift_up = shift_down;
    shift_up.type = SDL_KEYUP;
    shift_up.key.state = SDL_RELEASED;
    SDL_Event exposed = {};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    SDL_Event resized = exposed;
    resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    struct event_case {
        const char *name;
        SDL_Event event;
    };
    const event_case cases[] = {
        {"pointer moved", motion}, {"wheel", wheel}, {"key down", shift_down}, {"key up", shift_up},
        {"window exposed", exposed}, {"window resized", resized},
    };
    for (const event_case &entry : cases) {
        EXPECT_EQ(frames_of_a_pass(), 0u) << "before " << entry.name << ": nothing new";
        SDL_Event event = entry.event;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
        EXPECT_EQ(frames_of_a_pass(), 1u) << entry.name;
        EXPECT_EQ(frames_of_a_pass(), 0u) << "after " << entry.name << ": drawn already";
    }
}

TEST_F(FramePacing, a_dialog_hidden_shown_or_changed_between_records_is_drawn_at_once)
{
    dialog *menu = get_first_dialog();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(frames_of_a_pass(), 0u);
    show_dialog(menu, false);
    EXPECT_EQ(frames_of_a_pass(), 1u) << "hidden";
    EXPECT_EQ(frames_of_a_pass(), 0u);
    show_dialog(menu, true);
    // Shown again, it fades in with the records: the first pass draws at once.
    EXPECT_EQ(frames_of_a_pass(), 1u) << "shown";
    for (i32 record = 0; record < 300 && !settled(); record++) next_record_and_pass();
    ASSERT_TRUE(settled());
    next_record_and_pass();
    EXPECT_EQ(frames_of_a_pass(), 0u);
    invalidate_dialog(menu);
    EXPECT_EQ(frames_of_a_pass(), 1u) << "invalidated";
}

TEST_F(FramePacing, without_the_input_thread_every_pass_draws)
{
    // Nothing paces the passes then (tools and tests driving the shell).
    set_input_sampling_enabled(false);
    for (i32 pass = 0; pass < 3; pass++) EXPECT_EQ(frames_of_a_pass(), 1u) << pass;
    set_input_sampling_enabled(true);
    wait_for_timer_thread();
}

// The multiplayer front end runs passes of its own, which draw only when
// something changed just as the shell's do: typed keys reach its edit fields
// with the records, and a pass that took no record waits for the next one
// rather than coming straight back (a loop of passes that draw nothing would
// spin through thousands between two records, and anything counting passes
// would run out in a fraction of its time).
TEST_F(FramePacing, the_front_ends_own_passes_take_typed_keys_and_wait_between_records)
{
    initialize_network_protocols();
    struct seen_in_front_end {
        bool login_settled = false;
        std::string typed_after[6];
        u32 typing_frames = 0;
        i32 idle_passes = 0;
        u32 idle_frames = 0;
    };
    static seen_in_front_end seen;
    seen = {};
    // One pass of the front end's loop, as it makes them.
    static auto front_end_pass = [] { idle_lobby(); };
    static auto record_and_front_end_pass = [] {
        advance_fake_timer_clock(RECORD_MS);
        idle_lobby();
    };
    // The game finder's side, whose login dialog asks for the password.
    visit_front_end(0, [] {
        auto login_at_rest = [] { return get_current_screen() == SCREEN_LOGIN && dialog_settled(get_login_dialog()); };
        for (i32 record = 0; record < 300 && !login_at_rest(); record++) record_and_front_end_pass();
        seen.login_settled = login_at_rest();
        dialog *window = get_login_dialog();
        if (seen.login_settled) {
            set_dialog_focus(window, LOGIN_PASSWORD);
            record_and_front_end_pass();
            const u32 first_frame = opengl_get_frame_counter();
            const std::string word = "secret";
            for (size_t i = 0; i < word.size(); i++) {
                const SDL_Scancode key = SDL_Scancode(SDL_SCANCODE_A + (word[i] - 'a'));
                SDL_Event down = key_event(key, true), up = key_event(key, false);
                SDL_PushEvent(&down);
                front_end_pass();
                // The next record carries the key's character; the pass that takes it types it.
                record_and_front_end_pass();
                seen.typed_after[i] = edit_text_of_item(window, LOGIN_PASSWORD);
                SDL_PushEvent(&up);
                front_end_pass();
                record_and_front_end_pass();
            }
            seen.typing_frames = opengl_get_frame_counter() - first_frame;
            // Nothing comes for a while: each pass waits for a record that does not come.
            front_end_pass();
            const u32 idle_frame = opengl_get_frame_counter();
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(IDLE_MS)) {
                front_end_pass();
                seen.idle_passes++;
            }
            seen.idle_frames = opengl_get_frame_counter() - idle_frame;
        }
    });

    ASSERT_TRUE(seen.login_settled) << "the login dialog never came to rest; screen " << get_current_screen();
    const std::string word = "secret";
    for (size_t i = 0; i < word.size(); i++)
        EXPECT_EQ(seen.typed_after[i], word.substr(0, i + 1)) << "after the record that carried '" << word[i] << "'";
    // Each key's press and release drew at once, and so did each record that typed.
    EXPECT_GE(seen.typing_frames, u32(2 * word.size()));
    // A pass that waited its whole time for a record is one of IDLE_MS / RECORD_MS.
    EXPECT_LE(seen.idle_passes, i32(IDLE_MS / RECORD_MS) + 2) << "passes that took no record came straight back";
    EXPECT_GE(seen.idle_passes, 1);
    // The caret blinks meanwhile; nothing else is new.
    EXPECT_LE(seen.idle_frames, u32(seen.idle_passes));
    EXPECT_TRUE(main_menu_is_open());
}

// The front end at rest draws nothing while the records come: neither the game
// finder's login nor the local network's page, whose browser keeps looking for
// games. A field given the focus is drawn once, and so is each blink of its
// caret, which keeps a clock of its own (held still here but for one step).
TEST_F(FramePacing, the_front_end_at_rest_draws_only_a_focus_moved_and_a_caret_blink)
{
    initialize_network_protocols();
    struct side_case {
        const char *name;
        u16 side;
        dialog *(*page)();
        i16 field;
    };
    static const side_case cases[] = {
        {"game finder", 0, get_login_dialog, LOGIN_PASSWORD},
        {"local network", 1, get_join_dialog, JOIN_ADDRESS},
    };
    struct seen_at_rest {
        bool settled = false;
        u32 idle_frames = 0, focus_frames = 0, held_caret_frames = 0, blink_frames = 0, after_blink_frames = 0;
    };
    static const side_case *current = nullptr;
    static seen_at_rest seen;
    static u32 caret_clock = 0;
    edit_text_clock = [] { return caret_clock; };
    // Frames drawn by the front end's passes over this many records.
    static auto frames_over = [](i32 records) {
        const u32 before = opengl_get_frame_counter();
        for (i32 record = 0; record < records; record++) {
            advance_fake_timer_clock(RECORD_MS);
            idle_lobby();
        }
        return opengl_get_frame_counter() - before;
    };
    for (const side_case &entry : cases) {
        SCOPED_TRACE(entry.name);
        current = &entry;
        seen = {};
        visit_front_end(entry.side, [] {
            auto at_rest = [] { return dialog_settled(current->page()); };
            for (i32 record = 0; record < 300 && !at_rest(); record++) frames_over(1);
            seen.settled = at_rest();
            if (seen.settled) {
                // What the opening left to draw (a list filled, the last fade step).
                frames_over(10);
                seen.idle_frames = frames_over(90);
                set_dialog_focus(current->page(), current->field);
                seen.focus_frames = frames_over(1);
                seen.held_caret_frames = frames_over(30);
                caret_clock += 500;
                seen.blink_frames = frames_over(1);
                seen.after_blink_frames = frames_over(30);
            }
        });

        ASSERT_TRUE(seen.settled) << "the page never came to rest; screen " << get_current_screen();
        EXPECT_EQ(seen.idle_frames, 0u) << "the page at rest kept drawing";
        EXPECT_EQ(seen.focus_frames, 1u) << "the focus moved";
        EXPECT_EQ(seen.held_caret_frames, 0u) << "the caret held still";
        EXPECT_EQ(seen.blink_frames, 1u) << "the caret blinked";
        EXPECT_EQ(seen.after_blink_frames, 0u) << "after the blink";
        EXPECT_TRUE(main_menu_is_open());
        // Back on the main menu, which settles before the next side.
        for (i32 record = 0; record < 300 && !settled(); record++) next_record_and_pass();
    }
    edit_text_clock = nullptr;
}

} // namespace
